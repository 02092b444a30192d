// The point filters: each output pixel from its source pixel alone, in 12-bit fixed point for
// luma and thresholds and 8-bit fixed point for lightness and saturation, every step truncating.
#include "NmImageFilterPixel.h"

#include "NmCRuntime.h"

#include <cstring>

namespace Nimbal {

// Gamma curve for the CPU level filter, indexed by input position 0-255. ImageFilter_Level refills
// it whenever the requested gamma differs from LevelGammaTableValue by more than 0.0001.
int LevelGammaTable[256];
// Starting value far below any gamma ImageFilter_Level accepts (it raises gamma to at least
// 0.001), so the first CPU level pass always fills the table.
float LevelGammaTableValue = -10000000.0f;

namespace {

// A NaN fails both comparisons and comes back unchanged.
float ClampF(float value, float low, float high)
{
    return value < low ? low : value > high ? high : value;
}

int Max3(int a, int b, int c)
{
    const int m = a > b ? a : b;
    return m > c ? m : c;
}

int Min3(int a, int b, int c)
{
    const int m = a < b ? a : b;
    return m < c ? m : c;
}

// ---- Lightness and saturation ----------------------------------------------------------------

// A colour split into its lightness, saturation (0-256) and the per-channel distances from the
// largest channel that its hue is made of.
struct HSL_PARTS
{
    int Max, Min, Light, Delta, Sat;
    int Rd, Gd, Bd;                      // ((max - channel) × 256) / delta; 0 for a grey
};

// Lightness is (max + min) / 2, truncated. Saturation is delta × 256 divided by the sum, or by 512
// − sum above lightness 128, so it stays within 0..256. For example, r 200, g 100, b 50 gives
// Light 125, Delta 150, Sat 150 × 256 / 250 = 153, Rd 0, Gd 170 and Bd 256.
HSL_PARTS SplitHsl(int r, int g, int b)
{
    HSL_PARTS h;
    h.Max = Max3(r, g, b);
    h.Min = Min3(r, g, b);
    const int sum = h.Max + h.Min;
    h.Light = sum >> 1;
    h.Delta = h.Max - h.Min;
    // A grey leaves every divisor below unused, so nothing divides by zero.
    if (h.Delta == 0) {
        h.Sat = 0;
        h.Rd = h.Gd = h.Bd = 0;
        return h;
    }
    // Past lightness 128 the sum is at least 258, so 512 − sum stays positive. Below that, a
    // non-zero delta makes the sum at least 1.
    const int d = h.Light > 128 ? 512 - h.Min - h.Max : sum;
    h.Sat = (h.Delta * 256) / d;
    h.Rd = ((h.Max - r) * 256) / h.Delta;
    h.Gd = ((h.Max - g) * 256) / h.Delta;
    h.Bd = ((h.Max - b) * 256) / h.Delta;
    return h;
}

// Moves the pure colour (red, green, blue) toward grey by k / 256, applies the lightness and
// writes it; the alpha is the source's.
void FinishHsl(int pure[3], int k, int light, const uint8_t *s, uint8_t *d)
{
    int out[3];
    for (int c = 0; c < 3; c++) {
        // k / 256 of the distance to 128 is added. k 0 keeps the channel; k 256 lands on 128, a
        // full grey.
        const int p = pure[c] + (((128 - pure[c]) * k) >> 8);
        // Up to lightness 128 the channel is scaled by light / 128, so p 255 at light 64 gives
        // 127. Above 128 it moves toward 255 by (light − 128) / 128.
        const int v = light <= 128 ? (p * 2 * light) >> 8 : p + (((255 - p) * (light - 128) * 2) >> 8);
        // A pure channel of 256 (two channels sharing the maximum) at lightness 128 would wrap to 0.
        out[c] = v > 255 ? 255 : v & 0xFF;
    }
    d[PX_R] = uint8_t(out[0]);
    d[PX_G] = uint8_t(out[1]);
    d[PX_B] = uint8_t(out[2]);
    d[PX_A] = s[PX_A];
}

// ---- Pixel functions -------------------------------------------------------------------------

struct MonoPixel
{
    // Chroma offsets in the same 12-bit fixed point as the luma, added before the shift back to
    // levels.
    int OffsetB, OffsetG, OffsetR;
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        const int y = ImageFilter_Luma(s);
        d[PX_B] = uint8_t(ImageFilter_ClampByte((y + OffsetB) >> 12));
        d[PX_G] = uint8_t(ImageFilter_ClampByte((y + OffsetG) >> 12));
        d[PX_R] = uint8_t(ImageFilter_ClampByte((y + OffsetR) >> 12));
        d[PX_A] = s[PX_A];
        return PIXEL_COMPUTED;
    }
};

// Greater acts on pixels brighter than Threshold, the opposite on darker ones. Fill chooses
// between writing Color and reporting PIXEL_KEEP.
template <bool Greater, bool Fill>
struct ClipPixel
{
    int Threshold;
    uint8_t Color[4];
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        const int y = ImageFilter_Luma(s);
        // Pixels on the untouched side, the threshold itself included, report PIXEL_SOURCE and
        // write nothing.
        if (Greater ? y <= Threshold : y >= Threshold)
            return PIXEL_SOURCE;
        if (!Fill)
            return PIXEL_KEEP;
        ImageFilter_CopyPixel(Color, d);
        return PIXEL_COMPUTED;
    }
};

