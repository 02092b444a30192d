// The engine heap: block layout, TLSF classes, growth, split and merge, reallocation,
// the consistency check and the fatal damage reports (in child processes).
#include "NmHeap.h"
#include "NmLog.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// System callbacks over the C heap that record what the heap asks for.
struct FakeSystem
{
    // Every size the heap asks of the system, in order; a refused request is recorded too, before
    // the refusal, so the halving test can count the attempts.
    std::vector<uint64_t> requests;
    // Counts FakeFree calls; a test compares it with the number of requests to show every system
    // chunk came back.
    int frees = 0;
    // The limit in MiB, shifted left by 20 into bytes: 3 refuses anything above 3145728 bytes.
    int refuseAbove = 0;   // refuse requests above this many MiB when not 0
};
// A single global, because the callbacks are plain function pointers with no user data; the
// fixture and each per-case loop reset it by assigning a fresh FakeSystem.
FakeSystem Fake;

// Records the request, applies the limit, then takes the memory from malloc; 0 means served and -1
// refused, and on success the record holds the address in its first word and the size in its
// second, which FakeAddress, FakeSize and FakeFree read back.
int FakeAlloc(int, HeapSystemRecord *record, uint64_t size)
{
    Fake.requests.push_back(size);
    // The comparison is in bytes, so a request equal to the limit is still served.
    if (Fake.refuseAbove != 0 && size > (static_cast<uint64_t>(Fake.refuseAbove) << 20))
        return -1;
    void *p = std::malloc(size);
    if (p == nullptr)
        return -1;
    record->Words[0] = reinterpret_cast<uint64_t>(p);
    record->Words[1] = size;
    return 0;
}
void *FakeAddress(int, HeapSystemRecord *record) { return reinterpret_cast<void *>(record->Words[0]); }
uint64_t FakeSize(int, HeapSystemRecord *record) { return record->Words[1]; }
// Counts the return and gives the malloc'd block back through the address kept in the record's
// first word.
void FakeFree(int, HeapSystemRecord *record)
{
    Fake.frees++;
    std::free(reinterpret_cast<void *>(record->Words[0]));
}

// Each test gets a fresh recorder and a TLSF heap with an alignment of 16 and tags in front of the
// user memory, torn down again after the test.
class HeapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Reset before the set-up, so no request or free from an earlier test is counted.
        Fake = FakeSystem();
        Setup(0x400000);
    }
    void Setup(uint64_t unit)
    {
        // The arguments, in the order ModeHeap::Setup names them: mode, own alignment, growth on,
        // growth unit, the four system callbacks, no given chunk, tags in front and no tag or
        // chunk arrays.
        ASSERT_EQ(0, Heap_Setup(&heap, HEAP_MODE_TLSF, 16, 1, unit, 0, FakeAlloc, FakeAddress,
                                FakeSize, FakeFree, nullptr, 0, 0, 0, nullptr, 0, nullptr));
    }
    void TearDown() override { Heap_Release(&heap); }
    // Every block gets the owner name and line that the layout and dump tests look for; a non-zero
    // notDumped keeps the block out of Heap_Dump, as DumpLines checks.
    void *Alloc(uint64_t size, int notDumped = 0)
    {
        return Heap_AllocBlock(&heap, size, 0, 0, "dir/some/TheOwnerFile.cpp", 4242, notDumped);
    }
    // Tags sit in front here, so the second argument is 0.
    static MemTag *Tag(void *p) { return Heap_TagOf(p, 0); }
    Heap heap;
};

// The search size is the rounded size plus 208 in each case, e.g. 1008 + 208 = 1216; 1216 lies in
// [1024, 2048), giving first level 10, and (1216 - 1024) / 32 = 6 gives second level 6, which fits
// 32 second levels per first level (224: (224 - 128) / 4 = 24).
TEST(HeapClasses, WorkedNumbers)
{
    struct Case
    {
        uint64_t request, rounded, search;
        int fl, sl;
    };
    const Case cases[] = {
        {1, 16, 224, 7, 24},
        {1000, 1008, 1216, 10, 6},
        {65536, 65536, 65744, 16, 0},
    };
    for (const Case &c : cases)
    {
        const uint64_t s = Heap_SearchSize(nullptr, c.rounded, 16);
        EXPECT_EQ(c.search, s) << c.request;
        EXPECT_EQ(c.fl, Heap_FirstLevel(s)) << c.request;
        EXPECT_EQ(c.sl, Heap_SecondLevel(s)) << c.request;
    }
    // Zero has no set bit, so both searches give -1 rather than a bit index.
    EXPECT_EQ(-1, Heap_HighestSetBit(0));
    EXPECT_EQ(-1, Heap_LowestSetBit(0));
    EXPECT_EQ(63, Heap_HighestSetBit(~0ull));
    EXPECT_EQ(0, Heap_SecondLevel(17));   // below 32 the second level is 0
}

// Set-up alone asks the system for nothing; the first chunk comes with the first allocation.
TEST_F(HeapTest, FreshHeapTakesNoMemoryAndPassesTheCheck)
{
    EXPECT_TRUE(Fake.requests.empty());
    EXPECT_EQ(0, HeapErrorCheck(&heap));
}

// A 1-byte block: a 144-byte lead (tag, front guard, back offset), the user byte rounded up to 16,
// and a 16-byte tail guard, 144 + 16 + 16 = 176 bytes in all.
TEST_F(HeapTest, OneByteBlockLayout)
{
    auto *u = static_cast<uint8_t *>(Alloc(1));
    ASSERT_NE(nullptr, u);
    MemTag *tag = Tag(u);
    auto *t = reinterpret_cast<uint8_t *>(tag);
    EXPECT_EQ(0u, reinterpret_cast<uint64_t>(t) % 16);
    EXPECT_EQ(t + 144, u);
    EXPECT_EQ(176u, tag->Size);
    uint32_t back;
    // The four bytes right before the user memory hold the distance back to the tag, so the tag
    // can be found from a user address alone.
    std::memcpy(&back, t + 140, 4);
    EXPECT_EQ(144u, back);
    // Both guards hold 0xAA: the front one at 112..127, before the back offset, and the tail one
    // at 160..175, right after the 16 rounded user bytes.
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(0xAA, t[112 + i]);
        EXPECT_EQ(0xAA, t[160 + i]);
    }
    EXPECT_EQ(0, std::memcmp(tag->MagicID, "NMEM", 4));
    // "/TheOwnerFile.cpp" is exactly 17 characters of the longer path.
    EXPECT_STREQ("/TheOwnerFile.cpp", tag->Name);   // the last 17 characters
    EXPECT_EQ(4242, tag->Line);
    EXPECT_EQ(1u, tag->UserSize);
    auto *next = static_cast<uint8_t *>(Alloc(1));
    // Blocks are laid back to back: the next tag starts where the 176-byte block ends.
    EXPECT_EQ(t + 176, reinterpret_cast<uint8_t *>(Tag(next)));
    EXPECT_EQ(0, HeapErrorCheck(&heap));
}

