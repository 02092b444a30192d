#include "NmGraphics.h"

#include "NmFont.h"
#include "NmMemory.h"
#include "Nimbal.h"

#include <utility>

namespace Nimbal {

GRAPHICS_SCREEN_STATE GraphicsScreenState;
GRAPHICS_DRAW_STATE GraphicsDrawState;
GRAPHICS_TRANSFORM_STATE GraphicsTransformState;

int ReturnZeroStub()
{
    return 0;
}

int GetScreenColorDepth()
{
    return GraphicsScreenState.ColorBits;
}

int GetMainScreenSize(int *width, int *height)
{
    if (width) *width = GraphicsScreenState.Width;
    if (height) *height = GraphicsScreenState.Height;
    return 0;
}

int SetScreenMode(int width, int height, int colorBits, int refreshRate)
{
    GraphicsScreenState.Width = width;
    GraphicsScreenState.Height = height;
    GraphicsScreenState.ColorBits = colorBits;
    GraphicsScreenState.RefreshRate = refreshRate;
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
    return GraphicsScreenState.FullScreenFitMode;
}

int Graphics_Screen_ComputeFullScreenMode()
{
    GraphicsScreenState.FullScreenWidth = GraphicsScreenState.Width;
    GraphicsScreenState.FullScreenHeight = GraphicsScreenState.Height;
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

int GetWaitForVSync()
{
    return GraphicsScreenState.WaitForVSync;
}

int SetWaitForVSync(int flag)
{
    GraphicsScreenState.WaitForVSync = flag;
    return 0;
}

int Graphics_Screen_StoreMainScreenSize(int width, int height)
{
    GraphicsScreenState.Width = width;
    GraphicsScreenState.Height = height;
    return 0;
}

int Graphics_Screen_UpdateFitRect()
{
    GraphicsScreenState.FitLeft = 0;
    GraphicsScreenState.FitTop = 0;
    GraphicsScreenState.FitRight = GraphicsScreenState.FullScreenWidth;
    GraphicsScreenState.FitBottom = GraphicsScreenState.FullScreenHeight;
    return 0;
}

}  // namespace Nimbal
