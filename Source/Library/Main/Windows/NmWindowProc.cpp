// The main window's procedure: turns system messages into engine state, and the activation
// logic (device release and restore, pausing, the system-key hook).
#include <windows.h>
#include <shellapi.h>

#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D11.h"
#include "NmInput.h"
#include "NmInputString.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmMemory.h"
#include "NmMovie.h"
#include "NmNetwork.h"
#include "NmSound.h"
#include "NmSystem.h"
#include "NmTimer.h"
#include "NmWinAPI.h"
#include "NmWindow.h"
#include "Nimbal.h"

namespace Nimbal {

// Editing keys and the control codes they push into the text input.
static const struct
{
    int VirtualKey;
    int ControlCode;
} EditingKeyTable[] = {
    {0x2E, 16}, {0x25, 29}, {0x27, 28}, {0x26, 30}, {0x28, 31}, {0x24, 26}, {0x23, 25}, {0x21, 23}, {0x22, 21},
};

// Control codes below 32 that text input takes; the others are dropped.
static const int AllowedControlCodes[] = {1, 3, 8, 9, 13, 16, 22, 24, 27};

static LRESULT Window_HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool *handled);
static void Window_HandleMouse(UINT message, LPARAM lParam);
static void Window_ApplyCursorState();
static void Window_RequestClose();
static void Window_StoreMaximizedRects(const RECT &previousWindow);
static bool Window_HandleTouch(WPARAM wParam, LPARAM lParam);

// Callers run in this order. When a user window is subclassed, its previous procedure always runs
// first and its result is kept. A user message procedure can then claim the message by setting
// UserMessageHandled. Otherwise the engine's handler runs. A message the engine leaves unhandled
// returns the kept result for a user window, or goes to DefWindowProc. The previous procedure
// still runs even when the user procedure or the engine later claims the message.
LRESULT CALLBACK Window_WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WinApi_EnsureLoaded();
    WINDOW_SYSTEM_STATE &s = WindowState;
    LRESULT userResult = 0;
    if (s.UserWindow && s.UserWindowPrevProc)
        userResult = CallWindowProcW(s.UserWindowPrevProc, window, message, wParam, lParam);
    if (s.UserMessageProc) {
        // The flag is cleared before each call, so a claim made for an earlier message cannot
        // carry over to this one.
        s.UserMessageHandled = 0;
        const LRESULT result = s.UserMessageProc(window, message, wParam, lParam);
        if (s.UserMessageHandled)
            return result;
    }
    bool handled = false;
    const LRESULT result = Window_HandleMessage(window, message, wParam, lParam, &handled);
    if (handled)
        return result;
    if (s.UserWindow)
        return userResult;
    return DefWindowProcW_Compat(window, message, wParam, lParam);
}

// Milliseconds from the last typed code's message time to messageTime, across the wrap of the
// system's tick count.
static int32_t Window_SinceLastTyped(int messageTime)
{
    // The subtraction is done unsigned and then read as signed, so a tick count that wraps still
    // gives a small positive gap. For example, a last time of 0xFFFFFFF0 and a message time of
    // 0x10 give 0x20, which is 32 ms.
    return static_cast<int32_t>(static_cast<uint32_t>(messageTime) - static_cast<uint32_t>(WindowState.LastTypedTime));
}

// Returns the code to push into the text input, or -1 to drop it. Only the repeat check is skipped
// for a drop; a control code that is not allowed still updates the last-typed state first.
int Window_FilterTypedChar(uint64_t code, int messageTime)
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    // While an IME composition is active (OsCode 268 and up), characters are dropped here because
    // the IME message path delivers them instead.
    if (s.OsCode >= 268 && InputString_IsComposing())
        return -1;
    // The repeat window is 40 ms unless a custom value was set.
    const int window = s.CharRepeatCustom ? s.CharRepeatWindowMs : 40;
    // A repeat of the same code inside the window is dropped without updating the stored time, so
    // the gap is measured from the last accepted code. With a 40 ms window, 'a' at 1000 and again
    // at 1030 gives 30, which is dropped. A repeat at 1040 gives 40, which is accepted.
    if (!s.CharRepeatFilterOff && s.OsCode >= 268 && code == s.LastTypedChar &&
        Window_SinceLastTyped(messageTime) < window)
        return -1;
    // The raw code is stored before mapping, so a 10 is recorded as 10 even though 13 is returned.
    // WM_KEYDOWN shares this state, so editing keys and characters can suppress each other.
    s.LastTypedChar = code;
    s.LastTypedTime = messageTime;
    // A line feed is returned as 13, so both line endings push the same code.
    if (code == 10)
        return 13;
    // Below 32, only the codes in AllowedControlCodes pass, unchanged. Every other control code is
    // dropped.
    if (code < 32) {
        for (int allowed : AllowedControlCodes)
            if (static_cast<int>(code) == allowed)
                return allowed;
        return -1;
    }
    return static_cast<int>(code);
}

