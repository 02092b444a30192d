// Direct3D 9 primitive draws: filled rectangles and one-pixel outlines through the vertex
// batch, in the caller's colour times the draw colour; circles rasterised on the CPU into
// spans or points; caller vertex lists straight to the device.
#include "NmGraphicsD3D9Draw.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmModel.h"

namespace Nimbal {

namespace {

constexpr uint32_t kSolidFlags = 0x20;

// The common start of the solid draws: scene, no texture, preparation, colour.
uint32_t BeginSolidDraw(uint32_t color)
{
    if (!D3D9InScene)
        Graphics_D3D9_Scene_Begin();
    Graphics_D3D9_DrawParam_SetTexture(nullptr);
    Graphics_D3D9_Draw_PrepareIfNeeded(kSolidFlags);
    return Graphics_D3D9_SolidColor(color);
}

}  // namespace

void Graphics_D3D9_WriteBand(VERTEX_NOTEX_2D *v, float a, float b, float c, float d, uint32_t color, bool all)
{
    const float z = GraphicsDrawState.DrawDepth2D;
    const float xs[6] = {a, c, a, c, a, c};
    const float ys[6] = {b, b, d, d, d, b};
    for (int i = 0; i < 6; i++) {
        v[i].X = xs[i];
        v[i].Y = ys[i];
        v[i].Z = z;
        if (all)
            v[i].Diffuse = color;
    }
    v[0].Diffuse = v[3].Diffuse = color;
}

uint32_t Graphics_D3D9_SolidColor(uint32_t color)
{
    int red = 0, green = 0, blue = 0;
    SplitScreenColor(color, &red, &green, &blue);
    const uint32_t draw = D3D9Batch.DrawColor;
    const uint32_t r = uint32_t(red) * ((draw >> 16) & 0xFF) / 255, g = uint32_t(green) * ((draw >> 8) & 0xFF) / 255,
                   b = uint32_t(blue) * (draw & 0xFF) / 255;
    return (draw & 0xFF000000) | (r << 16) | (g << 8) | b;
}

int Graphics_Backend_DrawFilledRect_D3D9(int left, int top, int right, int bottom, uint32_t color)
{
    if (!D3D9Dev_IsValid())
        return -1;
    if (left > right) {
        const int t = left;
        left = right;
        right = t;
    }
    if (top > bottom) {
        const int t = top;
        top = bottom;
        bottom = t;
    }
    const RECT &a = GraphicsDrawState.DrawArea;
    left = left < a.left ? int(a.left) : (left > a.right ? int(a.right) : left);
    right = right < a.left ? int(a.left) : (right > a.right ? int(a.right) : right);
    top = top < a.top ? int(a.top) : (top > a.bottom ? int(a.bottom) : top);
    bottom = bottom < a.top ? int(a.top) : (bottom > a.bottom ? int(a.bottom) : bottom);
    if (left == right || top == bottom)
        return 0;
    const uint32_t vertexColor = BeginSolidDraw(color);
    auto *v = static_cast<VERTEX_NOTEX_2D *>(Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST));
    if (v == nullptr)
        return -1;
    Graphics_D3D9_WriteBand(v, left, top, right, bottom, vertexColor, false);
    return 0;
}

int Graphics_Backend_DrawRectOutline_D3D9(int x1, int y1, int x2, int y2, uint32_t color)
{
    if (!D3D9Dev_IsValid())
        return -1;
    int left = x1, top = y1, right = x2, bottom = y2;
    if (!(x2 >= x1 && y2 >= y1)) {
        left = x2;
        top = y2;
        right = x1;
        bottom = y1;
    }
    const uint32_t vertexColor = BeginSolidDraw(color);
    auto *v = static_cast<VERTEX_NOTEX_2D *>(Graphics_D3D9_Batch_Reserve(24, D3DPT_TRIANGLELIST));
    if (v == nullptr)
        return -1;
    Graphics_D3D9_WriteBand(v, left, top, right, top + 1, vertexColor, true);
    Graphics_D3D9_WriteBand(v + 6, right - 1, top + 1, right, bottom, vertexColor, true);
    Graphics_D3D9_WriteBand(v + 12, left, top + 1, left + 1, bottom, vertexColor, true);
    Graphics_D3D9_WriteBand(v + 18, left + 1, bottom - 1, right - 1, bottom, vertexColor, true);
    return 0;
}


