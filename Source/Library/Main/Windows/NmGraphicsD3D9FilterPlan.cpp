// The Direct3D 9 filter back end's pure decisions: the shader name table and its handle
// entries, the pass count, the work-texture index, the pass destination and the channel-mix
// program choice.
#include "NmGraphicsD3D9Filter.h"

#include "NmGraphics.h"

#include <cstdio>

namespace Nimbal {

const char *const FilterShaderNames[kFilterShaderNameCount] = {
    "Mono.pso", "Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso", "DownScaleX2.pso",
    "DownScaleX4.pso", "DownScaleX8.pso", nullptr, "BrightClipLess.pso", "BrightClipLess_PMA.pso",
    "BrightClipFillLess.pso", "BrightClipFillLess_PMA.pso", "BrightClipGreater.pso", "BrightClipGreater_PMA.pso",
    "BrightClipFillGreater.pso", "BrightClipFillGreater_PMA.pso", "BrightnessScale.pso", "BrightnessScale_PMA.pso",
    "Hsb_RGB_TO_HSB.pso", "Hsb_RGB_TO_HSB_PMA.pso", "Hsb_HSB_TO_RGB.pso", "Hsb_HSB_TO_RGB_PMA.pso",
    "Hsb_HSB_HLOCK.pso", "Hsb_HSB_HLOCK_PMA.pso", "Invert.pso", "Invert_PMA.pso", "Level.pso", "Level_PMA.pso",
    "TwoColor.pso", "TwoColor_PMA.pso", "GradientMap.pso", "GradientMap_PMA.pso", "GradientMapRev.pso",
    "GradientMapRev_PMA.pso", "Replacement.pso", "Replacement_PMA.pso", "PremultipliedAlpha.pso",
    "InterpolatedAlpha.pso", "Y2uv2ToRgb.pso", "Y2uv1ToRgb.pso", "Y2uv2ToRgb_RRA.pso", "Y2uv1ToRgb_RRA.pso",
    "Bicubic.pso", "Lanczos3.pso", "BasBF_Normal.pso", nullptr, "BasBF_Multiple.pso", "BasBF_Difference.pso",
    "BasBF_Add.pso", "BasBF_Screen.pso", "BasBF_Overlay.pso", "BasBF_Dodge.pso", "BasBF_Burn.pso",
    "BasBF_Darken.pso", "BasBF_Lighten.pso", "BasBF_SoftLight.pso", "BasBF_HardLight.pso", "BasBF_Exclusion.pso",
    "BasBF_Normal_AlphaCh.pso", "BasBF_Add_AlphaCh.pso", "BasBF_Multiple_AOnly.pso", "BasBF_Normal_PMA.pso", nullptr,
    "BasBF_Multiple_PMA.pso", "BasBF_Difference_PMA.pso", "BasBF_Add_PMA.pso", "BasBF_Screen_PMA.pso",
    "BasBF_Overlay_PMA.pso", "BasBF_Dodge_PMA.pso", "BasBF_Burn_PMA.pso", "BasBF_Darken_PMA.pso",
    "BasBF_Lighten_PMA.pso", "BasBF_SoftLight_PMA.pso", "BasBF_HardLight_PMA.pso", "BasBF_Exclusion_PMA.pso",
    "BasBF_Normal_AlphaCh_PMA.pso", "BasBF_Add_AlphaCh_PMA.pso", "BasBF_Multiple_AOnly_PMA.pso", "BasBF_Mask.pso",
    "BasBF_Mask_PMA.pso", "RGBAMix_Base.pso", "RGBAMix_Base_PMA.pso", "R", "G", "B", "A",
};

namespace {

// Runs of consecutive names that fill consecutive handle entries: first name, count, first entry.
struct NAME_RUN
{
    int FirstName, Count, FirstEntry;
};
constexpr NAME_RUN kNameRuns[] = {
    {0, 1, 22},    // mono
    {1, 3, 0},     // Gauss 8, 16, 32
    {4, 3, 13},    // down-scale
    {8, 8, 3},     // brightness clip
    {16, 2, 11},   // brightness scale
    {18, 6, 16},   // HSB
    {24, 2, 23},   // invert
    {26, 2, 25},   // level
    {28, 2, 29},   // two colours
    {30, 4, 31},   // gradient maps
    {34, 2, 35},   // replacement
    {36, 2, 37},   // to and from premultiplied alpha
    {38, 4, 39},   // YUV kinds 13-16
    {42, 2, 43},   // bicubic, Lanczos-3
    {44, 36, 50},  // blend kinds 0-35
    {80, 2, kMixBaseEntry},
};

}  // namespace

int ImageFilter_D3D9_EntryOfName(int nameIndex)
{
    if (nameIndex < 0 || nameIndex >= kFilterShaderNameCount || FilterShaderNames[nameIndex] == nullptr ||
        nameIndex >= 82)
        return -1;
    for (const NAME_RUN &run : kNameRuns)
        if (nameIndex >= run.FirstName && nameIndex < run.FirstName + run.Count)
            return run.FirstEntry + nameIndex - run.FirstName;
    return -1;
}

int ImageFilter_D3D9_PassCount(int isBlend, int kind, int hsbMode, int shaders)
{
    if (!shaders || isBlend)
        return 1;
    if (kind == NM_IMAGEFILTER_GAUSS)
        return 2;
    if (kind == NM_IMAGEFILTER_HSB || kind == NM_IMAGEFILTER_PMA_HSB)
        return hsbMode == 1 ? 1 : 2;
    return 1;
}

int ImageFilter_D3D9_SideExponent(int size)
{
    int exponent = 0;
    while (exponent < 31 && (int64_t(1) << exponent) < int64_t(size))
        exponent++;
    return exponent;
}

int ImageFilter_D3D9_WorkTextureIndex(int formatClass, int width, int height, int slot)
{
    const int ew = ImageFilter_D3D9_SideExponent(width), eh = ImageFilter_D3D9_SideExponent(height);
    // The table has 18 exponents a side: anything larger is refused rather than indexed past it.
    if (formatClass < 0 || formatClass > 3 || ew > 17 || eh > 17 || slot < 0 || slot > 1)
        return -1;
    return ((formatClass * 18 + ew) * 18 + eh) * 2 + slot;
}

FILTER_DEST_PLAN ImageFilter_D3D9_PlanDest(const FILTER_DEST_FACTS &f)
{
    const bool needsWork = f.SourceIsGraph && !f.DestIsScreen &&
                           ((f.UseWorkTarget && f.DestIsSource) || !f.DestDrawable);
    // The last pass of a run lands in the destination; the passes before alternate with it.
    const bool parity = f.UseWorkTarget && (f.PassIndex & 1) == (f.PassCount & 1);
    // The copy also gets the rectangle's edge columns repeated to the texture's sides, which a
    // blur across reads past the edge where the caller's texture holds other pixels.
    const bool copySource =
        f.SourceIsGraph && f.PassIndex == 0 && (!f.SourceSinglePieceAtOrigin || f.SourceEdgeInsideTexture);
    FILTER_DEST_PLAN plan = {-1, -1};
    if (needsWork || parity)
        plan.WorkSlot = parity ? 0 : 1;
    if (copySource)
        plan.CopySlot = plan.WorkSlot == 0 ? 1 : 0;
    return plan;
}

int ImageFilter_ChannelMixSameLayout(const IMGFILTER_RUN *run)
{
    const GRAPH_DATA *src = Graphics_Image_LookupGraph(run->SrcHandle, 0);
    const GRAPH_DATA *blend = Graphics_Image_LookupGraph(run->BlendHandle, 0);
    const bool sameSize = src != nullptr && blend != nullptr && src->Width == blend->Width &&
                          src->Height == blend->Height;
    const bool samePlace = (!run->UseBlendPos || (run->BlendX1 == run->SrcX1 && run->BlendY1 == run->SrcY1)) &&
                           (!run->UseBlendRect || (run->BlendX2 == run->SrcX2 && run->BlendY2 == run->SrcY2));
    return sameSize && samePlace ? 1 : 0;
}

CHANNEL_MIX_CHOICE ImageFilter_D3D9_ChooseChannelMix(const int selectors[4], int pma, int sameLayout)
{
    CHANNEL_MIX_CHOICE c = {};
    c.TableIndex = -1;
    int s[4] = {selectors[0], selectors[1], selectors[2], selectors[3]};
    auto from = [](int v, int image) { return v >= image * 4 && v < image * 4 + 4; };
    auto allFrom = [&](int image) {
        return from(s[0], image) && from(s[1], image) && from(s[2], image) && from(s[3], image);
    };
    auto swap = [&] {
        c.Swap = 1;
        for (int &v : s)
            v = v >= 4 ? v - 4 : v + 4;
    };
    // Only selectors 0-7 name a channel: any other takes the general program, which writes 0.
    bool known = sameLayout != 0;
    for (int v : s)
        known = known && v >= 0 && v <= 7;
    if (known && (allFrom(0) || allFrom(1))) {
        if (allFrom(1))
            swap();
        c.TableIndex = (((s[0] * 4 + s[1]) * 4 + s[2]) * 4 + s[3]) * 2 + (pma ? 1 : 0);
        c.Entry = kMixTableEntry + c.TableIndex;
    } else if (known && s[0] == s[1] && s[1] == s[2] && s[0] % 4 != 3 && (s[0] < 4) != (s[3] < 4)) {
        if (s[0] >= 4)
            swap();
        const int x = s[0], y = s[3] - 4;
        c.Entry = kMixOneChannelEntry + 8 * x + 2 * y + (pma ? 1 : 0);
    } else if (known && ((s[0] == 0 && s[1] == 1 && s[2] == 2 && s[3] >= 4) ||
                         (s[0] == 4 && s[1] == 5 && s[2] == 6 && s[3] < 4))) {
        if (s[0] == 4)
            swap();
        c.Entry = kMixIdentityEntry + 2 * (s[3] - 4) + (pma ? 1 : 0);
    } else {
        c.Entry = kMixBaseEntry + (pma ? 1 : 0);
        std::snprintf(c.Name, sizeof c.Name, "%s", FilterShaderNames[80 + (pma ? 1 : 0)]);
    }
    if (c.TableIndex < 0 && c.Name[0] == 0) {
        const char *const *letters = &FilterShaderNames[82];
        std::snprintf(c.Name, sizeof c.Name, "RGBAMix_S%sS%sS%sB%s%s.pso", letters[s[0]], letters[s[1]], letters[s[2]],
                      letters[s[3] - 4], pma ? "_PMA" : "");
    }
    for (int i = 0; i < 4; i++)
        c.Selectors[i] = float(s[i]) + 0.5f;
    return c;
}

}  // namespace Nimbal
