// Loading sounds: the loop side file and its name, the WAVE image builder, and loads from
// files and memory images, direct and queued on the loader threads, with the engine running
// on the device-less test output.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmFile.h"
#include "NmFuzz.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"
#include "NmWindow.h"

using namespace Nimbal;
using NimbalTest::MakeWaveFile;
using NimbalTest::Pcm16Bytes;
using NimbalTest::WaveSpec;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds UTF-16 text led by its byte-order mark (FE FF for big-endian, FF FE for little-endian),
// then each code unit as two bytes in that order; u"L" big-endian gives FE FF 00 4C.
Bytes Utf16(const std::u16string &text, bool bigEndian)
{
    Bytes out = bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
    for (char16_t c : text) {
        out.push_back(uint8_t(bigEndian ? c >> 8 : c));
        out.push_back(uint8_t(bigEndian ? c : c >> 8));
    }
    return out;
}

// The string's bytes as they stand, with no terminator, so lengths passed on count only the text.
Bytes Text(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// A stereo 16-bit WAVE file of the given number of frames at the given rate, made from the tone
// helper's samples.
Bytes Tone(int frames, int rate)
{
    return MakeWaveFile([&] {
        WaveSpec spec;
        spec.Rate = rate;
        return spec;
    }(), Pcm16Bytes(NimbalTest::StereoTone(frames, rate, 440, 660, 0.5)));
}

// The engine's log file, read back after failed loads to find the messages they wrote.
std::string Log()
{
    return NimbalTest::ReadTestFile("Log.txt");
}

// The engine runs for the whole program, on the test output.
class NmSoundLoad : public testing::Test
{
protected:
    // The engine is started once for every test of this fixture and ended after the last one, so
    // handles made by earlier tests are still alive; tests count handles against a value taken at
    // their own start.
    static void SetUpTestSuite() { ASSERT_EQ(NimbalTest::StartEngineOnTestOutput(L"NmSoundLoadTest"), 0); }
    static void TearDownTestSuite() { NimbalTest::EndEngineOnTestOutput(); }
    // Serves the engine until the queued loads are done.
    static void FinishLoads()
    {
        // Up to 5000 passes with 1 ms sleeps while loads are pending, pumping window messages on
        // each so the engine can serve them; the pump after the loop handles what arrived on the
        // last pass or once the bound ran out.
        for (int i = 0; i < 5000 && ASyncLoad_GetPendingCount() > 0; i++) {
            ProcessWindowMessages();
            Sleep(1);
        }
        ProcessWindowMessages();
    }
};

}  // namespace

