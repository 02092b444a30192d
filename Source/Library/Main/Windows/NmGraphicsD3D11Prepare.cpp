// Direct3D 11 draw preparation: before a 2D draw writes vertices, the state cache and the
// draw settings are brought to what the front end's draw state asks for, steered by the draw's
// flag word and calling only the setters whose value differs.
#include "NmGraphicsD3D11Draw.h"

#include "NmGraphics.h"

namespace Nimbal {

namespace {

// S and DS are references to D3D11State and D3D11DrawSettings; every step below compares the
// wanted value against them and calls a setter only when they differ.
GRAPHICS_D3D11_STATE &S = D3D11State;
GRAPHICS_D3D11_DRAWSETTINGS &DS = D3D11DrawSettings;

// A setting the preparation turns off without a setter: drain, store, mark.
template <typename Store>
void TurnOffDirectly(Store store)
{
    // With no valid device nothing is drained, stored or marked, so the cached value keeps its old
    // setting.
    if (!D3D11Dev_IsValid())
        return;
    // The drain comes before the store, so whatever is already queued is finished before the
    // cached value changes under it.
    Graphics_D3D11_Drain();
    store();
    // Setting the marker makes Graphics_D3D11_Draw_PrepareIfNeeded run the full preparation on its
    // next call, even with the same flags.
    D3D11StateChanged = 1;
}

void PrepareLighting(uint32_t flags)
{
    GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    // Flag 0x200 allows lighting for this draw, and the front end must have it on as well. When
    // the lights changed, Graphics_Light_ApplyAll is called instead of the enable setter alone.
    if ((flags & 0x200) && draw.LightingOn) {
        if (draw.LightsChanged)
            Graphics_Light_ApplyAll();
        else if (S.LightingEnable == 0)
            Graphics_D3D11_State_SetLightingEnable(1);
    } else if (S.LightingEnable == 1) {
        // Lighting goes off in the cache directly, without the setter.
        TurnOffDirectly([] { S.LightingEnable = 0; });
    }
    if (draw.MaterialChanged) {
        // The change flag is cleared before the setter, so one material change sends the material
        // once.
        draw.MaterialChanged = 0;
        Graphics_D3D11_State_SetMaterial(&draw.Material, nullptr);
    }
    // The front end keeps no material colour switches: vertex colours always count.
    if (S.UseVertexDiffuse != 1)
        Graphics_D3D11_State_SetUseVertexDiffuse(1);
    if (S.UseVertexSpecular != 1)
        Graphics_D3D11_State_SetUseVertexSpecular(1);
    // Flag 0x400 selects specular: flags 0x600 give lighting allowed and specular 1, flags 0x200
    // give specular 0.
    const int specular = (flags & 0x400) ? 1 : 0;
    if (S.SpecularEnable != specular)
        Graphics_D3D11_State_SetSpecularEnable(specular);
}

void PrepareDepth(uint32_t flags)
{
    // Flag 0x800 chooses the front end's 3D depth settings; without it the 2D ones apply.
    const GRAPHICS_DEPTH_SETTINGS &depth =
        (flags & 0x800) ? GraphicsDrawState.Depth3D : GraphicsDrawState.Depth2D;
    D3D11_DEPTH_STENCIL_DESC &desc = S.DepthStencilDesc;
    if (depth.TestOn) {
        if (int(desc.DepthEnable) != depth.TestOn)
            Graphics_D3D11_State_SetDepthEnable(depth.TestOn);
        // The cache stores a write mask while the front end stores a switch: WriteOn 1 matches
        // only D3D11_DEPTH_WRITE_MASK_ALL, and WriteOn 0 matches any other mask.
        if ((depth.WriteOn != 0) != (desc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL))
            Graphics_D3D11_State_SetDepthWriteEnable(depth.WriteOn);
        // A compare function of 0 or below leaves the cached function as it is.
        if (depth.CompareFunc > 0 && int(desc.DepthFunc) != depth.CompareFunc)
            Graphics_D3D11_State_SetDepthFunc(depth.CompareFunc);
        if (S.RasterizerDesc.DepthBias != depth.Bias)
            Graphics_D3D11_State_SetDepthBias(depth.Bias);
        // With the test on, the turn-off path below is skipped.
        return;
    }
    if (desc.DepthEnable)
        Graphics_D3D11_State_SetDepthEnable(0);
    // Depth writes go off directly: the description is marked dirty so the depth-stencil object is
    // built again from the changed mask.
    if (desc.DepthWriteMask != D3D11_DEPTH_WRITE_MASK_ZERO)
        TurnOffDirectly([&] {
            S.DepthStencilDirty = 1;
            desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
        });
}

void PrepareBlend(uint32_t flags)
{
    const GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    int alphaTest = 0, alphaBlend = 0;
    // Alpha test and alpha blend are derived from the flags, the blend mode and the filter mode.
    Graphics_D3D11_Draw_Switches(flags, draw.BlendMode, draw.FilterMode, &alphaTest, &alphaBlend);
    if (DS.ShaderRgbSwitch != draw.AlphaOnlyTexture)
        Graphics_D3D11_Draw_SetShaderRgbSwitch(draw.AlphaOnlyTexture);
    if (DS.KeepTargetAlpha != draw.KeepTargetAlpha)
        Graphics_D3D11_Draw_SetKeepTargetAlpha(draw.KeepTargetAlpha);
    // The front end keeps the enable flag last, the settings first.
    const int custom[7] = {draw.CustomBlend[6], draw.CustomBlend[0], draw.CustomBlend[1], draw.CustomBlend[2],
                           draw.CustomBlend[3], draw.CustomBlend[4], draw.CustomBlend[5]};
    // Mode, both switches and all seven custom values are compared together and sent in one call
    // when any one differs.
    bool same = DS.BlendMode == draw.BlendMode && DS.AlphaTestSwitch == alphaTest && DS.AlphaBlendSwitch == alphaBlend;
    for (int i = 0; i < 7; i++)
        same = same && DS.CustomBlend[i] == custom[i];
    if (!same)
        Graphics_D3D11_Draw_SetBlendModeParams(draw.BlendMode, custom, alphaTest, alphaBlend);
    // The test mode and its reference value always travel together.
    if (DS.AlphaTestMode != draw.AlphaTestMode || DS.AlphaTestRef != draw.AlphaTestRef)
        Graphics_D3D11_Draw_SetAlphaTest(draw.AlphaTestMode, draw.AlphaTestRef);
    // The standard draw shaders are applied again when the shader choice or texture is dirty, or
    // when shaders are usable and the bound pixel shader is not the standard one.
    if (DS.ShaderChoiceDirty || DS.TextureDirty || (GraphicsScreenState.ShadersUsable && !S.PixelShaderStandard))
        Graphics_D3D11_Shader_ApplyStandardDraw();
}

void PrepareSamplers(uint32_t flags)
{
    const GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    // Flag 0x1000 takes the front end's address modes; samplers from kSamplerStages up to
    // kD3D11Samplers get clamp.
    if (flags & 0x1000) {
        for (int i = 0; i < kD3D11Samplers; i++) {
            const int u = i < kSamplerStages ? draw.AddressU[i] : D3D11_TEXTURE_ADDRESS_CLAMP;
            const int v = i < kSamplerStages ? draw.AddressV[i] : D3D11_TEXTURE_ADDRESS_CLAMP;
            const D3D11_SAMPLER_DESC &desc = S.SamplerDesc[i];
            // Different U and V need their own setters. Equal ones go in one call when either
            // cached value differs: U and V both wrap against a cached clamp and wrap give one
            // call.
            if (u != v) {
                if (int(desc.AddressU) != u)
                    Graphics_D3D11_State_SetTextureAddressU(u, i);
                if (int(desc.AddressV) != v)
                    Graphics_D3D11_State_SetTextureAddressV(v, i);
            } else if (int(desc.AddressU) != u || int(desc.AddressV) != v) {
                Graphics_D3D11_State_SetTextureAddress(u, i);
            }
        }
        return;
    }
    // Without flag 0x1000 the first four samplers are brought to clamp.
    for (int i = 0; i < 4; i++)
        if (S.SamplerDesc[i].AddressU != D3D11_TEXTURE_ADDRESS_CLAMP ||
            S.SamplerDesc[i].AddressV != D3D11_TEXTURE_ADDRESS_CLAMP)
            Graphics_D3D11_State_SetTextureAddress(D3D11_TEXTURE_ADDRESS_CLAMP, i);
}

}  // namespace

void Graphics_D3D11_Draw_Switches(uint32_t flags, int blendMode, int filterMode, int *alphaTest, int *alphaBlend)
{
    *alphaTest = *alphaBlend = 0;
    // Both bits of 0x8001 and at least one of 0x30000 are needed: 0x18001 passes, while 0x10001
    // (no 0x8000) and 0x8001 (neither bit of 0x30000) leave both switches at 0.
    if ((flags & 0x8001) != 0x8001 || (flags & 0x30000) == 0)
        return;
    // Blending modes and filtered sub-pixel positions soften a colour key's edge: blend the
    // texture's alpha instead of cutting it.
    if ((blendMode != 0 && blendMode != 8) || (!(flags & 0x2) && filterMode == 1)) {
        *alphaBlend = 1;
        // Blend modes 0 and 8 keep the cut. Filter mode 1 without flag 0x2 blends as well.
        return;
    }
    *alphaTest = (flags & 0x20000) ? 1 : 0;
    *alphaBlend = (flags & 0x10000) ? 1 : 0;
}

int Graphics_D3D11_Draw_PrepareStandard(int flagWord)
{
    const uint32_t flags = uint32_t(flagWord);
    GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    // Both markers are cleared first. A direct turn-off or a texture transform load during this
    // pass sets D3D11StateChanged again, so the next Graphics_D3D11_Draw_PrepareIfNeeded prepares
    // once more.
    D3D11StateChanged = 0;
    draw.SettingsChanged = 0;
    PrepareLighting(flags);
    PrepareDepth(flags);
    // A fill mode of 0 or below leaves the cached fill mode alone.
    if (draw.FillMode > 0 && int(S.RasterizerDesc.FillMode) != draw.FillMode)
        Graphics_D3D11_State_SetFillMode(draw.FillMode);
    // Fog follows the front end only with flag 0x80; otherwise it is wanted off.
    const int fog = (flags & 0x80) ? draw.FogOn : 0;
    if (S.FogEnable != fog)
        Graphics_D3D11_State_SetFogEnable(fog);
    // Flag 0x100 skips blending, alpha test and the standard shader step entirely.
    if (!(flags & 0x100))
        PrepareBlend(flags);
    // Filter modes outside 0 to 2 are ignored.
    if (draw.FilterMode >= 0 && draw.FilterMode <= 2 && S.FilterMode != draw.FilterMode)
        Graphics_D3D11_State_SetFilterMode(draw.FilterMode);
    if (S.AllSamplerAnisotropy != draw.MaxAnisotropy)
        Graphics_D3D11_State_SetMaxAnisotropy(draw.MaxAnisotropy, -1);
    const D3D11_CULL_MODE cull = S.RasterizerDesc.CullMode;
    if (flags & 0x4000) {
        // The cached cull mode is mapped to the front end's numbers (front 2, back 1, none 0)
        // before comparing. Without flag 0x4000 culling goes off directly.
        const int cached = cull == D3D11_CULL_FRONT ? 2 : cull == D3D11_CULL_BACK ? 1 : 0;
        if (cached != draw.CullMode)
            Graphics_D3D11_State_SetCullMode(draw.CullMode);
    } else if (cull != D3D11_CULL_NONE) {
        TurnOffDirectly([] {
            S.RasterizerDirty = 1;
            S.RasterizerDesc.CullMode = D3D11_CULL_NONE;
        });
    }
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    // The texture transform is sent only when its loaded flag is clear, and the flag is set
    // afterwards.
    if (!t.TextureTransformLoaded) {
        Graphics_D3D11_State_SetTextureTransform(t.TextureTransformOn, &t.TextureTransform);
        t.TextureTransformLoaded = 1;
        D3D11StateChanged = 1;
    }
    PrepareSamplers(flags);
    // The flags are kept, so a later call with the same flags and no change markers can skip the
    // preparation.
    DS.LastPrepareFlags = int32_t(flags);
    return 0;
}

void Graphics_D3D11_Draw_PrepareIfNeeded(uint32_t flags)
{
    // When none of the three holds, the state from the previous preparation still matches and
    // nothing is called.
    if (GraphicsDrawState.SettingsChanged || D3D11StateChanged || DS.LastPrepareFlags != int32_t(flags))
        Graphics_D3D11_Draw_PrepareStandard(int(flags));
}

}  // namespace Nimbal
