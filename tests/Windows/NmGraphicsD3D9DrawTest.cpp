// Direct3D 9 image and primitive draws on a recording device: draw calls per frame, vertex
// positions and texture coordinates (half-pixel shift, clipping, rotation snapping) and the
// solid draws' colours and bands.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmRecordingD3D9Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingD3D9Device;

namespace {

// A one-piece graph of w x h in a texture of tw x th; its texture is a fake pointer.
struct FakeGraph
{
    GRAPH_TEXTURE_D3D9 Objects = {};
    GRAPH_TEXPIECE Piece = {};
    std::vector<uint8_t> SetMemory;
    GRAPH_DATA Graph = {};

    // The texture is only a number: 0x1000 and 0x2000 are two textures, and graphs given 0x1000
    // share one.
    FakeGraph(int w, int h, int tw, int th, uintptr_t texture, bool alpha = false)
        : SetMemory(sizeof(GRAPH_TEXSET) + sizeof(GRAPH_TEXPIECE))
    {
        Objects.Texture = reinterpret_cast<IDirect3DBaseTexture9 *>(texture);
        Piece = {&Objects, 0, 0, w, h, tw, th};
        // SetMemory holds a GRAPH_TEXSET with room for one GRAPH_TEXPIECE after it, which
        // Pieces[0] is written into; the vector keeps it alive as long as the FakeGraph.
        auto *set = reinterpret_cast<GRAPH_TEXSET *>(SetMemory.data());
        set->Format.AlphaChannel = alpha ? 1 : 0;
        set->PieceCount = 1;
        set->Pieces[0] = Piece;
        Graph.TexSet = set;
        Graph.Width = w;
        Graph.Height = h;
        Graph.WidthF = float(w);
        Graph.HeightF = float(h);
        Graph.DrawPieceCount = 1;
        GRAPH_DRAWPIECE &p = Graph.DrawPieces[0];
        // The draw piece points into the set's copy of Piece, not the member Piece.
        p.TexPiece = &set->Pieces[0];
        // Texture coordinates of the graph's far edges: 8 x 8 in 16 x 16 gives u = v = 0.5, and a
        // graph that fills its texture gives 1.
        const float u = float(w) / float(tw), v = float(h) / float(th);
        // Corners in the order top-left, top-right, bottom-left, bottom-right, each as a position
        // and then a texture coordinate.
        p.Vertex[0] = {0.0f, 0.0f, 0.0f, 0.0f};
        p.Vertex[1] = {float(w), 0.0f, u, 0.0f};
        p.Vertex[2] = {0.0f, float(h), 0.0f, v};
        p.Vertex[3] = {float(w), float(h), u, v};
    }
};

class D3D9Draw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The draw state is global, so it is saved here and restored in TearDown; the 640 x 480
        // area, white tint and modes set for these tests do not reach other suites.
        saved_ = GraphicsDrawState;
        GraphicsDrawState.DrawArea = {0, 0, 640, 480};
        GraphicsDrawState.FilterMode = 0;
        GraphicsDrawState.BlendMode = 0;
        GraphicsDrawState.Tint = 0xFFFFFF;
        GraphicsDrawState.AlphaTestMode = -1;
    }
    void TearDown() override { GraphicsDrawState = saved_; }

    // Reads the vertex bytes the device recorded for one draw call as textured vertices; at()
    // throws when fewer draws were recorded.
    const VERTEX_TEX_2D *Textured(size_t draw) const
    {
        return reinterpret_cast<const VERTEX_TEX_2D *>(device.Draws.at(draw).Vertices.data());
    }

    // Draws and Count report what reached the device since its construction or the last Clear.
    RecordingD3D9Device device;
    GRAPHICS_DRAW_STATE saved_;
};

