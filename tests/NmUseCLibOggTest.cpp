// The Ogg Vorbis and Opus decoders over files encoded here: loop comments, output formats and
// sizes, 8-bit output, seeks, refused chained files, and fuzz runs of both.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "NmFile.h"
#include "NmFuzz.h"
#include "NmMemory.h"
#include "NmSoundConvert.h"
#include "NmTestCodecs.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"

using namespace Nimbal;
using NimbalTest::TestDecoder;
using NimbalTest::MakeOggOpus;
using NimbalTest::MakeOggVorbis;

namespace {

using Bytes = std::vector<uint8_t>;


std::vector<int16_t> Tone(int frames, int rate, int channels)
{
    std::vector<int16_t> stereo = NimbalTest::StereoTone(frames, rate, 440, 660, 0.5);
    if (channels == 2)
        return stereo;
    std::vector<int16_t> mono(static_cast<size_t>(frames));
    for (int i = 0; i < frames; i++)
        mono[size_t(i)] = stereo[2 * size_t(i)];
    return mono;
}

}  // namespace

TEST(NmUseCLibOgg, LoopCommentsGiveTheLoopArea)
{
    const int frames = 200000;
    struct Case {
        std::vector<std::string> comments;
        int64_t start, end;
    };
    const Case cases[] = {
        {{"LOOPSTART=44100", "LOOPLENGTH=88200"}, 44100, 132300},
        {{"LOOPLENGTH=1000"}, 0, 1000},
        {{"LOOPSTART=500"}, 500, frames},
        {{"LOOPLENGTH=0"}, -1, -1},
        {{"LOOPSTART=10", "LOOPSTART=20", "LOOPLENGTH=5"}, 20, 25},  // the last comment wins
        {{"loopstart=10", "LOOPLENGTH=5"}, 0, 5},                    // case-sensitive
        {{"TITLE=tone"}, -1, -1},
        {{}, -1, -1},
    };
    const std::vector<int16_t> pcm = Tone(frames, 44100, 1);
    for (const Case &c : cases) {
        TestDecoder d(MakeOggVorbis(pcm, 1, 44100, c.comments, 0.0f));
        ASSERT_EQ(d.Result, 0);
        EXPECT_EQ(d.State.Kind, SOUND_CONVERT_OGG_VORBIS);
        int64_t start = 0, end = 0;
        const int found = SoundConvert_GetLoopArea(&d.State, &start, &end);
        EXPECT_EQ(found, c.start < 0 ? -1 : 0) << (c.comments.empty() ? "" : c.comments[0]);
        EXPECT_EQ(start, c.start) << (c.comments.empty() ? "" : c.comments[0]);
        EXPECT_EQ(end, c.end) << (c.comments.empty() ? "" : c.comments[0]);
    }
}

TEST(NmUseCLibOgg, VorbisDecodesToItsLengthAndSeeksBack)
{
    const int frames = 30000;
    TestDecoder d(MakeOggVorbis(Tone(frames, 22050, 2), 2, 22050));
    ASSERT_EQ(d.Result, 0);
    WAVEFORMATEX f;
    SoundConvert_GetOutputFormat(&d.State, &f);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, 22050u);
    EXPECT_EQ(f.wBitsPerSample, 16);
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(SoundConvert_GetDecodedSize(&d.State), int64_t(frames) * 4);
    const Bytes first = d.Run(int64_t(frames) * 4 + 100);
    EXPECT_EQ(first.size(), size_t(frames) * 4);
    EXPECT_TRUE(SoundConvert_IsAtEnd(&d.State));
    // A seek after the end starts the data again; a seek into the middle lands on the same bytes.
    SoundConvert_SeekSample(&d.State, 0);
    EXPECT_EQ(d.Run(4000), Bytes(first.begin(), first.begin() + 4000));
    SoundConvert_SeekSample(&d.State, 12345);
    EXPECT_EQ(d.Run(4000), Bytes(first.begin() + 12345 * 4, first.begin() + 12345 * 4 + 4000));
}

