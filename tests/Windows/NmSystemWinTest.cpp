// Engine start-up, message service and shut-down, run for real under the test display.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmApiLock.h"
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmInput.h"
#include "NmInputString.h"
#include "NmSystem.h"
#include "NmTestHandles.h"
#include "NmTestHangGuard.h"
#include "NmTestRunningCopy.h"
#include "NmTextInputRing.h"
#include "NmWindow.h"

using namespace Nimbal;
using NimbalTest::RunningCopy;
using NimbalTest::TakeTextInputRing;

namespace {

std::string ReadLog()
{
    std::ifstream in("Log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Positions of the texts in the log, each searched after the previous one.
void ExpectInOrder(const std::string &log, const std::vector<std::string> &texts)
{
    size_t at = 0;
    for (const std::string &text : texts) {
        const size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << text;
        at = found + text.size();
    }
}

int Count(const std::string &text, const std::string &part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

void Configure(const wchar_t *title)
{
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    // The system layer's tests need no graphics device.
    EnableHardwareDrawing(0);
    SetMainWindowTitleW(title);
    // The class name is kept across runs once made; each test wants its own.
    WindowState.ClassName[0] = 0;
}

}  // namespace

TEST(NmSystemWin, StartsServesFramesClosesAndShutsDownInOrder)
{
    Configure(L"NmSystemWinTest main");
    ASSERT_EQ(InitializeEngine(), 0);
    EXPECT_EQ(EngineInitialized, 1);
    EXPECT_EQ(InitializeEngine(), 0) << "a second start-up does nothing";
    ASSERT_NE(WindowState.MainWindow, nullptr);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SOFTIMAGE].Initialised, 1) << "the soft-image type is registered";
    for (int frame = 0; frame < 10; ++frame)
        EXPECT_EQ(ProcessWindowMessages(), 0);
    PostMessageW(WindowState.MainWindow, WM_CLOSE, 0, 0);
    int result = 0;
    for (int frame = 0; frame < 100 && result == 0; ++frame)
        result = ProcessWindowMessages();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ProcessWindowMessages(), -1) << "every call after the end says -1";
    EXPECT_EQ(ShutdownEngine(), 0);
    EXPECT_EQ(EngineInitialized, 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SOFTIMAGE].Initialised, 0);
    EXPECT_EQ(ShutdownEngine(), 0);

    const std::string log = ReadLog();
    ExpectInOrder(log, {"Nimbalの初期化処理開始\r\n", "\tシステムの情報を出力します", "\tＣＯＭの初期化... 成功",
                        "\tソフトの二重起動検査... 二重起動はされていませんでした",
                        "\tウインドウクラスを登録します... 登録に成功しました",
                        "\tウインドウモード起動用のウインドウを作成します", "\tウインドウの作成に成功しました",
                        // Input: XInput is found, DirectInput gives the keyboard and mouse, no pads.
                        "\tXInput DLL の読み込み中... 成功\r\n", "\tDirectInput関係初期化処理\r\n",
                        "\t\tDirectInput8 の取得を試みます...成功\r\n", "\t\t引き続き初期化処理... 初期化成功\r\n",
                        "\t\tジョイパッドの初期化... \r\n", "\t\t\tXInput 対応コントローラーのチェックを開始します\r\n",
                        "\t\t\t\tXInput 対応コントローラー No.3 の接続は確認できませんでした\r\n",
                        "\t\t\tDirectInput 対応ジョイパッドの列挙終了\r\n",
                        "\t\tジョイパッドの初期化は正常に終了しました\r\n", "\t\tマウスデバイスの初期化... 初期化成功\r\n",
                        "\t\tキーボードデバイスの初期化... 初期化成功\r\n",
                        "\tDirectInput 関連の初期化は正常に終了しました\r\n",
                        "\t文字コードバッファの初期化を行います... 完了しました\r\n",
                        ":Nimbalの初期化処理終了\r\n", "ウインドウを閉じようとしています",
                        "ウインドウが破棄されようとしています", "DirectInput 関連の終了処理... 完了\r\n",
                        "ウィンドウ関連の終了処理... 完了\r\n",
                        "ＣＯＭを終了... 完了\r\n", "Alloc memory dump\r\n"});
    EXPECT_EQ(log.find("Nimbalの初期化処理失敗"), std::string::npos);
    EXPECT_EQ(log.find("入力ナンバー"), std::string::npos) << "no pad under the test display";
    // The leak list is the part after the last dump title: no block may be listed there.
    const std::string leaks = log.substr(log.rfind("Alloc memory dump"));
    EXPECT_EQ(leaks.find("user size:"), std::string::npos) << leaks;
    EXPECT_NE(leaks.find("Alloc num:0"), std::string::npos) << leaks;
}