// A tag keeps the last 17 characters of its owner's name, zero-padded to the field's 18 bytes,
// whatever the name's length and wherever it starts: the length is found in aligned blocks.
TEST_F(HeapTest, TagNamesKeepTheTailOfEveryLengthAndPlacement)
{
    // Aligned to 16, so offsets 0 to 15 cover every placement within an aligned block; the 'x'
    // filler shows whether the length search reads past the terminator. The longest case needs 15
    // + 40 + 1 = 56 of the 96 bytes.
    alignas(16) char text[96];
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t length = 0; length <= 40; ++length)
        {
            std::memset(text, 'x', sizeof text);
            char *name = text + offset;
            for (size_t i = 0; i < length; ++i)
                name[i] = static_cast<char>('A' + (i % 26));
            name[length] = '\0';
            void *p = Heap_AllocBlock(&heap, 8, 0, 0, name, 1, 0);
            ASSERT_NE(nullptr, p);
            char expected[18] = {};
            // Length 20 keeps characters 3 to 19; length 5 keeps all five, and the comparison of
            // all 18 bytes then also demands the zero padding behind them.
            const size_t kept = length > 17 ? 17 : length;
            std::memcpy(expected, name + length - kept, kept);
            EXPECT_EQ(0, std::memcmp(expected, Tag(p)->Name, sizeof expected)) << offset << " " << length;
            FreeMemory(p, 0);
        }
    // A null owner name is stored as "NoName".
    void *p = Heap_AllocBlock(&heap, 8, 0, 0, nullptr, 1, 0);
    EXPECT_STREQ("NoName", Tag(p)->Name);
    FreeMemory(p, 0);
}

// The first allocation makes exactly one system request, at least the rounded 1008 bytes plus
// 0x100000 plus the 4 MiB unit plus 16.
TEST_F(HeapTest, FirstChunkAndChunkReturn)
{
    void *p = Alloc(1000);
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(1u, Fake.requests.size());
    EXPECT_GE(Fake.requests[0], 1008u + 0x100000 + 0x400000 + 16);
    // Its result is never freed through p; the chunk's last used block is reached through the used
    // list below.
    Alloc(5000);   // the same chunk serves it
    EXPECT_EQ(1u, Fake.requests.size());
    FreeMemory(p, 0);
    EXPECT_EQ(0, Fake.frees);
    // UseTagFirst is the tag of the one block still in use; going to its user address and back to
    // the tag's UserAddress gives the pointer FreeMemory needs.
    FreeMemory(Tag(heap.UseTagFirst->UserAddress)->UserAddress, 0);
    EXPECT_EQ(1, Fake.frees);   // the last used block gave its chunk back
    EXPECT_EQ(nullptr, heap.HeapMemList);
    EXPECT_EQ(nullptr, heap.FirstTag);
    EXPECT_EQ(0, HeapErrorCheck(&heap));
}

// Whatever the size, a grown heap must then serve the request that made it grow.
TEST(HeapGrowth, ClassBoundariesOnAFreshHeap)
{
    std::vector<uint64_t> sizes = {1, 16, 17, 1000, 65536, 65537, 0x100000 - 300, 0x100000,
                                   0x100000 + 1, 0x1F00000, 0x2000000 - 224, 0x2000000 + 16,
                                   0x4000000};
    for (int k = 8; k < 27; ++k)
    {
        for (int64_t d : {-224, -208, -32, -16, 0, 16})
            sizes.push_back(static_cast<uint64_t>((int64_t(1) << k) + d));
    }
    for (uint64_t unit : {uint64_t(0), uint64_t(0x400000), uint64_t(0x2000000)})
    {
        for (uint64_t size : sizes)
        {
            Fake = FakeSystem();
            Heap heap;
            ASSERT_EQ(0, Heap_Setup(&heap, HEAP_MODE_TLSF, 16, 1, unit, 0, FakeAlloc, FakeAddress,
                                    FakeSize, FakeFree, nullptr, 0, 0, 0, nullptr, 0, nullptr));
            void *p = Heap_AllocBlock(&heap, size, 0, 0, "f", 1, 0);
            EXPECT_NE(nullptr, p) << "size " << size << " unit " << unit;
            EXPECT_EQ(1u, Fake.requests.size()) << "size " << size << " unit " << unit;
            // The result is not compared: a damaged heap ends the process, as the damage tests
            // show, so returning here is the check.
            HeapErrorCheck(&heap);
            Heap_Release(&heap);
        }
    }
}

TEST_F(HeapTest, GrowthHalvesTheUnitWhenRefused)
{
    Fake.refuseAbove = 3;   // only chunks of at most 3 MiB
    // The first-chunk test bounds a request by at least 0x100000 above its unit, so the 2 MiB unit
    // already passes 3 MiB and is refused like 4 MiB; only the 1 MiB unit fits.
    ASSERT_NE(nullptr, Alloc(100));
    // 4 MiB and 2 MiB units were refused, 1 MiB accepted.
    ASSERT_EQ(3u, Fake.requests.size());
    EXPECT_GT(Fake.requests[0], Fake.requests[1]);
    EXPECT_GT(Fake.requests[1], Fake.requests[2]);
    Fake.refuseAbove = 1;
    Log_SetUserFileName(L"heapgrow.txt");
    // 0x200000 alone passes 1 MiB, so every halved unit is refused and the allocation fails with
    // the heap still consistent.
    EXPECT_EQ(nullptr, Alloc(0x200000));   // every unit refused: null, nothing changed
    // Rounding ~0 up to a multiple of 16 would wrap to a tiny size; the request must fail instead
    // of being served small.
    EXPECT_EQ(nullptr, Alloc(~0ull));      // would wrap when rounded up
    EXPECT_EQ(nullptr, Alloc(~0ull - 20));
    EXPECT_EQ(0, HeapErrorCheck(&heap));
    Log_SetUserFileName(nullptr);
}

