// The three renderers a test runs the engine on in turn, what the screen shows on whichever of
// them runs, and the settling of queued loads that such tests share.
#pragma once

#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmGraphicsBackend.h"
#include "Nimbal.h"
#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestGdiCapture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace NimbalTest {

struct TestRenderer
{
    const char *Name;
    int Version;  // SelectDirect3DVersion
    Nimbal::GraphicsBackendKind Backend;
};

inline constexpr TestRenderer kTestRenderers[] = {
    {"software", 0, Nimbal::GRAPHICS_BACKEND_NONE},
    {"Direct3D 9", 2, Nimbal::GRAPHICS_BACKEND_D3D9},
    {"Direct3D 11", 3, Nimbal::GRAPHICS_BACKEND_D3D11},
};

// A renderer's name as a parameterised test's name: its letters and digits.
inline std::string TestRendererName(const testing::TestParamInfo<TestRenderer> &info)
{
    std::string name;
    for (const char *c = info.param.Name; *c != 0; c++)
        if (isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
}

// Starts the engine in a window of its own on the renderer; fails the test when the engine does
// not start or runs on another renderer. Call it through ASSERT_NO_FATAL_FAILURE.
inline void StartEngineOn(const TestRenderer &renderer, const wchar_t *windowName)
{
    PrepareEngineWindow(windowName);
    ASSERT_EQ(Nimbal::SelectDirect3DVersion(renderer.Version), 0);
    ASSERT_EQ(Nimbal::InitializeEngine(), 0);
    ASSERT_EQ(Nimbal::ActiveGraphicsBackend, renderer.Backend);
}

// What the screen shows after PresentScreen on the renderer the engine runs on, 0x00RRGGBB row by
// row: the window's top-left width x height for software drawing, the presented back buffer on
// a device; empty when the present failed.
inline std::vector<uint32_t> PresentAndReadShown(int width, int height)
{
    switch (Nimbal::ActiveGraphicsBackend) {
    case Nimbal::GRAPHICS_BACKEND_D3D9:
        return PresentAndReadScreen();
    case Nimbal::GRAPHICS_BACKEND_D3D11:
        return PresentAndReadScreen11();
    default:
        return PresentAndReadWindow(width, height);
    }
}

// The same over the main screen's whole size.
inline std::vector<uint32_t> PresentAndReadShown()
{
    int width = 0, height = 0;
    Nimbal::GetMainScreenSize(&width, &height);
    return PresentAndReadShown(width, height);
}

// The top-left width x height of what the main screen shows after PresentScreen, row by row as
// 0x00RRGGBB; empty when the present or the read failed.
inline std::vector<uint32_t> PresentAndReadTopLeft(int width, int height)
{
    int screenWidth = 0, screenHeight = 0;
    Nimbal::GetMainScreenSize(&screenWidth, &screenHeight);
    const std::vector<uint32_t> screen = PresentAndReadShown(screenWidth, screenHeight);
    if (width > screenWidth || height > screenHeight || screen.size() < size_t(screenWidth) * size_t(screenHeight))
        return {};
    std::vector<uint32_t> corner;
    corner.reserve(size_t(width) * size_t(height));
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            corner.push_back(screen[size_t(y) * size_t(screenWidth) + size_t(x)] & 0xFFFFFF);
    return corner;
}

// The largest difference of one of the named channels (0x00RRGGBB bits) between two pictures
// read as above; 256 when they differ in size or are empty.
inline int LargestDifference(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, uint32_t channels)
{
    if (a.size() != b.size() || a.empty())
        return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); i++)
        for (int shift = 0; shift < 24; shift += 8) {
            if ((channels >> shift & 0xFF) == 0)
                continue;
            const int d = std::abs(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF));
            largest = d > largest ? d : largest;
        }
    return largest;
}

// Serves the loader threads until no queued load is left, for at most `rounds` rounds of a
// millisecond's sleep, then once more, since the main thread carries out the deletion of a
// failed load's handle; false when loads are still pending.
inline bool SettleQueuedLoads(int rounds)
{
    Nimbal::SetASyncLoadMode(0);
    for (int round = 0; round < rounds && Nimbal::ASyncLoad_GetPendingCount() > 0; round++) {
        Nimbal::ProcessWindowMessages();
        Sleep(1);
    }
    Nimbal::ProcessWindowMessages();
    return Nimbal::ASyncLoad_GetPendingCount() == 0;
}

}  // namespace NimbalTest
