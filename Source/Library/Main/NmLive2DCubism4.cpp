#include "NmLive2DCubism4.h"

namespace Nimbal {

int Cubism_Initialize()
{
    return 0;
}

int Cubism_Terminate()
{
    return 0;
}

int Cubism_DeleteAllModels()
{
    return 0;
}

}  // namespace Nimbal
