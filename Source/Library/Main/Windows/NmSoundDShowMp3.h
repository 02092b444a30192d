// The DirectShow parts of decoder kind 4 that take DirectShow types (kept out of the decoding
// layer's header: dshow.h and the audio headers do not build together).
#pragma once

// dshow.h brings strsafe.h, whose deprecations would rename the system table's string entries.
#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE
#endif
// The system layer's headers first: read after dshow.h, propvarutil.h misses the shell's string
// calls, so a file (or a unit) that includes this header first would not compile.
#include "NmWinAPI.h"
#include <dshow.h>

namespace Nimbal {

// The first pin of the filter with the given direction, with a reference; null when none.
IPin *DShow_FindFilterPin(IBaseFilter *filter, PIN_DIRECTION direction);
// The grabber's callback: appends the sample's data to the record's PCM block (user is the
// SOUND_CONVERT_STATE). A failed growth frees the block and leaves the record without one.
HRESULT Mp3DShow_GrabberCallback(IMediaSample *sample, REFERENCE_TIME *start, REFERENCE_TIME *stop, BOOL typeChanged,
                                 void *user);

}  // namespace Nimbal
