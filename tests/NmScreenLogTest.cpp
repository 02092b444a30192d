// The on-screen log: set-up, the rows an area holds, one draw call per colour run, lines kept
// within their 255 units, scrolling, clearing, and the log's font (also when it cannot be made
// or is made again under its handle).
#include "NmScreenLog.h"

#include "NmFont.h"
#include "NmGraphics.h"
#include "NmWinAPI.h"
#include "NmSystem.h"
#include "NmWindow.h"

#include "NmTestFontRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

struct DrawnRun
{
    int X, Y;
    std::wstring Text;
    uint32_t Color, Edge;
    int Font;
};
std::vector<DrawnRun> Runs;

int RecordRun(int x, int y, const wchar_t *text, int length, uint32_t color, int font, uint32_t edge, int vertical)
{
    EXPECT_EQ(vertical, 0);
    Runs.push_back({x, y, std::wstring(text, size_t(length)), color, edge, font});
    return DrawTextWithFontW(x, y, text, length, color, font, edge, vertical);
}

class ScreenLogTest : public NimbalTest::FontRendererFixture
{
protected:
    static void SetUpTestSuite() { SetUpWithoutThreads(); }
    void SetUp() override
    {
        FontRendererFixture::SetUp();
        Runs.clear();
        ScreenLogDrawText = RecordRun;
    }
    void TearDown() override
    {
        ScreenLog_Shutdown();
        ClearScreenLog();
        SetScreenLogArea(0, 0, 0, 0);
        SetScreenLogFont(0);
        ScreenLogDrawText = DrawTextWithFontW;
        FontRendererFixture::TearDown();
    }
    // The state set-up leaves behind, which it gives only with a main window and a device.
    static void AsSetUp()
    {
        ScreenLogState.Ready = 1;
        ScreenLogState.FontSize = 16;
        ScreenLogState.Font = -1;
        ScreenLogState.FontLost = 1;
    }
    static void SystemFonts(bool on) { NimbalTest::SetSystemFontsAvailable(on); }
    static std::vector<std::wstring> Texts()
    {
        std::vector<std::wstring> texts;
        for (const DrawnRun &run : Runs)
            texts.push_back(run.Text);
        return texts;
    }
};

}  // namespace

TEST_F(ScreenLogTest, SetUpWaitsForAWindowAndADevice)
{
    ASSERT_EQ(GetMainWindowHwnd(), nullptr);
    EXPECT_EQ(ScreenLog_Setup(), -1);
    EXPECT_EQ(SetScreenLogVisible(1), -1);
    EXPECT_EQ(ScreenLog_IsVisible(), 0);
    // Text can be added meanwhile; a draw tries the set-up again and draws nothing.
    EXPECT_EQ(PrintScreenLogW(0xFFFFFF, 0, L"x"), 0);
    EXPECT_EQ(ScreenLog_Draw(), 0);
    EXPECT_TRUE(Runs.empty());
    EXPECT_EQ(ScreenLogState.Ready, 0);
}

