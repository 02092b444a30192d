// Pieces on the board: falling pairs, release and drop, support lost, freezing, heroes facing,
// eating, greeting and meeting, drawing.
#include "GameFixture.h"

#include "Assets.h"
#include "Effects.h"
#include "GameState.h"
#include "Pieces.h"
#include "PlayRules.h"

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

class PiecesTest : public GameTest {};

// As the marks below say, row neighbours are 46 apart and stacked pieces 38 apart. Moving b one
// more pixel breaks the touch, while 46.5 truncates back to 46, and moving c one pixel in y opens
// a gap.
TEST_F(PiecesTest, BoxesOverlapWhenEdgesTouchAfterTruncation)
{
    CNuts &a = PlaceNut(0, 0);
    CNuts &b = PlaceNut(1, 0);  // 46 apart: the edges touch
    CNuts &c = PlaceNut(0, 1);  // stacked: 38 apart
    EXPECT_TRUE(a.Overlaps(b));
    EXPECT_TRUE(a.Overlaps(c));
    b.x += 1;
    EXPECT_FALSE(a.Overlaps(b));
    b.x -= 0.5;  // truncated, the edge still touches
    EXPECT_TRUE(a.Overlaps(b));
    c.y -= 1;
    EXPECT_FALSE(a.Overlaps(c));
}

// The left piece lands on the nut in column 0. Its partner, over empty column 1, is settled at
// once but released with drop set, and then falls on its own.
TEST_F(PiecesTest, PartnerOverEmptySpaceIsReleasedAndDropsWithGrowingSpeed)
{
    PlaceNut(0, 0);
    CBlock &left = PlaceFalling(Nut, ColumnX(0), RowY(1) - 0.2);
    CBlock &right = PlaceFalling(Nut, ColumnX(1), RowY(1) - 0.2);

    UpdatePieces();
    EXPECT_EQ(left.state, StateSettled);
    EXPECT_EQ(left.y, RowY(1));
    EXPECT_EQ(right.state, StateSettled);
    EXPECT_EQ(right.drop, 1);
    // Landing after fewer than two steps asks for no new pair.
    EXPECT_EQ(g_SpawnRequest, 0);

    // Each step multiplies the speed by 1.1 and adds 0.022: 0.022 x 1.1 + 0.022 = 0.0462, and
    // 0.0462 x 1.1 + 0.022 = 0.07282.
    const double speeds[] = {0.022, 0.0462, 0.07282};
    EXPECT_NEAR(right.vy, speeds[0], 1e-12);
    for (int i = 1; i < 3; ++i) {
        UpdatePieces();
        EXPECT_NEAR(right.vy, speeds[i], 1e-12) << "step " << i;
    }
    // The loop is bounded, so a piece that never lands ends the test instead of hanging it.
    for (int i = 0; i < 200 && right.drop; ++i)
        UpdatePieces();
    EXPECT_EQ(right.drop, 0);
    EXPECT_EQ(right.y, FloorY);
    EXPECT_EQ(right.state, StateSettled);
    EXPECT_EQ(g_SpawnRequest, 0) << "a released partner coming to rest asks for no pair";
}

TEST_F(PiecesTest, PairLandingAfterTwoStepsAsksForTheNextPair)
{
    PlaceNut(0, 0);
    CBlock &left = PlaceFalling(Nut, ColumnX(0), RowY(1) - 0.2);
    PlaceFalling(Nut, ColumnX(1), RowY(1) - 0.2);
    // Two recorded steps make the landing count as a full pair fall.
    left.frames = 2;
    UpdatePieces();
    EXPECT_EQ(g_SpawnRequest, 1);
}

// At the floor both pieces settle together with no release, and two sounds play, the first being
// sound/02.mp3.
TEST_F(PiecesTest, BothPiecesReachingTheFloorLandTogetherWithoutRelease)
{
    CBlock &left = PlaceFalling(Ice, ColumnX(2), FloorY - 0.2);
    CBlock &right = PlaceFalling(Nut, ColumnX(3), FloorY - 0.2);
    UpdatePieces();
    for (CBlock *p : {&left, &right}) {
        EXPECT_EQ(p->state, StateSettled);
        EXPECT_EQ(p->drop, 0);
        EXPECT_EQ(p->y, FloorY);
    }
    EXPECT_EQ(Fake.CallsNamed("PlaySoundHandle").size(), 2u);
    EXPECT_EQ(Fake.CallsNamed("PlaySoundHandle")[0].Text, "sound/02.mp3");
}

