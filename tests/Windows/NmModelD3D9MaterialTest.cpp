// Direct3D 9 mesh material set-up: the shader-number digits, the texture factor, the blend rows
// of meshes and outlines, the specular decision, the colour normalisation, the outline width,
// shader number and colour; and the set-up itself on the recording device.
#include "NmModelD3D9.h"

#include "NmRecordingD3D9Device.h"
#include "NmTestModels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

TEST(ModelD3D9Material, ShaderNumbersGainTheMaterialsDigits)
{
    struct Case
    {
        const char *Name;
        // Normal goes to the base material's NormalLayerCount and Specular is passed straight to
        // NMD_D3D9_AdjustShaderNumbers as its third argument; every other field is set on the mesh
        // material.
        int Type, Layers, Layer2Blend, ToonDiffuse, ToonSpecular, Sphere, SphereBlend, Normal, Specular, SpecularLayers;
        MODEL_SHADER_NUMBERS In, Out;
    };
    // Incoming: vertex 3840 + 2 * 5 + 40 * 2 + 1, pixel 20 + 2 * 4 + 1, second pixel 168 + 2 * 7 + 1.
    const MODEL_SHADER_NUMBERS in = {3840 + 10 + 80 + 1, 29, 0, 183};
    // Read the kind 2 row this way: the vertex number 3931 comes back as it went in, the pixel
    // number gains 2880 and the second pixel number gains 169344. A sphere texture 0 with blend 2
    // adds a further 320 and 2688, but texture -1 adds nothing whatever its blend is. Rows that
    // start from all-zero numbers let each expected value be read as a plain sum of the digits
    // added.
    const Case cases[] = {
        {"kind 5, second layer by 2", 5, 2, 2, 0, 0, -1, 0, 0, 0, 0, in, {0, 21 + 5 * 230400 + 3 * 3840, 0, 169 + 3 * 16128}},
        {"kind 2", 2, 0, 0, 0, 0, -1, 0, 0, 0, 0, in, {3931, 29 + 2880, 0, 183 + 169344}},
        {"kind 2, sphere added", 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, in, {3931, 29 + 2880 + 320, 0, 183 + 169344 + 2688}},
        {"kind 2, sphere without texture", 2, 0, 0, 0, 0, -1, 1, 0, 0, 0, in, {3931, 29 + 2880, 0, 183 + 169344}},
        {"kind 1, both gradations", 1, 0, 0, 2, 1, -1, 0, 0, 1, 0, {0, 0, 0, 0}, {1, 1920 + 160 + 80 + 1, 0, 161280 + 1344 + 672 + 1}},
        {"kind 1, specular gradation without specular", 1, 0, 0, 0, 1, -1, 0, 0, 0, 0, {0, 0, 0, 0}, {0, 1920, 0, 161280}},
        {"normal and specular maps", 0, 0, 0, 0, 0, -1, 0, 1, 0, 1, {0, 0, 0, 0}, {160, 60, 4, 504}},
    };
    for (const Case &c : cases) {
        // A fresh zeroed base and material for each case, so no field set by an earlier row
        // carries over; the material points at this stack base.
        MODELBASE_MATERIAL base = {};
        base.MaterialType = c.Type;
        base.NormalLayerCount = c.Normal;
        MODEL_MATERIAL material = {};
        material.BaseMaterial = &base;
        material.DiffuseLayerCount = c.Layers;
        material.DiffuseLayer2Blend = c.Layer2Blend;
        material.ToonDiffuseGradBlend = c.ToonDiffuse;
        material.ToonSpecularGradBlend = c.ToonSpecular;
        material.SphereMapTexture = c.Sphere;
        material.SphereMapBlend = c.SphereBlend;
        material.SpecularLayerCount = c.SpecularLayers;
        // Copied from the case because the call rewrites all four numbers in place.
        MODEL_SHADER_NUMBERS n = c.In;
        NMD_D3D9_AdjustShaderNumbers(&n, material, c.Specular);
        EXPECT_EQ(n.Vertex, c.Out.Vertex) << c.Name;
        EXPECT_EQ(n.Pixel, c.Out.Pixel) << c.Name;
        EXPECT_EQ(n.SecondVertex, c.Out.SecondVertex) << c.Name;
        EXPECT_EQ(n.SecondPixel, c.Out.SecondPixel) << c.Name;
    }
}

