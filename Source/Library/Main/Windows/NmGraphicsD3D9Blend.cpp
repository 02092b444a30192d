// Direct3D 9 blend-mode application: the draw parameters (blend mode, texture, blend graph,
// alpha test, switches) or a caller's blend description turned into alpha-test and blend
// states, the texture factor, stage textures and a texture-stage program.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmGraphicsWipe.h"

namespace Nimbal {

namespace {

// Alpha-test and blend render states that IssueBlendStates sends in one pass; -1 in any field but
// TextureFactor leaves that device state as it is, because each of those goes through
// SetRenderStateIfChanged.
struct BLEND_STATES
{
    int AlphaTestEnable, AlphaRef, AlphaFunc;
    int AlphaBlendEnable, SeparateAlphaBlendEnable;
    // Packed 32-bit factor: the low byte becomes the first float of pixel register 5 and the top
    // byte the fourth.
    uint32_t TextureFactor;
    int Src, Dest, Op, SrcAlpha, DestAlpha, OpAlpha;   // -1: leave
};

// Gives the Direct3D texture of the first piece of a graph handle, or null for a negative handle,
// an unknown graph, a missing texture set, no pieces or no Direct3D objects on the piece.
IDirect3DBaseTexture9 *GraphFirstTexture(int handle)
{
    if (handle < 0)
        return nullptr;
    // The handle's asynchronous load is waited for before the lookup reads its texture set and
    // pieces.
    Handle_WaitASyncLoad(handle);
    GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0);
    if (graph == nullptr || graph->TexSet == nullptr || graph->TexSet->PieceCount < 1)
        return nullptr;
    const GRAPH_TEXTURE_D3D9 *objects = Graphics_D3D9_PieceObjects(&graph->TexSet->Pieces[0]);
    return objects != nullptr ? objects->Texture : nullptr;
}

// Binds a stage's texture (and the vertex sampler of stages 0-3) when it differs.
void BindStageTexture(int stage, IDirect3DBaseTexture9 *texture)
{
    D3D9_STAGE_CACHE &cache = D3D9State.Stages[stage];
    // The cache skips a repeated bind unless a forced re-issue is in progress.
    if (cache.Texture == texture && !D3D9State.ForceReapply)
        return;
    D3D9Dev_SetTexture(DWORD(stage), texture);
    // Stages 0 to 3 also feed the vertex texture samplers, so vertex shaders sample the same
    // texture as the pixel stage.
    if (stage < 4)
        D3D9Dev_SetTexture(DWORD(D3DVERTEXTEXTURESAMPLER0 + stage), texture);
    // The cache is written only after the device call, so it mirrors what the device was last
    // given.
    cache.Texture = texture;
}

// Sets one texture-stage state through a 16-bit cache; -1 means leave the device value untouched.
void SetStageState(int stage, int16_t &cache, D3DTEXTURESTAGESTATETYPE type, int value)
{
    if (value == -1 || (cache == value && !D3D9State.ForceReapply))
        return;
    D3D9Dev_SetTextureStageState(DWORD(stage), type, DWORD(value));
    cache = int16_t(value);
}

void SetRenderStateIfChanged(int &cache, D3DRENDERSTATETYPE state, int value)
{
    if (value == -1) {
        // A dash leaves the device value; a forced re-issue sends the cached one again.
        if (D3D9State.ForceReapply && cache > 1)
            D3D9Dev_SetRenderState(state, DWORD(cache));
        return;
    }
    // Sends only a changed value, or any value while every state is being re-issued.
    if (cache == value && !D3D9State.ForceReapply)
        return;
    D3D9Dev_SetRenderState(state, DWORD(value));
    cache = value;
}

// Alpha function and reference go out before the alpha-test switch, and the blend switch before
// the blend factors and operations.
void IssueBlendStates(const BLEND_STATES &b, int shaderPath)
{
    GRAPHICS_D3D9_STATE &s = D3D9State;
    SetRenderStateIfChanged(s.AlphaFunc, D3DRS_ALPHAFUNC, b.AlphaFunc);
    SetRenderStateIfChanged(s.AlphaRef, D3DRS_ALPHAREF, b.AlphaRef);
    SetRenderStateIfChanged(s.AlphaTestEnable, D3DRS_ALPHATESTENABLE, b.AlphaTestEnable);
    SetRenderStateIfChanged(s.AlphaBlendEnable, D3DRS_ALPHABLENDENABLE, b.AlphaBlendEnable);
    // The shaders read the factor from register 5 alone; the device state (and so its cache)
    // is left as it is, or a later fixed-function draw would find the cache ahead of the device.
    if (!shaderPath && (s.TextureFactor != b.TextureFactor || s.ForceReapply)) {
        D3D9Dev_SetRenderState(D3DRS_TEXTUREFACTOR, b.TextureFactor);
        s.TextureFactor = b.TextureFactor;
    }
    // The factor split into four floats in 0..1, low byte first; for example 0x80FFFFFF gives {1,
    // 1, 1, 128/255 ≈ 0.502}.
    const float factor[4] = {float(b.TextureFactor & 0xFF) / 255.0f, float((b.TextureFactor >> 8) & 0xFF) / 255.0f,
                             float((b.TextureFactor >> 16) & 0xFF) / 255.0f, float(b.TextureFactor >> 24) / 255.0f};
    // The float copy is compared separately from the packed cache, so the constant is uploaded
    // only when it changes, even on the shader path where the device state is not touched.
    if (factor[0] != s.TextureFactorFloat[0] || factor[1] != s.TextureFactorFloat[1] ||
        factor[2] != s.TextureFactorFloat[2] || factor[3] != s.TextureFactorFloat[3] || s.ForceReapply) {
        for (int i = 0; i < 4; i++)
            s.TextureFactorFloat[i] = factor[i];
        Graphics_D3D9_ShaderConst_SetRange(&D3D9ShaderConstants, D3D9_SHADERCONST_PIXEL_FLOAT, 0, 5, factor, 1, 1);
    }
    SetRenderStateIfChanged(s.SrcBlend, D3DRS_SRCBLEND, b.Src);
    SetRenderStateIfChanged(s.DestBlend, D3DRS_DESTBLEND, b.Dest);
    SetRenderStateIfChanged(s.BlendOp, D3DRS_BLENDOP, b.Op);
    SetRenderStateIfChanged(s.SeparateAlphaBlendEnable, D3DRS_SEPARATEALPHABLENDENABLE, b.SeparateAlphaBlendEnable);
    SetRenderStateIfChanged(s.SrcBlendAlpha, D3DRS_SRCBLENDALPHA, b.SrcAlpha);
    SetRenderStateIfChanged(s.DestBlendAlpha, D3DRS_DESTBLENDALPHA, b.DestAlpha);
    SetRenderStateIfChanged(s.BlendOpAlpha, D3DRS_BLENDOPALPHA, b.OpAlpha);
}

// Stages 0 to count - 1 from the records; the rest lose their textures.
void IssueStages(const D3D9_STAGE_RECORD *records, IDirect3DBaseTexture9 *const *textures, int count,
                 int texturesOnly)
{
    // More records than the device has samplers are cut to the sampler count.
    if (count > kD3D9MaxSamplers)
        count = kD3D9MaxSamplers;
    // A full program switches the device back to fixed-function pixel processing; a textures-only
    // pass keeps whatever pixel shader is set.
    if (!texturesOnly)
        Graphics_D3D9_State_ClearPixelShader(0);
    for (int i = 0; i < count; i++) {
        const D3D9_STAGE_RECORD &r = records[i];
        D3D9_STAGE_CACHE &cache = D3D9State.Stages[i];
        // Each stage below count gets its texture bound, even in a textures-only pass.
        BindStageTexture(i, textures[i]);
        if (r.TexCoordIndex != -1 && (cache.TexCoordIndex != r.TexCoordIndex || D3D9State.ForceReapply)) {
            D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_TEXCOORDINDEX, DWORD(r.TexCoordIndex));
            cache.TexCoordIndex = r.TexCoordIndex;
        }
        // Stages past the device's blend-stage limit still get textures and coordinates but no
        // colour or alpha operations.
        if (texturesOnly || i >= D3D9MaxTextureBlendStages)
            continue;
        // The result target is set only where the device can use the temporary register: nonzero
        // sends to TEMP, zero to CURRENT.
        if (r.ResultToTemp != -1 && D3D9TempRegisterUsable && (cache.ResultToTemp != r.ResultToTemp || D3D9State.ForceReapply)) {
            D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_RESULTARG, r.ResultToTemp ? D3DTA_TEMP : D3DTA_CURRENT);
            cache.ResultToTemp = r.ResultToTemp;
        }
        SetStageState(i, cache.AlphaOp, D3DTSS_ALPHAOP, r.AlphaOp);
        SetStageState(i, cache.AlphaArg1, D3DTSS_ALPHAARG1, r.AlphaArg1);
        SetStageState(i, cache.AlphaArg2, D3DTSS_ALPHAARG2, r.AlphaArg2);
        SetStageState(i, cache.ColorOp, D3DTSS_COLOROP, r.ColorOp);
        SetStageState(i, cache.ColorArg1, D3DTSS_COLORARG1, r.ColorArg1);
        SetStageState(i, cache.ColorArg2, D3DTSS_COLORARG2, r.ColorArg2);
        // A disabled alpha operation ends the program; count becomes i + 1 so the loop below
        // clears every later stage. For a one-stage program passed with count 2, the terminator at
        // index 1 stops the loop with count 2.
        if (r.AlphaOp == D3DTOP_DISABLE) {
            count = i + 1;
            break;
        }
    }
    // Stages after the program lose their textures each time; their operations are reset to
    // disabled only during a forced re-issue.
    for (int i = count; i < kD3D9MaxSamplers; i++) {
        BindStageTexture(i, nullptr);
        if (!D3D9State.ForceReapply || texturesOnly || i >= D3D9MaxTextureBlendStages)
            continue;
        D3D9_STAGE_CACHE &cache = D3D9State.Stages[i];
        D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_COLOROP, D3DTOP_DISABLE);
        D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_COLORARG1, D3DTA_CURRENT);
        D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        D3D9Dev_SetTextureStageState(DWORD(i), D3DTSS_TEXCOORDINDEX, 0);
        // The caches are set to the values just sent so later comparisons match the device.
        cache.ColorOp = cache.AlphaOp = D3DTOP_DISABLE;
        cache.ColorArg1 = D3DTA_CURRENT;
        cache.ColorArg2 = D3DTA_DIFFUSE;
        cache.TexCoordIndex = 0;
    }
}

