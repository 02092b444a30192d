// Direct3D 11 mesh material and textures on the recording device: the blend rows of the model
// blend modes, visibility, what a shadow-map pass forces, and the shader slots a mesh fills,
// toon ramps and the caller's textures included.
#include "NmModelD3D11.h"

#include "NmGraphics.h"
#include "NmRecordingD3D11Device.h"
#include "NmTestModels.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

TEST(ModelD3D11Blend, ModesMapToRendererRows)
{
    struct Case
    {
        // Each case gives the blend mode, premultiplied flag and output mode, then the row and
        // keep-destination-alpha flag that NMD_D3D11_BlendOf must return.
        int Mode, Premultiplied, OutputMode, Row, Keep;
    };
    // For example, mode 1 takes row 1 plain but row 17 premultiplied, and mode 3 takes row 16
    // either way. Mode 10 with output mode 1 does not keep destination alpha, while mode 3 with
    // output mode 1 does.
    const Case cases[] = {
        {0, 0, 0, 0, 1},   {4, 0, 0, 4, 1},  {14, 0, 0, 14, 1}, {10, 0, 1, 10, 0}, {1, 0, 0, 1, 1},
        {1, 1, 0, 17, 1},  {2, 0, 0, 2, 1},  {2, 1, 0, 18, 1},  {3, 1, 0, 16, 1},  {3, 0, 1, 16, 1},
        // Modes without a row of their own draw unblended, as on Direct3D 9.
        {5, 0, 0, 0, 1},   {9, 1, 0, 0, 1},  {12, 0, 0, 0, 1},  {13, 0, 0, 0, 1},  {15, 0, 0, 0, 1},
        {-2, 0, 0, 0, 1},
    };
    for (const Case &c : cases) {
        const MODEL_D3D11_BLEND blend = NMD_D3D11_BlendOf(c.Mode, c.Premultiplied, c.OutputMode, 1);
        EXPECT_EQ(blend.Row, c.Row) << c.Mode << " " << c.Premultiplied;
        EXPECT_EQ(blend.KeepDestAlpha, c.Keep) << c.Mode << " " << c.OutputMode;
    }
}

class ModelD3D11MaterialTest : public testing::Test
{
protected:
    // The draw state is saved for TearDown. The device is cleared after the constant buffers are
    // made, so a test sees only the calls its own steps record.
    void SetUp() override
    {
        D3D11State = GRAPHICS_D3D11_STATE();
        ASSERT_EQ(Graphics_D3D11_ConstBuffer_CreateLibrarySet(), 0);
        savedDrawState_ = GraphicsDrawState;
        device_->Clear();
    }
    // The slot test sets ModelsUseUserShaders, so it is cleared here along with the restored draw
    // state.
    void TearDown() override
    {
        GraphicsDrawState = savedDrawState_;
        ModelSystem.ModelsUseUserShaders = 0;
        Graphics_D3D11_ConstBuffer_ReleaseLibrarySet();
        D3D11State = GRAPHICS_D3D11_STATE();
        D3D11StateChanged = 0;
        device_.reset();
        session_.reset();
    }

    // A model of one mesh of the material kind, with one texture of its own.
    MODEL_MESH &MakeMesh(int materialType)
    {
        // One frame, one mesh, one material of the given kind and one texture. The slot test hands
        // that texture's graph in as a caller's texture.
        TestModelBaseSpec spec;
        spec.Frames = {{-1, 1}};
        spec.Meshes = {{0}};
        spec.Materials = {{}};
        spec.Materials[0].MaterialType = materialType;
        spec.Textures = {{}};
        base_ = MakeTestModelBase(spec);
        model_ = MakeTestModel(base_);
        return TestModel(model_)->Meshes[0];
    }

    std::optional<ModelSession> session_{std::in_place};
    std::optional<RecordingD3D11Device> device_{std::in_place};
    GRAPHICS_DRAW_STATE savedDrawState_;
    int base_ = -1, model_ = -1;
};

TEST_F(ModelD3D11MaterialTest, AnInvisibleMaterialSetsNothing)
{
    MODEL_MESH &mesh = MakeMesh(0);
    // A diffuse alpha of 1e-7 already counts as invisible.
    mesh.Material->Diffuse[3] = 1e-7f;
    EXPECT_FALSE(NMD_D3D11_Material_Setup(mesh));
    mesh.Material->Diffuse[3] = 0.5f;
    // A visible material is made invisible by a colour scale with zero alpha. Neither case changes
    // diffuse or blend state or records a device call.
    mesh.Draw.DrawColorScaleUsed = 1;
    mesh.Draw.DrawColorScale[3] = 0.0f;
    EXPECT_FALSE(NMD_D3D11_Material_Setup(mesh));
    EXPECT_EQ(D3D11State.Material.Diffuse[3], 0.0f);
    EXPECT_EQ(D3D11State.BlendRow, 0);
    EXPECT_TRUE(device_->Calls.empty());
}

