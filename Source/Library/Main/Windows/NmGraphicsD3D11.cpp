// Direct3D 11 renderer: its side of the renderer interface.
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11Draw.h"
#include "NmGraphicsD3D11Mask.h"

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
// Image blends and filters. A pass not run on the device must fail its filter rather than give
// the no-renderer 0, which would report an image as filtered that was left as it was.
template <typename Entry>
struct D3D11_REFUSED_PASS;
template <typename... Args>
struct D3D11_REFUSED_PASS<int (*)(Args...)>
{
    static int Run(Args...) { return -1; }
};
#define NM_D3D11_REFUSED_PASS(Stem)                                                                    \
    constexpr auto NM_BACKEND_PASTE(Stem, NM_BACKEND_SUFFIX) =                                         \
        &D3D11_REFUSED_PASS<decltype(GRAPHICS_BACKEND_TABLE::Stem)>::Run;
NM_D3D11_REFUSED_PASS(ImageBlend_Backend_Basic)
NM_D3D11_REFUSED_PASS(ImageBlend_Backend_ChannelMix)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_Mono)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_Gauss)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_DownScale)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_BrightClip)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_BrightScale)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_Hsb)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_Invert)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_Level)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_TwoColor)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_GradientMap)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_Replace)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_PremulAlpha)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_InterpAlpha)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_YuvToRgb)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_BicubicScale)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_Lanczos3Scale)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_FloatColorScale)
NM_D3D11_REFUSED_PASS(ImageFilter_Backend_Ssao)
#undef NM_D3D11_REFUSED_PASS
// The run steps around the passes keep the plan and destination the front end made.
NM_BACKEND_NOT_PROVIDED(ImageFilter_Backend_PrepareDest)
NM_BACKEND_NOT_PROVIDED(ImageFilter_Backend_FinishDest)
NM_BACKEND_NOT_PROVIDED(ImageFilter_Backend_RectBlitBegin)
NM_BACKEND_NOT_PROVIDED(ImageFilter_Backend_RectBlitEnd)
// Models.
NM_BACKEND_NOT_PROVIDED(NMD_Backend_BeginRender)
NM_BACKEND_NOT_PROVIDED(NMD_Backend_DrawMesh)
NM_BACKEND_NOT_PROVIDED(NMD_Backend_EndRender)
NM_BACKEND_NOT_PROVIDED(NMD_Backend_SetupShapeVertices)
NM_BACKEND_NOT_PROVIDED(NMD_Backend_SetupBaseVertexBuffers)
NM_BACKEND_NOT_PROVIDED(NMD_Backend_SetupVertexBuffers)
NM_BACKEND_NOT_PROVIDED(NMD_Backend_FreeModelBaseData)
NM_BACKEND_NOT_PROVIDED(NMD_Backend_FreeBaseVertexBuffers)
NM_BACKEND_NOT_PROVIDED(NMD_Backend_FreeVertexBuffers)
NM_BACKEND_NOT_PROVIDED(NMD_Backend_Terminate)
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