TEST(NmUseCLibOgg, ASeekTheLibraryRefusesIsReportedAndMovesNothing)
{
    const int frames = 24000;
    const Bytes vorbis = MakeOggVorbis(Tone(frames, 48000, 2), 2, 48000);
    const Bytes opus = MakeOggOpus(Tone(frames, 48000, 2), 2, 48000);
    for (const Bytes *file : {&vorbis, &opus}) {
        const char *name = file == &vorbis ? "Vorbis" : "Opus";
        // What a seek to sample 1000 delivers (after a seek a decoder may differ from a run
        // through by a rounding), with and without a refused seek in between.
        TestDecoder reference(*file);
        ASSERT_EQ(SoundConvert_SeekSample(&reference.State, 1000), 0) << name;
        const Bytes expected = reference.Run(400);
        TestDecoder d(*file);
        ASSERT_EQ(d.Result, 0) << name;
        const int64_t total = SoundConvert_GetDecodedSize(&d.State) / 4;
        ASSERT_EQ(SoundConvert_SeekSample(&d.State, 1000), 0) << name;
        EXPECT_EQ(SoundConvert_SeekSample(&d.State, total + 5000), -1) << name << ": past the data";
        EXPECT_EQ(d.State.DecodedPosition, 1000 * 4) << name;
        EXPECT_EQ(d.Run(400), expected) << name << ": on from where it stood";
    }
}

TEST(NmUseCLibOgg, EightBitVorbisIsUnsigned)
{
    std::vector<int16_t> silence(8000, 0);
    TestDecoder d(MakeOggVorbis(silence, 1, 8000), 0, 1);
    ASSERT_EQ(d.Result, 0);
    WAVEFORMATEX f;
    SoundConvert_GetOutputFormat(&d.State, &f);
    EXPECT_EQ(f.wBitsPerSample, 8);
    EXPECT_EQ(f.nBlockAlign, 1);
    const Bytes out = d.Run(8000);
    ASSERT_EQ(out.size(), 8000u);
    for (uint8_t b : out)
        ASSERT_NEAR(int(b), 128, 1);
}

TEST(NmUseCLibOgg, OpusIsAlwaysFortyEightKilohertzSixteenBit)
{
    // 48000 frames of stereo whatever rate the head records: 192000 bytes.
    const std::vector<int16_t> pcm = Tone(48000, 48000, 2);
    for (int inputRate : {48000, 44100, 16000}) {
        TestDecoder d(MakeOggOpus(pcm, 2, inputRate));
        ASSERT_EQ(d.Result, 0) << inputRate;
        EXPECT_EQ(d.State.Kind, SOUND_CONVERT_OPUS);
        WAVEFORMATEX f;
        SoundConvert_GetOutputFormat(&d.State, &f);
        EXPECT_EQ(f.nSamplesPerSec, 48000u);
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.nBlockAlign, 4);
        EXPECT_EQ(f.nAvgBytesPerSec, 192000u);
        EXPECT_EQ(SoundConvert_GetDecodedSize(&d.State), 192000);
        // The conversion buffer is counted in 16-bit values: a whole decode gives every byte.
        EXPECT_EQ(d.Run(250000).size(), 192000u);
    }
}

