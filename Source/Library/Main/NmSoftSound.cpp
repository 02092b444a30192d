// Soft sounds: sample stores made empty, loaded from any file the decoders read, copied, and
// converted between integer and float samples.
#include <cmath>
#include <cstring>

#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmFile.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundPlatform.h"

namespace Nimbal {

namespace {

// Capacity of the full-path buffer in wchar_t units; File_MakeFullPathW is given the same capacity
// in bytes.
constexpr size_t kFullPathUnits = 2048;

HANDLE_TYPE_BLOCK &SoftTypeBlock()
{
    return HandleTypeTable[HANDLE_TYPE_SOFTSOUND];
}

// Finds the record whatever state its queued setup is in; SoftSound_GetStore uses this lookup only
// when noWait is set, and Handle_LookupLoaded otherwise.
SOFTSOUND_HANDLE_DATA *Record(int handle)
{
    return reinterpret_cast<SOFTSOUND_HANDLE_DATA *>(Handle_Lookup(SoftTypeBlock(), handle));
}

bool IsFloat(const SOFTSOUND_HANDLE_DATA *s)
{
    // Only the format tag marks a float store; integer stores carry WAVE_FORMAT_PCM, set in
    // SoftSound_SetupHandle.
    return s->Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
}

// Counts interleaved values rather than frames: 1000 stereo frames give 2000 values.
int64_t ValueCount(const SOFTSOUND_HANDLE_DATA *s)
{
    return s->SampleCount * s->Format.nChannels;
}

// Source and destination of a conversion: both stores of one length and channel count.
bool SameShape(const SOFTSOUND_HANDLE_DATA *a, const SOFTSOUND_HANDLE_DATA *b)
{
    // Bits and format tag are not compared here; each caller adds the checks its transfer needs.
    return a != nullptr && b != nullptr && a->SampleCount == b->SampleCount &&
           a->Format.nChannels == b->Format.nChannels;
}

struct LOAD_ARGS
{
    const SOUND_LOAD_PARAM *Param;
    int Handle;
    const wchar_t *Path;
    const void *Image;
    int64_t ImageSize;
};

// The write order must match the reads in SoftSound_LoadFileAsyncRun. The path is always written,
// as an empty string when absent, and the flag before it lets the runner restore a null path,
// which selects the memory image.
int PackLoad(void *buffer, int *offset, const void *args)
{
    const auto *a = static_cast<const LOAD_ARGS *>(args);
    ASyncParam_PutStruct(buffer, offset, a->Param, sizeof(SOUND_LOAD_PARAM));
    ASyncParam_PutInt(buffer, offset, a->Handle);
    ASyncParam_PutInt(buffer, offset, a->Path != nullptr);
    ASyncParam_PutString(buffer, offset, a->Path != nullptr ? a->Path : L"");
    ASyncParam_PutPointer(buffer, offset, a->Image);
    ASyncParam_PutStruct(buffer, offset, &a->ImageSize, sizeof(a->ImageSize));
    return 0;
}

struct CREATE_ARGS
{
    int Handle, Player, Channels, Bits, Rate, IsFloat, FormatSource;
    int64_t SampleCount;
};

// The whole struct goes in as one block, and SoftSound_CreateAsyncRun copies it back out the same
// way.
int PackCreate(void *buffer, int *offset, const void *args)
{
    ASyncParam_PutStruct(buffer, offset, args, sizeof(CREATE_ARGS));
    return 0;
}

// The handle of a creating call, or -1 after deleting it when its setup or queueing failed.
int KeepOrDelete(int handle, int result)
{
    // Any nonzero result, from the setup or from a refused queueing, removes the handle, so a
    // caller never keeps a half-made one.
    if (result != 0) {
        Handle_Delete(handle, 0, 0);
        return -1;
    }
    return handle;
}

// The end of a queued setup; a failed handle is deleted later, on the main thread.
void EndJob(int handle, int result)
{
    Sound_EndQueuedLoad(HANDLE_TYPE_SOFTSOUND, handle, result, 1);
}

}  // namespace

// Returns nullptr when the sound system is not initialised, when the handle is unknown, and when
// it is a player, so callers only ever receive sample stores.
SOFTSOUND_HANDLE_DATA *SoftSound_GetStore(int handle, int noWait)
{
    if (!SoundState.Initialized)
        return nullptr;
    SOFTSOUND_HANDLE_DATA *s = noWait ? Record(handle)
                                      : reinterpret_cast<SOFTSOUND_HANDLE_DATA *>(
                                            Handle_LookupLoaded(SoftTypeBlock(), handle));
    return s != nullptr && !s->Player ? s : nullptr;
}

// ---- Creation and loading ------------------------------------------------------------------

int LoadSoftSoundFileW(const wchar_t *path)
{
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    return LoadSoftSoundFileWithParam(&param, path, nullptr, 0, GetASyncLoadMode());
}

int LoadSoftSoundFileWithParam(const SOUND_LOAD_PARAM *param, const wchar_t *path, const void *image,
                               int64_t imageSize, int async)
{
    if (!Sound_IsSystemReady_Win())
        return -1;
    // The handle exists before any loading so that an asynchronous job can be queued against it;
    // each failure path below deletes it again.
    const int handle = Handle_Create(HANDLE_TYPE_SOFTSOUND, 0, -1);
    if (handle == -1)
        return -1;
    int result;
    if (async) {
        wchar_t *full = nullptr;
        // With no path the memory image is used and nothing is allocated. A path is made full
        // before queuing, and the copy is freed as soon as Sound_QueueLoad returns.
        if (path != nullptr) {
            full = static_cast<wchar_t *>(NM_ALLOC(kFullPathUnits * sizeof(wchar_t)));
            if (full == nullptr || File_MakeFullPathW(path, full, kFullPathUnits * sizeof(wchar_t), nullptr) != 0) {
                NM_FREE(full);
                Handle_Delete(handle, 0, 0);
                return -1;
            }
        }
        const LOAD_ARGS args = {param, handle, full, image, imageSize};
        // For a queued load, 0 only means the job was accepted; the load's own outcome reaches
        // EndJob on the worker.
        result = Sound_QueueLoad(HANDLE_TYPE_SOFTSOUND, handle, SoftSound_LoadFileAsyncRun, PackLoad, &args) ? 0 : -1;
        NM_FREE(full);
    } else {
        result = SoftSound_LoadFileToHandle(param, handle, path, image, imageSize);
    }
    return KeepOrDelete(handle, result);
}

void SoftSound_LoadFileAsyncRun(ASYNC_REQUEST *request)
{
    int offset = 0;
    SOUND_LOAD_PARAM param;
    // Fields are read back in the order PackLoad wrote them; param and imageSize go through memcpy
    // into locals.
    std::memcpy(&param, ASyncParam_GetStruct(request->Params, &offset), sizeof(param));
    const int handle = ASyncParam_GetInt(request->Params, &offset);
    const int hasPath = ASyncParam_GetInt(request->Params, &offset);
    const wchar_t *path = ASyncParam_GetString(request->Params, &offset);
    const void *image = ASyncParam_GetPointer(request->Params, &offset);
    int64_t imageSize = 0;
    std::memcpy(&imageSize, ASyncParam_GetStruct(request->Params, &offset), sizeof(imageSize));
    // An empty string stands for a missing path, so hasPath turns it back into nullptr and the
    // memory image is read instead.
    const int result = SoftSound_LoadFileToHandle(&param, handle, hasPath ? path : nullptr, image, imageSize);
    EndJob(handle, result);
}

int SoftSound_LoadFileToHandle(const SOUND_LOAD_PARAM *param, int handle, const wchar_t *path, const void *image,
                               int64_t imageSize)
{
    // Uses Record rather than SoftSound_GetStore, so that a handle whose queued setup is still
    // running can be filled by that setup.
    if (!Sound_IsSystemReady_Win() || Record(handle) == nullptr)
        return -1;
    const STREAM_OPS *ops;
    void *stream;
    if (path != nullptr) {
        ops = File_GetFileStreamOps();
        stream = File_Stream_Open(path, 0, 1, 0);
    } else {
        ops = File_GetMemoryStreamOps();
        // A negative image size opens an empty memory stream, so decoding fails rather than
        // reading out of range.
        stream = File_MemStream_Open(image, uint64_t(imageSize < 0 ? 0 : imageSize));
    }
    if (stream == nullptr)
        return -1;

    SOUND_CONVERT_STATE convert = {};
    WAVEFORMATEX format = {};
    void *pcm = nullptr;
    int64_t pcmSize = 0;
    int result = -1;
    if (SoundConvert_Open(&convert, ops, stream, param->DecoderFlags, param->OggBytesPerSample,
                          param->AlternateOggReader) != 0) {
        Log_AddUtf16(L"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました\n");
    } else {
        if (SoundConvert_DecodeWhole(&convert, &format, &pcm, &pcmSize) != 0)
            Log_AddUtf16(L"ソフトサウンド用の音声ファイルを格納するメモリ領域の確保に失敗しました\n");
        else
            result = 0;
        SoundConvert_Close(&convert);
    }
    // Each stream is closed the way it was opened, whether or not decoding succeeded, and before
    // the PCM is copied.
    if (path != nullptr)
        ops->Close(stream);
    else
        File_MemStream_Close(static_cast<MEMORY_STREAM *>(stream));

    if (result == 0) {
        // Frames are the decoded bytes divided by the block size. For example, 176400 bytes of
        // 16-bit stereo (block 4) give 44100 frames, and a trailing partial frame is dropped. A
        // zero block size gives an empty store.
        const int64_t samples = format.nBlockAlign != 0 ? pcmSize / format.nBlockAlign : 0;
        // This makes the sample store, and only then is the PCM copied in. The copy length is
        // frames times block size, which never exceeds pcmSize.
        result = SoftSound_SetupHandle(handle, 0, format.nChannels, format.wBitsPerSample, int(format.nSamplesPerSec),
                                       format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT, samples);
        if (result == 0)
            std::memcpy(Record(handle)->Samples, pcm, size_t(samples * format.nBlockAlign));
    }
    // The decoded PCM is freed on every path; the store holds its own copy.
    NM_FREE(pcm);
    return result;
}

int CreateSoftSound(int formatSource, int64_t sampleCount)
{
    // A negative source would make CreateSoftSoundWithParam take the zero channels, bits and rate
    // passed here as the format, which SoftSound_SetupHandle refuses anyway.
    if (formatSource < 0)
        return -1;
    return CreateSoftSoundWithParam(0, 0, 0, 0, sampleCount, 0, formatSource, GetASyncLoadMode());
}

int CreateSoftSoundEx(int channels, int bits, int rate, int64_t sampleCount, int isFloat)
{
    return CreateSoftSoundWithParam(0, channels, bits, rate, sampleCount, isFloat, -1, GetASyncLoadMode());
}

int CreateSoftSoundWithParam(int player, int channels, int bits, int rate, int64_t sampleCount, int isFloat,
                             int formatSource, int async)
{
    if (!Sound_IsSystemReady_Win())
        return -1;
    const int handle = Handle_Create(HANDLE_TYPE_SOFTSOUND, 0, -1);
    if (handle == -1)
        return -1;
    int result;
    if (async) {
        // The initialiser order follows the field order of CREATE_ARGS, not the order of this
        // function's parameters.
        const CREATE_ARGS args = {handle, player, channels, bits, rate, isFloat, formatSource, sampleCount};
        result = Sound_QueueLoad(HANDLE_TYPE_SOFTSOUND, handle, SoftSound_CreateAsyncRun, PackCreate, &args) ? 0 : -1;
    } else {
        result = SoftSound_SetupHandleFormat(handle, player, channels, bits, rate, sampleCount, isFloat, formatSource);
    }
    return KeepOrDelete(handle, result);
}

void SoftSound_CreateAsyncRun(ASYNC_REQUEST *request)
{
    int offset = 0;
    CREATE_ARGS a;
    std::memcpy(&a, ASyncParam_GetStruct(request->Params, &offset), sizeof(a));
    const int result =
        SoftSound_SetupHandleFormat(a.Handle, a.Player, a.Channels, a.Bits, a.Rate, a.SampleCount, a.IsFloat,
                                    a.FormatSource);
    EndJob(a.Handle, result);
}

int SoftSound_SetupHandleFormat(int handle, int player, int channels, int bits, int rate, int64_t sampleCount,
                                int isFloat, int formatSource)
{
    // When a format source is given, its channels, bits, rate and float flag replace the
    // arguments; player and sampleCount still come from the caller.
    if (formatSource >= 0 && SoftSound_GetFormat(formatSource, &channels, &bits, &rate, &isFloat) != 0)
        return -1;
    return SoftSound_SetupHandle(handle, player, channels, bits, rate, isFloat, sampleCount);
}

int SoftSound_SetupHandle(int handle, int player, int channels, int bits, int rate, int isFloat,
                          int64_t sampleCount)
{
    SOFTSOUND_HANDLE_DATA *s = SoundState.Initialized ? Record(handle) : nullptr;
    if (s == nullptr)
        return -1;
    // A float store is always 32-bit, whatever bits were passed. The checks then require 1 to 255
    // channels, 8 to 32 bits in whole bytes, a rate of at least 1 and a non-negative length. A
    // handle that is already a player is refused.
    if (isFloat)
        bits = 32;
    // A player is set up once: it is linked in the player list and owns its sound buffer.
    if (s->Player || channels < 1 || channels > 255 || rate < 1 || bits < 8 || bits > 32 || bits % 8 != 0 ||
        sampleCount < 0)
        return -1;
    WAVEFORMATEX &f = s->Format;
    f.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    f.nChannels = WORD(channels);
    f.nSamplesPerSec = DWORD(rate);
    f.wBitsPerSample = WORD(bits);
    // For example, 16-bit stereo at 44100 Hz gives a block of 4 bytes and 176400 bytes per second.
    f.nBlockAlign = WORD(bits / 8 * channels);
    f.nAvgBytesPerSec = DWORD(f.nBlockAlign) * DWORD(rate);
    f.cbSize = 0;
    // A player gets no sample store; SoftSound_SetupPlayer builds its buffer from the format
    // written above.
    if (player)
        return SoftSound_SetupPlayer(s);
    // Dividing back by the block size catches a multiplication that wrapped, and the allocation is
    // then refused. A zero-length store still gets a 1-byte block, so Samples is never null after
    // a successful setup.
    const uint64_t bytes = uint64_t(sampleCount) * f.nBlockAlign;
    // Zero-filled: a new store is silence (8-bit stores are filled with their own silence).
    void *samples = bytes / f.nBlockAlign == uint64_t(sampleCount) ? NM_CALLOC(bytes == 0 ? 1 : bytes) : nullptr;
    if (samples == nullptr) {
        Log_AddUtf16(L"ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData\n");
        return -1;
    }
    // Unsigned 8-bit silence here is 127, the same value the conversions and the player use.
    if (bits == 8)
        std::memset(samples, 127, size_t(bytes));
    // The old samples are freed only once the new block exists, so a failed setup leaves the
    // previous store and its length intact.
    NM_FREE(s->Samples);
    s->Samples = samples;
    s->SampleCount = sampleCount;
    return 0;
}

// ---- Queries and transfers -----------------------------------------------------------------

int SoftSound_GetFormat(int handle, int *channels, int *bits, int *rate, int *isFloat)
{
    const SOFTSOUND_HANDLE_DATA *s = SoftSound_GetStore(handle);
    if (s == nullptr)
        return -1;
    if (channels != nullptr)
        *channels = s->Format.nChannels;
    if (bits != nullptr)
        *bits = s->Format.wBitsPerSample;
    if (rate != nullptr)
        *rate = int(s->Format.nSamplesPerSec);
    if (isFloat != nullptr)
        *isFloat = IsFloat(s);
    return 0;
}

int64_t SoftSound_GetSampleCount(int handle)
{
    const SOFTSOUND_HANDLE_DATA *s = SoftSound_GetStore(handle);
    // -1 covers both an unknown handle and a player.
    return s != nullptr ? s->SampleCount : -1;
}

int SoftSound_Copy(int source, int destination)
{
    // Both lookups use noWait, and the two stores must agree in length, channels, bits and format
    // tag. The byte count copied comes from the source.
    const SOFTSOUND_HANDLE_DATA *a = SoftSound_GetStore(source, 1);
    SOFTSOUND_HANDLE_DATA *b = SoftSound_GetStore(destination, 1);
    if (!SameShape(a, b) || a->Format.wBitsPerSample != b->Format.wBitsPerSample ||
        a->Format.wFormatTag != b->Format.wFormatTag)
        return -1;
    std::memcpy(b->Samples, a->Samples, size_t(a->SampleCount * a->Format.nBlockAlign));
    return 0;
}

int SoftSound_ConvertIntToFloat(int source, int destination)
{
    const SOFTSOUND_HANDLE_DATA *a = SoftSound_GetStore(source, 1);
    SOFTSOUND_HANDLE_DATA *b = SoftSound_GetStore(destination, 1);
    if (!SameShape(a, b) || IsFloat(a) || !IsFloat(b))
        return -1;
    const int64_t n = ValueCount(a);
    auto *out = static_cast<float *>(b->Samples);
    if (a->Format.wBitsPerSample == 8) {
        const auto *in = static_cast<const uint8_t *>(a->Samples);
        // Centred on 127: 255 becomes 1.0, 127 becomes 0 and 0 becomes -127/128.
        for (int64_t i = 0; i < n; i++)
            out[i] = float(int(in[i]) - 127) * (1.0f / 128.0f);
    } else if (a->Format.wBitsPerSample == 16) {
        const auto *in = static_cast<const int16_t *>(a->Samples);
        for (int64_t i = 0; i < n; i++)
            out[i] = float(in[i]) * (1.0f / 32768.0f);
    } else {
        // A 24- or 32-bit integer source is refused, and the destination is left untouched.
        return -1;
    }
    return 0;
}

int SoftSound_ConvertFloatToInt(int source, int destination)
{
    const SOFTSOUND_HANDLE_DATA *a = SoftSound_GetStore(source, 1);
    SOFTSOUND_HANDLE_DATA *b = SoftSound_GetStore(destination, 1);
    if (!SameShape(a, b) || !IsFloat(a) || IsFloat(b))
        return -1;
    const int64_t n = ValueCount(a);
    const auto *in = static_cast<const float *>(a->Samples);
    // Truncated toward zero, then clamped (a NaN is silence).
    auto convert = [](float v, float scale, float offset, float low, float high) {
        const float x = std::trunc(v * scale + offset);
        // A NaN fails both comparisons and yields the offset: 127 for 8-bit, 0 for 16-bit. For
        // example, in 8-bit, 1.0 becomes 255, 1.5 gives 319 and clamps to 255, and -1.0 gives -1
        // and clamps to 0. In 16-bit, 1.0 gives 32768 and clamps to 32767.
        return x >= low ? (x <= high ? x : high) : (x < low ? low : offset);
    };
    if (b->Format.wBitsPerSample == 8) {
        auto *out = static_cast<uint8_t *>(b->Samples);
        for (int64_t i = 0; i < n; i++)
            out[i] = uint8_t(convert(in[i], 128.0f, 127.0f, 0.0f, 255.0f));
    } else if (b->Format.wBitsPerSample == 16) {
        auto *out = static_cast<int16_t *>(b->Samples);
        for (int64_t i = 0; i < n; i++)
            out[i] = int16_t(convert(in[i], 32768.0f, 0.0f, -32768.0f, 32767.0f));
    } else {
        // Only 8- and 16-bit integer destinations are written; any other width returns -1.
        return -1;
    }
    return 0;
}

// ---- Deleting ------------------------------------------------------------------------------

int SoftSound_TerminateHandle(HANDLE_HEADER *data)
{
    auto *s = reinterpret_cast<SOFTSOUND_HANDLE_DATA *>(data);
    // A player's ring, buffer and list link are released first; the sample pointer is then freed
    // and nulled for every record, player or store.
    if (s->Player)
        SoftSound_TerminatePlayer(s);
    NM_FREE(s->Samples);
    s->Samples = nullptr;
    return 0;
}

int SoftSound_IsPlayer(HANDLE_HEADER *data)
{
    // This and SoftSound_IsNotPlayer split records on the Player flag: exactly one of the two is
    // nonzero for any record.
    return reinterpret_cast<SOFTSOUND_HANDLE_DATA *>(data)->Player != 0;
}

int SoftSound_IsNotPlayer(HANDLE_HEADER *data)
{
    return reinterpret_cast<SOFTSOUND_HANDLE_DATA *>(data)->Player == 0;
}

}  // namespace Nimbal
