#include "NmGraphicsD3D11.h"

namespace Nimbal {

// The renderer itself is not built yet: every operation gives its no-renderer result.
const GRAPHICS_BACKEND_TABLE Graphics_D3D11_BackendTable = {};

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
