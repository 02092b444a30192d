#include "NmInputString.h"

#include "NmWinAPICompat.h"

namespace Nimbal {

int InputString_Initialize()
{
    return 0;
}

int InputString_Terminate()
{
    return 0;
}

int InputString_ProcessFrame()
{
    return 0;
}

int InputString_PushChar(int code)
{
    (void)code;
    return 0;
}

int InputString_IsRingFull()
{
    return 0;
}

int InputString_IsComposing()
{
    return 0;
}

int InputString_KeepsImeEnabled()
{
    return 0;
}

int InputString_DeleteAllKeyInputs()
{
    return 0;
}

LRESULT InputString_OnImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW_Compat(window, message, wParam, lParam);
}

}  // namespace Nimbal
