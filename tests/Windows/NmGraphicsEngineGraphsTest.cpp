// Graphs the engine makes for itself leave the handle values the program has set for its next
// graphs to the program, on the software renderer, Direct3D 9Ex and Direct3D 11: the window's
// background image, painted while the program has a value set, and the built-in fallback glyphs,
// made while it has an array of 128 values set, take any free handle, and the program's own next
// graph and cells get the values. Nor do the engine's graphs keep a copy of the program's value
// array (a background repaint, a movie's plane graph, a model's built-in graph): the heap's block
// count is back once the program clears its values and the graphs are deleted.
#include "NmBaseImage.h"
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmModel.h"
#include "NmMovie.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ostream>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kGlyphCount = 128;

// `count` free handle values below a live graph (put in *live), so that only a graph given one
// of them takes it: any other graph goes above the live one.
std::vector<int> FreeValuesBelowALiveGraph(int count, int *live)
{
    std::vector<int> values;
    for (int i = 0; i < count; i++)
        values.push_back(LoadGraphFromFile("plain.png", 0));
    *live = LoadGraphFromFile("plain.png", 0);
    for (int value : values)
        Handle_Delete(value, 0, 0);
    return values;
}

// The program's settings for its next graphs: one value, and an array of values for cells.
void SetProgramsValues(int single, const std::vector<int> &cells)
{
    NM_FREE(GraphCreateSettings.PresetHandles);
    GraphCreateSettings.PresetHandles = nullptr;
    GraphCreateSettings.PresetHandleCount = 0;
    if (!cells.empty()) {
        GraphCreateSettings.PresetHandles = static_cast<int *>(NM_ALLOC(cells.size() * sizeof(int)));
        std::copy(cells.begin(), cells.end(), GraphCreateSettings.PresetHandles);
        GraphCreateSettings.PresetHandleCount = int(cells.size());
    }
    GraphCreateSettings.PresetHandle = single;
}

void ClearProgramsValues()
{
    SetProgramsValues(0, {});
}

// A green background image for the window, painted as while the window is inactive.
void GiveTheWindowABackgroundImage()
{
    WINDOW_SYSTEM_STATE &w = WindowState;
    ASSERT_EQ(AllocBaseImageX8R8G8B8(16, 12, &w.BackImage), 0);
    for (int y = 0; y < w.BackImage.Height; y++)
        for (int x = 0; x < w.BackImage.Width; x++)
            reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(w.BackImage.Pixels) + y * w.BackImage.Pitch)[x] =
                0xFF00C800u;
    w.HasBackImage = 1;
    w.BackImageGraph = 0;
}

void TakeTheBackgroundImageAway()
{
    WINDOW_SYSTEM_STATE &w = WindowState;
    if (w.BackImageGraph > 0)
        Handle_Delete(w.BackImageGraph, 0, 0);
    FreeBaseImage(&w.BackImage);
    w.HasBackImage = 0;
    w.BackImageGraph = 0;
}

// Which graphs took the values the program had set.
struct VALUES_OUTCOME
{
    bool BackgroundTookTheValue;
    int GlyphsOnTheArray;          // fallback glyphs made on one of the array's values
    bool ProgramsGraphGotTheValue;
    int ProgramsCellsOnTheArray;   // the program's cells made on their own entry of the array
    bool operator==(const VALUES_OUTCOME &o) const
    {
        return BackgroundTookTheValue == o.BackgroundTookTheValue && GlyphsOnTheArray == o.GlyphsOnTheArray &&
               ProgramsGraphGotTheValue == o.ProgramsGraphGotTheValue &&
               ProgramsCellsOnTheArray == o.ProgramsCellsOnTheArray;
    }
};

void PrintTo(const VALUES_OUTCOME &o, std::ostream *out)
{
    *out << "{background took the value " << o.BackgroundTookTheValue << ", glyphs on the array "
         << o.GlyphsOnTheArray << ", program's graph got the value " << o.ProgramsGraphGotTheValue
         << ", program's cells on the array " << o.ProgramsCellsOnTheArray << "}";
}

}  // namespace

