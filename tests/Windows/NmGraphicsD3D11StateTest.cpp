// The Direct3D 11 state cache on the recording device: each setter's habit with its
// exceptions (an unchanged value does nothing; a new one drains the batch first and marks the
// state changed unless its row says otherwise), the value mappings and refusals, the state
// objects made once per description and bound in runs, the blend-mode table, the 2D batch's
// flush points and a stretch copy that leaves the cached state on the device.
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11Draw.h"
#include "NmGraphicsD3D11State.h"
#include "NmGraphicsD3D11Target.h"

#include "NmRecordingD3D11Device.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// Pend leaves this many vertices queued. Drained looks for a Draw of exactly this count, which
// tells a drain of the batch apart from any other draw.
constexpr int kPending = 3;

// A recording device with the renderer's constant buffers and a mapped batch holding
// kPending vertices, so that a drain shows as one Draw of that many.
class D3D11StateCache : public testing::Test
{
protected:
    // Each test starts on the D3D11 backend from a value-initialised state cache and vertex batch,
    // with the library constant buffers made and the batch mapped. TearDown restores the saved
    // backend and checks the saved live-object count.
    void SetUp() override
    {
        savedBackend_ = ActiveGraphicsBackend;
        liveBefore_ = device_.LiveObjects();
        ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D11;
        D3D11State = GRAPHICS_D3D11_STATE();
        D3D11VertexBatch = GRAPHICS_D3D11_VERTEXBATCH();
        D3D11StateForce = 0;
        ASSERT_EQ(Graphics_D3D11_ConstBuffer_CreateLibrarySet(), 0);
        ASSERT_EQ(Graphics_D3D11_VertexBatch_Create(), 0);
        // The batch must be left mapped, as the next assertion requires, before Pend can queue a
        // count in it.
        ASSERT_EQ(Graphics_Backend_FlushVertices_D3D11(0, 0), 0);
        ASSERT_NE(D3D11VertexBatch.MappedData, nullptr);
        Pend();
    }

    // Every object cache, the copy objects, the common buffers, the batch buffer, the constant
    // buffers and the read-back staging are released, so the live count can return to its value
    // before the test.
    void TearDown() override
    {
        Graphics_D3D11_State_ReleaseBlendObjects();
        Graphics_D3D11_State_ReleaseDepthStencilObjects();
        Graphics_D3D11_State_ReleaseRasterizerObjects();
        Graphics_D3D11_State_ReleaseSamplerObjects();
        Graphics_D3D11_StretchCopy_Terminate();
        Graphics_D3D11_CommonBuffer_ReleaseAll();
        // The batch's buffer is released before the batch is reset, because the reset drops the
        // only pointer to it.
        D3D11_ReleaseBuffer(D3D11VertexBatch.DynamicBuffer);
        D3D11VertexBatch = GRAPHICS_D3D11_VERTEXBATCH();
        Graphics_D3D11_ConstBuffer_ReleaseLibrarySet();
        Graphics_D3D11_ReadBack_Release();
        D3D11StateForce = 0;
        D3D11StateChanged = 0;
        EXPECT_EQ(device_.LiveObjects(), liveBefore_) << "every object made was released";
        ActiveGraphicsBackend = savedBackend_;
    }

    // Vertices waiting in the batch, a clean record and a clear changed flag.
    void Pend()
    {
        // The count is set without writing any vertices; only the Draw that a drain issues is
        // looked for.
        D3D11VertexBatch.VertexCount = kPending;
        D3D11StateChanged = 0;
        // Clearing the record here lets each step judge only the calls it caused itself.
        device_.Clear();
    }
    bool Drained() const
    {
        for (const NimbalTest::RecordedD3D11Call &call : device_.Calls)
            if (call.Name == "Draw" && call.A == uint64_t(kPending))
                return true;
        return false;
    }
    // The copy objects and two 8 x 8 textures to copy from one into the other; the caller
    // releases the textures.
    void MakeCopyTextures(ID3D11Texture2D **source, ID3D11Texture2D **dest)
    {
        ASSERT_EQ(Graphics_D3D11_StretchCopy_Initialize(), 0);
        D3D11_TEXTURE2D_DESC desc = {};
        desc.Width = desc.Height = 8;
        desc.MipLevels = desc.ArraySize = 1;
        ASSERT_EQ(D3D11Dev_CreateTexture2D(&desc, nullptr, source), S_OK);
        ASSERT_EQ(D3D11Dev_CreateTexture2D(&desc, nullptr, dest), S_OK);
    }
    // The last recorded call of that name's first argument, or -1.
    int64_t LastA(const std::string &name) const
    {
        for (auto it = device_.Calls.rbegin(); it != device_.Calls.rend(); ++it)
            if (it->Name == name)
                return int64_t(it->A);
        return -1;
    }

    NimbalTest::RecordingD3D11Device device_;
    int savedBackend_ = 0, liveBefore_ = 0;
};

// How a setter departs from the common habit, as the setter table gives it.
enum : unsigned { COMMON = 0, COMPARE_FIRST = 1, NO_DRAIN = 2, NO_CHANGED = 4, ALWAYS = 8 };

// Rules holds bits from the enum above. COMPARE_FIRST answers an unchanged value before it needs
// the device. NO_DRAIN makes a change without draining the batch. NO_CHANGED leaves
// D3D11StateChanged alone. ALWAYS acts on an unchanged value as on a new one.
struct SETTER_ROW
{
    const char *Name;
    unsigned Rules;
    // Calls the setter with its first (0) or second (1) value.
    std::function<int(int)> Call;
};

// A light of Kind 3 pointing along +z. The rows vary only its range, so two calls differ in one
// field.
LIGHT_PARAM Light(float range)
{
    LIGHT_PARAM light = {};
    light.Kind = 3;
    light.Range = range;
    light.Direction = {0.0f, 0.0f, 1.0f};
    return light;
}

MATERIAL_PARAM Material(float power)
{
    MATERIAL_PARAM material = {};
    material.Power = power;
    return material;
}

// A uniform scale by s with w kept at 1. Different values of s give different matrices, which is
// all the rows need.
MAT4F Scaled(float s)
{
    MAT4F m = {};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = s;
    m.m[3][3] = 1.0f;
    return m;
}

// Stand-ins the recording context only records.
int fakeObjects[4];
// Each index gives a distinct address cast to the requested interface, so two fakes compare
// unequal. None of them is an object the device made.
template <typename T>
T *Fake(int i)
{
    return reinterpret_cast<T *>(&fakeObjects[i]);
}

