// The general conversion of the colour-matching blit: any pairing of palette, mask and channel
// formats, with every option. Channels are width-adapted so that full scale stays full scale
// (5-bit 31 gives 255), and only this path dithers when channels lose bits.
//
// Channel formats take part through an A8R8G8B8 working layout. Besides the float and 16-bit
// integer channels, 8-bit integer channels are read and written here the way the fast
// conversions treat them: one channel stands for all four, two for red and blue (first) and
// green and alpha (second).
#include "NmBaseImageBlit.h"

namespace Nimbal {

namespace {

// Packed covers palette and mask formats, read as one value of up to four bytes; Float32, Half,
// U16 and U8 are channel formats read channel by channel; None marks a layout that is neither read
// nor written.
enum class PixelKind { Packed, Float32, Half, U16, U8, None };
enum { R = 0, G = 1, B = 2, A = 3 };

// Mask, shift and width of each channel, indexed by R, G, B and A; channel formats use
// kWorkingArgb here instead of their own.
struct Layout
{
    uint32_t Mask[4];
    unsigned Shift[4];
    unsigned Width[4];
};

// The working A8R8G8B8 layout: red at 16, green at 8, blue at 0, alpha in the top byte, each 8
// bits wide.
constexpr Layout kWorkingArgb = {{0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {16, 8, 0, 24}, {8, 8, 8, 8}};

// Ordered dither, indexed by (column & 3) + (row & 3) * 4 from the rectangle's corner.
constexpr uint8_t kDitherMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

Layout FormatLayout(const COLORFORMAT *f)
{
    // Alpha goes last so that index A (3) picks it, matching the R, G, B, A order of the enum.
    return {{f->RedMask, f->GreenMask, f->BlueMask, f->AlphaMask},
            {f->RedShift, f->GreenShift, f->BlueShift, f->AlphaShift},
            {f->RedWidth, f->GreenWidth, f->BlueWidth, f->AlphaWidth}};
}

// Only the first four channels are ever read or written; any further ones are ignored.
int UsedChannels(const COLORFORMAT *f) { return f->ChannelCount < 4 ? f->ChannelCount : 4; }

// What the pixels are; None for layouts whose pixels are smaller than they claim to be, which
// are then neither read nor written.
PixelKind KindOf(const COLORFORMAT *f)
{
    // A zero-byte pixel can hold nothing, so the whole call is skipped.
    if (f->BytesPerPixel == 0)
        return PixelKind::None;
    if (!IsChannelFormat(f))
        return PixelKind::Packed;
    // Each check requires the bytes to hold every used channel: three half-float channels need at
    // least 6 bytes.
    const int n = UsedChannels(f);
    if (f->IsFloat) {
        if (f->ChannelBits == 32 && f->BytesPerPixel >= 4 * n)
            return PixelKind::Float32;
        if (f->ChannelBits == 16 && f->BytesPerPixel >= 2 * n)
            return PixelKind::Half;
        return PixelKind::None;
    }
    if (f->ChannelBits == 16 && f->BytesPerPixel >= 2 * n)
        return PixelKind::U16;
    if (f->ChannelBits == 8 && f->BytesPerPixel >= n)
        return PixelKind::U8;
    return PixelKind::None;
}

bool IsFloatKind(PixelKind k) { return k == PixelKind::Float32 || k == PixelKind::Half; }

// Masks, then shifts down: with green mask 0x7E0 and shift 5, the value 0xFFFF gives 63.
uint32_t Channel(uint32_t v, const Layout &l, int c) { return static_cast<uint32_t>(ShiftDown(v & l.Mask[c], l.Shift[c])); }

uint32_t PackArgb(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 24 | r << 16 | g << 8 | b; }

// Clamped to [0, 1] and truncated, so 0.5 gives 127; a NaN fails both comparisons and gives 0.
uint32_t FloatToByte(float f) { return f > 1.0f ? 255 : f > 0.0f ? static_cast<uint32_t>(f * 255.0f) : 0; }
uint32_t FloatToU16(float f) { return f > 1.0f ? 65535 : f > 0.0f ? static_cast<uint32_t>(f * 65535.0f) : 0; }

// 8-bit channels into the working layout: R8 fills all four, R8G8 gives (a, b, a, b).
uint32_t ReadU8Channels(const uint8_t *p, int n)
{
    // Three channels get alpha 255; four or more read the first four bytes as red, green, blue and
    // alpha.
    switch (n) {
    case 1: return p[0] * 0x01010101u;
    case 2: return PackArgb(p[0], p[1], p[0], p[1]);
    case 3: return PackArgb(p[0], p[1], p[2], 255);
    default: return PackArgb(p[0], p[1], p[2], p[3]);
    }
}

// The constants of one call, worked out before the pixel loop.
struct GeneralPlan
{
    PixelKind SrcKind, DstKind;
    Layout Src, Dst;                  // working layouts
    // Capped at 4 because a packed value is held in 32 bits.
    int SrcBytes;                     // bytes read from a packed source pixel (1-4)
    bool SrcPalette;                  // an 8-bit source reads its palette entries
    int DstWriteBytes;
    bool DstNearestEntry;             // a palette destination gets the nearest entry
    // ORed into every packed value written; kept 0 for 8- and 24-bit destinations.
    uint32_t DstUnused;
    int SrcChannels, DstChannels;
    bool Skip, KeyToAlpha, UseAlphaImage;
    // Compared with the palette index for palette sources, otherwise with the source value under
    // SrcMaskAll.
    uint32_t SkipKey, SrcMaskAll;
    // The transparent colour's red, green and blue as source channel values, compared per pixel by
    // the key-to-alpha test.
    uint32_t KeyChannel[3];
    int AlphaBytes;
    bool AlphaPalette;
    bool Rescale;
    int Drop[4];                      // source width - destination width
    unsigned SrcWidth[4];             // for alpha: the alpha image's when it is used
    // The low bits that narrowing discards, LowBits(Drop); 0 when the channel does not narrow.
    uint64_t Dropped[4];
    uint64_t Threshold[4][16];
};

GeneralPlan MakePlan(const BLIT_CALL &c)
{
    // Zero-initialised, so Dropped and Threshold stay 0 for channels that do not narrow.
    GeneralPlan p{};
    const COLORFORMAT *sf = c.SrcFormat, *df = c.DstFormat, *af = c.AlphaFormat;
    p.SrcKind = KindOf(sf);
    p.DstKind = KindOf(df);
    const bool srcChannels = p.SrcKind != PixelKind::Packed, dstChannels = p.DstKind != PixelKind::Packed;
    p.Src = srcChannels ? kWorkingArgb : FormatLayout(sf);
    p.Dst = dstChannels ? kWorkingArgb : FormatLayout(df);
    p.SrcBytes = sf->BytesPerPixel < 4 ? sf->BytesPerPixel : 4;
    p.SrcPalette = !srcChannels && sf->BitsPerPixel == 8;
    p.SrcChannels = UsedChannels(sf);
    p.DstChannels = UsedChannels(df);
    const int dstBits = df->BitsPerPixel;
    // Write size follows the bit count (16 gives 2 bytes) and falls back to 4, then is capped by
    // the bytes per pixel.
    p.DstWriteBytes = dstBits == 16 ? 2 : dstBits == 24 ? 3 : dstBits == 32 ? 4 : dstBits == 8 ? 1 : 4;
    if (p.DstWriteBytes > df->BytesPerPixel)
        p.DstWriteBytes = df->BytesPerPixel;
    // A one-byte packed destination whose colour masks reach above the low byte stores an encoded
    // colour, not the colour bits themselves.
    p.DstNearestEntry = !dstChannels && df->BytesPerPixel == 1 &&
                        ((df->RedMask | df->GreenMask | df->BlueMask) & ~0xFFu) != 0;
    p.DstUnused = dstBits == 24 || dstBits == 8 ? 0 : df->UnusedMask;

    const bool anyChannels = srcChannels || dstChannels;
    // Skipping, keying and the alpha image take part only when both sides are packed; the alpha
    // image also needs its pixel pointer.
    p.Skip = c.Skip && !anyChannels;
    p.KeyToAlpha = c.KeyToAlpha && !anyChannels;
    p.UseAlphaImage = c.UseAlphaImage && !anyChannels && c.Alpha;
    p.AlphaBytes = af->BytesPerPixel < 4 ? af->BytesPerPixel : 4;
    p.AlphaPalette = af->BitsPerPixel == 8;

    p.SrcMaskAll = sf->RedMask | sf->GreenMask | sf->BlueMask | sf->AlphaMask;
    // With KeyToAlpha the colour is kept whole; otherwise it is cut to the source's size and
    // masks, so a 16-bit source with colour 0x12345678 and all 16 bits in its masks gets 0x5678.
    if (c.KeyToAlpha)
        p.SkipKey = c.TransparentColor;
    else if (sf->BitsPerPixel == 8)
        p.SkipKey = c.TransparentColor & 0xFF;
    else if (sf->BitsPerPixel == 16)
        p.SkipKey = c.TransparentColor & 0xFFFF & p.SrcMaskAll;
    else if (sf->BitsPerPixel == 24)
        p.SkipKey = c.TransparentColor & 0xFFFFFF & p.SrcMaskAll;
    else
        p.SkipKey = c.TransparentColor & p.SrcMaskAll;

    if (p.KeyToAlpha) {
        const uint32_t t = c.TransparentColor;
        // The colour is encoded in the source format, then taken apart: palette sources read the
        // chosen entry's bytes 2, 1 and 0 as red, green and blue, so any index with the same entry
        // colour matches.
        const uint32_t k = EncodeFormatColor(sf, (t >> 16) & 0xFF, (t >> 8) & 0xFF, t & 0xFF, 255);
        if (p.SrcPalette) {
            p.KeyChannel[R] = sf->Palette[k & 0xFF][2];
            p.KeyChannel[G] = sf->Palette[k & 0xFF][1];
            p.KeyChannel[B] = sf->Palette[k & 0xFF][0];
        } else {
            for (int ch = R; ch <= B; ++ch)
                p.KeyChannel[ch] = Channel(k, p.Src, ch);
        }
    }

    for (int ch = R; ch <= A; ++ch)
        p.SrcWidth[ch] = p.Src.Width[ch];
    // The alpha image's alpha comes from its red field, so that field's width is the source alpha
    // width.
    if (p.UseAlphaImage)
        p.SrcWidth[A] = af->RedWidth;
    // Only red, green and an alpha-image width mismatch turn rescaling on; blue or source-alpha
    // differences alone do not.
    p.Rescale = p.Src.Width[R] != p.Dst.Width[R] || p.Src.Width[G] != p.Dst.Width[G] ||
                (p.UseAlphaImage && af->RedWidth != p.Dst.Width[A]);
    // Float and 16-bit destinations take the channel path, which never rescales.
    if (IsFloatKind(p.DstKind) || p.DstKind == PixelKind::U16)
        p.Rescale = false;
    for (int ch = R; ch <= A; ++ch) {
        p.Drop[ch] = static_cast<int>(p.SrcWidth[ch]) - static_cast<int>(p.Dst.Width[ch]);
        if (p.Drop[ch] > 0) {
            p.Dropped[ch] = LowBits(static_cast<unsigned>(p.Drop[ch]));
            for (int i = 0; i < 16; ++i)
                p.Threshold[ch][i] = ShiftUp(kDitherMatrix[i], static_cast<unsigned>(p.Drop[ch])) >> 4;
        }
    }
    return p;
}

// Widening keeps full scale full: (c << n) + c * (2^n - 1) / (2^sourceWidth - 1).
uint64_t Adapt(const GeneralPlan &p, int ch, uint64_t c)
{
    const int d = p.Drop[ch];
    // No change without rescaling, for equal widths, or for a channel the source lacks.
    if (!p.Rescale || d == 0 || p.SrcWidth[ch] == 0)
        return c;
    // Narrowing truncates here; rounding up is left to Field.
    if (d > 0)
        return ShiftDown(c, static_cast<unsigned>(d));
    const unsigned n = static_cast<unsigned>(-d);
    // Widening 5 bits to 8: 31 gives 248 + 31 * 7 / 31 = 255, and 16 gives 128 + 3 = 131.
    return ShiftUp(c, n) + c * LowBits(n) / LowBits(p.SrcWidth[ch]);
}

struct DitherState
{
    // Running sums of dropped bits, one per channel, carried across every pixel and row of the
    // call.
    uint64_t Acc[4] = {};
};

// One channel field of the packed value; with the rescale flag rounded by the dither mode
// from the bits the narrowing dropped, and limited to the destination mask.
uint64_t Field(const GeneralPlan &p, int mode, DitherState &ds, int ch, uint64_t c, uint64_t raw, bool round,
               int cell)
{
    const uint64_t mask = p.Dst.Mask[ch];
    if (!p.Rescale)
        return ShiftUp(c, p.Dst.Shift[ch]);
    uint64_t f = ShiftUp(c, p.Dst.Shift[ch]) & mask;
    if (round && p.Drop[ch] > 0 && p.SrcWidth[ch] != 0) {
        const uint64_t dropped = raw & p.Dropped[ch];
        bool up = false;
        // Mode 1 is ordered dither: round up when the dropped bits exceed this cell's threshold.
        if (mode == 1) {
            up = dropped > p.Threshold[ch][cell];
        } else if (mode == 2) {
            // Mode 2 sums dropped bits and rounds up once the sum passes the dropped mask, keeping
            // its low bits: dropping 3 bits, 5 then 5 gives 10, which rounds up and leaves 2.
            // Other modes truncate.
            ds.Acc[ch] += dropped;
            if (ds.Acc[ch] > p.Dropped[ch]) {
                up = true;
                ds.Acc[ch] &= p.Dropped[ch];
            }
        }
        if (up)
            f += ShiftUp(1, p.Dst.Shift[ch]);
    }
    // Rounding up the top value would overflow the field: red at 0xF800 plus 0x800 clamps back to
    // 0xF800.
    return f > mask ? mask : f;
}

}  // namespace

int BaseImageBlit_General(const BLIT_CALL &c)
{
    const GeneralPlan p = MakePlan(c);
    // Either side unusable: nothing is written, yet the call still reports 0.
    if (p.SrcKind == PixelKind::None || p.DstKind == PixelKind::None)
        return 0;
    const COLORFORMAT *sf = c.SrcFormat, *df = c.DstFormat, *af = c.AlphaFormat;
    const int sBpp = sf->BytesPerPixel, dBpp = df->BytesPerPixel, aBpp = af->BytesPerPixel;
    const bool dstHasAlpha = p.Dst.Width[A] != 0;
    // All ones of the destination alpha field, such as 0xFF or 1; 0 when the destination has no
    // alpha.
    const uint32_t fullAlpha = static_cast<uint32_t>(ShiftDown(p.Dst.Mask[A], p.Dst.Shift[A]));
    DitherState ds;

    for (int j = 0; j < c.Height; ++j) {
        const uint8_t *srcRow = c.Src + static_cast<intptr_t>(j) * c.SrcPitch;
        // Null without an alpha image; it is read only when UseAlphaImage, which requires the
        // pointer.
        const uint8_t *alphaRow = c.Alpha ? c.Alpha + static_cast<intptr_t>(j) * c.AlphaPitch : nullptr;
        uint8_t *dstRow = c.Dst + static_cast<intptr_t>(j) * c.DstPitch;
        for (int i = 0; i < c.Width; ++i) {
            const uint8_t *s = srcRow + static_cast<intptr_t>(i) * sBpp;
            // Mirroring reverses the destination column only; the source is still read left to
            // right.
            uint8_t *d = dstRow + static_cast<intptr_t>(c.Mirror ? c.Width - 1 - i : i) * dBpp;

            // Read the source: a working value v, or float or 16-bit channels.
            uint32_t v = 0, index = 0;
            // Channels the source lacks read as full, so a three-channel float source gets alpha
            // 1.0.
            float f[4] = {1.0f, 1.0f, 1.0f, 1.0f};
            uint32_t u[4] = {65535, 65535, 65535, 65535};
            switch (p.SrcKind) {
            case PixelKind::Packed:
                if (p.SrcPalette) {
                    // The index is kept for the skip test, which compares indices rather than
                    // colours.
                    index = s[0];
                    v = PaletteEntryValue(sf, index);
                } else {
                    v = ReadPixelValue(s, p.SrcBytes);
                }
                break;
            case PixelKind::Float32:
                for (int ch = 0; ch < p.SrcChannels; ++ch)
                    f[ch] = ReadF32(s + 4 * ch);
                break;
            case PixelKind::Half:
                for (int ch = 0; ch < p.SrcChannels; ++ch)
                    f[ch] = HalfToFloat(ReadU16(s + 2 * ch));
                break;
            case PixelKind::U16:
                for (int ch = 0; ch < p.SrcChannels; ++ch)
                    u[ch] = ReadU16(s + 2 * ch);
                break;
            case PixelKind::U8:
                v = ReadU8Channels(s, p.SrcChannels);
                break;
            case PixelKind::None:
                break;
            }
            const bool srcFloat = IsFloatKind(p.SrcKind), srcU16 = p.SrcKind == PixelKind::U16;

            // Float and 16-bit integer destinations take the channels as they are.
            if (IsFloatKind(p.DstKind) || p.DstKind == PixelKind::U16) {
                uint32_t out16[4];
                for (int ch = 0; ch < 4; ++ch) {
                    if (srcFloat) {
                        out16[ch] = FloatToU16(f[ch]);
                    } else if (srcU16) {
                        f[ch] = u[ch] / 65535.0f;
                        out16[ch] = u[ch];
                    } else {
                        // A packed channel is scaled by its field's range: 5-bit 16 gives 16 / 31
                        // as a float and 33824 as 16-bit; an absent channel reads as full.
                        const uint32_t range = static_cast<uint32_t>(ShiftDown(p.Src.Mask[ch], p.Src.Shift[ch]));
                        const uint32_t value = Channel(v, p.Src, ch);
                        f[ch] = range == 0 ? 1.0f : static_cast<float>(value) / static_cast<float>(range);
                        out16[ch] = range == 0 ? 65535 : static_cast<uint32_t>(uint64_t(value) * 65535 / range);
                    }
                }
                // Only the destination's own channels are written.
                for (int ch = 0; ch < p.DstChannels; ++ch) {
                    if (p.DstKind == PixelKind::Float32)
                        WriteF32(d + 4 * ch, f[ch]);
                    else if (p.DstKind == PixelKind::Half)
                        WriteU16(d + 2 * ch, FloatToHalf(f[ch]));
                    else
                        WriteU16(d + 2 * ch, static_cast<uint16_t>(out16[ch]));
                }
                // This path ends here, so skipping, keying, the alpha image and dithering never
                // apply to it.
                continue;
            }
            // Float and 16-bit sources enter the working layout at 8 bits; 16-bit keeps the high
            // byte, so 0x1234 gives 0x12.
            if (srcFloat)
                v = PackArgb(FloatToByte(f[R]), FloatToByte(f[G]), FloatToByte(f[B]), FloatToByte(f[A]));
            else if (srcU16)
                v = PackArgb(u[R] >> 8, u[G] >> 8, u[B] >> 8, u[A] >> 8);

            // A skipped pixel leaves the destination untouched.
            if (p.Skip && (p.SrcPalette ? index == p.SkipKey : (v & p.SrcMaskAll) == p.SkipKey))
                continue;

            uint32_t alphaSource = 0;
            if (p.UseAlphaImage) {
                const uint8_t *ap = alphaRow + static_cast<intptr_t>(i) * aBpp;
                // An 8-bit alpha image reads its palette entry; others read the value itself.
                const uint32_t av = p.AlphaPalette ? PaletteEntryValue(af, ap[0]) : ReadPixelValue(ap, p.AlphaBytes);
                alphaSource = static_cast<uint32_t>(ShiftDown(av & af->RedMask, af->RedShift));
            }

            const uint64_t r = Channel(v, p.Src, R), g = Channel(v, p.Src, G), b = Channel(v, p.Src, B);
            uint64_t a;
            uint64_t alphaRaw = 0;
            bool roundAlpha = false;
            if (dstHasAlpha && p.KeyToAlpha) {
                // Keying compares colour channels, not raw values, and gives alpha 0 or full.
                a = r == p.KeyChannel[R] && g == p.KeyChannel[G] && b == p.KeyChannel[B] ? 0 : fullAlpha;
            } else {
                if (p.UseAlphaImage) {
                    alphaRaw = alphaSource;
                    a = Adapt(p, A, alphaRaw);
                    roundAlpha = true;
                } else if (p.Src.Width[A] == 0) {
                    // A source without alpha gives full alpha, and a destination without alpha
                    // gets 0.
                    a = fullAlpha;
                } else if (!dstHasAlpha) {
                    a = 0;
                } else {
                    alphaRaw = Channel(v, p.Src, A);
                    a = Adapt(p, A, alphaRaw);
                    roundAlpha = true;
                }
                // Alpha from red is the raw red value; a destination without alpha takes none.
                if (c.AlphaFromRed) {
                    // Not adapted or rounded, so a red wider than the destination alpha is only
                    // cut by the mask when rescaling.
                    a = dstHasAlpha ? r : 0;
                    roundAlpha = false;
                }
            }

            uint64_t rr = Adapt(p, R, r), gg = Adapt(p, G, g), bb = Adapt(p, B, b);
            const bool keepColor = !c.ClearColor;
            // Clearing colour also turns off colour rounding, so black stays black.
            if (!keepColor)
                rr = gg = bb = 0;
            const int cell = (i & 3) + (j & 3) * 4;
            // Each field is rounded and clamped separately, alpha first, in the order that updates
            // the dither sums.
            const uint32_t packed = static_cast<uint32_t>(
                Field(p, c.DitherMode, ds, A, a, alphaRaw, roundAlpha, cell) |
                Field(p, c.DitherMode, ds, B, bb, b, keepColor, cell) |
                Field(p, c.DitherMode, ds, G, gg, g, keepColor, cell) |
                Field(p, c.DitherMode, ds, R, rr, r, keepColor, cell));

            if (p.DstKind == PixelKind::U8) {
                // The working value is split into red, green, blue, alpha bytes, of which the
                // first DstChannels are stored.
                const uint8_t bytes[4] = {uint8_t(packed >> 16), uint8_t(packed >> 8), uint8_t(packed),
                                          uint8_t(packed >> 24)};
                for (int ch = 0; ch < p.DstChannels; ++ch)
                    d[ch] = bytes[ch];
            } else if (p.DstNearestEntry) {
                // The channels are encoded into the destination format and the low byte stored.
                d[0] = static_cast<uint8_t>(EncodeFormatColor(df, Channel(packed, p.Dst, R), Channel(packed, p.Dst, G),
                                                              Channel(packed, p.Dst, B), Channel(packed, p.Dst, A)));
            } else {
                // The unused bits are set on every written pixel.
                WritePixelValue(d, p.DstWriteBytes, packed | p.DstUnused);
            }
        }
    }
    return 0;
}

}  // namespace Nimbal
