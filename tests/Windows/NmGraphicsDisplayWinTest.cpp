// The display table built from the system's monitors and modes, the display choice, and the
// full-screen mode taken from the chosen display.
#include "NmGraphics.h"
#include "NmGraphicsDisplayWin.h"
#include "Nimbal.h"

#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>

#include <windows.h>

using namespace Nimbal;

namespace {

class DisplayTableTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The state is saved before the table is freed, so saved_.Displays refers to a table that
        // is freed just after. DisplaySet 0 means no display has been chosen yet.
        saved_ = GraphicsScreenState;
        Graphics_Display_FreeInfo_Win();
        GraphicsScreenState.DisplaySet = 0;
    }
    void TearDown() override
    {
        Graphics_Display_FreeInfo_Win();
        // Restoring saved_ would bring back the freed table pointer, so Displays and DisplayCount
        // are reset afterwards.
        GraphicsScreenState = saved_;
        GraphicsScreenState.Displays = nullptr;
        GraphicsScreenState.DisplayCount = 0;
    }
    GRAPHICS_SCREEN_STATE saved_;
};

TEST_F(DisplayTableTest, ListsTheScreenItsSizeAndModesOfMoreThan15Bits)
{
    NimbalTest::LogCapture log(L"DisplayLog.txt");
    ASSERT_EQ(Graphics_Display_SetupInfo_Win(), 0);
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    ASSERT_GE(s.DisplayCount, 1);
    const DISPLAY_INFO &d = s.Displays[s.PrimaryDisplay];
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
    EXPECT_EQ(d.Primary, 1);
    EXPECT_NE(d.Monitor, nullptr);
    EXPECT_EQ(std::make_tuple(d.Width, d.Height), std::make_tuple(screenWidth, screenHeight));
    EXPECT_EQ(std::make_tuple(d.DesktopWidth, d.DesktopHeight), std::make_tuple(screenWidth, screenHeight));
    // The primary display's rectangle starts at the desktop origin and matches the system's screen
    // size.
    EXPECT_EQ(std::make_tuple(d.Left, d.Top, d.Right, d.Bottom), std::make_tuple(0, 0, screenWidth, screenHeight));
    EXPECT_GT(d.ColorBits, 15);
    EXPECT_NE(d.Name[0], 0);

    const int count = CountDisplayModes(s.PrimaryDisplay);
    ASSERT_GT(count, 0);
    std::set<std::tuple<int, int, int, int>> seen;
    bool desktopListed = false;
    for (int i = 0; i < count; i++) {
        const DISPLAY_MODE m = GetDisplayModeInfo(i, s.PrimaryDisplay);
        EXPECT_GT(m.ColorBits, 15) << i;
        // insert reports false for a width, height, bits and refresh combination already seen,
        // which fails on duplicate modes.
        EXPECT_TRUE(seen.insert({m.Width, m.Height, m.ColorBits, m.RefreshRate}).second) << "mode listed twice: " << i;
        desktopListed |= m.Width == screenWidth && m.Height == screenHeight;
    }
    EXPECT_TRUE(desktopListed);

    // Past the ends: no mode, no display.
    const DISPLAY_MODE none = GetDisplayModeInfo(count, s.PrimaryDisplay);
    EXPECT_EQ(std::make_tuple(none.Width, none.Height, none.ColorBits, none.RefreshRate),
              std::make_tuple(-1, -1, -1, -1));
    EXPECT_EQ(GetDisplayModeInfo(-1, s.PrimaryDisplay).Width, -1);
    EXPECT_EQ(GetDisplayModeInfo(0, s.DisplayCount).Width, -1);
    EXPECT_EQ(CountDisplayModes(s.DisplayCount), -1);
    EXPECT_EQ(CountDisplayModes(-1), -1);

    const std::string text = log.Text();
    EXPECT_TRUE(NimbalTest::AppearInOrder(text, {"ディスプレイ情報のセットアップ開始\r\n", "モニターの数：",
                                                 "No.0  モニター名：", "ディスプレイ情報のセットアップ完了\r\n"}))
        << text;
    // The desktop size is looked for with the separator characters the log puts around it.
    const std::string size = "　" + std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "　";
    EXPECT_NE(text.find(size), std::string::npos) << text;

    // Built once: a second set-up keeps the table.
    const DISPLAY_INFO *table = s.Displays;
    EXPECT_EQ(Graphics_Display_SetupInfo_Win(), 0);
    EXPECT_EQ(s.Displays, table);
}

