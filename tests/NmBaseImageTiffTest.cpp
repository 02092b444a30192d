// The TIFF loader on files that libtiff writes in the test: grey and colour, several strip
// layouts (16 rows per strip over 40 rows, one row per strip, one strip, the tag absent or 0),
// each matched against the samples written; every sample layout in strips and in tiles through
// the whole loader chain; and the files that are damaged (which end the chain) told from the
// valid ones the library does not read (which go on to the platform codec).
#include "NmBaseImage.h"
#include "NmFile.h"
#include "NmMemory.h"

#include "NmFuzz.h"
#include "NmTestFiles.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::WriteTiff;
using NimbalTest::TiffLayout;
using NimbalTest::TiffLayoutArgb;
using NimbalTest::TiffSample;
using NimbalTest::LoadWith;
using NimbalTest::OwnedImage;

namespace {

using Bytes = std::vector<uint8_t>;

// The position of the tag's 12-byte entry in the first directory of a little-endian file.
size_t DirectoryEntry(const Bytes &file, uint16_t wanted)
{
    uint32_t ifd;
    std::memcpy(&ifd, &file[4], 4);
    uint16_t count;
    std::memcpy(&count, &file[ifd], 2);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + size_t(i) * 12;
        uint16_t tag;
        std::memcpy(&tag, &file[entry], 2);
        if (tag == wanted)
            return entry;
    }
    ADD_FAILURE() << "no tag " << wanted;
    return 0;
}

// Replaces the rows-per-strip entry of the first directory (a little-endian file): its tag
// by an unknown one (the tag is then absent), or its value.
void PatchRowsPerStrip(Bytes &file, bool remove, uint32_t value)
{
    const size_t entry = DirectoryEntry(file, TIFFTAG_ROWSPERSTRIP);
    if (remove) {
        const uint16_t unknown = 65000;
        std::memcpy(&file[entry], &unknown, 2);
    } else {
        std::memcpy(&file[entry + 8], &value, 4);
    }
}

// The file offset of the first strip or tile (the array the offsets entry points to).
uint32_t FirstDataOffset(const Bytes &file, uint16_t offsetsTag)
{
    const size_t entry = DirectoryEntry(file, offsetsTag);
    uint32_t count, value;
    std::memcpy(&count, &file[entry + 4], 4);
    std::memcpy(&value, &file[entry + 8], 4);
    if (count > 1)
        std::memcpy(&value, &file[value], 4);
    return value;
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

// The loader chain as the graphics front end runs it: the platform codec last.
class BaseImageTiffChainTest : public NimbalTest::PlatformImageTest
{
protected:
    // The chain's result, with the damaged flag it reports.
    static int Load(const Bytes &file, BASEIMG *out, int *damaged, int headerOnly = 0)
    {
        IMGLOAD_PARAM param;
        BaseImage_InitLoadParam(&param, headerOnly);
        *damaged = 0;
        param.RefusedAsDamaged = damaged;
        return LoadBaseImageFromSource(&param, nullptr, file.data(), int64_t(file.size()), 1, 0, 0, 0, out, nullptr,
                                       nullptr);
    }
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

TEST_F(BaseImageTiffChainTest, EveryLayoutInStripsAndTilesLoadsAsWritten)
{
    // 37 x 29: strips of 8 rows (16 for JPEG, whose colour subsampling needs them) and tiles of
    // 16 x 16, the right and bottom ones partly outside the picture.
    struct Kind
    {
        const char *Name;
        TiffLayout Layout;
        int Tolerance;   // per channel
    };
    const auto layout = [](int samples, int bits, uint16_t compression) {
        TiffLayout l;
        l.Samples = samples, l.Bits = bits, l.Compression = compression;
        return l;
    };
    TiffLayout palette = layout(1, 8, COMPRESSION_NONE), planar = layout(3, 8, COMPRESSION_NONE),
               planarAlpha = layout(4, 8, COMPRESSION_LZW), jpeg = layout(3, 8, COMPRESSION_JPEG);
    palette.Palette = true;
    planar.Planar = planarAlpha.Planar = true;
    jpeg.RowsPerStrip = 16;
    const Kind kinds[] = {
        {"RGB 8-bit", layout(3, 8, COMPRESSION_NONE), 0},
        {"RGB 16-bit", layout(3, 16, COMPRESSION_NONE), 0},
        {"RGBA", layout(4, 8, COMPRESSION_NONE), 0},
        {"palette", palette, 0},
        {"grey", layout(1, 8, COMPRESSION_NONE), 0},
        {"1-bit", layout(1, 1, COMPRESSION_NONE), 0},
        {"planar separate RGB", planar, 0},
        {"planar separate RGBA, LZW", planarAlpha, 0},
        {"Deflate RGB", layout(3, 8, COMPRESSION_ADOBE_DEFLATE), 0},
        // Quality 95 over smooth ramps, the colour planes at half resolution: the codec's
        // rounding moves a channel by up to 2 steps; 3 leaves room for another decoder build.
        {"JPEG", jpeg, 3},
    };
    for (const bool tiled : {false, true})
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(std::string(kind.Name) + (tiled ? ", tiles" : ", strips"));
            TiffLayout l = kind.Layout;
            l.Tile = tiled ? 16 : 0;
            const Bytes file = WriteTiff(l);
            ASSERT_FALSE(file.empty());
            int damaged = 0;
            BASEIMG header;
            ASSERT_EQ(Load(file, &header, &damaged, 1), 0);
            EXPECT_EQ(header.Width, l.Width);
            EXPECT_EQ(header.Height, l.Height);
            OwnedImage img;
            ASSERT_EQ(Load(file, &img.Img, &damaged), 0);
            EXPECT_EQ(damaged, 0);
            ASSERT_EQ(img.Img.Width, l.Width);
            ASSERT_EQ(img.Img.Height, l.Height);
            int worst = 0;
            for (int y = 0; y < l.Height; ++y)
                for (int x = 0; x < l.Width; ++x) {
                    const uint32_t got = img.Argb(x, y), want = TiffLayoutArgb(l, x, y);
                    for (int shift = 0; shift < 32; shift += 8)
                        worst = std::max(worst, std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)));
                    if (kind.Tolerance == 0) {
                        ASSERT_EQ(got, want) << x << "," << y;
                    }
                }
            EXPECT_LE(worst, kind.Tolerance);
        }
}

