// The play screen: its drawing order, the clock, the gauge, the calendar and the overlays of
// the sequences after a top-out.
#include "GameFixture.h"

#include "Assets.h"
#include "Effects.h"
#include "GameState.h"
#include "PlayScreen.h"

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

// Adds nothing to GameTest; each test sets only the globals its drawing depends on.
class PlayScreenTest : public GameTest {};

TEST_F(PlayScreenTest, DrawsBackToFrontWithTheOverlayAndPauseLast)
{
    // These settings turn on the optional layers together: the second season, a top-out, the pause
    // and the anger timer. One draw then fixes the order of all of them.
    g_TreeOffset = -544;
    g_Season = 1;
    g_TopOut = 1;
    g_Paused = 1;
    g_AngerTimer = 3;
    g_SceneFrame = 16;
    PlaceIce(0, 0);
    PlaceNut(1, 0);
    PlaceHero(2, 0, PimLeft);
    DrawPlayScreen();
    std::vector<std::string> pictures;
    // Keeps the picture draws in call order, leaves out rectangles and the clock's numFont digits,
    // and cuts each path to its file name with any #cell suffix.
    for (const Call &c : Fake.Calls)
        if (c.Name.compare(0, 4, "Draw") == 0 && c.Name != "DrawRectangle" &&
            c.Text.find("numFont") == std::string::npos)
            pictures.push_back(c.Text.substr(c.Text.rfind('/') + 1));
    // The tree and board come first, then the pieces and HUD pictures, then the game-over overlay
    // of the top-out, with the pause picture last.
    EXPECT_EQ(pictures, (std::vector<std::string>{
                            "backgroundTreeSummer.png", "backgroundPlayBoard.png", "ice.png#0", "nuts.png",
                            "pim_L.png#0", "nuts.png", "nuts.png", "season.png#1", "year.png#0", "month.png#2",
                            "pimuko.png#2", "ikari2.png", "backgroundGameOver.png", "backgroundPim.png",
                            "backgroundFont.png", "pause.png"}));
    // The tree is the first float-rotated draw; its y of -244 is the offset -544 plus 300.
    const Call tree = Fake.CallsNamed("DrawImageRotatedFloat")[0];
    EXPECT_EQ(tree.Args, (std::vector<double>{400, -244, 0.7, 0, 1}));
}

TEST_F(PlayScreenTest, ClockShowsMinutesSecondsAndHundredthsInSixtiethSteps)
{
    // Each frame is a sixtieth of a second and the hundredths are truncated. Frame 2 is 3.33
    // hundredths, shown as 3. Frame 3725 is 62 s and 5 frames, shown as 1 min, 02 s and 8
    // hundredths.
    struct Case {
        int frame;
        std::vector<std::string> digits;  // hundredths, seconds, minutes: last digit first
    } cases[] = {
        {0, {"0", "0", "0", "0", "0", "0"}},   {1, {"1", "0", "0", "0", "0", "0"}},
        {2, {"3", "0", "0", "0", "0", "0"}},   {3, {"5", "0", "0", "0", "0", "0"}},
        {4, {"6", "0", "0", "0", "0", "0"}},   {59, {"8", "9", "0", "0", "0", "0"}},
        {3725, {"8", "0", "2", "0", "1", "0"}},
    };
    for (const Case &c : cases) {
        Fake.ClearCalls();
        g_SceneFrame = c.frame;
        DrawPlayHud();
        std::vector<std::string> digits;
        // The clock's digits are the draws at y 448, and the cell after '#' is the digit shown.
        for (const Call &call : Fake.CallsNamed("DrawImageRotatedFloat"))
            if (call.Args[1] == 448)
                digits.push_back(call.Text.substr(call.Text.find('#') + 1));
        EXPECT_EQ(digits, c.digits) << c.frame;
    }
    // Calls are cleared for each case, so the two separators counted here come from the frame 3725
    // draw alone.
    const auto separators = Fake.DrawsOf("image/gamemain/system/numFont.png#10");
    ASSERT_EQ(separators.size(), 2u);
    EXPECT_EQ(separators[0].Args[0], 133);
    EXPECT_EQ(separators[1].Args[0], 93);
}

