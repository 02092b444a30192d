// The on-screen log's readiness test: it draws through the renderer in use, so it waits for the
// main window and that renderer's device objects.
#include "NmScreenLog.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmWindow.h"

namespace Nimbal {

int ScreenLog_CheckReady_Win()
{
    if (GetMainWindowHwnd() == nullptr)
        return 0;
    if (!GraphicsScreenState.HardwareInUse)
        return Graphics_Backend_GetDirectDraw7_Win() != nullptr ? 1 : 0;
    switch (ActiveGraphicsBackend) {
    case GRAPHICS_BACKEND_D3D9:
        return Graphics_Backend_GetDirectDraw7_Win() != nullptr ? 1 : 0;
    case GRAPHICS_BACKEND_D3D11:
        return D3D11Dev_IsValid() ? 1 : 0;
    default:
        return 0;
    }
}

}  // namespace Nimbal
