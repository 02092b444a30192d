// Saving what was drawn, on the software renderer, Direct3D 9 and Direct3D 11 in one table: a
// save of the screen is opaque on every renderer (an RGB PNG, an X8R8G8B8 DDS) whatever the
// device keeps in its back buffer's fourth byte, and the three write the same files for the same
// picture; a drawable graph with alpha keeps its alpha.
#include "NmGraphics.h"
#include "Nimbal.h"

#include "NmTestFiles.h"
#include "NmTestFilterGraphs.h"
#include "NmTestImages.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 40, kHeight = 24;

// The saver types the screen save has, with the file names they are written to.
struct SaveType
{
    int Type;
    const char *Name;
};
constexpr SaveType kSaveTypes[] = {{0, "BMP"}, {1, "JPEG"}, {2, "PNG"}, {3, "DDS"}};

uint32_t U32(const Bytes &b, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Each saver type's file of the rectangle (0, 0, kWidth, kHeight) of the current target.
std::map<int, Bytes> SaveEveryType(const std::string &prefix)
{
    std::map<int, Bytes> files;
    for (const SaveType &t : kSaveTypes) {
        const std::string name = prefix + "." + t.Name;
        std::remove(name.c_str());
        EXPECT_EQ(SaveDrawTargetToFile(0, 0, kWidth, kHeight, name.c_str(), t.Type, 95, 0, 6), 0) << t.Name;
        const std::string data = NimbalTest::ReadTestFile(name);
        files[t.Type] = Bytes(data.begin(), data.end());
    }
    return files;
}

// The picture a file holds, decoded by the engine's loaders, as 0xAARRGGBB.
NimbalTest::Pixels Decode(const Bytes &file)
{
    NimbalTest::OwnedImage image;
    if (NimbalTest::LoadThroughChain(file, &image.Img) != 0)
        return {};
    NimbalTest::Pixels out(image.Img.Width, image.Img.Height);
    for (int y = 0; y < out.Height; y++)
        for (int x = 0; x < out.Width; x++)
            out.At(x, y) = image.Argb(x, y);
    return out;
}

int LargestDifference(const NimbalTest::Pixels &a, const NimbalTest::Pixels &b)
{
    if (a.Width != b.Width || a.Height != b.Height || a.Data.empty())
        return 256;
    int largest = 0;
    for (size_t i = 0; i < a.Data.size(); i++)
        for (int shift = 0; shift < 32; shift += 8)
            largest = std::max(largest, std::abs(int(a.Data[i] >> shift & 0xFF) - int(b.Data[i] >> shift & 0xFF)));
    return largest;
}

// A picture of four translucent bands over the screen's opaque rectangles.
NimbalTest::Pixels TranslucentBands()
{
    NimbalTest::Pixels p(kWidth, kHeight);
    const uint32_t bands[4] = {NimbalTest::Argb(64, 255, 255, 255), NimbalTest::Argb(128, 0, 200, 40),
                               NimbalTest::Argb(191, 30, 60, 250), NimbalTest::Argb(255, 250, 120, 10)};
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++)
            p.At(x, y) = bands[x * 4 / kWidth];
    return p;
}

void DrawOpaqueRectangles()
{
    DrawRectangleFilled(0, 0, kWidth, kHeight, MakeScreenColor(40, 80, 120));
    DrawRectangleFilled(0, kHeight / 2, kWidth, kHeight, MakeScreenColor(200, 20, 90));
}

// One scene's files on every renderer that draws it.
struct Scene
{
    const char *Name;
    std::map<std::string, std::map<int, Bytes>> Files;   // by renderer
};

}  // namespace

