// The play scene's rules: pairs and their odds, controls, the calendar and its bonus, scoring,
// the gauge, full ice rows, the top-out and the pause.
#include "GameFixture.h"

#include "Assets.h"
#include "Effects.h"
#include "GameState.h"
#include "PlayRules.h"
#include "NmTestFiles.h"

#include <windows.h>

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

// Every test starts with keys bound and no save file, so a top-out save is observed from scratch.
class PlayRulesTest : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        BindKeys();
        RemoveSaveFile();
    }
    static void RemoveSaveFile()
    {
        // Both the save file and its temporary file are removed.
        DeleteFileW(L"data\\playData.dat");
        DeleteFileW(L"data\\playData.tmp");
    }
};

// Play music starts at once, but no pieces appear in the first ten frames. On the eleventh, the
// first pair of two nuts enters at x 216 and 262, one column step apart.
TEST_F(PlayRulesTest, FirstPairOfTwoNutsEntersTenFramesAfterPlayStarts)
{
    g_Scene = ScenePlay;
    Frames(10);
    EXPECT_EQ(ActiveCount(), 0);
    EXPECT_EQ(Fake.CallsNamed("PlaySoundHandle")[0].Text, "sound/bgm/play02.mp3");
    Frame();
    ASSERT_EQ(ActiveCount(), 2);
    EXPECT_EQ(g_PairCount, 1);
    for (const int slot : {0, 1}) {
        EXPECT_EQ(g_NutPool[slot].state, StateFalling);
        EXPECT_EQ(g_NutPool[slot].x, 216 + 46 * slot);
        EXPECT_EQ(g_NutPool[slot].y, SpawnY);
    }
}

// The month turns every ten pairs, starting from March of year 1, and a new year starts in
// January. The level is the pair count over ten: 219 pairs give level 21 in December of year 2. At
// 450 pairs the calendar reaches December of year 4, and 470 pairs change nothing.
TEST_F(PlayRulesTest, CalendarTurnsEveryTenPairsAndStopsAtTheLastMonthOfYearFour)
{
    struct Case {
        int pairs, year, month, season, level;
    } cases[] = {
        {9, 1, 3, 0, 0},   {10, 1, 4, 0, 1},   {30, 1, 6, 1, 3},   {99, 1, 12, 3, 9},   {100, 2, 1, 3, 10},
        {219, 2, 12, 3, 21}, {220, 3, 1, 3, 22}, {339, 3, 12, 3, 33}, {340, 4, 1, 3, 34}, {450, 4, 12, 3, 45},
        {470, 4, 12, 3, 45},
    };
    g_Score = 3000001;
    int pairs = 0;
    for (const Case &c : cases) {
        while (pairs < c.pairs) {
            SpawnNextPair();
            ++pairs;
        }
        EXPECT_EQ(g_Year, c.year) << c.pairs;
        EXPECT_EQ(g_Month, c.month) << c.pairs;
        EXPECT_EQ(g_Season, c.season) << c.pairs;
        EXPECT_EQ(g_Level, c.level) << c.pairs;
    }
    // Calls whose first argument is 3 are collected as the music sequence.
    std::vector<std::string> music;
    for (const Call &c : Fake.CallsNamed("PlaySoundHandle"))
        if (c.Args[0] == 3)
            music.push_back(c.Text);
    EXPECT_EQ(music, (std::vector<std::string>{"sound/bgm/play01.mp3", "sound/bgm/ZOQ-GreenSky.mp3",
                                               "sound/bgm/xmas.mp3"}));
    int seasonSounds = 0;
    for (const Call &c : Fake.CallsNamed("PlaySoundHandle"))
        seasonSounds += c.Text == "sound/power24.wav";
    EXPECT_EQ(seasonSounds, 3 + 4 + 4 + 4) << "from spring in year 1 to winter in year 4";
}

