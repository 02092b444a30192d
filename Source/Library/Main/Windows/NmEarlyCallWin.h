// A slow platform call of the renderer's start-up, begun on a worker thread as the engine
// starts so that the window, input and sound start-up run beside it. The call keeps what it
// made in its owner's record and logs nothing; the renderer's start-up waits for it at the
// step's own place and writes the step's log lines there, in their usual order.
#pragma once

#include "NmWinAPI.h"

namespace Nimbal {

struct EARLY_CALL
{
    HANDLE Thread;
    void (*Run)(EARLY_CALL *call);
};

// Starts run on a worker with COM set up for it. False when no thread could be made: nothing
// runs, and the step is then made in place as before.
bool EarlyCall_Start(EARLY_CALL *call, void (*run)(EARLY_CALL *call));

// Waits for a started call and forgets it; true when one had been started (its results are then
// in the owner's record), false when there was none.
bool EarlyCall_Finish(EARLY_CALL *call);

}  // namespace Nimbal
