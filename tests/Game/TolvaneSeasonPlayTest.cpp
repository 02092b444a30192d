// The real Tolvane.exe played by key events for a whole season: pairs spread over the columns
// until the HUD shows summer, then piled up to a top-out. The game-over sequence to the title and
// a later game that keeps a higher stored best are played at several times the game's pace by
// TolvaneEndToEndTest; here the game ends with Esc as soon as its score is stored.
#include "GameDriver.h"
#include "PlaySight.h"
#include "ScreenPicture.h"
#include "ScreenPlayer.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using namespace TolvaneTest;

namespace {

constexpr int WindowWait = 60000;
// Thirty pairs take some 1500 frames: the bounds allow for a frame loop of two or three frames a
// second on a busy machine.
constexpr int SpreadWait = 600000;
constexpr int TopOutWait = 240000;

// Holds S until the game has saved its screen, and reads the file once it is whole.
CPicture SaveScreen(CGameRun &run, CScreenPlayer &player)
{
    const std::wstring path = run.Path(L"Save.bmp");
    DeleteFileW(path.c_str());
    player.Keys().Hold('S');
    player.WaitFor([&](const CPicture &) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; },
                   WindowWait);
    player.Keys().Release('S');
    // The save of the last frame with S down may still be under way.
    CPicture screen;
    for (int attempt = 0; attempt < 50 && screen.Width == 0; ++attempt) {
        Sleep(100);
        screen = ReadPicture(path);
    }
    return screen;
}

TEST(TolvaneSeasonPlay, ASummerGameStoresItsScoreAndEndsCleanly)
{
    CGameRun run(L"summer");
    ASSERT_TRUE(run.Started());
    const HWND window = run.OpenWindowed(WindowWait);
    ASSERT_NE(window, nullptr) << "no game window";
    ASSERT_TRUE(run.WaitForFrameLoop(window, WindowWait));
    CScreenPlayer player(window);
    ASSERT_TRUE(player.StartGame(WindowWait)) << "the title did not start a game";

    // With no save yet, the top-out writes the first best score.
    const auto ended = [&] { return run.StoredBest() != -1; };
    ASSERT_TRUE(player.SpreadUntilSeason(1, SpreadWait, ended))
        << "no summer after " << player.Pairs() << " pairs:\n" << player.Journal();
    ASSERT_TRUE(player.HoldDownUntil(ended, TopOutWait))
        << "no top-out saved a score";
    const long long best = run.StoredBest();
    EXPECT_GT(best, 0);
    EXPECT_EQ(best % 10, 0);

    // The screen saved with S just after the top-out still shows the play screen, in summer.
    const CPicture screen = SaveScreen(run, player);
    ASSERT_EQ(screen.Width, 640);
    ASSERT_EQ(screen.Height, 480);
    EXPECT_EQ(SeasonShown(screen), 1) << player.Journal();

    // Esc in the game-over sequence ends the game with the score kept and nothing leaked.
    EXPECT_TRUE(run.PressUntilGone(window, VK_ESCAPE, 200));
    EXPECT_EQ(run.WaitForExit(WindowWait), 0);
    EXPECT_EQ(run.StoredBest(), best);
    EXPECT_TRUE(LogEndsWithEmptyLeakList(run.ReadFile(L"Log.txt")));
}

}  // namespace
