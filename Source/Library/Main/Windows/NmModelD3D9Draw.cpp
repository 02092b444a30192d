// Direct3D 9 model drawing: the device set-up before a model's meshes, and the drawing of one
// mesh, each tri-list through the model shaders from the device buffers or, failing those, on
// the fixed-function pipeline from software vertices transformed and toon-lit on the CPU.
#include "NmModelD3D9.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmModelSkin.h"
#include "Nimbal.h"

#include <cstring>

namespace Nimbal {

// BeginRender clears this flag each time, because other drawing can change the device world
// transform between models.
int NMD_D3D9_WorldMatrixIsIdentity = 0;

namespace {

enum TEXTURE_STATE_MODE : int {
    kTexturesNone = -1,
    kTexturesFixed = 0,
    kTexturesShaders = 1,
};

// Raised once for each DrawMesh call. A list's DrawVerticesSkinnedIn holds the serial of the call
// that last skinned it.
uint32_t DrawSerial = 0;

const MAT4F &IdentityMatrix()
{
    static const MAT4F identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return identity;
}

void CountDraw()
{
    D3D9DrawCallCount++;
}

// The records a skinned list is skinned from: the instance's shape-deformed copy when the mesh
// uses shapes, else the base list's own.
const void *SkinSource(const MODEL_D3D9_MESH_DRAW &draw, int index)
{
    // A shape mesh without its own copy falls back to the base list's records.
    const MODEL_TRILIST &instance = draw.Mesh->TriLists[index];
    if (draw.Mesh->BaseMesh->UseShapeVertices && instance.ShapeSourceVertices != nullptr)
        return instance.ShapeSourceVertices;
    return draw.Mesh->BaseMesh->TriLists[index].SourceVertices;
}

// A list whose bones cannot be read is not drawn; said once per list.
void RefuseSkinning(MODELBASE_TRILIST &list)
{
    // The flag is never cleared here, so the message appears once per list, while every later call
    // still marks the list refused.
    if (!list.DrawVerticesRefused)
        Log_AddUtf16(L"モデルのトライアングルリストのボーンが範囲外のため描画しません\n");
    list.DrawVerticesRefused = 1;
}

// Matrix k of the instance block that starts at block.
const MAT34F &InstanceMatrix(const MODEL_HANDLE_DATA &model, int block, int k)
{
    // The matrices are stored in blocks of InstanceMatrixCount, one block per instance. Example:
    // with 5 per block, block 2 matrix 1 is entry 11.
    return model.InstanceMatrices[size_t(block) * size_t(model.ModelBase->InstanceMatrixCount) + size_t(k)];
}

// Copies matrices into the constant registers from 94 on: the frame's or the palette's, with
// the view folded in on the CPU in double precision (the device view then the identity).
int UploadMatrices(const MODEL_D3D9_MESH_DRAW &draw, const MODELBASE_TRILIST &list, bool *viewChanged)
{
    const MODEL_FRAME_MATRIX *sources[kModelMaxTriListBones];
    // A rigid list uploads one matrix, the frame's. A bone list uploads one per palette entry and
    // returns -1 when a palette bone is absent from the frame.
    int count = 1;
    if (list.VertexType == MODEL_VERTEX_RIGID) {
        sources[0] = &draw.Frame->LocalWorldMatrix;
    } else {
        if (NMD_GatherPalette(list, *draw.Frame, sources) != 0)
            return -1;
        count = list.BoneCount;
    }
    MAT34F constants[kModelMaxTriListBones];
    *viewChanged = false;
    // With float matrices, the frame-space matrices go up unchanged. With double matrices and a
    // shadow map, they are narrowed without the view.
    if (!ModelMatricesDouble) {
        for (int j = 0; j < count; j++)
            constants[j] = sources[j]->F;
    } else if (draw.ShadowMap) {
        for (int j = 0; j < count; j++)
            Mat34DToMat34F(&constants[j], &sources[j]->D);
    } else {
        // Otherwise the view is multiplied in double precision and the device view is set to the
        // identity. viewChanged tells NMD_D3D9_DrawWithShaders to restore it after the draw.
        MAT34D view, product;
        Mat4DToMat34D(&view, &GraphicsTransformState.View);
        for (int j = 0; j < count; j++) {
            Mat34DMultiply(&product, &sources[j]->D, &view);
            Mat34DToMat34F(&constants[j], &product);
        }
        Graphics_D3D9_State_SetViewMatrix(&IdentityMatrix());
        *viewChanged = true;
    }
    // There are three registers per matrix from register 94, which is why bone indices are stored
    // multiplied by 3.
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, 0, 0, 94, constants, 3 * count, 0);
    return 0;
}

int DrawInstances(const MODEL_D3D9_MESH_DRAW &draw, const MODELBASE_TRILIST &list, int baseVertex, int startIndex,
                  int indexCount)
{
    const MODEL_HANDLE_DATA &model = *draw.Model;
    int blockIndex[kModelMaxTriListBones];
    // The block index of each matrix a copy uses. A value of 0 or less means the instance matrices
    // cannot serve this list, and nothing is drawn.
    const int perInstance = NMD_InstanceMatrixSources(model, list, *draw.Frame, blockIndex);
    if (perInstance <= 0)
        return -1;
    MAT34F constants[kModelMaxTriListBones];
    int instance = 0;
    for (int remaining = model.InstanceCount; remaining > 0;) {
        // Instances are drawn in batches of InstanceCapacity copies. Example: 10 instances at
        // capacity 4 draw batches of 4, 4 and 2.
        const int c = remaining < list.InstanceCapacity ? remaining : list.InstanceCapacity;
        for (int n = 0; n < c; n++, instance++)
            for (int j = 0; j < perInstance; j++)
                constants[n * perInstance + j] = InstanceMatrix(model, instance, blockIndex[j]);
        Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, 0, 0, 94, constants, 3 * c * perInstance, 0);
        // One draw covers c consecutive copies of the list's vertices and c times its triangles.
        // This relies on the shared buffers holding that many copies.
        D3D9Dev_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, UINT(c * list.VertexCount), UINT(startIndex),
                                     UINT(c * (indexCount / 3)));
        CountDraw();
        remaining -= c;
    }
    return 0;
}

