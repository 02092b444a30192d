// 2D drawing calls: what a renderer is sent (coordinates, flags, the affected rectangles of
// the mask and blend emulation passes), the ring's span table, and what software drawing
// puts into the screen image.
#include "NmGraphics.h"
#include "NmMemImgTriangle.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include "NmGraphicsSession.h"
#include "NmRecordingRenderer.h"
#include "NmTestFiles.h"
#include "NmTestImageFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::GraphicsSession;
using NimbalTest::RecordingRenderer;

namespace {

// Started graphics with the recording renderer, a running engine and one 32 x 16 graph.
class DrawTest : public testing::Test
{
protected:
    // Builds the fixture in a fixed order: the recorded session must start with result 0 before a
    // graph can be made, and the call log is cleared last so the graph's own creation calls never
    // appear in a test's expected list.
    void SetUp() override
    {
        // Kept in a std::optional so TearDown can end the session with reset instead of leaving it
        // to the fixture's destructor.
        session_.emplace(GraphicsSession::Recorded);
        ASSERT_EQ(session_->StartResult(), 0);
        renderer_ = session_->Renderer();
        GRAPH_CREATE_PARAM p;
        Graphics_Image_InitCreateParams(&p, 32, 1, 0);
        // A 32 x 16 graph: several expected rectangles below are derived from this width and
        // height.
        graph_ = Graphics_Image_CreateBlankGraph(&p, 32, 16, 0, 0, 0, 0, 0);
        ASSERT_GE(graph_, 0);
        char text[24];
        // Formats the handle the way the recording renderer prints it; "graph 0x" is 8 characters
        // plus 8 hex digits and a terminator, 17 bytes, inside the 24 given.
        std::snprintf(text, sizeof text, "graph 0x%08X", unsigned(graph_));
        graphText_ = text;
        // From here on the log holds only what the test itself causes.
        renderer_->ClearCalls();
    }
    // Ends graphics after each test, so no session state carries into the next one.
    void TearDown() override { session_.reset(); }
    // The draw calls the renderer saw: every operation whose name starts with Draw.
    std::vector<std::string> DrawCalls() const
    {
        // "Graphics_Backend_Draw" is 21 characters, so compare(0, 21, ...) is 0 only for calls
        // starting with exactly that text; ClearTarget, FlushVertices and other calls are left
        // out, and shorter names compare unequal.
        std::vector<std::string> draws;
        for (const std::string &call : renderer_->Calls())
            if (call.compare(0, 21, "Graphics_Backend_Draw") == 0)
                draws.push_back(call);
        return draws;
    }
    // The handle text for splicing into expected call strings.
    std::string G() const { return graphText_; }

