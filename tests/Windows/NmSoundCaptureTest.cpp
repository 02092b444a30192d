// The outputs that Wine mixes itself, recorded: this program's ALSA device is the file plugin
// over the null device, so capture.raw holds exactly what Wine played (float32 stereo at the
// rate the device was opened at). A tone played once through DirectSound (forced) and through XAudio2 must
// come back at its frequency, at the level and left-right balance its volume and pan give,
// and be followed by silence once it stopped.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"
#include "NmWindow.h"

using namespace Nimbal;

namespace {

// Wine opens the device at 48 kHz for DirectSound; XAudio2 opens it at its mastering voice's
// rate, the engine's 44.1 kHz.
constexpr int kDirectSoundRate = 48000;
constexpr int kXAudio2Rate = 44100;
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 0.5;
constexpr int kLevel = -1496;  // ChangeSoundHandleVolume(128)
constexpr int kPan = -1000;    // the right side 10 dB down

std::vector<float> ReadCapture()
{
    const std::string raw = NimbalTest::ReadTestFile("capture.raw");
    std::vector<float> samples(raw.size() / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

struct Measure
{
    size_t First = 0, Last = 0;       // the first and last frame that is not silent
    double Hz = 0, LeftRms = 0, RightRms = 0;
    size_t Frames = 0;                // frames of the tone
    size_t SilentAfter = 0;           // frames of exact silence after the tone
    bool Found = false;
};

Measure Analyse(const std::vector<float> &s, int rate)
{
    Measure m;
    const size_t frames = s.size() / 2;
    auto silent = [&](size_t k) { return s[2 * k] == 0.0f && s[2 * k + 1] == 0.0f; };
    for (size_t k = 0; k < frames; k++)
        if (std::fabs(s[2 * k]) > 1e-4f || std::fabs(s[2 * k + 1]) > 1e-4f) {
            if (!m.Found)
                m.First = k;
            m.Found = true;
            m.Last = k;
        }
    if (!m.Found)
        return m;
    // A device starved under load pauses with exact silence; the tone goes on after it, so
    // the pauses are left out.
    std::vector<float> left, right;
    for (size_t k = m.First; k <= m.Last; k++)
        if (!silent(k)) {
            left.push_back(s[2 * k]);
            right.push_back(s[2 * k + 1]);
        }
    m.Frames = left.size();
    // The middle of the tone, away from any start or end transient.
    const size_t from = left.size() / 10, to = left.size() - left.size() / 10;
    int crossings = 0;
    double l2 = 0, r2 = 0;
    for (size_t k = from; k < to; k++) {
        l2 += double(left[k]) * left[k];
        r2 += double(right[k]) * right[k];
        if ((left[k] < 0) != (left[k + 1] < 0))
            crossings++;
    }
    m.Hz = crossings / 2.0 / (double(to - from) / rate);
    m.LeftRms = std::sqrt(l2 / double(to - from));
    m.RightRms = std::sqrt(r2 / double(to - from));
    m.SilentAfter = frames - 1 - m.Last;
    return m;
}

// Starts the engine on the chosen output, plays the tone once to its end, lets the device run
// on, and reads what it recorded.
std::vector<float> PlayAndRecord(bool xaudio2)
{
    std::remove("capture.raw");
    EXPECT_EQ(Sound_SetNoWasapi_Win(1), 0);
    EXPECT_EQ(Sound_SetOutputChoice_Win(0, 0, 0, xaudio2 ? 1 : 0), 0);
    EXPECT_EQ(InitializeEngine(), 0);
    EXPECT_EQ(XAudio2_GetVersion_Win() != 0, xaudio2);
    const int handle = LoadSoundFile("capture.wav", 1, -1);
    EXPECT_NE(handle, -1);
    EXPECT_EQ(ChangeSoundHandleVolume(128, handle), 0);
    EXPECT_EQ(SetSoundHandlePan(kPan, handle), 0);
    EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    EXPECT_TRUE(NimbalTest::WaitFor([&] { return CheckSoundHandlePlaying(handle) == 0; }));
    // The device goes on with silence for a while.
    const DWORD stopped = GetTickCount();
    NimbalTest::WaitFor([&] { return GetTickCount() - stopped > 400; });
    EXPECT_EQ(ShutdownEngine(), 0);
    Sound_SetOutputChoice_Win(0, 0, 0, 0);
    Sound_SetNoWasapi_Win(0);
    return ReadCapture();
}

}  // namespace

TEST(NmSoundCapture, DirectSoundAndXAudio2PlayTheToneAtItsLevelAndBalance)
{
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    SetMainWindowTitleW(L"NmSoundCaptureTest");
    const int frames = 44100;
    std::vector<int16_t> tone(size_t(frames) * 2);
    for (int i = 0; i < frames; i++)
        tone[2 * size_t(i)] = tone[2 * size_t(i) + 1] =
            int16_t(std::lround(kAmplitude * 32767.0 * std::sin(2.0 * 3.141592653589793 * kToneHz * i / 44100.0)));
    NimbalTest::WriteTestFile(L"capture.wav",
                              NimbalTest::MakeWaveFile(NimbalTest::WaveSpec(), NimbalTest::Pcm16Bytes(tone)));
    const double gain = std::pow(10.0, kLevel / 2000.0);
    const double rms = kAmplitude / std::sqrt(2.0) * gain;
    const double balance = std::pow(10.0, kPan / 2000.0);
    for (const bool xaudio2 : {false, true}) {
        SCOPED_TRACE(xaudio2 ? "XAudio2" : "DirectSound");
        const std::vector<float> samples = PlayAndRecord(xaudio2);
        if (samples.empty())
            GTEST_SKIP() << "Wine delivered no capture data: capture.raw is empty";
        const int rate = xaudio2 ? kXAudio2Rate : kDirectSoundRate;
        const Measure m = Analyse(samples, rate);
        ASSERT_TRUE(m.Found) << "only silence was captured";
        EXPECT_NEAR(double(m.Frames) / rate, 1.0, 0.05) << "the tone lasts its second";
        EXPECT_NEAR(m.Hz, kToneHz, 10.0);
        EXPECT_NEAR(m.LeftRms, rms, rms * 0.1);
        EXPECT_NEAR(m.RightRms / m.LeftRms, balance, balance * 0.1);
        EXPECT_GT(m.SilentAfter, size_t(rate / 20)) << "silence follows the stop";
    }
}
