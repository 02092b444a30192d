// Direct3D 9 blend modes: stage programs against blocks worked out by hand, the programs that
// fill the channels a graph lacks against the plain ones on a filled texel, and the blend-mode
// application on a recording device (blend rows, alpha tests, the texture-only fast path, the
// blend graph's wipe).
#include "NmGraphicsD3D9.h"
#include "NmRecordingD3D9Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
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
          {1, C, T, D3DTOP_BLENDFACTORALPHA, C, T, D3DTOP_BLENDFACTORALPHA},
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
        {"wipe without texture alpha, at a strength",
         0,
         2,
         0,
         1,
         0,
         {{0, T, F, D3DTOP_ADD, NO, D, D3DTOP_SELECTARG2},
          {1, C, S, D3DTOP_MODULATE, T, NO, D3DTOP_SELECTARG1},
          {1, D, C, D3DTOP_MODULATE, C, NO, D3DTOP_SELECTARG1}}},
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

// ---- Programs for graphs of one or two channels ---------------------------------------------

struct COLOR4
{
    float C[4];   // red, green, blue, alpha
};

constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();

// What the stages read: the image's and the blend graph's texels, the vertex colours.
struct STAGE_INPUTS
{
    COLOR4 Image, BlendGraph, Diffuse, Specular;
};

COLOR4 FactorColor(uint32_t argb)
{
    return {{float(argb >> 16 & 0xFF) / 255.0f, float(argb >> 8 & 0xFF) / 255.0f, float(argb & 0xFF) / 255.0f,
             float(argb >> 24) / 255.0f}};
}

// The fixed-function stages in floating point, for the operations and arguments the programs
// use. A stage reading an argument left to the device, or a texture no stage binds, reads NaN.
COLOR4 RunProgram(const D3D9_STAGE_PROGRAM &p, const D3D9_STAGE_TEXTURE *textures, const STAGE_INPUTS &in,
                  uint32_t factor)
{
    const COLOR4 none = {{kUnset, kUnset, kUnset, kUnset}}, f = FactorColor(factor);
    COLOR4 current = in.Diffuse, temp = none;
    for (int i = 0; i < p.StageCount; i++) {
        const D3D9_STAGE_RECORD &s = p.Stages[i];
        const COLOR4 &texture = textures[i] == D3D9_STAGE_IMAGE         ? in.Image
                                : textures[i] == D3D9_STAGE_BLEND_GRAPH ? in.BlendGraph
                                                                        : none;
        auto arg = [&](int16_t a, int channel) {
            if (a == -1)
                return kUnset;
            const COLOR4 *sources[] = {&in.Diffuse, &current, &texture, &f, &in.Specular, &temp};
            const int select = a & D3DTA_SELECTMASK;
            if (select > 5)
                return kUnset;
            const float value = sources[select]->C[(a & D3DTA_ALPHAREPLICATE) ? 3 : channel];
            return (a & D3DTA_COMPLEMENT) ? 1.0f - value : value;
        };
        auto run = [&](int16_t op, int16_t a1, int16_t a2, int channel) {
            const float x = arg(a1, channel), y = arg(a2, channel);
            switch (op) {
            case D3DTOP_SELECTARG1: return x;
            case D3DTOP_SELECTARG2: return y;
            case D3DTOP_MODULATE: return x * y;
            case D3DTOP_MODULATE2X: return 2.0f * x * y;
            case D3DTOP_MODULATE4X: return 4.0f * x * y;
            case D3DTOP_ADD: return x + y;
            case D3DTOP_SUBTRACT: return x - y;
            case D3DTOP_BLENDFACTORALPHA: return x * f.C[3] + y * (1.0f - f.C[3]);
            case D3DTOP_BLENDCURRENTALPHA: return x * current.C[3] + y * (1.0f - current.C[3]);
            default: return kUnset;
            }
        };
        COLOR4 out;
        for (int c = 0; c < 4; c++) {
            const float v = c < 3 ? run(s.ColorOp, s.ColorArg1, s.ColorArg2, c) : run(s.AlphaOp, s.AlphaArg1, s.AlphaArg2, c);
            out.C[c] = std::isnan(v) ? v : std::fmin(1.0f, std::fmax(0.0f, v));
        }
        (s.ResultToTemp ? temp : current) = out;
    }
    return current;
}

// A texel of a graph of one or two channels as it shows.
COLOR4 Filled(COLOR4 texel, int channels)
{
    for (int c = channels; c < 4; c++)
        texel.C[c] = 1.0f;
    return texel;
}

