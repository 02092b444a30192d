// The software present: the copy plan, the main screen image as a GDI read-back of the window
// finds it, and the front-screen refresh timer that presents it.
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "NmGraphicsBackendWin.h"
#include "NmGraphicsD3D9.h"
#include "NmGraphicsPresentSoftWin.h"
#include "NmSystem.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include <gtest/gtest.h>

#include <tuple>

#include <windows.h>

using namespace Nimbal;

namespace {

// Checks how the software renderer puts its main screen image on the window. The first test feeds
// plain inputs to the planning function and compares the whole copy or stretch rectangle it
// returns. The fixture swaps in its own screen, draw and window state, builds software screen
// images and a borderless window, and reads the result back pixel by pixel through GDI.
// MakeScreens must run before FillHalves, because FillHalves writes into the main screen image in
// that image's own colour format. TearDown releases whatever the tests built and puts back the
// saved globals.
TEST(SoftwarePresentPlan, UnscaledCopyStretchCentredFitOrDoubled)
{
    struct Case
    {
        const char *name;
        SOFT_PRESENT_INPUT in;
        SOFT_PRESENT_PLAN plan;
    };
    // Scaled rectangles follow from the numbers. 640 x 480 at 1.25 is 800 x 600, centred in 1000 x
    // 700 at ((1000 - 800) / 2, (700 - 600) / 2) = (100, 50). The fit rectangle 240..1680 by
    // 0..1080 gives 1440 x 1080 at (240, 0).
    const Case cases[] = {
        {"scale 1 copies unscaled whatever the client size",
         {640, 480, 1.0, 1.0, 0, 800, 600, 0, 1, 0, 0, 0, 0},
         {SOFT_PRESENT_COPY, 0, 0, 640, 480, 0, 0, 640, 480}},
        {"scale 1.5 stretches over a client area of that size",
         {640, 480, 1.5, 1.5, 0, 960, 720, 0, 1, 0, 0, 0, 0},
         {SOFT_PRESENT_STRETCH, 0, 0, 960, 720, 0, 0, 640, 480}},
        {"a scaled picture is centred in a larger client area",
         {640, 480, 1.25, 1.25, 0, 1000, 700, 0, 1, 0, 0, 0, 0},
         {SOFT_PRESENT_STRETCH, 100, 50, 800, 600, 0, 0, 640, 480}},
        {"full screen stretches into the fit rectangle",
         {640, 480, 1.0, 1.0, 0, 1920, 1080, 0, 0, 240, 0, 1680, 1080},
         {SOFT_PRESENT_STRETCH, 240, 0, 1440, 1080, 0, 0, 640, 480}},
        {"320 x 240 is doubled",
         {320, 240, 1.0, 1.0, 0, 640, 480, 1, 1, 0, 0, 0, 0},
         {SOFT_PRESENT_STRETCH, 0, 0, 640, 480, 0, 0, 320, 240}},
        {"a tool bar takes its strip off the window's height",
         {640, 480, 1.0, 1.0, 1, 640, 508, 0, 1, 0, 0, 0, 0},
         {SOFT_PRESENT_COPY, 0, 0, 640, 480, 0, 0, 640, 480}},
    };
    // Comparing all nine fields as one tuple reports the whole wrong plan at once, tagged with the
    // case name.
    for (const Case &c : cases) {
        const SOFT_PRESENT_PLAN p = Graphics_Software_PlanPresent(c.in);
        const SOFT_PRESENT_PLAN &e = c.plan;
        EXPECT_EQ(std::make_tuple(p.Kind, p.DestX, p.DestY, p.DestWidth, p.DestHeight, p.SrcX, p.SrcY, p.SrcWidth,
                                  p.SrcHeight),
                  std::make_tuple(e.Kind, e.DestX, e.DestY, e.DestWidth, e.DestHeight, e.SrcX, e.SrcY, e.SrcWidth,
                                  e.SrcHeight))
            << c.name;
    }
}

constexpr COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kGreen = RGB(0, 255, 0), kBlack = RGB(0, 0, 0);

// A 16-bit screen loses the low bits of each channel.
testing::AssertionResult Near(COLORREF actual, COLORREF expected)
{
    // Each channel may differ by up to 8 either way, one step of a 5-bit channel on the 8-bit
    // scale, so 16-bit screens pass.
    const int channels[3][2] = {{GetRValue(actual), GetRValue(expected)},
                                {GetGValue(actual), GetGValue(expected)},
                                {GetBValue(actual), GetBValue(expected)}};
    for (const auto &c : channels)
        if (c[0] < c[1] - 8 || c[0] > c[1] + 8)
            return testing::AssertionFailure() << std::hex << "0x" << actual << " is not near 0x" << expected;
    return testing::AssertionSuccess();
}

// A software-mode engine with a 640 x 480 main screen and a window of the given client size
// as its main window.
class SoftwarePresentTest : public testing::Test
{
protected:
    // The globals are saved before they are overwritten, so TearDown can restore them. The
    // settings force the plain software path: no backend, no hardware, no vertical-sync wait and
    // no 320 x 240 emulation.
    void SetUp() override
    {
        savedScreen_ = GraphicsScreenState;
        savedDraw_ = GraphicsDrawState;
        savedWindow_ = WindowState;
        ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
        GraphicsScreenState.HardwareInUse = 0;
        GraphicsScreenState.WaitForVSync = 0;
        GraphicsScreenState.Emulate320x240 = 0;
        Graphics_Screen_StoreMainScreenSize(640, 480);
    }
    void TearDown() override
    {
        // The images are released before the assignments below overwrite these fields with the
        // saved copies.
        for (MEMIMG *image : {&GraphicsScreenState.MainScreenImage, &GraphicsScreenState.AuxScreenImage,
                              &GraphicsScreenState.TextImage, &GraphicsScreenState.TextAlphaImage})
            if (MemImg_IsValid(image))
                MemImg_Release(image);
        // The timer test may leave the front-screen timer armed, so it is killed before the window
        // goes.
        if (window_ != nullptr) {
            KillTimer(window_, kFrontScreenTimerId);
            DestroyWindow(window_);
        }
        EngineInitialized = 0;
        GraphicsScreenState = savedScreen_;
        GraphicsDrawState = savedDraw_;
        WindowState = savedWindow_;
        // Later tests start from R5G6B5 as the default colour type, whatever screen creation set.
        MemImg_SetDefaultColorType(MEMIMG_COLOR_R5G6B5);
    }
    void MakeScreens(int bits)
    {
        // Images left over from an earlier case are released first, so one test can call this once
        // per case with different bit depths.
        for (MEMIMG *image : {&GraphicsScreenState.MainScreenImage, &GraphicsScreenState.AuxScreenImage,
                              &GraphicsScreenState.TextImage, &GraphicsScreenState.TextAlphaImage})
            if (MemImg_IsValid(image))
                MemImg_Release(image);
        GraphicsScreenState.ColorBits = bits;
        ASSERT_EQ(Graphics_Software_CreateScreens(), 0);
    }
    void MakeWindow(int width, int height, double scale)
    {
        // A visible popup has no frame, so its client area is exactly width x height and client
        // coordinates match the probes.
        window_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                                  nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        WindowState.MainWindow = window_;
        WindowState.UserWindow = 0;
        WindowState.WindowMode = 1;
        WindowState.Maximized = 0;
        WindowState.ToolbarExists = 0;
        WindowState.LayeredAlphaMode = WindowState.LayeredColorKeyMode = 0;
        // ScaleX and ScaleY feed the present, and ClientRect is set by hand rather than queried
        // from the window.
        WindowState.ScaleSet = 1;
        WindowState.ScaleX = WindowState.ScaleY = scale;
        WindowState.ClientRect = {0, 0, width, height};
        // Starting black means any pixel the present does not reach reads as black.
        Clear();
    }
    void Clear()
    {
        HDC dc = GetDC(window_);
        // 2000 x 2000 covers every client area used here, the largest being 960 x 800.
        const RECT all = {0, 0, 2000, 2000};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        ReleaseDC(window_, dc);
    }
    // Left half red, right half blue.
    void FillHalves(COLORREF left, COLORREF right)
    {
        // Colours go through the store's own colour format, so the same call works at 16 and 32
        // bits.
        MEMIMG &image = GraphicsScreenState.MainScreenImage;
        const COLORFORMAT *format = image.Store->ColorFormat;
        const RECT l = {0, 0, 320, 480}, r = {320, 0, 640, 480};
        MemImg_Fill(&image, &l, EncodeFormatColor(format, GetRValue(left), GetGValue(left), GetBValue(left), 255));
        MemImg_Fill(&image, &r, EncodeFormatColor(format, GetRValue(right), GetGValue(right), GetBValue(right), 255));
    }
    COLORREF Pixel(int x, int y)
    {
        // Reading through the window's DC shows what the present actually left on screen.
        HDC dc = GetDC(window_);
        const COLORREF pixel = GetPixel(dc, x, y);
        ReleaseDC(window_, dc);
        return pixel;
    }

