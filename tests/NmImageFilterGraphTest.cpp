// Image filters and blends over graphs: every CPU kind on the software renderer in place, graph to
// graph and onto the screen; YUV and gradient graphs; refusals; random rectangles over a guarded
// sub-graph; and the pass loop as a renderer plans it, on the recording renderer.
#include "NmImageFilter.h"
#include "NmHandle.h"

#include "NmGraphicsSession.h"
#include "NmRecordingRenderer.h"
#include "NmTestFilterPixels.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;
using NimbalTest::GraphicsSession;
using NimbalTest::RecordingRenderer;

namespace {

// Spreads the four selector values of the Args onto BlendV's last four parameters, so blend tests
// can pass a selector list the same way filter tests pass their arguments.
int Blend(int source, int blend, int dest, int ratio, int kind, int width, int height, int destX, int destY,
          const Args &a)
{
    return BlendV(source, blend, dest, ratio, kind, width, height, destX, destY, a.V[0], a.V[1], a.V[2], a.V[3]);
}

// One filter kind with arguments for every test that runs them all.
struct KindCase
{
    // An NM_IMAGEFILTER_ kind. One kind may appear more than once with different arguments, as
    // BRIGHTCLIP, HSB, GRADIENTMAP and Y2UV1TORGB do below.
    int Kind;
    // Passed unchanged both to the call under test and to Expected, so the two see the same
    // values.
    Args Arguments;
};

// ---- The software renderer ---------------------------------------------------------------------

class SoftwareFilterTest : public testing::Test
{
protected:
    // Each test starts a fresh software session, so graphs, the screen and the blend mode start
    // clean every time.
    void SetUp() override
    {
        // 160 × 120 holds the screen tiles used below: seven 22-pixel tiles across take 154
        // columns.
        session_.emplace(GraphicsSession::Software, 160, 120);
        ASSERT_EQ(session_->StartResult(), 0);
        // Draw target -2 is the screen, which the tests also pass as a destination and read back
        // through Screen.
        ASSERT_EQ(SetDrawTarget(-2), 0);
    }
    // Destroying the session here ends it before the next test's SetUp creates another.
    void TearDown() override { session_.reset(); }

    // A 32-bit graph with alpha holding the pixels.
    static int MakeGraph(const Pixels &pixels)
    {
        GRAPH_CREATE_PARAM p;
        Graphics_Image_InitCreateParams(&p, 32, 1, 0);
        // A blank graph the size of the pixels; its contents come only from the Write that
        // follows.
        const int graph = Graphics_Image_CreateBlankGraph(&p, pixels.Width, pixels.Height, 0, 0, 0, 0, 0);
        EXPECT_GE(graph, 0);
        // EXPECT rather than ASSERT: a helper that returns a value cannot use ASSERT, so a failed
        // creation or write is reported and the test goes on.
        Write(graph, pixels);
        return graph;
    }
    static void Write(int graph, const Pixels &pixels)
    {
        const BASEIMG image = pixels.View();
        const RECT whole = {0, 0, pixels.Width, pixels.Height};
        // Blits the whole picture to (0, 0) of the graph. The pixels must not be larger than the
        // graph.
        EXPECT_EQ(Graphics_Image_BlitSourceToGraph(&whole, 0, 0, graph, &image, nullptr, 0, 0, 0, 0), 0);
    }
    // The graph's own software pixels.
    static Pixels Read(int graph)
    {
        // Reads memory directly rather than through a drawing call, so the result is exactly what
        // the filter left in the graph.
        const GRAPH_DATA *g = Graphics_Image_LookupGraph(graph, 0);
        Pixels p(g->Width, g->Height);
        for (int y = 0; y < g->Height; y++)
            for (int x = 0; x < g->Width; x++)
                p.At(x, y) = reinterpret_cast<const uint32_t *>(g->Image.Pixels + y * g->Image.Store->Pitch)[x];
        return p;
    }
    // Copies a width × height window starting at (x0, y0). Nothing is clipped, so the window must
    // lie inside p.
    static Pixels Region(const Pixels &p, int x0, int y0, int width, int height)
    {
        Pixels out(width, height);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                out.At(x, y) = p.At(x0 + x, y0 + y);
        return out;
    }
    // The screen's colours over a rectangle (it keeps no alpha).
    static Pixels Screen(int x0, int y0, int width, int height)
    {
        const MEMIMG &s = GraphicsScreenState.MainScreenImage;
        Pixels out(width, height);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                out.At(x, y) =
                    reinterpret_cast<const uint32_t *>(s.Pixels + (y0 + y) * s.Store->Pitch)[x0 + x] & 0xFFFFFF;
        return out;
    }

