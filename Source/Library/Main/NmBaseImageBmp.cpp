// The BMP loader: palette images (1, 4 and 8 bits, run-length coded 8 and 4 bits), the two
// 5-bit 16-bit layouts, 24 and 32 bits directly, and every other variant converted to 24 bits
// by the system's bitmap functions. The result is always top to bottom.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

namespace Nimbal {

int BaseImage_DibToRgb24_Win(const BITMAPINFO *info, const void *bits, BASEIMG *out);

namespace {

constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kMaskOffset = 14 + kInfoHeaderBytes;
constexpr uint32_t kAlphaBitFields = 6;   // bit fields with an alpha mask

// Bytes of one file row: whole 32-bit words.
int64_t RowStride(uint16_t bitCount, int32_t width)
{
    return (int64_t(bitCount) * width + 31) / 32 * 4;
}

// Rows stored as they are (with or without masks) must all be in the file; run-length data ends
// where it ends, and compressed data the system reads is bounded by its stated size.
bool NeedsWholeRows(uint32_t compression)
{
    return compression == BI_RGB || compression == BI_BITFIELDS || compression == kAlphaBitFields;
}

struct BmpHeader
{
    uint32_t DataOffset;
    uint32_t HeaderSize;
    int32_t Width;
    int32_t Height;
    uint16_t BitCount;
    uint32_t Compression;
};

// The info header in its 40-byte form, then room for the masks or a 256-entry colour table.
struct KeptInfo
{
    BITMAPINFOHEADER Header;
    uint32_t Table[256 + 4];
};

struct BmpImage
{
    BmpHeader H;
    KeptInfo Info;
    int Width, Height;
    bool TopDown;
    int64_t Stride;               // bytes of one file row
    const uint8_t *Data = nullptr;
    uint64_t DataBytes = 0;
};

// Palette format with the file's first `entries` colours (alpha 0) and the rest 0.
void SetPaletteFormat(const BmpImage &b, COLORFORMAT *f, int entries, int maxIndex)
{
    InitColorFormatPalette(f);
    MemFill(f->Palette, 0, sizeof(f->Palette));
    for (int i = 0; i < entries; ++i) {
        const uint32_t c = b.Info.Table[i];
        f->Palette[i][0] = uint8_t(c);
        f->Palette[i][1] = uint8_t(c >> 8);
        f->Palette[i][2] = uint8_t(c >> 16);
    }
    f->MaxPaletteIndex = maxIndex;
}

void SetX1R5G5B5(COLORFORMAT *f)
{
    InitColorFormatFromMasks(f, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0);
}

// The format of a known bit-field set at its own bit count; false for any other.
bool KnownMaskFormat(int bitCount, const uint32_t *masks, COLORFORMAT *f)
{
    const uint32_t r = masks[0], g = masks[1], b = masks[2];
    if (bitCount == 32 && r == 0xFF000000 && g == 0xFF0000 && b == 0xFF00) {
        InitColorFormatFromMasks(f, 32, r, g, b, 0, 0, 0, 0);
        return true;
    }
    if (bitCount == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF) {
        InitColorFormatX8R8G8B8(f);
        return true;
    }
    if (bitCount == 16 && r == 0xF800 && g == 0x7E0 && b == 0x1F) {
        InitColorFormatR5G6B5(f);
        return true;
    }
    if (bitCount == 16 && r == 0x7C00 && g == 0x3E0 && b == 0x1F) {
        SetX1R5G5B5(f);
        return true;
    }
    return false;
}

// File row y (0 = top of the picture).
const uint8_t *FileRow(const BmpImage &b, int y)
{
    const int64_t row = b.TopDown ? y : b.Height - 1 - y;
    return b.Data + row * b.Stride;
}

// The file's rows as they are (top-down files keep the read buffer), else turned over.
uint8_t *DirectPixels(BmpImage &b, uint8_t **readBuffer)
{
    if (b.TopDown) {
        uint8_t *pixels = *readBuffer;
        *readBuffer = nullptr;
        return pixels;
    }
    uint8_t *pixels = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(b.Stride * b.Height)));
    if (!pixels)
        return nullptr;
    for (int y = 0; y < b.Height; ++y)
        MemCopy(pixels + y * b.Stride, FileRow(b, y), static_cast<uint64_t>(b.Stride));
    return pixels;
}

// 1- and 4-bit rows unpacked to one index per byte, leftmost pixel from the high bits.
uint8_t *UnpackPixels(const BmpImage &b, int64_t pitch)
{
    uint8_t *pixels = static_cast<uint8_t *>(NM_CALLOC(static_cast<uint64_t>(pitch * b.Height)));
    if (!pixels)
        return nullptr;
    const int bits = b.H.BitCount;
    const int perByte = 8 / bits;
    const int mask = (1 << bits) - 1;
    for (int y = 0; y < b.Height; ++y) {
        const uint8_t *src = FileRow(b, y);
        uint8_t *dst = pixels + y * pitch;
        for (int x = 0; x < b.Width; ++x) {
            const int shift = 8 - bits * (x % perByte + 1);
            dst[x] = uint8_t((src[x / perByte] >> shift) & mask);
        }
    }
    return pixels;
}

