// Engine locks and self-suspending threads.
#include "NmThread.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>

using namespace Nimbal;

namespace {

TEST(CritSection, RecordsTheLastLocker)
{
    CRIT_SECTION cs;
    CritSection_Init(&cs);
    EXPECT_STREQ("", cs.File);
    // A 600-character path is recorded only up to its first 511 characters, and the line and
    // thread id are stored beside it.
    const std::string longPath(600, 'p');
    CritSection_Lock(&cs, longPath.c_str(), 42);
    EXPECT_EQ(std::string(511, 'p'), cs.File);
    EXPECT_EQ(42, cs.Line);
    EXPECT_EQ(GetCurrentThreadId(), cs.ThreadId);
    CritSection_Unlock(&cs);
    EXPECT_EQ(42, cs.Line);   // unlocking keeps the record
    NM_LOCK(&cs);
    // NM_LOCK passes the calling source file itself, so the record names this test file.
    EXPECT_NE(nullptr, std::strstr(cs.File, "NmThreadWinTest.cpp"));
    NM_UNLOCK(&cs);
    CritSection_Delete(&cs);
}

// A lock that one module always takes with the same file: the first lock copies the file (cut
// like any other), later ones from any thread record their line and thread, and the record ends
// as CritSection_Lock would leave it.
TEST(CritSection, OneFileLockRecordsAsTheFullLock)
{
    CRIT_SECTION cs;
    CritSection_Init(&cs);
    const std::string longPath(600, 'q');
    CritSection_LockFromOneFile(&cs, longPath.c_str(), 7);
    EXPECT_EQ(std::string(511, 'q'), cs.File);
    EXPECT_EQ(7, cs.Line);
    EXPECT_EQ(GetCurrentThreadId(), cs.ThreadId);
    CritSection_Unlock(&cs);
    // Thread_Start hands the body a single pointer, so the lock and the path travel together in
    // this struct.
    struct Locker
    {
        CRIT_SECTION *cs;
        const char *file;
    } locker = {&cs, longPath.c_str()};
    THREAD_RECORD t = {};
    ASSERT_EQ(0, Thread_Start(&t, [](THREAD_RECORD *, void *p) {
        auto *l = static_cast<Locker *>(p);
        CritSection_LockFromOneFile(l->cs, l->file, 9);
        CritSection_Unlock(l->cs);
    }, &locker));
    // The thread begins suspended; Thread_Wake is retried every millisecond until it returns
    // nonzero.
    while (Thread_Wake(&t) == 0)
        Thread_SleepMs(1);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t.OsHandle, 10000));
    // The other thread's lock left the copied file as it was but overwrote the line and thread id.
    EXPECT_EQ(std::string(511, 'q'), cs.File);
    EXPECT_EQ(9, cs.Line);
    EXPECT_EQ(t.ThreadId, cs.ThreadId);
    Thread_Release(&t);
    CritSection_Delete(&cs);
}

// These fields are shared by the test and its started thread, so the counters are atomic.
struct Shared
{
    CRIT_SECTION cs;
    std::atomic<int> entered{0};
    std::atomic<int> runs{0};
    std::atomic<int> rounds{0};
};

TEST(CritSection, RecursiveLockNeedsTwoUnlocks)
{
    Shared s;
    CritSection_Init(&s.cs);
    // The same thread takes the lock twice, so it stays held until two unlocks.
    CritSection_Lock(&s.cs, "a", 1);
    CritSection_Lock(&s.cs, "b", 2);
    THREAD_RECORD t = {};
    ASSERT_EQ(0, Thread_Start(&t, [](THREAD_RECORD *, void *p) {
        auto *s = static_cast<Shared *>(p);
        CritSection_Lock(&s->cs, "other", 3);
        s->entered = 1;
        CritSection_Unlock(&s->cs);
    }, &s));
    while (Thread_Wake(&t) == 0)
        Thread_SleepMs(1);
    CritSection_Unlock(&s.cs);
    // The 50 ms pause gives the other thread time to try the lock while it is still held once.
    Thread_SleepMs(50);
    EXPECT_EQ(0, s.entered.load());   // still held once
    CritSection_Unlock(&s.cs);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t.OsHandle, 10000));
    EXPECT_EQ(1, s.entered.load());
    EXPECT_EQ(3, s.cs.Line);
    EXPECT_EQ(t.ThreadId, s.cs.ThreadId);
    Thread_Release(&t);
    CritSection_Delete(&s.cs);
}

TEST(Thread, StartsSuspendedRunsOnceAfterWake)
{
    Shared s;
    THREAD_RECORD t = {};
    ASSERT_EQ(0, Thread_Start(&t, [](THREAD_RECORD *self, void *p) {
        auto *s = static_cast<Shared *>(p);
        EXPECT_EQ(self->ThreadId, Thread_GetSelfId());
        s->runs++;
        // Sleeps again and is woken again, as the loader threads are.
        Thread_SuspendSelf(self);
        s->rounds++;
    }, &s));
    EXPECT_EQ(1, Thread_HasHandle(&t));
    EXPECT_NE(0u, t.ThreadId);
    // The pause shows the body has not run before any wake.
    Thread_SleepMs(20);
    EXPECT_EQ(0, s.runs.load());   // waits for its first wake
    int wakes = 0;
    while (Thread_Wake(&t) == 0)
    {
        ++wakes;
        Thread_SleepMs(1);
    }
    // After the first run, the body suspends itself, and the second wake loop retries until that
    // suspension can be ended.
    while (s.runs.load() == 0)
        Thread_SleepMs(1);
    while (Thread_Wake(&t) == 0)
        Thread_SleepMs(1);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t.OsHandle, 10000));
    EXPECT_EQ(1, s.runs.load());
    EXPECT_EQ(1, s.rounds.load());
    // The code is preset to 1, so a failed GetExitCodeThread cannot pass as the expected 0.
    DWORD code = 1;
    GetExitCodeThread(t.OsHandle, &code);
    EXPECT_EQ(0u, code);
    Thread_Release(&t);
    EXPECT_EQ(0, Thread_HasHandle(&t));
    EXPECT_EQ(nullptr, t.OsHandle);
}

TEST(Thread, PriorityLevels)
{
    THREAD_RECORD t = {};
    ASSERT_EQ(0, Thread_Start(&t, [](THREAD_RECORD *, void *) {}, nullptr));
    // Levels 0 to 3 map in order to these Windows priorities.
    const int expected[] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                            THREAD_PRIORITY_HIGHEST};
    for (int level = 0; level < 4; ++level)
    {
        Thread_ChangePriority(&t, level);
        EXPECT_EQ(expected[level], GetThreadPriority(t.OsHandle)) << level;
    }
    // Levels 4 and -1 are out of range and leave the last set priority, highest, in place.
    Thread_ChangePriority(&t, 4);
    Thread_ChangePriority(&t, -1);
    EXPECT_EQ(THREAD_PRIORITY_HIGHEST, GetThreadPriority(t.OsHandle));
    // The body has not run yet; waking it lets the thread end before its record is released.
    while (Thread_Wake(&t) == 0)
        Thread_SleepMs(1);
    WaitForSingleObject(t.OsHandle, 10000);
    Thread_Release(&t);
}

}  // namespace
