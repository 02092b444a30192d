// One piece to a cell: side moves beside a hero that stopped between columns, and long drops.
#include "BoardCells.h"
#include "GameFixture.h"

#include "GameState.h"
#include "PlayRules.h"

#include <functional>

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

}  // namespace
