/*
 * Builds Ogg Vorbis, Ogg Opus and Ogg Theora files in memory, and offers page-level helpers for
 * tests that edit such files. Each maker feeds packets into a libogg stream and appends every page
 * the stream emits, header bytes then body, to a byte vector. Flush forces out whatever the stream
 * still holds, which ends header pages and the final page. MakeOggTheora can also record each
 * video packet it pages; when given sound, it splits its own video file and a Vorbis file from
 * MakeOggVorbis back into pages and merges them by time. DecodeTheoraPackets replays recorded
 * packets through libtheora's decoder, so tests can compare its pictures with TheoraPatternSample.
 */
#include "NmTestCodecs.h"

#include <ogg/ogg.h>
#include <opus.h>
#include <theora/theoradec.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstring>

namespace NimbalTest {

namespace {

// libogg keeps a page's header and body in separate buffers that the stream reuses, so both are
// copied, header first, to make one contiguous page in `out`.
void AppendPage(std::vector<uint8_t> &out, const ogg_page &page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// ogg_stream_flush emits pages even when they are not full, so looping until it returns 0 leaves
// nothing buffered in the stream.
void Flush(std::vector<uint8_t> &out, ogg_stream_state &stream)
{
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(out, page);
}

// Low byte first, and bits above 16 are dropped: v = 0x1234 appends 0x34 then 0x12.
void PutLe16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Two 16-bit halves, low half first, give four little-endian bytes: 0x01020304 appends 04 03 02
// 01.
void PutLe32(std::vector<uint8_t> &out, uint32_t v)
{
    PutLe16(out, v);
    PutLe16(out, v >> 16);
}

// The packet points into `data` without copying, so `data` must stay alive until
// ogg_stream_packetin has taken the bytes into the stream.
ogg_packet Packet(std::vector<uint8_t> &data, int64_t granule, int64_t number, bool first, bool last)
{
    ogg_packet p = {};
    p.packet = data.data();
    p.bytes = long(data.size());
    p.b_o_s = first ? 1 : 0;
    p.e_o_s = last ? 1 : 0;
    p.granulepos = granule;
    p.packetno = number;
    return p;
}

}  // namespace

// Returns an empty vector when vorbisenc rejects the combination of channels, rate and quality.
// The three headers are flushed onto their own pages before any audio. The PCM then goes in chunks
// of at most 1024 frames, scaled from int16 to [-1, 1). A last pass with n == 0 marks the end of
// input, so the encoder emits its final blocks before the loop breaks.
std::vector<uint8_t> MakeOggVorbis(const std::vector<int16_t> &pcm, int channels, int rate,
                                   const std::vector<std::string> &comments, float quality, int serial)
{
    std::vector<uint8_t> out;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    for (const std::string &c : comments)
        vorbis_comment_add(&comment, c.c_str());
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    Flush(out, stream);

    // A trailing partial frame is ignored: for example, 2205 samples on 2 channels give 1102
    // frames.
    const size_t frames = pcm.size() / size_t(channels);
    size_t done = 0;
    for (;;) {
        // For example, 2500 frames go in as chunks of 1024, 1024 and 452, followed by a pass of 0.
        const size_t n = frames - done < 1024 ? frames - done : 1024;
        if (n > 0) {
            float **buffer = vorbis_analysis_buffer(&dsp, int(n));
            for (size_t i = 0; i < n; i++)
                for (int c = 0; c < channels; c++)
                    buffer[c][i] = float(pcm[(done + i) * size_t(channels) + size_t(c)]) / 32768.0f;
        }
        // A call with n == 0 tells libvorbis that the input has ended, which lets blockout release
        // the remaining blocks.
        vorbis_analysis_wrote(&dsp, int(n));
        done += n;
        ogg_packet packet;
        // Each analysed block may yield any number of packets; pageout emits only full pages, and
        // the rest waits for the Flush after the loop.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                ogg_page page;
                while (ogg_stream_pageout(&stream, &page) != 0)
                    AppendPage(out, page);
            }
        }
        if (n == 0)
            break;
    }
    // Pushes out the last partial page, which carries the end-of-stream packet.
    Flush(out, stream);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// The encoder always runs at 48000 Hz, so `pcm` must already be at that rate; inputRate is only
// written into the head. Returns an empty vector if the encoder cannot be created.
std::vector<uint8_t> MakeOggOpus(const std::vector<int16_t> &pcm, int channels, int inputRate, int serial)
{
    std::vector<uint8_t> out;
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &error);
    if (encoder == nullptr)
        return out;
    opus_int32 preSkip = 0;
    // The encoder's look-ahead becomes the head's pre-skip count.
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&preSkip));
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);

    // The OpusHead packet holds the magic, version 1 and the channel count, followed by pre-skip
    // (16-bit), input rate (32-bit), output gain 0 (16-bit) and mapping family 0 (one byte): 19
    // bytes in all.
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, uint8_t(channels)};
    PutLe16(head, uint32_t(preSkip));
    PutLe32(head, uint32_t(inputRate));
    PutLe16(head, 0);
    head.push_back(0);
    // Packet 0 carries the beginning-of-stream flag and is flushed, so the head sits alone on the
    // first page.
    ogg_packet packet = Packet(head, 0, 0, true, false);
    ogg_stream_packetin(&stream, &packet);
    Flush(out, stream);
    // The OpusTags packet holds the magic, a 4-byte vendor length followed by the vendor string
    // "test", then a user-comment count of zero.
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    PutLe32(tags, 4);
    tags.insert(tags.end(), {'t', 'e', 's', 't'});
    PutLe32(tags, 0);
    // Packet 1 is flushed as well, so audio data starts on a page of its own.
    packet = Packet(tags, 0, 1, false, false);
    ogg_stream_packetin(&stream, &packet);
    Flush(out, stream);

    // The encoder's look-ahead delays its output by preSkip samples: that many more are coded
    // (silence after the end), and the decoder drops the first preSkip again.
    constexpr int kFrame = 960;
    const int64_t frames = int64_t(pcm.size()) / channels;
    const int64_t coded = frames + preSkip;
    // One frame is 960 samples per channel (20 ms at 48 kHz), interleaved like `pcm`.
    std::vector<int16_t> block(size_t(kFrame) * size_t(channels));
    std::vector<uint8_t> encoded(4000);
    // Data packets are numbered from 2, after the two header packets.
    int64_t number = 2;
    // For example, with frames = 2000 and preSkip = 312, coded = 2312, so the loop encodes at 0,
    // 960 and 1920. The third frame holds 80 real frames and zeros after them, is the last one,
    // and gets granule 2312.
    for (int64_t at = 0; at < coded; at += kFrame) {
        std::fill(block.begin(), block.end(), int16_t(0));
        // The count of real PCM frames in this block: a full 960, the remainder at the end, or 0
        // once `at` is past the input, which leaves the block silent.
        const int64_t n = at >= frames ? 0 : frames - at < kFrame ? frames - at : kFrame;
        if (n > 0)
            std::memcpy(block.data(), pcm.data() + at * channels, size_t(n * channels) * 2);
        const int bytes = opus_encode(encoder, block.data(), kFrame, encoded.data(), opus_int32(encoded.size()));
        if (bytes < 0)
            break;
        // The bytes are copied out because `encoded` is overwritten by the next frame.
        std::vector<uint8_t> data(encoded.begin(), encoded.begin() + bytes);
        const bool last = at + kFrame >= coded;
        // The last page's granule position trims the padding of the final frame.
        const int64_t granule = last ? coded : at + kFrame;
        packet = Packet(data, granule, number++, false, last);
        ogg_stream_packetin(&stream, &packet);
        ogg_page page;
        while (ogg_stream_pageout(&stream, &page) != 0)
            AppendPage(out, page);
    }
    Flush(out, stream);
    ogg_stream_clear(&stream);
    opus_encoder_destroy(encoder);
    return out;
}

