// The decoding layer with its WAVE decoder, over memory streams of WAVE files made here:
// formats accepted and refused, RIFF and RF64 sizes, "smpl" loops, float data, runs, seeks
// and whole decodes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NmFile.h"
#include "NmFuzz.h"
#include "NmMemory.h"
#include "NmSoundConvert.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"

using namespace Nimbal;
using NimbalTest::TestDecoder;
using NimbalTest::MakeWaveFile;
using NimbalTest::Put16;
using NimbalTest::Put32;
using NimbalTest::WaveSpec;

namespace {

using Bytes = std::vector<uint8_t>;

// A decoding record opened over a copy of the file.

Bytes Ramp(size_t n)
{
    Bytes out(n);
    for (size_t i = 0; i < n; i++)
        out[i] = uint8_t(i * 7 + 3);
    return out;
}

}  // namespace

TEST(NmSoundConvert, IntegerFormatsOpenAndDecodeAsTheyAre)
{
    struct Case {
        int channels, bits, formatBytes;
    };
    const Case cases[] = {{2, 16, 16}, {2, 16, 18}, {1, 8, 18}, {2, 24, 18}, {1, 32, 16}, {6, 16, 18}};
    for (const Case &c : cases) {
        WaveSpec spec;
        spec.Channels = c.channels;
        spec.Bits = c.bits;
        spec.FormatBytes = c.formatBytes;
        spec.Rate = 22050;
        const int align = c.channels * c.bits / 8;
        const Bytes data = Ramp(size_t(align) * 37);
        TestDecoder d(MakeWaveFile(spec, data));
        ASSERT_EQ(d.Result, 0) << c.channels << "ch " << c.bits << "-bit, fmt " << c.formatBytes;
        WAVEFORMATEX format;
        SoundConvert_GetOutputFormat(&d.State, &format);
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format.nChannels, c.channels);
        EXPECT_EQ(format.wBitsPerSample, c.bits);
        EXPECT_EQ(format.nBlockAlign, align);
        EXPECT_EQ(format.nAvgBytesPerSec, DWORD(22050 * align));
        EXPECT_EQ(format.cbSize, 0);
        EXPECT_EQ(SoundConvert_GetDecodedSize(&d.State), int64_t(data.size()));
        EXPECT_EQ(d.Run(int64_t(data.size())), data);
    }
}

