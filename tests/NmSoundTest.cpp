// The sound system through the device-less test output: start-up and shut-down, its tables,
// Sound handles (round robin, resume, stop, volume, frequency, positions), pause and resume
// of exactly the playing buffers, the finished-sound sweep and the capture file's end.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "NmFile.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"

using namespace Nimbal;
using NimbalTest::MakeWaveFile;
using NimbalTest::MixInt16;
using NimbalTest::Pcm16Bytes;
using NimbalTest::TestOutputScope;
using NimbalTest::WaveSpec;

namespace {

// Output and wave use the same rate, so mixing n frames moves a sound n frames, as the position
// checks below expect.
constexpr int kRate = 48000;

// A 16-bit stereo sound of n frames whose left sample is the frame number.
std::vector<uint8_t> CountingWave(int frames)
{
    std::vector<int16_t> samples;
    // Left is i and right is -i, so when several copies play at once the left sample of a mix is
    // the sum of their frame numbers.
    for (int i = 0; i < frames; i++) {
        samples.push_back(int16_t(i));
        samples.push_back(int16_t(-i));
    }
    WaveSpec spec;
    spec.Rate = kRate;
    return MakeWaveFile(spec, Pcm16Bytes(samples));
}

// Loads a WAVE image held by the caller into a new handle with that many buffers.
int LoadImage(const std::vector<uint8_t> &file, int buffers)
{
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    return LoadSoundFromMemImageWithParam(&param, 1, -1, file.data(), int64_t(file.size()), buffers, -1, 0, 0);
}

SOUND_HANDLE_DATA *Data(int handle)
{
    return Sound_CheckHandle(handle);
}

bool InPlayingList(int handle)
{
    // Starts at the first real node and stops at the node whose Next is null, so the tail sentinel
    // itself is never compared.
    for (HANDLE_LINK *node = SoundState.PlayingList.Head.Next; node->Next != nullptr; node = node->Next)
        if (node->Handle == handle)
            return true;
    return false;
}

}  // namespace

TEST(NmSound, TablesAreBuiltAtStartUp)
{
    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    EXPECT_EQ(SoundState.SineTable[0], 0);
    EXPECT_EQ(SoundState.SineTable[16384], 16384);
    EXPECT_EQ(SoundState.SineTable[49152], -16384);
    // The 8-bit table maps unsigned byte 0 to the 16-bit minimum and 255 to the 16-bit maximum.
    EXPECT_EQ(SoundState.Byte8Table[0], -32768);
    EXPECT_EQ(SoundState.Byte8Table[128], 128);
    EXPECT_EQ(SoundState.Byte8Table[255], 32767);
    EXPECT_EQ(SoundState.LoadSettings.OggBytesPerSample, 2);
    EXPECT_EQ(SoundState.LoadSettings.PitchRate, 1.0f);
    // The limiter release is half a second of frames at the output rate: 48000 / 2 = 24000.
    EXPECT_EQ(SelfMixState.limiterRelease, kRate / 2);
}

TEST(NmSound, StartsOnceStopsSafelyAndLeavesNothingBehind)
{
    File_Initialize();
    // Taken before the first start-up, so two full start-up and shut-down rounds can be shown to
    // leave no memory block behind.
    const int blocks = Memory_GetBlockCount();
    const std::vector<uint8_t> wave = CountingWave(100);
    // A second round shows the system starts again after a shut-down that came while a looping
    // sound was still playing.
    for (int round = 0; round < 2; round++) {
        TestOutputScope output(2, kRate, 16, 16, false);
        ASSERT_TRUE(output.Started());
        EXPECT_EQ(Sound_Initialize(), -1) << "a second start-up changes nothing";
        EXPECT_EQ(Sound_IsSystemReady_Win(), 1);
        const int handle = LoadImage(wave, 3);
        ASSERT_NE(handle, -1);
        EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_LOOP, 1), 0);
        MixInt16(10);
    }
    // The scope's end shut the system down with a sound still playing.
    EXPECT_EQ(Sound_IsSystemReady_Win(), 0);
    EXPECT_EQ(Sound_Terminate(), 0) << "a second shut-down is harmless";
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    // Once the system is down, a play call on a handle value is refused with -1.
    EXPECT_EQ(PlaySoundHandle(0x0C000000, 1, 1), -1);
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    EXPECT_EQ(LoadSoundFromMemImageWithParam(&param, 1, -1, wave.data(), int64_t(wave.size()), 1, -1, 0, 0), -1)
        << "nothing loads without an output";
}

