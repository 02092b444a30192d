// The half-scale blit: one mip level from the previous by averaging 2 x 2 (or 2 x 1) pixels,
// channel by channel, in a 16- or 32-bit format.
#include "NmBaseImage_.h"

namespace Nimbal {

// Writes one destination pixel per 2 x 2 source block, or per pair when one side is 1. An odd size
// other than 1 is refused. Example: a 4 x 1 source gives 2 x 1, each pixel averaging two
// horizontal neighbours.
int HalveBlitPixels(const COLORFORMAT *format, void *dstPixels, int dstPitch, const void *srcPixels, int srcPitch,
                    int dstX, int dstY, int srcX, int srcY, int srcWidth, int srcHeight)
{
    if ((srcWidth & 1) && srcWidth != 1)
        return -1;
    if ((srcHeight & 1) && srcHeight != 1)
        return -1;
    const int bits = format->BitsPerPixel;
    const int bytes = bits / 8;
    const auto srcAt = [&](int x, int y) { return PixelRow(srcPixels, srcPitch, y) + static_cast<intptr_t>(x) * bytes; };
    const auto dstAt = [&](int x, int y) { return PixelRow(dstPixels, dstPitch, y) + static_cast<intptr_t>(x) * bytes; };
    // A 1 x 1 source is copied for 16- and 32-bit formats; for others it succeeds without writing.
    if (srcWidth == 1 && srcHeight == 1) {
        if (bits == 16 || bits == 32)
            WritePixelValue(dstAt(dstX, dstY), bytes, ReadPixelValue(srcAt(srcX, srcY), bytes));
        return 0;
    }
    const int outW = srcWidth == 1 ? 1 : srcWidth / 2, outH = srcHeight == 1 ? 1 : srcHeight / 2;
    if (outW <= 0 || outH <= 0)
        return 0;
    // Averaging handles only 16- and 32-bit pixels.
    if (bits != 16 && bits != 32)
        return -1;
    const uint32_t masks[4] = {format->RedMask, format->GreenMask, format->BlueMask, format->AlphaMask};
    const unsigned shifts[4] = {format->RedShift, format->GreenShift, format->BlueShift, format->AlphaShift};
    // The channel-wise average of n pixels (2 or 4), truncating; unused bits come out 0.
    const auto average = [&](const uint32_t *px, int n) {
        uint64_t out = 0;
        for (int ch = 0; ch < 4; ++ch) {
            uint64_t sum = 0;
            for (int k = 0; k < n; ++k)
                sum += ShiftDown(px[k] & masks[ch], shifts[ch]);
            // Halving or quartering the sum truncates: channel values 3 and 4 average to 3.
            out |= ShiftUp(sum >> (n == 2 ? 1 : 2), shifts[ch]) & masks[ch];
        }
        return static_cast<uint32_t>(out);
    };
    // A side of length 1 gets step 0, so in the two-pixel case the second sample comes from the
    // other axis.
    const int stepX = srcWidth == 1 ? 0 : 1, stepY = srcHeight == 1 ? 0 : 1;
    const int n = stepX && stepY ? 4 : 2;
    for (int j = 0; j < outH; ++j) {
        for (int i = 0; i < outW; ++i) {
            const int sx = srcX + (srcWidth == 1 ? 0 : 2 * i), sy = srcY + (srcHeight == 1 ? 0 : 2 * j);
            uint32_t px[4];
            if (n == 4) {
                px[0] = ReadPixelValue(srcAt(sx, sy), bytes);
                px[1] = ReadPixelValue(srcAt(sx + 1, sy), bytes);
                px[2] = ReadPixelValue(srcAt(sx, sy + 1), bytes);
                px[3] = ReadPixelValue(srcAt(sx + 1, sy + 1), bytes);
            } else {
                px[0] = ReadPixelValue(srcAt(sx, sy), bytes);
                px[1] = ReadPixelValue(srcAt(sx + stepX, sy + stepY), bytes);
            }
            WritePixelValue(dstAt(dstX + i, dstY + j), bytes, average(px, n));
        }
    }
    return 0;
}

}  // namespace Nimbal
