// Soft-sound players on the device-less test output: their set-up, frames fed through the ring
// buffer and played by the engine mixer, the end watch, the application-wide pause, deletion
// while playing and the list walk under the SoftSound lock. Nothing in the engine feeds a player
// or starts one, so the tests do both through the record, as the streaming code of a user would.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "Nimbal.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmTestLog.h"
#include "NmTestSound.h"

using namespace Nimbal;
using NimbalTest::MixFloats;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 480;  // output frames mixed between two steps

class NmSoftSoundPlayer : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ChangeWindowMode(1);
        SetRunWhenInactive(1);
        SetMainWindowTitleW(L"NmSoftSoundPlayerTest");
        Sound_SetTestOutput_Win(2, kRate, 32, 32, 1);
        ASSERT_EQ(InitializeEngine(), 0);
    }
    static void TearDownTestSuite()
    {
        ShutdownEngine();
        Sound_SetTestOutput_Win(0, 0, 0, 0, 0);
    }
    void TearDown() override { Handle_DeleteAll(HANDLE_TYPE_SOFTSOUND, nullptr); }
};

SOFTSOUND_HANDLE_DATA *Player(int handle)
{
    return reinterpret_cast<SOFTSOUND_HANDLE_DATA *>(Handle_GetHeader(handle));
}

int MakePlayer(int channels, int bits, int rate, int isFloat = 0)
{
    return CreateSoftSoundWithParam(1, channels, bits, rate, 0, isFloat, -1, 0);
}

// Queues bytes as a user's streaming code would: reserve, copy at the write position (going on
// at 0 past the end), advance it, count the bytes and frames.
void Feed(SOFTSOUND_HANDLE_DATA *p, const void *data, int bytes)
{
    NM_LOCK(&HandleTypeTable[HANDLE_TYPE_SOFTSOUND].Lock);
    RING_BUFFER &rb = p->Ring;
    ASSERT_EQ(RingBuffer_Reserve(&rb, bytes), 0);
    if (rb.WritePos == rb.Size)
        rb.WritePos = 0;
    const int first = bytes < rb.Size - rb.WritePos ? bytes : rb.Size - rb.WritePos;
    std::memcpy(rb.Data + rb.WritePos, data, size_t(first));
    std::memcpy(rb.Data, static_cast<const uint8_t *>(data) + first, size_t(bytes - first));
    rb.WritePos = first < bytes ? bytes - first : rb.WritePos + bytes;
    rb.Held += bytes;
    p->FramesHeld += bytes / p->Format.nBlockAlign;
    NM_UNLOCK(&HandleTypeTable[HANDLE_TYPE_SOFTSOUND].Lock);
}

template <typename T>
void Feed(SOFTSOUND_HANDLE_DATA *p, const std::vector<T> &samples)
{
    Feed(p, samples.data(), int(samples.size() * sizeof(T)));
}

void Start(SOFTSOUND_HANDLE_DATA *p)
{
    p->Active = 1;
    ASSERT_EQ(SoundBuf_Play(&p->Buffer, 1), 0);
}

int PlayPosition(SOFTSOUND_HANDLE_DATA *p)
{
    int play = -1;
    SoundBuf_GetPosition(&p->Buffer, &play, nullptr);
    return play;
}

int Ahead(SOFTSOUND_HANDLE_DATA *p)
{
    return ((p->WritePosition - PlayPosition(p)) % p->BufferSize + p->BufferSize) % p->BufferSize;
}

bool InPlayerList(int handle)
{
    for (HANDLE_LINK *n = SoundState.SoftPlayerList.Head.Next; n != nullptr && n->Next != nullptr; n = n->Next)
        if (n->Handle == handle)
            return true;
    return false;
}

bool InMixList(const SOUND_BUFFER_DATA *buffer)
{
    for (SIMPLE_LINK *n = SelfMixList.Head.Next; n != nullptr && n->Next != nullptr; n = n->Next)
        if (n->Data == buffer)
            return true;
    return false;
}

}  // namespace

