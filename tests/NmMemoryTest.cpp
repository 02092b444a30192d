// The engine allocator over its two heaps: routing, counters, reallocation, the totals
// line, the dump and the leak list written at shut-down.
#include "NmHeap.h"
#include "NmLog.h"
#include "NmMemory.h"

#include "NmTestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// Runs body with the log going to its own file without stamps; returns that file.
template <typename Body>
std::string Logged(const wchar_t *wideName, const std::string &name, Body body)
{
    // Closed before body so its output goes to the named file alone, and closed after so the file
    // is complete when read back; stamps are off so the text can be matched exactly.
    Log_CloseFile();
    Log_SetNoTimeStamp(1);
    Log_SetUserFileName(wideName);
    body();
    Log_CloseFile();
    Log_SetNoTimeStamp(0);
    Log_SetUserFileName(nullptr);
    return NimbalTest::ReadTestFile(name);
}

TEST(Memory, RoutesBySizeAndCounts)
{
    // Other tests may hold blocks, so the counters serve as a baseline and only differences are
    // checked.
    const int count = Memory_GetBlockCount();
    const int64_t total = Memory_GetTotalSize();
    void *small = NM_ALLOC(1);
    // 65536 shares the heap of a 1-byte block and 65537 does not, so the split between the heaps
    // lies between these two sizes.
    void *limit = NM_ALLOC(65536);
    void *large = NM_ALLOC(65537);
    EXPECT_EQ(Heap_TagOf(small, 0)->Heap, Heap_TagOf(limit, 0)->Heap);
    EXPECT_NE(Heap_TagOf(small, 0)->Heap, Heap_TagOf(large, 0)->Heap);
    EXPECT_EQ(count + 3, Memory_GetBlockCount());
    // User sizes are summed: 1 + 65536 + 65537 = 131074 bytes added.
    EXPECT_EQ(total + 1 + 65536 + 65537, Memory_GetTotalSize());
    // Reallocation changes only the total.
    large = NM_REALLOC(large, 70000);
    EXPECT_EQ(count + 3, Memory_GetBlockCount());
    // Growing from 65537 to 70000 adds 4463 to the total while the count stays.
    EXPECT_EQ(total + 1 + 65536 + 70000, Memory_GetTotalSize());
    NM_FREE(small);
    NM_FREE(limit);
    NM_FREE(large);
    // Freeing null is accepted and touches neither counter, as the checks below show.
    NM_FREE(nullptr);
    EXPECT_EQ(count, Memory_GetBlockCount());
    EXPECT_EQ(total, Memory_GetTotalSize());
}

TEST(Memory, ZeroSizesAndCalloc)
{
    const int64_t total = Memory_GetTotalSize();
    void *p = NM_ALLOC(0);
    ASSERT_NE(nullptr, p);
    // A zero-size request still yields a block, counted as one byte.
    EXPECT_EQ(total + 1, Memory_GetTotalSize());
    void *z = NM_CALLOC(0);
    ASSERT_NE(nullptr, z);
    // Filled with 0x5A and freed so that, if the next calloc reuses this memory, any byte it
    // failed to clear would show.
    auto *c = static_cast<uint8_t *>(NM_ALLOC(300));
    std::memset(c, 0x5A, 300);
    NM_FREE(c);
    auto *d = static_cast<uint8_t *>(NM_CALLOC(300));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(0, d[i]);
    void *fromNull = NM_REALLOC(nullptr, 10);
    EXPECT_NE(nullptr, fromNull);
    NM_FREE(fromNull);
    NM_FREE(d);
    NM_FREE(z);
    NM_FREE(p);
    // 0 means the heap check found no damage once every block is freed.
    EXPECT_EQ(0, Memory_CheckHeaps());
}

TEST(Memory, ReallocToZeroOrBeyondTheLimitFailsDumpsAndKeepsTheBlock)
{
    // Sizes near 2^64 would wrap when rounded up and seem to fit the old block.
    for (uint64_t size : {uint64_t(0), ~uint64_t(0) - 3, uint64_t(1) << 63, (uint64_t(1) << 62) + 1}) {
        SCOPED_TRACE(size);
        auto *p = static_cast<uint8_t *>(NM_ALLOC(5));
        std::memcpy(p, "keep", 5);
        // Taken after the allocation, so a failed reallocation must leave the total exactly here.
        const int64_t total = Memory_GetTotalSize();
        void *r = nullptr;
        const std::string log = Logged(L"realloc0.txt", "realloc0.txt", [&] { r = NM_REALLOC(p, size); });
        // A failed reallocation returns null, yet p stays valid with its old contents and size.
        EXPECT_EQ(nullptr, r);
        EXPECT_STREQ("keep", reinterpret_cast<char *>(p));
        EXPECT_EQ(total, Memory_GetTotalSize());
        EXPECT_EQ(5u, GetAllocSize(p, 0));
        // The dump comes first in the file: the byte-order mark, an empty line, then its header.
        EXPECT_EQ(0u, log.find("\xEF\xBB\xBF\r\nAlloc memory dump\r\n")) << log;
        EXPECT_NE(std::string::npos, log.find("data:[6b 65 65 70 00]"));
        // The failed call kept the block, so it must still be freed.
        NM_FREE(p);
    }
    EXPECT_EQ(0, Memory_CheckHeaps());
}

