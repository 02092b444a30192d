// Music mode through DirectMusic: the performance's audio set-up opens a DirectSound object of
// its own, which then makes the engine's sound buffers; where DirectMusic cannot be made, the
// output start-up says so and goes on without music mode. Either way a tone plays and the
// engine shuts down without leaks.
#include <gtest/gtest.h>

#include <windows.h>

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

TEST(NmSoundDMusic, MusicModeStartsDirectMusicOrFallsBack)
{
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    SetMainWindowTitleW(L"NmSoundDMusicTest");
    NimbalTest::WriteTestFile(L"tone.wav", NimbalTest::MakeWaveFile(NimbalTest::WaveSpec(),
                                                                     NimbalTest::Pcm16Bytes(NimbalTest::StereoTone(
                                                                         4410, 44100, 440, 660, 0.5))));
    for (const int mode : {2, 1}) {
        SCOPED_TRACE(mode);
        const size_t logStart = NimbalTest::EngineLog().size();
        ASSERT_EQ(Sound_SetOutputChoice_Win(mode, 0, 0, 1), 0);
        ASSERT_EQ(InitializeEngine(), 0);
        const std::string log = NimbalTest::EngineLog().substr(logStart);
        ASSERT_NE(log.find("DirectSound8 の初期化を行います\r\n"), std::string::npos) << log.substr(0, 400);
        EXPECT_EQ(SoundOutputState.useXAudio2, 0) << "music mode leaves XAudio2 out";
        if (SoundOutputState.midiMode == mode) {
            // DirectMusic's DirectSound object serves the buffers.
            EXPECT_NE(Sound_GetBufferBackend_Win(), nullptr);
            EXPECT_EQ(SoundOutputState.SelfMixEnabled, 0);
            EXPECT_EQ(log.find("WASAPI"), std::string::npos);
            EXPECT_EQ(log.find("DirectSound の初期化を行います"), std::string::npos);
        } else {
            EXPECT_EQ(SoundOutputState.midiMode, 0);
            EXPECT_NE(log.find("前バージョンでの初期化処理に移ります\r\n"), std::string::npos);
            EXPECT_NE(log.find("WASAPI の初期化は正常に終了しました"), std::string::npos);
        }
        const int handle = LoadSoundFile("tone.wav", 1, -1);
        ASSERT_NE(handle, -1);
        EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
        EXPECT_TRUE(NimbalTest::WaitFor([&] { return CheckSoundHandlePlaying(handle) == 0; })) << "the tone ends by itself";
        EXPECT_EQ(ShutdownEngine(), 0);
        EXPECT_EQ(Sound_IsSystemReady_Win(), 0);
        Sound_SetOutputChoice_Win(0, 0, 0, 0);
        NimbalTest::ExpectNoLeaks();
    }
}
