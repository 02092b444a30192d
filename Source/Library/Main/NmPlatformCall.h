// A platform decoder call under a bound. The players and codecs of the platform (its source
// readers, filter graphs, audio converters and imaging codecs) may never return on a damaged
// file that begins like one they accept; the engine cannot interrupt them. Such a call runs on
// a thread of its own, and the load waits for it at most kPlatformCallBoundMs: past it the load
// fails with a log line naming the file and the decoder, and the call is left to end on its
// thread, which then releases what it made. The call's record holds copies of, or references
// to, everything the call reads, so nothing it may still touch is freed under it.
#pragma once

#include <cstdint>

namespace Nimbal {

// Far beyond any good file's open on a slow machine, short enough that a stuck decoder costs
// its load only a few seconds.
constexpr uint32_t kPlatformCallBoundMs = 5000;
// How long ShutdownEngine waits for calls still stuck before it ends without them.
constexpr uint32_t kPlatformCallShutdownBoundMs = 2000;

struct PLATFORM_CALL;
using PlatformCallFunction = void (*)(PLATFORM_CALL *call);

// The head of a call's record. The caller makes the record with std::calloc (it may outlive
// the engine's own heaps) and fills it with what Run reads.
struct PLATFORM_CALL
{
    PlatformCallFunction Run;      // on the call's thread, COM started there; sets Result
    PlatformCallFunction Discard;  // releases what Run made and what the record holds, frees it
    int32_t Result;                // Run's: 0, or -1
};

// Runs call->Run and waits for it at most the bound. 0 when it ended in time: its result is in
// call->Result and the record is the caller's, who discards it. -1 past the bound (or with no
// thread to run it): the load fails, logged; the record is no longer the caller's.
int PlatformCall_Run(PLATFORM_CALL *call, const wchar_t *decoder);

// Names the file this thread loads for the lines of calls past their bound, for the scope, and
// tells whether one of them went past it (the load has then had its time: no other platform
// decoder is tried).
class PlatformCallLoadName
{
public:
    explicit PlatformCallLoadName(const wchar_t *file);
    ~PlatformCallLoadName();
    PlatformCallLoadName(const PlatformCallLoadName &) = delete;
    PlatformCallLoadName &operator=(const PlatformCallLoadName &) = delete;
    bool Stuck() const;

private:
    const wchar_t *Previous;
    bool PreviousStuck;
};

// Calls past their bound and still running: all of them, and those of one platform (the
// calls whose decoder's name begins with `platform`).
int PlatformCall_StuckCount();
int PlatformCall_StuckCountOf(const wchar_t *platform);
// Calls past their bound that have ended since, their results released.
int64_t PlatformCall_LateReleaseCount();
// At shut-down: waits at most kPlatformCallShutdownBoundMs for calls still stuck, then logs
// each one left and returns; they end on their own threads.
void PlatformCall_Shutdown();

// For tests: a hook run on the call's thread instead of call->Run (it may hold the call as long
// as it likes, then run it or not), and the bound in milliseconds for calls and for the
// shut-down's wait (0: the constants). A null hook runs calls as they are.
using PlatformCallHook = void (*)(PLATFORM_CALL *call, const wchar_t *decoder);
void PlatformCall_SetTestHook(PlatformCallHook hook, uint32_t boundMs);

}  // namespace Nimbal
