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

int SetDrawTarget(int target)
{
    GraphicsDrawState.DrawTargets[0] = target;
    GraphicsDrawState.TargetSurface = 0;
    QueryImageSize(target, &GraphicsDrawState.TargetWidth, &GraphicsDrawState.TargetHeight);
    return 0;
}

int DrawRectangleFilled(int x1, int y1, int x2, int y2, uint32_t color)
{
    return GraphicsScreenState.HardwareInUse ? Graphics_Backend_DrawFilledRect_Win(x1, y1, x2, y2, color) : 0;
}

// The draw area: the corners in either order, kept inside the target; the 2D projection is
// rebuilt for it at the next 2D draw.
int SetDrawClipRect(int left, int top, int right, int bottom)
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    RECT &area = GraphicsDrawState.DrawArea;
    area = {left, top, right, bottom};
    GraphicsDrawState.DrawAreaEmpty = left == right || top == bottom;
    const float width = float(right - left), height = float(bottom - top);
    float *inverse = GraphicsTransformState.InverseDrawArea;
    inverse[0] = width > 0 ? 2.0f / width : 0.0f;
    inverse[1] = height > 0 ? -2.0f / height : 0.0f;
    inverse[2] = -float(left) * inverse[0] - 1.0f;
    inverse[3] = -float(top) * inverse[1] + 1.0f;
    GraphicsDrawState.Is2DCurrent = 0;
    if (GraphicsScreenState.HardwareInUse)
        Graphics_Backend_SetClipRect_Win(left, top, right, bottom);
    return 0;
}

// Clears the draw target (a rectangle of it, or all of it) to the background colour.
int ClearDrawTarget(const RECT *rect)
{
    if (GraphicsScreenState.HardwareInUse)
        return Graphics_Backend_ClearTarget_Win(rect);
    MEMIMG *target = GraphicsScreenState.SoftwareTarget;
    if (target == nullptr || !MemImg_IsValid(target))
        return -1;
    MemImg_Fill(target, rect,
                EncodeFormatColor(target->Store->ColorFormat, uint32_t(GraphicsScreenState.BackgroundRed),
                                  uint32_t(GraphicsScreenState.BackgroundGreen), uint32_t(GraphicsScreenState.BackgroundBlue),
                                  255));
    return 0;
}

int GetDrawTarget()
{
    return GraphicsDrawState.DrawTargets[0];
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

int Graphics_Screen_LockDrawTarget(const tagRECT *rect, BASEIMG *image, int target, int surface, int mip,
                                   int readOnly, int mode)
{
    (void)rect;
    (void)image;
    (void)target;
    (void)surface;
    (void)mip;
    (void)readOnly;
    (void)mode;
    return -1;
}

int Graphics_Screen_UnlockDrawTarget()
{
    return 0;
}

// The drawing calls are placeholders until the drawing module exists: they draw nothing and
// say so, rather than report a picture that is not there.
int DrawRectangle(int, int, int, int, uint32_t, int)
{
    return -1;
}

int DrawDiscOrRing(int, int, int, uint32_t, int, int)
{
    return -1;
}

int ReadScreenPixel(int, int)
{
    return -1;
}

}  // namespace Nimbal
