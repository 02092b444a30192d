// Direct3D 9 state cache: the last value handed to the device for each state, so that a value
// the device already holds is not sent again. Only the states the device set-up, the textures
// and the present use are kept here yet.
#include "NmGraphicsD3D9.h"

namespace Nimbal {

GRAPHICS_D3D9_STATE D3D9State;

int Graphics_D3D9_State_SetRenderTarget(IDirect3DSurface9 *surface, int slot)
{
    if (!D3D9Dev_IsValid() || slot < 0 || slot >= kD3D9MaxRenderTargets)
        return -1;
    if (D3D9State.RenderTargets[slot] == surface && !D3D9State.ForceReapply)
        return 0;
    Graphics_Backend_FlushVertices_D3D9(0);
    if (D3D9Dev_SetRenderTarget(DWORD(slot), surface) != D3D_OK)
        return -1;
    D3D9State.RenderTargets[slot] = surface;
    if (slot == 0 && surface != nullptr) {
        D3DSURFACE_DESC desc = {};
        if (D3D9Surf_GetDesc(surface, &desc) == D3D_OK) {
            const D3DVIEWPORT9 viewport = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
            Graphics_D3D9_State_SetViewport(&viewport);
        }
    }
    return 0;
}

int Graphics_D3D9_State_SetViewport(const D3DVIEWPORT9 *viewport)
{
    if (!D3D9Dev_IsValid())
        return -1;
    const D3DVIEWPORT9 &old = D3D9State.Viewport;
    if (!D3D9State.ForceReapply && old.X == viewport->X && old.Y == viewport->Y && old.Width == viewport->Width &&
        old.Height == viewport->Height && old.MinZ == viewport->MinZ && old.MaxZ == viewport->MaxZ)
        return 0;
    Graphics_Backend_FlushVertices_D3D9(0);
    D3D9Dev_SetViewport(viewport);
    D3D9State.Viewport = *viewport;
    return 0;
}

int Graphics_D3D9_State_SetDepthEnable(int enable)
{
    if (!D3D9Dev_IsValid())
        return -1;
    if (D3D9State.DepthEnable == enable && !D3D9State.ForceReapply)
        return 0;
    Graphics_Backend_FlushVertices_D3D9(0);
    D3D9Dev_SetRenderState(D3DRS_ZENABLE, enable ? D3DZB_TRUE : D3DZB_FALSE);
    D3D9State.DepthEnable = enable;
    return 0;
}

int Graphics_D3D9_State_ClearVertexShader(int keepUser)
{
    (void)keepUser;
    if (!D3D9Dev_IsValid())
        return -1;
    if (D3D9State.VertexShader != nullptr || D3D9State.ForceReapply) {
        Graphics_Backend_FlushVertices_D3D9(0);
        D3D9Dev_SetVertexShader(nullptr);
        D3D9State.VertexShader = nullptr;
    }
    if (D3D9State.VertexDeclaration != nullptr || D3D9State.ForceReapply) {
        D3D9Dev_SetVertexDeclaration(nullptr);
        D3D9State.VertexDeclaration = nullptr;
    }
    return 0;
}

int Graphics_D3D9_State_ClearPixelShader(int keepUser)
{
    (void)keepUser;
    if (!D3D9Dev_IsValid())
        return -1;
    if (D3D9State.PixelShader != nullptr || D3D9State.ForceReapply) {
        Graphics_Backend_FlushVertices_D3D9(0);
        D3D9Dev_SetPixelShader(nullptr);
        D3D9State.PixelShader = nullptr;
    }
    return 0;
}

int Graphics_D3D9_State_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride)
{
    if (!D3D9Dev_IsValid())
        return -1;
    // None only forgets the cached source; draws from memory do not need it unbound.
    if (buffer == nullptr) {
        D3D9State.VertexBuffer = nullptr;
        D3D9State.VertexStride = 0;
        return 0;
    }
    if (D3D9State.VertexBuffer == buffer && D3D9State.VertexStride == stride && !D3D9State.ForceReapply)
        return 0;
    Graphics_Backend_FlushVertices_D3D9(0);
    D3D9Dev_SetStreamSource(0, buffer, 0, UINT(stride));
    D3D9State.VertexBuffer = buffer;
    D3D9State.VertexStride = stride;
    return 0;
}

