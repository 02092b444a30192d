#include "GameDriver.h"

#include "NmTestFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace TolvaneTest {

std::wstring BinaryDir()
{
    const char *binary = std::getenv("NM_BINARY_DIR");
    return NimbalTest::HostPath(binary ? binary : ".");
}

// What a game played in the build's folder (./build.sh play) leaves there: its log, saved
// screen and save, which a fresh run must not start with.
static bool IsLeftByAPlay(const std::wstring &name)
{
    return name == L"Log.txt" || name == L"Save.bmp" || name == L"data";
}

// Copies the folder's files and subfolders, but not the program itself nor, at the top, what a
// play left.
static void CopyTree(const std::wstring &from, const std::wstring &to, bool top)
{
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L".." || name == L"Tolvane.exe" || (top && IsLeftByAPlay(name)))
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CopyTree(from + L"\\" + name, to + L"\\" + name, false);
        else
            CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE);
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

void CopyGameData(const std::wstring &folder) { CopyTree(BinaryDir() + L"\\game", folder, true); }

CGameRun::CGameRun(const std::wstring &folder, bool keepFolder, int speed)
{
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    m_Folder = std::wstring(here) + L"\\" + folder;
    if (!keepFolder)
        NimbalTest::RemoveTestTree(m_Folder);
    const std::wstring game = BinaryDir() + L"\\game";
    CopyGameData(m_Folder);

    std::wstring command = L"\"" + game + L"\\Tolvane.exe\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    // The game inherits the variable, set for its start only.
    SetEnvironmentVariableW(L"TOLVANE_TEST_SPEED", speed > 1 ? std::to_wstring(speed).c_str() : nullptr);
    const BOOL created =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, m_Folder.c_str(), &si, &pi);
    SetEnvironmentVariableW(L"TOLVANE_TEST_SPEED", nullptr);
    if (!created)
        return;
    CloseHandle(pi.hThread);
    m_Process = pi.hProcess;
    m_ProcessId = pi.dwProcessId;
}

CGameRun::~CGameRun()
{
    if (m_Process) {
        if (WaitForSingleObject(m_Process, 0) == WAIT_TIMEOUT)
            TerminateProcess(m_Process, 3);
        CloseHandle(m_Process);
    }
}

struct WindowSearch {
    DWORD Process;
    const wchar_t *Caption;
    HWND Found;
};

static BOOL CALLBACK MatchWindow(HWND window, LPARAM context)
{
    auto *search = reinterpret_cast<WindowSearch *>(context);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    if (process == search->Process && IsWindowVisible(window) && wcscmp(caption, search->Caption) == 0) {
        search->Found = window;
        return FALSE;
    }
    return TRUE;
}

bool CGameRun::HasWindow(const wchar_t *caption) const
{
    WindowSearch search = {m_ProcessId, caption, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.Found != nullptr;
}

HWND CGameRun::WaitForWindow(const wchar_t *caption, int timeoutMs) const
{
    for (int waited = 0; waited <= timeoutMs; waited += 50) {
        WindowSearch search = {m_ProcessId, caption, nullptr};
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.Found)
            return search.Found;
        if (m_Process && WaitForSingleObject(m_Process, 0) != WAIT_TIMEOUT)
            return nullptr;
        Sleep(50);
    }
    return nullptr;
}

// Keys go to the focused window; the window manager takes a moment to move the focus.
void Focus(HWND window)
{
    if (window && GetForegroundWindow() != window) {
        SetForegroundWindow(window);
        Sleep(100);
    }
}

INPUT KeyInput(WORD virtualKey)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = WORD(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    // The arrows share their scan codes with the number pad; the flag tells them apart.
    const bool extended = virtualKey == VK_LEFT || virtualKey == VK_RIGHT || virtualKey == VK_UP ||
                          virtualKey == VK_DOWN;
    input.ki.dwFlags = extended ? KEYEVENTF_EXTENDEDKEY : 0;
    return input;
}

// With a Direct3D device on the window, Wine reports a key as released about 50 ms after it
// went down; repeating the down event, as a keyboard's auto-repeat does, keeps it held.
constexpr int RepeatMs = 20;

void CGameRun::PressKey(HWND window, WORD virtualKey, int holdMs)
{
    Focus(window);
    INPUT input = KeyInput(virtualKey);
    for (int held = 0;; held += RepeatMs) {
        SendInput(1, &input, sizeof input);
        if (held >= holdMs)
            break;
        Sleep(DWORD(std::min(RepeatMs, holdMs - held)));
    }
    input.ki.dwFlags |= KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
}

bool CGameRun::HoldKeyUntil(HWND window, WORD virtualKey, int timeoutMs, const std::function<bool()> &done)
{
    INPUT input = KeyInput(virtualKey);
    bool finished = false;
    const DWORD start = GetTickCount();
    for (int sent = 0; !finished && int(GetTickCount() - start) < timeoutMs; ++sent) {
        // Another program may have taken the focus meanwhile.
        if (sent % 25 == 0)
            Focus(window);
        SendInput(1, &input, sizeof input);
        Sleep(RepeatMs);
        finished = sent % 25 == 24 && done();
    }
    input.ki.dwFlags |= KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
    return finished;
}

bool CGameRun::WaitForFrameLoop(HWND window, int timeoutMs) const
{
    const std::wstring shot = Path(L"Save.bmp");
    DeleteFileW(shot.c_str());  // left by an earlier run in a kept folder
    return HoldKeyUntil(window, 'S', timeoutMs,
                        [&] { return GetFileAttributesW(shot.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

bool CGameRun::PressUntilGone(HWND window, WORD virtualKey, int holdMs) const
{
    // The game reads no keys while it loads, which takes many seconds on a busy machine.
    for (int attempt = 0; attempt < 20; ++attempt) {
        PressKey(window, virtualKey, holdMs);
        for (int waited = 0; waited < 3000; waited += 50) {
            if (!IsWindow(window) || !IsWindowVisible(window))
                return true;
            Sleep(50);
        }
    }
    return false;
}

int CGameRun::WaitForExit(int timeoutMs)
{
    if (!m_Process)
        return -3;
    if (WaitForSingleObject(m_Process, DWORD(timeoutMs)) == WAIT_TIMEOUT) {
        TerminateProcess(m_Process, 3);
        WaitForSingleObject(m_Process, 5000);
        return -2;
    }
    DWORD code = 0;
    GetExitCodeProcess(m_Process, &code);
    return int(code);
}

HWND CGameRun::OpenWindowed(int timeoutMs)
{
    SetCursorPos(512, 384);
    const HWND box = WaitForWindow(L"起動確認", timeoutMs);
    if (!box || !PressUntilGone(box, 'N', 50))
        return nullptr;
    return WaitForWindow(L"Tolvane", timeoutMs);
}

long long CGameRun::StoredBest() const
{
    const std::string bytes = ReadFile(L"data\\playData.dat");
    if (bytes.size() != 4)
        return -1;
    int value = 0;
    std::memcpy(&value, bytes.data(), 4);
    return value;
}

std::string CGameRun::ReadFile(const std::wstring &name) const
{
    std::ifstream in(Path(name).c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool LogEndsWithEmptyLeakList(const std::string &log)
{
    const size_t dump = log.rfind("Alloc memory dump");
    if (dump == std::string::npos)
        return false;
    // Only the totals follow the heading when no block was left.
    const std::string tail = log.substr(dump);
    return tail.find("Alloc num:0") != std::string::npos &&
           std::count(tail.begin(), tail.end(), '\n') <= 3;
}

}  // namespace TolvaneTest