    HWND window_ = nullptr;
    GRAPHICS_SCREEN_STATE savedScreen_;
    GRAPHICS_DRAW_STATE savedDraw_;
    WINDOW_SYSTEM_STATE savedWindow_;
};

TEST_F(SoftwarePresentTest, TheWindowShowsTheMainScreenUnscaledOrStretched)
{
    struct Case
    {
        int bits;
        double scale;
        int clientWidth, clientHeight;
        // Probes: x of the last red column, of the first blue one, of a column past 640; the
        // picture's top row.
        int lastRed, firstBlue, beyond;
        COLORREF beyondColor;
        int top;
    };
    // At scale 1.5, column 320 of the image lands near 480, so 478 and 481 stay clear of the seam.
    // Column 700 lies inside the 960-wide stretched picture but past the 640 unscaled one. A
    // client height of 800 centres 720 rows at (800 - 720) / 2 = 40.
    const Case cases[] = {
        {32, 1.0, 960, 720, 319, 320, 700, kBlack, 0},
        {16, 1.0, 960, 720, 319, 320, 700, kBlack, 0},
        {32, 1.5, 960, 720, 478, 481, 700, kBlue, 0},
        {32, 1.5, 960, 800, 478, 481, 700, kBlue, 40},   // centred in a taller client area
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, scale " << c.scale << ", client height "
                                        << c.clientHeight);
        MakeScreens(c.bits);
        MakeWindow(c.clientWidth, c.clientHeight, c.scale);
        FillHalves(kRed, kBlue);
        EXPECT_EQ(Graphics_Backend_Present_Win(), 0);
        EXPECT_TRUE(Near(Pixel(0, c.top), kRed));
        EXPECT_TRUE(Near(Pixel(c.lastRed, c.top + 10), kRed));
        EXPECT_TRUE(Near(Pixel(c.firstBlue, c.top + 10), kBlue));
        EXPECT_TRUE(Near(Pixel(c.beyond, c.top + 10), c.beyondColor));
        // For example, 40 + 720 - 1 = 759 is the last picture row at scale 1.5 in the taller
        // client area.
        const int bottom = c.top + int(480 * c.scale) - 1;
        EXPECT_TRUE(Near(Pixel(int(640 * c.scale) - 1, bottom), kBlue));
        if (c.top > 0) {
            EXPECT_TRUE(Near(Pixel(10, c.top - 1), kBlack)) << "nothing above the picture";
        }
        if (bottom + 1 < c.clientHeight) {
            EXPECT_TRUE(Near(Pixel(10, bottom + 1), kBlack)) << "nothing below the picture";
        }
        // window_ is cleared here so TearDown does not destroy the same window twice.
        DestroyWindow(window_);
        window_ = nullptr;
    }
}

