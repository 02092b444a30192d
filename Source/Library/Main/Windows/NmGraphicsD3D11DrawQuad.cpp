// Direct3D 11 free-quadrangle draws: a graph mapped onto four corners (two batched triangles
// for a parallelogram, else an 8 x 8 grid of vertices drawn as indexed triangle strips that
// approaches the bilinear map), the affine form used with a blend graph, and the caller's
// list of quadrangles with their own texture coordinates.
#include "NmGraphicsD3D11Draw.h"
#include "NmGraphicsVertex2D.h"

#include "NmGraphics.h"
#include "NmModel.h"
#include "Nimbal.h"

namespace Nimbal {

namespace {

// An 8 x 8 grid gives 64 vertices for each quadrangle that is not a parallelogram.
constexpr int kGridSide = 8;

GRAPHICS_D3D11_DRAWSETTINGS &DS = D3D11DrawSettings;

// Filled by Graphics_D3D11_ImageQuad_DrawPiece and drawn straight away, so each call reuses it.
VERTEX_TEX_2D GridVertices[kGridSide * kGridSide];

// The z part of the 2D cross product; its sign tells which way b turns from a. For example, a =
// (1,0) and b = (0,1) gives 1.
float Cross(float ax, float ay, float bx, float by)
{
    return ax * by - ay * bx;
}

}  // namespace

// The corners are in the order top-left, top-right, bottom-left, bottom-right. The shape is a
// parallelogram when the top edge matches the bottom edge and the left edge matches the right,
// each component within one pixel. For (0,0),(10,0),(2,5),(12,5.5) the widths are 10 and 10, the y
// steps 0 and 0.5, the slants 2 and 2 and the heights 5 and 5.5, so it passes.
bool Graphics_D3D11_IsParallelogram(const float p[8])
{
    auto within = [](float a, float b) { return a - b < 1.0f && b - a < 1.0f; };
    return within(p[2] - p[0], p[6] - p[4]) && within(p[3] - p[1], p[7] - p[5]) && within(p[4] - p[0], p[6] - p[2]) &&
           within(p[5] - p[1], p[7] - p[3]);
}

// True when either half has a positive cross product: the triangle at corner 0 (toward corners 1
// and 2) or the triangle at corner 3 (toward corners 2 and 1).
bool Graphics_D3D11_QuadWindsFirst(const float p[8])
{
    return Cross(p[2] - p[0], p[3] - p[1], p[4] - p[0], p[5] - p[1]) > 0.0f ||
           Cross(p[4] - p[6], p[5] - p[7], p[2] - p[6], p[3] - p[7]) > 0.0f;
}

// Builds triangle-strip indices for a grid of columns x rows vertices, stored row by row. Each row
// band is a strip, and bands are joined by repeated indices that make degenerate triangles. The
// list is handed to draw whenever the next band might not fit. For a 3 x 3 grid the one list is
// 3,0,4,1,5,2,2,6,6,3,7,4,8,5.
int Graphics_D3D11_GridIndices(int columns, int rows, uint16_t *indices, int capacity,
                               int (*draw)(const uint16_t *, int, void *), void *context)
{
    if (columns < 2 || rows < 2)
        return -1;
    // One strip must fit the list, and every index must fit 16 bits.
    if (2 * columns + 2 > capacity || int64_t(columns) * rows > 65536)
        return -1;
    int count = 0;
    for (int r = 0; r + 1 < rows; r++) {
        if (count + 2 * columns + 2 > capacity) {
            // The draw callback's result is not checked. After a flush the next band starts a
            // fresh list, with no join.
            draw(indices, count, context);
            count = 0;
        }
        const uint16_t first = uint16_t((r + 1) * columns);
        // The band's first index, repeated after the previous band's repeated last index, joins
        // the strips with zero-area triangles.
        if (count > 0)
            indices[count++] = first;
        for (int c = 0; c < columns; c++) {
            indices[count++] = uint16_t((r + 1) * columns + c);
            indices[count++] = uint16_t(r * columns + c);
        }
        if (r + 2 < rows)
            indices[count] = indices[count - 1], count++;
    }
    if (count > 0)
        draw(indices, count, context);
    return 0;
}

// With no device this returns 0 and draws nothing. Batched vertices and any deferred draw are
// flushed first, so they come before the grid.
int Graphics_D3D11_CommonBuffer_DrawGrid(const void *vertices, int columns, int rows)
{
    if (!D3D11Dev_IsValid())
        return 0;
    if (columns < 2 || rows < 2)
        return -1;
    Graphics_Backend_FlushVertices_Win(0);
    if (NMD_IsDrawDeferred())
        NMD_FlushDeferredDraw();
    // The lambda captures nothing, so it can become the plain function pointer that GridIndices
    // takes. The vertex pointer and the vertex count reach it through this context.
    struct GRID
    {
        const void *Vertices;
        int Count;
    } grid = {vertices, columns * rows};
    // An 8 x 8 grid needs 7 * 16 + 2 * 6 = 124 indices, so it is drawn in one call.
    uint16_t indices[1000];
    return Graphics_D3D11_GridIndices(
        columns, rows, indices, 1000,
        [](const uint16_t *list, int count, void *context) {
            const GRID &g = *static_cast<const GRID *>(context);
            return Graphics_D3D11_CommonBuffer_DrawIndexed(VF_2D_TEX, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, g.Vertices,
                                                           g.Count, list, count, DXGI_FORMAT_R16_UINT, 1);
        },
        &grid);
}

// A parallelogram is appended to the batch as one quad, its texture coordinates pulled in by 1/16
// texel on each side. Any other shape is sampled on the 8 x 8 grid: points are spaced evenly down
// the left and right edges, and then evenly across each row, which approaches a bilinear map. The
// standard draw shader is re-applied only when the texture has changed.
void Graphics_D3D11_ImageQuad_DrawPiece(const float p[8], const GRAPH_DRAWPIECE &piece)
{
    const GRAPH_TEXTURE_D3D11 *record =
        piece.TexPiece != nullptr ? static_cast<const GRAPH_TEXTURE_D3D11 *>(piece.TexPiece->Texture) : nullptr;
    if (record != nullptr)
        Graphics_D3D11_Draw_BindGraphTexture(record);
    if (DS.TextureDirty)
        Graphics_D3D11_Shader_ApplyStandardDraw();
    const float texWidth = float(piece.TexPiece->TexWidth), texHeight = float(piece.TexPiece->TexHeight);
    const GRAPH_VERTEX *v = piece.Vertex;
    if (Graphics_D3D11_IsParallelogram(p)) {
        // For a 256-texel-wide texture and U = 0, the inset is 0.0625 / 256, about 0.000244.
        const float left = v[0].U + 0.0625f / texWidth, right = v[1].U - 0.0625f / texWidth;
        const float top = v[0].V + 0.0625f / texHeight, bottom = v[2].V - 0.0625f / texHeight;
        D3D11_QUAD q = {};
        // Bit 0 of c picks the right side and bit 1 picks the bottom, which matches the corner
        // order of p.
        for (int c = 0; c < 4; c++) {
            q.X[c] = p[c * 2];
            q.Y[c] = p[c * 2 + 1];
            q.U[c] = (c & 1) ? right : left;
            q.V[c] = (c & 2) ? bottom : top;
        }
        Graphics_D3D11_AppendQuad(q, Graphics_D3D11_QuadWindsFirst(p));
        return;
    }
    // The change in texture coordinate per pixel, taken between the piece's opposite corners 0 and
    // 3.
    const float du = (v[3].U - v[0].U) / (v[3].X - v[0].X), dv = (v[3].V - v[0].V) / (v[3].Y - v[0].Y);
    // Coordinates near 0 or 1 stay as they are; all others move inward by a thousandth of a
    // pixel's step.
    const float u0 = v[0].U >= 0.000001f ? v[0].U + 0.001f * du : v[0].U;
    const float u1 = v[3].U <= 0.99999f ? v[3].U - 0.001f * du : v[3].U;
    const float v0 = v[0].V >= 0.000001f ? v[0].V + 0.001f * dv : v[0].V;
    const float v1 = v[3].V <= 0.99999f ? v[3].V - 0.001f * dv : v[3].V;
    // The step is 1/7, so 8 samples land on both edges.
    const float step = 1.0f / float(kGridSide - 1);
    const float z = GraphicsDrawState.DrawDepth2D;
    const uint32_t color = D3D11VertexBatch.PackedColor;
    // lx,ly walk down the left edge from p0 to p2, and rx,ry walk down the right edge from p1 to
    // p3.
    float lx = p[0], ly = p[1], rx = p[2], ry = p[3], rowV = v0;
    for (int r = 0; r < kGridSide; r++) {
        float x = lx, y = ly, u = u0;
        const float sx = (rx - lx) * step, sy = (ry - ly) * step;
        for (int c = 0; c < kGridSide; c++) {
            GridVertices[r * kGridSide + c] = {x, y, z, 1.0f, color, u, rowV};
            x += sx;
            y += sy;
            u += (u1 - u0) * step;
        }
        lx += (p[4] - p[0]) * step;
        ly += (p[5] - p[1]) * step;
        rx += (p[6] - p[2]) * step;
        ry += (p[7] - p[3]) * step;
        rowV += (v1 - v0) * step;
    }
    Graphics_D3D11_CommonBuffer_DrawGrid(GridVertices, kGridSide, kGridSide);
}

// The quadrangle is split along its diagonal into two exact affine maps: one starts from corner 1
// along the edges to corners 2 and 3, the other starts from corner 4 back along the edges from 3
// and 2. The last unnamed int is ignored.
int Graphics_D3D11_ImageQuad_DrawAffine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                        GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans, int)
{
    // Vertical sides and horizontal top and bottom make an upright rectangle, and that goes to the
    // stretched draw from (x1,y1) to (x4,y4).
    if (x1 == x3 && x2 == x4 && y1 == y2 && y3 == y4)
        return Graphics_Backend_DrawImageStretched_D3D11(x1, y1, x4, y4, float(x1), float(y1), float(x4), float(y4),
                                                         graph, blendGraph, trans, 1);
    if (!D3D11Dev_IsValid())
        return -1;
    const uint32_t flags = 0x8000 | 0x2 | (trans ? 0x1u : 0u) | Graphics_D3D11_GraphAlphaFlags(graph);
    if (!Graphics_D3D11_BeginGraphDraw(graph, blendGraph, flags))
        return -1;
    const float w = graph->WidthF, h = graph->HeightF;
    return Graphics_D3D11_DrawPieces(graph, blendGraph, [&](const GRAPH_DRAWPIECE &piece, D3D11_QUAD &q) {
        for (int c = 0; c < 4; c++) {
            const float px = piece.Vertex[c].X, py = piece.Vertex[c].Y;
            if (piece.AboveDiagonal[c]) {
                // For a graph 100 x 50, the point (100,0) maps to (x2,y2) and the point (0,50)
                // maps to (x3,y3).
                q.X[c] = float(x1) + px * float(x2 - x1) / w + py * float(x3 - x1) / h;
                q.Y[c] = float(y1) + px * float(y2 - y1) / w + py * float(y3 - y1) / h;
            } else {
                // The point (w,h) maps to (x4,y4), and (0,h) maps to x4 - (x4 - x3) = x3.
                q.X[c] = float(x4) + (px - w) * float(x4 - x3) / w + (py - h) * float(x4 - x2) / h;
                q.Y[c] = float(y4) + (px - w) * float(y4 - y3) / w + (py - h) * float(y4 - y2) / h;
            }
        }
        // The lambda's result is the sign of the mapped quad's first corner cross product.
        return Cross(q.X[1] - q.X[0], q.Y[1] - q.Y[0], q.X[2] - q.X[0], q.Y[2] - q.Y[0]) > 0.0f;
    });
}

