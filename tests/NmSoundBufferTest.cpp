// Engine sound buffers in engine-mixing mode (the device-less test output): the mixer's list,
// positions, frequency, pan and volume gains, shared PCM and the buffers of a sound handle.
#include <gtest/gtest.h>

#include <vector>

#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmTestSound.h"

using namespace Nimbal;
using NimbalTest::MixInt16;
using NimbalTest::Pcm16Bytes;
using NimbalTest::TestBuffer;
using NimbalTest::TestOutputScope;

namespace {

// Counts the buffers on the mixer's list, starting after the head sentinel and stopping at the
// node whose Next is null, so the tail is not counted and an empty list gives 0.
int ListLength()
{
    int n = 0;
    for (SIMPLE_LINK *node = SelfMixList.Head.Next; node->Next != nullptr; node = node->Next)
        ++n;
    return n;
}

// Builds n stereo 16-bit frames (4 bytes each) where sample i holds the value i, so frame k's left
// sample is 2k; 100 frames make 400 bytes.
std::vector<uint8_t> Frames(int n)
{
    std::vector<int16_t> samples(size_t(n) * 2);
    for (int i = 0; i < n * 2; i++)
        samples[size_t(i)] = int16_t(i);
    return Pcm16Bytes(samples);
}

}  // namespace

TEST(NmSoundBuffer, StartingTwiceKeepsOneListEntryAndThePosition)
{
    TestOutputScope output(2, 48000, 16, 16, false);
    ASSERT_TRUE(output.Started());
    TestBuffer b(2, 48000, 16, Frames(100));
    EXPECT_EQ(SoundBuf_Play(&b.Buffer, 0), 0);
    // Mixing 10 frames advances the buffer to frame 10; the second play below must neither re-add
    // it to the list nor rewind it.
    MixInt16(10);
    EXPECT_EQ(SoundBuf_Play(&b.Buffer, 0), 0);
    EXPECT_EQ(ListLength(), 1);
    EXPECT_EQ(b.Buffer.position, 10);
    EXPECT_EQ(SoundBuf_IsPlaying(&b.Buffer), 1);

    // A stop keeps the position, so a start resumes.
    SoundBuf_Stop(&b.Buffer, 0);
    EXPECT_EQ(ListLength(), 0);
    EXPECT_EQ(SoundBuf_IsPlaying(&b.Buffer), 0);
    SoundBuf_Play(&b.Buffer, 0);
    const std::vector<int16_t> out = MixInt16(1);
    // The resumed buffer starts at frame 10, whose left sample is 2 * 10 = 20.
    EXPECT_EQ(out[0], 20) << "frame 10 comes next";
    int play = -1, write = -1;
    EXPECT_EQ(SoundBuf_GetPosition(&b.Buffer, &play, &write), 0);
    // One more mixed frame leaves the mixer at frame 11, which is 11 * 4 = 44 bytes.
    EXPECT_EQ(play, 11 * 4) << "without a device clock the play offset is the mixer's position";
    EXPECT_EQ(write, 11 * 4);
}

TEST(NmSoundBuffer, PositionsAreWholeFramesInsideTheData)
{
    TestOutputScope output(2, 48000, 16, 16, false);
    ASSERT_TRUE(output.Started());
    TestBuffer b(2, 48000, 16, Frames(100));
    // 100 frames of 4 bytes are 400 bytes, so valid offsets run from 0 to 399.
    EXPECT_EQ(SoundBuf_SetPosition(&b.Buffer, 400), -1) << "the end itself is outside";
    EXPECT_EQ(SoundBuf_SetPosition(&b.Buffer, 4000), -1);
    EXPECT_EQ(SoundBuf_SetPosition(&b.Buffer, -4), -1);
    EXPECT_EQ(SoundBuf_SetPosition(&b.Buffer, 23), 0);
    // 23 / 4 is 5 frames with 3 bytes left over; the remainder is dropped, never rounded up.
    EXPECT_EQ(b.Buffer.position, 5) << "23 bytes is 5 whole frames";
    EXPECT_EQ(b.Buffer.playPosition, 5);
}

TEST(NmSoundBuffer, PanAndVolumeBecomeMixerGains)
{
    TestOutputScope output(2, 48000, 16, 16, false);
    ASSERT_TRUE(output.Started());
    TestBuffer b(2, 48000, 16, Frames(4));
    // Pans beyond ±10000 are clamped to the range before the gain is derived.
    SoundBuf_SetPan(&b.Buffer, 20000);
    EXPECT_EQ(b.Buffer.pan, 10000);
    EXPECT_EQ(b.Buffer.panGain, 1.0f);
    SoundBuf_SetPan(&b.Buffer, -20000);
    EXPECT_EQ(b.Buffer.pan, -10000);
    EXPECT_EQ(b.Buffer.panGain, -1.0f);
    SoundBuf_SetPan(&b.Buffer, 2000);
    EXPECT_NEAR(b.Buffer.panGain, 0.9, 1e-6) << "1 - 10^(-1)";

    SoundBuf_SetVolume(&b.Buffer, 0, -10000);
    EXPECT_EQ(b.Buffer.volumeGain, 0.0f);
    SoundBuf_SetVolume(&b.Buffer, 0, -20000);
    EXPECT_EQ(b.Buffer.volumeGain, 0.0f);
    // A positive volume raises the gain above 1, here to about 1.5, so it is not capped at unity.
    SoundBuf_SetVolume(&b.Buffer, 0, 352);
    EXPECT_GT(b.Buffer.volumeGain, 1.49f);
    SoundBuf_SetVolume(&b.Buffer, 1, -10000);
    EXPECT_GT(b.Buffer.volumeGain, 1.49f) << "only channel 0 counts";
    // Channel indexes outside the buffer's range are rejected with -1 and change nothing.
    EXPECT_EQ(SoundBuf_SetVolume(&b.Buffer, 8, 0), -1);
    EXPECT_EQ(SoundBuf_SetVolume(&b.Buffer, -1, 0), -1);
}

