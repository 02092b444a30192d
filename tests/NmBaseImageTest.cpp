// Base images: formats and creators, colour values and pixel access, copies, drawing, the
// half-scale blit, block decompression, premultiplied alpha and the DIB conversions.
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmMemory.h"

#include "NmImageFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

using namespace Nimbal;

using NimbalTest::MaskFormat;
using NimbalTest::ChannelFormat;

namespace {

// An image that frees itself.
struct Image
{
    // Zero-initialised so that an Image never allocated can still be passed to FreeBaseImage,
    // which returns 0 on an all-zero record.
    BASEIMG Img = {};
    Image() = default;
    Image(int w, int h, const COLORFORMAT &f) { EXPECT_EQ(AllocBaseImageWithFormat(w, h, &f, &Img), 0); }
    ~Image() { FreeBaseImage(&Img); }
    // Steps by Pitch rather than Width times BytesPerPixel, so rows skip the padding the creators
    // add: a 3-pixel 24-bit row is 12 bytes long, not 9.
    uint8_t *Row(int y) { return static_cast<uint8_t *>(Img.Pixels) + y * Img.Pitch; }
    // Copies BytesPerPixel bytes into a zeroed word, so the pixel reads as a little-endian number
    // with its missing high bytes 0: the 24-bit bytes 33 22 11 read as 0x112233. Pixels must be at
    // most 4 bytes.
    uint32_t At(int x, int y)
    {
        uint32_t v = 0;
        std::memcpy(&v, Row(y) + x * Img.Format.BytesPerPixel, Img.Format.BytesPerPixel);
        return v;
    }
    void Set(int x, int y, uint32_t v) { std::memcpy(Row(y) + x * Img.Format.BytesPerPixel, &v, Img.Format.BytesPerPixel); }
};

// Each helper zeroes the record first because the standard initialisers leave some fields, such as
// the palette and for some the unused run, as they found them.
COLORFORMAT Argb() { COLORFORMAT f = {}; InitColorFormatA8R8G8B8(&f); return f; }
COLORFORMAT Xrgb() { COLORFORMAT f = {}; InitColorFormatX8R8G8B8(&f); return f; }
COLORFORMAT Rgb24() { COLORFORMAT f = {}; InitColorFormatR8G8B8(&f); return f; }
COLORFORMAT Grey() { COLORFORMAT f = {}; InitColorFormatGray8(&f); return f; }
COLORFORMAT Rgb565() { COLORFORMAT f = {}; InitColorFormatR5G6B5(&f); return f; }

// BaseImage_Initialize runs once before the suite's first test and BaseImage_Terminate after its
// last, so every test here runs between the two.
class BaseImageTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { BaseImage_Initialize(); }
    static void TearDownTestSuite() { BaseImage_Terminate(); }
};

}  // namespace

TEST_F(BaseImageTest, FormatsFromMasksAndStandardFormats)
{
    // Shifts and widths come from the lowest set bit of each mask. Bits of the pixel size that are
    // in no mask become the unused run, here the top byte: 0xFF000000, shift 24, width 8.
    COLORFORMAT f = MaskFormat(32, 0xFF, 0xFF00, 0xFF0000, 0);
    EXPECT_EQ(f.RedShift, 0);
    EXPECT_EQ(f.GreenShift, 8);
    EXPECT_EQ(f.BlueShift, 16);
    EXPECT_EQ(f.BlueWidth, 8);
    EXPECT_EQ(f.UnusedMask, 0xFF000000u);
    EXPECT_EQ(f.UnusedShift, 24);
    EXPECT_EQ(f.UnusedWidth, 8);
    // In the 5-5-5 layout the one free bit, 0x8000, is the unused run.
    f = MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0);
    EXPECT_EQ(f.UnusedMask, 0x8000u);
    EXPECT_EQ(f.UnusedShift, 15);
    EXPECT_EQ(f.UnusedWidth, 1);
    f = MaskFormat(16, 0xF0F, 0, 0, 0);
    EXPECT_EQ(f.RedShift, 0);
    EXPECT_EQ(f.RedWidth, 4) << "bits above a gap do not count";
    // A non-zero channel count, here 2 channels of 16 bits, makes a channel format: BytesPerPixel
    // is 2 x 16 / 8 = 4, and the given masks and bit count are not kept.
    InitColorFormatFromMasks(&f, 32, 1, 2, 3, 4, 2, 16, 0);
    EXPECT_EQ(f.BytesPerPixel, 4);
    EXPECT_EQ(f.RedMask | f.GreenMask | f.BlueMask | f.AlphaMask | f.BitsPerPixel, 0u);

    // The standard formats keep the palette and, for some, the unused run.
    std::memset(&f, 0x77, sizeof(f));
    InitColorFormatR5G6B5(&f);
    EXPECT_EQ(f.UnusedShift, 0x77);
    EXPECT_EQ(f.Palette[9][0], 0x77);
    EXPECT_EQ(f.MaxPaletteIndex, 0);
    EXPECT_EQ(f.Kind | f.ChannelCount | f.ChannelBits | f.IsFloat, 0);
    InitColorFormatX8R8G8B8(&f);
    EXPECT_EQ(f.UnusedMask, 0xFF000000u);
    EXPECT_EQ(f.UnusedShift, 24);

    // The default palette: blue from bits 5 and 6, bit 7 takes no part.
    InitColorFormatPal8Default(&f, 1);
    // With 1 as the second argument every entry is opaque and the top byte is alpha. With 0 the
    // entries have alpha 0 and the top byte is unused. Index 0x20 has 1 in bits 5 and 6, one step
    // of three, so its byte 0 is 255 / 3 = 85.
    EXPECT_EQ(f.MaxPaletteIndex, 255);
    const uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
    EXPECT_EQ(std::memcmp(f.Palette[255], white, 4), 0);
    EXPECT_EQ(std::memcmp(f.Palette[128], black, 4), 0);
    EXPECT_EQ(f.Palette[0x20][0], 85);
    EXPECT_EQ(f.AlphaMask, 0xFF000000u);
    InitColorFormatPal8Default(&f, 0);
    EXPECT_EQ(f.Palette[3][3], 0);
    EXPECT_EQ(f.UnusedMask, 0xFF000000u);
}