namespace {

// Caller vertex lists go straight to the device: what is queued is drawn first, and a blend
// graph never applies to them.
void BeginVertexList()
{
    Graphics_Backend_FlushVertices_D3D9(0);
    NMD_FlushDeferredDraw();
    if (!D3D9InScene)
        Graphics_D3D9_Scene_Begin();
    GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    if (dp.BlendGraphTexture != nullptr) {
        if (!D3D9State.ForceReapply)
            Graphics_D3D9_FlushPending();
        dp.BlendGraphTexture = nullptr;
        dp.TextureChanged = 1;
        dp.BlendRefresh = 1;
        D3D9State.StateChanged = 1;
    }
}

// Binds the texture of a graph's draw piece (none without a graph) and adds the preparation
// bits of its texture.
void BindListTexture(const GRAPH_DATA *graph, int piece, uint32_t *flags)
{
    if (graph == nullptr) {
        Graphics_D3D9_DrawParam_SetTexture(nullptr);
        return;
    }
    *flags |= Graphics_D3D9_GraphFlags(graph, 0);
    if (piece < 0 || piece >= graph->DrawPieceCount)
        piece = 0;
    Graphics_D3D9_BindPieceTexture(graph->DrawPieces[piece]);
}

// Whether a caller's list can be drawn: vertices, a count, and a primitive kind the device knows.
bool DrawableList(const void *vertices, int count, int primitiveType)
{
    return vertices != nullptr && count >= 1 && primitiveType >= D3DPT_POINTLIST &&
           primitiveType <= D3DPT_TRIANGLEFAN;
}

// The primitives beyond the device's maximum are left out; a list too short for one
// primitive draws nothing.
void DrawList(const void *vertices, int count, int primitiveType, int vertexType)
{
    int primitives = Graphics_D3D9_PrimitiveCount(primitiveType, count);
    if (primitives < 1)
        return;
    if (D3D9DeviceCaps.MaxPrimitiveCount > 0 && uint32_t(primitives) > D3D9DeviceCaps.MaxPrimitiveCount)
        primitives = int(D3D9DeviceCaps.MaxPrimitiveCount);
    Graphics_D3D9_SetVertexType(vertexType);
    D3D9Dev_DrawPrimitiveUP(D3DPRIMITIVETYPE(primitiveType), UINT(primitives), vertices, sizeof(VERTEX_TEX_2D));
    D3D9DrawCallCount++;
}

}  // namespace

int Graphics_Backend_DrawUserVertices_D3D9(const VERTEX2D *vertices, int count, int primitiveType, GRAPH_DATA *graph,
                                           int trans, int threeD, int, int, int piece)
{
    if (!D3D9Dev_IsValid() || !DrawableList(vertices, count, primitiveType))
        return -1;
    BeginVertexList();
    uint32_t flags = (trans ? 0x0001u : 0u) | (threeD ? 0x58F8u : 0x5078u);
    BindListTexture(graph, piece, &flags);
    Graphics_D3D9_Draw_PrepareIfNeeded(flags);
    // The caller's positions are pixel edges, as on every renderer: the copy sent is half a pixel
    // up and left, where this device samples. Short lists need no allocation.
    constexpr int kStackVertices = 512;
    VERTEX2D onStack[kStackVertices];
    VERTEX2D *shifted = count <= kStackVertices ? onStack
                                                : static_cast<VERTEX2D *>(NM_ALLOC(size_t(count) * sizeof(VERTEX2D)));
    if (shifted == nullptr)
        return -1;
    for (int i = 0; i < count; i++) {
        shifted[i] = vertices[i];
        shifted[i].X -= 0.5f;
        shifted[i].Y -= 0.5f;
    }
    DrawList(shifted, count, primitiveType, 0);
    if (shifted != onStack)
        NM_FREE(shifted);
    return 0;
}

int Graphics_D3D9_Draw_VertexList2D(VERTEX_TEX_2D *vertices, int count, int primitiveType, int handle,
                                    uint32_t extraFlags, int quadTexture, int threeD, int mirrorU, int mirrorV,
                                    int piece, int handleIsShadowMap)
{
    if (!D3D9Dev_IsValid() || !DrawableList(vertices, count, primitiveType))
        return -1;
    BeginVertexList();
    uint32_t flags = extraFlags | 0x58F8;
    if (quadTexture == 1)
        flags &= ~0x4078u;
    if (!threeD)
        flags &= ~0x880u;
    GRAPH_DATA *graph = nullptr;
    if (handleIsShadowMap) {
        flags |= 0x8000;
        // An invalid handle leaves the bound texture as it is.
        SHADOWMAP_DATA *shadowMap = Graphics_ShadowMap_LookupHandle(handle, 0);
        if (shadowMap != nullptr)
            Graphics_D3D9_DrawParam_SetTexture(Graphics_D3D9_ShadowMapObjects(shadowMap)->Texture);
    } else {
        graph = handle >= 0 ? Graphics_Image_LookupGraph(handle, 0) : nullptr;
        BindListTexture(graph, piece, &flags);
    }
    Graphics_D3D9_Draw_PrepareIfNeeded(flags);
    if (quadTexture == 1 && graph != nullptr) {
        const GRAPH_DRAWPIECE &first = graph->DrawPieces[0];
        float ua = first.Vertex[0].U, va = first.Vertex[0].V, ub = first.Vertex[3].U, vb = first.Vertex[3].V;
        if (mirrorU)
            std::swap(ua, ub);
        if (mirrorV)
            std::swap(va, vb);
        const float us[6] = {ua, ub, ua, ub, ua, ub}, vs[6] = {va, va, vb, vb, vb, va};
        for (int i = 0; i + 6 <= count; i += 6) {
            for (int k = 0; k < 6; k++) {
                vertices[i + k].U = us[k];
                vertices[i + k].V = vs[k];
            }
        }
    }
    DrawList(vertices, count, primitiveType, 2);
    return 0;
}

}  // namespace Nimbal
