// Handle manager: value layout, validity, slot choice, check numbers, deferred deletion
// and the delete-all pass with handles that their delete callback keeps.
#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmHandle.h"
#include "NmHeap.h"
#include "NmMemory.h"
#include "NmThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Nimbal {
namespace {

constexpr int kType = HANDLE_TYPE_FILE;

struct TEST_HANDLE
{
    HANDLE_HEADER Header;
    int Value;
    int Keep;          // the delete callback keeps the handle while this is 1
    int KeepWhileAlive;  // ... or while this other handle is still valid
};

int CreateCalls;
int DeleteCalls;

int OnCreate(HANDLE_HEADER *data)
{
    CreateCalls++;
    reinterpret_cast<TEST_HANDLE *>(data)->KeepWhileAlive = -1;
    return 0;
}

int OnDelete(HANDLE_HEADER *data)
{
    DeleteCalls++;
    TEST_HANDLE *h = reinterpret_cast<TEST_HANDLE *>(data);
    if (h->Keep)
        return 1;
    if (h->KeepWhileAlive >= 0 && Handle_GetHeader(h->KeepWhileAlive) != nullptr)
        return 1;
    return 0;
}

TEST_HANDLE *Get(int handle)
{
    return reinterpret_cast<TEST_HANDLE *>(Handle_GetHeader(handle));
}

class HandleTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASyncLoad_Setup(Thread_GetSelfId()); }

    void SetUp() override
    {
        CreateCalls = 0;
        DeleteCalls = 0;
        blocksBefore = Memory_GetBlockCount();
        ASSERT_EQ(0, Handle_RegisterType(kType, sizeof(TEST_HANDLE), 10, OnCreate, OnDelete,
                                         nullptr, L"Test"));
    }

    void TearDown() override
    {
        for (int type = 0; type < kHandleTypeCount; type++) {
            if (HandleTypeTable[type].Initialised) {
                for (int i = 0; i < HandleTypeTable[type].MaxCount; i++) {
                    if (HandleTypeTable[type].Slots[i] != nullptr)
                        reinterpret_cast<TEST_HANDLE *>(HandleTypeTable[type].Slots[i])->Keep = 0;
                }
                Handle_UnregisterType(type);
            }
        }
        EXPECT_EQ(blocksBefore, Memory_GetBlockCount());
    }

    int blocksBefore = 0;
};

// Check numbers are kept per type for the whole process, so these two use types of
// their own that nothing else here creates.
constexpr int kFreshLayoutType = 21;
constexpr int kFreshWrapType = 22;
constexpr int kFreshNameType = 23;

TEST_F(HandleTest, ValueLayoutAndHeaderOfTheFirstHandle)
{
    ASSERT_EQ(0, Handle_RegisterType(kFreshLayoutType, sizeof(TEST_HANDLE), 10, OnCreate,
                                     OnDelete, nullptr, L"Layout"));
    int h = Handle_Create(kFreshLayoutType, 0, -1);
    EXPECT_EQ((kFreshLayoutType << 26) | (1 << 18) | 0, h);
    TEST_HANDLE *data = Get(h);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(1, data->Header.CheckNo);
    EXPECT_EQ(h, data->Header.Handle);
    EXPECT_EQ(static_cast<int>(sizeof(TEST_HANDLE)), data->Header.DataSize);
    EXPECT_EQ(-1, data->Header.ASyncRequestIndex);
    EXPECT_EQ(0, data->Header.ASyncLoadCount);
    EXPECT_EQ(1, CreateCalls);

    int loading = Handle_Create(kFreshLayoutType, 1, -1);
    EXPECT_EQ(1, Get(loading)->Header.ASyncLoadCount);
    EXPECT_EQ(1, Handle_IsASyncLoading(loading));
    EXPECT_EQ(0, Handle_IsASyncLoading(h));
    EXPECT_EQ(kFreshLayoutType, Handle_GetType(loading));
    Handle_EndASyncLoad(loading);   // a delete would wait for the load to end
}

