// The sound decoding front end and the WAVE decoder (RIFF and RF64; integer PCM and 32-bit
// IEEE float, which is handed out as 16-bit PCM).
//
// Every size, count and offset read from a file is checked against what the stream holds
// before anything is allocated or read from it, so a damaged header can neither demand a
// large allocation nor hand back bytes that were never read.
#include "NmSoundConvert.h"

#include <cstring>

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"

namespace Nimbal {

bool SoundConvert_SeekTo(SOUND_CONVERT_STATE *s, int64_t position)
{
    return s->Ops.Seek(s->Stream, position, 0) == 0;
}

bool SoundConvert_ReadExact(SOUND_CONVERT_STATE *s, void *destination, int64_t n)
{
    return n == 0 || int64_t(s->Ops.Read(destination, 1, size_t(n), s->Stream)) == n;
}

int64_t SoundConvert_StreamSize(SOUND_CONVERT_STATE *s)
{
    s->Ops.Seek(s->Stream, 0, 2);
    const int64_t size = s->Ops.Tell(s->Stream);
    return size < 0 ? 0 : size;
}

uint32_t SoundConvert_Le32(const uint8_t *p)
{
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}

namespace {

struct SOUND_CONVERT_LAYER
{
    int32_t Started;
};

SOUND_CONVERT_LAYER ConvertLayer;

constexpr uint32_t FourCC(const char (&id)[5])
{
    return uint32_t(uint8_t(id[0])) | uint32_t(uint8_t(id[1])) << 8 | uint32_t(uint8_t(id[2])) << 16 |
           uint32_t(uint8_t(id[3])) << 24;
}

uint64_t Le64(const uint8_t *p) { return uint64_t(SoundConvert_Le32(p)) | uint64_t(SoundConvert_Le32(p + 4)) << 32; }

// The RF64 marker in a 32-bit size field: the real size is in the "ds64" chunk.
constexpr uint32_t kRf64SizeMarker = 0xFFFFFFFF;
// A "smpl" body holds a 36-byte header, then loop records of 24 bytes; the first loop's start
// and end are at body bytes 44 and 48.
constexpr int kSmplMinimumBody = 60;

struct WAVE_CHUNK
{
    int64_t Body;    // stream position of the body
    uint64_t Size;   // body bytes as declared (RF64 "data": the ds64 size)
};

// Walks the chunks between from and limit (stream positions) for the first one with this id.
// Each step moves on by the body's size plus its pad byte; a body that would pass the limit
// ends the walk before the step is added, so a size near 2^64 cannot wrap it back to 0.
bool FindChunk(SOUND_CONVERT_STATE *s, int64_t from, int64_t limit, uint32_t id, uint64_t rf64DataSize,
               bool rf64, WAVE_CHUNK *found)
{
    int64_t position = from;
    while (position >= 0 && position + 8 <= limit) {
        uint8_t header[8];
        if (!SoundConvert_SeekTo(s, position) || !SoundConvert_ReadExact(s, header, 8))
            return false;
        const uint32_t chunkId = SoundConvert_Le32(header);
        uint64_t size = SoundConvert_Le32(header + 4);
        if (rf64 && chunkId == FourCC("data") && size == kRf64SizeMarker)
            size = rf64DataSize;
        if (chunkId == id) {
            found->Body = position + 8;
            found->Size = size;
            return true;
        }
        if (size > uint64_t(limit - position - 8))
            return false;
        const uint64_t step = 8 + size + (size & 1);
        if (step > uint64_t(limit - position))
            return false;
        position += int64_t(step);
    }
    return false;
}

// A block of one whole container of up to maxBits per channel: the shape of a playable WAVE,
// whether or not this decoder reads its width.
bool WaveSamplesFillTheirBlock(int bits, int maxBits, int channels, int blockAlign)
{
    return bits > 0 && bits <= maxBits && blockAlign == channels * ((bits + 7) / 8);
}

void CloseWave(SOUND_CONVERT_STATE *s)
{
    NM_FREE(s->Decoder.Wave.FloatBuffer);
    s->Decoder.Wave.FloatBuffer = nullptr;
}

// Checks a format chunk and sets up the output format: 0; -1 for a compressed format, or whole
// samples of a width this decoder does not read (12 bits in two bytes, 64-bit float), left to
// the platform's decoders; kSoundConvertRefused for a format no output could play, whatever
// its tag, and for samples whose block size does not match them.
int SetupWaveFormat(SOUND_CONVERT_STATE *s, const uint8_t *body, uint64_t bodySize)
{
    SOUND_CONVERT_WAVE_PART &wave = s->Decoder.Wave;
    const int copied = bodySize < 18 ? int(bodySize) : 18;
    std::memcpy(&wave.SourceFormat, body, size_t(copied));
    const WAVEFORMATEX &source = wave.SourceFormat;
    const int tag = source.wFormatTag;
    const int channels = source.nChannels;
    const int64_t rate = source.nSamplesPerSec;
    if (channels == 0 || rate == 0 || rate > kSoundConvertMaxRate || source.nBlockAlign == 0)
        return kSoundConvertRefused;
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT)
        return -1;

