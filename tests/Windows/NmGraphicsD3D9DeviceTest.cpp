// The Direct3D 9 device on Wine's driver: the 9Ex bring-up with its log lines, the plain
// object and device when 9Ex is missing or refuses, the plain device on request, and a frame
// cleared, presented and read back. Also the full-brightness colours and the circle
// calibration, which need no device.
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmLog.h"
#include "NmSystem.h"
#include "NmWinAPI.h"

#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>

using namespace Nimbal;
using NimbalTest::AppearInOrder;

namespace {

// A 9Ex object that refuses every 9Ex device, standing in for a driver without one.
class RefuseDeviceEx : public NimbalTest::Direct3D9Forwarder
{
public:
    using Direct3D9Forwarder::Direct3D9Forwarder;
    // Clears the out pointer and returns D3DERR_NOTAVAILABLE on every call, whatever the
    // arguments, so the engine's 9Ex device step always fails while the forwarded 9Ex object
    // itself succeeds.
    HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS *,
                                             D3DDISPLAYMODEEX *, IDirect3DDevice9Ex **device) override
    {
        *device = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
};

// Refused: Direct3DCreate9Ex is found but its devices fail; Missing: the lookup of
// Direct3DCreate9Ex itself returns null.
enum class ExMode { Refused, Missing };
ExMode Mode = ExMode::Refused;
// The engine's GetProcAddress from before the seam; it is null whenever no seam is installed,
// which TearDown uses to decide whether to restore it.
decltype(WinApi.GetProcAddress) RealGetProcAddress = nullptr;

// Stands in for Direct3DCreate9Ex: it creates the real object and hands the engine a wrapper whose
// device creation is refused.
HRESULT WINAPI RefusingCreate9Ex(UINT version, IDirect3D9Ex **out)
{
    using Create = HRESULT(WINAPI *)(UINT, IDirect3D9Ex **);
    // Looked up through the saved function, not WinApi.GetProcAddress: that is now the seam, which
    // would return this function again and make it call itself without end.
    auto real = reinterpret_cast<Create>(
        reinterpret_cast<void *>(RealGetProcAddress(D3D9Objects.Module, "Direct3DCreate9Ex")));
    IDirect3D9Ex *object = nullptr;
    // On failure the real result is passed on with a null object, so only a created object is
    // wrapped.
    const HRESULT hr = real(version, &object);
    *out = hr == S_OK ? new RefuseDeviceEx(object) : nullptr;
    return hr;
}

// Replaces WinApi.GetProcAddress while a test runs. Mode changes only the Direct3DCreate9Ex lookup
// in the engine's d3d9 module, and every other name goes to the saved function.
FARPROC WINAPI SeamGetProcAddress(HMODULE module, LPCSTR name)
{
    if (module == D3D9Objects.Module && std::strcmp(name, "Direct3DCreate9Ex") == 0)
        return Mode == ExMode::Missing ? nullptr
                                       : reinterpret_cast<FARPROC>(reinterpret_cast<void *>(RefusingCreate9Ex));
    return RealGetProcAddress(module, name);
}

// One engine run for the suite; each test starts the renderer, which is what it tests.
class Device : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(NimbalTest::StartEngineForDirect3D9(1), 0); }
    static void TearDownTestSuite() { NimbalTest::StopEngineWithDirect3D9(); }
    // Restores GetProcAddress only if InstallSeam ran. It then clears the saved pointer so a later
    // test cannot restore a stale one, and stops the renderer this test started.
    void TearDown() override
    {
        if (RealGetProcAddress != nullptr)
            WinApi.GetProcAddress = RealGetProcAddress;
        RealGetProcAddress = nullptr;
        NimbalTest::StopDirect3D9();
    }
    void InstallSeam(ExMode mode)
    {
        Mode = mode;
        // Saved before the swap: saving after it would store the seam itself, and the seam's
        // fall-through call would then recurse.
        RealGetProcAddress = WinApi.GetProcAddress;
        WinApi.GetProcAddress = SeamGetProcAddress;
    }
};

}  // namespace

