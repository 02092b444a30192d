// The real Tolvane.exe under the test display, played by key events from a fresh folder.
#include "GameDriver.h"
#include "PlaySight.h"
#include "ScreenPicture.h"
#include "ScreenPlayer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

using namespace TolvaneTest;

namespace {

constexpr int WindowWait = 60000;
// Bounds for a frame loop of two or three frames a second on a busy machine.
constexpr int TopOutWait = 240000;
// The plays wait on screens and the save file, never on time: at several times the game's pace
// they prove the same in less time.
constexpr int PlaySpeed = 4;
// The game-over sequence runs 729 frames before the title.
constexpr int TitleWait = 600000;

TEST(TolvaneEndToEnd, EscapeOnTheQuestionExitsMinusOneWithoutAWindow)
{
    CGameRun run(L"cancel");
    ASSERT_TRUE(run.Started());
    const HWND box = run.WaitForWindow(L"起動確認", WindowWait);
    ASSERT_NE(box, nullptr) << "no start-up question";
    EXPECT_TRUE(run.PressUntilGone(box, VK_ESCAPE, 50));
    EXPECT_EQ(run.WaitForExit(WindowWait), -1);
    EXPECT_FALSE(run.HasWindow(L"Tolvane"));
    // The display choice made before the answer may log; the engine's start never began.
    EXPECT_EQ(run.ReadFile(L"Log.txt").find("Nimbalの初期化処理開始"), std::string::npos) << "the engine started";
}

// One start of the game proves the windowed start-up and a whole play: its own pace changes
// neither where the window opens nor what the play stores.
TEST(TolvaneEndToEnd, NoOpensTheWindowAtTheCursorAndAPlayedGameStoresItsScoreAndEndsCleanly)
{
    CGameRun run(L"play", false, PlaySpeed);
    ASSERT_TRUE(run.Started());
    const HWND window = run.OpenWindowed(WindowWait);
    ASSERT_NE(window, nullptr) << "no game window";
    RECT rect = {};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 512 - 320);
    EXPECT_EQ(rect.top, 384 - 240);
    ASSERT_TRUE(run.WaitForFrameLoop(window, WindowWait));
    CScreenPlayer player(window);
    ASSERT_TRUE(player.StartGame(WindowWait)) << "the title did not start a game";
    // Once the start slide has run, the screen saved with S shows the play screen in spring.
    // It is read before the top-out: at full speed the game-over picture soon fades in over it.
    const std::wstring shot = run.Path(L"Save.bmp");
    CPicture screen;
    EXPECT_TRUE(CGameRun::HoldKeyUntil(window, 'S', WindowWait, [&] {
        screen = ReadPicture(shot);
        return SeasonShown(screen) == 0;
    })) << "no saved screen showed spring";
    EXPECT_EQ(screen.Width, 640);
    EXPECT_EQ(screen.Height, 480);

    // With no save yet, the top-out writes the first best score.
    ASSERT_TRUE(player.HoldDownUntil([&] { return run.StoredBest() != -1; }, TopOutWait))
        << "no top-out saved a score";
    const long long best = run.StoredBest();
    EXPECT_GT(best, 0);
    EXPECT_EQ(best % 10, 0);

    EXPECT_TRUE(player.WaitFor(TitleShown, TitleWait)) << "the game-over sequence did not reach the title";
    EXPECT_TRUE(run.PressUntilGone(window, VK_ESCAPE, 200));
    EXPECT_EQ(run.WaitForExit(WindowWait), 0);
    EXPECT_EQ(run.StoredBest(), best);
    EXPECT_TRUE(LogEndsWithEmptyLeakList(run.ReadFile(L"Log.txt")));
}

TEST(TolvaneEndToEnd, AQuickTopOutKeepsAHigherStoredBest)
{
    // A best no quick game reaches, stored before the game starts.
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    const std::wstring folder = std::wstring(here) + L"\\keep";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\data").c_str(), nullptr);
    const int stored = 1000000;
    {
        std::ofstream out((folder + L"\\data\\playData.dat").c_str(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(&stored), 4);
    }
    CGameRun run(L"keep", true, PlaySpeed);
    ASSERT_TRUE(run.Started());
    const HWND window = run.OpenWindowed(WindowWait);
    ASSERT_NE(window, nullptr) << "no game window";
    ASSERT_TRUE(run.WaitForFrameLoop(window, WindowWait));
    CScreenPlayer player(window);
    ASSERT_TRUE(player.StartGame(WindowWait)) << "the title did not start a game";
    // The top-out has kept or stored the best score once the game-over pictures show.
    ASSERT_TRUE(player.HoldDownUntil(GameOverShown, TopOutWait)) << "no game over";
    EXPECT_TRUE(run.PressUntilGone(window, VK_ESCAPE, 200));
    EXPECT_EQ(run.WaitForExit(WindowWait), 0);
    EXPECT_EQ(run.StoredBest(), stored);
}

}  // namespace
