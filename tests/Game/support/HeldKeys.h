// Keys held down in the game's window for as long as the driver likes, several at once, while
// the driver looks at the screen: a thread repeats their down events as a keyboard's
// auto-repeat does.
#pragma once

#include <windows.h>

#include <vector>

namespace TolvaneTest {

class CHeldKeys {
public:
    explicit CHeldKeys(HWND window);
    // Releases every key still held.
    ~CHeldKeys();
    CHeldKeys(const CHeldKeys &) = delete;
    CHeldKeys &operator=(const CHeldKeys &) = delete;

    void Hold(WORD virtualKey);
    // Sends the key's release; no repeat of it follows.
    void Release(WORD virtualKey);
    void ReleaseAll();
    bool IsHeld(WORD virtualKey);

private:
    static DWORD WINAPI Repeat(void *self);

    HWND m_Window;
    CRITICAL_SECTION m_Lock;
    std::vector<WORD> m_Keys;
    HANDLE m_Thread = nullptr;
    volatile LONG m_Stop = 0;
};

}  // namespace TolvaneTest
