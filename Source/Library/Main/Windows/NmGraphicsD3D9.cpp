// Direct3D 9 renderer: its side of the renderer interface.
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"

namespace Nimbal {

namespace {

GRAPHICS_BACKEND_TABLE MakeTable()
{
    GRAPHICS_BACKEND_TABLE table = {};
    table.GraphTextureRecordSize = int(sizeof(GRAPH_TEXTURE_D3D9));
    table.Graphics_Backend_IsDeviceValid = Graphics_Backend_IsDeviceValid_D3D9;
    table.Graphics_Backend_ReleaseDevice = Graphics_Backend_ReleaseDevice_D3D9;
    table.Graphics_Backend_Terminate = Graphics_Backend_Terminate_D3D9;
    table.Graphics_Backend_ReleaseSysMemCaches = Graphics_Backend_ReleaseSysMemCaches_D3D9;
    table.Graphics_Backend_ProcessSysMemCaches = Graphics_Backend_ProcessSysMemCaches_D3D9;
    table.Graphics_Backend_CheckTextureSourceFormat = Graphics_Backend_CheckTextureSourceFormat_D3D9;
    table.Graphics_Backend_BlitImageToGraph = Graphics_Backend_BlitImageToGraph_D3D9;
    table.Graphics_Backend_CreateGraphTextures = Graphics_Backend_CreateGraphTextures_D3D9;
    table.Graphics_Backend_ReleaseGraphTextures = Graphics_Backend_ReleaseGraphTextures_D3D9;
    table.Graphics_Backend_FillGraphColor = Graphics_Backend_FillGraphColor_D3D9;
    table.Graphics_Backend_CopyToBackBuffer = Graphics_Backend_CopyToBackBuffer_D3D9;
    table.Graphics_Backend_FlushVertices = Graphics_Backend_FlushVertices_D3D9;
    table.DrawColor = &D3D9Batch.DrawColor;
    table.Graphics_Backend_SetupDevice = Graphics_Backend_SetupDevice_D3D9;
    table.Graphics_Backend_SetBlendGraph = Graphics_Backend_SetBlendGraph_D3D9;
    table.Graphics_Backend_DrawImage = Graphics_Backend_DrawImage_D3D9;
    table.Graphics_Backend_DrawImageStretched = Graphics_Backend_DrawImageStretched_D3D9;
    table.Graphics_Backend_DrawImageRotated = Graphics_Backend_DrawImageRotated_D3D9;
    table.Graphics_Backend_DrawFilledRect = Graphics_Backend_DrawFilledRect_D3D9;
    table.Graphics_Backend_DrawRectOutline = Graphics_Backend_DrawRectOutline_D3D9;
    table.Graphics_Backend_DrawImageQuad = Graphics_Backend_DrawImageQuad_D3D9;
    table.Graphics_Backend_DrawUserVertices = Graphics_Backend_DrawUserVertices_D3D9;
    table.Graphics_Backend_DrawCircle = Graphics_Backend_DrawCircle_D3D9;
    table.Graphics_Backend_DrawCircleThick = Graphics_Backend_DrawCircleThick_D3D9;
    table.Graphics_Backend_DrawImageSimpleQuad = Graphics_Backend_DrawImageSimpleQuad_D3D9;
    table.Graphics_Backend_SetDrawTarget = Graphics_Backend_SetDrawTarget_D3D9;
    table.Graphics_Backend_AfterSetDrawTarget = Graphics_Backend_AfterSetDrawTarget_D3D9;
    table.Graphics_Backend_SetRenderTargetSlot = Graphics_Backend_SetRenderTargetSlot_D3D9;
    table.Graphics_Backend_SetupDepthBuffer = Graphics_Backend_SetupDepthBuffer_D3D9;
    table.Graphics_Backend_ClearTarget = Graphics_Backend_ClearTarget_D3D9;
    table.Graphics_Backend_CopyTargetToGraph = Graphics_Backend_CopyTargetToGraph_D3D9;
    table.Graphics_Backend_LockTarget = Graphics_Backend_LockTarget_D3D9;
    table.Graphics_Backend_UnlockTarget = Graphics_Backend_UnlockTarget_D3D9;
    table.Graphics_Backend_ReadTargetPixel = Graphics_Backend_ReadTargetPixel_D3D9;
    table.Graphics_Backend_RefreshTargetState = Graphics_Backend_RefreshTargetState_D3D9;
    table.Graphics_Backend_SetTextureFilterMode = Graphics_Backend_SetTextureFilterMode_D3D9;
    table.Graphics_Backend_SetFogColor = Graphics_Backend_SetFogColor_D3D9;
    table.Graphics_Backend_SetFogOn = Graphics_Backend_SetFogOn_D3D9;
    table.Graphics_Backend_SetFogMode = Graphics_Backend_SetFogMode_D3D9;
    table.Graphics_Backend_SetFogRange = Graphics_Backend_SetFogRange_D3D9;
    table.Graphics_Backend_SetMaxAnisotropy = Graphics_Backend_SetMaxAnisotropy_D3D9;
    table.Graphics_Backend_SetTextureAddressUV = Graphics_Backend_SetTextureAddressUV_D3D9;
    table.Graphics_Backend_SetTextureTransform = Graphics_Backend_SetTextureTransform_D3D9;
    table.Graphics_Backend_SetViewTransform = Graphics_Backend_SetViewTransform_D3D9;
    table.Graphics_Backend_SetWorldTransform = Graphics_Backend_SetWorldTransform_D3D9;
    table.Graphics_Backend_DeviceSetViewMatrix = Graphics_Backend_SetViewTransform_D3D9;
    table.Graphics_Backend_DeviceSetWorldMatrix = Graphics_Backend_SetWorldTransform_D3D9;
    table.Graphics_Backend_SetProjectionTransform = Graphics_Backend_SetProjectionTransform_D3D9;
    table.Graphics_Backend_EnableLight = Graphics_Backend_EnableLight_D3D9;
    table.Graphics_Backend_SetLightParams = Graphics_Backend_SetLightParams_D3D9;
    table.Graphics_Backend_SetLightingOn = Graphics_Backend_SetLightingOn_D3D9;
    table.Graphics_Backend_SetClipRect = Graphics_Backend_SetClipRect_D3D9;
    table.Graphics_Backend_SetAddedColor = Graphics_Backend_SetAddedColor_D3D9;
    table.Graphics_Backend_ReapplyDrawSettings = Graphics_Backend_ReapplyDrawSettings_D3D9;
    table.Graphics_Backend_InitPhase0 = Graphics_Backend_InitPhase0_D3D9;
    table.Graphics_Backend_InitPhase1 = Graphics_Backend_InitPhase1_D3D9;
    table.Graphics_Backend_Present = Graphics_Backend_Present_D3D9;
    table.Graphics_Backend_GetDirectDraw7 = Graphics_Backend_GetDirectDraw7_D3D9;
    table.Graphics_Backend_CheckDepthBufferGraph = Graphics_Backend_CheckDepthBufferGraph_D3D9;
    table.Graphics_Backend_GetShaderModelVersion = Graphics_D3D9_GetShaderModelVersion;
    table.Graphics_Backend_CreateShader = Graphics_Backend_CreateShader_D3D9;
    table.Graphics_Backend_ReleaseShader = Graphics_Backend_ReleaseShader_D3D9;
    table.Graphics_Backend_RefreshShaderSelection = Graphics_Backend_RefreshShaderSelection_D3D9;
    table.Graphics_Backend_InvalidateShaderSelection = Graphics_Backend_InvalidateShaderSelection_D3D9;
    table.Graphics_Backend_RefreshLightConstants = Graphics_Backend_RefreshLightConstants_D3D9;
    table.Graphics_Backend_RefreshShadowMapConstants = Graphics_Backend_RefreshShadowMapConstants_D3D9;
    table.Graphics_Backend_ReleaseShadowMap = Graphics_Backend_ReleaseShadowMap_D3D9;
    table.Graphics_Backend_OnActivate = Graphics_Backend_OnActivate_D3D9;
    table.Graphics_Backend_RebuildSystem = Graphics_Backend_RebuildSystem_D3D9;
    table.Graphics_Backend_SetDialogBoxMode = Graphics_Backend_SetDialogBoxMode_D3D9;
    return table;
}

}  // namespace

const GRAPHICS_BACKEND_TABLE Graphics_D3D9_BackendTable = MakeTable();

}  // namespace Nimbal
