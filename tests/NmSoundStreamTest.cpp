// Stream sounds on the device-less test output (16-bit stereo at 44.1 kHz, so the mixer hands
// out the stream's own samples): ring sizes, loops heard as intro, body, body..., the played
// position, the end with its silence and self-stop, gapless stop and resume, the end after a
// pass, refused sources, loop setters and a memory sound turned stream.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmFile.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmTestCodecs.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"
#include "Windows/NmSoundWin.h"

using namespace Nimbal;
using NimbalTest::MakeWaveFile;
using NimbalTest::WaveSpec;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kBlock = 441;  // 10 ms of output per pull, as an output thread asks

// A stereo ramp whose every frame is unique: left counts up, right counts down.
std::vector<int16_t> Ramp(int frames)
{
    std::vector<int16_t> out(size_t(frames) * 2);
    for (int i = 0; i < frames; i++) {
        out[2 * size_t(i)] = int16_t(i - 16000);
        out[2 * size_t(i) + 1] = int16_t(16000 - i);
    }
    return out;
}

Bytes Wave(const std::vector<int16_t> &pcm, int64_t loopStart = -1, int64_t loopEnd = -1)
{
    WaveSpec spec;
    spec.LoopStart = loopStart;
    spec.LoopEnd = loopEnd;
    return MakeWaveFile(spec, NimbalTest::Pcm16Bytes(pcm));
}

class NmSoundStream : public ::testing::Test
{
protected:
    NimbalTest::TestOutputScope Output{2, 44100, 16, 16, false};

    int Load(const Bytes &file, int dataType = 0)
    {
        SOUND_LOAD_PARAM param;
        InitSoundLoadParam(&param);
        if (dataType)
            param.DataType = dataType;
        Images.push_back(file);
        const Bytes &kept = Images.back();
        return LoadSoundFromMemImageWithParam(&param, 1, -1, kept.data(), int64_t(kept.size()), 1, -1, 0, 0);
    }

    // Pulls frames of output the way the sound thread would: a block, then the services.
    std::vector<int16_t> Play(int frames)
    {
        std::vector<int16_t> out;
        for (int done = 0; done < frames; done += kBlock) {
            const std::vector<int16_t> block = NimbalTest::MixInt16(kBlock);
            out.insert(out.end(), block.begin(), block.end());
            Sound_ProcessStreamsAndBeeps();
            Sound_RemoveFinishedFromPlayingList();
        }
        out.resize(size_t(frames) * 2);
        return out;
    }

    static SOUND_HANDLE_DATA *Record(int handle) { return Sound_CheckHandle(handle, 1); }

    std::vector<Bytes> Images;
};

std::string Log()
{
    return NimbalTest::ReadTestFile("Log.txt");
}

// The frames a loop plays: 0 .. end-1, then start .. end-1 again and again.
std::vector<int16_t> Looped(const std::vector<int16_t> &pcm, int start, int end, int frames)
{
    std::vector<int16_t> out;
    int frame = 0;
    for (int i = 0; i < frames; i++) {
        out.push_back(pcm[2 * size_t(frame)]);
        out.push_back(pcm[2 * size_t(frame) + 1]);
        if (++frame >= end)
            frame = start;
    }
    return out;
}

// First frame where two interleaved stereo runs differ, or -1.
int FirstDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return int(i / 2);
    return a.size() == b.size() ? -1 : int(n / 2);
}

}  // namespace

TEST_F(NmSoundStream, RingPrefillAndChunkComeFromTheRateAndBlock)
{
    struct Case {
        int channels, rate, bits;
        uint32_t ring;
        int32_t prefill;
    };
    const Case cases[] = {
        {2, 44100, 16, 176400, 132300},
        {1, 22050, 8, 22050, 16537},
        {2, 48000, 16, 192000, 144000},
        {1, 11025, 16, 22050, 16536},
    };
    for (const Case &c : cases) {
        WaveSpec spec;
        spec.Channels = c.channels;
        spec.Rate = c.rate;
        spec.Bits = c.bits;
        const int align = c.channels * c.bits / 8;
        const int handle = Load(MakeWaveFile(spec, Bytes(size_t(align) * size_t(c.rate) * 2, 0x40)), 2);
        ASSERT_NE(handle, -1);
        SOUND_HANDLE_DATA *s = Record(handle);
        ASSERT_EQ(s->StreamFlag, 1);
        EXPECT_EQ(s->RingSize, c.ring) << c.rate << " Hz " << c.bits << "-bit";
        EXPECT_EQ(s->WriteOffset, c.prefill) << c.rate << " Hz " << c.bits << "-bit";
        EXPECT_EQ(s->TotalSamples, c.rate * 2);
        Handle_Delete(handle, 0, 0);
    }
    // A stream reading its file keeps 13 s of ring and 12.75 s ahead.
    WaveSpec spec;
    NimbalTest::WriteTestFile(L"long.wav", MakeWaveFile(spec, Bytes(size_t(4) * 44100 * 14, 0x10)));
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    param.DataType = 3;
    const int file = LoadSoundFileWithParam(&param, L"long.wav", 1, -1, 0, 0);
    ASSERT_NE(file, -1);
    EXPECT_EQ(Record(file)->RingSize, 2293200u);
    EXPECT_EQ(Record(file)->WriteOffset, 2249100);
    Handle_Delete(file, 0, 0);
}

