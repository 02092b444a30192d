// What the play scene draws every frame, the pause picture, and the two timed sequences after
// a top-out: game over, which returns to the title, and the clear sequence, which picks one of
// the three endings.
#pragma once

namespace Tolvane {

void DrawPlayScreen();
// The heads-up display: next pair, score and best, clock, gauge, calendar, side character.
void DrawPlayHud();
void DrawSequenceOverlay();
void RunGameOverSequence();
void RunClearSequence();

}  // namespace Tolvane
