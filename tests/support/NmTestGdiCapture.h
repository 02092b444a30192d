// A rectangle of what a GDI device context shows, read into a top-down 32-bit copy.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace NimbalTest {

// The pixels of (x, y, width, height) of the context as 0x00RRGGBB, row by row; empty when the
// copy cannot be made.
std::vector<uint32_t> CaptureDeviceContext(HDC source, int x, int y, int width, int height);
// What the engine's main window shows after PresentScreen: width x height from the top-left of
// its client area, as above; empty when the present failed. Software drawing is read this way.
std::vector<uint32_t> PresentAndReadWindow(int width, int height);

}  // namespace NimbalTest
