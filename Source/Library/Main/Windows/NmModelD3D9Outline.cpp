// Direct3D 9 toon outline pass: each outlined tri-list of a toon mesh drawn again with its
// outline indices, pushed out along its normals by a width kept at least a few pixels wide,
// through the outline shaders or from outline vertices built on the CPU.
#include "NmModelD3D9.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9Shader.h"
#include "Nimbal.h"

#include <cstring>

namespace Nimbal {

namespace {

enum : int {
    kOutlineTexturesNone = -1,
    kOutlineTexturesFixed = 0,
    kOutlineTexturesShaders = 1,
};

bool OutlineSwitchedOn(const MODEL_HANDLE_DATA &model)
{
    switch (ModelSystem.ModelsUseUserShaders) {
    case 0:
        return !model.OutlineDisabled;
    case 1:
        return !model.UserShaderOutlineDisabled;
    default:
        return false;
    }
}

bool DrawWithOutlineShaders(MODEL_D3D9_MESH_DRAW &draw, int index, int outlineNumber, int skinning, int instanced,
                            int *mode)
{
    const MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    const int declared = outlineNumber + 320 * skinning;
    int vs = declared, ps = 0;
    if (!NMD_D3D9_BindUserShaders(&vs, &ps))
        return false;
    if (!Graphics_D3D9_ModelShader_Select(vs, 8 * skinning, ps, 0))
        return false;
    Graphics_D3D9_State_SetModelVertexDeclaration(declared / 160 % 2, declared / 320 % 3, 1);
    const int baseVertex = NMD_D3D9_BindListBuffers(draw, index);
    if (*mode != kOutlineTexturesShaders) {
        if (ModelSystem.NoTextureGraph[0] < 0) {
            NMD_CreateNoTextureGraphs();
            Graphics_D3D9_Scene_Begin();
        }
        draw.Blend.StageCount = 3;
        draw.Blend.Stages[0].Texture =
            ModelSystem.NoTextureGraph[0] >= 0 ? uint64_t(uint32_t(ModelSystem.NoTextureGraph[0])) : 0;
        draw.Blend.Stages[0].TexCoordIndex = 0;
        Graphics_D3D9_State_SetCustomBlend(&draw.Blend, 1, 1, 1);
        Graphics_D3D9_State_ResetTexCoordIndex();
        *mode = kOutlineTexturesShaders;
    }
    NMD_D3D9_DrawWithShaders(draw, index, instanced, baseVertex, list.OutlineStartIndex, list.OutlineIndexCount);
    return true;
}

// The outline vertices from the software vertices (frame space for a rigid list, world space
// for a skinned one) and their draw.
void DrawOutlineVertices(const MODEL_MESH &mesh, MODELBASE_TRILIST &list, float width)
{
    const uint32_t color = NMD_D3D9_OutlineColor(mesh.Material->OutlineColor);
    uint8_t *out = NMD_D3D9_OutlineVertexArray(&list);
    const auto *soft = static_cast<const uint8_t *>(list.DrawVertices);
    for (int v = 0; v < list.VertexCount; v++, out += 16, soft += list.DrawVertexSize) {
        float p[3], n[3];
        std::memcpy(p, soft, 12);
        std::memcpy(n, soft + 12, 12);
        const float pushed[3] = {p[0] + width * n[0], p[1] + width * n[1], p[2] + width * n[2]};
        std::memcpy(out, pushed, 12);
        std::memcpy(out + 12, &color, 4);
    }
    Graphics_D3D9_State_SetVertexShader(nullptr, 0);
    Graphics_D3D9_State_SetPixelShader(nullptr, 0);
    Graphics_D3D9_State_SetIndexBuffer(nullptr);
    Graphics_D3D9_State_SetVertexBuffer(nullptr, 0);
    NMD_D3D9_SetSoftVertexFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    D3D9Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(list.VertexCount), UINT(list.OutlineIndexCount / 3),
                                   list.OutlineIndices, D3DFMT_INDEX16, NMD_D3D9_OutlineVertexArray(&list), 16);
    D3D9DrawCallCount++;
}

// The fixed-function outline set-up: its texture stages once per pass, no shaders.
void EnterFixedOutline(MODEL_D3D9_MESH_DRAW &draw, int *mode)
{
    if (*mode != kOutlineTexturesFixed) {
        NMD_D3D9_Outline_SetupTextures(&draw.Blend, *draw.Mesh);
        *mode = kOutlineTexturesFixed;
    }
    Graphics_D3D9_State_ClearVertexShader(0);
    Graphics_D3D9_State_ClearPixelShader(0);
}

void DrawOutlineOnCpu(MODEL_D3D9_MESH_DRAW &draw, int index, bool skinned, float width, int *mode)
{
    MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    if (!skinned)
        NMD_D3D9_LoadFrameWorld(draw.Frame);
    EnterFixedOutline(draw, mode);
    if (skinned)
        NMD_D3D9_LoadIdentityWorld();
    if (!NMD_D3D9_TriList_CreateSoftVertices(&list) || !NMD_D3D9_TriList_CreateOutlineVertices(&list))
        return;
    // A list the main pass did not skin on the CPU in this draw (drawn with shaders, or not
    // drawn at all) is skinned here rather than outlined from stale vertices.
    if (skinned && NMD_D3D9_SkinSoftVertices(draw, index) != 0)
        return;
    DrawOutlineVertices(*draw.Mesh, list, width);
}

// The outline of each instance of a list of an instanced base, the instance placed as the main
// pass places it; none at the model's own pose.
void DrawInstanceOutlinesOnCpu(MODEL_D3D9_MESH_DRAW &draw, int index, float width, int *mode)
{
    MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    if (draw.Model->InstanceCount <= 0)
        return;
    EnterFixedOutline(draw, mode);
    if (!NMD_D3D9_TriList_CreateSoftVertices(&list) || !NMD_D3D9_TriList_CreateOutlineVertices(&list))
        return;
    MAT4F world;
    for (int i = 0; i < draw.Model->InstanceCount; i++) {
        if (NMD_D3D9_PlaceInstance(draw, index, i, &world) != 0)
            return;
        DrawOutlineVertices(*draw.Mesh, list, width);
    }
}

// An outline drawn from outline vertices built on the CPU.
void OutlineOnCpu(MODEL_D3D9_MESH_DRAW &draw, int index, bool skinned, float width, int *mode)
{
    if (draw.Base->InstancedDrawing)
        DrawInstanceOutlinesOnCpu(draw, index, width, mode);
    else
        DrawOutlineOnCpu(draw, index, skinned, width, mode);
}

void OutlineList(MODEL_D3D9_MESH_DRAW &draw, int index, int outlineNumber, float width, int *mode)
{
    const MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    if (list.OutlineIndexCount == 0)
        return;
    const bool buffers = NMD_D3D9_HasDeviceBuffers(list) != 0;
    const int instanced = draw.Base->InstancedDrawing ? 1 : 0;
    switch (list.VertexType) {
    case MODEL_VERTEX_RIGID:
        if (!buffers || !DrawWithOutlineShaders(draw, index, outlineNumber, instanced, instanced, mode))
            OutlineOnCpu(draw, index, false, width, mode);
        return;
    case MODEL_VERTEX_4BONE:
    case MODEL_VERTEX_8BONE:
        if (!buffers || !DrawWithOutlineShaders(draw, index, outlineNumber, list.VertexType, instanced, mode))
            OutlineOnCpu(draw, index, true, width, mode);
        return;
    case MODEL_VERTEX_FREEBONE:
        OutlineOnCpu(draw, index, true, width, mode);
        return;
    default:
        return;
    }
}

}  // namespace

