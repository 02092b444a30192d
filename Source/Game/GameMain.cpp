/*
 * Runs the whole game: a start-up question chooses fullscreen or a window placed at the cursor,
 * then the engine is configured, started and fed the images, sounds, key bindings and the first
 * game state. Each loop pass reads input and runs the scene in RunFrame, waits in WaitFrame, then
 * presents the frame. The g_Pacer values carry timing from one WaitFrame call to the next. The
 * loop ends on ESC or when message processing returns nonzero, and the game's lists are emptied
 * before the engine shuts down.
 */
#include "GameMain.h"

#include "Assets.h"
#include "Effects.h"
#include "EngineSeam.h"
#include "GameState.h"
#include "KeyConfig.h"
#include "Pieces.h"
#include "Scenes.h"

#include <algorithm>
#include <cstring>

#ifndef TOLVANE_ARCHIVE_KEY
#error "TOLVANE_ARCHIVE_KEY: the key gameData.pim is packed with"
#endif

namespace Tolvane {

int g_PacerIndex = 0;
int g_PacerGroupStart = 0;
int g_PacerLastFrame = 0;
int g_PacerSpeed = 1;

static constexpr int ScreenWidth = 640;
static constexpr int ScreenHeight = 480;

int WaitFrame()
{
    const long long now = g_Engine->GetMilliCount();
    long long wait = 0;
    // At speed 1, frame 30 is due 500 ms after its group's start. Frame 0 of a later group is due
    // 1000/speed ms after the last group began. On the first call the index and last frame are
    // both 0, so nothing waits.
    if (g_PacerIndex > 0)
        wait = (long long)(g_PacerIndex * (16.666666666666668 / g_PacerSpeed) + g_PacerGroupStart) - now;
    else if (g_PacerLastFrame != 0)
        wait = g_PacerGroupStart + 1000LL / g_PacerSpeed - now;
    // A clock that wrapped must not stall the game.
    if (wait > 0)
        g_Engine->Sleep(int(std::min(wait, 1000LL)));
    // Taken after the sleep, so a group starts when its first frame is actually released, not when
    // it was due.
    const int after = g_Engine->GetMilliCount();
    if (g_PacerIndex == 0)
        g_PacerGroupStart = after;
    g_PacerLastFrame = after;
    // Wraps to 0 after frame 59, and the next call then waits out the rest of the second.
    g_PacerIndex = (g_PacerIndex + 1) % 60;
    return 0;
}

void WindowPositionAtCursor(int cursorX, int cursorY, int *x, int *y)
{
    int left = 0, top = 0, right = 0, bottom = 0;
    // Example: a cursor at (100, 100) on a work area from (0, 0) gives x = max(min(-220, right -
    // 640), 0) = 0, and y likewise 0. The left and top edges win when the window does not fit.
    g_Engine->GetWorkArea(cursorX, cursorY, &left, &top, &right, &bottom);
    *x = std::max(std::min(cursorX - ScreenWidth / 2, right - ScreenWidth), left);
    *y = std::max(std::min(cursorY - ScreenHeight / 2, bottom - ScreenHeight), top);
}

void PrepareGame()
{
    FillPieceList();
    ResetAllPieces();
    ResetSparkles();
    ResetEffects();
    ResetDrifts();
    g_TitleCursorX = 300;
    g_TitleCursorY = 276;
    g_TitleSelectorY = 250;
    g_TitleHeroY = 10;
    g_TitleCursorPicture = &g_Pictures.Ice[0];
    g_BannerX = 245;
    std::fill(std::begin(g_StoryLayers), std::end(g_StoryLayers), 0);
    g_StoryLayers[0] = g_Pictures.Story[0];
    g_StoryLayers[2] = g_Pictures.Story[1];
    std::fill(std::begin(g_LayerAlpha), std::end(g_LayerAlpha), 0);
    g_SceneStep = 1;
    g_NextPair[0] = &Nut;
    g_NextPair[1] = &Nut;
}

bool RunFrame()
{
    g_Engine->ClearDrawTarget();
    // The last frame's keys are copied before the new read, so IsKeyPressed sees this frame's
    // edges.
    std::memcpy(g_KeyPrev, g_KeyNow, sizeof g_KeyNow);
    g_Engine->GetAllKeyStates(g_KeyNow);
    g_JoypadState = g_Engine->GetJoypadStateBits(1);
    RunScene();
    // The finished frame, before it is shown, every frame S stays down.
    if (IsKeyHeld(KeyS))
        g_Engine->SaveDrawTargetToFile(0, 0, ScreenWidth, ScreenHeight, "Save.bmp", 0, 80, 1, -1);
    return !IsKeyHeld(KeyEscape);
}

int RunGame()
{
    const int answer = g_Engine->AskQuestion(L"起動確認", L"フルスクリーンで起動しますか？");
    g_Engine->SetDisplayIndex(0);
    // Any other answer ends the run before the engine is started.
    if (answer == AnswerYes) {
        g_Engine->ChangeWindowMode(0);
    } else if (answer == AnswerNo) {
        g_Engine->ChangeWindowMode(1);
        int cursorX = 0, cursorY = 0, x = 0, y = 0;
        g_Engine->GetMousePosition(&cursorX, &cursorY);
        WindowPositionAtCursor(cursorX, cursorY, &x, &y);
        g_Engine->SetMainWindowPosition(x, y);
    } else {
        return -1;
    }
    g_Engine->SetRunWhenInactive(1);
    g_Engine->SetDisableDesktopComposition(1);
    g_Engine->SelectDirect3DVersion(2);
    g_Engine->SetUseArchiveAccess(1);
    g_Engine->SetArchiveKeyString(TOLVANE_ARCHIVE_KEY);
    g_Engine->SetArchiveFileExtension("pim");
    g_Engine->SetMainWindowTitle("Tolvane");
    if (g_Engine->InitializeEngine() != 0)
        return -1;
    g_Engine->SetSystemKeyHook(1);
    g_Engine->SetDrawTarget(-2);
    g_Engine->SetTextureFilterMode(1);
    LoadImages();
    LoadSounds();
    LoadKeyConfig(g_KeyTable);
    PrepareGame();

    // The frame is presented only after WaitFrame, so the pacer decides when each frame appears.
    while (g_Engine->ProcessWindowMessages() == 0) {
        if (!RunFrame())
            break;
        WaitFrame();
        g_Engine->PresentScreen();
    }
    // Nothing of the game's lists may outlive the engine.
    g_BalloonList.clear();
    g_PieceList.clear();
    g_Engine->ShutdownEngine();
    return 0;
}

}  // namespace Tolvane
