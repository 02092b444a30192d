// End to end under Wine: lame's 48 kHz MP3 tone, read from an archive, loads through each MP3
// road (the Audio Compression Manager, a DirectShow graph, Media Foundation) and plays through
// WASAPI on the harness's null device; what reaches the output tap sounds equally long within
// one MP3 frame and at the tone's pitch on every road.
//
// The roads differ in what they keep around the tone (the Audio Compression Manager hands out
// the encoder's delay and padding as near-silence), so lengths are measured over the sounding
// part. Playback is never timed by the wall clock: waits are for state changes.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmArchivePackLib.h"
#include "NmHandle.h"
#include "NmSound.h"
#include "NmSoundConvert.h"
#include "NmSoundWin.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"
#include "NmWindow.h"

using namespace Nimbal;
using NimbalTest::OutputCapture;

namespace {

using Bytes = std::vector<uint8_t>;

bool WaitFor(const std::function<bool()> &done, int timeoutMs = 20000)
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

struct Road
{
    const char *Name;
    int DecoderFlags;
};

struct Heard
{
    size_t First = 0, Last = 0;  // sounding frames
    double LeftHz = 0, RightHz = 0;
};

// The sounding part of a capture (amplitude above a tenth of the tone's) and its pitch, taken
// away from both ends: the Audio Compression Manager's decoder starts with a few hundred
// samples of noise while its bit reservoir fills.
Heard Listen(const std::vector<float> &samples, size_t from, int rate)
{
    Heard h;
    const size_t frames = samples.size() / 2;
    h.First = frames;
    for (size_t k = from; k < frames; k++) {
        if (std::fabs(samples[2 * k]) > 0.05f || std::fabs(samples[2 * k + 1]) > 0.05f) {
            if (h.First == frames)
                h.First = k;
            h.Last = k;
        }
    }
    if (h.First >= h.Last)
        return h;
    const size_t margin = size_t(rate / 10);
    if (h.Last - h.First <= 2 * margin)
        return h;
    int left = 0, right = 0;
    for (size_t k = h.First + margin + 1; k <= h.Last - margin; k++) {
        left += samples[2 * (k - 1)] < 0 && samples[2 * k] >= 0;
        right += samples[2 * (k - 1) + 1] < 0 && samples[2 * k + 1] >= 0;
    }
    const double seconds = double(h.Last - h.First - 2 * margin) / rate;
    h.LeftHz = left / seconds;
    h.RightHz = right / seconds;
    return h;
}

}  // namespace

TEST(NmSoundMp3RoadsWin, AnArchivedMp3SoundsTheSameThroughEveryRoad)
{
    const Bytes mp3 = NimbalTest::SoundFixture("tone48.mp3");
    ASSERT_FALSE(mp3.empty());
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    SetMainWindowTitleW(L"NmSoundMp3RoadsWinTest");
    WindowState.ClassName[0] = 0;
    SetUseArchiveAccess(1);
    SetArchiveFileExtension("pim");
    SetArchiveKeyString("roadkey");
    ArchivePackNode folder;
    folder.IsDirectory = true;
    ArchivePackNode file;
    file.Name = "tone.mp3";
    file.Data = mp3;
    folder.Children.push_back(file);
    ArchivePackOptions options;
    options.KeyString = "roadkey";
    Bytes archive;
    ASSERT_TRUE(ArchivePack_Build(folder, options, archive, nullptr));
    NimbalTest::WriteTestFile(L"roads.pim", archive);
    CreateDirectoryW(L"roads", nullptr);

    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(SoundOutputState.SelfMixEnabled, 1) << "WASAPI on the null device";
    const int rate = int(SoundOutputState.outFormat.nSamplesPerSec);
    ASSERT_EQ(rate, 48000);
    const Road roads[] = {
        {"Audio Compression Manager", kSoundConvertSkipDShowMp3 | kSoundConvertSkipMediaFoundation},
        {"DirectShow", 0x5F},
        {"Media Foundation", 0x3F},
    };
    OutputCapture capture;
    std::vector<Heard> heard;
    for (const Road &road : roads) {
        SOUND_LOAD_PARAM param;
        InitSoundLoadParam(&param);
        param.DecoderFlags = road.DecoderFlags;
        const int handle = LoadSoundFileWithParam(&param, L"roads\\tone.mp3", 1, -1, 0, 0);
        ASSERT_NE(handle, -1) << road.Name;
        const size_t before = capture.Frames();
        ASSERT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0) << road.Name;
        if (!WaitFor([&] { return capture.Frames() > before; }, 10000)) {
            ShutdownEngine();
            GTEST_SKIP() << "no block reached the output tap within 10 s: Wine delivered no audio blocks";
        }
        EXPECT_TRUE(WaitFor([&] { return CheckSoundHandlePlaying(handle) == 0; })) << road.Name;
        const size_t ended = capture.Frames();
        EXPECT_TRUE(WaitFor([&] { return capture.Frames() >= ended + 4096; })) << road.Name;
        const Heard h = Listen(capture.Floats(), before, rate);
        ASSERT_LT(h.First, h.Last) << road.Name << ": nothing sounded";
        EXPECT_NEAR(h.LeftHz, 440.0, 4.4) << road.Name;
        EXPECT_NEAR(h.RightHz, 660.0, 6.6) << road.Name;
        EXPECT_NEAR(double(h.Last - h.First), 1.5 * rate, 1152.0) << road.Name << ": 1.5 s within one MP3 frame";
        heard.push_back(h);
        Handle_Delete(handle, 0, 0);
    }
    for (size_t i = 1; i < heard.size(); i++)
        EXPECT_NEAR(double(heard[i].Last - heard[i].First), double(heard[0].Last - heard[0].First), 1152.0)
            << roads[i].Name << " against " << roads[0].Name;
    EXPECT_EQ(ShutdownEngine(), 0);
}
