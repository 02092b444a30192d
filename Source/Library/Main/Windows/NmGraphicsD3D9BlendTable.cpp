// Direct3D 9 blend tables: the blend states of every engine blend mode and the fixed-function
// texture-stage programs. The programs are worked out at compile time from a few rules rather
// than written out block by block.
#include "NmGraphicsD3D9.h"

#include <array>

namespace Nimbal {

namespace {

constexpr int16_t NO = -1;   // leave the device value

enum : int16_t {
    ZERO = D3DBLEND_ZERO,
    ONE = D3DBLEND_ONE,
    SRCCOLOR = D3DBLEND_SRCCOLOR,
    INVSRCCOLOR = D3DBLEND_INVSRCCOLOR,
    SRCALPHA = D3DBLEND_SRCALPHA,
    INVSRCALPHA = D3DBLEND_INVSRCALPHA,
    DESTCOLOR = D3DBLEND_DESTCOLOR,
    INVDESTCOLOR = D3DBLEND_INVDESTCOLOR,
    INVDESTALPHA = D3DBLEND_INVDESTALPHA,
    ADD = D3DBLENDOP_ADD,
    REVSUB = D3DBLENDOP_REVSUBTRACT,
};

// Stage arguments and operations.
constexpr int16_t D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, T = D3DTA_TEXTURE, F = D3DTA_TFACTOR,
                  S = D3DTA_SPECULAR, INV = D3DTA_COMPLEMENT, AAA = D3DTA_ALPHAREPLICATE;
constexpr int16_t SEL1 = D3DTOP_SELECTARG1, SEL2 = D3DTOP_SELECTARG2, MOD = D3DTOP_MODULATE,
                  MOD2X = D3DTOP_MODULATE2X, MOD4X = D3DTOP_MODULATE4X, TADD = D3DTOP_ADD,
                  FACTORALPHA = D3DTOP_BLENDFACTORALPHA, CURRENTALPHA = D3DTOP_BLENDCURRENTALPHA,
                  DISABLE = D3DTOP_DISABLE;

constexpr D3D9_STAGE_RECORD Stage(int coords, int16_t a1, int16_t a2, int16_t aop, int16_t c1, int16_t c2,
                                  int16_t cop)
{
    return {coords, 0, a1, a2, aop, c1, c2, cop, {}};
}

constexpr D3D9_STAGE_RECORD kDisableRecord = {-1, -1, NO, NO, DISABLE, NO, NO, DISABLE, {}};

struct ProgramBuilder
{
    D3D9_STAGE_PROGRAM Program = {};
    constexpr void Add(const D3D9_STAGE_RECORD &record) { Program.Stages[Program.StageCount++] = record; }
    constexpr D3D9_STAGE_PROGRAM Finish()
    {
        Program.Stages[Program.StageCount] = kDisableRecord;
        return Program;
    }
};

// The colour of the stage that reads the image: the texture (complemented for kinds 2 and 5)
// alone, times four with the vertex colour, times the vertex colour, or times the vertex alpha.
constexpr void ImageColor(D3D9_STAGE_RECORD &s, int kind, int K, int L)
{
    s.ColorArg1 = kind == 2 || kind == 5 ? int16_t(T | INV) : T;
    s.ColorArg2 = NO;
    s.ColorOp = SEL1;
    if (kind == 3 || kind == 6) {
        s.ColorArg2 = D;
        s.ColorOp = MOD4X;
    } else if (K == 1) {
        s.ColorArg2 = D;
        s.ColorOp = MOD;
    } else if ((kind == 4 || kind == 5) && L == 1) {
        s.ColorArg2 = D | AAA;
        s.ColorOp = MOD;
    }
}

// No blend graph: the image alone at stage 0.
constexpr void NoBlendGraph(ProgramBuilder &p, int kind, int K, int L, int G)
{
    D3D9_STAGE_RECORD s = Stage(0, NO, NO, NO, T, NO, SEL1);
    ImageColor(s, kind, K, L);
    if (G == 0) {
        s.AlphaArg2 = D;
        s.AlphaOp = SEL2;
    } else if (L == 1) {
        s.AlphaArg1 = T;
        s.AlphaArg2 = D;
        s.AlphaOp = MOD;
    } else {
        s.AlphaArg1 = T;
        s.AlphaOp = SEL1;
    }
    p.Add(s);
    if (kind == 1)
        p.Add(Stage(1, C, NO, SEL1, C, F, CURRENTALPHA));
    if (((kind == 4 || kind == 5) && K == 1 && L == 1) || (kind == 6 && L == 1))
        p.Add(Stage(0, C, NO, SEL1, C, D | AAA, MOD));
}

// Blend graph mode 0: blend graph at stage 0 (coordinate set 0), the image at stage 1 (set 1),
// cross-faded by the factor alpha. The brightening kinds fade before they brighten: a fade
// made of a difference would stop at 0 wherever the image is the brighter.
constexpr void CrossFade(ProgramBuilder &p, int kind, int K, int L)
{
    p.Add(Stage(0, T, NO, SEL1, T, NO, SEL1));
    p.Add(Stage(1, C, T, FACTORALPHA, C, T, FACTORALPHA));
    switch (kind) {
    case 3:
    case 6:
        p.Add(Stage(0, C, D, MOD, C, D, MOD4X));
        if (kind == 6 && L == 1)
            p.Add(Stage(0, C, NO, SEL1, C, D | AAA, MOD));
        break;
    case 0:
        if (K == 1 || L == 1)
            p.Add(Stage(0, C, D, MOD, C, D, MOD));
        break;
    case 2:
        p.Add(Stage(0, C, D, MOD, C | INV, D, MOD));
        break;
    case 4:
        if (K == 0 && L == 1)
            p.Add(Stage(0, C, D, MOD, C, D | AAA, MOD));
        if (K == 1) {
            p.Add(Stage(0, C, D, MOD, C, D, MOD));
            if (L == 1)
                p.Add(Stage(0, C, NO, SEL1, C, D | AAA, MOD));
        }
        break;
    case 5:
        if (K == 0 && L == 1)
            p.Add(Stage(0, C, D, MOD, C | INV, D | AAA, MOD));
        else
            p.Add(Stage(0, C, D, MOD, C | INV, D, MOD));
        if (K == 1 && L == 1)
            p.Add(Stage(0, C, NO, SEL1, C, D | AAA, MOD));
        break;
    default:
        break;
    }
}

// Blend graph mode 1, the wipe: blend graph alpha plus the factor alpha at stage 0, the image
// at stage 1, or at stage 2 behind a specular stage when the texture's alpha is blended. The
// wipe steepens the gate at stage 1 (Graphics_D3D9_State_ApplyBlendMode); the vertex alpha
// comes after it, so that a draw at half strength stays at half where the wipe has passed.
// Without the texture's alpha the image stage takes the gate times the specular alpha, which
// is 1.
constexpr void Wipe(ProgramBuilder &p, int kind, int K, int L, int G)
{
    p.Add(Stage(0, T, F, TADD, NO, D, SEL2));
    if (G == 1)
        p.Add(Stage(1, S, C, MOD, C, NO, SEL1));
    D3D9_STAGE_RECORD image = G == 0 ? Stage(1, C, S, MOD, T, NO, SEL1) : Stage(1, T, C, MOD, T, NO, SEL1);
    ImageColor(image, kind, K, L);
    p.Add(image);
    const bool premultiply = ((kind == 4 || kind == 5) && K == 1) || kind == 6;
    if (L == 1) {
        D3D9_STAGE_RECORD s = Stage(G == 1 ? 0 : 1, D, C, MOD, C, NO, SEL1);
        if (premultiply) {
            s.ColorArg2 = D | AAA;
            s.ColorOp = MOD;
        }
        p.Add(s);
    }
}

// Blend graph mode 2: the image at stage 0 (coordinate set 1), the blend graph at stage 1
// (set 0), whose alpha multiplies the image's.
constexpr void AlphaMask(ProgramBuilder &p, int kind, int K, int L)
{
    D3D9_STAGE_RECORD first = Stage(1, T, NO, SEL1, T, NO, SEL1);
    if (kind == 4 && L == 1) {
        first.ColorArg2 = D | AAA;
        first.ColorOp = MOD;
    }
    p.Add(first);
    D3D9_STAGE_RECORD second = Stage(0, C, T, MOD, C, NO, SEL1);
    if ((kind == 3 || kind == 6) && K == 0 && L == 0) {
        second.ColorArg2 = D;
        second.ColorOp = MOD4X;
        p.Add(second);
        return;
    }
    p.Add(second);
    switch (kind) {
    case 0:
    case 4:
        if (K == 1 || L == 1)
            p.Add(Stage(0, C, D, MOD, C, D, MOD));
        break;
    case 2:
    case 5:
        p.Add(Stage(0, C, D, MOD, C | INV, D, MOD));
        if (kind == 5 && L == 1)
            p.Add(Stage(0, C, NO, SEL1, C, D | AAA, MOD));
        break;
    case 3:
    case 6:
        p.Add(Stage(0, C, D, MOD, C, D, MOD4X));
        if (kind == 6 && L == 1)
            p.Add(Stage(0, C, NO, SEL1, C, D | AAA, MOD));
        break;
    default:
        break;
    }
}

constexpr D3D9_STAGE_PROGRAM BuildProgram(int kind, int blendGraph, int K, int L, int G)
{
    ProgramBuilder p;
    // Multiply modes have no blend-graph form.
    if (!(kind == 1 && blendGraph != 0)) {
        switch (blendGraph) {
        case 0:
            NoBlendGraph(p, kind, K, L, G);
            break;
        case 1:
            CrossFade(p, kind, K, L);
            break;
        case 2:
            Wipe(p, kind, K, L, G);
            break;
        default:
            AlphaMask(p, kind, K, L);
            break;
        }
    }
    return p.Finish();
}

constexpr int ProgramIndex(int kind, int blendGraph, int K, int L, int G)
{
    return (((kind * 4 + blendGraph) * 2 + K) * 2 + L) * 3 + G;
}

constexpr std::array<D3D9_STAGE_PROGRAM, kD3D9StageProgramCount> BuildAllPrograms()
{
    std::array<D3D9_STAGE_PROGRAM, kD3D9StageProgramCount> table = {};
    for (int kind = 0; kind < kD3D9StageKinds; kind++)
        for (int f = 0; f < 4; f++)
            for (int k = 0; k < 2; k++)
                for (int l = 0; l < 2; l++)
                    for (int g = 0; g < 3; g++)
                        table[ProgramIndex(kind, f, k, l, g)] = BuildProgram(kind, f, k, l, g);
    return table;
}

constexpr D3D9_STAGE_PROGRAM BuildVertexColorProgram()
{
    ProgramBuilder p;
    p.Add(Stage(0, D, NO, SEL1, D, NO, SEL1));
    return p.Finish();
}

}  // namespace

// Columns: colour source, destination, operation; alpha source, destination, operation;
// stage kind, blend enable, separate alpha, alpha test while blending.
const D3D9_BLEND_ROW BlendModeTable[kD3D9BlendModeCount] = {
    {NO, NO, ADD, NO, NO, ADD, 0, 0, 0, 1},                                           // 0
    {SRCALPHA, INVSRCALPHA, ADD, SRCALPHA, INVSRCALPHA, ADD, 0, 1, 0, 1},             // 1
    {SRCALPHA, ONE, ADD, SRCALPHA, ONE, ADD, 0, 1, 0, 1},                             // 2
    {INVDESTCOLOR, ZERO, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 0, 1},                   // 3
    {ZERO, SRCCOLOR, ADD, ZERO, SRCALPHA, ADD, 0, 1, 0, 0},                           // 4
    {SRCALPHA, ONE, ADD, SRCALPHA, ONE, ADD, 0, 1, 0, 1},                             // 5
    {NO, NO, ADD, NO, NO, ADD, 0, 0, 0, 1},                                           // 6
    {NO, NO, ADD, NO, NO, ADD, 0, 0, 0, 1},                                           // 7
    {ZERO, ONE, ADD, ZERO, ONE, ADD, 0, 1, 0, 0},                                     // 8
    {INVDESTCOLOR, ZERO, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 0, 0},                   // 9
    {SRCALPHA, INVSRCALPHA, ADD, SRCALPHA, INVSRCALPHA, ADD, 2, 1, 0, 1},             // 10
    {ZERO, SRCCOLOR, ADD, ZERO, SRCALPHA, ADD, 1, 1, 0, 1},                           // 11
    {SRCALPHA, INVSRCALPHA, ADD, SRCALPHA, INVSRCALPHA, ADD, 3, 1, 0, 1},             // 12
    {SRCALPHA, ONE, ADD, SRCALPHA, ONE, ADD, 3, 1, 0, 1},                             // 13
    {ONE, ZERO, ADD, ONE, ZERO, ADD, 0, 1, 0, 0},                                     // 14
    {ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 0, 1, 0, 0},                       // 15
    {SRCALPHA, ONE, REVSUB, SRCALPHA, ONE, REVSUB, 0, 1, 0, 1},                       // 16
    {ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 4, 1, 0, 1},                       // 17
    {ONE, ONE, ADD, ONE, ONE, ADD, 4, 1, 0, 1},                                       // 18
    {ONE, ONE, REVSUB, ONE, ONE, REVSUB, 4, 1, 0, 1},                                 // 19
    {ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 5, 1, 0, 1},                       // 20
    {ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 6, 1, 0, 1},                       // 21
    {ONE, ONE, ADD, ONE, ONE, ADD, 6, 1, 0, 1},                                       // 22
    {ZERO, ZERO, ADD, ZERO, ZERO, ADD, 0, 1, 0, 0},                                   // 23
    {ONE, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 0, 1, 0, 0},                       // 24
    {ONE, ONE, ADD, ZERO, ONE, ADD, 0, 1, 0, 0},                                      // 25
    {DESTCOLOR, INVSRCALPHA, ADD, ZERO, ONE, ADD, 0, 1, 1, 0},                        // 26
    {ZERO, INVSRCCOLOR, ADD, ZERO, INVSRCALPHA, ADD, 0, 1, 1, 0},                     // 27
    {SRCALPHA, INVSRCALPHA, ADD, ONE, INVSRCALPHA, ADD, 0, 1, 1, 0},                  // 28
    {SRCALPHA, ONE, ADD, ONE, ONE, ADD, 0, 1, 1, 0},                                  // 29
    {DESTCOLOR, INVSRCALPHA, ADD, INVSRCALPHA, INVSRCALPHA, ADD, 0, 1, 1, 0},         // 30
    {ONE, INVSRCCOLOR, ADD, INVSRCCOLOR, INVSRCCOLOR, ADD, 0, 1, 1, 0},               // 31
    {NO, NO, NO, NO, NO, NO, 0, 0, 0, 0},                                             // 32: custom values
    {ZERO, ONE, ADD, ONE, ZERO, ADD, 0, 1, 1, 0},                                     // 33
    {ZERO, ONE, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 1, 0},                            // 34
    {ZERO, ONE, ADD, ZERO, SRCALPHA, ADD, 0, 1, 1, 0},                                // 35
    {ZERO, SRCALPHA, ADD, INVDESTALPHA, ZERO, ADD, 0, 1, 1, 0},                       // 36
    {ZERO, SRCALPHA, ADD, ZERO, SRCALPHA, ADD, 0, 1, 1, 0},                           // 37
};

const int BlendFactorCodeMap[11] = {
    D3DBLEND_ZERO,      D3DBLEND_ONE,        D3DBLEND_SRCCOLOR,  D3DBLEND_INVSRCCOLOR,
    D3DBLEND_SRCALPHA,  D3DBLEND_INVSRCALPHA, D3DBLEND_DESTCOLOR, D3DBLEND_INVDESTCOLOR,
    D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLEND_SRCALPHASAT,
};

constexpr std::array<D3D9_STAGE_PROGRAM, kD3D9StageProgramCount> TextureStageProgramTable = BuildAllPrograms();
const D3D9_STAGE_PROGRAM VertexColorStageProgram = BuildVertexColorProgram();

const D3D9_STAGE_PROGRAM &Graphics_D3D9_StageProgram(int kind, int blendGraph, int useColor, int useAlpha,
                                                     int textureAlpha)
{
    return TextureStageProgramTable[ProgramIndex(kind, blendGraph, useColor ? 1 : 0, useAlpha ? 1 : 0, textureAlpha)];
}

}  // namespace Nimbal
