// Decoder kind 5, the last one tried: anything Media Foundation decodes to PCM (AAC, WMA, MP3
// the earlier decoders refused, ...), read through a source reader over the engine's own byte
// stream, so archive members and memory images work like plain files. Samples are copied into
// a buffer of the record's and handed on one conversion buffer at a time; positions are the
// reader's, in 100-ns units.
#include "NmSoundConvert.h"

#include "NmWinAPI.h"

#include <cstdlib>
#include <cstring>

#include "NmLog.h"
#include "NmMemory.h"
#include "NmMovieWinMFStart.h"
#include "NmPlatformCall.h"
#include "NmSoundMFByteStream.h"

namespace Nimbal {

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kSampleBufferStart = 4096;
const DWORD kFirstAudio = DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

bool MfMissingLogged = false;

// value × multiplier ÷ divisor without overflowing on the way.
int64_t MulDiv64(int64_t value, int64_t multiplier, int64_t divisor)
{
    return divisor == 0 ? 0 : int64_t(__int128(value) * multiplier / divisor);
}

bool EntriesPresent()
{
    return WinApi.MfPlatModule != nullptr && WinApi.MfReadWriteModule != nullptr && WinApi.MFStartup != nullptr &&
           WinApi.MFCreateSourceReaderFromByteStream != nullptr && WinApi.MFCreateMediaType != nullptr &&
           WinApi.MFCreateAttributes != nullptr && WinApi.MFCreateAsyncResult != nullptr &&
           WinApi.MFInvokeCallback != nullptr && WinApi.MFCreateWaveFormatExFromMFMediaType != nullptr;
}

void ReleaseReader(SOUND_CONVERT_MF_PART &mf)
{
    // Under Wine a reader released while the source still carries out a new position (a seek
    // with no read after it) has crashed in the source's shut-down: one read lets the seek end.
    if (mf.Reader != nullptr && mf.PositionSet) {
        DWORD index = 0, flags = 0;
        LONGLONG time = 0;
        IMFSample *sample = nullptr;
        mf.Reader->ReadSample(kFirstAudio, 0, &index, &flags, &time, &sample);
        ReleaseCom(sample);
    }
    mf.PositionSet = 0;
    const bool held = mf.Reader != nullptr;
    ReleaseCom(mf.Reader);
    ReleaseCom(mf.OutputType);
    ReleaseCom(mf.RequestedType);
    ReleaseCom(mf.ByteStream);
    if (held)
        MediaFoundation_Drop_Win();
}

void ReleaseAll(SOUND_CONVERT_MF_PART &mf)
{
    ReleaseReader(mf);
    NM_FREE(mf.SampleBuffer);
    mf.SampleBuffer = nullptr;
}

HRESULT SetPosition(SOUND_CONVERT_MF_PART &mf, int64_t time)
{
    PROPVARIANT position;
    std::memset(&position, 0, sizeof position);
    position.vt = VT_I8;
    position.hVal.QuadPart = time;
    mf.PositionSet = 1;
    return mf.Reader->SetCurrentPosition(GUID_NULL, position);
}

// The reader's making under the platform decoder bound: the record holds its own reference to
// the byte stream and Media Foundation up while it runs, and what it made until it is taken.
struct MF_READER_CALL
{
    PLATFORM_CALL Call;
    SOUND_CONVERT_MF_PART Mf;
};

void RunMakeReader(PLATFORM_CALL *call)
{
    SOUND_CONVERT_MF_PART &mf = reinterpret_cast<MF_READER_CALL *>(call)->Mf;
    const HRESULT made = WinApi.MFCreateSourceReaderFromByteStream(mf.ByteStream, nullptr, &mf.Reader);
    // Media Foundation stays up until this reader and what goes with it are released.
    if (mf.Reader != nullptr)
        MediaFoundation_Hold_Win();
    const bool ok = SUCCEEDED(made) && mf.Reader != nullptr && SUCCEEDED(WinApi.MFCreateMediaType(&mf.RequestedType)) &&
                    SUCCEEDED(mf.RequestedType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) &&
                    SUCCEEDED(mf.RequestedType->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM)) &&
                    SUCCEEDED(mf.Reader->SetCurrentMediaType(kFirstAudio, nullptr, mf.RequestedType)) &&
                    SUCCEEDED(mf.Reader->GetCurrentMediaType(kFirstAudio, &mf.OutputType)) &&
                    SUCCEEDED(mf.Reader->SetStreamSelection(kFirstAudio, TRUE));
    call->Result = ok ? 0 : -1;
}

