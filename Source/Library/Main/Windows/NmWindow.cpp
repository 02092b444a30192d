// Main window creation, window state, and the window's mode, style, size, title and cursor.
#include "NmWindow.h"

#include <cmath>
#include <cstring>
#include <cwchar>

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmCommon.h"
#include "NmFile.h"
#include "NmGraphics.h"
#include "NmInputString.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmString.h"
#include "NmTimer.h"
#include "NmWinAPI.h"
#include "Nimbal.h"
#include "NmSystem.h"

namespace Nimbal {

// The one shared state for every function below. Window_KeepSettingsAndClear zeroes it at each
// Window_Initialize and keeps only the fields it lists, so a value stored before start-up survives
// only if that function copies it back.
WINDOW_SYSTEM_STATE WindowState;

// Show command, window style and extended style of each style kind in window mode.
static const WINDOW_STYLE WindowStyleTable[kWindowStyleKinds] = {
    {5, 0x80CA0000, 0x100}, {5, 0x80080000, 0x100}, {5, 0x80080000, 0},     {5, 0x80CA0000, 0x80},
    {5, 0x80080000, 0x80},  {5, 0x80C80000, 0x100}, {5, 0x80CA0000, 0x100}, {5, 0x80CB0000, 0x100},
    {3, 0x81CB0000, 0x100}, {5, 0x80CA0000, 0x100}, {5, 0x80CB0000, 0x100}, {5, 0x80C00000, 0x100},
};
// Window_ComputeStyle puts these two values in place of the table's style and extended style
// whenever window mode is off. In full screen the style kind therefore still picks the show
// command, but not the window's style bits.
constexpr DWORD kFullScreenStyle = 0x80000000;   // WS_POPUP
constexpr DWORD kFullScreenExStyle = 0x8;        // WS_EX_TOPMOST

// Helpers used only inside this file. Their bodies follow the public functions.
static void Window_KeepSettingsAndClear();
static void Window_LogMemory();
static void Window_CheckTimers();
static int Window_RegisterClass();
static HWND Window_CreateWindowed();
static HWND Window_CreateFullScreen();
static void Window_ReadClientRect();
static void Window_SetFailure(int code, const wchar_t *text);
// Forwards to GetDesktopModeInfo, which looks only at the primary screen, so left and top always
// come back as 0.
static int Window_GetDisplayInfo(int *width, int *height, int *left, int *top, int *dpiX, int *dpiY);

// True only when window mode is off and the graphics side reports a nonzero full-screen fit mode.
// Full screen with fit mode 0 counts as a desktop window, and then Window_IsWindowOrDesktop
// returns 1.
int Window_IsExclusiveFullScreen()
{
    return WindowState.WindowMode == 0 && Graphics_Screen_GetFullScreenFitMode() != 0;
}

int Window_IsWindowOrDesktop() { return Window_IsExclusiveFullScreen() ? 0 : 1; }

// Returns 0 once the window is shown and the loader threads run. Returns -1 after
// Window_SetFailure has logged the error, set QuitFlag and asked the application to end. The order
// matters: the state is cleared first, the class name is fixed before the double-start check and
// before class registration, and the threads start last. startAllowed runs after the double-start
// check passes and before the class is registered.
int Window_Initialize(void (*startAllowed)())
{
    // A hook requested before start-up is forgotten here; its library and file must not leak.
    Window_KeyHookRelease();
    // Must come before anything that writes WindowState, since everything not kept is zeroed.
    // TimerPeriod and the screen saver fields are kept, so a second start without Window_Terminate
    // neither begins a second timer period nor saves the engine's own screen saver setting as the
    // user's.
    Window_KeepSettingsAndClear();
    // Every _Compat wrapper below needs the entry-point table loaded.
    WinApi_EnsureLoaded();
    WindowState.Instance = GetModuleHandleW_Compat(nullptr);
    // The id is recorded before ASyncLoad_Setup, which receives it.
    WindowState.MainThreadId = GetCurrentThreadId();
    ASyncLoad_Setup(WindowState.MainThreadId);
    File_Initialize();
    // Runs before FindWindowW_Compat and Window_RegisterClass, which both use the class name. A
    // name set before start-up is kept.
    Window_EnsureClassName();

    Window_LogMemory();
    int logicalWidth = 0, logicalHeight = 0;
    // In full-screen mode this also has Graphics_Screen_ComputeFullScreenMode work out the
    // full-screen size before any window exists.
    Window_GetLogicalScreenSize(&logicalWidth, &logicalHeight);

    LARGE_INTEGER frequency;
    // The counter counts as present only when the frequency is nonzero. Otherwise the frequency is
    // stored as 0. Window_CheckTimers may later clear the flag.
    WindowState.HasPerformanceCounter = QueryPerformanceFrequency(&frequency) && frequency.QuadPart != 0;
    WindowState.PerformanceFrequency = WindowState.HasPerformanceCounter ? frequency.QuadPart : 0;
    TIMECAPS caps;
    // The TimerPeriod check keeps a second Window_Initialize from starting another period while
    // one is still open. Window_Terminate ends the period and resets TimerPeriod to 0.
    if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR && WindowState.TimerPeriod == 0) {
        // One period for the whole run, ended once by Window_Terminate.
        timeBeginPeriod(caps.wPeriodMin);
        WindowState.TimerPeriod = caps.wPeriodMin;
    }
    Window_CheckTimers();

    MtRandom_Seed(static_cast<uint32_t>(GetMilliCount()));
    // The screen saver goes off while the engine runs; the user's own setting comes back at the end.
    if (!WindowState.ScreenSaverSaved) {
        BOOL active = FALSE;
        if (SystemParametersInfoW_Compat(SPI_GETSCREENSAVEACTIVE, 0, &active, 0)) {
            WindowState.ScreenSaverWasActive = active;
            WindowState.ScreenSaverSaved = 1;
        }
    }
    SystemParametersInfoW_Compat(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);

    Log_AddUtf16(L"ソフトの二重起動検査... ");
    // The engine's own window does not exist yet, so any window found with this class name belongs
    // to another run. A match ends start-up unless AllowDoubleStart is set.
    if (FindWindowW_Compat(WindowState.ClassName, nullptr)) {
        if (!WindowState.AllowDoubleStart) {
            Window_SetFailure(kErrorDoubleStart, L"二重起動されています、ソフトを終了します\n");
            return -1;
        }
        Log_AddUtf16(L"二重起動されていますが続行します\n");
    } else {
        Log_AddUtf16(L"二重起動はされていませんでした\n");
    }
    if (startAllowed != nullptr)
        startAllowed();

    // The count is reset before collecting, so a restart does not add the menu's items a second
    // time.
    if (WindowState.MenuInUse && WindowState.Menu) {
        WindowState.MenuItemCount = 0;
        Window_CollectMenuItems(WindowState.Menu);
    }

    WindowState.CreatingWindow = 1;
    Log_AddUtf16(L"ウインドウクラスを登録します... ");
    // A failed registration does not return here. QuitFlag skips window creation, so the
    // null-window branch below reports the failure as kErrorNoWindow.
    if (Window_RegisterClass() != 0) {
        WindowState.QuitFlag = 1;
        RequestAppEnd();
    } else {
        Log_AddUtf16(L"登録に成功しました\n");
    }
    // The default title is used when no title was set, and also when the title set was empty.
    if (!WindowState.TitleSet || WindowState.Title[0] == 0)
        CharStr_CopyBounded(CHAR_FORMAT_UTF16LE, WindowState.Title, sizeof(WindowState.Title), L"Nimbal");

    HWND window = nullptr;
    if (!WindowState.QuitFlag)
        window = WindowState.WindowMode ? Window_CreateWindowed() : Window_CreateFullScreen();
    // Reached both when creation failed and when registration failed. CreatingWindow is cleared
    // before returning, as it is on the success path.
    if (!window) {
        WindowState.CreatingWindow = 0;
        Window_SetFailure(kErrorNoWindow, L"ウインドウの作成に失敗しました\n");
        return -1;
    }
    WindowState.MainWindow = window;
    System_SetClipboardWindow(window);
    Log_AddUtf16(L"ウインドウの作成に成功しました\n");

    // StartHidden wins over StartMinimized. A started-minimized window still gets an UpdateWindow,
    // while a hidden one does not.
    if (WindowState.StartHidden) {
        ShowWindow(window, SW_HIDE);
    } else if (WindowState.StartMinimized) {
        ShowWindow(window, SW_MINIMIZE);
        UpdateWindow(window);
    } else {
        Log_AddUtf16(L"ウインドウを表示します\n");
        // An out-of-range StyleKind falls back to kind 0, as in Window_ComputeStyle. Only the show
        // command is taken from the table here.
        const int kind = WindowState.StyleKind >= 0 && WindowState.StyleKind < kWindowStyleKinds ? WindowState.StyleKind : 0;
        ShowWindow(window, WindowStyleTable[kind].ShowCommand);
        UpdateWindow(window);
    }
    // Optional entry point: it is called only when the table found it.
    if (WinApi.RegisterTouchWindow)
        WinApi.RegisterTouchWindow(window, 0);