TEST(Memory, TotalsLineAndTraces)
{
    const std::string log = Logged(L"trace.txt", "trace.txt", [] {
        // Traces only blocks of user size 1234; the 99-byte block leaves no line.
        Memory_SetTrace(0, 1234);
        void *p = NM_ALLOC(1234);
        void *q = NM_ALLOC(99);          // another size: not traced
        p = NM_REALLOC(p, 1234);
        NM_FREE(q);
        NM_FREE(p);
        Memory_SetTrace(1, 0);
        // Made with the trace set to (1, 0) and a final argument of 1; neither its allocation nor
        // its free may appear, as the whole-log match below requires.
        void *hidden = Memory_AllocAligned(1234, 0, __FILE__, __LINE__, 1);
        NM_FREE(hidden);
        Memory_SetTrace(0, 0);
        Memory_LogTotals();
    });
    // regex_match covers the whole log: the mark, three trace lines for the 1234-byte block and
    // the totals line. 1234 / 1024 = 1.205, shown to three places.
    const std::regex pattern(
        "\xEF\xBB\xBF"
        "mem alloc  \tsize:.* user size:      1234\\(     1\\.205kb\\).*file:/NmMemoryTest\\.cpp .*\r\n"
        "mem realloc  \tsize:.* user size:      1234.*\r\n"
        "mem free  \tsize:.* user size:      1234.*\r\n"
        "\tTotal size:\\d+\\(\\d+\\.\\d{3}kb\\)  Alloc num:\\d+\r\n");
    EXPECT_TRUE(std::regex_match(log, pattern)) << log;
}

TEST(Memory, AlignedAllocations)
{
    for (uint64_t a : {16u, 32u, 64u, 256u, 4096u})
    {
        void *p = NM_ALLOC_ALIGNED(100, a);
        EXPECT_EQ(0u, reinterpret_cast<uint64_t>(p) % a) << a;
        NM_FREE(p);
    }
    EXPECT_EQ(0, Memory_CheckHeaps());
}

