// Direct3D 11 state cache: the record of every pipeline setting and the setters that keep it,
// the sampler setters, the bound targets, shaders, buffers and shader resources, and the
// renderer-interface operations that hand a front-end setting to the cache.
#include "NmGraphicsD3D11State.h"

#include "NmModel.h"

#include <cstring>

namespace Nimbal {

// The one cache instance; every function in this file reaches it through the alias S declared in
// the anonymous namespace below.
GRAPHICS_D3D11_STATE D3D11State;

// Built from the same X-macro list as the D3D11_STATE_SETTER enum and in the same order, so entry
// i holds the rule bits of setter i. A setter added to the list gets its enum value and its rules
// together.
const uint32_t D3D11StateSetterRules[D3D11_SETTER_COUNT] = {
#define NM_D3D11_SETTER_RULES(Name, Rules) Rules,
    NM_D3D11_STATE_SETTERS(NM_D3D11_SETTER_RULES)
#undef NM_D3D11_SETTER_RULES
};

// Called before a cached value changes, so that work already queued is drawn under the old value.
// The 2D batch goes first and the deferred model draw second.
void Graphics_D3D11_Drain()
{
    Graphics_Backend_FlushVertices_Win(0);
    if (NMD_IsDrawDeferred())
        NMD_FlushDeferredDraw();
}

namespace {

// A short alias for D3D11State, visible only in this file.
GRAPHICS_D3D11_STATE &S = D3D11State;

// The sampler setters' shape: every slot (sampler below 0) or one slot.
template <typename Same, typename Store>
int SetSamplerField(int sampler, Same same, Store store)
{
    // Marks one slot for rebuilding and raises the flag that says some slot needs it.
    auto mark = [](int slot) {
        S.SamplerDirty[slot] = 1;
        S.SamplersDirty = 1;
    };
    // A negative sampler means every slot. Unless forced, a value every slot already holds returns
    // at once with no drain. Otherwise the drain runs once, and only the slots that differ are
    // marked and stored (all of them when forced). Example: slots 0-14 WRAP and slot 15 CLAMP, set
    // to WRAP for all: only slot 15 is marked. Callers must keep sampler below kD3D11Samplers,
    // because the one-slot branch indexes without a check.
    if (sampler < 0) {
        if (!D3D11StateForce) {
            bool all = true;
            for (const D3D11_SAMPLER_DESC &desc : S.SamplerDesc)
                all = all && same(desc);
            if (all)
                return 0;
        }
        // Draining before any store keeps queued draws on the old sampler values.
        Graphics_D3D11_Drain();
        for (int slot = 0; slot < kD3D11Samplers; slot++)
            if (D3D11StateForce || !same(S.SamplerDesc[slot])) {
                mark(slot);
                store(S.SamplerDesc[slot]);
            }
    } else {
        // The single-slot path: an unchanged slot returns without marking or draining.
        if (!D3D11StateForce && same(S.SamplerDesc[sampler]))
            return 0;
        Graphics_D3D11_Drain();
        mark(sampler);
        store(S.SamplerDesc[sampler]);
    }
    // Reached only when something was stored; the early returns leave D3D11StateChanged as it was.
    D3D11StateChanged = 1;
    return 0;
}

// Direct3D 11 numbers its five address modes contiguously, from WRAP to MIRROR_ONCE, so a range
// test covers them.
bool IsAddressMode(int mode)
{
    return mode >= D3D11_TEXTURE_ADDRESS_WRAP && mode <= D3D11_TEXTURE_ADDRESS_MIRROR_ONCE;
}

// One of U (0), V (1), W (2); the U, V and W setters take -1 for every slot, 0-15 for one.
int SetAddressComponent(int component, int mode, int sampler)
{
    // This setter accepts -1 for all slots but rejects -2 and below, unlike SetTextureAddress,
    // which folds any negative sampler into -1.
    if (!D3D11Dev_IsValid())
        return -1;
    // A mode outside the five would index past the sampler cache; programs pass theirs unchecked.
    if (!IsAddressMode(mode) || sampler < -1 || sampler >= kD3D11Samplers)
        return -1;
    // Returns a reference to the chosen member, so one lambda serves both the compare and the
    // store. Any component other than 0 or 1 selects W.
    auto field = [component](D3D11_SAMPLER_DESC &desc) -> D3D11_TEXTURE_ADDRESS_MODE & {
        return component == 0 ? desc.AddressU : component == 1 ? desc.AddressV : desc.AddressW;
    };
    // The compare only reads. The const_cast lets it reuse the reference-returning field lambda.
    return SetSamplerField(
        sampler, [&](const D3D11_SAMPLER_DESC &desc) { return field(const_cast<D3D11_SAMPLER_DESC &>(desc)) == mode; },
        [&](D3D11_SAMPLER_DESC &desc) { field(desc) = D3D11_TEXTURE_ADDRESS_MODE(mode); });
}

// Zeroing first gives a null texture a width and height of 0, so a slot without a texture never
// carries a stale size.
void ReadDesc(ID3D11Texture2D *texture, D3D11_TEXTURE2D_DESC *desc)
{
    *desc = {};
    if (texture != nullptr)
        D3D11Tex2D_GetDesc(texture, desc);
}

// Maps a device shader type to the kind code kept in SHADER_DATA. Only the three specializations
// below exist, so any other type fails to link.
template <typename Shader>
int ShaderKindOf();
template <>
int ShaderKindOf<ID3D11VertexShader>()
{
    return SHADER_KIND_VERTEX;
}
template <>
int ShaderKindOf<ID3D11PixelShader>()
{
    return SHADER_KIND_PIXEL;
}
template <>
int ShaderKindOf<ID3D11GeometryShader>()
{
    return SHADER_KIND_GEOMETRY;
}

// The device shader a Shader handle holds, after its pending load; null for a bad handle or
// a shader of another kind.
template <typename Shader>
bool ShaderOfHandle(int handle, Shader **shader)
{
    // The second argument is passed as 0 here by every caller in this file.
    SHADER_DATA *data = Graphics_Shader_LookupHandle(handle, 0);
    // A handle of the wrong kind is refused, so a pixel shader handle can never be bound as a
    // vertex shader.
    if (data == nullptr || data->Kind != ShaderKindOf<Shader>() || data->PlatformPart == nullptr)
        return false;
    *shader = *static_cast<Shader **>(data->PlatformPart);
    return true;
}

}  // namespace

// ---- Blend, rasterizer and depth-stencil descriptions ---------------------------------------

int Graphics_D3D11_State_SetBlendMode(int row, int customEnable, int colorSource, int colorDest, int colorOp,
                                      int alphaSource, int alphaDest, int alphaOp, int keepDestAlpha)
{
    // values and cached are parallel arrays in one order. Both lambdas walk them by index, so a
    // new blend field needs an entry in each and a new count in both loops.
    const int32_t values[9] = {row,         customEnable, colorSource, colorDest,    colorOp,
                               alphaSource, alphaDest,    alphaOp,     keepDestAlpha};
    int32_t *cached[9] = {&S.BlendRow,          &S.CustomBlendEnable, &S.CustomColorSource,
                          &S.CustomColorDest,   &S.CustomColorOp,     &S.CustomAlphaSource,
                          &S.CustomAlphaDest,   &S.CustomAlphaOp,     &S.KeepDestAlpha};
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetBlendMode,
        [&] {
            for (int i = 0; i < 9; i++)
                if (*cached[i] != values[i])
                    return false;
            return true;
        },
        [&] {
            for (int i = 0; i < 9; i++)
                *cached[i] = values[i];
            // Only the description changes here. The device blend object is made later from these
            // values, once the dirty mark is seen.
            S.BlendDirty = 1;
        });
}