    WindowState.CloseRequested = 0;
    WindowState.WindowDestroyed = 0;
    WindowState.Active = 1;
    // In exclusive full screen no cursor image is shown from the start. SetMouseCursorVisible
    // below also sets the display count.
    if (Window_IsExclusiveFullScreen()) {
        Log_AddUtf16(L"カーソルを不可視にしました\n");
        SetCursor(nullptr);
    }
    Log_AddUtf16(L"ＩＭＥを無効にしました\n");
    // The IME is turned on when text input wants it kept. Otherwise it is turned off, unless the
    // window starts minimized.
    if (WinApi.WINNLSEnableIME) {
        if (InputString_KeepsImeEnabled())
            WinApi.WINNLSEnableIME(window, TRUE);
        else if (!WindowState.StartMinimized)
            WinApi.WINNLSEnableIME(window, FALSE);
    }
    // In full screen Window_CreateFullScreen has already filled ClientRect from the display, so
    // the rectangle is read from the window only in window or desktop mode.
    if (Window_IsWindowOrDesktop())
        Window_ReadClientRect();

    // With -1 the stored setting is not changed. The setting comes from the creator (1 windowed, 0
    // full screen), and the early exit is skipped, so the cursor display count is always brought
    // in line.
    SetMouseCursorVisible(-1);
    WindowState.ShuttingDown = 0;
    // Window_OnSize gives the shown window its final client size. On this first pass it also
    // restyles and places the window through Window_ApplyModeStyle, because ModeChangeVisible is
    // still 0 after the clear.
    if (!WindowState.StartHidden && !WindowState.StartMinimized) {
        BringWindowToTop(window);
        Window_OnSize();
    }
    WindowState.CreatingWindow = 0;
    // Cleared only after the first resize has used the requested position, so later restyles no
    // longer move the window back to it.
    WindowState.PositionSet = 0;
    Window_ApplyDragAcceptFiles();

    // A failure here leaves the window created and returns -1, the same as the other failures.
    if (ASyncLoad_StartThreads(WindowState.ProcessorCount) < 0) {
        Window_SetFailure(kErrorLoaderThreads, L"非同期読み込み処理を行うスレッドの立ち上げに失敗しました\n");
        return -1;
    }
    return 0;
}

// Also works when no window was ever made: it then only restores the screen saver and runs the
// shared tail. With a window it first restores what start-up changed, closes the window through
// its procedure, and unregisters the class. The loader threads are stopped before their shutdown,
// and the timer period and layered DIB are released last. Always returns 0.
int Window_Terminate()
{
    HWND window = WindowState.MainWindow;
    if (window) {
        Log_AddUtf16(L"ウィンドウ関連の終了処理... ");
        if (WindowState.ScreenSaverSaved) {
            SystemParametersInfoW_Compat(SPI_SETSCREENSAVEACTIVE, WindowState.ScreenSaverWasActive, nullptr, SPIF_SENDCHANGE);
            WindowState.ScreenSaverSaved = 0;
        }
        if (WinApi.WINNLSEnableIME)
            WinApi.WINNLSEnableIME(window, TRUE);
        // ShowCursor returns the new display count. The count is raised until it is no longer
        // negative, so the cursor is visible however many hides were made.
        while (ShowCursor(TRUE) < 0) {
        }
        Window_KeyHookRelease();
        Window_RemoveShape();
        Window_RemoveMenu();
        Window_RemoveToolbar();
        // WM_CLOSE is posted only if no close has been requested yet, so a close already under way
        // is not sent a second time.
        if (!WindowState.CloseRequested) {
            WindowState.CloseRequested = 1;
            PostMessageW_Compat(window, WM_CLOSE, 0, 0);
        }
        // The window procedure destroys the window; a bounded number of passes keeps a
        // window that never goes from holding the shut-down.
        for (int pass = 0; pass < 1000 && !WindowState.WindowDestroyed; ++pass) {
            // A nonzero result from the pump ends the wait before WindowDestroyed is set.
            if (System_PumpMessages() != 0)
                break;
        }
        // Runs after the wait, so in the normal case the window of this class is already gone.
        UnregisterClassW_Compat(WindowState.ClassName, WindowState.Instance);
        InputString_DeleteAllKeyInputs();
        WindowState.HasBackImage = 0;
        FreeBaseImage(&WindowState.BackImage);
        // Only a positive graph handle is deleted. The field is zeroed either way.
        if (WindowState.BackImageGraph > 0)
            Handle_Delete(WindowState.BackImageGraph, 0, 0);
        WindowState.BackImageGraph = 0;
        Window_ClearDroppedFiles();
    } else if (WindowState.ScreenSaverSaved) {
        SystemParametersInfoW_Compat(SPI_SETSCREENSAVEACTIVE, WindowState.ScreenSaverWasActive, nullptr, SPIF_SENDCHANGE);
        WindowState.ScreenSaverSaved = 0;
    }
    // Runs on both paths, so a hook requested while no window existed is released as well.
    Window_KeyHookRelease();
    File_Terminate();
    // The loader threads are stopped before ASyncLoad_Shutdown.
    ASyncLoad_StopThreads();
    ASyncLoad_Shutdown();
    // Ended with the same period that Window_Initialize began, then reset so a later start may
    // begin a new one.
    if (WindowState.TimerPeriod) {
        timeEndPeriod(WindowState.TimerPeriod);
        WindowState.TimerPeriod = 0;
    }
    if (WindowState.LayeredDib) {
        DeleteObject(WindowState.LayeredDib);
        WindowState.LayeredDib = nullptr;
    }
    Log_AddUtf16(L"完了\n");
    return 0;
}

// Returns -1 when COM is already set up, and 0 otherwise. ComInitialized is set only when
// CoInitializeEx succeeds, so Window_TerminateCom calls CoUninitialize only after a successful
// start. The flag is kept across the clear in Window_Initialize.
int Window_InitializeCom()
{
    if (WindowState.ComInitialized)
        return -1;
    Log_AddUtf16(L"ＣＯＭの初期化... ");
    // Single-threaded apartment on the calling thread.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        Log_AddUtf16(L"失敗\n");
        return 0;
    }
    Log_AddUtf16(L"成功\n");
    WindowState.ComInitialized = 1;
    return 0;
}

// Returns -1 when there is nothing to end.
int Window_TerminateCom()
{
    if (!WindowState.ComInitialized)
        return -1;
    CoUninitialize();
    Log_AddUtf16(L"ＣＯＭを終了... 完了\n");
    WindowState.ComInitialized = 0;
    return 0;
}

// Does nothing when a class name is already set. Otherwise it takes the title, or the fixed name
// when the title is empty.
void Window_EnsureClassName()
{
    if (WindowState.ClassName[0] != 0)
        return;
    if (WindowState.Title[0] != 0)
        CharStr_CopyBounded(CHAR_FORMAT_UTF16LE, WindowState.ClassName, sizeof(WindowState.ClassName), WindowState.Title);
    else
        CharStr_CopyBounded(CHAR_FORMAT_UTF16LE, WindowState.ClassName, sizeof(WindowState.ClassName), L"N123987M");
    // The terminator is written at index 255 whatever the bounded copy left.
    WindowState.ClassName[255] = 0;
}

int Window_IsActive() { return WindowState.Active; }
int Window_IsCloseRequested() { return WindowState.CloseRequested; }

// The user's output window is used only when UserWindow is also set. Otherwise the engine's own
// main window is returned, which is null before creation.
HWND Window_GetOutputHwnd()
{
    if (WindowState.UserWindow && WindowState.UserOutputWindow)
        return WindowState.UserOutputWindow;
    return WindowState.MainWindow;
}

// Never shown without a window, without a menu in use, or when the menu is hidden. Otherwise it is
// shown if it is always shown, if the window is not in exclusive full screen, or while the
// auto-show counter is nonzero.
int Window_IsMenuShown()
{
    if (!WindowState.MainWindow || !WindowState.MenuInUse || WindowState.MenuHidden)
        return 0;
    return (WindowState.MenuAlwaysShown || !Window_IsExclusiveFullScreen() || WindowState.MenuAutoShowCounter != 0) ? 1 : 0;
}

// Either pointer may be null. The height is also the return value. For example, window mode with
// the 640x480 override writes 640 and 480 and returns 480. In full-screen mode the full-screen
// size is recomputed on each call.
int Window_GetLogicalScreenSize(int *width, int *height)
{
    int w = 0, h = 0;
    if (WindowState.WindowMode) {
        if (GraphicsScreenState.Window640x480Override) {
            w = 640;
            h = 480;
        } else {
            GetMainScreenSize(&w, &h);
        }
    } else {
        Graphics_Screen_ComputeFullScreenMode();
        w = GraphicsScreenState.FullScreenWidth;
        h = GraphicsScreenState.FullScreenHeight;
    }
    if (width) *width = w;
    if (height) *height = h;
    return h;
}

