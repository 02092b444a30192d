// Damaged sound files loaded at once and on the loader threads, as memory sounds and as streams,
// with the engine on the software renderer, Direct3D 9 and Direct3D 11 (on the device-less sound
// output): every load fails (a queued one deletes its handle), every queued load settles, and the
// engine shuts down. A file that one of the engine's own readers knows by its first bytes (RIFF
// WAVE, Ogg pages, MPEG audio frames) and refuses is never offered to DirectShow or Media
// Foundation and its refusal is logged; an Ogg stream whose first page is not whole or fails its
// checksum is such a file, whatever it carries. Content without an MPEG audio frame is never
// offered to the DirectShow MP3 graph.
#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmGraphicsBackend.h"
#include "NmHandle.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmWinAPI.h"
#include "Nimbal.h"

#include "NmTestCodecs.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestHangGuard.h"
#include "NmTestLog.h"
#include "NmTestRenderers.h"
#include "NmTestSound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// Rounds of the hang guard (a tenth of a second each) for one load, and rounds of serving the
// engine (a millisecond's sleep each) for the queued loads to settle: far beyond what a refused
// file takes, short of the runner's time-out.
constexpr int kGuardRounds = 600;
constexpr int kSettleRounds = 30000;

// The platform's decoders are reached through the system table: the DirectShow graph's objects
// through CoCreateInstance, Media Foundation's through its source reader.
std::atomic<int> ComObjects{0}, MfReaders{0};
decltype(WinApi.CoCreateInstance) RealCoCreateInstance;
decltype(WinApi.MFCreateSourceReaderFromByteStream) RealCreateReader;

HRESULT WINAPI CountedCoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *out)
{
    ++ComObjects;
    return RealCoCreateInstance(clsid, outer, context, iid, out);
}

HRESULT WINAPI CountedCreateReader(IMFByteStream *stream, IMFAttributes *attributes, IMFSourceReader **reader)
{
    ++MfReaders;
    return RealCreateReader(stream, attributes, reader);
}

using NimbalTest::Put16;
using NimbalTest::Put32;

// A tone WAVE (16-bit stereo 44.1 kHz, 18-byte format chunk at offset 20) with fields changed.
Bytes Wave(const std::function<void(Bytes &)> &change)
{
    Bytes b = NimbalTest::MakeWaveFile(NimbalTest::WaveSpec(),
                                       NimbalTest::Pcm16Bytes(NimbalTest::StereoTone(2000, 44100, 440, 660, 0.5)));
    change(b);
    return b;
}

Bytes Cut(Bytes b, size_t size)
{
    b.resize(size);
    return b;
}

struct BadFile
{
    const char *Name;
    Bytes Content;
    bool Claimed;  // known by its first bytes to one of the engine's readers, which refuses it
};

std::vector<BadFile> BadFiles()
{
    const std::vector<int16_t> tone = NimbalTest::StereoTone(9600, 48000, 440, 660, 0.5);
    const Bytes vorbis = NimbalTest::MakeOggVorbis(tone, 2, 48000);
    const Bytes opus = NimbalTest::MakeOggOpus(tone, 2);
    const Bytes mp3 = NimbalTest::SoundFixture("tone44.mp3");
    Bytes vorbisBlocks = vorbis;
    vorbisBlocks[28 + 28] = 0;  // block sizes of 1 sample in the identification header
    NimbalTest::SetOggPageChecksum(vorbisBlocks);
    Bytes opusNoChannels = opus;
    opusNoChannels[28 + 9] = 0;
    NimbalTest::SetOggPageChecksum(opusNoChannels);
    // A compressed format (MPEG Layer 3 in WAVE) the Audio Compression Manager would be asked about.
    Bytes compressed = Wave([](Bytes &b) { Put16(b, 20, 0x55); });
    Put32(compressed, 24, 0xFFFFFFFFu);
    // Ogg pages whose first one is damaged: a checksum byte changed, and the first packet's
    // codec byte changed (the stream then announces no codec of the engine's).
    Bytes badChecksum = vorbis;
    badChecksum[22] ^= 0x5A;
    Bytes noCodec = vorbis;
    noCodec[28] = 0x80;
    // A page head that announces the first page of a stream, then junk.
    const auto pageHeadThenJunk = [](uint32_t seed) {
        Bytes b = {'O', 'g', 'g', 'S', 0x00, 0x02, 0x00, 0x00};
        const Bytes junk = NimbalTest::RandomBytes(337, seed);
        b.insert(b.end(), junk.begin(), junk.end());
        return b;
    };
    return {
        {"rate-all-ones.wav", Wave([](Bytes &b) { Put32(b, 24, 0xFFFFFFFFu); }), true},
        {"rate-zero.wav", Wave([](Bytes &b) { Put32(b, 24, 0); }), true},
        {"rate-past-outputs.wav", Wave([](Bytes &b) { Put32(b, 24, 200001); }), true},
        {"no-channels.wav", Wave([](Bytes &b) { Put16(b, 22, 0); }), true},
        {"no-block-size.wav", Wave([](Bytes &b) { Put16(b, 32, 0); }), true},
        {"compressed-rate-all-ones.wav", compressed, true},
        {"cut-before-format.wav", Cut(Wave([](Bytes &) {}), 16), true},
        {"cut-in-format.wav", Cut(Wave([](Bytes &) {}), 30), true},
        {"no-data-chunk.wav", Cut(Wave([](Bytes &) {}), 38), true},
        {"cut-after-identification.ogg", Cut(vorbis, NimbalTest::OggPageEnd(vorbis)), true},
        {"bad-block-sizes.ogg", vorbisBlocks, true},
        {"cut-after-head.opus", Cut(opus, NimbalTest::OggPageEnd(opus)), true},
        {"no-channels.opus", opusNoChannels, true},
        {"bad-first-checksum.ogg", badChecksum, true},
        {"first-packet-of-no-codec.ogg", noCodec, true},
        {"page-head-then-junk-1.ogg", pageHeadThenJunk(8301), true},
        {"page-head-then-junk-2.ogg", pageHeadThenJunk(8302), true},
        {"page-head-then-junk-3.ogg", pageHeadThenJunk(8303), true},
        {"page-head-cut.ogg", Cut(vorbis, 20), true},
        {"cut-in-first-frame.mp3", Cut(mp3, 200), true},
        {"no-frame.mp3", Bytes(3000, 0x55), false},
    };
}