TEST(NmGraphicsScreenSave, TheScreenSavesOpaqueAndTheSameOnEveryRendererAGraphKeepsItsAlpha)
{
    Scene opaque{"opaque rectangles", {}}, translucent{"a translucent picture over them", {}},
        graph{"a graph with alpha", {}};
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        // A 32-bit screen on every renderer (software would start with 16 bits).
        ASSERT_EQ(SetScreenMode(640, 480, 32, 0), 0);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalScreenSaveTest"));
        std::vector<int> made;
        ASSERT_EQ(SetDrawTarget(-2), 0);
        DrawOpaqueRectangles();
        opaque.Files[renderer.Name] = SaveEveryType("opaque");
        const int bands = NimbalTest::MakeFilterGraph(made, TranslucentBands(), false);
        DrawImage(0, 0, bands, 1);
        translucent.Files[renderer.Name] = SaveEveryType("translucent");
        // A graph with alpha is no target of the software renderer.
        if (renderer.Version != 0) {
            const int target = NimbalTest::MakeFilterGraph(made, TranslucentBands(), true);
            ASSERT_EQ(SetDrawTarget(target), 0);
            graph.Files[renderer.Name] = SaveEveryType("graph");
            ASSERT_EQ(SetDrawTarget(-2), 0);
        }
        PresentScreen();
        for (const int handle : made)
            Handle_Delete(handle, 0, 0);
        EXPECT_EQ(ShutdownEngine(), 0);
    }

    // A save of the screen: an RGB PNG and an X8R8G8B8 DDS without the alpha flag.
    for (const Scene *scene : {&opaque, &translucent})
        for (const auto &[name, files] : scene->Files) {
            SCOPED_TRACE(std::string(scene->Name) + " on " + name);
            const Bytes &png = files.at(2), &dds = files.at(3);
            ASSERT_GT(png.size(), 26u);
            EXPECT_EQ(png[25], 2) << "PNG colour type";
            ASSERT_EQ(dds.size(), 128u + kWidth * kHeight * 4);
            EXPECT_EQ(U32(dds, 80), 0x40u) << "DDS pixel format flags";
            EXPECT_EQ(U32(dds, 88), 32u);
            EXPECT_EQ(U32(dds, 92), 0xFF0000u);
            EXPECT_EQ(U32(dds, 96), 0xFF00u);
            EXPECT_EQ(U32(dds, 100), 0xFFu);
            EXPECT_EQ(U32(dds, 104), 0u) << "DDS alpha mask";
            EXPECT_EQ(U32(dds, 108), 0x1000u) << "DDS caps";
            for (size_t at = 128 + 3; at < dds.size(); at += 4)
                ASSERT_EQ(dds[at], dds[128 + 3]) << "the fourth byte of the screen's pixels is one value";
        }
    // A drawable graph keeps its alpha: an RGBA PNG and a DDS with alpha.
    for (const auto &[name, files] : graph.Files) {
        SCOPED_TRACE(std::string(graph.Name) + " on " + name);
        const Bytes &png = files.at(2), &dds = files.at(3);
        ASSERT_GT(png.size(), 26u);
        EXPECT_EQ(png[25], 6) << "PNG colour type";
        ASSERT_GE(dds.size(), 128u);
        EXPECT_EQ(U32(dds, 80), 0x41u) << "DDS pixel format flags";
        EXPECT_EQ(Decode(png), TranslucentBands());
    }

    // The renderers against the software renderer (Direct3D 9 against Direct3D 11 for the
    // graph), file by file: the same bytes, or the same pictures decoded within a bound.
    const struct
    {
        const Scene *Of;
        const char *Reference;
        bool SameBytes;
        int Bound;   // decoded, JPEG files then 4 more for the codec's rounding of what differs
        const char *Why;
    } comparisons[] = {
        {&opaque, "software", true, 0, "flat colours are stored exactly by every renderer"},
        {&translucent, "software", false, 1, "each renderer rounds the blend of 8-bit values its own way"},
        {&graph, "Direct3D 9", false, 0,
         "a graph keeps its pixels exactly, in the layout its device holds (which the DDS header names)"},
    };
    for (const auto &c : comparisons) {
        const std::map<int, Bytes> &reference = c.Of->Files.at(c.Reference);
        for (const auto &[name, files] : c.Of->Files)
            for (const SaveType &t : kSaveTypes) {
                SCOPED_TRACE(std::string(c.Of->Name) + ", " + t.Name + ", " + name + " against " + c.Reference +
                             ": " + c.Why);
                if (c.SameBytes)
                    EXPECT_EQ(files.at(t.Type), reference.at(t.Type));
                else
                    EXPECT_LE(LargestDifference(Decode(files.at(t.Type)), Decode(reference.at(t.Type))),
                              t.Type == 1 && c.Bound != 0 ? c.Bound + 4 : c.Bound);
            }
    }
}
