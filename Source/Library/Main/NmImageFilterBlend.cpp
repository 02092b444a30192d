// Image blends: a base image and a blend image combined pixel by pixel by one of 36 kinds, the
// blend weighted by the ratio and its own alpha, in signed fixed point with 16-bit fractions.
#include "NmImageFilterPixel.h"

#include "NmCRuntime.h"

namespace Nimbal {

namespace {

// ---- Colour functions f(s, b) of one channel ------------------------------------------------

struct ColorNormal
{
    static int F(int, int b) { return b; }
};
struct ColorMultiply
{
    static int F(int s, int b) { return (s * b) >> 8; }
};
struct ColorDifference
{
    static int F(int s, int b) { return s - b > 0 ? s - b : 0; }
};
struct ColorAdd
{
    static int F(int s, int b) { return s + b < 255 ? s + b : 255; }
};
struct ColorScreen
{
    static int F(int s, int b) { return 255 - (((255 - b) * (255 - s)) >> 8); }
};
// Multiply below the middle, screen above it.
inline int MultiplyOrScreen(int s, int b, bool multiply)
{
    if (multiply)
        return (2 * s * b) >> 8;
    const int v = ((((256 - b) * s + 256 * b) * 2) >> 8) - 255;
    return v < 255 ? v : 255;
}
struct ColorOverlay
{
    static int F(int s, int b) { return MultiplyOrScreen(s, b, s < 128); }
};
struct ColorHardLight
{
    static int F(int s, int b) { return MultiplyOrScreen(s, b, b < 128); }
};
struct ColorDodge
{
    static int F(int s, int b)
    {
        if (b == 255)
            return 255;
        const int v = (256 * s) / (255 - b);
        return v < 255 ? v : 255;
    }
};
struct ColorBurn
{
    static int F(int s, int b)
    {
        const int v = 255 + (256 * (s - 255)) / (b + 1);
        return v > 0 ? v : 0;
    }
};
struct ColorDarken
{
    static int F(int s, int b) { return s < b ? s : b; }
};
struct ColorLighten
{
    static int F(int s, int b) { return s > b ? s : b; }
};
struct ColorSoftLight
{
    static int F(int s, int b)
    {
        const float bf = float(b) / 255.0f;
        const float exponent = b >= 128 ? 0.5f / bf : (1.0f - bf) + (1.0f - bf);
        const float p = FloatPow(float(s) / 255.0f, exponent) * 255.0f;
        // Truncated toward zero, as the four-lane conversion does.
        const int v = int(p);
        return v < 0 ? 0 : v > 255 ? 255 : v;
    }
};
struct ColorExclusion
{
    static int F(int s, int b)
    {
        const int v = (((128 - b) * s + 128 * b) * 2) >> 8;
        return v < 255 ? v : 255;
    }
};

// ---- Pixel rules: straight colours; the premultiplied kinds wrap them ----------------------

// Kinds 0 and 2-13: the colour moves toward f by the weight; the base keeps its alpha.
template <class Color>
struct ColorBlend
{
    int K;
    PixelResult operator()(const uint8_t *s, const uint8_t *b, uint8_t *d) const
    {
        const int w = K * b[PX_A];
        for (int c = 0; c < 3; c++)
            d[c] = uint8_t((s[c] * 65536 + (Color::F(s[c], b[c]) - s[c]) * w) >> 16);
        d[PX_A] = s[PX_A];
        return PIXEL_COMPUTED;
    }
};

// Kind 14: the blend laid over the base, both with their alphas.
struct NormalAlphaBlend
{
    int K;
    PixelResult operator()(const uint8_t *s, const uint8_t *b, uint8_t *d) const
    {
        const unsigned t = unsigned(K * b[PX_A]) >> 8, u = 256 - t;
        const unsigned sa = s[PX_A], combined = sa * u + 256 * t;
        // Neither image covers the pixel.
        if (combined == 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            return PIXEL_COMPUTED;
        }
        for (int c = 0; c < 3; c++)
            d[c] = uint8_t((s[c] * sa * u + b[c] * t * 256) / combined);
        d[PX_A] = uint8_t(combined >> 8);
        return PIXEL_COMPUTED;
    }
};

// Kind 15: the blend added over the base, both with their alphas.
struct AddAlphaBlend
{
    int K;
    PixelResult operator()(const uint8_t *s, const uint8_t *b, uint8_t *d) const
    {
        const unsigned t = unsigned(K * b[PX_A]) >> 8;
        const unsigned sa = s[PX_A], combined = (sa * (256 - t) + 256 * t) >> 8;
        if (combined == 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            return PIXEL_COMPUTED;
        }
        // Divided by the alpha that is written, so that colour times alpha keeps the sum.
        for (int c = 0; c < 3; c++) {
            const unsigned v = (s[c] * sa + b[c] * t) / combined;
            d[c] = uint8_t(v < 255 ? v : 255);
        }
        d[PX_A] = uint8_t(combined);
        return PIXEL_COMPUTED;
    }
};

// Kind 16: the base's colour, its alpha multiplied by the blend's.
struct MultiplyAlphaBlend
{
    int K;
    PixelResult operator()(const uint8_t *s, const uint8_t *b, uint8_t *d) const
    {
        const int sa = s[PX_A];
        d[PX_B] = s[PX_B];
        d[PX_G] = s[PX_G];
        d[PX_R] = s[PX_R];
        d[PX_A] = uint8_t((sa * 65536 + (((b[PX_A] * sa) >> 8) - sa) * K * 255) >> 16);
        return PIXEL_COMPUTED;
    }
};

// Kind 34: the blend over the base by its alpha, then that over the base by the ratio, each
// step with an 8-bit fraction.
struct TwoStepBlend
{
    int K;
    PixelResult operator()(const uint8_t *s, const uint8_t *b, uint8_t *d) const
    {
        const int ba = b[PX_A];
        for (int c = 0; c < 3; c++) {
            const int x = ((s[c] * 256 + (b[c] - s[c]) * ba) >> 8) & 0xFF;
            d[c] = uint8_t((s[c] * 256 + (x - s[c]) * K) >> 8);
        }
        d[PX_A] = s[PX_A];
        return PIXEL_COMPUTED;
    }
};

// Kinds 1 and 18: each output byte one byte of the base (selectors 0-3: red, green, blue,
// alpha) or of the blend (4-7); any other selector gives 0.
struct MixPixel
{
    int Source[4];       // per output byte B, G, R, A: 0 base, 1 blend, -1 none
    int Byte[4];
    PixelResult operator()(const uint8_t *s, const uint8_t *b, uint8_t *d) const
    {
        for (int c = 0; c < 4; c++)
            d[c] = Source[c] < 0 ? 0 : (Source[c] == 0 ? s : b)[Byte[c]];
        return PIXEL_COMPUTED;
    }
};

// ---- The blend table -------------------------------------------------------------------------

enum BlendColor : int {
    BLEND_COLOR_NONE,
    BLEND_COLOR_NORMAL,
    BLEND_COLOR_MULTIPLY,
    BLEND_COLOR_DIFFERENCE,
    BLEND_COLOR_ADD,
    BLEND_COLOR_SCREEN,
    BLEND_COLOR_OVERLAY,
    BLEND_COLOR_DODGE,
    BLEND_COLOR_BURN,
    BLEND_COLOR_DARKEN,
    BLEND_COLOR_LIGHTEN,
    BLEND_COLOR_SOFTLIGHT,
    BLEND_COLOR_HARDLIGHT,
    BLEND_COLOR_EXCLUSION,
};

enum BlendRule : int {
    BLEND_RULE_COLOR,            // f by the weight, the base's alpha
    BLEND_RULE_CHANNEL_MIX,      // selected bytes
    BLEND_RULE_NORMAL_ALPHA,     // composited, alpha combined
    BLEND_RULE_ADD_ALPHA,        // added, alpha combined
    BLEND_RULE_MULTIPLY_ALPHA,   // the base's colour, alpha multiplied
    BLEND_RULE_TWO_STEP,         // two normal blends, the base's alpha
};

struct IMGBLEND_KIND
{
    BlendColor Color;
    BlendRule Rule;
    int Pma;                     // premultiplied colour
    int Twin;                    // the kind of the other colour representation
    const char *Shader;          // the renderer's pixel shader; null for the channel mix
};

const IMGBLEND_KIND BlendKinds[kImageBlendKindCount] = {
    {BLEND_COLOR_NORMAL, BLEND_RULE_COLOR, 0, 17, "BasBF_Normal.pso"},
    {BLEND_COLOR_NONE, BLEND_RULE_CHANNEL_MIX, 0, 18, nullptr},
    {BLEND_COLOR_MULTIPLY, BLEND_RULE_COLOR, 0, 19, "BasBF_Multiple.pso"},
    {BLEND_COLOR_DIFFERENCE, BLEND_RULE_COLOR, 0, 20, "BasBF_Difference.pso"},
    {BLEND_COLOR_ADD, BLEND_RULE_COLOR, 0, 21, "BasBF_Add.pso"},
    {BLEND_COLOR_SCREEN, BLEND_RULE_COLOR, 0, 22, "BasBF_Screen.pso"},
    {BLEND_COLOR_OVERLAY, BLEND_RULE_COLOR, 0, 23, "BasBF_Overlay.pso"},
    {BLEND_COLOR_DODGE, BLEND_RULE_COLOR, 0, 24, "BasBF_Dodge.pso"},
    {BLEND_COLOR_BURN, BLEND_RULE_COLOR, 0, 25, "BasBF_Burn.pso"},
    {BLEND_COLOR_DARKEN, BLEND_RULE_COLOR, 0, 26, "BasBF_Darken.pso"},
    {BLEND_COLOR_LIGHTEN, BLEND_RULE_COLOR, 0, 27, "BasBF_Lighten.pso"},
    {BLEND_COLOR_SOFTLIGHT, BLEND_RULE_COLOR, 0, 28, "BasBF_SoftLight.pso"},
    {BLEND_COLOR_HARDLIGHT, BLEND_RULE_COLOR, 0, 29, "BasBF_HardLight.pso"},
    {BLEND_COLOR_EXCLUSION, BLEND_RULE_COLOR, 0, 30, "BasBF_Exclusion.pso"},
    {BLEND_COLOR_NONE, BLEND_RULE_NORMAL_ALPHA, 0, 31, "BasBF_Normal_AlphaCh.pso"},
    {BLEND_COLOR_NONE, BLEND_RULE_ADD_ALPHA, 0, 32, "BasBF_Add_AlphaCh.pso"},
    {BLEND_COLOR_NONE, BLEND_RULE_MULTIPLY_ALPHA, 0, 33, "BasBF_Multiple_AOnly.pso"},
    {BLEND_COLOR_NORMAL, BLEND_RULE_COLOR, 1, 0, "BasBF_Normal_PMA.pso"},
    {BLEND_COLOR_NONE, BLEND_RULE_CHANNEL_MIX, 1, 1, nullptr},
    {BLEND_COLOR_MULTIPLY, BLEND_RULE_COLOR, 1, 2, "BasBF_Multiple_PMA.pso"},
    {BLEND_COLOR_DIFFERENCE, BLEND_RULE_COLOR, 1, 3, "BasBF_Difference_PMA.pso"},
    {BLEND_COLOR_ADD, BLEND_RULE_COLOR, 1, 4, "BasBF_Add_PMA.pso"},
    {BLEND_COLOR_SCREEN, BLEND_RULE_COLOR, 1, 5, "BasBF_Screen_PMA.pso"},
    {BLEND_COLOR_OVERLAY, BLEND_RULE_COLOR, 1, 6, "BasBF_Overlay_PMA.pso"},
    {BLEND_COLOR_DODGE, BLEND_RULE_COLOR, 1, 7, "BasBF_Dodge_PMA.pso"},
    {BLEND_COLOR_BURN, BLEND_RULE_COLOR, 1, 8, "BasBF_Burn_PMA.pso"},
    {BLEND_COLOR_DARKEN, BLEND_RULE_COLOR, 1, 9, "BasBF_Darken_PMA.pso"},
    {BLEND_COLOR_LIGHTEN, BLEND_RULE_COLOR, 1, 10, "BasBF_Lighten_PMA.pso"},
    {BLEND_COLOR_SOFTLIGHT, BLEND_RULE_COLOR, 1, 11, "BasBF_SoftLight_PMA.pso"},
    {BLEND_COLOR_HARDLIGHT, BLEND_RULE_COLOR, 1, 12, "BasBF_HardLight_PMA.pso"},
    {BLEND_COLOR_EXCLUSION, BLEND_RULE_COLOR, 1, 13, "BasBF_Exclusion_PMA.pso"},
    {BLEND_COLOR_NONE, BLEND_RULE_NORMAL_ALPHA, 1, 14, "BasBF_Normal_AlphaCh_PMA.pso"},
    {BLEND_COLOR_NONE, BLEND_RULE_ADD_ALPHA, 1, 15, "BasBF_Add_AlphaCh_PMA.pso"},
    {BLEND_COLOR_NONE, BLEND_RULE_MULTIPLY_ALPHA, 1, 16, "BasBF_Multiple_AOnly_PMA.pso"},
    {BLEND_COLOR_NONE, BLEND_RULE_TWO_STEP, 0, 35, "BasBF_Mask.pso"},
    {BLEND_COLOR_NONE, BLEND_RULE_TWO_STEP, 1, 34, "BasBF_Mask_PMA.pso"},
};

template <class Color>
void RunColor(IMGFILTER_RUN *run, int k, int pma)
{
    ImageFilter_RunBlendPixels(run, ColorBlend<Color>{k}, pma);
}

// One pixel loop per kind, chosen here.
void RunBlend(IMGFILTER_RUN *run, const IMGBLEND_KIND &kind, int k)
{
    const int pma = kind.Pma;
    switch (kind.Rule) {
    case BLEND_RULE_NORMAL_ALPHA: ImageFilter_RunBlendPixels(run, NormalAlphaBlend{k}, pma); return;
    case BLEND_RULE_ADD_ALPHA: ImageFilter_RunBlendPixels(run, AddAlphaBlend{k}, pma); return;
    case BLEND_RULE_MULTIPLY_ALPHA: ImageFilter_RunBlendPixels(run, MultiplyAlphaBlend{k}, pma); return;
    case BLEND_RULE_TWO_STEP: ImageFilter_RunBlendPixels(run, TwoStepBlend{k}, pma); return;
    case BLEND_RULE_CHANNEL_MIX: return;
    case BLEND_RULE_COLOR: break;
    }
    switch (kind.Color) {
    case BLEND_COLOR_NORMAL: RunColor<ColorNormal>(run, k, pma); break;
    case BLEND_COLOR_MULTIPLY: RunColor<ColorMultiply>(run, k, pma); break;
    case BLEND_COLOR_DIFFERENCE: RunColor<ColorDifference>(run, k, pma); break;
    case BLEND_COLOR_ADD: RunColor<ColorAdd>(run, k, pma); break;
    case BLEND_COLOR_SCREEN: RunColor<ColorScreen>(run, k, pma); break;
    case BLEND_COLOR_OVERLAY: RunColor<ColorOverlay>(run, k, pma); break;
    case BLEND_COLOR_DODGE: RunColor<ColorDodge>(run, k, pma); break;
    case BLEND_COLOR_BURN: RunColor<ColorBurn>(run, k, pma); break;
    case BLEND_COLOR_DARKEN: RunColor<ColorDarken>(run, k, pma); break;
    case BLEND_COLOR_LIGHTEN: RunColor<ColorLighten>(run, k, pma); break;
    case BLEND_COLOR_SOFTLIGHT: RunColor<ColorSoftLight>(run, k, pma); break;
    case BLEND_COLOR_HARDLIGHT: RunColor<ColorHardLight>(run, k, pma); break;
    case BLEND_COLOR_EXCLUSION: RunColor<ColorExclusion>(run, k, pma); break;
    case BLEND_COLOR_NONE: break;
    }
}

}  // namespace

const char *ImageBlend_ShaderName(int kind)
{
    return kind >= 0 && kind < kImageBlendKindCount ? BlendKinds[kind].Shader : nullptr;
}

int ImageBlend_Basic(IMGFILTER_RUN *run, int pma)
{
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageBlend_Backend_Basic_Win(run));
    if (run->Kind < 0 || run->Kind >= kImageBlendKindCount)
        return -1;
    const IMGBLEND_KIND *kind = &BlendKinds[run->Kind];
    if (pma && !kind->Pma)
        kind = &BlendKinds[kind->Twin];
    // The channel mix has its own routine.
    if (kind->Rule == BLEND_RULE_CHANNEL_MIX)
        return -1;
    // 255 becomes 256, so that full ratio and full blend alpha give the whole blend.
    const int k = int(run->BlendRatio * 256.0f);
    return ImageFilter_CpuPass(run, 1, [&] { RunBlend(run, *kind, k); });
}

int ImageBlend_ChannelMix(IMGFILTER_RUN *run, int selectR, int selectG, int selectB, int selectA, int pma)
{
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageBlend_Backend_ChannelMix_Win(run, selectR, selectG, selectB, selectA, pma));
    static constexpr int kByteOfChannel[4] = {PX_R, PX_G, PX_B, PX_A};
    const int selectors[4] = {selectB, selectG, selectR, selectA};
    MixPixel op;
    for (int c = 0; c < 4; c++) {
        const int selector = selectors[c];
        const bool known = selector >= 0 && selector <= 7;
        op.Source[c] = known ? selector >> 2 : -1;
        op.Byte[c] = known ? kByteOfChannel[selector & 3] : 0;
    }
    // The ratio and premultiplied colour play no part in a byte copy.
    return ImageFilter_CpuPass(run, 1, [&] { ImageFilter_ForEachBlendPixel(run, op); });
}

}  // namespace Nimbal