    // An optional, so the session is built in SetUp, where ASSERT can stop the test, rather than
    // in the fixture's constructor.
    std::optional<GraphicsSession> session_;
};

// Every later check reads graphs back with Read, so this round trip of odd-sized random pixels
// must hold first.
TEST_F(SoftwareFilterTest, GraphsKeepTheirBytes)
{
    const Pixels source = RandomPixels(7, 5, 1);
    EXPECT_EQ(Read(MakeGraph(source)), source);
}

TEST_F(SoftwareFilterTest, EveryCpuKindInPlaceGraphToGraphAndOntoTheScreen)
{
    // The chroma graphs below have half the width (W / 2 × H) and half the height (W × H / 2): the
    // two YUV layouts the CPU serves.
    constexpr int W = 20, H = 12;
    const Pixels gradient = RandomPixels(37, 2, 2);
    const int gradientGraph = MakeGraph(gradient);
    const Pixels chroma = RandomPixels(W / 2, H, 3);
    const int chromaGraph = MakeGraph(chroma);
    const Pixels wideChroma = RandomPixels(W, H / 2, 4);
    const int wideChromaGraph = MakeGraph(wideChroma);
    // Each kind runs three ways: in place, graph to graph, and onto the screen. GRADIENTMAP and
    // REPLACEMENT take graph handles or plain numbers in the same argument slots.
    const KindCase kinds[] = {
        {NM_IMAGEFILTER_MONO, {40, -90}},
        {NM_IMAGEFILTER_GAUSS, {16, 300}},
        {NM_IMAGEFILTER_DOWNSCALE, {2}},
        {NM_IMAGEFILTER_BRIGHTCLIP, {5, 120, 0}},
        {NM_IMAGEFILTER_BRIGHTCLIP, {2, 90, 1, 0x3366CC, 200}},
        {NM_IMAGEFILTER_BRIGHTSCALE, {30, 200}},
        {NM_IMAGEFILTER_HSB, {0, 75, 60, -20}},
        {NM_IMAGEFILTER_HSB, {1, 200, -40, 30}},
        {NM_IMAGEFILTER_INVERT, {}},
        {NM_IMAGEFILTER_LEVEL, {20, 220, 180, 10, 240}},
        {NM_IMAGEFILTER_TWOCOLOR, {100, 0x102030, 90, 0xA0B0C0, 250}},
        {NM_IMAGEFILTER_GRADIENTMAP, {gradientGraph, 0}},
        {NM_IMAGEFILTER_GRADIENTMAP, {gradientGraph, 1}},
        {NM_IMAGEFILTER_REPLACEMENT, {1, 2, 3, 4, 5, 6, 7, 8}},
        {NM_IMAGEFILTER_PREMULALPHA, {}},
        {NM_IMAGEFILTER_INTERPALPHA, {}},
        {NM_IMAGEFILTER_Y2UV1TORGB, {chromaGraph}},
        {NM_IMAGEFILTER_Y2UV1TORGB, {wideChromaGraph}},
        {NM_IMAGEFILTER_PMA_BRIGHTCLIP, {2, 150, 1, 0xFF8040, 100}},
        {NM_IMAGEFILTER_PMA_BRIGHTSCALE, {10, 240}},
        {NM_IMAGEFILTER_PMA_HSB, {0, -45, 20, 10}},
        {NM_IMAGEFILTER_PMA_INVERT, {}},
        {NM_IMAGEFILTER_PMA_LEVEL, {0, 255, 50, 0, 255}},
        {NM_IMAGEFILTER_PMA_TWOCOLOR, {60, 0xFFFFFF, 128, 0x000080, 64}},
        {NM_IMAGEFILTER_PMA_GRADIENTMAP, {gradientGraph, 0}},
        {NM_IMAGEFILTER_PMA_REPLACEMENT, {255, 255, 255, 255, 9, 9, 9, 9}},
    };
    // The running case index. It gives each case its own random seeds and its own screen tile.
    int tile = 0;
    for (const KindCase &k : kinds) {
        SCOPED_TRACE(testing::Message() << "kind " << k.Kind << ", first argument " << k.Arguments.V[0]);
        const Pixels source = RandomPixels(W, H, uint32_t(100 + tile));
        // other is 3 wider and 2 taller than the source, so the rectangle placed at (2, 1) ends at
        // column 22 and row 13, inside 23 × 14.
        const Pixels other = RandomPixels(W + 3, H + 2, uint32_t(200 + tile));
        // The first argument 0 selects a filter. The destination under the rectangle is the source
        // itself, because the run is in place. A down-scale gives a smaller result, so its width
        // is checked, not its equality with W.
        const Pixels onlySource = Expected(0, k.Kind, 0, source, nullptr, &source, k.Arguments);
        ASSERT_GT(onlySource.Width, 0);

        // In place: the result over the rectangle (a down-scale clears the rest).
        const int graph = MakeGraph(source);
        ASSERT_EQ(Filter(graph, graph, 0, 0, W, H, 0, 0, k.Kind, k.Arguments), 0);
        Pixels inPlace = Read(graph);
        // Only the expected result's area is compared. For a down-scale the cleared rest is
        // covered by InPlaceDownScaleLeavesTheReducedImageAndTransparentBlack.
        EXPECT_EQ(Region(inPlace, 0, 0, onlySource.Width, onlySource.Height), onlySource);

        // Graph to graph at (2, 1): the rest of the destination stays.
        const int dest = MakeGraph(other);
        // The expected result takes the destination pixels that lie under the rectangle, so they
        // are cut from other at the target point.
        const Pixels kept = Region(other, 2, 1, W, H);
        const Pixels toDest = Expected(0, k.Kind, 0, source, nullptr, &kept, k.Arguments);
        const int src = MakeGraph(source);
        ASSERT_EQ(Filter(src, dest, 0, 0, W, H, 2, 1, k.Kind, k.Arguments), 0);
        // want is other with the expected rectangle pasted in. Comparing the whole graph also
        // proves that the frame around the rectangle is untouched.
        Pixels after = Read(dest), want = other;
        for (int y = 0; y < toDest.Height; y++)
            for (int x = 0; x < toDest.Width; x++)
                want.At(2 + x, 1 + y) = toDest.At(x, y);
        EXPECT_EQ(after, want);
        // A run from one graph to another must not write its source.
        EXPECT_EQ(Read(src), source);

        // Onto the screen, each kind on a tile of its own; the caller's blend mode stays.
        const int tx = (tile % 7) * (W + 2), ty = (tile / 7) * (H + 2);
        // The screen is read before the run because the expected result depends on what lies
        // underneath.
        const Pixels screenKept = Screen(tx, ty, W, H);
        const Pixels toScreen = Expected(0, k.Kind, 0, source, nullptr, &screenKept, k.Arguments);
        // A non-default blend mode is set so the test can tell whether the run restores the
        // caller's mode.
        SetBlendMode(1, 77);
        ASSERT_EQ(Filter(src, -2, 0, 0, W, H, tx, ty, k.Kind, k.Arguments), 0);
        int mode = 0, param = 0;
        GetBlendMode(&mode, &param);
        // Mode and parameter packed as mode × 1000 + param, so one check covers both: 1 and 77
        // give 1077.
        EXPECT_EQ(mode * 1000 + param, 1077);
        // Set back to the default before the screen is read and before the next case runs.
        SetBlendMode(0, 255);
        EXPECT_EQ(Screen(tx, ty, toScreen.Width, toScreen.Height), Colours(toScreen));
        tile++;
    }
}

TEST_F(SoftwareFilterTest, EveryBlendKindInPlaceGraphToGraphAndOntoTheScreen)
{
    constexpr int W = 16, H = 10;
    for (int kind = 0; kind < kImageBlendKindCount; kind++) {
        SCOPED_TRACE(testing::Message() << "blend kind " << kind);
        // The selectors and the ratio change with the kind, so each blend kind is tried with
        // different values.
        const Args selectors = {kind % 8, 7 - kind % 8, 4, 1};
        const int ratio = 40 + kind * 6;
        const Pixels base = RandomPixels(W, H, uint32_t(300 + kind));
        const Pixels over = RandomPixels(W, H, uint32_t(400 + kind));
        // The first argument 1 selects a blend. over is the blend graph's pixels and no separate
        // destination is given.
        const Pixels expected = Expected(1, kind, ratio, base, &over, nullptr, selectors);
        ASSERT_EQ(expected.Width, W);
        const int blend = MakeGraph(over);

        const int graph = MakeGraph(base);
        // Source and destination are the same graph, so the blend writes over its own base.
        ASSERT_EQ(Blend(graph, blend, graph, ratio, kind, W, H, 0, 0, selectors), 0);
        EXPECT_EQ(Read(graph), expected);

        const Pixels other = RandomPixels(W + 4, H + 4, uint32_t(500 + kind));
        const int dest = MakeGraph(other), src = MakeGraph(base);
        ASSERT_EQ(Blend(src, blend, dest, ratio, kind, W, H, 3, 4, selectors), 0);
        // Placed at (3, 4) in a graph that is 4 larger each way, so the blended area fits exactly.
        EXPECT_EQ(Region(Read(dest), 3, 4, W, H), expected);
        // Only the four rows above the rectangle are checked as unchanged.
        EXPECT_EQ(Region(Read(dest), 0, 0, W + 4, 4), Region(other, 0, 0, W + 4, 4));

        // Nine tiles per row with 1-pixel gaps, each kind on its own tile.
        const int tx = (kind % 9) * (W + 1), ty = (kind / 9) * (H + 1);
        SetBlendMode(2, 128);
        ASSERT_EQ(Blend(src, blend, -2, ratio, kind, W, H, tx, ty, selectors), 0);
        int mode = 0, param = 0;
        GetBlendMode(&mode, &param);
        // As with the filters, the caller's mode 2 and parameter 128 must come back as 2128.
        EXPECT_EQ(mode * 1000 + param, 2128);
        SetBlendMode(0, 255);
        EXPECT_EQ(Screen(tx, ty, W, H), Colours(expected));
    }
}

TEST_F(SoftwareFilterTest, ABlendGraphSmallerThanTheRectangleReadsAsTransparentBlack)
{
    const Pixels base = RandomPixels(12, 8, 7), over = RandomPixels(5, 3, 8);
    // The expected picture pads the 5 × 3 blend graph with zeros over the 12 × 8 rectangle. This
    // models the rule in the test's name: a blend read past the graph's edge sees transparent
    // black.
    Pixels padded(12, 8, 0);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++)
            padded.At(x, y) = over.At(x, y);
    const int graph = MakeGraph(base), blend = MakeGraph(over);
    // Ratio 255 is the value the software tests above use as the default blend parameter.
    ASSERT_EQ(Blend(graph, blend, graph, 255, NM_IMAGEBLEND_NORMAL_ALPHACH, 12, 8, 0, 0, {}), 0);
    EXPECT_EQ(Read(graph), Expected(1, NM_IMAGEBLEND_NORMAL_ALPHACH, 255, base, &padded, nullptr, {}));
}

