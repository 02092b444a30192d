// Tolvane's entry point. Until the game's scenes exist this starts the engine in a window,
// serves its messages until the window is closed or ESC is pressed, and shuts it down.
#include <windows.h>

#include "Nimbal.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    Nimbal::ChangeWindowMode(1);
    Nimbal::SetRunWhenInactive(1);
    Nimbal::SetMainWindowTitle("Tolvane");
    if (Nimbal::InitializeEngine() != 0)
        return -1;
    while (Nimbal::ProcessWindowMessages() == 0) {
        // ESC counts only while one of this program's windows has the focus.
        DWORD process = 0;
        GetWindowThreadProcessId(GetForegroundWindow(), &process);
        if (process == GetCurrentProcessId() && (GetAsyncKeyState(VK_ESCAPE) & 0x8000))
            break;
        Sleep(16);
    }
    Nimbal::ShutdownEngine();
    return 0;
}
