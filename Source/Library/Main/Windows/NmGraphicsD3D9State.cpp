// Direct3D 9 state cache: the last value handed to the device for each state, so that a value
// the device already holds is not sent again, and the pending batch is drawn under the state
// it was queued with before any value changes.
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmLog.h"
#include "NmModel.h"

namespace Nimbal {

// Keeps one global record, D3D9State, of the last value sent to the device for each render,
// sampler, stage, shader, buffer, viewport and target state, and each setter compares against it
// before calling the device. A setter that does send first draws the queued batch through
// Graphics_D3D9_FlushPending, then makes the device call and updates the cache, and most setters
// also raise StateChanged. While ForceReapply is set, every comparison is bypassed and flushing is
// suppressed; Graphics_D3D9_State_ReapplyAll sets it and then replays the cached values through
// the ordinary setters. With no valid device, setters return early without touching the cache,
// some with 0 and some with -1.
GRAPHICS_D3D9_STATE D3D9State;

// Draws whatever is queued (vertex batch, then deferred draw) so it keeps the state it was built
// under. While ForceReapply is set it does nothing, so replaying the whole cache draws nothing
// midway.
void Graphics_D3D9_FlushPending()
{
    if (D3D9State.ForceReapply)
        return;
    Graphics_Backend_FlushVertices_D3D9(0);
    NMD_FlushDeferredDraw();
}

namespace {

// Describes how one render-state setter reports its outcome, so the setters differ only in the
// rule they pass.
struct RENDER_STATE_RULE
{
    int NoDevice;        // the result without a device
    bool Result;         // a failed device call returns -1
    bool MarkChanged;    // sets StateChanged
};

// The common habit for one cached render state.
int SetCachedRenderState(int &cache, int value, D3DRENDERSTATETYPE state, DWORD deviceValue,
                         const RENDER_STATE_RULE &rule)
{
    // No device leaves the cache untouched, so the value will be sent once a device exists.
    if (!D3D9Dev_IsValid())
        return rule.NoDevice;
    if (cache == value && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    const HRESULT hr = D3D9Dev_SetRenderState(state, deviceValue);
    // The cache takes the new value whatever the device returns, so an equal value later is
    // skipped.
    cache = value;
    if (rule.MarkChanged)
        D3D9State.StateChanged = 1;
    return rule.Result && hr != D3D_OK ? -1 : 0;
}

// kPlain gives -1 without a device and ignores device errors; kPlainZero gives 0 without a device;
// kResult gives 0 without a device but -1 when the device call fails.
constexpr RENDER_STATE_RULE kPlain = {-1, false, true};
constexpr RENDER_STATE_RULE kPlainZero = {0, false, true};
constexpr RENDER_STATE_RULE kResult = {0, true, true};

using AddressArray = int[kD3D9MaxSamplers];

// A sampler of zero or more sets that one sampler; a negative sampler sets every sampler, and any
// index at or above kD3D9MaxSamplers gives -1.
int SetAddress(AddressArray &cache, D3DSAMPLERSTATETYPE type, int mode, int sampler)
{
    if (!D3D9Dev_IsValid())
        return 0;
    if (sampler >= kD3D9MaxSamplers)
        return -1;
    if (sampler >= 0) {
        if (cache[sampler] == mode && !D3D9State.ForceReapply)
            return 0;
        Graphics_D3D9_FlushPending();
        const HRESULT hr = D3D9Dev_SetSamplerState(DWORD(sampler), type, DWORD(mode));
        cache[sampler] = mode;
        D3D9State.StateChanged = 1;
        return hr != D3D_OK ? -1 : 0;
    }
    // The all-samplers call is skipped only when every cached entry already holds the mode.
    bool same = true;
    for (int i = 0; i < kD3D9MaxSamplers; i++)
        same = same && cache[i] == mode;
    if (same && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    // The cache is filled before the device calls, and the result reflects only sampler 0's call;
    // failures on other samplers are not reported.
    for (int i = 0; i < kD3D9MaxSamplers; i++)
        cache[i] = mode;
    D3D9State.StateChanged = 1;
    HRESULT first = D3D_OK;
    for (int i = 0; i < kD3D9MaxSamplers; i++) {
        const HRESULT hr = D3D9Dev_SetSamplerState(DWORD(i), type, DWORD(mode));
        if (i == 0)
            first = hr;
    }
    return first != D3D_OK ? -1 : 0;
}

}  // namespace

int Graphics_D3D9_State_SetCullMode(int mode)
{
    // Modes 0, 1 and 2 pick none, counter-clockwise and clockwise culling. Any other mode sends
    // D3DCULL_NONE but caches the raw number, so mode 5 is cached as 5 and a later 5 is skipped.
    static const DWORD kCull[] = {D3DCULL_NONE, D3DCULL_CCW, D3DCULL_CW};
    const DWORD value = mode >= 0 && mode < 3 ? kCull[mode] : DWORD(D3DCULL_NONE);
    return SetCachedRenderState(D3D9State.CullMode, mode, D3DRS_CULLMODE, value, kPlainZero);
}

int Graphics_D3D9_State_SetDepthBias(int value)
{
    return SetCachedRenderState(D3D9State.DepthBias, value, D3DRS_DEPTHBIAS, DWORD(value), kPlain);
}

int Graphics_D3D9_State_SetFillMode(int mode)
{
    return SetCachedRenderState(D3D9State.FillMode, mode, D3DRS_FILLMODE, DWORD(mode), kPlain);
}

int Graphics_D3D9_State_SetShadeMode(int mode)
{
    return SetCachedRenderState(D3D9State.ShadeMode, mode, D3DRS_SHADEMODE, DWORD(mode), kResult);
}

int Graphics_D3D9_State_SetSpecularEnable(int flag)
{
    return SetCachedRenderState(D3D9State.SpecularEnable, flag, D3DRS_SPECULARENABLE, DWORD(flag), kResult);
}

int Graphics_D3D9_State_SetDepthEnable(int enable)
{
    // Only 1 turns the depth buffer on; every other value, including 2, sends D3DZB_FALSE while
    // caching the value given.
    return SetCachedRenderState(D3D9State.DepthEnable, enable, D3DRS_ZENABLE, enable == 1 ? D3DZB_TRUE : D3DZB_FALSE,
                                kPlain);
}

int Graphics_D3D9_State_SetDepthFunc(int function)
{
    return SetCachedRenderState(D3D9State.DepthFunc, function, D3DRS_ZFUNC, DWORD(function), kPlain);
}

int Graphics_D3D9_State_SetDepthWriteEnable(int flag)
{
    return SetCachedRenderState(D3D9State.DepthWriteEnable, flag, D3DRS_ZWRITEENABLE, DWORD(flag), kPlain);
}

int Graphics_D3D9_State_SetLightingEnable(int flag)
{
    if (!D3D9Dev_IsValid())
        return 0;
    if (D3D9State.LightingEnable == flag && !D3D9State.ForceReapply)
        return 0;
    // Lighting changes no 2D batch, so nothing is drawn first.
    const HRESULT hr = D3D9Dev_SetRenderState(D3DRS_LIGHTING, DWORD(flag));
    D3D9State.LightingEnable = flag;
    D3D9State.StateChanged = 1;
    // The shader selection indexes are recomputed after the lighting flag changes.
    Graphics_D3D9_Shader_UpdateSelectionIndexes();
    return hr != D3D_OK ? -1 : 0;
}

int Graphics_D3D9_State_SetFogEnable(int flag)
{
    const int result = SetCachedRenderState(D3D9State.FogEnable, flag, D3DRS_FOGENABLE, DWORD(flag), kResult);
    // Runs even when the fog flag was already cached, and also when there is no device.
    Graphics_D3D9_Shader_UpdateSelectionIndexes();
    return result;
}

int Graphics_D3D9_State_SetFogColor(uint32_t color)
{
    if (!D3D9Dev_IsValid())
        return 0;
    if (D3D9State.FogColor == color && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    const HRESULT hr = D3D9Dev_SetRenderState(D3DRS_FOGCOLOR, color);
    D3D9State.FogColor = color;
    // Splits the ARGB colour into RGB floats with alpha forced to 1 and writes it to pixel float
    // register 8; for example 0x00FF8000 becomes (1.0, 0.502, 0.0, 1.0).
    const float value[4] = {float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                            float(color & 0xFF) / 255.0f, 1.0f};
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_PIXEL_FLOAT, 0, 8, value, 1, 1);
    return hr != D3D_OK ? -1 : 0;
}

// The cache holds 256 lights; the front end can hand out more, which the device never sees.
int Graphics_D3D9_State_SetLightEnable(int index, int flag)
{
    if (!D3D9Dev_IsValid())
        return 0;
    // Out-of-range indexes fail before the pending batch is drawn.
    if (index < 0 || index >= kD3D9MaxLights)
        return -1;
    // Light enables are not compared with the cache: every call draws the batch and calls the
    // device.
    Graphics_D3D9_FlushPending();
    D3D9State.LightEnabled[index] = flag;
    if (flag == 1) {
        if (index > D3D9State.HighestEnabledLight)
            D3D9State.HighestEnabledLight = index;
    } else if (index == D3D9State.HighestEnabledLight) {
        // Disabling the current highest light scans downward for the next enabled one. With lights
        // 2 and 5 on, disabling 5 checks 5, 4, 3, then finds 2. Light 0 is never checked by the
        // scan, so the result is 0 both when only light 0 remains and when no light is left on.
        int highest = 0;
        for (int i = index; i > 0; i--)
            if (D3D9State.LightEnabled[i] == 1) {
                highest = i;
                break;
            }
        D3D9State.HighestEnabledLight = highest;
    }
    // The shader constants and selection indexes are updated before the device call, so they
    // follow the cache even if the call fails.
    Graphics_D3D9_State_LightEnableConstants(index, flag);
    Graphics_D3D9_Shader_UpdateSelectionIndexes();
    return D3D9Dev_LightEnable(DWORD(index), flag) != D3D_OK ? -1 : 0;
}

int Graphics_D3D9_State_SetLight(int index, const D3DLIGHT9 *light)
{
    if (!D3D9Dev_IsValid())
        return 0;
    if (index < 0 || index >= kD3D9MaxLights || light == nullptr)
        return -1;
    Graphics_D3D9_FlushPending();
    // Stores the light and mirrors it into the shader constants; this is never skipped as a
    // duplicate.
    Graphics_D3D9_State_StoreLight(index, light);
    Graphics_D3D9_Shader_UpdateSelectionIndexes();
    return D3D9Dev_SetLight(DWORD(index), light) != D3D_OK ? -1 : 0;
}

int Graphics_D3D9_State_SetFilterMode(int mode)
{
    if (!D3D9Dev_IsValid())
        return -1;
    if (D3D9State.FilterMode == mode && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    // Mode 0 is point filtering, mode 1 linear, and mode 2 anisotropic minification with linear
    // magnification and mip filtering. Any other mode, including the custom mode 3, returns -1
    // after the batch has already been drawn and leaves FilterMode unchanged.
    DWORD mag, min, mip;
    switch (mode) {
    case 0:
        mag = min = mip = D3DTEXF_POINT;
        break;
    case 1:
        mag = min = mip = D3DTEXF_LINEAR;
        break;
    case 2:
        mag = D3DTEXF_LINEAR;
        min = D3DTEXF_ANISOTROPIC;
        mip = D3DTEXF_LINEAR;
        break;
    default:
        return -1;
    }
    const struct {
        DWORD *Cache;
        D3DSAMPLERSTATETYPE Type;
        DWORD Value;
    } filters[] = {{D3D9State.MagFilter, D3DSAMP_MAGFILTER, mag},
                   {D3D9State.MinFilter, D3DSAMP_MINFILTER, min},
                   {D3D9State.MipFilter, D3DSAMP_MIPFILTER, mip}};
    // Each sampler's mag, min and mip entries are sent only where they differ from the cache, so
    // after a custom per-sampler filter only the changed entries go out.
    for (int sampler = 0; sampler < kD3D9MaxSamplers; sampler++)
        for (const auto &filter : filters)
            if (filter.Cache[sampler] != filter.Value || D3D9State.ForceReapply) {
                D3D9Dev_SetSamplerState(DWORD(sampler), filter.Type, filter.Value);
                filter.Cache[sampler] = filter.Value;
            }
    D3D9State.FilterMode = mode;
    D3D9State.StateChanged = 1;
    return 0;
}

int Graphics_D3D9_State_SetSampleFilter(int sampler, int kind, int value)
{
    if (!D3D9Dev_IsValid() || sampler < 0 || sampler >= kD3D9MaxSamplers)
        return 0;
    // A custom filter makes the next filter-mode call look at every sampler again.
    D3D9State.FilterMode = 3;
    D3D9State.StateChanged = 1;
    DWORD *cache;
    switch (kind) {
    case D3DSAMP_MAGFILTER:
        cache = D3D9State.MagFilter;
        break;
    case D3DSAMP_MINFILTER:
        cache = D3D9State.MinFilter;
        break;
    case D3DSAMP_MIPFILTER:
        cache = D3D9State.MipFilter;
        break;
    default:
        return 0;
    }
    // The sampler state goes to the device only when the cached entry differs; the result is 0 in
    // every case.
    if (cache[sampler] != DWORD(value)) {
        D3D9Dev_SetSamplerState(DWORD(sampler), D3DSAMPLERSTATETYPE(kind), DWORD(value));
        cache[sampler] = DWORD(value);
    }
    return 0;
}

int Graphics_D3D9_State_SetMaxAnisotropy(int value, int sampler)
{
    if (!D3D9Dev_IsValid())
        return 0;
    // A device reporting no anisotropy is treated as a maximum of 1. The request is clamped to 1
    // through that maximum: with a maximum of 8, a request of 16 becomes 8 and a request of 0
    // becomes 1.
    const int deviceMax = int(D3D9DeviceCaps.MaxAnisotropy) > 0 ? int(D3D9DeviceCaps.MaxAnisotropy) : 1;
    const int effective = value <= 0 ? 1 : (value < deviceMax ? value : deviceMax);
    if (sampler >= 0) {
        if (sampler >= kD3D9MaxSamplers)
            return 0;
        if (D3D9State.MaxAnisotropy[sampler] == effective && !D3D9State.ForceReapply)
            return 0;
        D3D9Dev_SetSamplerState(DWORD(sampler), D3DSAMP_MAXANISOTROPY, DWORD(effective));
        D3D9State.MaxAnisotropy[sampler] = effective;
        // Setting one sampler invalidates the all-samplers value, so the next all-samplers call is
        // never skipped.
        D3D9State.MaxAnisotropyAll = -1;
        D3D9State.StateChanged = 1;
        return 0;
    }
    if (effective == D3D9State.MaxAnisotropyAll && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    // The all-samplers path covers samplers 0 through the larger of ProgramStageCount and 4,
    // capped at the last sampler. With ProgramStageCount 2, samplers 0 to 4 are set.
    int last = D3D9State.ProgramStageCount > 4 ? D3D9State.ProgramStageCount : 4;
    if (last > kD3D9MaxSamplers - 1)
        last = kD3D9MaxSamplers - 1;
    for (int i = 0; i <= last; i++)
        if (D3D9State.MaxAnisotropy[i] != effective || D3D9State.ForceReapply) {
            D3D9Dev_SetSamplerState(DWORD(i), D3DSAMP_MAXANISOTROPY, DWORD(effective));
            D3D9State.MaxAnisotropy[i] = effective;
        }
    D3D9State.MaxAnisotropyAll = effective;
    D3D9State.StateChanged = 1;
    return 0;
}

int Graphics_D3D9_State_SetTextureAddressU(int mode, int sampler)
{
    return SetAddress(D3D9State.AddressU, D3DSAMP_ADDRESSU, mode, sampler);
}

int Graphics_D3D9_State_SetTextureAddressV(int mode, int sampler)
{
    return SetAddress(D3D9State.AddressV, D3DSAMP_ADDRESSV, mode, sampler);
}

int Graphics_D3D9_State_SetTextureAddressW(int mode, int sampler)
{
    return SetAddress(D3D9State.AddressW, D3DSAMP_ADDRESSW, mode, sampler);
}

int Graphics_D3D9_State_SetTextureAddressUVW(int modeU, int modeV, int modeW, int sampler)
{
    Graphics_D3D9_State_SetTextureAddressU(modeU, sampler);
    Graphics_D3D9_State_SetTextureAddressV(modeV, sampler);
    return Graphics_D3D9_State_SetTextureAddressW(modeW, sampler);
}

int Graphics_D3D9_State_ResetTexCoordIndex()
{
    if (!D3D9Dev_IsValid())
        return 0;
    // Stage i is pointed at texture coordinate set i, over as many stages as both the blend stage
    // count and the sampler count allow.
    const int stages = D3D9MaxTextureBlendStages < kD3D9MaxSamplers ? D3D9MaxTextureBlendStages : kD3D9MaxSamplers;
    for (int i = 0; i < stages; i++)
        if (D3D9State.Stages[i].TexCoordIndex != i || D3D9State.ForceReapply) {
            D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_TEXCOORDINDEX, DWORD(i));
            D3D9State.Stages[i].TexCoordIndex = i;
        }
    return 0;
}

int Graphics_D3D9_State_SetScissorRect(const RECT *rect)
{
    if (!D3D9Dev_IsValid())
        return -1;
    // Compares the four edges with the cache; rect must point to a valid rectangle.
    const RECT &old = D3D9State.ScissorRect;
    if (!D3D9State.ForceReapply && old.left == rect->left && old.top == rect->top && old.right == rect->right &&
        old.bottom == rect->bottom)
        return 0;
    Graphics_D3D9_FlushPending();
    // The pending batch is drawn and the scene is ended before the scissor rectangle changes.
    Graphics_D3D9_Scene_End();
    D3D9Dev_SetScissorRect(rect);
    D3D9State.ScissorRect = *rect;
    return 0;
}

int Graphics_D3D9_State_SetViewport(const D3DVIEWPORT9 *viewport)
{
    if (!D3D9Dev_IsValid())
        return -1;
    // The depth range alone does not make another viewport.
    const D3DVIEWPORT9 &old = D3D9State.Viewport;
    if (!D3D9State.ForceReapply && old.X == viewport->X && old.Y == viewport->Y && old.Width == viewport->Width &&
        old.Height == viewport->Height)
        return 0;
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_Scene_End();
    const HRESULT hr = D3D9Dev_SetViewport(viewport);
    // On failure the cache keeps the old viewport and the call returns -1, so the next call tries
    // the device again.
    if (hr != D3D_OK) {
        Log_FormatUtf16(L"ビューポートのセットに失敗しました ErrorCode %x\n", unsigned(hr));
        return -1;
    }
    D3D9State.Viewport = *viewport;
    return 0;
}

int Graphics_D3D9_State_SetViewportRect(int left, int top, int right, int bottom)
{
    // Converts edges to origin and size with the full 0 to 1 depth range; for example left 10 and
    // right 110 give X 10 and Width 100.
    const D3DVIEWPORT9 viewport = {DWORD(left), DWORD(top), DWORD(right - left), DWORD(bottom - top), 0.0f, 1.0f};
    return Graphics_D3D9_State_SetViewport(&viewport);
}

int Graphics_D3D9_State_SetRenderTarget(IDirect3DSurface9 *surface, int slot)
{
    if (!D3D9Dev_IsValid() || slot < 0 || slot >= kD3D9MaxRenderTargets)
        return -1;
    if (D3D9State.RenderTargets[slot] == surface && !D3D9State.ForceReapply)
        return 0;
    Graphics_D3D9_FlushPending();
    // The cache changes only after the device accepts the target.
    if (D3D9Dev_SetRenderTarget(DWORD(slot), surface) != D3D_OK)
        return -1;
    D3D9State.RenderTargets[slot] = surface;
    // Binding a surface to slot 0 resets the viewport to the whole surface; a failed description
    // query leaves the viewport as it was.
    if (slot == 0 && surface != nullptr) {
        D3DSURFACE_DESC desc = {};
        if (D3D9Surf_GetDesc(surface, &desc) == D3D_OK)
            Graphics_D3D9_State_SetViewportRect(0, 0, int(desc.Width), int(desc.Height));
    }
    return 0;
}

int Graphics_D3D9_State_ClearVertexShader(int keepUser)
{
    // A caller passing keepUser leaves a shader the cache marks as kept in place; a zero keepUser
    // always clears it.
    if (D3D9State.KeepVertexShader && keepUser && !D3D9State.ForceReapply)
        return 0;
    if (!D3D9State.ForceReapply && D3D9State.VertexShader == nullptr && D3D9State.VertexDeclaration == nullptr)
        return 0;
    if (!D3D9Dev_IsValid())
        return -1;
    if (D3D9State.ForceReapply || D3D9State.VertexShader != nullptr) {
        D3D9Dev_SetVertexShader(nullptr);
        D3D9State.VertexShader = nullptr;
    }
    if (D3D9State.ForceReapply || D3D9State.VertexDeclaration != nullptr) {
        D3D9Dev_SetVertexDeclaration(nullptr);
        D3D9State.VertexDeclaration = nullptr;
    }
    D3D9State.KeepVertexShader = 0;
    // FVF is zeroed together with the declaration, since neither describes the vertices any more.
    D3D9State.FVF = 0;
    D3D9State.StateChanged = 1;
    return 0;
}

int Graphics_D3D9_State_ClearPixelShader(int keepUser)
{
    if (D3D9State.KeepPixelShader && keepUser && !D3D9State.ForceReapply)
        return 0;
    if (!D3D9State.ForceReapply && D3D9State.PixelShader == nullptr)
        return 0;
    if (!D3D9Dev_IsValid())
        return -1;
    D3D9Dev_SetPixelShader(nullptr);
    D3D9State.PixelShader = nullptr;
    D3D9State.KeepPixelShader = 0;
    D3D9State.StateChanged = 1;
    return 0;
}

int Graphics_D3D9_State_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride)
{
    if (D3D9State.VertexBuffer == buffer && D3D9State.VertexStride == stride && !D3D9State.ForceReapply)
        return 0;
    if (!D3D9Dev_IsValid())
        return -1;
    // None only forgets the cached source, so that the next buffer is always bound.
    if (buffer != nullptr)
        D3D9Dev_SetStreamSource(0, buffer, 0, UINT(stride));
    D3D9State.VertexBuffer = buffer;
    // A null buffer also zeroes the cached stride, so rebinding any buffer with any stride differs
    // from the cache.
    D3D9State.VertexStride = buffer != nullptr ? stride : 0;
    return 0;
}

int Graphics_D3D9_State_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer)
{
    if (D3D9State.IndexBuffer == buffer && !D3D9State.ForceReapply)
        return 0;
    if (!D3D9Dev_IsValid())
        return -1;
    // A null buffer is only forgotten by the cache, as with vertex buffers.
    if (buffer != nullptr)
        D3D9Dev_SetIndices(buffer);
    D3D9State.IndexBuffer = buffer;
    return 0;
}

int Graphics_D3D9_State_SetFVF(DWORD fvf)
{
    if (!D3D9Dev_IsValid())
        return -1;
    // An FVF and a vertex declaration exclude each other, so any bound declaration is cleared
    // first.
    if (D3D9State.VertexDeclaration != nullptr || D3D9State.ForceReapply) {
        D3D9Dev_SetVertexDeclaration(nullptr);
        D3D9State.VertexDeclaration = nullptr;
    }
    // FVF 0 is recorded without a device call, except during a forced replay.
    if (fvf != 0 || D3D9State.ForceReapply)
        D3D9Dev_SetFVF(fvf);
    D3D9State.FVF = fvf;
    D3D9State.StateChanged = 1;
    return 0;
}

int Graphics_D3D9_State_SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration)
{
    if (!D3D9Dev_IsValid())
        return -1;
    if (D3D9State.VertexDeclaration != declaration || D3D9State.ForceReapply) {
        D3D9Dev_SetVertexDeclaration(declaration);
        D3D9State.VertexDeclaration = declaration;
    }
    // The declaration call always zeroes the cached FVF and raises StateChanged, even when the
    // declaration was already bound.
    D3D9State.FVF = 0;
    D3D9State.StateChanged = 1;
    return 0;
}

int Graphics_D3D9_State_SetModelVertexDeclaration(int tangent, int skinning, int texCoords)
{
    if (!D3D9Dev_IsValid())
        return -1;
    // Indexes the model declaration table by tangent 0 or 1, skinning 0 to 2, and a texture
    // coordinate count below kD3D9ModelTexCoordCounts; anything else returns -1.
    if (tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2 || texCoords < 0 ||
        texCoords >= kD3D9ModelTexCoordCounts)
        return -1;
    return Graphics_D3D9_State_SetVertexDeclaration(D3D9Shaders.ModelDeclarations[tangent][skinning][texCoords]);
}

int Graphics_D3D9_State_SetCustomBlend(const GRAPHICS_D3D9_BLEND_DESC *desc, int texturesOnly, int handles,
                                       int useShader)
{
    if (!D3D9Dev_IsValid())
        return -1;
    // Flushes directly rather than through Graphics_D3D9_FlushPending, so the batch is drawn even
    // during a forced replay.
    Graphics_Backend_FlushVertices_D3D9(0);
    NMD_FlushDeferredDraw();
    const int result = Graphics_D3D9_State_ApplyBlendMode(desc, texturesOnly, handles, useShader);
    // The next ordinary draw puts its own blend states back.
    D3D9DrawParams.BlendRefresh = 1;
    D3D9DrawParams.TextureChanged = 1;
    D3D9State.StateChanged = 1;
    return result;
}

int Graphics_D3D9_State_SetDefaults()
{
    if (!D3D9Dev_IsValid())
        return -1;
    Graphics_D3D9_FlushPending();
    // Re-sends the cached U and V addressing of the first four samplers only.
    for (int i = 0; i < 4; i++) {
        D3D9Dev_SetSamplerState(DWORD(i), D3DSAMP_ADDRESSU, DWORD(D3D9State.AddressU[i]));
        D3D9Dev_SetSamplerState(DWORD(i), D3DSAMP_ADDRESSV, DWORD(D3D9State.AddressV[i]));
    }
    // Stages 0 to 3 read coordinate sets 0, 1, 1 and 0, and the cache records the same values.
    static const int kCoordIndex[4] = {0, 1, 1, 0};
    for (int i = 0; i < 4; i++) {
        D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_TEXCOORDINDEX, DWORD(kCoordIndex[i]));
        D3D9State.Stages[i].TexCoordIndex = kCoordIndex[i];
        // Each stage's result argument is reset to the current register only when the temporary
        // register is usable.
        if (D3D9TempRegisterUsable) {
            D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_RESULTARG, D3DTA_CURRENT);
            D3D9State.Stages[i].ResultToTemp = 0;
        }
    }
    D3D9Dev_SetRenderState(D3DRS_SHADEMODE, DWORD(D3D9State.ShadeMode));
    D3D9Dev_SetRenderState(D3DRS_LIGHTING, DWORD(D3D9State.LightingEnable));
    // The device is left with no culling while CullMode keeps its cached value; ReapplyAll sends
    // the cached mode afterwards.
    D3D9Dev_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3D9Dev_SetRenderState(D3DRS_DITHERENABLE, FALSE);
    // Writes these fixed vectors to vertex and pixel float register 0.
    const float vertexZero[4] = {0.0f, 1.0f, 0.0f, 0.0f}, pixelZero[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_VERTEX_FLOAT, 0, 0, vertexZero, 1, 1);
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_PIXEL_FLOAT, 0, 0, pixelZero, 1, 1);
    Graphics_D3D9_State_ClearVertexShader(0);
    Graphics_D3D9_State_ClearPixelShader(0);
    // Forgetting the buffer caches makes the next vertex and index buffer calls bind again.
    D3D9State.VertexBuffer = nullptr;
    D3D9State.VertexStride = 0;
    D3D9State.IndexBuffer = nullptr;
    return 0;
}

