// Direct3D 11 model drawing: the renderer prepared once a model, each mesh's tri-lists drawn with
// their shaders, buffers and matrices (rigid, skinned in the shader, skinned on the CPU, and
// the instance copies of an instanced base), the toon outline pass, and the end of a model.
#include "NmModelD3D11.h"

#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmLog.h"
#include "NmMath.h"
#include "NmMemory.h"
#include "NmModelSkin.h"
#include "Nimbal.h"

#include <cstring>

namespace Nimbal {

namespace {

// What one DrawMesh works with.
struct MODEL_D3D11_DRAW
{
    MODEL_MESH *Mesh;
    MODEL_HANDLE_DATA *Model;
    MODELBASE_HANDLE_DATA *Base;
    // Double precision with a shadow map in use: matrices stay in world space.
    int ShadowMap;
};

D3D11_VS_CONST_BASE *TransformConstants11()
{
    return Graphics_D3D11_WriteConstants<D3D11_VS_CONST_BASE>(D3D11_CONSTBUFFER_VS_BASE);
}

D3D11_VS_CONST_BONES *PaletteConstants11()
{
    return Graphics_D3D11_WriteConstants<D3D11_VS_CONST_BONES>(D3D11_CONSTBUFFER_VS_BONES);
}

MAT4F IdentityMatrix11()
{
    MAT4F m;
    Mat4FIdentity(&m);
    return m;
}

// One matrix into three constant rows by the precision rules: a float copy, a conversion, or
// (double precision without a shadow map) the product with the view, so that the view becomes
// the identity and the camera's large coordinates cancel in double.
void PutModelMatrix11(float out[3][4], const MODEL_FRAME_MATRIX &matrix, int shadowMap, const MAT34D *view)
{
    if (!ModelMatricesDouble) {
        std::memcpy(out, matrix.F.m, sizeof(float) * 12);
        return;
    }
    MAT34D product;
    const MAT34D *source = &matrix.D;
    if (!shadowMap) {
        Mat34DMultiply(&product, &matrix.D, view);
        source = &product;
    }
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            out[r][c] = float(source->m[r][c]);
}

void SetIdentityView11()
{
    const MAT4F identity = IdentityMatrix11();
    Graphics_D3D11_State_SetViewMatrix(&identity);
}

void SetFrameMatrix11(const MODEL_FRAME_MATRIX &matrix, int shadowMap)
{
    MAT34D view;
    if (ModelMatricesDouble && !shadowMap)
        Mat4DToMat34D(&view, &GraphicsTransformState.View);
    if (D3D11_VS_CONST_BASE *c = TransformConstants11())
        PutModelMatrix11(c->World, matrix, shadowMap, &view);
    if (ModelMatricesDouble && !shadowMap)
        SetIdentityView11();
}

// The list's bones into palette matrices 0 on; false (with a log line) when the list names a
// bone outside the frame or more than the palette holds.
bool SetBoneMatrices11(const MODEL_FRAME &frame, const MODELBASE_TRILIST &list, int shadowMap)
{
    const MODEL_FRAME_MATRIX *palette[kModelMaxTriListBones];
    if (NMD_GatherPalette(list, frame, palette) != 0) {
        Log_AddUtf16(L"モデルのトライアングルリストのボーンがフレームのボーンの範囲を超えているため描画しません\n");
        return false;
    }
    MAT34D view;
    if (ModelMatricesDouble && !shadowMap)
        Mat4DToMat34D(&view, &GraphicsTransformState.View);
    if (D3D11_VS_CONST_BONES *c = PaletteConstants11())
        for (int j = 0; j < list.BoneCount; j++)
            PutModelMatrix11(c->Matrices[j], *palette[j], shadowMap, &view);
    if (ModelMatricesDouble && !shadowMap)
        SetIdentityView11();
    return true;
}

void DrawModelIndexed11(int count, int start, int baseVertex)
{
    Graphics_D3D11_State_Flush();
    D3D11Ctx_DrawIndexed(UINT(count), UINT(start), baseVertex);
    D3D11DrawCallCount++;
}

void RestoreView11()
{
    if (ModelMatricesDouble)
        Graphics_D3D11_State_SetViewMatrix(&GraphicsTransformState.ViewF);
}

// The instance copies of a list, InstanceCapacity of them a draw call, each from its block of
// the model's instance matrices (used as they are in both precisions).
void DrawInstances11(const MODEL_D3D11_DRAW &d, const MODELBASE_TRILIST &list, int count, int start, int baseVertex)
{
    const MODEL_HANDLE_DATA &model = *d.Model;
    const MODELBASE_HANDLE_DATA &base = *d.Base;
    const MODEL_FRAME &frame = *d.Mesh->Frame;
    if (model.InstanceCount <= 0)
        return;
    // Where each copy's matrices lie in an instance's block, checked before any is read.
    int sources[kModelMaxTriListBones];
    const int perCopy = NMD_InstanceMatrixSources(model, list, frame, sources);
    const bool fits = perCopy > 0 && list.InstanceCapacity >= 1 &&
                      int64_t(list.InstanceCapacity) * perCopy <= kModelMaxTriListBones;
    if (!fits) {
        Log_AddUtf16(L"モデルのインスタンス描画の行列がパレットに収まらないため描画しません\n");
        return;
    }
    const MAT34F *block = model.InstanceMatrices;
    for (int remaining = model.InstanceCount; remaining > 0;) {
        const int copies = remaining < list.InstanceCapacity ? remaining : list.InstanceCapacity;
        if (D3D11_VS_CONST_BONES *c = PaletteConstants11())
            for (int k = 0; k < copies; k++, block += base.InstanceMatrixCount)
                for (int j = 0; j < perCopy; j++)
                    std::memcpy(c->Matrices[k * perCopy + j], block[sources[j]].m, sizeof(float) * 12);
        DrawModelIndexed11(copies * count, start, baseVertex);
        remaining -= copies;
    }
}

// The instances of a CPU-skinned list of an instanced base, InstanceCapacity of them a draw
// call, each skinned by its block's copies of the frame's bones into a copy of the list.
void DrawSkinnedInstances11(const MODEL_D3D11_DRAW &d, MODELBASE_TRILIST &list, const MODEL_TRILIST &instance,
                            int count, int start)
{
    const MODEL_HANDLE_DATA &model = *d.Model;
    if (list.InstanceCapacity < 1)
        return;
    for (int first = 0; first < model.InstanceCount; first += list.InstanceCapacity) {
        const int copies =
            model.InstanceCount - first < list.InstanceCapacity ? model.InstanceCount - first : list.InstanceCapacity;
        if (NMD_D3D11_SoftwareSkin_UpdateInstances(list, model, *d.Mesh->Frame, instance, first, copies) != 0)
            return;
        DrawModelIndexed11(copies * count, start, int(list.BaseVertex));
    }
}

void DrawList11(const MODEL_D3D11_DRAW &d, int index, bool outline)
{
    MODELBASE_TRILIST &list = d.Mesh->BaseMesh->TriLists[index];
    const MODEL_TRILIST &instance = d.Mesh->TriLists[index];
    // A list the buffers refused (past the limits) has nothing to draw from.
    if (list.VertexType > MODEL_VERTEX_FREEBONE || list.BufferSet == nullptr)
        return;
    const int shaderType = list.VertexType == MODEL_VERTEX_RIGID && d.Base->InstancedDrawing ? 1 : list.VertexType;
    if (NMD_D3D11_ShaderSetup(*d.Mesh, shaderType, outline ? 1 : 0) == 0)
        return;
    const int count = outline ? list.OutlineIndexCount : list.IndexCount;
    const int start = outline ? list.OutlineStartIndex : list.StartIndex;
    const MODELBASE_VERTEXBUFFER_D3D11 *device = NMD_D3D11_BufferDevice(list.BufferSet);
    Graphics_D3D11_State_SetIndexBuffer(device->IndexBuffer, DXGI_FORMAT_R16_UINT);
    auto *own = instance.Buffers != nullptr ? static_cast<ID3D11Buffer *>(instance.Buffers->VertexBuffer) : nullptr;
    Graphics_D3D11_State_SetVertexBuffer(own != nullptr ? own : device->VertexBuffer, list.BufferSet->VertexStride);
    const int baseVertex = own != nullptr ? 0 : int(list.BaseVertex);
    const MODEL_FRAME &frame = *d.Mesh->Frame;

    if (list.VertexType == MODEL_VERTEX_FREEBONE) {
        const MAT4F identity = IdentityMatrix11();
        Graphics_D3D11_State_SetWorldMatrix(&identity);
        if (d.Base->InstancedDrawing) {
            DrawSkinnedInstances11(d, list, instance, count, start);
            return;
        }
        if (NMD_D3D11_SoftwareSkin_Update(*frame.BaseFrame, list, frame, instance) == -2)
            return;
        DrawModelIndexed11(count, start, int(list.BaseVertex));
        return;
    }
    if (d.Base->InstancedDrawing) {
        DrawInstances11(d, list, count, start, baseVertex);
        return;
    }
    if (list.VertexType != MODEL_VERTEX_RIGID && !SetBoneMatrices11(frame, list, d.ShadowMap))
        return;
    SetFrameMatrix11(frame.LocalWorldMatrix, d.ShadowMap);
    DrawModelIndexed11(count, start, baseVertex);
    if (!d.ShadowMap)
        RestoreView11();
}

bool OutlineWanted11(const MODEL_D3D11_DRAW &d)
{
    const MODEL_HANDLE_DATA &model = *d.Model;
    const MODEL_MATERIAL &material = *d.Mesh->Material;
    const int user = ModelSystem.ModelsUseUserShaders;
    const bool enabled = (model.OutlineDisabled == 0 && user == 0) || (model.UserShaderOutlineDisabled == 0 && user == 1);
    const int type = material.BaseMaterial->MaterialType;
    return enabled && (type == 1 || type == 2) && !GraphicsDrawState.ShadowMapDrawing &&
           (material.OutlineWidth > 1e-6f || material.OutlineMinDotWidth > 1e-6f);
}

}  // namespace

int NMD_Backend_BeginRender_D3D11(MODEL_HANDLE_DATA *model)
{
    FlushPendingDraws();
    Graphics_Light_ApplyAll();
    Graphics_D3D11_State_SetDepthEnable(model->DepthEnable);
    Graphics_D3D11_State_SetDepthWriteEnable(model->DepthWriteEnable);
    Graphics_D3D11_State_SetDepthFunc(model->DepthFunc);
    Graphics_D3D11_State_SetDepthBias(model->DepthBias);
    Graphics_DrawState_ApplyFogToBackend();
    for (int sampler = 0; sampler < 3; sampler++)
        Graphics_D3D11_State_SetMaxAnisotropy(model->MaxAnisotropy, sampler);
    Graphics_D3D11_State_SetFillMode(model->Wireframe ? D3D11_FILL_WIREFRAME : D3D11_FILL_SOLID);
    if (!GraphicsTransformState.Is3DCurrent)
        Graphics_DrawState_Enter3D(0);
    NMD_ForgetCachedDrawState(&D3D11State.FilterMode, &D3D11DrawSettings.AlphaTestMode,
                              &D3D11DrawSettings.AlphaTestRef, &D3D11StateChanged);
    D3D11DrawSettings.ShaderChoiceDirty = 1;
    Graphics_D3D11_State_SetMulAlphaColor(model->PremultipliedAlpha);
    return 0;
}

int NMD_Backend_DrawMesh_D3D11(MODEL_MESH *mesh, int triList)
{
    if (!Graphics_Backend_IsDeviceValid_Win())
        return 0;
    MODEL_D3D11_DRAW d = {mesh, mesh->Frame->Model, mesh->Frame->Model->ModelBase, 0};
    if (ModelMatricesDouble)
        for (int s = 0; s < kShadowMapSlots; s++)
            d.ShadowMap |= GraphicsDrawState.ShadowMapsInUse[s] > 0 ? 1 : 0;
    Graphics_D3D11_State_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    if (!NMD_D3D11_Material_Setup(*mesh))
        return 0;
    NMD_D3D11_Texture_SetupMesh(*mesh);
    MODELBASE_MESH &baseMesh = *mesh->BaseMesh;
    for (int i = 0; i < baseMesh.TriListCount; i++)
        baseMesh.TriLists[i].SoftSkinDone = 0;
    auto selected = [triList](int i) { return triList < 0 || i == triList; };
    if (!d.Model->OutlineOnly)
        for (int i = 0; i < baseMesh.TriListCount; i++)
            if (selected(i))
                DrawList11(d, i, false);
    if (!OutlineWanted11(d))
        return 0;
    const MODEL_MATERIAL &material = *mesh->Material;
    const float width = NMD_OutlineScreenWidth(*mesh->Frame, material.OutlineWidth, material.OutlineMinDotWidth);
    NMD_D3D11_Material_SetupOutline(*mesh, width);
    NMD_D3D11_Texture_SetupOutline();
    for (int i = 0; i < baseMesh.TriListCount; i++)
        if (selected(i) && baseMesh.TriLists[i].OutlineIndexCount != 0)
            DrawList11(d, i, true);
    return 0;
}

int NMD_Backend_EndRender_D3D11()
{
    Graphics_D3D11_State_SetWorldMatrix(&GraphicsTransformState.WorldF);
    return 0;
}

int NMD_Backend_Terminate_D3D11()
{
    NM_FREE(ModelCommonBuffer);
    ModelCommonBuffer = nullptr;
    ModelCommonBufferSize = 0;
    return 0;
}

}  // namespace Nimbal