TEST_F(ModelD3D11MaterialTest, TheMaterialSetsColoursCullBlendAndSwitches)
{
    MODEL_MESH &mesh = MakeMesh(0);
    // Premultiplied alpha, cull mode 2, a nonzero specular, a blend parameter of 128 and half
    // opacity. The colour scale takes red down to 0.25.
    mesh.Frame->Model->PremultipliedAlpha = 1;
    mesh.BaseMesh->CullMode = 2;
    mesh.Material->Specular[1] = 0.5f;
    mesh.Material->DrawBlendParam = 128;
    mesh.Draw.DrawOpacityRate = 0.5f;
    mesh.Draw.DrawColorScaleUsed = 1;
    for (float &scale : mesh.Draw.DrawColorScale)
        scale = 1.0f;
    mesh.Draw.DrawColorScale[0] = 0.25f;
    ASSERT_TRUE(NMD_D3D11_Material_Setup(mesh));
    EXPECT_EQ(D3D11State.Material.Diffuse[0], 0.25f);
    EXPECT_EQ(D3D11State.BlendRow, 17) << "mode 1 premultiplied";
    EXPECT_EQ(D3D11State.RasterizerDesc.CullMode, D3D11_CULL_FRONT);
    EXPECT_EQ(D3D11State.SpecularEnable, 1);
    const auto *pixel = static_cast<const D3D11_PS_CONST_BASE *>(D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_PS_BASE]->Data);
    // The factor alpha is the blend parameter times the opacity rate over 255: 128 × 0.5 / 255 ≈
    // 0.251.
    EXPECT_FLOAT_EQ(pixel->FactorColor[3], 128 * 0.5f / 255.0f);

    // Into a shadow map: no culling and no blending, whatever the material says.
    GraphicsDrawState.ShadowMapDrawing = 1;
    ASSERT_TRUE(NMD_D3D11_Material_Setup(mesh));
    EXPECT_EQ(D3D11State.BlendRow, 0);
    EXPECT_EQ(D3D11State.RasterizerDesc.CullMode, D3D11_CULL_NONE);
    GraphicsDrawState.ShadowMapDrawing = 0;

    // A mode without a row of its own does not keep the previous mesh's blend.
    mesh.DrawBlendMode = 7;
    ASSERT_TRUE(NMD_D3D11_Material_Setup(mesh));
    EXPECT_EQ(D3D11State.BlendRow, 0);
}

TEST_F(ModelD3D11MaterialTest, ToonSlotsTakeTheirRampsAndTheCallersTexturesWidenTheRun)
{
    // Kinds 1 and 2 with no toon gradient texture (-1). In slot 3, kind 1 gets the toon ramp graph
    // for -1 and kind 2 gets the white no-texture graph. Both plans run to 11 slots.
    for (int kind = 1; kind <= 2; kind++) {
        MODEL_MESH &mesh = MakeMesh(kind);
        mesh.Material->ToonDiffuseGradTexture = -1;
        MODEL_D3D11_SLOTS plan;
        NMD_D3D11_Texture_PlanMesh(mesh, &plan);
        const int expected = kind == 1 ? NMD_GetToonTextureGraph(-1) : ModelSystem.NoTextureGraph[0];
        EXPECT_GE(expected, 0);
        EXPECT_EQ(plan.Slots[3].Kind, MODEL_D3D11_SLOT_GRAPH) << kind;
        EXPECT_EQ(plan.Slots[3].Handle, expected) << kind;
        EXPECT_EQ(plan.Slots[0].Handle, ModelSystem.NoTextureGraph[0]) << "no diffuse layer: white";
        EXPECT_EQ(plan.Slots[6].Kind, MODEL_D3D11_SLOT_FULL_BRIGHT);
        EXPECT_EQ(plan.Slots[1].Kind, MODEL_D3D11_SLOT_NONE);
        EXPECT_EQ(plan.Count, 11);
    }

    MODEL_MESH &mesh = MakeMesh(0);
    const int graph = TestModelBase(base_)->Textures[0].GraphHandle;
    ModelSystem.ModelsUseUserShaders = 1;
    // Each pair is a caller's slot and the run count it should give. Slot 13 widens the run to 14,
    // one past it, while slot 4 falls inside the usual 11.
    const int slots[][2] = {{13, 14}, {4, 11}};
    for (const auto &slot : slots) {
        // Every caller texture is reset to -1 first, so only the one slot is filled.
        for (int &texture : GraphicsDrawState.ShaderTextures)
            texture = -1;
        GraphicsDrawState.ShaderTextures[slot[0]] = graph;
        MODEL_D3D11_SLOTS plan;
        NMD_D3D11_Texture_PlanMesh(mesh, &plan);
        EXPECT_EQ(plan.Count, slot[1]) << slot[0];
        EXPECT_EQ(plan.Slots[slot[0]].Handle, graph);
        EXPECT_EQ(plan.Slots[slot[0]].UserStage, 1);
    }
}

}  // namespace
