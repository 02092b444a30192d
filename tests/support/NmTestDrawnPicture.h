// The renderers' end-to-end proof: the picture the build packs into a keyed archive, the
// engine started as the game starts it with that archive, the screen the proof draws (the
// picture at whole pixels and turned a quarter) and the checks of what is left afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NimbalTest {

constexpr int kDrawnScreenWidth = 640, kDrawnScreenHeight = 480;
constexpr int kDrawnPlainX = 32, kDrawnPlainY = 40;     // top-left of the unturned picture
constexpr int kDrawnTurnedX = 400, kDrawnTurnedY = 240; // centre of the turned one
constexpr double kDrawnQuarterTurn = 1.5707963267948966;

struct DrawnPicture
{
    int Width = 0, Height = 0;
    std::vector<uint32_t> Rgb;                          // 0x00RRGGBB
    uint32_t At(int x, int y) const { return Rgb[size_t(y) * size_t(Width) + size_t(x)]; }
};

// The packed picture's source as libpng decodes it.
DrawnPicture DecodeDrawnPicture();
// The screen the proof draws: black with the picture twice. Turned a quarter clockwise about
// (cx, cy), picture pixel (x, y) lands at (cx + h/2 - 1 - y, cy - w/2 + x).
std::vector<uint32_t> DrawnScreen(const DrawnPicture &picture);
// How many pixels differ in their colour (and in count), with the first one described.
int DrawnDifferences(const std::vector<uint32_t> &actual, const std::vector<uint32_t> &expected, std::string *first);
// Window and archive settings of the proof's engine start (the renderer is the caller's
// choice); the picture's path inside the archive.
void PrepareDrawnArchiveStart(const wchar_t *title);
std::string DrawnPicturePath();
// The screenshot call's BMP of the whole screen, decoded by the platform codec (0x00RRGGBB);
// empty when it could not be saved or read.
std::vector<uint32_t> SaveAndDecodeScreen();
// Only the totals follow the memory dump's heading when no block was left.
bool EndsWithEmptyLeakList(const std::string &log);

}  // namespace NimbalTest
