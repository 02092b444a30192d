// The main screen's settings and their change at run time by restarting graphics, the display
// the program uses, and where the main screen lies on that display in full screen.
#include "NmGraphics.h"

#include "NmFont.h"
#include "NmGraphicsBackend.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmMath.h"
#include "NmModel.h"
#include "NmSoftImage.h"
#include "NmSystem.h"
#include "Windows/NmWinAPI.h"
#include "Nimbal.h"

namespace Nimbal {

namespace {

// Records the depth in effect and picks the software image colour type from it: exactly 32 gives
// the 32-bit type, and any other value gives the 16-bit one.
void StoreColorBits(int bits)
{
    GraphicsScreenState.ColorBits = bits;
    MemImg_SetDefaultColorType(bits == 32 ? MEMIMG_COLOR_X8R8G8B8 : MEMIMG_COLOR_R5G6B5);
}

// Nonzero once the engine is initialized. SetScreenMode uses it to decide whether a request is
// only stored or needs a graphics restart.
int EngineRunning()
{
    return EngineInitialized;
}

// The display whose size full screen uses; null without a table.
const DISPLAY_INFO *ChosenDisplayInfo()
{
    // Builds the display table on first use; if that build fails, the result is null.
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    if (s.Displays == nullptr && Graphics_Display_SetupInfo_Win() < 0)
        return nullptr;
    // The index comes from SetDisplayIndex or from the primary display, and is still
    // bounds-checked against the table as it stands now.
    const int index = Graphics_GetChosenDisplay();
    return s.Displays != nullptr && index >= 0 && index < s.DisplayCount ? &s.Displays[index] : nullptr;
}

// Same lazy table set-up as ChosenDisplayInfo, but for a caller's index. A negative or too-large
// index gives null, which the display-mode queries turn into their failure values.
const DISPLAY_INFO *DisplayAt(int index)
{
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    if (s.Displays == nullptr && Graphics_Display_SetupInfo_Win() < 0)
        return nullptr;
    return s.Displays != nullptr && index >= 0 && index < s.DisplayCount ? &s.Displays[index] : nullptr;
}

// The default font as the program left it. Settings made after start-up are not kept by a
// start on their own: a restart hands them back as if made before it.
struct DEFAULT_FONT_STATE
{
    bool Remembered;
    DEFAULT_FONT_SETTINGS Settings;
};

DEFAULT_FONT_STATE RememberDefaultFont()
{
    DEFAULT_FONT_STATE font = {};
    // Only a started graphics system with a made default font (handle 1 or above) counts;
    // otherwise the start's own default font stands.
    font.Remembered = GraphicsScreenState.Started && DefaultFontHandle >= 1;
    font.Settings = DefaultFontSettings;
    return font;
}

void ReapplyDefaultFont(const DEFAULT_FONT_STATE &font)
{
    if (!font.Remembered)
        return;
    const DEFAULT_FONT_SETTINGS &s = font.Settings;
    // Called before Graphics_StartUp, so that the start builds its default font from these
    // settings.
    SetDefaultFontStateW(s.Face, s.Size, s.Thickness, s.FontType, s.CharSet, s.EdgeSize, s.Italic);
    SetDefaultFontSpacing(s.Spacing);
}

// The start makes the default font without its spacing: it is given again once the font is made.
void ReapplyDefaultFontSpacing(const DEFAULT_FONT_STATE &font)
{
    if (font.Remembered)
        SetDefaultFontSpacing(font.Settings.Spacing);
}

// The draw target the program set, put back after the change whatever the renderer did with
// it meanwhile; a graph the change deleted leaves the back buffer. Without graphics there is
// none, and the start's own target stands.
struct DRAW_TARGET
{
    bool Remembered;
    int Target, Surface, Mip;
};

DRAW_TARGET RememberDrawTarget()
{
    const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    // Only slot 0 is remembered. ApplyModeChange clears the other slots itself after the restart.
    return DRAW_TARGET{GraphicsScreenState.Started != 0, d.DrawTargets[0], d.TargetSurface, d.TargetMip};
}

void RestoreDrawTarget(DRAW_TARGET target)
{
    const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    // Not remembered means the target the start set is read back and bound again as it is. Only a
    // graph-type handle is checked for deletion; a negative target or any other handle type is
    // bound as saved.
    if (!target.Remembered)
        target = DRAW_TARGET{false, d.DrawTargets[0], d.TargetSurface, d.TargetMip};
    else if (target.Target >= 0 && Handle_GetType(target.Target) == HANDLE_TYPE_GRAPH &&
             Graphics_Image_LookupGraph(target.Target, 0) == nullptr)
        target = DRAW_TARGET{true, -2, 0, 0};
    BindRenderTargetSlot(0, target.Target, target.Surface, target.Mip);
}

// A restart with the screen settings as they stand; the fall-backs change them first. Graphs
// kept through the restart come back as after a device loss.
int Restart(const DEFAULT_FONT_STATE &font)
{
    // Runs on every attempt, fall-backs included, since each start makes the default font afresh.
    ReapplyDefaultFont(font);
    // Before the start every live graph is one that was kept.
    const bool kept = Graphics_Image_CountLiveGraphs() > 0;
    const int result = Graphics_StartUp();
    // Kept graphs and the font spacing are restored only when the start succeeded.
    if (result == 0 && kept)
        Graphics_Image_RestoreKeptGraphs();
    if (result == 0)
        ReapplyDefaultFontSpacing(font);
    return result;
}

}  // namespace

// ---- Queries --------------------------------------------------------------------------------

int GetScreenInfo(int *width, int *height, int *colorBits)
{
    // Reports the size and depth as last requested, zeros included, not the effective values that
    // GetMainScreenSize and GetScreenColorDepth substitute.
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    if (width) *width = s.SetWidth;
    if (height) *height = s.SetHeight;
    if (colorBits) *colorBits = s.SetColorBits;
    return 0;
}

int GetMainScreenSize(int *width, int *height)
{
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    if (width) *width = s.Width > 0 ? s.Width : 640;
    if (height) *height = s.Height > 0 ? s.Height : 480;
    return 0;
}

int GetScreenColorDepth()
{
    return GraphicsScreenState.ColorBits != 0 ? GraphicsScreenState.ColorBits : 16;
}

int IsDisplayModeChanged()
{
    // 1 only in full screen with a nonzero fit mode; windowed mode always gives 0.
    return !IsWindowedMode() && GraphicsScreenState.FullScreenFitMode != 0 ? 1 : 0;
}

int Graphics_Screen_GetFullScreenFitMode()
{
    return GraphicsScreenState.FullScreenFitMode;
}

int Graphics_GetChosenDisplay()
{
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    return s.DisplaySet ? s.DisplayIndex : s.PrimaryDisplay;
}

// Returns a pointer into static storage. Formats are built from the mask table on the first
// in-range call, and an index outside the table gives null.
const COLORFORMAT *Graphics_Screen_GetFixedColorFormat(int index)
{
    struct MASKS
    {
        int Bits;
        uint32_t Red, Green, Blue;
    };
    static const MASKS kMasks[] = {
        {16, 0xF800, 0x07E0, 0x001F}, {16, 0xF800, 0x07C0, 0x003E}, {16, 0x7C00, 0x03E0, 0x001F},
        {32, 0xFF, 0xFF00, 0xFF0000}, {32, 0xFF0000, 0xFF00, 0xFF},
    };
    constexpr int kCount = int(sizeof(kMasks) / sizeof(kMasks[0]));
    static COLORFORMAT formats[kCount];
    static bool built = false;
    if (index < 0 || index >= kCount)
        return nullptr;
    if (!built) {
        for (int i = 0; i < kCount; i++)
            InitColorFormatFromMasks(&formats[i], kMasks[i].Bits, kMasks[i].Red, kMasks[i].Green, kMasks[i].Blue, 0, 0, 0, 0);
        built = true;
    }
    return &formats[index];
}

// ---- Settings -------------------------------------------------------------------------------

int Graphics_Screen_StoreMainScreenSize(int width, int height)
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // The Set fields keep the raw request for GetScreenInfo. Only zero is replaced by 640 or 480;
    // a negative size passes through to Width and Height.
    s.SetWidth = width;
    s.SetHeight = height;
    s.Width = width != 0 ? width : 640;
    s.Height = height != 0 ? height : 480;
    SetMatrixScreenSize(s.Width, s.Height);
    return 0;
}

