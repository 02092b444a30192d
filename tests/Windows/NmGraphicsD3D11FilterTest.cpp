// Image filters and blends on Wine's Direct3D 11 device: every member of the filter archive
// and every entry of the RGBA-mix pack is made by the device, the registers follow their
// kinds, every kind with a CPU twin matches what the CPU computes within a few levels (graph
// to graph and in place, moved and over part of the source), a missing member is logged at each
// attempt and fails the call, and sides past the work-graph cache or a missing depth graph or
// one without its view fail cleanly.
#include "NmArchive_.h"
#include "NmGraphicsD3D11Filter.h"
#include "NmImageFilter.h"
#include "NmLog.h"

#include "NmTestDirect3D11.h"
#include "NmTestFilterGraphs.h"
#include "NmTestFilterPixels.h"
#include "NmTestLog.h"
#include "NmTestProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// Every graph made through MakeGraph (and the depth graph pushed in the occlusion test) is listed
// here so the fixture's TearDown can delete it after each test.
std::vector<int> Made;

// Passes the shared Made list along with the pixels. maxTexture 0 leaves the piece size to the
// device; a positive value (16 in the pieces test) caps each piece so the graph is split into
// several textures.
int MakeGraph(const Pixels &pixels, bool drawable, int maxTexture = 0)
{
    return MakeFilterGraph(Made, pixels, drawable, maxTexture);
}

// What the graph's first texture holds where the graph lies in it.
Pixels ReadGraph(int graph)
{
    // Queued vertices are flushed first so every draw the filter issued has reached the texture
    // before it is read back.
    Graphics_Backend_FlushVertices_Win(0);
    const GRAPH_DATA *data = Graphics_Image_LookupGraph(graph, 0);
    // Only piece 0 is read, so this reader suits graphs that fit one texture; the pieces graph in
    // the later test is only used as a source.
    const auto *record = static_cast<const GRAPH_TEXTURE_D3D11 *>(data->TexSet->Pieces[0].Texture);
    int tw = 0, th = 0;
    const std::vector<uint32_t> texels = ReadTexture11(record->Texture, 0, 0, &tw, &th);
    // A read-back whose texel count does not match the reported texture size gives an empty Pixels
    // rather than indexing past the vector.
    if (texels.size() != size_t(tw) * size_t(th))
        return Pixels();
    Pixels p(data->Width, data->Height);
    for (int y = 0; y < data->Height; y++)
        for (int x = 0; x < data->Width; x++)
            p.At(x, y) = texels[size_t(data->PosY + y) * size_t(tw) + size_t(data->PosX + x)];
    return p;
}

// Largest distance seen per case name across the whole program, printed by the environment's
// TearDown.
std::map<std::string, int> Worst;

void Note(const std::string &kind, int distance)
{
    // A name seen for the first time starts at 0 through the map's default value, so only the
    // maximum over all calls is kept.
    int &w = Worst[kind];
    w = distance > w ? distance : w;
}

// One engine for the whole test program: the Direct3D 11 engine starts once, draws to target -2
// (the screen, as later tests draw there), and must be using programmable shaders, or every filter
// test after it is meaningless.
class EngineRun : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_EQ(StartEngineWithDirect3D11(), 0);
        ASSERT_EQ(SetDrawTarget(-2), 0);
        ASSERT_EQ(ProgrammableShaderUse, 1);
    }
    void TearDown() override
    {
        // The per-name worst distances are printed before the engine stops, giving a record of how
        // close each kind came to its tolerance.
        for (const auto &w : Worst)
            std::printf("largest difference %s: %d\n", w.first.c_str(), w.second);
        StopEngineWithDirect3D11();
    }
};
// Registered per source file through AddProgramEnvironment so gtest runs SetUp before the first
// test and TearDown after the last.
testing::Environment *const Engine = NimbalTest::AddProgramEnvironment(__FILE__, new EngineRun);

class D3D11FilterTest : public testing::Test
{
protected:
    void TearDown() override
    {
        // Each test's graphs are deleted and the list emptied, so no handle leaks into the next
        // test.
        for (const int graph : Made)
            Handle_Delete(graph, 0, 0);
        Made.clear();
    }
};

// ---- The shaders ------------------------------------------------------------------------------

TEST_F(D3D11FilterTest, EveryMemberOfTheArchiveAndEveryPackEntryIsMadeByTheDevice)
{
    // Only archive names that map to a slot (slot >= 0) are loaded from the archive here.
    std::vector<std::string> names;
    for (int i = 0; i < kD3D11FilterShaderNames; i++)
        if (ImageFilter_D3D11_SlotOfName(i) >= 0)
            names.push_back(D3D11FilterShaderNames[i]);
    const char *letters = "RGBA";
    char name[40];
    // The mix shader names are built from their pattern: for x 0 to 2 and y 0 to 3, e.g. x 0, y 1
    // gives "RGBAMix_SRSRSRBG.pso", and the second round appends "_PMA" before the extension.
    for (const char *pma : {"", "_PMA"}) {
        for (int x = 0; x < 3; x++)
            for (int y = 0; y < 4; y++) {
                std::snprintf(name, sizeof name, "RGBAMix_S%cS%cS%cB%c%s.pso", letters[x], letters[x], letters[x],
                              letters[y], pma);
                names.push_back(name);
            }
        // The four identity-colour names take R, G and B from the source and alpha from the blend
        // channel y, e.g. "RGBAMix_SRSGSBBA_PMA.pso" for y 3 in the second round.
        for (int y = 0; y < 4; y++) {
            std::snprintf(name, sizeof name, "RGBAMix_SRSGSBB%c%s.pso", letters[y], pma);
            names.push_back(name);
        }
    }
    // 32 mix names are added (2 rounds of 12 plus 4), so 113 means 81 archive names have a slot; a
    // change to either side shows up here first.
    ASSERT_EQ(names.size(), 113u);
    for (const std::string &n : names) {
        const int shader = ImageFilter_D3D11_LoadShader(n.c_str(), SHADER_KIND_PIXEL);
        EXPECT_GE(shader, 0) << n;
        // Each shader is deleted at once, so the test checks creation alone and holds no handles
        // afterwards.
        Handle_Delete(shader, 0, 0);
    }
    // A name that is not an archive member yields -1 rather than a handle.
    EXPECT_EQ(ImageFilter_D3D11_LoadShader("Mono", SHADER_KIND_PIXEL), -1);
    for (int i = 0; i < kD3D11RgbaMixPackEntries; i++) {
        const SHADER_CODE_REF &code = D3D11ShaderPacks.RgbaMix[i];
        // An empty pack entry fails the test outright, since creating a shader from zero bytes
        // would say nothing about the pack.
        ASSERT_GT(code.Size, 0) << "pack entry " << i;
        const int shader = CreatePixelShaderFromBinary(code.Code, code.Size);
        EXPECT_GE(shader, 0) << "pack entry " << i;
        Handle_Delete(shader, 0, 0);
    }
}

