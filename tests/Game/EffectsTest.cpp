// Sparkles, crumbs, rising numbers, combo balloons, drifts, and the number font.
#include "GameFixture.h"

#include "Assets.h"
#include "Effects.h"
#include "GameState.h"

#include <cmath>

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

class EffectsTest : public GameTest {
protected:
    // x positions and digit names of the number font's draws, in order.
    std::vector<std::pair<double, std::string>> Digits() const
    {
        std::vector<std::pair<double, std::string>> out;
        for (const Call &c : Fake.CallsNamed("DrawImageRotatedFloat"))
            out.emplace_back(c.Args[0], c.Text.substr(c.Text.find('#') + 1));
        return out;
    }
};

TEST_F(EffectsTest, NumbersAreRightAlignedOnTheirLastDigit)
{
    using Digits_ = std::vector<std::pair<double, std::string>>;
    DrawNumber(0, 160, 340, 0.9, 11);
    EXPECT_EQ(Digits(), (Digits_{{160, "0"}}));

    Fake.ClearCalls();
    DrawNumber(305, 160, 340, 0.9, 11);  // digit cells 28 wide at 0.9: 17 apart
    // Digits are drawn from the last one leftward: 5 at 160, then 0 at 143 and 3 at 126.
    EXPECT_EQ(Digits(), (Digits_{{160, "5"}, {143, "0"}, {126, "3"}}));

    Fake.ClearCalls();
    DrawNumber(-1, 160, 340, 0.9, 11);
    EXPECT_TRUE(Digits().empty());

    Fake.ClearCalls();
    DrawTimeField(7, 160, 448, 0.8);  // cells 25 wide at 0.8: 15 apart
    // A one-digit time gets a leading zero, drawn 15 to the left of the 7.
    EXPECT_EQ(Digits(), (Digits_{{160, "7"}, {145, "0"}}));

    Fake.ClearCalls();
    DrawTimeField(42, 160, 448, 0.8);
    EXPECT_EQ(Digits(), (Digits_{{160, "2"}, {145, "4"}}));
}

TEST_F(EffectsTest, RisingNumberFadesAndATenThousandBlinksYellow)
{
    // The first blend call's alpha drops by 3 per age step: 338 at age 4, 335 at 5 and 326 at 8.
    // Only 10000 at age 4 adds a tinted second pass, which draws every digit twice.
    EffectRecord &e = g_Effects[0];
    e.active = 1;
    e.kind = &PointsMarker;
    e.x = 100;
    e.y = 50;
    struct Case {
        int value, age;
        std::vector<std::string> calls;
        double alpha;
    } cases[] = {
        {10000, 4, {"SetBlendMode", "SetBlendMode", "SetBlendMode", "SetDrawTint", "SetDrawTint", "SetBlendMode"}, 338},
        {10000, 5, {"SetBlendMode", "SetBlendMode"}, 335},
        {9999, 8, {"SetBlendMode", "SetBlendMode"}, 326},
    };
    for (const Case &c : cases) {
        Fake.ClearCalls();
        e.value = c.value;
        e.age = c.age;
        DrawEffect(e);
        EXPECT_EQ(Fake.CallNames({"SetBlendMode", "SetDrawTint"}), c.calls) << c.value << " " << c.age;
        EXPECT_EQ(Fake.CallsNamed("SetBlendMode")[0].Args, (std::vector<double>{1, c.alpha}));
        const size_t digits = c.value == 10000 ? 5 : 4;
        EXPECT_EQ(Fake.CallsNamed("DrawImageRotatedFloat").size(), digits * (c.calls.size() == 6 ? 2 : 1));
        // The last digit lands at x 112, twelve to the right of the effect's x of 100.
        EXPECT_EQ(Fake.CallsNamed("DrawImageRotatedFloat")[0].Args[0], 112);
    }
    EXPECT_EQ(Fake.CallsNamed("SetDrawTint").size(), 0u);
}

