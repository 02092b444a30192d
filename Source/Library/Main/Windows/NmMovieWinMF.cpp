// The Media Foundation movie player. Not built yet: every movie goes to DirectShow.
#include "NmMovieWin.h"

namespace Nimbal {

int Movie_OpenMF_Win(MOVIE_HANDLE_DATA *, const wchar_t *, int *, int *, int, int)
{
    return -1;
}

}  // namespace Nimbal