// Each lambda maps 0 and 1 to two different arguments for its setter: fill mode 3 and 2, depth
// function 1 and 2, alpha-test mode 5 and 6, topology 4 and 5. Rows that take a slot pass a fixed
// one, such as light 2 or render-target slot 1.
const SETTER_ROW kSetters[] = {
    {"SetBlendMode", COMMON, [](int v) { return Graphics_D3D11_State_SetBlendMode(v, 0, 0, 0, 0, 0, 0, 0, 0); }},
    {"SetCullMode", COMMON, [](int v) { return Graphics_D3D11_State_SetCullMode(v); }},
    {"SetFillMode", COMMON, [](int v) { return Graphics_D3D11_State_SetFillMode(v ? 2 : 3); }},
    {"SetDepthBias", COMMON, [](int v) { return Graphics_D3D11_State_SetDepthBias(v); }},
    {"SetDepthEnable", COMMON, [](int v) { return Graphics_D3D11_State_SetDepthEnable(v); }},
    {"SetDepthWriteEnable", COMMON, [](int v) { return Graphics_D3D11_State_SetDepthWriteEnable(v); }},
    {"SetDepthFunc", COMMON, [](int v) { return Graphics_D3D11_State_SetDepthFunc(v + 1); }},
    {"SetAlphaTestMode", NO_CHANGED, [](int v) { return Graphics_D3D11_State_SetAlphaTestMode(v + 5); }},
    {"SetAlphaTestRef", NO_CHANGED, [](int v) { return Graphics_D3D11_State_SetAlphaTestRef(v * 100); }},
    {"SetFactorColor", NO_CHANGED,
     [](int v) {
         const float color[4] = {float(v), 0.5f, 0.5f, 1.0f};
         return Graphics_D3D11_State_SetFactorColor(color);
     }},
    {"SetMulAlphaColor", ALWAYS | NO_CHANGED, [](int v) { return Graphics_D3D11_State_SetMulAlphaColor(v); }},
    {"SetFogEnable", COMMON, [](int v) { return Graphics_D3D11_State_SetFogEnable(v); }},
    {"SetFogColor", COMMON, [](int v) { return Graphics_D3D11_State_SetFogColor(v ? 0xFF8000u : 0u); }},
    {"SetFogStartEnd", ALWAYS, [](int v) { return Graphics_D3D11_State_SetFogStartEnd(0.0f, 100.0f + float(v)); }},
    {"SetLightingEnable", COMMON, [](int v) { return Graphics_D3D11_State_SetLightingEnable(v); }},
    {"SetSpecularEnable", COMMON, [](int v) { return Graphics_D3D11_State_SetSpecularEnable(v); }},
    {"SetUseVertexDiffuse", COMMON, [](int v) { return Graphics_D3D11_State_SetUseVertexDiffuse(v); }},
    {"SetUseVertexSpecular", COMMON, [](int v) { return Graphics_D3D11_State_SetUseVertexSpecular(v); }},
    {"SetOutlineWidth", NO_CHANGED, [](int v) { return Graphics_D3D11_State_SetOutlineWidth(float(v) * 2.0f); }},
    {"SetLightEnable", COMMON, [](int v) { return Graphics_D3D11_State_SetLightEnable(2, v); }},
    {"SetLight", NO_CHANGED,
     [](int v) {
         const LIGHT_PARAM light = Light(10.0f + float(v));
         return Graphics_D3D11_State_SetLight(2, &light);
     }},
    {"SetMaterial", COMMON,
     [](int v) {
         const MATERIAL_PARAM material = Material(20.0f + float(v));
         return Graphics_D3D11_State_SetMaterial(&material, nullptr);
     }},
    {"SetTextureTransform", NO_CHANGED,
     [](int v) {
         const MAT4F m = Scaled(2.0f);
         return Graphics_D3D11_State_SetTextureTransform(v, &m);
     }},
    {"SetViewMatrix", ALWAYS | NO_DRAIN | NO_CHANGED,
     [](int v) {
         const MAT4F m = Scaled(1.0f + float(v));
         return Graphics_D3D11_State_SetViewMatrix(&m);
     }},
    {"SetWorldMatrix", ALWAYS | NO_DRAIN | NO_CHANGED,
     [](int v) {
         const MAT4F m = Scaled(1.0f + float(v));
         return Graphics_D3D11_State_SetWorldMatrix(&m);
     }},
    {"SetInverseViewportMatrix", ALWAYS | NO_DRAIN | NO_CHANGED,
     [](int v) {
         const MAT4F m = Scaled(1.0f + float(v));
         return Graphics_D3D11_State_SetInverseViewportMatrix(&m);
     }},
    {"SetViewport", NO_CHANGED,
     [](int v) { return Graphics_D3D11_State_SetViewportRect(0.0f, 0.0f, 640.0f + float(v), 480.0f); }},
    {"SetRenderTarget", NO_CHANGED,
     [](int v) {
         return Graphics_D3D11_State_SetRenderTarget(nullptr, v ? Fake<ID3D11RenderTargetView>(0) : nullptr, 1);
     }},
    {"SetDepthStencilTarget", NO_CHANGED,
     [](int v) {
         return Graphics_D3D11_State_SetDepthStencilTarget(nullptr, v ? Fake<ID3D11DepthStencilView>(0) : nullptr);
     }},
    {"SetPrimitiveTopology", NO_DRAIN | NO_CHANGED,
     [](int v) { return Graphics_D3D11_State_SetPrimitiveTopology(v ? 5 : 4); }},
    {"SetInputLayout", NO_DRAIN,
     [](int v) { return Graphics_D3D11_State_SetInputLayout(v ? Fake<ID3D11InputLayout>(1) : nullptr); }},
    {"SetVertexBuffer", COMPARE_FIRST | NO_DRAIN | NO_CHANGED,
     [](int v) { return Graphics_D3D11_State_SetVertexBuffer(v ? Fake<ID3D11Buffer>(2) : nullptr, 20); }},
    {"SetIndexBuffer", COMPARE_FIRST | NO_DRAIN | NO_CHANGED,
     [](int v) {
         return Graphics_D3D11_State_SetIndexBuffer(v ? Fake<ID3D11Buffer>(3) : nullptr, DXGI_FORMAT_R16_UINT);
     }},
    // A standard shader leaves the changed flag alone; a program's own sets it.
    {"SetVertexShader (standard)", COMPARE_FIRST | NO_DRAIN | NO_CHANGED,
     [](int v) { return Graphics_D3D11_State_SetVertexShader(v ? Fake<ID3D11VertexShader>(0) : nullptr, 1); }},
    {"SetPixelShader (program's)", COMPARE_FIRST | NO_DRAIN,
     [](int v) { return Graphics_D3D11_State_SetPixelShader(v ? Fake<ID3D11PixelShader>(0) : nullptr, 0); }},
    {"SetGeometryShader", COMPARE_FIRST | NO_DRAIN,
     [](int v) { return Graphics_D3D11_State_SetGeometryShader(v ? Fake<ID3D11GeometryShader>(0) : nullptr); }},
};