TEST_F(ScreenLogTest, TheAreaGivesTheRows)
{
    AsSetUp();
    SetScreenLogArea(0, 0, 100, 2000);
    for (int i = 0; i < 90; i++)
        PrintScreenLog(0xFFFFFF, 0, "%d\n", i);
    // 90 lines and an empty one scrolled through 80 lines: the first left is "11".
    ASSERT_EQ(ScreenLogState.LineCount, 80);
    EXPECT_EQ(std::wstring(ScreenLogState.Lines[0]), L"11");
    EXPECT_EQ(ScreenLogState.Lines[79][0], 0);
    struct Row
    {
        RECT Area;
        int Rows;
    };
    const Row rows[] = {
        {{0, 0, 100, 40}, 2},  {{10, 30, 200, 47}, 1},   {{0, 0, 100, 15}, 0},
        {{0, 0, 0, 0}, 30},    // the whole 480-pixel screen
        {{0, 0, 100, 1300}, 79},   // 80 rows, the last line empty
    };
    for (const Row &row : rows) {
        SetScreenLogArea(row.Area.left, row.Area.top, row.Area.right, row.Area.bottom);
        Runs.clear();
        EXPECT_EQ(ScreenLog_Draw(), 0);
        ASSERT_EQ(int(Runs.size()), row.Rows) << "area height " << row.Area.bottom - row.Area.top;
        for (int i = 0; i < row.Rows; i++) {
            EXPECT_EQ(Runs[size_t(i)].X, row.Area.left);
            EXPECT_EQ(Runs[size_t(i)].Y, row.Area.top + 16 * i);
            EXPECT_EQ(Runs[size_t(i)].Text, std::to_wstring(11 + i));
        }
    }
    // The log's own edged font of size 16.
    ASSERT_GT(ScreenLogState.Font, 0);
    int size = 0, type = -1;
    GetFontHandleStateW(nullptr, &size, nullptr, ScreenLogState.Font, &type, nullptr, nullptr, nullptr);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(type, NM_FONTTYPE_EDGE);
}

TEST_F(ScreenLogTest, LinesRunsScrollingAndClearing)
{
    AsSetUp();
    SetScreenLogArea(0, 0, 300, 48);   // three rows
    PrintScreenLogW(0xFF0000, 0x000001, L"AB");
    PrintScreenLogW(0x00FF00, 0x000002, L"C\xD842\xDF9F");   // a surrogate pair
    PrintScreenLogW(0x0000FF, 0x000003, L"D\n");
    for (const wchar_t *letter : {L"a", L"b", L"c", L"d"})
        PrintScreenLogW(letter[0] % 2 ? 0x222222 : 0x111111, 0, letter);
    ScreenLog_Draw();
    // One call per run of one colour pair, each after the width of the last.
    ASSERT_EQ(Texts(), (std::vector<std::wstring>{L"AB", L"C\xD842\xDF9F", L"D", L"a", L"b", L"c", L"d"}));
    EXPECT_EQ(Runs[1].X, GetTextWidthWithFontW(L"AB", 0, -1, ScreenLogState.Font, 0));
    EXPECT_EQ(Runs[1].Color, 0x00FF00u);
    EXPECT_EQ(Runs[1].Edge, 0x000002u);
    EXPECT_EQ(Runs[3].Y, 16);
    EXPECT_EQ(Runs[3].X, 0);
    EXPECT_EQ(Runs[4].Color, 0x111111u);

    // Lines hold 255 units and go on in the next line; a surrogate pair is not split.
    ClearScreenLog();
    Runs.clear();
    ScreenLog_Draw();
    EXPECT_TRUE(Runs.empty());
    PrintScreenLogW(0xFFFFFF, 0, std::wstring(300, L'x').c_str());
    EXPECT_EQ(std::wstring(ScreenLogState.Lines[0]).size(), 255u);
    EXPECT_EQ(std::wstring(ScreenLogState.Lines[1]).size(), 45u);
    ClearScreenLog();
    PrintScreenLogW(0xFFFFFF, 0, (std::wstring(254, L'x') + L"\xD842\xDF9F").c_str());
    EXPECT_EQ(std::wstring(ScreenLogState.Lines[0]).size(), 254u);
    EXPECT_EQ(std::wstring(ScreenLogState.Lines[1]), L"\xD842\xDF9F");

    // Three rows: a fourth line scrolls the first away.
    ClearScreenLog();
    PrintScreenLogW(0xFFFFFF, 0, L"1\n2\n3\n4");
    Runs.clear();
    ScreenLog_Draw();
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"2", L"3", L"4"}));
}

