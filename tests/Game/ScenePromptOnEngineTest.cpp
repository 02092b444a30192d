// The scene prompt on the real engine, drawn into the game's own back buffer after its start-up:
// the text shows in its grey at the bottom-left corner and nowhere else.
#include "EngineSeamNimbal.h"
#include "GameDriver.h"
#include "GameMain.h"
#include "ScenePrompt.h"
#include "ScreenPicture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

// Starts the game with a window; before its first frame draws the steady prompt alone on a
// cleared screen, saves it and ends.
class CPromptShot : public CNimbalSeam {
public:
    int Saved = -1;
    int AskQuestion(const wchar_t *, const wchar_t *) override { return AnswerNo; }
    // A title of its own names the window class too: the game's other programs on the engine
    // may run meanwhile, and the engine refuses a second window of one class.
    int SetMainWindowTitle(const char *) override { return CNimbalSeam::SetMainWindowTitle("TolvanePromptShot"); }
    int ProcessWindowMessages() override
    {
        ClearDrawTarget();
        DrawSteadyPrompt();
        Saved = SaveDrawTargetToFile(0, 0, 640, 480, "Prompt.bmp", 0, 80, 1, -1);
        return -1;
    }
};

TEST(ScenePromptOnEngine, TheSteadyPromptShowsInItsGreyAtTheBottomLeft)
{
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    CopyGameData(here);
    DeleteFileW(L"Prompt.bmp");
    CPromptShot seam;
    g_Engine = &seam;
    ASSERT_EQ(RunGame(), 0);
    g_Engine = nullptr;
    ASSERT_EQ(seam.Saved, 0);

    const CPicture screen = ReadPicture(std::wstring(here) + L"\\Prompt.bmp");
    ASSERT_EQ(screen.Width, 640);
    ASSERT_EQ(screen.Height, 480);
    // A line of eleven characters of the default font, its top-left corner at (10, 460).
    int inkInside = 0, inkOutside = 0, fullGrey = 0;
    std::string firstOutside;
    for (int y = 0; y < screen.Height; ++y)
        for (int x = 0; x < screen.Width; ++x) {
            const uint32_t rgb = screen.At(x, y) & 0xFFFFFF;
            if (rgb == 0)
                continue;
            if (x >= 10 && x < 330 && y >= 460) {
                ++inkInside;
                fullGrey += rgb == 0xBEBEBE;
            } else if (inkOutside++ == 0) {
                firstOutside = std::to_string(x) + ", " + std::to_string(y);
            }
        }
    EXPECT_GT(inkInside, 50) << "no text at the bottom left";
    EXPECT_GT(fullGrey, 0) << "no pixel in the prompt's grey 190";
    EXPECT_EQ(inkOutside, 0) << "first at " << firstOutside;
}

}  // namespace