// Each row runs the same sequence. First the value is forced into the cache. Then an unchanged
// call must do nothing unless the row has ALWAYS. A new value must drain the batch and set the
// changed flag unless NO_DRAIN or NO_CHANGED says otherwise. With no device, a change fails, and
// an unchanged value also fails unless the row has COMPARE_FIRST.
TEST_F(D3D11StateCache, EverySetterFollowsTheHabitWithTheExceptionsOfItsRow)
{
    for (const SETTER_ROW &row : kSetters) {
        SCOPED_TRACE(row.Name);
        // The cache holds the first value.
        ASSERT_EQ(row.Call(0), 0);
        // Forcing makes the first value reach the cache and the device even if it equals the
        // zeroed cache that SetUp left.
        D3D11StateForce = 1;
        ASSERT_EQ(row.Call(0), 0);
        D3D11StateForce = 0;

        Pend();
        EXPECT_EQ(row.Call(0), 0);
        if (row.Rules & ALWAYS) {
            EXPECT_EQ(Drained(), (row.Rules & NO_DRAIN) == 0);
            EXPECT_EQ(D3D11StateChanged, (row.Rules & NO_CHANGED) == 0 ? 1 : 0);
        } else {
            // A gtest message is evaluated only when the check fails, so Calls[0] is read only
            // when the record is not empty.
            EXPECT_TRUE(device_.Calls.empty()) << "an unchanged value calls nothing, first: " << device_.Calls[0].Name;
            EXPECT_EQ(D3D11StateChanged, 0);
        }

        Pend();
        EXPECT_EQ(row.Call(1), 0);
        EXPECT_EQ(Drained(), (row.Rules & NO_DRAIN) == 0);
        EXPECT_EQ(D3D11StateChanged, (row.Rules & NO_CHANGED) == 0 ? 1 : 0);

        // Without a device only the compare-first rows still answer an unchanged value with 0.
        ID3D11Device *device = D3D11DeviceObjects.Device;
        D3D11DeviceObjects.Device = nullptr;
        // The cache now holds the second value, so this call is an unchanged one.
        EXPECT_EQ(row.Call(1), (row.Rules & COMPARE_FIRST) ? 0 : -1);
        EXPECT_EQ(row.Call(0), -1) << "a change needs the device";
        D3D11DeviceObjects.Device = device;
    }
}

// Under D3D11StateForce an unchanged cull mode still drains the batch. An unchanged viewport is
// sent to the device again but leaves the batch alone.
TEST_F(D3D11StateCache, ForceActsOnUnchangedValuesAndTheViewportThenDoesNotDrain)
{
    ASSERT_EQ(Graphics_D3D11_State_SetCullMode(1), 0);
    ASSERT_EQ(Graphics_D3D11_State_SetViewportRect(0, 0, 640, 480), 0);
    D3D11StateForce = 1;
    Pend();
    EXPECT_EQ(Graphics_D3D11_State_SetCullMode(1), 0);
    EXPECT_TRUE(Drained());
    EXPECT_EQ(D3D11VertexBatch.VertexCount, 0);
    Pend();
    EXPECT_EQ(Graphics_D3D11_State_SetViewportRect(0, 0, 640, 480), 0);
    EXPECT_FALSE(Drained());
    EXPECT_EQ(device_.Count("RSSetViewports"), 1);
}

TEST_F(D3D11StateCache, ValuesAreMappedClampedOrRefused)
{
    GRAPHICS_D3D11_STATE &s = D3D11State;
    // Cull modes: 1 back, 2 front, anything else none.
    for (int mode : {1, 2, 7, -1}) {
        ASSERT_EQ(Graphics_D3D11_State_SetCullMode(mode), 0);
        EXPECT_EQ(s.RasterizerDesc.CullMode, mode == 1 ? D3D11_CULL_BACK : mode == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE)
            << mode;
    }
    // An unknown filter mode is refused after the drain, and the cached mode stays.
    ASSERT_EQ(Graphics_D3D11_State_SetFilterMode(0), 0);
    Pend();
    EXPECT_EQ(Graphics_D3D11_State_SetFilterMode(3), -1);
    EXPECT_TRUE(Drained());
    EXPECT_EQ(s.FilterMode, 0);
    // Anisotropy is clamped to 16; a change of one sampler forgets the all-sampler value.
    ASSERT_EQ(Graphics_D3D11_State_SetMaxAnisotropy(4, -1), 0);
    EXPECT_EQ(s.AllSamplerAnisotropy, 4);
    EXPECT_EQ(Graphics_D3D11_State_SetMaxAnisotropy(40, 3), 0);
    EXPECT_EQ(s.SamplerDesc[3].MaxAnisotropy, 16u);
    EXPECT_EQ(s.SamplerDesc[2].MaxAnisotropy, 4u);
    EXPECT_EQ(s.AllSamplerAnisotropy, -1);
    // Light slots end at 5.
    const LIGHT_PARAM light = Light(5.0f);
    // Slot 6 is refused by both setters. Slot 5 is accepted and raises HighestLight to 5.
    EXPECT_EQ(Graphics_D3D11_State_SetLightEnable(6, 1), -1);
    EXPECT_EQ(Graphics_D3D11_State_SetLight(6, &light), -1);
    EXPECT_EQ(Graphics_D3D11_State_SetLightEnable(5, 1), 0);
    EXPECT_EQ(s.HighestLight, 5);
    // Address modes outside 1-5 would index past the sampler cache: refused, nothing stored.
    ASSERT_EQ(Graphics_D3D11_State_SetTextureAddress(D3D11_TEXTURE_ADDRESS_CLAMP, -1), 0);
    for (int mode : {0, 6, -1, 1000}) {
        EXPECT_EQ(Graphics_D3D11_State_SetTextureAddressU(mode, 0), -1) << mode;
        EXPECT_EQ(Graphics_D3D11_State_SetTextureAddress(mode, -1), -1) << mode;
    }
    EXPECT_EQ(s.SamplerDesc[0].AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
    // A W of 9 alone is enough to refuse the whole call.
    EXPECT_EQ(Graphics_D3D11_State_SetTextureAddressUVW(1, 2, 9, 0), -1);
    // Render-target slots end at 7.
    EXPECT_EQ(Graphics_D3D11_State_SetRenderTarget(nullptr, nullptr, 8), -1);
}

TEST_F(D3D11StateCache, FogTermsStayFiniteWhenStartEqualsEnd)
{
    float add = 0.0f, multiply = 0.0f;
    // With start 0 and end 100 the terms are 1 and -0.01. As add + multiply × z they give 1 at z =
    // 0 and 0 at z = 100.
    Graphics_D3D11_FogLinearTerms(0.0f, 100.0f, &add, &multiply);
    EXPECT_FLOAT_EQ(add, 1.0f);
    EXPECT_FLOAT_EQ(multiply, -0.01f);
    // Equal start and end would divide by zero. The terms must still be finite, with a multiplier
    // of at least a million.
    Graphics_D3D11_FogLinearTerms(50.0f, 50.0f, &add, &multiply);
    EXPECT_TRUE(std::isfinite(add));
    EXPECT_TRUE(std::isfinite(multiply));
    EXPECT_GE(std::fabs(multiply), 1e6f) << "past the start everything is fogged at once";
    // The fog colour's constants: 0xFF8000 as 1.0, 0.50196, 0.0, 1.0.
    ASSERT_EQ(Graphics_D3D11_State_SetFogColor(0xFF8000), 0);
    // The setter writes into the CPU copy of the COMMON library buffer, which is read here without
    // any upload.
    const auto *common = static_cast<const D3D11_CONST_COMMON *>(D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_COMMON]->Data);
    EXPECT_FLOAT_EQ(common->FogColor[0], 1.0f);
    EXPECT_NEAR(common->FogColor[1], 0.50196f, 1e-5f);
    EXPECT_FLOAT_EQ(common->FogColor[2], 0.0f);
    EXPECT_FLOAT_EQ(common->FogColor[3], 1.0f);
}