// What the stages of the last program read, which the fast path binds again.
D3D9_STAGE_TEXTURE LastStageTextures[kD3D9MaxSamplers] = {};

// Maps a stage-texture tag to the texture currently in the draw parameters, or null for no
// texture.
IDirect3DBaseTexture9 *StageTexture(D3D9_STAGE_TEXTURE texture)
{
    switch (texture) {
    case D3D9_STAGE_IMAGE:
        return D3D9DrawParams.Texture;
    case D3D9_STAGE_BLEND_GRAPH:
        return D3D9DrawParams.BlendGraphTexture;
    default:
        return nullptr;
    }
}

// The textures the fast path rebinds: a texture change keeps the program.
void RebindTextures()
{
    // Only stages that read a texture in the last program are rebound, each to the draw
    // parameters' current texture.
    for (int i = 0; i < kD3D9MaxSamplers; i++)
        if (LastStageTextures[i] != D3D9_STAGE_NO_TEXTURE)
            BindStageTexture(i, StageTexture(LastStageTextures[i]));
}

// The wipe of a range of 2 or more: the factor alpha and the two alpha operations that move
// the border through the blend graph's alpha range.
void WipeArithmetic(int border, int range, D3D9_STAGE_PROGRAM &program, uint32_t &factor)
{
    // Border and range become a direction, a steepness and an offset for the alpha arithmetic.
    const GRAPHICS_WIPE_TERMS w = Graphics_WipeTerms(border, range);
    // Stage 0 adds or subtracts the factor's alpha from the blend graph's alpha.
    program.Stages[0].AlphaOp = int16_t(w.Subtract ? D3DTOP_SUBTRACT : D3DTOP_ADD);
    // Stage 1 scales the result by 4, 2 or 1; any other steepness gives the plain modulate.
    program.Stages[1].AlphaOp = int16_t(w.Steepness == 4   ? D3DTOP_MODULATE4X
                                        : w.Steepness == 2 ? D3DTOP_MODULATE2X
                                                           : D3DTOP_MODULATE);
    // The offset's low byte goes into the factor's alpha with white colour; an offset of 0x40
    // gives 0x40FFFFFF.
    factor = (uint32_t(w.Offset & 0xFF) << 24) | 0xFFFFFF;
}

