// The byte ring buffer. Growth compacts the held bytes to offset 0 so that owners can
// write the next run at WritePos without wrapping for a while.
#include "NmRingBuffer.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"

namespace Nimbal {

static void RingBuffer_WrapPositions(RING_BUFFER *rb);

int RingBuffer_Init(RING_BUFFER *rb)
{
    *rb = RING_BUFFER{};
    return 0;
}

// Positions at Size are wrapped first. Nothing then changes while Size already covers Held +
// extra; otherwise a new block replaces Data, with the held bytes unwrapped to offset 0.
int RingBuffer_Reserve(RING_BUFFER *rb, int extra)
{
    RingBuffer_WrapPositions(rb);
    if (int64_t(rb->Size) >= int64_t(rb->Held) + extra)
        return 0;
    // Grows by half again the held bytes plus a margin: Held 2,000 and extra 500 give 500 + 3,000
    // + 1,000 = 4,500 bytes.
    const int64_t capacity = int64_t(extra) + int64_t(rb->Held) * 3 / 2 + 1000;
    // A capacity beyond int range is treated as an allocation failure, because Size is an int.
    uint8_t *data = capacity <= 0x7FFFFFFF ? static_cast<uint8_t *>(NM_ALLOC(uint64_t(capacity))) : nullptr;
    if (data == nullptr)
    {
        // The held bytes stay where they are: the owner may still read them.
        Log_FormatUtf16(L"リングバッファの再確保に失敗しました(確保しようとしたサイズ %d byte)", int(capacity));
        return -1;
    }
    if (rb->Held > 0)
    {
        // The held bytes may wrap: first is the part from ReadPos to the end of Data, and the rest
        // comes from offset 0.
        const int first = rb->ReadPos + rb->Held <= rb->Size ? rb->Held : rb->Size - rb->ReadPos;
        MemCopy(data, rb->Data + rb->ReadPos, uint64_t(first));
        MemCopy(data + first, rb->Data, uint64_t(rb->Held - first));
    }
    if (rb->Data != nullptr)
        NM_FREE(rb->Data);
    rb->Data = data;
    rb->Size = int(capacity);
    rb->ReadPos = 0;
    // The next write continues right after the held bytes.
    rb->WritePos = rb->Held;
    return 0;
}

int RingBuffer_Read(RING_BUFFER *rb, void *out, int len, int peek)
{
    // Checked before any change, so a failed read leaves the positions and Held as they were.
    if (len < 0 || rb->Held < len)
        return -1;
    RingBuffer_WrapPositions(rb);
    uint8_t *dest = static_cast<uint8_t *>(out);
    if (rb->ReadPos + len <= rb->Size)
    {
        MemCopy(dest, rb->Data + rb->ReadPos, uint64_t(len));
        if (!peek)
            rb->ReadPos += len;
    }
    else
    {
        const int first = rb->Size - rb->ReadPos;
        MemCopy(dest, rb->Data + rb->ReadPos, uint64_t(first));
        MemCopy(dest + first, rb->Data, uint64_t(len - first));
        if (!peek)
            rb->ReadPos = rb->ReadPos + len - rb->Size;
    }
    if (!peek)
        rb->Held -= len;
    return 0;
}

int RingBuffer_Free(RING_BUFFER *rb)
{
    if (rb->Data != nullptr)
        NM_FREE(rb->Data);
    *rb = RING_BUFFER{};
    return 0;
}

// A position equal to Size stands for 0. Reserve and Read normalise it before using it as an
// offset.
static void RingBuffer_WrapPositions(RING_BUFFER *rb)
{
    if (rb->ReadPos == rb->Size)
        rb->ReadPos = 0;
    if (rb->WritePos == rb->Size)
        rb->WritePos = 0;
}

}  // namespace Nimbal