// ---- Registers ----------------------------------------------------------------------------------

// A run of one pass from a graph into another, as the front end fills it.
IMGFILTER_RUN OnePass(int source, int dest, int kind, int width, int height)
{
    // Zero-initialised so every field the front end would leave unset reads 0. BlendHandle -1
    // means no blend graph, SrcX2 and SrcY2 are the rectangle's right and bottom edges from (0,
    // 0), and one pass at scale 1 is the simplest run.
    IMGFILTER_RUN run = {};
    run.BlendBilinear = 1;
    run.Kind = kind;
    run.SrcHandle = source;
    run.BlendHandle = -1;
    run.DestHandle = dest;
    run.SrcX2 = width;
    run.SrcY2 = height;
    run.DownScale = 1;
    run.PassCount = 1;
    return run;
}

TEST_F(D3D11FilterTest, RegistersFollowTheirKinds)
{
    const int source = MakeGraph(TestPixels(64, 32, 1, -1, false), false);
    const int dest = MakeGraph(Pixels(64, 32), true);
    // The backend's constant registers, rows of four floats; the tests below write up to 80 rows
    // of them.
    float(*c)[4] = ImageFilter_D3D11_Registers();
    ASSERT_NE(c, nullptr);

    // The blur's offsets: 1.5, 3.5 ... 29.5 texels across on pass 0, down on pass 1.
    float weights[16] = {};
    // Only the first weight is set; the test looks at the offsets the backend writes, not at the
    // weights.
    weights[0] = 1.0f;
    for (int pass = 0; pass < 2; pass++) {
        IMGFILTER_RUN run = OnePass(source, dest, NM_IMAGEFILTER_GAUSS, 64, 32);
        run.PassIndex = pass;
        ASSERT_EQ(ImageFilter_Backend_Gauss_D3D11(&run, 32, 100.0f, weights), 0);
        for (int k = 0; k < 16; k++) {
            // Entry k sits in register 4 + k / 2, in components 0 and 1 for even k and 2 and 3 for
            // odd k; for k 3 that is c[5][2] and c[5][3].
            const float *pair = &c[4 + k / 2][(k & 1) * 2];
            // Offsets grow by two texels from 1.5: k 1 gives 1.5, k 15 gives 2 * 15 - 0.5 = 29.5,
            // and entry 0 is the centre at 0.
            const float texels = k == 0 ? 0.0f : 2.0f * float(k) - 0.5f;
            // The texel offset is turned into texture coordinates by the side it runs along: on
            // pass 0, k 1 gives 1.5 / 64 = 0.0234375 across and 0 down; on pass 1 it gives 1.5 /
            // 32 down and 0 across.
            EXPECT_FLOAT_EQ(pair[0], pass == 0 ? texels / 64.0f : 0.0f) << "pass " << pass << " entry " << k;
            EXPECT_FLOAT_EQ(pair[1], pass == 1 ? texels / 32.0f : 0.0f) << "pass " << pass << " entry " << k;
        }
    }
    EXPECT_GE(FilterShaderHandles[2], 0) << "width 32 loads the 32-pixel shader into slot 2";

    // Positive saturation is multiplied by 5; zero or negative passes unchanged.
    const float saturations[][2] = {{0.4f, 2.0f}, {0.0f, 0.0f}, {-0.3f, -0.3f}};
    for (const auto &s : saturations) {
        IMGFILTER_RUN run = OnePass(source, dest, NM_IMAGEFILTER_HSB, 64, 32);
        ASSERT_EQ(ImageFilter_Backend_Hsb_D3D11(&run, 0, 1.0f, s[0], 0.25f, 0), 0);
        EXPECT_FLOAT_EQ(c[0][1], s[1]) << s[0];
        // The fifth argument lands unchanged in c[0][2] whatever the saturation.
        EXPECT_FLOAT_EQ(c[0][2], 0.25f);
    }
    // Every mode but the hue lock moves the pixel's hue, as on the CPU.
    IMGFILTER_RUN hsb = OnePass(source, dest, NM_IMAGEFILTER_HSB, 64, 32);
    // Mode 2 is only checked to succeed here; its pixels are compared with the CPU in the
    // moved-runs test.
    EXPECT_EQ(ImageFilter_Backend_Hsb_D3D11(&hsb, 2, 0.0f, 0.0f, 0.0f, 0), 0) << "mode 2";

    // YUV kinds 13 and 14 without a chroma graph leave the registers alone.
    for (int kind : {NM_IMAGEFILTER_Y2UV2TORGB, NM_IMAGEFILTER_Y2UV1TORGB}) {
        // Every one of the 80 rows gets a distinct value r * 4 + k, so any write by the backend
        // changes at least one of them.
        for (int r = 0; r < 80; r++)
            for (int k = 0; k < 4; k++)
                c[r][k] = float(r * 4 + k);
        IMGFILTER_RUN run = OnePass(source, dest, kind, 64, 32);
        // -1 stands for no chroma graph.
        ASSERT_EQ(ImageFilter_Backend_YuvToRgb_D3D11(&run, -1), 0) << kind;
        int changed = 0;
        for (int r = 0; r < 80; r++)
            for (int k = 0; k < 4; k++)
                changed += c[r][k] != float(r * 4 + k);
        EXPECT_EQ(changed, 0) << kind;
    }

    // Down-scaling by 1 takes the 2x shader with the one offset (0, 0).
    c[0][0] = c[0][1] = 9.0f;
    IMGFILTER_RUN down = OnePass(source, dest, NM_IMAGEFILTER_DOWNSCALE, 64, 32);
    ASSERT_EQ(ImageFilter_Backend_DownScale_D3D11(&down, 1), 0);
    EXPECT_EQ(c[0][0], 0.0f);
    EXPECT_EQ(c[0][1], 0.0f);
    EXPECT_GE(FilterShaderHandles[13], 0);
}

