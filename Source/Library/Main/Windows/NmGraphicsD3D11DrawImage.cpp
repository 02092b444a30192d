// Direct3D 11 image draws, unscaled and stretched: a graph's draw pieces turned into textured
// quads of six vertices in the vertex batch, the texture switched between pieces, a second
// coordinate set for the blend graph when one is set, and the corners clamped to the draw
// area where the image crosses its edge.
#include "NmGraphicsD3D11Draw.h"
#include "NmGraphicsVertex2D.h"

#include "NmGraphics.h"
#include "NmGraphicsHelpers.h"

namespace Nimbal {

namespace {

// Read here for the bound draw texture, the blend texture's inverse size and the texture dirty
// flag.
GRAPHICS_D3D11_DRAWSETTINGS &DS = D3D11DrawSettings;

}  // namespace

// Null for an index out of range, a piece without a texture piece, or a record without a device
// texture.
const GRAPH_TEXTURE_D3D11 *Graphics_D3D11_PieceRecord(const GRAPH_DATA *graph, int piece)
{
    if (graph == nullptr || piece < 0 || piece >= graph->DrawPieceCount || graph->DrawPieces[piece].TexPiece == nullptr)
        return nullptr;
    const auto *record = static_cast<const GRAPH_TEXTURE_D3D11 *>(graph->DrawPieces[piece].TexPiece->Texture);
    return record != nullptr && record->Texture != nullptr ? record : nullptr;
}

// A null graph or texture set gives 0, so the draw flags carry no alpha bits.
uint32_t Graphics_D3D11_GraphAlphaFlags(const GRAPH_DATA *graph)
{
    if (graph == nullptr || graph->TexSet == nullptr)
        return 0;
    return (graph->TexSet->Format.AlphaChannel ? 0x10000u : 0u) | (graph->TexSet->Format.AlphaTest ? 0x20000u : 0u);
}

// Example with area (0,0)-(640,480): (600,0)-(700,100) gives 0, and (640,0)-(700,100) gives -1
// because x1 reaches the right edge.
int Graphics_D3D11_ClipClass(int x1, int y1, int x2, int y2, const RECT &area)
{
    if (x1 >= area.left && y1 >= area.top && x2 <= area.right && y2 <= area.bottom)
        return 1;
    if (x2 <= area.left || x1 >= area.right || y2 <= area.top || y1 >= area.bottom)
        return -1;
    return 0;
}

// d is the move onto the edge a corner crosses, and the left or top test runs first. Example: left
// 0, X −10, ku 1/256 gives X 0 and U + 10/256.
void Graphics_D3D11_ClampQuad(D3D11_QUAD &q, const float area[4], float ku, float kv, float kbu, float kbv)
{
    for (int c = 0; c < 4; c++) {
        float d;
        if ((d = area[0] - q.X[c]) > 0.0f || (d = area[2] - q.X[c]) < 0.0f) {
            q.X[c] += d;
            q.U[c] += d * ku;
            q.BU[c] += d * kbu;
        }
        if ((d = area[1] - q.Y[c]) > 0.0f || (d = area[3] - q.Y[c]) < 0.0f) {
            q.Y[c] += d;
            q.V[c] += d * kv;
            q.BV[c] += d * kbv;
        }
    }
}

bool Graphics_D3D11_AppendQuad(const D3D11_QUAD &q, bool firstOrder)
{
    static constexpr int kOrders[2][6] = {{0, 2, 1, 3, 1, 2}, {0, 1, 2, 3, 2, 1}};
    const int *order = kOrders[firstOrder ? 1 : 0];
    // All six vertices take the 2D draw depth and the batch colour current at append time.
    const float z = GraphicsDrawState.DrawDepth2D;
    const uint32_t color = D3D11VertexBatch.PackedColor;
    uint8_t *at = Graphics_D3D11_VertexBatch_Reserve(6);
    // No room leaves the batch unchanged, and Graphics_D3D11_DrawPieces then returns -1.
    if (at == nullptr)
        return false;
    if (D3D11VertexBatch.Variant == 2) {
        auto *v = reinterpret_cast<VERTEX_BLENDTEX_2D *>(at);
        for (int i = 0; i < 6; i++) {
            const int c = order[i];
            // In the blend-texture layout a 0 follows the colour, and the blend coordinates come
            // before the main ones.
            v[i] = {q.X[c], q.Y[c], z, 1.0f, color, 0, q.BU[c], q.BV[c], q.U[c], q.V[c]};
        }
        return true;
    }
    auto *v = reinterpret_cast<VERTEX_TEX_2D *>(at);
    for (int i = 0; i < 6; i++) {
        const int c = order[i];
        v[i] = {q.X[c], q.Y[c], z, 1.0f, color, q.U[c], q.V[c]};
    }
    return true;
}

// The first piece's texture is bound before preparation, and rebound only if it differs from the
// current draw texture. The batch variant is therefore settled before the blend-graph check.
bool Graphics_D3D11_BeginGraphDraw(const GRAPH_DATA *graph, const GRAPH_DATA *blendGraph, uint32_t flags)
{
    if (!D3D11Dev_IsValid() || graph == nullptr || graph->DrawPieceCount < 1)
        return false;
    const GRAPH_TEXTURE_D3D11 *first = Graphics_D3D11_PieceRecord(graph, 0);
    if (first == nullptr)
        return false;
    if (first->Texture != DS.DrawTexture)
        Graphics_D3D11_Draw_BindGraphTexture(first);
    Graphics_D3D11_Draw_PrepareIfNeeded(flags);
    // A blend texture is bound only with a blend graph to take its coordinates from.
    return D3D11VertexBatch.Variant != 2 || blendGraph != nullptr;
}

void Graphics_D3D11_BindPiece(const GRAPH_DATA *graph, const GRAPH_DATA *blendGraph, int index, D3D11_QUAD *q)
{
    const GRAPH_TEXTURE_D3D11 *record = Graphics_D3D11_PieceRecord(graph, index);
    if (record != nullptr)
        Graphics_D3D11_Draw_BindGraphTexture(record);
    if (blendGraph == nullptr || D3D11VertexBatch.Variant != 2) {
        if (index > 0)
            Graphics_D3D11_Shader_ApplyStandardDraw();
        return;
    }
    // A blend graph with a different piece count uses its piece 0 for every piece.
    const int b = blendGraph->DrawPieceCount == graph->DrawPieceCount ? index : 0;
    const GRAPH_DRAWPIECE &piece = blendGraph->DrawPieces[b];
    const GRAPH_TEXTURE_D3D11 *blend = Graphics_D3D11_PieceRecord(blendGraph, b);
    if (blend != nullptr)
        Graphics_D3D11_Draw_SetBlendGraphTexture(blend->Texture, blend->ShaderResourceView, piece.TexPiece->TexWidth,
                                                 piece.TexPiece->TexHeight);
    // The shader is reapplied only when the bound textures changed.
    if (DS.TextureDirty)
        Graphics_D3D11_Shader_ApplyStandardDraw();
    // Example: GX 64, blend piece corner X 0, inverse width 1/128 gives BU 0.5.
    for (int c = 0; c < 4; c++) {
        q->BU[c] = (q->GX[c] - piece.Vertex[0].X) * DS.BlendTexInvSize[0];
        q->BV[c] = (q->GY[c] - piece.Vertex[0].Y) * DS.BlendTexInvSize[1];
    }
}

int Graphics_Backend_DrawImage_D3D11(int x, int y, float fx, float fy, GRAPH_DATA *graph, GRAPH_DATA *blendGraph,
                                     int trans, int intCoords)
{
    if (!D3D11Dev_IsValid())
        return -1;
    const uint32_t flags = 0x8000 | (trans ? 0x1u : 0u) | (intCoords ? 0x2u : 0u) | Graphics_D3D11_GraphAlphaFlags(graph);
    if (!Graphics_D3D11_BeginGraphDraw(graph, blendGraph, flags))
        return -1;
    const RECT &a = GraphicsDrawState.DrawArea;
    // Tested on the graph's whole integer rectangle; wholly outside returns 0 with nothing drawn.
    const int clip = Graphics_D3D11_ClipClass(x, y, x + graph->Width, y + graph->Height, a);
    if (clip < 0)
        return 0;
    const float *area = GraphicsDrawState.DrawAreaF;
    return Graphics_D3D11_DrawPieces(graph, blendGraph, [&](const GRAPH_DRAWPIECE &piece, D3D11_QUAD &q) {
        for (int c = 0; c < 4; c++) {
            q.X[c] = fx + piece.Vertex[c].X;
            q.Y[c] = fy + piece.Vertex[c].Y;
        }
        if (clip == 0)
            Graphics_D3D11_ClampQuad(q, area, 1.0f / float(piece.TexPiece->TexWidth),
                                     1.0f / float(piece.TexPiece->TexHeight), DS.BlendTexInvSize[0],
                                     DS.BlendTexInvSize[1]);
        return true;
    });
}

int Graphics_Backend_DrawImageStretched_D3D11(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2,
                                              float fy2, GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans,
                                              int intCoords)
{
    // A zero-width or zero-height target returns -1.
    if (!D3D11Dev_IsValid() || x1 == x2 || y1 == y2)
        return -1;
    const uint32_t flags = 0x8000 | (trans ? 0x1u : 0u) |
                           (intCoords && GraphicsDrawState.FilterMode != 1 ? 0x2u : 0u) |
                           Graphics_D3D11_GraphAlphaFlags(graph);
    if (!Graphics_D3D11_BeginGraphDraw(graph, blendGraph, flags))
        return -1;
    const RECT &a = GraphicsDrawState.DrawArea;
    // Taking the minimum and maximum classifies mirrored, reversed corners the same as normal
    // ones.
    const int clip = Graphics_D3D11_ClipClass(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1,
                                              y1 < y2 ? y2 : y1, a);
    if (clip < 0)
        return 0;
    // Negative for a mirrored axis: a graph 100 wide drawn from 200 to 100 gives sx −1.
    const float sx = (fx2 - fx1) / graph->WidthF, sy = (fy2 - fy1) / graph->HeightF;
    const float nudgeX = Graphics_StretchTieNudge(fx2 - fx1), nudgeY = Graphics_StretchTieNudge(fy2 - fy1);
    const float *area = GraphicsDrawState.DrawAreaF;
    return Graphics_D3D11_DrawPieces(graph, blendGraph, [&](const GRAPH_DRAWPIECE &piece, D3D11_QUAD &q) {
        for (int c = 0; c < 4; c++) {
            q.X[c] = fx1 + sx * piece.Vertex[c].X;
            q.Y[c] = fy1 + sy * piece.Vertex[c].Y;
            // The nudge from Graphics_StretchTieNudge is applied in pixels of each piece's texture
            // and of the blend texture.
            q.U[c] -= nudgeX / float(piece.TexPiece->TexWidth);
            q.V[c] -= nudgeY / float(piece.TexPiece->TexHeight);
            q.BU[c] -= nudgeX * DS.BlendTexInvSize[0];
            q.BV[c] -= nudgeY * DS.BlendTexInvSize[1];
        }
        if (clip == 0)
            Graphics_D3D11_ClampQuad(q, area, 1.0f / (float(piece.TexPiece->TexWidth) * sx),
                                     1.0f / (float(piece.TexPiece->TexHeight) * sy), DS.BlendTexInvSize[0],
                                     DS.BlendTexInvSize[1]);
        return true;
    });
}

}  // namespace Nimbal
