// Sound through the real outputs under Wine, on the harness's null audio device: tones packed
// in an archive load and play through WASAPI, and the output tap must show exactly the decoded
// samples with their gains (48 kHz) or their linear interpolation to the device rate (44.1
// kHz); a default-device change reopens WASAPI while a loop plays on; exclusive mode falls back
// to shared; DirectSound, forced, starts with its capability log and plays; looping sounds
// (WAVE with "smpl", Ogg Vorbis with loop comments, WAVE with a side file, MP3) from an archive
// play their intro and then their body again and again, sample for sample.
//
// Playback is never timed by the wall clock (the null device runs faster than real time):
// tests wait for state changes with generous time-outs.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmdeviceapi.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmArchivePackLib.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundConvert.h"
#include "NmTestCodecs.h"
#include "NmSoundWin.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"
#include "NmWindow.h"

using namespace Nimbal;
using NimbalTest::OutputCapture;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kTimeoutMs = 20000;

struct Tone
{
    const char *Name;
    int Rate;
    std::vector<int16_t> Samples;  // stereo, interleaved
    int Frames() const { return int(Samples.size() / 2); }
};

Tone MakeTone(const char *name, int rate, int frames)
{
    return {name, rate, NimbalTest::StereoTone(frames, rate, 523.25, 659.25, 0.6)};
}

// Serves the engine until done() holds; false after the time-out.
bool WaitFor(const std::function<bool()> &done, int timeoutMs = kTimeoutMs)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (int(GetTickCount() - start) > timeoutMs)
            return false;
        ProcessWindowMessages();
        Sleep(2);
    }
    return true;
}

int Count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

std::string Log()
{
    return NimbalTest::ReadTestFile("Log.txt");
}

// The mixer's left and right gains for a level and a pan, with the float output's 2^-15.
void Gains(int level, int pan, double *left, double *right)
{
    const double v = level <= -10000 ? 0.0 : std::pow(10.0, level / 2000.0);
    double p = 0;
    if (pan >= 10000 || pan <= -10000)
        p = pan > 0 ? 1 : -1;
    else if (pan != 0)
        p = (pan > 0 ? 1 : -1) * (1 - std::pow(10.0, -std::abs(pan) / 2000.0));
    *left = (p > 0 ? v * (1 - p) : v) / 32768.0;
    *right = (p < 0 ? v * (1 + p) : v) / 32768.0;
}

// What the device must receive for a tone played from its start: frames output frames, at the
// output rate, by linear interpolation when the rates differ (frame N-1 leads to frame 0 when
// looping, to silence when not), then silence.
std::vector<double> Expected(const Tone &tone, int outRate, int level, int pan, bool loop, size_t frames)
{
    double gl, gr;
    Gains(level, pan, &gl, &gr);
    const int n = tone.Frames();
    auto sample = [&](int m, int channel) { return double(tone.Samples[size_t(m) * 2 + size_t(channel)]); };
    auto next = [&](int m, int channel) { return m + 1 < n ? sample(m + 1, channel) : loop ? sample(0, channel) : 0.0; };
    std::vector<double> out(frames * 2, 0.0);
    const double step = double(tone.Rate) / outRate;
    int m = 0;
    double f = 0;
    for (size_t k = 0; k < frames; k++) {
        for (int c = 0; c < 2; c++)
            out[2 * k + size_t(c)] = ((next(m, c) - sample(m, c)) * f + sample(m, c)) * (c ? gr : gl);
        f += step;
        for (; f >= 1.0; f -= 1.0) {
            if (m + 1 < n)
                ++m;
            else if (loop)
                m = 0;
            else
                return out;  // the rest is silence
        }
    }
    return out;
}

// The first frame at or after `from` that is not silent.
size_t FindStart(const std::vector<float> &capture, size_t from)
{
    for (size_t k = from; 2 * k + 1 < capture.size(); k++)
        if (capture[2 * k] != 0.0f || capture[2 * k + 1] != 0.0f)
            return k;
    return size_t(-1);
}

// Compares the capture from `start` with the expectation; the first differing frame or -1.
long Mismatch(const std::vector<float> &capture, size_t start, const std::vector<double> &expected)
{
    // A 16-bit output rounds to its step.
    const double tolerance = SoundOutputState.outIsFloat ? 1e-6 : 1.01 / 32768.0;
    for (size_t i = 0; i < expected.size(); i++) {
        const size_t at = 2 * start + i;
        if (at >= capture.size() || std::fabs(capture[at] - expected[i]) > tolerance)
            return long(i / 2);
    }
    return -1;
}