// Kind out of range becomes 0: kind 20 uses the first table entry. In full screen only the show
// command survives and the six flags are ignored. Otherwise each flag ORs its bit onto the table's
// bits and never removes one, so a bit already in the entry stays even when its flag is 0.
// clickThrough counts only together with layered.
WINDOW_STYLE Window_ComputeStyle(int kind, int windowMode, int altEnter, int visible, int resizable, int layered,
                                 int clickThrough)
{
    if (kind < 0 || kind >= kWindowStyleKinds)
        kind = 0;
    WINDOW_STYLE style = WindowStyleTable[kind];
    if (!windowMode) {
        style.Style = kFullScreenStyle;
        style.ExStyle = kFullScreenExStyle;
        return style;
    }
    if (layered) {
        style.ExStyle |= WS_EX_LAYERED;
        if (clickThrough) style.ExStyle |= WS_EX_TRANSPARENT;
    }
    if (altEnter) style.Style |= 0x10000;
    if (visible) style.Style |= WS_VISIBLE;
    if (resizable) style.Style |= WS_THICKFRAME;
    return style;
}

// There are three cases. A requested size with UseCurrentClientSize is returned as given. A
// requested size alone becomes a scale: 1280x720 over 640x480 gives 2.0 and 1.5. With no scale set
// and a display that is not 96 dpi, the stored scale is multiplied by dpi/96: 144 dpi on 640x480
// gives 1.5, so 960x720. The result is the logical size times the scale, truncated.
void Window_ComputeClientSize(int logicalWidth, int logicalHeight, int dpiX, int dpiY, int *width, int *height)
{
    if (WindowState.RequestedClientSize) {
        if (WindowState.UseCurrentClientSize) {
            *width = WindowState.RequestedClientWidth;
            *height = WindowState.RequestedClientHeight;
            return;
        }
        SetWindowScale(static_cast<double>(WindowState.RequestedClientWidth) / logicalWidth,
                       static_cast<double>(WindowState.RequestedClientHeight) / logicalHeight);
        // SetWindowScale drops the request; the client size asked for still holds.
        WindowState.RequestedClientSize = 1;
    } else if (!WindowState.ScaleSet && (dpiX != 96 || dpiY != 96)) {
        const double x = (WindowState.ScaleX > 0 ? WindowState.ScaleX : 1.0) * dpiX / 96.0;
        const double y = (WindowState.ScaleY > 0 ? WindowState.ScaleY : 1.0) * dpiY / 96.0;
        SetWindowScale(x, y);
    }
    // A scale of 0 or less counts as 1.0, as in Window_GetScaleFactors.
    double x = WindowState.ScaleX > 0 ? WindowState.ScaleX : 1.0;
    double y = WindowState.ScaleY > 0 ? WindowState.ScaleY : 1.0;
    *width = static_cast<int>(logicalWidth * x);
    *height = static_cast<int>(logicalHeight * y);
}

// The rectangle is moved by the offset, not placed at it, so its own left and top carry into the
// result. Example: {0,0,800,600} on a 1920x1080 desktop at 0,0 gives an offset of 560,240 and
// returns {560,240,1360,840}.
RECT Window_CenterRect(RECT window, int desktopLeft, int desktopTop, int desktopWidth, int desktopHeight)
{
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    const int dx = (desktopWidth - width) / 2 + desktopLeft;
    const int dy = (desktopHeight - height) / 2 + desktopTop;
    OffsetRect(&window, dx, dy);
    return window;
}

// The taskbar rectangle is compared with 0 and the display's width and height, so it is read in
// the display's own coordinates. Example: {0,1040,1920,1080} on 1920x1080 fails the first two
// tests and matches along the bottom, so the window is centred in 1920x1040. A taskbar matching
// none of the four places returns the window unmoved.
RECT Window_CenterRectBesideTaskbar(RECT window, int desktopLeft, int desktopTop, int desktopWidth, int desktopHeight,
                                    const RECT *taskbar)
{
    if (!taskbar)
        return Window_CenterRect(window, desktopLeft, desktopTop, desktopWidth, desktopHeight);
    const RECT &t = *taskbar;
    // The free part of the display, in the display's own coordinates.
    int left = 0, top = 0, right = desktopWidth, bottom = desktopHeight;
    if (t.left <= 0 && t.top <= 0 && t.right >= desktopWidth)
        top = t.bottom;                                                  // along the top
    else if (t.left > 0 && t.top <= 0 && t.right >= desktopWidth && t.bottom >= desktopHeight)
        right = t.left;                                                  // at the right
    else if (t.left <= 0 && t.top > 0 && t.right >= desktopWidth && t.bottom >= desktopHeight)
        bottom = t.top;                                                  // along the bottom
    else if (t.left <= 0 && t.top <= 0 && t.bottom >= desktopHeight)
        left = t.right;                                                  // at the left
    else
        return window;
    return Window_CenterRect(window, desktopLeft + left, desktopTop + top, right - left, bottom - top);
}

// Takes the window rectangle proposed while an edge is dragged and returns the adjusted one. No
// state is read or written. With KeepClientSize each side is clamped on its own and the scale
// outputs are left alone. Otherwise the client keeps the drawing size's aspect ratio, and the
// resulting scale is written to both outputs.
RECT Window_ComputeSizingRect(RECT proposed, int edge, const WINDOW_SIZING_INPUT &in, double *scaleX, double *scaleY)
{
    // Frame sizes are taken off so that all limits below act on the client area.
    int width = static_cast<int>(proposed.right - proposed.left) - in.FrameWidth;
    int height = static_cast<int>(proposed.bottom - proposed.top) - in.FrameHeight;
    if (width > in.DisplayWidth) width = in.DisplayWidth;
    if (height > in.DisplayHeight) height = in.DisplayHeight;
    // A draw size of 0 or less counts as 1, so the divisions below never divide by zero.
    const int drawW = in.DrawWidth > 0 ? in.DrawWidth : 1;
    const int drawH = in.DrawHeight > 0 ? in.DrawHeight : 1;

    if (in.KeepClientSize) {
        // Minimum defaults to 16x16. The maximum is the draw size times the current scale, lowered
        // to MaxWidth/MaxHeight when those are set and smaller.
        const int minW = in.MinSet ? in.MinWidth : 16, minH = in.MinSet ? in.MinHeight : 16;
        int maxW = static_cast<int>(drawW * in.ScaleX), maxH = static_cast<int>(drawH * in.ScaleY);
        if (in.MaxSet && in.MaxWidth < maxW) maxW = in.MaxWidth;
        if (in.MaxSet && in.MaxHeight < maxH) maxH = in.MaxHeight;
        if (width > maxW) width = maxW;
        if (width < minW) width = minW;
        if (height > maxH) height = maxH;
        if (height < minH) height = minH;
        // Only edges that include the right or bottom side move that side. Every other edge keeps
        // the right or bottom fixed and recomputes left or top, which for a top-only drag leaves
        // the width as it was.
        const bool movesRight = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
        const bool movesBottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
        if (movesRight) proposed.right = proposed.left + width + in.FrameWidth;
        else proposed.left = proposed.right - width - in.FrameWidth;
        if (movesBottom) proposed.bottom = proposed.top + height + in.FrameHeight;
        else proposed.top = proposed.bottom - height - in.FrameHeight;
        return proposed;
    }

    if (in.MinSet) {
        if (width < in.MinWidth) width = in.MinWidth;
        if (height < in.MinHeight) height = in.MinHeight;
    }
    if (in.MaxSet) {
        if (width > in.MaxWidth) width = in.MaxWidth;
        if (height > in.MaxHeight) height = in.MaxHeight;
    }
    // Side edges let the width decide and top or bottom edges the height. Corners pick the side
    // that grew more relative to the draw size. Example: 1000x600 over 640x480 compares 1.5625
    // with 1.25, so the width decides, giving height 750 and factor 1.5625.
    bool widthDecides;
    if (edge == WMSZ_LEFT || edge == WMSZ_RIGHT)
        widthDecides = true;
    else if (edge == WMSZ_TOP || edge == WMSZ_BOTTOM)
        widthDecides = false;
    else
        widthDecides = static_cast<double>(width) / drawW >= static_cast<double>(height) / drawH;
    // The first round may hand the decision to the other side when a min or max limit is broken.
    // The second round always ends at the break. Integer division truncates, so 1001 width over
    // 640x480 gives height 750.
    double factor = 1.0;
    // Limits that do not fit the aspect ratio could hand the decision back and forth for ever:
    // one switch is allowed, and the side that decides second keeps its limit.
    for (int round = 0; round < 2; ++round) {
        if (widthDecides) {
            if (width > in.DisplayWidth) width = in.DisplayWidth;
            height = width * drawH / drawW;
            factor = static_cast<double>(width) / drawW;
            if (round == 0 && in.MinSet && height < in.MinHeight) { height = in.MinHeight; widthDecides = false; continue; }
            if (round == 0 && in.MaxSet && height > in.MaxHeight) { height = in.MaxHeight; widthDecides = false; continue; }
        } else {
            if (height > in.DisplayHeight) height = in.DisplayHeight;
            width = height * drawW / drawH;
            // The factor leaves out the toolbar strip. For a height-led drag it is therefore
            // smaller than height / drawH by ToolbarHeight / drawH.
            factor = static_cast<double>(height - in.ToolbarHeight) / drawH;
            if (round == 0 && in.MinSet && width < in.MinWidth) { width = in.MinWidth; widthDecides = true; continue; }
            if (round == 0 && in.MaxSet && width > in.MaxWidth) { width = in.MaxWidth; widthDecides = true; continue; }
        }
        break;
    }
    // Below 16 on either side, the shorter draw side becomes 16 and the other follows the ratio.
    // Example: 640x480 gives height 16, width 16*640/480 = 21, factor 21/640.
    if (width < 16 || height < 16) {
        if (drawW <= drawH) {
            width = 16;
            height = 16 * drawH / drawW;
        } else {
            height = 16;
            width = 16 * drawW / drawH;
        }
        factor = static_cast<double>(width) / drawW;
    }
    if (scaleX) *scaleX = factor;
    if (scaleY) *scaleY = factor;
    const int windowW = width + in.FrameWidth, windowH = height + in.FrameHeight;
    // The corner opposite the dragged edge stays put. Left edges keep the right side, top edges
    // keep the bottom, and the other side of each axis keeps its top or left.
    switch (edge) {
    case WMSZ_LEFT:
    case WMSZ_BOTTOMLEFT:
        proposed.left = proposed.right - windowW;
        proposed.bottom = proposed.top + windowH;
        break;
    case WMSZ_TOP:
    case WMSZ_TOPRIGHT:
        proposed.right = proposed.left + windowW;
        proposed.top = proposed.bottom - windowH;
        break;
    case WMSZ_TOPLEFT:
        proposed.left = proposed.right - windowW;
        proposed.top = proposed.bottom - windowH;
        break;
    default:   // WMSZ_RIGHT, WMSZ_BOTTOM, WMSZ_BOTTOMRIGHT
        proposed.right = proposed.left + windowW;
        proposed.bottom = proposed.top + windowH;
        break;
    }
    return proposed;
}

