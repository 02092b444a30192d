/*
 * Gives each test a game running on the fake engine, plus helpers that place pieces and run
 * frames. SetUp resets every global, points the engine at the fixture's Fake, then loads images
 * and sounds and prepares the game. The piece helpers take the first inactive slot of the pool
 * that fits the kind. Keys are held by writing Fake's key array, and each Frame runs the game's
 * loop once.
 */
#include "GameFixture.h"

#include "Assets.h"
#include "Effects.h"
#include "GameMain.h"
#include "GameState.h"

#include <algorithm>
#include <cstring>

using namespace Tolvane;

namespace TolvaneTest {

void ResetGameGlobals()
{
    g_Scene = SceneTitle;
    g_SceneFrame = 0;
    std::memset(g_KeyNow, 0, sizeof g_KeyNow);
    std::memset(g_KeyPrev, 0, sizeof g_KeyPrev);
    g_JoypadState = 0;
    std::fill(std::begin(g_KeyTable), std::end(g_KeyTable), 0);
    g_Score = g_HiScore = g_Gauge = 0;
    g_Combo = 1;
    g_Year = 1;
    g_Month = 3;
    g_Season = g_Level = 0;
    g_BgmFade = 1.0;
    g_CurrentBgm = nullptr;
    g_EndingType = EndingNone;
    g_Paused = g_TopOut = g_SpawnRequest = 0;
    g_NextPair[0] = g_NextPair[1] = nullptr;
    g_NextSerial = g_PairCount = g_InputDelay = g_AngerTimer = 0;
    g_EndFrame = g_EndAlphaBack = g_EndAlphaTree = g_EndAlphaHero = g_EndAlphaText = g_EndAlphaBlack = 0;
    g_TitleCursorX = g_TitleCursorY = g_TitleSelectorY = g_TitleHeroY = g_BannerX = 0;
    g_TitleCursorPicture = nullptr;
    g_SceneStep = 0;
    std::fill(std::begin(g_StoryLayers), std::end(g_StoryLayers), 0);
    std::fill(std::begin(g_LayerAlpha), std::end(g_LayerAlpha), 0);
    g_TreeOffset = 0;
    g_PacerIndex = g_PacerGroupStart = g_PacerLastFrame = 0;
    g_PacerSpeed = 1;
    g_PieceList.clear();
    g_BalloonList.clear();
    // The cast to void* lets memset clear these tables byte by byte, so they are all zero before
    // SetUp loads the assets again.
    std::memset(static_cast<void *>(&g_Pictures), 0, sizeof g_Pictures);
    std::memset(static_cast<void *>(&g_Sounds), 0, sizeof g_Sounds);
    std::memset(static_cast<void *>(&g_Music), 0, sizeof g_Music);
    // These pool fields are cleared here as well as by the Place helpers, so no test sees a value
    // left by an earlier one.
    for (CNuts &p : g_NutPool)
        p.claims = 0;
    for (CPim &p : g_PimPool) {
        p.freeze = 0;
        p.hearts = 0;
        p.met = p.walking = 0;
        p.target = nullptr;
    }
}

void GameTest::SetUp()
{
    ResetGameGlobals();
    // The engine is set before the loads and PrepareGame, so their engine work reaches Fake. Its
    // calls and random maxes are then cleared, so a test sees only what it causes.
    g_Engine = &Fake;
    LoadImages();
    LoadSounds();
    PrepareGame();
    Fake.ClearCalls();
    Fake.RandomMaxes.clear();
}

void GameTest::TearDown()
{
    g_PieceList.clear();
    g_BalloonList.clear();
    // Nulling g_Engine leaves no global pointing at Fake once the fixture is destroyed.
    g_Engine = nullptr;
}

// If every slot is active, this records a non-fatal failure and returns slot 0, so the test goes
// on and overwrites the first piece.
template <class Piece>
static Piece &FirstFree(Piece (&pool)[PoolSize])
{
    for (Piece &p : pool)
        if (!p.active)
            return p;
    ADD_FAILURE() << "pool full";
    return pool[0];
}

CNuts &GameTest::PlaceNut(int column, int row)
{
    CNuts &nut = FirstFree(g_NutPool);
    nut.Place(&Nut, ColumnX(column), RowY(row), StateSettled);
    // This is cleared again because a slot freed earlier in the test may still hold its old count.
    nut.claims = 0;
    return nut;
}

CIce &GameTest::PlaceIce(int column, int row, const PieceKind &kind)
{
    CIce &ice = FirstFree(g_IcePool);
    ice.Place(&kind, ColumnX(column), RowY(row), StateSettled);
    return ice;
}

CPim &GameTest::PlaceHero(int column, int row, const PieceKind &kind)
{
    CPim &hero = FirstFree(g_PimPool);
    hero.Place(&kind, ColumnX(column), RowY(row), StateSettled);
    hero.freeze = 0;
    hero.hearts = 0;
    hero.met = hero.walking = 0;
    return hero;
}

CBlock &GameTest::PlaceFalling(const PieceKind &kind, double x, double y)
{
    CBlock *piece = nullptr;
    // The pool is chosen by the kind's address: Nut goes to the nut pool, Ice and IceNut to the
    // ice pool, and any other kind to the hero pool.
    if (&kind == &Nut)
        piece = &FirstFree(g_NutPool);
    else if (&kind == &Ice || &kind == &IceNut)
        piece = &FirstFree(g_IcePool);
    else
        piece = &FirstFree(g_PimPool);
    piece->Place(&kind, x, y, StateFalling);
    return *piece;
}

int GameTest::ActiveCount() const
{
    int count = 0;
    for (const CBlock *p : g_PieceList)
        count += p->active;
    return count;
}

void GameTest::BindKeys()
{
    g_KeyTable[KeySwap] = SwapCode;
    g_KeyTable[KeyPause] = PauseCode;
    g_KeyTable[KeyMoveLeft] = LeftCode;
    g_KeyTable[KeyMoveRight] = RightCode;
    g_KeyTable[KeyMoveUp] = UpCode;
    g_KeyTable[KeyMoveDown] = DownCode;
}

void GameTest::StartPlay()
{
    g_Scene = ScenePlay;
    // One frame runs after the scene is switched, so play's first frame happens. Scene frame 51
    // and a cleared record then start the test after it.
    Frame();
    g_SceneFrame = 51;
    Fake.ClearCalls();
    Fake.RandomMaxes.clear();
}

void GameTest::Frame() { RunFrame(); }

void GameTest::Frames(int count)
{
    for (int i = 0; i < count; ++i)
        RunFrame();
}

// Two frames: the first sees the key down and the second sees it up.
void GameTest::Tap(int code)
{
    Hold(code);
    Frame();
    Release(code);
    Frame();
}

}  // namespace TolvaneTest
