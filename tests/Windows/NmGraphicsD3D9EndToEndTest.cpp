// The renderer end to end, on the shader path and with it forced off: the engine started as
// the game starts it loads a picture the build packed into a keyed archive, draws it at whole
// pixels and turned a quarter, presents, and the back buffer read from the device equals the
// picture as libpng decodes it; the screenshot call's BMP, decoded by the platform codec,
// equals that read-back whether the target lock locks the back buffer or copies it.
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Shader.h"
#include "NmHandle.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kScreenWidth = 640, kScreenHeight = 480;
constexpr int kPlainX = 32, kPlainY = 40;          // top-left of the unturned picture
constexpr int kTurnedX = 400, kTurnedY = 240;      // centre of the turned one
constexpr double kQuarterTurn = 1.5707963267948966;

struct Picture
{
    int Width = 0, Height = 0;
    std::vector<uint32_t> Rgb;                     // 0x00RRGGBB
    uint32_t At(int x, int y) const { return Rgb[size_t(y) * size_t(Width) + size_t(x)]; }
};

Picture DecodeWithLibpng(const std::vector<uint8_t> &file)
{
    Picture picture;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return picture;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return picture;
    picture.Width = int(image.width);
    picture.Height = int(image.height);
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        picture.Rgb.push_back(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
    return picture;
}

// The screen the test draws: the background (black) with the picture twice. Turned a quarter
// clockwise about (cx, cy), picture pixel (x, y) lands at (cx + h/2 - 1 - y, cy - w/2 + x).
std::vector<uint32_t> ExpectedScreen(const Picture &p)
{
    std::vector<uint32_t> screen(size_t(kScreenWidth) * kScreenHeight, 0);
    for (int y = 0; y < p.Height; y++)
        for (int x = 0; x < p.Width; x++) {
            screen[size_t(kPlainY + y) * kScreenWidth + size_t(kPlainX + x)] = p.At(x, y);
            const int tx = kTurnedX + p.Height / 2 - 1 - y, ty = kTurnedY - p.Width / 2 + x;
            screen[size_t(ty) * kScreenWidth + size_t(tx)] = p.At(x, y);
        }
    return screen;
}

// How many pixels differ, and where the first one is.
int Differences(const std::vector<uint32_t> &actual, const std::vector<uint32_t> &expected, std::string *first)
{
    int count = 0;
    for (size_t i = 0; i < actual.size() && i < expected.size(); i++) {
        if ((actual[i] & 0xFFFFFF) == expected[i])
            continue;
        if (count++ == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "first at %d, %d: %06x, not %06x", int(i % kScreenWidth),
                          int(i / kScreenWidth), actual[i] & 0xFFFFFF, expected[i]);
            *first = text;
        }
    }
    return count + int(actual.size() > expected.size() ? actual.size() - expected.size()
                                                       : expected.size() - actual.size());
}

std::string GeneratedPath(const std::string &relative)
{
    const char *root = std::getenv("NM_BINARY_DIR");
    std::string dir = root ? root : ".";
    // The build folder is a path of the host, reached through Wine's drive Z:.
    if (dir[0] == '/')
        dir = "Z:" + dir;
    std::replace(dir.begin(), dir.end(), '/', '\\');
    return dir + "\\generated\\" + relative;
}

// Only the totals follow the dump's heading when no block was left.
bool EndsWithEmptyLeakList(const std::string &log)
{
    const size_t dump = log.rfind("Alloc memory dump");
    if (dump == std::string::npos)
        return false;
    const std::string tail = log.substr(dump);
    return tail.find("Alloc num:0") != std::string::npos && std::count(tail.begin(), tail.end(), '\n') <= 3;
}

class EndToEnd : public testing::TestWithParam<bool>
{
protected:
    // The first engine start of a run writes the log anew, later ones append: read from the start.
    static void SetUpTestSuite() { std::remove("Log.txt"); }
};

