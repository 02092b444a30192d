// Direct3D 9 device loss and rebuild. A lost device is never reset: the whole device is thrown
// away and made again through the start-up path, the renderer's objects are re-created, the
// cached state is sent to the new device and the graphs are refilled from their sources. The
// same rebuild serves a change of screen mode.
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"

#include "NmGraphics.h"
#include "NmInput.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmMemImg.h"
#include "NmModel.h"
#include "Nimbal.h"

#include <cstring>

namespace Nimbal {

int (*Graphics_D3D9_CooperativeLevelCheck)() = D3D9Dev_TestCooperativeLevel;
int D3D9RebuildFailed = 0;

namespace {

// Texture transforms and address modes are re-sent for the stages the 2D and 3D paths use.
constexpr int kReappliedStages = 8;

void EndOpenScene()
{
    if (D3D9Obj_IsValid() && D3D9InScene) {
        D3D9Dev_EndScene();
        D3D9InScene = 0;
    }
}

// Byte of a 0-1 colour component, as the ambient colour was split into floats.
uint32_t ComponentByte(float value)
{
    const float scaled = value * 255.0f;
    return scaled <= 0.0f ? 0u : scaled >= 255.0f ? 255u : uint32_t(scaled);
}

// The texture transform of one stage as the cache holds it. A stage whose cache says "on"
// would be skipped by the setter's comparison, so the cache is cleared first.
void ReapplyTextureTransform(int stage)
{
    D3D9_FIXED_STATE &f = D3D9FixedState;
    if (stage >= D3D9MaxTextureBlendStages)
        return;
    const int on = f.TextureTransformOn[stage];
    MAT4F matrix;
    static_assert(sizeof matrix == sizeof f.TextureMatrices[stage]);
    std::memcpy(&matrix, &f.TextureMatrices[stage], sizeof matrix);
    f.TextureTransformOn[stage] = on == 1 ? 0 : 1;
    Graphics_D3D9_State_SetTextureTransform(on, &matrix, stage);
}

void ReapplySamplerFilters()
{
    GRAPHICS_D3D9_STATE &s = D3D9State;
    if (s.FilterMode != 3) {
        Graphics_D3D9_State_SetFilterMode(s.FilterMode);
        return;
    }
    // Mode 3: every sampler keeps a filter of its own.
    for (int sampler = 0; sampler < kD3D9MaxSamplers; sampler++) {
        Graphics_D3D9_State_SetSampleFilter(sampler, D3DSAMP_MAGFILTER, int(s.MagFilter[sampler]));
        Graphics_D3D9_State_SetSampleFilter(sampler, D3DSAMP_MINFILTER, int(s.MinFilter[sampler]));
        Graphics_D3D9_State_SetSampleFilter(sampler, D3DSAMP_MIPFILTER, int(s.MipFilter[sampler]));
    }
}

void ReapplyAnisotropy()
{
    GRAPHICS_D3D9_STATE &s = D3D9State;
    if (s.MaxAnisotropyAll != -1) {
        Graphics_D3D9_State_SetMaxAnisotropy(s.MaxAnisotropyAll, -1);
        return;
    }
    for (int sampler = 0; sampler < kD3D9MaxSamplers; sampler++)
        Graphics_D3D9_State_SetMaxAnisotropy(s.MaxAnisotropy[sampler], sampler);
}

}  // namespace

void Graphics_Backend_OnActivate_D3D9()
{
    if (!D3D9Dev_IsValid()) {
        // Nothing else would ever make the device again: drawing and presentation would stay
        // dead for the rest of the run.
        if (D3D9RebuildFailed)
            Graphics_Screen_RestoreDevice();
        return;
    }
    EndOpenScene();
    if (Graphics_D3D9_CooperativeLevelCheck() != 0)
        Graphics_Screen_RestoreDevice();
}

int Graphics_Backend_SetDialogBoxMode_D3D9(int flag)
{
    if (!D3D9Dev_IsValid())
        return 0;
    EndOpenScene();
    D3D9Dev_SetDialogBoxMode(flag ? TRUE : FALSE);
    return 0;
}

int Graphics_Backend_RebuildSystem_D3D9(int mode, int width, int height, int colorBits, int rate)
{
    static const GRAPHICS_REBUILD_STEPS steps = {
        Graphics_D3D9_Initialize,
        [] {
            // The sub back buffer went with the old device. Made now, before draw target 0 is
            // bound: bound later, target 0 would be the real back buffer, and every present
            // would copy the stale sub back buffer over what was drawn.
            Graphics_D3D9_SetupSubBackBuffer();
            Graphics_D3D9_RecreateDeviceObjects();
        },
        [] { Graphics_D3D9_ReapplyDeviceSettings(); },
        [] { Graphics_D3D9_State_ReapplyAll(); },
        L"Direct3D9 デバイスの再作成に失敗しました\n",
        &D3D9RebuildFailed,
        1,
        1,
        0,
    };
    return Graphics_Screen_RebuildSystem(steps, mode, width, height, colorBits, rate);
}

int Graphics_D3D9_ReapplyDeviceSettings()
{
    if (!D3D9Dev_IsValid())
        return -1;
    GRAPHICS_D3D9_STATE &s = D3D9State;
    const GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    const D3D9_FIXED_STATE &f = D3D9FixedState;
    const GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;

    D3D9Dev_SetRenderState(D3DRS_DITHERENABLE, FALSE);
    s.ForceReapply = 1;
    s.StateChanged = 1;
    D3D9DrawParams.Texture = nullptr;
    D3D9Batch.Count = 0;

    const int custom[7] = {dp.CustomBlend[0], dp.CustomBlend[1], dp.CustomBlend[2], dp.CustomBlend[3],
                           dp.CustomBlend[4], dp.CustomBlend[5], dp.CustomBlend[6]};
    Graphics_D3D9_DrawParam_SetBlend(dp.BlendMode, custom, dp.ColorKeyCutout, dp.TextureAlphaBlend);
    Graphics_D3D9_DrawParam_SetAlphaOnlyTexture(dp.AlphaOnlyTexture);
    Graphics_D3D9_DrawParam_SetKeepTargetAlpha(dp.KeepTargetAlpha);

    Graphics_D3D9_State_SetCullMode(s.CullMode);
    ReapplySamplerFilters();
    Graphics_D3D9_State_SetShadeMode(s.ShadeMode);
    ReapplyAnisotropy();
    Graphics_D3D9_State_SetCullMode(s.CullMode);
    for (int sampler = 0; sampler < kReappliedStages; sampler++)
        Graphics_D3D9_State_SetTextureAddressUVW(s.AddressU[sampler], s.AddressV[sampler], s.AddressW[sampler],
                                                 sampler);
    for (int stage = 0; stage < kReappliedStages; stage++)
        ReapplyTextureTransform(stage);
    Graphics_D3D9_State_SetFogEnable(s.FogEnable);
    Graphics_D3D9_State_SetFogVertexMode(s.FogVertexMode);
    Graphics_D3D9_State_SetFogColor(s.FogColor);
    Graphics_D3D9_State_SetFogStartEnd(s.FogStart, s.FogEnd);
    Graphics_D3D9_State_SetFogDensity(s.FogDensity);

    Graphics_D3D9_State_SetDepthEnable(s.DepthEnable == 1 ? 1 : 0);
    Graphics_D3D9_State_SetDepthWriteEnable(s.DepthWriteEnable);
    Graphics_D3D9_State_SetDepthFunc(s.DepthFunc);
    Graphics_D3D9_State_SetDepthBias(s.DepthBias);
    Graphics_D3D9_State_SetFillMode(s.FillMode);

    SetMatrixWorldDouble(t.World);
    SetMatrixViewDouble(t.View);
    const MAT4D projection = t.Projection;
    Graphics_Camera_ApplyProjectionMatrix(&projection);
    SetMatrixViewportDouble(t.Viewport);

    const D3DMATERIAL9 material = f.Material;
    float extra[4] = {f.MaterialExtra[0], f.MaterialExtra[1], f.MaterialExtra[2], f.MaterialExtra[3]};
    Graphics_D3D9_State_SetMaterial(&material, extra);
    Graphics_D3D9_State_SetSpecularEnable(s.SpecularEnable);
    // 255 marks a source never set on this device: nothing to put back.
    if (s.UseVertexDiffuse != 255)
        Graphics_D3D9_State_SetUseVertexDiffuse(s.UseVertexDiffuse);
    if (s.UseVertexSpecular != 255)
        Graphics_D3D9_State_SetUseVertexSpecular(s.UseVertexSpecular);

    const float *ambient = f.GlobalAmbient;
    Graphics_D3D9_State_SetAmbientColor(ComponentByte(ambient[3]) << 24 | ComponentByte(ambient[0]) << 16 |
                                        ComponentByte(ambient[1]) << 8 | ComponentByte(ambient[2]));

    if (D3D9Dev_IsValid()) {
        Graphics_D3D9_Shader_UpdateSelectionIndexes();
        D3D9Dev_SetRenderState(D3DRS_LIGHTING, DWORD(s.LightingEnable));
    }
    for (int index = 0; index < kD3D9MaxLights; index++) {
        if (f.Lights[index].Type == 0)
            continue;
        const D3DLIGHT9 light = f.Lights[index];
        Graphics_D3D9_State_SetLight(index, &light);
        Graphics_D3D9_State_SetLightEnable(index, s.LightEnabled[index]);
    }

    const RECT &area = GraphicsDrawState.DrawArea;
    const D3DVIEWPORT9 viewport = {DWORD(area.left), DWORD(area.top), DWORD(area.right - area.left),
                                   DWORD(area.bottom - area.top), 0.0f, 1.0f};
    Graphics_D3D9_State_SetViewport(&viewport);
    EndOpenScene();
    Graphics_D3D9_State_SetScissorRect(&area);

    const int stages = D3D9MaxTextureBlendStages < kD3D9MaxSamplers ? D3D9MaxTextureBlendStages : kD3D9MaxSamplers;
    for (int stage = 0; stage < stages; stage++) {
        D3D9Dev_SetTextureStageState(DWORD(stage), D3DTSS_TEXCOORDINDEX, DWORD(stage));
        s.Stages[stage].TexCoordIndex = stage;
    }

    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 0);
    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
    Graphics_D3D9_State_ReapplyAll();
    s.ForceReapply = 0;
    return 0;
}

}  // namespace Nimbal
