// The platform codec: pictures that the platform's own encoders write load through it and
// through the engine's own loaders alike; GIF goes through its format converter; the chain
// hands it what the built-in loaders refuse.
#include "NmBaseImage.h"
#include "NmFile.h"
#include "NmMemory.h"

#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <vector>

using namespace Nimbal;
using NimbalTest::LoadWith;
using NimbalTest::OwnedImage;

namespace {

using Bytes = std::vector<uint8_t>;

const int W = 7, H = 5;

uint32_t Source(int x, int y)
{
    // Few colours, so that a palette encoder keeps them exactly.
    static const uint32_t colours[4] = {0xFF102030, 0xFFF0E0D0, 0xFF00FF00, 0xFF8040C0};
    return colours[(x + 2 * y) % 4];
}

// The test picture encoded by the platform's encoder of the container format.
Bytes Encode(const GUID &container)
{
    std::vector<uint32_t> pixels(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            pixels[size_t(y) * W + x] = Source(x, y);
    return NimbalTest::EncodeWithPlatform(container, W, H, pixels);
}

// Every pixel within `tolerance` of the source in each channel (alpha only when it counts).
void ExpectSource(OwnedImage &img, bool alpha, const char *what, int tolerance = 0)
{
    ASSERT_EQ(img.Img.Width, W) << what;
    ASSERT_EQ(img.Img.Height, H) << what;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int shift = 0; shift < (alpha ? 32 : 24); shift += 8)
                ASSERT_NEAR(int(img.Argb(x, y) >> shift & 0xFF), int(Source(x, y) >> shift & 0xFF), tolerance)
                    << what << " at " << x << "," << y;
}

class BaseImageWinTest : public NimbalTest::PlatformImageTest
{
protected:
    void SetUp() override
    {
        PlatformImageTest::SetUp();
        ASSERT_NE(BaseImageState.ImagingFactory, nullptr) << "start-up makes the imaging factory";
    }
};

}  // namespace

TEST_F(BaseImageWinTest, PlatformEncodedFilesLoadThroughBothDecoders)
{
    struct Case
    {
        const char *What;
        const GUID *Container;
        BaseImageLoader Own;
        bool Alpha;
    } cases[] = {
        {"BMP", &GUID_ContainerFormatBmp, BaseImage_LoadBmp, false},
        {"PNG", &GUID_ContainerFormatPng, BaseImage_LoadPngFast, true},
        {"TIFF", &GUID_ContainerFormatTiff, BaseImage_LoadTiff, true},
    };
    for (const Case &c : cases) {
        const Bytes file = Encode(*c.Container);
        ASSERT_FALSE(file.empty()) << c.What;
        OwnedImage system, own;
        ASSERT_EQ(LoadWith(BaseImage_LoadWic_Win, file, &system.Img), 0) << c.What;
        ExpectSource(system, c.Alpha, c.What);
        ASSERT_EQ(LoadWith(c.Own, file, &own.Img), 0) << c.What;
        ExpectSource(own, c.Alpha, c.What);
    }
    // JPEG is lossy, and the two decoders upsample chroma differently; on a picture whose
    // colour changes at every pixel their decodes of the same file stay within a few steps.
    const Bytes jpeg = Encode(GUID_ContainerFormatJpeg);
    ASSERT_FALSE(jpeg.empty());
    OwnedImage system, own;
    ASSERT_EQ(LoadWith(BaseImage_LoadWic_Win, jpeg, &system.Img), 0);
    ASSERT_EQ(LoadWith(BaseImage_LoadJpeg, jpeg, &own.Img), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int shift = 0; shift < 24; shift += 8)
                ASSERT_NEAR(int(system.Argb(x, y) >> shift & 0xFF), int(own.Argb(x, y) >> shift & 0xFF), 32);
}

TEST_F(BaseImageWinTest, GifGoesThroughTheConverterAndTheChain)
{
    const Bytes gif = Encode(GUID_ContainerFormatGif);
    ASSERT_FALSE(gif.empty());
    OwnedImage img;
    ASSERT_EQ(NimbalTest::LoadThroughChain(gif, &img.Img), 0);
    EXPECT_EQ(img.Img.Format.AlphaMask, 0xFF000000u);
    EXPECT_EQ(img.Img.Pitch, W * 4);
    // The encoder maps the colours to its palette, a few steps away.
    ExpectSource(img, false, "GIF", 16);
    EXPECT_EQ(img.Argb(0, 0) >> 24, 255u);
}

TEST_F(BaseImageWinTest, CoreHeaderBitmapsAreLeftToThePlatform)
{
    // A 2 x 1 24-bit bitmap with the 12-byte core header.
    Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 2, 0, 1, 0, 1, 0, 24, 0,
                 0x30, 0x20, 0x10, 0xD0, 0xE0, 0xF0, 0, 0};
    bmp[2] = uint8_t(bmp.size());
    BASEIMG refused;
    EXPECT_EQ(LoadWith(BaseImage_LoadBmp, bmp, &refused), -1);
    OwnedImage img;
    ASSERT_EQ(NimbalTest::LoadThroughChain(bmp, &img.Img), 0);
    EXPECT_EQ(img.Argb(0, 0) & 0xFFFFFF, 0x102030u);
    EXPECT_EQ(img.Argb(1, 0) & 0xFFFFFF, 0xF0E0D0u);
    // Without a factory the platform loader declines at once.
    void *factory = BaseImageState.ImagingFactory;
    BaseImageState.ImagingFactory = nullptr;
    BASEIMG none;
    EXPECT_EQ(LoadWith(BaseImage_LoadWic_Win, bmp, &none), -1);
    BaseImageState.ImagingFactory = factory;
}