struct ScalePixel
{
    // Min is a lightness level. Scale is 255 / (max − min) in 12-bit fixed point.
    int Min, Scale;
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        const int r = s[PX_R], g = s[PX_G], b = s[PX_B];
        const HSL_PARTS h = SplitHsl(r, g, b);
        // Any pure colour works for a grey: its Sat of 0 makes k 256, which pulls every channel to
        // 128.
        int pure[3] = {255, 0, 0};   // any colour: a grey desaturates it fully
        if (h.Delta != 0) {
            // The largest channel becomes 255, and the gap between the other two distances sets
            // the middle one. For r 200, g 100, b 50 (Gd 170, Bd 256) the pure colour is 255, 86,
            // 0.
            if (r == h.Max) {
                pure[0] = 255;
                pure[2] = h.Bd > h.Gd ? 0 : h.Gd - h.Bd;
                pure[1] = h.Bd > h.Gd ? h.Bd - h.Gd : 0;
            } else if (g == h.Max) {
                pure[1] = 255;
                pure[2] = h.Rd > h.Bd ? h.Rd - h.Bd : 0;
                pure[0] = h.Rd > h.Bd ? 0 : h.Bd - h.Rd;
            } else {
                pure[2] = 255;
                pure[0] = h.Gd > h.Rd ? h.Gd - h.Rd : 0;
                pure[1] = h.Gd > h.Rd ? 0 : h.Rd - h.Gd;
            }
        }
        // Stretches lightness so Min maps to 0 and max to 255. For min 50 and max 150, Scale is
        // 10444, and Light 100 gives (50 × 10444) >> 12 = 127.
        const int light = ImageFilter_ClampByte(((h.Light - Min) * Scale) >> 12);
        FinishHsl(pure, 256 - h.Sat, light, s, d);
        return PIXEL_COMPUTED;
    }
};

// The pure colour of a hue 0-1535, 256 steps to each sixth of the circle.
void PureFromHue(int hue, int pure[3])
{
    // f is the position within the sixth. Sixths 5 and above all take the default branch.
    const int f = hue & 255;
    switch (hue >> 8) {
    case 0: pure[0] = 255, pure[1] = f, pure[2] = 0; break;
    case 1: pure[0] = 255 - f, pure[1] = 255, pure[2] = 0; break;
    case 2: pure[0] = 0, pure[1] = 255, pure[2] = f; break;
    case 3: pure[0] = 0, pure[1] = 255 - f, pure[2] = 255; break;
    case 4: pure[0] = f, pure[1] = 0, pure[2] = 255; break;
    default: pure[0] = 255, pure[1] = 0, pure[2] = 255 - f; break;
    }
}