TEST(NmSystemWin, KeysSentToTheWindowReadBackAsKeyCodes)
{
    Configure(L"NmSystemWinTest keys");
    ASSERT_EQ(InitializeEngine(), 0);
    SetForegroundWindow(WindowState.MainWindow);
    const auto send = [](WORD virtualKey, DWORD flags) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = virtualKey;
        input.ki.dwFlags = flags;
        return SendInput(1, &input, sizeof(input));
    };
    // The keys reach the window through the system's queue: serve frames until they arrived.
    const auto serveUntil = [](int key, int down) {
        for (int frame = 0; frame < 400 && IsKeyDown(key) != down; ++frame) {
            ProcessWindowMessages();
            Sleep(5);
        }
    };
    ASSERT_EQ(send('Z', 0), 1u);
    ASSERT_EQ(send(VK_DOWN, 0), 1u);
    serveUntil(0xD0, 1);
    EXPECT_EQ(IsKeyDown(0x2C), 1);
    EXPECT_EQ(IsKeyDown(0xD0), 1);
    EXPECT_EQ(IsKeyDown(0x2D), 0);
    unsigned char keys[256];
    ASSERT_EQ(GetAllKeyStates(keys), 0);
    for (int key = 0; key < 256; ++key)
        EXPECT_EQ(keys[key], key == 0x2C || key == 0xD0 ? 1 : 0) << key;
    EXPECT_EQ(GetJoypadStateBits(0x1000), 0x11) << "Z gives 0x10 and the down arrow 1";
    EXPECT_EQ(GetJoypadStateBits(1), 0) << "pad 1 alone reads no keys";

    ASSERT_EQ(send('Z', KEYEVENTF_KEYUP), 1u);
    ASSERT_EQ(send(VK_DOWN, KEYEVENTF_KEYUP), 1u);
    serveUntil(0xD0, 0);
    InputState.KeyboardReadTime = 0;
    EXPECT_EQ(GetJoypadStateBits(0x1000), 0);
    EXPECT_EQ(ShutdownEngine(), 0);
}

TEST(NmSystemWin, TypedCharactersReachTheTextInputRingInOrder)
{
    Configure(L"NmSystemWinTest characters");
    ASSERT_EQ(InitializeEngine(), 0);
    ProcessWindowMessages();
    TakeTextInputRing();
    // A pair, a line feed (taken as enter), a dropped control code; no code twice in a row,
    // since a repeat within the filter's window is dropped.
    const wchar_t typed[] = {L'a', 0xD83D, 0xDE00, L'b', L'\n', 2, L'a', 3};
    for (wchar_t unit : typed)
        PostMessageW(WindowState.MainWindow, WM_CHAR, unit, 1);
    std::u16string taken;
    for (int frame = 0; frame < 20 && taken.size() < 7; ++frame) {
        ProcessWindowMessages();
        taken += TakeTextInputRing();
    }
    EXPECT_EQ(taken, u"a\U0001F600b\ra\x03");
    EXPECT_EQ(ShutdownEngine(), 0);
}

