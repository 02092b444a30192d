// Base images and Windows device-independent bitmaps, both ways, and clearing a rectangle.
// DIBs that need the system to draw them (bottom-up, palette, compressed) go through
// BaseImage_DibToRgb24_Win.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

#include <algorithm>

namespace Nimbal {

int BaseImage_DibToRgb24_Win(const BITMAPINFO *info, const void *bits, BASEIMG *out);

namespace {

// Shift of the lowest set bit (32 for an empty mask) and the run of set bits from there.
void BitFieldRun(uint32_t mask, uint8_t *shift, uint8_t *width)
{
    // Two scans do the work: the first skips the clear low bits, the second counts the set bits
    // from there. Mask 0x7E0 gives shift 5, width 6. Mask 0x0F0F gives shift 0, width 4, because
    // only the lowest run counts.
    unsigned s = 0;
    while (s < 32 && !(mask & (1u << s)))
        ++s;
    unsigned w = 0;
    while (s + w < 32 && (mask & (1u << (s + w))))
        ++w;
    *shift = static_cast<uint8_t>(s);
    *width = static_cast<uint8_t>(w);
}

// This is the target layout for 24-bit DIB rows: R8G8B8 with no unused bits.
void InitRgb24(COLORFORMAT *f)
{
    InitColorFormatR8G8B8(f);
    f->UnusedShift = f->UnusedWidth = 0;
}

void FillDibHeader(BITMAPINFO *info, int width, int height, int bitCount)
{
    // A negative biHeight marks the DIB as top-down, so image row 0 comes first in the bits. The
    // zero fill leaves biCompression as BI_RGB.
    MemFill(&info->bmiHeader, 0, sizeof(info->bmiHeader));
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->bmiHeader.biWidth = width;
    info->bmiHeader.biHeight = -height;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = static_cast<WORD>(bitCount);
}

// Rows of rowBytes copied into a new buffer of rows padded to 4 bytes; null on failure.
uint8_t *CopyRowsPadded(const BASEIMG *image, int rowBytes, int64_t dibRow)
{
    // The buffer is zero-filled, so the bytes that pad each row to dibRow stay 0. Only rowBytes of
    // each source row are copied, whatever the image pitch is.
    uint8_t *bits = static_cast<uint8_t *>(NM_CALLOC(static_cast<uint64_t>(dibRow * image->Height)));
    if (!bits)
        return nullptr;
    for (int y = 0; y < image->Height; ++y)
        MemCopy(bits + dibRow * y, PixelRow(image->Pixels, image->Pitch, y), static_cast<uint64_t>(rowBytes));
    return bits;
}

}  // namespace

int ZeroBaseImageRect(BASEIMG *image, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0 || image->Format.Kind != 0 || !image->Pixels)
        return -1;
    // The rectangle is clipped to the image. For example, x -2 and width 5 give columns 0 to 3.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + width, image->Width);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + height, image->Height);
    // Unlike the copies, a rectangle wholly outside the image is reported as -1.
    if (x1 <= x0 || y1 <= y0)
        return -1;
    const int bpp = image->Format.BytesPerPixel;
    for (int64_t row = y0; row < y1; ++row)
        MemFill(PixelRow(image->Pixels, image->Pitch, static_cast<int>(row)) + x0 * bpp, 0,
                static_cast<uint64_t>((x1 - x0) * bpp));
    return 0;
}

