// The Direct3D 11 filter back end's pure decisions: the shader name table and its slots, the
// pass plan, the pass target and the work-graph cache index.
#include "NmGraphicsD3D11Filter.h"

namespace Nimbal {

const char *const D3D11FilterShaderNames[kD3D11FilterShaderNames] = {
    "Mono.pso", "Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso", "Gauss_32Pixel_PS.pso", "DownScaleX2.pso",
    "DownScaleX4.pso", "DownScaleX8.pso", nullptr, "BrightClipLess.pso", "BrightClipLess_PMA.pso",
    "BrightClipFillLess.pso", "BrightClipFillLess_PMA.pso", "BrightClipGreater.pso", "BrightClipGreater_PMA.pso",
    "BrightClipFillGreater.pso", "BrightClipFillGreater_PMA.pso", "BrightnessScale.pso", "BrightnessScale_PMA.pso",
    "Hsb_HSB_BASE.pso", "Hsb_HSB_BASE_PMA.pso", "Hsb_HSB_HLOCK.pso", "Hsb_HSB_HLOCK_PMA.pso", nullptr, nullptr,
    "Invert.pso", "Invert_PMA.pso", "Level.pso", "Level_PMA.pso", "TwoColor.pso", "TwoColor_PMA.pso",
    "GradientMap.pso", "GradientMap_PMA.pso", "GradientMapRev.pso", "GradientMapRev_PMA.pso", "Replacement.pso",
    "Replacement_PMA.pso", "PremultipliedAlpha.pso", "InterpolatedAlpha.pso", "Y2uv2ToRgb.pso", "Y2uv1ToRgb.pso",
    "Y2uv2ToRgb_RRA.pso", "Y2uv1ToRgb_RRA.pso", "Bicubic.pso", "Lanczos3.pso", "SSAO.pso", "SSAO_Blur.pso",
    "SSAO_MIX.pso", "FloatColorScale.pso", "BasBF_Normal.pso", nullptr, "BasBF_Multiple.pso",
    "BasBF_Difference.pso", "BasBF_Add.pso", "BasBF_Screen.pso", "BasBF_Overlay.pso", "BasBF_Dodge.pso",
    "BasBF_Burn.pso", "BasBF_Darken.pso", "BasBF_Lighten.pso", "BasBF_SoftLight.pso", "BasBF_HardLight.pso",
    "BasBF_Exclusion.pso", "BasBF_Normal_AlphaCh.pso", "BasBF_Add_AlphaCh.pso", "BasBF_Multiple_AOnly.pso",
    "BasBF_Normal_PMA.pso", nullptr, "BasBF_Multiple_PMA.pso", "BasBF_Difference_PMA.pso", "BasBF_Add_PMA.pso",
    "BasBF_Screen_PMA.pso", "BasBF_Overlay_PMA.pso", "BasBF_Dodge_PMA.pso", "BasBF_Burn_PMA.pso",
    "BasBF_Darken_PMA.pso", "BasBF_Lighten_PMA.pso", "BasBF_SoftLight_PMA.pso", "BasBF_HardLight_PMA.pso",
    "BasBF_Exclusion_PMA.pso", "BasBF_Normal_AlphaCh_PMA.pso", "BasBF_Add_AlphaCh_PMA.pso",
    "BasBF_Multiple_AOnly_PMA.pso", "BasBF_Mask.pso", "BasBF_Mask_PMA.pso", "RGBAMix_Base.pso",
    "RGBAMix_Base_PMA.pso", "R", "G", "B", "A",
};

int ImageFilterWorkGraphCache[kD3D11WorkCacheEntries];

namespace {

// Runs of consecutive names that fill consecutive slots: first name, count, first slot.
struct NAME_RUN
{
    int FirstName, Count, FirstSlot;
};
constexpr NAME_RUN kNameRuns[] = {
    {0, 1, 22},   // mono
    {1, 3, 0},    // Gauss 8, 16, 32
    {4, 3, 13},   // down-scale
    {8, 8, 3},    // brightness clip
    {16, 2, 11},  // brightness scale
    {18, 4, 16},  // HSB
    {24, 2, 23},  // invert
    {26, 2, 25},  // level
    {28, 2, 29},  // two colours
    {30, 4, 31},  // gradient maps
    {34, 2, 35},  // replacement
    {36, 2, 37},  // to and from premultiplied alpha
    {38, 4, 39},  // YUV
    {42, 2, 43},  // bicubic, Lanczos-3
    {44, 3, 45},  // ambient occlusion
    {47, 1, 49},  // float colour scale
    {48, 36, 50}, // blend kinds 0-35
    {84, 2, 86},  // the general channel mix
};

// The smallest e with 2^e >= size (0 for sizes up to 1).
int SideExponent(int size)
{
    int e = 0;
    while (e < 31 && (int64_t(1) << e) < int64_t(size))
        e++;
    return e;
}

}  // namespace

int ImageFilter_D3D11_SlotOfName(int nameIndex)
{
    if (nameIndex < 0 || nameIndex >= 86 || D3D11FilterShaderNames[nameIndex] == nullptr)
        return -1;
    for (const NAME_RUN &run : kNameRuns)
        if (nameIndex >= run.FirstName && nameIndex < run.FirstName + run.Count)
            return run.FirstSlot + nameIndex - run.FirstName;
    return -1;
}

D3D11_FILTER_PLAN ImageFilter_D3D11_PlanRun(int isBlend, int kind, int srcX, int srcY, int destX, int destY)
{
    D3D11_FILTER_PLAN plan = {1, 0};
    if (!isBlend && kind == NM_IMAGEFILTER_GAUSS)
        plan = {2, 1};
    else if (!isBlend && kind == NM_IMAGEFILTER_SSAO)
        plan = {3, 1};
    if (srcX != destX || srcY != destY)
        plan.WorkFlag = 1;
    return plan;
}

D3D11_TARGET_PLAN ImageFilter_D3D11_PlanTarget(const D3D11_TARGET_FACTS &f)
{
    const bool a = f.SourceIsGraph && f.DestIsGraph && (f.DestIsSource || !f.DestDrawable);
    const bool b = f.WorkFlag && (f.PassIndex & 1) == (f.PassCount & 1);
    const bool gather =
        f.SourceIsGraph && f.PassIndex == 0 && (!f.SourceSinglePieceAtOrigin || f.SourceEdgeInsideTexture);
    D3D11_TARGET_PLAN plan = {-1, -1};
    if (b)
        plan.WorkSlot = 0;
    else if (a)
        plan.WorkSlot = 1;
    if (gather)
        plan.GatherSlot = plan.WorkSlot == 0 ? 1 : 0;
    return plan;
}

int ImageFilter_D3D11_WorkCacheIndex(int floatFlag, int width, int height, int slot)
{
    const int ew = SideExponent(width), eh = SideExponent(height);
    // The cache has 18 exponents a side: anything larger is refused rather than indexed past it.
    if (ew > 17 || eh > 17 || slot < 0 || slot > 1)
        return -1;
    return (((floatFlag ? 1 : 0) * 18 + ew) * 18 + eh) * 2 + slot;
}

}  // namespace Nimbal
