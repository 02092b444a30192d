// Direct3D 11 mesh drawing on the recording device, with a pack whose every entry holds code:
// every layout drawn through the front end's deferred draw, the lists a selector picks in both passes, CPU skinning in an outline-only draw, instance
// copies a draw call, and the matrices of the two precisions with and without a shadow map.
#include "NmModelD3D11.h"

#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmGraphicsD3D11.h"
#include "NmImageFilter.h"
#include "NmMemory.h"
#include "NmModelSkin.h"
#include "NmRecordingD3D11Device.h"
#include "NmTestModels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

// Arguments of one recorded DrawIndexed call, in order: index count, start index location and base
// vertex location. operator== lets EXPECT_EQ compare whole vectors of them.
struct DrawCall
{
    uint64_t Count, Start, Base;
    bool operator==(const DrawCall &o) const { return Count == o.Count && Start == o.Start && Base == o.Base; }
};

class ModelD3D11DrawTest : public testing::Test
{
protected:
    // Runs before each test. The recording renderer reports a valid device, Direct3D 11 state is
    // reset and the library constant buffers are made. Every model pack entry gets a four-byte
    // code so shader creation has code to take. The shader-use flag and the two graph arrays are
    // saved for TearDown to restore.
    void SetUp() override
    {
        session_->Renderer().SetResult("Graphics_Backend_IsDeviceValid", 1);
        D3D11State = GRAPHICS_D3D11_STATE();
        ASSERT_EQ(Graphics_D3D11_ConstBuffer_CreateLibrarySet(), 0);
        // Static, because the pack entries keep this pointer until TearDown clears them.
        static const uint8_t code[4] = {};
        for (SHADER_CODE_REF &ref : D3D11ShaderPacks.Model)
            ref = {code, int32_t(sizeof code)};
        D3D11ShaderPacks.ModelReady = 1;
        savedShaders_ = ProgrammableShaderUse;
        // Graph views are the Direct3D 11 renderer's; the recording renderer's graphs have none.
        std::memcpy(savedNoTexture_, ModelSystem.NoTextureGraph, sizeof savedNoTexture_);
        std::memcpy(savedToon_, ModelSystem.ToonTextureGraph, sizeof savedToon_);
        ModelSystem.NoTextureGraph[0] = ModelSystem.NoTextureGraph[1] = 0;
        ModelSystem.ToonTextureGraph[0] = ModelSystem.ToonTextureGraph[1] = 0;
    }
    // Frees in dependency order: first each list's data and the base's vertex buffers, then the
    // backend and every shared shader, layout, state and constant-buffer object. Only after all
    // that does LiveObjects count what the draw path left alive. The globals are then put back,
    // and the device is destroyed before the session.
    void TearDown() override
    {
        // base_ stays -1 when no base was made.
        if (base_ >= 0) {
            MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
            for (int i = 0; i < base->TriListCount; i++)
                NMD_Backend_FreeModelBaseData_D3D11(&base->TriLists[i]);
            EXPECT_EQ(NMD_Backend_FreeBaseVertexBuffers_D3D11(base_), 0);
        }
        NMD_Backend_Terminate_D3D11();
        Graphics_D3D11_Shaders_Release();
        Graphics_D3D11_InputLayout_ReleaseModel();
        Graphics_D3D11_State_ReleaseBlendObjects();
        Graphics_D3D11_State_ReleaseDepthStencilObjects();
        Graphics_D3D11_State_ReleaseRasterizerObjects();
        Graphics_D3D11_State_ReleaseSamplerObjects();
        Graphics_D3D11_ConstBuffer_ReleaseLibrarySet();
        EXPECT_EQ(device_->LiveObjects(), 0);
        for (SHADER_CODE_REF &ref : D3D11ShaderPacks.Model)
            ref = {};
        D3D11ShaderPacks.ModelReady = 0;
        D3D11State = GRAPHICS_D3D11_STATE();
        D3D11StateChanged = 0;
        ProgrammableShaderUse = savedShaders_;
        ModelMatricesDouble = 0;
        GraphicsDrawState.ShadowMapsInUse[0] = 0;
        std::memcpy(ModelSystem.NoTextureGraph, savedNoTexture_, sizeof savedNoTexture_);
        std::memcpy(ModelSystem.ToonTextureGraph, savedToon_, sizeof savedToon_);
        device_.reset();
        session_.reset();
    }

