// The engine mixer, driven through the device-less test output: gains and pan, sample widths,
// resampling with loop wrap and one-shot end, the limiter, and each output conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmTestSound.h"

using namespace Nimbal;
using NimbalTest::MixBytes;
using NimbalTest::MixFloats;
using NimbalTest::MixInt16;
using NimbalTest::Pcm16Bytes;
using NimbalTest::TestBuffer;
using NimbalTest::TestOutputScope;

namespace {

// n frames of one constant stereo 16-bit frame.
std::vector<uint8_t> Constant16(int frames, int16_t left, int16_t right)
{
    // Left and right are interleaved frame by frame.
    std::vector<int16_t> samples;
    for (int i = 0; i < frames; i++) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return Pcm16Bytes(samples);
}

// The samples as little-endian 16-bit bytes, one channel.
std::vector<uint8_t> Mono16(std::vector<int16_t> samples)
{
    return Pcm16Bytes(samples);
}

}  // namespace

// Level is in hundredths of a decibel, an amplitude of 10^(level/2000): -600 gives 10^-0.3 ≈
// 0.50119 and 352 gives about 1.5. The inputs 16384 and -8192 are 0.5 and -0.25 on the float
// output. A positive pan cuts the left by pan/100 dB, a negative one the right, and ±10000
// silences that side.
TEST(NmSoundMix, GainsFollowTheLevelAndPanLaws)
{
    struct Case {
        int level, pan;
        double left, right;  // expected float output for the samples 16384 and -8192
    };
    const double sixDb = std::pow(10.0, -600 / 2000.0);
    const Case cases[] = {
        {0, 0, 0.5, -0.25},
        {-10000, 0, 0.0, 0.0},
        {-12000, 3000, 0.0, 0.0},                                       // below silence is silence
        {0, 10000, 0.0, -0.25},                                         // full right: left gone
        {0, -10000, 0.5, 0.0},
        {-600, 0, 0.5 * sixDb, -0.25 * sixDb},
        {0, 600, 0.5 * sixDb, -0.25},                                   // pan p cuts the other side by p/100 dB
        {0, -600, 0.5, -0.25 * sixDb},
        {352, 0, 0.5 * std::pow(10.0, 352 / 2000.0), -0.25 * std::pow(10.0, 352 / 2000.0)},  // above 0 dB boosts
    };
    // Stereo 48 kHz output in 32-bit float containers, in the same argument order as the output
    // cases below.
    TestOutputScope output(2, 48000, 32, 32, true);
    ASSERT_TRUE(output.Started());
    for (const Case &c : cases) {
        TestBuffer b(2, 48000, 16, Constant16(8, 16384, -8192));
        SoundBuf_SetVolume(&b.Buffer, 0, c.level);
        SoundBuf_SetPan(&b.Buffer, c.pan);
        ASSERT_EQ(SoundBuf_Play(&b.Buffer, 0), 0);
        // Four stereo frames, interleaved: index 2i is left and 2i + 1 is right.
        const std::vector<float> out = MixFloats(4);
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(out[2 * i], c.left, 1e-6) << "level " << c.level << " pan " << c.pan;
            EXPECT_NEAR(out[2 * i + 1], c.right, 1e-6) << "level " << c.level << " pan " << c.pan;
        }
    }
}

TEST(NmSoundMix, IntegerOutputTruncatesGainedSamplesAndKeepsUnitySamplesExact)
{
    TestOutputScope output(2, 48000, 16, 16, false);
    ASSERT_TRUE(output.Started());
    TestBuffer unity(2, 48000, 16, Constant16(4, -32768, 12345));
    // At unity gain the samples pass unchanged, even -32768.
    SoundBuf_Play(&unity.Buffer, 0);
    const std::vector<int16_t> exact = MixInt16(4);
    EXPECT_EQ(exact[0], -32768);
    EXPECT_EQ(exact[1], 12345);
    // Stopped so that only the next buffer is mixed.
    SoundBuf_Stop(&unity.Buffer, 0);

    TestBuffer quieter(2, 48000, 16, Constant16(4, 16384, -8192));
    SoundBuf_SetVolume(&quieter.Buffer, 0, -600);
    SoundBuf_Play(&quieter.Buffer, 0);
    const std::vector<int16_t> out = MixInt16(4);
    // 16384 × 0.50119 = 8211.5 and -8192 × 0.50119 = -4105.7, both cut toward zero.
    EXPECT_EQ(out[0], 8211);   // 16384 × 0.50119, truncated
    EXPECT_EQ(out[1], -4105);  // toward zero
}

