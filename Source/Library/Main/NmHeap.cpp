// The engine heap: TLSF or first-fit list mode, tags in front of their blocks or kept in
// caller-given arrays.
#include "NmHeap.h"

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmFormat.h"
#include "NmLog.h"

#include <emmintrin.h>

#include <cstdarg>
#include <cstring>
#include <numeric>

namespace Nimbal {

// A heap failing to grow logs a message, and the log allocates; this stops that message
// from recursing when the system refuses every chunk.
static thread_local int HeapFailureLogDepth = 0;

static const char kMagic[4] = {'N', 'M', 'E', 'M'};
constexpr uint64_t kHeapMaxRequest = 1ull << 62;
// User memory lies at most 132 + alignment - 1 bytes behind its tag, and that back offset is kept
// in 32 bits. Below this bound and kHeapMaxRequest no size arithmetic of a request can wrap.
constexpr uint64_t kHeapMaxAlignment = 1ull << 31;
// With tags apart a free rest needs only one 16-byte unit to be worth its own tag.
constexpr uint64_t kHeapMinSplitRestApart = 16;

static uint64_t EffectiveAlignment(const Heap *heap, uint64_t alignment);

// What a heap's set-up fixed and its calls branch on. The engine allocator's heaps are always
// TLSF with tags in front and 16-byte alignment: its path is compiled for that shape, so the
// branches for the other arrangements drop out, and so do the reloads of the heap's settings
// that every byte written to a tag would otherwise force.
struct AnyHeapShape
{
    static bool Apart(const Heap *heap) { return heap->UseSeparateInfo != 0; }
    static bool List(const Heap *heap) { return heap->Mode == HEAP_MODE_LIST; }
    static uint64_t Alignment(const Heap *heap, uint64_t alignment) { return EffectiveAlignment(heap, alignment); }
};
struct EngineHeapShape
{
    static constexpr bool Apart(const Heap *) { return false; }
    static constexpr bool List(const Heap *) { return false; }
    static constexpr uint64_t Alignment(const Heap *, uint64_t) { return 16; }
    // Alignments that 16 already honours: 0 and the powers of two up to 16.
    static bool Fits(const Heap *heap, uint64_t alignment)
    {
        return heap->Mode == HEAP_MODE_TLSF && heap->UseSeparateInfo == 0 && heap->Aligned == 16 &&
               (alignment == 0 || (alignment <= 16 && 16 % alignment == 0));
    }
};

static uint64_t RoundUp(uint64_t value, uint64_t unit);
static uint64_t RoundDown(uint64_t value, uint64_t unit);
static bool Apart(const Heap *heap);
template <class S = AnyHeapShape>
static uint8_t *BlockBase(const Heap *heap, MemTag *tag);
template <class S = AnyHeapShape>
static uint8_t *FirstUserAddress(const Heap *heap, MemTag *tag, uint64_t alignment);
template <class S = AnyHeapShape>
static int64_t RoomAt(const Heap *heap, MemTag *tag, const uint8_t *user);
static bool MagicOk(const MemTag *tag);
template <class S = AnyHeapShape>
static void WriteGuards(const Heap *heap, MemTag *tag);
template <class S = AnyHeapShape>
static bool GuardsIntact(const Heap *heap, MemTag *tag);
static void NewId(Heap *heap, MemTag *tag);
static void SetName(MemTag *tag, const char *name);
static void SetFreeName(MemTag *tag);
template <class S = AnyHeapShape>
static MemTag *NewTag(Heap *heap, uint8_t *base);
static void ReturnSpareTag(Heap *heap, MemTag *tag);
static void FileFree(Heap *heap, MemTag *tag);
template <class S = AnyHeapShape>
static void UnfileFree(Heap *heap, MemTag *tag);
static void TagListInsertAfter(Heap *heap, MemTag *after, MemTag *tag);
static void TagListRemove(Heap *heap, MemTag *tag);
static void FreeListInsertAfter(Heap *heap, MemTag *after, MemTag *tag);
static void FreeListRemove(Heap *heap, MemTag *tag);
static void UsedListInsert(Heap *heap, MemTag *tag);
static void UsedListRemove(Heap *heap, MemTag *tag);
static MemTag *TlsfFind(Heap *heap, uint64_t searchSize);
// Run under the heap's lock, or under the lock of an owner that serialises the heap.
template <class S = AnyHeapShape>
static void *AllocCore(Heap *heap, uint64_t size, uint64_t alignment, int fromTop,
                       const char *name, int line, int notDumped, bool mayGrow);
static int FreeCore(void *pointer, int isTagPointer, bool lock);
template <class S = AnyHeapShape>
static void MarkUsed(Heap *heap, MemTag *tag, uint8_t *user, uint64_t size, const char *name,
                     int line, int notDumped);
template <class S = AnyHeapShape>
static void ClaimBlock(Heap *heap, MemTag *tag, uint8_t *user, uint64_t size, uint64_t rounded,
                       const char *name, int line, int notDumped, bool maySplit);
template <class S = AnyHeapShape>
static MemTag *ClaimFromTop(Heap *heap, MemTag *tag, uint8_t *user, uint64_t size,
                            uint64_t rounded, uint64_t alignment, const char *name, int line,
                            int notDumped);
template <class S = AnyHeapShape>
static void FreeUsedTag(Heap *heap, MemTag *tag);
template <class S = AnyHeapShape>
static void ReleaseBlock(Heap *heap, MemTag *tag, int inPlace);
__attribute__((noinline, cold)) static void *GrowAndAlloc(Heap *heap, uint64_t size, uint64_t alignment,
                                                          int fromTop, const char *name, int line, int notDumped);
// Both levels from one bit scan: every filing and every search classifies a size. Below the
// top bit, the five bits under it are (size - 2^fl) >> (fl - 5).
static void Classify(uint64_t size, int &fl, int &sl)
{
    fl = Heap_HighestSetBit(size);
    sl = fl < 5 ? 0 : static_cast<int>((size >> (fl - 5)) & (kTlsfSecondLevels - 1));
}
static void LogFailure(const wchar_t *text);
static void LogTooSmall(const wchar_t *format, uint64_t size, uint64_t minimum);
static void PrefetchNeighbours(const MemTag *tag);

int Heap_Setup(Heap *heap, int mode, uint64_t alignment, int autoAlloc, uint64_t autoAllocUnit,
               int systemParam, HeapSystemAllocFunction systemAlloc,
               HeapSystemAddressFunction systemGetAddress, HeapSystemSizeFunction systemGetSize,
               HeapSystemFreeFunction systemFree, void *chunkAddress, uint64_t chunkSize,
               int useSeparateInfo, int tagArrayLength, MemTag *tagArray,
               int heapMemArrayLength, HeapMemInfo *heapMemArray)
{
    std::memset(static_cast<void *>(heap), 0, sizeof(Heap));
    CritSection_Init(&heap->Lock);
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    heap->Aligned = alignment == 0 || alignment > kHeapMaxAlignment ? 16 : RoundUp(alignment, 16);
    heap->AutoAlloc = autoAlloc;
    heap->AutoAllocUnit = autoAllocUnit;
    heap->SystemParam = systemParam;
    heap->SystemAlloc = systemAlloc;
    heap->SystemGetAddress = systemGetAddress;
    heap->SystemGetSize = systemGetSize;
    heap->SystemFree = systemFree;
    heap->Mode = mode;
    heap->UseSeparateInfo = useSeparateInfo;
    if ((mode != HEAP_MODE_LIST && mode != HEAP_MODE_TLSF) || alignment > kHeapMaxAlignment)
    {
        CritSection_Unlock(&heap->Lock);
        return -1;
    }
    if (useSeparateInfo)
    {
        if (tagArrayLength < 1 || tagArray == nullptr || heapMemArrayLength < 1 || heapMemArray == nullptr)
        {
            CritSection_Unlock(&heap->Lock);
            return -1;
        }
        std::memset(static_cast<void *>(tagArray), 0, sizeof(MemTag) * static_cast<size_t>(tagArrayLength));
        std::memset(static_cast<void *>(heapMemArray), 0,
                    sizeof(HeapMemInfo) * static_cast<size_t>(heapMemArrayLength));
        for (int i = 0; i + 1 < tagArrayLength; ++i)
            tagArray[i].ListNext = &tagArray[i + 1];
        for (int i = 0; i + 1 < heapMemArrayLength; ++i)
            heapMemArray[i].Next = &heapMemArray[i + 1];
        heap->SepTagArrayLength = tagArrayLength;
        heap->SepTagArray = tagArray;
        heap->SpareTagList = tagArray;
        heap->SepHeapMemArrayLength = heapMemArrayLength;
        heap->SepHeapMemArray = heapMemArray;
        heap->SpareHeapMemList = heapMemArray;
    }
    int result = 0;
    if (chunkAddress != nullptr && chunkSize != 0)
        result = Heap_AttachChunk(heap, chunkAddress, chunkSize);
    CritSection_Unlock(&heap->Lock);
    return result;
}

int Heap_AttachChunk(Heap *heap, void *address, uint64_t size)
{
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    const bool apart = Apart(heap);
    // Both records must be there before the system is asked for memory.
    // A size near 2^64 would wrap in the request or the chunk's end and look small.
    if ((address != nullptr && size == 0) || size > kHeapMaxRequest ||
        (address != nullptr && reinterpret_cast<uint64_t>(address) + size < reinterpret_cast<uint64_t>(address)) ||
        (address == nullptr && (!heap->AutoAlloc || heap->SystemAlloc == nullptr)) ||
        (apart && (heap->SpareHeapMemList == nullptr || heap->SpareTagList == nullptr)))
    {
        CritSection_Unlock(&heap->Lock);
        return -1;
    }
    HeapSystemRecord system = {};
    int fromSystem = 0;
    uint64_t base = reinterpret_cast<uint64_t>(address);
    if (address == nullptr)
    {
        const uint64_t request = size < 0x100000 ? 0x100010 : RoundUp(size + 16, 16);
        if (heap->SystemAlloc(heap->SystemParam, &system, request) < 0)
        {
            LogFailure(L"ヒープ用メモリの確保に失敗しました\n");
            CritSection_Unlock(&heap->Lock);
            return -1;
        }
        base = reinterpret_cast<uint64_t>(heap->SystemGetAddress(heap->SystemParam, &system));
        size = heap->SystemGetSize(heap->SystemParam, &system);
        fromSystem = 1;
    }
    const uint64_t alignedAddress = RoundUp(base, 16);
    const uint64_t end = RoundDown(base + size, 16);
    const uint64_t alignedSize = end > alignedAddress ? end - alignedAddress : 0;
    // Tags apart need no room for records inside the chunk, but a block of 0 bytes has no
    // size class and could never be served.
    const uint64_t minimum = apart ? 16 : kHeapMinChunkSize;
    if (alignedSize < minimum)
    {
        LogTooSmall(L"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です\n", alignedSize, minimum);
        if (fromSystem)
            heap->SystemFree(heap->SystemParam, &system);
        CritSection_Unlock(&heap->Lock);
        return -1;
    }
    HeapMemInfo *chunk;
    if (apart)
    {
        chunk = heap->SpareHeapMemList;
        heap->SpareHeapMemList = chunk->Next;
        heap->SepHeapMemArrayUseNum++;
    }
    else
    {
        chunk = reinterpret_cast<HeapMemInfo *>(alignedAddress);
    }
    std::memset(static_cast<void *>(chunk), 0, sizeof(HeapMemInfo));
    chunk->Address = base;
    chunk->Size = size;
    chunk->AlignedAddress = reinterpret_cast<uint8_t *>(alignedAddress);
    chunk->AlignedSize = alignedSize;
    chunk->UseAddress = apart ? chunk->AlignedAddress : chunk->AlignedAddress + kHeapChunkHeaderSize;
    chunk->UseSize = RoundDown(base + size - reinterpret_cast<uint64_t>(chunk->UseAddress), 16);
    chunk->Flags = fromSystem;
    chunk->SystemRecord = system;
    chunk->Next = heap->HeapMemList;
    if (heap->HeapMemList != nullptr)
        heap->HeapMemList->Prev = chunk;
    heap->HeapMemList = chunk;

    MemTag *tag = NewTag(heap, chunk->UseAddress);
    SetFreeName(tag);
    tag->Heap = heap;
    NewId(heap, tag);
    tag->Time = heap->Time;
    tag->Size = chunk->UseSize;
    tag->UseHeapMem = chunk;
    WriteGuards(heap, tag);
    chunk->FirstTag = tag;
    TagListInsertAfter(heap, nullptr, tag);
    heap->FreeTagNum++;
    heap->TotalFreeSize += static_cast<int64_t>(tag->Size);
    if (heap->Mode == HEAP_MODE_LIST)
        FreeListInsertAfter(heap, nullptr, tag);
    else
        FileFree(heap, tag);
    CritSection_Unlock(&heap->Lock);
    return 0;
}

void *Heap_AllocBlock(Heap *heap, uint64_t size, uint64_t alignment, int fromTop,
                      const char *name, int line, int notDumped)
{
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    void *p = AllocCore(heap, size, alignment, fromTop, name, line, notDumped, true);
    CritSection_Unlock(&heap->Lock);
    return p;
}

// The engine allocator's path, taken by every engine allocation and free: compiled as one piece
// (flatten), since its calls from one small step to the next cost as much as the steps. Growth
// and the stops on damage stay calls.
__attribute__((flatten)) void *Heap_AllocBlockHeld(Heap *heap, uint64_t size, uint64_t alignment,
                                                   const char *name, int line, int notDumped)
{
    if (EngineHeapShape::Fits(heap, alignment))
        return AllocCore<EngineHeapShape>(heap, size, alignment, 0, name, line, notDumped, true);
    return AllocCore(heap, size, alignment, 0, name, line, notDumped, true);
}

void *ReallocMemory(void *pointer, int isTagPointer, uint64_t newSize, uint64_t alignment,
                    const char *name, int line)
{
    if (pointer == nullptr)
        return nullptr;
    MemTag *tag = Heap_TagOf(pointer, isTagPointer);
    if (!MagicOk(tag))
        Heap_Stop(L"ReallocMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています",
                  nullptr);
    Heap *heap = tag->Heap;
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    // Sizes and alignments near 2^64 would wrap when rounded and seem to fit the old block.
    const uint64_t a = EffectiveAlignment(heap, alignment);
    if (newSize == 0 || newSize > kHeapMaxRequest || a == 0)
    {
        CritSection_Unlock(&heap->Lock);
        return nullptr;
    }
    if (!(tag->Flags & MEMTAG_FLAG_USED))
        Heap_Stop(L"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました", tag);
    uint8_t *user = tag->UserAddress;
    // A different alignment than the block was made with cannot be kept in place.
    const bool aligned = reinterpret_cast<uint64_t>(user) % a == 0;
    if (newSize == tag->UserSize && aligned)
    {
        tag->Flags = static_cast<uint8_t>((tag->Flags & (MEMTAG_FLAG_JOIN_NEXT | MEMTAG_FLAG_JOIN_PREV)) |
                                          MEMTAG_FLAG_USED);
        SetName(tag, name);
        tag->Heap = heap;
        const int l = line < 0 ? 0 : line;
        tag->Line = static_cast<uint16_t>(l);
        tag->Flags |= static_cast<uint8_t>((l >> 16) & MEMTAG_FLAG_LINE_HIGH);
        NewId(heap, tag);
        tag->Time = heap->Time;
        CritSection_Unlock(&heap->Lock);
        return pointer;
    }
    if (!GuardsIntact(heap, tag))
        Heap_Stop(L"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます",
                  tag);
    const uint64_t u = RoundUp(newSize, a);
    const uint64_t room = static_cast<uint64_t>(RoomAt(heap, tag, user));
    MemTag *next = tag->Next;
    const bool nextFree = (tag->Flags & MEMTAG_FLAG_JOIN_NEXT) && next != nullptr &&
                          !(next->Flags & MEMTAG_FLAG_USED);
    if (aligned && (RoundDown(room, a) >= u || (nextFree && RoundDown(room + next->Size, a) >= u)))
    {
        ReleaseBlock(heap, tag, 1);
        ClaimBlock(heap, tag, user, newSize, u, name, line, 0, true);
        CritSection_Unlock(&heap->Lock);
        return pointer;
    }
    void *moved = AllocCore(heap, newSize, alignment, 0, name, line, 0, true);
    if (moved == nullptr)
    {
        CritSection_Unlock(&heap->Lock);
        return nullptr;
    }
    MemTag *movedTag = Heap_TagOf(moved, Apart(heap) ? 1 : 0);
    // A move to another alignment may land in a smaller block than the old room.
    const uint64_t movedRoom = static_cast<uint64_t>(RoomAt(heap, movedTag, movedTag->UserAddress));
    std::memcpy(movedTag->UserAddress, user, room < movedRoom ? room : movedRoom);
    FreeMemory(pointer, isTagPointer);
    CritSection_Unlock(&heap->Lock);
    return moved;
}

int FreeMemory(void *pointer, int isTagPointer)
{
    return FreeCore(pointer, isTagPointer, true);
}

int FreeMemoryHeld(void *pointer)
{
    return FreeCore(pointer, 0, false);
}

uint64_t GetAllocSize(void *pointer, int isTagPointer)
{
    return Heap_UsedTagOf(pointer, isTagPointer)->UserSize;
}

MemTag *Heap_UsedTagOf(void *pointer, int isTagPointer)
{
    MemTag *tag = Heap_TagOf(pointer, isTagPointer);
    // The tag's second line (links, guard) is needed soon: both lines are asked for together.
    __builtin_prefetch(reinterpret_cast<const uint8_t *>(tag) + 64);
    if (!MagicOk(tag))
        Heap_Stop(L"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています",
                  nullptr);
    if (!(tag->Flags & MEMTAG_FLAG_USED))
        Heap_Stop(L"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました", tag);
    return tag;
}

__attribute__((flatten)) void Heap_FreeUsedTagHeld(MemTag *tag)
{
    PrefetchNeighbours(tag);
    Heap *heap = tag->Heap;
    if (EngineHeapShape::Fits(heap, 0))
        FreeUsedTag<EngineHeapShape>(heap, tag);
    else
        FreeUsedTag(heap, tag);
}

template <class S>
static void FreeUsedTag(Heap *heap, MemTag *tag)
{
    if (!GuardsIntact<S>(heap, tag))
        Heap_Stop(L"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます",
                  tag);
    ReleaseBlock<S>(heap, tag, 0);
}

void Heap_SetClock(Heap *heap, int time)
{
    heap->Time = static_cast<uint16_t>(time);
}

int SubHeapMemory(Heap *heap, uint64_t chunkAddress)
{
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    HeapMemInfo *chunk;
    if (Apart(heap))
    {
        chunk = heap->HeapMemList;
        while (chunk != nullptr && chunk->Address != chunkAddress)
            chunk = chunk->Next;
        if (chunk == nullptr)
            Heap_StopFormatted(nullptr,
                          L"SubHeapMemory Error : 指定されたメモリアドレスを持つヒープメモリが見つかりません  HeapAddress:0x%016llx",
                          static_cast<unsigned long long>(chunkAddress));
    }
    else
    {
        chunk = reinterpret_cast<HeapMemInfo *>(RoundUp(chunkAddress, 16));
    }
    if (chunk->UseMemTagCount != 0)
        Heap_StopFormatted(nullptr,
                      L"SubHeapMemory Error : 使用しているメモリタグがある状態でヒープメモリを外そうとしました  HeapMemInfo->UseMemTagCount:%d",
                      static_cast<int>(chunk->UseMemTagCount));
    MemTag *tag = chunk->FirstTag;
    if (tag->Flags & MEMTAG_FLAG_USED)
        Heap_Stop(L"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用メモリタグでした", tag);
    if (tag->UseHeapMem != chunk)
        Heap_StopFormatted(nullptr,
                      L"SubHeapMemory Error : ヒープメモリを使用している先頭タグが使用しているヒープメモリ情報と一致しません MemTag->UseHeapMem:0x%016llx  HeapMemInfo:0x%016llx",
                      static_cast<unsigned long long>(reinterpret_cast<uint64_t>(tag->UseHeapMem)),
                      static_cast<unsigned long long>(reinterpret_cast<uint64_t>(chunk)));
    if (tag->Next != nullptr && tag->Next->UseHeapMem == chunk)
        Heap_Stop(L"SubHeapMemory Error : ヒープメモリを使用している使用メモリタグが二つ以上あります", nullptr);
    UnfileFree(heap, tag);
    TagListRemove(heap, tag);
    heap->FreeTagNum--;
    heap->TotalFreeSize -= static_cast<int64_t>(tag->Size);
    if (chunk->Prev != nullptr)
        chunk->Prev->Next = chunk->Next;
    else
        heap->HeapMemList = chunk->Next;
    if (chunk->Next != nullptr)
        chunk->Next->Prev = chunk->Prev;
    HeapSystemRecord system = chunk->SystemRecord;
    const bool fromSystem = (chunk->Flags & 1) != 0;
    if (Apart(heap))
    {
        // The free block's tag goes back too, or every detached chunk would use one up.
        ReturnSpareTag(heap, tag);
        std::memset(static_cast<void *>(chunk), 0, sizeof(HeapMemInfo));
        chunk->Next = heap->SpareHeapMemList;
        heap->SpareHeapMemList = chunk;
        heap->SepHeapMemArrayUseNum--;
    }
    // With tags in front the record lives inside the memory that is given back.
    if (fromSystem)
        heap->SystemFree(heap->SystemParam, &system);
    CritSection_Unlock(&heap->Lock);
    return 0;
}

int Heap_Release(Heap *heap)
{
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    HeapMemInfo *chunk = heap->HeapMemList;
    while (chunk != nullptr)
    {
        HeapMemInfo *next = chunk->Next;
        if (chunk->Flags & 1)
        {
            HeapSystemRecord system = chunk->SystemRecord;
            heap->SystemFree(heap->SystemParam, &system);
        }
        chunk = next;
    }
    CritSection_Unlock(&heap->Lock);
    CritSection_Delete(&heap->Lock);
    std::memset(static_cast<void *>(heap), 0, sizeof(Heap));
    return 0;
}

int Heap_HighestSetBit(uint64_t value)
{
    return value == 0 ? -1 : 63 - __builtin_clzll(value);
}

int Heap_LowestSetBit(uint64_t value)
{
    return value == 0 ? -1 : __builtin_ctzll(value);
}

int Heap_FirstLevel(uint64_t size)
{
    return Heap_HighestSetBit(size);
}

int Heap_SecondLevel(uint64_t size)
{
    int fl, sl;
    Classify(size, fl, sl);
    return sl;
}

uint64_t Heap_SearchSize(const Heap *heap, uint64_t roundedSize, uint64_t alignment)
{
    const uint64_t overhead = heap != nullptr && heap->UseSeparateInfo ? 0 : kHeapMinSplitRest;
    return RoundDown(roundedSize + overhead + 2 * alignment - 1, alignment);
}

bool Heap_TagGuardsIntact(const MemTag *tag)
{
    // Compared as whole words: every free and every resize checks both guards.
    static const uint8_t guard[kMemTagGuardSize] = {
        kMemGuardByte, kMemGuardByte, kMemGuardByte, kMemGuardByte, kMemGuardByte, kMemGuardByte,
        kMemGuardByte, kMemGuardByte, kMemGuardByte, kMemGuardByte, kMemGuardByte, kMemGuardByte,
        kMemGuardByte, kMemGuardByte, kMemGuardByte, kMemGuardByte};
    const auto *t = reinterpret_cast<const uint8_t *>(tag);
    return std::memcmp(t + kMemTagGuardOffset, guard, kMemTagGuardSize) == 0 &&
           std::memcmp(t + tag->Size - kMemTagGuardSize, guard, kMemTagGuardSize) == 0;
}

void Heap_Stop(const wchar_t *message, MemTag *block)
{
    Log_AddUtf16(message);
    Log_AddUtf16(L"\n");
    if (block != nullptr)
        Heap_PrintBlock(block, 1);
    Memory_StopProgram_Win();
}

void Heap_StopFormatted(MemTag *block, const wchar_t *format, ...)
{
    wchar_t text[1024];
    va_list args;
    va_start(args, format);
    CharStr_FormatCore(CHAR_FORMAT_UTF16LE, 1, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, text, 1024, format, args);
    va_end(args);
    Heap_Stop(text, block);
}

template <class S>
static void *AllocCore(Heap *heap, uint64_t size, uint64_t alignment, int fromTop,
                       const char *name, int line, int notDumped, bool mayGrow)
{
    // Sizes near 2^64 would wrap when rounded and be served by a tiny block.
    if (size == 0 || size > kHeapMaxRequest)
        return nullptr;
    const uint64_t a = S::Alignment(heap, alignment);
    if (a == 0)
        return nullptr;
    const uint64_t u = RoundUp(size, a);
    const bool apart = S::Apart(heap);
    if (apart && heap->SpareTagList == nullptr)
        return nullptr;
    MemTag *tag = nullptr;
    uint8_t *user = nullptr;
    bool top = false;
    if (S::List(heap) && !fromTop)
    {
        for (tag = heap->FreeListFirst; tag != nullptr; tag = tag->ListNext)
        {
            user = FirstUserAddress<S>(heap, tag, a);
            const int64_t room = RoomAt<S>(heap, tag, user);
            if (room >= 0 && RoundDown(static_cast<uint64_t>(room), a) >= u)
                break;
        }
    }
    else if (S::List(heap))
    {
        top = true;
        for (tag = heap->FreeListLast; tag != nullptr; tag = tag->ListPrev)
        {
            const uint64_t base = reinterpret_cast<uint64_t>(BlockBase<S>(heap, tag));
            const uint64_t lead = apart ? 0 : kMemTagUserMinOffset;
            const uint64_t tail = apart ? 0 : kMemTagGuardSize;
            if (tag->Size < u + lead + tail)
                continue;
            user = reinterpret_cast<uint8_t *>(RoundDown(base + tag->Size - u - tail, a));
            if (reinterpret_cast<uint64_t>(user) >= base + lead)
                break;
        }
    }
    else
    {
        tag = TlsfFind(heap, Heap_SearchSize(heap, u, a));
        if (tag != nullptr)
        {
            // Its size and its links may lie on two lines: both misses at once.
            __builtin_prefetch(&tag->Size);
            __builtin_prefetch(&tag->ListNext);
            uint8_t *base = BlockBase<S>(heap, tag);
            user = FirstUserAddress<S>(heap, tag, a);
            if (apart && tag->Size < static_cast<uint64_t>(user - base) + u)
                Heap_StopFormatted(nullptr, L"TLSF カテゴリ構造エラー 1  MemTag->Size %d",
                                   static_cast<int>(tag->Size));
            if (!apart && tag->Size < static_cast<uint64_t>(user - base) + u + kMemTagGuardSize)
                Heap_StopFormatted(nullptr, L"TLSF カテゴリ構造エラー 2  MemTag->Size %d",
                                   static_cast<int>(tag->Size));
        }
    }
    if (tag == nullptr)
        return mayGrow ? GrowAndAlloc(heap, size, alignment, fromTop, name, line, notDumped) : nullptr;
    if (top)
        tag = ClaimFromTop<S>(heap, tag, user, size, u, a, name, line, notDumped);
    else
        ClaimBlock<S>(heap, tag, user, size, u, name, line, notDumped, true);
    return apart ? static_cast<void *>(tag) : static_cast<void *>(user);
}

// The magic is checked before the lock is taken: it is what finds the heap.
static int FreeCore(void *pointer, int isTagPointer, bool lock)
{
    if (pointer == nullptr)
        return 0;
    MemTag *tag = Heap_TagOf(pointer, isTagPointer);
    if (!MagicOk(tag))
        Heap_Stop(L"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています",
                  nullptr);
    Heap *heap = tag->Heap;
    if (lock)
        CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    if (!GuardsIntact(heap, tag))
        Heap_Stop(L"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます",
                  tag);
    if (!(tag->Flags & MEMTAG_FLAG_USED))
        Heap_Stop(L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", tag);
    ReleaseBlock(heap, tag, 0);
    if (lock)
        CritSection_Unlock(&heap->Lock);
    return 0;
}

// Claiming and releasing a block read and write the tags of its neighbours in the tag list and
// in its free or used list, which lie elsewhere in the chunk and are seldom in the cache: asking
// for all of them at once lets their misses overlap instead of following one another.
static void PrefetchNeighbours(const MemTag *tag)
{
    // Each asks for the line of the very field that will be read, as a tag spans two or three
    // lines depending on where it starts.
    if (const MemTag *prev = tag->Prev)
    {
        __builtin_prefetch(&prev->Flags);
        __builtin_prefetch(&prev->ListNext);
    }
    if (const MemTag *next = tag->Next)
    {
        __builtin_prefetch(&next->Flags);
        __builtin_prefetch(&next->ListNext);
    }
    if (tag->ListPrev != nullptr)
        __builtin_prefetch(&tag->ListPrev->ListNext);
    if (tag->ListNext != nullptr)
        __builtin_prefetch(&tag->ListNext->ListPrev);
}

static void LogFailure(const wchar_t *text)
{
    if (HeapFailureLogDepth > 0)
        return;
    HeapFailureLogDepth++;
    Log_AddUtf16(text);
    HeapFailureLogDepth--;
}

static void LogTooSmall(const wchar_t *format, uint64_t size, uint64_t minimum)
{
    wchar_t text[256];
    CharStr_FormatN(CHAR_FORMAT_UTF16LE, 1, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, text, 256, format,
                    static_cast<int>(size), static_cast<int>(minimum));
    LogFailure(text);
}

// Units are nearly always powers of two (16, or an alignment): those take a mask, since a
// 64-bit division costs more than the rest of a small allocation's arithmetic together.
static uint64_t RoundUp(uint64_t value, uint64_t unit)
{
    if ((unit & (unit - 1)) == 0)
        return (value + unit - 1) & ~(unit - 1);
    return (value + unit - 1) / unit * unit;
}

static uint64_t RoundDown(uint64_t value, uint64_t unit)
{
    if ((unit & (unit - 1)) == 0)
        return value & ~(unit - 1);
    return value / unit * unit;
}

// A block is aligned both as its caller asks and to the heap's own alignment, which the heap check
// holds every block to: their least common multiple (for powers of two the larger). 0 refuses an
// alignment whose multiple passes kHeapMaxAlignment.
static uint64_t EffectiveAlignment(const Heap *heap, uint64_t alignment)
{
    const uint64_t own = heap->Aligned;
    if (alignment <= 1)
        return own;
    if (alignment > kHeapMaxAlignment)
        return 0;
    // Both factors are at most 2^31: the product cannot wrap.
    const uint64_t multiple = alignment / std::gcd(alignment, own) * own;
    return multiple > kHeapMaxAlignment ? 0 : multiple;
}

static bool Apart(const Heap *heap)
{
    return heap->UseSeparateInfo != 0;
}

// Where the block's memory starts: the tag itself, or the address the tag records.
template <class S>
static uint8_t *BlockBase(const Heap *heap, MemTag *tag)
{
    return S::Apart(heap) ? tag->AllocAddress : reinterpret_cast<uint8_t *>(tag);
}

template <class S>
static uint8_t *FirstUserAddress(const Heap *heap, MemTag *tag, uint64_t alignment)
{
    const uint64_t lead = S::Apart(heap) ? 0 : kMemTagUserMinOffset;
    return reinterpret_cast<uint8_t *>(
        RoundUp(reinterpret_cast<uint64_t>(BlockBase<S>(heap, tag)) + lead, alignment));
}

// Bytes the caller may use from user to the block's end (or its trailing guard).
template <class S>
static int64_t RoomAt(const Heap *heap, MemTag *tag, const uint8_t *user)
{
    const uint64_t tail = S::Apart(heap) ? 0 : kMemTagGuardSize;
    return static_cast<int64_t>(reinterpret_cast<uint64_t>(BlockBase<S>(heap, tag)) + tag->Size - tail) -
           static_cast<int64_t>(reinterpret_cast<uint64_t>(user));
}

static bool MagicOk(const MemTag *tag)
{
    return std::memcmp(tag->MagicID, kMagic, 4) == 0;
}

template <class S>
static void WriteGuards(const Heap *heap, MemTag *tag)
{
    if (S::Apart(heap))
        return;
    auto *t = reinterpret_cast<uint8_t *>(tag);
    std::memset(t + kMemTagGuardOffset, kMemGuardByte, kMemTagGuardSize);
    std::memset(t + tag->Size - kMemTagGuardSize, kMemGuardByte, kMemTagGuardSize);
}

template <class S>
static bool GuardsIntact(const Heap *heap, MemTag *tag)
{
    return S::Apart(heap) || Heap_TagGuardsIntact(tag);
}

static void NewId(Heap *heap, MemTag *tag)
{
    tag->IDHigh = static_cast<uint8_t>(heap->IdCounter >> 16);
    tag->ID = static_cast<uint16_t>(heap->IdCounter);
    heap->IdCounter++;
    if (heap->IdCounter >= 0x1000000)
        heap->IdCounter = 0;
}

// Every allocation names its tag after a source path of some 40 to 60 characters: the length
// is found sixteen bytes at a time, from aligned addresses, which never read past the page
// that holds the terminator.
static uint64_t NameLength(const char *name)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(name);
    const auto *block = reinterpret_cast<const __m128i *>(address & ~uintptr_t(15));
    const __m128i zero = _mm_setzero_si128();
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero))) >>
                    (address & 15);
    if (hits != 0)
        return static_cast<uint64_t>(__builtin_ctz(hits));
    for (;;)
    {
        ++block;
        hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(block), zero)));
        if (hits != 0)
            return static_cast<uint64_t>(reinterpret_cast<const char *>(block) + __builtin_ctz(hits) - name);
    }
}

