// A font made on a loader thread leaves the program's settings for new graphs alone, on the
// software renderer, Direct3D 9Ex and Direct3D 11: while the font's cache texture is being made
// the program reads its own reset setting, makes a graph with it and changes it, and afterwards
// its last value is still in force and each graph goes with a mode change or outlives it as the
// setting was when the graph was made.
//
// On the devices the loader is held inside the creation of the font's texture (through the
// renderer's table) until the program has taken its steps, so the steps always fall between
// whatever the font's set-up does before and after that texture. Software fonts draw from
// memory and make no texture: there the steps run beside the load, and the program's settings
// must hold all the same.
//
// The handle value the program has set for its next graph is the program's alone as well: a
// font's graphs, made at once or on a loader, never take it.
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmHandle.h"
#include "Nimbal.h"

#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestLoaderGate.h"
#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

using namespace Nimbal;

namespace {

NimbalTest::LoaderGate Gate;
const GRAPHICS_BACKEND_TABLE *RendererTable = nullptr;

// The renderer's texture creation; the first one a loader asks for waits at the gate.
int HeldCreateGraphTextures(GRAPH_TEXSET *set, int async)
{
    if (async != 0)
        Gate.Enter();
    return RendererTable->Graphics_Backend_CreateGraphTextures(set, async);
}

// While it lives, the renderer's table with the held texture creation is installed and the gate
// armed; it lets the loader go and puts the renderer's own table back however the test leaves.
class HELD_TEXTURES
{
public:
    HELD_TEXTURES()
    {
        Kind = ActiveGraphicsBackend;
        RendererTable = Graphics_Backend_GetTable(Kind);
        if (RendererTable == nullptr)
            return;
        Table = *RendererTable;
        Table.Graphics_Backend_CreateGraphTextures = HeldCreateGraphTextures;
        Graphics_Backend_InstallTable(Kind, &Table);
        Gate.Arm();
    }
    ~HELD_TEXTURES()
    {
        Gate.Release();
        if (RendererTable != nullptr)
            Graphics_Backend_InstallTable(Kind, RendererTable);
    }
    HELD_TEXTURES(const HELD_TEXTURES &) = delete;
    HELD_TEXTURES &operator=(const HELD_TEXTURES &) = delete;

    bool Installed() const { return RendererTable != nullptr; }

private:
    int Kind = 0;
    GRAPHICS_BACKEND_TABLE Table = {};
};

struct RENDERER_CASE
{
    const NimbalTest::TestRenderer &Renderer;
    bool MakesTextures;   // the font's cache is a texture (with an edge sub-graph for edge fonts)
};
const RENDERER_CASE kCases[] = {
    {NimbalTest::kTestRenderers[0], false},
    {NimbalTest::kTestRenderers[1], true},
    {NimbalTest::kTestRenderers[2], true},
};

bool GraphExists(int graph)
{
    int width = 0, height = 0;
    return QueryImageSize(graph, &width, &height) == 0;
}

// What the program sees of its own setting and graphs.
struct OUTCOME
{
    int SettingWhileLoading;      // GetNewGraphDeleteOnReset while the font is made
    int SettingAfterwards;        // after the program changed it meanwhile
    bool MadeMeanwhileKept;       // made while the setting was 1: goes with a mode change
    bool MadeAfterwardsKept;      // made after the program set 0: outlives it
    bool operator==(const OUTCOME &o) const
    {
        return SettingWhileLoading == o.SettingWhileLoading && SettingAfterwards == o.SettingAfterwards &&
               MadeMeanwhileKept == o.MadeMeanwhileKept && MadeAfterwardsKept == o.MadeAfterwardsKept;
    }
};

void PrintTo(const OUTCOME &o, std::ostream *out)
{
    *out << "{while loading " << o.SettingWhileLoading << ", afterwards " << o.SettingAfterwards
         << ", made meanwhile kept " << o.MadeMeanwhileKept << ", made afterwards kept " << o.MadeAfterwardsKept << "}";
}

// Which graph took the handle value the program had set for its next graph.
struct PRESET_OUTCOME
{
    bool ProgramsGraphTookIt;   // the program's sub-graph made after the font
    bool FontsGraphTookIt;      // the font's cache texture or its edge sub-graph
    bool operator==(const PRESET_OUTCOME &o) const
    {
        return ProgramsGraphTookIt == o.ProgramsGraphTookIt && FontsGraphTookIt == o.FontsGraphTookIt;
    }
};

void PrintTo(const PRESET_OUTCOME &o, std::ostream *out)
{
    *out << "{program's graph took it " << o.ProgramsGraphTookIt << ", font's graph took it " << o.FontsGraphTookIt
         << "}";
}

}  // namespace