TEST_F(NmSoundStream, ALoopIsHeardAsIntroThenBodyAndThePositionDropsWhenTheJumpIsHeard)
{
    const std::vector<int16_t> pcm = Ramp(6000);
    const int handle = Load(Wave(pcm, 1500, 4500));
    ASSERT_NE(handle, -1);
    ASSERT_EQ(Record(handle)->StreamFlag, 1) << "a loop always plays from a stream";
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    std::vector<int16_t> heard;
    for (int block = 0; block < 120; block++) {
        const std::vector<int16_t> out = Play(kBlock);
        heard.insert(heard.end(), out.begin(), out.end());
        const int played = int(heard.size() / 2);
        const int expected = played < 4500 ? played : 1500 + (played - 4500) % 3000;
        ASSERT_EQ(GetSoundHandlePosition(handle), expected * 4) << "after " << played << " frames";
    }
    EXPECT_EQ(FirstDifference(heard, Looped(pcm, 1500, 4500, int(heard.size() / 2))), -1);
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 1);
}

TEST_F(NmSoundStream, ALoopingStreamWithoutLoopPointsStartsAgainFromTheBeginning)
{
    const std::vector<int16_t> pcm = Ramp(5000);
    const int handle = Load(Wave(pcm), 2);
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_LOOP, 1), 0);
    const std::vector<int16_t> heard = Play(kBlock * 37);
    EXPECT_EQ(FirstDifference(heard, Looped(pcm, 0, 5000, kBlock * 37)), -1);
    EXPECT_EQ(GetSoundHandlePosition(handle), (kBlock * 37 - 15000) * 4) << "counted from the restart heard";
}

TEST_F(NmSoundStream, TheEndIsFollowedBySilenceAndAStopOnceHeard)
{
    const std::vector<int16_t> pcm = Ramp(7000);
    const int handle = Load(Wave(pcm), 2);
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    std::vector<int16_t> heard;
    while (CheckSoundHandlePlaying(handle) == 1 && heard.size() < 2 * 44100) {
        const std::vector<int16_t> out = Play(kBlock);
        heard.insert(heard.end(), out.begin(), out.end());
    }
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 0);
    ASSERT_GE(heard.size(), pcm.size());
    EXPECT_EQ(FirstDifference(std::vector<int16_t>(heard.begin(), heard.begin() + long(pcm.size())), pcm), -1);
    // Only silence after the data, and the stop comes within a chunk and a block of the end.
    for (size_t i = pcm.size(); i < heard.size(); i++)
        ASSERT_EQ(heard[i], 0) << "frame " << i / 2;
    EXPECT_LE(heard.size() / 2, 7000u + 5512u + 2 * kBlock);
    EXPECT_EQ(GetSoundHandlePosition(handle), 0);
    // Played again it starts from the beginning.
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 0), 0);
    EXPECT_EQ(FirstDifference(Play(3000), std::vector<int16_t>(pcm.begin(), pcm.begin() + 6000)), -1);
}

TEST_F(NmSoundStream, StopAndPlayWithoutTheTopFlagResumeWithoutAGapTheTopFlagRestarts)
{
    const std::vector<int16_t> pcm = Ramp(30000);
    const int handle = Load(Wave(pcm, 0, 30000));
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    std::vector<int16_t> heard = Play(kBlock * 10);
    ASSERT_EQ(StopSoundHandle(handle, 0), 0);
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 0);
    Play(kBlock * 3);  // silence while stopped
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 0), 0);
    const std::vector<int16_t> more = Play(kBlock * 10);
    heard.insert(heard.end(), more.begin(), more.end());
    EXPECT_EQ(FirstDifference(heard, Looped(pcm, 0, 30000, kBlock * 20)), -1);
    EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 0), -1) << "already playing without the top flag";
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    EXPECT_EQ(FirstDifference(Play(kBlock * 5), Looped(pcm, 0, 30000, kBlock * 5)), -1);
}

TEST_F(NmSoundStream, EndingALoopAfterItsPassStopsAtTheLoopEnd)
{
    const std::vector<int16_t> pcm = Ramp(6000);
    const int handle = Load(Wave(pcm, 1000, 5000));
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_LOOP, 1), 0);
    std::vector<int16_t> heard = Play(kBlock * 4);
    ASSERT_EQ(StopSoundHandle(handle, 1), 0);
    while (CheckSoundHandlePlaying(handle) == 1 && heard.size() < 2 * 44100) {
        const std::vector<int16_t> out = Play(kBlock);
        heard.insert(heard.end(), out.begin(), out.end());
    }
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 0);
    // What was decoded before the request still plays (the first pass and the jump back).
    size_t last = heard.size() / 2;
    while (last > 0 && heard[2 * (last - 1)] == 0 && heard[2 * (last - 1) + 1] == 0)
        last--;
    const std::vector<int16_t> expected = Looped(pcm, 1000, 5000, int(last));
    EXPECT_EQ(FirstDifference(std::vector<int16_t>(heard.begin(), heard.begin() + long(2 * last)), expected), -1);
    EXPECT_EQ(expected[2 * (last - 1)], pcm[2 * 4999]) << "the last frame heard is the loop's last";
}

