// Window-state helpers: class name rule, styles, client size and centring, typed-character filter,
// the processor speed of the system information.
#include <gtest/gtest.h>

#include <windows.h>
#include <x86intrin.h>

#include "Nimbal.h"
#include "NmInput.h"
#include "NmWindow.h"

using namespace Nimbal;

TEST(NmWindow, ClassNameIsTheTitleOrTheFixedName)
{
    // The whole window state is copied here and put back at the end, so later tests see it
    // unchanged.
    const WINDOW_SYSTEM_STATE saved = WindowState;
    WindowState.ClassName[0] = 0;
    WindowState.Title[0] = 0;
    Window_EnsureClassName();
    // With no title, the class name becomes a fixed string.
    EXPECT_STREQ(WindowState.ClassName, L"N123987M");
    WindowState.ClassName[0] = 0;
    SetMainWindowTitleW(L"Puzzle");
    Window_EnsureClassName();
    EXPECT_STREQ(WindowState.ClassName, L"Puzzle");
    SetMainWindowTitleW(L"Other");
    Window_EnsureClassName();
    // Once a class name exists, Window_EnsureClassName keeps it even after the title changes.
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
        // Each row gives the style kind and the window settings, then the expected style, extended
        // style and show command.
        const WINDOW_STYLE s = Window_ComputeStyle(c.kind, c.windowMode, c.altEnter, c.visible, c.resizable, c.layered, c.click);
        EXPECT_EQ(s.Style, c.style) << "kind " << c.kind;
        EXPECT_EQ(s.ExStyle, c.ex) << "kind " << c.kind;
        EXPECT_EQ(s.ShowCommand, c.show) << "kind " << c.kind;
    }
    // Kind 12 computes the same styles as kind 0 in the table, yet SetWindowStyleKind refuses it
    // with -1.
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
    // 144 dots per inch against 96 gives a scale of 144 / 96 = 1.5, so 640 x 480 becomes 960 x
    // 720.
    Window_ComputeClientSize(640, 480, 144, 144, &w, &h);
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 720);
    EXPECT_DOUBLE_EQ(WindowState.ScaleX, 1.5);

    // The scale and its flag are reset so this case starts from the same state as the first.
    WindowState.ScaleSet = 0;
    WindowState.ScaleX = WindowState.ScaleY = 1.0;
    // At 96 dots per inch the size stays as requested and the scale stays 1.
    Window_ComputeClientSize(640, 480, 96, 96, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);

    SetWindowScale(2, 0);
    EXPECT_DOUBLE_EQ(WindowState.ScaleX, 2.0);
    EXPECT_DOUBLE_EQ(WindowState.ScaleY, 2.0);
    // A scale of zero puts both factors back to 1.
    SetWindowScale(0, 0);
    EXPECT_DOUBLE_EQ(WindowState.ScaleX, 1.0);
    EXPECT_DOUBLE_EQ(WindowState.ScaleY, 1.0);
    WindowState = saved;
}

TEST(NmWindow, CentringTruncatesHalvesTowardZero)
{
    const RECT r = Window_CenterRect({-3, -26, 643, 483}, 0, 0, 1024, 768);
    // The rectangle is 646 x 509 and keeps its own offset, so left = -3 + (1024 - 646) / 2 = -3 +
    // 189 = 186.
    EXPECT_EQ(r.left, -3 + (1024 - 646) / 2);
    EXPECT_EQ(r.top, -26 + (768 - 509) / 2);
    const RECT second = Window_CenterRect({0, 0, 101, 101}, 1920, -10, 100, 100);
    EXPECT_EQ(second.left, 1920 + 0);   // (100 - 101) / 2 truncates to 0
    // top = -10 + (100 - 101) / 2, which is -10 + 0 for the same reason as left.
    EXPECT_EQ(second.top, -10);
}

TEST(NmWindow, TypedCharactersAreFilteredForTextInput)
{
    const WINDOW_SYSTEM_STATE saved = WindowState;
    WindowState.OsCode = 268;
    WindowState.CharRepeatFilterOff = 0;
    WindowState.CharRepeatCustom = 0;
    WindowState.LastTypedChar = 0;
    // A last typed time of -1000 puts the previous character far in the past, so the first 'a'
    // cannot count as a repeat.
    WindowState.LastTypedTime = -1000;
    EXPECT_EQ(Window_FilterTypedChar(10, 0), 13);
    EXPECT_EQ(Window_FilterTypedChar(2, 100), -1);
    EXPECT_EQ(Window_FilterTypedChar(8, 200), 8);
    EXPECT_EQ(Window_FilterTypedChar('a', 300), 'a');
    EXPECT_EQ(Window_FilterTypedChar('a', 330), -1) << "a repeat within 40 ms";
    // This 'a' comes 50 ms after the dropped one and 80 ms after the accepted one, so it passes
    // whichever of the two the filter measures from.
    EXPECT_EQ(Window_FilterTypedChar('a', 380), 'a');
    // Editing keys map to small codes, and any other key gives -1.
    EXPECT_EQ(Window_EditingKeyCode(0x2E), 16);
    EXPECT_EQ(Window_EditingKeyCode(0x22), 21);
    EXPECT_EQ(Window_EditingKeyCode('A'), -1);
    WindowState = saved;
}