// One stage for untextured draws by stage kind.
D3D9_STAGE_PROGRAM UntexturedProgram(int kind, int mode)
{
    // Mode 3 uses the vertex-colour program whatever the stage kind.
    if (mode == 3)
        return VertexColorStageProgram;
    D3D9_STAGE_PROGRAM p = {};
    // Every stage built here reads texture coordinate 0, writes to CURRENT and passes the vertex
    // alpha through.
    auto stage = [](int16_t c1, int16_t c2, int16_t cop) {
        return D3D9_STAGE_RECORD{0, 0, D3DTA_DIFFUSE, -1, D3DTOP_SELECTARG1, c1, c2, cop, {}};
    };
    // Vertex colour, its complement, and its alpha copied into all channels.
    const int16_t D = D3DTA_DIFFUSE, INVD = D3DTA_DIFFUSE | D3DTA_COMPLEMENT, DAAA = D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE;
    switch (kind) {
    case 1:
        // Blends between vertex colour and the texture factor using the vertex alpha as weight.
        p.Stages[p.StageCount++] = stage(D, D3DTA_TFACTOR, D3DTOP_BLENDDIFFUSEALPHA);
        break;
    case 2:
        // The complement of the vertex colour, alpha unchanged.
        p.Stages[p.StageCount++] = stage(INVD, -1, D3DTOP_SELECTARG1);
        break;
    case 3:
    case 6:
        // The texture factor is white here: vertex colour times white times 4.
        p.Stages[p.StageCount++] = stage(D, D3DTA_TFACTOR, D3DTOP_MODULATE4X);
        // Kind 6 adds a second stage that multiplies the result by the vertex alpha.
        if (kind == 6)
            p.Stages[p.StageCount++] = D3D9_STAGE_RECORD{0, 0, D3DTA_CURRENT, -1, D3DTOP_SELECTARG1,
                                                         D3DTA_CURRENT, DAAA, D3DTOP_MODULATE, {}};
        break;
    case 4:
        // Vertex colour multiplied by its own alpha.
        p.Stages[p.StageCount++] = stage(D, DAAA, D3DTOP_MODULATE);
        break;
    case 5:
        // Complemented vertex colour multiplied by the vertex alpha.
        p.Stages[p.StageCount++] = stage(INVD, DAAA, D3DTOP_MODULATE);
        break;
    default:
        p.Stages[p.StageCount++] = stage(D, -1, D3DTOP_SELECTARG1);
        break;
    }
    // The terminator sits at index StageCount and is not counted in it; callers pass StageCount +
    // 1 so IssueStages sees it.
    p.Stages[p.StageCount] = D3D9_STAGE_RECORD{-1, -1, -1, -1, D3DTOP_DISABLE, -1, -1, D3DTOP_DISABLE, {}};
    return p;
}

