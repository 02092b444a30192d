// Drives the real Tolvane.exe as a player would: starts it in a fresh folder, finds its windows,
// answers the start-up question and presses keys with SendInput, and reads what it left.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace TolvaneTest {

class CGameRun {
public:
    // A fresh folder of this name under the working folder, holding the game's data files
    // (not its save); the game is started there, its frames paced `speed` times as fast as its
    // own pace.
    explicit CGameRun(const std::wstring &folder, bool keepFolder = false, int speed = 1);
    ~CGameRun();
    CGameRun(const CGameRun &) = delete;
    CGameRun &operator=(const CGameRun &) = delete;

    bool Started() const { return m_Process != nullptr; }
    // A visible top-level window of the game with this caption, or null after the timeout.
    HWND WaitForWindow(const wchar_t *caption, int timeoutMs) const;
    // Whether the game has shown a window of this caption since it started (checked now).
    bool HasWindow(const wchar_t *caption) const;
    // Brings the window forward and sends the key down, repeating it while held, then up.
    static void PressKey(HWND window, WORD virtualKey, int holdMs);
    // Holds the key down in the window until `done` says so (asked every half second) or the
    // time is up; whether it was done.
    static bool HoldKeyUntil(HWND window, WORD virtualKey, int timeoutMs, const std::function<bool()> &done);
    // Waits for the game's frame loop to run (the loading before it takes many seconds on a
    // busy machine): S is held until the game has saved its screen; whether it did.
    bool WaitForFrameLoop(HWND window, int timeoutMs) const;
    // Presses the key in the window until the window is gone (a few tries, as another
    // program may take the focus meanwhile); whether it went.
    bool PressUntilGone(HWND window, WORD virtualKey, int holdMs) const;
    // The exit code, or -2 when the game is still running after the timeout (it is then ended).
    int WaitForExit(int timeoutMs);
    DWORD ProcessId() const { return m_ProcessId; }
    // Puts the cursor mid-screen and answers No to the start-up question: the game window, or
    // null when either window did not come.
    HWND OpenWindowed(int timeoutMs);
    // The best score in the folder's save file, or -1 when the file is missing or not 4 bytes.
    long long StoredBest() const;

    std::wstring Path(const std::wstring &name) const { return m_Folder + L"\\" + name; }
    std::string ReadFile(const std::wstring &name) const;

private:
    std::wstring m_Folder;
    HANDLE m_Process = nullptr;
    DWORD m_ProcessId = 0;
};

// The build folder (Windows form) from NM_BINARY_DIR.
std::wstring BinaryDir();
// Copies the game's data files (everything beside Tolvane.exe but what a play left there: log,
// saved screen and save) into the folder.
void CopyGameData(const std::wstring &folder);
// Whether the log's last leak list is empty.
bool LogEndsWithEmptyLeakList(const std::string &log);
// Brings the window forward unless it has the focus already.
void Focus(HWND window);
// A key-down event for SendInput (add KEYEVENTF_KEYUP for the release).
INPUT KeyInput(WORD virtualKey);

}  // namespace TolvaneTest
