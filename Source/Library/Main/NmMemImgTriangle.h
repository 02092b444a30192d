// The triangle kernel's frame and walk. MemImg_DrawTriangle (NmMemImgDrawTriangle.cpp) sets a
// triangle up into a MemImgTriangleFrame and runs one span loop, chosen once per call from a
// table of every combination of region, blend mode and modifiers. Every loop is the one walk
// below with a span of its own: a flat loop fills the span with a FlatOp, a textured loop
// tests each pixel's texel against the source and runs its pixel step, MemImgTriStep: the
// image operations of NmMemImgPixelOps.h with the blits' sources and standard selection.
#pragma once

#include "NmMemImgBlit.h"
#include "NmMemImgFlat.h"
#include "NmMemImgPixelOps.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Nimbal {

constexpr int kMemImgTriShift = 18;     // fraction bits of positions and texel coordinates

// One edge of a side, from its upper vertex down.
struct MemImgTriSegment
{
    int32_t StartX;             // fixed
    int32_t StartRow;           // whole pixels
    int32_t Rows;
    int32_t Step;               // change of x per row, fixed
};

// A side of one edge has segment 1 only; First is 0 for a side of two.
struct MemImgTriSide
{
    MemImgTriSegment Segment[2];
    int First;
};

struct MemImgTriangleFrame
{
    MemImgTriSide Left, Right;
    uint8_t *Dest;
    ptrdiff_t DestPitch;
    RECT Clip;                  // inside the destination, not empty

    // The texture plane, anchored at the vertex with the smallest x.
    int32_t DuDx, DuDy, DvDx, DvDy;
    int32_t AnchorX, AnchorY;   // whole pixels
    uint32_t AnchorU, AnchorV;  // fixed

    const uint8_t *Src;         // null for a flat triangle
    ptrdiff_t SrcPitch;
    uint32_t UMax, VMax;        // Width and Height of the source, fixed
    uint32_t TransColor;
    const uint8_t *Palette;     // 256 entries in the destination's pixel format
    const uint8_t *Blend;       // the blend image's first byte, or null
    ptrdiff_t BlendPitch;
    const uint8_t *BlendTable;
    MemImgFlatColor Flat;       // a flat triangle's colour
    MemImgOps::Rows Rows;       // a textured triangle's parameter and bright rows
};

using MemImgTriangleLoop = void (*)(const MemImgTriangleFrame &f);

// Whole pixels of a fixed value, by floor: a position left of or above pixel 0 lands on the
// pixel it lies in, as every other position does.
constexpr int32_t MemImg_TriWhole(int32_t fixed)
{
    return fixed >> kMemImgTriShift;
}

// The scanline walk all loops share. span(row, x, count, u, v) draws count >= 1 pixels of the
// destination row that starts at row, from column x, the first at texel position (u, v); u and
// v step by DuDx and DvDx per pixel.
template <class Span> void MemImg_TriangleWalk(const MemImgTriangleFrame &f, Span span)
{
    int seg[2] = {f.Left.First, f.Right.First};
    const MemImgTriSegment *ls = &f.Left.Segment[seg[0]], *rs = &f.Right.Segment[seg[1]];
    int32_t leftX = ls->StartX, rightX = rs->StartX;
    int32_t y = ls->StartRow;
    int32_t leftRows = ls->Rows, rightRows = rs->Rows;
    int32_t xs = MemImg_TriWhole(leftX);
    int32_t n = MemImg_TriWhole(rightX) - xs;
    const int32_t L = f.Clip.left, T = f.Clip.top, R = f.Clip.right, B = f.Clip.bottom;
    for (;;) {
        const int32_t keptLeftX = leftX;
        if (xs < L) {
            n -= L - xs;
            xs = L;
        }
        n++;
        if (y >= T && y < B && xs < R && n > 0) {
            // The plane anchored at the vertex, so that a left clip samples what it would have.
            const uint32_t dx = uint32_t(xs - f.AnchorX), dy = uint32_t(y - f.AnchorY);
            const uint32_t u = uint32_t(f.DuDx) * dx + uint32_t(f.DuDy) * dy + f.AnchorU;
            const uint32_t v = uint32_t(f.DvDx) * dx + uint32_t(f.DvDy) * dy + f.AnchorV;
            const int32_t count = n < R - xs ? n : R - xs;
            span(f.Dest + ptrdiff_t(y) * f.DestPitch, xs, count, u, v);
        }
        rightX = int32_t(uint32_t(rightX) + uint32_t(rs->Step));
        leftX = int32_t(uint32_t(keptLeftX) + uint32_t(ls->Step));
        xs = MemImg_TriWhole(leftX);
        n = MemImg_TriWhole(rightX) - xs;
        y++;
        leftRows--;
        rightRows--;
        if (leftRows <= 0) {
            if (seg[0] == 1)
                return;
            seg[0] = 1;
            ls = &f.Left.Segment[1];
            leftX = ls->StartX;
            xs = MemImg_TriWhole(leftX);
            y = ls->StartRow;
            leftRows = ls->Rows;
            n = MemImg_TriWhole(rightX) - xs;
        }
        if (rightRows <= 0) {
            if (seg[1] == 1)
                return;
            seg[1] = 1;
            rs = &f.Right.Segment[1];
            rightX = rs->StartX;
            rightRows = rs->Rows;
            n = MemImg_TriWhole(rightX) - xs;
        }
    }
}

