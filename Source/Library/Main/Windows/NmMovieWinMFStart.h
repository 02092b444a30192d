// Media Foundation's start and shut-down for the whole process, shared by the movie player and
// the sound decoder: started once by whichever opens first, shut down only after the last
// object either of them made from it is released.
#pragma once

#include <cstdint>

namespace Nimbal {

// 1 while a successful MFStartup has not been matched by MFShutdown.
extern volatile int32_t MediaFoundationStarted;

// Starts Media Foundation unless it runs already: 0, or -1 when MFStartup failed (the flag stays
// 0, so a later open tries again).
int MediaFoundation_Start_Win();
// Counts a reader (with what was made beside it) that must be released before MFShutdown.
void MediaFoundation_Hold_Win();
// Its release; the last one carries out a shut-down asked for meanwhile.
void MediaFoundation_Drop_Win();
// Shuts Media Foundation down now when nothing is held, else once the last holder is released.
void MediaFoundation_Shutdown_Win();
// How many holders are live (for tests).
int MediaFoundation_HolderCount_Win();

}  // namespace Nimbal