int Graphics_D3D9_State_ReapplyAll()
{
    if (!D3D9Dev_IsValid())
        return -1;
    // With ForceReapply set, every setter below sends its cached value and none of them draws the
    // batch.
    D3D9State.ForceReapply = 1;
    D3D9State.StateChanged = 1;
    Graphics_D3D9_State_SetFogEnable(D3D9State.FogEnable);
    const D3DVIEWPORT9 viewport = D3D9State.Viewport;
    // A zero-sized cached viewport is not sent.
    if (viewport.Width != 0 && viewport.Height != 0)
        Graphics_D3D9_State_SetViewport(&viewport);
    const RECT scissor = D3D9State.ScissorRect;
    Graphics_D3D9_State_SetScissorRect(&scissor);
    Graphics_D3D9_DrawParam_SetTexture(D3D9DrawParams.Texture, D3D9DrawParams.TextureChannels);
    Graphics_D3D9_State_SetDefaults();
    // The custom filter mode 3 is skipped, because Graphics_D3D9_State_SetFilterMode rejects it.
    if (D3D9State.FilterMode != 3)
        Graphics_D3D9_State_SetFilterMode(D3D9State.FilterMode);
    // Blend states are reapplied twice, once without the shader flag and once with it.
    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 0);
    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
    Graphics_D3D9_State_SetDepthEnable(D3D9State.DepthEnable);
    Graphics_D3D9_State_SetDepthWriteEnable(D3D9State.DepthWriteEnable);
    Graphics_D3D9_State_SetDepthFunc(D3D9State.DepthFunc);
    Graphics_D3D9_State_SetDepthBias(D3D9State.DepthBias);
    Graphics_D3D9_State_SetFillMode(D3D9State.FillMode);
    Graphics_D3D9_State_SetCullMode(D3D9State.CullMode);
    Graphics_D3D9_State_SetShadeMode(D3D9State.ShadeMode);
    Graphics_D3D9_State_SetMaterial(&D3D9FixedState.Material, D3D9FixedState.MaterialExtra);
    Graphics_D3D9_State_SetSpecularEnable(D3D9State.SpecularEnable);
    // 255 marks a source never set on this device: nothing to put back.
    if (D3D9State.UseVertexDiffuse != 255)
        Graphics_D3D9_State_SetUseVertexDiffuse(D3D9State.UseVertexDiffuse);
    if (D3D9State.UseVertexSpecular != 255)
        Graphics_D3D9_State_SetUseVertexSpecular(D3D9State.UseVertexSpecular);
    Graphics_D3D9_ShaderConst_ReapplyAll(&D3D9ShaderConstants);
    // Cleared only after the last setter, so everything above is sent unconditionally.
    D3D9State.ForceReapply = 0;
    return 0;
}

}  // namespace Nimbal