    // Empty until SetUp, reset in TearDown.
    std::optional<GraphicsSession> session_;
    // Points into the session; valid only while session_ holds it.
    RecordingRenderer *renderer_ = nullptr;
    // Stays -1 if creation failed, which SetUp's ASSERT_GE then reports.
    int graph_ = -1;
    std::string graphText_;
};

// Every expected string ends in the integer flag: 1 for the integer entry points and 0 for the
// Float ones, whatever the transparency argument is; DrawImageStretchedFloat with transparency 1
// ends "1, 0".
TEST_F(DrawTest, ImageDrawsPassTheirPointsAndTheIntegerFlag)
{
    const int g = graph_;
    struct CASE
    {
        const char *Name;
        std::function<int()> Draw;
        std::string Expected;
    };
    // Mirroring turns into a stretched draw with reversed edges over the 32 x 16 graph: in x, (3,
    // 4) gives left 3 + 32 = 35 and right 3; in y, (3.5, 4) gives top 4 + 16 = 20 and bottom 4,
    // while x runs 3.5 to 35.5.
    const CASE cases[] = {
        {"DrawImage", [&] { return DrawImage(3, 4, g, 1); },
         "Graphics_Backend_DrawImage(3, 4, 3, 4, " + G() + ", null, 1, 1)"},
        // Truncated toward zero: (10.9, -0.5) is the pixel (10, 0).
        {"DrawImageFloat", [&] { return DrawImageFloat(10.9f, -0.5f, g, 0); },
         "Graphics_Backend_DrawImage(10, 0, 10.9, -0.5, " + G() + ", null, 0, 0)"},
        {"DrawImageStretched", [&] { return DrawImageStretched(1, 2, 30, 40, g, 1); },
         "Graphics_Backend_DrawImageStretched(1, 2, 30, 40, 1, 2, 30, 40, " + G() + ", null, 1, 1)"},
        {"DrawImageStretchedFloat", [&] { return DrawImageStretchedFloat(1.5f, 2.5f, 30.25f, -40.75f, g, 1); },
         "Graphics_Backend_DrawImageStretched(1, 2, 30, -40, 1.5, 2.5, 30.25, -40.75, " + G() + ", null, 1, 0)"},
        {"DrawImageRotated", [&] { return DrawImageRotated(50, 60, 2.0, 0.5, g, 1, 1, 0); },
         "Graphics_Backend_DrawImageRotated(50, 60, 50, 60, 2, 0.5, " + G() + ", null, 1, 1, 0, 1)"},
        {"DrawImageRotatedFloat", [&] { return DrawImageRotatedFloat(50.5f, 60.5f, 1.0, 0.0, g, 0, 0, 1); },
         "Graphics_Backend_DrawImageRotated(50, 60, 50.5, 60.5, 1, 0, " + G() + ", null, 0, 0, 1, 0)"},
        // The public corners go clockwise; the renderer takes them in image order.
        {"DrawImageQuadFloat", [&] { return DrawImageQuadFloat(1, 2, 3, 4, 5, 6, 7, 8, g, 1); },
         "Graphics_Backend_DrawImageQuad(1, 2, 3, 4, 7, 8, 5, 6, " + G() + ", null, 1, 0)"},
        {"DrawImageMirrored without flags", [&] { return DrawImageMirrored(3, 4, g, 1, 0, 0); },
         "Graphics_Backend_DrawImage(3, 4, 3, 4, " + G() + ", null, 1, 1)"},
        {"DrawImageMirrored in x", [&] { return DrawImageMirrored(3, 4, g, 1, 1, 0); },
         "Graphics_Backend_DrawImageStretched(35, 4, 3, 20, 35, 4, 3, 20, " + G() + ", null, 1, 1)"},
        {"DrawImageMirroredFloat in y", [&] { return DrawImageMirroredFloat(3.5f, 4, g, 0, 0, 1); },
         "Graphics_Backend_DrawImageStretched(3, 20, 35, 4, 3.5, 20, 35.5, 4, " + G() + ", null, 0, 0)"},
    };
    // Each case clears the log first, and the comparison with a one-element vector proves the call
    // made exactly one draw.
    for (const CASE &c : cases) {
        renderer_->ClearCalls();
        EXPECT_EQ(c.Draw(), 0) << c.Name;
        // A mismatch prints the whole list, so an extra or missing draw shows up together with the
        // case name.
        EXPECT_EQ(DrawCalls(), std::vector<std::string>{c.Expected}) << c.Name;
    }
}

// A part draw is sent as a draw of the whole graph offset by the part's origin, and the draw area
// it returns to must equal the one set before.
TEST_F(DrawTest, PartDrawsKeepTheDrawArea)
{
    // A part of zero width, like this one 0 wide and 5 high, is refused with -1.
    EXPECT_EQ(DrawImagePart(10, 10, 0, 0, 0, 5, graph_, 1, 0, 0), -1);
    // The stretched float part with zero height is refused the same way.
    EXPECT_EQ(DrawImagePartStretchedFloat(0, 0, 9, 9, 0, 0, 4, 0, graph_, 1), -1);
    ASSERT_EQ(SetDrawClipRect(0, 0, 100, 100), 0);
    // Only calls made after the clip rectangle is set are compared.
    renderer_->ClearCalls();
    // The part (4, 2)-(24, 12) at (90, 90): the whole graph is drawn 4 left and 2 up.
    EXPECT_EQ(DrawImagePart(90, 90, 4, 2, 20, 10, graph_, 1, 0, 0), 0);
    // 90 - 4 = 86 and 90 - 2 = 88: the graph's corner lands so that its pixel (4, 2) falls on (90,
    // 90).
    EXPECT_EQ(DrawCalls(), std::vector<std::string>{"Graphics_Backend_DrawImage(86, 88, 86, 88, " + G() +
                                                    ", null, 1, 1)"});
    // Whatever clipping the part draw used, the 100 x 100 area set above is in place afterwards,
    // in the integer rectangle and in its float form.
    EXPECT_EQ(GraphicsDrawState.DrawArea.right, 100);
    EXPECT_EQ(GraphicsDrawState.DrawAreaF[3], 100.0f);

    // One texture: the part is one quad with its own texture coordinates (32 x 16 texture).
    renderer_->ClearCalls();
    // The float part from (8, 4), 16 x 8, of the 32 x 16 texture spans a quarter to three quarters
    // of it in each direction; the recorder prints the vertex pointer as ptr, so only the call and
    // graph are checked.
    EXPECT_EQ(DrawImagePartFloat(5, 6, 8, 4, 16, 8, graph_, 1, 0, 0), 0);
    EXPECT_EQ(DrawCalls(), std::vector<std::string>{"Graphics_Backend_DrawImageSimpleQuad(ptr, " + G() + ", null)"});
}

// Blend mode 3 without a subtracting device is drawn as invert, add, invert: the passes cover
// the affected rectangle of each call, kept inside the draw area.
TEST_F(DrawTest, EmulatedSubtractionCoversEachCallsAffectedRectangle)
{
    // With no subtracting device, mode 3 has to be emulated with extra filled-rectangle passes.
    GraphicsScreenState.SubtractBlendSupported = 0;
    ASSERT_EQ(SetDrawClipRect(0, 0, 200, 150), 0);
    const int g = graph_;
    // Four corners as x, y, u, v covering (10, 20) to (42, 36); the expected rectangle for it is
    // one pixel wider on each side, 9, 19, 43, 37.
    const float quad[16] = {10, 20, 0, 0, 42, 20, 1, 0, 10, 36, 0, 1, 42, 36, 1, 1};
    // Only GraphHandle among these fields is used by name in this file.
    const SIMPLE_QUAD_PARAM param = {1, quad, g, 1};
    struct CASE
    {
        const char *Name;
        std::function<int()> Draw;
        const char *Rect;
    };
    // Worked rectangles: DrawImage at -5 spans -5 to 27 and is clipped to 0; the stretched corners
    // come back sorted; the rotated one is 100 - 16 - 5 = 79 across to 121 and 100 - 8 - 5 = 87
    // down to 113; the disc is the centre plus or minus radius + 1; the rectangle's bottom 300 is
    // clipped to the area's 150.
    const CASE cases[] = {
        {"DrawImage", [&] { return DrawImage(-5, 10, g, 1); }, "0, 10, 27, 26"},
        {"DrawImageStretched", [&] { return DrawImageStretched(50, 40, 10, 20, g, 1); }, "10, 20, 50, 40"},
        // Half sizes 16 and 8 round the centre, widened by 5.
        {"DrawImageRotated", [&] { return DrawImageRotated(100, 100, 1.0, 0.0, g, 1, 0, 0); }, "79, 87, 121, 113"},
        {"DrawImageQuadFloat", [&] { return DrawImageQuadFloat(30.5f, 5, 60, 10, 55, 70.9f, 25, 65, g, 1); },
         "25, 5, 60, 70"},
        {"DrawImageSimpleQuad", [&] { return DrawImageSimpleQuad(&param); }, "9, 19, 43, 37"},
        {"DrawRectangle", [&] { return DrawRectangle(-10, 140, 30, 300, 0xFF00FF00u, 1); }, "0, 140, 30, 150"},
        {"DrawDiscOrRing", [&] { return DrawDiscOrRing(20, 30, 10, 0xFF00FF00u, 1, 1); }, "9, 19, 31, 41"},
    };
    // Each case is run on a fresh log with the mode set again.
    for (const CASE &c : cases) {
        ASSERT_EQ(SetBlendMode(3, 128), 0);
        renderer_->ClearCalls();
        EXPECT_EQ(c.Draw(), 0) << c.Name;
        // The emulation passes are filled rectangles; the draw itself may be a different call.
        const auto passes = renderer_->CallsOf("Graphics_Backend_DrawFilledRect");
        // At least two passes are needed, one before and one after the draw.
        ASSERT_GE(passes.size(), 2u) << c.Name;
        const std::string rect = std::string(c.Rect) + ", ";
        // Both the first and the last pass start with the case's rectangle; the remaining fields,
        // the colour, are not compared.
        EXPECT_EQ(passes.front().compare(0, rect.size(), rect), 0) << c.Name << ": " << passes.front();
        EXPECT_EQ(passes.back().compare(0, rect.size(), rect), 0) << c.Name << ": " << passes.back();
        // After the passes the draw state holds mode 3 and parameter 128 again.
        EXPECT_EQ(GraphicsDrawState.BlendMode, 3) << c.Name;
        EXPECT_EQ(GraphicsDrawState.BlendParam, 128) << c.Name;
    }
    // A device that subtracts draws directly.
    GraphicsScreenState.SubtractBlendSupported = 1;
    // With SubtractBlendSupported set, the same mode must draw with no filled-rectangle pass at
    // all.
    renderer_->ClearCalls();
    EXPECT_EQ(DrawImage(0, 0, g, 1), 0);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_DrawFilledRect"), 0);
}

// An empty draw area makes every draw succeed without reaching the renderer, while a handle that
// names no graph fails with -1.
TEST_F(DrawTest, EmptyDrawAreaOrBadGraphDrawsNothing)
{
    const int g = graph_;
    // All-zero corners: this quad is only ever drawn into the empty area or with a bad handle.
    const float quad[16] = {};
    const SIMPLE_QUAD_PARAM param = {1, quad, g, 1};
    // Each draw takes the handle as a parameter, so the same list runs once with the fixture's
    // graph and once with g + 1.
    const std::function<int(int)> draws[] = {
        [](int h) { return DrawImage(1, 1, h, 1); },
        [](int h) { return DrawImageFloat(1, 1, h, 1); },
        [](int h) { return DrawImageStretched(1, 1, 9, 9, h, 1); },
        [](int h) { return DrawImageRotated(5, 5, 1, 1, h, 1, 0, 0); },
        [](int h) { return DrawImageQuadFloat(0, 0, 9, 0, 9, 9, 0, 9, h, 1); },
        [](int h) { return DrawImagePart(0, 0, 1, 1, 4, 4, h, 1, 1, 0); },
        [&](int h) {
            SIMPLE_QUAD_PARAM p = param;
            p.GraphHandle = h;
            return DrawImageSimpleQuad(&p);
        },
    };
    // Left and right are both 20, so the area has zero width.
    ASSERT_EQ(SetDrawClipRect(20, 0, 20, 100), 0);
    // The zero width is recorded as an empty draw area.
    EXPECT_EQ(GraphicsDrawState.DrawAreaEmpty, 1);
    for (const auto &draw : draws)
        EXPECT_EQ(draw(g), 0);
    // Rectangles and discs return 0 into the empty area too, and like the image draws produce no
    // draw call.
    EXPECT_EQ(DrawRectangle(0, 0, 50, 50, 0xFFFFFFFFu, 1), 0);
    EXPECT_EQ(DrawDiscOrRing(30, 30, 5, 0xFFFFFFFFu, 0, 3), 0);
    EXPECT_TRUE(DrawCalls().empty());

    // A real area again, so any -1 below comes from the handle and not from clipping.
    ASSERT_EQ(SetDrawClipRect(0, 0, 640, 480), 0);
    for (const auto &draw : draws)
        EXPECT_EQ(draw(g + 1), -1);
    // The float part and the mirrored draw refuse g + 1 the same way.
    EXPECT_EQ(DrawImagePartFloat(0, 0, 0, 0, 4, 4, g + 1, 1, 0, 0), -1);
    EXPECT_EQ(DrawImageMirrored(0, 0, g + 1, 1, 1, 1), -1);
    EXPECT_TRUE(DrawCalls().empty());
    // A queued draw of a graph before the engine runs has no device to reach.
    EngineInitialized = 0;
    // With EngineInitialized cleared, a draw of the fixture's valid graph fails with -1.
    EXPECT_EQ(DrawImage(1, 1, g, 1), -1);
    EXPECT_EQ(DrawImageSimpleQuad(&param), -1);
}

TEST_F(DrawTest, DiscsRingsRectanglesClearAndFlush)
{
    // A radius of -1 produces no renderer call, so the expected list below starts with the radius
    // 7 disc.
    EXPECT_EQ(DrawDiscOrRing(20, 30, -1, 0xFF112233u, 1, 1), 0);
    EXPECT_EQ(DrawDiscOrRing(20, 30, 7, 0xFF112233u, 1, 1), 0);
    // Thickness 2 goes to DrawCircleThick, which carries the thickness and not the fill flag.
    EXPECT_EQ(DrawDiscOrRing(20, 30, 7, 0xFF112233u, 1, 2), 0);
    // Fill flag 0 gives DrawRectOutline and 1 gives DrawFilledRect, with the corners passed
    // unchanged.
    EXPECT_EQ(DrawRectangle(1, 2, 3, 4, 0xFF112233u, 0), 0);
    EXPECT_EQ(DrawRectangle(1, 2, 3, 4, 0xFF112233u, 1), 0);
    EXPECT_EQ(DrawCalls(), (std::vector<std::string>{
                               "Graphics_Backend_DrawCircle(20, 30, 7, 0xFF112233, 1, 0, 0)",
                               // Any other thickness is a ring, the fill flag notwithstanding.
                               "Graphics_Backend_DrawCircleThick(20, 30, 7, 0xFF112233, 2)",
                               "Graphics_Backend_DrawRectOutline(1, 2, 3, 4, 0xFF112233)",
                               "Graphics_Backend_DrawFilledRect(1, 2, 3, 4, 0xFF112233)",
                           }));
    renderer_->ClearCalls();
    // The two rectangles differ only in the left edge.
    const RECT negative = {-1, 5, 10, 10}, rect = {1, 5, 10, 10};
    // A rectangle with a negative left clears the whole target: the renderer receives null instead
    // of the rectangle.
    EXPECT_EQ(ClearDrawTarget(&negative), 0);
    EXPECT_EQ(ClearDrawTarget(&rect), 0);
    // Flushing is its own renderer call, recorded with argument 0.
    EXPECT_EQ(FlushPendingDraws(), 0);
    EXPECT_EQ(renderer_->Calls(), (std::vector<std::string>{"Graphics_Backend_ClearTarget(null)",
                                                            "Graphics_Backend_ClearTarget((1,5,10,10))",
                                                            "Graphics_Backend_FlushVertices(0)"}));
}

// Where the caller's vertices arrive, through a renderer table that keeps the pointer.
const VERTEX2D *ReceivedVertices = nullptr;
// Stands in for the renderer's user-vertex entry and only records the pointer, so the test can
// tell whether the caller's array or a copy arrived.
int KeepVertices(const VERTEX2D *vertices, int, int, GRAPH_DATA *, int, int, int, int, int)
{
    ReceivedVertices = vertices;
    return 0;
}

// A tint or blend alpha is applied to a copy of the vertices; the caller's array is passed through
// only when nothing needs changing.
TEST_F(DrawTest, UserVerticesAreTintedInACopy)
{
    // A copy of the recorder's table, so only the user-vertex entry differs from it.
    GRAPHICS_BACKEND_TABLE table = *renderer_->Table();
    table.Graphics_Backend_DrawUserVertices = KeepVertices;
    // The previous table is kept and put back at the end of the test.
    const GRAPHICS_BACKEND_TABLE *before = Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, &table);
    // White, opaque vertices make any tint or alpha change visible in the copy.
    VERTEX2D vertices[3] = {};
    for (VERTEX2D &v : vertices)
        v.R = v.G = v.B = v.A = 255;
    // Untinted, with handle -5 the draw succeeds and the renderer gets the caller's own pointer.
    EXPECT_EQ(DrawUserVertices2D(vertices, 3, 4, -5, 1), 0);
    // Pointer equality proves no copy was made.
    EXPECT_EQ(ReceivedVertices, vertices);