// A shrink in place splits off a free block only when the rest is at least 192 bytes: 1008 to 832
// leaves 176 and keeps the block whole, 1008 to 816 leaves exactly 192 and splits.
TEST_F(HeapTest, SplitOnlyForRestsOf192BytesOrMore)
{
    struct Case
    {
        uint64_t from, to;
        bool split;
    };
    // Shrinking in place leaves a rest of (from - to) bytes behind the block.
    const Case cases[] = {{1008, 832, false}, {1008, 816, true}, {2000, 1808, true}};
    for (const Case &c : cases)
    {
        void *p = Alloc(c.from);
        void *fence = Alloc(16);   // keeps the neighbour used, so no merge
        const uint64_t size = Tag(p)->Size;
        const int freeBefore = heap.FreeTagNum;
        void *q = Heap_AllocBlock(&heap, 1, 0, 0, "x", 1, 0);
        FreeMemory(q, 0);
        EXPECT_EQ(p, ReallocMemory(p, 0, c.to, 0, "x", 1));
        // A split shrinks the block's size by exactly the rest, e.g. 2000 to 1808 takes 192 bytes
        // off.
        EXPECT_EQ(c.split ? size - (c.from - c.to) : size, Tag(p)->Size) << c.from << "->" << c.to;
        // The split-off rest is one more free block, because the fence keeps it from merging with
        // its right neighbour.
        EXPECT_EQ(freeBefore + (c.split ? 1 : 0), heap.FreeTagNum);
        EXPECT_EQ(0, HeapErrorCheck(&heap));
        FreeMemory(p, 0);
        FreeMemory(fence, 0);
    }
}

TEST_F(HeapTest, Reallocation)
{
    // Stays in use to the end, so the chunk is not given back while the other blocks are freed;
    // its own shrink at the end checks that releasing in place keeps the chunk too.
    void *keep = Alloc(64);
    auto *p = static_cast<uint8_t *>(Alloc(100));
    for (int i = 0; i < 100; ++i)
        p[i] = static_cast<uint8_t>(i);
    // Same size: same pointer, new tag.
    const int oldId = Tag(p)->IDHigh << 16 | Tag(p)->ID;
    EXPECT_EQ(p, ReallocMemory(p, 0, 100, 0, "other.cpp", 7));
    EXPECT_NE(oldId, Tag(p)->IDHigh << 16 | Tag(p)->ID);
    EXPECT_STREQ("other.cpp", Tag(p)->Name);
    EXPECT_EQ(7, Tag(p)->Line);
    // The next block is the free rest of the chunk: growing keeps the pointer.
    EXPECT_EQ(p, ReallocMemory(p, 0, 5000, 0, "x", 1));
    EXPECT_EQ(5000u, Tag(p)->UserSize);
    // With a used neighbour the data moves and the old block is freed.
    void *fence = Alloc(16);
    // A move takes a new block and frees the old one, so the used count ends where it started.
    const int used = heap.UseTagNum;
    auto *moved = static_cast<uint8_t *>(ReallocMemory(p, 0, 9000, 0, "x", 1));
    EXPECT_NE(p, moved);
    EXPECT_EQ(used, heap.UseTagNum);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(i, moved[i]);
    // Size 0 fails and leaves the block as it was.
    EXPECT_EQ(nullptr, ReallocMemory(moved, 0, 0, 0, "x", 1));
    EXPECT_EQ(9000u, Tag(moved)->UserSize);
    EXPECT_EQ(0, HeapErrorCheck(&heap));
    FreeMemory(moved, 0);
    FreeMemory(fence, 0);
    // Releasing in place never gives the chunk back.
    const int frees = Fake.frees;
    EXPECT_EQ(keep, ReallocMemory(keep, 0, 32, 0, "x", 1));
    EXPECT_EQ(frees, Fake.frees);
    EXPECT_EQ(0, HeapErrorCheck(&heap));
}

TEST_F(HeapTest, IdsWrapAndFreeBlocksTakeIds)
{
    // Makes the chunk exist, so the next allocation splits its free rest, and both the block and
    // the rest take an ID.
    Alloc(16);
    heap.IdCounter = 0xFFFFFF;
    // 0xFFFFFF shows as IDHigh 0xFF and ID 0xFFFF; the rest takes 0 as the counter wraps at 24
    // bits, leaving the counter at 1.
    void *p = Alloc(16);   // the block takes 0xFFFFFF, the split rest 0
    EXPECT_EQ(0xFF, Tag(p)->IDHigh);
    EXPECT_EQ(0xFFFF, Tag(p)->ID);
    EXPECT_EQ(1u, heap.IdCounter);
}

TEST_F(HeapTest, RandomWorkKeepsTheHeapConsistent)
{
    std::mt19937 rng(12345);
    std::vector<std::pair<uint8_t *, uint64_t>> live;
    for (int step = 0; step < 3000; ++step)
    {
        const int op = static_cast<int>(rng() % 3);
        // About one size in eight is drawn up to 200000 and the others up to 3000, so both small
        // classes and multi-chunk sizes come up.
        const uint64_t size = 1 + rng() % (rng() % 8 == 0 ? 200000 : 3000);
        if (op == 0 || live.empty())
        {
            auto *p = static_cast<uint8_t *>(Alloc(size));
            ASSERT_NE(nullptr, p);
            // Each block is filled with the low byte of its size; every 97th byte is checked
            // before the block is reallocated or freed.
            std::memset(p, static_cast<int>(size & 0xFF), size);
            live.push_back({p, size});
        }
        else
        {
            const size_t i = rng() % live.size();
            auto [p, old] = live[i];
            for (uint64_t k = 0; k < old; k += 97)
                ASSERT_EQ(static_cast<uint8_t>(old & 0xFF), p[k]);
            if (op == 1)
            {
                auto *q = static_cast<uint8_t *>(ReallocMemory(p, 0, size, 0, "r", 2));
                ASSERT_NE(nullptr, q);
                std::memset(q, static_cast<int>(size & 0xFF), size);
                live[i] = {q, size};
            }
            else
            {
                FreeMemory(p, 0);
                live.erase(live.begin() + static_cast<long>(i));
            }
        }
        if (step % 50 == 0)
            HeapErrorCheck(&heap);
    }
    // Every live entry is exactly one used tag.
    EXPECT_EQ(static_cast<int>(live.size()), heap.UseTagNum);
    for (auto &b : live)
        FreeMemory(b.first, 0);
    EXPECT_EQ(0, heap.UseTagNum);
    // Once all blocks are freed, each system chunk has been given back, one free per request.
    EXPECT_EQ(nullptr, heap.HeapMemList);   // every chunk given back
    EXPECT_EQ(static_cast<int>(Fake.requests.size()), Fake.frees);
}

