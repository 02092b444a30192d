// Image filters and blends on the Direct3D 9Ex device with the shader path on: every program
// of the filter archive and the channel-mix table is made by the device, every kind with a CPU
// twin matches what the CPU computes within a few levels (in place, graph to graph, onto the
// presented back buffer, from a graph of several texture pieces), the caller's draw state
// survives a run, a missing program is logged at each attempt, and the scaling kinds keep flat
// areas flat, copy at 1:1 and follow their kernels. Parts of images and moved destinations
// match the CPU as whole images do.
#include "NmArchive_.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Filter.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmHandle.h"
#include "NmImageFilter.h"
#include "NmLog.h"

#include "NmTestDirect3D9.h"
#include "NmTestFilterGraphs.h"
#include "NmTestFilterPixels.h"
#include "NmTestLog.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// Handles made during a test; the fixture's TearDown deletes each and empties the list. MakeGraph
// hands it to MakeFilterGraph, and the shadow-map test pushes its own handle.
std::vector<int> Made;

// maxTexture 0 keeps the default texture size; 16 splits a 40 x 24 graph into several pieces, as
// the pieces test asserts.
int MakeGraph(const Pixels &pixels, bool drawable, int maxTexture = 0)
{
    return MakeFilterGraph(Made, pixels, drawable, maxTexture);
}

// The largest difference seen per kind, printed at the end for the closing note.
std::map<std::string, int> Worst;

// Keeps the largest value per label: operator[] starts an unseen label at 0, and cases sharing a
// label share one maximum.
void Note(const std::string &kind, int distance)
{
    int &w = Worst[kind];
    w = distance > w ? distance : w;
}

// One engine for the whole program: SetUp starts it on Direct3D 9 with the screen as target and
// insists on programmable shaders, since every test here runs the shader path; TearDown prints
// Worst, then shuts it down.
class EngineRun : public testing::Environment
{
public:
    void SetUp() override
    {
        NimbalTest::PrepareEngineWindow(L"NimbalD3D9FilterTest");
        ASSERT_EQ(SelectDirect3DVersion(2), 0);
        ASSERT_EQ(InitializeEngine(), 0);
        ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
        ASSERT_EQ(SetDrawTarget(-2), 0);
        ASSERT_EQ(ProgrammableShaderUse, 1);
    }
    void TearDown() override
    {
        for (const auto &w : Worst)
            std::printf("largest difference %s: %d\n", w.first.c_str(), w.second);
        ShutdownEngine();
    }
};
// Handed to AddProgramEnvironment with this source's name when the namespace-scope initialiser
// runs.
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);

// Each test starts from a cleared screen target, which the on-screen checks take as black, and
// deletes its handles last.
class D3D9FilterTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(ClearDrawTarget(nullptr), 0); }
    void TearDown() override
    {
        for (const int graph : Made)
            Handle_Delete(graph, 0, 0);
        Made.clear();
    }
};

// ---- The programs ---------------------------------------------------------------------------------

TEST_F(D3D9FilterTest, EveryProgramOfTheArchiveAndTheTableIsMadeByTheDevice)
{
    // The shader store must be loaded before any lookup below.
    ASSERT_EQ(D3D9Shaders.StoreReady, 1);
    // Names of every program index that has a handle entry, 79 by the plan test.
    std::vector<std::string> names;
    for (int i = 0; i < kFilterShaderNameCount; i++)
        if (ImageFilter_D3D9_EntryOfName(i) >= 0)
            names.push_back(FilterShaderNames[i]);
    const char *letters = "RGBA";
    char name[40];
    // Adds, per suffix, 3 colour letters by 4 alpha letters of one-channel programs and 4 identity
    // programs: 16 mix names each, 32 in all.
    for (const char *pma : {"", "_PMA"}) {
        for (int x = 0; x < 3; x++)
            for (int y = 0; y < 4; y++) {
                std::snprintf(name, sizeof name, "RGBAMix_S%cS%cS%cB%c%s.pso", letters[x], letters[x], letters[x],
                              letters[y], pma);
                names.push_back(name);
            }
        for (int y = 0; y < 4; y++) {
            std::snprintf(name, sizeof name, "RGBAMix_SRSGSBB%c%s.pso", letters[y], pma);
            names.push_back(name);
        }
    }
    // 79 named entries plus 2 x 16 mix programs.
    ASSERT_EQ(names.size(), 111u);
    // An ASSERT inside the lambda ends only the lambda, so the other names are still checked. The
    // first token's low word is the shader model: 0x0300 for Lanczos3.pso alone, 0x0200 for all
    // others.
    auto check = [](const void *code, int size, const std::string &what) {
        ASSERT_GT(size, 0) << what;
        EXPECT_EQ(Graphics_D3D9_ShaderCode_IsWhole(code, size, SHADER_KIND_PIXEL), 1) << what;
        uint32_t version = 0;
        // memcpy reads the version token without assuming the code pointer is aligned.
        std::memcpy(&version, code, 4);
        EXPECT_EQ(version & 0xFFFF, what == "Lanczos3.pso" ? 0x0300u : 0x0200u) << what;
        const int shader = CreatePixelShaderFromBinary(code, size);
        EXPECT_GE(shader, 0) << what;
        Handle_Delete(shader, 0, 0);
    };
    for (const std::string &n : names) {
        const D3D9_SHADER_CODE code = Graphics_D3D9_ShaderStore_FindFilter(n.c_str());
        check(code.Code, code.Size, n);
    }
    // A lookup needs the full member name; without the extension nothing is found and Size is 0.
    EXPECT_EQ(Graphics_D3D9_ShaderStore_FindFilter("Mono").Size, 0);
    // The model 3 program's pass-through vertex shader, of its model, in the built-in archive.
    const D3D9_SHADER_CODE vs = Graphics_D3D9_ShaderStore_Find("FilterVertexShader30.vso");
    ASSERT_GT(vs.Size, 0);
    EXPECT_EQ(Graphics_D3D9_ShaderCode_IsWhole(vs.Code, vs.Size, SHADER_KIND_VERTEX), 1);
    // 0xFFFE0300 is the vertex shader 3.0 version token; Direct3D 9 pairs a model 3 pixel shader
    // only with a model 3 vertex shader.
    EXPECT_EQ(*static_cast<const uint32_t *>(vs.Code), 0xFFFE0300u);
    const int vertexShader = Graphics_Shader_NewHandle(SHADER_KIND_VERTEX, vs.Code, vs.Size, 0, 0, 0);
    EXPECT_GE(vertexShader, 0);
    Handle_Delete(vertexShader, 0, 0);
    // Every precompiled channel-mix table entry goes through the same checks.
    for (int i = 0; i < kD3D9ShaderCodeTableEntries; i++)
        check(D3D9Shaders.CodeTable[i].Code, D3D9Shaders.CodeTable[i].Size, "table entry " + std::to_string(i));
}

