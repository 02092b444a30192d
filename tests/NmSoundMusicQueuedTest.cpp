// Music loads queued on the loader threads that succeed: a public call on a handle whose load is
// still queued waits for the load and then answers from the file's whole image. The one loader
// thread is held meanwhile, so every call finds its load queued. The engine runs on the
// device-less test output.
#include "NmASyncLoad.h"
#include "NmHandle.h"
#include "NmSound.h"
#include "NmThread.h"
#include "Nimbal.h"

#include "NmTestFiles.h"
#include "NmTestHeldLoader.h"
#include "NmTestSound.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// Half a second of a stereo tone: the sequencer refuses a WAVE file, so it plays as a sound.
Bytes ToneWave()
{
    return NimbalTest::MakeWaveFile({}, NimbalTest::Pcm16Bytes(NimbalTest::StereoTone(22050, 44100, 440, 660, 0.5)));
}

struct CASE
{
    const wchar_t *File;
    const char *Operation;
    std::function<int(int handle)> Call;
    int Result;
    int CurrentPlaying;  // CheckCurrentMusicPlaying after the call
};

const CASE kCases[] = {
    {L"tone.wav", "PlayMusicHandle", [](int h) { return PlayMusicHandle(h, NM_PLAYTYPE_BACK); }, 0, 1},
    {L"tone.wav", "StopMusicHandle", [](int h) { return StopMusicHandle(h); }, 0, 0},
    {L"tone.wav", "CheckMusicHandlePlaying", [](int h) { return CheckMusicHandlePlaying(h); }, 0, 0},
    {L"damaged.wav", "PlayMusicHandle", [](int h) { return PlayMusicHandle(h, NM_PLAYTYPE_BACK); }, -1, 0},
    {L"damaged.wav", "StopMusicHandle", [](int h) { return StopMusicHandle(h); }, 0, 0},
    {L"damaged.wav", "CheckMusicHandlePlaying", [](int h) { return CheckMusicHandlePlaying(h); }, 0, 0},
};

class MusicQueued : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(NimbalTest::StartEngineOnTestOutput(L"NmSoundMusicQueuedTest"), 0); }
    static void TearDownTestSuite() { NimbalTest::EndEngineOnTestOutput(); }
};

}  // namespace

TEST_F(MusicQueued, ACallWaitsForTheQueuedLoadAndThenAnswers)
{
    NimbalTest::WriteTestFile(L"tone.wav", ToneWave());
    // It loads (a music load keeps the bytes), but neither the sequencer nor the decoders play it.
    NimbalTest::WriteTestFile(L"damaged.wav", NimbalTest::DamagedWave());
    const int musicBefore = HandleTypeTable[HANDLE_TYPE_MUSIC].LiveCount;
    const int soundsBefore = HandleTypeTable[HANDLE_TYPE_SOUND].LiveCount;

    ASyncLoad_SetActiveThreadCount(1);
    {
        NimbalTest::HeldLoader held;
        ASSERT_TRUE(held.Holding());
        for (const CASE &c : kCases) {
            SCOPED_TRACE(std::string(c.Operation) + " on " + std::string(c.File, c.File + std::wcslen(c.File)));
            const int handle = LoadMusicFileWithParam(c.File, 1);
            ASSERT_NE(handle, -1);
            ASSERT_EQ(Handle_IsASyncLoading(handle), 1) << "the held loader keeps the load queued";
            EXPECT_EQ(c.Call(handle), c.Result);
            EXPECT_EQ(Handle_IsASyncLoading(handle), 0) << "the call returned before the load ended";
            EXPECT_EQ(CheckCurrentMusicPlaying(), c.CurrentPlaying);
            StopCurrentMusic();
            Handle_Delete(handle, 0, 0);
        }
    }

    // The holding request may still be finishing: bounded.
    for (int round = 0; round < 30000 && ASyncLoad_GetPendingCount() != 0; round++) {
        ASyncLoad_ServeMainThreadCalls();
        Thread_SleepMs(1);
    }
    EXPECT_EQ(ASyncLoad_GetPendingCount(), 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_MUSIC].LiveCount, musicBefore);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SOUND].LiveCount, soundsBefore);
}
