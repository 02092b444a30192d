// Damaged pictures of every format through their loaders and the whole loader chain: seeded
// mutations of small valid files, each input ending at a no-access page, with the leak and
// heap checks of the shared fuzz run.
#include "NmBaseImage.h"
#include "NmBaseImage_.h"
#include "NmFile.h"

#include "NmFuzz.h"
#include "NmTestGuardedMemory.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include <objbase.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <png.h>
#include <tiff.h>

#include <cstring>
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

// Both loads of the front end, header only and whole, through the loader chain.
NimbalTest::FuzzLoad ChainLoad(IMGLOAD_PARAM &param, IMGLOAD_PARAM &headerOnly)
{
    return [&param, &headerOnly](const uint8_t *data, size_t size) {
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
}

// Inflating expands up to about 1,032 times, and a 1-bit grey picture with a transparent grey
// becomes 32 times larger again as A8R8G8B8; libpng may take an ancillary chunk as large as the
// engine lets a file of its size decode to.
NimbalTest::FuzzLimits PngLimits()
{
    NimbalTest::FuzzLimits limits;
    limits.Floor = 1 << 20;
    limits.PerInputByte = 1040 * 32;
    return limits;
}

void PutBE32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A PNG chunk: its length field as given (whatever data follows), type and data, CRC 0.
Bytes Chunk(uint32_t statedLength, const char *type, const Bytes &data = {})
{
    Bytes c(8);
    PutBE32(c, 0, statedLength);
    std::memcpy(c.data() + 4, type, 4);
    c.insert(c.end(), data.begin(), data.end());
    c.insert(c.end(), 4, 0);
    return c;
}

}  // namespace

