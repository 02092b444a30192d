// Direct3D 9 preparation for draws with the program's own shaders (the image filters): the
// ordinary preparation with the caller's culling and addressing, the blend states of the
// front end's blend mode as a complete description, and the user shaders bound.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"

namespace Nimbal {

// Returns -1 when no valid device exists, otherwise the result of binding the pixel shader. The
// steps run in a fixed order: drop the bound texture, run the ordinary preparation, set the shader
// constant slots, clear the vertex declaration, apply the blend description, set the texture
// coordinate indices, then set the vertex type and shaders.
int Graphics_D3D9_Draw_PrepareUserShader(uint32_t flags, int declarationVariant, int screenSpace, int filterConstants)
{
    if (!D3D9Dev_IsValid())
        return -1;
    GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    // A bound texture is dropped so these draws start without one. The texture and blend refresh
    // flags are raised so that the next ordinary draw binds again what this draw cleared. Pending
    // draws are flushed first only when ForceReapply is off.
    if (dp.Texture != nullptr) {
        if (!D3D9State.ForceReapply)
            Graphics_D3D9_FlushPending();
        dp.TextureChanged = 1;
        dp.BlendRefresh = 1;
        D3D9State.StateChanged = 1;
        dp.Texture = nullptr;
    }
    Graphics_D3D9_Draw_PrepareIfNeeded(flags | 0x7500);
    Graphics_D3D9_ShaderConst_ApplySlotMask(&D3D9ShaderConstants, filterConstants ? 3 : 9);
    // The cached declaration is cleared, and FVF is set to 0, so the cache no longer matches what
    // the later SetVertexType binds. Under ForceReapply the device call is made even when the
    // cache is already null.
    if (D3D9State.VertexDeclaration != nullptr || D3D9State.ForceReapply) {
        D3D9Dev_SetVertexDeclaration(nullptr);
        D3D9State.VertexDeclaration = nullptr;
    }
    D3D9State.FVF = 0;
    D3D9State.StateChanged = 1;

    const GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    // A blend mode outside the table falls back to row 0, so the index into BlendModeTable always
    // stays in range.
    const int mode = ds.BlendMode >= 0 && ds.BlendMode < kD3D9BlendModeCount ? ds.BlendMode : 0;
    const D3D9_BLEND_ROW &row = BlendModeTable[mode];
    GRAPHICS_D3D9_BLEND_DESC desc = {};
    desc.AlphaTestEnable = 1;
    // An alpha test mode of -1 selects the default test: alpha greater than 0 passes.
    desc.AlphaFunc = ds.AlphaTestMode == -1 ? D3DCMP_GREATER : ds.AlphaTestMode;
    desc.AlphaRef = ds.AlphaTestMode == -1 ? 0 : ds.AlphaTestRef;
    desc.AlphaBlendEnable = row.Blend;
    desc.SeparateAlphaBlendEnable = row.SeparateAlpha;
    desc.TextureFactor = D3D9State.TextureFactor;
    desc.SrcBlend = row.Src;
    desc.DestBlend = row.Dest;
    desc.BlendOp = row.Op;
    desc.SrcBlendAlpha = row.SrcAlpha;
    desc.DestBlendAlpha = row.DestAlpha;
    desc.BlendOpAlpha = row.OpAlpha;
    // With blend-op support, mode 3 replaces its table row with reverse subtraction on both colour
    // and alpha, giving dest·1 − src·srcAlpha.
    if (mode == 3 && D3D9BlendOpSupported) {
        desc.SrcBlend = desc.SrcBlendAlpha = D3DBLEND_SRCALPHA;
        desc.DestBlend = desc.DestBlendAlpha = D3DBLEND_ONE;
        desc.BlendOp = desc.BlendOpAlpha = D3DBLENDOP_REVSUBTRACT;
    }
    // The user textures of the shader draws come with the shader objects; until then none.
    desc.StageCount = 0;
    // Queued draws are flushed before the blend states change, so they are drawn with the states
    // they were queued under.
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_State_ApplyBlendMode(&desc, 1, 1, 1);
    dp.BlendRefresh = 1;
    dp.TextureChanged = 1;
    D3D9State.StateChanged = 1;

    // Each stage reads the coordinate set of its own index, for example stage 1 reads set 1. The
    // loop is bounded by both the device's blend stage count and the sampler count. It skips the
    // device call when the cache already agrees, unless ForceReapply is set.
    for (int stage = 0; stage < D3D9MaxTextureBlendStages && stage < kD3D9MaxSamplers; stage++) {
        D3D9_STAGE_CACHE &cache = D3D9State.Stages[stage];
        if (cache.TexCoordIndex != stage || D3D9State.ForceReapply) {
            D3D9Dev_SetTextureStageState(DWORD(stage), D3DTSS_TEXCOORDINDEX, DWORD(stage));
            cache.TexCoordIndex = stage;
        }
    }
    // A negative variant gives the plain vertex type chosen by screenSpace, with no vertex shader.
    // Any other variant gives type 10 plus the variant (variant 2 gives type 12), with the vertex
    // shader bound by handle -1.
    if (declarationVariant < 0) {
        Graphics_D3D9_State_ClearVertexShader(1);
        Graphics_D3D9_SetVertexType(screenSpace ? 4 : 8);
    } else {
        Graphics_D3D9_SetVertexType(10 + declarationVariant);
        D3D9State.StateChanged = 1;
        Graphics_D3D9_State_SetVertexShaderByHandle(-1);
    }
    return Graphics_D3D9_State_SetPixelShaderByHandle(-1);
}

}  // namespace Nimbal