TEST(NmSoundMix, SampleWidthsReadTheirTopSixteenBitsAndMonoFeedsBothSides)
{
    struct Case {
        int channels, bits;
        std::vector<uint8_t> frame;
        int16_t left, right;
    };
    // 8-bit samples map to v × 257 - 32768, so 0, 1, 128 and 255 give -32768, -32511, 128 and
    // 32767. Wider samples keep their top two bytes: 12 34 56 gives 0x5634, and 00 00 FF FF gives
    // 0xFFFF, -1.
    const Case cases[] = {
        {2, 8, {0, 255}, -32768, 32767},
        {2, 8, {128, 1}, 128, -32511},
        {2, 24, {0x12, 0x34, 0x56, 0xFF, 0x00, 0x80}, 0x5634, -32768},
        {2, 32, {0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0xFF, 0xFF}, 0x4433, -1},
        {1, 16, {0xE8, 0x03}, 1000, 1000},
        {1, 8, {0}, -32768, -32768},
        {3, 16, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00}, 1, 2},  // only the first two channels
    };
    TestOutputScope output(2, 48000, 16, 16, false);
    ASSERT_TRUE(output.Started());
    for (const Case &c : cases) {
        std::vector<uint8_t> pcm;
        for (int i = 0; i < 4; i++)
            pcm.insert(pcm.end(), c.frame.begin(), c.frame.end());
        TestBuffer b(c.channels, 48000, c.bits, pcm);
        SoundBuf_Play(&b.Buffer, 0);
        // Two frames are mixed; only the first is checked.
        const std::vector<int16_t> out = MixInt16(2);
        EXPECT_EQ(out[0], c.left) << c.bits << "-bit, " << c.channels << " channels";
        EXPECT_EQ(out[1], c.right) << c.bits << "-bit, " << c.channels << " channels";
    }
}

TEST(NmSoundMix, ResamplingInterpolatesWrapsLoopsAndEndsOneShots)
{
    TestOutputScope output(2, 48000, 16, 16, false);
    ASSERT_TRUE(output.Started());
    // Half the output rate: every other output frame lies halfway between two source frames.
    const std::vector<uint8_t> pcm = Mono16({1000, 2000, 3000});
    {
        // 24 kHz into 48 kHz steps half a frame: between frames the value is their mean, and after
        // the last frame (3000) the walk heads toward silence, giving 1500 and then 0. The buffer
        // ends stopped, out of the mix list, at position 3, its frame count.
        TestBuffer once(1, 24000, 16, pcm);
        SoundBuf_Play(&once.Buffer, 0);
        const std::vector<int16_t> out = MixInt16(8);
        const int16_t expected[] = {1000, 1500, 2000, 2500, 3000, 1500, 0, 0};  // the last frame fades to silence
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(out[2 * i], expected[i]) << "one-shot frame " << i;
        EXPECT_EQ(once.Buffer.playing, 0);
        EXPECT_EQ(once.Buffer.inMixList, 0);
        EXPECT_EQ(once.Buffer.position, 3) << "an ended buffer stands at its end";
    }
    {
        // Looping, the step after 3000 heads toward the first frame again, 2000 then 1000. The mix
        // is split 5 + 7 so the wrap is carried across two calls.
        TestBuffer loop(1, 24000, 16, pcm);
        SoundBuf_Play(&loop.Buffer, 1);
        std::vector<int16_t> out = MixInt16(5);
        const std::vector<int16_t> more = MixInt16(7);  // the wrap across two passes
        out.insert(out.end(), more.begin(), more.end());
        const int16_t expected[] = {1000, 1500, 2000, 2500, 3000, 2000, 1000, 1500, 2000, 2500, 3000, 2000};
        for (int i = 0; i < 12; i++)
            EXPECT_EQ(out[2 * i], expected[i]) << "looping frame " << i;
        EXPECT_EQ(loop.Buffer.playing, 1);
    }
    {
        // A frequency moves the step: 48 kHz data played at 24000 Hz is the same halfway walk.
        TestBuffer slow(1, 48000, 16, pcm);
        // Played at 24000 Hz, 48 kHz data steps half a frame too, so frames 1 and 3 fall at 1500
        // and 2500.
        SoundBuf_SetFrequency(&slow.Buffer, 24000);
        SoundBuf_Play(&slow.Buffer, 0);
        const std::vector<int16_t> out = MixInt16(4);
        EXPECT_EQ(out[2], 1500);
        EXPECT_EQ(out[6], 2500);
    }
}