// ---- Against the CPU ------------------------------------------------------------------------------

struct KindCase
{
    const char *What;
    int Kind;
    // Filter arguments, passed both to Filter and to the CPU model.
    Args Arguments;
    // Largest allowed per-channel difference from the CPU result.
    int Tolerance;
    int Threshold;     // luma level the pixels keep away from, -1 none
};

TEST_F(D3D9FilterTest, EveryFilterKindMatchesTheCpu)
{
    // Powers of two: the textures are the graphs' size, so a blur reads the edge as the CPU does.
    constexpr int W = 32, H = 16;
    // A 37 x 2 random graph the gradient-map cases take their colours from.
    const int gradient = MakeGraph(RandomPixels(37, 2, 2), false);
    const int chroma = MakeGraph(RandomPixels(W, H, 3), false);
    // Half the luma image's size on each side.
    const int halfChroma = MakeGraph(RandomPixels(W / 2, H / 2, 5), false);
    // Twice as wide, like the source the RRA kind gets.
    const int alphaChroma = MakeGraph(RandomPixels(2 * W, H, 4), false);
    // Cases sharing a What label share one maximum in Worst.
    const KindCase kinds[] = {
        {"mono", NM_IMAGEFILTER_MONO, {40, -90}, 2, -1},
        {"mono", NM_IMAGEFILTER_MONO, {0, 0}, 2, -1},
        {"gauss", NM_IMAGEFILTER_GAUSS, {8, 100}, 3, -1},
        {"gauss", NM_IMAGEFILTER_GAUSS, {16, 300}, 3, -1},
        {"gauss", NM_IMAGEFILTER_GAUSS, {32, 1500}, 3, -1},
        {"downscale", NM_IMAGEFILTER_DOWNSCALE, {2}, 2, -1},
        {"downscale", NM_IMAGEFILTER_DOWNSCALE, {4}, 2, -1},
        {"downscale", NM_IMAGEFILTER_DOWNSCALE, {8}, 2, -1},
        {"brightclip", NM_IMAGEFILTER_BRIGHTCLIP, {5, 120, 0}, 2, 120},
        {"brightclip", NM_IMAGEFILTER_BRIGHTCLIP, {2, 90, 1, 0x3366CC, 200}, 2, 90},
        {"brightclip", NM_IMAGEFILTER_BRIGHTCLIP, {5, 200, 1, 0xFF0000, 255}, 2, 200},
        {"brightclip", NM_IMAGEFILTER_BRIGHTCLIP, {2, 60, 2, 0xFF0000, 255}, 2, 60},
        {"brightscale", NM_IMAGEFILTER_BRIGHTSCALE, {30, 200}, 8, -1},
        {"brightscale", NM_IMAGEFILTER_BRIGHTSCALE, {0, 255}, 8, -1},
        // A range of one level: half a level of lightness would be half the output range.
        {"brightscale", NM_IMAGEFILTER_BRIGHTSCALE, {100, 101}, 8, -1},
        {"hsb", NM_IMAGEFILTER_HSB, {0, 75, 60, -20}, 8, -1},
        {"hsb", NM_IMAGEFILTER_HSB, {0, -120, -50, 30}, 8, -1},
        {"hsb", NM_IMAGEFILTER_HSB, {1, 200, 20, 10}, 8, -1},
        {"invert", NM_IMAGEFILTER_INVERT, {}, 2, -1},
        {"level", NM_IMAGEFILTER_LEVEL, {20, 220, 180, 10, 240}, 2, -1},
        {"level", NM_IMAGEFILTER_LEVEL, {0, 255, 100, 0, 255}, 2, -1},
        {"level", NM_IMAGEFILTER_LEVEL, {100, 100, 100, 0, 255}, 2, -1},
        {"twocolor", NM_IMAGEFILTER_TWOCOLOR, {100, 0x102030, 90, 0xA0B0C0, 250}, 2, 100},
        {"twocolor", NM_IMAGEFILTER_TWOCOLOR, {200, 0xFFFFFF, 0, 0x000000, 255}, 2, 200},
        {"gradientmap", NM_IMAGEFILTER_GRADIENTMAP, {gradient, 0}, 2, -1},
        {"gradientmap", NM_IMAGEFILTER_GRADIENTMAP, {gradient, 1}, 2, -1},
        {"replacement", NM_IMAGEFILTER_REPLACEMENT, {1, 2, 3, 4, 5, 6, 7, 8}, 2, -1},
        {"premulalpha", NM_IMAGEFILTER_PREMULALPHA, {}, 2, -1},
        {"interpalpha", NM_IMAGEFILTER_INTERPALPHA, {}, 2, -1},
        {"yuv", NM_IMAGEFILTER_Y2UV1TORGB, {chroma}, 2, -1},
        {"yuv", NM_IMAGEFILTER_Y2UV1TORGB, {halfChroma}, 2, -1},
        {"yuv", NM_IMAGEFILTER_Y2UV1TORGB_RRA, {alphaChroma}, 2, -1},
        {"pma brightclip", NM_IMAGEFILTER_PMA_BRIGHTCLIP, {2, 150, 1, 0xFF8040, 100}, 3, 150},
        {"pma brightclip", NM_IMAGEFILTER_PMA_BRIGHTCLIP, {5, 40, 0}, 3, 40},
        {"pma brightscale", NM_IMAGEFILTER_PMA_BRIGHTSCALE, {10, 240}, 8, -1},
        {"pma hsb", NM_IMAGEFILTER_PMA_HSB, {1, 200, 20, 10}, 8, -1},
        {"pma hsb", NM_IMAGEFILTER_PMA_HSB, {0, 30, -30, 0}, 8, -1},
        {"pma invert", NM_IMAGEFILTER_PMA_INVERT, {}, 3, -1},
        {"pma level", NM_IMAGEFILTER_PMA_LEVEL, {0, 255, 50, 0, 255}, 3, -1},
        {"pma twocolor", NM_IMAGEFILTER_PMA_TWOCOLOR, {60, 0xFFFFFF, 128, 0x000080, 64}, 3, 60},
        {"pma gradientmap", NM_IMAGEFILTER_PMA_GRADIENTMAP, {gradient, 0}, 3, -1},
        {"pma replacement", NM_IMAGEFILTER_PMA_REPLACEMENT, {255, 255, 255, 255, 9, 9, 9, 9}, 3, -1},
    };
    struct ScreenCheck
    {
        const KindCase *Case;
        int X, Y;
        Pixels Want;
    };
    std::vector<ScreenCheck> onScreen;
    // Numbers the cases: it seeds each case's pixels and places its output on the screen.
    int tile = 0;
    for (const KindCase &k : kinds) {
        SCOPED_TRACE(testing::Message() << k.What << " (kind " << k.Kind << ", case " << tile << ")");
        // The RRA kind gets a source twice as wide and no in-place run.
        const bool twoHalves = k.Kind == NM_IMAGEFILTER_Y2UV1TORGB_RRA;
        // Kinds numbered from NM_IMAGEFILTER_PMA_BRIGHTCLIP upward are taken as premultiplied, so
        // their test pixels are made premultiplied too.
        const bool pma = k.Kind >= NM_IMAGEFILTER_PMA_BRIGHTCLIP;
        // Threshold keeps every pixel's luma off that level, so a rounding difference cannot move
        // a pixel across the clip or two-colour split.
        Pixels source = TestPixels(twoHalves ? 2 * W : W, H, uint32_t(100 + tile), k.Threshold, pma);
        // Some pixels the replacement finds, at full alpha where the colour is premultiplied.
        if (k.Kind == NM_IMAGEFILTER_REPLACEMENT)
            for (int x = 0; x < W; x += 3)
                source.At(x, x % H) = Argb(4, 1, 2, 3);
        // The premultiplied replacement looks for 0xFFFFFFFF, its case's first four arguments,
        // placed on every third column.
        if (k.Kind == NM_IMAGEFILTER_PMA_REPLACEMENT)
            for (int x = 0; x < W; x += 3)
                source.At(x, x % H) = 0xFFFFFFFF;
        const RECT rect = {0, 0, W, H};
        // The destination's earlier pixels; the expected result is worked out over them, so kinds
        // that keep destination pixels are checked as well.
        const Pixels old = TestPixels(W, H, uint32_t(200 + tile), -1, pma);
        const Pixels wanted = Expected(0, k.Kind, 0, source, nullptr, &old, k.Arguments, &rect);
        ASSERT_GT(wanted.Width, 0);
        // Pastes the CPU result over the old pixels, since a result smaller than the destination,
        // such as 8 x 4 from a down-scale of 32 x 16 by 4, leaves the rest as it was.
        auto within = [&wanted, &old](const Pixels &after) {
            Pixels want = old;
            for (int y = 0; y < wanted.Height; y++)
                for (int x = 0; x < wanted.Width; x++)
                    want.At(x, y) = wanted.At(x, y);
            return Distance(after, want);
        };

        // Graph to graph: a drawable graph whose old pixels a clip without fill keeps.
        const int src = MakeGraph(source, false), dest = MakeGraph(old, true);
        // Source, destination, source rectangle left, top, right, bottom, then destination point,
        // kind and the case's arguments.
        ASSERT_EQ(Filter(src, dest, 0, 0, W, H, 0, 0, k.Kind, k.Arguments), 0);
        const int toGraph = within(ReadFilterGraph(dest));
        EXPECT_LE(toGraph, k.Tolerance) << "graph to graph";
        Note(k.What, toGraph);

        // In place on a drawable graph, through a work texture.
        if (!twoHalves) {
            // Worked out with the source itself as the earlier destination pixels.
            const Pixels alone = Expected(0, k.Kind, 0, source, nullptr, &source, k.Arguments, &rect);
            const int graph = MakeGraph(source, true);
            ASSERT_EQ(Filter(graph, graph, 0, 0, W, H, 0, 0, k.Kind, k.Arguments), 0);
            Pixels after = ReadFilterGraph(graph), want = source;
            for (int y = 0; y < alone.Height; y++)
                for (int x = 0; x < alone.Width; x++)
                    want.At(x, y) = alone.At(x, y);
            // An in-place down-scale clears the rest of its rectangle.
            if (k.Kind == NM_IMAGEFILTER_DOWNSCALE)
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++)
                        if (x >= alone.Width || y >= alone.Height)
                            want.At(x, y) = 0;
            // For a down-scale by 2 the 16 x 8 result sits at the origin and every other pixel of
            // the 32 x 16 graph is expected to be 0.
            const int inPlace = Distance(after, want);
            EXPECT_LE(inPlace, k.Tolerance) << "in place";
            Note(k.What, inPlace);
        }

        // Onto the back buffer, cleared black; the caller's blend mode stays.
        const int tx = 4 + (tile % 8) * (2 * W + 4), ty = 4 + (tile / 8) * (H + 4);
        const Pixels black(W, H, 0);
        // Set before the run and read back after: the filter must leave the caller's blend mode
        // and parameter as they were.
        SetBlendMode(1, 77);
        ASSERT_EQ(Filter(src, -2, 0, 0, W, H, tx, ty, k.Kind, k.Arguments), 0);
        int mode = 0, param = 0;
        GetBlendMode(&mode, &param);
        // 1077 packs mode 1 and parameter 77 into one number, so one failure message shows both.
        EXPECT_EQ(mode * 1000 + param, 1077);
        SetBlendMode(0, 255);
        onScreen.push_back(
            {&k, tx, ty, Colours(Expected(0, k.Kind, 0, source, nullptr, &black, k.Arguments, &rect))});
        tile++;
    }
    // One present covers every tile; the 640 x 480 back buffer is then read once.
    const std::vector<uint32_t> screen = NimbalTest::PresentAndReadScreen();
    ASSERT_EQ(screen.size(), size_t(640 * 480));
    for (const ScreenCheck &c : onScreen) {
        // Each tile is cut from the screen at its place and compared with the result worked out
        // over black.
        const int d = Distance(Colours(ScreenRegion(screen, c.X, c.Y, c.Want.Width, c.Want.Height)), c.Want);
        EXPECT_LE(d, c.Case->Tolerance) << "on screen: " << c.Case->What << " kind " << c.Case->Kind;
        Note(c.Case->What, d);
    }
}