void NMD_D3D9_DrawOutlinePass(MODEL_D3D9_MESH_DRAW &draw)
{
    const MODEL_MESH &mesh = *draw.Mesh;
    const MODEL_MATERIAL &material = *mesh.Material;
    const int type = material.BaseMaterial->MaterialType;
    if (!OutlineSwitchedOn(*draw.Model) || (type != 1 && type != 2) || GraphicsDrawState.ShadowMapDrawing)
        return;
    if (material.OutlineWidth > 1e-6f || material.OutlineMinDotWidth > 1e-6f) {
        const float width = NMD_OutlineScreenWidth(*draw.Frame, material.OutlineWidth, material.OutlineMinDotWidth);
        const int outlineNumber = NMD_D3D9_OutlineVertexShaderNumber(D3D9State.FogEnable ? D3D9State.FogVertexMode : 0, 0);
        NMD_D3D9_Outline_SetupMaterial(&draw.Blend, mesh, width);
        int mode = kOutlineTexturesNone;
        const MODELBASE_MESH &baseMesh = *mesh.BaseMesh;
        for (int i = 0; i < baseMesh.TriListCount; i++)
            if (draw.Selector < 0 || i == draw.Selector)
                OutlineList(draw, i, outlineNumber, width, &mode);
    }
    EnableLighting(GraphicsDrawState.LightingOn);
}

}  // namespace Nimbal