constexpr const char *kRefused = "壊れているか再生できない";

// Each file is loaded as a memory sound and as a stream from its copy in memory (a stream from
// the file opens its decoder the same way).
struct SoundDataType
{
    const char *Name;
    int DataType;
};
constexpr SoundDataType kDataTypes[] = {{"memory", 0}, {"stream", 2}};

}  // namespace

TEST(NmSoundBadFile, DamagedFilesFailAtOnceAndQueuedOnEveryRenderer)
{
    const std::vector<BadFile> files = BadFiles();
    ASSERT_FALSE(files.empty());
    for (const BadFile &file : files)
        NimbalTest::WriteTestFile(std::wstring(file.Name, file.Name + std::strlen(file.Name)), file.Content);
    WinApi_EnsureLoaded();
    RealCoCreateInstance = WinApi.CoCreateInstance;
    RealCreateReader = WinApi.MFCreateSourceReaderFromByteStream;
    ASSERT_NE(RealCreateReader, nullptr);

    for (const NimbalTest::TestRenderer &renderer : NimbalTest::kTestRenderers) {
        SCOPED_TRACE(renderer.Name);
        Sound_SetTestOutput_Win(2, 48000, 16, 16, 0);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(renderer, L"NmSoundBadFileTest"));
        WinApi.CoCreateInstance = CountedCoCreateInstance;
        WinApi.MFCreateSourceReaderFromByteStream = CountedCreateReader;
        const int liveBefore = HandleTypeTable[HANDLE_TYPE_SOUND].LiveCount;
        for (const BadFile &file : files) {
            const std::wstring path(file.Name, file.Name + std::strlen(file.Name));
            for (const int queued : {0, 1}) {
                for (const SoundDataType &type : kDataTypes) {
                    const std::string row =
                        std::string(renderer.Name) + ", " + file.Name + ", " + type.Name + (queued ? ", queued" : "");
                    SCOPED_TRACE(row);
                    NimbalTest::LogCapture log(L"BadSoundLog.txt");
                    ComObjects = 0;
                    MfReaders = 0;
                    int handle;
                    bool settled;
                    {
                        NimbalTest::HangGuard guard(row, kGuardRounds);
                        SOUND_LOAD_PARAM param;
                        InitSoundLoadParam(&param);
                        param.DataType = type.DataType;
                        handle = LoadSoundFileWithParam(&param, path.c_str(), 3, -1, queued, 0);
                        settled = NimbalTest::SettleQueuedLoads(kSettleRounds);
                    }
                    EXPECT_TRUE(settled) << "every queued load ends";
                    if (queued) {
                        EXPECT_NE(handle, -1) << "a queued load hands out its handle at once";
                        EXPECT_EQ(CheckSoundHandlePlaying(handle), -1) << "the failed load's handle is deleted";
                    } else {
                        EXPECT_EQ(handle, -1);
                    }
                    if (file.Claimed) {
                        EXPECT_EQ(ComObjects.load(), 0) << "not offered to DirectShow";
                        EXPECT_EQ(MfReaders.load(), 0) << "not offered to Media Foundation";
                        EXPECT_NE(log.Text().find(kRefused), std::string::npos) << log.Text();
                    } else {
                        EXPECT_EQ(ComObjects.load(), 0) << "without an MPEG audio frame, not offered to the MP3 graph";
                    }
                }
            }
        }
        EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SOUND].LiveCount, liveBefore);
        WinApi.CoCreateInstance = RealCoCreateInstance;
        WinApi.MFCreateSourceReaderFromByteStream = RealCreateReader;
        {
            NimbalTest::HangGuard guard(std::string(renderer.Name) + ", shut-down", kGuardRounds);
            EXPECT_EQ(ShutdownEngine(), 0);
        }
        Sound_SetTestOutput_Win(0, 0, 0, 0, 0);
    }
}