int Graphics_D3D11_State_SetCullMode(int mode)
{
    // 1 gives back-face culling, 2 front-face, and every other value none. For example, 3 or -1
    // disable culling.
    const D3D11_CULL_MODE cull = mode == 1 ? D3D11_CULL_BACK : mode == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE;
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetCullMode, [&] { return S.RasterizerDesc.CullMode == cull; },
        [&] {
            S.RasterizerDesc.CullMode = cull;
            S.RasterizerDirty = 1;
        });
}

int Graphics_D3D11_State_SetFillMode(int mode)
{
    // The int is compared with the enum value and cast on store without a range check.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetFillMode, [&] { return S.RasterizerDesc.FillMode == mode; },
        [&] {
            S.RasterizerDesc.FillMode = D3D11_FILL_MODE(mode);
            S.RasterizerDirty = 1;
        });
}

int Graphics_D3D11_State_SetDepthBias(int bias)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetDepthBias, [&] { return S.RasterizerDesc.DepthBias == bias; },
        [&] {
            S.RasterizerDesc.DepthBias = bias;
            S.RasterizerDirty = 1;
        });
}

int Graphics_D3D11_State_SetDepthEnable(int enable)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetDepthEnable, [&] { return S.DepthStencilDesc.DepthEnable == enable; },
        [&] {
            S.DepthStencilDesc.DepthEnable = enable;
            S.DepthStencilDirty = 1;
        });
}