int SetScreenMode(int width, int height, int colorBits, int refreshRate)
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // The emulation flag forces 320 x 240 whatever was asked, and skips the size check.
    if (s.Emulate320x240) {
        width = 320;
        height = 240;
    } else if (width < 1 || height < 1) {
        return -1;
    }
    // Zero means 16 bits; any depth other than 16 or 32 is refused before anything changes.
    if (colorBits == 0)
        colorBits = 16;
    if (colorBits != 16 && colorBits != 32)
        return -1;
    // Before the engine runs, nothing restarts: the values are stored for the start to use.
    if (!EngineRunning()) {
        Graphics_Screen_StoreMainScreenSize(width, height);
        s.SetColorBits = colorBits;
        StoreColorBits(colorBits);
        s.RefreshRate = refreshRate;
        return 0;
    }
    // Saved to tell afterwards whether the attempt moved the mode at all or landed on a fall-back.
    const int oldWidth = s.Width, oldHeight = s.Height, oldBits = s.ColorBits, oldRate = s.RefreshRate;
    s.SetColorBits = colorBits;
    // Both force flags are 0, so a request equal to the current mode returns at once without a
    // restart.
    Graphics_Screen_ApplyModeChange(width, height, colorBits, 0, refreshRate, 0);
    // In windowed mode or with fit mode 0, depth and refresh rate must match too; in fitted full
    // screen only the size is compared.
    const int fitZero = IsWindowedMode() || s.FullScreenFitMode == 0;
    if (s.Width == width && s.Height == height &&
        (!fitZero || (s.ColorBits == colorBits && s.RefreshRate == refreshRate)))
        return 0;
    // Failure codes: -1 when nothing changed or the result is not 640 x 480. On a 640 x 480
    // fall-back, -2 is returned when it landed at 16 bits and rate 0, or when in fitted full
    // screen; otherwise -1. Example: 800 x 600 x 32 fails and ends at 640 x 480 x 16, rate 0, so
    // the result is -2.
    const int unchanged =
        s.Width == oldWidth && s.Height == oldHeight && s.ColorBits == oldBits && s.RefreshRate == oldRate;
    if (unchanged || s.Width != 640 || s.Height != 480)
        return -1;
    return (s.ColorBits == 16 && s.RefreshRate == 0) || !fitZero ? -2 : -1;
}

