// Keyboard, mouse, joypad and touch: the entry points engine start-up, shut-down, the
// message service and the window procedure call.
#pragma once

namespace Nimbal {

// F10 and F12 as reported by the system-key hook library.
struct INPUT_KEY_STATE
{
    int F10 = 0, F12 = 0;
};
extern INPUT_KEY_STATE InputKeyState;

int Input_Initialize();
int Input_Terminate();
int Input_UpdateKeyboard(int force);
int Input_ProcessPadEffects();
int Input_RefreshAcquire_Win();
int Input_RefreshEffects();
int Input_ResetupJoypads();
int Input_MarkF10Pressed();
int Input_ClearF10Pressed();
int Input_MarkF12Pressed();
int Input_ClearF12Pressed();
int Input_LogMouseClick(int button, int x, int y);
int Input_LogMouseButtonEdge(int button, int x, int y, int release, int reserved);

}  // namespace Nimbal