TEST(NmSoundMix, CommonRateConversionMatchesLinearInterpolation)
{
    // 44.1 kHz into 48 kHz: output frame k reads source position k × 44100 / 48000 and
    // interpolates linearly between its two frames. The last of 100 frames reads about 90.96, well
    // inside the 200 samples.
    TestOutputScope output(2, 48000, 32, 32, true);
    ASSERT_TRUE(output.Started());
    std::vector<int16_t> samples;
    for (int i = 0; i < 200; i++)
        samples.push_back(int16_t((i * 7919) % 20000 - 10000));
    TestBuffer b(1, 44100, 16, Pcm16Bytes(samples));
    SoundBuf_Play(&b.Buffer, 0);
    const std::vector<float> out = MixFloats(100);
    for (int k = 0; k < 100; k++) {
        const double at = k * 44100.0 / 48000.0;
        const int m = int(at);
        const double value = samples[m] + (samples[m + 1] - samples[m]) * (at - m);
        EXPECT_NEAR(out[2 * k], value / 32768.0, 1e-6) << "frame " << k;
    }
}

TEST(NmSoundMix, ResamplingStaysOnUntilTheFrequencyReturnsAtAWholeFrame)
{
    TestOutputScope output(2, 48000, 16, 16, false);
    ASSERT_TRUE(output.Started());
    // Interpolation is used only while it is needed: it turns on with a frequency that differs
    // from the source rate, and turns off only when the rate is the source's own and the position
    // is on a whole frame.
    TestBuffer b(1, 48000, 16, Mono16(std::vector<int16_t>(100, 100)));
    SoundBuf_Play(&b.Buffer, 1);
    MixInt16(3);
    EXPECT_EQ(b.Buffer.resampling, 0) << "own rate, no frequency: copied directly";
    SoundBuf_SetFrequency(&b.Buffer, 36000);
    EXPECT_EQ(b.Buffer.resampling, 1);
    MixInt16(1);  // three quarters of a frame on
    SoundBuf_SetFrequency(&b.Buffer, 0);
    EXPECT_EQ(b.Buffer.frequency, -1);
    EXPECT_EQ(b.Buffer.resampling, 1) << "off a whole frame it keeps interpolating";
    SoundBuf_SetFrequency(&b.Buffer, 36000);
    MixInt16(4);  // four steps of 0.75: a whole frame again
    SoundBuf_SetFrequency(&b.Buffer, 48000);
    EXPECT_EQ(b.Buffer.resampling, 0);
    SoundBuf_SetFrequency(&b.Buffer, 36000);
    // SetPosition puts the buffer on a whole frame, but the 36000 Hz step still needs
    // interpolation.
    SoundBuf_SetPosition(&b.Buffer, 0);
    EXPECT_EQ(b.Buffer.resampling, 1) << "moving the position keeps a frequency that differs";
}

TEST(NmSoundMix, LimiterCatchesTheClipAndEasesBackOverHalfASecond)
{
    // At 200 Hz, the half-second release is 100 frames.
    const int rate = 200;  // a release of 100 frames
    TestOutputScope output(2, rate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    std::vector<int16_t> samples(150, 8000);
    samples[0] = 32767;
    TestBuffer a(1, rate, 16, Mono16(samples)), b(1, rate, 16, Mono16(samples));
    SoundBuf_Play(&a.Buffer, 0);
    SoundBuf_Play(&b.Buffer, 0);
    // The two 32767 samples sum to 65534, so the gain falls to about one half. It then rises in a
    // line back to 1 over 100 frames: at frame 50 it is 0.75, making 16000 × 0.75 = 12000, and at
    // frame 100 it is 1, giving 16000.
    const std::vector<int16_t> out = MixInt16(120);
    EXPECT_EQ(out[0], 32767) << "65534 on the work buffer scales to the limit";
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2 * 50], 12000) << "halfway back: gain 0.75";
    EXPECT_EQ(out[2 * 100], 16000) << "unity again after the release";
    for (int k = 2; k < 100; k++)
        EXPECT_GE(out[2 * k], out[2 * (k - 1)]) << "the gain only rises, frame " << k;
    EXPECT_LT(out[2 * 99], 16000);
}

