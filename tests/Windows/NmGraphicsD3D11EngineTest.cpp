// The engine on Direct3D 11 under Wine: chosen through the public calls, with or without a
// screen size, and when nothing is chosen; Direct3D 9 when a Direct3D 9 version is chosen or
// Direct3D 11 switched off, and when d3d11.dll or dxgi.dll is missing, with nothing of
// Direct3D 11 left loaded; cleared frames presented, read back, saved, shown in a grown client
// with margins and in a layered window; a device restore that keeps the program's settings,
// and one that fails and is tried again at the next activation; a flush a loader thread hands
// to the main thread; a shut-down that leaves no object.
#include "NmASyncLoad.h"
#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11Target.h"
#include "NmGraphicsBackend.h"
#include "NmThread.h"
#include "NmWinAPI.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include "NmTestDirect3D11.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestImages.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

const wchar_t kLogName[] = L"D3D11EngineLog.txt";
const std::string kLoaded = "d3d11.dll の読み込み.... 成功";
const std::string kNothingLeft = "Direct3D11 のオブジェクト合計数 : 0";

void SetBackground(int r, int g, int b)
{
    GraphicsScreenState.BackgroundRed = r;
    GraphicsScreenState.BackgroundGreen = g;
    GraphicsScreenState.BackgroundBlue = b;
}

// How many pixels differ from the colour (0x00RRGGBB) in the rectangle of an image of that width.
int Mismatches(const std::vector<uint32_t> &pixels, int width, RECT area, uint32_t color)
{
    int count = 0;
    for (int y = area.top; y < area.bottom; y++)
        for (int x = area.left; x < area.right; x++)
            count += (pixels[size_t(y) * width + x] & 0xFFFFFF) != color;
    return count;
}

// LoadLibraryW refusing one library, standing in for a machine without it.
decltype(WinApi.LoadLibraryW) realLoadLibraryW = nullptr;
const wchar_t *refusedLibrary = L"";
HMODULE WINAPI Refusing(LPCWSTR name)
{
    return _wcsicmp(name, refusedLibrary) == 0 ? nullptr : realLoadLibraryW(name);
}
struct Refuse
{
    explicit Refuse(const wchar_t *library)
    {
        WinApi_EnsureLoaded();
        refusedLibrary = library;
        realLoadLibraryW = WinApi.LoadLibraryW;
        WinApi.LoadLibraryW = Refusing;
    }
    ~Refuse() { WinApi.LoadLibraryW = realLoadLibraryW; }
};

TEST(D3D11Engine, StartsOnDirect3D11WithOrWithoutAScreenSizeAndEndsWithNothingLeft)
{
    // 0: the game's way, no size set; the screen is then 640 x 480.
    for (int width : {640, 0}) {
        SCOPED_TRACE(width);
        const NimbalTest::LogCapture log(kLogName);
        ASSERT_EQ(NimbalTest::StartEngineWithDirect3D11(width, width * 3 / 4), 0) << log.Text();
        EXPECT_NE(log.Text().find(kLoaded), std::string::npos) << log.Text();
        EXPECT_STREQ(GraphicsScreenState.GraphicsApiName, L"DirectX 11");
        EXPECT_EQ(GraphicsScreenState.HardwareInUse, 1);
        int w = 0, h = 0;
        GetMainScreenSize(&w, &h);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
        EXPECT_EQ(D3D11DefaultDepthBuffer.Width, 640);
        EXPECT_EQ(D3D11DefaultDepthBuffer.Height, 480);

        SetBackground(0x20, 0x40, 0x80);
        ASSERT_EQ(ClearDrawTarget(nullptr), 0);
        int shownWidth = 0, shownHeight = 0;
        const std::vector<uint32_t> shown = NimbalTest::PresentAndReadScreen11(&shownWidth, &shownHeight);
        ASSERT_EQ(shown.size(), size_t(shownWidth) * size_t(shownHeight));
        ASSERT_GE(shownWidth, 640);
        EXPECT_EQ(Mismatches(shown, shownWidth, {0, 0, 640, 480}, 0x204080), 0) << std::hex << shown[0];

        NimbalTest::StopEngineWithDirect3D11();
        EXPECT_NE(log.Text().find(kNothingLeft), std::string::npos) << log.Text();
        EXPECT_EQ(D3D11DeviceObjects.D3D11Module, nullptr);
        EXPECT_EQ(D3D11DeviceObjects.DxgiModule, nullptr);
        // No type is left over, nor released once too often (which the total would hide).
#define NM_EXPECT_NONE_LEFT(Type, Count) EXPECT_EQ(D3D11DeviceObjects.Count, 0) << #Type;
        NM_D3D11_COUNTED_TYPES(NM_EXPECT_NONE_LEFT)
#undef NM_EXPECT_NONE_LEFT
    }
}

