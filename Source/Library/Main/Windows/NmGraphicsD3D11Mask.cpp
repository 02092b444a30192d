// The Direct3D 11 mask back end. Before each masked draw the rectangle of the real target is
// copied into the mask screen, where the draw lands; after it the rectangle is drawn back
// onto the real target by the stretch copy through a mask shader: the mask image's shaders
// drop the blocked pixels, a mask graph's blend by its channel.
#include "NmGraphicsD3D11Mask.h"

#include "NmGraphicsD3D11Objects.h"

#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmModel.h"

#include <algorithm>

namespace Nimbal {

GRAPHICS_D3D11_MASK D3D11Mask;

namespace {

GRAPHICS_D3D11_MASK &M = D3D11Mask;

// Every draw hook and Graphics_D3D11_Mask_DrawTarget depend on this check. Once the mask state is
// off or the screen texture has been released, drawing goes straight to the real target.
bool Masking()
{
    return MaskScreenState.Effective && M.ScreenTexture != nullptr;
}

// Builds a single-mip, single-slice, non-multisampled texture with default usage. The caller picks
// the bind flags: the mask screen is both sampled and drawn into, while the mask image is only
// sampled.
D3D11_TEXTURE2D_DESC TextureDesc(int width, int height, DXGI_FORMAT format, UINT bind)
{
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = UINT(width);
    desc.Height = UINT(height);
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = bind;
    return desc;
}

// A 2D view over the texture's one mip level.
D3D11_SHADER_RESOURCE_VIEW_DESC ViewDesc(DXGI_FORMAT format)
{
    D3D11_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Format = format;
    desc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    desc.Texture2D.MipLevels = 1;
    return desc;
}

// The screen trio and the image pair, each released if present.
void ReleaseScreen(ID3D11Texture2D *&texture, ID3D11ShaderResourceView *&view, ID3D11RenderTargetView *&target)
{
    // Views are released before the texture they were made from.
    D3D11_ReleaseAndClear(target, &D3D11_ReleaseRenderTargetView);
    D3D11_ReleaseAndClear(view, &D3D11_ReleaseShaderResourceView);
    D3D11_ReleaseAndClear(texture, &D3D11_ReleaseTexture2D);
}

void ReleaseImage(ID3D11Texture2D *&texture, ID3D11ShaderResourceView *&view)
{
    D3D11_ReleaseAndClear(view, &D3D11_ReleaseShaderResourceView);
    D3D11_ReleaseAndClear(texture, &D3D11_ReleaseTexture2D);
}

// Puts every render-target slot of the state cache that holds `from` onto `to`.
void Rebind(ID3D11Texture2D *from, ID3D11Texture2D *to, ID3D11RenderTargetView *toView)
{
    // Does nothing when from is null. Every matching slot is moved, not just the first one found.
    for (int slot = 0; slot < kD3D11RenderTargets; slot++)
        if (from != nullptr && D3D11State.RenderTargetTextures[slot] == from)
            Graphics_D3D11_State_SetRenderTarget(to, toView, slot);
}

// Creates the texture, then the shader-resource view, then the render-target view, all at mask
// size in the screen format. A failure nulls only the object that failed and returns -1. Anything
// created earlier is released by Stage 1's failure path, because madeScreen is true there.
int MakeScreen()
{
    const DXGI_FORMAT format = DXGI_FORMAT(D3D11Formats.ScreenFormat);
    const MASK_SCREEN_STATE &m = MaskScreenState;
    const D3D11_TEXTURE2D_DESC desc = TextureDesc(m.MaskWidth, m.MaskHeight, format,
                                                  D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    if (D3D11Dev_CreateTexture2D(&desc, nullptr, &M.ScreenTexture) != S_OK) {
        M.ScreenTexture = nullptr;
        Log_AddUtf16(L"マスク用スクリーンテクスチャの作成に失敗しました\n");
        return -1;
    }
    const D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = ViewDesc(format);
    if (D3D11Dev_CreateShaderResourceView(M.ScreenTexture, &viewDesc, &M.ScreenView) != S_OK) {
        M.ScreenView = nullptr;
        Log_AddUtf16(L"マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました\n");
        return -1;
    }
    D3D11_RENDER_TARGET_VIEW_DESC targetDesc = {};
    targetDesc.Format = format;
    targetDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    if (D3D11Dev_CreateRenderTargetView(M.ScreenTexture, &targetDesc, &M.ScreenTarget) != S_OK) {
        M.ScreenTarget = nullptr;
        Log_AddUtf16(L"マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

// Stage 1 checks that TextureFormat[50] is non-zero before this runs. After creating the texture
// and view, the whole mask buffer is uploaded so the new texture does not start out uninitialised.
int MakeImage()
{
    const DXGI_FORMAT format = DXGI_FORMAT(D3D11Formats.TextureFormat[50]);
    const MASK_SCREEN_STATE &m = MaskScreenState;
    const D3D11_TEXTURE2D_DESC desc = TextureDesc(m.MaskWidth, m.MaskHeight, format, D3D11_BIND_SHADER_RESOURCE);
    if (D3D11Dev_CreateTexture2D(&desc, nullptr, &M.ImageTexture) != S_OK) {
        M.ImageTexture = nullptr;
        Log_AddUtf16(L"マスクイメージ用テクスチャの作成に失敗しました\n");
        return -1;
    }
    const D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = ViewDesc(format);
    if (D3D11Dev_CreateShaderResourceView(M.ImageTexture, &viewDesc, &M.ImageView) != S_OK) {
        M.ImageView = nullptr;
        Log_AddUtf16(L"マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました\n");
        return -1;
    }
    return Mask_D3D11_UploadMaskBytes(m.MaskWidth, m.MaskHeight);
}

}  // namespace

// Clips the size to the mask first. For example, a width of 800 on a 640-wide mask becomes 640.
// Nothing is uploaded when there is no texture or buffer, when the clipped size is empty, or when
// the device is not valid, and 0 is returned in every case.
int Mask_D3D11_UploadMaskBytes(int width, int height)
{
    const MASK_SCREEN_STATE &m = MaskScreenState;
    width = std::min(width, m.MaskWidth);
    height = std::min(height, m.MaskHeight);
    if (M.ImageTexture == nullptr || m.MaskBuffer == nullptr || width <= 0 || height <= 0 || !D3D11Dev_IsValid())
        return 0;
    // The box covers left 0 to right width and top 0 to bottom height, one slice deep. The source
    // is read from the start of MaskBuffer, one row every MaskPitch bytes.
    const D3D11_BOX box = {0, 0, 0, UINT(width), UINT(height), 1};
    D3D11Ctx_UpdateSubresource(M.ImageTexture, 0, &box, m.MaskBuffer, UINT(m.MaskPitch), 0);
    return 0;
}

// Nothing is released here. Stage 1 then sees every object as missing and makes all of them, and
// Stage 2 releases the set-aside objects. The three stages must run in order 0, 1, 2.
int Mask_Backend_CreateScreenStage0_D3D11()
{
    // The image is set aside too rather than dropped: a growth that fails can then put the
    // whole previous mask back.
    M.OldScreenTexture = M.ScreenTexture;
    M.OldScreenView = M.ScreenView;
    M.OldScreenTarget = M.ScreenTarget;
    M.OldImageTexture = M.ImageTexture;
    M.OldImageView = M.ImageView;
    M.ScreenTexture = nullptr;
    M.ScreenView = nullptr;
    M.ScreenTarget = nullptr;
    M.ImageTexture = nullptr;
    M.ImageView = nullptr;
    return 0;
}

// The size arguments are unused; the sizes come from MaskScreenState. madeImage and madeScreen are
// recorded before anything is created, so a failure frees only what this call created. The old
// objects are restored only when Stage 0 set some aside.
int Mask_Backend_CreateScreenStage1_D3D11(int, int)
{
    const bool madeImage = M.ImageTexture == nullptr, madeScreen = M.ScreenTexture == nullptr;
    auto fail = [&](const wchar_t *message) {
        if (message != nullptr)
            Log_AddUtf16(message);
        if (madeImage)
            ReleaseImage(M.ImageTexture, M.ImageView);
        if (madeScreen)
            ReleaseScreen(M.ScreenTexture, M.ScreenView, M.ScreenTarget);
        if (M.OldScreenTexture != nullptr || M.OldImageTexture != nullptr) {
            M.ScreenTexture = M.OldScreenTexture;
            M.ScreenView = M.OldScreenView;
            M.ScreenTarget = M.OldScreenTarget;
            M.ImageTexture = M.OldImageTexture;
            M.ImageView = M.OldImageView;
            M.OldScreenTexture = nullptr;
            M.OldScreenView = nullptr;
            M.OldScreenTarget = nullptr;
            M.OldImageTexture = nullptr;
            M.OldImageView = nullptr;
        }
        return -1;
    };
    // The format checks come before the device check, so a missing format is logged even when the
    // device is gone.
    if (D3D11Formats.TextureFormat[49] == 0)
        return fail(L"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした\n");
    if (D3D11Formats.TextureFormat[50] == 0)
        return fail(L"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした\n");
    if (!D3D11Dev_IsValid())
        return fail(nullptr);
    if (madeImage && MakeImage() < 0)
        return fail(nullptr);
    if (madeScreen && MakeScreen() < 0)
        return fail(nullptr);
    return 0;
}

int Mask_Backend_CreateScreenStage2_D3D11(int oldWidth, int oldHeight)
{
    // Copies the old-size rectangle of mask bytes into the new image, clipped to the new size.
    Mask_D3D11_UploadMaskBytes(oldWidth, oldHeight);
    if (M.OldScreenTexture != nullptr && M.ScreenTexture != nullptr && D3D11Dev_IsValid()) {
        // Uses the overlap of the old and new sizes. For example, going from 640x480 to 800x400
        // copies (0,0)-(640,400) of the old screen into the new one.
        const RECT rect = {0, 0, std::min(oldWidth, MaskScreenState.MaskWidth),
                           std::min(oldHeight, MaskScreenState.MaskHeight)};
        if (rect.right > 0 && rect.bottom > 0)
            Graphics_D3D11_StretchCopy(M.OldScreenTexture, M.OldScreenView, &rect, M.ScreenTexture, M.ScreenTarget,
                                       &rect, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, 0);
        // Any cache slot still holding the old screen is moved to the new screen before the old
        // one is released below.
        Rebind(M.OldScreenTexture, M.ScreenTexture, M.ScreenTarget);
    }
    // The old objects are released in every case, including when the copy above was skipped.
    ReleaseScreen(M.OldScreenTexture, M.OldScreenView, M.OldScreenTarget);
    ReleaseImage(M.OldImageTexture, M.OldImageView);
    return 0;
}

int Mask_Backend_BeforeDraw_D3D11(const RECT *rect)
{
    // Cleared first, so that Mask_Backend_AfterDraw_D3D11 does nothing when this function returns
    // early.
    M.SavedTargetTexture = nullptr;
    M.SavedTarget = nullptr;
    if (!Masking() || !D3D11Dev_IsValid())
        return 0;
    D3D11_HANDLE_OBJECTS real;
    if (!Graphics_D3D11_RealTargetObjects(&real) || real.Target == nullptr || real.View == nullptr)
        return 0;
    // The real target is saved even for an empty rectangle, so the matching after-draw still runs.
    M.SavedTargetTexture = real.Texture;
    M.SavedTarget = real.Target;
    if (rect->right <= rect->left || rect->bottom <= rect->top)
        return 0;
    // Seeds the mask screen with what the real target already shows, so the draw lands on the
    // current picture. The copy samples through real.View, which is why a missing view causes an
    // early return above.
    return Graphics_D3D11_StretchCopy(real.Texture, real.View, rect, M.ScreenTexture, M.ScreenTarget, rect, 0, 0,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

int Mask_Backend_AfterDraw_D3D11(const RECT *rect)
{
    MASK_SCREEN_STATE &m = MaskScreenState;
    if (!Masking() || M.SavedTarget == nullptr || !D3D11Dev_IsValid())
        return 0;
    // Only a Reverse value of exactly 1 selects the inverted shaders.
    const bool reverse = m.Reverse == 1;
    D3D11_HANDLE_OBJECTS graph = {};
    // A mask graph that cannot be resolved is cleared in the shared state. This draw and every
    // later one then fall back to the mask image.
    if (m.MaskGraph != 0 && !Graphics_D3D11_GraphObjects(m.MaskGraph, 0, &graph))
        m.MaskGraph = 0;
    ID3D11Texture2D *texture = M.ImageTexture;
    ID3D11ShaderResourceView *view = M.ImageView;
    ID3D11PixelShader *shader = reverse ? D3D11Shaders.InvertedMaskPS : D3D11Shaders.MaskPS;
    int alphaBlend = 0;
    if (m.MaskGraph != 0) {
        // A channel outside the range 0 to 3 reads channel 0.
        const int channel = m.MaskChannel >= 0 && m.MaskChannel < 4 ? m.MaskChannel : 0;
        texture = graph.Texture;
        view = graph.View;
        shader = reverse ? D3D11Shaders.InvertedMaskChannelPS[channel] : D3D11Shaders.MaskChannelPS[channel];
        alphaBlend = 1;
    }
    // Without a texture or a shader the draw is not composited, and it stays only in the mask
    // screen.
    if (texture == nullptr || shader == nullptr)
        return 0;
    // Copies the rectangle from the mask screen back onto the saved real target, with the mask
    // texture passed as the shader's extra input. Blending is on only for a mask graph.
    return Graphics_D3D11_StretchCopy(M.ScreenTexture, M.ScreenView, rect, M.SavedTargetTexture, M.SavedTarget, rect,
                                      0, alphaBlend, nullptr, shader, texture, view, rect, nullptr, nullptr, nullptr,
                                      0);
}

int Mask_Backend_SetMaskScreenOn_D3D11()
{
    if (!D3D11Dev_IsValid())
        return 0;
    const GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    // Queued vertices and deferred draws are flushed first, so they land on the binding that was
    // active when they were issued.
    Graphics_Backend_FlushVertices_D3D11(0);
    NMD_FlushDeferredDraw();
    // The binding itself asks Graphics_D3D11_Mask_DrawTarget first, then takes the shadow map,
    // the graph or the screen.
    D3D11_HANDLE_OBJECTS target = {};
    const int handle = draw.DrawTargets[0];
    // A positive handle is tried as a shadow map first and then as a graph at the current surface.
    // Otherwise the target objects stay zeroed.
    if (handle > 0 && !Graphics_D3D11_ShadowMapObjects(handle, &target))
        Graphics_D3D11_GraphObjects(handle, draw.TargetSurface, &target);
    Graphics_D3D11_DrawTarget_Bind(handle, draw.TargetSurface, draw.TargetMip, target.Graph, nullptr,
                                   target.ShadowMap, nullptr);
    // The viewport goes to the device even when the cache holds it already.
    D3D11StateForce = 1;
    Graphics_D3D11_State_SetViewportRect(float(draw.DrawArea.left), float(draw.DrawArea.top),
                                         float(draw.DrawArea.right), float(draw.DrawArea.bottom));
    D3D11StateForce = 0;
    return 0;
}

int Mask_Backend_ReleaseSurfaces_D3D11()
{
    // Checked before anything is released, because afterwards the screen pointer is null and slot
    // 0 can no longer be matched against it.
    const bool bound = M.ScreenTexture != nullptr && D3D11State.RenderTargetTextures[0] == M.ScreenTexture;
    ID3D11Texture2D *const screen = M.ScreenTexture;
    // What is still queued for the mask screen lands before it goes.
    if (bound && D3D11Dev_IsValid())
        Graphics_Backend_FlushVertices_D3D11(0);
    M.SavedTargetTexture = nullptr;
    M.SavedTarget = nullptr;
    // The cache must not keep a render target that is about to go.
    if (screen != nullptr && D3D11Dev_IsValid()) {
        // Slot 0 is not cleared here. When it holds the screen, the call below rebinds it.
        for (int slot = 1; slot < kD3D11RenderTargets; slot++)
            if (D3D11State.RenderTargetTextures[slot] == screen)
                Graphics_D3D11_State_SetRenderTarget(nullptr, nullptr, slot);
    }
    ReleaseScreen(M.ScreenTexture, M.ScreenView, M.ScreenTarget);
    ReleaseImage(M.ImageTexture, M.ImageView);
    // With the screen now released, Masking() is false, so Graphics_D3D11_Mask_DrawTarget yields
    // nulls and the rebinding falls through to the real draw target.
    if (bound && D3D11Dev_IsValid())
        Mask_Backend_SetMaskScreenOn_D3D11();
    return 0;
}

// Both outputs are null whenever masking is not in effect.
void Graphics_D3D11_Mask_DrawTarget(ID3D11Texture2D **texture, ID3D11RenderTargetView **view)
{
    *texture = Masking() ? M.ScreenTexture : nullptr;
    *view = Masking() ? M.ScreenTarget : nullptr;
}

}  // namespace Nimbal
