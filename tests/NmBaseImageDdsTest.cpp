// The DDS loader on files built in the test: the format table, block sizes with mip chains,
// cube faces, mask formats and the refusals.
#include "NmBaseImage.h"
#include "NmMemory.h"

#include "NmTestFiles.h"
#include "NmTestImageFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Nimbal;
using NimbalTest::DdsLayout;
using NimbalTest::MakeDds;
using NimbalTest::DdsCode;
using NimbalTest::LoadWith;
using NimbalTest::OwnedImage;

namespace {

using Bytes = std::vector<uint8_t>;
using NimbalTest::Put32;

class BaseImageDdsTest : public NimbalTest::ReleasesEverythingTest
{
};

}  // namespace

TEST_F(BaseImageDdsTest, BlockFormatsReadTheirWholeChains)
{
    // DXT1 256 x 256 with 9 levels: 32,768 + 8,192 + 2,048 + 512 + 128 + 32 + 8 + 8 + 8 bytes.
    DdsLayout s;
    s.Width = s.Height = 256;
    s.Flags = 0x21007;
    s.MipCount = 9;
    s.Caps = 0x401008;
    s.PixelFlags = 4;
    s.FourCC = DdsCode("DXT1");
    s.DataBytes = 43704;
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(s), &img.Img), 0);
        EXPECT_EQ(img.Img.Format.Kind, COLORFORMAT_KIND_DXT1);
        EXPECT_EQ(img.Img.Format.BitsPerPixel, 4);
        EXPECT_EQ(img.Img.Pitch, 0);
        EXPECT_EQ(img.Img.MipCount, 9);
    }
    s.DataBytes = 43703;
    BASEIMG img;
    EXPECT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(s), &img), -1) << "one byte short";
    // A mip count beyond the full chain is cut to it (9 levels for 256).
    s.DataBytes = 43704;
    s.MipCount = 30;
    {
        OwnedImage cut;
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(s), &cut.Img), 0);
        EXPECT_EQ(cut.Img.MipCount, 9);
    }
    // DXT5 and BC7 through "DX10" (DXGI 98), partial blocks counted whole: 5 x 3 is 2 x 1 blocks.
    for (const bool dx10 : {false, true}) {
        DdsLayout t;
        t.Width = 5;
        t.Height = 3;
        t.PixelFlags = 4;
        t.FourCC = dx10 ? DdsCode("DX10") : DdsCode("DXT5");
        if (dx10) {
            t.Extension.assign(20, 0);
            t.Extension[0] = 98;
        }
        t.DataBytes = 32;
        OwnedImage blocks;
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(t), &blocks.Img), 0) << dx10;
        EXPECT_EQ(blocks.Img.Format.Kind, dx10 ? COLORFORMAT_KIND_BC7 : COLORFORMAT_KIND_DXT5);
    }
}