TEST(NmSound, PlaysRoundRobinOverTheBuffers)
{
    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const std::vector<uint8_t> wave = CountingWave(100);
    // The same checks run twice: without the top flag on the fourth play, then with it.
    for (int top : {0, 1}) {
        const int handle = LoadImage(wave, 3);
        ASSERT_NE(handle, -1);
        SOUND_HANDLE_DATA *sound = Data(handle);
        ASSERT_EQ(sound->BufferCount, 3);
        EXPECT_EQ(sound->Frequency, kRate);
        // Three plays on a three-buffer handle each take a different buffer, so after 10 mixed
        // frames all three are at position 10.
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
        MixInt16(10);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(sound->Buffers[i].position, 10) << "three copies play at once";
        EXPECT_TRUE(InPlayingList(handle));

        // The fourth play takes the first buffer again: without the top flag it changes
        // nothing, with it that buffer starts again from the top.
        const int first = (sound->CurrentBuffer + 1) % 3;
        // CurrentBuffer names the buffer played last, so (CurrentBuffer + 1) % 3 wraps back to the
        // first buffer used.
        EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, top), 0);
        EXPECT_EQ(sound->CurrentBuffer, first);
        EXPECT_EQ(sound->Buffers[first].playing, 1);
        EXPECT_EQ(sound->Buffers[first].position, top ? 0 : 10) << "top flag " << top;
        // The left sample sums the three copies' frame numbers: 10 + 10 + 0 = 20 when the reused
        // buffer restarts, and 10 + 10 + 10 = 30 when it goes on.
        EXPECT_EQ(MixInt16(1)[0], top ? 10 + 10 + 0 : 30) << "top flag " << top;
        // Stopping here keeps this handle's copies out of the next round's mix.
        StopSoundHandle(handle, 0);
    }
}

TEST(NmSound, PlayingAStoppedSoundWithoutTheTopFlagResumes)
{
    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const std::vector<uint8_t> wave = CountingWave(100);
    const int handle = LoadImage(wave, 1);
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    MixInt16(25);
    EXPECT_EQ(StopSoundHandle(handle, 0), 0);
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 0);
    // Positions are in bytes: 25 frames of two 16-bit channels are 25 × 4 = 100.
    EXPECT_EQ(GetSoundHandlePosition(handle), 25 * 4);
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 0), 0);
    // A play without the top flag resumes at frame 25, whose left sample is 25.
    EXPECT_EQ(MixInt16(1)[0], 25);
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    EXPECT_EQ(MixInt16(1)[0], 0) << "the top flag starts over";
}

TEST(NmSound, AOneShotThatRanToItsEndPlaysAgainWithoutTheTopFlag)
{
    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const std::vector<uint8_t> wave = CountingWave(100);
    for (int buffers : {1, 3}) {
        const int handle = LoadImage(wave, buffers);
        for (int i = 0; i < buffers; i++)
            ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
        // 120 frames outrun the 100-frame sound, so every copy reaches its end.
        MixInt16(120);
        ASSERT_EQ(CheckSoundHandlePlaying(handle), 0) << "every copy ran to its end";
        // A success means sound, as on an output that plays each buffer itself.
        ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 0), 0) << buffers << " buffers";
        EXPECT_EQ(CheckSoundHandlePlaying(handle), 1) << buffers << " buffers";
        const std::vector<int16_t> out = MixInt16(3);
        EXPECT_EQ(out[0], 0) << buffers << " buffers: from the start";
        // out[4] is the left sample of frame 2. Reading 2 rather than a sum shows one copy sounds,
        // even with three buffers.
        EXPECT_EQ(out[4], 2) << buffers << " buffers";
        // Deleting the handle keeps its copies out of the next round's mix.
        Handle_Delete(handle, 0, 0);
    }
}

