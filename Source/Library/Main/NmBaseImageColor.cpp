// Colour values and pixel access: packing 0-255 channels into a pixel value of any format and
// back, the screen colour of the public drawing calls, the engine's half floats, image data
// sizes and single-pixel reads.
#include "NmBaseImage_.h"

#include "NmGraphics.h"
#include "NmMemImg.h"

#include <cmath>
#include <climits>

namespace Nimbal {

namespace {

// The top bits of an 8-bit value in a channel of the given width and shift; channels wider
// than 8 bits have no meaningful 8-bit encoding and give 0.
uint64_t EncodeChannel(uint32_t value, unsigned width, unsigned shift)
{
    // A channel missing from the format or wider than a byte cannot hold the top of an 8-bit
    // value, so it contributes no bits to the sum the callers build.
    if (width == 0 || width > 8)
        return 0;
    // Keeps only the top `width` bits of the low byte, truncating: 200 in a 5-bit channel becomes
    // 200 >> 3 = 25 before it is moved to `shift`.
    return ShiftUp((value & 0xFF) >> (8 - width), shift);
}

// A channel scaled to 0-255 from its width (unsigned, truncating); width 0 gives 0.
int DecodeChannel(uint32_t value, uint32_t mask, unsigned shift, unsigned width)
{
    if (width == 0)
        return 0;
    const uint64_t c = ShiftDown(value & mask, shift);
    // Multiplying before dividing keeps the small steps: a 5-bit raw value 25 gives 25 * 255 / 31
    // = 205, not the 200 it was encoded from.
    return static_cast<int>(c * 255 / LowBits(width));
}

// Unscaled value of the channel, used where the channel is already 8 bits wide and so already in
// 0-255.
int RawChannel(uint32_t value, uint32_t mask, unsigned shift)
{
    return static_cast<int>(ShiftDown(value & mask, shift));
}

// The channel at the top of byte `byteIndex` of 0xAARRGGBB, its low bits left 0.
uint32_t ChannelAtTopOfByte(uint32_t value, uint32_t mask, unsigned shift, unsigned width, unsigned byteIndex)
{
    const uint64_t c = ShiftDown(value & mask, shift);
    // Narrow channels are moved up and wide ones keep their top 8 bits: a 5-bit 25 gives 25 << 3 =
    // 200, and a 10-bit 1023 gives 1023 >> 2 = 255.
    const uint64_t top = width <= 8 ? ShiftUp(c, 8 - width) : ShiftDown(c, width - 8);
    return static_cast<uint32_t>((top & 0xFF) << (8 * byteIndex));
}

// Float times 255 toward zero, without clamping to 0-255; only the int range bounds it.
int ScaledFloatToInt(float f)
{
    // Computed in double so that large floats compare exactly against the int limits: 1.0 gives
    // 255, 1.5 gives 382 (382.5 truncated), and -0.5 gives -127.
    const double v = static_cast<double>(f) * 255.0;
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT_MAX;
    if (v <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(v);
}

// The software screen format: R5G6B5 on a 16-bit screen, X8R8G8B8 otherwise.
const COLORFORMAT *SoftwareScreenFormat()
{
    return MemImg_GetColorFormat(GraphicsScreenState.ColorBits == 16 ? 0 : 1, 0, 0);
}

bool HardwareScreenColors()
{
    // Hardware screens take 0xAARRGGBB colours directly unless the software colour path is forced.
    return GraphicsScreenState.HardwareInUse && !GraphicsScreenState.SoftwareColorOverride;
}

}  // namespace

uint32_t EncodeFormatColor(const COLORFORMAT *f, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
    // Eight-bit channel formats pack red into the lowest byte and each following channel one byte
    // higher; alpha is used only when there are four or more channels.
    if (IsChannelFormat(f) && f->ChannelBits == 8) {
        switch (f->ChannelCount) {
        case 1: return red;
        case 2: return red | green << 8;
        case 3: return red | green << 8 | blue << 16;
        default: return red | green << 8 | blue << 16 | alpha << 24;
        }
    }
    if (f->BytesPerPixel == 1) {
        // Nearest entry over all 256, alpha ignored; the lowest index wins a tie.
        uint32_t best = 0xFFFFFF;
        uint32_t bestIndex = 0;
        for (uint32_t i = 0; i < 256; ++i) {
            // The unsigned differences wrap around when negative, but squaring them modulo 2^32
            // gives the same result as the true square for differences within 255.
            const uint32_t db = f->Palette[i][0] - blue, dg = f->Palette[i][1] - green,
                           dr = f->Palette[i][2] - red;
            const uint32_t d = dg * dg + db * db + dr * dr;
            if (d < best) {
                best = d;
                bestIndex = i;
            }
        }
        return bestIndex;
    }
    // The channels do not overlap, so adding them acts as an OR. UnusedMask then sets the padding
    // bits as well.
    uint64_t v = EncodeChannel(red, f->RedWidth, f->RedShift) + EncodeChannel(green, f->GreenWidth, f->GreenShift) +
                 EncodeChannel(blue, f->BlueWidth, f->BlueShift);
    if (f->AlphaWidth != 0)
        v += EncodeChannel(alpha, f->AlphaWidth, f->AlphaShift);
    return static_cast<uint32_t>(v + f->UnusedMask);
}

int DecodeFormatColor(const COLORFORMAT *f, uint32_t value, int *red, int *green, int *blue, int *alpha)
{
    // With an alpha channel of width 0, this path leaves *alpha as it was, while the general path
    // below writes 0 to it.
    if (f->RedWidth == 8 && f->GreenWidth == 8 && f->BlueWidth == 8) {
        if (red) *red = RawChannel(value, f->RedMask, f->RedShift);
        if (green) *green = RawChannel(value, f->GreenMask, f->GreenShift);
        if (blue) *blue = RawChannel(value, f->BlueMask, f->BlueShift);
        if (alpha && f->AlphaWidth != 0) {
            *alpha = f->AlphaWidth == 8 ? RawChannel(value, f->AlphaMask, f->AlphaShift)
                                        : DecodeChannel(value, f->AlphaMask, f->AlphaShift, f->AlphaWidth);
        }
        return 0;
    }
    if (red) *red = DecodeChannel(value, f->RedMask, f->RedShift, f->RedWidth);
    if (green) *green = DecodeChannel(value, f->GreenMask, f->GreenShift, f->GreenWidth);
    if (blue) *blue = DecodeChannel(value, f->BlueMask, f->BlueShift, f->BlueWidth);
    if (alpha) *alpha = DecodeChannel(value, f->AlphaMask, f->AlphaShift, f->AlphaWidth);
    return 0;
}

uint32_t MakeScreenColor(int red, int green, int blue)
{
    // Opaque 0xFFRRGGBB, with red in bits 16-23, for the hardware path.
    if (HardwareScreenColors())
        return 0xFF000000u | static_cast<uint32_t>(red & 0xFF) << 16 | static_cast<uint32_t>(green) << 8 |
               static_cast<uint32_t>(blue);
    // Blue, green and red are packed the same way EncodeFormatColor packs them, but alpha is left
    // out.
    const COLORFORMAT *f = SoftwareScreenFormat();
    return static_cast<uint32_t>(EncodeChannel(blue, f->BlueWidth, f->BlueShift) +
                                 EncodeChannel(green, f->GreenWidth, f->GreenShift) +
                                 EncodeChannel(red, f->RedWidth, f->RedShift) + f->UnusedMask);
}

int SplitScreenColor(uint32_t color, int *red, int *green, int *blue)
{
    if (HardwareScreenColors()) {
        if (red) *red = (color >> 16) & 0xFF;
        if (green) *green = (color >> 8) & 0xFF;
        if (blue) *blue = color & 0xFF;
        return 0;
    }
    const COLORFORMAT *f = SoftwareScreenFormat();
    // Each channel is scaled back to 0-255, so a value round-tripped through R5G6B5 returns
    // truncated, e.g. a red of 200 comes back as 205.
    if (red) *red = DecodeChannel(color, f->RedMask, f->RedShift, f->RedWidth);
    if (green) *green = DecodeChannel(color, f->GreenMask, f->GreenShift, f->GreenWidth);
    if (blue) *blue = DecodeChannel(color, f->BlueMask, f->BlueShift, f->BlueWidth);
    return 0;
}

FLOATCOLOR MakeFloatColor(float red, float green, float blue, float alpha)
{
    return FLOATCOLOR{red, green, blue, alpha};
}

BYTECOLOR PackColorARGB8(int red, int green, int blue, int alpha)
{
    // Fields are given in blue, green, red, alpha order; each int keeps only its low byte through
    // the cast.
    return BYTECOLOR{static_cast<uint8_t>(blue), static_cast<uint8_t>(green), static_cast<uint8_t>(red),
                     static_cast<uint8_t>(alpha)};
}

float HalfToFloat(uint16_t half)
{
    // Only +0 is handled separately; every other input rebiases the exponent by 112, the
    // difference between the float bias 127 and the half bias 15.
    if (half == 0)
        return 0.0f;
    // 0x3C00 has exponent 15, which becomes 15 + 112 = 127 with mantissa 0, giving 1.0f.
    const uint32_t bits = static_cast<uint32_t>(half & 0x8000) << 16 | (((half >> 10) & 31u) + 112) << 23 |
                          static_cast<uint32_t>(half & 0x3FF) << 13;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint16_t FloatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    if (bits == 0)
        return 0;
    const uint32_t e = (bits >> 23) & 0xFF;
    // Float exponents below 112 flush to 0 with the sign dropped, and exponents above 143 clamp to
    // 31. The mantissa keeps its top 10 bits, truncated: 1.0f, 0x3F800000, gives 0x3C00.
    if (e < 112)
        return 0;
    const uint32_t he = e - 112 > 31 ? 31 : e - 112;
    return static_cast<uint16_t>((bits >> 16 & 0x8000) | he << 10 | ((bits >> 13) & 0x3FF));
}

int CalcBaseImageDataSize(const BASEIMG *image)
{
    const int64_t w = image->Width, h = image->Height;
    if (w < 0 || h < 0)
        return -1;
    int64_t level;
    switch (image->Format.Kind) {
    case 0: level = static_cast<int64_t>(image->Pitch) * h; break;
    // Whole 4x4 blocks only, because the sides are truncated: a 6 x 6 DXT1 image gives 1 * 1 * 8 =
    // 8 bytes.
    case 1: level = (h / 4) * (w / 4) * 8; break;
    case 2: case 3: case 4: case 5: case 6: case 7: level = (h / 4) * (w / 4) * 16; break;
    default: return -1;
    }
    if (level < 0 || level > kBaseImageMaxBytes)
        return -1;
    int64_t total = level;
    for (int64_t i = 1; i < image->MipCount; ++i) {
        // Each mip level is a quarter of the one above it, with a floor of 8: a 64 x 64 DXT1 chain
        // runs 2048, 512, 128, 32, 8, and then 8 for each remaining level.
        level = level / 4 < 8 ? 8 : level / 4;
        if (level == 8) {
            // Every further level is 8 bytes: add them at once instead of counting a mip
            // count read from a file one by one.
            total += 8 * (image->MipCount - i);
            break;
        }
        total += level;
    }
    return total > kBaseImageMaxBytes ? -1 : static_cast<int>(total);
}

int64_t StoredImageBytes(int64_t width, int64_t height, int64_t levels, int blockBytes, int bytesPerPixel)
{
    int64_t total = 0;
    for (int64_t i = 0; i < levels; ++i) {
        const int64_t w = MipLevelSide(width, i), h = MipLevelSide(height, i);
        // Once both sides reach 1, the remaining levels are all the same size, so they are
        // multiplied out rather than looped over.
        if (w == 1 && h == 1) {
            // Every further level is 1 x 1: a level count read from a file is not walked.
            total += (levels - i) * StoredLevelBytes(1, 1, blockBytes, bytesPerPixel);
            break;
        }
        total += StoredLevelBytes(w, h, blockBytes, bytesPerPixel);
        // Checked on every level so that the running total cannot overflow before the final check.
        if (total > kBaseImageMaxBytes)
            return -1;
    }
    return total > kBaseImageMaxBytes ? -1 : total;
}

int64_t BaseImage_StoredBytes(const BASEIMG *image)
{
    const COLORFORMAT &f = image->Format;
    if (image->Width < 0 || image->Height < 0 || f.Kind > COLORFORMAT_KIND_BC7_SRGB)
        return -1;
    const int64_t levels = image->MipCount > 1 ? image->MipCount : 1;
    int64_t one;
    if (f.Kind != 0) {
        one = StoredImageBytes(image->Width, image->Height, levels, f.Kind == COLORFORMAT_KIND_DXT1 ? 8 : 16, 0);
    } else {
        // The top level keeps its own pitch; the levels below it are packed.
        const int64_t top = CheckedImageBytes(image->Pitch, image->Height);
        const int64_t below = levels < 2 ? 0
                                         : StoredImageBytes(image->Width, image->Height, levels, 0, f.BytesPerPixel) -
                                               int64_t(image->Width) * f.BytesPerPixel * image->Height;
        one = top < 0 || below < 0 ? -1 : top + below;
    }
    const int64_t images = image->ImageCount > 1 ? image->ImageCount : 1;
    // Dividing the limit rather than multiplying keeps a large ImageCount from overflowing one *
    // images.
    if (one < 0 || (one != 0 && images > kBaseImageMaxBytes / one))
        return -1;
    return one * images;
}

int FindBaseImageMaxPaletteIndex(const BASEIMG *image)
{
    if (image->Format.Kind != 0 || image->Format.BytesPerPixel != 1)
        return -1;
    if (!image->Pixels)
        return 0;
    int best = 0;
    for (int y = 0; y < image->Height; ++y) {
        const uint8_t *row = PixelRow(image->Pixels, image->Pitch, y);
        for (int x = 0; x < image->Width; ++x) {
            // No index can exceed 255, so the scan stops at the first 255 it finds.
            if (row[x] == 255)
                return 255;
            if (row[x] > best)
                best = row[x];
        }
    }
    return best;
}

uint32_t ReadBaseImagePixelPacked(const BASEIMG *image, int x, int y)
{
    if (!image->Pixels)
        return 0;
    const COLORFORMAT &f = image->Format;
    // Palette and wider formats give 0; the result places blue, green, red and alpha at the tops
    // of bytes 0 to 3, with the low bits 0.
    if (f.BytesPerPixel < 2 || f.BytesPerPixel > 4)
        return 0;
    const uint32_t v = ReadPixelValue(PixelRow(image->Pixels, image->Pitch, y) + x * f.BytesPerPixel,
                                      f.BytesPerPixel);
    uint32_t result = ChannelAtTopOfByte(v, f.BlueMask, f.BlueShift, f.BlueWidth, 0) |
                      ChannelAtTopOfByte(v, f.GreenMask, f.GreenShift, f.GreenWidth, 1) |
                      ChannelAtTopOfByte(v, f.RedMask, f.RedShift, f.RedWidth, 2);
    if (f.AlphaWidth != 0)
        result |= ChannelAtTopOfByte(v, f.AlphaMask, f.AlphaShift, f.AlphaWidth, 3);
    return result;
}

int ReadBaseImagePixel(BASEIMG *image, int x, int y, int *red, int *green, int *blue, int *alpha)
{
    // Compressed images are decoded in place first and their old pixels freed, so the image
    // changes format even on a read.
    if (image->Format.Kind != 0 && DecompressBaseImage(image, 1) < 0)
        return -1;
    // The unsigned casts also reject negative coordinates.
    if (static_cast<unsigned>(x) >= static_cast<unsigned>(image->Width) ||
        static_cast<unsigned>(y) >= static_cast<unsigned>(image->Height) || !image->Pixels)
        return -1;
    const COLORFORMAT &f = image->Format;
    const uint8_t *p = PixelRow(image->Pixels, image->Pitch, y) + static_cast<intptr_t>(x) * f.BytesPerPixel;
    if (IsFloatChannelFormat(&f)) {
        if (f.ChannelBits != 16 && f.ChannelBits != 32)
            return -1;
        int *outs[4] = {red, green, blue, alpha};
        for (int i = 0; i < 4 && i < f.ChannelCount; ++i) {
            if (!outs[i])
                continue;
            // Float channels are read in red, green, blue, alpha order and scaled by 255 without
            // clamping, so 2.0 gives 510.
            const float v = f.ChannelBits == 16 ? HalfToFloat(ReadU16(p + 2 * i)) : ReadF32(p + 4 * i);
            *outs[i] = ScaledFloatToInt(v);
        }
        return 0;
    }
    switch (f.BytesPerPixel) {
    case 1:
        if (red) *red = f.Palette[p[0]][2];
        if (green) *green = f.Palette[p[0]][1];
        if (blue) *blue = f.Palette[p[0]][0];
        // Palette entries are stored as blue, green, red, alpha, hence indices 2, 1, 0 and 3.
        if (alpha) *alpha = f.Palette[p[0]][3];
        return 0;
    case 2: case 3: case 4:
        return DecodeFormatColor(&f, ReadPixelValue(p, f.BytesPerPixel), red, green, blue, alpha);
    default:
        return -1;
    }
}

}  // namespace Nimbal
