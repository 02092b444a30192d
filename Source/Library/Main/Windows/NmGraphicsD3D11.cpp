// Direct3D 11 renderer: its side of the renderer interface.
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11Draw.h"
#include "NmGraphicsD3D11Filter.h"
#include "NmGraphicsD3D11Mask.h"
#include "NmModelD3D11.h"

#include "NmGraphicsD3D11Target.h"

namespace Nimbal {

int Graphics_Backend_InvalidateShaderSelection_D3D11()
{
    D3D11DrawSettings.ShaderChoiceDirty = 1;
    D3D11StateChanged = 1;
    return 0;
}

namespace {

#define NM_BACKEND_SUFFIX D3D11

// Entries served by a function of another name.
constexpr auto Graphics_D3D11_RefreshDrawColor_D3D11 = Graphics_D3D11_RefreshDrawColor;

// What this renderer does not provide yet: these give the interface's no-renderer results.
// System-memory caches and movie frames.
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_ReleaseSysMemCaches)
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_ProcessSysMemCaches)
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_UploadMovieFrame)
// Dialog-box mode and DirectDraw are the other renderer's; the depth-graph check needs no
// answer of its own here.
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_SetDialogBoxMode)
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_GetDirectDraw7)
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_CheckDepthBufferGraph)

GRAPHICS_BACKEND_TABLE MakeTable()
{
    GRAPHICS_BACKEND_TABLE table = {};
    table.GraphTextureRecordSize = int(sizeof(GRAPH_TEXTURE_D3D11));
    NM_GRAPHICS_BACKEND_FILL(table);
    return table;
}

#undef NM_BACKEND_SUFFIX

}  // namespace

const GRAPHICS_BACKEND_TABLE Graphics_D3D11_BackendTable = MakeTable();

}  // namespace Nimbal