static void SetName(MemTag *tag, const char *name)
{
    if (name == nullptr)
        name = "NoName";
    const uint64_t length = NameLength(name);
    static_assert(sizeof(tag->Name) == 18, "17 characters and the terminator");
    // The last 17 characters and the terminator fill the field; a shorter name is zero-padded.
    if (length >= 17)
    {
        std::memcpy(tag->Name, name + length - 17, 18);
        return;
    }
    std::memset(tag->Name, 0, sizeof(tag->Name));
    std::memcpy(tag->Name, name, length);
}

// Every split names its rest "Free": the field is copied whole from its image, without measuring.
static void SetFreeName(MemTag *tag)
{
    static const char kFreeName[18] = {'F', 'r', 'e', 'e'};
    std::memcpy(tag->Name, kFreeName, sizeof(tag->Name));
}

// Seven 16-byte stores, written out: every split clears a tag, and the compiler turns a memset
// or a loop of the 112 bytes into a string instruction whose start-up costs more than the
// stores, on some processors several times more.
static void ClearTag(MemTag *tag)
{
    static_assert(sizeof(MemTag) == 7 * 16, "a tag is seven 16-byte stores");
    auto *p = reinterpret_cast<__m128i *>(tag);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(p, zero);
    _mm_storeu_si128(p + 1, zero);
    _mm_storeu_si128(p + 2, zero);
    _mm_storeu_si128(p + 3, zero);
    _mm_storeu_si128(p + 4, zero);
    _mm_storeu_si128(p + 5, zero);
    _mm_storeu_si128(p + 6, zero);
}

