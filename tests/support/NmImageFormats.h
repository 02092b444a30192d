// Colour formats for image tests, made by the engine's own format builder.
#pragma once

#include "NmBaseImage.h"

namespace NimbalTest {

// A mask format of the given pixel size.
inline Nimbal::COLORFORMAT MaskFormat(int bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
    Nimbal::COLORFORMAT f;
    Nimbal::InitColorFormatFromMasks(&f, bits, red, green, blue, alpha, 0, 0, 0);
    return f;
}

// A channel format: count channels of bits each, integer or float.
inline Nimbal::COLORFORMAT ChannelFormat(int count, int bits, int isFloat)
{
    Nimbal::COLORFORMAT f;
    Nimbal::InitColorFormatFromMasks(&f, 0, 0, 0, 0, 0, count, bits, isFloat);
    return f;
}

}  // namespace NimbalTest