// Fills frame from the raw inputs and returns the number of points stored. With a count of zero or
// less, the time is 0 and the frame is empty.
int Window_MakeTouchFrame(const TOUCHINPUT *inputs, int count, TOUCH_INPUT_DATA *frame)
{
    // The frame time is the first input's dwTime (milliseconds) scaled by 1000.
    frame->Time = count > 0 ? static_cast<int64_t>(inputs[0].dwTime) * 1000 : 0;
    frame->PointCount = 0;
    // Points that were lifted are skipped. The frame stops at kTouchMaxPoints, and any further
    // contacts are dropped.
    for (int i = 0; i < count && frame->PointCount < kTouchMaxPoints; ++i) {
        if (inputs[i].dwFlags & TOUCHEVENTF_UP)
            continue;
        TOUCH_INPUT_POINT &point = frame->Points[frame->PointCount++];
        point.Device = 0;
        point.Id = static_cast<int>(inputs[i].dwID);
        // TOUCHINPUT coordinates are in hundredths of a screen pixel. For example, x = 12345
        // becomes pixel 123 before it is converted to a draw position.
        Window_ScreenToDrawPosition(inputs[i].x / 100, inputs[i].y / 100, &point.X, &point.Y);
    }
    return frame->PointCount;
}

// Does a linear search of EditingKeyTable. Returns -1 for any key not listed, which WM_KEYDOWN
// treats as "not an editing key".
int Window_EditingKeyCode(int virtualKey)
{
    for (const auto &entry : EditingKeyTable)
        if (entry.VirtualKey == virtualKey)
            return entry.ControlCode;
    return -1;
}

// Returns 0, or -1 when the deactivation closes the program. InActivationHandling is set for the
// whole call and cleared on every return path. appActivation suppresses the user callback, and
// noRepaint skips painting the back image on deactivation.
int Window_OnActivate(WPARAM wParam, LPARAM lParam, int appActivation, int noRepaint)
{
    (void)lParam;
    WinApi_EnsureLoaded();
    WINDOW_SYSTEM_STATE &s = WindowState;
    s.InActivationHandling = 1;
    // The low word of wParam carries the activation state.
    int active = LOWORD(wParam) != 0;
    // During window creation, only the state is recorded. None of the device, media or hook
    // handling runs.
    if (s.CreatingWindow) {
        s.Active = active;
        s.InActivationHandling = 0;
        return 0;
    }
    // A nonzero high word marks a minimised window, which counts as inactive even when activated.
    if (HIWORD(wParam) != 0)
        active = 0;
    // A call that repeats the current state does nothing, so the queued and direct callers can
    // overlap safely.
    if (active == s.Active) {
        s.InActivationHandling = 0;
        return 0;
    }
    s.Active = active;
    const bool exclusive = Window_IsExclusiveFullScreen() != 0;
    if (active) {
        if (!exclusive) {
            Graphics_Backend_OnActivate_Win();
        }
        // Exclusive full screen before the engine is initialised falls to the else branch below.
        // Media resume here even when AlwaysRun is set, because they were paused when the device
        // was released.
        if (exclusive && EngineInitialized) {
            if (ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D11)
                Graphics_D3D11_SetFullscreenState(1);
            else
                Graphics_Screen_RestoreDevice();
            s.DeviceReleasedByDeactivation = 0;
            Movie_ResumeAll();
            Sound_PauseAllPlaying(0);
            SoftSound_PauseAllPlayers(0);
            Input_RefreshAcquire_Win();
        } else {
            if (!s.AlwaysRun) {
                Movie_ResumeAll();
                Sound_PauseAllPlaying(0);
                SoftSound_PauseAllPlayers(0);
            }
            // With WindowMode 0, the window is put back on top; it is taken off the top on
            // deactivation further down.
            if (s.WindowMode == 0 && s.MainWindow)
                SetWindowPos(s.MainWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE);
            Input_RefreshAcquire_Win();
        }
    } else {
        if (exclusive) {
            if (ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D11)
                Graphics_D3D11_SetFullscreenState(0);
            else
                Graphics_Backend_ReleaseDevice_Win();
            // Passing a null mode to ChangeDisplaySettingsA restores the display mode saved in the
            // registry. The window is then minimised so the desktop shows.
            if (s.OsCode >= 264 || !GraphicsScreenState.HardwareInUse) {
                ChangeDisplaySettingsA(nullptr, 0);
                if (s.MainWindow)
                    ShowWindow(s.MainWindow, SW_MINIMIZE);
            }
        }
        if (exclusive && IsDisplayModeChanged()) {
            if (s.DesktopCompositionDisabled) {
                SetDesktopCompositionEnabled(1);
                s.DesktopCompositionDisabled = 0;
            }
            // Without a graph restorer, the device's images cannot be rebuilt later. The program
            // is asked to close, and the callback and key hook below are skipped.
            if (!HasGraphRestorer() && !s.UserWindow) {
                Log_AddUtf16(L"復元関数が登録されていないため終了します\n");
                Window_RequestClose();
                s.InActivationHandling = 0;
                return -1;
            }
            // Here the media pause regardless of AlwaysRun. DeviceReleasedByDeactivation tells the
            // reactivation path that the device must be restored.
            Movie_PauseAll();
            Sound_PauseAllPlaying(1);
            SoftSound_PauseAllPlayers(1);
            s.DeviceReleasedByDeactivation = 1;
        } else {
            if (!s.AlwaysRun) {
                Movie_PauseAll();
                Sound_PauseAllPlaying(1);
                SoftSound_PauseAllPlayers(1);
            }
            Input_RefreshAcquire_Win();
        }
        // Releasing the clip and clearing CursorClipApplied lets the clip be applied again after
        // reactivation.
        if (s.CursorClipRequested) {
            ClipCursor(nullptr);
            s.CursorClipApplied = 0;
        }
        if (s.WindowMode == 0 && !exclusive && s.MainWindow)
            SetWindowPos(s.MainWindow, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOREDRAW | SWP_NOACTIVATE);
        if (!noRepaint)
            Window_PaintBackImage(nullptr);
    }
    Input_RefreshEffects();
    // WM_ACTIVATEAPP passes appActivation 1, so the user's callback only hears WM_ACTIVATE-driven
    // changes.
    if (!appActivation && s.ActivationCallback)
        s.ActivationCallback(active, s.ActivationUserValue);
    if (s.KeyHookOn) {
        Window_KeyHookApply(active);
        s.KeyHookApplied = 1;
    }
    s.InActivationHandling = 0;
    return 0;
}

