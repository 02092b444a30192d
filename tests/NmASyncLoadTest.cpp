// Asynchronous loading: the parameter pack, the loader pool, running a request now, calls
// handed to the main thread, deleting handles with loads pending, and a stress run.
#include "NmASyncLoad.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmThread.h"
#include "NmTimer.h"
#include "NmWinAPI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Nimbal {
namespace {

constexpr int kType = HANDLE_TYPE_FILE;
constexpr int kProcessors = 4;

struct LOAD_HANDLE
{
    HANDLE_HEADER Header;
    int Value;
    int ProcessRuns;
    uint32_t ThreadId;
};

std::atomic<int> Gate{1};              // gated loads wait while this is 0
std::atomic<int> GatedStarted{0};
std::atomic<int> GatedFinished{0};
std::atomic<int> ProcessCount{0};
std::atomic<int> Concurrent{0};
std::atomic<int> MaxConcurrent{0};
std::atomic<int> FinishedAtDelete{-1};   // GatedFinished when the last handle was deleted
uint32_t MainCallThread;

LOAD_HANDLE *Get(int handle)
{
    return reinterpret_cast<LOAD_HANDLE *>(Handle_GetHeader(handle));
}

int OnDelete(HANDLE_HEADER *)
{
    FinishedAtDelete = GatedFinished.load();
    return 0;
}

void FinishLoad(int handle, int value)
{
    LOAD_HANDLE *data = Get(handle);
    if (data != nullptr) {
        data->Value = value;
        data->ProcessRuns++;
        data->ThreadId = Thread_GetSelfId();
    }
    ProcessCount++;
    Handle_EndASyncLoad(handle);
}

void BasicProcess(ASYNC_REQUEST *request)
{
    int offset = 0;
    int handle = ASyncParam_GetInt(request->Params, &offset);
    int value = ASyncParam_GetInt(request->Params, &offset);
    int now = ++Concurrent;
    for (int seen = MaxConcurrent.load(); now > seen && !MaxConcurrent.compare_exchange_weak(seen, now);) {
    }
    Thread_SleepMs(1);
    Concurrent--;
    FinishLoad(handle, value);
}

void GatedProcess(ASYNC_REQUEST *request)
{
    GatedStarted++;
    while (Gate.load() == 0)
        Thread_SleepMs(1);
    GatedFinished = 1;
    int offset = 0;
    int handle = ASyncParam_GetInt(request->Params, &offset);
    FinishLoad(handle, ASyncParam_GetInt(request->Params, &offset));
}

int Twice(ASYNC_MAINCALL *call)
{
    MainCallThread = Thread_GetSelfId();
    return static_cast<int>(call->Args[0]) * 2;
}

// Ends the load of the request's handle with what the function returns on the main thread,
// given the request's value.
void FinishWithMainCall(ASYNC_REQUEST *request, ASyncMainCallFunction function)
{
    int offset = 0;
    int handle = ASyncParam_GetInt(request->Params, &offset);
    ASYNC_MAINCALL call{};
    call.Function = function;
    call.Args[0] = static_cast<uint64_t>(ASyncParam_GetInt(request->Params, &offset));
    FinishLoad(handle, ASyncLoad_CallOnMainThread(&call));
}

void MainCallProcess(ASYNC_REQUEST *request)
{
    FinishWithMainCall(request, Twice);
}

// A request of process with the pack (handle, value).
ASYNC_REQUEST *PackedRequest(int handle, ASyncProcessFunction process, int value)
{
    int size = 0;
    ASyncParam_PutInt(nullptr, &size, handle);
    ASyncParam_PutInt(nullptr, &size, value);
    ASYNC_REQUEST *request = ASyncLoad_AllocRequest(size);
    if (request == nullptr)
        return nullptr;
    request->Process = process;
    int offset = 0;
    ASyncParam_PutInt(request->Params, &offset, handle);
    ASyncParam_PutInt(request->Params, &offset, value);
    return request;
}

// Queues a load of handle with the pack (handle, value); returns the request index. The
// type's lock is held until the index is recorded: the load's end waits on it, so the
// request can't be run and freed before its index is read.
int QueueLoad(int handle, ASyncProcessFunction process, int value)
{
    ASYNC_REQUEST *request = PackedRequest(handle, process, value);
    if (request == nullptr)
        return -1;
    NM_LOCK(&HandleTypeTable[kType].Lock);
    if (ASyncLoad_Enqueue(request) != 0) {
        NM_UNLOCK(&HandleTypeTable[kType].Lock);
        NM_FREE(request);
        return -1;
    }
    int index = request->Index;
    Handle_BeginASyncLoad(handle, index);
    Handle_EndASyncLoad(handle);
    NM_UNLOCK(&HandleTypeTable[kType].Lock);
    return index;
}

int CreateAndQueue(ASyncProcessFunction process, int value, int *index = nullptr)
{
    int handle = Handle_Create(kType, 1, -1);
    int i = QueueLoad(handle, process, value);
    if (index != nullptr)
        *index = i;
    return handle;
}

// What every public call does before using a handle whose load may be pending.
void FinishPendingLoad(int handle)
{
    HANDLE_HEADER *data = Handle_GetHeader(handle);
    if (data == nullptr)
        return;
    if (data->ASyncLoadCount == 1 && data->ASyncRequestIndex >= 0 &&
        ASyncLoad_RunNow(data->ASyncRequestIndex) == 0)
        return;
    Handle_WaitASyncLoad(handle);
}

// Waits (serving the main-thread calls, as the message service does) until pred holds;
// false after the deadline instead of hanging the test program.
template <typename Pred>
bool ServeUntil(Pred pred, int timeoutMs = 60000)
{
    int start = GetMilliCount();
    while (!pred()) {
        if (GetMilliCount() - start > timeoutMs)
            return false;
        ASyncLoad_ServeMainThreadCalls();
        Handle_ProcessDeferredDeletes(0);
        Thread_SleepMs(1);
    }
    return true;
}

class ASyncLoadTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, ASyncLoad_Setup(Thread_GetSelfId()));
        EXPECT_EQ(-1, ASyncLoad_Setup(Thread_GetSelfId()));
        ASSERT_EQ(0, ASyncLoad_StartThreads(kProcessors));
    }

    static void TearDownTestSuite()
    {
        EXPECT_EQ(0, ASyncLoad_StopThreads());
        EXPECT_EQ(0, ASyncLoad_Shutdown());
        EXPECT_EQ(-1, ASyncLoad_Shutdown());
    }

    void SetUp() override
    {
        Gate = 1;
        GatedStarted = 0;
        GatedFinished = 0;
        ProcessCount = 0;
        MaxConcurrent = 0;
        blocksBefore = Memory_GetBlockCount();
        ASSERT_EQ(0, Handle_RegisterType(kType, sizeof(LOAD_HANDLE), 65536, nullptr, OnDelete,
                                         nullptr, L"Load"));
    }

    void TearDown() override
    {
        Gate = 1;
        ASyncLoad_SetActiveThreadCount(kProcessors - 1);
        EXPECT_TRUE(ServeUntil([] { return ASyncLoad_GetPendingCount() == 0; }));
        EXPECT_EQ(0, Handle_ProcessDeferredDeletes(1));
        EXPECT_EQ(0, Handle_UnregisterType(kType));
        EXPECT_EQ(blocksBefore, Memory_GetBlockCount());
    }

    int blocksBefore = 0;
};

