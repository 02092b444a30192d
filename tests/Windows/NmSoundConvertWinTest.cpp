// The Audio Compression Manager decoders: MP3 frame headers, the frame walk over frames made
// here (ID3 tags, mixed rates, bad headers), lame's tones decoded with look-ahead seeks,
// G.711 WAVE, and fuzz runs of both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "NmFile.h"
#include "NmFuzz.h"
#include "NmMemory.h"
#include "NmSoundConvert.h"
#include "NmTestCodecs.h"
#include "NmTestSound.h"

using namespace Nimbal;
using NimbalTest::TestDecoder;

namespace {

using Bytes = std::vector<uint8_t>;

// Only the Audio Compression Manager's decoders.
constexpr int kPlatformOnly = kSoundConvertSkipWave | kSoundConvertSkipOggVorbis | kSoundConvertSkipOpus |
                              kSoundConvertSkipDShowMp3 | kSoundConvertSkipMediaFoundation;



// count frames of the given header with zero payload.
Bytes Frames(const Bytes &header, int length, int count)
{
    Bytes out;
    for (int i = 0; i < count; i++) {
        out.insert(out.end(), header.begin(), header.end());
        out.resize(out.size() + size_t(length) - header.size(), 0);
    }
    return out;
}

const Bytes kMpeg1 = {0xFF, 0xFB, 0x90, 0x00};  // Layer III, 128 kbit/s, 44.1 kHz: 417 bytes
const Bytes kMpeg2 = {0xFF, 0xF3, 0x80, 0x00};  // Layer III, 64 kbit/s, 22.05 kHz: 208 bytes

Bytes Id3(int major, int flags, int size)
{
    return {'I', 'D', '3', uint8_t(major), 0, uint8_t(flags), 0, 0, uint8_t(size >> 7), uint8_t(size & 0x7F)};
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

int16_t MuLaw(uint8_t code)
{
    code = uint8_t(~code);
    const int exponent = (code >> 4) & 7;
    const int magnitude = (((code & 0x0F) << 3) + 0x84) << exponent;
    return int16_t((code & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

// A G.711 mu-law WAVE holding every code once, with a format body of formatBytes that
// claims extra bytes.
Bytes MuLawWave(int formatBytes, int extra)
{
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', uint8_t(formatBytes), 0, 0, 0,
                 7, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, uint8_t(extra), 0};
    out.resize(20 + size_t(formatBytes), 0);
    const Bytes data = {'d', 'a', 't', 'a', 0, 1, 0, 0};
    out.insert(out.end(), data.begin(), data.end());
    for (int i = 0; i < 256; i++)
        out.push_back(uint8_t(i));
    return out;
}

// A look-ahead stream starts a few frames before the loop start, so what it gives there may
// differ from a decode from the file's beginning by the decoder's rounding: Wine's MP3 decoder
// adds dither noise of a step or two whose phase follows the samples the stream has given.
constexpr int kDitherSteps = 4;

Bytes Slice(const Bytes &all, int64_t from, int64_t bytes)
{
    return Bytes(all.begin() + from, all.begin() + from + bytes);
}

}  // namespace

TEST(NmSoundConvertWin, FrameHeadersParseByTheStandardTables)
{
    struct Case {
        Bytes header;
        int result;
        int layer = 0, version = 0, channels = 0, rate = 0, bitrate = 0, length = 0, samples = 0;
    };
    const Case cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 0, 2, 0, 2, 44100, 128, 417, 1152},
        {{0xFF, 0xFB, 0x92, 0xC0}, 0, 2, 0, 1, 44100, 128, 418, 1152},  // padded, single channel
        {{0xFF, 0xF3, 0xD0, 0x00}, 0, 2, 1, 2, 22050, 144, 470, 576},   // MPEG-2 index 13
        {{0xFF, 0xE3, 0x80, 0x00}, 0, 2, 2, 2, 11025, 64, 417, 576},    // MPEG-2.5
        {{0xFF, 0xFD, 0x94, 0x00}, 0, 1, 0, 2, 48000, 160, 480, 1152},  // Layer II
        {{0xFF, 0xFF, 0x98, 0x00}, 0, 0, 0, 2, 32000, 288, 432, 384},   // Layer I
        {{0xFF, 0xFB, 0x00, 0x00}, 0, 2, 0, 2, 44100, 0, 0, 1152},      // free format
        {{0x00, 0xFB, 0x90, 0x00}, -2},
        {{0xFF, 0x1B, 0x90, 0x00}, -2},
        {{0xFF, 0xEB, 0x90, 0x00}, -1},  // version 01 is reserved
        {{0xFF, 0xF9, 0x90, 0x00}, -1},  // layer 00 is reserved
        {{0xFF, 0xFB, 0xF0, 0x00}, -1},  // bitrate index 15
        {{0xFF, 0xFB, 0x9C, 0x00}, -1},  // rate index 3
    };
    for (const Case &c : cases) {
        MP3_FRAME_INFO info = {};
        const int result = Mp3_CheckFrameHeader(c.header.data(), &info);
        ASSERT_EQ(result, c.result) << std::hex << int(c.header[1]) << int(c.header[2]);
        if (result != 0)
            continue;
        EXPECT_EQ(info.Layer, c.layer);
        EXPECT_EQ(info.Version, c.version);
        EXPECT_EQ(info.Channels, c.channels);
        EXPECT_EQ(info.SampleRate, c.rate);
        EXPECT_EQ(info.Bitrate, c.bitrate);
        EXPECT_EQ(info.FrameLength, c.length) << std::hex << int(c.header[1]) << int(c.header[2]);
        EXPECT_EQ(info.SamplesPerFrame, c.samples);
    }
}

TEST(NmSoundConvertWin, TheFrameWalkFindsTheAudioBetweenTheTags)
{
    Bytes id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, 0xFF);  // sync bytes in the tag must not count as frames
    struct Case {
        const char *what;
        Bytes file;
        int result;
        int64_t dataStart = 0, dataSize = 0, samples = 0;
    };
    const Case cases[] = {
        {"plain", Frames(kMpeg1, 417, 10), 0, 0, 4170, 11520},
        {"ID3v2.3", Join({Id3(3, 0, 300), Bytes(300, 0), Frames(kMpeg1, 417, 4)}), 0, 310, 1668, 4608},
        {"ID3v2.4 with footer", Join({Id3(4, 0x10, 300), Bytes(310, 0), Frames(kMpeg1, 417, 4)}), 0, 320, 1668,
         4608},
        {"ID3v1", Join({Frames(kMpeg1, 417, 4), id3v1}), 0, 0, 1668, 4608},
        {"junk before", Join({Bytes{0xFF, 0x00, 0x12}, Frames(kMpeg1, 417, 3)}), 0, 3, 1251, 3456},
        {"lower rate first", Join({Frames(kMpeg2, 208, 3), Frames(kMpeg1, 417, 5)}), 0, 624, 2085, 5760},
        {"lower rate after", Join({Frames(kMpeg1, 417, 3), Frames(kMpeg2, 208, 2)}), -1},
        {"bad header", Join({Frames(kMpeg1, 417, 3), Bytes{0xFF, 0xEB, 0x90, 0x00}, Frames(kMpeg1, 417, 2)}), -1},
        {"free format", Frames({0xFF, 0xFB, 0x00, 0x00}, 417, 2), -1},
        {"no frame", Bytes(1000, 0x55), -1},
        {"tag only", Join({Id3(3, 0, 20), Bytes(20, 0)}), -1},
        {"tag beyond the file", Join({Id3(3, 0, 5000), Frames(kMpeg1, 417, 2)}), -1},
    };
    for (const Case &c : cases) {
        TestDecoder d(c.file, kPlatformOnly | kSoundConvertSkipAcmWave);
        ASSERT_EQ(d.Result, c.result) << c.what;
        if (c.result != 0)
            continue;
        EXPECT_EQ(d.State.Kind, SOUND_CONVERT_ACM) << c.what;
        EXPECT_EQ(d.State.DataStart, c.dataStart) << c.what;
        EXPECT_EQ(d.State.DataSize, c.dataSize) << c.what;
        EXPECT_EQ(SoundConvert_GetDecodedSize(&d.State), c.samples * 4) << c.what;
        const MPEGLAYER3WAVEFORMAT *format =
            reinterpret_cast<const MPEGLAYER3WAVEFORMAT *>(d.State.Decoder.Acm.SourceFormat);
        EXPECT_EQ(format->wfx.wFormatTag, WAVE_FORMAT_MPEGLAYER3);
        EXPECT_EQ(format->wfx.nAvgBytesPerSec, 16000u);
        EXPECT_EQ(format->wfx.cbSize, 12);
        EXPECT_EQ(format->wID, MPEGLAYER3_ID_MPEG);
        EXPECT_EQ(format->nBlockSize, 417);
        EXPECT_EQ(format->nFramesPerBlock, 1);
        EXPECT_EQ(format->nCodecDelay, 700);
    }
}