TEST_F(D3D9Draw, OneGraphBatchesAndTwoGraphsDoNot)
{
    FakeGraph a(32, 32, 32, 32, 0x1000), b(32, 32, 32, 32, 0x2000);
    // One texture: 1000 quads need only 3 calls, so each call carries hundreds of quads. Positions
    // i % 600 keep every quad inside the 640-wide area.
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(Graphics_Backend_DrawImage_D3D9(i % 600, 10, float(i % 600), 10.0f, &a.Graph, nullptr, 1, 1), 0);
    Graphics_Backend_FlushVertices_D3D9(0);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 3);

    device.Clear();
    for (int i = 0; i < 1000; i++)
        Graphics_Backend_DrawImage_D3D9(10, 10, 10.0f, 10.0f, i % 2 ? &b.Graph : &a.Graph, nullptr, 1, 1);
    Graphics_Backend_FlushVertices_D3D9(0);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 1000);

    // Two cells of one sheet share its texture: they batch like one graph.
    FakeGraph left(16, 32, 32, 32, 0x1000), right(16, 32, 32, 32, 0x1000);
    for (GRAPH_VERTEX &v : right.Graph.DrawPieces[0].Vertex)
        v.U += 0.5f;
    device.Clear();
    for (int i = 0; i < 1000; i++)
        Graphics_Backend_DrawImage_D3D9(10, 10, 10.0f, 10.0f, i % 2 ? &right.Graph : &left.Graph, nullptr, 1, 1);
    Graphics_Backend_FlushVertices_D3D9(0);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 3);
}

TEST_F(D3D9Draw, SimpleQuadsTakeTheCallersCornersAsPixelEdgesAndColourEveryVertex)
{
    FakeGraph g(8, 8, 16, 16, 0x1000);
    D3D9Batch.DrawColor = 0x80FF8040;
    const float corners[32] = {10, 20, 0.0f,  0.0f, 18, 20, 0.5f,  0.0f, 10, 28, 0.0f,  0.5f, 18, 28, 0.5f,  0.5f,
                               30, 40, 0.25f, 0.0f, 34, 40, 0.0f,  0.0f, 30, 44, 0.25f, 0.25f, 34, 44, 0.0f, 0.25f};
    // QuadCount 2 over 32 floats: each quad is four corners of X, Y, U, V.
    SIMPLE_QUAD_PARAM block = {2, corners, 0, 1};
    ASSERT_EQ(Graphics_Backend_DrawImageSimpleQuad_D3D9(&block, &g.Graph, nullptr), 0);
    block.QuadCount = 0;
    // Zero quads succeed and add no vertices, as the single draw below shows.
    EXPECT_EQ(Graphics_Backend_DrawImageSimpleQuad_D3D9(&block, &g.Graph, nullptr), 0);
    Graphics_Backend_FlushVertices_D3D9(0);
    ASSERT_EQ(device.Draws.size(), 1u);
    // Two quads of two triangles each.
    ASSERT_EQ(device.Draws[0].PrimitiveCount, 4u);
    const VERTEX_TEX_2D *v = Textured(0);
    // Corners TL, TR, BL, BR, BL, TR, half a pixel up and left of the pixel edges given.
    const int order[6] = {0, 1, 2, 3, 2, 1};
    for (int q = 0; q < 2; q++)
        for (int i = 0; i < 6; i++) {
            const float *c = corners + q * 16 + order[i] * 4;
            const VERTEX_TEX_2D &x = v[q * 6 + i];
            EXPECT_EQ(x.X, c[0] - 0.5f) << q << ", " << i;
            EXPECT_EQ(x.Y, c[1] - 0.5f) << q << ", " << i;
            EXPECT_EQ(x.U, c[2]) << q << ", " << i;
            EXPECT_EQ(x.V, c[3]) << q << ", " << i;
            // Every vertex takes D3D9Batch.DrawColor unchanged, alpha included.
            EXPECT_EQ(x.Diffuse, 0x80FF8040u) << q << ", " << i;
        }

    // A graph of two draw pieces has no one set of texture coordinates: refused, nothing drawn.
    g.Graph.DrawPieceCount = 2;
    g.Graph.DrawPieces[1] = g.Graph.DrawPieces[0];
    block.QuadCount = 1;
    device.Clear();
    EXPECT_EQ(Graphics_Backend_DrawImageSimpleQuad_D3D9(&block, &g.Graph, nullptr), -1);
    Graphics_Backend_FlushVertices_D3D9(0);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 0);
}

