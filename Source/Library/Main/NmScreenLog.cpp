#include "NmScreenLog.h"

namespace Nimbal {

int ScreenLog_Setup()
{
    return 0;
}

int ScreenLog_Shutdown()
{
    return 0;
}

}  // namespace Nimbal