TEST(NmUseCLibOgg, ChainedFilesWhoseLinksDifferAreRefused)
{
    Bytes sameOpus = MakeOggOpus(Tone(4800, 48000, 2), 2, 48000, 1);
    const Bytes secondOpus = MakeOggOpus(Tone(4800, 48000, 2), 2, 48000, 2);
    sameOpus.insert(sameOpus.end(), secondOpus.begin(), secondOpus.end());
    TestDecoder same(sameOpus);
    EXPECT_EQ(same.Result, 0);
    EXPECT_EQ(SoundConvert_GetDecodedSize(&same.State), 9600 * 4);

    Bytes mixedOpus = MakeOggOpus(Tone(4800, 48000, 2), 2, 48000, 1);
    const Bytes monoOpus = MakeOggOpus(Tone(4800, 48000, 1), 1, 48000, 2);
    mixedOpus.insert(mixedOpus.end(), monoOpus.begin(), monoOpus.end());
    EXPECT_EQ(TestDecoder(mixedOpus, NimbalTest::kEngineDecodersOnly).Result, -1);

    Bytes mixedVorbis = MakeOggVorbis(Tone(4000, 22050, 2), 2, 22050, {}, 0.4f, 1);
    const Bytes otherRate = MakeOggVorbis(Tone(4000, 44100, 2), 2, 44100, {}, 0.4f, 2);
    mixedVorbis.insert(mixedVorbis.end(), otherRate.begin(), otherRate.end());
    EXPECT_EQ(TestDecoder(mixedVorbis, NimbalTest::kEngineDecodersOnly).Result, -1);
    Bytes sameVorbis = MakeOggVorbis(Tone(4000, 22050, 2), 2, 22050, {}, 0.4f, 1);
    const Bytes secondVorbis = MakeOggVorbis(Tone(3000, 22050, 2), 2, 22050, {}, 0.4f, 2);
    sameVorbis.insert(sameVorbis.end(), secondVorbis.begin(), secondVorbis.end());
    TestDecoder vorbis(sameVorbis);
    EXPECT_EQ(vorbis.Result, 0);
    EXPECT_EQ(SoundConvert_GetDecodedSize(&vorbis.State), 7000 * 4);
}

TEST(NmUseCLibOgg, FilesThatAnnounceTheirCodecAndCannotBeReadAreRefusedAtOnce)
{
    // The page that opens an Ogg file names the codec of its stream: the reader of that codec
    // refuses what it cannot read, and no decoder after it is asked.
    const Bytes vorbis = MakeOggVorbis(Tone(4000, 22050, 2), 2, 22050);
    const Bytes opus = MakeOggOpus(Tone(4800, 48000, 2), 2);
    auto firstPage = [](const Bytes &file) {
        return Bytes(file.begin(), file.begin() + ptrdiff_t(NimbalTest::OggPageEnd(file)));
    };
    Bytes badBlockSizes = vorbis;
    badBlockSizes[28 + 28] = 0;  // block sizes of one sample in the identification header
    NimbalTest::SetOggPageChecksum(badBlockSizes);
    Bytes noChannels = opus;
    noChannels[28 + 9] = 0;
    NimbalTest::SetOggPageChecksum(noChannels);
    NimbalTest::TheoraMovieSpec movie;
    movie.Frames = 2;
    // First pages that are no Ogg page: a checksum byte changed, the codec byte of the first
    // packet changed (so the page announces no codec of the engine's), another version, a page
    // head followed by junk, and a head cut short.
    Bytes badChecksum = vorbis;
    badChecksum[22] ^= 0x5A;
    Bytes noCodec = vorbis;
    noCodec[28] = 0x80;
    Bytes version1 = vorbis;
    version1[4] = 1;
    Bytes headThenJunk = {'O', 'g', 'g', 'S', 0x00, 0x02, 0x00, 0x00};
    const Bytes junk = NimbalTest::RandomBytes(337, 8304);
    headThenJunk.insert(headThenJunk.end(), junk.begin(), junk.end());
    struct Case {
        const char *What;
        Bytes File;
        int Flags;
        const char *Refuser;  // the line's reader; null: not refused by a reader of its own
    };
    const Case cases[] = {
        {"Vorbis, identification page only", firstPage(vorbis), 0, "Ogg Vorbis の音声データですが"},
        {"Vorbis, block sizes of one", badBlockSizes, 0, "Ogg Vorbis の音声データですが"},
        {"Opus, head page only", firstPage(opus), 0, "Opus の音声データですが"},
        {"Opus without channels", noChannels, 0, "Opus の音声データですが"},
        {"Vorbis with its reader skipped", firstPage(vorbis), kSoundConvertSkipOggVorbis, nullptr},
        {"Theora", NimbalTest::MakeOggTheora(movie), 0, nullptr},
        {"Vorbis whose first page fails its checksum", badChecksum, 0, "Ogg の音声データですが"},
        {"a first page of no codec that fails its checksum", noCodec, 0, "Ogg の音声データですが"},
        {"a first page of version 1", version1, 0, "Ogg の音声データですが"},
        {"a page head then junk", headThenJunk, 0, "Ogg の音声データですが"},
        {"a page head cut short", Bytes(vorbis.begin(), vorbis.begin() + 20), 0, "Ogg の音声データですが"},
        {"a bad first page with both Ogg readers skipped", badChecksum,
         kSoundConvertSkipOggVorbis | kSoundConvertSkipOpus, "Ogg の音声データですが"},
    };
    for (const Case &c : cases) {
        const size_t logBefore = NimbalTest::EngineLog().size();
        TestDecoder d(c.File, c.Flags | NimbalTest::kEngineDecodersOnly);
        EXPECT_EQ(d.Result, -1) << c.What;
        const std::string log = NimbalTest::EngineLog().substr(logBefore);
        if (c.Refuser != nullptr) {
            EXPECT_NE(log.find(c.Refuser), std::string::npos) << c.What << ": " << log;
        } else {
            EXPECT_EQ(log.find("の音声データですが"), std::string::npos) << c.What << ": " << log;
        }
    }
}

