/*
 * Scans the live piece list for active pieces that are settled and not dropping, then compares
 * each pair once and describes the first two whose centres lie within SupportReach across and
 * RowStep in height.
 */
#include "BoardCells.h"

#include "GameState.h"
#include "Pieces.h"

#include <cmath>
#include <sstream>
#include <vector>

using namespace Tolvane;

namespace TolvaneTest {

static const char *KindName(const CBlock &p)
{
    if (p.kind == &Nut)
        return "nut";
    if (p.kind == &Ice)
        return "ice";
    if (p.kind == &IceNut)
        return "ice-nut";
    // Any kind other than the three named ones is reported as the hero.
    return "hero";
}

static std::string Describe(const CBlock &p)
{
    std::ostringstream text;
    text << KindName(p) << " at (" << p.x << "," << p.y << ")";
    return text.str();
}

std::string SharedCell()
{
    std::vector<const CBlock *> resting;
    for (const CBlock *p : g_PieceList)
        if (p->active && p->state == StateSettled && !p->drop)
            resting.push_back(p);
    for (size_t i = 0; i < resting.size(); ++i) {
        for (size_t j = i + 1; j < resting.size(); ++j) {
            const CBlock &a = *resting[i], &b = *resting[j];
            if (std::fabs(a.x - b.x) < SupportReach && std::fabs(a.y - b.y) < RowStep)
                return Describe(a) + " and " + Describe(b);
        }
    }
    // Empty when no pair is that close, which includes a board with fewer than two resting pieces.
    return {};
}

}  // namespace TolvaneTest