TEST_F(HandleTest, TypeNameReachesTheMessagesInUtf16)
{
    // The name comes in the current wide format, here UTF-16 big-endian ("Wide").
    const wchar_t bigEndian[] = {0x5700, 0x6900, 0x6400, 0x6500, 0};
    SetWideCharFormat(CHAR_FORMAT_UTF16BE);
    const int registered = Handle_RegisterType(kFreshNameType, sizeof(TEST_HANDLE), 10, nullptr, nullptr, nullptr,
                                               bigEndian);
    SetWideCharFormat(CHAR_FORMAT_UTF16LE);
    ASSERT_EQ(0, registered);
    EXPECT_STREQ(L"Wide", HandleTypeTable[kFreshNameType].NameUtf16);
    EXPECT_EQ(0, Handle_UnregisterType(kFreshNameType));
}

TEST_F(HandleTest, CheckNumberWrapsAfter254AndSurvivesRestart)
{
    ASSERT_EQ(0, Handle_RegisterType(kFreshWrapType, sizeof(TEST_HANDLE), 10, OnCreate,
                                     OnDelete, nullptr, L"Wrap"));
    std::vector<int> checks;
    for (int i = 0; i < 256; i++) {
        int h = Handle_Create(kFreshWrapType, 0, -1);
        ASSERT_GE(h, 0);
        EXPECT_EQ(0, h & kHandleIndexMask);
        checks.push_back((h & kHandleCheckMask) >> kHandleCheckShift);
        ASSERT_EQ(0, Handle_Delete(h, 0, 0));
    }
    EXPECT_EQ(1, checks[0]);
    EXPECT_EQ(254, checks[253]);
    EXPECT_EQ(0, checks[254]);
    EXPECT_EQ(1, checks[255]);

    // An old value stays refused across the type's end and restart.
    ASSERT_EQ(0, Handle_UnregisterType(kFreshWrapType));
    ASSERT_EQ(0, Handle_RegisterType(kFreshWrapType, sizeof(TEST_HANDLE), 10, OnCreate,
                                     OnDelete, nullptr, L"Wrap"));
    int h = Handle_Create(kFreshWrapType, 0, -1);
    EXPECT_EQ(2, (h & kHandleCheckMask) >> kHandleCheckShift);
}

TEST_F(HandleTest, InvalidHandlesAreRefused)
{
    int h = Handle_Create(kType, 0, -1);
    ASSERT_EQ(0, Handle_Delete(h, 0, 0));
    int reused = Handle_Create(kType, 0, -1);
    ASSERT_EQ(h & kHandleIndexMask, reused & kHandleIndexMask);

    const struct {
        const char *what;
        int handle;
    } cases[] = {
        {"stale check number", h},
        {"none", -1},
        {"other type bits", (reused & ~kHandleTypeMask) | (HANDLE_TYPE_GRAPH << 26)},
        {"unregistered type", (reused & ~kHandleTypeMask) | (31 << 26)},
        {"slot beyond the limit", (reused & ~kHandleIndexMask) | 10},
        {"free slot", (reused & ~kHandleIndexMask) | 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nullptr, Handle_GetHeader(c.handle));
        EXPECT_EQ(-1, Handle_Delete(c.handle, 0, 0));
        EXPECT_EQ(-1, Handle_IsASyncLoading(c.handle));
        EXPECT_EQ(-1, Handle_BeginASyncLoad(c.handle, 0));
        EXPECT_EQ(-1, Handle_EndASyncLoad(c.handle));
        EXPECT_EQ(-1, Handle_ResizeData(c.handle, 200));
        int v = 0;
        EXPECT_EQ(-1, Handle_LinkVariable(c.handle, &v));
    }
    EXPECT_NE(nullptr, Get(reused));

    EXPECT_EQ(-1, Handle_RegisterType(kType, sizeof(TEST_HANDLE), 10, nullptr, nullptr, nullptr,
                                      L"Again"));
    EXPECT_EQ(-1, Handle_Create(30, 0, -1));
    EXPECT_EQ(-1, Handle_DeleteAll(30, nullptr));
    EXPECT_EQ(-1, Handle_UnregisterType(30));
}

