// Start-up in its order for each answer of the question, the window's place, the frame loop
// and the frame pacer on a fake clock.
#include "GameFixture.h"

#include "GameMain.h"
#include "GameState.h"

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

// Notes what the game's lists hold when the engine shuts down.
class CShutdownWatch : public CFakeEngine {
public:
    // Both start at 99 rather than 0, so a run that never reaches shutdown cannot pass as having
    // emptied the lists.
    size_t PiecesAtShutdown = 99, BalloonsAtShutdown = 99;
    int ShutdownEngine() override
    {
        // Takes the sizes first, then forwards to the fake engine so the shutdown is still
        // recorded as a call.
        PiecesAtShutdown = g_PieceList.size();
        BalloonsAtShutdown = g_BalloonList.size();
        return CFakeEngine::ShutdownEngine();
    }
};

class GameMainTest : public GameTest {
protected:
    // The calls up to the first load, by name.
    std::vector<std::string> StartupCalls() const
    {
        // Names of the calls made before the first SetColorKey, so the whole setup order can be
        // compared at once.
        std::vector<std::string> out;
        for (const Call &c : Fake.Calls) {
            if (c.Name == "SetColorKey")
                break;
            out.push_back(c.Name);
        }
        return out;
    }
};

TEST_F(GameMainTest, StartupAsksFirstThenConfiguresAndStartsTheEngineInOrder)
{
    const std::vector<std::string> engine = {
        "SetRunWhenInactive",      "SetDisableDesktopComposition", "SelectDirect3DVersion",
        "SetUseArchiveAccess",     "SetArchiveKeyString",          "SetArchiveFileExtension",
        "SetMainWindowTitle",      "InitializeEngine",             "SetSystemKeyHook",
        "SetDrawTarget",           "SetTextureFilterMode"};
    // Yes runs fullscreen with window mode 0. No runs windowed with mode 1 and places the window
    // from the mouse. Cancel or a closed question returns -1 after the question and the display
    // index alone.
    struct Case {
        int answer;
        int result;
        std::vector<std::string> calls;
    } cases[] = {
        {AnswerYes, 0, {"AskQuestion", "SetDisplayIndex", "ChangeWindowMode"}},
        {AnswerNo, 0, {"AskQuestion", "SetDisplayIndex", "ChangeWindowMode", "GetMousePosition", "SetMainWindowPosition"}},
        {AnswerCancel, -1, {"AskQuestion", "SetDisplayIndex"}},
        {AnswerClosed, -1, {"AskQuestion", "SetDisplayIndex"}},
    };
    // Not const, because a successful case appends the engine setup calls to its expected list.
    for (Case &c : cases) {
        SetUp();
        Fake.Answer = c.answer;
        Fake.MessageCallsBeforeClose = 0;
        EXPECT_EQ(RunGame(), c.result);
        if (c.result == 0)
            c.calls.insert(c.calls.end(), engine.begin(), engine.end());
        EXPECT_EQ(StartupCalls(), c.calls) << c.answer;
        EXPECT_EQ(Fake.QuestionCaption, L"起動確認");
        EXPECT_EQ(Fake.QuestionText, L"フルスクリーンで起動しますか？");
        if (c.result != 0) {
            EXPECT_EQ(Fake.Calls.size(), 2u) << "nothing else runs";
            continue;
        }
        EXPECT_EQ(Fake.CallsNamed("SetDisplayIndex")[0].Args[0], 0);
        EXPECT_EQ(Fake.CallsNamed("ChangeWindowMode")[0].Args[0], c.answer == AnswerYes ? 0 : 1);
        EXPECT_EQ(Fake.CallsNamed("SelectDirect3DVersion")[0].Args[0], 2);
        EXPECT_EQ(Fake.CallsNamed("SetArchiveFileExtension")[0].Text, "pim");
        EXPECT_EQ(Fake.CallsNamed("SetMainWindowTitle")[0].Text, "Tolvane");
        EXPECT_EQ(Fake.CallsNamed("SetDrawTarget")[0].Args[0], -2);
        EXPECT_EQ(Fake.CallsNamed("SetTextureFilterMode")[0].Args[0], 1);
        // The archive key is checked only by its shape: eight lowercase letters.
        const std::string key = Fake.CallsNamed("SetArchiveKeyString")[0].Text;
        EXPECT_EQ(key.size(), 8u);
        for (const char ch : key)
            EXPECT_TRUE(ch >= 'a' && ch <= 'z') << key;
        EXPECT_EQ(Fake.CallsNamed("OpenFileHandle")[0].Text, "key_config.ini");
        EXPECT_EQ(Fake.CallNames().back(), "ShutdownEngine");
    }
}

