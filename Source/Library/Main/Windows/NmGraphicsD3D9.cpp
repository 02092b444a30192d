// Direct3D 9 renderer: its side of the renderer interface.
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Mask.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmImageFilter.h"

namespace Nimbal {

namespace {

#define NM_BACKEND_SUFFIX D3D9

// Entries served by a function of another name.
constexpr auto Graphics_Backend_DeviceSetWorldMatrix_D3D9 = Graphics_Backend_SetWorldTransform_D3D9;
constexpr auto Graphics_Backend_DeviceSetViewMatrix_D3D9 = Graphics_Backend_SetViewTransform_D3D9;
constexpr auto Graphics_Backend_GetShaderModelVersion_D3D9 = Graphics_D3D9_GetShaderModelVersion;

// What this renderer does not provide: these give the interface's no-renderer results.
// Vertex, index and constant buffers, movie frames and the other renderer's own entry.
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_WriteVertexBuffer)
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_WriteIndexBuffer)
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_ReleaseIndexBuffer)
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_ReleaseConstantBuffer)
NM_BACKEND_NOT_PROVIDED(Graphics_Backend_UploadMovieFrame)
NM_BACKEND_NOT_PROVIDED(Graphics_D3D11_RefreshDrawColor)
// Image blends and filters. Until the device runs their passes every pass fails; the run
// steps serve the CPU path (programmable shaders off), which writes the destination itself.
int ImageFilter_Backend_RectBlitBegin_D3D9(IMGFILTER_RUN *, IMGFILTER_PARAM *)
{
    return 0;
}
int ImageFilter_Backend_PrepareDest_D3D9(IMGFILTER_RUN *run, int *, int *dest)
{
    if (ProgrammableShaderUse)
        return -1;
    *dest = run->DestHandle;
    return 0;
}
int ImageFilter_Backend_FinishDest_D3D9(IMGFILTER_RUN *, int, int)
{
    return 0;
}
int ImageFilter_Backend_RectBlitEnd_D3D9()
{
    return 0;
}
int ImageBlend_Backend_Basic_D3D9(IMGFILTER_RUN *)
{
    return -1;
}
int ImageBlend_Backend_ChannelMix_D3D9(IMGFILTER_RUN *, int, int, int, int, int)
{
    return -1;
}
int ImageFilter_Backend_Mono_D3D9(IMGFILTER_RUN *, float, float)
{
    return -1;
}
int ImageFilter_Backend_Gauss_D3D9(IMGFILTER_RUN *, int, float, const float *)
{
    return -1;
}
int ImageFilter_Backend_DownScale_D3D9(IMGFILTER_RUN *, int)
{
    return -1;
}
int ImageFilter_Backend_BrightClip_D3D9(IMGFILTER_RUN *, int, float, int, const float *, int)
{
    return -1;
}
int ImageFilter_Backend_BrightScale_D3D9(IMGFILTER_RUN *, int, int, int)
{
    return -1;
}
int ImageFilter_Backend_Hsb_D3D9(IMGFILTER_RUN *, int, float, float, float, int)
{
    return -1;
}
int ImageFilter_Backend_Invert_D3D9(IMGFILTER_RUN *, int)
{
    return -1;
}
int ImageFilter_Backend_Level_D3D9(IMGFILTER_RUN *, float, float, float, float, float, int)
{
    return -1;
}
int ImageFilter_Backend_TwoColor_D3D9(IMGFILTER_RUN *, float, const float *, const float *, int)
{
    return -1;
}
int ImageFilter_Backend_GradientMap_D3D9(IMGFILTER_RUN *, int, int, int)
{
    return -1;
}
int ImageFilter_Backend_Replace_D3D9(IMGFILTER_RUN *, uint32_t, uint32_t, int)
{
    return -1;
}
int ImageFilter_Backend_PremulAlpha_D3D9(IMGFILTER_RUN *)
{
    return -1;
}
int ImageFilter_Backend_InterpAlpha_D3D9(IMGFILTER_RUN *)
{
    return -1;
}
int ImageFilter_Backend_YuvToRgb_D3D9(IMGFILTER_RUN *, int)
{
    return -1;
}
int ImageFilter_Backend_BicubicScale_D3D9(IMGFILTER_RUN *, int, int)
{
    return -1;
}
int ImageFilter_Backend_Lanczos3Scale_D3D9(IMGFILTER_RUN *, int, int)
{
    return -1;
}
// Ambient occlusion and float colour scaling are the Direct3D 11 renderer's alone: no pass here.
int ImageFilter_Backend_FloatColorScale_D3D9(IMGFILTER_RUN *, const float *, const float *)
{
    return -1;
}
int ImageFilter_Backend_Ssao_D3D9(IMGFILTER_RUN *, int, float, float, float, float, uint32_t, float, int)
{
    return -1;
}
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