    WAVEFORMATEX &out = s->OutputFormat;
    if (tag == WAVE_FORMAT_PCM) {
        std::memcpy(&out, body, size_t(copied));
        if (bodySize == 16)
            out.wBitsPerSample = uint16_t(out.nBlockAlign / out.nChannels * 8);
        // The mixer reads whole 1- to 4-byte samples, the first two channels of each frame.
        const int bits = out.wBitsPerSample;
        if (!WaveSamplesFillTheirBlock(bits, 32, channels, out.nBlockAlign))
            return kSoundConvertRefused;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return -1;
    } else {
        // Only 32-bit float is read; wider floats would be misread as it.
        if (!WaveSamplesFillTheirBlock(source.wBitsPerSample, 64, channels, source.nBlockAlign))
            return kSoundConvertRefused;
        if (source.wBitsPerSample != 32)
            return -1;
        out.wFormatTag = WAVE_FORMAT_PCM;
        out.nChannels = uint16_t(channels);
        out.nSamplesPerSec = uint32_t(rate);
        out.nBlockAlign = uint16_t(channels * 2);
        out.wBitsPerSample = 16;
    }
    out.wFormatTag = WAVE_FORMAT_PCM;
    out.cbSize = 0;
    // The bytes per second follow from rate and block size, whatever the file says, and
    // must fit the engine's 32-bit sizes.
    const int64_t bytesPerSecond = rate * source.nBlockAlign;
    if (bytesPerSecond > 0x7FFFFFFF)
        return kSoundConvertRefused;
    out.nAvgBytesPerSec = uint32_t(rate * out.nBlockAlign);
    return 0;
}

// Finds the first loop of a "smpl" chunk after the data, else ahead of it.
void FindWaveLoop(SOUND_CONVERT_STATE *s, int64_t afterWave, int64_t dataHeader, uint64_t declaredData,
                  int64_t streamSize, bool rf64)
{
    SOUND_CONVERT_WAVE_PART &wave = s->Decoder.Wave;
    WAVE_CHUNK smpl = {};
    const uint64_t room = uint64_t(streamSize - dataHeader - 8);
    const uint64_t afterData = uint64_t(dataHeader) + 8 + declaredData + (declaredData & 1);
    bool found = declaredData <= room && afterData <= uint64_t(streamSize) &&
                 FindChunk(s, int64_t(afterData), streamSize, FourCC("smpl"), declaredData, rf64, &smpl);
    if (!found)
        found = FindChunk(s, afterWave, dataHeader, FourCC("smpl"), declaredData, rf64, &smpl);
    if (!found || smpl.Size < uint64_t(kSmplMinimumBody) || smpl.Body + kSmplMinimumBody > streamSize)
        return;
    uint8_t body[kSmplMinimumBody];
    if (!SoundConvert_SeekTo(s, smpl.Body) || !SoundConvert_ReadExact(s, body, kSmplMinimumBody))
        return;
    wave.LoopStart = SoundConvert_Le32(body + 44);
    wave.LoopEnd = SoundConvert_Le32(body + 48);
}

// 0; -1 for a file that is not RIFF (or RF64) WAVE, or whose format is a compressed one;
// kSoundConvertRefused for any other WAVE file it cannot read.
int OpenWave(SOUND_CONVERT_STATE *s)
{
    SOUND_CONVERT_WAVE_PART &wave = s->Decoder.Wave;
    std::memset(&s->Decoder, 0, sizeof(s->Decoder));
    std::memset(&s->OutputFormat, 0, sizeof(s->OutputFormat));
    wave.LoopStart = -1;
    wave.LoopEnd = -1;

    const int64_t streamSize = SoundConvert_StreamSize(s);
    uint8_t riff[12];
    if (!SoundConvert_SeekTo(s, 0) || !SoundConvert_ReadExact(s, riff, 12) ||
        SoundConvert_Le32(riff + 8) != FourCC("WAVE"))
        return -1;
    const bool rf64 = SoundConvert_Le32(riff) == FourCC("RF64");
    if (!rf64 && SoundConvert_Le32(riff) != FourCC("RIFF"))
        return -1;
    // From here on the file is WAVE by its header: whatever this decoder cannot read, no
    // other decoder is asked to.
    const int64_t afterWave = 12;

    int64_t formatFrom = afterWave;
    uint64_t rf64DataSize = 0;
    if (rf64) {
        WAVE_CHUNK ds64;
        uint8_t body[16];
        if (!FindChunk(s, afterWave, streamSize, FourCC("ds64"), 0, false, &ds64) || ds64.Size < 16 ||
            !SoundConvert_SeekTo(s, ds64.Body) || !SoundConvert_ReadExact(s, body, 16))
            return kSoundConvertRefused;
        // A file never holds more data than its own length, whatever ds64 claims.
        rf64DataSize = Le64(body + 8);
        if (rf64DataSize > uint64_t(streamSize))
            rf64DataSize = uint64_t(streamSize);
        // The walk goes on after the whole chunk, whatever its table holds.
        formatFrom = ds64.Body + int64_t(ds64.Size + (ds64.Size & 1));
    }

    WAVE_CHUNK format;
    uint8_t formatBody[18] = {};
    if (!FindChunk(s, formatFrom, streamSize, FourCC("fmt "), rf64DataSize, rf64, &format) || format.Size < 16 ||
        format.Size > uint64_t(streamSize - format.Body))
        return kSoundConvertRefused;
    const int64_t formatBytes = format.Size < 18 ? int64_t(format.Size) : 18;
    if (!SoundConvert_SeekTo(s, format.Body) || !SoundConvert_ReadExact(s, formatBody, formatBytes))
        return kSoundConvertRefused;
    const int setup = SetupWaveFormat(s, formatBody, format.Size);
    if (setup != 0)
        return setup;
    const bool isFloat = wave.SourceFormat.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;

    WAVE_CHUNK data;
    if (!FindChunk(s, formatFrom, streamSize, FourCC("data"), rf64DataSize, rf64, &data))
        return kSoundConvertRefused;
    s->DataStart = data.Body;
    const int sourceAlign = wave.SourceFormat.nBlockAlign;
    // What the header declares is kept only as far as the stream really holds it.
    const uint64_t available = uint64_t(streamSize - data.Body);
    const uint64_t dataBytes = data.Size < available ? data.Size : available;
    s->DataSize = int64_t(dataBytes - dataBytes % uint64_t(sourceAlign));

    // One second of PCM per step, never more than the whole data (at least one block).
    const int64_t outputAlign = s->OutputFormat.nBlockAlign;
    const int64_t decoded = isFloat ? s->DataSize / 2 : s->DataSize;
    int64_t bufferSize = s->OutputFormat.nAvgBytesPerSec;
    if (bufferSize > decoded)
        bufferSize = decoded;
    if (bufferSize < outputAlign)
        bufferSize = outputAlign;
    s->ConversionBufferSize = bufferSize;
    if (isFloat) {
        wave.FloatBufferSize = bufferSize * 2;
        wave.FloatBuffer = static_cast<uint8_t *>(NM_ALLOC(uint64_t(wave.FloatBufferSize)));
        if (wave.FloatBuffer == nullptr)
            return kSoundConvertRefused;
    }

    FindWaveLoop(s, afterWave, data.Body - 8, data.Size, streamSize, rf64);
    if (!SoundConvert_SeekTo(s, s->DataStart)) {
        CloseWave(s);
        return kSoundConvertRefused;
    }
    s->Kind = SOUND_CONVERT_WAVE;
    return 0;
}

// Float to 16 bits: × 32768, truncated toward zero and clamped; NaN is silence.
int16_t FloatToPcm16(float value)
{
    if (!(value == value))
        return 0;
    const double scaled = double(value) * 32768.0;
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    return int16_t(scaled);
}

int DecoderStep(SOUND_CONVERT_STATE *s)
{
    s->Work.Steps++;
    switch (s->Kind) {
    case SOUND_CONVERT_WAVE:
        return SoundConvert_ConvertWaveBlock(s);
    case SOUND_CONVERT_OGG_VORBIS:
        return SoundConvert_RunOgg(s);
    case SOUND_CONVERT_OPUS:
        return SoundConvert_RunOpus(s);
    default:
        return SoundConvert_Run_Win(s);
    }
}

int DecoderSeek(SOUND_CONVERT_STATE *s, int64_t sample)
{
    s->Work.Seeks++;
    switch (s->Kind) {
    case SOUND_CONVERT_WAVE: {
        const int64_t align = s->Decoder.Wave.SourceFormat.nBlockAlign;
        const int64_t offset = sample < s->DataSize / align ? sample * align : s->DataSize;
        return SoundConvert_SeekTo(s, s->DataStart + offset) ? 0 : -1;
    }
    case SOUND_CONVERT_OGG_VORBIS:
        return SoundConvert_SeekOgg(s, sample);
    case SOUND_CONVERT_OPUS:
        return SoundConvert_SeekOpus(s, sample);
    default:
        return SoundConvert_Seek_Win(s, sample);
    }
}

void DecoderClose(SOUND_CONVERT_STATE *s)
{
    switch (s->Kind) {
    case SOUND_CONVERT_WAVE:
        CloseWave(s);
        break;
    case SOUND_CONVERT_OGG_VORBIS:
        SoundConvert_CloseOgg(s);
        break;
    case SOUND_CONVERT_OPUS:
        SoundConvert_CloseOpus(s);
        break;
    default:
        SoundConvert_Close_Win(s);
        break;
    }
}

// Compressed data: its declared length is only a claim of the file, so the block grows with
// what really decodes (and never beyond the claim) instead of being taken whole up front.
int DecodeWholeGrowing(SOUND_CONVERT_STATE *s, int64_t total, WAVEFORMATEX *format, void **data, int64_t *size)
{
    constexpr int64_t kFirstBlock = 256 * 1024;
    SoundConvert_SeekSample(s, 0);
    uint8_t *block = nullptr;
    int64_t capacity = 0, got = 0;
    while (got < total) {
        if (got == capacity) {
            int64_t grown = capacity == 0 ? kFirstBlock : capacity * 2;
            if (grown > total)
                grown = total;
            auto *bigger = static_cast<uint8_t *>(NM_REALLOC(block, uint64_t(grown)));
            if (bigger == nullptr) {
                NM_FREE(block);
                return -1;
            }
            block = bigger;
            capacity = grown;
        }
        const int64_t n = SoundConvert_Run(s, block + got, capacity - got);
        got += n;
        if (n == 0)
            break;
    }
    got -= got % (s->OutputFormat.nBlockAlign > 0 ? s->OutputFormat.nBlockAlign : 1);
    if (block == nullptr)
        block = static_cast<uint8_t *>(NM_ALLOC(1));
    if (block == nullptr)
        return -1;
    *format = s->OutputFormat;
    *data = block;
    *size = got;
    return 0;
}

struct ENGINE_DECODER
{
    int SkipFlag;
    const wchar_t *Name;
    int (*Open)(SOUND_CONVERT_STATE *state);
};

const ENGINE_DECODER kEngineDecoders[] = {
    {kSoundConvertSkipWave, L"WAVE", OpenWave},
    // Whichever decoders are skipped, a damaged Ogg stream goes to no one.
    {0, L"Ogg", SoundConvert_CheckOggFirstPage},
    {kSoundConvertSkipOggVorbis, L"Ogg Vorbis", SoundConvert_OpenOgg},
    {kSoundConvertSkipOpus, L"Opus", SoundConvert_OpenOpus},
};


}  // namespace