// Always returns 0. Painted is set even when painting is disabled.
int Window_OnPaint(HDC dc, const RECT *rect, int force)
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    s.Painted = 1;
    if (s.PaintingDisabled)
        return 0;
    // An inactive window with a back image shows that image instead of the game screen. Nothing is
    // drawn while the window is minimised.
    if (!s.Active && s.HasBackImage && !s.AlwaysRun) {
        if (!s.Minimized)
            Window_PaintBackImage(dc);
        return 0;
    }
    // Before the engine starts (and when there is no region), or when forced, the area is filled
    // with the background color. The fill is black when no color is enabled. Only the brush
    // created here is deleted; the stock brush is not.
    if ((!EngineInitialized && !s.WindowRegion) || force) {
        HBRUSH brush = nullptr;
        if (GraphicsScreenState.BackgroundColorEnabled)
            brush = CreateSolidBrush(RGB(GraphicsScreenState.BackgroundRed, GraphicsScreenState.BackgroundGreen, GraphicsScreenState.BackgroundBlue));
        FillRect(dc, rect, brush ? brush : static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        if (brush)
            DeleteObject(brush);
    }
    // The front buffer is refreshed only for draw target -2. VSync waiting is switched off for the
    // refresh and restored afterwards.
    if ((EngineInitialized || s.WindowRegion) && GetDrawTarget() == -2) {
        const int vsync = GetWaitForVSync();
        SetWaitForVSync(0);
        RECT client = {0, 0, 0, 0};
        GetClientRect(Window_GetOutputHwnd(), &client);
        const int now = GetMilliCount();
        // A paint of the full client area refreshes immediately.
        if (EqualRect(rect, &client)) {
            Graphics_Screen_RefreshFront();
        } else if (s.RedrawPending) {
            if (now - s.LastRedrawTime > 64) {
                Graphics_Screen_RefreshFront();
                s.LastRedrawTime = now;
            }
        } else {
            s.RedrawPending = 1;
            s.LastRedrawTime = now;
        }
        SetWaitForVSync(vsync);
    }
    return 0;
}

// Always returns 0. Nothing changes for a user window or when the client rectangle cannot be read.
int Window_OnMove(LPARAM lParam)
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    RECT client;
    if (s.UserWindow || !s.MainWindow || !GetClientRect(s.MainWindow, &client))
        return 0;
    // The position is read as signed shorts, so coordinates on monitors left of or above the
    // primary stay negative. For example, x = -100, y = 50 with a 640x480 client gives (-100, 50,
    // 540, 530).
    s.ClientRect.left = static_cast<short>(LOWORD(lParam));
    s.ClientRect.top = static_cast<short>(HIWORD(lParam));
    s.ClientRect.right = s.ClientRect.left + client.right;
    s.ClientRect.bottom = s.ClientRect.top + client.bottom;
    // For draw target -4, the mask screen is disabled and then enabled again with its earlier
    // in-use state.
    if (GetDrawTarget() == -4) {
        const int inUse = IsMaskScreenInUse();
        EnableMaskScreen(0);
        EnableMaskScreen(inUse);
    }
    return 0;
}