TEST_F(HeapTest, DumpLines)
{
    // The log is closed before and after, so the dump lands in a file of its own, without time
    // stamps, and is complete when read.
    Log_CloseFile();
    Log_SetNoTimeStamp(1);
    Log_SetUserFileName(L"heapdump.txt");
    auto *a = static_cast<uint8_t *>(Alloc(20));
    for (int i = 0; i < 20; ++i)
        a[i] = static_cast<uint8_t>(0xA0 + i);
    auto *b = static_cast<uint8_t *>(Alloc(3));
    b[0] = 1;
    b[1] = 0x2b;
    b[2] = 0xff;
    void *hidden = Alloc(7, 1);
    std::memset(hidden, 0x77, 7);
    Heap_Dump(&heap);
    Log_CloseFile();
    Log_SetNoTimeStamp(0);
    Log_SetUserFileName(nullptr);
    const std::string log = NimbalTest::ReadTestFile("heapdump.txt");
    char expected[512];
    // 176 bytes shows as 0.172 KiB (176 / 1024 = 0.171875) and 3 as 0.003; the 3-byte block is 176
    // bytes like the 1-byte one, since both round up to 16 user bytes.
    std::snprintf(expected, sizeof(expected),
                  "\tsize:       176(     0.172kb)  user size:         3(     0.003kb)  time:00000  "
                  "file:/TheOwnerFile.cpp           line:4242    ID:%-5d  addr:%016llx  data:[01 2b ff]\r\n",
                  Tag(b)->ID, static_cast<unsigned long long>(reinterpret_cast<uint64_t>(b)));
    EXPECT_NE(std::string::npos, log.find(expected)) << log;
    // The 20-byte block shows only its first 16 bytes.
    EXPECT_NE(std::string::npos, log.find("data:[a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af]\r\n"));
    EXPECT_EQ(std::string::npos, log.find("77 77"));
    // Two newlines: one dump line each for a and b, none for the block made with notDumped.
    EXPECT_EQ(2u, static_cast<size_t>(std::count(log.begin(), log.end(), '\n')));
}

TEST_F(HeapTest, RefusesArrangementsItDoesNotServe)
{
    Heap other;
    // Mode 2 is neither arrangement, so set-up is refused.
    EXPECT_EQ(-1, Heap_Setup(&other, 2, 16, 1, 0, 0, FakeAlloc, FakeAddress,
                             FakeSize, FakeFree, nullptr, 0, 0, 0, nullptr, 0, nullptr));
    Heap_Release(&other);
    // Tags apart without both arrays.
    MemTag tags[4];
    HeapMemInfo chunks[2];
    for (int mode : {HEAP_MODE_LIST, HEAP_MODE_TLSF})
    {
        // Tags apart need both a tag array and a chunk-record array: 4 tags with no chunk records,
        // or 2 chunk records with no tags, are both refused in either mode.
        EXPECT_EQ(-1, Heap_Setup(&other, mode, 16, 1, 0, 0, FakeAlloc, FakeAddress, FakeSize,
                                 FakeFree, nullptr, 0, 1, 4, tags, 0, chunks));
        Heap_Release(&other);
        EXPECT_EQ(-1, Heap_Setup(&other, mode, 16, 1, 0, 0, FakeAlloc, FakeAddress, FakeSize,
                                 FakeFree, nullptr, 0, 1, 4, nullptr, 2, chunks));
        Heap_Release(&other);
    }
    // A given chunk too small for one block.
    alignas(16) static uint8_t small[256];
    // 256 bytes is refused as too small for one block; 4096 is attached and then serves the next
    // allocation without any system request.
    EXPECT_EQ(-1, Heap_AttachChunk(&heap, small, sizeof(small)));
    alignas(16) static uint8_t chunk[4096];
    EXPECT_EQ(0, Heap_AttachChunk(&heap, chunk, sizeof(chunk)));
    void *p = Alloc(100);
    EXPECT_GE(static_cast<uint8_t *>(p), chunk);
    EXPECT_LT(static_cast<uint8_t *>(p), chunk + sizeof(chunk));
    EXPECT_TRUE(Fake.requests.empty());
    EXPECT_EQ(0, HeapErrorCheck(&heap));
}

// Damage ends the process with the heap's message, and for a known block its dump line.
struct DamageCase
{
    const char *name;
    void (*damage)(Heap *heap, uint8_t *block);
    const char *message;
    bool namesBlock;
};

// The log file name is widened character by character, which holds for the ASCII names used here;
// the heap matches the fixture's.
void SetUpChild(Heap *heap, const char *logName)
{
    std::string n(logName);
    Log_SetUserFileName(std::wstring(n.begin(), n.end()).c_str());
    Heap_Setup(heap, HEAP_MODE_TLSF, 16, 1, 0x400000, 0, FakeAlloc, FakeAddress, FakeSize,
               FakeFree, nullptr, 0, 0, 0, nullptr, 0, nullptr);
}

