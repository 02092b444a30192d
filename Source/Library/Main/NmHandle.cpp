// Handle manager: one management block per handle type, each with its slot table, its
// list of live handles and its list of handles waiting for deferred deletion.
#include "NmHandle.h"

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmHeap.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmTimer.h"

#include <cstring>

namespace Nimbal {

HANDLE_TYPE_BLOCK HandleTypeTable[kHandleTypeCount];

// The deferred pass works for about this long per call, so a frame is never held up.
constexpr int kDeferredPassMs = 2;

static HANDLE_TYPE_BLOCK *TypeBlock(int type);
static HANDLE_TYPE_BLOCK *BlockOfHandle(int handle);
static int ChooseSlot(HANDLE_TYPE_BLOCK *block, int wantedHandle);
static int DeleteByHandle(HANDLE_TYPE_BLOCK *block, int handle, int *kept);
static int DeferredPassOfType(HANDLE_TYPE_BLOCK *block, int startTime, int *deleted);
static int CountLoadingDeferred(HANDLE_TYPE_BLOCK *block);
static void PutOnDeferredList(HANDLE_TYPE_BLOCK *block, HANDLE_HEADER *data);
static int LoadCount(const HANDLE_HEADER *data);
// Both list kinds link the same way; only the handle field differs.
template <typename LINK> static int ListInit(LINK *head, LINK *tail);
template <typename LINK> static int ListInsertAfter(LINK *anchor, LINK *node, void *data);
template <typename LINK> static int ListUnlink(LINK *node);

// ---- Types ---------------------------------------------------------------------------------

int Handle_RegisterType(int type, int dataSize, int maxCount, HandleCreateCallback onCreate,
                        HandleDeleteCallback onDelete, HandleDumpCallback onDump,
                        const wchar_t *name)
{
    HANDLE_TYPE_BLOCK *block = TypeBlock(type);
    if (block == nullptr || block->Initialised)
        return -1;
    if (dataSize < static_cast<int>(sizeof(HANDLE_HEADER)) || maxCount <= 0 ||
        maxCount > kHandleMaxSlots)
        return -1;

    int checkCounter = block->CheckCounter;
    std::memset(static_cast<void *>(block), 0, sizeof(*block));
    block->CheckCounter = checkCounter;
    block->OnCreate = onCreate;
    block->OnDelete = onDelete;
    block->OnDump = onDump;
    block->Name = name;
    block->TypeBits = type << kHandleTypeShift;
    block->DataSize = dataSize;
    block->MaxCount = maxCount;
    // The messages take the name in UTF-16 whatever the current wide format.
    if (name != nullptr)
        CharCode_ConvertString(name, -1, GetWideCharFormat(), block->NameUtf16, sizeof(block->NameUtf16),
                               CHAR_FORMAT_UTF16LE);
    block->Slots = static_cast<HANDLE_HEADER **>(
        NM_CALLOC(static_cast<uint64_t>(maxCount) * sizeof(HANDLE_HEADER *)));
    if (block->Slots == nullptr)
        return -1;
    HandleList_Init(&block->LiveHead, &block->LiveTail);
    HandleList_Init(&block->DeferredHead, &block->DeferredTail);
    CritSection_Init(&block->Lock);
    block->Initialised = 1;
    return 0;
}

int Handle_UnregisterType(int type)
{
    HANDLE_TYPE_BLOCK *block = TypeBlock(type);
    if (block == nullptr || !block->Initialised)
        return -1;
    // Deferred handles go too: the type is ending, so nobody will run their deferred pass.
    NM_LOCK(&block->Lock);
    while (block->DeferredHead.Next != &block->DeferredTail) {
        HANDLE_HEADER *data = static_cast<HANDLE_HEADER *>(block->DeferredHead.Next->Data);
        HandleList_Unlink(&data->DeferredLink);
        data->InDeferred = 0;
        block->DeferredCount--;
    }
    NM_UNLOCK(&block->Lock);
    Handle_DeleteAll(type, nullptr);

    // What a delete callback still keeps can't be reached once the slot table is gone.
    NM_LOCK(&block->Lock);
    for (int i = 0; i < block->MaxCount; i++) {
        if (block->Slots[i] != nullptr) {
            HANDLE_HEADER *data = block->Slots[i];
            if (data->LinkedVariable != nullptr)
                *data->LinkedVariable = -1;
            NM_FREE(data);
            block->Slots[i] = nullptr;
        }
    }
    NM_FREE(block->Slots);
    block->Slots = nullptr;
    NM_UNLOCK(&block->Lock);
    CritSection_Delete(&block->Lock);

    int checkCounter = block->CheckCounter;
    std::memset(static_cast<void *>(block), 0, sizeof(*block));
    block->CheckCounter = checkCounter;
    return 0;
}

// ---- Creation and deletion -----------------------------------------------------------------

int Handle_Create(int type, int asyncLoading, int wantedHandle)
{
    HANDLE_TYPE_BLOCK *block = TypeBlock(type);
    if (block == nullptr || !block->Initialised)
        return -1;
    if (wantedHandle < 0)
        wantedHandle = -1;

    NM_LOCK(&block->Lock);
    if (block->LiveCount >= block->MaxCount) {
        NM_UNLOCK(&block->Lock);
        Log_FormatUtf16(L"%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません",
                        block->NameUtf16, block->MaxCount);
        return -1;
    }

    int slot = ChooseSlot(block, wantedHandle);
    HANDLE_HEADER *data = static_cast<HANDLE_HEADER *>(NM_CALLOC(block->DataSize));
    if (data == nullptr) {
        NM_UNLOCK(&block->Lock);
        Log_FormatUtf16(L"%sハンドルのデータを格納するメモリ領域の確保に失敗しました",
                        block->NameUtf16);
        return -1;
    }

    int checkNo;
    if (wantedHandle == -1) {
        checkNo = block->CheckCounter + 1;
        if (checkNo >= kHandleCheckLimit)
            checkNo = 0;
        block->CheckCounter = checkNo;
    } else {
        checkNo = (wantedHandle & kHandleCheckMask) >> kHandleCheckShift;
    }
    data->CheckNo = checkNo;
    data->DataSize = block->DataSize;
    data->ASyncRequestIndex = -1;
    if (asyncLoading)
        data->ASyncLoadCount = 1;

    int handle = block->TypeBits | (checkNo << kHandleCheckShift) | slot;
    data->Handle = handle;
    if (block->LiveCount == 0) {
        block->LowestIndex = slot;
        block->HighestIndex = slot;
    } else {
        if (slot < block->LowestIndex)
            block->LowestIndex = slot;
        if (slot > block->HighestIndex)
            block->HighestIndex = slot;
    }
    block->LiveCount++;

    HandleList_InsertAfter(&block->LiveHead, &data->LiveLink, handle, data);
    if (block->OnCreate != nullptr)
        block->OnCreate(data);
    // Lookups read the slot without the lock: the block goes in only once it is whole, or an old
    // handle of the slot whose check number the zeroed or unfinished block matched would reach it.
    __atomic_store_n(&block->Slots[slot], data, __ATOMIC_RELEASE);
    NM_UNLOCK(&block->Lock);
    return handle;
}

int Handle_Delete(int handle, int asyncThread, int defer)
{
    HANDLE_TYPE_BLOCK *block = BlockOfHandle(handle);
    if (block == nullptr)
        return -1;
    NM_LOCK(&block->Lock);
    HANDLE_HEADER *data = Handle_Lookup(*block, handle);
    if (data == nullptr || data->InDeferred) {
        NM_UNLOCK(&block->Lock);
        return -1;
    }
    if (asyncThread || defer) {
        PutOnDeferredList(block, data);
        NM_UNLOCK(&block->Lock);
        return 0;
    }
    // Released first: waiting for a running load must leave the lock free for the loader.
    NM_UNLOCK(&block->Lock);
    int kept = 0;
    return DeleteByHandle(block, handle, &kept);
}

int Handle_DeleteNow(HANDLE_TYPE_BLOCK *block, HANDLE_HEADER *data)
{
    int kept = 0;
    return DeleteByHandle(block, data->Handle, &kept);
}

int Handle_DeleteAll(int type, HandleFilterCallback filter)
{
    HANDLE_TYPE_BLOCK *block = TypeBlock(type);
    if (block == nullptr || !block->Initialised)
        return -1;
    // Each pass scans forward once, so a handle that its delete callback keeps is not found
    // again at once (a rescan from the lowest slot would loop for ever). Another pass runs
    // only after progress: deleting other handles may let a kept one go.
    for (;;) {
        int deleted = 0;
        int kept = 0;
        int from = 0;
        for (;;) {
            NM_LOCK(&block->Lock);
            int handle = -1;
            if (block->LiveCount > 0) {
                int start = from > block->LowestIndex ? from : block->LowestIndex;
                for (int i = start; i <= block->HighestIndex; i++) {
                    HANDLE_HEADER *data = block->Slots[i];
                    if (data == nullptr || data->InDeferred)
                        continue;
                    if (filter != nullptr && filter(data) != 0)
                        continue;
                    handle = data->Handle;
                    from = i + 1;
                    break;
                }
            }
            NM_UNLOCK(&block->Lock);
            if (handle == -1)
                break;
            int wasKept = 0;
            if (DeleteByHandle(block, handle, &wasKept) == 0) {
                if (wasKept)
                    kept++;
                else
                    deleted++;
            }
        }
        if (kept == 0 || deleted == 0)
            return 0;
    }
}

int Handle_ProcessDeferredDeletes(int untilEmpty)
{
    if (!ASyncLoad_IsMainThread())
        return -1;
    int startTime = GetMilliCount();
    for (;;) {
        int remaining = 0;
        int loading = 0;
        int deleted = 0;
        for (int type = 0; type < kHandleTypeCount; type++) {
            HANDLE_TYPE_BLOCK *block = &HandleTypeTable[type];
            if (!block->Initialised || block->DeferredCount <= 0)
                continue;
            NM_LOCK(&block->Lock);
            remaining += DeferredPassOfType(block, startTime, &deleted);
            loading += CountLoadingDeferred(block);
            NM_UNLOCK(&block->Lock);
        }
        if (!untilEmpty || remaining == 0)
            return 0;
        // Handles that their delete callback keeps would otherwise hold shut-down for
        // ever: go on only while loads are still pending or the last round made progress.
        if (loading == 0 && deleted == 0)
            return 0;
        ASyncLoad_ServeMainThreadCalls();
        if (deleted == 0)
            Thread_SleepMs(1);
    }
}

// ---- Access --------------------------------------------------------------------------------

HANDLE_HEADER *Handle_GetHeader(int handle)
{
    HANDLE_TYPE_BLOCK *block = BlockOfHandle(handle);
    return block == nullptr ? nullptr : Handle_Lookup(*block, handle);
}

int Handle_ResizeData(int handle, int newSize)
{
    HANDLE_TYPE_BLOCK *block = BlockOfHandle(handle);
    if (block == nullptr)
        return -1;
    HANDLE_HEADER *data = Handle_Lookup(*block, handle);
    if (data == nullptr || newSize < static_cast<int>(sizeof(HANDLE_HEADER)))
        return -1;
    // The block's real size decides, not the creation size in the header: a block shrunk before
    // must really grow again.
    if (uint64_t(newSize) == GetAllocSize(data, 0))
        return 0;

    NM_LOCK(&block->Lock);
    data = Handle_Lookup(*block, handle);
    if (data == nullptr) {
        NM_UNLOCK(&block->Lock);
        return -1;
    }
    HANDLE_HEADER *moved = static_cast<HANDLE_HEADER *>(NM_REALLOC(data, newSize));
    if (moved == nullptr) {
        NM_UNLOCK(&block->Lock);
        return -1;
    }
    if (moved != data) {
        __atomic_store_n(&block->Slots[handle & kHandleIndexMask], moved, __ATOMIC_RELEASE);
        moved->LiveLink.Data = moved;
        moved->LiveLink.Prev->Next = &moved->LiveLink;
        moved->LiveLink.Next->Prev = &moved->LiveLink;
        // The deferred node moved with the block too; keep the list pointing at it.
        if (moved->InDeferred) {
            moved->DeferredLink.Data = moved;
            moved->DeferredLink.Prev->Next = &moved->DeferredLink;
            moved->DeferredLink.Next->Prev = &moved->DeferredLink;
        }
    }
    NM_UNLOCK(&block->Lock);
    return 0;
}

int Handle_LinkVariable(int handle, int *variable)
{
    HANDLE_HEADER *data = Handle_GetHeader(handle);
    if (data == nullptr)
        return -1;
    data->LinkedVariable = variable;
    return 0;
}

// ---- Asynchronous loads --------------------------------------------------------------------

// Runs work (block, header) under the type's lock; -1 for a handle that is not valid.
template <typename Work>
static int WithLockedHandle(int handle, Work work)
{
    HANDLE_TYPE_BLOCK *block = BlockOfHandle(handle);
    if (block == nullptr)
        return -1;
    NM_LOCK(&block->Lock);
    HANDLE_HEADER *data = Handle_Lookup(*block, handle);
    const int result = data == nullptr ? -1 : work(block, data);
    NM_UNLOCK(&block->Lock);
    return result;
}

int Handle_BeginASyncLoad(int handle, int requestIndex)
{
    return WithLockedHandle(handle, [&](HANDLE_TYPE_BLOCK *, HANDLE_HEADER *data) {
        __atomic_store_n(&data->ASyncLoadCount, data->ASyncLoadCount + 1, __ATOMIC_RELEASE);
        data->ASyncRequestIndex = requestIndex;
        // The request counts the handles that hold it, so that deleting one of several that
        // share it does not take it from the others.
        if (requestIndex >= 0)
            ASyncLoad_HoldRequest(requestIndex);
        return 0;
    });
}

int Handle_EndASyncLoad(int handle)
{
    return WithLockedHandle(handle, [&](HANDLE_TYPE_BLOCK *block, HANDLE_HEADER *data) {
        // An unbalanced end must not drive the count negative and make the handle look loading.
        if (data->ASyncLoadCount == 0)
            return 0;
        __atomic_store_n(&data->ASyncLoadCount, data->ASyncLoadCount - 1, __ATOMIC_RELEASE);
        if (data->ASyncLoadCount == 0) {
            // The finished request's table slot may be reused by another handle's load: a kept
            // index could later cancel that request when this handle is deleted.
            data->ASyncRequestIndex = -1;
            if (data->DoneCallback != nullptr)
                data->DoneCallback(handle, data->DoneData);
            if (data->DeleteRequested && !data->InDeferred)
                PutOnDeferredList(block, data);
        }
        return 0;
    });
}

int Handle_IsASyncLoading(int handle)
{
    return WithLockedHandle(handle, [](HANDLE_TYPE_BLOCK *, HANDLE_HEADER *data) {
        return data->ASyncLoadCount != 0 ? 1 : 0;
    });
}

int Handle_WaitASyncLoad(int handle)
{
    HANDLE_TYPE_BLOCK *block = BlockOfHandle(handle);
    if (block == nullptr || !ASyncLoad_IsMainThread())
        return -1;
    for (;;) {
        NM_LOCK(&block->Lock);
        HANDLE_HEADER *data = Handle_Lookup(*block, handle);
        int count = data == nullptr ? -1 : data->ASyncLoadCount;
        NM_UNLOCK(&block->Lock);
        if (count < 0)
            return -1;
        if (count == 0)
            return 0;
        ASyncLoad_ServeMainThreadCalls();
        Thread_SleepMs(1);
    }
}

int Handle_FinishASyncLoad(int handle)
{
    HANDLE_HEADER *data = Handle_GetHeader(handle);
    if (data == nullptr)
        return -1;
    if (LoadCount(data) == 0)
        return 0;
    // A lone queued request is cheaper to run now than to wait for a worker to reach it;
    // whatever is still pending afterwards is waited for.
    if (LoadCount(data) == 1 && data->ASyncRequestIndex >= 0)
        ASyncLoad_RunNow(data->ASyncRequestIndex);
    if (Handle_WaitASyncLoad(handle) != 0)
        return -1;
    // The load waited for may have failed: its job stored -1 and put a handle it made on the
    // deferred list before ending the load.
    data = Handle_GetHeader(handle);
    return data != nullptr && data->ASyncLoadResult >= 0 && !data->InDeferred ? 0 : -1;
}

HANDLE_HEADER *Handle_LookupLoaded(const HANDLE_TYPE_BLOCK &block, int handle)
{
    if (Handle_Lookup(block, handle) == nullptr || Handle_FinishASyncLoad(handle) != 0)
        return nullptr;
    HANDLE_HEADER *header = Handle_Lookup(block, handle);
    return header != nullptr && !header->InDeferred ? header : nullptr;
}

// ---- Lists ---------------------------------------------------------------------------------

int HandleList_Init(HANDLE_LINK *head, HANDLE_LINK *tail)
{
    head->Handle = -1;
    tail->Handle = -1;
    return ListInit(head, tail);
}

int HandleList_InsertAfter(HANDLE_LINK *anchor, HANDLE_LINK *node, int handle, void *data)
{
    node->Handle = handle;
    return ListInsertAfter(anchor, node, data);
}

int HandleList_Unlink(HANDLE_LINK *node) { return ListUnlink(node); }

int SimpleList_Init(SIMPLE_LINK *head, SIMPLE_LINK *tail) { return ListInit(head, tail); }

int SimpleList_InsertAfter(SIMPLE_LINK *anchor, SIMPLE_LINK *node, void *data)
{
    return ListInsertAfter(anchor, node, data);
}

int SimpleList_Unlink(SIMPLE_LINK *node) { return ListUnlink(node); }

// ---- Helpers -------------------------------------------------------------------------------

static HANDLE_TYPE_BLOCK *TypeBlock(int type)
{
    if (type < 0 || type >= kHandleTypeCount)
        return nullptr;
    return &HandleTypeTable[type];
}

static HANDLE_TYPE_BLOCK *BlockOfHandle(int handle)
{
    if (handle < 0)
        return nullptr;
    HANDLE_TYPE_BLOCK *block = &HandleTypeTable[Handle_GetType(handle)];
    return block->Initialised ? block : nullptr;
}

// Constant time while handles come and go at either end of the used range; the scan from
// slot 0 runs only when both ends are taken.
static int ChooseSlot(HANDLE_TYPE_BLOCK *block, int wantedHandle)
{
    if (wantedHandle != -1) {
        int wanted = wantedHandle & kHandleIndexMask;
        if (wanted < block->MaxCount && block->Slots[wanted] == nullptr)
            return wanted;
    }
    if (block->LiveCount == 0)
        return 0;
    if (block->HighestIndex + 1 < block->MaxCount)
        return block->HighestIndex + 1;
    if (block->LowestIndex - 1 > 0)
        return block->LowestIndex - 1;
    int slot = 0;
    while (block->Slots[slot] != nullptr)
        slot++;
    return slot;
}

// The deletion itself, under the type's lock. The caller must not hold the lock when the
// handle may have a load running: the wait releases it once so that the loader can end.
// *kept is 1 when the delete callback kept the handle.
static int DeleteByHandle(HANDLE_TYPE_BLOCK *block, int handle, int *kept)
{
    *kept = 0;
    NM_LOCK(&block->Lock);
    HANDLE_HEADER *data = Handle_Lookup(*block, handle);
    if (data == nullptr) {
        NM_UNLOCK(&block->Lock);
        return -1;
    }
    if (data->ASyncLoadCount != 0) {
        int mustWait = 1;
        if (data->ASyncRequestIndex >= 0) {
            // A queued request is dropped, unless other handles still wait for it: it then runs
            // for them and passes over this one. One no longer in the table is not waited for.
            mustWait = ASyncLoad_ReleaseRequest(data->ASyncRequestIndex) == -2;
            if (!mustWait)
                data->ASyncRequestIndex = -1;
        }
        while (mustWait) {
            NM_UNLOCK(&block->Lock);
            ASyncLoad_ServeMainThreadCalls();
            Thread_SleepMs(0);
            NM_LOCK(&block->Lock);
            // A main-thread call served meanwhile may have deleted it already.
            data = Handle_Lookup(*block, handle);
            if (data == nullptr) {
                NM_UNLOCK(&block->Lock);
                return -1;
            }
            mustWait = data->ASyncLoadCount != 0;
        }
    }

    if (block->OnDelete != nullptr && block->OnDelete(data) == 1) {
        *kept = 1;
        NM_UNLOCK(&block->Lock);
        return 0;
    }

    if (data->LinkedVariable != nullptr)
        *data->LinkedVariable = -1;
    HandleList_Unlink(&data->LiveLink);
    if (data->InDeferred) {
        HandleList_Unlink(&data->DeferredLink);
        data->InDeferred = 0;
        block->DeferredCount--;
    }
    int slot = handle & kHandleIndexMask;
    __atomic_store_n(&block->Slots[slot], nullptr, __ATOMIC_RELEASE);
    NM_FREE(data);
    block->LiveCount--;
    if (block->LiveCount == 0) {
        block->LowestIndex = 0;
        block->HighestIndex = 0;
    } else if (slot == block->HighestIndex) {
        while (block->Slots[block->HighestIndex] == nullptr)
            block->HighestIndex--;
    } else if (slot == block->LowestIndex) {
        while (block->Slots[block->LowestIndex] == nullptr)
            block->LowestIndex++;
    }
    NM_UNLOCK(&block->Lock);
    return 0;
}

// One type's share of the deferred pass, under its lock: deletes the oldest deferred
// handles whose loads have ended until the time is up (at least one). Handles that their
// delete callback keeps stay on the list and are passed over until the next call.
// Returns the type's remaining DeferredCount.
static int DeferredPassOfType(HANDLE_TYPE_BLOCK *block, int startTime, int *deleted)
{
    HANDLE_LINK *node = block->DeferredTail.Prev;   // the oldest
    while (node != &block->DeferredHead) {
        HANDLE_HEADER *data = static_cast<HANDLE_HEADER *>(node->Data);
        HANDLE_LINK *newer = node->Prev;
        if (LoadCount(data) != 0) {
            node = newer;
            continue;
        }
        int newerHandle = newer->Handle;
        int kept = 0;
        DeleteByHandle(block, data->Handle, &kept);
        if (!kept)
            (*deleted)++;
        if (GetMilliCount() - startTime >= kDeferredPassMs)
            break;
        if (kept) {
            node = newer;
        } else if (newerHandle == -1) {
            break;
        } else {
            // A delete callback may have removed the neighbour too; continue only from a
            // node that is still on the list, else from the oldest again.
            HANDLE_HEADER *next = Handle_Lookup(*block, newerHandle);
            node = (next != nullptr && next->InDeferred) ? &next->DeferredLink
                                                         : block->DeferredTail.Prev;
        }
    }
    return block->DeferredCount;
}

static int CountLoadingDeferred(HANDLE_TYPE_BLOCK *block)
{
    int count = 0;
    for (HANDLE_LINK *node = block->DeferredHead.Next; node != &block->DeferredTail;
         node = node->Next) {
        if (LoadCount(static_cast<HANDLE_HEADER *>(node->Data)) != 0)
            count++;
    }
    return count;
}

static void PutOnDeferredList(HANDLE_TYPE_BLOCK *block, HANDLE_HEADER *data)
{
    HandleList_InsertAfter(&block->DeferredHead, &data->DeferredLink, data->Handle, data);
    data->InDeferred = 1;
    block->DeferredCount++;
}

// Read while another thread may be ending the load.
static int LoadCount(const HANDLE_HEADER *data)
{
    return __atomic_load_n(&data->ASyncLoadCount, __ATOMIC_ACQUIRE);
}

template <typename LINK> static int ListInit(LINK *head, LINK *tail)
{
    head->Data = nullptr;
    head->Prev = nullptr;
    head->Next = tail;
    tail->Data = nullptr;
    tail->Prev = head;
    tail->Next = nullptr;
    return 0;
}

template <typename LINK> static int ListInsertAfter(LINK *anchor, LINK *node, void *data)
{
    node->Data = data;
    node->Prev = anchor;
    node->Next = anchor->Next;
    anchor->Next->Prev = node;
    anchor->Next = node;
    return 0;
}

template <typename LINK> static int ListUnlink(LINK *node)
{
    if (node->Prev != nullptr)
        node->Prev->Next = node->Next;
    if (node->Next != nullptr)
        node->Next->Prev = node->Prev;
    node->Prev = nullptr;
    node->Next = nullptr;
    return 0;
}

}  // namespace Nimbal