TEST(ASyncParamTest, PackRoundTrip)
{
    const unsigned char block[3] = {7, 8, 9};
    auto write = [&](void *buffer, int *offset) {
        ASyncParam_PutInt(buffer, offset, -5);
        ASyncParam_PutPointer(buffer, offset, block);
        ASyncParam_PutString(buffer, offset, L"ab");
        ASyncParam_PutString(buffer, offset, nullptr);
        ASyncParam_PutString(buffer, offset, L"");
        ASyncParam_PutStruct(buffer, offset, block, 3);
    };
    int measured = 0;
    write(nullptr, &measured);
    EXPECT_EQ(4 + 8 + (2 + 6) + 2 + (2 + 2) + (2 + 3), measured);

    std::vector<unsigned char> pack(measured + 1, 0xEE);
    int written = 0;
    write(pack.data(), &written);
    EXPECT_EQ(measured, written);
    EXPECT_EQ(0xEE, pack[measured]);
    // Unaligned, length first: "ab" is 8 then the text with its terminator.
    const unsigned char ab[] = {8, 0, 'a', 0, 'b', 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(pack.data() + 12, ab, sizeof(ab)));

    int offset = 0;
    EXPECT_EQ(-5, ASyncParam_GetInt(pack.data(), &offset));
    EXPECT_EQ(block, ASyncParam_GetPointer(pack.data(), &offset));
    EXPECT_EQ(std::wstring(L"ab"), ASyncParam_GetString(pack.data(), &offset));
    EXPECT_EQ(nullptr, ASyncParam_GetString(pack.data(), &offset));
    const wchar_t *empty = ASyncParam_GetString(pack.data(), &offset);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty[0]);
    EXPECT_EQ(0, std::memcmp(block, ASyncParam_GetStruct(pack.data(), &offset), 3));
    EXPECT_EQ(measured, offset);
}

