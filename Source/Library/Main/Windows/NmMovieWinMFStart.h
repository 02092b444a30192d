// Media Foundation's start and shut-down for the whole process, shared by the movie player and
// the sound decoder: started once by whichever opens first, shut down only after the last
// object either of them made from it is released. And the calls of both that hand a file to it,
// each under the platform decoder bound.
#pragma once

#include "NmWinAPI.h"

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

// What the calls below give when the platform did not return within the bound (logged).
const HRESULT kMediaFoundationStuck = HRESULT(0x800705B4);  // the system's "timeout"

// A source reader on the byte stream (referenced by the call while it runs). The call holds
// Media Foundation while it runs; a reader returned is the caller's, unheld. A caller whose call
// did not return cuts the byte stream from what it reads.
HRESULT MediaFoundation_ReaderFromByteStream_Win(IMFByteStream *stream, IMFSourceReader **reader);
// One ReadSample of the reader (referenced by the call while it runs), as the reader's own.
HRESULT MediaFoundation_ReadSample_Win(IMFSourceReader *reader, DWORD stream, DWORD *flags, LONGLONG *time,
                                       IMFSample **sample);

}  // namespace Nimbal