// ---- Set-up --------------------------------------------------------------------------------

TEST_F(NmSoftSoundPlayer, SetUpGivesOneSecondOfSilenceALeadOfAThirtySecondAndAPlaceInTheList)
{
    struct Case {
        int channels, bits, rate, isFloat;
        int size, lead;
    };
    // The lead is average bytes per second × 8 ÷ 256, rounded up to whole blocks (689 → 690).
    const Case cases[] = {
        {2, 16, 44100, 0, 176400, 5512},
        {1, 16, 11025, 0, 22050, 690},
        {1, 8, 22050, 0, 22050, 689},
        {2, 16, 48000, 1, 384000, 12000},
        {6, 16, 48000, 0, 576000, 18000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits << " bits at " << c.rate);
        const int h = MakePlayer(c.channels, c.bits, c.rate, c.isFloat);
        ASSERT_NE(h, -1);
        const SOFTSOUND_HANDLE_DATA *p = Player(h);
        EXPECT_EQ(p->Player, 1);
        EXPECT_EQ(p->BufferSize, c.size);
        EXPECT_EQ(p->Lead, c.lead);
        EXPECT_EQ(p->WritePosition, 0);
        EXPECT_EQ(p->EndPosition, -1);
        EXPECT_EQ(p->Active, 0);
        EXPECT_EQ(p->FramesHeld, 0);
        ASSERT_EQ(p->Buffer.valid, 1);
        EXPECT_EQ(p->Buffer.sampleCount * p->Format.nBlockAlign, c.size);
        EXPECT_EQ(p->Buffer.format.wFormatTag, c.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
        EXPECT_EQ(p->Buffer.playing, 0) << "nothing in the engine starts a player";
        const uint8_t silence = c.bits == 8 ? 127 : 0;
        for (int i = 0; i < c.size; i++)
            ASSERT_EQ(p->Buffer.wave->data[i], silence) << "byte " << i;
        EXPECT_TRUE(InPlayerList(h));

        // Players are not sample stores.
        int channels = 0;
        const int store = CreateSoftSoundEx(c.channels, c.bits, c.rate, 4, c.isFloat);
        EXPECT_EQ(SoftSound_GetFormat(h, &channels, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(SoftSound_GetSampleCount(h), -1);
        EXPECT_EQ(CreateSoftSound(h, 4), -1);
        EXPECT_EQ(SoftSound_Copy(store, h), -1);
        EXPECT_EQ(SoftSound_ConvertIntToFloat(store, h), -1);
        EXPECT_EQ(SoftSound_SetupHandle(h, 1, c.channels, c.bits, c.rate, c.isFloat, 0), -1) << "set up once";
    }
}

TEST_F(NmSoftSoundPlayer, ABufferThatCannotBeMadeFailsTheCreationWithItsLogLine)
{
    NimbalTest::LogCapture log(L"SoftSoundPlayerLog.txt");
    const int before = HandleTypeTable[HANDLE_TYPE_SOFTSOUND].LiveCount;
    // One second of 255 channels of 32 bits at 9 MHz does not fit the buffer's offsets.
    EXPECT_EQ(MakePlayer(255, 32, 9000000), -1);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SOFTSOUND].LiveCount, before) << "the handle is deleted";
    EXPECT_NE(log.Text().find("ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました"), std::string::npos);
}

// ---- Streaming -----------------------------------------------------------------------------

// A tone longer than the buffer, fed in pieces while it plays, reaches the mixer sample for
// sample across the buffer's end; the writer stays between one and two leads ahead of the play
// position; the end watch marks the end exactly when the last frame has been played. A burst
// fed after the tone moves the end behind it, whether the tone's end was already heard or was
// written but not yet heard (so the end is never reported while data is still to come).
TEST_F(NmSoftSoundPlayer, FedFramesPlayThenSilenceOneLeadAheadAndTheEndWatchFollowsThem)
{
    // Frame 59040: the tone's end is written, not yet heard; 66240: heard.
    for (const int burstFed : {123 * kBlock, 138 * kBlock}) {
        SCOPED_TRACE(testing::Message() << "burst fed at frame " << burstFed);
        const int h = MakePlayer(2, 16, kRate);
        ASSERT_NE(h, -1);
        SOFTSOUND_HANDLE_DATA *p = Player(h);
        const int lead = p->Lead;
        ASSERT_EQ(lead, 1500 * 4);

        constexpr int kToneFrames = 60000;  // 1.25 s
        const std::vector<int16_t> tone = NimbalTest::StereoTone(kToneFrames, kRate, 440, 660, 0.5);
        const std::vector<int16_t> burst = NimbalTest::StereoTone(960, kRate, 1000, 1500, 0.25);
        constexpr int kTotalFrames = 84000;
        std::vector<float> expected(size_t(kTotalFrames) * 2, 0.0f);
        for (size_t i = 0; i < tone.size(); i++)
            expected[i] = float(tone[i]) / 32768.0f;

        // More than the two leads the first step writes, so that the tone starts without a gap.
        Feed(p, std::vector<int16_t>(tone.begin(), tone.begin() + 2 * 4000));
        int fed = 4000;
        Start(p);
        // The message service steps players every frame when no sound thread does.
        ProcessWindowMessages();
        EXPECT_EQ(p->WritePosition, 2 * lead) << "two leads written at the start";
        EXPECT_EQ(p->FramesHeld, 1000);

        std::vector<float> out;
        int64_t written = 2 * lead / 4;  // frames written so far, counted from the start
        int burstAt = -1;
        for (int mixed = 0; mixed < kTotalFrames; mixed += kBlock) {
            if (fed < kToneFrames) {
                const int n = kToneFrames - fed < 1000 ? kToneFrames - fed : 1000;
                Feed(p, std::vector<int16_t>(tone.begin() + 2 * fed, tone.begin() + 2 * (fed + n)));
                fed += n;
            }
            if (mixed == burstFed)
                Feed(p, burst);
            const int writeBefore = p->WritePosition;
            const int heldBefore = p->FramesHeld;
            ASSERT_EQ(SoftSound_ProcessAllPlayers(), 0);
            if (heldBefore > 0 && p->FramesHeld < heldBefore && mixed >= burstFed && burstAt < 0)
                burstAt = int(written);
            written += ((p->WritePosition - writeBefore) % p->BufferSize + p->BufferSize) % p->BufferSize / 4;
            ASSERT_GT(Ahead(p), lead) << "at frame " << mixed;
            ASSERT_LE(Ahead(p), 2 * lead) << "at frame " << mixed;

            // The data ends at frame 60000 and the burst at burstAt + 960: the end is passed from
            // the first step at which the play position has reached it, and not before.
            const bool toneHeard = mixed >= kToneFrames;
            const bool burstQueued = mixed >= burstFed;
            const bool burstHeard = burstAt >= 0 && mixed >= burstAt + 960;
            if (mixed >= kToneFrames - 1500) {  // written by then: the writer is over a lead ahead
                ASSERT_NE(p->EndPosition, -1) << "at frame " << mixed;
            }
            if (!burstQueued) {
                ASSERT_EQ(p->EndPassed, toneHeard ? 1 : 0) << "at frame " << mixed;
            } else if (burstAt >= 0) {
                ASSERT_EQ(p->EndPosition, (burstAt + 960) * 4 % p->BufferSize) << "at frame " << mixed;
                ASSERT_EQ(p->EndPassed, burstHeard ? 1 : 0) << "at frame " << mixed;
            }
            const std::vector<float> block = MixFloats(kBlock);
            out.insert(out.end(), block.begin(), block.end());
        }
        ASSERT_GT(burstAt, kToneFrames) << "the burst follows the tone after a gap of silence";
        ASSERT_EQ(p->EndPassed, 1);
        for (size_t i = 0; i < burst.size(); i++)
            expected[size_t(burstAt) * 2 + i] = float(burst[i]) / 32768.0f;
        ASSERT_EQ(out.size(), expected.size());
        for (size_t i = 0; i < out.size(); i++)
            ASSERT_NEAR(out[i], expected[i], 1e-6) << "frame " << i / 2 << (i % 2 ? " right" : " left");
        Handle_Delete(h, 0, 0);
    }
}

// Each sample type reaches the mixer as the mixer reads it, mono on both sides, and the
// silence after the data is the type's own (8-bit 127 is a step below the mixer's zero).
TEST_F(NmSoftSoundPlayer, EverySampleTypePlaysThroughTheMixerWithItsOwnSilence)
{
    struct Case {
        int channels, bits, isFloat;
    };
    const Case cases[] = {{1, 8, 0}, {2, 8, 0}, {1, 16, 0}, {2, 32, 1}, {1, 32, 1}};
    constexpr int kFrames = 2000;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits << (c.isFloat ? " float" : ""));
        const int h = MakePlayer(c.channels, c.bits, kRate, c.isFloat);
        ASSERT_NE(h, -1);
        SOFTSOUND_HANDLE_DATA *p = Player(h);
        const int values = kFrames * c.channels;
        std::vector<float> heard(static_cast<size_t>(values));  // what the mixer makes of each value
        std::vector<uint8_t> bytes(size_t(values) * size_t(c.bits / 8));
        for (int i = 0; i < values; i++) {
            const double x = 0.6 * std::sin(i * 0.01 + c.channels) + (i % 7 == 0 ? 0.5 : 0.0);
            if (c.bits == 8) {
                bytes[size_t(i)] = uint8_t(128 + std::lround(x * 120));
                heard[size_t(i)] = float(257 * bytes[size_t(i)] - 32768) / 32768.0f;
            } else if (c.bits == 16) {
                const int16_t v = int16_t(std::lround(x * 30000));
                std::memcpy(&bytes[size_t(i) * 2], &v, 2);
                heard[size_t(i)] = float(v) / 32768.0f;
            } else {
                const float v = float(x);  // up to 1.1: clamped by the mixer
                std::memcpy(&bytes[size_t(i) * 4], &v, 4);
                const float t = std::trunc(v * 32768.0f);
                heard[size_t(i)] = (t > 32767.0f ? 32767.0f : t) / 32768.0f;
            }
        }
        Feed(p, bytes);
        Start(p);
        std::vector<float> out;
        for (int mixed = 0; mixed < 2 * kFrames; mixed += kBlock) {
            ASSERT_EQ(SoftSound_ProcessAllPlayers(), 0);
            const std::vector<float> block = MixFloats(kBlock);
            out.insert(out.end(), block.begin(), block.end());
        }
        const float silence = c.bits == 8 ? float(257 * 127 - 32768) / 32768.0f : 0.0f;
        for (int f = 0; f < 2 * kFrames; f++) {
            for (int side = 0; side < 2; side++) {
                const int channel = c.channels == 1 ? 0 : side;
                const float want = f < kFrames ? heard[size_t(f * c.channels + channel)] : silence;
                ASSERT_NEAR(out[size_t(f) * 2 + size_t(side)], want, 1e-6) << "frame " << f << " side " << side;
            }
        }
        Handle_Delete(h, 0, 0);
    }
}