// ---- Against the CPU ------------------------------------------------------------------------------

struct KIND_CASE
{
    // Name printed in traces and used as the key in Worst, so several cases of one kind share one
    // record.
    const char *What;
    int Kind;
    // Arguments as the front end passes them for this kind.
    Args Arguments;
    // Largest Distance allowed between the device's pixels and the CPU's.
    int Tolerance;
    int Threshold;     // luma level the pixels keep away from, -1 none
};

TEST_F(D3D11FilterTest, EveryFilterKindMatchesTheCpu)
{
    // Powers of two: the textures are the graphs' size, so a blur reads the edge as the CPU does.
    constexpr int W = 32, H = 16;
    // A 37 x 2 strip of random pixels used as the gradient map's lookup graph.
    const int gradient = MakeGraph(RandomPixels(37, 2, 2), false);
    // Chroma graphs at full size, half size, and twice the width for the RRA kind, whose source is
    // also twice as wide.
    const int chroma = MakeGraph(RandomPixels(W, H, 3), false);
    const int halfChroma = MakeGraph(RandomPixels(W / 2, H / 2, 5), false);
    const int alphaChroma = MakeGraph(RandomPixels(2 * W, H, 4), false);
    // Tolerances are 2 for most kinds, 3 for premultiplied ones and for blurs, and 8 for the
    // brightness-scale and HSB kinds.
    const KIND_CASE kinds[] = {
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
        {"brightscale", NM_IMAGEFILTER_BRIGHTSCALE, {30, 200}, 8, -1},
        {"brightscale", NM_IMAGEFILTER_BRIGHTSCALE, {100, 100}, 8, -1},
        {"hsb", NM_IMAGEFILTER_HSB, {0, 75, 60, -20}, 8, -1},
        {"hsb", NM_IMAGEFILTER_HSB, {0, -120, -50, 30}, 8, -1},
        {"hsb", NM_IMAGEFILTER_HSB, {1, 200, 20, 10}, 8, -1},
        {"invert", NM_IMAGEFILTER_INVERT, {}, 2, -1},
        {"level", NM_IMAGEFILTER_LEVEL, {20, 220, 180, 10, 240}, 2, -1},
        {"level", NM_IMAGEFILTER_LEVEL, {0, 255, 100, 0, 255}, 2, -1},
        {"level", NM_IMAGEFILTER_LEVEL, {100, 100, 100, 0, 255}, 2, -1},
        {"twocolor", NM_IMAGEFILTER_TWOCOLOR, {100, 0x102030, 90, 0xA0B0C0, 250}, 2, 100},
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
        {"pma invert", NM_IMAGEFILTER_PMA_INVERT, {}, 3, -1},
        {"pma level", NM_IMAGEFILTER_PMA_LEVEL, {0, 255, 50, 0, 255}, 3, -1},
        {"pma twocolor", NM_IMAGEFILTER_PMA_TWOCOLOR, {60, 0xFFFFFF, 128, 0x000080, 64}, 3, 60},
        {"pma gradientmap", NM_IMAGEFILTER_PMA_GRADIENTMAP, {gradient, 0}, 3, -1},
        {"pma replacement", NM_IMAGEFILTER_PMA_REPLACEMENT, {255, 255, 255, 255, 9, 9, 9, 9}, 3, -1},
    };
    // The case index seeds the source (100 + tile) and the old destination (200 + tile), so every
    // case draws on different pixels.
    int tile = 0;
    for (const KIND_CASE &k : kinds) {
        SCOPED_TRACE(testing::Message() << k.What << " (kind " << k.Kind << ", case " << tile << ")");
        const bool twoHalves = k.Kind == NM_IMAGEFILTER_Y2UV1TORGB_RRA;
        // Every kind numbered at or above NM_IMAGEFILTER_PMA_BRIGHTCLIP is treated as
        // premultiplied, so it depends on those kinds coming last in the enum; the source and old
        // pixels are then made premultiplied.
        const bool pma = k.Kind >= NM_IMAGEFILTER_PMA_BRIGHTCLIP;
        // For the clip and two-colour kinds the threshold keeps each pixel's luma away from that
        // level, so a level difference in rounding cannot move a pixel from one side of it to the
        // other.
        Pixels source = TestPixels(twoHalves ? 2 * W : W, H, uint32_t(100 + tile), k.Threshold, pma);
        // Plants a fixed colour at (x, x % H) in every third column, e.g. (0, 0), (3, 3), (18, 2),
        // so the replacement kinds find pixels of a known colour to work on.
        if (k.Kind == NM_IMAGEFILTER_REPLACEMENT)
            for (int x = 0; x < W; x += 3)
                source.At(x, x % H) = Argb(4, 1, 2, 3);
        if (k.Kind == NM_IMAGEFILTER_PMA_REPLACEMENT)
            for (int x = 0; x < W; x += 3)
                source.At(x, x % H) = 0xFFFFFFFF;
        const RECT rect = {0, 0, W, H};
        const Pixels old = TestPixels(W, H, uint32_t(200 + tile), -1, pma);
        // The CPU result over the whole rectangle, with the old destination for kinds that keep or
        // read it; it can be smaller than W x H, e.g. 16 x 8 for a down-scale by 2.
        const Pixels wanted = Expected(0, k.Kind, 0, source, nullptr, &old, k.Arguments, &rect);
        ASSERT_GT(wanted.Width, 0);
        // The CPU result is laid over the old pixels at (0, 0), so whatever the filter does not
        // cover must still hold the old destination.
        Pixels want = old;
        for (int y = 0; y < wanted.Height; y++)
            for (int x = 0; x < wanted.Width; x++)
                want.At(x, y) = wanted.At(x, y);

        // Graph to graph: a drawable graph whose old pixels a clip without fill keeps.
        const int src = MakeGraph(source, false), dest = MakeGraph(old, true);
        // Source rectangle (0, 0)-(W, H) drawn at (0, 0) on the destination.
        ASSERT_EQ(Filter(src, dest, 0, 0, W, H, 0, 0, k.Kind, k.Arguments), 0);
        const int toGraph = Distance(ReadGraph(dest), want);
        EXPECT_LE(toGraph, k.Tolerance) << "graph to graph";
        Note(k.What, toGraph);

        // In place on a drawable graph, through a work graph and the copy back.
        if (!twoHalves) {
            // In place the old destination is the source itself, so the CPU result is computed
            // against it.
            const Pixels alone = Expected(0, k.Kind, 0, source, nullptr, &source, k.Arguments, &rect);
            const int graph = MakeGraph(source, true);
            ASSERT_EQ(Filter(graph, graph, 0, 0, W, H, 0, 0, k.Kind, k.Arguments), 0);
            Pixels inPlaceWant = source;
            for (int y = 0; y < alone.Height; y++)
                for (int x = 0; x < alone.Width; x++)
                    inPlaceWant.At(x, y) = alone.At(x, y);
            // An in-place down-scale clears the rest of its rectangle.
            if (k.Kind == NM_IMAGEFILTER_DOWNSCALE)
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++)
                        if (x >= alone.Width || y >= alone.Height)
                            inPlaceWant.At(x, y) = 0;
            const int inPlace = Distance(ReadGraph(graph), inPlaceWant);
            EXPECT_LE(inPlace, k.Tolerance) << "in place";
            Note(k.What, inPlace);
        }
        tile++;
    }
}