// When a blend graph is active, the corners are cut to ints and the affine form is used. Otherwise
// each draw piece is placed on the quadrangle by its relative position in the graph, and the
// single-piece case passes the corners through unchanged.
int Graphics_Backend_DrawImageQuad_D3D11(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                                         float y4, GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans, int flagByte)
{
    if (!D3D11Dev_IsValid())
        return -1;
    if (GraphicsDrawState.BlendGraph > 0)
        return Graphics_D3D11_ImageQuad_DrawAffine(int(x1), int(y1), int(x2), int(y2), int(x3), int(y3), int(x4),
                                                   int(y4), graph, blendGraph, trans, flagByte);
    const uint32_t flags = 0x8000 | (trans ? 0x1u : 0u) | Graphics_D3D11_GraphAlphaFlags(graph);
    if (!Graphics_D3D11_BeginGraphDraw(graph, nullptr, flags))
        return -1;
    const float corners[8] = {x1, y1, x2, y2, x3, y3, x4, y4};
    if (graph->DrawPieceCount == 1) {
        Graphics_D3D11_ImageQuad_DrawPiece(corners, graph->DrawPieces[0]);
        return 0;
    }
    const double iw = 1.0 / double(graph->WidthF), ih = 1.0 / double(graph->HeightF);
    for (int k = 0; k < graph->DrawPieceCount; k++) {
        const GRAPH_DRAWPIECE &piece = graph->DrawPieces[k];
        float mapped[8];
        for (int c = 0; c < 4; c++) {
            const double s = piece.Vertex[c].X * iw, t = piece.Vertex[c].Y * ih;
            for (int axis = 0; axis < 2; axis++) {
                // The map is bilinear, in double precision. For the quad
                // (0,0),(10,0),(0,10),(10,10) and s = t = 0.5, left is 0, right is 10, and the
                // result is x = 5.
                const double left = corners[axis] + t * (double(corners[4 + axis]) - corners[axis]);
                const double right = corners[2 + axis] + t * (double(corners[6 + axis]) - corners[2 + axis]);
                mapped[c * 2 + axis] = float(left + s * (right - left));
            }
        }
        Graphics_D3D11_ImageQuad_DrawPiece(mapped, piece);
    }
    return 0;
}