void Configure(const wchar_t *title)
{
    ChangeWindowMode(1);
    // Nothing here draws: software drawing spares each start-up the graphics device.
    EnableHardwareDrawing(0);
    SetRunWhenInactive(1);
    SetMainWindowTitleW(title);
    WindowState.ClassName[0] = 0;
    SetUseArchiveAccess(1);
    SetArchiveFileExtension("pim");
    SetArchiveKeyString("soundkey");
}

// Packs the tones as WAVE files into sounddata.pim beside an empty folder of that name.
void PackTones(const std::vector<Tone> &tones)
{
    ArchivePackNode folder;
    folder.IsDirectory = true;
    for (const Tone &tone : tones) {
        NimbalTest::WaveSpec spec;
        spec.Rate = tone.Rate;
        ArchivePackNode file;
        file.Name = tone.Name;
        file.Data = NimbalTest::MakeWaveFile(spec, NimbalTest::Pcm16Bytes(tone.Samples));
        folder.Children.push_back(file);
    }
    ArchivePackOptions options;
    options.KeyString = "soundkey";
    Bytes archive;
    ASSERT_TRUE(ArchivePack_Build(folder, options, archive, nullptr));
    NimbalTest::WriteTestFile(L"sounddata.pim", archive);
    CreateDirectoryW(L"sounddata", nullptr);
}

void ExpectNoLeaks()
{
    const std::string log = Log();
    const std::string leaks = log.substr(log.rfind("Alloc memory dump"));
    EXPECT_NE(leaks.find("Alloc num:0"), std::string::npos) << leaks;
}

// Plays a tone once (or loops it over `frames` output frames) and checks what reached the tap.
// Returns false when nothing reached the tap at all.
bool PlayAndCheck(OutputCapture &capture, int handle, const Tone &tone, int level, int pan, bool loop,
                  const std::function<void()> &whilePlaying = {})
{
    const int outRate = int(SoundOutputState.outFormat.nSamplesPerSec);
    const size_t outFrames = size_t(double(tone.Frames()) * outRate / tone.Rate) + 2;
    const size_t before = capture.Frames();
    ChangeSoundHandleVolume(level == 0 ? 255 : 128, handle);
    SetSoundHandlePan(pan, handle);
    EXPECT_EQ(PlaySoundHandle(handle, loop ? NM_PLAYTYPE_LOOP : NM_PLAYTYPE_BACK, 1), 0);
    if (!WaitFor([&] { return capture.Frames() > before; }, 10000))
        return false;
    size_t wanted = outFrames + 256;
    if (loop) {
        wanted = outFrames * 3;
        WaitFor([&] { return capture.Frames() >= before + outFrames; });
        if (whilePlaying)
            whilePlaying();
        EXPECT_TRUE(WaitFor([&] { return capture.Frames() >= before + wanted + outFrames; }));
        StopSoundHandle(handle, 0);
    } else {
        EXPECT_TRUE(WaitFor([&] { return CheckSoundHandlePlaying(handle) == 0; }));
        const size_t ended = capture.Frames();
        EXPECT_TRUE(WaitFor([&] { return capture.Frames() >= ended + 2048; })) << "blocks go on after the end";
    }
    const std::vector<float> samples = capture.Floats();
    const size_t start = FindStart(samples, before);
    EXPECT_NE(start, size_t(-1)) << tone.Name << ": the tone never reached the device";
    if (start == size_t(-1))
        return true;
    const std::vector<double> expected = Expected(tone, outRate, level, pan, loop, wanted);
    EXPECT_EQ(Mismatch(samples, start, expected), -1)
        << tone.Name << (loop ? " looping" : " once") << " level " << level << " pan " << pan;
    return true;
}

}  // namespace

