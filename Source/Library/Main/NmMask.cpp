#include "NmMask.h"

namespace Nimbal {

int EnableMaskScreen(int flag)
{
    (void)flag;
    return 0;
}

int IsMaskScreenInUse()
{
    return 0;
}

int Mask_ReleaseSurfaces()
{
    return 0;
}

int Mask_RestoreSurfaces()
{
    return 0;
}

int Mask_InitModule()
{
    return 0;
}

int Mask_EndModule()
{
    return 0;
}

MASK_STATE MaskState;

int Mask_PrepareDraw(const RECT *)
{
    return 0;
}

int Mask_FinishDraw(const RECT *)
{
    return 0;
}

int Mask_SetupScreen(int, int, int)
{
    return 0;
}

}  // namespace Nimbal
