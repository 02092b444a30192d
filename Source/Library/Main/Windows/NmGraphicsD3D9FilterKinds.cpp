// The Direct3D 9 pass of every filter and blend kind: which program it draws, with which
// constants, extra texture, sampling and geometry. The programs compute what the CPU routines
// of the kinds compute.
#include "NmGraphicsD3D9Filter.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmLog.h"

#include <cwchar>
#include <utility>

namespace Nimbal {

namespace {

// Log line for a filter shader that could not be made; %ls takes the shader's name, which
// ImageFilter_D3D9_RunPass passes as UTF-16.
constexpr const wchar_t *kShaderFailure = L"フィルター用シェーダーの作成に失敗しました %ls\n";
// Log line for a channel-mix program taken from the code table, which has no name to print.
constexpr const wchar_t *kMixTableFailure = L"RGBAMixS フィルター用シェーダーの作成に失敗しました\n";
// Log line for a named channel-mix program; %ls takes its name.
constexpr const wchar_t *kMixNameFailure = L"RGBAMixS フィルター用シェーダーの作成に失敗しました %ls\n";

// Rec. 601 luma weights; the fourth is zero so that a four-part dot product leaves alpha out.
constexpr float kLuma[4] = {0.299f, 0.587f, 0.114f, 0.0f};

// A pass of the named program of the name table.
FILTER_PASS Named(int nameIndex, const float *constants, int registers, int linear = 0, int extra = -1)
{
    FILTER_PASS pass = {};
    // The entry of FilterShaderHandles that caches the program's handle once it has been made.
    pass.Entry = ImageFilter_D3D9_EntryOfName(nameIndex);
    pass.Name = FilterShaderNames[nameIndex];
    pass.FailureLine = kShaderFailure;
    pass.Linear = linear;
    pass.ExtraTexture = extra;
    pass.Constants = constants;
    pass.ConstantCount = registers;
    // Divisor 1 draws the result at the source's size; only a down-scale changes it.
    pass.Divisor = 1;
    return pass;
}

int RunNamed(IMGFILTER_RUN *run, int nameIndex, const float *constants, int registers, int linear = 0,
             int extra = -1)
{
    // A name with no handle entry fails here, before any pass state is touched.
    if (ImageFilter_D3D9_EntryOfName(nameIndex) < 0)
        return -1;
    return ImageFilter_D3D9_RunPass(run, Named(nameIndex, constants, registers, linear, extra));
}

// The first pass's edge rows repeated past the result to the texture's ends, so that the
// second pass reads them past the edge as the CPU does: the last row down to the bottom and,
// for a result placed lower in its texture, the first row up to the top.
void ExtendEdgeRows(IMGFILTER_RUN *run)
{
    int tw = 0, th = 0;
    // tw and th are the whole texture's size, which is larger than the result when the result sits
    // inside a bigger texture.
    QueryImageTextureSize(run->DestHandle, &tw, &th);
    const int w = run->SrcX2 - run->SrcX1, top = run->DestY, bottom = run->DestY + (run->SrcY2 - run->SrcY1);
    IDirect3DBaseTexture9 *texture = ImageFilter_D3D9_TextureOf(run->DestHandle);
    IDirect3DSurface9 *surface = ImageFilter_D3D9_SurfaceOf(run->DestHandle);
    FILTER_SCALE_VERTEX quad[4];
    // Row bottom - 1 is the result's last row; CopyVertices samples that one row's centre and
    // stretches it over rows bottom to th.
    if (bottom < th) {
        ImageFilter_D3D9_CopyVertices(run->DestX, bottom, w, th - bottom, tw, th, bottom - 1, quad);
        ImageFilter_D3D9_CopyQuad(texture, surface, quad);
    }
    // The same for a result placed at DestY > 0: its first row fills rows 0 to top.
    if (top > 0) {
        ImageFilter_D3D9_CopyVertices(run->DestX, 0, w, top, tw, th, top, quad);
        ImageFilter_D3D9_CopyQuad(texture, surface, quad);
    }
}

// What the run's destination holds under the result, copied into the work texture the pass
// draws into, so that a program that writes nothing somewhere leaves it there.
void CopyKeptPixels(IMGFILTER_RUN *run)
{
    const int final = FilterRunDestination;
    // Nothing to keep when the pass already draws into the final destination, or when that
    // destination is not an image graph.
    if (run->DestHandle == final || Graphics_Image_LookupGraph(final, 0) == nullptr)
        return;
    int tw = 0, th = 0;
    QueryImageTextureSize(final, &tw, &th);
    FILTER_SCALE_VERTEX quad[4];
    // Row -1 copies the same rectangle unchanged from the final destination's texture into the
    // work surface.
    ImageFilter_D3D9_CopyVertices(run->DestX, run->DestY, run->SrcX2 - run->SrcX1, run->SrcY2 - run->SrcY1, tw, th,
                                  -1, quad);
    ImageFilter_D3D9_CopyQuad(ImageFilter_D3D9_TextureOf(final), ImageFilter_D3D9_SurfaceOf(run->DestHandle), quad);
}

// The four corners of a scaling pass over (0, 0)-(width, height), each with coordinate pairs at
// the given texel offsets from the corner's place in the whole source texture.
void ScaleQuad(IMGFILTER_RUN *run, int width, int height, const float (*offsets)[2], int pairs,
               FILTER_SCALE_VERTEX quad[4], int *tw, int *th)
{
    // tw and th come back to the caller, which places them in its constants.
    QueryImageTextureSize(run->SrcHandle, tw, th);
    for (int v = 0; v < 4; v++) {
        const int right = v & 1, bottom = v >> 1;
        quad[v] = {};
        // Half a pixel back moves the corners onto pixel edges for Direct3D 9 transformed
        // vertices: for width 640 the right corners sit at 639.5.
        quad[v].X = float(right * width) - 0.5f;
        quad[v].Y = float(bottom * height) - 0.5f;
        quad[v].Rhw = 1.0f;
        for (int p = 0; p < pairs; p++) {
            // The coordinates run from 0 to 1 over the whole source texture, so each pair is the
            // corner plus its offset in texels divided by the texture size.
            quad[v].Tex[p][0] = float(right) + offsets[p][0] / float(*tw);
            quad[v].Tex[p][1] = float(bottom) + offsets[p][1] / float(*th);
        }
    }
}

}  // namespace

int ImageFilter_Backend_Mono_D3D9(IMGFILTER_RUN *run, float cb, float cr)
{
    // c0 holds the luma weights; c1 holds the RGB offsets that the JPEG YCbCr-to-RGB coefficients
    // give for the fixed cb and cr. For example, cb = cr = 0 gives zero offsets and a plain grey.
    const float c[8] = {kLuma[0], kLuma[1], kLuma[2], 0.0f, 1.402f * cr, -0.34414f * cb - 0.71414f * cr, 1.772f * cb,
                        0.0f};
    return RunNamed(run, 0, c, 2);
}

int ImageFilter_Backend_Gauss_D3D9(IMGFILTER_RUN *run, int pixelWidth, float, const float *weights)
{
    int tw = 1, th = 1;
    QueryImageTextureSize(run->SrcHandle, &tw, &th);
    // c0 is the texture size, c1 to c4 the 16 weights, and c5 to c20 one tap offset each along the
    // pass's axis.
    float c[21][4] = {};
    c[0][0] = float(tw);
    c[0][1] = float(th);
    for (int i = 0; i < 16; i++)
        c[1 + i / 4][i % 4] = weights[i];
    const bool across = run->PassIndex == 0;
    for (int l = 0; l < 16; l++) {
        // Tap 0 is the centre; tap l sits 2l - 0.5 texels out (1.5, 3.5, ...), so that linear
        // sampling blends two texels per tap.
        const float offset = l == 0 ? 0.0f : 2.0f * float(l) - 0.5f;
        c[5 + l][across ? 0 : 1] = offset / float(across ? tw : th);
    }
    // Program 2 for a pixel width of 16, program 3 for 32, and program 1 for any other width.
    const int name = pixelWidth == 16 ? 2 : pixelWidth == 32 ? 3 : 1;
    const int result = RunNamed(run, name, &c[0][0], 21, 1);
    // Only a successful first, across-row pass is followed by the edge-row copy that the down pass
    // reads.
    if (result == 0 && across)
        ExtendEdgeRows(run);
    return result;
}

int ImageFilter_Backend_DownScale_D3D9(IMGFILTER_RUN *run, int factor)
{
    int tw = 1, th = 1;
    QueryImageTextureSize(run->SrcHandle, &tw, &th);
    float c[16][4] = {};
    int registers = 1, name = 4;
    // Each sample sits between texels, so linear sampling averages 2x2 texels: factor 4 uses a 2x2
    // grid at ±1 texel, and factor 8 a 4x4 grid at -3, -1, 1 and 3 texels.
    if (factor == 4 || factor == 8) {
        const int side = factor == 4 ? 2 : 4;
        registers = side * side;
        name = factor == 4 ? 5 : 6;
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) {
                c[y * side + x][0] = float(2 * x - (side - 1)) / float(tw);
                c[y * side + x][1] = float(2 * y - (side - 1)) / float(th);
            }
    }
    FILTER_PASS pass = Named(name, &c[0][0], registers, 1);
    // Makes DrawPass shrink the destination by the factor and read whole blocks only.
    pass.Divisor = factor;
    return ImageFilter_D3D9_RunPass(run, pass);
}