// A cleared tag with its magic for the block starting at base: in place, or the next spare
// entry (the caller has made sure there is one).
template <class S>
static MemTag *NewTag(Heap *heap, uint8_t *base)
{
    MemTag *tag;
    if (S::Apart(heap))
    {
        tag = heap->SpareTagList;
        heap->SpareTagList = tag->ListNext;
        heap->SepTagArrayUseNum++;
    }
    else
    {
        tag = reinterpret_cast<MemTag *>(base);
    }
    ClearTag(tag);
    std::memcpy(tag->MagicID, kMagic, 4);
    tag->AllocAddress = S::Apart(heap) ? base : nullptr;
    return tag;
}

static void ReturnSpareTag(Heap *heap, MemTag *tag)
{
    ClearTag(tag);
    tag->ListNext = heap->SpareTagList;
    heap->SpareTagList = tag;
    heap->SepTagArrayUseNum--;
}

// TLSF only: list mode keeps its free list in tag-list order, and each caller knows where.
static void FileFree(Heap *heap, MemTag *tag)
{
    int fl, sl;
    Classify(tag->Size, fl, sl);
    tag->FLI = static_cast<uint8_t>(fl);
    tag->SLI = static_cast<uint8_t>(sl);
    tag->ListPrev = nullptr;
    tag->ListNext = heap->FreeListHeads[fl][sl];
    if (tag->ListNext != nullptr)
        tag->ListNext->ListPrev = tag;
    heap->FreeListHeads[fl][sl] = tag;
    heap->SliBitmap[fl] |= 1u << sl;
    heap->FliBitmap |= 1ull << fl;
}

