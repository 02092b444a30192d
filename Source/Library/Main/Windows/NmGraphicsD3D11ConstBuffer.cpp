// Direct3D 11 constant buffers: records of a device buffer with a CPU copy and a dirty flag,
// kept in one list under a lock; the seven buffers of the built-in shaders; and the cached
// constant-buffer slots of the vertex and pixel stages.
#include "NmGraphicsD3D11.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"

namespace Nimbal {

// Head of a doubly linked list of every record, newest first, guarded by D3D11ConstBufferLock.
D3D11_CONSTBUFFER *D3D11ConstBufferList;
int32_t D3D11ConstBufferCount;
// Initialized on first use through ListLock, never directly.
CRIT_SECTION D3D11ConstBufferLock;
// Row 0 holds the vertex-stage slots and row 1 the pixel-stage slots. These are the buffers last
// sent to the device.
ID3D11Buffer *D3D11ConstBufferSlots[2][kD3D11ConstBufferSlots];
D3D11_CONSTBUFFER *D3D11LibraryConstBuffers[D3D11_CONSTBUFFER_LIBRARY_COUNT];
// When nonzero, the cache comparisons here and in the draw code are bypassed, so every setter
// reaches the device.
int32_t D3D11StateForce;
int32_t D3D11StateChanged;

namespace {

// Listed in the order of D3D11LibraryConstBuffers. Each size must be a multiple of 16, or Create
// fails and the whole set is released.
constexpr int kLibrarySizes[D3D11_CONSTBUFFER_LIBRARY_COUNT] = {
    sizeof(D3D11_CONST_COMMON),      sizeof(D3D11_VS_CONST_BASE),     sizeof(D3D11_VS_CONST_SHADOW_TEXTURE),
    sizeof(D3D11_VS_CONST_BONES),    sizeof(D3D11_PS_CONST_BASE),     sizeof(D3D11_PS_CONST_SHADOWMAP),
    sizeof(D3D11_PS_CONST_FILTER)};

// The list lock exists from its first use on; loader threads may be the first.
CRIT_SECTION *ListLock()
{
    // The function-local static is initialized exactly once, even when threads race on the first
    // call.
    static const bool ready = (CritSection_Init(&D3D11ConstBufferLock), true);
    (void)ready;
    return &D3D11ConstBufferLock;
}

int SetConstantBuffers(int stage, int firstSlot, int count, ID3D11Buffer *const *buffers)
{
    // The unsigned sum rejects a negative firstSlot and any range running past
    // kD3D11ConstBufferSlots. Without a device, nothing is sent or cached.
    if (!D3D11Dev_IsValid() || unsigned(firstSlot) + unsigned(count) > unsigned(kD3D11ConstBufferSlots))
        return -1;
    ID3D11Buffer **cached = D3D11ConstBufferSlots[stage] + firstSlot;
    // The device call is skipped only when the whole range matches the cache. A single differing
    // slot resends the whole range.
    if (!D3D11StateForce) {
        bool same = true;
        for (int i = 0; i < count && same; i++)
            same = cached[i] == buffers[i];
        if (same)
            return 0;
    }
    if (stage == 0)
        D3D11Ctx_VSSetConstantBuffers(UINT(firstSlot), UINT(count), buffers);
    else
        D3D11Ctx_PSSetConstantBuffers(UINT(firstSlot), UINT(count), buffers);
    // The cache is updated only after the device call.
    for (int i = 0; i < count; i++)
        cached[i] = buffers[i];
    return 0;
}

int SetRecords(int stage, int firstSlot, int count, D3D11_CONSTBUFFER *const *records)
{
    if (unsigned(firstSlot) + unsigned(count) > unsigned(kD3D11ConstBufferSlots))
        return -1;
    // The range check above bounds count by the array size. Every record pointer must be non-null.
    ID3D11Buffer *buffers[kD3D11ConstBufferSlots];
    for (int i = 0; i < count; i++)
        buffers[i] = records[i]->Buffer;
    return SetConstantBuffers(stage, firstSlot, count, buffers);
}

}  // namespace

// The size must be a positive multiple of 16: for example, 48 is accepted and 40 is rejected.
D3D11_CONSTBUFFER *Graphics_D3D11_ConstBuffer_Create(int size, int async)
{
    if (size <= 0 || size % 16 != 0) {
        Log_AddUtf16(L"定数バッファのサイズは１６の倍数である必要があります\n");
        return nullptr;
    }
    // A single zeroed allocation holds the record followed by size bytes of CPU copy, which Data
    // points to.
    auto *record = static_cast<D3D11_CONSTBUFFER *>(NM_CALLOC(sizeof(D3D11_CONSTBUFFER) + uint64_t(size)));
    if (record == nullptr) {
        Log_AddUtf16(L"定数バッファ情報を格納するメモリ領域の確保に失敗しました\n");
        return nullptr;
    }
    // The device buffer is made outside the list lock: from a loader thread the creation waits
    // for the main thread, which may itself be waiting for the lock.
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = UINT(size);
    // DEFAULT usage, so contents reach the GPU through UpdateSubresource in Upload, not through a
    // map.
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    ID3D11Buffer *buffer = nullptr;
    if (D3D11Dev_CreateBufferAsync(&desc, nullptr, &buffer, async) != S_OK) {
        Log_AddUtf16(L"定数バッファ用の ID3D11Buffer の作成に失敗しました\n");
        if (buffer != nullptr)
            D3D11_ReleaseBufferAsync(buffer, async);
        NM_FREE(record);
        return nullptr;
    }
    record->Size = size;
    record->Buffer = buffer;
    record->Data = record + 1;
    // The zeroed CPU copy is not uploaded until a caller sets Dirty.
    record->Dirty = 0;

    // The record is pushed at the head of the list under the lock.
    NM_LOCK(ListLock());
    record->Next = D3D11ConstBufferList;
    record->Prev = nullptr;
    if (D3D11ConstBufferList != nullptr)
        D3D11ConstBufferList->Prev = record;
    D3D11ConstBufferList = record;
    D3D11ConstBufferCount++;
    NM_UNLOCK(ListLock());
    return record;
}

// The buffer must be a live record from Create. The lock covers the slot clearing, the device
// release and the unlinking, while the memory is freed after unlocking.
int Graphics_D3D11_ConstBuffer_Delete(D3D11_CONSTBUFFER *buffer)
{
    NM_LOCK(ListLock());
    // Clearing every cached slot that holds this buffer keeps a later buffer created at the same
    // address from matching a stale entry.
    for (auto &stage : D3D11ConstBufferSlots)
        for (ID3D11Buffer *&slot : stage)
            if (slot == buffer->Buffer)
                slot = nullptr;
    if (buffer->Buffer != nullptr)
        D3D11_ReleaseBuffer(buffer->Buffer);
    if (buffer->Prev != nullptr)
        buffer->Prev->Next = buffer->Next;
    else
        D3D11ConstBufferList = buffer->Next;
    if (buffer->Next != nullptr)
        buffer->Next->Prev = buffer->Prev;
    D3D11ConstBufferCount--;
    NM_UNLOCK(ListLock());
    NM_FREE(buffer);
    return 0;
}

// Copies the whole CPU copy when Dirty is set, and does nothing otherwise. Whoever writes to Data
// must set Dirty. No lock is taken.
int Graphics_D3D11_ConstBuffer_Upload(D3D11_CONSTBUFFER *buffer)
{
    if (buffer->Dirty) {
        D3D11Ctx_UpdateSubresource(buffer->Buffer, 0, nullptr, buffer->Data, 0, 0);
        buffer->Dirty = 0;
    }
    return 0;
}

int Graphics_D3D11_ConstBuffer_SetVS(int firstSlot, int count, D3D11_CONSTBUFFER *const *buffers)
{
    return SetRecords(0, firstSlot, count, buffers);
}

int Graphics_D3D11_ConstBuffer_SetPS(int firstSlot, int count, D3D11_CONSTBUFFER *const *buffers)
{
    return SetRecords(1, firstSlot, count, buffers);
}

int Graphics_D3D11_State_SetVSConstantBuffers(int firstSlot, int count, ID3D11Buffer *const *buffers)
{
    return SetConstantBuffers(0, firstSlot, count, buffers);
}

int Graphics_D3D11_State_SetPSConstantBuffers(int firstSlot, int count, ID3D11Buffer *const *buffers)
{
    return SetConstantBuffers(1, firstSlot, count, buffers);
}

// Creates each buffer synchronously (async 0). On the first failure, everything made so far is
// released and -1 is returned.
int Graphics_D3D11_ConstBuffer_CreateLibrarySet()
{
    Log_AddUtf16(L"各種シェーダー用定数バッファの作成.... ");
    for (int i = 0; i < D3D11_CONSTBUFFER_LIBRARY_COUNT; i++) {
        D3D11LibraryConstBuffers[i] = Graphics_D3D11_ConstBuffer_Create(kLibrarySizes[i], 0);
        if (D3D11LibraryConstBuffers[i] == nullptr) {
            Log_AddUtf16(L"失敗\n");
            Graphics_D3D11_ConstBuffer_ReleaseLibrarySet();
            return -1;
        }
    }
    Log_AddUtf16(L"成功\n");
    return 0;
}

int Graphics_D3D11_ConstBuffer_ReleaseLibrarySet()
{
    // Each entry is cleared after deletion, so a second call finds nothing to do.
    for (D3D11_CONSTBUFFER *&buffer : D3D11LibraryConstBuffers)
        if (buffer != nullptr) {
            Graphics_D3D11_ConstBuffer_Delete(buffer);
            buffer = nullptr;
        }
    return 0;
}

}  // namespace Nimbal