TEST_F(SoftwarePresentTest, WithoutOutputWindowNothingIsDrawnAnywhere)
{
    MakeScreens(32);
    // With no main window and no user window there is nowhere to present.
    WindowState.MainWindow = nullptr;
    WindowState.UserWindow = 0;
    WindowState.WindowMode = 1;
    HDC desktop = GetDC(nullptr);
    const COLORREF before = GetPixel(desktop, 2, 2);
    // The left half takes a colour different from the desktop pixel, so a stray present onto the
    // desktop would show as a change.
    FillHalves(before == kGreen ? kRed : kGreen, kBlue);
    EXPECT_EQ(Graphics_Backend_Present_Win(), 0);
    EXPECT_EQ(GetPixel(desktop, 2, 2), before);
    ReleaseDC(nullptr, desktop);

    // Without screens there is nothing to present either.
    MemImg_Release(&GraphicsScreenState.AuxScreenImage);
    // Even with the aux screen released and a real window present, the call returns 0 and the
    // freshly cleared window stays black.
    MakeWindow(640, 480, 1.0);
    EXPECT_EQ(Graphics_Backend_Present_Win(), 0);
    EXPECT_EQ(Pixel(10, 10), kBlack);
}

TEST_F(SoftwarePresentTest, TheFrontScreenTimerPresentsUntilTheTargetChanges)
{
    MakeScreens(32);
    MakeWindow(640, 480, 1.0);
    // The tick presents only with the engine initialised, the window active and draw target -4 in
    // slot 0.
    EngineInitialized = 1;
    WindowState.Active = 1;
    GraphicsDrawState.DrawTargets[0] = -4;
    GraphicsDrawState.TargetSurface = 0;
    FillHalves(kRed, kRed);
    Graphics_Backend_FrontScreenTimerProc_Win(window_, WM_TIMER, kFrontScreenTimerId, 0);
    EXPECT_EQ(Pixel(10, 10), kRed) << "a tick presents the front screen";
    // KillTimer succeeds only if the tick set the timer again.
    EXPECT_TRUE(KillTimer(window_, kFrontScreenTimerId)) << "and arms the next tick";

    // The first tick after the target changed neither presents nor comes again.
    FillHalves(kBlue, kBlue);
    // With slot 0 back at -2, the tick leaves the red picture and arms no timer.
    GraphicsDrawState.DrawTargets[0] = -2;
    Graphics_Backend_FrontScreenTimerProc_Win(window_, WM_TIMER, kFrontScreenTimerId, 0);
    EXPECT_EQ(Pixel(10, 10), kRed);
    EXPECT_FALSE(KillTimer(window_, kFrontScreenTimerId));
}

// After a device loss or a mode change the software side only renews its vertical-blank
// source; a mode change stores the new screen first.
TEST_F(SoftwarePresentTest, TheSoftwareRebuildStoresTheModeAndRenewsDirectDraw)
{
    // DirectDraw is a component object, as the engine's start-up makes them possible.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The first argument 1 means a mode change, which stores 800 x 600 x 32 at 60. The call with 0
    // and -1 sizes is the device-loss path, which leaves the stored mode as it was.
    EXPECT_EQ(Graphics_Backend_RebuildSystem_Win(1, 800, 600, 32, 60), 0);
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    EXPECT_EQ(std::make_tuple(s.Width, s.Height, s.ColorBits, s.RefreshRate), std::make_tuple(800, 600, 32, 60));
    EXPECT_EQ(s.FullScreenFitMode, 0);
    EXPECT_EQ(Graphics_Backend_RebuildSystem_Win(0, -1, -1, -1, -1), 0);
    EXPECT_EQ(std::make_tuple(s.Width, s.Height), std::make_tuple(800, 600)) << "a device loss keeps the mode";
    // The DirectDraw object the rebuild renewed is released before COM is shut down.
    DDraw7_Release();
    CoUninitialize();
}

}  // namespace
