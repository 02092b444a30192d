/*
 * Turns image files and window captures into 0xAARRGGBB pictures, then measures how far a screen
 * area is from a picture cell. ReadPicture decodes files through the engine's image loader, which
 * is set up once. CaptureWindow copies the client area from the screen's device context.
 * CellDifference compares a captured screen with a picture that was read.
 */
#include "ScreenPicture.h"

#include "NmBaseImage.h"
#include "NmFile.h"

#include "NmTestGdiCapture.h"

#include <cstdlib>

using namespace Nimbal;

namespace TolvaneTest {

CPicture ReadPicture(const std::wstring &path)
{
    // The static runs both initialisations only on the first call.
    static const bool started = (File_Initialize(), BaseImage_Initialize(), true);
    (void)started;
    IMGLOAD_PARAM param;
    BaseImage_InitLoadParam(&param, 0);
    // The pixels as the file has them: the driver compares colours, not draws.
    param.Premultiply = 0;
    BASEIMG image = {};
    CPicture picture;
    // A nonzero result is a failed load, and the empty picture is returned.
    if (LoadBaseImageFromSource(&param, path.c_str(), nullptr, 0, 0, 0, 0, 1, &image, nullptr, nullptr) != 0)
        return picture;
    picture.Width = image.Width;
    picture.Height = image.Height;
    picture.Pixels.resize(size_t(image.Width) * image.Height);
    for (int y = 0; y < image.Height; ++y) {
        for (int x = 0; x < image.Width; ++x) {
            int r = 0, g = 0, b = 0, a = 0;
            ReadBaseImagePixel(&image, x, y, &r, &g, &b, &a);
            // A format with no alpha bits counts as fully opaque, so every pixel takes part in the
            // opaque-only comparisons.
            if (image.Format.AlphaWidth == 0)
                a = 255;
            picture.Pixels[size_t(y) * image.Width + x] = uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        }
    }
    FreeBaseImage(&image);
    return picture;
}

CPicture CaptureWindow(HWND window)
{
    CPicture picture;
    RECT client = {};
    POINT origin = {0, 0};
    if (!IsWindow(window) || !GetClientRect(window, &client) || !ClientToScreen(window, &origin))
        return picture;
    const int width = client.right, height = client.bottom;
    if (width <= 0 || height <= 0)
        return picture;
    // The screen rather than the window's own DC: the frames are presented by Direct3D, which
    // the window's GDI surface never sees.
    HDC screen = GetDC(nullptr);
    picture.Pixels = NimbalTest::CaptureDeviceContext(screen, origin.x, origin.y, width, height);
    ReleaseDC(nullptr, screen);
    if (!picture.Pixels.empty()) {
        picture.Width = width;
        picture.Height = height;
        // Every captured pixel is set opaque, so captures and read pictures share one form.
        for (uint32_t &pixel : picture.Pixels)
            pixel |= 0xFF000000u;
    }
    return picture;
}

double CellDifference(const CPicture &screen, int left, int top, const CPicture &sheet, int cellX, int cellY,
                      int width, int height)
{
    // 255, the largest possible mean, makes an out-of-bounds area look like no match.
    if (cellX < 0 || cellY < 0 || cellX + width > sheet.Width || cellY + height > sheet.Height || left < 0 ||
        top < 0 || left + width > screen.Width || top + height > screen.Height)
        return 255;
    long long sum = 0, count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t cell = sheet.At(cellX + x, cellY + y);
            if (cell >> 24 != 255)
                continue;
            const uint32_t seen = screen.At(left + x, top + y);
            for (int shift = 0; shift < 24; shift += 8)
                sum += std::abs(int(cell >> shift & 255) - int(seen >> shift & 255));
            // The count is of channels. For example, 10 opaque pixels each off by 6 per channel
            // give a sum of 180 over a count of 30, a mean of 6.
            count += 3;
        }
    }
    return count ? double(sum) / double(count) : 255;
}

}  // namespace TolvaneTest