TEST_F(BaseImageTest, CreatorsRoundPitchAndRefuseImpossibleSizes)
{
    {
        // Each row's byte count is rounded up to a multiple of 4: 3 pixels x 3 bytes = 9 give 12,
        // and one 8-bit pixel gives 4.
        Image a(3, 2, Rgb24());
        EXPECT_EQ(a.Img.Pitch, 12);
        Image b(1, 1, Grey());
        EXPECT_EQ(b.Img.Pitch, 4);
    }
    BASEIMG img;
    // Four 32-bit float channels make a 16-byte pixel, so 2 pixels fill a 32-byte row with no
    // padding.
    EXPECT_EQ(AllocBaseImageRGBA32F(2, 2, &img), 0);
    EXPECT_EQ(img.Format.BytesPerPixel, 16);
    EXPECT_EQ(img.Pitch, 32);
    FreeBaseImage(&img);
    // FreeBaseImage clears the whole record, so a second free finds nothing and returns 0.
    const BASEIMG zero = {};
    EXPECT_EQ(std::memcmp(&img, &zero, sizeof(img)), 0);
    EXPECT_EQ(FreeBaseImage(&img), 0);

    // Negative sizes are refused, and so are 65536 x 65536 at 4 bytes (16 GiB) and 0x7FFFFFFF x 4
    // bytes. Each refusal returns -1 with null Pixels, while Width keeps the requested value. The
    // unchanged block count shows that no allocation survives a refusal.
    const int blocks = Memory_GetBlockCount();
    for (auto [w, h] : {std::pair{-1, 4}, {4, -1}, {65536, 65536}, {0x7FFFFFFF, 1}}) {
        EXPECT_EQ(AllocBaseImageA8R8G8B8(w, h, &img), -1) << w << " x " << h;
        EXPECT_EQ(img.Pixels, nullptr);
        EXPECT_EQ(img.Width, w);
    }
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
}

