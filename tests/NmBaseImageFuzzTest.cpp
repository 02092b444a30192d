// Damaged PNGs through the whole loader chain: seeded mutations of small valid pictures, each
// input ending at a no-access page, with the leak and heap checks of the shared fuzz run.
#include "NmBaseImage.h"
#include "NmFile.h"

#include "NmFuzz.h"

#include <gtest/gtest.h>

#include <png.h>

#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

void Append(png_structp png, png_bytep data, png_size_t length)
{
    auto *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// A small picture of the given kind, its image data split over several IDAT chunks.
Bytes SmallPng(int colorType, int depth, bool transparency)
{
    const int w = 9, h = 6;
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, Append, nullptr);
    png_set_IHDR(png, info, w, h, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_buffer_size(png, 32);
    const png_color palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {10, 20, 30}};
    const png_byte alphas[2] = {0, 128};
    png_color_16 key = {};
    key.gray = 1;
    key.red = 3;
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, 4);
    if (transparency && colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_tRNS(png, info, alphas, 2, nullptr);
    else if (transparency)
        png_set_tRNS(png, info, nullptr, 0, &key);
    png_write_info(png, info);
    const int channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    Bytes row((size_t(w) * channels * depth + 7) / 8);
    for (int y = 0; y < h; ++y) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t((i * 37 + y * 11) & (depth < 8 ? 0x55 : 0xFF));
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

TEST(BaseImageFuzzTest, DamagedPngsThroughTheLoaderChain)
{
    File_Initialize();
    BaseImage_Initialize();
    IMGLOAD_PARAM param, headerOnly;
    BaseImage_InitLoadParam(&param, 0);
    BaseImage_InitLoadParam(&headerOnly, 1);
    const auto load = [&](const uint8_t *data, size_t size) {
        BASEIMG image;
        if (LoadBaseImageFromSource(&headerOnly, nullptr, data, int64_t(size), 1, 0, 0, 0, &image, nullptr,
                                    nullptr) == 0) {
            EXPECT_EQ(image.Pixels, nullptr);
        }
        if (LoadBaseImageFromSource(&param, nullptr, data, int64_t(size), 1, 0, 0, 0, &image, nullptr, nullptr) != 0)
            return false;
        FreeBaseImage(&image);
        return true;
    };
    // Inflating expands up to about 1,032 times, and a 1-bit grey picture with a transparent
    // grey becomes 32 times larger again as A8R8G8B8.
    NimbalTest::FuzzLimits limits;
    limits.PerInputByte = 1040 * 32;
    const Bytes fixtures[] = {
        SmallPng(PNG_COLOR_TYPE_RGB_ALPHA, 8, false),
        SmallPng(PNG_COLOR_TYPE_PALETTE, 2, true),
        SmallPng(PNG_COLOR_TYPE_GRAY, 16, true),
        SmallPng(PNG_COLOR_TYPE_RGB, 8, true),
    };
    uint32_t seed = 2024;
    for (const Bytes &fixture : fixtures) {
        ASSERT_FALSE(fixture.empty());
        const int accepted = NimbalTest::FuzzReader(fixture, 1000, seed++, load, limits);
        EXPECT_GT(accepted, 0) << "some mutations (in unread chunk data) still decode";
        if (HasFailure())
            break;
    }
    BaseImage_Terminate();
}