template <class S>
static void UnfileFree(Heap *heap, MemTag *tag)
{
    if (S::List(heap))
    {
        FreeListRemove(heap, tag);
        return;
    }
    const int fl = tag->FLI;
    const int sl = tag->SLI;
    if (tag->ListPrev != nullptr)
        tag->ListPrev->ListNext = tag->ListNext;
    else
        heap->FreeListHeads[fl][sl] = tag->ListNext;
    if (tag->ListNext != nullptr)
        tag->ListNext->ListPrev = tag->ListPrev;
    tag->ListPrev = tag->ListNext = nullptr;
    if (heap->FreeListHeads[fl][sl] == nullptr)
    {
        heap->SliBitmap[fl] &= ~(1u << sl);
        if (heap->SliBitmap[fl] == 0)
            heap->FliBitmap &= ~(1ull << fl);
    }
}

// The tag list, the used list and the list-mode free list link the same way through
// different fields.
template <MemTag *MemTag::*Prev, MemTag *MemTag::*Next, MemTag *Heap::*First, MemTag *Heap::*Last>
struct TagChain
{
    // after null inserts at the front of the list.
    static void InsertAfter(Heap *heap, MemTag *after, MemTag *tag)
    {
        tag->*Prev = after;
        tag->*Next = after != nullptr ? after->*Next : heap->*First;
        if (tag->*Next != nullptr)
            (tag->*Next)->*Prev = tag;
        else
            heap->*Last = tag;
        if (after != nullptr)
            after->*Next = tag;
        else
            heap->*First = tag;
    }