// The fixed-function draw of a list's software vertices.
void DrawSoftVertices(const MODELBASE_TRILIST &list)
{
    // Shaders and buffers are unbound because DrawIndexedPrimitiveUP reads vertices and indices
    // from memory.
    Graphics_D3D9_State_SetVertexShader(nullptr, 0);
    Graphics_D3D9_State_SetPixelShader(nullptr, 0);
    Graphics_D3D9_State_SetIndexBuffer(nullptr);
    Graphics_D3D9_State_SetVertexBuffer(nullptr, 0);
    NMD_D3D9_SetSoftVertexFVF(NMD_D3D9_SoftVertexFVF(NMD_D3D9_SoftVertexSets(list.Mesh->TexCoordCount)));
    D3D9Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(list.VertexCount), UINT(list.IndexCount / 3),
                                   list.Indices, D3DFMT_INDEX16, list.DrawVertices, list.DrawVertexSize);
    CountDraw();
}

void SetupTexturesFor(MODEL_D3D9_MESH_DRAW &draw, int *mode, int wanted)
{
    // The mode carries across the lists of one mesh, so the textures are set up again only when a
    // list switches pipelines.
    if (*mode == wanted)
        return;
    NMD_D3D9_Material_SetupTextures(&draw.Blend, *draw.Mesh, wanted, draw.Specular);
    *mode = wanted;
}

