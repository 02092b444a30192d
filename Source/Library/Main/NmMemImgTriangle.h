// The triangle kernel's frame and walk. MemImg_DrawTriangle (NmMemImgDrawTriangle.cpp) sets a
// triangle up into a MemImgTriangleFrame and runs one span loop, chosen once per call from a
// table of every combination of region, blend mode and modifiers. Every loop is the one walk
// below with a span of its own: a flat loop fills the span with a FlatOp, a textured loop draws
// it as a texel span (NmMemImgTexel.h).
#pragma once

#include "NmMemImgFlat.h"
#include "NmMemImgPixelOps.h"

#include <cstddef>
#include <cstdint>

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

}  // namespace Nimbal
