// Engine start-up and shut-down in their fixed order, and the message service that the game
// runs once a frame with the engine's per-frame services.
#include "NmSystem.h"

#include <windows.h>

#include "NmASyncLoad.h"
#include "NmArchiveDir.h"
#include "NmApiLock.h"
#include "NmBaseImage.h"
#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmCommon.h"
#include "NmFile.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmInput.h"
#include "NmInputString.h"
#include "NmLive2DCubism4.h"
#include "NmLog.h"
#include "NmSoftImage.h"
#include "NmMemory.h"
#include "NmModel.h"
#include "NmMovie.h"
#include "NmNetwork.h"
#include "NmPlatformCall.h"
#include "NmScreenLog.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmTimer.h"
#include "NmWinAPI.h"
#include "NmWindow.h"
#include "Nimbal.h"

namespace Nimbal {

int EngineInitialized = 0;
int EngineStarting = 0;

// How far a start-up got, so that a failed one takes down exactly what it started.
enum StartupLevel
{
    kStartedNothing,
    kStartedFiles,
    kStartedCom,
    kStartedWindow,
    kStartedInput,
    kStartedModules,
};

static int System_CheckScreenMode();
static int System_DesktopBitsPerPixel();
static void System_TearDownPartial(int level);
static void System_RunFrameServices();
static void System_ReplayActivations();
static int System_ServeQueue();
static void System_RunSingleProcessorSoundSteps();

int InitializeEngine()
{
    if (EngineInitialized)
        return 0;
    Window_ApiLock_Enter();
    const int result = System_Startup();
    Window_ApiLock_Leave();
    // A refused start leaves nothing for a later end to close.
    if (result != 0)
        Window_ApiLock_Release();
    return result;
}

int ShutdownEngine()
{
    if (!EngineInitialized)
        return 0;
    Window_ApiLock_Enter();
    const int result = System_Shutdown();
    Window_ApiLock_Leave();
    // The shut-down has just released the entry-point table; the lock's release needs it again.
    WinApi_EnsureLoaded();
    Window_ApiLock_Release();
    return result;
}

int ProcessWindowMessages()
{
    Window_ApiLock_Enter();
    const int result = System_PumpMessages();
    Window_ApiLock_Leave();
    return result;
}

int System_Startup()
{
    if (EngineInitialized)
        return 0;
    // The formatted entry ends the line, as every section title does.
    Log_FormatUtf16(L"Nimbalの初期化処理開始");
    Log_Indent();
    WinApi_EnsureLoaded();
    WindowState.QuitFlag = 0;
    EngineStarting = 1;
    // A fatal heap or system error anywhere must still take the engine down in order; a second
    // one during that shut-down ends the process at once instead of re-entering it.
    System_SetErrorExitShutdown([] {
        System_SetErrorExitShutdown(nullptr);
        System_Shutdown();
    });

    ClearAppEndRequest();
    CharCode_Setup();
    InitDefaultCharFormats();
    ReturnZeroStub();
    ArchiveDir_Initialize();
    SetFileFuncTable(nullptr);
    File_GetCurrentDir(WindowState.StartFolder, sizeof(WindowState.StartFolder));
    Log_SetupFile();

    if (WindowState.WindowMode == 0 && Graphics_Screen_GetFullScreenFitMode() != 0)
        System_CheckScreenMode();

    const int desktopBits = System_DesktopBitsPerPixel();
    if ((desktopBits == 24 && Window_IsWindowOrDesktop()) || GetScreenColorDepth() == 24) {
        Log_AddUtf16(L"Nimbalは２４ビットカラーモードに対応していません\n");
        Log_Unindent();
        Log_FormatUtf16WithError(kErrorDepth24, L"Nimbalの初期化処理失敗");
        System_TearDownPartial(kStartedFiles);
        EngineStarting = 0;
        return -1;
    }

    LARGE_INTEGER frequency;
    const int hasCounter = QueryPerformanceFrequency(&frequency) && frequency.QuadPart != 0;
    System_SetPerfCounterInfo(hasCounter ? frequency.QuadPart : 0, hasCounter);

    Window_LogSystemInfo();
    RegisterGraphRestorer(nullptr);
    Window_InitializeCom();

    int level = kStartedCom;
    // The renderer's slow platform calls run beside the window, input and sound start-ups, but
    // only once a second copy has been ruled out: a refused start then has none to wait for.
    bool failed = Window_Initialize([] { Graphics_Backend_StartEarly_Win(); }) == -1;
    if (!failed) {
        level = kStartedWindow;
        failed = Input_Initialize() == -1;
    }
    if (!failed) {
        level = kStartedInput;
        SoundConvert_Initialize();
        Sound_Initialize();
        BaseImage_Initialize();
        SoftImage_InitModule();
        Movie_Initialize();
        level = kStartedModules;
        failed = Graphics_StartUp() < 0;
    }
    // What the renderer's start-up did not take, a failed start above leaves behind.
    Graphics_Backend_FinishEarly_Win();
    if (failed) {
        // Take down what was started so that a later InitializeEngine can succeed.
        System_TearDownPartial(level);
        Log_Unindent();
        Log_FormatUtf16(L"Nimbalの初期化処理失敗");
        EngineStarting = 0;
        return -1;
    }
    InputString_Initialize();

    EngineInitialized = 1;
    if (Window_IsExclusiveFullScreen() && !WindowState.UserWindow)
        Window_ForceForeground(WindowState.MainWindow, 1);
    ScreenLog_Setup();
    SetDrawTarget(-2);
    SetDrawTarget(-4);
    if (NMD_Initialize() < 0) {
        System_Shutdown();
        Log_Unindent();
        Log_FormatUtf16(L"Nimbalの初期化処理失敗");
        EngineStarting = 0;
        return -1;
    }
    Cubism_Initialize();

    if (WindowState.ClearRequestedClientSizeAfterStart == 1)
        WindowState.RequestedClientSize = 0;
    EngineStarting = 0;
    Log_Unindent();
    Log_FormatUtf16(L"Nimbalの初期化処理終了");
    return 0;
}

int System_Shutdown()
{
    if (!EngineInitialized)
        return 0;
    WinApi_EnsureLoaded();
    SetASyncLoadMode(0);
    while (ASyncLoad_GetPendingCount() > 0) {
        Handle_ProcessDeferredDeletes(0);
        ASyncLoad_ServeMainThreadCalls();
        Sleep(1);
    }
    Handle_ProcessDeferredDeletes(1);
    WindowState.ShuttingDown = 1;

    DeleteAllSoftImages();
    ScreenLog_Shutdown();
    Network_Terminate();
    Cubism_Terminate();
    StopCurrentMusic();
    NMD_Terminate();
    Graphics_ShutDown();
    BaseImage_Terminate();
    SoftImage_EndModule();
    Movie_Terminate();
    Input_Terminate();
    InputString_Terminate();
    Sound_Terminate();
    SoundConvert_Terminate();
    // A platform decoder call still stuck past its bound is waited for a moment, then left to
    // end on its own thread: what it holds is its own.
    PlatformCall_Shutdown();
    Window_Terminate();
    Window_TerminateCom();

    EngineInitialized = 0;
    for (int pass = 0; pass < 1000; ++pass) {
        if (System_PumpMessages() != 0 || WindowState.QuitFlag || WindowState.WindowDestroyed)
            break;
    }
    HWND window = WindowState.MainWindow;
    UnregisterClassW_Compat(WindowState.ClassName, WindowState.Instance);
    // A window that refuses to go is given up after a few seconds rather than waited on for ever.
    for (int tries = 0; tries < 50 && window && FindWindowW_Compat(WindowState.ClassName, nullptr) == window; ++tries) {
        DestroyWindow(window);
        Sleep(100);
    }
    WindowState.MainWindow = nullptr;
    // The window is gone, no longer going: what refuses work while it is being destroyed (font
    // creation) works again, as before the first start.
    WindowState.WindowDestroyed = 0;
    System_SetClipboardWindow(nullptr);
    File_ChangeDir(WindowState.StartFolder);
    ArchiveDir_Terminate();
    Memory_DumpBlocks();
    Log_CloseFile();
    Memory_ReleaseHeaps();
    WinApi_Release();
    return 0;
}

int System_PumpMessages()
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    if (s.ServiceReentryGuard)
        return 0;
    WinApi_EnsureLoaded();
    s.InService = 1;