// The first random, drawn with a max set by season and year, can bring a lone piece: 1 of 1 in
// season 0 and 2 of 2 in season 1 do, while 1 of 2 does not. A second draw below 1000 then picks
// the kind. In season 0 of year 1, 0-329 give nuts, 330-469 ice-nuts, 470-799 heroes and 800 up
// ice. In year 4, up to 749 give nuts, then heroes, and 1000 gives a hero with ice.
TEST_F(PlayRulesTest, PairOddsFollowTheSeasonAndYearFour)
{
    struct Case {
        int year, season, frame;
        std::vector<int> randoms;  // second present?, then its kind
        const PieceKind *first, *second;
        std::vector<int> maxes;
    } cases[] = {
        {1, 0, 32, {0, 329}, &Nut, &Nut, {1, 1000}},
        {1, 0, 33, {0, 330}, &IceNut, &IceNut, {1, 1000}},
        {1, 0, 46, {0, 469}, &IceNut, &IceNut, {1, 1000}},
        {1, 0, 47, {0, 470}, &PimFront, &PimFront, {1, 1000}},
        {1, 0, 79, {0, 799}, &PimFront, &PimFront, {1, 1000}},
        {1, 0, 80, {0, 800}, &Ice, &Ice, {1, 1000}},
        {1, 0, 180, {1}, &Ice, nullptr, {1}},
        {1, 1, 49, {1, 499}, &IceNut, &IceNut, {2, 1000}},
        {1, 1, 50, {2}, &PimFront, nullptr, {2}},
        {1, 2, 49, {0, 499}, &Nut, &Nut, {0, 1000}},
        {1, 2, 93, {0, 930}, &Ice, &Ice, {0, 1000}},
        {1, 3, 44, {1, 449}, &IceNut, &IceNut, {2, 1000}},
        {1, 3, 45, {1, 450}, &PimFront, &PimFront, {2, 1000}},
        {1, 3, 65, {1, 650}, &Ice, &Ice, {2, 1000}},
        {4, 0, 74, {0, 749}, &Nut, &Nut, {0, 1000}},
        {4, 3, 75, {0, 750}, &PimFront, &PimFront, {0, 1000}},
        {4, 1, 99, {0, 999}, &PimFront, &PimFront, {0, 1000}},
        {4, 2, 99, {0, 1000}, &PimFront, &Ice, {0, 1000}},
    };
    for (const Case &c : cases) {
        SetUp();
        g_Year = c.year;
        g_Month = c.year == 4 ? 2 : 3;
        g_Season = c.season;
        g_SceneFrame = c.frame;
        // RandomScript supplies the answers in order, and RandomMaxes records each max asked for.
        Fake.RandomScript.assign(c.randoms.begin(), c.randoms.end());
        SpawnNextPair();
        EXPECT_EQ(g_NextPair[0], c.first) << c.season << " " << c.frame;
        EXPECT_EQ(g_NextPair[1], c.second) << c.season << " " << c.frame;
        EXPECT_EQ(Fake.RandomMaxes, c.maxes) << c.season << " " << c.frame;
        EXPECT_EQ(g_SpawnRequest, 0);
    }
}

// The bonus at the turn into year 4 picks the ending from the score before the 1000000 is added:
// 3000000 gives the bad ending and one point more gives the best. It also fills the gauge to 600,
// restores full music on the xmas track and melts settled ice, while falling pieces stay.
TEST_F(PlayRulesTest, YearFourBonusChoosesTheEndingBeforeItIsPaid)
{
    for (const int score : {3000000, 3000001}) {
        SetUp();
        g_Year = 3;
        g_Month = 12;
        g_Season = 3;
        g_PairCount = 9;
        g_Score = score;
        g_BgmFade = 0.2;
        CIce &ice = PlaceIce(0, 0);
        CIce &iceNut = PlaceIce(1, 0, IceNut);
        CBlock &falling = PlaceFalling(Ice, 300, 100);
        // The tenth pair turns December of year 3 into year 4.
        SpawnNextPair();
        EXPECT_EQ(g_EndingType, score == 3000000 ? EndingBad : EndingBest);
        EXPECT_EQ(g_Score, score + 1000000) << "the melted ice scores nothing";
        EXPECT_EQ(g_Gauge, 600);
        EXPECT_EQ(g_BgmFade, 1.0);
        EXPECT_EQ(g_CurrentBgm, &g_Music.Xmas);
        EXPECT_EQ(ice.active, 0);
        EXPECT_EQ(iceNut.active, 0);
        EXPECT_EQ(falling.active, 1);
        int nutsLeft = 0;
        for (const CNuts &n : g_NutPool)
            nutsLeft += n.active && n.state == StateSettled && n.x == ColumnX(1) && n.y == FloorY;
        EXPECT_EQ(nutsLeft, 1) << "the ice-nut leaves its nut";
    }
}

