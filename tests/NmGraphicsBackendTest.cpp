// Renderer interface: every dispatcher reaches the active renderer's table with its
// arguments unchanged, or gives its no-renderer result; the dispatchers with logic of their
// own (draw colour, front-screen timer, depth check, fixed answers).
#include "NmGraphics.h"
#include "NmGraphicsBackendWin.h"
#include "NmWindow.h"

#include "NmRecordingRenderer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <type_traits>

using namespace Nimbal;
using NimbalTest::RecordingRenderer;

namespace {

// Calls a dispatcher with every argument value-initialised (0, null); 0 for void ones.
template <typename Result, typename... Params>
int CallDefault(Result (*dispatcher)(Params...))
{
    // void dispatchers cannot be converted to int, so this branch only calls them.
    if constexpr (std::is_void_v<Result>) {
        dispatcher(Params{}...);
        return 0;
    } else {
        return int(dispatcher(Params{}...));
    }
}

// Calls every generated dispatcher once; returns how many there are.
int CallEveryOperation(std::vector<int> *results)
{
    int count = 0;
// NM_GRAPHICS_BACKEND_OPS applies the given macro to each operation in a fixed order. This and the
// other expansions in this file rely on that shared order to line up calls, results and checks by
// index.
#define NM_CALL_ONE(Result, Stem, Params, Args, None)                                                     \
    results->push_back(CallDefault(Stem##_Win));                                                           \
    count++;
    NM_GRAPHICS_BACKEND_OPS(NM_CALL_ONE)
#undef NM_CALL_ONE
    return count;
}

void AnswerEverything(RecordingRenderer &renderer, int result)
{
// Sets the same answer for every operation stem, so any non-void dispatcher that reaches the
// renderer returns it.
#define NM_SET_ONE(Result, Stem, Params, Args, None) renderer.SetResult(#Stem, result);
    NM_GRAPHICS_BACKEND_OPS(NM_SET_ONE)
#undef NM_SET_ONE
}

struct GraphWithSet
{
    GRAPH_DATA Graph = {};
    // calloc zeroes the texture set, so DepthSurface starts at 0. The destructor frees it.
    GRAPH_TEXSET *Set = static_cast<GRAPH_TEXSET *>(std::calloc(1, sizeof(GRAPH_TEXSET)));
    GraphWithSet() { Graph.TexSet = Set; }
    ~GraphWithSet() { std::free(Set); }
};

}  // namespace

TEST(GraphicsBackend, WithoutARendererEveryOperationGivesItsNoRendererResult)
{
    RecordingRenderer renderer;
    AnswerEverything(renderer, 5);
    // None of these values is a renderer kind. Each dispatcher must return 0 without reaching the
    // recording table, even though the table answers 5.
    for (int kind : {0, 7, -1, 3}) {
        SCOPED_TRACE(kind);
        ActiveGraphicsBackend = kind;
        std::vector<int> results;
        CallEveryOperation(&results);
        for (int result : results)
            EXPECT_EQ(result, 0);
        EXPECT_TRUE(renderer.Calls().empty());
    }
    // Kind 2 with the Direct3D 11 renderer not built: its empty table answers for it.
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D11;
    std::vector<int> results;
    CallEveryOperation(&results);
    EXPECT_TRUE(renderer.Calls().empty());
    EXPECT_EQ(Graphics_Backend_IsDeviceValid_Win(), 0);
}

TEST(GraphicsBackend, EachKindReachesItsOwnTableOnceWithTheArguments)
{
    RecordingRenderer renderer;
    AnswerEverything(renderer, 5);
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        // Kind 2 needs its table installed here, while kind 1 reaches the recording renderer
        // without this step.
        if (kind == 2)
            Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D11, renderer.Table());
        ActiveGraphicsBackend = kind;
        renderer.ClearCalls();
        std::vector<int> results;
        const int count = CallEveryOperation(&results);
        // One recorded call per dispatcher, in the macro's order, so the index below pairs each
        // record with its stem.
        ASSERT_EQ(int(renderer.Calls().size()), count);
        int index = 0;
#define NM_CHECK_ONE(Result, Stem, Params, Args, None)                                                    \
    EXPECT_EQ(renderer.Calls()[index].rfind(#Stem "(", 0), 0u) << renderer.Calls()[index];                 \
    EXPECT_EQ(results[index], std::is_void_v<Result> ? 0 : 5) << #Stem;                                    \
    index++;
        NM_GRAPHICS_BACKEND_OPS(NM_CHECK_ONE)
#undef NM_CHECK_ONE
    }

    // Arguments arrive unchanged and in order.
    renderer.ClearCalls();
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D9;
    Graphics_Backend_DrawImageRotated_Win(10, -3, 10.75f, -3.5f, 1.5, 0.25, nullptr, nullptr, 1, 0, 1, 0);
    const tagRECT rect = {1, 2, 30, 40};
    Graphics_Backend_ClearTarget_Win(&rect);
    Graphics_Backend_DrawCircle_Win(5, 6, 7, 0xFF102030u, 1, 0, 0);
    // The records show floats at their exact values, null pointers as "null", and the rectangle's
    // four fields in order.
    EXPECT_EQ(renderer.Calls(), (std::vector<std::string>{
                                    "Graphics_Backend_DrawImageRotated(10, -3, 10.75, -3.5, 1.5, 0.25, null, null, 1, 0, 1, 0)",
                                    "Graphics_Backend_ClearTarget((1,2,30,40))",
                                    "Graphics_Backend_DrawCircle(5, 6, 7, 0xFF102030, 1, 0, 0)",
                                }));
}

TEST(GraphicsBackend, BlendModeAndTintMakeTheDirect3D9DrawColour)
{
    RecordingRenderer renderer;
    const GRAPHICS_DRAW_STATE saved = GraphicsDrawState;
    struct Case {
        int Mode, Param;
        uint32_t Tint, Expected;
    } cases[] = {
        {0, 128, 0xFFFFFF, 0xFFFFFFFF},   // no blending: opaque whatever the parameter
        {1, 128, 0xFFFFFF, 0x80FFFFFF},
        {1, 0x40, 0x102030, 0x40102030},
        {0, 0, 0x102030, 0xFF102030},
        {3, 0, 0xFFFFFF, 0x00FFFFFF},
    };
    // Each entry must rebuild the colour from GraphicsDrawState, so the arguments 1, 2, 3 of
    // SetDrawTint do not appear in the expected values.
    void (*entries[])() = {
        [] { Graphics_Backend_SetBlendMode_Win(GraphicsDrawState.BlendMode, GraphicsDrawState.BlendParam); },
        [] { Graphics_Backend_SetDrawTintPacked_Win(GraphicsDrawState.Tint); },
        [] { Graphics_Backend_SetDrawTint_Win(1, 2, 3); },
    };
    for (auto entry : entries) {
        for (const Case &c : cases) {
            GraphicsDrawState.BlendMode = c.Mode;
            GraphicsDrawState.BlendParam = c.Param;
            GraphicsDrawState.Tint = c.Tint;
            // A sentinel colour, so an entry that skipped the update would fail the comparison.
            renderer.DrawColor = 0x12345678;
            entry();
            EXPECT_EQ(renderer.DrawColor, c.Expected) << c.Mode << " " << c.Param;
        }
    }
    // Other kinds leave the Direct3D 9 colour alone; Direct3D 11 refreshes its own.
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D11, renderer.Table());
    for (int kind : {0, 2}) {
        ActiveGraphicsBackend = kind;
        renderer.DrawColor = 0x12345678;
        Graphics_Backend_SetBlendMode_Win(1, 128);
        EXPECT_EQ(renderer.DrawColor, 0x12345678u);
    }
    // The only call this renderer records in the whole test is kind 2's refresh.
    EXPECT_EQ(renderer.Calls(), std::vector<std::string>{"Graphics_D3D11_RefreshDrawColor()"});
    // Restores the shared draw state so later tests see it unchanged.
    GraphicsDrawState = saved;
}

TEST(GraphicsBackend, FixedAnswersAndTheDepthBufferCheck)
{
    RecordingRenderer renderer;
    renderer.SetResult("Graphics_Backend_ReleaseConstantBuffer", 3);
    renderer.SetResult("Graphics_Backend_SetDialogBoxMode", 4);
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D11, renderer.Table());