void DiscardMakeReader(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<MF_READER_CALL *>(call);
    ReleaseReader(c->Mf);
    MediaFoundation_Drop_Win();
    std::free(c);
}

// A platform call that did not return in time still holds the byte stream: it reads no more of
// the record's stream, which the load is about to close.
bool FailStuck(SOUND_CONVERT_MF_PART &mf)
{
    if (mf.ByteStream != nullptr)
        mf.ByteStream->Detach();
    return false;
}

// A byte stream over the record's stream and a reader on it asked for PCM on the first audio
// stream: open steps 4 and 5 without the format, shared with the rebuild after a failed read.
bool MakeReader(SOUND_CONVERT_STATE *s, int64_t length)
{
    SOUND_CONVERT_MF_PART &mf = s->Decoder.Mf;
    mf.ByteStream = SoundConvert_CreateMFByteStream_Win(&s->Ops, s->Stream, length);
    // Without its read thread no asynchronous read could ever complete.
    if (mf.ByteStream == nullptr || FAILED(mf.ByteStream->StartReadThread()))
        return false;
    auto *c = static_cast<MF_READER_CALL *>(std::calloc(1, sizeof(MF_READER_CALL)));
    if (c == nullptr)
        return false;
    c->Call.Run = RunMakeReader;
    c->Call.Discard = DiscardMakeReader;
    MediaFoundation_Hold_Win();
    c->Mf.ByteStream = mf.ByteStream;
    mf.ByteStream->AddRef();
    if (PlatformCall_Run(&c->Call, L"Media Foundation (MFCreateSourceReaderFromByteStream)") != 0)
        return FailStuck(mf);
    // What was made is the record's whether or not the rest succeeded: its release frees it.
    mf.Reader = c->Mf.Reader;
    mf.RequestedType = c->Mf.RequestedType;
    mf.OutputType = c->Mf.OutputType;
    c->Mf.Reader = nullptr;
    c->Mf.RequestedType = nullptr;
    c->Mf.OutputType = nullptr;
    const bool made = c->Call.Result == 0;
    DiscardMakeReader(&c->Call);
    return made;
}

// The stream's size, measured from where it stands, which is kept.
int64_t MeasureKeepingPosition(SOUND_CONVERT_STATE *s)
{
    const int64_t at = s->Ops.Tell(s->Stream);
    const int64_t length = SoundConvert_StreamSize(s);
    s->Ops.Seek(s->Stream, at, 0);
    return length;
}

bool TakeFormat(SOUND_CONVERT_STATE *s, WAVEFORMATEX **format)
{
    UINT32 bytes = 0;
    return SUCCEEDED(WinApi.MFCreateWaveFormatExFromMFMediaType(s->Decoder.Mf.OutputType, format, &bytes, 0)) &&
           *format != nullptr && bytes >= sizeof(PCMWAVEFORMAT);
}

int FailOpen(SOUND_CONVERT_STATE *s, WAVEFORMATEX *format, IMFSample *sample)
{
    if (format != nullptr)
        WinApi.CoTaskMemFree(format);
    if (sample != nullptr)
        sample->Release();
    ReleaseAll(s->Decoder.Mf);
    return -1;
}

