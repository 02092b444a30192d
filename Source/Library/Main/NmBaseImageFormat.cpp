// Colour formats and base images: the standard formats, the format builder from bit masks,
// the creators that allocate pixels and the release.
#include "NmBaseImage.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

namespace Nimbal {

namespace {

// Bytes and bits per pixel, then the red, green, blue, alpha and unused masks, in the order the
// standard formats list them.
struct MaskLayout
{
    uint8_t Bytes, Bits;
    uint32_t Red, Green, Blue, Alpha, Unused;
};

// Shift and width of the lowest run of set bits; bits above a gap do not count.
void MaskRun(uint32_t mask, uint8_t *shift, uint8_t *width)
{
    *shift = 0;
    *width = 0;
    // A zero mask leaves shift and width at 0.
    if (mask == 0)
        return;
    // Example: 0xF800 gives shift 11 and width 5. 0x0F0F gives shift 0 and width 4, because the
    // upper run is ignored.
    uint8_t s = 0;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++s;
    }
    uint8_t w = 0;
    while (mask & 1u) {
        mask >>= 1;
        ++w;
    }
    *shift = s;
    *width = w;
}

// Fills the colour fields of a mask or palette layout. The unused shift and width are set
// only when asked: several standard formats leave them as they were.
void SetLayout(COLORFORMAT *f, const MaskLayout &l, bool setUnusedRun)
{
    // The per-channel fields are reset, so a reused record does not keep a channel layout from
    // InitColorFormatFromMasks.
    f->Kind = 0;
    f->ChannelCount = 0;
    f->ChannelBits = 0;
    f->IsFloat = 0;
    f->BytesPerPixel = l.Bytes;
    f->BitsPerPixel = l.Bits;
    f->RedMask = l.Red;
    f->GreenMask = l.Green;
    f->BlueMask = l.Blue;
    f->AlphaMask = l.Alpha;
    f->UnusedMask = l.Unused;
    MaskRun(l.Red, &f->RedShift, &f->RedWidth);
    MaskRun(l.Green, &f->GreenShift, &f->GreenWidth);
    MaskRun(l.Blue, &f->BlueShift, &f->BlueWidth);
    MaskRun(l.Alpha, &f->AlphaShift, &f->AlphaWidth);
    if (setUnusedRun)
        MaskRun(l.Unused, &f->UnusedShift, &f->UnusedWidth);
    // Any 8-bit layout, the palette and grey formats among them, gets 255; every other layout gets
    // 0.
    f->MaxPaletteIndex = l.Bits == 8 ? 255 : 0;
}

// 8-bit channel masks in a 32-bit word, with alpha in the top byte.
constexpr uint32_t kR = 0xFF0000, kG = 0xFF00, kB = 0xFF, kA = 0xFF000000;

// Row bytes rounded up to 4, and the whole buffer; -1 when it breaks the size limit.
int64_t CreatorPitch(int width, int bytesPerPixel)
{
    // Computed in 64 bits. Example: width 5 at 3 bytes gives (15 + 3) / 4 * 4 = 16.
    return (static_cast<int64_t>(width) * bytesPerPixel + 3) / 4 * 4;
}

// Uses the format the caller already put in image. It clears the pixel pointer, mip and image
// counts and pitch first, so a failure leaves no stale pointer, but Width and Height keep the
// requested values.
int AllocPixels(int width, int height, BASEIMG *image)
{
    image->Width = width;
    image->Height = height;
    image->Pixels = nullptr;
    image->MipCount = 0;
    image->ImageCount = 0;
    image->Pitch = 0;
    if (width < 0 || height < 0)
        return -1;
    const int64_t pitch = CreatorPitch(width, image->Format.BytesPerPixel);
    // Both the row and the whole buffer must stay within kBaseImageMaxBytes.
    if (pitch > kBaseImageMaxBytes || pitch * height > kBaseImageMaxBytes)
        return -1;
    image->Pitch = static_cast<int32_t>(pitch);
    image->Pixels = NM_ALLOC(static_cast<uint64_t>(pitch * height));
    return image->Pixels ? 0 : -1;
}

}  // namespace

