// Direct3D 9 renderer: its side of the renderer interface.
#include "NmGraphicsD3D9.h"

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
    table.Graphics_Backend_InitPhase0 = Graphics_Backend_InitPhase0_D3D9;
    table.Graphics_Backend_InitPhase1 = Graphics_Backend_InitPhase1_D3D9;
    table.Graphics_Backend_Present = Graphics_Backend_Present_D3D9;
    table.Graphics_Backend_GetDirectDraw7 = Graphics_Backend_GetDirectDraw7_D3D9;
    table.Graphics_Backend_CheckDepthBufferGraph = Graphics_Backend_CheckDepthBufferGraph_D3D9;
    table.Graphics_Backend_GetShaderModelVersion = Graphics_D3D9_GetShaderModelVersion;
    return table;
}

}  // namespace

const GRAPHICS_BACKEND_TABLE Graphics_D3D9_BackendTable = MakeTable();

}  // namespace Nimbal
