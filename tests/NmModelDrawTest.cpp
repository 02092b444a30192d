// The deferred model draw: when it happens, which meshes it hands to the renderer in which
// order, the translucency of a mesh, view culling and the refresh of the derived draw state.
#include "NmModel.h"

#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmMemory.h"
#include "NmTestModels.h"
#include "Nimbal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

class ModelDrawTest : public testing::Test
{
protected:
    // TranslucentDrawMode is shared state, so it is reset for the next test; if a hook was
    // installed, the recording renderer's own table goes back in place of this fixture's copy.
    void TearDown() override
    {
        ModelSystem.TranslucentDrawMode = 0;
        if (hooked_)
            Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, Renderer().Table());
    }
    RecordingRenderer &Renderer() { return session_->Renderer(); }
    // The meshes drawn since the calls were last cleared, as "mesh N".
    std::vector<std::string> Drawn()
    {
        std::vector<std::string> meshes;
        // Each record's arguments read like "mesh 0, -1"; only the part before the comma is kept.
        for (const std::string &args : Renderer().CallsOf("NMD_Backend_DrawMesh"))
            meshes.push_back(args.substr(0, args.find(',')));
        return meshes;
    }
    // Clears the record, requests the model and flushes at once, expecting 0 from both.
    std::vector<std::string> DrawNow(int model)
    {
        Renderer().ClearCalls();
        EXPECT_EQ(NMD_RequestDraw(model), 0);
        EXPECT_EQ(NMD_FlushDeferredDraw(), 0);
        return Drawn();
    }
    // The renderer's begin runs `during` inside the draw, after recording itself.
    void HookBegin(std::function<void(MODEL_HANDLE_DATA *)> during)
    {
        hook_ = std::move(during);
        table_ = *Renderer().Table();
        recordedBegin_ = table_.NMD_Backend_BeginRender;
        // The table holds a plain function pointer, so this lambda cannot capture; it reaches the
        // saved begin and the hook through the static members below.
        table_.NMD_Backend_BeginRender = [](MODEL_HANDLE_DATA *model) {
            const int result = recordedBegin_(model);
            hook_(model);
            return result;
        };
        Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, &table_);
        hooked_ = true;
    }

    std::optional<ModelSession> session_{std::in_place};
    GRAPHICS_BACKEND_TABLE table_ = {};
    bool hooked_ = false;
    // Shared by every fixture; each HookBegin call replaces both.
    static inline std::function<void(MODEL_HANDLE_DATA *)> hook_;
    static inline int (*recordedBegin_)(MODEL_HANDLE_DATA *) = nullptr;
};

// One frame holding the meshes, each with a material of its own.
TestModelBaseSpec OneFrame(int meshes)
{
    // Frame entries read {parent, mesh count}, with -1 meaning top level; mesh i uses material i.
    TestModelBaseSpec spec;
    spec.Frames = {{-1, meshes}};
    for (int i = 0; i < meshes; i++) {
        spec.Meshes.push_back({i});
        spec.Materials.push_back({});
    }
    return spec;
}

TEST_F(ModelDrawTest, ARequestedModelIsDrawnOnceAtTheNextFlush)
{
    // With nothing requested, a flush returns 0 and calls no renderer.
    EXPECT_EQ(NMD_FlushDeferredDraw(), 0);
    EXPECT_TRUE(Renderer().Calls().empty());
    const int model = MakeTestModel(MakeTestModelBase(OneFrame(2)));
    EXPECT_EQ(NMD_RequestDraw(model), 0);
    // The request is only recorded: begin has not run before the flush.
    EXPECT_EQ(NMD_IsDrawDeferred(), 1);
    EXPECT_EQ(Renderer().Count("NMD_Backend_BeginRender"), 0);
    NMD_FlushDeferredDraw();
    // The second flush finds nothing pending, so begin and end run once.
    NMD_FlushDeferredDraw();
    EXPECT_EQ(Renderer().Count("NMD_Backend_BeginRender"), 1);
    EXPECT_EQ(Renderer().Count("NMD_Backend_EndRender"), 1);
    EXPECT_EQ(Renderer().CallsOf("NMD_Backend_DrawMesh"), (std::vector<std::string>{"mesh 0, -1", "mesh 1, -1"}));
    // An invalid handle is refused with -1.
    EXPECT_EQ(NMD_RequestDraw(-1), -1);
}

