// Asynchronous loading: the request table, the pool of loader threads and the queue of
// calls that loader threads hand to the main thread.
#include "NmASyncLoad.h"

#include "NmLog.h"
#include "NmMemory.h"
#include "NmTimer.h"

#include "NmSystem.h"

#include <cstring>

namespace Nimbal {

namespace {

struct ASYNC_LOAD_STATE
{
    ASYNC_THREAD_SLOT ThreadSlots[kASyncThreadCount];
    ASYNC_REQUEST *RequestTable[kASyncRequestTableSize];
    int RequestCount;
    int RequestHighWater;       // one above the highest slot in use, 0 when empty
    ASYNC_MAINCALL *MainCallQueue[kASyncMainCallQueueSize];
    int MainCallCount;
    int SuspendedInMainCallCount;
    int WorkerCount;
    int AllowedCount;
    int ActiveCount;            // pool threads not suspended
    int RunNowFlag;
    int RunNowIndex;
    int EndRequest;
    CRIT_SECTION Lock;
    int Ready;
    uint32_t MainThreadId;
};

ASYNC_LOAD_STATE ASyncState;

}  // namespace

// Serving main-thread calls takes about this long per frame.
constexpr int kMainCallServeMs = 2;
// The request header size that the allocation-failure message reports.
constexpr int kRequestHeaderBytes = 40;
constexpr int kDedicatedSlot = kASyncWorkerCount;

static int Load(const int &value);
static void Store(int &value, int newValue);
static int WakeStep(int extra);
static bool WakeServedCaller();
static int TryWakeWorker();
static int FindRequestForWorker();
static int FindSlotOfThread(uint32_t threadId);
static void SuspendSlotLocked(ASYNC_THREAD_SLOT *slot);
static int LimitPackedBytes(int bytes);

// ---- Set-up and threads --------------------------------------------------------------------

int ASyncLoad_Setup(uint32_t mainThreadId)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (s.Ready)
        return -1;
    Log_AddUtf16(L"非同期読み込み処理の初期化...");
    s.MainThreadId = mainThreadId;
    CritSection_Init(&s.Lock);
    s.Ready = 1;
    Log_AddUtf16(L"成功\n");
    return 0;
}

int ASyncLoad_StartThreads(int processorCount)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready)
        return -1;
    s.WorkerCount = kASyncWorkerCount;
    if (s.AllowedCount != 0) {
        ASyncLoad_SetActiveThreadCount(s.AllowedCount);
    } else {
        s.AllowedCount = processorCount - 1;
        if (s.AllowedCount < 1)
            s.AllowedCount = 1;
    }
    std::memset(static_cast<void *>(s.ThreadSlots), 0, sizeof(s.ThreadSlots));
    for (int i = 0; i < kASyncThreadCount; i++) {
        ASYNC_THREAD_SLOT *slot = &s.ThreadSlots[i];
        if (Thread_Start(&slot->Thread, ASyncLoad_ThreadEntry, nullptr) != 0)
            return -1;
        Thread_ChangePriority(&slot->Thread, i == kDedicatedSlot ? 2 : 1);
        slot->Suspended = 1;
        slot->SuspendTime = GetMilliCount();
    }
    // Let the threads reach their self-suspension before anyone tries to wake them.
    Thread_SleepMs(16);
    return 0;
}

int ASyncLoad_StopThreads()
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready)
        return 0;
    Store(s.EndRequest, 1);
    for (int i = 0; i < kASyncWorkerCount; i++) {
        ASYNC_THREAD_SLOT *slot = &s.ThreadSlots[i];
        if (!Thread_HasHandle(&slot->Thread))
            continue;
        while (!Load(slot->Exited)) {
            ASyncLoad_ServeMainThreadCalls();
            if (Load(s.ActiveCount) == 0)
                ASyncLoad_WakeThreads(0);
            Thread_SleepMs(1);
        }
        Thread_Release(&slot->Thread);
    }
    // The dedicated thread ends too, so that a later start does not leave one behind. The
    // wake step never picks it, so it is woken directly.
    ASYNC_THREAD_SLOT *dedicated = &s.ThreadSlots[kDedicatedSlot];
    if (Thread_HasHandle(&dedicated->Thread)) {
        while (!Load(dedicated->Exited)) {
            ASyncLoad_ServeMainThreadCalls();
            NM_LOCK(&s.Lock);
            if (dedicated->Suspended && !dedicated->SuspendedInMainCall &&
                Thread_Wake(&dedicated->Thread)) {
                dedicated->Suspended = 0;
                s.ActiveCount++;
            }
            NM_UNLOCK(&s.Lock);
            Thread_SleepMs(1);
        }
        Thread_Release(&dedicated->Thread);
    }
    Store(s.EndRequest, 0);
    return 0;
}

