// Stream sounds on the device-less test output (16-bit stereo at 44.1 kHz, so the mixer hands
// out the stream's own samples): ring sizes, loops heard as intro, body, body..., the played
// position, the end with its silence and self-stop, gapless stop and resume, the end after a
// pass, refused sources, loop setters and a memory sound turned stream.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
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