// Only graphs with a single draw piece are accepted. Each of the caller's quads is 16 floats: X,
// Y, U and V for each of the four corners.
int Graphics_Backend_DrawImageSimpleQuad_D3D11(const SIMPLE_QUAD_PARAM *param, GRAPH_DATA *graph,
                                               GRAPH_DATA *blendGraph)
{
    if (!D3D11Dev_IsValid() || graph == nullptr || graph->DrawPieceCount != 1)
        return -1;
    const uint32_t flags = 0x8000 | (param->Trans ? 0x1u : 0u) | Graphics_D3D11_GraphAlphaFlags(graph);
    if (!Graphics_D3D11_BeginGraphDraw(graph, blendGraph, flags))
        return -1;
    D3D11_QUAD blend = {};
    // Every quad starts from this copy, so it carries the graph coordinates of the blend.
    for (int c = 0; c < 4; c++) {
        blend.GX[c] = graph->DrawPieces[0].Vertex[c].X;
        blend.GY[c] = graph->DrawPieces[0].Vertex[c].Y;
    }
    if (blendGraph != nullptr)
        Graphics_D3D11_BindPiece(graph, blendGraph, 0, &blend);
    // The caller's vertices already sit where it wants the texels: no clipping, no shift.
    for (int k = 0; k < param->QuadCount; k++) {
        const float *corner = param->Vertices + k * 16;
        D3D11_QUAD q = blend;
        for (int c = 0; c < 4; c++) {
            q.X[c] = corner[c * 4];
            q.Y[c] = corner[c * 4 + 1];
            q.U[c] = corner[c * 4 + 2];
            q.V[c] = corner[c * 4 + 3];
        }
        // The first append that fails returns -1, and quads appended before it stay in the batch.
        if (!Graphics_D3D11_AppendQuad(q))
            return -1;
    }
    return 0;
}

}  // namespace Nimbal