// Presents the back image and then puts the game's picture back into the back buffer. Returns 0
// during shutdown state 1, and -1 when there is no back image or its graph cannot be made. The dc
// argument is not used.
int Window_PaintBackImage(HDC dc)
{
    (void)dc;
    WINDOW_SYSTEM_STATE &s = WindowState;
    if (s.ShuttingDown == 1)
        return 0;
    if (!s.HasBackImage)
        return -1;
    // The draws below must not wait for the window to become active again.
    const int32_t alwaysRun = s.AlwaysRun;
    s.AlwaysRun = 1;
    // The graph is created lazily, and created again whenever the lookup no longer finds the
    // stored handle.
    if (Graphics_Image_LookupGraph(s.BackImageGraph, 0) == nullptr) {
        s.BackImageGraph = Graphics_Image_NewGraphFromBaseImage(&s.BackImage, nullptr, 0, 0);
        // On failure, AlwaysRun must be restored before returning, because the normal restore at
        // the end is skipped.
        if (s.BackImageGraph < 0) {
            s.AlwaysRun = alwaysRun;
            return -1;
        }
    }
    s.PaintingBackground = 1;
    DRAWSTATE_SAVE saved;
    Graphics_DrawState_Save(&saved);
    // The tint is kept separately and reapplied before the saved draw state is restored.
    const uint32_t tint = GraphicsDrawState.Tint;
    SetDrawTarget(-2);
    SetTextureFilterMode(1);
    SetWaitForVSync(0);
    // The game's blend mode and tint would blend the image and the saved screen into what the
    // back buffer holds: both are copied as they are.
    SetBlendMode(0, 255);
    SetDrawTint(255, 255, 255);
    const int width = GraphicsScreenState.Width, height = GraphicsScreenState.Height;
    // The game's picture is kept aside and drawn back after the present, so that the back
    // buffer holds what the game drew when it goes on.
    GRAPH_CREATE_PARAM param = {};
    Graphics_Image_InitCreateParamsDrawable(&param, 0, 0);
    const int screen = Graphics_Image_CreateBlankGraph(&param, width, height, 0, 0, 0, 0, 0);
    // If the blank graph cannot be created, the back image is still presented, but the game's
    // picture is not drawn back afterwards.
    if (screen >= 0)
        CopyDrawTargetToGraph(0, 0, width, height, screen);
    // An image of exactly the screen size is drawn as is; any other size is stretched over the
    // whole screen.
    if (s.BackImage.Width == width && s.BackImage.Height == height)
        DrawImage(0, 0, s.BackImageGraph, 0);
    else
        DrawImageStretched(0, 0, width, height, s.BackImageGraph, 0);
    Graphics_Screen_RefreshFront();
    if (screen >= 0) {
        DrawImage(0, 0, screen, 0);
        // The temporary screen copy is deleted once it has been drawn back.
        Handle_Delete(screen, 0, 0);
    }
    // The tint packs red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. For example,
    // 0xFF8040 becomes 255, 128, 64.
    SetDrawTint(int(tint >> 16 & 0xFF), int(tint >> 8 & 0xFF), int(tint & 0xFF));
    Graphics_DrawState_Restore(&saved);
    s.PaintingBackground = 0;
    s.AlwaysRun = alwaysRun;
    return 0;
}

// ---- Helpers -------------------------------------------------------------------------------

