// The platform's decoders behind the decoding layer: compressed WAVE files and MP3 files through
// the Audio Compression Manager (loaded by name), tried in order after the engine's own
// decoders, then MP3 through DirectShow and anything Media Foundation decodes (their own files).
//
// The ACM decoder holds the whole compressed data and converts it 2048 bytes at a time as PCM
// is asked for. A second, look-ahead conversion stream decodes (and drops) up to a little
// before the start position, so a jump back there (a stream's loop start) costs a few
// kilobytes of decoding instead of a decode from the beginning. For MP3 the look-ahead starts
// a few frames before the start position rather than at the file's start, so a loop's pass
// costs the same wherever in the file the loop lies.
#include "NmSoundConvert.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <cstdlib>
#include <cstring>

#include "NmMemory.h"
#include "NmPlatformCall.h"
#include "NmThread.h"

namespace Nimbal {

namespace {

struct ACM_LAYER
{
    HMODULE Library;
    decltype(&acmFormatSuggest) FormatSuggest;
    decltype(&acmStreamOpen) StreamOpen;
    decltype(&acmStreamClose) StreamClose;
    decltype(&acmMetrics) Metrics;
    decltype(&acmStreamPrepareHeader) StreamPrepareHeader;
    decltype(&acmStreamConvert) StreamConvert;
    decltype(&acmStreamUnprepareHeader) StreamUnprepareHeader;
    decltype(&acmStreamSize) StreamSize;
};

ACM_LAYER Acm;

struct ACM_ENTRY
{
    const char *Name;
    FARPROC *Slot;
};

const ACM_ENTRY kAcmEntries[] = {
    {"acmFormatSuggest", reinterpret_cast<FARPROC *>(&Acm.FormatSuggest)},
    {"acmStreamOpen", reinterpret_cast<FARPROC *>(&Acm.StreamOpen)},
    {"acmStreamClose", reinterpret_cast<FARPROC *>(&Acm.StreamClose)},
    {"acmMetrics", reinterpret_cast<FARPROC *>(&Acm.Metrics)},
    {"acmStreamPrepareHeader", reinterpret_cast<FARPROC *>(&Acm.StreamPrepareHeader)},
    {"acmStreamConvert", reinterpret_cast<FARPROC *>(&Acm.StreamConvert)},
    {"acmStreamUnprepareHeader", reinterpret_cast<FARPROC *>(&Acm.StreamUnprepareHeader)},
    {"acmStreamSize", reinterpret_cast<FARPROC *>(&Acm.StreamSize)},
};

// The compressed bytes one conversion step hands the ACM.
constexpr int64_t kAcmChunkBytes = 2048;
// The look-ahead stream comes to rest this far before the start position.
constexpr int64_t kLookAheadSlack = 10240;
// Chunks the look-ahead converts in a step at most, while it is behind. A look-ahead
// restarted by a jump back must be near the start position again by the next jump, which may
// come after a single step of a short loop: its way from the restart frame (the warm-up below
// and the slack) is a few chunks at any bit rate.
constexpr int kLookAheadChunksPerStep = 16;
// An MP3 decoder started at a frame needs the frames before it: a frame's data may begin up to
// 511 bytes back in the frames before it (the bit reservoir), and its first samples are
// overlapped with the frame before. The look-ahead therefore starts at least this many frames
// and bytes before the frame it must stand in. From there on it gives what a decode from the
// beginning gives, up to the decoder's rounding (Wine's adds dither of a step or two whose
// phase follows the samples a stream has given).
constexpr int kWarmUpFrames = 3;
constexpr int64_t kWarmUpBytes = 2048;
// A format chunk larger than this is not a sound format.
constexpr int64_t kMaxFormatBytes = 65536;

// A suggestion makes the Audio Compression Manager load, ask and unload every installed driver
// in turn, tens of milliseconds a call. A game's sounds come in a few source formats, so the last
// answer is kept and given again for the same format, bytes for bytes.
struct ACM_SUGGESTION
{
    CRIT_SECTION Lock;
    bool LockReady;
    uint8_t Source[64];  // the source format with its extra bytes; 0 bytes: nothing kept
    size_t SourceBytes;
    WAVEFORMATEX Output;
};

ACM_SUGGESTION LastSuggestion;

size_t FormatBytes(const WAVEFORMATEX *format)
{
    return format->wFormatTag == WAVE_FORMAT_PCM ? sizeof(WAVEFORMATEX) : sizeof(WAVEFORMATEX) + format->cbSize;
}

bool SuggestPcm(const WAVEFORMATEX *source, WAVEFORMATEX *output)
{
    ACM_SUGGESTION &last = LastSuggestion;
    const size_t bytes = FormatBytes(source);
    bool known = false;
    if (last.LockReady) {
        NM_LOCK(&last.Lock);
        known = last.SourceBytes == bytes && std::memcmp(last.Source, source, bytes) == 0;
        if (known)
            *output = last.Output;
        NM_UNLOCK(&last.Lock);
    }
    if (known)
        return true;
    *output = {};
    output->wFormatTag = WAVE_FORMAT_PCM;
    if (Acm.FormatSuggest(nullptr, const_cast<WAVEFORMATEX *>(source), output, sizeof(WAVEFORMATEX),
                          ACM_FORMATSUGGESTF_WFORMATTAG) != 0)
        return false;
    if (last.LockReady && bytes <= sizeof last.Source) {
        NM_LOCK(&last.Lock);
        std::memcpy(last.Source, source, bytes);
        last.SourceBytes = bytes;
        last.Output = *output;
        NM_UNLOCK(&last.Lock);
    }
    return true;
}

HACMSTREAM OpenConversion(SOUND_CONVERT_ACM_PART &acm, WAVEFORMATEX *output)
{
    HACMSTREAM stream = nullptr;
    if (Acm.StreamOpen(&stream, nullptr, acm.SourceFormat, output, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0)
        return nullptr;
    return stream;
}

// Both conversion streams of an open, made under the platform decoder bound: the record has its
// own copy of the formats and the entries it calls (the layer may have ended before a call
// past its bound returns).
struct ACM_OPEN_CALL
{
    PLATFORM_CALL Call;
    decltype(&acmStreamOpen) StreamOpen;
    decltype(&acmStreamClose) StreamClose;
    HACMSTREAM Streams[2];
    WAVEFORMATEX Output;
    alignas(8) uint8_t Source[1];  // the source format with its extra bytes
};

void RunAcmOpen(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<ACM_OPEN_CALL *>(call);
    auto *source = reinterpret_cast<WAVEFORMATEX *>(c->Source);
    call->Result = 0;
    for (HACMSTREAM &stream : c->Streams)
        if (c->StreamOpen(&stream, nullptr, source, &c->Output, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0) {
            stream = nullptr;
            call->Result = -1;
        }
}

void DiscardAcmOpen(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<ACM_OPEN_CALL *>(call);
    for (HACMSTREAM stream : c->Streams)
        if (stream != nullptr)
            c->StreamClose(stream, 0);
    std::free(c);
}

// The main and the look-ahead stream; false (none kept) when either failed or did not return.
bool OpenBothConversions(SOUND_CONVERT_ACM_PART &acm, const WAVEFORMATEX &output)
{
    const size_t bytes = FormatBytes(acm.SourceFormat);
    auto *c = static_cast<ACM_OPEN_CALL *>(std::calloc(1, sizeof(ACM_OPEN_CALL) + bytes));
    if (c == nullptr)
        return false;
    c->Call.Run = RunAcmOpen;
    c->Call.Discard = DiscardAcmOpen;
    c->StreamOpen = Acm.StreamOpen;
    c->StreamClose = Acm.StreamClose;
    c->Output = output;
    std::memcpy(c->Source, acm.SourceFormat, bytes);
    if (PlatformCall_Run(&c->Call, L"Audio Compression Manager (acmStreamOpen)") != 0)
        return false;
    if (c->Call.Result == 0) {
        acm.MainStream = c->Streams[0];
        acm.LookAheadStream = c->Streams[1];
        c->Streams[0] = c->Streams[1] = nullptr;
    }
    const bool opened = c->Call.Result == 0;
    DiscardAcmOpen(&c->Call);
    return opened;
}

void CloseConversion(void *&stream)
{
    if (stream != nullptr)
        Acm.StreamClose(static_cast<HACMSTREAM>(stream), 0);
    stream = nullptr;
}

// One chunk of compressed data from *sourcePosition through a conversion stream: the used
// output bytes in *produced and the used input bytes in *consumed. -1 when the header cannot
// be prepared.
int ConvertChunk(SOUND_CONVERT_ACM_PART &acm, void *stream, int64_t *sourcePosition, uint8_t *destination,
                 int64_t destinationBytes, int64_t *produced, int64_t *consumed)
{
    *produced = *consumed = 0;
    int64_t length = acm.CompressedSize - *sourcePosition;
    if (length > kAcmChunkBytes)
        length = kAcmChunkBytes;
    if (length <= 0 || destinationBytes <= 0)
        return 0;
    ACMSTREAMHEADER header = {};
    header.cbStruct = sizeof header;
    header.pbSrc = acm.Compressed + *sourcePosition;
    header.cbSrcLength = DWORD(length);
    header.pbDst = destination;
    header.cbDstLength = DWORD(destinationBytes);
    auto *handle = static_cast<HACMSTREAM>(stream);
    if (Acm.StreamPrepareHeader(handle, &header, 0) != 0)
        return -1;
    if (Acm.StreamConvert(handle, &header, ACM_STREAMCONVERTF_BLOCKALIGN) == 0) {
        *produced = header.cbDstLengthUsed <= header.cbDstLength ? header.cbDstLengthUsed : 0;
        *consumed = header.cbSrcLengthUsed <= header.cbSrcLength ? header.cbSrcLengthUsed : header.cbSrcLength;
    }
    *sourcePosition += *consumed;
    acm.ConvertedBytes += *produced;
    Acm.StreamUnprepareHeader(handle, &header, 0);
    return 0;
}

void ReleaseAcm(SOUND_CONVERT_STATE *s)
{
    SOUND_CONVERT_ACM_PART &acm = s->Decoder.Acm;
    CloseConversion(acm.MainStream);
    CloseConversion(acm.LookAheadStream);
    NM_FREE(acm.SourceFormat);
    NM_FREE(acm.Compressed);
    NM_FREE(acm.LookAheadBuffer);
    acm.SourceFormat = nullptr;
    acm.Compressed = nullptr;
    acm.LookAheadBuffer = nullptr;
}

// The shared tail of both opens: a PCM output the ACM suggests, both conversion streams and the
// look-ahead buffer. The compressed data is already in place.
int FinishAcmOpen(SOUND_CONVERT_STATE *s, bool mp3)
{
    SOUND_CONVERT_ACM_PART &acm = s->Decoder.Acm;
    WAVEFORMATEX output;
    if (!SuggestPcm(acm.SourceFormat, &output) || output.wFormatTag != WAVE_FORMAT_PCM || output.nChannels == 0 || output.nBlockAlign == 0 ||
        output.nAvgBytesPerSec == 0)
        return -1;
    output.cbSize = 0;
    s->OutputFormat = output;
    if (!OpenBothConversions(acm, output))
        return -1;
    s->ConversionBufferSize = mp3 ? int64_t(output.nAvgBytesPerSec) * 4 / 3 : int64_t(output.nAvgBytesPerSec);
    acm.LookAheadBuffer = static_cast<uint8_t *>(NM_ALLOC(uint64_t(s->ConversionBufferSize)));
    if (acm.LookAheadBuffer == nullptr)
        return -1;
    s->Kind = SOUND_CONVERT_ACM;
    return 0;
}

// ---- MP3 frames ----------------------------------------------------------------------------

// kbit/s by [MPEG-1, MPEG-2 and 2.5][layer I, II, III][index].
const int16_t kBitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
const int32_t kMpeg1Rates[3] = {44100, 48000, 32000};

}  // namespace

int Mp3_CheckFrameHeader(const uint8_t *header, MP3_FRAME_INFO *info)
{
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0)
        return -2;
    const int versionBits = (header[1] >> 3) & 3;
    const int layerBits = (header[1] >> 1) & 3;
    const int bitrateIndex = header[2] >> 4;
    const int rateIndex = (header[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3)
        return -1;
    MP3_FRAME_INFO f = {};
    f.Version = uint8_t(versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2);
    f.Layer = uint8_t(3 - layerBits);
    f.BitrateIndex = uint8_t(bitrateIndex);
    f.SampleRateIndex = uint8_t(rateIndex);
    f.Padding = uint8_t((header[2] >> 1) & 1);
    f.Channels = uint8_t((header[3] >> 6) == 3 ? 1 : 2);
    f.SampleRate = kMpeg1Rates[rateIndex] >> f.Version;
    f.Bitrate = kBitrates[f.Version == 0 ? 0 : 1][f.Layer][bitrateIndex];
    if (f.Layer == 0) {
        f.FrameLength = (12000 * f.Bitrate / f.SampleRate + f.Padding) * 4;
        f.SamplesPerFrame = 384;
    } else if (f.Layer == 1 || f.Version == 0) {
        f.FrameLength = 144000 * f.Bitrate / f.SampleRate + f.Padding;
        f.SamplesPerFrame = 1152;
    } else {
        f.FrameLength = 72000 * f.Bitrate / f.SampleRate + f.Padding;
        f.SamplesPerFrame = 576;
    }
    *info = f;
    return 0;
}

namespace {

struct MP3_WALK
{
    int64_t FirstFrame = -1;    // offset in the audio of the first frame decoded
    MP3_FRAME_INFO First = {};
    int64_t DataEnd = 0;
    int64_t TotalSamples = 0;
    int32_t HighestRate = 0;
};

enum class FrameStep { Frame, End, Bad };

// The next frame at or after *position in audio[0, size): its offset and header; *position
// moves past its header. Bytes between frames are skipped up to the next sync.
FrameStep NextFrame(const uint8_t *audio, int64_t size, int64_t *position, int64_t *start, MP3_FRAME_INFO *frame)
{
    while (*position < size) {
        if (audio[(*position)++] != 0xFF)
            continue;
        if (*position >= size)
            return FrameStep::End;
        // A second byte that is not a sync is not itself taken as a new 0xFF.
        if ((audio[(*position)++] & 0xE0) != 0xE0)
            continue;
        *start = *position - 2;
        if (*start + 4 > size)
            return FrameStep::End;
        if (Mp3_CheckFrameHeader(audio + *start, frame) != 0 || frame->FrameLength == 0)
            return FrameStep::Bad;
        return FrameStep::Frame;
    }
    return FrameStep::End;
}

// One walk over the frames of audio[0, size). The second walk starts at the first frame of the
// highest rate and requires every later frame to match it. False when the file is refused.
bool WalkFrames(const uint8_t *audio, int64_t size, MP3_WALK &walk, bool second)
{
    walk.TotalSamples = 0;
    bool started = false;
    int64_t position = 0, start = 0;
    MP3_FRAME_INFO frame;
    for (;;) {
        const FrameStep step = NextFrame(audio, size, &position, &start, &frame);
        if (step == FrameStep::Bad)
            return false;
        if (step == FrameStep::End)
            break;
        if (!second) {
            if (walk.FirstFrame < 0) {
                walk.FirstFrame = start;
                walk.First = frame;
            }
            if (frame.SampleRate > walk.HighestRate)
                walk.HighestRate = frame.SampleRate;
        } else if (!started && frame.SampleRate == walk.HighestRate) {
            started = true;
            walk.FirstFrame = start;
            walk.First = frame;
        } else if (started && (frame.Channels != walk.First.Channels || frame.SampleRate != walk.First.SampleRate)) {
            return false;
        }
        // Only frames from the first decoded one on count toward the length.
        if (!second || started)
            walk.TotalSamples += frame.SamplesPerFrame;
        const int64_t end = start + frame.FrameLength;
        walk.DataEnd = end < size ? end : size;
        if (end >= size)
            break;
        position = end;
    }
    return true;
}

// Where the audio begins: after an ID3v2 tag (and its footer), else at the start.
int64_t AudioStart(SOUND_CONVERT_STATE *s, int64_t streamSize)
{
    uint8_t id3[10];
    int64_t audioStart = 0;
    if (streamSize >= 10 && SoundConvert_SeekTo(s, 0) && SoundConvert_ReadExact(s, id3, 10) &&
        std::memcmp(id3, "ID3", 3) == 0) {
        audioStart = (int64_t(id3[6]) << 21) + (int64_t(id3[7]) << 14) + (int64_t(id3[8]) << 7) + id3[9] + 10;
        if (id3[3] == 4 && (id3[5] & 0x10))
            audioStart += 10;
    }
    return audioStart;
}

// What the first bytes of the audio say of MPEG audio: whether a frame header opens them, and
// whether they hold a frame at all, a whole one followed by the next frame's header (of the
// same version, layer and rate), by an ID3v1 tag or by the end of the file.
struct MPEG_PROBE
{
    bool Opens = false;
    bool HasFrame = false;
};

// How far into the audio a frame is looked for, and what is read beyond that for the frame
// and the header after it (the longest frame, Layer II at 160 kbit/s and 8 kHz, is 2881 bytes).
constexpr int64_t kProbeBytes = 65536;
constexpr int64_t kProbeTail = 4096;

MPEG_PROBE ProbeMpegAudio(SOUND_CONVERT_STATE *s)
{
    MPEG_PROBE probe;
    const int64_t streamSize = SoundConvert_StreamSize(s);
    const int64_t audioStart = AudioStart(s, streamSize);
    if (audioStart >= streamSize)
        return probe;
    const int64_t available = streamSize - audioStart;
    const int64_t size = available < kProbeBytes + kProbeTail ? available : kProbeBytes + kProbeTail;
    auto *bytes = static_cast<uint8_t *>(NM_ALLOC(uint64_t(size)));
    if (bytes == nullptr || !SoundConvert_SeekTo(s, audioStart) || !SoundConvert_ReadExact(s, bytes, size)) {
        NM_FREE(bytes);
        return probe;
    }
    MP3_FRAME_INFO frame, next;
    probe.Opens = size >= 4 && Mp3_CheckFrameHeader(bytes, &frame) == 0 && frame.FrameLength > 0;
    int64_t position = 0, start = 0;
    while (!probe.HasFrame && position < kProbeBytes) {
        const FrameStep step = NextFrame(bytes, size, &position, &start, &frame);
        if (step == FrameStep::End)
            break;
        if (step == FrameStep::Bad)
            continue;
        const int64_t end = start + frame.FrameLength;
        if (end == available || (end + 3 <= size && std::memcmp(bytes + end, "TAG", 3) == 0)) {
            probe.HasFrame = true;
        } else if (end + 4 <= size && Mp3_CheckFrameHeader(bytes + end, &next) == 0) {
            probe.HasFrame = next.Version == frame.Version && next.Layer == frame.Layer &&
                             next.SampleRate == frame.SampleRate;
        }
    }
    NM_FREE(bytes);
    return probe;
}

int OpenMp3(SOUND_CONVERT_STATE *s)
{
    SOUND_CONVERT_ACM_PART &acm = s->Decoder.Acm;
    std::memset(&acm, 0, sizeof acm);
    const int64_t streamSize = SoundConvert_StreamSize(s);
    const int64_t audioStart = AudioStart(s, streamSize);
    int64_t audioEnd = streamSize;
    uint8_t tag[3];
    if (streamSize > 128 && SoundConvert_SeekTo(s, streamSize - 128) && SoundConvert_ReadExact(s, tag, 3) &&
        std::memcmp(tag, "TAG", 3) == 0)
        audioEnd -= 128;
    // Sizes from the tags are checked against the stream before anything is taken for them.
    if (audioStart >= audioEnd)
        return -1;
    const int64_t audioSize = audioEnd - audioStart;
    acm.Compressed = static_cast<uint8_t *>(NM_ALLOC(uint64_t(audioSize)));
    if (acm.Compressed == nullptr || !SoundConvert_SeekTo(s, audioStart) ||
        !SoundConvert_ReadExact(s, acm.Compressed, audioSize)) {
        ReleaseAcm(s);
        return -1;
    }
    MP3_WALK walk;
    if (!WalkFrames(acm.Compressed, audioSize, walk, false) || walk.FirstFrame < 0 ||
        !WalkFrames(acm.Compressed, audioSize, walk, true) || walk.FirstFrame < 0 || walk.DataEnd <= walk.FirstFrame) {
        ReleaseAcm(s);
        return -1;
    }
    const MP3_FRAME_INFO &first = walk.First;
    DWORD formatBytes = 0;
    if (Acm.Metrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatBytes) != 0 || formatBytes == 0)
        formatBytes = 32;
    if (formatBytes < sizeof(MPEGLAYER3WAVEFORMAT))
        formatBytes = sizeof(MPEGLAYER3WAVEFORMAT);
    auto *format = static_cast<MPEGLAYER3WAVEFORMAT *>(NM_CALLOC(formatBytes));
    if (format == nullptr) {
        ReleaseAcm(s);
        return -1;
    }
    format->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    format->wfx.nChannels = first.Channels;
    format->wfx.nSamplesPerSec = DWORD(first.SampleRate);
    format->wfx.nAvgBytesPerSec = DWORD(first.Bitrate) * 1000 / 8;
    format->wfx.nBlockAlign = 1;
    format->wfx.wBitsPerSample = 0;
    format->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    format->wID = MPEGLAYER3_ID_MPEG;
    format->fdwFlags = first.Padding;
    format->nBlockSize = WORD(first.FrameLength);
    format->nFramesPerBlock = 1;
    format->nCodecDelay = 700;
    acm.SourceFormat = &format->wfx;
    acm.TotalSamples = walk.TotalSamples;
    s->DataStart = audioStart + walk.FirstFrame;
    s->DataSize = walk.DataEnd - walk.FirstFrame;
    acm.CompressedSize = s->DataSize;
    std::memmove(acm.Compressed, acm.Compressed + walk.FirstFrame, size_t(acm.CompressedSize));
    if (FinishAcmOpen(s, true) != 0 || !SoundConvert_SeekTo(s, s->DataStart)) {
        ReleaseAcm(s);
        return -1;
    }
    return 0;
}

int OpenCompressedWave(SOUND_CONVERT_STATE *s)
{
    SOUND_CONVERT_ACM_PART &acm = s->Decoder.Acm;
    std::memset(&acm, 0, sizeof acm);
    acm.TotalSamples = -1;
    const int64_t streamSize = SoundConvert_StreamSize(s);
    uint8_t head[12], chunk[8];
    if (!SoundConvert_SeekTo(s, 0) || !SoundConvert_ReadExact(s, head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0 || !SoundConvert_ReadExact(s, chunk, 8))
        return -1;
    int64_t position = 20;
    if (std::memcmp(chunk, "bext", 4) == 0) {
        position += SoundConvert_Le32(chunk + 4);
        if (position + 8 > streamSize || !SoundConvert_SeekTo(s, position) || !SoundConvert_ReadExact(s, chunk, 8))
            return -1;
        position += 8;
    }
    const int64_t formatBytes = SoundConvert_Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) != 0 || formatBytes < 16 || formatBytes > kMaxFormatBytes ||
        position + formatBytes > streamSize)
        return -1;
    const int64_t held = formatBytes < 18 ? 18 : formatBytes;
    auto *format = static_cast<WAVEFORMATEX *>(NM_CALLOC(uint64_t(held)));
    if (format == nullptr)
        return -1;
    acm.SourceFormat = format;
    if (!SoundConvert_ReadExact(s, format, formatBytes)) {
        ReleaseAcm(s);
        return -1;
    }
    if (format->wFormatTag == WAVE_FORMAT_PCM && formatBytes == 16) {
        format->wBitsPerSample = WORD(format->nChannels ? format->nBlockAlign / format->nChannels * 8 : 0);
        format->cbSize = 0;
    } else if (formatBytes < 18 || formatBytes < 18 + int64_t(format->cbSize)) {
        // The ACM reads the extra bytes the format claims: they must be there.
        ReleaseAcm(s);
        return -1;
    }
    if (format->nChannels == 0) {
        ReleaseAcm(s);
        return -1;
    }
    position += formatBytes + (formatBytes & 1);
    for (;;) {
        if (position + 8 > streamSize || !SoundConvert_SeekTo(s, position) || !SoundConvert_ReadExact(s, chunk, 8)) {
            ReleaseAcm(s);
            return -1;
        }
        const int64_t size = SoundConvert_Le32(chunk + 4);
        position += 8;
        if (std::memcmp(chunk, "data", 4) == 0) {
            s->DataStart = position;
            // As much of the data as the stream really holds.
            s->DataSize = size < streamSize - position ? size : streamSize - position;
            break;
        }
        position += size + (size & 1);
    }
    acm.CompressedSize = s->DataSize;
    acm.Compressed = static_cast<uint8_t *>(NM_ALLOC(uint64_t(acm.CompressedSize > 0 ? acm.CompressedSize : 1)));
    if (acm.Compressed == nullptr || !SoundConvert_ReadExact(s, acm.Compressed, acm.CompressedSize) ||
        !SoundConvert_SeekTo(s, s->DataStart) ||
        FinishAcmOpen(s, false) != 0) {
        ReleaseAcm(s);
        return -1;
    }
    return 0;
}

// Closes and reopens a conversion stream: a new stream starts from the data's beginning.
bool RestartConversion(SOUND_CONVERT_STATE *s, void *&stream)
{
    CloseConversion(stream);
    stream = OpenConversion(s->Decoder.Acm, &s->OutputFormat);
    return stream != nullptr;
}

// The frame the look-ahead starts from for the current start position: the warm-up before the
// frame holding the place where the look-ahead comes to rest. Found once per start position by
// walking the frame headers; the data's beginning for compressed WAVE, whose blocks the frame
// walk does not know.
void FindRestartFrame(SOUND_CONVERT_STATE *state)
{
    SOUND_CONVERT_ACM_PART &acm = state->Decoder.Acm;
    if (acm.RestartFor == state->StartPosition)
        return;
    acm.RestartFor = state->StartPosition;
    acm.RestartSource = 0;
    acm.RestartDecoded = 0;
    const int64_t rest = state->StartPosition - kLookAheadSlack;
    if (acm.TotalSamples < 0 || rest <= 0)
        return;
    const int64_t align = state->OutputFormat.nBlockAlign;
    // First walk: the frame whose samples hold the resting place, its offset and index.
    int64_t position = 0, start = 0, decoded = 0, index = 0;
    int64_t target = -1, targetIndex = 0;
    MP3_FRAME_INFO frame;
    while (NextFrame(acm.Compressed, acm.CompressedSize, &position, &start, &frame) == FrameStep::Frame) {
        const int64_t next = decoded + int64_t(frame.SamplesPerFrame) * align;
        if (next > rest) {
            target = start;
            targetIndex = index;
            break;
        }
        decoded = next;
        index++;
        position = start + frame.FrameLength;
    }
    if (target < 0)
        return;
    // Second walk: the last frame far enough before it.
    position = 0;
    decoded = 0;
    for (index = 0; index + kWarmUpFrames <= targetIndex; index++) {
        if (NextFrame(acm.Compressed, acm.CompressedSize, &position, &start, &frame) != FrameStep::Frame ||
            start > target - kWarmUpBytes)
            break;
        acm.RestartSource = start;
        acm.RestartDecoded = decoded;
        decoded += int64_t(frame.SamplesPerFrame) * align;
        position = start + frame.FrameLength;
    }
}

// The look-ahead stream starts again from its restart frame.
void RestartLookAhead(SOUND_CONVERT_STATE *state)
{
    SOUND_CONVERT_ACM_PART &acm = state->Decoder.Acm;
    FindRestartFrame(state);
    RestartConversion(state, acm.LookAheadStream);
    acm.LookAheadSourcePosition = acm.RestartSource;
    acm.LookAheadDecoded = acm.RestartDecoded;
}

}  // namespace

// ---- The decoder's operations --------------------------------------------------------------

int SoundConvert_OpenAcm_Win(SOUND_CONVERT_STATE *state)
{
    return OpenCompressedWave(state);
}

int SoundConvert_OpenMp3Acm_Win(SOUND_CONVERT_STATE *state)
{
    return OpenMp3(state);
}

int SoundConvert_RunAcm_Win(SOUND_CONVERT_STATE *state)
{
    SOUND_CONVERT_ACM_PART &acm = state->Decoder.Acm;
    if (state->StartPosition != acm.LookAheadDecoded) {
        // Past the start position, or behind the frame it would start from: it starts there.
        FindRestartFrame(state);
        if (acm.LookAheadDecoded > state->StartPosition || acm.LookAheadDecoded < acm.RestartDecoded)
            RestartLookAhead(state);
        for (int chunk = 0; chunk < kLookAheadChunksPerStep && acm.LookAheadStream != nullptr &&
                            state->StartPosition - kLookAheadSlack > acm.LookAheadDecoded;
             chunk++) {
            int64_t room = state->StartPosition - acm.LookAheadDecoded;
            if (room > state->ConversionBufferSize)
                room = state->ConversionBufferSize;
            int64_t produced = 0, consumed = 0;
            if (ConvertChunk(acm, acm.LookAheadStream, &acm.LookAheadSourcePosition, acm.LookAheadBuffer, room,
                             &produced, &consumed) != 0 ||
                (produced == 0 && consumed == 0))
                break;
            acm.LookAheadDecoded += produced;
        }
    }
    // The data ends only when a chunk took no input and gave no output; a chunk that only
    // filled the decoder's own buffers is followed by the next.
    for (;;) {
        if (acm.MainStream == nullptr || acm.MainSourcePosition >= acm.CompressedSize)
            return -1;
        int64_t produced = 0, consumed = 0;
        if (ConvertChunk(acm, acm.MainStream, &acm.MainSourcePosition, state->ConversionBuffer,
                         state->ConversionBufferSize, &produced, &consumed) != 0)
            return -1;
        if (produced > 0) {
            state->BytesHeld = produced;
            return 0;
        }
        if (consumed == 0) {
            acm.MainSourcePosition = acm.CompressedSize;
            return -1;
        }
    }
}

int SoundConvert_SeekAcm_Win(SOUND_CONVERT_STATE *state, int64_t sample)
{
    SOUND_CONVERT_ACM_PART &acm = state->Decoder.Acm;
    const int64_t target = sample * state->OutputFormat.nBlockAlign;
    if (target < state->DecodedPosition) {
        if (target >= acm.LookAheadDecoded && acm.LookAheadStream != nullptr) {
            // The look-ahead stream stands just before the target: it becomes the main stream,
            // and the former main stream the look-ahead, from its restart frame.
            void *former = acm.MainStream;
            acm.MainStream = acm.LookAheadStream;
            acm.MainSourcePosition = acm.LookAheadSourcePosition;
            state->DecodedPosition = acm.LookAheadDecoded;
            acm.LookAheadStream = former;
            RestartLookAhead(state);
        } else {
            RestartConversion(state, acm.MainStream);
            acm.MainSourcePosition = 0;
            state->DecodedPosition = 0;
            SoundConvert_SeekTo(state, state->DataStart);
        }
        state->BytesHeld = 0;
        state->ReadOffset = 0;
    }
    while (state->DecodedPosition + state->BytesHeld < target) {
        state->DecodedPosition += state->BytesHeld;
        state->BytesHeld = 0;
        state->ReadOffset = 0;
        if (SoundConvert_RunAcm_Win(state) != 0) {
            state->BytesHeld = 0;
            state->EndFlag = 1;
            return 0;
        }
    }
    const int64_t skip = target - state->DecodedPosition;
    state->BytesHeld -= skip;
    state->ReadOffset += skip;
    state->DecodedPosition = target;
    return 0;
}

int64_t SoundConvert_GetDecodedSizeAcm_Win(SOUND_CONVERT_STATE *state)
{
    SOUND_CONVERT_ACM_PART &acm = state->Decoder.Acm;
    if (acm.TotalSamples >= 0)
        return acm.TotalSamples * state->OutputFormat.nBlockAlign;
    DWORD bytes = 0;
    const DWORD input = acm.CompressedSize > 0x7FFFFFFF ? 0x7FFFFFFF : DWORD(acm.CompressedSize);
    if (acm.MainStream == nullptr ||
        Acm.StreamSize(static_cast<HACMSTREAM>(acm.MainStream), input, &bytes, ACM_STREAMSIZEF_SOURCE) != 0)
        return -1;
    return int64_t(bytes) / state->OutputFormat.nBlockAlign * state->OutputFormat.nBlockAlign;
}

int SoundConvert_CloseAcm_Win(SOUND_CONVERT_STATE *state)
{
    ReleaseAcm(state);
    return 0;
}

// ---- The platform side of the decoding layer -----------------------------------------------

int SoundConvert_Initialize_Win()
{
    if (Acm.Library != nullptr)
        return 0;
    HMODULE library = LoadLibraryW(L"msacm32.dll");
    if (library == nullptr)
        return -1;
    for (const ACM_ENTRY &entry : kAcmEntries) {
        *entry.Slot = GetProcAddress(library, entry.Name);
        if (*entry.Slot == nullptr) {
            FreeLibrary(library);
            Acm = {};
            return -1;
        }
    }
    Acm.Library = library;
    LastSuggestion.SourceBytes = 0;
    LastSuggestion.LockReady = CritSection_Init(&LastSuggestion.Lock) == 0;
    return 0;
}

int SoundConvert_Terminate_Win()
{
    if (LastSuggestion.LockReady)
        CritSection_Delete(&LastSuggestion.Lock);
    LastSuggestion.LockReady = false;
    LastSuggestion.SourceBytes = 0;
    if (Acm.Library != nullptr)
        FreeLibrary(Acm.Library);
    Acm = {};
    return 0;
}

int SoundConvert_Open_Win(SOUND_CONVERT_STATE *state, int decoderFlags)
{
    // Without the Audio Compression Manager its two decoders are passed over, the others remain.
    const bool acm = Acm.Library != nullptr;
    if (acm && !(decoderFlags & kSoundConvertSkipAcmWave)) {
        if (SoundConvert_OpenAcm_Win(state) == 0)
            return 0;
        SoundConvert_SeekTo(state, 0);
    }
    // MPEG audio opened by a frame header but holding no whole frame decodes to nothing; the
    // DirectShow graph, which has blocked for good on damaged data, sees only data that holds
    // a frame.
    const MPEG_PROBE mpeg = ProbeMpegAudio(state);
    if (mpeg.Opens && !mpeg.HasFrame)
        return kSoundConvertRefused;
    if (acm && !(decoderFlags & kSoundConvertSkipAcmMp3) && SoundConvert_OpenMp3Acm_Win(state) == 0)
        return 0;
    if (mpeg.HasFrame && !(decoderFlags & kSoundConvertSkipDShowMp3) && SoundConvert_DecodeMp3DShow_Win(state) == 0)
        return 0;
    if (!(decoderFlags & kSoundConvertSkipMediaFoundation)) {
        if (SoundConvert_OpenMF_Win(state) == 0)
            return 0;
        SoundConvert_SeekTo(state, 0);
    }
    return -1;
}

int SoundConvert_Run_Win(SOUND_CONVERT_STATE *state)
{
    switch (state->Kind) {
    case SOUND_CONVERT_ACM:
        return SoundConvert_RunAcm_Win(state);
    case SOUND_CONVERT_DIRECTSHOW:
        return SoundConvert_RunDShowMp3_Win(state);
    case SOUND_CONVERT_MEDIA_FOUNDATION:
        return SoundConvert_RunMF_Win(state);
    default:
        return -1;
    }
}

int SoundConvert_Seek_Win(SOUND_CONVERT_STATE *state, int64_t sample)
{
    switch (state->Kind) {
    case SOUND_CONVERT_ACM:
        return SoundConvert_SeekAcm_Win(state, sample);
    case SOUND_CONVERT_DIRECTSHOW:
        return SoundConvert_SeekDShowMp3_Win(state, sample);
    case SOUND_CONVERT_MEDIA_FOUNDATION:
        return SoundConvert_SeekMF_Win(state, sample);
    default:
        return -1;
    }
}

int64_t SoundConvert_GetDecodedSize_Win(SOUND_CONVERT_STATE *state)
{
    switch (state->Kind) {
    case SOUND_CONVERT_ACM:
        return SoundConvert_GetDecodedSizeAcm_Win(state);
    case SOUND_CONVERT_DIRECTSHOW:
        return state->Decoder.DShow.Size;
    case SOUND_CONVERT_MEDIA_FOUNDATION:
        return SoundConvert_GetDecodedSizeMF_Win(state);
    default:
        return 0;
    }
}

int SoundConvert_Close_Win(SOUND_CONVERT_STATE *state)
{
    switch (state->Kind) {
    case SOUND_CONVERT_ACM:
        SoundConvert_CloseAcm_Win(state);
        break;
    case SOUND_CONVERT_DIRECTSHOW:
        SoundConvert_CloseDShowMp3_Win(state);
        break;
    case SOUND_CONVERT_MEDIA_FOUNDATION:
        SoundConvert_CloseMF_Win(state);
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace Nimbal
