// The engine heap (TLSF mode, tags in front of their blocks).
#include "NmHeap.h"

#include "NmChar.h"
#include "NmFormat.h"
#include "NmLog.h"

#include <cstdarg>
#include <cstring>

namespace Nimbal {

// A heap failing to grow logs a message, and the log allocates; this stops that message
// from recursing when the system refuses every chunk.
static thread_local int HeapFailureLogDepth = 0;

static const char kMagic[4] = {'N', 'M', 'E', 'M'};
constexpr uint64_t kHeapMaxRequest = 1ull << 62;

static uint64_t RoundUp(uint64_t value, uint64_t unit);
static uint64_t RoundDown(uint64_t value, uint64_t unit);
static uint64_t EffectiveAlignment(const Heap *heap, uint64_t alignment);
static uint8_t *TagAddress(MemTag *tag);
static bool MagicOk(const MemTag *tag);
static void WriteGuards(MemTag *tag);
static bool GuardsIntact(MemTag *tag);
static void NewId(Heap *heap, MemTag *tag);
static void SetName(MemTag *tag, const char *name);
static void FileFree(Heap *heap, MemTag *tag);
static void UnfileFree(Heap *heap, MemTag *tag);
static void TagListInsertAfter(Heap *heap, MemTag *after, MemTag *tag);
static void TagListRemove(Heap *heap, MemTag *tag);
static void UsedListInsert(Heap *heap, MemTag *tag);
static void UsedListRemove(Heap *heap, MemTag *tag);
static MemTag *TlsfFind(Heap *heap, uint64_t searchSize);
static void ClaimBlock(Heap *heap, MemTag *tag, uint8_t *user, uint64_t size, uint64_t rounded,
                       const char *name, int line, int notDumped);
static void ReleaseBlock(Heap *heap, MemTag *tag, int inPlace);
static void *GrowAndAlloc(Heap *heap, uint64_t size, uint64_t alignment, const char *name,
                          int line, int notDumped);
static void LogFailure(const wchar_t *text);

int Heap_Setup(Heap *heap, int mode, uint64_t alignment, int autoAlloc, uint64_t autoAllocUnit,
               int systemParam, HeapSystemAllocFunction systemAlloc,
               HeapSystemAddressFunction systemGetAddress, HeapSystemSizeFunction systemGetSize,
               HeapSystemFreeFunction systemFree, void *chunkAddress, uint64_t chunkSize,
               int useSeparateInfo, int tagArrayLength, MemTag *tagArray,
               int heapMemArrayLength, HeapMemInfo *heapMemArray)
{
    (void)tagArrayLength;
    (void)tagArray;
    (void)heapMemArrayLength;
    (void)heapMemArray;
    std::memset(static_cast<void *>(heap), 0, sizeof(Heap));
    CritSection_Init(&heap->Lock);
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    heap->Aligned = alignment == 0 ? 16 : RoundUp(alignment, 16);
    heap->AutoAlloc = autoAlloc;
    heap->AutoAllocUnit = autoAllocUnit;
    heap->SystemParam = systemParam;
    heap->SystemAlloc = systemAlloc;
    heap->SystemGetAddress = systemGetAddress;
    heap->SystemGetSize = systemGetSize;
    heap->SystemFree = systemFree;
    heap->Mode = mode;
    heap->UseSeparateInfo = useSeparateInfo;
    int result = 0;
    // The engine's heaps are TLSF with tags in front; the first-fit list and the separate
    // tag arrays are not built.
    if (mode != HEAP_MODE_TLSF || useSeparateInfo != 0)
        result = -1;
    else if (chunkAddress != nullptr && chunkSize != 0)
        result = Heap_AttachChunk(heap, chunkAddress, chunkSize);
    CritSection_Unlock(&heap->Lock);
    return result;
}

int Heap_AttachChunk(Heap *heap, void *address, uint64_t size)
{
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    HeapSystemRecord system = {};
    int fromSystem = 0;
    uint64_t base = reinterpret_cast<uint64_t>(address);
    if (address != nullptr)
    {
        if (size == 0)
        {
            CritSection_Unlock(&heap->Lock);
            return -1;
        }
    }
    else
    {
        if (!heap->AutoAlloc || heap->SystemAlloc == nullptr)
        {
            CritSection_Unlock(&heap->Lock);
            return -1;
        }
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
    if (alignedSize < kHeapMinChunkSize)
    {
        wchar_t text[256];
        CharStr_FormatN(CHAR_FORMAT_UTF16LE, 1, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, text, 256,
                        L"ヒープのサイズ( %dbyte )が小さすぎます、最低でも %dbyte 必要です\n",
                        static_cast<int>(alignedSize), static_cast<int>(kHeapMinChunkSize));
        LogFailure(text);
        if (fromSystem)
            heap->SystemFree(heap->SystemParam, &system);
        CritSection_Unlock(&heap->Lock);
        return -1;
    }
    auto *chunk = reinterpret_cast<HeapMemInfo *>(alignedAddress);
    std::memset(static_cast<void *>(chunk), 0, sizeof(HeapMemInfo));
    chunk->Address = base;
    chunk->Size = size;
    chunk->AlignedAddress = reinterpret_cast<uint8_t *>(alignedAddress);
    chunk->AlignedSize = alignedSize;
    chunk->UseAddress = chunk->AlignedAddress + kHeapChunkHeaderSize;
    chunk->UseSize = RoundDown(base + size - reinterpret_cast<uint64_t>(chunk->UseAddress), 16);
    chunk->Flags = fromSystem;
    chunk->SystemRecord = system;
    chunk->Next = heap->HeapMemList;
    if (heap->HeapMemList != nullptr)
        heap->HeapMemList->Prev = chunk;
    heap->HeapMemList = chunk;

    auto *tag = reinterpret_cast<MemTag *>(chunk->UseAddress);
    std::memset(static_cast<void *>(tag), 0, sizeof(MemTag));
    std::memcpy(tag->MagicID, kMagic, 4);
    SetName(tag, "Free");
    tag->Heap = heap;
    NewId(heap, tag);
    tag->Time = heap->Time;
    tag->Size = chunk->UseSize;
    tag->UseHeapMem = chunk;
    WriteGuards(tag);
    chunk->FirstTag = tag;
    TagListInsertAfter(heap, nullptr, tag);
    heap->FreeTagNum++;
    heap->TotalFreeSize += static_cast<int64_t>(tag->Size);
    FileFree(heap, tag);
    CritSection_Unlock(&heap->Lock);
    return 0;
}

void *Heap_AllocBlock(Heap *heap, uint64_t size, uint64_t alignment, int fromTop,
                      const char *name, int line, int notDumped)
{
    (void)fromTop;  // placing a block at the top of a free block is a list-mode setting
    // Sizes near 2^64 would wrap when rounded and be served by a tiny block.
    if (size == 0 || size > kHeapMaxRequest)
        return nullptr;
    const uint64_t a = EffectiveAlignment(heap, alignment);
    const uint64_t u = RoundUp(size, a);
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    MemTag *tag = TlsfFind(heap, Heap_SearchSize(heap, u, a));
    if (tag == nullptr)
    {
        void *grown = GrowAndAlloc(heap, size, alignment, name, line, notDumped);
        CritSection_Unlock(&heap->Lock);
        return grown;
    }
    uint8_t *t = TagAddress(tag);
    uint8_t *user = reinterpret_cast<uint8_t *>(
        RoundUp(reinterpret_cast<uint64_t>(t) + kMemTagUserMinOffset, a));
    if (tag->Size < static_cast<uint64_t>(user - t) + u + kMemTagGuardSize)
        Heap_StopFormatted(nullptr, L"TLSF カテゴリ構造エラー 2  MemTag->Size %d",
                      static_cast<int>(tag->Size));
    ClaimBlock(heap, tag, user, size, u, name, line, notDumped);
    CritSection_Unlock(&heap->Lock);
    return user;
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
    if (newSize == 0)
    {
        CritSection_Unlock(&heap->Lock);
        return nullptr;
    }
    if (!(tag->Flags & MEMTAG_FLAG_USED))
        Heap_Stop(L"ReallocMemory Error : 解放済みのメモリに対して再確保をしようとしました", tag);
    if (newSize == tag->UserSize)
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
    if (!GuardsIntact(tag))
        Heap_Stop(L"ReallocMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます",
                  tag);
    const uint64_t a = EffectiveAlignment(heap, alignment);
    const uint64_t u = RoundUp(newSize, a);
    uint8_t *user = tag->UserAddress;
    const uint64_t room = static_cast<uint64_t>(TagAddress(tag) + tag->Size - kMemTagGuardSize - user);
    MemTag *next = tag->Next;
    const bool nextFree = (tag->Flags & MEMTAG_FLAG_JOIN_NEXT) && next != nullptr &&
                          !(next->Flags & MEMTAG_FLAG_USED);
    // A different alignment than the block was made with cannot be kept in place.
    const bool aligned = reinterpret_cast<uint64_t>(user) % a == 0;
    if (aligned && (RoundDown(room, a) >= u || (nextFree && RoundDown(room + next->Size, a) >= u)))
    {
        ReleaseBlock(heap, tag, 1);
        ClaimBlock(heap, tag, user, newSize, u, name, line, 0);
        CritSection_Unlock(&heap->Lock);
        return pointer;
    }
    void *moved = Heap_AllocBlock(heap, newSize, alignment, 0, name, line, 0);
    if (moved == nullptr)
    {
        CritSection_Unlock(&heap->Lock);
        return nullptr;
    }
    std::memcpy(moved, user, room);
    FreeMemory(pointer, 0);
    CritSection_Unlock(&heap->Lock);
    return moved;
}

int FreeMemory(void *pointer, int isTagPointer)
{
    if (pointer == nullptr)
        return 0;
    MemTag *tag = Heap_TagOf(pointer, isTagPointer);
    if (!MagicOk(tag))
        Heap_Stop(L"FreeMemory Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています",
                  nullptr);
    Heap *heap = tag->Heap;
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    if (!GuardsIntact(tag))
        Heap_Stop(L"FreeMemory Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます",
                  tag);
    if (!(tag->Flags & MEMTAG_FLAG_USED))
        Heap_Stop(L"FreeMemory Error : 解放済みのメモリに対して再度解放しようとしました", tag);
    ReleaseBlock(heap, tag, 0);
    CritSection_Unlock(&heap->Lock);
    return 0;
}

uint64_t GetAllocSize(void *pointer, int isTagPointer)
{
    MemTag *tag = Heap_TagOf(pointer, isTagPointer);
    if (!MagicOk(tag))
        Heap_Stop(L"GetAllocSize Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています",
                  nullptr);
    if (!(tag->Flags & MEMTAG_FLAG_USED))
        Heap_Stop(L"GetAllocSize Error : 解放済みのメモリに対して確保メモリサイズの取得を行おうとしました", tag);
    return tag->UserSize;
}

void Heap_SetClock(Heap *heap, int time)
{
    heap->Time = static_cast<uint16_t>(time);
}

int SubHeapMemory(Heap *heap, uint64_t chunkAddress)
{
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    auto *chunk = reinterpret_cast<HeapMemInfo *>(RoundUp(chunkAddress, 16));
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
    if (chunk->Flags & 1)
    {
        // The record lives inside the memory that is given back.
        HeapSystemRecord system = chunk->SystemRecord;
        heap->SystemFree(heap->SystemParam, &system);
    }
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
    const int fl = Heap_HighestSetBit(size);
    if (fl < 5)
        return 0;
    return static_cast<int>((size - (1ull << fl)) >> (fl - 5));
}

uint64_t Heap_SearchSize(const Heap *, uint64_t roundedSize, uint64_t alignment)
{
    return RoundDown(roundedSize + kHeapMinSplitRest + 2 * alignment - 1, alignment);
}

MemTag *Heap_TagOf(void *pointer, int isTagPointer)
{
    if (isTagPointer)
        return static_cast<MemTag *>(pointer);
    auto *user = static_cast<uint8_t *>(pointer);
    uint32_t back;
    std::memcpy(&back, user - 4, 4);
    return reinterpret_cast<MemTag *>(user - back);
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

static void LogFailure(const wchar_t *text)
{
    if (HeapFailureLogDepth > 0)
        return;
    HeapFailureLogDepth++;
    Log_AddUtf16(text);
    HeapFailureLogDepth--;
}

static uint64_t RoundUp(uint64_t value, uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

static uint64_t RoundDown(uint64_t value, uint64_t unit)
{
    return value / unit * unit;
}

static uint64_t EffectiveAlignment(const Heap *heap, uint64_t alignment)
{
    if (alignment == 0)
        return heap->Aligned;
    return alignment < 16 ? 16 : alignment;
}

static uint8_t *TagAddress(MemTag *tag)
{
    return reinterpret_cast<uint8_t *>(tag);
}

static bool MagicOk(const MemTag *tag)
{
    return std::memcmp(tag->MagicID, kMagic, 4) == 0;
}

static void WriteGuards(MemTag *tag)
{
    uint8_t *t = TagAddress(tag);
    std::memset(t + kMemTagGuardOffset, kMemGuardByte, kMemTagGuardSize);
    std::memset(t + tag->Size - kMemTagGuardSize, kMemGuardByte, kMemTagGuardSize);
}

static bool GuardsIntact(MemTag *tag)
{
    const uint8_t *t = TagAddress(tag);
    const uint8_t *guards[2] = {t + kMemTagGuardOffset, t + tag->Size - kMemTagGuardSize};
    for (const uint8_t *g : guards)
    {
        for (uint64_t i = 0; i < kMemTagGuardSize; ++i)
        {
            if (g[i] != kMemGuardByte)
                return false;
        }
    }
    return true;
}

static void NewId(Heap *heap, MemTag *tag)
{
    tag->IDHigh = static_cast<uint8_t>(heap->IdCounter >> 16);
    tag->ID = static_cast<uint16_t>(heap->IdCounter);
    heap->IdCounter++;
    if (heap->IdCounter >= 0x1000000)
        heap->IdCounter = 0;
}

static void SetName(MemTag *tag, const char *name)
{
    if (name == nullptr)
        name = "NoName";
    const size_t length = std::strlen(name);
    const char *tail = length > 17 ? name + length - 17 : name;
    std::memset(tag->Name, 0, sizeof(tag->Name));
    std::memcpy(tag->Name, tail, std::strlen(tail));
}

static void FileFree(Heap *heap, MemTag *tag)
{
    const int fl = Heap_FirstLevel(tag->Size);
    const int sl = Heap_SecondLevel(tag->Size);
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

static void UnfileFree(Heap *heap, MemTag *tag)
{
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

// The tag list and the used list link the same way through different fields.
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

static void TagListInsertAfter(Heap *heap, MemTag *after, MemTag *tag)
{
    TagList::InsertAfter(heap, after, tag);
}

static void TagListRemove(Heap *heap, MemTag *tag)
{
    TagList::Remove(heap, tag);
}

// The used list keeps tag-list order, so dumps list blocks as they lie in memory.
static void UsedListInsert(Heap *heap, MemTag *tag)
{
    MemTag *before = tag->Prev;
    while (before != nullptr && !(before->Flags & MEMTAG_FLAG_USED))
        before = before->Prev;
    UsedList::InsertAfter(heap, before, tag);
}

static void UsedListRemove(Heap *heap, MemTag *tag)
{
    UsedList::Remove(heap, tag);
}

// Starts one class above the search size's own, so any block found is large enough.
static MemTag *TlsfFind(Heap *heap, uint64_t searchSize)
{
    int fl = Heap_FirstLevel(searchSize);
    int sl = Heap_SecondLevel(searchSize) + 1;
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

static void ClaimBlock(Heap *heap, MemTag *tag, uint8_t *user, uint64_t size, uint64_t rounded,
                       const char *name, int line, int notDumped)
{
    uint8_t *t = TagAddress(tag);
    heap->UseTagNum++;
    tag->UseHeapMem->UseMemTagCount++;
    tag->UserSize = size;
    tag->UserAddress = user;
    const uint32_t back = static_cast<uint32_t>(user - t);
    std::memcpy(user - 4, &back, 4);

    UnfileFree(heap, tag);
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

    uint8_t *rest = reinterpret_cast<uint8_t *>(
        RoundUp(reinterpret_cast<uint64_t>(user) + rounded + kMemTagGuardSize, 16));
    const uint64_t end = reinterpret_cast<uint64_t>(t) + tag->Size;
    const uint64_t restSize = end - reinterpret_cast<uint64_t>(rest);
    if (restSize >= kHeapMinSplitRest)
    {
        auto *restTag = reinterpret_cast<MemTag *>(rest);
        std::memset(static_cast<void *>(restTag), 0, sizeof(MemTag));
        std::memcpy(restTag->MagicID, kMagic, 4);
        SetName(restTag, "Free");
        restTag->Heap = heap;
        NewId(heap, restTag);
        restTag->Time = heap->Time;
        restTag->UseHeapMem = tag->UseHeapMem;
        restTag->Size = restSize;
        restTag->Flags = static_cast<uint8_t>(MEMTAG_FLAG_JOIN_PREV | (tag->Flags & MEMTAG_FLAG_JOIN_NEXT));
        WriteGuards(restTag);
        TagListInsertAfter(heap, tag, restTag);
        tag->Flags |= MEMTAG_FLAG_JOIN_NEXT;
        FileFree(heap, restTag);
        tag->Size = static_cast<uint64_t>(rest - t);
    }
    else
    {
        heap->FreeTagNum--;
    }
    WriteGuards(tag);
    heap->TotalFreeSize -= static_cast<int64_t>(tag->Size);
    heap->TotalUseSize += static_cast<int64_t>(tag->Size);
}

static void ReleaseBlock(Heap *heap, MemTag *tag, int inPlace)
{
    HeapMemInfo *chunk = tag->UseHeapMem;
    heap->UseTagNum--;
    chunk->UseMemTagCount--;
    heap->FreeTagNum++;
    heap->TotalUseSize -= static_cast<int64_t>(tag->Size);
    heap->TotalFreeSize += static_cast<int64_t>(tag->Size);
    tag->Flags &= static_cast<uint8_t>(~MEMTAG_FLAG_USED);
    UsedListRemove(heap, tag);

    MemTag *block = tag;
    if (!inPlace && (tag->Flags & MEMTAG_FLAG_JOIN_PREV) && !(tag->Prev->Flags & MEMTAG_FLAG_USED))
    {
        MemTag *prev = tag->Prev;
        UnfileFree(heap, prev);
        prev->Size += tag->Size;
        prev->Flags = static_cast<uint8_t>((prev->Flags & ~MEMTAG_FLAG_JOIN_NEXT) |
                                           (tag->Flags & MEMTAG_FLAG_JOIN_NEXT));
        TagListRemove(heap, tag);
        heap->FreeTagNum--;
        block = prev;
    }
    if ((block->Flags & MEMTAG_FLAG_JOIN_NEXT) && !(block->Next->Flags & MEMTAG_FLAG_USED))
    {
        MemTag *next = block->Next;
        UnfileFree(heap, next);
        block->Size += next->Size;
        block->Flags = static_cast<uint8_t>((block->Flags & ~MEMTAG_FLAG_JOIN_NEXT) |
                                            (next->Flags & MEMTAG_FLAG_JOIN_NEXT));
        TagListRemove(heap, next);
        heap->FreeTagNum--;
    }
    FileFree(heap, block);
    if (chunk->UseMemTagCount == 0 && !inPlace && (chunk->Flags & 1))
        SubHeapMemory(heap, chunk->Address);
}

// Grows by one system chunk large enough that the search for this request then succeeds:
// the free block of the new chunk must lie at or above the class one above the search
// size's own, so the grow amount is raised (at least once) until it reaches the smallest
// size of that class.
static void *GrowAndAlloc(Heap *heap, uint64_t size, uint64_t alignment, const char *name,
                          int line, int notDumped)
{
    if (!heap->AutoAlloc)
        return nullptr;
    const uint64_t a = EffectiveAlignment(heap, alignment);
    const uint64_t u = RoundUp(size, a);
    const uint64_t searchSize = Heap_SearchSize(heap, u, a);
    int fl = Heap_FirstLevel(searchSize);
    int sl = Heap_SecondLevel(searchSize) + 1;
    if (sl >= kTlsfSecondLevels)
    {
        sl = 0;
        fl++;
    }
    if (fl >= 63)
        return nullptr;
    const uint64_t classMin = (1ull << fl) + (static_cast<uint64_t>(sl) << (fl - 5));
    uint64_t f = u;
    do
    {
        const uint64_t step = f / 100 > 0x100000 ? f / 100 : 0x100000;
        if (f > UINT64_MAX / 2 - step)
            return nullptr;
        f += step;
    } while (f < classMin + kHeapChunkHeaderSize + 2 * kMemTagGuardSize);
    for (uint64_t unit = heap->AutoAllocUnit;; unit /= 2)
    {
        if (Heap_AttachChunk(heap, nullptr, f + unit) == 0)
            return Heap_AllocBlock(heap, size, alignment, 0, name, line, notDumped);
        if (unit / 2 < 0x100000)
            return nullptr;
    }
}

}  // namespace Nimbal
