// Nimbal: the engine's public calls. A game includes this header only.
//
// Every public call returns 0 on success and -1 on failure; creating calls return a
// handle or -1. Calls that take text come as a narrow front (current narrow character
// format) and a wide twin.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Nimbal {

// ---- Memory, threads, log, timers and random numbers --------------------------------------

// Milliseconds of the engine clock (0 to 2^31 - 1, wrapping after about 24.8 days).
int GetMilliCount();
// A random integer from 0 to max inclusive, from the engine's MT19937 generator.
int GetRandomInt(int max);


// ---- Handles and asynchronous loading ------------------------------------------------------


// ---- Character formats, strings, formatting and math --------------------------------------


// ---- Files and archives -------------------------------------------------------------------


// ---- Engine start-up, window and messages -------------------------------------------------

// Start-up and shut-down of the whole engine; both return 0 at once when there is nothing to do.
int InitializeEngine();
int ShutdownEngine();
// Serves the window's messages and the engine's per-frame services; -1 once the program
// should end (the window was closed).
int ProcessWindowMessages();

// Settings of the main window. Before InitializeEngine they are only stored.
int ChangeWindowMode(int flag);                   // 1 window, 0 full screen
int SetRunWhenInactive(int flag);
int GetRunWhenInactive();
int SetMainWindowTitle(const char *text);
int SetMainWindowTitleW(const wchar_t *text);
int SetMainWindowPosition(int x, int y);
int SetWindowScale(double x, double y);
int SetWindowStyleKind(int kind);                 // 0-11
int SetAllowDoubleStart(int flag);
int SetMouseCursorVisible(int flag);              // 1 show, 0 hide, -1 apply the setting again
int SetDesktopCompositionEnabled(int flag);
int IsWindowedMode();
int GetDesktopModeInfo(int *width, int *height, int *colorBits, int *refreshRate, int *left, int *top,
                       int *secondWidth, int *secondHeight, int *dpiX, int *dpiY);
// Keeps the system keys from leaving the game while its window is active (after start-up).
int SetSystemKeyHook(int flag, const char *libraryPath = nullptr);
int SetSystemKeyHookW(int flag, const wchar_t *libraryPath = nullptr);


}  // namespace Nimbal
