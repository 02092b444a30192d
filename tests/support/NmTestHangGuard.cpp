/*
 * Runs a watcher thread for the length of the guard's scope. The destructor sets a manual-reset
 * event and joins the thread. The watcher prints what it watched and ends the process with status
 * 1 once its rounds run out, or once the count passes its limit.
 */
#include "NmTestHangGuard.h"

#include <cstdio>
#include <utility>

#include "NmTestProgram.h"

namespace NimbalTest {

namespace {

constexpr DWORD kRoundMs = 100;

}  // namespace

HangGuard::HangGuard(std::string what, int rounds, std::function<int64_t()> count, int64_t countLimit)
    : What(std::move(what)), Rounds(rounds), Count(std::move(count)), CountLimit(countLimit)
{
    // Manual reset, so once the event is set it stays set for every later wait.
    Done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Thread = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
}

HangGuard::~HangGuard()
{
    SetEvent(Done);
    WaitForSingleObject(Thread, INFINITE);
    CloseHandle(Thread);
    CloseHandle(Done);
}

DWORD WINAPI HangGuard::Watch(void *self)
{
    auto *guard = static_cast<HangGuard *>(self);
    // With 600 rounds the scope has about 60 seconds. The count is read once per round, after each
    // wait.
    for (int round = 0; round < guard->Rounds; round++) {
        if (WaitForSingleObject(guard->Done, kRoundMs) == WAIT_OBJECT_0)
            return 0;
        if (guard->Count && guard->Count() > guard->CountLimit) {
            std::fprintf(stderr, "hang: %s went on past %lld calls\n", guard->What.c_str(),
                         static_cast<long long>(guard->CountLimit));
            std::fflush(stderr);
            RecordExitStatus(1);
            TerminateProcess(GetCurrentProcess(), 1);
        }
    }
    std::fprintf(stderr, "hang: %s has not returned after %d rounds\n", guard->What.c_str(), guard->Rounds);
    std::fflush(stderr);
    RecordExitStatus(1);
    TerminateProcess(GetCurrentProcess(), 1);
    return 0;
}

}  // namespace NimbalTest
