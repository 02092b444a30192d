// The mask screen on the recording renderer: its growth, the use flag, the brackets around
// draws with their nesting and the deferred finish, device loss and the Mask handles.
#include "NmGraphics.h"
#include "NmMask.h"
#include "NmMemory.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include "NmGraphicsSession.h"
#include "NmRecordingRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::GraphicsSession;
using NimbalTest::RecordingRenderer;

namespace {

// Started graphics on the recording renderer, 640 x 480.
class MaskTest : public testing::Test
{
protected:
    // A fresh recorded session per test; calls are cleared after start-up so each test sees only
    // what it causes.
    void SetUp() override
    {
        session_.emplace(GraphicsSession::Recorded);
        ASSERT_EQ(session_->StartResult(), 0);
        renderer_ = session_->Renderer();
        renderer_->ClearCalls();
    }
    void TearDown() override { session_.reset(); }

    // A mask screen as a program would have one: made, marked created, switched on.
    void MakeMask(int width, int height)
    {
        // Created is set directly because EnableMaskScreen leaves Effective at 0 without it, as
        // the start-up test shows.
        ASSERT_EQ(Mask_SetupScreen(1, width, height), 0);
        MaskScreenState.Created = 1;
        ASSERT_EQ(EnableMaskScreen(1), 0);
        renderer_->ClearCalls();
    }
    // Keeps, in recorded order, the calls whose first five characters are "Mask_".
    std::vector<std::string> MaskCalls() const
    {
        std::vector<std::string> calls;
        for (const std::string &call : renderer_->Calls())
            if (call.compare(0, 5, "Mask_") == 0)
                calls.push_back(call);
        return calls;
    }

    // Optional so a test can end graphics early with reset and then inspect the module's state.
    std::optional<GraphicsSession> session_;
    // Owned by the session; it must not be used after session_ is reset.
    RecordingRenderer *renderer_ = nullptr;
};

using Calls = std::vector<std::string>;

TEST(MaskPitch, RoundsWidthUpToFourBytes)
{
    // The pitch is the width rounded up to a multiple of four: 5 gives 8, 641 gives 644.
    const int cases[][2] = {{1, 4}, {4, 4}, {5, 8}, {640, 640}, {641, 644}};
    for (const auto &c : cases)
        EXPECT_EQ(Mask_PitchForWidth(c[0]), c[1]) << c[0];
}

TEST_F(MaskTest, StartUpAsksForMaskingWhichNeedsAMaskScreen)
{
    EXPECT_EQ(MaskScreenState.Initialized, 1);
    // Graphics start has already run Mask_InitModule, so a second call is refused.
    EXPECT_EQ(Mask_InitModule(), -1) << "a second start";
    EXPECT_EQ(IsMaskScreenInUse(), 1);
    EXPECT_EQ(MaskScreenState.Effective, 0);
    // Without a buffer both switches return -1, and the requested use stays 1.
    EXPECT_EQ(EnableMaskScreen(1), -1) << "no mask buffer yet";
    EXPECT_EQ(EnableMaskScreen(0), -1);
    EXPECT_EQ(IsMaskScreenInUse(), 1) << "a refused call changes nothing";

    // Asked for but not effective: draws are not bracketed, and the depth choice and the
    // software target checks see no mask.
    DrawRectangleFilled(1, 2, 30, 40, 0xFFFFFF);
    EXPECT_TRUE(MaskCalls().empty());

    // With a buffer the switch works both ways, but Effective stays 0 while Created is 0, which is
    // why MakeMask sets it.
    ASSERT_EQ(Mask_SetupScreen(1, 640, 480), 0);
    EXPECT_EQ(EnableMaskScreen(0), 0);
    EXPECT_EQ(IsMaskScreenInUse(), 0);
    EXPECT_EQ(EnableMaskScreen(1), 0);
    EXPECT_EQ(MaskScreenState.Effective, 0) << "not created";
}

TEST_F(MaskTest, GraphicsEndLeavesNoMaskHandleNorBuffer)
{
    ASSERT_EQ(Mask_SetupScreen(1, 64, 32), 0);
    // Two mask handles, one holding a block of its own; Mask_DeleteAllHandles must free that block
    // too, because the session counts blocks when it ends.
    const int handle = Handle_Create(HANDLE_TYPE_MASK, 0, -1);
    ASSERT_GE(handle, 0);
    auto *data = reinterpret_cast<MASK_DATA *>(Handle_GetHeader(handle));
    data->Buffer = static_cast<uint8_t *>(NM_ALLOC(100));
    const int second = Handle_Create(HANDLE_TYPE_MASK, 0, -1);
    ASSERT_GE(second, 0);
    EXPECT_EQ(Mask_DeleteAllHandles(), 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_MASK].LiveCount, 0);
    // A third handle is left alive so that the graphics end has one to delete.
    ASSERT_GE(Handle_Create(HANDLE_TYPE_MASK, 0, -1), 0);
    // The session checks that every block came back.
    session_.reset();
    // After the end the module reports not started, and both calls that need it return -1.
    EXPECT_EQ(MaskScreenState.Initialized, 0);
    EXPECT_EQ(MaskScreenState.MaskBuffer, nullptr);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_MASK].Initialised, 0);
    EXPECT_EQ(Mask_EndModule(), -1) << "ending without a start";
    EXPECT_EQ(Mask_DeleteAllHandles(), -1);
}

