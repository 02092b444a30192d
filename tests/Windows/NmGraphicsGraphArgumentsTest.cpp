// Arguments past what a graph holds are refused alike on software, Direct3D 9Ex and Direct3D 11,
// with nothing painted, bound or made: fill rectangles whose far edge lies past INT_MAX or
// before the graph, render-target surfaces and mip levels a graph does not have, and graph sizes
// past the engine's image limit. After every case a control draw shows the screen and the graph
// as they should be, the heap is checked, and the renderers' pictures are compared.
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "Nimbal.h"

#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <vector>

using namespace Nimbal;
using NimbalTest::kTestRenderers;
using NimbalTest::TestRenderer;

namespace {

constexpr int kScreenWidth = 320, kScreenHeight = 240;
constexpr int kSide = 64;                        // the graphs' side
constexpr int kShownWidth = 128, kShownHeight = 64;
constexpr size_t kRendererCount = std::size(kTestRenderers);
constexpr uint32_t kBlue = 0x0000FF, kGreen = 0x00FF00, kRed = 0xFF0000;

void Start(const TestRenderer &renderer)
{
    // 32 bits, so that software's screen holds the same bytes as the devices' back buffers.
    ASSERT_EQ(SetScreenMode(kScreenWidth, kScreenHeight, 32, 0), 0);
    ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalGraphArgumentsTest"));
    ASSERT_EQ(SetDrawTarget(-2), 0);
}

// A 64 x 64 graph of one mip level, without alpha: drawable, or a plain blank one.
int MakeGraph(bool drawable)
{
    GRAPH_CREATE_PARAM param;
    Graphics_Image_InitCreateParamsFromSettings(&param);
    if (drawable)
        Graphics_Image_InitCreateParamsDrawable(&param, 32, 0);
    return Graphics_Image_CreateBlankGraph(&param, kSide, kSide, 0, 0, 0, 0, 0);
}

// The control scene: the screen black, the graph at (0, 0) and a red square at (100, 10) to
// (120, 30) drawn beside it; the top-left of what is presented.
std::vector<uint32_t> ControlScene(int graph)
{
    SetDrawTarget(-2);
    SetBlendMode(0, 255);
    SetDrawClipRect(0, 0, kScreenWidth, kScreenHeight);
    DrawRectangleFilled(0, 0, kScreenWidth, kScreenHeight, MakeScreenColor(0, 0, 0));
    DrawImage(0, 0, graph, 0);
    DrawRectangleFilled(100, 10, 120, 30, MakeScreenColor(255, 0, 0));
    return NimbalTest::PresentAndReadTopLeft(kShownWidth, kShownHeight);
}

// What the control scene shows: the graph blue with the square (left, top) to (right, bottom) of
// it green when right > left, the red square beside it, black elsewhere.
std::vector<uint32_t> ExpectedScene(const RECT &green)
{
    std::vector<uint32_t> picture(size_t(kShownWidth) * kShownHeight, 0);
    for (int y = 0; y < kShownHeight; y++)
        for (int x = 0; x < kShownWidth; x++) {
            uint32_t &pixel = picture[size_t(y) * kShownWidth + size_t(x)];
            if (x < kSide && y < kSide)
                pixel = x >= green.left && x < green.right && y >= green.top && y < green.bottom ? kGreen : kBlue;
            else if (x >= 100 && x < 120 && y >= 10 && y < 30)
                pixel = kRed;
        }
    return picture;
}

int WrongPixels(const std::vector<uint32_t> &picture, const std::vector<uint32_t> &expected)
{
    if (picture.size() != expected.size())
        return int(expected.size());
    int wrong = 0;
    for (size_t i = 0; i < picture.size(); i++)
        wrong += (picture[i] & 0xFFFFFF) != expected[i];
    return wrong;
}

// Bound 0 between renderers in every scene below: opaque fills and an unscaled copy of colours
// that every texture format here stores exactly.
void ExpectRenderersAgree(const std::vector<uint32_t> (&pictures)[kRendererCount], const char *scene)
{
    for (size_t r = 1; r < kRendererCount; r++)
        EXPECT_EQ(NimbalTest::LargestDifference(pictures[0], pictures[r], 0xFFFFFF), 0)
            << scene << ": software and " << kTestRenderers[r].Name;
}

}  // namespace

// ---- Fill rectangles ------------------------------------------------------------------------

