#include "HeldKeys.h"

#include "GameDriver.h"

#include <algorithm>

namespace TolvaneTest {

// With a Direct3D device on the window, Wine reports a key as released about 50 ms after it
// went down unless the down event comes again.
constexpr DWORD KeyRepeatMs = 20;
// Another program may take the focus meanwhile; it is taken back about twice a second.
constexpr int FocusEvery = 25;

CHeldKeys::CHeldKeys(HWND window) : m_Window(window)
{
    InitializeCriticalSection(&m_Lock);
    m_Thread = CreateThread(nullptr, 0, Repeat, this, 0, nullptr);
}

CHeldKeys::~CHeldKeys()
{
    InterlockedExchange(&m_Stop, 1);
    if (m_Thread) {
        WaitForSingleObject(m_Thread, INFINITE);
        CloseHandle(m_Thread);
    }
    ReleaseAll();
    DeleteCriticalSection(&m_Lock);
}

void CHeldKeys::Hold(WORD virtualKey)
{
    EnterCriticalSection(&m_Lock);
    if (std::find(m_Keys.begin(), m_Keys.end(), virtualKey) == m_Keys.end()) {
        m_Keys.push_back(virtualKey);
        INPUT input = KeyInput(virtualKey);
        SendInput(1, &input, sizeof input);
    }
    LeaveCriticalSection(&m_Lock);
}

void CHeldKeys::Release(WORD virtualKey)
{
    // Under the lock, so that no repeat of the key follows its release.
    EnterCriticalSection(&m_Lock);
    const auto held = std::find(m_Keys.begin(), m_Keys.end(), virtualKey);
    if (held != m_Keys.end()) {
        m_Keys.erase(held);
        INPUT input = KeyInput(virtualKey);
        input.ki.dwFlags |= KEYEVENTF_KEYUP;
        SendInput(1, &input, sizeof input);
    }
    LeaveCriticalSection(&m_Lock);
}

void CHeldKeys::ReleaseAll()
{
    EnterCriticalSection(&m_Lock);
    const std::vector<WORD> keys = m_Keys;
    LeaveCriticalSection(&m_Lock);
    for (const WORD key : keys)
        Release(key);
}

bool CHeldKeys::IsHeld(WORD virtualKey)
{
    EnterCriticalSection(&m_Lock);
    const bool held = std::find(m_Keys.begin(), m_Keys.end(), virtualKey) != m_Keys.end();
    LeaveCriticalSection(&m_Lock);
    return held;
}

DWORD WINAPI CHeldKeys::Repeat(void *self)
{
    auto *keys = static_cast<CHeldKeys *>(self);
    for (int round = 0; !InterlockedCompareExchange(&keys->m_Stop, 0, 0); ++round) {
        if (round % FocusEvery == 0)
            Focus(keys->m_Window);
        EnterCriticalSection(&keys->m_Lock);
        for (const WORD key : keys->m_Keys) {
            INPUT input = KeyInput(key);
            SendInput(1, &input, sizeof input);
        }
        LeaveCriticalSection(&keys->m_Lock);
        Sleep(KeyRepeatMs);
    }
    return 0;
}

}  // namespace TolvaneTest