// Runs whose result moves, whose rectangle is part of the source, and modes past the shader
// variants: later passes read what the pass before left at the destination point, a blur
// repeats the rectangle's edge pixels rather than reading its neighbours.
TEST_F(D3D11FilterTest, MovedAndPartialRunsMatchTheCpu)
{
    // Left half black, right half white, so a blur that reads past a half's edge visibly mixes in
    // the other colour.
    Pixels halves(32, 16);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++)
            halves.At(x, y) = x < 16 ? Argb(255, 0, 0, 0) : Argb(255, 255, 255, 255);
    // Seed 61 for the graph-to-graph source; in place a 48 x 24 source is made with seed 62
    // instead.
    const Pixels tested = TestPixels(32, 16, 61, -1, false);
    struct MOVED_CASE
    {
        const char *What;
        const Pixels *Source;
        int Kind;
        Args Arguments;
        RECT Rect;
        int DestX, DestY;
        int Tolerance;   // as for the kind in the table above
    };
    const MOVED_CASE cases[] = {
        {"identity blur to (8, 4)", &tested, NM_IMAGEFILTER_GAUSS, {8, 1}, {0, 0, 32, 16}, 8, 4, 3},
        {"blur to (8, 4)", &tested, NM_IMAGEFILTER_GAUSS, {16, 300}, {0, 0, 32, 16}, 8, 4, 3},
        {"blur of the black half", &halves, NM_IMAGEFILTER_GAUSS, {16, 300}, {0, 0, 16, 16}, 0, 0, 3},
        {"blur of the white half", &halves, NM_IMAGEFILTER_GAUSS, {16, 300}, {16, 0, 32, 16}, 16, 0, 3},
        {"blur of a middle part moved", &tested, NM_IMAGEFILTER_GAUSS, {8, 200}, {5, 2, 21, 14}, 3, 5, 3},
        {"hsb mode 2", &tested, NM_IMAGEFILTER_HSB, {2, 75, 60, -20}, {0, 0, 32, 16}, 0, 0, 8},
        {"hsb mode 2 moved", &tested, NM_IMAGEFILTER_HSB, {2, 40, -30, 10}, {4, 2, 20, 10}, 9, 7, 8},
    };
    // 48 x 24 leaves room for every moved result: the 32 x 16 blur at (8, 4) ends at (40, 20).
    constexpr int W = 48, H = 24;
    for (const MOVED_CASE &c : cases) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.What << (inPlace ? ", in place" : ", graph to graph"));
            // In place the source lies in a graph of the destination's size.
            Pixels source = *c.Source;
            if (inPlace) {
                source = TestPixels(W, H, 62, -1, false);
                for (int y = 0; y < c.Source->Height; y++)
                    for (int x = 0; x < c.Source->Width; x++)
                        source.At(x, y) = c.Source->At(x, y);
            }
            // In place the destination's old pixels are the source itself; otherwise a separate 48
            // x 24 picture with seed 63.
            const Pixels old = inPlace ? source : TestPixels(W, H, 63, -1, false);
            const Pixels result = Expected(0, c.Kind, 0, source, nullptr, &old, c.Arguments, &c.Rect);
            ASSERT_GT(result.Width, 0);
            Pixels want = old;
            for (int y = 0; y < result.Height; y++)
                for (int x = 0; x < result.Width; x++)
                    want.At(c.DestX + x, c.DestY + y) = result.At(x, y);
            // The source must be drawable only in place, where it is also the destination.
            const int src = MakeGraph(source, inPlace);
            const int dest = inPlace ? src : MakeGraph(old, true);
            // Filter takes the source rectangle as left, top, right, bottom, then the destination
            // point.
            ASSERT_EQ(Filter(src, dest, c.Rect.left, c.Rect.top, c.Rect.right, c.Rect.bottom, c.DestX, c.DestY, c.Kind,
                             c.Arguments),
                      0);
            const int d = Distance(ReadGraph(dest), want);
            EXPECT_LE(d, c.Tolerance);
            Note(c.What, d);
        }
    }
}

