/*
 * Draws the corner prompt in grey, either blinking or steady.
 */
#include "ScenePrompt.h"

#include "EngineSeam.h"
#include "GameState.h"

namespace Tolvane {

static void DrawPrompt(int grey)
{
    g_Engine->DrawFormattedText(10, 460, g_Engine->MakeScreenColor(grey, grey, grey), "PRESS Z KEY");
}

void DrawBlinkingPrompt()
{
    // Hidden for frames 60 to 119 of each 120.
    if (g_SceneFrame % 120 < 60)
        DrawPrompt(196);
}

void DrawSteadyPrompt() { DrawPrompt(190); }

}  // namespace Tolvane