// Byte 26 of the 27-byte fixed header is the segment count, and each following byte is one
// segment's size. For example, segments of 255 and 10 at `at` = 0 end the page at 27 + 2 + 265 =
// 294. Nothing is bounds-checked, so `at` must start a whole page inside `file`.
size_t OggPageEnd(const std::vector<uint8_t> &file, size_t at)
{
    const size_t segments = file[at + 26];
    size_t end = at + 27 + segments;
    for (size_t i = 0; i < segments; i++)
        end += file[at + 27 + i];
    return end;
}

// The page's header and body point straight into `file`, so ogg_page_checksum_set recomputes the
// CRC over them and writes it into the file's bytes in place.
void SetOggPageChecksum(std::vector<uint8_t> &file, size_t at)
{
    const size_t bodyAt = at + 27 + file[at + 26];
    ogg_page page;
    page.header = file.data() + at;
    page.header_len = long(bodyAt - at);
    page.body = file.data() + bodyAt;
    page.body_len = long(OggPageEnd(file, at) - bodyAt);
    ogg_page_checksum_set(&page);
}

namespace {

struct PageCopy {
    std::vector<uint8_t> Bytes;
    bool Header;    // holds header packets only
    double Time;    // end time of the page's last packet, seconds
};

// Splits a file into its pages, timing each by `timeOf` (granule to seconds; -1 granules take
// the time of the page before).
template <typename TimeOf>
std::vector<PageCopy> SplitPages(const std::vector<uint8_t> &file, TimeOf timeOf)
{
    // The whole file goes to the sync layer at once, and pages are taken while ogg_sync_pageout
    // returns 1.
    std::vector<PageCopy> pages;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char *buffer = ogg_sync_buffer(&sync, long(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, long(file.size()));
    ogg_page page;
    double last = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        PageCopy copy;
        copy.Bytes.assign(page.header, page.header + page.header_len);
        copy.Bytes.insert(copy.Bytes.end(), page.body, page.body + page.body_len);
        const int64_t granule = ogg_page_granulepos(&page);
        // Header pages of these streams carry granule 0.
        copy.Header = granule == 0;
        // A page with granule -1 (no packet ends on it) or 0 keeps the time of the page before;
        // before any timed page, that time is 0.
        if (granule > 0)
            last = timeOf(granule);
        copy.Time = last;
        pages.push_back(std::move(copy));
    }
    ogg_sync_clear(&sync);
    return pages;
}

// Every sample of each plane's full frame is written, including the area outside the picture
// region, at frame coordinates.
void FillPattern(th_ycbcr_buffer buffer, int frame)
{
    for (int plane = 0; plane < 3; plane++)
        for (int y = 0; y < buffer[plane].height; y++)
            for (int x = 0; x < buffer[plane].width; x++)
                buffer[plane].data[y * buffer[plane].stride + x] = TheoraPatternSample(plane, frame, x, y);
}

}  // namespace