// Sound_ParseLoopText takes raw bytes and a length and gives start and end sample positions,
// returning 0 or -1.
TEST(NmSoundLoopFile, KeysAreReadFromTheTextInAnyOfItsEncodings)
{
    struct Case {
        Bytes text;
        int result;
        int64_t start, end;
    };
    // LOOPLENGTH gives the end as start plus length: 44100 + 88200 = 132300.
    const std::string plain = "LOOPSTART=44100\r\nLOOPLENGTH=88200\r\n";
    // Padded with spaces to 100000 bytes: the keys at the front are still found.
    Bytes longFile = Text("LOOPSTART=10\nLOOPEND=20\n");
    longFile.resize(100000, ' ');
    // 600 spaces ahead of the keys: the parser reads only a bounded front part, so these keys are
    // never reached and the case is refused.
    Bytes lateKeys(600, ' ');
    const Bytes late = Text("LOOPSTART=10\nLOOPEND=20\n");
    lateKeys.insert(lateKeys.end(), late.begin(), late.end());
    // A UTF-8 byte-order mark, EF BB BF, ahead of plain keys.
    Bytes utf8 = {0xEF, 0xBB, 0xBF};
    const Bytes body = Text("LOOPSTART=7\nLOOPEND=9\n");
    utf8.insert(utf8.end(), body.begin(), body.end());
    const Case cases[] = {
        {Text(plain), 0, 44100, 132300},
        {Utf16(u"LOOPSTART=44100\r\nLOOPLENGTH=88200\r\n", false), 0, 44100, 132300},
        {Utf16(u"LOOPSTART=44100\r\nLOOPLENGTH=88200\r\n", true), 0, 44100, 132300},
        {utf8, 0, 7, 9},
        {Text("LOOPSTART = 100\nLOOPEND=200"), 0, 100, 200},
        {Text("; x\nLOOPSTART=abc5\nLOOPEND=x9"), 0, 5, 9},     // the first digits after '='
        {longFile, 0, 10, 20},                                   // only the start is read
        {Text("Loop: LOOPSTART=1\nLOOPEND=5\n"), -1, 0, 0},      // "LOOPSTART" must be at the first 'L'
        {Text("LOOPSTART=500\nLOOPEND=500\n"), -1, 0, 0},        // start at or after the end
        {Text("LOOPSTART=600\nLOOPLENGTH=0\n"), -1, 0, 0},
        {Text("LOOPSTART=100"), -1, 0, 0},                       // nothing after the number
        {Text("LOOPSTART=100\nLOOPMID=5\n"), -1, 0, 0},
        {Text("LOOPSTART=100\nLOOPEND=\n"), -1, 0, 0},
        {Text("LOOPSTART=99999999999999999999999999\nLOOPEND=1\n"), -1, 0, 0},
        {lateKeys, -1, 0, 0},
        {Text("L="), -1, 0, 0},
    };
    // Case number, for telling failures apart.
    int index = 0;
    for (const Case &c : cases) {
        int64_t start = 0, end = 0;
        EXPECT_EQ(Sound_ParseLoopText(c.text.data(), int64_t(c.text.size()), &start, &end), c.result)
            << "case " << index;
        // Start and end are compared only on success; on refusal their contents are not checked.
        if (c.result == 0) {
            EXPECT_EQ(start, c.start) << "case " << index;
            EXPECT_EQ(end, c.end) << "case " << index;
        }
        ++index;
    }
}

// Each mutation either is refused (the lambda gives false) or must yield start below end, the rule
// the parser keeps for every text it accepts.
TEST(NmSoundLoopFile, FuzzedSideFilesAreReadSafely)
{
    // Plain, UTF-16 with its mark and UTF-8 with its mark: the parser decodes all three.
    const Bytes fixtures[] = {Text("LOOPSTART=44100\r\nLOOPLENGTH=88200\r\n"),
                              Utf16(u"LOOPSTART=10\nLOOPEND=20\n", true),
                              Bytes{0xEF, 0xBB, 0xBF, 'L', 'O', 'O', 'P', 'S', 'T', 'A', 'R', 'T', '=', '7', '\n',
                                    'L', 'O', 'O', 'P', 'E', 'N', 'D', '=', '9', '\n'}};
    // Each fixture gets its own seed, 77 upward.
    uint32_t seed = 77;
    for (const Bytes &fixture : fixtures) {
        NimbalTest::FuzzReader(fixture, 3000, seed++, [](const uint8_t *data, size_t size) {
            int64_t start = 0, end = 0;
            if (Sound_ParseLoopText(data, int64_t(size), &start, &end) != 0)
                return false;
            EXPECT_LT(start, end);
            return true;
        });
    }
}

// The side file's name is the path up to its last '.', or the whole path if it has none, followed
// by "_loop.txt"; "dir.old\\sound" thus becomes "dir_loop.txt". The size is in bytes: 3072 is the
// 1536 wide characters of the buffer, and 20 bytes hold "abcdef_lo" and its terminator.
TEST(NmSoundLoopFile, TheSideFileIsNamedFromTheLastDotOfThePath)
{
    struct Case {
        const wchar_t *path;
        int bytes;
        const wchar_t *name;
    };
    const Case cases[] = {
        {L"C:\\data\\bgm.ogg", 3072, L"C:\\data\\bgm_loop.txt"},
        {L"a.b.c", 3072, L"a.b_loop.txt"},
        {L"sound", 3072, L"sound_loop.txt"},
        {L"dir.old\\sound", 3072, L"dir_loop.txt"},  // the last '.' anywhere, as the format has it
        {L"abcdef.wav", 20, L"abcdef_lo"},            // bounded by the buffer
    };
    for (const Case &c : cases) {
        wchar_t out[1536];
        // Filled with 0x55 so a missing terminator or untouched text shows in the compare.
        std::memset(out, 0x55, sizeof(out));
        EXPECT_EQ(Sound_MakeLoopFileName(c.path, out, c.bytes), 0);
        EXPECT_STREQ(out, c.name) << c.path;
    }
}