// A view of mip slice 2 of a 256 x 128 texture needs a 64 x 32 viewport, that is 256 >> 2 by 128
// >> 2. The cached description keeps the texture's full width.
TEST_F(D3D11StateCache, ALowerMipLevelTargetGetsAViewportOfItsSize)
{
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = 256;
    desc.Height = 128;
    desc.MipLevels = 9;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    ID3D11Texture2D *texture = nullptr;
    ASSERT_EQ(D3D11Dev_CreateTexture2D(&desc, nullptr, &texture), S_OK);
    D3D11_RENDER_TARGET_VIEW_DESC viewDesc = {};
    viewDesc.Format = desc.Format;
    viewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipSlice = 2;
    ID3D11RenderTargetView *view = nullptr;
    ASSERT_EQ(D3D11Dev_CreateRenderTargetView(texture, &viewDesc, &view), S_OK);
    device_.Clear();
    ASSERT_EQ(Graphics_D3D11_State_SetRenderTarget(texture, view, 0), 0);
    ASSERT_EQ(device_.Count("RSSetViewports"), 1);
    for (const NimbalTest::RecordedD3D11Call &call : device_.Calls)
        if (call.Name == "RSSetViewports") {
            // B and C of the recorded viewport call hold its width and height.
            EXPECT_EQ(call.B, 64u);
            EXPECT_EQ(call.C, 32u);
        }
    EXPECT_EQ(D3D11State.RenderTargetDescs[0].Width, 256u);
    // The target is unbound before its view and texture are released, so the cache is left holding
    // no released object.
    ASSERT_EQ(Graphics_D3D11_State_SetRenderTarget(nullptr, nullptr, 0), 0);
    D3D11_ReleaseRenderTargetView(view);
    D3D11_ReleaseTexture2D(texture);
}

// ---- State objects ------------------------------------------------------------------------------

TEST_F(D3D11StateCache, CacheIndexesFollowTheirFormulas)
{
    // This description (solid fill, back culling, depth clip and multisample) takes index 63. Any
    // depth bias puts it outside the cache.
    D3D11_RASTERIZER_DESC r = {D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0.0f, 0.0f, TRUE, FALSE, TRUE, FALSE};
    EXPECT_EQ(Graphics_D3D11_RasterizerCacheIndex(r), 63);
    r.DepthBias = 1;
    EXPECT_EQ(Graphics_D3D11_RasterizerCacheIndex(r), -1);

    const D3D11_DEPTH_STENCILOP_DESC keep = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                             D3D11_COMPARISON_ALWAYS};
    // The depth test on with full writes and LESS_EQUAL, and the stencil off, takes index 31.
    // Turning the stencil on puts it outside the cache.
    D3D11_DEPTH_STENCIL_DESC d = {TRUE, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS_EQUAL, FALSE, 0xFF, 0xFF,
                                  keep, keep};
    EXPECT_EQ(Graphics_D3D11_DepthStencilCacheIndex(d), 31);
    d.StencilEnable = TRUE;
    EXPECT_EQ(Graphics_D3D11_DepthStencilCacheIndex(d), -1);

    // Row 37 with 1 maps to 75. Row 32 with 0 and a negative row have no index.
    EXPECT_EQ(Graphics_D3D11_BlendCacheIndex(37, 1), 75);
    EXPECT_EQ(Graphics_D3D11_BlendCacheIndex(32, 0), -1);
    EXPECT_EQ(Graphics_D3D11_BlendCacheIndex(-1, 0), -1);

    D3D11_SAMPLER_DESC s = {};
    // The richest description takes the last entry: comparison anisotropic filtering, MIRROR_ONCE
    // on all three axes and anisotropy 16.
    s.Filter = D3D11_FILTER_COMPARISON_ANISOTROPIC;
    s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_MIRROR_ONCE;
    s.MaxAnisotropy = 16;
    s.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    s.MinLOD = -FLT_MAX;
    s.MaxLOD = FLT_MAX;
    EXPECT_EQ(Graphics_D3D11_SamplerCacheIndex(s), kD3D11SamplerCacheEntries - 1);
    s.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    s.AddressU = s.AddressV = s.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
    s.MaxAnisotropy = 1;
    // Point filtering, WRAP on all axes and anisotropy 1 give 3 × (6 × (6 × 1 + 1) + 1) = 3 × 43 =
    // 129.
    EXPECT_EQ(Graphics_D3D11_SamplerCacheIndex(s), 3 * (6 * (6 * 1 + 1) + 1));
    s.MaxAnisotropy = 4;
    EXPECT_EQ(Graphics_D3D11_SamplerCacheIndex(s), -1) << "anisotropy 4 is never cached";
    s.MaxAnisotropy = 1;
    s.Filter = D3D11_FILTER(0x42);
    EXPECT_EQ(Graphics_D3D11_SamplerCacheIndex(s), -1) << "a filter outside the eighteen";
}

TEST_F(D3D11StateCache, TableRowsAreMadeOnceAndTheCustomRowAfreshEachTime)
{
    // apply stores a blend row with fixed factors and the given colour operation, then builds or
    // looks up its state object and binds it.
    auto apply = [](int row, int colorOp) {
        Graphics_D3D11_State_SetBlendMode(row, 1, 4, 5, colorOp, 4, 5, 0, 0);
        return Graphics_D3D11_State_ApplyBlend();
    };
    ASSERT_EQ(apply(1, 0), 0);
    ASSERT_EQ(apply(2, 0), 0);
    ASSERT_EQ(apply(1, 0), 0);
    ASSERT_EQ(apply(2, 0), 0);
    // Rows 1 and 2 are each created once and then reused, but every apply still binds: two
    // creations, four binds.
    EXPECT_EQ(device_.Count("CreateBlendState"), 2);
    EXPECT_EQ(device_.Count("OMSetBlendState"), 4);

    device_.Clear();
    const int live = device_.LiveObjects();
    ASSERT_EQ(apply(kD3D11CustomBlendRow, 0), 0);
    ASSERT_EQ(apply(kD3D11CustomBlendRow, 1), 0);
    EXPECT_EQ(device_.Count("CreateBlendState"), 2);
    // The custom row is created anew on each apply and the previous custom object is released. So
    // two creations leave only one more live object.
    EXPECT_EQ(device_.LiveObjects(), live + 1) << "the replaced custom object was released";

    // A failed creation is reported and leaves nothing bound.
    device_.Result("CreateBlendState", E_FAIL);
    // Row 3 has not been created yet, so this apply reaches the failing creation.
    Graphics_D3D11_State_SetBlendMode(3, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Graphics_D3D11_State_ApplyBlend(), -1);
    EXPECT_EQ(D3D11State.Blend, nullptr);
}