int SoundConvert_Initialize()
{
    if (ConvertLayer.Started || SoundConvert_Initialize_Win() != 0)
        return -1;
    ConvertLayer.Started = 1;
    return 0;
}

int SoundConvert_Terminate()
{
    if (!ConvertLayer.Started || SoundConvert_Terminate_Win() != 0)
        return -1;
    ConvertLayer.Started = 0;
    return 0;
}

int SoundConvert_Open(SOUND_CONVERT_STATE *state, const STREAM_OPS *ops, void *stream, int decoderFlags,
                      int oggBytesPerSample, int alternateOggReader)
{
    state->OggBytesPerSample = oggBytesPerSample;
    state->AlternateOggReader = alternateOggReader;
    state->Ops = *ops;
    state->Stream = stream;
    state->StartPosition = 0;
    SoundConvert_SeekTo(state, 0);

    // The engine's own decoders in their order, then the platform's; a decoder that knows the
    // data as its own and refuses it ends the search.
    const wchar_t *refuser = nullptr;
    int result = -1;
    for (const ENGINE_DECODER &decoder : kEngineDecoders) {
        if (decoderFlags & decoder.SkipFlag)
            continue;
        result = decoder.Open(state);
        if (result == 0)
            break;
        SoundConvert_SeekTo(state, 0);
        if (result == kSoundConvertRefused) {
            refuser = decoder.Name;
            break;
        }
    }
    if (result == -1) {
        // The platform's side refuses only MPEG audio, known by its first frame header.
        result = SoundConvert_Open_Win(state, decoderFlags);
        if (result == kSoundConvertRefused)
            refuser = L"MP3";
    }
    if (refuser != nullptr)
        Log_FormatUtf16(L"%s の音声データですが、壊れているか再生できない形式のため読み込めません\n", refuser);
    if (result != 0)
        return -1;

    state->Initialized = 0;
    state->EndFlag = 0;
    state->ConversionBuffer = static_cast<uint8_t *>(NM_ALLOC(uint64_t(state->ConversionBufferSize)));
    if (state->ConversionBuffer == nullptr) {
        DecoderClose(state);
        return -1;
    }
    state->BytesHeld = 0;
    state->ReadOffset = 0;
    state->DecodedPosition = 0;
    state->Initialized = 1;
    return 0;
}