    if (s.CursorClipRequested && s.Active && !s.Minimized && Window_IsWindowOrDesktop() && !s.CursorClipApplied) {
        POINT p;
        GetCursorPos(&p);
        if (p.x > s.ClientRect.left && p.x <= s.ClientRect.right && p.y > s.ClientRect.top && p.y <= s.ClientRect.bottom) {
            ClipCursor(&s.ClientRect);
            s.CursorClipApplied = 1;
        }
    }
    if (!s.MainWindow) {
        s.InService = 0;
        return s.QuitFlag ? -1 : 0;
    }
    if (!s.UserWindow)
        System_ServeQueue();
    if (GetCurrentThreadId() == s.MainThreadId && !s.MenuAlwaysShown)
        Window_UpdateMenuAutoShow();
    System_ReplayActivations();
    System_RunFrameServices();

    s.ServiceReentryGuard = 1;
    InputString_ProcessFrame();
    s.ServiceReentryGuard = 0;
    s.InService = 0;
    return s.QuitFlag ? -1 : 0;
}

int Window_NeedsActiveWait()
{
    if (GraphicsScreenState.FlipInProgress || WindowState.InPaint || (WindowState.Active && !WindowState.Minimized) ||
        WindowState.UserWindow || WindowState.AlwaysRun || WindowState.InActivationHandling)
        return 0;
    return 1;
}

