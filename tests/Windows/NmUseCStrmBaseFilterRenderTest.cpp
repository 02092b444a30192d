// The movie renderer called directly with hand-built media types and a fake sample: the type
// checks and their order, pitches and plane layouts, bottom-up rows, the first-frame rule with
// planes, refused samples and in-band type changes, buffers that outlive passing references;
// and the renderer base's scheduling: a paused filter holds its first sample until it stops, a
// running one renders a sample once the reference clock reaches it.
#include <gtest/gtest.h>

#include "NmWinAPI.h"

#include <cstring>
#include <thread>
#include <vector>

#include "NmBaseImage.h"
#include "NmMemory.h"
#include "NmTestMediaSample.h"
#include "NmTestStudioColour.h"
#include "NmUseCStrmBaseFilter.h"
#include "Nimbal.h"

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// Subtype GUID for the kNV11 row of the pitch table, which expects chroma planes 160 wide with
// pitch 320.
const GUID kNV11 = {0x3131564e, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// A video type whose format block is a VIDEOINFOHEADER (with a palette for 8-bit frames) or
// `block` bytes of one.
struct VideoType
{
    // Type.pbFormat points into Block, so a copy of a VideoType would point at the source's bytes;
    // each object is used only where it was built.
    AM_MEDIA_TYPE Type = {};
    Bytes Block;
    VideoType(const GUID &subtype, int width, int height, int bits, size_t block = 0)
    {
        // Default size is the header plus 1024 palette bytes (256 four-byte entries) for 8-bit
        // frames; an explicit size may be shorter than the header.
        Block.assign(block != 0 ? block : sizeof(VIDEOINFOHEADER) + (bits == 8 ? 1024 : 0), 0);
        VIDEOINFOHEADER header = {};
        header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        header.bmiHeader.biWidth = width;
        header.bmiHeader.biHeight = height;
        header.bmiHeader.biBitCount = WORD(bits);
        // min copies only the part of the header that fits when the block is shorter than it.
        std::memcpy(Block.data(), &header, std::min(sizeof header, Block.size()));
        // Bytes after the header get the pattern i * 7, so the palette test can tell the copied
        // entries apart.
        for (size_t i = sizeof header; i < Block.size(); i++)
            Block[i] = uint8_t(i * 7);
        Type.majortype = MEDIATYPE_Video;
        Type.subtype = subtype;
        Type.formattype = FORMAT_VideoInfo;
        Type.cbFormat = ULONG(Block.size());
        Type.pbFormat = Block.data();
    }
};

// A reference clock the test moves; it counts the reads.
class FakeClock final : public IReferenceClock
{
public:
    // Both fields are volatile because the test thread writes Now and polls Reads while the
    // renderer's thread reads the time.
    volatile LONGLONG Now = 0;
    volatile LONG Reads = 0;
    // No interfaces are offered and the count stays at 1, since each clock lives on the test's
    // stack.
    STDMETHODIMP QueryInterface(REFIID, void **out) override { *out = nullptr; return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Counting every read lets the test wait until the renderer has looked at the clock a given
    // number of times.
    STDMETHODIMP GetTime(REFERENCE_TIME *time) override
    {
        InterlockedIncrement(&Reads);
        *time = Now;
        return S_OK;
    }
    // The advise methods fail with E_NOTIMPL; the tests watch GetTime reads to know the renderer
    // is waiting.
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR *) override { return E_NOTIMPL; }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR *) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

// Values handed to N_CMovieRender::ShaderModel: with 300 the YUV test expects a PlaneBuffer, with
// 0 it expects none.
int ShaderModel300()
{
    return 300;
}
int ShaderModel0()
{
    return 0;
}

// Fixed byte pattern whose seed shifts it, so two samples of the same size differ, e.g. Ramp(3, 1)
// = {29, 42, 55}.
Bytes Ramp(size_t size, int seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; i++)
        b[i] = uint8_t(i * 13 + size_t(seed) * 29);
    return b;
}

class NmUseCStrmBaseFilterRender : public testing::Test
{
protected:
    void SetUp() override
    {
        WinApi_EnsureLoaded();
        // The YUV conversion's tables, built at the engine's start.
        BaseImage_Initialize();
        // The shader hook is replaced for every test and set back to GetShaderModelVersion in
        // TearDown, so later tests see the real query.
        N_CMovieRender::ShaderModel = ShaderModel300;
        Renderer = new N_CMovieRender;
        // The test holds the renderer's only reference; the Release in TearDown ends it.
        Renderer->AddRef();
    }
    void TearDown() override
    {
        Renderer->Release();
        N_CMovieRender::ShaderModel = GetShaderModelVersion;
    }
    N_CMovieRender *Renderer = nullptr;
};

}  // namespace

