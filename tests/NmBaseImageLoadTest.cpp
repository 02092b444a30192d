// The image loading front end: files on disk and in archives, memory images, the loader chain,
// the load options, alpha images beside colour images and DIB sections made from files.
#include "NmArchivePackLib.h"
#include "NmBaseImage.h"
#include "NmMemory.h"

#include "NmTestFiles.h"
#include "NmTestImageFiles.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// An 8-bit RGB or RGBA PNG of a pattern, written by libpng.
Bytes MakePng(int w, int h, bool alpha, uint32_t seed)
{
    // The channel count sets both the buffer size and the pattern, since the pixel index is i /
    // ch.
    const int ch = alpha ? 4 : 3;
    Bytes pixels(size_t(w) * h * ch);
    // Each byte is i * 7 + seed * 31 + (pixel index mod 5), cut to 8 bits. For example, with seed
    // 1 and three channels, byte 0 is 31 and byte 3 is 21 + 31 + 1 = 53, so different seeds give
    // different pictures of the same size.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 + seed * 31 + (i / ch) % 5);
    // libpng's simplified API needs a zeroed png_image with the version set before any write call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // This pass only works out into size how many bytes the encoded file needs; nothing is written
    // yet.
    png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr);
    Bytes file(size);
    // The real write stores the bytes and sets size to what it used, which can be less than the
    // estimate.
    EXPECT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr));
    // The vector is trimmed to the bytes actually written so the loaders see no trailing zeros.
    file.resize(size);
    return file;
}

// Frees its image when it leaves scope, even after a failed ASSERT, so the block count check in
// TearDown still balances.
struct Loaded
{
    BASEIMG Img = {};
    ~Loaded() { FreeBaseImage(&Img); }
    // Copies one pixel's BytesPerPixel bytes into the low end of a zeroed word, so a 3-byte pixel
    // comes back with its top byte 0.
    uint32_t At(int x, int y) const
    {
        uint32_t v = 0;
        // The byte offset is y * Pitch + x * BytesPerPixel; with a pitch of 20 and 4 bytes per
        // pixel, pixel (2, 1) starts at byte 28.
        std::memcpy(&v, static_cast<const uint8_t *>(Img.Pixels) + y * Img.Pitch + x * Img.Format.BytesPerPixel,
                    Img.Format.BytesPerPixel);
        return v;
    }
};

// Compares size and depth, then only the first Width * BytesPerPixel bytes of each row, so images
// with different pitches or row padding can still match.
bool SamePixels(const BASEIMG &a, const BASEIMG &b)
{
    if (a.Width != b.Width || a.Height != b.Height || a.Format.BytesPerPixel != b.Format.BytesPerPixel)
        return false;
    for (int y = 0; y < a.Height; ++y)
        if (std::memcmp(static_cast<const uint8_t *>(a.Pixels) + y * a.Pitch,
                        static_cast<const uint8_t *>(b.Pixels) + y * b.Pitch, size_t(a.Width) * a.Format.BytesPerPixel))
            return false;
    return true;
}

// Fills the load options through BaseImage_InitLoadParam; a nonzero headerOnly asks for size and
// format without pixels, as LoaderChainAndHeaderOnly checks.
IMGLOAD_PARAM Param(int headerOnly = 0)
{
    IMGLOAD_PARAM p;
    BaseImage_InitLoadParam(&p, headerOnly);
    return p;
}

// Loads from a byte buffer with no path, passing the mirror flag through; the remaining arguments
// are the same fixed values every memory load in this file uses.
int FromMemory(const IMGLOAD_PARAM &p, const Bytes &file, BASEIMG *out, int mirror = 0)
{
    return LoadBaseImageFromSource(&p, nullptr, file.data(), int64_t(file.size()), 1, 0, mirror, 0, out, nullptr,
                                   nullptr);
}

class BaseImageLoadTest : public testing::Test
{
protected:
    // The file layer is started before the image layer, once for the whole suite.
    static void SetUpTestSuite()
    {
        File_Initialize();
        BaseImage_Initialize();
    }
    static void TearDownTestSuite() { BaseImage_Terminate(); }
    void SetUp() override
    {
        // Each test starts with SetFileFuncTableW(nullptr) and records the live block count that
        // TearDown checks against.
        SetFileFuncTableW(nullptr);
        Blocks = Memory_GetBlockCount();
    }
    void TearDown() override
    {
        // The tests change these global settings, so they are put back here; otherwise a loader or
        // option set in one test would affect the next.
        BaseImageState.ExtraLoaderCount = 0;
        BaseImageState.Premultiply = 0;
        BaseImageState.UseTransparentColor = 0;
        EXPECT_EQ(Memory_GetBlockCount(), Blocks) << "every load released what it took";
        EXPECT_EQ(Memory_CheckHeaps(), 0);
    }
    // The block count at the start of the test; a test may raise it for memory it is allowed to
    // keep alive, as the archive case does.
    int Blocks = 0;
};

}  // namespace

