// One piece to a cell: side moves beside a hero that stopped between columns, a drop over a frozen
// hero whose place ice has sunk into, and random play checked after every frame.
#include "BoardCells.h"
#include "GameFixture.h"

#include "GameState.h"
#include "PlayRules.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <functional>
#include <random>

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

class BoardCellsTest : public GameTest {
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        BindKeys();
    }

    // The first frame (counted from 1) after which two resting pieces share a cell, and which.
    struct Clash {
        int Frame = 0;
        std::string Pieces;
    };
    Clash CheckAfterEach(int frames, const std::function<void()> &step)
    {
        for (int i = 1; i <= frames; ++i) {
            step();
            const std::string shared = SharedCell();
            if (!shared.empty())
                return {i, shared};
        }
        return {};
    }

    // A hero standing on the floor two pixels off column 2, at x 306, as a walk whose nut went
    // leaves it, with a piece of `kind` resting on it.
    CBlock &HeroOffColumnWithPieceOnTop(const PieceKind &kind, const PieceKind &facing = PimLeft)
    {
        CPim &hero = PlaceHero(2, 0, facing);
        hero.x = 306;
        return &kind == &Nut ? static_cast<CBlock &>(PlaceNut(2, 1)) : PlaceIce(2, 1, kind);
    }
};

TEST_F(BoardCellsTest, SideMoveBesideAHeroBetweenColumnsLeavesNoSharedCell)
{
    struct Scene {
        const char *name;
        // Puts the pieces and returns the falling one the key moves.
        std::function<CBlock &()> build;
        int key;
        double restX, restY;  // where that piece comes to rest
    } scenes[] = {
        {"hero at 306, nut on it, nut moved left",
         [&]() -> CBlock & {
             HeroOffColumnWithPieceOnTop(Nut);
             return PlaceFalling(Nut, ColumnX(3), 405);
         },
         LeftCode, ColumnX(3), FloorY},
        {"hero at 356, nut on it, nut moved right",
         [&]() -> CBlock & {
             CPim &hero = PlaceHero(3, 0, PimRight);
             hero.x = 356;
             PlaceNut(3, 1);
             return PlaceFalling(Nut, ColumnX(2), 405);
         },
         RightCode, ColumnX(2), FloorY},
        {"hero stopped at 306 by its own walk, nut moved left",
         [&]() -> CBlock & {
             CNuts &goal = PlaceNut(1, 0);
             CPim &hero = PlaceHero(2, 0, PimLeft);
             UpdatePieces();  // turns to walk
             UpdatePieces();  // one step
             goal.active = 0;  // eaten by another hero
             UpdatePieces();   // stops
             EXPECT_EQ(hero.x, 306);
             EXPECT_EQ(hero.state, StateSettled);
             PlaceNut(2, 1);
             return PlaceFalling(Nut, ColumnX(3), 405);
         },
         LeftCode, ColumnX(3), FloorY},
        {"ice row 1 in columns 0, 1, 2, 4, 5 on nuts and a hero at 306, ice moved left into it",
         [&]() -> CBlock & {
             HeroOffColumnWithPieceOnTop(Ice, PimRight);
             for (const int column : {0, 1, 4, 5}) {
                 PlaceNut(column, 0);
                 PlaceIce(column, 1);
             }
             return PlaceFalling(Ice, ColumnX(3), 405);
         },
         LeftCode, ColumnX(3), FloorY},
    };
    for (const Scene &s : scenes) {
        SCOPED_TRACE(s.name);
        SetUp();
        StartPlay();
        CBlock &moved = s.build();
        Hold(s.key);
        const Clash clash = CheckAfterEach(40, [&] {
            Frame();
            Release(s.key);
        });
        EXPECT_EQ(clash.Frame, 0) << clash.Pieces;
        EXPECT_EQ(moved.state, StateSettled);
        EXPECT_EQ(moved.x, s.restX);
        EXPECT_EQ(moved.y, s.restY);
        int melted = 0;
        for (const Call &c : Fake.CallsNamed("PlaySoundHandle"))
            melted += c.Text == "sound/freeze10.wav";
        EXPECT_EQ(melted, 0) << "no row of ice is full";
    }
}