TEST(EngineGraphs, LeaveTheHandleValuesTheProgramSetToItsOwnNextGraphs)
{
    NimbalTest::WriteTestFile(L"plain.png", NimbalTest::EncodePng(4, 4, std::vector<uint32_t>(16, 0xFF336699u)));
    NimbalTest::WriteTestFile(L"cells.png", NimbalTest::EncodePng(16, 8, std::vector<uint32_t>(128, 0xFF996633u)));
    const VALUES_OUTCOME expected = {false, 0, true, kGlyphCount};
    std::vector<VALUES_OUTCOME> outcomes;
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_EQ(SetScreenMode(320, 240, 32, 0), 0);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalEngineGraphsTest"));
        int live = -1;
        const std::vector<int> values = FreeValuesBelowALiveGraph(1 + kGlyphCount, &live);
        const std::vector<int> cells(values.begin() + 1, values.end());
        SetProgramsValues(values[0], cells);

        // The engine's graphs: the background image, painted, and the glyphs of the built-in
        // font that stands in for the default font.
        ASSERT_NO_FATAL_FAILURE(GiveTheWindowABackgroundImage());
        EXPECT_EQ(Window_PaintBackImage(nullptr), 0);
        EXPECT_NE(Graphics_Image_LookupGraph(WindowState.BackImageGraph, 0), nullptr);
        if (DefaultFontHandle > 0)
            Handle_Delete(DefaultFontHandle, 0, 0);
        EXPECT_EQ(Font_MakeFallbackDefault(), 0);

        // The program's own graph and cells.
        const int programs = LoadGraphFromFile("plain.png", 0);
        std::vector<int> programsCells(kGlyphCount, -1);
        EXPECT_EQ(LoadDivGraphFromFile("cells.png", kGlyphCount, 16, 8, 1, 1, programsCells.data(), 0, 0, 0), 0);
        ClearProgramsValues();

        VALUES_OUTCOME outcome = {WindowState.BackImageGraph == values[0], 0, programs == values[0], 0};
        for (int glyph : FontModuleState.FallbackGlyphs) {
            int width = 0, height = 0;
            EXPECT_EQ(QueryImageSize(glyph, &width, &height), 0);
            outcome.GlyphsOnTheArray += std::count(cells.begin(), cells.end(), glyph) != 0 ? 1 : 0;
        }
        for (int i = 0; i < kGlyphCount; i++)
            outcome.ProgramsCellsOnTheArray += programsCells[size_t(i)] == cells[size_t(i)] ? 1 : 0;
        EXPECT_EQ(outcome, expected);
        outcomes.push_back(outcome);

        TakeTheBackgroundImageAway();
        Handle_Delete(programs, 0, 0);
        for (int cell : programsCells)
            Handle_Delete(cell, 0, 0);
        Handle_Delete(live, 0, 0);
        EXPECT_EQ(ShutdownEngine(), 0);
    }
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[1], outcomes[0]) << "Direct3D 9Ex against software";
    EXPECT_EQ(outcomes[2], outcomes[0]) << "Direct3D 11 against software";
}

TEST(EngineGraphs, KeepNoCopyOfTheProgramsValueArray)
{
    // Each maker makes the engine's graphs and deletes them again.
    struct MAKER
    {
        const char *Name;
        std::function<void()> MakeAndDelete;
    };
    const MAKER makers[] = {
        {"a repaint of the window's background image",
         [] {
             ASSERT_NO_FATAL_FAILURE(GiveTheWindowABackgroundImage());
             EXPECT_EQ(Window_PaintBackImage(nullptr), 0);
             EXPECT_EQ(Window_PaintBackImage(nullptr), 0);
             TakeTheBackgroundImageAway();
         }},
        {"a movie's plane graph",
         [] {
             int plane = -1;
             Movie_PlaneGraph(&plane, 1, 16, 16, 0);
             Handle_Delete(plane, 0, 0);
         }},
        {"a model's built-in grey ramp",
         [] {
             const int ramp = NMD_CreateGreyRampGraph();
             EXPECT_GT(ramp, 0);
             Handle_Delete(ramp, 0, 0);
         }},
    };
    const std::vector<int> anyValues(kGlyphCount, 0x7FFF);
    std::vector<int> kept;   // blocks left by each maker, renderer after renderer
    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_EQ(SetScreenMode(320, 240, 32, 0), 0);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NimbalEngineGraphsTest"));
        for (const MAKER &maker : makers) {
            SCOPED_TRACE(maker.Name);
            // Once without values, so that whatever the renderer keeps from a first use is made.
            maker.MakeAndDelete();
            const int blocks = Memory_GetBlockCount();
            SetProgramsValues(0, anyValues);
            maker.MakeAndDelete();
            ClearProgramsValues();
            EXPECT_EQ(Memory_GetBlockCount() - blocks, 0) << "blocks kept";
            kept.push_back(Memory_GetBlockCount() - blocks);
        }
        EXPECT_EQ(Memory_CheckHeaps(), 0);
        EXPECT_EQ(ShutdownEngine(), 0);
    }
    ASSERT_EQ(kept.size(), 3 * std::size(makers));
    for (size_t i = std::size(makers); i < kept.size(); i++)
        EXPECT_EQ(kept[i], kept[i % std::size(makers)])
            << (i < 2 * std::size(makers) ? "Direct3D 9Ex" : "Direct3D 11") << " against software, "
            << makers[i % std::size(makers)].Name;
}
