// The image savers: the BMP and DDS files byte for byte, the failures, and save-then-load
// round trips of every saver over a table of sources, the BMP and PNG files also through the
// platform codec.
#include "NmBaseImage.h"
#include "NmFile.h"
#include "NmLog.h"
#include "NmMemory.h"

#include "NmImageFormats.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::LoadWith;
using NimbalTest::OwnedImage;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t U32(const Bytes &b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}

Bytes ReadBack(const wchar_t *path)
{
    std::string narrow;
    for (const wchar_t *p = path; *p; ++p)
        narrow.push_back(char(*p));
    const std::string data = NimbalTest::ReadTestFile(narrow);
    return Bytes(data.begin(), data.end());
}

// An image of the format whose pixel (x, y) has red 40x + 7, green 30y + 5, blue 60 + x + y
// and alpha 255 - 20x; integer channel formats, which have no colour writer, get a byte pattern.
void Fill(OwnedImage &img, const COLORFORMAT &format, int w, int h)
{
    ASSERT_EQ(AllocBaseImageWithFormat(w, h, &format, &img.Img), 0);
    const bool bytes = format.ChannelCount != 0 && !format.IsFloat;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!bytes) {
                WriteBaseImagePixel(&img.Img, x, y, 40 * x + 7, 30 * y + 5, 60 + x + y, 255 - 20 * x);
                continue;
            }
            uint8_t *p = static_cast<uint8_t *>(img.Img.Pixels) + y * img.Img.Pitch + x * format.BytesPerPixel;
            for (int i = 0; i < format.BytesPerPixel; ++i)
                p[i] = uint8_t(40 * x + 30 * y + 11 * i + 7);
        }
}

// How far two pictures' channels may differ, whether alpha counts, or whether the pixel bytes
// themselves must be equal.
struct Tolerance
{
    int Color = 0;
    bool Alpha = true;
    bool Bytes = false;
};

void ExpectSamePixels(OwnedImage &expected, OwnedImage &actual, Tolerance t, const char *what)
{
    ASSERT_EQ(actual.Img.Width, expected.Img.Width) << what;
    ASSERT_EQ(actual.Img.Height, expected.Img.Height) << what;
    if (t.Bytes) {
        const size_t row = size_t(expected.Img.Width) * expected.Img.Format.BytesPerPixel;
        ASSERT_EQ(actual.Img.Format.BytesPerPixel, expected.Img.Format.BytesPerPixel) << what;
        for (int y = 0; y < expected.Img.Height; ++y)
            ASSERT_EQ(std::memcmp(static_cast<const uint8_t *>(expected.Img.Pixels) + y * expected.Img.Pitch,
                                  static_cast<const uint8_t *>(actual.Img.Pixels) + y * actual.Img.Pitch, row),
                      0)
                << what << " row " << y;
        return;
    }
    for (int y = 0; y < expected.Img.Height; ++y)
        for (int x = 0; x < expected.Img.Width; ++x) {
            const uint32_t e = expected.Argb(x, y), a = actual.Argb(x, y);
            for (int shift = 0; shift < 32; shift += 8) {
                if (shift == 24 && !t.Alpha)
                    continue;
                const int d = int((e >> shift) & 0xFF) - int((a >> shift) & 0xFF);
                ASSERT_LE(std::abs(d), t.Color) << what << " at " << x << "," << y << " " << std::hex << e << " "
                                                << a;
            }
        }
}

class BaseImageSaveTest : public NimbalTest::PlatformImageTest
{
};

}  // namespace