int ASyncLoad_Shutdown()
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready)
        return -1;
    CritSection_Delete(&s.Lock);
    s.Ready = 0;
    return 0;
}

int ASyncLoad_SetActiveThreadCount(int count)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready) {
        s.AllowedCount = count;
        return 0;
    }
    NM_LOCK(&s.Lock);
    int limit = s.WorkerCount > 0 ? s.WorkerCount : kASyncWorkerCount;
    s.AllowedCount = count < 1 ? 1 : (count > limit ? limit : count);
    NM_UNLOCK(&s.Lock);
    return 0;
}

void ASyncLoad_ThreadEntry(THREAD_RECORD *record, void *)
{
    // The record is the first field of its slot, so its address tells the slot.
    ASYNC_THREAD_SLOT *slot = reinterpret_cast<ASYNC_THREAD_SLOT *>(record);
    ASyncLoad_WorkerLoop(static_cast<int>(slot - ASyncState.ThreadSlots));
}

void ASyncLoad_WorkerLoop(int slotIndex)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    ASYNC_THREAD_SLOT *slot = &s.ThreadSlots[slotIndex];
    const bool dedicated = slotIndex == kDedicatedSlot;
    while (!Load(s.EndRequest)) {
        bool look = dedicated ? Load(s.RunNowFlag) != 0 : Load(s.RequestHighWater) != 0;
        if (look) {
            NM_LOCK(&s.Lock);
            int index = dedicated ? s.RunNowIndex : FindRequestForWorker();
            ASYNC_REQUEST *request = index >= 0 ? s.RequestTable[index] : nullptr;
            if (request != nullptr && (dedicated || !request->Running)) {
                request->Running = 1;
                slot->Busy = 1;
                slot->Current = request;
                NM_UNLOCK(&s.Lock);

                request->Process(request);

                NM_LOCK(&s.Lock);
                ASyncLoad_DeleteRequest(index, 0);
                slot->Busy = 0;
                slot->Current = nullptr;
                if (dedicated)
                    Store(s.RunNowFlag, 0);
                NM_UNLOCK(&s.Lock);
                continue;
            }
            if (dedicated)
                Store(s.RunNowFlag, 0);
            NM_UNLOCK(&s.Lock);
            // Nothing left for this thread: hand its turn to another before sleeping.
            if (!dedicated)
                ASyncLoad_WakeThreads(1);
        }
        NM_LOCK(&s.Lock);
        SuspendSlotLocked(slot);
        NM_UNLOCK(&s.Lock);
        Thread_SuspendSelf(&slot->Thread);
    }
    NM_LOCK(&s.Lock);
    Store(slot->Exited, 1);
    s.ActiveCount--;
    NM_UNLOCK(&s.Lock);
}

// ---- Requests ------------------------------------------------------------------------------

ASYNC_REQUEST *ASyncLoad_AllocRequest(int parameterBytes)
{
    if (parameterBytes < 0)
        parameterBytes = 0;
    ASYNC_REQUEST *request =
        static_cast<ASYNC_REQUEST *>(NM_CALLOC(sizeof(ASYNC_REQUEST) + parameterBytes));
    if (request == nullptr) {
        Log_FormatUtf16(L"非同期読み込みデータを格納するメモリ領域 %dByte の確保に失敗しました",
                        parameterBytes + kRequestHeaderBytes);
        return nullptr;
    }
    request->Index = -1;
    return request;
}