TEST_F(D3D11FilterTest, RectanglesAndPointsOtherThanTheWholeImageMatchTheCpu)
{
    // Adapts MakeGraph to the two-argument form CheckRectCases calls, leaving the piece size at
    // its default.
    const auto make = [](const Pixels &pixels, bool drawable) { return MakeGraph(pixels, drawable); };
    CheckRectCases(RectCasesOfEveryRenderer(make), make, ReadGraph, Note);
}

TEST_F(D3D11FilterTest, EveryBlendKindMatchesTheCpu)
{
    constexpr int W = 16, H = 8;
    for (int kind = 0; kind < kImageBlendKindCount; kind++) {
        // The two channel-mix kinds need channel selectors and are checked in
        // ChannelMixShadersMatchTheCpu.
        if (kind == NM_IMAGEBLEND_RGBAMIX || kind == NM_IMAGEBLEND_RGBAMIX + 17)
            continue;
        // Blend kind k uses archive name 48 + k, and a "_PMA" in that name makes the inputs
        // premultiplied and allows one more level of difference.
        const bool pma = std::strstr(D3D11FilterShaderNames[48 + kind], "_PMA") != nullptr;
        // Ratio 0, a middle value and 255 cover both ends of the blend and one point between.
        for (const int ratio : {0, 77, 255}) {
            SCOPED_TRACE(testing::Message() << "blend kind " << kind << " ratio " << ratio);
            const Pixels base = TestPixels(W, H, uint32_t(300 + kind), -1, pma);
            // The ratio is part of the seed, so each ratio blends a different overlay.
            const Pixels over = TestPixels(W, H, uint32_t(400 + kind + ratio), -1, pma);
            // Selectors 0, 1, 2, 3 match the last four arguments of BlendV below.
            const Pixels expected = Expected(1, kind, ratio, base, &over, nullptr, {0, 1, 2, 3});
            ASSERT_GT(expected.Width, 0);
            const int blend = MakeGraph(over, false);
            const int src = MakeGraph(base, false), dest = MakeGraph(Pixels(W, H), true);
            // Base, overlay, destination, ratio, kind, size, destination point (0, 0), then the
            // four channel selectors.
            ASSERT_EQ(BlendV(src, blend, dest, ratio, kind, W, H, 0, 0, 0, 1, 2, 3), 0);
            const int toGraph = Distance(ReadGraph(dest), expected);
            EXPECT_LE(toGraph, pma ? 3 : 2) << D3D11FilterShaderNames[48 + kind];
            Note(D3D11FilterShaderNames[48 + kind], toGraph);

            const int graph = MakeGraph(base, true);
            // In place the base graph is both the source and the destination.
            ASSERT_EQ(BlendV(graph, blend, graph, ratio, kind, W, H, 0, 0, 0, 1, 2, 3), 0);
            const int inPlace = Distance(ReadGraph(graph), expected);
            EXPECT_LE(inPlace, pma ? 3 : 2) << D3D11FilterShaderNames[48 + kind] << " in place";
            Note(D3D11FilterShaderNames[48 + kind], inPlace);
        }
    }
}