TEST_F(HandleTest, SlotChoice)
{
    // Slots 0-9 taken with a limit of 10: the hole at 3 is found from slot 0.
    std::vector<int> h;
    for (int i = 0; i < 10; i++) {
        h.push_back(Handle_Create(kType, 0, -1));
        EXPECT_EQ(i, h.back() & kHandleIndexMask);
    }
    EXPECT_EQ(-1, Handle_Create(kType, 0, -1));   // full
    ASSERT_EQ(0, Handle_Delete(h[3], 0, 0));
    EXPECT_EQ(3, Handle_Create(kType, 0, -1) & kHandleIndexMask);

    // Both ends taken: below the lowest while above slot 0, then the first free slot.
    ASSERT_EQ(0, Handle_Delete(h[0], 0, 0));
    ASSERT_EQ(0, Handle_Delete(h[1], 0, 0));
    ASSERT_EQ(0, Handle_Delete(h[2], 0, 0));
    EXPECT_EQ(3, HandleTypeTable[kType].LowestIndex);
    EXPECT_EQ(2, Handle_Create(kType, 0, -1) & kHandleIndexMask);
    EXPECT_EQ(1, Handle_Create(kType, 0, -1) & kHandleIndexMask);
    EXPECT_EQ(0, Handle_Create(kType, 0, -1) & kHandleIndexMask);

    // The highest index moves down past freed slots; the next handle goes above it.
    ASSERT_EQ(0, Handle_Delete(h[9], 0, 0));
    ASSERT_EQ(0, Handle_Delete(h[8], 0, 0));
    EXPECT_EQ(7, HandleTypeTable[kType].HighestIndex);
    EXPECT_EQ(8, Handle_Create(kType, 0, -1) & kHandleIndexMask);
}

TEST_F(HandleTest, WantedHandleKeepsItsValue)
{
    int a = Handle_Create(kType, 0, -1);
    int b = Handle_Create(kType, 0, -1);
    ASSERT_EQ(0, Handle_Delete(a, 0, 0));
    EXPECT_EQ(a, Handle_Create(kType, 0, a));

    // Slot taken: another slot, but the wanted check number.
    int other = Handle_Create(kType, 0, b);
    EXPECT_NE(b & kHandleIndexMask, other & kHandleIndexMask);
    EXPECT_EQ(b & kHandleCheckMask, other & kHandleCheckMask);
}

TEST_F(HandleTest, DeleteClearsTheLinkedVariable)
{
    int h = Handle_Create(kType, 0, -1);
    int linked = h;
    ASSERT_EQ(0, Handle_LinkVariable(h, &linked));
    ASSERT_EQ(0, Handle_Delete(h, 0, 0));
    EXPECT_EQ(-1, linked);
    EXPECT_EQ(1, DeleteCalls);
    EXPECT_EQ(0, HandleTypeTable[kType].LiveCount);
}

TEST_F(HandleTest, DeferredDeletionWaitsForTheLoad)
{
    int loading = Handle_Create(kType, 1, -1);
    int idle = Handle_Create(kType, 0, -1);
    ASSERT_EQ(0, Handle_Delete(loading, 0, 1));
    ASSERT_EQ(0, Handle_Delete(idle, 1, 0));
    EXPECT_EQ(-1, Handle_Delete(idle, 0, 0));    // already on the list
    EXPECT_EQ(2, HandleTypeTable[kType].DeferredCount);
    EXPECT_NE(nullptr, Get(idle));

    EXPECT_EQ(0, Handle_ProcessDeferredDeletes(0));
    EXPECT_EQ(nullptr, Get(idle));
    EXPECT_NE(nullptr, Get(loading));            // its load is still pending

    ASSERT_EQ(0, Handle_EndASyncLoad(loading));
    EXPECT_EQ(0, Handle_ProcessDeferredDeletes(1));
    EXPECT_EQ(nullptr, Get(loading));
    EXPECT_EQ(0, HandleTypeTable[kType].DeferredCount);
}

