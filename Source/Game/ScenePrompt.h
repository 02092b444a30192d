// "PRESS Z KEY" in the bottom-left corner of the story and ending scenes: the only text the
// game draws with a font.
#pragma once

namespace Tolvane {

// Shown for one second, hidden for the next.
void DrawBlinkingPrompt();
// Shown every frame, slightly darker.
void DrawSteadyPrompt();

}  // namespace Tolvane
