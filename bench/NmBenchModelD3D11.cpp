// Row "model-d3d11": a model of 40 meshes, each one four-bone list of 500 triangles (20,000 in
// all), drawn 100 times through the deferred model draw on Direct3D 11, against the same
// DrawIndexed calls issued by hand with the buffers, shaders and input layout the engine left
// bound, each after the uploads of the bone palette and the transform constants the engine
// makes for a skinned list. Both frames end with a read-back of the render target, so that the
// device's work is timed and the pictures compared.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11State.h"
#include "NmHandle.h"
#include "NmModel.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include "NmTestModels.h"

#include <d3d11.h>

#include <memory>

namespace NimbalBench {

namespace {

constexpr int kBones = 4;

struct ModelPlan11 {
    int Base = -1, Model = -1;
    int Meshes = 0, Draws = 0;
    Nimbal::MODEL_SKIN_BONE Bones[kBones] = {};
    Nimbal::MODEL_SKIN_BONE *BonePointers[kBones] = {};
    std::vector<uint8_t> EngineOut, ReferenceOut;
    ~ModelPlan11()
    {
        if (!Nimbal::EngineInitialized)
            return;
        if (Model >= 0) {
            NimbalTest::TestModel(Model)->Frames[0].SkinBoneMatrices = nullptr;
            Nimbal::Handle_Delete(Model, 0, 0);
        }
        if (Base >= 0)
            Nimbal::Handle_Delete(Base, 0, 0);
    }
};

std::string MakeSkinnedModel(ModelPlan11 &plan)
{
    using namespace Nimbal;
    NimbalTest::TestModelBaseSpec spec;
    spec.Frames = {{-1, plan.Meshes}};
    spec.Frames[0].NoViewCulling = 1;
    spec.Materials = {{}};
    for (int i = 0; i < plan.Meshes; i++) {
        NimbalTest::TestMeshSpec mesh;
        mesh.VertexType = MODEL_VERTEX_4BONE;
        spec.Meshes.push_back(mesh);
    }
    plan.Base = NimbalTest::MakeTestModelBase(spec);
    if (plan.Base < 0)
        return "the model base could not be made";
    MODELBASE_HANDLE_DATA *base = NimbalTest::TestModelBase(plan.Base);
    base->Frames[0].SkinBoneCount = kBones;
    for (int i = 0; i < plan.Meshes; i++) {
        NimbalTest::SetTestTriListGeometry(plan.Base, i, Bench_ModelMeshGrid(i));
        MODELBASE_TRILIST &list = base->TriLists[i];
        list.BoneCount = kBones;
        for (int b = 0; b < kBones; b++)
            list.BoneIndices[b] = b;
    }
    plan.Model = NimbalTest::MakeTestModel(plan.Base);
    if (plan.Model < 0)
        return "the model could not be made";
    MODEL_HANDLE_DATA *model = NimbalTest::TestModel(plan.Model);
    model->DepthEnable = 0;
    for (int b = 0; b < kBones; b++) {
        for (int r = 0; r < 3; r++)
            plan.Bones[b].Matrix.F.m[r][r] = 1.0f;
        plan.BonePointers[b] = &plan.Bones[b];
    }
    model->Frames[0].SkinBoneMatrices = plan.BonePointers;
    // One material for every mesh, lit by its emissive colour alone.
    MODEL_MATERIAL &material = model->Meshes[0].Material[0];
    for (int c = 0; c < 3; c++)
        material.Diffuse[c] = material.Ambient[c] = 0;
    material.Emissive[0] = 1, material.Emissive[1] = 0.5f, material.Emissive[2] = 0.25f, material.Emissive[3] = 1;
    if (NMD_Backend_SetupBaseVertexBuffers_Win(plan.Base, 1, 0) != 0)
        return "the model's buffers could not be made";
    return "";
}

void EngineFrame11(ModelPlan11 &plan)
{
    Nimbal::ClearDrawTarget(nullptr);
    for (int i = 0; i < plan.Draws; i++) {
        Nimbal::NMD_RequestDraw(plan.Model);
        Nimbal::NMD_FlushDeferredDraw();
    }
    plan.EngineOut = Bench_ReadTarget11();
}

// What a hand-written renderer does with the same objects: per draw and list, the palette and
// the transform constants uploaded and the list drawn.
void ReferenceFrame11(ModelPlan11 &plan)
{
    using namespace Nimbal;
    ID3D11DeviceContext *context = D3D11DeviceObjects.Context;
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    const float clear[4] = {float(s.BackgroundRed) / 255.0f, float(s.BackgroundGreen) / 255.0f,
                            float(s.BackgroundBlue) / 255.0f, 0.0f};
    context->ClearRenderTargetView(D3D11State.RenderTargetViews[0], clear);
    const D3D11_CONSTBUFFER *bones = D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_VS_BONES];
    const D3D11_CONSTBUFFER *transform = D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_VS_BASE];
    const MODELBASE_HANDLE_DATA *base = NimbalTest::TestModelBase(plan.Base);
    for (int n = 0; n < plan.Draws; n++)
        for (int i = 0; i < plan.Meshes; i++) {
            const MODELBASE_TRILIST &list = base->TriLists[i];
            context->UpdateSubresource(bones->Buffer, 0, nullptr, bones->Data, 0, 0);
            context->UpdateSubresource(transform->Buffer, 0, nullptr, transform->Data, 0, 0);
            context->DrawIndexed(list.IndexCount, UINT(list.StartIndex), INT(list.BaseVertex));
        }
    plan.ReferenceOut = Bench_ReadTarget11();
}

// The engine's first frame makes the shaders and leaves the buffers, shaders, layout and
// constants bound that the hand-written frame draws with.
BenchRun PrepareModel11(const BenchScale &scale)
{
    return Bench_ModelRun<ModelPlan11>(scale, Bench_StartEngineD3D11, MakeSkinnedModel, EngineFrame11,
                                       ReferenceFrame11);
}

const BenchRow ModelD3D11Rows[] = {
    {"model-d3d11", 1.25, PrepareModel11},
};

}  // namespace

NM_BENCH_ROWS(ModelD3D11Rows);

}  // namespace NimbalBench