TEST(ASyncParamTest, OversizedStringIsCutNotCorrupted)
{
    std::wstring longText(40000, L'x');
    int measured = 0;
    ASyncParam_PutString(nullptr, &measured, longText.c_str());
    ASyncParam_PutInt(nullptr, &measured, 0);
    EXPECT_LE(measured, 2 + kASyncParamMaxBytes + 4);
    std::vector<unsigned char> pack(measured);
    int offset = 0;
    ASyncParam_PutString(pack.data(), &offset, longText.c_str());
    ASyncParam_PutInt(pack.data(), &offset, 42);
    offset = 0;
    const wchar_t *text = ASyncParam_GetString(pack.data(), &offset);
    EXPECT_EQ(std::wstring(kASyncParamMaxBytes / 2 - 1, L'x'), text);
    EXPECT_EQ(42, ASyncParam_GetInt(pack.data(), &offset));
}

TEST_F(ASyncLoadTest, ManyRequestsCompletedByThePool)
{
    std::vector<int> handles;
    for (int i = 0; i < 500; i++)
        handles.push_back(CreateAndQueue(BasicProcess, i * 3));
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(0, Handle_WaitASyncLoad(handles[i]));
        EXPECT_EQ(i * 3, Get(handles[i])->Value);
        EXPECT_EQ(1, Get(handles[i])->ProcessRuns);
        EXPECT_NE(Thread_GetSelfId(), Get(handles[i])->ThreadId);
    }
    EXPECT_TRUE(ServeUntil([] { return ASyncLoad_GetPendingCount() == 0; }));
    EXPECT_LE(MaxConcurrent.load(), kProcessors - 1);
}

TEST_F(ASyncLoadTest, RequestSlotsFollowTheHighWaterMark)
{
    Gate = 0;
    int indices[3];
    for (int &index : indices)
        CreateAndQueue(GatedProcess, 0, &index);
    EXPECT_EQ(0, indices[0]);
    EXPECT_EQ(1, indices[1]);
    EXPECT_EQ(2, indices[2]);
    Gate = 1;
    ASSERT_TRUE(ServeUntil([] { return ASyncLoad_GetPendingCount() == 0; }));
    int again = -1;
    CreateAndQueue(GatedProcess, 0, &again);
    EXPECT_EQ(0, again);
}

