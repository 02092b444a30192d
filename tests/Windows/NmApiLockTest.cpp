// Cross-thread engine lock: recursion for the owner, arrival order for everybody else, and
// events made again after a release.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "NmApiLock.h"
#include "NmTestHandles.h"
#include "NmTestHangGuard.h"

using namespace Nimbal;

namespace {

struct Worker
{
    int Id;
    std::vector<int> *Order;   // written only while the lock is held
    volatile LONG Done;
};

DWORD WINAPI EnterRecordLeave(void *parameter)
{
    Worker &w = *static_cast<Worker *>(parameter);
    Window_ApiLock_Enter();
    w.Order->push_back(w.Id);
    Window_ApiLock_Leave();
    InterlockedExchange(&w.Done, 1);
    return 0;
}

// Polls (no time is asserted) until the queue holds `length` threads; false if it never does.
bool WaitForQueueLength(int length)
{
    for (int i = 0; i < 20000; ++i) {
        if (Window_ApiLock_QueueLength() == length)
            return true;
        Sleep(1);
    }
    return false;
}

bool WaitDone(const Worker &w)
{
    for (int i = 0; i < 20000 && !w.Done; ++i)
        Sleep(1);
    return w.Done != 0;
}

}  // namespace

TEST(NmApiLock, OwnerEntersAgainAndOthersWaitForTheLastLeave)
{
    std::vector<int> order;
    Window_ApiLock_Enter();
    Window_ApiLock_Enter();   // does not block
    EXPECT_EQ(Window_ApiLock_State().RecursionCount, 2);

    Worker w{1, &order, 0};
    HANDLE thread = CreateThread(nullptr, 0, EnterRecordLeave, &w, 0, nullptr);
    ASSERT_TRUE(WaitForQueueLength(1));
    Window_ApiLock_Leave();
    EXPECT_EQ(Window_ApiLock_QueueLength(), 1) << "one level is still held";
    EXPECT_TRUE(order.empty());
    Window_ApiLock_Leave();
    ASSERT_TRUE(WaitDone(w));
    EXPECT_EQ(order, std::vector<int>{1});
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    const API_LOCK_STATE &state = Window_ApiLock_State();
    EXPECT_EQ(state.Owned, 0);
    EXPECT_EQ(state.RecursionCount, 0);
    EXPECT_EQ(state.OwnerThreadId, 0xFFFFFFFFu);
}

TEST(NmApiLock, WaitingThreadsAreServedInArrivalOrder)
{
    std::vector<int> order;
    Window_ApiLock_Enter();
    Worker workers[4] = {{1, &order, 0}, {2, &order, 0}, {3, &order, 0}, {4, &order, 0}};
    HANDLE threads[4];
    // Start them in the order 3, 1, 4, 2: each is queued before the next one starts.
    const int startOrder[4] = {2, 0, 3, 1};
    for (int i = 0; i < 4; ++i) {
        threads[i] = CreateThread(nullptr, 0, EnterRecordLeave, &workers[startOrder[i]], 0, nullptr);
        ASSERT_TRUE(WaitForQueueLength(i + 1));
    }
    Window_ApiLock_Leave();
    for (const Worker &w : workers)
        ASSERT_TRUE(WaitDone(w));
    EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 2}));
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
}

TEST(NmApiLock, LeaveByAThreadThatDoesNotOwnTheLockIsIgnored)
{
    Window_ApiLock_Enter();
    HANDLE stranger = CreateThread(
        nullptr, 0, [](void *) -> DWORD { Window_ApiLock_Leave(); return 0; }, nullptr, 0, nullptr);
    WaitForSingleObject(stranger, INFINITE);
    CloseHandle(stranger);
    EXPECT_EQ(Window_ApiLock_State().Owned, 1);
    EXPECT_EQ(Window_ApiLock_State().RecursionCount, 1);
    Window_ApiLock_Leave();
    EXPECT_EQ(Window_ApiLock_State().Owned, 0);
}

TEST(NmApiLock, ReleaseClosesTheEventsAndTheNextEnterMakesThemAgain)
{
    Window_ApiLock_Enter();
    Window_ApiLock_Leave();
    ASSERT_EQ(Window_ApiLock_State().EventsCreated, 1);
    Window_ApiLock_Release();
    EXPECT_EQ(Window_ApiLock_State().EventsCreated, 0);
    EXPECT_EQ(Window_ApiLock_State().Queue[0].Event, nullptr);
    EXPECT_EQ(Window_ApiLock_State().Queue[kApiLockQueueSize - 1].Event, nullptr);

    Window_ApiLock_Enter();
    EXPECT_EQ(Window_ApiLock_State().EventsCreated, 1);
    int made = 0;
    for (const API_LOCK_QUEUE_ENTRY &entry : Window_ApiLock_State().Queue)
        made += entry.Event != nullptr;
    EXPECT_EQ(made, kApiLockQueueSize);
    Window_ApiLock_Leave();
    Window_ApiLock_Release();
}