TEST_F(PlayScreenTest, GaugeBarsStandOnY232TwentyFortySixty)
{
    // A bar is 10 px wide, the bars stand 20 px apart, and each rises 1 px per 5 gauge points from
    // y 232. Bar one fills at 100 points (20 px) and bar two after 200 more (40 px), so 299 shows
    // 232 - 199/5 = 193. Bar three has 60 px at 600.
    struct Case {
        int gauge;
        std::vector<std::vector<double>> bars;  // x1, y1, x2, y2
    } cases[] = {
        {0, {{530, 232, 540, 232}}},
        {99, {{530, 232, 540, 213}}},
        {100, {{530, 232, 540, 212}, {550, 232, 560, 232}}},
        {299, {{530, 232, 540, 212}, {550, 232, 560, 193}}},
        {600, {{530, 232, 540, 212}, {550, 232, 560, 192}, {570, 232, 580, 172}}},
    };
    for (const Case &c : cases) {
        Fake.ClearCalls();
        g_Gauge = c.gauge;
        DrawPlayHud();
        std::vector<std::vector<double>> bars;
        for (const Call &call : Fake.CallsNamed("DrawRectangle")) {
            EXPECT_EQ(call.Args[4], double(0xFFFFFF00u));
            EXPECT_EQ(call.Args[5], 1);
            bars.push_back({call.Args[0], call.Args[1], call.Args[2], call.Args[3]});
        }
        EXPECT_EQ(bars, c.bars) << c.gauge;
    }
}

TEST_F(PlayScreenTest, OverlayOfEachEndingType)
{
    // EndingNone draws the game-over pictures and EndingBad the clear pictures, both with one
    // rectangle; normal and best draw no pictures but two rectangles.
    struct Case {
        int type;
        std::vector<std::string> pictures;
        int rectangles;
    } cases[] = {
        {EndingNone, {"backgroundGameOver.png", "backgroundPim.png", "backgroundFont.png"}, 1},
        {EndingBad, {"backgroundClear.png", "clearTree.png", "clearPim.png", "clearFont.png"}, 1},
        {EndingNormal, {}, 2},
        {EndingBest, {}, 2},
    };
    g_EndAlphaBack = 100;
    g_EndAlphaBlack = 40;
    for (const Case &c : cases) {
        Fake.ClearCalls();
        g_EndingType = c.type;
        DrawSequenceOverlay();
        std::vector<std::string> pictures;
        for (const Call &call : Fake.CallsNamed("DrawImage"))
            pictures.push_back(call.Text.substr(call.Text.rfind('/') + 1));
        EXPECT_EQ(pictures, c.pictures);
        EXPECT_EQ(Fake.CountNamed("DrawRectangle"), c.rectangles);
        const auto blends = Fake.CallsNamed("SetBlendMode");
        // Relies on EndingNormal and EndingBest sorting above EndingNone and EndingBad. The
        // second-to-last blend carries g_EndAlphaBlack, and the last is mode 0 at 255.
        EXPECT_EQ(blends.front().Args, (std::vector<double>{1, c.type >= EndingNormal ? 50.0 : 100.0}));
        EXPECT_EQ(blends[blends.size() - 2].Args, (std::vector<double>{1, 40}));
        EXPECT_EQ(blends.back().Args, (std::vector<double>{0, 255}));
    }
}

TEST_F(PlayScreenTest, NextPairShowsOneOrTwoKinds)
{
    // The second kind of this pair is null. The first kind is drawn at (534, 90), and nothing may
    // be drawn in the second slot at (580, 90).
    g_NextPair[0] = &IceNut;
    g_NextPair[1] = nullptr;
    DrawPlayHud();
    const auto draws = Fake.CallsNamed("DrawImageRotated");
    EXPECT_EQ(draws[0].Text, "image/gamemain/nuts/iceNuts.png#0");
    EXPECT_EQ(draws[0].Args[0], 534);
    EXPECT_EQ(draws[0].Args[1], 90);
    for (const Call &c : draws)
        EXPECT_FALSE(c.Args[0] == 580 && c.Args[1] == 90) << c.Text;
}

}  // namespace