// The device's stage capabilities for a test, put back after it.
class StageCaps
{
public:
    StageCaps(int temp, int stages) : temp_(D3D9TempRegisterUsable), stages_(D3D9MaxTextureBlendStages)
    {
        D3D9TempRegisterUsable = temp;
        D3D9MaxTextureBlendStages = stages;
    }
    ~StageCaps()
    {
        D3D9TempRegisterUsable = temp_;
        D3D9MaxTextureBlendStages = stages_;
    }

private:
    int temp_, stages_;
};

// A block as the application uses it: the textures and the factor of its blend graph mode, and
// the alpha-only form of the blocks without a blend graph.
struct APPLIED_BLOCK
{
    std::string Name;
    D3D9_STAGE_PROGRAM Program;
    D3D9_STAGE_TEXTURE Textures[kD3D9MaxSamplers];
    uint32_t Factor;
};

std::vector<APPLIED_BLOCK> AppliedBlocks()
{
    const D3D9_STAGE_TEXTURE I = D3D9_STAGE_IMAGE, B = D3D9_STAGE_BLEND_GRAPH, N = D3D9_STAGE_NO_TEXTURE;
    const uint32_t factors[4] = {0xFFFFFFFF, 0x80FFFFFF, 0x40FFFFFF, 0xFFFFFFFF};
    std::vector<APPLIED_BLOCK> blocks;
    for (int kind = 0; kind < kD3D9StageKinds; kind++)
        for (int f = 0; f < 4; f++)
            for (int kl = 0; kl < 4; kl++)
                for (int g = 0; g < 3; g++)
                    for (int alphaOnly = 0; alphaOnly < (f == 0 ? 2 : 1); alphaOnly++) {
                        APPLIED_BLOCK b = {"kind " + std::to_string(kind) + ", blend graph " + std::to_string(f) +
                                               ", K " + std::to_string(kl / 2) + ", L " + std::to_string(kl % 2) +
                                               ", G " + std::to_string(g) + (alphaOnly ? ", alpha only" : ""),
                                           Graphics_D3D9_StageProgram(kind, f, kl / 2, kl % 2, g),
                                           {},
                                           factors[f]};
                        if (b.Program.StageCount == 0)
                            continue;
                        int16_t &first = b.Program.Stages[0].ColorArg1;
                        if (alphaOnly && (first & D3DTA_SELECTMASK) == D3DTA_TEXTURE)
                            first = int16_t((first & ~D3DTA_SELECTMASK) | D3DTA_TFACTOR);
                        const D3D9_STAGE_TEXTURE byMode[4][4] = {
                            {I}, {B, I}, {B, g == 1 ? N : I, g == 1 ? I : N}, {I, B}};
                        std::copy(std::begin(byMode[f]), std::end(byMode[f]), b.Textures);
                        blocks.push_back(b);
                    }
    return blocks;
}

// Every block draws the same, filled, from the raw texel as it draws, plain, from the texel
// as it shows.
TEST(D3D9BlendPrograms, FilledProgramsDrawTheTexelAsItShows)
{
    const StageCaps caps(1, 8);
    // Channels that are not full anywhere, so that an unfilled one shows.
    const STAGE_INPUTS in = {{{0.8f, 0.3f, 0.6f, 0.4f}},
                             {{0.2f, 0.7f, 0.5f, 0.9f}},
                             {{0.6f, 0.9f, 0.5f, 0.7f}},
                             {{1.0f, 1.0f, 1.0f, 1.0f}}};   // the white specular of the wipe's vertices
    const std::vector<APPLIED_BLOCK> blocks = AppliedBlocks();
    ASSERT_GT(blocks.size(), 300u);
    for (const APPLIED_BLOCK &b : blocks)
        for (int channels : {1, 2}) {
            const std::string name = b.Name + ", " + std::to_string(channels) + " channels";
            D3D9_STAGE_PROGRAM program = b.Program;
            D3D9_STAGE_TEXTURE textures[kD3D9MaxSamplers];
            std::copy(std::begin(b.Textures), std::end(b.Textures), textures);
            uint32_t factor = b.Factor;
            // A program that reads no texel of the image (the alpha-only form without the
            // texture's alpha) is left as it is.
            Graphics_D3D9_StageProgram_FillChannels(&program, textures, &factor, channels);
            STAGE_INPUTS shown = in;
            shown.Image = Filled(in.Image, channels);
            const COLOR4 want = RunProgram(b.Program, b.Textures, shown, b.Factor);
            const COLOR4 got = RunProgram(program, textures, in, factor);
            for (int c = 0; c < 4; c++)
                EXPECT_NEAR(got.C[c], want.C[c], 1e-5f) << name << ", channel " << c;
            EXPECT_EQ(program.Stages[program.StageCount].ColorOp, D3DTOP_DISABLE) << name;
        }
}