TEST_F(BaseImageSaveTest, BmpFilesHaveTheFixedLayout)
{
    {
        OwnedImage img;
        ASSERT_EQ(AllocBaseImageX8R8G8B8(640, 480, &img.Img), 0);
        std::memset(img.Img.Pixels, 0, size_t(img.Img.Pitch) * 480);
        WriteBaseImagePixel(&img.Img, 0, 0, 1, 2, 3, 255);
        ASSERT_EQ(WriteBaseImageBmp(L"screen.bmp", &img.Img), 0);
        const Bytes f = ReadBack(L"screen.bmp");
        ASSERT_EQ(f.size(), 54u + 921600u);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(U32(f, 2), 54u + 921600u);
        EXPECT_EQ(U32(f, 10), 54u);
        EXPECT_EQ(U32(f, 14), 40u);
        EXPECT_EQ(U32(f, 22), 480u) << "positive height: rows bottom to top";
        EXPECT_EQ(f[28], 24);
        // The top-left pixel is in the last row of the file.
        const size_t last = 54 + 479 * 1920;
        EXPECT_EQ(f[last], 3);
        EXPECT_EQ(f[last + 1], 2);
        EXPECT_EQ(f[last + 2], 1);
    }
    {
        // 3 x 2 at 24 bits: rows of 9 pixel bytes and 3 zero bytes.
        OwnedImage img;
        Fill(img, NimbalTest::MaskFormat(24, 0xFF0000, 0xFF00, 0xFF, 0), 3, 2);
        ASSERT_EQ(WriteBaseImageBmp(L"small.bmp", &img.Img), 0);
        const Bytes f = ReadBack(L"small.bmp");
        ASSERT_EQ(f.size(), 54u + 24u);
        EXPECT_EQ(f[54 + 9], 0);
        EXPECT_EQ(f[54 + 10], 0);
        EXPECT_EQ(f[54 + 11], 0);
        EXPECT_EQ(f[54 + 12 + 2], 7) << "red of the top-left pixel, second file row";
    }
    {
        // An 8-bit palette image: its table at 54, its indices from 1,078.
        OwnedImage img;
        ASSERT_EQ(AllocBaseImagePal8(5, 1, &img.Img, 0), 0);
        std::memset(img.Img.Pixels, 9, 5);
        ASSERT_EQ(WriteBaseImageBmp(L"pal.bmp", &img.Img), 0);
        const Bytes f = ReadBack(L"pal.bmp");
        ASSERT_EQ(f.size(), 1078u + 8u);
        EXPECT_EQ(U32(f, 10), 1078u);
        EXPECT_EQ(f[28], 8);
        EXPECT_EQ(f[54 + 4 * 9 + 2], img.Img.Format.Palette[9][2]);
        EXPECT_EQ(f[1078], 9);
    }
    {
        // 16-bit channels land at the top of their bytes.
        OwnedImage img;
        const COLORFORMAT r5g6b5 = NimbalTest::MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0);
        ASSERT_EQ(AllocBaseImageWithFormat(1, 1, &r5g6b5, &img.Img), 0);
        std::memset(img.Img.Pixels, 0xFF, 2);
        ASSERT_EQ(WriteBaseImageBmp(L"565.bmp", &img.Img), 0);
        const Bytes f = ReadBack(L"565.bmp");
        EXPECT_EQ(f[54], 248);
        EXPECT_EQ(f[55], 252);
        EXPECT_EQ(f[56], 248);
    }
}