int ASyncLoad_Enqueue(ASYNC_REQUEST *request)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready || request == nullptr)
        return -1;
    NM_LOCK(&s.Lock);
    if (s.RequestCount >= kASyncRequestTableSize) {
        NM_UNLOCK(&s.Lock);
        Log_AddUtf16(L"非同期読み込みデータの数が許容量を越えました終了します\n");
        return -1;
    }
    int index = s.RequestHighWater;
    if (index >= kASyncRequestTableSize) {
        index = 0;
        while (s.RequestTable[index] != nullptr)
            index++;
    }
    request->Index = index;
    request->Running = 0;
    request->Waiters = nullptr;
    request->Time = GetMilliCount();
    request->Holders = 0;
    if (index == s.RequestHighWater)
        Store(s.RequestHighWater, s.RequestHighWater + 1);
    s.RequestTable[index] = request;
    s.RequestCount++;
    WakeStep(0);
    NM_UNLOCK(&s.Lock);
    return 0;
}

int ASyncLoad_DeleteRequest(int index, int onlyIfIdle)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready || index < 0 || index >= kASyncRequestTableSize)
        return -1;
    NM_LOCK(&s.Lock);
    ASYNC_REQUEST *request = s.RequestTable[index];
    if (request == nullptr) {
        NM_UNLOCK(&s.Lock);
        return -1;
    }
    if (request->Running && onlyIfIdle) {
        NM_UNLOCK(&s.Lock);
        return -2;
    }
    for (ASYNC_WAITER *waiter = request->Waiters; waiter != nullptr;) {
        ASYNC_WAITER *next = waiter->Next;  // the record is gone once its thread sees Done
        Store(waiter->Done, 1);
        waiter = next;
    }
    s.RequestCount--;
    s.RequestTable[index] = nullptr;
    if (index == s.RequestHighWater - 1) {
        int mark = index;
        while (mark > 0 && s.RequestTable[mark - 1] == nullptr)
            mark--;
        Store(s.RequestHighWater, mark);
    }
    NM_FREE(request);
    NM_UNLOCK(&s.Lock);
    return 0;
}

int ASyncLoad_HoldRequest(int index)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready || index < 0 || index >= kASyncRequestTableSize)
        return -1;
    NM_LOCK(&s.Lock);
    ASYNC_REQUEST *request = s.RequestTable[index];
    if (request != nullptr)
        request->Holders++;
    NM_UNLOCK(&s.Lock);
    return request != nullptr ? 0 : -1;
}

int ASyncLoad_ReleaseRequest(int index)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready || index < 0 || index >= kASyncRequestTableSize)
        return -1;
    NM_LOCK(&s.Lock);
    ASYNC_REQUEST *request = s.RequestTable[index];
    int result;
    if (request == nullptr) {
        result = -1;
    } else if (request->Running) {
        result = -2;
    } else if (request->Holders > 1) {
        // One request loads several handles (the cells of a divided picture): the others still
        // wait for it, and it passes over the handles that are gone by the time it runs.
        request->Holders--;
        result = 1;
    } else {
        result = ASyncLoad_DeleteRequest(index, 1);
    }
    NM_UNLOCK(&s.Lock);
    return result;
}

int ASyncLoad_RunNow(int index)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready || !ASyncLoad_IsMainThread() || index < 0 || index >= kASyncRequestTableSize)
        return -1;
    NM_LOCK(&s.Lock);
    ASYNC_REQUEST *request = s.RequestTable[index];
    if (request == nullptr) {
        NM_UNLOCK(&s.Lock);
        return -1;
    }
    ASYNC_THREAD_SLOT *dedicated = &s.ThreadSlots[kDedicatedSlot];
    if (!Thread_HasHandle(&dedicated->Thread)) {
        NM_UNLOCK(&s.Lock);
        return -1;
    }
    // The dedicated thread runs one request at a time: when a main-thread call served
    // during an earlier wait asks again, the request is left to the workers and waited for.
    bool dedicatedFree = !s.RunNowFlag && dedicated->Suspended && !dedicated->Busy;
    if (request->Running || !dedicatedFree) {
        ASYNC_WAITER waiter = {0, request->Waiters};
        request->Waiters = &waiter;
        NM_UNLOCK(&s.Lock);
        while (!Load(waiter.Done)) {
            ASyncLoad_ServeMainThreadCalls();
            Thread_SleepMs(0);
        }
        return 0;
    }

    request->Running = 1;
    s.RunNowIndex = index;
    Store(s.RunNowFlag, 1);
    dedicated->Suspended = 0;
    s.ActiveCount++;
    NM_UNLOCK(&s.Lock);
    while (!Thread_Wake(&dedicated->Thread))
        Thread_SleepMs(0);

    while (Load(s.RunNowFlag) || !Load(dedicated->Suspended)) {
        if (System_PumpMessages() != 0)
            break;
        ASyncLoad_ServeMainThreadCalls();
        Thread_SleepMs(1);
    }
    return 0;
}