TEST_F(NmSoundStream, SourcesThatCannotJoinAreRefusedWithTheirReason)
{
    const int handle = Load(Wave(Ramp(3000)), 2);
    ASSERT_NE(handle, -1);
    WaveSpec other;
    other.Rate = 22050;
    const Bytes otherRate = MakeWaveFile(other, NimbalTest::Pcm16Bytes(Ramp(3000)));
    MEMORY_STREAM *stream = File_MemStream_Open(otherRate.data(), otherRate.size());
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    EXPECT_EQ(AddSreamSound(stream, File_GetMemoryStreamOps(), 0, handle, 2, nullptr, -1, 0, &param), -1);
    EXPECT_NE(Log().find("フォーマットの違う音声データは同時に使うことは出来ません"), std::string::npos);
    File_MemStream_Close(stream);

    const Bytes same = Wave(Ramp(1000));
    for (int i = 0; i < 2; i++) {
        stream = File_MemStream_Open(same.data(), same.size());
        EXPECT_EQ(AddSreamSound(stream, File_GetMemoryStreamOps(), 0, handle, 2, nullptr, -1, 0, &param), 0);
        File_MemStream_Close(stream);
    }
    EXPECT_EQ(GetSoundHandleTotalSamples(handle), 5000);
    stream = File_MemStream_Open(same.data(), same.size());
    EXPECT_EQ(AddSreamSound(stream, File_GetMemoryStreamOps(), 0, handle, 2, nullptr, -1, 0, &param), -1);
    EXPECT_NE(Log().find("ストリーム風サウンドの制御データ領域がいっぱいです"), std::string::npos);
    File_MemStream_Close(stream);
    EXPECT_EQ(SetSoundHandleLoopAreaSamples(10, 20, handle), -1) << "no loop points over several sources";
}

TEST_F(NmSoundStream, ALoopPointTurnsAMemorySoundIntoAStreamUnderTheSameHandle)
{
    const std::vector<int16_t> pcm = Ramp(4000);
    const int handle = Load(Wave(pcm));
    ASSERT_NE(handle, -1);
    ASSERT_EQ(Record(handle)->StreamFlag, 0);
    SetSoundHandleVolumeDb(9000, handle);
    SetSoundHandlePan(2500, handle);
    SetSoundHandlePosition(800, handle);
    EXPECT_EQ(SetSoundHandleLoopAreaSamples(1000, 1000, handle), -1);
    EXPECT_EQ(Record(handle)->StreamFlag, 0) << "a refused area changes nothing";
    ASSERT_EQ(SetSoundHandleLoopAreaSamples(1000, 1001, handle), 0);
    SOUND_HANDLE_DATA *s = Record(handle);
    ASSERT_NE(s, nullptr) << "the handle value stays valid";
    EXPECT_EQ(s->StreamFlag, 1);
    EXPECT_EQ(GetSoundHandleChannelVolume(0, handle), 9000);
    EXPECT_EQ(GetSoundHandlePan(handle), 2500);
    EXPECT_EQ(GetSoundHandlePosition(handle), 800);
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 0);
    ASSERT_EQ(SetSoundHandleLoopAreaSamples(500, 3000, handle), 0);
    // From where it stood: frame 200 on, then the loop.
    SetSoundHandleVolumeDb(10000, handle);
    SetSoundHandlePan(0, handle);
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 0), 0);
    const std::vector<int16_t> heard = Play(6000);
    std::vector<int16_t> expected;
    for (int frame = 200, i = 0; i < 6000; i++) {
        expected.push_back(pcm[2 * size_t(frame)]);
        expected.push_back(pcm[2 * size_t(frame) + 1]);
        if (++frame >= 3000)
            frame = 500;
    }
    EXPECT_EQ(FirstDifference(heard, expected), -1);
    // A loop start of -1 removes the repeat: the rest plays once.
    EXPECT_EQ(Sound_SetLoopStartSample(-1, handle), 0);
    EXPECT_EQ(Sound_SetLoopEndSample(-1, handle), 0);
}

TEST_F(NmSoundStream, ALoopWhoseStartWouldNotBeBeforeItsEndIsRefusedAndChangesNothing)
{
    const std::vector<int16_t> pcm = Ramp(12000);
    enum Call { Start, End, Area };
    struct Step {
        Call call;
        int64_t a, b;
        int result;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        int64_t loopStart, loopEnd;  // what plays afterwards (-1: no repeat, no end)
    };
    const Case cases[] = {
        {"a start after the end", {{End, 5000, 0, 0}, {Start, 8000, 0, -1}}, -1, 5000},
        {"a start at the end", {{End, 5000, 0, 0}, {Start, 5000, 0, -1}}, -1, 5000},
        {"an end before the start", {{Start, 3000, 0, 0}, {End, 2000, 0, -1}}, 3000, -1},
        {"an end at the start", {{Start, 3000, 0, 0}, {End, 3000, 0, -1}}, 3000, -1},
        {"an area past the length", {{Area, 1000, 4000, 0}, {Area, 8000, 20000, -1}}, 1000, 4000},
        {"an area moved past the old end", {{Area, 1000, 4000, 0}, {Area, 8000, 9000, 0}}, 8000, 9000},
        {"the start removed, then an end", {{Start, 3000, 0, 0}, {Start, -1, 0, 0}, {End, 2000, 0, 0}}, -1, 2000},
        {"an end at the beginning", {{End, 0, 0, -1}}, -1, -1},
    };
    for (const Case &c : cases) {
        const int handle = Load(Wave(pcm), 2);
        ASSERT_NE(handle, -1);
        for (const Step &step : c.steps) {
            const int result = step.call == Start ? Sound_SetLoopStartSample(step.a, handle)
                               : step.call == End ? Sound_SetLoopEndSample(step.a, handle)
                                                  : SetSoundHandleLoopAreaSamples(step.a, step.b, handle);
            EXPECT_EQ(result, step.result) << c.name;
        }
        ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
        const int frames = 30000;
        const std::vector<int16_t> heard = Play(frames);
        std::vector<int16_t> expected;
        const int stop = c.loopEnd >= 0 ? int(c.loopEnd) : 12000;
        for (int frame = 0, i = 0; i < frames; i++) {
            const bool playing = frame < stop;
            expected.push_back(playing ? pcm[2 * size_t(frame)] : 0);
            expected.push_back(playing ? pcm[2 * size_t(frame) + 1] : 0);
            if (playing && ++frame >= stop && c.loopStart >= 0)
                frame = int(c.loopStart);
        }
        // A sound that ends stops within a chunk of its end: compare up to there.
        const int compared = c.loopStart >= 0 ? frames : stop + 4000;
        EXPECT_EQ(FirstDifference(std::vector<int16_t>(heard.begin(), heard.begin() + 2 * compared),
                                  std::vector<int16_t>(expected.begin(), expected.begin() + 2 * compared)),
                  -1)
            << c.name;
        Handle_Delete(handle, 0, 0);
    }
}

