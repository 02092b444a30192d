#include "NmInput.h"

namespace Nimbal {

INPUT_KEY_STATE InputKeyState;

int Input_Initialize()
{
    return 0;
}

int Input_Terminate()
{
    return 0;
}

int Input_UpdateKeyboard(int force)
{
    (void)force;
    return 0;
}

int Input_ProcessPadEffects()
{
    return 0;
}

int Input_RefreshAcquire_Win()
{
    return 0;
}

int Input_RefreshEffects()
{
    return 0;
}

int Input_ResetupJoypads()
{
    return 0;
}

int Input_MarkF10Pressed()
{
    InputKeyState.F10 = 1;
    return 0;
}

int Input_ClearF10Pressed()
{
    InputKeyState.F10 = 0;
    return 0;
}

int Input_MarkF12Pressed()
{
    InputKeyState.F12 = 1;
    return 0;
}

int Input_ClearF12Pressed()
{
    InputKeyState.F12 = 0;
    return 0;
}

int Input_LogMouseClick(int button, int x, int y)
{
    (void)button;
    (void)x;
    (void)y;
    return 0;
}

int Input_LogMouseButtonEdge(int button, int x, int y, int release, int reserved)
{
    (void)button;
    (void)x;
    (void)y;
    (void)release;
    (void)reserved;
    return 0;
}

int Input_AddTouchData(const TOUCH_INPUT_DATA *data)
{
    (void)data;
    return 0;
}

}  // namespace Nimbal