int ASyncLoad_GetPendingCount()
{
    return Load(ASyncState.RequestCount);
}

int ASyncLoad_FinishPending()
{
    // The loaders may be waiting for a main-thread call: they are served meanwhile.
    while (ASyncLoad_GetPendingCount() > 0) {
        ASyncLoad_ServeMainThreadCalls();
        Thread_SleepMs(Load(ASyncState.AllowedCount) > 1 ? 0 : 1);
    }
    return 0;
}

int ASyncLoad_IsMainThread()
{
    return ASyncState.Ready && Thread_GetSelfId() == ASyncState.MainThreadId ? 1 : 0;
}

// ---- Main-thread calls ---------------------------------------------------------------------

int ASyncLoad_CallOnMainThread(ASYNC_MAINCALL *call)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready || call == nullptr)
        return -1;
    NM_LOCK(&s.Lock);
    if (s.MainCallCount >= kASyncMainCallQueueSize) {
        Log_AddUtf16(L"非同期読み込みスレッドからメインスレッドへの処理依頼数が許容量を越えました終了します\n");
        NM_UNLOCK(&s.Lock);
        return -1;
    }
    int slotIndex = FindSlotOfThread(Thread_GetSelfId());
    if (slotIndex < 0) {
        Log_AddUtf16(L"非同期読み込みスレッド以外からメインスレッドへの処理依頼が行われました\n");
        NM_UNLOCK(&s.Lock);
        return -1;
    }
    ASYNC_THREAD_SLOT *slot = &s.ThreadSlots[slotIndex];
    call->Result = 0;
    call->ThreadSlot = slotIndex;
    s.MainCallQueue[s.MainCallCount++] = call;
    Store(slot->WaitingMainCall, 1);
    // This thread is about to sleep, so another may take its turn.
    WakeStep(1);
    SuspendSlotLocked(slot);
    slot->SuspendedInMainCall = 1;
    s.SuspendedInMainCallCount++;
    NM_UNLOCK(&s.Lock);
    Thread_SuspendSelf(&slot->Thread);
    return call->Result;
}

int ASyncLoad_ServeMainThreadCalls()
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready || !ASyncLoad_IsMainThread())
        return -1;
    int startTime = GetMilliCount();
    for (;;) {
        NM_LOCK(&s.Lock);
        if (s.MainCallCount == 0 || GetMilliCount() - startTime > kMainCallServeMs) {
            NM_UNLOCK(&s.Lock);
            break;
        }
        ASYNC_MAINCALL *call = s.MainCallQueue[0];
        s.MainCallCount--;
        std::memmove(&s.MainCallQueue[0], &s.MainCallQueue[1],
                     s.MainCallCount * sizeof(s.MainCallQueue[0]));
        NM_UNLOCK(&s.Lock);
        // Run without the pool's lock: the call may wait for a load whose loader needs it.
        int result = call->Function(call);
        NM_LOCK(&s.Lock);
        call->Result = result;
        Store(s.ThreadSlots[call->ThreadSlot].WaitingMainCall, 0);
        WakeStep(0);
        NM_UNLOCK(&s.Lock);
    }

    NM_LOCK(&s.Lock);
    // A caller whose wake came before it had gone to sleep is still asleep with its call run. It
    // holds a request, so the count of threads allowed to run, reached by others, must not keep
    // it asleep until they end.
    if (s.SuspendedInMainCallCount > 0)
        WakeServedCaller();
    if (s.RequestCount > 0) {
        int want = s.AllowedCount - 1;
        if (want < 1)
            want = 1;
        if (want > s.RequestCount)
            want = s.RequestCount;
        for (int i = s.ActiveCount; i < want; i++)
            WakeStep(0);
    }
    NM_UNLOCK(&s.Lock);
    return 0;
}