TEST(NmSoundConvert, DataNoDecoderReadsIsRefused)
{
    auto wave = [](auto change) {
        WaveSpec spec;
        change(spec);
        return MakeWaveFile(spec, Ramp(64));
    };
    auto field = [&](size_t at, uint32_t value, int bytes) {
        Bytes b = wave([](WaveSpec &) {});
        for (int i = 0; i < bytes; i++)
            b[at + size_t(i)] = uint8_t(value >> (8 * i));
        return b;
    };
    Bytes notWave = wave([](WaveSpec &) {});
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    Bytes noData = wave([](WaveSpec &) {});
    std::memcpy(noData.data() + 38, "junk", 4);
    Bytes compressedNoRate = field(24, 0, 4);
    compressedNoRate[20] = 2;
    struct Case {
        const char *What;
        Bytes File;
        bool Claimed;  // a WAVE file the WAVE decoder refuses itself, offered to no other decoder
    };
    const Case cases[] = {
        {"compressed: the platform's", wave([](WaveSpec &s) { s.FormatTag = 2; }), false},
        {"compressed, rate 0", compressedNoRate, true},
        {"64-bit float: the platform's", wave([](WaveSpec &s) { s.FormatTag = 3; s.Bits = 64; }), false},
        {"12 bits in 16-bit containers: the platform's", field(34, 12, 2), false},
        {"integer samples wider than 32 bits", field(34, 48, 2), true},
        {"no channels", wave([](WaveSpec &s) { s.Channels = 0; }), true},
        {"rate 0", wave([](WaveSpec &s) { s.Rate = 0; }), true},
        {"rate past the outputs", wave([](WaveSpec &s) { s.Rate = 200001; }), true},
        {"rate 2^32 - 1", field(24, 0xFFFFFFFFu, 4), true},
        {"no block size", field(32, 0, 2), true},
        {"12-bit samples in a block too short for them", wave([](WaveSpec &s) { s.Bits = 12; }), true},
        {"short format chunk", wave([](WaveSpec &s) { s.FormatBytes = 14; }), true},
        {"no data chunk", noData, true},
        {"no chunks", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}, true},
        {"not WAVE", notWave, false},
        {"four bytes", Bytes{'R', 'I', 'F', 'F'}, false},
        {"empty", Bytes{}, false},
    };
    // The platform's decoders are left out: the files not claimed are theirs to take or refuse.
    const int engineOnly = NimbalTest::kEngineDecodersOnly;
    for (const Case &c : cases) {
        const size_t logBefore = NimbalTest::EngineLog().size();
        TestDecoder d(c.File, engineOnly);
        EXPECT_EQ(d.Result, -1) << c.What;
        EXPECT_EQ(d.State.Initialized, 0) << c.What;
        const bool said = NimbalTest::EngineLog().find("WAVE の音声データですが", logBefore) != std::string::npos;
        EXPECT_EQ(said, c.Claimed) << c.What;
    }
    EXPECT_EQ(TestDecoder(wave([](WaveSpec &s) { s.Rate = 200000; }), engineOnly).Result, 0)
        << "the outputs' highest rate";
    TestDecoder skipped(wave([](WaveSpec &) {}), kSoundConvertSkipWave | engineOnly);
    EXPECT_EQ(skipped.Result, -1) << "the WAVE decoder is skipped by its flag";
}

TEST(NmSoundConvert, SizesComeFromTheHeaderAsFarAsTheStreamHoldsThem)
{
    struct Case {
        bool rf64;
        int64_t declared;      // data chunk (RIFF) or ds64 (RF64) size
        int tableBytes;        // after ds64's fixed part
        size_t actual;         // bytes really present
        int64_t expected;      // reported size, whole 4-byte frames
    };
    const Case cases[] = {
        {false, 400, 0, 400, 400},
        {false, 10000, 0, 400, 400},    // a cut-off file keeps what it has
        {false, 403, 0, 404, 400},
        {true, 1003, 0, 1010, 1000},    // the 64-bit size of ds64, in whole frames
        {true, 1000, 24, 1000, 1000},   // ds64 with a table: the next chunk is found by its size
        {true, int64_t(1) << 40, 0, 800, 800},
    };
    for (const Case &c : cases) {
        WaveSpec spec;
        spec.Rf64 = c.rf64;
        spec.Ds64DataSize = c.rf64 ? c.declared : -1;
        spec.Ds64TableBytes = c.tableBytes;
        spec.DataSize = c.rf64 ? -1 : c.declared;
        const Bytes data = Ramp(c.actual);
        TestDecoder d(MakeWaveFile(spec, data));
        ASSERT_EQ(d.Result, 0) << (c.rf64 ? "RF64 " : "RIFF ") << c.declared;
        EXPECT_EQ(SoundConvert_GetDecodedSize(&d.State), c.expected) << c.declared;
        WAVEFORMATEX format;
        void *whole = nullptr;
        int64_t size = 0;
        ASSERT_EQ(SoundConvert_DecodeWhole(&d.State, &format, &whole, &size), 0);
        EXPECT_EQ(size, c.expected);
        EXPECT_EQ(std::memcmp(whole, data.data(), size_t(size)), 0);
        NM_FREE(whole);
    }
}