TEST(NmSystemWin, DoubledKeysAreToldApartByTheTimesTheyWereSent)
{
    Configure(L"NmSystemWinTest doubled keys");
    ASSERT_EQ(InitializeEngine(), 0);
    ProcessWindowMessages();
    TakeTextInputRing();
    const int osCode = WindowState.OsCode;
    WindowState.OsCode = 268;  // the doubled-key filter is the one of Windows 10 and later
    // Each pair is posted, then both are handled in one frame, as after a long frame: a pair
    // sent 200 ms apart is two presses, one sent at once is a key doubled.
    struct Case
    {
        const char *Name;
        UINT Message;
        WPARAM Code;
        DWORD Gap;
        std::u16string Taken;
    };
    const Case cases[] = {
        {"a letter typed twice", WM_CHAR, 'l', 200, u"ll"},
        {"delete pressed twice", WM_KEYDOWN, VK_DELETE, 200, u"\x10\x10"},
        {"a letter doubled", WM_CHAR, 'l', 0, u"l"},
        {"delete doubled", WM_KEYDOWN, VK_DELETE, 0, u"\x10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WindowState.LastTypedChar = 0;
        const DWORD start = GetTickCount();
        PostMessageW(WindowState.MainWindow, c.Message, c.Code, 1);
        Sleep(c.Gap);
        PostMessageW(WindowState.MainWindow, c.Message, c.Code, 1);
        const DWORD posting = GetTickCount() - start;
        ProcessWindowMessages();
        const std::u16string taken = TakeTextInputRing();
        if (c.Gap == 0 && posting >= 30) {
            // The machine stalled between the two posts: they are no doubled key any more.
            std::printf("%s: posted %lu ms apart, not checked\n", c.Name, static_cast<unsigned long>(posting));
            continue;
        }
        EXPECT_EQ(taken, c.Taken);
    }
    WindowState.OsCode = osCode;
    EXPECT_EQ(ShutdownEngine(), 0);
}

TEST(NmSystemWin, TwentyFourBitScreenIsRefusedBeforeAnythingStarts)
{
    Configure(L"NmSystemWinTest depth");
    // SetScreenMode refuses 24 bits; a depth stored by other means is still caught at start.
    EXPECT_EQ(SetScreenMode(640, 480, 24, 60), -1);
    GraphicsScreenState.ColorBits = 24;
    EXPECT_EQ(InitializeEngine(), -1);
    EXPECT_EQ(GetLastEngineErrorCode(), kErrorDepth24);
    EXPECT_EQ(EngineInitialized, 0);
    EXPECT_EQ(EngineStarting, 0);
    EXPECT_EQ(WindowState.MainWindow, nullptr);
    ExpectInOrder(ReadLog(), {"\tNimbalは２４ビットカラーモードに対応していません\r\n", ":Nimbalの初期化処理失敗\r\n"});

    SetScreenMode(640, 480, 32, 60);
    ASSERT_EQ(InitializeEngine(), 0);
    EXPECT_EQ(ShutdownEngine(), 0);
    SetScreenMode(640, 480, 16, 60);
}

TEST(NmSystemWin, ScreenModeCheckInExclusiveFullScreenEnds)
{
    // The display offers no mode at all, so only the bounded retries end the check; a window
    // of the same class then stops the start-up before a full-screen window is made. The check
    // runs only for a full screen that changes the display's mode, which nothing else asks for.
    struct Case { int software; const char *second; };
    const Case cases[] = {
        {1, "設定されている画面設定 640x480 16bit color"},   // 32-bit acceptance tried once
        {0, "設定されている画面設定 640x480 32bit color"},   // the mode was switched to 32 bits
    };
    const wchar_t *title = L"NmSystemWinTest modes";
    RunningCopy other(title);
    ASSERT_NE(other.Window, nullptr);
    Graphics_Display_FreeInfo_Win();
    auto *display = static_cast<DISPLAY_INFO *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DISPLAY_INFO)));
    ASSERT_NE(display, nullptr);
    GraphicsScreenState.Displays = display;
    GraphicsScreenState.DisplayCount = 1;
    for (const Case &c : cases) {
        Configure(title);
        ChangeWindowMode(0);
        GraphicsScreenState.RequestedFitMode = GraphicsScreenState.FullScreenFitMode = 1;
        GraphicsScreenState.SoftwareRequested = c.software;
        SetScreenMode(640, 480, 16, 60);
        EXPECT_EQ(InitializeEngine(), -1);
        EXPECT_EQ(GetLastEngineErrorCode(), kErrorDoubleStart);
        const std::string log = ReadLog();
        const std::string start = log.substr(log.rfind("Nimbalの初期化処理開始"));
        ExpectInOrder(start, {"設定されている画面設定 640x480 16bit color", "対応している画面モードなし", c.second,
                              "対応している画面モードなし", "ソフトの二重起動検査"});
        EXPECT_EQ(Count(start, "設定されている画面設定"), 2) << "two rounds, then the check ends";
        EXPECT_EQ(Count(start, "対応している画面モードなし"), 2);
    }
    GraphicsScreenState.SoftwareRequested = 0;
    GraphicsScreenState.RequestedFitMode = GraphicsScreenState.FullScreenFitMode = 0;
    Graphics_Display_FreeInfo_Win();
    SetScreenMode(640, 480, 16, 60);
    ChangeWindowMode(1);
    other.Close();
}

