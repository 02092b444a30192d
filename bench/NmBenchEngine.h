// The engine on its Direct3D 9Ex renderer for the drawing rows, and a read-back of what a
// render target holds.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <string>
#include <vector>

namespace NimbalBench {

// Starts the engine in a 640 x 480 window on Direct3D 9Ex; "" when it runs there, else why not
// (whatever did start is taken down again).
std::string Bench_StartEngineD3D9Ex();
// Takes the engine down when it runs.
void Bench_StopEngine();
// The bytes of a render target, row after row without padding; empty when it cannot be read.
// Waits for the device to finish drawing into it. The unused byte of X8R8G8B8 reads as 255.
std::vector<uint8_t> Bench_ReadRenderTarget(IDirect3DDevice9 *device, IDirect3DSurface9 *surface);
// Registers a plain window class of the given name for a start-up row's bare reference program.
void Bench_RegisterBareWindowClass(const wchar_t *name);

}  // namespace NimbalBench
