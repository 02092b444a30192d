// A game on the fake engine for each test: every global at its start-up value, the assets
// "loaded", the pools and title set up as start-up leaves them, and helpers that put pieces on
// the board and press keys.
#pragma once

#include "FakeEngine.h"

#include "Pieces.h"

#include <gtest/gtest.h>

namespace TolvaneTest {

// Every global of the game back to its value at process start.
void ResetGameGlobals();

// The shipped key file's bindings: swap Z, pause Space, moves on the arrow keys.
constexpr int SwapCode = 44, PauseCode = 57, LeftCode = 203, RightCode = 205, UpCode = 200, DownCode = 208;

class GameTest : public ::testing::Test {
protected:
    CFakeEngine Fake;

    void SetUp() override;
    void TearDown() override;

    static double ColumnX(int column) { return Tolvane::BoardLeftX + Tolvane::ColumnStep * column; }
    static double RowY(int row) { return Tolvane::FloorY - Tolvane::RowStep * row; }

    // Settled pieces in the first free slot of their pool.
    Tolvane::CNuts &PlaceNut(int column, int row);
    Tolvane::CIce &PlaceIce(int column, int row, const Tolvane::PieceKind &kind = Tolvane::Ice);
    Tolvane::CPim &PlaceHero(int column, int row, const Tolvane::PieceKind &kind = Tolvane::PimFront);
    // A piece of the player's pair at (x, y).
    Tolvane::CBlock &PlaceFalling(const Tolvane::PieceKind &kind, double x, double y);
    int ActiveCount() const;

    // Binds the keys below.
    void BindKeys();
    // Play running since a while: its music on, no frame with a timed event next.
    void StartPlay();

    // One frame of the game loop (input, scene, screenshot) with these keys down.
    void Frame();
    void Frames(int count);
    // Down for one frame, then up for one.
    void Tap(int code);
    void Hold(int code) { Fake.Keys[code & 255] = 1; }
    void Release(int code) { Fake.Keys[code & 255] = 0; }
};

}  // namespace TolvaneTest
