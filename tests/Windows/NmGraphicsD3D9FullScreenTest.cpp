// Direct3D 9 in full screen on Wine's 9Ex device: a screen of another shape than the display is
// stretched into the fit rectangle of the back buffer, and the margins keep the background
// colour.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmSystem.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include "NmTestDirect3D9.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <vector>

using namespace Nimbal;

namespace {

TEST(D3D9FullScreen, AWideScreenFillsTheFitRectangleWithMarginsInTheBackground)
{
    ChangeWindowMode(0);
    SetRunWhenInactive(1);
    SetAllowDoubleStart(1);
    wchar_t title[64];
    swprintf(title, 64, L"NimbalFullScreenTest%lu", GetCurrentProcessId());
    SetMainWindowTitleW(title);
    ASSERT_EQ(SetScreenMode(640, 400, 32, 0), 0);
    ASSERT_EQ(SetAllowDirect3D11(0), 0);
    ASSERT_EQ(SelectDirect3DVersion(2), 0);
    GraphicsScreenState.BackgroundColorEnabled = 1;
    GraphicsScreenState.BackgroundRed = 30;
    GraphicsScreenState.BackgroundGreen = 60;
    GraphicsScreenState.BackgroundBlue = 90;
    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);

    SetDrawTarget(-2);
    SetDrawClipRect(0, 0, 640, 400);
    DrawRectangleFilled(0, 0, 640, 400, MakeScreenColor(250, 200, 10));
    ASSERT_EQ(PresentScreen(), 0);

    D3DSURFACE_DESC desc = {};
    ASSERT_EQ(D3D9Surf_GetDesc(D3D9BackBufferSurface, &desc), D3D_OK);
    const std::vector<uint32_t> pixels = NimbalTest::ReadRenderTarget(D3D9BackBufferSurface);
    ASSERT_EQ(pixels.size(), size_t(desc.Width) * desc.Height);
    // The screen's 1.6 : 1 in the display: as wide as the display where that is the narrower fit.
    const RECT fit = Graphics_Screen_ComputeFitRect(int(desc.Width), int(desc.Height), 640, 400);
    ASSERT_GT(fit.right - fit.left, 0);
    ASSERT_TRUE(fit.top > 0 || fit.left > 0) << "the display has the screen's own shape";
    int wrong = 0;
    for (int y = 0; y < int(desc.Height); y += 3)
        for (int x = 0; x < int(desc.Width); x += 3) {
            const uint32_t pixel = pixels[size_t(y) * desc.Width + size_t(x)] & 0xFFFFFF;
            // The edge rows of the fit rectangle may blend when the stretch filters.
            const bool inside = x >= fit.left + 1 && x < fit.right - 1 && y >= fit.top + 1 && y < fit.bottom - 1;
            const bool outside = x < fit.left || x >= fit.right || y < fit.top || y >= fit.bottom;
            if ((inside && pixel != 0xFAC80Au) || (outside && pixel != 0x1E3C5Au))
                wrong++;
        }
    EXPECT_EQ(wrong, 0);
    ShutdownEngine();
}

}  // namespace
