// Graphics start-up and shut-down as the calls a renderer sees, the fall-back from Direct3D 11
// to Direct3D 9 to software drawing, and the renderer settings made before the engine starts.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include "NmRecordingRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingRenderer;

namespace {

// Saves the global screen and draw state and restores it after each test, so flags one test sets
// do not reach the next. It also checks that start and shut-down leave no memory block behind.
class StartUpTest : public testing::Test
{
protected:
    void SetUp() override
    {
        savedScreen_ = GraphicsScreenState;
        savedDraw_ = GraphicsDrawState;
        blocksBefore_ = Memory_GetBlockCount();
        // Held in an optional so TearDown can destroy it after Graphics_ShutDown, keeping
        // shut-down's calls recorded.
        renderer_.emplace();
        // Both flags cleared so each test starts by trying the hardware renderers, whatever an
        // earlier test set.
        GraphicsScreenState.SoftwareRequested = 0;
        GraphicsScreenState.Direct3D11Forbidden = 0;
    }
    void TearDown() override
    {
        // Runs after every test, including failed starts; ShutDownWithoutStartTouchesNothing shows
        // that is harmless.
        Graphics_ShutDown();
        renderer_.reset();
        GraphicsScreenState = savedScreen_;
        GraphicsDrawState = savedDraw_;
        // Reset here because a shut-down without a start leaves the backend as it was.
        ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
        EXPECT_EQ(Memory_CheckHeaps(), 0);
    }
    // Returns the call's position, or the list's size when it is absent. A missing fog call
    // therefore sorts after InitPhase1 and fails the EXPECT_LT instead of passing.
    int IndexOf(const std::string &call) const
    {
        const auto &calls = renderer_->Calls();
        return int(std::find(calls.begin(), calls.end(), call) - calls.begin());
    }

    std::optional<RecordingRenderer> renderer_;
    GRAPHICS_SCREEN_STATE savedScreen_;
    GRAPHICS_DRAW_STATE savedDraw_;
    int blocksBefore_ = 0;
};

// Direct3D 11 has no start phase here: the start falls to Direct3D 9, the recording renderer.
TEST_F(StartUpTest, StartsTheRendererInOrderAndPresentsSixClearedFrames)
{
    ASSERT_EQ(Graphics_StartUp(), 0);
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    EXPECT_EQ(GraphicsScreenState.Started, 1);
    EXPECT_EQ(GraphicsScreenState.HardwareInUse, 1);
    const auto &calls = renderer_->Calls();
    ASSERT_GE(calls.size(), 3u);
    // Phase 0 and device setup come before any other renderer call.
    EXPECT_EQ(calls[0], "Graphics_Backend_InitPhase0()");
    EXPECT_EQ(calls[1], "Graphics_Backend_SetupDevice()");
    // The defaults reach the renderer between the device and its second phase.
    EXPECT_LT(IndexOf("Graphics_Backend_SetFogMode(3)"), IndexOf("Graphics_Backend_InitPhase1()"));
    // Every call after InitPhase1 must belong to the six clear-and-present frames; any other call
    // after it fails the comparison.
    std::vector<std::string> frames(calls.begin() + IndexOf("Graphics_Backend_InitPhase1()") + 1, calls.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 6; i++) {
        expected.push_back("Graphics_Backend_ClearTarget(null)");
        expected.push_back("Graphics_Backend_Present()");
    }
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(GraphicsScreenState.InPresent, 0);
    // Presenting sets the last present time.
    EXPECT_NE(GraphicsScreenState.LastPresentTime, 0u);
    // These handle types are set up by start-up and torn down by shut-down, as the two loops
    // check.
    static const int kTypes[] = {HANDLE_TYPE_GRAPH,        HANDLE_TYPE_SHADER,      HANDLE_TYPE_SHADERCONSTANTBUFFER,
                                 HANDLE_TYPE_VERTEXBUFFER, HANDLE_TYPE_INDEXBUFFER, HANDLE_TYPE_SHADOWMAP};
    for (const int type : kTypes)
        EXPECT_EQ(HandleTypeTable[type].Initialised, 1) << type;
    // The defaults made the default light.
    EXPECT_NE(Graphics_Light_Lookup(LightTable.DefaultLight), nullptr);
    EXPECT_EQ(LightTable.Count, 1);

    // A second start does nothing.
    renderer_->ClearCalls();
    EXPECT_EQ(Graphics_StartUp(), 0);
    // With graphics already started, a second start makes no renderer call.
    EXPECT_TRUE(renderer_->Calls().empty());

    // Shut-down leaves no way to the renderer.
    renderer_->ClearCalls();
    EXPECT_EQ(Graphics_ShutDown(), 0);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_Terminate"), 1);
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_NONE);
    EXPECT_EQ(GraphicsScreenState.HardwareInUse, 0);
    EXPECT_EQ(GraphicsScreenState.Started, 0);
    for (const int type : kTypes)
        EXPECT_EQ(HandleTypeTable[type].Initialised, 0) << type;
    EXPECT_EQ(LightTable.DefaultLight, -1);
    EXPECT_EQ(LightTable.Count, 0);
}