TEST_F(BaseImageLoadTest, FilesFromDiskAndFromArchivesGiveTheSamePixels)
{
    // A 21 x 9 RGBA picture and an 8 x 8 RGB picture, made different by their seeds.
    const Bytes title = MakePng(21, 9, true, 1), back = MakePng(8, 8, false, 2);
    CreateDirectoryW(L"pictures", nullptr);
    NimbalTest::WriteTestFile(L"pictures\\title.png", title);
    {
        Loaded disk, memory;
        const IMGLOAD_PARAM p = Param();
        // A disk load passes only the path, with no buffer and size 0.
        ASSERT_EQ(LoadBaseImageFromSource(&p, L"pictures\\title.png", nullptr, 0, 0, 0, 0, 0, &disk.Img, nullptr,
                                          nullptr),
                  0);
        ASSERT_EQ(FromMemory(p, title, &memory.Img), 0);
        EXPECT_TRUE(SamePixels(disk.Img, memory.Img));
        // An RGBA source keeps its alpha, so the loaded format has an alpha mask in the top byte.
        EXPECT_EQ(disk.Img.Format.AlphaMask, 0xFF000000u);
    }

    // The same pictures packed with a key into gameData.pim, read through gameData\ paths.
    ArchivePackNode image{"image", true, {}, 0, 0, 0, 0, {}};
    // Each child node carries the whole PNG file as its content.
    image.Children.push_back({"title.png", false, title, 0, 0, 0, 0, {}});
    image.Children.push_back({"back.png", false, back, 0, 0, 0, 0, {}});
    // The root holds the "image" directory, so entries are reached as gameData\image\<name>.
    ArchivePackNode root;
    root.IsDirectory = true;
    root.Children.push_back(image);
    ArchivePackOptions options;
    options.KeyString = "imagekey";
    Bytes archive;
    // Builds the whole archive in memory, encrypted with the key in options.
    ASSERT_TRUE(ArchivePack_Build(root, options, archive, nullptr));
    NimbalTest::WriteTestFile(L"gameData.pim", archive);
    SetUseArchiveAccess(1);
    SetArchiveFileExtension("pim");
    SetArchiveKeyString("imagekey");
    {
        const IMGLOAD_PARAM p = Param();
        // The archive stays open once read: what it holds is not a load's to release.
        const int before = Memory_GetBlockCount();
        Loaded first;
        ASSERT_EQ(LoadBaseImageFromSource(&p, L"gameData\\image\\back.png", nullptr, 0, 0, 0, 0, 0, &first.Img,
                                          nullptr, nullptr),
                  0);
        // The count after the first load includes first.Img's pixels, one block that is freed at
        // scope end, and the one is subtracted. For example, 10 before and 14 after raises Blocks
        // by 3, the blocks the open archive keeps.
        Blocks += Memory_GetBlockCount() - before - 1;
        // Each entry read from the archive must match the same bytes loaded straight from memory.
        for (const auto &[path, file] : {std::pair{L"gameData\\image\\title.png", &title},
                                         std::pair{L"gameData\\image\\back.png", &back}}) {
            Loaded fromArchive, reference;
            ASSERT_EQ(LoadBaseImageFromSource(&p, path, nullptr, 0, 0, 0, 0, 0, &fromArchive.Img, nullptr, nullptr), 0);
            ASSERT_EQ(FromMemory(p, *file, &reference.Img), 0);
            EXPECT_TRUE(SamePixels(fromArchive.Img, reference.Img));
        }
        BASEIMG none = {};
        // A marker value that shows whether the failed load wrote to the image.
        none.Width = 77;
        EXPECT_EQ(LoadBaseImageFromSource(&p, L"gameData\\image\\missing.png", nullptr, 0, 0, 0, 0, 0, &none, nullptr,
                                          nullptr),
                  -1);
        EXPECT_EQ(none.Width, 77) << "a failed load leaves the caller's image as it was";
    }
    // Clears the key so later tests do not read archives with it.
    SetArchiveKeyString(nullptr);
}

