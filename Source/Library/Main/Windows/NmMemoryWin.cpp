// System memory for the engine heaps: whole chunks committed read-write.
#include "NmHeap.h"

#include "NmWinAPI.h"

namespace Nimbal {

// The record keeps the address in Words[0] and, in Words[1], the region size that VirtualQuery
// reports, which is whole pages and may exceed the requested size.
int Memory_SystemAlloc_Win(int, HeapSystemRecord *record, uint64_t size)
{
    WinApi_EnsureLoaded();
    void *p = WinApi.VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr)
        return -1;
    MEMORY_BASIC_INFORMATION info;
    // A failed query releases the fresh region so it does not leak before -1 is returned.
    if (WinApi.VirtualQuery(p, &info, sizeof(info)) == 0)
    {
        WinApi.VirtualFree(p, 0, MEM_RELEASE);
        return -1;
    }
    record->Words[0] = reinterpret_cast<uint64_t>(p);
    record->Words[1] = static_cast<uint64_t>(info.RegionSize);
    return 0;
}

void *Memory_SystemAddress_Win(int, HeapSystemRecord *record)
{
    return reinterpret_cast<void *>(record->Words[0]);
}

uint64_t Memory_SystemSize_Win(int, HeapSystemRecord *record)
{
    return record->Words[1];
}

void Memory_SystemFree_Win(int, HeapSystemRecord *record)
{
    WinApi_EnsureLoaded();
    WinApi.VirtualFree(reinterpret_cast<void *>(record->Words[0]), 0, MEM_RELEASE);
}

void Memory_StopProgram_Win()
{
    WinApi_EnsureLoaded();
    // The exit code is -1 cast to UINT, 0xFFFFFFFF; ExitProcess does not return.
    WinApi.ExitProcess(static_cast<UINT>(-1));
    __builtin_unreachable();
}

}  // namespace Nimbal