TEST(NmSoundConvertWin, Mp3TonesDecodeAndSeekBackThroughTheLookAhead)
{
    for (const char *name : {"tone44.mp3", "tone48.mp3"}) {
        const Bytes file = NimbalTest::SoundFixture(name);
        ASSERT_FALSE(file.empty()) << name;
        TestDecoder whole(file, kPlatformOnly);
        ASSERT_EQ(whole.Result, 0) << name;
        WAVEFORMATEX f;
        SoundConvert_GetOutputFormat(&whole.State, &f);
        EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(f.nChannels, 2);
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(whole.State.ConversionBufferSize, int64_t(f.nAvgBytesPerSec) * 4 / 3) << name;
        const int64_t size = SoundConvert_GetDecodedSize(&whole.State);
        const Bytes all = whole.Run(size);
        ASSERT_EQ(int64_t(all.size()), size) << name;
        ASSERT_GT(size, int64_t(f.nSamplesPerSec) * 4) << name;

        // With a start position set, a seek back to it after the end continues from the
        // look-ahead stream, which rests within 10240 bytes before it; a seek before the
        // look-ahead starts the main stream again from the beginning, to the exact bytes.
        const int64_t start = f.nSamplesPerSec / 2;
        TestDecoder d(file, kPlatformOnly);
        SoundConvert_SetStartSample(&d.State, start);
        EXPECT_EQ(d.Run(size).size(), size_t(size));
        const int64_t behind = start * 4 - d.State.Decoder.Acm.LookAheadDecoded;
        EXPECT_GE(behind, 0) << name;
        EXPECT_LE(behind, 10240 + d.State.ConversionBufferSize) << name;
        struct Seek {
            int64_t Sample;
            int Steps;  // from the look-ahead: its rounding; from the beginning: none
        };
        for (const Seek &seek : {Seek{start, kDitherSteps}, Seek{start + 3, kDitherSteps}, Seek{100, 0},
                                 Seek{start - 1000, 0}}) {
            SoundConvert_SeekSample(&d.State, seek.Sample);
            EXPECT_LE(NimbalTest::MostStepsApart(d.Run(8192), Slice(all, seek.Sample * 4, 8192)), seek.Steps)
                << name << " sample " << seek.Sample;
        }
    }
}