TEST(HeapDamage, EndsTheProgramWithTheMessage)
{
    // The threadsafe death-test style runs each child in a fresh run of the test binary instead of
    // a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DamageCase cases[] = {
        {"double free", [](Heap *, uint8_t *b) { FreeMemory(b, 0); FreeMemory(b, 0); },
         "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", true},
        {"guard overwritten", [](Heap *, uint8_t *b) { b[48] = 0; FreeMemory(b, 0); },
         "FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", true},
        {"not a block", [](Heap *, uint8_t *b) { b[0] = 0; b[1] = 0; b[2] = 0; b[3] = 0; FreeMemory(b + 16, 0); },
         "FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています", false},
        {"size of a freed block", [](Heap *, uint8_t *b) { FreeMemory(b, 0); GetAllocSize(b, 0); },
         "GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました", true},
        {"realloc of a freed block", [](Heap *, uint8_t *b) { FreeMemory(b, 0); ReallocMemory(b, 0, 99, 0, "x", 1); },
         "ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました", true},
        {"check finds a damaged guard", [](Heap *h, uint8_t *b) { b[48] = 0x55; HeapErrorCheck(h); },
         "HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", true},
        {"check finds bad counters", [](Heap *h, uint8_t *) { h->UseTagNum++; HeapErrorCheck(h); },
         "HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:2  Heap->UseTagNum:3", false},
    };
    // Numbers the log files, so each case reads only its own child's messages.
    int n = 0;
    for (const DamageCase &c : cases)
    {
        const std::string logName = "damage" + std::to_string(n++) + ".txt";
        // The child makes a keep block and a 48-byte victim, then damages it; reaching
        // std::exit(0) means the heap did not stop the program, which fails the expected exit
        // code.
        EXPECT_EXIT(
            {
                Heap heap;
                SetUpChild(&heap, logName.c_str());
                Heap_AllocBlock(&heap, 8, 0, 0, "keep.cpp", 1, 0);
                auto *b = static_cast<uint8_t *>(Heap_AllocBlock(&heap, 48, 0, 0, "src/Victim.cpp", 777, 0));
                c.damage(&heap, b);
                std::exit(0);
            },
            ::testing::ExitedWithCode(-1), "")
            << c.name;
        const std::string log = NimbalTest::ReadTestFile(logName);
        EXPECT_NE(std::string::npos, log.find(c.message)) << c.name << "\n" << log;
        // The victim shows up only as a dump line with its file and line.
        const bool named = log.find("file:src/Victim.cpp ") != std::string::npos &&
                           log.find("line:777") != std::string::npos;
        EXPECT_EQ(c.namesBlock, named) << c.name << "\n" << log;
    }
}

// ---- Every arrangement: TLSF or first-fit list, tags in front or kept in arrays ----

struct ModeCase
{
    // A readable label shown through SCOPED_TRACE.
    const char *name;
    int mode;
    // Non-zero keeps tags in a separate array, and the caller then holds the MemTag instead of the
    // user address.
    int apart;
};
const ModeCase kModes[] = {
    {"tlsf, tags in front", HEAP_MODE_TLSF, 0},
    {"tlsf, tags apart", HEAP_MODE_TLSF, 1},
    {"list, tags in front", HEAP_MODE_LIST, 0},
    {"list, tags apart", HEAP_MODE_LIST, 1},
};

// One heap in a given arrangement; a handle is what the caller holds (the user address, or
// the MemTag when tags are apart).
struct ModeHeap
{
    // The heap plus the arrays it uses when tags are apart; they are members so they live as long
    // as the heap.
    Heap heap;
    std::vector<MemTag> tags;
    std::vector<HeapMemInfo> chunks;
    int apart = 0;

    // Both arrays are made and passed in every arrangement; the defaults, 8192 tags and 64 chunk
    // records, are far more than the random work needs, and the exhaustion test passes 3 and 1.
    int Setup(const ModeCase &c, int autoAlloc, uint64_t unit, void *chunk = nullptr,
              uint64_t chunkSize = 0, int tagCount = 8192, int chunkCount = 64)
    {
        apart = c.apart;
        tags.assign(static_cast<size_t>(tagCount), MemTag());
        chunks.assign(static_cast<size_t>(chunkCount), HeapMemInfo());
        return Heap_Setup(&heap, c.mode, 16, autoAlloc, unit, 0, FakeAlloc, FakeAddress, FakeSize,
                          FakeFree, chunk, chunkSize, c.apart, tagCount, tags.data(), chunkCount,
                          chunks.data());
    }
    // Members are destroyed only after this body runs, so the heap is released while the arrays it
    // was given still exist.
    ~ModeHeap() { Heap_Release(&heap); }
    void *Alloc(uint64_t size, int fromTop = 0, uint64_t alignment = 0)
    {
        return Heap_AllocBlock(&heap, size, alignment, fromTop, "mode.cpp", 9, 0);
    }
    // Heap_TagOf turns either kind of handle into its tag, so User and the checks work the same in
    // all four arrangements.
    MemTag *Tag(void *h) const { return Heap_TagOf(h, apart); }
    uint8_t *User(void *h) const { return Tag(h)->UserAddress; }
    void *Realloc(void *h, uint64_t size) { return ReallocMemory(h, apart, size, 0, "r.cpp", 2); }
    void Free(void *h) { FreeMemory(h, apart); }
    // The end of the usable region of the first chunk in the heap's chunk list.
    uint8_t *ChunkEnd() const { return heap.HeapMemList->UseAddress + heap.HeapMemList->UseSize; }
};

// The random work of the fixture test, repeated in all four arrangements, with alignments and top
// placement added and GetAllocSize checked against the size asked for.
TEST(HeapModes, RandomWorkKeepsEveryArrangementConsistent)
{
    for (const ModeCase &c : kModes)
    {
        SCOPED_TRACE(c.name);
        Fake = FakeSystem();
        ModeHeap h;
        ASSERT_EQ(0, h.Setup(c, 1, 0x100000));
        std::mt19937 rng(777);
        struct Live
        {
            void *handle;
            uint64_t size;
        };
        std::vector<Live> live;
        for (int step = 0; step < 2500; ++step)
        {
            const int op = static_cast<int>(rng() % 3);
            const uint64_t size = 1 + rng() % (rng() % 8 == 0 ? 300000 : 3000);
            if (op == 0 || live.empty())
            {
                // Larger alignments and top placement stress the split arithmetic; 48 is no power
                // of two, which the rounding must serve as well as the masked ones.
                const uint64_t alignments[] = {0, 16, 32, 64, 256, 48};
                const uint64_t alignment = alignments[rng() % 6];
                void *p = h.Alloc(size, static_cast<int>(rng() % 2), alignment);
                ASSERT_NE(nullptr, p);
                if (alignment != 0)
                {
                    ASSERT_EQ(0u, reinterpret_cast<uint64_t>(h.User(p)) % alignment);
                }
                std::memset(h.User(p), static_cast<int>(size & 0xFF), size);
                live.push_back({p, size});
            }
            else
            {
                const size_t i = rng() % live.size();
                const Live b = live[i];
                for (uint64_t k = 0; k < b.size; k += 89)
                    ASSERT_EQ(static_cast<uint8_t>(b.size & 0xFF), h.User(b.handle)[k]) << "step " << step;
                ASSERT_EQ(b.size, GetAllocSize(b.handle, h.apart));
                if (op == 1)
                {
                    void *q = h.Realloc(b.handle, size);
                    ASSERT_NE(nullptr, q);
                    // Only the smaller of the old and new sizes must survive a reallocation.
                    const uint64_t kept = size < b.size ? size : b.size;
                    for (uint64_t k = 0; k < kept; k += 89)
                        ASSERT_EQ(static_cast<uint8_t>(b.size & 0xFF), h.User(q)[k]) << "step " << step;
                    std::memset(h.User(q), static_cast<int>(size & 0xFF), size);
                    live[i] = {q, size};
                }
                else
                {
                    h.Free(b.handle);
                    live.erase(live.begin() + static_cast<long>(i));
                }
            }
            if (step % 25 == 0)
                HeapErrorCheck(&h.heap);
        }
        EXPECT_EQ(static_cast<int>(live.size()), h.heap.UseTagNum);
        for (const Live &b : live)
            h.Free(b.handle);
        HeapErrorCheck(&h.heap);
        EXPECT_EQ(nullptr, h.heap.HeapMemList);   // every chunk given back
        EXPECT_EQ(static_cast<int>(Fake.requests.size()), Fake.frees);
        // Detached chunks hand their records and their last tag back.
        EXPECT_EQ(0, h.heap.SepTagArrayUseNum);
        // Once every chunk is gone, no tag and no chunk record of the arrays may still count as
        // used.
        EXPECT_EQ(0, h.heap.SepHeapMemArrayUseNum);
    }
}

