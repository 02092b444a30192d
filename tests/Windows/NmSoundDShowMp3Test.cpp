// MP3 through a DirectShow graph (decoder kind 4) under Wine: lame's tone decodes whole at open
// to the length and pitch the Audio Compression Manager gives; steps, seeks and the size come
// from the decoded block; damaged data and a quit during the decode fail with their log lines
// and leave nothing behind; the grabber callback's block grows and, when growing fails, goes;
// and a fuzz run over a small MP3. The program runs with no audio device at all (tests/
// CMakeLists.txt): the graph goes from the reader through the decoder and the grabber to the null
// renderer, and no audio renderer has to come up for a decode.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "NmCommon.h"
#include "NmFile.h"
#include "NmFuzz.h"
#include "NmMemory.h"
#include "NmSoundConvert.h"
#include "NmSoundDShowMp3.h"
#include "NmTestFiles.h"
#include "NmTestMediaSample.h"
#include "NmTestSound.h"

using namespace Nimbal;
using NimbalTest::TestDecoder;

namespace {

using Bytes = std::vector<uint8_t>;

// Every decoder but DirectShow's, and every decoder but the Audio Compression Manager's MP3.
constexpr int kDShowOnly = 0x5F;
constexpr int kAcmMp3Only = 0x6F;

std::string Log()
{
    return NimbalTest::ReadTestFile("Log.txt");
}

std::vector<int16_t> Whole(TestDecoder &d)
{
    const Bytes bytes = d.Run(int64_t(1) << 24);
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Upward zero crossings per second of one channel of interleaved stereo.
double Frequency(const std::vector<int16_t> &pcm, int rate, int channel)
{
    int crossings = 0;
    const size_t frames = pcm.size() / 2;
    for (size_t i = 1; i < frames; i++)
        if (pcm[2 * (i - 1) + size_t(channel)] < 0 && pcm[2 * i + size_t(channel)] >= 0)
            ++crossings;
    return crossings * double(rate) / double(frames);
}

// The graph's own open over a file in memory, whatever the file holds (the decoding layer
// offers the graph only data that holds an MPEG audio frame).
int OpenGraph(const Bytes &file)
{
    MEMORY_STREAM *stream = File_MemStream_Open(file.data(), file.size());
    SOUND_CONVERT_STATE state = {};
    state.Ops = *File_GetMemoryStreamOps();
    state.Stream = stream;
    const int result = SoundConvert_DecodeMp3DShow_Win(&state);
    if (result == 0)
        SoundConvert_CloseDShowMp3_Win(&state);
    File_MemStream_Close(stream);
    return result;
}

}  // namespace

TEST(NmSoundDShowMp3, AToneDecodesWholeToTheLengthAndPitchOfTheAcmDecode)
{
    const Bytes mp3 = NimbalTest::SoundFixture("tone44.mp3");
    ASSERT_FALSE(mp3.empty());
    TestDecoder acm(mp3, kAcmMp3Only);
    ASSERT_EQ(acm.Result, 0);
    const std::vector<int16_t> reference = Whole(acm);

    TestDecoder d(mp3, kDShowOnly);
    ASSERT_EQ(d.Result, 0) << Log();
    ASSERT_EQ(d.State.Kind, SOUND_CONVERT_DIRECTSHOW);
    const WAVEFORMATEX &f = d.State.OutputFormat;
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(d.State.ConversionBufferSize, 176400) << "one second of PCM per step";
    const int64_t size = SoundConvert_GetDecodedSize(&d.State);
    EXPECT_EQ(size, d.State.Decoder.DShow.Size);

    const std::vector<int16_t> pcm = Whole(d);
    EXPECT_EQ(int64_t(pcm.size()) * 2, size) << "steps hand out exactly the decoded block";
    EXPECT_TRUE(SoundConvert_IsAtEnd(&d.State));
    // The graph's decoder drops the encoder's delay and padding; the Audio Compression Manager
    // hands out every frame, the silent ones too.
    EXPECT_NEAR(double(pcm.size() / 2), 66150.0, 1152.0) << "1.5 s within one MP3 frame";
    EXPECT_GE(reference.size(), pcm.size());
    EXPECT_NEAR(Frequency(pcm, 44100, 0), 440.0, 4.0);
    EXPECT_NEAR(Frequency(pcm, 44100, 1), 660.0, 4.0);

    // A seek lands on the exact sample of the block; a seek past the end is refused and moves
    // nothing; a seek to the end leaves nothing.
    ASSERT_EQ(SoundConvert_SeekSample(&d.State, 30000), 0);
    const Bytes after = d.Run(4000);
    ASSERT_EQ(after.size(), 4000u);
    EXPECT_EQ(std::memcmp(after.data(), pcm.data() + 60000, 4000), 0);
    EXPECT_EQ(SoundConvert_SeekSample(&d.State, int64_t(pcm.size())), -1);
    const Bytes next = d.Run(4000);
    ASSERT_EQ(next.size(), 4000u);
    EXPECT_EQ(std::memcmp(next.data(), pcm.data() + 62000, 4000), 0);
    ASSERT_EQ(SoundConvert_SeekSample(&d.State, int64_t(pcm.size() / 2)), 0);
    EXPECT_TRUE(d.Run(100).empty());
    EXPECT_TRUE(SoundConvert_IsAtEnd(&d.State));
}

TEST(NmSoundDShowMp3, FailuresSayWhyAndLeaveNothingBehind)
{
    const Bytes mp3 = NimbalTest::SoundFixture("tone44.mp3");
    ASSERT_FALSE(mp3.empty());
    TestDecoder warmUp(mp3, kDShowOnly);  // COM and the graph's libraries stay loaded from here on
    ASSERT_EQ(warmUp.Result, 0);
    struct Case
    {
        const char *What;
        Bytes File;
        bool Quit;
        const char *Message;
    };
    const Case cases[] = {
        {"no media data", Bytes(6000, 0x55), false, "グラフの構築に失敗しました"},
        {"a quit while decoding", mp3, true, "MP3変換の途中でソフトが終了しました"},
    };
    for (const Case &c : cases) {
        const int blocks = Memory_GetBlockCount();
        const size_t logBefore = Log().size();
        if (c.Quit)
            RequestAppEnd();
        EXPECT_EQ(OpenGraph(c.File), -1) << c.What;
        ClearAppEndRequest();
        EXPECT_NE(Log().find(c.Message, logBefore), std::string::npos) << c.What;
        EXPECT_EQ(Memory_GetBlockCount(), blocks) << c.What;
        EXPECT_EQ(Memory_CheckHeaps(), 0);
    }
    // Through the decoding layer, data without an MPEG audio frame never reaches the graph.
    const size_t logBefore = Log().size();
    EXPECT_EQ(TestDecoder(Bytes(6000, 0x55), kDShowOnly).Result, -1);
    EXPECT_EQ(Log().find("グラフの構築に失敗しました", logBefore), std::string::npos);
}

TEST(NmSoundDShowMp3, TheGrabberBlockGrowsByWholeSteps)
{
    SOUND_CONVERT_STATE state = {};
    SOUND_CONVERT_DSHOW_PART &ds = state.Decoder.DShow;
    const int blocks = Memory_GetBlockCount();
    ds.Capacity = 16;
    ds.Pcm = static_cast<uint8_t *>(NM_ALLOC(16));
    ASSERT_NE(ds.Pcm, nullptr);
    NimbalTest::FakeMediaSample first(Bytes(10, 0x11)), second(Bytes(0x100000 + 20, 0x22));
    EXPECT_EQ(Mp3DShow_GrabberCallback(&first, nullptr, nullptr, FALSE, &state), S_OK);
    EXPECT_EQ(ds.Capacity, 16) << "it fitted";
    EXPECT_EQ(Mp3DShow_GrabberCallback(&second, nullptr, nullptr, FALSE, &state), S_OK);
    EXPECT_EQ(ds.Capacity, 16 + 2 * 0x100000) << "two steps of 1 MiB";
    ASSERT_EQ(ds.Size, 10 + 0x100000 + 20);
    EXPECT_EQ(ds.Pcm[9], 0x11);
    EXPECT_EQ(ds.Pcm[10], 0x22);
    EXPECT_EQ(ds.Pcm[ds.Size - 1], 0x22);

    // A growth that cannot be had (a size beyond any allocation) drops the block.
    ds.Size = ds.Capacity = INT64_MAX - 5;
    EXPECT_EQ(Mp3DShow_GrabberCallback(&first, nullptr, nullptr, FALSE, &state), S_OK);
    EXPECT_EQ(ds.Pcm, nullptr);
    EXPECT_EQ(ds.Lost, 1);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_EQ(Mp3DShow_GrabberCallback(&first, nullptr, nullptr, FALSE, &state), S_OK) << "nothing to append to";
}

TEST(NmSoundDShowMp3, FuzzedMp3FilesAreRefusedOrDecodedSafely)
{
    const Bytes mp3 = NimbalTest::SoundFixture("small.mp3");
    ASSERT_FALSE(mp3.empty());
    SoundConvert_Initialize();
    NimbalTest::FuzzLimits limits;
    // The PCM block is ten times the file and grows by 1 MiB: a few frames can say seconds.
    limits.Floor = 4 << 20;
    NimbalTest::FuzzReader(
        mp3, 120, 231, [](const uint8_t *data, size_t size) { return NimbalTest::DecodeForFuzz(data, size, kDShowOnly); },
        limits);
}