// Header packets are fed until th_decode_headerin returns 0 (the first data packet) or an error.
// Because `i` is not advanced on that break, the second loop decodes that packet too. If the
// headers were incomplete, th_decode_alloc gives null and `picture` is never called.
void DecodeTheoraPackets(const std::vector<OggPacketCopy> &packets,
                         const std::function<void(const th_img_plane *planes)> &picture)
{
    th_info info;
    th_comment comment;
    th_setup_info *setup = nullptr;
    th_info_init(&info);
    th_comment_init(&comment);
    auto packetOf = [&](size_t i) {
        ogg_packet p = {};
        p.packet = const_cast<unsigned char *>(packets[i].Bytes.data());
        p.bytes = long(packets[i].Bytes.size());
        // Only the first packet is flagged as beginning of stream.
        p.b_o_s = i == 0;
        p.granulepos = packets[i].Granule;
        return p;
    };
    size_t i = 0;
    for (; i < packets.size(); i++) {
        ogg_packet p = packetOf(i);
        if (th_decode_headerin(&info, &comment, &setup, &p) <= 0)
            break;
    }
    th_dec_ctx *decoder = th_decode_alloc(&info, setup);
    th_setup_free(setup);
    for (; decoder != nullptr && i < packets.size(); i++) {
        ogg_packet p = packetOf(i);
        // Its result is not checked. After an empty (duplicate) packet, the decoder's output is
        // the previous picture again, so `picture` sees it once more.
        th_decode_packetin(decoder, &p, nullptr);
        th_ycbcr_buffer buffer;
        th_decode_ycbcr_out(decoder, buffer);
        picture(buffer);
    }
    th_decode_free(decoder);
    th_comment_clear(&comment);
    th_info_clear(&info);
}