TEST_F(D3D9Draw, ABatchWithoutRoomFailsTheDrawAndWritesNothing)
{
    FakeGraph g(8, 8, 16, 16, 0x1000);
    // More than an empty array holds.
    D3D9Batch.Kind = 1;
    Graphics_D3D9_Batch_Reset();
    EXPECT_EQ(Graphics_D3D9_Batch_Reserve(D3D9BatchSlots[1].Capacity, D3DPT_TRIANGLELIST), nullptr);
    EXPECT_EQ(D3D9Batch.Count, 0);

    // No arrays at all (the device set-up has not run): every batched draw refuses.
    uint8_t *saved[6];
    // The six arrays are restored before Reset; otherwise every later test would draw with null
    // arrays.
    std::copy(std::begin(D3D9Batch.Arrays), std::end(D3D9Batch.Arrays), saved);
    std::fill(std::begin(D3D9Batch.Arrays), std::end(D3D9Batch.Arrays), nullptr);
    const float corners[16] = {0, 0, 0, 0, 8, 0, 1, 0, 0, 8, 0, 1, 8, 8, 1, 1};
    const SIMPLE_QUAD_PARAM block = {1, corners, 0, 1};
    const float quad[8] = {0, 0, 8, 0, 0, 8, 8, 8};
    // The initializer makes each draw call here, while the arrays are still null, before the
    // restore below.
    const struct {
        const char *Name;
        int Result;
    } cases[] = {
        {"image", Graphics_Backend_DrawImage_D3D9(4, 4, 4.0f, 4.0f, &g.Graph, nullptr, 1, 1)},
        {"stretched", Graphics_Backend_DrawImageStretched_D3D9(0, 0, 9, 9, 0, 0, 9, 9, &g.Graph, nullptr, 1, 1)},
        {"rotated", Graphics_Backend_DrawImageRotated_D3D9(9, 9, 9, 9, 1.0, 0.5, &g.Graph, nullptr, 1, 0, 0, 1)},
        {"quad", Graphics_Backend_DrawImageQuad_D3D9(quad[0], quad[1], quad[2], quad[3], quad[4], quad[5], quad[6],
                                                     quad[7], &g.Graph, nullptr, 1, 0)},
        {"simple quad", Graphics_Backend_DrawImageSimpleQuad_D3D9(&block, &g.Graph, nullptr)},
        {"filled rectangle", Graphics_Backend_DrawFilledRect_D3D9(0, 0, 9, 9, 0xFFFFFF)},
        {"outline", Graphics_Backend_DrawRectOutline_D3D9(0, 0, 9, 9, 0xFFFFFF)},
    };
    // The flush also runs with null arrays, and the call count below shows that nothing was sent.
    Graphics_Backend_FlushVertices_D3D9(0);
    std::copy(std::begin(saved), std::end(saved), D3D9Batch.Arrays);
    Graphics_D3D9_Batch_Reset();
    for (const auto &c : cases)
        EXPECT_EQ(c.Result, -1) << c.Name;
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 0);
    // Count stays 0: a refused draw reserves nothing.
    EXPECT_EQ(D3D9Batch.Count, 0);
}