// SetHue true paints every pixel with the absolute hue Hue. False rotates each pixel's own hue by
// Hue.
template <bool SetHue>
struct HsbPixel
{
    // Hue is in 1536ths of a turn. Sat and Bright are 8-bit fixed point, with Sat counted from 256
    // (unchanged).
    int Hue, Sat, Bright;
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        int c[3] = {s[PX_R], s[PX_G], s[PX_B]};
        for (int &v : c) {
            // A positive Bright blends toward 255 by Bright / 256; v 100 with Bright 128 becomes
            // 177. A negative Bright scales by (Bright + 256) / 256.
            v = Bright > 0 ? v + (((255 - v) * Bright) >> 8) : (v * (Bright + 256)) >> 8;
            // Beyond ±255 the step leaves the byte range.
            v = ImageFilter_ClampByte(v);
        }
        const HSL_PARTS h = SplitHsl(c[0], c[1], c[2]);
        // Sat −256 drops saturation to 0, and Sat 1280 multiplies it by six.
        const int sat = ((Sat + 256) * h.Sat) >> 8;
        int hue;
        if (SetHue) {
            // Mode 1 can pass exactly 1536, a full turn, which wraps to 0.
            hue = Hue >= 1536 ? Hue - 1536 : Hue;
        } else {
            hue = 0;
            if (h.Delta != 0) {
                // The hue is built from the distances: red-max colours give −256..256, green-max
                // colours are offset by 512, blue-max by 1024. For Gd 170 and Bd 256 the hue is
                // 86. After the wrap below it lies in 0..1535.
                if (c[0] == h.Max)
                    hue = h.Bd - h.Gd;
                else if (c[1] == h.Max)
                    hue = h.Rd - h.Bd + 512;
                else
                    hue = h.Gd - h.Rd + 1024;
                if (hue < 0)
                    hue += 1536;
            }
            // One correction each way suffices, because the rotation is at most one turn.
            hue += Hue;
            if (hue < 0)
                hue += 1536;
            else if (hue >= 1536)
                hue -= 1536;
        }
        int pure[3];
        PureFromHue(hue, pure);
        // Saturation is capped at 256 so k never goes negative. The lightness is that of the
        // brightness-adjusted colour.
        FinishHsl(pure, 256 - (sat < 256 ? sat : 256), h.Light, s, d);
        return PIXEL_COMPUTED;
    }
};

struct InvertPixel
{
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        d[PX_B] = uint8_t(255 - s[PX_B]);
        d[PX_G] = uint8_t(255 - s[PX_G]);
        d[PX_R] = uint8_t(255 - s[PX_R]);
        d[PX_A] = s[PX_A];
        return PIXEL_COMPUTED;
    }
};

struct LevelPixel
{
    // Levels 0..255: the input range starts at Low and spans Range, and the output starts at
    // OutLow and spans OutRange.
    int Low, Range, OutLow, OutRange;
    uint8_t Channel(int c) const
    {
        int t;
        if (Range == 0) {
            // An empty input range is a step at its one value.
            t = c <= Low ? LevelGammaTable[0] : LevelGammaTable[255];
        } else {
            // Position in the input range scaled to a table index. Low 50, Range 100 and c 100
            // give index 128; values outside the range clamp to the table ends.
            const int index = ((c - Low) * 256) / Range;
            t = LevelGammaTable[index < 0 ? 0 : index > 255 ? 255 : index];
        }
        // OutLow plus t × OutRange / 256, truncated. t 255 with OutLow 0 and OutRange 255 gives
        // 254, and the sum never reaches 256.
        return uint8_t((t * OutRange + OutLow * 256) >> 8);
    }
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        d[PX_B] = Channel(s[PX_B]);
        d[PX_G] = Channel(s[PX_G]);
        d[PX_R] = Channel(s[PX_R]);
        d[PX_A] = s[PX_A];
        return PIXEL_COMPUTED;
    }
};

