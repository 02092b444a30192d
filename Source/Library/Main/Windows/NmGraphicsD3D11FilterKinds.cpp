// The Direct3D 11 pass of every filter and blend kind: its shader variant and slot, the
// registers of the filter constant buffer it writes, and its pass options. The shaders compute
// what the CPU routines of the kinds compute; a pass that fails fails its routine.
#include "NmGraphicsD3D11Filter.h"

#include "NmGraphicsD3D9Filter.h"

#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMath.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <utility>

namespace Nimbal {

namespace {

constexpr float kLuma[4] = {0.299f, 0.587f, 0.114f, 0.0f};

void Set(float *reg, float x, float y = 0.0f, float z = 0.0f, float w = 0.0f)
{
    reg[0] = x, reg[1] = y, reg[2] = z, reg[3] = w;
}

void SetLuma(float *reg, float w)
{
    Set(reg, kLuma[0], kLuma[1], kLuma[2], w);
}

// Entry k of a float2 list packed two to a register from register base.
void SetPair(float (*c)[4], int base, int k, float x, float y)
{
    c[base + k / 2][(k & 1) * 2] = x;
    c[base + k / 2][(k & 1) * 2 + 1] = y;
}

void TextureSize(int handle, int *tw, int *th)
{
    *tw = 1, *th = 1;
    QueryImageTextureSize(handle, tw, th);
    *tw = *tw > 0 ? *tw : 1;
    *th = *th > 0 ? *th : 1;
}

// Whether a texture has one or two channels (red, or red and green).
bool PlaneTexture(ID3D11Texture2D *texture)
{
    if (texture == nullptr)
        return false;
    D3D11_TEXTURE2D_DESC desc = {};
    D3D11Tex2D_GetDesc(texture, &desc);
    const COLORFORMAT *format = Graphics_D3D11_FormatToColorFormat(int(desc.Format));
    return format != nullptr && (format->ChannelCount == 1 || format->ChannelCount == 2);
}

bool PlaneTexture(int handle)
{
    D3D11_HANDLE_OBJECTS objects;
    return Graphics_D3D11_HandleObjects(handle, false, &objects) && PlaneTexture(objects.Texture);
}

// Whether the run's source graph is a plane. A source gathered into a work graph keeps its
// channels where they were, red in red and green in green, so the pass reads them as it would
// read the graph itself.
bool PlaneSource(const IMGFILTER_RUN *run)
{
    const GRAPH_DATA *graph = run->SrcGraph;
    if (graph == nullptr || graph->TexSet == nullptr || graph->TexSet->PieceCount < 1)
        return PlaneTexture(run->SrcHandle);
    const auto *record = static_cast<const GRAPH_TEXTURE_D3D11 *>(graph->TexSet->Pieces[0].Texture);
    return record != nullptr && PlaneTexture(record->Texture);
}

// The shared shape of the single-pass kinds: shader of a name, registers, the pass.
template <typename Fill>
int RunNamed(IMGFILTER_RUN *run, int nameIndex, int bilinear, Fill fill, int secondGraph = -1)
{
    const int shader = ImageFilter_D3D11_NamedShader(nameIndex);
    if (shader < 0)
        return -1;
    float(*c)[4] = ImageFilter_D3D11_Registers();
    if (c == nullptr)
        return -1;
    fill(c);
    return ImageFilter_D3D11_RunPass(shader, run, bilinear, 1, secondGraph);
}

// What the run's destination holds under the result, copied into the work graph the pass draws
// into, so that pixels the shader does not write keep it.
void CopyKeptPixels(const IMGFILTER_RUN *run)
{
    const int final = D3D11FilterRunDestination;
    D3D11_HANDLE_OBJECTS from, to;
    if (run->DestHandle == final || !Graphics_D3D11_HandleObjects(final, true, &from) || from.View == nullptr ||
        !Graphics_D3D11_HandleObjects(run->DestHandle, true, &to) || to.Target == nullptr)
        return;
    const RECT rect = {run->DestX, run->DestY, run->DestX + (run->SrcX2 - run->SrcX1),
                       run->DestY + (run->SrcY2 - run->SrcY1)};
    Graphics_D3D11_StretchCopy(from.Texture, from.View, &rect, to.Texture, to.Target, &rect, 0, 0, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

// The four caller vertices of a scaling pass: the whole source texture onto (0, 0)-(width,
// height), each with `pairs` coordinate pairs at texel offsets from its corner.
void ScaleQuad(int width, int height, int tw, int th, const float (*offsets)[2], int pairs, float unused0,
               D3D11_COPY_USER_VERTEX quad[4])
{
    for (int v = 0; v < 4; v++) {
        const int right = v & 1, bottom = v >> 1;
        quad[v] = {};
        quad[v].X = float(right * width);
        quad[v].Y = float(bottom * height);
        const float unused[3] = {unused0, 1.0f, 0.0f};
        std::memcpy(quad[v].Unused, unused, sizeof unused);
        for (int p = 0; p < pairs; p++) {
            quad[v].TexCoords[p][0] = float(right) + offsets[p][0] / float(tw);
            quad[v].TexCoords[p][1] = float(bottom) + offsets[p][1] / float(th);
        }
    }
}

// The ambient-occlusion kernel: the first four and the last entry as given, the others on a
// spiral over the upper hemisphere, each of length 0.1 + 0.9 (i / 64)^2.
struct SSAO_KERNEL
{
    float Entries[64][4];
    SSAO_KERNEL()
    {
        static const float kGiven[5][3] = {{-0.079099f, 0.057714f, 0.020306f},
                                           {-0.026312f, 0.096703f, 0.000505f},
                                           {0.071966f, -0.070681f, 0.001288f},
                                           {-0.053523f, -0.057718f, 0.064833f},
                                           {-0.230385f, 0.924516f, 0.192770f}};
        for (int i = 0; i < 64; i++) {
            const float t = float(i) / 64.0f, length = 0.1f + 0.9f * t * t;
            const float z = (float(i) + 0.5f) / 64.0f, r = std::sqrt(1.0f - z * z), phi = float(i) * 2.3999632f;
            Set(Entries[i], r * std::cos(phi) * length, r * std::sin(phi) * length, z * length, 1.0f);
        }
        for (int i = 0; i < 5; i++)
            Set(Entries[i < 4 ? i : 63], kGiven[i][0], kGiven[i][1], kGiven[i][2], 1.0f);
    }
};
const SSAO_KERNEL kSsaoKernel;

// A matrix into four registers, one column a register.
void SetTransposed(float (*c)[4], int base, const MAT4F &m)
{
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++)
            c[base + i][k] = m.m[k][i];
}

void LogMixFailure(const char *name)
{
    if (name == nullptr) {
        Log_AddUtf16(L"RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
        return;
    }
    wchar_t wide[64] = {}, line[128];
    for (int i = 0; name[i] != 0 && i < 63; i++)
        wide[i] = wchar_t(static_cast<unsigned char>(name[i]));
    std::swprintf(line, 128, L"RGBAMixS フィルター用シェーダーの作成に失敗しました %ls\n", wide);
    Log_AddUtf16(line);
}

}  // namespace

int ImageFilter_Backend_Mono_D3D11(IMGFILTER_RUN *run, float cb, float cr)
{
    cb = cb < -0.5f ? -0.5f : cb > 0.5f ? 0.5f : cb;
    cr = cr < -0.5f ? -0.5f : cr > 0.5f ? 0.5f : cr;
    return RunNamed(run, 0, 0, [&](float(*c)[4]) {
        SetLuma(c[0], 0.0f);
        // Green takes minus Cb as well, as the CPU's conversion does.
        Set(c[1], cr * 1.402f, -cb * 0.34414f - cr * 0.71414f, cb * 1.772f);
    });
}

int ImageFilter_Backend_Gauss_D3D11(IMGFILTER_RUN *run, int pixelWidth, float, const float *weights)
{
    D3D11_HANDLE_OBJECTS source;
    if (!Graphics_D3D11_HandleObjects(run->SrcHandle, false, &source) || weights == nullptr)
        return -1;
    const int index = pixelWidth == 16 ? 1 : pixelWidth == 32 ? 2 : 0;
    int tw = 1, th = 1;
    TextureSize(run->SrcHandle, &tw, &th);
    const int result = RunNamed(run, 1 + index, 1, [&](float(*c)[4]) {
        for (int i = 0; i < 16; i++)
            c[i / 4][i % 4] = weights[i];
        if (run->PassIndex > 1)
            return;
        for (int k = 0; k < 16; k++) {
            const float offset = k == 0 ? 0.0f : 2.0f * float(k) - 0.5f;
            if (run->PassIndex == 0)
                SetPair(c, 4, k, offset / float(tw), 0.0f);
            else
                SetPair(c, 4, k, 0.0f, offset / float(th));
        }
    });
    if (result < 0 || run->PassIndex != 0)
        return result;
    // The rows above and below the first pass's result repeat its edge rows, so that the second
    // pass reads them past the edge as the CPU does.
    const RECT written = {run->DestX, run->DestY, run->DestX + (run->SrcX2 - run->SrcX1),
                          run->DestY + (run->SrcY2 - run->SrcY1)};
    return ImageFilter_D3D11_RepeatEdges(run->DestHandle, written, false, 1);
}

int ImageFilter_Backend_DownScale_D3D11(IMGFILTER_RUN *run, int factor)
{
    if (Graphics_Image_LookupGraph(run->SrcHandle, 0) == nullptr)
        return -1;
    int tw = 1, th = 1;
    TextureSize(run->SrcHandle, &tw, &th);
    const int index = factor == 4 ? 1 : factor == 8 ? 2 : 0;
    const int shader = ImageFilter_D3D11_NamedShader(4 + index);
    float(*c)[4] = ImageFilter_D3D11_Registers();
    if (shader < 0 || c == nullptr)
        return -1;
    const int side = index == 0 ? 1 : index == 1 ? 2 : 4;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            SetPair(c, 0, y * side + x, float(2 * x - (side - 1)) / float(tw), float(2 * y - (side - 1)) / float(th));
    // The pass reads whole blocks only: the columns and rows past the last block are left out of
    // its source rectangle, so that the sample points fall where the CPU averages.
    const int keptX2 = run->SrcX2, keptY2 = run->SrcY2;
    run->SrcX2 = run->SrcX1 + (keptX2 - run->SrcX1) / factor * factor;
    run->SrcY2 = run->SrcY1 + (keptY2 - run->SrcY1) / factor * factor;
    const int result = ImageFilter_D3D11_RunPass(shader, run, 1, factor == 1 ? 1 : factor);
    run->SrcX2 = keptX2;
    run->SrcY2 = keptY2;
    return result;
}

int ImageFilter_Backend_BrightClip_D3D11(IMGFILTER_RUN *run, int compare, float value, int fill,
                                         const float *fillColor, int pma)
{
    // Only fill flag 1 fills, as on the CPU and Direct3D 9.
    const int index = (pma ? 1 : 0) + 2 * (fill == 1 ? 1 : 0) + 4 * (compare == 5 ? 1 : 0);
    if (fill != 1 && D3D11Dev_IsValid())
        CopyKeptPixels(run);
    return RunNamed(run, 8 + index, 0, [&](float(*c)[4]) {
        Set(c[0], value, value, value, value);
        SetLuma(c[1], 0.0f);
        if (fillColor != nullptr)
            Set(c[2], fillColor[0], fillColor[1], fillColor[2], fillColor[3]);
    });
}

int ImageFilter_Backend_BrightScale_D3D11(IMGFILTER_RUN *run, int min, int max, int pma)
{
    // An empty range is a step at its one value, as on the CPU: the largest finite slope.
    const float slope = max != min ? 255.0f / float(max - min) : 255.0f;
    return RunNamed(run, 16 + (pma ? 1 : 0), 0, [&](float(*c)[4]) { Set(c[0], float(min) / 255.0f, slope); });
}

int ImageFilter_Backend_Hsb_D3D11(IMGFILTER_RUN *run, int mode, float hue, float saturation, float bright, int pma)
{
    // Every mode but the hue lock (1) moves the pixel's own hue, as on the CPU.
    const int lock = mode == 1 ? 1 : 0;
    return RunNamed(run, 18 + (pma ? 1 : 0) + 2 * lock, 0, [&](float(*c)[4]) {
        Set(c[0], hue, saturation > 0.0f ? saturation * 5.0f : saturation, bright);
        Set(c[1], 0.5f, 0.5f, 0.5f, 0.5f);
        Set(c[2], 1.0f, 1.0f, 1.0f, 1.0f);
    });
}

int ImageFilter_Backend_Invert_D3D11(IMGFILTER_RUN *run, int pma)
{
    return RunNamed(run, 24 + (pma ? 1 : 0), 0, [](float(*)[4]) {});
}

int ImageFilter_Backend_Level_D3D11(IMGFILTER_RUN *run, float lo, float hi, float, float outLo, float outHi, int pma)
{
    const int gamma = FilterShaderHandles[kLevelGammaGraphSlot];
    if (gamma < 0)
        return -1;
    // An empty input range is a step at its one value, as on the CPU: a large finite slope.
    const float range = hi - lo;
    const float slope = range > 1.0f / 65536.0f ? 1.0f / range : 65536.0f;
    return RunNamed(
        run, 26 + (pma ? 1 : 0), 1, [&](float(*c)[4]) { Set(c[0], lo, slope, outLo, outHi); }, gamma);
}

int ImageFilter_Backend_TwoColor_D3D11(IMGFILTER_RUN *run, float threshold, const float *low, const float *high,
                                       int pma)
{
    if (low == nullptr || high == nullptr)
        return -1;
    return RunNamed(run, 28 + (pma ? 1 : 0), 0, [&](float(*c)[4]) {
        SetLuma(c[0], threshold / 255.0f);
        Set(c[1], low[0], low[1], low[2], low[3]);
        Set(c[2], high[0], high[1], high[2], high[3]);
    });
}

int ImageFilter_Backend_GradientMap_D3D11(IMGFILTER_RUN *run, int gradient, int reverse, int pma)
{
    int w = 0, h = 0, tw = 0, th = 0;
    if (QueryImageSize(gradient, &w, &h) < 0 || QueryImageTextureSize(gradient, &tw, &th) < 0 || tw <= 0 || th <= 0)
        return -1;
    // c1 places the gradient's first row in its texture: columns a step, texel width, row.
    return RunNamed(
        run, 30 + (pma ? 1 : 0) + 2 * (reverse ? 1 : 0), 0,
        [&](float(*c)[4]) {
            SetLuma(c[0], 0.0f);
            Set(c[1], float(w) / 256.0f, 1.0f / float(tw), 0.5f / float(th));
        },
        gradient);
}

int ImageFilter_Backend_Replace_D3D11(IMGFILTER_RUN *run, uint32_t from, uint32_t to, int pma)
{
    return RunNamed(run, 34 + (pma ? 1 : 0), 0, [&](float(*c)[4]) {
        for (int i = 0; i < 2; i++) {
            const uint32_t v = i == 0 ? from : to;
            Set(c[i], float((v >> 16) & 0xFF) / 255.0f, float((v >> 8) & 0xFF) / 255.0f, float(v & 0xFF) / 255.0f,
                float(v >> 24) / 255.0f);
        }
    });
}

int ImageFilter_Backend_PremulAlpha_D3D11(IMGFILTER_RUN *run)
{
    return RunNamed(run, 36, 0, [](float(*)[4]) {});
}

int ImageFilter_Backend_InterpAlpha_D3D11(IMGFILTER_RUN *run)
{
    return RunNamed(run, 37, 0, [](float(*)[4]) {});
}

int ImageFilter_Backend_YuvToRgb_D3D11(IMGFILTER_RUN *run, int uvGraph)
{
    const int kind = run->Kind;
    if (kind < NM_IMAGEFILTER_Y2UV2TORGB || kind > NM_IMAGEFILTER_Y2UV1TORGB_RRA)
        return -1;
    const bool right = kind == NM_IMAGEFILTER_Y2UV2TORGB_RRA || kind == NM_IMAGEFILTER_Y2UV1TORGB_RRA;
    const bool chroma = uvGraph >= 0 && Graphics_Image_LookupGraph(uvGraph, 0) != nullptr;
    const int shader = ImageFilter_D3D11_NamedShader(38 + (chroma ? 1 : 0) + 2 * (right ? 1 : 0));
    if (shader < 0)
        return -1;
    if (chroma || right) {
        float(*c)[4] = ImageFilter_D3D11_Registers();
        if (c == nullptr)
            return -1;
        if (chroma) {
            // The chroma texel under the source texel, as on every renderer.
            float place[2][4];
            if (ImageFilter_YuvChromaPlace(run, uvGraph, place) < 0)
                return -1;
            Set(c[0], place[0][0], place[0][1], place[0][2], place[0][3]);
            Set(c[1], place[1][0], place[1][1], place[1][2], place[1][3]);
            // Plane graphs of one or two channels hold Y and U in red; 32-bit graphs in blue.
            const bool lumaPlane = PlaneSource(run), chromaPlane = PlaneTexture(uvGraph);
            Set(c[2], lumaPlane ? 1.0f : 0.0f, 0.0f, lumaPlane ? 0.0f : 1.0f);
            Set(c[3], chromaPlane ? 1.0f : 0.0f, 0.0f, chromaPlane ? 0.0f : 1.0f);
            Set(c[4], 0.0f, 1.0f);
        } else {
            Set(c[0], 0.0f, 0.0f, ImageFilter_YuvRightHalf(run), 0.0f);
        }
    }
    return ImageFilter_D3D11_RunPass(shader, run, 0, 1, chroma ? uvGraph : -1);
}

int ImageFilter_Backend_BicubicScale_D3D11(IMGFILTER_RUN *run, int width, int height)
{
    int tw = 1, th = 1;
    TextureSize(run->SrcHandle, &tw, &th);
    float offsets[8][2];
    for (int p = 0; p < 8; p++) {
        offsets[p][0] = p < 4 ? -1.5f : -0.5f;
        offsets[p][1] = -1.5f + float(p % 4);
    }
    D3D11_COPY_USER_VERTEX quad[4];
    ScaleQuad(width, height, tw, th, offsets, 8, 0.2f, quad);
    const int shader = ImageFilter_D3D11_NamedShader(42);
    float(*c)[4] = ImageFilter_D3D11_Registers();
    if (shader < 0 || c == nullptr)
        return -1;
    Set(c[0], float(tw), float(th), 2.0f / float(tw));
    return ImageFilter_D3D11_RunPass(shader, run, 0, 1, -1, 0, quad);
}

int ImageFilter_Backend_Lanczos3Scale_D3D11(IMGFILTER_RUN *run, int width, int height)
{
    int tw = 1, th = 1;
    TextureSize(run->SrcHandle, &tw, &th);
    float offsets[6][2];
    for (int p = 0; p < 6; p++) {
        offsets[p][0] = -0.5f;
        offsets[p][1] = -2.5f + float(p);
    }
    D3D11_COPY_USER_VERTEX quad[4];
    ScaleQuad(width, height, tw, th, offsets, 6, 0.0f, quad);
    const int shader = ImageFilter_D3D11_NamedShader(43);
    float(*c)[4] = ImageFilter_D3D11_Registers();
    if (shader < 0 || c == nullptr)
        return -1;
    Set(c[0], float(tw), float(th), 1.0f / float(tw));
    return ImageFilter_D3D11_RunPass(shader, run, 0, 1, -1, 0, quad);
}

int ImageFilter_Backend_FloatColorScale_D3D11(IMGFILTER_RUN *run, const float *scale1, const float *scale2)
{
    if (scale1 == nullptr || scale2 == nullptr)
        return -1;
    return RunNamed(run, 47, 0, [&](float(*c)[4]) {
        Set(c[0], scale1[0], scale1[1], scale1[2], scale1[3]);
        Set(c[1], scale2[0], scale2[1], scale2[2], scale2[3]);
    });
}

int ImageFilter_Backend_Ssao_D3D11(IMGFILTER_RUN *run, int depthGraph, float p1, float p2, float p3, float p4,
                                   uint32_t color, float p6, int mixGraph)
{
    if (run->PassIndex < 0 || run->PassIndex > 2)
        return 0;
    // Without a depth texture to read no pass draws, so the destination keeps what it held.
    if (ImageFilter_D3D11_DepthRecord(depthGraph) == nullptr)
        return -1;
    const int shader = ImageFilter_D3D11_NamedShader(44 + run->PassIndex);
    float(*c)[4] = ImageFilter_D3D11_Registers();
    if (shader < 0 || c == nullptr)
        return -1;
    int tw = 1, th = 1;
    TextureSize(run->SrcHandle, &tw, &th);
    if (run->PassIndex == 0) {
        const GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;
        Set(c[0], p1, p2, p3, p4);
        Set(c[1], float(t.Near), float(t.Far), float(tw), float(th));
        MAT4F inverse = {};
        Mat4FInverse(&inverse, &t.ProjectionF);
        SetTransposed(c, 2, t.ProjectionF);
        SetTransposed(c, 6, inverse);
        std::memcpy(c[10], kSsaoKernel.Entries, sizeof kSsaoKernel.Entries);
        return ImageFilter_D3D11_RunPass(shader, run, 0, 1, depthGraph, 1, nullptr,
                                         Graphics_Image_GetSsaoNoiseGraph(), 1);
    }
    if (run->PassIndex == 1) {
        Set(c[0], 0.1f);
        Set(c[1], float(tw), float(th));
        return ImageFilter_D3D11_RunPass(shader, run, 0, 1, depthGraph, 1);
    }
    int r = 0, g = 0, b = 0;
    SplitScreenColor(color, &r, &g, &b);
    Set(c[0], float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f);
    c[1][0] = p6;
    return ImageFilter_D3D11_RunPass(shader, run, 0, 1, mixGraph);
}

int ImageBlend_Backend_Basic_D3D11(IMGFILTER_RUN *run)
{
    const int kind = run->Kind;
    if (kind < 0 || kind >= kImageBlendKindCount || kind == 1 || kind == 18)
        return -1;
    const float ratio = run->BlendRatio;
    return RunNamed(run, 48 + kind, run->BlendBilinear, [&](float(*c)[4]) { Set(c[0], ratio, ratio, ratio, ratio); });
}

int ImageBlend_Backend_ChannelMix_D3D11(IMGFILTER_RUN *run, int selectR, int selectG, int selectB, int selectA, int pma)
{
    if (!D3D11Dev_IsValid())
        return -1;
    const int selectors[4] = {selectR, selectG, selectB, selectA};
    // The choice is the same on both renderers, and so are its slots.
    const CHANNEL_MIX_CHOICE choice = ImageFilter_D3D9_ChooseChannelMix(selectors, pma, ImageFilter_ChannelMixSameLayout(run));
    int &entry = FilterShaderHandles[choice.Entry];
    if (entry < 0) {
        int shader = -1;
        if (choice.TableIndex >= 0) {
            const SHADER_CODE_REF &code = D3D11ShaderPacks.RgbaMix[choice.TableIndex];
            // Without the pack there is nothing to make: the call fails and says so.
            if (code.Code != nullptr && code.Size > 0)
                shader = CreatePixelShaderFromBinary(code.Code, code.Size);
            if (shader < 0) {
                LogMixFailure(nullptr);
                return -1;
            }
        } else if (choice.Entry == kMixBaseEntry || choice.Entry == kMixBaseEntry + 1) {
            shader = ImageFilter_D3D11_NamedShader(84 + (choice.Entry - kMixBaseEntry));
            if (shader < 0)
                return -1;
        } else {
            shader = ImageFilter_D3D11_LoadShader(choice.Name, SHADER_KIND_PIXEL);
            if (shader < 0) {
                LogMixFailure(choice.Name);
                return -1;
            }
        }
        entry = shader;
        Handle_LinkVariable(shader, &entry);
    }
    float(*c)[4] = ImageFilter_D3D11_Registers();
    if (c == nullptr)
        return -1;
    Set(c[0], choice.Selectors[0], choice.Selectors[1], choice.Selectors[2], choice.Selectors[3]);
    if (choice.Swap)
        std::swap(run->SrcHandle, run->BlendHandle);
    const int result = ImageFilter_D3D11_RunPass(entry, run, run->BlendBilinear);
    if (choice.Swap)
        std::swap(run->SrcHandle, run->BlendHandle);
    return result;
}

}  // namespace Nimbal