TEST_F(HandleTest, EndOfLoadRunsTheDoneCallbackAndARequestedDelete)
{
    static int doneHandle;
    static void *doneData;
    doneHandle = 0;
    int h = Handle_Create(kType, 1, -1);
    ASSERT_EQ(0, Handle_BeginASyncLoad(h, 7));
    TEST_HANDLE *data = Get(h);
    data->Header.DoneCallback = [](int handle, void *d) {
        doneHandle = handle;
        doneData = d;
    };
    data->Header.DoneData = data;
    data->Header.DeleteRequested = 1;

    ASSERT_EQ(0, Handle_EndASyncLoad(h));
    EXPECT_EQ(0, doneHandle);                    // one load still pending
    EXPECT_EQ(7, data->Header.ASyncRequestIndex);
    ASSERT_EQ(0, Handle_EndASyncLoad(h));
    EXPECT_EQ(h, doneHandle);
    EXPECT_EQ(-1, data->Header.ASyncRequestIndex) << "a finished load keeps no request slot";
    EXPECT_EQ(data, doneData);
    EXPECT_EQ(1, data->Header.InDeferred);
    EXPECT_EQ(0, Handle_ProcessDeferredDeletes(1));
    EXPECT_EQ(nullptr, Get(h));
}

TEST_F(HandleTest, KeptDeferredHandleStaysAndEndsTheShutdownPass)
{
    int kept = Handle_Create(kType, 0, -1);
    int other = Handle_Create(kType, 0, -1);
    Get(kept)->Keep = 1;
    ASSERT_EQ(0, Handle_Delete(kept, 0, 1));
    ASSERT_EQ(0, Handle_Delete(other, 0, 1));

    // The kept one is the oldest: the newer one behind it must still go.
    EXPECT_EQ(0, Handle_ProcessDeferredDeletes(1));
    EXPECT_EQ(nullptr, Get(other));
    ASSERT_NE(nullptr, Get(kept));
    EXPECT_EQ(1, Get(kept)->Header.InDeferred);
    EXPECT_EQ(1, HandleTypeTable[kType].DeferredCount);

    Get(kept)->Keep = 0;
    EXPECT_EQ(0, Handle_ProcessDeferredDeletes(0));
    EXPECT_EQ(nullptr, Get(kept));
}

TEST_F(HandleTest, DeleteAllEndsWithKeptAndDeferredHandles)
{
    int kept = Handle_Create(kType, 0, -1);
    int keptUntilPartnerGoes = Handle_Create(kType, 0, -1);
    int partner = Handle_Create(kType, 0, -1);
    int deferred = Handle_Create(kType, 0, -1);
    int plain = Handle_Create(kType, 0, -1);
    Get(kept)->Keep = 1;
    Get(keptUntilPartnerGoes)->KeepWhileAlive = partner;
    ASSERT_EQ(0, Handle_Delete(deferred, 0, 1));

    EXPECT_EQ(0, Handle_DeleteAll(kType, nullptr));
    EXPECT_NE(nullptr, Get(kept));
    EXPECT_NE(nullptr, Get(deferred));
    EXPECT_EQ(nullptr, Get(partner));
    EXPECT_EQ(nullptr, Get(plain));
    // Kept on the first pass, let go on the next once its partner was deleted.
    EXPECT_EQ(nullptr, Get(keptUntilPartnerGoes));
}

TEST_F(HandleTest, DeleteAllWithAFilter)
{
    int a = Handle_Create(kType, 0, -1);
    int b = Handle_Create(kType, 0, -1);
    Get(a)->Value = 7;
    EXPECT_EQ(0, Handle_DeleteAll(kType, [](HANDLE_HEADER *d) {
                  return reinterpret_cast<TEST_HANDLE *>(d)->Value == 7 ? 1 : 0;
              }));
    EXPECT_NE(nullptr, Get(a));
    EXPECT_EQ(nullptr, Get(b));
}

