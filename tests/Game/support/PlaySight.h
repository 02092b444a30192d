// What the game driver reads off the game's screen: the pieces on the board, the calendar, the
// title and the game-over pictures, compared with the game's own generated pictures. Positions
// are the game's screen coordinates.
#pragma once

#include "ScreenPicture.h"

#include <climits>

namespace TolvaneTest {

constexpr int BoardColumns = 6;
// Settled pieces sit in rows 0 (the floor) to 10; one in row 11 tops the game out.
constexpr int BoardRows = 11;
constexpr int NoPiece = INT_MIN;

// The centre of a column (0 to 5) and of a row (0 at the floor).
constexpr int ColumnX(int column) { return 216 + 46 * column; }
constexpr int RowY(int row) { return 409 - 38 * row; }

// Whether a piece's picture (any kind and cell) is drawn centred at (x, y), at least half of it
// on the screen.
bool PieceAt(const CPicture &screen, int x, int y);
// The rows up to the highest piece resting in the column: 0 when it is empty.
int ColumnHeight(const CPicture &screen, int column);
// The smallest y from `fromY` to `toY` at which a piece is drawn in the column, or NoPiece.
int TopmostPieceY(const CPicture &screen, int column, int fromY, int toY);

// The season (0 spring to 3 winter) whose cell of the season picture the HUD shows, or -1.
int SeasonShown(const CPicture &screen);
// Whether the screen shows the title.
bool TitleShown(const CPicture &screen);
// Whether the game-over pictures have faded in far enough to tell them from the play screen.
bool GameOverShown(const CPicture &screen);
// Whether the play clock differs between two looks at the play screen: the game drew a frame
// in between.
bool ClockChanged(const CPicture &before, const CPicture &after);

}  // namespace TolvaneTest