int ASyncLoad_WakeThreads(int extra)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    if (!s.Ready)
        return 0;
    NM_LOCK(&s.Lock);
    WakeStep(extra);
    NM_UNLOCK(&s.Lock);
    return 0;
}

// ---- Parameter pack ------------------------------------------------------------------------

int ASyncParam_PutInt(void *buffer, int *offset, int value)
{
    if (buffer != nullptr)
        std::memcpy(static_cast<unsigned char *>(buffer) + *offset, &value, 4);
    *offset += 4;
    return 4;
}

int ASyncParam_PutPointer(void *buffer, int *offset, const void *value)
{
    if (buffer != nullptr)
        std::memcpy(static_cast<unsigned char *>(buffer) + *offset, &value, 8);
    *offset += 8;
    return 8;
}

int ASyncParam_PutString(void *buffer, int *offset, const wchar_t *text)
{
    int bytes = 0;
    if (text != nullptr) {
        int units = 0;
        while (text[units] != 0)
            units++;
        // A longer text would not fit the 16-bit length: it is cut, still terminated.
        int maxUnits = kASyncParamMaxBytes / 2 - 1;
        if (units > maxUnits) {
            Log_FormatUtf16(L"非同期読み込みの文字列引数が長すぎるため %d 文字に切り詰めました",
                            maxUnits);
            units = maxUnits;
        }
        bytes = (units + 1) * 2;
        if (buffer != nullptr) {
            unsigned char *out = static_cast<unsigned char *>(buffer) + *offset + 2;
            std::memcpy(out, text, units * 2);
            std::memset(out + units * 2, 0, 2);
        }
    }
    if (buffer != nullptr) {
        uint16_t length = static_cast<uint16_t>(bytes + 2);
        std::memcpy(static_cast<unsigned char *>(buffer) + *offset, &length, 2);
    }
    *offset += bytes + 2;
    return bytes + 2;
}

int ASyncParam_PutStruct(void *buffer, int *offset, const void *data, int size)
{
    int bytes = LimitPackedBytes(data == nullptr ? 0 : size);
    if (buffer != nullptr) {
        unsigned char *out = static_cast<unsigned char *>(buffer) + *offset;
        uint16_t length = static_cast<uint16_t>(bytes + 2);
        std::memcpy(out, &length, 2);
        if (bytes > 0)
            std::memcpy(out + 2, data, bytes);
    }
    *offset += bytes + 2;
    return bytes + 2;
}

int ASyncParam_GetInt(const void *buffer, int *offset)
{
    int value;
    std::memcpy(&value, static_cast<const unsigned char *>(buffer) + *offset, 4);
    *offset += 4;
    return value;
}

void *ASyncParam_GetPointer(const void *buffer, int *offset)
{
    void *value;
    std::memcpy(&value, static_cast<const unsigned char *>(buffer) + *offset, 8);
    *offset += 8;
    return value;
}

const wchar_t *ASyncParam_GetString(const void *buffer, int *offset)
{
    const unsigned char *at = static_cast<const unsigned char *>(buffer) + *offset;
    uint16_t length;
    std::memcpy(&length, at, 2);
    *offset += length;
    return length <= 2 ? nullptr : reinterpret_cast<const wchar_t *>(at + 2);
}

const void *ASyncParam_GetStruct(const void *buffer, int *offset)
{
    const unsigned char *at = static_cast<const unsigned char *>(buffer) + *offset;
    uint16_t length;
    std::memcpy(&length, at, 2);
    *offset += length;
    return at + 2;
}

// ---- Helpers -------------------------------------------------------------------------------

// Fields that other threads poll outside the lock.
static int Load(const int &value)
{
    return __atomic_load_n(&value, __ATOMIC_ACQUIRE);
}

static void Store(int &value, int newValue)
{
    __atomic_store_n(&value, newValue, __ATOMIC_RELEASE);
}

// Under the lock. A wake can arrive before the thread has suspended itself; it is then
// lost, the thread's flags stay set, and a later wake step picks it up.
static int WakeStep(int extra)
{
    ASYNC_LOAD_STATE &s = ASyncState;
    WakeServedCaller();
    if (s.ActiveCount < s.AllowedCount + extra)
        TryWakeWorker();
    return 0;
}

