// Whole-image operations on base images: rectangle copies between any two formats, turning an
// image upside down, mirroring it left to right, and writing one pixel.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"

#include <algorithm>

namespace Nimbal {

namespace {

void SwapBytes(uint8_t *a, uint8_t *b, int n)
{
    for (int k = 0; k < n; ++k)
        std::swap(a[k], b[k]);
}

bool PlainPixelSize(const BASEIMG *image)
{
    return image->Format.BytesPerPixel >= 1 && image->Format.BytesPerPixel <= 4;
}

}  // namespace

int CopyBaseImageRect(int srcX, int srcY, int width, int height, int destX, int destY, BASEIMG *src, BASEIMG *dest)
{
    if ((src->Format.Kind != 0 && DecompressBaseImage(src, 1) < 0) ||
        (dest->Format.Kind != 0 && DecompressBaseImage(dest, 1) < 0))
        return -1;
    if (!src->Pixels || !dest->Pixels)
        return -1;
    // The clipping runs in 64-bit copies of the arguments, so adding an offset to a width or
    // subtracting an origin from an image size cannot overflow int.
    int64_t sx = srcX, sy = srcY, dx = destX, dy = destY, w = width, h = height;
    // A negative origin on either side trims the rectangle at the left or top and moves both
    // origins by the same amount. For example, srcX -3, width 10 and destX 5 give sx 0, w 7 and dx
    // 8.
    if (sx < 0) { w += sx; dx -= sx; sx = 0; }
    if (sy < 0) { h += sy; dy -= sy; sy = 0; }
    if (dx < 0) { w += dx; sx -= dx; dx = 0; }
    if (dy < 0) { h += dy; sy -= dy; dy = 0; }
    // After the origins are fixed, the right and bottom edges of both images bound the size.
    w = std::min<int64_t>(w, dest->Width - dx);
    h = std::min<int64_t>(h, dest->Height - dy);
    w = std::min<int64_t>(w, src->Width - sx);
    h = std::min<int64_t>(h, src->Height - sy);
    // A rectangle that lies wholly outside either image is a success with nothing copied.
    if (w <= 0 || h <= 0)
        return 0;
    const RECT rect = {static_cast<LONG>(sx), static_cast<LONG>(sy), static_cast<LONG>(sx + w),
                       static_cast<LONG>(sy + h)};
    // The rect is in source coordinates and the point is its top-left corner in the destination;
    // the call converts from the source format to the destination format.
    ConvertBlitPixelRect(dest->Pixels, dest->Pitch, &dest->Format, src->Pixels, src->Pitch, &src->Format, nullptr,
                         0, nullptr, POINT{static_cast<LONG>(dx), static_cast<LONG>(dy)}, &rect, 0, 0, 0, 0, 0,
                         0, 0, 1);
    return 0;
}

int CopyBaseImageAt(int destX, int destY, BASEIMG *src, BASEIMG *dest)
{
    // The whole source is placed at destX, destY and clipped like any other rectangle.
    return CopyBaseImageRect(0, 0, src->Width, src->Height, destX, destY, src, dest);
}

int FlipBaseImageUpDown(BASEIMG *image)
{
    // Block formats give -1, while a missing buffer or a pixel size outside 1 to 4 bytes gives 0
    // and leaves the image unchanged.
    if (image->Format.Kind != 0)
        return -1;
    if (!PlainPixelSize(image) || !image->Pixels)
        return 0;
    const int rowBytes = image->Width * image->Format.BytesPerPixel;
    // Row i is swapped with row Height-1-i, so the middle row of an odd height stays put. Only
    // Width*BytesPerPixel bytes of each row move, so any row padding is left untouched.
    for (int i = 0; i < image->Height / 2; ++i)
        SwapBytes(PixelRow(image->Pixels, image->Pitch, i), PixelRow(image->Pixels, image->Pitch, image->Height - 1 - i),
                  rowBytes);
    return 0;
}

// Block formats are refused: swapping 4-byte units would run past the block data.
int MirrorBaseImageLeftRight(BASEIMG *image)
{
    if (image->Width <= 0 || image->Height <= 0 || image->Format.Kind != 0)
        return -1;
    if (!PlainPixelSize(image) || !image->Pixels)
        return 0;
    const int bpp = image->Format.BytesPerPixel;
    for (int y = 0; y < image->Height; ++y) {
        uint8_t *row = PixelRow(image->Pixels, image->Pitch, y);
        // Pixel i is exchanged with pixel Width-1-i, BytesPerPixel bytes at a time. The middle
        // column of an odd width stays.
        for (int i = 0; i < image->Width / 2; ++i)
            SwapBytes(row + i * bpp, row + (image->Width - 1 - i) * bpp, bpp);
    }
    return 0;
}

int WriteBaseImagePixel(BASEIMG *image, int x, int y, int red, int green, int blue, int alpha)
{
    // A block-format image is decompressed before the pixel is written; if that fails, the call
    // gives -1.
    if (image->Format.Kind != 0 && DecompressBaseImage(image, 1) < 0)
        return -1;
    if (x < 0 || x >= image->Width || y < 0 || y >= image->Height || !image->Pixels)
        return -1;
    const COLORFORMAT &f = image->Format;
    uint8_t *p = PixelRow(image->Pixels, image->Pitch, y) + static_cast<intptr_t>(x) * f.BytesPerPixel;
    // For integer formats the four channels are packed into one value by the format and stored in
    // BytesPerPixel bytes.
    if (!IsFloatChannelFormat(&f)) {
        const uint32_t v = EncodeFormatColor(&f, static_cast<uint32_t>(red), static_cast<uint32_t>(green),
                                             static_cast<uint32_t>(blue), static_cast<uint32_t>(alpha));
        WritePixelValue(p, f.BytesPerPixel, v);
        return 0;
    }
    if (f.ChannelBits != 16 && f.ChannelBits != 32)
        return -1;
    const int values[4] = {red, green, blue, alpha};
    // Channels are written in red, green, blue, alpha order. Writing stops at ChannelCount, at
    // four channels, or when the next channel would run past the pixel's bytes. Each value is
    // scaled by 1/255, so 255 becomes 1.0 and 128 about 0.502.
    for (int i = 0; i < f.ChannelCount && i < 4 && (i + 1) * (f.ChannelBits / 8) <= f.BytesPerPixel; ++i) {
        const float v = static_cast<float>(values[i]) / 255.0f;
        if (f.ChannelBits == 32)
            WriteF32(p + 4 * i, v);
        else
            WriteU16(p + 2 * i, FloatToHalf(v));
    }
    return 0;
}

}  // namespace Nimbal
