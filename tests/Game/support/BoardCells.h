// Whether two pieces lying still on the board take up one cell: the check the board scenes and
// the random play make after every frame.
#pragma once

#include <string>

namespace TolvaneTest {

// The first two resting pieces (settled and not dropping) that share a cell, described, or an
// empty text. Two share a cell when their centres are less than a column's reach apart across
// (a hero that stopped walking stands between columns) and less than a row apart in height.
std::string SharedCell();

}  // namespace TolvaneTest