TEST(NmWindow, CentringLeavesOutTheTaskbar)
{
    struct Case { const char *name; bool hasBar; RECT bar; int left; LONG x, y; };
    const Case cases[] = {
        {"no taskbar", false, {}, 0, 412, 334},
        {"along the top", true, {0, 0, 1024, 40}, 0, 412, 40 + (728 - 100) / 2},
        {"at the right", true, {984, 0, 1024, 768}, 0, (984 - 200) / 2, 334},
        {"along the bottom", true, {0, 728, 1024, 768}, 0, 412, (728 - 100) / 2},
        {"at the left", true, {0, 0, 60, 768}, 0, 60 + (964 - 200) / 2, 334},
        {"floating: not centred", true, {300, 300, 500, 340}, 0, 0, 0},
        {"display offset", false, {}, 100, 512, 334},
    };
    for (const Case &c : cases) {
        // The window is 200 x 100 on a 1024 x 768 display. With no taskbar it lands at (1024 -
        // 200) / 2 = 412 and (768 - 100) / 2 = 334. A bar along one edge shrinks the area the
        // window is centred in. A bar touching no edge leaves it at (0, 0). A display starting at
        // x = 100 moves it to 512.
        const RECT r = Window_CenterRectBesideTaskbar({0, 0, 200, 100}, c.left, 0, 1024, 768, c.hasBar ? &c.bar : nullptr);
        EXPECT_EQ(r.left, c.x) << c.name;
        EXPECT_EQ(r.top, c.y) << c.name;
        EXPECT_EQ(r.right - r.left, 200) << c.name;
    }
}

TEST(NmWindow, FrameDragsKeepTheAspectRatioOrTheLimits)
{
    // Draw screen 640 x 480, frame 16 x 39, display 1920 x 1080; every proposal starts at (100, 100).
    struct Case
    {
        const char *name;
        int edge, clientW, clientH, keep, minSet, minW, minH, maxSet, maxW, maxH;
        RECT expected;
        double factor;   // 0: the factors stay as they were
    };
    // Right edge: 800 / 640 = 1.25, so the height is 480 * 1.25 = 600, right = 100 + 16 + 800 =
    // 916 and bottom = 100 + 39 + 600 = 739. Top-left corner: the larger of 960 / 640 = 1.5 and
    // 600 / 480 = 1.25 wins. The rectangle then grows up from its fixed bottom, so top = 739 - 39
    // - 720 = -20.
    const Case cases[] = {
        {"right edge: width decides", WMSZ_RIGHT, 800, 500, 0, 0, 0, 0, 0, 0, 0, {100, 100, 916, 739}, 1.25},
        {"bottom edge: height decides", WMSZ_BOTTOM, 700, 300, 0, 0, 0, 0, 0, 0, 0, {100, 100, 516, 439}, 0.625},
        {"top-left corner: larger ratio decides", WMSZ_TOPLEFT, 960, 600, 0, 0, 0, 0, 0, 0, 0, {100, -20, 1076, 739}, 1.5},
        {"below 16 pixels", WMSZ_RIGHT, 8, 300, 0, 0, 0, 0, 0, 0, 0, {100, 100, 137, 155}, 21.0 / 640},
        {"height over the maximum decides", WMSZ_RIGHT, 800, 500, 0, 0, 0, 0, 1, 800, 500, {100, 100, 782, 639}, 500.0 / 480},
        {"limits that cannot both hold end", WMSZ_RIGHT, 650, 400, 0, 1, 600, 600, 1, 700, 700, {100, 100, 916, 739}, 1.25},
        {"kept client size: clamped to the draw size", WMSZ_RIGHT, 900, 300, 1, 0, 0, 0, 0, 0, 0, {100, 100, 756, 439}, 0},
        {"kept client size: at least 16 pixels", WMSZ_TOPLEFT, 10, 10, 1, 0, 0, 0, 0, 0, 0, {94, 94, 126, 149}, 0},
    };
    // With a maximum of 800 x 500, a factor of 1.25 would need height 600, so the height decides:
    // 500 / 480 gives width 666 and right = 100 + 16 + 666 = 782. With a kept client size, the
    // proposal is only clamped between 16 pixels and the draw size, and the factors are left
    // alone.
    for (const Case &c : cases) {
        WINDOW_SIZING_INPUT in = {};
        in.FrameWidth = 16;
        in.FrameHeight = 39;
        in.DisplayWidth = 1920;
        in.DisplayHeight = 1080;
        in.DrawWidth = 640;
        in.DrawHeight = 480;
        in.ScaleX = in.ScaleY = 1.0;
        in.KeepClientSize = c.keep;
        in.MinSet = c.minSet, in.MinWidth = c.minW, in.MinHeight = c.minH;
        in.MaxSet = c.maxSet, in.MaxWidth = c.maxW, in.MaxHeight = c.maxH;
        // The proposal is the client size plus the frame, placed at (100, 100).
        const RECT proposed = {100, 100, 100 + 16 + c.clientW, 100 + 39 + c.clientH};
        // The factors start at 7, so a case that must leave them alone shows it by still reading
        // 7.
        double sx = 7, sy = 7;
        const RECT r = Window_ComputeSizingRect(proposed, c.edge, in, &sx, &sy);
        EXPECT_EQ(r.left, c.expected.left) << c.name;
        EXPECT_EQ(r.top, c.expected.top) << c.name;
        EXPECT_EQ(r.right, c.expected.right) << c.name;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
        EXPECT_DOUBLE_EQ(sx, c.factor ? c.factor : 7) << c.name;
        EXPECT_DOUBLE_EQ(sy, c.factor ? c.factor : 7) << c.name;
    }
}