struct TwoColorPixel
{
    int Threshold;
    uint8_t Low[4], High[4];
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        // Luma strictly below Threshold takes Low; equal or above takes High.
        ImageFilter_CopyPixel(ImageFilter_Luma(s) < Threshold ? Low : High, d);
        return PIXEL_COMPUTED;
    }
};

struct GradientPixel
{
    // Points at 256 colours indexed by luma level, valid only while the array it points at lives.
    const uint8_t (*Table)[4];
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        ImageFilter_CopyPixel(Table[ImageFilter_Luma(s) >> 12], d);
        return PIXEL_COMPUTED;
    }
};

struct ReplacePixel
{
    uint8_t From[4], To[4];
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        // Every byte must match, alpha included, in the same memory order PixelFromArgb fills.
        if (s[0] != From[0] || s[1] != From[1] || s[2] != From[2] || s[3] != From[3])
            return PIXEL_SOURCE;
        ImageFilter_CopyPixel(To, d);
        return PIXEL_COMPUTED;
    }
};

struct PremulPixel
{
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        // A shift, not a division by 255: full alpha takes one level off.
        d[PX_B] = uint8_t((s[PX_B] * s[PX_A]) >> 8);
        d[PX_G] = uint8_t((s[PX_G] * s[PX_A]) >> 8);
        d[PX_R] = uint8_t((s[PX_R] * s[PX_A]) >> 8);
        d[PX_A] = s[PX_A];
        return PIXEL_COMPUTED;
    }
};

struct InterpPixel
{
    // Undoes premultiplication, capping at 255 where a channel exceeds its alpha. c 100 with a 128
    // gives 199.
    static uint8_t Channel(unsigned c, unsigned a)
    {
        const unsigned v = c * 255u / a;
        return uint8_t(v > 255u ? 255u : v);
    }
    PixelResult operator()(const uint8_t *s, uint8_t *d) const
    {
        const unsigned a = s[PX_A];
        // Zero alpha writes black channels instead of dividing by zero.
        if (a == 0) {
            d[PX_B] = d[PX_G] = d[PX_R] = 0;
        } else {
            d[PX_B] = Channel(s[PX_B], a);
            d[PX_G] = Channel(s[PX_G], a);
            d[PX_R] = Channel(s[PX_R], a);
        }
        d[PX_A] = s[PX_A];
        return PIXEL_COMPUTED;
    }
};

// A 32-bit 0xAARRGGBB value as B, G, R, A bytes.
void PixelFromArgb(uint32_t argb, uint8_t *out)
{
    out[PX_B] = uint8_t(argb);
    out[PX_G] = uint8_t(argb >> 8);
    out[PX_R] = uint8_t(argb >> 16);
    out[PX_A] = uint8_t(argb >> 24);
}

// ---- The level filter's gamma curve --------------------------------------------------------

int GammaCurve(int i, float gamma)
{
    // (i / 255) raised to 1 / gamma, times 255 and truncated. At gamma 2, i 64 gives about 127.75,
    // stored as 127.
    const float value = FloatPow(float(i) / 255.0f, 1.0f / gamma) * 255.0f;
    return value > 255.0f ? 255 : int(value);
}

float LevelGammaGraphValue()
{
    float value;
    // The gamma the graph was last filled for is kept as raw float bits in an int slot of
    // FilterShaderHandles.
    std::memcpy(&value, &FilterShaderHandles[kLevelGammaValueSlot], sizeof value);
    return value;
}

void SetLevelGammaGraphValue(float value)
{
    std::memcpy(&FilterShaderHandles[kLevelGammaValueSlot], &value, sizeof value);
}

