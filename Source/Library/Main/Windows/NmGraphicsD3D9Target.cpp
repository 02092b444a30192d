// Direct3D 9 draw targets: binding the back buffer or a drawable graph with the depth buffer
// that fits it, extra render-target slots, clears, copies into graphs, target locks for the
// CPU and single-pixel reads. Everything queued is drawn (and the scene ended) first, so that
// no vertex lands on the wrong target.
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Mask.h"
#include "NmGraphicsFormatDecode.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmModel.h"

namespace Nimbal {

namespace {

// The one target lock: a pooled system-memory copy, or the target itself locked directly.
struct TARGET_LOCK
{
    // The surface currently locked for the CPU. Null means no lock is held: LockTarget refuses a
    // new lock unless this is null, and UnlockTarget does nothing while it is null.
    IDirect3DSurface9 *Surface;
    // When 0 or above, the index of the system-memory pool entry that UnlockTarget must release
    // after unlocking.
    int PoolIndex;              // -1: the surface is the target's own
};
// Shared by LockTarget, UnlockTarget and ReadTargetPixel. It starts empty and goes back to this
// state after every unlock.
TARGET_LOCK TargetLock = {nullptr, -1};

// The order matters. Queued vertices are flushed first, then deferred draws, and only then is the
// scene ended. This way every pending draw reaches the target that was bound when it was queued.
void FlushAndEndScene()
{
    Graphics_Backend_FlushVertices_D3D9(0);
    NMD_FlushDeferredDraw();
    Graphics_D3D9_Scene_End();
}

// A new target must not sample what it may be drawing into: the draw texture is dropped.
void DropDrawTexture()
{
    GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    // Returns early when no texture is bound, unless a forced reapply asks for the state to be
    // rewritten anyway.
    if (dp.Texture == nullptr && !D3D9State.ForceReapply)
        return;
    // Batched draws are flushed while the old texture is still set, so they are drawn with it.
    // Under a forced reapply this flush is skipped.
    if (!D3D9State.ForceReapply)
        Graphics_D3D9_FlushPending();
    dp.Texture = nullptr;
    // These three flags mark blend, texture and general state as dirty, so the next draw sends
    // them again.
    dp.BlendRefresh = 1;
    dp.TextureChanged = 1;
    D3D9State.StateChanged = 1;
}

IDirect3DSurface9 *ScreenSurface()
{
    // When a sub back buffer exists, it takes the place of the back buffer in every screen-target
    // path of this file: binding, clearing, copying and locking.
    return D3D9SubBackBufferSurface != nullptr ? D3D9SubBackBufferSurface : D3D9BackBufferSurface;
}

GRAPH_TEXTURE_D3D9 *FirstPieceObjects(const GRAPH_DATA *graph)
{
    // A null graph, a graph with no texture set and a set with no pieces all give null, so callers
    // handle the three cases alike.
    if (graph == nullptr || graph->TexSet == nullptr || graph->TexSet->PieceCount < 1)
        return nullptr;
    return Graphics_D3D9_PieceObjects(&graph->TexSet->Pieces[0]);
}

// A graph's surface as a draw target: its multisample surface when it has one, else the face.
IDirect3DSurface9 *GraphSurface(const GRAPH_DATA *graph, int face, bool multiSample)
{
    const GRAPH_TEXTURE_D3D9 *objects = FirstPieceObjects(graph);
    if (objects == nullptr)
        return nullptr;
    if (multiSample && objects->MultiSampleSurface != nullptr)
        return objects->MultiSampleSurface;
    // A face outside 0..5 falls back to face 0. For example, face 7 gives Surfaces[0].
    return objects->Surfaces[face >= 0 && face < 6 ? face : 0];
}

// A rectangle of a graph moved to where the graph lies in its texture set's surface.
RECT OffsetInSurface(RECT rect, const GRAPH_DATA *graph)
{
    // A null graph, meaning the screen, leaves the rectangle as it is. For example, {0,0,10,10}
    // for a graph at PosX 32 and PosY 16 becomes {32,16,42,26}.
    if (graph != nullptr) {
        rect.left += graph->PosX;
        rect.right += graph->PosX;
        rect.top += graph->PosY;
        rect.bottom += graph->PosY;
    }
    return rect;
}

void ResolveGraph(const GRAPH_DATA *graph, int face)
{
    // Only the first piece is handed to the resolve. A graph with no set or no pieces is skipped.
    if (graph != nullptr && graph->TexSet != nullptr && graph->TexSet->PieceCount > 0)
        Graphics_D3D9_ResolveMultiSample(&graph->TexSet->Pieces[0], face);
}

// A graph handle of a draw-target slot, after its pending load; null when it is no graph.
GRAPH_DATA *TargetGraph(int handle)
{
    // Negative handles are never looked up. They give null, so callers fall back to the screen or
    // clear the slot.
    if (handle < 0)
        return nullptr;
    // Waits for any pending asynchronous load first, so the graph's objects exist before they are
    // used. A failed wait also gives null.
    if (Handle_WaitASyncLoad(handle) < 0)
        return nullptr;
    return Graphics_Image_LookupGraph(handle, 0);
}

void TargetSize(const GRAPH_DATA *graph, int *width, int *height)
{
    *width = graph != nullptr ? graph->Width : GraphicsScreenState.Width;
    *height = graph != nullptr ? graph->Height : GraphicsScreenState.Height;
}

}  // namespace

// Checked in a fixed order: shadow map, then mask screen, then a depth graph big enough for the
// target, then the target graph's own depth surface, then the default buffer if it is big enough.
// Example: a 512x512 graph target with a 256x256 depth graph, no own depth and a 1024x1024 default
// buffer gives DEFAULT. With a 512x256 default buffer it gives NONE.
D3D9DepthSource Graphics_D3D9_ChooseDepthSource(const D3D9_DEPTH_CHOICE &c)
{
    if (c.ShadowMap)
        return D3D9_DEPTH_SHADOWMAP;
    if (c.MaskScreen)
        return D3D9_DEPTH_DEFAULT;
    // A depth graph fits when it is at least as large as the target in both width and height. A
    // larger one is accepted.
    const bool graphFits = c.DepthGraph && c.DepthGraphWidth >= c.TargetWidth && c.DepthGraphHeight >= c.TargetHeight;
    if (!c.TargetIsGraph)
        return graphFits ? D3D9_DEPTH_GRAPH : D3D9_DEPTH_DEFAULT;
    if (graphFits)
        return D3D9_DEPTH_GRAPH;
    if (c.TargetOwnDepth)
        return D3D9_DEPTH_TARGET_OWN;
    return c.DefaultWidth >= c.TargetWidth && c.DefaultHeight >= c.TargetHeight ? D3D9_DEPTH_DEFAULT : D3D9_DEPTH_NONE;
}

// Fills a D3D9_DEPTH_CHOICE from the current draw state and binds the chosen surface. It always
// returns 0, even when the device is invalid.
int Graphics_Backend_SetupDepthBuffer_D3D9()
{
    const GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    GRAPH_DATA *target = TargetGraph(ds.DrawTargets[0]);
    GRAPH_DATA *depthGraph = TargetGraph(ds.DepthBufferGraph);
    const GRAPH_TEXTURE_D3D9 *depthObjects = FirstPieceObjects(depthGraph);
    const GRAPH_TEXTURE_D3D9 *targetObjects = FirstPieceObjects(target);
    D3D9_DEPTH_CHOICE choice = {};
    choice.MaskScreen = MaskScreenState.Effective;
    choice.TargetIsGraph = target != nullptr;
    TargetSize(target, &choice.TargetWidth, &choice.TargetHeight);
    // A depth graph counts only if the first piece of its set has a depth surface. Its size is
    // filled in only in that case; otherwise it stays zero from the initialiser.
    choice.DepthGraph = depthObjects != nullptr && depthObjects->DepthSurface != nullptr;
    if (choice.DepthGraph) {
        choice.DepthGraphWidth = depthGraph->Width;
        choice.DepthGraphHeight = depthGraph->Height;
    }
    choice.TargetOwnDepth = targetObjects != nullptr && targetObjects->DepthSurface != nullptr;
    choice.DefaultWidth = D3D9DepthBufferWidth;
    choice.DefaultHeight = D3D9DepthBufferHeight;
    IDirect3DSurface9 *surface = nullptr;
    switch (Graphics_D3D9_ChooseDepthSource(choice)) {
    case D3D9_DEPTH_GRAPH:
        surface = depthObjects->DepthSurface;
        break;
    case D3D9_DEPTH_TARGET_OWN:
        surface = targetObjects->DepthSurface;
        break;
    case D3D9_DEPTH_DEFAULT:
        surface = D3D9DepthBufferSurface;
        break;
    // ShadowMap stays false here, so only NONE reaches this case. NONE leaves surface null, which
    // unbinds the depth-stencil surface.
    default:
        break;
    }
    if (D3D9Dev_IsValid())
        D3D9Dev_SetDepthStencilSurface(surface);
    return 0;
}

// Ends the scene, drops the draw texture and resolves the graph being left before binding the new
// target, then chooses depth for it. Returns -1 when the device is invalid, when a shadow map is
// given, or when binding fails.
int Graphics_Backend_SetDrawTarget_D3D9(int target, int oldSurface, int oldMip, GRAPH_DATA *newGraph,
                                        GRAPH_DATA *oldGraph, SHADOWMAP_DATA *newShadowMap, SHADOWMAP_DATA *oldShadowMap)
{
    (void)target;
    (void)oldMip;
    (void)oldShadowMap;
    if (!D3D9Dev_IsValid())
        return -1;
    FlushAndEndScene();
    DropDrawTexture();
    // The graph being left is resolved on its face oldSurface before the new target replaces it.
    ResolveGraph(oldGraph, oldSurface);
    // The front end never makes a shadow map the draw target.
    if (newShadowMap != nullptr)
        return -1;
    // While masking, drawing goes to the mask screen whatever the target.
    if (MaskScreenState.Effective && MaskD3D9State.MaskScreenSurface != nullptr) {
        if (Graphics_D3D9_State_SetRenderTarget(MaskD3D9State.MaskScreenSurface, 0) != 0)
            return -1;
        // Depth is chosen again even for the mask screen, because the choice also depends on the
        // mask state.
        Graphics_Backend_SetupDepthBuffer_D3D9();
        return 0;
    }
    // For a graph, its multisample surface is preferred, so drawing goes there rather than to the
    // texture face.
    IDirect3DSurface9 *surface =
        newGraph != nullptr ? GraphSurface(newGraph, GraphicsDrawState.TargetSurface, true) : ScreenSurface();
    if (surface == nullptr || Graphics_D3D9_State_SetRenderTarget(surface, 0) != 0)
        return -1;
    // Depth is chosen again after every target change, because whether a depth surface fits
    // depends on the new target's size.
    Graphics_Backend_SetupDepthBuffer_D3D9();
    return 0;
}

int Graphics_Backend_AfterSetDrawTarget_D3D9(int target)
{
    Graphics_D3D9_StartFrontScreenTimer(target == -4 ? 1 : 0);
    return 0;
}

// Binds an extra render-target slot. Slots run from 1 up to kD3D9MaxRenderTargets minus 1, and
// binding needs programmable shaders. A handle that gives no graph clears the slot.
int Graphics_Backend_SetRenderTargetSlot_D3D9(int slot, int handle, int face, int mip)
{
    (void)mip;
    // Slot 0 belongs to the draw target.
    if (!ProgrammableShaderUse || !D3D9Dev_IsValid() || slot < 1 || slot >= kD3D9MaxRenderTargets)
        return -1;
    FlushAndEndScene();
    DropDrawTexture();
    GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    // The graph that was in this slot is resolved before it is replaced.
    ResolveGraph(TargetGraph(ds.DrawTargets[slot]), ds.TargetSurfaces[slot]);
    GRAPH_DATA *graph = TargetGraph(handle);
    if (graph != nullptr) {
        // A graph that is not drawable is refused, and the slot keeps its current binding.
        if (!graph->TexSet->Format.Drawable)
            return -1;
        return Graphics_D3D9_State_SetRenderTarget(GraphSurface(graph, face, true), slot) == 0 ? 0 : -1;
    }
    // This path covers a negative handle and a failed load. The slot is cleared in the draw state
    // and on the device, and the call returns 0.
    ds.DrawTargets[slot] = -1;
    ds.TargetSurfaces[slot] = 0;
    Graphics_D3D9_State_SetRenderTarget(nullptr, slot);
    return 0;
}

// Clears colour, and depth when the default depth buffer exists. A null rect clears the whole
// target. Returns 0 even when the device is invalid.
int Graphics_Backend_ClearTarget_D3D9(const RECT *rect)
{
    if (!D3D9Dev_IsValid())
        return 0;
    GRAPH_DATA *target = TargetGraph(GraphicsDrawState.DrawTargets[0]);
    FlushAndEndScene();
    // The clear reaches the real target, not the mask screen that stands in for it.
    const bool masking = MaskScreenState.Effective && MaskD3D9State.MaskScreenSurface != nullptr;
    if (masking) {
        IDirect3DSurface9 *real = target != nullptr ? GraphSurface(target, GraphicsDrawState.TargetSurface, false)
                                                    : ScreenSurface();
        if (real != nullptr)
            Graphics_D3D9_State_SetRenderTarget(real, 0);
    }
    int width, height;
    TargetSize(target, &width, &height);
    // The viewport is widened to the whole target so the clear is not cut to the draw-area
    // viewport. It is set back from DrawArea at the end.
    const D3DVIEWPORT9 whole = {0, 0, DWORD(width), DWORD(height), 0.0f, 1.0f};
    Graphics_D3D9_State_SetViewport(&whole);
    // RECT and D3DRECT both hold four LONGs in the order left, top, right, bottom, so the cast
    // reads the same values.
    const D3DRECT *area = reinterpret_cast<const D3DRECT *>(rect);
    const DWORD count = rect != nullptr ? 1 : 0;
    D3D9Dev_Clear(count, area, D3DCLEAR_TARGET, Graphics_D3D9_BackgroundColor(), 1.0f, 0);
    if (D3D9DepthBufferSurface != nullptr)
        D3D9Dev_Clear(count, area, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    if (masking)
        Graphics_D3D9_State_SetRenderTarget(MaskD3D9State.MaskScreenSurface, 0);
    const RECT &a = GraphicsDrawState.DrawArea;
    Graphics_D3D9_State_SetViewportRect(a.left, a.top, a.right, a.bottom);
    return 0;
}

int Graphics_Backend_CopyTargetToGraph_D3D9(GRAPH_DATA *dest, GRAPH_DATA *src, int srcHandle, int surface, int mip,
                                            int srcWidth, int srcHeight, int x1, int y1, int x2, int y2, int destX,
                                            int destY)
{
    (void)srcWidth;
    (void)srcHeight;
    if (!D3D9Dev_IsValid() || dest == nullptr)
        return -1;
    FlushAndEndScene();
    // A drawable destination gets a GPU copy through StretchRect with no filtering. Any other
    // destination has the source locked for the CPU and blitted in.
    if (dest->TexSet->Format.Drawable) {
        IDirect3DSurface9 *from = src != nullptr ? GraphSurface(src, surface, true) : ScreenSurface();
        IDirect3DSurface9 *to = GraphSurface(dest, 0, false);
        if (from == nullptr || to == nullptr)
            return -1;
        // Sub-graphs are views into their parent's surface.
        const RECT source = OffsetInSurface(RECT{x1, y1, x2, y2}, src);
        // The destination has the source's size. Example: x1 10, x2 50 and destX 100 give left 100
        // and right 140, before each graph's own offset is added.
        const RECT destination = OffsetInSurface(RECT{destX, destY, destX + x2 - x1, destY + y2 - y1}, dest);
        return D3D9Dev_StretchRect(from, &source, to, &destination, D3DTEXF_NONE) == D3D_OK ? 0 : -1;
    }
    const RECT source = {x1, y1, x2, y2};
    BASEIMG image = {};
    // The lock is read-only and returns the pixels of the source rectangle in image.
    if (Graphics_Screen_LockDrawTarget(&source, &image, srcHandle, surface, mip, 1, 0) != 0)
        return -1;
    const RECT whole = {0, 0, image.Width, image.Height};
    const int result =
        Graphics_Image_BlitSourceToGraph(&whole, destX, destY, dest->Header.Handle, &image, nullptr, 0, 0, 0, 0);
    // Unlocks whether or not the blit succeeded, so the single lock slot is freed.
    Graphics_Screen_UnlockDrawTarget();
    return result < 0 ? -1 : 0;
}

int Graphics_Backend_LockTarget_D3D9(const RECT *rect, BASEIMG *image, int target, GRAPH_DATA *graph, int surface,
                                     int mip, int readOnly, int piece)
{
    (void)target;
    (void)mip;
    if (!D3D9Dev_IsValid() || rect == nullptr || image == nullptr)
        return -1;
    // One lock at a time: a second one would lose the first and its pooled surface.
    if (TargetLock.Surface != nullptr)
        return -1;
    FlushAndEndScene();
    // Example: rect {10,20,110,70} gives 100x50. An empty or inverted rect is refused.
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    if (width <= 0 || height <= 0)
        return -1;
    IDirect3DSurface9 *source;
    D3DFORMAT format;
    bool lockable;
    if (graph != nullptr) {
        // A piece index outside the set falls back to piece 0.
        const int index = piece >= 0 && piece < graph->TexSet->PieceCount ? piece : 0;
        const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(&graph->TexSet->Pieces[index]);
        source = objects->MultiSampleSurface != nullptr ? objects->MultiSampleSurface
                                                        : objects->Surfaces[surface >= 0 && surface < 6 ? surface : 0];
        format = Graphics_D3D9_TexSetFormat(graph->TexSet);
        // Graph surfaces are never locked directly. They always take the copy path below.
        lockable = false;
    } else {
        source = ScreenSurface();
        format = D3D9BackBufferFormat;
        // The back buffer is locked in place only when UseBackBufferLock equals 1. If that lock
        // fails, the copy path is used instead.
        lockable = UseBackBufferLock == 1;
    }
    if (source == nullptr)
        return -1;
    const RECT at = OffsetInSurface(*rect, graph);
    const DWORD flags = readOnly ? D3DLOCK_READONLY : 0;
    D3DLOCKED_RECT locked = {};
    if (lockable && D3D9Surf_LockRect(source, &locked, &at, flags) == D3D_OK) {
        // A pool index of -1 tells UnlockTarget there is no pool entry to release.
        TargetLock = {source, -1};
    } else {
        // Copy path: StretchRect the area into a temporary non-multisampled render target of the
        // rectangle's size, read it back into a pooled system-memory surface, then lock that
        // surface whole. The temporary target is released on every outcome. The pool entry is kept
        // until UnlockTarget.
        IDirect3DSurface9 *copy = nullptr;
        if (D3D9Dev_CreateRenderTarget(UINT(width), UINT(height), format, D3DMULTISAMPLE_NONE, 0, FALSE, &copy,
                                       nullptr) != D3D_OK) {
            Log_AddUtf16(L"バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
            return -1;
        }
        const int pooled = Graphics_D3D9_SysMemSurface_AcquireWaiting(width, height, format);
        if (pooled < 0) {
            Log_AddUtf16(L"バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
            ComObject_Release(copy);
            return -1;
        }
        IDirect3DSurface9 *memory = Graphics_D3D9_SysMemSurface_Get(pooled);
        if (D3D9Dev_StretchRect(source, &at, copy, nullptr, D3DTEXF_NONE) != D3D_OK ||
            D3D9Dev_GetRenderTargetData(copy, memory) != D3D_OK ||
            D3D9Surf_LockRect(memory, &locked, nullptr, flags) != D3D_OK) {
            ComObject_Release(copy);
            Graphics_D3D9_SysMemSurface_Release(pooled, 0);
            return -1;
        }
        ComObject_Release(copy);
        TargetLock = {memory, pooled};
    }
    // If the format has no colour data, image keeps a default-constructed Format.
    const COLORFORMAT *color = Graphics_D3D9_FormatToColorData(format);
    *image = BASEIMG();
    if (color != nullptr)
        image->Format = *color;
    image->Width = width;
    image->Height = height;
    // Pitch is the row stride in bytes reported by the lock, so rows must be stepped by it rather
    // than by width.
    image->Pitch = int32_t(locked.Pitch);
    image->Pixels = locked.pBits;
    image->MipCount = 0;
    return 0;
}

// With no lock held, it does nothing and returns 0.
int Graphics_Backend_UnlockTarget_D3D9()
{
    if (TargetLock.Surface == nullptr)
        return 0;
    D3D9Surf_UnlockRect(TargetLock.Surface);
    if (TargetLock.PoolIndex >= 0)
        Graphics_D3D9_SysMemSurface_Release(TargetLock.PoolIndex, 0);
    // Cleared so the next LockTarget is accepted.
    TargetLock = {nullptr, -1};
    return 0;
}

// Locks a read-only 1x1 rectangle of the current draw target, decodes that pixel, then unlocks.
// Returns -1 when the lock fails.
int Graphics_Backend_ReadTargetPixel_D3D9(int x, int y)
{
    const GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    const RECT rect = {x, y, x + 1, y + 1};
    BASEIMG image = {};
    if (Graphics_Backend_LockTarget_D3D9(&rect, &image, ds.DrawTargets[0], TargetGraph(ds.DrawTargets[0]),
                                         ds.TargetSurface, 0, 1, 0) != 0)
        return -1;
    const int color = Graphics_DecodeTargetPixel(image.Format, image.Pixels, Graphics_Screen_TargetChannelCount());
    Graphics_Backend_UnlockTarget_D3D9();
    return color;
}

// Works out whether the draw target has alpha. Blend and settings are flagged only when the value
// changes.
int Graphics_Backend_RefreshTargetState_D3D9()
{
    GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    bool extra = false;
    // Any extra slot holding a handle of 0 or above keeps hasAlpha at 0.
    for (int slot = 1; slot < kDrawTargetSlots; slot++)
        extra = extra || ds.DrawTargets[slot] >= 0;
    const int handle = ds.DrawTargets[0];
    int hasAlpha = 0;
    if (!extra && handle != -2 && handle != -3 && handle != -4 && handle != -16) {
        const GRAPH_DATA *graph = TargetGraph(handle);
        // Alpha counts only for a hardware set whose format has an alpha channel.
        hasAlpha = graph != nullptr && graph->TexSet->Format.AlphaChannel && graph->TexSet->Format.Hardware ? 1 : 0;
    }
    if (hasAlpha != ds.TargetHasAlpha) {
        ds.TargetHasAlpha = hasAlpha;
        D3D9DrawParams.BlendRefresh = 1;
        ds.SettingsChanged = 1;
    }
    return 0;
}

}  // namespace Nimbal