TEST(NmSound, EndingALoopLetsThePassFinish)
{
    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const std::vector<uint8_t> wave = CountingWave(100);
    const int handle = LoadImage(wave, 1);
    ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_LOOP, 1), 0);
    // 130 frames are one full pass of 100 frames and 30 frames into the next pass.
    MixInt16(130);
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 1) << "still looping";
    // A stop with 1 ends the loop but not the sound: the pass that is 30 frames in plays on to
    // frame 99.
    EXPECT_EQ(StopSoundHandle(handle, 1), 0);
    // 60 more frames bring the pass to frame 90.
    MixInt16(60);
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 1) << "the pass is not over yet";
    const std::vector<int16_t> out = MixInt16(20);
    // Of these 20 frames, the first 10 are frames 90 to 99, so output frame 9 holds 99 and output
    // frame 10 is the first frame after the pass.
    EXPECT_EQ(out[2 * 9], 99) << "the last frame of the pass";
    EXPECT_EQ(out[2 * 10], 0) << "then silence, no second pass";
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 0);
}

TEST(NmSound, PlayTypeZeroReturnsWhenTheSoundHasEnded)
{
    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const std::vector<uint8_t> wave = CountingWave(480);
    const int handle = LoadImage(wave, 1);
    std::atomic<bool> done{false};
    // A second thread mixes 48 frames (1 ms at 48000) about every millisecond, so the sound
    // advances while the NORMAL play call waits on this thread.
    std::thread device([&] {
        std::vector<uint8_t> block(48 * 4);
        while (!done) {
            // Left samples start at the block and right samples 2 bytes in, each 4 bytes apart, as
            // interleaved 16-bit stereo needs.
            Sound_MixSelfMixedBuffers(block.data(), block.data() + 2, 4, 48);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_NORMAL, 1), 0);
    // Read while the mixer thread still runs: a call that returned early would leave the position
    // below 480.
    const int position = Data(handle)->Buffers[Data(handle)->CurrentBuffer].position;
    // done is atomic because the mixer thread polls it while this thread sets it.
    done = true;
    device.join();
    EXPECT_EQ(position, 480) << "it returned at the end, not before";
}

TEST(NmSound, VolumeFollowsTheLogarithmicLaw)
{
    struct Case {
        int volume, level;
    };
    // 255 gives level 0. Volumes 1, 0 and anything below give the floor of -10000. 300 lies above
    // full volume and gives a positive level.
    const Case cases[] = {{255, 0}, {128, -1496}, {51, -3494}, {1, -10000}, {0, -10000}, {-5, -10000}, {300, 352}};
    for (const Case &c : cases)
        EXPECT_EQ(Sound_VolumeToLevel(c.volume), c.level) << "volume " << c.volume;

    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const std::vector<uint8_t> wave = CountingWave(100);
    const int handle = LoadImage(wave, 2);
    EXPECT_EQ(ChangeSoundHandleVolume(128, handle), 0);
    // Channel volume reports 10000 plus the level: 10000 - 1496 = 8504.
    EXPECT_EQ(GetSoundHandleChannelVolume(0, handle), 10000 - 1496);
    EXPECT_EQ(GetSoundHandleChannelVolume(7, handle), 10000 - 1496);
    // Channels 0 to 7 answer; channel 8 is out of range and gives -1.
    EXPECT_EQ(GetSoundHandleChannelVolume(8, handle), -1);
    EXPECT_EQ(Data(handle)->Buffers[1].volume[3], -1496) << "every buffer gets the level";
    // SetSoundHandleVolumeDb takes the same 0..10000 scale that the channel volume reports, so
    // 7000 reads back as 7000.
    EXPECT_EQ(SetSoundHandleVolumeDb(7000, handle), 0);
    EXPECT_EQ(GetSoundHandleChannelVolume(0, handle), 7000);
    EXPECT_EQ(SetSoundHandleVolumeDb(-500, handle), 0);
    EXPECT_EQ(GetSoundHandleChannelVolume(0, handle), 0) << "not below silence";
    PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1);
    EXPECT_EQ(Data(handle)->Buffers[Data(handle)->CurrentBuffer].volumeGain, 0.0f) << "the next play takes the level";

    EXPECT_EQ(SetSoundHandlePan(-30000, handle), 0);
    // The pan is clamped at -10000 on the low side.
    EXPECT_EQ(GetSoundHandlePan(handle), -10000);
}