TEST(D3D11Engine, TheRendererFollowsTheProgramsChoiceAndFallsBackToDirect3D9)
{
    // version -1: nothing chosen, as a program finds the settings; the game chooses 2.
    struct CASE
    {
        const char *Name;
        int Version, AllowD3D11;
        const wchar_t *Refused;
        int Backend;
        std::vector<std::string> Lines;   // in this order
        bool D3D11Tried;
    };
    const std::string d3d11Failed = "d3d11.dll の読み込み.... 失敗";
    const std::string nineEx = "IDirect3D9Ex オブジェクトを取得します.... ";
    const CASE cases[] = {
        {"nothing chosen", -1, -1, L"", GRAPHICS_BACKEND_D3D11, {kLoaded}, true},
        {"no d3d11.dll", -1, -1, L"d3d11.dll", GRAPHICS_BACKEND_D3D9, {d3d11Failed, nineEx}, true},
        // A missing dxgi.dll has its own test below.
        {"Direct3D 9Ex", 2, -1, L"", GRAPHICS_BACKEND_D3D9, {nineEx}, false},
        {"plain Direct3D 9", 1, -1, L"", GRAPHICS_BACKEND_D3D9, {}, false},
        {"Direct3D 11 switched off", -1, 0, L"", GRAPHICS_BACKEND_D3D9, {nineEx}, false},
    };
    const auto fresh = std::make_unique<GRAPHICS_SCREEN_STATE>();
    const int plainBefore = D3D9Objects.DisableD3D9Ex;
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.Name);
        GraphicsScreenState.Direct3D11Forbidden = fresh->Direct3D11Forbidden;
        GraphicsScreenState.SoftwareRequested = fresh->SoftwareRequested;
        D3D9Objects.DisableD3D9Ex = plainBefore;
        const NimbalTest::LogCapture log(kLogName);
        NimbalTest::PrepareEngineWindow(L"NimbalDirect3D11Test");
        if (c.Version >= 0) {
            ASSERT_EQ(SelectDirect3DVersion(c.Version), 0);
        }
        if (c.AllowD3D11 >= 0) {
            ASSERT_EQ(SetAllowDirect3D11(c.AllowD3D11), 0);
        }
        {
            const Refuse refuse(c.Refused);
            ASSERT_EQ(InitializeEngine(), 0);
        }
        EXPECT_EQ(ActiveGraphicsBackend, c.Backend);
        EXPECT_EQ(GraphicsScreenState.HardwareInUse, 1);
        size_t at = 0;
        for (const std::string &line : c.Lines) {
            at = log.Text().find(line, at);
            EXPECT_NE(at, std::string::npos) << line << " in order in\n" << log.Text();
            if (at == std::string::npos)
                break;
        }
        EXPECT_EQ(log.Text().find("d3d11.dll の読み込み") != std::string::npos, c.D3D11Tried) << log.Text();
        if (c.Backend == GRAPHICS_BACKEND_D3D9) {
            // A failed Direct3D 11 start leaves nothing of it behind.
            EXPECT_EQ(D3D11DeviceObjects.D3D11Module, nullptr);
            EXPECT_EQ(D3D11DeviceObjects.DxgiModule, nullptr);
            EXPECT_EQ(D3D11DeviceObjects.Device, nullptr);
        }
        ShutdownEngine();
    }
    D3D9Objects.DisableD3D9Ex = plainBefore;
}

TEST(D3D11Engine, WithoutDxgiNothingStaysLoadedAndDirect3D9ComesUp)
{
    const NimbalTest::LogCapture log(kLogName);
    {
        const Refuse refuse(L"dxgi.dll");
        EXPECT_EQ(NimbalTest::StartEngineWithDirect3D11(), -1);
    }
    EXPECT_EQ(ActiveGraphicsBackend, GRAPHICS_BACKEND_D3D9);
    EXPECT_EQ(GraphicsScreenState.HardwareInUse, 1);
    EXPECT_EQ(D3D11DeviceObjects.D3D11Module, nullptr);
    EXPECT_EQ(D3D11DeviceObjects.DxgiModule, nullptr);
    EXPECT_EQ(D3D11DeviceObjects.Device, nullptr);
    EXPECT_TRUE(NimbalTest::AppearInOrder(log.Text(), {kLoaded, "dxgi.dll の読み込み.... 失敗"})) << log.Text();
    NimbalTest::StopEngineWithDirect3D11();
}

// A load body that hands the batch's flush to the main thread, as loads that draw do.
std::atomic<int> flushStarted{0}, flushDone{0};
int flushResult = 0, flushOnMainThread = 1;
void FlushFromALoaderThread(ASYNC_REQUEST *)
{
    flushStarted = 1;
    flushResult = Graphics_Backend_FlushVertices_D3D11(-1, 1);
    flushOnMainThread = ASyncLoad_IsMainThread();
    flushDone = 1;
}

