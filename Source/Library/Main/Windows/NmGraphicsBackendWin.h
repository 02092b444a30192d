// Renderer interface, Windows half: the front-screen refresh timer that the draw-target
// dispatcher starts when no renderer presents by itself.
#pragma once

#include <windows.h>

namespace Nimbal {

constexpr UINT kFrontScreenTimerId = 0x7FFF;
constexpr UINT kFrontScreenTimerMs = 32;

// Presents the front screen every 32 ms while it is the software draw target; stops at its
// first tick after the target changed.
void CALLBACK Graphics_Backend_FrontScreenTimerProc_Win(HWND window, UINT message, UINT_PTR id, DWORD time);

}  // namespace Nimbal