TEST_F(NmUseCStrmBaseFilterRender, TypesAreCheckedPointerThenFormatTypeThenTheRest)
{
    struct Case {
        const char *Name;
        HRESULT Want;
        void (*Spoil)(VideoType &);
    };
    // Each case spoils one part of an accepted 16x8 RGB24 type; the second case spoils both format
    // type and major type and expects E_INVALIDARG rather than E_FAIL, which shows the format type
    // is checked first.
    const Case cases[] = {
        {"accepted", S_OK, [](VideoType &) {}},
        {"format type checked before major type", E_INVALIDARG,
         [](VideoType &t) { t.Type.formattype = FORMAT_WaveFormatEx; t.Type.majortype = MEDIATYPE_Audio; }},
        {"major type", E_FAIL, [](VideoType &t) { t.Type.majortype = MEDIATYPE_Audio; }},
        {"subtype", E_FAIL, [](VideoType &t) { t.Type.subtype = MEDIASUBTYPE_RGB4; }},
        {"no format block", E_FAIL, [](VideoType &t) { t.Type.pbFormat = nullptr; }},
        {"block shorter than the header", E_FAIL, [](VideoType &t) { t.Type.cbFormat = sizeof(VIDEOINFOHEADER) - 1; }},
        {"width 0", E_FAIL, [](VideoType &t) { reinterpret_cast<VIDEOINFOHEADER *>(t.Block.data())->bmiHeader.biWidth = 0; }},
        {"negative width", E_FAIL,
         [](VideoType &t) { reinterpret_cast<VIDEOINFOHEADER *>(t.Block.data())->bmiHeader.biWidth = -4; }},
        {"height 0", E_FAIL,
         [](VideoType &t) { reinterpret_cast<VIDEOINFOHEADER *>(t.Block.data())->bmiHeader.biHeight = 0; }},
        {"pitch x height past 32 bits", E_FAIL,
         [](VideoType &t) {
             // Row pitch is 65536 * 3 = 196608 bytes; times 16384 rows that is 3221225472, beyond
             // a signed 32-bit int.
             auto &h = reinterpret_cast<VIDEOINFOHEADER *>(t.Block.data())->bmiHeader;
             h.biWidth = 0x10000;
             h.biHeight = -0x4000;
         }},
        {"most negative height", E_FAIL,
         [](VideoType &t) { reinterpret_cast<VIDEOINFOHEADER *>(t.Block.data())->bmiHeader.biHeight = LONG(0x80000000u); }},
    };
    // A null type is refused with E_POINTER before any field is read.
    EXPECT_EQ(Renderer->CheckMediaType(nullptr), E_POINTER);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        VideoType t(MEDIASUBTYPE_RGB24, 16, 8, 24);
        c.Spoil(t);
        EXPECT_EQ(Renderer->CheckMediaType(&t.Type), c.Want);
        // QueryAccept reports every refusal, of either kind, as S_FALSE.
        EXPECT_EQ(Renderer->InputPin.QueryAccept(&t.Type), c.Want == S_OK ? S_OK : S_FALSE);
    }
    // An 8-bit type needs its whole palette.
    VideoType shortPalette(MEDIASUBTYPE_RGB8, 16, 8, 8, sizeof(VIDEOINFOHEADER) + 255 * 4);
    // 255 entries (1020 bytes) after the header are one short of the 256-entry palette.
    EXPECT_EQ(Renderer->CheckMediaType(&shortPalette.Type), E_FAIL);
    EXPECT_EQ(Renderer->SetMediaType(&shortPalette.Type), E_FAIL);
    // The refused SetMediaType leaves MediaTypeSet at 0.
    EXPECT_EQ(Renderer->MediaTypeSet, 0);
}

