// Direct3D 9 blend modes: stage programs against blocks worked out by hand, and the blend-mode
// application on a recording device (blend rows, alpha tests, the texture-only fast path, the
// blend graph's wipe).
#include "NmGraphicsD3D9.h"
#include "NmRecordingD3D9Device.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingD3D9Device;

namespace {

constexpr int16_t D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, T = D3DTA_TEXTURE, F = D3DTA_TFACTOR, S = D3DTA_SPECULAR,
                  INV = D3DTA_COMPLEMENT, AAA = D3DTA_ALPHAREPLICATE, NO = -1;

struct HandStage
{
    int Coords;
    int16_t A1, A2, AOp, C1, C2, COp;
};

struct ProgramCase
{
    const char *Name;
    int Kind, F, K, L, G;
    std::vector<HandStage> Stages;
};

TEST(D3D9BlendPrograms, BlocksEqualTheOnesWorkedOutByHand)
{
    const ProgramCase cases[] = {
        {"plain image, vertex alpha", 0, 0, 0, 0, 0, {{0, NO, D, D3DTOP_SELECTARG2, T, NO, D3DTOP_SELECTARG1}}},
        {"multiply fades to white",
         1,
         0,
         1,
         1,
         1,
         {{0, T, D, D3DTOP_MODULATE, T, D, D3DTOP_MODULATE},
          {1, C, NO, D3DTOP_SELECTARG1, C, F, D3DTOP_BLENDCURRENTALPHA}}},
        {"inverted, premultiplied without colour",
         5,
         0,
         0,
         1,
         2,
         {{0, T, D, D3DTOP_MODULATE, T | INV, D | AAA, D3DTOP_MODULATE}}},
        {"times four, premultiplied",
         6,
         0,
         0,
         1,
         2,
         {{0, T, D, D3DTOP_MODULATE, T, D, D3DTOP_MODULATE4X},
          {0, C, NO, D3DTOP_SELECTARG1, C, D | AAA, D3DTOP_MODULATE}}},
        {"cross-fade, times four",
         3,
         1,
         0,
         0,
         0,
         {{0, T, NO, D3DTOP_SELECTARG1, T, NO, D3DTOP_SELECTARG1},
          {1, C, T, D3DTOP_SUBTRACT, C, T, D3DTOP_SUBTRACT},
          {0, C, F, D3DTOP_MODULATE, C, F, D3DTOP_MODULATE},
          {1, C, T, D3DTOP_ADD, C, T, D3DTOP_ADD},
          {0, C, D, D3DTOP_MODULATE, C, D, D3DTOP_MODULATE4X}}},
        {"wipe with texture alpha",
         0,
         2,
         1,
         1,
         1,
         {{0, T, F, D3DTOP_ADD, NO, D, D3DTOP_SELECTARG2},
          {1, S, C, D3DTOP_MODULATE, C, NO, D3DTOP_SELECTARG1},
          {1, T, C, D3DTOP_MODULATE, T, D, D3DTOP_MODULATE},
          {0, D, C, D3DTOP_MODULATE, C, NO, D3DTOP_SELECTARG1}}},
        {"alpha mask, inverted",
         5,
         3,
         0,
         1,
         0,
         {{1, T, NO, D3DTOP_SELECTARG1, T, NO, D3DTOP_SELECTARG1},
          {0, C, T, D3DTOP_MODULATE, C, NO, D3DTOP_SELECTARG1},
          {0, C, D, D3DTOP_MODULATE, C | INV, D, D3DTOP_MODULATE},
          {0, C, NO, D3DTOP_SELECTARG1, C, D | AAA, D3DTOP_MODULATE}}},
        {"multiply has no blend graph form", 1, 1, 1, 1, 1, {}},
    };
    for (const ProgramCase &c : cases) {
        const D3D9_STAGE_PROGRAM &p = Graphics_D3D9_StageProgram(c.Kind, c.F, c.K, c.L, c.G);
        ASSERT_EQ(p.StageCount, int(c.Stages.size())) << c.Name;
        for (size_t i = 0; i < c.Stages.size(); i++) {
            const D3D9_STAGE_RECORD &r = p.Stages[i];
            const HandStage &h = c.Stages[i];
            EXPECT_EQ(r.TexCoordIndex, h.Coords) << c.Name << " stage " << i;
            EXPECT_EQ(r.ResultToTemp, 0) << c.Name << " stage " << i;
            EXPECT_EQ((std::vector<int>{r.AlphaArg1, r.AlphaArg2, r.AlphaOp, r.ColorArg1, r.ColorArg2, r.ColorOp}),
                      (std::vector<int>{h.A1, h.A2, h.AOp, h.C1, h.C2, h.COp}))
                << c.Name << " stage " << i;
        }
        EXPECT_EQ(p.Stages[p.StageCount].AlphaOp, D3DTOP_DISABLE) << c.Name;
        EXPECT_EQ(p.Stages[p.StageCount].ColorOp, D3DTOP_DISABLE) << c.Name;
    }
    // Every block leaves room for its disable record.
    for (const D3D9_STAGE_PROGRAM &p : TextureStageProgramTable)
        EXPECT_LT(p.StageCount, 15);
}

IDirect3DBaseTexture9 *FakeTexture(uintptr_t n)
{
    return reinterpret_cast<IDirect3DBaseTexture9 *>(n * 0x100);
}

struct BlendCase
{
    const char *Name;
    int Mode;
    int Textured, Cutout, TextureAlpha, BlendOpSupported;
    int Src, Dest, Op;
    int AlphaTest, AlphaRef, AlphaFunc;   // without a test: the cached reference and function
    int BatchKind;
};

TEST(D3D9BlendApplication, RowsAndAlphaTests)
{
    const BlendCase cases[] = {
        {"no blending, opaque", 0, 1, 0, 0, 1, -1, -1, D3DBLENDOP_ADD, 0, 0, 0, 1},
        {"no blending, alpha image", 0, 1, 0, 1, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 1, 0,
         D3DCMP_GREATER, 1},
        {"colour key cut out", 0, 1, 1, 0, 1, -1, -1, D3DBLENDOP_ADD, 1, 16, D3DCMP_GREATER, 1},
        {"alpha", 1, 1, 0, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 1, 0, D3DCMP_GREATER, 1},
        {"add", 2, 1, 0, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 1, 0, D3DCMP_GREATER, 1},
        {"subtract, device has it", 3, 1, 0, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 1, 0,
         D3DCMP_GREATER, 1},
        {"subtract, inverting passes", 3, 1, 0, 0, 0, D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 1, 0,
         D3DCMP_GREATER, 1},
        {"multiply without alpha test", 4, 1, 0, 0, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0, 0, 0, 1},
        {"transparent black", 23, 0, 0, 0, 1, D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 0, 0, 0},
        {"untextured alpha", 1, 0, 0, 0, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0, 0, 0, 0},
    };
    for (const BlendCase &c : cases) {
        RecordingD3D9Device device;
        D3D9BlendOpSupported = c.BlendOpSupported;
        Graphics_D3D9_DrawParam_SetTexture(c.Textured ? FakeTexture(1) : nullptr);
        Graphics_D3D9_DrawParam_SetBlend(c.Mode, nullptr, c.Cutout, c.TextureAlpha);
        device.Clear();
        // Forced, so that every state reaches the device and the last values can be read.
        D3D9State.ForceReapply = 1;
        ASSERT_EQ(Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1), 0) << c.Name;
        D3D9State.ForceReapply = 0;
        EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_SRCBLEND), c.Src) << c.Name;
        EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_DESTBLEND), c.Dest) << c.Name;
        EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_BLENDOP), c.Op) << c.Name;
        EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_ALPHATESTENABLE), c.AlphaTest) << c.Name;
        EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_ALPHAREF), c.AlphaRef) << c.Name;
        EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_ALPHAFUNC), c.AlphaFunc) << c.Name;
        EXPECT_EQ(D3D9Batch.Kind, c.BatchKind) << c.Name;
        EXPECT_EQ(device.LastValue("SetTexture", 0), int64_t(uintptr_t(c.Textured ? FakeTexture(1) : nullptr)))
            << c.Name;
    }
}