TEST(NmSoundConvert, DeclaredSizesNearTheWrapOpenWithinABound)
{
    // Sizes a fuzz run cannot reach by chance: added to a chunk's position they wrap 64 bits
    // (or pass 32), and a walk that took them as its step would never move on.
    struct Case {
        bool rf64;
        uint64_t declared;  // ds64 (RF64) or data chunk (RIFF) size
    };
    const Case cases[] = {
        {true, 0xFFFFFFFFFFFFFFF7ull}, {true, 0xFFFFFFFFFFFFFFF8ull}, {true, 0xFFFFFFFFFFFFFFFFull},
        {true, 0x8000000000000000ull}, {true, 0x00000000FFFFFFFFull}, {true, 0x0000000100000000ull},
        {false, 0xFFFFFFF7ull},        {false, 0xFFFFFFFFull},
    };
    for (const Case &c : cases) {
        WaveSpec spec;
        spec.Rf64 = c.rf64;
        spec.DataSize = c.rf64 ? -1 : int64_t(c.declared);
        spec.LoopStart = 10;  // a "smpl" chunk after the data: the walk must step over it
        spec.LoopEnd = 20;
        // The open runs on a thread of its own, so that a walk that never ends fails this test
        // instead of the whole run; its data is its own in case it must be left behind. Threads
        // left to end on their own while the next one starts were seen, now and then, to keep
        // that next one from starting for a minute here.
        struct Open {
            std::mutex Lock;
            std::condition_variable Done;
            bool Finished = false;
            int Result = -1;
            int64_t Size = -1;
        };
        auto open = std::make_shared<Open>();
        auto file = std::make_shared<Bytes>(MakeWaveFile(spec, Ramp(400)));
        if (c.rf64) {
            // The size itself, whatever the fixture maker makes of values it reads as "none".
            for (int i = 0; i < 8; i++)
                (*file)[28 + size_t(i)] = uint8_t(c.declared >> (8 * i));
        }
        std::thread opener([open, file] {
            int result = -1;
            int64_t size = -1;
            {
                TestDecoder d(*file);
                result = d.Result;
                size = d.Result == 0 ? SoundConvert_GetDecodedSize(&d.State) : -1;
            }
            std::lock_guard<std::mutex> hold(open->Lock);
            open->Result = result;
            open->Size = size;
            open->Finished = true;
            open->Done.notify_all();
        });
        std::unique_lock<std::mutex> hold(open->Lock);
        const bool returned = open->Done.wait_for(hold, std::chrono::seconds(5), [&] { return open->Finished; });
        hold.unlock();
        // A finished opener is joined before the next one starts; one that hangs is left behind.
        if (returned)
            opener.join();
        else
            opener.detach();
        ASSERT_TRUE(returned) << (c.rf64 ? "RF64 " : "RIFF ") << std::hex << c.declared << ": the open never returned";
        EXPECT_EQ(open->Result, 0) << std::hex << c.declared;
        // As far as the stream holds it: the 400 bytes and the 68 of the chunk behind them.
        EXPECT_EQ(open->Size, 468) << std::hex << c.declared << ": no more data than the file holds";
    }
}

TEST(NmSoundConvert, TheFirstLoopOfASmplChunkIsTheLoopArea)
{
    struct Case {
        bool before, rf64;
        int smplBytes;
        int64_t start, end;
    };
    const Case cases[] = {
        {false, false, 60, 100, 200},
        {true, false, 60, 100, 200},
        {false, true, 60, 7, 9},
        {false, false, 59, -1, -1},   // too short for one loop record
        {true, false, 84, 0, 4096},
    };
    for (const Case &c : cases) {
        WaveSpec spec;
        spec.LoopStart = c.start < 0 ? 1 : c.start;
        spec.LoopEnd = c.end < 0 ? 2 : c.end;
        spec.LoopBeforeData = c.before;
        spec.Rf64 = c.rf64;
        spec.SmplBytes = c.smplBytes;
        TestDecoder d(MakeWaveFile(spec, Ramp(400)));
        ASSERT_EQ(d.Result, 0);
        int64_t start = 0, end = 0;
        EXPECT_EQ(SoundConvert_GetLoopArea(&d.State, &start, &end), c.start < 0 ? -1 : 0);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(d.Run(400), Ramp(400)) << "the data is read from its own chunk";
    }
    TestDecoder plain(MakeWaveFile(WaveSpec(), Ramp(40)));
    int64_t start = 5;
    EXPECT_EQ(SoundConvert_GetLoopArea(&plain.State, &start, nullptr), -1);
    EXPECT_EQ(start, -1);
}