TEST_F(BaseImageLoadTest, RefusedSourcesLeaveNothingBehind)
{
    IMGLOAD_PARAM p = Param();
    BASEIMG img = {};
    img.Height = 5;
    const Bytes junk(300, 0x42);
    // 300 bytes of 0x42 match no loader's signature.
    EXPECT_EQ(FromMemory(p, junk, &img), -1) << "no loader knows it";
    EXPECT_EQ(img.Height, 5);
    // A null buffer with a nonzero size.
    EXPECT_EQ(LoadBaseImageFromSource(&p, nullptr, nullptr, 10, 1, 0, 0, 0, &img, nullptr, nullptr), -1);
    const Bytes png = MakePng(4, 4, false, 3);
    // A valid PNG given a negative size.
    EXPECT_EQ(LoadBaseImageFromSource(&p, nullptr, png.data(), -1, 1, 0, 0, 0, &img, nullptr, nullptr), -1);
    EXPECT_EQ(LoadBaseImageFromSource(&p, L"no such file.png", nullptr, 0, 0, 0, 0, 0, &img, nullptr, nullptr), -1);

    // A file that cannot be read whole, and one larger than any image may be, fail the load
    // before the loaders see them.
    static int tellResult;
    // These are static because the file table takes plain function pointers, and only captureless
    // lambdas convert to those.
    static const Bytes *content;
    // Starts from the default table in p and replaces all five calls, so no real file is touched.
    FILE_FUNC_TABLE table = p.FileFuncs;
    // Any non-null value serves as a handle, since none of the other replacement calls look at it.
    table.Open = [](const wchar_t *, int, int, int) -> void * { return reinterpret_cast<void *>(1); };
    table.Close = [](void *) { return 0; };
    table.Seek = [](void *, int64_t, int) { return 0; };
    // Tell always answers tellResult, which these cases use as the length of the file.
    table.Tell = [](void *) -> int64_t { return tellResult; };
    // Reports every item read only when size * count bytes fit in the content; otherwise it
    // returns 0, a short read.
    table.Read = [](void *buffer, size_t size, size_t count, void *) -> size_t {
        std::memcpy(buffer, content->data(), size < content->size() ? size : content->size());
        return size * count <= content->size() ? count : 0;
    };
    p.FileFuncs = table;
    content = &png;
    tellResult = int(png.size());
    // A length equal to the content reads the whole file, and the PNG loads.
    EXPECT_EQ(LoadBaseImageFromSource(&p, L"x.png", nullptr, 0, 0, 0, 0, 0, &img, nullptr, nullptr), 0);
    // Frees the image before the same struct is reused.
    FreeBaseImage(&img);
    // One byte more than Read can supply, so the read comes up short.
    tellResult = int(png.size()) + 1;
    EXPECT_EQ(LoadBaseImageFromSource(&p, L"x.png", nullptr, 0, 0, 0, 0, 0, &img, nullptr, nullptr), -1)
        << "a short read";
    // 3 << 30 is 3221225472 bytes, 3 GiB.
    table.Tell = [](void *) -> int64_t { return int64_t(3) << 30; };
    p.FileFuncs = table;
    // Read once before the load, so the value read after it reflects this load alone.
    Memory_TakeLargestRequest();
    EXPECT_EQ(LoadBaseImageFromSource(&p, L"x.png", nullptr, 0, 0, 0, 0, 0, &img, nullptr, nullptr), -1);
    EXPECT_LT(Memory_TakeLargestRequest(), uint64_t(1) << 20) << "nothing allocated for a 3 GiB file";
}