TEST_F(ASyncLoadTest, OneAllowedThreadServesRequestsOneAfterTheOther)
{
    // A lower count holds back only threads that are asleep: workers of the earlier tests
    // may still be awake on a loaded machine, so the pool starts again with the count set.
    ASSERT_EQ(0, ASyncLoad_StopThreads());
    ASyncLoad_SetActiveThreadCount(1);
    ASSERT_EQ(0, ASyncLoad_StartThreads(kProcessors));
    for (int i = 0; i < 40; i++)
        CreateAndQueue(BasicProcess, i);
    ASSERT_TRUE(ServeUntil([] { return ProcessCount.load() == 40; }));
    EXPECT_EQ(1, MaxConcurrent.load());
}

TEST_F(ASyncLoadTest, RunNowOnAQueuedAndOnARunningRequest)
{
    ASyncLoad_SetActiveThreadCount(1);
    Gate = 0;
    int gated = CreateAndQueue(GatedProcess, 11);
    ASSERT_TRUE(ServeUntil([] { return GatedStarted.load() == 1; }));

    // The only allowed worker is held: the dedicated thread runs the queued one now.
    int index = -1;
    int queued = CreateAndQueue(BasicProcess, 22, &index);
    ASSERT_EQ(1, Get(queued)->Header.ASyncLoadCount);
    EXPECT_EQ(0, ASyncLoad_RunNow(index));
    EXPECT_EQ(22, Get(queued)->Value);
    EXPECT_EQ(0, Handle_IsASyncLoading(queued));
    EXPECT_EQ(0, GatedFinished.load());
    EXPECT_EQ(-1, ASyncLoad_RunNow(index));      // gone from the table

    // Already taken by a worker: waited for, not run a second time.
    std::thread opener([] {
        Thread_SleepMs(30);
        Gate = 1;
    });
    EXPECT_EQ(0, ASyncLoad_RunNow(Get(gated)->Header.ASyncRequestIndex));
    opener.join();
    EXPECT_EQ(1, GatedFinished.load());
    EXPECT_EQ(1, Get(gated)->ProcessRuns);
    EXPECT_NE(Get(gated)->ThreadId, Get(queued)->ThreadId);

    int offMain = 0;
    std::thread([&] { offMain = ASyncLoad_RunNow(0); }).join();
    EXPECT_EQ(-1, offMain);
}

// A loader whose main-thread call waits for another handle's load (the gated one) to finish.
std::atomic<int> NestedIndex{-1};
std::atomic<int> NestedCallStarted{0};
int RunNowOnTheGatedLoad(ASYNC_MAINCALL *)
{
    NestedCallStarted = 1;
    return ASyncLoad_RunNow(NestedIndex.load());
}

void NestedRunNowProcess(ASYNC_REQUEST *request)
{
    FinishWithMainCall(request, RunNowOnTheGatedLoad);
}

TEST_F(ASyncLoadTest, NestedRunNowOnOneRequestReleasesEveryWaiter)
{
    // The main thread waits for a running load; meanwhile it serves a call that waits for the
    // same load again. When the load ends, both waits must end.
    Gate = 0;
    NestedCallStarted = 0;
    int gatedIndex = -1;
    int gated = CreateAndQueue(GatedProcess, 5, &gatedIndex);
    ASSERT_TRUE(ServeUntil([] { return GatedStarted.load() == 1; }));
    NestedIndex = gatedIndex;
    int nested = CreateAndQueue(NestedRunNowProcess, 0);
    std::thread opener([] {
        while (NestedCallStarted.load() == 0)
            Thread_SleepMs(1);
        Thread_SleepMs(50);  // the inner wait is in place by now
        Gate = 1;
    });
    EXPECT_EQ(0, ASyncLoad_RunNow(gatedIndex));
    opener.join();
    EXPECT_EQ(5, Get(gated)->Value);
    ASSERT_EQ(0, Handle_WaitASyncLoad(nested));
    EXPECT_EQ(0, Get(nested)->Value);  // the inner wait found the load running and waited
}