// Worked case {100, 50, 0}: largest 100, smallest 0, saturation 255; green moves toward 255 - 127
// = 128 and comes out 127. Greys from 0 to 128 give white, and 300 and -5 come out as 255 and 0
// would.
TEST(D3D9DeviceColors, FullBrightnessKeepsHueAndSaturation)
{
    const struct
    {
        int R, G, B;
        uint8_t OutR, OutG, OutB;
    } cases[] = {
        {0, 0, 0, 255, 255, 255},     {128, 128, 128, 255, 255, 255}, {100, 50, 0, 255, 127, 0},
        {10, 20, 30, 85, 170, 255},   {200, 100, 100, 255, 128, 128}, {300, 10, 0, 255, 10, 0},
        {-5, 0, 0, 255, 255, 255},
    };
    for (const auto &c : cases) {
        // Outputs start at 1, a value no case expects, so a channel the converter leaves unwritten
        // fails.
        uint8_t r = 1, g = 1, b = 1;
        ConvertRGBToFullBrightness(c.R, c.G, c.B, &r, &g, &b);
        EXPECT_EQ(r, c.OutR) << c.R << "," << c.G << "," << c.B;
        EXPECT_EQ(g, c.OutG) << c.R << "," << c.G << "," << c.B;
        EXPECT_EQ(b, c.OutB) << c.R << "," << c.G << "," << c.B;
    }
}

// Every colour of the cube against the rule with plain divisions: the converter divides by
// multiplying with reciprocals, which must give the same quotients everywhere.
TEST(D3D9DeviceColors, FullBrightnessMatchesPlainDivisionOnEveryColour)
{
    // Counts every differing colour of the 16,777,216 but reports only the first five, so one
    // wrong rule cannot flood the output.
    int mismatches = 0;
    for (int red = 0; red < 256; red++)
        for (int green = 0; green < 256; green++)
            for (int blue = 0; blue < 256; blue++) {
                const int channels[3] = {red, green, blue};
                const int largest = std::max({red, green, blue}), smallest = std::min({red, green, blue});
                uint8_t expected[3] = {255, 255, 255};
                // Equal channels are a grey with no hue. It stays white and skips the divisions by
                // largest - smallest, which would be zero.
                if (largest != smallest) {
                    // Integer division truncates toward zero, and the converter must match that.
                    // For (10, 20, 30), saturation is 5100 / 30 = 170 and green's step -2550 / 20
                    // is -127, giving 255 - 128 * 170 / 255 = 170.
                    const int saturation = (largest - smallest) * 255 / largest;
                    for (int i = 0; i < 3; i++) {
                        const int toward = 255 + (smallest - channels[i]) * 255 / (largest - smallest);
                        expected[i] = uint8_t(255 - toward * saturation / 255);
                    }
                }
                uint8_t got[3] = {1, 1, 1};
                ConvertRGBToFullBrightness(red, green, blue, &got[0], &got[1], &got[2]);
                if (got[0] != expected[0] || got[1] != expected[1] || got[2] != expected[2]) {
                    if (mismatches++ < 5)
                        ADD_FAILURE() << red << "," << green << "," << blue;
                }
            }
    EXPECT_EQ(mismatches, 0);
}

namespace {

// Probe answers by offset: the pixel left of the circle and the last one inside it.
struct PROBE_ANSWER
{
    uint32_t LeftAtHalf, RightAtHalf, LeftAtTenth, RightAtTenth;
};
// Globals because the calibration takes a plain function pointer; the fake can only read its
// answers and count its calls through them.
PROBE_ANSWER Answer;
int Probes = 0;

// Any offset other than -0.5 gets the tenth answers, so an extra probe at some other offset would
// still be counted in Probes.
void FakeProbe(float offset, uint32_t *left, uint32_t *right)
{
    Probes++;
    *left = offset == -0.5f ? Answer.LeftAtHalf : Answer.LeftAtTenth;
    *right = offset == -0.5f ? Answer.RightAtHalf : Answer.RightAtTenth;
}

}  // namespace

