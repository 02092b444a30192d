#include "NmGraphicsD3D11.h"

namespace Nimbal {

int Graphics_D3D11_SetFullscreenState(int flag)
{
    (void)flag;
    return 0;
}

int D3D11Dev_IsValid()
{
    return 0;
}

}  // namespace Nimbal