TEST_F(BaseImageSaveTest, DdsFilesHaveTheFixedLayout)
{
    {
        OwnedImage img;
        Fill(img, NimbalTest::ChannelFormat(1, 32, 1), 3, 2);
        ASSERT_EQ(WriteBaseImageDds(L"float.dds", &img.Img, 0, 0), 0);
        const Bytes f = ReadBack(L"float.dds");
        ASSERT_EQ(f.size(), 128u + 24u);
        EXPECT_EQ(std::memcmp(f.data(), "DDS ", 4), 0);
        EXPECT_EQ(U32(f, 4), 124u);
        EXPECT_EQ(U32(f, 8), 0x100Fu);
        EXPECT_EQ(U32(f, 20), 12u) << "pitch";
        EXPECT_EQ(U32(f, 80), 4u);
        EXPECT_EQ(U32(f, 84), 114u);
        EXPECT_EQ(U32(f, 108), 0x1000u);
    }
    {
        // Two levels: 16 bytes, then 4 bytes; nothing pads the small level.
        OwnedImage levels[2];
        Fill(levels[0], NimbalTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 2, 2);
        Fill(levels[1], NimbalTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 1, 1);
        const BASEIMG records[2] = {levels[0].Img, levels[1].Img};
        ASSERT_EQ(WriteBaseImageDds(L"mips.dds", records, 0, 2), 0);
        const Bytes f = ReadBack(L"mips.dds");
        ASSERT_EQ(f.size(), 128u + 16u + 4u);
        EXPECT_EQ(U32(f, 8), 0x2100Fu);
        EXPECT_EQ(U32(f, 28), 2u);
        EXPECT_EQ(U32(f, 80), 0x41u);
        EXPECT_EQ(U32(f, 108), 0x401008u | 0x2u);
        EXPECT_EQ(std::memcmp(f.data() + 144, levels[1].Img.Pixels, 4), 0);
    }
    // Channel layouts the file cannot describe are refused with their log lines.
    for (const COLORFORMAT &format :
         {NimbalTest::ChannelFormat(3, 16, 1), NimbalTest::ChannelFormat(2, 8, 1), NimbalTest::ChannelFormat(3, 16, 0)}) {
        OwnedImage img;
        ASSERT_EQ(AllocBaseImageWithFormat(1, 1, &format, &img.Img), 0);
        EXPECT_EQ(WriteBaseImageDds(L"refused.dds", &img.Img, 0, 0), -1);
    }
    const std::string log = NimbalTest::ReadTestFile("Log.txt");
    for (const char *text : {"ＤＤＳセーブエラー：非対応のfloat型チャンネル数です", "ＤＤＳセーブエラー：非対応のfloat型ビット数です",
                             "ＤＤＳセーブエラー：非対応の整数型1チャンネル16ビットの型チャンネル数です"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

TEST_F(BaseImageSaveTest, FailuresAreReported)
{
    OwnedImage img;
    Fill(img, NimbalTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0), 2, 2);
    // A folder that does not exist cannot take the file.
    EXPECT_EQ(WriteBaseImageBmp(L"missing\\a.bmp", &img.Img), -1);
    EXPECT_EQ(WriteBaseImageDds(L"missing\\a.dds", &img.Img, 0, 0), -1);
    EXPECT_EQ(WriteBaseImagePng(L"missing\\a.png", &img.Img, 6), -1);
    EXPECT_EQ(WriteBaseImageJpeg(L"missing\\a.jpg", &img.Img, 90), -1);
    const std::string log = NimbalTest::ReadTestFile("Log.txt");
    EXPECT_NE(log.find("ＢＭＰセーブ用ファイルのオープンに失敗しました"), std::string::npos);
    EXPECT_NE(log.find("ＤＤＳセーブ用ファイルのオープンに失敗しました"), std::string::npos);
}

TEST_F(BaseImageSaveTest, SavedFilesLoadBackAsTheirSources)
{
    using Saver = std::function<int(const wchar_t *, BASEIMG *)>;
    const Saver bmp = [](const wchar_t *p, BASEIMG *i) { return WriteBaseImageBmp(p, i); };
    const Saver dds = [](const wchar_t *p, BASEIMG *i) { return WriteBaseImageDds(p, i, 0, 0); };
    const Saver png = [](const wchar_t *p, BASEIMG *i) { return WriteBaseImagePng(p, i, 6); };
    const Saver jpeg = [](const wchar_t *p, BASEIMG *i) { return WriteBaseImageJpeg(p, i, 100); };
    COLORFORMAT pal;
    InitColorFormatPal8Default(&pal, 0);
    struct Case
    {
        const char *What;
        COLORFORMAT Format;
        Saver Save;
        BaseImageLoader Loader;
        Tolerance Within;
    } cases[] = {
        {"BMP 8-bit", pal, bmp, BaseImage_LoadBmp, {0, false}},
        // 5- and 6-bit channels are written at the top of their bytes, without low bits.
        {"BMP from R5G6B5", NimbalTest::MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0), bmp, BaseImage_LoadBmp, {7, false}},
        {"BMP from R8G8B8", NimbalTest::MaskFormat(24, 0xFF0000, 0xFF00, 0xFF, 0), bmp, BaseImage_LoadBmp, {0, false}},
        {"BMP from A8B8G8R8", NimbalTest::MaskFormat(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), bmp, BaseImage_LoadBmp,
         {0, false}},
        // Channel and float images have no 8- or 24-bit layout of their own: they go out as 24 bits.
        {"BMP from RGBA float", NimbalTest::ChannelFormat(4, 32, 1), bmp, BaseImage_LoadBmp, {0, false}},
        {"DDS mask with alpha", NimbalTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), dds,
         BaseImage_LoadDds, {}},
        {"DDS R5G6B5", NimbalTest::MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0), dds, BaseImage_LoadDds, {}},
        {"DDS 8-bit RGBA channels", NimbalTest::ChannelFormat(4, 8, 0), dds, BaseImage_LoadDds, {0, true, true}},
        {"DDS 8-bit RGB channels", NimbalTest::ChannelFormat(3, 8, 0), dds, BaseImage_LoadDds, {0, true, true}},
        {"DDS 8-bit two channels", NimbalTest::ChannelFormat(2, 8, 0), dds, BaseImage_LoadDds, {0, true, true}},
        {"DDS 16-bit channels", NimbalTest::ChannelFormat(2, 16, 0), dds, BaseImage_LoadDds, {0, true, true}},
        {"DDS half floats", NimbalTest::ChannelFormat(4, 16, 1), dds, BaseImage_LoadDds, {}},
        {"DDS floats", NimbalTest::ChannelFormat(1, 32, 1), dds, BaseImage_LoadDds, {0, false}},
        {"PNG RGB", NimbalTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0), png, BaseImage_LoadPngFast, {0, false}},
        {"PNG RGBA", NimbalTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), png, BaseImage_LoadPngFast, {}},
        // Quality 100 still rounds through the colour transform and the cosine blocks, and
        // chroma is kept once per 2 x 2 pixels: the pattern's steep red steps blur by a few levels.
        {"JPEG", NimbalTest::MaskFormat(24, 0xFF0000, 0xFF00, 0xFF, 0), jpeg, BaseImage_LoadJpeg, {24, false}},
    };
    for (const Case &c : cases) {
        OwnedImage source;
        Fill(source, c.Format, 6, 5);
        ASSERT_EQ(c.Save(L"round.bin", &source.Img), 0) << c.What;
        OwnedImage loaded;
        ASSERT_EQ(LoadWith(c.Loader, ReadBack(L"round.bin"), &loaded.Img), 0) << c.What;
        ExpectSamePixels(source, loaded, c.Within, c.What);
        // Three and four 8-bit channels come back as a mask format whose red is the first byte.
        if (c.Format.ChannelCount >= 3 && c.Format.ChannelBits == 8) {
            const uint8_t firstByteOfSecondPixel = static_cast<const uint8_t *>(source.Img.Pixels)[c.Format.BytesPerPixel];
            EXPECT_EQ((loaded.Argb(1, 0) >> 16) & 0xFF, firstByteOfSecondPixel) << c.What;
        }
        // The platform codec reads the BMP and PNG files too.
        if (c.Loader == BaseImage_LoadBmp || c.Loader == BaseImage_LoadPngFast) {
            OwnedImage system;
            ASSERT_EQ(LoadWith(BaseImage_LoadWic_Win, ReadBack(L"round.bin"), &system.Img), 0) << c.What;
            ExpectSamePixels(loaded, system, {0, c.Loader != BaseImage_LoadBmp}, c.What);
        }
    }
}