TEST_F(SoftwareFilterTest, InPlaceDownScaleLeavesTheReducedImageAndTransparentBlack)
{
    const Pixels source = RandomPixels(64, 64, 9);
    const int graph = MakeGraph(source);
    ASSERT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_DOWNSCALE, 2), 0);
    const Pixels after = Read(graph);
    // Down-scaling by 2 keeps a 32 × 32 result in the top-left corner.
    EXPECT_EQ(Region(after, 0, 0, 32, 32), Expected(0, NM_IMAGEFILTER_DOWNSCALE, 0, source, nullptr, nullptr, {2}));
    int cleared = 0;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            cleared += (x >= 32 || y >= 32) && after.At(x, y) == 0;
    // Every pixel outside that corner must be zero: 4096 − 1024 = 3072 pixels.
    EXPECT_EQ(cleared, 64 * 64 - 32 * 32);
}

TEST_F(SoftwareFilterTest, GradientMapReadsTheGradientsFirstRow)
{
    // Grey 129 has luma index 128: x = 128 × 100 / 256 = 50; reversed, the entry of 127: x = 49.
    Pixels gradient(100, 2);
    for (int x = 0; x < 100; x++) {
        // Each column gets a different colour, and alpha falls as x rises, so any wrong index
        // shows.
        gradient.At(x, 0) = Argb(255 - x, x, 2 * x, 100);
        // The second row is zeroed, so reading it instead of the first would fail the checks.
        gradient.At(x, 1) = 0;
    }
    const int gradientGraph = MakeGraph(gradient);
    const int graph = MakeGraph(Pixels(2, 1, Argb(3, 129, 129, 129)));
    // Direction 0 on pixel 0 only.
    ASSERT_EQ(ApplyImageFilterRect(graph, graph, 0, 0, 1, 1, 0, 0, NM_IMAGEFILTER_GRADIENTMAP, gradientGraph, 0), 0);
    // Direction 1 (reversed) on pixel 1 only, so the two directions are checked side by side in
    // one graph.
    ASSERT_EQ(ApplyImageFilterRect(graph, graph, 1, 0, 2, 1, 1, 0, NM_IMAGEFILTER_GRADIENTMAP, gradientGraph, 1), 0);
    const Pixels after = Read(graph);
    EXPECT_EQ(after.At(0, 0), gradient.At(50, 0));
    EXPECT_EQ(after.At(1, 0), gradient.At(49, 0));
    // A gradient that is no graph fails the run.
    EXPECT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_GRADIENTMAP, graph + 1, 0), -1);
}

