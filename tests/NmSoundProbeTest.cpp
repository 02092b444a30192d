// A random probe of the sound handles on the device-less test output: memory and stream
// sounds created, played, stopped, moved, given loop points in any order (valid or not),
// changed in volume, pan and frequency and deleted, between blocks of mixed output and the
// services that follow them. It must end with every call answered, the heaps intact and
// every engine block given back. NM_SOUND_PROBE_SECONDS sets the seconds of output it mixes
// (a few by default; a minute for a longer look).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmFile.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmTestSound.h"

using namespace Nimbal;
using NimbalTest::MakeWaveFile;
using NimbalTest::WaveSpec;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kRate = 44100;
constexpr int kMaxHandles = 8;

// A 64-bit xorshift with shifts of 13, 7 and 17, returning bits 16 to 47 of the state. A zero
// state would stay zero, so the seed must be non-zero.
struct Random
{
    uint64_t State;
    uint32_t Next()
    {
        State ^= State << 13;
        State ^= State >> 7;
        State ^= State << 17;
        return uint32_t(State >> 16);
    }
    // Below(n) is 0 when n is zero or negative, so callers can pass an empty size.
    int Below(int n) { return n > 0 ? int(Next() % uint32_t(n)) : 0; }
    bool Chance(int percent) { return Below(100) < percent; }
};

// Frames that count up, so every block of a file differs from every other.
Bytes Counting(int frames, int channels, int bits)
{
    Bytes out;
    for (int i = 0; i < frames; i++) {
        for (int c = 0; c < channels; c++) {
            // The value stays between -15000 and 14999. For example, frame 1 on channel 1 gives
            // 1037 - 15000 = -13963. The 8-bit form divides by 256 and adds 128 to make an
            // unsigned sample; the 16-bit form is written little-endian.
            const int value = (i * 37 + c * 1000) % 30000 - 15000;
            if (bits == 8) {
                out.push_back(uint8_t(value / 256 + 128));
            } else {
                out.push_back(uint8_t(value));
                out.push_back(uint8_t(value >> 8));
            }
        }
    }
    return out;
}

std::vector<Bytes> Files()
{
    struct Shape {
        int frames, channels, bits, rate;
        int64_t loopStart, loopEnd;
    };
    // Shapes mix mono and stereo, 8 and 16 bits, and rates off the output's 44100 Hz. A loop start
    // and end of -1 means no loop points. The 6000-frame file loops just frames 10 to 12, and the
    // 90-frame file is shorter than most mix blocks.
    const Shape shapes[] = {
        {3000, 2, 16, 44100, -1, -1},    {500, 1, 8, 22050, -1, -1},   {20000, 2, 16, 48000, 5000, 15000},
        {90, 2, 16, 44100, -1, -1},      {6000, 1, 16, 44100, 10, 12}, {40000, 2, 16, 44100, 30000, 30200},
    };
    std::vector<Bytes> files;
    for (const Shape &s : shapes) {
        WaveSpec spec;
        spec.Channels = s.channels;
        spec.Bits = s.bits;
        spec.Rate = s.rate;
        spec.LoopStart = s.loopStart;
        spec.LoopEnd = s.loopEnd;
        files.push_back(MakeWaveFile(spec, Counting(s.frames, s.channels, s.bits)));
    }
    return files;
}

// A sample near the interesting places of a sound of total samples.
int64_t SomeSample(Random &r, int total)
{
    // Each of the eight branches is equally likely, and only three land plainly inside. For a
    // total of 3000, branch 3 gives 2997 to 2999 and branch 4 gives 3000 to 3004. With a total of
    // 0, branch 3 gives -1 to -3.
    switch (r.Below(8)) {
    case 0: return -1;
    case 1: return 0;
    case 2: return 1 + r.Below(3);
    case 3: return total - 1 - r.Below(3);
    case 4: return total + r.Below(5);
    default: return r.Below(total > 0 ? total : 1);
    }
}

int ProbeSeconds()
{
    const char *text = std::getenv("NM_SOUND_PROBE_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    // Unset, non-numeric, zero or negative values all fall back to 6 seconds.
    return seconds > 0 ? seconds : 6;
}

}  // namespace