TEST(NmSoundConvertWin, EveryLoopJumpFindsTheLookAheadReady)
{
    // Loops whose start lies far behind their body's length: the look-ahead that a jump hands
    // over to playback starts again a few frames before the loop start and must stand before it
    // by the next jump, or that jump decodes the whole way itself.
    const Bytes file = NimbalTest::SoundFixture("long44.mp3");
    ASSERT_FALSE(file.empty());
    TestDecoder whole(file, kPlatformOnly);
    ASSERT_EQ(whole.Result, 0);
    const Bytes all = whole.Run(SoundConvert_GetDecodedSize(&whole.State));
    struct Loop {
        int64_t Start, End;  // samples of 4 bytes
    };
    const Loop loops[] = {
        {441000, 485100},  // 10 s, 1 s long
        {441000, 452025},  // 10 s, 0.25 s: a fortieth of its start
        {485100, 489510},  // 11 s, 0.1 s: shorter than one read of the stream below
    };
    for (const Loop &loop : loops) {
        ASSERT_GT(int64_t(all.size()), loop.End * 4);
        TestDecoder d(file, kPlatformOnly);
        ASSERT_EQ(d.Result, 0);
        SoundConvert_SetStartSample(&d.State, loop.Start);
        for (int jump = 0; jump < 4; jump++) {
            // Played as a stream reads it: an eighth of a second at a time up to the loop's end.
            while (d.State.DecodedPosition < loop.End * 4) {
                const int64_t want = loop.End * 4 - d.State.DecodedPosition;
                ASSERT_FALSE(d.Run(want < 22048 ? want : 22048).empty()) << loop.Start << " jump " << jump;
            }
            const int64_t behind = loop.Start * 4 - d.State.Decoder.Acm.LookAheadDecoded;
            EXPECT_GE(behind, 0) << loop.Start << "-" << loop.End << " jump " << jump;
            EXPECT_LE(behind, 10240) << loop.Start << "-" << loop.End << " jump " << jump;
            ASSERT_EQ(SoundConvert_SeekSample(&d.State, loop.Start), 0);
            EXPECT_LE(NimbalTest::MostStepsApart(d.Run(4096), Slice(all, loop.Start * 4, 4096)), kDitherSteps)
                << loop.Start << "-" << loop.End << " jump " << jump;
        }
    }
}

