// Direct3D 9 device set-up: a freshly created device and the renderer's caches put into the
// engine's starting state, the first scene opened and the draw preparation run once.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"

namespace Nimbal {

// Puts a newly made device and the renderer's caches into the engine's starting state. The rebuild
// path later re-sends these caches, so each value set here is what a fresh device starts from. The
// function ends with a scene open and one point queued in the batch, and it always returns 0.
int Graphics_Backend_SetupDevice_D3D9()
{
    GRAPHICS_DRAW_STATE &ds = GraphicsDrawState;
    GRAPHICS_D3D9_STATE &s = D3D9State;
    Graphics_D3D9_Batch_Setup();
    // An address mode of 0 in the draw state counts as unset and becomes clamp. Nonzero choices
    // are kept, so a rebuild preserves modes the program picked earlier.
    for (int i = 0; i < kSamplerStages; i++) {
        for (int *mode : {&ds.AddressU[i], &ds.AddressV[i], &ds.AddressW[i]})
            if (*mode == 0)
                *mode = D3DTADDRESS_CLAMP;
    }
    // Without a valid device the device calls are skipped, and only the caches further down are
    // set.
    if (D3D9Dev_IsValid()) {
        for (int i = 0; i < kD3D9MaxSamplers; i++) {
            D3D9Dev_SetSamplerState(DWORD(i), D3DSAMP_ADDRESSU, DWORD(ds.AddressU[i]));
            D3D9Dev_SetSamplerState(DWORD(i), D3DSAMP_ADDRESSV, DWORD(ds.AddressV[i]));
            D3D9Dev_SetSamplerState(DWORD(i), D3DSAMP_ADDRESSW, DWORD(ds.AddressW[i]));
            // FilterMode 0, 1 and 2 write one filter set into every sampler's cache. Mode 2 pairs
            // anisotropic magnification and minification with linear mip filtering. Any other
            // value leaves each sampler's cached filters as they are and sends those.
            switch (s.FilterMode) {
            case 0:
                s.MagFilter[i] = s.MinFilter[i] = s.MipFilter[i] = D3DTEXF_POINT;
                break;
            case 1:
                s.MagFilter[i] = s.MinFilter[i] = s.MipFilter[i] = D3DTEXF_LINEAR;
                break;
            case 2:
                s.MagFilter[i] = s.MinFilter[i] = D3DTEXF_ANISOTROPIC;
                s.MipFilter[i] = D3DTEXF_LINEAR;
                break;
            default:
                break;
            }
            D3D9Dev_SetSamplerState(DWORD(i), D3DSAMP_MAGFILTER, s.MagFilter[i]);
            D3D9Dev_SetSamplerState(DWORD(i), D3DSAMP_MINFILTER, s.MinFilter[i]);
            D3D9Dev_SetSamplerState(DWORD(i), D3DSAMP_MIPFILTER, s.MipFilter[i]);
            // The per-sampler cache holds 1, which means no anisotropy. This matches
            // MaxAnisotropyAll set below, so ReapplyAnisotropy sends that single value to every
            // sampler.
            s.MaxAnisotropy[i] = 1;
        }
        // The four vertex texture samplers, counted from D3DVERTEXTEXTURESAMPLER0, get clamp
        // addressing, point filtering and no mip filter. These values are sent directly and no
        // cache keeps them.
        for (int i = 0; i < 4; i++) {
            const DWORD sampler = D3DVERTEXTEXTURESAMPLER0 + DWORD(i);
            D3D9Dev_SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
            D3D9Dev_SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
            D3D9Dev_SetSamplerState(sampler, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
            D3D9Dev_SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
            D3D9Dev_SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_POINT);
            D3D9Dev_SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        }
        const struct {
            D3DRENDERSTATETYPE State;
            DWORD Value;
        } states[] = {{D3DRS_CULLMODE, D3DCULL_NONE},
                      {D3DRS_LIGHTING, TRUE},
                      {D3DRS_SHADEMODE, D3DSHADE_FLAT},
                      {D3DRS_DITHERENABLE, FALSE},
                      {D3DRS_SPECULARENABLE, TRUE},
                      {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL},
                      {D3DRS_NORMALIZENORMALS, TRUE},
                      {D3DRS_FOGENABLE, FALSE},
                      {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
                      {D3DRS_FOGCOLOR, 0},
                      {D3DRS_FOGSTART, 0},              // 0.0f
                      {D3DRS_FOGEND, 0x3F800000}};      // 1.0f
        for (const auto &state : states)
            D3D9Dev_SetRenderState(state.State, state.Value);
        // Reads the device's default material back into the fixed-state cache.
        // ReapplyDeviceSettings re-sends this cached material after a rebuild.
        D3D9Dev_GetMaterial(&D3D9FixedState.Material);
    }

    // Blend caches: nothing sent yet. The stage caches hold the device's own defaults: a
    // program's stage value equal to the cache is not sent, so a cache that differs from the
    // device (second arguments are the current colour, not the vertex colour) would leave a
    // later program's stage reading the wrong argument.
    s.AlphaTestEnable = s.AlphaRef = s.AlphaFunc = 0;
    s.AlphaBlendEnable = s.SeparateAlphaBlendEnable = 0;
    s.SrcBlend = s.DestBlend = s.BlendOp = s.SrcBlendAlpha = s.DestBlendAlpha = s.BlendOpAlpha = 0;
    s.TextureFactor = 0;
    // A count of 0 means no stage program has been applied to the new device yet.
    s.ProgramStageCount = 0;
    for (D3D9_STAGE_CACHE &stage : s.Stages) {
        const bool first = &stage == &s.Stages[0];
        stage.Texture = nullptr;
        stage.ResultToTemp = 0;
        stage.AlphaOp = first ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        stage.ColorOp = first ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        stage.AlphaArg1 = stage.ColorArg1 = D3DTA_TEXTURE;
        stage.AlphaArg2 = stage.ColorArg2 = D3DTA_CURRENT;
    }

    // The lighting, shade, specular and fog caches mirror the render states sent above. This lets
    // the setters' equal-value comparison skip values the device already holds.
    s.LightingEnable = 1;
    s.MaxAnisotropyAll = 1;
    s.ShadeMode = D3DSHADE_FLAT;
    s.DepthEnable = 1;
    s.DepthFunc = D3DCMP_LESSEQUAL;
    s.DepthWriteEnable = 0;
    s.CullMode = 0;
    s.DepthBias = 0;
    s.FillMode = D3DFILL_SOLID;
    s.FogEnable = 0;
    s.FogVertexMode = 0;
    s.FogColor = 0;
    s.FogStart = 0.0f;
    s.FogEnd = 1.0f;
    s.SpecularEnable = 1;
    // The sampler address caches copy the draw-state modes that were sent at the top of the
    // function.
    for (int i = 0; i < kD3D9MaxSamplers; i++) {
        s.AddressU[i] = ds.AddressU[i];
        s.AddressV[i] = ds.AddressV[i];
        s.AddressW[i] = ds.AddressW[i];
    }
    // The cached viewport covers the whole screen with a depth range of 0 to 1.
    s.Viewport = {0, 0, DWORD(GraphicsScreenState.Width), DWORD(GraphicsScreenState.Height), 0.0f, 1.0f};
    s.RenderTargets[0] = D3D9BackBufferSurface;
    // Mode 3 means each sampler keeps its own filters. ReapplySamplerFilters then re-sends the
    // MagFilter, MinFilter and MipFilter arrays filled above, instead of re-sending one shared
    // mode.
    s.FilterMode = 3;
    s.StateChanged = 1;

    // Draw parameters go back to their default-constructed values. The batch draw colour has all
    // four channels at 255.
    D3D9DrawParams = GRAPHICS_D3D9_DRAWPARAMS();
    D3D9Batch.DrawColor = 0xFFFFFFFF;
    D3D9InScene = 0;
    D3D9Batch.Family = 0;
    D3D9Batch.Kind = 1;
    Graphics_D3D9_Batch_Reset();

    Graphics_D3D9_State_ReapplyAll();
    // D3D9InScene was zeroed just above, so a scene opens here whenever the object is valid.
    // EndOpenScene in the rebuild code closes it through the same flag.
    if (D3D9Obj_IsValid() && !D3D9InScene) {
        D3D9Dev_BeginScene();
        D3D9InScene = 1;
        D3D9DrawParams.LastPrepareFlags = 0;
    }
    Graphics_D3D9_Draw_PrepareStates(0);

    // One point at the origin: the first flush draws it under the prepared states.
    D3D9Batch.Family = 0;
    D3D9Batch.PrimitiveType = D3DPT_POINTLIST;
    Graphics_D3D9_Batch_Reset();
    // Stride comes from the slot table for the batch's current kind. Only the first three floats,
    // the position, are written, and the rest of the vertex is not touched here.
    const int stride = D3D9BatchSlots[D3D9Batch.Kind].Stride;
    float *position = reinterpret_cast<float *>(D3D9Batch.WritePos);
    position[0] = position[1] = position[2] = 0.0f;
    D3D9Batch.WritePos += stride;
    // A count of 1 leaves the point pending for the first flush.
    D3D9Batch.Count = 1;
    return 0;
}

}  // namespace Nimbal
