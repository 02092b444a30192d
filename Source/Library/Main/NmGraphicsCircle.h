// Circles traced with the integer midpoint method: an outline as single pixels, a disc as one
// horizontal span per row, and the row reach a ring's span table takes from its two circles.
// A one-short switch moves the right (bottom) half one pixel in, so the circle gets an even
// width (height).
//
// The walk has a closed form, so it can start at any column: the tracers visit only the
// columns whose points or spans can fall inside the clip, and a row's reach is found without a
// walk. A huge radius, or a centre far away, costs what the visible rows and columns cost.
// Everything runs in 64 bits, squares unsigned, for radii up to 2^32 - 1 (a ring's outer
// radius passes INT_MAX).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Nimbal {

// One midpoint step: d and y for the next column x + 1.
inline void Graphics_Circle_Step(int64_t x, int64_t &y, int64_t &d)
{
    if (d < 0) {
        d += 4 * x + 6;
    } else {
        d += 4 * (x - y) + 10;
        y--;
    }
}

// The largest v with v * v <= n.
inline int64_t Graphics_Circle_Sqrt(uint64_t n)
{
    uint64_t v = uint64_t(std::sqrt(double(n)));
    while (v > 0 && (v > UINT32_MAX || v * v > n))
        v--;
    while (v < UINT32_MAX && (v + 1) * (v + 1) <= n)
        v++;
    return int64_t(v);
}

// The walk of radius r reaches column x with y the largest value whose y(y - 1) stays below
// r² - x², as long as x <= y; this is the last such column.
inline int64_t Graphics_Circle_LastColumn(int64_t r)
{
    // x <= y there means 2x² - x < r².
    const uint64_t limit = uint64_t(r) * uint64_t(r);
    auto below = [limit](uint64_t x) { return 2 * x * x - x < limit; };
    uint64_t x = uint64_t(Graphics_Circle_Sqrt(limit / 2));
    while (x > 0 && !below(x))
        x--;
    while (below(x + 1))
        x++;
    return int64_t(x);
}

// y of the walk at column x, 0 <= x <= the last column.
inline int64_t Graphics_Circle_RowAt(int64_t r, int64_t x)
{
    if (x == 0)
        return r;
    const uint64_t room = uint64_t(r - x) * uint64_t(r + x);
    uint64_t y = uint64_t(Graphics_Circle_Sqrt(room)) + 1;
    while (y > 0 && y * (y - 1) >= room)
        y--;
    return int64_t(y);
}

// The decision value of the walk at column x with its y.
inline int64_t Graphics_Circle_DecisionAt(int64_t r, int64_t x, int64_t y)
{
    return 2 * ((x + 1) * (x + 1) - (r - y) * (r + y) - y) + 1;
}

// The last column whose y is k or more (-1 when none; k <= 0: every column).
inline int64_t Graphics_Circle_LastColumnAbove(int64_t r, int64_t k)
{
    if (k <= 0)
        return INT64_MAX;
    if (k > r)
        return -1;
    return Graphics_Circle_Sqrt(uint64_t(r - k) * uint64_t(r + k) + uint64_t(k - 1));
}

// The offsets o >= 0 that put centre + o - shift or centre - o inside [low, high): at most
// two inclusive ranges.
struct CIRCLE_OFFSETS
{
    int64_t From[2], To[2];

    CIRCLE_OFFSETS(int64_t centre, int64_t shift, int64_t low, int64_t high)
    {
        From[0] = std::max<int64_t>(low - centre + shift, 0);
        To[0] = high - 1 - centre + shift;
        From[1] = std::max<int64_t>(centre - high + 1, 0);
        To[1] = centre - low;
    }
    // The first offset at or after o in a range (INT64_MAX when none).
    int64_t Next(int64_t o) const
    {
        int64_t next = INT64_MAX;
        for (int i = 0; i < 2; i++)
            if (To[i] >= o && From[i] <= To[i])
                next = std::min(next, std::max(From[i], o));
        return next;
    }
    // The last offset at or before o in a range (-1 when none).
    int64_t Previous(int64_t o) const
    {
        int64_t previous = -1;
        for (int i = 0; i < 2; i++)
            if (From[i] <= o && From[i] <= To[i])
                previous = std::max(previous, std::min(To[i], o));
        return previous;
    }
};