TEST(ModelD3D9Material, BlendRowsFactorsAndSpecular)
{
    // The alpha byte is 0x40, that is 128 times 0.5 = 64, while the colour bytes stay 0xFF.
    EXPECT_EQ(NMD_D3D9_TextureFactor(128, 0.5f), 0x40FFFFFFu);
    EXPECT_EQ(NMD_D3D9_TextureFactor(255, 1.0f), 0xFFFFFFFFu);

    RecordingD3D9Device device;
    // Unusual factors stand in the renderer's state, so the rows that keep them can be told apart
    // from rows that write defaults.
    D3D9State.SrcBlend = D3DBLEND_DESTCOLOR, D3D9State.DestBlend = D3DBLEND_BOTHSRCALPHA, D3D9State.BlendOp = D3DBLENDOP_MAX;
    struct Case
    {
        int Mode, Premultiplied, Enable, Src, Dest, Op;
    };
    // Premultiplying changes mode 1's source factor from SRCALPHA to ONE, while mode 10 gives the
    // same row either way.
    const Case mesh[] = {
        {1, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {1, 1, 1, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {3, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
        {11, 1, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
        {10, 1, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
        {14, 0, 1, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
        // Mode 0 and the modes without a row: unblended, the renderer's factors kept.
        {0, 0, 0, D3DBLEND_DESTCOLOR, D3DBLEND_BOTHSRCALPHA, D3DBLENDOP_MAX},
        {5, 0, 0, D3DBLEND_DESTCOLOR, D3DBLEND_BOTHSRCALPHA, D3DBLENDOP_MAX},
        {13, 1, 0, D3DBLEND_DESTCOLOR, D3DBLEND_BOTHSRCALPHA, D3DBLENDOP_MAX},
        {15, 0, 0, D3DBLEND_DESTCOLOR, D3DBLEND_BOTHSRCALPHA, D3DBLENDOP_MAX},
    };
    for (const Case &c : mesh) {
        GRAPHICS_D3D9_BLEND_DESC desc;
        // Every byte is 0x5A, so a field the call leaves unwritten shows up as garbage rather than
        // as a lucky zero.
        std::memset(&desc, 0x5A, sizeof desc);
        NMD_D3D9_SetMeshBlend(&desc, c.Mode, c.Premultiplied);
        EXPECT_EQ(desc.AlphaBlendEnable, c.Enable) << c.Mode;
        EXPECT_EQ(desc.SrcBlend, c.Src) << c.Mode;
        EXPECT_EQ(desc.DestBlend, c.Dest) << c.Mode;
        EXPECT_EQ(desc.BlendOp, c.Op) << c.Mode;
    }
    // The outline of a premultiplied mode-1 mesh takes source alpha; mode 3 keeps the mesh's.
    GRAPHICS_D3D9_BLEND_DESC desc = {};
    NMD_D3D9_SetMeshBlend(&desc, 1, 1);
    NMD_D3D9_SetOutlineBlend(&desc, 1);
    EXPECT_EQ(desc.SrcBlend, D3DBLEND_SRCALPHA);
    NMD_D3D9_SetMeshBlend(&desc, 3, 0);
    NMD_D3D9_SetOutlineBlend(&desc, 3);
    EXPECT_EQ(desc.BlendOp, D3DBLENDOP_REVSUBTRACT);

    MODELBASE_MESH base = {};
    // Near-black colours: 0.00002 in blue turns specular on and 0.00001 in red does not, so these
    // two values fix the decision on either side.
    const float blue[3] = {0, 0, 0.00002f}, red[3] = {0.00001f, 0, 0}, bright[3] = {1, 1, 1};
    EXPECT_EQ(NMD_D3D9_SpecularOn(base, blue, 0, 0), 1);
    EXPECT_EQ(NMD_D3D9_SpecularOn(base, red, 0, 0), 0);
    EXPECT_EQ(NMD_D3D9_SpecularOn(base, bright, 1, 0), 0);   // the CPU toon path adds its own
    EXPECT_EQ(NMD_D3D9_SpecularOn(base, bright, 2, 1), 1);
    // With vertex specular on, the dim red that gave 0 above now gives 1.
    base.UseVertexSpecular = 1;
    EXPECT_EQ(NMD_D3D9_SpecularOn(base, red, 0, 0), 1);
}

TEST(ModelD3D9Material, ColourNormalisationAndOutlineHelpers)
{
    struct Case
    {
        float In[3], Out[3];
    };
    // Each colour is divided by its largest channel, so 0.2, 0.4, 0.8 becomes 0.25, 0.5, 1. Black
    // and an even grey both come out white rather than dividing by zero.
    const Case cases[] = {{{0.2f, 0.4f, 0.8f}, {0.25f, 0.5f, 1}}, {{0.3f, 0.3f, 0.3f}, {1, 1, 1}},
                          {{0, 0, 0}, {1, 1, 1}},                {{0.5f, 0.5f, 0.25f}, {1, 1, 0.5f}}};
    for (const Case &c : cases) {
        float out[3];
        NMD_D3D9_Color_NormalizeToMax(c.In[0], c.In[1], c.In[2], &out[0], &out[1], &out[2]);
        for (int k = 0; k < 3; k++)
            EXPECT_FLOAT_EQ(out[k], c.Out[k]) << c.In[0] << " " << k;
    }

    EXPECT_FLOAT_EQ(NMD_D3D9_OutlineWidth(0.01f, 0.0f, 0.5), 0.0225f);
    EXPECT_FLOAT_EQ(NMD_D3D9_OutlineWidth(0.01f, 2.0f, 4.0), 0.01f);      // already wide enough
    EXPECT_EQ(NMD_D3D9_OutlineWidth(0.0f, 2.0f, 0.0), 0.0f);
    EXPECT_FLOAT_EQ(NMD_D3D9_OutlineWidth(0.5f, 2.0f, 1e-9), 5000000.0f); // the degenerate widening
    // With the same first argument, a second argument of 2 adds 640 to the number.
    EXPECT_EQ(NMD_D3D9_OutlineVertexShaderNumber(3, 0), 7800);
    EXPECT_EQ(NMD_D3D9_OutlineVertexShaderNumber(3, 2), 8440);
    const float orange[3] = {1, 0.5f, 0}, wild[3] = {2, -1, 0.5f};
    // Orange's 0.5 packs to 0x7F, so 127.5 is cut down rather than rounded. Wild's 2 and -1 clamp
    // to 0xFF and 0x00, and alpha is always 0xFF.
    EXPECT_EQ(NMD_D3D9_OutlineColor(orange), 0xFFFF7F00u);
    EXPECT_EQ(NMD_D3D9_OutlineColor(wild), 0xFFFF007Fu);
}

// Each test gets a model with one frame, one mesh and one material, set up inside a fresh session
// with a recording device.
class ModelD3D9MaterialSetup : public testing::Test
{
protected:
    void SetUp() override
    {
        TestModelBaseSpec spec;
        spec.Frames = {{-1, 1}};
        spec.Meshes = {{0}};
        spec.Materials = {{}};
        model_ = MakeTestModel(base_ = MakeTestModelBase(spec));
        device_.emplace();
        mesh_ = &TestModel(model_)->Meshes[0];
        // A blend parameter of 128 and an opacity of 0.5 give the texture factor 0x40FFFFFF
        // checked below; cull mode 2 appears on the device as D3DCULL_CW.
        mesh_->Material->DrawBlendParam = 128;
        mesh_->Draw.DrawOpacityRate = 0.5f;
        mesh_->BaseMesh->CullMode = 2;
    }
    // The device is dropped first, before the session that was built at construction goes with the
    // fixture.
    void TearDown() override { device_.reset(); }

    // Declared before device_, so the session outlives the device even without TearDown.
    std::optional<ModelSession> session_{std::in_place};
    std::optional<RecordingD3D9Device> device_;
    int base_ = -1, model_ = -1;
    MODEL_MESH *mesh_ = nullptr;
};

TEST_F(ModelD3D9MaterialSetup, InvisibleMeshesChangeNothingAndShadowMapsDrawUnculledAndUnblended)
{
    MODEL_SHADER_NUMBERS numbers = {1, 2, 3, 4};
    GRAPHICS_D3D9_BLEND_DESC desc = {};
    int specular = -1;
    mesh_->Draw.DrawColorScaleUsed = 1;
    // A used colour scale with alpha 0 makes the set-up return 0 with no device call recorded,
    // leaving specular and the shader numbers as they came in.
    mesh_->Draw.DrawColorScale[3] = 0.0f;
    EXPECT_EQ(NMD_D3D9_Material_SetupCommon(&numbers, &desc, *mesh_, &specular), 0);
    EXPECT_TRUE(device_->Calls.empty());
    EXPECT_EQ(specular, -1);
    EXPECT_EQ(numbers.Pixel, 2);

    mesh_->Draw.DrawColorScale[3] = 1.0f;
    EXPECT_EQ(NMD_D3D9_Material_SetupCommon(&numbers, &desc, *mesh_, &specular), 1);
    EXPECT_EQ(device_->LastValue("SetRenderState", D3DRS_CULLMODE), D3DCULL_CW);
    EXPECT_EQ(desc.TextureFactor, 0x40FFFFFFu);
    EXPECT_EQ(desc.AlphaBlendEnable, 1);
    // The set-up writes -1 here, even though desc started zeroed.
    EXPECT_EQ(desc.SrcBlendAlpha, -1);

    // The shadow-map flag is raised only around this one call and cleared again so later tests
    // draw normally; under it the mesh is drawn with no culling and no blending.
    GraphicsDrawState.ShadowMapDrawing = 1;
    EXPECT_EQ(NMD_D3D9_Material_SetupCommon(&numbers, &desc, *mesh_, &specular), 1);
    GraphicsDrawState.ShadowMapDrawing = 0;
    EXPECT_EQ(device_->LastValue("SetRenderState", D3DRS_CULLMODE), D3DCULL_NONE);
    EXPECT_EQ(desc.AlphaBlendEnable, 0);
}

}  // namespace
