/*
 * Supports the end-to-end drawing check. It decodes the source picture with libpng into 0x00RRGGBB
 * pixels, builds from it the screen the renderers should show, and counts differences between
 * screens. It also prepares the archive-backed engine start, reads the screen back through the
 * engine's screenshot call and the platform codec, and checks the final memory dump in the engine
 * log.
 */
#include "NmTestDrawnPicture.h"

#include "NmBaseImage.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace Nimbal;

namespace NimbalTest {

DrawnPicture DecodeDrawnPicture()
{
    const std::vector<uint8_t> file = ReadGeneratedImage("drawn/picture.png");
    DrawnPicture picture;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    // On any libpng failure the picture comes back with size 0 and no pixels.
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return picture;
    // Asking for PNG_FORMAT_RGB makes libpng convert any source to 3 bytes a pixel without alpha;
    // a 2 x 1 image needs 6 bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return picture;
    picture.Width = int(image.width);
    picture.Height = int(image.height);
    // Each byte triple packs as red << 16 | green << 8 | blue, so bytes 12 34 56 become 0x123456.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        picture.Rgb.push_back(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
    return picture;
}

std::vector<uint32_t> DrawnScreen(const DrawnPicture &p)
{
    std::vector<uint32_t> screen(size_t(kDrawnScreenWidth) * kDrawnScreenHeight, 0);
    for (int y = 0; y < p.Height; y++)
        for (int x = 0; x < p.Width; x++) {
            screen[size_t(kDrawnPlainY + y) * kDrawnScreenWidth + size_t(kDrawnPlainX + x)] = p.At(x, y);
            // For a 4 x 2 picture, pixel (0, 0) lands at (400 + 1 - 1 - 0, 240 - 2 + 0) = (400,
            // 238), and pixel (3, 1) lands at (399, 241).
            const int tx = kDrawnTurnedX + p.Height / 2 - 1 - y, ty = kDrawnTurnedY - p.Width / 2 + x;
            screen[size_t(ty) * kDrawnScreenWidth + size_t(tx)] = p.At(x, y);
        }
    return screen;
}

int DrawnDifferences(const std::vector<uint32_t> &actual, const std::vector<uint32_t> &expected, std::string *first)
{
    int count = 0;
    // Only the common length is compared, with alpha ignored. The length difference is added at
    // the end, so a short or empty capture still counts as different.
    for (size_t i = 0; i < actual.size() && i < expected.size(); i++) {
        if ((actual[i] & 0xFFFFFF) == (expected[i] & 0xFFFFFF))
            continue;
        // Only the first differing pixel is described, by its x and y on the screen.
        if (count++ == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "first at %d, %d: %06x, not %06x", int(i % kDrawnScreenWidth),
                          int(i / kDrawnScreenWidth), actual[i] & 0xFFFFFF, expected[i] & 0xFFFFFF);
            *first = text;
        }
    }
    return count + int(actual.size() > expected.size() ? actual.size() - expected.size()
                                                       : expected.size() - actual.size());
}

void PrepareDrawnArchiveStart(const wchar_t *title)
{
    PrepareEngineWindow(title);
    SetUseArchiveAccess(1);
    SetArchiveFileExtension("pim");
    SetArchiveKeyString(NM_DRAWN_ARCHIVE_KEY);
}

std::string DrawnPicturePath()
{
    const char *root = std::getenv("NM_BINARY_DIR");
    std::string dir = root ? root : ".";
    // The build folder is a path of the host, reached through Wine's drive Z:.
    if (dir[0] == '/')
        dir = "Z:" + dir;
    std::replace(dir.begin(), dir.end(), '/', '\\');
    return dir + "\\generated\\drawn-archive\\art\\picture.png";
}

std::vector<uint32_t> SaveAndDecodeScreen()
{
    // The old file is removed first so that a failed save cannot leave an earlier screenshot to be
    // read.
    std::remove("Save.bmp");
    if (SaveDrawTargetToFile(0, 0, kDrawnScreenWidth, kDrawnScreenHeight, "Save.bmp", 0, 0, 0, 0) != 0)
        return {};
    const std::string bytes = ReadTestFile("Save.bmp");
    OwnedImage saved;
    // A decode failure, or any size other than the full screen, gives an empty result.
    if (LoadWith(BaseImage_LoadWic_Win, std::vector<uint8_t>(bytes.begin(), bytes.end()), &saved.Img) != 0 ||
        saved.Img.Width != kDrawnScreenWidth || saved.Img.Height != kDrawnScreenHeight)
        return {};
    std::vector<uint32_t> decoded;
    for (int y = 0; y < kDrawnScreenHeight; y++)
        for (int x = 0; x < kDrawnScreenWidth; x++)
            decoded.push_back(saved.Argb(x, y) & 0xFFFFFF);
    return decoded;
}

bool EndsWithEmptyLeakList(const std::string &log)
{
    // Only the last dump in the log counts. At most three line breaks after its heading means
    // nothing but the heading and the totals follow it.
    const size_t dump = log.rfind("Alloc memory dump");
    if (dump == std::string::npos)
        return false;
    const std::string tail = log.substr(dump);
    return tail.find("Alloc num:0") != std::string::npos && std::count(tail.begin(), tail.end(), '\n') <= 3;
}

}  // namespace NimbalTest