TEST_F(BaseImageDdsTest, ChainLevelsHalveTheRealSides)
{
    // Level i is max(1, side >> i) pixels a side: block levels in whole 4 x 4 blocks of that
    // size (9 x 9 takes 9 + 1 + 1 + 1 blocks, not the 9 + 4 + 1 + 1 of sides rounded up to 12
    // first), plain levels row after row, however long and thin.
    struct Case
    {
        const char *What;
        uint32_t Width, Height, Levels, FourCC, PixelFlags;
        size_t Bytes;
        int Pitch;
    } cases[] = {
        {"9 x 9 DXT1", 9, 9, 4, DdsCode("DXT1"), 4, (9 + 1 + 1 + 1) * 8, 0},
        {"1 x 9 DXT1", 1, 9, 4, DdsCode("DXT1"), 4, (3 + 1 + 1 + 1) * 8, 0},
        {"9 x 5 DXT3", 9, 5, 4, DdsCode("DXT3"), 4, (6 + 1 + 1 + 1) * 16, 0},
        {"8 x 2 A8R8G8B8", 8, 2, 4, 0, 0x41, 8 * 2 * 4 + 4 * 1 * 4 + 2 * 1 * 4 + 4, 32},
        {"2 x 8 R5G6B5", 2, 8, 4, 23, 4, 2 * 8 * 2 + 1 * 4 * 2 + 1 * 2 * 2 + 2, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        DdsLayout s;
        s.Width = c.Width;
        s.Height = c.Height;
        s.Flags = 0x21007;
        s.MipCount = c.Levels;
        s.Caps = 0x401008;
        s.PixelFlags = c.PixelFlags;
        s.FourCC = c.FourCC;
        s.DataBytes = c.Bytes;
        const Bytes file = MakeDds(s);
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, file, &img.Img), 0);
        EXPECT_EQ(img.Img.MipCount, int(c.Levels));
        EXPECT_EQ(img.Img.Pitch, c.Pitch);
        EXPECT_EQ(BaseImage_StoredBytes(&img.Img), int64_t(c.Bytes));
        EXPECT_EQ(std::memcmp(img.Img.Pixels, file.data() + 128, c.Bytes), 0);
        if (c.FourCC == 0 || c.FourCC == 23) {
            // The smallest level missing: the levels above it are kept.
            OwnedImage cut;
            ASSERT_EQ(LoadWith(BaseImage_LoadDds, Bytes(file.begin(), file.end() - 1), &cut.Img), 0);
            EXPECT_EQ(cut.Img.MipCount, int(c.Levels) - 1);
        } else {
            BASEIMG cut;
            EXPECT_EQ(LoadWith(BaseImage_LoadDds, Bytes(file.begin(), file.end() - 1), &cut), -1) << "one byte short";
        }
    }
    // A pitch the header states does not pad the rows of a chain.
    DdsLayout padded;
    padded.Width = 8;
    padded.Height = 2;
    padded.Flags = 0x2100F;
    padded.Pitch = 40;
    padded.MipCount = 4;
    padded.Caps = 0x401008;
    padded.DataBytes = 92;
    OwnedImage img;
    ASSERT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(padded), &img.Img), 0);
    EXPECT_EQ(img.Img.Pitch, 32);
    EXPECT_EQ(img.Img.MipCount, 4);
}

TEST_F(BaseImageDdsTest, CubeFacesOfOddSizedBlockChainsDecodeFromTheirOwnBlocks)
{
    // Six faces of 9 x 9 DXT1 with 4 levels, 96 bytes each. Every block of a face's top level
    // is one flat colour of that face; the smaller levels are black.
    const uint16_t colours[6] = {0xF800, 0x07E0, 0x001F, 0xFFE0, 0xF81F, 0x07FF};
    const uint32_t argb[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};
    DdsLayout s;
    s.Width = s.Height = 9;
    s.Flags = 0x21007;
    s.MipCount = 4;
    s.Caps = 0x401008;
    s.Caps2 = 0xFE00;
    s.PixelFlags = 4;
    s.FourCC = DdsCode("DXT1");
    s.DataBytes = 6 * 96;
    Bytes file = MakeDds(s);
    for (int face = 0; face < 6; ++face) {
        uint8_t *data = file.data() + 128 + 96 * face;
        std::fill(data, data + 96, 0);
        for (int block = 0; block < 9; ++block) {
            std::memcpy(data + 8 * block, &colours[face], 2);   // colour 0; colour 1 0, indices 0
        }
    }
    OwnedImage img;
    ASSERT_EQ(LoadWith(BaseImage_LoadDds, file, &img.Img), 0);
    EXPECT_EQ(img.Img.ImageCount, 6);
    EXPECT_EQ(BaseImage_StoredBytes(&img.Img), 6 * 96);
    // Decompressed, each face keeps its four levels, 9, 4, 2 and 1 pixels a side, rows packed.
    constexpr int kFacePixels = 81 + 16 + 4 + 1;
    ASSERT_EQ(DecompressBaseImage(&img.Img, 1), 0);
    ASSERT_EQ(img.Img.Pitch, 9 * 4);
    ASSERT_EQ(BaseImage_StoredBytes(&img.Img), 6 * kFacePixels * 4);
    for (int face = 0; face < 6; ++face) {
        const uint32_t *faceStart = static_cast<const uint32_t *>(img.Img.Pixels) + face * kFacePixels;
        for (const int at : {0, 8})
            EXPECT_EQ(faceStart[at * 9 + at], argb[face]) << "face " << face << " at " << at;
        int notBlack = 0;
        for (int i = 81; i < kFacePixels; ++i)
            notBlack += faceStart[i] != 0xFF000000u;
        EXPECT_EQ(notBlack, 0) << "face " << face << ": pixels of its smaller levels";
    }
}