TEST_F(MaskTest, SetupGrowsOnlyAndKeepsEveryByteInPlace)
{
    ASSERT_EQ(Mask_SetupScreen(1, 5, 4), 0);
    MASK_SCREEN_STATE &m = MaskScreenState;
    EXPECT_EQ(m.MaskPitch, 8);
    EXPECT_EQ(MaskCalls(), (Calls{"Mask_Backend_CreateScreenStage1(5, 4)"}));
    // Writes 1 to 20 into the visible bytes, so column x of row y gets 1 + 5y + x; padding columns
    // 5 to 7 are left as they are.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 5; x++)
            m.MaskBuffer[y * m.MaskPitch + x] = uint8_t(1 + y * 5 + x);

    // Smaller, and as large: nothing grows, the bytes stay.
    uint8_t *const buffer = m.MaskBuffer;
    renderer_->ClearCalls();
    EXPECT_EQ(Mask_SetupScreen(1, 3, 2), 0);
    // A proceed of 0 ignores the size, even a larger one.
    EXPECT_EQ(Mask_SetupScreen(0, 900, 900), 0) << "proceed 0 does nothing";
    EXPECT_EQ(m.MaskBuffer, buffer);
    EXPECT_EQ(m.MaskWidth, 5);
    EXPECT_EQ(m.MaskHeight, 4);
    EXPECT_EQ(MaskCalls(), (Calls{"Mask_Backend_CreateScreenStage1(5, 4)"}));

    // Wider but lower: only the width grows.
    renderer_->ClearCalls();
    // Each side takes the larger of old and new: width 9 over 5 and height 4 over 2. That gives
    // pitch 12 and three stages, with stage 2 given the old size.
    ASSERT_EQ(Mask_SetupScreen(1, 9, 2), 0);
    EXPECT_EQ(m.MaskWidth, 9);
    EXPECT_EQ(m.MaskHeight, 4);
    EXPECT_EQ(m.MaskPitch, 12);
    EXPECT_EQ(MaskCalls(), (Calls{"Mask_Backend_CreateScreenStage0()", "Mask_Backend_CreateScreenStage1(9, 4)",
                                  "Mask_Backend_CreateScreenStage2(5, 4)"}));
    // Old bytes keep their row and column under the new pitch. For example, (4,3) held 20 at 3*8+4
    // = 28 and now sits at 3*12+4 = 40; new columns 5 to 11 read 0.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 12; x++)
            EXPECT_EQ(m.MaskBuffer[y * m.MaskPitch + x], x < 5 ? 1 + y * 5 + x : 0) << x << "," << y;

    // A zero width or a negative height is refused, and the width stays 9.
    EXPECT_EQ(Mask_SetupScreen(1, 0, 10), -1);
    EXPECT_EQ(Mask_SetupScreen(1, 10, -3), -1);
    EXPECT_EQ(m.MaskWidth, 9);
}