TEST_F(ModelDrawTest, AnotherModelsRequestDrawsThePendingOneFirstAndADeletedModelIsNotDrawn)
{
    const int base = MakeTestModelBase(OneFrame(1));
    const int first = MakeTestModel(base), second = MakeTestModel(base);
    NMD_RequestDraw(first);
    NMD_RequestDraw(second);
    // Requesting the second model drew the pending first one, so begin already ran once.
    EXPECT_EQ(Renderer().Count("NMD_Backend_BeginRender"), 1);
    Handle_Delete(second, 0, 0);
    // Deleting the pending model clears the request, so the flush draws nothing more.
    EXPECT_EQ(NMD_IsDrawDeferred(), 0);
    NMD_FlushDeferredDraw();
    EXPECT_EQ(Renderer().Count("NMD_Backend_BeginRender"), 1);
}

TEST_F(ModelDrawTest, ASortBufferThatCannotBeHadLeavesNoRoomAndTheNextDrawAllocatesAgain)
{
    const int small = MakeTestModel(MakeTestModelBase(OneFrame(2)));
    const std::vector<std::string> both = {"mesh 0", "mesh 1"};
    EXPECT_EQ(DrawNow(small), both);
    // Three lists of this many meshes are far past any memory.
    MODELBASE_HANDLE_DATA *base = TestModel(small)->ModelBase;
    base->MeshCount = 0x7FFFFFFF;
    Renderer().ClearCalls();
    // The draw fails with -1 before begin; the buffer is left null with capacity 0 rather than
    // keeping a stale size.
    EXPECT_EQ(NMD_DrawDeferredModel(TestModel(small)), -1);
    // MeshCount is restored before the checks so the model is whole again.
    base->MeshCount = 2;
    EXPECT_EQ(ModelSystem.MeshSortBuffer, nullptr);
    EXPECT_EQ(ModelSystem.MeshSortCapacity, 0);
    EXPECT_EQ(Renderer().Count("NMD_Backend_BeginRender"), 0);
    // Fewer meshes than the old capacity: the buffer is made again, not written through null.
    EXPECT_EQ(DrawNow(small), both);
}

TEST_F(ModelDrawTest, AStateSetterInsideTheDrawFlushesNothingAndTheAddedColourComesBack)
{
    const int model = MakeTestModel(MakeTestModelBase(OneFrame(1)));
    SetAdditiveColor(10, 20, 30);
    int pendingInside = -1;
    HookBegin([&pendingInside](MODEL_HANDLE_DATA *) {
        // Read inside the draw: 0 means the pending request was taken before begin, so the setter
        // below has nothing to flush.
        pendingInside = NMD_IsDrawDeferred();
        SetAdditiveColor(1, 2, 3);
    });
    DrawNow(model);
    EXPECT_EQ(pendingInside, 0);
    EXPECT_EQ(Renderer().Count("NMD_Backend_BeginRender"), 1);
    int r, g, b;
    GetAdditiveColor(&r, &g, &b);
    // The colour set inside the draw is undone afterwards, bringing back the one set before.
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({10, 20, 30}));
    // Cleared so later tests draw without an added colour.
    SetAdditiveColor(0, 0, 0);
}

TEST_F(ModelDrawTest, AnInstancedBaseCountsItsRequestsIntoOneDraw)
{
    TestModelBaseSpec spec = OneFrame(1);
    spec.InstancedDrawing = 1;
    const int model = MakeTestModel(MakeTestModelBase(spec));
    int instances = -1;
    HookBegin([&instances](MODEL_HANDLE_DATA *m) { instances = m->InstanceCount; });
    NMD_RequestDraw(model);
    NMD_RequestDraw(model);
    NMD_RequestDraw(model);
    NMD_FlushDeferredDraw();
    EXPECT_EQ(Renderer().Count("NMD_Backend_BeginRender"), 1);
    // Three requests become one begin with InstanceCount 3, and the count is reset after drawing.
    EXPECT_EQ(instances, 3);
    EXPECT_EQ(TestModel(model)->InstanceCount, 0);
}