TEST_F(BoardCellsTest, IceDroppingOverAFrozenHeroRestsOnTheIceNutSunkIntoItsPlace)
{
    // The ice-nut freezes the hero in its first update and sinks into the hero's place; a
    // second ice released a few updates later passes the frozen hero but not the ice-nut. The
    // faster drops of later levels bring it down before the hero is gone.
    for (const int level : {0, 20, 45}) {
        for (const int releaseAfter : {0, 2, 4, 6}) {
            for (int releaseY = SpawnY; releaseY <= RowY(2); ++releaseY) {
                SetUp();
                g_Level = level;
                CPim &hero = PlaceHero(1, 0, PimLeft);
                CIce &iceNut = PlaceIce(1, 1, IceNut);
                for (int i = 0; i < releaseAfter; ++i)
                    UpdatePieces();
                CIce &ice = PlaceIce(1, 0);
                ice.y = releaseY;
                ice.drop = 1;
                const auto quiet = [&] { return !hero.active && !ice.drop && !iceNut.drop; };
                const Clash clash = CheckAfterEach(200, [&] {
                    if (!quiet())
                        UpdatePieces();
                });
                const auto where = [&] {
                    return testing::Message() << "level " << level << ", released after " << releaseAfter
                                              << " updates at y " << releaseY;
                };
                EXPECT_EQ(clash.Frame, 0) << where() << ": " << clash.Pieces;
                EXPECT_TRUE(quiet()) << where();
                EXPECT_EQ(iceNut.y, FloorY) << where();
                EXPECT_EQ(ice.x, ColumnX(1)) << where();
                EXPECT_EQ(ice.y, RowY(1)) << where();
            }
        }
    }
}

TEST_F(BoardCellsTest, LongDropRestsOnThePieceItReachesInsteadOfPassingThrough)
{
    // Dropping from high up over a column with one piece on the floor, a released piece gains
    // up to a row's height a frame by the time it gets there, in later months more.
    for (const int level : {0, 20, 45}) {
        for (int releaseY = SpawnY; releaseY <= RowY(2); ++releaseY) {
            SetUp();
            g_Level = level;
            PlaceIce(4, 0);
            CNuts &dropping = PlaceNut(4, 2);
            dropping.y = releaseY;
            dropping.drop = 1;
            for (int i = 0; i < 200 && dropping.drop; ++i)
                UpdatePieces();
            EXPECT_EQ(dropping.y, RowY(1)) << "level " << level << ", released at y " << releaseY;
            EXPECT_EQ(SharedCell(), "") << "level " << level << ", released at y " << releaseY;
        }
    }
}

TEST_F(BoardCellsTest, DropRestsOnAHeroWaitingToWalkNotInsideIt)
{
    // A hero that turns to a nut another hero walks to finds it claimed and waits beside it in
    // the walking state without stepping. A piece released above it as the other hero sets off
    // comes down, at a late month's speed, while it waits: it rests on the waiting hero.
    struct Case {
        const PieceKind *kind;
        double restY;
    } cases[] = {
        {&Nut, RowY(1)},  // stays on the hero
        {&Ice, FloorY},   // freezes the hero once it stands, and sinks into its place
    };
    for (const Case &c : cases) {
        for (int releaseY = RowY(2); releaseY < RowY(1); ++releaseY) {
            SCOPED_TRACE(testing::Message() << (c.kind == &Nut ? "nut" : "ice") << " released at y " << releaseY);
            SetUp();
            g_Level = 45;
            CNuts &goal = PlaceNut(4, 0);
            PlaceHero(3, 0, PimRight);
            CBlock &dropping = c.kind == &Nut ? static_cast<CBlock &>(PlaceNut(5, 2)) : PlaceIce(5, 2);
            dropping.y = releaseY;
            dropping.drop = 1;
            for (int i = 0; i < 3; ++i)
                UpdatePieces();  // the walker turns and takes two steps: the nut is claimed
            CPim &waiter = PlaceHero(5, 0, PimLeft);
            UpdatePieces();
            UpdatePieces();
            ASSERT_EQ(waiter.state, StateWalking);
            ASSERT_EQ(waiter.x, ColumnX(5));
            const Clash clash = CheckAfterEach(150, [] { UpdatePieces(); });
            EXPECT_EQ(clash.Frame, 0) << clash.Pieces;
            EXPECT_EQ(goal.active, 0) << "eaten by the first walker";
            EXPECT_EQ(dropping.x, ColumnX(5));
            EXPECT_EQ(dropping.y, c.restY);
            EXPECT_EQ(dropping.drop, 0);
        }
    }
}