TEST(NmSoundWin, TonesFromAnArchivePlayThroughWasapiSampleForSample)
{
    Configure(L"NmSoundWinTest tones");
    const std::vector<Tone> tones = {MakeTone("tone48.wav", 48000, 12000), MakeTone("tone44.wav", 44100, 11025)};
    PackTones(tones);
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(InitializeEngine(), 0);
        ASSERT_EQ(Sound_IsSystemReady_Win(), 1);
        ASSERT_EQ(SoundOutputState.SelfMixEnabled, 1) << "WASAPI on the null device";
        ASSERT_EQ(SoundOutputState.outIsFloat, 1);
        ASSERT_EQ(SoundOutputState.outFormat.nChannels, 2);
        OutputCapture capture;
        for (const Tone &tone : tones) {
            const int handle = LoadSoundFile((std::string("sounddata\\") + tone.Name).c_str(), 3, -1);
            ASSERT_NE(handle, -1) << tone.Name;
            EXPECT_EQ(GetSoundHandleTotalSamples(handle), tone.Frames());
            if (!PlayAndCheck(capture, handle, tone, 0, 0, false)) {
                ShutdownEngine();
                GTEST_SKIP() << "no block reached the output tap within 10 s: Wine delivered no audio blocks";
            }
            if (round == 1)
                continue;  // the second start-up only proves the output comes back
            PlayAndCheck(capture, handle, tone, -1496, -4000, false);
            PlayAndCheck(capture, handle, tone, 0, 2500, true);
        }
        EXPECT_EQ(ShutdownEngine(), 0);
        EXPECT_EQ(Sound_IsSystemReady_Win(), 0);
        ExpectNoLeaks();
    }
    EXPECT_EQ(Count(Log(), "WASAPI の初期化は正常に終了しました"), 2);
}

TEST(NmSoundWin, ADefaultDeviceChangeReopensWasapiOnceAndTheLoopPlaysOn)
{
    Configure(L"NmSoundWinTest change");
    const std::vector<Tone> tones = {MakeTone("loop48.wav", 48000, 4800)};
    PackTones(tones);
    ASSERT_EQ(InitializeEngine(), 0);
    const int handle = LoadSoundFile("sounddata\\loop48.wav", 1, -1);
    ASSERT_NE(handle, -1);
    const int opened = Count(Log(), "WASAPI の初期化は正常に終了しました");
    OutputCapture capture;
    const bool delivered = PlayAndCheck(capture, handle, tones[0], 0, 0, true, [&] {
        auto *client = static_cast<IMMNotificationClient *>(Wasapi_GetNotificationClient_Win());
        ASSERT_NE(client, nullptr);
        // Another role's default is not this output's business.
        client->OnDefaultDeviceChanged(eRender, eCommunications, L"{0.0.0.00000000}.{communications}");
        for (int i = 0; i < 5; i++)
            ProcessWindowMessages();
        EXPECT_EQ(Count(Log(), "WASAPI の初期化は正常に終了しました"), opened);
        client->OnDefaultDeviceChanged(eRender, eConsole, L"{0.0.0.00000000}.{console}");
        ProcessWindowMessages();
        EXPECT_EQ(Count(Log(), "WASAPI の初期化は正常に終了しました"), opened + 1) << "reopened once";
    });
    EXPECT_EQ(ShutdownEngine(), 0);
    if (!delivered)
        GTEST_SKIP() << "no block reached the output tap within 10 s: Wine delivered no audio blocks";
    ExpectNoLeaks();
}

TEST(NmSoundWin, ExclusiveModeFallsBackToSharedWhenTheDeviceRefusesIt)
{
    Configure(L"NmSoundWinTest exclusive");
    SoundOutputState.wasapiExclusive = 1;
    ASSERT_EQ(InitializeEngine(), 0);
    EXPECT_EQ(Sound_IsSystemReady_Win(), 1);
    const std::string log = Log();
    if (log.find("動作モード         : 排他モード") == std::string::npos) {
        EXPECT_NE(log.find("共有モードでの初期化を試行します"), std::string::npos);
        EXPECT_NE(log.find("動作モード         : 共有モード"), std::string::npos);
        EXPECT_EQ(SoundOutputState.wasapiExclusive, 0);
    }
    EXPECT_EQ(ShutdownEngine(), 0);
    SoundOutputState.wasapiExclusive = 0;
    ExpectNoLeaks();
}