TEST_F(EffectsTest, BalloonGrowsHoldsAndShrinksAwayLeavingTheList)
{
    // The scale grows by 1.25 per update for nine updates, from 0.125 to about 0.93, holds through
    // update 40, then shrinks until update 58 ends the balloon.
    EffectRecord &b = g_Effects[3];
    b.active = 1;
    b.kind = &g_Pictures.BalloonSmall[0];
    b.scale = 0.125;
    // Pushed twice, so the empty list at the end shows that every entry for the finished balloon
    // is removed, not just the first.
    g_BalloonList.push_back(&b);
    g_BalloonList.push_back(&b);
    for (int step = 1; step <= 9; ++step)
        UpdateEffect(b);
    EXPECT_NEAR(b.scale, 0.125 * std::pow(1.25, 9), 1e-12);
    EXPECT_NEAR(b.scale, 0.93, 0.01);
    for (int step = 10; step <= 40; ++step)
        UpdateEffect(b);
    EXPECT_NEAR(b.scale, 0.125 * std::pow(1.25, 9), 1e-12);
    for (int step = 41; step <= 57; ++step)
        UpdateEffect(b);
    EXPECT_EQ(b.active, 1);
    UpdateEffect(b);
    EXPECT_EQ(b.active, 0) << "gone at step 58";
    EXPECT_TRUE(g_BalloonList.empty());
}

TEST_F(EffectsTest, CrumbFallsUnderGravityForAThousandSteps)
{
    Fake.RandomScript = {50, 0};  // vx 0, vy 0
    SpawnCrumbs(100, 100, 1.0, 1.0, 1.0, 1);
    EffectRecord &c = g_Effects[0];
    ASSERT_EQ(c.active, 1);
    // Still alive after 999 updates though far below the screen: a crumb ends on its thousandth
    // update, not by its position.
    for (int i = 0; i < 999; ++i)
        UpdateEffect(c);
    EXPECT_EQ(c.active, 1);
    EXPECT_GT(c.y, 30000) << "far off screen";
    EXPECT_NEAR(c.scale, 0.3, 0.01);
    UpdateEffect(c);
    EXPECT_EQ(c.active, 0);
}

TEST_F(EffectsTest, SparklesAndCrumbsTakeFreeRecordsUntilThePoolIsFull)
{
    Fake.RandomScript = {100, 80};
    // Randoms 100 and 80 give the first sparkle vx 5 and vy -16; three sparkles fill slots 0 to 2
    // and leave slot 3 free.
    SpawnSparkles(10, 20, 0.5, 1.0, 2.0, 3);
    EXPECT_EQ(g_Sparkles[0].vx, 10 - 5);
    EXPECT_EQ(g_Sparkles[0].vy, -16);
    EXPECT_EQ(g_Sparkles[2].active, 1);
    EXPECT_EQ(g_Sparkles[3].active, 0);

    for (EffectRecord &e : g_Effects)
        e.active = 1;
    g_Effects[500].active = 0;
    // With only record 500 free, a request for 100 crumbs yields one: it draws maxes 100 and 80,
    // and no further randoms are asked for once the pool is full.
    Fake.RandomMaxes.clear();
    SpawnCrumbs(132, 146, 1.0, 1.0, 1.0, 100);
    EXPECT_EQ(g_Effects[500].active, 1);
    EXPECT_EQ(Fake.RandomMaxes, (std::vector<int>{100, 80})) << "one crumb, then nothing";
}

TEST_F(EffectsTest, ExpiredSparkleIsResetWithItsAgeAtOne)
{
    SparkleRecord &s = g_Sparkles[0];
    s.active = 1;
    s.age = 119;
    s.x = 50;
    s.vx = 2;
    UpdateSparkle(s);
    EXPECT_EQ(s.age, 120);
    // The update that passes age 120 ends the sparkle and resets the record to age 1, x 0 and
    // scale 0.5.
    UpdateSparkle(s);
    EXPECT_EQ(s.active, 0);
    EXPECT_EQ(s.age, 1);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.scale, 0.5);

    // The heart reuses slot 0, the first free record, and grows 1 percent per update for 90
    // updates, ending on the 91st.
    SpawnHeart(10, 10, 0.3);
    EXPECT_EQ(s.picture, &g_Pictures.Heart);
    for (int i = 0; i < 90; ++i)
        UpdateSparkle(s);
    EXPECT_EQ(s.active, 1);
    EXPECT_NEAR(s.scale, 0.3 * std::pow(1.01, 90), 1e-12);
    UpdateSparkle(s);
    EXPECT_EQ(s.active, 0) << "a heart lives 90 steps";
}