// Run-length decoding into a zeroed image of one index per byte. Runs, literals and jumps
// that leave the image are cut at its edge; decoding ends with the data.
uint8_t *DecodeRle(const BmpImage &b, int64_t pitch, bool fourBit)
{
    uint8_t *pixels = static_cast<uint8_t *>(NM_CALLOC(static_cast<uint64_t>(pitch * b.Height)));
    if (!pixels)
        return nullptr;
    const uint8_t *p = b.Data, *end = b.Data + b.DataBytes;
    int64_t x = 0, line = 0;   // line counts in the file's order from its first row
    const auto put = [&](uint8_t index) {
        if (x < b.Width && line < b.Height) {
            const int64_t y = b.TopDown ? line : b.Height - 1 - line;
            pixels[y * pitch + x] = index;
        }
        ++x;
    };
    while (end - p >= 2 && line < b.Height) {
        const uint8_t n = p[0], v = p[1];
        p += 2;
        if (n > 0) {
            for (int i = 0; i < n && x < b.Width; ++i)
                put(fourBit ? uint8_t(i % 2 == 0 ? v >> 4 : v & 0xF) : v);
            continue;
        }
        if (v == 0) {
            x = 0;
            ++line;
        } else if (v == 1) {
            break;
        } else if (v == 2) {
            if (end - p < 2)
                break;
            x += p[0];
            line += p[1];
            p += 2;
        } else {
            const int64_t bytes = fourBit ? (v + 1) / 2 : v;
            const int64_t padded = (bytes + 1) & ~int64_t(1);
            const int64_t have = end - p;
            for (int i = 0; i < v; ++i) {
                const int64_t at = fourBit ? i / 2 : i;
                if (at >= have)
                    break;
                put(fourBit ? uint8_t(i % 2 == 0 ? p[at] >> 4 : p[at] & 0xF) : p[at]);
            }
            p += padded < have ? padded : have;
        }
    }
    return pixels;
}

// Reads the headers and the masks or colour table; false when the file is not a BMP that
// this loader reads.
bool ReadHeaders(IMAGE_STREAM *stream, BmpImage *b)
{
    uint8_t file[14];
    if (!ImageStream_Read(stream, file, sizeof(file)) || file[0] != 'B' || file[1] != 'M')
        return false;
    b->H.DataOffset = ReadU32(file + 10);
    uint8_t info[kInfoHeaderBytes];
    if (!ImageStream_Read(stream, info, sizeof(info)))
        return false;
    // The 12-byte core header has another layout; the platform codec reads those files.
    b->H.HeaderSize = ReadU32(info);
    if (b->H.HeaderSize < kInfoHeaderBytes)
        return false;
    b->H.Width = static_cast<int32_t>(ReadU32(info + 4));
    b->H.Height = static_cast<int32_t>(ReadU32(info + 8));
    b->H.BitCount = ReadU16(info + 14);
    b->H.Compression = ReadU32(info + 16);
    if (b->H.Width <= 0 || b->H.Height == 0 || b->H.Height == INT32_MIN)
        return false;
    MemFill(&b->Info, 0, sizeof(b->Info));
    MemCopy(&b->Info.Header, info, sizeof(info));
    b->Info.Header.biSize = kInfoHeaderBytes;
    if (b->H.BitCount <= 8) {
        // A table shorter than 2^bits entries (a small file with few colours) leaves the rest 0.
        if (!ImageStream_SeekTo(stream, 14 + int64_t(b->H.HeaderSize)))
            return false;
        ImageStream_ReadUpTo(stream, b->Info.Table, 4ull << b->H.BitCount);
    } else if (b->H.Compression == BI_BITFIELDS) {
        if (!ImageStream_SeekTo(stream, kMaskOffset) || !ImageStream_Read(stream, b->Info.Table, 12))
            return false;
    }
    b->Width = b->H.Width;
    b->Height = b->H.Height < 0 ? -b->H.Height : b->H.Height;
    b->TopDown = b->H.Height < 0;
    b->Stride = RowStride(b->H.BitCount, b->Width);
    return true;
}

}  // namespace