// Six ice pieces in row 0 melt for 30000. The ice-nuts in the odd columns leave three nuts, and
// the ice in row 1 remains.
TEST_F(PlayRulesTest, FullRowOfSixIceMeltsForThirtyThousandAndLeavesNuts)
{
    StartPlay();
    for (int column = 0; column < 6; ++column)
        PlaceIce(column, 0, column % 2 ? IceNut : Ice);
    PlaceIce(0, 1);  // the row above is not full
    Frame();
    EXPECT_EQ(g_Score, 30000);
    // From 0, the gauge goes 50, 100, 150, then 175, 200, 225 over the six pieces.
    EXPECT_EQ(g_Gauge, 225) << "50 while below 150, then 25";
    int ice = 0, nuts = 0;
    for (const CBlock *p : g_PieceList) {
        ice += p->active && p->IsIce();
        nuts += p->active && p->kind == &Nut && p->y == FloorY;
    }
    EXPECT_EQ(ice, 1);
    EXPECT_EQ(nuts, 3);
    int freezeSounds = 0;
    for (const Call &c : Fake.CallsNamed("PlaySoundHandle"))
        freezeSounds += c.Text == "sound/freeze10.wav";
    EXPECT_EQ(freezeSounds, 6);
}

// Only settled ice in rows 0 to 9 counts, and every column must hold a piece. A row of seven
// pieces, with column 0 filled twice, is not taken either.
TEST_F(PlayRulesTest, FullIceRowCountsSettledIceInRowsZeroToNineOnly)
{
    struct Case {
        int row;
        const char *columns;  // the columns holding ice, one digit a piece
        bool fallingOne;
        int found;
    } cases[] = {
        {0, "012345", false, 0},   {3, "012345", false, 3},   {9, "012345", false, 9},
        {0, "01234", false, -1},   {10, "012345", false, -1}, {11, "012345", false, -1},
        {2, "012345", true, -1},   {2, "0123450", false, -1},
        {1, "012245", false, -1},  // six pieces, but column 3 empty
    };
    for (const Case &c : cases) {
        SetUp();
        // Each digit is turned into a column index.
        for (const char *column = c.columns; *column; ++column)
            PlaceIce(*column - '0', c.row);
        if (c.fallingOne)
            g_IcePool[0].state = StateFalling;
        EXPECT_EQ(FindFullIceRow(), c.found) << c.row << " " << c.columns;
    }
}

// Key 200 halves the fall to 0.2 and costs 3 gauge a frame.
TEST_F(PlayRulesTest, HoldingUpHalvesTheFallAndCostsThreeGaugeAFrame)
{
    StartPlay();
    CBlock &piece = PlaceFalling(Nut, 216, 100);
    g_Gauge = 300;
    Hold(200);
    Frame();
    EXPECT_EQ(g_Gauge, 297);
    EXPECT_NEAR(piece.y, 100.2, 1e-9);

    // The gauge stops at 0 rather than going negative, and emptying it drops the combo to 1.
    g_Gauge = 2;
    g_Combo = 5;
    Frame();
    EXPECT_EQ(g_Gauge, 0);
    EXPECT_EQ(g_Combo, 1) << "an empty gauge resets the combo";
}

