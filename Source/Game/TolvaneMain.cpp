// Tolvane's entry point: the game on the real engine.
#include <windows.h>

#include "EngineSeam.h"
#include "GameMain.h"

#include <algorithm>
#include <cstdlib>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Tolvane::g_Engine = Tolvane::NimbalEngineSeam();
    // TOLVANE_TEST_SPEED=N: the tests that play the program by its screen run its frames N
    // times as fast.
    if (const char *speed = std::getenv("TOLVANE_TEST_SPEED"))
        Tolvane::g_PacerSpeed = std::clamp(std::atoi(speed), 1, 16);
    return Tolvane::RunGame();
}
