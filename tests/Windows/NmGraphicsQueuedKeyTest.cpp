// A picture whose load is queued takes the colour key in force when it was queued, on the
// software renderer, Direct3D 9Ex and Direct3D 11 alike, though the program sets another key
// before a loader reads the file: drawn with transparency, it shows as the same picture loaded
// at once under that key. The loader is held in the file's decoding until the key has changed.
#include "NmBaseImage.h"
#include "NmCommon.h"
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

// A 24-bit picture (no alpha of its own) of a white square on magenta, the colour it is loaded
// to be transparent by; symmetric, so the rows' order does not matter.
NimbalTest::Bytes Picture()
{
    NimbalTest::BmpLayout layout;
    layout.Width = layout.Height = kSide;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            const uint8_t green = x >= 2 && x < 6 && y >= 2 && y < 6 ? 255 : 0;
            layout.Data.insert(layout.Data.end(), {255, green, 255});   // blue, green, red
        }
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

// The presented pixels of a picture drawn at (x, 0), read as opaque.
std::vector<uint32_t> Block(const std::vector<uint32_t> &screen, int x)
{
    std::vector<uint32_t> block;
    for (int row = 0; row < kSide; row++)
        for (int column = 0; column < kSide; column++)
            block.push_back(screen[size_t(row) * kWidth + size_t(x + column)] | 0xFF000000u);
    return block;
}

}  // namespace

TEST(GraphicsQueuedKey, AQueuedPictureTakesTheKeyInForceWhenItWasQueuedOnEveryRenderer)
{
    NimbalTest::WriteTestFile(L"keyed.bmp", Picture());
    std::vector<std::vector<uint32_t>> queuedBlocks;
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_EQ(SetScreenMode(kWidth, kHeight, 32, 0), 0);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalGraphicsQueuedKeyTest"));
        SetColorKey(255, 0, 255);
        const int atOnce = LoadGraphFromFile("keyed.bmp", 0);
        Gate.Arm();
        BaseImageState.ExtraLoaders[0] = HoldingLoader;
        BaseImageState.ExtraLoaderCount = 1;
        SetASyncLoadMode(1);
        const int queued = LoadGraphFromFile("keyed.bmp", 0);
        SetASyncLoadMode(0);
        BaseImageState.ExtraLoaderCount = 0;
        EXPECT_TRUE(Gate.WaitUntilHeld()) << "the queued load never reached its decoding";
        SetColorKey(0, 0, 0);
        Gate.Release();
        EXPECT_TRUE(NimbalTest::SettleQueuedLoads(100000));
        ASSERT_GT(atOnce, 0);
        ASSERT_GT(queued, 0);

        DrawRectangle(0, 0, kWidth, kHeight, MakeScreenColor(0, 255, 0), 1);
        EXPECT_EQ(DrawImage(0, 0, atOnce, 1), 0);
        EXPECT_EQ(DrawImage(16, 0, queued, 1), 0);
        const std::vector<uint32_t> screen = Present(renderer.Backend);
        ASSERT_EQ(screen.size(), size_t(kWidth) * kHeight);
        const std::vector<uint32_t> reference = Block(screen, 0), drawn = Block(screen, 16);
        EXPECT_EQ(reference[0], kGreen) << "the picture loaded at once is keyed";
        EXPECT_EQ(drawn, reference) << "exactly: the same picture drawn 1:1";
        queuedBlocks.push_back(drawn);
        EXPECT_EQ(ShutdownEngine(), 0);
    }
    ASSERT_EQ(queuedBlocks.size(), 3u);
    EXPECT_EQ(queuedBlocks[1], queuedBlocks[0]) << "Direct3D 9Ex against software, exactly";
    EXPECT_EQ(queuedBlocks[2], queuedBlocks[0]) << "Direct3D 11 against software, exactly";
}