    static void Remove(Heap *heap, MemTag *tag)
    {
        if (tag->*Prev != nullptr)
            (tag->*Prev)->*Next = tag->*Next;
        else
            heap->*First = tag->*Next;
        if (tag->*Next != nullptr)
            (tag->*Next)->*Prev = tag->*Prev;
        else
            heap->*Last = tag->*Prev;
        tag->*Prev = tag->*Next = nullptr;
    }
};
using TagList = TagChain<&MemTag::Prev, &MemTag::Next, &Heap::FirstTag, &Heap::LastTag>;
using UsedList = TagChain<&MemTag::ListPrev, &MemTag::ListNext, &Heap::UseTagFirst, &Heap::UseTagLast>;
using FreeList = TagChain<&MemTag::ListPrev, &MemTag::ListNext, &Heap::FreeListFirst, &Heap::FreeListLast>;

static void TagListInsertAfter(Heap *heap, MemTag *after, MemTag *tag)
{
    TagList::InsertAfter(heap, after, tag);
}

static void TagListRemove(Heap *heap, MemTag *tag)
{
    TagList::Remove(heap, tag);
}

static void FreeListInsertAfter(Heap *heap, MemTag *after, MemTag *tag)
{
    FreeList::InsertAfter(heap, after, tag);
}