TEST(NmSoundConvert, FloatDataBecomesClampedSixteenBitSamples)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in = {1.0f, -1.0f, 0.5f, std::nanf(""), inf, -inf, -0.5f, 0.0f, 1e30f, -0.99999f};
    const int16_t expected[] = {32767, -32768, 16384, 0, 32767, -32768, -16384, 0, 32767, -32767};
    WaveSpec spec;
    spec.FormatTag = 3;
    spec.Bits = 32;
    TestDecoder d(MakeWaveFile(spec, NimbalTest::FloatBytes(in)));
    ASSERT_EQ(d.Result, 0);
    WAVEFORMATEX format;
    SoundConvert_GetOutputFormat(&d.State, &format);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(SoundConvert_GetDecodedSize(&d.State), int64_t(in.size() * 2)) << "half the float data";
    void *whole = nullptr;
    int64_t size = 0;
    ASSERT_EQ(SoundConvert_DecodeWhole(&d.State, &format, &whole, &size), 0);
    ASSERT_EQ(size, int64_t(sizeof(expected)));
    EXPECT_EQ(std::memcmp(whole, expected, sizeof(expected)), 0);
    NM_FREE(whole);
}

TEST(NmSoundConvert, RunsEndAtTheDataAndSeeksStartThemAgain)
{
    WaveSpec spec;
    spec.Channels = 1;
    const Bytes data = Ramp(200);  // 100 frames of 2 bytes
    TestDecoder d(MakeWaveFile(spec, data));
    ASSERT_EQ(d.Result, 0);
    EXPECT_EQ(d.Run(150), Bytes(data.begin(), data.begin() + 150));
    EXPECT_EQ(d.Run(100), Bytes(data.begin() + 150, data.end())) << "the rest";
    EXPECT_EQ(SoundConvert_IsAtEnd(&d.State), 1);
    EXPECT_EQ(d.Run(10).size(), 0u) << "nothing after the end";

    EXPECT_EQ(SoundConvert_SeekSample(&d.State, 0), 0);
    EXPECT_EQ(SoundConvert_IsAtEnd(&d.State), 0) << "a seek clears the end";
    EXPECT_EQ(d.Run(10), Bytes(data.begin(), data.begin() + 10));

    // However short the move, the next bytes are those of the sample asked for (a loop of a
    // few samples jumps back by that little).
    EXPECT_EQ(SoundConvert_SeekSample(&d.State, 2), 0);
    EXPECT_EQ(d.Run(4), Bytes(data.begin() + 4, data.begin() + 8));
    EXPECT_EQ(SoundConvert_SeekSample(&d.State, 7), 0);
    EXPECT_EQ(d.Run(4), Bytes(data.begin() + 14, data.begin() + 18));
    EXPECT_EQ(SoundConvert_SeekSample(&d.State, 50), 0);
    EXPECT_EQ(d.Run(4), Bytes(data.begin() + 100, data.begin() + 104));
    EXPECT_EQ(SoundConvert_SeekSample(&d.State, 1000), -1) << "past the data";
    EXPECT_EQ(d.Run(4), Bytes(data.begin() + 104, data.begin() + 108)) << "on from where it stood";
    EXPECT_EQ(SoundConvert_SeekSample(&d.State, -1), -1);

    d.Run(300);
    EXPECT_EQ(SoundConvert_IsAtEnd(&d.State), 1);
    EXPECT_EQ(SoundConvert_SeekSample(&d.State, 90), 0);
    EXPECT_EQ(SoundConvert_IsAtEnd(&d.State), 0);
    EXPECT_EQ(d.Run(4), Bytes(data.begin() + 180, data.begin() + 184));
    d.Run(300);
    // Past the held data (none is held at the end) a move of a few bytes is skipped, unless it
    // must be exact.
    EXPECT_EQ(SoundConvert_SeekSample(&d.State, 99), 0);
    EXPECT_EQ(d.Run(2).size(), 0u);
    EXPECT_EQ(SoundConvert_SeekSampleExact(&d.State, 99), 0);
    EXPECT_EQ(d.Run(2), Bytes(data.begin() + 198, data.end()));
}