// The curve as a 256 x 1 grey graph for the renderer's level pass, made on first need and
// refilled when the gamma moves.
void UpdateLevelGammaGraph(float gamma)
{
    // A reference, so a created handle lands straight in the slot. A negative value means no graph
    // exists yet.
    int &graph = FilterShaderHandles[kLevelGammaGraphSlot];
    bool made = false;
    if (graph < 0) {
        GRAPH_CREATE_PARAM create;
        Graphics_Image_InitCreateParams(&create, 32, 0, 0);
        graph = Graphics_Image_CreateBlankGraph(&create, 256, 1, 0, 0, 0, 0, 0);
        if (graph < 0) {
            graph = -1;
            return;
        }
        Handle_LinkVariable(graph, &graph);
        // The stored value is reset, but made forces the first fill regardless of it.
        SetLevelGammaGraphValue(-10000000.0f);
        made = true;
    }
    const float held = LevelGammaGraphValue();
    // An existing graph is kept while the gamma stays within 0.0001 of the value it was filled
    // for.
    if (!made && !(held - gamma > 0.0001f || held - gamma < -0.0001f))
        return;
    BASEIMG curve = {};
    // On failure the held value is not updated, so a later call compares against the old curve's
    // gamma.
    if (AllocBaseImageX8R8G8B8(256, 1, &curve) < 0 || curve.Pixels == nullptr) {
        FreeBaseImage(&curve);
        return;
    }
    uint32_t *pixels = static_cast<uint32_t *>(curve.Pixels);
    for (int i = 0; i < 256; i++)
        pixels[i] = uint32_t(GammaCurve(i, gamma)) * 0x01010101u;
    CopyBitmapOrImageToGraph(nullptr, nullptr, nullptr, 0, &curve, nullptr, 0, 0, graph);
    // Recorded only after the copy, so a failure before it leaves the old value in place.
    SetLevelGammaGraphValue(gamma);
    FreeBaseImage(&curve);
}

}  // namespace

// ---- The routines ------------------------------------------------------------------------------

int ImageFilter_Mono(IMGFILTER_RUN *run, float cbIn, float crIn)
{
    // Inputs of ±100 reach the ±0.5 chroma limits; anything beyond is clamped.
    const float cb = ClampF(cbIn / 200.0f, -0.5f, 0.5f), cr = ClampF(crIn / 200.0f, -0.5f, 0.5f);
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageFilter_Backend_Mono_Win(run, cb, cr));
    // Full-range YCbCr-to-RGB coefficients scaled to levels × 4096. cb 0.5 adds about 226 levels
    // to blue.
    const MonoPixel op = {int(cb * 1.772f * 255.0f * 4096.0f), int((-0.34414f * cb - 0.71414f * cr) * 255.0f * 4096.0f),
                          int(cr * 1.402f * 255.0f * 4096.0f)};
    return ImageFilter_CpuPass(run, 1, [&] { ImageFilter_RunPixels(run, op, 0); });
}

int ImageFilter_BrightClip(IMGFILTER_RUN *run, int compare, float value, int fill, const float *fillColor, int pma)
{
    // Any non-zero flag fills, so every such flag needs its colour.
    const bool filled = fill != 0;
    // Only compare values 2 and 5 are accepted; 5 selects the brighter-than-threshold variant.
    if ((compare != 2 && compare != 5) || (filled && fillColor == nullptr))
        return -1;
    const float v = ClampF(value / 255.0f, 0.0f, 1.0f);
    if (ImageFilter_UseShaders()) {
        // The renderers get the colour the CPU would write, each channel a whole level.
        float clamped[4] = {};
        if (filled)
            ImageFilter_WholeLevelColor(fillColor, clamped);
        return ImageFilter_BackendResult(
            ImageFilter_Backend_BrightClip_Win(run, compare, v, filled ? 1 : 0, filled ? clamped : nullptr, pma));
    }
    // The threshold on the luma's fixed-point scale, levels × 4096.
    const int threshold = int(v * 255.0f * 4096.0f);
    uint8_t color[4] = {};
    if (filled)
        ImageFilter_FloatColorToPixel(fillColor, color);
    // The generic lambda instantiates one of the four ClipPixel variants. The colour is copied
    // even when it is not filled.
    auto runClip = [&](auto op) {
        op.Threshold = threshold;
        std::memcpy(op.Color, color, 4);
        ImageFilter_RunPixels(run, op, pma);
    };
    // What the destination keeps where nothing is written is read from it first.
    return ImageFilter_CpuPass(run, 0, [&] {
        if (compare == 5)
            filled ? runClip(ClipPixel<true, true>{}) : runClip(ClipPixel<true, false>{});
        else
            filled ? runClip(ClipPixel<false, true>{}) : runClip(ClipPixel<false, false>{});
    });
}