// Returns 0 and leaves *rect alone when there is no window, when the window is the user's own, in
// exclusive full screen, or when rect is null. Otherwise it rewrites *rect and returns 1. The
// frame size is measured from the current window against its client area.
int Window_OnSizing(int edge, RECT *rect)
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    if (!s.MainWindow || s.UserWindow || !Window_IsWindowOrDesktop() || !rect)
        return 0;
    RECT windowRect, client;
    GetWindowRect(s.MainWindow, &windowRect);
    GetClientRect(s.MainWindow, &client);
    WINDOW_SIZING_INPUT in = {};
    in.FrameWidth = (windowRect.right - windowRect.left) - client.right;
    in.FrameHeight = (windowRect.bottom - windowRect.top) - client.bottom;
    Window_GetDisplayInfo(&in.DisplayWidth, &in.DisplayHeight, nullptr, nullptr, nullptr, nullptr);
    Window_GetLogicalScreenSize(&in.DrawWidth, &in.DrawHeight);
    Window_GetScaleFactors(&in.ScaleX, &in.ScaleY);
    in.KeepClientSize = s.RequestedClientSize || s.UseCurrentClientSize;
    in.MinSet = s.MinClientSet;
    in.MinWidth = s.MinClientWidth;
    in.MinHeight = s.MinClientHeight;
    in.MaxSet = s.MaxClientSet;
    in.MaxWidth = s.MaxClientWidth;
    in.MaxHeight = s.MaxClientHeight;
    in.ToolbarHeight = Window_GetToolbarStripHeight();
    double sx = in.ScaleX, sy = in.ScaleY;
    *rect = Window_ComputeSizingRect(*rect, edge, in, &sx, &sy);
    // The scale is stored only in aspect mode. Setting ScaleSet also stops
    // Window_ComputeClientSize and Window_CreateFullScreen from later applying the dpi factor over
    // it.
    if (!in.KeepClientSize) {
        s.ScaleSet = 1;
        s.ScaleX = sx;
        s.ScaleY = sy;
    }
    return 1;
}

// ---- Setters -------------------------------------------------------------------------------

int ChangeWindowMode(int flag)
{
    WinApi_EnsureLoaded();
    Log_AddUtf16(L"ChangeWindowMode実行 \n");
    flag = flag ? 1 : 0;
    // The flag is normalised to 0 or 1 first. A request equal to the stored mode is dropped when a
    // window exists, or when the request is window mode. Before a window exists, a full-screen
    // request is always stored and logged.
    if (flag == WindowState.WindowMode && (WindowState.MainWindow || flag == 1))
        return 0;
    // Makes the restyled window include WS_VISIBLE, since Window_ComputeStyle receives this as its
    // visible flag.
    WindowState.ModeChangeVisible = 1;
    WindowState.DisplayChanged = 0;
    Window_StoreModeFlag(flag);
    int result = 0;
    // With no window, or with the user's own window, only the flag changes and the result is 0.
    // Otherwise the result comes from the graphics mode change, with ModeChangeInProgress set only
    // for its duration.
    if (WindowState.MainWindow && !WindowState.UserWindow) {
        WindowState.ModeChangeInProgress = 1;
        Window_ApplyModeStyle(1);
        result = Graphics_Screen_ApplyModeChange(-1, -1, -1, 1, -1, 0);
        WindowState.ModeChangeInProgress = 0;
        if (flag == 0)
            WindowState.MenuAutoShowCounter = 0;
    }
    return result;
}

// Besides storing the flag, attaches the menu only in window mode and detaches it in full screen.
// MenuAttached records which, and Window_ApplyModeStyle reads it when sizing the frame.
int Window_StoreModeFlag(int flag)
{
    WindowState.WindowMode = flag;
    Log_AddUtf16(flag ? L"ウインドウモードフラグが立てられました\n" : L"ウインドウモードフラグが倒されました\n");
    if (WindowState.MenuInUse && WindowState.MainWindow) {
        SetMenu(WindowState.MainWindow, flag ? WindowState.Menu : nullptr);
        WindowState.MenuAttached = flag;
    }
    return 0;
}

int SetRunWhenInactive(int flag)
{
    WindowState.AlwaysRun = flag;
    return 0;
}

int GetRunWhenInactive() { return WindowState.AlwaysRun; }
HWND GetMainWindowHwnd() { return WindowState.MainWindow; }
int IsWindowedMode() { return WindowState.WindowMode; }

// Returns -1 for null text or when the wide copy cannot be made. Otherwise it returns the result
// of SetMainWindowTitleW, and the copy is freed in both cases.
int SetMainWindowTitle(const char *text)
{
    if (!text)
        return -1;
    WINDOW_WIDE_TEXT wide;
    if (Window_WideText_Make(wide, text) != 0)
        return -1;
    const int result = SetMainWindowTitleW(wide.Text);
    Window_WideText_Free(wide);
    return result;
}

// The first conversion, with no output, only measures the bytes needed. Texts that fit use the
// local buffer and longer ones get heap memory. Text[0] is zeroed so a failed conversion leaves an
// empty string. After a return of 0 the caller must call Window_WideText_Free. On -1 Text is null
// and there is nothing to free.
int Window_WideText_Make(WINDOW_WIDE_TEXT &out, const char *text)
{
    const CHAR_FORMAT narrow = GetNarrowCharFormat();
    const int bytes = CharCode_ConvertString(text, -1, narrow, nullptr, 0, CHAR_FORMAT_UTF16LE);
    out.Text = out.Local;
    if (bytes > static_cast<int>(sizeof(out.Local))) {
        out.Text = static_cast<wchar_t *>(NM_ALLOC(static_cast<uint64_t>(bytes)));
        if (!out.Text)
            return -1;
    }
    const uint64_t room = out.Text == out.Local ? sizeof(out.Local) : static_cast<uint64_t>(bytes);
    out.Text[0] = 0;
    CharCode_ConvertString(text, -1, narrow, out.Text, room, CHAR_FORMAT_UTF16LE);
    return 0;
}

// Only heap memory is freed. Text is nulled either way, so a second call does nothing.
void Window_WideText_Free(WINDOW_WIDE_TEXT &text)
{
    if (text.Text && text.Text != text.Local)
        NM_FREE(text.Text);
    text.Text = nullptr;
}