TEST(FontLoaderSettings, AFontMadeOnALoaderLeavesTheProgramsResetSettingAlone)
{
    NimbalTest::WriteTestFile(L"plain.png", NimbalTest::EncodePng(4, 4, std::vector<uint32_t>(16, 0xFF336699u)));
    const OUTCOME expected = {1, 0, false, true};
    std::vector<OUTCOME> outcomes;
    for (const RENDERER_CASE &c : kCases) {
        SCOPED_TRACE(c.Renderer.Name);
        ASSERT_EQ(SetScreenMode(320, 240, 32, 0), 0);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(c.Renderer, L"NimbalFontLoaderSettingsTest"));
        std::optional<HELD_TEXTURES> held;
        if (c.MakesTextures) {
            held.emplace();
            ASSERT_TRUE(held->Installed());
        }
        SetNewGraphDeleteOnReset(1);
        FONT_CREATE_PARAM param;
        Font_InitCreateParams(&param);
        const int font = CreateFontToHandle(&param, nullptr, 24, -1, NM_FONTTYPE_ANTIALIASING_EDGE, 1, 2, 0, -1, 1);
        EXPECT_NE(font, -1);
        if (held) {
            EXPECT_TRUE(Gate.WaitUntilHeld()) << "the font's texture was never made on the loader";
        }

        OUTCOME outcome = {};
        outcome.SettingWhileLoading = GetNewGraphDeleteOnReset();
        const int madeMeanwhile = LoadGraphFromFile("plain.png", 0);
        SetNewGraphDeleteOnReset(0);
        Gate.Release();
        EXPECT_TRUE(NimbalTest::SettleQueuedLoads(100000));
        outcome.SettingAfterwards = GetNewGraphDeleteOnReset();
        const int madeAfterwards = LoadGraphFromFile("plain.png", 0);
        SetNewGraphDeleteOnReset(1);
        EXPECT_GT(madeMeanwhile, 0);
        EXPECT_GT(madeAfterwards, 0);

        // The font is whole and draws from its texture on the devices.
        const FONT_HANDLE_DATA *data = Font_GetHandleData(font);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->UseTextureCache, c.MakesTextures ? 1 : 0);
        EXPECT_EQ(DrawTextWithFontW(10, 10, L"Font 123", -1, MakeScreenColor(255, 255, 255), font, 0, 0), 0);
        EXPECT_EQ(PresentScreen(), 0);

        EXPECT_EQ(SetScreenMode(400, 300, 32, 0), 0);
        outcome.MadeMeanwhileKept = GraphExists(madeMeanwhile);
        outcome.MadeAfterwardsKept = GraphExists(madeAfterwards);
        EXPECT_EQ(outcome, expected);
        outcomes.push_back(outcome);

        held.reset();
        EXPECT_EQ(ShutdownEngine(), 0);
    }
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[1], outcomes[0]) << "Direct3D 9Ex against software";
    EXPECT_EQ(outcomes[2], outcomes[0]) << "Direct3D 11 against software";
}

TEST(FontLoaderSettings, OnlyTheProgramsOwnGraphTakesTheHandleValueItSetForItsNextGraph)
{
    NimbalTest::WriteTestFile(L"plain.png", NimbalTest::EncodePng(4, 4, std::vector<uint32_t>(16, 0xFF336699u)));
    const PRESET_OUTCOME expected = {true, false};
    std::vector<PRESET_OUTCOME> outcomes;
    for (const RENDERER_CASE &c : kCases) {
        SCOPED_TRACE(c.Renderer.Name);
        ASSERT_EQ(SetScreenMode(320, 240, 32, 0), 0);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(c.Renderer, L"NimbalFontLoaderSettingsTest"));
        for (const bool onALoader : {false, true}) {
            SCOPED_TRACE(onALoader ? "font made on a loader" : "font made at once");
            // A free handle value below a live graph, so that only a graph given it takes it.
            const int freed = LoadGraphFromFile("plain.png", 0);
            const int below = LoadGraphFromFile("plain.png", 0);
            ASSERT_GT(freed, 0);
            ASSERT_GT(below, 0);
            ASSERT_EQ(Handle_Delete(freed, 0, 0), 0);

            // Made at once, the font comes after the value is set; made on a loader, the value
            // is set while the loader makes the font's texture (beside the load on software).
            std::optional<HELD_TEXTURES> held;
            if (onALoader && c.MakesTextures) {
                held.emplace();
                ASSERT_TRUE(held->Installed());
            }
            if (!onALoader)
                GraphCreateSettings.PresetHandle = freed;
            FONT_CREATE_PARAM param;
            Font_InitCreateParams(&param);
            const int font = CreateFontToHandle(&param, nullptr, 24, -1, NM_FONTTYPE_ANTIALIASING_EDGE, 1, 2, 0, -1,
                                                onALoader ? 1 : 0);
            EXPECT_NE(font, -1);
            if (held) {
                EXPECT_TRUE(Gate.WaitUntilHeld()) << "the font's texture was never made on the loader";
            }
            GraphCreateSettings.PresetHandle = freed;
            held.reset();
            EXPECT_TRUE(NimbalTest::SettleQueuedLoads(100000));
            const int programs = CreateSubGraph(1, 1, 2, 2, below);
            GraphCreateSettings.PresetHandle = 0;

            const FONT_HANDLE_DATA *data = Font_GetHandleData(font);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->UseTextureCache, c.MakesTextures ? 1 : 0);
            if (c.MakesTextures) {
                EXPECT_TRUE(GraphExists(data->CacheGraph));
                EXPECT_TRUE(GraphExists(data->CacheEdgeGraph));
            }
            EXPECT_EQ(DrawTextWithFontW(10, 10, L"Font 123", -1, MakeScreenColor(255, 255, 255), font, 0, 0), 0);
            EXPECT_EQ(PresentScreen(), 0);
            EXPECT_TRUE(GraphExists(programs));
            const PRESET_OUTCOME outcome = {programs == freed,
                                            data->CacheGraph == freed || data->CacheEdgeGraph == freed};
            EXPECT_EQ(outcome, expected);
            outcomes.push_back(outcome);
            Handle_Delete(font, 0, 0);
        }
        EXPECT_EQ(ShutdownEngine(), 0);
    }
    ASSERT_EQ(outcomes.size(), 6u);
    for (size_t i = 2; i < outcomes.size(); i++)
        EXPECT_EQ(outcomes[i], outcomes[i % 2]) << (i < 4 ? "Direct3D 9Ex" : "Direct3D 11") << " against software";
}
