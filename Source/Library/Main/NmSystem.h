// Engine start-up and shut-down, the message service, and what the portable modules ask of the
// main window. The platform's window layer implements them.
#pragma once

#include <cstdint>

namespace Nimbal {

// 1 from the moment text input has started during start-up until shut-down clears it.
extern int EngineInitialized;
// 1 while System_Startup runs.
extern int EngineStarting;

int System_Startup();
int System_Shutdown();
int System_PumpMessages();
int Window_WaitWhileInactive();
int Window_NeedsActiveWait();
int Window_OnActivateQueued(uint64_t wParam, uint64_t lParam, int appActivation, int noRepaint);

int Window_IsCloseRequested();
int Window_ApplyModeStyle(int recenter);
int Window_ApplyDragAcceptFiles();
int Window_GetMousePosition_Win(int *x, int *y);

// A text of the current narrow format as UTF-16: in Local when it fits 512 units, else in an
// allocated buffer. Make returns -1 when that allocation fails; Free releases it.
struct WINDOW_WIDE_TEXT
{
    wchar_t Local[512];
    wchar_t *Text;
};
int Window_WideText_Make(WINDOW_WIDE_TEXT &out, const char *text);
void Window_WideText_Free(WINDOW_WIDE_TEXT &text);

}  // namespace Nimbal
