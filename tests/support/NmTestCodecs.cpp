#include "NmTestCodecs.h"

#include <ogg/ogg.h>
#include <opus.h>
#include <vorbis/vorbisenc.h>

#include <cstring>

namespace NimbalTest {

namespace {

void AppendPage(std::vector<uint8_t> &out, const ogg_page &page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

void Flush(std::vector<uint8_t> &out, ogg_stream_state &stream)
{
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0)
        AppendPage(out, page);
}

void PutLe16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutLe32(std::vector<uint8_t> &out, uint32_t v)
{
    PutLe16(out, v);
    PutLe16(out, v >> 16);
}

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

    const size_t frames = pcm.size() / size_t(channels);
    size_t done = 0;
    for (;;) {
        const size_t n = frames - done < 1024 ? frames - done : 1024;
        if (n > 0) {
            float **buffer = vorbis_analysis_buffer(&dsp, int(n));
            for (size_t i = 0; i < n; i++)
                for (int c = 0; c < channels; c++)
                    buffer[c][i] = float(pcm[(done + i) * size_t(channels) + size_t(c)]) / 32768.0f;
        }
        vorbis_analysis_wrote(&dsp, int(n));
        done += n;
        ogg_packet packet;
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
    Flush(out, stream);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

std::vector<uint8_t> MakeOggOpus(const std::vector<int16_t> &pcm, int channels, int inputRate, int serial)
{
    std::vector<uint8_t> out;
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &error);
    if (encoder == nullptr)
        return out;
    opus_int32 preSkip = 0;
    opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&preSkip));
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);

    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, uint8_t(channels)};
    PutLe16(head, uint32_t(preSkip));
    PutLe32(head, uint32_t(inputRate));
    PutLe16(head, 0);
    head.push_back(0);
    ogg_packet packet = Packet(head, 0, 0, true, false);
    ogg_stream_packetin(&stream, &packet);
    Flush(out, stream);
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    PutLe32(tags, 4);
    tags.insert(tags.end(), {'t', 'e', 's', 't'});
    PutLe32(tags, 0);
    packet = Packet(tags, 0, 1, false, false);
    ogg_stream_packetin(&stream, &packet);
    Flush(out, stream);

    // The encoder's look-ahead delays its output by preSkip samples: that many more are coded
    // (silence after the end), and the decoder drops the first preSkip again.
    constexpr int kFrame = 960;
    const int64_t frames = int64_t(pcm.size()) / channels;
    const int64_t coded = frames + preSkip;
    std::vector<int16_t> block(size_t(kFrame) * size_t(channels));
    std::vector<uint8_t> encoded(4000);
    int64_t number = 2;
    for (int64_t at = 0; at < coded; at += kFrame) {
        std::fill(block.begin(), block.end(), int16_t(0));
        const int64_t n = at >= frames ? 0 : frames - at < kFrame ? frames - at : kFrame;
        if (n > 0)
            std::memcpy(block.data(), pcm.data() + at * channels, size_t(n * channels) * 2);
        const int bytes = opus_encode(encoder, block.data(), kFrame, encoded.data(), opus_int32(encoded.size()));
        if (bytes < 0)
            break;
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

}  // namespace NimbalTest