TEST_F(DisplayTableTest, DisplayChoiceByIndexOrUnderTheCursor)
{
    EXPECT_EQ(SetDisplayIndex(0), 0);
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    EXPECT_EQ(std::make_tuple(s.DisplaySet, s.DisplayIndex), std::make_tuple(1, 0));
    EXPECT_EQ(Graphics_GetChosenDisplay(), 0);
    // An out-of-range index is refused with -1 and leaves the earlier choice in place.
    EXPECT_EQ(SetDisplayIndex(s.DisplayCount), -1);
    EXPECT_EQ(s.DisplayIndex, 0);

    ASSERT_TRUE(SetCursorPos(5, 5));
    GraphicsScreenState.DisplaySet = 0;
    // -1 chooses the display under the cursor; (5,5) is expected to lie on display 0.
    EXPECT_EQ(SetDisplayIndex(-1), 0);
    EXPECT_EQ(std::make_tuple(s.DisplaySet, s.DisplayIndex), std::make_tuple(1, 0));

    // Full screen uses the chosen display's own mode, and the fit rectangle lies on it.
    ASSERT_EQ(Graphics_Screen_ComputeFullScreenMode(), 0);
    const DISPLAY_INFO &d = s.Displays[0];
    EXPECT_EQ(std::make_tuple(s.FullScreenWidth, s.FullScreenHeight, s.FullScreenColorBits),
              std::make_tuple(d.Width, d.Height, d.ColorBits));
    Graphics_Screen_StoreMainScreenSize(640, 480);
    ASSERT_EQ(Graphics_Screen_UpdateFitRect(), 0);
    // The stored fit rectangle must equal what ComputeFitRect gives for the display size and a
    // 640x480 main screen.
    const RECT fit = Graphics_Screen_ComputeFitRect(d.Width, d.Height, 640, 480);
    EXPECT_EQ(std::make_tuple(s.FitLeft, s.FitTop, s.FitRight, s.FitBottom),
              std::make_tuple(fit.left, fit.top, fit.right, fit.bottom));
    // The fit rectangle's corners map to the main screen's.
    int x = -1, y = -1;
    EXPECT_EQ(Graphics_Screen_DisplayToScreenPos(fit.left, fit.top, &x, &y), 0);
    EXPECT_EQ(std::make_tuple(x, y), std::make_tuple(0, 0));
    EXPECT_EQ(Graphics_Screen_DisplayToScreenPos(fit.right, fit.bottom, &x, &y), 0);
    EXPECT_EQ(std::make_tuple(x, y), std::make_tuple(640, 480));
}

// Two monitors side by side: the one whose rectangle holds the cursor (left and top edges in,
// right and bottom out) is chosen; a cursor on none chooses nothing.
TEST_F(DisplayTableTest, TheDisplayUnderTheCursorIsFoundByItsRectangle)
{
    // The zeroed table leaves every unset edge at 0. Display 0 covers 0..100 by 0..100 and display
    // 1 covers 100..300 by 0..100.
    auto *table = static_cast<DISPLAY_INFO *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 2 * sizeof(DISPLAY_INFO)));
    ASSERT_NE(table, nullptr);
    table[0].Right = table[0].Bottom = 100;
    table[1].Left = 100;
    table[1].Right = 300;
    table[1].Bottom = 100;
    GraphicsScreenState.Displays = table;
    GraphicsScreenState.DisplayCount = 2;
    struct Case
    {
        int x, y, result, index;
    };
    // Traces: (100,0) is on the shared edge and goes to display 1, because left edges are in and
    // right edges are out. (99,99) is in display 0. (50,100) is below both bottoms and (300,10) is
    // past display 1's right edge, so both give -1 and leave the index at -1.
    const Case cases[] = {{150, 10, 0, 1}, {100, 0, 0, 1}, {99, 99, 0, 0}, {50, 100, -1, -1}, {300, 10, -1, -1}};
    for (const Case &c : cases) {
        ASSERT_TRUE(SetCursorPos(c.x, c.y));
        // The choice is reset before each case so that the result comes from the cursor alone.
        GraphicsScreenState.DisplaySet = 0;
        GraphicsScreenState.DisplayIndex = -1;
        EXPECT_EQ(SetDisplayIndex(-1), c.result) << c.x << "," << c.y;
        EXPECT_EQ(GraphicsScreenState.DisplayIndex, c.index) << c.x << "," << c.y;
    }
}

// The system may report more monitors while the table is filled than it counted before: the
// procedure fills what the table holds and only counts the rest.
TEST_F(DisplayTableTest, TheMonitorProcedureNeverWritesPastItsTable)
{
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    ASSERT_NE(monitor, nullptr);
    DISPLAY_INFO table[2];
    std::memset(table, 0, sizeof(table));
    // The context has table as its table and is set up as {table, 1, 0, 0}. Three calls count
    // three monitors, but only the first entry is written.
    DISPLAY_ENUM_CONTEXT context = {table, 1, 0, 0};
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(Graphics_Display_EnumMonitorProc_Win(monitor, nullptr, nullptr, LPARAM(&context)));
    EXPECT_EQ(context.Count, 3);
    EXPECT_EQ(table[0].Monitor, monitor);
    EXPECT_GT(table[0].Width, 0);
    DISPLAY_INFO untouched;
    std::memset(&untouched, 0, sizeof(untouched));
    // The second entry must still be all zero bytes.
    EXPECT_EQ(std::memcmp(&table[1], &untouched, sizeof(untouched)), 0);

    // Counting alone touches no table.
    DISPLAY_ENUM_CONTEXT counting = {};
    EXPECT_TRUE(Graphics_Display_EnumMonitorProc_Win(monitor, nullptr, nullptr, LPARAM(&counting)));
    EXPECT_EQ(counting.Count, 1);
}

}  // namespace