static void FreeListRemove(Heap *heap, MemTag *tag)
{
    FreeList::Remove(heap, tag);
}

// The nearest block before tag in the tag list that has (or lacks) the in-use flag.
static MemTag *NearestBefore(MemTag *tag, bool used)
{
    MemTag *before = tag->Prev;
    while (before != nullptr && ((before->Flags & MEMTAG_FLAG_USED) != 0) != used)
        before = before->Prev;
    return before;
}

// The used list keeps tag-list order, so dumps list blocks as they lie in memory.
static void UsedListInsert(Heap *heap, MemTag *tag)
{
    UsedList::InsertAfter(heap, NearestBefore(tag, true), tag);
}

static void UsedListRemove(Heap *heap, MemTag *tag)
{
    UsedList::Remove(heap, tag);
}

// Starts one class above the search size's own, so any block found is large enough.
static MemTag *TlsfFind(Heap *heap, uint64_t searchSize)
{
    int fl, sl;
    Classify(searchSize, fl, sl);
    sl++;
    if (sl >= kTlsfSecondLevels)
    {
        sl = 0;
        fl++;
    }
    if (fl >= kTlsfFirstLevels)
        return nullptr;
    const uint32_t inLevel = heap->SliBitmap[fl] & (~0u << sl);
    if (inLevel != 0)
        return heap->FreeListHeads[fl][Heap_LowestSetBit(inLevel)];
    if (fl + 1 >= kTlsfFirstLevels)
        return nullptr;
    const uint64_t above = heap->FliBitmap & (~0ull << (fl + 1));
    if (above == 0)
        return nullptr;
    const int f = Heap_LowestSetBit(above);
    return heap->FreeListHeads[f][Heap_LowestSetBit(heap->SliBitmap[f])];
}