TEST_P(EndToEnd, AnArchivedPictureIsDrawnPresentedReadBackAndSaved)
{
    const bool shaders = GetParam();
    const Picture picture = DecodeWithLibpng(NimbalTest::ReadGeneratedImage("drawn/picture.png"));
    ASSERT_EQ(picture.Width, 64);
    ASSERT_EQ(picture.Height, 48);

    const NimbalTest::LogTail log("Log.txt");
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    SetAllowDoubleStart(1);
    wchar_t title[64];
    swprintf(title, 64, L"NimbalEndToEndTest%lu", GetCurrentProcessId());
    SetMainWindowTitleW(title);
    WindowState.ClassName[0] = 0;
    SetUseArchiveAccess(1);
    SetArchiveFileExtension("pim");
    SetArchiveKeyString(NM_DRAWN_ARCHIVE_KEY);
    ASSERT_EQ(SelectDirect3DVersion(2), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    ASSERT_NE(D3D9Objects.DeviceEx, nullptr);
    ASSERT_EQ(SetDrawTarget(-2), 0);
    SetTextureFilterMode(1);
    if (!shaders) {
        // As on a device without shaders: the fixed-function programs draw.
        const D3D9_SHADER_MODEL real = D3D9ShaderModel;
        D3D9ShaderModel = D3D9_SHADER_MODEL{};
        Graphics_D3D9_BuiltinShaders_Setup();
        D3D9ShaderModel = real;
    }
    ASSERT_EQ(ProgrammableShaderUse, shaders ? 1 : 0);

    const int graph = LoadGraphFromFile(GeneratedPath("drawn-archive\\art\\picture.png").c_str(), 0);
    ASSERT_GT(graph, 0);
    int width = 0, height = 0;
    ASSERT_EQ(QueryImageSize(graph, &width, &height), 0);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);

    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    ASSERT_EQ(DrawImage(kPlainX, kPlainY, graph, 1), 0);
    ASSERT_EQ(DrawImageRotated(kTurnedX, kTurnedY, 1.0, kQuarterTurn, graph, 1, 0, 0), 0);
    ASSERT_EQ(PresentScreen(), 0);

    const std::vector<uint32_t> readBack = NimbalTest::ReadRenderTarget(D3D9BackBufferSurface);
    ASSERT_EQ(readBack.size(), size_t(kScreenWidth) * kScreenHeight);
    std::string first;
    EXPECT_EQ(Differences(readBack, ExpectedScreen(picture), &first), 0) << first;

    const int savedLock = UseBackBufferLock;
    for (int lock : {1, 0}) {
        UseBackBufferLock = lock;
        std::remove("Save.bmp");
        ASSERT_EQ(SaveDrawTargetToFile(0, 0, kScreenWidth, kScreenHeight, "Save.bmp", 0, 0, 0, 0), 0) << lock;
        const std::string bytes = NimbalTest::ReadTestFile("Save.bmp");
        NimbalTest::OwnedImage saved;
        ASSERT_EQ(NimbalTest::LoadWith(BaseImage_LoadWic_Win, std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                       &saved.Img),
                  0)
            << lock;
        ASSERT_EQ(saved.Img.Width, kScreenWidth);
        ASSERT_EQ(saved.Img.Height, kScreenHeight);
        std::vector<uint32_t> decoded;
        for (int y = 0; y < kScreenHeight; y++)
            for (int x = 0; x < kScreenWidth; x++)
                decoded.push_back(saved.Argb(x, y) & 0xFFFFFF);
        std::vector<uint32_t> expected(readBack);
        for (uint32_t &pixel : expected)
            pixel &= 0xFFFFFF;
        EXPECT_EQ(Differences(decoded, expected, &first), 0) << "lock " << lock << ": " << first;
    }
    UseBackBufferLock = savedLock;

    Handle_Delete(graph, 0, 0);
    EXPECT_EQ(ShutdownEngine(), 0);
    SetArchiveKeyString(nullptr);
    const std::string text = log.Text();
    if (shaders) {
        EXPECT_NE(text.find("プログラマブルシェーダーを使用します"), std::string::npos);
    }
    EXPECT_TRUE(EndsWithEmptyLeakList(text)) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, EndToEnd, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Shaders" : "FixedFunction");
                         });

}  // namespace