// The fixed-function form of the mesh's textures and no shaders, before a list drawn from its
// software vertices.
void EnterFixedPipeline(MODEL_D3D9_MESH_DRAW &draw, int *mode)
{
    SetupTexturesFor(draw, mode, kTexturesFixed);
    Graphics_D3D9_State_ClearVertexShader(0);
    Graphics_D3D9_State_ClearPixelShader(0);
}

// Positions of a shape mesh's rigid list from the mesh's morphed vertices, which the shape
// recomputation keeps whichever storage the renderer wrote.
void CopyShapePositions(const MODEL_MESH &mesh, MODELBASE_TRILIST &list)
{
    // This rewrites only the first 12 bytes, the position, of each software vertex, on every draw.
    auto *soft = static_cast<uint8_t *>(list.DrawVertices);
    for (int v = 0; v < list.VertexCount; v++, soft += list.DrawVertexSize)
        std::memcpy(soft, &mesh.ShapeVertices[list.VertexIndices[v]].Position, 12);
}

// The scale test over the matrices a skinned list was skinned with.
int SkinnedMatricesScale(const MODEL_FRAME &frame, const MODELBASE_TRILIST &list)
{
    const MODEL_FRAME_MATRIX *matrices[kModelMaxTriListBones];
    // A four-bone or eight-bone list tests its palette, giving 0 when the palette cannot be
    // gathered. A free-bone list tests all the frame's skin bones in chunks of
    // kModelMaxTriListBones and returns 1 at the first chunk that scales.
    if (list.VertexType != MODEL_VERTEX_FREEBONE) {
        if (NMD_GatherPalette(list, frame, matrices) != 0)
            return 0;
        return NMD_MatricesScale(matrices, list.BoneCount, ModelMatricesDouble);
    }
    const int count = frame.BaseFrame->SkinBoneCount;
    for (int first = 0; first < count; first += kModelMaxTriListBones) {
        const int n = count - first < kModelMaxTriListBones ? count - first : kModelMaxTriListBones;
        for (int k = 0; k < n; k++)
            matrices[k] = &frame.SkinBoneMatrices[first + k]->Matrix;
        if (NMD_MatricesScale(matrices, n, ModelMatricesDouble))
            return 1;
    }
    return 0;
}

bool IsToon(const MODEL_MESH &mesh)
{
    const int type = mesh.Material->BaseMaterial->MaterialType;
    return type == 1 || type == 2;
}

void DrawFixedRigid(MODEL_D3D9_MESH_DRAW &draw, MODELBASE_TRILIST &list, int *mode)
{
    // The frame world is loaded before the software vertices are made, so a list whose array
    // cannot be created still leaves the device world set.
    NMD_D3D9_LoadFrameWorld(draw.Frame);
    EnterFixedPipeline(draw, mode);
    if (!NMD_D3D9_TriList_CreateSoftVertices(&list))
        return;
    if (draw.Mesh->BaseMesh->UseShapeVertices)
        CopyShapePositions(*draw.Mesh, list);
    if (IsToon(*draw.Mesh)) {
        const MAT4F &world = draw.Frame->LocalWorldMatrix4F;
        // Toon colours are renormalised only when the frame's world matrix scales.
        NMD_D3D9_TriList_ComputeToonColors(&list, NMD_Mat4FScales(world), &world);
    }
    DrawSoftVertices(list);
}

