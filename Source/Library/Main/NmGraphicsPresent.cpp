// The per-frame present and its bookkeeping, the refresh of drawing aimed at the front screen,
// and the wait-for-vertical-blank setting.
#include "NmGraphics.h"

#include "NmCommon.h"
#include "NmMask.h"
#include "NmScreenLog.h"
#include "NmSystem.h"
#include "NmTimer.h"
#include "Nimbal.h"

namespace Nimbal {

int Graphics_Screen_FlipCore()
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // The window layer reads the second flag while it decides whether to wait for activation.
    s.InPresent = 1;
    s.FlipInProgress = 1;
    int result = -1;
    if (EngineInitialized && !IsAppEndRequested()) {
        Mask_FinishDeferredDraw();
        if (ScreenLog_IsVisible())
            ScreenLog_Draw();
        result = Graphics_Backend_Present_Win();
        s.PreviousPresentTime = s.LastPresentTime;
        s.PreviousFrameDrawCalls = Graphics_Backend_TakeDrawCallCount_Win();
        s.LastPresentTime = GetPerfCounterRaw();
    }
    s.FlipInProgress = 0;
    s.InPresent = 0;
    return result;
}

int PresentScreen()
{
    return Graphics_Screen_FlipCore();
}

int Graphics_Screen_RefreshFront()
{
    if (GraphicsScreenState.HardwareInUse)
        Graphics_Backend_CopyToBackBuffer_Win();
    return Graphics_Screen_FlipCore();
}

int SetWaitForVSync(int flag)
{
    if (EngineInitialized)
        return -1;
    GraphicsScreenState.WaitForVSync = flag ? 1 : 0;
    return 0;
}

int GetWaitForVSync()
{
    return GraphicsScreenState.WaitForVSync ? 1 : 0;
}

}  // namespace Nimbal
