// Direct3D 9 image draws: a graph's draw pieces turned into textured quads of six vertices in
// the vertex batch, the texture switched between pieces, and a second coordinate set for the
// blend graph when one is set.
#include "NmGraphicsD3D9Draw.h"
#include "NmGraphicsHelpers.h"

#include <cmath>

namespace Nimbal {

namespace {

// The six vertices of a quad as two triangles over its four corners, (0,1,2) and (3,2,1); output
// vertices 0 and 3 open the two triangles, which is why AppendQuad always gives those two the
// colour.
constexpr int kQuadOrder[6] = {0, 1, 2, 3, 2, 1};

}  // namespace

// Returns null when the piece has no Direct3D 9 objects, so callers can compare it with the bound
// texture without a null check of their own.
IDirect3DBaseTexture9 *Graphics_D3D9_PieceTexture(const GRAPH_DRAWPIECE &piece)
{
    const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(piece.TexPiece);
    return objects != nullptr ? objects->Texture : nullptr;
}

// The piece's channel count goes with its texture so the setter can refresh the channel fill; a
// piece without objects binds no texture. Returns the setter's result.
int Graphics_D3D9_BindPieceTexture(const GRAPH_DRAWPIECE &piece)
{
    const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(piece.TexPiece);
    return objects != nullptr ? Graphics_D3D9_DrawParam_SetTexture(objects->Texture, objects->ChannelCount)
                              : Graphics_D3D9_DrawParam_SetTexture(nullptr);
}

// Preparation bits for a graph draw: 0x8000 always, 0x0001 when trans, plus one bit each for the
// texture set's alpha channel and alpha test. A trans draw of a graph with an alpha channel and no
// alpha test gives 0x18001.
uint32_t Graphics_D3D9_GraphFlags(const GRAPH_DATA *graph, int trans)
{
    uint32_t flags = 0x8000 | (trans ? 0x0001u : 0u);
    if (graph->TexSet->Format.AlphaChannel)
        flags |= 0x10000;
    if (graph->TexSet->Format.AlphaTest)
        flags |= 0x20000;
    return flags;
}

// Binds image piece index and, with a blend graph, its blend piece, and stores that piece's origin
// and inverse texture size in blend for AppendQuad's second coordinate set.
void Graphics_D3D9_BindPiece(const GRAPH_DATA *graph, const GRAPH_DATA *blendGraph, int index,
                             D3D9_BLEND_PIECE *blend)
{
    Graphics_D3D9_BindPieceTexture(graph->DrawPieces[index]);
    if (blendGraph != nullptr) {
        // A blend graph with as many pieces as the image pairs piece for piece; any other count
        // uses its piece 0 for every image piece. With 4 image pieces and a 1-piece blend graph,
        // all four use blend piece 0.
        const int b = blendGraph->DrawPieceCount == graph->DrawPieceCount ? index : 0;
        const GRAPH_DRAWPIECE &piece = blendGraph->DrawPieces[b];
        Graphics_D3D9_DrawParam_SetBlendGraphTexture(Graphics_D3D9_PieceTexture(piece), piece.TexPiece->TexWidth,
                                                     piece.TexPiece->TexHeight);
        blend->Left = piece.Vertex[0].X;
        blend->Top = piece.Vertex[0].Y;
        blend->InvWidth = 1.0f / float(piece.TexPiece->TexWidth);
        blend->InvHeight = 1.0f / float(piece.TexPiece->TexHeight);
    }
    // Runs after both textures are bound, so a single blend-mode application covers the image and
    // blend textures together.
    if (D3D9DrawParams.TextureChanged || D3D9DrawParams.BlendRefresh)
        Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
}

// Returns false when the batch cannot reserve six vertices. Without colorInAll only vertices 0 and
// 3 get the colour; the flat-shading comment below explains why that is enough.
bool Graphics_D3D9_AppendQuad(const D3D9_QUAD &q, const D3D9_BLEND_PIECE &blend, bool colorInAll)
{
    const float z = GraphicsDrawState.DrawDepth2D;
    const uint32_t color = D3D9Batch.DrawColor;
    // Kind 2 is the vertex layout that carries a second coordinate pair for the blend graph; every
    // other kind gets plain textured vertices.
    if (D3D9Batch.Kind == 2) {
        const GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
        auto *v = static_cast<VERTEX_BLENDTEX_2D *>(Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST));
        if (v == nullptr)
            return false;
        for (int i = 0; i < 6; i++) {
            const int c = kQuadOrder[i];
            v[i].X = q.X[c];
            v[i].Y = q.Y[c];
            v[i].Z = z;
            v[i].U = q.U[c];
            v[i].V = q.V[c];
            // Anchor 1 ties the blend graph to the screen: with X 100, Left 0, BlendGraphX 20 and
            // a 256-wide blend texture, BlendU is (100 - 0 - 20) / 256 = 0.3125. Otherwise it
            // follows the image's own graph coordinates, with the offset added.
            if (ds.BlendGraphAnchor == 1) {
                v[i].BlendU = (q.X[c] - blend.Left - float(ds.BlendGraphX)) * blend.InvWidth;
                v[i].BlendV = (q.Y[c] - blend.Top - float(ds.BlendGraphY)) * blend.InvHeight;
            } else {
                v[i].BlendU = (q.GX[c] - blend.Left + float(ds.BlendGraphX)) * blend.InvWidth;
                v[i].BlendV = (q.GY[c] - blend.Top + float(ds.BlendGraphY)) * blend.InvHeight;
            }
            if (colorInAll)
                v[i].Diffuse = color;
        }
        v[0].Diffuse = v[3].Diffuse = color;
        return true;
    }
    auto *v = static_cast<VERTEX_TEX_2D *>(Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST));
    if (v == nullptr)
        return false;
    for (int i = 0; i < 6; i++) {
        const int c = kQuadOrder[i];
        v[i].X = q.X[c];
        v[i].Y = q.Y[c];
        v[i].Z = z;
        v[i].U = q.U[c];
        v[i].V = q.V[c];
        if (colorInAll)
            v[i].Diffuse = color;
    }
    // Flat shading takes each triangle's colour from its first vertex.
    v[0].Diffuse = v[3].Diffuse = color;
    return true;
}