// A value of -1 keeps the current width, height, depth or rate. ModeChangeInProgress is raised for
// the whole call and cleared on each of its returns.
int Graphics_Screen_ApplyModeChange(int width, int height, int colorBits, int force, int refreshRate, int force2)
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    s.ModeChangeInProgress = 1;
    // Pending vertices and deferred draws go out under the old mode, even when the request turns
    // out unchanged.
    Graphics_Backend_FlushVertices_Win(0);
    NMD_FlushDeferredDraw();
    if (width == -1) width = s.Width;
    if (height == -1) height = s.Height;
    if (colorBits == -1) colorBits = s.ColorBits;
    if (refreshRate == -1) refreshRate = s.RefreshRate;
    if (width == s.Width && height == s.Height && colorBits == s.ColorBits && refreshRate == s.RefreshRate &&
        !force && !force2) {
        s.ModeChangeInProgress = 0;
        return 0;
    }
    Log_AddUtf16(L"画面モード変更処理を開始します\n");
    Log_Indent();
    // Captured before Graphics_ShutDown, while the font settings and targets still describe the
    // old start.
    const DEFAULT_FONT_STATE font = RememberDefaultFont();
    const DRAW_TARGET target = RememberDrawTarget();
    const int previousWidth = s.Width, previousHeight = s.Height;
    const int previousBits = s.ColorBits, previousRate = s.RefreshRate;
    s.PreviousWidth = previousWidth;
    s.PreviousHeight = previousHeight;
    // With the engine neither starting nor running, only PreviousWidth and PreviousHeight change;
    // the new mode is not stored here.
    if (!EngineStarting && !EngineRunning()) {
        Log_Unindent();
        s.ModeChangeInProgress = 0;
        return 0;
    }
    // A queued load may be making a graph made to outlive the change: it ends first.
    ASyncLoad_FinishPending();
    // Every soft image and mask handle is deleted, whether or not graphics had started.
    DeleteAllSoftImages();
    Mask_DeleteAllHandles();
    // Every renderer restarts: the draw settings and lights start afresh, as after a start.
    if (s.Started)
        Graphics_ShutDown();
    // The new mode is stored before Restart because the start reads it from the screen state; the
    // fit mode takes the requested one.
    Graphics_Screen_StoreMainScreenSize(width, height);
    s.FullScreenFitMode = s.RequestedFitMode;
    StoreColorBits(colorBits);
    s.RefreshRate = refreshRate;
    int result = Restart(font);

    // The fall-backs in turn: a doubled 320 x 240, the previous mode, then 640 x 480 at 16
    // and at 32 bits (the software colour type stays 16-bit for both).
    if (result < 0 && width == 320 && height == 240) {
        // The main screen becomes 640 x 480. The emulation flags are raised only while the engine
        // is not yet running.
        Graphics_Screen_StoreMainScreenSize(640, 480);
        if (!EngineRunning()) {
            s.Emulate320x240 = 1;
            SetScreenMode(320, 240, s.ColorBits, s.RefreshRate);
            s.Emulate320x240Companion = 1;
        }
        result = Restart(font);
    }
    if (result < 0) {
        // Returns to the mode saved before the shutdown, depth and rate included.
        Graphics_Screen_StoreMainScreenSize(previousWidth, previousHeight);
        StoreColorBits(previousBits);
        s.RefreshRate = previousRate;
        result = Restart(font);
    }
    // At most two tries, at 16 and then 32 bits, each at 640 x 480 and rate 0. ColorBits is
    // written directly rather than through StoreColorBits.
    for (int bits = 16; result < 0 && bits <= 32; bits += 16) {
        Graphics_Screen_StoreMainScreenSize(640, 480);
        s.ColorBits = bits;
        MemImg_SetDefaultColorType(MEMIMG_COLOR_R5G6B5);
        s.RefreshRate = 0;
        result = Restart(font);
    }
    // Every attempt failed.
    if (result < 0) {
        // Nothing could start: graphs kept for the new mode have nothing to come back on.
        if (!s.Started)
            Handle_UnregisterType(HANDLE_TYPE_GRAPH);
        Log_AddUtf16(L"予期せぬ画面モード変更不能現象が起きました2\n");
        Log_Unindent();
        s.ModeChangeInProgress = 0;
        return -1;
    }
    // The window style is reapplied only in windowed mode or with fit mode 0.
    if (IsWindowedMode() || s.FullScreenFitMode == 0)
        Window_ApplyModeStyle(1);
    Log_Unindent();
    Log_AddUtf16(L"画面モード変更処理は正常に終了しました\n");
    System_PumpMessages();
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    // Slot 0 gets its saved target back. With hardware in use, slots 1 up to the smaller of
    // RenderTargetCount and kDrawTargetSlots are cleared to -1 one by one.
    RestoreDrawTarget(target);
    if (s.HardwareInUse) {
        const int count = s.RenderTargetCount < kDrawTargetSlots ? s.RenderTargetCount : kDrawTargetSlots;
        for (int slot = 1; slot < count; slot++) {
            d.DrawTargets[slot] = -1;
            d.TargetSurfaces[slot] = 0;
            d.TargetMips[slot] = 0;
            Graphics_Backend_RefreshTargetState_Win();
            Graphics_Backend_SetRenderTargetSlot_Win(slot, -1, 0, 0);
        }
    }
    Window_ApplyDragAcceptFiles();
    s.ModeChangeInProgress = 0;
    return 0;
}