    // A tint of 128, 255, 0 and blend mode 1 with parameter 64 should both show up in the copy.
    ASSERT_EQ(SetDrawTint(128, 255, 0), 0);
    ASSERT_EQ(SetBlendMode(1, 64), 0);
    // This draw uses the fixture's graph.
    EXPECT_EQ(DrawUserVertices2D(vertices, 3, 4, graph_, 1), 0);
    // From all-255 vertices the copy carries the tint's 128, 255, 0 and the blend parameter 64 as
    // alpha.
    ASSERT_NE(ReceivedVertices, vertices);
    EXPECT_EQ(ReceivedVertices[2].R, 128);
    EXPECT_EQ(ReceivedVertices[2].G, 255);
    EXPECT_EQ(ReceivedVertices[2].B, 0);
    EXPECT_EQ(ReceivedVertices[2].A, 64);
    EXPECT_EQ(vertices[2].R, 255);   // the caller's array stays as it was
    // With a tint set, a handle naming no graph still fails with -1.
    EXPECT_EQ(DrawUserVertices2D(vertices, 3, 4, graph_ + 1, 1), -1);
    // Restores the table saved above so later tests see the recorder again.
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, before);
}

// Each bad list is tried untinted and tinted, since the tinted path copies the vertices and has to
// reject the same input.
TEST_F(DrawTest, UserVertexListsThatCannotBeDrawnNeverReachTheRenderer)
{
    VERTEX2D vertices[3] = {};
    const struct {
        const char *Name;
        const VERTEX2D *Vertices;
        int Count, Kind;
    } cases[] = {
        {"no list", nullptr, 3, 4},
        {"no vertices", vertices, 0, 4},
        {"a negative count", vertices, -1, 4},
        {"kind 0", vertices, 3, 0},
        {"a kind past the triangle fan", vertices, 3, 7},
    };
    // Handle -5 is the one that succeeded untinted above, so the -1 comes from the list itself.
    for (const auto &c : cases) {
        EXPECT_EQ(DrawUserVertices2D(c.Vertices, c.Count, c.Kind, -5, 1), -1) << c.Name;
        // Tinting switches the draw onto the copying path.
        ASSERT_EQ(SetDrawTint(128, 255, 0), 0);
        EXPECT_EQ(DrawUserVertices2D(c.Vertices, c.Count, c.Kind, -5, 1), -1) << c.Name << ", tinted";
        // Back to white, so the next case's first call is untinted again.
        ASSERT_EQ(SetDrawTint(255, 255, 255), 0);
    }
    // No rejected list reached the renderer on either path.
    EXPECT_TRUE(renderer_->CallsOf("Graphics_Backend_DrawUserVertices").empty());
}