TEST_F(BaseImageSaveTest, DdsLevelsAndCubeFacesLoadBack)
{
    const COLORFORMAT argb = NimbalTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    // Chains of every pixel size, square, flat and as cube faces, down to 1 x 1: every level
    // comes back as it was saved, packed after the one before.
    struct Chain
    {
        const char *What;
        COLORFORMAT Format;
        int Width, Height, Levels;
        bool Cube;
    } chains[] = {
        {"one 8-bit channel", NimbalTest::ChannelFormat(1, 8, 0), 4, 4, 3, false},
        {"R5G6B5", NimbalTest::MaskFormat(16, 0xF800, 0x7E0, 0x1F, 0), 4, 2, 3, false},
        {"R8G8B8", NimbalTest::MaskFormat(24, 0xFF0000, 0xFF00, 0xFF, 0), 8, 2, 4, false},
        {"A8R8G8B8", argb, 4, 4, 3, false},
        {"A8R8G8B8 cube", argb, 2, 4, 3, true},
    };
    for (const Chain &c : chains) {
        SCOPED_TRACE(c.What);
        const int faces = c.Cube ? 6 : 1;
        std::vector<OwnedImage> levels(size_t(faces * c.Levels));
        std::vector<BASEIMG> records;
        Bytes stored;
        for (int n = 0; n < faces * c.Levels; ++n) {
            const int level = n % c.Levels;
            const int w = std::max(c.Width >> level, 1), h = std::max(c.Height >> level, 1);
            BASEIMG &img = levels[size_t(n)].Img;
            ASSERT_EQ(AllocBaseImageWithFormat(w, h, &c.Format, &img), 0);
            const int row = w * c.Format.BytesPerPixel;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < row; ++x) {
                    uint8_t &b = static_cast<uint8_t *>(img.Pixels)[y * img.Pitch + x];
                    b = uint8_t(n * 37 + y * row + x + 1);   // never 0, unlike padding
                    stored.push_back(b);
                }
            records.push_back(img);
        }
        ASSERT_EQ(WriteBaseImageDds(L"levels.dds", records.data(), c.Cube ? 1 : 0, c.Levels), 0);
        const Bytes file = ReadBack(L"levels.dds");
        EXPECT_EQ(file.size(), 128 + stored.size());
        OwnedImage loaded;
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, file, &loaded.Img), 0);
        EXPECT_EQ(loaded.Img.MipCount, c.Levels);
        EXPECT_EQ(loaded.Img.ImageCount, c.Cube ? 6 : 0);
        ASSERT_EQ(BaseImage_StoredBytes(&loaded.Img), int64_t(stored.size()));
        EXPECT_EQ(std::memcmp(loaded.Img.Pixels, stored.data(), stored.size()), 0);
    }
    // A cube of six 2 x 2 faces, each its own colour.
    {
        OwnedImage faces[6];
        BASEIMG records[6];
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(AllocBaseImageWithFormat(2, 2, &argb, &faces[i].Img), 0);
            PaintBaseImage(&faces[i].Img, 40 * i, 0, 0, 255);
            records[i] = faces[i].Img;
        }
        ASSERT_EQ(WriteBaseImageDds(L"cube.dds", records, 1, 0), 0);
        OwnedImage loaded;
        ASSERT_EQ(LoadWith(BaseImage_LoadDds, ReadBack(L"cube.dds"), &loaded.Img), 0);
        EXPECT_EQ(loaded.Img.ImageCount, 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(std::memcmp(static_cast<const uint8_t *>(loaded.Img.Pixels) + 16 * i, faces[i].Img.Pixels, 16),
                      0)
                << i;
    }
}

