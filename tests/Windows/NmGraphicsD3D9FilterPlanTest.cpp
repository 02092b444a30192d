// The Direct3D 9 filter back end's decisions, without a device: where each pass draws, which
// work texture a size takes, how many passes a kind runs, which program a channel mix uses and
// which handle entry each name fills.
#include "NmGraphicsD3D9Filter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using namespace Nimbal;

namespace {

// Each case gives PlanDest nine facts and checks the two slots it returns; by these expectations
// -1 means the pass uses no such slot. A two-pass blur alternates slots so its last pass lands in
// the destination: pass 0 takes work slot 0, pass 1 takes slot 1 in place but goes straight (-1)
// into another drawable graph.
TEST(D3D9FilterPlan, PassDestinationsFollowTheWorkTextureAndParityRules)
{
    struct Case
    {
        const char *What;
        // Filled by position, so the nine values must keep the field order listed above the table.
        FILTER_DEST_FACTS Facts;
        int WorkSlot, CopySlot;
    };
    // SourceIsGraph, DestIsScreen, DestIsSource, DestDrawable, UseWorkTarget, PassIndex,
    // PassCount, SourceSinglePieceAtOrigin, SourceEdgeInsideTexture.
    const Case cases[] = {
        {"one pass in place", {1, 0, 1, 1, 1, 0, 1, 1, 0}, 1, -1},
        {"blur pass 0 to another graph", {1, 0, 0, 1, 1, 0, 2, 1, 0}, 0, -1},
        {"blur pass 1 to another drawable graph", {1, 0, 0, 1, 1, 1, 2, 1, 0}, -1, -1},
        {"blur pass 1 in place", {1, 0, 1, 1, 1, 1, 2, 1, 0}, 1, -1},
        {"one pass into a graph that cannot be drawn to", {1, 0, 0, 0, 1, 0, 1, 1, 0}, 1, -1},
        {"one pass onto the screen", {1, 1, 0, 1, 1, 0, 1, 1, 0}, -1, -1},
        {"blur pass 0 onto the screen", {1, 1, 0, 1, 1, 0, 2, 1, 0}, 0, -1},
        {"a source of several pieces, one pass", {1, 0, 0, 1, 1, 0, 1, 0, 0}, -1, 0},
        {"a source of several pieces, in place", {1, 0, 1, 1, 1, 0, 1, 0, 0}, 1, 0},
        {"a source of several pieces, blur pass 0", {1, 0, 0, 1, 1, 0, 2, 0, 0}, 0, 1},
        {"a source of several pieces is copied at pass 0 only", {1, 0, 0, 1, 1, 1, 2, 0, 0}, -1, -1},
        {"a blur of a rectangle with texels beside it copies it", {1, 0, 0, 1, 1, 0, 2, 1, 1}, 0, 1},
        {"the same in place", {1, 0, 1, 1, 1, 0, 2, 1, 1}, 0, 1},
        {"a shadow map source into a shadow map", {0, 0, 0, 1, 1, 0, 1, 1, 0}, -1, -1},
        {"a graph into a shadow map", {1, 0, 0, 1, 1, 0, 1, 1, 0}, -1, -1},
    };
    for (const Case &c : cases) {
        // What goes with each failure, so a broken row is named rather than counted.
        const FILTER_DEST_PLAN plan = ImageFilter_D3D9_PlanDest(c.Facts);
        EXPECT_EQ(plan.WorkSlot, c.WorkSlot) << c.What;
        EXPECT_EQ(plan.CopySlot, c.CopySlot) << c.What;
    }
}

// SideExponent gives the smallest e with 2^e at least the side, 0 and 1 both giving 0; 100 and 128
// give 7, 129 gives 8.
TEST(D3D9FilterPlan, WorkTexturesArePowerOfTwoEntriesAndRefuseSidesPastTheTable)
{
    EXPECT_EQ(ImageFilter_D3D9_SideExponent(0), 0);
    EXPECT_EQ(ImageFilter_D3D9_SideExponent(1), 0);
    EXPECT_EQ(ImageFilter_D3D9_SideExponent(100), 7);
    EXPECT_EQ(ImageFilter_D3D9_SideExponent(128), 7);
    EXPECT_EQ(ImageFilter_D3D9_SideExponent(129), 8);
    // 100 x 60 takes the 128 x 64 entry of its class and slot.
    EXPECT_EQ(ImageFilter_D3D9_WorkTextureIndex(0, 100, 60, 1), ((0 * 18 + 7) * 18 + 6) * 2 + 1);
    // Class 3, both sides 1 << 17, slot 1 is ((3*18+17)*18+17)*2+1 = 2591, the last entry, so
    // these expectations make the table 4 * 18 * 18 * 2 = 2592 entries.
    EXPECT_EQ(ImageFilter_D3D9_WorkTextureIndex(3, 1 << 17, 1 << 17, 1), kFilterWorkTextureCount - 1);
    struct Refused
    {
        int FormatClass, Width, Height, Slot;
    };
    // Each field out of range is refused alone: a side one past 1 << 17 in either direction, sides
    // of INT_MAX, format class 4 or -1, and slot 2.
    const Refused refused[] = {{0, (1 << 17) + 1, 1, 0}, {0, 1, (1 << 17) + 1, 0}, {0, INT_MAX, INT_MAX, 0},
                               {4, 1, 1, 0},           {-1, 1, 1, 0},           {0, 1, 1, 2}};
    for (const Refused &r : refused)
        EXPECT_EQ(ImageFilter_D3D9_WorkTextureIndex(r.FormatClass, r.Width, r.Height, r.Slot), -1)
            << r.FormatClass << " " << r.Width << "x" << r.Height << " slot " << r.Slot;
}

// A Gaussian blur runs two passes only as a filter with shaders on; HSB mode 0 and PMA HSB mode 2
// run two, mode 1 of either runs one, mono one.
TEST(D3D9FilterPlan, BlurAndTwoStepHsbRunTwoPasses)
{
    struct Case
    {
        int IsBlend, Kind, HsbMode, Shaders, Passes;
    };
    const Case cases[] = {
        {0, NM_IMAGEFILTER_GAUSS, 0, 1, 2},    {0, NM_IMAGEFILTER_HSB, 0, 1, 2},   {0, NM_IMAGEFILTER_HSB, 1, 1, 1},
        {0, NM_IMAGEFILTER_PMA_HSB, 2, 1, 2},  {0, NM_IMAGEFILTER_PMA_HSB, 1, 1, 1}, {0, NM_IMAGEFILTER_MONO, 0, 1, 1},
        {1, NM_IMAGEFILTER_GAUSS, 0, 1, 1},    {0, NM_IMAGEFILTER_GAUSS, 0, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ImageFilter_D3D9_PassCount(c.IsBlend, c.Kind, c.HsbMode, c.Shaders), c.Passes)
            << c.IsBlend << " " << c.Kind << " " << c.HsbMode << " " << c.Shaders;
}

// Four selectors all on the source (0-3), or all on the blend image (4-7, Swap 1, 4 taken off),
// use the table at their base-4 digits times two plus Pma: {3,2,1,0} with Pma 1 is
// (((3*4+2)*4+1)*4+0)*2+1 = 457.
TEST(D3D9FilterPlan, ChannelMixChoosesTableNamedOrGeneralProgram)
{
    struct Case
    {
        int Selectors[4];
        int Pma, SameLayout;
        int Swap, TableIndex, Entry;
        const char *Name;   // null: a table entry
        float C1[4];
    };
    // One-channel programs sit at (x * 4 + alpha) * 2 + Pma, so swapped {5,5,5,2} is x 1, alpha 2,
    // Pma 1, entry 13; identity sits at alpha * 2 + Pma. C1 is each selector plus 0.5 after a swap
    // exchanges the images' numbers (4-7 with 0-3), as given otherwise.
    const Case cases[] = {
        {{4, 5, 6, 7}, 0, 1, 1, ((1 * 4 + 2) * 4 + 3) * 2, kMixTableEntry + 54, nullptr, {0.5f, 1.5f, 2.5f, 3.5f}},
        {{3, 2, 1, 0}, 1, 1, 0, (((3 * 4 + 2) * 4 + 1) * 4 + 0) * 2 + 1, kMixTableEntry + 457, nullptr,
         {3.5f, 2.5f, 1.5f, 0.5f}},
        {{0, 0, 0, 7}, 0, 1, 0, -1, kMixOneChannelEntry + 6, "RGBAMix_SRSRSRBA.pso", {0.5f, 0.5f, 0.5f, 7.5f}},
        {{5, 5, 5, 2}, 1, 1, 1, -1, kMixOneChannelEntry + 8 + 4 + 1, "RGBAMix_SGSGSGBB_PMA.pso",
         {1.5f, 1.5f, 1.5f, 6.5f}},
        {{0, 1, 2, 4}, 0, 1, 0, -1, kMixIdentityEntry, "RGBAMix_SRSGSBBR.pso", {0.5f, 1.5f, 2.5f, 4.5f}},
        {{4, 5, 6, 3}, 1, 1, 1, -1, kMixIdentityEntry + 7, "RGBAMix_SRSGSBBA_PMA.pso", {0.5f, 1.5f, 2.5f, 7.5f}},
        {{0, 5, 2, 3}, 0, 1, 0, -1, kMixBaseEntry, "RGBAMix_Base.pso", {0.5f, 5.5f, 2.5f, 3.5f}},
        {{3, 3, 3, 7}, 0, 1, 0, -1, kMixBaseEntry, "RGBAMix_Base.pso", {3.5f, 3.5f, 3.5f, 7.5f}},
        // Selectors that name no channel never reach the table or the names.
        {{-1, 1, 2, 3}, 0, 1, 0, -1, kMixBaseEntry, "RGBAMix_Base.pso", {-0.5f, 1.5f, 2.5f, 3.5f}},
        {{8, 9, 10, 11}, 1, 1, 0, -1, kMixBaseEntry + 1, "RGBAMix_Base_PMA.pso", {8.5f, 9.5f, 10.5f, 11.5f}},
        {{INT_MIN, 0, 0, INT_MAX}, 0, 1, 0, -1, kMixBaseEntry, "RGBAMix_Base.pso",
         {float(INT_MIN) + 0.5f, 0.5f, 0.5f, float(INT_MAX) + 0.5f}},
        // Images of other sizes or places: the general program, selectors as given.
        {{4, 5, 6, 7}, 0, 0, 0, -1, kMixBaseEntry, "RGBAMix_Base.pso", {4.5f, 5.5f, 6.5f, 7.5f}},
    };
    for (const Case &c : cases) {
        const CHANNEL_MIX_CHOICE choice = ImageFilter_D3D9_ChooseChannelMix(c.Selectors, c.Pma, c.SameLayout);
        const std::string what = std::to_string(c.Selectors[0]) + "," + std::to_string(c.Selectors[1]) + "," +
                                 std::to_string(c.Selectors[2]) + "," + std::to_string(c.Selectors[3]);
        EXPECT_EQ(choice.Swap, c.Swap) << what;
        EXPECT_EQ(choice.TableIndex, c.TableIndex) << what;
        EXPECT_EQ(choice.Entry, c.Entry) << what;
        // A table choice must carry an empty name, since the expected null is compared as "".
        EXPECT_STREQ(choice.Name, c.Name != nullptr ? c.Name : "") << what;
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(choice.Selectors[i], c.C1[i]) << what << " c1." << i;
    }
}

// Finds each name's index in FilterShaderNames by string compare, then checks the handle entry
// EntryOfName gives for that index.
TEST(D3D9FilterPlan, NamesFillTheirHandleEntries)
{
    struct Case
    {
        const char *Name;
        int Entry;
    };
    const Case cases[] = {
        {"Gauss_08Pixel_PS.pso", 0},    {"Gauss_32Pixel_PS.pso", 2},     {"BrightClipLess.pso", 3},
        {"BrightClipFillGreater_PMA.pso", 10}, {"BrightnessScale_PMA.pso", 12}, {"DownScaleX2.pso", 13},
        {"DownScaleX8.pso", 15},        {"Hsb_RGB_TO_HSB.pso", 16},      {"Hsb_HSB_HLOCK_PMA.pso", 21},
        {"Mono.pso", 22},               {"Invert_PMA.pso", 24},          {"Level.pso", 25},
        {"Level_PMA.pso", 26},          {"TwoColor.pso", 29},            {"GradientMapRev_PMA.pso", 34},
        {"Replacement_PMA.pso", 36},    {"PremultipliedAlpha.pso", 37},  {"InterpolatedAlpha.pso", 38},
        {"Y2uv2ToRgb.pso", 39},         {"Y2uv1ToRgb_RRA.pso", 42},      {"Bicubic.pso", 43},
        {"Lanczos3.pso", 44},           {"BasBF_Normal.pso", 50},        {"BasBF_Multiple_AOnly.pso", 66},
        {"BasBF_Normal_PMA.pso", 67},   {"BasBF_Mask_PMA.pso", 85},      {"RGBAMix_Base.pso", kMixBaseEntry},
        {"RGBAMix_Base_PMA.pso", kMixBaseEntry + 1},
    };
    for (const Case &c : cases) {
        int index = -1;
        // Null slots are skipped before strcmp; were a name repeated, the last index would win.
        for (int i = 0; i < kFilterShaderNameCount; i++)
            if (FilterShaderNames[i] != nullptr && std::strcmp(FilterShaderNames[i], c.Name) == 0)
                index = i;
        ASSERT_GE(index, 0) << c.Name;
        EXPECT_EQ(ImageFilter_D3D9_EntryOfName(index), c.Entry) << c.Name;
    }
    // Counts every index that maps to an entry; the device test builds its list of 111 from these
    // 79 plus 32 mix names.
    int named = 0;
    for (int i = 0; i < kFilterShaderNameCount; i++)
        named += ImageFilter_D3D9_EntryOfName(i) >= 0 ? 1 : 0;
    EXPECT_EQ(named, 79) << "every program name but the absent ones and the four letters";
    // Index 85 maps to nothing although entry 85 exists; -1 and kFilterShaderNameCount, just
    // outside the table, give -1 too.
    for (int absent : {7, 45, 62, 82, 83, 84, 85, -1, kFilterShaderNameCount})
        EXPECT_EQ(ImageFilter_D3D9_EntryOfName(absent), -1) << absent;
}

}  // namespace