int Graphics_D3D11_State_SetDepthWriteEnable(int enable)
{
    // Any nonzero enable gives MASK_ALL, so 1 and 5 count as the same request.
    const D3D11_DEPTH_WRITE_MASK mask = enable ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetDepthWriteEnable, [&] { return S.DepthStencilDesc.DepthWriteMask == mask; },
        [&] {
            S.DepthStencilDesc.DepthWriteMask = mask;
            S.DepthStencilDirty = 1;
        });
}

int Graphics_D3D11_State_SetDepthFunc(int func)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetDepthFunc, [&] { return S.DepthStencilDesc.DepthFunc == func; },
        [&] {
            S.DepthStencilDesc.DepthFunc = D3D11_COMPARISON_FUNC(func);
            S.DepthStencilDirty = 1;
        });
}

// ---- Samplers -------------------------------------------------------------------------------

int Graphics_D3D11_State_SetFilterMode(int mode)
{
    // The order is: device test, compare with the cached mode, drain (skipped when forced), then
    // the range test.
    if (!D3D11Dev_IsValid())
        return -1;
    if (mode == S.FilterMode && !D3D11StateForce)
        return 0;
    if (!D3D11StateForce)
        Graphics_D3D11_Drain();
    // Indexed by mode: 0 point, 1 linear, 2 anisotropic.
    static const D3D11_FILTER filters[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                            D3D11_FILTER_ANISOTROPIC};
    // The unsigned cast makes negative modes large, so one compare rejects both ends.
    if (unsigned(mode) > 2u)
        return -1;
    // Applies the filter to every slot through the general setter, which resets FilterMode to -1
    // for these three filters.
    Graphics_D3D11_State_SetSampleFilter(filters[mode], -1);
    // Must come after the call above, which has just set FilterMode to -1.
    S.FilterMode = mode;
    return 0;
}

int Graphics_D3D11_State_SetSampleFilter(int filter, int sampler)
{
    if (!D3D11Dev_IsValid())
        return -1;
    // A sampler past the last slot is ignored and still returns 0, unlike the address setters,
    // which return -1.
    if (sampler >= kD3D11Samplers)
        return 0;
    // A one-slot change, or any of the three filters the mode table uses, makes FilterMode -1. A
    // later SetFilterMode then cannot skip its work as unchanged while slots differ from the
    // cached mode.
    if (sampler >= 0 || filter == D3D11_FILTER_MIN_MAG_MIP_POINT || filter == D3D11_FILTER_MIN_MAG_MIP_LINEAR ||
        filter == D3D11_FILTER_ANISOTROPIC)
        S.FilterMode = -1;
    return SetSamplerField(
        sampler, [&](const D3D11_SAMPLER_DESC &desc) { return desc.Filter == filter; },
        [&](D3D11_SAMPLER_DESC &desc) { desc.Filter = D3D11_FILTER(filter); });
}

int Graphics_D3D11_State_SetMaxAnisotropy(int value, int sampler)
{
    if (!D3D11Dev_IsValid())
        return -1;
    // Clamped to 1-16: 0 becomes 1, and 32 becomes 16.
    const UINT clamped = UINT(value < 1 ? 1 : value > 16 ? 16 : value);
    if (sampler >= kD3D11Samplers)
        return 0;
    auto same = [&](const D3D11_SAMPLER_DESC &desc) { return desc.MaxAnisotropy == clamped; };
    auto store = [&](D3D11_SAMPLER_DESC &desc) { desc.MaxAnisotropy = clamped; };
    // For all slots, AllSamplerAnisotropy is a shortcut: a value equal to it returns without
    // scanning the slots. A one-slot change sets it to -1, so the shortcut cannot hide that slot.
    // Example: all set to 8, then slot 3 set to 4 gives -1. A later all-8 call then walks the
    // slots and restores slot 3.
    if (sampler < 0) {
        if (int32_t(clamped) == S.AllSamplerAnisotropy && !D3D11StateForce)
            return 0;
        S.AllSamplerAnisotropy = int32_t(clamped);
        return SetSamplerField(sampler, same, store);
    }
    if (!D3D11StateForce && same(S.SamplerDesc[sampler]))
        return 0;
    // Only reached when the slot really changes.
    S.AllSamplerAnisotropy = -1;
    return SetSamplerField(sampler, same, store);
}