TEST(NmSoundMix, RightClipAfterTheLeftTakesTheRightGain)
{
    TestOutputScope output(2, 48000, 32, 32, true);
    ASSERT_TRUE(output.Started());
    std::vector<TestBuffer *> buffers;
    for (int i = 0; i < 4; i++) {
        buffers.push_back(new TestBuffer(2, 48000, 16, Constant16(4, 12288, -20480)));  // 0.375, -0.625
        SoundBuf_Play(&buffers.back()->Buffer, 0);
    }
    // Four buffers sum to 1.5 on the left and -2.5 on the right. The right's peak sets one gain, 1
    // / 2.5 = 0.4, and it is used for both sides.
    const std::vector<float> out = MixFloats(1);
    EXPECT_NEAR(out[0], 0.6, 1e-6) << "1.5 × 0.4";
    EXPECT_NEAR(out[1], -1.0, 1e-6) << "-2.5 × 0.4";
    // The buffers were made with new, so they are freed here.
    for (TestBuffer *b : buffers)
        delete b;
}

TEST(NmSoundMix, EachOutputFormatGetsItsConversion)
{
    struct Case {
        int channels, container, valid;
        bool isFloat;
        std::vector<uint8_t> frame;  // the first output frame for the samples 1000 and -3001
    };
    auto floatBytes = [](std::vector<float> v) { return NimbalTest::FloatBytes(v); };
    // Float outputs carry sample / 32768, and mono output takes the mean of left and right.
    // Integer outputs are little-endian with the 16-bit value in the top bytes (1000 is E8 03 and
    // -3001 is 47 F4). Wider containers pad with zero low bytes.
    const Case cases[] = {
        {2, 32, 32, true, floatBytes({1000 / 32768.0f, -3001 / 32768.0f})},
        {1, 32, 32, true, floatBytes({(1000 / 32768.0f + -3001 / 32768.0f) * 0.5f})},
        {2, 16, 16, false, {0xE8, 0x03, 0x47, 0xF4}},
        {1, 16, 16, false, {0x17, 0xFC}},  // (1000 - 3001) >> 1 = -1001, an arithmetic shift
        {2, 24, 24, false, {0x00, 0xE8, 0x03, 0x00, 0x47, 0xF4}},
        {2, 32, 24, false, {0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x47, 0xF4}},
        {2, 32, 32, false, {0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x47, 0xF4}},
        {3, 16, 16, false, {0xE8, 0x03, 0x47, 0xF4, 0x00, 0x00}},  // a third channel carries silence
        {2, 24, 20, false, {0, 0, 0, 0, 0, 0}},                      // a format the mixer cannot write: silence
    };
    for (const Case &c : cases) {
        TestOutputScope output(c.channels, 48000, c.container, c.valid, c.isFloat);
        ASSERT_TRUE(output.Started());
        TestBuffer b(2, 48000, 16, Constant16(4, 1000, -3001));
        SoundBuf_Play(&b.Buffer, 0);
        // Two frames are mixed; only the first frame's bytes are compared.
        const std::vector<uint8_t> out = MixBytes(2);
        const std::vector<uint8_t> first(out.begin(), out.begin() + c.frame.size());
        EXPECT_EQ(first, c.frame) << c.channels << " channels, " << c.container << "/" << c.valid
                                  << (c.isFloat ? " float" : " integer");
    }
}

TEST(NmSoundMix, AnEmptyListGivesSilenceAndTheClockStillRuns)
{
    TestOutputScope output(2, 48000, 32, 32, true);
    ASSERT_TRUE(output.Started());
    const uint64_t before = SelfMixState.deliveredFrames;
    // 2000 frames, all silent, yet the delivered-frame count moves on by 2000 and the work buffer
    // grows to hold them.
    const std::vector<float> out = MixFloats(2000);  // larger than the work buffer was made
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(SelfMixState.deliveredFrames, before + 2000);
    EXPECT_GE(SelfMixState.workCapacity, 2000);
}

TEST(NmSoundMix, MixingFailsOutsideEngineMixing)
{
    // Filled with 0x55, so any write by the failed call would show.
    std::vector<uint8_t> block(64, 0x55);
    EXPECT_EQ(Sound_MixSelfMixedBuffers(block.data(), block.data() + 4, 8, 8), -1);
    EXPECT_EQ(block, std::vector<uint8_t>(64, 0x55));
}