int SoundConvert_ConvertWaveBlock(SOUND_CONVERT_STATE *state)
{
    SOUND_CONVERT_WAVE_PART &wave = state->Decoder.Wave;
    const int64_t remaining = state->DataSize - (state->Ops.Tell(state->Stream) - state->DataStart);
    if (remaining <= 0)
        return -1;
    if (wave.SourceFormat.wFormatTag == WAVE_FORMAT_PCM) {
        const int64_t want = remaining < state->ConversionBufferSize ? remaining : state->ConversionBufferSize;
        state->BytesHeld = int64_t(state->Ops.Read(state->ConversionBuffer, 1, size_t(want), state->Stream));
        return state->BytesHeld > 0 ? 0 : -1;
    }
    const int64_t want = remaining < wave.FloatBufferSize ? remaining : wave.FloatBufferSize;
    const int64_t got = int64_t(state->Ops.Read(wave.FloatBuffer, 1, size_t(want), state->Stream));
    const int64_t frames = got / wave.SourceFormat.nBlockAlign;
    const int64_t values = frames * wave.SourceFormat.nChannels;
    auto *out = reinterpret_cast<int16_t *>(state->ConversionBuffer);
    for (int64_t i = 0; i < values; i++) {
        float value;
        std::memcpy(&value, wave.FloatBuffer + i * 4, 4);
        out[i] = FloatToPcm16(value);
    }
    state->BytesHeld = frames * state->OutputFormat.nBlockAlign;
    return frames > 0 ? 0 : -1;
}