// The frame tests share one start (the tests above prove the start itself); each puts back
// what it changed, so that the next one finds the settings of a fresh start.
class D3D11Frames : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        log_ = new NimbalTest::LogCapture(kLogName);
        started_ = NimbalTest::StartEngineWithDirect3D11() == 0;
    }
    static void TearDownTestSuite()
    {
        NimbalTest::StopEngineWithDirect3D11();
        delete log_;
        log_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started_);
        client_ = WindowState.ClientRect;
        view_ = GraphicsTransformState.View;
        lighting_ = GraphicsDrawState.LightingOn;
        background_ = {GraphicsScreenState.BackgroundRed, GraphicsScreenState.BackgroundGreen,
                       GraphicsScreenState.BackgroundBlue};
    }
    void TearDown() override
    {
        WindowState.LayeredAlphaMode = 0;
        WindowState.ClientRect = client_;
        SetBackground(background_[0], background_[1], background_[2]);
        SetDrawClipRect(0, 0, 640, 480);
        SetMatrixViewDouble(view_);
        EnableLighting(lighting_);
    }
    static NimbalTest::LogCapture *log_;
    static bool started_;
    RECT client_ = {};
    MAT4D view_ = {};
    int lighting_ = 0;
    std::vector<int> background_;
};
NimbalTest::LogCapture *D3D11Frames::log_ = nullptr;
bool D3D11Frames::started_ = false;

TEST_F(D3D11Frames, AClearedFrameIsShownSavedAndKeptInAGrownClientWithMargins)
{
    SetBackground(0x10, 0xC0, 0x30);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    int width = 0, height = 0;
    const std::vector<uint32_t> shown = NimbalTest::PresentAndReadScreen11(&width, &height);
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    EXPECT_EQ(Mismatches(shown, width, {0, 0, 640, 480}, 0x10C030), 0);

    // What is saved is what the screen holds.
    std::remove("Frame.bmp");
    ASSERT_EQ(SaveDrawTargetToFile(0, 0, 640, 480, "Frame.bmp", 0, 0, 0, 0), 0);
    const std::string bytes = NimbalTest::ReadTestFile("Frame.bmp");
    NimbalTest::OwnedImage saved;
    ASSERT_EQ(NimbalTest::LoadWith(BaseImage_LoadWic_Win, std::vector<uint8_t>(bytes.begin(), bytes.end()), &saved.Img),
              0);
    ASSERT_EQ(saved.Img.Width, 640);
    ASSERT_EQ(saved.Img.Height, 480);
    const std::vector<uint32_t> screen = NimbalTest::ReadTexture11(D3D11SubBackBuffer.Texture);
    ASSERT_EQ(screen.size(), size_t(640 * 480));
    int differ = 0;
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            differ += (saved.Argb(x, y) & 0xFFFFFF) != (screen[size_t(y) * 640 + x] & 0xFFFFFF);
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(uint32_t(ReadScreenPixel(5, 5)) & 0xFFFFFF, 0x10C030u);

    // The client grows: the screen stays 640 x 480 at the top left, the rest is background.
    const RECT savedClient = WindowState.ClientRect;
    WindowState.ClientRect = {0, 0, 800, 600};
    SetBackground(0x90, 0x00, 0x50);
    const std::vector<uint32_t> grown = NimbalTest::PresentAndReadScreen11(&width, &height);
    ASSERT_EQ(width, 800);
    ASSERT_EQ(height, 600);
    EXPECT_EQ(Mismatches(grown, width, {0, 0, 640, 480}, 0x10C030), 0);
    EXPECT_EQ(Mismatches(grown, width, {640, 0, 800, 600}, 0x900050), 0);
    EXPECT_EQ(Mismatches(grown, width, {0, 480, 640, 600}, 0x900050), 0);
    WindowState.ClientRect = savedClient;
}

TEST_F(D3D11Frames, ALayeredWindowGetsTheFrameThroughItsBitmap)
{
    SetBackground(0x33, 0x66, 0x99);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    WindowState.LayeredAlphaMode = 1;
    ASSERT_EQ(PresentScreen(), 0);
    ASSERT_NE(WindowState.LayeredDibPixels, nullptr);
    const int width = WindowState.LayeredDibWidth, rows = WindowState.LayeredDibHeight;
    ASSERT_EQ(width, 640);
    ASSERT_GE(rows, 480);
    const auto *dib = static_cast<const uint32_t *>(WindowState.LayeredDibPixels);
    // Any caption strip lies above the frame.
    const std::vector<uint32_t> pixels(dib + size_t(rows - 480) * width, dib + size_t(rows) * width);
    EXPECT_EQ(Mismatches(pixels, width, {0, 0, 640, 480}, 0x336699), 0);
}

