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

// Whether a colour-format kind stores 4 x 4 pixel blocks (DXT1 to BC7).
inline bool IsBlockKind(int kind)
{
    return kind >= COLORFORMAT_KIND_DXT1 && kind <= COLORFORMAT_KIND_BC7_SRGB;
}

}  // namespace Nimbal
