// Direct3D 9 device buffers of vertex- and index-buffer handles. A handle's device buffer is
// made at its first write and filled whole from the handle's copy; a rebuild releases it with
// the device and makes and fills it again from that copy.
#include "NmGraphicsD3D9.h"

#include "NmASyncLoad.h"
#include "NmGraphics.h"
#include "NmLog.h"

#include <cstring>

namespace Nimbal {

namespace {

IUnknown *&DeviceBuffer(GRAPHICS_BUFFER_DATA *buffer)
{
    return *static_cast<IUnknown **>(buffer->PlatformPart);
}

// Either kind locks through the same call: the two interfaces share their Lock and Unlock slots.
IDirect3DIndexBuffer9 *Lockable(GRAPHICS_BUFFER_DATA *buffer)
{
    return reinterpret_cast<IDirect3DIndexBuffer9 *>(DeviceBuffer(buffer));
}

int AsyncFlag()
{
    return ASyncLoad_IsMainThread() ? 0 : 1;
}

int CopyIntoDevice(GRAPHICS_BUFFER_DATA *buffer, int start, const void *source, int count, bool vertices, int async)
{
    const UINT size = UINT(int64_t(count) * buffer->ElementSize);
    void *locked = nullptr;
    if (D3D9IdxBuf_LockAsync(Lockable(buffer), UINT(int64_t(start) * buffer->ElementSize), size, &locked, 0, async) !=
            D3D_OK ||
        locked == nullptr) {
        Log_AddUtf16(vertices ? L"頂点バッファのロックに失敗しました\n" : L"インデックスバッファのロックに失敗しました\n");
        return -1;
    }
    std::memcpy(locked, source, size);
    D3D9IdxBuf_UnlockAsync(Lockable(buffer), async);
    return 0;
}

// Makes the device buffer of a handle and fills it from the handle's copy; 1 when made.
int CreateDeviceBuffer(GRAPHICS_BUFFER_DATA *buffer, bool vertices, int async)
{
    const int64_t length = int64_t(buffer->ElementSize) * buffer->ElementCount;
    if (buffer->PlatformPart == nullptr || DeviceBuffer(buffer) != nullptr || !D3D9Dev_IsValid() || length <= 0 ||
        length > 0x7FFFFFFF)
        return 0;
    int result;
    if (vertices) {
        IDirect3DVertexBuffer9 *made = nullptr;
        result = D3D9Dev_CreateVertexBufferAsync(UINT(length), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &made, async);
        DeviceBuffer(buffer) = made;
    } else {
        IDirect3DIndexBuffer9 *made = nullptr;
        result = D3D9Dev_CreateIndexBufferAsync(UINT(length), D3DUSAGE_WRITEONLY,
                                                buffer->Kind == 1 ? D3DFMT_INDEX32 : D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                                &made, async);
        DeviceBuffer(buffer) = made;
    }
    if (result != 0 || DeviceBuffer(buffer) == nullptr) {
        DeviceBuffer(buffer) = nullptr;
        Log_AddUtf16(vertices ? L"頂点バッファハンドル用の頂点バッファの作成に失敗しました\n"
                              : L"インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n");
        return 0;
    }
    if (buffer->Data != nullptr)
        CopyIntoDevice(buffer, 0, buffer->Data, buffer->ElementCount, vertices, async);
    return 1;
}

int WriteDevice(GRAPHICS_BUFFER_DATA *buffer, int start, const void *source, int count, bool vertices)
{
    if (buffer == nullptr || buffer->PlatformPart == nullptr || count <= 0 || start < 0)
        return 0;
    const int async = AsyncFlag();
    // A new device buffer is filled from the copy, which already holds this write.
    if (DeviceBuffer(buffer) == nullptr)
        return CreateDeviceBuffer(buffer, vertices, async), 0;
    return CopyIntoDevice(buffer, start, source, count, vertices, async);
}

}  // namespace

int Graphics_Backend_WriteVertexBuffer_D3D9(VERTEXBUF_DATA *buffer, int start, const void *source, int count)
{
    return WriteDevice(buffer, start, source, count, true);
}

int Graphics_Backend_WriteIndexBuffer_D3D9(INDEXBUF_DATA *buffer, int start, const void *source, int count)
{
    return WriteDevice(buffer, start, source, count, false);
}

int Graphics_Backend_ReleaseIndexBuffer_D3D9(INDEXBUF_DATA *buffer)
{
    if (buffer != nullptr && buffer->PlatformPart != nullptr)
        Graphics_D3D9_ReleaseAndClear(DeviceBuffer(buffer));
    return 0;
}

int Graphics_D3D9_BufferHandles_Recreate()
{
    Graphics_D3D9_ForEachLiveHandle(HANDLE_TYPE_VERTEXBUFFER, [](HANDLE_HEADER *data) {
        CreateDeviceBuffer(reinterpret_cast<GRAPHICS_BUFFER_DATA *>(data), true, 0);
    });
    Graphics_D3D9_ForEachLiveHandle(HANDLE_TYPE_INDEXBUFFER, [](HANDLE_HEADER *data) {
        CreateDeviceBuffer(reinterpret_cast<GRAPHICS_BUFFER_DATA *>(data), false, 0);
    });
    return 0;
}

int Graphics_D3D9_BufferHandles_Release()
{
    for (int type : {HANDLE_TYPE_VERTEXBUFFER, HANDLE_TYPE_INDEXBUFFER})
        Graphics_D3D9_ForEachLiveHandle(type, [](HANDLE_HEADER *data) {
            Graphics_Backend_ReleaseIndexBuffer_D3D9(reinterpret_cast<INDEXBUF_DATA *>(data));
        });
    return 0;
}

}  // namespace Nimbal