TEST_F(EffectsTest, DriftDrawsItsRandomsInOrderAndLeavesBelowTheScreen)
{
    g_Season = 2;
    // Season 2 picks the third drift picture, and the five randoms are drawn in the fixed order of
    // maxes checked below.
    Fake.RandomScript = {50, 250, 0, 100, 100};
    StartDrift();
    const DriftRecord &d = g_Drifts[0];
    EXPECT_EQ(Fake.RandomMaxes, (std::vector<int>{100, 500, 960, 100, 100}));
    EXPECT_EQ(d.vy, 1.0);
    EXPECT_EQ(d.scale, 0.5);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, -30);
    EXPECT_EQ(d.angle, 0.2);
    EXPECT_EQ(d.spin, 0.05);
    EXPECT_EQ(d.picture, &g_Pictures.Drifts[2]);
    // Starting at y -30 and falling 1 per update, the drift reaches 520 after 550 updates and is
    // removed on update 551, at 521.
    int steps = 0;
    while (g_Drifts[0].active && steps < 1000) {
        UpdateDrifts();
        ++steps;
    }
    EXPECT_EQ(steps, 551) << "gone once its centre passes y 520";
}

TEST_F(EffectsTest, ComboBalloonFacesAndShiftsByPositionAndNumber)
{
    // Value 5 uses the first balloon picture and larger values the second. Mirroring depends on
    // both x and value, y 400 turns the balloon by about pi, and the number's x shifts by 0, 7 or
    // 14 with the value.
    struct Case {
        int value;
        double x, y;
        std::string balloon;
        int mirror;
        double angle;
        double numberX;
    } cases[] = {
        {5, 500, 300, "fukidashi01.png#0", 1, 0, 500},
        {5, 600, 400, "fukidashi01.png#0", 0, 3.141592, 600},
        {12, 600, 300, "fukidashi02.png#0", 1, 0, 607},
        {12, 500, 300, "fukidashi02.png#0", 0, 0, 507},
        {250, 500, 400, "fukidashi02.png#0", 1, 3.141592, 514},
        {12345, 600, 400, "fukidashi02.png#0", 0, 3.141592, 600},
    };
    for (const Case &c : cases) {
        Fake.ClearCalls();
        EffectRecord e = {1, 1, c.x, c.y, 0, 0, 0, 1.0, &g_Pictures.BalloonSmall[0], c.value};
        DrawComboBalloon(e);
        const auto draws = Fake.CallsNamed("DrawImageRotated");
        ASSERT_EQ(draws.size(), 2u);
        EXPECT_EQ(draws[0].Text, "image/gamemain/system/" + c.balloon) << c.value;
        EXPECT_EQ(draws[0].Args[5], c.mirror) << c.value << " " << c.x;
        EXPECT_EQ(draws[0].Args[3], c.angle);
        EXPECT_EQ(Fake.CallsNamed("DrawImageRotatedFloat")[0].Args[0], c.numberX) << c.value;
        EXPECT_EQ(Fake.CallsNamed("DrawImageRotatedFloat")[0].Args[1], c.y - 10);
        EXPECT_EQ(draws[1].Text, "image/gamemain/system/combo.png#0");
        EXPECT_EQ(draws[1].Args[1], c.y + 15);
    }

    Fake.ClearCalls();
    // Differing in its second field and with value 11, this record draws a third image, the
    // flashing label.
    EffectRecord flash = {1, 8, 500, 300, 0, 0, 0, 1.0, &g_Pictures.BalloonSmall[0], 11};
    DrawComboBalloon(flash);
    EXPECT_EQ(Fake.CallsNamed("DrawImageRotated").size(), 3u) << "the label flashes from 11";
}

}  // namespace