TEST(NmSoundWaveImage, PlainOrRf64ByTheSizes)
{
    const WAVEFORMATEX format = NimbalTest::PcmFormat(2, 44100, 16);
    uint8_t header[128];
    // 12 bytes of RIFF header, 8 of fmt header, 18 of format and 8 of data header make 46; the
    // RIFF size is 46 + 100 - 8 = 138, and the data size is 100, 0x64.
    const int plain = Sound_WriteWaveHeader(header, &format, 18, 100);
    ASSERT_EQ(plain, 46);
    const uint8_t expected[] = {'R', 'I', 'F', 'F', 138, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0};
    EXPECT_EQ(std::memcmp(header, expected, sizeof(expected)), 0);
    EXPECT_EQ(std::memcmp(header + 20, &format, 18), 0);
    EXPECT_EQ(std::memcmp(header + 38, "data\x64\0\0\0", 8), 0);

    // The largest plain image, and one byte more.
    EXPECT_EQ(Sound_WriteWaveHeader(header, &format, 18, 0xFFFFFFFFull - 46), 46);
    // The largest plain image is 0xFFFFFFFF bytes in all, so its RIFF size is that less 8.
    uint32_t riff;
    std::memcpy(&riff, header + 4, 4);
    EXPECT_EQ(riff, 0xFFFFFFFFu - 8);
    // One byte more no longer fits 32 bits, so the header becomes RF64: 12 bytes of RF64 header,
    // the ds64 chunk of 8 + 28 bytes, fmt of 8 + 18 and the data header of 8, 82 in all. ds64
    // holds the 64-bit RIFF size, the data size, the frame count (data over the 4-byte block) and
    // a table count of 0, while the 32-bit RIFF and data sizes read 0xFFFFFFFF.
    const uint64_t data = 0xFFFFFFFFull - 45;
    ASSERT_EQ(Sound_WriteWaveHeader(header, &format, 18, data), 82) << "64 + the format";
    EXPECT_EQ(std::memcmp(header, "RF64\xFF\xFF\xFF\xFFWAVEds64\x1C\0\0\0", 20), 0);
    uint64_t riffSize, dataSize, samples;
    uint32_t table;
    std::memcpy(&riffSize, header + 20, 8);
    std::memcpy(&dataSize, header + 28, 8);
    std::memcpy(&samples, header + 36, 8);
    std::memcpy(&table, header + 44, 4);
    EXPECT_EQ(riffSize, 64 + 18 + data - 8);
    EXPECT_EQ(dataSize, data);
    EXPECT_EQ(samples, data / 4);
    EXPECT_EQ(table, 0u);
    EXPECT_EQ(std::memcmp(header + 48, "fmt \x12\0\0\0", 8), 0);
    EXPECT_EQ(std::memcmp(header + 74, "data\xFF\xFF\xFF\xFF", 8), 0);
}

