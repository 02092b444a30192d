// Pictures for tests: small PNG files made from pixels given in the test, and loading bytes
// through one loader or the whole chain.
#pragma once

#include "NmBaseImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace NimbalTest {

// An 8-bit RGBA PNG of width x height pixels given as 0xAARRGGBB, row by row.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint32_t> &argb);

// A test whose every case releases all the engine blocks it takes.
class ReleasesEverythingTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    int Blocks = 0;
};

// The same, with COM, the file layer and the base-image module (and so the platform codec's
// factory) started for the whole suite.
class PlatformImageTest : public ReleasesEverythingTest
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
};

// A base image released when it goes out of scope.
struct OwnedImage
{
    Nimbal::BASEIMG Img = {};
    OwnedImage() = default;
    OwnedImage(const OwnedImage &) = delete;
    OwnedImage &operator=(const OwnedImage &) = delete;
    ~OwnedImage() { Nimbal::FreeBaseImage(&Img); }
    // The pixel as 0xAARRGGBB, read through the engine's pixel reader (0 when it fails).
    uint32_t Argb(int x, int y);
};

// Runs one loader on a file image in memory, on a memory stream as the front end gives it.
int LoadWith(Nimbal::BaseImageLoader loader, const uint8_t *data, size_t size, Nimbal::BASEIMG *out,
             int headerOnly = 0);
inline int LoadWith(Nimbal::BaseImageLoader loader, const std::vector<uint8_t> &file, Nimbal::BASEIMG *out,
                    int headerOnly = 0)
{
    return LoadWith(loader, file.data(), file.size(), out, headerOnly);
}
// Runs the whole loader chain on a file image in memory.
int LoadThroughChain(const std::vector<uint8_t> &file, Nimbal::BASEIMG *out);

// Generated test pictures of the build (tools/TestImages), by file name.
std::vector<uint8_t> ReadGeneratedImage(const std::string &name);
// Loads the generated file with the loader and its PNG twin (same name, .png) with the
// engine's own PNG decoder, and records a failure for each pixel that differs (alpha only
// when it counts).
void ExpectSameAsPngTwin(Nimbal::BaseImageLoader loader, const std::string &name, bool alpha);

}  // namespace NimbalTest
