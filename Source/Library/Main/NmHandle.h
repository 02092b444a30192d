// Handle manager: typed integer handles with check numbers, per-type slot tables, and
// deferred deletion of handles whose asynchronous load is still pending.
//
// A handle value is a non-negative int: bits 26-30 the type, bits 18-25 a check number
// (0-254) and bits 0-17 the slot index. The check number changes each time a slot is
// reused, so a stale handle is refused even though its slot is occupied again.
#pragma once

#include "NmThread.h"

#include <cstdint>

namespace Nimbal {

using HandleValue = int;

constexpr int kHandleTypeCount = 32;
constexpr int kHandleTypeShift = 26;
constexpr int kHandleCheckShift = 18;
constexpr int kHandleTypeMask = 0x7C000000;
constexpr int kHandleCheckMask = 0x03FC0000;
constexpr int kHandleIndexMask = 0x0003FFFF;
constexpr int kHandleMaxSlots = kHandleIndexMask + 1;
// Check numbers run 0-254; 255 never appears so that the field can't be all ones.
constexpr int kHandleCheckLimit = 255;

// Handle type ids.
enum HANDLE_TYPE : int {
    HANDLE_TYPE_GRAPH = 1,
    HANDLE_TYPE_SOFTIMAGE = 2,
    HANDLE_TYPE_SOUND = 3,
    HANDLE_TYPE_SOFTSOUND = 4,
    HANDLE_TYPE_MUSIC = 5,
    HANDLE_TYPE_MOVIE = 6,
    HANDLE_TYPE_MASK = 7,
    HANDLE_TYPE_FONT = 8,
    HANDLE_TYPE_KEYINPUT = 9,
    HANDLE_TYPE_NETWORK = 10,
    HANDLE_TYPE_LIGHT = 11,
    HANDLE_TYPE_SHADER = 12,
    HANDLE_TYPE_MODELBASE = 13,
    HANDLE_TYPE_MODEL = 14,
    HANDLE_TYPE_VERTEXBUFFER = 15,
    HANDLE_TYPE_INDEXBUFFER = 16,
    HANDLE_TYPE_FILE = 17,
    HANDLE_TYPE_SHADOWMAP = 18,
    HANDLE_TYPE_SHADERCONSTANTBUFFER = 19,
    HANDLE_TYPE_LIVE2DMODEL = 20,
};

// List node; a list is a head and a tail sentinel (Handle -1, Data null) linked together.
struct HANDLE_LINK
{
    int Handle;
    void *Data;
    HANDLE_LINK *Prev;
    HANDLE_LINK *Next;
};

// The same list without a handle value, for modules that keep plain records in lists.
struct SIMPLE_LINK
{
    void *Data;
    SIMPLE_LINK *Prev;
    SIMPLE_LINK *Next;
};

using HandleDoneCallback = void (*)(int handle, void *doneData);

// At the start of every handle's data block; the module's own fields follow it.
struct HANDLE_HEADER
{
    int CheckNo;
    int Handle;
    int DataSize;               // the size the handle was created with
    int *LinkedVariable;        // set to -1 when the handle is deleted
    int ASyncLoadCount;         // pending asynchronous loads
    int ASyncLoadResult;        // stored by the load job; not read by the manager
    int ASyncRequestIndex;      // request table index, -1 when none is recorded
    int DeleteRequested;        // defer-delete as soon as the load count reaches 0
    HandleDoneCallback DoneCallback;
    void *DoneData;
    HANDLE_LINK LiveLink;
    int InDeferred;
    HANDLE_LINK DeferredLink;
};

using HandleCreateCallback = int (*)(HANDLE_HEADER *data);
// Returns 1 to keep the handle.
using HandleDeleteCallback = int (*)(HANDLE_HEADER *data);
using HandleDumpCallback = int (*)(HANDLE_HEADER *data);
// Returns 0 for a handle that Handle_DeleteAll should delete.
using HandleFilterCallback = int (*)(HANDLE_HEADER *data);

struct HANDLE_TYPE_BLOCK
{
    int Initialised;
    HANDLE_HEADER **Slots;      // MaxCount entries, null when free
    HANDLE_LINK LiveHead, LiveTail;          // newest first
    int TypeBits;
    int DataSize;
    int MaxCount;
    int LiveCount;
    int LowestIndex, HighestIndex;           // used range while LiveCount > 0
    int CheckCounter;                        // survives the type's end and restart
    CRIT_SECTION Lock;
    HandleCreateCallback OnCreate;
    HandleDeleteCallback OnDelete;
    HandleDumpCallback OnDump;               // kept for the module; never called here
    const wchar_t *Name;                     // current wide format
    wchar_t NameUtf16[64];                   // 128 bytes, used in messages
    int DeferredCount;
    HANDLE_LINK DeferredHead, DeferredTail;  // newest first
};

extern HANDLE_TYPE_BLOCK HandleTypeTable[kHandleTypeCount];

// The validity test that modules also make inline on the shared blocks, without the lock.
inline HANDLE_HEADER *Handle_Lookup(const HANDLE_TYPE_BLOCK &block, int handle)
{
    if (!block.Initialised || handle < 0 || (handle & kHandleTypeMask) != block.TypeBits)
        return nullptr;
    int index = handle & kHandleIndexMask;
    if (index >= block.MaxCount)
        return nullptr;
    // Paired with the release that publishes a whole block.
    HANDLE_HEADER *data = __atomic_load_n(&block.Slots[index], __ATOMIC_ACQUIRE);
    if (data == nullptr || (data->CheckNo << kHandleCheckShift) != (handle & kHandleCheckMask))
        return nullptr;
    return data;
}

inline int Handle_GetType(int handle)
{
    return (handle & kHandleTypeMask) >> kHandleTypeShift;
}

int Handle_RegisterType(int type, int dataSize, int maxCount, HandleCreateCallback onCreate,
                        HandleDeleteCallback onDelete, HandleDumpCallback onDump,
                        const wchar_t *name);
int Handle_UnregisterType(int type);
int Handle_Create(int type, int asyncLoading, int wantedHandle);
int Handle_Delete(int handle, int asyncThread, int defer);
int Handle_DeleteNow(HANDLE_TYPE_BLOCK *block, HANDLE_HEADER *data);
int Handle_DeleteAll(int type, HandleFilterCallback filter);
int Handle_ProcessDeferredDeletes(int untilEmpty);
HANDLE_HEADER *Handle_GetHeader(int handle);
int Handle_ResizeData(int handle, int newSize);
int Handle_LinkVariable(int handle, int *variable);
int Handle_BeginASyncLoad(int handle, int requestIndex);
int Handle_EndASyncLoad(int handle);
int Handle_IsASyncLoading(int handle);
int Handle_WaitASyncLoad(int handle);
// What a caller that needs the handle's data now does: runs the handle's lone pending
// request at once, else waits for its loads. 0, or -1 when the handle is gone or the load waited
// for failed.
int Handle_FinishASyncLoad(int handle);
// The header a public operation works on: its pending load finished first. Null when the handle
// is gone, the load waited for failed, or the handle waits for its deferred deletion (a failed
// queued load's handle), also once that load has ended.
HANDLE_HEADER *Handle_LookupLoaded(const HANDLE_TYPE_BLOCK &block, int handle);

int HandleList_Init(HANDLE_LINK *head, HANDLE_LINK *tail);
int HandleList_InsertAfter(HANDLE_LINK *anchor, HANDLE_LINK *node, int handle, void *data);
int HandleList_Unlink(HANDLE_LINK *node);
int SimpleList_Init(SIMPLE_LINK *head, SIMPLE_LINK *tail);
int SimpleList_InsertAfter(SIMPLE_LINK *anchor, SIMPLE_LINK *node, void *data);
int SimpleList_Unlink(SIMPLE_LINK *node);

}  // namespace Nimbal
