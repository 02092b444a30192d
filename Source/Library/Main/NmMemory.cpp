// The engine allocator: owns the small and the large engine heap, counts live blocks and
// writes them to the log when an allocation fails and at shut-down (the leak list).
// Its heaps are reached only through it, under MemoryLock, so allocation and free leave the
// heaps' own locks alone: taking both would cost every pair four lock operations.
#include "NmMemory.h"

#include "NmHeap.h"
#include "NmLog.h"
#include "NmThread.h"
#include "NmTimer.h"

#include <cstring>

namespace Nimbal {

struct MemoryStateRecord
{
    Heap SmallHeap;
    Heap LargeHeap;
    CRIT_SECTION MemoryLock;
    int MemoryLockReady;
    int HeapsReady;
    int64_t TotalAllocSize;
    int AllocCount;
    int HeapClockStart;
    int MemTraceAll;
    int64_t MemTraceSize;
    int MemLogTotals;
    int MemCheckEveryCall;
    uint64_t LargestRequest;
};

static MemoryStateRecord MemoryState;

// Writing a trace line allocates in the log; those allocations are not traced again.
static thread_local int TraceDepth = 0;

constexpr uint64_t kSmallHeapGrowUnit = 0x400000;
constexpr uint64_t kLargeHeapGrowUnit = 0x2000000;

static void Lock();
static void Unlock();
static bool Traced(uint64_t size);
static void Trace(const char *what, void *pointer);
static void AfterChange();

void *Memory_Alloc(uint64_t size, const char *file, int line)
{
    return Memory_AllocAligned(size, 0, file, line, 0);
}

void *Memory_AllocAligned(uint64_t size, uint64_t alignment, const char *file, int line,
                          int notDumped)
{
    Lock();
    if (size > MemoryState.LargestRequest)
        MemoryState.LargestRequest = size;
    if (!MemoryState.HeapsReady)
        Memory_SetupHeaps();
    if (size == 0)
        size = 1;
    Heap *heap = size > kSmallHeapLimit ? &MemoryState.LargeHeap : &MemoryState.SmallHeap;
    void *p = Heap_AllocBlockHeld(heap, size, alignment, file, line, notDumped);
    if (p == nullptr)
    {
        Memory_DumpBlocks();
        Memory_CheckHeaps();
        Unlock();
        return nullptr;
    }
    if (Traced(size))
        Trace("mem alloc  ", p);
    MemoryState.TotalAllocSize += static_cast<int64_t>(size);  // the block's UserSize
    MemoryState.AllocCount++;
    AfterChange();
    Unlock();
    return p;
}

void *Memory_Calloc(uint64_t size, const char *file, int line)
{
    void *p = Memory_Alloc(size, file, line);
    if (p != nullptr && size != 0)
        std::memset(p, 0, size);
    return p;
}

void *Memory_Realloc(void *pointer, uint64_t size, const char *file, int line)
{
    return Memory_ReallocAligned(pointer, size, 0, file, line);
}

void *Memory_ReallocAligned(void *pointer, uint64_t size, uint64_t alignment, const char *file,
                            int line)
{
    if (pointer == nullptr)
        return Memory_AllocAligned(size, alignment, file, line, 0);
    Lock();
    if (size > MemoryState.LargestRequest)
        MemoryState.LargestRequest = size;
    const uint64_t old = GetAllocSize(pointer, 0);
    void *p = ReallocMemory(pointer, 0, size, alignment, file, line);
    if (p == nullptr)
    {
        Memory_DumpBlocks();
        Unlock();
        return nullptr;
    }
    MemoryState.TotalAllocSize += static_cast<int64_t>(GetAllocSize(p, 0)) - static_cast<int64_t>(old);
    if (Traced(size))
        Trace("mem realloc  ", p);
    AfterChange();
    Unlock();
    return p;
}

void Memory_Free(void *pointer)
{
    if (pointer == nullptr)
        return;
    // The block's tag is seldom in the cache: both its lines are asked for before the lock, whose
    // atomic operations would otherwise wait ahead of the misses.
    Heap_PrefetchTag(pointer);
    Lock();
    if (MemoryState.MemCheckEveryCall)
        Memory_CheckHeaps();
    MemTag *tag = Heap_UsedTagOf(pointer, 0);
    const uint64_t size = tag->UserSize;
    MemoryState.TotalAllocSize -= static_cast<int64_t>(size);
    MemoryState.AllocCount--;
    if (Traced(size))
        Trace("mem free  ", pointer);
    Heap_FreeUsedTagHeld(tag);
    if (MemoryState.MemLogTotals)
        Memory_LogTotals();
    Unlock();
}

int Memory_GetBlockCount()
{
    return MemoryState.AllocCount;
}

int64_t Memory_GetTotalSize()
{
    return MemoryState.TotalAllocSize;
}

uint64_t Memory_TakeLargestRequest()
{
    Lock();
    const uint64_t largest = MemoryState.LargestRequest;
    MemoryState.LargestRequest = 0;
    Unlock();
    return largest;
}

int Memory_LogTotals()
{
    return Log_FormatUtf16(L"\tTotal size:%d(%.3fkb)  Alloc num:%d",
                           static_cast<int>(MemoryState.TotalAllocSize),
                           static_cast<double>(MemoryState.TotalAllocSize) / 1024.0,
                           MemoryState.AllocCount);
}

void Memory_DumpBlocks()
{
    Lock();
    Log_AddUtf16(L"\n");
    Log_AddUtf16(L"Alloc memory dump\n");
    if (MemoryState.HeapsReady)
    {
        Heap_Dump(&MemoryState.SmallHeap);
        Heap_Dump(&MemoryState.LargeHeap);
    }
    Memory_LogTotals();
    Log_AddUtf16(L"\n");
    Unlock();
}

int Memory_CheckHeaps()
{
    Lock();
    if (MemoryState.HeapsReady)
    {
        HeapErrorCheck(&MemoryState.SmallHeap);
        HeapErrorCheck(&MemoryState.LargeHeap);
    }
    Unlock();
    return 0;
}

int Memory_SetupHeaps()
{
    Lock();
    if (!MemoryState.HeapsReady)
    {
        MemoryState.HeapsReady = 1;
        // Neither heap takes memory until its first allocation.
        const uint64_t units[2] = {kSmallHeapGrowUnit, kLargeHeapGrowUnit};
        Heap *heaps[2] = {&MemoryState.SmallHeap, &MemoryState.LargeHeap};
        for (int i = 0; i < 2; ++i)
            Heap_Setup(heaps[i], HEAP_MODE_TLSF, 16, 1, units[i], 0, Memory_SystemAlloc_Win,
                       Memory_SystemAddress_Win, Memory_SystemSize_Win, Memory_SystemFree_Win,
                       nullptr, 0, 0, 0, nullptr, 0, nullptr);
    }
    Unlock();
    return 0;
}

int Memory_UpdateHeapTime()
{
    Lock();
    const int now = GetMilliCount();
    if (MemoryState.HeapClockStart == 0)
        MemoryState.HeapClockStart = now;
    int64_t elapsed = static_cast<int64_t>(now) - MemoryState.HeapClockStart;
    if (now < MemoryState.HeapClockStart)
        elapsed += 0x7FFFFFFF;
    if (MemoryState.HeapsReady)
    {
        Heap_SetClock(&MemoryState.SmallHeap, static_cast<int>(elapsed / 1000));
        Heap_SetClock(&MemoryState.LargeHeap, static_cast<int>(elapsed / 1000));
    }
    Unlock();
    return 0;
}

int Memory_ReleaseHeaps()
{
    Lock();
    if (MemoryState.HeapsReady)
    {
        MemoryState.HeapsReady = 0;
        Heap_Release(&MemoryState.SmallHeap);
        Heap_Release(&MemoryState.LargeHeap);
        // Every block handed out is gone with its chunk.
        MemoryState.TotalAllocSize = 0;
        MemoryState.AllocCount = 0;
    }
    Unlock();
    return 0;
}

void *Memory_PoolTake(MEMORY_RECORD_POOL *pool, const char *file, int line)
{
    uint64_t taken = __atomic_load_n(&pool->Taken, __ATOMIC_RELAXED);
    while (taken != ~uint64_t(0))
    {
        const int index = __builtin_ctzll(~taken);
        if (__atomic_compare_exchange_n(&pool->Taken, &taken, taken | uint64_t(1) << index, true,
                                        __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        {
            uint8_t *record = pool->Records + uint64_t(index) * pool->RecordSize;
            std::memset(record, 0, pool->RecordSize);
            return record;
        }
    }
    return Memory_Calloc(pool->RecordSize, file, line);
}

void Memory_PoolGive(MEMORY_RECORD_POOL *pool, void *record)
{
    const uint8_t *p = static_cast<const uint8_t *>(record);
    const uint8_t *end = pool->Records + kRecordPoolSize * pool->RecordSize;
    if (p >= pool->Records && p < end)
    {
        const uint64_t index = uint64_t(p - pool->Records) / pool->RecordSize;
        __atomic_fetch_and(&pool->Taken, ~(uint64_t(1) << index), __ATOMIC_RELEASE);
        return;
    }
    Memory_Free(record);
}

void Memory_SetTrace(int traceAll, int64_t traceSize)
{
    MemoryState.MemTraceAll = traceAll;
    MemoryState.MemTraceSize = traceSize;
}

void Memory_SetLogTotals(int on)
{
    MemoryState.MemLogTotals = on;
}

void Memory_SetCheckEveryCall(int on)
{
    MemoryState.MemCheckEveryCall = on;
}

// The first allocation happens on the main thread before any other engine thread exists,
// so the lazy initialisation needs no guard of its own. The lock is taken here only, so its
// last-locker file is always this one: copying the path again on every allocation and free
// cost a third of the allocator's time.
static void Lock()
{
    if (!MemoryState.MemoryLockReady)
    {
        CritSection_Init(&MemoryState.MemoryLock);
        MemoryState.MemoryLockReady = 1;
    }
    CritSection_LockFromOneFile(&MemoryState.MemoryLock, __FILE__, __LINE__);
}

static void Unlock()
{
    CritSection_Unlock(&MemoryState.MemoryLock);
}

static bool Traced(uint64_t size)
{
    return MemoryState.MemTraceAll == 1 || MemoryState.MemTraceSize < 0 ||
           static_cast<int64_t>(size) == MemoryState.MemTraceSize;
}

static void Trace(const char *what, void *pointer)
{
    if (TraceDepth > 0 || (Heap_TagOf(pointer, 0)->Flags & MEMTAG_FLAG_NO_DUMP))
        return;
    TraceDepth++;
    Log_AddShiftJis(what);
    Heap_PrintBlock(pointer, 0);
    TraceDepth--;
}

static void AfterChange()
{
    if (MemoryState.MemLogTotals)
        Memory_LogTotals();
    if (MemoryState.MemCheckEveryCall)
        Memory_CheckHeaps();
}

}  // namespace Nimbal