// ---- Displays and full screen ---------------------------------------------------------------

int CountDisplayModes(int displayIndex)
{
    // Gives -1 when the display table cannot be built or the index is out of range.
    const DISPLAY_INFO *display = DisplayAt(displayIndex);
    return display != nullptr ? display->ModeCount : -1;
}

DISPLAY_MODE GetDisplayModeInfo(int modeIndex, int displayIndex)
{
    const DISPLAY_INFO *display = DisplayAt(displayIndex);
    if (display == nullptr || display->Modes == nullptr || modeIndex < 0 || modeIndex >= display->ModeCount)
        return DISPLAY_MODE{-1, -1, -1, -1};
    return display->Modes[modeIndex];
}

int SetDisplayIndex(int displayIndex)
{
    WinApi_EnsureLoaded();
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    if (s.Displays == nullptr && Graphics_Display_SetupInfo_Win() < 0)
        return -1;
    // A negative index means the display under the cursor. Rectangles are half-open, so with
    // displays spanning 0 to 1920 and 1920 to 3840, a cursor at x 1920 picks display 1.
    if (displayIndex < 0) {
        POINT cursor = {};
        if (WinApi.GetCursorPos == nullptr || !WinApi.GetCursorPos(&cursor))
            return -1;
        displayIndex = -1;
        for (int i = 0; i < s.DisplayCount; i++) {
            const DISPLAY_INFO &d = s.Displays[i];
            if (cursor.x >= d.Left && cursor.x < d.Right && cursor.y >= d.Top && cursor.y < d.Bottom) {
                displayIndex = i;
                break;
            }
        }
        if (displayIndex < 0)
            return -1;
    }
    // A failed call leaves DisplaySet and DisplayIndex as they were.
    if (displayIndex >= s.DisplayCount)
        return -1;
    s.DisplaySet = 1;
    s.DisplayIndex = displayIndex;
    return 0;
}