int Graphics_D3D9_State_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer)
{
    if (!D3D9Dev_IsValid())
        return -1;
    if (buffer == nullptr) {
        D3D9State.IndexBuffer = nullptr;
        return 0;
    }
    if (D3D9State.IndexBuffer == buffer && !D3D9State.ForceReapply)
        return 0;
    Graphics_Backend_FlushVertices_D3D9(0);
    D3D9Dev_SetIndices(buffer);
    D3D9State.IndexBuffer = buffer;
    return 0;
}

int Graphics_D3D9_State_SetFVF(DWORD fvf)
{
    if (!D3D9Dev_IsValid())
        return -1;
    Graphics_Backend_FlushVertices_D3D9(0);
    D3D9State.VertexDeclaration = nullptr;
    D3D9Dev_SetFVF(fvf);
    D3D9State.FVF = fvf;
    return 0;
}

// Applies the description's states straight to the device.
int Graphics_D3D9_State_SetCustomBlend(const GRAPHICS_D3D9_BLEND_DESC *desc, int shaderForm, int handles,
                                       int allowShader)
{
    (void)handles;
    (void)allowShader;
    if (!D3D9Dev_IsValid())
        return -1;
    Graphics_Backend_FlushVertices_D3D9(0);
    D3D9Dev_SetRenderState(D3DRS_ALPHATESTENABLE, DWORD(desc->AlphaTestEnable));
    D3D9Dev_SetRenderState(D3DRS_ALPHAREF, DWORD(desc->AlphaRef));
    D3D9Dev_SetRenderState(D3DRS_ALPHAFUNC, DWORD(desc->AlphaFunc));
    D3D9Dev_SetRenderState(D3DRS_ALPHABLENDENABLE, DWORD(desc->AlphaBlendEnable));
    D3D9Dev_SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, DWORD(desc->SeparateAlphaBlendEnable));
    D3D9Dev_SetRenderState(D3DRS_TEXTUREFACTOR, desc->TextureFactor);
    const struct {
        D3DRENDERSTATETYPE State;
        int32_t Value;
    } blends[] = {{D3DRS_SRCBLEND, desc->SrcBlend},           {D3DRS_DESTBLEND, desc->DestBlend},
                  {D3DRS_BLENDOP, desc->BlendOp},             {D3DRS_SRCBLENDALPHA, desc->SrcBlendAlpha},
                  {D3DRS_DESTBLENDALPHA, desc->DestBlendAlpha}, {D3DRS_BLENDOPALPHA, desc->BlendOpAlpha}};
    for (const auto &blend : blends)
        if (blend.Value != -1)
            D3D9Dev_SetRenderState(blend.State, DWORD(blend.Value));
    const int count = desc->StageCount < 16 ? desc->StageCount : 16;
    for (int i = 0; i < count; i++) {
        const GRAPHICS_D3D9_BLEND_STAGE &stage = desc->Stages[i];
        D3D9Dev_SetTexture(DWORD(i), reinterpret_cast<IDirect3DBaseTexture9 *>(uintptr_t(stage.Texture)));
        if (stage.TexCoordIndex != -1)
            D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_TEXCOORDINDEX, DWORD(stage.TexCoordIndex));
        if (shaderForm)
            continue;
        if (stage.ResultToTemp != -1 && D3D9TempRegisterUsable)
            D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_RESULTARG, stage.ResultToTemp ? D3DTA_TEMP : D3DTA_CURRENT);
        const struct {
            D3DTEXTURESTAGESTATETYPE Type;
            int16_t Value;
        } ops[] = {{D3DTSS_ALPHAARG1, stage.AlphaArg1}, {D3DTSS_ALPHAARG2, stage.AlphaArg2},
                   {D3DTSS_ALPHAOP, stage.AlphaOp},     {D3DTSS_COLORARG1, stage.ColorArg1},
                   {D3DTSS_COLORARG2, stage.ColorArg2}, {D3DTSS_COLOROP, stage.ColorOp}};
        for (const auto &op : ops)
            if (op.Value != -1)
                D3D9Dev_SetTextureStageState(DWORD(i), op.Type, DWORD(op.Value));
    }
    D3D9State.StateChanged = 1;
    return 0;
}

int Graphics_D3D9_State_ReapplyAll()
{
    return 0;
}

}  // namespace Nimbal