TEST(D3D9BlendApplication, CustomModeMapsEngineCodes)
{
    RecordingD3D9Device device;
    Graphics_D3D9_DrawParam_SetTexture(FakeTexture(1));
    const int custom[7] = {1, 6, 9, 2, 1, 0, 4};
    Graphics_D3D9_DrawParam_SetBlend(32, custom, 0, 0);
    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_ALPHABLENDENABLE), 1);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_SRCBLEND), D3DBLEND_DESTCOLOR);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_DESTBLEND), D3DBLEND_INVDESTALPHA);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_BLENDOP), D3DBLENDOP_REVSUBTRACT);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_SRCBLENDALPHA), D3DBLEND_ONE);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_DESTBLENDALPHA), D3DBLEND_ZERO);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_BLENDOPALPHA), D3DBLENDOP_MAX);
}

TEST(D3D9BlendApplication, ChangingOnlyTheTextureRebindsIt)
{
    RecordingD3D9Device device;
    Graphics_D3D9_DrawParam_SetTexture(FakeTexture(1));
    Graphics_D3D9_DrawParam_SetBlend(1, nullptr, 0, 0);
    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
    Graphics_D3D9_DrawParam_SetTexture(FakeTexture(2));
    device.Clear();
    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
    EXPECT_EQ(device.Count("SetRenderState"), 0);
    EXPECT_EQ(device.Count("SetTextureStageState"), 0);
    EXPECT_EQ(device.LastValue("SetTexture", 0), int64_t(uintptr_t(FakeTexture(2))));
    EXPECT_EQ(D3D9DrawParams.TextureChanged, 0);
}