// After every slot has been applied once, changing the filter of three slots must rebind only
// those slots, in runs of neighbours. Slots 2 and 3 go in one call and slot 7 in another.
TEST_F(D3D11StateCache, DirtySamplersAreBoundInRunsOfNeighbours)
{
    ASSERT_EQ(Graphics_D3D11_State_SetMaxAnisotropy(1, -1), 0);
    for (int slot = 0; slot < kD3D11Samplers; slot++) {
        D3D11_SAMPLER_DESC &desc = D3D11State.SamplerDesc[slot];
        // Every slot gets the same addressing, comparison and LOD range, so slots with equal
        // filters end up with equal descriptions.
        desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        desc.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
        desc.MinLOD = -FLT_MAX;
        desc.MaxLOD = FLT_MAX;
    }
    ASSERT_EQ(Graphics_D3D11_State_ApplySamplers(), 0);
    device_.Clear();
    for (int slot : {2, 3, 7})
        ASSERT_EQ(Graphics_D3D11_State_SetSampleFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, slot), 0);
    ASSERT_EQ(Graphics_D3D11_State_ApplySamplers(), 0);
    std::vector<std::pair<uint64_t, uint64_t>> binds;
    for (const NimbalTest::RecordedD3D11Call &call : device_.Calls)
        if (call.Name == "PSSetSamplers")
            binds.push_back({call.A, call.B});
    // Each pair is the start slot and the number of samplers bound from it.
    EXPECT_EQ(binds, (std::vector<std::pair<uint64_t, uint64_t>>{{2, 2}, {7, 1}}));
    EXPECT_EQ(device_.Count("CreateSamplerState"), 1) << "the three slots share one cached object";
    // A filter set per slot leaves no mode that holds for all samplers, so FilterMode becomes -1.
    EXPECT_EQ(D3D11State.FilterMode, -1);
}

// The rows as the engine's blend modes define them, in Direct3D's numbering (ZERO 1, ONE 2, SRC_COLOR 3, INV_SRC_COLOR 4,
// SRC_ALPHA 5, INV_SRC_ALPHA 6, DEST_ALPHA 7, INV_DEST_ALPHA 8, DEST_COLOR 9, INV_DEST_COLOR 10;
// operations ADD 1, REV_SUBTRACT 3): variant, enable, colour source, destination, operation,
// alpha source, destination, operation, alpha discard.
const int kBlendRows[kD3D11BlendRows][9] = {
    {0, 0, 2, 1, 1, 2, 1, 1, 1},  {0, 1, 5, 6, 1, 5, 6, 1, 1},  {0, 1, 5, 2, 1, 5, 2, 1, 1},
    {0, 1, 10, 1, 1, 8, 1, 1, 1}, {0, 1, 1, 3, 1, 1, 5, 1, 0},  {0, 1, 5, 2, 1, 5, 2, 1, 1},
    {0, 0, 2, 1, 1, 2, 1, 1, 1},  {0, 0, 2, 1, 1, 2, 1, 1, 1},  {0, 1, 1, 2, 1, 1, 2, 1, 0},
    {0, 1, 10, 1, 1, 8, 1, 1, 0}, {2, 1, 5, 6, 1, 5, 6, 1, 1},  {1, 1, 1, 3, 1, 1, 5, 1, 1},
    {3, 1, 5, 6, 1, 5, 6, 1, 1},  {3, 1, 5, 2, 1, 5, 2, 1, 1},  {0, 1, 2, 1, 1, 2, 1, 1, 0},
    {0, 1, 2, 6, 1, 2, 6, 1, 0},  {0, 1, 5, 2, 3, 5, 2, 3, 1},  {4, 1, 2, 6, 1, 2, 6, 1, 1},
    {4, 1, 2, 2, 1, 2, 2, 1, 1},  {4, 1, 2, 2, 3, 2, 2, 3, 1},  {5, 1, 2, 6, 1, 2, 6, 1, 1},
    {6, 1, 2, 6, 1, 2, 6, 1, 1},  {6, 1, 2, 2, 1, 2, 2, 1, 1},  {0, 1, 1, 1, 1, 1, 1, 1, 0},
    {0, 1, 2, 6, 1, 2, 6, 1, 0},  {0, 1, 2, 2, 1, 1, 2, 1, 0},  {0, 1, 9, 6, 1, 1, 2, 1, 0},
    {0, 1, 1, 4, 1, 1, 6, 1, 0},  {0, 1, 5, 6, 1, 2, 6, 1, 0},  {0, 1, 5, 2, 1, 2, 2, 1, 0},
    {0, 1, 9, 6, 1, 6, 6, 1, 0},  {0, 1, 2, 4, 1, 4, 4, 1, 0},  {0, 1, 5, 6, 1, 5, 6, 1, 0},
    {0, 1, 1, 2, 1, 2, 1, 1, 0},  {0, 1, 1, 2, 1, 8, 1, 1, 0},  {0, 1, 1, 2, 1, 1, 5, 1, 0},
    {0, 1, 1, 5, 1, 8, 1, 1, 0},  {0, 1, 1, 5, 1, 1, 5, 1, 0},
};

// Each table row must match kBlendRows in all nine columns and must write every colour channel.
TEST(D3D11BlendModeTable, EveryRowIsTheBlendOfItsEngineMode)
{
    for (int row = 0; row < kD3D11BlendRows; row++) {
        SCOPED_TRACE(row);
        const BLEND_MODE_ROW &r = D3D11BlendModeTable[row];
        const int *want = kBlendRows[row];
        const D3D11_RENDER_TARGET_BLEND_DESC &b = r.Blend;
        // The columns are in the order kBlendRows lists them.
        const int got[9] = {r.Variant,      b.BlendEnable,        b.SrcBlend,       b.DestBlend, b.BlendOp,
                            b.SrcBlendAlpha, b.DestBlendAlpha, b.BlendOpAlpha, r.AlphaDiscard};
        EXPECT_EQ(std::vector<int>(got, got + 9), std::vector<int>(want, want + 9));
        EXPECT_EQ(b.RenderTargetWriteMask, D3D11_COLOR_WRITE_ENABLE_ALL);
    }
}

// ---- Batch and stretch copy -----------------------------------------------------------------------