TEST_F(NmSoundStream, WhatTheRefillHasNotWrittenPlaysAsSilence)
{
    // Heap blocks of about the ring's size, left full of noise, are what the load's blocks
    // (the file's copy, the decoder's buffer, the ring) will be made from.
    const int64_t ring = 176400;
    std::vector<void *> noise;
    for (int i = 0; i < 8; i++) {
        noise.push_back(NM_ALLOC(uint64_t(ring) + 64));
        std::memset(noise.back(), 0x5A, size_t(ring) + 64);
    }
    for (void *block : noise)
        NM_FREE(block);
    const std::vector<int16_t> pcm = Ramp(44100);
    const int handle = Load(Wave(pcm), 2);
    ASSERT_EQ(Record(handle)->RingSize, uint32_t(ring));
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    // No refill runs: the prefill (0.75 s) plays, then the rest of the ring.
    const std::vector<int16_t> heard = NimbalTest::MixInt16(44100);
    EXPECT_EQ(FirstDifference(std::vector<int16_t>(heard.begin(), heard.begin() + 2 * 33075),
                              std::vector<int16_t>(pcm.begin(), pcm.begin() + 2 * 33075)),
              -1);
    for (size_t i = 2 * 33075; i < heard.size(); i++)
        ASSERT_EQ(heard[i], 0) << "frame " << i / 2;
}

TEST_F(NmSoundStream, PositionsBeyondTheDataAreRefused)
{
    const int handle = Load(Wave(Ramp(4000)), 2);
    EXPECT_EQ(SetSoundHandlePosition(4001 * 4, handle), -1);
    EXPECT_EQ(SetSoundHandlePosition(2000 * 4 + 2, handle), 0);
    EXPECT_EQ(GetSoundHandlePosition(handle), 2000 * 4) << "whole frames only";
    EXPECT_EQ(SetSoundHandleCurrentTime(50, handle), 0);
    EXPECT_EQ(GetSoundHandlePosition(handle), 2205 * 4);
}

TEST_F(NmSoundStream, ShortLoopsRepeatExactlyAndThePositionStaysInsideThem)
{
    const std::vector<int16_t> ramp = Ramp(46000);
    const std::vector<int16_t> tone = NimbalTest::StereoTone(6000, 44100, 440.0, 660.0, 0.5);
    const Bytes ogg = NimbalTest::MakeOggVorbis(tone, 2, 44100);
    const std::vector<int16_t> oggPcm = NimbalTest::DecodedPcm(ogg);
    ASSERT_GE(oggPcm.size(), size_t(2 * 2000));
    enum Set { Area, Points, FromFile };
    struct Case {
        const char *name;
        bool vorbis;
        Set set;
        int start, end;
    };
    const Case cases[] = {
        {"one frame", false, Area, 1000, 1001},
        {"three frames", false, Area, 1000, 1003},
        {"two hundred frames", false, Area, 1000, 1200},
        // The WAVE reader decodes a second (44100 frames) a step: this body spans two steps.
        {"three frames across two decode steps", false, Area, 44099, 44102},
        {"an end then a start one frame before it", false, Points, 3000, 3001},
        {"one frame from the file's own loop", false, FromFile, 2000, 2001},
        {"three frames of Ogg Vorbis", true, Area, 1000, 1003},
        {"two hundred frames of Ogg Vorbis across its decode steps", true, Area, 1000, 1200},
    };
    for (const Case &c : cases) {
        const std::vector<int16_t> &pcm = c.vorbis ? oggPcm : ramp;
        const int handle = Load(c.vorbis ? ogg : c.set == FromFile ? Wave(ramp, c.start, c.end) : Wave(ramp), 2);
        ASSERT_NE(handle, -1) << c.name;
        if (c.set == Area) {
            ASSERT_EQ(SetSoundHandleLoopAreaSamples(c.start, c.end, handle), 0) << c.name;
        } else if (c.set == Points) {
            ASSERT_EQ(Sound_SetLoopEndSample(c.end, handle), 0) << c.name;
            ASSERT_EQ(Sound_SetLoopStartSample(c.start, handle), 0) << c.name;
        }
        ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0) << c.name;
        // Two seconds: the prefill and many refills, each of which must write many passes.
        const int frames = 88200;
        const std::vector<int16_t> heard = Play(frames);
        EXPECT_EQ(FirstDifference(heard, Looped(pcm, c.start, c.end, frames)), -1) << c.name;
        const int body = c.end - c.start;
        EXPECT_EQ(GetSoundHandlePosition(handle), (c.start + (frames - c.end) % body) * 4) << c.name;
        EXPECT_EQ(CheckSoundHandlePlaying(handle), 1) << c.name;
        Handle_Delete(handle, 0, 0);
    }
}