int Window_WaitWhileInactive()
{
    if (!Window_NeedsActiveWait())
        return 0;
    if (WindowState.QuitFlag || !WindowState.MainWindow)
        return 1;
    WindowState.InactiveWait = 1;
    WindowState.InactiveWaitStart = GetMilliCount();
    for (;;) {
        const int result = System_PumpMessages();
        if (result != 0)
            return result;
        if (WindowState.Active && !WindowState.Minimized)
            return 0;
    }
}

int Window_OnActivateQueued(uint64_t wParam, uint64_t lParam, int appActivation, int noRepaint)
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    if (!s.InService || s.CreatingWindow || s.ActivationCount >= kActivationQueueSize) {
        Window_OnActivate(static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam), appActivation, noRepaint);
        return 0;
    }
    ACTIVATION_ENTRY &entry = s.ActivationQueue[s.ActivationTail];
    entry.WParam = wParam;
    entry.LParam = lParam;
    entry.AppActivation = appActivation;
    s.ActivationTail = (s.ActivationTail + 1) % kActivationQueueSize;
    ++s.ActivationCount;
    return 0;
}

// ---- Helpers -------------------------------------------------------------------------------

// The pass loop: drains the thread's queue and, while the program must wait for
// reactivation, idles at 1 ms per pass.
static int System_ServeQueue()
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    if (s.PendingModeToggle && s.AltEnterAllowed && GetCurrentThreadId() == s.MainThreadId) {
        s.PendingModeToggle = 0;
        ChangeWindowMode(s.WindowMode == 1 ? 0 : (Window_IsExclusiveFullScreen() ? 1 : 0));
        if (s.ModeChangeCallback)
            s.ModeChangeCallback(s.ModeChangeUserValue);
    }
    int passes = 0;
    bool nothingDispatched = false;
    bool firstInactivePass = true;
    for (;;) {
        const bool inactive = (!s.Active || s.Minimized) && !s.AlwaysRun;
        const bool mayStop = s.CloseRequested || s.ActivationCount > 0 || s.AlwaysRun || (s.Active && !s.Minimized);
        if (mayStop && (nothingDispatched || s.QuitFlag))
            break;
        if (inactive) {
            if (firstInactivePass) {
                s.InactiveWait = 1;
                s.InactiveWaitStart = GetMilliCount();
                firstInactivePass = false;
            }
            Sleep(1);
            if (s.RedrawPending && GetMilliCount() - s.LastRedrawTime > 64) {
                if (!s.HasBackImage)
                    Graphics_Screen_RefreshFront();
                s.LastRedrawTime = GetMilliCount();
                s.RedrawPending = 0;
            }
        }
        nothingDispatched = true;
        MSG msg;
        for (;;) {
            bool got = false;
            if (PeekMessageW_Compat(&msg, nullptr, 0, 0, PM_NOREMOVE))
                got = PeekMessageW_Compat(&msg, nullptr, 0, 0, PM_REMOVE) != 0;
            if (!got)
                got = PeekMessageW_Compat(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE) != 0;
            if (!got && s.MainWindow)
                got = PeekMessageW_Compat(&msg, s.MainWindow, 0, 0, PM_REMOVE) != 0;
            if (!got)
                break;
            if (!(s.DialogWindow && IsDialogMessageW_Compat(s.DialogWindow, &msg))) {
                if (msg.message == WM_ACTIVATEAPP && Window_IsWindowOrDesktop())
                    s.Active = LOWORD(msg.wParam);
                if (s.QuitFlag)
                    return 0;
                if (msg.message == WM_QUIT) {
                    s.QuitFlag = 1;
                    RequestAppEnd();
                }
                if (!(s.Accelerators && TranslateAcceleratorW_Compat(s.MainWindow, s.Accelerators, &msg))) {
                    TranslateMessage(&msg);
                    DispatchMessageW_Compat(&msg);
                }
            }
            nothingDispatched = false;
        }
        if (s.DialogWindow && PeekMessageW_Compat(&msg, s.DialogWindow, 0, 0, PM_REMOVE))
            IsDialogMessageW_Compat(s.DialogWindow, &msg);
        if ((!s.Active || s.Minimized) && !s.AlwaysRun) {
            Memory_UpdateHeapTime();
            Network_PumpMessages(1);
            System_RunSingleProcessorSoundSteps();
            Sound_DeleteFinishedHandles();
            Graphics_Backend_ProcessSysMemCaches_Win();
            Handle_ProcessDeferredDeletes(0);
            ASyncLoad_ServeMainThreadCalls();
            Sleep(1);
        }
        if (s.QuitFlag || GetCurrentThreadId() != s.MainThreadId)
            break;
        ++passes;
        if (s.ShuttingDown && passes >= 10)
            break;
    }
    return 0;
}