TEST_F(D3D9Draw, ImageCornersSitHalfAPixelUpLeftAndClipWithTheirTexels)
{
    FakeGraph g(8, 8, 16, 16, 0x1000);
    Graphics_Backend_DrawImage_D3D9(10, 20, 10.0f, 20.0f, &g.Graph, nullptr, 1, 1);
    // At x = -4 the quad spans -4.5 to 3.5 and is cut at the area's left edge 0, 4.5 pixels in.
    Graphics_Backend_DrawImage_D3D9(-4, 0, -4.0f, 0.0f, &g.Graph, nullptr, 1, 1);
    // Lies entirely right of the 640-wide area: accepted with 0 but adds no quad, so the draw
    // holds only two.
    EXPECT_EQ(Graphics_Backend_DrawImage_D3D9(700, 0, 700.0f, 0.0f, &g.Graph, nullptr, 1, 1), 0);
    Graphics_Backend_FlushVertices_D3D9(0);
    ASSERT_EQ(device.Draws.size(), 1u);
    ASSERT_EQ(device.Draws[0].PrimitiveCount, 4u);
    const VERTEX_TEX_2D *v = Textured(0);
    EXPECT_FLOAT_EQ(v[0].X, 9.5f);
    EXPECT_FLOAT_EQ(v[0].Y, 19.5f);
    // Right edge 10 + 8 - 0.5 = 17.5; V is 8 / 16 = 0.5.
    EXPECT_FLOAT_EQ(v[3].X, 17.5f);
    EXPECT_FLOAT_EQ(v[3].V, 0.5f);
    EXPECT_EQ(v[0].Diffuse, 0xFFFFFFFFu);
    // The clipped quad starts at the draw area's edge, its texture 4.5 texels in.
    EXPECT_FLOAT_EQ(v[6].X, 0.0f);
    EXPECT_FLOAT_EQ(v[6].U, 4.5f / 16.0f);
    EXPECT_FLOAT_EQ(v[6 + 1].X, 3.5f);
}

TEST_F(D3D9Draw, OddImageAtARightAngleSnapsToPixels)
{
    FakeGraph g(5, 5, 8, 8, 0x1000);
    const double halfPi = 1.5707963267948966;
    // Odd size centred at 100, 100: the corner at (-2.5, -2.5) from the centre maps to (2.5, -2.5)
    // under a quarter turn.
    Graphics_Backend_DrawImageRotated_D3D9(100, 100, 100.0f, 100.0f, 1.0, halfPi, &g.Graph, nullptr, 1, 0, 0, 1);
    Graphics_Backend_DrawImageRotated_D3D9(100, 100, 100.0f, 100.0f, 1.0, 0.5, &g.Graph, nullptr, 1, 0, 0, 1);
    Graphics_Backend_FlushVertices_D3D9(0);
    const VERTEX_TEX_2D *v = Textured(0);
    // Top-left corner: rotated to (102.5, 97.5), both coordinates moved by -0.5.
    EXPECT_NEAR(v[0].X, 102.0f, 1e-4);
    EXPECT_NEAR(v[0].Y, 97.0f, 1e-4);
    // At 0.5 radians neither snapping nor the half-pixel move applies: 100 - 2.5 cos 0.5 + 2.5 sin
    // 0.5 is about 99.005.
    const float x = float(100.0 + (-2.5 * std::cos(0.5) + 2.5 * std::sin(0.5)));
    EXPECT_NEAR(v[6].X, x, 1e-4);
}

TEST_F(D3D9Draw, EvenImageRotatedKeepsItsPixelsOnThePixelGrid)
{
    FakeGraph g(4, 4, 4, 4, 0x1000);
    Graphics_Backend_DrawImageRotated_D3D9(50, 50, 50.0f, 50.0f, 1.0, 1.5707963267948966, &g.Graph, nullptr, 1, 0, 0,
                                           1);
    Graphics_Backend_FlushVertices_D3D9(0);
    const VERTEX_TEX_2D *v = Textured(0);
    // Centre (49.5, 49.5), pivot (2, 2): the top-left corner turns to (51.5, 47.5).
    EXPECT_NEAR(v[0].X, 51.5f, 1e-4);
    EXPECT_NEAR(v[0].Y, 47.5f, 1e-4);
}