// Walks columns 0 to the last one, visiting column 0 and every column next(x + 1) names after
// a visit to x; a column reached other than by a step is computed directly.
template <typename Next, typename Visit>
void Graphics_Circle_Walk(int64_t r, Next next, Visit visit)
{
    const int64_t last = Graphics_Circle_LastColumn(r);
    int64_t x = 0, y = r, d = 3 - 2 * r;
    for (;;) {
        visit(x, y, d);
        // The last column is always visited: its row may be about to move on.
        const int64_t to = x < last ? std::min(next(x + 1, y), last) : INT64_MAX;
        if (to > last)
            return;
        if (to == x + 1) {
            Graphics_Circle_Step(x, y, d);
        } else {
            y = Graphics_Circle_RowAt(r, to);
            d = Graphics_Circle_DecisionAt(r, to, y);
        }
        x = to;
    }
}

// Calls point(px, py) for every pixel of the outline that may lie inside clip, in drawing
// order (a pixel may repeat); the caller still clips each point.
template <typename Point>
void Graphics_Circle_TraceOutline(int64_t cx, int64_t cy, int64_t r, int xShort, int yShort, const RECT &clip,
                                  Point point)
{
    if (r < 0)
        return;
    const int64_t right = xShort ? 1 : 0, bottom = yShort ? 1 : 0;
    // Column x of the walk puts points on rows cy ± x and in columns cx ± x only.
    const CIRCLE_OFFSETS rows(cy, bottom, clip.top, clip.bottom), columns(cx, right, clip.left, clip.right);
    auto next = [&](int64_t x, int64_t) { return std::min(rows.Next(x), columns.Next(x)); };
    Graphics_Circle_Walk(r, next, [&](int64_t x, int64_t y, int64_t) {
        if (x == 0) {
            // A one-short switch drops the axis points of the other axis.
            if (!yShort) {
                point(cx - r, cy);
                point(cx + r - right, cy);
            }
            if (!xShort) {
                point(cx, cy + r - bottom);
                point(cx, cy - r);
            }
            return;
        }
        point(cx - y, cy + x - bottom);
        point(cx + y - right, cy + x - bottom);
        point(cx + x - right, cy + y - bottom);
        point(cx - x, cy + y - bottom);
        point(cx + y - right, cy - x);
        point(cx - y, cy - x);
        point(cx + x - right, cy - y);
        point(cx - x, cy - y);
    });
}

// Calls span(row, first, last) for the disc's rows that may lie inside clip; a row may come
// more than once, and its first span is the widest. The centre row's full span comes first
// unless the y-one-short switch is set and `centreAlways` is not.
template <typename Span>
void Graphics_Circle_TraceDisc(int64_t cx, int64_t cy, int64_t r, int xShort, int yShort, bool centreAlways,
                               const RECT &clip, Span span)
{
    if (r < 0)
        return;
    const int64_t right = xShort ? 1 : 0, bottom = yShort ? 1 : 0;
    const CIRCLE_OFFSETS rows(cy, bottom, clip.top, clip.bottom);
    // Column x spans rows cy ± x, and rows cy ± y where y is about to move on: the last column
    // of the nearest visible row at or below the current y.
    auto next = [&](int64_t x, int64_t y) {
        const int64_t row = rows.Previous(y);
        const int64_t last = row < 0 ? INT64_MAX : std::max(Graphics_Circle_LastColumnAbove(r, row), x);
        return std::min(rows.Next(x), last);
    };
    if (!yShort || centreAlways)
        span(cy, cx - r, cx + r - right);
    Graphics_Circle_Walk(r, next, [&](int64_t x, int64_t y, int64_t d) {
        if (x > 0) {
            span(cy + x - bottom, cx - y, cx + y - right);
            span(cy - x, cx - y, cx + y - right);
        }
        // The widest span of a top or bottom row comes just before y moves on.
        if (d >= 0) {
            span(cy + y - bottom, cx - x, cx + x - right);
            span(cy - y, cx - x, cx + x - right);
        }
    });
}

// The nearest and farthest horizontal distance from the centre of the outline pixels on the
// row k rows above or below the centre (0 <= k <= r, r >= 0).
inline void Graphics_Circle_RowReach(int64_t r, int64_t k, int64_t *nearest, int64_t *farthest)
{
    const int64_t last = Graphics_Circle_LastColumn(r);
    bool found = false;
    // Column k puts the pixels y away on this row.
    if (k <= last) {
        *nearest = *farthest = Graphics_Circle_RowAt(r, k);
        found = true;
    }
    // The columns whose y is k put their own pixels on it.
    const int64_t first = Graphics_Circle_LastColumnAbove(r, k + 1) + 1;
    if (first <= last) {
        const int64_t end = std::min(Graphics_Circle_LastColumnAbove(r, k), last);
        *nearest = found ? std::min(*nearest, first) : first;
        *farthest = found ? std::max(*farthest, end) : end;
    }
}

}  // namespace Nimbal