TEST_F(ScreenLogTest, TheLogsFont)
{
    AsSetUp();
    PrintScreenLogW(0xFFFFFF, 0, L"A");
    // A font of the program's draws instead while it lives.
    const int mine = MakeFont(nullptr, 24, -1, NM_FONTTYPE_NORMAL, 1);
    ASSERT_GT(mine, 0);
    SetScreenLogFont(mine);
    ScreenLog_Draw();
    ASSERT_EQ(Runs.size(), 1u);
    EXPECT_EQ(Runs[0].Font, mine);
    Handle_Delete(mine, 0, 0);
    Runs.clear();
    ScreenLog_Draw();
    ASSERT_EQ(Runs.size(), 1u);
    EXPECT_EQ(Runs[0].Font, ScreenLogState.Font);
    EXPECT_EQ(ScreenLogState.UserFont, 0);

    // A font made again under its handle stays the log's: no second font is made.
    const int own = ScreenLogState.Font;
    ASSERT_GT(own, 0);
    const int fonts = HandleTypeTable[HANDLE_TYPE_FONT].LiveCount;
    ASSERT_EQ(Font_RebuildAllCaches(), 0);
    ScreenLogState.FontLost = 1;   // as a rebuild that raised the flag leaves it
    ScreenLog_Draw();
    EXPECT_EQ(ScreenLogState.Font, own);
    EXPECT_EQ(ScreenLogState.FontLost, 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_FONT].LiveCount, fonts);
    // A deleted font is made anew; shut-down deletes it.
    Handle_Delete(own, 0, 0);
    EXPECT_EQ(ScreenLogState.FontLost, 1);
    ScreenLog_Draw();
    EXPECT_GT(ScreenLogState.Font, 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_FONT].LiveCount, fonts);
    ScreenLog_Shutdown();
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_FONT].LiveCount, fonts - 1);
    EXPECT_EQ(ScreenLogState.Font, -1);
}

TEST_F(ScreenLogTest, WithoutSystemFontsTheDefaultFontDraws)
{
    SystemFonts(false);
    // New settings make the default font again: the built-in one.
    ASSERT_EQ(SetDefaultFontStateW(nullptr, 20, -1, NM_FONTTYPE_NORMAL, 1, -1, 0), 0);
    AsSetUp();
    PrintScreenLogW(0xFFFFFF, 0, L"OK");
    ScreenLog_Draw();
    EXPECT_EQ(ScreenLogState.Font, -2);
    ASSERT_EQ(Runs.size(), 1u);
    EXPECT_EQ(Runs[0].Font, -2);
    // Not tried again; the default font (the built-in one) draws the text.
    Runs.clear();
    ScreenLog_Draw();
    EXPECT_EQ(ScreenLogState.Font, -2);
    EXPECT_EQ(DrawTextWithFontW(0, 0, L"OK", -1, 0xFFFFFF, -2, 0, 0), 0);
    EXPECT_EQ(GetTextWidthWithFontW(L"OK", 0, -1, -2, 0), 16);
    SystemFonts(true);
}

// The present draws the log while it is visible, before the picture is shown.
TEST_F(ScreenLogTest, ThePresentDrawsTheVisibleLog)
{
    AsSetUp();
    PrintScreenLogW(0xFFFFFF, 0, L"A");
    EngineInitialized = 1;   // the present works only in a running engine
    PresentScreen();
    EXPECT_TRUE(Runs.empty());
    ScreenLogState.Visible = 1;
    renderer_->ClearCalls();
    PresentScreen();
    EngineInitialized = 0;
    ASSERT_EQ(Texts(), std::vector<std::wstring>{L"A"});
    const std::vector<std::string> &calls = renderer_->Calls();
    const auto present = std::find(calls.begin(), calls.end(), "Graphics_Backend_Present()");
    ASSERT_NE(present, calls.end());
    EXPECT_NE(std::find_if(calls.begin(), present,
                           [](const std::string &c) { return c.rfind("Graphics_Backend_DrawImage(", 0) == 0; }),
              present);
}