TEST_F(BaseImageTest, EncodingAndDecodingColours)
{
    struct Case
    {
        COLORFORMAT F;
        uint32_t R, G, B, A, Expected;
    };
    COLORFORMAT four;
    // Four 8-bit channels with no masks: encoding puts r, g, b and a in successive bytes, so 1, 2,
    // 3, 4 give 0x04030201.
    InitColorFormatFromMasks(&four, 0, 0, 0, 0, 0, 4, 8, 0);
    // X8R8G8B8 fills its unused top byte with ones and drops the alpha argument. 5-6-5 white is
    // all ones. 5-5-5 black still sets its unused top bit, 0x8000. Of the 10-bit channels only the
    // 2-bit alpha is encoded. A full-width mask yields 0.
    const Case cases[] = {
        {Xrgb(), 1, 2, 3, 0, 0xFF010203},
        {Rgb565(), 255, 255, 255, 255, 0xFFFF},
        {MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0), 0, 0, 0, 0, 0x8000},
        {four, 1, 2, 3, 4, 0x04030201},
        // Channels wider than 8 bits have no 8-bit encoding; a 32-bit shift stays defined.
        {MaskFormat(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), 255, 255, 255, 255, 0xC0000000},
        {MaskFormat(32, 0xFFFFFFFF, 0, 0, 0), 255, 0, 0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EncodeFormatColor(&c.F, c.R, c.G, c.B, c.A), c.Expected) << std::hex << c.Expected;

    // Grey is a palette format, and encoding picks the nearest palette entry. When every entry is
    // black they all tie, so index 0 comes back.
    COLORFORMAT pal = Grey();
    std::memset(pal.Palette, 0, sizeof(pal.Palette));
    EXPECT_EQ(EncodeFormatColor(&pal, 200, 10, 30, 0), 0u) << "an all-black palette gives 0";
    // Palette bytes run blue, green, red, so {9, 8, 7} matches r 7, g 8, b 9 exactly. The same
    // entry sits at indices 7 and 3.
    const uint8_t teal[4] = {9, 8, 7, 0};
    std::memcpy(pal.Palette[7], teal, 4);
    std::memcpy(pal.Palette[3], teal, 4);
    EXPECT_EQ(EncodeFormatColor(&pal, 7, 8, 9, 0), 3u) << "the lowest index wins a tie";

    int r = -1, g = -1, b = -1, a = -1;
    const COLORFORMAT r565 = Rgb565(), xrgb = Xrgb();
    // 5-6-5 has neither alpha nor unused bits. All ones decode to 255 per channel, and alpha is
    // written as 0; X8R8G8B8 below instead leaves alpha untouched.
    DecodeFormatColor(&r565, 0xFFFF, &r, &g, &b, &a);
    EXPECT_EQ(r + g + b, 3 * 255);
    EXPECT_EQ(a, 0);
    a = 77;
    DecodeFormatColor(&xrgb, 0x12345678, &r, &g, &b, &a);
    EXPECT_EQ(r, 0x34);
    EXPECT_EQ(a, 77) << "no alpha channel leaves the output as it was";
    // A set 1-bit alpha gives 255. A 5-bit blue of 1 gives 8, the value moved to the top of the
    // byte with no low bits filled.
    const COLORFORMAT a1 = MaskFormat(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
    DecodeFormatColor(&a1, 0x8001, &r, &g, &b, &a);
    EXPECT_EQ(a, 255);
    EXPECT_EQ(b, 8) << "5-bit 1";
    // Null output pointers are allowed, singly or all together.
    DecodeFormatColor(&a1, 0x1, nullptr, nullptr, nullptr, nullptr);
    DecodeFormatColor(&cases[5].F, 0xFFFFFFFF, &r, nullptr, nullptr, nullptr);
    EXPECT_EQ(r, 255);

    // The arguments are red, green, blue and alpha, each cut to 8 bits, so 0x112 stores 0x12. In
    // memory the colour reads as the word 0x78123456, with alpha on top.
    const BYTECOLOR c = PackColorARGB8(0x112, 0x34, 0x56, 0x78);
    uint32_t packed;
    std::memcpy(&packed, &c, 4);
    EXPECT_EQ(packed, 0x78123456u);
    const FLOATCOLOR fc = MakeFloatColor(0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_EQ(fc.Blue, 0.75f);
}

TEST_F(BaseImageTest, ScreenColoursFollowTheScreen)
{
    // This test changes the shared GraphicsScreenState, so it saves a copy and puts it back at the
    // end.
    const GRAPHICS_SCREEN_STATE saved = GraphicsScreenState;
    int r, g, b;
    GraphicsScreenState.HardwareInUse = 1;
    EXPECT_EQ(MakeScreenColor(255, 128, 0), 0xFFFF8000u);
    SplitScreenColor(0xFFFF8000u, &r, &g, &b);
    EXPECT_EQ(g, 128);
    // The software override with 16 colour bits packs 5-6-5: 255 becomes 31 << 11 and 128 becomes
    // 32 << 5 = 0x400, so the result is 0xFC00. Without hardware, the same bit count gives the
    // same value.
    GraphicsScreenState.SoftwareColorOverride = 1;
    GraphicsScreenState.ColorBits = 16;
    EXPECT_EQ(MakeScreenColor(255, 128, 0), 0xFC00u);
    GraphicsScreenState.HardwareInUse = 0;
    GraphicsScreenState.SoftwareColorOverride = 0;
    EXPECT_EQ(MakeScreenColor(255, 128, 0), 0xFC00u);
    // Splitting expands the 6-bit green 32 to 129, not back to the 128 it came from, and the 5-bit
    // red 31 to 255.
    SplitScreenColor(0xFC00, &r, &g, &b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 129);
    EXPECT_EQ(b, 0);
    GraphicsScreenState.ColorBits = 32;
    EXPECT_EQ(MakeScreenColor(255, 128, 0), 0xFFFF8000u);
    GraphicsScreenState = saved;
}

TEST_F(BaseImageTest, HalfFloatsFollowTheEngineRule)
{
    // These codes follow sign x 2^(e-15) x (1 + m/1024) even at the extreme exponents. So 0x7C00
    // is 2^16 rather than infinity, and 0x7FFF is 2^16 x 2047/1024 = 131008. 0x8000 is -2^-15
    // rather than negative zero, and only 0x0000 is zero.
    const struct { uint16_t Half; float Value; } pairs[] = {
        {0x3C00, 1.0f}, {0x7C00, 65536.0f}, {0x7FFF, 131008.0f}, {0x0400, std::ldexp(1.0f, -14)},
        {0x8000, -std::ldexp(1.0f, -15)}, {0x0000, 0.0f},
    };
    for (const auto &p : pairs)
        EXPECT_EQ(HalfToFloat(p.Half), p.Value) << std::hex << p.Half;
    EXPECT_EQ(FloatToHalf(1.0f), 0x3C00);
    EXPECT_EQ(FloatToHalf(65504.0f), 0x7BFF);
    EXPECT_EQ(FloatToHalf(65536.0f), 0x7C00);
    // 131072, above the largest code 131008, comes out as 0x7C00.
    EXPECT_EQ(FloatToHalf(131072.0f), 0x7C00);
    // Encoding truncates the fraction. 100000 / 65536 = 1.5259, and 0.5259 x 1024 = 538.5 drops to
    // 538 = 0x21A, giving 0x7C00 | 0x21A.
    EXPECT_EQ(FloatToHalf(100000.0f), 0x7E1A);
    // 1e-5 lies below the smallest magnitude, 2^-15, and gives 0. Negative zero also gives plain
    // 0.
    EXPECT_EQ(FloatToHalf(1.0e-5f), 0);
    EXPECT_EQ(FloatToHalf(-0.0f), 0);
    EXPECT_EQ(FloatToHalf(2.0e6f) & 0x7C00, 0x7C00);
    // Each of the 65536 codes must survive the trip through float unchanged, including 0x8000 by
    // way of -2^-15.
    for (uint32_t h = 0; h < 65536; ++h)
        ASSERT_EQ(FloatToHalf(HalfToFloat(uint16_t(h))), h);
}

TEST_F(BaseImageTest, DataSizesAndPaletteIndices)
{
    BASEIMG img = {};
    img.Format.Kind = COLORFORMAT_KIND_DXT1;
    img.Width = img.Height = 6;
    // The counted size truncates block counts: 6 / 4 = 1 block each way, so 6 x 6 DXT1 counts one
    // 8-byte block.
    EXPECT_EQ(CalcBaseImageDataSize(&img), 8);
    img.Format.Kind = COLORFORMAT_KIND_DXT5;
    img.Width = img.Height = 256;
    img.MipCount = 9;
    // DXT5 counts one byte per pixel, from 256 x 256 = 65536 down to 4 x 4 = 16. The 2 x 2 and 1 x
    // 1 levels hold no whole block and count 8 each.
    EXPECT_EQ(CalcBaseImageDataSize(&img), 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 8 + 8);
    img.MipCount = 0x7FFFFFFF;
    EXPECT_EQ(CalcBaseImageDataSize(&img), -1) << "a mip count from a file cannot run past the limit";
    img.Format.Kind = 0;
    img.Pitch = 4;
    img.Height = 1;
    img.MipCount = 3;
    EXPECT_EQ(CalcBaseImageDataSize(&img), 4 + 8 + 8) << "only the later levels are at least 8 bytes";
    img.Pitch = 12;
    img.Height = 5;
    img.MipCount = 1;
    // A MipCount of 0 counts the same as 1: 12 x 5 = 60.
    EXPECT_EQ(CalcBaseImageDataSize(&img), 60);
    img.MipCount = 0;
    EXPECT_EQ(CalcBaseImageDataSize(&img), 60);
    img.Format.Kind = 9;
    // An unknown kind gives -1, and so does a pitch of 0x40000000 over 5 rows, whose product
    // passes the int range.
    EXPECT_EQ(CalcBaseImageDataSize(&img), -1);
    img.Format.Kind = 0;
    img.Pitch = 0x40000000;
    EXPECT_EQ(CalcBaseImageDataSize(&img), -1);

    // The bytes the loaders store, which copies of the pixels take, against the counted size.
    struct Stored
    {
        const char *What;
        uint8_t Kind, BytesPerPixel;
        int Width, Height, Pitch, MipCount, ImageCount;
        int Counted;
        int64_t Bytes;
    } stored[] = {
        {"6 x 6 DXT1", COLORFORMAT_KIND_DXT1, 4, 6, 6, 0, 0, 0, 8, 32},
        {"10 x 10 DXT1", COLORFORMAT_KIND_DXT1, 4, 10, 10, 0, 0, 0, 32, 72},
        {"9 x 9 DXT5, 4 levels", COLORFORMAT_KIND_DXT5, 4, 9, 9, 0, 4, 0, 64 + 16 + 8 + 8, 12 * 16},
        {"4 x 4 A8R8G8B8, 3 levels", 0, 4, 4, 4, 16, 3, 0, 88, 64 + 16 + 4},
        {"8 x 2 A8R8G8B8, 4 levels", 0, 4, 8, 2, 32, 4, 0, 64 + 16 + 8 + 8, 64 + 16 + 8 + 4},
        {"2 x 2 cube, 2 levels", 0, 4, 2, 2, 8, 2, 6, 16 + 8, 6 * (16 + 4)},
        {"a padded top level", 0, 3, 3, 2, 12, 0, 0, 24, 24},
        {"a mip count from a file", COLORFORMAT_KIND_DXT1, 4, 4, 4, 0, 0x7FFFFFFF, 0, -1, -1},
        {"an unknown kind", 9, 4, 4, 4, 0, 0, 0, -1, -1},
    };
    // 10 x 10 DXT1 stores 3 x 3 = 9 blocks (72 bytes) but counts 2 x 2 (32). 9 x 9 DXT5 stores 9 +
    // 1 + 1 + 1 = 12 blocks. 4 x 4 A8R8G8B8 counts 64 + 16 + 8, because a 4-byte level counts at
    // least 8, but stores the packed 64 + 16 + 4. A cube counts one face and stores six.
    for (const Stored &c : stored) {
        BASEIMG image = {};
        image.Format.Kind = c.Kind;
        image.Format.BytesPerPixel = c.BytesPerPixel;
        image.Width = c.Width;
        image.Height = c.Height;
        image.Pitch = c.Pitch;
        image.MipCount = c.MipCount;
        image.ImageCount = c.ImageCount;
        EXPECT_EQ(CalcBaseImageDataSize(&image), c.Counted) << c.What;
        EXPECT_EQ(BaseImage_StoredBytes(&image), c.Bytes) << c.What;
    }

    Image rgb(2, 2, Rgb24());
    // R8G8B8 has no palette, so the result is -1.
    EXPECT_EQ(FindBaseImageMaxPaletteIndex(&rgb.Img), -1);
    Image idx(3, 1, Grey());
    idx.Row(0)[0] = 3;
    idx.Row(0)[1] = 200;
    idx.Row(0)[2] = 17;
    idx.Row(0)[3] = 250;  // beyond the width
    // Only the first Width bytes of each row are scanned, so the 250 in the padding at offset 3
    // does not count.
    EXPECT_EQ(FindBaseImageMaxPaletteIndex(&idx.Img), 200);
}

TEST_F(BaseImageTest, ReadingPixels)
{
    COLORFORMAT half2;
    InitColorFormatFromMasks(&half2, 0, 0, 0, 0, 0, 2, 16, 1);
    Image h(3, 1, half2);
    const uint16_t px[2] = {FloatToHalf(2.0f), FloatToHalf(-0.5f)};
    std::memcpy(h.Row(0) + 4, px, 4);
    int r = 0, g = 0, b = 11, a = 22;
    // Float channels scale by 255 without clamping: 2.0 gives 510 and -0.5 gives -127, since
    // -127.5 is cut toward zero. With two channels, blue and alpha keep their old values.
    EXPECT_EQ(ReadBaseImagePixel(&h.Img, 1, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(r, 510) << "not clamped";
    EXPECT_EQ(g, -127);
    EXPECT_EQ(b, 11);
    EXPECT_EQ(a, 22);
    // An x outside 0 to Width - 1 is refused with -1.
    EXPECT_EQ(ReadBaseImagePixel(&h.Img, -1, 0, &r, &g, &b, &a), -1);
    EXPECT_EQ(ReadBaseImagePixel(&h.Img, 3, 0, &r, &g, &b, &a), -1);

    Image pal(1, 1, Grey());
    pal.Row(0)[0] = 9;
    EXPECT_EQ(ReadBaseImagePixel(&pal.Img, 0, 0, &r, &g, &b, &a), 0);
    EXPECT_EQ(r + g + b + a, 27);

    Image p565(1, 1, Rgb565());
    p565.Set(0, 0, 0xFFFF);
    // Packed reads give 0x00RRGGBB, with each channel at the top of its byte: 5-6-5 all ones gives
    // F8, FC, F8.
    EXPECT_EQ(ReadBaseImagePixelPacked(&p565.Img, 0, 0), 0x00F8FCF8u);
    BASEIMG none = {};
    EXPECT_EQ(ReadBaseImagePixelPacked(&none, 0, 0), 0u);
}

TEST_F(BaseImageTest, CopyFlipMirrorAndWrite)
{
    Image src(10, 10, Xrgb());
    // Each source pixel holds y * 16 + x, so an expected value names the coordinates it came from.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            src.Set(x, y, uint32_t(y * 16 + x));
    Image dst(5, 5, Argb());
    std::memset(dst.Img.Pixels, 0, size_t(dst.Img.Pitch) * 5);
    // A destination origin of (-3, -2) clips the copy: destination (0, 0) takes source (3, 2), and
    // (4, 4) takes (7, 6). The source has no alpha, so the A8R8G8B8 pixels come out opaque.
    EXPECT_EQ(CopyBaseImageRect(0, 0, 10, 10, -3, -2, &src.Img, &dst.Img), 0);
    EXPECT_EQ(dst.At(0, 0), 0xFF000000u | (2 * 16 + 3));
    EXPECT_EQ(dst.At(4, 4), 0xFF000000u | (6 * 16 + 7));
    std::memset(dst.Img.Pixels, 0, size_t(dst.Img.Pitch) * 5);
    // A source rectangle lying wholly left of the image, columns -4 to -1, still returns 0 but
    // copies nothing.
    EXPECT_EQ(CopyBaseImageRect(-4, 0, 4, 5, 0, 0, &src.Img, &dst.Img), 0);
    EXPECT_EQ(dst.At(0, 0), 0u) << "nothing copied";
    // Copies the whole source with its origin at destination (1, 1), clipped to the destination,
    // so (1, 1) gets source (0, 0): value 0, made opaque.
    EXPECT_EQ(CopyBaseImageAt(1, 1, &src.Img, &dst.Img), 0);
    EXPECT_EQ(dst.At(1, 1), 0xFF000000u);

    Image three(1, 3, Grey());
    for (int y = 0; y < 3; ++y)
        three.Row(y)[0] = uint8_t(y);
    EXPECT_EQ(FlipBaseImageUpDown(&three.Img), 0);
    EXPECT_EQ(three.Row(0)[0], 2);
    EXPECT_EQ(three.Row(1)[0], 1);

    Image row(3, 1, Rgb24());
    std::memcpy(row.Row(0), "ABCDEFGHI", 9);
    EXPECT_EQ(MirrorBaseImageLeftRight(&row.Img), 0);
    // Whole 3-byte pixels swap places, not single bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(row.Row(0)), 9), "GHIDEFABC");
    BASEIMG empty = {};
    EXPECT_EQ(MirrorBaseImageLeftRight(&empty), -1);
    BASEIMG blocks = {};
    blocks.Format.Kind = COLORFORMAT_KIND_DXT1;
    blocks.Width = blocks.Height = 4;
    uint8_t block[8] = {};
    blocks.Pixels = block;
    EXPECT_EQ(MirrorBaseImageLeftRight(&blocks), -1) << "block data cannot be mirrored in place";
    EXPECT_EQ(FlipBaseImageUpDown(&blocks), -1);

    // Column 5 is past the width of 5 and is refused. The write at column 4 stores alpha 4 on top:
    // 0x04010203.
    EXPECT_EQ(WriteBaseImagePixel(&dst.Img, 5, 0, 1, 2, 3, 4), -1);
    EXPECT_EQ(WriteBaseImagePixel(&dst.Img, 4, 0, 1, 2, 3, 4), 0);
    EXPECT_EQ(dst.At(4, 0), 0x04010203u);
    Image r24(1, 1, Rgb24());
    // R8G8B8 keeps red in the third byte, so At reads 0x112233; the alpha argument has nowhere to
    // go.
    WriteBaseImagePixel(&r24.Img, 0, 0, 0x11, 0x22, 0x33, 0);
    EXPECT_EQ(r24.At(0, 0), 0x112233u);
    COLORFORMAT f1;
    InitColorFormatFromMasks(&f1, 0, 0, 0, 0, 0, 1, 32, 1);
    Image fl(2, 1, f1);
    // A float channel stores the 8-bit value divided by 255, so red 255 becomes 1.0.
    EXPECT_EQ(WriteBaseImagePixel(&fl.Img, 1, 0, 255, 0, 0, 255), 0);
    float v;
    std::memcpy(&v, fl.Row(0) + 4, 4);
    EXPECT_EQ(v, 1.0f);
}

namespace {

std::vector<int> FilledRowWidths(int radius)
{
    // A size of 2r + 3 leaves a clear border around the circle centred at r + 1, so no row is
    // clipped. Only rows holding a set pixel are kept, listed top to bottom.
    const int size = 2 * radius + 3;
    Image img(size, size, Grey());
    PaintBaseImage(&img.Img, 0, 0, 0, 0);
    EXPECT_EQ(DrawBaseImageCircle(&img.Img, size / 2, size / 2, radius, 255, 255, 255, 255, 1), 0);
    std::vector<int> widths;
    for (int y = 0; y < size; ++y) {
        int n = 0;
        for (int x = 0; x < size; ++x)
            n += img.Row(y)[x] != 0;
        if (n)
            widths.push_back(n);
    }
    return widths;
}

}  // namespace

TEST_F(BaseImageTest, Drawing)
{
    // Each list has 2r + 1 rows, and the widths fix the filled shape exactly for radii 0 to 4.
    EXPECT_EQ(FilledRowWidths(0), (std::vector<int>{1}));
    EXPECT_EQ(FilledRowWidths(1), (std::vector<int>{1, 3, 1}));
    EXPECT_EQ(FilledRowWidths(2), (std::vector<int>{3, 5, 5, 5, 3}));
    EXPECT_EQ(FilledRowWidths(3), (std::vector<int>{3, 5, 7, 7, 7, 5, 3}));
    EXPECT_EQ(FilledRowWidths(4), (std::vector<int>{3, 7, 7, 9, 9, 9, 7, 7, 3}));

    // Radius 3 at (3, 3) of a 7 x 7 image: the outline is the first and last pixel of each
    // filled span, and all of rows 0 and 6.
    Image filled(7, 7, Grey()), outline(7, 7, Grey());
    PaintBaseImage(&filled.Img, 0, 0, 0, 0);
    PaintBaseImage(&outline.Img, 0, 0, 0, 0);
    DrawBaseImageCircle(&filled.Img, 3, 3, 3, 255, 255, 255, 0, 1);
    DrawBaseImageCircle(&outline.Img, 3, 3, 3, 255, 255, 255, 0, 0);
    // first and last mark the filled span of row y and stay -1 for an empty row. The outline must
    // match exactly these edges.
    for (int y = 0; y < 7; ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < 7; ++x)
            if (filled.Row(y)[x]) {
                if (first < 0)
                    first = x;
                last = x;
            }
        for (int x = 0; x < 7; ++x) {
            const bool edge = x == first || x == last || ((y == 0 || y == 6) && x >= first && x <= last);
            EXPECT_EQ(outline.Row(y)[x] != 0, edge) << x << ", " << y;
        }
    }
    // A filled circle whose centre row is above the image still fills the rows inside.
    Image clipped(5, 5, Grey());
    PaintBaseImage(&clipped.Img, 0, 0, 0, 0);
    // With the centre row at -2 and radius 3, row 0 lies 2 below the centre and is inside. Row 2
    // lies 4 below and is outside. A negative radius is refused.
    EXPECT_EQ(DrawBaseImageCircle(&clipped.Img, 2, -2, 3, 255, 255, 255, 0, 1), 0);
    EXPECT_NE(clipped.Row(0)[2], 0);
    EXPECT_EQ(clipped.Row(2)[2], 0);
    EXPECT_EQ(DrawBaseImageCircle(&clipped.Img, 2, 2, -1, 255, 255, 255, 0, 1), -1);

    // A palette image: fills write red as the index, circles the nearest entry.
    Image pal(10, 2, Grey());
    // On a palette image PaintBaseImage writes the red argument, 7, as the index, while the
    // circle's 40, 40, 40 maps to Grey entry 40.
    EXPECT_EQ(PaintBaseImage(&pal.Img, 7, 200, 200, 0), 0);
    EXPECT_EQ(pal.Row(1)[9], 7);
    DrawBaseImageCircle(&pal.Img, 0, 0, 0, 40, 40, 40, 0, 1);
    EXPECT_EQ(pal.Row(0)[0], 40);
    Image p565(10, 1, Rgb565());
    PaintBaseImage(&p565.Img, 255, 0, 0, 0);
    EXPECT_EQ(p565.At(3, 0), 0xF800u);

    // Clipped rectangles.
    const auto columns = [&](int x, int w) {
        PaintBaseImage(&pal.Img, 0, 0, 0, 0);
        const int r = PaintBaseImageRect(&pal.Img, x, 0, w, 1, 1, 0, 0, 0);
        std::string s;
        for (int i = 0; i < 10; ++i)
            s += char('0' + pal.Row(0)[i]);
        return std::to_string(r) + ":" + s;
    };
    EXPECT_EQ(columns(-2, 5), "0:1110000000");
    EXPECT_EQ(columns(-2, 20), "0:1111111111");
    EXPECT_EQ(columns(10, 1), "-1:0000000000");
    EXPECT_EQ(columns(2, 0), "-1:0000000000");

    // Views share the pixels.
    Image rgb(8, 8, Rgb24());
    BASEIMG view;
    // The arguments are corners, with (5, 7) exclusive, giving 3 x 4. The view starts 2 x 3 = 6
    // bytes into row 3 of the parent and uses the parent's pixels.
    EXPECT_EQ(SliceBaseImage(&rgb.Img, 2, 3, 5, 7, &view), 0);
    EXPECT_EQ(view.Width, 3);
    EXPECT_EQ(view.Height, 4);
    EXPECT_EQ(static_cast<uint8_t *>(view.Pixels), rgb.Row(3) + 6);
    // An empty width, a right edge past 8, or an image with mip levels is refused. MipCount is
    // reset before the destructor frees the image.
    EXPECT_EQ(SliceBaseImage(&rgb.Img, 2, 3, 2, 7, &view), -1);
    EXPECT_EQ(SliceBaseImage(&rgb.Img, 0, 0, 9, 7, &view), -1);
    rgb.Img.MipCount = 2;
    EXPECT_EQ(SliceBaseImage(&rgb.Img, 0, 0, 1, 1, &view), -1);
    rgb.Img.MipCount = 0;
}

TEST_F(BaseImageTest, HalfScaleBlit)
{
    // The top-left 2 x 2 block's blues 0, 3, 4 and 5 average to 3. The bottom-right block is
    // white.
    uint32_t src[4][4] = {};
    src[0][0] = 0xFF000000;
    src[0][1] = 0xFF000003;
    src[1][0] = 0xFF000004;
    src[1][1] = 0xFF000005;
    src[2][2] = src[2][3] = src[3][2] = src[3][3] = 0xFFFFFFFF;
    uint32_t dst[8][2] = {};
    const COLORFORMAT argb = Argb(), xrgb = Xrgb(), r565 = Rgb565();
    // After the two pitches come destination x and y, then source x and y, then the source size.
    // The 4 x 4 source becomes 2 x 2 starting at destination row 5, with rows 8 bytes (two pixels)
    // apart.
    EXPECT_EQ(HalveBlitPixels(&argb, dst, 8, src, 16, 0, 5, 0, 0, 4, 4), 0);
    EXPECT_EQ(dst[5][0], 0xFF000003u);
    EXPECT_EQ(dst[4][0], 0u) << "written from destination row 5";
    // Averaging the white block in X8R8G8B8 writes the unused byte as 0.
    EXPECT_EQ(HalveBlitPixels(&xrgb, dst, 8, src, 16, 0, 0, 2, 2, 2, 2), 0);
    EXPECT_EQ(dst[0][0], 0x00FFFFFFu) << "unused bits come out 0";

    const uint16_t pair[2] = {0xF800, 0x0800};
    uint16_t one = 0;
    // The 5-bit reds 31 and 1 average to 16, which packs as 0x8000.
    EXPECT_EQ(HalveBlitPixels(&r565, &one, 2, pair, 4, 0, 0, 0, 0, 2, 1), 0);
    EXPECT_EQ(one, 0x8000);
    // Each side must be even or 1, so 3 x 2, 2 x 3 and 1 x 3 are refused.
    EXPECT_EQ(HalveBlitPixels(&argb, dst, 8, src, 16, 0, 0, 0, 0, 3, 2), -1);
    EXPECT_EQ(HalveBlitPixels(&argb, dst, 8, src, 16, 0, 0, 0, 0, 2, 3), -1);
    EXPECT_EQ(HalveBlitPixels(&argb, dst, 8, src, 16, 0, 0, 0, 0, 1, 3), -1);
    uint32_t column[2] = {};
    // A side of 1 is kept and the other side halved. Column x = 1 averages blues 3 and 5 into 4,
    // then two zero pixels into 0. A 1 x 1 source copies source (1, 1) unchanged.
    EXPECT_EQ(HalveBlitPixels(&argb, column, 4, src, 16, 0, 0, 1, 0, 1, 4), 0);
    EXPECT_EQ(column[0], 0xFF000004u);
    EXPECT_EQ(column[1], 0u);
    EXPECT_EQ(HalveBlitPixels(&argb, column, 4, src, 16, 0, 0, 1, 1, 1, 1), 0);
    EXPECT_EQ(column[0], 0xFF000005u);
    const COLORFORMAT rgb24 = Rgb24();
    // 3-byte pixels are refused.
    EXPECT_EQ(HalveBlitPixels(&rgb24, dst, 8, src, 16, 0, 0, 0, 0, 2, 2), -1);
}

namespace {

// One DXT1 colour block: endpoints and 2-bit indices for all 16 pixels.
std::vector<uint8_t> ColorBlock(uint16_t c0, uint16_t c1, uint32_t indices)
{
    // Bytes 0 to 3 hold the little-endian 5-6-5 endpoints, then come the 2-bit indices with pixel
    // 0 in the lowest bits. So 0xC0 gives index 3 to pixel 3 of the top row.
    std::vector<uint8_t> b(8);
    std::memcpy(&b[0], &c0, 2);
    std::memcpy(&b[2], &c1, 2);
    std::memcpy(&b[4], &indices, 4);
    return b;
}

BASEIMG BlockImage(int kind, int w, int h, std::vector<uint8_t> &data, int mips = 0, int images = 0)
{
    // The record points at the caller's vector, with Pitch and BytesPerPixel left 0. The tests
    // call FreeBaseImage only after a successful DecompressBaseImage.
    BASEIMG img = {};
    img.Format.Kind = uint8_t(kind);
    img.Width = w;
    img.Height = h;
    img.MipCount = mips;
    img.ImageCount = images;
    img.Pixels = data.data();
    return img;
}

uint32_t Pixel(const BASEIMG &img, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, static_cast<uint8_t *>(img.Pixels) + y * img.Pitch + 4 * x, 4);
    return v;
}

}  // namespace

TEST_F(BaseImageTest, BlockDecompression)
{
    // colour0 = colour1: the three-colour mode; index 3 is the colour with alpha 0.
    std::vector<uint8_t> data = ColorBlock(0x8410, 0x8410, 0xC0);
    BASEIMG img = BlockImage(COLORFORMAT_KIND_DXT1, 4, 4, data);
    ASSERT_EQ(DecompressBaseImage(&img, 0), 0);
    EXPECT_EQ(Pixel(img, 0, 0), 0xFF838183u) << "16 gives 131, 6-bit 32 gives 129";
    EXPECT_EQ(Pixel(img, 3, 0), 0x00838183u);
    // The decompressed record is uncompressed, Kind 0, with alpha in the top byte.
    EXPECT_EQ(img.Format.Kind, 0);
    EXPECT_EQ(img.Format.AlphaMask, 0xFF000000u);
    FreeBaseImage(&img);

    // Explicit alpha nibbles times 17; DXT2 is un-premultiplied, limited to 255.
    data = {0x8F, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> white = ColorBlock(0xFFFF, 0xFFFF, 0);
    data.insert(data.end(), white.begin(), white.end());
    img = BlockImage(COLORFORMAT_KIND_DXT3, 4, 4, data);
    ASSERT_EQ(DecompressBaseImage(&img, 0), 0);
    EXPECT_EQ(Pixel(img, 0, 0) >> 24, 255u);
    EXPECT_EQ(Pixel(img, 1, 0) >> 24, 136u);
    EXPECT_EQ(Pixel(img, 2, 0) >> 24, 0u);
    FreeBaseImage(&img);
    img = BlockImage(COLORFORMAT_KIND_DXT2, 4, 4, data);
    ASSERT_EQ(DecompressBaseImage(&img, 0), 0);
    EXPECT_EQ(Pixel(img, 1, 0), 0x88FFFFFFu) << "255 * 255 / 136 is limited to 255";
    EXPECT_EQ(Pixel(img, 2, 0), 0u);
    FreeBaseImage(&img);

    // Interpolated alpha in both modes.
    for (auto [a0, a1, index, expected] : {std::tuple{200, 100, 2, (6 * 200 + 100) / 7}, {100, 200, 6, 0},
                                           {100, 200, 7, 255}, {100, 200, 2, (4 * 100 + 200) / 5}}) {
        data = {uint8_t(a0), uint8_t(a1), uint8_t(index), 0, 0, 0, 0, 0};
        data.insert(data.end(), white.begin(), white.end());
        img = BlockImage(COLORFORMAT_KIND_DXT5, 4, 4, data);
        ASSERT_EQ(DecompressBaseImage(&img, 0), 0);
        EXPECT_EQ(int(Pixel(img, 0, 0) >> 24), expected);
        FreeBaseImage(&img);
    }

    // A 5 x 5 image is stored in whole blocks: pitch 32, the size kept.
    data.assign(4 * 8, 0);
    img = BlockImage(COLORFORMAT_KIND_DXT1, 5, 5, data);
    ASSERT_EQ(DecompressBaseImage(&img, 0), 0);
    EXPECT_EQ(img.Pitch, 32);
    EXPECT_EQ(img.Width, 5);
    FreeBaseImage(&img);

    // A cube with mip levels: each face's top level follows the previous face's chain
    // (8 x 8 DXT1: 4 blocks, then 1, then 1), and each face keeps its whole chain decompressed,
    // 8 x 8, 4 x 4 and 2 x 2 pixels with their rows packed.
    data.clear();
    for (int face = 0; face < 6; ++face) {
        for (int level = 0; level < 3; ++level) {
            const int blocks = level == 0 ? 4 : 1;
            for (int i = 0; i < blocks; ++i) {
                // On level 0, face f gets the colour f + 1, which sets only its 5-bit blue. Levels
                // 1 and 2 are white.
                const uint16_t c = level == 0 ? uint16_t(face + 1) : 0xFFFF;
                const std::vector<uint8_t> b = ColorBlock(c, c, 0);
                data.insert(data.end(), b.begin(), b.end());
            }
        }
    }
    img = BlockImage(COLORFORMAT_KIND_DXT1, 8, 8, data, 3, 6);
    ASSERT_EQ(DecompressBaseImage(&img, 0), 0);
    ASSERT_EQ(img.Pitch, 32);
    for (int face = 0; face < 6; ++face) {
        // Each face takes 64 + 16 + 4 pixels. Index 7 x 8 + 7 is its last top-level pixel, whose
        // blue value of face + 1 expands to (face + 1) x 255 / 31.
        const uint32_t *faceStart = static_cast<const uint32_t *>(img.Pixels) + face * (64 + 16 + 4);
        EXPECT_EQ(faceStart[7 * 8 + 7] & 0xFF, uint32_t((face + 1) * 255 / 31)) << face;
        EXPECT_EQ(faceStart[64 + 15], 0xFFFFFFFFu) << face << ": level 1";
        EXPECT_EQ(faceStart[64 + 16 + 3], 0xFFFFFFFFu) << face << ": level 2";
    }
    EXPECT_EQ(img.ImageCount, 6);
    EXPECT_EQ(img.MipCount, 3);
    FreeBaseImage(&img);

    img = BlockImage(COLORFORMAT_KIND_BC7, 4, 4, data);
    // BC7 is not decompressed.
    EXPECT_EQ(DecompressBaseImage(&img, 0), -1);
}

TEST_F(BaseImageTest, PremultipliedAlphaAndTables)
{
    // The division table gives a x 255 / b, cut down and capped at 255, and 0 when b is 0: 100 x
    // 255 / 200 = 127.5 gives 127, and 510 caps at 255. The multiply table gives a x b / 255.
    EXPECT_EQ(AlphaDivTable[100][200], 127);
    EXPECT_EQ(AlphaDivTable[200][100], 255);
    EXPECT_EQ(AlphaDivTable[7][0], 0);
    EXPECT_EQ(AlphaMulTable[255][128], 128);

    Image a(1, 1, Argb());
    a.Set(0, 0, uint32_t(128) << 24 | 50 << 16 | 100 << 8 | 200);
    EXPECT_EQ(PremultiplyBaseImageAlpha(&a.Img), 0);
    // Alpha 128 scales each channel by 128 / 255: 50 gives 25.1, kept as 25, and 200 gives 100.4,
    // kept as 100.
    EXPECT_EQ(a.At(0, 0), uint32_t(128) << 24 | 25 << 16 | 50 << 8 | 100);

    // Another layout with alpha becomes A8R8G8B8 first; one without alpha stays as it is.
    COLORFORMAT a4 = MaskFormat(16, 0xF00, 0xF0, 0xF, 0xF000);
    Image b(1, 1, a4);
    b.Set(0, 0, 0x8FFF);
    EXPECT_EQ(PremultiplyBaseImageAlpha(&b.Img), 0);
    EXPECT_EQ(b.Img.Format.BytesPerPixel, 4);
    // The 4-bit alpha 8 expands to 136, and white scaled by it becomes 136 as well. The pixel
    // widens to 4 bytes.
    EXPECT_EQ(b.At(0, 0), 0x88888888u);
    Image c(1, 1, Rgb565());
    c.Set(0, 0, 0x1234);
    EXPECT_EQ(PremultiplyBaseImageAlpha(&c.Img), 0);
    EXPECT_EQ(c.At(0, 0), 0x1234u);

    // A rectangle lying wholly outside is refused. One partly outside is clipped, and the pixel
    // inside is cleared.
    EXPECT_EQ(ZeroBaseImageRect(&a.Img, 5, 5, 1, 1), -1);
    EXPECT_EQ(ZeroBaseImageRect(&a.Img, -1, 0, 2, 1), 0);
    EXPECT_EQ(a.At(0, 0), 0u);
}

TEST_F(BaseImageTest, DibConversions)
{
    // A header followed by room for 256 colours. With BI_BITFIELDS, the first three slots carry
    // the masks.
    struct
    {
        BITMAPINFOHEADER Header;
        uint32_t Colors[256];
    } info = {};
    info.Header.biSize = sizeof(BITMAPINFOHEADER);
    info.Header.biWidth = 3;
    info.Header.biHeight = -2;
    info.Header.biPlanes = 1;

    // Top-down direct DIBs: bit fields, 24 bits, and uncompressed 32 bits as X8R8G8B8.
    uint32_t bits32[6] = {0x00112233, 0, 0, 0, 0, 0x00445566};
    info.Header.biBitCount = 32;
    info.Header.biCompression = BI_RGB;
    BASEIMG out;
    // With the last argument 0, a 32-bit top-down DIB is used in place: Pixels is the caller's
    // array, and 3 pixels give a 12-byte pitch. With 1 the call returns 1 and makes a copy, which
    // FreeBaseImage releases.
    EXPECT_EQ(MakeBaseImageFromDib(reinterpret_cast<BITMAPINFO *>(&info), bits32, &out, 0), 0);
    EXPECT_EQ(out.Pixels, bits32);
    EXPECT_EQ(out.Format.UnusedMask, 0xFF000000u);
    EXPECT_EQ(out.Pitch, 12);
    EXPECT_EQ(MakeBaseImageFromDib(reinterpret_cast<BITMAPINFO *>(&info), bits32, &out, 1), 1);
    EXPECT_NE(out.Pixels, bits32);
    EXPECT_EQ(Pixel(out, 2, 1), 0x00445566u);
    FreeBaseImage(&out);
    // The 16-bit masks come from the colour slots, and 3 x 2 = 6 bytes round up to an 8-byte
    // pitch.
    info.Header.biBitCount = 16;
    info.Header.biCompression = BI_BITFIELDS;
    info.Colors[0] = 0xF800;
    info.Colors[1] = 0x7E0;
    info.Colors[2] = 0x1F;
    uint16_t bits16[8] = {};
    EXPECT_EQ(MakeBaseImageFromDib(reinterpret_cast<BITMAPINFO *>(&info), bits16, &out, 0), 0);
    EXPECT_EQ(out.Format.GreenWidth, 6);
    EXPECT_EQ(out.Format.UnusedMask, 0u);
    EXPECT_EQ(out.Pitch, 8);

    // A bottom-up 8-bit DIB is drawn by the system into a top-down 24-bit image.
    info.Header.biBitCount = 8;
    info.Header.biCompression = BI_RGB;
    info.Header.biHeight = 2;
    info.Colors[0] = info.Colors[2] = 0;
    info.Colors[1] = 0x00AABBCC;
    const uint8_t rows8[8] = {1, 0, 0, 0, 0, 0, 1, 0};  // bottom row first
    // Returns 1 even with copying off. DIB rows are 4 bytes apart, bottom row {1, 0, 0} first. So
    // index 1 (0xAABBCC) lands on the top row's third pixel and the bottom row's first, with red
    // at byte 2.
    ASSERT_EQ(MakeBaseImageFromDib(reinterpret_cast<BITMAPINFO *>(&info), const_cast<uint8_t *>(rows8), &out, 0), 1);
    EXPECT_EQ(out.Format.BitsPerPixel, 24);
    const uint8_t *p = static_cast<uint8_t *>(out.Pixels);
    EXPECT_EQ(p[2 * 3 + 2], 0xAA) << "top row, third pixel";
    EXPECT_EQ(p[out.Pitch + 2], 0xAA) << "bottom row, first pixel";
    EXPECT_EQ(p[2], 0);

    // And back: a 24-bit image whose pitch is the DIB's row size lends its own pixels.
    BITMAPINFO *dib = static_cast<BITMAPINFO *>(NM_CALLOC(1068));
    uint8_t *dibBits = nullptr;
    // The 12-byte pitch equals the DIB row size, so with copying off dibBits is the image's own
    // pixels and the DIB is top-down. With copying on the call returns 1 and a buffer that NM_FREE
    // releases.
    EXPECT_EQ(MakeDibFromBaseImage(&out, dib, &dibBits, 0, 0), 0);
    EXPECT_EQ(dibBits, out.Pixels);
    EXPECT_EQ(dib->bmiHeader.biHeight, -2);
    EXPECT_EQ(MakeDibFromBaseImage(&out, dib, &dibBits, 1, 0), 1);
    NM_FREE(dibBits);
    FreeBaseImage(&out);
    Image argb(2, 1, Argb());
    argb.Set(0, 0, 0x80010203);
    argb.Set(1, 0, 0x80040506);
    // A8R8G8B8 is copied out as 24 bits and returns 1: alpha is dropped, and the 6-byte row is
    // padded with zeros to 8.
    EXPECT_EQ(MakeDibFromBaseImage(&argb.Img, dib, &dibBits, 0, 0), 1);
    EXPECT_EQ(dib->bmiHeader.biBitCount, 24);
    EXPECT_EQ(std::memcmp(dibBits, "\x03\x02\x01\x06\x05\x04\0\0", 8), 0);
    NM_FREE(dibBits);
    Image grey(3, 1, Grey());
    // A Grey image goes out as an 8-bit DIB using its own pixels, with its palette copied into
    // bmiColors.
    EXPECT_EQ(MakeDibFromBaseImage(&grey.Img, dib, &dibBits, 0, 0), 0);
    EXPECT_EQ(dib->bmiHeader.biBitCount, 8);
    EXPECT_EQ(dib->bmiColors[200].rgbGreen, 200);
    NM_FREE(dib);
}
