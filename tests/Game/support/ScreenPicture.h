// Pictures the game driver compares: the game's saved screen against a cell of one of the
// game's generated pictures.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TolvaneTest {

struct CPicture {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;  // 0xAARRGGBB, rows top to bottom

    uint32_t At(int x, int y) const { return Pixels[size_t(y) * Width + x]; }
};

// An image file the engine's loaders read (BMP, PNG, ...); empty when it cannot be read.
CPicture ReadPicture(const std::wstring &path);

// What the display shows of the window's client area, read through GDI; empty when the window
// is gone.
CPicture CaptureWindow(HWND window);

// The mean difference per colour channel (0-255) between the screen at (left, top) and the
// sheet's cell (cellX, cellY, width, height), over the cell's opaque pixels; 255 when the
// cell or the screen area is out of bounds or has no opaque pixel.
double CellDifference(const CPicture &screen, int left, int top, const CPicture &sheet, int cellX, int cellY,
                      int width, int height);

}  // namespace TolvaneTest