TEST_F(BaseImageLoadTest, LoaderChainAndHeaderOnly)
{
    // A 6 x 5 RGBA picture whose first byte is PNG's signature byte, not 'X'.
    const Bytes png = MakePng(6, 5, true, 4);
    // A caller's loader is tried first and may take anything; it gets no header-only flag.
    static int extraCalls;
    extraCalls = 0;
    // The extra loader must get the stream at position 0; it accepts only data whose first byte is
    // 'X' and answers with a 3 x 2 X8R8G8B8 image.
    BaseImageState.ExtraLoaders[0] = [](IMAGE_STREAM *stream, BASEIMG *image) {
        ++extraCalls;
        EXPECT_EQ(stream->Ops.Tell(stream->Stream), 0);
        uint8_t first = 0;
        stream->Ops.Read(&first, 1, 1, stream->Stream);
        if (first != 'X')
            return -1;
        return AllocBaseImageX8R8G8B8(3, 2, image);
    };
    // Only slot 0 is used; TearDown sets the count back to 0.
    BaseImageState.ExtraLoaderCount = 1;
    {
        Loaded a, b;
        const IMGLOAD_PARAM p = Param();
        ASSERT_EQ(FromMemory(p, Bytes{'X', 1, 2}, &a.Img), 0);
        EXPECT_EQ(a.Img.Width, 3);
        // The PNG is refused by the extra loader and reaches the built-in ones; two calls show the
        // extra loader saw both inputs first.
        ASSERT_EQ(FromMemory(p, png, &b.Img), 0);
        EXPECT_EQ(b.Img.Width, 6);
        EXPECT_EQ(extraCalls, 2);
        // Header only: size and format, and no pixels even from a loader that made them.
        const IMGLOAD_PARAM h = Param(1);
        BASEIMG header;
        // One byte is enough here, because the extra loader reads only its first byte.
        ASSERT_EQ(FromMemory(h, Bytes{'X'}, &header), 0);
        EXPECT_EQ(header.Pixels, nullptr);
        EXPECT_EQ(header.Width, 3);
        // header is reused without a free, which is fine because its Pixels stayed null.
        ASSERT_EQ(FromMemory(h, png, &header), 0);
        EXPECT_EQ(header.Pixels, nullptr);
        EXPECT_EQ(header.Height, 5);
    }

    // RunImageLoaders on its own: a cleared image when nothing takes the data.
    const Bytes junk(20, 'j');
    // Calls RunImageLoaders directly on a memory stream over 20 bytes of 'j', using the memory
    // stream operations from the options.
    MEMORY_STREAM *ms = File_MemStream_Open(junk.data(), junk.size());
    IMGLOAD_PARAM p = Param();
    IMAGE_STREAM stream = {p.MemOps, ms};
    BASEIMG img;
    // Filling the image with 0x5A shows that the failed run clears Pixels and Width rather than
    // leaving them untouched.
    std::memset(&img, 0x5A, sizeof(img));
    EXPECT_EQ(RunImageLoaders(&p, &stream, &img), -1);
    EXPECT_EQ(img.Pixels, nullptr);
    EXPECT_EQ(img.Width, 0);
    File_MemStream_Close(ms);
}