// Every eleventh entry of the pack, every named channel-mix shader, and the general shader
// with selectors that name no channel.
TEST_F(D3D11FilterTest, ChannelMixShadersMatchTheCpu)
{
    constexpr int W = 8, H = 4;
    const Pixels base = RandomPixels(W, H, 11), over = RandomPixels(W, H, 12);
    const int src = MakeGraph(base, false), blend = MakeGraph(over, false), dest = MakeGraph(Pixels(W, H), true);
    // Every mix runs at ratio 128 on the same three graphs; the pma flag picks kind RGBAMIX + 17.
    // The distance returned must be exactly 0, so the device and the CPU agree level for level.
    auto run = [&](const int s[4], int pma) {
        const int kind = pma ? NM_IMAGEBLEND_RGBAMIX + 17 : NM_IMAGEBLEND_RGBAMIX;
        const Pixels expected = Expected(1, kind, 128, base, &over, nullptr, {s[0], s[1], s[2], s[3]});
        EXPECT_EQ(BlendV(src, blend, dest, 128, kind, W, H, 0, 0, s[0], s[1], s[2], s[3]), 0);
        return Distance(ReadGraph(dest), expected);
    };
    for (int i = 0; i < kD3D11RgbaMixPackEntries; i += 11) {
        // Bit 2 of the entry number picks the base (selectors 0 to 3) or the blend graph (4 to 7)
        // for all four channels.
        const int from = (i >> 2) & 1 ? 4 : 0;
        // Bits 7-8, 5-6, 3-4 and 1-2 give the four selectors and bit 0 the pma flag. Entry 11
        // (binary 1011) gives {0, 0, 1, 1} with pma; entry 22 (binary 10110) gives {4, 4, 6, 7}
        // without.
        const int s[4] = {((i >> 7) & 3) + from, ((i >> 5) & 3) + from, ((i >> 3) & 3) + from, ((i >> 1) & 3) + from};
        EXPECT_EQ(run(s, i & 1), 0) << "pack entry " << i;
    }
    for (int pma = 0; pma < 2; pma++)
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 3; x++) {
                // s matches the named shaders: source channel x in red, green and blue, alpha from
                // the blend's channel y; swapped takes the colour from the blend and alpha from
                // the source.
                const int s[4] = {x, x, x, 4 + y}, swapped[4] = {4 + x, 4 + x, 4 + x, y};
                EXPECT_EQ(run(s, pma), 0) << "one channel " << x << " alpha " << y;
                EXPECT_EQ(run(swapped, pma), 0) << "one channel " << x << " alpha " << y << ", swapped";
            }
            // Source red, green and blue kept in place with alpha from the blend's channel y, as
            // in the four identity-colour names.
            const int identity[4] = {0, 1, 2, 4 + y};
            EXPECT_EQ(run(identity, pma), 0) << "identity, alpha " << y;
        }
    // Mixed sources in one selector set, and -1, 8 and 1000, which fall outside 0 to 7.
    const int general[][4] = {{0, 5, 2, 3}, {7, 6, 5, 4}, {-1, 8, 3, 1000}};
    for (const auto &s : general)
        EXPECT_EQ(run(s, 0), 0) << s[0] << "," << s[1] << "," << s[2] << "," << s[3];
}

// ---- Failures -----------------------------------------------------------------------------------

TEST_F(D3D11FilterTest, AMissingMemberIsLoggedAtEachAttemptAndFailsTheCall)
{
    const Pixels source = TestPixels(16, 8, 7, -1, true);
    const int graph = MakeGraph(source, true);
    // Any shader held in slot 26 is deleted first; the assert shows deletion resets the slot to
    // -1, so the next run has to load the member again.
    const int held = FilterShaderHandles[26];
    if (held >= 0)
        Handle_Delete(held, 0, 0);
    ASSERT_EQ(FilterShaderHandles[26], -1);
    // An archive without any member stands in for one without "Level_PMA.pso".
    const ARCHIVE kept = D3D11ShaderPacks.FilterArchive;
    // The real archive is kept aside and replaced with an empty one, so the load for kind
    // PMA_LEVEL cannot find its member.
    Archive_Initialize(&D3D11ShaderPacks.FilterArchive);
    {
        NimbalTest::LogCapture log(L"D3D11FilterMissingLog.txt");
        // Two attempts: a failed load leaves the slot empty, so the second attempt tries again and
        // must log again.
        for (int attempt = 0; attempt < 2; attempt++)
            EXPECT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_PMA_LEVEL, 0, 255, 100, 0, 255), -1);
        const std::string text = log.Text();
        // The expected log line ends with the missing member's name.
        const std::string line = "フィルター用シェーダーの作成に失敗しました Level_PMA.pso";
        const size_t first = text.find(line);
        ASSERT_NE(first, std::string::npos) << text;
        // The search starts past the first match, so a single logged line fails this check.
        EXPECT_NE(text.find(line, first + 1), std::string::npos) << "logged again at the second attempt";
    }
    // The archive is put back before the graph is read, so later loads in this and other tests see
    // the real members.
    D3D11ShaderPacks.FilterArchive = kept;
    // Both failed calls left the destination unchanged.
    EXPECT_EQ(Distance(ReadGraph(graph), source), 0) << "the destination is as it was";
    // With the archive back the same call succeeds, which shows a failure is not remembered.
    ASSERT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_PMA_LEVEL, 0, 255, 100, 0, 255), 0);
    EXPECT_GE(FilterShaderHandles[26], 0);
}

TEST_F(D3D11FilterTest, WorkGraphsPastTheCacheAndDepthlessGraphsFailCleanly)
{
    {
        NimbalTest::LogCapture log(L"D3D11FilterWorkLog.txt");
        // A width of (1 << 17) + 1 = 131073 is rounded up to the next power of two, 262144 = 2^18,
        // and that size is refused with -1 and logged with its height of 4.
        EXPECT_EQ(ImageFilter_D3D11_CreateWorkTexture(0, (1 << 17) + 1, 4, 0), -1);
        EXPECT_NE(log.Text().find("作業用描画可能テクスチャの作成に失敗しました Size:262144x4"), std::string::npos)
            << log.Text();
    }
    // Sides are rounded up to powers of two: 300 x 200 gives 512 x 256.
    const int work = ImageFilter_D3D11_CreateWorkTexture(0, 300, 200, 1);
    ASSERT_GT(work, 0);
    int w = 0, h = 0;
    QueryImageSize(work, &w, &h);
    // Width and height packed into one number: 512 * 10000 + 256 = 5120256.
    EXPECT_EQ(w * 10000 + h, 5120256) << "300 x 200 takes a 512 x 256 work graph";
    // 257 x 129 also fits in 512 x 256, so the kept work graph is returned instead of a new one.
    EXPECT_EQ(ImageFilter_D3D11_CreateWorkTexture(0, 257, 129, 1), work) << "kept for later runs";
    Handle_Delete(work, 0, 0);
    // Deleting the kept work graph must not leave a dead handle behind: the next request makes a
    // new one.
    const int again = ImageFilter_D3D11_CreateWorkTexture(0, 300, 200, 1);
    EXPECT_GT(again, 0) << "a deleted work graph is made again";

    // The occlusion's first pass samples the depth graph's depth: a graph without a depth view
    // fails the pass instead of sampling nothing.
    const int source = MakeGraph(TestPixels(16, 16, 3, -1, false), false);
    const int dest = MakeGraph(Pixels(16, 16), true);
    const int shader = ImageFilter_D3D11_NamedShader(44);
    ASSERT_GE(shader, 0);
    IMGFILTER_RUN run = OnePass(source, dest, NM_IMAGEFILTER_SSAO, 16, 16);
    // The run carries no depth graph, so the draw fails with -1 instead of drawing.
    EXPECT_EQ(ImageFilter_D3D11_DrawPass(shader, &run, 0, 1, source, 1, nullptr, -1, 0), -1);

    // Without a depth graph no pass draws: the run fails and the destination keeps its pixels.
    const Pixels kept = TestPixels(16, 16, 4, -1, false);
    const int untouched = MakeGraph(kept, true);
    // The fourth argument -1 gives no depth graph.
    EXPECT_EQ(ApplyImageFilterTo(source, untouched, NM_IMAGEFILTER_SSAO, -1, 0.5, 1.0, 1.0, 0.01,
                                 MakeScreenColor(0, 0, 0), 1.0),
              -1);
    EXPECT_EQ(Distance(ReadGraph(untouched), kept), 0);
}

