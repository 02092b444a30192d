// Keyboard, mouse, joypad and touch: the entry points engine start-up, shut-down, the
// message service and the window procedure call.
#pragma once

#include <cstdint>

namespace Nimbal {

// F10 and F12 as reported by the system-key hook library.
struct INPUT_KEY_STATE
{
    int F10 = 0, F12 = 0;
};
extern INPUT_KEY_STATE InputKeyState;

// One contact of a touch snapshot, in draw-screen coordinates.
struct TOUCH_INPUT_POINT
{
    int Device;
    int Id;         // the system's contact id
    int X, Y;
};
constexpr int kTouchMaxPoints = 16;
// A touch snapshot: the system's millisecond touch time x 1000 and the contacts still down.
struct TOUCH_INPUT_DATA
{
    int64_t Time;
    int PointCount;
    TOUCH_INPUT_POINT Points[kTouchMaxPoints];
};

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
int Input_AddTouchData(const TOUCH_INPUT_DATA *data);

}  // namespace Nimbal
