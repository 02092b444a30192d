// The colour-matching blit: the one routine through which every CPU change of pixel format
// passes. A fixed sequence of tests picks a dedicated path for the common cases (plain copies,
// palette work, same-layout copies, colour key to alpha, the fast conversion tables); the
// rest goes to the general per-pixel conversion. The dedicated paths are part of the result:
// some round differently from the general conversion, and callers rely on both.
#include "NmBaseImageBlit.h"

#include "NmCRuntime.h"

namespace Nimbal {

namespace {

const COLORFORMAT kZeroFormat = {};

bool SameMasks(const COLORFORMAT *a, const COLORFORMAT *b)
{
    return a->RedMask == b->RedMask && a->GreenMask == b->GreenMask && a->BlueMask == b->BlueMask &&
           a->AlphaMask == b->AlphaMask;
}

// Copies rowBytes bytes from each of Height rows, stepping each side by its own pitch. The row
// offset is formed in intptr_t so that j times the pitch cannot overflow int on tall images.
void CopyRows(const BLIT_CALL &c, int rowBytes)
{
    for (int j = 0; j < c.Height; ++j)
        MemCopy(c.Dst + static_cast<intptr_t>(j) * c.DstPitch, c.Src + static_cast<intptr_t>(j) * c.SrcPitch,
                static_cast<uint64_t>(rowBytes));
}

// Two 8-bit indices per byte, the first in the low nibble; the values are not masked.
int PackNibbles(const BLIT_CALL &c)
{
    // Refused (-1) unless the source is 8 bits per pixel and DstX is even, because the destination
    // byte is found as DstX / 2 and an odd X would start in the middle of a byte.
    if (c.SrcFormat->BitsPerPixel != 8 || (c.DstX & 1))
        return -1;
    for (int j = 0; j < c.Height; ++j) {
        const uint8_t *s = c.Src + static_cast<intptr_t>(j) * c.SrcPitch;
        uint8_t *d = c.Dst + static_cast<intptr_t>(j) * c.DstPitch + c.DstX / 2;
        int i = 0;
        // Width 5 traced: i = 0 and 2 pack pairs into two bytes, then i = 4 is left over and
        // written below as a whole byte, so its upper bits land in the high nibble.
        for (; i + 1 < c.Width; i += 2)
            *d++ = static_cast<uint8_t>(s[i] | s[i + 1] << 4);
        if (i < c.Width)
            *d = s[i];
    }
    return 0;
}

void RemapPaletteIndices(const BLIT_CALL &c)
{
    // The map is built once per call, not once per pixel. Palette entries are stored blue, green,
    // red, alpha, so e[2], e[1], e[0] are red, green, blue. Alpha is passed as 0, so the source's
    // alpha plays no part in the match.
    uint8_t map[256];
    for (int k = 0; k < 256; ++k) {
        const uint8_t *e = c.SrcFormat->Palette[k];
        map[k] = static_cast<uint8_t>(EncodeFormatColor(c.DstFormat, e[2], e[1], e[0], 0));
    }
    // Each source index is then replaced through the map.
    for (int j = 0; j < c.Height; ++j) {
        const uint8_t *s = c.Src + static_cast<intptr_t>(j) * c.SrcPitch;
        uint8_t *d = c.Dst + static_cast<intptr_t>(j) * c.DstPitch;
        for (int i = 0; i < c.Width; ++i)
            d[i] = map[s[i]];
    }
}

// Mask pixels to the nearest palette entry, channels unscaled (a 5-bit channel is matched as
// 0-31, as the palette's own callers have always had it).
void MatchToPalette(const BLIT_CALL &c)
{
    const COLORFORMAT *sf = c.SrcFormat;
    const int bytes = sf->BitsPerPixel / 8;
    // Only 16-, 24- and 32-bit mask sources are matched. Any other size returns without writing,
    // and ConvertBlitPixelRect still reports 0 for that call.
    if (sf->BitsPerPixel != 16 && sf->BitsPerPixel != 24 && sf->BitsPerPixel != 32)
        return;
    // Pixels are read as BitsPerPixel / 8 bytes but stepped by BytesPerPixel, so the step must be
    // at least the read size.
    if (sf->BytesPerPixel < bytes)
        return;
    for (int j = 0; j < c.Height; ++j) {
        const uint8_t *s = c.Src + static_cast<intptr_t>(j) * c.SrcPitch;
        uint8_t *d = c.Dst + static_cast<intptr_t>(j) * c.DstPitch;
        for (int i = 0; i < c.Width; ++i, s += sf->BytesPerPixel) {
            const uint32_t v = ReadPixelValue(s, bytes);
            // Channels are shifted down but not rescaled. For R5G6B5, red mask 0xF800 and shift 11
            // turn 0xFFFF into 31, not 255.
            auto ch = [v](uint32_t mask, unsigned shift) { return static_cast<uint32_t>(ShiftDown(v & mask, shift)); };
            d[i] = static_cast<uint8_t>(EncodeFormatColor(c.DstFormat, ch(sf->RedMask, sf->RedShift),
                                                          ch(sf->GreenMask, sf->GreenShift),
                                                          ch(sf->BlueMask, sf->BlueShift),
                                                          ch(sf->AlphaMask, sf->AlphaShift)));
        }
    }
}

int CopyIndices(const BLIT_CALL &c)
{
    // highest starts at 0, so an all-zero rectangle returns 0, which is also the success value.
    int highest = 0;
    for (int j = 0; j < c.Height; ++j) {
        const uint8_t *s = c.Src + static_cast<intptr_t>(j) * c.SrcPitch;
        uint8_t *d = c.Dst + static_cast<intptr_t>(j) * c.DstPitch;
        for (int i = 0; i < c.Width; ++i) {
            d[i] = s[i];
            if (s[i] > highest)
                highest = s[i];
        }
    }
    return highest;
}

// Same layout: mirrored, skipping the transparent value, or row by row.
void CopySameLayout(const BLIT_CALL &c)
{
    const int bits = c.SrcFormat->BitsPerPixel;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return;
    const int bytes = bits / 8;
    if (c.SrcFormat->BytesPerPixel < bytes || c.DstFormat->BytesPerPixel < bytes)
        return;
    // With neither mirroring nor skipping, the rows are copied as raw bytes.
    if (!c.Mirror && !c.Skip) {
        CopyRows(c, c.Width * bytes);
        return;
    }
    // The key is cut to the pixel's bits. For a 16-bit format, 0x12345678 becomes 0x5678.
    const uint32_t key = static_cast<uint32_t>(c.TransparentColor & LowBits(bits));
    for (int j = 0; j < c.Height; ++j) {
        const uint8_t *s = c.Src + static_cast<intptr_t>(j) * c.SrcPitch;
        uint8_t *d = c.Dst + static_cast<intptr_t>(j) * c.DstPitch;
        for (int i = 0; i < c.Width; ++i) {
            const uint32_t v = ReadPixelValue(s + i * bytes, bytes);
            // Prepare never sets Skip together with Mirror, so a mirrored copy writes every pixel
            // and a skipping copy never mirrors.
            if (c.Mirror)
                WritePixelValue(d + (c.Width - 1 - i) * bytes, bytes, v);
            else if (v != key)
                WritePixelValue(d + i * bytes, bytes, v);
        }
    }
}

// Only the pixel size and the four masks are tested; channel fields and palette are not.
bool IsX8R8G8B8(const COLORFORMAT *f)
{
    return f->BitsPerPixel == 32 && f->RedMask == 0xFF0000 && f->GreenMask == 0xFF00 && f->BlueMask == 0xFF &&
           f->AlphaMask == 0;
}

bool IsA8R8G8B8(const COLORFORMAT *f)
{
    return f->BitsPerPixel == 32 && f->RedMask == 0xFF0000 && f->GreenMask == 0xFF00 && f->BlueMask == 0xFF &&
           f->AlphaMask == 0xFF000000;
}

// X8R8G8B8 onto A8R8G8B8 leaving the key's pixels untouched; the rest become opaque.
void SkipKeyToOpaque(const BLIT_CALL &c)
{
    // Only the low 24 bits are compared, so the source's top byte never affects the match.
    // Matching pixels keep whatever the destination held; every other pixel is written with its
    // top byte forced to 0xFF.
    const uint32_t key = c.TransparentColor & 0xFFFFFF;
    for (int j = 0; j < c.Height; ++j) {
        const uint8_t *s = c.Src + static_cast<intptr_t>(j) * c.SrcPitch;
        uint8_t *d = c.Dst + static_cast<intptr_t>(j) * c.DstPitch;
        for (int i = 0; i < c.Width; ++i) {
            const uint32_t v = ReadU32(s + 4 * i);
            if ((v & 0xFFFFFF) != key)
                WriteU32(d + 4 * i, v | 0xFF000000);
        }
    }
}

// Same colour masks: pixels equal to the key get the destination's alpha bits cleared, the
// others set.
void KeyToAlphaSameMasks(const BLIT_CALL &c)
{
    const COLORFORMAT *df = c.DstFormat;
    const int bits = df->BitsPerPixel;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return;
    const int bytes = bits / 8;
    if (c.SrcFormat->BytesPerPixel < bytes || df->BytesPerPixel < bytes)
        return;
    const uint32_t t = c.TransparentColor;
    // The key is encoded with full alpha. For 32-bit pixels, every bit outside the colour masks is
    // set in the source value before comparing, so the source's alpha byte cannot spoil the match.
    // Traced for A8R8G8B8 with key 0xFF00FF: source 0x00FF00FF becomes 0xFFFF00FF, equals the key,
    // and is written as 0x00FF00FF.
    const uint32_t key = EncodeFormatColor(df, (t >> 16) & 0xFF, (t >> 8) & 0xFF, t & 0xFF, 255);
    const uint32_t outside = bits == 32 ? ~(df->RedMask | df->GreenMask | df->BlueMask) : 0;
    for (int j = 0; j < c.Height; ++j) {
        const uint8_t *s = c.Src + static_cast<intptr_t>(j) * c.SrcPitch;
        uint8_t *d = c.Dst + static_cast<intptr_t>(j) * c.DstPitch;
        for (int i = 0; i < c.Width; ++i) {
            const uint32_t v = ReadPixelValue(s + i * bytes, bytes) | outside;
            const uint32_t out = v == key ? v & ~df->AlphaMask : v | df->AlphaMask;
            WritePixelValue(d + (c.Mirror ? c.Width - 1 - i : i) * bytes, bytes, out);
        }
    }
}

}  // namespace

int BaseImageBlit_Prepare(BLIT_CALL *c, void *dstPixels, int dstPitch, const COLORFORMAT *dstFormat,
                          const void *srcPixels, int srcPitch, const COLORFORMAT *srcFormat,
                          const void *alphaPixels, int alphaPitch, const COLORFORMAT *alphaFormat, POINT dstPoint,
                          const RECT *srcRect, int mirror, int keyToAlpha, uint32_t transparentColor,
                          int ditherMode, int clearColor, int alphaFromRed, int skipTransparent,
                          int remapPalette)
{
    if (!srcRect)
        return -1;
    // Width and height are computed in 64 bits so that right - left cannot overflow. Null, empty,
    // reversed or wider-than-int rectangles return -1 before anything is written.
    const int64_t width = static_cast<int64_t>(srcRect->right) - srcRect->left;
    const int64_t height = static_cast<int64_t>(srcRect->bottom) - srcRect->top;
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        return -1;
    // A null alphaFormat is replaced by the all-zero format. The alpha pointer then moves only by
    // rows, since its BytesPerPixel is 0.
    if (!alphaFormat)
        alphaFormat = &kZeroFormat;
    const bool dstAlpha = HasAlpha(dstFormat);
    c->DstFormat = dstFormat;
    c->SrcFormat = srcFormat;
    c->AlphaFormat = alphaFormat;
    c->DstPitch = dstPitch;
    c->SrcPitch = srcPitch;
    c->AlphaPitch = alphaPitch;
    c->DstX = dstPoint.x;
    c->DstY = dstPoint.y;
    c->Width = static_cast<int>(width);
    c->Height = static_cast<int>(height);
    // The three pointers are set once at the rectangle's corner, so every path indexes from 0. The
    // alpha image uses the source rectangle's coordinates because it is laid out like the source.
    c->Dst = static_cast<uint8_t *>(dstPixels) + static_cast<intptr_t>(dstPoint.y) * dstPitch +
             static_cast<intptr_t>(dstPoint.x) * dstFormat->BytesPerPixel;
    c->Src = static_cast<const uint8_t *>(srcPixels) + static_cast<intptr_t>(srcRect->top) * srcPitch +
             static_cast<intptr_t>(srcRect->left) * srcFormat->BytesPerPixel;
    c->Alpha = alphaPixels ? static_cast<const uint8_t *>(alphaPixels) +
                                 static_cast<intptr_t>(srcRect->top) * alphaPitch +
                                 static_cast<intptr_t>(srcRect->left) * alphaFormat->BytesPerPixel
                           : nullptr;
    c->Mirror = mirror != 0;
    c->TransparentColor = transparentColor;
    c->DitherMode = ditherMode;
    c->ClearColor = clearColor != 0;
    c->AlphaFromRed = alphaFromRed != 0;
    c->RemapPalette = remapPalette != 0;
    c->AlphaWanted = dstAlpha && (alphaPixels || HasAlpha(srcFormat));
    // The alpha image is used only when the source has no alpha of its own; a source with alpha
    // overrides it.
    c->UseAlphaImage = dstAlpha && alphaPixels && !HasAlpha(srcFormat);
    // The transparent colour becomes alpha only when nothing else supplies the destination's.
    c->KeyToAlpha = keyToAlpha && !c->AlphaWanted && dstAlpha && !c->AlphaFromRed;
    // A skip request is dropped when mirroring, so mirrored copies write every pixel.
    c->Skip = skipTransparent && !c->Mirror;
    return 0;
}

int ConvertBlitPixelRect(void *dstPixels, int dstPitch, const COLORFORMAT *dstFormat, const void *srcPixels,
                         int srcPitch, const COLORFORMAT *srcFormat, const void *alphaPixels, int alphaPitch,
                         const COLORFORMAT *alphaFormat, POINT dstPoint, const RECT *srcRect, int mirror,
                         int keyToAlpha, uint32_t transparentColor, int ditherMode, int clearColor,
                         int alphaFromRed, int skipTransparent, int remapPalette)
{
    BLIT_CALL c;
    if (BaseImageBlit_Prepare(&c, dstPixels, dstPitch, dstFormat, srcPixels, srcPitch, srcFormat, alphaPixels,
                              alphaPitch, alphaFormat, dstPoint, srcRect, mirror, keyToAlpha, transparentColor,
                              ditherMode, clearColor, alphaFromRed, skipTransparent, remapPalette) < 0)
        return -1;
    const COLORFORMAT *df = dstFormat, *sf = srcFormat;

    // 1. Float or 16-bit integer channels: a raw copy between equal layouts, else the general path.
    if (IsFloatChannelFormat(df) || IsU16ChannelFormat(df) || IsFloatChannelFormat(sf) || IsU16ChannelFormat(sf)) {
        // The raw copy is taken only when no flag changes pixel values and both layouts match
        // field for field.
        if (!c.KeyToAlpha && !c.UseAlphaImage && !c.ClearColor && !c.AlphaFromRed && df->IsFloat == sf->IsFloat &&
            df->ChannelBits == sf->ChannelBits && df->ChannelCount == sf->ChannelCount &&
            df->BytesPerPixel == sf->BytesPerPixel) {
            CopyRows(c, c.Width * sf->BytesPerPixel);
            return 0;
        }
        return BaseImageBlit_General(c);
    }
    // 2. 4-bit packed destination.
    if (df->BitsPerPixel == 4)
        return PackNibbles(c);
    // 3. Between two different palettes.
    if (c.RemapPalette && df->BitsPerPixel == 8 && sf->BitsPerPixel == 8 && !c.Mirror &&
        MemCompare(df->Palette, sf->Palette, sizeof(df->Palette)) != 0) {
        RemapPaletteIndices(c);
        return 0;
    }
    // 4. Into a palette from mask pixels.
    if (df->BitsPerPixel == 8 && sf->BitsPerPixel != 8 && !c.AlphaFromRed && !c.Mirror) {
        MatchToPalette(c);
        return 0;
    }
    // 5. Plain index copy.
    if (df->BitsPerPixel == 8 && sf->BitsPerPixel == 8 && !c.ClearColor && !c.Skip && !c.AlphaFromRed &&
        !c.Mirror)
        return CopyIndices(c);
    // 6. Same layout (palettes are not compared).
    if (df->ChannelCount == 0 && sf->ChannelCount == 0 && df->BitsPerPixel == sf->BitsPerPixel &&
        SameMasks(df, sf) && !c.KeyToAlpha && !c.UseAlphaImage && !c.ClearColor && !c.AlphaFromRed) {
        CopySameLayout(c);
        return 0;
    }
    // 7. Skipping the transparent colour.
    if (c.Skip) {
        // The dedicated skip applies only from X8R8G8B8 to A8R8G8B8 with no alpha source or other
        // flags. Every other skip uses the general conversion, so a skip never reaches the
        // key-to-alpha or table paths.
        if (!c.ClearColor && !c.UseAlphaImage && !c.AlphaWanted && !c.AlphaFromRed && !c.KeyToAlpha &&
            IsX8R8G8B8(sf) && IsA8R8G8B8(df)) {
            SkipKeyToOpaque(c);
            return 0;
        }
        return BaseImageBlit_General(c);
    }
    // 8. Colour key to alpha between equal colour masks.
    if (c.KeyToAlpha && !c.ClearColor && !c.AlphaFromRed && df->BitsPerPixel == sf->BitsPerPixel &&
        df->RedMask == sf->RedMask && df->GreenMask == sf->GreenMask && df->BlueMask == sf->BlueMask) {
        KeyToAlphaSameMasks(c);
        return 0;
    }
    // 9. The fast conversion tables.
    if (c.DitherMode == 0 && !c.ClearColor && !c.AlphaFromRed && !c.Mirror && !c.Alpha &&
        BaseImageBlit_Fast(c) == 0)
        return 0;
    // 10. Everything else.
    return BaseImageBlit_General(c);
}

}  // namespace Nimbal