int ImageFilter_Backend_BrightClip_D3D9(IMGFILTER_RUN *run, int compare, float value, int fill, const float *fillColor,
                                        int pma)
{
    float c[12] = {value, value, value, value, kLuma[0], kLuma[1], kLuma[2], 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    if (fillColor != nullptr)
        for (int i = 0; i < 4; i++)
            c[8 + i] = fillColor[i];
    // The program range is 8 to 15, from three bits; for example, compare 5 with fill 1 and pma
    // gives 8 + 4 + 2 + 1 = 15.
    const int name = 8 + 4 * (compare == 5 ? 1 : 0) + 2 * (fill == 1 ? 1 : 0) + (pma ? 1 : 0);
    // Without fill, the program leaves some pixels unwritten, so they must already hold what the
    // destination had.
    if (fill != 1 && D3D9Dev_IsValid())
        CopyKeptPixels(run);
    return RunNamed(run, name, c, 3);
}

int ImageFilter_Backend_BrightScale_D3D9(IMGFILTER_RUN *run, int min, int max, int pma)
{
    // c0.x is the input floor and c0.y the stretch; for min 16 and max 235 these are 0.0627 and
    // 1.164. When max equals min, a divisor of 1 keeps the result finite.
    const float c[4] = {float(min) / 255.0f, 255.0f / float(max - min != 0 ? max - min : 1), 0.0f, 0.0f};
    return RunNamed(run, 16 + (pma ? 1 : 0), c, 1);
}

int ImageFilter_Backend_Hsb_D3D9(IMGFILTER_RUN *run, int mode, float hue, float saturation, float bright, int pma)
{
    // Only a positive saturation is multiplied by 5. c1 holds halves and c2 holds ones for the
    // program.
    const float c[12] = {hue, saturation > 0.0f ? 5.0f * saturation : saturation, bright, 0.0f, 0.5f, 0.5f, 0.5f,
                         0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
    // Mode 1 uses programs 22 and 23; otherwise the first pass uses 18 and 19 and later passes use
    // 20 and 21.
    const int name = mode == 1 ? 22 : run->PassIndex == 0 ? 18 : 20;
    return RunNamed(run, name + (pma ? 1 : 0), c, 3);
}

int ImageFilter_Backend_Invert_D3D9(IMGFILTER_RUN *run, int pma)
{
    return RunNamed(run, 24 + (pma ? 1 : 0), nullptr, 0);
}

int ImageFilter_Backend_Level_D3D9(IMGFILTER_RUN *run, float lo, float hi, float, float outLo, float outHi, int pma)
{
    // An empty input range is a step at its one value, as on the CPU: a large finite slope.
    const float range = hi - lo;
    // For lo 0.2 and hi 0.7 the slope is 2.
    const float c[4] = {lo, range > 1.0f / 65536.0f ? 1.0f / range : 65536.0f, outLo, outHi};
    const int gamma = FilterShaderHandles[kLevelGammaGraphSlot];
    if (gamma < 0)
        return -1;
    // Linear sampling with the gamma graph on sampler 1; when that graph is missing the function
    // has already returned -1.
    return RunNamed(run, 26 + (pma ? 1 : 0), c, 1, 1, gamma);
}

int ImageFilter_Backend_TwoColor_D3D9(IMGFILTER_RUN *run, float threshold, const float *low, const float *high,
                                      int pma)
{
    // The threshold moves to the 0..1 range: 128 becomes about 0.502. c1 holds the low colour and
    // c2 the high one.
    float c[12] = {kLuma[0], kLuma[1], kLuma[2], threshold / 255.0f};
    for (int i = 0; i < 4; i++) {
        c[4 + i] = low[i];
        c[8 + i] = high[i];
    }
    return RunNamed(run, 28 + (pma ? 1 : 0), c, 3);
}

int ImageFilter_Backend_GradientMap_D3D9(IMGFILTER_RUN *run, int gradient, int reverse, int pma)
{
    int w = 0, h = 0, tw = 0, th = 0;
    if (QueryImageSize(gradient, &w, &h) < 0 || QueryImageTextureSize(gradient, &tw, &th) < 0 || tw <= 0 || th <= 0)
        return -1;
    // c1 places the gradient's first row in its texture: columns a step, texel width, row.
    const float c[8] = {kLuma[0], kLuma[1], kLuma[2], 0.0f, float(w) / 256.0f, 1.0f / float(tw), 0.5f / float(th),
                        0.0f};
    // Programs 30 to 33: reverse adds 2 and pma adds 1. The gradient image is bound on sampler 1.
    return RunNamed(run, 30 + 2 * (reverse ? 1 : 0) + (pma ? 1 : 0), c, 2, 0, gradient);
}

int ImageFilter_Backend_Replace_D3D9(IMGFILTER_RUN *run, uint32_t from, uint32_t to, int pma)
{
    float c[8];
    for (int i = 0; i < 2; i++) {
        const uint32_t v = i == 0 ? from : to;
        // The packed colour is read as ARGB: bits 16-23 red, 8-15 green, 0-7 blue, 24-31 alpha.
        // For example, 0xFF00FF00 gives (0, 1, 0, 1).
        c[i * 4 + 0] = float((v >> 16) & 0xFF) / 255.0f;
        c[i * 4 + 1] = float((v >> 8) & 0xFF) / 255.0f;
        c[i * 4 + 2] = float(v & 0xFF) / 255.0f;
        c[i * 4 + 3] = float(v >> 24) / 255.0f;
    }
    return RunNamed(run, 34 + (pma ? 1 : 0), c, 2);
}

int ImageFilter_Backend_PremulAlpha_D3D9(IMGFILTER_RUN *run)
{
    return RunNamed(run, 36, nullptr, 0);
}

int ImageFilter_Backend_InterpAlpha_D3D9(IMGFILTER_RUN *run)
{
    return RunNamed(run, 37, nullptr, 0);
}

int ImageFilter_Backend_YuvToRgb_D3D9(IMGFILTER_RUN *run, int uvGraph)
{
    const int kind = run->Kind;
    // Only the YUV kinds from Y2UV2TORGB to Y2UV1TORGB_RRA have programs; their offset from the
    // first kind picks the program from 38 up.
    if (kind < NM_IMAGEFILTER_Y2UV2TORGB || kind > NM_IMAGEFILTER_Y2UV1TORGB_RRA)
        return -1;
    const bool chroma = kind == NM_IMAGEFILTER_Y2UV1TORGB || kind == NM_IMAGEFILTER_Y2UV1TORGB_RRA;
    float c[2][4] = {};
    int registers = 0;
    if (chroma) {
        // The chroma kinds read their UV plane on sampler 1, placed by two registers that
        // ImageFilter_YuvChromaPlace fills.
        if (Graphics_Image_LookupGraph(uvGraph, 0) == nullptr || ImageFilter_YuvChromaPlace(run, uvGraph, c) < 0)
            return -1;
        registers = 2;
    } else if (kind == NM_IMAGEFILTER_Y2UV2TORGB_RRA) {
        // Only the Y2UV2TORGB_RRA kind uses c0.z; the other non-chroma kinds pass no constants.
        c[0][2] = ImageFilter_YuvRightHalf(run);
        registers = 1;
    }
    return RunNamed(run, 38 + (kind - NM_IMAGEFILTER_Y2UV2TORGB), &c[0][0], registers, 0, chroma ? uvGraph : -1);
}

int ImageFilter_Backend_BicubicScale_D3D9(IMGFILTER_RUN *run, int width, int height)
{
    float offsets[8][2];
    for (int p = 0; p < 8; p++) {
        // Eight coordinate pairs: columns -1.5 and -0.5 texels, each with the rows -1.5, -0.5, 0.5
        // and 1.5.
        offsets[p][0] = p < 4 ? -1.5f : -0.5f;
        offsets[p][1] = -1.5f + float(p % 4);
    }
    FILTER_SCALE_VERTEX quad[4];
    int tw = 1, th = 1;
    ScaleQuad(run, width, height, offsets, 8, quad, &tw, &th);
    // c1.x is two texels in U.
    const float c[8] = {float(tw), float(th), 0.0f, 0.0f, 2.0f / float(tw), 0.0f, 0.0f, 0.0f};
    FILTER_PASS pass = Named(42, c, 2);
    pass.Vertices = quad;
    return ImageFilter_D3D9_RunPass(run, pass);
}

int ImageFilter_Backend_Lanczos3Scale_D3D9(IMGFILTER_RUN *run, int width, int height)
{
    FILTER_PASS pass = Named(43, nullptr, 0);
    // Its program needs shader model 3: below that the pass fails as an unmade shader does.
    if (Graphics_D3D9_GetShaderModelVersion() < 300) {
        wchar_t line[160];
        std::swprintf(line, 160, kShaderFailure, L"Lanczos3.pso");
        Log_AddUtf16(line);
        return -1;
    }
    float offsets[6][2];
    for (int p = 0; p < 6; p++) {
        // Six rows from -2.5 to 2.5 texels, all in the column at -0.5.
        offsets[p][0] = -0.5f;
        offsets[p][1] = -2.5f + float(p);
    }
    FILTER_SCALE_VERTEX quad[4];
    int tw = 1, th = 1;
    ScaleQuad(run, width, height, offsets, 6, quad, &tw, &th);
    const float c[8] = {float(tw), float(th), 0.0f, 0.0f, 1.0f / float(tw), 0.0f, 0.0f, 0.0f};
    pass.Constants = c;
    pass.ConstantCount = 2;
    pass.Vertices = quad;
    // Makes DrawQuad route the scaling vertices through the pass-through vertex shader in clip
    // space.
    pass.Model3 = 1;
    return ImageFilter_D3D9_RunPass(run, pass);
}

int ImageBlend_Backend_Basic_D3D9(IMGFILTER_RUN *run)
{
    const float r = run->BlendRatio;
    // c0 repeats the blend ratio in all four parts; c1 is ones.
    const float c[8] = {r, r, r, r, 1.0f, 1.0f, 1.0f, 1.0f};
    // The constants are built before this check, but no pass runs for a kind outside the table.
    if (run->Kind < 0 || run->Kind >= kImageBlendKindCount)
        return -1;
    return RunNamed(run, 44 + run->Kind, c, 2, 1);
}

int ImageBlend_Backend_ChannelMix_D3D9(IMGFILTER_RUN *run, int selectR, int selectG, int selectB, int selectA, int pma)
{
    const int selectors[4] = {selectR, selectG, selectB, selectA};
    const CHANNEL_MIX_CHOICE choice = ImageFilter_D3D9_ChooseChannelMix(selectors, pma, ImageFilter_ChannelMixSameLayout(run));
    const float r = run->BlendRatio;
    const float c[8] = {r, r, r, r, choice.Selectors[0], choice.Selectors[1], choice.Selectors[2],
                        choice.Selectors[3]};
    FILTER_PASS pass = {};
    pass.Entry = choice.Entry;
    pass.Constants = c;
    pass.ConstantCount = 2;
    pass.Divisor = 1;
    pass.Linear = 0;
    pass.ExtraTexture = -1;
    // A table program is made from binary code; otherwise the choice names a program in the
    // archive.
    if (choice.TableIndex >= 0) {
        pass.Code = D3D9Shaders.CodeTable[choice.TableIndex].Code;
        pass.CodeSize = D3D9Shaders.CodeTable[choice.TableIndex].Size;
        pass.FailureLine = kMixTableFailure;
    } else {
        pass.Name = choice.Name;
        // The two base entries log with the generic filter line; other named mix programs use the
        // RGBAMixS line.
        pass.FailureLine = choice.Entry == kMixBaseEntry || choice.Entry == kMixBaseEntry + 1 ? kShaderFailure
                                                                                             : kMixNameFailure;
    }
    // The chosen layout reads the two images the other way round; they are swapped back after the
    // pass, whether or not it succeeded, so the caller's run is left as it was.
    if (choice.Swap)
        std::swap(run->SrcHandle, run->BlendHandle);
    const int result = ImageFilter_D3D9_RunPass(run, pass);
    if (choice.Swap)
        std::swap(run->SrcHandle, run->BlendHandle);
    return result;
}

// Ambient occlusion and float colour scaling are the Direct3D 11 renderer's alone: no pass here.
int ImageFilter_Backend_FloatColorScale_D3D9(IMGFILTER_RUN *, const float *, const float *)
{
    // Always fails, so a caller gets -1 as for any pass that cannot run.
    return -1;
}

int ImageFilter_Backend_Ssao_D3D9(IMGFILTER_RUN *, int, float, float, float, float, uint32_t, float, int)
{
    return -1;
}

}  // namespace Nimbal