TEST_F(ASyncLoadTest, LoaderCallRunsOnTheMainThread)
{
    int h = CreateAndQueue(MainCallProcess, 21);
    ASSERT_EQ(0, Handle_WaitASyncLoad(h));
    EXPECT_EQ(42, Get(h)->Value);
    EXPECT_EQ(Thread_GetSelfId(), MainCallThread);

    // Only pool threads may queue a call.
    ASYNC_MAINCALL call{};
    call.Function = Twice;
    EXPECT_EQ(-1, ASyncLoad_CallOnMainThread(&call));
    int fromOther = 0;
    std::thread([&] { fromOther = ASyncLoad_CallOnMainThread(&call); }).join();
    EXPECT_EQ(-1, fromOther);
    EXPECT_EQ(-1, [] {
        int r = 0;
        std::thread([&] { r = ASyncLoad_ServeMainThreadCalls(); }).join();
        return r;
    }());
}

// A main-thread call that itself waits for a load whose loader calls the main thread:
// serving calls while holding the pool's lock would dead-lock here.
int WaitForInnerLoad(ASYNC_MAINCALL *)
{
    int inner = CreateAndQueue(MainCallProcess, 50);
    Handle_WaitASyncLoad(inner);
    return Get(inner)->Value + 1;
}

void OuterProcess(ASYNC_REQUEST *request)
{
    FinishWithMainCall(request, WaitForInnerLoad);
}

TEST_F(ASyncLoadTest, MainThreadCallMayWaitForAnotherLoad)
{
    int outer = CreateAndQueue(OuterProcess, 0);
    ASSERT_EQ(0, Handle_WaitASyncLoad(outer));
    EXPECT_EQ(101, Get(outer)->Value);
}

TEST_F(ASyncLoadTest, DeletingHandlesWithQueuedAndRunningLoads)
{
    ASyncLoad_SetActiveThreadCount(1);
    Gate = 0;
    int running = CreateAndQueue(GatedProcess, 1);
    ASSERT_TRUE(ServeUntil([] { return GatedStarted.load() == 1; }));
    int queued = CreateAndQueue(BasicProcess, 2);
    ASSERT_EQ(2, ASyncLoad_GetPendingCount());

    // Queued: the request leaves the table and never runs.
    EXPECT_EQ(0, Handle_Delete(queued, 0, 0));
    EXPECT_EQ(nullptr, Get(queued));
    EXPECT_EQ(1, ASyncLoad_GetPendingCount());

    // Running: the delete waits for the load to end.
    std::thread opener([] {
        Thread_SleepMs(30);
        Gate = 1;
    });
    EXPECT_EQ(0, Handle_Delete(running, 0, 0));
    opener.join();
    EXPECT_EQ(nullptr, Get(running));
    EXPECT_EQ(1, FinishedAtDelete.load());
    ASSERT_TRUE(ServeUntil([] { return ASyncLoad_GetPendingCount() == 0; }));
    EXPECT_EQ(1, ProcessCount.load());
}

// The system's resume call, which the test can make lose the next wake: it then reports the
// thread as not asleep yet and leaves it asleep, as a wake that comes just before the thread's own
// suspension does.
decltype(WinApi.ResumeThread) RealResumeThread;
std::atomic<int> LoseNextWake{0};

DWORD WINAPI ResumeOrLoseTheWake(HANDLE thread)
{
    if (LoseNextWake.exchange(0) != 0)
        return 0;
    return RealResumeThread(thread);
}

// Run on the main thread; the wake of the caller that follows is lost.
int TripleAndLoseTheWake(ASYNC_MAINCALL *call)
{
    LoseNextWake = 1;
    return static_cast<int>(call->Args[0]) * 3;
}

void LostWakeProcess(ASYNC_REQUEST *request)
{
    FinishWithMainCall(request, TripleAndLoseTheWake);
}

