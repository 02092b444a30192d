// Circles in a flat colour, traced with the shared integer midpoint walk over the columns that
// can reach the clip. The outline draws every point it meets, so points that coincide are
// blended again; the disc draws whole rows, each at most once, the first span to reach a row
// keeping it. One loop per colour type, form and mode, chosen once per call.
#include "NmGraphicsCircle.h"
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
    if constexpr (Filled)
        Graphics_Circle_TraceDisc(w.CX, w.CY, w.Radius, int(w.EX), int(w.EY), false, w.Clip,
                                  [&](int64_t y, int64_t xl, int64_t xr) { P::Span(w, y, xl, xr, f); });
    else
        Graphics_Circle_TraceOutline(w.CX, w.CY, w.Radius, int(w.EX), int(w.EY), w.Clip,
                                     [&](int64_t x, int64_t y) { P::Point(w, x, y, f); });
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
