// The TIFF loader on files that libtiff writes in the test: grey and colour, several strip
// layouts (16 rows per strip over 40 rows, one row per strip, one strip, the tag absent or 0),
// each matched against the samples written.
#include "NmBaseImage.h"
#include "NmFile.h"
#include "NmMemory.h"

#include "NmTestFiles.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstring>
#include <vector>

using namespace Nimbal;
using NimbalTest::WriteTiff;
using NimbalTest::TiffSample;
using NimbalTest::LoadWith;
using NimbalTest::OwnedImage;

namespace {

using Bytes = std::vector<uint8_t>;

// Replaces the rows-per-strip entry of the first directory (a little-endian file): its tag
// by an unknown one (the tag is then absent), or its value.
void PatchRowsPerStrip(Bytes &file, bool remove, uint32_t value)
{
    uint32_t ifd;
    std::memcpy(&ifd, &file[4], 4);
    uint16_t count;
    std::memcpy(&count, &file[ifd], 2);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + size_t(i) * 12;
        uint16_t tag;
        std::memcpy(&tag, &file[entry], 2);
        if (tag != TIFFTAG_ROWSPERSTRIP)
            continue;
        if (remove) {
            const uint16_t unknown = 65000;
            std::memcpy(&file[entry], &unknown, 2);
        } else {
            std::memcpy(&file[entry + 8], &value, 4);
        }
    }
}

void ExpectSamples(OwnedImage &img, int w, int h, int samples)
{
    ASSERT_EQ(img.Img.Width, w);
    ASSERT_EQ(img.Img.Height, h);
    EXPECT_EQ(img.Img.Pitch, w * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t grey = TiffSample(x, y, 0);
            const uint32_t expect = samples == 1 ? 0xFF000000u | grey * 0x010101u
                                                 : uint32_t(samples == 4 ? TiffSample(x, y, 3) : 255) << 24 |
                                                       uint32_t(TiffSample(x, y, 0)) << 16 | uint32_t(TiffSample(x, y, 1)) << 8 |
                                                       TiffSample(x, y, 2);
            ASSERT_EQ(img.Argb(x, y), expect) << x << "," << y;
        }
}

class BaseImageTiffTest : public NimbalTest::ReleasesEverythingTest
{
};

}  // namespace

TEST_F(BaseImageTiffTest, StripLayoutsAndColourKinds)
{
    struct Case
    {
        int W, H, Samples;
        uint32_t RowsPerStrip;
    } cases[] = {
        {23, 40, 3, 16},   // three strips, the last of 8 rows
        {23, 40, 1, 1},
        {9, 7, 4, 7},      // one strip
        {9, 7, 3, 100},    // rows per strip beyond the height
    };
    for (const Case &c : cases) {
        const Bytes file = WriteTiff(c.W, c.H, c.Samples, c.RowsPerStrip);
        ASSERT_FALSE(file.empty());
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadTiff, file, &img.Img), 0) << c.RowsPerStrip;
        ExpectSamples(img, c.W, c.H, c.Samples);
    }
}

TEST_F(BaseImageTiffTest, AbsentOrZeroRowsPerStrip)
{
    // Absent: the whole image is one strip.
    Bytes file = WriteTiff(11, 6, 3, 6);
    PatchRowsPerStrip(file, true, 0);
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadTiff, file, &img.Img), 0);
        ExpectSamples(img, 11, 6, 3);
    }
    // Zero: the library may refuse the directory; if it does not, the strips still load.
    file = WriteTiff(11, 6, 3, 6);
    PatchRowsPerStrip(file, false, 0);
    OwnedImage img;
    if (LoadWith(BaseImage_LoadTiff, file, &img.Img) == 0)
        ExpectSamples(img, 11, 6, 3);
    else
        EXPECT_EQ(img.Img.Pixels, nullptr);
}

TEST_F(BaseImageTiffTest, HeaderOnlyAndDamage)
{
    const Bytes file = WriteTiff(10, 4, 1, 2);
    BASEIMG img;
    ASSERT_EQ(LoadWith(BaseImage_LoadTiff, file, &img, 1), 0);
    EXPECT_EQ(img.Width, 10);
    EXPECT_EQ(img.Pixels, nullptr);
    EXPECT_EQ(LoadWith(BaseImage_LoadTiff, Bytes(file.begin(), file.begin() + 12), &img), -1);
    EXPECT_EQ(LoadWith(BaseImage_LoadTiff, Bytes{'I', 'X', 42, 0, 8, 0, 0, 0}, &img), -1);
    EXPECT_EQ(img.Pixels, nullptr);
}
