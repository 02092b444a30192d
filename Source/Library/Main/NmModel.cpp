#include "NmModel.h"

namespace Nimbal {

int NMD_Initialize()
{
    return 0;
}

int NMD_Terminate()
{
    return 0;
}

int NMD_FlushDeferredDraw()
{
    return 0;
}

int NMD_ReleaseAllVertexBuffers()
{
    return 0;
}

int NMD_SetupAllVertexBuffers(int)
{
    return 0;
}

int NMD_IsDrawDeferred()
{
    return 0;
}

int NMD_DeleteAllModels()
{
    return 0;
}

int NMD_DeleteAllModelBases()
{
    return 0;
}

}  // namespace Nimbal