// Tags a block that has left its free list as in use at user, and files it in the used list.
template <class S>
static void MarkUsed(Heap *heap, MemTag *tag, uint8_t *user, uint64_t size, const char *name,
                     int line, int notDumped)
{
    heap->UseTagNum++;
    tag->UseHeapMem->UseMemTagCount++;
    tag->UserSize = size;
    tag->UserAddress = user;
    if (!S::Apart(heap))
    {
        const uint32_t back = static_cast<uint32_t>(user - reinterpret_cast<uint8_t *>(tag));
        std::memcpy(user - 4, &back, 4);
    }
    const int l = line < 0 ? 0 : line;
    tag->Flags = static_cast<uint8_t>((tag->Flags & (MEMTAG_FLAG_JOIN_NEXT | MEMTAG_FLAG_JOIN_PREV)) |
                                      MEMTAG_FLAG_USED | (notDumped ? MEMTAG_FLAG_NO_DUMP : 0) |
                                      ((l >> 16) & MEMTAG_FLAG_LINE_HIGH));
    std::memcpy(tag->MagicID, kMagic, 4);
    SetName(tag, name);
    tag->Heap = heap;
    tag->Line = static_cast<uint16_t>(l);
    NewId(heap, tag);
    tag->Time = heap->Time;
    UsedListInsert(heap, tag);
}

// Claims the free block tag at user and splits off what lies behind the request when it
// is large enough for a block of its own.
template <class S>
static void ClaimBlock(Heap *heap, MemTag *tag, uint8_t *user, uint64_t size, uint64_t rounded,
                       const char *name, int line, int notDumped, bool maySplit)
{
    PrefetchNeighbours(tag);
    const bool apart = S::Apart(heap);
    uint8_t *base = BlockBase<S>(heap, tag);
    uint8_t *rest = apart ? user + rounded
                          : reinterpret_cast<uint8_t *>(
                                RoundUp(reinterpret_cast<uint64_t>(user) + rounded + kMemTagGuardSize, 16));
    const uint64_t end = reinterpret_cast<uint64_t>(base) + tag->Size;
    if (!apart && maySplit)
    {
        // Where the rest's tag and leading guard will be written, most often cold memory.
        __builtin_prefetch(rest, 1);
        __builtin_prefetch(rest + 64, 1);
    }
    // In list mode the rest takes the claimed block's place in the free list.
    MemTag *freeBefore = tag->ListPrev;
    UnfileFree<S>(heap, tag);
    MarkUsed<S>(heap, tag, user, size, name, line, notDumped);

    const uint64_t restSize = end - reinterpret_cast<uint64_t>(rest);
    // With tags apart a realloc in place may find no spare tag; the rest then stays inside.
    const bool split = maySplit && restSize >= (apart ? kHeapMinSplitRestApart : kHeapMinSplitRest) &&
                       (!apart || heap->SpareTagList != nullptr);
    if (split)
    {
        MemTag *restTag = NewTag<S>(heap, rest);
        SetFreeName(restTag);
        restTag->Heap = heap;
        NewId(heap, restTag);
        restTag->Time = heap->Time;
        restTag->UseHeapMem = tag->UseHeapMem;
        restTag->Size = restSize;
        restTag->Flags = static_cast<uint8_t>(MEMTAG_FLAG_JOIN_PREV | (tag->Flags & MEMTAG_FLAG_JOIN_NEXT));
        // The rest ends where the claimed block ended, on the trailing guard that block already
        // had: only its leading guard is new. Writing the other again would cost a line of cold
        // memory on every split, and would hide damage a heap check could still find.
        if (!apart)
            std::memset(reinterpret_cast<uint8_t *>(restTag) + kMemTagGuardOffset, kMemGuardByte,
                        kMemTagGuardSize);
        TagListInsertAfter(heap, tag, restTag);
        tag->Flags |= MEMTAG_FLAG_JOIN_NEXT;
        if (S::List(heap))
            FreeListInsertAfter(heap, freeBefore, restTag);
        else
            FileFree(heap, restTag);
        tag->Size = static_cast<uint64_t>(rest - base);
    }
    else
    {
        heap->FreeTagNum--;
    }
    WriteGuards<S>(heap, tag);
    heap->TotalFreeSize -= static_cast<int64_t>(tag->Size);
    heap->TotalUseSize += static_cast<int64_t>(tag->Size);
}

