// Soft sounds: sample stores and their conversions, loading, the time stretch and pitch shift
// arithmetic, and loads with pitch and stretch settings, with the engine running on the
// device-less test output.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmHandle.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmTestCodecs.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"
#include "NmWindow.h"

using namespace Nimbal;
using NimbalTest::MakeWaveFile;
using NimbalTest::MixFloats;
using NimbalTest::Pcm16Bytes;
using NimbalTest::WaveSpec;

namespace {

// Pi in double precision, used to build the sine tones.
constexpr double kPi = 3.14159265358979323846;

// Fixture for the store, stretch, pitch and load tests. One engine runs for the whole suite. After
// each test every soft sound handle is deleted, so stores that tests make and never delete do not
// pile up from one test to the next.
class NmSoftSound : public testing::Test
{
protected:
    // The test output is chosen before InitializeEngine, so the engine starts on the device-less
    // test output. A failed start stops the suite through the assert.
    static void SetUpTestSuite()
    {
        ChangeWindowMode(1);
        SetRunWhenInactive(1);
        SetMainWindowTitleW(L"NmSoftSoundTest");
        Sound_SetTestOutput_Win(2, 48000, 32, 32, 1);
        ASSERT_EQ(InitializeEngine(), 0);
    }
    // The async load mode goes back to 0, and the test output is cleared after shutdown. The
    // NmSoftSoundOnTheOutput test, which starts its own engine later, then gets the default
    // output.
    static void TearDownTestSuite()
    {
        SetASyncLoadMode(0);
        ShutdownEngine();
        Sound_SetTestOutput_Win(0, 0, 0, 0, 0);
    }
    void TearDown() override { Handle_DeleteAll(HANDLE_TYPE_SOFTSOUND, nullptr); }
};

// Gives direct access to a store's record (Samples, Format, SampleCount), so tests can fill and
// read samples without the public API.
SOFTSOUND_HANDLE_DATA *Store(int handle)
{
    return SoftSound_GetStore(handle);
}

// The caller picks T to match the store: uint8_t for 8 bits, int16_t for 16, float for 32-bit
// float. Nothing here checks the match.
template <typename T>
T *Samples(int handle)
{
    return static_cast<T *>(Store(handle)->Samples);
}

// A store holding the given interleaved samples.
template <typename T>
int MakeStore(int channels, int bits, int rate, const std::vector<T> &values, bool isFloat = false)
{
    // The sample count is in frames: 30 values over 3 channels make 10 frames. A failed creation
    // returns -1 with nothing copied, so callers see the failure as a -1 handle.
    const int h = CreateSoftSoundEx(channels, bits, rate, int64_t(values.size()) / channels, isFloat);
    if (h != -1)
        std::memcpy(Store(h)->Samples, values.data(), values.size() * sizeof(T));
    return h;
}

// n samples of a sine of the given frequency; amplitude falls linearly from a0 to a1.
std::vector<double> Sine(int n, int rate, double hz, double a0 = 0.5, double a1 = 0.5)
{
    // Amplitude ramps linearly. Sine(45000, 45000, 150, 0.9, 0.3) starts at 0.9, is at 0.6 halfway
    // and nears 0.3 at the end. At 45000 Hz, 150 Hz repeats every 300 samples.
    std::vector<double> out(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        out[size_t(i)] = (a0 + (a1 - a0) * i / n) * std::sin(2 * kPi * hz * i / rate);
    return out;
}

// Converts by truncation toward zero: 0.5 becomes 16383 as int16_t and 128 + 63 = 191 as uint8_t.
// So 8-bit data made here is centred on 128, while new 8-bit stores hold 127.
template <typename T>
std::vector<T> As(const std::vector<double> &v)
{
    std::vector<T> out;
    for (double x : v) {
        if constexpr (std::is_same_v<T, float>)
            out.push_back(float(x));
        else if constexpr (std::is_same_v<T, int16_t>)
            out.push_back(int16_t(std::trunc(x * 32767)));
        else
            out.push_back(uint8_t(128 + std::trunc(x * 127)));
    }
    return out;
}

// Shifts unsigned 8-bit samples down by 128, so that the sign test in Frequency works alike for
// every sample type.
template <typename T>
double Centred(T v)
{
    if constexpr (std::is_same_v<T, uint8_t>)
        return double(v) - 128;
    else
        return double(v);
}

// Rising zero crossings of one channel between two sample positions, per second.
template <typename T>
double Frequency(const T *x, int stride, int64_t from, int64_t to, int rate)
{
    // Counts steps from a negative to a non-negative sample and divides by the span in seconds.
    // Stride steps over interleaved channels, so y + ch with stride channels reads channel ch.
    // Example: 440 Hz over 40000 samples at 44100 Hz gives about 399 crossings, and 399 × 44100 ÷
    // 40000 ≈ 439.9.
    int crossings = 0;
    for (int64_t i = from + 1; i < to; i++)
        if (Centred(x[(i - 1) * stride]) < 0 && Centred(x[i * stride]) >= 0)
            crossings++;
    return crossings * double(rate) / double(to - from);
}

// Reads a sound handle's PCM as 16-bit samples, PcmSize bytes ÷ 2 of them. An unknown handle or
// one without PCM gives an empty vector, which then fails the comparisons in the load tests.
std::vector<int16_t> HandlePcm(int sound)
{
    auto *s = reinterpret_cast<SOUND_HANDLE_DATA *>(Handle_GetHeader(sound));
    if (s == nullptr || s->Pcm == nullptr)
        return {};
    const auto *p = static_cast<const int16_t *>(s->Pcm);
    return std::vector<int16_t>(p, p + s->PcmSize / 2);
}

// Wraps 16-bit mono samples in a WAVE file image at the given rate, leaving the other WaveSpec
// fields at their defaults.
std::vector<uint8_t> MonoWave(const std::vector<int16_t> &pcm, int rate)
{
    WaveSpec spec;
    spec.Channels = 1;
    spec.Rate = rate;
    return MakeWaveFile(spec, Pcm16Bytes(pcm));
}

}  // namespace

// ---- Stores and conversions ----------------------------------------------------------------

TEST_F(NmSoftSound, NewStoresHaveTheAskedShapeAndHoldSilence)
{
    const int a = CreateSoftSoundEx(2, 16, 44100, 1000, 0);
    ASSERT_NE(a, -1);
    // CreateSoftSound(a, n) takes its format from store a, so b is checked for a's channels, bits
    // and rate.
    const int b = CreateSoftSound(a, 1000);
    ASSERT_NE(b, -1);
    int channels = 0, bits = 0, rate = 0, isFloat = -1;
    ASSERT_EQ(SoftSound_GetFormat(b, &channels, &bits, &rate, &isFloat), 0);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(isFloat, 0);
    EXPECT_EQ(SoftSound_GetSampleCount(b), 1000);
    // 1000 frames × 2 channels × 2 bytes give 4000 bytes. 44100 frames a second × 4 bytes give
    // 176400 average bytes per second.
    EXPECT_EQ(Store(b)->SampleCount * Store(b)->Format.nBlockAlign, 4000);
    EXPECT_EQ(Store(b)->Format.nAvgBytesPerSec, 176400u);
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(Samples<int16_t>(b)[i], 0) << i;

    // Asked for 16 bits with the float flag set, the store reports 32 bits: the flag decides the
    // sample width.
    const int f = CreateSoftSoundEx(1, 16, 22050, 10, 1);
    ASSERT_EQ(SoftSound_GetFormat(f, nullptr, &bits, nullptr, &isFloat), 0);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(isFloat, 1);
    EXPECT_EQ(Store(f)->Format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);

    // New 8-bit stores start at 127 in every byte.
    const int byte = CreateSoftSoundEx(1, 8, 8000, 16, 0);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(Samples<uint8_t>(byte)[i], 127);

    // Refused in turn: an invalid source handle, zero channels, 12-bit samples, a negative frame
    // count, and a count whose byte size cannot be held.
    EXPECT_EQ(CreateSoftSound(-1, 10), -1);
    EXPECT_EQ(CreateSoftSoundEx(0, 16, 44100, 10, 0), -1);
    EXPECT_EQ(CreateSoftSoundEx(2, 12, 44100, 10, 0), -1);
    EXPECT_EQ(CreateSoftSoundEx(2, 16, 44100, -1, 0), -1);
    EXPECT_EQ(CreateSoftSoundEx(2, 16, 44100, INT64_MAX / 2, 0), -1);
}

TEST_F(NmSoftSound, PlayersAreRefusedByQueriesAndTransfers)
{
    const int a = CreateSoftSoundEx(1, 16, 44100, 4, 0);
    const int b = CreateSoftSoundEx(1, 16, 44100, 4, 0);
    // Setting Player by hand makes a store look like a player to every call that reads the flag.
    // The flag is cleared again at the end, leaving a plain store for the fixture's TearDown.
    reinterpret_cast<SOFTSOUND_HANDLE_DATA *>(Handle_GetHeader(a))->Player = 1;
    int channels = 0;
    EXPECT_EQ(SoftSound_GetFormat(a, &channels, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(SoftSound_GetSampleCount(a), -1);
    // A player is refused on either side of a copy.
    EXPECT_EQ(SoftSound_Copy(a, b), -1);
    EXPECT_EQ(SoftSound_Copy(b, a), -1);
    EXPECT_EQ(CreateSoftSound(a, 4), -1);
    // A handle value next to b, which this test did not create, is refused as well.
    EXPECT_EQ(SoftSound_GetSampleCount(b + 1), -1);
    reinterpret_cast<SOFTSOUND_HANDLE_DATA *>(Handle_GetHeader(a))->Player = 0;
}

TEST_F(NmSoftSound, ConversionsFollowTheirScalesTruncateAndClamp)
{
    // Integer to float.
    const int i16 = MakeStore<int16_t>(1, 16, 44100, {-32768, 32767, 0, 16384});
    // The four 8-bit values fit (v − 127) ÷ 128: 0, 127, 255 and 191 turn into −127/128, 0, 1 and
    // 0.5, as checked below.
    const int i8 = MakeStore<uint8_t>(1, 8, 44100, {0, 127, 255, 191});
    const int f4 = CreateSoftSoundEx(1, 32, 44100, 4, 1);
    // 16-bit input is divided by 32768: −32768 gives −1, 16384 gives 0.5, and 32767 stays just
    // below 1.
    ASSERT_EQ(SoftSound_ConvertIntToFloat(i16, f4), 0);
    const std::vector<float> from16 = {-1.0f, 32767.0f / 32768.0f, 0.0f, 0.5f};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(Samples<float>(f4)[i], from16[size_t(i)]) << i;
    ASSERT_EQ(SoftSound_ConvertIntToFloat(i8, f4), 0);
    const std::vector<float> from8 = {-127.0f / 128.0f, 0.0f, 1.0f, 0.5f};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(Samples<float>(f4)[i], from8[size_t(i)]) << i;

    // Float to integer: truncated toward zero, clamped.
    struct Case {
        float v;
        int16_t s16;
        uint8_t s8;
    };
    // 16-bit output is v × 32768 truncated toward zero and clamped. −0.004 gives −131.07 → −131,
    // −0.99999 gives −32767, and 1.0 and 2.0 both give 32767. 8-bit output maps 0 to 127 and 0.5
    // to 191, with −0.004 one step below that at 126.
    const Case cases[] = {
        {1.0f, 32767, 255},      {-1.0f, -32768, 0},      {0.0f, 0, 127},
        {0.5f, 16384, 191},      {-0.99999f, -32767, 0},  {2.0f, 32767, 255},
        {-3.0f, -32768, 0},      {-0.004f, -131, 126},    {0.004f, 131, 127},
    };
    std::vector<float> values;
    for (const Case &c : cases)
        values.push_back(c.v);
    const int f = MakeStore<float>(1, 32, 44100, values, true);
    const int out16 = CreateSoftSoundEx(1, 16, 44100, int64_t(values.size()), 0);
    const int out8 = CreateSoftSoundEx(1, 8, 44100, int64_t(values.size()), 0);
    // The same float store converts into both widths; each destination's bit count picks the
    // output format.
    ASSERT_EQ(SoftSound_ConvertFloatToInt(f, out16), 0);
    ASSERT_EQ(SoftSound_ConvertFloatToInt(f, out8), 0);
    for (size_t i = 0; i < values.size(); i++) {
        EXPECT_EQ(Samples<int16_t>(out16)[i], cases[i].s16) << cases[i].v;
        EXPECT_EQ(Samples<uint8_t>(out8)[i], cases[i].s8) << cases[i].v;
    }
}

TEST_F(NmSoftSound, ConversionsCoverEveryChannelAndRefuseWhatTheyCannotConvert)
{
    // Three channels: every one of the n × 3 values.
    std::vector<int16_t> values(30);
    // Each value k × 1000 stays exact as a float after ÷ 32768. So the round trip back to 16 bits
    // must give every value of all three channels unchanged.
    for (size_t i = 0; i < values.size(); i++)
        values[i] = int16_t(1000 * (i + 1));
    const int src = MakeStore<int16_t>(3, 16, 44100, values);
    const int f = CreateSoftSoundEx(3, 32, 44100, 10, 1);
    ASSERT_EQ(SoftSound_ConvertIntToFloat(src, f), 0);
    const int back = CreateSoftSoundEx(3, 16, 44100, 10, 0);
    ASSERT_EQ(SoftSound_ConvertFloatToInt(f, back), 0);
    for (size_t i = 0; i < values.size(); i++)
        EXPECT_EQ(Samples<int16_t>(back)[i], values[i]) << i;

    const int wide = CreateSoftSoundEx(3, 24, 44100, 10, 0);
    // 9 frames against the source's 10, and one channel against three: shape mismatches are
    // refused.
    const int shortF = CreateSoftSoundEx(3, 32, 44100, 9, 1);
    const int monoF = CreateSoftSoundEx(1, 32, 44100, 10, 1);
    // A marker is written before the refused calls, to show that none of them wrote into f.
    Samples<float>(f)[0] = 0.25f;
    EXPECT_EQ(SoftSound_ConvertIntToFloat(wide, f), -1);  // no 24-bit conversion
    EXPECT_EQ(SoftSound_ConvertFloatToInt(f, wide), -1);
    EXPECT_EQ(SoftSound_ConvertIntToFloat(src, shortF), -1);
    EXPECT_EQ(SoftSound_ConvertIntToFloat(src, monoF), -1);
    EXPECT_EQ(SoftSound_ConvertIntToFloat(src, back), -1);  // destination not float
    EXPECT_EQ(SoftSound_ConvertFloatToInt(src, back), -1);  // source not float
    EXPECT_EQ(Samples<float>(f)[0], 0.25f);                 // untouched
    // A copy needs the same format: the 16-bit three-channel pair works, while float and 24-bit
    // destinations do not.
    EXPECT_EQ(SoftSound_Copy(src, back), 0);
    EXPECT_EQ(SoftSound_Copy(src, f), -1);
    EXPECT_EQ(SoftSound_Copy(src, wide), -1);
}

// ---- Loading -------------------------------------------------------------------------------

TEST_F(NmSoftSound, LoadsGiveStoresOfTheDecodedFormat)
{
    // The reference is the test helper's decode of the Ogg Vorbis image. Each of the three loads
    // must match it sample for sample.
    const std::vector<int16_t> tone = NimbalTest::StereoTone(9600, 48000, 440, 660, 0.5);
    const std::vector<uint8_t> ogg = NimbalTest::MakeOggVorbis(tone, 2, 48000);
    const std::vector<int16_t> decoded = NimbalTest::DecodedPcm(ogg);
    ASSERT_FALSE(decoded.empty());
    NimbalTest::WriteTestFile(L"tone.ogg", ogg);

    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    const int fromFile = LoadSoftSoundFileW(L"tone.ogg");
    // The same image is loaded from memory, and again from the file with the last argument set to
    // 1. That queued load is the one the loop's GetFormat call waits for.
    const int fromImage = LoadSoftSoundFileWithParam(&param, nullptr, ogg.data(), int64_t(ogg.size()), 0);
    const int queued = LoadSoftSoundFileWithParam(&param, L"tone.ogg", nullptr, 0, 1);
    for (int h : {fromFile, fromImage, queued}) {
        ASSERT_NE(h, -1);
        int channels = 0, bits = 0, rate = 0, isFloat = -1;
        ASSERT_EQ(SoftSound_GetFormat(h, &channels, &bits, &rate, &isFloat), 0);  // waits for the queued one
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(rate, 48000);
        EXPECT_EQ(isFloat, 0);
        ASSERT_EQ(SoftSound_GetSampleCount(h), int64_t(decoded.size()) / 2);
        EXPECT_EQ(std::memcmp(Samples<int16_t>(h), decoded.data(), decoded.size() * 2), 0);
    }

    // Overwriting the first 64 bytes spoils the start of the stream, so the load fails and a log
    // line is written to Log.txt.
    std::vector<uint8_t> damaged = ogg;
    std::memset(damaged.data(), 'x', 64);
    EXPECT_EQ(LoadSoftSoundFileWithParam(&param, nullptr, damaged.data(), int64_t(damaged.size()), 0), -1);
    EXPECT_NE(NimbalTest::ReadTestFile("Log.txt").find("ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました"),
              std::string::npos);
    EXPECT_EQ(LoadSoftSoundFileW(L"missing.ogg"), -1);
}

// ---- Time stretch --------------------------------------------------------------------------

TEST(NmSoftSoundStretch, ConstantsFollowTheSampleRate)
{
    struct Case {
        int rate;
        int64_t in, out;
        int64_t minLag, maxLag, window, ratio;
    };
    // MinLag, MaxLag and Window are the rate ÷ 200, ÷ 50 and ÷ 100, truncated: 44100 gives 220,
    // 882 and 441, and 199 gives 0, 3 and 1. Ratio is 512 × in ÷ out, truncated: 44100 → 88200
    // gives 256, 1000 → 3000 gives 170.67 → 170, and 10 → 9 gives 568.
    const Case cases[] = {
        {44100, 44100, 88200, 220, 882, 441, 256},
        {48000, 48000, 24000, 240, 960, 480, 1024},
        {22050, 1000, 3000, 110, 441, 220, 170},
        {200, 10, 9, 1, 4, 2, 568},
        {199, 10, 9, 0, 3, 1, 568},
    };
    for (const Case &c : cases) {
        const STRETCH_CONSTANTS k = SoftSound_StretchConstants(c.rate, c.in, c.out);
        EXPECT_EQ(k.MinLag, c.minLag) << c.rate;
        EXPECT_EQ(k.MaxLag, c.maxLag) << c.rate;
        EXPECT_EQ(k.Window, c.window) << c.rate;
        EXPECT_EQ(k.Ratio, c.ratio) << c.rate;
    }
}

// A 150 Hz tone at 45 kHz has a period of exactly 300 samples; a falling amplitude makes lag
// 300 win over 600. Doubling: source advance ((256 × 300 × 512) ÷ 256 + 256) ÷ 512 = 300, so
// every 600 output samples are one period copied and the same period faded back into its start.
TEST_F(NmSoftSound, LengtheningRepeatsEachPeriodWithItsCrossFade)
{
    // One second of 45000 samples is doubled into 90000.
    const std::vector<int16_t> x = As<int16_t>(Sine(45000, 45000, 150, 0.9, 0.3));
    const int in = MakeStore<int16_t>(1, 16, 45000, x);
    const int out = CreateSoftSoundEx(1, 16, 45000, 90000, 0);
    ASSERT_EQ(SoftSound_WriteTimeStretched(in, out), 0);
    const int16_t *y = Samples<int16_t>(out);
    // Only the first five 600-sample blocks are checked. In each, 300 samples are the period at u
    // copied as is, then 300 fade from the next period back into the same one. The test's integer
    // arithmetic must be matched exactly.
    for (int block = 0; block < 5; block++) {
        const int u = 300 * block, v = 600 * block;
        for (int i = 0; i < 300; i++) {
            ASSERT_EQ(y[v + i], x[size_t(u + i)]) << "block " << block << " sample " << i;
            const int fade = (x[size_t(u + 300 + i)] * (300 - i) + x[size_t(u + i)] * i) / 300;
            ASSERT_EQ(y[v + 300 + i], fade) << "block " << block << " sample " << i;
        }
    }
}

// Halving: output advance (300 × 262144 ÷ 512 + 256) ÷ 512 = 300, so every 300 output samples
// fade from one period into the next and the source moves on by two periods.
TEST_F(NmSoftSound, ShorteningDropsEveryOtherPeriodWithACrossFade)
{
    // Two seconds are halved to one; block k of 300 output samples starts at source sample 600k.
    const std::vector<int16_t> x = As<int16_t>(Sine(90000, 45000, 150, 0.9, 0.3));
    const int in = MakeStore<int16_t>(1, 16, 45000, x);
    const int out = CreateSoftSoundEx(1, 16, 45000, 45000, 0);
    ASSERT_EQ(SoftSound_WriteTimeStretched(in, out), 0);
    const int16_t *y = Samples<int16_t>(out);
    for (int block = 0; block < 5; block++) {
        const int u = 600 * block, v = 300 * block;
        for (int i = 0; i < 300; i++) {
            // The weight moves from the period at u to the one at u + 300 across the 300 samples.
            // The next block starts at u + 600, so one period is skipped.
            const int fade = (x[size_t(u + i)] * (300 - i) + x[size_t(u + 300 + i)] * i) / 300;
            ASSERT_EQ(y[v + i], fade) << "block " << block << " sample " << i;
        }
    }
}

// Every sample type and channel count keeps the pitch while the length changes.
template <typename T>
void ExpectPitchKept(int bits, bool isFloat, int channels, int64_t outCount)
{
    // One second of 440 Hz on the left and, for stereo, 660 Hz on the right, interleaved, is
    // stretched to outCount frames.
    const int rate = 44100;
    std::vector<double> wave;
    const std::vector<double> left = Sine(rate, rate, 440), right = Sine(rate, rate, 660);
    for (int i = 0; i < rate; i++) {
        wave.push_back(left[size_t(i)]);
        if (channels == 2)
            wave.push_back(right[size_t(i)]);
    }
    const int in = MakeStore<T>(channels, bits, rate, As<T>(wave), isFloat);
    const int out = CreateSoftSoundEx(channels, bits, rate, outCount, isFloat);
    ASSERT_EQ(SoftSound_WriteTimeStretched(in, out), 0);
    const T *y = Samples<T>(out);
    // Only the middle is measured, 2000 samples in from each end, with ±6 Hz allowed.
    const int64_t from = 2000, to = outCount - 2000;
    const double hz[] = {440, 660};
    for (int ch = 0; ch < channels; ch++)
        EXPECT_NEAR(Frequency(y + ch, channels, from, to, rate), hz[ch], 6.0)
            << bits << " bits, " << channels << " channels, channel " << ch << ", " << outCount << " samples";
}

TEST_F(NmSoftSound, EveryVariantKeepsThePitch)
{
    // 88200 frames double the length and 22050 halve it, for every sample type and both channel
    // counts.
    for (int64_t n : {88200, 22050}) {
        for (int channels : {1, 2}) {
            ExpectPitchKept<uint8_t>(8, false, channels, n);
            ExpectPitchKept<int16_t>(16, false, channels, n);
            ExpectPitchKept<float>(32, true, channels, n);
        }
    }
}

TEST_F(NmSoftSound, StereoIsStretchedChannelByChannelOverTheWholeOutput)
{
    std::vector<int16_t> x;
    // The two channels differ in frequency, amplitude and phase, so samples taken from the wrong
    // channel would show in the peaks.
    for (int i = 0; i < 44100; i++) {
        x.push_back(int16_t(10000 * std::sin(2 * kPi * 440 * i / 44100)));
        x.push_back(int16_t(20000 * std::sin(2 * kPi * 300 * i / 44100 + 1)));
    }
    const int in = MakeStore<int16_t>(2, 16, 44100, x);
    const int out = CreateSoftSoundEx(2, 16, 44100, 88200, 0);
    ASSERT_EQ(SoftSound_WriteTimeStretched(in, out), 0);
    const int16_t *y = Samples<int16_t>(out);
    // Each 10 ms of each channel still carries its own level.
    for (int block = 0; block < 199; block++) {
        int peak[2] = {0, 0};
        for (int i = block * 441; i < (block + 1) * 441; i++)
            for (int ch = 0; ch < 2; ch++)
                peak[ch] = std::max(peak[ch], std::abs(int(y[2 * i + ch])));
        EXPECT_GT(peak[0], 8000) << block;
        EXPECT_LE(peak[0], 10000) << block;
        EXPECT_GT(peak[1], 16000) << block;
    }
}

TEST_F(NmSoftSound, ASourceUnderFortyMillisecondsRunsOnlyTheTail)
{
    for (int bits : {8, 16}) {
        // 1000 samples at 44100 Hz last about 23 ms, under the 40 ms the test name gives.
        std::vector<double> wave = Sine(1000, 44100, 441);
        const int in = bits == 8 ? MakeStore<uint8_t>(1, 8, 44100, As<uint8_t>(wave))
                                 : MakeStore<int16_t>(1, 16, 44100, As<int16_t>(wave));
        const int out = CreateSoftSoundEx(1, bits, 44100, 5000, 0);
        // The output is prefilled with 7 in every byte, so a sample left unwritten still reads 7,
        // or 0x0707 at 16 bits.
        if (bits == 8)
            std::memset(Store(out)->Samples, 7, 5000);
        else
            std::memset(Store(out)->Samples, 7, 10000);
        ASSERT_EQ(SoftSound_WriteTimeStretched(in, out), 0);
        // Only the tail runs: the first period is the source's own start.
        auto at = [&](int i) {
            return bits == 8 ? int(Samples<uint8_t>(out)[i]) : int(Samples<int16_t>(out)[i]);
        };
        auto src = [&](int i) {
            return bits == 8 ? int(Samples<uint8_t>(in)[i]) : int(Samples<int16_t>(in)[i]);
        };
        // 220 is MinLag at 44100 Hz; the first 220 output samples must equal the source's.
        for (int i = 0; i < 220; i++)
            ASSERT_EQ(at(i), src(i)) << bits << " bits, sample " << i;
        // Every output sample is written; reads past the source are silence.
        for (int i = 0; i < 5000; i++)
            ASSERT_NE(at(i), bits == 8 ? 7 : 0x0707) << bits << " bits, sample " << i;
    }
}

TEST_F(NmSoftSound, StretchRefusesWhatItCannotWorkOn)
{
    const int a = CreateSoftSoundEx(1, 16, 44100, 100, 0);
    const int b = CreateSoftSoundEx(1, 16, 44100, 200, 0);
    // Refused: equal lengths, then a destination that differs in channels, rate or bits, then an
    // invalid destination handle.
    EXPECT_EQ(SoftSound_WriteTimeStretched(a, CreateSoftSoundEx(1, 16, 44100, 100, 0)), -1);  // same length
    EXPECT_EQ(SoftSound_WriteTimeStretched(a, CreateSoftSoundEx(2, 16, 44100, 200, 0)), -1);
    EXPECT_EQ(SoftSound_WriteTimeStretched(a, CreateSoftSoundEx(1, 16, 48000, 200, 0)), -1);
    EXPECT_EQ(SoftSound_WriteTimeStretched(a, CreateSoftSoundEx(1, 8, 44100, 200, 0)), -1);
    EXPECT_EQ(SoftSound_WriteTimeStretched(a, -1), -1);
    // The stretch refuses 24-bit and three-channel stores; the pitch shift refuses three-channel
    // float and 24-bit ones.
    EXPECT_EQ(SoftSound_WriteTimeStretched(CreateSoftSoundEx(1, 24, 44100, 100, 0),
                                           CreateSoftSoundEx(1, 24, 44100, 200, 0)), -1);
    EXPECT_EQ(SoftSound_WriteTimeStretched(CreateSoftSoundEx(3, 16, 44100, 100, 0),
                                           CreateSoftSoundEx(3, 16, 44100, 200, 0)), -1);
    EXPECT_EQ(SoftSound_WritePitchShifted(CreateSoftSoundEx(3, 32, 44100, 100, 1),
                                          CreateSoftSoundEx(3, 32, 44100, 200, 1)), -1);
    EXPECT_EQ(SoftSound_WritePitchShifted(CreateSoftSoundEx(1, 24, 44100, 100, 0),
                                          CreateSoftSoundEx(1, 24, 44100, 200, 0)), -1);
    // Below 200 Hz the shortest lag would be no sample at all.
    EXPECT_EQ(SoftSound_WriteTimeStretched(CreateSoftSoundEx(1, 16, 199, 100, 0),
                                           CreateSoftSoundEx(1, 16, 199, 200, 0)), -1);
    // The same source into a 200-frame store of matching format works, so each refusal above comes
    // from its one difference.
    EXPECT_EQ(SoftSound_WriteTimeStretched(a, b), 0);
}

TEST_F(NmSoftSound, ShorteningByLessThanOneIn512FillsTheOutput)
{
    const std::vector<int16_t> x = As<int16_t>(Sine(10000, 44100, 440));
    const int in = MakeStore<int16_t>(1, 16, 44100, x);
    const int out = CreateSoftSoundEx(1, 16, 44100, 9999, 0);
    // 10000 → 9999 gives Ratio 512 × 10000 ÷ 9999 = 512.05 → 512, the same value as no change at
    // all, yet the output must still be filled.
    ASSERT_EQ(SoftSound_StretchConstants(44100, 10000, 9999).Ratio, 512);
    // 0x55 in every byte marks unwritten samples as 0x5555.
    std::memset(Store(out)->Samples, 0x55, 9999 * 2);
    ASSERT_EQ(SoftSound_WriteTimeStretched(in, out), 0);
    const int16_t *y = Samples<int16_t>(out);
    // One period is faded into the next, then the rest of the source follows.
    for (int i = 0; i < 9999; i++)
        ASSERT_NE(y[i], 0x5555) << i;
    EXPECT_NEAR(Frequency(y, 1, 1000, 9000, 44100), 440, 6.0);
}

// ---- Pitch shift ---------------------------------------------------------------------------

TEST_F(NmSoftSound, KernelWeightsFollowTheTablesOnBothSidesOfTheCentre)
{
    struct Case {
        int64_t d;
        int weight;
    };
    // sinc × raised cosine in Q14 at d / 128 samples from the centre.
    const Case cases[] = {
        {0, 16384},   {1, 16384},     {-1, 16384},  {64, 10432}, {-64, 10432},
        {128, 0},     {200, -3272},   {-200, -3272}, {1000, -366}, {-8192, 0},
    };
    // d = ±1 still gives full weight, and d = 128 (one whole sample) falls on a zero of the sinc.
    // The loop checks that the weight is even over ±8192, which is ±64 samples.
    for (const Case &c : cases)
        EXPECT_EQ(SoftSound_TapWeight(c.d), c.weight) << c.d;
    for (int64_t d = 1; d <= 8192; d++)
        ASSERT_EQ(SoftSound_TapWeight(-d), SoftSound_TapWeight(d)) << d;
    // TapDistance takes whole, rest, the denominator and the tap. With rest 0 it is (whole − tap)
    // × 128, so whole 2 and tap 5 give −3 × 128 = −384.
    EXPECT_EQ(SoftSound_TapDistance(2, 0, 500, 5), -384);
    EXPECT_EQ(SoftSound_TapDistance(3, 200, 600, 3), 42);  // 200 × 128 ÷ 600, truncated
}

TEST_F(NmSoftSound, ResamplingCentresEachOutputOnItsSourcePosition)
{
    // An impulse at 100 in 1000 stereo samples: taps fall on whole samples at 2 : 1, where the
    // sinc is 0, so only the output centred on 2(k + 1) = 100 hears it.
    std::vector<float> x(2000, 0.0f);
    x[200] = 1.0f;
    x[201] = 0.5f;
    // The impulse is at frame 100: value 1 on the left, 0.5 on the right.
    const int in = MakeStore<float>(2, 32, 44100, x, true);
    const int out = CreateSoftSoundEx(2, 32, 44100, 500, 1);
    ASSERT_EQ(SoftSound_WritePitchShifted(in, out), 0);
    const float *y = Samples<float>(out);
    // Outputs other than 49 must be exactly 0, not merely small, because at 2 : 1 every tap lands
    // on a zero of the sinc.
    for (int k = 0; k < 500; k++) {
        EXPECT_EQ(y[2 * k], k == 49 ? 1.0f : 0.0f) << k;
        EXPECT_EQ(y[2 * k + 1], k == 49 ? 0.5f : 0.0f) << k;
    }

    // At 5 : 3 the distances are fractional: output k hears the impulse exactly when it lies
    // within the taps i − 64 (i − 63 after a fractional start) … i + 64 of the position before
    // the advance, with the weight at its distance from the advanced one.
    std::vector<float> one(1000, 0.0f);
    one[500] = 1.0f;
    const int monoIn = MakeStore<float>(1, 32, 44100, one, true);
    const int monoOut = CreateSoftSoundEx(1, 32, 44100, 600, 1);
    ASSERT_EQ(SoftSound_WritePitchShifted(monoIn, monoOut), 0);
    const float *z = Samples<float>(monoOut);
    // whole + rest ÷ 600 tracks the source position, moved on by 1000 ÷ 600 per output. Example: k
    // = 0 hears taps −64 … 64 and moves to whole 1, rest 400; k = 1 hears −62 … 65 and moves to 3,
    // 200.
    int64_t whole = 0, rest = 0;
    for (int k = 0; k < 600; k++) {
        const int64_t first = whole - (rest != 0 ? 63 : 64), last = whole + 64;
        rest += 1000;
        whole += rest / 600;
        rest %= 600;
        const bool heard = first <= 500 && 500 <= last;
        const float expected =
            heard ? float(SoftSound_TapWeight(SoftSound_TapDistance(whole, rest, 600, 500))) / 16384.0f : 0.0f;
        ASSERT_EQ(z[k], expected) << k;
    }
}

TEST_F(NmSoftSound, IntegerStoresAreResampledThroughFloat)
{
    std::vector<int16_t> x(1000, 0);
    x[100] = 16384;
    const int in = MakeStore<int16_t>(1, 16, 44100, x);
    const int out = CreateSoftSoundEx(1, 16, 44100, 500, 0);
    const int before = HandleTypeTable[HANDLE_TYPE_SOFTSOUND].LiveCount;
    ASSERT_EQ(SoftSound_WritePitchShifted(in, out), 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SOFTSOUND].LiveCount, before);  // the float copies are gone
    // The 16384 impulse at 100 comes back as exactly 16384 at output 49, through float and back,
    // as in the float case.
    for (int k = 0; k < 500; k++)
        EXPECT_EQ(Samples<int16_t>(out)[k], k == 49 ? 16384 : 0) << k;
}

// ---- Loads with pitch and stretch settings -------------------------------------------------

namespace {

// What a load with these settings must give: the float copy of the PCM, pitch-shifted or
// stretched by the public steps, as a WAVE file decoded by the engine's own decoder.
std::vector<int16_t> Expected(const std::vector<int16_t> &pcm, int rate, const std::vector<int64_t> &pitchLengths,
                              int64_t stretchLength)
{
    // The PCM first becomes a float copy h of the same length, and every later step works on
    // floats.
    const int src = MakeStore<int16_t>(1, 16, rate, pcm);
    int h = CreateSoftSoundEx(1, 32, rate, int64_t(pcm.size()), 1);
    SoftSound_ConvertIntToFloat(src, h);
    // Each pitch length is one round: h is stretched to n samples, then the result is
    // pitch-shifted back into h's own length. For pitch 3 on 8820 samples, 17640 doubles the
    // pitch, then 13230 raises it by a further 1.5.
    for (int64_t n : pitchLengths) {
        const int work = CreateSoftSoundEx(1, 32, rate, n, 1);
        SoftSound_WriteTimeStretched(h, work);
        SoftSound_WritePitchShifted(work, h);
        Handle_Delete(work, 0, 0);
    }
    // A stretch writes into a new store of stretchLength, which replaces h. The stores left behind
    // are deleted by the fixture's TearDown.
    if (stretchLength >= 0) {
        const int work = CreateSoftSoundEx(1, 32, rate, stretchLength, 1);
        SoftSound_WriteTimeStretched(h, work);
        h = work;
    }
    void *image = nullptr;
    int64_t size = 0;
    const SOFTSOUND_HANDLE_DATA *s = Store(h);
    // The float samples are wrapped in a WAVE image with the store's 18-byte format record and
    // SampleCount × 4 bytes (mono 4-byte floats). The image is then decoded to 16 bits to compare
    // with the loaded sound.
    Sound_BuildWaveFileImage(&image, &size, &s->Format, 18, s->Samples, s->SampleCount * 4);
    const std::vector<uint8_t> file(static_cast<uint8_t *>(image), static_cast<uint8_t *>(image) + size);
    // The image is freed once it has been copied into file.
    NM_FREE(image);
    return NimbalTest::DecodedPcm(file);
}

SOUND_LOAD_PARAM Param(int pitch, float pitchRate, int stretch, float stretchRate)
{
    // Everything else keeps the values InitSoundLoadParam gives.
    SOUND_LOAD_PARAM p;
    InitSoundLoadParam(&p);
    p.PitchFlag = pitch;
    p.PitchRate = pitchRate;
    p.TimeStretchFlag = stretch;
    p.TimeStretchRate = stretchRate;
    return p;
}

}  // namespace

TEST_F(NmSoftSound, LoadSettingsRunTheStepsTheyName)
{
    const int rate = 44100;
    const std::vector<int16_t> pcm = As<int16_t>(Sine(8820, rate, 440));
    const std::vector<uint8_t> wave = MonoWave(pcm, rate);
    NimbalTest::WriteTestFile(L"tone.wav", wave);
    struct Case {
        float pitch, stretch;
        std::vector<int64_t> pitchLengths;
        int64_t stretchLength;
        double hz;
    };
    // Pitch 3 expects 1320 Hz (3 × 440); stretch 0.5 keeps 440 Hz over 4410 samples.
    const Case cases[] = {
        {3.0f, 0.0f, {17640, 13230}, -1, 1320},  // one factor-2 round, then 1.5
        {0.0f, 0.5f, {}, 4410, 440},              // half the samples, the same pitch
        {1.0f, 0.0f, {8820}, -1, 440},            // a factor of 1 keeps the samples
        {0.0f, 1.0f, {}, -1, 440},                // so does a stretch of 1, rather than loading silence
    };
    for (const Case &c : cases) {
        // A zero in a case turns that step off: its flag is 0 and its rate is left at 1.
        const SOUND_LOAD_PARAM p = Param(c.pitch > 0, c.pitch > 0 ? c.pitch : 1.0f, c.stretch > 0,
                                         c.stretch > 0 ? c.stretch : 1.0f);
        const int sound = LoadSoundFileWithParam(&p, L"tone.wav", 1, -1, 0, 0);
        ASSERT_NE(sound, -1) << c.pitch << " " << c.stretch;
        const std::vector<int16_t> got = HandlePcm(sound);
        EXPECT_EQ(got, Expected(pcm, rate, c.pitchLengths, c.stretchLength)) << c.pitch << " " << c.stretch;
        if (!got.empty()) {
            // Only the middle is measured, 500 samples in from each end, within 2 % plus 15 Hz.
            EXPECT_NEAR(Frequency(got.data(), 1, 500, int64_t(got.size()) - 500, rate), c.hz, c.hz * 0.02 + 15);
        }
        // A factor of exactly 1 must give back the decoded PCM itself.
        if (c.pitch == 1.0f || c.stretch == 1.0f) {
            EXPECT_EQ(got, pcm);
        }
        Handle_Delete(sound, 0, 0);
    }
    // The same from a memory image.
    const SOUND_LOAD_PARAM half = Param(0, 1.0f, 1, 0.5f);
    const int live = HandleTypeTable[HANDLE_TYPE_SOFTSOUND].LiveCount;
    // The sound handle is created first and handed to the memory load, which fills it.
    const int sound = Sound_CreateHandle(0, 0, 0);
    ASSERT_EQ(LoadSoundFromMemImageWithParam(&half, 0, sound, wave.data(), int64_t(wave.size()), 1, -1, 0, 0), 0);
    // Stretch 0.5 halves the 8820 samples to 4410.
    EXPECT_EQ(HandlePcm(sound).size(), 4410u);
    Handle_Delete(sound, 0, 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SOFTSOUND].LiveCount, live) << "the soft sound and work stores are gone";
}

TEST_F(NmSoftSound, EachFailedStepOfALoadHasItsCode)
{
    const std::vector<int16_t> pcm = As<int16_t>(Sine(4410, 44100, 440));
    const int soft = MakeStore<int16_t>(1, 16, 44100, pcm);
    const int sound = Sound_CreateHandle(0, 0, 0);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        SOUND_LOAD_PARAM param;
        // freeSlots is how many soft sound slots the handle table keeps free during the call, with
        // −1 for no limit. code is the value Sound_ApplyLoadPitchAndStretch must return.
        int softSound, soundHandle, freeSlots, code;
    };
    const Case cases[] = {
        {Param(1, 2.0f, 0, 1.0f), -1, sound, -1, -1},         // no soft sound
        {Param(1, 2.0f, 0, 1.0f), soft, sound, 0, -1},        // no room for the float copy
        {Param(1, 3.0f, 0, 1.0f), soft, sound, 1, -2},        // no room for the double length
        {Param(1, 1.5f, 0, 1.0f), soft, sound, 1, -3},        // no room for the remaining factor
        {Param(1, inf, 0, 1.0f), soft, sound, -1, -3},        // never leaves the halving loop
        {Param(1, nan, 0, 1.0f), soft, sound, -1, -3},
        {Param(1, 0.0f, 0, 1.0f), soft, sound, -1, -3},
        {Param(0, 1.0f, 1, 1.5f), soft, sound, 1, -4},        // no room for the stretched store
        {Param(0, 1.0f, 1, -2.0f), soft, sound, -1, -4},
        {Param(0, 1.0f, 1, 1e9f), soft, sound, -1, -4},
        {Param(0, 1.0f, 1, 1.5f), soft, sound + 1, -1, -7},   // no such sound handle
    };
    HANDLE_TYPE_BLOCK &block = HandleTypeTable[HANDLE_TYPE_SOFTSOUND];
    for (const Case &c : cases) {
        std::vector<int> filler;
        // Empty stores fill the table until exactly freeSlots slots are left. With one free slot
        // and pitch 3, the float copy fits and the double-length store does not, giving −2. With
        // pitch 1.5 the failure moves to the remaining-factor store, giving −3.
        while (c.freeSlots >= 0 && block.MaxCount - block.LiveCount > c.freeSlots)
            filler.push_back(CreateSoftSoundEx(1, 16, 44100, 0, 0));
        const int live = block.LiveCount;
        EXPECT_EQ(Sound_ApplyLoadPitchAndStretch(c.soundHandle, &c.param, c.softSound, 1, -1, 0), c.code)
            << "pitch " << c.param.PitchRate << " stretch " << c.param.TimeStretchRate;
        // Whatever step fails, the work stores made before it must be gone, so LiveCount is back
        // where it was before the call.
        EXPECT_EQ(block.LiveCount, live) << "work stores deleted";
        // The filler stores are deleted so the next case starts with the table as it was.
        for (int h : filler)
            Handle_Delete(h, 0, 0);
    }
    Handle_Delete(sound, 0, 0);
}