// Component index 0 is U, as for the V (1) and W (2) wrappers below.
int Graphics_D3D11_State_SetTextureAddressU(int mode, int sampler)
{
    return SetAddressComponent(0, mode, sampler);
}

int Graphics_D3D11_State_SetTextureAddressV(int mode, int sampler)
{
    return SetAddressComponent(1, mode, sampler);
}

int Graphics_D3D11_State_SetTextureAddressW(int mode, int sampler)
{
    return SetAddressComponent(2, mode, sampler);
}

int Graphics_D3D11_State_SetTextureAddress(int mode, int sampler)
{
    if (!D3D11Dev_IsValid())
        return -1;
    if (!IsAddressMode(mode) || sampler >= kD3D11Samplers)
        return -1;
    // Any negative sampler is treated as every slot. A slot counts as unchanged only when U, V and
    // W all equal the mode.
    return SetSamplerField(
        sampler < 0 ? -1 : sampler,
        [&](const D3D11_SAMPLER_DESC &desc) {
            return desc.AddressU == mode && desc.AddressV == mode && desc.AddressW == mode;
        },
        [&](D3D11_SAMPLER_DESC &desc) {
            desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_MODE(mode);
        });
}

// Stops at the first failure, and the components already applied stay applied. A bad modeV leaves
// U changed and W as it was.
int Graphics_D3D11_State_SetTextureAddressUVW(int modeU, int modeV, int modeW, int sampler)
{
    if (Graphics_D3D11_State_SetTextureAddressU(modeU, sampler) < 0 ||
        Graphics_D3D11_State_SetTextureAddressV(modeV, sampler) < 0 ||
        Graphics_D3D11_State_SetTextureAddressW(modeW, sampler) < 0)
        return -1;
    return 0;
}

// ---- Viewport, targets, topology, input, buffers and shaders --------------------------------

int Graphics_D3D11_State_SetViewport(const D3D11_VIEWPORT *viewport)
{
    // Copied first, because the lambdas capture by reference.
    const D3D11_VIEWPORT v = *viewport;
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetViewport,
        [&] {
            // MinDepth and MaxDepth are not compared, so a request that differs only in depth
            // range counts as unchanged.
            return S.Viewport.TopLeftX == v.TopLeftX && S.Viewport.TopLeftY == v.TopLeftY &&
                   S.Viewport.Width == v.Width && S.Viewport.Height == v.Height;
        },
        [&] {
            // The device call comes before the cache store, and both happen only after a drain
            // while not forced.
            D3D11Ctx_RSSetViewports(1, &v);
            S.Viewport = v;
        });
}

int Graphics_D3D11_State_SetViewportRect(float left, float top, float right, float bottom)
{
    // Corners become origin and size, with depth 0 to 1. For example, (10, 20, 110, 70) gives a
    // width of 100 and a height of 50.
    const D3D11_VIEWPORT viewport = {left, top, right - left, bottom - top, 0.0f, 1.0f};
    return Graphics_D3D11_State_SetViewport(&viewport);
}

int Graphics_D3D11_State_ApplyRenderTargets()
{
    // Returns 0 on every path, including a binding skipped for a size mismatch, so callers cannot
    // tell the cases apart.
    if (!D3D11Dev_IsValid())
        return 0;
    // Every bound texture must have the size of the first one; otherwise the previous binding
    // stays in force.
    const D3D11_TEXTURE2D_DESC *reference = nullptr;
    // The first slot holding a texture becomes the reference. Example: slot 0 at 800x600 and slot
    // 2 at 400x300 returns before binding anything.
    for (int slot = 0; slot < kD3D11RenderTargets; slot++) {
        if (S.RenderTargetTextures[slot] == nullptr)
            continue;
        if (reference == nullptr) {
            reference = &S.RenderTargetDescs[slot];
        } else if (S.RenderTargetDescs[slot].Width != reference->Width ||
                   S.RenderTargetDescs[slot].Height != reference->Height) {
            return 0;
        }
    }
    // A depth texture must match the colour reference too. With no colour texture bound, the depth
    // texture is not checked.
    if (reference != nullptr && S.DepthStencilTexture != nullptr &&
        (S.DepthStencilTextureDesc.Width != reference->Width || S.DepthStencilTextureDesc.Height != reference->Height))
        return 0;
    // All eight slots are bound at once, empty ones as null views.
    D3D11Ctx_OMSetRenderTargets(kD3D11RenderTargets, S.RenderTargetViews, S.DepthStencilView);
    return 0;
}

