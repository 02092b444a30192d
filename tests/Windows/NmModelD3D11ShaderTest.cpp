// Direct3D 11 model shader choice as a table: the families' places in the pack, the light
// combinations, and which pair each situation takes, with the six-light pair only where it
// applies and its code exists.
#include "NmModelD3D11.h"

#include "NmGraphicsD3D11Draw.h"

#include <gtest/gtest.h>

using namespace Nimbal;

namespace {

class ModelD3D11ShaderChoice : public testing::Test
{
protected:
    // Builds the light-combination tables before every test, so each case sees them built whatever
    // order the tests run in.
    void SetUp() override { Graphics_D3D11_BuildLightCombinations(); }

    // Builds a lit input with up to four light kinds and every other field zero, so Lit(3) is a
    // single light of kind 3 and Lit(3, 1) adds a second light of kind 1.
    static MODEL_D3D11_SHADER_INPUT Lit(int k0, int k1 = 0, int k2 = 0, int k3 = 0)
    {
        MODEL_D3D11_SHADER_INPUT in = {};
        in.Lighting = 1;
        in.LightKinds[0] = k0, in.LightKinds[1] = k1, in.LightKinds[2] = k2, in.LightKinds[3] = k3;
        return in;
    }
    // Turns a pack entry into its offset inside a family by subtracting the family's start, so
    // with NMDPS_ThreeLight starting at 2076, entry 2467 gives 391.
    static int In(int family, int entry) { return entry - NMD_D3D11_FamilyStart(family); }
};

TEST_F(ModelD3D11ShaderChoice, FamiliesFillThePackInOrder)
{
    // Pairs of family and expected start; the start of MODEL_D3D11_FAMILY_COUNT is where the last
    // family ends, which is why it must equal kD3D11ModelPackEntries below.
    const int starts[][2] = {{NMDPS_OutputMode, 0},       {NMDVS_SixLight, 2},        {NMDPS_MaterialType, 554},
                             {NMDVS_ThreeLight, 632},     {NMDPS_ThreeLight, 2076},   {MODEL_D3D11_FAMILY_COUNT, 2476}};
    for (const auto &start : starts)
        EXPECT_EQ(NMD_D3D11_FamilyStart(start[0]), start[1]) << start[0];
    EXPECT_EQ(kD3D11ModelPackEntries, 2476);
}

TEST_F(ModelD3D11ShaderChoice, LightCombinationsNumberTheNonIncreasingTriples)
{
    struct Case
    {
        int Kinds[3];
        int G, H;
    };
    // G is the full combination number and H the reduced one. Non-increasing triples run from 0
    // for no light up to 19 and 9 for {3, 3, 3}. {0, 1, 0} and {1, 3, 2} are not non-increasing,
    // and both lookups give them 0, the same as no light.
    const Case cases[] = {
        {{0, 0, 0}, 0, 0}, {{1, 0, 0}, 1, 1}, {{3, 3, 3}, 19, 9}, {{3, 2, 1}, 14, 6},
        {{2, 1, 0}, 5, 2}, {{0, 1, 0}, 0, 0}, {{1, 3, 2}, 0, 0},
    };
    for (const Case &c : cases) {
        // Streaming the three kinds into the message names the failing triple.
        EXPECT_EQ(NMD_D3D11_LightCombination(c.Kinds), c.G) << c.Kinds[0] << c.Kinds[1] << c.Kinds[2];
        EXPECT_EQ(NMD_D3D11_ReducedLightCombination(c.Kinds), c.H) << c.Kinds[0] << c.Kinds[1] << c.Kinds[2];
    }
}

TEST_F(ModelD3D11ShaderChoice, EachSituationTakesItsFamilies)
{
    struct Case
    {
        const char *Name;
        MODEL_D3D11_SHADER_INPUT In;
        int VertexFamily, Vertex, PixelFamily, Pixel;
    };
    // All but the two unlit inputs start as one light of kind 3; the assignments below set only
    // the fields each situation needs and leave the rest zero.
    MODEL_D3D11_SHADER_INPUT outlineShadow = Lit(3), outline = Lit(3), output = Lit(3), shadow = Lit(3),
                             kind5 = Lit(3), lit = Lit(3, 1), toon2 = Lit(3, 3, 2), unlit = {}, unlitToon = {};
    outlineShadow.Outline = outlineShadow.DrawingShadowMap = 1, outlineShadow.T = 2, outlineShadow.A = 1;
    outline.Outline = 1, outline.T = 1, outline.B = 1, outline.F = 3, outline.L = 3, outline.A = 1;
    output.OutputMode = 1, output.T = 2, output.B = 1, output.F = 2, output.S = 1;
    shadow.DrawingShadowMap = 1, shadow.MaterialType = 2, shadow.SM = 2, shadow.A = 1;
    kind5.MaterialType = 5, kind5.F = 3, kind5.T = 1;
    lit.S = 1, lit.T = 2, lit.B = 1, lit.F = 1, lit.L = 4, lit.A = 1;
    toon2.MaterialType = 2, toon2.SM = 1;
    unlit.L = 2, unlit.A = 1, unlit.F = 2;
    unlitToon.MaterialType = 1, unlitToon.N = 1;
    // Each row gives the vertex and pixel families and the offsets inside them that
    // NMD_D3D11_ChooseShaders must return for its input.
    const Case cases[] = {
        {"outline into a shadow map", outlineShadow, NMDVS_OutlineShadowMap, 4, NMDPS_ShadowMap, 1},
        {"outline: unlit with L 0", outline, NMDVS_Outline, 15, NMDPS_Unlit, 1},
        {"output mode: S and F 0", output, NMDVS_SixLight, 20, NMDPS_OutputMode, 1},
        {"toon 2 into a shadow map", shadow, NMDVS_ShadowMap, 0, NMDPS_ShadowMapToon, 21},
        {"kinds 3-8 ignore lights and fog", kind5, NMDVS_Unlit, 8, NMDPS_MaterialType, 10},
        {"lit", lit, NMDVS_ThreeLight, 911, NMDPS_ThreeLight, 391},
        {"lit toon 2", toon2, NMDVS_ThreeLight, 18, NMDPS_ThreeLightToon2, 36},
        {"unlit", unlit, NMDVS_Unlit, 2, NMDPS_Unlit, 5},
        {"unlit toon 1", unlitToon, NMDVS_Unlit, 0, NMDPS_UnlitToon, 2},
    };
    for (const Case &c : cases) {
        const MODEL_D3D11_SHADER_CHOICE choice = NMD_D3D11_ChooseShaders(c.In);
        EXPECT_EQ(In(c.VertexFamily, choice.Default.Vertex), c.Vertex) << c.Name;
        EXPECT_EQ(In(c.PixelFamily, choice.Default.Pixel), c.Pixel) << c.Name;
        // The pixel offset must also lie between 0 and its family's table count, which checks the
        // expected offsets themselves against kD3D11ModelPackTableCounts.
        EXPECT_GE(In(c.PixelFamily, choice.Default.Pixel), 0) << c.Name;
        EXPECT_LT(In(c.PixelFamily, choice.Default.Pixel), kD3D11ModelPackTableCounts[c.PixelFamily]) << c.Name;
    }
}

TEST_F(ModelD3D11ShaderChoice, TheSixLightPairServesMoreThanThreeLightsWhereItExists)
{
    // Four lights of kinds 3, 3, 1 and 1, with A set, give a choice that has a six-light pair
    // besides the default.
    MODEL_D3D11_SHADER_INPUT four = Lit(3, 3, 1, 1);
    four.A = 1;
    const MODEL_D3D11_SHADER_CHOICE c = NMD_D3D11_ChooseShaders(four);
    // The six-light pixel entry is expected at offset (4 - 1) * 2 + 1 = 7 of NMDPS_SixLight.
    EXPECT_EQ(In(NMDPS_SixLight, c.SixLight.Pixel), (4 - 1) * 2 + 1);
    bool alternate = false;
    // TakePair takes the light count, a request for six-light, whether the six-light code exists,
    // and a flag that reports the alternate. Four lights with the code take the six-light pair and
    // set the flag. The lines after keep the default for three lights unless six-light is asked,
    // and for any count without the code.
    EXPECT_EQ(NMD_D3D11_TakePair(c, 4, 0, true, &alternate).Pixel, c.SixLight.Pixel);
    EXPECT_TRUE(alternate);
    EXPECT_EQ(NMD_D3D11_TakePair(c, 3, 0, true, &alternate).Pixel, c.Default.Pixel) << "three lights: the default";
    EXPECT_FALSE(alternate);
    EXPECT_EQ(NMD_D3D11_TakePair(c, 3, 1, true, &alternate).Pixel, c.SixLight.Pixel) << "unless six-light is asked";
    EXPECT_EQ(NMD_D3D11_TakePair(c, 4, 0, false, &alternate).Pixel, c.Default.Pixel) << "without its code";

    // No light: no six-light pixel shader, whatever is asked.
    const MODEL_D3D11_SHADER_CHOICE dark = NMD_D3D11_ChooseShaders(Lit(0));
    // A vertex entry of -1 marks a choice with no six-light pair, and TakePair then returns the
    // default even when six-light is asked.
    EXPECT_EQ(dark.SixLight.Vertex, -1);
    EXPECT_EQ(NMD_D3D11_TakePair(dark, 0, 1, true, &alternate).Pixel, dark.Default.Pixel);
    // With no light, the default vertex entry is the first of the three-light family.
    EXPECT_EQ(In(NMDVS_ThreeLight, dark.Default.Vertex), 0);

    // The outline pass never takes the six-light or the output-mode pair.
    MODEL_D3D11_SHADER_INPUT outline = four;
    // With outline and output mode set together on the four-light input, no six-light pair is
    // chosen and Forced stays 0.
    outline.Outline = 1, outline.OutputMode = 1;
    const MODEL_D3D11_SHADER_CHOICE o = NMD_D3D11_ChooseShaders(outline);
    EXPECT_EQ(o.SixLight.Vertex, -1);
    EXPECT_EQ(o.Forced, 0);
}

TEST_F(ModelD3D11ShaderChoice, OutOfRangeValuesStayInsideTheirFamilies)
{
    // Sets every field past the values the other tests use: light kind 7 and large T, F, L, S, B,
    // SM and A.
    MODEL_D3D11_SHADER_INPUT wild = Lit(7, 3, 3, 3);
    wild.T = 3, wild.F = 9, wild.L = 6, wild.S = 2, wild.B = 5, wild.SM = 4, wild.A = 3;
    const MODEL_D3D11_SHADER_CHOICE c = NMD_D3D11_ChooseShaders(wild);
    // NMDVS_ThreeLight + 1 is the next family, so its start is where the three-light vertex
    // entries end. The pixel entries must stay inside the pack, and the six-light pixel entry
    // inside its own family.
    EXPECT_LT(c.Default.Vertex, NMD_D3D11_FamilyStart(NMDVS_ThreeLight + 1));
    EXPECT_LT(c.Default.Pixel, kD3D11ModelPackEntries);
    EXPECT_LT(c.SixLight.Pixel, NMD_D3D11_FamilyStart(NMDPS_SixLight + 1));
    // The alpha index: compare function 5 is the shaders' own test.
    EXPECT_EQ(Graphics_D3D11_Shader_AlphaTestIndex(1, 5), 0);
    // With the first argument 1, function 4 gives index 1 and function 5 gives 0; with the first
    // argument 0, function 4 also gives 0.
    EXPECT_EQ(Graphics_D3D11_Shader_AlphaTestIndex(1, 4), 1);
    EXPECT_EQ(Graphics_D3D11_Shader_AlphaTestIndex(0, 4), 0);
}

}  // namespace