// Returns false only for an invalid device. The order matters: scene, clearing a blend texture
// this draw does not use, piece 0's texture, then preparation with the flags. DrawPieces relies on
// piece 0 being bound here when there is no blend graph.
bool Graphics_D3D9_BeginGraphDraw(const GRAPH_DATA *graph, const GRAPH_DATA *blendGraph, uint32_t flags)
{
    if (!D3D9Dev_IsValid())
        return false;
    if (!D3D9InScene)
        Graphics_D3D9_Scene_Begin();
    if (blendGraph == nullptr && D3D9DrawParams.BlendGraphTexture != nullptr)
        Graphics_D3D9_DrawParam_SetBlendGraphTexture(nullptr, 0, 0);
    if (Graphics_D3D9_PieceTexture(graph->DrawPieces[0]) != D3D9DrawParams.Texture)
        Graphics_D3D9_BindPieceTexture(graph->DrawPieces[0]);
    Graphics_D3D9_Draw_PrepareIfNeeded(flags);
    return true;
}

namespace {

// Moves every corner inside the rectangle, its graph and texture coordinates by the same
// share. scaleX and scaleY are screen pixels per graph pixel, negative for a mirrored draw:
// there a corner moved right reaches texels further left.
void ClampQuad(D3D9_QUAD &q, float left, float top, float right, float bottom, float scaleX, float scaleY,
               const GRAPH_TEXPIECE &texture)
{
    const float texWidth = float(texture.TexWidth), texHeight = float(texture.TexHeight);
    // The corner moves in screen pixels; dividing by scale gives graph pixels, and dividing again
    // by the texture size gives texture units. Moving X from -3 to 0 at scale 2 on a 256-wide
    // texture adds 1.5 to GX and 1.5/256 to U.
    auto move = [](float &pos, float &graph, float &tex, float to, float scale, float size) {
        const float moved = (to - pos) / scale;
        graph += moved;
        tex += moved / size;
        pos = to;
    };
    for (int c = 0; c < 4; c++) {
        if (q.X[c] < left)
            move(q.X[c], q.GX[c], q.U[c], left, scaleX, texWidth);
        else if (q.X[c] > right)
            move(q.X[c], q.GX[c], q.U[c], right, scaleX, texWidth);
        if (q.Y[c] < top)
            move(q.Y[c], q.GY[c], q.V[c], top, scaleY, texHeight);
        else if (q.Y[c] > bottom)
            move(q.Y[c], q.GY[c], q.V[c], bottom, scaleY, texHeight);
    }
}

// Where the fully inside / outside test puts an integer rectangle: 1 inside, 0 partly, -1 out.
int ClipClass(int x1, int y1, int x2, int y2)
{
    // Edges that only touch count as inside for 1 and as outside for -1. In a 0..640 area, a
    // rectangle from 640 to 700 returns -1.
    const RECT &a = GraphicsDrawState.DrawArea;
    if (x1 >= a.left && y1 >= a.top && x2 <= a.right && y2 <= a.bottom)
        return 1;
    if (x2 <= a.left || x1 >= a.right || y2 <= a.top || y1 >= a.bottom)
        return -1;
    return 0;
}

// Draws every piece with a mapping from graph to screen coordinates; -1 when the batch had no
// room for them.
template <typename Map>
int DrawPieces(const GRAPH_DATA *graph, const GRAPH_DATA *blendGraph, Map map)
{
    // Zeroed so that without a blend graph the blend coordinates come out as 0.
    D3D9_BLEND_PIECE blend = {};
    for (int k = 0; k < graph->DrawPieceCount; k++) {
        const GRAPH_DRAWPIECE &piece = graph->DrawPieces[k];
        // Piece 0 is already bound by BeginGraphDraw; with a blend graph every piece, the first
        // included, is rebound so its blend piece is set too.
        if (k > 0 || blendGraph != nullptr)
            Graphics_D3D9_BindPiece(graph, blendGraph, k, &blend);
        // GX, GY, U and V come from the piece; the map callback fills only the screen X and Y, and
        // may clamp.
        D3D9_QUAD q;
        for (int c = 0; c < 4; c++) {
            q.GX[c] = piece.Vertex[c].X;
            q.GY[c] = piece.Vertex[c].Y;
            q.U[c] = piece.Vertex[c].U;
            q.V[c] = piece.Vertex[c].V;
        }
        map(piece, q);
        // Pieces appended before a failure stay in the batch; only the rest are dropped.
        if (!Graphics_D3D9_AppendQuad(q, blend))
            return -1;
    }
    return 0;
}

// For a single piece without fractionalSnap every value counts; with it the fraction must be under
// 0.0001. With several pieces, 12.9995 counts, since its fraction 0.9995 is above 0.999.
bool IsWhole(float value, bool onePiece, bool fractionalSnap)
{
    const float fraction = std::fabs(value - std::trunc(value));
    if (onePiece)
        return !fractionalSnap || fraction < 0.0001f;
    return fraction < 0.001f || fraction > 0.999f;
}

bool Near(float a, float b)
{
    return a == b || std::fabs(a - b) < 0.01f;
}

}  // namespace

