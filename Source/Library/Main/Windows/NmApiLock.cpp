// Cross-thread engine lock. Each waiting thread sleeps on an event of its own and is woken
// only when it is at the head of the queue, so hand-over follows arrival order whatever
// order the system would wake threads in.
#include "NmApiLock.h"

#include <windows.h>

#include <atomic>

namespace Nimbal {

// Kept outside the window state record so that clearing that record never touches it.
static API_LOCK_STATE ApiLock;
// The 4096 events are a server call each, which costs the engine start tens of milliseconds
// under some systems: a worker makes them while the first owner goes on. Only a thread that
// has to wait needs one, and it waits for the worker first.
static HANDLE EventMaker;
static std::atomic<int> EventsMade;

static void ApiLock_CreateEvents();
static void ApiLock_AwaitEvents();
static void ApiLock_Take(uint32_t self);

API_LOCK_STATE &Window_ApiLock_State()
{
    if (ApiLock.EventsCreated)
        ApiLock_AwaitEvents();
    return ApiLock;
}

int Window_ApiLock_QueueLength()
{
    if (!ApiLock.EventsCreated)
        return 0;
    NM_LOCK(&ApiLock.Lock);
    const int length = ApiLock.QueueLength;
    NM_UNLOCK(&ApiLock.Lock);
    return length;
}

void Window_ApiLock_Enter()
{
    if (!ApiLock.EventsCreated)
        ApiLock_CreateEvents();
    const uint32_t self = GetCurrentThreadId();
    for (;;) {
        NM_LOCK(&ApiLock.Lock);
        if (ApiLock.Owned) {
            if (ApiLock.OwnerThreadId == self) {
                ApiLock_Take(self);
                return;
            }
        } else if (ApiLock.QueueLength == 0 || ApiLock.OwnerThreadId == self) {
            ApiLock_Take(self);
            return;
        } else if (ApiLock.Queue[0].ThreadId == self) {
            // Leave the head of the queue; its event moves to the freed last position so
            // every position keeps an event.
            void *headEvent = ApiLock.Queue[0].Event;
            const int length = ApiLock.QueueLength;
            for (int i = 1; i < length; ++i)
                ApiLock.Queue[i - 1] = ApiLock.Queue[i];
            ApiLock.Queue[length - 1].ThreadId = 0;
            ApiLock.Queue[length - 1].Event = headEvent;
            ApiLock.QueueLength = length - 1;
            ApiLock_Take(self);
            return;
        } else {
            // A thread already queued (woken by mistake) keeps its place.
            bool queued = false;
            for (int i = 0; i < ApiLock.QueueLength; ++i) {
                if (ApiLock.Queue[i].ThreadId == self) {
                    HANDLE event = ApiLock.Queue[i].Event;
                    NM_UNLOCK(&ApiLock.Lock);
                    WaitForSingleObject(event, INFINITE);
                    ResetEvent(event);
                    queued = true;
                    break;
                }
            }
            if (queued)
                continue;
        }
        // Wait at the tail of the queue, on an event of the worker's.
        if (!EventsMade.load(std::memory_order_acquire)) {
            NM_UNLOCK(&ApiLock.Lock);
            ApiLock_AwaitEvents();
            continue;
        }
        if (ApiLock.QueueLength >= kApiLockQueueSize) {
            NM_UNLOCK(&ApiLock.Lock);
            Sleep(1);
            continue;
        }
        API_LOCK_QUEUE_ENTRY &entry = ApiLock.Queue[ApiLock.QueueLength];
        entry.ThreadId = self;
        HANDLE event = entry.Event;
        ++ApiLock.QueueLength;
        NM_UNLOCK(&ApiLock.Lock);
        WaitForSingleObject(event, INFINITE);
        ResetEvent(event);
    }
}

void Window_ApiLock_Leave()
{
    if (!ApiLock.EventsCreated)
        return;
    const uint32_t self = GetCurrentThreadId();
    NM_LOCK(&ApiLock.Lock);
    // A leave by a thread that does not own the lock would corrupt the count: ignore it.
    if (!ApiLock.Owned || ApiLock.OwnerThreadId != self || ApiLock.RecursionCount <= 0) {
        NM_UNLOCK(&ApiLock.Lock);
        return;
    }
    bool wake = false;
    HANDLE headEvent = nullptr;
    if (ApiLock.RecursionCount == 1) {
        ApiLock.Owned = 0;
        ApiLock.OwnerThreadId = 0xFFFFFFFFu;
        if (ApiLock.QueueLength > 0) {
            wake = true;
            headEvent = ApiLock.Queue[0].Event;
        }
    }
    --ApiLock.RecursionCount;
    NM_UNLOCK(&ApiLock.Lock);
    if (wake) {
        SetEvent(headEvent);
        Sleep(0);
    }
}

void Window_ApiLock_Release()
{
    if (!ApiLock.EventsCreated)
        return;
    ApiLock_AwaitEvents();
    if (EventMaker != nullptr)
        CloseHandle(EventMaker);
    EventMaker = nullptr;
    EventsMade.store(0, std::memory_order_relaxed);
    for (API_LOCK_QUEUE_ENTRY &entry : ApiLock.Queue) {
        if (entry.Event)
            CloseHandle(entry.Event);
        entry.Event = nullptr;
        entry.ThreadId = 0;
    }
    ApiLock.EventsCreated = 0;
    ApiLock.QueueLength = 0;
    CritSection_Delete(&ApiLock.Lock);
}

static DWORD WINAPI ApiLock_MakeEvents(LPVOID)
{
    for (API_LOCK_QUEUE_ENTRY &entry : ApiLock.Queue)
        entry.Event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EventsMade.store(1, std::memory_order_release);
    return 0;
}

static void ApiLock_CreateEvents()
{
    ApiLock.EventsCreated = 1;
    for (API_LOCK_QUEUE_ENTRY &entry : ApiLock.Queue) {
        entry.Event = nullptr;
        entry.ThreadId = 0;
    }
    ApiLock.QueueLength = 0;
    ApiLock.RecursionCount = 0;
    ApiLock.Owned = 0;
    ApiLock.OwnerThreadId = 0xFFFFFFFFu;
    CritSection_Init(&ApiLock.Lock);
    EventsMade.store(0, std::memory_order_relaxed);
    EventMaker = CreateThread(nullptr, 0, ApiLock_MakeEvents, nullptr, 0, nullptr);
    if (EventMaker == nullptr)
        ApiLock_MakeEvents(nullptr);
}

// Returns once every queue position holds its event.
static void ApiLock_AwaitEvents()
{
    if (!EventsMade.load(std::memory_order_acquire) && EventMaker != nullptr)
        WaitForSingleObject(EventMaker, INFINITE);
}

// Called with the critical section held; releases it.
static void ApiLock_Take(uint32_t self)
{
    ++ApiLock.RecursionCount;
    ApiLock.Owned = 1;
    ApiLock.OwnerThreadId = self;
    NM_UNLOCK(&ApiLock.Lock);
}

}  // namespace Nimbal
