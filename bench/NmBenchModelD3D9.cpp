// Row "model-d3d9": a rigid model of 40 meshes and 20,000 triangles drawn 100 times through the
// deferred model draw, against the same triangles sent by hand, mesh by mesh with its material,
// with DrawIndexedPrimitiveUP on the same device and the states the engine left. Both frames end
// with a read-back of the render target, so that the device's work is timed and the pictures
// compared.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmModel.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include "NmTestModels.h"

#include <memory>

namespace NimbalBench {

namespace {

struct ModelPlan {
    int Base = -1, Model = -1;
    int Meshes = 0, Draws = 0;
    std::vector<D3DMATERIAL9> Materials;     // as the engine hands each mesh's to the device
    std::vector<uint8_t> EngineOut, ReferenceOut;
    ~ModelPlan()
    {
        if (!Nimbal::EngineInitialized)
            return;
        if (Model >= 0)
            Nimbal::Handle_Delete(Model, 0, 0);
        if (Base >= 0)
            Nimbal::Handle_Delete(Base, 0, 0);
    }
};

IDirect3DSurface9 *ModelTarget()
{
    return Nimbal::D3D9State.RenderTargets[0];
}

std::string MakeModel(ModelPlan &plan)
{
    using namespace Nimbal;
    NimbalTest::TestModelBaseSpec spec;
    spec.Frames = {{-1, plan.Meshes}};
    spec.Frames[0].NoViewCulling = 1;
    for (int i = 0; i < plan.Meshes; i++) {
        spec.Meshes.push_back({i});
        spec.Materials.push_back({});
    }
    plan.Base = NimbalTest::MakeTestModelBase(spec);
    if (plan.Base < 0)
        return "the model base could not be made";
    for (int i = 0; i < plan.Meshes; i++)
        NimbalTest::SetTestTriListGeometry(plan.Base, i, Bench_ModelMeshGrid(i));
    plan.Model = NimbalTest::MakeTestModel(plan.Base);
    if (plan.Model < 0)
        return "the model could not be made";
    MODEL_HANDLE_DATA *model = NimbalTest::TestModel(plan.Model);
    model->DepthEnable = 0;
    for (int i = 0; i < plan.Meshes; i++) {
        MODEL_MATERIAL &material = model->Meshes[i].Material[0];
        const float hue[3] = {float(i % 2), float(i / 2 % 2), float(i / 4 % 2 + 1) / 2};
        for (int c = 0; c < 3; c++)
            material.Diffuse[c] = material.Ambient[c] = 0, material.Emissive[c] = hue[c];
        material.Emissive[3] = 1;
        D3DMATERIAL9 d3d = {};
        d3d.Diffuse = {0, 0, 0, 1};
        d3d.Ambient = {0, 0, 0, 1};
        d3d.Emissive = {hue[0], hue[1], hue[2], 1};
        plan.Materials.push_back(d3d);
    }
    NMD_Backend_SetupBaseVertexBuffers_Win(plan.Base, 1, 0);
    return "";
}

void ModelEngineFrame(ModelPlan &plan)
{
    Nimbal::ClearDrawTarget(nullptr);
    for (int i = 0; i < plan.Draws; i++) {
        Nimbal::NMD_RequestDraw(plan.Model);
        Nimbal::NMD_FlushDeferredDraw();
    }
    Nimbal::FlushPendingDraws();
    Nimbal::Graphics_D3D9_Scene_End();
    plan.EngineOut = Bench_ReadRenderTarget(Nimbal::D3D9Objects.Device, ModelTarget());
}

// What a hand-written renderer does: each mesh's material, then its triangles from the same
// system-memory vertices, with the world transform and stages the engine left bound.
void ModelReferenceFrame(ModelPlan &plan)
{
    using namespace Nimbal;
    IDirect3DDevice9 *device = D3D9Objects.Device;
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(s.BackgroundRed, s.BackgroundGreen, s.BackgroundBlue),
                  1.0f, 0);
    device->BeginScene();
    const MODELBASE_HANDLE_DATA *base = NimbalTest::TestModelBase(plan.Base);
    for (int n = 0; n < plan.Draws; n++)
        for (int i = 0; i < plan.Meshes; i++) {
            const MODELBASE_TRILIST &list = base->TriLists[i];
            device->SetMaterial(&plan.Materials[size_t(i)]);
            device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(list.VertexCount), UINT(list.IndexCount / 3),
                                           list.Indices, D3DFMT_INDEX16, list.DrawVertices, list.DrawVertexSize);
        }
    device->EndScene();
    plan.ReferenceOut = Bench_ReadRenderTarget(device, ModelTarget());
}

// The engine's first frame makes the software vertices and leaves the states bound.
BenchRun PrepareModel(const BenchScale &scale)
{
    return Bench_ModelRun<ModelPlan>(scale, Bench_StartEngineD3D9Ex, MakeModel, ModelEngineFrame,
                                     ModelReferenceFrame);
}

const BenchRow ModelD3D9Rows[] = {
    {"model-d3d9", 1.25, PrepareModel},
};

}  // namespace

NM_BENCH_ROWS(ModelD3D9Rows);

}  // namespace NimbalBench