static LRESULT Window_HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool *handled)
{
    // Sets *handled only where the engine's return value must replace default processing. Every
    // other case returns 0 unhandled and falls through to the caller's default path.
    WINDOW_SYSTEM_STATE &s = WindowState;
    const bool windowOrDesktop = Window_IsWindowOrDesktop() != 0;
    switch (message) {
    case WM_CREATE:
        // Applies the region without a redraw, since the window is not shown yet.
        if (s.WindowRegion)
            SetWindowRgn(window, s.WindowRegion, FALSE);
        break;
    case WM_DESTROY:
        // A user-supplied window is left to its owner; the engine only ends itself for its own
        // window.
        if (s.UserWindow)
            break;
        Log_AddUtf16(L"ウインドウが破棄されようとしています\n");
        s.WindowDestroyed = 1;
        // NoQuitMessage keeps the message loop running, but QuitFlag and RequestAppEnd still mark
        // the program as ending.
        if (!s.NoQuitMessage)
            PostQuitMessage(0);
        s.QuitFlag = 1;
        RequestAppEnd();
        Log_AddUtf16(L"ソフトを終了する準備が整いました\n");
        break;
    case WM_MOVE:
        // The window rectangle is tracked on every move. The client rectangle is updated only
        // outside exclusive full screen and outside a mode change.
        GetWindowRect(window, &s.WindowRect);
        if (!Window_IsExclusiveFullScreen() && !s.ModeChangeInProgress)
            Window_OnMove(lParam);
        break;
    case WM_SIZE: {
        // The rectangle from before this size is kept, so stored maximised rectangles can be
        // shifted by any move made since.
        const RECT previousWindow = s.WindowRect;
        const bool wasMaximized = s.Maximized != 0, wasMinimized = s.Minimized != 0;
        GetWindowRect(window, &s.WindowRect);
        if (wParam != SIZE_MAXIMIZED)
            s.Maximized = 0;
        s.Minimized = wParam == SIZE_MINIMIZED;
        // A size that is not a maximise resizes the output, except during creation, minimisation
        // or engine start-up.
        if (wParam != SIZE_MAXIMIZED) {
            if (!s.CreatingWindow && !s.Minimized && !EngineStarting)
                Window_OnSize();
        } else if (s.AltEnterAllowed) {
            if (!s.ModeChangeInProgress && !s.CreatingWindow && windowOrDesktop)
                s.PendingModeToggle = 1;
        } else if (!wasMaximized && !wasMinimized) {
            Window_StoreMaximizedRects(previousWindow);
            s.Maximized = 1;
            Window_OnSize();
        }
        if (s.ToolbarExists && s.ToolbarWindow)
            SendMessageW_Compat(s.ToolbarWindow, WM_SIZE, wParam, lParam);
        break;
    }
    case WM_ACTIVATE:
        // Activation is queued rather than run inside the message.
        Window_OnActivateQueued(wParam, lParam, 0, 0);
        break;
    case WM_PAINT: {
        s.PaintedOnce = 1;
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint are always paired, so the update region is validated even when
        // nothing is drawn. The message is marked handled so the default procedure does not paint
        // over it.
        HDC dc = BeginPaint(window, &ps);
        if (windowOrDesktop) {
            s.InPaint = 1;
            Window_OnPaint(dc, &ps.rcPaint, 0);
            s.InPaint = 0;
        }
        EndPaint(window, &ps);
        *handled = true;
        return 0;
    }
    case WM_CLOSE:
        if (s.UserWindow)
            break;
        Log_AddUtf16(L"ウインドウを閉じようとしています\n");
        // Without a close callback, the window is destroyed at once. With one, it is destroyed
        // only once ShuttingDown is 1; otherwise ShuttingDown becomes 4. Marking the message
        // handled stops DefWindowProc from destroying the window itself.
        if (!s.CloseViaCallback || s.ShuttingDown == 1)
            DestroyWindow(window);
        if (s.ShuttingDown == 0)
            s.ShuttingDown = 4;
        *handled = true;
        return 0;
    case WM_ENDSESSION:
        // The shutdown block reason is shown only while the end-session callback runs, and only
        // when both functions are available.
        if (s.EndSessionCallback && WinApi.ShutdownBlockReasonCreate && WinApi.ShutdownBlockReasonDestroy) {
            WinApi.ShutdownBlockReasonCreate(window, s.ShutdownBlockReason);
            s.EndSessionCallback(s.EndSessionUserValue);
            WinApi.ShutdownBlockReasonDestroy(window);
        }
        break;
    case WM_ACTIVATEAPP:
        // Only app deactivation is acted on, and it passes appActivation 1, so the user callback
        // is not called twice.
        if (wParam == 0)
            Window_OnActivateQueued(wParam, lParam, 1, 0);
        break;
    case WM_SETCURSOR:
        // The first cursor message after a menu or size loop ends the pause, without a repaint.
        if (s.InMenuOrSizing) {
            s.InMenuOrSizing = 0;
            Window_OnActivateQueued(1, 0, 0, 1);
        }
        // A device in exclusive full screen covers the menu the system draws: over the menu bar
        // or the caption it switches to dialog mode (a few times at most) so the menu shows,
        // and anywhere else it leaves that mode again.
        if (GraphicsScreenState.HardwareInUse && Window_IsExclusiveFullScreen() && s.MenuInUse) {
            const int hit = LOWORD(lParam);
            if ((hit == HTMENU || hit == HTCAPTION) && s.MenuAutoShowCounter < 5) {
                Graphics_Backend_SetDialogBoxMode_Win(1);
                DrawMenuBar(window);
                ++s.MenuAutoShowCounter;
                SetMouseCursorVisible(-1);
            } else if (hit != 0 && s.MenuAutoShowCounter > 0) {
                Graphics_Backend_SetDialogBoxMode_Win(0);
                s.MenuAutoShowCounter = 0;
            }
        }
        Window_ApplyCursorState();
        break;
    case WM_DISPLAYCHANGE:
        // Every change is marked except the one that ends the program.
        if (windowOrDesktop && !s.ModeChangeInProgress) {
            // wParam carries the new bits per pixel.
            const int depth = static_cast<int>(wParam);
            // A change of depth closes the program when there is no restorer, or always when the
            // new depth is 8 or 24.
            if (depth != GetScreenColorDepth() && (!HasGraphRestorer() || depth == 8 || depth == 24)) {
                Log_AddUtf16(L"復元関数が登録されていないためか画面が24ビットカラー、又は8ビットカラーに変更されたため終了します\n");
                Window_RequestClose();
                break;
            }
            ReturnZeroStub();
            Movie_ResumeAll();
        }
        s.DisplayChanged = 1;
        break;
    case WM_NCCALCSIZE:
        // Returning 0 without the default processing leaves no non-client area, so the whole
        // window becomes client area.
        if (s.SwallowNcCalcSize) {
            *handled = true;
            return 0;
        }
        break;
    case WM_NCHITTEST:
        // The top 8 rows of the screen report the menu in exclusive full screen, so the menu can
        // be reached there.
        if (GraphicsScreenState.HardwareInUse && Window_IsExclusiveFullScreen() && HIWORD(lParam) < 8) {
            *handled = true;
            return HTMENU;
        }
        break;
    case WM_NCRBUTTONDOWN:
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
        // Menus, right clicks on the frame and size loops pause the program directly, as a
        // deactivation without repaint. InMenuOrSizing keeps this from repeating.
        if (windowOrDesktop && !s.InMenuOrSizing) {
            s.InMenuOrSizing = 1;
            Window_OnActivate(0, 0, 0, 1);
        }
        break;
    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
        // Reactivation is queued, also without repaint; the same flag lets WM_SETCURSOR end the
        // pause if the exit message is missed.
        if (s.InMenuOrSizing) {
            s.InMenuOrSizing = 0;
            Window_OnActivateQueued(1, 0, 0, 1);
        }
        break;
    case WM_KEYDOWN: {
        if (InputString_IsRingFull() || (s.OsCode >= 268 && InputString_IsComposing()))
            break;
        const int code = Window_EditingKeyCode(static_cast<int>(wParam));
        if (code < 0)
            break;
        const int messageTime = static_cast<int>(GetMessageTime());
        // This check shares the last-typed state with WM_CHAR. It uses a fixed 40 ms with an
        // inclusive bound, ignoring the custom repeat settings.
        if (s.OsCode >= 268 && s.LastTypedChar == static_cast<uint64_t>(code) &&
            Window_SinceLastTyped(messageTime) <= 40)
            break;
        s.LastTypedChar = static_cast<uint64_t>(code);
        s.LastTypedTime = messageTime;
        InputString_PushChar(code);
        break;
    }
    case WM_CHAR: {
        const int code = Window_FilterTypedChar(wParam, static_cast<int>(GetMessageTime()));
        if (code >= 0)
            InputString_PushChar(code);
        break;
    }
    case WM_SYSCHAR:
        s.LastSysChar = static_cast<uint16_t>(wParam);
        // Alt+Enter only sets a pending toggle. Marking it handled keeps the default procedure
        // from acting on the key.
        if (wParam == 13 && s.AltEnterAllowed) {
            s.PendingModeToggle = 1;
            *handled = true;
            return 0;
        }
        // System characters are swallowed while the key hook is on or when there is no menu, so
        // the default procedure does not beep or open a menu for them.
        if (s.KeyHookOn || !s.MenuInUse) {
            *handled = true;
            return 0;
        }
        break;
    case WM_IME_STARTCOMPOSITION:
    case WM_IME_ENDCOMPOSITION:
    case WM_IME_COMPOSITION:
    case WM_IME_SETCONTEXT:
    case WM_IME_NOTIFY:
    case WM_IME_REQUEST:
        *handled = true;
        // Every IME message goes to the text input's handler, and its result is returned without
        // the default procedure.
        return InputString_OnImeMessage(window, message, wParam, lParam);
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (s.MenuInUse) {
            if (s.MenuCommandCallback)
                s.MenuCommandCallback(id);
            // The name callback runs only when the item's label can be read into MenuTextBuffer.
            if (s.MenuNameCallback && Window_GetMenuItemLabel(id, s.MenuTextBuffer) == 0)
                s.MenuNameCallback(s.MenuTextBuffer, id);
            bool known = false;
            // Selected ids are kept without duplicates. Once kMaxSelectedMenuIds are stored, new
            // ids are dropped.
            for (int i = 0; i < s.SelectedMenuIdCount; ++i)
                known = known || s.SelectedMenuIds[i] == id;
            if (!known && s.SelectedMenuIdCount < kMaxSelectedMenuIds)
                s.SelectedMenuIds[s.SelectedMenuIdCount++] = id;
        }
        break;
    }
    case WM_SYSCOMMAND:
        // The low four bits of a system command are used by the system and are masked off before
        // comparing.
        switch (wParam & 0xFFF0) {
        case SC_MOVE:
            // Moving through the system menu pauses the program like a size loop.
            if (!s.InMenuOrSizing) {
                s.InMenuOrSizing = 1;
                Window_OnActivate(0, 0, 0, 1);
            }
            break;
        case SC_MAXIMIZE:
            // The maximise button only sets MaximizeRequested, and the window is not maximised
            // here.
            if (s.MaximizeButtonMaximizes) {
                s.MaximizeRequested = 1;
                *handled = true;
                return 1;
            }
            break;
        case SC_KEYMENU:
            if (s.KeyHookOn) {
                *handled = true;
                return 0;
            }
            break;
        case SC_SCREENSAVE:
        // These commands are marked handled, so DefWindowProc never carries them out.
        case SC_MONITORPOWER:
            *handled = true;
            return 1;
        default:
            break;
        }
        break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        Window_HandleMouse(message, lParam);
        break;
    case WM_TOUCH:
        // A touch input handle that was read is closed here and must not reach DefWindowProc.
        if (Window_HandleTouch(wParam, lParam)) {
            *handled = true;
            return 0;
        }
        break;
    case WM_SIZING:
        if (Window_OnSizing(static_cast<int>(wParam), reinterpret_cast<RECT *>(lParam))) {
            *handled = true;
            return TRUE;
        }
        break;
    case WM_MOVING:
        GetWindowRect(window, &s.WindowRect);
        // In exclusive full screen, the proposed rectangle is overwritten with the current one, so
        // the window stays in place.
        if (Window_IsExclusiveFullScreen())
            *reinterpret_cast<RECT *>(lParam) = s.WindowRect;
        break;
    case WM_DEVICECHANGE:
        // Only wParam 7 rebuilds the joypad list.
        if (wParam == 7)
            Input_ResetupJoypads();
        break;
    case WM_DROPFILES: {
        HDROP drop = reinterpret_cast<HDROP>(wParam);
        // An index of 0xFFFFFFFF asks for the number of files. Each name's length excludes the
        // terminator, hence the +1.
        const UINT count = DragQueryFileW_Compat(drop, 0xFFFFFFFF, nullptr, 0);
        // Names beyond kMaxDroppedFiles, and any after a failed allocation, are dropped.
        // DragFinish still releases the drop.
        for (UINT i = 0; i < count && s.DroppedFileCount < kMaxDroppedFiles; ++i) {
            const UINT length = DragQueryFileW_Compat(drop, i, nullptr, 0);
            wchar_t *name = static_cast<wchar_t *>(NM_ALLOC((length + 1) * sizeof(wchar_t)));
            if (!name)
                break;
            DragQueryFileW_Compat(drop, i, name, length + 1);
            s.DroppedFiles[s.DroppedFileCount++] = name;
        }
        DragFinish(drop);
        break;
    }
    case MM_MCINOTIFY:
        Music_OnMciNotify_Win();
        break;
    case kMsgF10:
        // wParam 1 marks the key as pressed, and any other value clears it.
        if (wParam == 1) Input_MarkF10Pressed(); else Input_ClearF10Pressed();
        break;
    case kMsgF12:
        if (wParam == 1) Input_MarkF12Pressed(); else Input_ClearF12Pressed();
        break;
    case kMsgSocket:
        *handled = true;
        return Network_OnSocketMessage(window, message, wParam, lParam);
    default:
        break;
    }
    return 0;
}

