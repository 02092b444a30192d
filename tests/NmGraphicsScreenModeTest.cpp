// Screen modes: the settings kept before the engine runs, the fit of the main screen on a
// display, and the restart with its fall-backs as the device creations a renderer sees.
#include "NmGraphics.h"
#include "NmMemory.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include "NmRecordingRenderer.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace Nimbal;
using NimbalTest::RecordingRenderer;

namespace {

// The expected rectangles keep the screen's shape and centre it on the display. For 1920 x 1080
// and 640 x 480 the height limits: 640 * 1080 / 480 = 1440 wide, so the left edge is (1920 - 1440)
// / 2 = 240. For 1000 x 1000 and 3 x 2 the width limits: 1000 * 2 / 3 truncates to 666 high, the
// top is (1000 - 666) / 2 = 167 and the bottom is 167 + 666 = 833.
TEST(ScreenMode, FitRectangleKeepsTheAspectRatioCentred)
{
    struct Case
    {
        int displayWidth, displayHeight, width, height;
        RECT fit;
    };
    const Case cases[] = {
        {1920, 1080, 640, 480, {240, 0, 1680, 1080}},
        {1280, 1024, 640, 480, {0, 32, 1280, 992}},
        {640, 480, 640, 480, {0, 0, 640, 480}},
        {800, 600, 320, 240, {0, 0, 800, 600}},
        {1920, 1080, 480, 640, {555, 0, 1365, 1080}},     // a tall screen: bars left and right
        {1000, 1000, 3, 2, {0, 167, 1000, 833}},          // truncating division, odd halves
        {0, 0, 640, 480, {0, 0, 0, 0}},                   // no display size: nothing to show
    };
    for (const Case &c : cases) {
        const RECT r = Graphics_Screen_ComputeFitRect(c.displayWidth, c.displayHeight, c.width, c.height);
        // Comparing tuples reports all four edges at once, and the streamed sizes name the case
        // that failed.
        EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom),
                  std::make_tuple(c.fit.left, c.fit.top, c.fit.right, c.fit.bottom))
            << c.displayWidth << "x" << c.displayHeight << " " << c.width << "x" << c.height;
    }
}

// Each test here writes GraphicsScreenState directly. The copy taken in SetUp and put back in
// TearDown keeps those writes from reaching later tests.
class ScreenSettingsTest : public testing::Test
{
protected:
    void SetUp() override { saved_ = GraphicsScreenState; }
    void TearDown() override { GraphicsScreenState = saved_; }
    GRAPHICS_SCREEN_STATE saved_;
};

