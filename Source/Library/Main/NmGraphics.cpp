#include "NmGraphics.h"

#include "NmFont.h"
#include "NmMemory.h"
#include "Nimbal.h"

namespace Nimbal {

GRAPHICS_SCREEN_STATE GraphicsState;
GRAPHICS_DRAW_STATE GraphicsDrawState;

// Of the graphics start-up only the graph handles and the fonts exist so far.
int Graphics_StartUp()
{
    if (GraphicsState.Started)
        return 0;
    if (Graphics_Image_RegisterHandleType() != 0)
        return -1;
    GraphicsState.Started = 1;
    Font_Startup();
    return 0;
}

void Graphics_ShutDown()
{
    Font_Shutdown();
    if (!GraphicsState.Started)
        return;
    GraphicsState.ShuttingDown = 1;
    Handle_DeleteAll(HANDLE_TYPE_GRAPH, Graphics_Image_KeepOnDeleteAll);
    NM_FREE(GraphCreateSettings.PresetHandles);
    GraphCreateSettings.PresetHandles = nullptr;
    GraphCreateSettings.PresetHandleCount = 0;
    Handle_UnregisterType(HANDLE_TYPE_GRAPH);
    GraphicsState.Started = 0;
    GraphicsState.ShuttingDown = 0;
}

int IsHardwareRendering()
{
    return GraphicsState.Started ? GraphicsState.HardwareInUse : !GraphicsState.SoftwareRequested;
}

int EnableHardwareDrawing(int flag)
{
    if (GraphicsState.Started)
        return -1;
    GraphicsState.SoftwareRequested = flag ? 0 : 1;
    return 0;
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

// The draw state and the drawing calls are not built yet: only what the graph fills need.
int Graphics_DrawState_Save(DRAWSTATE_SAVE *save)
{
    save->DrawTarget = GraphicsDrawState.DrawTargets[0];
    save->BlendMode = GraphicsDrawState.BlendMode;
    save->BlendParam = GraphicsDrawState.BlendParam;
    return 0;
}

int Graphics_DrawState_Restore(const DRAWSTATE_SAVE *save)
{
    SetBlendMode(save->BlendMode, save->BlendParam);
    SetDrawTarget(save->DrawTarget);
    return 0;
}

int SetDrawClipRect(int left, int top, int right, int bottom)
{
    if (GraphicsState.HardwareInUse)
        Graphics_Backend_SetClipRect_Win(left, top, right, bottom);
    return 0;
}

int SetBlendMode(int mode, int param)
{
    GraphicsDrawState.BlendMode = mode;
    GraphicsDrawState.BlendParam = param < 0 ? 0 : param > 255 ? 255 : param;
    if (GraphicsState.HardwareInUse)
        Graphics_Backend_SetBlendMode_Win(mode, GraphicsDrawState.BlendParam);
    return 0;
}

int DrawRectangleFilled(int x1, int y1, int x2, int y2, uint32_t color)
{
    return GraphicsState.HardwareInUse ? Graphics_Backend_DrawFilledRect_Win(x1, y1, x2, y2, color) : 0;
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

int Graphics_Screen_StoreMainScreenSize(int width, int height)
{
    GraphicsState.Width = width;
    GraphicsState.Height = height;
    return 0;
}

int Graphics_Screen_UpdateFitRect()
{
    GraphicsState.FitLeft = 0;
    GraphicsState.FitTop = 0;
    GraphicsState.FitRight = GraphicsState.FullScreenWidth;
    GraphicsState.FitBottom = GraphicsState.FullScreenHeight;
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