// Each instance of a list of an instanced base from the list's software vertices, placed by
// its block of the model's instance matrices and toon-lit for that placement.
void DrawFixedInstances(MODEL_D3D9_MESH_DRAW &draw, int index, int *mode)
{
    MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    if (draw.Model->InstanceCount <= 0)
        return;
    EnterFixedPipeline(draw, mode);
    if (!NMD_D3D9_TriList_CreateSoftVertices(&list))
        return;
    const bool rigid = list.VertexType == MODEL_VERTEX_RIGID;
    if (rigid && draw.Mesh->BaseMesh->UseShapeVertices)
        CopyShapePositions(*draw.Mesh, list);
    for (int i = 0; i < draw.Model->InstanceCount; i++) {
        MAT4F world;
        // The first instance that cannot be placed ends the loop, so later instances of this list
        // are not drawn.
        if (NMD_D3D9_PlaceInstance(draw, index, i, &world) != 0)
            break;
        if (IsToon(*draw.Mesh)) {
            // A rigid instance is tested through its world matrix. A skinned instance is tested
            // through its own bone copies, and its vertices are already in world space, so no
            // world matrix is passed.
            const int renormalise =
                rigid ? NMD_Mat4FScales(world) : NMD_InstanceBonesScale(*draw.Model, i, list, *draw.Frame);
            NMD_D3D9_TriList_ComputeToonColors(&list, renormalise, rigid ? &world : nullptr);
        }
        DrawSoftVertices(list);
    }
}

void DrawFixedSkinned(MODEL_D3D9_MESH_DRAW &draw, int index, int *mode)
{
    MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    EnterFixedPipeline(draw, mode);
    // Skinned vertices are drawn under the identity world.
    NMD_D3D9_LoadIdentityWorld();
    // Skinning is skipped when this draw's serial already skinned the list.
    if (!NMD_D3D9_TriList_CreateSoftVertices(&list) || NMD_D3D9_SkinSoftVertices(draw, index) != 0)
        return;
    if (IsToon(*draw.Mesh))
        NMD_D3D9_TriList_ComputeToonColors(&list, SkinnedMatricesScale(*draw.Frame, list), nullptr);
    DrawSoftVertices(list);
}

// The main pass of one list through the model shaders; false sends it to the fixed pipeline.
bool DrawWithModelShaders(MODEL_D3D9_MESH_DRAW &draw, int index, int skinning, int instanced, int *mode)
{
    const MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    // Skinning shifts the vertex shader number by 320 per step and the second one by 8.
    int vs = draw.Numbers.Vertex + 320 * skinning;
    const int vs2 = draw.Numbers.SecondVertex + 8 * skinning;
    int ps = draw.Numbers.Pixel;
    // The number is kept before NMD_D3D9_BindUserShaders can replace vs with -1, because the
    // declaration is chosen from it. Example: 485 gives 485 / 160 % 2 = 1 and 485 / 320 % 3 = 1.
    const int declared = vs;
    if (!NMD_D3D9_BindUserShaders(&vs, &ps))
        return false;
    if (!Graphics_D3D9_ModelShader_Select(vs, vs2, ps, draw.Numbers.SecondPixel))
        return false;
    Graphics_D3D9_State_SetModelVertexDeclaration(declared / 160 % 2, declared / 320 % 3, 2);
    const int baseVertex = NMD_D3D9_BindListBuffers(draw, index);
    SetupTexturesFor(draw, mode, kTexturesShaders);
    NMD_D3D9_DrawWithShaders(draw, index, instanced, baseVertex, list.StartIndex, list.IndexCount);
    return true;
}

void DrawMeshList(MODEL_D3D9_MESH_DRAW &draw, int index, int *mode)
{
    MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    const bool buffers = NMD_D3D9_HasDeviceBuffers(list) != 0;
    const int instanced = draw.Base->InstancedDrawing ? 1 : 0;
    switch (list.VertexType) {
    case MODEL_VERTEX_RIGID:
        // Rigid lists of instanced bases are built with one bone per instance.
        if (buffers && DrawWithModelShaders(draw, index, instanced, instanced, mode))
            return;
        if (instanced)
            DrawFixedInstances(draw, index, mode);
        else
            DrawFixedRigid(draw, list, mode);
        return;
    case MODEL_VERTEX_4BONE:
    case MODEL_VERTEX_8BONE:
        // The vertex type itself serves as the skinning step for the bone lists.
        if (buffers && DrawWithModelShaders(draw, index, list.VertexType, instanced, mode))
            return;
        if (instanced)
            DrawFixedInstances(draw, index, mode);
        else
            DrawFixedSkinned(draw, index, mode);
        return;
    // Free-bone lists never use device buffers here.
    case MODEL_VERTEX_FREEBONE:
        if (instanced)
            DrawFixedInstances(draw, index, mode);
        else
            DrawFixedSkinned(draw, index, mode);
        return;
    default:
        return;
    }
}

}  // namespace

