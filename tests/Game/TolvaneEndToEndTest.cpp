// The real Tolvane.exe under the test display, played by key events from a fresh folder.
#include "GameDriver.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace TolvaneTest;

namespace {

constexpr int WindowWait = 60000;

TEST(TolvaneEndToEnd, EscapeOnTheQuestionExitsMinusOneWithoutAWindow)
{
    CGameRun run(L"cancel");
    ASSERT_TRUE(run.Started());
    const HWND box = run.WaitForWindow(L"起動確認", WindowWait);
    ASSERT_NE(box, nullptr) << "no start-up question";
    EXPECT_TRUE(run.PressUntilGone(box, VK_ESCAPE, 50));
    EXPECT_EQ(run.WaitForExit(WindowWait), -1);
    EXPECT_FALSE(run.HasWindow(L"Tolvane"));
    EXPECT_EQ(GetFileAttributesW(run.Path(L"Log.txt").c_str()), INVALID_FILE_ATTRIBUTES) << "the engine never ran";
}

TEST(TolvaneEndToEnd, NoOpensTheWindowAtTheCursorAndEscEndsTheGameCleanly)
{
    SetCursorPos(512, 384);
    CGameRun run(L"window");
    ASSERT_TRUE(run.Started());
    const HWND box = run.WaitForWindow(L"起動確認", WindowWait);
    ASSERT_NE(box, nullptr) << "no start-up question";
    ASSERT_TRUE(run.PressUntilGone(box, 'N', 50));
    const HWND window = run.WaitForWindow(L"Tolvane", WindowWait);
    ASSERT_NE(window, nullptr) << "no game window";
    RECT rect = {};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 512 - 320);
    EXPECT_EQ(rect.top, 384 - 240);

    Sleep(500);
    EXPECT_TRUE(run.PressUntilGone(window, VK_ESCAPE, 200));  // held for several frames
    EXPECT_EQ(run.WaitForExit(WindowWait), 0);
    EXPECT_TRUE(LogEndsWithEmptyLeakList(run.ReadFile(L"Log.txt")));
}

}  // namespace