TEST_F(BaseImageTiffChainTest, ABigTiledGreyPictureWithSubImagesLoadsItsFirstImage)
{
    // 1024 x 512 grey in LZW tiles of 64 x 64, followed by two reduced images that its
    // sub-directory tag reaches.
    TiffLayout l;
    l.Width = 1024, l.Height = 512, l.Samples = 1, l.Compression = COMPRESSION_LZW, l.Tile = 64, l.SubImages = 2;
    const Bytes file = WriteTiff(l);
    ASSERT_FALSE(file.empty());
    OwnedImage img;
    int damaged = 0;
    ASSERT_EQ(Load(file, &img.Img, &damaged), 0);
    ASSERT_EQ(img.Img.Width, 1024);
    ASSERT_EQ(img.Img.Height, 512);
    for (int y = 0; y < l.Height; ++y)
        for (int x = 0; x < l.Width; ++x)
            ASSERT_EQ(img.Argb(x, y), TiffLayoutArgb(l, x, y)) << x << "," << y;
}

TEST_F(BaseImageTiffChainTest, DamagedFilesEndTheChainAndDeclinedOnesGoOn)
{
    // Damaged: the library cannot open the file, read its directory or read its image data;
    // the chain then ends at once, with the platform codec never asked. A valid file whose
    // layout the library does not turn into RGBA goes on to the platform codec instead.
    TiffLayout stripsLayout, tilesLayout;
    stripsLayout.Compression = tilesLayout.Compression = COMPRESSION_ADOBE_DEFLATE;
    tilesLayout.Tile = 16;
    const Bytes strips = WriteTiff(stripsLayout), tiles = WriteTiff(tilesLayout);
    ASSERT_FALSE(strips.empty());
    ASSERT_FALSE(tiles.empty());
    TiffLayout jpegLayout;
    jpegLayout.Compression = COMPRESSION_JPEG;
    jpegLayout.Tile = 16;
    const Bytes jpegTiles = WriteTiff(jpegLayout);
    const auto cut = [](const Bytes &file, size_t keep) { return Bytes(file.begin(), file.begin() + keep); };
    // The first strip's or tile's data overwritten with junk.
    const auto junkData = [](Bytes file, uint16_t offsetsTag) {
        const uint32_t at = FirstDataOffset(file, offsetsTag);
        for (size_t i = 0; i < 24; ++i)
            file[at + i] = uint8_t(0xA5 ^ i * 37);
        return file;
    };
    // The first offsets entry pointing past the end of the file.
    const auto offsetPastEnd = [](Bytes file, uint16_t offsetsTag) {
        const size_t entry = DirectoryEntry(file, offsetsTag);
        uint32_t count, value;
        std::memcpy(&count, &file[entry + 4], 4);
        std::memcpy(&value, &file[entry + 8], 4);
        const uint32_t past = uint32_t(file.size()) + 4096;
        std::memcpy(&file[count > 1 ? value : entry + 8], &past, 4);
        return file;
    };
    // A valid directory naming something the library cannot turn into RGBA.
    const auto setShort = [](Bytes file, uint16_t tag, uint16_t value) {
        std::memcpy(&file[DirectoryEntry(file, tag) + 8], &value, 2);
        return file;
    };
    TiffLayout greyLayout;
    greyLayout.Samples = 1;
    const Bytes grey = WriteTiff(greyLayout);
    struct Row
    {
        const char *Name;
        Bytes File;
        bool Damaged;
    } rows[] = {
        {"strips cut in half", cut(strips, strips.size() / 2), true},
        {"tiles cut in half", cut(tiles, tiles.size() / 2), true},
        {"tiles cut to their header", cut(tiles, 8), true},
        {"junk in the first strip", junkData(strips, TIFFTAG_STRIPOFFSETS), true},
        {"junk in the first tile", junkData(tiles, TIFFTAG_TILEOFFSETS), true},
        {"junk in the first JPEG tile", junkData(jpegTiles, TIFFTAG_TILEOFFSETS), true},
        {"a strip past the end", offsetPastEnd(strips, TIFFTAG_STRIPOFFSETS), true},
        {"a tile past the end", offsetPastEnd(tiles, TIFFTAG_TILEOFFSETS), true},
        {"a codec the library lacks", setShort(strips, TIFFTAG_COMPRESSION, COMPRESSION_LZMA), false},
        {"a tiled codec the library lacks", setShort(tiles, TIFFTAG_COMPRESSION, COMPRESSION_ZSTD), false},
        {"32-bit grey samples", setShort(grey, TIFFTAG_BITSPERSAMPLE, 32), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        BASEIMG img = {};
        int damaged = 0;
        EXPECT_EQ(Load(row.File, &img, &damaged), -1);
        EXPECT_EQ(img.Pixels, nullptr);
        EXPECT_EQ(damaged, row.Damaged ? 1 : 0);
    }
}

TEST_F(BaseImageTiffChainTest, HostileSizesInAValidDirectoryAreRefusedWithoutTheirAllocation)
{
    // A directory the library reads, whose picture or tile sizes lie near 2^31 and 2^32: the
    // claimed picture is more than the data can describe, or the tiles more than the library
    // may allocate for the file. Each is refused as damaged at once, allocating nothing near
    // its claim.
    TiffLayout stripsLayout, tilesLayout;
    tilesLayout.Tile = 16;
    const Bytes strips = WriteTiff(stripsLayout), tiles = WriteTiff(tilesLayout);
    ASSERT_FALSE(strips.empty());
    ASSERT_FALSE(tiles.empty());
    // The tag's entry made one LONG holding the value.
    const auto setLong = [](Bytes file, uint16_t tag, uint32_t value) {
        const size_t entry = DirectoryEntry(file, tag);
        const uint16_t type = TIFF_LONG;
        const uint32_t count = 1;
        std::memcpy(&file[entry + 2], &type, 2);
        std::memcpy(&file[entry + 4], &count, 4);
        std::memcpy(&file[entry + 8], &value, 4);
        return file;
    };
    std::vector<Bytes> rows;
    for (const uint32_t value : {0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u, 0x7FFFFFF0u, 0x10000u}) {
        for (const uint16_t tag : {uint16_t(TIFFTAG_IMAGEWIDTH), uint16_t(TIFFTAG_IMAGELENGTH)}) {
            rows.push_back(setLong(strips, tag, value));
            rows.push_back(setLong(tiles, tag, value));
        }
        for (const uint16_t tag : {uint16_t(TIFFTAG_TILEWIDTH), uint16_t(TIFFTAG_TILELENGTH)})
            rows.push_back(setLong(tiles, tag, value));
        rows.push_back(setLong(strips, TIFFTAG_ROWSPERSTRIP, value));
    }
    int row = 0;
    const auto load = [&](const uint8_t *data, size_t size) {
        BASEIMG img = {};
        int damaged = 0;
        const bool loaded = Load(Bytes(data, data + size), &img, &damaged) == 0;
        // Rows per strip past the height mean one strip: the library reads that file whole
        // (the picture as written) or refuses the count; every other row is damaged.
        if (row % 7 == 6 && loaded) {
            EXPECT_EQ(img.Width, stripsLayout.Width) << "row " << row;
            EXPECT_EQ(img.Height, stripsLayout.Height) << "row " << row;
        } else {
            EXPECT_FALSE(loaded) << "row " << row;
            EXPECT_EQ(damaged, 1) << "row " << row;
        }
        if (loaded)
            FreeBaseImage(&img);
        row++;
        return loaded;
    };
    // A picture may decode to 32,768 bytes per byte of its file, past a floor of 1 MiB.
    NimbalTest::FuzzLimits limits;
    limits.Floor = 1 << 20;
    limits.PerInputByte = 32768;
    EXPECT_GE(NimbalTest::FuzzRows(rows, load, limits), 1) << "a rows-per-strip count past the height loads";
}