// ---- The ring's span table -----------------------------------------------------------------

class SpanTableTest : public testing::Test
{
protected:
    // These tests run without a session: they call the span-table builder directly and only need
    // the draw area in the global draw state.
    void SetUp() override
    {
        // The whole draw state is saved, because the tests overwrite the draw area, which is
        // global.
        saved_ = GraphicsDrawState;
        // A 64 x 64 area matches the 64-entry tables, so every row the area allows indexes a table
        // entry directly.
        GraphicsDrawState.DrawArea = {0, 0, 64, 64};
    }
    // Restores the saved state even when an assertion ended the test early.
    void TearDown() override { GraphicsDrawState = saved_; }
    GRAPHICS_DRAW_STATE saved_;
    // Zeroed, so a row the builder never writes keeps Flags 0.
    CIRCLE_SPAN table_[64] = {};
};

// The runs each row draws: outer left to inner left and inner right to outer right, or one run.
std::string Runs(const CIRCLE_SPAN &s)
{
    // Four ints of at most 11 characters each, two dashes, a space and the terminator come to
    // exactly 48 bytes.
    char text[48];
    // Two runs only when a flag in 0xC is set and the hole has width; otherwise the row is one run
    // from outer left to outer right.
    if ((s.Flags & 0xC) != 0 && s.InnerLeft < s.InnerRight)
        std::snprintf(text, sizeof text, "%d-%d %d-%d", s.OuterLeft, s.InnerLeft, s.InnerRight, s.OuterRight);
    else
        std::snprintf(text, sizeof text, "%d-%d", s.OuterLeft, s.OuterRight);
    return text;
}

TEST_F(SpanTableTest, RingAtTenTenWithRadiusThreeAndThicknessTwo)
{
    // Radius 3, thickness 2 gives an outer radius of 4 and an inner one of 3, so rows 6 to 14 are
    // filled.
    ASSERT_EQ(Graphics_Draw_FillCircleSpanTable(10, 10, 3, 2, table_), 0);
    // At the middle row 10 the outer edge is 6 to 14 and the hole runs from 7 to 13; at the top
    // and bottom rows 6 and 14 there is no hole, only the run 9-11.
    const std::vector<std::string> expected = {"9-11", "7-13",  "7-8 12-13", "6-7 13-14", "6-7 13-14",
                                               "6-7 13-14", "7-8 12-13", "7-13", "9-11"};
    std::vector<std::string> rows;
    for (int y = 6; y <= 14; y++)
        rows.push_back(Runs(table_[y]));
    EXPECT_EQ(rows, expected);
    // The rows just outside the outer radius are left with Flags 0.
    for (int y : {5, 15})
        EXPECT_EQ(table_[y].Flags, 0) << y;
}

TEST_F(SpanTableTest, ThicknessSetsTheOuterAndInnerRadiusAndRowsStayInTheDrawArea)
{
    struct CASE
    {
        int Thickness, Outer, Inner;
    };
    // The cases fit outer = radius + thickness / 2 and inner = radius - (thickness - 1) / 2 in
    // integer halves: thickness 4 on radius 10 gives 12 and 9, and thickness 1 gives 10 for both.
    for (const CASE c : {CASE{3, 11, 9}, CASE{4, 12, 9}, CASE{1, 10, 10}}) {
        CIRCLE_SPAN table[64] = {};
        Graphics_Draw_FillCircleSpanTable(30, 30, 10, c.Thickness, table);
        EXPECT_EQ(30 - table[30].OuterLeft, c.Outer) << c.Thickness;
        EXPECT_EQ(table[30].OuterRight - 30, c.Outer) << c.Thickness;
        EXPECT_EQ(30 - table[30].InnerLeft, c.Inner) << c.Thickness;
        // The top row of the outer circle has both low flag bits set, and the row above it has no
        // flags at all.
        EXPECT_EQ(table[30 - c.Outer].Flags & 3, 3) << c.Thickness;
        EXPECT_EQ(table[30 - c.Outer - 1].Flags, 0) << c.Thickness;
    }
    // Rows outside the draw area are not touched, even beyond the table.
    GraphicsDrawState.DrawArea = {0, 28, 64, 32};
    // The draw area now allows only rows 28 to 31; all other rows must stay zero.
    CIRCLE_SPAN table[64] = {};
    Graphics_Draw_FillCircleSpanTable(30, 30, 10, 3, table);
    // Checked over the whole table, not only near the centre.
    for (int y = 0; y < 64; y++)
        EXPECT_EQ(table[y].Flags != 0, y >= 28 && y < 32) << y;
    // The area ends at row 40 and so does this 40-entry table, while the ring reaches row 30 + 20
    // + 2 = 52.
    GraphicsDrawState.DrawArea = {0, 0, 64, 40};
    CIRCLE_SPAN small[40] = {};
    // Rows past the area's bottom are not written, so a table as tall as the area is enough.
    Graphics_Draw_FillCircleSpanTable(10, 30, 20, 5, small);
    EXPECT_NE(small[39].Flags, 0);
}

