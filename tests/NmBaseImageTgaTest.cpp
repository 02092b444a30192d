// The TGA loader on files built in the test: colour-mapped and true-colour, plain and
// run-length, the row and column orders, the footer, and the refusals.
#include "NmBaseImage.h"
#include "NmMemory.h"

#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Nimbal;
using NimbalTest::TgaLayout;
using NimbalTest::MakeTga;
using NimbalTest::LoadWith;
using NimbalTest::OwnedImage;

namespace {

using Bytes = std::vector<uint8_t>;

class BaseImageTgaTest : public NimbalTest::ReleasesEverythingTest
{
};

}  // namespace

TEST_F(BaseImageTgaTest, OrientationsComeOutLeftToRightTopDown)
{
    // Pixels in file order: 1, 2 / 3, 4 (blue bytes; green and red 0).
    const Bytes data = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
    struct Case
    {
        uint8_t Descriptor;
        uint8_t TopLeft, TopRight, BottomLeft;
    } cases[] = {
        {0x20, 1, 2, 3},   // top-down, left to right
        {0x00, 3, 4, 1},   // bottom-up
        {0x30, 2, 1, 4},   // top-down, right to left: each row mirrored
        {0x10, 4, 3, 2},   // bottom-up, right to left
    };
    for (const Case &c : cases) {
        TgaLayout s;
        s.Descriptor = c.Descriptor;
        s.Data = data;
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadTga, MakeTga(s), &img.Img), 0) << int(c.Descriptor);
        EXPECT_EQ(img.Img.Pitch, 6);
        EXPECT_EQ(img.Argb(0, 0) & 0xFF, c.TopLeft) << int(c.Descriptor);
        EXPECT_EQ(img.Argb(1, 0) & 0xFF, c.TopRight) << int(c.Descriptor);
        EXPECT_EQ(img.Argb(0, 1) & 0xFF, c.BottomLeft) << int(c.Descriptor);
    }
}

TEST_F(BaseImageTgaTest, ColourMapsAndRunLengthPackets)
{
    // Type 1: a 16-bit map of two entries from index 5 (X1R5G5B5: pure red, pure blue).
    TgaLayout s;
    s.Type = 1;
    s.Depth = 8;
    s.MapBits = 16;
    s.MapFirst = 5;
    s.MapLength = 2;
    s.Map = {0x00, 0x7C, 0x1F, 0x00};
    s.Data = {5, 6, 6, 0};
    s.IdLength = 3;
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadTga, MakeTga(s), &img.Img), 0);
        EXPECT_EQ(img.Img.Format.RedMask, 0x7C00u);
        EXPECT_EQ(img.Argb(0, 0) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(img.Argb(1, 0) & 0xFFFFFF, 0x0000FFu);
        EXPECT_EQ(img.Argb(1, 1) & 0xFFFFFF, 0u) << "an index outside the map is a cleared entry";
    }
    // Type 9: a repeat packet of 3 and a raw packet of 1, with a footer after the data.
    s.Type = 9;
    s.Data = {0x82, 6, 0x00, 5};
    s.Footer = true;
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadTga, MakeTga(s), &img.Img), 0);
        EXPECT_EQ(img.Argb(1, 1) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(img.Argb(0, 0) & 0xFFFFFF, 0x0000FFu);
    }
    // Type 10 with 32-bit pixels, no footer, the data reaching the last byte; a packet
    // running past the image is cut.
    TgaLayout t;
    t.Type = 10;
    t.Depth = 32;
    t.Data = {0x81, 1, 2, 3, 200, 0x83, 9, 8, 7, 100};
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadTga, MakeTga(t), &img.Img), 0);
        EXPECT_EQ(img.Argb(1, 0), 0xC8030201u);
        EXPECT_EQ(img.Argb(1, 1), 0x64070809u);
    }
}

TEST_F(BaseImageTgaTest, FilesWrittenAtBuildTimeMatchTheirPixels)
{
    for (const char *name : {"tga-palette.tga", "tga-palette-rle.tga", "tga-24.tga", "tga-24-rle.tga"})
        NimbalTest::ExpectSameAsPngTwin(BaseImage_LoadTga, name, false);
    for (const char *name : {"tga-32.tga", "tga-32-rle-top.tga"})
        NimbalTest::ExpectSameAsPngTwin(BaseImage_LoadTga, name, true);
}

TEST_F(BaseImageTgaTest, UnsupportedOrDamagedFilesAreRefused)
{
    TgaLayout good;
    good.Data = Bytes(12, 1);
    BASEIMG img;
    ASSERT_EQ(LoadWith(BaseImage_LoadTga, MakeTga(good), &img), 0);
    FreeBaseImage(&img);
    struct Case
    {
        const char *What;
        void (*Change)(TgaLayout &);
    } cases[] = {
        {"grey type 3", [](TgaLayout &s) { s.Type = 3; }},
        {"an origin", [](TgaLayout &s) { s.OriginX = 4; }},
        {"8-bit true colour", [](TgaLayout &s) { s.Depth = 8; }},
        {"zero width", [](TgaLayout &s) { s.Width = 0; }},
        {"short data", [](TgaLayout &s) { s.Data.resize(11); }},
        {"a map beyond 256 entries",
         [](TgaLayout &s) {
             s.Type = 1, s.Depth = 8, s.MapBits = 24, s.MapFirst = 250, s.MapLength = 7;
             s.Map.assign(21, 0);
             s.Data.assign(4, 0);
         }},
        // Four bytes of packets cannot give 16384 x 16384 pixels.
        {"run-length data far too small",
         [](TgaLayout &s) {
             s.Type = 10, s.Width = 16384, s.Height = 16384;
             s.Data = {0xFF, 1, 2, 3};
         }},
    };
    for (const Case &c : cases) {
        TgaLayout s = good;
        c.Change(s);
        EXPECT_EQ(LoadWith(BaseImage_LoadTga, MakeTga(s), &img), -1) << c.What;
        EXPECT_EQ(img.Pixels, nullptr) << c.What;
    }
    // The largest sides give 32768 x 32768 x 4 bytes, beyond the size limit.
    TgaLayout big = good;
    big.Width = big.Height = 32768;
    big.Depth = 32;
    EXPECT_EQ(LoadWith(BaseImage_LoadTga, MakeTga(big), &img, 1), -1);
}