TEST_F(ModelDrawTest, ShapesAreRefreshedBeforeTheBegin)
{
    TestModelBaseSpec spec = OneFrame(1);
    // Gives the frame one shape so its vertices need setting up.
    spec.Frames[0].ShapeCount = 1;
    const int model = MakeTestModel(MakeTestModelBase(spec));
    DrawNow(model);
    const std::vector<std::string> &calls = Renderer().Calls();
    ASSERT_GE(calls.size(), 2u);
    // The shape setup, recorded with the model's handle, comes before begin, which is recorded
    // with "ptr" for its pointer.
    EXPECT_EQ(calls[0], "NMD_Backend_SetupShapeVertices(" + std::to_string(model) + ")");
    EXPECT_EQ(calls[1], "NMD_Backend_BeginRender(ptr)");
}

TEST_F(ModelDrawTest, MaterialOrderIsAStableSortAndDrawsNothingInTranslucentOnlyMode)
{
    TestModelBaseSpec spec;
    spec.Frames = {{-1, 4}};
    // Meshes use materials 3, 1, 3 and 0; a stable sort by material gives mesh 3 (material 0),
    // mesh 1, then meshes 0 and 2 in their old order.
    spec.Meshes = {{3}, {1}, {3}, {0}};
    spec.Materials.resize(4);
    spec.DrawByMaterialOrder = 1;
    // Translucency plays no part in material order.
    spec.Materials[1].BlendParam = 100;
    const int model = MakeTestModel(MakeTestModelBase(spec));
    EXPECT_EQ(DrawNow(model), (std::vector<std::string>{"mesh 3", "mesh 1", "mesh 0", "mesh 2"}));
    // In translucent-only mode a material-ordered model draws no mesh.
    ModelSystem.TranslucentDrawMode = 1;
    EXPECT_TRUE(DrawNow(model).empty());
}

TEST_F(ModelDrawTest, OpaqueMeshesComeFirstThenTheTwoTranslucentListsAsTheModeSays)
{
    TestModelBaseSpec spec = OneFrame(4);
    spec.Materials[0].BlendParam = 128;
    spec.Meshes[0].DrawAfterTranslucent = 1;
    spec.Materials[2].BlendParam = 128;
    const int model = MakeTestModel(MakeTestModelBase(spec));
    // Mode 0 draws opaque meshes 1 and 3, then translucent mesh 2, then mesh 0, which is marked to
    // draw after the translucent ones; mode 1 keeps the last two, mode 2 the first two, mode 3
    // none.
    struct
    {
        int Mode;
        std::vector<std::string> Drawn;
    } const cases[] = {
        {0, {"mesh 1", "mesh 3", "mesh 2", "mesh 0"}},
        {1, {"mesh 2", "mesh 0"}},
        {2, {"mesh 1", "mesh 3"}},
        {3, {}},
    };
    for (const auto &c : cases) {
        ModelSystem.TranslucentDrawMode = c.Mode;
        EXPECT_EQ(DrawNow(model), c.Drawn) << "mode " << c.Mode;
        // Begin and end still run once per draw, even when mode 3 draws nothing.
        EXPECT_EQ(Renderer().Count("NMD_Backend_BeginRender"), 1) << "mode " << c.Mode;
        EXPECT_EQ(Renderer().Count("NMD_Backend_EndRender"), 1) << "mode " << c.Mode;
    }
}