TEST(NmSystemWin, SecondCopyIsRefusedAndALaterStartSucceeds)
{
    const wchar_t *title = L"NmSystemWinTest double";
    RunningCopy other(title);
    ASSERT_NE(other.Window, nullptr);

    Configure(title);
    EXPECT_EQ(InitializeEngine(), -1);
    EXPECT_EQ(GetLastEngineErrorCode(), kErrorDoubleStart);
    EXPECT_EQ(EngineInitialized, 0);
    EXPECT_EQ(WindowState.MainWindow, nullptr);
    EXPECT_NE(ReadLog().find("二重起動されています、ソフトを終了します"), std::string::npos);
    // The refusal closes the lock's events and its maker at once, not at some later end.
    EXPECT_EQ(Window_ApiLock_State().EventsCreated, 0);
    EXPECT_EQ(Window_ApiLock_State().Queue[0].Event, nullptr);

    other.Close();
    ASSERT_EQ(InitializeEngine(), 0) << "the failed start-up left nothing behind";
    EXPECT_EQ(ProcessWindowMessages(), 0);
    EXPECT_EQ(ShutdownEngine(), 0);
}

TEST(NmSystemWin, ActivationMessagesWhileDispatchingAreQueuedAndReplayedInOrder)
{
    WINDOW_SYSTEM_STATE saved = WindowState;
    WindowState.InService = 1;
    WindowState.CreatingWindow = 0;
    WindowState.ActivationCount = WindowState.ActivationHead = WindowState.ActivationTail = 0;
    for (int i = 0; i < kActivationQueueSize; ++i)
        Window_OnActivateQueued(i, 0, 0, 0);
    EXPECT_EQ(WindowState.ActivationCount, kActivationQueueSize);
    EXPECT_EQ(WindowState.ActivationQueue[0].WParam, 0u);
    EXPECT_EQ(WindowState.ActivationQueue[511].WParam, 511u);
    // The 513th is handled at once: the active flag follows it and nothing more is queued.
    WindowState.Active = 0;
    Window_OnActivateQueued(WA_ACTIVE, 0, 0, 1);
    EXPECT_EQ(WindowState.ActivationCount, kActivationQueueSize);
    EXPECT_EQ(WindowState.Active, 1);
    // Outside the service an activation is handled at once too.
    WindowState.ActivationCount = WindowState.ActivationHead = WindowState.ActivationTail = 0;
    WindowState.InService = 0;
    Window_OnActivateQueued(WA_INACTIVE, 0, 0, 1);
    EXPECT_EQ(WindowState.ActivationCount, 0);
    EXPECT_EQ(WindowState.Active, 0);
    WindowState = saved;
}

TEST(NmSystemWin, ServiceCalledFromItsOwnTextInputStepReturnsAtOnce)
{
    WindowState.ServiceReentryGuard = 1;
    WindowState.QuitFlag = 1;
    EXPECT_EQ(System_PumpMessages(), 0);
    WindowState.ServiceReentryGuard = 0;
    WindowState.QuitFlag = 0;
}

std::vector<int> SeenActivations;
void RecordActivation(int active, intptr_t) { SeenActivations.push_back(active); }