TEST_F(BaseImageSaveTest, AFailedSaveLeavesTheOldFileAndNoFileOfItsOwn)
{
    // Every saver, each way it can fail: arguments it refuses, a picture its library refuses
    // once the file is begun, and a target that cannot be written; on a fresh name nothing may
    // be left, on an existing one its bytes must stay as they were, and no other file may
    // appear beside it.
    using Saver = std::function<int(const wchar_t *)>;
    const COLORFORMAT xrgb = NimbalTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
    OwnedImage small, jpegTooWide, pngTooWide, level1;
    Fill(small, xrgb, 4, 3);
    Fill(level1, xrgb, 2, 1);
    // Wider than each library writes: JPEG 65,500 pixels, PNG a million.
    ASSERT_EQ(AllocBaseImageX8R8G8B8(65501, 1, &jpegTooWide.Img), 0);
    ASSERT_EQ(AllocBaseImageX8R8G8B8(1000001, 1, &pngTooWide.Img), 0);
    std::memset(jpegTooWide.Img.Pixels, 0x40, size_t(jpegTooWide.Img.Pitch));
    std::memset(pngTooWide.Img.Pixels, 0x40, size_t(pngTooWide.Img.Pitch));
    BASEIMG chain[2] = {small.Img, level1.Img};
    chain[1].Pixels = nullptr;   // the second level has no pixels
    BASEIMG unsavable = small.Img;
    unsavable.Pixels = nullptr;
    const COLORFORMAT threeHalfChannels = NimbalTest::ChannelFormat(3, 16, 1);
    OwnedImage halves;
    ASSERT_EQ(AllocBaseImageWithFormat(2, 2, &threeHalfChannels, &halves.Img), 0);
    BASEIMG *img = &small.Img;
    struct Row
    {
        const char *What;
        Saver Save;
        bool ReadOnly;   // the existing file is made read-only (no fresh name then)
    } rows[] = {
        {"PNG compression level 99", [&](const wchar_t *p) { return WriteBaseImagePng(p, img, 99); }, false},
        {"PNG compression level 10", [&](const wchar_t *p) { return WriteBaseImagePng(p, img, 10); }, false},
        {"PNG compression level -7", [&](const wchar_t *p) { return WriteBaseImagePng(p, img, -7); }, false},
        {"PNG wider than the library writes", [&](const wchar_t *p) { return WriteBaseImagePng(p, &pngTooWide.Img, 6); },
         false},
        {"JPEG wider than the library writes",
         [&](const wchar_t *p) { return WriteBaseImageJpeg(p, &jpegTooWide.Img, 90); }, false},
        {"DDS level without pixels", [&](const wchar_t *p) { return WriteBaseImageDds(p, chain, 0, 2); }, false},
        {"DDS of three half-float channels",
         [&](const wchar_t *p) { return WriteBaseImageDds(p, &halves.Img, 0, 0); }, false},
        {"BMP without pixels", [&](const wchar_t *p) { return WriteBaseImageBmp(p, &unsavable); }, false},
        {"BMP over a read-only file", [&](const wchar_t *p) { return WriteBaseImageBmp(p, img); }, true},
        {"DDS over a read-only file", [&](const wchar_t *p) { return WriteBaseImageDds(p, img, 0, 0); }, true},
        {"PNG over a read-only file", [&](const wchar_t *p) { return WriteBaseImagePng(p, img, 6); }, true},
        {"JPEG over a read-only file", [&](const wchar_t *p) { return WriteBaseImageJpeg(p, img, 90); }, true},
    };
    const Bytes old = NimbalTest::RandomBytes(3000, 5);
    for (const Row &row : rows)
        for (const bool existing : {false, true}) {
            if (row.ReadOnly && !existing)
                continue;
            SCOPED_TRACE(std::string(row.What) + (existing ? ", existing name" : ", fresh name"));
            const std::wstring name = L"失敗した保存.out";
            SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(name.c_str());
            if (existing)
                NimbalTest::WriteTestFile(name, old);
            if (row.ReadOnly)
                SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY);
            EXPECT_EQ(row.Save(name.c_str()), -1);
            const auto left = NimbalTest::ReadTestFileW(name);
            if (existing) {
                ASSERT_TRUE(left.has_value());
                EXPECT_EQ(*left, old);
            } else {
                EXPECT_FALSE(left.has_value()) << left->size() << " bytes left";
            }
            EXPECT_EQ(NimbalTest::TestFilesMatching(L"失敗した保存*").size(), existing ? 1u : 0u);
            SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
}