// Applies a caller's description directly; the draw parameters, the fast path and the recorded
// stage textures are left untouched.
int ApplyDescription(const GRAPHICS_D3D9_BLEND_DESC *desc, int texturesOnly, int handles)
{
    const BLEND_STATES states = {desc->AlphaTestEnable, desc->AlphaRef, desc->AlphaFunc, desc->AlphaBlendEnable,
                                 desc->SeparateAlphaBlendEnable, desc->TextureFactor, desc->SrcBlend,
                                 desc->DestBlend, desc->BlendOp, desc->SrcBlendAlpha, desc->DestBlendAlpha,
                                 desc->BlendOpAlpha};
    // Passing 0 as the shader flag means the texture factor also reaches the device state.
    IssueBlendStates(states, 0);
    // Stage count kept in 0..kD3D9MaxSamplers: -3 gives 0, a count above the limit gives the
    // limit.
    const int count = desc->StageCount < kD3D9MaxSamplers ? (desc->StageCount > 0 ? desc->StageCount : 0)
                                                          : kD3D9MaxSamplers;
    D3D9_STAGE_RECORD records[kD3D9MaxSamplers] = {};
    IDirect3DBaseTexture9 *textures[kD3D9MaxSamplers] = {};
    for (int i = 0; i < count; i++) {
        const GRAPHICS_D3D9_BLEND_STAGE &in = desc->Stages[i];
        records[i] = {in.TexCoordIndex, in.ResultToTemp, in.AlphaArg1, in.AlphaArg2, in.AlphaOp,
                      in.ColorArg1,     in.ColorArg2,    in.ColorOp,   {}};
        // With handles set, each stage's value is a graph handle whose first piece supplies the
        // texture; otherwise the value is taken as a texture pointer.
        textures[i] = handles ? GraphFirstTexture(int(uint32_t(in.Texture)))
                              : reinterpret_cast<IDirect3DBaseTexture9 *>(uintptr_t(in.Texture));
    }
    IssueStages(records, textures, count, texturesOnly);
    D3D9State.StateChanged = 1;
    return 0;
}

}  // namespace