// ---- End to end ----------------------------------------------------------------------------

// A 48 kHz tone loaded with pitch 2 plays at twice its frequency for its own length, one
// loaded with stretch 2 at its frequency for twice as long; the mixer delivers the handle's
// samples × 2^-15 on both sides.
TEST_F(NmSoftSound, LoadedSoundsPlayTheirProcessedSamples)
{
    const int rate = 48000;
    const std::vector<int16_t> pcm = As<int16_t>(Sine(9600, rate, 500));
    NimbalTest::WriteTestFile(L"tone48.wav", MonoWave(pcm, rate));
    struct Case {
        float pitch, stretch;
        size_t samples;
        double hz;
    };
    // Pitch 2 keeps the 9600 samples and doubles 500 Hz to 1000 Hz; stretch 2 doubles the length
    // to 19200 samples at 500 Hz.
    const Case cases[] = {{2.0f, 1.0f, 9600, 1000}, {1.0f, 2.0f, 19200, 500}};
    for (const Case &c : cases) {
        const SOUND_LOAD_PARAM p = Param(c.pitch != 1.0f, c.pitch, c.stretch != 1.0f, c.stretch);
        const int sound = LoadSoundFileWithParam(&p, L"tone48.wav", 1, -1, 0, 0);
        ASSERT_NE(sound, -1);
        const std::vector<int16_t> processed = HandlePcm(sound);
        ASSERT_EQ(processed.size(), c.samples);
        EXPECT_NEAR(Frequency(processed.data(), 1, 500, int64_t(c.samples) - 500, rate), c.hz, c.hz * 0.02);
        ASSERT_EQ(PlaySoundHandle(sound, NM_PLAYTYPE_BACK, 1), 0);
        // Mixing 100 frames past the sound's length shows that it stops there. The mono sound is
        // expected the same on both sides of the stereo test output.
        const std::vector<float> out = MixFloats(int(c.samples) + 100);
        ASSERT_EQ(out.size(), 2 * (c.samples + 100));
        for (size_t i = 0; i < c.samples; i++) {
            // A 16-bit sample s is expected as s ÷ 32768, within 1e-6.
            ASSERT_NEAR(out[2 * i], processed[i] / 32768.0, 1e-6) << i;
            ASSERT_NEAR(out[2 * i + 1], processed[i] / 32768.0, 1e-6) << i;
        }
        for (size_t i = c.samples; i < c.samples + 100; i++)
            ASSERT_EQ(out[2 * i], 0.0f) << "ended at its length";
        Handle_Delete(sound, 0, 0);
    }
}