TEST(NmSound, DecibelVolumesOutOfRangeKeepTheLevelInsideSilenceAndFull)
{
    // The volume is taken in 0..10000 before it becomes a level: far above gives full volume,
    // far below silence, on memory and stream sounds alike, and every mixed value stays finite.
    TestOutputScope output(2, kRate, 32, 32, true);
    ASSERT_TRUE(output.Started());
    std::vector<int16_t> samples;
    // Half a second of frames, matching the 50 mixed blocks of 10 ms below. The left channel runs
    // from -10000 to 9900 and the right from 10000 down to -7940, both well inside 16-bit range.
    for (int i = 0; i < kRate / 2; i++) {
        samples.push_back(int16_t(i % 200 * 100 - 10000));
        samples.push_back(int16_t(10000 - i % 300 * 60));
    }
    WaveSpec spec;
    spec.Rate = kRate;
    const std::vector<uint8_t> wave = MakeWaveFile(spec, Pcm16Bytes(samples));
    struct Case {
        int volume, reported;
    };
    // Volumes far above 10000 report 10000, and both INT_MIN and -INT_MAX report 0.
    const Case cases[] = {{100000, 10000}, {INT_MAX, 10000}, {INT_MIN, 0}, {-INT_MAX, 0}};
    // DataType 0 loads into memory and 2 loads as a stream, as the trace names them.
    for (const int dataType : {0, 2}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(dataType == 0 ? "memory" : "stream") + ", volume " + std::to_string(c.volume));
            SOUND_LOAD_PARAM param;
            InitSoundLoadParam(&param);
            param.DataType = dataType;
            const int handle =
                LoadSoundFromMemImageWithParam(&param, 1, -1, wave.data(), int64_t(wave.size()), 1, -1, 0, 0);
            ASSERT_NE(handle, -1);
            EXPECT_EQ(SetSoundHandleVolumeDb(c.volume, handle), 0);
            EXPECT_EQ(GetSoundHandleChannelVolume(0, handle), c.reported);
            ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_LOOP, 1), 0);
            // Reading channel 7 after the play shows the clamped value reached every channel.
            EXPECT_EQ(GetSoundHandleChannelVolume(7, handle), c.reported);
            // Half a second in the sound thread's blocks of 10 ms, the stream refilled between them.
            int bad = 0, loud = 0;
            for (int block = 0; block < 50; block++) {
                for (const float v : NimbalTest::MixFloats(kRate / 100)) {
                    bad += !std::isfinite(v);
                    loud += std::fabs(v) > 1.0f;
                }
                Sound_ProcessStreamsAndBeeps();
            }
            EXPECT_EQ(bad, 0) << "non-finite mixed values";
            EXPECT_EQ(loud, 0) << "values above full scale from a level of at most 0 dB";
            Handle_Delete(handle, 0, 0);
        }
    }
}

TEST(NmSound, FrequencyAndPositionsOfAHandle)
{
    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const std::vector<uint8_t> wave = CountingWave(100);
    const int handle = LoadImage(wave, 1);
    // With no frequency set, the handle reports the wave's own rate.
    EXPECT_EQ(GetSoundHandleFrequency(handle), kRate);
    EXPECT_EQ(SetSoundHandleFrequency(22050, handle), 0);
    EXPECT_EQ(GetSoundHandleFrequency(handle), 22050);
    EXPECT_EQ(SetSoundHandleFrequency(-1, handle), 0);
    EXPECT_EQ(GetSoundHandleFrequency(handle), kRate) << "-1 restores the data's own rate";
    // -1 stores 0 in Frequency, and the getter then reports the data's rate.
    EXPECT_EQ(Data(handle)->Frequency, 0);

    EXPECT_EQ(GetSoundHandleTotalSamples(handle), 100);
    // Total time is in whole milliseconds: 100 frames at 48000 are about 2.08 ms, reported as 2.
    EXPECT_EQ(GetSoundHandleTotalTime(handle), 2);
    EXPECT_EQ(SetSoundHandleCurrentTime(1, handle), 0);
    // 1 ms is 48 frames, reported as 48 × 4 = 192 bytes.
    EXPECT_EQ(GetSoundHandlePosition(handle), 48 * 4);
    EXPECT_EQ(SetSoundHandlePosition(13 * 4 + 3, handle), 0);
    // A byte position inside a frame is taken down to that frame's start: 55 becomes 52.
    EXPECT_EQ(GetSoundHandlePosition(handle), 13 * 4);
    // Byte 400 is one past the last frame, so it is refused with -1.
    EXPECT_EQ(SetSoundHandlePosition(100 * 4, handle), -1);
    // 3 ms would be 144 frames, beyond the 100 frames of the sound.
    EXPECT_EQ(SetSoundHandleCurrentTime(3, handle), -1) << "past the end";

    // A direct 64-bit product 48000 × 2^50 would exceed 2^64, so the expected 48 × 2^50 requires
    // the conversion never to form it.
    EXPECT_EQ(Sound_MsToSamples(48000, uint64_t(1) << 50), int64_t(48) << 50) << "no overflow on the way";
    const unsigned __int128 product = (unsigned __int128)(uint64_t(1) << 60) * 1000;
    // The expected value comes from an exact 128-bit product, since 2^60 × 1000 does not fit in 64
    // bits.
    EXPECT_EQ(Sound_SamplesToMs(44100, uint64_t(1) << 60), int64_t(product / 44100));
    // A rate of 0 gives 0 rather than dividing by it.
    EXPECT_EQ(Sound_SamplesToMs(0, 100), 0);
}

