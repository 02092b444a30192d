// Two minimal formats: raw BGRA (a 16-byte header, then 8- or 16-bit samples) and NBIM, the
// engine's own dump of a base image (its header fields, format and pixel data as they are).
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

namespace Nimbal {

namespace {

constexpr uint32_t kDepth8 = 0x08080808;
constexpr uint32_t kDepth16 = 0x10101010;

constexpr int kNbimFixedBytes = 41;
constexpr int kNbimMaskBytes = 31;

// A channel format is 1-4 channels of 8, 16 or 32 bits (floats of 16 or 32); a mask or palette
// format 1-4 bytes of at most that many bits; a block format only the block fields.
bool ConsistentFormat(const COLORFORMAT &f)
{
    if (f.Kind > COLORFORMAT_KIND_BC7_SRGB)
        return false;
    if (f.Kind != 0)
        return f.ChannelCount == 0 && f.ChannelBits == 0;
    if (f.ChannelCount != 0 || f.ChannelBits != 0) {
        const bool bits = f.ChannelBits == 8 || f.ChannelBits == 16 || f.ChannelBits == 32;
        return f.ChannelCount >= 1 && f.ChannelCount <= 4 && bits && (!f.IsFloat || f.ChannelBits != 8) &&
               f.BytesPerPixel == f.ChannelCount * f.ChannelBits / 8;
    }
    return f.BytesPerPixel >= 1 && f.BytesPerPixel <= 4 && f.BitsPerPixel >= 1 &&
           f.BitsPerPixel <= 8 * f.BytesPerPixel && f.MaxPaletteIndex >= 0 && f.MaxPaletteIndex <= 255;
}

// The bytes the data must hold: what readers of the image touch (every image with its mip
// chain as the loaders store it), and never less than the image's counted data size.
int64_t NeededBytes(const BASEIMG &image)
{
    const int64_t stored = BaseImage_StoredBytes(&image);
    const int counted = CalcBaseImageDataSize(&image);
    if (stored < 0 || counted < 0)
        return -1;
    const int64_t countedAll = int64_t(counted) * (image.ImageCount > 1 ? image.ImageCount : 1);
    return stored > countedAll ? stored : countedAll;
}

}  // namespace

bool BaseImage_RawDamaged(const uint8_t *head, uint64_t headBytes, int64_t)
{
    // Both formats are the engine's alone: whatever their loaders refused is damaged.
    return headBytes >= 4 && (MemCompare(head, "BGRA", 4) == 0 || MemCompare(head, "NBIM", 4) == 0);
}

int BaseImage_LoadRawBgra(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    const int64_t size = ImageStream_Size(stream);
    uint8_t h[16];
    if (size < 0 || !ImageStream_Read(stream, h, sizeof(h)) || MemCompare(h, "BGRA", 4) != 0)
        return -1;
    const uint32_t depth = ReadU32(h + 4);
    const int32_t width = static_cast<int32_t>(ReadU32(h + 8)), height = static_cast<int32_t>(ReadU32(h + 12));
    if ((depth != kDepth8 && depth != kDepth16) || width <= 0 || height <= 0 ||
        CheckedImageBytes(int64_t(width) * 4, height) < 0)
        return -1;
    InitColorFormatA8R8G8B8(&image->Format);
    image->Width = width;
    image->Height = height;
    image->Pitch = width * 4;
    if (headerOnly)
        return 0;
    const int sampleBytes = depth == kDepth8 ? 1 : 2;
    const int64_t pitch = int64_t(width) * 4;
    uint8_t *pixels = nullptr;
    if (pitch * sampleBytes * height <= ImageStream_Remaining(stream, size))
        pixels = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(pitch * height)));
    bool ok = pixels != nullptr;
    if (ok && sampleBytes == 1) {
        ok = ImageStream_Read(stream, pixels, static_cast<uint64_t>(pitch * height));
    } else if (ok) {
        // 16-bit samples keep their high byte.
        uint16_t *row = static_cast<uint16_t *>(NM_ALLOC(static_cast<uint64_t>(pitch * 2)));
        ok = row != nullptr;
        for (int y = 0; ok && y < height; ++y) {
            ok = ImageStream_Read(stream, row, static_cast<uint64_t>(pitch * 2));
            uint8_t *out = pixels + y * pitch;
            for (int64_t i = 0; ok && i < pitch; ++i)
                out[i] = static_cast<uint8_t>(ReadU16(row + i) >> 8);
        }
        NM_FREE(row);
    }
    if (!ok) {
        NM_FREE(pixels);
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    image->Pixels = pixels;
    return 0;
}

