// Vertex, index and shader constant buffers: what the program writes into a buffer goes into
// the handle's CPU copy (from which a lost device's buffers are filled again) and then into
// the renderer's device buffer.
#include "NmGraphics.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

namespace Nimbal {

namespace {

template <typename Data>
int WriteBufferData(int type, int start, const void *source, int count, int handle,
                    int (*writeDevice)(Data *, int, const void *, int))
{
    auto *buffer = reinterpret_cast<Data *>(Graphics_LookupHandle(type, handle, 0));
    if (buffer == nullptr || start < 0 || count < 0 || int64_t(start) + count > buffer->ElementCount)
        return -1;
    if (count > 0 && (source == nullptr || buffer->Data == nullptr))
        return -1;
    auto *copy = static_cast<uint8_t *>(buffer->Data) + int64_t(start) * buffer->ElementSize;
    // A refill from the kept copy itself has nothing to copy.
    if (count > 0 && copy != source)
        MemCopyOverlap(copy, source, uint64_t(count) * uint64_t(buffer->ElementSize));
    return writeDevice(buffer, start, source, count) < 0 ? -1 : 0;
}

}  // namespace

int WriteVertexBufferData(int start, const void *source, int count, int handle)
{
    return WriteBufferData<VERTEXBUF_DATA>(HANDLE_TYPE_VERTEXBUFFER, start, source, count, handle,
                                           Graphics_Backend_WriteVertexBuffer_Win);
}

int WriteIndexBufferData(int start, const void *source, int count, int handle)
{
    return WriteBufferData<INDEXBUF_DATA>(HANDLE_TYPE_INDEXBUFFER, start, source, count, handle,
                                          Graphics_Backend_WriteIndexBuffer_Win);
}

int Graphics_Buffer_OnDelete(HANDLE_HEADER *header)
{
    // Vertex and index buffers have one shape; the renderer releases either through one call.
    auto *buffer = reinterpret_cast<INDEXBUF_DATA *>(header);
    Graphics_Backend_ReleaseIndexBuffer_Win(buffer);
    NM_FREE(buffer->Data);
    buffer->Data = nullptr;
    return 0;
}

int Graphics_Buffer_OnDeleteConstantBuffer(HANDLE_HEADER *header)
{
    Graphics_Backend_ReleaseConstantBuffer_Win(reinterpret_cast<SHADERCBUF_DATA *>(header));
    return 0;
}

}  // namespace Nimbal