TEST_F(BaseImageLoadTest, DamagedFilesOfTheEnginesOwnFormatsEndTheChain)
{
    // Files that every loader refuses: those a decoder of the engine's own knows by their first
    // bytes are reported damaged (nothing else is offered them); the rest, and content those
    // decoders leave to the platform codec, are not.
    using NimbalTest::BmpLayout;
    using NimbalTest::DdsCode;
    using NimbalTest::DdsLayout;
    using NimbalTest::MakeBmp;
    using NimbalTest::MakeDds;
    using NimbalTest::MakeNbim;
    using NimbalTest::MakeRawBgra;
    // A whole 4 x 4 RGB PNG, reused for the cut rows and the loadable list.
    const Bytes png = MakePng(4, 4, false, 1);
    // An 18-byte header of image type 2, sides 4 x 4 as little-endian words at bytes 12 to 15, and
    // 32 bits per pixel, with no pixel data after it.
    const Bytes tgaHeader = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 32, 8};
    // Whole files less their last `cut` bytes.
    const auto cut = [](Bytes file, size_t bytes) {
        file.resize(file.size() - bytes);
        return file;
    };
    // Three little-endian masks: 0x0F00 for red, 0x00F0 for green and 0x000F for blue.
    const Bytes masks444 = {0x00, 0x0F, 0, 0, 0xF0, 0, 0, 0, 0x0F, 0, 0, 0};
    // 24-bit 4 x 4 (rows of 12 bytes), 8-bit palette 5 x 3 (rows of 8), 1-bit 10 x 3 (rows of
    // 4), and 16-bit bit fields the system converts (rows of 8).
    const Bytes bmp24 = MakeBmp({24, 0, 4, 4, 40, {}, Bytes(48, 0x33)});
    // 1024 palette bytes are 256 four-byte entries; 24 data bytes are 3 rows of 8, the 5 pixel
    // bytes padded to 4.
    const Bytes bmp8 = MakeBmp({8, 0, 5, 3, 40, Bytes(1024, 0x11), Bytes(24, 2)});
    // The negative height marks the rows top-down; 8 palette bytes are 2 entries, and 12 data
    // bytes are 3 rows of 4.
    const Bytes bmp1 = MakeBmp({1, 0, 10, -3, 40, Bytes(8, 0x7F), Bytes(12, 0xA5)});
    // Compression 3 with the masks above; 3 pixels of 2 bytes are 6, padded to 8, so the 16 bytes
    // hold both rows.
    const Bytes bmp444 = MakeBmp({16, 3, 3, 2, 40, masks444, Bytes(16, 0x5A)});
    // Compression 4 puts JPEG data in the BMP, and only its first four bytes are given.
    const Bytes bmpJpeg = MakeBmp({0, 4, 8, 8, 40, {}, {0xFF, 0xD8, 0xFF, 0xE0}});
    Bytes bmpNoData = MakeBmp({24, 0, 4, 4, 40, {}, {}});
    // Byte 10 is the low byte of the BMP file header's data offset; 0xF0 is 240, past the end of
    // this file.
    bmpNoData[10] = 0xF0;   // data offset past the end
    // A8R8G8B8 4 x 4, a DXT1 chain of 16 x 16 (128 + 32 + 8 + 8 + 8 bytes), a plain chain of
    // 8 x 8 (256 + 64 + 16 bytes), a cube of 2 x 2 faces, and BC1 by its DXGI number, which
    // this loader leaves to the platform codec.
    DdsLayout argb;
    // 4 x 4 pixels of 4 bytes each give 64 bytes.
    argb.DataBytes = 64;
    DdsLayout dxt1;
    dxt1.Width = dxt1.Height = 16;
    dxt1.Flags = 0x21007, dxt1.MipCount = 5, dxt1.Caps = 0x401008;
    dxt1.PixelFlags = 4, dxt1.FourCC = DdsCode("DXT1");
    // DXT1 stores 8 bytes per 4 x 4 block: 16 x 16 gives 16 blocks (128 bytes), 8 x 8 gives 32,
    // and 4 x 4, 2 x 2 and 1 x 1 one block each, 184 in all.
    dxt1.DataBytes = 184;
    DdsLayout chain;
    chain.Width = chain.Height = 8;
    chain.Flags = 0x21007, chain.MipCount = 3, chain.Caps = 0x401008;
    // 8 x 8, 4 x 4 and 2 x 2 levels of 4 bytes per pixel: 256 + 64 + 16 = 336.
    chain.DataBytes = 336;
    DdsLayout cube;
    cube.Width = cube.Height = 2;
    cube.Caps2 = 0xFE00;
    // Six faces of 2 x 2 pixels at 4 bytes each, 16 bytes a face.
    cube.DataBytes = 6 * 16;
    DdsLayout bc1;
    bc1.PixelFlags = 4, bc1.FourCC = DdsCode("DX10");
    // The 20-byte extension follows the main header, and its first byte holds the DXGI number.
    bc1.Extension = Bytes(20, 0);
    bc1.Extension[0] = 71;
    bc1.DataBytes = 8;
    // The A8R8G8B8 picture with a pitch field of the row plus 4 over packed rows.
    DdsLayout wrongPitch = argb;
    // 20 is the 16-byte row plus 4, while the data is written packed at 16 bytes a row.
    wrongPitch.Flags = 0x100F, wrongPitch.Pitch = 20;
    // Headers whose fields no picture can have: sides of 0 or past 2^31.
    DdsLayout noWidth = argb, hugeSides = argb;
    noWidth.Width = 0;
    hugeSides.Width = hugeSides.Height = 0xFFFFFFFFu;
    // A 2 x 2 A8R8G8B8 record for the NBIM dumps.
    BASEIMG record = {};
    InitColorFormatA8R8G8B8(&record.Format);
    record.Width = record.Height = 2;
    // 2 pixels of 4 bytes make an 8-byte row.
    record.Pitch = 8;
    const Bytes tiff = NimbalTest::WriteTiff(9, 7, 3, 3);
    // A little-endian header whose directory offset of 8 points just past it, where 120 random
    // bytes follow.
    Bytes tiffJunkDirectory = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const Bytes junk = NimbalTest::RandomBytes(120, 83);
    tiffJunkDirectory.insert(tiffJunkDirectory.end(), junk.begin(), junk.end());
    struct Row
    {
        const char *Name;
        Bytes File;
        // The value the damaged flag must take when this row is refused.
        bool Damaged;
    } rows[] = {
        {"junk", Bytes(300, 0x42), false},
        {"three bytes of text", {'a', 'b', 'c'}, false},
        {"PNG cut after 19 bytes", Bytes(png.begin(), png.begin() + 19), true},
        {"PNG cut inside its signature", Bytes(png.begin(), png.begin() + 6), false},
        {"JPEG start", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, true},
        {"BMP file header alone", {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0}, true},
        {"BMP core header cut short", {'B', 'M', 30, 0, 0, 0, 0, 0, 0, 0, 26, 0, 0, 0, 12, 0, 0, 0, 2, 0}, false},
        {"DDS header cut short", {'D', 'D', 'S', ' ', 124, 0, 0, 0, 7, 0x10, 0, 0}, true},
        {"24-bit BMP cut in its rows", cut(bmp24, 5), true},
        {"8-bit BMP cut in its rows", cut(bmp8, 1), true},
        {"1-bit top-down BMP cut in its rows", cut(bmp1, 4), true},
        {"BMP of masks the system converts, cut in its rows", cut(bmp444, 3), true},
        {"BMP whose data begins past its end", bmpNoData, true},
        {"BMP of JPEG data cut short", bmpJpeg, false},
        {"BMP whose width field is 0x80000043", MakeBmp({24, 0, int32_t(0x80000043u), 4, 40, {}, Bytes(48, 0x33)}), true},
        {"BMP of height 0", MakeBmp({24, 0, 4, 0, 40, {}, Bytes(48, 0x33)}), true},
        {"BMP whose rows pass the size limit", MakeBmp({32, 0, 0x7FFFFFFF, 0x7FFFFFFF, 40, {}, Bytes(16, 1)}), true},
        {"BMP of RLE8 data and width 0xFFFFFFFF", MakeBmp({8, 1, -1, 2, 40, Bytes(1024, 0), {2, 1, 0, 1}}), true},
        {"A8R8G8B8 DDS cut in its pixels", cut(MakeDds(argb), 1), true},
        {"DXT1 DDS cut in its first level", cut(MakeDds(dxt1), 100), true},
        {"DXT1 DDS cut in its last level", cut(MakeDds(dxt1), 4), true},
        {"DDS chain cut in its first level", cut(MakeDds(chain), 200), true},
        {"DDS cube cut in its last face", cut(MakeDds(cube), 16), true},
        {"DDS with a wrong pitch field, cut in its packed rows", cut(MakeDds(wrongPitch), 1), true},
        {"DDS cut inside its DX10 header", cut(MakeDds(bc1), 20), true},
        {"BC1 DDS by its DXGI number, cut", cut(MakeDds(bc1), 4), false},
        {"DDS of width 0", MakeDds(noWidth), true},
        {"DDS of sides 0xFFFFFFFF", MakeDds(hugeSides), true},
        {"TIFF without its directory", {'I', 'I', 42, 0, 64, 0, 0, 0, 1, 2}, true},
        {"big-endian TIFF without its directory", {'M', 'M', 0, 42, 0, 0, 0, 8}, true},
        {"TIFF whose directory is junk", tiffJunkDirectory, true},
        {"TIFF cut in its strips", cut(tiff, tiff.size() / 2), true},
        {"BigTIFF header alone", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0}, true},
        {"raw BGRA cut in its samples", MakeRawBgra(0x08080808, 4, 4, Bytes(20, 9)), true},
        {"raw BGRA of width 0x80000043", MakeRawBgra(0x08080808, int32_t(0x80000043u), 1, Bytes(16, 9)), true},
        {"raw BGRA of no depth it reads", MakeRawBgra(0x20202020, 1, 1, Bytes(16, 9)), true},
        {"NBIM stating 2^64 - 1 data bytes", MakeNbim(record, Bytes(16, 7), UINT64_MAX), true},
        {"NBIM cut in its data", MakeNbim(record, Bytes(9, 7), 16), true},
        {"TGA header without pixels", tgaHeader, true},
        {"TGA header of no kind it reads", {0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 32, 8, 1, 2}, false},
    };
    // Each row gets fresh options whose damaged flag starts at 0; the load must fail, leave no
    // pixels, and set the flag only for rows marked damaged.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        IMGLOAD_PARAM p = Param();
        int damaged = 0;
        p.RefusedAsDamaged = &damaged;
        BASEIMG img = {};
        EXPECT_EQ(FromMemory(p, row.File, &img), -1);
        EXPECT_EQ(img.Pixels, nullptr);
        EXPECT_EQ(damaged, row.Damaged ? 1 : 0);
    }
    // Pictures that load leave the flag alone: whole ones, a plain chain cut in a later level,
    // which keeps the levels it holds, and packed rows under a wrong pitch field.
    const struct
    {
        Bytes File;
        // The mip level count the loaded image must report.
        int MipCount;
    } loadable[] = {{png, 0}, {bmp24, 0}, {bmp444, 0}, {MakeDds(argb), 0}, {MakeDds(cube), 0},
                    {MakeDds(chain), 3}, {cut(MakeDds(chain), 10), 2}, {MakeDds(wrongPitch), 0}};
    for (const auto &row : loadable) {
        IMGLOAD_PARAM p = Param();
        int damaged = 0;
        p.RefusedAsDamaged = &damaged;
        Loaded loaded;
        EXPECT_EQ(FromMemory(p, row.File, &loaded.Img), 0);
        EXPECT_EQ(loaded.Img.MipCount, row.MipCount);
        EXPECT_EQ(damaged, 0);
    }
}

