// Tolvane's entry point: the game on the real engine.
#include <windows.h>

#include "EngineSeam.h"
#include "GameMain.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Tolvane::g_Engine = Tolvane::NimbalEngineSeam();
    return Tolvane::RunGame();
}