// A Direct3D 11 renderer whose first phase fails.
int Direct3D11Tries = 0;
// Counts the attempt and fails phase 0, so start-up must move on to Direct3D 9.
int FailingPhase0()
{
    Direct3D11Tries++;
    return -1;
}

TEST_F(StartUpTest, FailingDirect3D11FallsBackToDirect3D9)
{
    // Only phase 0 is filled in, so start-up must not call anything else in this table after phase
    // 0 fails.
    GRAPHICS_BACKEND_TABLE d3d11 = {};
    d3d11.Graphics_Backend_InitPhase0 = FailingPhase0;
    // InstallTable returns the table it replaces; that table is reinstalled at the end so later
    // tests find Direct3D 11 as before.
    const GRAPHICS_BACKEND_TABLE *before = Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D11, &d3d11);
    Direct3D11Tries = 0;
    EXPECT_EQ(Graphics_StartUp(), 0);
    EXPECT_EQ(Direct3D11Tries, 1);
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_InitPhase1"), 1);
    EXPECT_EQ(Graphics_ShutDown(), 0);
    Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D11, before);
}

TEST_F(StartUpTest, FailingDirect3D9FallsBackToSoftwareScreens)
{
    // With Direct3D 9 failing too, start still succeeds, on software screens.
    renderer_->SetResult("Graphics_Backend_InitPhase0", -1);
    GraphicsScreenState.Width = 64;
    GraphicsScreenState.Height = 32;
    GraphicsScreenState.ColorBits = 32;
    // The red background shows in the last pixel of the first row (index 63 of a 64-wide screen)
    // as 0xFF0000 once the top byte is masked off.
    GraphicsScreenState.BackgroundRed = 255;
    ASSERT_EQ(Graphics_StartUp(), 0);
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_NONE);
    EXPECT_EQ(GraphicsScreenState.HardwareInUse, 0);
    // The failed renderer sees only its phase 0: no Terminate, no frames.
    EXPECT_EQ(renderer_->Calls(), (std::vector<std::string>{"Graphics_Backend_InitPhase0()"}));
    const MEMIMG &screen = GraphicsScreenState.MainScreenImage;
    ASSERT_EQ(MemImg_IsValid(&screen), 1);
    // 64 * 1000 + 32 = 64032: the screen has the requested size.
    EXPECT_EQ(screen.Width * 1000 + screen.Height, 64032);
    EXPECT_EQ(GraphicsScreenState.SoftwareTarget, &GraphicsScreenState.MainScreenImage);
    EXPECT_EQ(MemImg_IsValid(&GraphicsScreenState.AuxScreenImage), 1);
    EXPECT_EQ(MemImg_IsValid(&GraphicsScreenState.TextAlphaImage), 1);
    // Cleared to the background colour.
    EXPECT_EQ(reinterpret_cast<const uint32_t *>(screen.Pixels)[63] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(Graphics_ShutDown(), 0);
    // Shut-down frees the software screens and clears the software target.
    EXPECT_EQ(MemImg_IsValid(&screen), 0);
    EXPECT_EQ(GraphicsScreenState.SoftwareTarget, nullptr);
}

TEST_F(StartUpTest, SoftwareRequestedStartsNoRenderer)
{
    GraphicsScreenState.SoftwareRequested = 1;
    ASSERT_EQ(Graphics_StartUp(), 0);
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_NONE);
    EXPECT_TRUE(renderer_->Calls().empty());
    EXPECT_EQ(MemImg_IsValid(&GraphicsScreenState.MainScreenImage), 1);
}

// Without its screens software drawing has no target: the start fails and leaves nothing.
TEST_F(StartUpTest, FailingSoftwareScreensFailTheStart)
{
    GraphicsScreenState.SoftwareRequested = 1;
    GraphicsScreenState.ColorBits = 16;
    GraphicsScreenState.Width = 1 << 28;   // far beyond any address space
    GraphicsScreenState.Height = 1 << 28;
    // The oversized screens cannot be made, so start returns -1 and leaves neither a screen nor
    // graph handles set up.
    EXPECT_EQ(Graphics_StartUp(), -1);
    EXPECT_EQ(GraphicsScreenState.Started, 0);
    EXPECT_EQ(MemImg_IsValid(&GraphicsScreenState.MainScreenImage), 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_GRAPH].Initialised, 0);
}