int ImageFilter_BrightScale(IMGFILTER_RUN *run, int min, int max, int pma)
{
    // Min is kept below 255 and max above 0, and equal values get max one higher so the Scale
    // division never meets zero.
    min = min < 0 ? 0 : min > 254 ? 254 : min;
    max = max < 1 ? 1 : max > 255 ? 255 : max;
    if (min == max)
        max = min + 1;
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageFilter_Backend_BrightScale_Win(run, min, max, pma));
    // 0xFF000 is 255 × 4096. Min 50 and max 150 give Scale 10444.
    const ScalePixel op = {min, 0xFF000 / (max - min)};
    return ImageFilter_CpuPass(run, 1, [&] { ImageFilter_RunPixels(run, op, pma); });
}

int ImageFilter_Hsb(IMGFILTER_RUN *run, int mode, float hue, float saturation, float bright, int pma)
{
    float h = hue / 360.0f;
    // Mode 0 rotates, so it allows half a turn either way; other modes take an absolute hue 0..1.
    h = mode == 0 ? ClampF(h, -0.5f, 0.5f) : ClampF(h, 0.0f, 1.0f);
    const float s = ClampF(saturation / 100.0f, -1.0f, 1.0f);
    const float b = bright / 100.0f;
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageFilter_Backend_Hsb_Win(run, mode, h * 6.0f, s, b, pma));
    // Any brightness beyond ±256 × 256 already saturates every channel.
    const float brightScaled = ClampF(b * 256.0f, -65536.0f, 65536.0f);
    // Hue 90° in mode 0 gives 384 1536ths. Positive saturation is scaled five times, so +100
    // becomes 1280; −100 becomes −256, which removes all colour.
    const int hueI = int(h * 6.0f * 256.0f), satI = int((s > 0.0f ? s * 5.0f : s) * 256.0f);
    const int brightI = int(brightScaled);
    return ImageFilter_CpuPass(run, 1, [&] {
        if (mode == 1)
            ImageFilter_RunPixels(run, HsbPixel<true>{hueI, satI, brightI}, pma);
        else
            ImageFilter_RunPixels(run, HsbPixel<false>{hueI, satI, brightI}, pma);
    });
}

int ImageFilter_Invert(IMGFILTER_RUN *run, int pma)
{
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageFilter_Backend_Invert_Win(run, pma));
    return ImageFilter_CpuPass(run, 1, [&] { ImageFilter_RunPixels(run, InvertPixel{}, pma); });
}

int ImageFilter_Level(IMGFILTER_RUN *run, float min, float max, float gamma, float afterMin, float afterMax, int pma)
{
    const float lo0 = ClampF(min / 255.0f, 0.0f, 1.0f), hi = ClampF(max / 255.0f, 0.0f, 1.0f);
    const float olo0 = ClampF(afterMin / 255.0f, 0.0f, 1.0f), ohi = ClampF(afterMax / 255.0f, 0.0f, 1.0f);
    gamma = gamma > 0.001f ? gamma : 0.001f;
    // A minimum above the maximum is lowered to it, in both the input and output pairs.
    const float lo = lo0 < hi ? lo0 : hi, olo = olo0 < ohi ? olo0 : ohi;
    if (ImageFilter_UseShaders()) {
        // The renderer's graph and the CPU table each track their own last gamma.
        UpdateLevelGammaGraph(gamma);
        return ImageFilter_BackendResult(ImageFilter_Backend_Level_Win(run, lo, hi, gamma, olo, ohi, pma));
    }
    const float moved = LevelGammaTableValue - gamma;
    if (moved > 0.0001f || moved < -0.0001f) {
        for (int i = 0; i < 256; i++)
            LevelGammaTable[i] = GammaCurve(i, gamma);
        LevelGammaTableValue = gamma;
    }
    const int low = int(lo * 255.0f), outLow = int(olo * 255.0f);
    // A Range of 0, when min equals max, selects Channel's step branch.
    const LevelPixel op = {low, int(hi * 255.0f) - low, outLow, int(ohi * 255.0f) - outLow};
    return ImageFilter_CpuPass(run, 1, [&] { ImageFilter_RunPixels(run, op, pma); });
}

