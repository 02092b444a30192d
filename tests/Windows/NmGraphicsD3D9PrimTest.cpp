// Direct3D 9 quads, grids, circles and caller vertex lists on a recording device: the two-
// triangle and the grid form of a free quad, the strips of the vertex grid and its limits,
// circle points and spans, and vertex lists that go straight to the device.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmRecordingD3D9Device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingD3D9Device;

namespace {

// A one-piece graph of w x h in a texture of tw x th; its texture is a fake pointer.
struct FakeGraph
{
    GRAPH_TEXTURE_D3D9 Objects = {};
    std::vector<uint8_t> SetMemory;
    GRAPH_DATA Graph = {};

    FakeGraph(int w, int h, int tw, int th) : SetMemory(sizeof(GRAPH_TEXSET) + sizeof(GRAPH_TEXPIECE))
    {
        Objects.Texture = reinterpret_cast<IDirect3DBaseTexture9 *>(uintptr_t(0x1000));
        auto *set = reinterpret_cast<GRAPH_TEXSET *>(SetMemory.data());
        set->PieceCount = 1;
        set->Pieces[0] = {&Objects, 0, 0, w, h, tw, th};
        Graph.TexSet = set;
        Graph.Width = w;
        Graph.Height = h;
        Graph.WidthF = float(w);
        Graph.HeightF = float(h);
        Graph.DrawPieceCount = 1;
        GRAPH_DRAWPIECE &p = Graph.DrawPieces[0];
        p.TexPiece = &set->Pieces[0];
        p.Width = w;
        p.Height = h;
        p.WidthF = float(w);
        p.HeightF = float(h);
        const float u = float(w) / float(tw), v = float(h) / float(th);
        p.Vertex[0] = {0.0f, 0.0f, 0.0f, 0.0f};
        p.Vertex[1] = {float(w), 0.0f, u, 0.0f};
        p.Vertex[2] = {0.0f, float(h), 0.0f, v};
        p.Vertex[3] = {float(w), float(h), u, v};
    }
};

class D3D9Prim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved_ = GraphicsDrawState;
        GraphicsDrawState.DrawArea = {0, 0, 640, 480};
        GraphicsDrawState.BlendGraph = -1;
        D3D9CircleOffsetX = -0.5f;
        D3D9CircleSpanEndOffset = -0.5f;
    }
    void TearDown() override { GraphicsDrawState = saved_; }

    template <typename Vertex>
    const Vertex *Vertices(size_t draw) const
    {
        return reinterpret_cast<const Vertex *>(device.Draws.at(draw).Vertices.data());
    }

    RecordingD3D9Device device;
    GRAPHICS_DRAW_STATE saved_;
};

TEST_F(D3D9Prim, AParallelogramIsTwoTrianglesAndATrapezoidTheGrid)
{
    FakeGraph g(16, 16, 16, 16);
    ASSERT_EQ(Graphics_Backend_DrawImageQuad_D3D9(10, 10, 30, 12, 8, 30, 28, 32, &g.Graph, nullptr, 1, 0), 0);
    Graphics_Backend_FlushVertices_D3D9(0);
    ASSERT_EQ(device.Draws.size(), 1u);
    EXPECT_EQ(device.Draws[0].PrimitiveCount, 2u);
    const VERTEX_TEX_2D *v = Vertices<VERTEX_TEX_2D>(0);
    // The corners are pixel edges: each lands half a pixel up and left, where the device samples.
    EXPECT_FLOAT_EQ(v[1].X, 29.5f);
    // A sixteenth of a texel in from every edge.
    EXPECT_FLOAT_EQ(v[0].U, 0.0625f / 16.0f);
    EXPECT_FLOAT_EQ(v[3].V, 1.0f - 0.0625f / 16.0f);

    // Corners given mirrored wind both triangles the other way: TR and BL change places.
    device.Clear();
    Graphics_Backend_DrawImageQuad_D3D9(30, 10, 10, 10, 30, 30, 10, 30, &g.Graph, nullptr, 1, 0);
    Graphics_Backend_FlushVertices_D3D9(0);
    v = Vertices<VERTEX_TEX_2D>(0);
    EXPECT_FLOAT_EQ(v[1].X, 29.5f);
    EXPECT_FLOAT_EQ(v[1].Y, 29.5f);
    EXPECT_FLOAT_EQ(v[4].X, 9.5f);
    EXPECT_FLOAT_EQ(v[4].Y, 9.5f);
    EXPECT_FLOAT_EQ(v[5].X, 29.5f);
    EXPECT_FLOAT_EQ(v[5].Y, 29.5f);

    device.Clear();
    Graphics_Backend_DrawImageQuad_D3D9(10, 10, 30, 10, 0, 40, 40, 40, &g.Graph, nullptr, 1, 0);
    EXPECT_EQ(device.Count("DrawIndexedPrimitiveUP"), 1);
    EXPECT_EQ(device.LastValue("DrawIndexedPrimitiveUP", D3DPT_TRIANGLESTRIP), 122);
}

