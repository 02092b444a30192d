// The colour-matching blit: the worked results of its paths, the fast conversion tables held
// against the general conversion, and a property test that no pairing or option writes
// outside the destination rectangle.
#include "NmBaseImage.h"
#include "NmBaseImageBlit.h"

#include "NmImageFormats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Nimbal;

using NimbalTest::MaskFormat;
using NimbalTest::ChannelFormat;

namespace {

// Zero-fills a COLORFORMAT before handing it to the given initialiser, so any field the
// initialiser leaves alone reads as 0, and returns the result by value.
COLORFORMAT Standard(void (*init)(COLORFORMAT *))
{
    COLORFORMAT f = {};
    init(&f);
    return f;
}

COLORFORMAT Grey8() { return Standard(InitColorFormatGray8); }
// The alpha argument goes straight to InitColorFormatPal8Default; the tests pass 0 for the plain
// default palette and 1 where they name it a palette with alpha.
COLORFORMAT Pal8(int alpha)
{
    COLORFORMAT f = {};
    InitColorFormatPal8Default(&f, alpha);
    return f;
}

// Each mask layout gives the bits per pixel and then four masks. The last is nonzero only in the
// A-named layouts, and the X-named layouts leave their spare bits out of every mask.
const COLORFORMAT kR5G6B5 = MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0);
const COLORFORMAT kX1R5G5B5 = MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0);
const COLORFORMAT kA1R5G5B5 = MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
// These two keep the spare or alpha bit at the bottom, so each colour sits one bit higher than in
// X1R5G5B5.
const COLORFORMAT kR5G5B5X1 = MaskFormat(16, 0xF800, 0x7C0, 0x3E, 0);
const COLORFORMAT kR5G5B5A1 = MaskFormat(16, 0xF800, 0x7C0, 0x3E, 0x1);
const COLORFORMAT kA4R4G4B4 = MaskFormat(16, 0xF00, 0xF0, 0xF, 0xF000);
const COLORFORMAT kR8G8B8 = MaskFormat(24, 0xFF0000, 0xFF00, 0xFF, 0);
const COLORFORMAT kB8G8R8 = MaskFormat(24, 0xFF, 0xFF00, 0xFF0000, 0);
const COLORFORMAT kX8R8G8B8 = MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
const COLORFORMAT kA8R8G8B8 = MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
const COLORFORMAT kX8B8G8R8 = MaskFormat(32, 0xFF, 0xFF00, 0xFF0000, 0);
const COLORFORMAT kA8B8G8R8 = MaskFormat(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
const COLORFORMAT kA2R10G10B10 = MaskFormat(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000);
// Channel layouts take a channel count, the bits per channel and a flag that FloatAndWideChannels
// sets for its float and half formats.
const COLORFORMAT kR8 = ChannelFormat(1, 8, 0);
const COLORFORMAT kR8G8 = ChannelFormat(2, 8, 0);

// One field per trailing argument of ConvertBlitPixelRect, in the order BlitRow passes them; the
// zero defaults leave every option off.
struct Options
{
    int Mirror = 0, KeyToAlpha = 0;
    uint32_t Key = 0;
    int Dither = 0, Clear = 0, AlphaFromRed = 0, Skip = 0, Remap = 0;
};

using Bytes = std::vector<uint8_t>;

// Converts a row of source pixels (given as bytes) and returns the destination bytes.
Bytes BlitRow(const COLORFORMAT &dst, const COLORFORMAT &src, const Bytes &srcBytes, const Options &o = {},
              const Bytes &before = {}, int *result = nullptr, const Bytes *alpha = nullptr,
              const COLORFORMAT *alphaFormat = nullptr)
{
    // The width follows from the source bytes, so a trailing partial pixel is dropped.
    const int width = int(srcBytes.size()) / src.BytesPerPixel;
    // Unless the caller supplies earlier contents, the destination starts as 0xCD bytes so that
    // skipped pixels stay visible. A layout with zero bytes per pixel (the packed 4-bit one) gets
    // one byte per pixel, more than it needs.
    Bytes out = before.empty() ? Bytes(size_t(width) * (dst.BytesPerPixel ? dst.BytesPerPixel : 1), 0xCD) : before;
    const RECT rect = {0, 0, width, 1};
    // With a single row, each buffer's size doubles as its pitch; the rectangle covers the whole
    // row and lands at the destination's origin.
    const int r = ConvertBlitPixelRect(out.data(), int(out.size()), &dst, srcBytes.data(), int(srcBytes.size()), &src,
                                       alpha ? alpha->data() : nullptr, alpha ? int(alpha->size()) : 0, alphaFormat,
                                       POINT{0, 0}, &rect, o.Mirror, o.KeyToAlpha, o.Key, o.Dither, o.Clear,
                                       o.AlphaFromRed, o.Skip, o.Remap);
    if (result)
        *result = r;
    return out;
}

// Little-endian bytes of the low n bytes of v: Le(0xF800, 2) is {0x00, 0xF8}.
Bytes Le(uint32_t v, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

// Reads pixel number at as an n-byte little-endian value, taking pixels to be n bytes apart:
// Value(b, 1, 2) combines b[2] with b[3] << 8.
uint32_t Value(const Bytes &b, int at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint32_t(b[size_t(at) * n + i]) << (8 * i);
    return v;
}

// One pixel through the blit; its value as a little-endian number.
uint32_t One(const COLORFORMAT &dst, const COLORFORMAT &src, uint32_t pixel, const Options &o = {})
{
    // The pixel is written in the source layout's byte count and read back in the destination's.
    const Bytes out = BlitRow(dst, src, Le(pixel, src.BytesPerPixel), o);
    return Value(out, 0, dst.BytesPerPixel);
}

// Copies the floats' own bytes in host order, which matches how the tests read float results back
// with memcpy.
Bytes Floats(std::initializer_list<float> values)
{
    Bytes b(values.size() * 4);
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
}

}  // namespace

TEST(BaseImageBlitTest, WorkedConversions)
{
    struct Case
    {
        const char *Name;
        COLORFORMAT Dst, Src;
        uint32_t Pixel;
        Options Opt;
        uint32_t Expected;
    };
    // Skip is set with a key of 0x1234, which equals none of the pixels it is used with, so
    // nothing is skipped. The case names use it to reach the general conversion. The two 565 to X8
    // cases show the difference: the table gives 0x00F8FCF8 and the general conversion gives
    // 0xFFFFFFFF.
    Options skipOther;
    skipOther.Skip = 1;
    skipOther.Key = 0x1234;
    // In dither mode 1 the corner's threshold is 0, so any dropped bits raise the kept value by
    // one. Green 0x7F keeps 7 and drops 0xF, giving 8. Blue 0x01 gives 1. Alpha 0x80 drops nothing
    // and stays 8.
    Options dither;
    dither.Dither = 1;
    // Key 0x00FF00FF matches the source 0xFFFF00FF even though the top byte differs, so the X8
    // spare byte takes no part in the comparison.
    Options key;
    key.KeyToAlpha = 1;
    key.Key = 0x00FF00FF;
    // The same-layout key 0x001F differs from the pixel 0x801F only in the spare top bit. The
    // pixel is therefore written rather than left at 0xCDCD.
    Options skip555;
    skip555.Skip = 1;
    skip555.Key = 0x001F;
    // Clear with alpha from red turns 0x00804020 into 0x80000000: the colour goes to zero and
    // red's 0x80 becomes alpha.
    Options clearRed;
    clearRed.Clear = 1;
    clearRed.AlphaFromRed = 1;
    // The general widening scales to full range and truncates: 5-bit 16 gives 16 * 255 / 31 = 131
    // (0x83), and 4-bit 7 gives 7 * 255 / 15 = 119 (0x77). The tables shift instead: 565 0x0841
    // holds 1, 2, 1 and gives 8, 8, 8. From X1R5G5B5, green's low bit is repeated, so 0x0421 gives
    // green 3 (0x0861). From R5G5B5X1 that bit stays 0, so 31 becomes 62 (0xFFDF).
    const Case cases[] = {
        {"565 to X8 by the table widens by shifting", kX8R8G8B8, kR5G6B5, 0xFFFF, {}, 0x00F8FCF8},
        {"565 to X8 through the general conversion keeps full scale", kX8R8G8B8, kR5G6B5, 0xFFFF, skipOther, 0xFFFFFFFF},
        {"A8 to A4 narrows", kA4R4G4B4, kA8R8G8B8, 0x80FF7F01, {}, 0x8F70},
        {"A8 to A4 with ordered dither at the corner", kA4R4G4B4, kA8R8G8B8, 0x80FF7F01, dither, 0x8F81},
        {"the key becomes alpha 0", kA8R8G8B8, kX8R8G8B8, 0xFFFF00FF, key, 0x00FF00FF},
        {"other colours get full alpha", kA8R8G8B8, kX8R8G8B8, 0xFFFF00FE, key, 0xFFFF00FE},
        {"a same-layout skip compares the whole value", kX1R5G5B5, kX1R5G5B5, 0x801F, skip555, 0x801F},
        {"clear colour with alpha from red", kA8R8G8B8, kX8R8G8B8, 0x00804020, clearRed, 0x80000000},
        {"general: 5-bit 16 widens to 131", kX8R8G8B8, kX1R5G5B5, 0x4000, skipOther, 0xFF830000},
        {"general: 5-bit 31 and 1-bit alpha widen to 255", kA8R8G8B8, kA1R5G5B5, 0xFC00, skipOther, 0xFFFF0000},
        {"general: 4-bit channels widen to 119", kA8R8G8B8, kA4R4G4B4, 0x7777, skipOther, 0x77777777},
        {"general: ten-bit channels narrow", kA8R8G8B8, kA2R10G10B10, 0xFFFFFFFF, skipOther, 0xFFFFFFFF},
        // Table A.
        {"R8 to X8 replicates", kX8R8G8B8, kR8, 0x12, {}, 0x12121212},
        {"R8G8 to A8B8G8R8", kA8B8G8R8, kR8G8, 0x3412, {}, 0x34123412},
        {"565 to A8B8G8R8", kA8B8G8R8, kR5G6B5, 0xFFFF, {}, 0xFFF8FCF8},
        {"565 0x0841 to A8B8G8R8", kA8B8G8R8, kR5G6B5, 0x0841, {}, 0xFF080808},
        {"565 to R8G8B8", kR8G8B8, kR5G6B5, 0xFFFF, {}, 0xF8FCF8},
        {"X1R5G5B5 white to 565", kR5G6B5, kX1R5G5B5, 0x7FFF, {}, 0xFFFF},
        {"X1R5G5B5 repeats green's low bit", kR5G6B5, kX1R5G5B5, 0x0421, {}, 0x0861},
        {"R5G5B5X1 to 565", kR5G6B5, kR5G5B5X1, 0xFFFE, {}, 0xFFDF},
        {"R5G5B5X1 to X1R5G5B5 sets the top bit", kX1R5G5B5, kR5G5B5X1, 0xFFFE, {}, 0xFFFF},
        {"B8G8R8 red to X1R5G5B5 sets the top bit", kX1R5G5B5, kB8G8R8, 0x0000FF, {}, 0xFC00},
        {"R8G8B8 red to X1R5G5B5 leaves it clear", kX1R5G5B5, kR8G8B8, 0xFF0000, {}, 0x7C00},
        {"A8 to X8 keeps alpha in the unused byte", kX8R8G8B8, kA8R8G8B8, 0x80112233, {}, 0x80112233},
        {"A8R8G8B8 to A8B8G8R8 swaps", kA8B8G8R8, kA8R8G8B8, 0x80112233, {}, 0x80332211},
        {"A1R5G5B5 set alpha to A8B8G8R8", kA8B8G8R8, kA1R5G5B5, 0xFC00, {}, 0xFF0000F8},
        {"A1R5G5B5 clear alpha to A8B8G8R8", kA8B8G8R8, kA1R5G5B5, 0x7C00, {}, 0x000000F8},
        {"grey ramp 255 to X1R5G5B5", kX1R5G5B5, Grey8(), 255, {}, 0x7FFF},
        {"grey ramp 8 to X1R5G5B5", kX1R5G5B5, Grey8(), 8, {}, 0x0421},
    };
    // Each failure names its case.
    for (const Case &c : cases)
        EXPECT_EQ(One(c.Dst, c.Src, c.Pixel, c.Opt), c.Expected) << c.Name;

    // Table B.
    Options b;
    // The B8G8R8 bytes 0x8000FF hold red 0xFF, green 0 and blue 0x80, which equals key 0x00FF0080,
    // so alpha comes out 0.
    b.KeyToAlpha = 1;
    b.Key = 0x00FF0080;
    EXPECT_EQ(One(kA8R8G8B8, kB8G8R8, 0x8000FF, b), 0x00FF0080u);
    // 565 0xF83F holds red 31, green 1 and blue 31. The match ignores green's lowest bit, so the
    // pixel counts as the key and A1R5G5B5 gets its alpha bit clear: 0x7C1F.
    b.Key = 0x00FF00FF;
    EXPECT_EQ(One(kA1R5G5B5, kR5G6B5, 0xF83F, b), 0x7C1Fu) << "green's lowest bit does not take part";
    // From X1R5G5B5 the spare top bit is compared too: 0x801F keeps alpha 0xFF, while 0x001F
    // matches and gets 0.
    b.Key = 0x000000FF;
    EXPECT_EQ(One(kA8R8G8B8, kX1R5G5B5, 0x801F, b), 0xFF0000F8u) << "the top bit keeps it from matching";
    EXPECT_EQ(One(kA8R8G8B8, kX1R5G5B5, 0x001F, b), 0x000000F8u);

    // R8 to R8G8 writes every pixel, the last one too.
    Bytes nine;
    // Nine pixels, an odd count, so the last one is converted on its own. Index i + 1 lands in
    // both bytes, giving 0x0101 times its value.
    for (uint8_t i = 1; i <= 9; ++i)
        nine.push_back(i);
    const Bytes pairs = BlitRow(kR8G8, kR8, nine);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(Value(pairs, i, 2), uint32_t((i + 1) * 0x0101)) << i;

    // Two black pixels to A1R5G5B5 become 0x8000 each.
    const Bytes black = BlitRow(kA1R5G5B5, kR5G6B5, Bytes(4, 0));
    EXPECT_EQ(Value(black, 0, 2), 0x8000u);
    EXPECT_EQ(Value(black, 1, 2), 0x8000u);
}

TEST(BaseImageBlitTest, FloatAndWideChannels)
{
    // A third argument of 1 marks float (32-bit) or half (16-bit) channels; 0 marks integer ones.
    const COLORFORMAT f4 = ChannelFormat(4, 32, 1), h2 = ChannelFormat(2, 16, 1), u16x4 = ChannelFormat(4, 16, 0);
    // Above 1 saturates, below 0 is 0, the rest truncates.
    EXPECT_EQ(Value(BlitRow(kA8R8G8B8, f4, Floats({1.5f, 0.5f, -1.0f, 1.0f})), 0, 4), 0xFFFF7F00u);

    // Mask pixels to floats, missing channels 1.0; a half image keeps its first two channels.
    Bytes out = BlitRow(f4, kR5G6B5, Le(0xF800, 2));
    float f[4];
    std::memcpy(f, out.data(), 16);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 0.0f);
    EXPECT_EQ(f[3], 1.0f);
    // The half image has room for two channels, so only red 1.0 and green 0.0 are kept.
    out = BlitRow(h2, kA8R8G8B8, Le(0x00FF0000, 4));
    EXPECT_EQ(Value(out, 0, 2), FloatToHalf(1.0f));
    EXPECT_EQ(Value(out, 1, 2), FloatToHalf(0.0f));

    // 16-bit integer channels scale by 65535 and back by the high byte.
    out = BlitRow(u16x4, kA8R8G8B8, Le(0x80FF0001, 4));
    EXPECT_EQ(Value(out, 0, 2), 65535u);
    EXPECT_EQ(Value(out, 2, 2), 257u);
    EXPECT_EQ(Value(out, 3, 2), 0x80u * 65535 / 255);
    EXPECT_EQ(Value(BlitRow(kA8R8G8B8, u16x4, out), 0, 4), 0x80FF0001u);

    // Equal channel layouts copy raw, even with mirror (which has no effect there).
    Options mirror;
    // Two four-float pixels; a mirrored conversion would swap them, yet the output equals the
    // input.
    mirror.Mirror = 1;
    const Bytes two = Floats({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(BlitRow(f4, f4, two, mirror), two);
}

TEST(BaseImageBlitTest, PathsBeforeTheConversions)
{
    // An empty rectangle is refused and writes nothing.
    Bytes dst(4, 0xCD);
    // Left equals right, so the rectangle has zero width; the untouched 0xCD bytes show nothing
    // was written.
    const Bytes src(4, 1);
    const RECT empty = {2, 0, 2, 1};
    EXPECT_EQ(ConvertBlitPixelRect(dst.data(), 4, &kA8R8G8B8, src.data(), 4, &kA8R8G8B8, nullptr, 0, nullptr,
                                   POINT{0, 0}, &empty, 0, 0, 0, 0, 0, 0, 0, 0),
              -1);
    EXPECT_EQ(dst, Bytes(4, 0xCD));
    // A null rectangle is refused with the same -1.
    EXPECT_EQ(ConvertBlitPixelRect(dst.data(), 4, &kA8R8G8B8, src.data(), 4, &kA8R8G8B8, nullptr, 0, nullptr,
                                   POINT{0, 0}, nullptr, 0, 0, 0, 0, 0, 0, 0, 0),
              -1);

    // The plain index copy returns the highest index.
    int result = 0;
    // With equal index formats the indices copy unchanged and the result is the largest one, 5; an
    // all-zero row gives 0.
    EXPECT_EQ(BlitRow(Grey8(), Grey8(), {0, 5, 3}, {}, {}, &result), (Bytes{0, 5, 3}));
    EXPECT_EQ(result, 5);
    BlitRow(Grey8(), Grey8(), {0, 0}, {}, {}, &result);
    EXPECT_EQ(result, 0);

    // Identical palettes with remapping are a plain copy; different ones map to the nearest entry.
    Options remap;
    // Remap over the same grey palette copies and returns the largest index, 9. Into the default
    // palette the indices are mapped instead: grey 0 to entry 0 and grey 255 to entry 127. That
    // call returns 0.
    remap.Remap = 1;
    BlitRow(Grey8(), Grey8(), {7, 9}, remap, {}, &result);
    EXPECT_EQ(result, 9);
    const Bytes mapped = BlitRow(Pal8(0), Grey8(), {0, 255, 36}, remap, {}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(mapped[0], 0);
    EXPECT_EQ(mapped[1], 127) << "white in the default palette";

    // Mask pixels into a palette match unscaled channels: a 5-bit 31 is matched as 31.
    EXPECT_EQ(BlitRow(Grey8(), kR5G6B5, Le(0xFFFF, 2))[0], 42) << "grey nearest to (31, 63, 31)";

    // 4-bit packing: first pixel in the low nibble; an odd width ends with the lone pixel.
    COLORFORMAT nibbles = Grey8();
    // Four bits per pixel with zero bytes per pixel marks the packed index layout.
    nibbles.BitsPerPixel = 4;
    nibbles.BytesPerPixel = 0;
    const COLORFORMAT grey = Grey8();
    // Three indices fill one and a half bytes. 1 and 2 share 0x21, and 3 sits alone in the low
    // nibble of 0x03, whose high nibble is cleared from the 0xCD fill.
    Bytes packed(2, 0xCD);
    const Bytes idx = {1, 2, 3};
    const RECT three = {0, 0, 3, 1};
    EXPECT_EQ(ConvertBlitPixelRect(packed.data(), 2, &nibbles, idx.data(), 3, &grey, nullptr, 0, nullptr,
                                   POINT{0, 0}, &three, 0, 0, 0, 0, 0, 0, 0, 0),
              0);
    EXPECT_EQ(packed, (Bytes{0x21, 0x03}));
    // Starting at x = 3 would begin mid-byte, and the call is refused with -1.
    EXPECT_EQ(ConvertBlitPixelRect(packed.data(), 2, &nibbles, idx.data(), 3, &grey, nullptr, 0, nullptr,
                                   POINT{3, 0}, &three, 0, 0, 0, 0, 0, 0, 0, 0),
              -1) << "odd destination x";

    // Mirrored same-layout copies reverse the row; so do mirrored general conversions.
    Options mirror;
    mirror.Mirror = 1;
    // The nine bytes are three R8G8B8 pixels, so the mirror reverses pixel order but keeps each
    // pixel's bytes in order.
    EXPECT_EQ(BlitRow(kR8G8B8, kR8G8B8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, mirror), (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
    // Le(0x001F0000, 4) is two 565 pixels, black then pure blue; mirrored, the blue one comes
    // first as 0xFF0000FF.
    const Bytes mirrored = BlitRow(kA8R8G8B8, kR5G6B5, Le(0x001F0000, 4), mirror);
    EXPECT_EQ(Value(mirrored, 0, 4), 0xFF0000FFu);
    EXPECT_EQ(Value(mirrored, 1, 4), 0xFF000000u);

    // X8R8G8B8 skipping onto A8R8G8B8: key pixels stay, the rest become opaque.
    Options skip;
    skip.Skip = 1;
    // The key's top byte 0xAA is not compared against the X8 source. So 0x00123456 matches and
    // leaves the 0x11 bytes as they were, while 0x00010203 is written with alpha 0xFF.
    skip.Key = 0xAA123456;
    const Bytes kept = BlitRow(kA8R8G8B8, kX8R8G8B8, [] {
        Bytes b = Le(0x00123456, 4), c = Le(0x00010203, 4);
        b.insert(b.end(), c.begin(), c.end());
        return b;
    }(), skip, Bytes(8, 0x11));
    EXPECT_EQ(Value(kept, 0, 4), 0x11111111u);
    EXPECT_EQ(Value(kept, 1, 4), 0xFF010203u);

    // A grey-ramp alpha image gives its index bytes as alpha.
    const Bytes alpha = {0x40, 0xC0};
    // Each alpha byte goes into its pixel's alpha, over the 0x7F colour bytes of the X8 source;
    // the alpha buffer's size serves as its pitch.
    const Bytes withAlpha = BlitRow(kA8R8G8B8, kX8R8G8B8, Bytes(8, 0x7F), {}, {}, nullptr, &alpha, &grey);
    EXPECT_EQ(Value(withAlpha, 0, 4), 0x407F7F7Fu);
    EXPECT_EQ(Value(withAlpha, 1, 4), 0xC07F7F7Fu);
}

TEST(BaseImageBlitTest, DitherModesRoundWhatNarrowingDrops)
{
    Options mode2;
    mode2.Dither = 2;
    // Every source byte is 3. Red and blue drop 3 bits and green drops 2, and each channel's
    // dropped part carries on to the next pixel. Red and blue sum to 3, then 6, then 9 (giving 1
    // with 1 left), then 4. Green sums to 3, then 6 (1, with 2 left), then 5 (1, with 1 left),
    // then 4 (1).
    const Bytes row = BlitRow(kR5G6B5, kX8R8G8B8, Bytes(16, 0x03), mode2);
    // 3 of 7 dropped from red and blue, 3 of 3 from green, carried from pixel to pixel.
    EXPECT_EQ(Value(row, 0, 2), 0x0000u);
    EXPECT_EQ(Value(row, 1, 2), 0x0020u);
    EXPECT_EQ(Value(row, 2, 2), 0x0821u);
    EXPECT_EQ(Value(row, 3, 2), 0x0020u);
    // Ordered dither follows the 4 x 4 matrix from the rectangle's corner.
    Options mode1;
    mode1.Dither = 1;
    // Each byte is 2. The corner's threshold of 0 lets any dropped bits round up, giving 1 in
    // every channel; the next pixel's higher threshold keeps all three at 0.
    const Bytes ordered = BlitRow(kR5G6B5, kX8R8G8B8, Bytes(16, 0x02), mode1);
    EXPECT_EQ(Value(ordered, 0, 2), 0x0821u) << "threshold 0";
    EXPECT_EQ(Value(ordered, 1, 2), 0x0000u) << "threshold 8 >> 4 = 4 for three dropped bits";
}

namespace {

// A fast-table pairing and the destination bits in which it may differ from the general
// conversion: widened channels' low bits (shifted versus full scale), unused bits the
// general conversion sets, the alpha a row copies into unused bits, and the key quirks.
struct TableRow
{
    // Name appears in failure messages, and Keyed turns KeyToAlpha on. MayDiffer maps a source
    // value to the destination bits that may differ between the two conversions.
    const char *Name;
    COLORFORMAT Src, Dst;
    bool Keyed;
    std::function<uint32_t(uint32_t src)> MayDiffer;
};

// Identity, so a fixed mask can be returned from the lambdas that always builds.
uint32_t Fixed(uint32_t m) { return m; }

}  // namespace

TEST(BaseImageBlitTest, FastTablesDifferFromTheGeneralConversionOnlyWhereDocumented)
{
    // Builds a MayDiffer that ignores the source and always allows the same mask m.
    const auto always = [](uint32_t m) { return [m](uint32_t) { return Fixed(m); }; };
    const COLORFORMAT pal = Pal8(0), palAlpha = Pal8(1), grey = Grey8();
    const TableRow rows[] = {
        {"R8 to R8", kR8, kR8, false, always(0)},
        {"R8 to R8G8", kR8, kR8G8, false, always(0)},
        {"R8 to X8R8G8B8", kR8, kX8R8G8B8, false, always(0xFF000000)},
        {"R8 to A8B8G8R8", kR8, kA8B8G8R8, false, always(0)},
        {"R8G8 to R8G8", kR8G8, kR8G8, false, always(0)},
        {"R8G8 to A8R8G8B8", kR8G8, kA8R8G8B8, false, always(0)},
        {"R8G8 to X8B8G8R8", kR8G8, kX8B8G8R8, false, always(0xFF000000)},
        {"palette to R5G6B5", pal, kR5G6B5, false, always(0)},
        {"palette to X1R5G5B5", grey, kX1R5G5B5, false, always(0x8000)},
        {"palette to X8R8G8B8", pal, kX8R8G8B8, false, always(0)},
        {"palette to A8R8G8B8", pal, kA8R8G8B8, false, always(0)},
        {"alpha palette to A8R8G8B8", palAlpha, kA8R8G8B8, false, always(0)},
        {"palette to A8B8G8R8", grey, kA8B8G8R8, false, always(0)},
        {"A8R8G8B8 to A8B8G8R8", kA8R8G8B8, kA8B8G8R8, false, always(0)},
        {"A8R8G8B8 to X8R8G8B8", kA8R8G8B8, kX8R8G8B8, false, always(0xFF000000)},
        {"R8G8B8 to R5G6B5", kR8G8B8, kR5G6B5, false, always(0)},
        {"R8G8B8 to X1R5G5B5", kR8G8B8, kX1R5G5B5, false, always(0x8000)},
        {"R8G8B8 to X8R8G8B8", kR8G8B8, kX8R8G8B8, false, always(0)},
        {"R8G8B8 to A8B8G8R8", kR8G8B8, kA8B8G8R8, false, always(0)},
        {"B8G8R8 to R5G6B5", kB8G8R8, kR5G6B5, false, always(0)},
        {"B8G8R8 to A1R5G5B5", kB8G8R8, kA1R5G5B5, false, always(0)},
        {"B8G8R8 to X8R8G8B8", kB8G8R8, kX8R8G8B8, false, always(0)},
        {"B8G8R8 to A8B8G8R8", kB8G8R8, kA8B8G8R8, false, always(0)},
        {"X8R8G8B8 to R5G6B5", kX8R8G8B8, kR5G6B5, false, always(0)},
        {"X8R8G8B8 to X1R5G5B5", kX8R8G8B8, kX1R5G5B5, false, always(0x8000)},
        {"X8R8G8B8 to A8B8G8R8", kX8R8G8B8, kA8B8G8R8, false, always(0)},
        {"X8B8G8R8 to X8R8G8B8", kX8B8G8R8, kX8R8G8B8, false, always(0)},
        {"X8B8G8R8 to X1R5G5B5", kX8B8G8R8, kX1R5G5B5, false, always(0x8000)},
        {"A1R5G5B5 to A8B8G8R8", kA1R5G5B5, kA8B8G8R8, false, always(0x070707)},
        {"R5G6B5 to R8G8B8", kR5G6B5, kR8G8B8, false, always(0x070307)},
        {"R5G6B5 to X8R8G8B8", kR5G6B5, kX8R8G8B8, false, always(0xFF070307)},
        {"R5G6B5 to A8B8G8R8", kR5G6B5, kA8B8G8R8, false, always(0x070307)},
        {"R5G6B5 to X1R5G5B5", kR5G6B5, kX1R5G5B5, false, always(0x8000)},
        {"R5G6B5 to A1R5G5B5", kR5G6B5, kA1R5G5B5, false, always(0)},
        {"X1R5G5B5 to R5G6B5", kX1R5G5B5, kR5G6B5, false, always(0x20)},
        {"X1R5G5B5 to A1R5G5B5", kX1R5G5B5, kA1R5G5B5, false, always(0)},
        {"X1R5G5B5 to A4R4G4B4", kX1R5G5B5, kA4R4G4B4, false, always(0)},
        {"X1R5G5B5 to A8R8G8B8", kX1R5G5B5, kA8R8G8B8, false, always(0x070707)},
        {"R5G5B5X1 to R5G6B5", kR5G5B5X1, kR5G6B5, false, always(0x20)},
        {"R5G5B5X1 to A4R4G4B4", kR5G5B5X1, kA4R4G4B4, false, always(0)},
        {"R5G5B5X1 to X1R5G5B5", kR5G5B5X1, kX1R5G5B5, false, always(0)},
        {"R5G5B5X1 to A8B8G8R8", kR5G5B5X1, kA8B8G8R8, false, always(0x070707)},
        // Table B.
        {"key: palette to A1R5G5B5", grey, kA1R5G5B5, true, always(0)},
        {"key: palette to A8B8G8R8", grey, kA8B8G8R8, true, always(0)},
        {"key: R8G8B8 to A8R8G8B8", kR8G8B8, kA8R8G8B8, true, always(0)},
        {"key: B8G8R8 to A1R5G5B5", kB8G8R8, kA1R5G5B5, true, always(0)},
        {"key: X8R8G8B8 to A8B8G8R8", kX8R8G8B8, kA8B8G8R8, true, always(0)},
        {"key: R5G6B5 to R5G5B5A1", kR5G6B5, kR5G5B5A1, true, always(0x1)},
        {"key: R5G6B5 to A1R5G5B5", kR5G6B5, kA1R5G5B5, true, always(0x8000)},
        {"key: R5G6B5 to A8R8G8B8", kR5G6B5, kA8R8G8B8, true, always(0x070307)},
        {"key: X1R5G5B5 to R5G5B5A1", kX1R5G5B5, kR5G5B5A1, true, always(0)},
        {"key: X1R5G5B5 to A8B8G8R8", kX1R5G5B5, kA8B8G8R8, true,
         [](uint32_t src) { return 0x070707u | (src & 0x8000 ? 0xFF000000u : 0); }},
    };
    // The key is a colour every source can hold exactly (grey 0x42 is in the grey ramp;
    // 0x42 narrowed and widened is 0x42 in 5:5:5 and 5:6:5 too).
    const uint32_t key = 0x00424242;
    // A fixed seed makes every run build the same source pixels, so a failure repeats.
    std::mt19937 rng(1234);
    for (const TableRow &row : rows) {
        const int sb = row.Src.BytesPerPixel, db = row.Dst.BytesPerPixel;
        const int n = 256;
        Bytes src(size_t(n) * sb);
        for (auto &b : src)
            b = uint8_t(rng());
        // Extremes and, for keyed rows, pixels of the key colour.
        for (int i = 0; i < sb; ++i) {
            // Pixel 0 is all zero bytes and pixel 1 all 0xFF bytes, whatever the random fill gave
            // them.
            src[i] = 0;
            src[sb + i] = 0xFF;
        }
        if (row.Keyed) {
            // The key grey is encoded in the source's own layout. Every third pixel from 2 on is
            // set to it so that the key path runs many times, and pixels 0 and 1 remain the
            // extremes.
            COLORFORMAT sf = row.Src;
            const uint32_t k = EncodeFormatColor(&sf, 0x42, 0x42, 0x42, 0);
            for (int p = 2; p < n; p += 3)
                for (int i = 0; i < sb; ++i)
                    src[size_t(p) * sb + i] = uint8_t(k >> (8 * i));
        }
        Options o;
        // Every row gets the same key, but it only takes effect where KeyToAlpha is on.
        o.KeyToAlpha = row.Keyed;
        o.Key = key;
        BLIT_CALL call;
        Bytes fast(size_t(n) * db, 0xCD), general(size_t(n) * db, 0xCD);
        const RECT rect = {0, 0, n, 1};
        // Both pitches are 0 and no alpha image is given, which fits a single row. Prepare must
        // succeed before either conversion runs.
        ASSERT_EQ(BaseImageBlit_Prepare(&call, fast.data(), 0, &row.Dst, src.data(), 0, &row.Src, nullptr, 0,
                                        nullptr, POINT{0, 0}, &rect, 0, o.KeyToAlpha, o.Key, 0, 0, 0, 0, 0),
                  0);
        // The prepared call must carry the row's KeyToAlpha flag, or a keyed row would compare two
        // unkeyed conversions.
        ASSERT_EQ(call.KeyToAlpha, row.Keyed) << row.Name;
        // A nonzero result means the pairing has no fast table, which fails the row.
        ASSERT_EQ(BaseImageBlit_Fast(call), 0) << row.Name << " is not in the tables";
        // The prepared call is reused for the general conversion with only its destination moved
        // to the second buffer, so both conversions read the same source with the same options.
        call.Dst = general.data();
        BaseImageBlit_General(call);
        for (int p = 0; p < n; ++p) {
            const uint32_t s = Value(src, p, sb);
            const uint32_t allowed = row.MayDiffer(s);
            const uint32_t f = Value(fast, p, db), g = Value(general, p, db);
            // Bits in the allowed mask are cleared from both results before comparing, and only
            // the first mismatch of a row is reported.
            if ((f & ~allowed) != (g & ~allowed)) {
                ADD_FAILURE() << row.Name << ": source " << std::hex << s << " fast " << f << " general " << g;
                break;
            }
        }
    }
}

TEST(BaseImageBlitTest, NoPairingOrOptionWritesOutsideTheDestinationRectangle)
{
    // The packed 4-bit layout, used only as a destination.
    COLORFORMAT nibbles = Grey8();
    nibbles.BitsPerPixel = 4;
    nibbles.BytesPerPixel = 0;
    struct Named
    {
        const char *Name;
        COLORFORMAT F;
    };
    const Named formats[] = {
        {"R5G6B5", kR5G6B5},        {"X1R5G5B5", kX1R5G5B5},   {"A1R5G5B5", kA1R5G5B5},
        {"R5G5B5X1", kR5G5B5X1},    {"R5G5B5A1", kR5G5B5A1},   {"A4R4G4B4", kA4R4G4B4},
        {"R8G8B8", kR8G8B8},        {"B8G8R8", kB8G8R8},       {"X8R8G8B8", kX8R8G8B8},
        {"A8R8G8B8", kA8R8G8B8},    {"X8B8G8R8", kX8B8G8R8},   {"A8B8G8R8", kA8B8G8R8},
        {"A2R10G10B10", kA2R10G10B10}, {"R32 mask", MaskFormat(32, 0xFFFFFFFF, 0, 0, 0)},
        {"gap masks", MaskFormat(16, 0xF0F, 0x70, 0x8000, 0)}, {"grey", Grey8()},
        {"palette with alpha", Pal8(1)}, {"R8", kR8},       {"R8G8", kR8G8},
        {"R8G8B8A8 channels", ChannelFormat(4, 8, 0)}, {"u16 x4", ChannelFormat(4, 16, 0)},
        {"u16 x1", ChannelFormat(1, 16, 0)}, {"half x2", ChannelFormat(2, 16, 1)}, {"half x4", ChannelFormat(4, 16, 1)},
        {"float x1", ChannelFormat(1, 32, 1)}, {"float x4", ChannelFormat(4, 32, 1)},
        {"u32 x1", ChannelFormat(1, 32, 0)}, {"4-bit", nibbles},
    };
    std::mt19937 rng(99);
    // A 5 x 3 rectangle is copied from source (1, 1) to destination (2, 1) in a 10 x 6
    // destination.
    const int w = 5, h = 3, x = 2, y = 1, dstW = 10, dstH = 6;
    for (const Named &d : formats) {
        // The packed layout counts one byte per pixel for the pitch, which leaves spare bytes past
        // the rectangle.
        const int dbpp = d.F.BytesPerPixel ? d.F.BytesPerPixel : 1;
        // Three bytes of padding per row lie outside every rectangle and must keep their 0xA5.
        const int dstPitch = dstW * dbpp + 3;
        for (const Named &s : formats) {
            // Zero bytes per pixel marks the packed layout, which is skipped as a source.
            if (s.F.BytesPerPixel == 0)
                continue;
            // The source holds w + 1 pixels a row plus a byte, and h + 1 rows, enough for a
            // rectangle from (1, 1) to (6, 4).
            const int srcPitch = (w + 1) * s.F.BytesPerPixel + 1;
            Bytes src(size_t(srcPitch) * (h + 1));
            for (auto &b : src)
                b = uint8_t(rng());
            // The alpha image has one byte per pixel, pitch w + 1 and the same extent as the
            // source.
            Bytes alpha(size_t(w + 1) * (h + 1));
            for (auto &b : alpha)
                b = uint8_t(rng());
            const COLORFORMAT grey = Grey8();
            // Option 0 is plain and 1 mirrors. 2 combines KeyToAlpha with Skip. 3 and 4 are dither
            // modes 1 and 2. 5 clears, 6 takes alpha from red, 7 skips, 8 and 10 remap, and 9 adds
            // the grey alpha image. 11 mirrors with KeyToAlpha. Each call gets a fresh random key.
            for (int option = 0; option < 12; ++option) {
                // Each option starts from a fresh 0xA5 buffer, so a stray byte cannot come from an
                // earlier call.
                Bytes dst(size_t(dstPitch) * dstH, 0xA5);
                const RECT rect = {1, 1, 1 + w, 1 + h};
                const bool withAlpha = option == 9;
                // The return value is not checked: refused calls pass as long as they write
                // nothing outside the rectangle.
                ConvertBlitPixelRect(dst.data(), dstPitch, &d.F, src.data(), srcPitch, &s.F,
                                     withAlpha ? alpha.data() : nullptr, w + 1, withAlpha ? &grey : nullptr,
                                     POINT{x, y}, &rect, option == 1 || option == 11, option == 2 || option == 11,
                                     rng(), option == 3 ? 1 : option == 4 ? 2 : 0, option == 5, option == 6,
                                     option == 7 || option == 2, option == 8 || option == 10);
                // Bytes of the rectangle: for the 4-bit layout half a byte per pixel.
                const int first = d.F.BitsPerPixel == 4 ? x / 2 : x * dbpp;
                const int last = d.F.BitsPerPixel == 4 ? (x + w + 1) / 2 : (x + w) * dbpp;
                for (int row = 0; row < dstH; ++row) {
                    for (int col = 0; col < dstPitch; ++col) {
                        const bool inside = row >= y && row < y + h && col >= first && col < last;
                        if (!inside && dst[size_t(row) * dstPitch + col] != 0xA5) {
                            ADD_FAILURE() << s.Name << " to " << d.Name << " option " << option << " wrote (" << col
                                          << ", " << row << ")";
                            // Setting row to dstH and breaking ends both loops, so each pairing
                            // and option reports at most one stray byte.
                            row = dstH;
                            break;
                        }
                    }
                }
            }
        }
    }
}
