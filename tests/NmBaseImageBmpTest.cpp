// The BMP loader on files built in the test: every path of its table, the row order, the
// run-length decoders and the refusals; and files that Pillow wrote at build time.
#include "NmBaseImage.h"
#include "NmFile.h"
#include "NmMemory.h"

#include "NmTestFiles.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Nimbal;
using NimbalTest::BmpLayout;
using NimbalTest::MakeBmp;
using NimbalTest::LoadWith;
using NimbalTest::OwnedImage;

namespace {

using Bytes = std::vector<uint8_t>;
using NimbalTest::Put16;
using NimbalTest::Put32;

Bytes Masks(uint32_t r, uint32_t g, uint32_t bl)
{
    Bytes t(12);
    Put32(t, 0, r);
    Put32(t, 4, g);
    Put32(t, 8, bl);
    return t;
}

// Entries i: blue i, green 2i, red 3i.
Bytes Palette(int entries)
{
    Bytes t;
    for (int i = 0; i < entries; ++i)
        t.insert(t.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i), 0});
    return t;
}

uint8_t Index(const BASEIMG &img, int x, int y)
{
    return static_cast<const uint8_t *>(img.Pixels)[y * img.Pitch + x];
}

class BaseImageBmpTest : public NimbalTest::ReleasesEverythingTest
{
};

}  // namespace

TEST_F(BaseImageBmpTest, DirectFormatsComeOutTopDown)
{
    // Width 1, two rows: the file's first row is the picture's bottom one.
    BmpLayout s;
    s.Height = 2;
    s.Data = {1, 2, 3, 0, 4, 5, 6, 0};
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img.Img), 0);
        EXPECT_EQ(img.Img.Pitch, 4);
        EXPECT_EQ(img.Img.Format.BytesPerPixel, 3);
        EXPECT_EQ(img.Argb(0, 0) & 0xFFFFFF, 0x060504u);
        EXPECT_EQ(img.Argb(0, 1) & 0xFFFFFF, 0x030201u);
    }
    s.Height = -2;
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img.Img), 0);
        EXPECT_EQ(img.Img.Height, 2);
        EXPECT_EQ(img.Argb(0, 0) & 0xFFFFFF, 0x030201u);
    }
    // 32 bits keep their fourth byte as alpha; 16 bits are X1R5G5B5.
    s = BmpLayout{32, 0, 2, 1, 40, {}, {0x10, 0x20, 0x30, 0x00, 0x11, 0x21, 0x31, 0x80}};
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img.Img), 0);
        EXPECT_EQ(img.Argb(0, 0), 0x00302010u);
        EXPECT_EQ(img.Argb(1, 0), 0x80312111u);
    }
    s = BmpLayout{16, 0, 1, 1, 40, {}, {0xFF, 0x7F, 0, 0}};
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img.Img), 0);
        EXPECT_EQ(img.Img.Format.RedMask, 0x7C00u);
        EXPECT_EQ(img.Img.Format.UnusedMask, 0x8000u);
    }
}

TEST_F(BaseImageBmpTest, BitFieldsOfKnownMasksStayOthersAreConvertedToRgb24)
{
    struct Case
    {
        int Bits;
        uint32_t R, G, B;
        int ExpectBytes;
        uint32_t ExpectRedMask;
    } cases[] = {
        {16, 0x7C00, 0x3E0, 0x1F, 2, 0x7C00},
        {16, 0xF800, 0x7E0, 0x1F, 2, 0xF800},
        {32, 0xFF0000, 0xFF00, 0xFF, 4, 0xFF0000},
        {32, 0xFF000000, 0xFF0000, 0xFF00, 4, 0xFF000000},
        // Unknown masks, and a known 16-bit set at 32 bits, go through the system.
        {16, 0xF00, 0xF0, 0xF, 3, 0xFF0000},
        {32, 0x7C00, 0x3E0, 0x1F, 3, 0xFF0000},
    };
    for (const Case &c : cases) {
        BmpLayout s;
        s.Bits = c.Bits;
        s.Compression = 3;
        s.Width = 2;
        s.Table = Masks(c.R, c.G, c.B);
        s.Data.assign(8, 0xFF);   // both pixels white in every layout
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img.Img), 0) << c.Bits << " " << c.R;
        EXPECT_EQ(img.Img.Format.BytesPerPixel, c.ExpectBytes) << c.R;
        EXPECT_EQ(img.Img.Format.RedMask, c.ExpectRedMask) << c.R;
        int r = 0;
        ReadBaseImagePixel(&img.Img, 1, 0, &r, nullptr, nullptr, nullptr);
        EXPECT_GE(r, 0xF0) << c.R;
    }
}

