// Asynchronous loading: a pool of 32 worker threads that run queued load requests, oldest
// first, plus one dedicated thread that runs a single request at once when the main
// thread needs its result now. Workers that must do something only the main thread may
// do queue a main-thread call and sleep until the message service has run it.
//
// Threads sleep by suspending themselves and are resumed by Thread_Wake; at most
// AllowedCount of the pool run at once.
#pragma once

#include "NmThread.h"

#include <cstdint>

namespace Nimbal {

constexpr int kASyncWorkerCount = 32;
constexpr int kASyncThreadCount = kASyncWorkerCount + 1;   // the last one is the dedicated thread
constexpr int kASyncRequestTableSize = 32768;
constexpr int kASyncMainCallQueueSize = kASyncThreadCount;
constexpr int kASyncMainCallArgCount = 16;
// A packed string or block holds at most this many bytes (its length field is 16-bit).
constexpr int kASyncParamMaxBytes = 65533;

struct ASYNC_REQUEST;
using ASyncProcessFunction = void (*)(ASYNC_REQUEST *request);

// A thread waiting for a request to leave the table, in that thread's memory. Several may wait
// on one request: a wait serves main-thread calls, and one of those may wait for it again.
struct ASYNC_WAITER
{
    int Done;                   // set to 1 when the request leaves the table
    ASYNC_WAITER *Next;
};

struct ASYNC_REQUEST
{
    int Index;                  // slot in the request table
    int Running;                // 1 once a thread has taken it
    ASYNC_WAITER *Waiters;      // every waiter is released when the request leaves the table
    int Time;                   // millisecond counter when queued
    int Holders;                // handles that recorded its index and may still cancel it
    ASyncProcessFunction Process;
    // The parameter pack (ASYNC_PARAM_PACK): unaligned values written and read in the
    // same order by the ASyncParam_ calls. The allocation extends past this array.
    unsigned char Params[8];
};

struct ASYNC_MAINCALL;
using ASyncMainCallFunction = int (*)(ASYNC_MAINCALL *call);

// Lives in the waiting thread's memory, usually its stack: that thread sleeps until the
// main thread has run the call.
struct ASYNC_MAINCALL
{
    ASyncMainCallFunction Function;
    int ThreadSlot;             // the calling pool thread's slot, filled by the queue
    int Result;
    uint64_t Args[kASyncMainCallArgCount];
};

struct ASYNC_THREAD_SLOT
{
    THREAD_RECORD Thread;
    int Exited;
    int Busy;                   // running a request
    int WaitingMainCall;        // its main-thread call is queued and not yet run
    int SuspendedInMainCall;    // asleep waiting for that call
    int Suspended;              // asleep, or about to be
    int SuspendTime;
    ASYNC_REQUEST *Current;
};

int ASyncLoad_Setup(uint32_t mainThreadId);
int ASyncLoad_StartThreads(int processorCount);
int ASyncLoad_StopThreads();
int ASyncLoad_Shutdown();
int ASyncLoad_SetActiveThreadCount(int count);

ASYNC_REQUEST *ASyncLoad_AllocRequest(int parameterBytes);
int ASyncLoad_Enqueue(ASYNC_REQUEST *request);
int ASyncLoad_DeleteRequest(int index, int onlyIfIdle);
// A handle records the request as its load (Handle_BeginASyncLoad); 0, or -1 for an empty slot.
int ASyncLoad_HoldRequest(int index);
// A handle that recorded the request lets it go (the handle is being deleted). The request leaves
// the table only when no other handle still holds it: 0 removed; 1 kept for the handles still
// waiting for it; -1 for an empty slot; -2 when it is running.
int ASyncLoad_ReleaseRequest(int index);
int ASyncLoad_RunNow(int index);
int ASyncLoad_CallOnMainThread(ASYNC_MAINCALL *call);
int ASyncLoad_ServeMainThreadCalls();
int ASyncLoad_WakeThreads(int extra);
int ASyncLoad_GetPendingCount();
// Serves the loaders until no request is left in the table (main thread).
int ASyncLoad_FinishPending();
int ASyncLoad_IsMainThread();
void ASyncLoad_ThreadEntry(THREAD_RECORD *record, void *param);
void ASyncLoad_WorkerLoop(int slot);

// Parameter pack. buffer null only measures: the offset advances by what would be written,
// so a request can be allocated with room for exactly that many bytes.
int ASyncParam_PutInt(void *buffer, int *offset, int value);
int ASyncParam_PutPointer(void *buffer, int *offset, const void *value);
int ASyncParam_PutString(void *buffer, int *offset, const wchar_t *text);
int ASyncParam_PutStruct(void *buffer, int *offset, const void *data, int size);
int ASyncParam_GetInt(const void *buffer, int *offset);
void *ASyncParam_GetPointer(const void *buffer, int *offset);
const wchar_t *ASyncParam_GetString(const void *buffer, int *offset);
const void *ASyncParam_GetStruct(const void *buffer, int *offset);

}  // namespace Nimbal