// An image built in memory is opened again through the decoder over a memory stream; the PCM and
// the first 18 bytes of the format come back as they went in. The decoder is closed before the
// stream, and the stream before the image it reads is freed.
TEST(NmSoundWaveImage, AnImageDecodesToItsSamples)
{
    File_Initialize();
    const WAVEFORMATEX format = NimbalTest::PcmFormat(1, 8000, 8);
    const Bytes pcm = NimbalTest::RandomBytes(333, 7);
    void *image = nullptr;
    int64_t size = 0;
    ASSERT_EQ(Sound_BuildWaveFileImage(&image, &size, &format, 18, pcm.data(), int64_t(pcm.size())), 0);
    EXPECT_EQ(size, int64_t(46 + pcm.size()));
    MEMORY_STREAM *stream = File_MemStream_Open(image, uint64_t(size));
    SOUND_CONVERT_STATE state = {};
    ASSERT_EQ(SoundConvert_Open(&state, File_GetMemoryStreamOps(), stream, 0, 2, 0), 0);
    WAVEFORMATEX decodedFormat;
    void *decoded = nullptr;
    int64_t decodedSize = 0;
    ASSERT_EQ(SoundConvert_DecodeWhole(&state, &decodedFormat, &decoded, &decodedSize), 0);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(decoded), static_cast<uint8_t *>(decoded) + decodedSize), pcm);
    EXPECT_EQ(std::memcmp(&decodedFormat, &format, 18), 0);
    NM_FREE(decoded);
    SoundConvert_Close(&state);
    File_MemStream_Close(stream);
    NM_FREE(image);
}

TEST_F(NmSoundLoad, AFileLoadsIntoAMemorySound)
{
    NimbalTest::WriteTestFile(L"sounds\\tone.wav", Tone(4800, 48000));
    // The second argument is the buffer count, read back as BufferCount.
    const int handle = LoadSoundFile("sounds\\tone.wav", 3, -1);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(GetSoundHandleTotalSamples(handle), 4800);
    EXPECT_EQ(Sound_CheckHandle(handle)->BufferCount, 3);
    EXPECT_EQ(GetSoundHandleFrequency(handle), 48000);
    EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    EXPECT_EQ(CheckSoundHandlePlaying(handle), 1);

    // A file load asked for 12 buffers is cut down to 10, while the image worker refuses 12 with
    // -1.
    const int most = LoadSoundFileW(L"sounds\\tone.wav", 12, -1);
    EXPECT_EQ(Sound_CheckHandle(most)->BufferCount, 10) << "at most ten buffers";
    const Bytes image = Tone(100, 48000);
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    EXPECT_EQ(LoadSoundMemByMemImageBase(&param, most, image.data(), int64_t(image.size()), 12, -1, 0), -1)
        << "the image worker refuses more than ten";
}

TEST_F(NmSoundLoad, FailedLoadsSayWhyAndLeaveNoHandle)
{
    // Random bytes: the file opens but cannot be decoded.
    NimbalTest::WriteTestFile(L"sounds\\noise.wav", NimbalTest::RandomBytes(2000, 3));
    const int live = HandleTypeTable[HANDLE_TYPE_SOUND].LiveCount;
    EXPECT_EQ(LoadSoundFile("sounds\\missing.wav", 1, -1), -1);
    EXPECT_EQ(LoadSoundFile("sounds\\noise.wav", 1, -1), -1);
    const std::string log = Log();
    EXPECT_NE(log.find("File Open Error : "), std::string::npos);
    EXPECT_NE(log.find("Sound File Load Error : "), std::string::npos);
    EXPECT_NE(log.find("音声ファイルのＰＣＭへの変換に失敗しました"), std::string::npos);
    EXPECT_NE(log.find("Sound File Setup Error : "), std::string::npos);
    // The live sound handle count is back where it was, so neither failed load left a handle
    // behind.
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SOUND].LiveCount, live);
}

