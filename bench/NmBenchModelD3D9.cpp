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

IDirect3DSurface9 *Target()
{
    return Nimbal::D3D9State.RenderTargets[0];
}

// A grid of 25 x 10 quads (500 triangles) at one of 40 places on an 8 x 5 layout.
NimbalTest::TestGeometry MeshGrid(int index)
{
    NimbalTest::TestGeometry g;
    const float left = -3.6f + 0.9f * float(index % 8), bottom = -2.5f + 1.0f * float(index / 8);
    for (int y = 0; y <= 10; y++)
        for (int x = 0; x <= 25; x++) {
            NimbalTest::TestVertex vertex = {};
            vertex.Position[0] = left + 0.8f * float(x) / 25;
            vertex.Position[1] = bottom + 0.9f * float(y) / 10;
            vertex.Normal[2] = -1;
            g.Vertices.push_back(vertex);
        }
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 25; x++) {
            const uint16_t a = uint16_t(y * 26 + x);
            const uint16_t quad[6] = {a, uint16_t(a + 26), uint16_t(a + 27), a, uint16_t(a + 27), uint16_t(a + 1)};
            g.Indices.insert(g.Indices.end(), quad, quad + 6);
        }
    return g;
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
        NimbalTest::SetTestTriListGeometry(plan.Base, i, MeshGrid(i));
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

void EngineFrame(ModelPlan &plan)
{
    Nimbal::ClearDrawTarget(nullptr);
    for (int i = 0; i < plan.Draws; i++) {
        Nimbal::NMD_RequestDraw(plan.Model);
        Nimbal::NMD_FlushDeferredDraw();
    }
    Nimbal::FlushPendingDraws();
    Nimbal::Graphics_D3D9_Scene_End();
    plan.EngineOut = Bench_ReadRenderTarget(Nimbal::D3D9Objects.Device, Target());
}

// What a hand-written renderer does: each mesh's material, then its triangles from the same
// system-memory vertices, with the world transform and stages the engine left bound.
void ReferenceFrame(ModelPlan &plan)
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
    plan.ReferenceOut = Bench_ReadRenderTarget(device, Target());
}

BenchRun PrepareModel(const BenchScale &scale)
{
    BenchRun run;
    auto plan = std::make_shared<ModelPlan>();
    plan->Meshes = int(scale.Pick(40, 4));
    plan->Draws = int(scale.Pick(100, 2));
    run.Error = Bench_StartEngineD3D9Ex();
    if (!run.Error.empty())
        return run;
    Nimbal::SetCameraLookAtDouble({0, 0, -10}, {0, 0, 0}, {0, 1, 0});
    // 60 degrees high, near 1 and far 100, so that the model at distance 10 is inside.
    const double ys = 1.7320508075688772, f = 100.0 / 99.0;
    Nimbal::MAT4D projection = {};
    projection.m[0][0] = ys * 480 / 640, projection.m[1][1] = ys, projection.m[2][2] = f, projection.m[2][3] = 1;
    projection.m[3][2] = -f;
    Nimbal::SetMatrixProjectionDouble(projection);
    run.Error = MakeModel(*plan);
    if (!run.Error.empty())
        return run;
    // One engine frame first: it makes the software vertices and leaves the states bound.
    EngineFrame(*plan);
    run.Engine = [plan] { EngineFrame(*plan); };
    run.Reference = [plan] { ReferenceFrame(*plan); };
    run.Compare = [plan] {
        if (plan->EngineOut.empty())
            return std::string("the frame could not be read back");
        return Bench_CompareBytes("frame", plan->EngineOut, plan->ReferenceOut);
    };
    return run;
}

const BenchRow Rows[] = {
    {"model-d3d9", 1.25, PrepareModel},
};

}  // namespace

NM_BENCH_ROWS(Rows);

}  // namespace NimbalBench