TEST_F(ScreenSettingsTest, BeforeTheEngineRunsSettingsAreCheckedAndStored)
{
    // Settings are only checked and stored while the engine is not initialized, so an engine left
    // running by an earlier test would change every result below.
    ASSERT_EQ(EngineInitialized, 0);
    GraphicsScreenState.ColorBits = 0;
    EXPECT_EQ(GetScreenColorDepth(), 16) << "unset depth counts as 16";
    int w = -1, h = -1, bits = -1;
    EXPECT_EQ(GetScreenInfo(&w, &h, &bits), 0);
    EXPECT_EQ(std::make_tuple(w, h, bits), std::make_tuple(0, 0, 0)) << "nothing set yet";

    // A depth of 24 bits, a zero width and a negative height are each refused, and a refusal
    // leaves the depth at its earlier value.
    EXPECT_EQ(SetScreenMode(640, 480, 24, 0), -1);
    EXPECT_EQ(SetScreenMode(0, 480, 16, 0), -1);
    EXPECT_EQ(SetScreenMode(640, -1, 16, 0), -1);
    EXPECT_EQ(GetScreenColorDepth(), 16);

    // A refresh rate of 75 is kept in RefreshRate as given, while a bit depth of 0 is stored as
    // 16.
    EXPECT_EQ(SetScreenMode(800, 600, 0, 75), 0);
    EXPECT_EQ(GetScreenColorDepth(), 16) << "0 bits means 16";
    EXPECT_EQ(GetMainScreenSize(&w, &h), 0);
    EXPECT_EQ(std::make_tuple(w, h, GraphicsScreenState.RefreshRate), std::make_tuple(800, 600, 75));
    EXPECT_EQ(GetMainScreenSize(nullptr, nullptr), 0);
    // Choosing 32 bits also switches the default memory-image colour type. It is set back to
    // R5G6B5 further down because this fixture restores only the screen state.
    EXPECT_EQ(SetScreenMode(1024, 768, 32, 0), 0);
    EXPECT_EQ(MemImg_GetDefaultColorType(), MEMIMG_COLOR_X8R8G8B8) << "software screens follow a 32-bit mode";
    EXPECT_EQ(GetScreenInfo(&w, &h, &bits), 0);
    EXPECT_EQ(std::make_tuple(w, h, bits), std::make_tuple(1024, 768, 32));

    // While 320 x 240 is emulated every size becomes it.
    GraphicsScreenState.Emulate320x240 = 1;
    // Even a 0 x 0 request passes the size check here, though a zero width is refused otherwise.
    EXPECT_EQ(SetScreenMode(0, 0, 16, 0), 0);
    EXPECT_EQ(GetMainScreenSize(&w, &h), 0);
    EXPECT_EQ(std::make_tuple(w, h), std::make_tuple(320, 240));
    MemImg_SetDefaultColorType(MEMIMG_COLOR_R5G6B5);

    // Full screen keeps the display's mode: nothing reports a changed display mode.
    EXPECT_EQ(Graphics_Screen_GetFullScreenFitMode(), 0);
    EXPECT_EQ(IsDisplayModeChanged(), 0);
    // Only some indices name a fixed colour format. 5 and -1 give null, 0 gives 16-bit 5-6-5 masks
    // with no alpha, and 3 gives 32 bits with red in the low byte and blue in the third.
    EXPECT_EQ(Graphics_Screen_GetFixedColorFormat(5), nullptr);
    EXPECT_EQ(Graphics_Screen_GetFixedColorFormat(-1), nullptr);
    const COLORFORMAT *rgb565 = Graphics_Screen_GetFixedColorFormat(0);
    ASSERT_NE(rgb565, nullptr);
    EXPECT_EQ(std::make_tuple(int(rgb565->BitsPerPixel), rgb565->RedMask, rgb565->GreenMask, rgb565->BlueMask,
                              rgb565->AlphaMask),
              std::make_tuple(16, 0xF800u, 0x07E0u, 0x001Fu, 0u));
    const COLORFORMAT *bgr32 = Graphics_Screen_GetFixedColorFormat(3);
    ASSERT_NE(bgr32, nullptr);
    EXPECT_EQ(std::make_tuple(int(bgr32->BitsPerPixel), bgr32->RedMask, bgr32->BlueMask),
              std::make_tuple(32, 0xFFu, 0xFF0000u));
}

// The recording renderer with a device set-up that fails for chosen modes, so that a restart
// walks its fall-backs. Every set-up is noted as "WxHxBITS" ("…e" while emulating 320 x 240).
struct FailingModes
{
    // Modes whose device set-up must fail, written as "WxHxBITS". Every ModeChangeTest test shares
    // it through the static member.
    static inline std::set<std::string> Failing;
    // Each set-up attempt in order, including the ones that succeed.
    static inline std::vector<std::string> Tried;
    // The recording renderer's own table, so the hooks can forward to it after the installed copy
    // has had its set-up replaced.
    static inline const GRAPHICS_BACKEND_TABLE *Recording = nullptr;

    // Reads the mode from GraphicsScreenState rather than from arguments, so it records whatever
    // the mode change stored before asking for a device.
    static int SetupDevice()
    {
        const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
        const std::string mode =
            std::to_string(s.Width) + "x" + std::to_string(s.Height) + "x" + std::to_string(s.ColorBits);
        // The doubled 320 x 240 screen sits on a 640 x 480 device.
        const bool emulated = s.Emulate320x240Companion != 0;
        Tried.push_back(mode + (emulated ? "e" : ""));
        // Attempts made while emulating are recorded but never failed. So "320x240x16" in Failing
        // refuses the plain 320 x 240 device and still lets the doubled one start.
        if (!emulated && Failing.count(mode))
            return -1;
        return Recording->Graphics_Backend_SetupDevice();
    }
    // A Direct3D 11 rebuild that would make the new mode in place.
    static int Rebuild(int change, int width, int height, int colorBits, int rate)
    {
        // Forwards to the recording table so any use of this path shows in the renderer's call
        // counts, then stores the new size as an in-place rebuild would.
        Recording->Graphics_Backend_RebuildSystem(change, width, height, colorBits, rate);
        Graphics_Screen_StoreMainScreenSize(width, height);
        return 0;
    }
};