    // One mesh whose lists are the given ones, on material 0 of the kind; its model made.
    MODEL_MESH &MakeMesh(const std::vector<TestMeshSpec> &meshes, const std::vector<TestListSpec> &lists,
                         int materialType, int instanced = 0, int capacity = 4)
    {
        base_ = MakeTestListBase(meshes, lists, indices_, instanced, capacity);
        MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
        base->Materials[0].MaterialType = materialType;
        // The first mesh takes every list, so one draw of it walks all of them.
        base->Meshes[0].TriListCount = int(lists.size());
        model_ = MakeTestModel(base_);
        MODEL_MESH &mesh = TestModel(model_)->Meshes[0];
        // A nonzero outline width lets a list with outline indices draw an outline pass. The
        // selector test shows that a type-0 material then draws only the main pass.
        mesh.Material->OutlineWidth = 0.25f;
        return mesh;
    }
    // An ASSERT inside this helper returns only from the helper, so the test carries on after a
    // failure.
    void SetUpBuffers() { ASSERT_EQ(NMD_Backend_SetupBaseVertexBuffers_D3D11(base_, 1, 0), 0); }
    // Keeps only DrawIndexed calls, in recorded order, so state and buffer calls do not enter the
    // comparisons.
    std::vector<DrawCall> Draws() const
    {
        std::vector<DrawCall> draws;
        for (const RecordedD3D11Call &call : device_->Calls)
            if (call.Name == "DrawIndexed")
                draws.push_back({call.A, call.B, call.C});
        return draws;
    }
    // Reads the bytes the recording device holds for the vertex base constant buffer, which is
    // what the last upload sent. Cpu below reads the library's CPU-side copy, which the
    // double-precision test uses to see the view restored after a draw.
    const D3D11_VS_CONST_BASE &Uploaded() const
    {
        return *reinterpret_cast<const D3D11_VS_CONST_BASE *>(
            RecordingD3D11_BufferBytes(D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_VS_BASE]->Buffer, nullptr));
    }
    static const D3D11_VS_CONST_BASE &Cpu()
    {
        return *static_cast<const D3D11_VS_CONST_BASE *>(D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_VS_BASE]->Data);
    }

    // Held in optionals made in place so TearDown can destroy the device before the session.
    std::optional<ModelSession> session_{std::in_place};
    std::optional<RecordingD3D11Device> device_{std::in_place};
    // -1 means not made. TearDown frees the base only when base_ is set.
    int base_ = -1, model_ = -1;
    std::vector<std::vector<uint16_t>> indices_;
    int savedShaders_ = 0;
    int savedNoTexture_[2] = {}, savedToon_[2] = {};
};

TEST_F(ModelD3D11DrawTest, TheDeferredDrawReachesEveryLayoutThroughTheRenderersModelEntries)
{
    // One mesh a layout, each with its one list, drawn as a program draws them: requested and
    // flushed, the model entries taken from the Direct3D 11 table.
    const uint16_t types[4] = {MODEL_VERTEX_RIGID, MODEL_VERTEX_4BONE, MODEL_VERTEX_8BONE, MODEL_VERTEX_FREEBONE};
    std::vector<TestMeshSpec> meshes;
    for (uint16_t type : types)
        meshes.push_back({0, type});
    // Four default lists for the four meshes. The expected draws below take them in index order.
    base_ = MakeTestListBase(meshes, std::vector<TestListSpec>(4), indices_);
    MODELBASE_HANDLE_DATA *base = TestModelBase(base_);
    base->Frames[0].SkinBoneCount = 1;
    // List 3 is the free-bone one and needs skinning source data: a 40-byte stride, one bone
    // weight, and four vertices plus 16 spare bytes (40 × 4 + 16 = 176), all zeroed by the calloc.
    MODELBASE_TRILIST &free = base->TriLists[3];
    free.SourceVertexStride = 40;
    free.MaxBoneWeights = 1;
    // The list's old source vertices are freed before they are replaced.
    NM_FREE(free.SourceVertices);
    free.SourceVertices = NM_CALLOC(40 * 4 + 16);     // every vertex: bone 0, weight 0
    model_ = MakeTestModel(base_);
    // One zero bone matrix on the stack. The frame's pointer to it is cleared at the end of the
    // test, before the array goes out of scope.
    MODEL_SKIN_BONE bone = {};
    MODEL_SKIN_BONE *bones[1] = {&bone};
    TestModel(model_)->Frames[0].SkinBoneMatrices = bones;
    SetUpBuffers();

    // A copy of the recording renderer's table takes only the begin, draw, end and shape-vertex
    // entries from Direct3D 11. The front end's request and flush then reach the Direct3D 11 mesh
    // code, while everything else stays recorded.
    GRAPHICS_BACKEND_TABLE table = *session_->Renderer().Table();
    const GRAPHICS_BACKEND_TABLE &direct3D11 = Graphics_D3D11_BackendTable;
    table.NMD_Backend_BeginRender = direct3D11.NMD_Backend_BeginRender;
    table.NMD_Backend_DrawMesh = direct3D11.NMD_Backend_DrawMesh;
    table.NMD_Backend_EndRender = direct3D11.NMD_Backend_EndRender;
    table.NMD_Backend_SetupShapeVertices = direct3D11.NMD_Backend_SetupShapeVertices;
    // InstallTable returns the table it replaces, and that table is put back after the flush.
    const GRAPHICS_BACKEND_TABLE *recording = Graphics_Backend_InstallTable(ActiveGraphicsBackend, &table);
    // Clearing drops the calls made by buffer setup, so only the flush's draws are counted.
    device_->Clear();
    ASSERT_EQ(NMD_RequestDraw(model_), 0);
    EXPECT_EQ(NMD_FlushDeferredDraw(), 0);
    Graphics_Backend_InstallTable(ActiveGraphicsBackend, recording);

    // Six indices per list, each list at its own start index and base vertex, in list order.
    std::vector<DrawCall> expected;
    for (int i = 0; i < 4; i++)
        expected.push_back({6, uint64_t(base->TriLists[i].StartIndex), base->TriLists[i].BaseVertex});
    EXPECT_EQ(Draws(), expected);
    TestModel(model_)->Frames[0].SkinBoneMatrices = nullptr;
}