TEST_F(HandleTest, ResizeKeepsContentsAndLinks)
{
    int first = Handle_Create(kType, 0, -1);
    int h = Handle_Create(kType, 0, -1);
    int last = Handle_Create(kType, 0, -1);
    Get(h)->Value = 1234;
    ASSERT_EQ(0, Handle_Delete(h, 0, 1));
    EXPECT_EQ(0, Handle_ResizeData(h, sizeof(TEST_HANDLE)));   // same size: nothing to do
    ASSERT_EQ(0, Handle_ResizeData(h, 100000));
    TEST_HANDLE *data = Get(h);
    EXPECT_EQ(1234, data->Value);
    EXPECT_EQ(static_cast<int>(sizeof(TEST_HANDLE)), data->Header.DataSize);
    EXPECT_EQ(&data->Header.LiveLink, data->Header.LiveLink.Prev->Next);
    EXPECT_EQ(&data->Header.LiveLink, data->Header.LiveLink.Next->Prev);
    EXPECT_EQ(&data->Header.DeferredLink, data->Header.DeferredLink.Next->Prev);
    EXPECT_EQ(-1, Handle_ResizeData(h, 4));   // smaller than the header
    // Back to the creation size, and from below it up to it again: the block's real size decides.
    ASSERT_EQ(0, Handle_ResizeData(h, sizeof(TEST_HANDLE)));
    EXPECT_EQ(sizeof(TEST_HANDLE), GetAllocSize(Get(h), 0));
    ASSERT_EQ(0, Handle_ResizeData(h, sizeof(HANDLE_HEADER)));
    ASSERT_EQ(0, Handle_ResizeData(h, sizeof(TEST_HANDLE)));
    EXPECT_EQ(sizeof(TEST_HANDLE), GetAllocSize(Get(h), 0));
    Get(h)->Keep = 0;  // the fields past the header came back undefined
    Get(h)->KeepWhileAlive = -1;

    EXPECT_EQ(0, Handle_ProcessDeferredDeletes(1));
    EXPECT_EQ(nullptr, Get(h));
    EXPECT_EQ(0, Handle_DeleteAll(kType, nullptr));
    EXPECT_EQ(nullptr, Get(first));
    EXPECT_EQ(nullptr, Get(last));
    EXPECT_EQ(HandleTypeTable[kType].LiveHead.Next, &HandleTypeTable[kType].LiveTail);
}

TEST_F(HandleTest, UnregisterFreesEverythingLeft)
{
    int linked = -1;
    int kept = Handle_Create(kType, 0, -1);
    int deferred = Handle_Create(kType, 0, -1);
    Handle_Create(kType, 0, -1);
    linked = kept;
    Handle_LinkVariable(kept, &linked);
    Get(kept)->Keep = 1;
    Handle_Delete(deferred, 0, 1);
    EXPECT_EQ(0, Handle_UnregisterType(kType));
    EXPECT_EQ(-1, linked);
    EXPECT_EQ(0, HandleTypeTable[kType].Initialised);
    // The fixture's leak check covers the freed blocks and slot table.
    ASSERT_EQ(0, Handle_RegisterType(kType, sizeof(TEST_HANDLE), 10, OnCreate, OnDelete,
                                     nullptr, L"Test"));
}

TEST_F(HandleTest, WaitForALoadEndedByAnotherThread)
{
    int h = Handle_Create(kType, 1, -1);
    std::atomic<int> offMain{0};
    std::thread ender([&] {
        offMain = Handle_WaitASyncLoad(h);
        Thread_SleepMs(20);
        Handle_EndASyncLoad(h);
    });
    EXPECT_EQ(0, Handle_WaitASyncLoad(h));
    ender.join();
    EXPECT_EQ(-1, offMain.load());
    EXPECT_EQ(0, Handle_IsASyncLoading(h));
    EXPECT_EQ(0, Handle_WaitASyncLoad(h));
    ASSERT_EQ(0, Handle_Delete(h, 0, 0));
    EXPECT_EQ(-1, Handle_WaitASyncLoad(h));
}

// A lookup without the lock, racing the creation of a handle in the same slot, finds the whole
// new block or nothing. An old handle of the slot whose check number the new block matches would
// otherwise reach it unfinished: one with check number 0 while the block is still zeroed, or the
// slot's value of 255 creations before (check numbers repeat) before the create callback is done.
// A looker thread runs in lock-step with each creation: it looks up both old values all through
// the creation, and once more while the create callback holds it. Each wait is bounded by polls.
constexpr int kFreshPublishType = 24;
constexpr int kMade = 0x4D414445;

enum : int { kIdle, kCreating, kHeld, kLooked, kCreated, kStop };
struct PUBLISH_RACE
{
    std::atomic<int> Phase{kIdle};
    std::atomic<int> Aged{-1};   // the slot's value 255 creations before, -1 before there is one
    bool Stuck = false;
};
PUBLISH_RACE Race;