// The same through the engine's default output (WASAPI on the null device), as the output tap
// sees what goes to the device. Runs after the suite above has shut its engine down.
TEST(NmSoftSoundOnTheOutput, LoadedSoundsReachTheOutputTapAsTheirProcessedSamples)
{
    // The engine starts without the test output, which the other suite's teardown reset, so it
    // opens its default output.
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    SetMainWindowTitleW(L"NmSoftSoundTest output");
    ASSERT_EQ(InitializeEngine(), 0);
    const SOUND_OUTPUT_STATE &o = SoundOutputState;
    // The comparison needs self-mixing enabled, float samples, two channels and 48 kHz. With any
    // other output the engine is shut down before the skip, so no engine is left running.
    if (!o.SelfMixEnabled || !o.outIsFloat || o.outFormat.nChannels != 2 || o.outFormat.nSamplesPerSec != 48000) {
        ShutdownEngine();
        GTEST_SKIP() << "the output is not the engine-mixed float stereo 48 kHz of WASAPI on the null device";
    }
    const int rate = 48000;
    const std::vector<int16_t> pcm = As<int16_t>(Sine(9600, rate, 500));
    NimbalTest::WriteTestFile(L"tone48.wav", MonoWave(pcm, rate));
    NimbalTest::OutputCapture capture;
    // Bounded waits for a device that may deliver nothing under Wine; the device runs faster
    // than real time, so nothing here measures time.
    auto waitFor = [](const auto &done) {
        // Up to 5000 rounds of message processing and a 2 ms sleep, about 10 s in all. The result
        // of one last check is returned.
        for (int i = 0; i < 5000 && !done(); i++) {
            ProcessWindowMessages();
            Sleep(2);
        }
        return done();
    };
    struct Case {
        float pitch, stretch;
        size_t samples;
        double hz;
    };
    const Case cases[] = {{2.0f, 1.0f, 9600, 1000}, {1.0f, 2.0f, 19200, 500}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << " stretch " << c.stretch);
        const SOUND_LOAD_PARAM p = Param(c.pitch != 1.0f, c.pitch, c.stretch != 1.0f, c.stretch);
        const int sound = LoadSoundFileWithParam(&p, L"tone48.wav", 1, -1, 0, 0);
        ASSERT_NE(sound, -1);
        const std::vector<int16_t> processed = HandlePcm(sound);
        ASSERT_EQ(processed.size(), c.samples);
        EXPECT_NEAR(Frequency(processed.data(), 1, 500, int64_t(c.samples) - 500, rate), c.hz, c.hz * 0.02);
        // The frames captured before play mark where the search for the sound begins.
        const size_t before = capture.Frames();
        ASSERT_EQ(PlaySoundHandle(sound, NM_PLAYTYPE_BACK, 1), 0);
        // The end of playback is awaited, then 2048 more frames, so the tap also holds the silence
        // that must follow the sound.
        const bool ended = waitFor([&] { return CheckSoundHandlePlaying(sound) == 0; });
        const size_t after = capture.Frames();
        waitFor([&] { return capture.Frames() >= after + 2048; });
        // A sound that never ended, or a tap that got no frames, is skipped rather than failed,
        // with the engine shut down first.
        if (!ended || capture.Frames() == before) {
            ShutdownEngine();
            GTEST_SKIP() << "no audio blocks reached the output tap: Wine delivered nothing to compare";
        }
        // Aligned on the first sample that is not 0 (the tone starts at a zero crossing).
        const std::vector<float> out = capture.Floats();
        // first is the index of the sound's first non-zero sample, and start is the first captured
        // frame from before with either side non-zero. Subtracting first aligns sample 0. Example:
        // first 1 and a first non-zero frame at before + 37 put sample 0 at before + 36.
        size_t first = 0;
        while (first < processed.size() && processed[first] == 0)
            first++;
        size_t start = before;
        while (2 * start + 1 < out.size() && out[2 * start] == 0.0f && out[2 * start + 1] == 0.0f)
            start++;
        ASSERT_GE(start, before + first) << "the sound reached the tap";
        start -= first;
        // The tap must hold the whole sound plus the 100 frames after it.
        ASSERT_GE(out.size(), 2 * (start + c.samples + 100)) << "the tap holds the whole sound and what follows";
        for (size_t i = 0; i < c.samples; i++) {
            ASSERT_NEAR(out[2 * (start + i)], processed[i] / 32768.0, 1e-6) << i;
            ASSERT_NEAR(out[2 * (start + i) + 1], processed[i] / 32768.0, 1e-6) << i;
        }
        for (size_t i = c.samples; i < c.samples + 100; i++)
            ASSERT_EQ(out[2 * (start + i)], 0.0f) << "ended at its length";
        Handle_Delete(sound, 0, 0);
    }
    // This test started its own engine, so its shutdown must return 0 here.
    EXPECT_EQ(ShutdownEngine(), 0);
}