// A given 0x10000-byte chunk with no growth, so every placement falls inside it and its one chunk
// record.
TEST(HeapModes, ListModePlacement)
{
    for (const ModeCase &c : kModes)
    {
        if (c.mode != HEAP_MODE_LIST)
            continue;
        SCOPED_TRACE(c.name);
        Fake = FakeSystem();
        alignas(16) static uint8_t chunk[0x10000];
        ModeHeap h;
        ASSERT_EQ(0, h.Setup(c, 0, 0, chunk, sizeof(chunk)));
        const HeapMemInfo *info = h.heap.HeapMemList;
        // With tags apart nothing sits in front of or behind the user memory inside the chunk.
        const uint64_t lead = c.apart ? 0 : 144;   // tag, guard and back offset before the user memory
        const uint64_t tail = c.apart ? 0 : 16;
        // From the top: the block ends at the chunk's end, the front stays one free block.
        void *top = h.Alloc(100, 1);
        ASSERT_NE(nullptr, top);
        // 100 rounds up to 112, so the user memory plus 112 plus the tail guard ends exactly at
        // the chunk's end.
        EXPECT_EQ(h.ChunkEnd() - 112 - tail, h.User(top));
        EXPECT_EQ(1, h.heap.FreeTagNum);
        // The only free block left is the front of the chunk, whose first tag it is.
        EXPECT_EQ(h.heap.FreeListFirst, info->FirstTag);
        // First fit from the bottom.
        void *a = h.Alloc(100);
        void *b = h.Alloc(100);
        EXPECT_EQ(info->UseAddress + lead, h.User(a));
        EXPECT_LT(h.User(a), h.User(b));
        // A hole at the bottom is the first fit for what it can hold.
        h.Free(a);
        // 64 bytes fit in a's freed block, and first fit takes the lowest hole, so the new block
        // starts where a started.
        EXPECT_EQ(h.User(a), h.User(h.Alloc(64)));
        EXPECT_EQ(0, HeapErrorCheck(&h.heap));
        // The free list stays in address order.
        MemTag *prev = nullptr;
        // Each free tag's back link must name the one before it, and the last one reached must be
        // FreeListLast.
        for (MemTag *t = h.heap.FreeListFirst; t != nullptr; t = t->ListNext)
        {
            EXPECT_EQ(prev, t->ListPrev);
            prev = t;
        }
        EXPECT_EQ(prev, h.heap.FreeListLast);
    }
}

TEST(HeapModes, TopPlacementTooCloseToTheBottomTakesTheWholeBlock)
{
    for (const ModeCase &c : kModes)
    {
        if (c.mode != HEAP_MODE_LIST)
            continue;
        SCOPED_TRACE(c.name);
        Fake = FakeSystem();
        alignas(16) static uint8_t chunk[0x1000];
        ModeHeap h;
        ASSERT_EQ(0, h.Setup(c, 0, 0, chunk, sizeof(chunk)));
        const uint64_t room = h.heap.HeapMemList->UseSize;
        // Leaves a front of 16 bytes: no block of its own.
        void *p = h.Alloc(c.apart ? room - 16 + 1 : room - 180, 1);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0, h.heap.FreeTagNum);
        // The block's size is the whole room, front included.
        EXPECT_EQ(room, h.Tag(p)->Size);
        EXPECT_EQ(0, HeapErrorCheck(&h.heap));
        h.Free(p);
        EXPECT_EQ(1, h.heap.FreeTagNum);
        EXPECT_EQ(0, HeapErrorCheck(&h.heap));
    }
}