    // Direct3D 9 has no constant buffers; Direct3D 11 releases them.
    EXPECT_EQ(Graphics_Backend_ReleaseConstantBuffer_Win(nullptr), -1);
    EXPECT_EQ(renderer.Count("Graphics_Backend_ReleaseConstantBuffer"), 0);
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D11;
    EXPECT_EQ(Graphics_Backend_ReleaseConstantBuffer_Win(nullptr), 3);
    // This dispatcher gives 0 here without any result having been set for it.
    EXPECT_EQ(NMD_Backend_TerminateModelBase_Win(nullptr), 0);

    // Dialog-box mode and DirectDraw belong to Direct3D 9 whatever the kind.
    for (int kind : {0, 2}) {
        ActiveGraphicsBackend = kind;
        EXPECT_EQ(Graphics_Backend_SetDialogBoxMode_Win(1), 4);
        EXPECT_EQ(Graphics_Backend_GetDirectDraw7_Win(), nullptr);
    }
    // Both calls from the loop reached the renderer, once for each of kinds 0 and 2.
    EXPECT_EQ(renderer.Count("Graphics_Backend_SetDialogBoxMode"), 2);
    EXPECT_EQ(renderer.Count("Graphics_Backend_GetDirectDraw7"), 2);

    // The depth check: a graph whose set has no depth surface is refused before the renderer
    // is asked; with one, the renderer decides; no graph, or another kind, is always fine.
    GraphWithSet graph;
    EXPECT_EQ(Graphics_Backend_CheckDepthBufferGraph_Win(-2, &graph.Graph), 0);   // kind 2
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D9;
    EXPECT_EQ(Graphics_Backend_CheckDepthBufferGraph_Win(-2, nullptr), 0);
    // DepthSurface is still 0 from calloc, so the check refuses with -1 and records no call.
    EXPECT_EQ(Graphics_Backend_CheckDepthBufferGraph_Win(-2, &graph.Graph), -1);
    renderer.SetResult("Graphics_Backend_CheckDepthBufferGraph", -1);
    graph.Set->DepthSurface = 1;
    EXPECT_EQ(Graphics_Backend_CheckDepthBufferGraph_Win(-2, &graph.Graph), -1);
    renderer.SetResult("Graphics_Backend_CheckDepthBufferGraph", 0);
    EXPECT_EQ(Graphics_Backend_CheckDepthBufferGraph_Win(-2, &graph.Graph), 0);
    // Only the two checks made with a depth surface reached the renderer.
    EXPECT_EQ(renderer.Count("Graphics_Backend_CheckDepthBufferGraph"), 2);
}

