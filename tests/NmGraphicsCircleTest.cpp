// The shared midpoint circle: the tracers give, inside a clip, exactly the points and first row
// spans of the plain column-by-column walk, in its order and with its repeats, while visiting only
// the columns the clip can show; a row's reach is that of the walk's outline pixels on it.
#include "NmGraphicsCircle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

using namespace Nimbal;

namespace {

using POINTS = std::vector<std::pair<int64_t, int64_t>>;
using SPANS = std::vector<std::tuple<int64_t, int64_t, int64_t>>;

bool Inside(const RECT &clip, int64_t x, int64_t y)
{
    return x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
}

// The plain walk over every column, as the circles were drawn before they skipped columns.
template <typename Visit>
void PlainWalk(int64_t r, Visit visit)
{
    int64_t d = 3 - 2 * r, y = r;
    for (int64_t x = 0; x <= y; x++) {
        visit(x, y, d);
        Graphics_Circle_Step(x, y, d);
    }
}

POINTS PlainOutline(int64_t cx, int64_t cy, int64_t r, int xs, int ys, const RECT &clip)
{
    const int64_t right = xs, bottom = ys;
    POINTS points;
    auto point = [&](int64_t x, int64_t y) {
        if (Inside(clip, x, y))
            points.emplace_back(x, y);
    };
    PlainWalk(r, [&](int64_t x, int64_t y, int64_t) {
        if (x == 0) {
            if (!ys) {
                point(cx - r, cy);
                point(cx + r - right, cy);
            }
            if (!xs) {
                point(cx, cy + r - bottom);
                point(cx, cy - r);
            }
            return;
        }
        for (int64_t row : {cy + x - bottom, cy - x}) {
            point(cx - y, row);
            point(cx + y - right, row);
        }
        for (int64_t row : {cy + y - bottom, cy - y}) {
            point(cx - x, row);
            point(cx + x - right, row);
        }
    });
    std::sort(points.begin(), points.end());   // the order of coinciding points is what counts
    return points;
}

// The first span of each row inside the clip, as a row table keeps it.
class FirstSpans
{
public:
    explicit FirstSpans(const RECT &clip) : Clip(clip) {}
    void operator()(int64_t row, int64_t first, int64_t last)
    {
        if (row < Clip.top || row >= Clip.bottom || Done.count(row) != 0)
            return;
        Done[row] = true;
        Spans.emplace_back(row, first, last);
    }
    RECT Clip;
    std::map<int64_t, bool> Done;
    SPANS Spans;
};

SPANS PlainDisc(int64_t cx, int64_t cy, int64_t r, int xs, int ys, bool centreAlways, const RECT &clip)
{
    FirstSpans first(clip);
    if (!ys || centreAlways)
        first(cy, cx - r, cx + r - xs);
    PlainWalk(r, [&](int64_t x, int64_t y, int64_t d) {
        if (x > 0) {
            first(cy + x - ys, cx - y, cx + y - xs);
            first(cy - x, cx - y, cx + y - xs);
        }
        if (d >= 0) {
            first(cy + y - ys, cx - x, cx + x - xs);
            first(cy - y, cx - x, cx + x - xs);
        }
    });
    return first.Spans;
}

TEST(GraphicsCircle, TracersInAClipMatchThePlainWalk)
{
    std::mt19937 random(97);
    for (int i = 0; i < 3000; i++) {
        const int64_t r = random() % 120;
        RECT clip;
        clip.left = LONG(random() % 40);
        clip.top = LONG(random() % 40);
        clip.right = clip.left + 1 + LONG(random() % 50);
        clip.bottom = clip.top + 1 + LONG(random() % 50);
        const int64_t cx = int64_t(random() % 300) - 130, cy = int64_t(random() % 300) - 130;
        const int xs = int(random() % 2), ys = int(random() % 2);
        const bool centreAlways = random() % 2 == 1;
        SCOPED_TRACE(testing::Message() << "r " << r << " at " << cx << ", " << cy << " clip " << clip.left << ","
                                        << clip.top << "-" << clip.right << "," << clip.bottom << " short " << xs
                                        << ys << (centreAlways ? " centre always" : ""));
        POINTS points;
        Graphics_Circle_TraceOutline(cx, cy, r, xs, ys, clip, [&](int64_t x, int64_t y) {
            if (Inside(clip, x, y))
                points.emplace_back(x, y);
        });
        std::sort(points.begin(), points.end());
        ASSERT_EQ(points, PlainOutline(cx, cy, r, xs, ys, clip));
        FirstSpans first(clip);
        Graphics_Circle_TraceDisc(cx, cy, r, xs, ys, centreAlways, clip, std::ref(first));
        ASSERT_EQ(first.Spans, PlainDisc(cx, cy, r, xs, ys, centreAlways, clip));
    }
}

TEST(GraphicsCircle, RowReachIsThatOfTheOutlinePixelsOnTheRow)
{
    for (int64_t r = 0; r <= 400; r++) {
        std::map<int64_t, std::pair<int64_t, int64_t>> reach;   // row offset: nearest, farthest
        auto add = [&](int64_t across, int64_t row) {
            auto found = reach.find(row);
            if (found == reach.end())
                reach[row] = {across, across};
            else
                found->second = {std::min(found->second.first, across), std::max(found->second.second, across)};
        };
        PlainWalk(r, [&](int64_t x, int64_t y, int64_t) {
            add(y, x);
            add(x, y);
        });
        for (int64_t k = 0; k <= r; k++) {
            int64_t nearest = -1, farthest = -1;
            Graphics_Circle_RowReach(r, k, &nearest, &farthest);
            ASSERT_EQ(std::make_pair(nearest, farthest), reach.at(k)) << "r " << r << ", row " << k;
        }
    }
}

// Huge circles on a 640 x 480 clip. A visited column gives at most eight points or four spans.
// An outline visits column 0, the last column and the offsets of the visible rows and columns
// (two ranges each); a disc the row offsets, and for each visible row offset the last column of
// that row and at most the one after it. So the callbacks are bounded by the clip, whatever the
// radius and wherever the centre; the plain walk would make about 5.7 r points and 2.8 r spans.
TEST(GraphicsCircle, HugeCirclesCostTheirVisibleRowsAndColumns)
{
    const RECT clip = {0, 0, 640, 480};
    const int64_t pointBound = 8 * (2 * (640 + 480) + 2), spanBound = 4 * (6 * 480 + 2);
    struct CASE
    {
        int64_t X, Y, R;
    };
    const int64_t big = INT_MAX;
    const CASE cases[] = {
        {320, 240, big},           {320, 240, 1 << 30},        {320, 240, 1 << 28},
        {320, 300 - big, big},     {INT_MIN + 320, 240, big},  {320, INT_MAX, big - 490},
        {320, -(big * 7 / 10), big}, {INT_MIN, INT_MIN, big},  {INT_MAX, INT_MAX, big},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(testing::Message() << "r " << c.R << " at " << c.X << ", " << c.Y);
        int64_t points = 0, spans = 0;
        Graphics_Circle_TraceOutline(c.X, c.Y, c.R, 0, 0, clip, [&](int64_t, int64_t) { points++; });
        Graphics_Circle_TraceDisc(c.X, c.Y, c.R, 0, 0, true, clip, [&](int64_t, int64_t, int64_t) { spans++; });
        EXPECT_LE(points, pointBound);
        EXPECT_LE(spans, spanBound);
    }
}

// The closed form stays on the walk at the largest radius, where the plain walk's 32-bit sums
// used to wrap: it is checked against a 64-bit walk over the first columns.
TEST(GraphicsCircle, TheWalkHoldsAtTheLargestRadius)
{
    for (const int64_t r : {int64_t(INT_MAX), int64_t(1) << 30, int64_t(1) << 28}) {
        int64_t checked = 0;
        const int64_t last = Graphics_Circle_LastColumn(r);
        int64_t d = 3 - 2 * r, y = r;
        for (int64_t x = 0; x <= y && x < 200000; x++) {
            ASSERT_EQ(Graphics_Circle_RowAt(r, x), y) << "r " << r << ", column " << x;
            ASSERT_EQ(Graphics_Circle_DecisionAt(r, x, y), d) << "r " << r << ", column " << x;
            Graphics_Circle_Step(x, y, d);
            checked++;
        }
        EXPECT_EQ(checked, 200000);
        // Around the last column x <= y turns false.
        EXPECT_LE(last, Graphics_Circle_RowAt(r, last));
        EXPECT_GT(last + 1, Graphics_Circle_RowAt(r, last + 1));
    }
}

}  // namespace