TEST_F(ASyncLoadTest, ACallerWhoseWakeCameTooEarlyIsWokenWhileTheAllowedThreadsAreBusy)
{
    // Two threads allowed: one held, the other's load calls the main thread.
    ASyncLoad_SetActiveThreadCount(2);
    Gate = 0;
    CreateAndQueue(GatedProcess, 0);
    ASSERT_TRUE(ServeUntil([] { return GatedStarted.load() == 1; }));
    WinApi_EnsureLoaded();
    RealResumeThread = WinApi.ResumeThread;
    WinApi.ResumeThread = ResumeOrLoseTheWake;
    const int handle = CreateAndQueue(LostWakeProcess, 5);
    const bool ended = ServeUntil([&] { return Handle_IsASyncLoading(handle) == 0; }, 20000);
    WinApi.ResumeThread = RealResumeThread;
    EXPECT_TRUE(ended) << "the caller slept on while the held thread ran";
    EXPECT_EQ(15, Get(handle)->Value);
    EXPECT_EQ(0, GatedFinished.load());
}

// One request that loads several handles, as the cells of a divided picture share one: its pack
// holds the handles, and it ends the load of each that is still there.
void SharedProcess(ASYNC_REQUEST *request)
{
    int offset = 0;
    const int count = ASyncParam_GetInt(request->Params, &offset);
    for (int i = 0; i < count; i++)
        FinishLoad(ASyncParam_GetInt(request->Params, &offset), 100 + i);
}

// Queues one request for the handles (each created with its load counted) and records it on
// every one of them; returns its index.
int QueueShared(const std::vector<int> &handles)
{
    auto put = [&](void *buffer, int *offset) {
        ASyncParam_PutInt(buffer, offset, int(handles.size()));
        for (int handle : handles)
            ASyncParam_PutInt(buffer, offset, handle);
    };
    int size = 0;
    put(nullptr, &size);
    ASYNC_REQUEST *request = ASyncLoad_AllocRequest(size);
    if (request == nullptr)
        return -1;
    request->Process = SharedProcess;
    int offset = 0;
    put(request->Params, &offset);
    NM_LOCK(&HandleTypeTable[kType].Lock);
    if (ASyncLoad_Enqueue(request) != 0) {
        NM_UNLOCK(&HandleTypeTable[kType].Lock);
        NM_FREE(request);
        return -1;
    }
    const int index = request->Index;
    for (int handle : handles) {
        Handle_BeginASyncLoad(handle, index);
        Handle_EndASyncLoad(handle);
    }
    NM_UNLOCK(&HandleTypeTable[kType].Lock);
    return index;
}

std::vector<int> CreateLoading(int count)
{
    std::vector<int> handles;
    for (int i = 0; i < count; i++)
        handles.push_back(Handle_Create(kType, 1, -1));
    return handles;
}

TEST_F(ASyncLoadTest, ARequestSharedByHandlesLeavesTheTableOnlyWithTheLastOfThem)
{
    // The only allowed worker is held, so that everything queued below stays queued.
    ASyncLoad_SetActiveThreadCount(1);
    Gate = 0;
    CreateAndQueue(GatedProcess, 0);
    ASSERT_TRUE(ServeUntil([] { return GatedStarted.load() == 1; }));

    const std::vector<int> cells = CreateLoading(3);
    const int shared = QueueShared(cells);
    ASSERT_GE(shared, 0);
    ASSERT_EQ(2, ASyncLoad_GetPendingCount());
    EXPECT_EQ(0, Handle_Delete(cells[0], 0, 0));
    EXPECT_EQ(nullptr, Get(cells[0]));
    EXPECT_EQ(2, ASyncLoad_GetPendingCount()) << "the other handles still wait for the request";
    EXPECT_EQ(1, Handle_IsASyncLoading(cells[1]));

    // A request queued now has a slot of its own, which deleting another handle of the shared
    // request must not reach.
    int laterIndex = -1;
    const int later = CreateAndQueue(BasicProcess, 7, &laterIndex);
    EXPECT_NE(shared, laterIndex);
    EXPECT_EQ(0, Handle_Delete(cells[1], 0, 0));
    EXPECT_EQ(3, ASyncLoad_GetPendingCount());
    EXPECT_EQ(1, Handle_IsASyncLoading(later));

    // With every handle of a shared request deleted, the request leaves the table unrun.
    const std::vector<int> gone = CreateLoading(2);
    ASSERT_GE(QueueShared(gone), 0);
    EXPECT_EQ(4, ASyncLoad_GetPendingCount());
    for (int handle : gone)
        EXPECT_EQ(0, Handle_Delete(handle, 0, 0));
    EXPECT_EQ(3, ASyncLoad_GetPendingCount());

    Gate = 1;
    ASSERT_TRUE(ServeUntil([] { return ASyncLoad_GetPendingCount() == 0; }));
    ASSERT_NE(nullptr, Get(cells[2]));
    EXPECT_EQ(0, Handle_IsASyncLoading(cells[2])) << "the last handle's load ended";
    EXPECT_EQ(102, Get(cells[2])->Value);
    EXPECT_EQ(1, Get(cells[2])->ProcessRuns);
    ASSERT_NE(nullptr, Get(later));
    EXPECT_EQ(0, Handle_IsASyncLoading(later));
    EXPECT_EQ(7, Get(later)->Value);
    // The gated load, the first shared request for its three handles, the later load.
    EXPECT_EQ(5, ProcessCount.load());
}

