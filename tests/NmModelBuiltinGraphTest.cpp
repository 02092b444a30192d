// The graphs model materials fall back on: made once from the images stored in the program or
// drawn at run time, and made again after a lost device took them.
#include "NmModel.h"

#include "NmGraphics.h"
#include "NmTestModels.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// Each test gets its own ModelSession, made in place with the fixture; Pixel reads one pixel of a
// graph through the session's recording renderer.
class ModelBuiltinGraphTest : public testing::Test
{
protected:
    uint32_t Pixel(int graph, int x, int y) { return session_->Renderer().GraphPixel(graph, x, y); }
    std::optional<ModelSession> session_{std::in_place};
};

TEST_F(ModelBuiltinGraphTest, TheToonRampIsMadeOnceFromItsStoredImageAndAgainAfterADeviceLoss)
{
    const int toon = NMD_GetToonTextureGraph(-1);
    ASSERT_GE(toon, 0);
    // A second request returns the same graph, so it is made once.
    EXPECT_EQ(NMD_GetToonTextureGraph(-1), toon);
    const struct
    {
        int X, Y;
        uint32_t Rgb;
    } bands[] = {{0, 0, 0}, {63, 7, 0}, {64, 0, 0x555555}, {128, 3, 0xAAAAAA}, {191, 4, 0xAAAAAA}, {255, 7, 0xFFFFFF}};
    for (const auto &b : bands)
        EXPECT_EQ(Pixel(toon, b.X, b.Y), 0xFF000000u | b.Rgb) << b.X << "," << b.Y;

    // Device loss deletes the ramp and resets its slot to -1, so the next request makes a new
    // graph.
    Graphics_Image_DeleteDeviceLostGraphs();
    EXPECT_EQ(ModelSystem.ToonTextureGraph[0], -1);
    const int again = NMD_GetToonTextureGraph(-1);
    EXPECT_GE(again, 0);
    EXPECT_NE(again, toon);
    // 0 and -3 yield no graph.
    EXPECT_EQ(NMD_GetToonTextureGraph(0), -1);
    EXPECT_EQ(NMD_GetToonTextureGraph(-3), -1);
}

TEST_F(ModelBuiltinGraphTest, TheGreyRampHoldsItsColumnInEveryRow)
{
    const int grey = NMD_GetToonTextureGraph(-2);
    ASSERT_GE(grey, 0);
    EXPECT_EQ(NMD_GetToonTextureGraph(-2), grey);
    for (int y = 0; y < 8; y++) {
        // Alpha is masked off; only the colour of the grey ramp is checked.
        EXPECT_EQ(Pixel(grey, 128, y) & 0xFFFFFF, 0x808080u) << y;
        EXPECT_EQ(Pixel(grey, 0, y) & 0xFFFFFF, 0u) << y;
        EXPECT_EQ(Pixel(grey, 255, y) & 0xFFFFFF, 0xFFFFFFu) << y;
    }
}

TEST_F(ModelBuiltinGraphTest, TheNoTextureGraphsAreOpaqueWhiteAndBlack)
{
    // The no-texture graphs do not exist until created; white is checked with its alpha, while
    // black's alpha is masked off.
    EXPECT_EQ(ModelSystem.NoTextureGraph[0], -1);
    NMD_CreateNoTextureGraphs();
    const int white = ModelSystem.NoTextureGraph[0], black = ModelSystem.NoTextureGraph[1];
    ASSERT_GE(white, 0);
    ASSERT_GE(black, 0);
    EXPECT_EQ(Pixel(white, 7, 7), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(black, 3, 5) & 0xFFFFFF, 0u);
    Graphics_Image_DeleteDeviceLostGraphs();
    EXPECT_EQ(ModelSystem.NoTextureGraph[0], -1);
    EXPECT_EQ(ModelSystem.NoTextureGraph[1], -1);
}

}  // namespace