class ModeChangeTest : public testing::Test
{
protected:
    // Order matters here. The renderer is created first, its table is copied and Recording is
    // pointed at the original. Only then is the copy's set-up swapped for the failing hook and
    // installed as the Direct3D 9 renderer, and the displaced table is kept in previous_ for
    // TearDown.
    void SetUp() override
    {
        savedScreen_ = GraphicsScreenState;
        savedDraw_ = GraphicsDrawState;
        blocksBefore_ = Memory_GetBlockCount();
        renderer_.emplace();
        table_ = *renderer_->Table();
        FailingModes::Recording = renderer_->Table();
        table_.Graphics_Backend_SetupDevice = FailingModes::SetupDevice;
        previous_ = Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, &table_);
        GraphicsScreenState.SoftwareRequested = 0;
        // With software off and Direct3D 11 forbidden, start-up selects the Direct3D 9 table
        // installed above.
        GraphicsScreenState.Direct3D11Forbidden = 1;
        FailingModes::Failing.clear();
        FailingModes::Tried.clear();
    }
    void TearDown() override
    {
        // The engine flags are cleared before Graphics_ShutDown. The original table is put back
        // before the recording renderer it points into is destroyed, and the block count then
        // catches memory the test left allocated.
        EngineInitialized = 0;
        EngineStarting = 0;
        Graphics_ShutDown();
        Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D9, previous_);
        renderer_.reset();
        GraphicsScreenState = savedScreen_;
        GraphicsDrawState = savedDraw_;
        ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
        MemImg_SetDefaultColorType(MEMIMG_COLOR_R5G6B5);
        EXPECT_EQ(Memory_GetBlockCount(), blocksBefore_);
    }
    // Started at 1024 x 768 with 32 bits, as a running engine.
    void StartRunning()
    {
        // Failing is emptied so that start-up itself succeeds at 1024 x 768 x 32, and Tried is
        // emptied afterwards so a test sees only the attempts of its own mode change. This mode
        // becomes the previous mode that a restart falls back to.
        FailingModes::Failing.clear();
        Graphics_Screen_StoreMainScreenSize(1024, 768);
        GraphicsScreenState.ColorBits = 32;
        GraphicsScreenState.RefreshRate = 0;
        ASSERT_EQ(Graphics_StartUp(), 0);
        EngineInitialized = 1;
        FailingModes::Tried.clear();
    }

    std::optional<RecordingRenderer> renderer_;
    GRAPHICS_BACKEND_TABLE table_ = {};
    const GRAPHICS_BACKEND_TABLE *previous_ = nullptr;
    GRAPHICS_SCREEN_STATE savedScreen_;
    GRAPHICS_DRAW_STATE savedDraw_;
    int blocksBefore_ = 0;
};

