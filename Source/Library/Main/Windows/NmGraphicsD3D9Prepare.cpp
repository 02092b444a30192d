// Direct3D 9 draw preparation: before a draw appends vertices, the device is brought to what
// the front end's draw state asks for, calling only the setters whose value differs.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"

namespace Nimbal {

namespace {

// Brings the Direct3D 9 device and draw parameters in line with GraphicsDrawState and a per-draw
// flags word before vertices are appended. Graphics_D3D9_Draw_PrepareIfNeeded runs the full pass
// only when the front end marked its settings changed, the device state reported a change, or the
// flags differ from those recorded at the end of the last pass. The pass visits shaders, buffers,
// lighting, depth, fill, fog, blend, shading, filtering, culling, texture transform and addressing
// in that order. Where a state is switched off by a direct device call instead of a setter,
// pending vertices are flushed first, the cached value is updated by hand and StateChanged is
// raised.
void PrepareLighting(uint32_t flags)
{
    GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    // Lighting stays on only when bit 0x200 is set and the front end turned it on; any other case
    // falls through to switching it off.
    if ((flags & 0x200) && ds.LightingOn) {
        Graphics_D3D9_State_SetLightingEnable(1);
        // Clearing MaterialChanged here means later passes skip SetMaterial until the front end
        // marks the material changed again.
        if (ds.MaterialChanged) {
            ds.MaterialChanged = 0;
            const MATERIAL_PARAM &m = ds.Material;
            // D3DMATERIAL9 holds diffuse, ambient, specular, emissive and power in that order, so
            // the front end's arrays are copied in the same order.
            D3DMATERIAL9 material = {{m.Diffuse[0], m.Diffuse[1], m.Diffuse[2], m.Diffuse[3]},
                                     {m.Ambient[0], m.Ambient[1], m.Ambient[2], m.Ambient[3]},
                                     {m.Specular[0], m.Specular[1], m.Specular[2], m.Specular[3]},
                                     {m.Emissive[0], m.Emissive[1], m.Emissive[2], m.Emissive[3]},
                                     m.Power};
            Graphics_D3D9_State_SetMaterial(&material, nullptr);
        }
        return;
    }
    // Queued vertices are flushed before the render state changes so they still draw lit, and the
    // cached LightingEnable is kept in step by hand.
    if (D3D9State.LightingEnable) {
        Graphics_D3D9_FlushPending();
        D3D9Dev_SetRenderState(D3DRS_LIGHTING, FALSE);
        D3D9State.LightingEnable = 0;
        D3D9State.StateChanged = 1;
    }
}

void PrepareDepth(uint32_t flags)
{
    const bool threeD = (flags & 0x800) != 0;
    // Bit 0x800 picks the 3D depth settings; without it the 2D ones apply.
    const GRAPHICS_DEPTH_SETTINGS &depth = threeD ? GraphicsDrawState.Depth3D : GraphicsDrawState.Depth2D;
    if (depth.TestOn) {
        Graphics_D3D9_State_SetDepthEnable(1);
        Graphics_D3D9_State_SetDepthWriteEnable(depth.WriteOn);
        // A compare function of zero or below leaves the device's current function as it is.
        if (depth.CompareFunc > 0)
            Graphics_D3D9_State_SetDepthFunc(depth.CompareFunc);
        Graphics_D3D9_State_SetDepthBias(depth.Bias);
        return;
    }
    if (D3D9State.DepthEnable) {
        Graphics_D3D9_FlushPending();
        D3D9Dev_SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        D3D9State.DepthEnable = 0;
        D3D9State.StateChanged = 1;
    }
    // Only 2D draws also drop depth writes once testing is off; 3D draws leave the write flag as
    // it was.
    if (!threeD && D3D9State.DepthWriteEnable)
        Graphics_D3D9_State_SetDepthWriteEnable(0);
}

void PrepareBlend(uint32_t flags)
{
    const GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    int cutout = 0, textureAlpha = 0;
    // Colour-key handling needs bits 0x8000 and 0x0001 and at least one of 0x10000 or 0x20000;
    // otherwise cutout and textureAlpha both stay zero.
    if ((flags & 0x8000) && (flags & 0x0001) && (flags & 0x30000)) {
        // Blending modes and filtered sub-pixel positions soften a colour key's edge: blend
        // the texture's alpha instead of cutting it.
        if ((ds.BlendMode != 0 && ds.BlendMode != 8) || (!(flags & 0x0002) && ds.FilterMode == 1)) {
            textureAlpha = 1;
        } else {
            // Bit 0x20000 selects a hard cutout and bit 0x10000 alpha blending of the key; both
            // may be on together.
            cutout = (flags & 0x20000) ? 1 : 0;
            textureAlpha = (flags & 0x10000) ? 1 : 0;
        }
    }
    // Vertex colour is needed for bit 0x20, a text colour mode, or a tint whose RGB is not white:
    // a tint of 0xFF808080 masks to 0x808080 and turns it on, while 0x00FFFFFF does not.
    const int useColor = (flags & 0x20) || (ds.Tint & 0xFFFFFF) != 0xFFFFFF || ds.TextColorMode ? 1 : 0;
    const int useAlpha = (flags & 0x40) || ds.BlendMode != 0 ? 1 : 0;
    if (dp.UseDrawColor != useColor)
        Graphics_D3D9_DrawParam_SetUseDrawColor(useColor);
    if (dp.UseAlpha != useAlpha)
        Graphics_D3D9_DrawParam_SetUseAlpha(useAlpha);
    if (dp.KeepTargetAlpha != ds.KeepTargetAlpha)
        Graphics_D3D9_DrawParam_SetKeepTargetAlpha(ds.KeepTargetAlpha);
    if (dp.AlphaOnlyTexture != ds.AlphaOnlyTexture)
        Graphics_D3D9_DrawParam_SetAlphaOnlyTexture(ds.AlphaOnlyTexture);
    // The front end keeps the enable flag last; the draw parameters first.
    const int custom[7] = {ds.CustomBlend[6], ds.CustomBlend[0], ds.CustomBlend[1], ds.CustomBlend[2],
                           ds.CustomBlend[3], ds.CustomBlend[4], ds.CustomBlend[5]};
    // SetBlend is called only if the mode, either colour-key choice or any of the seven reordered
    // custom values differs from what was last set.
    bool same = dp.BlendMode == ds.BlendMode && dp.ColorKeyCutout == cutout && dp.TextureAlphaBlend == textureAlpha;
    for (int i = 0; i < 7; i++)
        same = same && dp.CustomBlend[i] == custom[i];
    if (!same)
        Graphics_D3D9_DrawParam_SetBlend(ds.BlendMode, custom, cutout, textureAlpha);
    // The alpha test is reset when either its mode or its reference value differs.
    if (dp.AlphaTestMode != ds.AlphaTestMode || dp.AlphaTestRef != ds.AlphaTestRef)
        Graphics_D3D9_DrawParam_SetAlphaTest(ds.AlphaTestMode, ds.AlphaTestRef);
}

}  // namespace

void Graphics_D3D9_Draw_PrepareStates(uint32_t flags)
{
    GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    // Both change markers are cleared before any step, so a step that raises StateChanged during
    // this pass makes the next PrepareIfNeeded call run the pass again.
    D3D9State.StateChanged = 0;
    ds.SettingsChanged = 0;
    // Without bit 0x2000 both vertex and pixel shaders are cleared.
    if (!(flags & 0x2000)) {
        Graphics_D3D9_State_ClearVertexShader(1);
        Graphics_D3D9_State_ClearPixelShader(1);
    }
    // Only the cached pointers are cleared here, with no device call; under ForceReapply they are
    // cleared even when already null.
    if (D3D9State.IndexBuffer != nullptr || D3D9State.ForceReapply)
        D3D9State.IndexBuffer = nullptr;
    if (D3D9State.VertexBuffer != nullptr || D3D9State.ForceReapply) {
        D3D9State.VertexBuffer = nullptr;
        D3D9State.VertexStride = 0;
    }
    PrepareLighting(flags);
    Graphics_D3D9_State_SetSpecularEnable((flags & 0x400) ? 1 : 0);
    PrepareDepth(flags);
    if (ds.FillMode > 0)
        Graphics_D3D9_State_SetFillMode(ds.FillMode);
    // Fog is on only when bit 0x80 is set and the front end's FogOn is set.
    Graphics_D3D9_State_SetFogEnable((flags & 0x80) ? ds.FogOn : 0);
    // Bit 0x100 skips blend setup and the pixel shader check altogether.
    if (!(flags & 0x100)) {
        PrepareBlend(flags);
        // The blend pixel shader is used unless both 0x800 and 0x400 are set: flags 0xC00 give 0,
        // 0x800 alone gives 1.
        const int useShader = !(flags & 0x800) || !(flags & 0x400) ? 1 : 0;
        if (!Graphics_D3D9_Shader_BlendPixelShaderFits(useShader)) {
            // What is queued was drawn with the other path: draw it before switching.
            Graphics_D3D9_FlushPending();
            // Raising BlendRefresh makes the ApplyBlendMode call below run even when the texture
            // did not change.
            D3D9DrawParams.BlendRefresh = 1;
        }
        if (D3D9DrawParams.BlendRefresh || D3D9DrawParams.TextureChanged)
            Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, useShader);
    }
    Graphics_D3D9_State_SetShadeMode((flags & 0x08) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT);
    // Filter modes outside 0 to 2 leave the device filter unchanged.
    if (ds.FilterMode >= 0 && ds.FilterMode <= 2)
        Graphics_D3D9_State_SetFilterMode(ds.FilterMode);
    Graphics_D3D9_State_SetMaxAnisotropy(ds.MaxAnisotropy, -1);
    // Culling follows the front end only under bit 0x4000; otherwise it is forced to none,
    // flushing queued vertices first.
    if (flags & 0x4000) {
        Graphics_D3D9_State_SetCullMode(ds.CullMode);
    } else if (D3D9State.CullMode != 0) {
        Graphics_D3D9_FlushPending();
        D3D9Dev_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        D3D9State.CullMode = 0;
        D3D9State.StateChanged = 1;
    }
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    // The texture transform is loaded once and then skipped until the front end clears
    // TextureTransformLoaded.
    if (!t.TextureTransformLoaded) {
        Graphics_D3D9_State_SetTextureTransform(t.TextureTransformOn, &t.TextureTransform, -1);
        t.TextureTransformLoaded = 1;
        D3D9State.StateChanged = 1;
    }
    // With bit 0x1000 all eight stages take the front end's U and V modes; otherwise each of the
    // first four stages whose U or V is not clamp is set to clamp in U, V and W.
    if (flags & 0x1000) {
        for (int i = 0; i < 8; i++)
            Graphics_D3D9_State_SetTextureAddressU(ds.AddressU[i], i);
        for (int i = 0; i < 8; i++)
            Graphics_D3D9_State_SetTextureAddressV(ds.AddressV[i], i);
    } else {
        for (int i = 0; i < 4; i++)
            if (D3D9State.AddressU[i] != D3DTADDRESS_CLAMP || D3D9State.AddressV[i] != D3DTADDRESS_CLAMP)
                Graphics_D3D9_State_SetTextureAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, i);
    }
    // Recorded so PrepareIfNeeded can tell whether the next draw's flags differ.
    D3D9DrawParams.LastPrepareFlags = flags;
}

// A change of flags alone, for example from 0x0C08 to 0x0808, forces a full pass even with both
// change markers clear.
void Graphics_D3D9_Draw_PrepareIfNeeded(uint32_t flags)
{
    if (GraphicsDrawState.SettingsChanged || D3D9State.StateChanged || D3D9DrawParams.LastPrepareFlags != flags)
        Graphics_D3D9_Draw_PrepareStates(flags);
}

}  // namespace Nimbal