TEST(NmSoundConvertWin, ALoopPassDecodesAsMuchWhereverTheLoopLies)
{
    // Half-second loops 10 s, 100 s and 230 s into one four-minute file: what a pass decodes
    // (its body, the look-ahead's way back to the start, both streams counted) may not grow
    // with the distance of the loop from the file's start. Every pass after the first plays the
    // same bytes, the body within the look-ahead's rounding.
    const Bytes file = NimbalTest::SoundFixture("sweep240.mp3");
    ASSERT_FALSE(file.empty());
    TestDecoder whole(file, kPlatformOnly);
    ASSERT_EQ(whole.Result, 0);
    const int64_t align = whole.State.OutputFormat.nBlockAlign;
    const int64_t rate = whole.State.OutputFormat.nSamplesPerSec;
    ASSERT_EQ(align, 2);
    const Bytes all = whole.Run(SoundConvert_GetDecodedSize(&whole.State));
    const int64_t body = rate / 2 * align;
    const int64_t read = whole.State.OutputFormat.nAvgBytesPerSec / 8 / align * align;  // a stream's refill
    // What one conversion of 2048 compressed bytes gives.
    const int64_t chunk = 2048 * int64_t(whole.State.OutputFormat.nAvgBytesPerSec) /
                          int64_t(whole.State.Decoder.Acm.SourceFormat->nAvgBytesPerSec);
    std::vector<int64_t> costs;
    for (const int64_t seconds : {10, 100, 230}) {
        const int64_t start = seconds * rate, end = start + rate / 2;
        ASSERT_GE(int64_t(all.size()), end * align);
        TestDecoder d(file, kPlatformOnly);
        ASSERT_EQ(d.Result, 0);
        SoundConvert_SetStartSample(&d.State, start);
        int64_t mostPerPass = 0;
        Bytes second;
        for (int pass = 0; pass < 5; pass++) {
            const int64_t before = d.State.Decoder.Acm.ConvertedBytes;
            Bytes played;
            while (d.State.DecodedPosition < end * align) {
                const int64_t want = end * align - d.State.DecodedPosition;
                const Bytes got = d.Run(want < read ? want : read);
                ASSERT_FALSE(got.empty()) << seconds << " s, pass " << pass;
                played.insert(played.end(), got.begin(), got.end());
            }
            ASSERT_EQ(SoundConvert_SeekSample(&d.State, start), 0);
            if (pass == 0)
                continue;  // the way in from the file's start is the intro's, decoded once
            EXPECT_LE(NimbalTest::MostStepsApart(played, Slice(all, start * align, body)), kDitherSteps)
                << seconds << " s, pass " << pass;
            if (pass == 1)
                second = played;
            EXPECT_TRUE(played == second) << seconds << " s, pass " << pass;
            const int64_t cost = d.State.Decoder.Acm.ConvertedBytes - before;
            mostPerPass = cost > mostPerPass ? cost : mostPerPass;
        }
        costs.push_back(mostPerPass);
    }
    for (size_t i = 0; i < costs.size(); i++) {
        // The body, the main stream's last step past it, and the look-ahead's way from a frame
        // shortly before the start: a few chunks, wherever the start lies.
        EXPECT_LE(costs[i], body + 4 * chunk) << "loop " << i << " decodes " << costs[i] << " bytes a pass";
        EXPECT_LE(costs[i], costs[0] + chunk) << "loop " << i << " decodes " << costs[i] << " bytes a pass";
    }
}

