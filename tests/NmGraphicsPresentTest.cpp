// The per-frame present as a renderer sees it, and the vertical-blank setting.
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmMask.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include "NmRecordingRenderer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingRenderer;

namespace {

class PresentTest : public testing::Test
{
protected:
    void SetUp() override { saved_ = GraphicsScreenState; }
    void TearDown() override
    {
        EngineInitialized = 0;
        ClearAppEndRequest();
        GraphicsScreenState = saved_;
        MaskScreenState.DeferredFinishPending = 0;
    }
    GRAPHICS_SCREEN_STATE saved_;
};

TEST_F(PresentTest, PresentsOnlyWhileTheEngineRunsAndKeepsFrameCounts)
{
    RecordingRenderer renderer;
    // Before the engine runs, and while the program is ending, nothing is shown.
    EXPECT_EQ(PresentScreen(), -1);
    EngineInitialized = 1;
    RequestAppEnd();
    EXPECT_EQ(PresentScreen(), -1);
    EXPECT_EQ(renderer.Count("Graphics_Backend_Present"), 0);
    ClearAppEndRequest();

    GraphicsScreenState.LastPresentTime = 5;
    renderer.SetResult("Graphics_Backend_TakeDrawCallCount", 7);
    MaskScreenState.DeferredFinishPending = 1;      // with the mask screen off the finish is only dropped
    EXPECT_EQ(PresentScreen(), 0);
    EXPECT_EQ(renderer.Count("Graphics_Backend_Present"), 1);
    EXPECT_EQ(MaskScreenState.DeferredFinishPending, 0);
    EXPECT_EQ(GraphicsScreenState.PreviousPresentTime, 5u);
    EXPECT_GT(GraphicsScreenState.LastPresentTime, 5u);
    EXPECT_EQ(GraphicsScreenState.PreviousFrameDrawCalls, 7) << "the renderer's count, taken after the present";
    EXPECT_EQ(GraphicsScreenState.InPresent, 0);
    EXPECT_EQ(GraphicsScreenState.FlipInProgress, 0);

    // A failing present is reported; the front-screen refresh copies to the back buffer first.
    renderer.SetResult("Graphics_Backend_Present", -1);
    renderer.ClearCalls();
    EXPECT_EQ(Graphics_Screen_RefreshFront(), -1);
    EXPECT_EQ(renderer.Calls(),
              (std::vector<std::string>{"Graphics_Backend_CopyToBackBuffer()", "Graphics_Backend_Present()",
                                        "Graphics_Backend_TakeDrawCallCount()"}));
}

TEST_F(PresentTest, WaitForVSyncIsSetBeforeTheEngineRunsOnly)
{
    EXPECT_EQ(GetWaitForVSync(), 1) << "presents wait for the blank by default";
    EXPECT_EQ(SetWaitForVSync(0), 0);
    EXPECT_EQ(GetWaitForVSync(), 0);
    EngineInitialized = 1;
    EXPECT_EQ(SetWaitForVSync(1), -1);
    EXPECT_EQ(GetWaitForVSync(), 0);
    EngineInitialized = 0;
    EXPECT_EQ(SetWaitForVSync(5), 0);
    EXPECT_EQ(GetWaitForVSync(), 1);
}

}  // namespace
