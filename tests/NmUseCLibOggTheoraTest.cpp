// The Theora player over movies encoded here: the index (time frames, gaps, page entries),
// refused streams, every stock picture against libtheora's own decode of the same packets in
// play, after seeks and across a wrap, the base image against the conversion tables, the
// conversion's reference colours, the wide conversion against the tables for every colour and
// over sizes and pitches, the surface writers, open-close cycles, and a fuzz run.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "NmBaseImage.h"
#include "NmFile.h"
#include "NmFuzz.h"
#include "NmMemory.h"
#include "NmTestCodecs.h"
#include "NmTestFiles.h"
#include "NmTestHandles.h"
#include "NmTestLog.h"
#include "NmUseCLibOggTheora.h"

using namespace Nimbal;
using NimbalTest::MakeOggTheora;
using NimbalTest::OggPacketCopy;
using NimbalTest::TheoraMovieSpec;

namespace {

using Bytes = std::vector<uint8_t>;

// A decoder over a memory stream of the given file, closed with the scope.
struct OpenMovie {
    // The constructor copies the file into File, so the stream reads bytes owned by this object
    // and stays valid when a temporary such as MakeOggTheora's result is passed. Decoder is null
    // when Open refuses the stream, and callers check for that before using it.
    explicit OpenMovie(const Bytes &file, int stocks = 20) : File(file)
    {
        Stream = File_MemStream_Open(File.data(), File.size());
        Decoder = TheoraMovie_Open(File_GetMemoryStreamOps(), Stream, stocks, 1, 0);
    }
    ~OpenMovie()
    {
        // The decoder is closed before the stream it reads through, and this runs even when Open
        // returned null.
        TheoraMovie_Close(Decoder);
        File_MemStream_Close(Stream);
    }
    // A copy would close the same decoder and stream a second time, so copying is deleted.
    OpenMovie(const OpenMovie &) = delete;
    OpenMovie &operator=(const OpenMovie &) = delete;
    // Owns the bytes the memory stream points into. Members are destroyed only after the
    // destructor body has closed the stream.
    Bytes File;
    void *Stream = nullptr;
    THEORA_DECODER *Decoder = nullptr;
};

// One decoded picture: the three planes at their own sizes, rows packed.
struct Picture {
    // Index 0 is luma, and 1 and 2 are the two chroma planes, in the order StockPicture fills
    // them. Rows are stored without stride padding, so Plane[k].size() is Width[k] * Height[k].
    int Width[3], Height[3];
    Bytes Plane[3];
};

// libtheora's own decode of the packets: the picture of every data frame.
std::vector<Picture> ReferenceDecode(const std::vector<OggPacketCopy> &packets)
{
    // Each decoded frame arrives through the callback. Only width bytes of each stride-long row
    // are copied, so two pictures compare equal whatever padding their decoders used.
    std::vector<Picture> pictures;
    NimbalTest::DecodeTheoraPackets(packets, [&](const th_img_plane *planes) {
        Picture picture;
        for (int k = 0; k < 3; k++) {
            picture.Width[k] = planes[k].width;
            picture.Height[k] = planes[k].height;
            for (int y = 0; y < planes[k].height; y++)
                picture.Plane[k].insert(picture.Plane[k].end(), planes[k].data + y * planes[k].stride,
                                        planes[k].data + y * planes[k].stride + planes[k].width);
        }
        pictures.push_back(std::move(picture));
    });
    return pictures;
}

// The stock's planes unpacked to the reference's layout.
Picture StockPicture(const THEORA_FRAME_STOCK &s)
{
    // The stock keeps chroma interleaved: each UV row holds U at even bytes and V at odd bytes.
    // This splits them into Plane[1] and Plane[2], so a row {100, 200, 101, 201} gives U {100,
    // 101} and V {200, 201}.
    Picture p;
    p.Width[0] = s.YWidth;
    p.Height[0] = s.YHeight;
    p.Width[1] = p.Width[2] = s.UVWidth;
    p.Height[1] = p.Height[2] = s.UVHeight;
    for (int y = 0; y < s.YHeight; y++)
        p.Plane[0].insert(p.Plane[0].end(), s.YPlane + y * s.YPitch, s.YPlane + y * s.YPitch + s.YWidth);
    for (int y = 0; y < s.UVHeight; y++)
        for (int x = 0; x < s.UVWidth; x++) {
            p.Plane[1].push_back(s.UVPlane[y * s.UVPitch + 2 * x]);
            p.Plane[2].push_back(s.UVPlane[y * s.UVPitch + 2 * x + 1]);
        }
    return p;
}

bool SamePicture(const Picture &a, const Picture &b)
{
    // Sizes are compared before bytes, and vector inequality also catches planes of different
    // lengths.
    for (int k = 0; k < 3; k++)
        if (a.Width[k] != b.Width[k] || a.Height[k] != b.Height[k] || a.Plane[k] != b.Plane[k])
            return false;
    return true;
}

// The conversion as the tables define it (4:2:0) or in single precision (other layouts),
// written from the coefficients rather than the engine's tables.
uint32_t ReferencePixel(int y, int u, int v, bool table)
{
    auto clamp = [](int x) { return x < 0 ? 0 : x > 255 ? 255 : x; };
    int r, g, b;
    if (table) {
        // The table path is fixed point with 14 fraction bits: 19070/16384 is about 1.164, 26148
        // about 1.596, 6406 about 0.391, 13320 about 0.813 and 33062 about 2.018. For y 235 and u
        // = v = 128, yt is 219 * 19070 = 4176330, and 4176330 >> 14 is 254.
        const int yt = (y - 16) * 19070;
        r = clamp((yt + (v - 128) * 26148) >> 14);
        g = clamp((yt + (128 - u) * 6406 + (128 - v) * 13320) >> 14);
        b = clamp((yt + (u - 128) * 33062) >> 14);
    } else {
        // The float path truncates toward zero with int() before clamping. For y 235 it gives 219
        // * 1.164 = 254.9, which becomes 254, the same as the table path.
        const float yp = (float(y) - 16.0f) * 1.164f, fu = float(u) - 128.0f, fv = float(v) - 128.0f;
        r = clamp(int(yp + 1.596f * fv));
        g = clamp(int(yp - 0.391f * fu - 0.813f * fv));
        b = clamp(int(yp + 2.018f * fu));
    }
    // Alpha is forced to 0xFF, with red in bits 16 to 23, green in bits 8 to 15 and blue in bits 0
    // to 7.
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// The base image a picture must give: chroma taken by the planes' real subsampling.
std::vector<uint32_t> ReferenceImage(const Picture &p)
{
    // The tables apply only when chroma is exactly half the luma size in both directions. 4:2:2
    // and 4:4:4 pictures take the float path.
    const bool table = p.Width[0] == 2 * p.Width[1] && p.Height[0] == 2 * p.Height[1];
    std::vector<uint32_t> out;
    for (int y = 0; y < p.Height[0]; y++)
        for (int x = 0; x < p.Width[0]; x++) {
            // The chroma sample is found by scaling each coordinate. For 4:2:2 with luma width 64
            // and chroma width 32, x 5 gives 5 * 32 / 64 = 2, and y keeps its own row because both
            // heights are equal.
            const int c = (y * p.Height[1] / p.Height[0]) * p.Width[1] + x * p.Width[1] / p.Width[0];
            out.push_back(ReferencePixel(p.Plane[0][size_t(y * p.Width[0] + x)], p.Plane[1][size_t(c)],
                                         p.Plane[2][size_t(c)], table));
        }
    return out;
}

std::vector<uint32_t> ImagePixels(const BASEIMG &image)
{
    std::vector<uint32_t> out;
    for (int y = 0; y < image.Height; y++) {
        // Pitch is in bytes, so the row start is computed on a byte pointer, and only Width pixels
        // of each row are kept.
        const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(image.Pixels) + y * image.Pitch);
        out.insert(out.end(), row, row + image.Width);
    }
    return out;
}

// The frame index a granule position names, for the encoder's granule shift (the granule
// counts frames from 1).
int64_t GranuleFrame(int64_t granule, int shift)
{
    // The bits above the shift count key frames, and the low bits count frames since that key.
    // With shift 6, granule (64 << 6) | 3 gives 64 + 3 - 1 = 66, a zero-based index.
    return (granule >> shift) + (granule & ((int64_t(1) << shift) - 1)) - 1;
}

int GranuleShift(const TheoraMovieSpec &spec)
{
    // This is the smallest shift with 1 << shift at least KeyFrameInterval: 64 gives 6, 65 gives 7
    // and 4 gives 2. The index expectations hold only while this matches the shift the encoder
    // wrote.
    int shift = 0;
    while ((1 << shift) < spec.KeyFrameInterval)
        shift++;
    return shift;
}

// Every packet its own page; `edit` may change a packet (index, bytes, granule) before paging.
Bytes Repage(std::vector<OggPacketCopy> packets, const std::function<void(size_t, OggPacketCopy &)> &edit = {})
{
    // The packets are taken by value, so edits never touch the caller's vector. Serial 99 is the
    // only logical stream in the output.
    ogg_stream_state stream;
    ogg_stream_init(&stream, 99);
    Bytes out;
    for (size_t i = 0; i < packets.size(); i++) {
        if (edit)
            edit(i, packets[i]);
        ogg_packet p = {};
        p.packet = packets[i].Bytes.data();
        p.bytes = long(packets[i].Bytes.size());
        // The first packet opens the stream and the last one closes it. Granule and packet number
        // are copied so an edited granule reaches the page header.
        p.b_o_s = i == 0;
        p.e_o_s = i + 1 == packets.size();
        p.granulepos = packets[i].Granule;
        p.packetno = int64_t(i);
        ogg_stream_packetin(&stream, &p);
        ogg_page page;
        // The flush right after each packetin puts every packet on its own page. It loops because
        // one large packet can span several pages.
        while (ogg_stream_flush(&stream, &page) != 0) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    }
    ogg_stream_clear(&stream);
    return out;
}

void PutBe32(Bytes &b, size_t at, uint32_t v)
{
    // Writes v big-endian at byte offset at. The caller keeps at + 4 within b.
    for (int i = 0; i < 4; i++)
        b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Every sixth picture followed by two duplicates whose empty packets are left out, a page per
// packet so that each packet's granule position is read.
TheoraMovieSpec GapSpec(int frames)
{
    TheoraMovieSpec spec;
    spec.Frames = frames;
    // DropDuplicates leaves the repeated pictures without a packet, so their time frames exist
    // only in the granule arithmetic.
    spec.DuplicateEvery = 6;
    spec.DropDuplicates = true;
    spec.PagePerPacket = true;
    return spec;
}

// A decode thread ends a moment after it reports its end: wait (boundedly) for the count.
bool ThreadCountReturnsTo(int count)
{
    // There are up to 2000 tries of Sleep(1), so the wait is bounded at about two seconds or more.
    // Any count at or below the baseline passes.
    for (int i = 0; i < 2000; i++) {
        if (NimbalTest::CountOwnThreads() <= count)
            return true;
        Sleep(1);
    }
    return false;
}

class NmUseCLibOggTheora : public testing::Test
{
protected:
    // Runs once before the first test of the suite. Memory streams and base images need these
    // subsystems.
    static void SetUpTestSuite()
    {
        File_Initialize();
        BaseImage_Initialize();
    }
};

}  // namespace

TEST_F(NmUseCLibOggTheora, IndexGivesEachTimeFrameTheDataFrameThatShowsIt)
{
    struct Case {
        const char *Name;
        TheoraMovieSpec Spec;
    };
    TheoraMovieSpec plain;
    TheoraMovieSpec gap = GapSpec(20);
    // 16 x 16 pictures and 2100 frames keep the file small while passing 2000 packets. Key
    // interval 64 gives a granule shift of 6.
    TheoraMovieSpec many;
    many.Width = many.Height = 16;
    many.Frames = 2100;
    many.KeyFrameInterval = 64;
    many.Quality = 10;
    TheoraMovieSpec withSound;
    // Adds an audio stream in the same file, so the index must pass over its pages.
    withSound.Sound = std::vector<int16_t>(22050, 0);
    for (size_t i = 0; i < withSound.Sound.size(); i++)
        withSound.Sound[i] = int16_t((i * 37) % 2000 - 1000);
    const Case cases[] = {{"4:2:0", plain}, {"gap", gap}, {"over 2000 packets", many}, {"with sound", withSound}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<OggPacketCopy> packets;
        OpenMovie movie(MakeOggTheora(c.Spec, &packets));
        ASSERT_NE(movie.Decoder, nullptr);
        THEORA_DECODER *d = movie.Decoder;
        // The expectation from the packets: data frame k shows time frames up to its granule's frame.
        std::vector<int32_t> expected;
        std::vector<uint8_t> keys;
        const int shift = GranuleShift(c.Spec);
        int32_t data = 0;
        // The first three packets are Theora headers, so data frame numbering starts at packet 3.
        // Each data frame fills every still-unassigned time frame up to its granule's frame. If
        // data frame 6 names frame 8, time frames 6, 7 and 8 all map to 6.
        for (size_t i = 3; i < packets.size(); i++, data++) {
            const int64_t frame = GranuleFrame(packets[i].Granule, shift);
            while (int64_t(expected.size()) <= frame)
                expected.push_back(data);
            // In a Theora data packet, bit 0x40 of the first byte is clear for an intra frame. An
            // empty packet counts as no key frame.
            keys.push_back(uint8_t(!packets[i].Bytes.empty() && (packets[i].Bytes[0] & 0x40) == 0));
        }
        EXPECT_EQ(d->DataFrameCount, int64_t(packets.size() - 3));
        ASSERT_EQ(d->TimeFrameCount, int32_t(expected.size()));
        EXPECT_EQ(std::vector<int32_t>(d->TimeToDataFrame, d->TimeToDataFrame + d->TimeFrameCount), expected);
        EXPECT_EQ(Bytes(d->KeyFrameFlags, d->KeyFrameFlags + d->DataFrameCount), keys);
        // The page table must start at offset 0, and FirstDataFrame must be the running sum of
        // earlier PacketCounts, which together cover every data frame exactly once.
        ASSERT_GT(d->PageCount, 0);
        EXPECT_EQ(d->PageTable[0].Position, 0);
        int64_t counted = 0;
        for (int i = 0; i < d->PageCount; i++) {
            EXPECT_EQ(d->PageTable[i].FirstDataFrame, counted);
            counted += d->PageTable[i].PacketCount;
        }
        EXPECT_EQ(counted, d->DataFrameCount);
        THEORA_MOVIE_INFO info;
        TheoraMovie_GetInfo(d, &info);
        EXPECT_EQ(info.FrameCount, d->TimeFrameCount);
        // None of the specs sets a rate, so 30000/1001 (about 29.97) comes from the movie builder.
        EXPECT_DOUBLE_EQ(info.FrameRate, 30000.0 / 1001.0);
        EXPECT_EQ(TheoraMovie_GetCurrentFrame(d), 0);
    }
}

TEST_F(NmUseCLibOggTheora, GapTimeFramesTakeTheNextDataFrame)
{
    // Twelve pictures plus two left-out duplicates give 14 time frames.
    OpenMovie movie(MakeOggTheora(GapSpec(12)));
    ASSERT_NE(movie.Decoder, nullptr);
    // Picture 5 is followed by two left-out duplicates: time frames 6 and 7 have no packet.
    const std::vector<int32_t> expected = {0, 1, 2, 3, 4, 5, 6, 6, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(std::vector<int32_t>(movie.Decoder->TimeToDataFrame,
                                   movie.Decoder->TimeToDataFrame + movie.Decoder->TimeFrameCount),
              expected);
}

TEST_F(NmUseCLibOggTheora, StreamsThatCannotPlayAreRefusedWithoutALogLineAndDamageIsTold)
{
    TheoraMovieSpec spec;
    spec.Frames = 4;
    std::vector<OggPacketCopy> packets;
    MakeOggTheora(spec, &packets);
    TheoraMovieSpec cut = spec;
    cut.CutAfterHeaders = true;
    std::vector<int16_t> tone(4000, 300);
    const int shift = GranuleShift(spec);
    // Builds an edit that overwrites four bytes of the identification header, packet 0, at a byte
    // offset. Offsets 22 and 26 are the frame-rate fields the case names give.
    auto headerEdit = [](size_t at, uint32_t value) {
        return [at, value](size_t i, OggPacketCopy &p) {
            if (i == 0)
                PutBe32(p.Bytes, at, value);
        };
    };
    // The three real headers are kept and the data packets dropped.
    std::vector<OggPacketCopy> headersOnly(packets.begin(), packets.begin() + 3);
    headersOnly.push_back({{0x83, 'x'}, 0});  // a fourth header-like packet: no video packet at all
    const Bytes whole = MakeOggTheora(spec);
    // Damaged: Ogg without a whole page, or a Theora stream that cannot be played. Not Ogg, and
    // Ogg without Theora, are no movie of this player's, which others may still play.
    struct Case {
        const char *Name;
        Bytes File;
        bool Damaged;
    };
    const Case cases[] = {
        {"not Ogg", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, false},
        {"empty", Bytes{}, false},
        {"Vorbis only", NimbalTest::MakeOggVorbis(tone, 1, 22050), false},
        {"Ogg signature alone", Bytes{'O', 'g', 'g', 'S', 0, 2, 0, 0}, true},
        {"cut inside the first page", Bytes(whole.begin(), whole.begin() + 40), true},
        {"cut inside the headers", Bytes(whole.begin(), whole.begin() + 200), true},
        {"cut after the third header", MakeOggTheora(cut), true},
        {"zero rate numerator", Repage(packets, headerEdit(22, 0)), true},
        {"zero rate denominator", Repage(packets, headerEdit(26, 0)), true},
        {"no video packet", Repage(headersOnly), true},
        {"time frame beyond 32 bits",
         Repage(packets,
                [&](size_t i, OggPacketCopy &p) {
                    // Packet 4 is the second data frame. A key-frame count of 2^33 puts its time
                    // frame beyond what 32 bits hold.
                    if (i == 4)
                        p.Granule = (int64_t(1) << 33) << shift;
                }),
         true},
        {"gap above the bound",
         Repage(packets,
                [&](size_t i, OggPacketCopy &p) {
                    // 2^21 = 2097152 time frames from a single packet is the case the player must
                    // refuse as too large a gap.
                    if (i == 4)
                        p.Granule = (int64_t(1) << 21) << shift;
                }),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // A refusal must leave the log empty, and this is checked after Open has returned.
        NimbalTest::LogCapture log(L"RefusedLog.txt");
        MEMORY_STREAM *stream = File_MemStream_Open(c.File.data(), c.File.size());
        // Open is measured by the block count on its own, so a refused open must free everything
        // it allocated.
        const int blocks = Memory_GetBlockCount();
        // Starting at -1 means an Open that never writes the flag fails both expected values.
        int damaged = -1;
        EXPECT_EQ(TheoraMovie_Open(File_GetMemoryStreamOps(), stream, 20, 1, 0, &damaged), nullptr);
        EXPECT_EQ(damaged, c.Damaged ? 1 : 0);
        EXPECT_EQ(Memory_GetBlockCount(), blocks);
        File_MemStream_Close(stream);
        EXPECT_EQ(log.Text(), "");
    }
    // A stream that plays is no refusal.
    MEMORY_STREAM *stream = File_MemStream_Open(whole.data(), whole.size());
    int damaged = -1;
    // The same call on an intact file must open and report no damage through the flag.
    THEORA_DECODER *d = TheoraMovie_Open(File_GetMemoryStreamOps(), stream, 20, 1, 0, &damaged);
    EXPECT_NE(d, nullptr);
    EXPECT_EQ(damaged, 0);
    TheoraMovie_Close(d);
    File_MemStream_Close(stream);
}

TEST_F(NmUseCLibOggTheora, StocksEqualLibtheorasDecodeInPlaySeeksAndWraps)
{
    struct Case {
        const char *Name;
        TheoraMovieSpec Spec;
    };
    TheoraMovieSpec s420;
    TheoraMovieSpec s422;
    s422.PixelFormat = 2;
    s422.Frames = 20;
    TheoraMovieSpec s444;
    s444.PixelFormat = 3;
    s444.Frames = 20;
    const TheoraMovieSpec gap = GapSpec(20);
    const Case cases[] = {{"4:2:0", s420}, {"4:2:2", s422}, {"4:4:4", s444}, {"gap", gap}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<OggPacketCopy> packets;
        OpenMovie movie(MakeOggTheora(c.Spec, &packets));
        THEORA_DECODER *d = movie.Decoder;
        ASSERT_NE(d, nullptr);
        // libtheora decodes the same packets independently, giving one picture per data frame to
        // compare against.
        const std::vector<Picture> reference = ReferenceDecode(packets);
        ASSERT_EQ(int64_t(reference.size()), d->DataFrameCount);
        const int n = d->TimeFrameCount;
        // For the current time frame this checks the stock, the data frame it names, its planes
        // and the converted base image.
        auto check = [&](const char *how) {
            const int t = TheoraMovie_GetCurrentFrame(d);
            THEORA_FRAME_STOCK *stock = TheoraMovie_FindCurrentStock(d);
            ASSERT_NE(stock, nullptr) << how << " " << t;
            const int data = d->TimeToDataFrame[t];
            EXPECT_EQ(stock->DataFrame, data) << how << " " << t;
            const Picture &want = reference[size_t(data)];
            EXPECT_TRUE(SamePicture(StockPicture(*stock), want)) << how << " " << t;
            EXPECT_EQ(ImagePixels(*TheoraMovie_GetBaseImage(d)), ReferenceImage(want)) << how << " " << t;
        };
        // Plays one frame at a time from frame 0 through every time frame.
        for (int t = 0; t < n; t++) {
            if (t > 0)
                TheoraMovie_AdvanceFrames(d, 1);
            check("play");
        }
        // Seeks forward in strides of 7, then backward in strides of 5 from the last frame, so
        // some seeks go back past key frames.
        for (int t = 0; t < n; t += 7) {
            TheoraMovie_SeekToFrame(d, t);
            check("seek");
        }
        for (int t = n - 1; t >= 0; t -= 5) {
            TheoraMovie_SeekToFrame(d, t);
            check("seek back");
        }
        // From n - 2, five single advances visit n - 1, then 0, 1, 2 and 3, crossing the end.
        TheoraMovie_SeekToFrame(d, n - 2);
        for (int i = 0; i < 5; i++) {
            TheoraMovie_AdvanceFrames(d, 1);
            check("wrap");
        }
    }
}

TEST_F(NmUseCLibOggTheora, SeeksAndAdvancesClampAndWrap)
{
    TheoraMovieSpec spec;
    spec.Width = spec.Height = 16;
    spec.Frames = 100;
    OpenMovie movie(MakeOggTheora(spec));
    THEORA_DECODER *d = movie.Decoder;
    ASSERT_NE(d, nullptr);
    struct Step {
        bool Seek;
        int Value;
        int Frame;
    };
    // With 100 frames, seeks clamp to 0..99. Advancing 10 from 95 gives 105, which wraps to 5.
    // Advances of 0 and -3 leave frame 5. Advancing 94 reaches 99, and one more wraps to 0.
    const Step steps[] = {
        {true, -5, 0}, {true, 100, 99}, {true, 1000, 99}, {true, 95, 95}, {false, 10, 5},
        {false, 0, 5}, {false, -3, 5},  {false, 94, 99},  {false, 1, 0},
    };
    for (const Step &s : steps) {
        if (s.Seek)
            TheoraMovie_SeekToFrame(d, s.Value);
        else
            TheoraMovie_AdvanceFrames(d, s.Value);
        EXPECT_EQ(TheoraMovie_GetCurrentFrame(d), s.Frame) << (s.Seek ? "seek " : "advance ") << s.Value;
        ASSERT_NE(TheoraMovie_FindCurrentStock(d), nullptr);
    }
}

TEST_F(NmUseCLibOggTheora, PictureRegionIsReportedAndTheBaseImageHoldsTheWholeFrame)
{
    TheoraMovieSpec spec;
    spec.Width = 100;
    spec.Height = 60;
    // The 112 x 80 frame is seven by five 16-pixel macroblocks around a 100 x 60 picture at offset
    // (6, 2).
    spec.FrameWidth = 112;
    spec.FrameHeight = 80;
    spec.OffsetX = 6;
    spec.OffsetY = 2;
    spec.Frames = 3;
    OpenMovie movie(MakeOggTheora(spec));
    ASSERT_NE(movie.Decoder, nullptr);
    THEORA_MOVIE_INFO info;
    TheoraMovie_GetInfo(movie.Decoder, &info);
    EXPECT_EQ(info.Width, 100);
    EXPECT_EQ(info.Height, 60);
    int x = -1, y = -1;
    TheoraMovie_GetPictureOffset(movie.Decoder, &x, &y);
    EXPECT_EQ(x, 6);
    EXPECT_EQ(y, 2);
    const BASEIMG *image = TheoraMovie_GetBaseImage(movie.Decoder);
    // The base image has the coded frame's size, not the picture's.
    EXPECT_EQ(image->Width, 112);
    EXPECT_EQ(image->Height, 80);
}

TEST_F(NmUseCLibOggTheora, ReferenceColoursConvertAlikeOnBothPaths)
{
    struct Case {
        uint8_t Y, U, V;
        uint32_t Rgb;
    };
    // For (81, 90, 240) the table path gives yt = 65 * 19070 = 1239550. Red is (1239550 + 112 *
    // 26148) >> 14 = 254. Green is (1239550 + 243428 - 1491840) >> 14 = -1, clamped to 0. Blue is
    // -16806 >> 14 = -2, clamped to 0. Y 255 gives 278, clamped to 255.
    const Case cases[] = {
        {16, 128, 128, 0x000000}, {235, 128, 128, 0xFEFEFE}, {255, 128, 128, 0xFFFFFF}, {81, 90, 240, 0xFE0000}};
    for (const Case &c : cases) {
        // 2 x 2 pixels of one chroma pair (the tables), then 1 x 1 of its own pair (single precision).
        for (const bool table : {true, false}) {
            // 2 x 2 luma over one chroma pair is 4:2:0 and takes the tables. 1 x 1 luma over one
            // pair is 4:4:4 and takes the float path.
            const int size = table ? 2 : 1;
            uint8_t luma[4] = {c.Y, c.Y, c.Y, c.Y};
            uint8_t chroma[2] = {c.U, c.V};
            THEORA_FRAME_STOCK stock = {};
            stock.YPlane = luma;
            stock.UVPlane = chroma;
            stock.YWidth = stock.YHeight = stock.YPitch = size;
            stock.UVWidth = stock.UVHeight = 1;
            // The single chroma pair is interleaved U, V, so its row holds two bytes.
            stock.UVPitch = 2;
            BASEIMG image = {};
            // Both calls report success with 0.
            ASSERT_EQ(AllocBaseImageX8R8G8B8(size, size, &image), 0);
            ASSERT_EQ(TheoraMovie_ConvertStock(&stock, &image), 0);
            for (uint32_t pixel : ImagePixels(image))
                EXPECT_EQ(pixel, 0xFF000000u | c.Rgb) << int(c.Y) << "," << int(c.U) << "," << int(c.V)
                                                      << (table ? " table" : " float");
            FreeBaseImage(&image);
        }
    }
}

// The wide 4:2:0 conversion against the one-block-at-a-time table loop, both into images first
// filled with a marker, so that a pixel written out of place or left out shows too.
std::string WideAgainstTables(const THEORA_FRAME_STOCK &stock, int width, int height)
{
    BASEIMG images[2];
    for (BASEIMG &image : images) {
        if (AllocBaseImageX8R8G8B8(width, height, &image) != 0)
            return "no image";
        // Both images start with the same 0x5A bytes, so a pixel only one path writes, or one it
        // writes elsewhere, differs between them.
        std::memset(image.Pixels, 0x5A, size_t(image.Pitch) * size_t(height));
    }
    // Image 0 gets the wide conversion and image 1 the table loop.
    TheoraMovie_ConvertStockVia(&stock, &images[0], 0);
    TheoraMovie_ConvertStockVia(&stock, &images[1], 1);
    const std::vector<uint32_t> wide = ImagePixels(images[0]), table = ImagePixels(images[1]);
    std::string difference;
    // Only the first difference is reported. An empty string means the images match everywhere.
    for (size_t i = 0; i < wide.size() && difference.empty(); i++) {
        if (wide[i] == table[i])
            continue;
        const int x = int(i % size_t(width)), y = int(i / size_t(width));
        difference = "at " + std::to_string(x) + "," + std::to_string(y);
        // The destination can be larger than the picture, and then there is no source sample to
        // print.
        if (x < stock.YWidth && y < stock.YHeight) {
            // Each pixel's pair sits in chroma row y / 2 at byte x / 2 * 2. For x 5, y 3 that is
            // row 1, byte 4.
            const uint8_t *pair = stock.UVPlane + size_t(y / 2) * size_t(stock.UVPitch) + size_t(x / 2 * 2);
            difference += " (Y " + std::to_string(stock.YPlane[size_t(y) * size_t(stock.YPitch) + size_t(x)]) +
                          " U " + std::to_string(pair[0]) + " V " + std::to_string(pair[1]) + ")";
        }
    }
    for (BASEIMG &image : images)
        FreeBaseImage(&image);
    return difference;
}

TEST_F(NmUseCLibOggTheora, WideConversionEqualsTheTablesForEveryColour)
{
    // Every U, V pair is one block of a 512 x 512 picture; over 64 pictures each block's four
    // luma samples run through all 256 values, so every Y, U, V meets once at least, the
    // extremes (0 and 255 in any combination) included.
    constexpr int kSize = 512;
    // The chroma buffer is 256 rows of 512 bytes, which are 256 interleaved pairs each.
    Bytes luma(size_t(kSize) * kSize), chroma(size_t(kSize) * (kSize / 2));
    for (int v = 0; v < kSize / 2; v++)
        for (int u = 0; u < kSize / 2; u++) {
            // U is the block's column and V its row, so each of the 256 x 256 blocks carries a
            // distinct pair.
            chroma[size_t(v) * kSize + size_t(2 * u)] = uint8_t(u);
            chroma[size_t(v) * kSize + size_t(2 * u) + 1] = uint8_t(v);
        }
    THEORA_FRAME_STOCK stock = {};
    stock.YPlane = luma.data();
    stock.UVPlane = chroma.data();
    stock.YWidth = stock.YHeight = stock.YPitch = kSize;
    stock.UVWidth = stock.UVHeight = kSize / 2;
    stock.UVPitch = kSize;
    for (int k = 0; k < 64; k++) {
        // For block column bx, the four samples are 4 * (k + bx) plus 0 to 3, wrapped to a byte.
        // Over the 64 values of k, 4 * (k + bx) takes every multiple of 4, so each block sees all
        // 256 luma values. For k 0, block 0 gets 0 to 3 and block 1 gets 4 to 7.
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++)
                luma[size_t(y) * kSize + size_t(x)] = uint8_t(4 * k + 4 * (x / 2) + (x & 1) + 2 * (y & 1));
        const std::string difference = WideAgainstTables(stock, kSize, kSize);
        // ASSERT stops at the first failing step, whose message names k.
        ASSERT_EQ(difference, "") << "luma step " << k;
    }
}

TEST_F(NmUseCLibOggTheora, WideConversionEqualsTheTablesOverSizesAndPitches)
{
    struct Case {
        int Width, Height;  // the picture's luma size (4:2:0)
        int YExtra, UVExtra;  // pitch bytes beyond each plane's rows
        int DestWidth, DestHeight;
    };
    // The widths run from 2 to 640 with uneven pitch extras. Destinations smaller than the picture
    // (31 x 5, 17 x 3, 15 x 7, 9 x 2) and larger (12 x 6) test clipping.
    const Case cases[] = {
        {2, 2, 0, 0, 2, 2},       {2, 2, 5, 3, 2, 2},      {4, 2, 0, 0, 4, 2},      {6, 4, 2, 0, 6, 4},
        {8, 2, 0, 0, 8, 2},       {10, 6, 0, 6, 10, 6},    {14, 2, 2, 2, 14, 2},    {16, 4, 0, 0, 16, 4},
        {18, 2, 14, 0, 18, 2},    {30, 6, 0, 0, 30, 6},    {34, 4, 1, 1, 34, 4},    {64, 8, 32, 64, 64, 8},
        {66, 10, 0, 0, 66, 10},   {640, 4, 32, 32, 640, 4}, {34, 6, 0, 0, 31, 5},   {34, 6, 0, 0, 17, 3},
        {16, 8, 0, 0, 15, 7},     {10, 4, 0, 0, 12, 6},    {24, 2, 8, 0, 9, 2},
    };
    // Each plane of each case gets its own seed, so a run is repeatable and the planes differ.
    uint32_t seed = 1;
    for (const Case &c : cases) {
        // An interleaved chroma row holds UVWidth pairs, Width bytes in all, before its extra.
        const int yPitch = c.Width + c.YExtra, uvPitch = c.Width + c.UVExtra;
        Bytes luma = NimbalTest::RandomBytes(size_t(yPitch) * size_t(c.Height), seed++);
        Bytes chroma = NimbalTest::RandomBytes(size_t(uvPitch) * size_t(c.Height / 2), seed++);
        THEORA_FRAME_STOCK stock = {};
        stock.YPlane = luma.data();
        stock.UVPlane = chroma.data();
        stock.YWidth = c.Width;
        stock.YHeight = c.Height;
        stock.YPitch = yPitch;
        stock.UVWidth = c.Width / 2;
        stock.UVHeight = c.Height / 2;
        stock.UVPitch = uvPitch;
        EXPECT_EQ(WideAgainstTables(stock, c.DestWidth, c.DestHeight), "")
            << c.Width << "x" << c.Height << " pitches " << yPitch << "," << uvPitch << " into " << c.DestWidth
            << "x" << c.DestHeight;
    }
}

TEST_F(NmUseCLibOggTheora, SurfaceWritersLayOutEachFormat)
{
    // A 4 x 2 picture: luma 10..17, chroma pairs (100, 200) and (101, 201).
    uint8_t luma[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    uint8_t chroma[4] = {100, 200, 101, 201};
    THEORA_FRAME_STOCK stock = {};
    stock.YPlane = luma;
    stock.UVPlane = chroma;
    stock.YWidth = 4;
    stock.YHeight = 2;
    stock.YPitch = 4;
    stock.UVWidth = 2;
    stock.UVHeight = 1;
    stock.UVPitch = 4;
    // The first character goes in the low byte.
    auto fourCC = [](const char *s) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; };
    struct Case {
        const char *Format;
        int Written;
        Bytes Expected;  // pitch 8
    };
    // YV12 puts luma at pitch 8, then V and then U at half the pitch. YUY2 writes Y U Y V and UYVY
    // writes U Y V Y for each pixel pair. Both luma rows reuse the one chroma row. NV12 reports 0
    // and leaves the surface zero.
    const Case cases[] = {
        {"YV12", 1, {10, 11, 12, 13, 0, 0, 0, 0, 14, 15, 16, 17, 0, 0, 0, 0, 200, 201, 0, 0, 100, 101, 0, 0}},
        {"YUY2", 1, {10, 100, 11, 200, 12, 101, 13, 201, 14, 100, 15, 200, 16, 101, 17, 201}},
        {"UYVY", 1, {100, 10, 200, 11, 101, 12, 201, 13, 100, 14, 200, 15, 101, 16, 201, 17}},
        {"NV12", 0, {}},
    };
    for (const Case &c : cases) {
        Bytes surface(24, 0);
        // A pitch of 8 is four pixels of two bytes in the packed layouts.
        EXPECT_EQ(TheoraMovie_WriteSurface(&stock, fourCC(c.Format), surface.data(), 8), c.Written) << c.Format;
        Bytes expected = c.Expected;
        // Each expected layout is padded with zeros to the surface's 24 bytes, so bytes written
        // past the layout also show.
        expected.resize(24, 0);
        EXPECT_EQ(surface, expected) << c.Format;
    }
}

TEST_F(NmUseCLibOggTheora, CloseWhileDecodingLeavesNoThreadOrBlock)
{
    TheoraMovieSpec spec;
    spec.Frames = 40;
    const Bytes file = MakeOggTheora(spec);
    const int threads = NimbalTest::CountOwnThreads();
    const int blocks = Memory_GetBlockCount();
    // Two hundred open and close cycles, each advancing 1 to 37 frames, vary where the decode
    // stands when the close comes.
    for (int i = 0; i < 200; i++) {
        OpenMovie movie(file, 20);
        ASSERT_NE(movie.Decoder, nullptr);
        // Jumps leave the thread decoding when the close comes.
        TheoraMovie_AdvanceFrames(movie.Decoder, 1 + i % 37);
    }
    // Every block allocated across the cycles must be freed, and the thread count must fall back
    // to the baseline within the wait.
    EXPECT_EQ(Memory_GetBlockCount(), blocks);
    EXPECT_TRUE(ThreadCountReturnsTo(threads));
}

TEST_F(NmUseCLibOggTheora, FuzzedStreamsNeverCrashOrHang)
{
    TheoraMovieSpec spec;
    spec.Width = 32;
    spec.Height = 32;
    spec.Frames = 10;
    spec.KeyFrameInterval = 4;
    spec.Sound = std::vector<int16_t>(4000, 0);
    std::vector<OggPacketCopy> packets;
    const Bytes fixture = MakeOggTheora(spec, &packets);
    // Opens with four stocks. An accepted stream is driven through advances, image setup and a
    // seek, and the result reports acceptance.
    auto load = [](const uint8_t *data, size_t size) {
        MEMORY_STREAM *stream = File_MemStream_Open(data, size);
        THEORA_DECODER *d = TheoraMovie_Open(File_GetMemoryStreamOps(), stream, 4, 1, 0);
        const bool accepted = d != nullptr;
        if (d != nullptr) {
            for (int i = 0; i < 6; i++) {
                TheoraMovie_AdvanceFrames(d, 3);
                TheoraMovie_SetupFrameImage(d, 1, 0, 0, 0);
            }
            TheoraMovie_SeekToFrame(d, 1);
            TheoraMovie_SetupFrameImage(d, 1, 0, 0, 0);
        }
        TheoraMovie_Close(d);
        File_MemStream_Close(stream);
        return accepted;
    };
    // The picture's size comes from the header: an opened stream may ask for a frame as large as
    // the player's bound, which no input size limits.
    NimbalTest::FuzzLimits limits;
    // The floor allows a 4096 x 4096 image at four bytes per pixel plus 65536 bytes, 67174400
    // bytes in all.
    limits.Floor = uint64_t(4096) * 4096 * 4 + 65536;
    NimbalTest::FuzzReader(fixture, 2500, 5454, load, limits);

    const int shift = GranuleShift(spec);
    // Each row edits packet 5, the third data packet. With key interval 4 the shift is 2.
    auto granule = [&](int64_t value) {
        return Repage(packets, [value](size_t i, OggPacketCopy &p) {
            if (i == 5)
                p.Granule = value;
        });
    };
    // Writes a 16-bit big-endian value into the identification header. 0xFFFF macroblocks is
    // 1048560 pixels, and 0 leaves no picture.
    auto header16 = [&](size_t at, uint16_t value) {
        return Repage(packets, [at, value](size_t i, OggPacketCopy &p) {
            if (i == 0) {
                p.Bytes[at] = uint8_t(value >> 8);
                p.Bytes[at + 1] = uint8_t(value);
            }
        });
    };
    const std::vector<Bytes> rows = {
        granule(int64_t(0xFFFFFFFF) << shift),
        granule(int64_t(0xFFFFFFFF)),
        granule(INT64_MAX),
        granule(int64_t(0x7FFFFFFF)),
        header16(10, 0xFFFF),  // frame width in macroblocks
        header16(12, 0xFFFF),  // frame height in macroblocks
        header16(10, 0),
    };
    // The hand-made rows run through the same load under the same limits as the fuzzed inputs.
    NimbalTest::FuzzRows(rows, load, limits);
}