TEST(GraphicsBackend, OnlyTheFrontScreenStartsTheSoftwareRefreshTimer)
{
    // A hidden popup window serves as MainWindow so that the timer calls have a window to target.
    // KillTimer returning FALSE means no such timer was set, and TRUE also removes the timer.
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    const HWND savedWindow = WindowState.MainWindow;
    const GRAPHICS_DRAW_STATE savedState = GraphicsDrawState;
    WindowState.MainWindow = window;
    {
        RecordingRenderer renderer;
        // A renderer presents the front screen itself: no timer, the renderer is told.
        Graphics_Backend_AfterSetDrawTarget_Win(-4);
        EXPECT_FALSE(KillTimer(window, kFrontScreenTimerId));
        // The renderer is handed the target unchanged and no timer is started.
        EXPECT_EQ(renderer.CallsOf("Graphics_Backend_AfterSetDrawTarget"), std::vector<std::string>{"-4"});

        for (int kind : {0, 9}) {
            ActiveGraphicsBackend = kind;
            Graphics_Backend_AfterSetDrawTarget_Win(-2);
            EXPECT_FALSE(KillTimer(window, kFrontScreenTimerId));
            // With no renderer, target -4 starts the timer and the dispatcher returns 0, while -2
            // starts none.
            EXPECT_EQ(Graphics_Backend_AfterSetDrawTarget_Win(-4), 0);
            EXPECT_TRUE(KillTimer(window, kFrontScreenTimerId));
        }

        // The timer re-arms itself while the front screen is the target and stops after.
        GraphicsDrawState.DrawTargets[0] = -4;
        // The timer procedure sets the timer again only while DrawTargets[0] is the front screen,
        // -4.
        Graphics_Backend_FrontScreenTimerProc_Win(window, WM_TIMER, kFrontScreenTimerId, 0);
        EXPECT_TRUE(KillTimer(window, kFrontScreenTimerId));
        GraphicsDrawState.DrawTargets[0] = -2;
        Graphics_Backend_FrontScreenTimerProc_Win(window, WM_TIMER, kFrontScreenTimerId, 0);
        EXPECT_FALSE(KillTimer(window, kFrontScreenTimerId));
    }
    // Restores the shared state before the window is destroyed.
    GraphicsDrawState = savedState;
    WindowState.MainWindow = savedWindow;
    DestroyWindow(window);
}