int Graphics_Backend_DrawImage_D3D9(int x, int y, float fx, float fy, GRAPH_DATA *graph, GRAPH_DATA *blendGraph,
                                    int trans, int intCoords)
{
    const uint32_t flags = Graphics_D3D9_GraphFlags(graph, trans) | (intCoords ? 0x0002u : 0u);
    if (!Graphics_D3D9_BeginGraphDraw(graph, blendGraph, flags))
        return -1;
    // The test uses the integer position and the graph's size, while the quad itself is placed at
    // the float position.
    const int clip = ClipClass(x, y, x + graph->Width, y + graph->Height);
    if (clip < 0)
        return 0;
    // Half a pixel up and left, as in the other draws: with fx 10, a piece edge at graph X 0 lands
    // at 9.5 and one at 32 at 41.5.
    const float px = fx - 0.5f, py = fy - 0.5f;
    const RECT &a = GraphicsDrawState.DrawArea;
    return DrawPieces(graph, blendGraph, [&](const GRAPH_DRAWPIECE &piece, D3D9_QUAD &q) {
        for (int c = 0; c < 4; c++) {
            q.X[c] = px + piece.Vertex[c].X;
            q.Y[c] = py + piece.Vertex[c].Y;
        }
        // Only partly visible images are clamped, at scale 1, since this draw does not resize.
        if (clip == 0)
            ClampQuad(q, float(a.left), float(a.top), float(a.right), float(a.bottom), 1.0f, 1.0f, *piece.TexPiece);
    });
}

