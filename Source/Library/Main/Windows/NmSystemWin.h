// Engine start-up and shut-down, and the message service.
#pragma once

#include <cstdint>

namespace Nimbal {

// 1 from the moment text input has started during start-up until shut-down clears it.
extern int EngineInitialized;
// 1 while System_Startup runs.
extern int EngineStarting;

int System_Startup();
int System_Shutdown();
int System_PumpMessages();
int Window_WaitWhileInactive();
int Window_NeedsActiveWait();
int Window_OnActivateQueued(uint64_t wParam, uint64_t lParam, int appActivation, int noRepaint);

}  // namespace Nimbal