TEST(GraphArguments, AFillRectangleNotWhollyInsideTheGraphIsRefusedAndPaintsNothing)
{
    struct Case
    {
        const char *Name;
        int X, Y, Width, Height;
    };
    // The first four wrapped x + width or y + height past INT_MAX below the graph's size.
    const Case cases[] = {
        {"x at INT_MAX", INT_MAX, 0, 10, 10},
        {"y at INT_MAX", 0, INT_MAX, 10, 10},
        {"x and y five below INT_MAX", INT_MAX - 5, INT_MAX - 5, 10, 10},
        {"width and height INT_MAX", 1, 1, INT_MAX, INT_MAX},
        {"width INT_MAX at x 60", 60, 0, INT_MAX, 10},
        {"height INT_MAX - 63 at y 64", 0, 64, 10, INT_MAX - 63},
    };
    const RECT control = {8, 8, 24, 24};
    std::vector<uint32_t> pictures[2][std::size(cases)][kRendererCount];
    for (size_t r = 0; r < kRendererCount; r++) {
        SCOPED_TRACE(kTestRenderers[r].Name);
        ASSERT_NO_FATAL_FAILURE(Start(kTestRenderers[r]));
        for (int drawable = 0; drawable < 2; drawable++) {
            SCOPED_TRACE(drawable ? "drawable graph" : "plain graph");
            const int graph = MakeGraph(drawable != 0);
            ASSERT_NE(graph, -1);
            for (size_t c = 0; c < std::size(cases); c++) {
                const Case &k = cases[c];
                SCOPED_TRACE(k.Name);
                ASSERT_EQ(FillGraphArea(graph, 0, 0, kSide, kSide, 0, 0, 255, 255), 0);
                EXPECT_EQ(FillGraphArea(graph, k.X, k.Y, k.Width, k.Height, 255, 0, 0, 255), -1);
                // The control fill inside the graph still paints just its square.
                EXPECT_EQ(FillGraphArea(graph, control.left, control.top, control.right - control.left,
                                        control.bottom - control.top, 0, 255, 0, 255),
                          0);
                pictures[drawable][c][r] = ControlScene(graph);
                EXPECT_EQ(WrongPixels(pictures[drawable][c][r], ExpectedScene(control)), 0)
                    << "pixels that are not the blue graph with its green square beside the red one";
            }
            Handle_Delete(graph, 0, 0);
        }
        EXPECT_EQ(Memory_CheckHeaps(), 0);
        EXPECT_EQ(ShutdownEngine(), 0);
    }
    for (int drawable = 0; drawable < 2; drawable++)
        for (size_t c = 0; c < std::size(cases); c++)
            ExpectRenderersAgree(pictures[drawable][c], cases[c].Name);
}

// ---- Render-target slots --------------------------------------------------------------------

TEST(GraphArguments, ASurfaceOrMipLevelTheGraphDoesNotHaveIsRefusedAndNothingIsBound)
{
    struct Case
    {
        const char *Name;
        int Slot, Surface, Mip;
    };
    // A one-level graph that is no cube map has surface 0 and mip level 0 only.
    const Case cases[] = {
        {"slot 1, surface and level 2^30", 1, 1 << 30, 1 << 30},
        {"slot 1, surface and level -1", 1, -1, -1},
        {"slot 1, surface 6, level 7", 1, 6, 7},
        {"slot 1, surface 1", 1, 1, 0},
        {"slot 1, level 1", 1, 0, 1},
        {"slot 1, surface INT_MAX", 1, INT_MAX, 0},
        {"slot 1, surface INT_MIN", 1, INT_MIN, 0},
        {"slot 1, level INT_MAX", 1, 0, INT_MAX},
        {"slot 1, level INT_MIN", 1, 0, INT_MIN},
        {"slot 0, surface 1", 0, 1, 0},
        {"slot 0, level 1", 0, 0, 1},
        {"slot 0, surface and level -1", 0, -1, -1},
        {"slot 0, level 2^30", 0, 0, 1 << 30},
    };
    const RECT none = {0, 0, 0, 0};
    std::vector<uint32_t> pictures[std::size(cases)][kRendererCount];
    for (size_t r = 0; r < kRendererCount; r++) {
        SCOPED_TRACE(kTestRenderers[r].Name);
        ASSERT_NO_FATAL_FAILURE(Start(kTestRenderers[r]));
        const int graph = MakeGraph(true);
        ASSERT_NE(graph, -1);
        for (size_t c = 0; c < std::size(cases); c++) {
            const Case &k = cases[c];
            SCOPED_TRACE(k.Name);
            ASSERT_EQ(FillGraphArea(graph, 0, 0, kSide, kSide, 0, 0, 255, 255), 0);
            const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
            const int target = d.DrawTargets[k.Slot], surface = d.TargetSurfaces[k.Slot], mip = d.TargetMips[k.Slot];
            const int width = d.TargetWidth, height = d.TargetHeight;
            EXPECT_EQ(BindRenderTargetSlot(k.Slot, graph, k.Surface, k.Mip), -1);
            EXPECT_EQ(d.DrawTargets[k.Slot], target);
            EXPECT_EQ(d.TargetSurfaces[k.Slot], surface);
            EXPECT_EQ(d.TargetMips[k.Slot], mip);
            EXPECT_EQ(GetDrawTarget(), -2);
            EXPECT_EQ(d.TargetWidth, width);
            EXPECT_EQ(d.TargetHeight, height);
            // Ordinary drawing afterwards reaches the screen alone: the graph, had it been bound,
            // would take the black and the red too, or not be drawable from.
            pictures[c][r] = ControlScene(graph);
            EXPECT_EQ(WrongPixels(pictures[c][r], ExpectedScene(none)), 0)
                << "pixels that are not the blue graph beside the red square";
        }
        Handle_Delete(graph, 0, 0);
        EXPECT_EQ(Memory_CheckHeaps(), 0);
        EXPECT_EQ(ShutdownEngine(), 0);
    }
    for (size_t c = 0; c < std::size(cases); c++)
        ExpectRenderersAgree(pictures[c], cases[c].Name);
}