TEST_F(D3D11Frames, AFlushFromALoaderThreadDrawsWhenTheMainThreadServesIt)
{
    ASSERT_NE(Graphics_D3D11_VertexBatch_Reserve(3), nullptr);
    Graphics_Backend_TakeDrawCallCount_D3D11();
    ASYNC_REQUEST *request = ASyncLoad_AllocRequest(0);
    ASSERT_NE(request, nullptr);
    request->Process = FlushFromALoaderThread;
    ASSERT_EQ(ASyncLoad_Enqueue(request), 0);
    for (int waited = 0; !flushStarted && waited < 20000; waited++)
        Thread_SleepMs(1);
    ASSERT_TRUE(flushStarted);
    // The device context is the main thread's: until it serves the call nothing is drawn.
    Thread_SleepMs(100);
    EXPECT_FALSE(flushDone);
    EXPECT_EQ(D3D11VertexBatch.VertexCount, 3);
    for (int waited = 0; !flushDone && waited < 20000; waited++) {
        ASyncLoad_ServeMainThreadCalls();
        Thread_SleepMs(1);
    }
    ASSERT_TRUE(flushDone);
    EXPECT_EQ(flushResult, 0);
    EXPECT_EQ(flushOnMainThread, 0) << "the body itself ran on a loader thread";
    EXPECT_EQ(D3D11VertexBatch.VertexCount, 0);
    EXPECT_EQ(Graphics_Backend_TakeDrawCallCount_D3D11(), 1);
    EXPECT_EQ(Graphics_Backend_TakeDrawCallCount_D3D11(), 0) << "taking the count resets it";
}

TEST_F(D3D11Frames, ARestoreKeepsTheProgramsSettingsAndAFailedOneIsTriedAgain)
{
    ASSERT_EQ(SetDrawClipRect(10, 20, 300, 200), 0);
    MAT4F view = {};
    for (int i = 0; i < 4; i++)
        view.m[i][i] = 1.0f;
    view.m[3][0] = 5.0f;
    view.m[3][2] = 7.0f;
    ASSERT_EQ(SetMatrixView(view), 0);
    ASSERT_EQ(EnableLighting(0), 0);
    const MAT4D viewBefore = GraphicsTransformState.View;

    {
        const NimbalTest::LogTail log("D3D11EngineLog.txt");
        ASSERT_EQ(Graphics_Screen_RestoreDevice(), 0);
        EXPECT_NE(log.Text().find(kNothingLeft), std::string::npos) << "the old device went completely";
        EXPECT_NE(log.Text().find(kLoaded), std::string::npos);
    }
    EXPECT_NE(D3D11DeviceObjects.Device, nullptr);
    const RECT area = GraphicsDrawState.DrawArea;
    EXPECT_EQ(std::vector<LONG>({area.left, area.top, area.right, area.bottom}), std::vector<LONG>({10, 20, 300, 200}));
    EXPECT_EQ(std::memcmp(&GraphicsTransformState.View, &viewBefore, sizeof viewBefore), 0);
    EXPECT_EQ(GraphicsDrawState.LightingOn, 0);
    EXPECT_EQ(D3D11State.LightingEnable, 0) << "the renderer has the program's lighting switch";

    {
        const NimbalTest::LogTail log("D3D11EngineLog.txt");
        const Refuse refuse(L"d3d11.dll");
        EXPECT_EQ(Graphics_Screen_RestoreDevice(), -1);
        EXPECT_EQ(D3D11DeviceObjects.Device, nullptr);
        EXPECT_EQ(D3D11RebuildFailed, 1);
        EXPECT_NE(log.Text().find("Direct3D11 デバイスの再作成に失敗しました"), std::string::npos) << log.Text();
        // Without a device a present and a clear refuse quietly.
        EXPECT_EQ(PresentScreen(), -1);
        ClearDrawTarget(nullptr);
        Graphics_Backend_OnActivate_Win();
        EXPECT_EQ(D3D11DeviceObjects.Device, nullptr) << "still refused";
    }
    Graphics_Backend_OnActivate_Win();
    ASSERT_NE(D3D11DeviceObjects.Device, nullptr) << "the next activation made it again";
    EXPECT_EQ(D3D11RebuildFailed, 0);
    SetBackground(0x01, 0x02, 0x03);
    ASSERT_EQ(ClearDrawTarget(nullptr), 0);
    int width = 0, height = 0;
    const std::vector<uint32_t> shown = NimbalTest::PresentAndReadScreen11(&width, &height);
    ASSERT_EQ(shown.size(), size_t(640 * 480));
    EXPECT_EQ(Mismatches(shown, width, {0, 0, 300, 200}, 0x010203), 0);
}

}  // namespace