TEST_F(BaseImageBmpTest, PaletteImagesUnpackToOneIndexPerByte)
{
    // 1 bit, width 10: rows of 4 bytes in the file, pitch 12 in the image.
    BmpLayout s{1, 0, 10, 2, 40, Palette(2), {0xA5, 0x40, 0, 0, 0xFF, 0xC0, 0, 0}};
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img.Img), 0);
        EXPECT_EQ(img.Img.Pitch, 12);
        EXPECT_EQ(img.Img.Format.MaxPaletteIndex, 15);
        const uint8_t top[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, bottom[10] = {1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(Index(img.Img, x, 0), top[x]) << x;
            EXPECT_EQ(Index(img.Img, x, 1), bottom[x]) << x;
        }
        EXPECT_EQ(img.Img.Format.Palette[1][2], 3);
        for (int i = 2; i < 16; ++i)
            EXPECT_EQ(std::memcmp(img.Img.Format.Palette[i], "\0\0\0\0", 4), 0) << i;
    }
    // 4 bits, high nibble first.
    s = BmpLayout{4, 0, 3, 1, 40, Palette(16), {0x12, 0x30, 0, 0}};
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img.Img), 0);
        EXPECT_EQ(Index(img.Img, 0, 0), 1);
        EXPECT_EQ(Index(img.Img, 1, 0), 2);
        EXPECT_EQ(Index(img.Img, 2, 0), 3);
    }
    // A 124-byte header: the colour table follows it at offset 138.
    s = BmpLayout{8, 0, 1, 1, 124, Palette(256), {200, 0, 0, 0}};
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img.Img), 0);
        EXPECT_EQ(img.Argb(0, 0) & 0xFFFFFF, uint32_t((3 * 200 & 0xFF) << 16 | (2 * 200 & 0xFF) << 8 | 200));
    }
}

TEST_F(BaseImageBmpTest, RunLengthDataIsDecodedAndClipped)
{
    // RLE8, 8 x 3 bottom-up: two pixels, a jump of 3 right and 1 up, one pixel, a run cut at
    // the right edge, then the end.
    BmpLayout s{8, 1, 8, 3, 40, Palette(256), {2, 5, 0, 2, 3, 1, 1, 7, 0, 0, 20, 9, 0, 1}};
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img.Img), 0);
        EXPECT_EQ(Index(img.Img, 0, 2), 5);
        EXPECT_EQ(Index(img.Img, 1, 2), 5);
        EXPECT_EQ(Index(img.Img, 5, 1), 7) << "the jump lands on column 5 of the next line";
        EXPECT_EQ(Index(img.Img, 6, 1), 0);
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(Index(img.Img, x, 0), 9) << x;
    }
    // RLE4: a run alternates the nibbles; a literal of 3 pixels takes two bytes.
    s = BmpLayout{4, 2, 8, 1, 40, Palette(16), {3, 0x12, 0, 3, 0x45, 0x60, 2, 0x77, 0, 1}};
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img.Img), 0);
        const uint8_t expect[8] = {1, 2, 1, 4, 5, 6, 7, 7};
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(Index(img.Img, x, 0), expect[x]) << x;
    }
    // Data that ends in the middle of a literal stops there.
    s = BmpLayout{8, 1, 4, 1, 40, Palette(256), {0, 4, 1, 2}};
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img.Img), 0);
        EXPECT_EQ(Index(img.Img, 1, 0), 2);
        EXPECT_EQ(Index(img.Img, 2, 0), 0);
    }
}

TEST_F(BaseImageBmpTest, DamagedOrForeignHeadersAreRefused)
{
    const BmpLayout good{24, 0, 2, 2, 40, {}, Bytes(16, 7)};
    BmpLayout s = good;
    BASEIMG img;
    ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img), 0);
    FreeBaseImage(&img);
    struct Case
    {
        const char *What;
        void (*Change)(BmpLayout &);
    } cases[] = {
        {"zero width", [](BmpLayout &b) { b.Width = 0; }},
        {"negative width", [](BmpLayout &b) { b.Width = -2; }},
        {"zero height", [](BmpLayout &b) { b.Height = 0; }},
        {"most negative height", [](BmpLayout &b) { b.Height = INT32_MIN; }},
        {"rows beyond the size limit", [](BmpLayout &b) { b.Width = 0x40000000; }},
        {"pixel data short of the rows", [](BmpLayout &b) { b.Data.resize(12); }},
        // The 12-byte core header is another layout: the platform codec's.
        {"core header", [](BmpLayout &b) { b.HeaderSize = 12; }},
    };
    for (const Case &c : cases) {
        s = good;
        c.Change(s);
        Bytes file = MakeBmp(s);
        if (s.HeaderSize == 12) {
            Put16(file, 18, 2);
            Put16(file, 20, 2);
            Put16(file, 22, 1);
            Put16(file, 24, 24);
        }
        EXPECT_EQ(LoadWith(BaseImage_LoadBmp, file, &img), -1) << c.What;
        EXPECT_EQ(img.Pixels, nullptr) << c.What;
    }
    Bytes notBmp = MakeBmp(good);
    notBmp[1] = 'A';
    EXPECT_EQ(LoadWith(BaseImage_LoadBmp, notBmp, &img), -1);
}

TEST_F(BaseImageBmpTest, FilesWrittenAtBuildTimeMatchTheirPixels)
{
    for (const char *name : {"bmp-1bit.bmp", "bmp-palette.bmp", "bmp-grey.bmp", "bmp-24.bmp"})
        NimbalTest::ExpectSameAsPngTwin(BaseImage_LoadBmp, name, false);
    NimbalTest::ExpectSameAsPngTwin(BaseImage_LoadBmp, "bmp-32.bmp", true);
}

TEST_F(BaseImageBmpTest, HeaderOnlyGivesSizeAndFormat)
{
    const BmpLayout s{8, 1, 7, -3, 40, Palette(256), {0, 1}};
    BASEIMG img;
    ASSERT_EQ(LoadWith(BaseImage_LoadBmp, MakeBmp(s), &img, 1), 0);
    EXPECT_EQ(img.Pixels, nullptr);
    EXPECT_EQ(img.Width, 7);
    EXPECT_EQ(img.Height, 3);
    EXPECT_EQ(img.Format.BytesPerPixel, 1);
}