// Every alignment gives user memory aligned both as asked and to the heap's 16, or null when its
// arithmetic would wrap or pass the heap's bound; so do sizes near 2^64 whatever the alignment.
// After each, allocation or reallocation, with a small block already there, the heap check finds
// no damage. In a child: a heap the check finds damaged ends the program, and the child's output
// names the case it was on.
TEST(MemoryAlignment, OddHugeAndWrappingAlignmentsLeaveTheHeapWhole)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        uint64_t alignment;
        bool served;
    };
    // Where 16 does not divide the alignment the need widens: 24 calls for multiples of 48, 100
    // for multiples of 400.
    const Case cases[] = {
        {0, true}, {1, true}, {2, true}, {3, true}, {8, true}, {16, true}, {24, true}, {32, true},
        {40, true}, {100, true}, {4096, true}, {uint64_t(1) << 16, true}, {uint64_t(1) << 24, true},
        {uint64_t(1) << 31, true},
        // Its least common multiple with 16 passes 2^31, as do the rest.
        {0x7FFFFFFF, false}, {(uint64_t(1) << 31) + 16, false}, {uint64_t(1) << 32, false},
        {uint64_t(1) << 63, false}, {0xFFFFFFFFFFFFFFFF, false}, {0xC000000000000000, false},
        {0xAAAAAAAAAAAAAAA0, false},
    };
    // 40 is the size of the block reallocated: the same size with an alignment it lacks moves it.
    const std::vector<uint64_t> servedSizes = {1, 40, 100, 70000};
    const std::vector<uint64_t> hugeSizes = {~uint64_t(0), ~uint64_t(0) - 15, (uint64_t(1) << 62) + 1, uint64_t(1) << 63};
    // Runs the block in a child; on failure the log file it wrote is added to the message.
    EXPECT_EXIT(
        {
            Log_SetUserFileName(L"alignment.txt");
            int wrong = 0;
            auto expect = [&](const char *op, uint64_t alignment, uint64_t size, bool served, void *p) {
                const uint64_t address = reinterpret_cast<uint64_t>(p);
                // Alignment 0 asks for nothing beyond 16, and the guard keeps the modulo from
                // dividing by zero.
                const bool ok = served ? p != nullptr && address % 16 == 0 &&
                                             (alignment == 0 || address % alignment == 0)
                                       : p == nullptr;
                if (!ok)
                {
                    std::fprintf(stderr, "%s alignment 0x%llx size 0x%llx: %p\n", op,
                                 static_cast<unsigned long long>(alignment),
                                 static_cast<unsigned long long>(size), p);
                    wrong++;
                }
            };
            void *small = NM_ALLOC(24);
            for (const Case &c : cases)
            {
                for (const bool huge : {false, true})
                {
                    for (const uint64_t size : huge ? hugeSizes : servedSizes)
                    {
                        // Served only when the alignment is served and the size is an ordinary
                        // one.
                        const bool served = c.served && !huge;
                        // Printed before the calls, so if a heap check ends the child this is the
                        // last case line in its output.
                        std::fprintf(stderr, "case: alignment 0x%llx size 0x%llx\n",
                                     static_cast<unsigned long long>(c.alignment),
                                     static_cast<unsigned long long>(size));
                        void *p = Memory_AllocAligned(size, c.alignment, __FILE__, __LINE__, 0);
                        expect("alloc", c.alignment, size, served, p);
                        Memory_CheckHeaps();
                        NM_FREE(p);
                        Memory_CheckHeaps();

                        auto *old = static_cast<uint8_t *>(NM_ALLOC(40));
                        std::memcpy(old, "kept across the move", 21);
                        void *r = Memory_ReallocAligned(old, size, c.alignment, __FILE__, __LINE__);
                        expect("realloc", c.alignment, size, served, r);
                        const char *kept = static_cast<const char *>(r != nullptr ? r : old);
                        // Only the bytes the new size holds are compared: size 1 checks one byte,
                        // while huge sizes fail and compare all 21 bytes in old.
                        if (std::memcmp(kept, "kept across the move", size < 21 ? size : 21) != 0)
                        {
                            std::fprintf(stderr, "realloc alignment 0x%llx size 0x%llx: contents lost\n",
                                         static_cast<unsigned long long>(c.alignment),
                                         static_cast<unsigned long long>(size));
                            wrong++;
                        }
                        Memory_CheckHeaps();
                        NM_FREE(r != nullptr ? r : old);
                        Memory_CheckHeaps();
                    }
                }
            }
            NM_FREE(small);
            Memory_CheckHeaps();
            std::exit(wrong == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << NimbalTest::ReadTestFile("alignment.txt");
}

// Three lines on is the NM_ALLOC in LeakOneBlock, whose line the leak list must name.
constexpr int kLeakLine = __LINE__ + 3;
void *LeakOneBlock()
{
    void *kept = NM_ALLOC(24);
    std::memcpy(kept, "leaked on purpose", 18);
    return kept;
}

// A program that leaks one block and shuts down lists that block, with its file and line,
// in Log.txt.
TEST(MemoryLeakList, NamesTheLeakedBlock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaks one block, frees another, dumps, closes the log and releases the heaps; its
    // exit code, the block count after release, must be 0.
    EXPECT_EXIT(
        {
            Log_SetUserFileName(L"Log.txt");
            Log_SetupFile();
            LeakOneBlock();
            void *freed = NM_ALLOC(48);
            NM_FREE(freed);
            Memory_DumpBlocks();
            Log_CloseFile();
            Memory_ReleaseHeaps();
            std::exit(Memory_GetBlockCount());
        },
        ::testing::ExitedWithCode(0), "");
    const std::string log = NimbalTest::ReadTestFile("Log.txt");
    ASSERT_EQ(0u, log.find("\xEF\xBB\xBF"));
    const size_t dump = log.find("Alloc memory dump\r\n");
    ASSERT_NE(std::string::npos, dump) << log;
    const std::string list = log.substr(dump);
    // One line for the leaked block: index, sizes, the file and kLeakLine, an ID, a 16-digit hex
    // address and its data.
    const std::regex leak("\\d+:\tsize:\\s+\\d+\\(.*user size:        24\\(.*file:/NmMemoryTest\\.cpp\\s+line:" +
                          std::to_string(kLeakLine) + "\\s+ID:\\d+\\s+addr:[0-9a-f]{16}  data:\\[6c 65 61 6b.*\\]\r\n");
    EXPECT_TRUE(std::regex_search(list, leak)) << list;
    // The 48-byte block was freed before the dump, so it is absent.
    EXPECT_EQ(std::string::npos, list.find("user size:        48")) << list;
    // Exactly one block was alive at the dump.
    EXPECT_NE(std::string::npos, list.find("Alloc num:1\r\n")) << list;
}

}  // namespace