// False when the other side never came (the test then fails instead of hanging).
bool WaitForPhase(int wanted)
{
    for (long poll = 0; poll < 50000000; poll++) {
        if (Race.Phase.load() == wanted)
            return true;
        std::this_thread::yield();
    }
    Race.Stuck = true;
    return false;
}

int OnCreateHeld(HANDLE_HEADER *data)
{
    Race.Phase = kHeld;
    WaitForPhase(kLooked);
    reinterpret_cast<TEST_HANDLE *>(data)->Value = kMade;
    return 0;
}

TEST_F(HandleTest, RacingLookupOfAnOldValueNeverReachesAnUnfinishedBlock)
{
    Race.Phase = kIdle;
    Race.Stuck = false;
    ASSERT_EQ(0, Handle_RegisterType(kFreshPublishType, sizeof(TEST_HANDLE), 1, OnCreateHeld, nullptr,
                                     nullptr, L"Publish"));
    const HANDLE_TYPE_BLOCK &block = HandleTypeTable[kFreshPublishType];
    const int zeroCheck = kFreshPublishType << kHandleTypeShift;   // check number 0, slot 0
    int whileZeroed = 0;   // unfinished blocks found through the check number 0
    int whileHeld = 0;     // ... through the aged value, in the create callback
    auto unfinished = [&](int handle) {
        const auto *data = reinterpret_cast<const TEST_HANDLE *>(Handle_Lookup(block, handle));
        return data != nullptr && (data->Value != kMade || data->Header.Handle != handle);
    };
    std::thread looker([&] {
        for (;;) {
            int phase;
            while ((phase = Race.Phase.load()) == kIdle)
                std::this_thread::yield();
            if (phase == kStop)
                return;
            while ((phase = Race.Phase.load()) != kCreated && !Race.Stuck) {
                if (phase == kHeld) {
                    whileHeld += unfinished(Race.Aged.load());
                    Race.Phase = kLooked;
                }
                whileZeroed += unfinished(zeroCheck);
            }
            Race.Phase = kIdle;
            if (Race.Stuck)
                return;
        }
    });
    constexpr int kCreations = 600;
    std::vector<int> made;
    for (int i = 0; i < kCreations && !Race.Stuck; i++) {
        Race.Aged = i >= kHandleCheckLimit ? made[size_t(i - kHandleCheckLimit)] : -1;
        Race.Phase = kCreating;
        const int h = Handle_Create(kFreshPublishType, 0, -1);
        made.push_back(h);
        Race.Phase = kCreated;
        WaitForPhase(kIdle);
        if (h < 0 || Handle_Delete(h, 0, 0) != 0) {
            ADD_FAILURE() << "creation " << i << " gave " << h;
            break;
        }
    }
    Race.Phase = kStop;
    looker.join();
    EXPECT_FALSE(Race.Stuck);
    ASSERT_EQ(size_t(kCreations), made.size());
    // The aged value names the new handle itself: after its creation it is valid again.
    EXPECT_EQ(made[0], made[kHandleCheckLimit]);
    EXPECT_EQ(0, whileZeroed);
    EXPECT_EQ(0, whileHeld);
    EXPECT_EQ(0, Handle_UnregisterType(kFreshPublishType));
}

TEST(SimpleListTest, InsertWalkAndUnlink)
{
    SIMPLE_LINK head, tail, a, b, c;
    int va = 1, vb = 2, vc = 3;
    SimpleList_Init(&head, &tail);
    SimpleList_InsertAfter(&head, &a, &va);
    SimpleList_InsertAfter(&head, &b, &vb);
    SimpleList_InsertAfter(&a, &c, &vc);
    std::vector<int> seen;
    for (SIMPLE_LINK *n = head.Next; n->Next != nullptr; n = n->Next)
        seen.push_back(*static_cast<int *>(n->Data));
    EXPECT_EQ((std::vector<int>{2, 1, 3}), seen);
    SimpleList_Unlink(&a);
    EXPECT_EQ(nullptr, a.Next);
    EXPECT_EQ(&c, b.Next);
    EXPECT_EQ(&b, c.Prev);
}

}  // namespace
}  // namespace Nimbal
