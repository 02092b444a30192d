// Image filters on the Direct3D 9Ex device with the shader path off: every CPU filter kind and
// blend kind reads its graphs through the device and writes back exactly what the pixel
// functions compute, in place, graph to graph and onto the back buffer (as presented); graphs
// split into texture pieces are read piece by piece.
#include "NmGraphicsD3D9.h"
#include "NmImageFilter.h"
#include "NmMemory.h"

#include "NmTestDirect3D9.h"
#include "NmTestFilterGraphs.h"
#include "NmTestFilterPixels.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// The graphs a test made; the engine's own graphs (its font's) stay.
std::vector<int> Made;

int MakeGraph(const Pixels &pixels, bool drawable, int maxTexture = 0)
{
    return MakeFilterGraph(Made, pixels, drawable, maxTexture);
}

class EngineRun : public testing::Environment
{
public:
    void SetUp() override
    {
        // Started as a game starts it, so that draws onto the back buffer reach the present.
        NimbalTest::PrepareEngineWindow(L"NimbalImageFilterDeviceTest");
        ASSERT_EQ(SelectDirect3DVersion(2), 0);
        ASSERT_EQ(InitializeEngine(), 0);
        ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
        ASSERT_EQ(SetDrawTarget(-2), 0);
        // As on a device without shaders: the filters compute on the CPU.
        const D3D9_SHADER_MODEL real = D3D9ShaderModel;
        D3D9ShaderModel = D3D9_SHADER_MODEL{};
        Graphics_D3D9_BuiltinShaders_Setup();
        D3D9ShaderModel = real;
        ASSERT_EQ(ProgrammableShaderUse, 0);
    }
    void TearDown() override { ShutdownEngine(); }
};
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);

class DeviceFilterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        blocks_ = Memory_GetBlockCount();
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    }
    void TearDown() override
    {
        for (const int graph : Made)
            Handle_Delete(graph, 0, 0);
        Made.clear();
        Graphics_Backend_ReleaseSysMemCaches_D3D9();
        EXPECT_EQ(Memory_GetBlockCount(), blocks_) << "every graph and work image gave back its memory";
        EXPECT_EQ(Memory_CheckHeaps(), 0);
    }
    int blocks_ = 0;
};

struct KindCase
{
    int Kind;
    Args Arguments;
};