// An offset is kept when its left pixel is dark and its right one lit. -0.5 is tried first, then
// -0.1, and when both fail the result is 0.0 after two probes. Case two fails -0.5 on a lit left
// pixel, case three on a dark right one.
TEST(D3D9DeviceColors, CircleCalibrationFollowsTheTwoPixels)
{
    const uint32_t dark = 0xFF000000, lit = 0xFFFFFFFF;
    const struct
    {
        PROBE_ANSWER Answer;
        float Offset;
        int Probes;
    } cases[] = {
        {{dark, lit, lit, lit}, -0.5f, 1},
        {{lit, lit, dark, lit}, -0.1f, 2},
        {{dark, dark, dark, lit}, -0.1f, 2},
        {{lit, dark, lit, dark}, 0.0f, 2},
        {{dark, dark, dark, dark}, 0.0f, 2},
    };
    for (const auto &c : cases) {
        Answer = c.Answer;
        // Reset for each case, since FakeProbe counts into the global.
        Probes = 0;
        EXPECT_EQ(Graphics_D3D9_CalibrateCircleOffset(FakeProbe), c.Offset);
        EXPECT_EQ(Probes, c.Probes);
    }
}

TEST_F(Device, NineExComesUpWithItsLogLinesAndPresentsAFrame)
{
    const NimbalTest::LogTail tail("Log.txt");
    ASSERT_EQ(NimbalTest::StartDirect3D9(1), 0);
    EXPECT_NE(D3D9Objects.Direct3DEx, nullptr);
    EXPECT_NE(D3D9Objects.DeviceEx, nullptr);
    // The 9Ex device also serves as the plain device: its pointer, upcast, equals Device.
    EXPECT_EQ(static_cast<IDirect3DDevice9 *>(D3D9Objects.DeviceEx), D3D9Objects.Device);
    EXPECT_NE(D3D9Objects.SwapChain, nullptr);
    EXPECT_NE(D3D9Objects.DirectDraw, nullptr);
    EXPECT_EQ(GraphicsScreenState.HardwareInUse, 1);
    EXPECT_EQ(D3D9BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(GraphicsScreenState.ColorBits, 32);
    for (int index : {6, 7, 8, 9, 10, 11, 36, 37})
        EXPECT_NE(D3D9TextureFormatTable[index], D3DFMT_UNKNOWN) << index;
    EXPECT_NE(D3D9MaskColorFormat, D3DFMT_UNKNOWN);
    EXPECT_NE(D3D9MaskAlphaFormat, D3DFMT_UNKNOWN);
    EXPECT_GE(GraphicsScreenState.MaxTextureSize, 2048);
    EXPECT_NE(D3D9DepthBufferSurface, nullptr);
    // Refused with -1 and nothing stored: DisableD3D9Ex stays 0.
    EXPECT_EQ(Graphics_D3D9_SetUseEx(0), -1) << "refused once the engine runs";
    EXPECT_EQ(D3D9Objects.DisableD3D9Ex, 0);

    const std::string log = tail.Text();
    EXPECT_TRUE(AppearInOrder(log, {"DirectDraw オブジェクトの取得を行います....  成功\r\n", "初期化に成功しました\r\n",
                                    "IDirect3D9Ex オブジェクトを取得します.... 成功\r\n",
                                    "IDirect3DDevice9Ex オブジェクトを取得します.... ", "頂点演算を使用します\r\n",
                                    "成功\r\n", "Driver:", "画面のフォーマットは D3DFMT_X8R8G8B8 です\r\n",
                                    "16bit カラーフォーマットは", "ピクセルシェーダーバージョンコード：",
                                    "Ｚバッファを作成します.... 成功\r\n"}))
        << log;
    // The plain IDirect3D9 path is never entered when 9Ex succeeds.
    EXPECT_EQ(log.find("IDirect3D9 オブジェクト"), std::string::npos);

    // A frame cleared in the sub back buffer, presented and read back from the back buffer.
    ASSERT_EQ(Graphics_D3D9_SetupSubBackBuffer(), 0);
    ASSERT_NE(D3D9SubBackBufferSurface, nullptr);
    ASSERT_EQ(Graphics_D3D9_State_SetRenderTarget(D3D9SubBackBufferSurface, 0), 0);
    ASSERT_EQ(D3D9Dev_Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), D3D_OK);
    ASSERT_EQ(Graphics_Backend_Present_D3D9(), 0);
    const std::vector<uint32_t> pixels = NimbalTest::ReadRenderTarget(D3D9BackBufferSurface);
    // Every pixel of the 640 x 480 back buffer must carry the colour cleared in the sub back
    // buffer, so Present must have carried it over.
    ASSERT_EQ(pixels.size(), size_t(640 * 480));
    int wrong = 0;
    for (uint32_t pixel : pixels)
        wrong += (pixel & 0xFFFFFF) != 0x336699;
    EXPECT_EQ(wrong, 0);
    // The back buffer is shown, not reused: a second present without drawing keeps it.
    ASSERT_EQ(Graphics_Backend_Present_D3D9(), 0);
    // 640 * 240 + 320 is row 240, column 320: the centre pixel.
    EXPECT_EQ(NimbalTest::ReadRenderTarget(D3D9BackBufferSurface)[640 * 240 + 320] & 0xFFFFFF, 0x336699u);
}