TEST(NmUseCLibOgg, FuzzedOggFilesAreRefusedOrDecodedSafely)
{
    const Bytes fixtures[] = {MakeOggVorbis(Tone(3000, 8000, 1), 1, 8000, {"LOOPSTART=100", "LOOPLENGTH=900"}, 0.0f),
                              MakeOggOpus(Tone(1920, 48000, 1), 1)};
    NimbalTest::FuzzLimits limits;
    // Decoders keep their working state (vorbisfile's tables, opus's decoder) whatever the input.
    limits.Floor = 1 << 20;
    uint32_t seed = 21;
    for (const Bytes &fixture : fixtures) {
        // The Ogg readers' fuzz: the platform's decoders have their own.
        NimbalTest::FuzzReader(
            fixture, 2000, seed++,
            [](const uint8_t *data, size_t size) {
                return NimbalTest::DecodeForFuzz(data, size, NimbalTest::kEngineDecodersOnly);
            },
            limits);
    }
    // Opening pages the mutations do not make: one whose 255 segments of 255 bytes the file
    // ends before, and more pages announcing Vorbis than are looked at.
    auto page = [](int segments, int lace, const Bytes &packet) {
        Bytes b = {'O', 'g', 'g', 'S', 0, 2};
        b.resize(26, 0);
        b.push_back(uint8_t(segments));
        b.insert(b.end(), size_t(segments), uint8_t(lace));
        b.insert(b.end(), packet.begin(), packet.end());
        return b;
    };
    const Bytes vorbisId = {1, 'v', 'o', 'r', 'b', 'i', 's', 0};
    Bytes manyPages;
    for (int i = 0; i < 40; i++) {
        const Bytes p = page(1, 8, vorbisId);
        manyPages.insert(manyPages.end(), p.begin(), p.end());
    }
    std::vector<Bytes> rows = {page(255, 255, vorbisId), manyPages, page(0, 0, {})};
    // Opening pages whose granule position, serial number, sequence number and checksum hold
    // the values at the ends of their 64- and 32-bit fields.
    for (const uint64_t granule : {~uint64_t(0), uint64_t(1) << 63, uint64_t(0xFFFFFFFF), uint64_t(1) << 32}) {
        for (const uint32_t field : {0xFFFFFFFFu, 0x80000000u}) {
            Bytes b = page(1, 8, vorbisId);
            std::memcpy(&b[6], &granule, 8);
            std::memcpy(&b[14], &field, 4);
            std::memcpy(&b[18], &field, 4);
            std::memcpy(&b[22], &field, 4);
            rows.push_back(b);
        }
    }
    NimbalTest::FuzzRows(
        rows,
        [](const uint8_t *data, size_t size) {
            return NimbalTest::DecodeForFuzz(data, size, NimbalTest::kEngineDecodersOnly);
        },
        limits);
}
