// The set-up of the rotated blit (NmMemImgDrawRotated.cpp), open to its tests: the clipped box
// over the turned image and the 14.18 source position of its first pixel with its steps.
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
};

// The geometry of MemImg_DrawRotated's arguments into target's draw clip; false when the call
// draws nothing for its geometry (a set-up value outside the fixed point, an empty box). A
// mirrored axis gives the position and steps that read the source from its far end.
bool MemImg_RotatedSetUp(const MEMIMG *target, const MEMIMG *source, int x, int y, float angle, float scaleX,
                         float scaleY, int mirrorX, int mirrorY, MemImgRotatedGeometry *out);

// Whether the quad blit draws points (p0 to p3, x then y) at all: their box, widened by 2 before
// and 4 after, clamped into the clip, is not empty.
bool MemImg_QuadBoxVisible(const int *points, const RECT &clip);

}  // namespace Nimbal