// The hero stands on ice over a nut; with the ice gone it turns front and drops one row. An
// unclaimed nut is eaten for 100 and leaves crumbs. A claimed nut stays, and the hero rests on it
// for 30 more steps, scoring nothing.
TEST_F(PiecesTest, HeroLosingItsSupportTurnsFrontAndEatsTheNutItLandsOn)
{
    for (const int claims : {0, 1}) {
        SCOPED_TRACE(claims);
        // SetUp runs again for each case, so pools, score and recorded calls start clean.
        SetUp();
        CNuts &nut = PlaceNut(0, 0);
        CIce &ice = PlaceIce(0, 1);
        CPim &hero = PlaceHero(0, 2, PimRight);
        nut.claims = claims;  // a walker is coming for it
        ice.active = 0;       // melted
        UpdatePieces();
        EXPECT_EQ(hero.kind, &PimFront);
        EXPECT_EQ(hero.drop, 1);
        for (int i = 0; i < 100 && hero.y < RowY(1); ++i)
            UpdatePieces();
        EXPECT_EQ(hero.y, RowY(1));
        if (claims == 0) {
            EXPECT_EQ(nut.active, 0);
            EXPECT_EQ(g_Score, 100);
            // No crumbs are drawn until the effects have been stepped once.
            ASSERT_EQ(Fake.DrawsOf("image/gamemain/nuts/nuts.png").size(), 0u);
            UpdateEffects();
            DrawEffects();
            EXPECT_EQ(Fake.DrawsOf("image/gamemain/nuts/nuts.png").size(), 10u) << "crumbs";
        } else {
            for (int i = 0; i < 30; ++i)
                UpdatePieces();
            EXPECT_EQ(nut.active, 1);
            EXPECT_EQ(hero.y, RowY(1));
            EXPECT_EQ(g_Score, 0);
        }
    }
}

// Ice placed over a side-facing hero freezes it and starts to sink. The hero vanishes after 34
// steps, and the target nut's claims end at 0.
TEST_F(PiecesTest, HeroFrozenUnderIceIsGoneAfter34StepsWhileTheIceSinks)
{
    CPim &hero = PlaceHero(1, 0, PimLeft);
    CIce &ice = PlaceIce(1, 1);
    CNuts &target = PlaceNut(4, 0);
    target.claims = 2;
    hero.target = &target;
    g_Combo = 3;

    // Behave is called directly, so the freeze happens before any other piece acts.
    ice.Behave();
    EXPECT_EQ(hero.state, StateFrozen);
    EXPECT_EQ(ice.drop, 1);

    Fake.ClearCalls();
    hero.Draw();
    ASSERT_EQ(Fake.CallsNamed("DrawImageStretched").size(), 1u);
    // A frozen hero is drawn once, stretched, rather than rotated.
    EXPECT_EQ(Fake.CallsNamed("DrawImageStretched")[0].Args, (std::vector<double>{239, 390, 285, 428, 1}));

    int steps = 0;
    while (hero.active && steps < 100) {
        UpdatePieces();
        ++steps;
    }
    EXPECT_EQ(steps, 34);
    EXPECT_EQ(g_Score, 30);  // 10 times the combo
    EXPECT_EQ(target.claims, 0);
    EXPECT_EQ(hero.kind, &Nut) << "the slot is reset";
    EXPECT_GT(ice.y, RowY(1)) << "the ice sank into the hero's place meanwhile";
    for (int i = 0; i < 100 && ice.drop; ++i)
        UpdatePieces();
    EXPECT_EQ(ice.y, FloorY);
}

// Only a settled, side-facing hero that is not walking gets frozen; in every other case the ice
// stays without drop.
TEST_F(PiecesTest, IceLeavesWalkingAndFrontFacingHeroesUnfrozen)
{
    struct Case {
        const PieceKind *kind;
        int state;
        int walking;
        bool frozen;
    } cases[] = {
        {&PimLeft, StateSettled, 0, true},
        {&PimRight, StateSettled, 0, true},
        {&PimFront, StateSettled, 0, false},
        {&PimLeft, StateWalking, 0, false},
        {&PimRight, StateSettled, 1, false},
    };
    for (const Case &c : cases) {
        SetUp();
        CPim &hero = PlaceHero(2, 0, *c.kind);
        hero.state = c.state;
        hero.walking = c.walking;
        CIce &ice = PlaceIce(2, 1);
        ice.Behave();
        EXPECT_EQ(hero.state == StateFrozen, c.frozen) << c.state << " " << c.walking;
        EXPECT_EQ(ice.drop == 1, c.frozen);
    }
}

