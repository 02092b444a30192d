/*
 * Copies bytes so that they end right before a no-access page, and counts faults that land in that
 * page. GuardPageReads sets and clears the two file-level globals through which the handler finds
 * that page, so only one watch can live at a time.
 */
#include "NmTestGuardedMemory.h"

#include <windows.h>

#include <cstring>

namespace NimbalTest {

namespace {

// The watched page and the reads it took; set while a GuardPageReads lives.
uint8_t *volatile WatchedPage = nullptr;
volatile LONG WatchedReads = 0;

LONG CALLBACK CountGuardPageRead(EXCEPTION_POINTERS *info)
{
    const EXCEPTION_RECORD *r = info->ExceptionRecord;
    uint8_t *page = WatchedPage;
    if (page == nullptr || r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    const auto *address = reinterpret_cast<const uint8_t *>(r->ExceptionInformation[1]);
    // Faults outside the watched page are left to the next handler.
    if (address < page || address >= page + kGuardPageSize)
        return EXCEPTION_CONTINUE_SEARCH;
    InterlockedIncrement(&WatchedReads);
    DWORD old = 0;
    // The page is read-only from here on, so the faulting read is retried and gets zeroes. Later
    // reads take no fault, so Count tells some reads from none rather than how many.
    VirtualProtect(page, kGuardPageSize, PAGE_READONLY, &old);
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

GuardedMemory::GuardedMemory(const std::vector<uint8_t> &data)
{
    // The data gets enough whole pages, plus one page as the guard. For example, 5000 bytes take 2
    // + 1 pages and Data starts 5000 bytes before the guard. With no data, Data is the guard page
    // itself.
    const size_t pages = (data.size() + kGuardPageSize - 1) / kGuardPageSize + 1;
    Base = static_cast<uint8_t *>(
        VirtualAlloc(nullptr, pages * kGuardPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!Base)
        return;
    Guard = Base + (pages - 1) * kGuardPageSize;
    DWORD old = 0;
    VirtualProtect(Guard, kGuardPageSize, PAGE_NOACCESS, &old);
    Data = Guard - data.size();
    if (!data.empty())
        std::memcpy(Data, data.data(), data.size());
}

GuardedMemory::~GuardedMemory()
{
    if (Base)
        VirtualFree(Base, 0, MEM_RELEASE);
}

GuardPageReads::GuardPageReads(const GuardedMemory &memory)
{
    WatchedReads = 0;
    WatchedPage = memory.Guard;
    handler_ = AddVectoredExceptionHandler(1, CountGuardPageRead);
}

GuardPageReads::~GuardPageReads()
{
    RemoveVectoredExceptionHandler(handler_);
    WatchedPage = nullptr;
}

int GuardPageReads::Count() const
{
    return int(WatchedReads);
}

}  // namespace NimbalTest
