// The JPEG loader on files that libjpeg writes in the test (grey, colour, CMYK, progressive,
// cut short), each matched against libjpeg's own decode of the same bytes, and the refusals.
#include "NmBaseImage.h"
#include "NmFile.h"
#include "NmMemory.h"

#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

using namespace Nimbal;
using NimbalTest::JpegKind;
using NimbalTest::WriteJpeg;
using NimbalTest::LoadWith;
using NimbalTest::OwnedImage;

namespace {

using Bytes = std::vector<uint8_t>;

// libjpeg's decode of the bytes: rows of width x components samples.
Bytes ReferenceDecode(const Bytes &file, int *components)
{
    jpeg_decompress_struct d = {};
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    *components = d.output_components;
    Bytes out(size_t(d.output_width) * d.output_height * d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW p = out.data() + size_t(d.output_scanline) * d.output_width * d.output_components;
        jpeg_read_scanlines(&d, &p, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

class BaseImageJpegTest : public NimbalTest::ReleasesEverythingTest
{
};

}  // namespace

TEST_F(BaseImageJpegTest, DecodesAsLibjpegDoes)
{
    const int w = 37, h = 21;
    const JpegKind cases[] = {{1, false}, {3, false}, {4, false}, {3, true}, {1, true}};
    for (const JpegKind &j : cases) {
        const Bytes file = WriteJpeg(j, w, h);
        int components = 0;
        const Bytes ref = ReferenceDecode(file, &components);
        ASSERT_EQ(components, j.Components);
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadJpeg, file, &img.Img), 0) << j.Components << j.Progressive;
        ASSERT_EQ(img.Img.Width, w);
        ASSERT_EQ(img.Img.Height, h);
        EXPECT_EQ(img.Img.Pitch, w * (j.Components == 1 ? 1 : 3)) << "rows are not padded";
        EXPECT_EQ(img.Img.Format.BytesPerPixel, j.Components == 1 ? 1 : 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t *r = &ref[(size_t(y) * w + x) * components];
                uint32_t expect;
                if (components == 1)
                    expect = uint32_t(r[0]) * 0x010101u;
                else if (components == 3)
                    expect = uint32_t(r[0]) << 16 | uint32_t(r[1]) << 8 | r[2];
                else   // C, M, Y, K: red = K x C / 255
                    expect = uint32_t(r[3] * r[0] / 255) << 16 | uint32_t(r[3] * r[1] / 255) << 8 | (r[3] * r[2] / 255);
                ASSERT_EQ(img.Argb(x, y) & 0xFFFFFF, expect) << j.Components << " at " << x << "," << y;
            }
    }
}

TEST_F(BaseImageJpegTest, ShortAndForeignDataAndHeaderOnly)
{
    const Bytes file = WriteJpeg({3, false}, 64, 64);
    {
        // Cut in the scan data: the rest decodes as the end-of-image marker leaves it.
        const Bytes cut(file.begin(), file.begin() + ptrdiff_t(file.size() * 2 / 3));
        OwnedImage img;
        EXPECT_EQ(LoadWith(BaseImage_LoadJpeg, cut, &img.Img), 0);
        EXPECT_EQ(img.Img.Height, 64);
    }
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadJpeg, file, &img.Img, 1), 0);
        EXPECT_EQ(img.Img.Width, 64);
        EXPECT_EQ(img.Img.Pixels, nullptr);
    }
    BASEIMG img;
    EXPECT_EQ(LoadWith(BaseImage_LoadJpeg, Bytes{0xFF}, &img), -1) << "a lone 0xFF";
    EXPECT_EQ(LoadWith(BaseImage_LoadJpeg, Bytes{0x00, 0xD8, 0xFF}, &img), -1) << "no marker byte first";
    const Bytes header(file.begin(), file.begin() + 20);
    EXPECT_EQ(LoadWith(BaseImage_LoadJpeg, header, &img), -1) << "no frame header";
    // Two components are neither grey, colour nor CMYK.
    EXPECT_EQ(LoadWith(BaseImage_LoadJpeg, WriteJpeg({2, false}, 8, 8), &img), -1);
    EXPECT_EQ(img.Pixels, nullptr);
}

TEST_F(BaseImageJpegTest, LargeProgressiveImagesUseTheMemoryBackingStore)
{
    // The coefficients of a 1024 x 1024 progressive colour picture exceed the library's working
    // memory and spill to the in-memory backing store; the baseline file of the same picture
    // holds the same coefficients and needs no store, so both decode to the same pixels.
    OwnedImage progressive, baseline;
    ASSERT_EQ(LoadWith(BaseImage_LoadJpeg, WriteJpeg({3, true}, 1024, 1024), &progressive.Img), 0);
    ASSERT_EQ(LoadWith(BaseImage_LoadJpeg, WriteJpeg({3, false}, 1024, 1024), &baseline.Img), 0);
    ASSERT_EQ(progressive.Img.Pitch, baseline.Img.Pitch);
    for (int y = 0; y < 1024; ++y)
        ASSERT_EQ(std::memcmp(static_cast<const uint8_t *>(progressive.Img.Pixels) + y * progressive.Img.Pitch,
                              static_cast<const uint8_t *>(baseline.Img.Pixels) + y * baseline.Img.Pitch, 1024 * 3),
                  0)
            << "row " << y;
}