int Graphics_Backend_DrawImageStretched_D3D9(int x1, int y1, int x2, int y2, float fx1, float fy1, float fx2,
                                             float fy2, GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans,
                                             int intCoords)
{
    // A zero-width or zero-height target returns -1 before any state changes.
    if (!D3D9Dev_IsValid() || x1 == x2 || y1 == y2)
        return -1;
    const uint32_t flags =
        Graphics_D3D9_GraphFlags(graph, trans) | (intCoords && GraphicsDrawState.FilterMode != 1 ? 0x0002u : 0u);
    if (!Graphics_D3D9_BeginGraphDraw(graph, blendGraph, flags))
        return -1;
    // Ordered corners for the test, so a mirrored stretch with x2 < x1 is classified by the area
    // it covers.
    const int clip = ClipClass(x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1);
    if (clip < 0)
        return 0;
    // Screen pixels per graph pixel, negative when mirrored: stretching a 64-wide graph from fx1 0
    // to fx2 128 gives sx 2.
    const float sx = (fx2 - fx1) / graph->WidthF, sy = (fy2 - fy1) / graph->HeightF;
    const float nudgeX = Graphics_StretchTieNudge(fx2 - fx1), nudgeY = Graphics_StretchTieNudge(fy2 - fy1);
    const RECT &a = GraphicsDrawState.DrawArea;
    return DrawPieces(graph, blendGraph, [&](const GRAPH_DRAWPIECE &piece, D3D9_QUAD &q) {
        for (int c = 0; c < 4; c++) {
            q.X[c] = fx1 - 0.5f + piece.Vertex[c].X * sx;
            q.Y[c] = fy1 - 0.5f + piece.Vertex[c].Y * sy;
            // The blend graph follows the graph positions.
            q.GX[c] -= nudgeX;
            q.GY[c] -= nudgeY;
            // The nudge, in graph pixels, becomes texture units by dividing by the texture size,
            // so U moves with GX.
            q.U[c] -= nudgeX / float(piece.TexPiece->TexWidth);
            q.V[c] -= nudgeY / float(piece.TexPiece->TexHeight);
        }
        // The edges are shifted by the same half pixel as the positions, and sx and sy let
        // ClampQuad move the graph and texture coordinates in graph pixels.
        if (clip == 0)
            ClampQuad(q, float(a.left) - 0.5f, float(a.top) - 0.5f, float(a.right) - 0.5f, float(a.bottom) - 0.5f, sx,
                      sy, *piece.TexPiece);
    });
}

