// Small helpers the graphics front end and its renderers share.
#pragma once

#include "NmBaseImage.h"
#include "NmGraphics.h"

namespace Nimbal {

// Whether drawing goes to a graphics device rather than to the software screen.
inline bool Graphics_InHardwareMode()
{
    return GraphicsScreenState.HardwareInUse != 0;
}

// The smallest power of two that is at least size (1 for sizes below 2).
inline int NextPow2(int size)
{
    int pow2 = 1;
    while (pow2 < size)
        pow2 *= 2;
    return pow2;
}

inline int Clamp255(int value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// The side of mip level `level` of a side: halved that many times, never below 1.
inline int Graphics_MipSide(int size, int level)
{
    const int s = size >> level;
    return s > 0 ? s : 1;
}

// A rectangle of level 0 at a mip level: its edges shifted, at least one pixel wide and high,
// inside the level's width x height. A piece of a split image whose origin lies at or past a
// deeper level's edge (96 >> 3 = 12 = 100 >> 3) takes that level's last column or row.
inline RECT Graphics_MipLevelRect(const RECT &rect, int level, int width, int height)
{
    RECT out = {rect.left >> level, rect.top >> level, rect.right >> level, rect.bottom >> level};
    out.left = out.left < width - 1 ? out.left : width - 1;
    out.top = out.top < height - 1 ? out.top : height - 1;
    out.right = out.right > out.left + 1 ? out.right : out.left + 1;
    out.right = out.right < width ? out.right : width;
    out.bottom = out.bottom > out.top + 1 ? out.bottom : out.top + 1;
    out.bottom = out.bottom < height ? out.bottom : height;
    return out;
}

// Whether a colour-format kind stores 4 x 4 pixel blocks (DXT1 to BC7).
inline bool IsBlockKind(int kind)
{
    return kind >= COLORFORMAT_KIND_DXT1 && kind <= COLORFORMAT_KIND_BC7_SRGB;
}

}  // namespace Nimbal
