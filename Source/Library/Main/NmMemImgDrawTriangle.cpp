// One triangle into a software image, in a flat colour or textured from a source by nearest
// texel: the entry tests, the fixed-point set-up of edges and texture plane, and the choice of
// one span loop among all combinations of region, blend mode and modifiers. The walk and the
// pixel steps are in NmMemImgTriangle.h.
#include "NmMemImg.h"
#include "NmMemImgTriangle.h"

#include "NmBaseImage.h"
#include "NmTimer.h"

#include <cstddef>
#include <cstdint>

namespace Nimbal {

namespace {

using namespace MemImgFlat;
using namespace MemImgTri;

template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright, bool Alpha, bool Trans>
void TexturedLoop(const MemImgTriangleFrame &frame)
{
    using Step = MemImgTriStep<Fmt, Src, Mode, BlendImg, Bright, Alpha, Trans>;
    // A plain copy of whole texel words.
    constexpr bool kCopy = Mode == 0 && !BlendImg && !Bright && !Alpha && !Trans && Src::kStep == Fmt::kBytes;
    const MemImgTriangleFrame f = frame;
    auto texel = [&f](uint32_t u, uint32_t v) {
        return f.Src + ptrdiff_t(v >> kMemImgTriShift) * f.SrcPitch + ptrdiff_t(u >> kMemImgTriShift) * Src::kStep;
    };
    auto blend = [&f](uint32_t u, uint32_t v) {
        return BlendImg ? f.Blend + ptrdiff_t(v >> kMemImgTriShift) * f.BlendPitch + ptrdiff_t(u >> kMemImgTriShift)
                        : nullptr;
    };
    MemImg_TriangleWalk(f, [&](uint8_t *row, int32_t x, int32_t count, uint32_t u, uint32_t v) {
        uint8_t *d = row + ptrdiff_t(x) * Fmt::kBytes;
        int64_t first = 0, last = count - 1;
        if (!MemImg_TriInside(u, f.DuDx, count, f.UMax, &first, &last) ||
            !MemImg_TriInside(v, f.DvDx, count, f.VMax, &first, &last)) {
            for (int32_t i = 0; i < count; i++, d += Fmt::kBytes) {
                // Texels outside the source, a negative position among them, are not drawn.
                if (u < f.UMax && v < f.VMax)
                    Step::Draw(texel(u, v), blend(u, v), d, f);
                u += uint32_t(f.DuDx);
                v += uint32_t(f.DvDx);
            }
            return;
        }
        if (first > last)
            return;
        // Only the pixels inside the source, each texel found as the per-pixel walk finds it.
        d += first * Fmt::kBytes;
        u += uint32_t(f.DuDx) * uint32_t(first);
        v += uint32_t(f.DvDx) * uint32_t(first);
        const int64_t n = last - first + 1;
        if (f.DvDx == 0 && f.DuDx == 1 << kMemImgTriShift) {
            // A run of consecutive texels of one row.
            const uint8_t *t = texel(u, v), *b = blend(u, v);
            if constexpr (kCopy) {
                MemImgBlit::CopyWords<Fmt>(d, t, size_t(n) * Fmt::kBytes);
            } else {
                for (int64_t i = 0; i < n; i++, d += Fmt::kBytes, t += Src::kStep) {
                    Step::Draw(t, b, d, f);
                    if constexpr (BlendImg)
                        b++;
                }
            }
            return;
        }
        for (int64_t i = 0; i < n; i++, d += Fmt::kBytes) {
            Step::Draw(texel(u, v), blend(u, v), d, f);
            u += uint32_t(f.DuDx);
            v += uint32_t(f.DvDx);
        }
    });
}

template <class Fmt, int Mode> void FlatLoop(const MemImgTriangleFrame &frame)
{
    const MemImgTriangleFrame f = frame;
    MemImg_TriangleWalk(f, [&f](uint8_t *row, int32_t x, int32_t count, uint32_t, uint32_t) {
        FlatSpan<Fmt, Mode>(row + ptrdiff_t(x) * Fmt::kBytes, count, f.Flat);
    });
}

// The regions' tables, each ordered by mode first, then by its options, the first named
// highest: blend image, draw bright, source alpha (direct sources only), transparency.
template <size_t I, int B> constexpr bool kOpt = ((I >> B) & 1) != 0;

template <class Fmt> constexpr auto PaletteLoops()
{
    return LoopTable<MemImgOps::kModeCount * 8>([](auto i) -> MemImgTriangleLoop {
        constexpr size_t I = decltype(i)::value;
        return &TexturedLoop<Fmt, SrcPalette<Fmt>, kModeOf<I, 3>, kOpt<I, 2>, kOpt<I, 1>, false, kOpt<I, 0>>;
    });
}
template <class Fmt> constexpr auto DirectLoops()
{
    return LoopTable<MemImgOps::kModeCount * 16>([](auto i) -> MemImgTriangleLoop {
        constexpr size_t I = decltype(i)::value;
        return &TexturedLoop<Fmt, SrcDirect<Fmt, kOpt<I, 1>>, kModeOf<I, 4>, kOpt<I, 3>, kOpt<I, 2>, kOpt<I, 1>, kOpt<I, 0>>;
    });
}
template <class Fmt> constexpr auto FlatLoops()
{
    return LoopTable<MemImgOps::kModeCount>([](auto i) -> MemImgTriangleLoop {
        return &FlatLoop<Fmt, MemImgOps::kModes[decltype(i)::value]>;
    });
}

constexpr auto kPalette32 = PaletteLoops<Fmt32>();
constexpr auto kDirect32 = DirectLoops<Fmt32>();
constexpr auto kPalette16 = PaletteLoops<Fmt16>();
constexpr auto kDirect16 = DirectLoops<Fmt16>();
constexpr auto kFlat32 = FlatLoops<Fmt32>();
constexpr auto kFlat16 = FlatLoops<Fmt16>();
static_assert(kPalette32.size() == 56 && kDirect32.size() == 112 && kPalette16.size() == 56 &&
                  kDirect16.size() == 112 && kFlat32.size() == 7 && kFlat16.size() == 7,
              "one loop per combination of region, mode and options");
static_assert(kPalette32.size() + kDirect32.size() + kPalette16.size() + kDirect16.size() + kFlat32.size() +
                      kFlat16.size() ==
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

// The loop of a textured call, or null when it draws nothing.
MemImgTriangleLoop TexturedChoice(const MEMIMG_STORE &src, int trans, bool blend)
{
    const bool palette = src.UsePalette == 1;
    // Subtracting nothing draws nothing, from a palette source too: the packed subtract of a
    // zero amount would still change the lowest bits of green and red.
    const int modeIndex = FlatModeIndex();
    if (modeIndex < 0)
        return nullptr;
    const size_t b = blend ? 1 : 0, br = MemImg_BrightIsOff(MemImgDrawState.DrawBright) ? 0 : 1, t = trans != 0 ? 1 : 0;
    const bool wide = src.ColorType == MEMIMG_COLOR_X8R8G8B8;
    if (palette)
        return (wide ? kPalette32 : kPalette16)[size_t(modeIndex) << 3 | b << 2 | br << 1 | t];
    const size_t a = src.UseAlpha == 1 ? 1 : 0;
    return (wide ? kDirect32 : kDirect16)[size_t(modeIndex) << 4 | b << 3 | br << 2 | a << 1 | t];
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
        if (src.ColorType != MEMIMG_COLOR_R5G6B5 && src.ColorType != MEMIMG_COLOR_X8R8G8B8)
            return 0;
        if (src.UsePalette == 1 && src.Palette == nullptr)
            return 0;
        // The blend image is read at the texel, so it has to be one byte a pixel and cover the source.
        if (blend != nullptr &&
            (!MemImg_IsValid(blend) || blend->Store->ColorFormat == nullptr ||
             blend->Store->ColorFormat->BytesPerPixel != 1 || blend->Width < source->Width ||
             blend->Height < source->Height))
            return 0;
        f.Src = source->Pixels;
        f.SrcPitch = src.Pitch;
        f.UMax = uint32_t(source->Width) << kMemImgTriShift;
        f.VMax = uint32_t(source->Height) << kMemImgTriShift;
        f.TransColor = src.TransparentColor;
        f.Palette = static_cast<const uint8_t *>(src.Palette);
        if (blend != nullptr) {
            f.Blend = blend->Pixels;
            f.BlendPitch = blend->Store->Pitch;
            f.BlendTable = MemImgBlendImageTable;
        }
        f.Rows = MemImgOps::Rows::For(MemImgDrawState.BlendParam, MemImgDrawState.DrawBright);
        loop = TexturedChoice(src, trans, blend != nullptr);
        if (loop == nullptr)
            return 0;
    }
    dst.RunTableValid = 0;
    dst.PremulValid = 0;
    loop(f);
    return 0;
}

}  // namespace Nimbal