TEST_F(NmUseCStrmBaseFilterRender, EachSubtypeGivesItsPitchAndPlanes)
{
    struct Case {
        const GUID *Subtype;
        int Bits, Width, Height;
        int Index, FramePitch, BottomUp;
        int UVWidth, UVHeight, UVPitch;  // 0: no planes
    };
    // RGB rows round up to a multiple of 4 bytes: 641 * 3 = 1923 gives 1924, 641 * 2 = 1282 gives
    // 1284, 641 gives 644; positive heights are bottom-up. YUV frames are stored as XRGB, so 640
    // wide gives pitch 2560, and the UV pitch is twice the UV width.
    const Case cases[] = {
        {&MEDIASUBTYPE_RGB24, 24, 641, 2, 0, 1924, 1, 0, 0, 0},
        {&MEDIASUBTYPE_RGB32, 32, 641, 2, 1, 2564, 1, 0, 0, 0},
        {&MEDIASUBTYPE_RGB565, 16, 641, 2, 8, 1284, 1, 0, 0, 0},
        {&MEDIASUBTYPE_RGB555, 16, 641, 2, 9, 1284, 1, 0, 0, 0},
        {&MEDIASUBTYPE_RGB8, 8, 641, 2, 10, 644, 1, 0, 0, 0},
        {&MEDIASUBTYPE_YUY2, 16, 640, 480, 4, 2560, 0, 320, 480, 640},
        {&MEDIASUBTYPE_UYVY, 16, 640, 480, 5, 2560, 0, 320, 480, 640},
        {&MEDIASUBTYPE_YVYU, 16, 640, 480, 6, 2560, 0, 320, 480, 640},
        {&MEDIASUBTYPE_YV12, 12, 640, 480, 2, 2560, 0, 320, 240, 640},
        {&MEDIASUBTYPE_NV12, 12, 640, 480, 3, 2560, 0, 320, 240, 640},
        {&kNV11, 12, 640, 480, 7, 2560, 0, 160, 480, 320},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.Index);
        VideoType t(*c.Subtype, c.Width, c.Height, c.Bits);
        ASSERT_EQ(Renderer->CheckMediaType(&t.Type), S_OK);
        ASSERT_EQ(Renderer->SetMediaType(&t.Type), S_OK);
        EXPECT_EQ(Renderer->SubtypeIndex, c.Index);
        EXPECT_EQ(Renderer->FramePitch, c.FramePitch);
        EXPECT_EQ(Renderer->BottomUp, c.BottomUp);
        // NoPlanes is expected to be set exactly for the rows that have no UV layout.
        EXPECT_EQ(Renderer->NoPlanes, c.UVPitch == 0 ? 1 : 0);
        if (c.UVPitch != 0) {
            EXPECT_EQ(Renderer->YWidth, c.Width);
            EXPECT_EQ(Renderer->YHeight, c.Height);
            EXPECT_EQ(Renderer->YPitch, c.Width);
            EXPECT_EQ(Renderer->UVWidth, c.UVWidth);
            EXPECT_EQ(Renderer->UVHeight, c.UVHeight);
            EXPECT_EQ(Renderer->UVPitch, c.UVPitch);
        }
    }
    // The palette of an 8-bit type is the 256 entries after the header.
    VideoType pal(MEDIASUBTYPE_RGB8, 4, 4, 8);
    ASSERT_EQ(Renderer->SetMediaType(&pal.Type), S_OK);
    // The palette is the 1024 bytes right after the header, filled by VideoType with i * 7.
    EXPECT_EQ(std::memcmp(Renderer->Palette, pal.Block.data() + sizeof(VIDEOINFOHEADER), 1024), 0);
}

TEST_F(NmUseCStrmBaseFilterRender, RgbFramesAreStoredTopRowFirst)
{
    // A null sample is refused with E_POINTER.
    EXPECT_EQ(Renderer->DoRenderSample(nullptr), E_POINTER);
    for (int height : {3, -3}) {
        SCOPED_TRACE(height);
        // 5 * 3 = 15 bytes round up to a 16-byte pitch, so 48 bytes hold the 3 rows.
        VideoType t(MEDIASUBTYPE_RGB24, 5, height, 24);  // pitch 16
        ASSERT_EQ(Renderer->SetMediaType(&t.Type), S_OK);
        NimbalTest::FakeMediaSample sample(Ramp(48, height));
        ASSERT_EQ(Renderer->DoRenderSample(&sample), S_OK);
        ASSERT_NE(Renderer->FrameBuffer, nullptr);
        EXPECT_EQ(Renderer->NewFrame, 1);
        for (int y = 0; y < 3; y++) {
            // Height 3 is bottom-up, so stored row y comes from sample row 2 - y; height -3 is
            // top-down and is copied in order.
            const int from = height > 0 ? 2 - y : y;
            EXPECT_EQ(std::memcmp(Renderer->FrameBuffer + y * 16, sample.Data.data() + from * 16, 16), 0) << y;
        }
        // Cleared so the next pass's NewFrame check sees only its own sample.
        Renderer->NewFrame = 0;
    }
}

