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

// Per destination row, the columns [Left, Right) that another triangle of the same draw covers,
// for rows First to Last; a row of Left >= Right has none. A walk given such runs leaves them out,
// so that a pixel two triangles share is drawn once.
struct MemImgTriRuns
{
    static constexpr int32_t kLowestRow = -8194;   // the fixed point's rows, and one beyond each end
    static constexpr int32_t kRows = 16388;
    int32_t First, Last;
    int32_t Left[kRows], Right[kRows];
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
    const MemImgTriRuns *Skip;  // runs left out of every row, or null
};

using MemImgTriangleLoop = void (*)(const MemImgTriangleFrame &f);

struct MEMIMG;
struct MEMIMG_VERTEX;


// Whole pixels of a fixed value, by floor: a position left of or above pixel 0 lands on the
// pixel it lies in, as every other position does.
constexpr int32_t MemImg_TriWhole(int32_t fixed)
{
    return fixed >> kMemImgTriShift;
}

// The rows of a triangle within the clip: row(y, x, count) for each row that has count >= 1
// pixels there, from column x.
template <class Row> void MemImg_TriangleRows(const MemImgTriangleFrame &f, Row row)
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
        if (y >= T && y < B && xs < R && n > 0)
            row(y, xs, n < R - xs ? n : R - xs);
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

// The scanline walk all loops share. span(row, x, count, u, v) draws count >= 1 pixels of the
// destination row that starts at row, from column x, the first at texel position (u, v); u and
// v step by DuDx and DvDx per pixel. The walk hands over the pixels of the clip in each row of
// the triangle, less the frame's Skip run of that row.
template <class Span> void MemImg_TriangleWalk(const MemImgTriangleFrame &f, Span span)
{
    // The plane anchored at the vertex, so that a left clip samples what it would have.
    auto piece = [&f, &span](int32_t y, int32_t x, int32_t count) {
        const uint32_t dx = uint32_t(x - f.AnchorX), dy = uint32_t(y - f.AnchorY);
        const uint32_t u = uint32_t(f.DuDx) * dx + uint32_t(f.DuDy) * dy + f.AnchorU;
        const uint32_t v = uint32_t(f.DvDx) * dx + uint32_t(f.DvDy) * dy + f.AnchorV;
        span(f.Dest + ptrdiff_t(y) * f.DestPitch, x, count, u, v);
    };
    MemImg_TriangleRows(f, [&f, &piece](int32_t y, int32_t x, int32_t count) {
        const MemImgTriRuns *skip = f.Skip;
        if (skip == nullptr || y < skip->First || y > skip->Last) {
            piece(y, x, count);
            return;
        }
        const int32_t i = y - MemImgTriRuns::kLowestRow, end = x + count;
        const int32_t left = skip->Left[i], right = skip->Right[i];
        if (left >= right || right <= x || left >= end) {
            piece(y, x, count);
            return;
        }
        if (left > x)
            piece(y, x, left - x);
        if (right < end)
            piece(y, right, end - right);
    });
}

// Two textured triangles sharing the edge vertices[1] to vertices[2], (0, 1, 2) then (1, 2, 3), as
// MemImg_DrawTriangle draws each, except that a pixel both cover is drawn once, by the second: a
// blend does not reach the shared edge twice.
void MemImg_DrawTrianglePair(MEMIMG *target, const MEMIMG *source, const MEMIMG_VERTEX *vertices, int trans,
                             const MEMIMG *blend);

}  // namespace Nimbal
