// The TGA loader: colour-mapped and true-colour images, plain or run-length coded, with 16-,
// 24- and 32-bit colours; the result always runs left to right and top to bottom.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

namespace Nimbal {

namespace {

constexpr int kFooterBytes = 26;
constexpr char kFooterSignature[18] = "TRUEVISION-XFILE.";
constexpr int kMaxSide = 32768;
// A run-length packet of at least two bytes gives at most 128 pixels.
constexpr int64_t kRlePixelsPerByte = 128;

struct TgaHeader
{
    uint8_t IdLength, MapType, Type;
    uint16_t MapFirst, MapLength;
    uint8_t MapBits;
    uint16_t OriginX, OriginY, Width, Height;
    uint8_t Depth, Descriptor;
};

TgaHeader ParseHeader(const uint8_t *h)
{
    return TgaHeader{h[0], h[1], h[2], ReadU16(h + 3), ReadU16(h + 5), h[7], ReadU16(h + 8), ReadU16(h + 10),
                     ReadU16(h + 12), ReadU16(h + 14), h[16], h[17]};
}

// The kinds, sizes and depths this loader reads: the only sign of a TGA file, which has no
// signature of its own.
bool ReadableHeader(const TgaHeader &h)
{
    const bool mapped = h.Type == 1 || h.Type == 9;
    if (!mapped && h.Type != 2 && h.Type != 10)
        return false;
    const int entryBits = mapped ? h.MapBits : h.Depth;
    // Colour-mapped pixels are byte indices.
    return h.OriginX == 0 && h.OriginY == 0 && h.Width != 0 && h.Height != 0 && h.Width <= kMaxSide &&
           h.Height <= kMaxSide && (entryBits == 16 || entryBits == 24 || entryBits == 32) && (!mapped || h.Depth == 8);
}

// Whether the last 26 bytes are the footer that counts (no extension area).
bool HasFooter(IMAGE_STREAM *stream, int64_t size)
{
    uint8_t footer[kFooterBytes];
    if (size < kFooterBytes || !ImageStream_SeekTo(stream, size - kFooterBytes) ||
        !ImageStream_Read(stream, footer, sizeof(footer)))
        return false;
    return MemCompare(footer + 8, kFooterSignature, sizeof(kFooterSignature)) == 0 && ReadU32(footer) == 0;
}

// Run-length packets: a count byte, then one element repeated or count elements. Stops after
// `total` elements or when the data ends; a packet running past either is cut.
void DecodePackets(const uint8_t *data, uint64_t bytes, int elementBytes, uint64_t total, uint8_t *out)
{
    const uint8_t *p = data, *end = data + bytes;
    uint64_t done = 0;
    while (done < total && p < end) {
        const uint8_t h = *p++;
        uint64_t count = (h & 0x7F) + 1u;
        if (count > total - done)
            count = total - done;
        if (h & 0x80) {
            if (end - p < elementBytes)
                break;
            for (uint64_t i = 0; i < count; ++i)
                MemCopy(out + (done + i) * elementBytes, p, static_cast<uint64_t>(elementBytes));
            p += elementBytes;
        } else {
            const uint64_t have = static_cast<uint64_t>(end - p) / elementBytes;
            if (count > have)
                count = have;
            MemCopy(out + done * elementBytes, p, count * elementBytes);
            p += count * elementBytes;
            if (count == 0)
                break;
        }
        done += count;
    }
}

// Reorders pixels to left-to-right, top-to-bottom; the new buffer, or the same one when the
// order already is that, or null when it cannot be allocated.
uint8_t *Reorient(uint8_t *pixels, int width, int height, int bpp, bool rightToLeft, bool bottomUp)
{
    if (!rightToLeft && !bottomUp)
        return pixels;
    const int64_t pitch = int64_t(width) * bpp;
    uint8_t *out = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(pitch * height)));
    if (!out)
        return nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t *src = pixels + int64_t(bottomUp ? height - 1 - y : y) * pitch;
        uint8_t *dst = out + int64_t(y) * pitch;
        if (!rightToLeft) {
            MemCopy(dst, src, static_cast<uint64_t>(pitch));
            continue;
        }
        for (int x = 0; x < width; ++x)
            MemCopy(dst + int64_t(x) * bpp, src + int64_t(width - 1 - x) * bpp, static_cast<uint64_t>(bpp));
    }
    return out;
}

}  // namespace

