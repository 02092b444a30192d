// Nimbal: the engine's public calls. A game includes this header only.
//
// Every public call returns 0 on success and -1 on failure; creating calls return a
// handle or -1. Calls that take text come as a narrow front (current narrow character
// format) and a wide twin.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Nimbal {

// ---- Memory, threads, log, timers and random numbers --------------------------------------

// Milliseconds of the engine clock (0 to 2^31 - 1, wrapping after about 24.8 days).
int GetMilliCount();
// A random integer from 0 to max inclusive, from the engine's MT19937 generator.
int GetRandomInt(int max);


// ---- Handles and asynchronous loading ------------------------------------------------------


// ---- Character formats, strings, formatting and math --------------------------------------


// ---- Files and archives -------------------------------------------------------------------


// ---- Engine start-up, window and messages -------------------------------------------------


}  // namespace Nimbal
