// The game's start-up and frame loop: the start-up question, the engine's set-up and start,
// the assets and the pools, then one paced frame a loop until ESC or the window closes.
#pragma once

namespace Tolvane {

// The whole run, WinMain's body: 0 after a normal end, -1 when the player cancels the
// start-up question or the engine cannot start.
int RunGame();
// The game's state as start-up leaves it before the first frame: pools, title and story.
void PrepareGame();
// Where the window opens for a cursor at (x, y): the cursor less (320, 240), kept on the
// desktop's work area.
void WindowPositionAtCursor(int cursorX, int cursorY, int *x, int *y);
// One frame before its pacing: input, the scene, the screenshot. False when ESC ends the loop.
bool RunFrame();
// Releases frame n of each group of 60 at the group's start plus n x 16.667 ms, and the next
// group 1000 ms after the last one started.
int WaitFrame();

// The pacer's state: frame index in the group, the group's start, the last frame's time.
extern int g_PacerIndex;
extern int g_PacerGroupStart;
extern int g_PacerLastFrame;
// Groups per second (1 normally): the end-to-end tests play at several times the speed, for
// what they wait on is frames and screens, never time.
extern int g_PacerSpeed;

}  // namespace Tolvane
