// The Ogg decoders of the decoding layer: Ogg Vorbis through vorbisfile and Ogg Opus through
// opusfile. Both libraries read only through the engine stream the record holds, so a sound in
// an archive or in memory decodes like a plain file; the stream belongs to the record's owner,
// so the close callback handed to them does nothing.
#include "NmSoundConvert.h"

#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <cstring>

#include "NmChar.h"
#include "NmString.h"

namespace Nimbal {

static_assert(sizeof(OggVorbis_File) <= kSoundConvertOggFileBytes, "the record holds vorbisfile's state");
static_assert(alignof(OggVorbis_File) <= 16, "the record holds vorbisfile's state");

namespace {

constexpr int kOggConversionBufferBytes = 4096;

OggVorbis_File *VorbisFile(SOUND_CONVERT_STATE *s)
{
    return reinterpret_cast<OggVorbis_File *>(s->Decoder.Ogg.File);
}

// ---- Stream callbacks: the data source is the decoding record -----------------------------

size_t OggStream_ReadCallback(void *buffer, size_t elementSize, size_t count, void *source)
{
    auto *s = static_cast<SOUND_CONVERT_STATE *>(source);
    if (s == nullptr)
        return size_t(-1);
    return s->Ops.Read(buffer, elementSize, count, s->Stream);
}

int OggStream_SeekCallback(void *source, ogg_int64_t offset, int origin)
{
    auto *s = static_cast<SOUND_CONVERT_STATE *>(source);
    if (s == nullptr)
        return -1;
    return s->Ops.Seek(s->Stream, offset, origin);
}

long OggStream_TellCallback(void *source)
{
    auto *s = static_cast<SOUND_CONVERT_STATE *>(source);
    if (s == nullptr)
        return -1;
    return long(s->Ops.Tell(s->Stream));
}

opus_int64 OpusStream_TellCallback(void *source)
{
    auto *s = static_cast<SOUND_CONVERT_STATE *>(source);
    if (s == nullptr)
        return -1;
    return s->Ops.Tell(s->Stream);
}

int OpusStream_ReadCallback(void *source, unsigned char *buffer, int bytes)
{
    auto *s = static_cast<SOUND_CONVERT_STATE *>(source);
    if (s == nullptr)
        return -1;
    return int(s->Ops.Read(buffer, 1, size_t(bytes), s->Stream));
}

int OggStream_CloseCallback(void *)
{
    return 0;
}

// ---- The codecs an Ogg file announces ------------------------------------------------------

enum : unsigned { kAnnouncesVorbis = 1, kAnnouncesOpus = 2 };
// Logical streams whose opening pages are looked at; a file with more is a movie or worse.
constexpr int kMostOpeningPages = 16;

// The codecs the pages that open an Ogg file announce: every logical stream begins with a page
// of its own, marked as such, carrying the stream's first packet, which names its codec.
unsigned AnnouncedCodecs(SOUND_CONVERT_STATE *s)
{
    unsigned found = 0;
    int64_t at = 0;
    for (int page = 0; page < kMostOpeningPages; page++) {
        uint8_t header[27], lacing[255], first[8];
        if (!SoundConvert_SeekTo(s, at) || !SoundConvert_ReadExact(s, header, 27) ||
            std::memcmp(header, "OggS", 4) != 0 || header[4] != 0 || !(header[5] & 0x02))
            break;
        const int segments = header[26];
        if (!SoundConvert_ReadExact(s, lacing, segments))
            break;
        int64_t body = 0;
        for (int i = 0; i < segments; i++)
            body += lacing[i];
        if (body < 8 || !SoundConvert_ReadExact(s, first, 8))
            break;
        if (std::memcmp(first, "\x01vorbis", 7) == 0)
            found |= kAnnouncesVorbis;
        if (std::memcmp(first, "OpusHead", 8) == 0)
            found |= kAnnouncesOpus;
        at += 27 + segments + body;
    }
    return found;
}

// A failed open's answer: refused when the file announces the codec, else not the decoder's.
int NotOpened(SOUND_CONVERT_STATE *s, unsigned codec)
{
    return (AnnouncedCodecs(s) & codec) ? kSoundConvertRefused : -1;
}

// The longest page Ogg allows: the header, 255 lacing values and 255 segments of 255 bytes.
constexpr int64_t kLongestOggPage = 27 + 255 + 255 * 255;
constexpr long kOggCheckPiece = 4096;

// ---- Loop comments -------------------------------------------------------------------------

// "LOOPSTART=" and "LOOPLENGTH=" (case-sensitive; the last of each counts) to a loop area.
void ReadLoopComments(SOUND_CONVERT_OGG_PART &ogg, const vorbis_comment *comments, int64_t totalSamples)
{
    int64_t start = -1, length = -1;
    for (int i = 0; comments != nullptr && i < comments->comments; i++) {
        const char *text = comments->user_comments[i];
        const int size = comments->comment_lengths[i];
        if (text == nullptr)
            continue;
        if (size >= 10 && std::strncmp(text, "LOOPSTART=", 10) == 0)
            start = CharStr_ToInt64(CHAR_FORMAT_ASCII, text + 10);
        else if (size >= 11 && std::strncmp(text, "LOOPLENGTH=", 11) == 0)
            length = CharStr_ToInt64(CHAR_FORMAT_ASCII, text + 11);
    }
    ogg.LoopStart = ogg.LoopEnd = -1;
    if (start >= 0 && length >= 1) {
        ogg.LoopStart = start;
        ogg.LoopEnd = start + length;
    } else if (start >= 0) {
        ogg.LoopStart = start;
        ogg.LoopEnd = totalSamples;
    } else if (length >= 1) {
        ogg.LoopStart = 0;
        ogg.LoopEnd = length;
    }
}

void SetPcmOutput(SOUND_CONVERT_STATE *s, int channels, int rate, int bytesPerSample)
{
    WAVEFORMATEX &f = s->OutputFormat;
    f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = WORD(channels);
    f.nSamplesPerSec = DWORD(rate);
    f.wBitsPerSample = WORD(bytesPerSample * 8);
    f.nBlockAlign = WORD(channels * bytesPerSample);
    f.nAvgBytesPerSec = DWORD(f.nBlockAlign) * DWORD(rate);
    f.cbSize = 0;
    s->ConversionBufferSize = kOggConversionBufferBytes;
}

}  // namespace

// ---- Ogg pages -----------------------------------------------------------------------------

int SoundConvert_CheckOggFirstPage(SOUND_CONVERT_STATE *state)
{
    uint8_t capture[4], version = 0;
    if (!SoundConvert_SeekTo(state, 0) || !SoundConvert_ReadExact(state, capture, 4) ||
        std::memcmp(capture, "OggS", 4) != 0)
        return -1;
    if (!SoundConvert_ReadExact(state, &version, 1) || version != 0 || !SoundConvert_SeekTo(state, 0))
        return kSoundConvertRefused;
    // libogg takes a page only whole and with its checksum right: it answers 0 while the page
    // is incomplete and skips bytes (a negative count) when the page at the start is bad.
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    long found = 0;
    for (int64_t fed = 0; found == 0 && fed < kLongestOggPage; fed += kOggCheckPiece) {
        char *buffer = ogg_sync_buffer(&sync, kOggCheckPiece);
        const size_t got = buffer != nullptr ? state->Ops.Read(buffer, 1, size_t(kOggCheckPiece), state->Stream) : 0;
        if (got == 0)
            break;
        ogg_sync_wrote(&sync, long(got));
        ogg_page page;
        found = ogg_sync_pageseek(&sync, &page);
    }
    ogg_sync_clear(&sync);
    return found > 0 ? -1 : kSoundConvertRefused;
}

// ---- Ogg Vorbis ----------------------------------------------------------------------------

int SoundConvert_OpenOgg(SOUND_CONVERT_STATE *state)
{
    SOUND_CONVERT_OGG_PART &ogg = state->Decoder.Ogg;
    ogg.Opened = 0;
    const ov_callbacks callbacks = {OggStream_ReadCallback, OggStream_SeekCallback, OggStream_CloseCallback,
                                    OggStream_TellCallback};
    if (ov_open_callbacks(state, VorbisFile(state), nullptr, 0, callbacks) != 0)
        return NotOpened(state, kAnnouncesVorbis);
    ogg.Opened = 1;
    OggVorbis_File *vf = VorbisFile(state);
    const vorbis_info *info = ov_info(vf, -1);
    const ogg_int64_t total = ov_pcm_total(vf, -1);
    bool usable = info != nullptr && info->channels > 0 && info->channels <= 255 && info->rate > 0 && total >= 0;
    // The links of a chained file must agree: one output format serves the whole file.
    for (int link = 1; usable && link < ov_streams(vf); link++) {
        const vorbis_info *other = ov_info(vf, link);
        usable = other != nullptr && other->channels == info->channels && other->rate == info->rate;
    }
    if (!usable) {
        SoundConvert_CloseOgg(state);
        return NotOpened(state, kAnnouncesVorbis);
    }
    ogg.BytesPerSample = state->OggBytesPerSample == 1 ? 1 : 2;
    ReadLoopComments(ogg, ov_comment(vf, -1), total);
    SetPcmOutput(state, info->channels, int(info->rate), ogg.BytesPerSample);
    state->DataSize = int64_t(total) * state->OutputFormat.nBlockAlign;
    state->Kind = SOUND_CONVERT_OGG_VORBIS;
    return 0;
}

int SoundConvert_RunOgg(SOUND_CONVERT_STATE *state)
{
    const int word = state->Decoder.Ogg.BytesPerSample;
    int bitstream = 0;
    long got;
    // A hole in the data carries no samples: skip it and read on.
    do {
        got = ov_read(VorbisFile(state), reinterpret_cast<char *>(state->ConversionBuffer),
                      int(state->ConversionBufferSize), 0, word, word == 1 ? 0 : 1, &bitstream);
    } while (got == OV_HOLE);
    if (got <= 0)
        return -1;
    state->BytesHeld = got;
    return 0;
}

// A refused seek (past the data, a damaged page) leaves the decoder where it stood.
int SoundConvert_SeekOgg(SOUND_CONVERT_STATE *state, int64_t sample)
{
    if (ov_pcm_seek(VorbisFile(state), sample) != 0)
        return -1;
    state->BytesHeld = 0;
    state->ReadOffset = 0;
    state->DecodedPosition = sample * state->OutputFormat.nBlockAlign;
    return 0;
}

int64_t SoundConvert_GetDecodedSizeOgg(SOUND_CONVERT_STATE *state)
{
    const ogg_int64_t total = ov_pcm_total(VorbisFile(state), -1);
    return total < 0 ? -1 : int64_t(total) * state->OutputFormat.nBlockAlign;
}

int SoundConvert_CloseOgg(SOUND_CONVERT_STATE *state)
{
    if (state->Decoder.Ogg.Opened)
        ov_clear(VorbisFile(state));
    state->Decoder.Ogg.Opened = 0;
    return 0;
}

// ---- Opus ----------------------------------------------------------------------------------

int SoundConvert_OpenOpus(SOUND_CONVERT_STATE *state)
{
    SOUND_CONVERT_OPUS_PART &opus = state->Decoder.Opus;
    opus.Opened = 0;
    const OpusFileCallbacks callbacks = {OpusStream_ReadCallback, OggStream_SeekCallback, OpusStream_TellCallback,
                                         OggStream_CloseCallback};
    OggOpusFile *file = op_open_callbacks(state, &callbacks, nullptr, 0, nullptr);
    if (file == nullptr)
        return NotOpened(state, kAnnouncesOpus);
    opus.File = file;
    opus.Opened = 1;
    const OpusHead *head = op_head(file, -1);
    const ogg_int64_t total = op_pcm_total(file, -1);
    bool usable = head != nullptr && head->channel_count > 0 && total >= 0;
    // Output is always 48 kHz, so only a change of channels breaks a chained file.
    for (int link = 1; usable && link < op_link_count(file); link++) {
        const OpusHead *other = op_head(file, link);
        usable = other != nullptr && other->channel_count == head->channel_count;
    }
    if (!usable) {
        SoundConvert_CloseOpus(state);
        return NotOpened(state, kAnnouncesOpus);
    }
    SetPcmOutput(state, head->channel_count, 48000, 2);
    opus.BlockAlign = state->OutputFormat.nBlockAlign;
    state->DataSize = int64_t(total) * opus.BlockAlign;
    state->Kind = SOUND_CONVERT_OPUS;
    return 0;
}

int SoundConvert_RunOpus(SOUND_CONVERT_STATE *state)
{
    SOUND_CONVERT_OPUS_PART &opus = state->Decoder.Opus;
    // op_read counts its buffer in 16-bit values and returns samples per channel.
    const int values = int(state->ConversionBufferSize / 2);
    const int samples = op_read(static_cast<OggOpusFile *>(opus.File),
                                reinterpret_cast<opus_int16 *>(state->ConversionBuffer), values, nullptr);
    if (samples <= 0)
        return -1;
    state->BytesHeld = int64_t(samples) * opus.BlockAlign;
    return 0;
}

int SoundConvert_SeekOpus(SOUND_CONVERT_STATE *state, int64_t sample)
{
    if (op_pcm_seek(static_cast<OggOpusFile *>(state->Decoder.Opus.File), sample) != 0)
        return -1;
    state->BytesHeld = 0;
    state->ReadOffset = 0;
    state->DecodedPosition = sample * state->OutputFormat.nBlockAlign;
    return 0;
}

int64_t SoundConvert_GetDecodedSizeOpus(SOUND_CONVERT_STATE *state)
{
    const ogg_int64_t total = op_pcm_total(static_cast<OggOpusFile *>(state->Decoder.Opus.File), -1);
    return total < 0 ? -1 : int64_t(total) * state->Decoder.Opus.BlockAlign;
}

int SoundConvert_CloseOpus(SOUND_CONVERT_STATE *state)
{
    if (state->Decoder.Opus.Opened)
        op_free(static_cast<OggOpusFile *>(state->Decoder.Opus.File));
    state->Decoder.Opus.File = nullptr;
    state->Decoder.Opus.Opened = 0;
    return 0;
}

}  // namespace Nimbal
