// Direct3D 9 free-quad draws: an image mapped onto four corners (two triangles for a
// parallelogram, an 8 x 8 grid otherwise), the whole-pixel form that follows a blend graph,
// and the indexed vertex grid the deformed draw uses.
#include "NmGraphicsD3D9Draw.h"
#include "NmModel.h"

#include <cmath>

namespace Nimbal {

namespace {

// Vertices per side of the fallback grid, so a non-parallelogram quad is drawn as 7 x 7 cells.
constexpr int kGridSize = 8;
// Capacity of the 16-bit index list built by Graphics_D3D9_DrawVertexGrid. When a row would
// overflow it, the indices gathered so far are drawn first.
constexpr int kGridMaxIndices = 1000;

struct POINT2F
{
    float X, Y;
};

float Cross(POINT2F a, POINT2F b)
{
    return a.X * b.Y - a.Y * b.X;
}

POINT2F Minus(POINT2F a, POINT2F b)
{
    return {a.X - b.X, a.Y - b.Y};
}

// Used to test whether two edge vectors are equal. Each component may differ by less than one
// pixel, which absorbs rounding in the corner coordinates.
bool Close(POINT2F a, POINT2F b)
{
    return std::fabs(a.X - b.X) < 1.0f && std::fabs(a.Y - b.Y) < 1.0f;
}

// A texture range pulled in by 0.001 of one pixel's step on each side, except where it
// touches the texture's edge (there nothing lies beyond to bleed in).
void PullIn(float &start, float &end, float pixels)
{
    // For example, a range of 0.25 to 0.5 over 64 pixels gives a step of 0.25 / 64 * 0.001 ≈
    // 3.9e-6. A zero pixel count leaves the range as it is.
    const float step = pixels != 0.0f ? (end - start) / pixels * 0.001f : 0.0f;
    if (!(start < 1e-6f))
        start += step;
    if (!(end > 0.99999f))
        end -= step;
}

void DrawGrid(const POINT2F corner[4], const GRAPH_DRAWPIECE &piece)
{
    // Vertex[0] and Vertex[3] are taken as opposite corners, so they give the piece's whole u and
    // v span.
    float u0 = piece.Vertex[0].U, u1 = piece.Vertex[3].U, v0 = piece.Vertex[0].V, v1 = piece.Vertex[3].V;
    PullIn(u0, u1, piece.WidthF);
    PullIn(v0, v1, piece.HeightF);
    VERTEX_TEX_2D grid[kGridSize * kGridSize];
    const float step = 1.0f / float(kGridSize - 1);
    for (int row = 0; row < kGridSize; row++) {
        const float t = float(row) * step;
        // Corners are ordered top-left, top-right, bottom-left, bottom-right. t runs down the left
        // edge (0 to 2) and the right edge (1 to 3), and s runs across between them. The result is
        // a bilinear map: row 7 gives t = 1 and lies exactly on corners 2 and 3.
        const POINT2F left = {corner[0].X + t * (corner[2].X - corner[0].X), corner[0].Y + t * (corner[2].Y - corner[0].Y)};
        const POINT2F right = {corner[1].X + t * (corner[3].X - corner[1].X),
                               corner[1].Y + t * (corner[3].Y - corner[1].Y)};
        for (int column = 0; column < kGridSize; column++) {
            const float s = float(column) * step;
            VERTEX_TEX_2D &v = grid[row * kGridSize + column];
            v.X = left.X + s * (right.X - left.X);
            v.Y = left.Y + s * (right.Y - left.Y);
            // Every grid vertex takes the current 2D depth and batch colour, as the two-triangle
            // path would.
            v.Z = GraphicsDrawState.DrawDepth2D;
            v.Rhw = 1.0f;
            v.Diffuse = D3D9Batch.DrawColor;
            v.U = u0 + s * (u1 - u0);
            v.V = v0 + t * (v1 - v0);
        }
    }
    Graphics_D3D9_DrawVertexGrid(grid, kGridSize, kGridSize);
}

}  // namespace

int Graphics_D3D9_DrawImageQuadPiece(const float corners[8], const GRAPH_DRAWPIECE *piece, int forceTwoTriangles)
{
    Graphics_D3D9_BindPieceTexture(*piece);
    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
    const POINT2F p[4] = {{corners[0], corners[1]}, {corners[2], corners[3]}, {corners[4], corners[5]},
                          {corners[6], corners[7]}};
    // Opposite edges match (0→1 with 2→3, and 0→2 with 1→3) only for a parallelogram. The map is
    // then affine, so two triangles are exact; any other shape needs the grid to follow the
    // bilinear warp.
    const bool parallelogram = Close(Minus(p[1], p[0]), Minus(p[3], p[2])) && Close(Minus(p[2], p[0]), Minus(p[3], p[1]));
    if (!parallelogram && !forceTwoTriangles) {
        DrawGrid(p, *piece);
        return 0;
    }
    // A sixteenth of a texel in on every side keeps the neighbouring texels out of the edges.
    const float du = 0.0625f / float(piece->TexPiece->TexWidth), dv = 0.0625f / float(piece->TexPiece->TexHeight);
    // The u span is read from vertices 0 to 1 and the v span from 0 to 2. For a 256-texel-wide
    // texture, du = 0.0625 / 256 ≈ 0.00024.
    const float u0 = piece->Vertex[0].U + du, u1 = piece->Vertex[1].U - du;
    const float v0 = piece->Vertex[0].V + dv, v1 = piece->Vertex[2].V - dv;
    D3D9_QUAD q = {};
    const float us[4] = {u0, u1, u0, u1}, vs[4] = {v0, v0, v1, v1};
    for (int c = 0; c < 4; c++) {
        q.X[c] = p[c].X;
        q.Y[c] = p[c].Y;
        q.U[c] = us[c];
        q.V[c] = vs[c];
    }
    // Both triangles wound the other way: exchanging the top-right and bottom-left corners
    // turns them round (vertices 1 and 2, and 4 and 5, of the six).
    if (Cross(Minus(p[1], p[0]), Minus(p[2], p[0])) <= 0.0f && Cross(Minus(p[2], p[3]), Minus(p[1], p[3])) <= 0.0f) {
        // The swap is made only when both triangles face the reversed way. A quad where only one
        // triangle is reversed keeps its order.
        std::swap(q.X[1], q.X[2]);
        std::swap(q.Y[1], q.Y[2]);
        std::swap(q.U[1], q.U[2]);
        std::swap(q.V[1], q.V[2]);
    }
    // The empty blend piece appends the quad without a blend texture. The result is 0 when it is
    // batched and -1 when the append fails.
    return Graphics_D3D9_AppendQuad(q, D3D9_BLEND_PIECE{}) ? 0 : -1;
}

int Graphics_Backend_DrawImageQuad_D3D9(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                                        float y4, GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans, int intCoords)
{
    // An active blend graph sends the draw to the whole-pixel form, with the corners truncated to
    // integers. That form sends the draw back here only when BlendGraph <= 0, so the two functions
    // cannot call each other endlessly.
    if (GraphicsDrawState.BlendGraph > 0)
        return Graphics_D3D9_DrawImageQuadPixel(int(x1), int(y1), int(x2), int(y2), int(x3), int(y3), int(x4), int(y4),
                                                graph, blendGraph, trans, intCoords);
    if (!Graphics_D3D9_BeginGraphDraw(graph, nullptr, Graphics_D3D9_GraphFlags(graph, trans)))
        return -1;
    // The corners are pixel edges: half a pixel up and left puts them where this device samples.
    const float corners[8] = {x1 - 0.5f, y1 - 0.5f, x2 - 0.5f, y2 - 0.5f, x3 - 0.5f, y3 - 0.5f, x4 - 0.5f, y4 - 0.5f};
    // A single piece covers the whole graph, so the shifted corners are its corners as they stand.
    if (graph->DrawPieceCount == 1)
        return Graphics_D3D9_DrawImageQuadPiece(corners, &graph->DrawPieces[0], 0);
    for (int k = 0; k < graph->DrawPieceCount; k++) {
        const GRAPH_DRAWPIECE &piece = graph->DrawPieces[k];
        float mapped[8];
        for (int c = 0; c < 4; c++) {
            // Each piece corner's place in the graph is scaled to 0..1 and put through the same
            // bilinear map over the quad. For example, X = 256 in a 512-wide graph gives s = 0.5,
            // halfway between the left and right edges at that t.
            const float s = piece.Vertex[c].X / graph->WidthF, t = piece.Vertex[c].Y / graph->HeightF;
            const float lx = x1 + t * (x3 - x1), ly = y1 + t * (y3 - y1);
            const float rx = x2 + t * (x4 - x2), ry = y2 + t * (y4 - y2);
            mapped[c * 2] = lx + s * (rx - lx) - 0.5f;
            mapped[c * 2 + 1] = ly + s * (ry - ly) - 0.5f;
        }
        // The loop stops at the first failing piece. Pieces appended before it stay in the batch.
        if (Graphics_D3D9_DrawImageQuadPiece(mapped, &piece, 0) < 0)
            return -1;
    }
    return 0;
}

int Graphics_D3D9_DrawImageQuadPixel(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, GRAPH_DATA *graph,
                                     GRAPH_DATA *blendGraph, int trans, int intCoords)
{
    if (!D3D9Dev_IsValid())
        return -1;
    // An unrotated axis-aligned rectangle goes to the stretched draw, using corners 1 and 4 as its
    // opposite ends.
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return Graphics_Backend_DrawImageStretched_D3D9(x1, y1, x4, y4, float(x1), float(y1), float(x4), float(y4),
                                                        graph, blendGraph, trans, 1);
    if (GraphicsDrawState.BlendGraph <= 0)
        return Graphics_Backend_DrawImageQuad_D3D9(float(x1), float(y1), float(x2), float(y2), float(x3), float(y3),
                                                   float(x4), float(y4), graph, blendGraph, trans, intCoords);
    Graphics_Backend_FlushVertices_D3D9(0);
    if (!Graphics_D3D9_BeginGraphDraw(graph, blendGraph, Graphics_D3D9_GraphFlags(graph, trans) | 0x0002))
        return -1;
    // Two affine maps, one from each end of the anti-diagonal, so that the quad's four corners
    // are met exactly.
    const float W = graph->WidthF, H = graph->HeightF;
    // a and b are the per-graph-pixel steps along the top and left edges from corner 1. c and d
    // are the steps along the bottom and right edges into corner 4. For example, W = 100 with x2 -
    // x1 = 200 gives ax = 2.
    const float ax = float(x2 - x1) / W, ay = float(y2 - y1) / W, bx = float(x3 - x1) / H, by = float(y3 - y1) / H;
    const float cx = float(x4 - x3) / W, cy = float(y4 - y3) / W, dx = float(x4 - x2) / H, dy = float(y4 - y2) / H;
    D3D9_BLEND_PIECE blend = {};
    for (int k = 0; k < graph->DrawPieceCount; k++) {
        const GRAPH_DRAWPIECE &piece = graph->DrawPieces[k];
        Graphics_D3D9_BindPiece(graph, blendGraph, k, &blend);
        D3D9_QUAD q;
        for (int c = 0; c < 4; c++) {
            const float gx = piece.Vertex[c].X, gy = piece.Vertex[c].Y;
            // A vertex flagged above the diagonal is placed by the map from corner 1, and any
            // other by the map from corner 4.
            if (piece.AboveDiagonal[c]) {
                q.X[c] = float(x1) - 0.5f + gx * ax + gy * bx;
                q.Y[c] = float(y1) - 0.5f + gx * ay + gy * by;
            } else {
                q.X[c] = float(x4) - 0.5f + (gx - W) * cx + (gy - H) * dx;
                q.Y[c] = float(y4) - 0.5f + (gx - W) * cy + (gy - H) * dy;
            }
            q.U[c] = piece.Vertex[c].U;
            q.V[c] = piece.Vertex[c].V;
            // The graph-pixel position travels with the vertex beside its texture coordinates.
            q.GX[c] = gx;
            q.GY[c] = gy;
        }
        if (!Graphics_D3D9_AppendQuad(q, blend))
            return -1;
    }
    return 0;
}

int Graphics_D3D9_DrawVertexGrid(const VERTEX_TEX_2D *vertices, int columns, int rows)
{
    // With no valid device, nothing is drawn and the call still reports success.
    if (!D3D9Dev_IsValid())
        return 0;
    // A strip of two rows takes 2 x columns + 2 indices, which must fit the list.
    if (columns < 2 || rows < 2 || 2 * columns + 2 > kGridMaxIndices || columns * rows > 65536)
        return -1;
    Graphics_Backend_FlushVertices_D3D9(0);
    NMD_FlushDeferredDraw();
    uint16_t indices[kGridMaxIndices];
    int count = 0;
    // A strip of n indices makes n - 2 triangles. Resetting count starts the next batch empty.
    auto draw = [&]() {
        Graphics_D3D9_SetVertexType(2);
        D3D9Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, UINT(columns * rows), UINT(count - 2), indices,
                                       D3DFMT_INDEX16, vertices, sizeof(VERTEX_TEX_2D));
        D3D9DrawCallCount++;
        count = 0;
    };
    for (int row = 0; row + 1 < rows; row++) {
        // A row adds at most 2 x columns + 2 indices, counting the two joins. For columns = 8,
        // that is 18.
        if (count > 0 && count + 2 * columns + 2 > kGridMaxIndices)
            draw();
        const uint16_t first = uint16_t((row + 1) * columns);
        // Two repeated indices join the strips with empty triangles.
        if (count > 0)
            indices[count++] = first;
        for (int k = 0; k < columns; k++) {
            indices[count++] = uint16_t((row + 1) * columns + k);
            indices[count++] = uint16_t(row * columns + k);
        }
        if (row + 2 < rows) {
            indices[count] = indices[count - 1];
            count++;
        }
    }
    // Any grid that passed the size check yields at least four indices, so this draws the final
    // batch.
    if (count > 2)
        draw();
    return 0;
}

}  // namespace Nimbal
