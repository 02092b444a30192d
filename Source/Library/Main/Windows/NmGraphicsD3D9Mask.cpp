// The Direct3D 9 mask back end. Before each masked draw the rectangle of the real target is
// copied into the mask screen, where the draw lands; after it the rectangle is drawn back
// onto the real target as one quad whose alpha test (or, with a mask graph, alpha blend)
// lets only the unmasked pixels through.
#include "NmGraphicsD3D9Mask.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmImageFilter.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmModel.h"

#include <algorithm>
#include <cstring>

namespace Nimbal {

MASK_D3D9_STATE MaskD3D9State;

namespace {

// Masking counts as on only while the mask screen is effective and its surface exists, so a failed
// or released mask screen makes every bracket below do nothing.
bool Masking()
{
    return MaskScreenState.Effective && MaskD3D9State.MaskScreenSurface != nullptr;
}

void FlushAndEndScene()
{
    // Pending vertices are sent while the scene is still open; ending the scene first would leave
    // them to land after the copy or target change that follows.
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_Scene_End();
}

// The draw area as viewport, sent even when the cache holds it: the render target's binding
// reset the device's.
void ForceDrawAreaViewport()
{
    const RECT &a = GraphicsDrawState.DrawArea;
    D3D9State.Viewport = {};
    Graphics_D3D9_State_SetViewportRect(a.left, a.top, a.right, a.bottom);
}

// The surface the current draw target draws into without the mask: a graph's multisample
// surface when wanted and present, else its surface of the current face; the sub back buffer
// or the back buffer for the screen. Null for a target that is neither.
IDirect3DSurface9 *RealTargetSurface(bool multiSample)
{
    // A negative first draw target stands for the screen.
    const int target = GraphicsDrawState.DrawTargets[0];
    if (target < 0)
        return D3D9SubBackBufferSurface != nullptr ? D3D9SubBackBufferSurface : D3D9BackBufferSurface;
    const GRAPH_DATA *graph = Graphics_Image_LookupGraph(target, 0);
    if (graph == nullptr || graph->TexSet == nullptr || graph->TexSet->PieceCount < 1)
        return nullptr;
    const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(&graph->TexSet->Pieces[0]);
    if (objects == nullptr)
        return nullptr;
    if (multiSample && objects->MultiSampleSurface != nullptr)
        return objects->MultiSampleSurface;
    const int face = GraphicsDrawState.TargetSurface;
    // A face outside 0 to 5 falls back to face 0.
    return objects->Surfaces[face >= 0 && face < 6 ? face : 0];
}

// Takes a texture out of every stage that holds it.
void UnbindTexture(const void *texture)
{
    // Every sampler stage is checked, since the same texture may sit in several stages; the cache
    // is cleared with the device so the next draw rebinds what it needs.
    for (int stage = 0; stage < kD3D9MaxSamplers; stage++)
        if (D3D9State.Stages[stage].Texture == texture) {
            D3D9Dev_SetTexture(DWORD(stage), nullptr);
            D3D9State.Stages[stage].Texture = nullptr;
            D3D9DrawParams.TextureChanged = 1;
        }
}

// Releases a mask object, first letting go of it wherever the state cache still holds it.
template <typename T>
void ReleaseMaskObject(T *&object)
{
    // The object is unbound from the texture stages and from any render target slot holding it
    // before the release. Slot 0 gets the real target back because it cannot be left empty; the
    // other slots are emptied.
    if (object == nullptr)
        return;
    if (D3D9Dev_IsValid()) {
        UnbindTexture(object);
        for (int slot = kD3D9MaxRenderTargets - 1; slot >= 0; slot--)
            if (D3D9State.RenderTargets[slot] == reinterpret_cast<IDirect3DSurface9 *>(object))
                Graphics_D3D9_State_SetRenderTarget(slot == 0 ? RealTargetSurface(true) : nullptr, slot);
    }
    Graphics_D3D9_ReleaseAndClear(object);
}

// The rectangle with right and bottom no less than left and top, cut to the box.
RECT Clamp(const RECT &rect, int left, int top, int right, int bottom)
{
    // Right and bottom are raised to left and top first, so an inverted rectangle becomes empty.
    // For example, {10, 5, 3, 20} in the box 0, 0, 8, 8 becomes {10, 5, 10, 20} and then {8, 5, 8,
    // 8}, which has no width.
    RECT r = {rect.left, rect.top, std::max(rect.left, rect.right), std::max(rect.top, rect.bottom)};
    r.left = std::clamp(int(r.left), left, std::max(left, right));
    r.right = std::clamp(int(r.right), left, std::max(left, right));
    r.top = std::clamp(int(r.top), top, std::max(top, bottom));
    r.bottom = std::clamp(int(r.bottom), top, std::max(top, bottom));
    return r;
}

// Returns 0 when there is nothing to copy: an empty rectangle after clipping, or no mask bytes.
// Returns -1 when the texture or device is missing or the lock fails. The rectangle is clipped in
// place, so the caller sees the area that was actually handled.
int Upload(RECT *rect)
{
    const MASK_SCREEN_STATE &m = MaskScreenState;
    MASK_D3D9_STATE &d = MaskD3D9State;
    *rect = Clamp(*rect, 0, 0, std::min(m.MaskWidth, d.TexWidth), std::min(m.MaskHeight, d.TexHeight));
    if (rect->right <= rect->left || rect->bottom <= rect->top || m.MaskBuffer == nullptr)
        return 0;
    if (d.MaskImageTexture == nullptr || !D3D9Dev_IsValid())
        return -1;
    int texelBytes = 0;
    const int offset = Mask_D3D9_AlphaByteOffset(D3D9MaskAlphaFormat, &texelBytes);
    D3DLOCKED_RECT locked = {};
    if (D3D9Tex_LockRectAsync(d.MaskImageTexture, 0, &locked, rect, 0, 0) != D3D_OK)
        return -1;
    // For a format with no alpha byte, the rectangle is still locked and unlocked, but nothing is
    // written.
    if (offset >= 0) {
        for (int y = rect->top; y < rect->bottom; y++) {
            // Source rows and columns use absolute mask coordinates, while the locked bits begin
            // at the rectangle's corner. For A8R8G8B8, the byte at x = left + 2 goes to out[2 * 4
            // + 3] = out[11] of its row.
            const uint8_t *in = m.MaskBuffer + size_t(y) * size_t(m.MaskPitch);
            uint8_t *out = static_cast<uint8_t *>(locked.pBits) + size_t(y - rect->top) * size_t(locked.Pitch);
            for (int x = rect->left; x < rect->right; x++)
                out[size_t(x - rect->left) * size_t(texelBytes) + size_t(offset)] = in[x];
        }
    }
    D3D9Tex_UnlockRectAsync(d.MaskImageTexture, 0, 0);
    return 0;
}

// Only the current objects are released; the Old ones kept during growth stay untouched.
void ReleaseCurrent()
{
    MASK_D3D9_STATE &d = MaskD3D9State;
    ReleaseMaskObject(d.MaskImageTexture);
    ReleaseMaskObject(d.MaskScreenSurface);
    ReleaseMaskObject(d.MaskScreenTexture);
}

// Blend stage fields that are left as the device has them.
constexpr int16_t kKeep = -1;

// The argument order follows the positions of GRAPHICS_D3D9_BLEND_STAGE. The second colour
// argument is always left as the device has it.
GRAPHICS_D3D9_BLEND_STAGE Stage(IDirect3DBaseTexture9 *texture, int coordSet, int16_t colorArg, int16_t colorOp,
                                int16_t alphaArg1, int16_t alphaArg2, int16_t alphaOp)
{
    return {uint64_t(reinterpret_cast<uintptr_t>(texture)), coordSet, 0, alphaArg1, alphaArg2, alphaOp,
            colorArg,  kKeep,    colorOp, 0};
}

}  // namespace

// Doubles from 1 until it reaches size, capped at 2^30. For example, 600 gives 1024, 512 gives
// 512, and 0 or a negative size gives 1.
int Mask_D3D9_TextureSide(int size)
{
    int side = 1;
    while (side < size && side < (1 << 30))
        side <<= 1;
    return side;
}

int Mask_D3D9_AlphaByteOffset(D3DFORMAT format, int *texelBytes)
{
    switch (format) {
    // A8R8G8B8 texels are four bytes with alpha in the last byte in memory order.
    case D3DFMT_A8R8G8B8:
        *texelBytes = 4;
        return 3;
    // The two 16-bit formats keep their alpha bits in the high byte, which is byte 1 in
    // little-endian memory.
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
        *texelBytes = 2;
        return 1;
    default:
        *texelBytes = 0;
        return -1;
    }
}

// Stage 0 must come before stage 1. It parks the current objects and size in the Old fields and
// empties the current ones, so stage 1 makes all three anew and can fall back to the parked set on
// failure.
int Mask_Backend_CreateScreenStage0_D3D9()
{
    MASK_D3D9_STATE &d = MaskD3D9State;
    d.OldMaskImageTexture = d.MaskImageTexture;
    d.OldMaskScreenTexture = d.MaskScreenTexture;
    d.OldMaskScreenSurface = d.MaskScreenSurface;
    d.OldTexWidth = d.TexWidth;
    d.OldTexHeight = d.TexHeight;
    d.MaskImageTexture = nullptr;
    d.MaskScreenTexture = nullptr;
    d.MaskScreenSurface = nullptr;
    return 0;
}

int Mask_Backend_CreateScreenStage1_D3D9(int width, int height)
{
    MASK_D3D9_STATE &d = MaskD3D9State;
    // The objects are restored only when stage 0 parked some. Without parked objects, whatever
    // this stage made stays in place and the result is just -1.
    auto fail = [&d](const wchar_t *message) {
        if (message != nullptr)
            Log_AddUtf16(message);
        // A growth that cannot be made leaves the mask screen as it was.
        if (d.OldMaskImageTexture != nullptr || d.OldMaskScreenTexture != nullptr || d.OldMaskScreenSurface != nullptr) {
            ReleaseCurrent();
            d.MaskImageTexture = d.OldMaskImageTexture;
            d.MaskScreenTexture = d.OldMaskScreenTexture;
            d.MaskScreenSurface = d.OldMaskScreenSurface;
            d.TexWidth = d.OldTexWidth;
            d.TexHeight = d.OldTexHeight;
            d.OldMaskImageTexture = nullptr;
            d.OldMaskScreenTexture = nullptr;
            d.OldMaskScreenSurface = nullptr;
        }
        return -1;
    };
    if (D3D9MaskColorFormat == D3DFMT_UNKNOWN)
        return fail(L"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした\n");
    if (D3D9MaskAlphaFormat == D3DFMT_UNKNOWN)
        return fail(L"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした\n");
    if (!D3D9Dev_IsValid())
        return fail(nullptr);
    // Both sides are rounded up to powers of two, so the texture usually exceeds the requested
    // mask size.
    d.TexWidth = Mask_D3D9_TextureSide(width);
    d.TexHeight = Mask_D3D9_TextureSide(height);
    if (d.MaskImageTexture == nullptr) {
        // The texture is dynamic so that Upload can lock rectangles of it.
        if (D3D9Dev_CreateTextureAsync(UINT(d.TexWidth), UINT(d.TexHeight), 1, D3DUSAGE_DYNAMIC, D3D9MaskAlphaFormat,
                                       D3DPOOL_DEFAULT, &d.MaskImageTexture, nullptr, 0) != D3D_OK) {
            d.MaskImageTexture = nullptr;
            return fail(L"マスク用イメージテクスチャの作成に失敗しました\n");
        }
        D3DLOCKED_RECT locked = {};
        // The new alpha texture is zeroed so that every texel starts as zero mask. If the lock
        // fails, the texture is kept without being cleared. For a format with no known texel size,
        // at least one byte per texel is cleared.
        if (D3D9Tex_LockRectAsync(d.MaskImageTexture, 0, &locked, nullptr, 0, 0) == D3D_OK) {
            int texelBytes = 0;
            Mask_D3D9_AlphaByteOffset(D3D9MaskAlphaFormat, &texelBytes);
            const size_t row = size_t(std::max(texelBytes, 1)) * size_t(d.TexWidth);
            for (int y = 0; y < d.TexHeight; y++)
                std::memset(static_cast<uint8_t *>(locked.pBits) + size_t(y) * size_t(locked.Pitch), 0, row);
            D3D9Tex_UnlockRectAsync(d.MaskImageTexture, 0, 0);
        }
    }
    if (d.MaskScreenTexture == nullptr) {
        // The screen texture takes the back buffer's format when it is known, so that StretchRect
        // between the real target and the mask screen has matching formats.
        const D3DFORMAT screen = D3D9BackBufferFormat != D3DFMT_UNKNOWN ? D3D9BackBufferFormat : D3D9MaskColorFormat;
        if (D3D9Dev_CreateTextureAsync(UINT(d.TexWidth), UINT(d.TexHeight), 1, D3DUSAGE_RENDERTARGET, screen,
                                       D3DPOOL_DEFAULT, &d.MaskScreenTexture, nullptr, 0) != D3D_OK) {
            d.MaskScreenTexture = nullptr;
            return fail(L"マスク用スクリーンテクスチャの作成に失敗しました\n");
        }
    }
    if (d.MaskScreenSurface == nullptr &&
        D3D9Tex_GetSurfaceLevelAsync(d.MaskScreenTexture, 0, &d.MaskScreenSurface, 0) != D3D_OK) {
        d.MaskScreenSurface = nullptr;
        return fail(nullptr);
    }
    return 0;
}

int Mask_Backend_CreateScreenStage2_D3D9(int oldWidth, int oldHeight)
{
    MASK_D3D9_STATE &d = MaskD3D9State;
    RECT rect = {0, 0, oldWidth, oldHeight};
    // The mask bytes of the old area go into the new alpha texture. Upload also clips the
    // rectangle to the new mask and texture size, and that clipped rectangle is reused for the
    // copy below.
    Mask_D3D9_UploadMaskBytesWhole(&rect);
    ReleaseMaskObject(d.OldMaskImageTexture);
    if (d.OldMaskScreenSurface != nullptr && D3D9Dev_IsValid()) {
        // StretchRect runs outside a scene, so queued drawing is sent and the scene closed first.
        FlushAndEndScene();
        if (d.MaskScreenSurface != nullptr && rect.right > rect.left && rect.bottom > rect.top)
            D3D9Dev_StretchRect(d.OldMaskScreenSurface, &rect, d.MaskScreenSurface, &rect, D3DTEXF_NONE);
        // Any slot still bound to the old surface is moved to the new one before the old surface
        // is released. Only a change in slot 0 needs the viewport reset.
        bool rebound = false;
        for (int slot = 0; slot < kD3D9MaxRenderTargets; slot++)
            if (D3D9State.RenderTargets[slot] == d.OldMaskScreenSurface) {
                Graphics_D3D9_State_SetRenderTarget(d.MaskScreenSurface, slot);
                rebound = rebound || slot == 0;
            }
        if (rebound)
            ForceDrawAreaViewport();
    }
    // The old surface and texture are released without the unbinding in ReleaseMaskObject: the
    // surface was rebound just above.
    Graphics_D3D9_ReleaseAndClear(d.OldMaskScreenSurface);
    Graphics_D3D9_ReleaseAndClear(d.OldMaskScreenTexture);
    return 0;
}

int Mask_Backend_BeforeDraw_D3D9(const RECT *rect)
{
    MASK_D3D9_STATE &d = MaskD3D9State;
    if (!Masking() || !D3D9Dev_IsValid())
        return 0;
    // The single-sample surface is recorded, and AfterDraw draws back onto this same surface.
    d.RealTargetSurface = RealTargetSurface(false);
    if (d.RealTargetSurface == nullptr || rect->right <= rect->left || rect->bottom <= rect->top)
        return 0;
    // What earlier draws queued belongs under this copy, not over it.
    FlushAndEndScene();
    // The real target's pixels under the rectangle become the backdrop the masked draw lands on in
    // the mask screen.
    D3D9Dev_StretchRect(d.RealTargetSurface, rect, d.MaskScreenSurface, rect, D3DTEXF_NONE);
    return 0;
}

int Mask_Backend_AfterDraw_D3D9(const RECT *rect)
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    MASK_D3D9_STATE &d = MaskD3D9State;
    if (!Masking() || d.RealTargetSurface == nullptr || !D3D9Dev_IsValid())
        return 0;
    IDirect3DBaseTexture9 *maskGraphTexture = nullptr;
    int graphTexWidth = d.TexWidth, graphTexHeight = d.TexHeight;
    // A mask graph without a usable texture resets MaskGraph to 0, so this draw and later ones
    // fall back to the mask bytes texture.
    if (m.MaskGraph != 0) {
        const GRAPH_DATA *graph = Graphics_Image_LookupGraph(m.MaskGraph, 0);
        const GRAPH_TEXTURE_D3D9 *objects = graph != nullptr && graph->TexSet != nullptr && graph->TexSet->PieceCount > 0
                                                ? Graphics_D3D9_PieceObjects(&graph->TexSet->Pieces[0])
                                                : nullptr;
        if (objects == nullptr || objects->Texture == nullptr) {
            m.MaskGraph = 0;
        } else {
            maskGraphTexture = objects->Texture;
            graphTexWidth = graph->TexSet->Pieces[0].TexWidth;
            graphTexHeight = graph->TexSet->Pieces[0].TexHeight;
        }
    }
    // The draw itself lands in the mask screen before the composite reads it.
    Graphics_D3D9_FlushPending();
    // The composite renders onto the real target with depth, culling, shaders and stream buffers
    // off. Depth and cull are saved here and put back after the quad.
    Graphics_D3D9_State_SetRenderTarget(d.RealTargetSurface, 0);
    Graphics_D3D9_Scene_Begin();
    const int depth = D3D9State.DepthEnable, cull = D3D9State.CullMode;
    Graphics_D3D9_State_SetDepthEnable(0);
    Graphics_D3D9_State_SetCullMode(0);
    Graphics_D3D9_State_ClearVertexShader(0);
    Graphics_D3D9_State_ClearPixelShader(0);
    Graphics_D3D9_State_SetVertexBuffer(nullptr, 0);
    Graphics_D3D9_State_SetIndexBuffer(nullptr);
    ForceDrawAreaViewport();