int Graphics_D3D11_State_SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *view, int slot)
{
    // The unsigned cast also rejects negative slots.
    if (unsigned(slot) >= unsigned(kD3D11RenderTargets))
        return -1;
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetRenderTarget,
        [&] { return S.RenderTargetTextures[slot] == texture && S.RenderTargetViews[slot] == view; },
        [&] {
            S.RenderTargetTextures[slot] = texture;
            S.RenderTargetViews[slot] = view;
            // The size is stored before ApplyRenderTargets, which checks sizes with the new
            // description.
            ReadDesc(texture, &S.RenderTargetDescs[slot]);
            Graphics_D3D11_State_ApplyRenderTargets();
            // Only slot 0, with both texture and view present, can reset the viewport. Other slots
            // and unbinds leave it as it was.
            if (slot != 0 || texture == nullptr || view == nullptr)
                return;
            // Drawing into a lower mip level needs a viewport of that level's size.
            D3D11_RENDER_TARGET_VIEW_DESC viewDesc = {};
            D3D11Rtv_GetDesc(view, &viewDesc);
            int mip = 0;
            // Only 2D and 2D-array views carry a mip slice here. Every other dimension counts as
            // level 0.
            if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D)
                mip = int(viewDesc.Texture2D.MipSlice);
            else if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY)
                mip = int(viewDesc.Texture2DArray.MipSlice);
            const D3D11_TEXTURE2D_DESC &desc = S.RenderTargetDescs[0];
            int width = 0, height = 0;
            Graphics_Image_MipLevelSize(int(desc.Width), int(desc.Height), mip, &width, &height);
            // The viewport changes only when the level's size differs from the texture's full
            // size, so a level-0 view keeps whatever viewport was set before.
            if (UINT(width) != desc.Width || UINT(height) != desc.Height)
                Graphics_D3D11_State_SetViewportRect(0.0f, 0.0f, float(width), float(height));
        });
}

int Graphics_D3D11_State_SetDepthStencilTarget(ID3D11Texture2D *texture, ID3D11DepthStencilView *view)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetDepthStencilTarget,
        [&] { return S.DepthStencilTexture == texture && S.DepthStencilView == view; },
        [&] {
            S.DepthStencilTexture = texture;
            S.DepthStencilView = view;
            ReadDesc(texture, &S.DepthStencilTextureDesc);
            Graphics_D3D11_State_ApplyRenderTargets();
        });
}

int Graphics_D3D11_State_SetPrimitiveTopology(int topology)
{
    // The topology is cached as an int and cast for the device without a check. The rules skip
    // both the drain and the changed flag.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetPrimitiveTopology, [&] { return S.Topology == topology; },
        [&] {
            S.Topology = topology;
            D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(topology));
        });
}

int Graphics_D3D11_State_SetInputLayout(ID3D11InputLayout *layout)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetInputLayout, [&] { return S.InputLayout == layout; },
        [&] {
            // A null layout is cached but never sent, so the device keeps the previous layout.
            // Unbinding it on the device goes through ClearVertexShader or ForgetObject.
            if (layout != nullptr)
                D3D11Ctx_IASetInputLayout(layout);
            S.InputLayout = layout;
        });
}

int Graphics_D3D11_State_SetVertexBuffer(ID3D11Buffer *buffer, uint32_t stride)
{
    // The stride is part of the compare. The offset is always 0.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetVertexBuffer, [&] { return S.VertexBuffer == buffer && S.VertexStride == stride; },
        [&] {
            // As with the input layout, a null buffer only updates the cache.
            if (buffer != nullptr) {
                const UINT offset = 0;
                D3D11Ctx_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
            }
            S.VertexBuffer = buffer;
            S.VertexStride = stride;
        });
}

