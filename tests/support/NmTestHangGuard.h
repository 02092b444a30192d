// Waits for threads that count their rounds of work, and ends the test program when they stop
// counting: threads stuck in a deadlock can be neither joined nor stopped, and the lock they hold
// would stop every later test of the program. The bound is a number of polls without a new
// round, never a time that a test asserts.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "NmTestProgram.h"

namespace NimbalTest {

// Returns once every thread has ended. `rounds` is stepped by the threads as they go; when it
// stays still for `quietPolls` polls in a row the failure names `what` and the program ends.
inline void WaitForThreadsOrEnd(const HANDLE *threads, int count, const volatile LONG *rounds, int quietPolls,
                                const char *what)
{
    LONG seen = -1;
    for (int quiet = 0; quiet < quietPolls;) {
        if (WaitForMultipleObjects(DWORD(count), threads, TRUE, 10) != WAIT_TIMEOUT)
            return;
        const LONG now = *rounds;
        quiet = now == seen ? quiet + 1 : 0;
        seen = now;
    }
    ADD_FAILURE() << what << ": no progress after round " << seen << ", the threads are stuck";
    std::fflush(stdout);
    RecordExitStatus(1);
    TerminateProcess(GetCurrentProcess(), 1);
}

}  // namespace NimbalTest