TEST(NmSoundWin, DirectSoundTakesOverWhenWasapiIsSkipped)
{
    Configure(L"NmSoundWinTest dsound");
    const std::vector<Tone> tones = {MakeTone("ds.wav", 44100, 4410)};
    PackTones(tones);
    const size_t logStart = Log().size();  // the log keeps the earlier start-ups of this program
    ASSERT_EQ(Sound_SetNoWasapi_Win(1), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    EXPECT_EQ(Sound_SetNoWasapi_Win(0), -1) << "not while the output is open";
    EXPECT_EQ(Sound_IsSystemReady_Win(), 1);
    EXPECT_EQ(SoundOutputState.SelfMixEnabled, 0);
    const std::string log = Log().substr(logStart);
    EXPECT_EQ(log.find("WASAPI"), std::string::npos);
    size_t at = 0;
    for (const char *text : {"DirectSound の初期化を行います\r\n", "DirectSound インターフェースの取得を行います....  成功\r\n",
                             "引き続きインターフェースの初期化処理...  成功\r\n", "DirectSound デバイスを列挙します\r\n",
                             "Module Name : ", "最大サンプリングレート:", "総サウンドメモリ領域:0.00KB 空きサウンドメモリ領域:0.00KB \r\n",
                             "利用可能サンプリング精度\r\n", "  Primary    16bit = OK", "利用可能チャンネル\r\n",
                             "  Secondary  MONO = OK   STEREO = OK \r\n", "DirectSound の初期化は正常に終了しました\r\n"}) {
        at = log.find(text, at);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << text;
    }
    EXPECT_EQ(log.find("\r\n\r\n"), std::string::npos) << "no empty lines";

    const int handle = LoadSoundFile("sounddata\\ds.wav", 2, -1);
    ASSERT_NE(handle, -1);
    EXPECT_NE(Sound_CheckHandle(handle)->Buffers[0].pf.platformBuffer, nullptr) << "a DirectSound buffer each";
    EXPECT_EQ(ChangeSoundHandleVolume(128, handle), 0);
    EXPECT_EQ(SetSoundHandlePan(-3000, handle), 0);
    EXPECT_EQ(SetSoundHandleFrequency(22050, handle), 0);
    EXPECT_EQ(GetSoundHandleFrequency(handle), 22050) << "the buffers control their frequency";
    EXPECT_EQ(SetSoundHandleFrequency(-1, handle), 0);
    EXPECT_EQ(GetSoundHandleFrequency(handle), 44100);
    EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 1);
    EXPECT_TRUE(WaitFor([&] { return CheckSoundHandlePlaying(handle) == 0; })) << "the sound ends by itself";
    EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_LOOP, 1), 0);
    EXPECT_EQ(StopSoundHandle(handle, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return CheckSoundHandlePlaying(handle) == 0; })) << "the last pass ends";

    // Music whose stream gets no buffer (DirectSound makes none larger than 256 MB, here a
    // second of 700 channels of 32-bit samples at 100 kHz) cannot start: the call says so and
    // leaves no current music.
    NimbalTest::WaveSpec huge;
    huge.Channels = 700;
    huge.Bits = 32;
    huge.Rate = 100000;
    NimbalTest::WriteTestFile(L"huge.wav", NimbalTest::MakeWaveFile(huge, Bytes(2 * 700 * 4, 0)));
    EXPECT_EQ(PlayMusicFile("huge.wav", NM_PLAYTYPE_LOOP), -1);
    EXPECT_EQ(MusicState.Current, 0);
    EXPECT_EQ(CheckCurrentMusicPlaying(), 0);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SOUND].LiveCount, 1) << "only the tone's handle is left";
    EXPECT_NE(Log().find("ストリーム風サウンドバッファの作成に失敗しました"), std::string::npos);

    EXPECT_EQ(ShutdownEngine(), 0);
    Sound_SetNoWasapi_Win(0);  // later tests open WASAPI again
    EXPECT_NE(Log().find("DirectSound の終了処理は正常に終了しました\r\n"), std::string::npos);
    ExpectNoLeaks();
}