TEST_F(NmUseCStrmBaseFilterRender, YuvKeepsTheFirstXrgbFrameThenPlanesWithShaders)
{
    const int w = 8, h = 4;
    for (bool shaders : {true, false}) {
        SCOPED_TRACE(shaders ? "shader model 300" : "no shaders");
        N_CMovieRender::ShaderModel = shaders ? ShaderModel300 : ShaderModel0;
        VideoType t(MEDIASUBTYPE_YV12, w, h, 12);
        ASSERT_EQ(Renderer->SetMediaType(&t.Type), S_OK);
        // Cleared so each pass starts with no frame filled and the first-frame rule applies again.
        Renderer->FrameFilled = 0;
        for (int n = 0; n < 2; n++) {
            // An 8x4 YV12 sample is 48 bytes: 32 of Y, then 8 of V, then 8 of U.
            NimbalTest::FakeMediaSample sample(Ramp(w * h * 3 / 2, 10 + n));
            ASSERT_EQ(Renderer->DoRenderSample(&sample), S_OK);
            // The XRGB frame in studio range, from the YV12 bytes (V plane before U).
            NimbalTest::FakeMediaSample first(Ramp(w * h * 3 / 2, 10));
            // With shaders only the first sample fills the XRGB frame, so both passes expect the
            // seed-10 frame; without shaders each sample replaces it.
            const uint8_t *yv12 = (shaders ? first : sample).Data.data();
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    // Index into the V plane, which follows the luma; U is w * h / 4 further on,
                    // e.g. x = 3, y = 2 gives V at 32 + 4 + 1 = 37 and U at 45.
                    const int chroma = w * h + (y / 2) * (w / 2) + x / 2;
                    const uint32_t want = NimbalTest::StudioColour(yv12[y * w + x], yv12[chroma + w * h / 4], yv12[chroma]);
                    uint32_t got;
                    std::memcpy(&got, Renderer->FrameBuffer + y * 4 * w + 4 * x, 4);
                    EXPECT_EQ(got, want) << "frame " << n << " at " << x << "," << y;
                }
            if (shaders) {
                ASSERT_NE(Renderer->PlaneBuffer, nullptr);
                Bytes y(w * h), uv(w * h / 2);
                // Expected planes come from the shared YV12 split into a Y plane and an
                // interleaved UV plane.
                YuvFrame_YV12ToPlanes(sample.Data.data(), w, h, y.data(), uv.data());
                EXPECT_EQ(std::memcmp(Renderer->PlaneBuffer, y.data(), y.size()), 0) << "frame " << n;
                EXPECT_EQ(std::memcmp(Renderer->UVPlaneStart, uv.data(), uv.size()), 0) << "frame " << n;
            } else {
                EXPECT_EQ(Renderer->PlaneBuffer, nullptr);
            }
        }
    }
}

TEST_F(NmUseCStrmBaseFilterRender, ShortSamplesAreRefusedAndCarriedTypesApplied)
{
    // 8x2 YUY2 needs 8 * 2 * 2 = 32 bytes, so a 31-byte sample is refused with E_FAIL and no frame
    // is shown.
    VideoType small(MEDIASUBTYPE_YUY2, 8, 2, 16);
    ASSERT_EQ(Renderer->SetMediaType(&small.Type), S_OK);
    NimbalTest::FakeMediaSample shortSample(Ramp(8 * 2 * 2 - 1, 1));
    EXPECT_EQ(Renderer->DoRenderSample(&shortSample), E_FAIL);
    EXPECT_EQ(Renderer->NewFrame, 0);

    // A sample that brings a larger type is measured against it.
    VideoType large(MEDIASUBTYPE_YUY2, 16, 4, 16);
    NimbalTest::FakeMediaSample carrying(Ramp(16 * 4 * 2, 2));
    // The carried type is applied before the size check, so the 128-byte sample is measured
    // against 16x4 and is accepted.
    carrying.CarriedType = &large.Type;
    EXPECT_EQ(Renderer->DoRenderSample(&carrying), S_OK);
    EXPECT_EQ(Renderer->Width, 16);
    EXPECT_EQ(Renderer->Height, 4);
    EXPECT_EQ(Renderer->NewFrame, 1);
    NimbalTest::FakeMediaSample oldSize(Ramp(8 * 2 * 2, 3));
    // After the change, a 32-byte sample is short for 16x4 and is refused.
    EXPECT_EQ(Renderer->DoRenderSample(&oldSize), E_FAIL);

    // A carried type the renderer refuses drops the sample and keeps the agreed one.
    VideoType refused(MEDIASUBTYPE_RGB4, 16, 4, 4);
    NimbalTest::FakeMediaSample refusing(Ramp(64, 4));
    refusing.CarriedType = &refused.Type;
    // RGB4 is refused, so SubtypeIndex stays 4, the index of YUY2 in the pitch table.
    EXPECT_NE(Renderer->DoRenderSample(&refusing), S_OK);
    EXPECT_EQ(Renderer->SubtypeIndex, 4);
}

