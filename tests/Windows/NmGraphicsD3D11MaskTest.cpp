// The mask screen on Direct3D 11 under Wine, read back from what is presented: each scene is
// drawn through the public calls under a mask made through the mask screen's own set-up, on
// an engine started on Direct3D 9 and then on one started on Direct3D 11. The Direct3D 11
// frames show the unmasked drawing exactly where the byte mask lets it through and the
// earlier picture elsewhere, and match the Direct3D 9 frames; mask graphs blend by channel,
// growth keeps the drawing and the mask, a device rebuild keeps the mask, and past a mask
// smaller than the target nothing is drawn on either renderer.
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D11Mask.h"
#include "NmHandle.h"
#include "NmMask.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestMask.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kWidth = 640, kHeight = 480;
// The part of the screen the draws cover and the comparisons read.
constexpr int kArea = 96;

using NimbalTest::MaskBytes;
using Frame = std::vector<uint32_t>;

uint32_t ImagePixel(int x, int y)
{
    return 0xFF000000u | uint32_t(x * 15) << 16 | uint32_t(y * 15) << 8 | uint32_t(255 - x * 8 - y * 7);
}

// A mask as a program would make one (the shared helper), at the test screen's size unless told.
int MakeMask(const MaskBytes &bytes, int reverse, int width = kWidth, int height = kHeight)
{
    return NimbalTest::MakeMaskScreen(bytes, reverse, width, height);
}

void EndMask()
{
    NimbalTest::EndMaskScreen();
}

// The earlier picture: two colours, so that a draw leaking where it should not could not
// match it by chance.
void DrawBackground()
{
    SetDrawTarget(-2);
    SetDrawClipRect(0, 0, kWidth, kHeight);
    SetBlendMode(0, 255);
    DrawRectangle(0, 0, kWidth, kHeight, MakeScreenColor(40, 80, 200), 1);
    DrawRectangle(0, 0, kArea / 2, kArea, MakeScreenColor(200, 190, 20), 1);
}

void DrawContent(int image)
{
    DrawImage(8, 8, image, 0);
    DrawRectangle(30, 4, 90, 20, MakeScreenColor(250, 10, 120), 1);
    DrawRectangle(50, 50, 94, 90, MakeScreenColor(20, 240, 60), 1);
}

struct MASK_CASE
{
    const char *Name;
    MaskBytes Bytes;
};
const MASK_CASE kMasks[] = {
    {"all 0", [](int, int) { return uint8_t(0); }},
    {"all 255", [](int, int) { return uint8_t(255); }},
    {"left half", [](int x, int) { return uint8_t(x < kArea / 2 ? 0 : 255); }},
    {"checkerboard", [](int x, int y) { return uint8_t((x + y) & 1 ? 255 : 0); }},
    {"bytes 1 and 128 block too", [](int x, int y) { return uint8_t((x / 4 + y / 3) % 3 == 0 ? 0 : x < 40 ? 1 : 128); }},
};

// Columns of the mask graph's chosen channel at 0, 128 and 255, the other channels at the
// opposite, so that a wrong channel shows.
int Level(int x)
{
    static const int kLevels[] = {0, 128, 255};
    return kLevels[(x / 16) % 3];
}

int MakeMaskGraph(int channel)
{
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            const uint32_t v = uint32_t(Level(x)), o = 255 - v;
            const int shifts[4] = {24, 16, 8, 0};
            uint32_t p = 0;
            for (int c = 0; c < 4; c++)
                p |= (c == channel ? v : o) << shifts[c];
            pixels.push_back(p);
        }
    const std::wstring file = L"maskgraph" + std::to_wstring(channel) + L".png";
    NimbalTest::WriteTestFile(file.c_str(), NimbalTest::EncodePng(64, 64, pixels));
    return LoadGraphFromFile(("maskgraph" + std::to_string(channel) + ".png").c_str(), 0);
}

// Everything a renderer showed: the pictures without a mask, then one per scene.
struct FRAMES
{
    Frame Earlier, Drawn;
    std::vector<Frame> ByteMasks;       // kMasks x (plain, reversed)
    std::vector<Frame> GraphMasks;      // channel 0-3 x (plain, reversed)
    Frame Grown;
    Frame Rebuilt;
    Frame Small;                        // a mask of 64 x 48 on the 640 x 480 screen
    int GrownScreenWrong = -1;          // mask-screen pixels that growth lost (Direct3D 11)
    int GrownStillBound = 0;
};

constexpr int kSmallWidth = 64, kSmallHeight = 48;

