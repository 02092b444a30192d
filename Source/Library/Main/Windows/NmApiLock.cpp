// Cross-thread engine lock. Each waiting thread sleeps on an event of its own and is woken
// only when it is at the head of the queue, so hand-over follows arrival order whatever
// order the system would wake threads in.
#include "NmApiLock.h"

#include <windows.h>

#include <atomic>

namespace Nimbal {

// Kept outside the window state record so that clearing that record never touches it.
static API_LOCK_STATE ApiLock;
// Guards the record, and the making and closing of its events. It needs no making (all zero is
// its free state) and is never deleted, so any number of threads may arrive first, or arrive
// while an engine end closes the events, and all of them find the same lock. It calls the
// system directly: the engine end releases the entry-point table while other threads may be
// on their way in here.
static SRWLOCK Guard = SRWLOCK_INIT;
// The 4096 events are a server call each, which costs the engine start tens of milliseconds
// under some systems: a worker makes them while the first owner goes on. Only a thread that
// has to wait needs one, and it waits for the worker first.
static HANDLE EventMaker;
static std::atomic<int> EventsMade;
// Set by a release that comes while the worker is still making them (a refused engine start):
// the worker stops, and only what it made is closed.
static std::atomic<int> StopMaking;

static void ApiLock_CreateEvents();
static void ApiLock_AwaitEvents();
static void ApiLock_CloseEvents();
static void ApiLock_Take(uint32_t self);
static int ApiLock_QueuePosition(uint32_t self);

API_LOCK_STATE &Window_ApiLock_State()
{
    AcquireSRWLockExclusive(&Guard);
    if (ApiLock.EventsCreated)
        ApiLock_AwaitEvents();
    ReleaseSRWLockExclusive(&Guard);
    return ApiLock;
}

int Window_ApiLock_QueueLength()
{
    AcquireSRWLockExclusive(&Guard);
    const int length = ApiLock.QueueLength;
    ReleaseSRWLockExclusive(&Guard);
    return length;
}

void Window_ApiLock_Enter()
{
    const uint32_t self = GetCurrentThreadId();
    AcquireSRWLockExclusive(&Guard);
    if (!ApiLock.EventsCreated)
        ApiLock_CreateEvents();
    // The lock is in use again: the events stay for the next release.
    ApiLock.ReleasePending = 0;
    for (;;) {
        const int position = ApiLock_QueuePosition(self);
        if (ApiLock.Owned) {
            if (ApiLock.OwnerThreadId == self) {
                ApiLock_Take(self);
                return;
            }
        } else if (ApiLock.QueueLength == 0 || ApiLock.OwnerThreadId == self) {
            ApiLock_Take(self);
            return;
        } else if (position == 0) {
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
        }
        HANDLE event = nullptr;
        if (position > 0) {
            // Woken by mistake: the thread keeps its place.
            event = ApiLock.Queue[position].Event;
        } else {
            // Wait at the tail of the queue, on an event of the worker's. The worker needs
            // nothing of the guard, so it is waited for with the guard held.
            ApiLock_AwaitEvents();
            if (ApiLock.QueueLength >= kApiLockQueueSize) {
                ReleaseSRWLockExclusive(&Guard);
                Sleep(1);
                AcquireSRWLockExclusive(&Guard);
                continue;
            }
            API_LOCK_QUEUE_ENTRY &entry = ApiLock.Queue[ApiLock.QueueLength];
            entry.ThreadId = self;
            event = entry.Event;
            ++ApiLock.QueueLength;
        }
        // A queued thread's event cannot be closed: a release waits until the queue is empty.
        ReleaseSRWLockExclusive(&Guard);
        WaitForSingleObject(event, INFINITE);
        ResetEvent(event);
        AcquireSRWLockExclusive(&Guard);
    }
}

void Window_ApiLock_Leave()
{
    const uint32_t self = GetCurrentThreadId();
    AcquireSRWLockExclusive(&Guard);
    // A leave by a thread that does not own the lock would corrupt the count: ignore it.
    if (!ApiLock.Owned || ApiLock.OwnerThreadId != self || ApiLock.RecursionCount <= 0) {
        ReleaseSRWLockExclusive(&Guard);
        return;
    }
    HANDLE headEvent = nullptr;
    if (ApiLock.RecursionCount == 1) {
        ApiLock.Owned = 0;
        ApiLock.OwnerThreadId = 0xFFFFFFFFu;
        if (ApiLock.QueueLength > 0)
            headEvent = ApiLock.Queue[0].Event;
        else if (ApiLock.ReleasePending)
            ApiLock_CloseEvents();
    }
    --ApiLock.RecursionCount;
    ReleaseSRWLockExclusive(&Guard);
    // The head stays queued until it has taken the lock, so its event is still open here.
    if (headEvent != nullptr) {
        SetEvent(headEvent);
        Sleep(0);
    }
}

void Window_ApiLock_Release()
{
    AcquireSRWLockExclusive(&Guard);
    if (ApiLock.EventsCreated) {
        if (ApiLock.Owned || ApiLock.QueueLength > 0)
            ApiLock.ReleasePending = 1;
        else
            ApiLock_CloseEvents();
    }
    ReleaseSRWLockExclusive(&Guard);
}

static DWORD WINAPI ApiLock_MakeEvents(LPVOID)
{
    for (API_LOCK_QUEUE_ENTRY &entry : ApiLock.Queue) {
        if (StopMaking.load(std::memory_order_relaxed))
            break;
        entry.Event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    EventsMade.store(1, std::memory_order_release);
    return 0;
}

// With the guard held.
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
    ApiLock.ReleasePending = 0;
    EventsMade.store(0, std::memory_order_relaxed);
    StopMaking.store(0, std::memory_order_relaxed);
    EventMaker = CreateThread(nullptr, 0, ApiLock_MakeEvents, nullptr, 0, nullptr);
    if (EventMaker == nullptr)
        ApiLock_MakeEvents(nullptr);
}

// With the guard held; returns once every queue position holds its event.
static void ApiLock_AwaitEvents()
{
    if (!EventsMade.load(std::memory_order_acquire) && EventMaker != nullptr)
        WaitForSingleObject(EventMaker, INFINITE);
}

// With the guard held, the lock free and nobody queued.
static void ApiLock_CloseEvents()
{
    StopMaking.store(1, std::memory_order_relaxed);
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
    ApiLock.ReleasePending = 0;
}

// The caller's place in the queue, or -1 when it is not queued.
static int ApiLock_QueuePosition(uint32_t self)
{
    for (int i = 0; i < ApiLock.QueueLength; ++i)
        if (ApiLock.Queue[i].ThreadId == self)
            return i;
    return -1;
}

// With the guard held; releases it.
static void ApiLock_Take(uint32_t self)
{
    ++ApiLock.RecursionCount;
    ApiLock.Owned = 1;
    ApiLock.OwnerThreadId = self;
    ReleaseSRWLockExclusive(&Guard);
}

}  // namespace Nimbal