TEST(HeapModes, ExhaustionAndGrowth)
{
    for (const ModeCase &c : kModes)
    {
        SCOPED_TRACE(c.name);
        Fake = FakeSystem();
        alignas(16) static uint8_t chunk[0x4000];
        {
            // No growth: blocks until the chunk is full, then null with nothing changed.
            ModeHeap h;
            ASSERT_EQ(0, h.Setup(c, 0, 0, chunk, sizeof(chunk)));
            std::vector<void *> blocks;
            // Allocates until the chunk gives null.
            for (void *p; (p = h.Alloc(1000)) != nullptr;)
                blocks.push_back(p);
            EXPECT_GE(blocks.size(), 8u);
            const int64_t used = h.heap.TotalUseSize;
            // From the top fails as well, and the used total is unchanged by the failed tries.
            EXPECT_EQ(nullptr, h.Alloc(1000, 1));
            EXPECT_EQ(used, h.heap.TotalUseSize);
            EXPECT_EQ(0, HeapErrorCheck(&h.heap));
            // Two neighbours freed: TLSF looks one class above the request, so a hole of
            // exactly one block's size would not do.
            h.Free(blocks[3]);
            h.Free(blocks[4]);
            EXPECT_NE(nullptr, h.Alloc(1000));
            EXPECT_TRUE(Fake.requests.empty());
        }
        {
            // Growth: a request larger than every chunk takes one more system chunk.
            ModeHeap h;
            // Growth is on but the unit is 0, so the given chunk comes first and a system chunk is
            // made only for the 0x300000 request.
            ASSERT_EQ(0, h.Setup(c, 1, 0, chunk, sizeof(chunk)));
            void *small = h.Alloc(100);
            void *big = h.Alloc(0x300000);
            ASSERT_NE(nullptr, big);
            EXPECT_EQ(1u, Fake.requests.size());
            std::memset(h.User(big), 1, 0x300000);
            EXPECT_EQ(0, HeapErrorCheck(&h.heap));
            h.Free(big);
            EXPECT_EQ(1, Fake.frees);
            h.Free(small);
            EXPECT_EQ(1, Fake.frees);   // a given chunk is never given back
        }
        if (c.apart)
        {
            // Tags apart: out of spare tags or chunk records is a plain failure.
            Fake = FakeSystem();
            ModeHeap h;
            // Only 3 tags and 1 chunk record, the record taken by the given chunk.
            ASSERT_EQ(0, h.Setup(c, 1, 0, chunk, sizeof(chunk), 3, 1));
            void *a = h.Alloc(100);   // the rest takes the second tag
            void *b = h.Alloc(100);   // and the third
            ASSERT_NE(nullptr, b);
            // With all three tags in use a split has no tag for its rest, and the allocation
            // fails.
            EXPECT_EQ(nullptr, h.Alloc(100));
            // Without a spare chunk record the heap asks the system for nothing.
            EXPECT_EQ(nullptr, h.Alloc(0x100000));   // no record for a new chunk
            EXPECT_TRUE(Fake.requests.empty());
            h.Free(b);   // merges with the rest: one tag comes back
            EXPECT_EQ(2, h.heap.SepTagArrayUseNum);
            EXPECT_NE(nullptr, h.Alloc(100));
            EXPECT_EQ(0, HeapErrorCheck(&h.heap));
            h.Free(a);
        }
    }
}

// The fixture's reallocation steps in every arrangement: grow in place into the free rest, move
// past a used fence, refuse size 0.
TEST(HeapModes, ReallocationKeepsOrMovesTheBlock)
{
    for (const ModeCase &c : kModes)
    {
        SCOPED_TRACE(c.name);
        Fake = FakeSystem();
        ModeHeap h;
        ASSERT_EQ(0, h.Setup(c, 1, 0x100000));
        void *p = h.Alloc(100);
        for (int i = 0; i < 100; ++i)
            h.User(p)[i] = static_cast<uint8_t>(i);
        // The next block is free: growing keeps the block.
        EXPECT_EQ(p, h.Realloc(p, 5000));
        EXPECT_EQ(5000u, h.Tag(p)->UserSize);
        void *fence = h.Alloc(16);
        const int used = h.heap.UseTagNum;
        void *moved = h.Realloc(p, 9000);
        ASSERT_NE(nullptr, moved);
        EXPECT_NE(p, moved);
        EXPECT_EQ(used, h.heap.UseTagNum);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(i, h.User(moved)[i]);
        EXPECT_EQ(nullptr, h.Realloc(moved, 0));
        EXPECT_EQ(9000u, h.Tag(moved)->UserSize);
        EXPECT_EQ(0, HeapErrorCheck(&h.heap));
        h.Free(moved);
        h.Free(fence);
        // Only the system chunk of the growth existed, and freeing the last two blocks gives it
        // back.
        EXPECT_EQ(nullptr, h.heap.HeapMemList);
    }
}