const MaskBytes kChecker = [](int x, int y) { return uint8_t((x / 3 + y / 5) & 1 ? 255 : 0); };

FRAMES DrawScenes(std::vector<uint32_t> (*present)(), bool d3d11)
{
    FRAMES f;
    std::vector<uint32_t> pixels;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            pixels.push_back(ImagePixel(x, y));
    NimbalTest::WriteTestFile(L"maskimage.png", NimbalTest::EncodePng(16, 16, pixels));
    const int image = LoadGraphFromFile("maskimage.png", 0);
    EXPECT_GT(image, 0);
    SetTextureFilterMode(0);

    DrawBackground();
    f.Earlier = present();
    DrawBackground();
    DrawContent(image);
    f.Drawn = present();

    for (const MASK_CASE &mask : kMasks)
        for (int reverse = 0; reverse < 2; reverse++) {
            DrawBackground();
            EXPECT_EQ(MakeMask(mask.Bytes, reverse), 0) << mask.Name;
            DrawContent(image);
            EnableMaskScreen(0);
            f.ByteMasks.push_back(present());
            EndMask();
        }

    for (int channel = 0; channel < 4; channel++) {
        const int graph = MakeMaskGraph(channel);
        EXPECT_GT(graph, 0);
        for (int reverse = 0; reverse < 2; reverse++) {
            DrawBackground();
            DrawRectangle(0, 0, 64, 64, MakeScreenColor(0x28, 0x50, 0xC8), 1);
            EXPECT_EQ(MakeMask([](int, int) { return uint8_t(0); }, reverse), 0);
            MaskScreenState.MaskGraph = graph;
            MaskScreenState.MaskChannel = channel;
            DrawRectangle(0, 0, 64, 64, MakeScreenColor(0xFA, 0x0A, 0x78), 1);
            EnableMaskScreen(0);
            f.GraphMasks.push_back(present());
            EndMask();
        }
        Handle_Delete(graph, 0, 0);
    }

    // A mask smaller than the target that lets everything through: past it nothing is drawn.
    DrawBackground();
    EXPECT_EQ(MakeMask([](int, int) { return uint8_t(0); }, 0, kSmallWidth, kSmallHeight), 0);
    DrawContent(image);
    EnableMaskScreen(0);
    f.Small = present();
    EndMask();

    // Growth in the middle of masked drawing: what was drawn and the mask carry over.
    DrawBackground();
    EXPECT_EQ(MakeMask(kChecker, 0), 0);
    DrawContent(image);
    Frame before;
    if (d3d11) {
        Graphics_Backend_FlushVertices_Win(0);
        before = NimbalTest::ReadTexture11(D3D11Mask.ScreenTexture);
    }
    EXPECT_EQ(Mask_SetupScreen(1, 1100, 600), 0);
    if (d3d11) {
        int width = 0;
        const Frame after = NimbalTest::ReadTexture11(D3D11Mask.ScreenTexture, 0, 0, &width);
        EXPECT_EQ(width, 1100);
        if (after.size() == size_t(1100 * 600) && before.size() == size_t(kWidth * kHeight)) {
            f.GrownScreenWrong = 0;
            for (int y = 0; y < kArea; y++)
                for (int x = 0; x < kArea; x++)
                    f.GrownScreenWrong += (after[size_t(y) * 1100 + x] & 0xFFFFFF) != (before[size_t(y) * kWidth + x] & 0xFFFFFF);
        }
        f.GrownStillBound = D3D11State.RenderTargetTextures[0] == D3D11Mask.ScreenTexture;
    }
    DrawContent(image);
    EnableMaskScreen(0);
    f.Grown = present();
    EndMask();

    // The same mask after the device is made again.
    EXPECT_EQ(MakeMask(kChecker, 1), 0);
    EXPECT_EQ(Graphics_Screen_RestoreDevice(), 0);
    EXPECT_EQ(MaskScreenState.Effective, 1);
    EnableMaskScreen(0);
    DrawBackground();
    EnableMaskScreen(1);
    DrawContent(image);
    EnableMaskScreen(0);
    f.Rebuilt = present();
    EndMask();
    Handle_Delete(image, 0, 0);
    return f;
}

uint32_t At(const Frame &frame, int x, int y)
{
    return frame.at(size_t(y) * kWidth + size_t(x)) & 0xFFFFFF;
}