// The events are made beside the first owner: a release straight after the first leave waits
// for them and closes every one (none appears in a slot afterwards), and threads that arrive
// while they are being made still queue and are served in order.
TEST(NmApiLock, AReleaseWhileTheEventsAreMadeClosesThemAllAndEarlyArrivalsAreServed)
{
    Window_ApiLock_Release();
    Window_ApiLock_Enter();
    Window_ApiLock_Leave();
    Window_ApiLock_Release();
    Sleep(50);
    int left = 0;
    for (const API_LOCK_QUEUE_ENTRY &entry : Window_ApiLock_State().Queue)
        left += entry.Event != nullptr;
    EXPECT_EQ(left, 0);

    std::vector<int> order;
    Window_ApiLock_Enter();
    Worker workers[2] = {{1, &order, 0}, {2, &order, 0}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = CreateThread(nullptr, 0, EnterRecordLeave, &workers[i], 0, nullptr);
        ASSERT_TRUE(WaitForQueueLength(i + 1));
    }
    Window_ApiLock_Leave();
    for (const Worker &w : workers)
        ASSERT_TRUE(WaitDone(w));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    Window_ApiLock_Release();
}

// A release asked for while another thread holds the lock leaves the events to that thread's
// last leave; an Enter in between wants them again, and they stay for the next release.
TEST(NmApiLock, AReleaseWhileAnotherThreadHoldsTheLockClosesTheEventsAtItsLastLeave)
{
    struct Holder
    {
        HANDLE Entered, Go;
        static DWORD WINAPI Run(void *parameter)
        {
            auto &h = *static_cast<Holder *>(parameter);
            Window_ApiLock_Enter();
            SetEvent(h.Entered);
            WaitForSingleObject(h.Go, INFINITE);
            Window_ApiLock_Leave();
            return 0;
        }
    };
    for (const bool enterMeanwhile : {false, true}) {
        Window_ApiLock_Release();
        Holder h{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        HANDLE thread = CreateThread(nullptr, 0, Holder::Run, &h, 0, nullptr);
        WaitForSingleObject(h.Entered, INFINITE);
        Window_ApiLock_Release();
        EXPECT_EQ(Window_ApiLock_State().EventsCreated, 1) << "held: nothing is closed yet";
        if (enterMeanwhile) {
            HANDLE waiter = CreateThread(
                nullptr, 0, [](void *) -> DWORD { Window_ApiLock_Enter(); Window_ApiLock_Leave(); return 0; },
                nullptr, 0, nullptr);
            ASSERT_TRUE(WaitForQueueLength(1));
            SetEvent(h.Go);
            WaitForSingleObject(waiter, INFINITE);
            CloseHandle(waiter);
        } else {
            SetEvent(h.Go);
        }
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(h.Entered);
        CloseHandle(h.Go);
        EXPECT_EQ(Window_ApiLock_State().EventsCreated, enterMeanwhile ? 1 : 0) << enterMeanwhile;
        EXPECT_EQ(Window_ApiLock_State().Queue[0].Event != nullptr, enterMeanwhile) << enterMeanwhile;
    }
    Window_ApiLock_Release();
}

namespace {

// Threads held at a gate and let go together, so that each round's first Enter is raced.
struct RaceRound
{
    HANDLE Gate;
    volatile LONG *Rounds;
};

DWORD WINAPI EnterAtTheGate(void *parameter)
{
    const RaceRound &round = *static_cast<RaceRound *>(parameter);
    WaitForSingleObject(round.Gate, INFINITE);
    for (int i = 0; i < 3; ++i) {
        Window_ApiLock_Enter();
        Window_ApiLock_Enter();
        Window_ApiLock_Leave();
        Window_ApiLock_Leave();
    }
    InterlockedIncrement(round.Rounds);
    return 0;
}

}  // namespace

// However many threads arrive first after a release, one lock and one set of events is made:
// no round hangs, and once released the process holds no more handles than before.
TEST(NmApiLock, ThreadsRacingTheFirstEnterMakeOneLockAndOneSetOfEvents)
{
    constexpr int kRounds = 60;
    constexpr int kThreads = 6;
    Window_ApiLock_Release();
    const int before = NimbalTest::CountOpenHandles();
    volatile LONG rounds = 0;
    HANDLE runner = CreateThread(
        nullptr, 0,
        [](void *parameter) -> DWORD {
            auto *rounds = static_cast<volatile LONG *>(parameter);
            for (int r = 0; r < kRounds; ++r) {
                RaceRound round{CreateEventW(nullptr, TRUE, FALSE, nullptr), rounds};
                HANDLE threads[kThreads];
                for (HANDLE &t : threads)
                    t = CreateThread(nullptr, 0, EnterAtTheGate, &round, 0, nullptr);
                SetEvent(round.Gate);
                WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
                for (HANDLE t : threads)
                    CloseHandle(t);
                CloseHandle(round.Gate);
                Window_ApiLock_Release();
            }
            return 0;
        },
        const_cast<LONG *>(&rounds), 0, nullptr);
    ASSERT_NE(runner, nullptr);
    NimbalTest::WaitForThreadsOrEnd(&runner, 1, &rounds, 3000, "racing first Enters");
    CloseHandle(runner);
    EXPECT_EQ(rounds, kRounds * kThreads);
    EXPECT_EQ(Window_ApiLock_State().EventsCreated, 0);
    EXPECT_LE(NimbalTest::CountOpenHandles(), before) << "handles left by the rounds";
}