// Runs the rectangle and destination-point cases shared with the other renderers, plus two blurs
// of this back end, through the graph maker, read-back and Note used here.
TEST_F(D3D9FilterTest, RectanglesAndPointsOtherThanTheWholeImageMatchTheCpu)
{
    const auto make = [](const Pixels &pixels, bool drawable) { return MakeGraph(pixels, drawable); };
    std::vector<RectCase> cases = RectCasesOfEveryRenderer(make);
    // The blur's second pass reads what the first wrote at the point, and repeats the
    // rectangle's edges: 3 levels, the fixed-point weights against the float ones.
    cases.push_back({"gauss of part, moved", NM_IMAGEFILTER_GAUSS, {8, 100}, 16, 8, {2, 1, 14, 7}, 8, 4, 32, 16, -1,
                     3});
    cases.push_back({"gauss of the whole, moved", NM_IMAGEFILTER_GAUSS, {16, 300}, 32, 16, {0, 0, 32, 16}, 8, 4, 48,
                     24, -1, 3});
    CheckRectCases(cases, make, ReadFilterGraph, Note);
}

TEST_F(D3D9FilterTest, EveryBlendKindMatchesTheCpu)
{
    constexpr int W = 16, H = 8;
    // Each blend kind at ratios 0, 77 and 255, once into a blank drawable graph and once in place
    // on a drawable copy of the base; both must equal the same CPU result.
    for (int kind = 0; kind < kImageBlendKindCount; kind++) {
        // The channel mix has its own test.
        if (kind == NM_IMAGEBLEND_RGBAMIX || kind == NM_IMAGEBLEND_RGBAMIX + 17)
            continue;
        // Premultiplied when the kind's program name contains _PMA, which raises the tolerance
        // from 2 to 3; a kind without a name counts as straight.
        const bool pma = ImageBlend_ShaderName(kind) != nullptr && std::strstr(ImageBlend_ShaderName(kind), "_PMA");
        for (const int ratio : {0, 77, 255}) {
            SCOPED_TRACE(testing::Message() << "blend kind " << kind << " ratio " << ratio);
            const Pixels base = TestPixels(W, H, uint32_t(300 + kind), -1, pma);
            const Pixels over = TestPixels(W, H, uint32_t(400 + kind + ratio), -1, pma);
            const Pixels expected = Expected(1, kind, ratio, base, &over, nullptr, {0, 1, 2, 3});
            ASSERT_GT(expected.Width, 0);
            const int blend = MakeGraph(over, false);
            const int src = MakeGraph(base, false), dest = MakeGraph(Pixels(W, H), true);
            // The last four numbers are the channel selectors, here 0, 1, 2, 3.
            ASSERT_EQ(BlendV(src, blend, dest, ratio, kind, W, H, 0, 0, 0, 1, 2, 3), 0);
            const int toGraph = Distance(ReadFilterGraph(dest), expected);
            EXPECT_LE(toGraph, pma ? 3 : 2) << ImageBlend_ShaderName(kind);
            Note(ImageBlend_ShaderName(kind), toGraph);

            const int graph = MakeGraph(base, true);
            ASSERT_EQ(BlendV(graph, blend, graph, ratio, kind, W, H, 0, 0, 0, 1, 2, 3), 0);
            const int inPlace = Distance(ReadFilterGraph(graph), expected);
            EXPECT_LE(inPlace, pma ? 3 : 2) << ImageBlend_ShaderName(kind) << " in place";
            Note(ImageBlend_ShaderName(kind), inPlace);
        }
    }
}