TEST(NmSoundBuffer, FrequencyZeroMeansTheDataRate)
{
    TestOutputScope output(2, 48000, 16, 16, false);
    ASSERT_TRUE(output.Started());
    TestBuffer b(2, 44100, 16, Frames(10));
    EXPECT_EQ(SoundBuf_GetFrequency(&b.Buffer), 44100);
    SoundBuf_SetFrequency(&b.Buffer, 22050);
    EXPECT_EQ(SoundBuf_GetFrequency(&b.Buffer), 22050);
    EXPECT_EQ(b.Buffer.frequencyChanged, 1);
    // Zero is stored as -1, which GetFrequency reads as the data's own 44100 rather than a literal
    // rate.
    SoundBuf_SetFrequency(&b.Buffer, 0);
    EXPECT_EQ(b.Buffer.frequency, -1);
    EXPECT_EQ(SoundBuf_GetFrequency(&b.Buffer), 44100);
}

TEST(NmSoundBuffer, SharedSamplesGoWithTheLastBuffer)
{
    TestOutputScope output(2, 48000, 16, 16, false);
    ASSERT_TRUE(output.Started());
    // Three buffers sharing one set of samples must add exactly one memory block, and freeing it
    // must bring the count back here.
    const int blocks = Memory_GetBlockCount();
    SOUND_BUFFER_DATA first = {}, second = {}, third = {};
    const WAVEFORMATEX format = NimbalTest::PcmFormat(2, 48000, 16);
    ASSERT_EQ(SoundBuf_Initialize(&first, 400, &format, nullptr, 1, 0, 0), 0);
    SoundBuf_SetPan(&first, 500);
    ASSERT_EQ(SoundBuf_Initialize(&second, 400, &format, &first, 1, 0, 0), 0);
    ASSERT_EQ(SoundBuf_Initialize(&third, 400, &format, &first, 1, 0, 0), 0);
    // Initializing a buffer that is already made fails instead of replacing its wave.
    EXPECT_EQ(SoundBuf_Initialize(&third, 400, &format, &first, 1, 0, 0), -1) << "already made";
    EXPECT_EQ(second.wave, first.wave);
    EXPECT_EQ(second.pan, 500) << "a duplicate takes its source's settings";
    EXPECT_EQ(first.wave->refCount, 3);
    EXPECT_EQ(Memory_GetBlockCount(), blocks + 1);
    SoundBuf_Play(&second, 1);
    // Releasing first and second only drops references; the wave stays allocated while third still
    // holds it.
    SoundBuf_Release(&first);
    SoundBuf_Release(&second);
    EXPECT_EQ(ListLength(), 0) << "a released buffer leaves the mixer";
    EXPECT_EQ(Memory_GetBlockCount(), blocks + 1);
    // The last reference goes with third, so the shared block is freed.
    SoundBuf_Release(&third);
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_EQ(SoundBuf_Play(&third, 0), -1) << "a released buffer is invalid";
    EXPECT_EQ(SoundBuf_Release(&third), -1);
}

TEST(NmSoundBuffer, AHandleGetsItsBuffersOrStreamBuffer)
{
    TestOutputScope output(2, 48000, 16, 16, false);
    ASSERT_TRUE(output.Started());
    const WAVEFORMATEX format = NimbalTest::PcmFormat(2, 48000, 16);
    const int memory = Sound_CreateHandle(0, 0, 0);
    ASSERT_NE(memory, -1);
    // Three plain buffers on one handle share the first one's wave, giving a reference count of 3.
    EXPECT_EQ(Sound_CreateHandleBuffers(&format, 400, 0, 3, memory, -1, 0), 0);
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(memory);
    EXPECT_EQ(sound->BufferCount, 3);
    EXPECT_EQ(sound->Buffers[1].wave, sound->Buffers[0].wave);
    EXPECT_EQ(sound->Buffers[0].wave->refCount, 3);

    const int stream = Sound_CreateHandle(0, 0, 0);
    // The third argument 1 asks for a stream; naming a source handle for a stream is refused.
    EXPECT_EQ(Sound_CreateHandleBuffers(&format, 400, 1, 3, stream, memory, 0), -1) << "a stream has no source";
    // A stream handle gets a single buffer even though 3 are asked for, and is linked at the head
    // of the stream list.
    EXPECT_EQ(Sound_CreateHandleBuffers(&format, 400, 1, 3, stream, -1, 0), 0);
    sound = Sound_CheckHandle(stream);
    EXPECT_EQ(sound->BufferCount, 1);
    EXPECT_EQ(sound->StreamFlag, 1);
    EXPECT_EQ(sound->InStreamList, 1);
    EXPECT_EQ(SoundState.StreamList.Head.Next, &sound->StreamLink);

    const int copy = Sound_CreateHandle(0, 0, 0);
    sound = Sound_CheckHandle(memory);
    // The source's PcmSize and Format are filled in before the copy, which passes a size of 0.
    sound->PcmSize = 400;
    sound->Format = format;
    EXPECT_EQ(Sound_CreateHandleBuffers(&format, 0, 0, 2, copy, memory, 0), 0);
    EXPECT_EQ(Sound_CheckHandle(copy)->Buffers[0].wave, sound->Buffers[0].wave) << "a source shares its samples";
    Handle_Delete(stream, 0, 0);
    // Once the only stream is deleted, the head links straight to the tail sentinel.
    EXPECT_EQ(SoundState.StreamList.Head.Next, &SoundState.StreamList.Tail) << "a deleted stream leaves the list";
}