// Sets blend, alpha-test and stage state either from a description or, with none, from the draw
// parameters, which also choose the batch's vertex layout.
int Graphics_D3D9_State_ApplyBlendMode(const GRAPHICS_D3D9_BLEND_DESC *desc, int texturesOnly, int handles,
                                       int useShader)
{
    if (!D3D9Dev_IsValid())
        return -1;
    if (desc != nullptr)
        return ApplyDescription(desc, texturesOnly, handles);

    GRAPHICS_D3D9_DRAWPARAMS &dp = D3D9DrawParams;
    // Unless a refresh is forced or requested, a texture change only rebinds the textures of the
    // program already set.
    if (!D3D9State.ForceReapply && !dp.BlendRefresh) {
        if (!dp.TextureChanged)
            return 0;
        RebindTextures();
        dp.TextureChanged = 0;
        D3D9State.StateChanged = 1;
        return 0;
    }
    dp.BlendRefresh = 0;
    dp.TextureChanged = 0;
    D3D9State.StateChanged = 1;

    const bool textured = dp.Texture != nullptr;
    // A blend graph counts only when an image texture is present too.
    const bool blendGraph = textured && dp.BlendGraphTexture != nullptr;
    // With a blend graph the fixed-function programs are always used.
    const bool shaderPath = ProgrammableShaderUse && useShader && dp.BlendGraphTexture == nullptr;
    IDirect3DPixelShader9 *pixelShader = nullptr;
    // An out-of-range blend mode falls back to mode 0.
    int mode = dp.BlendMode >= 0 && dp.BlendMode < kD3D9BlendModeCount ? dp.BlendMode : 0;
    // No blending into a target with alpha copies the alpha as well; an image's own alpha still
    // blends it, there as anywhere: the texture rule comes second and wins.
    if (mode == 0) {
        if (GraphicsDrawState.TargetHasAlpha)
            mode = 14;
        // For example, mode 0 into a target with alpha becomes 14, but a texture with its own
        // alpha blending turns it to 1.
        if (textured && (dp.TextureAlphaBlend || (blendGraph && (dp.BlendGraphMode == 1 || dp.ColorKeyCutout))))
            mode = 1;
    }
    if (mode == 3 && D3D9BlendOpSupported)
        mode = 16;
    const D3D9_BLEND_ROW &row = BlendModeTable[mode];
    // The row gives blend states; alpha test starts off with the cached reference and function,
    // and the factor starts white.
    BLEND_STATES b = {0, D3D9State.AlphaRef, D3D9State.AlphaFunc, row.Blend, row.SeparateAlpha, 0xFFFFFFFF,
                      row.Src, row.Dest, row.Op, row.SrcAlpha, row.DestAlpha, row.OpAlpha};
    // Mode 32 takes its blend states from the custom values: the first is the blend switch, the
    // others codes 0 to 10 mapped through the table, any other code meaning leave.
    if (mode == 32) {
        auto code = [](int value) { return value >= 0 && value <= 10 ? BlendFactorCodeMap[value] : -1; };
        b.AlphaBlendEnable = dp.CustomBlend[0];
        b.Src = code(dp.CustomBlend[1]);
        b.Dest = code(dp.CustomBlend[2]);
        b.Op = code(dp.CustomBlend[3]);
        b.SrcAlpha = code(dp.CustomBlend[4]);
        b.DestAlpha = code(dp.CustomBlend[5]);
        b.OpAlpha = code(dp.CustomBlend[6]);
    }
    const bool rowBlends = b.AlphaBlendEnable != 0;
    // G is 1 for texture alpha blending, 2 for colour-key cutout or depth testing without a blend
    // graph, else 0; it selects the program and shader variant.
    const int G = dp.TextureAlphaBlend ? 1 : dp.ColorKeyCutout ? 2 : (D3D9State.DepthEnable && !blendGraph) ? 2 : 0;
    const int K = dp.UseDrawColor ? 1 : 0, L = dp.UseAlpha ? 1 : 0;

    D3D9_STAGE_PROGRAM program;
    D3D9_STAGE_TEXTURE stageTextures[kD3D9MaxSamplers] = {};
    int kind;
    // Kind 2, 1 and 0 select the blend-textured, textured and untextured vertex arrays the batch
    // set-up stores in those slots.
    if (blendGraph) {
        kind = 2;
        program = Graphics_D3D9_StageProgram(row.StageKind, dp.BlendGraphMode + 1, K, L, G);
        switch (dp.BlendGraphMode) {
        case 0:
            // The parameter's low byte becomes the factor alpha; alpha test above 0 drops fully
            // transparent pixels when cutout or blending is in use.
            b.TextureFactor = (uint32_t(dp.BlendGraphParam & 0xFF) << 24) | 0xFFFFFF;
            if (dp.ColorKeyCutout || rowBlends || dp.TextureAlphaBlend)
                b.AlphaTestEnable = 1, b.AlphaRef = 0, b.AlphaFunc = D3DCMP_GREATER;
            stageTextures[0] = D3D9_STAGE_BLEND_GRAPH;
            stageTextures[1] = D3D9_STAGE_IMAGE;
            D3D9Batch.SkipDraw = 0;
            break;
        case 1:
            // A border of 255 makes the flush skip drawing the queued vertices.
            D3D9Batch.SkipDraw = dp.BlendGraphBorder == 255;
            stageTextures[0] = D3D9_STAGE_BLEND_GRAPH;
            // With texture alpha blending the image moves to stage 2.
            stageTextures[dp.TextureAlphaBlend ? 2 : 1] = D3D9_STAGE_IMAGE;
            if (dp.BlendGraphRange < 2) {
                b.AlphaTestEnable = 1;
                // Hard edge: a border of 100 gives reference 100; a border of 0 with cutout or
                // alpha blending gives 1, a negative border 0.
                b.AlphaRef = dp.BlendGraphBorder == 0 && (dp.ColorKeyCutout || dp.TextureAlphaBlend)
                                 ? 1
                                 : (dp.BlendGraphBorder < 0 ? 0 : dp.BlendGraphBorder);
                b.AlphaFunc = D3DCMP_GREATEREQUAL;
                b.AlphaBlendEnable = 0;
                b.TextureFactor = 0x00FFFFFF;
            } else {
                b.AlphaBlendEnable = 1;
                b.AlphaTestEnable = 0;
                WipeArithmetic(dp.BlendGraphBorder, dp.BlendGraphRange, program, b.TextureFactor);
            }
            break;
        default:
            if (rowBlends)
                b.AlphaTestEnable = 1, b.AlphaRef = 0, b.AlphaFunc = D3DCMP_GREATER;
            stageTextures[0] = D3D9_STAGE_IMAGE;
            stageTextures[1] = D3D9_STAGE_BLEND_GRAPH;
            D3D9Batch.SkipDraw = 0;
            break;
        }
    } else if (textured) {
        kind = 1;
        D3D9Batch.SkipDraw = 0;
        program = Graphics_D3D9_StageProgram(row.StageKind, 0, K, L, G);
        // The shader is chosen by stage kind, alpha-only texture and whether G is 0.
        pixelShader = D3D9Shaders.Blend[0][row.StageKind][dp.AlphaOnlyTexture ? 1 : 0][G == 0 ? 1 : 0][0];
        if (dp.AlphaOnlyTexture) {
            // Only the texture's alpha counts: its colour becomes the draw colour's.
            int16_t &arg = program.Stages[0].ColorArg1;
            // Only a texture argument is replaced, keeping its modifier bits: TEXTURE with
            // COMPLEMENT becomes TFACTOR with COMPLEMENT.
            if ((arg & D3DTA_SELECTMASK) == D3DTA_TEXTURE)
                arg = int16_t((arg & ~D3DTA_SELECTMASK) | D3DTA_TFACTOR);
        }
        // Cutout drops pixels whose alpha is 16 or less.
        if (dp.ColorKeyCutout)
            b.AlphaTestEnable = 1, b.AlphaRef = 16, b.AlphaFunc = D3DCMP_GREATER;
        else if (rowBlends && row.AlphaTestWithBlend)
            b.AlphaTestEnable = 1, b.AlphaRef = 0, b.AlphaFunc = D3DCMP_GREATER;
        stageTextures[0] = D3D9_STAGE_IMAGE;
    } else {
        kind = 0;
        D3D9Batch.SkipDraw = 0;
        program = UntexturedProgram(row.StageKind, mode);
        pixelShader = D3D9Shaders.NoTexture[row.StageKind][0];
    }
    // A new layout restarts the queue at the start of that layout's array.
    if (D3D9Batch.Kind != kind) {
        D3D9Batch.Kind = kind;
        D3D9Batch.Count = 0;
        D3D9Batch.WritePos = D3D9Batch.Arrays[kind];
    }

    // The blend shaders fill the channels a graph of one or two channels lacks; the stages need
    // a program that does.
    if (!shaderPath && textured)
        Graphics_D3D9_StageProgram_FillChannels(&program, stageTextures, &b.TextureFactor, dp.TextureChannels);
    IDirect3DBaseTexture9 *textures[kD3D9MaxSamplers] = {};
    for (int i = 0; i < kD3D9MaxSamplers; i++) {
        // Recorded so the fast path can rebind these textures without rebuilding the program.
        LastStageTextures[i] = stageTextures[i];
        textures[i] = StageTexture(stageTextures[i]);
    }

    // A forced re-issue of the filter and anisotropy reaches the newly used samplers; the previous
    // force flag is restored after.
    if (program.StageCount != D3D9State.ProgramStageCount) {
        // More stages sample: their samplers take the filter and anisotropy in force.
        D3D9State.ProgramStageCount = program.StageCount;
        const int force = D3D9State.ForceReapply;
        D3D9State.ForceReapply = 1;
        if (D3D9State.FilterMode != 3)
            Graphics_D3D9_State_SetFilterMode(D3D9State.FilterMode);
        if (D3D9State.MaxAnisotropyAll > 0)
            Graphics_D3D9_State_SetMaxAnisotropy(D3D9State.MaxAnisotropyAll, -1);
        D3D9State.ForceReapply = force;
    }
    // An explicit alpha-test mode overrides whatever the branches above chose.
    if (dp.AlphaTestMode != -1) {
        b.AlphaTestEnable = 1;
        b.AlphaFunc = dp.AlphaTestMode;
        b.AlphaRef = dp.AlphaTestRef;
    }
    // Source alpha zero, destination alpha one, added: the target's alpha stays unchanged.
    if (dp.KeepTargetAlpha) {
        b.SeparateAlphaBlendEnable = 1;
        b.SrcAlpha = D3DBLEND_ZERO;
        b.DestAlpha = D3DBLEND_ONE;
        b.OpAlpha = D3DBLENDOP_ADD;
    }
    IssueBlendStates(b, shaderPath ? 1 : 0);
    if (!shaderPath) {
        D3D9Shaders.BlendPixelShader = nullptr;
        // The terminator record is included so later stages are cleared.
        IssueStages(program.Stages, textures, program.StageCount + 1, 0);
        return 0;
    }
    // The shader computes the program: only stage 0's texture and coordinates matter.
    IssueStages(program.Stages, textures, 1, 1);
    // The draw preparation's shader clear keeps the renderer's own shader.
    Graphics_D3D9_State_SetPixelShader(pixelShader, 1);
    // Remembered so the draw preparation can restore this shader after its shader clear.
    D3D9Shaders.BlendPixelShader = pixelShader;
    return 0;
}

}  // namespace Nimbal