int Graphics_D3D11_State_SetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format)
{
    // Only the buffer is compared. The same buffer with a new format counts as unchanged and keeps
    // the old format.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetIndexBuffer, [&] { return S.IndexBuffer == buffer; },
        [&] {
            if (buffer != nullptr)
                D3D11Ctx_IASetIndexBuffer(buffer, format, 0);
            S.IndexBuffer = buffer;
            S.IndexFormat = format;
        });
}

int Graphics_D3D11_State_SetVertexShader(ID3D11VertexShader *shader, int standard)
{
    // Only the pointer is compared, so the same shader sent with a different standard flag keeps
    // the cached flag.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetVertexShader, [&] { return S.VertexShader == shader; },
        [&] {
            D3D11Ctx_VSSetShader(shader, nullptr, 0);
            S.VertexShader = shader;
            S.VertexShaderStandard = standard;
            // The rules leave out the common changed flag; it is raised only for a shader that is
            // not a standard one.
            if (standard == 0)
                D3D11StateChanged = 1;
        });
}

int Graphics_D3D11_State_SetPixelShader(ID3D11PixelShader *shader, int standard)
{
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetPixelShader, [&] { return S.PixelShader == shader; },
        [&] {
            D3D11Ctx_PSSetShader(shader, nullptr, 0);
            S.PixelShader = shader;
            S.PixelShaderStandard = standard;
            if (standard == 0)
                D3D11StateChanged = 1;
        });
}

int Graphics_D3D11_State_SetGeometryShader(ID3D11GeometryShader *shader)
{
    // Unlike the vertex and pixel shader setters, the rules here keep the common changed flag, so
    // every applied change raises it.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetGeometryShader, [&] { return S.GeometryShader == shader; },
        [&] {
            D3D11Ctx_GSSetShader(shader, nullptr, 0);
            S.GeometryShader = shader;
        });
}

int Graphics_D3D11_State_ClearVertexShader()
{
    // This early return comes before the device test, so with nothing bound it returns 0 even
    // without a device.
    if (S.VertexShader == nullptr && S.InputLayout == nullptr && !D3D11StateForce)
        return 0;
    if (!D3D11Dev_IsValid())
        return -1;
    // Each binding is cleared on the device only when the cache holds one, or when forced.
    if (S.VertexShader != nullptr || D3D11StateForce) {
        D3D11Ctx_VSSetShader(nullptr, nullptr, 0);
        S.VertexShader = nullptr;
    }
    if (S.InputLayout != nullptr || D3D11StateForce) {
        D3D11Ctx_IASetInputLayout(nullptr);
        S.InputLayout = nullptr;
    }
    S.VertexShaderStandard = 0;
    D3D11StateChanged = 1;
    return 0;
}

int Graphics_D3D11_State_ClearGeometryShader()
{
    // Like ClearVertexShader: nothing bound returns 0 before any device test.
    if (S.GeometryShader == nullptr && !D3D11StateForce)
        return 0;
    if (!D3D11Dev_IsValid())
        return -1;
    D3D11Ctx_GSSetShader(nullptr, nullptr, 0);
    S.GeometryShader = nullptr;
    D3D11StateChanged = 1;
    return 0;
}

int Graphics_D3D11_State_SetVertexShaderByHandle(int handle)
{
    // Standard is passed as 0, so a real change always raises D3D11StateChanged. The setter's own
    // return value is dropped; -1 here means only a bad handle.
    ID3D11VertexShader *shader = nullptr;
    if (!ShaderOfHandle(handle, &shader))
        return -1;
    Graphics_D3D11_State_SetVertexShader(shader, 0);
    return 0;
}

int Graphics_D3D11_State_SetPixelShaderByHandle(int handle)
{
    ID3D11PixelShader *shader = nullptr;
    if (!ShaderOfHandle(handle, &shader))
        return -1;
    Graphics_D3D11_State_SetPixelShader(shader, 0);
    return 0;
}

int Graphics_D3D11_State_SetGeometryShaderByHandle(int handle)
{
    ID3D11GeometryShader *shader = nullptr;
    if (!ShaderOfHandle(handle, &shader))
        return -1;
    Graphics_D3D11_State_SetGeometryShader(shader);
    return 0;
}

