// The libpng loader: interlaced pictures of every colour type and depth, with and without
// transparency, that libpng writes in the test, equal their non-interlaced twins decoded by the
// engine's own decoder; and the saver's colour types.
#include "NmBaseImage.h"
#include "NmFile.h"
#include "NmMemory.h"

#include "NmTestFiles.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <png.h>

#include <vector>

using namespace Nimbal;
using NimbalTest::PngKind;
using NimbalTest::MakeTestPng;
using NimbalTest::LoadWith;
using NimbalTest::OwnedImage;

namespace {

using Bytes = std::vector<uint8_t>;

// The fixture starts the file module once, before any test of the suite runs, so every LoadWith
// call below finds the stream operations set up.
class BaseImagePngLibTest : public NimbalTest::ReleasesEverythingTest
{
protected:
    static void SetUpTestSuite() { File_Initialize(); }
};

}  // namespace

TEST_F(BaseImagePngLibTest, InterlacedPicturesEqualTheirTwinsFromTheOwnDecoder)
{
    // The list holds 26 kinds. Grey at depths 1 to 16 and palette at depths 1 to 8 each come with
    // and without transparency. RGB, grey-alpha and RGBA come at 8 and 16 bits, and only RGB also
    // gets the transparent variant.
    std::vector<PngKind> kinds;
    for (int depth : {1, 2, 4, 8, 16})
        for (bool t : {false, true})
            kinds.push_back({PNG_COLOR_TYPE_GRAY, depth, t});
    for (int depth : {1, 2, 4, 8})
        for (bool t : {false, true})
            kinds.push_back({PNG_COLOR_TYPE_PALETTE, depth, t});
    for (int type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB_ALPHA})
        for (int depth : {8, 16})
            for (bool t : {false, true})
                if (!t || type == PNG_COLOR_TYPE_RGB)
                    kinds.push_back({type, depth, t});
    for (const PngKind &k : kinds) {
        SCOPED_TRACE(testing::Message() << "type " << k.ColorType << " depth " << k.Depth << " tRNS " << k.Transparency);
        // Both files are made from the same kind, so they hold the same pixels and differ only in
        // their interlace method.
        const Bytes interlaced = MakeTestPng(k, true), plain = MakeTestPng(k, false);
        ASSERT_FALSE(interlaced.empty());
        OwnedImage own, lib;
        // The own decoder must answer -1 for the interlaced file, so its reference image can only
        // come from the plain twin; own.Img is then filled by the second call.
        ASSERT_EQ(LoadWith(BaseImage_LoadPngFast, interlaced, &own.Img), -1) << "the own decoder refuses interlacing";
        ASSERT_EQ(LoadWith(BaseImage_LoadPngFast, plain, &own.Img), 0);
        ASSERT_EQ(LoadWith(BaseImage_LoadPngLib, interlaced, &lib.Img), 0);
        ASSERT_EQ(lib.Img.Width, own.Img.Width);
        ASSERT_EQ(lib.Img.Height, own.Img.Height);
        EXPECT_EQ(lib.Img.Format.BytesPerPixel, own.Img.Format.BytesPerPixel);
        EXPECT_EQ(lib.Img.Format.AlphaWidth, own.Img.Format.AlphaWidth);
        // ASSERT_EQ stops at the first differing pixel, so one bad pixel is reported once rather
        // than once for every pixel after it.
        for (int y = 0; y < own.Img.Height; ++y)
            for (int x = 0; x < own.Img.Width; ++x)
                ASSERT_EQ(lib.Argb(x, y), own.Argb(x, y)) << x << "," << y;
        // Palette kinds are left out of the key checks. For the others, pixel (0, 0) must be fully
        // transparent. Pixel (1, 0) must be opaque at 16 bits and transparent at lower depths, as
        // the message puts it: a key must match the whole sample.
        if (k.Transparency && k.ColorType != PNG_COLOR_TYPE_PALETTE) {
            EXPECT_EQ(lib.Argb(0, 0) >> 24, 0u) << "the keyed pixel is transparent";
            EXPECT_EQ(lib.Argb(1, 0) >> 24, k.Depth == 16 ? 255u : 0u) << "a key is a whole sample";
        }
    }
}

TEST_F(BaseImagePngLibTest, RgbaInterlacedLoadsAsA8R8G8B8ThroughTheChain)
{
    const Bytes file = MakeTestPng({PNG_COLOR_TYPE_RGB_ALPHA, 8, false}, true);
    OwnedImage img;
    ASSERT_EQ(NimbalTest::LoadThroughChain(file, &img.Img), 0);
    // The pitch is 13 pixels × 4 bytes = 52, so the rows carry no padding.
    EXPECT_EQ(img.Img.Pitch, 13 * 4);
    EXPECT_EQ(img.Img.Format.AlphaMask, 0xFF000000u);
    // Header only, and a file cut short.
    BASEIMG header;
    // The last argument 1 asks for the header only: the call succeeds with the size filled in and
    // no pixel buffer.
    ASSERT_EQ(LoadWith(BaseImage_LoadPngLib, file, &header, 1), 0);
    EXPECT_EQ(header.Pixels, nullptr);
    EXPECT_EQ(header.Width, 13);
    BASEIMG cut;
    // Dropping the last 40 bytes must make the loader fail, and it must leave Pixels null rather
    // than half-filled.
    EXPECT_EQ(LoadWith(BaseImage_LoadPngLib, Bytes(file.begin(), file.end() - 40), &cut), -1);
    EXPECT_EQ(cut.Pixels, nullptr);
}

TEST_F(BaseImagePngLibTest, SaverWritesRgbaOnlyForImagesWithAlpha)
{
    for (const bool alpha : {true, false}) {
        OwnedImage img;
        ASSERT_EQ(alpha ? AllocBaseImageA8R8G8B8(3, 2, &img.Img) : AllocBaseImageX8R8G8B8(3, 2, &img.Img), 0);
        PaintBaseImage(&img.Img, 10, 20, 30, 40);
        ASSERT_EQ(WriteBaseImagePng(L"saved.png", &img.Img, 9), 0);
        const std::string f = NimbalTest::ReadTestFile("saved.png");
        // Byte 25 is the IHDR colour type: 8 signature bytes, 4 length, 4 type, 4 width, 4 height
        // and 1 depth come before it. The size check keeps that index inside the string. Type 6 is
        // RGBA and type 2 is RGB.
        ASSERT_GT(f.size(), 26u);
        EXPECT_EQ(uint8_t(f[25]), alpha ? 6 : 2) << "colour type in IHDR";
        // The narrow path twin writes the same file.
        ASSERT_EQ(BaseImage_SavePng(nullptr, "saved2.png", &img.Img, 9), 0);
        EXPECT_EQ(NimbalTest::ReadTestFile("saved2.png"), f);
    }
}
