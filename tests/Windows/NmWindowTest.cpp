// Window-state helpers: class name rule, styles, client size and centring, typed-character filter.
#include <gtest/gtest.h>

#include "Nimbal.h"
#include "NmWindow.h"

using namespace Nimbal;

TEST(NmWindow, ClassNameIsTheTitleOrTheFixedName)
{
    const WINDOW_SYSTEM_STATE saved = WindowState;
    WindowState.ClassName[0] = 0;
    WindowState.Title[0] = 0;
    Window_EnsureClassName();
    EXPECT_STREQ(WindowState.ClassName, L"N123987M");
    WindowState.ClassName[0] = 0;
    SetMainWindowTitleW(L"Puzzle");
    Window_EnsureClassName();
    EXPECT_STREQ(WindowState.ClassName, L"Puzzle");
    SetMainWindowTitleW(L"Other");
    Window_EnsureClassName();
    EXPECT_STREQ(WindowState.ClassName, L"Puzzle") << "a made class name stays";
    WindowState = saved;
}

TEST(NmWindow, StylesFollowTheTableAndTheSettings)
{
    struct Case { int kind, windowMode, altEnter, visible, resizable, layered, click; DWORD style, ex; int show; };
    const Case cases[] = {
        {0, 1, 0, 0, 0, 0, 0, 0x80CA0000, 0x100, 5},
        {8, 1, 0, 0, 0, 0, 0, 0x81CB0000, 0x100, 3},
        {2, 1, 1, 1, 1, 0, 0, 0x80080000 | 0x10000 | 0x10000000 | 0x40000, 0, 5},
        {3, 1, 0, 0, 0, 1, 1, 0x80CA0000, 0x80 | 0x80000 | 0x20, 5},
        {7, 0, 1, 1, 1, 1, 1, 0x80000000, 0x8, 5},
        {12, 1, 0, 0, 0, 0, 0, 0x80CA0000, 0x100, 5},
    };
    for (const Case &c : cases) {
        const WINDOW_STYLE s = Window_ComputeStyle(c.kind, c.windowMode, c.altEnter, c.visible, c.resizable, c.layered, c.click);
        EXPECT_EQ(s.Style, c.style) << "kind " << c.kind;
        EXPECT_EQ(s.ExStyle, c.ex) << "kind " << c.kind;
        EXPECT_EQ(s.ShowCommand, c.show) << "kind " << c.kind;
    }
    EXPECT_EQ(SetWindowStyleKind(12), -1);
}

TEST(NmWindow, ClientSizeFollowsDpiScaleAndRequests)
{
    const WINDOW_SYSTEM_STATE saved = WindowState;
    WindowState.MainWindow = nullptr;
    WindowState.ScaleSet = 0;
    WindowState.ScaleX = WindowState.ScaleY = 1.0;
    WindowState.RequestedClientSize = 0;
    int w = 0, h = 0;
    Window_ComputeClientSize(640, 480, 144, 144, &w, &h);
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 720);
    EXPECT_DOUBLE_EQ(WindowState.ScaleX, 1.5);

    WindowState.ScaleSet = 0;
    WindowState.ScaleX = WindowState.ScaleY = 1.0;
    Window_ComputeClientSize(640, 480, 96, 96, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    SetWindowScale(2, 0);
    EXPECT_DOUBLE_EQ(WindowState.ScaleX, 2.0);
    EXPECT_DOUBLE_EQ(WindowState.ScaleY, 2.0);
    SetWindowScale(0, 0);
    EXPECT_DOUBLE_EQ(WindowState.ScaleX, 1.0);
    EXPECT_DOUBLE_EQ(WindowState.ScaleY, 1.0);
    WindowState = saved;
}

TEST(NmWindow, CentringTruncatesHalvesTowardZero)
{
    const RECT r = Window_CenterRect({-3, -26, 643, 483}, 0, 0, 1024, 768);
    EXPECT_EQ(r.left, -3 + (1024 - 646) / 2);
    EXPECT_EQ(r.top, -26 + (768 - 509) / 2);
    const RECT second = Window_CenterRect({0, 0, 101, 101}, 1920, -10, 100, 100);
    EXPECT_EQ(second.left, 1920 + 0);   // (100 - 101) / 2 truncates to 0
    EXPECT_EQ(second.top, -10);
}

TEST(NmWindow, TypedCharactersAreFilteredForTextInput)
{
    const WINDOW_SYSTEM_STATE saved = WindowState;
    WindowState.OsCode = 268;
    WindowState.CharRepeatFilterOff = 0;
    WindowState.CharRepeatCustom = 0;
    WindowState.LastTypedChar = 0;
    WindowState.LastTypedTime = -1000;
    EXPECT_EQ(Window_FilterTypedChar(10, 0), 13);
    EXPECT_EQ(Window_FilterTypedChar(2, 100), -1);
    EXPECT_EQ(Window_FilterTypedChar(8, 200), 8);
    EXPECT_EQ(Window_FilterTypedChar('a', 300), 'a');
    EXPECT_EQ(Window_FilterTypedChar('a', 330), -1) << "a repeat within 40 ms";
    EXPECT_EQ(Window_FilterTypedChar('a', 380), 'a');
    EXPECT_EQ(Window_EditingKeyCode(0x2E), 16);
    EXPECT_EQ(Window_EditingKeyCode(0x22), 21);
    EXPECT_EQ(Window_EditingKeyCode('A'), -1);
    WindowState = saved;
}