// Two heroes side by side, facing each other, greet. Each gets one heart, the greetings score 1000
// at combo 1 and 2000 at combo 2, the anger timer starts at 15, and four sounds play.
TEST_F(PiecesTest, FacingHeroesGreetOnceUntilOneSeesSomethingElse)
{
    CPim &a = PlaceHero(1, 0, PimRight);
    CPim &b = PlaceHero(2, 0, PimLeft);
    UpdatePieces();
    EXPECT_EQ(a.hearts, 1);
    EXPECT_EQ(b.hearts, 1);
    EXPECT_EQ(g_Score, 1000 + 2000) << "the second greeting counts at combo 2";
    EXPECT_EQ(g_AngerTimer, 15);
    EXPECT_EQ(Fake.CallsNamed("PlaySoundHandle").size(), 4u);
    int hearts = 0;
    for (const SparkleRecord &s : g_Sparkles) {
        if (s.active && s.picture == &g_Pictures.Heart) {
            ++hearts;
            EXPECT_EQ(s.scale, 0.3);
            EXPECT_EQ(s.vy, -0.5);
            EXPECT_EQ(s.y, FloorY);
        }
    }
    EXPECT_EQ(hearts, 2);

    // Staying face to face for 20 more steps brings no second greeting.
    for (int i = 0; i < 20; ++i)
        UpdatePieces();
    EXPECT_EQ(a.hearts, 1);
    EXPECT_EQ(b.hearts, 1);

    // a sees ice for a frame while b is away; with b back only a greets again.
    b.active = 0;
    CIce &ice = PlaceIce(2, 0);
    // Seeing ice for a frame clears a's met flag, which lets it greet again; b, inactive
    // meanwhile, does not greet again.
    UpdatePieces();
    EXPECT_EQ(a.met, 0);
    ice.active = 0;
    b.active = 1;
    UpdatePieces();
    EXPECT_EQ(a.hearts, 2);
    EXPECT_EQ(b.hearts, 1);
}

TEST_F(PiecesTest, WalkerReachingASideFacingHeroInItsCellLeaves)
{
    // Within a column's reach the two would stand in one cell: the walker has reached the
    // other, a step away or a few short. From 26 pixels on it stands beside it.
    for (const double gap : {2.0, 3.0, 24.0, 26.0, 46.0}) {
        SCOPED_TRACE(testing::Message() << "gap " << gap);
        SetUp();
        CPim &walker = PlaceHero(0, 0, PimRight);
        walker.state = StateWalking;
        CPim &other = PlaceHero(1, 0, PimLeft);
        walker.x = other.x - gap;
        walker.Behave();
        // Under 26 pixels the walker is removed for 3000 points, the other hero turns front, and a
        // heart at scale 0.8 appears. At 26 pixels and more, the walker stops and settles beside
        // it.
        if (gap < 26) {
            EXPECT_EQ(walker.active, 0);
            EXPECT_EQ(g_Score, 3000);
            EXPECT_EQ(other.kind, &PimFront);
            bool heart = false;
            for (const SparkleRecord &s : g_Sparkles)
                heart |= s.active && s.picture == &g_Pictures.Heart && s.scale == 0.8;
            EXPECT_TRUE(heart);
        } else {
            EXPECT_EQ(walker.active, 1);
            EXPECT_EQ(walker.state, StateSettled);
            EXPECT_EQ(g_Score, 0);
            EXPECT_EQ(other.kind, &PimLeft);
        }
    }
}

