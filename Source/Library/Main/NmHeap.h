// The engine heap: blocks served out of large chunks taken from the system through four
// callbacks, each block headed by a MemTag that names its owner (source file tail and
// line), with a 24-bit serial number, a 16-bit time stamp and guard areas of 0xAA around
// it. Free blocks are found by a two-level segregated fit (TLSF) in constant time, or by
// first fit in one address-ordered list (list mode, which can also place a block at the top
// of a free block). Tags and chunk records may instead live in caller-given arrays, for
// memory that must hold nothing but user data; the caller then holds the MemTag itself.
//
// Damage (a pointer without the tag's magic, a broken guard, a double free, inconsistent
// lists) is logged with its message and ends the program: no caller ever sees it as an
// error code.
#pragma once

#include "NmThread.h"

#include <cstdint>
#include <cstring>

namespace Nimbal {

struct Heap;
struct HeapMemInfo;

// Opaque record that SystemAlloc fills and the other callbacks read.
struct HeapSystemRecord
{
    uint64_t Words[4];
};

using HeapSystemAllocFunction = int (*)(int param, HeapSystemRecord *record, uint64_t size);
using HeapSystemAddressFunction = void *(*)(int param, HeapSystemRecord *record);
using HeapSystemSizeFunction = uint64_t (*)(int param, HeapSystemRecord *record);
using HeapSystemFreeFunction = void (*)(int param, HeapSystemRecord *record);

enum : uint8_t
{
    MEMTAG_FLAG_LINE_HIGH = 0x03,   // bits 16-17 of the line
    MEMTAG_FLAG_USED = 0x04,
    MEMTAG_FLAG_JOIN_NEXT = 0x08,   // the next tag is this block's neighbour in its chunk
    MEMTAG_FLAG_JOIN_PREV = 0x10,
    MEMTAG_FLAG_NO_DUMP = 0x20,
};

enum : int
{
    HEAP_MODE_LIST = 0,
    HEAP_MODE_TLSF = 1,
};

// The header of one block.
struct MemTag
{
    char MagicID[4];         // "NMEM"
    char Name[18];           // last 17 characters of the owner's file, "Free" or "NoName"
    uint8_t Flags;
    uint8_t FLI;
    uint8_t SLI;
    uint8_t IDHigh;
    uint16_t ID;
    uint16_t Time;
    uint16_t Line;
    uint64_t Size;           // to the start of the next block of the chunk
    uint8_t *AllocAddress;   // the block's memory when tags are kept apart
    uint8_t *UserAddress;
    uint64_t UserSize;
    MemTag *Prev;
    MemTag *Next;
    MemTag *ListPrev;
    MemTag *ListNext;
    Heap *Heap;
    HeapMemInfo *UseHeapMem;
};
static_assert(sizeof(MemTag) == 112, "the guard follows the tag at +112");

// One chunk.
struct HeapMemInfo
{
    uint64_t Address;
    uint64_t Size;
    uint8_t *AlignedAddress;
    uint64_t AlignedSize;
    uint8_t *UseAddress;
    uint64_t UseSize;
    uint64_t UseMemTagCount;
    MemTag *FirstTag;
    HeapMemInfo *Prev;
    HeapMemInfo *Next;
    int Flags;               // bit 0: the chunk came from SystemAlloc
    HeapSystemRecord SystemRecord;
};

constexpr int kTlsfFirstLevels = 64;
constexpr int kTlsfSecondLevels = 32;

struct Heap
{
    int AutoAlloc;
    uint64_t AutoAllocUnit;
    int SystemParam;
    HeapSystemAllocFunction SystemAlloc;
    HeapSystemAddressFunction SystemGetAddress;
    HeapSystemSizeFunction SystemGetSize;
    HeapSystemFreeFunction SystemFree;
    int Mode;
    uint64_t Aligned;
    uint32_t IdCounter;
    uint16_t Time;
    int UseSeparateInfo;
    int SepTagArrayLength;
    int SepTagArrayUseNum;
    MemTag *SepTagArray;
    MemTag *SpareTagList;
    int SepHeapMemArrayLength;
    int SepHeapMemArrayUseNum;
    HeapMemInfo *SepHeapMemArray;
    HeapMemInfo *SpareHeapMemList;
    HeapMemInfo *HeapMemList;
    int FreeTagNum;
    int64_t TotalFreeSize;
    MemTag *FirstTag;
    MemTag *LastTag;
    int UseTagNum;
    int64_t TotalUseSize;
    MemTag *UseTagFirst;
    MemTag *UseTagLast;
    CRIT_SECTION Lock;
    uint64_t FliBitmap;
    uint32_t SliBitmap[kTlsfFirstLevels];
    MemTag *FreeListHeads[kTlsfFirstLevels][kTlsfSecondLevels];
    MemTag *FreeListFirst;
    MemTag *FreeListLast;
};

// Block layout with tags in front: tag at T, guard at T + 112, user memory at the first
// aligned address at or above T + 132 with (U - T) stored at U - 4, trailing guard in the
// last 16 bytes of the block.
constexpr uint64_t kMemTagGuardOffset = 112;
constexpr uint64_t kMemTagGuardSize = 16;
constexpr uint64_t kMemTagUserMinOffset = 132;
constexpr uint64_t kHeapChunkHeaderSize = 128;
constexpr uint64_t kHeapMinChunkSize = 320;
constexpr uint64_t kHeapMinSplitRest = 192;   // a smaller rest stays inside the claimed block
constexpr uint8_t kMemGuardByte = 0xAA;

// Tags apart need both arrays; any mode other than list or TLSF is refused, and so is an
// alignment above 2^31 (others are rounded up to a multiple of 16).
int Heap_Setup(Heap *heap, int mode, uint64_t alignment, int autoAlloc, uint64_t autoAllocUnit,
               int systemParam, HeapSystemAllocFunction systemAlloc,
               HeapSystemAddressFunction systemGetAddress, HeapSystemSizeFunction systemGetSize,
               HeapSystemFreeFunction systemFree, void *chunkAddress, uint64_t chunkSize,
               int useSeparateInfo, int tagArrayLength, MemTag *tagArray,
               int heapMemArrayLength, HeapMemInfo *heapMemArray);
int Heap_AttachChunk(Heap *heap, void *address, uint64_t size);
// A block's user memory is aligned to the least common multiple of the alignment asked for (0:
// none) and the heap's own; null when that multiple passes 2^31 or the size passes 2^62.
void *Heap_AllocBlock(Heap *heap, uint64_t size, uint64_t alignment, int fromTop,
                      const char *name, int line, int notDumped);
void *ReallocMemory(void *pointer, int isTagPointer, uint64_t newSize, uint64_t alignment,
                    const char *name, int line);
int FreeMemory(void *pointer, int isTagPointer);
// Allocation (not from the top) and free of a user address for a heap whose owner runs every
// call on it under a lock of its own, as the engine allocator does with its two heaps: the
// heap's lock is not taken a second time. Everything else is as above.
void *Heap_AllocBlockHeld(Heap *heap, uint64_t size, uint64_t alignment, const char *name, int line,
                          int notDumped);
int FreeMemoryHeld(void *pointer);
uint64_t GetAllocSize(void *pointer, int isTagPointer);
// The tag of a block in use, checked (and stopping) as GetAllocSize checks it.
MemTag *Heap_UsedTagOf(void *pointer, int isTagPointer);
// Frees a block whose tag Heap_UsedTagOf gave, under the lock of an owner that serialises the
// heap: the guards are checked as FreeMemory checks them, then the block is released. Lets
// the engine allocator read the size it counts and free with one look-up and one check.
void Heap_FreeUsedTagHeld(MemTag *tag);
void Heap_SetClock(Heap *heap, int time);
int SubHeapMemory(Heap *heap, uint64_t chunkAddress);
int Heap_Release(Heap *heap);

// Consistency check and dump (never return on damage).
int HeapErrorCheck(Heap *heap);
int Heap_Dump(Heap *heap);
void Heap_PrintBlock(void *pointer, int isTagPointer);

// TLSF classes: first level = highest set bit, second level = the five bits below it.
int Heap_HighestSetBit(uint64_t value);
int Heap_LowestSetBit(uint64_t value);
int Heap_FirstLevel(uint64_t size);
int Heap_SecondLevel(uint64_t size);
// The search size that Heap_AllocBlock looks up for a request of u rounded bytes.
uint64_t Heap_SearchSize(const Heap *heap, uint64_t roundedSize, uint64_t alignment);

// Both guard areas of a block with its tag in front hold 0xAA.
bool Heap_TagGuardsIntact(const MemTag *tag);
// The tag of a user address (tags in front), without any check.
inline MemTag *Heap_TagOf(void *pointer, int isTagPointer)
{
    if (isTagPointer)
        return static_cast<MemTag *>(pointer);
    auto *user = static_cast<uint8_t *>(pointer);
    uint32_t back;
    std::memcpy(&back, user - 4, 4);
    return reinterpret_cast<MemTag *>(user - back);
}
// Asks for both cache lines of the tag of a user address (tags in front) ahead of their use.
inline void Heap_PrefetchTag(void *pointer)
{
    const auto *tag = reinterpret_cast<const uint8_t *>(Heap_TagOf(pointer, 0));
    __builtin_prefetch(tag);
    __builtin_prefetch(tag + 64);
}

// Logs the message (and the block's line when a block is given) and ends the program.
[[noreturn, gnu::cold, gnu::noinline]] void Heap_Stop(const wchar_t *message, MemTag *block);
[[noreturn, gnu::cold, gnu::noinline]] void Heap_StopFormatted(MemTag *block, const wchar_t *format, ...);

// Windows OS callbacks (param unused).
int Memory_SystemAlloc_Win(int param, HeapSystemRecord *record, uint64_t size);
void *Memory_SystemAddress_Win(int param, HeapSystemRecord *record);
uint64_t Memory_SystemSize_Win(int param, HeapSystemRecord *record);
void Memory_SystemFree_Win(int param, HeapSystemRecord *record);
// Ends the process at once with a failure code.
[[noreturn]] void Memory_StopProgram_Win();

}  // namespace Nimbal