TEST_F(NmUseCStrmBaseFilterRender, PassingReferencesLeaveTheFrameInPlace)
{
    // A 4x-2 RGB32 frame is top-down with 16-byte rows, so the 32-byte sample is stored unchanged.
    VideoType t(MEDIASUBTYPE_RGB32, 4, -2, 32);
    ASSERT_EQ(Renderer->SetMediaType(&t.Type), S_OK);
    NimbalTest::FakeMediaSample sample(Ramp(32, 5));
    ASSERT_EQ(Renderer->DoRenderSample(&sample), S_OK);
    const uint8_t *frame = Renderer->FrameBuffer;
    // Comparing the block count after the queries shows they leave no allocation behind.
    const int64_t blocks = Memory_GetBlockCount();
    for (const IID *iid : {&IID_IBaseFilter, &IID_IMediaSeeking, &IID_IQualProp, &IID_IQualityControl,
                           &IID_IAMovieSetup, &IID_IUnknown}) {
        IUnknown *out = nullptr;
        // Each query adds a reference, which is released at once so the fixture's count is
        // unchanged.
        ASSERT_EQ(Renderer->QueryInterface(*iid, reinterpret_cast<void **>(&out)), S_OK);
        out->Release();
    }
    EXPECT_EQ(Renderer->FrameBuffer, frame);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_EQ(std::memcmp(frame, sample.Data.data(), 32), 0);
    // Unconnected, seeking has nowhere to go.
    LONGLONG position = 0;
    EXPECT_EQ(Renderer->GetCurrentPosition(&position), E_NOTIMPL);
}

TEST_F(NmUseCStrmBaseFilterRender, PausedHoldsTheFirstSampleRunningWaitsForTheClock)
{
    VideoType t(MEDIASUBTYPE_RGB32, 2, -1, 32);
    ASSERT_EQ(Renderer->SetMediaType(&t.Type), S_OK);

    // Paused: the sample is shown at once, and held until the filter stops.
    ASSERT_EQ(Renderer->Pause(), S_OK);
    // 8 bytes are one row of two RGB32 pixels.
    NimbalTest::FakeMediaSample held(Ramp(8, 6));
    HRESULT heldResult = E_FAIL;
    // Receive blocks while paused, so it runs on its own thread; the loop waits until the frame
    // has been shown.
    std::thread pausedThread([&] { heldResult = Renderer->InputPin.Receive(&held); });
    while (Renderer->NewFrame == 0)
        SwitchToThread();
    // Stop releases the held sample, and Receive then returns S_OK.
    ASSERT_EQ(Renderer->Stop(), S_OK);
    pausedThread.join();
    EXPECT_EQ(heldResult, S_OK);

    // Running from 1000 with a sample at 5000: nothing is shown while the clock reads below 6000.
    FakeClock clock;
    // The clock is set before Run so that the start time 1000 is read on it.
    ASSERT_EQ(Renderer->SetSyncSource(&clock), S_OK);
    Renderer->NewFrame = 0;
    clock.Now = 1000;
    ASSERT_EQ(Renderer->Run(1000), S_OK);
    // Stream time 5000 plus the start time 1000 makes the sample due at 6000.
    NimbalTest::FakeMediaSample timed(Ramp(8, 7), 5000);
    std::thread runningThread([&] { Renderer->InputPin.Receive(&timed); });
    // Three reads show the renderer is polling the clock while the sample waits, yet no frame may
    // have been shown.
    while (clock.Reads < 3)
        SwitchToThread();
    EXPECT_EQ(Renderer->NewFrame, 0);
    // With the clock at the due time the waiting Receive returns, so join ends and the frame is
    // shown.
    clock.Now = 6000;
    runningThread.join();
    EXPECT_EQ(Renderer->NewFrame, 1);

    // A flush lets a waiting sample go without showing it.
    Renderer->NewFrame = 0;
    clock.Reads = 0;
    // A due time far ahead keeps Receive waiting until the flush.
    NimbalTest::FakeMediaSample late(Ramp(8, 8), 50000000);
    HRESULT flushedResult = E_FAIL;
    std::thread flushedThread([&] { flushedResult = Renderer->InputPin.Receive(&late); });
    while (clock.Reads < 2)
        SwitchToThread();
    // BeginFlush frees the waiting Receive, which returns S_FALSE; EndFlush comes only after the
    // thread has finished.
    Renderer->InputPin.BeginFlush();
    flushedThread.join();
    Renderer->InputPin.EndFlush();
    EXPECT_EQ(flushedResult, S_FALSE);
    EXPECT_EQ(Renderer->NewFrame, 0);
    // The filter is stopped and the clock detached before the stack clock goes out of scope.
    Renderer->Stop();
    Renderer->SetSyncSource(nullptr);
}

