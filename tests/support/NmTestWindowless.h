// Test programs that open no window run beside the ones that need the desktop to themselves:
// tests/CMakeLists.txt gives them the label "windowless" and NM_TEST_WINDOWLESS=1. A window such
// a program opened could take the focus or the keys from a played test, so the program fails
// when it opens one (NmTestMain.cpp).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace NimbalTest {

// Whether ctest runs this program as a windowless one.
bool RunsWindowless();

// Watches, while it lives, for windows that can take the focus from a played test: top-level
// windows the thread that made it creates visible or activates; one watch at a time. Hidden,
// message-only and child windows do not count.
class CWindowWatch {
public:
    CWindowWatch();
    ~CWindowWatch();
    CWindowWatch(const CWindowWatch &) = delete;
    CWindowWatch &operator=(const CWindowWatch &) = delete;

    // The windows the watched thread showed or activated, then any thread's visible top-level
    // windows still open: a class name and caption each.
    std::vector<std::wstring> Opened() const;

private:
    static LRESULT CALLBACK OnCbt(int code, WPARAM wParam, LPARAM lParam);

    HHOOK m_Hook = nullptr;
    std::vector<std::wstring> m_Created;
};

// 0 when a windowless program opened no window; else 1, after printing the windows and the way
// out.
int ReportWindowlessProgram(const std::vector<std::wstring> &opened);

}  // namespace NimbalTest