// The third to seventh values are the red, green, blue, alpha and unused masks. R8G8B8, R5G6B5,
// X1R5G5B5 and the palette pass false and keep whatever unused shift and width f already held.
void InitColorFormatA8R8G8B8(COLORFORMAT *f) { SetLayout(f, {4, 32, kR, kG, kB, kA, 0}, true); }
void InitColorFormatA8B8G8R8(COLORFORMAT *f) { SetLayout(f, {4, 32, kB, kG, kR, kA, 0}, true); }
void InitColorFormatX8R8G8B8(COLORFORMAT *f) { SetLayout(f, {4, 32, kR, kG, kB, 0, kA}, true); }
void InitColorFormatR8G8B8(COLORFORMAT *f) { SetLayout(f, {3, 24, kR, kG, kB, 0, 0}, false); }
void InitColorFormatB8G8R8(COLORFORMAT *f) { SetLayout(f, {3, 24, kB, kG, kR, 0, 0}, true); }
void InitColorFormatR5G6B5(COLORFORMAT *f) { SetLayout(f, {2, 16, 0xF800, 0x7E0, 0x1F, 0, 0}, false); }
void InitColorFormatX1R5G5B5(COLORFORMAT *f) { SetLayout(f, {2, 16, 0x7C00, 0x3E0, 0x1F, 0, 0x8000}, false); }
void InitColorFormatPalette(COLORFORMAT *f) { SetLayout(f, {1, 8, kR, kG, kB, 0, kA}, false); }

// Palette entry i is the grey i, i, i with its fourth byte 0.
void InitColorFormatGray8(COLORFORMAT *f)
{
    SetLayout(f, {1, 8, kR, kG, kB, 0, kA}, false);
    for (int i = 0; i < 256; ++i) {
        f->Palette[i][0] = f->Palette[i][1] = f->Palette[i][2] = static_cast<uint8_t>(i);
        f->Palette[i][3] = 0;
    }
}

// Red from bits 0-2, green from bits 3-5 and blue from bits 5-6 of the index (blue overlaps
// green by one bit; bit 7 takes no part).
void InitColorFormatPal8Default(COLORFORMAT *f, int alphaFlag)
{
    // alphaFlag decides whether the top byte counts as alpha or as unused.
    SetLayout(f, {1, 8, kR, kG, kB, alphaFlag ? kA : 0, alphaFlag ? 0 : kA}, false);
    for (int i = 0; i < 256; ++i) {
        // Example: i = 41 gives 1 * 85 = 85, 5 * 255 / 7 = 182 and 1 * 255 / 7 = 36; i = 255 gives
        // 255 for all three.
        f->Palette[i][0] = static_cast<uint8_t>(((i >> 5) & 3) * 85);
        f->Palette[i][1] = static_cast<uint8_t>(((i >> 3) & 7) * 255 / 7);
        f->Palette[i][2] = static_cast<uint8_t>((i & 7) * 255 / 7);
        // The fourth byte is 255 with alphaFlag and 0 without.
        f->Palette[i][3] = alphaFlag ? 255 : 0;
    }
}