// Where the device's stages cannot take the fill the program keeps its form, and the image is
// drawn as its texture holds it: a cross-fade, whose image stage reads current, without a
// temporary register; a program one stage longer than the device has.
TEST(D3D9BlendPrograms, AFillTheStagesCannotTakeLeavesTheProgram)
{
    struct CASE
    {
        const char *Name;
        int Temp, Stages;
        int BlendGraph;
        bool Fills;
    };
    const CASE cases[] = {
        {"cross-fade without a temporary register", 0, 8, 1, false},
        {"cross-fade with one", 1, 8, 1, true},
        {"no blend graph without a temporary register", 0, 8, 0, true},
        {"no blend graph on a device of one stage", 1, 1, 0, false},
    };
    for (const CASE &c : cases) {
        const StageCaps caps(c.Temp, c.Stages);
        const D3D9_STAGE_PROGRAM plain = Graphics_D3D9_StageProgram(0, c.BlendGraph, 1, 0, 0);
        D3D9_STAGE_PROGRAM program = plain;
        D3D9_STAGE_TEXTURE textures[kD3D9MaxSamplers] = {};
        textures[0] = c.BlendGraph ? D3D9_STAGE_BLEND_GRAPH : D3D9_STAGE_IMAGE;
        textures[1] = c.BlendGraph ? D3D9_STAGE_IMAGE : D3D9_STAGE_NO_TEXTURE;
        const uint32_t before = c.BlendGraph ? 0x80FFFFFF : 0xFFFFFFFF;
        uint32_t factor = before;
        EXPECT_EQ(Graphics_D3D9_StageProgram_FillChannels(&program, textures, &factor, 1), c.Fills) << c.Name;
        EXPECT_EQ(std::memcmp(&program, &plain, sizeof program) != 0, c.Fills) << c.Name;
        // One channel: the factor's green and blue carry the fill, its alpha stays.
        EXPECT_EQ(factor, c.Fills ? (before & 0xFF000000u) | 0x00FFFFu : before) << c.Name;
    }
}

// A cross-fade draws, in every stage kind, what the image would draw whose texel were the mix of
// its own and the blend graph's by the parameter: at 0 the image, at 255 the blend graph, also
// where the image is the brighter.
TEST(D3D9BlendPrograms, ACrossFadeDrawsAsTheImageOfTheMixedTexel)
{
    const COLOR4 image = {{0.9f, 0.2f, 0.6f, 0.7f}}, blend = {{0.3f, 0.8f, 0.6f, 0.4f}};
    const D3D9_STAGE_TEXTURE crossFade[kD3D9MaxSamplers] = {D3D9_STAGE_BLEND_GRAPH, D3D9_STAGE_IMAGE};
    const D3D9_STAGE_TEXTURE alone[kD3D9MaxSamplers] = {D3D9_STAGE_IMAGE};
    for (int kind : {0, 2, 3, 4, 5, 6})
        for (int K = 0; K < 2; K++)
            for (int L = 0; L < 2; L++)
                for (int parameter : {0, 128, 255}) {
                    const float f = float(parameter) / 255.0f;
                    // Without the draw colour the vertices are white; without alpha, opaque.
                    const COLOR4 diffuse = {{K ? 0.5f : 1.0f, K ? 0.25f : 1.0f, 1.0f, L ? 0.5f : 1.0f}};
                    const COLOR4 white = {{1.0f, 1.0f, 1.0f, 1.0f}};
                    COLOR4 mixed;
                    for (int c = 0; c < 4; c++)
                        mixed.C[c] = image.C[c] * (1.0f - f) + blend.C[c] * f;
                    const COLOR4 got = RunProgram(Graphics_D3D9_StageProgram(kind, 1, K, L, 1), crossFade,
                                                  {image, blend, diffuse, white}, uint32_t(parameter) << 24 | 0xFFFFFF);
                    const COLOR4 want = RunProgram(Graphics_D3D9_StageProgram(kind, 0, K, L, 1), alone,
                                                   {mixed, blend, diffuse, white}, 0xFFFFFFFF);
                    for (int c = 0; c < 4; c++)
                        EXPECT_NEAR(got.C[c], want.C[c], 1e-5f) << "kind " << kind << ", K " << K << ", L " << L
                                                                << ", parameter " << parameter << ", channel " << c;
                }
}