TEST_F(NmSoundLoad, QueuedLoadsFinishBeforeTheHandleIsUsed)
{
    NimbalTest::WriteTestFile(L"sounds\\queued.wav", Tone(2400, 44100));
    const int live = HandleTypeTable[HANDLE_TYPE_SOUND].LiveCount;
    // Only loads made while the mode is 1 are queued; the mode is set back to 0 at once, so the
    // later calls run directly.
    SetASyncLoadMode(1);
    const int handle = LoadSoundFile("sounds\\queued.wav", 2, -1);
    const int missing = LoadSoundFile("sounds\\not-there.wav", 2, -1);
    SetASyncLoadMode(0);
    ASSERT_NE(handle, -1);
    ASSERT_NE(missing, -1) << "a queued load gives its handle at once";
    // Every operation waits for the handle's load first.
    EXPECT_EQ(GetSoundHandleTotalSamples(handle), 2400);
    EXPECT_EQ(Handle_IsASyncLoading(handle), 0);
    EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
    FinishLoads();
    // The missing file's load fails on the loader side; after the queue drains, its handle is gone
    // and only the queued tone's handle adds to the count.
    EXPECT_EQ(CheckSoundHandlePlaying(missing), -1) << "a failed queued load deletes its handle";
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_SOUND].LiveCount, live + 1);

    // A memory image queued the same way.
    const Bytes image = Tone(1200, 48000);
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    const int fromImage =
        LoadSoundFromMemImageWithParam(&param, 1, -1, image.data(), int64_t(image.size()), 1, -1, 1, 0);
    ASSERT_NE(fromImage, -1);
    EXPECT_EQ(GetSoundHandleTotalSamples(fromImage), 1200);
    FinishLoads();
}

// The 8-bit mono files play 100 bytes a second, so 18100 bytes last 181 seconds and load as a
// stream, while 18099 bytes stay a memory sound. A "smpl" loop, or a side file named by the rule
// above (side.wav gives side_loop.txt), also makes a stream.
TEST_F(NmSoundLoad, LoopsAndLongSoundsLoadAsStreams)
{
    // A sound over three minutes, a "smpl" loop and a loop side file make stream sounds.
    auto eightBit = [](size_t bytes) {
        WaveSpec spec;
        spec.Channels = 1;
        spec.Bits = 8;
        spec.Rate = 100;  // 100 bytes a second
        return MakeWaveFile(spec, Bytes(bytes, 128));
    };
    NimbalTest::WriteTestFile(L"sounds\\long.wav", eightBit(18100));
    NimbalTest::WriteTestFile(L"sounds\\almost.wav", eightBit(18099));
    WaveSpec looped;
    looped.LoopStart = 10;
    looped.LoopEnd = 20;
    NimbalTest::WriteTestFile(L"sounds\\looped.wav", MakeWaveFile(looped, Bytes(400, 0)));
    NimbalTest::WriteTestFile(L"sounds\\side.wav", Tone(100, 48000));
    NimbalTest::WriteTestFile(L"sounds\\side_loop.txt", std::string("LOOPSTART=0\r\nLOOPEND=50\r\n"));

    struct Case {
        const char *path;
        int stream;
        int samples;
        int64_t loopStart, loopEnd;
    };
    const Case cases[] = {
        {"sounds\\long.wav", 1, 18100, 0, -1},        // 181 seconds
        {"sounds\\almost.wav", 0, 18099, 0, -1},      // 180 seconds and a fraction stay in memory
        {"sounds\\looped.wav", 1, 100, 10, 20},
        {"sounds\\side.wav", 1, 100, 0, 50},
    };
    for (const Case &c : cases) {
        const int handle = LoadSoundFile(c.path, 1, -1);
        ASSERT_NE(handle, -1) << c.path;
        // The handle's header read as sound data, to reach the stream flag and the first source's
        // loop fields.
        auto *sound = reinterpret_cast<SOUND_HANDLE_DATA *>(Handle_GetHeader(handle));
        EXPECT_EQ(sound->StreamFlag, c.stream) << c.path;
        EXPECT_EQ(GetSoundHandleTotalSamples(handle), c.samples) << c.path;
        if (c.stream) {
            EXPECT_EQ(sound->Sources[0].LoopStart, c.loopStart) << c.path;
            EXPECT_EQ(sound->Sources[0].LoopEnd, c.loopEnd) << c.path;
            // A looped stream plays on without end (-1); one without a loop has LoopEnd -1 and
            // PlayCount 0.
            EXPECT_EQ(sound->Sources[0].PlayCount, c.loopEnd >= 0 ? -1 : 0) << c.path;
        }
    }
}
