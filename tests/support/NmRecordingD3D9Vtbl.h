// The recording device's COM objects, made in a file of their own that sees the Direct3D 9
// interfaces as method tables. Free of Direct3D types so that either side can include it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace NimbalTest {

// The device (an IDirect3DDevice9Ex) and a Direct3D object (an IDirect3D9Ex) whose methods all
// succeed and do nothing.
void *RecordingD3D9_Device();
void *RecordingD3D9_Direct3D();
// The bytes of a vertex or index buffer the device made, and how many such buffers are alive.
uint8_t *RecordingD3D9_BufferBytes(const void *buffer, size_t *size);
int RecordingD3D9_LiveBuffers();

// Called by the device's recorded methods; returns the method's result.
long RecordingD3D9_Record(const char *name, uint64_t a, uint64_t b, uint64_t c);
void RecordingD3D9_RecordDraw(uint32_t type, uint32_t count, const void *vertices, uint32_t stride);

}  // namespace NimbalTest