// ---- Sources, destinations and the device --------------------------------------------------------

TEST_F(D3D11FilterTest, PiecesTheScreenTheCallersStateAndARestore)
{
    // A 40 x 24 graph in pieces of at most 16 x 16 is gathered into one texture first.
    const Pixels source = TestPixels(40, 24, 21, -1, false);
    // Pieces of at most 16 x 16 split the 40 x 24 graph, which the assert below confirms.
    const int pieces = MakeGraph(source, false, 16);
    ASSERT_GT(Graphics_Image_LookupGraph(pieces, 0)->TexSet->PieceCount, 1);
    const int whole = MakeGraph(Pixels(40, 24), true);
    // The CPU result for the whole source, with no old destination.
    const Pixels inverted = Expected(0, NM_IMAGEFILTER_INVERT, 0, source, nullptr, nullptr, {});
    ASSERT_EQ(ApplyImageFilterTo(pieces, whole, NM_IMAGEFILTER_INVERT), 0);
    EXPECT_LE(Distance(ReadGraph(whole), inverted), 2) << "from a graph of several pieces";
    ASSERT_EQ(ApplyImageFilterTo(pieces, whole, NM_IMAGEFILTER_GAUSS, 8, 200), 0);
    const int blurred = Distance(ReadGraph(whole), Expected(0, NM_IMAGEFILTER_GAUSS, 0, source, nullptr, nullptr, {8, 200}));
    // The blur of a graph in pieces is compared with the CPU blur of the plain source with a
    // tolerance of 3.
    EXPECT_LE(blurred, 3) << "a blur of pieces repeats the graph's edge, not the work graph's rest";
    Note("gauss of pieces", blurred);

    // The caller's target, draw area and blend mode are back after a run.
    const int target = MakeGraph(Pixels(64, 32), true);
    // A caller's target, clip and blend mode are set before the runs so the test can see they come
    // back.
    ASSERT_EQ(SetDrawTarget(target), 0);
    SetDrawClipRect(3, 4, 50, 30);
    SetBlendMode(2, 99);
    // The flush applies the pending state, so the bound texture and viewport captured next are the
    // caller's.
    Graphics_Backend_FlushVertices_Win(0);
    ID3D11Texture2D *const bound = D3D11State.RenderTargetTextures[0];
    const D3D11_VIEWPORT viewport = D3D11State.Viewport;
    const int graph = MakeGraph(TestPixels(64, 32, 5, -1, false), true);
    ASSERT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_GAUSS, 16, 400), 0);
    ASSERT_EQ(ApplyImageFilterTo(graph, target, NM_IMAGEFILTER_MONO, 10, 10), 0);
    // Mode and parameter packed into one number: 2 * 1000 + 99 = 2099.
    EXPECT_EQ(GraphicsDrawState.BlendMode * 1000 + GraphicsDrawState.BlendParam, 2099);
    EXPECT_EQ(D3D11State.RenderTargetTextures[0], bound);
    EXPECT_EQ(D3D11State.Viewport.TopLeftX * 1000 + D3D11State.Viewport.TopLeftY,
              viewport.TopLeftX * 1000 + viewport.TopLeftY);
    // Back to the defaults and the screen, as the environment left them, for the screen part and
    // the tests after it.
    SetBlendMode(0, 255);
    ASSERT_EQ(SetDrawTarget(-2), 0);

    // Onto the screen at (100, 60), read back from what is presented.
    ClearDrawTarget(nullptr);
    // The 40 x 24 source rectangle of the pieces graph is drawn to the screen (-2) at (100, 60).
    ASSERT_EQ(ApplyImageFilterRect(pieces, -2, 0, 0, 40, 24, 100, 60, NM_IMAGEFILTER_INVERT), 0);
    const std::vector<uint32_t> screen = PresentAndReadScreen11();
    // The presented screen is taken to be 640 x 480, so row 60 + y starts at (60 + y) * 640.
    ASSERT_EQ(screen.size(), size_t(640 * 480));
    Pixels shown(40, 24);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 40; x++)
            shown.At(x, y) = screen[size_t(60 + y) * 640 + size_t(100 + x)];
    // The screen pixels are compared through Colours on both sides, like the occlusion check
    // below.
    EXPECT_LE(Distance(Colours(shown), Colours(inverted)), 2) << "onto the screen";

    // After the device is made again the filters load their shaders anew and work.
    ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
    const int again = MakeGraph(source, true);
    ASSERT_EQ(ApplyImageFilter(again, NM_IMAGEFILTER_INVERT), 0);
    EXPECT_LE(Distance(ReadGraph(again), inverted), 2) << "after a restore";
}