TEST_F(ModelDrawTest, AMeshIsOpaqueOnlyWhenNothingMakesItTranslucent)
{
    TestModelBaseSpec spec = OneFrame(1);
    // Texture 1 is the one with alpha, as the case switching the layer to it shows.
    spec.Textures = {{0}, {1}};
    spec.Materials[0].DiffuseTexture = 0;
    const int model = MakeTestModel(MakeTestModelBase(spec));
    MODEL_HANDLE_DATA *record = TestModel(model);
    MODEL_MESH &mesh = record->Meshes[0];
    MODEL_MATERIAL &material = *mesh.Material;
    material.DiffuseLayerCount = 1;
    material.DiffuseLayerTexture = 0;
    // Translucent is the result expected after Change alone. A NaN diffuse alpha must count as
    // translucent, which a plain "alpha below 1" comparison would miss because it is false for
    // NaN.
    struct
    {
        const char *Name;
        std::function<void()> Change;
        int Translucent;
    } const cases[] = {
        {"plain", [] {}, 0},
        {"blend parameter 254", [&] { material.DrawBlendParam = 254; }, 1},
        {"opacity 0.5", [&] { mesh.Draw.OpacityRate = 0.5f; }, 1},
        {"texture with alpha", [&] { material.DiffuseLayerTexture = 1; }, 1},
        {"no blending counts as translucent", [&] { material.DrawBlendMode = 0; }, 1},
        {"the mesh's blend mode overrides", [&] { material.DrawBlendMode = 0, mesh.DrawBlendMode = 1; }, 0},
        {"the mesh's parameter overrides", [&] { mesh.DrawBlendParam = 3; }, 1},
        {"diffuse alpha", [&] { material.Diffuse[3] = 0.99f; }, 1},
        {"diffuse alpha NaN", [&] { material.Diffuse[3] = std::nanf(""); }, 1},
        {"diffuse scale alpha", [&] { mesh.Draw.ColorScaleUsed = 1, mesh.Draw.ColorScale[3] = 0.5f; }, 1},
        {"vertex colours ignore the material alpha",
         [&] { material.Diffuse[3] = 0.5f, mesh.BaseMesh->UseVertexDiffuse = 1; }, 0},
        {"a translucent vertex", [&] { mesh.BaseMesh->UseVertexDiffuse = mesh.BaseMesh->HasTranslucentVertex = 1; }, 1},
        {"a user graph without alpha hides the base's",
         [&] { material.DiffuseLayerTexture = 1, record->Textures[1].UserGraphUsed = 1; }, 0},
        {"a replaced image with alpha",
         [&] { record->Textures[0].ReplacedGraphUsed = 1, record->Textures[0].ReplacedHasAlpha = 1; }, 1},
        {"the alternative image's alpha",
         [&] { record->Textures[0].BaseTexture->UseAltGraph = 1, record->Textures[0].BaseTexture->AltHasAlpha = 1; }, 1},
        // An index naming none of the model's textures counts as no texture.
        {"a texture index past the model's", [&] { material.DiffuseLayerTexture = 1 << 20; }, 0},
        {"a negative texture index", [&] { material.DiffuseLayerTexture = -1; }, 0},
    };
    // Everything a case may change is saved and restored before each case, so each change stands
    // alone.
    const MODEL_MATERIAL savedMaterial = material;
    const MODEL_MESH savedMesh = mesh;
    const MODELBASE_MESH savedBaseMesh = *mesh.BaseMesh;
    const MODEL_TEXTURE savedTextures[2] = {record->Textures[0], record->Textures[1]};
    const MODELBASE_TEXTURE savedBaseTexture = *record->Textures[0].BaseTexture;
    for (const auto &c : cases) {
        material = savedMaterial;
        mesh = savedMesh;
        *mesh.BaseMesh = savedBaseMesh;
        record->Textures[0] = savedTextures[0];
        record->Textures[1] = savedTextures[1];
        *record->Textures[0].BaseTexture = savedBaseTexture;
        c.Change();
        // Marks the mesh changed so translucency is worked out again rather than taken from the
        // known result the last case left.
        NMD_SetChangeFlags(&mesh.DrawStateChange);
        EXPECT_EQ(NMD_ComputeMeshTranslucency(model, 0), c.Translucent) << c.Name;
        EXPECT_TRUE(mesh.TranslucencyKnown) << c.Name;
    }
    // Mesh 1 does not exist in a one-mesh model, and handle -1 is invalid: both give -1.
    EXPECT_EQ(NMD_ComputeMeshTranslucency(model, 1), -1);
    EXPECT_EQ(NMD_ComputeMeshTranslucency(-1, 0), -1);
}