// Fills in 640 x 480 and 16 bits if they are unset. The full-screen mode then copies the chosen
// display's size, depth and rate; without a display, it uses the system metrics and the screen
// device context.
int Graphics_Screen_ComputeFullScreenMode()
{
    WinApi_EnsureLoaded();
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    if (s.Width == 0 || s.Height == 0)
        Graphics_Screen_StoreMainScreenSize(640, 480);
    const DISPLAY_INFO *display = ChosenDisplayInfo();
    if (s.ColorBits == 0)
        StoreColorBits(16);
    s.FullScreenFitMode = s.RequestedFitMode;
    if (display != nullptr) {
        s.FullScreenWidth = display->Width;
        s.FullScreenHeight = display->Height;
        s.FullScreenColorBits = display->ColorBits;
        s.FullScreenRefreshRate = display->RefreshRate;
        return 0;
    }
    // Without GetSystemMetrics, 640 x 480 is used. Without a device context, depth and rate keep
    // their previous values.
    s.FullScreenWidth = WinApi.GetSystemMetrics != nullptr ? WinApi.GetSystemMetrics(SM_CXSCREEN) : 640;
    s.FullScreenHeight = WinApi.GetSystemMetrics != nullptr ? WinApi.GetSystemMetrics(SM_CYSCREEN) : 480;
    HDC dc = WinApi.GetDC != nullptr ? WinApi.GetDC(nullptr) : nullptr;
    if (dc != nullptr) {
        s.FullScreenColorBits = WinApi.GetDeviceCaps(dc, BITSPIXEL) * WinApi.GetDeviceCaps(dc, PLANES);
        s.FullScreenRefreshRate = WinApi.GetDeviceCaps(dc, VREFRESH);
        WinApi.ReleaseDC(nullptr, dc);
    }
    return 0;
}