int64_t SoundConvert_Run(SOUND_CONVERT_STATE *state, void *destination, int64_t bytes)
{
    if (!state->Initialized || state->EndFlag || bytes <= 0)
        return 0;
    auto *out = static_cast<uint8_t *>(destination);
    int64_t delivered = 0;
    while (delivered < bytes) {
        if (state->BytesHeld == 0) {
            state->ReadOffset = 0;
            if (DecoderStep(state) != 0)
                break;
        }
        int64_t n = bytes - delivered;
        if (n > state->BytesHeld)
            n = state->BytesHeld;
        MemCopy(out + delivered, state->ConversionBuffer + state->ReadOffset, uint64_t(n));
        state->BytesHeld -= n;
        state->ReadOffset += n;
        state->DecodedPosition += n;
        delivered += n;
    }
    if (delivered < bytes)
        state->EndFlag = 1;
    return delivered;
}

int SoundConvert_IsAtEnd(SOUND_CONVERT_STATE *state)
{
    return state->EndFlag;
}

namespace {

int Seek(SOUND_CONVERT_STATE *state, int64_t sample, bool exact)
{
    if (!state->Initialized || sample < 0)
        return -1;
    // A target past the data is refused alike by every decoder, before anything moves; a size
    // a platform decoder does not know (0) checks nothing.
    const int64_t size = SoundConvert_GetDecodedSize(state);
    const bool sizeKnown = size > 0 || (size == 0 && state->Kind == SOUND_CONVERT_WAVE);
    if (sizeKnown && sample > size / state->OutputFormat.nBlockAlign)
        return -1;
    // A seek always clears the end flag, so a loop that ends where the data ends runs on.
    state->EndFlag = 0;
    const int64_t target = sample * state->OutputFormat.nBlockAlign;
    const int64_t distance = target - state->DecodedPosition;
    if (distance == 0)
        return 0;
    // A target inside the decoded step still held (a short loop's jump back, a small step
    // forward) is reached by moving the read offset, without asking the decoder.
    if (distance >= -state->ReadOffset && distance < state->BytesHeld) {
        state->ReadOffset += distance;
        state->BytesHeld -= distance;
        state->DecodedPosition = target;
        return 0;
    }
    // Elsewhere a move of a few bytes is not worth a decoder seek, unless it must be exact.
    if (!exact && distance > -16 && distance < 16)
        return 0;
    const int result = DecoderSeek(state, sample);
    if (state->Kind == SOUND_CONVERT_WAVE) {
        state->DecodedPosition = target;
        state->BytesHeld = 0;
        state->ReadOffset = 0;
    }
    return result;
}

}  // namespace