// Without a sound thread (one processor, or a thread that could not be started) the message
// service runs the thread's services itself.
static void System_RunSingleProcessorSoundSteps()
{
    if (Sound_IsSoundThreadRunning_Win())
        return;
    Sound_ProcessStreamsAndBeeps();
    SoftSound_ProcessAllPlayers();
    Sound_ProcessCyclicList();
    Sound_RemoveFinishedFromPlayingList();
}

// Activation messages that arrived while the queue was being drained, in arrival order.
static void System_ReplayActivations()
{
    WINDOW_SYSTEM_STATE &s = WindowState;
    if (s.CloseRequested)
        return;
    while (s.ActivationCount > 0) {
        const ACTIVATION_ENTRY entry = s.ActivationQueue[s.ActivationHead];
        s.ActivationHead = (s.ActivationHead + 1) % kActivationQueueSize;
        --s.ActivationCount;
        Window_OnActivate(static_cast<WPARAM>(entry.WParam), static_cast<LPARAM>(entry.LParam), entry.AppActivation, 0);
    }
}

static void System_RunFrameServices()
{
    System_RunSingleProcessorSoundSteps();
    Sound_DeleteFinishedHandles();
    Graphics_Backend_ProcessSysMemCaches_Win();
    if (!WindowState.QuitFlag) {
        Handle_ProcessDeferredDeletes(0);
        ASyncLoad_ServeMainThreadCalls();
    }
    Music_ProcessAll();
    Input_UpdateKeyboard(0);
    Input_ProcessPadEffects();
    Network_PumpMessages(1);
    Memory_UpdateHeapTime();
    Sound_CheckOutputDeviceChange();
}

// Looks for the configured screen mode among the chosen display's modes. Ends after the
// 32-bit acceptance has been tried, so a display without any fitting mode cannot hold it.
static int System_CheckScreenMode()
{
    int accept32 = 0;
    for (int round = 0; round < 3; ++round) {
        int width = 640, height = 480;
        const int depth = GetScreenColorDepth();
        GetMainScreenSize(&width, &height);
        Log_FormatUtf16(L"設定されている画面設定 %dx%d %dbit color", width, height, depth);
        Graphics_Display_SetupInfo_Win();
        const int display = Graphics_GetChosenDisplay();
        const int count = CountDisplayModes(display);
        for (int i = 0; i < count; ++i) {
            const DISPLAY_MODE mode = GetDisplayModeInfo(i, display);
            if (mode.Width == width && mode.Height == height && (mode.ColorBits == depth || (accept32 && mode.ColorBits == 32)))
                return 0;
        }
        Log_FormatUtf16(L"対応している画面モードなし");
        if (!(width == 640 && height == 480 && depth == 16))
            return 0;
        if (GraphicsScreenState.SoftwareRequested) {
            if (accept32)
                return 0;
            accept32 = 1;
        } else {
            SetScreenMode(640, 480, 32, GraphicsScreenState.RefreshRate);
        }
    }
    return 0;
}

static int System_DesktopBitsPerPixel()
{
    HDC dc = GetDC(nullptr);
    const int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    ReleaseDC(nullptr, dc);
    return bits;
}

// Reverses the steps of a start-up that failed before the engine was marked initialised.
static void System_TearDownPartial(int level)
{
    if (level >= kStartedModules) {
        Graphics_ShutDown();
        Movie_Terminate();
        SoftImage_EndModule();
        BaseImage_Terminate();
        Sound_Terminate();
        SoundConvert_Terminate();
    }
    if (level >= kStartedInput)
        Input_Terminate();
    if (level >= kStartedCom) {
        // Window_Terminate also stops the loader threads and ends the timer period, which
        // Window_Initialize may have started before it failed.
        WindowState.ShuttingDown = 1;
        Window_Terminate();
        if (WindowState.MainWindow && IsWindow(WindowState.MainWindow))
            DestroyWindow(WindowState.MainWindow);
        UnregisterClassW_Compat(WindowState.ClassName, WindowState.Instance);
        WindowState.MainWindow = nullptr;
    // The window is gone, no longer going: what refuses work while it is being destroyed (font
    // creation) works again, as before the first start.
    WindowState.WindowDestroyed = 0;
    System_SetClipboardWindow(nullptr);
        Window_TerminateCom();
    }
    File_ChangeDir(WindowState.StartFolder);
    ArchiveDir_Terminate();
}

}  // namespace Nimbal
