#include "NmNetwork.h"

namespace Nimbal {

int Network_Terminate()
{
    return 0;
}

int Network_PumpMessages(int all)
{
    (void)all;
    return 0;
}

LRESULT Network_OnSocketMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)window;
    (void)message;
    (void)wParam;
    (void)lParam;
    return 0;
}

}  // namespace Nimbal