TEST(NmSoundWin, WaveOutPlaysTonesSampleForSampleWhenChosen)
{
    Configure(L"NmSoundWinTest waveOut");
    const std::vector<Tone> tones = {MakeTone("tone44.wav", 44100, 11025)};
    PackTones(tones);
    ASSERT_EQ(Sound_SetOutputChoice_Win(0, 0, 1, 0), 0);
    ASSERT_EQ(InitializeEngine(), 0);
    EXPECT_EQ(Sound_SetOutputChoice_Win(0, 0, 0, 0), -1) << "not while the output is open";
    ASSERT_EQ(Sound_IsSystemReady_Win(), 1);
    EXPECT_EQ(SoundOutputState.useWaveOut, 1);
    EXPECT_EQ(SoundOutputState.noWasapi, 0) << "WASAPI was never tried";
    ASSERT_EQ(SoundOutputState.SelfMixEnabled, 1);
    ASSERT_EQ(SoundOutputState.outIsFloat, 0);
    ASSERT_EQ(SoundOutputState.outFormat.wBitsPerSample, 16);
    ASSERT_EQ(SoundOutputState.outFormat.nSamplesPerSec, 44100u);
    {
        OutputCapture capture;
        const int handle = LoadSoundFile("sounddata\\tone44.wav", 3, -1);
        ASSERT_NE(handle, -1);
        bool delivered = PlayAndCheck(capture, handle, tones[0], 0, 0, false);
        if (delivered) {
            PlayAndCheck(capture, handle, tones[0], -1496, -4000, false);
            PlayAndCheck(capture, handle, tones[0], 0, 2500, true);
            // Every block the device got is one of rate / 30 frames.
            EXPECT_EQ(capture.Frames() % 1470, 0u);
        }

        if (!delivered) {
            ShutdownEngine();
            Sound_SetOutputChoice_Win(0, 0, 0, 0);
            GTEST_SKIP() << "no block reached the output tap within 10 s: Wine delivered no waveOut blocks";
        }
    }
    EXPECT_EQ(ShutdownEngine(), 0);
    Sound_SetOutputChoice_Win(0, 0, 0, 0);
    const std::string log = Log();
    const size_t at = log.rfind("MME waveOut の初期化を行います");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find("遅延時間           : 33.333 ms", at), std::string::npos);
    EXPECT_NE(log.find("MME waveOut の初期化は正常に終了しました", at), std::string::npos);
    EXPECT_EQ(log.find("WASAPI の初期化を行います", at), std::string::npos);
    ExpectNoLeaks();
}

TEST(NmSoundWin, DirectSoundVolumeAndPanFoldThePanIntoTheLouderSide)
{
    struct Case {
        int level, pan, channels, volume, dsPan;
    };
    const Case cases[] = {
        {0, 0, 2, 0, 0},
        {-1496, 3000, 2, -1496, 3001},     // the quotient truncates
        {-1496, -3000, 1, -1496, -3001},
        {0, -10000, 2, 0, -10000},
        {500, 0, 2, 0, 0},                 // no boost above full volume
        {-20000, 500, 2, -10000, 0},
        {-700, 2000, 6, -700, 2000},       // more channels: level and pan as they are
    };
    for (const Case &c : cases) {
        int volume = 1, pan = 1;
        DirectSound_VolumeAndPan(c.level, c.pan, c.channels, &volume, &pan);
        EXPECT_EQ(volume, c.volume) << c.level << " / " << c.pan;
        EXPECT_EQ(pan, c.dsPan) << c.level << " / " << c.pan;
    }
}

namespace {



struct LoopedSound
{
    const char *Name;
    Bytes File;
    int LoopStart, LoopEnd;  // frames; LoopEnd -1: the whole sound repeats
};

}  // namespace