// ---- Shared by the main and outline passes ------------------------------------------------------

int NMD_D3D9_HasDeviceBuffers(const MODELBASE_TRILIST &list)
{
    if (list.BufferSet == nullptr)
        return 0;
    const MODELBASE_VERTEXBUFFER_D3D9 *device = NMD_D3D9_BufferDevice(list.BufferSet);
    return device->VertexBuffer != nullptr && device->IndexBuffer != nullptr ? 1 : 0;
}

int NMD_D3D9_BindUserShaders(int *vs, int *ps)
{
    if (!ModelSystem.ModelsUseUserShaders)
        return 1;
    const int vertexShader = GraphicsDrawState.VertexShader, pixelShader = GraphicsDrawState.PixelShader;
    // Only handles above 0 are bound. Failing to bind either one returns 0, and the list goes to
    // the fixed pipeline.
    if (vertexShader > 0 && Graphics_D3D9_State_SetVertexShaderByHandle(vertexShader) < 0)
        return 0;
    if (pixelShader > 0 && Graphics_D3D9_State_SetPixelShaderByHandle(pixelShader) < 0)
        return 0;
    if (vertexShader > 0)
        *vs = -1;
    if (pixelShader > 0)
        *ps = -1;
    return 1;
}

int NMD_D3D9_BindListBuffers(const MODEL_D3D9_MESH_DRAW &draw, int index)
{
    const MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    const MODEL_VERTEXBUFFER *own = draw.Mesh->TriLists[index].Buffers;
    const MODELBASE_VERTEXBUFFER_D3D9 *shared = NMD_D3D9_BufferDevice(list.BufferSet);
    // An own buffer holds only this list's vertices from index 0, so its base vertex is 0. The
    // shared buffer needs the list's BaseVertex. Indices always come from the shared buffer.
    const bool useOwn = own != nullptr && own->VertexBuffer != nullptr;
    Graphics_D3D9_State_SetVertexBuffer(useOwn ? static_cast<IDirect3DVertexBuffer9 *>(own->VertexBuffer)
                                               : shared->VertexBuffer,
                                        int(list.BufferSet->VertexStride));
    Graphics_D3D9_State_SetIndexBuffer(shared->IndexBuffer);
    return useOwn ? 0 : int(list.BaseVertex);
}

int NMD_D3D9_DrawWithShaders(const MODEL_D3D9_MESH_DRAW &draw, int index, int instanced, int baseVertex,
                             int startIndex, int indexCount)
{
    const MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    if (instanced)
        return DrawInstances(draw, list, baseVertex, startIndex, indexCount);
    bool viewChanged;
    if (UploadMatrices(draw, list, &viewChanged) != 0)
        return -1;
    D3D9Dev_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, UINT(list.VertexCount), UINT(startIndex),
                                 UINT(indexCount / 3));
    CountDraw();
    // This restores the float view that UploadMatrices replaced with the identity.
    if (viewChanged)
        Graphics_D3D9_State_SetViewMatrix(&GraphicsTransformState.ViewF);
    return 0;
}

void NMD_D3D9_SetSoftVertexFVF(uint32_t fvf)
{
    // The format is sent again when it differs, is 0, a declaration is bound, or the renderer
    // forces a reapply.
    if (D3D9State.FVF == fvf && fvf != 0 && D3D9State.VertexDeclaration == nullptr && !D3D9State.ForceReapply)
        return;
    Graphics_D3D9_State_SetFVF(fvf);
}