// Rings of huge radius or thickness, on the 64 x 64 draw area: the fields hold columns the
// draw can use, so a ring whose band covers the area fills every row, and one that misses it,
// or whose hole holds it, leaves every row dark. An inner radius below 0 leaves no hole. The
// rings that miss the area are controls: they only took a walk as long as their radius.
TEST_F(SpanTableTest, HugeRingsFillOrMissEveryRowWithinTheFields)
{
    struct CASE
    {
        int X, Y, Radius, Thickness;
        bool Fills;
    };
    // Examples: at INT_MIN with radius INT_MAX and thickness 1000, the centre plus the radius is
    // -1, so the band runs about from -500 to 499 and covers columns 0 to 63; with radius INT_MAX
    // - 64 and thickness 2 the outer edge ends at -1 - 64 + 1 = -64, left of column 0.
    const CASE cases[] = {
        {320, 32, 50, 65000, true},        {32, 32, 50, 70000, true},           {32, 32, 50, 1 << 29, true},
        {32, 32, 50, 1 << 30, true},       {32, 32, 50, INT_MAX, true},         {32, 32, INT_MAX, 1 << 30, false},
        {32, 32, 100000, 1000, false},     {32, INT_MAX, 1 << 30, 1 << 20, false},
        {INT_MIN, 32, INT_MAX, 1000, true},  {INT_MIN, 32, INT_MAX - 64, 2, false},
        {INT_MAX, 32, INT_MAX, INT_MAX, true},
    };
    // Each case starts from a zeroed table.
    for (const CASE &c : cases) {
        CIRCLE_SPAN table[64] = {};
        ASSERT_EQ(Graphics_Draw_FillCircleSpanTable(c.X, c.Y, c.Radius, c.Thickness, table), 0);
        // Every row of the area must be either fully lit or fully dark; anything in between fails.
        for (int y = 0; y < 64; y++) {
            // The columns of the area the row's runs cover, as the draws clip them.
            const CIRCLE_SPAN &s = table[y];
            int lit = 0;
            for (int x = 0; x < 64; x++) {
                // The same run rule as Runs, applied column by column within 0 to 63, as the draws
                // clip it.
                bool inside = s.Flags != 0 && x >= s.OuterLeft && x <= s.OuterRight;
                if (inside && (s.Flags & 0xC) != 0 && s.InnerLeft < s.InnerRight)
                    inside = x <= s.InnerLeft || x >= s.InnerRight;
                lit += inside ? 1 : 0;
            }
            // The message carries the case's numbers, because the table has no case names.
            EXPECT_EQ(lit, c.Fills ? 64 : 0) << c.X << ", " << c.Y << " radius " << c.Radius << " thickness "
                                             << c.Thickness << ", row " << y;
        }
    }
}

// ---- Software drawing -----------------------------------------------------------------------

