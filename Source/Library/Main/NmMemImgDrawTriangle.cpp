// One triangle into a software image, in a flat colour or textured from a source by nearest
// texel: the entry tests, the fixed-point set-up of edges and texture plane, and the choice of
// one span loop among all combinations of region, blend mode and modifiers. The walk and the
// pixel steps are in NmMemImgTriangle.h.
#include "NmMemImg.h"
#include "NmMemImgTexel.h"
#include "NmMemImgTriangle.h"

#include "NmBaseImage.h"
#include "NmTimer.h"

#include <cstddef>
#include <cstdint>

namespace Nimbal {

namespace {

using namespace MemImgFlat;

template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright, bool Alpha, bool Trans> struct TexturedLoop
{
    static void Run(const MemImgTriangleFrame &frame)
    {
        const MemImgTriangleFrame f = frame;
        MemImg_TriangleWalk(f, [&f](uint8_t *row, int32_t x, int32_t count, uint32_t u, uint32_t v) {
            MemImgTexel::Span<Fmt, Src, Mode, BlendImg, Bright, Alpha, Trans>(f, row + ptrdiff_t(x) * Fmt::kBytes, count,
                                                                              u, v, f.DuDx, f.DvDx);
        });
    }
};
using TexturedLoops = MemImgTexel::Loops<TexturedLoop>;

template <class Fmt, int Mode> void FlatLoop(const MemImgTriangleFrame &frame)
{
    const MemImgTriangleFrame f = frame;
    MemImg_TriangleWalk(f, [&f](uint8_t *row, int32_t x, int32_t count, uint32_t, uint32_t) {
        FlatSpan<Fmt, Mode>(row + ptrdiff_t(x) * Fmt::kBytes, count, f.Flat);
    });
}

template <class Fmt> constexpr auto FlatLoops()
{
    return LoopTable<MemImgOps::kModeCount>([](auto i) -> MemImgTriangleLoop {
        return &FlatLoop<Fmt, MemImgOps::kModes[decltype(i)::value]>;
    });
}

constexpr auto kFlat32 = FlatLoops<Fmt32>();
constexpr auto kFlat16 = FlatLoops<Fmt16>();
static_assert(kFlat32.size() == 7 && kFlat16.size() == 7, "one flat loop per mode");
static_assert(TexturedLoops::kPalette32.size() + TexturedLoops::kDirect32.size() + TexturedLoops::kPalette16.size() +
                      TexturedLoops::kDirect16.size() + kFlat32.size() + kFlat16.size() ==
                  350,
              "350 span loops in all");

// The fixed point holds coordinates, and differences of them, within this range.
bool InRange(int64_t v)
{
    return v >= -8192 && v <= 8191;
}

bool CoordinatesFit(const MEMIMG_VERTEX *p, bool textured)
{
    for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3;
        if (!InRange(p[i].X) || !InRange(p[i].Y) || !InRange(int64_t(p[i].X) - p[j].X) ||
            !InRange(int64_t(p[i].Y) - p[j].Y))
            return false;
        if (textured && (!InRange(p[i].U) || !InRange(p[i].V) || !InRange(int64_t(p[i].U) - p[j].U) ||
                         !InRange(int64_t(p[i].V) - p[j].V)))
            return false;
    }
    return true;
}

// One exchange pass over the places (0, 1), (0, 2), (1, 2); a tie keeps its order.
void Order(const int32_t key[3], int order[3])
{
    static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    order[0] = 0;
    order[1] = 1;
    order[2] = 2;
    for (const auto &pair : kPairs)
        if (key[order[pair[0]]] > key[order[pair[1]]]) {
            const int t = order[pair[0]];
            order[pair[0]] = order[pair[1]];
            order[pair[1]] = t;
        }
}

MemImgTriSegment Segment(int32_t startX, int32_t startY, int32_t endX, int32_t endY)
{
    MemImgTriSegment s;
    s.StartX = startX;
    s.StartRow = MemImg_TriWhole(startY);
    s.Rows = MemImg_TriWhole(endY) - s.StartRow;
    s.Step = (endX - startX) / s.Rows;
    return s;
}

}  // namespace