// Key 208 adds 10 pixels to the 0.4 fall and scores 10 points each frame.
TEST_F(PlayRulesTest, HoldingDownDropsTenPixelsAndScoresTenAFrame)
{
    StartPlay();
    CBlock &piece = PlaceFalling(Nut, 216, 100);
    Hold(208);
    Frames(3);
    EXPECT_EQ(g_Score, 30);
    EXPECT_NEAR(piece.y, 100 + 3 * 10.4, 1e-9);
}

// Holding the key for two frames gives one column move, so moves act on new presses only. At the
// left wall, a tap changes nothing.
TEST_F(PlayRulesTest, MovesActOnPressesWithinTheBoardAndPastNoNeighbour)
{
    StartPlay();
    CBlock &left = PlaceFalling(Nut, 262, 100);
    CBlock &right = PlaceFalling(Ice, 308, 100);
    Hold(203);
    Frames(2);  // held: one move
    EXPECT_EQ(left.x, 216);
    EXPECT_EQ(right.x, 262);
    Release(203);
    Frame();
    Tap(203);
    EXPECT_EQ(left.x, 216) << "the left wall";

    Tap(205);
    EXPECT_EQ(left.x, 262);
    EXPECT_EQ(right.x, 308);
    // The nut in column 3 is placed 30 pixels further in y than the right piece.
    PlaceNut(3, 0).y = right.y + 30;  // beside the pair's right piece
    Tap(205);
    EXPECT_EQ(right.x, 308) << "a neighbour within 30 pixels of height blocks";
}

// Key 44 swaps both x and y of the pair's pieces, and then both fall 0.4.
TEST_F(PlayRulesTest, SwapExchangesBothCoordinatesOfThePair)
{
    StartPlay();
    CBlock &nut = PlaceFalling(Nut, 216, 100);
    CBlock &ice = PlaceFalling(Ice, 262, 90);
    Hold(44);
    Frame();
    EXPECT_EQ(nut.x, 262);
    EXPECT_EQ(ice.x, 216);
    EXPECT_NEAR(nut.y, 90.4, 1e-9);
    EXPECT_NEAR(ice.y, 100.4, 1e-9);
}

// The award is the base times the combo (100 x 3 = 300), after which the combo rises by one. The
// number starts 4 pixels left of the given x and rises 0.6 a frame, and a balloon shows the combo
// that was used.
TEST_F(PlayRulesTest, AwardMultipliesByTheCappedComboAndAddsABalloon)
{
    g_Combo = 3;
    Fake.RandomScript = {0};  // the balloon's angle
    AwardPoints(100, 300, 200, 1.0);
    EXPECT_EQ(g_Score, 300);
    EXPECT_EQ(g_Gauge, 120);
    EXPECT_EQ(g_Combo, 4);
    ASSERT_EQ(g_BalloonList.size(), 1u);
    const EffectRecord &number = g_Effects[0];
    EXPECT_EQ(number.kind, &PointsMarker);
    EXPECT_EQ(number.value, 300);
    EXPECT_EQ(number.x, 296);
    EXPECT_EQ(number.vy, -0.6);
    const EffectRecord &balloon = *g_BalloonList.front();
    EXPECT_EQ(balloon.value, 3);
    EXPECT_EQ(balloon.x, 608);
    EXPECT_EQ(balloon.y, 365);
    EXPECT_EQ(balloon.scale, 0.125);

    // A combo of 150 is capped: 100 points give 10000, a multiplier of 100.
    g_Combo = 150;
    g_Gauge = 200;
    AwardPoints(100, 0, 0, 1.0);
    EXPECT_EQ(g_Score, 300 + 10000);
    EXPECT_EQ(g_Gauge, 260);

    // With every effect slot busy, the award is dropped whole: score and combo stay, and no
    // balloon is added.
    for (EffectRecord &e : g_Effects)
        e.active = 1;
    const int score = g_Score, combo = g_Combo;
    AwardPoints(1000, 0, 0, 1.0);
    EXPECT_EQ(g_Score, score);
    EXPECT_EQ(g_Combo, combo);
    EXPECT_EQ(g_BalloonList.size(), 2u);
}