// Software graphics on a 64 x 48 32-bit screen cleared to black.
class SoftwareDrawTest : public testing::Test
{
protected:
    // A software session of 64 x 48; the tests read and write its screen image directly.
    void SetUp() override
    {
        // The size given here is the size Pixel and Picture assume.
        session_.emplace(GraphicsSession::Software, 64, 48);
        ASSERT_EQ(session_->StartResult(), 0);
    }
    void TearDown() override { session_.reset(); }
    // Reads one screen pixel through the row pitch, dropping the fourth byte.
    static uint32_t Pixel(int x, int y)
    {
        const MEMIMG &s = GraphicsScreenState.MainScreenImage;
        // Rows are Pitch bytes apart, which may be more than four bytes per pixel.
        return reinterpret_cast<const uint32_t *>(s.Pixels + y * s.Store->Pitch)[x] & 0xFFFFFF;
    }
    // The screen as rows of '#' (the colour) and '.' (anything else), over a rectangle.
    static std::vector<std::string> Picture(int left, int top, int right, int bottom, uint32_t color)
    {
        // One string per row from top to bottom - 1, each right - left characters long.
        std::vector<std::string> rows;
        for (int y = top; y < bottom; y++) {
            std::string row;
            for (int x = left; x < right; x++)
                row += Pixel(x, y) == color ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }
    // A 32-bit software graph whose pixel (x, y) is 0x00XXYY01 (x + 1, y + 1).
    int Gradient(int width, int height)
    {
        GRAPH_CREATE_PARAM p;
        // These create parameters differ from DrawTest's, which passes 1 as the second argument.
        Graphics_Image_InitCreateParams(&p, 32, 0, 0);
        const int graph = Graphics_Image_CreateBlankGraph(&p, width, height, 0, 0, 0, 0, 0);
        const GRAPH_DATA *g = Graphics_Image_LookupGraph(graph, 0);
        // Writes the gradient straight into the graph's pixels, so every pixel differs and a
        // misplaced texel shows.
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                reinterpret_cast<uint32_t *>(g->Image.Pixels + y * g->Image.Store->Pitch)[x] =
                    uint32_t(x + 1) << 16 | uint32_t(y + 1) << 8 | 1u;
        return graph;
    }
    // The same value Gradient stores, for building expected pixels.
    static uint32_t GradientAt(int x, int y) { return uint32_t(x + 1) << 16 | uint32_t(y + 1) << 8 | 1u; }

    std::optional<GraphicsSession> session_;
};

// Rectangles cover left to right - 1 and top to bottom - 1: the outline from (1, 1) to (6, 5)
// spans columns 1 to 5 and rows 1 to 4.
TEST_F(SoftwareDrawTest, RectanglesFillAndOutlineTheirPixels)
{
    // The fourth byte is masked off to match what Pixel returns.
    const uint32_t red = MakeScreenColor(255, 0, 0) & 0xFFFFFF;
    EXPECT_EQ(DrawRectangle(1, 1, 6, 5, MakeScreenColor(255, 0, 0), 0), 0);
    EXPECT_EQ(DrawRectangle(8, 1, 11, 3, MakeScreenColor(255, 0, 0), 1), 0);
    EXPECT_EQ(Picture(0, 0, 12, 6, red), (std::vector<std::string>{"............",
                                                                   ".#####..###.",
                                                                   ".#...#..###.",
                                                                   ".#...#......",
                                                                   ".#####......",
                                                                   "............"}));
    // The draw area clips, and half the colour is blended in mode 1 with parameter 128.
    ASSERT_EQ(SetDrawClipRect(0, 0, 3, 48), 0);
    // With the area's right at 3, only columns 0 to 2 of the 10-wide rectangle are drawn.
    EXPECT_EQ(DrawRectangle(0, 10, 10, 11, MakeScreenColor(255, 0, 0), 1), 0);
    EXPECT_EQ(Picture(0, 10, 5, 11, red), std::vector<std::string>{"###.."});
    ASSERT_EQ(SetBlendMode(1, 128), 0);
    // White at parameter 128 over black: 255 × 128 / 256 = 127.5, floored to 127, 0x7F in each
    // channel.
    EXPECT_EQ(DrawRectangle(0, 20, 1, 21, MakeScreenColor(255, 255, 255), 1), 0);
    EXPECT_EQ(Pixel(0, 20), 0x7F7F7Fu);
    // A filled rectangle given lower edge first covers the same pixels.
    ASSERT_EQ(SetBlendMode(0, 255), 0);
    ASSERT_EQ(SetDrawClipRect(0, 0, 64, 48), 0);
    // Top 5 and bottom 1 are swapped; the fill covers rows 1 to 4, the same as a rectangle given
    // top first.
    EXPECT_EQ(DrawRectangle(20, 5, 25, 1, MakeScreenColor(255, 0, 0), 1), 0);
    EXPECT_EQ(Picture(19, 0, 26, 6, red), (std::vector<std::string>{".......",
                                                                    ".#####.",
                                                                    ".#####.",
                                                                    ".#####.",
                                                                    ".#####.",
                                                                    "......."}));
}

TEST_F(SoftwareDrawTest, RingsAndDiscsFollowTheSpanTable)
{
    const uint32_t white = MakeScreenColor(255, 255, 255);
    // The pixels drawn match the span table for the same ring: outer radius 4, hole radius 3, rows
    // 6 to 14.
    EXPECT_EQ(DrawDiscOrRing(10, 10, 3, white, 1, 2), 0);
    EXPECT_EQ(Picture(5, 6, 16, 15, 0xFFFFFF), (std::vector<std::string>{"....###....",
                                                                        "..#######..",
                                                                        "..##...##..",
                                                                        ".##.....##.",
                                                                        ".##.....##.",
                                                                        ".##.....##.",
                                                                        "..##...##..",
                                                                        "..#######..",
                                                                        "....###...."}));
    // A disc of radius 2 with thickness 1 and fill 1 is 5 pixels across at its widest.
    EXPECT_EQ(DrawDiscOrRing(40, 10, 2, white, 1, 1), 0);
    EXPECT_EQ(Picture(37, 7, 44, 14, 0xFFFFFF), (std::vector<std::string>{".......",
                                                                         "..###..",
                                                                         ".#####.",
                                                                         ".#####.",
                                                                         ".#####.",
                                                                         "..###..",
                                                                         "......."}));
    // Fill 0 draws only the outline of the same circle.
    EXPECT_EQ(DrawDiscOrRing(40, 30, 2, white, 0, 1), 0);
    EXPECT_EQ(Picture(37, 27, 44, 34, 0xFFFFFF), (std::vector<std::string>{".......",
                                                                          "..###..",
                                                                          ".#...#.",
                                                                          ".#...#.",
                                                                          ".#...#.",
                                                                          "..###..",
                                                                          "......."}));
}

TEST_F(SoftwareDrawTest, ImagesLandPixelForPixel)
{
    // A 4 x 3 gradient, so each case should cover columns 20 to 23 and rows 30 to 32.
    const int graph = Gradient(4, 3);
    ASSERT_GE(graph, 0);
    struct CASE
    {
        const char *Name;
        std::function<int()> Draw;
        int MirrorX, MirrorY;
    };
    // The float draw truncates (20.7, 30.2) to (20, 30); the rotated draw centred on (22, 31) at
    // scale 1 lands on the same rectangle, mirrored in x.
    const CASE cases[] = {
        {"DrawImage", [&] { return DrawImage(20, 30, graph, 0); }, 0, 0},
        {"DrawImageFloat", [&] { return DrawImageFloat(20.7f, 30.2f, graph, 0); }, 0, 0},
        {"DrawImageStretched", [&] { return DrawImageStretched(20, 30, 24, 33, graph, 0); }, 0, 0},
        {"DrawImageMirrored", [&] { return DrawImageMirrored(20, 30, graph, 0, 1, 1); }, 1, 1},
        {"DrawImageRotated", [&] { return DrawImageRotated(22, 31, 1.0, 0.0, graph, 0, 1, 0); }, 1, 0},
        {"DrawImageQuadFloat", [&] { return DrawImageQuadFloat(20, 30, 24, 30, 24, 33, 20, 33, graph, 0); }, 0, 0},
    };
    // Each case starts on a black screen and checks a margin around the image, where pixels must
    // stay 0.
    for (const CASE &c : cases) {
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        EXPECT_EQ(c.Draw(), 0) << c.Name;
        // At most three failures are reported per case, to keep the output short.
        int wrong = 0;
        for (int y = 28; y < 36; y++)
            for (int x = 18; x < 27; x++) {
                const bool inside = x >= 20 && x < 24 && y >= 30 && y < 33;
                // Mirroring flips the texel index within the image: column 23 shows texel 0 when
                // MirrorX is set.
                const int u = c.MirrorX ? 23 - x : x - 20, v = c.MirrorY ? 32 - y : y - 30;
                const uint32_t expected = inside ? GradientAt(u, v) : 0;
                if (Pixel(x, y) != expected && wrong++ < 3)
                    ADD_FAILURE() << c.Name << " at " << x << "," << y << ": " << std::hex << Pixel(x, y);
            }
    }
    // A stretched draw doubles every texel.
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    // Doubling 4 x 3 to 8 x 6: pixel (7, 5) shows texel (3, 2) and (2, 1) shows texel (1, 0).
    EXPECT_EQ(DrawImageStretched(0, 0, 8, 6, graph, 0), 0);
    EXPECT_EQ(Pixel(7, 5), GradientAt(3, 2));
    EXPECT_EQ(Pixel(2, 1), GradientAt(1, 0));
    // Only the overlap of a part with the draw area is drawn, and the area is back afterwards.
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    ASSERT_EQ(SetDrawClipRect(0, 0, 11, 48), 0);
    // The part from (1, 1), 3 x 2, drawn at (10, 10) with the area ending at column 11: only
    // column 10 lands, showing texel column 1.
    EXPECT_EQ(DrawImagePart(10, 10, 1, 1, 3, 2, graph, 0, 0, 0), 0);
    EXPECT_EQ(Pixel(10, 10), GradientAt(1, 1));
    EXPECT_EQ(Pixel(10, 11), GradientAt(1, 2));
    // Pixels outside the part or past the area stay black.
    EXPECT_EQ(Pixel(9, 9), 0u);
    EXPECT_EQ(Pixel(11, 10), 0u);
    // The part draw leaves both the draw area and the software clip rectangle at 11.
    EXPECT_EQ(GraphicsDrawState.DrawArea.right, 11);
    EXPECT_EQ(MemImgDrawState.ClipRect.right, 11);
    // At (30, 30) the part is entirely outside the area, so nothing lands and the draw still
    // returns 0.
    EXPECT_EQ(DrawImagePartFloat(30, 30, 2, 0, 2, 3, graph, 0, 0, 0), 0);
    EXPECT_EQ(Pixel(30, 30), 0u);   // outside the area
    ASSERT_EQ(SetDrawClipRect(0, 0, 64, 48), 0);
    // With the full area the same part lands: pixel (30, 30) is texel (2, 0).
    EXPECT_EQ(DrawImagePartFloat(30, 30, 2, 0, 2, 3, graph, 0, 0, 0), 0);
    EXPECT_EQ(Pixel(30, 30), GradientAt(2, 0));
    // The part is 2 wide, so column 32 stays black.
    EXPECT_EQ(Pixel(32, 30), 0u);
}

// Mode 1 moves each channel of the screen toward the image by P / 256, flooring, and leaves
// the screen's fourth byte.
TEST_F(SoftwareDrawTest, AnImageBlendsIntoTheScreenInMode1)
{
    // The gradient is drawn over a screen filled with one known colour, 0x00C0A0F0.
    const int graph = Gradient(4, 3);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    const MEMIMG &screen = GraphicsScreenState.MainScreenImage;
    // The whole screen is filled, so the margin checked around the image has a known value.
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++)
            reinterpret_cast<uint32_t *>(screen.Pixels + y * screen.Store->Pitch)[x] = 0x00C0A0F0;
    ASSERT_EQ(SetBlendMode(1, 200), 0);
    // Mode 1 at parameter 200, then back to mode 0 so later draws are unblended.
    EXPECT_EQ(DrawImage(10, 5, graph, 0), 0);
    ASSERT_EQ(SetBlendMode(0, 255), 0);
    for (int y = 4; y < 9; y++)
        for (int x = 9; x < 15; x++) {
            uint32_t expected = 0x00C0A0F0;
            if (x >= 10 && x < 14 && y >= 5 && y < 8) {
                const uint32_t s = GradientAt(x - 10, y - 5);
                expected = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    // Each channel of the source and destination is taken separately, from the
                    // lowest byte up.
                    const int sc = int(s >> shift & 0xFF), dc = int(0x00C0A0F0u >> shift & 0xFF);
                    // Example: at (10, 5) the blue channel has source 1 and screen 0xF0 = 240, so
                    // the difference is (1 - 240) × 200 = -47800.
                    const int diff = (sc - dc) * 200;
                    // Negative differences are rounded toward minus infinity: -47800 / 256 is
                    // -186.7, floored to -187, giving 240 - 187 = 53.
                    expected |= uint32_t(dc + (diff >= 0 ? diff / 256 : -((-diff + 255) / 256))) << shift;
                }
            }
            EXPECT_EQ(Pixel(x, y), expected) << x << "," << y;
        }
}