TEST_F(ModelDrawTest, AFrameOutsideTheViewIsCulledUnlessItMayNotBe)
{
    // One plane keeps x >= 0; the others let everything through.
    PLANE4D savedPlanes[6];
    // The frustum is global, so it is saved here and put back after the cases.
    std::copy(std::begin(GraphicsTransformState.FrustumPlanes), std::end(GraphicsTransformState.FrustumPlanes),
              savedPlanes);
    for (PLANE4D &plane : GraphicsTransformState.FrustumPlanes)
        plane = {0, 0, 0, 1};
    GraphicsTransformState.FrustumPlanes[0] = {1, 0, 0, 0};
    struct
    {
        const char *Name;
        int Instanced, NoViewCulling, ShadowMap;
        float MoveX;
        bool Drawn;
    } const cases[] = {
        {"outside", 0, 0, 0, 0, false},
        {"moved into view by its matrix", 0, 0, 0, 5, true},
        {"instanced", 1, 0, 0, 0, true},
        {"never culled", 0, 1, 0, 0, true},
        {"drawing a shadow map", 0, 0, 1, 0, true},
    };
    for (const auto &c : cases) {
        TestModelBaseSpec spec = OneFrame(1);
        // The box spans x from -3 to -2, wholly outside the plane; moving it by 5 through the
        // matrix's translation places it at 2 to 3, inside.
        spec.Frames[0].BoxMin[0] = -3;
        spec.Frames[0].BoxMax[0] = -2;
        spec.Frames[0].NoViewCulling = c.NoViewCulling;
        spec.InstancedDrawing = c.Instanced;
        const int base = MakeTestModelBase(spec);
        const int model = MakeTestModel(base);
        TestModel(model)->Frames[0].LocalWorldMatrix.F.m[0][3] = c.MoveX;
        GraphicsDrawState.ShadowMapDrawing = c.ShadowMap;
        EXPECT_EQ(DrawNow(model).size(), c.Drawn ? 1u : 0u) << c.Name;
        // Reset so later draws are not shadow-map draws.
        GraphicsDrawState.ShadowMapDrawing = 0;
        // Each case makes its own base and model, so both are deleted.
        Handle_Delete(model, 0, 0);
        Handle_Delete(base, 0, 0);
    }
    std::copy(std::begin(savedPlanes), std::end(savedPlanes), GraphicsTransformState.FrustumPlanes);
}

// Frames: 0 the root, 1 its child, 2 the grandchild, 3 another top-level frame; each has a mesh.
TestModelBaseSpec Tree()
{
    TestModelBaseSpec spec;
    // Entries read {parent, mesh count}; all four meshes share the one material.
    spec.Frames = {{-1, 1}, {0, 1}, {1, 1}, {-1, 1}};
    spec.Meshes = {{0}, {0}, {0}, {0}};
    spec.Materials = {{}};
    return spec;
}

TEST_F(ModelDrawTest, ADeepChangeRefreshesTheSubtreeOfItsHighestChangedAncestor)
{
    const int model = MakeTestModel(MakeTestModelBase(Tree()));
    MODEL_HANDLE_DATA *record = TestModel(model);
    MODEL_FRAME *frames = record->Frames;
    record->OpacityRate = 0.5f;
    // The model's 0.5 opacity reaches the grandchild frame and the mesh on frame 3.
    DrawNow(model);
    EXPECT_EQ(frames[2].Draw.DrawOpacityRate, 0.5f);
    EXPECT_EQ(record->Meshes[3].Draw.DrawOpacityRate, 0.5f);
    // Every change bit, the whole-model bit included, is cleared by the draw.
    for (int w = 0; w < record->ChangeBitsSize / 4; w++)
        EXPECT_EQ(record->ChangeBits[w], 0u);

    // Changed without their bits: the refresh must not reach them.
    frames[0].Draw.OpacityRate = 0.25f;
    frames[3].Draw.OpacityRate = 0.25f;
    frames[1].Draw.OpacityRate = 0.5f;
    frames[2].Draw.Visible = 0;
    NMD_SetChangeFlags(&frames[2].DrawStateChange);
    NMD_SetChangeFlags(&frames[1].DrawStateChange);
    // Frames 2 and 1 are flagged; the refresh starts at frame 1, the higher of the two, so hidden
    // frame 2 drops mesh 2, and frame 1 gets its 0.5 times the root's stored 0.5 = 0.25, while the
    // unflagged 0.25 set on frames 0 and 3 stays unapplied.
    EXPECT_EQ(DrawNow(model), (std::vector<std::string>{"mesh 0", "mesh 1", "mesh 3"}));
    EXPECT_EQ(frames[1].Draw.DrawOpacityRate, 0.25f) << "from the root's old derived value";
    EXPECT_EQ(record->Meshes[1].Draw.DrawOpacityRate, 0.25f);
    EXPECT_EQ(frames[0].Draw.DrawOpacityRate, 0.5f);
    EXPECT_EQ(frames[3].Draw.DrawOpacityRate, 0.5f);
    for (int w = 0; w < record->ChangeBitsSize / 4; w++)
        EXPECT_EQ(record->ChangeBits[w], 0u);

    // With the whole-model bit any changed frame refreshes every frame.
    record->ChangeBits[0] |= 1;
    NMD_SetChangeFlags(&frames[3].DrawStateChange);
    DrawNow(model);
    // Every frame refreshes: frames 0 and 3 get the model's 0.5 × their own 0.25 = 0.125, and
    // frame 1 gets 0.125 × 0.5 = 0.0625.
    EXPECT_EQ(frames[0].Draw.DrawOpacityRate, 0.125f);
    EXPECT_EQ(frames[1].Draw.DrawOpacityRate, 0.0625f);
    EXPECT_EQ(frames[3].Draw.DrawOpacityRate, 0.125f);
    for (int w = 0; w < record->ChangeBitsSize / 4; w++)
        EXPECT_EQ(record->ChangeBits[w], 0u);
}