// Under the lock: wakes the first thread asleep in a main-thread call that has been run; false
// when there is none, or none of them had gone to sleep yet.
static bool WakeServedCaller()
{
    ASYNC_LOAD_STATE &s = ASyncState;
    for (int i = 0; i < kASyncThreadCount; i++) {
        ASYNC_THREAD_SLOT *slot = &s.ThreadSlots[i];
        if (slot->Exited || !slot->Suspended || !slot->Busy || !slot->SuspendedInMainCall ||
            slot->WaitingMainCall || !Thread_HasHandle(&slot->Thread))
            continue;
        if (Thread_Wake(&slot->Thread)) {
            slot->SuspendedInMainCall = 0;
            s.SuspendedInMainCallCount--;
            slot->Suspended = 0;
            s.ActiveCount++;
            return true;
        }
    }
    return false;
}

// Wakes the worker with the oldest request of its own, else the one asleep longest.
static int TryWakeWorker()
{
    ASYNC_LOAD_STATE &s = ASyncState;
    int lastChoice = -1;
    int sameChoices = 0;
    for (;;) {
        int choice = -1;
        for (int i = 0; i < kASyncWorkerCount; i++) {
            ASYNC_THREAD_SLOT *slot = &s.ThreadSlots[i];
            if (slot->Exited || !slot->Suspended || !slot->Busy || slot->SuspendedInMainCall ||
                slot->Current == nullptr || !Thread_HasHandle(&slot->Thread))
                continue;
            if (choice < 0 || slot->Current->Time < s.ThreadSlots[choice].Current->Time)
                choice = i;
        }
        // An idle worker is woken only for a request that nobody has taken yet (or to end):
        // otherwise each would find nothing, wake the next and sleep, round and round.
        if (choice < 0 && (s.EndRequest || FindRequestForWorker() >= 0)) {
            for (int i = 0; i < kASyncWorkerCount; i++) {
                ASYNC_THREAD_SLOT *slot = &s.ThreadSlots[i];
                if (slot->Exited || !slot->Suspended || slot->SuspendedInMainCall ||
                    !Thread_HasHandle(&slot->Thread))
                    continue;
                if (choice < 0 || slot->SuspendTime < s.ThreadSlots[choice].SuspendTime)
                    choice = i;
            }
        }
        if (choice < 0)
            return 0;
        ASYNC_THREAD_SLOT *slot = &s.ThreadSlots[choice];
        if (Thread_Wake(&slot->Thread)) {
            slot->Suspended = 0;
            s.ActiveCount++;
            return 1;
        }
        sameChoices = choice == lastChoice ? sameChoices + 1 : 1;
        lastChoice = choice;
        if (sameChoices >= 3)
            return 0;
    }
}

// Under the lock: the oldest request not yet taken; ties go to the higher slot.
static int FindRequestForWorker()
{
    ASYNC_LOAD_STATE &s = ASyncState;
    int found = -1;
    for (int i = 0; i < s.RequestHighWater; i++) {
        ASYNC_REQUEST *request = s.RequestTable[i];
        if (request == nullptr || request->Running)
            continue;
        if (found < 0 || request->Time <= s.RequestTable[found]->Time)
            found = i;
    }
    return found;
}

static int FindSlotOfThread(uint32_t threadId)
{
    for (int i = 0; i < kASyncThreadCount; i++) {
        const ASYNC_THREAD_SLOT &slot = ASyncState.ThreadSlots[i];
        if (Thread_HasHandle(&slot.Thread) && slot.Thread.ThreadId == threadId)
            return i;
    }
    return -1;
}

static void SuspendSlotLocked(ASYNC_THREAD_SLOT *slot)
{
    Store(slot->Suspended, 1);
    slot->SuspendTime = GetMilliCount();
    ASyncState.ActiveCount--;
}

static int LimitPackedBytes(int bytes)
{
    if (bytes < 0)
        return 0;
    if (bytes > kASyncParamMaxBytes) {
        Log_FormatUtf16(L"非同期読み込みの引数 %dByte が大きすぎるため %dByte に切り詰めました",
                        bytes, kASyncParamMaxBytes);
        return kASyncParamMaxBytes;
    }
    return bytes;
}

}  // namespace Nimbal