int ImageFilter_TwoColor(IMGFILTER_RUN *run, float threshold, const float *low, const float *high, int pma)
{
    // Both colours are required on either path.
    if (low == nullptr || high == nullptr)
        return -1;
    if (ImageFilter_UseShaders()) {
        float lowLevels[4], highLevels[4];
        ImageFilter_WholeLevelColor(low, lowLevels);
        ImageFilter_WholeLevelColor(high, highLevels);
        return ImageFilter_BackendResult(
            ImageFilter_Backend_TwoColor_Win(run, threshold, lowLevels, highLevels, pma));
    }
    // Luma lies in 0..255 × 4094: any threshold outside 0..255 splits the same way as its end.
    TwoColorPixel op = {int(ClampF(threshold, 0.0f, 255.0f) * 4096.0f), {}, {}};
    ImageFilter_FloatColorToPixel(low, op.Low);
    ImageFilter_FloatColorToPixel(high, op.High);
    return ImageFilter_CpuPass(run, 1, [&] { ImageFilter_RunPixels(run, op, pma); });
}

int ImageFilter_GradientMap(IMGFILTER_RUN *run, int gradient, int reverse, int pma)
{
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageFilter_Backend_GradientMap_Win(run, gradient, reverse, pma));
    int width = 0, height = 0;
    BASEIMG image;
    // Both the size query and the read must succeed before sampling.
    if (QueryImageSize(gradient, &width, &height) < 0 || ImageFilter_ReadHandleImage(gradient, &image, nullptr) < 0)
        return -1;
    uint8_t table[256][4];
    const uint8_t *row = static_cast<const uint8_t *>(image.Pixels);
    for (int i = 0; i < 256; i++)
        ImageFilter_CopyPixel(row + 4 * ((i * width) >> 8), table[reverse ? 255 - i : i]);
    // The table holds copies, so the image can be freed before the pass.
    FreeBaseImage(&image);
    // op points into the local table, which stays alive through the pass below.
    const GradientPixel op = {table};
    return ImageFilter_CpuPass(run, 1, [&] { ImageFilter_RunPixels(run, op, pma); });
}

int ImageFilter_Replace(IMGFILTER_RUN *run, uint32_t from, uint32_t to, int pma)
{
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageFilter_Backend_Replace_Win(run, from, to, pma));
    ReplacePixel op;
    // Both colours are turned into B, G, R, A bytes so ReplacePixel can compare them with the
    // source bytes directly.
    PixelFromArgb(from, op.From);
    PixelFromArgb(to, op.To);
    return ImageFilter_CpuPass(run, 1, [&] { ImageFilter_RunPixels(run, op, pma); });
}

int ImageFilter_PremulAlpha(IMGFILTER_RUN *run)
{
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageFilter_Backend_PremulAlpha_Win(run));
    // This pass and the next one always pass 0 for pma.
    return ImageFilter_CpuPass(run, 1, [&] { ImageFilter_RunPixels(run, PremulPixel{}, 0); });
}

int ImageFilter_InterpAlpha(IMGFILTER_RUN *run)
{
    if (ImageFilter_UseShaders())
        return ImageFilter_BackendResult(ImageFilter_Backend_InterpAlpha_Win(run));
    return ImageFilter_CpuPass(run, 1, [&] { ImageFilter_RunPixels(run, InterpPixel{}, 0); });
}

}  // namespace Nimbal
