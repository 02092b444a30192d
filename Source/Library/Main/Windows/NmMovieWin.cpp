#include "NmMovieWin.h"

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

}  // namespace Nimbal