// List mode: the used block goes at the top of the free block tag, the front stays free.
// Returns the used block's tag.
template <class S>
static MemTag *ClaimFromTop(Heap *heap, MemTag *tag, uint8_t *user, uint64_t size,
                            uint64_t rounded, uint64_t alignment, const char *name, int line,
                            int notDumped)
{
    const bool apart = S::Apart(heap);
    const uint64_t base = reinterpret_cast<uint64_t>(BlockBase<S>(heap, tag));
    const uint64_t usedBase =
        apart ? reinterpret_cast<uint64_t>(user)
              : RoundDown(reinterpret_cast<uint64_t>(user) - kMemTagUserMinOffset, alignment);
    // With an alignment above 16 the rounded-down tag can fall below the free block's start;
    // that leaves no front at all.
    const int64_t front = static_cast<int64_t>(usedBase) - static_cast<int64_t>(base);
    if (front < static_cast<int64_t>(apart ? kHeapMinSplitRestApart : kHeapMinSplitRest))
    {
        ClaimBlock<S>(heap, tag, user, size, rounded, name, line, notDumped, false);
        return tag;
    }
    const uint64_t end = base + tag->Size;
    MemTag *used = NewTag<S>(heap, reinterpret_cast<uint8_t *>(usedBase));
    used->UseHeapMem = tag->UseHeapMem;
    used->Size = end - usedBase;
    used->Flags = static_cast<uint8_t>(MEMTAG_FLAG_JOIN_PREV | (tag->Flags & MEMTAG_FLAG_JOIN_NEXT));
    tag->Size = static_cast<uint64_t>(front);
    tag->Flags |= MEMTAG_FLAG_JOIN_NEXT;
    TagListInsertAfter(heap, tag, used);
    MarkUsed<S>(heap, used, user, size, name, line, notDumped);
    WriteGuards<S>(heap, tag);
    WriteGuards<S>(heap, used);
    heap->TotalFreeSize -= static_cast<int64_t>(used->Size);
    heap->TotalUseSize += static_cast<int64_t>(used->Size);
    return used;
}

template <class S>
static void ReleaseBlock(Heap *heap, MemTag *tag, int inPlace)
{
    const bool list = S::List(heap);
    HeapMemInfo *chunk = tag->UseHeapMem;
    heap->UseTagNum--;
    chunk->UseMemTagCount--;
    heap->FreeTagNum++;
    heap->TotalUseSize -= static_cast<int64_t>(tag->Size);
    heap->TotalFreeSize += static_cast<int64_t>(tag->Size);
    tag->Flags &= static_cast<uint8_t>(~MEMTAG_FLAG_USED);
    UsedListRemove(heap, tag);

    MemTag *block = tag;
    bool merged = false;
    if (!inPlace && (tag->Flags & MEMTAG_FLAG_JOIN_PREV) && !(tag->Prev->Flags & MEMTAG_FLAG_USED))
    {
        // In list mode the previous block keeps its place in the free list.
        MemTag *prev = tag->Prev;
        if (!list)
            UnfileFree<S>(heap, prev);
        prev->Size += tag->Size;
        prev->Flags = static_cast<uint8_t>((prev->Flags & ~MEMTAG_FLAG_JOIN_NEXT) |
                                           (tag->Flags & MEMTAG_FLAG_JOIN_NEXT));
        TagListRemove(heap, tag);
        heap->FreeTagNum--;
        if (S::Apart(heap))
            ReturnSpareTag(heap, tag);
        block = prev;
        merged = true;
    }
    if ((block->Flags & MEMTAG_FLAG_JOIN_NEXT) && !(block->Next->Flags & MEMTAG_FLAG_USED))
    {
        MemTag *next = block->Next;
        MemTag *freeBefore = next->ListPrev;
        UnfileFree<S>(heap, next);
        if (list && !merged)
            FreeListInsertAfter(heap, freeBefore, block);
        block->Size += next->Size;
        block->Flags = static_cast<uint8_t>((block->Flags & ~MEMTAG_FLAG_JOIN_NEXT) |
                                            (next->Flags & MEMTAG_FLAG_JOIN_NEXT));
        TagListRemove(heap, next);
        heap->FreeTagNum--;
        if (S::Apart(heap))
            ReturnSpareTag(heap, next);
        merged = true;
    }
    if (!list)
        FileFree(heap, block);
    else if (!merged)
        FreeListInsertAfter(heap, NearestBefore(block, false), block);
    if (chunk->UseMemTagCount == 0 && !inPlace && (chunk->Flags & 1))
        SubHeapMemory(heap, chunk->Address);
}

// Grows by one system chunk large enough that the search for this request then succeeds.
// In TLSF mode the free block of the new chunk must lie at or above the class one above
// the search size's own, so the grow amount is raised (at least once) until it reaches
// the smallest size of that class; in list mode it must hold the block's tag and guards.
static void *GrowAndAlloc(Heap *heap, uint64_t size, uint64_t alignment, int fromTop,
                          const char *name, int line, int notDumped)
{
    if (!heap->AutoAlloc)
        return nullptr;
    const uint64_t a = EffectiveAlignment(heap, alignment);
    if (a == 0)
        return nullptr;
    const uint64_t u = RoundUp(size, a);
    uint64_t f = u;
    if (heap->Mode == HEAP_MODE_TLSF)
    {
        const uint64_t searchSize = Heap_SearchSize(heap, u, a);
        int fl, sl;
        Classify(searchSize, fl, sl);
        sl++;
        if (sl >= kTlsfSecondLevels)
        {
            sl = 0;
            fl++;
        }
        if (fl >= 63)
            return nullptr;
        const uint64_t classMin = (1ull << fl) + (static_cast<uint64_t>(sl) << (fl - 5));
        do
        {
            const uint64_t step = f / 100 > 0x100000 ? f / 100 : 0x100000;
            if (f > UINT64_MAX / 2 - step)
                return nullptr;
            f += step;
        } while (f < classMin + kHeapChunkHeaderSize + 2 * kMemTagGuardSize);
    }
    else
    {
        f += kHeapChunkHeaderSize + kMemTagUserMinOffset + kMemTagGuardSize + a;
    }
    for (uint64_t unit = heap->AutoAllocUnit;; unit /= 2)
    {
        // The retry may not grow again: a chunk that still cannot serve would repeat forever.
        uint64_t total;
        if (!__builtin_add_overflow(f, unit, &total) && Heap_AttachChunk(heap, nullptr, total) == 0)
            return AllocCore(heap, size, alignment, fromTop, name, line, notDumped, false);
        if (unit / 2 < 0x100000)
            return nullptr;
    }
}

}  // namespace Nimbal