TEST(NmSoundConvertWin, EveryDecoderRefusesASeekPastTheDataAndStaysPut)
{
    // One answer from every decoder: a target past the decoded size is refused with -1 and the
    // decoder goes on from where it stood.
    const std::vector<int16_t> tone = NimbalTest::StereoTone(24000, 48000, 440, 660, 0.5);
    const Bytes mp3 = NimbalTest::SoundFixture("tone44.mp3");
    ASSERT_FALSE(mp3.empty());
    NimbalTest::WaveSpec spec;
    spec.Channels = 2;
    spec.Rate = 48000;
    spec.Bits = 16;
    const Bytes wave = NimbalTest::MakeWaveFile(spec, NimbalTest::Pcm16Bytes(tone));
    constexpr int kDShowOnly = 0x5F, kMfOnly = 0x3F;
    struct Case {
        const char *Name;
        Bytes File;
        int Flags;
    };
    const Case cases[] = {
        {"WAVE", wave, 0},
        {"Ogg Vorbis", NimbalTest::MakeOggVorbis(tone, 2, 48000), 0},
        {"Opus", NimbalTest::MakeOggOpus(tone, 2, 48000), 0},
        {"ACM MP3", mp3, kPlatformOnly},
        {"ACM mu-law WAVE", MuLawWave(18, 0), kPlatformOnly},
        {"DirectShow MP3", mp3, kDShowOnly},
        {"Media Foundation WAVE", wave, kMfOnly},
    };
    for (const Case &c : cases) {
        TestDecoder reference(c.File, c.Flags);
        ASSERT_EQ(reference.Result, 0) << c.Name;
        ASSERT_EQ(SoundConvert_SeekSample(&reference.State, 100), 0) << c.Name;
        const Bytes expected = reference.Run(64);
        ASSERT_EQ(expected.size(), 64u) << c.Name;
        TestDecoder d(c.File, c.Flags);
        ASSERT_EQ(d.Result, 0) << c.Name;
        const int64_t align = d.State.OutputFormat.nBlockAlign;
        const int64_t total = SoundConvert_GetDecodedSize(&d.State) / align;
        ASSERT_GT(total, 100) << c.Name;
        ASSERT_EQ(SoundConvert_SeekSample(&d.State, 100), 0) << c.Name;
        for (int64_t past : {total + 1, total + 5000, int64_t(1) << 40}) {
            EXPECT_EQ(SoundConvert_SeekSample(&d.State, past), -1) << c.Name << " to " << past;
            EXPECT_EQ(d.State.DecodedPosition, 100 * align) << c.Name << " to " << past;
        }
        EXPECT_EQ(d.Run(64), expected) << c.Name << ": on from where it stood";
    }
}

TEST(NmSoundConvertWin, EachSourceFormatGetsItsOwnPcmFormat)
{
    // Opens that alternate between formats, and the same format again after another, each
    // get the PCM of their own rate and channels.
    struct Case {
        const char *Name;
        DWORD Rate;
        WORD Channels;
    };
    const Case cases[] = {{"tone44.mp3", 44100, 2}, {"tone48.mp3", 48000, 2}, {"small.mp3", 22050, 1},
                          {"tone48.mp3", 48000, 2}, {"tone44.mp3", 44100, 2}, {"small.mp3", 22050, 1}};
    for (const Case &c : cases) {
        TestDecoder d(NimbalTest::SoundFixture(c.Name), kPlatformOnly);
        ASSERT_EQ(d.Result, 0) << c.Name;
        WAVEFORMATEX f;
        SoundConvert_GetOutputFormat(&d.State, &f);
        EXPECT_EQ(f.nSamplesPerSec, c.Rate) << c.Name;
        EXPECT_EQ(f.nChannels, c.Channels) << c.Name;
        EXPECT_EQ(f.nBlockAlign, c.Channels * 2) << c.Name;
    }
}