TEST_F(StartUpTest, FailingSecondPhaseFailsTheStartAndShutsDown)
{
    renderer_->SetResult("Graphics_Backend_InitPhase1", -1);
    EXPECT_EQ(Graphics_StartUp(), -1);
    EXPECT_EQ(GraphicsScreenState.Started, 0);
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_NONE);
    // A failing phase 1 terminates the renderer once and presents no frames.
    EXPECT_EQ(renderer_->Count("Graphics_Backend_Terminate"), 1);
    EXPECT_EQ(renderer_->Count("Graphics_Backend_Present"), 0);
}

TEST_F(StartUpTest, ShutDownWithoutStartTouchesNothing)
{
    EXPECT_EQ(Graphics_ShutDown(), 0);
    EXPECT_TRUE(renderer_->Calls().empty());
    // Nothing was started, so the backend chosen before start is left unchanged; TearDown resets
    // it.
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
}

TEST_F(StartUpTest, RendererSettingsBeforeAndAfterTheEngineStarts)
{
    // Fields: version, expected result, then the expected software flag, Direct3D 11 flag and
    // DisableD3D9Ex. -1 in the flags means unchecked, and for DisableD3D9Ex it means unchanged
    // from 7.
    struct CASE
    {
        int Version, Result, Software, D3D11Forbidden, PlainD3D9;
    };
    // 0 asks for software. 1 forbids Direct3D 11 and sets DisableD3D9Ex. 2 forbids Direct3D 11 but
    // clears DisableD3D9Ex. 3 allows Direct3D 11 and leaves DisableD3D9Ex at 7. 4 is refused and
    // changes nothing.
    const CASE cases[] = {
        {0, 0, 1, 1, 1}, {1, 0, 0, 1, 1}, {2, 0, 0, 1, 0}, {3, 0, 0, 0, -1}, {4, -1, -1, -1, -1},
    };
    const int plainBefore = D3D9Objects.DisableD3D9Ex;
    for (const CASE &c : cases) {
        // Each case starts from the same flags, 1, 1 and 7, so the checks show only what that
        // version writes.
        GraphicsScreenState.SoftwareRequested = 1;
        GraphicsScreenState.Direct3D11Forbidden = 1;
        D3D9Objects.DisableD3D9Ex = 7;
        EXPECT_EQ(SelectDirect3DVersion(c.Version), c.Result) << c.Version;
        if (c.Software != -1) {
            EXPECT_EQ(GraphicsScreenState.SoftwareRequested, c.Software) << c.Version;
        }
        if (c.D3D11Forbidden != -1) {
            EXPECT_EQ(GraphicsScreenState.Direct3D11Forbidden, c.D3D11Forbidden) << c.Version;
        }
        EXPECT_EQ(D3D9Objects.DisableD3D9Ex, c.PlainD3D9 == -1 ? 7 : c.PlainD3D9) << c.Version;
    }
    GraphicsScreenState.SoftwareRequested = 0;
    // Before the engine starts, this reports the request: software is no longer requested.
    EXPECT_EQ(IsHardwareRendering(), 1);
    EXPECT_EQ(SetHardwareRendering(0), 0);
    EXPECT_EQ(IsHardwareRendering(), 0);
    // Still 1, from the loop's last reset; the refused version 4 did not change it.
    EXPECT_EQ(GraphicsScreenState.Direct3D11Forbidden, 1);
    EXPECT_EQ(SetDisableDesktopComposition(1), 0);
    // An argument of 1 is stored as 2.
    EXPECT_EQ(GraphicsScreenState.DesktopCompositionSetting, 2);

    // Once the engine runs they refuse and change nothing; the GDI setting still applies.
    EngineInitialized = 1;
    GraphicsScreenState.SoftwareRequested = 0;
    GraphicsScreenState.HardwareInUse = 0;
    EXPECT_EQ(SelectDirect3DVersion(2), -1);
    EXPECT_EQ(SetHardwareRendering(1), -1);
    EXPECT_EQ(EnableHardwareDrawing(0), -1);
    EXPECT_EQ(SetAllowDirect3D11(1), -1);
    EXPECT_EQ(SetDisableDesktopComposition(0), -1);
    EXPECT_EQ(SetAllowGdiDrawing(1), 0);
    EXPECT_EQ(GetAllowGdiDrawing(), 1);
    EXPECT_EQ(GraphicsScreenState.SoftwareRequested, 0);
    EXPECT_EQ(GraphicsScreenState.Direct3D11Forbidden, 1);
    EXPECT_EQ(GraphicsScreenState.DesktopCompositionSetting, 2);
    EXPECT_EQ(IsHardwareRendering(), 0);   // running: what is in use, not what was asked
    EngineInitialized = 0;
    // DisableD3D9Ex is a global outside the saved screen and draw state, so it is restored by
    // hand.
    D3D9Objects.DisableD3D9Ex = plainBefore;
}

}  // namespace
