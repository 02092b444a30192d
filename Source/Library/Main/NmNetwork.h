// Network layer: never started in this engine, so the pump and the end do nothing.
#pragma once

#include <windows.h>

namespace Nimbal {

int Network_Terminate();
int Network_PumpMessages(int all);
LRESULT Network_OnSocketMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace Nimbal
