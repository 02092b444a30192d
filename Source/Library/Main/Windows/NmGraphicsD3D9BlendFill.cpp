// Direct3D 9 fixed-function programs for graphs of one or two channels. Such a graph shows full
// in the channels it lacks, whatever its texture holds there (a luminance texture repeats its
// one channel in green and blue; a wider format holds whatever was drawn into it): the blend
// shaders fill them from a register, the texture stages with the texture factor. Its colour is
// white in every program the blend-mode application builds, so it can carry the fill instead: a
// stage ahead of the image's adds it to the texel, which saturates the lacking channels, and
// puts out alpha 1; the stages that read the texel read that stage's result in its place.
#include "NmGraphicsD3D9.h"
#include "NmGraphicsFormatDecode.h"

namespace Nimbal {

namespace {

constexpr int kRecords = int(sizeof(D3D9_STAGE_PROGRAM::Stages) / sizeof(D3D9_STAGE_RECORD));
static_assert(kRecords <= kD3D9MaxSamplers);

bool Selects(int16_t argument, int source)
{
    return argument != -1 && (argument & D3DTA_SELECTMASK) == source;
}

// Whether a stage operation reads its first, its second argument.
bool ReadsFirst(int16_t op)
{
    return op != -1 && op != D3DTOP_DISABLE && op != D3DTOP_SELECTARG2;
}

bool ReadsSecond(int16_t op)
{
    return op != -1 && op != D3DTOP_DISABLE && op != D3DTOP_SELECTARG1;
}

// Whether a stage reads a source in colour or alpha (blending by current alpha reads current).
bool Reads(const D3D9_STAGE_RECORD &s, int source)
{
    if (source == D3DTA_CURRENT && (s.ColorOp == D3DTOP_BLENDCURRENTALPHA || s.AlphaOp == D3DTOP_BLENDCURRENTALPHA))
        return true;
    return (ReadsFirst(s.ColorOp) && Selects(s.ColorArg1, source)) ||
           (ReadsSecond(s.ColorOp) && Selects(s.ColorArg2, source)) ||
           (ReadsFirst(s.AlphaOp) && Selects(s.AlphaArg1, source)) ||
           (ReadsSecond(s.AlphaOp) && Selects(s.AlphaArg2, source));
}

// The source an argument selects, its modifiers kept.
int16_t Reselect(int16_t argument, int source)
{
    return int16_t((argument & ~D3DTA_SELECTMASK) | source);
}

void ReplaceTexel(D3D9_STAGE_RECORD &s, int source)
{
    for (int16_t *argument : {&s.ColorArg1, &s.ColorArg2, &s.AlphaArg1, &s.AlphaArg2})
        if (Selects(*argument, D3DTA_TEXTURE))
            *argument = Reselect(*argument, source);
}

// A colour argument that reads the factor's colour, which stood for white.
bool ReadsFactorColor(int16_t argument)
{
    return Selects(argument, D3DTA_TFACTOR) && !(argument & D3DTA_ALPHAREPLICATE);
}

// The factor's colour read as white once it holds the fill: white times a value is the value; white
// elsewhere is the factor's alpha replicated, which only a factor of alpha 1 gives. false where
// neither serves.
bool ReadFactorAsWhite(D3D9_STAGE_RECORD &s, bool opaqueFactor, bool change)
{
    const bool first = ReadsFirst(s.ColorOp) && ReadsFactorColor(s.ColorArg1);
    const bool second = ReadsSecond(s.ColorOp) && ReadsFactorColor(s.ColorArg2);
    if (!first && !second)
        return true;
    if (s.ColorOp == D3DTOP_MODULATE && first != second && !(s.ColorArg1 & D3DTA_COMPLEMENT) &&
        !(s.ColorArg2 & D3DTA_COMPLEMENT)) {
        if (change)
            s.ColorOp = first ? D3DTOP_SELECTARG2 : D3DTOP_SELECTARG1;
        return true;
    }
    if (!opaqueFactor)
        return false;
    if (change) {
        if (first)
            s.ColorArg1 = int16_t(s.ColorArg1 | D3DTA_ALPHAREPLICATE);
        if (second)
            s.ColorArg2 = int16_t(s.ColorArg2 | D3DTA_ALPHAREPLICATE);
    }
    return true;
}

}  // namespace

bool Graphics_D3D9_StageProgram_FillChannels(D3D9_STAGE_PROGRAM *program, D3D9_STAGE_TEXTURE *textures,
                                             uint32_t *factor, int channels)
{
    if (channels != 1 && channels != 2)
        return false;
    D3D9_STAGE_PROGRAM &p = *program;
    int first = -1, readers = 0;
    bool readsCurrent = false;
    for (int i = 0; i < p.StageCount; i++) {
        if (textures[i] != D3D9_STAGE_IMAGE || !Reads(p.Stages[i], D3DTA_TEXTURE))
            continue;
        first = first < 0 ? i : first;
        readers++;
        readsCurrent = readsCurrent || Reads(p.Stages[i], D3DTA_CURRENT);
    }
    // The texel goes to current unless a stage that reads it reads current too, or a later one
    // reads it again: then to the temporary register, which no program uses otherwise.
    const bool toTemp = readsCurrent || readers > 1;
    const int stages = p.StageCount + 1;
    if (first < 0 || (toTemp && !D3D9TempRegisterUsable) || stages + 1 > kRecords ||
        stages > D3D9MaxTextureBlendStages)
        return false;
    const bool opaqueFactor = (*factor >> 24) == 0xFF;
    for (int i = 0; i < p.StageCount; i++)
        if (!ReadFactorAsWhite(p.Stages[i], opaqueFactor, false))
            return false;

    const int16_t result = toTemp ? D3DTA_TEMP : D3DTA_CURRENT;
    for (int i = 0; i < p.StageCount; i++) {
        ReadFactorAsWhite(p.Stages[i], opaqueFactor, true);
        if (textures[i] == D3D9_STAGE_IMAGE && Reads(p.Stages[i], D3DTA_TEXTURE)) {
            ReplaceTexel(p.Stages[i], result);
            textures[i] = D3D9_STAGE_NO_TEXTURE;
        }
    }
    // The disable record moves along with the stages.
    for (int i = stages; i > first; i--) {
        p.Stages[i] = p.Stages[i - 1];
        textures[i] = textures[i - 1];
    }
    const int16_t texel = D3DTA_TEXTURE, complement = D3DTA_TEXTURE | D3DTA_COMPLEMENT;
    p.Stages[first] = D3D9_STAGE_RECORD{p.Stages[first + 1].TexCoordIndex,
                                        toTemp ? 1 : 0,
                                        texel,
                                        complement,
                                        D3DTOP_ADD,
                                        texel,
                                        D3DTA_TFACTOR,
                                        D3DTOP_ADD,
                                        {}};
    textures[first] = D3D9_STAGE_IMAGE;
    p.StageCount++;
    float fill[4];
    Graphics_ChannelFill(channels, fill);
    const uint32_t color = (fill[0] != 0.0f ? 0xFF0000u : 0u) | (fill[1] != 0.0f ? 0x00FF00u : 0u) |
                           (fill[2] != 0.0f ? 0x0000FFu : 0u);
    *factor = (*factor & 0xFF000000u) | color;
    return true;
}

}  // namespace Nimbal