// Two nuts in row 11 end the game. The music stops, and the score is saved as four bytes holding
// the int when it at least equals the best, a tie included.
TEST_F(PlayRulesTest, TopOutStopsTheMusicAndSavesTheBestScoreOnce)
{
    struct Case {
        int score, best;
        bool saved;
    } cases[] = {{500, 400, true}, {400, 400, true}, {399, 400, false}};
    for (const Case &c : cases) {
        SetUp();
        StartPlay();
        g_Score = c.score;
        g_HiScore = c.best;
        PlaceNut(0, 11);
        PlaceNut(1, 11);
        Frame();
        EXPECT_EQ(g_TopOut, 1);
        EXPECT_EQ(Fake.CallsNamed("StopSoundHandle").size(), 1u);
        EXPECT_EQ(Fake.CallsNamed("StopSoundHandle")[0].Text, "sound/bgm/play02.mp3");
        EXPECT_EQ(g_HiScore, c.saved ? c.score : c.best);
        const std::string saved = NimbalTest::ReadTestFile("data\\playData.dat");
        if (c.saved) {
            ASSERT_EQ(saved.size(), 4u);
            EXPECT_EQ(*reinterpret_cast<const int *>(saved.data()), c.score);
        } else {
            EXPECT_TRUE(saved.empty());
        }
        // The file is removed, so a second save would show up.
        RemoveSaveFile();
        const int clock = g_SceneFrame;
        Frame();
        EXPECT_EQ(g_EndFrame, 1) << "the sequence starts the frame after";
        EXPECT_EQ(g_SceneFrame, clock) << "the clock stops";
        EXPECT_TRUE(NimbalTest::ReadTestFile("data\\playData.dat").empty()) << "saved once";
    }
}

// Pause sets the music to a tenth of its faded volume and freezes pieces and clock; holding pad
// button 0x10 still steps a frame.
TEST_F(PlayRulesTest, PauseLowersTheMusicToATenthAndStopsThePlay)
{
    StartPlay();
    g_BgmFade = 0.5;
    CBlock &piece = PlaceFalling(Nut, 216, 100);
    Tap(57);
    EXPECT_EQ(g_Paused, 1);
    const auto volumes = Fake.CallsNamed("ChangeSoundHandleVolume");
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].Args[0], 5);  // truncate(114 x 0.05)
    EXPECT_EQ(volumes[0].Text, "sound/bgm/play02.mp3");

    const double y = piece.y;
    const int clock = g_SceneFrame;
    Frames(5);
    EXPECT_EQ(piece.y, y);
    EXPECT_EQ(g_SceneFrame, clock);
    Fake.Joypad = 0x10;  // the first pad button runs the game while held
    Frame();
    EXPECT_GT(piece.y, y);
    Fake.Joypad = 0;
    EXPECT_EQ(Fake.DrawsOf("image/gamemain/system/pause.png").size(), 8u);

    Fake.ClearCalls();
    Tap(57);
    EXPECT_EQ(g_Paused, 0);
    // Unpausing restores 114 x 0.5, truncated to 57.
    EXPECT_EQ(Fake.CallsNamed("ChangeSoundHandleVolume")[0].Args[0], 57);
}

// December lowers the fade by 0.002 a frame: 114 x 0.998 truncates to 113, and after 500 frames
// the fade holds at 0.
TEST_F(PlayRulesTest, DecemberFadesTheMusicOverFiveHundredFrames)
{
    StartPlay();
    g_Month = 12;
    Frame();
    EXPECT_DOUBLE_EQ(g_BgmFade, 0.998);
    EXPECT_EQ(Fake.CallsNamed("ChangeSoundHandleVolume").back().Args[0], 113);
    Frames(600);
    EXPECT_EQ(g_BgmFade, 0.0);
    EXPECT_EQ(Fake.CallsNamed("ChangeSoundHandleVolume").back().Args[0], 0);
}

}  // namespace