int MemImg_DrawTriangle(MEMIMG *target, const MEMIMG *source, const MEMIMG_VERTEX *vertices, int trans,
                        const MEMIMG *blend, uint32_t color)
{
    if (target == nullptr || !MemImg_IsValid(target) || vertices == nullptr)
        return 0;
    if (source != nullptr && !MemImg_IsValid(source))
        return 0;
    MEMIMG_STORE &dst = *target->Store;
    if (source != nullptr) {
        if (source->Store->UseTransparent == 0)
            trans = 0;
        if (source->Store->ColorType != dst.ColorType)
            return 0;
    }
    if (dst.UsePalette == 1 || dst.UseAlpha == 1)
        return 0;
    // Beyond these sizes the fixed point wraps.
    if (!CoordinatesFit(vertices, source != nullptr) ||
        (source != nullptr && (source->Width > 8192 || source->Height > 8192)))
        return 0;

    int32_t X[3], Y[3];
    uint32_t U[3], V[3];
    for (int i = 0; i < 3; i++) {
        X[i] = vertices[i].X * (1 << kMemImgTriShift) + (1 << (kMemImgTriShift - 1));
        Y[i] = vertices[i].Y * (1 << kMemImgTriShift) + (1 << (kMemImgTriShift - 1));
        U[i] = uint32_t(vertices[i].U) << kMemImgTriShift;
        V[i] = uint32_t(vertices[i].V) << kMemImgTriShift;
    }
    int ox[3], oy[3];
    Order(X, ox);
    Order(Y, oy);

    // The texture plane, from whole-unit differences toward the other two vertices by x.
    const MEMIMG_VERTEX &vl = vertices[ox[0]], &vm = vertices[ox[1]], &vr = vertices[ox[2]];
    const int32_t dxR = vr.X - vl.X, dyR = vr.Y - vl.Y, dxM = vm.X - vl.X, dyM = vm.Y - vl.Y;
    const int32_t det = dxR * dyM - dxM * dyR;
    if (det == 0)
        return 0;
    // u and v of a flat triangle may be anything: their differences wrap without harm.
    const int32_t duR = int32_t(uint32_t(vr.U) - uint32_t(vl.U)), duM = int32_t(uint32_t(vm.U) - uint32_t(vl.U));
    const int32_t dvR = int32_t(uint32_t(vr.V) - uint32_t(vl.V)), dvM = int32_t(uint32_t(vm.V) - uint32_t(vl.V));
    auto gradient = [det](uint32_t a, uint32_t b) {
        return System_DoubleToInt(double(int32_t(a - b)) * 262144.0 / double(det));
    };
    MemImgTriangleFrame f = {};
    f.DuDx = gradient(uint32_t(duR) * uint32_t(dyM), uint32_t(duM) * uint32_t(dyR));
    f.DuDy = gradient(uint32_t(duM) * uint32_t(dxR), uint32_t(duR) * uint32_t(dxM));
    f.DvDx = gradient(uint32_t(dvR) * uint32_t(dyM), uint32_t(dvM) * uint32_t(dyR));
    f.DvDy = gradient(uint32_t(dvM) * uint32_t(dxR), uint32_t(dvR) * uint32_t(dxM));
    f.AnchorX = MemImg_TriWhole(X[ox[0]]);
    f.AnchorY = MemImg_TriWhole(Y[ox[0]]);
    f.AnchorU = U[ox[0]];
    f.AnchorV = V[ox[0]];

    // The sides, by where the middle vertex lies.
    const int t = oy[0], m = oy[1], b = oy[2];
    f.Left.First = f.Right.First = 1;
    if (Y[t] == Y[m]) {
        const int l = X[t] > X[m] ? m : t, r = l == m ? t : m;
        f.Left.Segment[1] = Segment(X[l], Y[l], X[b], Y[b]);
        f.Right.Segment[1] = Segment(X[r], Y[r], X[b], Y[b]);
    } else if (Y[m] == Y[b]) {
        const int l = X[m] > X[b] ? b : m, r = l == b ? m : b;
        f.Left.Segment[1] = Segment(X[t], Y[t], X[l], Y[l]);
        f.Right.Segment[1] = Segment(X[t], Y[t], X[r], Y[r]);
    } else {
        const double sM = double(X[m] - X[t]) / (double(Y[m] - Y[t]) / 262144.0);
        const double sB = double(X[b] - X[t]) / (double(Y[b] - Y[t]) / 262144.0);
        if (sB > sM) {
            f.Left.First = 0;
            f.Left.Segment[0] = Segment(X[t], Y[t], X[m], Y[m]);
            f.Left.Segment[1] = Segment(X[m], Y[m], X[b], Y[b]);
            f.Right.Segment[1] = Segment(X[t], Y[t], X[b], Y[b]);
        } else {
            // The lower right edge starts one step right of the middle vertex.
            f.Right.First = 0;
            f.Right.Segment[0] = Segment(X[t], Y[t], X[m], Y[m]);
            f.Right.Segment[1] = Segment(X[m] + 1, Y[m], X[b], Y[b]);
            f.Left.Segment[1] = Segment(X[t], Y[t], X[b], Y[b]);
        }
    }

    if (!MemImg_GetDrawClip(target, &f.Clip))
        return 0;
    f.Dest = target->Pixels;
    f.DestPitch = dst.Pitch;
    const bool wide = dst.ColorType == MEMIMG_COLOR_X8R8G8B8;
    MemImgTriangleLoop loop = nullptr;
    if (source == nullptr) {
        if (dst.ColorType != MEMIMG_COLOR_R5G6B5 && !wide)
            return 0;
        f.Flat = MakeFlatColor<BRIGHT_TABLE>(wide, color);
        const int modeIndex = FlatModeIndex();
        if (modeIndex < 0)
            return 0;
        loop = (wide ? kFlat32 : kFlat16)[size_t(modeIndex)];
    } else {
        const MEMIMG_STORE &src = *source->Store;
        if (!MemImg_TexelSource(f, source, blend))
            return 0;
        loop = TexturedLoops::Choose(src, trans, blend != nullptr);
        if (loop == nullptr)
            return 0;
    }
    dst.RunTableValid = 0;
    dst.PremulValid = 0;
    loop(f);
    return 0;
}

}  // namespace Nimbal