// Reads samples until one to hand on: type changes skipped, and after a seek the samples
// that begin before the target. 1 with the sample's data in the sample buffer, 0 at the end
// of the data, -1 when the read failed.
int ReadNextSample(SOUND_CONVERT_STATE *s)
{
    SOUND_CONVERT_MF_PART &mf = s->Decoder.Mf;
    for (;;) {
        DWORD index = 0, flags = 0;
        LONGLONG time = 0;
        IMFSample *sample = nullptr;
        const HRESULT read = mf.Reader->ReadSample(kFirstAudio, 0, &index, &flags, &time, &sample);
        mf.PositionSet = 0;
        if (FAILED(read))
            return -1;
        if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
            ReleaseCom(sample);
            continue;
        }
        if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) || sample == nullptr) {
            ReleaseCom(sample);
            return 0;
        }
        if (mf.SeekPending && MulDiv64(time, s->OutputFormat.nAvgBytesPerSec, kUnitsPerSecond) < s->DecodedPosition) {
            sample->Release();
            continue;
        }
        mf.SeekPending = 0;
        IMFMediaBuffer *buffer = nullptr;
        BYTE *data = nullptr;
        DWORD length = 0;
        int result = 0;
        if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer)) &&
            SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
            if (length > 0 && int64_t(length) > mf.SampleBufferCapacity) {
                void *grown = NM_REALLOC(mf.SampleBuffer, uint64_t(length) + kSampleBufferStart);
                if (grown != nullptr) {
                    mf.SampleBuffer = static_cast<uint8_t *>(grown);
                    mf.SampleBufferCapacity = int64_t(length) + kSampleBufferStart;
                }
            }
            if (length > 0 && int64_t(length) <= mf.SampleBufferCapacity) {
                std::memcpy(mf.SampleBuffer, data, length);
                mf.SampleReadPosition = 0;
                mf.SampleBytes = length;
                result = 1;
            }
            if (FAILED(buffer->Unlock()))
                result = 0;
        }
        ReleaseCom(buffer);
        sample->Release();
        return result;
    }
}

// Reader, types and byte stream made again after a failed read, at the position reached.
bool RebuildReader(SOUND_CONVERT_STATE *s)
{
    SOUND_CONVERT_MF_PART &mf = s->Decoder.Mf;
    ReleaseReader(mf);
    const int64_t length = SoundConvert_StreamSize(s);
    SoundConvert_SeekTo(s, 0);
    if (length <= 0 || !MakeReader(s, length))
        return false;
    const int64_t frame = (s->DecodedPosition + s->BytesHeld) / s->OutputFormat.nBlockAlign;
    return SUCCEEDED(SetPosition(mf, MulDiv64(frame, kUnitsPerSecond, s->OutputFormat.nSamplesPerSec)));
}

}  // namespace