TEST(BaseImageFuzzTest, DamagedPngsThroughTheLoaderChain)
{
    File_Initialize();
    BaseImage_Initialize();
    IMGLOAD_PARAM param, headerOnly;
    BaseImage_InitLoadParam(&param, 0);
    BaseImage_InitLoadParam(&headerOnly, 1);
    const NimbalTest::FuzzLoad load = ChainLoad(param, headerOnly);
    const NimbalTest::FuzzLimits limits = PngLimits();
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

TEST(BaseImageFuzzTest, PngChunksClaimingHugeLengthsAreRefusedWithoutTheirAllocation)
{
    // Chunks whose length field claims far more than the file holds, each after the header of
    // a small picture (a 57-byte file with a text chunk of 1 GiB among them): the loaders give
    // up without asking for a block of the claimed size, and without spending seconds filling one.
    File_Initialize();
    const Bytes picture = SmallPng(PNG_COLOR_TYPE_RGB_ALPHA, 8, false);
    ASSERT_FALSE(picture.empty());
    const size_t afterHeader = 8 + 25;
    const Bytes head(picture.begin(), picture.begin() + afterHeader), rest(picture.begin() + afterHeader, picture.end());
    std::vector<Bytes> rows;
    const Bytes end = Chunk(0, "IEND");
    for (const char *type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "cHRM", "pCAL", "sCAL", "eXIf", "prVt", "IDAT"}) {
        for (const uint32_t length : {0x3FFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
            // The chunk alone before IEND, and before the picture's own data.
            const Bytes chunk = Chunk(length, type);
            Bytes alone = head, before = head;
            alone.insert(alone.end(), chunk.begin(), chunk.end());
            alone.insert(alone.end(), end.begin(), end.end());
            before.insert(before.end(), chunk.begin(), chunk.end());
            before.insert(before.end(), rest.begin(), rest.end());
            rows.push_back(alone);
            rows.push_back(before);
        }
    }
    EXPECT_EQ(rows[0].size(), 57u);
    // Without COM and with it: started, the chain would go on to the platform codec, which
    // spends seconds on each of these; a damaged PNG ends the chain at the engine's decoders.
    NimbalTest::FuzzLimits limits = PngLimits();
    limits.HangSeconds = 2;
    for (const bool com : {false, true}) {
        SCOPED_TRACE(com ? "COM started" : "no COM");
        if (com)
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        BaseImage_Initialize();
        EXPECT_EQ(BaseImageState.ImagingFactory != nullptr, com);
        IMGLOAD_PARAM param, headerOnly;
        BaseImage_InitLoadParam(&param, 0);
        BaseImage_InitLoadParam(&headerOnly, 1);
        EXPECT_EQ(NimbalTest::FuzzRows(rows, ChainLoad(param, headerOnly), limits), 0);
        BaseImage_Terminate();
        if (com)
            CoUninitialize();
    }
}

TEST(BaseImageFuzzTest, BmpAndDdsHeadersOfHostileSizesAreRefusedWithoutTheirAllocation)
{
    // Sides, offsets, pitches and level counts near 2^31 and 2^32 in headers of files a few
    // dozen bytes long: the loaders and the damage checks behind them refuse each without
    // asking for the sizes they describe, also with the platform codec after them.
    using namespace NimbalTest;
    File_Initialize();
    std::vector<Bytes> rows;
    const int32_t sides[] = {0x7FFFFFFF, -0x7FFFFFFF, 0x40000000, 0x10000};
    for (const int bits : {1, 8, 24, 32, 0xFFFF}) {
        for (const int32_t side : sides) {
            rows.push_back(MakeBmp({bits, 0, side, 2, 40, {}, Bytes(16, 1)}));
            rows.push_back(MakeBmp({bits, 0, 2, side, 40, {}, Bytes(16, 1)}));
        }
    }
    Bytes farData = MakeBmp({24, 0, 2, 2, 40, {}, Bytes(16, 1)});
    for (const uint32_t offset : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        std::memcpy(&farData[10], &offset, 4);
        rows.push_back(farData);
    }
    for (const uint32_t side : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x10000u}) {
        for (const uint32_t code : {0u, DdsCode("DXT1"), DdsCode("DXT5"), 116u}) {
            DdsLayout wide, chain;
            wide.Width = side, wide.Height = 3, wide.DataBytes = 24;
            wide.PixelFlags = code != 0 ? 4 : 0x40, wide.FourCC = code;
            chain = wide;
            chain.Width = chain.Height = side;
            chain.Flags = 0x2100F, chain.Pitch = side, chain.MipCount = 0xFFFFFFFF, chain.Caps = 0x401008;
            chain.Caps2 = 0xFE00;
            rows.push_back(MakeDds(wide));
            rows.push_back(MakeDds(chain));
        }
    }
    for (const uint32_t dxgi : {98u, 99u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        DdsLayout extended;
        extended.Width = extended.Height = 0xFFFFFFF0;
        extended.PixelFlags = 4, extended.FourCC = DdsCode("DX10");
        extended.Extension = Bytes(20, 0);
        std::memcpy(extended.Extension.data(), &dxgi, 4);
        rows.push_back(MakeDds(extended));
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BaseImage_Initialize();
    IMGLOAD_PARAM param, headerOnly;
    BaseImage_InitLoadParam(&param, 0);
    BaseImage_InitLoadParam(&headerOnly, 1);
    NimbalTest::FuzzLimits limits;
    limits.Floor = 1 << 20;
    EXPECT_EQ(NimbalTest::FuzzRows(rows, ChainLoad(param, headerOnly), limits), 0);
    BaseImage_Terminate();
    CoUninitialize();
}

TEST(BaseImageFuzzTest, HostileSizesInFilesOfTheEnginesFormatsEndTheChainAsDamaged)
{
    // Sides, sizes and offsets near 2^31, 2^32 and 2^64 in files whose reader knows them by
    // their first bytes: each is refused and reported damaged, so the chain ends before the
    // platform codec (started here) and the graph loader before the movie players.
    using namespace NimbalTest;
    File_Initialize();
    std::vector<Bytes> rows;
    // (A height of 0xFFFFFFFF is a picture of one row stored top down.)
    for (const uint32_t side : {0x80000043u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        const uint32_t height = side == 0xFFFFFFFFu ? 0x80000001u : side;
        for (const int compression : {0, 1, 3}) {
            const int bits = compression == 3 ? 16 : 8;
            rows.push_back(MakeBmp({bits, compression, int32_t(side), 2, 40, Bytes(1024, 0), Bytes(16, 1)}));
            rows.push_back(MakeBmp({bits, compression, 2, int32_t(height), 40, Bytes(1024, 0), Bytes(16, 1)}));
        }
        Bytes farData = MakeBmp({24, 0, 2, 2, 40, {}, Bytes(16, 1)});
        std::memcpy(&farData[10], &side, 4);   // where the pixel data begins
        rows.push_back(farData);
        DdsLayout dds;
        dds.Width = side, dds.Height = 2, dds.DataBytes = 32;
        rows.push_back(MakeDds(dds));
        // A pitch field the data does not follow gives way to packed rows: cut short of those,
        // the file is damaged whatever the field says.
        dds.Flags |= 0x8, dds.Pitch = side;
        dds.Width = 2, dds.DataBytes = 8;
        rows.push_back(MakeDds(dds));
        rows.push_back(MakeRawBgra(0x08080808, int32_t(side), 2, Bytes(16, 1)));
        rows.push_back(MakeRawBgra(0x10101010, 2, int32_t(side), Bytes(16, 1)));
        // Classic TIFF whose first directory lies at the offset.
        Bytes tiff = {'I', 'I', 42, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(&tiff[4], &side, 4);
        rows.push_back(tiff);
    }
    BASEIMG record = {};
    InitColorFormatA8R8G8B8(&record.Format);
    record.Width = record.Height = 2;
    record.Pitch = 8;
    for (const uint64_t size : {~uint64_t(0), uint64_t(1) << 63, uint64_t(0xFFFFFFFF), uint64_t(1) << 32}) {
        rows.push_back(MakeNbim(record, Bytes(16, 7), size));
        // BigTIFF whose first directory lies at the 64-bit offset.
        Bytes bigTiff = {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(&bigTiff[8], &size, 8);
        rows.push_back(bigTiff);
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BaseImage_Initialize();
    ASSERT_NE(BaseImageState.ImagingFactory, nullptr);
    IMGLOAD_PARAM param;
    BaseImage_InitLoadParam(&param, 0);
    NimbalTest::FuzzLimits limits;
    limits.Floor = 1 << 20;
    int row = 0;
    const auto load = [&](const uint8_t *data, size_t size) {
        int damaged = 0;
        param.RefusedAsDamaged = &damaged;
        BASEIMG image;
        const bool loaded =
            LoadBaseImageFromSource(&param, nullptr, data, int64_t(size), 1, 0, 0, 0, &image, nullptr, nullptr) == 0;
        if (loaded)
            FreeBaseImage(&image);
        EXPECT_EQ(damaged, 1) << "row " << row;
        row++;
        return loaded;
    };
    EXPECT_EQ(NimbalTest::FuzzRows(rows, load, limits), 0);
    BaseImage_Terminate();
    CoUninitialize();
}

namespace {

// One format's small valid files and its loader.
struct FuzzedFormat
{
    const char *Name;
    BaseImageLoader Loader;
    std::vector<Bytes> Fixtures;
    int Mutations = 2000;   // over all its fixtures
};

Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 29 + 3);
    return b;
}

// Small BMP files: run-length 8 and 4 bits, bottom-up 24 bits, 16-bit masks and 1 bit.
std::vector<Bytes> BmpFixtures()
{
    using namespace NimbalTest;
    Bytes palette;
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0});
    const Bytes rle8 = {3, 9, 0, 3, 1, 2, 3, 0, 0, 2, 0, 2, 1, 1, 4, 7, 0, 0, 6, 1, 0, 1};
    const Bytes rle4 = {5, 0x12, 0, 4, 0x34, 0x56, 0, 0, 0, 2, 2, 0, 3, 0x77, 0, 1};
    Bytes masks(12);
    const uint32_t m[3] = {0xF00, 0xF0, 0xF};
    std::memcpy(masks.data(), m, 12);
    return {MakeBmp({8, 1, 8, 4, 40, palette, rle8}), MakeBmp({4, 2, 9, 3, 40, Bytes(palette.begin(), palette.begin() + 64), rle4}),
            MakeBmp({24, 0, 3, -2, 40, {}, Pattern(24)}), MakeBmp({16, 3, 3, 2, 40, masks, Pattern(16)}),
            MakeBmp({1, 0, 10, 3, 40, Bytes(8, 0x7F), Pattern(12)})};
}

// Small DDS files: a DXT1 chain, a cube of plain levels and one half-float level.
std::vector<Bytes> DdsFixtures()
{
    using namespace NimbalTest;
    DdsLayout dxt1;
    dxt1.Width = dxt1.Height = 16;
    dxt1.Flags = 0x21007, dxt1.MipCount = 5, dxt1.Caps = 0x401008;
    dxt1.PixelFlags = 4, dxt1.FourCC = DdsCode("DXT1");
    dxt1.DataBytes = 128 + 32 + 8 + 8 + 8;
    DdsLayout cube;
    cube.Width = cube.Height = 2;
    cube.Flags = 0x2100F, cube.Pitch = 8, cube.MipCount = 2, cube.Caps = 0x401008, cube.Caps2 = 0xFE00;
    cube.DataBytes = 6 * 20;
    DdsLayout half;
    half.PixelFlags = 4, half.FourCC = 113, half.Width = 3, half.Height = 2;
    half.DataBytes = 48;
    return {MakeDds(dxt1), MakeDds(cube), MakeDds(half)};
}

std::vector<FuzzedFormat> Formats()
{
    using namespace NimbalTest;
    BASEIMG argb = {};
    InitColorFormatA8R8G8B8(&argb.Format);
    argb.Width = 3, argb.Height = 3, argb.Pitch = 12, argb.MipCount = 2;
    BASEIMG dxt = {};
    dxt.Format.Kind = COLORFORMAT_KIND_DXT5;
    dxt.Format.BytesPerPixel = 4;
    dxt.Width = 6, dxt.Height = 5;

    TgaLayout tgaRle;
    tgaRle.Type = 10, tgaRle.Depth = 32, tgaRle.Width = 5, tgaRle.Height = 3, tgaRle.Descriptor = 0x10;
    tgaRle.Data = {0x82, 1, 2, 3, 4, 0x01, 5, 6, 7, 8, 9, 10, 11, 12, 0x88, 13, 14, 15, 16};
    tgaRle.Footer = true;
    TgaLayout tgaMap;
    tgaMap.Type = 1, tgaMap.Depth = 8, tgaMap.MapBits = 24, tgaMap.MapFirst = 1, tgaMap.MapLength = 3;
    tgaMap.Map = Pattern(9), tgaMap.Data = {1, 2, 3, 0}, tgaMap.IdLength = 2;

    std::vector<uint32_t> gifPixels(6 * 4);
    for (size_t i = 0; i < gifPixels.size(); ++i)
        gifPixels[i] = i % 3 == 0 ? 0xFF102030 : i % 3 == 1 ? 0xFFE0C0A0 : 0xFF00FF00;

    // Tiles of 16 x 16, partly outside the picture: contiguous Deflate RGB, and RGBA in LZW with
    // a plane per sample.
    TiffLayout tiledRgb, tiledPlanes;
    tiledRgb.Width = 18, tiledRgb.Height = 9, tiledRgb.Tile = 16;
    tiledRgb.Compression = COMPRESSION_ADOBE_DEFLATE;
    tiledPlanes.Width = 7, tiledPlanes.Height = 20, tiledPlanes.Samples = 4, tiledPlanes.Tile = 16;
    tiledPlanes.Compression = COMPRESSION_LZW, tiledPlanes.Planar = true;

    return {
        {"BMP", BaseImage_LoadBmp, BmpFixtures()},
        {"TGA", BaseImage_LoadTga, {MakeTga(tgaRle), MakeTga(tgaMap)}},
        {"DDS", BaseImage_LoadDds, DdsFixtures()},
        {"raw BGRA", BaseImage_LoadRawBgra,
         {MakeRawBgra(0x10101010, 3, 2, Pattern(48)), MakeRawBgra(0x08080808, 2, 3, Pattern(24))}},
        {"NBIM", BaseImage_LoadNbim, {MakeNbim(argb, Pattern(48), 48), MakeNbim(dxt, Pattern(64), 64)}},
        {"JPEG", BaseImage_LoadJpeg, {WriteJpeg({3, true}, 19, 11), WriteJpeg({1, false}, 9, 17), WriteJpeg({4, false}, 8, 8)}},
        {"interlaced PNG", BaseImage_LoadPngLib,
         {MakeTestPng({PNG_COLOR_TYPE_RGB_ALPHA, 8, false}, true), MakeTestPng({PNG_COLOR_TYPE_PALETTE, 2, true}, true),
          MakeTestPng({PNG_COLOR_TYPE_GRAY, 16, true}, true)}},
        {"TIFF", BaseImage_LoadTiff,
         {WriteTiff(9, 7, 3, 3), WriteTiff(5, 4, 1, 4), WriteTiff(tiledRgb), WriteTiff(tiledPlanes)},
         4000},
        // The platform codec is the slowest reader by far under Wine.
        {"GIF", BaseImage_LoadWic_Win, {EncodeWithPlatform(GUID_ContainerFormatGif, 6, 4, gifPixels)}, 1200},
    };
}

}  // namespace

TEST(BaseImageFuzzTest, DamagedFilesOfEveryFormatThroughTheirLoadersAndTheChain)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    File_Initialize();
    BaseImage_Initialize();
    ASSERT_NE(BaseImageState.ImagingFactory, nullptr);
    IMGLOAD_PARAM param;
    BaseImage_InitLoadParam(&param, 0);
    // Decoders may give up to DecodedSizeLimit bytes per input, and a grey picture made
    // A8R8G8B8 takes four times that.
    NimbalTest::FuzzLimits limits;
    limits.Floor = 4 << 20;
    limits.PerInputByte = 4 * 32768;
    uint32_t seed = 77;
    for (const FuzzedFormat &format : Formats()) {
        SCOPED_TRACE(format.Name);
        int inputs = 0;
        const auto load = [&](const uint8_t *data, size_t size) {
            BASEIMG image;
            if (NimbalTest::LoadWith(format.Loader, data, size, &image, 1) == 0)
                FreeBaseImage(&image);
            bool accepted = false;
            if (NimbalTest::LoadWith(format.Loader, data, size, &image) == 0) {
                accepted = true;
                FreeBaseImage(&image);
            }
            // The chain offers every input to the platform codec too, which is slow under Wine:
            // every eighth input (the fixture first) goes the whole way.
            if (inputs++ % 8 == 0 &&
                LoadBaseImageFromSource(&param, nullptr, data, int64_t(size), 1, 0, 0, 0, &image, nullptr, nullptr) == 0)
                FreeBaseImage(&image);
            return accepted;
        };
        const int mutations = int(format.Mutations / format.Fixtures.size());
        for (const Bytes &fixture : format.Fixtures) {
            ASSERT_FALSE(fixture.empty());
            NimbalTest::FuzzReader(fixture, mutations, seed++, load, limits);
            if (HasFailure())
                return;
        }
    }
    BaseImage_Terminate();
    CoUninitialize();
}

// The checks that tell a damaged BMP or DDS from content for the platform codec, on their own:
// each mutated file's first bytes as the loader chain hands them over, ending at a no-access page,
// so that a read past the head the check was given faults. The chain reaches them only with the
// inputs its loaders refuse, every eighth of the run above.
TEST(BaseImageFuzzTest, BmpAndDdsDamageChecksReadOnlyTheHeadTheyAreGiven)
{
    const struct
    {
        const char *Name;
        BaseImageDamageCheck Check;
        std::vector<Bytes> Fixtures;
    } checks[] = {{"BMP", BaseImage_BmpDamaged, BmpFixtures()}, {"DDS", BaseImage_DdsDamaged, DdsFixtures()}};
    uint32_t seed = 8101;
    for (const auto &c : checks) {
        SCOPED_TRACE(c.Name);
        // Every input counts as taken: what matters is where the check reads, not its answer.
        const auto check = [&c](const uint8_t *data, size_t size) {
            const size_t headBytes = size < kDamageHeadBytes ? size : size_t(kDamageHeadBytes);
            const NimbalTest::GuardedMemory head(Bytes(data, data + headBytes));
            c.Check(head.Data, headBytes, int64_t(size));
            return true;
        };
        for (const Bytes &fixture : c.Fixtures) {
            NimbalTest::FuzzReader(fixture, 2000, seed++, check);
            if (HasFailure())
                return;
        }
    }
}
