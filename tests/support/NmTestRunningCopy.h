// A window of the engine's class name, standing in for a copy of the program already running:
// an engine start that does not allow a second copy fails at its window while it exists.
#pragma once

#include <windows.h>

namespace NimbalTest {

struct RunningCopy {
    const wchar_t *Title;
    HWND Window = nullptr;
    explicit RunningCopy(const wchar_t *title) : Title(title)
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = title;
        if (RegisterClassW(&wc))
            Window = CreateWindowW(title, title, WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, wc.hInstance, nullptr);
    }
    void Close()
    {
        if (Window)
            DestroyWindow(Window);
        Window = nullptr;
        UnregisterClassW(Title, GetModuleHandleW(nullptr));
    }
    ~RunningCopy() { Close(); }
    RunningCopy(const RunningCopy &) = delete;
    RunningCopy &operator=(const RunningCopy &) = delete;
};

}  // namespace NimbalTest