TEST(NmSystemWin, QueuedActivationsAreReplayedInOrderByTheService)
{
    Configure(L"NmSystemWinTest replay");
    ASSERT_EQ(InitializeEngine(), 0);
    EXPECT_EQ(ProcessWindowMessages(), 0);
    WindowState.ActivationCallback = RecordActivation;
    // Queued while a service dispatches, then replayed by the next one in arrival order, ahead
    // of whatever the display sends meanwhile (another program may take the focus). Each pair
    // starts from the opposite state, so both entries change it and reach the callback.
    const WPARAM orders[2][2] = {{WA_INACTIVE, WA_ACTIVE}, {WA_ACTIVE, WA_INACTIVE}};
    for (const auto &order : orders) {
        Window_OnActivate(order[0] == WA_ACTIVE ? WA_INACTIVE : WA_ACTIVE, 0, 0, 1);
        SeenActivations.clear();
        WindowState.InService = 1;
        Window_OnActivateQueued(order[0], 0, 0, 1);
        Window_OnActivateQueued(order[1], 0, 0, 1);
        WindowState.InService = 0;
        EXPECT_EQ(WindowState.ActivationCount, 2);
        EXPECT_TRUE(SeenActivations.empty()) << "nothing is handled while queued";
        EXPECT_EQ(ProcessWindowMessages(), 0);
        EXPECT_EQ(WindowState.ActivationCount, 0);
        ASSERT_GE(SeenActivations.size(), 2u);
        EXPECT_EQ(SeenActivations[0], order[0] == WA_ACTIVE ? 1 : 0);
        EXPECT_EQ(SeenActivations[1], order[1] == WA_ACTIVE ? 1 : 0);
    }
    WindowState.ActivationCallback = nullptr;
    EXPECT_EQ(ShutdownEngine(), 0);
}

TEST(NmSystemWin, SizePositionAndDisplayMessagesAfterStartUp)
{
    Configure(L"NmSystemWinTest size");
    ASSERT_EQ(InitializeEngine(), 0);
    HWND window = WindowState.MainWindow;
    RECT r;

    // A position set after start-up is applied once; a resize later keeps the window where it
    // was moved since.
    SetMainWindowPosition(40, 50);
    GetWindowRect(window, &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 50);
    MoveWindow(window, 300, 200, r.right - r.left, r.bottom - r.top, TRUE);
    SendMessageW(window, WM_SIZE, SIZE_RESTORED, 0);
    GetWindowRect(window, &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);

    // Maximised straight from minimised, without Alt+Enter: the size is not taken as a maximise.
    const int altEnter = WindowState.AltEnterAllowed;
    WindowState.AltEnterAllowed = 0;
    ShowWindow(window, SW_MINIMIZE);
    ShowWindow(window, SW_MAXIMIZE);
    EXPECT_EQ(WindowState.Maximized, 0);
    ShowWindow(window, SW_RESTORE);
    ShowWindow(window, SW_MAXIMIZE);
    EXPECT_EQ(WindowState.Maximized, 1);
    ShowWindow(window, SW_RESTORE);
    WindowState.AltEnterAllowed = altEnter;

    // A display change the program survives is marked in window mode too.
    WindowState.DisplayChanged = 0;
    SendMessageW(window, WM_DISPLAYCHANGE, GetScreenColorDepth(), 0);
    EXPECT_EQ(WindowState.DisplayChanged, 1);
    EXPECT_EQ(ShutdownEngine(), 0);
}