void NMD_D3D9_LoadFrameWorld(MODEL_FRAME *frame)
{
    // The 4×4 form is built once and cached behind the valid flag.
    if (!frame->LocalWorldMatrix4FValid) {
        Mat34FToMat4F(&frame->LocalWorldMatrix4F, &frame->LocalWorldMatrix);
        frame->LocalWorldMatrix4FValid = 1;
    }
    Graphics_Camera_LoadWorldMatrixToDevice(&frame->LocalWorldMatrix4F);
    NMD_D3D9_WorldMatrixIsIdentity = 0;
}

void NMD_D3D9_LoadIdentityWorld()
{
    if (NMD_D3D9_WorldMatrixIsIdentity)
        return;
    NMD_D3D9_WorldMatrixIsIdentity = 1;
    Graphics_Camera_LoadWorldMatrixToDevice(&IdentityMatrix());
}

int NMD_D3D9_PlaceInstance(const MODEL_D3D9_MESH_DRAW &draw, int index, int instance, MAT4F *world)
{
    MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    int result;
    if (list.VertexType == MODEL_VERTEX_RIGID) {
        int slot[kModelMaxTriListBones];
        // A rigid instance takes its world from the first matrix the list uses, in that instance's
        // block.
        result = NMD_InstanceMatrixSources(*draw.Model, list, *draw.Frame, slot) > 0 ? 0 : -2;
        if (result == 0) {
            Mat34FPlainToMat4F(world, &InstanceMatrix(*draw.Model, instance, slot[0]));
            Graphics_Camera_LoadWorldMatrixToDevice(world);
            NMD_D3D9_WorldMatrixIsIdentity = 0;
        }
    } else {
        NMD_D3D9_LoadIdentityWorld();
        // The vertices hold an instance: a later draw of the model's own pose skins again.
        list.DrawVerticesSkinnedIn = 0;
        result = NMD_SkinTriListForInstance(*draw.Model, instance, list, NMD_SourceRecords(SkinSource(draw, index)),
                                            nullptr, *draw.Frame, static_cast<uint8_t *>(list.DrawVertices),
                                            list.DrawVertexSize);
    }
    // -2 means the instance matrices do not fit the palette. Any other failure is a bone that
    // cannot be read, logged once through RefuseSkinning.
    if (result == -2)
        Log_AddUtf16(L"モデルのインスタンス描画の行列がパレットに収まらないため描画しません\n");
    else if (result != 0)
        RefuseSkinning(list);
    return result != 0 ? -1 : 0;
}

int NMD_D3D9_SkinSoftVertices(const MODEL_D3D9_MESH_DRAW &draw, int index)
{
    MODELBASE_TRILIST &list = draw.Mesh->BaseMesh->TriLists[index];
    // The outline pass calls this with the same draw, so its skinning reuses the main pass's
    // result.
    if (list.DrawVerticesSkinnedIn == draw.Serial)
        return 0;
    if (NMD_SkinTriList(list, NMD_SourceRecords(SkinSource(draw, index)), *draw.Frame, ModelMatricesDouble,
                        static_cast<uint8_t *>(list.DrawVertices), list.DrawVertexSize) != 0) {
        RefuseSkinning(list);
        return -1;
    }
    list.DrawVerticesSkinnedIn = draw.Serial;
    return 0;
}

// ---- Entry points ---------------------------------------------------------------------------------

