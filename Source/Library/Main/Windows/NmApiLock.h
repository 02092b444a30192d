// Cross-thread engine lock: the process-wide lock that engine start, engine end and the
// message service run under. Recursive for its owner, strictly first-come first-served for
// everybody else.
#pragma once

#include <cstdint>

namespace Nimbal {

constexpr int kApiLockQueueSize = 4096;

struct API_LOCK_QUEUE_ENTRY
{
    uint64_t ThreadId;
    void *Event;           // manual-reset event, stays attached to its queue position
};

struct API_LOCK_STATE
{
    int32_t RecursionCount;
    int32_t Owned;
    uint32_t OwnerThreadId;  // 0xFFFFFFFF after the last leave
    API_LOCK_QUEUE_ENTRY Queue[kApiLockQueueSize];
    int32_t EventsCreated;
    int32_t QueueLength;
    // A release asked for while another thread held or waited for the lock: the last one to
    // leave closes the events instead.
    int32_t ReleasePending;
};

void Window_ApiLock_Enter();
void Window_ApiLock_Leave();
// Closes the events (engine end, refused start, fatal exit); the next Enter creates them again.
// While a thread holds or waits for the lock they stay until it is free.
void Window_ApiLock_Release();

// For tests: the lock record and the number of threads waiting.
API_LOCK_STATE &Window_ApiLock_State();
int Window_ApiLock_QueueLength();

}  // namespace Nimbal