static void Window_HandleMouse(UINT message, LPARAM lParam)
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    // Client coordinates are read as signed shorts so positions left of or above the client area
    // stay negative.
    int x = static_cast<short>(LOWORD(lParam));
    int y = static_cast<short>(HIWORD(lParam));
    // Windowed positions are made screen-relative, including the toolbar strip, before conversion
    // to draw coordinates.
    if (Window_IsWindowOrDesktop()) {
        x += s.ClientRect.left;
        y += s.ClientRect.top + Window_GetToolbarStripHeight();
    }
    Window_ScreenToDrawPosition(x, y, &x, &y);
    switch (message) {
    // Buttons are passed as 1, 2 and 4 for left, right and middle. A press logs a click and an
    // edge with 0, and a release logs an edge with 1. A move only refreshes the cursor.
    case WM_LBUTTONDOWN: Input_LogMouseClick(1, x, y); Input_LogMouseButtonEdge(1, x, y, 0, 0); break;
    case WM_RBUTTONDOWN: Input_LogMouseClick(2, x, y); Input_LogMouseButtonEdge(2, x, y, 0, 0); break;
    case WM_MBUTTONDOWN: Input_LogMouseClick(4, x, y); Input_LogMouseButtonEdge(4, x, y, 0, 0); break;
    case WM_LBUTTONUP: Input_LogMouseButtonEdge(1, x, y, 1, 0); break;
    case WM_RBUTTONUP: Input_LogMouseButtonEdge(2, x, y, 1, 0); break;
    case WM_MBUTTONUP: Input_LogMouseButtonEdge(4, x, y, 1, 0); break;
    default: break;
    }
    Window_ApplyCursorState();
}