TEST_F(D3D11StateCache, TheBatchFlushesWhenAReservationWouldFillIt)
{
    // 65536 bytes: 3276 untextured vertices of 20 bytes, 2340 textured of 28.
    struct CASE
    {
        int Variant, Before;
        bool Flushes;
    } cases[] = {{0, 3269, false}, {0, 3270, true}, {1, 2333, false}, {1, 2334, true}};
    // A reservation of six flushes when it would fill the batch to its last vertex or beyond. 3269
    // + 6 = 3275 stays below 3276, while 3270 + 6 = 3276 flushes. Likewise 2333 + 6 = 2339 stays
    // below 2340, while 2334 + 6 = 2340 flushes.
    for (const CASE &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Variant << " " << c.Before);
        // Each case starts from an empty, mapped batch.
        Graphics_Backend_FlushVertices_D3D11(0, 0);
        D3D11VertexBatch.Variant = c.Variant;
        D3D11VertexBatch.Topology = D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
        D3D11VertexBatch.VertexCount = c.Before;
        device_.Clear();
        ASSERT_NE(Graphics_D3D11_VertexBatch_Reserve(6), nullptr);
        // A flush draws the vertices queued before the reservation, and afterwards the batch holds
        // only the six reserved.
        EXPECT_EQ(LastA("Draw"), c.Flushes ? c.Before : -1);
        EXPECT_EQ(D3D11VertexBatch.VertexCount, c.Flushes ? 6 : c.Before + 6);
    }
    // The batch is left empty and in variant 0 for the teardown.
    D3D11VertexBatch.VertexCount = 0;
    D3D11VertexBatch.Variant = 0;
}

// A failed Map during a flush leaves the batch unmapped. After that, neither a reservation nor a
// stretch copy proceeds.
TEST_F(D3D11StateCache, AFailedMapRefusesTheBatchAndTheCopy)
{
    D3D11VertexBatch.VertexCount = 0;
    // This flush runs while Map still succeeds; only the next one, with a vertex queued, meets the
    // failure.
    Graphics_Backend_FlushVertices_D3D11(0, 0);
    D3D11VertexBatch.VertexCount = 1;
    device_.Result("Map", E_OUTOFMEMORY);
    Graphics_Backend_FlushVertices_D3D11(0, 0);
    EXPECT_EQ(D3D11VertexBatch.MappedData, nullptr);
    EXPECT_EQ(Graphics_D3D11_VertexBatch_Reserve(6), nullptr);

    ID3D11Texture2D *source = nullptr, *dest = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeCopyTextures(&source, &dest));
    device_.Clear();
    EXPECT_EQ(Graphics_D3D11_StretchCopy(source, nullptr, nullptr, dest, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              -1);
    EXPECT_EQ(device_.Count("Draw"), 0);
    D3D11_ReleaseTexture2D(source);
    D3D11_ReleaseTexture2D(dest);
}

// A cached state unlike the copy's own is set up and pushed to the device. After the copy's own
// binds, the last call of each kind must carry the cached value again.
TEST_F(D3D11StateCache, AStretchCopyPutsTheCachedStateBack)
{
    ASSERT_EQ(Graphics_D3D11_StretchCopy_Initialize(), 0);
    // A cached state unlike the copy's own.
    Graphics_D3D11_State_SetBlendMode(1, 0, 0, 0, 0, 0, 0, 0, 0);
    Graphics_D3D11_State_SetCullMode(0);
    Graphics_D3D11_State_SetDepthEnable(1);
    Graphics_D3D11_State_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    Graphics_D3D11_State_SetVertexShader(Fake<ID3D11VertexShader>(1), 1);
    Graphics_D3D11_State_SetPixelShader(Fake<ID3D11PixelShader>(1), 1);
    Graphics_D3D11_State_SetRenderTarget(nullptr, Fake<ID3D11RenderTargetView>(2), 1);
    Graphics_D3D11_State_SetViewportRect(0, 0, 320, 200);
    Graphics_D3D11_State_ApplyPending();

    ID3D11Texture2D *source = nullptr, *dest = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeCopyTextures(&source, &dest));
    device_.Clear();
    ASSERT_EQ(Graphics_D3D11_StretchCopy(source, nullptr, nullptr, dest, Fake<ID3D11RenderTargetView>(3), nullptr, 1,
                                         0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0),
              0);
    EXPECT_EQ(LastA("Draw"), 4);
    const GRAPHICS_D3D11_STATE &s = D3D11State;
    // p turns a pointer into the same signed integer that LastA returns.
    auto p = [](const void *object) { return int64_t(reinterpret_cast<uintptr_t>(object)); };
    EXPECT_EQ(LastA("OMSetBlendState"), p(s.Blend));
    EXPECT_EQ(LastA("RSSetState"), p(s.Rasterizer));
    EXPECT_EQ(LastA("OMSetDepthStencilState"), p(s.DepthStencil));
    EXPECT_EQ(LastA("VSSetShader"), p(s.VertexShader));
    EXPECT_EQ(LastA("PSSetShader"), p(s.PixelShader));
    EXPECT_EQ(LastA("IASetPrimitiveTopology"), D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // The first argument is the starting slot, so the samplers are rebound from slot 0.
    EXPECT_EQ(LastA("PSSetSamplers"), 0);
    // OMSetRenderTargets takes the view count first, so all kD3D11RenderTargets slots are bound
    // again.
    EXPECT_EQ(LastA("OMSetRenderTargets"), kD3D11RenderTargets);
    for (auto it = device_.Calls.rbegin(); it != device_.Calls.rend(); ++it)
        if (it->Name == "RSSetViewports") {
            EXPECT_EQ(it->B, 320u);
            EXPECT_EQ(it->C, 200u);
            break;
        }
    // The fake view is unbound before the textures go, so no binding from this test stays in the
    // cache.
    Graphics_D3D11_State_SetRenderTarget(nullptr, nullptr, 1);
    D3D11_ReleaseTexture2D(source);
    D3D11_ReleaseTexture2D(dest);
}

// A buffer or shader of a handle, bound through the cache, then released with its handle.
struct RELEASED_OBJECT_ROW
{
    const char *Name;
    const char *Binding;                 // the context call that binds it
    bool InSecondArgument;               // the call names it in its second argument, else its first
    // Creates the object, binds it through the cache and returns it.
    void *(*MakeAndBind)();
    // Releases the object through a renderer handle, the way the renderer does.
    void (*Release)(void *object);
};

// Makes a 256-byte default-usage buffer with the given bind flags. EXPECT is used here because
// gtest's ASSERT cannot appear in a function that returns a value.
template <UINT BindFlags, int (*Bind)(ID3D11Buffer *)>
void *MakeBoundBuffer()
{
    const D3D11_BUFFER_DESC desc = {256, D3D11_USAGE_DEFAULT, BindFlags, 0, 0, 0};
    ID3D11Buffer *buffer = nullptr;
    EXPECT_EQ(D3D11Dev_CreateBuffer(&desc, nullptr, &buffer), S_OK);
    Bind(buffer);
    return buffer;
}

template <typename T>
using CREATE_SHADER = HRESULT (*)(const void *, SIZE_T, ID3D11ClassLinkage *, T **);

template <typename T, CREATE_SHADER<T> Create, int (*Bind)(T *)>
void *MakeBoundShader()
{
    T *shader = nullptr;
    // The bytecode is one byte, the empty string's terminator; the recording device is expected to
    // accept it.
    EXPECT_EQ(Create("", 1, nullptr, &shader), S_OK);
    Bind(shader);
    return shader;
}