// Every entry of the channel-mix table and every named channel-mix program once, and the
// general program with selectors that name no channel.
TEST_F(D3D9FilterTest, EveryChannelMixProgramMatchesTheCpu)
{
    constexpr int W = 8, H = 4;
    const Pixels base = RandomPixels(W, H, 11), over = RandomPixels(W, H, 12);
    const int src = MakeGraph(base, false), blend = MakeGraph(over, false), dest = MakeGraph(Pixels(W, H), true);
    // Blends at ratio 128 into the same destination each time and returns the largest difference;
    // every channel-mix program must match the CPU exactly.
    auto run = [&](const int s[4], int pma) {
        // The premultiplied channel mix is kind NM_IMAGEBLEND_RGBAMIX + 17.
        const int kind = pma ? NM_IMAGEBLEND_RGBAMIX + 17 : NM_IMAGEBLEND_RGBAMIX;
        const Pixels expected = Expected(1, kind, 128, base, &over, nullptr, {s[0], s[1], s[2], s[3]});
        EXPECT_EQ(BlendV(src, blend, dest, 128, kind, W, H, 0, 0, s[0], s[1], s[2], s[3]), 0);
        return Distance(ReadFilterGraph(dest), expected);
    };
    for (int i = 0; i < kD3D9ShaderCodeTableEntries; i++) {
        // The table's own selectors, from the blend image for every other entry (swapped).
        const int from = (i >> 2) & 1 ? 4 : 0;
        const int s[4] = {((i >> 7) & 3) + from, ((i >> 5) & 3) + from, ((i >> 3) & 3) + from, ((i >> 1) & 3) + from};
        EXPECT_EQ(run(s, i & 1), 0) << "table entry " << i;
    }
    for (int pma = 0; pma < 2; pma++)
        for (int y = 0; y < 4; y++) {
            // Each one-channel program from either side, 3 colour channels by 4 alpha channels,
            // then the identity with each alpha, for both Pma values.
            for (int x = 0; x < 3; x++) {
                const int s[4] = {x, x, x, 4 + y}, swapped[4] = {4 + x, 4 + x, 4 + x, y};
                EXPECT_EQ(run(s, pma), 0) << "one channel " << x << " alpha " << y;
                EXPECT_EQ(run(swapped, pma), 0) << "one channel " << x << " alpha " << y << ", swapped";
            }
            const int identity[4] = {0, 1, 2, 4 + y};
            EXPECT_EQ(run(identity, pma), 0) << "identity, alpha " << y;
        }
    // General cases: images mixed, selectors outside 0-7 and the int extremes.
    const int general[][4] = {{0, 5, 2, 3}, {7, 6, 5, 4}, {-1, 8, 3, 1000}, {INT32_MIN, 2, 6, INT32_MAX}};
    for (const auto &s : general)
        for (int pma = 0; pma < 2; pma++)
            EXPECT_EQ(run(s, pma), 0) << s[0] << "," << s[1] << "," << s[2] << "," << s[3];
}