// ---- Pause, deletion and the list walk -----------------------------------------------------

TEST_F(NmSoftSoundPlayer, PauseAndResumeRestartExactlyThePlayersThatPlayed)
{
    const int playing = MakePlayer(2, 16, kRate);
    const int stopped = MakePlayer(2, 16, kRate);
    const int inactive = MakePlayer(1, 16, kRate);
    SOFTSOUND_HANDLE_DATA *a = Player(playing), *b = Player(stopped), *c = Player(inactive);
    Start(a);
    b->Active = 1;
    ASSERT_EQ(SoundBuf_Play(&c->Buffer, 1), 0);

    ASSERT_EQ(SoftSound_PauseAllPlayers(1), 0);
    EXPECT_EQ(SoundBuf_IsPlaying(&a->Buffer), 0);
    EXPECT_EQ(SoundBuf_IsPlaying(&c->Buffer), 0);
    EXPECT_EQ(a->Paused, 1);
    EXPECT_EQ(a->WasPlaying, 1);
    EXPECT_EQ(b->Paused, 1);
    EXPECT_EQ(b->WasPlaying, 0);
    EXPECT_EQ(c->WasPlaying, 1);
    // A second pause finds every player paused and forgets nothing.
    ASSERT_EQ(SoftSound_PauseAllPlayers(1), 0);
    EXPECT_EQ(a->WasPlaying, 1);

    // The player that was stopped from outside (no longer active) stays stopped.
    c->Active = 0;
    ASSERT_EQ(SoftSound_PauseAllPlayers(0), 0);
    EXPECT_EQ(SoundBuf_IsPlaying(&a->Buffer), 1);
    EXPECT_EQ(a->Buffer.loop, 1) << "with its own loop flag";
    EXPECT_EQ(SoundBuf_IsPlaying(&b->Buffer), 0);
    EXPECT_EQ(SoundBuf_IsPlaying(&c->Buffer), 0);
    for (const SOFTSOUND_HANDLE_DATA *p : {a, b, c})
        EXPECT_EQ(p->Paused, 0);
}