// ---- Graph sizes ----------------------------------------------------------------------------

TEST(GraphArguments, AGraphTooLargeForTheEnginesImagesIsRefusedOnEveryRenderer)
{
    struct Case
    {
        const char *Name;
        int Width, Height;
    };
    // Software refuses an image of more than 2^31 - 1 bytes or pixels: a graph of 32 bits a
    // pixel passes it from 23171 x 23171 on, any graph from 46341 x 46341 on.
    const Case cases[] = {
        {"46341 x 46341", 46341, 46341},
        {"65536 x 65536", 65536, 65536},
        {"100000 x 100000", 100000, 100000},
        {"30000 x 30000 at 32 bits", 30000, 30000},
        {"16384 x 40000 at 32 bits", 16384, 40000},
    };
    const RECT control = {8, 8, 24, 24};
    std::vector<uint32_t> pictures[kRendererCount];
    for (size_t r = 0; r < kRendererCount; r++) {
        SCOPED_TRACE(kTestRenderers[r].Name);
        ASSERT_NO_FATAL_FAILURE(Start(kTestRenderers[r]));
        GRAPH_CREATE_PARAM param;
        Graphics_Image_InitCreateParamsFromSettings(&param);
        param.ColorBitDepth = 32;
        for (const Case &k : cases) {
            SCOPED_TRACE(k.Name);
            const int blocks = Memory_GetBlockCount();
            const int graph = Graphics_Image_CreateBlankGraph(&param, k.Width, k.Height, 0, 0, 0, 0, 0);
            EXPECT_EQ(graph, -1);
            if (graph != -1)
                Handle_Delete(graph, 0, 0);
            EXPECT_EQ(Memory_GetBlockCount(), blocks) << "blocks left by the refused graph";
        }
        // A graph the engine can hold is made, filled and drawn as before.
        const int graph = Graphics_Image_CreateBlankGraph(&param, kSide, kSide, 0, 0, 0, 0, 0);
        ASSERT_NE(graph, -1);
        EXPECT_EQ(FillGraphArea(graph, 0, 0, kSide, kSide, 0, 0, 255, 255), 0);
        EXPECT_EQ(FillGraphArea(graph, control.left, control.top, control.right - control.left,
                                control.bottom - control.top, 0, 255, 0, 255),
                  0);
        pictures[r] = ControlScene(graph);
        EXPECT_EQ(WrongPixels(pictures[r], ExpectedScene(control)), 0)
            << "pixels that are not the blue graph with its green square beside the red one";
        Handle_Delete(graph, 0, 0);
        EXPECT_EQ(Memory_CheckHeaps(), 0);
        EXPECT_EQ(ShutdownEngine(), 0);
    }
    ExpectRenderersAgree(pictures, "the control graph");
}