TEST_F(PiecesTest, WalkerStepsToASettledNutAndEatsIt)
{
    CPim &walker = PlaceHero(0, 0, PimRight);
    CNuts &nut = PlaceNut(1, 0);
    // The first step only turns the hero to walking toward the nut beside it.
    UpdatePieces();
    EXPECT_EQ(walker.state, StateWalking);
    int steps = 0;
    while (nut.active && steps < 50) {
        UpdatePieces();
        ++steps;
    }
    EXPECT_EQ(steps, 23) << "2 pixels a step over 46";
    // The walker ends on the nut's x and keeps the nut as its target.
    EXPECT_EQ(walker.x, nut.x);
    EXPECT_EQ(walker.target, &nut);
    EXPECT_EQ(g_Score, 100);
}

// Heroes in columns 0 to 2 face right and those in 3 to 5 face left. A nut on the outer side, such
// as column 1 for a hero in column 2, turns the hero toward it, while a nut toward the middle
// changes nothing.
TEST_F(PiecesTest, HeroesFaceTheMiddleUnlessANutLiesOnTheOuterSide)
{
    struct Case {
        int column;
        int nutColumn;  // -1: none
        const PieceKind *facing;
    } cases[] = {
        {0, -1, &PimRight}, {2, 1, &PimLeft}, {2, 3, &PimRight}, {3, -1, &PimLeft},
        {3, 4, &PimRight},  {3, 2, &PimLeft}, {5, -1, &PimLeft},
    };
    for (const Case &c : cases) {
        SetUp();
        CPim &hero = PlaceHero(c.column, 0);
        if (c.nutColumn >= 0)
            PlaceNut(c.nutColumn, 0);
        hero.ChooseFacing();
        EXPECT_EQ(hero.kind, c.facing) << c.column << " " << c.nutColumn;
    }
}

TEST_F(PiecesTest, DrawnCellWrapsAtTheKindsCount)
{
    CPim &hero = PlaceHero(0, 0, PimFront);
    // Cell 6 on the front kind is drawn as frame #2 of the front sheet.
    hero.cell = 6;  // a standing side cell, just turned front
    hero.Draw();
    ASSERT_EQ(Fake.CallsNamed("DrawImageRotated").size(), 1u);
    EXPECT_EQ(Fake.CallsNamed("DrawImageRotated")[0].Text, "image/gamemain/pim/pim_Front.png#2");
}

// The falling nut draws its glow first, at y plus one and full scale. The walking hero's flash is
// drawn between two blend mode calls, the first setting mode 2 at 255.
TEST_F(PiecesTest, FallingNutGlowsAndWalkingHeroFlashes)
{
    CBlock &nut = PlaceFalling(Nut, 300, 100);
    nut.frames = 0;
    CPim &hero = PlaceHero(3, 0, PimLeft);
    hero.walking = 1;
    hero.hearts = 2;
    hero.frames = 8;
    DrawPieces();
    EXPECT_EQ(Fake.CallNames({"DrawImageRotated", "SetBlendMode"}),
              (std::vector<std::string>{"DrawImageRotated", "DrawImageRotated", "DrawImageRotated", "DrawImageRotated",
                                        "DrawImageRotated", "SetBlendMode", "DrawImageRotated", "SetBlendMode"}));
    const auto draws = Fake.CallsNamed("DrawImageRotated");
    EXPECT_EQ(draws[0].Text, "image/gamemain/nuts/nutsLight.png#0");
    EXPECT_EQ(draws[0].Args[1], 101);
    EXPECT_EQ(draws[0].Args[2], 1.0);
    EXPECT_EQ(draws[3].Text, "image/gamemain/effect/heart.png");
    EXPECT_EQ(draws[4].Args[0], hero.x + 5);
    EXPECT_EQ(Fake.CallsNamed("SetBlendMode")[0].Args, (std::vector<double>{2, 255}));
}

// Only slot 7 is free, so the spawn takes it; with the pool then full, neither later spawn call
// uses a serial.
TEST_F(PiecesTest, SpawningTakesTheFirstFreeSlotAndNothingWhenThePoolIsFull)
{
    for (CNuts &n : g_NutPool)
        n.active = 1;
    g_NutPool[7].active = 0;
    SpawnNut(262);
    EXPECT_EQ(g_NutPool[7].state, StateFalling);
    EXPECT_EQ(g_NutPool[7].y, SpawnY);
    const int serial = g_NextSerial;
    SpawnNut(216);
    SpawnNutAt(216, 409);
    EXPECT_EQ(g_NextSerial, serial) << "a full pool spawns nothing";
}

}  // namespace