TEST_F(D3D9Prim, VertexGridStripsAndLimits)
{
    struct GridCase
    {
        int Columns, Rows, Result;
        std::vector<uint64_t> Primitives;   // per draw call
    };
    const GridCase cases[] = {
        {8, 8, 0, {122}},                   // 7 strips of 16 and 12 joining indices
        {2, 2, 0, {2}},
        {499, 3, 0, {997, 996}},           // the second strip no longer fits the first list
        {1, 8, -1, {}},
        {8, 1, -1, {}},
        {500, 2, -1, {}},                  // a strip of 1002 indices would overrun the list
        {300, 300, -1, {}},                // 90000 vertices: beyond 16-bit indices
    };
    for (const GridCase &c : cases) {
        device.Clear();
        std::vector<VERTEX_TEX_2D> grid(size_t(c.Columns) * size_t(c.Rows));
        EXPECT_EQ(Graphics_D3D9_DrawVertexGrid(grid.data(), c.Columns, c.Rows), c.Result) << c.Columns;
        std::vector<uint64_t> primitives;
        for (const auto &call : device.Calls)
            if (call.Name == "DrawIndexedPrimitiveUP") {
                EXPECT_EQ(call.A, uint64_t(D3DPT_TRIANGLESTRIP));
                EXPECT_EQ(call.C, uint64_t(c.Columns) * uint64_t(c.Rows));
                primitives.push_back(call.B);
            }
        EXPECT_EQ(primitives, c.Primitives) << c.Columns << " x " << c.Rows;
    }
}

TEST_F(D3D9Prim, CirclesDrawPointsAndSpansInsideTheDrawArea)
{
    // A disc of radius 0 is the one pixel of its centre: a band over that pixel, its sides at
    // the offsets from the pixel's left and right edges, half a pixel above and below its row.
    ASSERT_EQ(Graphics_Backend_DrawCircle_D3D9(10, 20, 0, MakeScreenColor(255, 255, 255), 1, 0, 0), 0);
    ASSERT_EQ(device.Draws.size(), 1u);
    EXPECT_EQ(device.Draws[0].PrimitiveType, uint32_t(D3DPT_TRIANGLELIST));
    EXPECT_EQ(device.Draws[0].PrimitiveCount, 2u);
    const VERTEX_NOTEX_2D *v = Vertices<VERTEX_NOTEX_2D>(0);
    EXPECT_FLOAT_EQ(v[0].X, 9.5f);
    EXPECT_FLOAT_EQ(v[1].X, 10.5f);
    EXPECT_FLOAT_EQ(v[0].Y, 19.5f);
    EXPECT_FLOAT_EQ(v[2].Y, 20.5f);
    EXPECT_FLOAT_EQ(v[5].Rhw, 1.0f);

    // An outline across the left edge keeps only the points inside, and one point per octant step.
    device.Clear();
    Graphics_Backend_DrawCircle_D3D9(100, 100, 10, MakeScreenColor(255, 255, 255), 0, 0, 0);
    const uint32_t whole = device.Draws.at(0).PrimitiveCount;
    device.Clear();
    Graphics_Backend_DrawCircle_D3D9(0, 100, 10, MakeScreenColor(255, 255, 255), 0, 0, 0);
    const NimbalTest::RecordedD3D9Draw &clipped = device.Draws.at(0);
    v = reinterpret_cast<const VERTEX_NOTEX_2D *>(clipped.Vertices.data());
    for (uint32_t i = 0; i < clipped.PrimitiveCount; i++)
        EXPECT_GE(v[i].X, 0.0f);
    EXPECT_LT(clipped.PrimitiveCount, whole);
    EXPECT_GT(clipped.PrimitiveCount, whole / 2);

    // A disc of 1301 rows goes out in triangle lists of at most 333 bands (1998 of the 2000
    // vertices), one band per row.
    device.Clear();
    GraphicsDrawState.DrawArea = {0, 0, 640, 1400};
    Graphics_Backend_DrawCircle_D3D9(320, 700, 650, MakeScreenColor(255, 255, 255), 1, 0, 0);
    ASSERT_EQ(device.Draws.size(), 4u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(device.Draws[i].PrimitiveCount, 666u);
    EXPECT_EQ(device.Draws[3].PrimitiveCount, 604u);
}

TEST_F(D3D9Prim, VertexListsGoStraightToTheDevice)
{
    FakeGraph g(8, 8, 16, 16);
    std::vector<VERTEX_TEX_2D> list(6, VERTEX_TEX_2D{1.0f, 2.0f, 0.0f, 1.0f, 0xFFFFFFFF, 0.0f, 0.0f});
    Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST);
    ASSERT_EQ(Graphics_Backend_DrawUserVertices_D3D9(reinterpret_cast<const VERTEX2D *>(list.data()), 6,
                                                     D3DPT_TRIANGLELIST, &g.Graph, 1, 0, 0, 0, 0),
              0);
    ASSERT_EQ(device.Draws.size(), 2u) << "the queued batch first, then the list itself";
    EXPECT_EQ(device.Draws[1].Stride, 28u);
    EXPECT_EQ(device.Draws[1].PrimitiveCount, 2u);
    EXPECT_EQ(D3D9DrawParams.Texture, g.Objects.Texture);

    // The quad-texture form writes the first piece's corners, mirrored on request.
    const int handle = -1;
    ASSERT_EQ(Graphics_D3D9_Draw_VertexList2D(list.data(), 6, D3DPT_TRIANGLELIST, handle, 0, 1, 0, 1, 0, 0, 0), 0);
    EXPECT_EQ(list[0].U, 0.0f) << "no graph: the coordinates stay";
}

TEST_F(D3D9Prim, ATargetWithAlphaTakesNoBlendingAsAStraightCopy)
{
    GraphicsDrawState.TargetHasAlpha = 1;
    D3D9State.ForceReapply = 1;
    Graphics_D3D9_DrawParam_SetBlend(0, nullptr, 0, 0);
    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
    D3D9State.ForceReapply = 0;
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_ALPHABLENDENABLE), 1);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_SRCBLEND), D3DBLEND_ONE);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_DESTBLEND), D3DBLEND_ZERO);
}

}  // namespace
