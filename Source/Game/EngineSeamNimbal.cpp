/*
 * Returns one shared static CNimbalSeam, created on the first call.
 */
#include "EngineSeamNimbal.h"

namespace Tolvane {

CEngineSeam *NimbalEngineSeam()
{
    static CNimbalSeam seam;
    return &seam;
}

}  // namespace Tolvane