// Finds the largest rectangle with the main screen's aspect that fits the display, centred.
// Example: on 1920 x 1080, a 640 x 480 screen gives a width of 1080·640/480 = 1440, so the
// rectangle is 240..1680 by 0..1080. A 1280 x 480 screen gives 2880, which is too wide, so the
// height becomes 720 and the rectangle is 0..1920 by 180..900. 64-bit products keep large sizes
// from overflowing.
RECT Graphics_Screen_ComputeFitRect(int displayWidth, int displayHeight, int width, int height)
{
    int fitWidth = 0, fitHeight = displayHeight;
    if (height > 0)
        fitWidth = int(int64_t(displayHeight) * width / height);
    if (fitWidth >= displayWidth && width > 0) {
        fitHeight = int(int64_t(displayWidth) * height / width);
        fitWidth = displayWidth;
    }
    RECT rect;
    rect.left = (displayWidth - fitWidth) / 2;
    rect.right = rect.left + fitWidth;
    rect.top = (displayHeight - fitHeight) / 2;
    rect.bottom = rect.top + fitHeight;
    return rect;
}

int Graphics_Screen_UpdateFitRect()
{
    WinApi_EnsureLoaded();
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    int displayWidth = 0, displayHeight = 0;
    // With no display table and no GetSystemMetrics, the display is 0 x 0. The fit rectangle is
    // then empty, and DisplayToScreenPos rejects it.
    if (const DISPLAY_INFO *display = ChosenDisplayInfo()) {
        displayWidth = display->Width;
        displayHeight = display->Height;
    } else if (WinApi.GetSystemMetrics != nullptr) {
        displayWidth = WinApi.GetSystemMetrics(SM_CXSCREEN);
        displayHeight = WinApi.GetSystemMetrics(SM_CYSCREEN);
    }
    if (s.Width == 0 || s.Height == 0)
        Graphics_Screen_StoreMainScreenSize(640, 480);
    const RECT fit = Graphics_Screen_ComputeFitRect(displayWidth, displayHeight, s.Width, s.Height);
    s.FitLeft = fit.left;
    s.FitTop = fit.top;
    s.FitRight = fit.right;
    s.FitBottom = fit.bottom;
    return 0;
}

int Graphics_Screen_DisplayToScreenPos(int x, int y, int *outX, int *outY)
{
    // Recomputed on each call, so it follows changes of display and main-screen size.
    Graphics_Screen_UpdateFitRect();
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    const int fitWidth = s.FitRight - s.FitLeft, fitHeight = s.FitBottom - s.FitTop;
    // A display too small to show anything has no screen positions.
    if (fitWidth <= 0 || fitHeight <= 0)
        return -1;
    // Subtracts the monitor origin and the fit offset, then scales by screen over fit size.
    // Example: fit 240..1680 (1440 wide), Width 640, MonitorLeft 0, x 960 gives (960−240)·640/1440
    // = 320. Points outside the rectangle map outside 0..Width and are not clamped.
    if (outX) *outX = int(int64_t(x - s.MonitorLeft - s.FitLeft) * s.Width / fitWidth);
    if (outY) *outY = int(int64_t(y - s.MonitorTop - s.FitTop) * s.Height / fitHeight);
    return 0;
}

}  // namespace Nimbal