// A loaded 3 x 2 picture whose pixel (x, y) is color(x, y).
uint32_t LoadedColor(int x, int y)
{
    // Red steps by 0x10 per column, green by 0x20 per row, and blue is always 0x33, so no loaded
    // pixel is ever 0.
    return uint32_t(0x10 * (x + 1)) << 16 | uint32_t(0x20 * (y + 1)) << 8 | 0x33u;
}

int LoadSmallPicture()
{
    NimbalTest::BmpLayout bmp;
    bmp.Width = 3;
    bmp.Height = 2;
    // Rows are written from y = 1 down to y = 0, and each pixel as three bytes from the lowest:
    // blue, green, red.
    for (int y = 1; y >= 0; y--) {   // bottom-up rows of 24-bit pixels, padded to 4 bytes
        for (int x = 0; x < 3; x++)
            for (int shift : {0, 8, 16})
                bmp.Data.push_back(uint8_t(LoadedColor(x, y) >> shift));
        // 9 bytes of pixels plus 3 of padding make each row 12 bytes.
        bmp.Data.resize(bmp.Data.size() + 3);
    }
    // The file is written first, then loaded by name as a graph.
    NimbalTest::WriteTestFile(L"small.bmp", NimbalTest::MakeBmp(bmp));
    return LoadGraphFromFile("small.bmp", 0);
}

// The picture stretched over 7 x 10 pixels with both edge pairs reversed: mirrored, each
// destination pixel showing the source pixel its left and top edges fall in (16.16 steps of
// 7 / 3 and 5 pixels per source pixel).
TEST_F(SoftwareDrawTest, AStretchedImageWithReversedEdgesLandsMirrored)
{
    // Loaded from the 3 x 2 test bitmap.
    const int graph = LoadSmallPicture();
    ASSERT_GE(graph, 0);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    // Left 27 and right 20, top 40 and bottom 30: both pairs reversed, covering x 20 to 26 and y
    // 30 to 39.
    EXPECT_EQ(DrawImageStretched(27, 40, 20, 30, graph, 0), 0);
    // The source column each destination column 20 to 26 shows, from right to left.
    const int columns[7] = {2, 2, 2, 1, 1, 0, 0};
    for (int y = 29; y < 41; y++)
        for (int x = 19; x < 28; x++) {
            const bool inside = x >= 20 && x < 27 && y >= 30 && y < 40;
            // The upper five rows show source row 1 and the lower five show row 0.
            EXPECT_EQ(Pixel(x, y), inside ? LoadedColor(columns[x - 20], y < 35 ? 1 : 0) : 0u) << x << "," << y;
        }
}

// A free quadrangle is the image's two textured triangles, corners taken to whole pixels by
// floor, in the blend mode of the draw state, their shared edge drawn once: the screen equals
// the triangle kernel's picture on a copy of it. Across the top and left edges a 1:1 quad still lands texel for texel.
TEST_F(SoftwareDrawTest, AQuadrangleIsTwoTexturedTrianglesInTheBlendMode)
{
    // The same three blend modes are checked against the kernel drawing on a copy of the screen.
    const int graph = LoadSmallPicture();
    ASSERT_GE(graph, 0);
    const MEMIMG &screen = GraphicsScreenState.MainScreenImage;
    // The byte size of the screen, including any pitch padding, for copying and comparing.
    const size_t bytes = size_t(screen.Store->Pitch) * size_t(screen.Height);
    // Corners in clockwise order; floored they are (10, 5), (31, 9), (25, 30) and (6, 24).
    const float corners[8] = {10.7f, 5.2f, 31.5f, 9.9f, 25.3f, 30.f, 6.9f, 24.5f};
    for (const int mode : {0, 1, 2}) {
        const int param = mode == 0 ? 255 : mode == 1 ? 128 : 200;
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        // The background varies by column, so blending over it gives results that differ from
        // pixel to pixel.
        for (int y = 0; y < screen.Height; y++)
            for (int x = 0; x < screen.Width; x++)
                reinterpret_cast<uint32_t *>(screen.Pixels + y * screen.Store->Pitch)[x] = 0x00405060u + uint32_t(x);
        // A separate image with the screen's size, pitch and colour type, so a byte-wise
        // comparison is meaningful.
        MEMIMG expected = {};
        ASSERT_EQ(MemImg_Create(&expected, screen.Width, screen.Height, screen.Store->Pitch, 0, screen.Store->ColorType,
                                0, 0, 0, nullptr),
                  0);
        // The copy is made before the draw.
        std::memcpy(expected.Pixels, screen.Pixels, bytes);
        ASSERT_EQ(SetBlendMode(mode, param), 0);
        EXPECT_EQ(DrawImageQuadFloat(corners[0], corners[1], corners[2], corners[3], corners[4], corners[5],
                                     corners[6], corners[7], graph, 0),
                  0);
        const MEMIMG &image = Graphics_Image_LookupGraph(graph, 0)->Image;
        // The floored corners in image order, the third and fourth clockwise corners swapped, with
        // texel coordinates 3 and 2 for the picture's right and bottom edges.
        const MEMIMG_VERTEX v[4] = {{10, 5, 0, 0}, {31, 9, 3, 0}, {6, 24, 0, 2}, {25, 30, 3, 2}};
        const RECT clip = {0, 0, screen.Width, screen.Height};
        MemImg_SetClipRect(&clip);
        MemImg_SetBlend(mode, param);
        // Draws the reference picture with the same clip and blend settings the draw used.
        MemImg_DrawTrianglePair(&expected, &image, v, 0, nullptr);
        // Makes sure the draw changed the screen, so an equal comparison cannot come from two
        // untouched images.
        EXPECT_NE(Pixel(10, 5), 0x00405060u + 10) << "mode " << mode << ": the quad's first corner was not drawn";
        EXPECT_EQ(std::memcmp(screen.Pixels, expected.Pixels, bytes), 0) << "mode " << mode;
        MemImg_Release(&expected);
    }
    ASSERT_EQ(SetBlendMode(0, 255), 0);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    // Floored, the corners are (-2, -1) to (1, 1): the 3 x 2 picture at 1:1, mostly off screen.
    EXPECT_EQ(DrawImageQuadFloat(-1.5f, -0.5f, 1.5f, -0.5f, 1.5f, 1.5f, -1.5f, 1.5f, graph, 0), 0);
    // Column 0 is source column 0 - (-2) = 2 and row 0 is source row 0 - (-1) = 1.
    EXPECT_EQ(Pixel(0, 0), LoadedColor(2, 1));
    EXPECT_EQ(Pixel(1, 0), 0u);
    EXPECT_EQ(Pixel(0, 1), 0u);
}