TEST_F(DeviceFilterTest, EveryCpuFilterKindReadsBackItsBytes)
{
    constexpr int W = 20, H = 12;
    const int gradient = MakeGraph(RandomPixels(37, 2, 2), false);
    const int chroma = MakeGraph(RandomPixels(W / 2, H / 2, 3), false);
    const int alphaChroma = MakeGraph(RandomPixels(2 * W, H, 4), false);
    const KindCase kinds[] = {
        {NM_IMAGEFILTER_MONO, {40, -90}},
        {NM_IMAGEFILTER_GAUSS, {16, 300}},
        {NM_IMAGEFILTER_DOWNSCALE, {2}},
        {NM_IMAGEFILTER_BRIGHTCLIP, {5, 120, 0}},
        {NM_IMAGEFILTER_BRIGHTCLIP, {2, 90, 1, 0x3366CC, 200}},
        {NM_IMAGEFILTER_BRIGHTSCALE, {30, 200}},
        {NM_IMAGEFILTER_HSB, {0, 75, 60, -20}},
        {NM_IMAGEFILTER_INVERT, {}},
        {NM_IMAGEFILTER_LEVEL, {20, 220, 180, 10, 240}},
        {NM_IMAGEFILTER_TWOCOLOR, {100, 0x102030, 90, 0xA0B0C0, 250}},
        {NM_IMAGEFILTER_GRADIENTMAP, {gradient, 1}},
        {NM_IMAGEFILTER_REPLACEMENT, {1, 2, 3, 4, 5, 6, 7, 8}},
        {NM_IMAGEFILTER_PREMULALPHA, {}},
        {NM_IMAGEFILTER_INTERPALPHA, {}},
        {NM_IMAGEFILTER_Y2UV1TORGB, {chroma}},
        {NM_IMAGEFILTER_Y2UV1TORGB_RRA, {alphaChroma}},
        {NM_IMAGEFILTER_PMA_BRIGHTCLIP, {2, 150, 1, 0xFF8040, 100}},
        {NM_IMAGEFILTER_PMA_BRIGHTSCALE, {10, 240}},
        {NM_IMAGEFILTER_PMA_HSB, {1, 200, 20, 10}},
        {NM_IMAGEFILTER_PMA_INVERT, {}},
        {NM_IMAGEFILTER_PMA_LEVEL, {0, 255, 50, 0, 255}},
        {NM_IMAGEFILTER_PMA_TWOCOLOR, {60, 0xFFFFFF, 128, 0x000080, 64}},
        {NM_IMAGEFILTER_PMA_GRADIENTMAP, {gradient, 0}},
        {NM_IMAGEFILTER_PMA_REPLACEMENT, {255, 255, 255, 255, 9, 9, 9, 9}},
    };
    struct ScreenCheck
    {
        int X, Y;
        Pixels Want;
    };
    std::vector<ScreenCheck> onScreen;
    int tile = 0;
    for (const KindCase &k : kinds) {
        SCOPED_TRACE(testing::Message() << "kind " << k.Kind);
        // The alpha kinds read the picture from the left half and alpha from the right.
        const bool twoHalves = k.Kind == NM_IMAGEFILTER_Y2UV1TORGB_RRA;
        const Pixels source = RandomPixels(twoHalves ? 2 * W : W, H, uint32_t(100 + tile));
        const RECT rect = {0, 0, W, H};
        const Pixels onlySource = Expected(0, k.Kind, 0, source, nullptr, &source, k.Arguments, &rect);

        // In place on a plain graph, read and written through the device.
        if (!twoHalves) {
            const int graph = MakeGraph(source, false);
            ASSERT_EQ(Filter(graph, graph, 0, 0, W, H, 0, 0, k.Kind, k.Arguments), 0);
            const Pixels after = ReadFilterGraph(graph);
            ASSERT_EQ(after.Width, W);
            Pixels region(onlySource.Width, onlySource.Height);
            for (int y = 0; y < region.Height; y++)
                for (int x = 0; x < region.Width; x++)
                    region.At(x, y) = after.At(x, y);
            EXPECT_EQ(region, onlySource) << "in place";
        }

        // From a plain graph into a drawable one whose old pixels a clip keeps.
        const Pixels old = RandomPixels(W, H, uint32_t(200 + tile));
        const Pixels wanted = Expected(0, k.Kind, 0, source, nullptr, &old, k.Arguments, &rect);
        const int src = MakeGraph(source, false), dest = MakeGraph(old, true);
        ASSERT_EQ(Filter(src, dest, 0, 0, W, H, 0, 0, k.Kind, k.Arguments), 0);
        Pixels after = ReadFilterGraph(dest), want = old;
        for (int y = 0; y < wanted.Height; y++)
            for (int x = 0; x < wanted.Width; x++)
                want.At(x, y) = wanted.At(x, y);
        EXPECT_EQ(after, want) << "graph to graph";

        // Onto the back buffer, cleared black, in copy mode; the caller's blend mode stays.
        const int tx = 4 + (tile % 6) * (W + 4), ty = 4 + (tile / 6) * (H + 4);
        const Pixels black(W, H, 0);
        SetBlendMode(1, 77);
        ASSERT_EQ(Filter(src, -2, 0, 0, W, H, tx, ty, k.Kind, k.Arguments), 0);
        int mode = 0, param = 0;
        GetBlendMode(&mode, &param);
        EXPECT_EQ(mode * 1000 + param, 1077);
        SetBlendMode(0, 255);
        onScreen.push_back({tx, ty, Colours(Expected(0, k.Kind, 0, source, nullptr, &black, k.Arguments, &rect))});
        tile++;
    }
    const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
    ASSERT_EQ(screen.size(), size_t(640 * 480));
    for (size_t i = 0; i < onScreen.size(); i++) {
        const ScreenCheck &c = onScreen[i];
        EXPECT_EQ(ScreenRegion(screen, c.X, c.Y, c.Want.Width, c.Want.Height), c.Want)
            << "on screen, kind " << kinds[i].Kind;
    }
}