TEST(NmSound, PauseResumesExactlyWhatWasPlaying)
{
    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const std::vector<uint8_t> wave = CountingWave(1000);
    // Four one-buffer handles of 1000 frames each, so none ends during the mixes: one loops, one
    // plays once, one is stopped during the pause and one is stopped before it.
    const int looping = LoadImage(wave, 1), once = LoadImage(wave, 1), stopped = LoadImage(wave, 1),
              idle = LoadImage(wave, 1);
    PlaySoundHandle(looping, NM_PLAYTYPE_LOOP, 1);
    PlaySoundHandle(once, NM_PLAYTYPE_BACK, 1);
    PlaySoundHandle(stopped, NM_PLAYTYPE_BACK, 1);
    PlaySoundHandle(idle, NM_PLAYTYPE_BACK, 1);
    StopSoundHandle(idle, 0);  // listed, but silent when the pause comes
    MixInt16(10);

    // 1 pauses every playing buffer; the later call with 0 resumes them.
    EXPECT_EQ(Sound_PauseAllPlaying(1), 0);
    for (int handle : {looping, once, stopped})
        EXPECT_EQ(CheckSoundHandlePlaying(handle), 1) << "a paused sound still counts as playing";
    // Head.Next pointing at the Tail sentinel means the self-mix list is empty.
    EXPECT_EQ(SelfMixList.Head.Next, &SelfMixList.Tail) << "nothing is mixed while paused";
    StopSoundHandle(stopped, 0);  // the program stops one meanwhile
    EXPECT_EQ(CheckSoundHandlePlaying(stopped), 0);
    Sound_RemoveFinishedFromPlayingList();
    EXPECT_TRUE(InPlayingList(looping)) << "paused sounds stay listed for the resume";

    EXPECT_EQ(Sound_PauseAllPlaying(0), 0);
    // The resume restores only the buffers recorded as playing at the pause, with their own loop
    // flags and positions. idle was already silent, and stopped was stopped meanwhile.
    EXPECT_EQ(Data(looping)->Buffers[0].playing, 1);
    EXPECT_EQ(Data(looping)->Buffers[0].loop, 1) << "each with its own loop flag";
    EXPECT_EQ(Data(once)->Buffers[0].playing, 1);
    EXPECT_EQ(Data(once)->Buffers[0].loop, 0);
    EXPECT_EQ(Data(once)->Buffers[0].position, 10) << "resumed where it was";
    EXPECT_EQ(Data(stopped)->Buffers[0].playing, 0) << "a sound stopped while paused stays stopped";
    EXPECT_EQ(Data(idle)->Buffers[0].playing, 0);
}