TEST_F(MaskTest, AFailedGrowthLeavesThePreviousMaskScreen)
{
    // Stage 1 and then stage 2 fail; on the second pass the 8 x 8 setup finds the screen large
    // enough and does nothing.
    for (const char *stage : {"Mask_Backend_CreateScreenStage1", "Mask_Backend_CreateScreenStage2"}) {
        SCOPED_TRACE(stage);
        ASSERT_EQ(Mask_SetupScreen(1, 8, 8), 0);
        MASK_SCREEN_STATE &m = MaskScreenState;
        uint8_t *const buffer = m.MaskBuffer;
        const int width = m.MaskWidth, height = m.MaskHeight;
        buffer[7 * m.MaskPitch + 7] = 200;
        // The recorder returns -1 from that stage until it is set back to 0 before the next pass.
        renderer_->SetResult(stage, -1);
        EXPECT_EQ(Mask_SetupScreen(1, width + 8, height + 8), -1);
        renderer_->SetResult(stage, 0);
        EXPECT_EQ(m.MaskBuffer, buffer);
        EXPECT_EQ(m.MaskWidth, width);
        EXPECT_EQ(m.MaskHeight, height);
        EXPECT_EQ(m.MaskPitch, Mask_PitchForWidth(width));
        // The byte at (7,7) still reads 200, so the failed growth neither moved nor cleared the
        // old buffer.
        EXPECT_EQ(buffer[7 * m.MaskPitch + 7], 200);
        // The session's block count shows the new buffer was not kept.
    }
}

TEST_F(MaskTest, DrawsAreBracketedOnceHoweverDeepTheNesting)
{
    MakeMask(640, 480);
    SetDrawClipRect(10, 10, 200, 100);
    renderer_->ClearCalls();
    DrawRectangleFilled(0, 20, 50, 60, 0xFFFFFF);
    // The bracket covers the rectangle cut to the draw area: left 0 becomes 10 against
    // (10,10,200,100).
    EXPECT_EQ(MaskCalls(), (Calls{"Mask_Backend_BeforeDraw((10,20,50,60))", "Mask_Backend_AfterDraw((10,20,50,60))"}));

    // An outer bracket around two draws: one before and one after reach the renderer.
    renderer_->ClearCalls();
    const RECT outer = {0, 0, 640, 480};
    // The outer bracket is also cut to the draw area. The inner draws add no calls while it is
    // open, and only the matching finish sends AfterDraw, bringing NestCount back to 0.
    Mask_PrepareDraw(&outer);
    DrawRectangleFilled(20, 20, 30, 30, 0xFFFFFF);
    DrawRectangleFilled(40, 40, 50, 50, 0xFFFFFF);
    EXPECT_EQ(MaskCalls(), (Calls{"Mask_Backend_BeforeDraw((10,10,200,100))"}));
    Mask_FinishDraw(&outer);
    EXPECT_EQ(MaskCalls(), (Calls{"Mask_Backend_BeforeDraw((10,10,200,100))", "Mask_Backend_AfterDraw((10,10,200,100))"}));
    EXPECT_EQ(MaskScreenState.NestCount, 0);

    // Reversed edges are put in order; outside the draw area there is nothing to copy back.
    renderer_->ClearCalls();
    const RECT reversed = {150, 90, 100, 20}, outside = {300, 300, 400, 400};
    Mask_PrepareDraw(&reversed);
    Mask_FinishDraw(&reversed);
    Mask_PrepareDraw(&outside);
    Mask_FinishDraw(&outside);
    // The reversed rectangle ends empty, with right raised to left and bottom to top. The outside
    // one is pushed to the area's right and bottom edges. Empty brackets get BeforeDraw but no
    // AfterDraw.
    EXPECT_EQ(MaskCalls(), (Calls{"Mask_Backend_BeforeDraw((150,90,150,90))", "Mask_Backend_BeforeDraw((200,100,200,100))"}));
}

TEST_F(MaskTest, BracketsStayInsideAMaskSmallerThanTheTarget)
{
    // Past the mask there is nothing to copy back through: the renderers get its part only.
    MakeMask(200, 100);
    // Cut to the 200 x 100 mask, (150,50,300,150) becomes (150,50,200,100). The second draw lies
    // wholly past x 200, becomes the empty (200,20,200,40) and gets no AfterDraw.
    DrawRectangleFilled(150, 50, 300, 150, 0xFFFFFF);
    DrawRectangleFilled(250, 20, 300, 40, 0xFFFFFF);
    EXPECT_EQ(MaskCalls(), (Calls{"Mask_Backend_BeforeDraw((150,50,200,100))", "Mask_Backend_AfterDraw((150,50,200,100))",
                                  "Mask_Backend_BeforeDraw((200,20,200,40))"}));
}