    const bool reverse = m.Reverse == 1;
    GRAPHICS_D3D9_BLEND_DESC desc = {};
    desc.TextureFactor = 0xFFFFFFFF;
    desc.SrcBlendAlpha = desc.DestBlendAlpha = desc.BlendOpAlpha = -1;
    desc.StageCount = 3;
    // Stage 0 takes colour from the mask screen and alpha from the diffuse colour, which is opaque
    // white in every vertex.
    desc.Stages[0] = Stage(d.MaskScreenTexture, 0, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_CURRENT, kKeep,
                           D3DTOP_SELECTARG1);
    if (maskGraphTexture == nullptr) {
        // The alpha test with reference 0 and EQUAL passes exactly the pixels whose mask byte is
        // 0. With reverse, NOTEQUAL passes every nonzero byte instead.
        desc.AlphaTestEnable = 1;
        desc.AlphaRef = 0;
        desc.AlphaFunc = reverse ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL;
        desc.SrcBlend = desc.DestBlend = desc.BlendOp = -1;
        desc.Stages[1] = Stage(d.MaskImageTexture, 1, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, kKeep,
                               D3DTOP_SELECTARG1);
    } else {
        desc.AlphaBlendEnable = 1;
        desc.SrcBlend = D3DBLEND_SRCALPHA;
        desc.DestBlend = D3DBLEND_INVSRCALPHA;
        desc.BlendOp = D3DBLENDOP_ADD;
        // With a mask graph, the blend weight is the graph's alpha with reverse. Without reverse,
        // it is the texture factor minus that alpha, which is 1 minus the alpha since the factor
        // is 0xFFFFFFFF.
        desc.Stages[1] = reverse ? Stage(maskGraphTexture, 1, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, kKeep,
                                         D3DTOP_SELECTARG1)
                                 : Stage(maskGraphTexture, 1, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR,
                                         D3DTA_TEXTURE, D3DTOP_SUBTRACT);
    }
    // Disabling stage 2 ends the cascade after the two stages above.
    desc.Stages[2] = Stage(nullptr, 2, kKeep, D3DTOP_DISABLE, kKeep, kKeep, D3DTOP_DISABLE);
    Graphics_D3D9_State_SetCustomBlend(&desc, 0, 0, 0);
    // A colour channel as mask needs its shader; the alpha channel is the fixed path's.
    const int channel = m.MaskChannel;
    if (maskGraphTexture != nullptr && ProgrammableShaderUse && channel >= 1 && channel <= 3) {
        // The shader table is indexed by channel and then by reverse. If there is no shader or the
        // call fails, the fixed-function blend set above stays in effect.
        IDirect3DPixelShader9 *shader = D3D9Shaders.MaskChannel[channel][reverse ? 1 : 0];
        if (shader != nullptr && D3D9Dev_SetPixelShader(shader) == D3D_OK) {
            D3D9State.PixelShader = shader;
            D3D9State.StateChanged = 1;
        }
    }
    // The vertex format matches VERTEX_BLENDTEX_2D: pretransformed position, diffuse and specular
    // colours, and two texture coordinate sets.
    Graphics_D3D9_State_SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);

    // Texture coordinates are pixel positions divided by the texture size. For example, x = 300 on
    // a 512-wide mask screen gives u = 0.586. The graph coordinates use the graph piece's own
    // texture size.
    const float su = 1.0f / float(d.TexWidth), sv = 1.0f / float(d.TexHeight);
    const float gu = 1.0f / float(graphTexWidth), gv = 1.0f / float(graphTexHeight);
    // The corner order is top-left, top-right, bottom-left, bottom-right, which forms the two
    // triangles of a strip.
    const int xs[4] = {rect->left, rect->right, rect->left, rect->right};
    const int ys[4] = {rect->top, rect->top, rect->bottom, rect->bottom};
    VERTEX_BLENDTEX_2D quad[4];
    for (int i = 0; i < 4; i++) {
        const float x = float(xs[i]), y = float(ys[i]);
        // Coordinate set 0 is the mask screen, set 1 the mask source.
        quad[i] = {x - 0.5f, y - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, 0, x * su, y * sv, x * gu, y * gv};
    }
    D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, UINT(sizeof(VERTEX_BLENDTEX_2D)));
    D3D9DrawCallCount++;
    Graphics_D3D9_State_ClearPixelShader(0);

    // Ending and reopening the scene separates the composite from the draws that follow.
    Graphics_D3D9_Scene_End();
    Graphics_D3D9_Scene_Begin();
    Graphics_D3D9_State_SetDepthEnable(depth);
    Graphics_D3D9_State_SetCullMode(cull);
    // The mask screen is drawn into again: it must not stay bound as a texture.
    UnbindTexture(d.MaskScreenTexture);
    Graphics_D3D9_State_SetRenderTarget(d.MaskScreenSurface, 0);
    ForceDrawAreaViewport();
    return 0;
}