TEST_F(GameMainTest, EngineThatFailsToStartEndsTheRunWithoutShutdown)
{
    // When InitializeEngine fails, the run returns -1 at once, so that call is the last one and
    // ShutdownEngine never runs.
    Fake.InitializeResult = -1;
    EXPECT_EQ(RunGame(), -1);
    EXPECT_EQ(Fake.CallNames().back(), "InitializeEngine");
}

TEST_F(GameMainTest, WindowOpensCentredOnTheCursorAndStaysOnTheDesktop)
{
    // The 640 by 480 window is centred on the cursor and clamped to the work area, given as left,
    // top, right, bottom. Cursor 1020,760 is pushed back to 384,288 so the window ends at
    // 1024,768. An area smaller than the window keeps it at the area's top left.
    struct Case {
        int cursorX, cursorY;
        int area[4];
        int x, y;
    } cases[] = {
        {512, 384, {0, 0, 1024, 768}, 192, 144},    {10, 10, {0, 0, 1024, 768}, 0, 0},
        {1020, 760, {0, 0, 1024, 768}, 384, 288},   {500, 50, {0, 40, 1024, 768}, 180, 40},
        {2000, 300, {1024, 0, 2944, 1080}, 1680, 60}, {300, 300, {0, 0, 600, 400}, 0, 0},
    };
    for (const Case &c : cases) {
        std::copy(std::begin(c.area), std::end(c.area), Fake.WorkArea);
        int x = 0, y = 0;
        WindowPositionAtCursor(c.cursorX, c.cursorY, &x, &y);
        EXPECT_EQ(x, c.x) << c.cursorX << "," << c.cursorY;
        EXPECT_EQ(y, c.y) << c.cursorX << "," << c.cursorY;
    }
    Fake.Answer = AnswerNo;
    Fake.MessageCallsBeforeClose = 0;
    // On a 1024 by 768 desktop, cursor 700,500 gives 700-320 = 380 and 500-240 = 260.
    Fake.MouseX = 700;
    Fake.MouseY = 500;
    const int desktop[4] = {0, 0, 1024, 768};
    std::copy(std::begin(desktop), std::end(desktop), Fake.WorkArea);
    RunGame();
    EXPECT_EQ(Fake.CallsNamed("SetMainWindowPosition")[0].Args, (std::vector<double>{380, 260}));
}

TEST_F(GameMainTest, FrameLoopRunsUntilTheWindowClosesOrEscIsHeld)
{
    CShutdownWatch watch;
    g_Engine = &watch;
    // Three message checks before the close mean three frames, each cleared and presented once.
    watch.MessageCallsBeforeClose = 3;
    EXPECT_EQ(RunGame(), 0);
    EXPECT_EQ(watch.CountNamed("PresentScreen"), 3);
    EXPECT_EQ(watch.CountNamed("ClearDrawTarget"), 3);
    EXPECT_EQ(watch.PiecesAtShutdown, 0u) << "the lists are emptied before the engine ends";
    EXPECT_EQ(watch.BalloonsAtShutdown, 0u);

    CFakeEngine esc;
    g_Engine = &esc;
    // With ESC and S held, the first frame saves its screenshot but is neither presented nor
    // followed by a sleep.
    esc.Keys[KeyEscape] = 1;
    esc.Keys[KeyS] = 1;
    EXPECT_EQ(RunGame(), 0);
    EXPECT_EQ(esc.CountNamed("PresentScreen"), 0) << "the frame that sees ESC is not shown";
    EXPECT_EQ(esc.CountNamed("Sleep"), 0);
    ASSERT_EQ(esc.CountNamed("SaveDrawTargetToFile"), 1);
    const Call save = esc.CallsNamed("SaveDrawTargetToFile")[0];
    EXPECT_EQ(save.Text, "Save.bmp");
    EXPECT_EQ(save.Args, (std::vector<double>{0, 0, 640, 480, 0, 80, 1, -1}));
    // watch and esc are locals, so g_Engine must point back at the fixture's engine before they go
    // out of scope.
    g_Engine = &Fake;
}

