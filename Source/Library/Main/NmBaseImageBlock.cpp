// Block decompression (DXT1 to DXT5 into A8R8G8B8) and premultiplied alpha.
#include "NmBaseImage_.h"

#include "NmMemory.h"

#include <algorithm>

namespace Nimbal {

namespace {

// Endpoints widen with truncating division: 5-bit 16 gives 131, 6-bit 32 gives 129.
void ExpandEndpoint(uint16_t c, uint32_t rgb[3])
{
    rgb[0] = (c >> 11) * 255 / 31;
    rgb[1] = ((c >> 5) & 63) * 255 / 63;
    rgb[2] = (c & 31) * 255 / 31;
}

uint32_t Argb(uint32_t a, const uint32_t rgb[3]) { return a << 24 | rgb[0] << 16 | rgb[1] << 8 | rgb[2]; }

// The 16 pixels of a colour block as 0xAARRGGBB. Only DXT1 has the three-colour mode, whose
// fourth entry is the average colour made transparent.
void DecodeColorBlock(const uint8_t *block, bool dxt1, uint32_t out[16])
{
    const uint16_t c0 = ReadU16(block), c1 = ReadU16(block + 2);
    uint32_t e[4][3];
    ExpandEndpoint(c0, e[0]);
    ExpandEndpoint(c1, e[1]);
    uint32_t colors[4];
    colors[0] = Argb(255, e[0]);
    colors[1] = Argb(255, e[1]);
    if (!dxt1 || c0 > c1) {
        for (int k = 0; k < 3; ++k) {
            e[2][k] = (2 * e[0][k] + e[1][k]) / 3;
            e[3][k] = (e[0][k] + 2 * e[1][k]) / 3;
        }
        colors[2] = Argb(255, e[2]);
        colors[3] = Argb(255, e[3]);
    } else {
        for (int k = 0; k < 3; ++k)
            e[2][k] = (e[0][k] + e[1][k]) / 2;
        colors[2] = Argb(255, e[2]);
        colors[3] = Argb(0, e[2]);
    }
    const uint32_t indices = ReadU32(block + 4);
    for (int p = 0; p < 16; ++p)
        out[p] = colors[(indices >> (2 * p)) & 3];
}

// Explicit 4-bit alphas (DXT2, DXT3).
void DecodeExplicitAlpha(const uint8_t *block, uint8_t out[16])
{
    const uint64_t bits = static_cast<uint64_t>(ReadU32(block)) | static_cast<uint64_t>(ReadU32(block + 4)) << 32;
    for (int p = 0; p < 16; ++p)
        out[p] = static_cast<uint8_t>(((bits >> (4 * p)) & 15) * 17);
}

// Interpolated alphas (DXT4, DXT5): two endpoints and 3-bit indices.
void DecodeInterpolatedAlpha(const uint8_t *block, uint8_t out[16])
{
    const uint32_t a0 = block[0], a1 = block[1];
    uint32_t a[8] = {a0, a1};
    if (a0 > a1) {
        for (int k = 1; k <= 6; ++k)
            a[k + 1] = ((7 - k) * a0 + k * a1) / 7;
    } else {
        for (int k = 1; k <= 4; ++k)
            a[k + 1] = ((5 - k) * a0 + k * a1) / 5;
        a[6] = 0;
        a[7] = 255;
    }
    uint64_t bits = 0;
    for (int k = 0; k < 6; ++k)
        bits |= static_cast<uint64_t>(block[2 + k]) << (8 * k);
    for (int p = 0; p < 16; ++p)
        out[p] = static_cast<uint8_t>(a[(bits >> (3 * p)) & 7]);
}

// DXT2 and DXT4 store premultiplied colour; straight alpha divides it back, never past 255.
uint32_t Unpremultiply(uint32_t argb)
{
    const uint32_t a = argb >> 24;
    if (a == 0)
        return 0;
    uint32_t out = a << 24;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= std::min<uint32_t>(((argb >> shift) & 0xFF) * 255 / a, 255) << shift;
    return out;
}

// Decodes the blocks of a level `width` pixels wide (whole blocks, row after row) into rows
// `pitch` bytes apart, keeping the pixels inside `keepWidth` x `keepHeight`.
void DecodeLevel(const uint8_t *block, int kind, int64_t width, int64_t height, uint8_t *out, int64_t pitch,
                 int64_t keepWidth, int64_t keepHeight)
{
    const int blockBytes = kind == 1 ? 8 : 16;
    const bool premultiplied = kind == 2 || kind == 4;
    const int64_t blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
    for (int64_t by = 0; by < blocksY; ++by) {
        for (int64_t bx = 0; bx < blocksX; ++bx, block += blockBytes) {
            uint32_t colors[16];
            uint8_t alphas[16];
            const uint8_t *colorBlock = kind == 1 ? block : block + 8;
            DecodeColorBlock(colorBlock, kind == 1, colors);
            if (kind == 2 || kind == 3)
                DecodeExplicitAlpha(block, alphas);
            else if (kind == 4 || kind == 5)
                DecodeInterpolatedAlpha(block, alphas);
            for (int p = 0; p < 16; ++p) {
                const int64_t x = bx * 4 + p % 4, y = by * 4 + p / 4;
                if (x >= keepWidth || y >= keepHeight)
                    continue;
                uint32_t v = colors[p];
                if (kind != 1)
                    v = (v & 0xFFFFFF) | static_cast<uint32_t>(alphas[p]) << 24;
                if (premultiplied)
                    v = Unpremultiply(v);
                WriteU32(out + y * pitch + x * 4, v);
            }
        }
    }
}

}  // namespace

int DecompressBaseImage(BASEIMG *image, int freeOld)
{
    const int kind = image->Format.Kind;
    if (kind == 0)
        return 0;
    if (kind < 1 || kind > 5 || image->Width < 0 || image->Height < 0 || !image->Pixels)
        return -1;
    const int blockBytes = kind == 1 ? 8 : 16;
    const int64_t levels = image->MipCount > 1 && image->Width > 0 && image->Height > 0 ? image->MipCount : 1;
    const int64_t images = image->ImageCount > 0 ? image->ImageCount : 1;
    // Each image's top level follows the previous image's whole mip chain.
    const int64_t sourceStride = StoredImageBytes(image->Width, image->Height, levels, blockBytes, 0);
    // One level keeps its whole blocks; a chain keeps every level, each of its own size with
    // packed rows, as a plain chain is stored, so that nothing reads levels the image lacks.
    const int64_t pitch = levels > 1 ? int64_t(image->Width) * 4 : (int64_t(image->Width) + 3) / 4 * 16;
    const int64_t rows = (int64_t(image->Height) + 3) / 4 * 4;
    const int64_t imageBytes = levels > 1 ? StoredImageBytes(image->Width, image->Height, levels, 0, 4)
                                          : CheckedImageBytes(pitch, rows);
    if (imageBytes < 0 || sourceStride < 0 || imageBytes > kBaseImageMaxBytes / images)
        return -1;
    uint8_t *pixels = static_cast<uint8_t *>(NM_ALLOC(static_cast<uint64_t>(imageBytes * images)));
    if (!pixels)
        return -1;

    for (int64_t n = 0; n < images; ++n) {
        const uint8_t *block = static_cast<const uint8_t *>(image->Pixels) + n * sourceStride;
        uint8_t *out = pixels + n * imageBytes;
        if (levels == 1) {
            DecodeLevel(block, kind, image->Width, image->Height, out, pitch, pitch / 4, rows);
            continue;
        }
        for (int64_t j = 0; j < levels; ++j) {
            const int64_t w = MipLevelSide(image->Width, j), h = MipLevelSide(image->Height, j);
            DecodeLevel(block, kind, w, h, out, w * 4, w, h);
            block += StoredLevelBytes(w, h, blockBytes, 0);
            out += StoredLevelBytes(w, h, 0, 4);
        }
    }
    if (freeOld)
        NM_FREE(image->Pixels);
    image->Pixels = pixels;
    image->Pitch = static_cast<int32_t>(pitch);
    InitColorFormatA8R8G8B8(&image->Format);
    return 0;
}

int BaseImage_MakeA8R8G8B8(BASEIMG *image)
{
    if (image->Format.Kind != 0 && DecompressBaseImage(image, 1) < 0)
        return -1;
    if (!IsExactA8R8G8B8(&image->Format)) {
        BASEIMG converted = {};
        if (AllocBaseImageA8R8G8B8(image->Width, image->Height, &converted) < 0)
            return -1;
        CopyBaseImageRect(0, 0, image->Width, image->Height, 0, 0, image, &converted);
        FreeBaseImage(image);
        *image = converted;
    }
    return image->Pixels ? 0 : -1;
}

int PremultiplyBaseImageAlpha(BASEIMG *image)
{
    if (image->Format.AlphaWidth == 0)
        return 0;
    if (BaseImage_MakeA8R8G8B8(image) < 0)
        return -1;
    for (int y = 0; y < image->Height; ++y) {
        uint8_t *p = PixelRow(image->Pixels, image->Pitch, y);
        for (int x = 0; x < image->Width; ++x, p += 4) {
            const uint8_t a = p[3];
            p[0] = AlphaMulTable[p[0]][a];
            p[1] = AlphaMulTable[p[1]][a];
            p[2] = AlphaMulTable[p[2]][a];
        }
    }
    return 0;
}

}  // namespace Nimbal