// The title is stored, truncated to the buffer, even before a window exists, and then used at
// creation. TitleSet keeps Window_Initialize from putting in the default.
int SetMainWindowTitleW(const wchar_t *text)
{
    if (AnyNull(text))
        return -1;
    CharStr_CopyBounded(CHAR_FORMAT_UTF16LE, WindowState.Title, sizeof(WindowState.Title), text);
    WindowState.Title[255] = 0;
    WindowState.TitleSet = 1;
    if (WindowState.MainWindow)
        SetWindowTextW_Compat(WindowState.MainWindow, WindowState.Title);
    return 0;
}

// Before a window exists Window_OnSize returns at once and creation uses the position. After
// start-up the window moves there once and PositionSet is cleared by Window_OnSize.
int SetMainWindowPosition(int x, int y)
{
    WindowState.RequestedX = x;
    WindowState.RequestedY = y;
    WindowState.PositionSet = 1;
    Window_OnSize();
    return 0;
}

// A y of 0 or less means the same as x. The test for no change runs before values of 0 or less are
// turned into 1.0. Setting a scale drops any requested client size, which is why
// Window_ComputeClientSize sets the request again after calling here.
int SetWindowScale(double x, double y)
{
    if (y <= 0)
        y = x;
    if (x == WindowState.ScaleX && y == WindowState.ScaleY)
        return 0;
    WindowState.ScaleSet = 1;
    WindowState.ScaleX = x > 0 ? x : 1.0;
    WindowState.ScaleY = y > 0 ? y : 1.0;
    WindowState.RequestedClientSize = 0;
    if (Window_IsWindowOrDesktop() && WindowState.MainWindow) {
        WindowState.InScaleSet = 1;
        Window_ApplyModeStyle(1);
        WindowState.InScaleSet = 0;
    }
    return 0;
}