// A wipe's alpha is its gate, steepened and held to 1, times the vertex alpha (and the image's
// where it counts), with the texture's alpha blended, cut out by a colour key, or not used: a
// draw at half strength stays at half where the wipe has passed.
TEST(D3D9BlendPrograms, AWipeTakesTheVertexAlphaAfterItsSteepenedGate)
{
    struct CASE
    {
        const char *Name;
        int G;
        float ImageAlpha;
        int16_t Steepen;   // stage 1's alpha operation: the wipe of a range of 2 or more replaces it
        float Want;
    };
    // The blend graph's alpha 0.6 less the factor's 0.25: a gate of 0.35, steepened to 1.
    const CASE cases[] = {
        {"without the texture's alpha", 0, 0.8f, D3DTOP_MODULATE4X, 0.5f},
        {"the texture's alpha blended", 1, 0.8f, D3DTOP_MODULATE4X, 0.4f},
        {"a colour key cut out", 2, 1.0f, D3DTOP_MODULATE4X, 0.5f},
        {"without the texture's alpha, not steepened", 0, 0.8f, D3DTOP_MODULATE, 0.175f},
        {"the texture's alpha blended, not steepened", 1, 0.8f, D3DTOP_MODULATE, 0.14f},
    };
    for (const CASE &c : cases) {
        D3D9_STAGE_PROGRAM program = Graphics_D3D9_StageProgram(0, 2, 0, 1, c.G);
        program.Stages[0].AlphaOp = D3DTOP_SUBTRACT;
        program.Stages[1].AlphaOp = c.Steepen;
        const D3D9_STAGE_TEXTURE textures[kD3D9MaxSamplers] = {
            D3D9_STAGE_BLEND_GRAPH, c.G == 1 ? D3D9_STAGE_NO_TEXTURE : D3D9_STAGE_IMAGE,
            c.G == 1 ? D3D9_STAGE_IMAGE : D3D9_STAGE_NO_TEXTURE};
        const STAGE_INPUTS in = {{{0.8f, 0.3f, 0.6f, c.ImageAlpha}},
                                 {{0.2f, 0.7f, 0.5f, 0.6f}},
                                 {{1.0f, 1.0f, 1.0f, 0.5f}},
                                 {{1.0f, 1.0f, 1.0f, 1.0f}}};
        const COLOR4 out = RunProgram(program, textures, in, 0x40FFFFFF);
        EXPECT_NEAR(out.C[3], c.Want, 2e-3f) << c.Name;
        EXPECT_NEAR(out.C[0], 0.8f, 1e-5f) << c.Name << ": the image's colour";
    }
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

// On the fixed path a graph of one or two channels takes a program of its own: another graph of
// the same channels only rebinds the texture, at the stage that fills it; one of other channels
// is applied anew, with the factor that fills its channels or none.
TEST(D3D9BlendApplication, TheChannelsOfTheGraphChooseItsProgram)
{
    const StageCaps caps(1, 8);
    RecordingD3D9Device device;
    Graphics_D3D9_DrawParam_SetBlend(0, nullptr, 0, 0);
    struct STEP
    {
        int Channels;
        bool Applied;
        int64_t Factor, FirstColorOp;
    };
    const STEP steps[] = {
        {1, true, 0xFF00FFFF, D3DTOP_ADD},
        {1, false, 0, 0},
        {2, true, 0xFF0000FF, D3DTOP_ADD},
        {0, true, 0xFFFFFFFF, D3DTOP_SELECTARG1},
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        const STEP &step = steps[i];
        Graphics_D3D9_DrawParam_SetTexture(FakeTexture(i + 1), step.Channels);
        device.Clear();
        Graphics_D3D9_State_ApplyBlendMode(nullptr, 0, 1, 1);
        EXPECT_EQ(device.LastValue("SetTexture", 0), int64_t(uintptr_t(FakeTexture(i + 1)))) << "step " << i;
        if (!step.Applied) {
            EXPECT_EQ(device.Count("SetRenderState"), 0) << "step " << i;
            EXPECT_EQ(device.Count("SetTextureStageState"), 0) << "step " << i;
            continue;
        }
        EXPECT_EQ(device.LastValue("SetRenderState", D3DRS_TEXTUREFACTOR), step.Factor) << "step " << i;
        EXPECT_EQ(D3D9State.Stages[0].ColorOp, step.FirstColorOp) << "step " << i << ": as the device holds it";
    }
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
