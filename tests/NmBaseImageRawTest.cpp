// Raw BGRA and NBIM files built in the test: the sample depths, the header layouts of mask,
// palette and block formats, and the header checks that keep a record from describing more
// than its buffer holds.
#include "NmBaseImage.h"
#include "NmMemory.h"

#include "NmImageFormats.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Nimbal;
using NimbalTest::MakeRawBgra;
using NimbalTest::MakeNbim;
using NimbalTest::LoadWith;
using NimbalTest::OwnedImage;

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is 13i + 5 cut to a byte, so neighbouring bytes differ and a shifted or truncated copy
// shows up in memcmp.
Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 13 + 5);
    return b;
}

class BaseImageRawTest : public NimbalTest::ReleasesEverythingTest
{
};

}  // namespace

TEST_F(BaseImageRawTest, RawBgraKeepsTheHighBytesOfSixteenBitSamples)
{
    {
        OwnedImage img;
        // Two 8-bit BGRA pixels in 8 bytes give a pitch of 8. Pixel 1 is bytes 5, 6, 7, 8 read as
        // blue, green, red, alpha, so Argb gives 0x08070605.
        ASSERT_EQ(LoadWith(BaseImage_LoadRawBgra, MakeRawBgra(0x08080808, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}), &img.Img), 0);
        EXPECT_EQ(img.Img.Pitch, 8);
        EXPECT_EQ(img.Argb(1, 0), 0x08070605u);
    }
    {
        OwnedImage img;
        const Bytes samples = {0x11, 0xA1, 0x22, 0xB2, 0x33, 0xC3, 0x44, 0xD4};
        // Each 16-bit sample is stored low byte first, and only its high byte is kept. Blue 0xA1,
        // green 0xB2, red 0xC3 and alpha 0xD4 give 0xD4C3B2A1.
        ASSERT_EQ(LoadWith(BaseImage_LoadRawBgra, MakeRawBgra(0x10101010, 1, 1, samples), &img.Img), 0);
        EXPECT_EQ(img.Argb(0, 0), 0xD4C3B2A1u);
    }
    BASEIMG img;
    // Two 8-bit pixels need 8 bytes; 7 is refused.
    EXPECT_EQ(LoadWith(BaseImage_LoadRawBgra, MakeRawBgra(0x08080808, 2, 1, Bytes(7)), &img), -1) << "short";
    EXPECT_EQ(LoadWith(BaseImage_LoadRawBgra, MakeRawBgra(0x09090909, 1, 1, Bytes(4)), &img), -1) << "depth tag";
    EXPECT_EQ(LoadWith(BaseImage_LoadRawBgra, MakeRawBgra(0x08080808, -1, 1, Bytes(4)), &img), -1) << "negative width";
    // 65,536 × 65,536 pixels is beyond the size limit and is refused even though the stated data
    // is only 4 bytes.
    EXPECT_EQ(LoadWith(BaseImage_LoadRawBgra, MakeRawBgra(0x08080808, 0x10000, 0x10000, Bytes(4)), &img), -1)
        << "beyond the size limit";
}

