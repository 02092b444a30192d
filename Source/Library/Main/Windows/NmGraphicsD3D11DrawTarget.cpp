// Direct3D 11 draw targets: the render-target views and the depth buffer that follow the front
// end's table of draw targets, the clears, the fill of a graph, copies of a target rectangle
// into a graph, and CPU read-back through a staging texture (pixel reads and locks).
#include "NmGraphicsD3D11Target.h"

#include "NmBaseImage.h"
#include "NmGraphicsFormatDecode.h"
#include "NmLog.h"

#include <cstring>

namespace Nimbal {

// Sized to the screen by Graphics_D3D11_DepthBuffer_Create. It is chosen for any target whose size
// it matches when no other depth buffer applies.
GRAPHICS_D3D11_DEPTHBUFFER D3D11DefaultDepthBuffer;
// The staging texture of the lock that is open. Unlock moves it aside into KeptStaging.
ID3D11Texture2D *D3D11ReadBackStaging;

namespace {

// Shortcut to the shared draw settings; this file reads the blend fields and sets
// ShaderChoiceDirty.
GRAPHICS_D3D11_DRAWSETTINGS &DS = D3D11DrawSettings;

// The last lock's staging texture, unmapped, for the next lock of the same size and format.
// Making one a read costs a screen copy, and after a device restore the driver keeps every one
// it is given back until the swap chain presents: a program reading pixels there grew by a
// screen a read.
ID3D11Texture2D *KeptStaging;

// Puts a lock's staging texture aside for the next lock, unmapped.
void KeepStaging(ID3D11Texture2D *&staging)
{
    // A second unlock finds null here and does nothing.
    if (staging == nullptr)
        return;
    D3D11Ctx_UnmapAsync(staging, 0, 0);
    // Only one staging texture is kept, so the previous one is released. Ownership then moves to
    // KeptStaging, and the caller's pointer is cleared.
    D3D11_ReleaseAndClear(KeptStaging, &D3D11_ReleaseTexture2D);
    KeptStaging = staging;
    staging = nullptr;
}

// The kept staging texture when it has this description, else a new one (the kept one goes).
HRESULT TakeStaging(const D3D11_TEXTURE2D_DESC &want, ID3D11Texture2D **staging)
{
    // Only width, height and format are compared. On a match, ownership of the kept texture passes
    // to the caller; on a mismatch the kept one is released before a new texture is made.
    if (KeptStaging != nullptr) {
        D3D11_TEXTURE2D_DESC have = {};
        D3D11Tex2D_GetDesc(KeptStaging, &have);
        if (have.Width == want.Width && have.Height == want.Height && have.Format == want.Format) {
            *staging = KeptStaging;
            KeptStaging = nullptr;
            return S_OK;
        }
        D3D11_ReleaseAndClear(KeptStaging, &D3D11_ReleaseTexture2D);
    }
    return D3D11Dev_CreateTexture2D(&want, nullptr, staging);
}

bool GraphTypeReady()
{
    return HandleTypeTable[HANDLE_TYPE_GRAPH].Initialised != 0;
}

// Handles of 0 or below, such as the -1 that marks an empty slot, give null without a lookup.
GRAPH_DATA *ValidGraph(int handle)
{
    return handle > 0 && GraphTypeReady() ? Graphics_Image_LookupGraph(handle, 0) : nullptr;
}

SHADOWMAP_DATA *ValidShadowMap(int handle)
{
    return handle > 0 && HandleTypeTable[HANDLE_TYPE_SHADOWMAP].Initialised ? Graphics_ShadowMap_LookupHandle(handle, 0)
                                                                           : nullptr;
}

SHADOWMAP_D3D11 *ObjectsOf(SHADOWMAP_DATA *shadowMap)
{
    return shadowMap != nullptr ? static_cast<SHADOWMAP_D3D11 *>(shadowMap->PlatformPart) : nullptr;
}

// The device record of a graph's texture piece; null without a device texture.
GRAPH_TEXTURE_D3D11 *RecordOf(const GRAPH_DATA *graph, int piece = 0)
{
    // A bad piece index gives null instead of reading past the piece table.
    if (graph == nullptr || graph->TexSet == nullptr || piece < 0 || piece >= graph->TexSet->PieceCount)
        return nullptr;
    return static_cast<GRAPH_TEXTURE_D3D11 *>(graph->TexSet->Pieces[piece].Texture);
}

// Counts mip levels from piece 0's texture size, so graph->TexSet must be non-null.
int MipCount(const GRAPH_DATA *graph)
{
    const GRAPH_TEXPIECE &piece = graph->TexSet->Pieces[0];
    return Graphics_Image_PieceMipLevels(graph->TexSet, piece.TexWidth, piece.TexHeight);
}

ID3D11RenderTargetView *TargetView(const GRAPH_DATA *graph, int face, int mip)
{
    const GRAPH_TEXTURE_D3D11 *record = RecordOf(graph);
    if (record == nullptr || record->RenderTargetViews == nullptr || !Graphics_Image_HasTargetLevel(graph, face, mip))
        return nullptr;
    // Views are stored face by face, each face with all its levels. With 5 levels, face 2 and mip
    // 1 is index 11.
    return record->RenderTargetViews[face * MipCount(graph) + mip];
}

ID3D11Texture2D *DrawnTexture(const GRAPH_TEXTURE_D3D11 *record)
{
    // Drawing goes into the multisampled texture when there is one; Resolve later copies it into
    // Texture.
    return record->MultisampleTexture != nullptr ? record->MultisampleTexture : record->Texture;
}

DXGI_FORMAT FormatOf(const GRAPH_DATA *graph)
{
    const int index = graph->TexSet->FormatIndex;
    // The unsigned compare also rejects negative indices.
    return unsigned(index) < unsigned(kD3D11TextureFormats) ? DXGI_FORMAT(D3D11Formats.TextureFormat[index])
                                                             : DXGI_FORMAT_UNKNOWN;
}

void Resolve(const GRAPH_DATA *graph, int face)
{
    const GRAPH_TEXTURE_D3D11 *record = RecordOf(graph);
    // The face number is used as the subresource on both sides, and the resolve runs only when
    // both textures exist.
    if (record != nullptr && record->MultisampleTexture != nullptr && record->Texture != nullptr)
        D3D11Ctx_ResolveSubresource(record->Texture, UINT(face), record->MultisampleTexture, UINT(face),
                                    FormatOf(graph));
}

// The screen as drawn into: the sub back buffer while it exists, else the swap chain's.
void BackBufferForDrawing(ID3D11Texture2D **texture, ID3D11RenderTargetView **view)
{
    const GRAPHICS_D3D11_SUBBACKBUFFER &sb = D3D11SubBackBuffer;
    if (sb.Texture != nullptr) {
        *texture = sb.MultisampleTexture != nullptr ? sb.MultisampleTexture : sb.Texture;
        *view = sb.Target;
    } else {
        *texture = D3D11OutputWindows[0].BackBufferTexture;
        *view = D3D11OutputWindows[0].BackBufferRTV;
    }
}

// The screen as read from, a multisampled sub back buffer resolved first.
void BackBufferForReading(ID3D11Texture2D **texture, ID3D11ShaderResourceView **view)
{
    const GRAPHICS_D3D11_SUBBACKBUFFER &sb = D3D11SubBackBuffer;
    if (sb.Texture != nullptr) {
        // A multisampled sub back buffer is resolved into its single-sample texture, so the read
        // sees what was drawn.
        if (sb.MultisampleTexture != nullptr)
            D3D11Ctx_ResolveSubresource(sb.Texture, 0, sb.MultisampleTexture, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
        *texture = sb.Texture;
        *view = sb.View;
    } else {
        *texture = D3D11OutputWindows[0].BackBufferTexture;
        *view = D3D11OutputWindows[0].BackBufferSRV;
    }
}

void ClearView(ID3D11RenderTargetView *view)
{
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // Background channels from 0 to 255 become 0 to 1; for example, 128 becomes about 0.502.
    const FLOAT color[4] = {float(s.BackgroundRed / 255.0), float(s.BackgroundGreen / 255.0),
                            float(s.BackgroundBlue / 255.0), float(s.BackgroundAlpha / 255.0)};
    D3D11Ctx_ClearRenderTargetViewAsync(view, color, 0);
}

}  // namespace

// ---- Pure choices -------------------------------------------------------------------------------

D3D11_DEPTH_CHOICE Graphics_D3D11_ChooseDepthBuffer(const D3D11_DEPTH_INPUT &in)
{
    // A shadow map uses its own depth. A graph target prefers a depth graph at least as large,
    // then its own depth, then the default if the sizes match exactly, and otherwise none. Any
    // other target takes a depth graph only at exactly the target's size. For example, a 256 x 256
    // graph with a 512 x 512 depth graph uses the depth graph, but a 640 x 480 screen with the
    // same depth graph uses the default.
    if (in.ShadowMap)
        return D3D11_DEPTH_SHADOWMAP;
    if (!in.GraphTypeReady)
        return D3D11_DEPTH_DEFAULT;
    if (in.HasGraph) {
        if (in.HasDepthGraph && in.DepthGraphWidth >= in.GraphWidth && in.DepthGraphHeight >= in.GraphHeight)
            return D3D11_DEPTH_DEPTH_GRAPH;
        if (in.HasOwnDepth)
            return D3D11_DEPTH_OWN;
        if (in.GraphWidth == in.DefaultWidth && in.GraphHeight == in.DefaultHeight)
            return D3D11_DEPTH_DEFAULT;
        return D3D11_DEPTH_NONE;
    }
    if (in.HasDepthGraph && in.DepthGraphWidth == in.TargetWidth && in.DepthGraphHeight == in.TargetHeight)
        return D3D11_DEPTH_DEPTH_GRAPH;
    return D3D11_DEPTH_DEFAULT;
}

// ---- Default depth buffer -----------------------------------------------------------------------

int Graphics_D3D11_DepthBuffer_Create()
{
    // The old texture and view are released first, so this also rebuilds the buffer after a size
    // or multisample change. Its sample count follows the screen's, which Direct3D requires for it
    // to be bound with a multisampled back buffer.
    GRAPHICS_D3D11_DEPTHBUFFER &depth = D3D11DefaultDepthBuffer;
    if (!D3D11Dev_IsValid())
        return -1;
    D3D11_ReleaseAndClear(depth.Texture, &D3D11_ReleaseTexture2D);
    D3D11_ReleaseAndClear(depth.DepthStencilView, &D3D11_ReleaseDepthStencilView);
    Log_AddUtf16(L"深度バッファを作成します.... ");
    // The effective screen size: a program that sets none draws 640 x 480 and needs its depth.
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    depth.Width = s.Width;
    depth.Height = s.Height;
    depth.BitDepth = 16;
    const UINT samples = s.MultiSampleType > 1 ? UINT(s.MultiSampleType) : 1;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = UINT(depth.Width);
    desc.Height = UINT(depth.Height);
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT(D3D11Formats.DepthTextureFormat[0]);
    // A single-sample texture must have quality 0.
    desc.SampleDesc = {samples, samples > 1 ? UINT(s.MultiSampleQuality) : 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    if (D3D11Dev_CreateTexture2D(&desc, nullptr, &depth.Texture) != S_OK) {
        depth.Texture = nullptr;
        Log_AddUtf16(L"深度バッファ用 Texture2D の作成に失敗しました\n");
        return -1;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC viewDesc = {};
    viewDesc.Format = DXGI_FORMAT(D3D11Formats.DepthStencilViewFormat[0]);
    viewDesc.ViewDimension = samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
    if (D3D11Dev_CreateDepthStencilView(depth.Texture, &viewDesc, &depth.DepthStencilView) != S_OK) {
        depth.DepthStencilView = nullptr;
        Log_AddUtf16(L"深度バッファ用 DepthStencilView の作成に失敗しました\n");
        return -1;
    }
    // Bound at once and cleared to depth 1.0, so nothing drawn first is hidden.
    Graphics_D3D11_State_SetDepthStencilTarget(depth.Texture, depth.DepthStencilView);
    D3D11Ctx_ClearDepthStencilView(depth.DepthStencilView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    Log_AddUtf16(L"成功\n");
    return 0;
}

// ---- Binding ------------------------------------------------------------------------------------

int Graphics_D3D11_DrawTarget_Bind(int, int oldSurface, int, GRAPH_DATA *newGraph, GRAPH_DATA *oldGraph,
                                   SHADOWMAP_DATA *newShadowMap, SHADOWMAP_DATA *)
{
    // Textures and every shader resource slot are unbound first, so the new target is never also
    // bound as an input. The target is then chosen in order: the mask's texture when the mask
    // returns one, a shadow map, a graph, and otherwise the back buffer. The depth buffer follows
    // the new target.
    if (!D3D11Dev_IsValid())
        return -1;
    Graphics_D3D11_Drain();
    Graphics_D3D11_Draw_BindTexture(nullptr, nullptr);
    ID3D11ShaderResourceView *const none[kD3D11ShaderResources] = {};
    Graphics_D3D11_State_SetShaderResources(0, kD3D11ShaderResources, none);
    // The graph being left is resolved, so later reads of it see its multisampled drawing.
    if (oldGraph != nullptr)
        Resolve(oldGraph, oldSurface);

    ID3D11Texture2D *texture = nullptr;
    ID3D11RenderTargetView *view = nullptr;
    const GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    Graphics_D3D11_Mask_DrawTarget(&texture, &view);
    const GRAPH_TEXTURE_D3D11 *record = RecordOf(newGraph);
    if (texture != nullptr) {
        // The mask draws into its own texture, whatever the target.
    } else if (SHADOWMAP_D3D11 *objects = ObjectsOf(newShadowMap)) {
        texture = objects->ColorTexture;
        view = objects->RenderTargetView;
    } else if (record != nullptr) {
        texture = DrawnTexture(record);
        view = TargetView(newGraph, draw.TargetSurface, draw.TargetMip);
    } else {
        BackBufferForDrawing(&texture, &view);
    }
    Graphics_D3D11_State_SetRenderTarget(texture, view, 0);
    Graphics_Backend_SetupDepthBuffer_D3D11();
    return 0;
}

int Graphics_Backend_SetDrawTarget_D3D11(int target, int oldSurface, int oldMip, GRAPH_DATA *newGraph,
                                         GRAPH_DATA *oldGraph, SHADOWMAP_DATA *newShadowMap,
                                         SHADOWMAP_DATA *oldShadowMap)
{
    return Graphics_D3D11_DrawTarget_Bind(target, oldSurface, oldMip, newGraph, oldGraph, newShadowMap, oldShadowMap);
}

// The facts about slot 0's target, the depth graph and the default buffer are gathered,
// ChooseDepthBuffer picks one, and the choice is bound. With no choice, no depth buffer is bound.
int Graphics_Backend_SetupDepthBuffer_D3D11()
{
    const GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    const GRAPHICS_D3D11_DEPTHBUFFER &fallback = D3D11DefaultDepthBuffer;
    SHADOWMAP_DATA *shadowMap = ValidShadowMap(draw.DrawTargets[0]);
    // The handle is looked up as a graph only when it is not a shadow map.
    GRAPH_DATA *graph = shadowMap == nullptr ? ValidGraph(draw.DrawTargets[0]) : nullptr;
    GRAPH_DATA *depthGraph = ValidGraph(draw.DepthBufferGraph);
    const GRAPH_TEXTURE_D3D11 *own = RecordOf(graph), *depthRecord = RecordOf(depthGraph);
    D3D11_DEPTH_INPUT in = {};
    in.ShadowMap = ObjectsOf(shadowMap) != nullptr;
    in.GraphTypeReady = GraphTypeReady();
    in.HasGraph = graph != nullptr;
    in.GraphWidth = graph != nullptr ? graph->Width : 0;
    in.GraphHeight = graph != nullptr ? graph->Height : 0;
    in.HasOwnDepth = own != nullptr && own->DepthTexture != nullptr;
    in.HasDepthGraph = depthRecord != nullptr && depthRecord->DepthTexture != nullptr;
    in.DepthGraphWidth = depthGraph != nullptr ? depthGraph->Width : 0;
    in.DepthGraphHeight = depthGraph != nullptr ? depthGraph->Height : 0;
    in.TargetWidth = draw.TargetWidth;
    in.TargetHeight = draw.TargetHeight;
    in.DefaultWidth = fallback.Width;
    in.DefaultHeight = fallback.Height;
    const int mip = draw.TargetMip;
    // The depth view is taken at the target's mip level.
    auto viewOf = [mip](const GRAPH_TEXTURE_D3D11 *record) {
        return record->DepthStencilViews != nullptr ? record->DepthStencilViews[mip] : nullptr;
    };
    ID3D11Texture2D *texture = nullptr;
    ID3D11DepthStencilView *view = nullptr;
    switch (Graphics_D3D11_ChooseDepthBuffer(in)) {
    case D3D11_DEPTH_SHADOWMAP:
        texture = ObjectsOf(shadowMap)->DepthTexture;
        view = ObjectsOf(shadowMap)->DepthStencilView;
        break;
    case D3D11_DEPTH_DEPTH_GRAPH:
        texture = depthRecord->DepthTexture;
        view = viewOf(depthRecord);
        break;
    case D3D11_DEPTH_OWN:
        texture = own->DepthTexture;
        view = viewOf(own);
        break;
    case D3D11_DEPTH_DEFAULT:
        texture = fallback.Texture;
        view = fallback.DepthStencilView;
        break;
    case D3D11_DEPTH_NONE:
        break;
    }
    Graphics_D3D11_State_SetDepthStencilTarget(texture, view);
    return 0;
}

int Graphics_Backend_SetRenderTargetSlot_D3D11(int slot, int handle, int face, int mip)
{
    // The unsigned compare also rejects negative slots. The graph that held the slot is resolved
    // before the new one is bound, and a graph that is not drawable fails. A handle that is not a
    // graph empties the slot.
    if (!GraphicsScreenState.ShadersUsable || !D3D11Dev_IsValid() || unsigned(slot) >= unsigned(kD3D11RenderTargets))
        return -1;
    Graphics_D3D11_Drain();
    Graphics_D3D11_Draw_BindTexture(nullptr, nullptr);
    GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    if (GraphTypeReady()) {
        if (GRAPH_DATA *held = ValidGraph(draw.DrawTargets[slot]))
            Resolve(held, draw.TargetSurfaces[slot]);
        if (GRAPH_DATA *graph = ValidGraph(handle)) {
            const GRAPH_TEXTURE_D3D11 *record = RecordOf(graph);
            if (!graph->TexSet->Format.Drawable || record == nullptr)
                return -1;
            Graphics_D3D11_State_SetRenderTarget(DrawnTexture(record), TargetView(graph, face, mip), slot);
            // Only slot 0 decides the depth buffer.
            if (slot == 0)
                Graphics_Screen_SetupDepthBuffer();
            return 0;
        }
    }
    // The front end marks an empty slot with -1.
    draw.DrawTargets[slot] = -1;
    draw.TargetSurfaces[slot] = 0;
    draw.TargetMips[slot] = 0;
    Graphics_D3D11_State_SetRenderTarget(nullptr, nullptr, slot);
    return 0;
}

// ---- Clears, fills and copies -------------------------------------------------------------------

int Graphics_Backend_ClearTarget_D3D11(const RECT *)
{
    // The rectangle is ignored: each bound view is cleared whole, and the depth buffer is cleared
    // once afterward. Slots beyond 0 are cleared only when they hold a valid graph; slot 0 may
    // also be a shadow map, the back buffer, or handle -6, which clears the view bound in that
    // slot as it stands.
    if (!D3D11Dev_IsValid())
        return 0;
    const GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    // The number of slots is the screen's render target count, capped at kD3D11RenderTargets.
    const int slots = GraphicsScreenState.RenderTargetCount < kD3D11RenderTargets
                          ? GraphicsScreenState.RenderTargetCount
                          : kD3D11RenderTargets;
    for (int slot = 0; slot < slots; slot++) {
        const int handle = draw.DrawTargets[slot];
        if (handle == 0)
            continue;
        GRAPH_DATA *graph = ValidGraph(handle);
        if (slot != 0 && graph == nullptr)
            continue;
        Graphics_D3D11_Drain();
        ID3D11RenderTargetView *view = nullptr;
        if (SHADOWMAP_D3D11 *objects = ObjectsOf(ValidShadowMap(handle))) {
            view = objects->RenderTargetView;
        } else if (graph != nullptr) {
            view = TargetView(graph, draw.TargetSurfaces[slot], draw.TargetMips[slot]);
        } else if (handle == -6) {
            view = D3D11State.RenderTargetViews[slot];
        } else {
            ID3D11Texture2D *texture = nullptr;
            BackBufferForDrawing(&texture, &view);
        }
        if (view != nullptr)
            ClearView(view);
    }
    if (D3D11State.DepthStencilView != nullptr)
        D3D11Ctx_ClearDepthStencilViewAsync(D3D11State.DepthStencilView, D3D11_CLEAR_DEPTH, 1.0f, 0, 0);
    return 0;
}

// Returns -1 without a device, and 2 for a missing or non-drawable graph. Only the first view
// (face 0, level 0) of each piece is filled.
int Graphics_Backend_FillGraphColor_D3D11(GRAPH_DATA *graph, int r, int g, int b, int a, int)
{
    if (!D3D11Dev_IsValid())
        return -1;
    if (graph == nullptr || graph->TexSet == nullptr || !graph->TexSet->Format.Drawable)
        return 2;
    Graphics_D3D11_Drain();
    const FLOAT color[4] = {float(r / 255.0), float(g / 255.0), float(b / 255.0), float(a / 255.0)};
    for (int piece = 0; piece < graph->TexSet->PieceCount; piece++) {
        const GRAPH_TEXTURE_D3D11 *record = RecordOf(graph, piece);
        if (record != nullptr && record->RenderTargetViews != nullptr && record->RenderTargetViews[0] != nullptr)
            D3D11Ctx_ClearRenderTargetView(record->RenderTargetViews[0], color);
    }
    return 0;
}

// A drawable destination gets a same-size GPU copy from a graph's texture, or from the screen
// after any resolve. Any other destination is filled through a CPU lock of the source target and a
// blit. For the source (10,20)-(110,70) and destination (5,5), the target is (5,5)-(105,55).
int Graphics_Backend_CopyTargetToGraph_D3D11(GRAPH_DATA *dest, GRAPH_DATA *src, int srcHandle, int surface, int mip,
                                             int, int, int x1, int y1, int x2, int y2, int destX, int destY)
{
    if (!D3D11Dev_IsValid() || dest == nullptr || dest->TexSet == nullptr)
        return -1;
    Graphics_D3D11_Drain();
    const RECT source = {x1, y1, x2, y2};
    if (dest->TexSet->Format.Drawable) {
        const RECT target = {destX, destY, destX + x2 - x1, destY + y2 - y1};
        ID3D11Texture2D *sourceTexture = nullptr;
        ID3D11ShaderResourceView *sourceView = nullptr;
        if (src != nullptr) {
            if (const GRAPH_TEXTURE_D3D11 *record = RecordOf(src)) {
                sourceTexture = record->Texture;
                sourceView = record->ShaderResourceView;
            }
        } else {
            BackBufferForReading(&sourceTexture, &sourceView);
        }
        const GRAPH_TEXTURE_D3D11 *destRecord = RecordOf(dest);
        ID3D11RenderTargetView *destView = destRecord != nullptr && destRecord->RenderTargetViews != nullptr
                                               ? destRecord->RenderTargetViews[0]
                                               : nullptr;
        // A copy that has nothing to read or nothing to draw into did not happen.
        if (sourceTexture == nullptr || sourceView == nullptr || destView == nullptr)
            return -1;
        return Graphics_D3D11_StretchCopy(sourceTexture, sourceView, &source, DrawnTexture(destRecord), destView,
                                          &target, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, 0);
    }
    BASEIMG image = {};
    if (Graphics_Screen_LockDrawTarget(&source, &image, srcHandle, surface, mip, 1, 0) < 0)
        return -1;
    // The locked image already starts at the source's corner, so the whole of it is blitted.
    const RECT whole = {0, 0, image.Width, image.Height};
    Graphics_Image_BlitSourceToGraph(&whole, destX, destY, dest->Header.Handle, &image, nullptr, 0, 0, 0, 0);
    Graphics_Screen_UnlockDrawTarget();
    return 0;
}

// ---- Read-back ----------------------------------------------------------------------------------

int Graphics_Backend_ReadTargetPixel_D3D11(int x, int y)
{
    // Locks one pixel of the target that is current, decodes it, and unlocks again.
    Graphics_D3D11_Drain();
    const RECT rect = {x, y, x + 1, y + 1};
    BASEIMG image = {};
    if (Graphics_Screen_LockDrawTarget(&rect, &image, -1, -1, -1, 1, 0) < 0)
        return -1;
    const int color = Graphics_DecodeTargetPixel(image.Format, image.Pixels, Graphics_Screen_TargetChannelCount());
    Graphics_Screen_UnlockDrawTarget();
    return color;
}

int Graphics_Backend_LockTarget_D3D11(const RECT *rect, BASEIMG *image, int, GRAPH_DATA *graph, int surface, int mip,
                                      int, int piece)
{
    // The staging texture stays in D3D11ReadBackStaging, mapped, until
    // Graphics_Backend_UnlockTarget_D3D11.
    Graphics_D3D11_Drain();
    ID3D11Texture2D *texture = nullptr;
    if (graph != nullptr) {
        if (const GRAPH_TEXTURE_D3D11 *record = RecordOf(graph, piece))
            texture = record->Texture;
    } else {
        ID3D11ShaderResourceView *view = nullptr;
        BackBufferForReading(&texture, &view);
    }
    if (texture == nullptr ||
        Graphics_D3D11_Texture_LockAsBaseImage(texture, surface, mip, rect, image, &D3D11ReadBackStaging) < 0) {
        Log_AddUtf16(L"描画対象バッファのロックに失敗しました\n");
        return -1;
    }
    return 0;
}

// Any open lock is put aside first. A multisampled, mipped or array texture is brought into a
// temporary texture of the level's size; the data is copied into a reused or new staging texture,
// and that is mapped. The image then points into the mapping at the first pixel of the rectangle.
// The mapping stays open until KeepStaging unmaps it.
int Graphics_D3D11_Texture_LockAsBaseImage(ID3D11Texture2D *texture, int face, int mip, const RECT *rect,
                                           BASEIMG *image, ID3D11Texture2D **staging)
{
    Graphics_D3D11_Drain();
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Tex2D_GetDesc(texture, &desc);
    const COLORFORMAT *format = Graphics_D3D11_FormatToColorFormat(desc.Format);
    if (format == nullptr)
        return -1;
    int w = int(desc.Width), h = int(desc.Height);
    if (mip > 0)
        Graphics_Image_MipLevelSize(w, h, mip, &w, &h);
    // A null rectangle means the whole mip level.
    const RECT area = rect != nullptr ? *rect : RECT{0, 0, w, h};
    // An empty rectangle, or one outside the level, fails before any GPU work or change to the
    // open lock.
    if (area.left < 0 || area.top < 0 || area.right > w || area.bottom > h || area.left >= area.right ||
        area.top >= area.bottom)
        return -1;
    // A lock left open ends before the next one is made.
    KeepStaging(*staging);

    // This is Direct3D's subresource order: face times the level count, plus the level.
    const UINT subresource = UINT(face) * desc.MipLevels + UINT(mip);
    ID3D11Texture2D *single = nullptr;
    // A texture with one sample, one level and one slice is copied to staging directly.
    if (desc.SampleDesc.Count != 1 || desc.MipLevels > 1 || desc.ArraySize > 1) {
        D3D11_TEXTURE2D_DESC singleDesc = {};
        singleDesc.Width = UINT(w);
        singleDesc.Height = UINT(h);
        singleDesc.MipLevels = singleDesc.ArraySize = 1;
        singleDesc.Format = desc.Format;
        singleDesc.SampleDesc = {1, 0};
        singleDesc.Usage = D3D11_USAGE_DEFAULT;
        if (D3D11Dev_CreateTexture2DAsync(&singleDesc, nullptr, &single, 0) != S_OK) {
            single = nullptr;
            Log_AddUtf16(L"ダウンサンプリング用テクスチャの作成に失敗しました\n");
            return -1;
        }
        // Only a multisampled texture resolves; one level or slice of another is copied.
        if (desc.SampleDesc.Count != 1)
            D3D11Ctx_ResolveSubresource(single, 0, texture, subresource, desc.Format);
        else
            D3D11Ctx_CopySubresourceRegion(single, 0, 0, 0, 0, texture, subresource, nullptr);
    }
    D3D11_TEXTURE2D_DESC stagingDesc = {};
    stagingDesc.Width = UINT(w);
    stagingDesc.Height = UINT(h);
    stagingDesc.MipLevels = stagingDesc.ArraySize = 1;
    stagingDesc.Format = desc.Format;
    stagingDesc.SampleDesc = {1, 0};
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (TakeStaging(stagingDesc, staging) != S_OK) {
        *staging = nullptr;
        Log_AddUtf16(L"描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n");
        D3D11_ReleaseAndClear(single, &D3D11_ReleaseTexture2D);
        return -1;
    }
    D3D11Ctx_CopyResource(*staging, single != nullptr ? single : texture);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (D3D11Ctx_MapAsync(*staging, 0, D3D11_MAP_READ, 0, &mapped, 0) != S_OK || mapped.pData == nullptr) {
        Log_AddUtf16(L"描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n");
        D3D11_ReleaseAndClear(*staging, &D3D11_ReleaseTexture2D);
        D3D11_ReleaseAndClear(single, &D3D11_ReleaseTexture2D);
        return -1;
    }
    // The temporary texture is no longer needed once its data sits in the staging texture.
    D3D11_ReleaseAndClear(single, &D3D11_ReleaseTexture2D);
    *image = BASEIMG{};
    image->Format = *format;
    image->Width = area.right - area.left;
    image->Height = area.bottom - area.top;
    image->Pitch = int32_t(mapped.RowPitch);
    // With a RowPitch of 2560, top 10, left 3 and 4 bytes per pixel, the offset is 25612.
    image->Pixels = static_cast<uint8_t *>(mapped.pData) + size_t(mapped.RowPitch) * size_t(area.top) +
                    size_t(format->BytesPerPixel) * size_t(area.left);
    return 0;
}

int Graphics_Backend_UnlockTarget_D3D11()
{
    KeepStaging(D3D11ReadBackStaging);
    return 0;
}

void Graphics_D3D11_ReadBack_Release()
{
    // Both the open and the kept staging textures are released.
    KeepStaging(D3D11ReadBackStaging);
    D3D11_ReleaseAndClear(KeptStaging, &D3D11_ReleaseTexture2D);
}

// ---- Target state -------------------------------------------------------------------------------

int Graphics_Backend_RefreshTargetState_D3D11()
{
    // TargetHasAlpha is 1 only when slot 0 alone is used and its graph has a hardware format with
    // an alpha channel. Only a change marks the shader choice and the settings dirty.
    GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    int alpha = 0;
    bool extra = false;
    for (int slot = 1; slot < kDrawTargetSlots; slot++)
        extra = extra || draw.DrawTargets[slot] > 0;
    if (!extra) {
        const GRAPH_DATA *graph = ValidGraph(draw.DrawTargets[0]);
        if (graph != nullptr && graph->TexSet != nullptr)
            alpha = graph->TexSet->Format.Hardware && graph->TexSet->Format.AlphaChannel ? 1 : 0;
    }
    if (alpha != draw.TargetHasAlpha) {
        draw.TargetHasAlpha = alpha;
        DS.ShaderChoiceDirty = 1;
        draw.SettingsChanged = 1;
    }
    return 0;
}

int Graphics_Backend_ReapplyDrawSettings_D3D11()
{
    if (!D3D11Dev_IsValid())
        return -1;
    // The force flag is raised only for the blend mode and standard preparation calls and is
    // lowered again after them.
    Graphics_D3D11_State_ReapplyAll();
    D3D11StateForce = 1;
    Graphics_D3D11_Draw_SetBlendModeParams(DS.BlendMode, DS.CustomBlend, DS.AlphaTestSwitch, DS.AlphaBlendSwitch);
    Graphics_D3D11_Draw_PrepareStandard(0);
    D3D11StateForce = 0;
    return 0;
}

}  // namespace Nimbal
