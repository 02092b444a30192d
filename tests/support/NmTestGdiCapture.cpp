/*
 * Copies a rectangle of a device context into a 32-bit top-down DIB section and returns its pixels
 * with the alpha byte cleared. PresentAndReadWindow presents the screen, then captures the main
 * window's device context from its top-left corner. Both return an empty vector on any failure.
 */
#include "NmTestGdiCapture.h"

#include "NmWindow.h"
#include "Nimbal.h"

namespace NimbalTest {

std::vector<uint32_t> CaptureDeviceContext(HDC source, int x, int y, int width, int height)
{
    std::vector<uint32_t> pixels;
    if (source == nullptr || width <= 0 || height <= 0)
        return pixels;
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY)) {
            // The blit has to reach the DIB's bits before they are read.
            GdiFlush();
            const auto *first = static_cast<const uint32_t *>(bits);
            pixels.assign(first, first + size_t(width) * size_t(height));
            // The alpha byte is cleared so that captures compare with colour-only pixels.
            for (uint32_t &pixel : pixels)
                pixel &= 0xFFFFFF;
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    return pixels;
}

std::vector<uint32_t> PresentAndReadWindow(int width, int height)
{
    // A failed present returns nothing rather than a stale window.
    if (Nimbal::PresentScreen() != 0)
        return {};
    HWND window = Nimbal::GetMainWindowHwnd();
    HDC dc = GetDC(window);
    std::vector<uint32_t> pixels = CaptureDeviceContext(dc, 0, 0, width, height);
    ReleaseDC(window, dc);
    return pixels;
}

}  // namespace NimbalTest