// Luma in the blue byte, chroma U in blue and V in green.
uint32_t Luma(int y)
{
    return Argb(0, 0, 0, y);
}
uint32_t Chroma(int u, int v)
{
    return Argb(0, 0, v, u);
}

// Mid grey with neutral chroma stays grey. The other two cases check clamping and the green term.
TEST_F(SoftwareFilterTest, YuvConvertsWithFullRangeCoefficients)
{
    Pixels luma(3, 1), chroma(3, 1);
    luma.At(0, 0) = Luma(128), chroma.At(0, 0) = Chroma(128, 128);
    luma.At(1, 0) = Luma(255), chroma.At(1, 0) = Chroma(255, 128);
    luma.At(2, 0) = Luma(0), chroma.At(2, 0) = Chroma(0, 0);
    const int graph = MakeGraph(luma), uv = MakeGraph(chroma);
    ASSERT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_Y2UV1TORGB, uv), 0);
    const Pixels after = Read(graph);
    EXPECT_EQ(after.At(0, 0), Argb(255, 128, 128, 128));
    // Y 255 with U 255 and V 128: red and blue clamp at 255, and G = 255 − 0.344 × 127 ≈ 211.
    EXPECT_EQ(after.At(1, 0), Argb(255, 255, 211, 255));
    // All zero: red and blue go below zero and clamp to 0, and G = 0.344 × 128 + 0.714 × 128 ≈
    // 135. Alpha is 255 even though the luma pixels had alpha 0.
    EXPECT_EQ(after.At(2, 0), Argb(255, 0, 135, 0));
}

TEST_F(SoftwareFilterTest, YuvWithAlphaTakesItFromTheRightHalf)
{
    // Left: the picture's luma; right: the alpha plane's luma; chroma the same, V 128 on the right.
    Pixels luma(4, 1), chroma(4, 1);
    luma.At(0, 0) = Luma(128), luma.At(1, 0) = Luma(128), luma.At(2, 0) = Luma(255), luma.At(3, 0) = Luma(0);
    chroma.At(0, 0) = chroma.At(1, 0) = Chroma(128, 128);
    chroma.At(2, 0) = chroma.At(3, 0) = Chroma(7, 128);
    // The destination is half the source's width: it gets the picture, with alpha drawn from the
    // right half.
    const int graph = MakeGraph(luma), uv = MakeGraph(chroma), dest = MakeGraph(Pixels(2, 1, 0));
    ASSERT_EQ(ApplyImageFilterRect(graph, dest, 0, 0, 2, 1, 0, 0, NM_IMAGEFILTER_Y2UV1TORGB_RRA, uv), 0);
    const Pixels after = Read(dest);
    // Column 0 takes its alpha from the luma of column 2, which is 255.
    EXPECT_EQ(after.At(0, 0), Argb(255, 128, 128, 128));
    // Column 1 takes its alpha from the luma of column 3, which is 0. Its colour still comes from
    // the left half.
    EXPECT_EQ(after.At(1, 0), Argb(0, 128, 128, 128));
    // Only exactly the left half: one column in or one column short is refused.
    EXPECT_EQ(ApplyImageFilterRect(graph, dest, 1, 0, 2, 1, 0, 0, NM_IMAGEFILTER_Y2UV1TORGB_RRA, uv), -1);
    EXPECT_EQ(ApplyImageFilterRect(graph, dest, 0, 0, 1, 1, 0, 0, NM_IMAGEFILTER_Y2UV1TORGB_RRA, uv), -1);
}