TEST_F(BaseImageLoadTest, MirrorPremultiplyAndTheTransparentColour)
{
    // Width 5, so mirroring maps column x to column 4 - x.
    const Bytes png = MakePng(5, 3, false, 5);
    Loaded plain, mirrored;
    IMGLOAD_PARAM p = Param();
    ASSERT_EQ(FromMemory(p, png, &plain.Img), 0);
    ASSERT_EQ(FromMemory(p, png, &mirrored.Img, 1), 0);
    // Mirroring flips each row left to right, so column 0 matches column 4 and column 4 matches
    // column 0.
    EXPECT_EQ(mirrored.At(0, 1), plain.At(4, 1));
    EXPECT_EQ(mirrored.At(4, 2), plain.At(0, 2));

    // Premultiply with the transparent colour: a 24-bit image becomes A8R8G8B8, the colour's
    // pixels fully transparent black and the others opaque.
    p.Premultiply = 1;
    p.UseTransparentColor = 1;
    // The key is the colour of pixel (2, 1) with the top byte masked off.
    p.TransparentColor = plain.At(2, 1) & 0xFFFFFF;
    Loaded keyed;
    ASSERT_EQ(FromMemory(p, png, &keyed.Img), 0);
    EXPECT_EQ(keyed.Img.Format.AlphaMask, 0xFF000000u);
    EXPECT_EQ(keyed.At(2, 1), 0u);
    // A pixel of any other colour gets alpha 0xFF with its colour bytes unchanged.
    EXPECT_EQ(keyed.At(0, 0), 0xFF000000u | plain.At(0, 0));
    // Told to ignore the transparent colour, or with an image of its own alpha, it premultiplies.
    Loaded ignored;
    ASSERT_EQ(LoadBaseImageFromSource(&p, nullptr, png.data(), int64_t(png.size()), 1, 0, 0, 1, &ignored.Img,
                                      nullptr, nullptr),
              0);
    // With the key ignored and no alpha of its own, the image stays 24-bit.
    EXPECT_EQ(ignored.Img.Format.BitsPerPixel, 24);
    const Bytes rgba = MakePng(2, 2, true, 6);
    Loaded straight, premultiplied;
    IMGLOAD_PARAM q = Param();
    ASSERT_EQ(FromMemory(q, rgba, &straight.Img), 0);
    ASSERT_EQ(FromMemory(p, rgba, &premultiplied.Img), 0);
    const uint32_t s = straight.At(1, 0), m = premultiplied.At(1, 0);
    EXPECT_EQ(m >> 24, s >> 24);
    // The premultiplied image keeps alpha and scales blue by it; for example, blue 200 at alpha
    // 128 becomes 200 * 128 / 255 = 100.
    EXPECT_EQ(m & 0xFF, (s & 0xFF) * (s >> 24) / 255);
}