TEST(D3D9BlendApplication, WipeBorderDecidesWhatIsDrawn)
{
    RecordingD3D9Device device;
    Graphics_D3D9_DrawParam_SetTexture(FakeTexture(1));
    Graphics_D3D9_DrawParam_SetBlendGraphTexture(FakeTexture(3), 64, 64);
    int params[2] = {255, 1};
    Graphics_D3D9_DrawParam_SetBlendGraphMode(1, params);
    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
    EXPECT_EQ(D3D9Batch.Kind, 2);
    EXPECT_EQ(D3D9Batch.SkipDraw, 1);
    Graphics_D3D9_Batch_Reserve(6, D3DPT_TRIANGLELIST);
    Graphics_Backend_FlushVertices_D3D9(0);
    EXPECT_EQ(device.Count("DrawPrimitiveUP"), 0);

    // Border 0 with a cut-out colour key still drops alpha 0.
    params[0] = 0;
    Graphics_D3D9_DrawParam_SetBlendGraphMode(1, params);
    Graphics_D3D9_DrawParam_SetBlend(0, nullptr, 1, 0);
    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
    EXPECT_EQ(D3D9Batch.SkipDraw, 0);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_ALPHAREF), 1);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_ALPHAFUNC), D3DCMP_GREATEREQUAL);
    EXPECT_EQ(device.LastValue("SetTexture", 0), int64_t(uintptr_t(FakeTexture(3))));
    EXPECT_EQ(device.LastValue("SetTexture", 1), int64_t(uintptr_t(FakeTexture(1))));

    // A soft wipe: border 128 over a range of 64 subtracts from the blend graph's alpha.
    params[0] = 128;
    params[1] = 64;
    Graphics_D3D9_DrawParam_SetBlendGraphMode(1, params);
    Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
    EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_ALPHABLENDENABLE), 1);
    EXPECT_EQ(device.LastValue("SetTextureStageState", 0, D3DTSS_ALPHAOP), D3DTOP_SUBTRACT);
    EXPECT_EQ(device.LastValue("SetTextureStageState", 1, D3DTSS_ALPHAOP), D3DTOP_MODULATE4X);
    // t = 1280 - 128 * 1280 / 255 = 638; alpha = 255 - 638 * 255 / 1024 = 97.
    EXPECT_EQ(uint32_t(device.LastValue("SetRenderState", D3DRS_TEXTUREFACTOR)) >> 24, 97u);
}

}  // namespace