// A load that fails. It ends only after its main-thread call has been served, which here happens
// only while the main thread waits for the load; then it records -1 and ends the load, and a
// load that made its handle deletes it through the deferred list, before or after that end.
enum FAILED_HANDLE { kDeletedBeforeEnd, kDeletedAfterEnd, kKept };

int NothingOnMain(ASYNC_MAINCALL *)
{
    return 0;
}

void FailingProcess(ASYNC_REQUEST *request)
{
    int offset = 0;
    const int handle = ASyncParam_GetInt(request->Params, &offset);
    const int kind = ASyncParam_GetInt(request->Params, &offset);
    ASYNC_MAINCALL call{};
    call.Function = NothingOnMain;
    ASyncLoad_CallOnMainThread(&call);
    if (LOAD_HANDLE *data = Get(handle))
        data->Header.ASyncLoadResult = -1;
    if (kind == kDeletedBeforeEnd)
        Handle_Delete(handle, 1, 0);
    Handle_EndASyncLoad(handle);
    if (kind == kDeletedAfterEnd)
        Handle_Delete(handle, 1, 0);
    ProcessCount++;
}

// Queues the load of a handle created with its load counted, without recording its index: a
// caller then waits for it instead of running it now.
void QueueUnrecorded(int handle, ASyncProcessFunction process, int value)
{
    ASYNC_REQUEST *request = PackedRequest(handle, process, value);
    ASSERT_NE(nullptr, request);
    ASSERT_EQ(0, ASyncLoad_Enqueue(request));
}