TEST_F(SoftwareFilterTest, YuvLayoutsShareChromaAndOddEdgesAreConverted)
{
    // Half width, full height: columns 2c and 2c + 1 share chroma column c.
    Pixels luma(5, 3, Luma(128));
    Pixels half(2, 3);
    for (int y = 0; y < 3; y++)
        for (int c = 0; c < 2; c++)
            half.At(c, y) = Chroma(100 + 50 * c, 90 + 20 * y);
    const int graph = MakeGraph(luma), uv = MakeGraph(half);
    ASSERT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_Y2UV1TORGB, uv), 0);
    const Pixels after = Read(graph);
    for (int y = 0; y < 3; y++) {
        EXPECT_EQ(after.At(0, y), after.At(1, y));
        EXPECT_EQ(after.At(2, y), after.At(3, y));
        // Columns 1 and 2 belong to different chroma columns, so they must differ. This shows the
        // pairing is (0,1), (2,3) and not (1,2).
        EXPECT_NE(after.At(1, y), after.At(2, y));
        // The odd last column takes the last chroma column.
        EXPECT_EQ(after.At(4, y), after.At(3, y));
    }
    // Half both ways on an odd extent: every pixel written, the last row from the last chroma row.
    const int graph2 = MakeGraph(Pixels(5, 3, Luma(60))), uv2 = MakeGraph(Pixels(2, 1, Chroma(200, 30)));
    ASSERT_EQ(ApplyImageFilter(graph2, NM_IMAGEFILTER_Y2UV1TORGB, uv2), 0);
    const Pixels after2 = Read(graph2);
    for (const uint32_t pixel : after2.Data)
        EXPECT_EQ(pixel, after2.At(0, 0));
    // Alpha 255 shows that the conversion reached the pixels.
    EXPECT_EQ(after2.At(0, 0) >> 24, 255u);
}

TEST_F(SoftwareFilterTest, YuvOfARectangleTakesTheChromaUnderIt)
{
    // Every chroma column its own colour: a rectangle converts as that part of the whole does,
    // whether it starts on a block's first column or its second.
    Pixels luma(16, 2, Luma(128)), half(8, 1);
    for (int c = 0; c < 8; c++)
        half.At(c, 0) = Chroma(40 + 25 * c, 200 - 20 * c);
    const int graph = MakeGraph(luma), uv = MakeGraph(half), whole = MakeGraph(Pixels(16, 2, 0));
    // The whole picture is converted first, as the reference for each rectangle.
    ASSERT_EQ(ApplyImageFilterTo(graph, whole, NM_IMAGEFILTER_Y2UV1TORGB, uv), 0);
    const Pixels all = Read(whole);
    // The rectangles start on a block's first column, on its second column and one row down, and
    // on the last column only.
    const RECT rects[] = {{4, 0, 12, 1}, {5, 1, 13, 2}, {15, 0, 16, 2}};
    for (const RECT &r : rects) {
        const int w = r.right - r.left, h = r.bottom - r.top;
        const int dest = MakeGraph(Pixels(w, h, 0));
        ASSERT_EQ(ApplyImageFilterRect(graph, dest, r.left, r.top, r.right, r.bottom, 0, 0, NM_IMAGEFILTER_Y2UV1TORGB,
                                       uv),
                  0);
        EXPECT_EQ(Read(dest), Region(all, r.left, r.top, w, h)) << "columns " << r.left << "-" << r.right - 1;
    }
}

TEST_F(SoftwareFilterTest, YuvThatTheCpuCannotConvertFailsAndWritesNothing)
{
    const Pixels luma = RandomPixels(12, 8, 12), old = RandomPixels(12, 8, 13);
    const int graph = MakeGraph(luma), dest = MakeGraph(old);
    // A third of the width is no layout at all.
    const int third = MakeGraph(Pixels(12 / 3, 8));
    // The run fails, and the final check shows dest was not written.
    EXPECT_EQ(ApplyImageFilterTo(graph, dest, NM_IMAGEFILTER_Y2UV1TORGB, third), -1);
    // A quarter across and a half down passes the size check but no CPU layout serves it.
    const int quarterHalf = MakeGraph(Pixels(12 / 4, 8 / 2));
    EXPECT_EQ(ApplyImageFilterTo(graph, dest, NM_IMAGEFILTER_Y2UV1TORGB, quarterHalf), -1);
    // Kinds without a chroma graph only the renderer converts.
    EXPECT_EQ(ApplyImageFilterTo(graph, dest, NM_IMAGEFILTER_Y2UV2TORGB), -1);
    EXPECT_EQ(ApplyImageFilterRect(graph, dest, 0, 0, 6, 8, 0, 0, NM_IMAGEFILTER_Y2UV2TORGB_RRA), -1);
    EXPECT_EQ(Read(dest), old);
}