int BindVertexBuffer(ID3D11Buffer *buffer)
{
    return Graphics_D3D11_State_SetVertexBuffer(buffer, 28);
}

int BindIndexBuffer(ID3D11Buffer *buffer)
{
    return Graphics_D3D11_State_SetIndexBuffer(buffer, DXGI_FORMAT_R16_UINT);
}

int BindVertexShader(ID3D11VertexShader *shader)
{
    // A second argument of 0 binds it as a program's own shader, as in the setter table's
    // pixel-shader row.
    return Graphics_D3D11_State_SetVertexShader(shader, 0);
}

int BindPixelShader(ID3D11PixelShader *shader)
{
    return Graphics_D3D11_State_SetPixelShader(shader, 0);
}

// The renderer's release of a vertex- or index-buffer handle holding the buffer.
void ReleaseBufferHandle(void *object)
{
    // The handle keeps the buffer in its first Platform word, with PlatformPart pointing at
    // Platform. The release must zero that word.
    INDEXBUF_DATA handle = {};
    handle.PlatformPart = handle.Platform;
    handle.Platform[0] = reinterpret_cast<uintptr_t>(object);
    Graphics_Backend_ReleaseIndexBuffer_D3D11(&handle);
    EXPECT_EQ(handle.Platform[0], 0u);
}

template <int Kind>
void ReleaseShaderHandle(void *object)
{
    // Built like the buffer handle, with Kind set to the row's shader kind.
    SHADER_DATA handle = {};
    handle.Kind = Kind;
    handle.PlatformPart = handle.Platform;
    handle.Platform[0] = reinterpret_cast<uintptr_t>(object);
    Graphics_Backend_ReleaseShader_D3D11(&handle);
    EXPECT_EQ(handle.Platform[0], 0u);
}

// Each row pairs a creation and binding with the release the renderer uses for that object; both
// buffer rows release through ReleaseBufferHandle.
const RELEASED_OBJECT_ROW kReleasedObjects[] = {
    {"vertex buffer", "IASetVertexBuffers", true, MakeBoundBuffer<D3D11_BIND_VERTEX_BUFFER, BindVertexBuffer>,
     ReleaseBufferHandle},
    {"index buffer", "IASetIndexBuffer", false, MakeBoundBuffer<D3D11_BIND_INDEX_BUFFER, BindIndexBuffer>,
     ReleaseBufferHandle},
    {"vertex shader", "VSSetShader", false,
     MakeBoundShader<ID3D11VertexShader, D3D11Dev_CreateVertexShader, BindVertexShader>,
     ReleaseShaderHandle<SHADER_KIND_VERTEX>},
    {"pixel shader", "PSSetShader", false,
     MakeBoundShader<ID3D11PixelShader, D3D11Dev_CreatePixelShader, BindPixelShader>,
     ReleaseShaderHandle<SHADER_KIND_PIXEL>},
    {"geometry shader", "GSSetShader", false,
     MakeBoundShader<ID3D11GeometryShader, D3D11Dev_CreateGeometryShader, Graphics_D3D11_State_SetGeometryShader>,
     ReleaseShaderHandle<SHADER_KIND_GEOMETRY>},
};

// Released with its handle, a buffer or shader the cache holds is unbound and forgotten: the
// copy pass that puts the cached state back afterwards binds it nowhere.
TEST_F(D3D11StateCache, AReleasedBufferOrShaderIsUnboundAndNeverBoundAgain)
{
    ID3D11Texture2D *source = nullptr, *dest = nullptr;
    ASSERT_NO_FATAL_FAILURE(MakeCopyTextures(&source, &dest));
    // The copy's own buffer is made first, so that no later creation takes a released
    // object's address; and no vertices are queued, so that nothing else is bound meanwhile.
    ASSERT_EQ(Graphics_D3D11_CommonBuffer_ReserveVertices(4096), 0);
    D3D11VertexBatch.VertexCount = 0;
    const GRAPHICS_D3D11_STATE &s = D3D11State;
    // Each row makes and binds an object, releases it through its handle, and checks that the
    // cache forgot it. A copy that rebinds the cached state then runs. Every binding call of the
    // row's kind must name something else, and the last one must bind nothing.
    for (const RELEASED_OBJECT_ROW &row : kReleasedObjects) {
        SCOPED_TRACE(row.Name);
        void *object = row.MakeAndBind();
        ASSERT_NE(object, nullptr);
        // The address is kept as an integer before the release, so only numbers are compared
        // afterwards.
        const uint64_t named = reinterpret_cast<uintptr_t>(object);
        device_.Clear();
        row.Release(object);
        const void *const held[] = {s.VertexBuffer, s.IndexBuffer, s.VertexShader, s.PixelShader, s.GeometryShader};
        for (const void *pointer : held)
            EXPECT_NE(pointer, object) << "still in the cache";
        ASSERT_EQ(Graphics_D3D11_StretchCopy(source, nullptr, nullptr, dest, Fake<ID3D11RenderTargetView>(3), nullptr,
                                             0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, 0),
                  0);
        int bindings = 0;
        // Starting from the object's own address means a copy that issues no binding of this kind
        // fails the last check too.
        uint64_t last = named;
        for (const NimbalTest::RecordedD3D11Call &call : device_.Calls)
            if (call.Name == row.Binding) {
                bindings++;
                // The recorded vertex-buffer call names the buffer in its second argument; the
                // others name it in their first.
                last = row.InSecondArgument ? call.B : call.A;
                EXPECT_NE(last, named) << "bound after its release";
            }
        EXPECT_GT(bindings, 0);
        EXPECT_EQ(last, 0u) << "left bound on the device";
    }
    D3D11_ReleaseTexture2D(source);
    D3D11_ReleaseTexture2D(dest);
}

// When the device objects go, the geometry shader is forgotten with the other bindings: the
// re-issue on the new device would otherwise bind the old device's shader.
TEST_F(D3D11StateCache, TheDeviceObjectsGoingForgetEveryBinding)
{
    // Fakes are enough here, since only the cached pointers are examined.
    Graphics_D3D11_State_SetVertexBuffer(Fake<ID3D11Buffer>(0), 28);
    Graphics_D3D11_State_SetIndexBuffer(Fake<ID3D11Buffer>(1), DXGI_FORMAT_R16_UINT);
    Graphics_D3D11_State_SetInputLayout(Fake<ID3D11InputLayout>(2));
    Graphics_D3D11_State_SetVertexShader(Fake<ID3D11VertexShader>(0), 0);
    Graphics_D3D11_State_SetPixelShader(Fake<ID3D11PixelShader>(1), 0);
    Graphics_D3D11_State_SetGeometryShader(Fake<ID3D11GeometryShader>(2));
    Graphics_D3D11_State_ForgetBindings();
    const GRAPHICS_D3D11_STATE &s = D3D11State;
    const void *const held[] = {s.VertexBuffer, s.IndexBuffer,  s.InputLayout,
                                s.VertexShader, s.PixelShader, s.GeometryShader};
    for (const void *pointer : held)
        EXPECT_EQ(pointer, nullptr);
}

