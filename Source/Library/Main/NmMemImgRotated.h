// The set-up of the rotated blit (NmMemImgDrawRotated.cpp), open to its tests: the clipped box
// over the turned image and the 14.18 source position of its first pixel with its steps, and
// the corners a mirrored image hands to the quad blit.
#pragma once

#include "NmMemImg.h"

#include <cstdint>

namespace Nimbal {

struct MemImgRotatedGeometry
{
    int Left, Top, Right, Bottom;   // the clipped box, right and bottom exclusive
    uint32_t U, V;                  // source position of the box's top-left pixel, 14.18
    uint32_t Du, Dv;                // its change from one pixel to the next in a row
    uint32_t DuRow, DvRow;          // its change after a row's last step to the next row's first pixel
    int Corners[4][2];              // the corners, top-left, bottom-left, bottom-right, top-right, whole pixels
    int QuadTop;                    // a mirrored image's first row the quad may draw (INT32_MIN: any)
};

// The geometry of MemImg_DrawRotated's arguments into target's draw clip; false when the call
// draws nothing for its geometry (a set-up value outside the fixed point, an empty box). With
// mirrorX or mirrorY set only Corners and QuadTop are filled: the quad blit's points in their
// order, and the row above which the quad is clipped.
bool MemImg_RotatedSetUp(const MEMIMG *target, const MEMIMG *source, int x, int y, float angle, float scaleX,
                         float scaleY, int mirrorX, int mirrorY, MemImgRotatedGeometry *out);

// Whether the quad blit draws points (p0 to p3, x then y) at all: their box, widened by 2 before
// and 4 after, clamped into the clip, is not empty.
bool MemImg_QuadBoxVisible(const int *points, const RECT &clip);

}  // namespace Nimbal