TEST_F(BaseImageDdsTest, FormatNumbersAndMasksGiveTheirFormats)
{
    struct Case
    {
        uint32_t PixelFlags, FourCC, BitCount;
        uint32_t Masks[4];
        int Bytes, Channels, ChannelBits, IsFloat;
        uint32_t RedMask;
    } cases[] = {
        {4, 113, 0, {}, 8, 4, 16, 1, 0},            // four half floats
        {4, 116, 0, {}, 16, 4, 32, 1, 0},
        {4, 81, 0, {}, 2, 1, 16, 0, 0},
        {4, 21, 0, {}, 4, 0, 0, 0, 0xFF0000},       // A8R8G8B8 by number
        {4, 23, 0, {}, 2, 0, 0, 0, 0xF800},
        {0x40, 0, 8, {0xFF, 0, 0, 0}, 1, 1, 8, 0, 0},
        {0x40, 0, 16, {0xFF00, 0xFF, 0, 0}, 2, 2, 8, 0, 0},
        {0x41, 0, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, 2, 0, 0, 0, 0x7C00},
        {0x40, 0, 24, {0xFF0000, 0xFF00, 0xFF, 0}, 3, 0, 0, 0, 0xFF0000},
    };
    for (const Case &c : cases) {
        DdsLayout s;
        s.PixelFlags = c.PixelFlags;
        s.FourCC = c.FourCC;
        s.BitCount = c.BitCount;
        std::memcpy(s.Masks, c.Masks, sizeof(s.Masks));
        s.DataBytes = 16 * size_t(c.Bytes);
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(s), &img.Img), 0) << c.FourCC << " " << c.BitCount;
        const COLORFORMAT &f = img.Img.Format;
        EXPECT_EQ(f.BytesPerPixel, c.Bytes) << c.FourCC;
        EXPECT_EQ(f.ChannelCount, c.Channels) << c.FourCC;
        EXPECT_EQ(f.ChannelBits, c.ChannelBits) << c.FourCC;
        EXPECT_EQ(f.IsFloat, c.IsFloat) << c.FourCC;
        EXPECT_EQ(f.RedMask, c.RedMask) << c.FourCC;
        EXPECT_EQ(img.Img.Pitch, 4 * c.Bytes);
        EXPECT_EQ(std::memcmp(img.Img.Pixels, MakeDds(s).data() + 128, s.DataBytes), 0);
    }
}

TEST_F(BaseImageDdsTest, LevelsAndFacesOfPlainFormats)
{
    // A full cube: six faces of 2 x 2 A8R8G8B8.
    DdsLayout s;
    s.Width = s.Height = 2;
    s.Caps2 = 0xFE00;
    s.DataBytes = 6 * 16;
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(s), &img.Img), 0);
        EXPECT_EQ(img.Img.ImageCount, 6);
    }
    // Some face bits only: one image, only the first face read.
    s.Caps2 = 0x200 | 0x400;
    s.DataBytes = 16;
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(s), &img.Img), 0);
        EXPECT_EQ(img.Img.ImageCount, 0);
    }
    // Three levels stated, two present: the levels read are kept.
    s = DdsLayout{};
    s.Flags = 0x21007;
    s.Caps = 0x401008;
    s.MipCount = 3;
    s.DataBytes = 64 + 16;
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(s), &img.Img), 0);
        EXPECT_EQ(img.Img.MipCount, 2);
    }
    // A cube's faces each hold their whole chain: a cube cut short keeps no fewer levels (faces
    // 1-5 would be read from the wrong places) but is refused.
    s.Caps2 = 0xFE00;
    s.DataBytes = 6 * (64 + 16 + 4);
    {
        OwnedImage img;
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(s), &img.Img), 0);
        EXPECT_EQ(img.Img.ImageCount, 6);
        EXPECT_EQ(img.Img.MipCount, 3);
        EXPECT_EQ(std::memcmp(img.Img.Pixels, MakeDds(s).data() + 128, s.DataBytes), 0);
    }
    for (const size_t bytes : {size_t(6 * (64 + 16 + 4) - 1), size_t(6 * (64 + 16))}) {
        s.DataBytes = bytes;
        BASEIMG cut;
        EXPECT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(s), &cut), -1) << bytes << " bytes";
    }
}