TEST(NmSound, TheSweepDropsFinishedSoundsButNotOnesStillLoading)
{
    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const std::vector<uint8_t> shortWave = CountingWave(10), longWave = CountingWave(1000);
    // The 10-frame sound ends within the 20 mixed frames, while the 1000-frame sound is still at
    // frame 20.
    const int finished = LoadImage(shortWave, 1), playing = LoadImage(longWave, 1);
    PlaySoundHandle(finished, NM_PLAYTYPE_BACK, 1);
    PlaySoundHandle(playing, NM_PLAYTYPE_BACK, 1);
    MixInt16(20);
    EXPECT_EQ(Sound_RemoveFinishedFromPlayingList(), 0);
    EXPECT_FALSE(InPlayingList(finished)) << "gone within one step";
    EXPECT_EQ(Data(finished)->InPlayingList, 0);
    EXPECT_TRUE(InPlayingList(playing));

    // A handle whose load is under way is passed over, never waited for under the sound locks.
    const int loading = Sound_CreateHandle(0, 0, 0);
    // The bare handle is linked into the playing list by hand and flagged as listed, so the sweep
    // examines it.
    SOUND_HANDLE_DATA *sound = Data(loading);
    HandleList_InsertAfter(&SoundState.PlayingList.Head, &sound->PlayingLink, loading, sound);
    sound->InPlayingList = 1;
    // While its load is marked as under way, the sweep passes the handle over rather than removing
    // it or waiting.
    Handle_BeginASyncLoad(loading, -1);
    Sound_RemoveFinishedFromPlayingList();
    EXPECT_TRUE(InPlayingList(loading));
    // Once the load ends, the same handle, having no buffers, counts as finished and is dropped.
    Handle_EndASyncLoad(loading);
    Sound_RemoveFinishedFromPlayingList();
    EXPECT_FALSE(InPlayingList(loading)) << "a handle with no buffers is silent";
}

TEST(NmSound, TheDumpLineDescribesTheSound)
{
    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const std::vector<uint8_t> wave = CountingWave(100);
    const int handle = LoadImage(wave, 1);
    // Writes one line about the handle to Log.txt, with the handle as eight hex digits and the
    // line ending in CR LF.
    Sound_DumpHandle(&Data(handle)->Header);
    char expected[128];
    std::snprintf(expected, sizeof(expected),
                  "Handle:0x%08x Type:Normal SamplePerSec:48000 BitsPerSample:16 Channels:2 Samples:100\r\n", handle);
    EXPECT_NE(NimbalTest::ReadTestFile("Log.txt").find(expected), std::string::npos);
}

TEST(NmSound, EndingACaptureWritesItsWaveHeader)
{
    TestOutputScope output(2, kRate, 16, 16, false);
    ASSERT_TRUE(output.Started());
    // With Capturing clear, ending a capture is refused.
    EXPECT_EQ(Sound_EndCapture(), -1) << "no capture runs";
    SoundState.CaptureFile = File_Output_Open(L"capture.wav");
    ASSERT_NE(SoundState.CaptureFile, nullptr);
    // 46 bytes of room for the header and 4000 bytes of samples, all 0x11, so any byte the header
    // write touches would show.
    const std::vector<uint8_t> room(46 + 4000, 0x11);
    File_Output_Write(SoundState.CaptureFile, room.data(), room.size(), nullptr);
    // 1000 frames of 4 bytes give a data size of 4000 and a RIFF size of 4000 + 38.
    SoundState.CaptureFrames = 1000;
    SoundState.Capturing = 1;
    EXPECT_EQ(Sound_EndCapture(), 0);
    EXPECT_EQ(SoundState.Capturing, 0);
    const std::string file = NimbalTest::ReadTestFile("capture.wav");
    ASSERT_EQ(file.size(), 4046u);
    // The data size is 0x0FA0 = 4000 and the RIFF size 0x0FC6 = 4038. The 18-byte format chunk
    // holds format 1, 2 channels, block align 4, 16 bits and an extra-size field of 0, and its
    // byte rate is the sample rate times 4.
    const uint8_t header[46] = {'R', 'I', 'F', 'F', 0xC6, 0x0F, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                18,  0,   0,   0,   1,    0,    2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                4,   0,   16,  0,   0,    0,    'd', 'a', 't', 'a', 0xA0, 0x0F, 0, 0};
    EXPECT_EQ(std::memcmp(file.data(), header, 46), 0) << "4 × 1000 + 38 and 4 × 1000";
    EXPECT_EQ(uint8_t(file[46]), 0x11) << "the samples stay";
}