TEST(NmSoundConvertWin, CompressedWaveDecodesThroughTheAcm)
{
    // G.711 mu-law, every code once.
    TestDecoder d(MuLawWave(18, 0), kPlatformOnly);
    ASSERT_EQ(d.Result, 0);
    WAVEFORMATEX f;
    SoundConvert_GetOutputFormat(&d.State, &f);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nSamplesPerSec, 8000u);
    EXPECT_EQ(d.State.ConversionBufferSize, int64_t(f.nAvgBytesPerSec));
    const Bytes pcm = d.Run(1024);
    ASSERT_EQ(pcm.size(), 512u);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(int16_t(pcm[2 * size_t(i)] | pcm[2 * size_t(i) + 1] << 8), MuLaw(uint8_t(i))) << "code " << i;
    // The ACM reads the extra bytes a format claims: a body too short for them is refused.
    EXPECT_EQ(TestDecoder(MuLawWave(18, 4), kPlatformOnly).Result, -1);
    EXPECT_EQ(TestDecoder(MuLawWave(22, 4), kPlatformOnly).Result, 0);
}

namespace {

// The conversion buffers are sized by the format (up to 4/3 s of 48 kHz stereo), not by
// the input, and an MP3 frame of a few bytes can stand for 1152 decoded samples.
bool DecodeAll(const uint8_t *data, size_t size)
{
    return NimbalTest::DecodeForFuzz(data, size, kSoundConvertSkipDShowMp3 | kSoundConvertSkipMediaFoundation);
}

NimbalTest::FuzzLimits AcmLimits()
{
    NimbalTest::FuzzLimits limits;
    limits.Floor = 512 * 1024;
    limits.PerInputByte = 1024;
    return limits;
}

}  // namespace

TEST(NmSoundConvertWin, FuzzedMp3FilesAreRefusedOrDecodedSafely)
{
    const Bytes mp3 = NimbalTest::SoundFixture("small.mp3");
    ASSERT_FALSE(mp3.empty());
    SoundConvert_Initialize();
    NimbalTest::FuzzReader(mp3, 1000, 121, DecodeAll, AcmLimits());
    // What the mutations do not reach by chance: an ID3v2 tag of the largest size its four
    // bytes hold, with a footer; a header in the last three bytes; a frame running past the end;
    // sync bytes all through the window a frame is looked for in; headers four bytes apart.
    Bytes headers;
    for (int i = 0; i < 5000; i++)
        headers.insert(headers.end(), kMpeg1.begin(), kMpeg1.end());
    Bytes cutFrame = Frames(kMpeg1, 417, 1);
    cutFrame.resize(300);
    const std::vector<Bytes> rows = {
        Join({Bytes{'I', 'D', '3', 4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F}, Frames(kMpeg1, 417, 2)}),
        Join({Id3(3, 0, 0), Bytes{0xFF, 0xFB, 0x90}}),
        cutFrame,
        Bytes(70000, 0xFF),
        headers,
    };
    NimbalTest::FuzzRows(rows, DecodeAll, AcmLimits());
}

TEST(NmSoundConvertWin, FuzzedCompressedWaveFilesAreRefusedOrDecodedSafely)
{
    Bytes muLaw = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0,
                   7, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 0, 0, 'd', 'a', 't', 'a', 200, 0, 0, 0};
    muLaw.resize(muLaw.size() + 200, 0x35);
    SoundConvert_Initialize();
    NimbalTest::FuzzReader(muLaw, 1000, 122, DecodeAll, AcmLimits());
}
