// Guards against calls and threads that never end, which would otherwise stop the test program
// until the runner's time-out: threads stuck in a deadlock can be neither joined nor stopped, and
// a platform decoder blocked for good on damaged data never returns. Each guard ends the program
// with a line naming what it watched. Its bounds are numbers of polls or calls, never a time that
// a test asserts.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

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

// A watch over one call for the length of its scope: the guard counts rounds of its own watch
// (each a wait of a tenth of a second for the scope to end) and, when given, what the call does
// (calls into a decoder, read by `count`); past either bound the program ends.
//
//     {
//         NimbalTest::HangGuard guard("noise.wav, queued", 600);
//         ... the call ...
//     }
class HangGuard
{
public:
    HangGuard(std::string what, int rounds, std::function<int64_t()> count = nullptr, int64_t countLimit = 0);
    ~HangGuard();
    HangGuard(const HangGuard &) = delete;
    HangGuard &operator=(const HangGuard &) = delete;

private:
    static DWORD WINAPI Watch(void *self);
    std::string What;
    int Rounds;
    std::function<int64_t()> Count;
    int64_t CountLimit;
    HANDLE Done = nullptr;
    HANDLE Thread = nullptr;
};

}  // namespace NimbalTest
