// A rectangle of what a GDI device context shows, read into a top-down 32-bit copy.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace NimbalTest {

// The pixels of (x, y, width, height) of the context as 0x00RRGGBB, row by row; empty when the
// copy cannot be made.
std::vector<uint32_t> CaptureDeviceContext(HDC source, int x, int y, int width, int height);

}  // namespace NimbalTest