TEST_F(BoardCellsTest, HeroesWalkingToOneNutFromBothSidesNeverStayInOneCell)
{
    // Two heroes walk to one nut from both sides. When one eats it first, the other finds that
    // hero where its nut was; when the nut drops away under them, they find each other. Inside
    // the other hero's cell a walker has reached it: it leaves with a heart and 3000 points
    // times the combo, and the other turns to the front. Further off it stops between columns
    // and the two greet, as they always did.
    struct Scene {
        const char *name;
        // Late walk: the walker eats a nut on its way and walks on to a second nut, which a
        // rival sets off for so as to get there lateBy updates earlier. -1: a dropping nut
        // instead, which both set off for together; the walker is the one updated first.
        int lateBy;
        bool walkerFirst;  // late walk: the walker comes first in the update order
        int iceGoesAfter;  // dropping nut: the ice under it goes after this many updates
        bool leaves;  // the walker leaves
        int score;
    } scenes[] = {
        {"one update late, a step off", 1, true, 0, true, 9300},
        {"two updates late, 4 pixels off", 2, true, 0, true, 9300},
        {"two updates late and updated second, 6 pixels off", 2, false, 0, true, 9300},
        {"twelve updates late, 24 pixels off", 12, true, 0, true, 9300},
        {"thirteen updates late, 26 pixels off: a cell apart, they greet", 13, true, 0, false, 7300},
        {"nut drops as they are 4 pixels apart", -1, true, 22, true, 3200},
        {"nut drops as they are 24 pixels apart", -1, true, 17, true, 3200},
        {"nut drops as they are 28 pixels apart: a cell apart, both stay", -1, true, 16, false, 100},
    };
    for (const Scene &s : scenes) {
        SCOPED_TRACE(s.name);
        SetUp();
        CPim *walker = nullptr, *rival = nullptr;
        CIce *underNut = nullptr;
        if (s.lateBy >= 0) {
            CPim *kept = s.walkerFirst ? nullptr : &PlaceHero(0, 0);  // the first slot, for the rival
            walker = &PlaceHero(4, 0, PimLeft);
            if (kept)
                kept->active = 0;
            PlaceNut(3, 0);
            PlaceNut(2, 0);
            for (int i = 0; i < 23 - s.lateBy; ++i)
                UpdatePieces();
            rival = &PlaceHero(1, 0, PimRight);
        } else {
            PlaceIce(1, 0);
            underNut = &PlaceIce(2, 0);
            PlaceIce(3, 0);
            walker = &PlaceHero(1, 1, PimRight);
            rival = &PlaceHero(3, 1, PimLeft);
            PlaceNut(2, 1);
        }
        int updates = 0;
        const Clash clash = CheckAfterEach(90, [&] {
            if (underNut && updates++ == s.iceGoesAfter)
                underNut->active = 0;
            UpdatePieces();
        });
        EXPECT_EQ(clash.Frame, 0) << clash.Pieces;
        EXPECT_EQ(walker->active, s.leaves ? 0 : 1);
        EXPECT_EQ(rival->active, 1);
        EXPECT_EQ(g_Score, s.score);
    }
}

// Plays with random choices through titles, games and their ends: for each new pair a column
// (most often the lowest), maybe a swap and a fast drop, then single presses that steer the
// pair there, and now and then a side move late in the fall. Z outside play; never the pause.
class CRandomPlayer {
public:
    explicit CRandomPlayer(uint32_t seed) : m_Rng(seed) {}