TEST_F(D3D9FilterTest, GraphsOfSeveralPiecesAndShadowMapsAreFilteredFromOneTexture)
{
    // A 40 x 24 graph in pieces of at most 16 x 16 is copied into one texture first.
    const Pixels source = TestPixels(40, 24, 21, -1, false);
    // A 16-texel limit puts the 40 x 24 graph in several pieces; the assertion makes sure the case
    // cannot pass on one texture.
    const int pieces = MakeGraph(source, false, 16);
    ASSERT_GT(Graphics_Image_LookupGraph(pieces, 0)->TexSet->PieceCount, 1);
    const int whole = MakeGraph(Pixels(40, 24), true);
    // Invert is per pixel, so it checks the copy of the pieces into one texture before the blur,
    // which reads across the pieces' edges.
    ASSERT_EQ(ApplyImageFilterTo(pieces, whole, NM_IMAGEFILTER_INVERT), 0);
    EXPECT_LE(Distance(ReadFilterGraph(whole), Expected(0, NM_IMAGEFILTER_INVERT, 0, source, nullptr, nullptr, {})), 2);
    const Pixels blurred = Expected(0, NM_IMAGEFILTER_GAUSS, 0, source, nullptr, nullptr, {8, 200});
    ASSERT_EQ(ApplyImageFilterTo(pieces, whole, NM_IMAGEFILTER_GAUSS, 8, 200), 0);
    const int fromPieces = Distance(ReadFilterGraph(whole), blurred);
    EXPECT_LE(fromPieces, 3) << "several pieces";
    Note("gauss several pieces", fromPieces);
    // One piece in a 64 x 32 texture: what lies right of the graph in it is not the graph's edge.
    const int single = MakeGraph(source, false);
    ASSERT_EQ(ApplyImageFilterTo(single, whole, NM_IMAGEFILTER_GAUSS, 8, 200), 0);
    EXPECT_LE(Distance(ReadFilterGraph(whole), blurred), 3) << "one piece";
    const int drawable = MakeGraph(source, true);
    // In place, with the 16-pixel blur, on a drawable graph.
    ASSERT_EQ(ApplyImageFilter(drawable, NM_IMAGEFILTER_GAUSS, 16, 300), 0);
    EXPECT_LE(Distance(ReadFilterGraph(drawable), Expected(0, NM_IMAGEFILTER_GAUSS, 0, source, nullptr, nullptr,
                                                           {16, 300})), 3) << "in place";
}