TEST(NmSoundProbe, RandomCallsEndWithNothingBrokenOrLeft)
{
    File_Initialize();
    SoundConvert_Initialize();
    const std::vector<Bytes> files = Files();
    // The count is taken before the output scope opens, so the scope's own blocks must also be
    // given back by the check at the end.
    const int blocksBefore = Memory_GetBlockCount();
    {
        NimbalTest::TestOutputScope output(2, kRate, 16, 16, false);
        ASSERT_TRUE(output.Started());
        // A fixed seed makes every run issue the same calls, so a failure reported at "call N" can
        // be reproduced.
        Random r{0x9E3779B97F4A7C15ull};
        std::vector<int> handles;
        const int64_t frames = int64_t(ProbeSeconds()) * kRate;
        int64_t mixed = 0, calls = 0;
        while (mixed < frames) {
            const int op = r.Below(100);
            const int pick = handles.empty() ? -1 : r.Below(int(handles.size()));
            const int h = pick < 0 ? -1 : handles[size_t(pick)];
            const int total = h < 0 ? 0 : GetSoundHandleTotalSamples(h);
            calls++;
            // With no handle live, every draw becomes a creation, so the branches below always get
            // a valid h. When the cap is reached, creation is skipped but the draw still counts as
            // a call.
            if (op < 10 || handles.empty()) {
                if (int(handles.size()) >= kMaxHandles)
                    continue;
                const Bytes &file = files[size_t(r.Below(int(files.size())))];
                SOUND_LOAD_PARAM param;
                InitSoundLoadParam(&param);
                param.DataType = r.Chance(50) ? 0 : 2;
                param.NoLoop = r.Chance(20);
                const int made = LoadSoundFromMemImageWithParam(&param, 1, -1, file.data(), int64_t(file.size()),
                                                                1 + r.Below(3), -1, 0, 0);
                ASSERT_NE(made, -1) << "call " << calls;
                handles.push_back(made);
            } else if (op < 15) {
                ASSERT_EQ(Handle_Delete(h, 0, 0), 0) << "call " << calls;
                // Erasing at pick keeps handles equal to the set of live handles.
                handles.erase(handles.begin() + pick);
            } else if (op < 30) {
                const int type = r.Chance(50) ? NM_PLAYTYPE_BACK : NM_PLAYTYPE_LOOP;
                // PlaySoundHandle may refuse with -1, for example when the sound is already
                // playing and the top flag is 0. Any other value fails the test.
                const int result = PlaySoundHandle(h, type, r.Below(2));
                ASSERT_TRUE(result == 0 || result == -1) << "call " << calls;
            } else if (op < 38) {
                StopSoundHandle(h, r.Below(2));
            } else if (op < 55) {
                // Loop points in any order, inside, at and beyond the sound.
                switch (r.Below(5)) {
                case 0: Sound_SetLoopStartSample(SomeSample(r, total), h); break;
                case 1: Sound_SetLoopEndSample(SomeSample(r, total), h); break;
                case 2: SetSoundHandleLoopAreaSamples(SomeSample(r, total), SomeSample(r, total), h); break;
                case 3: SetSoundHandleLoopStartMs(r.Below(2000) - 1, h); break;
                default: SetSoundHandleLoopEndMs(r.Below(2000) - 1, h); break;
                }
                // A loop setter may rebuild a memory sound as a stream under the same handle
                // value, so the handle must still resolve afterwards.
                ASSERT_NE(Sound_CheckHandle(h, 1), nullptr) << "call " << calls << ": a loop setter lost the handle";
            } else if (op < 63) {
                // Multiplying by 4 gives the byte offset of a 16-bit stereo frame. On other shapes
                // the same offset falls on other frames or past the end.
                if (r.Chance(70))
                    SetSoundHandlePosition(int(SomeSample(r, total)) * 4, h);
                else
                    SetSoundHandleCurrentTime(r.Below(1500), h);
            } else if (op < 70) {
                switch (r.Below(3)) {
                case 0: ChangeSoundHandleVolume(r.Below(300), h); break;
                case 1: SetSoundHandlePan(r.Below(30000) - 15000, h); break;
                default: SetSoundHandleFrequency(r.Chance(30) ? -1 : 8000 + r.Below(90000), h); break;
                }
            } else if (op < 78) {
                const int playing = CheckSoundHandlePlaying(h);
                ASSERT_TRUE(playing == 0 || playing == 1) << "call " << calls;
                ASSERT_GE(GetSoundHandlePosition(h), 0) << "call " << calls;
            } else {
                // Only this branch advances mixed, so the loop ends after blocks of 1 to 3000
                // frames totalling the budget, each followed by the thread's services.
                const int block = 1 + r.Below(3000);
                NimbalTest::MixInt16(block);
                Sound_ProcessStreamsAndBeeps();
                Sound_RemoveFinishedFromPlayingList();
                mixed += block;
            }
        }
        // For 6 seconds, 264600 frames means more than 88 calls.
        EXPECT_GT(calls, frames / 3000) << "the probe made its calls";
        // Handles still live are deleted inside the scope, before the output ends, so their blocks
        // count as returned.
        for (int h : handles)
            EXPECT_EQ(Handle_Delete(h, 0, 0), 0);
    }
    Memory_CheckHeaps();
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore) << "every block given back";
}