TEST_F(MaskTest, AFinishWithoutABracketDoesNotSwallowTheNextOne)
{
    MakeMask(640, 480);
    const RECT rect = {1, 2, 3, 4};
    Mask_FinishDraw(&rect);
    Mask_FinishDraw(&rect);
    // Finishes with nothing open leave NestCount at 0, not below it, so the next draw still gets
    // both calls.
    EXPECT_EQ(MaskScreenState.NestCount, 0);
    DrawRectangleFilled(5, 6, 7, 8, 0xFFFFFF);
    EXPECT_EQ(MaskCalls(), (Calls{"Mask_Backend_BeforeDraw((5,6,7,8))", "Mask_Backend_AfterDraw((5,6,7,8))"}));
}

TEST_F(MaskTest, APendingFinishIsCarriedOutOnceAtEachOfItsPoints)
{
    struct POINT_CASE
    {
        const char *Name;
        std::function<void()> Run;
    };
    const RECT small = {1, 1, 2, 2};
    const POINT_CASE points[] = {
        {"clear", [] { ClearDrawTarget(nullptr); }},
        {"present", [] { PresentScreen(); }},
        {"draw area", [] { SetDrawClipRect(0, 0, 640, 480); }},
        {"next bracket", [&] { Mask_PrepareDraw(&small); Mask_FinishDraw(&small); }},
        {"mask use", [] { EnableMaskScreen(1); }},
    };
    MakeMask(640, 480);
    // Each point runs twice. The first run must send the pending AfterDraw before any other mask
    // call and clear both the flag and the nesting; the second must not send it again.
    for (const POINT_CASE &point : points) {
        SCOPED_TRACE(point.Name);
        // What the model renderer leaves: one bracket over the draw area, its finish pending.
        Mask_PrepareDraw(&GraphicsDrawState.DrawArea);
        MaskScreenState.DeferredFinishPending = 1;
        renderer_->ClearCalls();
        point.Run();
        const Calls calls = MaskCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], "Mask_Backend_AfterDraw((0,0,640,480))");
        EXPECT_EQ(MaskScreenState.DeferredFinishPending, 0);
        EXPECT_EQ(MaskScreenState.NestCount, 0);
        renderer_->ClearCalls();
        point.Run();
        for (const std::string &call : MaskCalls())
            EXPECT_NE(call, "Mask_Backend_AfterDraw((0,0,640,480))") << "finished twice";
    }
}

TEST_F(MaskTest, DeviceLossKeepsTheMaskBytesAndTheRestoreUploadsThem)
{
    MakeMask(640, 480);
    MaskScreenState.MaskBuffer[5] = 77;
    // Releasing touches only the renderer's surfaces; the buffer, Created and UseRequested stay as
    // they were.
    EXPECT_EQ(Mask_ReleaseSurfaces(), 0);
    EXPECT_EQ(MaskCalls(), (Calls{"Mask_Backend_ReleaseSurfaces()"}));
    ASSERT_NE(MaskScreenState.MaskBuffer, nullptr);
    EXPECT_EQ(MaskScreenState.Created, 1);
    EXPECT_EQ(MaskScreenState.UseRequested, 1);

    renderer_->ClearCalls();
    EXPECT_EQ(Mask_RestoreSurfaces(), 0);
    // Restoring rebuilds at the kept size with stages 1 and 2 but no stage 0, then switches
    // masking on.
    EXPECT_EQ(MaskCalls(), (Calls{"Mask_Backend_CreateScreenStage1(640, 480)", "Mask_Backend_CreateScreenStage2(640, 480)",
                                  "Mask_Backend_SetMaskScreenOn()"}));
    EXPECT_EQ(MaskScreenState.MaskBuffer[5], 77);
    EXPECT_EQ(MaskScreenState.Effective, 1);
}