// The studio-range planes convert to the reference colour over every whole chroma group, for
// 4:2:0 (the shared block conversion) and the other subsamplings alike; a last column or row
// outside a whole group keeps its bytes.
TEST(NmUseCStrmBaseFilterPlanes, StudioPlanesConvertOverWholeGroupsOfEverySubsampling)
{
    struct Case {
        int Width, Height, ShiftX, ShiftY;
    };
    // Odd widths and heights leave a last column or row outside a whole chroma group; shifts 1,0
    // subsample only across, shifts 0,0 not at all.
    const Case cases[] = {{16, 4, 1, 1}, {21, 7, 1, 1}, {3, 3, 1, 1}, {64, 2, 1, 1}, {17, 5, 1, 0}, {9, 3, 0, 0}};
    uint32_t seed = 7;
    // Linear congruential generator seeded with 7, so every run fills the planes with the same
    // bytes.
    auto next = [&seed] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << " shifts " << c.ShiftX << "," << c.ShiftY);
        // Both pitches are wider than their rows so the conversion must use them; UV rows hold two
        // bytes per chroma group, e.g. width 21 with shift 1 gives 2 * 11 + 3 = 25.
        const int yPitch = c.Width + 5, uvPitch = 2 * ((c.Width + 1) >> c.ShiftX) + 3;
        Bytes y(size_t(yPitch) * c.Height), uv(size_t(uvPitch) * ((c.Height + 1) >> c.ShiftY));
        for (uint8_t &b : y)
            b = next();
        for (uint8_t &b : uv)
            b = next();
        // Pixels start as a marker value, so untouched pixels can be told from converted ones.
        std::vector<uint32_t> pixels(size_t(c.Width) * c.Height, 0x12345678u);
        BASEIMG dest = {};
        dest.Width = c.Width;
        dest.Height = c.Height;
        dest.Pitch = 4 * c.Width;
        dest.Pixels = pixels.data();
        MovieRender_StudioPlanesToXrgb(y.data(), yPitch, uv.data(), uvPitch, c.Width, c.Height, c.ShiftX, c.ShiftY,
                                       &dest);
        // Extent of whole groups: 21 >> 1 << 1 = 20, so column 20 keeps the marker, as does row 6
        // of a 7-row case.
        const int wholeW = c.Width >> c.ShiftX << c.ShiftX, wholeH = c.Height >> c.ShiftY << c.ShiftY;
        for (int py = 0; py < c.Height; py++)
            for (int px = 0; px < c.Width; px++) {
                // Each chroma group is a pair read as U then V and passed to StudioColour after
                // the luma byte.
                const uint8_t *pair = &uv[size_t(py >> c.ShiftY) * uvPitch + 2 * size_t(px >> c.ShiftX)];
                const uint32_t want = px < wholeW && py < wholeH
                                          ? NimbalTest::StudioColour(y[size_t(py) * yPitch + px], pair[0], pair[1])
                                          : 0x12345678u;
                ASSERT_EQ(pixels[size_t(py) * c.Width + px], want) << "at " << px << "," << py;
            }
    }
}