// A turned and scaled graph lands where the rotated blit puts it; mirrored in x, in y or both
// it is the unmirrored picture flipped on the pixels that picture covers.
TEST_F(SoftwareDrawTest, ARotatedImageLandsTurnedScaledAndMirrored)
{
    // Each check below starts from a black screen.
    const int graph = LoadSmallPicture();
    ASSERT_GE(graph, 0);
    const MEMIMG &screen = GraphicsScreenState.MainScreenImage;
    // Angle 0, scale 1: the picture's middle (column 1, row 1) on the centre.
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    // At angle 0 and scale 1 the 3 x 2 picture covers x 29 to 31 and y 19 to 20.
    EXPECT_EQ(DrawImageRotated(30, 20, 1.0, 0.0, graph, 0, 0, 0), 0);
    for (int y = 18; y < 23; y++)
        for (int x = 27; x < 33; x++) {
            // The area just around the picture must stay black.
            const bool inside = x >= 29 && x < 32 && y >= 19 && y < 21;
            EXPECT_EQ(Pixel(x, y), inside ? LoadedColor(x - 29, y - 19) : 0u) << x << "," << y;
        }
    // Turned a quarter clockwise and doubled: column i, row j on the 2 x 2 block at
    // (31 - 2 j, 18 + 2 i).
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    // Each source pixel becomes a 2 x 2 block; k walks the block's four pixels.
    EXPECT_EQ(DrawImageRotated(30, 20, 2.0, 3.14159265358979 / 2, graph, 0, 0, 0), 0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 2; j++)
            for (int k = 0; k < 4; k++)
                EXPECT_EQ(Pixel(31 - 2 * j + (k & 1), 18 + 2 * i + (k >> 1)), LoadedColor(i, j)) << i << "," << j;
    // Mirrored: the unmirrored picture flipped within the pixels it covers.
    const size_t bytes = size_t(screen.Store->Pitch) * size_t(screen.Height);
    // Mirroring is checked at both scales against the unmirrored picture.
    for (const double scale : {1.0, 2.0}) {
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        EXPECT_EQ(DrawImageRotated(30, 20, scale, 0.0, graph, 0, 0, 0), 0);
        // The unmirrored screen is kept, because the next clears wipe it.
        const std::vector<uint8_t> plain(screen.Pixels, screen.Pixels + bytes);
        auto plainAt = [&](int x, int y) {
            return reinterpret_cast<const uint32_t *>(plain.data() + y * screen.Store->Pitch)[x] & 0xFFFFFF;
        };
        // The box of lit pixels; since every loaded colour has blue 0x33, every pixel the picture
        // covers counts.
        int x0 = 64, y0 = 48, x1 = -1, y1 = -1;
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++)
                if (plainAt(x, y) != 0) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        // Flags 1, 2 and 3: mirrored in x, in y and in both.
        for (int flags = 1; flags < 4; flags++) {
            const int mx = flags & 1, my = flags >> 1;
            ASSERT_EQ(ClearDrawTarget(nullptr), 0);
            EXPECT_EQ(DrawImageRotated(30, 20, scale, 0.0, graph, 0, mx, my), 0);
            int wrong = 0;
            for (int y = 0; y < 48; y++)
                for (int x = 0; x < 64; x++) {
                    const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
                    // Inside the box the expected pixel is the box-mirrored one; outside, black.
                    const uint32_t expected = inside ? plainAt(mx ? x0 + x1 - x : x, my ? y0 + y1 - y : y) : 0;
                    if (Pixel(x, y) != expected && wrong++ < 3)
                        ADD_FAILURE() << "scale " << scale << " mirror " << mx << my << " at " << x << "," << y;
                }
        }
    }
}

TEST_F(SoftwareDrawTest, TransparencySkipsTheColourKey)
{
    // The colour key is set on the graph's store, and each draw's transparency flag decides
    // whether it is skipped.
    const int graph = Gradient(4, 3);
    GRAPH_DATA *g = Graphics_Image_LookupGraph(graph, 0);
    // Set directly on the store of the graph created just before.
    g->Image.Store->UseTransparent = 1;
    g->Image.Store->TransparentColor = GradientAt(1, 1);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    // With transparency 1 the key pixel (1, 1) is skipped and stays black, while its neighbour is
    // drawn.
    EXPECT_EQ(DrawImage(0, 0, graph, 1), 0);
    EXPECT_EQ(Pixel(1, 1), 0u);
    EXPECT_EQ(Pixel(2, 1), GradientAt(2, 1));
    // With transparency 0 the same key pixel is drawn.
    EXPECT_EQ(DrawImage(0, 0, graph, 0), 0);
    EXPECT_EQ(Pixel(1, 1), GradientAt(1, 1));
}

// Through a blend graph of one byte a pixel software wipes as the devices do: a sharp wipe at
// 128 lets the values from 128 up through. A cross-fade, an alpha cut and a colour blend graph
// it cannot draw: the draw fails and leaves the screen.
TEST_F(SoftwareDrawTest, ADrawThroughABlendGraphItCannotWipeByFails)
{
    GRAPH_CREATE_PARAM p;
    Graphics_Image_InitCreateParams(&p, 32, 0, 0);
    const int image = Graphics_Image_CreateBlankGraph(&p, 4, 3, 0, 0, 0, 0, 0);
    ASSERT_EQ(Graphics_Image_FillGraphWithParams(image, 200, 100, 50, 255, 0), 0);
    // BlendGraph set on the same parameters gives a one-byte graph, which the assertion below
    // confirms.
    p.BlendGraph = 1;
    const int oneByte = Graphics_Image_CreateBlankGraph(&p, 4, 3, 0, 0, 0, 0, 0);
    ASSERT_GE(oneByte, 0);
    const MEMIMG &values = Graphics_Image_LookupGraph(oneByte, 0)->Image;
    // The wipe relies on this one-byte layout.
    ASSERT_EQ(values.Store->ColorType, MEMIMG_COLOR_SINGLE8);
    const uint8_t kValues[3][4] = {{0, 127, 128, 255}, {60, 200, 100, 130}, {10, 20, 250, 128}};
    for (int y = 0; y < 3; y++)
        std::memcpy(values.Pixels + y * values.Store->Pitch, kValues[y], 4);
    const int colour = Gradient(4, 3);
    // Mode 0 moves the screen toward the image by 255 / 256 where the wipe lets it through.
    const uint32_t drawn = uint32_t(200 * 255 / 256) << 16 | uint32_t(100 * 255 / 256) << 8 | uint32_t(50 * 255 / 256);
    const std::vector<std::string> none = {"....", "....", "...."};
    struct CASE
    {
        const char *Name;
        int Blend, Type, Result;
        std::vector<std::string> Want;
    };
    const CASE cases[] = {
        {"a wipe at 128", oneByte, 1, 0, {"..##", ".#.#", "..##"}},
        {"a cross-fade", oneByte, 0, -1, none},
        {"an alpha cut", oneByte, 2, -1, none},
        {"a wipe through a colour blend graph", colour, 1, -1, none},
    };
    for (const CASE &c : cases) {
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        // Parameter 128 is the wipe's threshold: in the first case values from 128 up pass, row
        // 0's 0, 127, 128, 255 giving "..##".
        ASSERT_EQ(SetDrawBlendImage(c.Blend, c.Type, 128, 0), 0) << c.Name;
        EXPECT_EQ(DrawImage(10, 10, image, 0), c.Result) << c.Name;
        EXPECT_EQ(Picture(10, 10, 14, 13, drawn), c.Want) << c.Name;
    }
    // Removes the blend graph, so the last draw must succeed without one.
    SetDrawBlendImage(-1, 0, 0);
    EXPECT_EQ(DrawImage(10, 10, image, 0), 0) << "without a blend graph";
}

}  // namespace