bool BaseImage_BmpDamaged(const uint8_t *head, uint64_t headBytes, int64_t size)
{
    // Files cut short inside their headers, and every file of an info header this loader reads
    // with a compression that it or the system's bitmap functions decode: its refusal of those
    // is final, whatever field broke them. The core and short OS/2 headers and embedded JPEG or
    // PNG data stay the platform codec's.
    if (headBytes < 2 || head[0] != 'B' || head[1] != 'M')
        return false;
    if (headBytes < 18)
        return true;
    const uint32_t headerSize = ReadU32(head + 14);
    if (headerSize != 12 && size < int64_t(14 + kInfoHeaderBytes))
        return true;
    if (headerSize < kInfoHeaderBytes || headBytes < 14 + kInfoHeaderBytes)
        return false;
    const uint32_t compression = ReadU32(head + 30);
    return compression == BI_RLE8 || compression == BI_RLE4 || NeedsWholeRows(compression);
}

int BaseImage_LoadBmp(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    const int64_t size = ImageStream_Size(stream);
    BmpImage b;
    if (size < 0 || !ReadHeaders(stream, &b))
        return -1;

    enum class Path { Rle8, Rle4, Unpack, Direct, System } path;
    COLORFORMAT &f = image->Format;
    int64_t pitch = b.Stride;
    const uint16_t bits = b.H.BitCount;
    const uint32_t compression = b.H.Compression;
    const int64_t roundedWidth = (int64_t(b.Width) + 3) & ~int64_t(3);
    if (compression == BI_RLE8) {
        path = Path::Rle8;
        // An index per pixel needs a row of at least the width.
        if (pitch < b.Width)
            pitch = roundedWidth;
        SetPaletteFormat(b, &f, 256, 255);
    } else if (compression == BI_RLE4) {
        path = Path::Rle4;
        pitch = roundedWidth;
        SetPaletteFormat(b, &f, 16, 255);
    } else if (compression == BI_RGB && (bits == 1 || bits == 4)) {
        path = Path::Unpack;
        pitch = roundedWidth;
        SetPaletteFormat(b, &f, 1 << bits, 15);
    } else if (compression == BI_RGB && bits == 8) {
        path = Path::Direct;
        SetPaletteFormat(b, &f, 256, 255);
    } else if (compression == BI_RGB && bits == 24) {
        path = Path::Direct;
        InitColorFormatR8G8B8(&f);
    } else if (compression == BI_RGB && bits == 32) {
        path = Path::Direct;
        InitColorFormatA8R8G8B8(&f);
    } else if (compression == BI_RGB && bits == 16) {
        path = Path::Direct;
        SetX1R5G5B5(&f);
    } else if (compression == BI_BITFIELDS && KnownMaskFormat(bits, b.Info.Table, &f)) {
        path = Path::Direct;
    } else {
        path = Path::System;
        InitColorFormatR8G8B8(&f);
        pitch = (int64_t(b.Width) * 3 + 3) / 4 * 4;
    }
    if (CheckedImageBytes(pitch, b.Height) < 0 || CheckedImageBytes(b.Stride, b.Height) < 0)
        return -1;
    image->Width = b.Width;
    image->Height = b.Height;
    image->Pitch = static_cast<int32_t>(pitch);
    if (headerOnly) {
        if (path == Path::System)
            image->Pitch = 0;
        return 0;
    }

    if (!ImageStream_SeekTo(stream, b.H.DataOffset)) {
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    uint64_t dataBytes = 0;
    uint8_t *data = ImageStream_ReadRest(stream, size, &dataBytes);
    b.Data = data;
    b.DataBytes = dataBytes;
    const bool rle = path == Path::Rle8 || path == Path::Rle4;
    const uint64_t rowBytes = static_cast<uint64_t>(b.Stride * b.Height);
    bool ok = data != nullptr;
    if (ok && rle)
        ok = DecodedSizeFits(pitch * b.Height, static_cast<int64_t>(dataBytes));
    else if (ok && NeedsWholeRows(compression))
        ok = dataBytes >= rowBytes;

    uint8_t *pixels = nullptr;
    if (ok) {
        switch (path) {
        case Path::Rle8: pixels = DecodeRle(b, pitch, false); break;
        case Path::Rle4: pixels = DecodeRle(b, pitch, true); break;
        case Path::Unpack: pixels = UnpackPixels(b, pitch); break;
        case Path::Direct: pixels = DirectPixels(b, &data); break;
        case Path::System: {
            b.Info.Header.biSizeImage = static_cast<DWORD>(dataBytes);
            BASEIMG converted = {};
            if (BaseImage_DibToRgb24_Win(reinterpret_cast<const BITMAPINFO *>(&b.Info), data, &converted) >= 0) {
                pixels = static_cast<uint8_t *>(converted.Pixels);
                image->Pitch = converted.Pitch;
            }
            break;
        }
        }
    }
    NM_FREE(data);
    if (!pixels) {
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    image->Pixels = pixels;
    return 0;
}

}  // namespace Nimbal