int SoundConvert_OpenMF_Win(SOUND_CONVERT_STATE *state)
{
    WinApi_EnsureLoaded();
    if (!EntriesPresent()) {
        if (!MfMissingLogged)
            Log_AddUtf16(L"Media Foundation が使用できないため、Media Foundation による音声の読み込みは行いません\n");
        MfMissingLogged = true;
        return -1;
    }
    const int64_t length = MeasureKeepingPosition(state);
    SOUND_CONVERT_MF_PART &mf = state->Decoder.Mf;
    std::memset(&mf, 0, sizeof mf);
    if (length <= 0)
        return -1;
    if (MediaFoundation_Start_Win() != 0)
        return -1;
    WAVEFORMATEX *format = nullptr;
    IMFSample *sample = nullptr;
    if (!MakeReader(state, length) || !TakeFormat(state, &format))
        return FailOpen(state, format, sample);
    DWORD flags = 0;
    LONGLONG time = 0;
    // The first read is the first the decoder sees of the data.
    const HRESULT read = MediaFoundation_ReadSample_Win(mf.Reader, kFirstAudio, &flags, &time, &sample);
    if (read == kMediaFoundationStuck) {
        FailStuck(mf);
        return FailOpen(state, format, sample);
    }
    if (SUCCEEDED(read) && (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED)) {
        WinApi.CoTaskMemFree(format);
        format = nullptr;
        ReleaseCom(mf.OutputType);
        if (FAILED(mf.Reader->GetCurrentMediaType(kFirstAudio, &mf.OutputType)) || !TakeFormat(state, &format))
            return FailOpen(state, format, sample);
    }
    if (FAILED(SetPosition(mf, 0)))
        return FailOpen(state, format, sample);
    PROPVARIANT duration;
    std::memset(&duration, 0, sizeof duration);
    if (FAILED(mf.Reader->GetPresentationAttribute(DWORD(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION, &duration)))
        return FailOpen(state, format, sample);
    mf.Duration = int64_t(duration.uhVal.QuadPart);
    mf.SampleBufferCapacity = kSampleBufferStart;
    mf.SampleBuffer = static_cast<uint8_t *>(NM_ALLOC(uint64_t(kSampleBufferStart)));
    const int64_t blockAlign = int64_t(format->wBitsPerSample / 8) * format->nChannels;
    // A format that gives no whole bytes per frame could not be handed out.
    if (mf.SampleBuffer == nullptr || blockAlign <= 0 || format->nSamplesPerSec == 0 || blockAlign > 0xFFFF)
        return FailOpen(state, format, sample);
    WAVEFORMATEX &out = state->OutputFormat;
    out = {};
    out.wFormatTag = WAVE_FORMAT_PCM;
    out.nChannels = format->nChannels;
    out.nSamplesPerSec = format->nSamplesPerSec;
    out.wBitsPerSample = format->wBitsPerSample;
    out.nBlockAlign = WORD(blockAlign);
    out.nAvgBytesPerSec = DWORD(blockAlign * format->nSamplesPerSec);
    out.cbSize = 0;
    state->ConversionBufferSize = (kSampleBufferStart + blockAlign - 1) / blockAlign * blockAlign;
    state->DataStart = 0;
    state->DataSize = MulDiv64(out.nAvgBytesPerSec, mf.Duration, kUnitsPerSecond);
    state->Kind = SOUND_CONVERT_MEDIA_FOUNDATION;
    WinApi.CoTaskMemFree(format);
    ReleaseCom(sample);
    return 0;
}

int SoundConvert_RunMF_Win(SOUND_CONVERT_STATE *state)
{
    SOUND_CONVERT_MF_PART &mf = state->Decoder.Mf;
    if (mf.SampleReadPosition >= mf.SampleBytes) {
        int got = mf.Reader != nullptr ? ReadNextSample(state) : -1;
        if (got < 0) {
            if (!RebuildReader(state))
                return -1;
            got = ReadNextSample(state);
        }
        if (got <= 0)
            return -1;
    }
    const int64_t align = state->OutputFormat.nBlockAlign;
    int64_t valid = mf.SampleBytes - mf.SampleReadPosition;
    if (valid > state->ConversionBufferSize)
        valid = state->ConversionBufferSize;
    // Whole blocks only: a sample ending inside a block has the rest of it silent.
    const int64_t whole = (valid + align - 1) / align * align;
    std::memcpy(state->ConversionBuffer, mf.SampleBuffer + mf.SampleReadPosition, size_t(valid));
    std::memset(state->ConversionBuffer + valid, 0, size_t(whole - valid));
    state->BytesHeld = whole;
    mf.SampleReadPosition += valid;
    return 0;
}

int SoundConvert_SeekMF_Win(SOUND_CONVERT_STATE *state, int64_t sample)
{
    SOUND_CONVERT_MF_PART &mf = state->Decoder.Mf;
    // No reader (a rebuild after a failed read did not succeed) or a refused position: the
    // decoder stays where it stood and says so.
    if (mf.Reader == nullptr ||
        FAILED(SetPosition(mf, MulDiv64(sample, kUnitsPerSecond, state->OutputFormat.nSamplesPerSec))))
        return -1;
    mf.SampleReadPosition = 0;
    mf.SampleBytes = 0;
    mf.SeekPending = 1;
    state->BytesHeld = 0;
    state->ReadOffset = 0;
    state->DecodedPosition = sample * state->OutputFormat.nBlockAlign;
    return 0;
}

int64_t SoundConvert_GetDecodedSizeMF_Win(SOUND_CONVERT_STATE *state)
{
    return MulDiv64(state->OutputFormat.nAvgBytesPerSec, state->Decoder.Mf.Duration, kUnitsPerSecond);
}

int SoundConvert_CloseMF_Win(SOUND_CONVERT_STATE *state)
{
    ReleaseAll(state->Decoder.Mf);
    return 0;
}

}  // namespace Nimbal