TEST(NmSystemWin, MenuItemsLabelsAndVisibility)
{
    Configure(L"NmSystemWinTest menu");
    ASSERT_EQ(InitializeEngine(), 0);
    HMENU menu = CreateMenu();
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 201, L"Open");
    AppendMenuW(sub, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(sub, MF_STRING, 202, L"Quit");
    // The popup gets an identifier of its own: by default it takes its menu's handle, and a
    // handle can happen to equal another item's identifier.
    MENUITEMINFOW popup = {};
    popup.cbSize = sizeof popup;
    popup.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    popup.wID = 200;
    popup.hSubMenu = sub;
    popup.dwTypeData = const_cast<wchar_t *>(L"File");
    InsertMenuItemW(menu, 0, TRUE, &popup);
    WindowState.Menu = menu;
    WindowState.MenuInUse = 1;

    MENUITEMINFOW info;
    EXPECT_EQ(System_GetMenuItemInfo(sub, 0, &info), 0);
    EXPECT_EQ(info.wID, 201u);
    EXPECT_EQ(std::wstring(WindowState.MenuLabelBuffer), L"Open");
    EXPECT_EQ(System_GetMenuItemInfo(sub, 1, &info), 1);  // the separator
    EXPECT_EQ(System_GetMenuItemInfo(sub, 9, &info), -1);
    WindowState.MenuItemCount = 0;
    EXPECT_EQ(Window_CollectMenuItems(menu), 0);
    EXPECT_EQ(WindowState.MenuItemCount, 3);  // File, Open and Quit
    wchar_t label[128];
    ASSERT_EQ(Window_GetMenuItemLabel(202, label), 0);
    EXPECT_EQ(std::wstring(label), L"Quit");
    EXPECT_EQ(Window_GetMenuItemLabel(999, label), -1);

    EXPECT_EQ(SetMenuVisible(1), 0);
    EXPECT_EQ(GetMenu(WindowState.MainWindow), menu);
    EXPECT_EQ(SetMenuVisible(0), 0);
    EXPECT_EQ(GetMenu(WindowState.MainWindow), nullptr);
    EXPECT_EQ(SetMenuVisible(1), 0);
    EXPECT_EQ(GetMenu(WindowState.MainWindow), menu);
    EXPECT_EQ(ShutdownEngine(), 0);
    EXPECT_EQ(WindowState.Menu, nullptr) << "shut-down removes the menu";
}

namespace {

// Threads that serve messages all the while the engine ends and starts again on a thread of
// its own, so that one of them races each start, and each end's release, for the lock.
struct EngineRaces
{
    int Rounds;
    volatile LONG Done;
    volatile LONG Stop;
    int Before, After;
};

DWORD WINAPI ServeUntilStopped(void *parameter)
{
    auto &races = *static_cast<EngineRaces *>(parameter);
    while (!races.Stop)
        ProcessWindowMessages();
    return 0;
}

// The engine's own thread: each round ends the engine and starts it again.
DWORD WINAPI EndAndStartWhileServed(void *parameter)
{
    constexpr int kServers = 2;
    auto &races = *static_cast<EngineRaces *>(parameter);
    // A first start and end outside the count: what they leave for good (libraries loaded,
    // the system's own first-use objects) is no growth.
    if (InitializeEngine() != 0)
        return 1;
    ShutdownEngine();
    races.Before = NimbalTest::CountOpenHandles();
    HANDLE servers[kServers];
    for (HANDLE &server : servers)
        server = CreateThread(nullptr, 0, ServeUntilStopped, &races, 0, nullptr);
    int failed = 0;
    for (int round = 0; round < races.Rounds && !failed; ++round) {
        failed = InitializeEngine() != 0;
        ShutdownEngine();
        InterlockedIncrement(&races.Done);
    }
    InterlockedExchange(&races.Stop, 1);
    WaitForMultipleObjects(kServers, servers, TRUE, INFINITE);
    for (HANDLE server : servers)
        CloseHandle(server);
    // The servers' last calls may have made the lock's events again: an end with the lock
    // free closes them.
    InitializeEngine();
    ShutdownEngine();
    races.After = NimbalTest::CountOpenHandles();
    return failed ? 2 : 0;
}

}  // namespace

// Threads serving messages while the engine starts again after an end all get the one lock the
// start uses: no round hangs, and the rounds leave no handle behind (the lock's events, made
// once a round, are closed by each end).
TEST(NmSystemWin, ThreadsServingMessagesWhileTheEngineStartsAgainShareOneLock)
{
    Configure(L"NmSystemWinTest races");
    EngineRaces races{20, 0, 0, 0, 0};
    HANDLE engine = CreateThread(nullptr, 0, EndAndStartWhileServed, &races, 0, nullptr);
    ASSERT_NE(engine, nullptr);
    NimbalTest::WaitForThreadsOrEnd(&engine, 1, &races.Done, 6000, "engine end and start with servers racing");
    DWORD result = 99;
    GetExitCodeThread(engine, &result);
    CloseHandle(engine);
    EXPECT_EQ(result, 0u) << "1: the first start failed, 2: a start failed";
    EXPECT_EQ(races.Done, races.Rounds);
    EXPECT_EQ(EngineInitialized, 0);
    EXPECT_LE(races.After, races.Before) << "handles left by the rounds";
}