TEST_F(NmSoftSoundPlayer, APlayerDeletedWhilePlayingLeavesTheMixerAndTheListAndFreesAll)
{
    const int blocksBefore = Memory_GetBlockCount();
    const int h = MakePlayer(2, 16, kRate);
    SOFTSOUND_HANDLE_DATA *p = Player(h);
    Feed(p, NimbalTest::StereoTone(20000, kRate, 440, 440, 0.5));
    Start(p);
    ASSERT_EQ(SoftSound_ProcessAllPlayers(), 0);
    const std::vector<float> playingBlock = MixFloats(kBlock);
    EXPECT_NE(playingBlock[0], 0.0f);
    const SOUND_BUFFER_DATA *buffer = &p->Buffer;
    ASSERT_TRUE(InMixList(buffer));

    ASSERT_EQ(Handle_Delete(h, 0, 0), 0);
    EXPECT_FALSE(InPlayerList(h));
    EXPECT_FALSE(InMixList(buffer));
    EXPECT_EQ(SoftSound_ProcessAllPlayers(), 0);
    for (float v : MixFloats(kBlock))
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore) << "ring, buffer and record are freed";
}

// The sound thread steps players and the mixer pulls blocks while the main thread makes,
// feeds and deletes playing players: the walk holds the SoftSound lock that deletion holds.
TEST_F(NmSoftSoundPlayer, StepsOnAnotherThreadMeetNoPlayerBeingDeleted)
{
    const int blocksBefore = Memory_GetBlockCount();
    std::atomic<bool> done{false};
    std::atomic<int> steps{0};
    std::thread service([&] {
        std::vector<float> block(size_t(kBlock) * 2);
        while (!done.load()) {
            SoftSound_ProcessAllPlayers();
            Sound_MixSelfMixedBuffers(block.data(), block.data() + 1, 8, kBlock);
            steps++;
        }
    });
    const std::vector<int16_t> tone = NimbalTest::StereoTone(3000, kRate, 440, 440, 0.5);
    for (int round = 0; round < 200; round++) {
        const int h = MakePlayer(2, 16, kRate);
        ASSERT_NE(h, -1);
        Feed(Player(h), tone);
        Start(Player(h));
        const int seen = steps.load();
        while (steps.load() < seen + 2)
            std::this_thread::yield();
        ASSERT_EQ(Handle_Delete(h, 0, 0), 0);
    }
    done = true;
    service.join();
    EXPECT_EQ(SoundState.SoftPlayerList.Head.Next, &SoundState.SoftPlayerList.Tail);
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore);
    EXPECT_EQ(Memory_CheckHeaps(), 0);
}