TEST_F(BaseImageDdsTest, APitchFieldTheFileDoesNotFollowGivesWayToPackedRows)
{
    // 5 x 3 A8R8G8B8, rows of 20 bytes, with the pitch flag. A field that pads the rows is kept
    // where the file holds the padded rows. Any other field (writers put the row plus 4, the size
    // of all the data, 0 there) over packed rows gives the file's pixels at pitch 20, as the
    // same file with the right field; a file short of even its packed rows is refused.
    struct Case
    {
        const char *What;
        uint32_t Field, Caps2;
        size_t Bytes;
        int Pitch;   // of the image loaded; -1 refused
    } cases[] = {
        {"the right pitch", 20, 0, 60, 20},
        {"the row plus 4 over packed rows", 24, 0, 60, 20},
        {"the size of all the data", 60, 0, 60, 20},
        {"0", 0, 0, 60, 20},
        {"less than a row", 16, 0, 60, 20},
        {"beyond any size", 0xFFFFFFFFu, 0, 60, 20},
        {"the row plus 4 over rows it pads", 24, 0, 72, 24},
        {"the row plus 4 over packed rows, with a few bytes more", 24, 0, 64, 20},
        {"the row plus 4, a byte short of packed rows", 24, 0, 59, -1},
        {"0, a byte short of packed rows", 0, 0, 59, -1},
        {"a cube, the row plus 4 over packed faces", 24, 0xFE00, 6 * 60, 20},
        {"a cube, the row plus 4 over faces it pads", 24, 0xFE00, 6 * 72, 24},
        {"a cube, the row plus 4, a byte short of packed faces", 24, 0xFE00, 6 * 60 - 1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        DdsLayout s;
        s.Width = 5;
        s.Height = 3;
        s.Flags = 0x100F;
        s.Pitch = c.Field;
        s.Caps2 = c.Caps2;
        s.DataBytes = c.Bytes;
        const Bytes file = MakeDds(s);
        OwnedImage img;
        if (c.Pitch < 0) {
            EXPECT_EQ(LoadWith(BaseImage_LoadDds, file, &img.Img), -1);
            EXPECT_EQ(img.Img.Pixels, nullptr);
            continue;
        }
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, file, &img.Img), 0);
        EXPECT_EQ(img.Img.Pitch, c.Pitch);
        const int64_t stored = (c.Caps2 != 0 ? 6 : 1) * 3 * c.Pitch;
        ASSERT_EQ(BaseImage_StoredBytes(&img.Img), stored);
        EXPECT_EQ(std::memcmp(img.Img.Pixels, file.data() + 128, size_t(stored)), 0);
    }
}

TEST_F(BaseImageDdsTest, FilesWrittenAtBuildTimeMatchTheirPixels)
{
    NimbalTest::ExpectSameAsPngTwin(BaseImage_LoadDds, "dds-rgb.dds", false);
    NimbalTest::ExpectSameAsPngTwin(BaseImage_LoadDds, "dds-rgba.dds", true);
}

TEST_F(BaseImageDdsTest, DamagedFilesAreRefused)
{
    struct Case
    {
        const char *What;
        void (*Change)(DdsLayout &);
    } cases[] = {
        {"zero width", [](DdsLayout &s) { s.Width = 0; }},
        {"huge sides", [](DdsLayout &s) { s.Width = s.Height = 0x80000000u; }},
        {"sides beyond the size limit", [](DdsLayout &s) { s.Width = s.Height = 40000; }},
        {"no RGB flag", [](DdsLayout &s) { s.PixelFlags = 0x2; }},
        {"a 12-bit mask format", [](DdsLayout &s) { s.BitCount = 12; }},
        {"an unknown code", [](DdsLayout &s) { s.PixelFlags = 4, s.FourCC = DdsCode("ATI2"); }},
        {"short data", [](DdsLayout &s) { s.DataBytes = 63; }},
    };
    for (const Case &c : cases) {
        DdsLayout s;
        s.DataBytes = 64;
        c.Change(s);
        BASEIMG img;
        EXPECT_EQ(LoadWith(BaseImage_LoadDds, MakeDds(s), &img), -1) << c.What;
        EXPECT_EQ(img.Pixels, nullptr) << c.What;
    }
    Bytes wrongSize = MakeDds(DdsLayout{});
    Put32(wrongSize, 4, 100);
    BASEIMG img;
    EXPECT_EQ(LoadWith(BaseImage_LoadDds, wrongSize, &img), -1);
}