TEST_F(ModelDrawTest, ColourScalesMultiplyDownTheTreeAndAMeshAloneRefreshesFromItsFrame)
{
    const int model = MakeTestModel(MakeTestModelBase(Tree()));
    MODEL_HANDLE_DATA *record = TestModel(model);
    // Only frames 0 and 2 set scale component 0, each to 0.5.
    record->Frames[0].Draw.ColorScaleUsed = 1;
    record->Frames[0].Draw.ColorScale[0] = 0.5f;
    record->Frames[2].Draw.ColorScaleUsed = 1;
    record->Frames[2].Draw.ColorScale[0] = 0.5f;
    DrawNow(model);
    EXPECT_TRUE(record->Frames[1].Draw.DrawColorScaleUsed);
    EXPECT_EQ(record->Frames[1].Draw.DrawColorScale[0], 0.5f) << "inherited";
    // Frame 1 inherits the root's 0.5; frame 2 multiplies its own 0.5 by that for 0.25, which its
    // mesh takes; frame 3, another root, uses no scale.
    EXPECT_EQ(record->Frames[2].Draw.DrawColorScale[0], 0.25f) << "multiplied";
    EXPECT_EQ(record->Meshes[2].Draw.DrawColorScale[0], 0.25f);
    EXPECT_FALSE(record->Frames[3].Draw.DrawColorScaleUsed);

    MODEL_MESH &mesh = record->Meshes[3];
    mesh.Draw.OpacityRate = 0.5f;
    NMD_SetChangeFlags(&mesh.DrawStateChange);
    // Computing the mesh's translucency refreshes it from its frame alone: opacity 0.5 makes it
    // translucent, its derived opacity becomes 0.5 and its change bit is cleared.
    EXPECT_EQ(NMD_ComputeMeshTranslucency(model, 3), 1);
    EXPECT_EQ(mesh.Draw.DrawOpacityRate, 0.5f);
    EXPECT_EQ(*mesh.DrawStateChange.Word & mesh.DrawStateChange.Info->Bit, 0u);
}

TEST_F(ModelDrawTest, AChainDeeperThanTheWalksFirstListIsRefreshedToItsLeaf)
{
    TestModelBaseSpec spec;
    const int depth = 2000;
    // 2000 frames, each the child of the one before, with the only mesh on the deepest; the
    // model's opacity must reach it.
    for (int i = 0; i < depth; i++)
        spec.Frames.push_back({i - 1, i == depth - 1 ? 1 : 0});
    spec.Meshes = {{0}};
    spec.Materials = {{}};
    const int model = MakeTestModel(MakeTestModelBase(spec));
    TestModel(model)->OpacityRate = 0.5f;
    EXPECT_EQ(DrawNow(model), std::vector<std::string>{"mesh 0"});
    EXPECT_EQ(TestModel(model)->Meshes[0].Draw.DrawOpacityRate, 0.5f);
}

}  // namespace