// Returns -1 for an out-of-range kind. Before a window exists the kind is only stored.
// SWP_FRAMECHANGED makes the system recompute the frame for the new style bits.
int SetWindowStyleKind(int kind)
{
    if (kind < 0 || kind >= kWindowStyleKinds)
        return -1;
    WindowState.StyleKind = kind;
    if (!WindowState.MainWindow)
        return 0;
    if (Window_IsWindowOrDesktop())
        Window_ApplyModeStyle(1);
    SetWindowPos(WindowState.MainWindow, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
    UpdateWindow(WindowState.MainWindow);
    return 0;
}

int SetAllowDoubleStart(int flag)
{
    WindowState.AllowDoubleStart = flag;
    return 0;
}

// A flag of -1 keeps the stored setting and always reapplies it. Any other flag returns early when
// the result matches CursorShown. A shown menu forces the cursor visible unless
// CursorAlwaysVisibleWithMenu is set. The cursor is hidden only in exclusive full screen or while
// it is over the client area. The posted WM_SETCURSOR lets the window procedure choose the cursor
// image.
int SetMouseCursorVisible(int flag)
{
    if (flag != -1)
        WindowState.CursorVisibleSetting = flag;
    const int show = WindowState.CursorVisibleSetting == 1 ||
                     (Window_IsMenuShown() && !WindowState.CursorAlwaysVisibleWithMenu);
    if (flag != -1 && show == WindowState.CursorShown)
        return 0;
    if (!show && (Window_IsExclusiveFullScreen() || Window_IsCursorInClient())) {
        // ShowCursor keeps a display count. Each loop moves it just past the visible threshold,
        // stopping after 64 calls.
        for (int i = 0; i < 64 && ShowCursor(FALSE) >= 0; ++i) {
        }
    } else {
        for (int i = 0; i < 64 && ShowCursor(TRUE) < 0; ++i) {
        }
    }
    if (WindowState.MainWindow)
        PostMessageW_Compat(WindowState.MainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(WindowState.MainWindow), 0);
    WindowState.CursorShown = show;
    return 0;
}

// Does nothing when the request matches the stored state. The state is recorded even when the
// entry point is missing and composition was not changed.
int SetDesktopCompositionEnabled(int flag)
{
    WinApi_EnsureLoaded();
    if ((flag == 0) == (WindowState.DesktopCompositionDisabled != 0))
        return 0;
    if (WinApi.DwmEnableComposition)
        WinApi.DwmEnableComposition(flag ? DWM_EC_ENABLECOMPOSITION : DWM_EC_DISABLECOMPOSITION);
    WindowState.DesktopCompositionDisabled = flag == 0;
    return 0;
}

// Joins input with the foreground window's thread and sets the foreground lock timeout to 0, so
// SetForegroundWindow is allowed. Both are undone afterwards. The old timeout is passed back as a
// pointer-sized integer, which is how the SET action takes it. The topmost step acts on the main
// window, not on window.
void Window_ForceForeground(HWND window, int topmost)
{
    const DWORD self = GetWindowThreadProcessId(window, nullptr);
    const DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    const bool attach = foreground != 0 && foreground != self;
    if (attach)
        AttachThreadInput(self, foreground, TRUE);
    DWORD timeout = 0;
    SystemParametersInfoW_Compat(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
    SystemParametersInfoW_Compat(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
    SetForegroundWindow(window);
    SystemParametersInfoW_Compat(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void *>(static_cast<uintptr_t>(timeout)), 0);
    if (attach)
        AttachThreadInput(self, foreground, FALSE);
    if (topmost == 1)
        SetWindowPos(WindowState.MainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW);
}

int GetDesktopModeInfo(int *width, int *height, int *colorBits, int *refreshRate, int *left, int *top,
                       int *secondWidth, int *secondHeight, int *dpiX, int *dpiY)
{
    // The display list belongs to the graphics front end; until it can be set up the primary
    // screen's figures are used.
    (void)left;
    (void)top;
    (void)secondWidth;
    (void)secondHeight;
    // Either pointer may be null. The screen metrics cover the primary screen only.
    if (width) *width = GetSystemMetrics(SM_CXSCREEN);
    if (height) *height = GetSystemMetrics(SM_CYSCREEN);
    // One screen DC serves all four device readings. Colour bits are bits per pixel times planes.
    if (colorBits || refreshRate || dpiX || dpiY) {
        HDC dc = GetDC(nullptr);
        if (colorBits) *colorBits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
        if (refreshRate) *refreshRate = GetDeviceCaps(dc, VREFRESH);
        if (dpiX) *dpiX = GetDeviceCaps(dc, LOGPIXELSX);
        if (dpiY) *dpiY = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(nullptr, dc);
    }
    // Left and top are always 0. secondWidth and secondHeight are never written.
    if (left) *left = 0;
    if (top) *top = 0;
    return 0;
}

// Stored scales of 0 or less are repaired to 1.0 in WindowState itself. Exclusive full screen
// reports 1.0. A maximized window with no client-size request fits the screen into the saved
// client rect. For example, a 1281x1001 rect over 640x480 gives 1280/640 = 2.0 and 1000/480 =
// 2.08, and the smaller, 2.0, is used for both.
int Window_GetScaleFactors(double *x, double *y)
{
    if (WindowState.ScaleX <= 0) WindowState.ScaleX = 1.0;
    if (WindowState.ScaleY <= 0) WindowState.ScaleY = 1.0;
    double sx = WindowState.ScaleX, sy = WindowState.ScaleY;
    if (Window_IsExclusiveFullScreen()) {
        sx = sy = 1.0;
    } else if (WindowState.Maximized && !WindowState.UseCurrentClientSize && !WindowState.RequestedClientSize) {
        int w = 640, h = 480;
        GetMainScreenSize(&w, &h);
        const double fx = (WindowState.SavedClientRect.right - WindowState.SavedClientRect.left - 1) / static_cast<double>(w);
        const double fy = (WindowState.SavedClientRect.bottom - WindowState.SavedClientRect.top - 1) / static_cast<double>(h);
        sx = sy = fx < fy ? fx : fy;
    }
    if (x) *x = sx;
    if (y) *y = sy;
    return 0;
}

// In window mode, the client origin and toolbar strip are taken off, then the centring margin of a
// maximized window, and the result is divided by the scale. Example: client at 100,50, no toolbar,
// scale 2: screen 300,250 gives 100,100. In full screen, a failed graphics conversion passes the
// position through unchanged. Always returns 0.
int Window_ScreenToDrawPosition(int x, int y, int *outX, int *outY)
{
    if (WindowState.WindowMode) {
        double sx = 1, sy = 1;
        Window_GetScaleFactors(&sx, &sy);
        x -= WindowState.ClientRect.left;
        y -= WindowState.ClientRect.top + Window_GetToolbarStripHeight();
        if (WindowState.Maximized && !WindowState.UseCurrentClientSize && !WindowState.RequestedClientSize) {
            int w = 640, h = 480;
            GetMainScreenSize(&w, &h);
            x -= static_cast<int>(((WindowState.SavedClientRect.right - WindowState.SavedClientRect.left) - w * sx) / 2);
            y -= static_cast<int>(((WindowState.SavedClientRect.bottom - WindowState.SavedClientRect.top) - h * sy) / 2);
        }
        x = static_cast<int>(x / sx);
        y = static_cast<int>(y / sy);
    } else {
        int cx = x, cy = y;
        if (Graphics_Screen_DisplayToScreenPos(x, y, &cx, &cy) >= 0) {
            x = cx;
            y = cy;
        }
    }
    if (outX) *outX = x;
    if (outY) *outY = y;
    return 0;
}

// A failed GetCursorPos leaves the point at 0,0, which is then converted like any other.
int Window_GetMousePosition_Win(int *x, int *y)
{
    POINT p = {0, 0};
    GetCursorPos(&p);
    return Window_ScreenToDrawPosition(p.x, p.y, x, y);
}

// Uses the stored ClientRect, which is current only as of the last Window_ReadClientRect. The
// toolbar strip at the top counts as outside, and the right and bottom edges are excluded.
int Window_IsCursorInClient()
{
    POINT p;
    if (!GetCursorPos(&p))
        return 0;
    const RECT &c = WindowState.ClientRect;
    return p.x >= c.left && p.x < c.right && p.y >= c.top + Window_GetToolbarStripHeight() && p.y < c.bottom;
}

// Restyles and places the window for the current mode and returns 0. It does nothing without a
// window or for the user's own window. Window mode sets the extended style, then the style, then
// sizes the frame around the client size. The position is the current one, or the taskbar-aware
// centre when recenter is set, with a requested position winning over both. Full screen makes the
// window popup and topmost at the display origin. Both paths then activate unless NoActivate,
// update drag acceptance and post WM_SETCURSOR.
int Window_ApplyModeStyle(int recenter)
{
    HWND window = WindowState.MainWindow;
    if (!window || WindowState.UserWindow)
        return 0;
    int displayW = 0, displayH = 0, displayL = 0, displayT = 0, dpiX = 96, dpiY = 96;
    Window_GetDisplayInfo(&displayW, &displayH, &displayL, &displayT, &dpiX, &dpiY);
    int logicalW = 640, logicalH = 480;
    Window_GetLogicalScreenSize(&logicalW, &logicalH);
    if (WindowState.WindowMode) {
        Log_AddUtf16(L"ウインドウスタイルをウインドウモード用に変更します... ");
        const WINDOW_STYLE style = Window_ComputeStyle(WindowState.StyleKind, 1, WindowState.AltEnterAllowed,
                                                       WindowState.ModeChangeVisible, WindowState.Resizable,
                                                       WindowState.LayeredAlphaMode || WindowState.LayeredColorKeyMode,
                                                       WindowState.LayeredClickThrough);
        SetWindowLongW_Compat(window, GWL_EXSTYLE, static_cast<LONG>(style.ExStyle));
        SetWindowLongW_Compat(window, GWL_STYLE, static_cast<LONG>(style.Style));
        int clientW, clientH;
        // A requested size is used as given, without the toolbar strip. The scaled logical size
        // gets the strip added below it.
        if (WindowState.RequestedClientSize) {
            clientW = WindowState.RequestedClientWidth;
            clientH = WindowState.RequestedClientHeight;
        } else if (WindowState.UseCurrentClientSize) {
            RECT c;
            GetClientRect(window, &c);
            clientW = c.right;
            clientH = c.bottom;
        } else {
            double sx = 1, sy = 1;
            Window_GetScaleFactors(&sx, &sy);
            clientW = static_cast<int>(logicalW * sx);
            clientH = static_cast<int>(logicalH * sy) + Window_GetToolbarStripHeight();
        }
        RECT rect = {0, 0, clientW, clientH};
        // The menu bar is counted only while it is attached and a menu exists, matching
        // Window_StoreModeFlag.
        AdjustWindowRectEx(&rect, style.Style, WindowState.MenuAttached && WindowState.Menu, style.ExStyle);
        // CaptionHeight and FrameTop are the same value: everything above the client area,
        // including any menu bar.
        WindowState.CaptionHeight = -rect.top;
        WindowState.FrameLeft = -rect.left;
        WindowState.FrameTop = -rect.top;
        WindowState.FrameRight = rect.right - clientW;
        WindowState.FrameBottom = rect.bottom - clientH;
        const int windowW = rect.right - rect.left, windowH = rect.bottom - rect.top;
        RECT current;
        GetWindowRect(window, &current);
        int x = current.left, y = current.top;
        if (recenter) {
            RECT taskbar;
            HWND tray = FindWindowW_Compat(L"Shell_TrayWnd", nullptr);
            const bool hasTaskbar = tray && GetWindowRect(tray, &taskbar);
            const RECT centred = Window_CenterRectBesideTaskbar({0, 0, windowW, windowH}, displayL, displayT, displayW,
                                                                displayH, hasTaskbar ? &taskbar : nullptr);
            x = centred.left;
            y = centred.top;
        }
        // Unlike Window_OnSize, PositionSet is not cleared here, so every restyle returns to the
        // requested position until something else clears it.
        if (WindowState.PositionSet) {
            x = WindowState.RequestedX;
            y = WindowState.RequestedY;
        }
        const UINT flags = WindowState.NoActivate ? SWP_NOACTIVATE : 0;
        // Kind 0 first drops any topmost state left over from full screen and then raises the
        // window. Other kinds use only the low two bits, so kinds 2 and 6 both mean HWND_TOP.
        if (WindowState.ZOrderKind == 0) {
            SetWindowPos(window, HWND_NOTOPMOST, x, y, windowW, windowH, flags);
            SetWindowPos(window, HWND_TOP, x, y, windowW, windowH, flags);
        } else {
            static const HWND zOrder[4] = {HWND_TOP, HWND_BOTTOM, HWND_TOP, HWND_TOPMOST};
            SetWindowPos(window, zOrder[WindowState.ZOrderKind & 3], x, y, windowW, windowH, flags);
        }
        Window_ReadClientRect();
        // Only when no position was requested, a client area that starts left of or above the
        // display is moved back by the overshoot. Example: displayL 0 and client left -8 give dx
        // 8.
        if (!WindowState.PositionSet &&
            (WindowState.ClientRect.left < displayL || WindowState.ClientRect.top < displayT)) {
            const int dx = WindowState.ClientRect.left < displayL ? displayL - WindowState.ClientRect.left : 0;
            const int dy = WindowState.ClientRect.top < displayT ? displayT - WindowState.ClientRect.top : 0;
            SetWindowPos(window, nullptr, x + dx, y + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | flags);
            Window_ReadClientRect();
        }
        SetMouseCursorVisible(-1);
        Log_AddUtf16(L"完了\n");
    } else {
        Log_AddUtf16(L"ウインドウスタイルをフルスクリーンモード用に変更します... ");
        const WINDOW_STYLE style = Window_ComputeStyle(WindowState.StyleKind, 0, 0, 0, 0, 0, 0);
        SetWindowLongW_Compat(window, GWL_EXSTYLE, static_cast<LONG>(style.ExStyle));
        SetWindowLongW_Compat(window, GWL_STYLE, static_cast<LONG>(style.Style));
        // The client area is the whole display, or only the logical size from the display origin
        // for fit modes 2 and 3.
        WindowState.ClientRect = {displayL, displayT, displayL + displayW, displayT + displayH};
        const int fit = Graphics_Screen_GetFullScreenFitMode();
        if (fit == 2 || fit == 3) {
            WindowState.ClientRect.right = displayL + logicalW;
            WindowState.ClientRect.bottom = displayT + logicalH;
        }
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
        // The window itself is always the logical size at the display origin, whatever ClientRect
        // was set to.
        SetWindowPos(window, HWND_TOPMOST, displayL, displayT, logicalW, logicalH, SWP_NOREDRAW);
        // Stores 0 as the cursor setting, so a later return to window mode keeps the cursor hidden
        // until set again.
        SetMouseCursorVisible(0);
        Log_AddUtf16(L"完了\n");
    }
    if (!WindowState.NoActivate)
        SetActiveWindow(window);
    Window_ApplyDragAcceptFiles();
    PostMessageW_Compat(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), 0);
    return 0;
}

// Resizes the window so its client area has the target size, then returns 0. It does nothing
// without a window, for the user's window, or in exclusive full screen. Desktop mode takes the
// primary screen's size. Window mode takes the logical size times the scale.
int Window_OnSize()
{
    HWND window = WindowState.MainWindow;
    if (!window || WindowState.UserWindow || Window_IsExclusiveFullScreen())
        return 0;
    int clientW, clientH;
    if (WindowState.WindowMode) {
        int logicalW = 640, logicalH = 480;
        Window_GetLogicalScreenSize(&logicalW, &logicalH);
        double sx = 1, sy = 1;
        Window_GetScaleFactors(&sx, &sy);
        clientW = static_cast<int>(logicalW * sx);
        clientH = static_cast<int>(logicalH * sy);
    } else {
        GetDesktopModeInfo(&clientW, &clientH, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    RECT windowRect, client;
    GetWindowRect(window, &windowRect);
    if (!GetClientRect(window, &client))
        return 0;
    // A requested or kept client size replaces the computed one and is clamped to the min and max
    // limits. The scaled size is not clamped.
    if (WindowState.RequestedClientSize || WindowState.UseCurrentClientSize) {
        if (WindowState.RequestedClientSize) {
            clientW = WindowState.RequestedClientWidth;
            clientH = WindowState.RequestedClientHeight;
            // For a resizable window, or with UseCurrentClientSize, the request is used once.
            // During start-up it is only marked through ClearRequestedClientSizeAfterStart rather
            // than cleared.
            if (WindowState.Resizable || WindowState.UseCurrentClientSize) {
                if (EngineStarting)
                    WindowState.ClearRequestedClientSizeAfterStart = 1;
                else
                    WindowState.RequestedClientSize = 0;
            }
        } else {
            clientW = client.right;
            clientH = client.bottom;
        }
        if (WindowState.MinClientSet) {
            if (clientW < WindowState.MinClientWidth) clientW = WindowState.MinClientWidth;
            if (clientH < WindowState.MinClientHeight) clientH = WindowState.MinClientHeight;
        }
        if (WindowState.MaxClientSet) {
            if (clientW > WindowState.MaxClientWidth) clientW = WindowState.MaxClientWidth;
            if (clientH > WindowState.MaxClientHeight) clientH = WindowState.MaxClientHeight;
        }
    } else {
        clientH += Window_GetToolbarStripHeight();
    }
    // The frame thickness is the window size minus the client size, measured before the move.
    const int windowW = clientW + (windowRect.right - windowRect.left) - client.right;
    const int windowH = clientH + (windowRect.bottom - windowRect.top) - client.bottom;
    int x = windowRect.left, y = windowRect.top;
    const bool requested = WindowState.PositionSet != 0;
    if (requested) {
        x = WindowState.RequestedX;
        y = WindowState.RequestedY;
        // A position asked for after start-up is applied once: later resizes keep wherever the
        // window has been moved since.
        if (!EngineStarting)
            WindowState.PositionSet = 0;
    } else if (WindowState.Maximized) {
        x = WindowState.SavedWindowRect.left;
        y = WindowState.SavedWindowRect.top;
        WindowState.LastMaximizedPosition = {x, y};
        WindowState.LastMaximizedPositionSet = 1;
    }
    MoveWindow(window, x, y, windowW, windowH, TRUE);
    Window_ReadClientRect();
    // The first pass in window or desktop mode after ModeChangeVisible was cleared marks it set
    // and restyles. It recentres unless a position was requested. A started-hidden window is left
    // alone.
    if (Window_IsWindowOrDesktop() && !WindowState.ModeChangeVisible && !WindowState.StartHidden) {
        WindowState.ModeChangeVisible = 1;
        Window_ApplyModeStyle(requested ? 0 : 1);
    }
    return 0;
}

// ---- Helpers -------------------------------------------------------------------------------

// Settings made before start-up survive the clear; everything else starts at 0.
static void Window_KeepSettingsAndClear()
{
    // Holds a full copy taken before WindowState is zeroed. Only the fields copied back below
    // survive.
    static WINDOW_SYSTEM_STATE kept;
    kept = WindowState;
    std::memset(&WindowState, 0, sizeof(WindowState));
    WINDOW_SYSTEM_STATE &s = WindowState;
    std::memcpy(s.OsText, kept.OsText, sizeof(s.OsText));
    std::memcpy(s.DirectXText, kept.DirectXText, sizeof(s.DirectXText));
    std::memcpy(s.ProcessorName, kept.ProcessorName, sizeof(s.ProcessorName));
    s.ProcessorSpeedMHz = kept.ProcessorSpeedMHz;
    s.AvailablePhysicalMemory = kept.AvailablePhysicalMemory;
    s.TotalPhysicalMemory = kept.TotalPhysicalMemory;
    std::memcpy(s.AdapterDriverText, kept.AdapterDriverText, sizeof(s.AdapterDriverText));
    std::memcpy(s.AdapterDescriptionText, kept.AdapterDescriptionText, sizeof(s.AdapterDescriptionText));
#define NM_KEEP(field) s.field = kept.field
    NM_KEEP(UserOutputWindow); NM_KEEP(ProcessorCount); NM_KEEP(WindowRegion); NM_KEEP(StyleKind);
    NM_KEEP(ZOrderKind); NM_KEEP(MaximizeButtonMaximizes); NM_KEEP(UserWindow); NM_KEEP(WindowMode);
    NM_KEEP(AltEnterAllowed); NM_KEEP(ModeChangeCallback); NM_KEEP(ModeChangeUserValue);
    NM_KEEP(EndSessionCallback); NM_KEEP(EndSessionUserValue); NM_KEEP(CloseViaCallback);
    NM_KEEP(NoQuitMessage); NM_KEEP(SwallowNcCalcSize); NM_KEEP(PaintingDisabled);
    NM_KEEP(CharRepeatFilterOff); NM_KEEP(CharRepeatCustom); NM_KEEP(CharRepeatWindowMs);
    NM_KEEP(GraphicsBackendValue); NM_KEEP(CursorAlwaysVisibleWithMenu); NM_KEEP(ComInitialized);
    NM_KEEP(AllowDoubleStart); NM_KEEP(TitleSet); NM_KEEP(AlwaysRun); NM_KEEP(IconId); NM_KEEP(Icon);
    NM_KEEP(Accelerators); NM_KEEP(Menu); NM_KEEP(MenuInUse); NM_KEEP(MenuCommandCallback);
    NM_KEEP(MenuNameCallback); NM_KEEP(MenuHidden); NM_KEEP(MenuAlwaysShown); NM_KEEP(Resizable);
    NM_KEEP(ScaleSet); NM_KEEP(ScaleX); NM_KEEP(ScaleY); NM_KEEP(UseCurrentClientSize);
    NM_KEEP(RequestedClientWidth); NM_KEEP(RequestedClientHeight); NM_KEEP(RequestedClientSize);
    NM_KEEP(RequestedX); NM_KEEP(RequestedY); NM_KEEP(PositionSet); NM_KEEP(MaxClientWidth);
    NM_KEEP(MaxClientHeight); NM_KEEP(MaxClientSet); NM_KEEP(MinClientWidth); NM_KEEP(MinClientHeight);
    NM_KEEP(MinClientSet); NM_KEEP(StartHidden); NM_KEEP(StartMinimized); NM_KEEP(CursorClipRequested);
    NM_KEEP(ResourceModule); NM_KEEP(LayeredAlphaMode); NM_KEEP(LayeredColorKeyMode);
    NM_KEEP(LayeredClickThrough); NM_KEEP(DirectXVersion); NM_KEEP(OsCode); NM_KEEP(HasMmx);
    NM_KEEP(HasSse); NM_KEEP(HasSse2); NM_KEEP(HasTsc); NM_KEEP(TscFrequency); NM_KEEP(UserMessageProc);
    // TimerPeriod and the screen saver fields are kept so the guards in Window_Initialize and
    // Window_Terminate see the state of an earlier start.
    NM_KEEP(DragAccept); NM_KEEP(TimerPeriod); NM_KEEP(ScreenSaverSaved); NM_KEEP(ScreenSaverWasActive);
#undef NM_KEEP
    std::memcpy(s.StartFolder, kept.StartFolder, sizeof(s.StartFolder));
    std::memcpy(s.Title, kept.Title, sizeof(s.Title));
    std::memcpy(s.ClassName, kept.ClassName, sizeof(s.ClassName));
    std::memcpy(s.ShutdownBlockReason, kept.ShutdownBlockReason, sizeof(s.ShutdownBlockReason));
    // Set to -1 rather than left at 0 by the clear.
    s.InactiveWaitStart = -1;
}

static void Window_LogMemory()
{
    // Only above this OsCode value is GlobalMemoryStatusEx tried. GlobalMemoryStatus runs whenever
    // no total is recorded afterwards, which includes a failed Ex call. A total kept from an
    // earlier start also skips it.
    if (WindowState.OsCode > 261) {
        MEMORYSTATUSEX status;
        status.dwLength = sizeof(status);
        if (GlobalMemoryStatusEx(&status)) {
            WindowState.TotalPhysicalMemory = status.ullTotalPhys;
            WindowState.AvailablePhysicalMemory = status.ullAvailPhys;
            // Dividing by 1048576 turns bytes into megabytes.
            Log_FormatUtf16(L"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", status.ullTotalPhys / 1048576.0,
                            status.ullAvailPhys / 1048576.0);
        }
    }
    if (WindowState.TotalPhysicalMemory == 0) {
        MEMORYSTATUS status;
        status.dwLength = sizeof(status);
        GlobalMemoryStatus(&status);
        WindowState.TotalPhysicalMemory = status.dwTotalPhys;
        WindowState.AvailablePhysicalMemory = status.dwAvailPhys;
        Log_FormatUtf16(L"メモリ総量:%.2fMB  空きメモリ領域:%.2fMB ", status.dwTotalPhys / 1048576.0,
                        status.dwAvailPhys / 1048576.0);
    }
}

// Chooses the finer of the two clocks by counting how often each changes within a second.
static void Window_CheckTimers()
{
    // Without a performance counter the multimedia clock is the only choice and nothing is
    // measured.
    if (!WindowState.HasPerformanceCounter)
        return;
    Log_AddUtf16(L"タイマーの精度を検査します\n");
    int mmCount = 0, pcCount = 0;
    DWORD start = timeGetTime(), lastMm = start;
    LARGE_INTEGER lastPc;
    QueryPerformanceCounter(&lastPc);
    // Stops when either clock has changed 60 times, or after one second by the multimedia clock.
    // The unsigned subtraction stays correct when timeGetTime wraps. A tie goes to the performance
    // counter.
    while (mmCount < 60 && pcCount < 60) {
        const DWORD mm = timeGetTime();
        LARGE_INTEGER pc;
        QueryPerformanceCounter(&pc);
        if (mm != lastMm) { ++mmCount; lastMm = mm; }
        if (pc.QuadPart != lastPc.QuadPart) { ++pcCount; lastPc = pc; }
        if (mm - start >= 1000)
            break;
    }
    Log_FormatUtf16(L"精度結果 更新回数 マルチメディアタイマー：%d  パフォーマンスカウンター：%d ", mmCount, pcCount);
    if (mmCount > pcCount) {
        Log_FormatUtf16(L"Multi Media Timer を使用します Timer 精度 : %d.00 ms ", static_cast<int>(WindowState.TimerPeriod));
        // When the multimedia clock changed more often, the performance counter is dropped. Its
        // frequency is still passed on, but with the flag at 0.
        WindowState.HasPerformanceCounter = 0;
    } else {
        Log_FormatUtf16(L"パフォーマンスカウンターを使用します タイマー精度 : %lf KHz ", WindowState.PerformanceFrequency / 1000.0);
    }
    Log_AddUtf16(L" \n");
    System_SetPerfCounterInfo(WindowState.PerformanceFrequency, WindowState.HasPerformanceCounter);
}

// Returns 0 or -1. The icon is the stored handle when there is one, or else loaded by IconId, or
// by the fixed default id when IconId is 0. The null brush leaves the background unpainted by the
// system. CS_HREDRAW and CS_VREDRAW repaint the whole client area on any resize.
static int Window_RegisterClass()
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = Window_WndProc;
    wc.hInstance = WindowState.Instance;
    wc.hIcon = WindowState.Icon ? WindowState.Icon
                                : LoadIconW_Compat(WindowState.Instance, MAKEINTRESOURCEW(WindowState.IconId ? WindowState.IconId : 32512));
    wc.hCursor = LoadCursorW_Compat(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    wc.lpszClassName = WindowState.ClassName;
    return RegisterClassExW_Compat(&wc) ? 0 : -1;
}

static HWND Window_CreateWindowed()
{
    Log_AddUtf16(L"ウインドウモード起動用のウインドウを作成します\n");
    // ModeChangeVisible is still 0 from the clear at this point, so the style carries no
    // WS_VISIBLE. The window appears through ShowWindow in Window_Initialize.
    const WINDOW_STYLE style = Window_ComputeStyle(WindowState.StyleKind, 1, WindowState.AltEnterAllowed,
                                                   WindowState.ModeChangeVisible, WindowState.Resizable,
                                                   WindowState.LayeredAlphaMode || WindowState.LayeredColorKeyMode,
                                                   WindowState.LayeredClickThrough);
    // The cursor starts visible in window mode. SetMouseCursorVisible(-1) later applies this.
    WindowState.CursorVisibleSetting = 1;
    int desktopW, desktopH, desktopL, desktopT, dpiX, dpiY;
    Window_GetDisplayInfo(&desktopW, &desktopH, &desktopL, &desktopT, &dpiX, &dpiY);
    int logicalW = 640, logicalH = 480;
    Window_GetLogicalScreenSize(&logicalW, &logicalH);
    int clientW, clientH;
    Window_ComputeClientSize(logicalW, logicalH, dpiX, dpiY, &clientW, &clientH);
    RECT rect = {0, 0, clientW, clientH};
    // Frame sizes come from the computed style, and the frame metrics are stored for later sizing.
    AdjustWindowRectEx(&rect, style.Style, FALSE, style.ExStyle);
    WindowState.CaptionHeight = -rect.top;
    WindowState.FrameLeft = -rect.left;
    WindowState.FrameRight = rect.right - clientW;
    WindowState.FrameTop = -rect.top;
    WindowState.FrameBottom = rect.bottom - clientH;
    const int windowW = rect.right - rect.left, windowH = rect.bottom - rect.top;
    // The width and height were taken before centring, so the move does not change them. The
    // requested position, when set, wins over the centred one.
    rect = Window_CenterRect(rect, desktopL, desktopT, desktopW, desktopH);
    Log_FormatUtf16(L"ウインドウ矩形 ( %d, %d )-( %d, %d )", static_cast<int>(rect.left), static_cast<int>(rect.top),
                    static_cast<int>(rect.right), static_cast<int>(rect.bottom));
    const int x = WindowState.PositionSet ? WindowState.RequestedX : rect.left;
    const int y = WindowState.PositionSet ? WindowState.RequestedY : rect.top;
    return CreateWindowExW_Compat(style.ExStyle, WindowState.ClassName, WindowState.Title, style.Style, x, y, windowW,
                           windowH, nullptr, WindowState.MenuInUse ? WindowState.Menu : nullptr, WindowState.Instance,
                           nullptr);
}

// Applies the same dpi scale as Window_ComputeClientSize when no scale was set. It also stores a
// hidden-cursor setting, creates a menuless window of the logical size at the display origin, and
// sets ClientRect as Window_ApplyModeStyle does for full screen. It may return null, and
// ClientRect is still set then.
static HWND Window_CreateFullScreen()
{
    Log_AddUtf16(L"フルスクリーンモード用のウインドウを作成します\n");
    int displayW, displayH, displayL, displayT, dpiX, dpiY;
    Window_GetDisplayInfo(&displayW, &displayH, &displayL, &displayT, &dpiX, &dpiY);
    if (!WindowState.ScaleSet && (dpiX != 96 || dpiY != 96)) {
        SetWindowScale((WindowState.ScaleX > 0 ? WindowState.ScaleX : 1.0) * dpiX / 96.0,
                       (WindowState.ScaleY > 0 ? WindowState.ScaleY : 1.0) * dpiY / 96.0);
    }
    WindowState.CursorVisibleSetting = 0;
    int logicalW = 640, logicalH = 480;
    Window_GetLogicalScreenSize(&logicalW, &logicalH);
    const WINDOW_STYLE style = Window_ComputeStyle(WindowState.StyleKind, 0, 0, 0, 0, 0, 0);
    HWND window = CreateWindowExW_Compat(style.ExStyle, WindowState.ClassName, WindowState.Title, style.Style, displayL,
                                  displayT, logicalW, logicalH, nullptr, nullptr, WindowState.Instance, nullptr);
    WindowState.ClientRect = {displayL, displayT, displayL + displayW, displayT + displayH};
    const int fit = Graphics_Screen_GetFullScreenFitMode();
    if (fit == 2 || fit == 3) {
        WindowState.ClientRect.right = displayL + logicalW;
        WindowState.ClientRect.bottom = displayT + logicalH;
    }
    return window;
}

// Reads the output window's client area in screen coordinates, through the user's output window
// when one is in use. With no window, or when GetClientRect fails, ClientRect keeps its old value.
static void Window_ReadClientRect()
{
    HWND window = Window_GetOutputHwnd();
    RECT client;
    if (!window || !GetClientRect(window, &client))
        return;
    POINT topLeft = {0, 0};
    ClientToScreen(window, &topLeft);
    WindowState.ClientRect = {topLeft.x, topLeft.y, topLeft.x + client.right, topLeft.y + client.bottom};
}

// Logs the text with the error code, sets QuitFlag and asks the application to end. The callers
// return -1 after it.
static void Window_SetFailure(int code, const wchar_t *text)
{
    Log_AddUtf16WithError(code, text);
    WindowState.QuitFlag = 1;
    RequestAppEnd();
}

static int Window_GetDisplayInfo(int *width, int *height, int *left, int *top, int *dpiX, int *dpiY)
{
    return GetDesktopModeInfo(width, height, nullptr, nullptr, left, top, nullptr, nullptr, dpiX, dpiY);
}

}  // namespace Nimbal