TEST_F(BaseImageSaveTest, ASaveReplacesAnExistingFileUnderAJapaneseName)
{
    // A larger old file under the name is replaced whole by what a save to a fresh name
    // writes, and nothing else is left beside it.
    OwnedImage img;
    Fill(img, NimbalTest::MaskFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), 5, 4);
    const struct
    {
        const char *What;
        std::function<int(const wchar_t *)> Save;
    } savers[] = {
        {"BMP", [&](const wchar_t *p) { return WriteBaseImageBmp(p, &img.Img); }},
        {"DDS", [&](const wchar_t *p) { return WriteBaseImageDds(p, &img.Img, 0, 0); }},
        {"PNG", [&](const wchar_t *p) { return WriteBaseImagePng(p, &img.Img, 6); }},
        {"JPEG", [&](const wchar_t *p) { return WriteBaseImageJpeg(p, &img.Img, 90); }},
    };
    for (const auto &saver : savers) {
        SCOPED_TRACE(saver.What);
        const std::wstring fresh = L"新しい画像.out", replaced = L"上書きする画像.out";
        DeleteFileW(fresh.c_str());
        NimbalTest::WriteTestFile(replaced, NimbalTest::RandomBytes(20000, 9));
        ASSERT_EQ(saver.Save(fresh.c_str()), 0);
        ASSERT_EQ(saver.Save(replaced.c_str()), 0);
        const auto written = NimbalTest::ReadTestFileW(fresh), over = NimbalTest::ReadTestFileW(replaced);
        ASSERT_TRUE(written.has_value() && over.has_value());
        EXPECT_FALSE(written->empty());
        EXPECT_EQ(*over, *written);
        EXPECT_EQ(NimbalTest::TestFilesMatching(L"上書きする画像*").size(), 1u);
        EXPECT_EQ(NimbalTest::TestFilesMatching(L"新しい画像*").size(), 1u);
    }
}
