// The system-memory pools with fake objects and a fake clock: lending by key, the per-key
// limit, idle release, eviction when full, the retry after a failed creation, and what a
// device rebuild keeps.
#include "NmGraphicsD3D9.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace Nimbal;

namespace {

// Fake objects are distinct non-null addresses; the pool never calls them.
struct FAKE_WORLD
{
    int Now = 0;
    int Created = 0;
    int FailCreates = 0;                 // the next n creations fail
    std::set<IUnknown *> Live;
    char Storage[1 << 16];
};
FAKE_WORLD *World = nullptr;

int FakeCreate(D3D9_SYSMEM_POOL *, D3D9_SYSMEM_POOL_ENTRY *entry)
{
    if (World->FailCreates > 0) {
        World->FailCreates--;
        return -1;
    }
    entry->Object = reinterpret_cast<IUnknown *>(&World->Storage[World->Created++ % sizeof(World->Storage)]);
    World->Live.insert(entry->Object);
    return 0;
}

void FakeRelease(IUnknown *object)
{
    EXPECT_EQ(World->Live.erase(object), 1u) << "released twice or never made";
}

int FakeNow()
{
    return World->Now;
}

const D3D9_SYSMEM_POOL_OPS FakeOps = {FakeCreate, FakeRelease, FakeNow};

D3D9_SYSMEM_POOL_ENTRY Key(int width, int height, int format = D3DFMT_A8R8G8B8, int cube = 0, int levels = 1)
{
    D3D9_SYSMEM_POOL_ENTRY key = {};
    key.Width = int16_t(width);
    key.Height = int16_t(height);
    key.Format = format;
    key.CubeMap = uint8_t(cube);
    key.MipLevels = uint8_t(levels);
    return key;
}

class Pool : public testing::Test
{
protected:
    void SetUp() override
    {
        world = std::make_unique<FAKE_WORLD>();
        World = world.get();
        pool = std::make_unique<D3D9_SYSMEM_POOL>();
        *pool = {};
        pool->IsTexturePool = 1;
    }
    void TearDown() override
    {
        Graphics_D3D9_SysMemPool_ReleaseAll(pool.get(), &FakeOps);
        EXPECT_EQ(pool->Count, 0);
        EXPECT_TRUE(World->Live.empty());
        World = nullptr;
    }
    int Acquire(const D3D9_SYSMEM_POOL_ENTRY &key) { return Graphics_D3D9_SysMemPool_Acquire(pool.get(), key, &FakeOps); }
    void GiveBack(int index) { Graphics_D3D9_SysMemPool_GiveBack(pool.get(), index, &FakeOps); }

    std::unique_ptr<FAKE_WORLD> world;
    std::unique_ptr<D3D9_SYSMEM_POOL> pool;
};

}  // namespace

TEST_F(Pool, SixteenPerKeyAreLentThenTheNextIsRefused)
{
    std::set<int> indexes;
    for (int i = 0; i < kD3D9SysMemPoolPerKey; i++)
        indexes.insert(Acquire(Key(64, 32)));
    EXPECT_EQ(indexes.size(), 16u);
    EXPECT_EQ(indexes.count(-1), 0u);
    EXPECT_EQ(Acquire(Key(64, 32)), -1);
    // Other keys are not held back: the format, the cube flag and the level count count.
    EXPECT_GE(Acquire(Key(64, 32, D3DFMT_X8R8G8B8)), 0);
    EXPECT_GE(Acquire(Key(64, 32, D3DFMT_A8R8G8B8, 1)), 0);
    EXPECT_GE(Acquire(Key(64, 32, D3DFMT_A8R8G8B8, 0, 2)), 0);
    // A given-back entry is lent again, with its use count raised; giving back twice is harmless.
    const int first = *indexes.begin();
    GiveBack(first);
    GiveBack(first);
    EXPECT_EQ(Acquire(Key(64, 32)), first);
    EXPECT_EQ(pool->Entries[first].UseCount, 2);
    EXPECT_EQ(World->Created, 19);
}

TEST_F(Pool, IdleEntriesGoAfterTwoSecondsNotBefore)
{
    const int a = Acquire(Key(8, 8)), b = Acquire(Key(8, 8));
    World->Now = 1000;
    GiveBack(a);
    World->Now = 2999;
    Graphics_D3D9_SysMemPool_FreeIdle(pool.get(), &FakeOps);
    EXPECT_EQ(pool->Entries[a].Valid, 1) << "1999 ms idle";
    World->Now = 3000;
    Graphics_D3D9_SysMemPool_FreeIdle(pool.get(), &FakeOps);
    EXPECT_EQ(pool->Entries[a].Valid, 0) << "2000 ms idle";
    EXPECT_EQ(pool->Entries[b].Valid, 1) << "still lent";
    EXPECT_EQ(pool->Count, 1);
    // The freed slot is the first one taken again.
    EXPECT_EQ(Acquire(Key(16, 16)), a);
}

TEST_F(Pool, AFullPoolEvictsTheLeastUsedUnlentEntryTheLaterOnATie)
{
    for (int i = 0; i < kD3D9SysMemPoolSize; i++)
        ASSERT_EQ(Acquire(Key(1 + i / 16, 1 + i % 16)), i);
    for (int i : {100, 200, 300})
        GiveBack(i);
    // Entry 100 is used twice; 200 and 300 once each: 300 goes.
    EXPECT_EQ(Acquire(pool->Entries[100]), 100);
    GiveBack(100);
    EXPECT_EQ(Acquire(Key(500, 500)), 300);
    EXPECT_EQ(pool->Count, kD3D9SysMemPoolSize);
    EXPECT_EQ(Acquire(Key(501, 501)), 200);
    EXPECT_EQ(Acquire(Key(502, 502)), 100);
    // Every entry lent: nothing to evict.
    EXPECT_EQ(Acquire(Key(503, 503)), -1);
}

TEST_F(Pool, AFailedCreationDropsTheIdleObjectsAndTriesOnce)
{
    const int a = Acquire(Key(4, 4)), b = Acquire(Key(5, 5));
    GiveBack(a);
    World->FailCreates = 1;
    const int c = Acquire(Key(6, 6));
    EXPECT_GE(c, 0);
    EXPECT_EQ(pool->Entries[a].Valid, 0) << "the idle entry made room";
    EXPECT_EQ(pool->Entries[b].Valid, 1) << "a lent entry stays";
    World->FailCreates = 2;
    EXPECT_EQ(Acquire(Key(7, 7)), -1);
    EXPECT_EQ(pool->Count, 2);
}

TEST_F(Pool, ARebuildKeepsTheEntriesButNotTheirObjects)
{
    const int a = Acquire(Key(32, 32)), b = Acquire(Key(32, 32));
    GiveBack(b);
    Graphics_D3D9_SysMemPool_DropObjects(pool.get(), &FakeOps);
    EXPECT_TRUE(World->Live.empty());
    EXPECT_EQ(pool->Count, 2);
    EXPECT_EQ(pool->Entries[a].Lent, 1);
    EXPECT_EQ(pool->Entries[b].Lent, 0);
    EXPECT_EQ(pool->Entries[a].Object, nullptr);
    EXPECT_EQ(pool->Entries[b].UseCount, 1);
}