// The pixels i of a span, first to last, whose texel coordinate c0 + i * dc (18 fraction bits)
// passes the unsigned bounds test c < max, for a max of at most 2^31: the per-pixel test solved
// once. False when the coordinate wraps within the span; then each pixel has to be tested.
inline bool MemImg_TriInside(uint32_t c0, int32_t dc, int32_t count, uint32_t max, int64_t *first, int64_t *last)
{
    // Below 2^31 the unsigned test is the signed range [0, max).
    const int64_t s0 = int32_t(c0), end = s0 + int64_t(count - 1) * dc, top = int64_t(max) - 1;
    if (end < INT32_MIN || end > INT32_MAX)
        return false;
    auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    auto ceilDiv = [&](int64_t a, int64_t b) { return -floorDiv(-a, b); };
    int64_t lo = 0, hi = count - 1;
    if (dc == 0) {
        if (s0 < 0 || s0 > top)
            hi = -1;
    } else if (dc > 0) {
        lo = std::max(lo, ceilDiv(-s0, dc));
        hi = std::min(hi, floorDiv(top - s0, dc));
    } else {
        lo = std::max(lo, ceilDiv(s0 - top, -int64_t(dc)));
        hi = std::min(hi, floorDiv(s0, -int64_t(dc)));
    }
    *first = std::max(*first, lo);
    *last = std::min(*last, hi);
    return true;
}

// ---- Pixel steps ----

namespace MemImgTri {

using MemImgOps::Fmt16;
using MemImgOps::Fmt32;

// The texel source of a region: a palette index, or a direct texel of the destination's format,
// a 16-bit one with alpha taking 4 bytes.
template <class Fmt> using SrcPalette = MemImgBlit::SrcPal<Fmt>;
template <class Fmt, bool Alpha>
using SrcDirect = std::conditional_t<Fmt::kBytes == 4, MemImgBlit::Src32,
                                     std::conditional_t<Alpha, MemImgBlit::Src16A, MemImgBlit::Src16>>;

// The step of one textured loop: texel t (and blend byte b, when BlendImg) onto pixel d. The
// textured modes are the image operations under the standard selection: the colour key on the
// raw texel, or the alpha tests, then the mode's operation with its form.
template <class Fmt, class Src, int Mode, bool BlendImg, bool Bright, bool Alpha, bool Trans> struct MemImgTriStep
{
    static void Draw(const uint8_t *t, const uint8_t *b, uint8_t *d, const MemImgTriangleFrame &f)
    {
        using Sel = MemImgBlit::SelectStandard<Fmt, Src, Mode, Alpha, Trans>;
        MemImgBlit::Pixel<Fmt, Src, Mode, BlendImg, Bright>::template DrawSelected<Sel, Alpha>(t, d, b, f);
    }
};

}  // namespace MemImgTri

}  // namespace Nimbal