// A blur reads its rectangle's edge pixels beyond the rectangle, as the CPU does, whatever lies
// beside it: other pixels of the graph, the rest of its texture, other texture pieces.
TEST_F(D3D9FilterTest, ABlurRepeatsItsRectanglesEdgesWhateverLiesBesideThem)
{
    // Two different pixel sets, so a wrong source or an unwritten pixel shows.
    const Pixels source = TestPixels(40, 24, 21, -1, false), old = TestPixels(40, 24, 22, -1, false);
    struct Case
    {
        const char *What;
        int MaxTexture;
        bool InPlace;
        RECT Rect;
        int DestX, DestY;
    };
    // The last case's column reaches the graph's right edge at 40, where its texture goes on to
    // 64.
    const Case cases[] = {
        {"several pieces, whole", 16, false, {0, 0, 40, 24}, 0, 0},
        {"several pieces, a rectangle across them", 16, false, {5, 3, 33, 20}, 7, 2},
        {"one piece in a wider texture, a rectangle moved", 0, false, {6, 4, 30, 17}, 2, 5},
        {"one piece, a rectangle in place", 0, true, {9, 2, 27, 21}, 9, 2},
        {"one piece, a column at the right edge in place", 0, true, {31, 0, 40, 24}, 31, 0},
    };
    for (const Case &c : cases)
        for (const int width : {8, 32}) {
            SCOPED_TRACE(testing::Message() << c.What << ", " << width << " pixels");
            // The 8- and 32-pixel blurs, each with its own strength.
            const Args args = {width, width == 8 ? 200 : 1500};
            const Pixels blurred = Expected(0, NM_IMAGEFILTER_GAUSS, 0, source, nullptr, nullptr, args, &c.Rect);
            // Expected returns only the rectangle's result, 28 x 17 for the second case.
            ASSERT_EQ(blurred.Width, c.Rect.right - c.Rect.left);
            const int src = MakeGraph(source, c.InPlace, c.MaxTexture);
            // In place the source is its own destination, made drawable for that.
            const int dest = c.InPlace ? src : MakeGraph(old, true);
            ASSERT_EQ(Filter(src, dest, c.Rect.left, c.Rect.top, c.Rect.right, c.Rect.bottom, c.DestX, c.DestY,
                             NM_IMAGEFILTER_GAUSS, args),
                      0);
            // Outside the rectangle the destination must keep its earlier pixels.
            Pixels want = c.InPlace ? source : old;
            for (int y = 0; y < blurred.Height; y++)
                for (int x = 0; x < blurred.Width; x++)
                    want.At(c.DestX + x, c.DestY + y) = blurred.At(x, y);
            const int d = Distance(ReadFilterGraph(dest), want);
            EXPECT_LE(d, 3);
            Note("gauss rectangles", d);
        }
}

// A shadow map is drawn into directly and read as a source: its one float channel holds the
// inverted red and gives it back inverted again.
TEST_F(D3D9FilterTest, AShadowMapIsFilteredIntoAndReadFrom)
{
    // The shadow map goes into Made so TearDown deletes it with the graphs.
    const int map = Handle_Create(HANDLE_TYPE_SHADOWMAP, 0, 0);
    ASSERT_GT(map, 0);
    Made.push_back(map);
    SHADOWMAP_DATA *shadowMap = Graphics_ShadowMap_LookupHandle(map, 0);
    ASSERT_NE(shadowMap, nullptr);
    // Size and a 32 bit depth are set before the device objects are made from them.
    shadowMap->Width = 32;
    shadowMap->Height = 16;
    shadowMap->BitDepth = 32;
    ASSERT_EQ(Graphics_D3D9_ShadowMap_CreateObjects(shadowMap, 0), 0);
    const Pixels source = TestPixels(32, 16, 41, -1, false);
    // Inverting into the map and inverting back out must return the source's red within 2 levels;
    // only red is compared, the channel the map holds.
    ASSERT_EQ(ApplyImageFilterTo(MakeGraph(source, false), map, NM_IMAGEFILTER_INVERT), 0);
    const int back = MakeGraph(Pixels(32, 16), true);
    ASSERT_EQ(ApplyImageFilterTo(map, back, NM_IMAGEFILTER_INVERT), 0);
    const Pixels after = ReadFilterGraph(back);
    ASSERT_EQ(after.Width, 32);
    int worst = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++)
            worst = std::max(worst, std::abs(int((after.At(x, y) >> 16) & 0xFF) - int((source.At(x, y) >> 16) & 0xFF)));
    EXPECT_LE(worst, 2);
    Note("shadow map red", worst);
}

