// The kind table: for every filter kind, how its arguments are read into IMGFILTER_PARAM, which
// routine runs its pass, and whether its images carry premultiplied colour.
#include "NmImageFilter.h"

#include <cmath>
#include <initializer_list>

namespace Nimbal {

namespace {

using UnpackFunction = int (*)(IMGFILTER_RUN *run, IMGFILTER_PARAM *p, va_list *args);
using PassFunction = int (*)(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int pma);

// One row of the kind table: Unpack reads the kind's variadic arguments, into the parameter block
// or into the run itself, and Pass later runs the pass from them. Pma is handed to Pass as its
// third argument; passes that take no premultiplied twin ignore it.
struct IMGFILTER_KIND
{
    UnpackFunction Unpack;
    PassFunction Pass;
    int Pma;
};

// Channels of a screen colour and an alpha as 0-1 floats.
void UnpackColor(float *out, va_list *args)
{
    // The colour comes first and the alpha second, both read as ints. The alpha is only divided by
    // 255, so 128 gives about 0.502.
    const uint32_t color = va_arg(*args, uint32_t);
    const int alpha = va_arg(*args, int);
    int r = 0, g = 0, b = 0;
    SplitScreenColor(color, &r, &g, &b);
    out[0] = float(r) / 255.0f;
    out[1] = float(g) / 255.0f;
    out[2] = float(b) / 255.0f;
    out[3] = float(alpha) / 255.0f;
}

// The caller's percentage-like ints (0-255 meaning 0-100).
float Per255(int value)
{
    // For example, 255 gives 100 and 128 gives about 50.2.
    return float(value) * 100.0f / 255.0f;
}

uint32_t PackBytes(int alpha, int red, int green, int blue)
{
    // Each argument is cut to its low byte and they are packed alpha, red, green, blue from the
    // top byte down. For example, (255, 1, 2, 3) gives 0xFF010203, and a value of 256 packs as 0.
    return uint32_t(alpha & 0xFF) << 24 | uint32_t(red & 0xFF) << 16 | uint32_t(green & 0xFF) << 8 |
           uint32_t(blue & 0xFF);
}

// Used by kinds that take no arguments, so the list is left untouched.
int UnpackNone(IMGFILTER_RUN *, IMGFILTER_PARAM *, va_list *)
{
    return 0;
}

int UnpackMono(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    // Cb is read before Cr, and both are scaled to 0-100.
    p->MonoCb = Per255(va_arg(*args, int));
    p->MonoCr = Per255(va_arg(*args, int));
    return 0;
}

int UnpackGauss(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    // ImageFilter_Gauss maps this width to a kernel of 8 taps when it is 8 or less, 16 when it is
    // 16 or less, and 32 above that.
    p->GaussPixelWidth = va_arg(*args, int);
    // The int is hundredths of the variance used for the weights: 150 gives 1.5. Below 0.0000001,
    // for example 0, the CPU path copies the source unblurred.
    p->GaussParam = float(va_arg(*args, int)) / 100.0f;
    return 0;
}

int UnpackDownScale(IMGFILTER_RUN *run, IMGFILTER_PARAM *, va_list *args)
{
    // The factor is stored on the run, not in the parameter block, because PassDownScale reads it
    // from the run. ImageFilter_DownScale averages 2 x 2, 4 x 4 or 8 x 8 blocks for factors 2 and
    // 4 and any other factor but 1.
    run->DownScale = ImageFilter_DownScaleFactor(va_arg(*args, int));
    run->ClearSrcAfterFirstPass = 1;
    return 0;
}

int UnpackBrightClip(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    // Order: compare mode, value, fill flag, and then the colour and alpha only when the flag is
    // set.
    p->ClipCmp = va_arg(*args, int);
    p->ClipValue = float(va_arg(*args, int));
    p->ClipFill = va_arg(*args, int);
    // Without a fill the colour arguments may be left out.
    if (p->ClipFill != 0)
        UnpackColor(p->ClipFillColor, args);
    return 0;
}

int UnpackBrightScale(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    p->ScaleMin = va_arg(*args, int);
    p->ScaleMax = va_arg(*args, int);
    return 0;
}

int UnpackHsb(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    p->HsbMode = va_arg(*args, int);
    // The hue stays a raw int value, while saturation and brightness go through Per255.
    p->HsbHue = float(va_arg(*args, int));
    p->HsbSaturation = Per255(va_arg(*args, int));
    p->HsbBright = Per255(va_arg(*args, int));
    return 0;
}

int UnpackLevel(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    p->LevelMin = float(va_arg(*args, int));
    p->LevelMax = float(va_arg(*args, int));
    // The gamma is in hundredths, so 100 gives 1.0. The other four values are taken as they are.
    p->LevelGamma = float(va_arg(*args, int)) / 100.0f;
    p->LevelAfterMin = float(va_arg(*args, int));
    p->LevelAfterMax = float(va_arg(*args, int));
    return 0;
}

int UnpackTwoColor(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    // Five arguments are read: the threshold, then the low colour and its alpha, then the high
    // colour and its alpha.
    p->TwoColorThreshold = float(va_arg(*args, int));
    UnpackColor(p->TwoColorLow, args);
    UnpackColor(p->TwoColorHigh, args);
    return 0;
}

int UnpackGradientMap(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    p->GradientGraph = va_arg(*args, int);
    p->GradientReverse = va_arg(*args, int);
    return 0;
}

int UnpackReplace(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    // Read as from-red, green, blue, alpha and then to-red, green, blue, alpha. PackBytes moves
    // the alpha to the top byte, so 10, 20, 30, 255 gives 0xFF0A141E.
    int v[8];
    for (int &value : v)
        value = va_arg(*args, int);
    p->ReplaceFrom = PackBytes(v[3], v[0], v[1], v[2]);
    p->ReplaceTo = PackBytes(v[7], v[4], v[5], v[6]);
    return 0;
}

int UnpackNoUvGraph(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *)
{
    // -1 tells the YUV pass that the chroma lies in the source; no argument is read.
    p->UvGraph = -1;
    return 0;
}

// The chroma graph is the source's size, its half or its quarter, each way on its own.
int UnpackUvGraph(IMGFILTER_RUN *run, IMGFILTER_PARAM *p, va_list *args)
{
    p->UvGraph = va_arg(*args, int);
    int sw = 0, sh = 0, cw = 0, ch = 0;
    // If either size cannot be queried, the kind is refused before any pass.
    if (ImageFilter_SourceSize(run, &sw, &sh) < 0 || QueryImageSize(p->UvGraph, &cw, &ch) < 0)
        return -1;
    // The sizes are integer halves and quarters. With a 640 x 480 source, widths 640, 320 and 160
    // and heights 480, 240 and 120 fit, in any mix such as 320 x 480. A 641-wide source accepts
    // 320 and 160.
    const bool widthFits = cw == sw || cw == sw / 2 || cw == sw / 4;
    const bool heightFits = ch == sh || ch == sh / 2 || ch == sh / 4;
    return widthFits && heightFits ? 0 : -1;
}

int UnpackScaleSize(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    p->ScaleDestWidth = va_arg(*args, int);
    p->ScaleDestHeight = va_arg(*args, int);
    return 0;
}

int UnpackSsao(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    p->SsaoDepthGraph = va_arg(*args, int);
    // Float arguments reach a variadic call promoted to double, so they are read as double and
    // narrowed back.
    p->SsaoParam1 = float(va_arg(*args, double));
    p->SsaoParam2 = float(va_arg(*args, double));
    p->SsaoParam3 = float(va_arg(*args, double));
    p->SsaoParam4 = float(va_arg(*args, double));
    p->SsaoColor = va_arg(*args, int);
    p->SsaoParam5 = float(va_arg(*args, double));
    // The depth graph is also passed as the colour graph; no separate colour graph is taken from
    // the arguments.
    p->SsaoColorGraph = p->SsaoDepthGraph;
    return 0;
}

// A scale or offset that is no finite float (not a number, infinite, or beyond the float range)
// makes no picture: refused before any pass, on every renderer alike.
int UnpackFloatColorScale(IMGFILTER_RUN *, IMGFILTER_PARAM *p, va_list *args)
{
    bool finite = true;
    for (float *group : {p->FloatColorParam1, p->FloatColorParam2})
        for (int i = 0; i < 4; i++) {
            // The four values of the first group come before the four of the second. All eight are
            // read even after a non-finite one.
            group[i] = float(va_arg(*args, double));
            finite = finite && std::isfinite(group[i]);
        }
    return finite ? 0 : -1;
}

int PassMono(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int)
{
    return ImageFilter_Mono(run, p->MonoCb, p->MonoCr);
}

int PassGauss(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int)
{
    return ImageFilter_Gauss(run, p->GaussPixelWidth, p->GaussParam);
}

int PassDownScale(IMGFILTER_RUN *run, const IMGFILTER_PARAM *, int)
{
    // This relies on UnpackDownScale having set run->DownScale, so the kind's Unpack must run
    // before its Pass.
    return ImageFilter_DownScale(run, run->DownScale);
}

int PassBrightClip(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int pma)
{
    return ImageFilter_BrightClip(run, p->ClipCmp, p->ClipValue, p->ClipFill, p->ClipFillColor, pma);
}

int PassBrightScale(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int pma)
{
    return ImageFilter_BrightScale(run, p->ScaleMin, p->ScaleMax, pma);
}

int PassHsb(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int pma)
{
    return ImageFilter_Hsb(run, p->HsbMode, p->HsbHue, p->HsbSaturation, p->HsbBright, pma);
}

int PassInvert(IMGFILTER_RUN *run, const IMGFILTER_PARAM *, int pma)
{
    return ImageFilter_Invert(run, pma);
}

int PassLevel(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int pma)
{
    return ImageFilter_Level(run, p->LevelMin, p->LevelMax, p->LevelGamma, p->LevelAfterMin, p->LevelAfterMax, pma);
}

int PassTwoColor(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int pma)
{
    return ImageFilter_TwoColor(run, p->TwoColorThreshold, p->TwoColorLow, p->TwoColorHigh, pma);
}

int PassGradientMap(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int pma)
{
    return ImageFilter_GradientMap(run, p->GradientGraph, p->GradientReverse, pma);
}

int PassReplace(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int pma)
{
    return ImageFilter_Replace(run, p->ReplaceFrom, p->ReplaceTo, pma);
}

int PassPremulAlpha(IMGFILTER_RUN *run, const IMGFILTER_PARAM *, int)
{
    return ImageFilter_PremulAlpha(run);
}

int PassInterpAlpha(IMGFILTER_RUN *run, const IMGFILTER_PARAM *, int)
{
    return ImageFilter_InterpAlpha(run);
}

int PassYuvToRgb(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int)
{
    return ImageFilter_YuvToRgb(run, p->UvGraph);
}

// The kinds only a renderer runs fail where none does.
int PassBicubicScale(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int)
{
    if (!ImageFilter_UseShaders())
        return -1;
    return ImageFilter_BackendResult(ImageFilter_Backend_BicubicScale_Win(run, p->ScaleDestWidth, p->ScaleDestHeight));
}

int PassLanczos3Scale(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int)
{
    if (!ImageFilter_UseShaders())
        return -1;
    return ImageFilter_BackendResult(
        ImageFilter_Backend_Lanczos3Scale_Win(run, p->ScaleDestWidth, p->ScaleDestHeight));
}

int PassSsao(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int)
{
    if (!ImageFilter_UseShaders())
        return -1;
    return ImageFilter_BackendResult(ImageFilter_Backend_Ssao_Win(run, p->SsaoDepthGraph, p->SsaoParam1,
                                                                  p->SsaoParam2, p->SsaoParam3, p->SsaoParam4,
                                                                  uint32_t(p->SsaoColor), p->SsaoParam5,
                                                                  p->SsaoColorGraph));
}

int PassFloatColorScale(IMGFILTER_RUN *run, const IMGFILTER_PARAM *p, int)
{
    if (!ImageFilter_UseShaders())
        return -1;
    return ImageFilter_BackendResult(
        ImageFilter_Backend_FloatColorScale_Win(run, p->FloatColorParam1, p->FloatColorParam2));
}

// Indexed directly by run->Kind. Rows 21-28 reuse the unpack and pass routines of 3-10 with Pma
// set to 1, so those passes are handed the premultiplied flag. Premultiplied input then reaches
// the pixel function un-premultiplied and its result is premultiplied again.
const IMGFILTER_KIND FilterKinds[kImageFilterKindCount] = {
    {UnpackMono, PassMono, 0},                           // 0 mono
    {UnpackGauss, PassGauss, 0},                         // 1 Gaussian blur
    {UnpackDownScale, PassDownScale, 0},                 // 2 down-scale
    {UnpackBrightClip, PassBrightClip, 0},               // 3 brightness clip
    {UnpackBrightScale, PassBrightScale, 0},             // 4 brightness scale
    {UnpackHsb, PassHsb, 0},                             // 5 hue, saturation, brightness
    {UnpackNone, PassInvert, 0},                         // 6 invert
    {UnpackLevel, PassLevel, 0},                         // 7 level
    {UnpackTwoColor, PassTwoColor, 0},                   // 8 two colour
    {UnpackGradientMap, PassGradientMap, 0},             // 9 gradient map
    {UnpackReplace, PassReplace, 0},                     // 10 replacement
    {UnpackNone, PassPremulAlpha, 0},                    // 11 to premultiplied alpha
    {UnpackNone, PassInterpAlpha, 0},                    // 12 from premultiplied alpha
    {UnpackNoUvGraph, PassYuvToRgb, 0},                  // 13 YUV, chroma in the source
    {UnpackUvGraph, PassYuvToRgb, 0},                    // 14 YUV, chroma graph
    {UnpackNoUvGraph, PassYuvToRgb, 0},                  // 15 YUV with alpha, chroma in the source
    {UnpackUvGraph, PassYuvToRgb, 0},                    // 16 YUV with alpha, chroma graph
    {UnpackScaleSize, PassBicubicScale, 0},              // 17 bicubic scale
    {UnpackScaleSize, PassLanczos3Scale, 0},             // 18 Lanczos-3 scale
    {UnpackSsao, PassSsao, 0},                           // 19 ambient occlusion
    {UnpackFloatColorScale, PassFloatColorScale, 0},     // 20 float colour scale
    {UnpackBrightClip, PassBrightClip, 1},               // 21-28: 3-10, premultiplied
    {UnpackBrightScale, PassBrightScale, 1},
    {UnpackHsb, PassHsb, 1},
    {UnpackNone, PassInvert, 1},
    {UnpackLevel, PassLevel, 1},
    {UnpackTwoColor, PassTwoColor, 1},
    {UnpackGradientMap, PassGradientMap, 1},
    {UnpackReplace, PassReplace, 1},
};

bool IsChannelMix(int kind)
{
    // Both the straight and the premultiplied channel mix take the four channel selects.
    return kind == NM_IMAGEBLEND_RGBAMIX || kind == NM_IMAGEBLEND_PMA_RGBAMIX;
}

// Kinds 17 and 19-33 carry premultiplied colour; the mask blends (34, 35) are told by the
// blend routine itself.
int BlendPma(int kind)
{
    return kind >= NM_IMAGEBLEND_PMA_NORMAL && kind <= NM_IMAGEBLEND_PMA_MULTIPLE_AONLY ? 1 : 0;
}

}  // namespace

int ImageFilter_UnpackParams(IMGFILTER_RUN *run, IMGFILTER_PARAM *param, va_list *args)
{
    // Of the blends, only channel mix reads arguments, four ints for the red, green, blue and
    // alpha sources. Every other blend consumes none.
    if (run->IsBlend) {
        if (IsChannelMix(run->Kind)) {
            param->MixSelectR = va_arg(*args, int);
            param->MixSelectG = va_arg(*args, int);
            param->MixSelectB = va_arg(*args, int);
            param->MixSelectA = va_arg(*args, int);
        }
        return 0;
    }
    // Each filter kind reads its own argument list. The list a caller passes must follow that
    // kind's order and count.
    return FilterKinds[run->Kind].Unpack(run, param, args);
}

int ImageFilter_RunPass(IMGFILTER_RUN *run, const IMGFILTER_PARAM *param)
{
    if (run->IsBlend) {
        // The premultiplied flag comes from the kind itself, not from BlendPma.
        if (IsChannelMix(run->Kind))
            return ImageBlend_ChannelMix(run, param->MixSelectR, param->MixSelectG, param->MixSelectB,
                                         param->MixSelectA, run->Kind == NM_IMAGEBLEND_PMA_RGBAMIX ? 1 : 0);
        return ImageBlend_Basic(run, BlendPma(run->Kind));
    }
    const IMGFILTER_KIND &kind = FilterKinds[run->Kind];
    // The row's own Pma is passed, which is all that separates kinds 21-28 from 3-10.
    return kind.Pass(run, param, kind.Pma);
}

}  // namespace Nimbal
