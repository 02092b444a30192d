// A picture whose load is queued takes the colour key in force when it was queued, on the
// software renderer, Direct3D 9Ex and Direct3D 11 alike, though the program sets another key
// before a loader reads the file: drawn with transparency, it shows as the same picture loaded
// at once under that key. The loader is held in the file's decoding until the key has changed.
// A 24-bit picture and an 8-bit one with a palette (a palette image on software, whose
// transparent entry is looked up when its pixels go in) are both loaded.
#include "NmBaseImage.h"
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestGdiCapture.h"
#include "NmTestImageFiles.h"
#include "NmTestLoaderGate.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kSide = 8;
constexpr int kWidth = 320, kHeight = 240;
constexpr uint32_t kGreen = 0xFF00FF00u;

NimbalTest::LoaderGate Gate;

// Waits in the queued load's decoding, then leaves the file to the picture's own loader.
int HoldingLoader(IMAGE_STREAM *, BASEIMG *)
{
    Gate.Enter();
    return -1;
}

bool InSquare(int x, int y)
{
    return x >= 2 && x < 6 && y >= 2 && y < 6;
}

// A 24-bit picture (no alpha of its own) of a white square on magenta, the colour it is loaded
// to be transparent by; symmetric, so the rows' order does not matter.
NimbalTest::Bytes Picture()
{
    NimbalTest::BmpLayout layout;
    layout.Width = layout.Height = kSide;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            const uint8_t green = InSquare(x, y) ? 255 : 0;
            layout.Data.insert(layout.Data.end(), {255, green, 255});   // blue, green, red
        }
    return NimbalTest::MakeBmp(layout);
}

// The same picture in 8 bits: entry 0 white, entry 1 magenta, the rest dark grey. A transparent
// entry looked up by black finds none and falls to entry 0, the square.
NimbalTest::Bytes PalettePicture()
{
    NimbalTest::BmpLayout layout;
    layout.Bits = 8;
    layout.Width = layout.Height = kSide;
    for (int entry = 0; entry < 256; entry++) {
        const uint8_t grey = entry == 0 ? 255 : 0x20;
        if (entry == 1)
            layout.Table.insert(layout.Table.end(), {255, 0, 255, 0});   // blue, green, red, unused
        else
            layout.Table.insert(layout.Table.end(), {grey, grey, grey, 0});
    }
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
            layout.Data.push_back(InSquare(x, y) ? 0 : 1);
    return NimbalTest::MakeBmp(layout);
}

std::vector<uint32_t> Present(GraphicsBackendKind backend)
{
    switch (backend) {
    case GRAPHICS_BACKEND_D3D9:
        return NimbalTest::PresentAndReadScreen();
    case GRAPHICS_BACKEND_D3D11:
        return NimbalTest::PresentAndReadScreen11();
    default:
        return NimbalTest::PresentAndReadWindow(kWidth, kHeight);
    }
}

// The presented pixels of a picture drawn at (x, y), read as opaque.
std::vector<uint32_t> Block(const std::vector<uint32_t> &screen, int x, int y)
{
    std::vector<uint32_t> block;
    for (int row = 0; row < kSide; row++)
        for (int column = 0; column < kSide; column++)
            block.push_back(screen[size_t(y + row) * kWidth + size_t(x + column)] | 0xFF000000u);
    return block;
}

}  // namespace

TEST(GraphicsQueuedKey, AQueuedPictureTakesTheKeyInForceWhenItWasQueuedOnEveryRenderer)
{
    struct PICTURE
    {
        const char *Name;
        const char *File;
        const wchar_t *WideFile;
        NimbalTest::Bytes Bytes;
        bool Palette;   // a palette image on software
    };
    const PICTURE pictures[] = {
        {"24-bit", "keyed.bmp", L"keyed.bmp", Picture(), false},
        {"8-bit with a palette", "keyed8.bmp", L"keyed8.bmp", PalettePicture(), true},
    };
    for (const PICTURE &picture : pictures)
        NimbalTest::WriteTestFile(picture.WideFile, picture.Bytes);
    // Per renderer, the queued pictures in the table's order.
    std::vector<std::vector<std::vector<uint32_t>>> queuedBlocks;
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_EQ(SetScreenMode(kWidth, kHeight, 32, 0), 0);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalGraphicsQueuedKeyTest"));
        struct LOADED
        {
            int AtOnce, Queued;
        };
        std::vector<LOADED> loaded;
        for (const PICTURE &picture : pictures) {
            SCOPED_TRACE(picture.Name);
            SetColorKey(255, 0, 255);
            const int atOnce = LoadGraphFromFile(picture.File, 0);
            Gate.Arm();
            BaseImageState.ExtraLoaders[0] = HoldingLoader;
            BaseImageState.ExtraLoaderCount = 1;
            SetASyncLoadMode(1);
            const int queued = LoadGraphFromFile(picture.File, 0);
            SetASyncLoadMode(0);
            BaseImageState.ExtraLoaderCount = 0;
            EXPECT_TRUE(Gate.WaitUntilHeld()) << "the queued load never reached its decoding";
            SetColorKey(0, 0, 0);
            Gate.Release();
            EXPECT_TRUE(NimbalTest::SettleQueuedLoads(100000));
            ASSERT_GT(atOnce, 0);
            ASSERT_GT(queued, 0);
            if (renderer.Backend == GRAPHICS_BACKEND_NONE) {
                const GRAPH_DATA *graph = Graphics_Image_LookupGraph(queued, 0);
                ASSERT_NE(graph, nullptr);
                EXPECT_EQ(graph->TexSet->Format.PaletteImage != 0, picture.Palette) << "the kind of graph tested";
            }
            loaded.push_back({atOnce, queued});
        }

        DrawRectangle(0, 0, kWidth, kHeight, MakeScreenColor(0, 255, 0), 1);
        for (size_t row = 0; row < loaded.size(); row++) {
            EXPECT_EQ(DrawImage(0, int(row) * 16, loaded[row].AtOnce, 1), 0);
            EXPECT_EQ(DrawImage(16, int(row) * 16, loaded[row].Queued, 1), 0);
        }
        const std::vector<uint32_t> screen = Present(renderer.Backend);
        ASSERT_EQ(screen.size(), size_t(kWidth) * kHeight);
        std::vector<std::vector<uint32_t>> drawnHere;
        for (size_t row = 0; row < loaded.size(); row++) {
            SCOPED_TRACE(pictures[row].Name);
            const std::vector<uint32_t> reference = Block(screen, 0, int(row) * 16),
                                        drawn = Block(screen, 16, int(row) * 16);
            EXPECT_EQ(reference[0], kGreen) << "the picture loaded at once is keyed";
            EXPECT_EQ(reference[3 * kSide + 3], 0xFFFFFFFFu) << "and shows its square";
            EXPECT_EQ(drawn, reference) << "exactly: the same picture drawn 1:1";
            drawnHere.push_back(drawn);
        }
        queuedBlocks.push_back(drawnHere);
        EXPECT_EQ(ShutdownEngine(), 0);
    }
    ASSERT_EQ(queuedBlocks.size(), 3u);
    EXPECT_EQ(queuedBlocks[1], queuedBlocks[0]) << "Direct3D 9Ex against software, exactly";
    EXPECT_EQ(queuedBlocks[2], queuedBlocks[0]) << "Direct3D 11 against software, exactly";
}