TEST_F(DeviceFilterTest, EveryBlendKindReadsBackItsBytes)
{
    constexpr int W = 16, H = 10;
    struct ScreenCheck
    {
        int X, Y;
        Pixels Want;
    };
    std::vector<ScreenCheck> onScreen;
    for (int kind = 0; kind < kImageBlendKindCount; kind++) {
        SCOPED_TRACE(testing::Message() << "blend kind " << kind);
        const int s[4] = {kind % 8, 7 - kind % 8, 4, 1};
        const int ratio = 40 + kind * 6;
        const Pixels base = RandomPixels(W, H, uint32_t(300 + kind)), over = RandomPixels(W, H, uint32_t(400 + kind));
        const Pixels expected = Expected(1, kind, ratio, base, &over, nullptr, {s[0], s[1], s[2], s[3]});
        const int blend = MakeGraph(over, false);

        const int graph = MakeGraph(base, true);
        ASSERT_EQ(BlendV(graph, blend, graph, ratio, kind, W, H, 0, 0, s[0], s[1], s[2], s[3]), 0);
        EXPECT_EQ(ReadFilterGraph(graph), expected) << "in place";

        const int src = MakeGraph(base, false), dest = MakeGraph(RandomPixels(W, H, 9), false);
        ASSERT_EQ(BlendV(src, blend, dest, ratio, kind, W, H, 0, 0, s[0], s[1], s[2], s[3]), 0);
        EXPECT_EQ(ReadFilterGraph(dest), expected) << "graph to graph";

        const int tx = 4 + (kind % 9) * (W + 4), ty = 4 + (kind / 9) * (H + 4);
        SetBlendMode(2, 128);
        ASSERT_EQ(BlendV(src, blend, -2, ratio, kind, W, H, tx, ty, s[0], s[1], s[2], s[3]), 0);
        int mode = 0, param = 0;
        GetBlendMode(&mode, &param);
        EXPECT_EQ(mode * 1000 + param, 2128);
        SetBlendMode(0, 255);
        onScreen.push_back({tx, ty, Colours(expected)});
    }
    const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
    ASSERT_EQ(screen.size(), size_t(640 * 480));
    for (size_t i = 0; i < onScreen.size(); i++) {
        const ScreenCheck &c = onScreen[i];
        EXPECT_EQ(ScreenRegion(screen, c.X, c.Y, c.Want.Width, c.Want.Height), c.Want)
            << "on screen, blend kind " << i;
    }
}

TEST_F(DeviceFilterTest, GraphsInSeveralTexturePiecesAreReadPieceByPiece)
{
    // A 40 x 24 graph in pieces of at most 16 x 16.
    const Pixels source = RandomPixels(40, 24, 21);
    const int pieces = MakeGraph(source, false, 16);
    ASSERT_GT(Graphics_Image_LookupGraph(pieces, 0)->TexSet->PieceCount, 1);
    const int whole = MakeGraph(Pixels(40, 24), false);
    ASSERT_EQ(ApplyImageFilterTo(pieces, whole, NM_IMAGEFILTER_INVERT), 0);
    EXPECT_EQ(ReadFilterGraph(whole), Expected(0, NM_IMAGEFILTER_INVERT, 0, source, nullptr, nullptr, {}));

    // A filter in place on the pieces, then copied out by a replacement that matches nothing.
    ASSERT_EQ(ApplyImageFilter(pieces, NM_IMAGEFILTER_MONO, 30, 30), 0);
    ASSERT_EQ(ApplyImageFilterTo(pieces, whole, NM_IMAGEFILTER_REPLACEMENT, 0, 0, 0, 0, 0, 0, 0, 0), 0);
    const Pixels mono = Expected(0, NM_IMAGEFILTER_MONO, 0, source, nullptr, nullptr, {30, 30});
    const Pixels copied = Expected(0, NM_IMAGEFILTER_REPLACEMENT, 0, mono, nullptr, nullptr, {0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ReadFilterGraph(whole), copied);
}

}  // namespace
