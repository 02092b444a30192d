// On-screen log: the entry points engine start-up and shut-down call.
#pragma once

namespace Nimbal {

int ScreenLog_Setup();
int ScreenLog_Shutdown();

}  // namespace Nimbal
