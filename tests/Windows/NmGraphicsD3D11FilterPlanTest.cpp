// The Direct3D 11 filter back end's decisions as tables: the shader name table and its slots,
// the pass plan, the pass target with its work slots and gathering, the work-graph cache index
// with the sides it refuses, and the channel mix's shader choice.
#include "NmGraphicsD3D11Filter.h"
#include "NmGraphicsD3D9Filter.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

using namespace Nimbal;

namespace {

// Walks every name index. Indices 0 to 85 that hold a name each get their own slot. Null names,
// and every index from 86 on, get -1.
TEST(D3D11FilterPlan, NamesFillTheirSlotsOncePerShader)
{
    int shaders = 0;
    std::set<int> slots;
    // The loop covers the whole table, so the check also reaches names past 85 that must stay
    // slotless.
    for (int i = 0; i < kD3D11FilterShaderNames; i++) {
        const int slot = ImageFilter_D3D11_SlotOfName(i);
        if (D3D11FilterShaderNames[i] == nullptr || i >= 86) {
            EXPECT_EQ(slot, -1) << i;
            continue;
        }
        shaders++;
        EXPECT_TRUE(slots.insert(slot).second) << "slot " << slot << " twice";
        EXPECT_TRUE(slot < 27 || slot > 28) << "the level filter's gamma entries";
    }
    // 86 indices from 0 to 85, minus the five null names checked next, leave 81 shaders.
    EXPECT_EQ(shaders, 81);
    for (int absent : {7, 22, 23, 49, 66})
        EXPECT_EQ(D3D11FilterShaderNames[absent], nullptr) << absent;
    // Index 89 holds a name, yet the loop above still expects -1 for it, because it lies past 85.
    EXPECT_STREQ(D3D11FilterShaderNames[89], "A");
    const struct
    {
        int Name, Slot;
        const char *Member;
    } rows[] = {
        {0, 22, "Mono.pso"},          {2, 1, "Gauss_16Pixel_PS.pso"},      {4, 13, "DownScaleX2.pso"},
        {14, 9, "BrightClipFillGreater.pso"}, {15, 10, "BrightClipFillGreater_PMA.pso"},
        {21, 19, "Hsb_HSB_HLOCK_PMA.pso"},   {27, 26, "Level_PMA.pso"}, {44, 45, "SSAO.pso"},
        {46, 47, "SSAO_MIX.pso"},     {47, 49, "FloatColorScale.pso"},   {48, 50, "BasBF_Normal.pso"},
        {83, 85, "BasBF_Mask_PMA.pso"}, {85, 87, "RGBAMix_Base_PMA.pso"},
    };
    // Slots are not the name indices shifted by a fixed amount. Name 0 lands on slot 22, and names
    // 44 to 48 land two or three slots higher.
    for (const auto &r : rows) {
        EXPECT_EQ(ImageFilter_D3D11_SlotOfName(r.Name), r.Slot) << r.Member;
        EXPECT_STREQ(D3D11FilterShaderNames[r.Name], r.Member);
    }
}

// Pass count comes from the filter kind. The work flag is also raised for a one-pass kind when
// either the source or the destination position is not at the origin.
TEST(D3D11FilterPlan, PassesAndWorkFlagFollowTheKindAndThePlace)
{
    const struct
    {
        int IsBlend, Kind, SrcX, SrcY, DestX, DestY, Passes, Work;
    } rows[] = {
        {1, NM_IMAGEFILTER_GAUSS, 0, 0, 0, 0, 1, 0},    // a blend kind 1 is the channel mix
        {0, NM_IMAGEFILTER_GAUSS, 0, 0, 0, 0, 2, 1},
        {0, NM_IMAGEFILTER_SSAO, 0, 0, 0, 0, 3, 1},
        {0, NM_IMAGEFILTER_MONO, 0, 0, 0, 0, 1, 0},
        {0, NM_IMAGEFILTER_MONO, 4, 0, 0, 0, 1, 1},
        {0, NM_IMAGEFILTER_MONO, 0, 0, 0, 3, 1, 1},
    };
    for (const auto &r : rows) {
        // The first row expects one pass and no work flag for a blend of the gauss kind, though
        // the same kind unblended expects two passes.
        const D3D11_FILTER_PLAN plan = ImageFilter_D3D11_PlanRun(r.IsBlend, r.Kind, r.SrcX, r.SrcY, r.DestX, r.DestY);
        EXPECT_EQ(plan.PassCount, r.Passes) << r.IsBlend << "/" << r.Kind;
        EXPECT_EQ(plan.WorkFlag, r.Work) << r.IsBlend << "/" << r.Kind;
    }
}

// -1 in either slot means no work graph or no gathering. Only the last pass of a multi-pass run
// writes straight into a drawable destination that differs from its source, and an in-place run
// ends in work slot 1 to be copied back.
TEST(D3D11FilterPlan, PassTargetsFollowTheWorkFlagParityAndTheDestination)
{
    struct ROW
    {
        const char *What;
        D3D11_TARGET_FACTS Facts;
        int WorkSlot, GatherSlot;
    };
    // SourceIsGraph, DestIsGraph, DestIsSource, DestDrawable, WorkFlag, PassIndex, PassCount, SinglePiece,
    // EdgeInsideTexture
    const ROW rows[] = {
        {"in place: a work graph, copied back", {1, 1, 1, 1, 0, 0, 1, 1, 0}, 1, -1},
        {"into another drawable graph", {1, 1, 0, 1, 0, 0, 1, 1, 0}, -1, -1},
        {"into a graph that cannot be drawn", {1, 1, 0, 0, 0, 0, 1, 1, 0}, 1, -1},
        {"blur pass 0 into another graph", {1, 1, 0, 1, 1, 0, 2, 1, 0}, 0, -1},
        {"blur pass 1 into another graph", {1, 1, 0, 1, 1, 1, 2, 1, 0}, -1, -1},
        {"in-place blur pass 1", {1, 1, 1, 1, 1, 1, 2, 1, 0}, 1, -1},
        {"occlusion pass 0", {1, 1, 0, 1, 1, 0, 3, 1, 0}, -1, -1},
        {"occlusion pass 1", {1, 1, 0, 1, 1, 1, 3, 1, 0}, 0, -1},
        {"occlusion pass 2", {1, 1, 0, 1, 1, 2, 3, 1, 0}, -1, -1},
        {"a split source into another graph", {1, 1, 0, 1, 0, 0, 1, 0, 0}, -1, 0},
        {"a split source, blur pass 0", {1, 1, 0, 1, 1, 0, 2, 0, 0}, 0, 1},
        {"a split source in place", {1, 1, 1, 1, 0, 0, 1, 0, 0}, 1, 0},
        {"a split source is gathered on pass 0 only", {1, 1, 0, 1, 1, 1, 2, 0, 0}, -1, -1},
        {"onto the screen", {1, 0, 0, 1, 0, 0, 1, 1, 0}, -1, -1},
        {"from a shadow map into itself", {0, 0, 1, 1, 0, 0, 1, 1, 0}, -1, -1},
        {"a blur short of its texture's sides is gathered on pass 0", {1, 1, 0, 1, 1, 0, 2, 1, 1}, 0, 1},
        {"and read as it is on pass 1", {1, 1, 0, 1, 1, 1, 2, 1, 1}, -1, -1},
    };
    // Occlusion runs three passes: the middle one goes through work slot 0, and passes 0 and 2 use
    // none.
    for (const ROW &r : rows) {
        const D3D11_TARGET_PLAN plan = ImageFilter_D3D11_PlanTarget(r.Facts);
        EXPECT_EQ(plan.WorkSlot, r.WorkSlot) << r.What;
        EXPECT_EQ(plan.GatherSlot, r.GatherSlot) << r.What;
    }
}

TEST(D3D11FilterPlan, WorkGraphsArePowersOfTwoAndSidesPastTheCacheAreRefused)
{
    // Index = ((float x 18 + width exponent) x 18 + height exponent) x 2 + slot.
    EXPECT_EQ(ImageFilter_D3D11_WorkCacheIndex(0, 300, 200, 0), (9 * 18 + 8) * 2);
    // 300 x 200 above shares this entry, since sides round up to powers of two: 512 = 2^9 and 256
    // = 2^8 give (9 x 18 + 8) x 2 = 340.
    EXPECT_EQ(ImageFilter_D3D11_WorkCacheIndex(0, 512, 256, 0), (9 * 18 + 8) * 2);
    EXPECT_EQ(ImageFilter_D3D11_WorkCacheIndex(1, 1, 0, 1), 18 * 18 * 2 + 1);
    // Exponent 17 on both sides with float and slot 1 gives ((18 + 17) x 18 + 17) x 2 + 1 = 1295,
    // the last of 1296 entries.
    EXPECT_EQ(ImageFilter_D3D11_WorkCacheIndex(1, 1 << 17, 1 << 17, 1), kD3D11WorkCacheEntries - 1);
    const struct
    {
        int Width, Height, Slot;
    } refused[] = {
        {(1 << 17) + 1, 1, 0}, {1, (1 << 17) + 1, 0}, {INT_MAX, 1, 0}, {1, INT_MAX, 1}, {1 << 30, 1 << 30, 0},
        {16, 16, 2},           {16, 16, -1},
    };
    // Refused are sides past 2^17, sides whose rounding would pass the int range, and slots other
    // than 0 and 1.
    for (const auto &r : refused)
        EXPECT_EQ(ImageFilter_D3D11_WorkCacheIndex(0, r.Width, r.Height, r.Slot), -1)
            << r.Width << " x " << r.Height << " slot " << r.Slot;
}

// Three outcomes are checked: a named pack shader, a numbered table entry at 128 plus its index,
// or the general shader. The general shader is slot 86, or 87 with premultiplied alpha.
TEST(D3D11FilterPlan, ChannelMixChoosesThePackANamedShaderOrTheGeneralOne)
{
    const struct
    {
        int Selectors[4];
        int Pma, SameLayout;
        int Swap, TableIndex, Slot;
        const char *Name;
    } rows[] = {
        {{0, 1, 2, 7}, 0, 1, 0, -1, 94, "RGBAMix_SRSGSBBA.pso"},
        {{4, 5, 6, 3}, 0, 1, 1, -1, 94, "RGBAMix_SRSGSBBA.pso"},
        {{0, 0, 0, 7}, 0, 1, 0, -1, 102, "RGBAMix_SRSRSRBA.pso"},
        {{5, 5, 5, 0}, 1, 1, 1, -1, 96 + 1 + 2 * (0 + 4 * 1), "RGBAMix_SGSGSGBR_PMA.pso"},
        {{0, 1, 2, 3}, 0, 1, 0, 54, 128 + 54, ""},
        {{4, 5, 6, 7}, 1, 1, 1, 55, 128 + 55, ""},
        {{0, 1, 2, 3}, 0, 0, 0, -1, 86, "RGBAMix_Base.pso"},
        {{0, 1, 2, 9}, 1, 1, 0, -1, 87, "RGBAMix_Base_PMA.pso"},
        {{0, 1, 4, 3}, 0, 1, 0, -1, 86, "RGBAMix_Base.pso"},
    };
    for (const auto &r : rows) {
        // Entries share the name table's slot numbers. Entry 87 here is the same
        // RGBAMix_Base_PMA.pso that name 85 maps to.
        const CHANNEL_MIX_CHOICE c = ImageFilter_D3D9_ChooseChannelMix(r.Selectors, r.Pma, r.SameLayout);
        const std::string what = std::to_string(r.Selectors[0]) + std::to_string(r.Selectors[1]) +
                                 std::to_string(r.Selectors[2]) + std::to_string(r.Selectors[3]);
        EXPECT_EQ(c.Swap, r.Swap) << what;
        EXPECT_EQ(c.TableIndex, r.TableIndex) << what;
        EXPECT_EQ(c.Entry, r.Slot) << what;
        // Table rows carry an empty name, so the name is compared only when no table index was
        // chosen.
        if (r.TableIndex < 0) {
            EXPECT_STREQ(c.Name, r.Name) << what;
        }
    }
}

}  // namespace
