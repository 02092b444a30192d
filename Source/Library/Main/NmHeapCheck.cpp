// Engine heap diagnostics: the consistency check and the one-line block dump.
#include "NmHeap.h"

#include "NmChar.h"
#include "NmFormat.h"
#include "NmLog.h"

#include <cstdarg>
#include <cstring>

namespace Nimbal {

// Declared here because HeapErrorCheck uses it before its definition at the end of the file; every
// address rule below is checked against this base, so the same checks serve both block layouts.
static const uint8_t *BlockBase(const Heap *heap, const MemTag *tag);

// Holds the heap lock for the whole walk. Heap_StopFormatted does not return and ends the program
// with the lock still held, so a call that comes back has passed every check and returns 0.
int HeapErrorCheck(Heap *heap)
{
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    const bool apart = heap->UseSeparateInfo != 0;
    int64_t totalSize = 0;
    // The first walk follows the address chain (Next), which holds used and free blocks alike, and
    // adds up each block's Size for the totals checked after the loop.
    for (MemTag *tag = heap->FirstTag; tag != nullptr; tag = tag->Next)
    {
        const uint8_t *base = BlockBase(heap, tag);
        // 1: magic, range, guards.
        if (std::memcmp(tag->MagicID, "NMEM", 4) != 0)
            Heap_StopFormatted(nullptr, L"HeapErrorCheck Error : メモリタグの MagicID が不正です、誤ったメモリアドレスが渡されたか、メモリが破壊されています");
        // The range is taken from the chunk recorded in the tag. A base exactly at UseAddress +
        // UseSize is already outside it.
        const HeapMemInfo *chunk = tag->UseHeapMem;
        if (base < chunk->UseAddress || base >= chunk->UseAddress + chunk->UseSize)
            Heap_StopFormatted(tag, apart ? L"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = TRUE"
                                          : L"HeapErrorCheck Error : メモリタグが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE");
        // Guard bytes surround a tag only when tags are in front, so tags kept apart skip this
        // check.
        if (!apart && !Heap_TagGuardsIntact(tag))
            Heap_StopFormatted(tag, L"HeapErrorCheck Error : デバッグ領域の破壊を確認しました、メモリの不正なアクセスが発生したことが考えられます");
        // 2: alignment of the block start.
        if (reinterpret_cast<uint64_t>(base) % 16 != 0)
            Heap_StopFormatted(tag, apart ? L"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = TRUE"
                                          : L"HeapErrorCheck Error : メモリタグのアラインが不正です  Heap->UseSeparateInfo = FALSE");
        // The sum is signed so that it compares directly with the int64_t totals kept in the heap.
        totalSize += static_cast<int64_t>(tag->Size);
    }
    // 3: totals agree three ways.
    if (totalSize != heap->TotalUseSize + heap->TotalFreeSize)
        Heap_StopFormatted(nullptr, L"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   ( Heap->TotalUseSize + Heap->TotalFreeSize ):%lld",
                    static_cast<long long>(totalSize),
                    static_cast<long long>(heap->TotalUseSize + heap->TotalFreeSize));
    // Because each Size reaches to the next block's start, the blocks tile the used part of every
    // chunk. For example, chunks using 4096 and 8192 bytes need block sizes that add up to 12288.
    int64_t totalSize2 = 0;
    for (HeapMemInfo *chunk = heap->HeapMemList; chunk != nullptr; chunk = chunk->Next)
        totalSize2 += static_cast<int64_t>(chunk->UseSize);
    if (totalSize != totalSize2)
        Heap_StopFormatted(nullptr, L"HeapErrorCheck Error : 総メモリサイズが一致しません  TotalSize:%lld   TotalSize2:%lld",
                    static_cast<long long>(totalSize), static_cast<long long>(totalSize2));
    // The second walk needs the whole chain again, because joins and free neighbours concern
    // blocks of both kinds.
    for (MemTag *tag = heap->FirstTag; tag != nullptr; tag = tag->Next)
    {
        const uint64_t base = reinterpret_cast<uint64_t>(BlockBase(heap, tag));
        // 4: joined neighbours touch.
        if (tag->Flags & MEMTAG_FLAG_JOIN_PREV)
        {
            // With JOIN_PREV set and no Prev, the expected end becomes 0. No real base can equal
            // 0, so the flag without a neighbour stops the program. This also means the Prev read
            // in step 5 only runs with a non-null Prev.
            const uint64_t prevEnd =
                tag->Prev != nullptr ? reinterpret_cast<uint64_t>(BlockBase(heap, tag->Prev)) + tag->Prev->Size : 0;
            if (prevEnd != base)
                Heap_StopFormatted(tag, apart ? L"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev->AllocAddress + MemTag->Prev->Size ):0x%016llx  MemTag->AllocAddress:0x%016llx"
                                              : L"HeapErrorCheck Error : メモリタグの連結情報が不正です  ( MemTag->Prev + MemTag->Prev->Size ):0x%016llx  MemTag:0x%016llx",
                                   static_cast<unsigned long long>(prevEnd), static_cast<unsigned long long>(base));
        }
        // For example, a block at 0x1000 with Size 0x200 needs its joined successor at exactly
        // 0x1200.
        if (tag->Flags & MEMTAG_FLAG_JOIN_NEXT)
        {
            const uint64_t next = tag->Next != nullptr ? reinterpret_cast<uint64_t>(BlockBase(heap, tag->Next)) : 0;
            if (next != base + tag->Size)
                Heap_StopFormatted(tag, apart ? L"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next->AllocAddress:0x%016llx  ( MemTag->AllocAddress + MemTag->Size ):0x%016llx"
                                              : L"HeapErrorCheck Error : メモリタグの連結情報が不正です  MemTag->Next:0x%016llx  ( MemTag + MemTag->Size ):0x%016llx",
                                   static_cast<unsigned long long>(next), static_cast<unsigned long long>(base + tag->Size));
        }
        // 5: no two free neighbours.
        if (!(tag->Flags & MEMTAG_FLAG_USED))
        {
            // Two joined free blocks mean a free or split left them unmerged. Step 4 has already
            // proved that Prev and Next exist when these flags are set.
            if ((tag->Flags & MEMTAG_FLAG_JOIN_PREV) && !(tag->Prev->Flags & MEMTAG_FLAG_USED))
                Heap_StopFormatted(tag, L"HeapErrorCheck Error : 空きメモリタグが下位メモリアドレス方向に連続しています");
            if ((tag->Flags & MEMTAG_FLAG_JOIN_NEXT) && !(tag->Next->Flags & MEMTAG_FLAG_USED))
                Heap_StopFormatted(tag, L"HeapErrorCheck Error : 空きメモリタグが上位メモリアドレス方向に連続しています");
        }
    }
    // 6: the spare entries of the separate arrays.
    if (apart)
    {
        // Spare tags are linked through ListNext, while spare chunk records are linked through
        // Next. Each count must equal the array length minus the entries in use.
        int tagNum = 0;
        for (MemTag *tag = heap->SpareTagList; tag != nullptr; tag = tag->ListNext)
            tagNum++;
        if (tagNum != heap->SepTagArrayLength - heap->SepTagArrayUseNum)
            Heap_StopFormatted(nullptr, L"HeapErrorCheck Error : タグ配列分離タイプの未使用タグの数が一致しません  TagNum:%d  ( Heap->SepTagArrayLength - Heap->SepTagArrayUseNum ):%d",
                               tagNum, heap->SepTagArrayLength - heap->SepTagArrayUseNum);
        int heapMemNum = 0;
        for (HeapMemInfo *chunk = heap->SpareHeapMemList; chunk != nullptr; chunk = chunk->Next)
            heapMemNum++;
        if (heapMemNum != heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum)
            Heap_StopFormatted(nullptr, L"HeapErrorCheck Error : ヒープメモリ情報分離タイプの未使用情報の数が一致しません  HeapMemNum:%d  ( Heap->SepHeapMemArrayLength - Heap->SepHeapMemArrayUseNum ):%d",
                               heapMemNum, heap->SepHeapMemArrayLength - heap->SepHeapMemArrayUseNum);
    }
    // 7: the used list.
    int useNum = 0;
    int64_t useSize = 0;
    // The used list counts whole block Size, not UserSize, which is what TotalUseSize is compared
    // against here.
    for (MemTag *tag = heap->UseTagFirst; tag != nullptr; tag = tag->ListNext)
    {
        if (!(tag->Flags & MEMTAG_FLAG_USED))
            Heap_StopFormatted(tag, L"HeapErrorCheck Error : 使用メモリタグのリストの中に空きメモリタグがありました");
        useNum++;
        useSize += static_cast<int64_t>(tag->Size);
    }
    if (useNum != heap->UseTagNum)
        Heap_StopFormatted(nullptr, L"HeapErrorCheck Error : 使用メモリタグの数が一致しません  UseNum:%d  Heap->UseTagNum:%d",
                    useNum, heap->UseTagNum);
    if (useSize != heap->TotalUseSize)
        Heap_StopFormatted(nullptr, L"HeapErrorCheck Error : 使用メモリのサイズが一致しません  TotalUseSize:%lld  Heap->TotalUseSize:%lld",
                    static_cast<long long>(useSize), static_cast<long long>(heap->TotalUseSize));
    // 8: the free blocks, by class or in the one list.
    int freeNum = 0;
    int64_t freeSize = 0;
    // In list mode only the single address-ordered list is walked. In TLSF mode this block is
    // skipped and the class tables below are walked instead.
    if (heap->Mode == HEAP_MODE_LIST)
    {
        for (MemTag *tag = heap->FreeListFirst; tag != nullptr; tag = tag->ListNext)
        {
            if (tag->Flags & MEMTAG_FLAG_USED)
                Heap_StopFormatted(tag, L"HeapErrorCheck Error : 空きメモリタグのリストの中に使用メモリタグがありました");
            freeNum++;
            freeSize += static_cast<int64_t>(tag->Size);
        }
    }
    // The mode test sits in the loop condition, so in list mode the loop body never runs.
    for (int i = 0; heap->Mode == HEAP_MODE_TLSF && i < kTlsfFirstLevels; ++i)
    {
        if ((heap->FliBitmap >> i) & 1)
        {
            // A set first-level bit must have at least one second-level bit set.
            if (heap->SliBitmap[i] == 0)
                Heap_StopFormatted(nullptr, L"HeapErrorCheck Error : TLSFエラー　　カテゴリ１テーブルエラー");
        }
        // Every list is walked whatever its bits say, so a block sitting in a list whose bits are
        // clear is still counted in the free totals.
        for (int j = 0; j < kTlsfSecondLevels; ++j)
        {
            const bool set = ((heap->FliBitmap >> i) & 1) && ((heap->SliBitmap[i] >> j) & 1);
            if (set && heap->FreeListHeads[i][j] == nullptr)
                Heap_StopFormatted(nullptr, L"HeapErrorCheck Error : TLSFエラー　　カテゴリ２テーブルエラー");
            for (MemTag *tag = heap->FreeListHeads[i][j]; tag != nullptr; tag = tag->ListNext)
            {
                // The class is worked out again from the block's size. The block must sit in the
                // list for that class, and the FLI and SLI stored in its tag must agree with it.
                const int msb = Heap_FirstLevel(tag->Size);
                const int sli = Heap_SecondLevel(tag->Size);
                if (msb != i || sli != j)
                    Heap_StopFormatted(tag, L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグサイズエラー  MSB:%d  i:%d  SLI:%d  j:%d",
                                msb, i, sli, j);
                if (tag->FLI != msb || tag->SLI != sli)
                    Heap_StopFormatted(tag, L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグカテゴリ情報エラー  MemTag->FLI:%d  MSB:%d  MemTag->SLI:%d  SLI:%d",
                                tag->FLI, msb, tag->SLI, sli);
                if (tag->Flags & MEMTAG_FLAG_USED)
                    Heap_StopFormatted(tag, L"HeapErrorCheck Error : TLSFエラー　　空きメモリタグリストに使用メモリタグが含まれていました");
                freeNum++;
                freeSize += static_cast<int64_t>(tag->Size);
            }
        }
    }
    // freeNum and freeSize come from whichever structure the mode walked above, so a block missing
    // from its list shows up as a count or size mismatch.
    if (freeNum != heap->FreeTagNum)
        Heap_StopFormatted(nullptr, L"HeapErrorCheck Error : 空きメモリタグの数が一致しません  FreeNum:%d  Heap->FreeTagNum:%d",
                    freeNum, heap->FreeTagNum);
    if (freeSize != heap->TotalFreeSize)
        Heap_StopFormatted(nullptr, L"HeapErrorCheck Error : 空きメモリのサイズが一致しません  TotalFreeSize:%lld  Heap->TotalFreeSize:%lld",
                    static_cast<long long>(freeSize), static_cast<long long>(heap->TotalFreeSize));
    // 9: user memory aligned and leading back to its own tag.
    for (MemTag *tag = heap->UseTagFirst; tag != nullptr; tag = tag->ListNext)
    {
        // The user address must be a multiple of the heap's own alignment. Per the header, a block
        // asked for with a larger alignment is still a multiple of the heap's, since it uses their
        // least common multiple.
        if (reinterpret_cast<uint64_t>(tag->UserAddress) % heap->Aligned != 0)
            Heap_StopFormatted(tag, L"HeapErrorCheck Error : ユーザーメモリのアラインが指定されたアラインと異なります  MemTag->UserAddress:0x%016llx  Heap->Aligned:0x%08x",
                        static_cast<unsigned long long>(reinterpret_cast<uint64_t>(tag->UserAddress)),
                        static_cast<unsigned>(heap->Aligned));
        // Tags kept apart have no back offset before the user memory, so only the chunk range can
        // be checked. Tags in front must lead back to themselves through the offset stored at U -
        // 4.
        if (apart)
        {
            const HeapMemInfo *chunk = tag->UseHeapMem;
            if (tag->UserAddress < chunk->UseAddress || tag->UserAddress >= chunk->UseAddress + chunk->UseSize)
                Heap_StopFormatted(tag, L"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = TRUE");
        }
        else if (Heap_TagOf(tag->UserAddress, 0) != tag)
        {
            Heap_StopFormatted(tag, L"HeapErrorCheck Error : ユーザーメモリが確保したヒープメモリの範囲にありません  Heap->UseSeparateInfo = FALSE");
        }
    }
    CritSection_Unlock(&heap->Lock);
    return 0;
}

// Prints used blocks only, in used-list order, under the lock. Heap_PrintBlock takes no lock
// itself and skips blocks flagged NO_DUMP.
int Heap_Dump(Heap *heap)
{
    CritSection_Lock(&heap->Lock, __FILE__, __LINE__);
    for (MemTag *tag = heap->UseTagFirst; tag != nullptr; tag = tag->ListNext)
        Heap_PrintBlock(tag, 1);
    CritSection_Unlock(&heap->Lock);
    return 0;
}

void Heap_PrintBlock(void *pointer, int isTagPointer)
{
    MemTag *tag = Heap_TagOf(pointer, isTagPointer);
    if (tag->Flags & MEMTAG_FLAG_NO_DUMP)
        return;
    char line[512];
    const int fullLine = (tag->Flags & MEMTAG_FLAG_LINE_HIGH) << 16 | tag->Line;
    // The serial number has 24 bits: IDHigh supplies bits 16 to 23.
    const int id = tag->IDHigh << 16 | tag->ID;
    // The copy is one byte longer than Name and zero-filled, so %s stops even when all 18 bytes of
    // Name are used.
    char name[sizeof(tag->Name) + 1] = {};
    std::memcpy(name, tag->Name, sizeof(tag->Name));
    const uint64_t room = sizeof(line);
    int n = CharStr_FormatN(CHAR_FORMAT_ASCII, 0, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, line, room,
                            "\tsize:%10d(%10.3fkb)  user size:%10d(%10.3fkb)  time:%05d  file:%-26s  line:%-6d  ID:%-5d  addr:%016llx",
                            static_cast<int>(tag->Size), static_cast<double>(tag->Size) / 1024.0,
                            static_cast<int>(tag->UserSize), static_cast<double>(tag->UserSize) / 1024.0,
                            static_cast<int>(tag->Time), name, fullLine, id,
                            static_cast<unsigned long long>(reinterpret_cast<uint64_t>(tag->UserAddress)));
    // The head is held to at most 400 bytes so the tail still fits in 512: 8 for "  data:[", up to
    // 48 for sixteen "%02x ", and "]\n" with its terminator.
    if (n < 0 || n > 400)
        n = n < 0 ? 0 : 400;
    n += CharStr_FormatN(CHAR_FORMAT_ASCII, 0, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, line + n, room - n,
                         "  data:[");
    // Only the first 16 bytes of user data are shown. Zero-size blocks print "[]".
    const uint64_t count = tag->UserSize < 16 ? tag->UserSize : 16;
    for (uint64_t i = 0; i < count; ++i)
        n += CharStr_FormatN(CHAR_FORMAT_ASCII, 0, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, line + n, room - n,
                             "%02x ", tag->UserAddress[i]);
    // Stepping back one byte makes the closing "]" overwrite the trailing space of the last byte
    // printed.
    if (count > 0)
        --n;  // the last space becomes the closing bracket
    CharStr_FormatN(CHAR_FORMAT_ASCII, 0, CHAR_FORMAT_ASCII, CHAR_FORMAT_UTF16LE, line + n, room - n, "]\n");
    Log_AddShiftJis(line);
}

// Tags in front are the start of their own block. Tags kept apart record the block's start in
// AllocAddress.
static const uint8_t *BlockBase(const Heap *heap, const MemTag *tag)
{
    return heap->UseSeparateInfo ? tag->AllocAddress : reinterpret_cast<const uint8_t *>(tag);
}

}  // namespace Nimbal
