// The Direct3D 11 call layer on the recording device: what moves the live counters, the dump of
// what was never given back, the multisample fit, and the queued twins' refusal on the main thread.
#include "NmGraphicsD3D11.h"

#include "NmRecordingD3D11Device.h"
#include "NmTestLog.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

using namespace Nimbal;
using NimbalTest::RecordingD3D11Device;

namespace {

// The counters as they were, put back when the test ends: they are never reset otherwise.
class SavedCounters
{
public:
    // Copies the whole counter block when constructed, so the destructor writes back over
    // D3D11DeviceObjects whatever a test zeroes or raises.
    SavedCounters() : saved_(D3D11DeviceObjects) {}
    ~SavedCounters() { D3D11DeviceObjects = saved_; }

private:
    D3D11_DEVICE_OBJECTS saved_;
};

}  // namespace

// The recording device answers each create with the code set by Result. The counter moves only on
// exactly S_OK, and a typed release lowers it even while references remain.
TEST(D3D11Call, OnlyExactlySOkCountsAndEveryTypedReleaseSubtracts)
{
    SavedCounters saved;
    RecordingD3D11Device device;
    const D3D11_BUFFER_DESC desc = {16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    const int before = D3D11DeviceObjects.BufferCount;

    ID3D11Buffer *buffer = nullptr;
    // Sets the code the recording device returns for the next CreateBuffer. The buffer is still
    // handed out, so it goes back through ComObject_Release, which leaves the counters alone.
    device.Result("CreateBuffer", S_FALSE);
    EXPECT_EQ(D3D11Dev_CreateBuffer(&desc, nullptr, &buffer), S_FALSE);
    EXPECT_EQ(D3D11DeviceObjects.BufferCount, before) << "a success code other than S_OK counts nothing";
    ASSERT_NE(buffer, nullptr);
    ComObject_Release(buffer);

    device.Result("CreateBuffer", S_OK);
    ASSERT_EQ(D3D11Dev_CreateBuffer(&desc, nullptr, &buffer), S_OK);
    EXPECT_EQ(D3D11DeviceObjects.BufferCount, before + 1);
    // A release lowers the counter even when another reference keeps the object alive.
    buffer->AddRef();
    // Returns 1, the reference AddRef took, yet the counter already falls back to its earlier
    // value.
    EXPECT_EQ(D3D11_ReleaseBuffer(buffer), 1u);
    EXPECT_EQ(D3D11DeviceObjects.BufferCount, before);
    ComObject_Release(buffer);
    EXPECT_EQ(D3D11DeviceObjects.BufferCount, before) << "ComObject_Release counts nothing";

    device.Result("CreatePixelShader", E_INVALIDARG);
    ID3D11PixelShader *shader = nullptr;
    // A failed create counts no shader, and the buffer's last reference is already dropped, so the
    // device holds no live object.
    EXPECT_EQ(D3D11Dev_CreatePixelShader("", 0, nullptr, &shader), E_INVALIDARG);
    EXPECT_EQ(D3D11DeviceObjects.PixelShaderCount, 0);
    EXPECT_EQ(device.LiveObjects(), 0);
}

TEST(D3D11Call, DumpListsLiveCountersAndTotalsGeometryShadersWithoutALine)
{
    SavedCounters saved;
    D3D11_DEVICE_OBJECTS &o = D3D11DeviceObjects;
    // Zeroes every counter so that only the ones set below can show up in the dump.
    o = {};
    {
        NimbalTest::LogCapture log(L"D3D11DumpZero.txt");
        D3D11_DumpObjectCounts();
        EXPECT_EQ(log.Text(), "Direct3D11 のオブジェクト数を出力\r\nDirect3D11 のオブジェクト合計数 : 0\r\n");
    }
    // Geometry shaders add 2 to the total but print no line, and the buffer prints one. The
    // negative sampler count is skipped, so the total is 1 + 2 = 3.
    o.GeometryShaderCount = 2;
    o.BufferCount = 1;
    o.SamplerStateCount = -1;   // at 0 or below: no line, nothing added
    NimbalTest::LogCapture log(L"D3D11DumpLeft.txt");
    D3D11_DumpObjectCounts();
    EXPECT_EQ(log.Text(), "Direct3D11 のオブジェクト数を出力\r\nID3D11Buffer : 1\r\n"
                          "Direct3D11 のオブジェクト合計数 : 3\r\n");
}

TEST(D3D11Call, MultisampleFitLowersOneSampleAtATimeAndCapsTheQuality)
{
    const DXGI_FORMAT color = DXGI_FORMAT_R8G8B8A8_UNORM, depth = DXGI_FORMAT_D16_UNORM;
    using Levels = std::map<std::pair<int, uint32_t>, uint32_t>;
    // Each row holds the answers, the count and quality going in, the strict flag, and the
    // expected return, count and quality. In the second row 8 colour samples pass but depth has no
    // answer for 8, so the count walks 7, 6 and 5 down to 4. There the quality is capped at min(3,
    // 5) − 1 = 2.
    struct Case
    {
        const char *What;
        Levels Answers;
        UINT Count, Quality;
        int Strict;
        int Result;
        UINT OutCount, OutQuality;
    } cases[] = {
        {"count 1 asks nothing", {}, 1, 5, 0, 0, 1, 0},
        {"8-sample colour, 4-sample depth: 4, capped by the levels at 4",
         {{{color, 8}, 8}, {{color, 4}, 3}, {{depth, 4}, 5}}, 8, 7, 0, 0, 4, 2},
        {"a quality of -1 is lowered to the cap", {{{color, 4}, 4}, {{depth, 4}, 2}}, 4, UINT(-1), 0, 0, 4, 1},
        {"no count accepted ends at 1 with quality 0", {}, 4, 3, 0, 0, 1, 0},
        {"strict: -1, quality 0, the count kept", {{{color, 2}, 1}}, 4, 3, 1, -1, 4, 0},
        {"strict: a depth refusal fails too", {{{color, 4}, 2}}, 4, 1, 1, -1, 4, 0},
    };
    RecordingD3D11Device device;
    for (const Case &c : cases) {
        // Each case starts with its own answers and an empty record, so the call count checked
        // below belongs to this case alone.
        device.QualityLevels = c.Answers;
        device.Clear();
        UINT count = c.Count, quality = c.Quality;
        EXPECT_EQ(D3D11Dev_FitMultisampleSettings(color, &count, &quality, c.Strict), c.Result) << c.What;
        EXPECT_EQ(count, c.OutCount) << c.What;
        EXPECT_EQ(quality, c.OutQuality) << c.What;
        if (c.Count == 1) {
            EXPECT_EQ(device.Count("CheckMultisampleQualityLevels"), 0) << c.What;
        }
    }
}

// With flag 1 on the main thread the call is refused with -1 before the device is called: the out
// pointer stays null and nothing is counted.
TEST(D3D11Call, QueuedTwinWithTheFlagOnTheMainThreadIsRefused)
{
    SavedCounters saved;
    RecordingD3D11Device device;
    const D3D11_BUFFER_DESC desc = {16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ID3D11Buffer *buffer = nullptr;
    const int before = D3D11DeviceObjects.BufferCount;
    EXPECT_EQ(D3D11Dev_CreateBufferAsync(&desc, nullptr, &buffer, 1), -1);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(device.Count("CreateBuffer"), 0);
    EXPECT_EQ(D3D11DeviceObjects.BufferCount, before);
    // With the flag 0 the twin is the plain call.
    EXPECT_EQ(D3D11Dev_CreateBufferAsync(&desc, nullptr, &buffer, 0), S_OK);
    EXPECT_EQ(D3D11_ReleaseBufferAsync(buffer, 0), 0);
    const float color[4] = {1, 0, 0, 1};
    // Only the flag-0 clear reaches the device, as the single recorded ClearRenderTargetView
    // shows.
    EXPECT_EQ(D3D11Ctx_ClearRenderTargetViewAsync(nullptr, color, 0), 0);
    EXPECT_EQ(D3D11Ctx_ClearRenderTargetViewAsync(nullptr, color, 1), -1);
    EXPECT_EQ(device.Count("ClearRenderTargetView"), 1);
}