int BaseImage_LoadNbim(IMAGE_STREAM *stream, BASEIMG *image, int headerOnly)
{
    const int64_t size = ImageStream_Size(stream);
    uint8_t h[kNbimFixedBytes];
    if (size < 0 || !ImageStream_Read(stream, h, sizeof(h)) || MemCompare(h, "NBIM", 4) != 0)
        return -1;
    MemFill(image, 0, sizeof(*image));
    BASEIMG &img = *image;
    COLORFORMAT &f = img.Format;
    img.Width = static_cast<int32_t>(ReadU32(h + 4));
    img.Height = static_cast<int32_t>(ReadU32(h + 8));
    img.Pitch = static_cast<int32_t>(ReadU32(h + 12));
    img.MipCount = static_cast<int32_t>(ReadU32(h + 16));
    img.ImageCount = static_cast<int32_t>(ReadU32(h + 20));
    const uint32_t dataOffset = ReadU32(h + 24);
    uint64_t dataSize;
    MemCopy(&dataSize, h + 28, 8);
    f.Kind = h[36];
    f.ChannelCount = h[37];
    f.ChannelBits = h[38];
    f.IsFloat = h[39];
    f.BytesPerPixel = h[40];
    bool ok = true;
    if (f.Kind == 0 && (f.ChannelBits == 0 || f.ChannelCount == 0)) {
        uint8_t m[kNbimMaskBytes];
        ok = ImageStream_Read(stream, m, sizeof(m));
        uint8_t *fields[] = {&f.BitsPerPixel, &f.UnusedShift, &f.UnusedWidth, &f.RedWidth, &f.GreenWidth,
                             &f.BlueWidth, &f.AlphaWidth, &f.RedShift, &f.GreenShift, &f.BlueShift, &f.AlphaShift};
        for (int i = 0; i < 11; ++i)
            *fields[i] = m[i];
        f.RedMask = ReadU32(m + 11);
        f.GreenMask = ReadU32(m + 15);
        f.BlueMask = ReadU32(m + 19);
        f.AlphaMask = ReadU32(m + 23);
        f.UnusedMask = ReadU32(m + 27);
        if (ok && f.BitsPerPixel <= 8) {
            uint8_t index[4];
            ok = ImageStream_Read(stream, index, sizeof(index)) &&
                 ImageStream_Read(stream, f.Palette, 4ull << f.BitsPerPixel);
            f.MaxPaletteIndex = static_cast<int32_t>(ReadU32(index));
        }
    } else if (f.Kind != 0) {
        // A block format's colour fields describe what its blocks decode to.
        const COLORFORMAT block = f;
        InitColorFormatA8R8G8B8(&f);
        f.Kind = block.Kind;
        f.IsFloat = block.IsFloat;
        f.BitsPerPixel = block.Kind == COLORFORMAT_KIND_DXT1 ? 4 : 8;
        f.ChannelCount = block.ChannelCount;
        f.ChannelBits = block.ChannelBits;
    }
    const int64_t rowBytes = int64_t(img.Width) * f.BytesPerPixel;
    ok = ok && ConsistentFormat(f) && img.Width > 0 && img.Height > 0 && img.MipCount >= 0 && img.ImageCount >= 0 &&
         (f.Kind != 0 || img.Pitch >= rowBytes);
    const int64_t needed = ok ? NeededBytes(img) : -1;
    // The data must lie in the stream, fit an image and hold everything the header describes.
    ok = ok && needed >= 0 && dataOffset <= uint64_t(size) && dataSize <= uint64_t(size) - dataOffset &&
         dataSize <= uint64_t(kBaseImageMaxBytes) && dataSize >= uint64_t(needed);
    if (!ok) {
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    if (headerOnly)
        return 0;
    img.Pixels = dataSize ? NM_ALLOC(dataSize) : nullptr;
    if (!img.Pixels || !ImageStream_SeekTo(stream, dataOffset) || !ImageStream_Read(stream, img.Pixels, dataSize)) {
        if (img.Pixels)
            NM_FREE(img.Pixels);
        MemFill(image, 0, sizeof(*image));
        return -1;
    }
    return 0;
}

}  // namespace Nimbal
