// Direct3D 11 graph textures: the texture, views, multisample texture and own depth buffer of
// every piece of a graph's texture set, made from the set's format description (filling only
// what is missing, so a half-built record can be completed), and released again.
#include "NmGraphicsD3D11Draw.h"

#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmModel.h"

#include <cstring>

namespace Nimbal {

namespace {

// The piece's Texture pointer holds this backend's record, and every function below reads and
// fills the record through this cast.
GRAPH_TEXTURE_D3D11 *RecordOf(const GRAPH_TEXPIECE &piece)
{
    return static_cast<GRAPH_TEXTURE_D3D11 *>(piece.Texture);
}

// Passes the format number and the piece's size into the log text's format fields.
void LogSized(const wchar_t *text, int format, int width, int height)
{
    Log_FormatUtf16(text, format, width, height);
}

// The depth texture and its views of a drawable piece, when it needs its own.
int CreateDepth(const GRAPH_TEXSET *set, const GRAPH_TEXPIECE &piece, GRAPH_TEXTURE_D3D11 *r, UINT count,
                UINT quality, int async)
{
    // Depth views exist one per mip level, so the count from the piece's current size is also used
    // to walk any old view array.
    const UINT levels = UINT(Graphics_Image_PieceMipLevels(set, piece.TexWidth, piece.TexHeight));
    // Any earlier depth texture and its views are released first. A repeat call on the same record
    // therefore rebuilds depth from scratch instead of leaking it.
    if (r->DepthTexture != nullptr) {
        D3D11_ReleaseTexture2DAsync(r->DepthTexture, 0);
        r->DepthTexture = nullptr;
    }
    if (r->DepthStencilViews != nullptr) {
        for (UINT k = 0; k < levels; k++)
            if (r->DepthStencilViews[k] != nullptr)
                D3D11_ReleaseDepthStencilViewAsync(r->DepthStencilViews[k], 0);
        NM_FREE(r->DepthStencilViews);
        r->DepthStencilViews = nullptr;
    }
    // The piece gets its own depth buffer when its sample count differs in kind from the screen's,
    // or when the set asks for a depth surface. Screen 4 with piece 1, or screen 1 with piece 4,
    // makes one. Screen 4 with piece 4 and no depth surface returns 0 with none.
    const int screenSamples = GraphicsScreenState.MultiSampleType > 1 ? GraphicsScreenState.MultiSampleType : 1;
    const bool own = (screenSamples == 1 && count > 1) || (screenSamples > 1 && count == 1) || set->DepthSurface;
    if (!own)
        return 0;
    // A depth format outside 0 to 2, negative ones included through the unsigned cast, falls back
    // to table entry 0.
    const int depthIndex = unsigned(set->DepthFormat) < 3u ? set->DepthFormat : 0;
    const DXGI_FORMAT format = DXGI_FORMAT(D3D11Formats.DepthTextureFormat[depthIndex]);
    D3D11_TEXTURE2D_DESC desc = {UINT(piece.TexWidth), UINT(piece.TexHeight), levels, 1, format, {count, quality},
                                 D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL, 0, 0};
    // Every depth format except D16 is also bound for sampling.
    if (format != DXGI_FORMAT_D16_UNORM)
        desc.BindFlags |= D3D11_BIND_SHADER_RESOURCE;
    // If the texture cannot be made sampleable, it is made again as depth-only. The depth view at
    // the end of CreatePiece then fails, and that failure is tolerated.
    if (D3D11Dev_CreateTexture2DAsync(&desc, nullptr, &r->DepthTexture, async) != S_OK) {
        r->DepthTexture = nullptr;
        desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        if (D3D11Dev_CreateTexture2DAsync(&desc, nullptr, &r->DepthTexture, async) != S_OK) {
            r->DepthTexture = nullptr;
            Log_AddUtf16(L"書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n");
            return -1;
        }
    }
    // The array is zero-filled, so a view that was never made stays null, and the release loops
    // skip it.
    r->DepthStencilViews =
        static_cast<ID3D11DepthStencilView **>(NM_CALLOC(levels * sizeof(ID3D11DepthStencilView *)));
    if (r->DepthStencilViews == nullptr) {
        Log_AddUtf16(L"深度バッファ用深度ステンシルビューのアドレスを保存するためのメモリの確保に失敗しました\n");
        return -1;
    }
    for (UINT k = 0; k < levels; k++) {
        D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
        view.Format = DXGI_FORMAT(D3D11Formats.DepthStencilViewFormat[depthIndex]);
        view.ViewDimension = count > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
        view.Texture2D.MipSlice = k;
        if (D3D11Dev_CreateDepthStencilViewAsync(r->DepthTexture, &view, &r->DepthStencilViews[k], async) != S_OK) {
            r->DepthStencilViews[k] = nullptr;
            Log_AddUtf16(L"深度バッファ用深度ステンシルビューの作成に失敗しました\n");
            return -1;
        }
    }
    return 0;
}

// Each object is made only while its field is null. A record left half-built by an earlier failed
// call is completed by calling again, without duplicating what exists. Depth is the exception:
// CreateDepth always rebuilds it.
int CreatePiece(GRAPH_TEXSET *set, const GRAPH_TEXPIECE &piece, DXGI_FORMAT format, UINT count, UINT quality,
                int async)
{
    GRAPH_TEXTURE_D3D11 *r = RecordOf(piece);
    r->ChannelCount = Graphics_Image_TexSetChannelCount(set);
    const bool cube = set->Format.CubeMap != 0, drawable = set->Format.Drawable != 0;
    const UINT faces = cube ? 6 : 1, levels = UINT(Graphics_Image_PieceMipLevels(set, piece.TexWidth, piece.TexHeight));
    const UINT width = UINT(piece.TexWidth), height = UINT(piece.TexHeight);
    set->Format.SoftwareMarker = 0;
    // A caller-supplied texture is taken as the piece's texture. It gets no render target views
    // and no depth, only a shader resource view. Release clears the pointer but never releases the
    // texture.
    if (set->UserTexture != nullptr) {
        r->Texture = static_cast<ID3D11Texture2D *>(set->UserTexture);
    } else {
        D3D11_TEXTURE2D_DESC desc = {width, height, levels, faces, format, {count, quality}, D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_SHADER_RESOURCE | (drawable ? UINT(D3D11_BIND_RENDER_TARGET) : 0u), 0,
                                     cube ? UINT(D3D11_RESOURCE_MISC_TEXTURECUBE) : 0u};
        // The multisample texture uses the sample count in desc. The count is then reset to 1 for
        // the plain texture, which is the one sampled.
        if (r->MultisampleTexture == nullptr && count > 1 &&
            D3D11Dev_CreateTexture2DAsync(&desc, nullptr, &r->MultisampleTexture, async) != S_OK) {
            r->MultisampleTexture = nullptr;
            Log_AddUtf16(L"マルチサンプルテクスチャの作成に失敗しました\n");
            return -1;
        }
        desc.SampleDesc = {1, 0};
        if (r->Texture == nullptr && D3D11Dev_CreateTexture2DAsync(&desc, nullptr, &r->Texture, async) != S_OK) {
            r->Texture = nullptr;
            Log_AddUtf16(L"テクスチャの作成に失敗しました\n");
            return -1;
        }
        if (drawable) {
            if (r->RenderTargetViews == nullptr)
                r->RenderTargetViews = static_cast<ID3D11RenderTargetView **>(
                    NM_CALLOC(faces * levels * sizeof(ID3D11RenderTargetView *)));
            if (r->RenderTargetViews == nullptr) {
                Log_AddUtf16(L"テクスチャ用レンダーターゲットビューのアドレスを保存するためのメモリの確保に失敗しました\n");
                return -1;
            }
            // Drawing goes into the multisample texture when one exists. The shader resource view
            // is always made on the plain texture.
            ID3D11Texture2D *target = r->MultisampleTexture != nullptr ? r->MultisampleTexture : r->Texture;
            for (UINT j = 0; j < faces; j++) {
                for (UINT k = 0; k < levels; k++) {
                    // Views are stored face by face, each face holding its levels. For a cube with
                    // 3 levels, face 2 level 1 sits at 2 * 3 + 1 = 7, out of 18 entries.
                    ID3D11RenderTargetView *&view = r->RenderTargetViews[j * levels + k];
                    if (view != nullptr)
                        continue;
                    D3D11_RENDER_TARGET_VIEW_DESC desc2 = {};
                    desc2.Format = format;
                    if (cube) {
                        desc2.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                        // A cube face is drawn through an array view of one slice: mip k, first
                        // slice j, size 1.
                        desc2.Texture2DArray = {k, j, 1};
                    } else if (count > 1) {
                        desc2.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
                    } else {
                        desc2.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
                        desc2.Texture2D.MipSlice = k;
                    }
                    if (D3D11Dev_CreateRenderTargetViewAsync(target, &desc2, &view, async) != S_OK) {
                        view = nullptr;
                        LogSized(L"テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                                 format, int(width), int(height));
                        return -1;
                    }
                }
            }
            // Only a drawable texture made here gets a depth buffer, and a depth failure fails the
            // whole piece.
            if (CreateDepth(set, piece, r, count, quality, async) < 0)
                return -1;
        }
    }
    if (r->ShaderResourceView == nullptr) {
        D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
        view.Format = format;
        if (cube) {
            view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
            // The view covers every level, from the most detailed (0) through `levels`.
            view.TextureCube = {0, levels};
        } else {
            view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
            view.Texture2D = {0, levels};
        }
        if (D3D11Dev_CreateShaderResourceViewAsync(r->Texture, &view, &r->ShaderResourceView, async) != S_OK) {
            r->ShaderResourceView = nullptr;
            LogSized(L"テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ", format,
                     int(width), int(height));
            return -1;
        }
    }
    // A depth view is made only over a depth texture that was not D16, since D16 was never bound
    // for sampling.
    const int depthIndex = unsigned(set->DepthFormat) < 3u ? set->DepthFormat : 0;
    if (r->DepthTexture != nullptr && r->DepthShaderResourceView == nullptr &&
        D3D11Formats.DepthTextureFormat[depthIndex] != DXGI_FORMAT_D16_UNORM) {
        D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
        view.Format = DXGI_FORMAT(D3D11Formats.DepthViewFormat[depthIndex]);
        view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        view.Texture2D = {0, levels};
        // A depth buffer that cannot be sampled still serves as one.
        if (D3D11Dev_CreateShaderResourceViewAsync(r->DepthTexture, &view, &r->DepthShaderResourceView, async) != S_OK)
            r->DepthShaderResourceView = nullptr;
    }
    // New render targets start as transparent black and new depth as 1.0. On a repeat call, views
    // that already existed are cleared again too.
    if (drawable && set->UserTexture == nullptr) {
        static const FLOAT black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (UINT i = 0; i < faces * levels; i++)
            if (r->RenderTargetViews[i] != nullptr)
                D3D11Ctx_ClearRenderTargetViewAsync(r->RenderTargetViews[i], black, async);
        if (r->DepthStencilViews != nullptr)
            for (UINT k = 0; k < levels; k++)
                if (r->DepthStencilViews[k] != nullptr)
                    D3D11Ctx_ClearDepthStencilViewAsync(r->DepthStencilViews[k], D3D11_CLEAR_DEPTH, 1.0f, 0, async);
    }
    return 0;
}

}  // namespace

// An index outside the format table, negative ones included, gives DXGI_FORMAT_UNKNOWN, which the
// callers treat as no usable format.
DXGI_FORMAT Graphics_D3D11_TexSetFormat(const GRAPH_TEXSET *set)
{
    return unsigned(set->FormatIndex) < unsigned(kD3D11TextureFormats)
               ? DXGI_FORMAT(D3D11Formats.TextureFormat[set->FormatIndex])
               : DXGI_FORMAT_UNKNOWN;
}

// Returns -1 without a valid device. A set that is not Hardware returns 0 with nothing made.
int Graphics_Backend_CreateGraphTextures_D3D11(GRAPH_TEXSET *set, int async)
{
    if (!D3D11Dev_IsValid())
        return -1;
    if (!set->Format.Hardware)
        return 0;
    const DXGI_FORMAT format = Graphics_D3D11_TexSetFormat(set);
    if (set->UserTexture == nullptr && format == DXGI_FORMAT_UNKNOWN) {
        Log_AddUtf16(L"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    // Multisampling applies only to a texture made here that asks for samples, is not a cube map
    // and runs on feature level 10.0 or above. Count and quality go by pointer, so the helper can
    // change them before the pieces use them.
    UINT count = 1, quality = 0;
    if (set->UserTexture == nullptr && set->Format.MultiSampleCount != 0 && !set->Format.CubeMap &&
        D3D11FeatureLevel >= D3D_FEATURE_LEVEL_10_0) {
        count = set->Format.MultiSampleCount;
        quality = set->Format.MultiSampleQuality;
        D3D11Dev_FitMultisampleSettingsAsync(format, &count, &quality, 0, async);
    }
    // Stops at the first piece that fails and returns -1. Pieces already done keep what they made.
    for (int i = 0; i < set->PieceCount; i++)
        if (CreatePiece(set, set->Pieces[i], format, count, quality, async) < 0)
            return -1;
    return 0;
}

// Does nothing for a set that is not Hardware, and skips pieces without a record. Every field ends
// null, so the record can be filled again by the create call.
int Graphics_Backend_ReleaseGraphTextures_D3D11(GRAPH_TEXSET *set)
{
    if (!set->Format.Hardware)
        return 0;
    const UINT faces = set->Format.CubeMap ? 6 : 1;
    for (int i = 0; i < set->PieceCount; i++) {
        GRAPH_TEXTURE_D3D11 *r = RecordOf(set->Pieces[i]);
        if (r == nullptr)
            continue;
        // The level count must match the one used at creation, since it bounds both view arrays.
        const UINT levels = UINT(Graphics_Image_PieceMipLevels(set, set->Pieces[i].TexWidth, set->Pieces[i].TexHeight));
        if (r->RenderTargetViews != nullptr) {
            for (UINT k = 0; k < faces * levels; k++)
                if (r->RenderTargetViews[k] != nullptr)
                    D3D11_ReleaseRenderTargetView(r->RenderTargetViews[k]);
            NM_FREE(r->RenderTargetViews);
            r->RenderTargetViews = nullptr;
        }
        // Shader resource views go through the bound-view release, so any slot still holding one
        // is unbound before the view goes.
        if (r->ShaderResourceView != nullptr)
            Graphics_D3D11_ReleaseBoundShaderResourceView(r->ShaderResourceView);
        r->ShaderResourceView = nullptr;
        D3D11_ReleaseAndClear(r->MultisampleTexture, D3D11_ReleaseTexture2D);
        if (set->UserTexture == nullptr)
            D3D11_ReleaseAndClear(r->Texture, D3D11_ReleaseTexture2D);
        r->Texture = nullptr;
        if (r->DepthStencilViews != nullptr) {
            for (UINT k = 0; k < levels; k++)
                if (r->DepthStencilViews[k] != nullptr)
                    D3D11_ReleaseDepthStencilView(r->DepthStencilViews[k]);
            NM_FREE(r->DepthStencilViews);
            r->DepthStencilViews = nullptr;
        }
        if (r->DepthShaderResourceView != nullptr)
            Graphics_D3D11_ReleaseBoundShaderResourceView(r->DepthShaderResourceView);
        r->DepthShaderResourceView = nullptr;
        D3D11_ReleaseAndClear(r->DepthTexture, D3D11_ReleaseTexture2D);
    }
    return 0;
}

// Scans every shader resource slot for the view. At the first match it flushes pending vertices
// and any deferred draw, so queued draws that still use the view run first. Each matching slot is
// then cleared in the pixel, vertex and geometry stages. The view is released whether or not it
// was bound.
void Graphics_D3D11_ReleaseBoundShaderResourceView(ID3D11ShaderResourceView *view)
{
    GRAPHICS_D3D11_STATE &s = D3D11State;
    GRAPHICS_D3D11_DRAWSETTINGS &ds = D3D11DrawSettings;
    bool bound = false;
    for (int i = 0; i < kD3D11ShaderResources; i++) {
        if (s.ShaderResources[i] != view)
            continue;
        if (!bound) {
            Graphics_Backend_FlushVertices_Win(0);
            if (NMD_IsDrawDeferred())
                NMD_FlushDeferredDraw();
        }
        bound = true;
        if (D3D11Dev_IsValid()) {
            ID3D11ShaderResourceView *none = nullptr;
            s.ShaderResources[i] = nullptr;
            D3D11Ctx_PSSetShaderResources(UINT(i), 1, &none);
            D3D11Ctx_VSSetShaderResources(UINT(i), 1, &none);
            D3D11Ctx_GSSetShaderResources(UINT(i), 1, &none);
        }
    }
    // The draw texture's view is gone with it: the next draw binds afresh.
    if (bound && D3D11Dev_IsValid() && (ds.DrawTexture != nullptr || D3D11StateForce)) {
        // Without the force flag, the pipeline is drained before the draw settings are marked to
        // rebind their texture and shader choice.
        if (!D3D11StateForce)
            Graphics_D3D11_Drain();
        ds.TextureDirty = 1;
        if (ds.DrawTexture != nullptr)
            ds.ShaderChoiceDirty = 1;
        ds.DrawTexture = nullptr;
        ds.DrawTextureView = nullptr;
        D3D11StateChanged = 1;
    }
    D3D11_ReleaseShaderResourceView(view);
}

// Reports, for the colour image and the optional alpha image, whether their data must be converted
// before it reaches this set's texture. The function always returns 0.
int Graphics_Backend_CheckTextureSourceFormat_D3D11(GRAPH_TEXSET *set, int colorKind, int *colorMustConvert,
                                                    int alphaKind, int *alphaMustConvert)
{
    const int on = set->Format.Hardware;
    const DXGI_FORMAT format = Graphics_D3D11_TexSetFormat(set);
    auto mustConvert = [&](int kind) {
        // Kinds outside 1 to 7 need no conversion. Kinds 2 and 4 always do, as does any kind for a
        // set that is not Hardware.
        if (kind < 1 || kind > 7)
            return 0;
        if (!on || kind == 2 || kind == 4)
            return 1;
        static const DXGI_FORMAT direct[8] = {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_BC1_UNORM,  DXGI_FORMAT_UNKNOWN,
                                              DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_BC3_UNORM,
                                              DXGI_FORMAT_BC7_UNORM, DXGI_FORMAT_BC7_UNORM_SRGB};
        // Block data goes in unconverted only when the texture has that kind's own format. Kind 5
        // into BC3_UNORM gives 0, while kind 5 into any other format gives 1.
        return format != direct[kind] ? 1 : 0;
    };
    if (colorMustConvert != nullptr)
        *colorMustConvert = mustConvert(colorKind);
    if (alphaMustConvert != nullptr)
        *alphaMustConvert = alphaKind < 0 ? 0 : mustConvert(alphaKind);
    return 0;
}

}  // namespace Nimbal