TEST_F(ModeChangeTest, SetScreenModeFallsBackThroughThePreviousModeTo640x480)
{
    struct Case
    {
        const char *name;
        std::set<std::string> failing;
        int result;
        std::vector<std::string> tried;
        int width, height, bits;
    };
    // Each case fails one more mode than the case before it. The order tried is the requested 800
    // x 600 x 32, the previous 1024 x 768 x 32, then 640 x 480 at 16 bits and at 32 bits. Success
    // as asked returns 0, the previous mode and 640 x 480 x 32 return -1, and 640 x 480 x 16
    // returns -2. In every case the device ends started.
    const Case cases[] = {
        {"as asked", {}, 0, {"800x600x32"}, 800, 600, 32},
        {"the previous mode", {"800x600x32"}, -1, {"800x600x32", "1024x768x32"}, 1024, 768, 32},
        {"640 x 480 at 16 bits",
         {"800x600x32", "1024x768x32"},
         -2,
         {"800x600x32", "1024x768x32", "640x480x16"},
         640, 480, 16},
        {"640 x 480 at 32 bits",
         {"800x600x32", "1024x768x32", "640x480x16"},
         -1,
         {"800x600x32", "1024x768x32", "640x480x16", "640x480x32"},
         640, 480, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a freshly started engine and shuts it down at the end of the loop,
        // so attempts and the previous size never carry over between cases.
        StartRunning();
        FailingModes::Failing = c.failing;
        NimbalTest::LogCapture log(L"ScreenModeLog.txt");
        EXPECT_EQ(SetScreenMode(800, 600, 32, 0), c.result);
        EXPECT_EQ(FailingModes::Tried, c.tried);
        EXPECT_EQ(std::make_tuple(GraphicsScreenState.Width, GraphicsScreenState.Height, GraphicsScreenState.ColorBits),
                  std::make_tuple(c.width, c.height, c.bits));
        EXPECT_EQ(GraphicsScreenState.Started, 1);
        EXPECT_EQ(std::make_tuple(GraphicsScreenState.PreviousWidth, GraphicsScreenState.PreviousHeight),
                  std::make_tuple(1024, 768));
        // Even when a fall-back is used, the log shows the start line followed by the normal-end
        // line.
        EXPECT_TRUE(NimbalTest::AppearInOrder(log.Text(), {"画面モード変更処理を開始します\r\n",
                                                           "画面モード変更処理は正常に終了しました\r\n"}));
        EXPECT_EQ(GraphicsScreenState.ModeChangeInProgress, 0);
        EngineInitialized = 0;
        Graphics_ShutDown();
    }
}

TEST_F(ModeChangeTest, ARestartThatNeverSucceedsFailsAndLeavesGraphicsDown)
{
    StartRunning();
    FailingModes::Failing = {"800x600x32", "1024x768x32", "640x480x16", "640x480x32"};
    NimbalTest::LogCapture log(L"ScreenModeLog.txt");
    // When all four modes fail the call returns -1 after exactly four attempts and graphics stays
    // stopped. The log then holds the unexpected-failure line and never the normal-end line.
    EXPECT_EQ(SetScreenMode(800, 600, 32, 0), -1);
    EXPECT_EQ(FailingModes::Tried.size(), 4u);
    EXPECT_EQ(GraphicsScreenState.Started, 0);
    EXPECT_NE(log.Text().find("予期せぬ画面モード変更不能現象が起きました2\r\n"), std::string::npos);
    EXPECT_EQ(log.Text().find("画面モード変更処理は正常に終了しました"), std::string::npos);
}

TEST_F(ModeChangeTest, NothingChangedRestartsNothingUnlessForced)
{
    StartRunning();
    // Asking for the mode already running does not touch the device.
    EXPECT_EQ(SetScreenMode(1024, 768, 32, 0), 0);
    EXPECT_TRUE(FailingModes::Tried.empty());
    // With -1 for width, height and bits and a force argument of 0, no device set-up is attempted.
    EXPECT_EQ(Graphics_Screen_ApplyModeChange(-1, -1, -1, 0, -1, 0), 0);
    EXPECT_TRUE(FailingModes::Tried.empty());
    // A forced restart (a window-mode change) starts the device again in the same mode.
    EXPECT_EQ(Graphics_Screen_ApplyModeChange(-1, -1, -1, 1, -1, 0), 0);
    // The forced restart terminates the device once and sets it up once in the unchanged 1024 x
    // 768 x 32 mode.
    EXPECT_EQ(FailingModes::Tried, std::vector<std::string>{"1024x768x32"});
    EXPECT_EQ(renderer_->Count("Graphics_Backend_Terminate"), 1);
}

// Graphs made after SetNewGraphDeleteOnReset(0) outlive a mode change with their pixels; the
// others go with it. Every renderer restarts graphics for the change, Direct3D 11 too, though
// its rebuild could make the new mode in place: a restart starts the draw settings afresh.
TEST_F(ModeChangeTest, KeptGraphsOutliveTheChangeOnEitherPath)
{
    // The 2 x 2 image holds its four pixels row by row, so pixel (1, 1) is the fourth value,
    // 0xFFA0B0C0, which is checked after the change.
    NimbalTest::WriteTestFile(L"kept.png", NimbalTest::EncodePng(2, 2, {0xFF102030u, 0xFF405060u, 0xFF708090u,
                                                                       0xFFA0B0C0u}));
    struct Case
    {
        const char *name;
        int kind;
    };
    const Case cases[] = {
        {"Direct3D 9", GRAPHICS_BACKEND_D3D9},
        {"Direct3D 11", GRAPHICS_BACKEND_D3D11},
    };
    // A Direct3D 11 table whose rebuild is the Rebuild hook. It is installed only in the Direct3D
    // 11 case; the Direct3D 9 case installs null in that slot and forbids Direct3D 11, so start-up
    // takes Direct3D 9.
    GRAPHICS_BACKEND_TABLE rebuilding = table_;
    rebuilding.Graphics_Backend_RebuildSystem = FailingModes::Rebuild;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GRAPHICS_BACKEND_TABLE *previous11 =
            Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D11, c.kind == GRAPHICS_BACKEND_D3D11 ? &rebuilding : nullptr);
        GraphicsScreenState.Direct3D11Forbidden = c.kind == GRAPHICS_BACKEND_D3D11 ? 0 : 1;
        StartRunning();
        ASSERT_EQ(ActiveGraphicsBackend, c.kind);
        // The delete-on-reset setting applies to graphs made after it. So kept is loaded with it
        // off and plain with it on, which also leaves the setting at 1 for later tests.
        SetNewGraphDeleteOnReset(0);
        const int kept = LoadGraphFromFile("kept.png", 0);
        SetNewGraphDeleteOnReset(1);
        const int plain = LoadGraphFromFile("kept.png", 0);
        ASSERT_GT(kept, 0);
        ASSERT_GT(plain, 0);
        renderer_->ClearCalls();

        EXPECT_EQ(SetScreenMode(800, 600, 32, 0), 0);
        // Had the Rebuild hook been used, the recording table's rebuild count would be 1. Instead
        // the set-up list holds the single 800x600x32 attempt.
        EXPECT_EQ(renderer_->Count("Graphics_Backend_RebuildSystem"), 0);
        EXPECT_EQ(FailingModes::Tried, std::vector<std::string>{"800x600x32"});
        int width = 0, height = 0;
        // The plain graph's handle no longer answers after the change, while the kept graph still
        // does and its pixel has been loaded again.
        EXPECT_EQ(QueryImageSize(plain, &width, &height), -1);
        ASSERT_EQ(QueryImageSize(kept, &width, &height), 0);
        EXPECT_EQ(renderer_->GraphPixel(kept, 1, 1), 0xFFA0B0C0u) << "refilled on the new device";
        EngineInitialized = 0;
        Graphics_ShutDown();
        // Puts back whatever Direct3D 11 table was installed before this case.
        Graphics_Backend_InstallTable(GRAPHICS_BACKEND_D3D11, previous11);
    }
}