TEST_F(NmSoundStream, AtTheHighestFrequencyThePositionStaysInsideTheDataAndTheLoop)
{
    // 40,000 frames (160,000 bytes) looping at SetSoundHandleFrequency(INT_MAX): the ring laps
    // many times in every block the output pulls, and the position reported after each block
    // stays a whole frame inside the data, and inside the loop once the loop is reached.
    const std::vector<int16_t> ramp = Ramp(40000);
    struct Case {
        const char *name;
        int dataType;
        int start, end;  // the loop area in frames; -1: the whole sound loops
    };
    const Case cases[] = {
        {"memory sound", 0, -1, -1},
        {"stream", 2, -1, -1},
        {"stream with a loop area", 2, 10000, 30000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int handle = Load(Wave(ramp), c.dataType);
        ASSERT_NE(handle, -1);
        if (c.start >= 0) {
            ASSERT_EQ(SetSoundHandleLoopAreaSamples(c.start, c.end, handle), 0);
        }
        ASSERT_EQ(SetSoundHandleFrequency(INT_MAX, handle), 0);
        ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_LOOP, 1), 0);
        const int low = c.start >= 0 ? c.start * 4 : 0, high = c.end >= 0 ? c.end * 4 : 160000;
        int outside = 0, inLoop = 0, firstOutside = 0;
        for (int block = 0; block < 100; block++) {
            Play(kBlock);
            const int position = GetSoundHandlePosition(handle);
            if ((position < 0 || position >= 160000 || position % 4 != 0) && outside++ == 0)
                firstOutside = position;
            inLoop += position >= low && position < high;
        }
        EXPECT_EQ(outside, 0) << "positions outside the data, the first " << firstOutside;
        EXPECT_GE(inLoop, 90) << "positions inside the loop";
        Handle_Delete(handle, 0, 0);
    }
}

TEST_F(NmSoundStream, ARebuildThatFailsLeavesTheMemorySoundAsItWas)
{
    const std::vector<int16_t> pcm = Ramp(4000);
    const int handle = Load(Wave(pcm));
    ASSERT_NE(handle, -1);
    ASSERT_EQ(Record(handle)->StreamFlag, 0);
    SetSoundHandlePan(-3000, handle);
    // The rebuild decodes an image of the handle's PCM: with only the engine's own decoders and
    // a record whose channel count the WAVE reader refuses, that decode fails.
    const SOUND_LOAD_PARAM settings = SoundState.LoadSettings;
    SoundState.LoadSettings.DecoderFlags = NimbalTest::kEngineDecodersOnly;
    Record(handle)->Format.nChannels = 0;
    const size_t logStart = Log().size();
    EXPECT_EQ(SetSoundHandleLoopAreaSamples(1000, 2000, handle), -1);
    SoundState.LoadSettings = settings;
    SOUND_HANDLE_DATA *s = Record(handle);
    ASSERT_NE(s, nullptr) << "the handle survives a failed rebuild";
    s->Format.nChannels = 2;
    EXPECT_EQ(s->StreamFlag, 0);
    EXPECT_EQ(GetSoundHandlePan(handle), -3000);
    EXPECT_NE(Log().find("ストリームサウンドハンドルの作成に失敗しました", logStart), std::string::npos);
    // Still the same sound: it plays whole, and a later loop area takes.
    SetSoundHandlePan(0, handle);
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    const std::vector<int16_t> heard = Play(4000);
    EXPECT_EQ(FirstDifference(heard, pcm), -1);
    ASSERT_EQ(SetSoundHandleLoopAreaSamples(1000, 2000, handle), 0);
    EXPECT_EQ(Record(handle)->StreamFlag, 1);
}

// ---- A stop after the pass and a new loop, heard at the pass end -------------------------------
//
// A looping stream's read-ahead holds many passes of a short body: a file stream 12.75 s, a
// stream over a memory image 0.75 s. A stop after the pass and a new loop area are heard at the
// end of the pass being heard (or of the next), not after what the read-ahead held, for every
// codec a stream decodes and both kinds of stream. The output runs at the files' 48 kHz, so the
// mixer hands out the decoder's own samples.