TEST_F(SoftwareFilterTest, RefusalsAndRunsThatProduceNothing)
{
    const Pixels source = RandomPixels(10, 10, 14);
    const int graph = MakeGraph(source);
    const int blend = MakeGraph(source);
    // Kind values that lie outside the known kinds, including the most negative int.
    const int kinds[] = {29, 100, -1, INT_MIN};
    for (const int kind : kinds)
        EXPECT_EQ(ApplyImageFilter(graph, kind), -1) << kind;
    // 36 is not a known blend kind.
    EXPECT_EQ(Blend(graph, blend, graph, 255, 36, 10, 10, 0, 0, {}), -1);
    // A blend graph handle of -1 is refused before anything is drawn.
    EXPECT_EQ(Blend(graph, -1, graph, 255, 0, 10, 10, 0, 0, {}), -1);
    EXPECT_EQ(ApplyImageFilter(graph + 1, NM_IMAGEFILTER_INVERT), -1);
    // 12345 is a handle that no graph in this test was given.
    EXPECT_EQ(ApplyImageFilterTo(graph, 12345, NM_IMAGEFILTER_INVERT), -1);
    // Zero width, since x1 equals x2.
    EXPECT_EQ(ApplyImageFilterRect(graph, graph, 5, 0, 5, 10, 0, 0, NM_IMAGEFILTER_INVERT), -1);
    // y1 is greater than y2, so the rectangle is inverted.
    EXPECT_EQ(ApplyImageFilterRect(graph, graph, 0, 7, 10, 3, 0, 0, NM_IMAGEFILTER_INVERT), -1);
    // The CPU cannot scale, compute occlusion or scale float colours: nothing changes.
    EXPECT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_BICUBICSCALE, 20, 20), -1);
    EXPECT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_LANCZOS3SCALE, 20, 20), -1);
    EXPECT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_FLOATCOLORSCALE, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0), -1);
    // A BRIGHTCLIP first argument of 3 is refused, while the 2 and 5 used above are accepted.
    EXPECT_EQ(ApplyImageFilter(graph, NM_IMAGEFILTER_BRIGHTCLIP, 3, 100, 0), -1);
    // A rectangle outside the source or the destination is nothing to do.
    EXPECT_EQ(ApplyImageFilterRect(graph, graph, 10, 0, 20, 10, 0, 0, NM_IMAGEFILTER_INVERT), 0);
    // Target row 10 is just past the bottom of the 10-high destination.
    EXPECT_EQ(ApplyImageFilterRect(graph, graph, 0, 0, 10, 10, 0, 10, NM_IMAGEFILTER_INVERT), 0);
    // A down-scale of fewer pixels than one block writes nothing.
    EXPECT_EQ(ApplyImageFilterRect(graph, graph, 0, 0, 3, 3, 0, 0, NM_IMAGEFILTER_DOWNSCALE, 4), 0);
    // After all the refusals and empty runs, the graph still holds its original bytes.
    EXPECT_EQ(Read(graph), source);
}

// Random rectangles, points and kinds into a sub-graph of a larger graph: nothing outside the
// rectangle the call names changes, in the sub-graph or around it, and the source stays.
TEST_F(SoftwareFilterTest, RandomRectanglesChangeNothingOutsideTheDestination)
{
    const Pixels parentPixels = RandomPixels(48, 40, 15);
    const int parent = MakeGraph(parentPixels);
    // The sub-graph starts at (8, 6) inside the 48 × 40 parent. A write through it that crossed
    // its edge would show up as a changed parent pixel.
    constexpr int kSubX = 8, kSubY = 6, kSubW = 30, kSubH = 26;
    const int dest = CreateSubGraph(kSubX, kSubY, kSubW, kSubH, parent);
    ASSERT_GE(dest, 0);
    const Pixels sourcePixels = RandomPixels(24, 20, 16);
    const int source = MakeGraph(sourcePixels);
    const int gradient = MakeGraph(RandomPixels(16, 1, 17));
    const KindCase kinds[] = {
        {NM_IMAGEFILTER_MONO, {10, 10}},       {NM_IMAGEFILTER_GAUSS, {32, 900}},
        {NM_IMAGEFILTER_DOWNSCALE, {2}},       {NM_IMAGEFILTER_DOWNSCALE, {8}},
        {NM_IMAGEFILTER_BRIGHTCLIP, {5, 60, 0}}, {NM_IMAGEFILTER_HSB, {0, 30, 0, 0}},
        {NM_IMAGEFILTER_INVERT, {}},           {NM_IMAGEFILTER_GRADIENTMAP, {gradient, 0}},
        {NM_IMAGEFILTER_PMA_LEVEL, {9, 200, 70, 0, 255}},
    };
    std::mt19937 random(18);
    // Values run from -30 to 49, so rectangles often start before, cross or end past the 24 × 20
    // source and the 30 × 26 sub-graph, and are often empty or inverted.
    auto coordinate = [&random] { return int(random() % 80) - 30; };
    for (int round = 0; round < 300; round++) {
        const KindCase &k = kinds[random() % (sizeof kinds / sizeof kinds[0])];
        const int x1 = coordinate(), y1 = coordinate(), x2 = coordinate(), y2 = coordinate();
        const int destX = coordinate(), destY = coordinate();
        // The whole parent is snapshotted each round, so every pixel outside the allowed area is
        // checked.
        const Pixels before = Read(parent);
        const int result = Filter(source, dest, x1, y1, x2, y2, destX, destY, k.Kind, k.Arguments);
        // Only the order of the corners decides failure. A rectangle clipped to nothing still
        // returns 0.
        ASSERT_EQ(result, x1 < x2 && y1 < y2 ? 0 : -1) << "round " << round;
        const Pixels after = Read(parent);
        int changedOutside = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 48; x++) {
                const int dx = x - kSubX, dy = y - kSubY;
                const bool inSub = dx >= 0 && dx < kSubW && dy >= 0 && dy < kSubH;
                // Destination coordinates are relative to the sub-graph. The allowed area is the
                // named rectangle placed at (destX, destY), before any clipping.
                const bool inRect = dx >= destX && dx < destX + (x2 - x1) && dy >= destY && dy < destY + (y2 - y1);
                // A pixel may change only inside both the sub-graph and the rectangle. For
                // example, with destX -5 and a width of 10, sub-graph columns 0 to 4 may change.
                changedOutside += !(inSub && inRect) && after.At(x, y) != before.At(x, y);
            }
        ASSERT_EQ(changedOutside, 0) << "round " << round << ": kind " << k.Kind << " (" << x1 << ", " << y1
                                     << ")-(" << x2 << ", " << y2 << ") to (" << destX << ", " << destY << ")";
        ASSERT_EQ(Read(source), sourcePixels);
    }
}