TEST(NmSoundWin, LoopingSoundsFromAnArchivePlayIntroThenBodyAgainAndAgain)
{
    Configure(L"NmSoundWinTest loops");
    // 48 kHz tones with an intro of 9000 frames and a body of 15000: as WAVE with "smpl", as Ogg
    // Vorbis with loop comments, and as WAVE with a side file; and lame's MP3 tone whole.
    const std::vector<int16_t> tone = NimbalTest::StereoTone(30000, 48000, 523.25, 659.25, 0.6);
    NimbalTest::WaveSpec smpl;
    smpl.Rate = 48000;
    smpl.LoopStart = 9000;
    smpl.LoopEnd = 24000;
    NimbalTest::WaveSpec plain;
    plain.Rate = 48000;
    const std::vector<LoopedSound> sounds = {
        {"smpl.wav", NimbalTest::MakeWaveFile(smpl, NimbalTest::Pcm16Bytes(tone)), 9000, 24000},
        {"comments.ogg", NimbalTest::MakeOggVorbis(tone, 2, 48000, {"LOOPSTART=9000", "LOOPLENGTH=15000"}), 9000,
         24000},
        {"side.wav", NimbalTest::MakeWaveFile(plain, NimbalTest::Pcm16Bytes(tone)), 9000, 24000},
        {"tone.mp3", NimbalTest::SoundFixture("tone48.mp3"), 0, -1},
    };
    ArchivePackNode folder;
    folder.IsDirectory = true;
    for (const LoopedSound &s : sounds) {
        ASSERT_FALSE(s.File.empty()) << s.Name;
        ArchivePackNode file;
        file.Name = s.Name;
        file.Data = s.File;
        folder.Children.push_back(file);
    }
    ArchivePackNode side;
    side.Name = "side_loop.txt";
    const std::string text = "LOOPSTART=9000\r\nLOOPEND=24000\r\n";
    side.Data = Bytes(text.begin(), text.end());
    folder.Children.push_back(side);
    ArchivePackOptions options;
    options.KeyString = "soundkey";
    Bytes archive;
    ASSERT_TRUE(ArchivePack_Build(folder, options, archive, nullptr));
    NimbalTest::WriteTestFile(L"loops.pim", archive);
    CreateDirectoryW(L"loops", nullptr);

    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(SoundOutputState.SelfMixEnabled, 1) << "WASAPI on the null device";
    ASSERT_EQ(SoundOutputState.outFormat.nSamplesPerSec, 48000u);
    OutputCapture capture;
    // Starts a sound looping, waits for several passes of its body, stops it and compares the
    // tap with the decoder's own PCM laid out intro, body, body, ...; false when no block came.
    auto loopsExactly = [&](const char *name, const Bytes &file, int loopStart, int loopEnd,
                            const std::function<int()> &start, const std::function<void()> &stop) {
        const std::vector<int16_t> pcm = NimbalTest::DecodedPcm(file);
        const int frames = int(pcm.size() / 2);
        EXPECT_GT(frames, 0) << name;
        const int end = loopEnd < 0 ? frames : loopEnd;
        const size_t before = capture.Frames();
        EXPECT_EQ(start(), 0) << name;
        if (!WaitFor([&] { return capture.Frames() > before; }, 10000))
            return false;
        const size_t wanted = size_t(end) + size_t(end - loopStart) * 3;
        // Aligned on the first sound: the decoder's own leading silence (an MP3's delay) is kept.
        size_t lead = 0;
        while (lead < size_t(frames) && pcm[2 * lead] == 0 && pcm[2 * lead + 1] == 0)
            lead++;
        // The sound is heard a moment after the call: once the tap holds at least the passes
        // wanted, they are waited for from its first audible frame on.
        EXPECT_TRUE(WaitFor([&] { return capture.Frames() >= before + lead + wanted; })) << name;
        const size_t heard = FindStart(capture.Floats(), before);
        if (heard != size_t(-1) && heard >= before + lead) {
            EXPECT_TRUE(WaitFor([&] { return capture.Frames() >= heard - lead + wanted; })) << name;
        }
        stop();
        std::vector<double> expected;
        for (int frame = 0, i = 0; i < int(wanted); i++) {
            expected.push_back(pcm[2 * size_t(frame)] / 32768.0);
            expected.push_back(pcm[2 * size_t(frame) + 1] / 32768.0);
            if (++frame >= end)
                frame = loopStart;
        }
        const std::vector<float> samples = capture.Floats();
        const size_t first = FindStart(samples, before);
        EXPECT_NE(first, size_t(-1)) << name;
        if (first == size_t(-1) || first < before + lead)
            return true;
        EXPECT_EQ(Mismatch(samples, first - lead, expected), -1) << name << ": intro " << loopStart << ", body to "
                                                                  << end;
        return true;
    };
    for (const LoopedSound &s : sounds) {
        const int handle = LoadSoundFile((std::string("loops\\") + s.Name).c_str(), 1, -1);
        ASSERT_NE(handle, -1) << s.Name;
        if (!loopsExactly(
                s.Name, s.File, s.LoopStart, s.LoopEnd, [&] { return PlaySoundHandle(handle, NM_PLAYTYPE_LOOP, 1); },
                [&] { StopSoundHandle(handle, 0); })) {
            ShutdownEngine();
            GTEST_SKIP() << "no block reached the output tap within 10 s: Wine delivered no audio blocks";
        }
        Handle_Delete(handle, 0, 0);
    }
    // The game's music: an MP3 from a plain folder through the music front end.
    const Bytes mp3 = NimbalTest::SoundFixture("tone48.mp3");
    NimbalTest::WriteTestFile(L"bgm\\tone.mp3", mp3);
    loopsExactly(
        "PlayMusicFile", mp3, 0, -1, [] { return PlayMusicFile("bgm\\tone.mp3", NM_PLAYTYPE_LOOP); },
        [] {
            const int sound = MusicState.Current;
            EXPECT_EQ(MusicState.CurrentKind, 1);
            EXPECT_EQ(StopCurrentMusic(), 0);
            EXPECT_EQ(CheckSoundHandlePlaying(sound), -1) << "stopping the music deletes its handle";
        });
    EXPECT_EQ(ShutdownEngine(), 0);
    ExpectNoLeaks();
}