// The float colour scale draws each channel times its scale plus its offset; values that
// are no finite float are refused as on Direct3D 9, the destination untouched.
TEST_F(D3D11FilterTest, FloatColourScaleDrawsFiniteValuesAndRefusesTheRest)
{
    // Adapts MakeGraph to the two-argument form CheckFloatScaleCases calls.
    const auto make = [](const Pixels &pixels, bool drawable) { return MakeGraph(pixels, drawable); };
    CheckFloatScaleCases(make, ReadGraph, true);
}

TEST_F(D3D11FilterTest, ScalingKeepsFlatAreasCopiesAtOneToOneAndFollowsItsKernel)
{
    struct SCALER
    {
        int Kind;
        // Kernel evaluated by ScaledStep for the CPU's expected step.
        double (*Kernel)(double);
        // Kernel reach in source pixels: 2 for the cubic, 3 for Lanczos 3.
        int Reach;
    };
    for (const SCALER &s : {SCALER{NM_IMAGEFILTER_BICUBICSCALE, CubicKernel, 2},
                            SCALER{NM_IMAGEFILTER_LANCZOS3SCALE, Lanczos3Kernel, 3}}) {
        SCOPED_TRACE(testing::Message() << "kind " << s.Kind);
        const Pixels flat(16, 16, Argb(255, 90, 160, 30));
        const int flatGraph = MakeGraph(flat, false), flatOut = MakeGraph(Pixels(40, 40), true);
        ASSERT_EQ(ApplyImageFilterTo(flatGraph, flatOut, s.Kind, 40, 40), 0);
        // A flat 16 x 16 picture scaled to 40 x 40 must stay within one level of its single colour
        // everywhere, edges included.
        EXPECT_LE(Distance(ReadGraph(flatOut), Pixels(40, 40, flat.At(0, 0))), 1) << "flat stays flat";
        const Pixels source = TestPixels(16, 16, 31, -1, false);
        const int src = MakeGraph(source, false), same = MakeGraph(Pixels(16, 16), true);
        // Scaling 16 x 16 to 16 x 16 must give back the source within two levels.
        ASSERT_EQ(ApplyImageFilterTo(src, same, s.Kind, 16, 16), 0);
        EXPECT_LE(Distance(ReadGraph(same), source), 2) << "1:1 is the source";
        // Black left of x 8 and white from x 8, so a fourfold scale-up shows the kernel's shape
        // around the step.
        Pixels step(16, 16);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                step.At(x, y) = x < 8 ? Argb(255, 0, 0, 0) : Argb(255, 255, 255, 255);
        const int stepGraph = MakeGraph(step, false), up = MakeGraph(Pixels(64, 64), true);
        ASSERT_EQ(ApplyImageFilterTo(stepGraph, up, s.Kind, 64, 64), 0);
        const Pixels scaled = ReadGraph(up);
        int worst = 0;
        for (int x = 0; x < 64; x++)
            worst = std::max(worst, int(std::fabs(int((scaled.At(x, 32) >> 8) & 0xFF) - ScaledStep(s.Kernel, s.Reach, x)) + 0.5));
        EXPECT_LE(worst, 3) << "a step scaled up follows the kernel";
        Note(s.Kind == NM_IMAGEFILTER_BICUBICSCALE ? "bicubic step" : "lanczos3 step", worst);
    }
}

TEST_F(D3D11FilterTest, OcclusionLeavesAFlatDepthUnoccluded)
{
    // A drawable graph with a 32-bit depth of its own, cleared to one flat depth, is both the
    // depth and the picture the occlusion darkens; a 16-bit depth cannot be sampled.
    const Pixels picture = TestPixels(32, 32, 41, -1, false);
    for (const int bits : {16, 32}) {
        GRAPH_CREATE_PARAM p;
        // A drawable 32-bit colour graph that gets a depth surface of the depth given on the next
        // lines.
        Graphics_Image_InitCreateParamsDrawable(&p, 32, 1);
        p.DepthSurface = 1;
        p.DepthBitDepth = bits;
        const int depth = Graphics_Image_CreateBlankGraph(&p, 32, 32, 0, 0, 0, 0, 0);
        ASSERT_GT(depth, 0);
        // Made directly rather than through MakeGraph, so it is added to Made by hand for deletion
        // after the test.
        Made.push_back(depth);
        ASSERT_EQ(SetDrawTarget(depth), 0);
        // Clearing the target also sets its depth to one flat value before the rectangle is drawn.
        ClearDrawTarget(nullptr);
        DrawRectangle(0, 0, 32, 32, MakeScreenColor(200, 120, 40), 1);
        ASSERT_EQ(SetDrawTarget(-2), 0);
        const int source = MakeGraph(picture, false), dest = MakeGraph(Pixels(32, 32), true);
        const int result = ApplyImageFilterTo(source, dest, NM_IMAGEFILTER_SSAO, depth, 0.5, 1.0, 1.0, 0.01,
                                              MakeScreenColor(0, 0, 0), 1.0);
        // A 16-bit depth makes the run fail with -1, so there is nothing to compare.
        if (bits == 16) {
            EXPECT_EQ(result, -1) << "a 16-bit depth has no view to sample";
            continue;
        }
        ASSERT_EQ(result, 0);
        // With a flat depth nothing is darkened, so the result must show the depth graph's own
        // picture, the drawn rectangle, within two levels.
        const int d = Distance(Colours(ReadGraph(dest)), Colours(ReadGraph(depth)));
        EXPECT_LE(d, 2);
        Note("ssao flat", d);
    }
}

}  // namespace