namespace {

constexpr int kPassRate = 48000;
constexpr int kPassChunk = kPassRate / 8;  // the silence written after the data ends

enum PassCodec { kPassWave, kPassVorbis, kPassOpus, kPassMp3 };

struct PassFile
{
    Bytes File;
    std::vector<int16_t> Pcm;  // the decoder's own samples of the whole file
};

// A stereo sweep: no stretch of it repeats another, so a pass heard from the wrong place shows.
std::vector<int16_t> Sweep(int frames)
{
    std::vector<int16_t> out(size_t(frames) * 2);
    for (int i = 0; i < frames; i++) {
        const double t = double(i) / kPassRate, turn = 6.283185307179586;
        out[2 * size_t(i)] = int16_t(14000.0 * std::sin(turn * (220 * t + 60 * t * t) + 0.3));
        out[2 * size_t(i) + 1] = int16_t(11000.0 * std::cos(turn * (330 * t + 45 * t * t)));
    }
    return out;
}

// The file of a codec, 3 s long or, for a body longer than a file stream's read-ahead, 15 s.
// MP3 is the build's 1.5 s tone; the encoded codecs are compared with their own decode.
const PassFile &PassSound(PassCodec codec, bool longFile)
{
    static PassFile files[4][2];
    PassFile &f = files[codec][longFile ? 1 : 0];
    if (!f.File.empty())
        return f;
    const std::vector<int16_t> pcm = Sweep(kPassRate * (longFile ? 15 : 3));
    NimbalTest::WaveSpec spec;
    spec.Rate = kPassRate;
    switch (codec) {
    case kPassWave:
        f.File = MakeWaveFile(spec, NimbalTest::Pcm16Bytes(pcm));
        f.Pcm = pcm;
        return f;
    case kPassVorbis:
        f.File = NimbalTest::MakeOggVorbis(pcm, 2, kPassRate);
        break;
    case kPassOpus:
        f.File = NimbalTest::MakeOggOpus(pcm, 2);
        break;
    case kPassMp3:
        f.File = NimbalTest::SoundFixture("tone48.mp3");
        break;
    }
    f.Pcm = NimbalTest::DecodedPcm(f.File);
    return f;
}

const char *PassCodecName(PassCodec codec)
{
    return codec == kPassWave ? "WAVE" : codec == kPassVorbis ? "Ogg Vorbis" : codec == kPassOpus ? "Opus" : "MP3";
}

// Steps a stream's samples may stand from the whole decode: Opus after a seek comes out of
// its pre-roll near but not at the samples of a decode from the start, and the platform's MP3
// decoder dithers. A pass from the wrong place of the sweep stands thousands of steps apart.
int PassTolerance(PassCodec codec)
{
    return codec == kPassOpus ? 4000 : codec == kPassMp3 ? 4 : 0;
}

// A loop: frames start..end-1 after the intro 0..end-1; end -1 plays the sound straight,
// start -1 loops the whole sound (play type loop, no loop points).
struct PassLoop
{
    int Start, End;
};

// Frame `frame` of the output of a sound played under a loop from its start.
int LoopFrame(const PassLoop &loop, int total, int frame)
{
    if (loop.Start == -1)
        return frame % total;
    if (loop.End == -1 || frame < loop.End)
        return frame;
    return loop.Start + (frame - loop.End) % (loop.End - loop.Start);
}

// The ends of the passes a loop plays, from `from` on, up to `to`.
std::vector<int> PassEnds(const PassLoop &loop, int total, int from, int to)
{
    std::vector<int> ends;
    const int first = loop.Start == -1 ? total : loop.End;
    const int body = loop.Start == -1 ? total : loop.End - loop.Start;
    if (loop.End == -1 && loop.Start != -1)
        return total >= from && total <= to ? std::vector<int>{total} : ends;
    for (int end = first; end <= to; end += body)
        if (end >= from)
            ends.push_back(end);
    return ends;
}

// The largest step between the heard frames [from, to) and the model's; the model gives the
// pcm frame an output frame holds, or -1 for silence.
template <typename Model>
int StepsApart(const std::vector<int16_t> &heard, const std::vector<int16_t> &pcm, int from, int to, Model model)
{
    int most = 0;
    for (int i = from; i < to; i++) {
        const int frame = model(i);
        for (int c = 0; c < 2; c++) {
            const int want = frame < 0 ? 0 : pcm[2 * size_t(frame) + size_t(c)];
            const int step = std::abs(int(heard[2 * size_t(i) + size_t(c)]) - want);
            if (step > most)
                most = step;
        }
    }
    return most;
}

class NmSoundStreamPassEnd : public ::testing::Test
{
protected:
    NimbalTest::TestOutputScope Output{2, kPassRate, 16, 16, false};

    // Loads a codec's file as a stream of the kind (2 a memory image, 3 the file read as it
    // plays) and starts it under the loop.
    int Start(const PassFile &f, int dataType, const PassLoop &loop)
    {
        SOUND_LOAD_PARAM param;
        InitSoundLoadParam(&param);
        param.DataType = dataType;
        int handle = -1;
        if (dataType == 3) {
            NimbalTest::WriteTestFile(L"pass.snd", f.File);
            handle = LoadSoundFileWithParam(&param, L"pass.snd", 1, -1, 0, 0);
        } else {
            handle = LoadSoundFromMemImageWithParam(&param, 1, -1, f.File.data(), int64_t(f.File.size()), 1, -1, 0, 0);
        }
        if (handle == -1)
            return -1;
        if (loop.Start >= 0 && loop.End >= 0 && SetSoundHandleLoopAreaSamples(loop.Start, loop.End, handle) != 0)
            return -1;
        if (PlaySoundHandle(handle, loop.Start == -1 ? NM_PLAYTYPE_LOOP : NM_PLAYTYPE_BACK, 1) != 0)
            return -1;
        return handle;
    }