TEST_F(Device, ARefusedNineExDeviceBringsThePlainDeviceInTheSameStart)
{
    InstallSeam(ExMode::Refused);
    const NimbalTest::LogTail tail("Log.txt");
    ASSERT_EQ(NimbalTest::StartDirect3D9(1), 0);
    // The refusal is recorded as 9Ex switched off, and the plain object and device come from the
    // same StartDirect3D9 call.
    EXPECT_EQ(D3D9Objects.DisableD3D9Ex, 1);
    EXPECT_EQ(D3D9Objects.Direct3DEx, nullptr);
    EXPECT_EQ(D3D9Objects.DeviceEx, nullptr);
    EXPECT_NE(D3D9Objects.Device, nullptr);
    EXPECT_EQ(GraphicsScreenState.HardwareInUse, 1);
    const std::string log = tail.Text();
    EXPECT_TRUE(AppearInOrder(log, {"IDirect3D9Ex オブジェクトを取得します.... 成功\r\n",
                                    "IDirect3DDevice9Ex オブジェクトを取得します.... Direct3DDevice9Ex の作成に失敗しました\r\n",
                                    "IDirect3D9 オブジェクトを取得します.... 成功\r\n",
                                    "IDirect3DDevice9 オブジェクトを取得します.... ", "頂点演算を使用します\r\n"}))
        << log;
}

TEST_F(Device, WithoutTheNineExEntryThePlainObjectComes)
{
    InstallSeam(ExMode::Missing);
    const NimbalTest::LogTail tail("Log.txt");
    ASSERT_EQ(NimbalTest::StartDirect3D9(1), 0);
    EXPECT_EQ(D3D9Objects.Direct3DEx, nullptr);
    EXPECT_NE(D3D9Objects.Device, nullptr);
    const std::string log = tail.Text();
    // The 9Ex attempt writes only its prefix before falling back, so the plain object's line
    // follows on the same line.
    EXPECT_NE(log.find("IDirect3D9Ex オブジェクトを取得します.... IDirect3D9 オブジェクトを取得します.... 成功\r\n"),
              std::string::npos)
        << "both attempts on one line\n" << log;
}

TEST_F(Device, SetUseExZeroGivesThePlainDevice)
{
    // The setting only stores its choice before the engine runs; here it is put in place as
    // it would have been.
    EngineInitialized = 0;
    // Accepted with 0 only while EngineInitialized is 0; the same call returns -1 in the 9Ex test.
    EXPECT_EQ(Graphics_D3D9_SetUseEx(0), 0);
    // Set back at once, because the suite's engine is still running.
    EngineInitialized = 1;
    // Choosing plain Direct3D 9 also forbids Direct3D 11 and leaves the software request off.
    EXPECT_EQ(D3D9Objects.DisableD3D9Ex, 1);
    EXPECT_EQ(GraphicsScreenState.Direct3D11Forbidden, 1);
    EXPECT_EQ(GraphicsScreenState.SoftwareRequested, 0);
    ASSERT_EQ(NimbalTest::StartDirect3D9(), 0);
    EXPECT_EQ(D3D9Objects.Direct3DEx, nullptr);
    EXPECT_EQ(D3D9Objects.DeviceEx, nullptr);
    EXPECT_NE(D3D9Objects.Device, nullptr);
}
