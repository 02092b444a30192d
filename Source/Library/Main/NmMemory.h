// The engine allocator: the one entry to memory for the whole engine.
//
// Every allocation carries the caller's source file and line, which the engine heap keeps
// in the block's tag, so blocks still allocated at shut-down can be listed with their
// owner. Use the NM_ALLOC family of macros, which pass __FILE__ and __LINE__.
#pragma once

#include <cstdint>

namespace Nimbal {

// Requests up to this many bytes go to the small heap, larger ones to the large heap.
constexpr uint64_t kSmallHeapLimit = 0x10000;

void *Memory_Alloc(uint64_t size, const char *file, int line);
// alignment 0 means the heap's 16; any other is served as its least common multiple with 16
// (24 as 48, 3 as 48, 64 as 64), and one whose multiple passes 2^31 gets null. notDumped 1 keeps
// the block out of every dump.
void *Memory_AllocAligned(uint64_t size, uint64_t alignment, const char *file, int line,
                          int notDumped);
void *Memory_Calloc(uint64_t size, const char *file, int line);
// A null pointer allocates. On failure (size 0 included) returns null and the old block
// stays valid and unchanged.
void *Memory_Realloc(void *pointer, uint64_t size, const char *file, int line);
// The alignment as for Memory_AllocAligned; a block that lacks it moves, even at the same size.
void *Memory_ReallocAligned(void *pointer, uint64_t size, uint64_t alignment, const char *file,
                            int line);
// A null pointer does nothing; anything that is not a live engine block ends the program.
void Memory_Free(void *pointer);

int Memory_GetBlockCount();
int64_t Memory_GetTotalSize();
// The largest size asked of the allocator (allocations and reallocations, served or refused)
// since the previous call; 0 when nothing was asked. Lets a reader's test see an allocation
// far larger than the reader's input before it becomes a failure in the field.
uint64_t Memory_TakeLargestRequest();
int Memory_LogTotals();
// Writes every live block to the log (the leak list at shut-down).
void Memory_DumpBlocks();
int Memory_CheckHeaps();
int Memory_SetupHeaps();
// Once per frame: advances the heap clock that new blocks record.
int Memory_UpdateHeapTime();
// End of shut-down: gives every chunk back to the system.
int Memory_ReleaseHeaps();

// A set of 64 records of one size in static storage, for records made and dropped at a high rate
// (one per open file): taking and giving one back claims or clears a bit, without a lock and
// without the heap, so an open in an otherwise empty engine maps no heap chunk. Past the 64,
// records come from the heap. Declare with NM_RECORD_POOL.
struct MEMORY_RECORD_POOL
{
    uint8_t *Records;
    uint64_t RecordSize;
    uint64_t Taken;  // bit i: record i is in use
};
constexpr int kRecordPoolSize = 64;

// A zeroed record, or null when neither the set nor the heap has room.
void *Memory_PoolTake(MEMORY_RECORD_POOL *pool, const char *file, int line);
// A null record does nothing.
void Memory_PoolGive(MEMORY_RECORD_POOL *pool, void *record);

// Diagnostics, all off at start.
// traceAll 1 logs every allocation, reallocation and free; otherwise traceSize < 0 logs
// every one and traceSize > 0 those of exactly that size (0: none, no block is that small).
void Memory_SetTrace(int traceAll, int64_t traceSize);
void Memory_SetLogTotals(int on);
void Memory_SetCheckEveryCall(int on);

}  // namespace Nimbal

#define NM_ALLOC(size) Nimbal::Memory_Alloc((size), __FILE__, __LINE__)
#define NM_ALLOC_ALIGNED(size, alignment) \
    Nimbal::Memory_AllocAligned((size), (alignment), __FILE__, __LINE__, 0)
#define NM_CALLOC(size) Nimbal::Memory_Calloc((size), __FILE__, __LINE__)
#define NM_REALLOC(pointer, size) Nimbal::Memory_Realloc((pointer), (size), __FILE__, __LINE__)
#define NM_FREE(pointer) Nimbal::Memory_Free(pointer)

// Defines a pool of records of the given type: static storage and its MEMORY_RECORD_POOL.
#define NM_RECORD_POOL(name, type)                                                   \
    alignas(16) static uint8_t name##Records[Nimbal::kRecordPoolSize][sizeof(type)]; \
    static Nimbal::MEMORY_RECORD_POOL name = {&name##Records[0][0], sizeof(type), 0}
#define NM_POOL_TAKE(pool) Nimbal::Memory_PoolTake((pool), __FILE__, __LINE__)