TEST_F(BaseImageLoadTest, AlphaImagesBesideColourImages)
{
    // 64 wide characters; the size is passed in bytes, as sizeof(out).
    wchar_t out[64];
    // "_a" goes before the dot, even a dot in a directory name as in a.b\c, and at the end when
    // there is no dot.
    const struct { const wchar_t *In, *Out; } names[] = {
        {L"image\\title.png", L"image\\title_a.png"}, {L"a.b\\c", L"a_a.b\\c"}, {L"noext", L"noext_a"},
    };
    for (const auto &n : names) {
        MakeAlphaImageFileName(n.In, out, sizeof(out));
        EXPECT_EQ(std::wstring(out), n.Out);
    }
    // 8 wide characters hold 7 characters plus the terminator.
    MakeAlphaImageFileName(L"image\\title.png", out, 8 * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(out), L"image\\t") << "cut to the buffer, terminated";

    CreateDirectoryW(L"alpha", nullptr);
    NimbalTest::WriteTestFile(L"alpha\\pic.png", MakePng(4, 4, false, 7));
    // Only pic.png has an "_a" partner; lone.png has none.
    NimbalTest::WriteTestFile(L"alpha\\pic_a.png", MakePng(4, 4, false, 8));
    NimbalTest::WriteTestFile(L"alpha\\lone.png", MakePng(4, 4, false, 9));
    const IMGLOAD_PARAM p = Param();
    {
        Loaded colour, alpha;
        // Returns 0 when both the colour file and its alpha file load.
        EXPECT_EQ(LoadBaseImageAndAlpha(&p, L"alpha\\pic.png", nullptr, 0, 0, nullptr, 0, 0, &colour.Img, &alpha.Img, 0,
                                        0),
                  0);
        EXPECT_NE(alpha.Img.Pixels, nullptr);
    }
    {
        Loaded colour, alpha;
        // Returns 1 when the colour image loads but has no alpha partner, leaving alpha without
        // pixels.
        EXPECT_EQ(LoadBaseImageAndAlpha(&p, L"alpha\\lone.png", nullptr, 0, 0, nullptr, 0, 0, &colour.Img, &alpha.Img,
                                        0, 0),
                  1);
        EXPECT_NE(colour.Img.Pixels, nullptr);
        EXPECT_EQ(alpha.Img.Pixels, nullptr);
    }
    {
        Loaded colour, alpha;
        const Bytes mem = MakePng(3, 3, false, 10);
        // The same rules apply to memory sources: both buffers give 0, and no alpha buffer gives
        // 1, while a missing colour file gives -1.
        EXPECT_EQ(LoadBaseImageAndAlpha(&p, nullptr, mem.data(), int64_t(mem.size()), 1, mem.data(),
                                        int64_t(mem.size()), 1, &colour.Img, &alpha.Img, 0, 0),
                  0);
        // Loaded frees only at scope end, so the colour image is freed before each reuse.
        FreeBaseImage(&colour.Img);
        EXPECT_EQ(LoadBaseImageAndAlpha(&p, nullptr, mem.data(), int64_t(mem.size()), 1, nullptr, 0, 0, &colour.Img,
                                        nullptr, 0, 0),
                  1);
        FreeBaseImage(&colour.Img);
        EXPECT_EQ(LoadBaseImageAndAlpha(&p, L"alpha\\none.png", nullptr, 0, 0, nullptr, 0, 0, &colour.Img, &alpha.Img,
                                        0, 0),
                  -1);
    }
}