TEST_F(ModelD3D11DrawTest, ASelectorDrawsItsListAloneInBothPasses)
{
    // Three lists with three outline indices each, on a type-1 material.
    TestListSpec list;
    list.Outline = 3;
    MODEL_MESH &mesh = MakeMesh({{0}, {0}, {0}}, {list, list, list}, 1);
    SetUpBuffers();
    const MODELBASE_TRILIST &third = mesh.BaseMesh->TriLists[2];
    device_->Clear();
    // Selector 2 draws the third list only: its six main indices, then its three outline indices
    // from OutlineStartIndex over the same base vertex.
    EXPECT_EQ(NMD_Backend_DrawMesh_D3D11(&mesh, 2), 0);
    const std::vector<DrawCall> expected = {{6, uint64_t(third.StartIndex), third.BaseVertex},
                                            {3, uint64_t(third.OutlineStartIndex), third.BaseVertex}};
    EXPECT_EQ(Draws(), expected);
    EXPECT_EQ(D3D11State.RasterizerDesc.CullMode, D3D11_CULL_FRONT) << "the outline culls front faces";

    // Without an outline width on a plain material, only the main pass of every list.
    mesh.BaseMesh->Material->MaterialType = 0;
    device_->Clear();
    // Selector -1 draws every list. With the main pass only, three lists give three draws.
    NMD_Backend_DrawMesh_D3D11(&mesh, -1);
    EXPECT_EQ(Draws().size(), 3u);
}

TEST_F(ModelD3D11DrawTest, AnOutlineOnlyDrawSkinsInTheOutlinePassOnceAMeshDraw)
{
    TestListSpec list;
    list.Outline = 3;
    // A free-bone list on a type-2 material, skinned from one zero bone as in the layout test. The
    // model draws its outline only.
    MODEL_MESH &mesh = MakeMesh({{0, MODEL_VERTEX_FREEBONE}}, {list}, 2);
    MODELBASE_TRILIST &free = mesh.BaseMesh->TriLists[0];
    free.SourceVertexStride = 40;
    free.MaxBoneWeights = 1;
    NM_FREE(free.SourceVertices);
    free.SourceVertices = NM_CALLOC(40 * 4 + 16);     // every vertex: bone 0, weight 0
    MODEL_SKIN_BONE bone = {};
    MODEL_SKIN_BONE *bones[1] = {&bone};
    mesh.Frame->SkinBoneMatrices = bones;
    mesh.Frame->BaseFrame->SkinBoneCount = 1;
    mesh.Frame->Model->OutlineOnly = 1;
    SetUpBuffers();
    // The vertex buffer of the list's buffer set. Skinning writes into it with UpdateSubresource,
    // whose first recorded argument is the destination buffer.
    ID3D11Buffer *shared = NMD_D3D11_BufferDevice(free.BufferSet)->VertexBuffer;
    device_->Clear();
    NMD_Backend_DrawMesh_D3D11(&mesh, -1);
    NMD_Backend_DrawMesh_D3D11(&mesh, -1);   // a second instance of the base
    // Both draws share this one buffer, so each must skin again just before its own outline draw.
    // No main pass appears between them.
    int skins = 0;
    std::vector<std::string> order;
    for (const RecordedD3D11Call &call : device_->Calls) {
        if (call.Name == "UpdateSubresource" && call.A == uint64_t(reinterpret_cast<uintptr_t>(shared))) {
            skins++;
            order.push_back("skin");
        } else if (call.Name == "DrawIndexed") {
            order.push_back("draw " + std::to_string(call.A));
        }
    }
    EXPECT_EQ(skins, 2);
    const std::vector<std::string> expected = {"skin", "draw 3", "skin", "draw 3"};
    EXPECT_EQ(order, expected);
}