bool BaseImage_TgaDamaged(const uint8_t *head, uint64_t headBytes, int64_t)
{
    // A header this loader reads whose image it then refused: its data is cut short.
    return headBytes >= 18 && ReadableHeader(ParseHeader(head));
}

int BaseImage_LoadTga(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    const int64_t size = ImageStream_Size(stream);
    if (size < 18)
        return -1;
    const bool footer = HasFooter(stream, size);
    uint8_t raw[18];
    if (!ImageStream_SeekTo(stream, 0) || !ImageStream_Read(stream, raw, sizeof(raw)))
        return -1;
    const TgaHeader h = ParseHeader(raw);
    if (!ReadableHeader(h))
        return -1;
    const bool mapped = h.Type == 1 || h.Type == 9;
    const bool rle = h.Type == 9 || h.Type == 10;
    const int entryBits = mapped ? h.MapBits : h.Depth;

    const int bpp = entryBits / 8;
    const int64_t pixelCount = int64_t(h.Width) * h.Height;
    const int64_t imageBytes = pixelCount * bpp;
    if (imageBytes > kBaseImageMaxBytes)
        return -1;
    COLORFORMAT &f = image->Format;
    if (entryBits == 16)
        InitColorFormatFromMasks(&f, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0);
    else if (entryBits == 24)
        InitColorFormatR8G8B8(&f);
    else
        InitColorFormatA8R8G8B8(&f);
    image->Width = h.Width;
    image->Height = h.Height;
    image->Pitch = static_cast<int32_t>(int64_t(h.Width) * bpp);
    if (headerOnly)
        return 0;

    uint8_t map[256 * 4] = {};
    const int64_t mapEntryBytes = (h.MapBits + 7) / 8;
    bool ok = ImageStream_SeekTo(stream, 18 + int64_t(h.IdLength));
    if (ok && mapped) {
        ok = h.MapFirst + h.MapLength <= 256 &&
             ImageStream_Read(stream, map + h.MapFirst * bpp, uint64_t(h.MapLength) * bpp);
    } else if (ok && h.MapType != 0) {
        ok = ImageStream_SeekTo(stream, 18 + int64_t(h.IdLength) + mapEntryBytes * h.MapLength);
    }
    const int64_t dataEnd = footer ? size - kFooterBytes : size;
    const int64_t available = ok ? dataEnd - stream->Ops.Tell(stream->Stream) : 0;
    const int elementBytes = mapped ? 1 : bpp;
    const int64_t elementsBytes = pixelCount * elementBytes;
    // Plain data must hold every pixel; run-length data at least what its packets can give.
    ok = ok && available > 0 &&
         (rle ? pixelCount <= kRlePixelsPerByte * available : elementsBytes <= available);
    uint8_t *pixels = ok ? static_cast<uint8_t *>(NM_CALLOC(static_cast<uint64_t>(imageBytes))) : nullptr;
    uint8_t *elements = nullptr;
    if (pixels) {
        // Indices are decoded into the image's own buffer and expanded in place from the end.
        elements = pixels + (mapped ? imageBytes - elementsBytes : 0);
        if (rle) {
            uint8_t *data = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(available)));
            ok = data && ImageStream_Read(stream, data, static_cast<uint64_t>(available));
            if (ok)
                DecodePackets(data, static_cast<uint64_t>(available), elementBytes, static_cast<uint64_t>(pixelCount),
                              elements);
            NM_FREE(data);
        } else {
            ok = ImageStream_Read(stream, elements, static_cast<uint64_t>(elementsBytes));
        }
    }
    if (ok && pixels && mapped) {
        for (int64_t i = 0; i < pixelCount; ++i)
            MemCopy(pixels + i * bpp, map + elements[i] * bpp, static_cast<uint64_t>(bpp));
    }
    uint8_t *oriented = ok && pixels ? Reorient(pixels, h.Width, h.Height, bpp, (h.Descriptor & 0x10) != 0,
                                                (h.Descriptor & 0x20) == 0)
                                     : nullptr;
    if (oriented != pixels)
        NM_FREE(pixels);
    if (!oriented) {
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    image->Pixels = oriented;
    return 0;
}

}  // namespace Nimbal
