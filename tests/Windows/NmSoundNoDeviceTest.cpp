// The engine on a machine without an audio device (this program's ALSA configuration has
// none): WASAPI and then DirectSound fail, the engine runs on silently, every sound call says
// -1, and nothing leaks. Started and stopped twice in one process, the second time with waveOut
// chosen, which fails and falls back without keeping anything.
#include <gtest/gtest.h>

#include <string>

#include "Nimbal.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"
#include "NmWindow.h"

using namespace Nimbal;

TEST(NmSoundNoDevice, TheEngineRunsSilentlyWithoutAnOutput)
{
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    SetMainWindowTitleW(L"NmSoundNoDeviceTest");
    NimbalTest::WriteTestFile(L"tone.wav", NimbalTest::MakeWaveFile(NimbalTest::WaveSpec(),
                                                                     NimbalTest::Pcm16Bytes(NimbalTest::StereoTone(
                                                                         441, 44100, 440, 440, 0.5))));
    for (int round = 0; round < 2; round++) {
        const size_t logStart = round == 0 ? 0 : NimbalTest::ReadTestFile("Log.txt").size();
        if (round == 1) {
            ASSERT_EQ(Sound_SetOutputChoice_Win(0, 0, 1, 0), 0);
        }
        ASSERT_EQ(InitializeEngine(), 0) << "a missing device does not stop the engine";
        EXPECT_EQ(Sound_IsSystemReady_Win(), 0);
        EXPECT_EQ(SoundOutputState.useWaveOut, 0) << "a failed choice clears its setting";
        EXPECT_EQ(SoundOutputState.SelfMixEnabled, 0);
        EXPECT_EQ(SoundOutputState.outputObject, nullptr) << "the failed DirectSound object is not kept";
        EXPECT_EQ(LoadSoundFile("tone.wav", 3, -1), -1);
        EXPECT_EQ(PlaySoundHandle(0x0C000000, NM_PLAYTYPE_BACK, 1), -1);
        EXPECT_EQ(CheckSoundHandlePlaying(0x0C000000), -1);
        EXPECT_EQ(ChangeSoundHandleVolume(128, 0x0C000000), -1);
        for (int frame = 0; frame < 5; frame++)
            EXPECT_EQ(ProcessWindowMessages(), 0);
        EXPECT_EQ(ShutdownEngine(), 0);

        // WASAPI, once given up, is not tried again in this process.
        const std::string log = NimbalTest::ReadTestFile("Log.txt");
        if (round == 0) {
            NimbalTest::ExpectInOrder(log, logStart, {"WASAPI の初期化を行います\r\n", "IMMDevice の取得に失敗しました\r\n"});
        } else {
            EXPECT_EQ(log.find("WASAPI", logStart), std::string::npos);
            NimbalTest::ExpectInOrder(log, logStart,
                          {"MME waveOut の初期化を行います\r\n", "遅延時間           : 33.333 ms",
                           "waveOutOpen が失敗しました\r\n", "DirectSound の初期化を行います\r\n"});
        }
        NimbalTest::ExpectInOrder(log, logStart,
                      {"DirectSound の初期化を行います\r\n",
                       "DirectSound インターフェースの取得を行います....  成功\r\n",
                       "引き続きインターフェースの初期化処理...  初期化に失敗しました\r\n", "エラーコード 80070057",
                       ":Nimbalの初期化処理終了\r\n", "サウンド関連の終了処理... 完了\r\n", "Alloc memory dump\r\n"});
        const std::string leaks = log.substr(log.rfind("Alloc memory dump"));
        EXPECT_NE(leaks.find("Alloc num:0"), std::string::npos) << leaks;
        EXPECT_EQ(log.find("DirectSound の終了処理", logStart), std::string::npos) << "nothing was opened to close";
    }
}
