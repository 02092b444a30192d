// The engine's growable byte queue. Owners write into it themselves: reserve n bytes, copy
// them at WritePos (continuing at 0 past the end of Data), advance WritePos (wrapping at
// Size) and add n to Held.
#pragma once

#include <cstdint>

namespace Nimbal {

struct RING_BUFFER
{
    uint8_t *Data;  // from the engine allocator; null until something was reserved
    int ReadPos;    // oldest held byte; a position equal to Size means 0
    int WritePos;
    int Held;
    int Size;
};

int RingBuffer_Init(RING_BUFFER *rb);
// Makes room for `extra` more bytes. On failure the buffer keeps its data unchanged.
int RingBuffer_Reserve(RING_BUFFER *rb, int extra);
// Copies the len oldest bytes; peek 1 leaves them held. -1 (nothing changed) when fewer are held.
int RingBuffer_Read(RING_BUFFER *rb, void *out, int len, int peek);
int RingBuffer_Free(RING_BUFFER *rb);

}  // namespace Nimbal
