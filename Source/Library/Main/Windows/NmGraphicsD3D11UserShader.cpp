// Direct3D 11 side of the program's shader, constant-buffer and shadow-map handles: their
// device objects, made (possibly from a loader thread, every device call then queued to the
// main thread) and released, and the shadow-map constants the built-in shaders read.
#include "NmGraphicsD3D11Draw.h"

#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"

#include <cstring>

namespace Nimbal {

namespace {

// Picks the log line for a failed device shader by kind. Any kind other than vertex or pixel gets
// the geometry message, including kinds that CreateDeviceShader makes nothing for; those never
// reach here because it returns S_OK for them.
const wchar_t *CreationFailure(int kind)
{
    return kind == SHADER_KIND_VERTEX  ? L"頂点シェーダーの作成に失敗しました\n"
           : kind == SHADER_KIND_PIXEL ? L"ピクセルシェーダーの作成に失敗しました\n"
                                       : L"ジオメトリシェーダーの作成に失敗しました\n";
}

// The device shader of the kind into `object`; S_OK for a kind that makes none.
HRESULT CreateDeviceShader(int kind, const void *code, int size, IUnknown **object, int async)
{
    // `object` is typed IUnknown** and reinterpreted as the pointer slot of the kind's interface.
    // For a kind outside the three, nothing is written, so the caller's slot must already be null.
    // `async` passes through unchanged to the device-call layer.
    switch (kind) {
    case SHADER_KIND_VERTEX:
        return HRESULT(D3D11Dev_CreateVertexShaderAsync(code, SIZE_T(size), nullptr,
                                                        reinterpret_cast<ID3D11VertexShader **>(object), async));
    case SHADER_KIND_PIXEL:
        return HRESULT(D3D11Dev_CreatePixelShaderAsync(code, SIZE_T(size), nullptr,
                                                       reinterpret_cast<ID3D11PixelShader **>(object), async));
    case SHADER_KIND_GEOMETRY:
        return HRESULT(D3D11Dev_CreateGeometryShaderAsync(code, SIZE_T(size), nullptr,
                                                          reinterpret_cast<ID3D11GeometryShader **>(object), async));
    default:
        return S_OK;
    }
}

// A null object, or a kind outside vertex, pixel and geometry, releases nothing.
void ReleaseDeviceShader(int kind, IUnknown *object, int async)
{
    if (object == nullptr)
        return;
    // A shader still made on a loader thread was never bound.
    if (!async)
        Graphics_D3D11_State_ForgetObject(object);
    if (kind == SHADER_KIND_VERTEX)
        D3D11_ReleaseVertexShaderAsync(static_cast<ID3D11VertexShader *>(object), async);
    else if (kind == SHADER_KIND_PIXEL)
        D3D11_ReleasePixelShaderAsync(static_cast<ID3D11PixelShader *>(object), async);
    else if (kind == SHADER_KIND_GEOMETRY)
        D3D11_ReleaseGeometryShader(static_cast<ID3D11GeometryShader *>(object));
}

// The Direct3D 11 objects hang behind the shadow map's PlatformPart. Both shadow-map entries below
// treat a null here as nothing to do.
SHADOWMAP_D3D11 *ObjectsOf(SHADOWMAP_DATA *shadowMap)
{
    return static_cast<SHADOWMAP_D3D11 *>(shadowMap->PlatformPart);
}

}  // namespace

// Returns 0 on success, else -1. The device object is made first and the byte code copied second;
// only then are the handle's stored code and old device shader replaced, so a failure at either
// step leaves the handle's previous shader as it was. Any object made but not stored is released
// at the end. With freeCode set, the caller's buffer is freed on every path.
int Graphics_Backend_CreateShader_D3D11(int handle, int kind, const void *code, int size, int freeCode, int async)
{
    int result = -1;
    IUnknown *object = nullptr;
    SHADER_DATA *shader = Graphics_Shader_LookupHandle(handle, async);
    if (shader == nullptr || shader->PlatformPart == nullptr || code == nullptr || size <= 0) {
        // Nothing to make it for, or nothing to make it from.
    } else if (CreateDeviceShader(kind, code, size, &object, async) != S_OK) {
        // Cleared so the release after the chain does not act on whatever the failed call left in
        // the pointer.
        object = nullptr;
        Log_AddUtf16(CreationFailure(kind));
    } else if (void *copy = NM_CALLOC(uint64_t(size)); copy == nullptr) {
        Log_AddUtf16(L"メモリの確保に失敗しました");
    } else {
        std::memcpy(copy, code, size_t(size));
        // The old byte code is dropped only once the new copy exists.
        NM_FREE(shader->Code);
        shader->Code = copy;
        shader->CodeSize = size;
        shader->Kind = kind;
        if (kind >= SHADER_KIND_VERTEX && kind <= SHADER_KIND_GEOMETRY) {
            // The first pointer-sized field of PlatformPart is the device shader slot. Its old
            // shader is released before the new one takes its place.
            IUnknown *&slot = *static_cast<IUnknown **>(shader->PlatformPart);
            ReleaseDeviceShader(kind, slot, async);
            slot = object;
        }
        // Ownership has moved to the slot; nulling the local turns the release below into a no-op.
        object = nullptr;
        result = 0;
    }
    ReleaseDeviceShader(kind, object, async);
    if (freeCode)
        NM_FREE(const_cast<void *>(code));
    return result;
}

// Always returns 0. The release uses the stored Kind and async 0, so the bound-state record
// forgets the object. For kinds outside the three ranges nothing is released or cleared.
int Graphics_Backend_ReleaseShader_D3D11(SHADER_DATA *shader)
{
    if (shader == nullptr || shader->PlatformPart == nullptr)
        return 0;
    IUnknown *&slot = *static_cast<IUnknown **>(shader->PlatformPart);
    ReleaseDeviceShader(shader->Kind, slot, 0);
    if (shader->Kind >= SHADER_KIND_VERTEX && shader->Kind <= SHADER_KIND_GEOMETRY)
        slot = nullptr;
    return 0;
}

// Nulling the second pointer after the delete makes a repeated release do nothing. Always returns
// 0.
int Graphics_Backend_ReleaseConstantBuffer_D3D11(SHADERCBUF_DATA *buffer)
{
    if (buffer == nullptr || buffer->PlatformPart == nullptr)
        return 0;
    // The record's second pointer holds the buffer.
    auto **record = static_cast<D3D11_CONSTBUFFER **>(buffer->PlatformPart);
    if (record[1] != nullptr) {
        Graphics_D3D11_ConstBuffer_Delete(record[1]);
        record[1] = nullptr;
    }
    return 0;
}

// BitDepth 16 selects FormatIndex 43 with FloatFormat set (42 without) and depth index 0. Any
// other depth, for example 32, selects 44 and 2. Only objects that are still null get made: the
// depth texture and its view first, then the colour texture with its render-target and
// shader-resource views. Objects made before a failure stay in place for the release to drop.
int Graphics_Backend_CreateShadowMap_D3D11(SHADOWMAP_DATA *shadowMap, int async)
{
    if (shadowMap->BitDepth == 16) {
        shadowMap->FormatIndex = shadowMap->FloatFormat ? 43 : 42;
        shadowMap->DepthFormatIndex = 0;
    } else {
        shadowMap->FormatIndex = 44;
        shadowMap->DepthFormatIndex = 2;
    }
    const DXGI_FORMAT format = DXGI_FORMAT(D3D11Formats.TextureFormat[shadowMap->FormatIndex]);
    // Checked before any device object is made, so an unusable format returns -1 with nothing
    // allocated.
    if (format == DXGI_FORMAT_UNKNOWN) {
        Log_AddUtf16(L"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    SHADOWMAP_D3D11 *o = ObjectsOf(shadowMap);
    if (o == nullptr)
        return -1;
    const int depth = shadowMap->DepthFormatIndex;
    const UINT width = UINT(shadowMap->Width), height = UINT(shadowMap->Height);
    if (o->DepthTexture == nullptr) {
        const D3D11_TEXTURE2D_DESC desc = {width, height, 1, 1, DXGI_FORMAT(D3D11Formats.DepthTextureFormat[depth]),
                                           {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL, 0, 0};
        if (D3D11Dev_CreateTexture2DAsync(&desc, nullptr, &o->DepthTexture, async) != S_OK) {
            o->DepthTexture = nullptr;
            Log_AddUtf16(L"シャドウマップ用深度バッファテクスチャの作成に失敗しました\n");
            return -1;
        }
        D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
        view.Format = DXGI_FORMAT(D3D11Formats.DepthStencilViewFormat[depth]);
        view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
        if (D3D11Dev_CreateDepthStencilViewAsync(o->DepthTexture, &view, &o->DepthStencilView, async) != S_OK) {
            o->DepthStencilView = nullptr;
            Log_AddUtf16(L"シャドウマップ用深度ステンシルビューの作成に失敗しました\n");
            return -1;
        }
    }
    // An existing colour texture counts as the colour objects already being there, and its views
    // are not re-checked.
    if (o->ColorTexture != nullptr)
        return 0;
    const D3D11_TEXTURE2D_DESC desc = {width, height, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT,
                                       D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0, 0};
    if (D3D11Dev_CreateTexture2DAsync(&desc, nullptr, &o->ColorTexture, async) != S_OK) {
        o->ColorTexture = nullptr;
        Log_AddUtf16(L"シャドウマップ用テクスチャの作成に失敗しました\n");
        return -1;
    }
    D3D11_RENDER_TARGET_VIEW_DESC target = {};
    target.Format = format;
    target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    if (D3D11Dev_CreateRenderTargetViewAsync(o->ColorTexture, &target, &o->RenderTargetView, async) != S_OK) {
        o->RenderTargetView = nullptr;
        Log_FormatUtf16(L"シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                        int(format), int(width), int(height));
        return -1;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
    view.Format = format;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    // Most detailed mip 0 with one level, matching the single-level texture made above.
    view.Texture2D = {0, 1};
    if (D3D11Dev_CreateShaderResourceViewAsync(o->ColorTexture, &view, &o->ShaderResourceView, async) != S_OK) {
        o->ShaderResourceView = nullptr;
        Log_FormatUtf16(L"シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                        int(format), int(width), int(height));
        return -1;
    }
    return 0;
}

// Each object is released and nulled, so a second call does nothing. The shader-resource view goes
// through the bound-view release so a binding to it is also dropped. Always returns 0.
int Graphics_Backend_ReleaseShadowMap_D3D11(SHADOWMAP_DATA *shadowMap)
{
    SHADOWMAP_D3D11 *o = ObjectsOf(shadowMap);
    if (o == nullptr)
        return 0;
    D3D11_ReleaseAndClear(o->ColorTexture, D3D11_ReleaseTexture2D);
    if (o->ShaderResourceView != nullptr)
        Graphics_D3D11_ReleaseBoundShaderResourceView(o->ShaderResourceView);
    o->ShaderResourceView = nullptr;
    D3D11_ReleaseAndClear(o->RenderTargetView, D3D11_ReleaseRenderTargetView);
    D3D11_ReleaseAndClear(o->DepthTexture, D3D11_ReleaseTexture2D);
    D3D11_ReleaseAndClear(o->DepthStencilView, D3D11_ReleaseDepthStencilView);
    return 0;
}

// Nothing is written without a valid device or when no constant space is returned. The cast lets
// the matrix routine fill ShadowMap as rows of four floats.
void Graphics_Backend_RefreshShadowMapConstants_D3D11()
{
    if (!D3D11Dev_IsValid())
        return;
    auto *c = Graphics_D3D11_WriteConstants<D3D11_VS_CONST_SHADOW_TEXTURE>(D3D11_CONSTBUFFER_VS_SHADOW_TEXTURE);
    if (c == nullptr)
        return;
    Graphics_ShadowMap_MatrixRegisters(reinterpret_cast<float(*)[4]>(c->ShadowMap));
}

void Graphics_Backend_RefreshLightConstants_D3D11()
{
    if (!D3D11Dev_IsValid())
        return;
    auto *c = Graphics_D3D11_WriteConstants<D3D11_PS_CONST_SHADOWMAP>(D3D11_CONSTBUFFER_PS_SHADOWMAP);
    if (c == nullptr)
        return;
    // Each slot's row of five is split: values 0 and 1 go to Params, 2 to 4 go to LightCast. For
    // example, row {a, b, x, y, z} gives Params {a, b} and LightCast {x, y, z}.
    float table[kShadowMapSlots][5];
    Graphics_ShadowMap_LightCastTable(table);
    for (int s = 0; s < kShadowMapSlots; s++) {
        c->Entries[s].Params[0] = table[s][0];
        c->Entries[s].Params[1] = table[s][1];
        for (int i = 0; i < 3; i++)
            c->Entries[s].LightCast[i] = table[s][2 + i];
    }
}

// The shadow map argument is ignored; any refresh just invalidates the shader selection.
int Graphics_Backend_RefreshShaderSelection_D3D11(SHADOWMAP_DATA *)
{
    return Graphics_Backend_InvalidateShaderSelection_D3D11();
}

int Graphics_Backend_GetShaderModelVersion_D3D11()
{
    return Graphics_Shader_ModelFromFeatureLevel(D3D11FeatureLevel);
}

}  // namespace Nimbal
