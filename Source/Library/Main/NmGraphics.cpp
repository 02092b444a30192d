#include "NmGraphics.h"

namespace Nimbal {

GRAPHICS_SCREEN_STATE GraphicsState;
GRAPHICS_DRAW_STATE GraphicsDrawState;

int Graphics_StartUp()
{
    return 0;
}

void Graphics_ShutDown()
{
}

int ReturnZeroStub()
{
    return 0;
}

int GetScreenColorDepth()
{
    return GraphicsState.ColorBits;
}

int GetMainScreenSize(int *width, int *height)
{
    if (width) *width = GraphicsState.Width;
    if (height) *height = GraphicsState.Height;
    return 0;
}

int SetScreenMode(int width, int height, int colorBits, int refreshRate)
{
    GraphicsState.Width = width;
    GraphicsState.Height = height;
    GraphicsState.ColorBits = colorBits;
    GraphicsState.RefreshRate = refreshRate;
    return 0;
}

int Graphics_Display_SetupInfo_Win()
{
    return -1;
}

int Graphics_GetChosenDisplay()
{
    return 0;
}

int CountDisplayModes(int displayIndex)
{
    (void)displayIndex;
    return 0;
}

DISPLAY_MODE_INFO GetDisplayModeInfo(int modeIndex, int displayIndex)
{
    (void)modeIndex;
    (void)displayIndex;
    return DISPLAY_MODE_INFO{};
}

int Graphics_Screen_GetFullScreenFitMode()
{
    return GraphicsState.FullScreenFitMode;
}

int Graphics_Screen_ComputeFullScreenMode()
{
    GraphicsState.FullScreenWidth = GraphicsState.Width;
    GraphicsState.FullScreenHeight = GraphicsState.Height;
    return 0;
}

int Graphics_Screen_RefreshFront()
{
    return 0;
}

int Graphics_Screen_ApplyModeChange(int width, int height, int colorBits, int windowMode, int refreshRate, int flags)
{
    (void)width;
    (void)height;
    (void)colorBits;
    (void)windowMode;
    (void)refreshRate;
    (void)flags;
    return 0;
}

int Graphics_Screen_DisplayToScreenPos(int x, int y, int *outX, int *outY)
{
    if (outX) *outX = x;
    if (outY) *outY = y;
    return 0;
}

int IsDisplayModeChanged()
{
    return 0;
}

int SetDrawTarget(int target)
{
    GraphicsDrawState.DrawTargets[0] = target;
    GraphicsDrawState.TargetSurface = 0;
    return 0;
}

int GetDrawTarget()
{
    return GraphicsDrawState.DrawTargets[0];
}

int GetWaitForVSync()
{
    return GraphicsState.WaitForVSync;
}

int SetWaitForVSync(int flag)
{
    GraphicsState.WaitForVSync = flag;
    return 0;
}

int GetAllowGdiDrawing()
{
    return GraphicsState.AllowGdiDrawing;
}

int SetAllowGdiDrawing(int flag)
{
    GraphicsState.AllowGdiDrawing = flag;
    return 0;
}

}  // namespace Nimbal