// A drawable graph of one piece whose renderer record holds what the case gives it.
struct ONE_PIECE_GRAPH
{
    // The texture set is laid out in these bytes, with room for one piece after it. The set, the
    // piece and the view pointer all point into this object, so it must not be copied or moved
    // once built.
    alignas(GRAPH_TEXSET) unsigned char SetBytes[sizeof(GRAPH_TEXSET) + sizeof(GRAPH_TEXPIECE)] = {};
    GRAPH_TEXTURE_D3D11 Record = {};
    ID3D11RenderTargetView *View = nullptr;
    GRAPH_DATA Graph = {};

    ONE_PIECE_GRAPH(ID3D11Texture2D *texture, ID3D11ShaderResourceView *resource, ID3D11RenderTargetView *target)
    {
        auto *set = reinterpret_cast<GRAPH_TEXSET *>(SetBytes);
        set->Format.Drawable = 1;
        set->PieceCount = 1;
        set->Pieces[0].Texture = &Record;
        Record.Texture = texture;
        Record.ShaderResourceView = resource;
        View = target;
        // RenderTargetViews is an array of one that points at View, or null when no target is
        // given.
        Record.RenderTargetViews = target != nullptr ? &View : nullptr;
        Graph.TexSet = set;
    }
};

TEST_F(D3D11StateCache, ACopyToAGraphWithoutItsObjectsFailsWithoutDrawing)
{
    // The copy objects must exist before any case can draw.
    ASSERT_EQ(Graphics_D3D11_StretchCopy_Initialize(), 0);
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = desc.Height = 8;
    desc.MipLevels = desc.ArraySize = 1;
    ID3D11Texture2D *texture = nullptr;
    ASSERT_EQ(D3D11Dev_CreateTexture2D(&desc, nullptr, &texture), S_OK);
    ID3D11ShaderResourceView *resource = Fake<ID3D11ShaderResourceView>(2);
    ID3D11RenderTargetView *target = Fake<ID3D11RenderTargetView>(3);
    // There is no sub back buffer and no output-window back buffer, so the case without a source
    // has no screen to read.
    ASSERT_EQ(D3D11SubBackBuffer.Texture, nullptr);
    ASSERT_EQ(D3D11OutputWindows[0].BackBufferTexture, nullptr);

    ONE_PIECE_GRAPH source(texture, resource, nullptr), dest(texture, nullptr, target);
    // noView and noResource are built alike, with neither view; each one stands for the object its
    // case lacks.
    ONE_PIECE_GRAPH noView(texture, nullptr, nullptr), noResource(texture, nullptr, nullptr);
    GRAPH_DATA noSet = {};
    const struct
    {
        const char *What;
        GRAPH_DATA *Dest, *Source;
        int Result;
    } cases[] = {
        {"both have their objects", &dest.Graph, &source.Graph, 0},
        {"the destination has no render-target view", &noView.Graph, &source.Graph, -1},
        {"the source has no shader-resource view", &dest.Graph, &noResource.Graph, -1},
        {"the screen has no back buffer to read", &dest.Graph, nullptr, -1},
        {"the destination has no texture set", &noSet, &source.Graph, -1},
    };
    for (const auto &c : cases) {
        // Pend clears the record and the changed flag. Zeroing the count afterwards means the only
        // Draw that can appear is the copy's own.
        Pend();
        D3D11VertexBatch.VertexCount = 0;
        EXPECT_EQ(Graphics_Backend_CopyTargetToGraph_D3D11(c.Dest, c.Source, -1, 0, 0, 0, 0, 0, 0, 8, 8, 0, 0),
                  c.Result)
            << c.What;
        // Only a copy that succeeds draws, and it draws once; a failing copy draws nothing.
        EXPECT_EQ(device_.Count("Draw"), c.Result == 0 ? 1 : 0) << c.What;
    }
    Graphics_D3D11_State_SetRenderTarget(nullptr, nullptr, 1);
    D3D11_ReleaseTexture2D(texture);
}

// ---- Read-back ----------------------------------------------------------------------------------

TEST_F(D3D11StateCache, ALockOfOneLevelCopiesItAndTheUnlockUnmapsBeforeTheRelease)
{
    // A 256 x 256 texture with nine mips, whose level 1 is 128 x 128.
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = desc.Height = 256;
    desc.MipLevels = 9;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    ID3D11Texture2D *texture = nullptr;
    ASSERT_EQ(D3D11Dev_CreateTexture2D(&desc, nullptr, &texture), S_OK);
    device_.Clear();
    BASEIMG image = {};
    const RECT rect = {0, 0, 128, 128};
    // Locking level 1 over its full area gives rows of 128 pixels at 4 bytes each. The staging
    // texture is kept in D3D11ReadBackStaging for the unlock.
    ASSERT_EQ(Graphics_D3D11_Texture_LockAsBaseImage(texture, 0, 1, &rect, &image, &D3D11ReadBackStaging), 0);
    EXPECT_EQ(image.Width, 128);
    EXPECT_EQ(image.Pitch, 128 * 4);
    EXPECT_EQ(device_.Count("ResolveSubresource"), 0) << "a single-sample level is copied, not resolved";
    ASSERT_EQ(device_.Count("CopySubresourceRegion"), 1);
    // B is the source texture and C its subresource index, mip + slice × MipLevels, here 1 + 0 × 9
    // = 1.
    for (const NimbalTest::RecordedD3D11Call &call : device_.Calls)
        if (call.Name == "CopySubresourceRegion") {
            EXPECT_EQ(call.B, reinterpret_cast<uintptr_t>(texture));
            EXPECT_EQ(call.C, 1u) << "mip 1 of slice 0";
        }
    // A lock outside the level is refused.
    const RECT outside = {0, 0, 256, 256};
    BASEIMG other = {};
    ID3D11Texture2D *otherStaging = nullptr;
    // A 256 x 256 area does not fit in level 1's 128 x 128, so the lock is refused.
    EXPECT_EQ(Graphics_D3D11_Texture_LockAsBaseImage(texture, 0, 1, &outside, &other, &otherStaging), -1);

    device_.Clear();
    // The staging address is kept before the unlock sets the global to null.
    const uint64_t staging = reinterpret_cast<uintptr_t>(D3D11ReadBackStaging);
    ASSERT_EQ(Graphics_Backend_UnlockTarget_D3D11(), 0);
    EXPECT_EQ(D3D11ReadBackStaging, nullptr);
    ASSERT_EQ(device_.Count("Unmap"), 1);
    // The unmap comes first in the record, ahead of the staging texture's release.
    EXPECT_EQ(device_.Calls[0].Name, "Unmap");
    EXPECT_EQ(device_.Calls[0].A, staging);
    D3D11_ReleaseTexture2D(texture);
}

}  // namespace
