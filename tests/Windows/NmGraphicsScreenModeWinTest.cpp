// Screen-mode changes on the real devices under Wine: graphs made to outlive one keep their
// handle and show their picture on the new screen, the others are gone; and what a program set
// survives every change that restarts or rebuilds graphics (a screen-size change, a window-mode
// change, a device restore) on software, Direct3D 9Ex and Direct3D 11 alike: a queued load still
// loading when the change comes, the default font's settings and the draw target. Pictures are
// read back from what each renderer presents.
#include "NmASyncLoad.h"
#include "NmBaseImage.h"
#include "NmCommon.h"
#include "NmFont.h"
#include "NmGraphics.h"
#include "NmGraphicsBackend.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestGdiCapture.h"
#include "NmTestHangGuard.h"
#include "NmTestImages.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

using namespace Nimbal;

namespace {

constexpr int kSide = 8;

uint32_t PatternPixel(int x, int y)
{
    return 0xFF000000u | uint32_t(x * 30 + 10) << 16 | uint32_t(y * 30 + 5) << 8 | uint32_t((x * y * 3) & 0xFF);
}

std::vector<uint32_t> Pattern()
{
    std::vector<uint32_t> pattern;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
            pattern.push_back(PatternPixel(x, y));
    return pattern;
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
    NimbalTest::WriteTestFile(L"kept.png", NimbalTest::EncodePng(kSide, kSide, Pattern()));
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

// A change that has not returned after a minute (600 rounds of the guard) waits for a load that
// never ends.
constexpr int kHangRounds = 600;
const wchar_t kText[] = L"Mode 1234";

// Holds a queued load on its loader thread until a screen-mode change waits for it: the loader
// asks the main thread, which answers only where it serves the loaders, whether a change has
// begun; a change answers from where it waits. Then the loader declines, and the picture's own
// loader takes the file.
std::atomic<bool> HoldUntilAChange{false};
int ModeChangeBegun(ASYNC_MAINCALL *)
{
    return GraphicsScreenState.ModeChangeInProgress;
}

int HoldingLoader(IMAGE_STREAM *, BASEIMG *)
{
    while (HoldUntilAChange) {
        ASYNC_MAINCALL call = {};
        call.Function = ModeChangeBegun;
        if (ASyncLoad_CallOnMainThread(&call) != 0)
            break;
        Sleep(1);
    }
    return -1;
}

int StartSoftware()
{
    NimbalTest::PrepareEngineWindow(L"NimbalModeChangeSoftware");
    if (SelectDirect3DVersion(0) != 0 || SetScreenMode(320, 240, 32, 0) != 0 || InitializeEngine() != 0)
        return -1;
    return ActiveGraphicsBackend == GRAPHICS_BACKEND_NONE ? 0 : -1;
}

std::vector<uint32_t> PresentSoftware()
{
    int width = 0, height = 0;
    GetMainScreenSize(&width, &height);
    return NimbalTest::PresentAndReadWindow(width, height);
}

struct Renderer
{
    const char *Name;
    int (*Start)();
    std::vector<uint32_t> (*Present)();
};

struct Change
{
    const char *Name;
    int (*Run)();
    bool DeletesGraphs;   // graphs not made to outlive it go (a restore keeps them)
};

// 320 x 240 and 400 x 300 in turn, so that every call changes the size.
int ChangeScreenSize()
{
    int width = 0, height = 0;
    GetMainScreenSize(&width, &height);
    return width == 320 ? SetScreenMode(400, 300, 32, 0) : SetScreenMode(320, 240, 32, 0);
}

// Full screen and a window in turn; the cases end back in a window (WindowedAgain).
int ChangeWindowModeOver()
{
    return ChangeWindowMode(IsWindowedMode() ? 0 : 1);
}

int WindowedAgain()
{
    return IsWindowedMode() ? 0 : ChangeWindowMode(1);
}

int RestoreDevice()
{
    return Graphics_Screen_RestoreDevice();
}

int DrawableGraph(int exemptFromReset)
{
    GRAPH_CREATE_PARAM param;
    Graphics_Image_InitCreateParamsFromSettings(&param);
    Graphics_Image_InitCreateParamsDrawable(&param, 32, 0);
    param.ExemptFromReset = exemptFromReset;
    return Graphics_Image_CreateBlankGraph(&param, 32, 32, 0, 0, 0, 0, 0);
}

// The default font as the program set it, and the width of the text in it.
std::tuple<int, int, int, int, int> DefaultFont()
{
    const FONT_HANDLE_DATA *font = Font_GetHandleData(-2);
    if (font == nullptr)
        return {};
    return {font->Info.Size, int(font->FontType), int(font->EdgeSize), GetFontHandleSpacing(-2),
            GetTextWidthWithFontW(kText, int(wcslen(kText)), -1, -2, 0)};
}

// Pixels of the queued graph, drawn 1:1 at (4, 4) on a black screen, that differ from its picture.
int WrongPixelsOfTheQueuedGraph(const Renderer &r, int graph)
{
    int width = 0, height = 0;
    GetMainScreenSize(&width, &height);
    SetDrawTarget(-2);
    DrawRectangle(0, 0, width, height, MakeScreenColor(0, 0, 0), 1);
    if (DrawImage(4, 4, graph, 0) != 0)
        return kSide * kSide;
    const std::vector<uint32_t> screen = r.Present();
    if (screen.size() != size_t(width) * size_t(height))
        return kSide * kSide;
    int wrong = 0;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
            wrong += screen[size_t(4 + y) * size_t(width) + size_t(4 + x)] != (PatternPixel(x, y) & 0xFFFFFF);
    return wrong;
}

TEST(ScreenModeChange, QueuedLoadsDefaultFontAndDrawTargetSurviveEveryChangeOnEveryRenderer)
{
    NimbalTest::WriteTestFile(L"queued.png", NimbalTest::EncodePng(kSide, kSide, Pattern()));
    const Renderer renderers[] = {
        {"software", StartSoftware, PresentSoftware},
        {"Direct3D 9Ex", StartDirect3D9Ex, PresentDirect3D9},
        {"Direct3D 11", StartDirect3D11, PresentDirect3D11},
    };
    const Change changes[] = {
        {"SetScreenMode", ChangeScreenSize, true},
        {"ChangeWindowMode", ChangeWindowModeOver, true},
        {"a device restore", RestoreDevice, false},
    };
    // The draw target the program set, a change each: the back buffer; a drawable graph made to
    // outlive the change; one made to go with it, which leaves the back buffer (a restore keeps
    // it, and it stays the target).
    struct TargetCase
    {
        const char *Name;
        bool Graph;
        bool Kept;   // else goes with a change
    };
    const TargetCase targets[] = {
        {"the back buffer", false, true},
        {"a drawable graph made to outlive the change", true, true},
        {"a drawable graph the change deletes", true, false},
    };
    for (const Renderer &r : renderers) {
        SCOPED_TRACE(r.Name);
        ASSERT_EQ(r.Start(), 0);
        ASSERT_EQ(SetDefaultFontStateW(nullptr, 24, -1, NM_FONTTYPE_ANTIALIASING_EDGE, DefaultFontSettings.CharSet, 2,
                                       0),
                  0);
        ASSERT_EQ(SetDefaultFontSpacing(3), 0);
        const auto font = DefaultFont();
        ASSERT_EQ(std::get<0>(font), 24);
        ASSERT_GT(std::get<4>(font), 0);
        const int kept = DrawableGraph(1);
        ASSERT_GT(kept, 0);

        for (const Change &c : changes) {
            SCOPED_TRACE(c.Name);
            // The load is queued while new graphs are made to outlive a change; the first change
            // meets it still loading (a restore has nothing to hold it for: it waits for every
            // load).
            SetNewGraphDeleteOnReset(0);
            BaseImageState.ExtraLoaders[0] = HoldingLoader;
            BaseImageState.ExtraLoaderCount = 1;
            HoldUntilAChange = c.DeletesGraphs;
            SetASyncLoadMode(1);
            const int queued = LoadGraphFromFile("queued.png", 0);
            SetASyncLoadMode(0);
            BaseImageState.ExtraLoaderCount = 0;
            SetNewGraphDeleteOnReset(1);
            ASSERT_GT(queued, 0);

            for (const TargetCase &t : targets) {
                SCOPED_TRACE(t.Name);
                const int target = !t.Graph ? -2 : t.Kept ? kept : DrawableGraph(0);
                ASSERT_NE(target, -1);
                ASSERT_EQ(SetDrawTarget(target), 0);
                {
                    NimbalTest::HangGuard guard(std::string(r.Name) + ", " + c.Name, kHangRounds);
                    EXPECT_EQ(c.Run(), 0);
                }
                HoldUntilAChange = false;
                EXPECT_EQ(GetDrawTarget(), t.Kept || !c.DeletesGraphs ? target : -2);
                EXPECT_EQ(DefaultFont(), font) << "size, type, edge, spacing and the text's width";
            }
            ASSERT_EQ(WindowedAgain(), 0);

            int width = 0, height = 0;
            EXPECT_EQ(QueryImageSize(queued, &width, &height), 0) << "the queued graph was lost";
            EXPECT_EQ(std::make_tuple(width, height), std::make_tuple(kSide, kSide));
            // Bound 0 on every renderer: an opaque picture drawn 1:1 copies its texels.
            EXPECT_EQ(WrongPixelsOfTheQueuedGraph(r, queued), 0);
        }
        ShutdownEngine();
    }
}

}  // namespace