// Keeps the system's cursor display count on the side of the engine's cursor setting.
static void Window_ApplyCursorState()
{
    // ShowCursor changes a display counter, and the cursor is visible while the counter is 0 or
    // more. The loops drive it below 0 to hide and back to 0 or more to show, for at most 64 steps
    // each.
    if (!WindowState.CursorShown && (!WindowState.WindowMode || Window_IsCursorInClient())) {
        SetCursor(nullptr);
        for (int i = 0; i < 64 && ShowCursor(FALSE) >= 0; ++i) {
        }
    } else {
        for (int i = 0; i < 64 && ShowCursor(TRUE) < 0; ++i) {
        }
    }
}

// A window maximised without Alt+Enter: its rectangles are kept for the size application. The
// window rectangle follows a move made since the last maximised placement, and a maximise that
// lands where the last one did (at most one edge differs) keeps the rectangles stored then.
static void Window_StoreMaximizedRects(const RECT &previousWindow)
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    // For example, with stored (0,0,800,600), a new (0,0,800,620) differs in one edge and the old
    // pair is kept, while (10,0,810,600) differs in two and is taken.
    const RECT oldWindow = s.SavedWindowRect, oldClient = s.SavedClientRect;
    GetWindowRect(s.MainWindow, &s.SavedWindowRect);
    GetClientRect(s.MainWindow, &s.SavedClientRect);
    if (s.LastMaximizedPositionSet)
        OffsetRect(&s.SavedWindowRect, previousWindow.left - s.LastMaximizedPosition.x,
                   previousWindow.top - s.LastMaximizedPosition.y);
    const int differing = (s.SavedWindowRect.left != oldWindow.left) + (s.SavedWindowRect.top != oldWindow.top) +
                          (s.SavedWindowRect.right != oldWindow.right) + (s.SavedWindowRect.bottom != oldWindow.bottom);
    if (differing <= 1) {
        s.SavedWindowRect = oldWindow;
        s.SavedClientRect = oldClient;
    }
}