// ---- The run around the passes ---------------------------------------------------------------

TEST_F(D3D9FilterTest, TheCallersDrawStateTargetsAndDepthStencilComeBack)
{
    const int graph = MakeGraph(TestPixels(64, 32, 5, -1, false), true);
    const int target = MakeGraph(Pixels(64, 32), true);
    ASSERT_EQ(SetDrawTarget(target), 0);
    SetDrawClipRect(3, 4, 50, 30);
    SetBlendMode(2, 99);
    SetTextureFilterMode(2);
    SetAlphaTest(6, 17);
    EnableFog(1);
    EnableLighting(1);
    EnableDepthBuffer(1);
    // Flushes queued vertices before the bound targets are copied.
    Graphics_Backend_FlushVertices_D3D9(0);
    IDirect3DSurface9 *targets[kD3D9MaxRenderTargets];
    // Bound render targets, compared slot by slot after both filters.
    std::memcpy(targets, D3D9State.RenderTargets, sizeof targets);
    // None is bound when the target has no depth surface: the same must hold after.
    IDirect3DSurface9 *depth = nullptr;
    // Both depth pointers read here and below are released with Graphics_D3D9_ReleaseAndClear at
    // the end.
    D3D9Dev_GetDepthStencilSurface(&depth);

    // One filter in place with a two-pass blur, then one into the bound target itself.
    ASSERT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_GAUSS, 16, 400), 0);
    ASSERT_EQ(ApplyImageFilterTo(graph, target, NM_IMAGEFILTER_MONO, 10, 10), 0);

    const GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    // Packed as mode * 1000 + parameter: 2099 is mode 2 with 99, and 6017 below is alpha test mode
    // 6 with reference 17.
    EXPECT_EQ(ds.BlendMode * 1000 + ds.BlendParam, 2099);
    EXPECT_EQ(ds.FilterMode, 2);
    EXPECT_EQ(ds.AlphaTestMode * 1000 + ds.AlphaTestRef, 6017);
    EXPECT_EQ(ds.FogOn, 1);
    EXPECT_EQ(ds.LightingOn, 1);
    EXPECT_EQ(ds.Depth3D.TestOn, 1);
    for (int slot = 0; slot < kD3D9MaxRenderTargets; slot++)
        EXPECT_EQ(D3D9State.RenderTargets[slot], targets[slot]) << slot;
    IDirect3DSurface9 *after = nullptr;
    D3D9Dev_GetDepthStencilSurface(&after);
    EXPECT_EQ(after, depth);
    Graphics_D3D9_ReleaseAndClear(after);
    Graphics_D3D9_ReleaseAndClear(depth);
    // 3004 packs the viewport origin (3, 4), the clip rectangle's top left.
    EXPECT_EQ(D3D9State.Viewport.X * 1000 + D3D9State.Viewport.Y, 3004u) << "the viewport is the draw area";

    // The engine is shared, so every state set above is undone for later tests.
    EnableFog(0);
    EnableLighting(0);
    EnableDepthBuffer(0);
    SetAlphaTest(-1, 0);
    SetBlendMode(0, 255);
    SetTextureFilterMode(0);
    ASSERT_EQ(SetDrawTarget(-2), 0);
}

TEST_F(D3D9FilterTest, AMissingProgramIsLoggedAtEachAttemptAndFailsTheCall)
{
    // Premultiplied pixels, the kind PMA level takes.
    const Pixels source = TestPixels(16, 8, 7, -1, true);
    const int graph = MakeGraph(source, true);
    // A store whose filter archive lacks every member; the loaded handle is forgotten first.
    const int held = FilterShaderHandles[26];
    if (held >= 0)
        Handle_Delete(held, 0, 0);
    ASSERT_EQ(FilterShaderHandles[26], -1);
    // The archive is kept by value, emptied, and put back after the capture closes.
    const ARCHIVE kept = D3D9Shaders.FilterArchive;
    Archive_Initialize(&D3D9Shaders.FilterArchive);
    {
        NimbalTest::LogCapture log(L"FilterMissingLog.txt");
        // Both attempts return -1, and each must write the failure line naming Level_PMA.pso, so a
        // failed load is not remembered.
        for (int attempt = 0; attempt < 2; attempt++)
            EXPECT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_PMA_LEVEL, 0, 255, 100, 0, 255), -1);
        const std::string text = log.Text();
        const std::string line = "フィルター用シェーダーの作成に失敗しました Level_PMA.pso";
        const size_t first = text.find(line);
        ASSERT_NE(first, std::string::npos) << text;
        EXPECT_NE(text.find(line, first + 1), std::string::npos) << "logged again at the second attempt";
        // An in-place down-scale whose pass fails clears nothing either.
        const int down = FilterShaderHandles[ImageFilter_D3D9_EntryOfName(4)];
        if (down >= 0)
            Handle_Delete(down, 0, 0);
        EXPECT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_DOWNSCALE, 2), -1);
    }
    D3D9Shaders.FilterArchive = kept;
    // Neither failed call changed the graph: a failed pass writes nothing back, the down-scale's
    // clearing included.
    EXPECT_EQ(Distance(ReadFilterGraph(graph), source), 0) << "the destination is as it was";
    ASSERT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_PMA_LEVEL, 0, 255, 100, 0, 255), 0);
    // With the archive back, the same call loads the program into entry 26 again.
    EXPECT_GE(FilterShaderHandles[26], 0);
}