// ---- The pass loop as a renderer plans it ---------------------------------------------------------

// What the entries of a renderer under test saw of each pass.
struct PASS_RECORD
{
    // The rectangle and pixel width are filled only by the Gauss entry. Invert records zeros
    // there.
    int PassIndex, PassCount, Source, Dest, X1, Y1, X2, Y2, PixelWidth;
    float Param;
    // The table pointer as the entry received it. Tests compare the address itself, not its
    // contents.
    const float *Weights;
};
// These are file-level globals because the table entries are plain function pointers that cannot
// carry state. Each fixture's SetUp resets Passes and PlannedPasses.
std::vector<PASS_RECORD> Passes;
// The pass count PlanPasses gives each run.
int PlannedPasses = 1;
// The graph that every pass except the last writes to. SetUp replaces it for each test.
int WorkGraph = -1;
// The last destination the finish step received. Only Finish writes it.
int FinishedDest = 0;

int RecordGauss(IMGFILTER_RUN *run, int pixelWidth, float param, const float *weights)
{
    Passes.push_back({run->PassIndex, run->PassCount, run->SrcHandle, run->DestHandle, run->SrcX1, run->SrcY1,
                      run->SrcX2, run->SrcY2, pixelWidth, param, weights});
    return 0;
}
int RecordInvert(IMGFILTER_RUN *run, int)
{
    Passes.push_back({run->PassIndex, run->PassCount, run->SrcHandle, run->DestHandle, 0, 0, 0, 0, 0, 0.0f, nullptr});
    // Returns the result set on the recording renderer, so a test can make a pass fail.
    return RecordingRenderer::Current->ResultOf("ImageFilter_Backend_Invert");
}
int PlanPasses(IMGFILTER_RUN *run, IMGFILTER_PARAM *)
{
    // Sets the number of times the pass loop calls the kind's entry.
    run->PassCount = PlannedPasses;
    return 0;
}
// Every pass but the last goes to the work graph.
int PrepareToWork(IMGFILTER_RUN *run, int *, int *dest)
{
    // For example, with three passes, passes 0 and 1 are sent to the work graph and pass 2 keeps
    // the real destination.
    if (run->PassIndex + 1 < run->PassCount)
        *dest = WorkGraph;
    return RecordingRenderer::Current->ResultOf("ImageFilter_Backend_PrepareDest");
}
int Finish(IMGFILTER_RUN *, int dest, int)
{
    // The destination is saved so tests can check which destination the finish step received.
    FinishedDest = dest;
    return 0;
}

class RendererPassTest : public testing::Test
{
protected:
    void SetUp() override
    {
        session_.emplace(GraphicsSession::Recorded);
        ASSERT_EQ(session_->StartResult(), 0);
        renderer_ = session_->Renderer();
        // A copy of the recording renderer's table with five entries replaced. The original stays
        // with the renderer so TearDown can reinstall it.
        table_ = *renderer_->Table();
        table_.ImageFilter_Backend_Gauss = RecordGauss;
        table_.ImageFilter_Backend_Invert = RecordInvert;
        table_.ImageFilter_Backend_RectBlitBegin = PlanPasses;
        table_.ImageFilter_Backend_PrepareDest = PrepareToWork;
        table_.ImageFilter_Backend_FinishDest = Finish;
        // Installed under the D3D9 slot, which is the slot TearDown restores.
        Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, &table_);
        savedShaders_ = ProgrammableShaderUse;
        // Turned on so that image filters are planned through the table. The old value is kept for
        // TearDown.
        ProgrammableShaderUse = 1;
        // The globals are shared with earlier tests, so they are reset here.
        Passes.clear();
        PlannedPasses = 1;
        GRAPH_CREATE_PARAM p;
        Graphics_Image_InitCreateParamsDrawable(&p, 32, 1);
        graph_ = Graphics_Image_CreateBlankGraph(&p, 64, 32, 0, 0, 0, 0, 0);
        // Same size and parameters as graph_, so each pass can move between the two graphs.
        WorkGraph = Graphics_Image_CreateBlankGraph(&p, 64, 32, 0, 0, 0, 0, 0);
        ASSERT_GE(graph_, 0);
    }
    void TearDown() override
    {
        ProgrammableShaderUse = savedShaders_;
        // The recording renderer's own table goes back before the session ends.
        Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, renderer_->Table());
        session_.reset();
    }
    std::optional<GraphicsSession> session_;
    RecordingRenderer *renderer_ = nullptr;
    GRAPHICS_BACKEND_TABLE table_ = {};
    int savedShaders_ = 0;
    int graph_ = -1;
};

