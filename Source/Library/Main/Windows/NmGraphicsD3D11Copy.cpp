// Direct3D 11 stretch copy: a rectangle of one texture drawn into a rectangle of a render
// target as one textured quad, with point or bilinear sampling, optional alpha blending, the
// caller's shaders and up to two further textures; the pipeline is set past the state cache
// and put back from it afterwards, so the cache stays the truth about the device.
#include "NmGraphicsD3D11Target.h"

#include "NmLog.h"

#include <cfloat>
#include <cstring>

namespace Nimbal {

GRAPHICS_D3D11_STRETCHCOPY D3D11StretchCopyStates;

namespace {

// C is a reference to the global D3D11StretchCopyStates.
GRAPHICS_D3D11_STRETCHCOPY &C = D3D11StretchCopyStates;

// The comparison is ALWAYS and the LOD range is unbounded, so every mip level is usable.
// MaxAnisotropy matters only to anisotropic filters.
D3D11_SAMPLER_DESC SamplerTemplate(D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address)
{
    D3D11_SAMPLER_DESC desc = {};
    desc.Filter = filter;
    desc.AddressU = desc.AddressV = desc.AddressW = address;
    desc.MaxAnisotropy = 16;
    desc.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    desc.MinLOD = -FLT_MAX;
    desc.MaxLOD = FLT_MAX;
    return desc;
}

// Blending is enabled, but with ONE/ZERO/ADD the result equals the source, so the copy overwrites.
// Initialize derives the alpha-blend variant from this desc.
D3D11_BLEND_DESC CopyBlend()
{
    D3D11_BLEND_DESC desc = {};
    for (D3D11_RENDER_TARGET_BLEND_DESC &t : desc.RenderTarget)
        t = {TRUE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
             D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
    return desc;
}

RECT WholeOf(const D3D11_TEXTURE2D_DESC &desc)
{
    return {0, 0, LONG(desc.Width), LONG(desc.Height)};
}

// Maps a pixel x to clip space: 0 gives -1 and width gives +1. For example, x 160 of width 640
// gives -0.5.
float ClipX(float x, float width)
{
    return x / width * 2.0f - 1.0f;
}

// Flips y, because clip y points up: 0 gives +1 and height gives -1. For example, y 120 of height
// 480 gives 0.5.
float ClipY(float y, float height)
{
    return -(y / height * 2.0f - 1.0f);
}

}  // namespace

void Graphics_D3D11_StretchCopy_MakeVertices(const RECT &source, int sourceWidth, int sourceHeight,
                                             const RECT &dest, int destWidth, int destHeight, const RECT *second,
                                             int secondWidth, int secondHeight, D3D11_COPY_VERTEX out[4])
{
    const float dw = float(destWidth), dh = float(destHeight), sw = float(sourceWidth), sh = float(sourceHeight);
    const LONG xs[2] = {dest.left, dest.right}, ys[2] = {dest.top, dest.bottom};
    const LONG us[2] = {source.left, source.right}, vs[2] = {source.top, source.bottom};
    // Strip order: left top, right top, left bottom, right bottom.
    for (int i = 0; i < 4; i++) {
        // Bit 0 of i picks the left or right column and bit 1 the top or bottom row. For example,
        // i 2 gives h 0 and v 1, the left-bottom corner.
        const int h = i & 1, v = i >> 1;
        D3D11_COPY_VERTEX &vertex = out[i];
        vertex.X = ClipX(float(xs[h]), dw);
        vertex.Y = ClipY(float(ys[v]), dh);
        // Texture coordinates are the rect edges divided by the texture size. For example, left 64
        // of width 256 gives 0.25.
        vertex.U0 = float(us[h]) / sw;
        vertex.V0 = float(vs[v]) / sh;
        // Without a second rect, the second coordinates stay 0.
        vertex.U1 = vertex.V1 = 0.0f;
        if (second != nullptr) {
            vertex.U1 = float(h ? second->right : second->left) / float(secondWidth);
            vertex.V1 = float(v ? second->bottom : second->top) / float(secondHeight);
        }
    }
}

int Graphics_D3D11_StretchCopy(ID3D11Texture2D *sourceTexture, ID3D11ShaderResourceView *sourceView,
                               const RECT *sourceRect, ID3D11Texture2D *destTexture,
                               ID3D11RenderTargetView *destView, const RECT *destRect, int bilinear, int alphaBlend,
                               ID3D11VertexShader *vertexShader, ID3D11PixelShader *pixelShader,
                               ID3D11Texture2D *secondTexture, ID3D11ShaderResourceView *secondView,
                               const RECT *secondRect, const D3D11_COPY_USER_VERTEX *userVertices,
                               ID3D11Texture2D *thirdTexture, ID3D11ShaderResourceView *thirdView, uint8_t wrap)
{
    // Drained before any state is set directly on the device.
    Graphics_D3D11_Drain();
    D3D11_TEXTURE2D_DESC sourceDesc = {}, destDesc = {}, secondDesc = {};
    D3D11Tex2D_GetDesc(sourceTexture, &sourceDesc);
    D3D11Tex2D_GetDesc(destTexture, &destDesc);
    if (secondTexture != nullptr)
        D3D11Tex2D_GetDesc(secondTexture, &secondDesc);
    // A null rect means the whole texture. The second rect built from an absent texture's zeroed
    // desc goes unused, because a null pointer is passed for it.
    const RECT source = sourceRect != nullptr ? *sourceRect : WholeOf(sourceDesc);
    const RECT dest = destRect != nullptr ? *destRect : WholeOf(destDesc);
    const RECT second = secondRect != nullptr ? *secondRect : WholeOf(secondDesc);
    // The viewport and the pixel-to-clip mapping use the destination's full size, not destRect.
    const float dw = float(destDesc.Width), dh = float(destDesc.Height);

    D3D11_COPY_VERTEX vertices[4];
    D3D11_COPY8_VERTEX vertices8[4];
    const void *data;
    UINT bytes, stride;
    // Generated vertices use the Copy layout and CopyVS. User vertices have their pixel positions
    // converted to clip space, keep their TexCoords unchanged, and use Copy8 and Copy8VS.
    if (userVertices == nullptr) {
        Graphics_D3D11_StretchCopy_MakeVertices(source, int(sourceDesc.Width), int(sourceDesc.Height), dest,
                                                int(destDesc.Width), int(destDesc.Height),
                                                secondTexture != nullptr ? &second : nullptr, int(secondDesc.Width),
                                                int(secondDesc.Height), vertices);
        data = vertices;
        bytes = sizeof vertices;
        stride = sizeof vertices[0];
    } else {
        for (int i = 0; i < 4; i++) {
            vertices8[i].X = ClipX(userVertices[i].X, dw);
            vertices8[i].Y = ClipY(userVertices[i].Y, dh);
            std::memcpy(vertices8[i].TexCoords, userVertices[i].TexCoords, sizeof vertices8[i].TexCoords);
        }
        data = vertices8;
        bytes = sizeof vertices8;
        stride = sizeof vertices8[0];
    }
    // Reserved before VertexBuffer is read, since the reserve may grow the buffer.
    if (Graphics_D3D11_CommonBuffer_ReserveVertices(int(bytes)) < 0)
        return -1;
    ID3D11Buffer *buffer = D3D11CommonBuffers.VertexBuffer;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // A refused map would leave nothing to write into: the copy is refused.
    if (D3D11Ctx_MapAsync(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0) != S_OK || mapped.pData == nullptr)
        return -1;
    std::memcpy(mapped.pData, data, bytes);
    D3D11Ctx_UnmapAsync(buffer, 0, 0);

    // No depth-stencil view is bound for the copy.
    D3D11Ctx_OMSetRenderTargets(1, &destView, nullptr);
    D3D11Ctx_PSSetShaderResources(0, 1, &sourceView);
    if (secondView != nullptr)
        D3D11Ctx_PSSetShaderResources(1, 1, &secondView);
    if (thirdView != nullptr)
        D3D11Ctx_PSSetShaderResources(2, 1, &thirdView);
    const D3D11_VIEWPORT viewport = {0.0f, 0.0f, dw, dh, 0.0f, 1.0f};
    D3D11Ctx_RSSetViewports(1, &viewport);
    // Slots 0 and 1 share one sampler. Slot 2 gets the wrapping point sampler only when wrap is
    // set, and otherwise the same sampler.
    ID3D11SamplerState *sampler = bilinear ? C.BilinearSampler : C.PointSampler;
    D3D11Ctx_PSSetSamplers(0, 1, &sampler);
    if (secondTexture != nullptr)
        D3D11Ctx_PSSetSamplers(1, 1, &sampler);
    if (thirdTexture != nullptr) {
        ID3D11SamplerState *third = wrap ? C.PointWrapSampler : sampler;
        D3D11Ctx_PSSetSamplers(2, 1, &third);
    }
    static const FLOAT kZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    D3D11Ctx_RSSetState(C.Rasterizer);
    D3D11Ctx_OMSetDepthStencilState(C.DepthStencil, 0);
    D3D11Ctx_OMSetBlendState(alphaBlend ? C.AlphaBlend : C.CopyBlend, kZero, 0xFFFFFFFF);
    // The four vertices form two triangles. The generated order is clockwise on screen, so the
    // back-culling rasterizer keeps it.
    D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    D3D11Ctx_IASetInputLayout(userVertices != nullptr ? D3D11InputLayouts.Copy8 : D3D11InputLayouts.Copy);
    D3D11Ctx_PSSetShader(pixelShader != nullptr ? pixelShader : D3D11Shaders.CopyPS, nullptr, 0);
    // A caller's shader takes precedence, then the one matching the vertex format.
    D3D11Ctx_VSSetShader(vertexShader != nullptr   ? vertexShader
                         : userVertices != nullptr ? D3D11Shaders.Copy8VS
                                                   : D3D11Shaders.CopyVS,
                         nullptr, 0);
    const UINT offset = 0;
    D3D11Ctx_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    D3D11Ctx_Draw(4, 0);
    D3D11DrawCallCount++;

    // What the cache holds goes back on the device.
    const GRAPHICS_D3D11_STATE &s = D3D11State;
    // Copied into a UINT because the call takes a pointer to strides. None of these calls touch
    // the cache.
    const UINT cachedStride = s.VertexStride;
    D3D11Ctx_IASetVertexBuffers(0, 1, &s.VertexBuffer, &cachedStride, &offset);
    D3D11Ctx_VSSetShader(s.VertexShader, nullptr, 0);
    D3D11Ctx_PSSetShader(s.PixelShader, nullptr, 0);
    D3D11Ctx_IASetInputLayout(s.InputLayout);
    D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(s.Topology));
    D3D11Ctx_OMSetBlendState(s.Blend, kZero, 0xFFFFFFFF);
    D3D11Ctx_OMSetDepthStencilState(s.DepthStencil, 0);
    D3D11Ctx_RSSetState(s.Rasterizer);
    D3D11Ctx_PSSetSamplers(0, 1, &s.Sampler[0]);
    // Only the sampler and resource slots that the copy changed are put back.
    if (secondTexture != nullptr)
        D3D11Ctx_PSSetSamplers(1, 1, &s.Sampler[1]);
    if (thirdTexture != nullptr)
        D3D11Ctx_PSSetSamplers(2, 1, &s.Sampler[2]);
    // Bound as the cache holds them even when their sizes disagree: the copy's own target must
    // not stay bound.
    D3D11Ctx_OMSetRenderTargets(kD3D11RenderTargets, s.RenderTargetViews, s.DepthStencilView);
    D3D11Ctx_RSSetViewports(1, &s.Viewport);
    D3D11Ctx_PSSetShaderResources(0, 1, &s.ShaderResources[0]);
    if (secondView != nullptr)
        D3D11Ctx_PSSetShaderResources(1, 1, &s.ShaderResources[1]);
    if (thirdView != nullptr)
        D3D11Ctx_PSSetShaderResources(2, 1, &s.ShaderResources[2]);
    return 0;
}

// Each object is created only while it is null, so repeated calls fill only the gaps. A failure
// logs its message and returns -1, leaving earlier objects for Terminate.
int Graphics_D3D11_StretchCopy_Initialize()
{
    Log_AddUtf16(L"画像の単純転送処理の初期化... ");
    auto fail = [](const wchar_t *text) {
        Log_AddUtf16(text);
        return -1;
    };
    if (C.CopyBlend == nullptr) {
        D3D11_BLEND_DESC desc = CopyBlend();
        if (D3D11Dev_CreateBlendState(&desc, &C.CopyBlend) != S_OK) {
            C.CopyBlend = nullptr;
            return fail(L"単純転送用の ID3D11BlendState の作成に失敗しました\n");
        }
        // Only slot 0 is changed. With IndependentBlendEnable FALSE, slot 0's settings apply to
        // every target.
        D3D11_RENDER_TARGET_BLEND_DESC &t = desc.RenderTarget[0];
        t.SrcBlend = t.SrcBlendAlpha = D3D11_BLEND_SRC_ALPHA;
        t.DestBlend = t.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
        // AlphaBlend is created only in the same pass as CopyBlend.
        if (D3D11Dev_CreateBlendState(&desc, &C.AlphaBlend) != S_OK) {
            C.AlphaBlend = nullptr;
            return fail(L"単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました\n");
        }
    }
    struct SAMPLER
    {
        ID3D11SamplerState **Object;
        D3D11_FILTER Filter;
        D3D11_TEXTURE_ADDRESS_MODE Address;
        const wchar_t *Failure;
    } samplers[] = {
        {&C.PointSampler, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP,
         L"最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
        {&C.BilinearSampler, D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP,
         L"バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
        {&C.PointWrapSampler, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP,
         L"最近点サンプリング及びWRAP単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
    };
    for (const SAMPLER &s : samplers) {
        if (*s.Object != nullptr)
            continue;
        const D3D11_SAMPLER_DESC desc = SamplerTemplate(s.Filter, s.Address);
        if (D3D11Dev_CreateSamplerState(&desc, s.Object) != S_OK) {
            *s.Object = nullptr;
            return fail(s.Failure);
        }
    }
    if (C.Rasterizer == nullptr) {
        // Solid fill, back culling with clockwise front faces and depth clipping on; scissor,
        // multisampling and line antialiasing are off.
        const D3D11_RASTERIZER_DESC desc = {D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0.0f, 0.0f, TRUE,
                                            FALSE,            FALSE,           FALSE};
        if (D3D11Dev_CreateRasterizerState(&desc, &C.Rasterizer) != S_OK) {
            C.Rasterizer = nullptr;
            return fail(L"単純転送用の ID3D11RasterizerState の作成に失敗しました\n");
        }
    }
    if (C.DepthStencil == nullptr) {
        const D3D11_DEPTH_STENCILOP_DESC keep = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                                 D3D11_COMPARISON_ALWAYS};
        // Depth testing, depth writes and stencil are all off, so the copy ignores and keeps any
        // bound depth.
        const D3D11_DEPTH_STENCIL_DESC desc = {FALSE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_ALWAYS, FALSE, 0xFF,
                                               0xFF,  keep,                        keep};
        if (D3D11Dev_CreateDepthStencilState(&desc, &C.DepthStencil) != S_OK) {
            C.DepthStencil = nullptr;
            return fail(L"単純転送用の ID3D11DepthStencilState の作成に失敗しました\n");
        }
    }
    Log_AddUtf16(L"成功\n");
    return 0;
}

// Releases all seven objects and nulls them, so Initialize can create them again.
int Graphics_D3D11_StretchCopy_Terminate()
{
    D3D11_ReleaseAndClear(C.PointSampler, &D3D11_ReleaseSamplerState);
    D3D11_ReleaseAndClear(C.BilinearSampler, &D3D11_ReleaseSamplerState);
    D3D11_ReleaseAndClear(C.PointWrapSampler, &D3D11_ReleaseSamplerState);
    D3D11_ReleaseAndClear(C.Rasterizer, &D3D11_ReleaseRasterizerState);
    D3D11_ReleaseAndClear(C.DepthStencil, &D3D11_ReleaseDepthStencilState);
    D3D11_ReleaseAndClear(C.CopyBlend, &D3D11_ReleaseBlendState);
    D3D11_ReleaseAndClear(C.AlphaBlend, &D3D11_ReleaseBlendState);
    return 0;
}

}  // namespace Nimbal