int Mask_Backend_ReleaseSurfaces_D3D9()
{
    // Clearing the recorded real target makes any later AfterDraw return at once.
    MaskD3D9State.RealTargetSurface = nullptr;
    ReleaseCurrent();
    return 0;
}

int Mask_Backend_SetMaskScreenOn_D3D9()
{
    if (!D3D9Dev_IsValid())
        return 0;
    // Queued vertices and deferred draws belong to the old target, so they are sent before the
    // switch.
    Graphics_Backend_FlushVertices_D3D9(0);
    NMD_FlushDeferredDraw();
    // While masking, drawing goes into the mask screen; otherwise it goes back to the real target,
    // preferring its multisample surface.
    IDirect3DSurface9 *surface = Masking() ? MaskD3D9State.MaskScreenSurface : RealTargetSurface(true);
    // A target that is no graph and no screen (a shadow map) keeps its binding.
    if (surface == nullptr)
        return 0;
    Graphics_D3D9_State_SetRenderTarget(surface, 0);
    Graphics_Screen_SetupDepthBuffer();
    ForceDrawAreaViewport();
    return 0;
}

int Mask_D3D9_UploadMaskBytes(RECT *rect)
{
    const RECT &a = GraphicsDrawState.DrawArea;
    *rect = Clamp(*rect, a.left, a.top, a.right, a.bottom);
    return Upload(rect);
}

int Mask_D3D9_UploadMaskBytesWhole(RECT *rect)
{
    return Upload(rect);
}

}  // namespace Nimbal