// During engine start-up a 320 x 240 screen the device refuses is shown doubled on 640 x 480.
TEST_F(ModeChangeTest, A320x240ScreenFallsBackToBeingDoubledDuringStartUp)
{
    // With EngineStarting set, the refused 320x240x16 is followed by the same mode recorded with
    // the "e" mark. Both emulation flags end at 1, while the main screen still reports 320 x 240.
    EngineStarting = 1;
    Graphics_Screen_StoreMainScreenSize(640, 480);
    GraphicsScreenState.ColorBits = 16;
    FailingModes::Failing = {"320x240x16"};
    EXPECT_EQ(Graphics_Screen_ApplyModeChange(320, 240, 16, 0, 0, 0), 0);
    EXPECT_EQ(FailingModes::Tried, (std::vector<std::string>{"320x240x16", "320x240x16e"}));
    EXPECT_EQ(GraphicsScreenState.Emulate320x240, 1);
    EXPECT_EQ(GraphicsScreenState.Emulate320x240Companion, 1);
    int w = 0, h = 0;
    GetMainScreenSize(&w, &h);
    EXPECT_EQ(std::make_tuple(w, h), std::make_tuple(320, 240));
}

// Before the engine starts or runs a mode change leaves the screen alone.
TEST_F(ModeChangeTest, AModeChangeBeforeStartStartsNothing)
{
    // Neither EngineStarting nor EngineInitialized is set here, so the call returns 0 without any
    // device set-up and Started stays 0.
    EXPECT_EQ(Graphics_Screen_ApplyModeChange(800, 600, 32, 0, 0, 0), 0);
    EXPECT_TRUE(FailingModes::Tried.empty());
    EXPECT_EQ(GraphicsScreenState.Started, 0);
}

}  // namespace
