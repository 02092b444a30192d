// The game's pictures on Direct3D 11: the game started on the real engine, once choosing
// Direct3D 9Ex as it does and once Direct3D 11, draws its title, a play screen with pieces and
// the scene prompt; each screen it saves on Direct3D 11 matches the one saved on Direct3D 9
// within 2 per channel.
#include "EngineSeamNimbal.h"
#include "GameDriver.h"
#include "GameFixture.h"
#include "GameMain.h"
#include "GameState.h"
#include "Pieces.h"
#include "PlayScreen.h"
#include "ScenePrompt.h"
#include "Scenes.h"
#include "ScreenPicture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

using namespace Tolvane;
using namespace TolvaneTest;

namespace {

const char *const kScreens[] = {"Title", "Play", "Prompt"};

// Starts the game on the renderer given; before its first frame draws each screen, saves it
// under the renderer's name and ends.
class CScreenShots : public CNimbalSeam {
public:
    CScreenShots(int version, const std::string &suffix) : m_Version(version), m_Suffix(suffix) {}
    int Saved = 0;
    int AskQuestion(const wchar_t *, const wchar_t *) override { return AnswerNo; }
    int SelectDirect3DVersion(int) override { return CNimbalSeam::SelectDirect3DVersion(m_Version); }
    int SetMainWindowTitle(const char *) override
    {
        return CNimbalSeam::SetMainWindowTitle(("TolvaneOnRenderer" + m_Suffix).c_str());
    }
    // The title's crumbs take their paths from the random numbers: the same on both runs.
    int GetRandomInt(int max) override { return max / 2; }
    int ProcessWindowMessages() override
    {
        g_SceneFrame = 0;
        ClearDrawTarget();
        RunTitle();
        Save(0);

        ClearDrawTarget();
        g_Season = 1;
        const double left = BoardLeftX, floor = FloorY;
        g_IcePool[0].Place(&Ice, left, floor, StateSettled);
        g_NutPool[0].Place(&Nut, left + ColumnStep, floor, StateSettled);
        g_PimPool[0].Place(&PimFront, left + 2 * ColumnStep, floor - RowStep, StateSettled);
        DrawPlayScreen();
        Save(1);

        ClearDrawTarget();
        DrawSteadyPrompt();
        Save(2);
        return -1;
    }

private:
    void Save(int screen)
    {
        const std::string name = std::string(kScreens[screen]) + m_Suffix + ".bmp";
        Saved += SaveDrawTargetToFile(0, 0, 640, 480, name.c_str(), 0, 80, 1, -1) == 0 ? 1 : 0;
    }
    int m_Version;
    std::string m_Suffix;
};

int Channel(uint32_t color, int shift)
{
    return int((color >> shift) & 0xFF);
}

TEST(GameOnD3D11, TitlePlayScreenAndPromptMatchDirect3D9)
{
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    CopyGameData(here);
    for (auto [version, suffix] : {std::pair{2, std::string("9")}, {3, std::string("11")}}) {
        ResetGameGlobals();
        CScreenShots seam(version, suffix);
        g_Engine = &seam;
        ASSERT_EQ(RunGame(), 0);
        g_Engine = nullptr;
        ASSERT_EQ(seam.Saved, 3) << suffix;
    }
    ResetGameGlobals();
    for (const char *screen : kScreens) {
        SCOPED_TRACE(screen);
        const std::wstring name(screen, screen + std::strlen(screen));
        const CPicture nine = ReadPicture(std::wstring(here) + L"\\" + name + L"9.bmp");
        const CPicture eleven = ReadPicture(std::wstring(here) + L"\\" + name + L"11.bmp");
        ASSERT_EQ(nine.Width, 640);
        ASSERT_EQ(eleven.Width, 640);
        ASSERT_EQ(nine.Pixels.size(), eleven.Pixels.size());
        int mismatches = 0, firstX = -1, firstY = -1;
        for (size_t i = 0; i < nine.Pixels.size(); i++) {
            bool close = true;
            for (int shift : {16, 8, 0})
                close = close && std::abs(Channel(nine.Pixels[i], shift) - Channel(eleven.Pixels[i], shift)) <= 2;
            if (!close && mismatches++ == 0) {
                firstX = int(i % 640);
                firstY = int(i / 640);
            }
        }
        EXPECT_EQ(mismatches, 0) << "first at (" << firstX << ", " << firstY << ")";
    }
}

}  // namespace