TEST_F(D3D9FilterTest, FiltersWorkAgainAfterTheDeviceIsRestored)
{
    const Pixels source = TestPixels(16, 8, 9, -1, false);
    const int graph = MakeGraph(source, true);
    // A filter before the restore; the one after must work on whatever the restore left.
    ASSERT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_INVERT), 0);
    ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
    const int again = MakeGraph(source, true);
    ASSERT_EQ(ApplyImageFilter(again, NM_IMAGEFILTER_INVERT), 0);
    EXPECT_LE(Distance(ReadFilterGraph(again), Expected(0, NM_IMAGEFILTER_INVERT, 0, source, nullptr, nullptr, {})), 2);
}

// ---- Scaling -----------------------------------------------------------------------------------

// The float colour scale has no pass on this device: every call is refused, and values
// that are no finite float are refused as on Direct3D 11.
TEST_F(D3D9FilterTest, FloatColourScaleIsRefusedWhateverItsValues)
{
    const auto make = [](const Pixels &pixels, bool drawable) { return MakeGraph(pixels, drawable); };
    CheckFloatScaleCases(make, ReadFilterGraph, false);
}

TEST_F(D3D9FilterTest, ScalingKeepsFlatAreasCopiesAtOneToOneAndFollowsItsKernel)
{
    // The model 3 pass binds its vertex shader for its draw only.
    IDirect3DVertexShader9 *const vertexShader = D3D9State.VertexShader;
    struct Scaler
    {
        int Kind;
        double (*Kernel)(double);
        int Reach;
    };
    // Reach is the kernel's half-width in source pixels, 2 for bicubic and 3 for Lanczos-3;
    // ScaledStep uses it with the kernel to predict each column.
    for (const Scaler &s : {Scaler{NM_IMAGEFILTER_BICUBICSCALE, CubicKernel, 2},
                            Scaler{NM_IMAGEFILTER_LANCZOS3SCALE, Lanczos3Kernel, 3}}) {
        SCOPED_TRACE(testing::Message() << "kind " << s.Kind);
        // Flat stays flat.
        const Pixels flat(16, 16, Argb(255, 90, 160, 30));
        const int flatGraph = MakeGraph(flat, false), flatOut = MakeGraph(Pixels(40, 40), true);
        ASSERT_EQ(ApplyImageFilterTo(flatGraph, flatOut, s.Kind, 40, 40), 0);
        // 16 x 16 of one colour scaled to 40 x 40 must stay within one level of it.
        EXPECT_LE(Distance(ReadFilterGraph(flatOut), Pixels(40, 40, flat.At(0, 0))), 1);
        // 1:1 is the source.
        const Pixels source = TestPixels(16, 16, 31, -1, false);
        const int src = MakeGraph(source, false), same = MakeGraph(Pixels(16, 16), true);
        ASSERT_EQ(ApplyImageFilterTo(src, same, s.Kind, 16, 16), 0);
        EXPECT_LE(Distance(ReadFilterGraph(same), source), 2);
        // A step from 0 to 255 across, scaled up 4 times, follows the kernel.
        Pixels step(16, 16);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                step.At(x, y) = x < 8 ? Argb(255, 0, 0, 0) : Argb(255, 255, 255, 255);
        // Black in the left 8 columns, white in the right 8, scaled to 64 x 64; green along row 32
        // is compared with ScaledStep, each difference rounded to the nearest level.
        const int stepGraph = MakeGraph(step, false), up = MakeGraph(Pixels(64, 64), true);
        ASSERT_EQ(ApplyImageFilterTo(stepGraph, up, s.Kind, 64, 64), 0);
        const Pixels scaled = ReadFilterGraph(up);
        int worst = 0;
        for (int x = 0; x < 64; x++) {
            const double want = ScaledStep(s.Kernel, s.Reach, x);
            const int got = int((scaled.At(x, 32) >> 8) & 0xFF);
            worst = std::max(worst, int(std::fabs(got - want) + 0.5));
        }
        EXPECT_LE(worst, 3);
        Note(s.Kind == NM_IMAGEFILTER_BICUBICSCALE ? "bicubic step" : "lanczos3 step", worst);
    }
    // Lanczos-3 to 200 x 100 fills (0, 0)-(200, 100) whatever the destination point.
    const int src = MakeGraph(Pixels(50, 25, Argb(255, 10, 200, 60)), false);
    const int dest = MakeGraph(Pixels(256, 128, Argb(255, 0, 0, 0)), true);
    ASSERT_EQ(ApplyImageFilterRect(src, dest, 0, 0, 50, 25, 30, 40, NM_IMAGEFILTER_LANCZOS3SCALE, 200, 100), 0);
    const Pixels out = ReadFilterGraph(dest);
    for (int y = 0; y < 128; y += 7)
        for (int x = 0; x < 256; x += 9) {
            const bool inside = x < 200 && y < 100;
            EXPECT_LE(Distance(Pixels(1, 1, out.At(x, y)), Pixels(1, 1, inside ? Argb(255, 10, 200, 60) : Argb(255, 0, 0, 0))),
                      1)
                << x << "," << y;
        }
    EXPECT_EQ(D3D9State.VertexShader, vertexShader);
}

}  // namespace