    // Pulls output up to frame `to` of what has been heard, a block and the services at a
    // time; after each block `after` sees the frames heard so far.
    template <typename After>
    void PlayTo(int to, After after)
    {
        while (int(Heard.size() / 2) < to) {
            const int frames = std::min(kBlock, to - int(Heard.size() / 2));
            const std::vector<int16_t> block = NimbalTest::MixInt16(frames);
            Heard.insert(Heard.end(), block.begin(), block.end());
            Sound_ProcessStreamsAndBeeps();
            Sound_RemoveFinishedFromPlayingList();
            if (!after(int(Heard.size() / 2)))
                return;
        }
    }

    std::vector<int16_t> Heard;
};

struct PassCase
{
    const char *Name;
    PassLoop Loop;
    bool LongFile;
};

// The cases, for a kind of stream and the codec's sound (MP3's tone is shorter than a file
// stream's read-ahead: it has no body longer than that).
std::vector<PassCase> PassCases(int dataType, PassCodec codec)
{
    std::vector<PassCase> cases = {
        {"a body of 6000 frames", {24000, 30000}, false},
        {"a body of 300 frames", {24000, 24300}, false},
        {"the whole file as its loop", {-1, -1}, false},
        {"no loop", {0, -1}, false},
    };
    if (dataType == 2)
        cases.push_back({"a body longer than the read-ahead", {24000, 70000}, false});
    else if (codec != kPassMp3)
        cases.push_back({"a body longer than the read-ahead", {24000, 24000 + 14 * kPassRate}, true});
    return cases;
}

// Runs body(codec, dataType, case, sound) for every codec, kind of stream and case, traced.
template <typename Body>
void ForEachPassCase(Body body)
{
    for (PassCodec codec : {kPassWave, kPassVorbis, kPassOpus, kPassMp3}) {
        for (int dataType : {2, 3}) {
            for (const PassCase &c : PassCases(dataType, codec)) {
                SCOPED_TRACE(std::string(PassCodecName(codec)) + (dataType == 3 ? ", file stream, " : ", memory image, ") +
                             c.Name);
                const PassFile &f = PassSound(codec, c.LongFile);
                ASSERT_FALSE(f.Pcm.empty());
                body(codec, dataType, c, f);
            }
        }
    }
}

}  // namespace

TEST_F(NmSoundStreamPassEnd, EndingAfterThePassIsHeardAtThePassEndOrTheNext)
{
    // Stopped after the pass at frame 33120: the pass being heard plays to its end, at most one
    // pass more follows, then silence; the stream answers playing while it is heard and
    // stops within a chunk of silence after.
    constexpr int kStopAt = 33120;
    ForEachPassCase([&](PassCodec codec, int dataType, const PassCase &c, const PassFile &f) {
        const int total = int(f.Pcm.size() / 2);
        const int handle = Start(f, dataType, c.Loop);
        ASSERT_NE(handle, -1);
        Heard.clear();
        PlayTo(kStopAt, [](int) { return true; });
        ASSERT_EQ(StopSoundHandle(handle, 1), 0);
        const std::vector<int> ends = PassEnds(c.Loop, total, kStopAt + 1, INT_MAX / 4);
        ASSERT_FALSE(ends.empty());
        const int body = c.Loop.Start == -1 ? total : c.Loop.End == -1 ? 0 : c.Loop.End - c.Loop.Start;
        const int latest = ends[0] + body;
        // Blocks after which the stream still answered playing, and the first that it did not.
        int lastPlaying = kStopAt, stoppedAt = -1;
        PlayTo(latest + kPassChunk + 4 * kBlock, [&](int heard) {
            if (CheckSoundHandlePlaying(handle) == 1) {
                lastPlaying = heard;
                return true;
            }
            stoppedAt = heard;
            return false;
        });
        const int heard = int(Heard.size() / 2);
        // Which pass end the sound stopped at: the end of the pass, or of the next.
        int endedAt = -1, closest = INT_MAX;
        for (int end : {ends[0], latest}) {
            if (endedAt != -1 || end > heard)
                continue;
            const int steps =
                StepsApart(Heard, f.Pcm, 0, heard, [&](int i) { return i < end ? LoopFrame(c.Loop, total, i) : -1; });
            closest = std::min(closest, steps);
            if (steps <= PassTolerance(codec))
                endedAt = end;
        }
        int lastSound = heard;
        while (lastSound > 0 && Heard[2 * size_t(lastSound) - 2] == 0 && Heard[2 * size_t(lastSound) - 1] == 0)
            lastSound--;
        EXPECT_NE(endedAt, -1) << "heard to frame " << lastSound << " of the output, "
                               << (body > 0 ? double(lastSound - ends[0]) / body : 0.0)
                               << " passes after the pass end at " << ends[0] << " (closest " << closest
                               << " steps apart)";
        EXPECT_NE(stoppedAt, -1) << "still playing at frame " << heard;
        if (endedAt != -1 && stoppedAt != -1) {
            EXPECT_GE(lastPlaying, endedAt - kBlock) << "answered stopped while heard";
            EXPECT_LE(stoppedAt, endedAt + kPassChunk + 2 * kBlock) << "answered playing after the end";
        }
        Handle_Delete(handle, 0, 0);
    });
}