int Graphics_D3D11_State_SetShaderResources(int first, int count, ID3D11ShaderResourceView *const *views)
{
    // An empty request succeeds before the device test.
    if (count <= 0)
        return 0;
    // The slots first to first+count-1 must lie within the 128 cached ones.
    if (!D3D11Dev_IsValid() || first < 0 || first + count > kD3D11ShaderResources)
        return -1;
    // One run from the first changed slot to the last, unchanged slots inside it bound again.
    int low = -1, high = -1;
    for (int i = 0; i < count; i++) {
        // The cache is updated as the loop goes; a forced call counts every slot as changed.
        if (S.ShaderResources[first + i] != views[i] || D3D11StateForce) {
            S.ShaderResources[first + i] = views[i];
            if (low < 0)
                low = i;
            high = i;
        }
    }
    if (low < 0)
        return 0;
    const UINT start = UINT(first + low), run = UINT(high - low + 1);
    // The run is taken from the caller's array, and the same views go to all three stages. No
    // drain runs before these calls.
    D3D11Ctx_PSSetShaderResources(start, run, views + low);
    D3D11Ctx_VSSetShaderResources(start, run, views + low);
    D3D11Ctx_GSSetShaderResources(start, run, views + low);
    return 0;
}

void Graphics_D3D11_State_ForgetBindings()
{
    // Only the cache changes; there are no device calls. Topology, VertexStride, IndexFormat and
    // the standard flags keep their values.
    std::memset(S.ShaderResources, 0, sizeof S.ShaderResources);
    S.InputLayout = nullptr;
    S.VertexShader = nullptr;
    S.PixelShader = nullptr;
    S.GeometryShader = nullptr;
    S.IndexBuffer = nullptr;
    S.VertexBuffer = nullptr;
    std::memset(S.RenderTargetTextures, 0, sizeof S.RenderTargetTextures);
    std::memset(S.RenderTargetViews, 0, sizeof S.RenderTargetViews);
    S.DepthStencilView = nullptr;
    S.DepthStencilTexture = nullptr;
}

void Graphics_D3D11_State_ForgetObject(const void *object)
{
    // Only these six bindings are checked. Render targets and shader resources are not searched.
    const bool held = S.VertexBuffer == object || S.IndexBuffer == object || S.InputLayout == object ||
                      S.VertexShader == object || S.PixelShader == object || S.GeometryShader == object;
    if (object == nullptr || !held)
        return;
    const bool device = D3D11Dev_IsValid();
    // Queued work that still uses the object is drawn before it is unbound. Without a device only
    // the cache is cleared.
    if (device)
        Graphics_D3D11_Drain();
    // Each binding that names it is emptied on the device and in the cache.
    auto forget = [object, device](auto *&field, auto unbind) {
        if (field != object)
            return false;
        if (device)
            unbind();
        field = nullptr;
        return true;
    };
    if (forget(S.VertexBuffer, [] {
            ID3D11Buffer *none = nullptr;
            const UINT zero = 0;
            // zero serves as both stride and offset of the empty binding.
            D3D11Ctx_IASetVertexBuffers(0, 1, &none, &zero, &zero);
        }))
        S.VertexStride = 0;
    // The cached format goes back to R16_UINT, the same format passed to the device.
    if (forget(S.IndexBuffer, [] { D3D11Ctx_IASetIndexBuffer(nullptr, DXGI_FORMAT_R16_UINT, 0); }))
        S.IndexFormat = DXGI_FORMAT_R16_UINT;
    forget(S.InputLayout, [] { D3D11Ctx_IASetInputLayout(nullptr); });
    if (forget(S.VertexShader, [] { D3D11Ctx_VSSetShader(nullptr, nullptr, 0); }))
        S.VertexShaderStandard = 0;
    if (forget(S.PixelShader, [] { D3D11Ctx_PSSetShader(nullptr, nullptr, 0); }))
        S.PixelShaderStandard = 0;
    forget(S.GeometryShader, [] { D3D11Ctx_GSSetShader(nullptr, nullptr, 0); });
    // Reached only when some binding held the object.
    D3D11StateChanged = 1;
}

void Graphics_D3D11_State_ReleaseBuffer(ID3D11Buffer *&buffer, int async)
{
    // A null pointer does nothing and does not reach the release.
    if (buffer == nullptr)
        return;
    // On the main thread the cache forgets the buffer before the release, so no cached binding
    // points at a released buffer.
    if (!async)
        Graphics_D3D11_State_ForgetObject(buffer);
    D3D11_ReleaseBufferAsync(buffer, async);
    // Clears the caller's pointer through the reference.
    buffer = nullptr;
}