    // GetRandomInt as the engine computes it: a 32-bit word scaled onto 0..max.
    int RandomInt(int max) { return int((uint64_t(m_Rng()) * (uint64_t(max) + 1)) >> 32); }

    void ChooseKeys(unsigned char *keys)
    {
        std::fill(keys, keys + 256, 0);
        if (g_Scene != ScenePlay) {
            keys[KeyZ] = ++m_Idle % 8 == 0;
            return;
        }
        CBlock *pair[2] = {};
        int count = 0;
        for (CBlock *p : g_PieceList)
            if (p->active && p->state == StateFalling && count < 2)
                pair[count++] = p;
        if (count == 0)
            return;
        const CBlock &left = count == 2 && pair[1]->x < pair[0]->x ? *pair[1] : *pair[0];
        if (pair[0]->serial != m_Serial) {
            m_Serial = pair[0]->serial;
            PlanPair(count);
        }
        if (m_Pause > 0) {
            --m_Pause;  // a key up between presses
            return;
        }
        m_Pause = 1;
        const double targetX = BoardLeftX + ColumnStep * m_Column;
        if (m_Swap) {
            keys[SwapCode] = 1;
            m_Swap = false;
        } else if (left.x != targetX) {
            keys[left.x < targetX ? RightCode : LeftCode] = 1;
        } else if (left.y > 250 && Chance(0.04)) {
            keys[Chance(0.5) ? LeftCode : RightCode] = 1;
        } else {
            m_Pause = 0;
            keys[DownCode] = m_Fast && left.y < 250;
        }
    }

private:
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_Rng) < p; }

    void PlanPair(int count)
    {
        int heights[6] = {};
        for (const CBlock *p : g_PieceList)
            for (int c = 0; c < 6; ++c)
                heights[c] += p->active && p->state != StateFalling && std::fabs(p->x - (BoardLeftX + ColumnStep * c)) < 23;
        const int columns = count == 2 ? 5 : 6;
        const auto height = [&](int c) { return heights[c] + (count == 2 ? heights[c + 1] : 0); };
        int lowest = 0;
        for (int c = 1; c < columns; ++c)
            if (height(c) < height(lowest) || (height(c) == height(lowest) && Chance(0.5)))
                lowest = c;
        m_Column = Chance(0.7) ? lowest : int(m_Rng() % columns);
        m_Swap = Chance(0.3);
        m_Fast = Chance(0.5);
    }

    std::mt19937 m_Rng;
    int m_Idle = 0, m_Serial = -1, m_Column = 0, m_Pause = 0;
    bool m_Swap = false, m_Fast = false;
};

TEST_F(BoardCellsTest, RandomPlayNeverLeavesTwoRestingPiecesInOneCell)
{
    // A long play through many games and months, and a short one whose first game has two
    // heroes walk to one nut from both sides, the later one a few steps behind.
    const struct Play {
        uint32_t seed;
        int frames;
    } plays[] = {{11, 250000}, {3, 25000}};
    int games = 0, highestLevel = 0;
    for (const Play &p : plays) {
        SetUp();
        CRandomPlayer player(p.seed);
        Fake.Recording = false;
        Fake.Random = [&](int max) { return player.RandomInt(max); };
        int played = 0, frames = 0;
        const int gamesBefore = games;
        while (played < p.frames && frames < 2 * p.frames) {
            player.ChooseKeys(Fake.Keys);
            const int scene = g_Scene;
            Frame();
            ++frames;
            Fake.RandomMaxes.clear();
            games += scene == SceneTitle && g_Scene == SceneStartSlide;
            if (scene != ScenePlay)
                continue;
            ++played;
            highestLevel = std::max(highestLevel, g_Level);
            const std::string shared = SharedCell();
            ASSERT_TRUE(shared.empty()) << "seed " << p.seed << ", play frame " << played << ", game "
                                        << games - gamesBefore << ": " << shared;
        }
        EXPECT_EQ(played, p.frames) << "seed " << p.seed;
    }
    EXPECT_GE(games, 5);
    EXPECT_GE(highestLevel, 10) << "the play reached the faster drops of later months";
}

}  // namespace