TEST_F(ASyncLoadTest, FinishingALoadThatFailsFailsTheCallThatWaited)
{
    const struct
    {
        const char *Name;
        FAILED_HANDLE Kind;
        bool RunNow;  // the request's index is recorded, so the call runs it now
    } rows[] = {
        {"deleted before its load ends, run now", kDeletedBeforeEnd, true},
        {"deleted before its load ends, waited for", kDeletedBeforeEnd, false},
        {"deleted after its load ends, waited for", kDeletedAfterEnd, false},
        {"kept, as a load into a handle that exists, waited for", kKept, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const int handle = Handle_Create(kType, 1, -1);
        if (row.RunNow)
            ASSERT_GE(QueueLoad(handle, FailingProcess, row.Kind), 0);
        else
            QueueUnrecorded(handle, FailingProcess, row.Kind);
        EXPECT_EQ(-1, Handle_FinishASyncLoad(handle));
        if (row.Kind == kKept) {
            EXPECT_EQ(0, Handle_FinishASyncLoad(handle)) << "nothing pending: the handle is there to use";
            EXPECT_EQ(0, Handle_Delete(handle, 0, 0));
        }
    }
    EXPECT_EQ(4, ProcessCount.load());
}

// Stress: thousands of loads with random deletions, waits and run-now calls, some loads
// calling the main thread. Ends with every load accounted for and no block left behind.
void StressProcess(ASYNC_REQUEST *request)
{
    int offset = 0;
    int handle = ASyncParam_GetInt(request->Params, &offset);
    int value = ASyncParam_GetInt(request->Params, &offset);
    const wchar_t *text = ASyncParam_GetString(request->Params, &offset);
    void *scratch = NM_ALLOC(64 + value % 1000);
    int result = value;
    std::wstring expected = std::to_wstring(value);
    if (text == nullptr || expected.compare(text) != 0)
        result = -1;
    if (value % 7 == 0) {
        ASYNC_MAINCALL call{};
        call.Function = Twice;
        call.Args[0] = static_cast<uint64_t>(value);
        if (ASyncLoad_CallOnMainThread(&call) != value * 2)
            result = -1;
    }
    NM_FREE(scratch);
    FinishLoad(handle, result);
}

TEST_F(ASyncLoadTest, StressRandomDeletions)
{
    constexpr int kLoads = 3000;
    std::mt19937 rng(20240611);
    std::vector<int> handles(kLoads, -1);
    int queueFailures = 0;
    for (int i = 0; i < kLoads; i++) {
        int h = Handle_Create(kType, 1, -1);
        ASSERT_GE(h, 0);
        handles[i] = h;
        std::wstring text = std::to_wstring(i);
        int size = 0;
        ASyncParam_PutInt(nullptr, &size, h);
        ASyncParam_PutInt(nullptr, &size, i);
        ASyncParam_PutString(nullptr, &size, text.c_str());
        ASYNC_REQUEST *request = ASyncLoad_AllocRequest(size);
        ASSERT_NE(nullptr, request);
        request->Process = StressProcess;
        int offset = 0;
        ASyncParam_PutInt(request->Params, &offset, h);
        ASyncParam_PutInt(request->Params, &offset, i);
        ASyncParam_PutString(request->Params, &offset, text.c_str());
        NM_LOCK(&HandleTypeTable[kType].Lock);
        if (ASyncLoad_Enqueue(request) == 0) {
            Handle_BeginASyncLoad(h, request->Index);
        } else {
            NM_FREE(request);
            queueFailures++;
        }
        Handle_EndASyncLoad(h);
        NM_UNLOCK(&HandleTypeTable[kType].Lock);

        switch (rng() % 10) {
        case 0: Handle_Delete(h, 0, 0); break;
        case 1: Handle_Delete(h, 0, 1); break;
        case 2: FinishPendingLoad(h); break;
        case 3: Handle_Delete(handles[rng() % (i + 1)], 0, 0); break;
        case 4: FinishPendingLoad(handles[rng() % (i + 1)]); break;
        case 5: Handle_Delete(handles[rng() % (i + 1)], 1, 0); break;
        default: break;
        }
        if (i % 16 == 0) {
            ASyncLoad_ServeMainThreadCalls();
            Handle_ProcessDeferredDeletes(0);
        }
    }
    EXPECT_EQ(0, queueFailures);
    ASSERT_TRUE(ServeUntil([] {
        return ASyncLoad_GetPendingCount() == 0 && HandleTypeTable[kType].DeferredCount == 0;
    }, 120000));

    int survivors = 0;
    for (int i = 0; i < kLoads; i++) {
        LOAD_HANDLE *data = Get(handles[i]);
        if (data == nullptr)
            continue;
        survivors++;
        EXPECT_EQ(0, data->Header.ASyncLoadCount);
        EXPECT_EQ(1, data->ProcessRuns) << i;
        EXPECT_EQ(i, data->Value) << i;
    }
    EXPECT_GT(survivors, 0);
    EXPECT_LT(survivors, kLoads);
    EXPECT_LE(ProcessCount.load(), kLoads);
    EXPECT_EQ(0, Handle_DeleteAll(kType, nullptr));
    EXPECT_EQ(0, HandleTypeTable[kType].LiveCount);
}

}  // namespace
}  // namespace Nimbal
