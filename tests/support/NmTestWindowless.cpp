/*
 * Each watch installs a CBT hook for the thread that builds it, and the hook records two kinds of
 * window on that thread as class-and-caption text: top-level windows created visible, and any
 * window that gets activated. The static hook procedure reaches the live watch through a
 * file-scope pointer, so only one watch may exist at a time, and its destructor clears that
 * pointer. Opened copies those records and then adds every visible top-level window of the process
 * that is still open. ReportWindowlessProgram prints that list and turns it into the program's
 * exit status.
 */
#include "NmTestWindowless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace NimbalTest {

namespace {

// The hook procedure has no context of its own.
CWindowWatch *CurrentWatch = nullptr;

std::wstring Describe(HWND window, const wchar_t *caption)
{
    // Captions and class names longer than the 128-character buffers are cut short.
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    // A creation caption can be a resource ordinal instead of a string pointer, so it is shown as
    // an empty caption and never read.
    return std::wstring(L"class \"") + name + L"\", caption \"" + (caption && !IS_INTRESOURCE(caption) ? caption : L"") + L"\"";
}

struct StillOpen {
    std::vector<std::wstring> *Windows;
};

// This is the EnumWindows callback, and returning TRUE keeps the enumeration going over all
// top-level windows.
BOOL CALLBACK AddOwnWindow(HWND window, LPARAM context)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window)) {
        // Not GetWindowTextW: for another thread's window it waits on that thread's messages.
        wchar_t caption[128] = {};
        InternalGetWindowText(window, caption, 128);
        reinterpret_cast<StillOpen *>(context)->Windows->push_back(Describe(window, caption) + L", still open");
    }
    return TRUE;
}

}  // namespace

bool RunsWindowless()
{
    const char *flag = std::getenv("NM_TEST_WINDOWLESS");
    // Only exactly "1" counts; an unset, empty or other value means the program is not windowless.
    return flag && std::strcmp(flag, "1") == 0;
}

CWindowWatch::CWindowWatch()
{
    CurrentWatch = this;
    // The hook covers only this thread. If it fails, m_Hook stays null, nothing is recorded and
    // the destructor skips the unhook.
    m_Hook = SetWindowsHookExW(WH_CBT, OnCbt, nullptr, GetCurrentThreadId());
}

CWindowWatch::~CWindowWatch()
{
    if (m_Hook)
        UnhookWindowsHookEx(m_Hook);
    CurrentWatch = nullptr;
}

LRESULT CALLBACK CWindowWatch::OnCbt(int code, WPARAM wParam, LPARAM lParam)
{
    const HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_CREATEWND && CurrentWatch) {
        // The window has no text yet: its caption is in the creation's parameters.
        const CREATESTRUCTW *create = reinterpret_cast<CBT_CREATEWNDW *>(lParam)->lpcs;
        // Children are left out, and so are windows created hidden and shown later; those are
        // caught only by activation or by the still-open pass.
        if ((create->style & (WS_VISIBLE | WS_CHILD)) == WS_VISIBLE)
            CurrentWatch->m_Created.push_back(Describe(window, create->lpszName));
    } else if (code == HCBT_ACTIVATE && CurrentWatch) {
        wchar_t caption[128] = {};
        InternalGetWindowText(window, caption, 128);
        CurrentWatch->m_Created.push_back(Describe(window, caption) + L", activated");
    }
    // Creation and activation always go ahead, since the hook only observes.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::vector<std::wstring> CWindowWatch::Opened() const
{
    // Working on a copy keeps the method const and repeatable. A window that was created and is
    // still open therefore appears twice: once as created and once as still open.
    std::vector<std::wstring> opened = m_Created;
    StillOpen still = {&opened};
    EnumWindows(AddOwnWindow, reinterpret_cast<LPARAM>(&still));
    return opened;
}

int ReportWindowlessProgram(const std::vector<std::wstring> &opened)
{
    if (opened.empty())
        return 0;
    std::printf("This program runs as windowless, beside the tests that need the desktop to themselves, "
                "but opened %u window(s):\n",
                unsigned(opened.size()));
    for (const std::wstring &window : opened)
        std::printf("  %ls\n", window.c_str());
    std::printf("Take it off NM_WINDOWLESS_TESTS in tests/CMakeLists.txt.\n");
    return 1;
}

}  // namespace NimbalTest
