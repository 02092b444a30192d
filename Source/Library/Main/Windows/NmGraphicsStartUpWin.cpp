// The renderer choice: the settings a program makes before the engine starts, and the two
// start phases that try Direct3D 11, then Direct3D 9, then fall back to software drawing.
#include "NmGraphics.h"

#include "NmGraphicsD3D11Target.h"
#include "NmGraphicsD3D9.h"
#include "NmSystem.h"
#include "NmWinAPI.h"
#include "Nimbal.h"

namespace Nimbal {

namespace {

// A renderer that leaves a start phase out cannot be started.
int RunPhase(int kind, int phase)
{
    const GRAPHICS_BACKEND_TABLE *table = Graphics_Backend_GetTable(kind);
    if (table == nullptr)
        return -1;
    auto entry = phase == 0 ? table->Graphics_Backend_InitPhase0 : table->Graphics_Backend_InitPhase1;
    return entry != nullptr ? entry() : -1;
}

}  // namespace

int Graphics_Backend_StartEarly_Win()
{
    // The renderer phase 0 will try first; a fall-back after it makes its steps in place.
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    if (!s.SoftwareRequested && !s.Direct3D11Forbidden)
        Graphics_D3D11_StartEarly();
    else
        Graphics_D3D9_StartEarly();
    return 0;
}

void Graphics_Backend_FinishEarly_Win()
{
    Graphics_D3D11_FinishEarly();
    Graphics_D3D9_FinishEarly();
}

int Graphics_Backend_InitPhase0_Win()
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // Software drawing leaves no kind behind that dispatchers could reach without a device.
    ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
    s.HardwareInUse = 0;
    if (!s.SoftwareRequested) {
        if (!s.Direct3D11Forbidden) {
            ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D11;
            if (RunPhase(GRAPHICS_BACKEND_D3D11, 0) >= 0)
                return 0;
        }
        ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D9;
        if (RunPhase(GRAPHICS_BACKEND_D3D9, 0) >= 0)
            return 0;
        ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
    }
    // Software drawing still waits for the vertical blank through DirectDraw.
    DDraw7_Create();
    DDraw7_MeasureVBlankInterval();
    return 0;
}

int Graphics_Backend_InitPhase1_Win()
{
    const int kind = ActiveGraphicsBackend;
    if (kind != GRAPHICS_BACKEND_D3D9 && kind != GRAPHICS_BACKEND_D3D11)
        return 0;
    return RunPhase(kind, 1) < 0 ? -1 : 0;
}

// ---- Settings before the engine starts ------------------------------------------------------

int SelectDirect3DVersion(int version)
{
    if (EngineInitialized)
        return -1;
    switch (version) {
    case 0:
        GraphicsScreenState.SoftwareRequested = 1;
        D3D9Objects.DisableD3D9Ex = 1;
        GraphicsScreenState.Direct3D11Forbidden = 1;
        return 0;
    case 1:
    case 2:
        GraphicsScreenState.SoftwareRequested = 0;
        return Graphics_D3D9_SetUseEx(version == 2 ? 1 : 0);
    case 3:
        GraphicsScreenState.SoftwareRequested = 0;
        GraphicsScreenState.Direct3D11Forbidden = 0;
        return 0;
    default:
        return -1;
    }
}

int SetHardwareRendering(int flag)
{
    if (EngineInitialized)
        return -1;
    GraphicsScreenState.SoftwareRequested = !flag;
    if (!flag) {
        D3D9Objects.DisableD3D9Ex = 1;
        GraphicsScreenState.Direct3D11Forbidden = 1;
    }
    return 0;
}

int EnableHardwareDrawing(int flag)
{
    if (EngineInitialized)
        return -1;
    GraphicsScreenState.SoftwareRequested = !flag;
    return 0;
}

int SetAllowDirect3D11(int flag)
{
    if (EngineInitialized)
        return -1;
    GraphicsScreenState.Direct3D11Forbidden = !flag;
    return 0;
}

int SetDisableDesktopComposition(int flag)
{
    if (EngineInitialized)
        return -1;
    GraphicsScreenState.DesktopCompositionSetting = flag ? 2 : 1;
    return 0;
}

int SetAllowGdiDrawing(int flag)
{
    GraphicsScreenState.AllowGdiDrawing = flag;
    if (GraphicsScreenState.HardwareInUse && ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9 &&
        Graphics_Backend_IsDeviceValid_Win()) {
        Graphics_Backend_SetDialogBoxMode_Win(0);
        if (flag)
            Graphics_Backend_SetDialogBoxMode_Win(1);
    }
    return 0;
}

int GetAllowGdiDrawing()
{
    return GraphicsScreenState.AllowGdiDrawing;
}

int IsHardwareRendering()
{
    if (EngineInitialized)
        return GraphicsScreenState.HardwareInUse ? 1 : 0;
    return GraphicsScreenState.SoftwareRequested ? 0 : 1;
}

}  // namespace Nimbal