// The square is 12 x 12, covering y 10..21, and x 8..19 shifted right by (frame * 2) % 40. For
// example, frame 3 covers x 14..25. Inside the square, luma rises by 90 and the chroma planes by
// ±22.
uint8_t TheoraPatternSample(int plane, int frame, int x, int y)
{
    // A gradient that drifts and a bright square that moves, so frames differ and predict.
    const int square = (x - frame * 2 % 40 >= 8 && x - frame * 2 % 40 < 20 && y >= 10 && y < 22) ? 90 : 0;
    switch (plane) {
    case 0:
        return uint8_t(std::min(235, 16 + (x * 2 + y + frame * 3) % 120 + square));
    case 1:
        return uint8_t(128 + ((x + frame) % 32) - 16 + square / 4);
    default:
        return uint8_t(128 + ((y * 2 + frame) % 40) - 20 - square / 4);
    }
}

// The frame size defaults to the picture size rounded up to a multiple of 16, and the granule
// shift is the smallest power of two not below KeyFrameInterval. Returns an empty vector if the
// encoder cannot be made.
std::vector<uint8_t> MakeOggTheora(const TheoraMovieSpec &spec, std::vector<OggPacketCopy> *packets)
{
    th_info info;
    th_info_init(&info);
    // (w + 15) & ~15 rounds up to a multiple of 16: 64 stays 64, and 70 becomes 80.
    info.frame_width = uint32_t(spec.FrameWidth != 0 ? spec.FrameWidth : (spec.Width + 15) & ~15);
    info.frame_height = uint32_t(spec.FrameHeight != 0 ? spec.FrameHeight : (spec.Height + 15) & ~15);
    info.pic_width = uint32_t(spec.Width);
    info.pic_height = uint32_t(spec.Height);
    info.pic_x = uint32_t(spec.OffsetX);
    info.pic_y = uint32_t(spec.OffsetY);
    info.fps_numerator = spec.RateNumerator;
    info.fps_denominator = spec.RateDenominator;
    info.aspect_numerator = 1;
    info.aspect_denominator = 1;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = th_pixel_fmt(spec.PixelFormat);
    info.quality = spec.Quality;
    int shift = 0;
    // An interval of 8 gives shift 3, 10 gives 4, and an interval of 1 or less gives 0.
    while ((1 << shift) < spec.KeyFrameInterval)
        shift++;
    info.keyframe_granule_shift = shift;
    th_enc_ctx *encoder = th_encode_alloc(&info);
    th_info_clear(&info);
    if (encoder == nullptr)
        return {};
    ogg_uint32_t interval = ogg_uint32_t(spec.KeyFrameInterval);
    th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &interval, sizeof interval);

    // This serial differs from the Vorbis track's 4321, so the two stay separate logical streams
    // when interleaved.
    const int serial = 5678;
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    std::vector<uint8_t> video;
    th_comment comment;
    th_comment_init(&comment);
    ogg_packet packet;
    for (int n = 0; th_encode_flushheader(encoder, &comment, &packet) > 0; n++) {
        if (packets != nullptr)
            packets->push_back({std::vector<uint8_t>(packet.packet, packet.packet + packet.bytes), packet.granulepos});
        ogg_stream_packetin(&stream, &packet);
        // The identification header alone on the first page; data starts on a page of its own.
        if (n == 0)
            Flush(video, stream);
    }
    // The comment and setup headers go onto their own page(s) before any video data.
    Flush(video, stream);
    th_comment_clear(&comment);

    if (!spec.CutAfterHeaders) {
        const int fw = int((spec.FrameWidth != 0 ? spec.FrameWidth : (spec.Width + 15) & ~15));
        const int fh = int((spec.FrameHeight != 0 ? spec.FrameHeight : (spec.Height + 15) & ~15));
        // Chroma planes are full size for 4:4:4, half width for 4:2:2, and half width and half
        // height for 4:2:0: a 64 x 48 frame in 4:2:0 gives 32 x 24.
        const int cw = spec.PixelFormat == TH_PF_444 ? fw : fw / 2;
        const int ch = spec.PixelFormat == TH_PF_420 ? fh / 2 : fh;
        std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(size_t(fw * fh)), std::vector<uint8_t>(size_t(cw * ch)),
                                          std::vector<uint8_t>(size_t(cw * ch))};
        th_ycbcr_buffer buffer;
        for (int p = 0; p < 3; p++) {
            buffer[p].width = p == 0 ? fw : cw;
            buffer[p].height = p == 0 ? fh : ch;
            // The planes are tightly packed, so stride equals width.
            buffer[p].stride = buffer[p].width;
            buffer[p].data = planes[p].data();
        }
        for (int frame = 0; frame < spec.Frames; frame++) {
            // With DuplicateEvery = 5, frames 4, 9, 14 and so on (but not the last frame) are
            // followed by two duplicates. The count is set just before that frame is submitted.
            if (spec.DuplicateEvery > 0 && frame % spec.DuplicateEvery == spec.DuplicateEvery - 1 &&
                frame + 1 < spec.Frames) {
                int duplicates = 2;
                th_encode_ctl(encoder, TH_ENCCTL_SET_DUP_COUNT, &duplicates, sizeof duplicates);
            }
            FillPattern(buffer, frame);
            th_encode_ycbcr_in(encoder, buffer);
            // The flag is true only for the final frame, which tells the encoder to end the stream
            // with that frame's packets.
            while (th_encode_packetout(encoder, frame + 1 == spec.Frames, &packet) > 0) {
                // Duplicates come out as zero-byte packets. Skipping them leaves them out of both
                // the file and `packets`, while later granules still count the frames that were
                // skipped.
                if (packet.bytes == 0 && spec.DropDuplicates)
                    continue;
                if (packets != nullptr)
                    packets->push_back(
                        {std::vector<uint8_t>(packet.packet, packet.packet + packet.bytes), packet.granulepos});
                ogg_stream_packetin(&stream, &packet);
                if (spec.PagePerPacket) {
                    Flush(video, stream);
                } else {
                    ogg_page page;
                    while (ogg_stream_pageout(&stream, &page) != 0)
                        AppendPage(video, page);
                }
            }
        }
        Flush(video, stream);
    }
    ogg_stream_clear(&stream);

    if (spec.Sound.empty() || spec.CutAfterHeaders) {
        th_encode_free(encoder);
        return video;
    }
    // Interleave a Vorbis track: headers first (both identification pages before any other),
    // then the pages of both streams in time order.
    const double rate = double(spec.RateNumerator) / double(spec.RateDenominator);
    // th_granule_frame gives the frame index, and +1 makes the page time the end of that frame:
    // index 29 at 30000/1001 is about 1.001 s. The encoder is freed only after this call, because
    // the lambda uses it to read the granule shift.
    std::vector<PageCopy> v = SplitPages(video, [&](int64_t g) { return double(th_granule_frame(encoder, g) + 1) / rate; });
    th_encode_free(encoder);
    const double soundRate = spec.SoundRate;
    std::vector<PageCopy> a = SplitPages(MakeOggVorbis(spec.Sound, 1, spec.SoundRate, {}, 0.4f, 4321),
                                         [&](int64_t g) { return double(g) / soundRate; });
    std::vector<uint8_t> out;
    auto append = [&out](const PageCopy &p) { out.insert(out.end(), p.Bytes.begin(), p.Bytes.end()); };
    // Both beginning-of-stream pages come first, then the remaining header pages of video and then
    // of audio. After that, the merge takes the earlier page each time: video wins a tie, and once
    // one stream runs out, the other's pages follow in order.
    append(v[0]);
    append(a[0]);
    size_t i = 1, j = 1;
    while (i < v.size() && v[i].Header)
        append(v[i++]);
    while (j < a.size() && a[j].Header)
        append(a[j++]);
    while (i < v.size() || j < a.size()) {
        if (j >= a.size() || (i < v.size() && v[i].Time <= a[j].Time))
            append(v[i++]);
        else
            append(a[j++]);
    }
    return out;
}

}  // namespace NimbalTest
