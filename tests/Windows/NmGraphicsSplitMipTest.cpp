// Mip-mapped pictures split into several textures, on Direct3D 9 and Direct3D 11 as presented:
// every piece, the small ones at the right and bottom edges too, holds the levels its own size
// allows and shows its part of the picture, also after the device is restored.
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kWidth = 640, kHeight = 480;

// Opaque and different at every pixel, so a missing or shifted piece shows.
uint32_t Pixel(int x, int y)
{
    return 0xFF000000u | uint32_t(x * 2 + 40) << 16 | uint32_t(y * 2 + 30) << 8 | uint32_t((x * 7 + y * 3) & 0xFF);
}

struct SplitCase
{
    int Width, Height;
    int MipLevels;   // the creation request; -1 the full chain
};

// Split at 64: 100 into pieces of 64, 32 and 4, 200 into three of 64 and one of 8; the narrow
// pieces hold fewer levels than their picture.
const SplitCase kCases[] = {
    {100, 8, 7},
    {100, 100, 4},
    {200, 20, -1},
};

// Draws every case 1:1 and returns, per case, how many pixels of the presented screen differ
// from the picture; the same again after a device restore.
std::vector<int> DrawCases(const std::function<std::vector<uint32_t>()> &present, std::vector<int> *afterRestore)
{
    std::vector<int> graphs;
    const GRAPH_CREATE_SETTINGS saved = GraphCreateSettings;
    GraphCreateSettings.MaxTextureSize = 64;
    for (const SplitCase &c : kCases) {
        std::vector<uint32_t> pixels;
        for (int y = 0; y < c.Height; y++)
            for (int x = 0; x < c.Width; x++)
                pixels.push_back(Pixel(x, y));
        const std::wstring name = L"split" + std::to_wstring(c.Width) + L"x" + std::to_wstring(c.Height) + L".png";
        NimbalTest::WriteTestFile(name, NimbalTest::EncodePng(c.Width, c.Height, pixels));
        GraphCreateSettings.MipLevels = c.MipLevels;
        graphs.push_back(LoadGraphFromFileExW(name.c_str(), 1, 0, 0));
    }
    GraphCreateSettings = saved;
    const auto wrongPixels = [&] {
        std::vector<int> wrong;
        for (size_t i = 0; i < graphs.size(); i++) {
            const SplitCase &c = kCases[i];
            SetDrawTarget(-2);
            SetTextureFilterMode(0);
            SetBlendMode(0, 255);
            DrawRectangle(0, 0, kWidth, kHeight, MakeScreenColor(0, 0, 0), 1);
            if (graphs[i] <= 0 || DrawImage(0, 0, graphs[i], 0) != 0) {
                wrong.push_back(-1);
                continue;
            }
            const std::vector<uint32_t> screen = present();
            int count = 0;
            for (int y = 0; y < c.Height; y++)
                for (int x = 0; x < c.Width; x++)
                    count += screen.size() != size_t(kWidth * kHeight) ||
                             screen[size_t(y) * kWidth + size_t(x)] != (Pixel(x, y) & 0xFFFFFF);
            wrong.push_back(count);
        }
        return wrong;
    };
    const std::vector<int> before = wrongPixels();
    *afterRestore = Graphics_Screen_RestoreDevice() == 0 ? wrongPixels() : std::vector<int>(graphs.size(), -2);
    return before;
}

TEST(GraphicsSplitMip, EveryPieceShowsItsPartOnBothRenderers)
{
    struct Renderer
    {
        const char *Name;
        std::function<int()> Start;
        std::function<std::vector<uint32_t>()> Present;
    };
    const Renderer renderers[] = {
        {"Direct3D 9",
         [] {
             NimbalTest::PrepareEngineWindow(L"NimbalSplitMipTest");
             return SelectDirect3DVersion(2) == 0 && InitializeEngine() == 0 &&
                            ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9
                        ? 0
                        : -1;
         },
         [] { return NimbalTest::PresentAndReadScreen(); }},
        {"Direct3D 11", [] { return NimbalTest::StartEngineWithDirect3D11(kWidth, kHeight); },
         [] { return NimbalTest::PresentAndReadScreen11(); }},
    };
    for (const Renderer &renderer : renderers) {
        SCOPED_TRACE(renderer.Name);
        ASSERT_EQ(renderer.Start(), 0);
        std::vector<int> restored;
        const std::vector<int> drawn = DrawCases(renderer.Present, &restored);
        ShutdownEngine();
        for (size_t i = 0; i < drawn.size(); i++) {
            const SplitCase &c = kCases[i];
            const std::string name = std::to_string(c.Width) + "x" + std::to_string(c.Height) + ", " +
                                     std::to_string(c.MipLevels) + " levels";
            // Point-sampled 1:1 copies of 8-bit pixels: exact.
            EXPECT_EQ(drawn[i], 0) << name;
            EXPECT_EQ(restored[i], 0) << name << ", after a restore";
        }
    }
}

}  // namespace