int NMD_Backend_BeginRender_D3D9(MODEL_HANDLE_DATA *model)
{
    // Slot mask 13 when models use the program's shaders with shaders in use, else 5.
    Graphics_D3D9_ShaderConst_ApplySlotMask(&D3D9ShaderConstants,
                                            ModelSystem.ModelsUseUserShaders && ProgrammableShaderUse ? 13 : 5);
    // The masked draw stays open after the model; the mask module closes it.
    if (MaskScreenState.Effective && !MaskScreenState.DeferredFinishPending) {
        Mask_PrepareDraw(&GraphicsDrawState.DrawArea);
        MaskScreenState.DeferredFinishPending = 1;
    }
    Graphics_DrawState_Flush();
    Graphics_Light_ApplyAll();
    NMD_D3D9_WorldMatrixIsIdentity = 0;
    Graphics_D3D9_Scene_Begin();

    Graphics_D3D9_State_SetDepthEnable(model->DepthEnable);
    Graphics_D3D9_State_SetDepthWriteEnable(model->DepthWriteEnable);
    Graphics_D3D9_State_SetDepthFunc(model->DepthFunc);
    Graphics_D3D9_State_SetDepthBias(model->DepthBias);
    Graphics_D3D9_State_SetShadeMode(D3DSHADE_GOURAUD);
    Graphics_DrawState_ApplyFogToBackend();
    // Anisotropy is set on the first three samplers.
    for (int sampler = 0; sampler < 3; sampler++)
        Graphics_D3D9_State_SetMaxAnisotropy(model->MaxAnisotropy, sampler);
    Graphics_D3D9_State_SetFillMode(model->Wireframe ? D3DFILL_WIREFRAME : D3DFILL_SOLID);

    if (IsHardwareRendering() && !GraphicsTransformState.Is3DCurrent)
        Graphics_DrawState_Enter3D(0);
    // This clears the cached filter, alpha-test and changed state, so the first mesh sets them
    // again on the device.
    NMD_ForgetCachedDrawState(&D3D9State.FilterMode, &D3D9DrawParams.AlphaTestMode, &D3D9DrawParams.AlphaTestRef,
                              &D3D9State.StateChanged);

    const float premultiplied[4] = {model->PremultipliedAlpha ? 1.0f : 0.0f,
                                    float(GraphicsDrawState.AddedColor[0]) / 255.0f,
                                    float(GraphicsDrawState.AddedColor[1]) / 255.0f,
                                    float(GraphicsDrawState.AddedColor[2]) / 255.0f};
    // Register 22 holds the premultiplied flag and the added colour scaled from 0..255 to 0..1.
    Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, 3, 0, 22, premultiplied, 1, 1);
    return 0;
}

int NMD_Backend_DrawMesh_D3D9(MODEL_MESH *mesh, int selector)
{
    // With no valid device, nothing is drawn and 0 is still returned.
    if (!D3D9Dev_IsValid())
        return 0;
    MODEL_D3D9_MESH_DRAW draw = {};
    draw.Mesh = mesh;
    draw.Frame = mesh->Frame;
    draw.Model = mesh->Frame->Model;
    draw.Base = draw.Model->ModelBase;
    draw.Selector = selector;
    // ShadowMap is set only with double matrices and at least one non-zero shadow-map handle.
    for (const int handle : GraphicsDrawState.ShadowMapsInUse)
        draw.ShadowMap = draw.ShadowMap || (ModelMatricesDouble && handle != 0);
    // Never 0, which fresh lists hold.
    draw.Serial = ++DrawSerial != 0 ? DrawSerial : ++DrawSerial;
    const int32_t *current = D3D9Shaders.SelectionIndexes;
    draw.Numbers = {current[0], current[1], current[2], current[3]};
    // An invisible mesh returns here, so neither its lists nor its outline are drawn.
    if (!NMD_D3D9_Material_SetupCommon(&draw.Numbers, &draw.Blend, *mesh, &draw.Specular))
        return 0;

    int mode = kTexturesNone;
    const MODELBASE_MESH &baseMesh = *mesh->BaseMesh;
    // OutlineOnly skips the main pass. A negative selector draws every list, and any other value
    // draws just that list.
    if (!draw.Model->OutlineOnly)
        for (int i = 0; i < baseMesh.TriListCount; i++)
            if (selector < 0 || i == selector)
                DrawMeshList(draw, i, &mode);
    NMD_D3D9_DrawOutlinePass(draw);
    return 0;
}

}  // namespace Nimbal
