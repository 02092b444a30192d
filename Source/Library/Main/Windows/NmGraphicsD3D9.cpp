// Direct3D 9 renderer: its side of the renderer interface.
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Filter.h"
#include "NmGraphicsD3D9Mask.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmImageFilter.h"
#include "NmModelD3D9.h"

namespace Nimbal {

namespace {

#define NM_BACKEND_SUFFIX D3D9

// Entries served by a function of another name.
constexpr auto Graphics_Backend_DeviceSetWorldMatrix_D3D9 = Graphics_Backend_SetWorldTransform_D3D9;
constexpr auto Graphics_Backend_DeviceSetViewMatrix_D3D9 = Graphics_Backend_SetViewTransform_D3D9;
constexpr auto Graphics_Backend_GetShaderModelVersion_D3D9 = Graphics_D3D9_GetShaderModelVersion;

// What this renderer does not provide: these give the interface's no-renderer results.
// Constant buffers, movie frames and the other renderer's own entry.
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_ReleaseConstantBuffer)
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_UploadMovieFrame)
NM_BACKEND_NOT_PROVIDED(Graphics_D3D11_RefreshDrawColor)
// Models: nothing to do after a model's meshes.
NM_BACKEND_NOT_PROVIDED(NMD_Backend_EndRender)
NM_BACKEND_NOT_PROVIDED(NMD_Backend_Terminate)

GRAPHICS_BACKEND_TABLE MakeTable()
{
    GRAPHICS_BACKEND_TABLE table = {};
    table.GraphTextureRecordSize = int(sizeof(GRAPH_TEXTURE_D3D9));
    table.DrawColor = &D3D9Batch.DrawColor;
    NM_GRAPHICS_BACKEND_FILL(table);
    return table;
}

#undef NM_BACKEND_SUFFIX

}  // namespace

const GRAPHICS_BACKEND_TABLE Graphics_D3D9_BackendTable = MakeTable();

}  // namespace Nimbal
