// The engine allocator (interim system-heap path until the engine heap lands).
#include "NmMemory.h"

#include <cstdlib>
#include <cstring>

namespace Nimbal {

struct InterimHeader
{
    uint64_t Size;
    uint64_t Pad;
};

struct MemoryStateRecord
{
    int64_t TotalAllocSize;
    int AllocCount;
};

static MemoryStateRecord MemoryState;

void *Memory_Alloc(uint64_t size, const char *file, int line)
{
    return Memory_AllocAligned(size, 0, file, line, 0);
}

void *Memory_AllocAligned(uint64_t size, uint64_t, const char *, int, int)
{
    if (size == 0)
        size = 1;
    auto *h = static_cast<InterimHeader *>(std::malloc(size + sizeof(InterimHeader)));
    if (h == nullptr)
        return nullptr;
    h->Size = size;
    MemoryState.TotalAllocSize += static_cast<int64_t>(size);
    MemoryState.AllocCount++;
    return h + 1;
}

void *Memory_Calloc(uint64_t size, const char *file, int line)
{
    void *p = Memory_Alloc(size, file, line);
    if (p != nullptr)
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
    if (size == 0)
        return nullptr;
    auto *h = static_cast<InterimHeader *>(pointer) - 1;
    const uint64_t old = h->Size;
    auto *n = static_cast<InterimHeader *>(std::realloc(h, size + sizeof(InterimHeader)));
    if (n == nullptr)
        return nullptr;
    n->Size = size;
    MemoryState.TotalAllocSize += static_cast<int64_t>(size) - static_cast<int64_t>(old);
    return n + 1;
}

void Memory_Free(void *pointer)
{
    if (pointer == nullptr)
        return;
    auto *h = static_cast<InterimHeader *>(pointer) - 1;
    MemoryState.TotalAllocSize -= static_cast<int64_t>(h->Size);
    MemoryState.AllocCount--;
    std::free(h);
}

int Memory_GetBlockCount() { return MemoryState.AllocCount; }
int64_t Memory_GetTotalSize() { return MemoryState.TotalAllocSize; }
int Memory_LogTotals() { return 0; }
void Memory_DumpBlocks() {}
int Memory_CheckHeaps() { return 0; }
int Memory_SetupHeaps() { return 0; }
int Memory_UpdateHeapTime() { return 0; }
int Memory_ReleaseHeaps() { return 0; }
void Memory_SetTrace(int, int64_t) {}
void Memory_SetLogTotals(int) {}
void Memory_SetCheckEveryCall(int) {}

}  // namespace Nimbal