// Nonzero channelCount and channelBits select a per-channel layout with no masks and 0 bits per
// pixel; 4 channels of 32 bits give 16 bytes. Otherwise the masks define the layout. It returns 0
// in both cases.
int InitColorFormatFromMasks(COLORFORMAT *f, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                             uint32_t blueMask, uint32_t alphaMask, int channelCount, int channelBits,
                             int isFloat)
{
    // Zeroing first means every field the chosen mode does not set reads 0.
    MemFill(f, 0, sizeof(*f));
    if (channelCount != 0 && channelBits != 0) {
        f->ChannelCount = static_cast<uint8_t>(channelCount);
        f->ChannelBits = static_cast<uint8_t>(channelBits);
        f->IsFloat = static_cast<uint8_t>(isFloat);
        f->BytesPerPixel = static_cast<uint8_t>(channelCount * channelBits / 8);
        return 0;
    }
    f->BitsPerPixel = static_cast<uint8_t>(bitsPerPixel);
    // Truncates, so 12 bits per pixel gives 1 byte.
    f->BytesPerPixel = static_cast<uint8_t>(bitsPerPixel / 8);
    f->RedMask = redMask;
    f->GreenMask = greenMask;
    f->BlueMask = blueMask;
    f->AlphaMask = alphaMask;
    MaskRun(redMask, &f->RedShift, &f->RedWidth);
    MaskRun(greenMask, &f->GreenShift, &f->GreenWidth);
    MaskRun(blueMask, &f->BlueShift, &f->BlueWidth);
    MaskRun(alphaMask, &f->AlphaShift, &f->AlphaWidth);
    // The low bitsPerPixel bits. The >= 32 case avoids a shift by 32, and a negative value gives
    // 0. Example: 16 bits with masks 0x7C00, 0x3E0 and 0x1F leaves an unused mask of 0x8000.
    const uint32_t all = bitsPerPixel >= 32 ? 0xFFFFFFFFu : (1u << (bitsPerPixel < 0 ? 0 : bitsPerPixel)) - 1;
    f->UnusedMask = all & ~(redMask | greenMask | blueMask | alphaMask);
    MaskRun(f->UnusedMask, &f->UnusedShift, &f->UnusedWidth);
    return 0;
}

// When the channel widths add up to the bit count, the unused mask is 0; otherwise it is rebuilt
// from the masks. The unused shift and width are not changed in either case.
void UpdateColorFormatUnusedMask(COLORFORMAT *f)
{
    const int widths = f->RedWidth + f->GreenWidth + f->BlueWidth + f->AlphaWidth;
    if (widths == f->BitsPerPixel) {
        f->UnusedMask = 0;
        return;
    }
    const uint32_t all = f->BitsPerPixel >= 32 ? 0xFFFFFFFFu : (1u << f->BitsPerPixel) - 1;
    f->UnusedMask = all & ~(f->RedMask | f->GreenMask | f->BlueMask | f->AlphaMask);
}

int AllocBaseImageWithFormat(int width, int height, const COLORFORMAT *format, BASEIMG *image)
{
    // The whole format is copied, palette included, before allocating.
    MemCopy(&image->Format, format, sizeof(*format));
    return AllocPixels(width, height, image);
}

int AllocBaseImageA8R8G8B8(int width, int height, BASEIMG *image)
{
    InitColorFormatA8R8G8B8(&image->Format);
    return AllocPixels(width, height, image);
}

int AllocBaseImageX8R8G8B8(int width, int height, BASEIMG *image)
{
    InitColorFormatX8R8G8B8(&image->Format);
    return AllocPixels(width, height, image);
}

int AllocBaseImageRGBA32F(int width, int height, BASEIMG *image)
{
    // Four float channels of 32 bits, so 16 bytes per pixel.
    InitColorFormatFromMasks(&image->Format, 0, 0, 0, 0, 0, 4, 32, 1);
    return AllocPixels(width, height, image);
}

int AllocBaseImagePal8(int width, int height, BASEIMG *image, int alphaFlag)
{
    InitColorFormatPal8Default(&image->Format, alphaFlag);
    return AllocPixels(width, height, image);
}

// Pixels goes to NM_FREE as it is, so only a record that owns its block should be freed here, not
// a view from SliceBaseImage. The record is then zeroed, format included.
int FreeBaseImage(BASEIMG *image)
{
    if (image->Pixels)
        NM_FREE(image->Pixels);
    MemFill(image, 0, sizeof(*image));
    return 0;
}

}  // namespace Nimbal