static void Window_RequestClose()
{
    // Only the first request posts WM_CLOSE. Posting rather than sending lets the close run after
    // the current handler, such as activation, has returned.
    if (WindowState.CloseRequested)
        return;
    WindowState.CloseRequested = 1;
    if (WindowState.MainWindow)
        PostMessageW_Compat(WindowState.MainWindow, WM_CLOSE, 0, 0);
}

// Returns true once the touch handle has been closed. Returns false without closing it when the
// touch functions are missing or the buffer cannot be allocated.
static bool Window_HandleTouch(WPARAM wParam, LPARAM lParam)
{
    if (!WinApi.GetTouchInputInfo || !WinApi.CloseTouchInputHandle)
        return false;
    HTOUCHINPUT handle = reinterpret_cast<HTOUCHINPUT>(lParam);
    const int count = LOWORD(wParam);
    TOUCHINPUT local[kTouchMaxPoints];
    TOUCHINPUT *inputs = local;
    // Up to kTouchMaxPoints inputs use the stack array; a larger count is read into a heap buffer
    // that is freed below.
    if (count > kTouchMaxPoints) {
        inputs = static_cast<TOUCHINPUT *>(NM_ALLOC(static_cast<uint64_t>(count) * sizeof(TOUCHINPUT)));
        if (!inputs)
            return false;
    }
    // A frame is added only when the inputs were read. The handle is closed either way.
    if (count > 0 && WinApi.GetTouchInputInfo(handle, static_cast<UINT>(count), inputs, sizeof(TOUCHINPUT))) {
        TOUCH_INPUT_DATA frame;
        Window_MakeTouchFrame(inputs, count, &frame);
        Input_AddTouchData(&frame);
    }
    WinApi.CloseTouchInputHandle(handle);
    if (inputs != local)
        NM_FREE(inputs);
    return true;
}

}  // namespace Nimbal