TEST_F(RendererPassTest, EachPassReadsWhatThePreviousOneWrote)
{
    PlannedPasses = 3;
    // Three passes of an in-place invert.
    ASSERT_EQ(ApplyImageFilter(graph_, NM_IMAGEFILTER_INVERT), 0);
    ASSERT_EQ(Passes.size(), 3u);
    // The chain runs graph_ to work, work to work, then work back to graph_. Each pass after the
    // first reads the work graph that the one before it wrote.
    EXPECT_EQ(Passes[0].Source, graph_);
    EXPECT_EQ(Passes[0].Dest, WorkGraph);
    EXPECT_EQ(Passes[1].Source, WorkGraph);
    EXPECT_EQ(Passes[1].Dest, WorkGraph);
    EXPECT_EQ(Passes[2].Source, WorkGraph);
    EXPECT_EQ(Passes[2].Dest, graph_);
    // Pass index 2 of a count of 3, packed as 23.
    EXPECT_EQ(Passes[2].PassIndex * 10 + Passes[2].PassCount, 23);
    // The finish step receives the real destination, not the work graph.
    EXPECT_EQ(FinishedDest, graph_);
}

TEST_F(RendererPassTest, AFailedPassOrPreparationFailsTheRun)
{
    renderer_->SetResult("ImageFilter_Backend_Invert", -1);
    // A failing pass entry fails the whole run.
    EXPECT_EQ(ApplyImageFilter(graph_, NM_IMAGEFILTER_INVERT), -1);
    renderer_->SetResult("ImageFilter_Backend_Invert", 0);
    EXPECT_EQ(ApplyImageFilter(graph_, NM_IMAGEFILTER_INVERT), 0);
    // A preparation that fails ends the loop before its pass; the finish step hears of no pass.
    renderer_->SetResult("ImageFilter_Backend_PrepareDest", -1);
    Passes.clear();
    EXPECT_EQ(ApplyImageFilter(graph_, NM_IMAGEFILTER_INVERT), -1);
    EXPECT_TRUE(Passes.empty());
    // FinishedDest is written only by Finish, so -1 means the finish step ran and received a
    // destination of -1.
    EXPECT_EQ(FinishedDest, -1);
    // A kind no renderer runs fails where nothing runs it.
    renderer_->SetResult("ImageFilter_Backend_PrepareDest", 0);
    // With shader use off, nothing offers SSAO, so the run fails.
    ProgrammableShaderUse = 0;
    EXPECT_EQ(ApplyImageFilter(graph_, NM_IMAGEFILTER_SSAO, graph_, 1.0, 1.0, 1.0, 1.0, 0, 1.0), -1);
}

TEST_F(RendererPassTest, AShadowMapEndsItsPassBlurred)
{
    // A shadow-map handle is made by hand. The fields set below give Graphics_ShadowMap_EndDraw
    // the saved state it restores.
    const int handle = Handle_Create(HANDLE_TYPE_SHADOWMAP, 0, 0);
    SHADOWMAP_DATA *map = Graphics_ShadowMap_LookupHandle(handle, 0);
    ASSERT_NE(map, nullptr);
    map->Width = 128;
    map->Height = 64;
    for (int slot = 0; slot < kDrawTargetSlots; slot++)
        map->Saved.Targets[slot] = slot == 0 ? -2 : -1;
    Mat4DIdentity(&map->Saved.Camera.View);
    Mat4DIdentity(&map->Saved.ProjectionSource);
    map->Saved.ProjectionMode = 2;
    map->Drawing = 1;
    // BlurStrength 250 is what appears below as pixel width 8 and variance 2.5.
    map->BlurStrength = 250;
    GraphicsDrawState.ShadowMapDrawing = 1;
    // The global draw state marks this map as the one being drawn, so ending the draw acts on it.
    GraphicsDrawState.ShadowMapDrawHandle = handle;
    ASSERT_EQ(Graphics_ShadowMap_EndDraw(), 0);
    // The map blurred in place over its whole area: pixel width 8, variance 2.5.
    ASSERT_EQ(Passes.size(), 1u);
    EXPECT_EQ(Passes[0].Source, handle);
    EXPECT_EQ(Passes[0].Dest, handle);
    // Width and height packed together: 128 and 64 give 128064, the map's whole area.
    EXPECT_EQ(Passes[0].X2 * 1000 + Passes[0].Y2, 128064);
    EXPECT_EQ(Passes[0].PixelWidth, 8);
    EXPECT_FLOAT_EQ(Passes[0].Param, 2.5f);
    EXPECT_EQ(Passes[0].Weights, GaussWeightTable);
    // With variance 2.5, each weight is exp(−x² / (2 × 2.5)), so the ratio of neighbouring entries
    // at x = 1 is exp(−0.2).
    EXPECT_NEAR(GaussWeightTable[1] / GaussWeightTable[0], std::exp(-0.2), 1e-6);
    // On the CPU a shadow map cannot be read: the run fails.
    ProgrammableShaderUse = 0;
    // With shader use off, the same Gauss on the map has no CPU path.
    EXPECT_EQ(ApplyImageFilter(handle, NM_IMAGEFILTER_GAUSS, 8, 250), -1);
    // The hand-made handle is deleted before the session ends.
    Handle_Delete(handle, 0, 0);
}

}  // namespace
