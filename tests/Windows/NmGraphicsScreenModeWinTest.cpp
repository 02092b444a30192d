// A screen-mode change on the real devices under Wine: graphs made to outlive it keep their
// handle and show their picture on the new screen, the others are gone; read back from what
// each renderer presents.
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kSide = 8;

uint32_t PatternPixel(int x, int y)
{
    return 0xFF000000u | uint32_t(x * 30 + 10) << 16 | uint32_t(y * 30 + 5) << 8 | uint32_t((x * y * 3) & 0xFF);
}

int StartDirect3D9Ex()
{
    NimbalTest::PrepareEngineWindow(L"NimbalScreenModeWinTest");
    if (SelectDirect3DVersion(2) != 0 || SetScreenMode(320, 240, 32, 0) != 0 || InitializeEngine() != 0)
        return -1;
    return ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9 ? 0 : -1;
}

int StartDirect3D11()
{
    return NimbalTest::StartEngineWithDirect3D11(320, 240);
}

std::vector<uint32_t> PresentDirect3D9()
{
    return NimbalTest::PresentAndReadScreen();
}

std::vector<uint32_t> PresentDirect3D11()
{
    return NimbalTest::PresentAndReadScreen11();
}

TEST(ScreenModeOnDevices, GraphsMadeToOutliveAModeChangeKeepTheirPicture)
{
    std::vector<uint32_t> pattern;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
            pattern.push_back(PatternPixel(x, y));
    NimbalTest::WriteTestFile(L"kept.png", NimbalTest::EncodePng(kSide, kSide, pattern));
    struct Renderer
    {
        const char *Name;
        int (*Start)();
        std::vector<uint32_t> (*Present)();
    };
    const Renderer renderers[] = {
        {"Direct3D 9Ex", StartDirect3D9Ex, PresentDirect3D9},
        {"Direct3D 11", StartDirect3D11, PresentDirect3D11},
    };
    for (const Renderer &r : renderers) {
        SCOPED_TRACE(r.Name);
        ASSERT_EQ(r.Start(), 0);
        SetNewGraphDeleteOnReset(0);
        const int kept = LoadGraphFromFile("kept.png", 0);
        SetNewGraphDeleteOnReset(1);
        const int plain = LoadGraphFromFile("kept.png", 0);
        ASSERT_GT(kept, 0);
        ASSERT_GT(plain, 0);

        EXPECT_EQ(SetScreenMode(400, 300, 32, 0), 0);
        int width = 0, height = 0;
        EXPECT_EQ(QueryImageSize(kept, &width, &height), 0);
        EXPECT_EQ(width, kSide);
        EXPECT_EQ(QueryImageSize(plain, &width, &height), -1) << "a graph made to go with a mode change";

        SetDrawTarget(-2);
        DrawRectangle(0, 0, 400, 300, MakeScreenColor(0, 0, 0), 1);
        EXPECT_EQ(DrawImage(300, 250, kept, 0), 0);
        const std::vector<uint32_t> screen = r.Present();
        ASSERT_EQ(screen.size(), size_t(400 * 300)) << "the presented screen has the new size";
        int wrong = 0;
        for (int y = 0; y < kSide; y++)
            for (int x = 0; x < kSide; x++)
                wrong += screen[size_t(250 + y) * 400 + size_t(300 + x)] != (PatternPixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(wrong, 0);
        ShutdownEngine();
        EXPECT_EQ(QueryImageSize(kept, &width, &height), -1) << "the program's end takes every graph";
    }
}

}  // namespace
