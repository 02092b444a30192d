// Movie playback: the entry points engine start-up, shut-down and activation call, and what
// the graphics front end needs to open a movie as a graph.
#pragma once

namespace Nimbal {

// The movie-open settings a graph load carries.
struct MOVIE_OPEN_PARAM
{
    int SideBySideAlpha;
    int PlatformAlpha;
    int RgbMode;
};

int Movie_Initialize();
int Movie_Terminate();
int Movie_PauseAll();
int Movie_ResumeAll();
// Releases the device surface a movie draws into, before the graphics device goes.
int Movie_ReleaseSurface(int movie);

int Movie_InitOpenParam(MOVIE_OPEN_PARAM *param);
// Advances a movie shown in a graph to its current frame.
int Movie_Update(int movie, int flag);
// The movie handle, or -1; width and height receive the frame size.
int Movie_OpenWithParam(int graph, const MOVIE_OPEN_PARAM *param, const wchar_t *fileName, const void *fileImage,
                        long long fileSize, int *width, int *height, int movieFlag, int noSound, int async);

}  // namespace Nimbal