TEST_F(ModelD3D11DrawTest, InstancesAreDrawnInCopiesOfTheCapacity)
{
    // An instanced mesh with a capacity of 40 copies per draw call.
    MODEL_MESH &mesh = MakeMesh({{0}}, {{}}, 0, 1, 40);
    SetUpBuffers();
    MODEL_HANDLE_DATA &model = *mesh.Frame->Model;
    // 100 instance matrices whose x translation is the instance number.
    std::vector<MAT34F> matrices(100);
    for (int i = 0; i < 100; i++)
        matrices[i].m[0][3] = float(i);
    model.InstanceMatrices = matrices.data();
    model.InstanceCount = 100;
    const MODELBASE_TRILIST &list = mesh.BaseMesh->TriLists[0];
    device_->Clear();
    NMD_Backend_DrawMesh_D3D11(&mesh, -1);
    const uint64_t start = uint64_t(list.StartIndex), base = list.BaseVertex;
    // 100 instances at 40 a call make 40, 40 and 20 copies. At six indices each, that gives 240,
    // 240 and 120 indices.
    const std::vector<DrawCall> expected = {{240, start, base}, {240, start, base}, {120, start, base}};
    EXPECT_EQ(Draws(), expected);
    const auto *palette =
        static_cast<const D3D11_VS_CONST_BONES *>(D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_VS_BONES]->Data);
    // The bone palette keeps the last call's matrices, instances 80 to 99, so slot 0 holds 80 and
    // slot 19 holds 99.
    EXPECT_EQ(palette->Matrices[0][0][3], 80.0f);
    EXPECT_EQ(palette->Matrices[19][0][3], 99.0f);

    // With no instances, nothing is drawn.
    model.InstanceCount = 0;
    device_->Clear();
    NMD_Backend_DrawMesh_D3D11(&mesh, -1);
    EXPECT_TRUE(Draws().empty());
    // The pointer is cleared before the vector is destroyed.
    model.InstanceMatrices = nullptr;
}

TEST_F(ModelD3D11DrawTest, DoublePrecisionDrawsAroundTheCameraUnlessAShadowMapIsInUse)
{
    MODEL_MESH &mesh = MakeMesh({{0}}, {{}}, 0);
    SetUpBuffers();
    ModelMatricesDouble = 1;
    // The world matrix in double precision: identity with an x translation of 1 in column 3.
    MODEL_FRAME_MATRIX &world = mesh.Frame->LocalWorldMatrix;
    world.D = {};
    for (int r = 0; r < 3; r++)
        world.D.m[r][r] = 1.0;
    world.D.m[0][3] = 1.0;
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
    const MAT4D savedView = t.View;
    const MAT4F savedViewF = t.ViewF;
    // Both views become identity with an x translation of 5 in row 3, the view's translation row,
    // kept in double and in float.
    t.View = {};
    t.ViewF = {};
    for (int i = 0; i < 4; i++)
        t.View.m[i][i] = 1.0, t.ViewF.m[i][i] = 1.0f;
    t.View.m[3][0] = 5.0, t.ViewF.m[3][0] = 5.0f;   // the camera moves x by 5
    MAT4F identity;
    Mat4FIdentity(&identity);
    // The CPU-side constant buffer is copied once with an identity view and once with the camera
    // view, for comparison after the draws.
    Graphics_D3D11_State_SetViewMatrix(&identity);
    const D3D11_VS_CONST_BASE asIdentity = Cpu();
    Graphics_D3D11_State_SetViewMatrix(&t.ViewF);
    const D3D11_VS_CONST_BASE asCamera = Cpu();

    NMD_Backend_DrawMesh_D3D11(&mesh, -1);
    // With doubles on, the draw folds the camera into the world matrix (1 + 5 = 6 on x) and
    // uploads an identity view in its place.
    EXPECT_EQ(Uploaded().World[0][3], 6.0f) << "frame and camera in one double product";
    EXPECT_EQ(std::memcmp(Uploaded().View, asIdentity.View, sizeof asIdentity.View), 0);
    EXPECT_EQ(std::memcmp(Cpu().View, asCamera.View, sizeof asCamera.View), 0) << "restored after the draw";

    // A shadow map in use turns that off: the world stays at x 1 and the camera view is uploaded
    // as set.
    GraphicsDrawState.ShadowMapsInUse[0] = 1;
    NMD_Backend_DrawMesh_D3D11(&mesh, -1);
    EXPECT_EQ(Uploaded().World[0][3], 1.0f) << "world space for the shadow map";
    EXPECT_EQ(std::memcmp(Uploaded().View, asCamera.View, sizeof asCamera.View), 0) << "the view stays";
    // The saved views are put back for later tests.
    t.View = savedView;
    t.ViewF = savedViewF;
}

}  // namespace
