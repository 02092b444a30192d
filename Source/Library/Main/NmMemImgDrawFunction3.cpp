// Circles in a flat colour, traced with the integer midpoint method in one octant and
// mirrored. The outline draws every point it meets, so points that coincide are blended again;
// the disc draws whole rows, each at most once, the first span to reach a row keeping it. One
// loop per colour type, form and mode, chosen once per call.
#include "NmMemImg.h"
#include "NmMemImgFlat.h"
#include "NmMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdint>

namespace Nimbal {

namespace {

using namespace MemImgFlat;

struct CIRCLE_WALK
{
    uint8_t *Pixels;
    ptrdiff_t Pitch;
    int64_t CX, CY, Radius;
    int64_t EX, EY;                 // 1 moves the right (lower) half one column (row) in
    RECT Clip;
    uint8_t *RowDone;               // the disc's rows already drawn, one byte per row 0..Clip.bottom-1
};

using CircleLoop = void (*)(const CIRCLE_WALK &w, const MemImgFlatColor &f);

template <class Fmt, int Mode> struct Plot
{
    static void Point(const CIRCLE_WALK &w, int64_t x, int64_t y, const MemImgFlatColor &f)
    {
        if (x < w.Clip.left || x >= w.Clip.right || y < w.Clip.top || y >= w.Clip.bottom)
            return;
        uint8_t *p = w.Pixels + ptrdiff_t(y) * w.Pitch + ptrdiff_t(x) * Fmt::kBytes;
        Fmt::Store(p, FlatOp<Fmt, Mode>::Apply(Fmt::Load(p), f));
    }
    // A row is claimed by the first span that reaches it inside the clip, even one whose
    // clipped run turns out empty.
    static void Span(const CIRCLE_WALK &w, int64_t y, int64_t xl, int64_t xr, const MemImgFlatColor &f)
    {
        if (y < w.Clip.top || y >= w.Clip.bottom || w.RowDone[y] != 0 || xl > w.Clip.right - 1 || xr < w.Clip.left)
            return;
        w.RowDone[y] = 1;
        const int64_t from = std::max<int64_t>(xl, w.Clip.left), to = std::min<int64_t>(xr, w.Clip.right - 1);
        if (from <= to)
            FlatSpan<Fmt, Mode>(w.Pixels + ptrdiff_t(y) * w.Pitch + ptrdiff_t(from) * Fmt::kBytes, int(to - from + 1),
                                f);
    }
};

template <class Fmt, int Mode, bool Filled> void TraceCircle(const CIRCLE_WALK &w, const MemImgFlatColor &f)
{
    using P = Plot<Fmt, Mode>;
    const int64_t cx = w.CX, cy = w.CY, r = w.Radius, ex = w.EX, ey = w.EY;
    // Every point and span of a step lies at least x - 1 from the centre in each direction (rows
    // for the disc), so the steps after that passes the clip draw nothing: a huge radius would
    // otherwise cost a step per pixel of its length.
    auto farthest = [](int64_t centre, int64_t low, int64_t high) {
        return std::max(std::abs(low - centre), std::abs(high - 1 - centre));
    };
    const int64_t rowsReach = farthest(cy, w.Clip.top, w.Clip.bottom);
    const int64_t reach = Filled ? rowsReach : std::min(rowsReach, farthest(cx, w.Clip.left, w.Clip.right));
    int64_t x = 0, y = r, d = 3 - 2 * r;
    do {
        if constexpr (Filled) {
            if (x == 0 && ey == 0)
                P::Span(w, cy, cx - r, cx - ex + r, f);
            if (x >= 1) {
                P::Span(w, cy - ey + x, cx - y, cx - ex + y, f);
                P::Span(w, cy - x, cx - y, cx - ex + y, f);
            }
            if (d >= 0) {
                P::Span(w, cy - ey + y, cx - x, cx - ex + x, f);
                P::Span(w, cy - y, cx - x, cx - ex + x, f);
            }
        } else if (x == 0) {
            if (ey == 0) {
                P::Point(w, cx - r, cy, f);
                P::Point(w, cx + r - ex, cy, f);
            }
            if (ex == 0) {
                P::Point(w, cx, cy + r - ey, f);
                P::Point(w, cx, cy - r, f);
            }
        } else {
            P::Point(w, cx - y, cy - ey + x, f);
            P::Point(w, cx - ex + y, cy - ey + x, f);
            P::Point(w, cx - y, cy - x, f);
            P::Point(w, cx - ex + y, cy - x, f);
            P::Point(w, cx - x, cy - ey + y, f);
            P::Point(w, cx - ex + x, cy - ey + y, f);
            P::Point(w, cx - x, cy - y, f);
            P::Point(w, cx - ex + x, cy - y, f);
        }
        if (d >= 0) {
            y--;
            d -= 4 * y;
        }
        d += 4 * x + 6;
        x++;
    } while (y >= x && x <= reach + 1);
}

// Entry (type * 2 + filled) * 7 + mode: the 16-bit loops first, outlines before discs.
constexpr auto kCircleLoops = LoopTable<4 * MemImgOps::kModeCount>([](auto i) -> CircleLoop {
    constexpr size_t I = decltype(i)::value;
    constexpr int mode = MemImgOps::kModes[I % MemImgOps::kModeCount];
    constexpr bool filled = (I / MemImgOps::kModeCount) % 2 == 1;
    if constexpr (I < 2 * MemImgOps::kModeCount)
        return &TraceCircle<Fmt16, mode, filled>;
    else
        return &TraceCircle<Fmt32, mode, filled>;
});
static_assert(kCircleLoops.size() == 28, "one circle loop per colour type, form and mode");

}  // namespace

int MemImg_DrawCircle(MEMIMG *image, int cx, int cy, int radius, uint32_t color, int fill, int evenWidth,
                      int evenHeight)
{
    // The clip lies inside the image, so the row flags cover rows 0 to its bottom.
    RECT clip;
    if (!FlatTarget(image) || radius < 0 || !MemImg_GetDrawClip(image, &clip))
        return 0;
    CIRCLE_WALK w;
    w.RowDone = nullptr;
    if (fill != 0) {
        w.RowDone = static_cast<uint8_t *>(Memory_Calloc(uint64_t(clip.bottom), "NmMemImgDrawFunction3", 1357));
        if (w.RowDone == nullptr)
            return 0;
    }
    const bool wide = image->Store->ColorType == MEMIMG_COLOR_X8R8G8B8;
    const MemImgFlatColor f = MakeFlatColor<BRIGHT_SHIFT>(wide, color);
    const int modeIndex = FlatModeIndex();
    if (modeIndex >= 0) {
        w.Pixels = image->Pixels;
        w.Pitch = image->Store->Pitch;
        w.CX = cx;
        w.CY = cy;
        w.Radius = radius;
        w.EX = evenWidth != 0 ? 1 : 0;
        w.EY = evenHeight != 0 ? 1 : 0;
        w.Clip = clip;
        image->Store->RunTableValid = 0;
        image->Store->PremulValid = 0;
        kCircleLoops[size_t(((wide ? 2 : 0) + (fill != 0 ? 1 : 0)) * MemImgOps::kModeCount + modeIndex)](w, f);
    }
    Memory_Free(w.RowDone);
    return 0;
}

}  // namespace Nimbal