// ---- Renderer-interface operations ----------------------------------------------------------

int Graphics_Backend_SetFogColor_D3D11(uint32_t color)
{
    // The setter's result is dropped, so the front end sees 0 even without a device. The same
    // holds for the range, anisotropy, address, transform, view and world operations below.
    Graphics_D3D11_State_SetFogColor(color);
    return 0;
}

int Graphics_Backend_SetFogOn_D3D11(int on)
{
    // Writes the same FogEnable as SetFogEnable and ApplyFogEnable, under its own setter entry.
    Graphics_D3D11_RunSetter(D3D11_SETTER_SetFogOn, [&] { return S.FogEnable == on; }, [&] { S.FogEnable = on; });
    return 0;
}

int Graphics_Backend_SetFogMode_D3D11(int mode)
{
    Graphics_D3D11_RunSetter(D3D11_SETTER_SetFogMode, [&] { return S.FogMode == mode; }, [&] { S.FogMode = mode; });
    return 0;
}

int Graphics_Backend_SetFogRange_D3D11(float start, float end)
{
    Graphics_D3D11_State_SetFogStartEnd(start, end);
    return 0;
}

int Graphics_Backend_SetMaxAnisotropy_D3D11(int value)
{
    // -1 applies the anisotropy to every sampler slot.
    Graphics_D3D11_State_SetMaxAnisotropy(value, -1);
    return 0;
}

int Graphics_Backend_SetTextureAddressUV_D3D11(int modeU, int modeV, int stage)
{
    // U and V go through separate setters, so each may drain and mark on its own. A bad mode for
    // one does not stop the other.
    Graphics_D3D11_State_SetTextureAddressU(modeU, stage);
    Graphics_D3D11_State_SetTextureAddressV(modeV, stage);
    return 0;
}

int Graphics_Backend_SetTextureTransform_D3D11(int enable, const MAT4F *matrix, int)
{
    // The stage argument is unused; the cache keeps one texture transform.
    Graphics_D3D11_State_SetTextureTransform(enable, matrix);
    return 0;
}

int Graphics_Backend_SetProjectionTransform_D3D11(const MAT4F *)
{
    // The matrix argument is not read.
    Graphics_D3D11_UploadProjection();
    return 0;
}

int Graphics_Backend_SetViewTransform_D3D11(const MAT4F *matrix)
{
    Graphics_D3D11_State_SetViewMatrix(matrix);
    return 0;
}

int Graphics_Backend_SetWorldTransform_D3D11(const MAT4F *matrix)
{
    Graphics_D3D11_State_SetWorldMatrix(matrix);
    return 0;
}

int Graphics_Backend_EnableLight_D3D11(int slot, int on)
{
    return Graphics_D3D11_State_SetLightEnable(slot, on);
}

int Graphics_Backend_SetLightParams_D3D11(int slot, const LIGHT_PARAM *params)
{
    // A null parameter block is refused before the cache is touched.
    return params != nullptr ? Graphics_D3D11_State_SetLight(slot, params) : -1;
}

int Graphics_Backend_SetLightingOn_D3D11(int on)
{
    return Graphics_D3D11_State_SetLightingEnable(on);
}

int Graphics_D3D11_ApplyFogEnable()
{
    // Copies the front end's fog switch into the cache. It does nothing without a device, ignores
    // D3D11StateForce, and drains before storing.
    if (S.FogEnable != GraphicsDrawState.FogOn && D3D11Dev_IsValid()) {
        Graphics_D3D11_Drain();
        S.FogEnable = GraphicsDrawState.FogOn;
        D3D11StateChanged = 1;
    }
    return 0;
}

int Graphics_D3D11_State_SetFogEnable(int enable)
{
    // Follows the common rules: device test, compare, drain, store and changed flag.
    return Graphics_D3D11_RunSetter(D3D11_SETTER_SetFogEnable, [&] { return S.FogEnable == enable; }, [&] { S.FogEnable = enable; });
}

int Graphics_D3D11_State_SetLightingEnable(int enable)
{
    // Only the cached switch is stored here, with no device call and no dirty mark.
    return Graphics_D3D11_RunSetter(
        D3D11_SETTER_SetLightingEnable, [&] { return S.LightingEnable == enable; }, [&] { S.LightingEnable = enable; });
}

}  // namespace Nimbal
