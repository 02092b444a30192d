#include "NmMovie.h"

namespace Nimbal {

int Movie_Initialize()
{
    return 0;
}

int Movie_Terminate()
{
    return 0;
}

int Movie_PauseAll()
{
    return 0;
}

int Movie_ResumeAll()
{
    return 0;
}

int Movie_InitOpenParam(MOVIE_OPEN_PARAM *param)
{
    param->SideBySideAlpha = 0;
    param->PlatformAlpha = 0;
    param->RgbMode = 0;
    return 0;
}

int Movie_Update(int movie, int flag)
{
    (void)movie;
    (void)flag;
    return 0;
}

// Movie playback is not built yet: no file opens as a movie.
int Movie_OpenWithParam(int, const MOVIE_OPEN_PARAM *, const wchar_t *, const void *, long long, int *, int *, int,
                        int, int)
{
    return -1;
}

int Movie_ReleaseSurface(int movie)
{
    (void)movie;
    return 0;
}

}  // namespace Nimbal
