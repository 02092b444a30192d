// Text input and IME: the entry points engine start-up, shut-down, the message service and
// the window procedure call. Until text input is built typed characters are dropped.
#pragma once

#include <windows.h>

namespace Nimbal {

int InputString_Initialize();
int InputString_Terminate();
int InputString_ProcessFrame();
int InputString_PushChar(int code);
int InputString_IsRingFull();
int InputString_IsComposing();
int InputString_KeepsImeEnabled();
int InputString_DeleteAllKeyInputs();
LRESULT InputString_OnImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace Nimbal
