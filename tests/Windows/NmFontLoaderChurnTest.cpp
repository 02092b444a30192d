// Fonts made on the loader threads while the main thread deletes others and draws with them, on
// the software renderer, Direct3D 9Ex and Direct3D 11: a sequence of faces, sizes and types
// drawn from a fixed seed, with the main thread pumping messages every step, leaves the engine
// heap whole and no font or block behind. Two kinds of deletion: only fonts whose load has
// ended, and any font, loading or not.
#include "NmFont.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "Nimbal.h"

#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Nimbal;

namespace {

// Few faces and sizes, so that the loader threads often make the same platform font at once (as
// a program that loads its fonts together does); the types differ in edge and anti-aliasing
// only, which the platform font does not. Char set -1 has the face looked up first.
const wchar_t *const kFaces[] = {L"IPAGothic", nullptr};
const int kSizes[] = {16, 24};
const int kTypes[] = {NM_FONTTYPE_NORMAL, NM_FONTTYPE_EDGE, NM_FONTTYPE_ANTIALIASING, NM_FONTTYPE_ANTIALIASING_EDGE};
const int kCharSets[] = {1, -1};

constexpr int kSteps = 600;
constexpr size_t kMaxLive = 64;
constexpr const wchar_t *kText = L"Font あいう 123";

template <typename T, size_t N> T Pick(std::mt19937 &random, const T (&values)[N])
{
    return values[random() % N];
}

struct CHURN_COUNTS
{
    int Made = 0;
    int Deleted = 0;
    int Drawn = 0;
};

CHURN_COUNTS Churn(std::mt19937 &random, bool onlyFinished)
{
    CHURN_COUNTS counts;
    std::vector<int> live;
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    for (int step = 0; step < kSteps; step++) {
        if (live.size() < kMaxLive && random() % 4 != 0) {
            const int font = CreateFontToHandle(&param, Pick(random, kFaces), Pick(random, kSizes), -1,
                                                Pick(random, kTypes), Pick(random, kCharSets), 2, 0,
                                                -1, 1);
            if (font != -1) {
                live.push_back(font);
                counts.Made++;
            }
        }
        if (!live.empty() && random() % 2 == 0) {
            const size_t at = random() % live.size();
            if (!onlyFinished || Handle_IsASyncLoading(live[at]) == 0) {
                counts.Deleted += Handle_Delete(live[at], 0, 0) == 0;
                live.erase(live.begin() + ptrdiff_t(at));
            }
        }
        if (!live.empty()) {
            const int font = live[random() % live.size()];
            if (Handle_IsASyncLoading(font) == 0)
                counts.Drawn += DrawTextWithFontW(10, 10, kText, -1, MakeScreenColor(255, 255, 255), font, 0, 0) == 0;
        }
        if (step % 32 == 31)
            PresentScreen();
        ProcessWindowMessages();
    }
    EXPECT_TRUE(NimbalTest::SettleQueuedLoads(100000));
    for (int font : live)
        Handle_Delete(font, 0, 0);
    return counts;
}

}  // namespace

TEST(FontLoaderChurn, FontsMadeOnLoaderThreadsWhileOthersAreDeletedKeepTheHeapWhole)
{
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalFontLoaderChurnTest"));
        // The default font's glyphs and what the renderer keeps after its first text are no churn's.
        EXPECT_EQ(DrawTextWithFontW(10, 10, kText, -1, MakeScreenColor(255, 255, 255), -2, 0, 0), 0);
        EXPECT_EQ(PresentScreen(), 0);
        for (const bool onlyFinished : {true, false}) {
            SCOPED_TRACE(onlyFinished ? "deleting fonts whose load has ended" : "deleting any font");
            std::mt19937 random(onlyFinished ? 7001u : 7002u);
            const int blocks = Memory_GetBlockCount();
            const CHURN_COUNTS counts = Churn(random, onlyFinished);
            // The sequence is fixed: these only show that it did what it is for.
            EXPECT_GT(counts.Made, kSteps / 4);
            EXPECT_GT(counts.Deleted, kSteps / 8);
            EXPECT_GT(counts.Drawn, kSteps / 8);
            EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_FONT].LiveCount, 1) << "only the default font is left";
            EXPECT_EQ(Memory_CheckHeaps(), 0);
            EXPECT_EQ(Memory_GetBlockCount() - blocks, 0) << "blocks kept";
        }
        EXPECT_EQ(ShutdownEngine(), 0);
    }
}