TEST_F(NmSoundStreamPassEnd, ANewLoopAreaIsHeardAfterThePassOrWithinASecond)
{
    // After 60000 frames the loop area becomes 60050-66050. A looping stream plays the pass it
    // is in to its end and goes on from there under the new area: straight on up to the new
    // end (frames up to the old end lie before the new start) and the new loop after it. A
    // stream whose pass would run past the new end, or that plays straight, goes on from where
    // it is heard. The new loop's first frame is heard within one pass of the old body or one
    // second, whichever is longer.
    constexpr int kChangeAt = 60000;
    const PassLoop next = {60050, 66050};
    const int nextBody = next.End - next.Start;
    ForEachPassCase([&](PassCodec codec, int dataType, const PassCase &c, const PassFile &f) {
        const int total = int(f.Pcm.size() / 2);
        ASSERT_GT(total, next.End);
        const int handle = Start(f, dataType, c.Loop);
        ASSERT_NE(handle, -1);
        Heard.clear();
        PlayTo(kChangeAt, [](int) { return true; });
        ASSERT_EQ(SetSoundHandleLoopAreaSamples(next.Start, next.End, handle), 0);
        const int oldBody = c.Loop.Start == -1 || c.Loop.End == -1 ? total : c.Loop.End - c.Loop.Start;
        const int bound = kChangeAt + std::max(oldBody, kPassRate);
        PlayTo(bound + 2 * nextBody, [](int) { return true; });
        const int heard = int(Heard.size() / 2);
        // Where the old loop gave way (a pass end, or the frame heard at the call) and the
        // frame of the sound the output went on from there.
        struct Turn {
            int At, From;
        };
        std::vector<Turn> turns = {{kChangeAt, LoopFrame(c.Loop, total, kChangeAt)}};
        for (int end : PassEnds(c.Loop, total, kChangeAt, heard))
            turns.push_back({end, c.Loop.Start == -1 ? total : c.Loop.End});
        int newAt = -1, closest = INT_MAX;
        for (const Turn &t : turns) {
            // Straight on up to the new end, then the new loop; at or past the new end at once.
            const int straight = t.From < next.End ? next.End - t.From : 0;
            const int first = t.At + (t.From <= next.Start ? next.Start - t.From : straight);
            const int to = std::min(heard, first + 2 * nextBody);
            if (to < first + nextBody)
                continue;
            const int steps = StepsApart(Heard, f.Pcm, 0, to, [&](int i) {
                if (i < t.At)
                    return LoopFrame(c.Loop, total, i);
                return i - t.At < straight ? t.From + (i - t.At) : next.Start + (i - t.At - straight) % nextBody;
            });
            closest = std::min(closest, steps);
            if (steps <= PassTolerance(codec)) {
                newAt = first;
                break;
            }
        }
        EXPECT_NE(newAt, -1) << "the new loop was not heard within " << heard - kChangeAt
                             << " frames (closest " << closest << " steps apart)";
        if (newAt != -1) {
            EXPECT_LE(newAt, bound) << "heard " << double(newAt - kChangeAt) / kPassRate << " s after the call";
        }
        Handle_Delete(handle, 0, 0);
    });
}

TEST_F(NmSoundStreamPassEnd, ALoopEndMovedWhileLoopingTakesEffectFromThePassHeard)
{
    // Loop 24000-30000, its end moved at output frame 33120 (frame 27120 of the sound, in the
    // second pass, which ends at output frame 36000). An end moved past the pass's end or taken
    // away lets that pass read on; an end before it is met from the frame heard, at once when
    // that frame is already past it. After that the loop runs from 24000 to its new end.
    constexpr int kMoveAt = 33120;
    const PassFile &f = PassSound(kPassWave, false);
    const int total = int(f.Pcm.size() / 2);
    struct Case {
        const char *Name;
        int64_t End;     // the new loop end (-1: none)
        int TurnAt;      // the output frame from which the sound goes on under the new end
        int From;        // the frame of the sound it goes on from
    };
    const Case cases[] = {
        {"an end taken away", -1, 36000, 30000},
        {"an end moved later", 40000, 36000, 30000},
        {"an end moved before the pass end, after the frame heard", 28000, kMoveAt, 27120},
        {"an end moved before the frame heard", 26000, kMoveAt, 27120},
    };
    for (int dataType : {2, 3}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(dataType == 3 ? "file stream, " : "memory image, ") + c.Name);
            const int handle = Start(f, dataType, {24000, 30000});
            ASSERT_NE(handle, -1);
            Heard.clear();
            PlayTo(kMoveAt, [](int) { return true; });
            ASSERT_EQ(Sound_SetLoopEndSample(c.End, handle), 0);
            const int end = c.End == -1 ? total : int(c.End);
            const int straight = c.From < end ? end - c.From : 0;
            const int frames = c.TurnAt + straight + 2 * (end - 24000);
            PlayTo(frames, [](int) { return true; });
            const PassLoop old = {24000, 30000};
            EXPECT_EQ(StepsApart(Heard, f.Pcm, 0, frames,
                                 [&](int i) {
                                     if (i < c.TurnAt)
                                         return LoopFrame(old, total, i);
                                     return i - c.TurnAt < straight ? c.From + (i - c.TurnAt)
                                                                    : 24000 + (i - c.TurnAt - straight) % (end - 24000);
                                 }),
                      0);
            Handle_Delete(handle, 0, 0);
        }
    }
}