TEST(NmWindow, TouchRecordsBecomeOneFrameOfAtMost16Contacts)
{
    const WINDOW_SYSTEM_STATE saved = WindowState;
    WindowState.WindowMode = 1;
    WindowState.Maximized = 0;
    WindowState.ClientRect = {100, 50, 1380, 1010};
    WindowState.ScaleX = WindowState.ScaleY = 2.0;
    TOUCHINPUT inputs[20] = {};
    for (int i = 0; i < 20; ++i) {
        inputs[i].dwID = 100 + i;
        inputs[i].dwTime = 5000 + i;
        inputs[i].x = 30000 + i * 100;   // hundredths of a pixel
        inputs[i].y = 25099;
        inputs[i].dwFlags = TOUCHEVENTF_MOVE;
    }
    inputs[1].dwFlags = TOUCHEVENTF_UP;   // lifted: not part of the frame
    TOUCH_INPUT_DATA frame = {};
    // Record 1 is lifted, which leaves 19 records still down. Those are cut to 16: ids 100 and 102
    // to 116.
    EXPECT_EQ(Window_MakeTouchFrame(inputs, 20, &frame), kTouchMaxPoints);
    // The frame takes the first record's time, multiplied by 1000.
    EXPECT_EQ(frame.Time, 5000 * 1000);
    EXPECT_EQ(frame.Points[0].Id, 100);
    // X is 30000 hundredths, or 300 pixels; minus the client left of 100 and divided by the scale
    // of 2, that gives 100. Y is 25099 hundredths, which truncates to 250, and (250 - 50) / 2 =
    // 100.
    EXPECT_EQ(frame.Points[0].X, (300 - 100) / 2);
    EXPECT_EQ(frame.Points[0].Y, (250 - 50) / 2);
    EXPECT_EQ(frame.Points[1].Id, 102);
    EXPECT_EQ(frame.Points[1].X, (302 - 100) / 2);
    EXPECT_EQ(frame.Points[15].Id, 116) << "the first 16 contacts still down are kept";
    // Zero records give zero contacts.
    EXPECT_EQ(Window_MakeTouchFrame(inputs, 0, &frame), 0);
    WindowState = saved;
}

// The speed is measured over the time the program ran before the call: whatever that time, the
// frequency is the counter's own, as measured here over a fresh window of a fifth of a second.
TEST(NmWindow, ProcessorSpeedIsTheTimeStampCounterFrequency)
{
    const WINDOW_SYSTEM_STATE saved = WindowState;
    // Two passes, each starting from cleared fields, check that a call made later in the run still
    // finds the counter's own frequency.
    for (int call = 0; call < 2; call++) {
        WindowState.TscFrequency = 0;
        WindowState.ProcessorSpeedMHz = 0;
        Window_LogSystemInfo();
        if (!WindowState.HasTsc)
            GTEST_SKIP() << "no time-stamp counter";
        LARGE_INTEGER frequency, before, after;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&before);
        const uint64_t first = __rdtsc();
        Sleep(200);
        QueryPerformanceCounter(&after);
        const uint64_t last = __rdtsc();
        // The counter's ticks are divided by the elapsed seconds, taken as the performance-counter
        // difference over its frequency. For example, 600,000,000 ticks over 0.2 s is 3 GHz.
        const double measured = double(last - first) * double(frequency.QuadPart) / double(after.QuadPart - before.QuadPart);
        EXPECT_NEAR(double(WindowState.TscFrequency), measured, measured * 0.05) << "call " << call;
        // The megahertz figure is the frequency divided by a million, truncated.
        EXPECT_EQ(WindowState.ProcessorSpeedMHz, int(double(WindowState.TscFrequency) / 1e6)) << "call " << call;
    }
    WindowState = saved;
}