TEST_F(GameMainTest, ScreenshotIsTakenEveryFrameWhileSIsHeld)
{
    Fake.MessageCallsBeforeClose = 5;
    Fake.Keys[KeyS] = 1;
    RunGame();
    EXPECT_EQ(Fake.CountNamed("SaveDrawTargetToFile"), 5);
    const auto names = Fake.CallNames({"SaveDrawTargetToFile", "PresentScreen"});
    EXPECT_EQ(names[0], "SaveDrawTargetToFile") << "the finished frame before it is shown";
}

TEST_F(GameMainTest, PacerReleasesFramesOnSixtiethSlotsAndGroupsASecondApart)
{
    Fake.Clock = 5000;
    std::vector<int> released;
    // Frame n of a group is released at the group's start plus n times 1000/60 ms, floored: 5016
    // for frame 1 after a 16 ms sleep, and 6000 for frame 60.
    for (int frame = 0; frame <= 60; ++frame) {
        WaitFrame();
        released.push_back(Fake.Clock);
    }
    EXPECT_EQ(Fake.Sleeps.front(), 16);
    EXPECT_EQ(released[0], 5000) << "the first frame is not delayed";
    for (int n = 1; n < 60; ++n)
        EXPECT_EQ(released[n], 5000 + int(n * 16.666666666666668)) << n;
    EXPECT_EQ(released[60], 6000);

    // A late frame is not made up: the group still ends a second after it began.
    Fake.Clock += 100;
    WaitFrame();
    EXPECT_EQ(Fake.Clock, 6100);
    // The late call was frame 1 of the group begun at 6000. Frames 2 to 59 follow, and frame 60
    // comes at 7000.
    for (int n = 2; n < 60; ++n)
        WaitFrame();
    WaitFrame();
    EXPECT_EQ(Fake.Clock, 7000);
}

TEST_F(GameMainTest, PacerAtATestSpeedReleasesItsGroupsThatManyTimesAsOften)
{
    // At speed 4 each slot is a quarter as long, about 4.17 ms: frame 1 at 5004 and frame 60 at
    // 5250, so groups end 250 ms apart.
    g_PacerSpeed = 4;
    Fake.Clock = 5000;
    std::vector<int> released;
    for (int frame = 0; frame <= 120; ++frame) {
        WaitFrame();
        released.push_back(Fake.Clock);
    }
    EXPECT_EQ(released[1], 5004);
    EXPECT_EQ(released[30], 5125);
    EXPECT_EQ(released[60], 5250);
    EXPECT_EQ(released[120], 5500);
}

TEST_F(GameMainTest, PacerNeverSleepsMoreThanASecondAfterTheClockWraps)
{
    // The last frame is set near the largest int and the clock to 20, as after a wrap; the pacer
    // then sleeps exactly 1000 ms.
    g_PacerIndex = 0;
    g_PacerLastFrame = 2147483000;
    g_PacerGroupStart = 2147483000;
    Fake.Clock = 20;
    WaitFrame();
    ASSERT_EQ(Fake.Sleeps.size(), 1u);
    EXPECT_EQ(Fake.Sleeps[0], 1000);
    // The group restarts at 1020 after that sleep, so the 59th frame comes at 1020 plus 983, the
    // floor of 59 times 1000/60.
    for (int n = 1; n < 60; ++n)
        WaitFrame();
    EXPECT_EQ(Fake.Clock, 1020 + 983);
}

}  // namespace