TEST_F(BaseImageLoadTest, DibSectionsFromFiles)
{
    CreateDirectoryW(L"dib", nullptr);
    const Bytes png = MakePng(7, 3, false, 11);
    NimbalTest::WriteTestFile(L"dib\\shape.png", png);
    Loaded reference;
    ASSERT_EQ(FromMemory(Param(), png, &reference.Img), 0);
    for (int mirror : {0, 1}) {
        HBITMAP bitmap = CreateDIBGraphFromFile(L"dib\\shape.png", mirror, nullptr);
        ASSERT_NE(bitmap, nullptr);
        // A negative height asks GetDIBits for top-down 32-bit rows, so bits[y * 7 + x] is column
        // x of row y from the top.
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = 7;
        info.bmiHeader.biHeight = -3;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        // 7 x 3 pixels.
        uint32_t bits[21] = {};
        HDC dc = GetDC(nullptr);
        // GetDIBits returns the number of scan lines copied, here all 3.
        EXPECT_EQ(GetDIBits(dc, bitmap, 0, 3, bits, &info, DIB_RGB_COLORS), 3);
        ReleaseDC(nullptr, dc);
        DeleteObject(bitmap);
        // The top byte is masked off; a mirrored bitmap reads reference column 6 - x.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(bits[y * 7 + x] & 0xFFFFFF, reference.At(mirror ? 6 - x : x, y)) << mirror << " " << x << ", " << y;
    }
    EXPECT_EQ(CreateDIBGraphFromFile(L"dib\\missing.png", 0, nullptr), nullptr);

    // Given a 16-bit format the section uses its masks.
    COLORFORMAT f = {};
    // R5G6B5 has its red mask at 0xF800, which the section's first bit field must carry.
    InitColorFormatR5G6B5(&f);
    HBITMAP bitmap = CreateDIBGraphFromFile(L"dib\\shape.png", 0, &f);
    ASSERT_NE(bitmap, nullptr);
    DIBSECTION section = {};
    // For a DIB section handle, GetObjectW fills a DIBSECTION with the header and bit fields.
    GetObjectW(bitmap, sizeof(section), &section);
    EXPECT_EQ(section.dsBmih.biBitCount, 16);
    EXPECT_EQ(section.dsBitfields[0], 0xF800u);
    DeleteObject(bitmap);
}