int SoundConvert_SeekSample(SOUND_CONVERT_STATE *state, int64_t sample)
{
    return Seek(state, sample, false);
}

int SoundConvert_SeekSampleExact(SOUND_CONVERT_STATE *state, int64_t sample)
{
    return Seek(state, sample, true);
}

int SoundConvert_SetStartSample(SOUND_CONVERT_STATE *state, int64_t sample)
{
    state->StartPosition = sample * state->OutputFormat.nBlockAlign;
    return 0;
}

int SoundConvert_GetOutputFormat(SOUND_CONVERT_STATE *state, WAVEFORMATEX *format)
{
    *format = state->OutputFormat;
    return 0;
}

int64_t SoundConvert_GetDecodedSize(SOUND_CONVERT_STATE *state)
{
    switch (state->Kind) {
    case SOUND_CONVERT_WAVE: {
        const SOUND_CONVERT_WAVE_PART &wave = state->Decoder.Wave;
        if (wave.SourceFormat.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
            return state->DataSize / (wave.SourceFormat.wBitsPerSample / state->OutputFormat.wBitsPerSample);
        return state->DataSize;
    }
    case SOUND_CONVERT_OGG_VORBIS:
        return SoundConvert_GetDecodedSizeOgg(state);
    case SOUND_CONVERT_OPUS:
        return SoundConvert_GetDecodedSizeOpus(state);
    default:
        return SoundConvert_GetDecodedSize_Win(state);
    }
}

int SoundConvert_GetLoopArea(SOUND_CONVERT_STATE *state, int64_t *loopStart, int64_t *loopEnd)
{
    if (loopStart)
        *loopStart = -1;
    if (loopEnd)
        *loopEnd = -1;
    int64_t start, end;
    if (state->Kind == SOUND_CONVERT_WAVE) {
        start = state->Decoder.Wave.LoopStart;
        end = state->Decoder.Wave.LoopEnd;
    } else if (state->Kind == SOUND_CONVERT_OGG_VORBIS) {
        start = state->Decoder.Ogg.LoopStart;
        end = state->Decoder.Ogg.LoopEnd;
    } else {
        return -1;
    }
    if (start < 0 || end < 0)
        return -1;
    if (loopStart)
        *loopStart = start;
    if (loopEnd)
        *loopEnd = end;
    return 0;
}

int SoundConvert_DecodeWhole(SOUND_CONVERT_STATE *state, WAVEFORMATEX *format, void **data, int64_t *size)
{
    const int64_t total = SoundConvert_GetDecodedSize(state);
    if (total < 0)
        return -1;
    if (state->Kind != SOUND_CONVERT_WAVE)
        return DecodeWholeGrowing(state, total, format, data, size);
    auto *block = static_cast<uint8_t *>(NM_ALLOC(uint64_t(total)));
    if (block == nullptr)
        return -1;
    int64_t got;
    const SOUND_CONVERT_WAVE_PART &wave = state->Decoder.Wave;
    if (wave.SourceFormat.wFormatTag == WAVE_FORMAT_PCM) {
        // Integer data goes straight into the block; a short read keeps what was read.
        SoundConvert_SeekTo(state, state->DataStart);
        got = int64_t(state->Ops.Read(block, 1, size_t(total), state->Stream));
        got -= got % state->OutputFormat.nBlockAlign;
        state->DecodedPosition = got;
        state->BytesHeld = 0;
        state->ReadOffset = 0;
    } else {
        SoundConvert_SeekSample(state, 0);
        got = SoundConvert_Run(state, block, total);
    }
    *format = state->OutputFormat;
    *data = block;
    *size = got;
    return 0;
}

int SoundConvert_Close(SOUND_CONVERT_STATE *state)
{
    if (!state->Initialized)
        return -1;
    NM_FREE(state->ConversionBuffer);
    state->ConversionBuffer = nullptr;
    DecoderClose(state);
    state->Initialized = 0;
    return 0;
}

}  // namespace Nimbal