TEST_F(BaseImageRawTest, NbimHeadersOfEachFamilyLoadBack)
{
    // A8R8G8B8: the 31 format bytes, no palette.
    BASEIMG argb = {};
    InitColorFormatA8R8G8B8(&argb.Format);
    argb.Width = 3, argb.Height = 2, argb.Pitch = 12;
    // An 8-bit palette image adds its palette index and 1,024 palette bytes.
    BASEIMG pal = {};
    InitColorFormatPal8Default(&pal.Format, 1);
    pal.Width = 3, pal.Height = 2, pal.Pitch = 4;
    pal.Format.MaxPaletteIndex = 77;
    // DXT5 holds only the five bytes; 6 x 6 is 2 x 2 blocks of 16 bytes.
    BASEIMG dxt = {};
    dxt.Format.Kind = COLORFORMAT_KIND_DXT5;
    dxt.Format.BytesPerPixel = 4;
    dxt.Width = 6, dxt.Height = 6;
    // Four half-float channels.
    BASEIMG half = {};
    half.Format = NimbalTest::ChannelFormat(4, 16, 1);
    half.Width = 2, half.Height = 2, half.Pitch = 16;
    struct Case
    {
        const char *What;
        BASEIMG *Image;
        size_t HeaderBytes, DataBytes;
    } cases[] = {
        {"A8R8G8B8", &argb, 41 + 31, 24},
        {"palette", &pal, 41 + 31 + 4 + 1024, 8},
        {"DXT5", &dxt, 41, 64},
        {"half floats", &half, 41, 32},
    };
    for (const Case &c : cases) {
        const Bytes data = Pattern(c.DataBytes);
        const Bytes file = MakeNbim(*c.Image, data, data.size());
        EXPECT_EQ(file.size(), c.HeaderBytes + c.DataBytes) << c.What;
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadNbim, file, &img.Img), 0) << c.What;
        EXPECT_EQ(img.Img.Width, c.Image->Width) << c.What;
        EXPECT_EQ(img.Img.Format.Kind, c.Image->Format.Kind) << c.What;
        EXPECT_EQ(img.Img.Format.MaxPaletteIndex, c.Image->Format.MaxPaletteIndex) << c.What;
        // The whole 1,024-byte palette is compared for every family, so those without a palette
        // must load it back as it was written (zero here).
        EXPECT_EQ(std::memcmp(img.Img.Format.Palette, c.Image->Format.Palette, 1024), 0) << c.What;
        EXPECT_EQ(std::memcmp(img.Img.Pixels, data.data(), data.size()), 0) << c.What;
    }
    // The DXT5 image decompresses from what was loaded.
    OwnedImage img;
    ASSERT_EQ(LoadWith(BaseImage_LoadNbim, MakeNbim(dxt, Pattern(64), 64), &img.Img), 0);
    EXPECT_EQ(DecompressBaseImage(&img.Img, 1), 0);
}

TEST_F(BaseImageRawTest, NbimHeadersThatDescribeMoreThanTheirDataAreRefused)
{
    BASEIMG base = {};
    InitColorFormatA8R8G8B8(&base.Format);
    base.Width = 4, base.Height = 4, base.Pitch = 16;
    struct Case
    {
        const char *What;
        void (*Change)(BASEIMG &);
        size_t DataBytes;
        uint64_t Stated;
    } cases[] = {
        {"data short of pitch x height", [](BASEIMG &) {}, 63, 63},
        {"a stated size beyond the file", [](BASEIMG &) {}, 64, 1ull << 40},
        {"a pitch below the row", [](BASEIMG &i) { i.Pitch = 12; }, 48, 48},
        {"a negative width", [](BASEIMG &i) { i.Width = -4; }, 64, 64},
        {"a palette index beyond 255", [](BASEIMG &i) {
             InitColorFormatPal8Default(&i.Format, 0);
             i.Pitch = 4;
             i.Format.MaxPaletteIndex = 300;
         }, 16, 16},
        {"a channel count without channel bits", [](BASEIMG &i) { i.Format.ChannelCount = 4; }, 64, 64},
        {"an unknown kind", [](BASEIMG &i) { i.Format.Kind = 9; }, 64, 64},
        // Partial blocks are decoded whole: 5 x 5 DXT1 needs 2 x 2 blocks, not 1.
        {"partial blocks counted short", [](BASEIMG &i) {
             i.Format = {};
             i.Format.Kind = COLORFORMAT_KIND_DXT1;
             i.Format.BytesPerPixel = 4;
             i.Width = i.Height = 5;
             // Two blocks across and two down at 8 bytes each need 32 bytes; only 8 are given.
             i.Pitch = 0;
         }, 8, 8},
        // Every cube face is read.
        {"one face of a cube", [](BASEIMG &i) { i.ImageCount = 6; }, 64, 64},
        // Levels of 1 x 16, 1 x 8 ... 1 x 1 store 124 bytes; the counted size is 104.
        {"a thin chain counted short", [](BASEIMG &i) {
             i.Width = 1, i.Height = 16, i.Pitch = 4;
             i.MipCount = 5;
         }, 104, 104},
    };
    for (const Case &c : cases) {
        BASEIMG img = base;
        c.Change(img);
        BASEIMG out;
        EXPECT_EQ(LoadWith(BaseImage_LoadNbim, MakeNbim(img, Pattern(c.DataBytes), c.Stated), &out), -1) << c.What;
        // A refused header must leave the output without a pixel buffer.
        EXPECT_EQ(out.Pixels, nullptr) << c.What;
    }
}