// In every arrangement, from the bottom and (list mode) from the top, a block's user memory is
// aligned to the least common multiple of the alignment asked for and the heap's own, for
// allocation and reallocation alike; an alignment whose multiple passes 2^31 is refused and the
// block stays as it was; the check finds no damage. A heap set up with 48 or 64 holds smaller
// requests to its own. In a child: a heap the check finds damaged ends the program, and the
// child's output names the case it was on.
TEST(HeapModes, AlignmentsServedAsCommonMultiplesOfTheHeapsOwn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        uint64_t alignment;
        bool served;
    };
    const Case cases[] = {
        {0, true}, {1, true}, {3, true}, {24, true}, {32, true}, {40, true}, {100, true}, {4096, true},
        {0x7FFFFFFF, false}, {uint64_t(1) << 32, false}, {0xFFFFFFFFFFFFFFFF, false},
        {0xC000000000000000, false}, {0xAAAAAAAAAAAAAAA0, false},
    };
    EXPECT_EXIT(
        {
            Log_SetUserFileName(L"heapalign.txt");
            int wrong = 0;
            for (const ModeCase &m : kModes)
            {
                for (const uint64_t own : {uint64_t(16), uint64_t(48), uint64_t(64)})
                {
                    for (const Case &c : cases)
                    {
                        for (const int fromTop : {0, 1})
                        {
                            // Goes to stderr before the case runs, so a child ended by the check
                            // shows the case it was on.
                            std::fprintf(stderr, "case: %s, heap %llu, alignment 0x%llx, from the top %d\n", m.name,
                                         static_cast<unsigned long long>(own),
                                         static_cast<unsigned long long>(c.alignment), fromTop);
                            // Static so each heap of the loop reuses the same 64 tags and 8
                            // records; each heap is released before the next set-up.
                            static MemTag tags[64];
                            static HeapMemInfo chunks[8];
                            Heap heap;
                            Heap_Setup(&heap, m.mode, own, 1, 0x100000, 0, FakeAlloc, FakeAddress, FakeSize,
                                       FakeFree, nullptr, 0, m.apart, 64, tags, 8, chunks);
                            // 0 and 1 both mean no extra alignment; mapping them to 1 keeps the
                            // modulo below from dividing by zero.
                            const uint64_t a = c.alignment > 1 ? c.alignment : 1;
                            auto good = [&](void *h) {
                                if (h == nullptr)
                                    return !c.served;
                                const auto user = reinterpret_cast<uint64_t>(Heap_TagOf(h, m.apart)->UserAddress);
                                // Divisible by both the heap's own alignment and the asked one
                                // means aligned to their least common multiple, e.g. 240 for own
                                // 48 and alignment 40; 0x7FFFFFFF is odd, so with own 16 the
                                // multiple is 16 x 0x7FFFFFFF, past 2^31, and the block must be
                                // refused.
                                return c.served && user % own == 0 && user % a == 0;
                            };
                            // Stays in use, so freeing the other blocks does not give the chunk
                            // back in the middle of a case.
                            void *keep = Heap_AllocBlock(&heap, 8, 0, 0, "keep.cpp", 1, 0);
                            void *p = Heap_AllocBlock(&heap, 100, c.alignment, fromTop, "a.cpp", 2, 0);
                            HeapErrorCheck(&heap);
                            void *q = Heap_AllocBlock(&heap, 100, 0, 0, "b.cpp", 3, 0);
                            void *r = ReallocMemory(q, m.apart, 3000, c.alignment, "c.cpp", 4);
                            HeapErrorCheck(&heap);
                            const bool ok = good(p) && good(r);
                            if (!ok)
                            {
                                std::fprintf(stderr, "  wrong: %p %p\n", p, r);
                                wrong++;
                            }
                            FreeMemory(p, m.apart);
                            // A refused reallocation leaves q as it was, so q is the block to free
                            // then.
                            FreeMemory(r != nullptr ? r : q, m.apart);
                            FreeMemory(keep, m.apart);
                            HeapErrorCheck(&heap);
                            Heap_Release(&heap);
                        }
                    }
                }
            }
            // Past 2^31 a heap's own alignment is refused at set-up.
            Heap heap;
            if (Heap_Setup(&heap, HEAP_MODE_TLSF, uint64_t(1) << 32, 1, 0x100000, 0, FakeAlloc, FakeAddress,
                           FakeSize, FakeFree, nullptr, 0, 0, 0, nullptr, 0, nullptr) != -1)
                wrong++;
            std::exit(wrong == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << NimbalTest::ReadTestFile("heapalign.txt");
}

// The check and the misuse reports in each arrangement, in child processes.
struct ModeDamageCase
{
    const char *name;
    int mode;
    int apart;
    void (*damage)(Heap *heap, void *block);
    const char *message;
    bool namesBlock;
};

TEST(HeapModes, DamageEndsTheProgramWithTheMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Counts in the messages follow the set-up: 16 tags with keep, victim and free rest in use
    // leave 13 unused, one extra use makes the heap's figure 12; 4 records with one chunk leave 3,
    // one fewer use makes it 4.
    const ModeDamageCase cases[] = {
        {"list: double free", HEAP_MODE_LIST, 0, [](Heap *, void *b) { FreeMemory(b, 0); FreeMemory(b, 0); },
         "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", true},
        {"list: check finds a damaged guard", HEAP_MODE_LIST, 0,
         [](Heap *h, void *b) { static_cast<uint8_t *>(b)[48] = 0x55; HeapErrorCheck(h); },
         "HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます", true},
        {"list: used block in the free list", HEAP_MODE_LIST, 0,
         [](Heap *h, void *) { h->FreeListFirst = h->UseTagFirst; HeapErrorCheck(h); },
         "HeapErrorCheck Error : 空きメモリタグのリストの中に使用メモリタグがありました", false},
        {"list: free count", HEAP_MODE_LIST, 1, [](Heap *h, void *) { h->FreeTagNum++; HeapErrorCheck(h); },
         "HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:1  Heap->FreeTagNum:2", false},
        {"tlsf apart: double free", HEAP_MODE_TLSF, 1, [](Heap *, void *b) { FreeMemory(b, 1); FreeMemory(b, 1); },
         "FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", true},
        {"list apart: realloc of a freed block", HEAP_MODE_LIST, 1,
         [](Heap *, void *b) { FreeMemory(b, 1); ReallocMemory(b, 1, 99, 0, "x", 1); },
         "ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました", true},
        {"tlsf apart: blocks no longer touch", HEAP_MODE_TLSF, 1,
         [](Heap *h, void *b) { static_cast<MemTag *>(b)->AllocAddress += 16; HeapErrorCheck(h); },
         "HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next->AllocAddress:", false},
        {"list apart: spare tags miscounted", HEAP_MODE_LIST, 1,
         [](Heap *h, void *) { h->SepTagArrayUseNum++; HeapErrorCheck(h); },
         "HeapErrorCheck Error : タグ配列分離タイプの未使用タグの数が一致しません  TagNum:13  ( Heap->SepTagArrayLength - Heap->SepTagArrayUseNum ):12", false},
        {"tlsf apart: spare records miscounted", HEAP_MODE_TLSF, 1,
         [](Heap *h, void *) { h->SepHeapMemArrayUseNum--; HeapErrorCheck(h); },
         "HeapErrorCheck Error : ヒープメモリ情報分離タイプの未使用情報の数が一致しません  HeapMemNum:3  ( Heap->SepHeapMemArrayLength - Heap->SepHeapMemArrayUseNum ):4", false},
        {"tlsf apart: user memory outside the chunk", HEAP_MODE_TLSF, 1,
         [](Heap *h, void *b) { static_cast<MemTag *>(b)->UserAddress = h->HeapMemList->UseAddress + h->HeapMemList->UseSize; HeapErrorCheck(h); },
         "HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = TRUE", true},
    };
    int n = 0;
    for (const ModeDamageCase &c : cases)
    {
        const std::string logName = "modedamage" + std::to_string(n++) + ".txt";
        // Each child has its own log and its own static arrays, and reaching std::exit(0) again
        // means the damage went unreported.
        EXPECT_EXIT(
            {
                std::string ln(logName);
                Log_SetUserFileName(std::wstring(ln.begin(), ln.end()).c_str());
                static MemTag tags[16];
                static HeapMemInfo chunks[4];
                Heap heap;
                Heap_Setup(&heap, c.mode, 16, 1, 0x100000, 0, FakeAlloc, FakeAddress, FakeSize, FakeFree,
                           nullptr, 0, c.apart, 16, tags, 4, chunks);
                Heap_AllocBlock(&heap, 8, 0, 0, "keep.cpp", 1, 0);
                void *b = Heap_AllocBlock(&heap, 48, 0, 0, "src/Victim.cpp", 777, 0);
                c.damage(&heap, b);
                std::exit(0);
            },
            ::testing::ExitedWithCode(-1), "")
            << c.name;
        const std::string log = NimbalTest::ReadTestFile(logName);
        EXPECT_NE(std::string::npos, log.find(c.message)) << c.name << "\n" << log;
        const bool named = log.find("file:src/Victim.cpp ") != std::string::npos &&
                           log.find("line:777") != std::string::npos;
        EXPECT_EQ(c.namesBlock, named) << c.name << "\n" << log;
    }
}

}  // namespace
