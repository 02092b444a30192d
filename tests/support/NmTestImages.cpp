/*
 * Image-test helpers. Fixtures check that each case gives back every engine memory block it took,
 * and start COM, the file layer and the base-image module once per suite. Helpers run one loader
 * over file bytes wrapped in a memory stream, or run the whole loader chain. A loader's pixels can
 * be compared against a PNG twin decoded by the engine. Generated test pictures are read from the
 * build folder, and libpng's simplified API encodes small PNGs from ARGB pixels.
 */
#include "NmTestImages.h"

#include "NmFile.h"
#include "NmMemory.h"
#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>

namespace NimbalTest {

// The block count is taken before each case so that TearDown can compare against it; a case that
// leaks or frees extra blocks fails there.
void ReleasesEverythingTest::SetUp()
{
    Blocks = Nimbal::Memory_GetBlockCount();
}

void ReleasesEverythingTest::TearDown()
{
    EXPECT_EQ(Nimbal::Memory_GetBlockCount(), Blocks) << "every case releases what it took";
}

void PlatformImageTest::SetUpTestSuite()
{
    // Start-up runs COM first, then the file layer, then the base-image module; suite teardown
    // stops the base-image module before COM.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Nimbal::File_Initialize();
    Nimbal::BaseImage_Initialize();
}

void PlatformImageTest::TearDownTestSuite()
{
    Nimbal::BaseImage_Terminate();
    CoUninitialize();
}

uint32_t OwnedImage::Argb(int x, int y)
{
    int r = 0, g = 0, b = 0, a = 0;
    // A failed read returns 0, the same value as a transparent black pixel; for example r 0x12, g
    // 0x34, b 0x56, a 0xFF packs to 0xFF123456.
    if (Nimbal::ReadBaseImagePixel(&Img, x, y, &r, &g, &b, &a) != 0)
        return 0;
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

int LoadWith(Nimbal::BaseImageLoader loader, const uint8_t *data, size_t size, Nimbal::BASEIMG *out, int headerOnly)
{
    // When no memory stream can be opened, the result is -1 and the loader is never called.
    Nimbal::MEMORY_STREAM *memory = Nimbal::File_MemStream_Open(data, size);
    if (!memory)
        return -1;
    Nimbal::IMAGE_STREAM stream = {{Nimbal::File_MemStream_Tell, Nimbal::File_MemStream_Seek,
                                    Nimbal::File_MemStream_Read, Nimbal::File_MemStream_AtEnd,
                                    Nimbal::File_MemStream_IsIdle, Nimbal::File_MemStream_Close},
                                   memory};
    *out = {};
    // The output image is zeroed first, so the loader starts from an empty image; the memory
    // stream is closed afterwards whatever the result, while the loaded image stays in out for the
    // caller to free.
    const int result = loader(&stream, out, headerOnly);
    Nimbal::File_MemStream_Close(memory);
    return result;
}

int LoadThroughChain(const std::vector<uint8_t> &file, Nimbal::BASEIMG *out)
{
    Nimbal::IMGLOAD_PARAM param;
    // Load parameters start from BaseImage_InitLoadParam's defaults with 0, and the file bytes are
    // passed with their size as a 64-bit count.
    Nimbal::BaseImage_InitLoadParam(&param, 0);
    return Nimbal::LoadBaseImageFromSource(&param, nullptr, file.data(), int64_t(file.size()), 1, 0, 0, 0, out,
                                           nullptr, nullptr);
}

void ExpectSameAsPngTwin(Nimbal::BaseImageLoader loader, const std::string &name, bool alpha)
{
    const std::vector<uint8_t> file = ReadGeneratedImage(name);
    // The twin's name replaces the part after the last dot: "a.bmp" becomes "a.png"; a name with
    // no dot keeps it whole, so "a" becomes "a.png".
    const std::vector<uint8_t> twin = ReadGeneratedImage(name.substr(0, name.rfind('.')) + ".png");
    ASSERT_FALSE(file.empty()) << name;
    OwnedImage loaded, reference;
    ASSERT_EQ(LoadWith(loader, file, &loaded.Img), 0) << name;
    ASSERT_EQ(LoadWith(Nimbal::BaseImage_LoadPngFast, twin, &reference.Img), 0) << name;
    ASSERT_EQ(loaded.Img.Width, reference.Img.Width) << name;
    ASSERT_EQ(loaded.Img.Height, reference.Img.Height) << name;
    // Without alpha, only the low 24 bits are compared, so 0x00112233 and 0xFF112233 match.
    const uint32_t mask = alpha ? 0xFFFFFFFF : 0xFFFFFF;
    // ASSERT_EQ returns from the function, so the first differing pixel ends the comparison.
    for (int y = 0; y < reference.Img.Height; ++y)
        for (int x = 0; x < reference.Img.Width; ++x)
            ASSERT_EQ(loaded.Argb(x, y) & mask, reference.Argb(x, y) & mask) << name << " at " << x << "," << y;
}

std::vector<uint8_t> ReadGeneratedImage(const std::string &name)
{
    const char *root = std::getenv("NM_BINARY_DIR");
    std::string dir = root ? root : ".";
    // The build folder is a path of the host, reached through Wine's drive Z:.
    if (dir[0] == '/')
        dir = "Z:" + dir;
    // For example, NM_BINARY_DIR "/build" reads "Z:/build/generated/test-images/" followed by the
    // name.
    const std::string data = ReadTestFile(dir + "/generated/test-images/" + name);
    return std::vector<uint8_t>(data.begin(), data.end());
}

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint32_t> &argb)
{
    // Each 0xAARRGGBB word becomes bytes R, G, B, A; 0x80FF0000 becomes FF 00 00 80.
    std::vector<uint8_t> rgba(argb.size() * 4);
    for (size_t i = 0; i < argb.size(); i++) {
        rgba[i * 4 + 0] = uint8_t(argb[i] >> 16);
        rgba[i * 4 + 1] = uint8_t(argb[i] >> 8);
        rgba[i * 4 + 2] = uint8_t(argb[i]);
        rgba[i * 4 + 3] = uint8_t(argb[i] >> 24);
    }
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The first call, with a null buffer, only asks libpng for the needed size; the second writes
    // into a buffer of that size; either failure gives an empty vector.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return {};
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr))
        return {};
    // The vector is shrunk to the byte count libpng reports it actually wrote.
    png.resize(size);
    return png;
}

}  // namespace NimbalTest
