// The scenes the frame loop runs by g_Scene: the title with its menu, the start slide, the
// illustrated story and the three endings with the staff roll. Play is PlayRules' scene.
#pragma once

namespace Tolvane {

// One frame of the current scene; any other value runs nothing.
void RunScene();
void RunTitle();
void UpdateTitleMenu();
// Resets the board, effects, clock, score and calendar and shows the start slide.
void StartGame();
void RunStartSlide();
void RunStory();
// One Z press of the story, by its step number 1-25.
void RunStoryStep(int step);
void RunBadEnding();
void RunNormalEnding();
void RunBestEnding();

}  // namespace Tolvane