TEST(NmSoundConvert, CloseOnlyOnce)
{
    TestDecoder d(MakeWaveFile(WaveSpec(), Ramp(16)));
    ASSERT_EQ(d.Result, 0);
    EXPECT_EQ(SoundConvert_Close(&d.State), 0);
    EXPECT_EQ(SoundConvert_Close(&d.State), -1);
    EXPECT_EQ(d.Run(4).size(), 0u) << "a closed record hands out nothing";
}

TEST(NmSoundConvert, FuzzedWaveFilesAreRefusedOrDecodedSafely)
{
    // Small files of each shape the decoder reads: RIFF, RF64 (sizes in ds64), float and a
    // "smpl" loop, each opened, run in pieces, sought back and decoded whole.
    std::vector<Bytes> fixtures;
    {
        WaveSpec spec;
        spec.Rate = 22050;
        fixtures.push_back(MakeWaveFile(spec, Ramp(4 * 40)));
    }
    {
        WaveSpec spec;
        spec.Rf64 = true;
        spec.Ds64TableBytes = 12;
        spec.Channels = 1;
        spec.Bits = 24;
        fixtures.push_back(MakeWaveFile(spec, Ramp(3 * 50)));
    }
    {
        WaveSpec spec;
        spec.FormatTag = 3;
        spec.Bits = 32;
        spec.Channels = 1;
        fixtures.push_back(MakeWaveFile(spec, NimbalTest::FloatBytes({0.5f, -1.0f, 2.0f, 0.25f, -0.125f, 0.0f})));
    }
    {
        WaveSpec spec;
        spec.LoopStart = 5;
        spec.LoopEnd = 30;
        spec.LoopBeforeData = true;
        fixtures.push_back(MakeWaveFile(spec, Ramp(4 * 40)));
    }
    File_Initialize();
    const int64_t blocksBefore = Memory_GetBlockCount();
    uint32_t seed = 20;
    const auto decode = [](const uint8_t *data, size_t size) {
        return NimbalTest::DecodeForFuzz(data, size, NimbalTest::kEngineDecodersOnly);
    };
    for (const Bytes &fixture : fixtures) {
        // The WAVE reader's fuzz: the platform's decoders have their own.
        NimbalTest::FuzzReader(fixture, 2500, seed++, decode);
    }
    // Format fields at the ends of their ranges (tag, channels, rate, bytes a second, block
    // size, bits), which the mutations reach only by chance.
    auto format = [&](uint16_t tag, uint16_t channels, uint32_t rate, uint32_t perSecond, uint16_t align, uint16_t bits) {
        Bytes b = fixtures[0];
        Put16(b, 20, tag);
        Put16(b, 22, channels);
        Put32(b, 24, rate);
        Put32(b, 28, perSecond);
        Put16(b, 32, align);
        Put16(b, 34, bits);
        return b;
    };
    const std::vector<Bytes> rows = {
        format(1, 2, 0xFFFFFFFFu, 0xFFFFFFFFu, 4, 16),
        format(1, 2, 200001, 800004, 4, 16),
        format(1, 0xFFFF, 200000, 0xFFFFFFFFu, 0xFFFF, 8),
        format(3, 0x3FFF, 200000, 0xFFFFFFFFu, 0xFFFC, 32),
        format(1, 1, 1, 0xFFFFFFFFu, 0xFFFF, 0xFFFF),
        format(0xFFFF, 2, 44100, 0, 4, 16),
    };
    NimbalTest::FuzzRows(rows, decode);
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore);
}
