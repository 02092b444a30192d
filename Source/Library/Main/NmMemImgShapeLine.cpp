// One-pixel lines in a flat colour: clipped once in double precision, then walked with an
// integer error term, the start point drawn and the end point not, so that joined lines meet
// without overlap. One loop per colour type, mode and major axis, chosen once per call.
#include "NmMemImg.h"
#include "NmMemImgFlat.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace Nimbal {

namespace {

using namespace MemImgFlat;

struct LINE_WALK
{
    uint8_t *Pixels;
    ptrdiff_t Pitch;
    int X, Y;                       // the first pixel
    int ColumnStep, RowStep;        // +1 or -1
    int64_t Major, Minor;           // lengths; the line has Major pixels
    RECT Clip;
};

using LineLoop = void (*)(const LINE_WALK &w, const MemImgFlatColor &f);

// Pixels of the walk that leave the clip (one beyond an edge, near a clipped end) are stepped
// over, not drawn.
template <class Fmt, int Mode, bool ColumnMajor> void WalkLine(const LINE_WALK &w, const MemImgFlatColor &f)
{
    int x = w.X, y = w.Y;
    int64_t e = w.Major / 2;
    for (int64_t i = 0; i < w.Major; i++) {
        if (x >= w.Clip.left && x < w.Clip.right && y >= w.Clip.top && y < w.Clip.bottom) {
            uint8_t *p = w.Pixels + ptrdiff_t(y) * w.Pitch + ptrdiff_t(x) * Fmt::kBytes;
            Fmt::Store(p, FlatOp<Fmt, Mode>::Apply(Fmt::Load(p), f));
        }
        e += w.Minor;
        if constexpr (ColumnMajor)
            x += w.ColumnStep;
        else
            y += w.RowStep;
        if (e >= w.Major) {
            if constexpr (ColumnMajor)
                y += w.RowStep;
            else
                x += w.ColumnStep;
            e -= w.Major;
        }
    }
}

// Entry (type * 7 + mode) * 2 + row-major: the 16-bit loops first.
constexpr auto kLineLoops = LoopTable<4 * MemImgOps::kModeCount>([](auto i) -> LineLoop {
    constexpr size_t I = decltype(i)::value;
    constexpr int mode = kModeOf<I % (2 * MemImgOps::kModeCount), 1>;
    constexpr bool columnMajor = (I & 1) == 0;
    if constexpr (I < 2 * MemImgOps::kModeCount)
        return &WalkLine<Fmt16, mode, columnMajor>;
    else
        return &WalkLine<Fmt32, mode, columnMajor>;
});
static_assert(kLineLoops.size() == 28, "one line loop per colour type, mode and major axis");

// trunc of a clip coordinate, held to the int range (beyond it a conversion is undefined).
int ToInt(double v)
{
    if (!(v > double(INT_MIN)))
        return INT_MIN;
    if (v >= 2147483648.0)
        return INT_MAX;
    return int(v);
}

}  // namespace

int MemImg_DrawLine(MEMIMG *image, int x1, int y1, int x2, int y2, uint32_t color)
{
    if (!FlatTarget(image))
        return 0;
    RECT clip;
    if (!MemImg_GetDrawClip(image, &clip))
        return 0;
    const int L = clip.left, T = clip.top, R = clip.right, B = clip.bottom;
    if (std::min(y1, y2) >= B || std::min(x1, x2) >= R || std::max(y1, y2) < T || std::max(x1, x2) < L)
        return 0;

    // Slopes and intercepts of the line as given; every clipped coordinate comes from them.
    const double dx = double(x2) - double(x1), dy = double(y2) - double(y1);
    const double sx = y1 == y2 ? 0.0 : dx / dy;
    const double sy = x1 == x2 ? 0.0 : dy / dx;
    const double y0 = double(y1) - double(x1) * sy;
    const double x0 = double(x1) - double(y1) * sx;
    if (x1 < L) {
        x1 = L;
        y1 = ToInt(double(L) * sy + y0);
    } else if (x1 >= R) {
        x1 = R - 1;
        y1 = ToInt(double(R - 1) * sy + y0);
    }
    if (x2 < L) {
        x2 = L - 1;
        y2 = ToInt(double(L - 1) * sy + y0);
    } else if (x2 >= R) {
        x2 = R;
        y2 = ToInt(double(R) * sy + y0);
    }
    if (y1 < T) {
        y1 = T;
        x1 = ToInt(double(T) * sx + x0);
    } else if (y1 >= B) {
        y1 = B - 1;
        x1 = ToInt(double(B - 1) * sx + x0);
    }
    if (y2 < T) {
        y2 = T - 1;
        x2 = ToInt(double(T - 1) * sx + x0);
    } else if (y2 >= B) {
        y2 = B;
        x2 = ToInt(double(B) * sx + x0);
    }
    x1 = std::clamp(x1, L, R - 1);
    y1 = std::clamp(y1, T, B - 1);
    x2 = std::clamp(x2, L - 1, R);
    y2 = std::clamp(y2, T - 1, B);

    const int64_t ddx = int64_t(x2) - x1, ddy = int64_t(y2) - y1;
    if (ddx == 0 && ddy == 0)
        return 0;
    const bool wide = image->Store->ColorType == MEMIMG_COLOR_X8R8G8B8;
    const MemImgFlatColor f = MakeFlatColor<BRIGHT_SHIFT>(wide, color);
    const int modeIndex = FlatModeIndex();
    if (modeIndex < 0)
        return 0;
    LINE_WALK w;
    w.Pixels = image->Pixels;
    w.Pitch = image->Store->Pitch;
    w.X = x1;
    w.Y = y1;
    w.ColumnStep = ddx < 0 ? -1 : 1;
    w.RowStep = ddy < 0 ? -1 : 1;
    const int64_t adx = ddx < 0 ? -ddx : ddx, ady = ddy < 0 ? -ddy : ddy;
    const bool columnMajor = adx >= ady;
    w.Major = columnMajor ? adx : ady;
    w.Minor = columnMajor ? ady : adx;
    w.Clip = clip;
    image->Store->RunTableValid = 0;
    image->Store->PremulValid = 0;
    kLineLoops[size_t(((wide ? MemImgOps::kModeCount : 0) + modeIndex) * 2 + (columnMajor ? 0 : 1))](w, f);
    return 0;
}

int MemImg_DrawLines(MEMIMG *image, const MEMIMG_LINE *lines, int count)
{
    if (lines == nullptr)
        return 0;
    for (int i = 0; i < count; i++)
        MemImg_DrawLine(image, lines[i].X1, lines[i].Y1, lines[i].X2, lines[i].Y2, lines[i].Color);
    return 0;
}

}  // namespace Nimbal