int Graphics_Backend_DrawImageRotated_D3D9(int x, int y, float fx, float fy, double scale, double angle,
                                           GRAPH_DATA *graph, GRAPH_DATA *blendGraph, int trans, int mirrorX,
                                           int mirrorY, int intCoords)
{
    // A zero scale returns -1. These flags never carry the integer-coordinate bit.
    if (!D3D9Dev_IsValid() || scale == 0.0)
        return -1;
    if (!Graphics_D3D9_BeginGraphDraw(graph, blendGraph, Graphics_D3D9_GraphFlags(graph, trans)))
        return -1;
    // With no angle, sine and cosine are exactly 0 and 1, so an unrotated quad is not disturbed by
    // rounding.
    const double sine = angle != 0.0 ? std::sin(angle) : 0.0, cosine = angle != 0.0 ? std::cos(angle) : 1.0;
    const int W = graph->Width, H = graph->Height;
    double cx, cy, pivotX, pivotY;
    bool fractionalSnap = false, axisSnap = false;
    // Filtered draws with float coordinates rotate about the exact graph centre, placed at the
    // float position less half a pixel.
    if (!intCoords && GraphicsDrawState.FilterMode != 0) {
        cx = fx - 0.5;
        cy = fy - 0.5;
        pivotX = graph->WidthF / 2.0;
        pivotY = graph->HeightF / 2.0;
    } else {
        // Fractional when either float position is at least 1e-5 away from its integer one.
        const bool fractional = std::fabs(double(fx) - x) >= 1e-5 || std::fabs(double(fy) - y) >= 1e-5;
        pivotX = W / 2.0;
        pivotY = H / 2.0;
        if (fractional) {
            cx = x;
            cy = y;
            fractionalSnap = true;
        } else if (scale == 1.0 && (W & 1) && (H & 1)) {
            cx = x;
            cy = y;
        } else if (scale == 1.0 && !(W & 1) && !(H & 1)) {
            cx = x - 0.5;
            cy = y - 0.5;
            pivotX = W / 2;
            pivotY = H / 2;
        } else if (scale == 1.0) {
            cx = x;
            cy = y;
            if (!(W & 1))
                pivotX -= 0.5;
            if (!(H & 1))
                pivotY -= 0.5;
        } else {
            cx = x - 0.5;
            cy = y - 0.5;
        }
        // Within 4 degrees of a right angle an odd side lands between pixels: snap it.
        constexpr double kSnap = 0.06981317007977318, kPi = 3.14159265358979323846;
        // Angles outside one turn plus the margin count as near a right angle without a test;
        // inside it, each multiple of a right angle from 0 to a full turn is checked.
        bool nearRightAngle = angle < -kSnap || angle > 2 * kPi + kSnap;
        for (int quarter = 0; quarter <= 4 && !nearRightAngle; quarter++)
            nearRightAngle = std::fabs(angle - quarter * kPi / 2) <= kSnap;
        axisSnap = intCoords && !fractional && angle != 0.0 && ((W & 1) || (H & 1)) && nearRightAngle;
    }
    // Mirroring negates the scale on its axis before the rotation.
    const double kx = mirrorX ? -scale : scale, ky = mirrorY ? -scale : scale;
    const bool onePiece = graph->DrawPieceCount == 1;
    return DrawPieces(graph, blendGraph, [&](const GRAPH_DRAWPIECE &piece, D3D9_QUAD &q) {
        for (int c = 0; c < 4; c++) {
            const double ox = (piece.Vertex[c].X - pivotX) * kx, oy = (piece.Vertex[c].Y - pivotY) * ky;
            q.X[c] = float(cx + ox * cosine - oy * sine);
            q.Y[c] = float(cy + ox * sine + oy * cosine);
        }
        if (!fractionalSnap && !axisSnap)
            return;
        // A corner 0 whose X equals that of corner 1 or 2 marks an axis-aligned side; if it is
        // also whole, every X moves half a pixel left, so 12.0 becomes 11.5.
        const bool testX = fractionalSnap || (W & 1), testY = fractionalSnap || (H & 1);
        if (testX && (Near(q.X[0], q.X[2]) || Near(q.X[0], q.X[1])) && IsWhole(q.X[0], onePiece, fractionalSnap))
            for (float &value : q.X)
                value -= 0.5f;
        if (testY && (Near(q.Y[0], q.Y[2]) || Near(q.Y[0], q.Y[1])) && IsWhole(q.Y[0], onePiece, fractionalSnap))
            for (float &value : q.Y)
                value -= 0.5f;
    });
}

int Graphics_Backend_DrawImageSimpleQuad_D3D9(const SIMPLE_QUAD_PARAM *param, GRAPH_DATA *graph,
                                              GRAPH_DATA *blendGraph)
{
    // Only single-piece graphs are taken; the caller's texture coordinates address that one
    // texture.
    if (!D3D9Dev_IsValid() || graph->DrawPieceCount != 1)
        return -1;
    if (!Graphics_D3D9_BeginGraphDraw(graph, blendGraph, Graphics_D3D9_GraphFlags(graph, param->Trans)))
        return -1;
    D3D9_BLEND_PIECE blend = {};
    // The blend piece is bound once for piece 0 and shared by every quad.
    if (blendGraph != nullptr)
        Graphics_D3D9_BindPiece(graph, blendGraph, 0, &blend);
    // The caller's positions are pixel edges, as on every renderer: half a pixel up and left
    // puts them where this device samples. There is no clipping.
    for (int k = 0; k < param->QuadCount; k++) {
        // Each quad takes 16 floats: four corners of X, Y, U and V.
        const float *corner = param->Vertices + k * 16;
        D3D9_QUAD q;
        for (int c = 0; c < 4; c++) {
            // GX and GY keep the unshifted position, so a blend graph not anchored to the screen
            // follows the caller's coordinates.
            q.GX[c] = corner[c * 4];
            q.GY[c] = corner[c * 4 + 1];
            q.X[c] = q.GX[c] - 0.5f;
            q.Y[c] = q.GY[c] - 0.5f;
            q.U[c] = corner[c * 4 + 2];
            q.V[c] = corner[c * 4 + 3];
        }
        // The colour is written to all six vertices here.
        if (!Graphics_D3D9_AppendQuad(q, blend, true))
            return -1;
    }
    return 0;
}

}  // namespace Nimbal
