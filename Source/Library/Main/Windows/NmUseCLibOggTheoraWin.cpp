// Windows back end of the Theora player's hand-over: one lock and one condition per decoder,
// on which either thread waits for the other's count to move. Both are user-mode objects, so a
// wake costs no round trip to the system's server.
#include "NmMoviePlatform.h"

#include "NmThread.h"
#include "NmUseCLibOggTheora.h"
#include "NmWinAPI.h"

namespace Nimbal {

namespace {

struct THEORA_WAKE_OS {
    CRITICAL_SECTION Section;
    CONDITION_VARIABLE Changed;
};

static_assert(sizeof(THEORA_WAKE_OS) <= sizeof(THEORA_WAKE::Os), "THEORA_WAKE too small");
static_assert(alignof(THEORA_WAKE_OS) <= alignof(THEORA_WAKE), "THEORA_WAKE misaligned");

THEORA_WAKE_OS *WakeOf(THEORA_DECODER *d)
{
    return reinterpret_cast<THEORA_WAKE_OS *>(d->Wake.Os);
}

// Without condition variables the waits fall back to the plain sleeps they replace.
bool HaveConditions()
{
    return WinApi.SleepConditionVariableCS != nullptr && WinApi.WakeAllConditionVariable != nullptr;
}

}  // namespace

void TheoraMovie_WakeInit_Win(THEORA_DECODER *d)
{
    WinApi_EnsureLoaded();
    THEORA_WAKE_OS *w = WakeOf(d);
    WinApi.InitializeCriticalSection(&w->Section);
    w->Changed = CONDITION_VARIABLE_INIT;
}

void TheoraMovie_WakeDelete_Win(THEORA_DECODER *d)
{
    WinApi_EnsureLoaded();
    WinApi.DeleteCriticalSection(&WakeOf(d)->Section);
}

void TheoraMovie_Wake_Win(THEORA_DECODER *d)
{
    WinApi_EnsureLoaded();
    if (!HaveConditions())
        return;
    THEORA_WAKE_OS *w = WakeOf(d);
    // Taken around the wake: a waiter that has read the old count is asleep before it comes.
    WinApi.EnterCriticalSection(&w->Section);
    WinApi.WakeAllConditionVariable(&w->Changed);
    WinApi.LeaveCriticalSection(&w->Section);
}

void TheoraMovie_AwaitNews_Win(THEORA_DECODER *d, const uint32_t *news, uint32_t seen, int ms)
{
    WinApi_EnsureLoaded();
    if (!HaveConditions()) {
        Thread_SleepMs(ms);
        return;
    }
    THEORA_WAKE_OS *w = WakeOf(d);
    WinApi.EnterCriticalSection(&w->Section);
    // One wait at most: an early return only makes the caller look at its state again.
    if (__atomic_load_n(news, __ATOMIC_ACQUIRE) == seen)
        WinApi.SleepConditionVariableCS(&w->Changed, &w->Section, DWORD(ms));
    WinApi.LeaveCriticalSection(&w->Section);
}

}  // namespace Nimbal