TEST_F(D3D9Draw, StretchWithReversedCornersMirrors)
{
    FakeGraph g(8, 8, 8, 8, 0x1000);
    // Zero width (x from 5 to 5) is refused with -1 and draws nothing, so the mirrored draw is
    // draw 0.
    EXPECT_EQ(Graphics_Backend_DrawImageStretched_D3D9(5, 5, 5, 9, 5.0f, 5.0f, 5.0f, 9.0f, &g.Graph, nullptr, 1, 1),
              -1);
    // Corners are given right to left, 20 then 4: the graph's left edge is drawn at 19.5 and its
    // right edge at 3.5.
    Graphics_Backend_DrawImageStretched_D3D9(20, 0, 4, 8, 20.0f, 0.0f, 4.0f, 8.0f, &g.Graph, nullptr, 1, 1);
    Graphics_Backend_FlushVertices_D3D9(0);
    const VERTEX_TEX_2D *v = Textured(0);
    EXPECT_FLOAT_EQ(v[0].X, 19.5f);
    EXPECT_FLOAT_EQ(v[1].X, 3.5f);
    // The samples move a 64th of a graph pixel (a quarter of the 32nd that a 16-pixel span puts
    // centres and texel edges on) toward the screen's left, the graph's right when mirrored.
    EXPECT_FLOAT_EQ(v[1].U, 1.0f + 0.25f / 16.0f / 8.0f);
}

TEST_F(D3D9Draw, FilledRectangleIsClampedAndTinted)
{
    // The draw area runs from 10, 10 to 100, 100.
    GraphicsDrawState.DrawArea = {10, 10, 100, 100};
    D3D9Batch.DrawColor = 0x80FF8000;
    // Lies wholly right of x = 100: it returns 0 and sends nothing.
    EXPECT_EQ(Graphics_Backend_DrawFilledRect_D3D9(200, 0, 300, 50, 0xFFFFFF), 0);
    Graphics_Backend_FlushVertices_D3D9(0);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 0);

    // Reversed corners (x 50 to 0, y 120 to 20) are ordered and clamped to the area: x 10 to 50, y
    // 20 to 100.
    Graphics_Backend_DrawFilledRect_D3D9(50, 120, 0, 20, MakeScreenColor(255, 255, 255));
    Graphics_Backend_DrawRectOutline_D3D9(20, 20, 30, 30, MakeScreenColor(0, 255, 255));
    Graphics_Backend_FlushVertices_D3D9(0);
    ASSERT_EQ(device.Draws.size(), 1u);
    // One call holds the rectangle's two triangles and the outline's four bands of two each: 10.
    ASSERT_EQ(device.Draws[0].PrimitiveCount, 10u);
    const auto *v = reinterpret_cast<const VERTEX_NOTEX_2D *>(device.Draws[0].Vertices.data());
    // Solid vertices take no half-pixel shift: the clamped edge 10 stays 10.
    EXPECT_FLOAT_EQ(v[0].X, 10.0f);
    EXPECT_FLOAT_EQ(v[0].Y, 20.0f);
    EXPECT_FLOAT_EQ(v[3].X, 50.0f);
    EXPECT_FLOAT_EQ(v[3].Y, 100.0f);
    EXPECT_EQ(v[0].Diffuse, 0x80FF8000u);
    // The outline's bands: top, right, left, bottom.
    EXPECT_FLOAT_EQ(v[6 + 3].Y, 21.0f);
    EXPECT_FLOAT_EQ(v[12].X, 29.0f);
    EXPECT_FLOAT_EQ(v[18 + 3].X, 21.0f);
    EXPECT_FLOAT_EQ(v[24].Y, 29.0f);
    // White leaves DrawColor as it is, while cyan drops its red: 0x80FF8000 becomes 0x80008000.
    EXPECT_EQ(v[29].Diffuse, 0x80008000u);
}

}  // namespace