// Pixels of the area that are not the unmasked drawing where pass says so, and the earlier
// picture elsewhere.
int Wrong(const FRAMES &f, const Frame &masked, const std::function<bool(int, int)> &pass)
{
    int wrong = 0;
    for (int y = 0; y < kArea; y++)
        for (int x = 0; x < kArea; x++)
            wrong += At(masked, x, y) != At(pass(x, y) ? f.Drawn : f.Earlier, x, y);
    return wrong;
}

int WorstChannel(const Frame &a, const Frame &b)
{
    int worst = 0;
    for (int y = 0; y < kArea; y++)
        for (int x = 0; x < kArea; x++)
            for (int shift : {16, 8, 0})
                worst = std::max(worst, std::abs(int(At(a, x, y) >> shift & 0xFF) - int(At(b, x, y) >> shift & 0xFF)));
    return worst;
}

std::vector<uint32_t> Present11()
{
    return NimbalTest::PresentAndReadScreen11();
}

TEST(D3D11Mask, MasksDrawAsTheRuleSaysAndAsOnDirect3D9)
{
    NimbalTest::PrepareEngineWindow(L"NimbalD3D11MaskTest");
    ASSERT_EQ(SelectDirect3DVersion(2), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    const FRAMES nine = DrawScenes(NimbalTest::PresentAndReadScreen, false);
    ShutdownEngine();

    ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(), 0);
    const FRAMES eleven = DrawScenes(Present11, true);
    NimbalTest::StopEngineWithDirect3D11();

    ASSERT_EQ(eleven.Drawn.size(), size_t(kWidth * kHeight));
    ASSERT_EQ(nine.Drawn.size(), size_t(kWidth * kHeight));
    ASSERT_NE(At(eleven.Drawn, 10, 10), At(eleven.Earlier, 10, 10));
    for (size_t i = 0; i < eleven.ByteMasks.size(); i++) {
        const MASK_CASE &mask = kMasks[i / 2];
        const int reverse = int(i % 2);
        SCOPED_TRACE(std::string(mask.Name) + (reverse ? ", reversed" : ""));
        ASSERT_EQ(eleven.ByteMasks[i].size(), size_t(kWidth * kHeight));
        EXPECT_EQ(Wrong(eleven, eleven.ByteMasks[i], [&](int x, int y) { return (mask.Bytes(x, y) == 0) != (reverse == 1); }), 0);
        EXPECT_LE(WorstChannel(eleven.ByteMasks[i], nine.ByteMasks[i]), 2);
    }

    const uint32_t earlierColor = 0x2850C8, drawnColor = 0xFA0A78;
    for (size_t i = 0; i < eleven.GraphMasks.size(); i++) {
        const int reverse = int(i % 2);
        SCOPED_TRACE("mask graph channel " + std::to_string(i / 2) + (reverse ? ", reversed" : ""));
        const Frame &masked = eleven.GraphMasks[i];
        ASSERT_EQ(masked.size(), size_t(kWidth * kHeight));
        int wrong = 0;
        for (int y = 0; y < 64; y += 7)
            for (int x = 0; x < 64; x++) {
                // The drawn colour weighs one minus the channel, or the channel reversed.
                const int weight = reverse ? Level(x) : 255 - Level(x);
                for (int shift : {16, 8, 0}) {
                    const int d = int(drawnColor >> shift & 0xFF), e = int(earlierColor >> shift & 0xFF);
                    const int expected = (d * weight + e * (255 - weight)) / 255;
                    wrong += std::abs(int(At(masked, x, y) >> shift & 0xFF) - expected) > 3;
                }
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_LE(WorstChannel(masked, nine.GraphMasks[i]), 3);
    }

    const auto insideSmall = [](int x, int y) { return x < kSmallWidth && y < kSmallHeight; };
    EXPECT_EQ(Wrong(eleven, eleven.Small, insideSmall), 0) << "a mask smaller than the target";
    EXPECT_EQ(Wrong(nine, nine.Small, insideSmall), 0) << "a mask smaller than the target";

    EXPECT_EQ(eleven.GrownScreenWrong, 0) << "the mask screen's picture after growth";
    EXPECT_EQ(eleven.GrownStillBound, 1) << "drawing goes on into the new mask screen";
    EXPECT_EQ(Wrong(eleven, eleven.Grown, [](int x, int y) { return kChecker(x, y) == 0; }), 0);
    EXPECT_EQ(Wrong(eleven, eleven.Rebuilt, [](int x, int y) { return kChecker(x, y) != 0; }), 0);
    EXPECT_LE(WorstChannel(eleven.Grown, nine.Grown), 2);
    EXPECT_LE(WorstChannel(eleven.Rebuilt, nine.Rebuilt), 2);
}

}  // namespace