int MakeBaseImageFromDib(const BITMAPINFO *info, void *bits, BASEIMG *out, int copy)
{
    // Clearing out first means every failure leaves it as an empty image.
    MemFill(out, 0, sizeof(*out));
    const BITMAPINFOHEADER &h = info->bmiHeader;
    // INT32_MIN is refused because negating it to get the height would overflow.
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN || !bits)
        return -1;
    const int width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const int bitCount = h.biBitCount;
    // Only top-down DIBs of 16, 24 or 32 bits, uncompressed or bitfield, are read in place. Every
    // other DIB is handed to the Win conversion.
    const bool direct = h.biHeight < 0 && (bitCount == 16 || bitCount == 24 || bitCount == 32) &&
                        (h.biCompression == BI_BITFIELDS || h.biCompression == BI_RGB);
    if (!direct)
        return BaseImage_DibToRgb24_Win(info, bits, out);

    // DIB rows are padded to 4 bytes. For example, width 5 at 24 bits is 15 bytes, which becomes
    // 16.
    const int64_t pitch = (static_cast<int64_t>(width) * (bitCount / 8) + 3) / 4 * 4;
    if (pitch * height > kBaseImageMaxBytes)
        return -1;
    COLORFORMAT &f = out->Format;
    if (h.biCompression == BI_BITFIELDS) {
        uint32_t masks[3];
        // The three channel masks are the first three DWORDs after the header.
        MemCopy(masks, info->bmiColors, sizeof(masks));
        f.BytesPerPixel = static_cast<uint8_t>(bitCount / 8);
        f.BitsPerPixel = static_cast<uint8_t>(bitCount);
        f.RedMask = masks[0];
        f.GreenMask = masks[1];
        f.BlueMask = masks[2];
        BitFieldRun(masks[0], &f.RedShift, &f.RedWidth);
        BitFieldRun(masks[1], &f.GreenShift, &f.GreenWidth);
        BitFieldRun(masks[2], &f.BlueShift, &f.BlueWidth);
        // When the mask widths do not fill the pixel, the leftover bits become the unused mask.
        // For example, 16 bits with masks 0x7C00, 0x3E0 and 0x1F leave 0x8000.
        if (f.RedWidth + f.GreenWidth + f.BlueWidth != bitCount)
            f.UnusedMask = static_cast<uint32_t>(LowBits(static_cast<unsigned>(bitCount)) &
                                                 ~uint64_t(masks[0] | masks[1] | masks[2]));
    } else if (bitCount == 16) {
        // Uncompressed 16-bit DIBs are 5-5-5.
        InitColorFormatFromMasks(&f, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0);
        UpdateColorFormatUnusedMask(&f);
    } else if (bitCount == 24) {
        InitColorFormatFromMasks(&f, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
        UpdateColorFormatUnusedMask(&f);
    } else {
        // Top-down uncompressed 32-bit DIBs are plain X8R8G8B8.
        InitColorFormatX8R8G8B8(&f);
    }
    out->Width = width;
    out->Height = height;
    out->Pitch = static_cast<int32_t>(pitch);
    // Without copy, out points at the caller's bits and the call returns 0, so those bits must
    // outlive the image. With copy, out gets its own buffer and the call returns 1.
    if (!copy) {
        out->Pixels = bits;
        return 0;
    }
    out->Pixels = NM_ALLOC(static_cast<uint64_t>(pitch * height));
    if (!out->Pixels)
        return -1;
    MemCopy(out->Pixels, bits, static_cast<uint64_t>(pitch * height));
    return 1;
}

// The call returns 0 when outBits points at the image's own pixels, 1 when it is a new buffer, and
// -1 on failure.
int MakeDibFromBaseImage(const BASEIMG *image, BITMAPINFO *outInfo, uint8_t **outBits, int forceCopy, int force24)
{
    const COLORFORMAT &f = image->Format;
    if (f.Kind != 0 || !image->Pixels || image->Width < 0 || image->Height < 0)
        return -1;
    // An 8-bit image keeps its palette and becomes an 8-bit DIB unless force24 is set.
    if (f.BitsPerPixel == 8 && !force24) {
        FillDibHeader(outInfo, image->Width, image->Height, 8);
        MemCopy(outInfo->bmiColors, f.Palette, sizeof(f.Palette));
        const int64_t row = (static_cast<int64_t>(image->Width) + 3) / 4 * 4;
        // A new buffer is made when forceCopy is set or when the image pitch differs from the
        // padded DIB row, e.g. width 6 with a pitch of 6 against a row of 8.
        if (forceCopy || row != image->Pitch) {
            *outBits = CopyRowsPadded(image, image->Width, row);
            return *outBits ? 1 : -1;
        }
        *outBits = static_cast<uint8_t *>(image->Pixels);
        return 0;
    }
    FillDibHeader(outInfo, image->Width, image->Height, 24);
    const int64_t row = (static_cast<int64_t>(image->Width) * 3 + 3) / 4 * 4;
    if (row * image->Height > kBaseImageMaxBytes)
        return -1;
    // Only an image whose bytes already match the DIB's 24-bit layout can skip conversion; every
    // other format is converted into a new buffer.
    const bool exact24 = f.BitsPerPixel == 24 && !IsChannelFormat(&f) && f.RedMask == 0xFF0000 &&
                         f.GreenMask == 0xFF00 && f.BlueMask == 0xFF;
    if (!exact24 || forceCopy) {
        uint8_t *bits = static_cast<uint8_t *>(NM_CALLOC(static_cast<uint64_t>(row * image->Height)));
        if (!bits)
            return -1;
        // An image of zero width or height gets its zeroed buffer without a conversion.
        if (image->Width > 0 && image->Height > 0) {
            COLORFORMAT rgb24 = {};
            InitRgb24(&rgb24);
            const RECT rect = {0, 0, image->Width, image->Height};
            ConvertBlitPixelRect(bits, static_cast<int>(row), &rgb24, image->Pixels, image->Pitch, &f, nullptr, 0,
                                 nullptr, POINT{0, 0}, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
        }
        *outBits = bits;
        return 1;
    }
    // A matching layout with a different pitch needs only a row copy. An equal pitch shares the
    // pixels.
    if (row != image->Pitch) {
        *outBits = CopyRowsPadded(image, image->Width * 3, row);
        return *outBits ? 1 : -1;
    }
    *outBits = static_cast<uint8_t *>(image->Pixels);
    return 0;
}

}  // namespace Nimbal