TEST_F(MaskTest, ATargetSwitchGrowsTheMaskAndRestoresItsUse)
{
    MakeMask(64, 32);
    GRAPH_CREATE_PARAM p;
    Graphics_Image_InitCreateParamsDrawable(&p, 32, 0);
    const int graph = Graphics_Image_CreateBlankGraph(&p, 100, 20, 0, 0, 0, 0, 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(SetDrawTarget(graph), 0);
    // The 100 x 20 target is wider but lower than the 64 x 32 mask, so the width grows to 100 and
    // the height keeps 32.
    EXPECT_EQ(MaskScreenState.MaskWidth, 100);
    EXPECT_EQ(MaskScreenState.MaskHeight, 32);
    EXPECT_EQ(MaskScreenState.Effective, 1);
    const Calls calls = MaskCalls();
    ASSERT_GE(calls.size(), 3u);
    // The mask calls must start and end with SetMaskScreenOn, with the growth calls between: three
    // calls at least.
    EXPECT_EQ(calls.front(), "Mask_Backend_SetMaskScreenOn()") << "masking off before the switch";
    EXPECT_EQ(calls.back(), "Mask_Backend_SetMaskScreenOn()") << "and on again after it";
}

// ---- Software rendering ----------------------------------------------------------------------

// Software screens of 64 x 48 at the parameter's colour depth.
class MaskSoftware : public testing::TestWithParam<int>
{
protected:
    static constexpr int kW = 64, kH = 48;
    void SetUp() override
    {
        // The 16 x 16 image gets one colour per row, (15y, 255 - 12y, 90), so row 15 is (225, 75,
        // 90).
        session_.emplace(GraphicsSession::Software, kW, kH, GetParam());
        ASSERT_EQ(session_->StartResult(), 0);
        GRAPH_CREATE_PARAM p;
        Graphics_Image_InitCreateParams(&p, GetParam(), 0, 0);
        graph_ = Graphics_Image_CreateBlankGraph(&p, 16, 16, 0, 0, 0, 0, 0);
        ASSERT_GE(graph_, 0);
        SetDrawTarget(graph_);
        for (int y = 0; y < 16; y++)
            DrawRectangleFilled(0, y, 16, y + 1, MakeScreenColor(y * 15, 255 - y * 12, 90));
        SetDrawTarget(-2);
        SetDrawClipRect(0, 0, kW, kH);
    }
    void TearDown() override { session_.reset(); }

    // The background: a blue screen with a yellow rectangle over its top-left 32 x 16.
    void DrawEarlier()
    {
        DrawRectangleFilled(0, 0, kW, kH, MakeScreenColor(40, 80, 200));
        DrawRectangleFilled(0, 0, kW / 2, kH / 3, MakeScreenColor(200, 190, 20));
    }
    void DrawContent()
    {
        // The image at (5,7) overlaps the rectangle from (20,2) to (60,30).
        DrawImage(5, 7, graph_, 0);
        DrawRectangleFilled(20, 2, 60, 30, MakeScreenColor(250, 10, 120));
    }
    // The software screen's pixels, byte for byte.
    static std::vector<uint8_t> Screen()
    {
        const MEMIMG &image = GraphicsScreenState.MainScreenImage;
        const int bytes = image.Store->ColorFormat->BytesPerPixel;
        std::vector<uint8_t> pixels;
        for (int y = 0; y < image.Height; y++) {
            const uint8_t *row = image.Pixels + size_t(y) * size_t(image.Store->Pitch);
            pixels.insert(pixels.end(), row, row + size_t(image.Width) * size_t(bytes));
        }
        return pixels;
    }

    std::optional<GraphicsSession> session_;
    int graph_ = -1;
};

TEST_P(MaskSoftware, DrawsReachTheScreenOnlyWhereTheMaskLetsThemThrough)
{
    DrawEarlier();
    const std::vector<uint8_t> earlier = Screen();
    DrawContent();
    const std::vector<uint8_t> drawn = Screen();
    // The content must change some pixel, or the masks could not be told apart.
    ASSERT_NE(earlier, drawn);
    const int bytes = GetParam() / 8;

    using Bytes = std::function<uint8_t(int, int)>;
    struct MASK_CASE
    {
        const char *Name;
        Bytes Mask;
    };
    const MASK_CASE masks[] = {
        {"all 0", [](int, int) { return uint8_t(0); }},
        {"all 255", [](int, int) { return uint8_t(255); }},
        {"checkerboard", [](int x, int y) { return uint8_t((x + y) & 1 ? 1 : 0); }},
    };
    for (const MASK_CASE &mask : masks)
        for (int reverse = 0; reverse < 2; reverse++) {
            SCOPED_TRACE(std::string(mask.Name) + (reverse ? ", reversed" : ""));
            DrawEarlier();
            // A new mask each pass, because each pass ends with DestroyMaskScreen; Created and
            // Reverse are set before the switch.
            ASSERT_EQ(Mask_SetupScreen(1, kW, kH), 0);
            MASK_SCREEN_STATE &m = MaskScreenState;
            m.Created = 1;
            m.Reverse = reverse;
            for (int y = 0; y < kH; y++)
                for (int x = 0; x < kW; x++)
                    m.MaskBuffer[y * m.MaskPitch + x] = mask.Mask(x, y);
            ASSERT_EQ(EnableMaskScreen(1), 0);
            EXPECT_EQ(GraphicsScreenState.SoftwareTarget, &m.MaskImage);
            DrawContent();
            ASSERT_EQ(EnableMaskScreen(0), 0);
            EXPECT_EQ(GraphicsScreenState.SoftwareTarget, &GraphicsScreenState.MainScreenImage);
            const std::vector<uint8_t> masked = Screen();
            int wrong = 0;
            for (int y = 0; y < kH; y++)
                for (int x = 0; x < kW; x++) {
                    // A pixel shows the new content where its mask byte is 0, or where it is not 0
                    // when reversed. For the checkerboard, (0,0) is drawn and (1,0) keeps the
                    // background, the other way round when reversed; all 255 unreversed keeps the
                    // whole background.
                    const bool pass = (mask.Mask(x, y) == 0) != (reverse == 1);
                    const size_t at = (size_t(y) * kW + size_t(x)) * size_t(bytes);
                    // Counts the wrong pixels instead of reporting each one, so each case gives at
                    // most one failure.
                    wrong += std::memcmp(&masked[at], &(pass ? drawn : earlier)[at], size_t(bytes)) != 0;
                }
            EXPECT_EQ(wrong, 0);
            DestroyMaskScreen();
            // Reverse is global state; it is cleared so the next pass and later tests start from
            // 0.
            m.Reverse = 0;
        }
}

TEST_P(MaskSoftware, GrowthKeepsTheMaskImageAndTheBytes)
{
    ASSERT_EQ(Mask_SetupScreen(1, 20, 10), 0);
    MASK_SCREEN_STATE &m = MaskScreenState;
    // Fills the 20 x 10 mask image with 0x1234 and marks byte (19,9) before growing to 64 x 48.
    MemImg_Fill(&m.MaskImage, nullptr, 0x1234);
    m.MaskBuffer[9 * m.MaskPitch + 19] = 9;
    ASSERT_EQ(Mask_SetupScreen(1, kW, kH), 0);
    EXPECT_EQ(m.MaskImage.Width, kW);
    EXPECT_EQ(m.MaskBuffer[9 * m.MaskPitch + 19], 9);
    const int bytes = GetParam() / 8;
    uint32_t inside = 0, outside = 0;
    // Only the pixel's bytes are copied into a zeroed word, so at 16 bits the upper half stays 0
    // and 0x1234 still matches. (19,9) lies inside the old image and (20,9) just past it.
    std::memcpy(&inside, m.MaskImage.Pixels + 9 * m.MaskImage.Store->Pitch + 19 * bytes, size_t(bytes));
    std::memcpy(&outside, m.MaskImage.Pixels + 9 * m.MaskImage.Store->Pitch + 20 * bytes, size_t(bytes));
    EXPECT_EQ(inside, 0x1234u);
    EXPECT_NE(outside, 0x1234u);
}

// Runs each MaskSoftware test at 16 and 32 bits, named 16Bit and 32Bit.
INSTANTIATE_TEST_SUITE_P(Screens, MaskSoftware, testing::Values(16, 32),
                         [](const testing::TestParamInfo<int> &info) { return std::to_string(info.param) + "Bit"; });

}  // namespace
