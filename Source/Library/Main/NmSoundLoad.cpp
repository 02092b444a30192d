// Loading sounds: a sound file, or a file image in memory, into a Sound handle, directly or
// queued on the loader threads; the loop side file; and the WAVE image builder.
//
// A sound with a loop, a sound longer than three minutes, or one whose buffers cannot be made
// becomes a stream sound; everything else is decoded whole into the handle's buffers.
#include "NmSound.h"

#include <cstring>

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmCommon.h"
#include "NmFile.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmPlatformCall.h"
#include "NmSoundPlatform.h"

namespace Nimbal {

namespace {

// A count of wide units, not bytes: the buffer is allocated as kFullPathUnits * sizeof(wchar_t)
// bytes, and that byte size is what File_MakeFullPathW receives.
constexpr int kFullPathUnits = 2048;
// A byte count, passed as outBytes to Sound_MakeLoopFileName; with 2-byte units it holds at most
// 1535 characters plus a terminator.
constexpr int kLoopFileNameBytes = 3072;
// Only this much of a loop side file's converted text is read.
constexpr int kLoopTextBytes = 480;

// A loop area counts as given when either pair differs, so start and end both 0, or both 5, in
// times and in samples means no area.
bool LoopAreaGiven(const SOUND_LOAD_PARAM *p)
{
    return p->LoopStartTime != p->LoopEndTime || p->LoopStartSample != p->LoopEndSample;
}

// A refused loop area does not fail a load.
void ApplyLoopArea(const SOUND_LOAD_PARAM *p, int handle, int loaderThread)
{
    // NoLoop overrides any area. When both pairs are given, the time pair wins and the sample pair
    // is ignored.
    if (p->NoLoop)
        return;
    if (p->LoopStartTime != p->LoopEndTime)
        SetSoundHandleLoopAreaTime(p->LoopStartTime, p->LoopEndTime, handle, loaderThread);
    else if (p->LoopStartSample != p->LoopEndSample)
        SetSoundHandleLoopAreaSamples(p->LoopStartSample, p->LoopEndSample, handle, loaderThread);
}

// The whole of a file through the file layer (archive members too); null when it cannot be read.
void *ReadWholeFile(const wchar_t *path, int64_t *size, bool *openFailed)
{
    *openFailed = false;
    // openFailed lets callers tell a missing file from a failed read: Sound_ReadLoopFile stays
    // silent on the first, and the sound loader logs a different message for each.
    void *stream = File_Stream_Open(path, 0, 1, 0);
    if (stream == nullptr) {
        *openFailed = true;
        return nullptr;
    }
    const STREAM_OPS *ops = File_GetFileStreamOps();
    void *block = nullptr;
    // Any nonzero result discards the block pointer. The stream is closed on both outcomes, so
    // only the returned block, allocated by the reader, remains for the caller to free.
    if (Sound_ReadWholeStream(ops, stream, &block, size) != 0)
        block = nullptr;
    ops->Close(stream);
    return block;
}

// Queues a load on the loader threads. The Sound type's lock is held across the queueing and
// the load mark: the job's end of the load takes the same lock, so it cannot end the mark
// before it is set.
}  // namespace

// pack runs twice: first with a null buffer so that only offset advances and yields the request
// size, then into the request's Params. Returns false when allocation or enqueueing fails; the
// request is freed here only in that case.
bool Sound_QueueLoad(int type, int handle, void (*job)(ASYNC_REQUEST *),
                     int (*pack)(void *buffer, int *offset, const void *args), const void *args)
{
    int size = 0;
    pack(nullptr, &size, args);
    ASYNC_REQUEST *request = ASyncLoad_AllocRequest(size);
    if (request == nullptr)
        return false;
    request->Process = job;
    int offset = 0;
    pack(request->Params, &offset, args);
    HANDLE_TYPE_BLOCK *block = &HandleTypeTable[type];
    bool queued = false;
    NM_LOCK(&block->Lock);
    if (ASyncLoad_Enqueue(request) == 0) {
        // The handle is marked with the request's index while the type lock is still held; see the
        // note above this function.
        Handle_BeginASyncLoad(handle, request->Index);
        queued = true;
    }
    NM_UNLOCK(&block->Lock);
    if (!queued)
        NM_FREE(request);
    return queued;
}

// Stores the job's result in the handle header if the handle still exists, deletes a failed handle
// when asked, and only after unlocking ends the load mark.
void Sound_EndQueuedLoad(int type, int handle, int result, int deleteOnFailure)
{
    HANDLE_TYPE_BLOCK *block = &HandleTypeTable[type];
    NM_LOCK(&block->Lock);
    if (HANDLE_HEADER *header = Handle_GetHeader(handle))
        header->ASyncLoadResult = result;
    // Deferred, since the main thread may be looking at it, and before the load ends, so that
    // no caller finds the failed handle ready in between.
    if (result < 0 && deleteOnFailure)
        Handle_Delete(handle, 1, 0);
    NM_UNLOCK(&block->Lock);
    Handle_EndASyncLoad(handle);
}

namespace {

// Caller-side arguments for a queued file load; PackFileLoad serialises them and Sound_LoadFileJob
// reads them back in the same order.
struct FILE_LOAD_ARGS
{
    const SOUND_LOAD_PARAM *Param;
    int Handle;
    const wchar_t *Path;
    int BufferCount;
    int UnionHandle;
};

// Field order here must match the read order in Sound_LoadFileJob exactly, since the job reads by
// running offset with no tags. Returns 0 in both the measuring and the writing pass.
int PackFileLoad(void *buffer, int *offset, const void *args)
{
    const auto *a = static_cast<const FILE_LOAD_ARGS *>(args);
    ASyncParam_PutStruct(buffer, offset, a->Param, sizeof(SOUND_LOAD_PARAM));
    ASyncParam_PutInt(buffer, offset, a->Handle);
    ASyncParam_PutString(buffer, offset, a->Path);
    ASyncParam_PutInt(buffer, offset, a->BufferCount);
    ASyncParam_PutInt(buffer, offset, a->UnionHandle);
    return 0;
}

// Image goes into the request only as a pointer (PutPointer/GetPointer), so the caller's image
// memory has to stay valid until the queued job has run.
struct IMAGE_LOAD_ARGS
{
    const SOUND_LOAD_PARAM *Param;
    int CreateFlag;
    int Handle;
    const void *Image;
    int64_t Size;
    int BufferCount;
    int UnionHandle;
};

int PackImageLoad(void *buffer, int *offset, const void *args)
{
    const auto *a = static_cast<const IMAGE_LOAD_ARGS *>(args);
    ASyncParam_PutStruct(buffer, offset, a->Param, sizeof(SOUND_LOAD_PARAM));
    ASyncParam_PutInt(buffer, offset, a->CreateFlag);
    ASyncParam_PutInt(buffer, offset, a->Handle);
    ASyncParam_PutPointer(buffer, offset, a->Image);
    // The 64-bit size is stored as an 8-byte struct and read back with memcpy in
    // Sound_LoadImageJob.
    ASyncParam_PutStruct(buffer, offset, &a->Size, sizeof(a->Size));
    ASyncParam_PutInt(buffer, offset, a->BufferCount);
    ASyncParam_PutInt(buffer, offset, a->UnionHandle);
    return 0;
}

// Writes the decoded PCM into every buffer of the handle.
int TransferPcm(SOUND_HANDLE_DATA *sound)
{
    // Only the last written wave is remembered, so a write is skipped just for a buffer whose wave
    // matches the one written immediately before it.
    const SOUND_WAVE_DATA *written = nullptr;
    for (int i = 0; i < sound->BufferCount; i++) {
        SOUND_BUFFER_DATA *buffer = &sound->Buffers[i];
        // Buffers that share one block of samples need it written once.
        if (buffer->valid && buffer->wave != nullptr && buffer->wave == written)
            continue;
        void *part1 = nullptr, *part2 = nullptr;
        int bytes1 = 0, bytes2 = 0;
        // The lock covers bytes 0..PcmSize and can come back split in two parts; part2 continues
        // from pcm + bytes1. An invalid buffer fails the whole transfer, even if earlier buffers
        // were already filled.
        if (!buffer->valid || SoundBuf_Lock(buffer, 0, sound->PcmSize, &part1, &bytes1, &part2, &bytes2) != 0) {
            Log_AddUtf16(L"サウンドデータの転送に失敗しました_1\n");
            return -1;
        }
        const auto *pcm = static_cast<const uint8_t *>(sound->Pcm);
        MemCopy(part1, pcm, uint64_t(bytes1));
        if (bytes2 > 0)
            MemCopy(part2, pcm + bytes1, uint64_t(bytes2));
        if (SoundBuf_Unlock(buffer, part1, bytes1, part2, bytes2) != 0) {
            Log_AddUtf16(L"サウンドデータの転送に失敗しました_2\n");
            return -1;
        }
        written = buffer->wave;
    }
    return 0;
}

}  // namespace

// ---- Parameters and file loads -------------------------------------------------------------

int InitSoundLoadParam(SOUND_LOAD_PARAM *param)
{
    *param = SoundState.LoadSettings;
    // Mirrors the loader's rule that a loop plays from a stream: with settings DataType 0 plus a
    // loop area, and NoLoop off, the param comes back as DataType 2.
    if (param->DataType == 0 && LoopAreaGiven(param) && !param->NoLoop)
        param->DataType = 2;
    return 0;
}

// Narrow entry point: converts the path to wide, loads through LoadSoundFileW, and releases the
// conversion whatever the result. Returns the handle or -1.
int LoadSoundFile(const char *path, int bufferCount, int unionHandle)
{
    if (AnyNull(path))
        return -1;
    NARROW_TO_WIDE wide;
    if (NarrowToWide_Begin(&wide, path) == nullptr)
        return -1;
    const int handle = LoadSoundFileW(wide.Text, bufferCount, unionHandle);
    NarrowToWide_End(&wide);
    return handle;
}

int LoadSoundFileW(const wchar_t *path, int bufferCount, int unionHandle)
{
    if (AnyNull(path))
        return -1;
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    // Uses the global load settings and the current async mode, and always runs as the calling
    // thread (loaderThread 0).
    return LoadSoundFileWithParam(&param, path, bufferCount, unionHandle, GetASyncLoadMode(), 0);
}

int LoadSoundFileWithParam(const SOUND_LOAD_PARAM *param, const wchar_t *path, int bufferCount, int unionHandle,
                           int async, int loaderThread)
{
    if (!Sound_IsSystemReady_Win())
        return -1;
    // The handle exists before any loading, so a queued load can return it at once; every failure
    // path below deletes it again.
    const int handle = Sound_CreateHandle(param->Is3D, param->KeepFlag, loaderThread);
    if (handle == -1)
        return -1;
    auto *full = static_cast<wchar_t *>(NM_ALLOC(kFullPathUnits * sizeof(wchar_t)));
    if (full == nullptr || File_MakeFullPathW(path, full, kFullPathUnits * sizeof(wchar_t), nullptr) != 0) {
        NM_FREE(full);
        // On a loader thread the handle's load mark is ended before deletion, matching the
        // direct-load path below.
        if (loaderThread)
            Handle_EndASyncLoad(handle);
        Handle_Delete(handle, loaderThread, async);
        return -1;
    }
    int result;
    // Queueing happens only for an async request from outside the loader threads; on a loader
    // thread the load runs here even when async is set.
    if (async && !loaderThread) {
        const FILE_LOAD_ARGS args = {param, handle, full, bufferCount, unionHandle};
        result = Sound_QueueLoad(HANDLE_TYPE_SOUND, handle, Sound_LoadFileJob, PackFileLoad, &args) ? 0 : -1;
        // A failed queueing leaves no job to clean up, so the handle is deleted here.
        if (result != 0)
            Handle_Delete(handle, 0, 0);
    } else {
        // A mutable copy, since Sound_LoadFileToHandle writes loop samples and DataType into its
        // param while the caller's stays const.
        SOUND_LOAD_PARAM local = *param;
        result = Sound_LoadFileToHandle(&local, handle, full, bufferCount, unionHandle, loaderThread);
        if (loaderThread)
            Handle_EndASyncLoad(handle);
        if (result != 0)
            Handle_Delete(handle, loaderThread, async);
    }
    // The full path is freed after queueing as well as after a direct load; the job reads its path
    // from the request.
    NM_FREE(full);
    return result == 0 ? handle : -1;
}

// Runs on a loader thread: unpacks in PackFileLoad's order, loads with loaderThread 1, and passes
// deleteOnFailure 1 because this path always created the handle itself.
void Sound_LoadFileJob(ASYNC_REQUEST *request)
{
    int offset = 0;
    SOUND_LOAD_PARAM param;
    std::memcpy(&param, ASyncParam_GetStruct(request->Params, &offset), sizeof(param));
    const int handle = ASyncParam_GetInt(request->Params, &offset);
    const wchar_t *path = ASyncParam_GetString(request->Params, &offset);
    const int bufferCount = ASyncParam_GetInt(request->Params, &offset);
    const int unionHandle = ASyncParam_GetInt(request->Params, &offset);
    const int result = Sound_LoadFileToHandle(&param, handle, path, bufferCount, unionHandle, 1);
    Sound_EndQueuedLoad(HANDLE_TYPE_SOUND, handle, result, 1);
}

// The order matters: the loop side file is consulted first (only with no loop area and NoLoop
// off), then the buffer count is clamped, then one of three ways is taken: pitch/stretch through a
// soft sound, whole decode when DataType is 0, or a file stream.
int Sound_LoadFileToHandle(SOUND_LOAD_PARAM *param, int handle, const wchar_t *path, int bufferCount,
                           int unionHandle, int loaderThread)
{
    if (!Sound_IsSystemReady_Win())
        return -1;
    PlatformCallLoadName loadName(path);
    // For example, "music.ogg" is looked up as "music_loop.txt"; a valid side file fills the
    // sample loop and, as in InitSoundLoadParam, turns DataType 0 into 2.
    if (!LoopAreaGiven(param) && !param->NoLoop) {
        auto *name = static_cast<wchar_t *>(NM_ALLOC(kLoopFileNameBytes));
        int64_t start = 0, end = 0;
        if (name != nullptr && Sound_MakeLoopFileName(path, name, kLoopFileNameBytes) == 0 &&
            Sound_ReadLoopFile(name, &start, &end) == 0) {
            param->LoopStartSample = start;
            param->LoopEndSample = end;
            if (param->DataType == 0)
                param->DataType = 2;
        }
        NM_FREE(name);
    }
    // Clamps into 1..kSoundMaxBuffers, so 0 or a negative count becomes 1.
    if (bufferCount > kSoundMaxBuffers)
        bufferCount = kSoundMaxBuffers;
    if (bufferCount < 1)
        bufferCount = 1;
    if (param->PitchFlag || param->TimeStretchFlag) {
        // Pitch shift and time stretch work on the whole PCM as a soft sound.
        const int soft = LoadSoftSoundFileWithParam(param, path, nullptr, 0, 0);
        if (soft == -1) {
            Log_FormatUtf16(L"Sound File Load Error 2 : %s", path);
            return -1;
        }
        const int result = Sound_ApplyLoadPitchAndStretch(handle, param, soft, bufferCount, unionHandle, loaderThread);
        // The temporary soft sound is deleted whether or not the setup succeeded.
        Handle_Delete(soft, 0, 0);
        if (result != 0) {
            Log_FormatUtf16(L"Sound File Setup Error %d : %s", -result, path);
            return -1;
        }
        return 0;
    }

    if (param->DataType == 0) {
        int64_t size = 0;
        bool openFailed = false;
        void *image = ReadWholeFile(path, &size, &openFailed);
        if (image == nullptr) {
            Log_FormatUtf16(openFailed ? L"File Open Error : %s" : L"File Load : Memory Alloc Error : %s", path);
            Log_FormatUtf16(L"Sound File Load Error : %s", path);
            return -1;
        }
        // The whole file is decoded through the memory-image loader into the existing handle
        // (createFlag 0, async 0), so the image is no longer needed and is freed as soon as the
        // call returns.
        const int result =
            LoadSoundFromMemImageWithParam(param, 0, handle, image, size, bufferCount, -1, 0, loaderThread);
        NM_FREE(image);
        if (result != 0)
            Log_FormatUtf16(L"Sound File Setup Error : %s", path);
        return result;
    }
    // A stream straight from the file, with DataType as chosen above and a play count of 0; the
    // stream is then seeked and the loop area applied.
    if (Sound_AddStreamFile(param, path, 0, handle, param->DataType, unionHandle, loaderThread) != 0)
        return -1;
    Sound_SeekStream(handle, loaderThread);
    ApplyLoopArea(param, handle, loaderThread);
    return 0;
}

// ---- Memory images -------------------------------------------------------------------------

int LoadSoundFromMemImageWithParam(const SOUND_LOAD_PARAM *param, int createFlag, int handle, const void *image,
                                   int64_t size, int bufferCount, int unionHandle, int async, int loaderThread)
{
    if (!Sound_IsSystemReady_Win())
        return -1;
    // With createFlag a new handle is made and returned; otherwise the given handle is loaded and
    // 0 is returned. On a loader thread an existing handle first gets a load mark with index -1,
    // and the load fails if that cannot be set.
    if (createFlag) {
        handle = Sound_CreateHandle(param->Is3D, param->KeepFlag, loaderThread);
        if (handle == -1)
            return -1;
    } else if (loaderThread && Handle_BeginASyncLoad(handle, -1) != 0) {
        return -1;
    }
    int result;
    if (async && !loaderThread) {
        // Queued from a non-loader thread: the job reads the image later and ends the load through
        // Sound_EndQueuedLoad.
        const IMAGE_LOAD_ARGS args = {param, createFlag, handle, image, size, bufferCount, unionHandle};
        result = Sound_QueueLoad(HANDLE_TYPE_SOUND, handle, Sound_LoadImageJob, PackImageLoad, &args) ? 0 : -1;
    } else {
        SOUND_LOAD_PARAM local = *param;
        result = LoadSoundMemByMemImageBase(&local, handle, image, size, bufferCount, unionHandle, loaderThread);
        if (loaderThread)
            Handle_EndASyncLoad(handle);
    }
    if (result != 0) {
        // Only a handle this call created is deleted; a caller's handle survives a failed load.
        if (createFlag)
            Handle_Delete(handle, loaderThread, async);
        return -1;
    }
    return createFlag ? handle : 0;
}

// Passes createFlag as deleteOnFailure, so a handle the caller supplied is left in place when the
// queued load fails.
void Sound_LoadImageJob(ASYNC_REQUEST *request)
{
    int offset = 0;
    SOUND_LOAD_PARAM param;
    std::memcpy(&param, ASyncParam_GetStruct(request->Params, &offset), sizeof(param));
    const int createFlag = ASyncParam_GetInt(request->Params, &offset);
    const int handle = ASyncParam_GetInt(request->Params, &offset);
    const void *image = ASyncParam_GetPointer(request->Params, &offset);
    int64_t size = 0;
    std::memcpy(&size, ASyncParam_GetStruct(request->Params, &offset), sizeof(size));
    const int bufferCount = ASyncParam_GetInt(request->Params, &offset);
    const int unionHandle = ASyncParam_GetInt(request->Params, &offset);
    const int result = LoadSoundMemByMemImageBase(&param, handle, image, size, bufferCount, unionHandle, 1);
    Sound_EndQueuedLoad(HANDLE_TYPE_SOUND, handle, result, createFlag);
}

int LoadSoundMemByMemImageBase(SOUND_LOAD_PARAM *param, int handle, const void *image, int64_t size,
                               int bufferCount, int unionHandle, int loaderThread)
{
    // Unlike the file path, an oversized buffer count fails here instead of being clamped.
    if (!Sound_IsSystemReady_Win() || bufferCount > kSoundMaxBuffers)
        return -1;
    if (param->PitchFlag || param->TimeStretchFlag) {
        const int soft = LoadSoftSoundFileWithParam(param, nullptr, image, size, 0);
        if (soft == -1) {
            Log_AddUtf16(L"LoadSoundMemByMemImageBase Error 1\n");
            return -1;
        }
        const int result = Sound_ApplyLoadPitchAndStretch(handle, param, soft, bufferCount, unionHandle, loaderThread);
        Handle_Delete(soft, 0, 0);
        if (result != 0) {
            Log_FormatUtf16(L"LoadSoundMemByMemImageBase Error %d", -result);
            return -1;
        }
        return 0;
    }

    // A nonzero DataType goes straight to a stream. Otherwise the image is decoded whole first,
    // and the code may still fall back to a stream below.
    bool stream = param->DataType != 0;
    if (!stream) {
        // A negative size is treated as an empty image.
        MEMORY_STREAM *memory = File_MemStream_Open(image, uint64_t(size < 0 ? 0 : size));
        if (memory == nullptr)
            return -1;
        SOUND_CONVERT_STATE convert = {};
        if (SoundConvert_Open(&convert, File_GetMemoryStreamOps(), memory, param->DecoderFlags,
                              param->OggBytesPerSample, param->AlternateOggReader) != 0) {
            Log_AddUtf16(L"音声ファイルのＰＣＭへの変換に失敗しました\n");
            File_MemStream_Close(memory);
            return -1;
        }
        WAVEFORMATEX format = {};
        void *pcm = nullptr;
        int64_t pcmSize = 0;
        if (SoundConvert_DecodeWhole(&convert, &format, &pcm, &pcmSize) != 0) {
            Log_AddUtf16(L"音声ファイルを格納するメモリ領域の確保に失敗しました\n");
            SoundConvert_Close(&convert);
            File_MemStream_Close(memory);
            return -1;
        }
        int64_t loopStart = -1, loopEnd = -1;
        // The converter's own loop area is asked for only when the param gives none and NoLoop is
        // off; -1 means none was found.
        if (!LoopAreaGiven(param) && !param->NoLoop)
            SoundConvert_GetLoopArea(&convert, &loopStart, &loopEnd);
        SoundConvert_Close(&convert);
        File_MemStream_Close(memory);

        // The fallback tests short-circuit, so buffers are only created when the loop, rate,
        // length and size checks all pass. For example, 44100 Hz 16-bit stereo is 176400 bytes/s,
        // so 40,000,000 PCM bytes give 226 s (integer division), which is compared with
        // kSoundMemoryLimitSeconds. A zero byte rate also streams, which avoids the division.
        if (loopStart >= 0 && loopEnd >= 0) {
            // A loop always plays from a stream.
            param->LoopStartSample = loopStart;
            param->LoopEndSample = loopEnd;
            stream = true;
        } else if (format.nAvgBytesPerSec == 0 || pcmSize / format.nAvgBytesPerSec > kSoundMemoryLimitSeconds ||
                   pcmSize > 0x7FFFFFFF ||
                   Sound_CreateHandleBuffers(&format, int(pcmSize), 0, bufferCount, handle, -1, loaderThread) != 0) {
            stream = true;
        }
        if (stream) {
            // The decoded PCM is dropped and the stream is built again from the image as DataType
            // 2.
            NM_FREE(pcm);
            param->DataType = 2;
        } else {
            SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, loaderThread);
            // The reference count is allocated only for a valid handle; a missing handle fails
            // without a log line.
            auto *count = sound ? static_cast<int32_t *>(NM_ALLOC(sizeof(int32_t))) : nullptr;
            if (count == nullptr) {
                if (sound)
                    Log_AddUtf16(L"サウンドデータの参照数を保存するメモリ領域の確保に失敗しました\n");
                NM_FREE(pcm);
                return -1;
            }
            sound->Frequency = int(format.nSamplesPerSec);
            sound->Format = format;
            sound->Pcm = pcm;
            sound->PcmSize = int(pcmSize);
            sound->PcmRefCount = count;
            *count = 1;
            // On failure the PCM already belongs to the handle, so it is not freed here.
            if (TransferPcm(sound) != 0)
                return -1;
        }
    }
    if (stream) {
        if (Sound_AddStreamMemImage(param, image, size, 0, handle, param->DataType, unionHandle, loaderThread) != 0)
            return -1;
        Sound_SeekStream(handle, loaderThread);
    }
    // Applied for both ways; for a stream it follows the seek, matching the file path.
    ApplyLoopArea(param, handle, loaderThread);
    return 0;
}

// ---- Stream sources ------------------------------------------------------------------------

int Sound_AddStreamFile(SOUND_LOAD_PARAM *param, const wchar_t *path, int playCount, int handle, int dataType,
                        int unionHandle, int loaderThread)
{
    // A file stream source for an existing handle. AddSreamSound reports through canClose whether
    // the open stream is still needed afterwards.
    if (Sound_CheckHandle(handle, loaderThread) == nullptr)
        return -1;
    PlatformCallLoadName loadName(path);
    void *stream = File_Stream_Open(path, 0, 1, 0);
    if (stream == nullptr) {
        Log_FormatUtf16(L"Sound File Open Error : %s", path);
        return -1;
    }
    const STREAM_OPS *ops = File_GetFileStreamOps();
    int canClose = 1;
    if (AddSreamSound(stream, ops, playCount, handle, dataType, &canClose, unionHandle, loaderThread, param) != 0) {
        // On failure the stream is closed regardless of canClose.
        ops->Close(stream);
        Log_FormatUtf16(L"Sound File Setup Error : %s", path);
        return -1;
    }
    // Kinds that copy the data are done with the file; a source reading from it keeps it.
    if (canClose)
        ops->Close(stream);
    return 0;
}

// A memory-image stream source. A dataType of 3 is passed on as 2, no canClose is asked for, and
// the memory stream is closed once setup ends, whatever the result.
int Sound_AddStreamMemImage(SOUND_LOAD_PARAM *param, const void *image, int64_t size, int playCount, int handle,
                            int dataType, int unionHandle, int loaderThread)
{
    if (Sound_CheckHandle(handle, loaderThread) == nullptr)
        return -1;
    MEMORY_STREAM *memory = File_MemStream_Open(image, uint64_t(size < 0 ? 0 : size));
    if (memory == nullptr) {
        Log_AddUtf16(L"ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
        return -1;
    }
    const int result = AddSreamSound(memory, File_GetMemoryStreamOps(), playCount, handle,
                                     dataType == 3 ? 2 : dataType, nullptr, unionHandle, loaderThread, param);
    File_MemStream_Close(memory);
    if (result != 0) {
        Log_AddUtf16(L"ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
        return -1;
    }
    return 0;
}

// ---- The loop side file --------------------------------------------------------------------

int Sound_MakeLoopFileName(const wchar_t *path, wchar_t *out, int outBytes)
{
    // Walks the path one character at a time in the wide-character format, tracking byte offsets,
    // so "dir\music.ogg" keeps "dir\music" and becomes "dir\music_loop.txt". A path with no '.'
    // keeps all of it.
    const CHAR_FORMAT format = GetWideCharFormat();
    const auto *text = reinterpret_cast<const uint8_t *>(path);
    // The name keeps everything before the last '.' of the whole path.
    size_t end = 0, dot = size_t(-1);
    for (;;) {
        int size = 0;
        const uint32_t c = CharCode_ReadChar(text + end, format, &size);
        if (c == 0 || size <= 0)
            break;
        if (c == '.')
            dot = end;
        end += size_t(size);
    }
    const size_t keep = dot != size_t(-1) ? dot : end;
    // When the format reports no unit size, 2 bytes is assumed.
    const int unit = CharCode_UnitSize(format) > 0 ? CharCode_UnitSize(format) : 2;
    if (outBytes < unit)
        return -1;
    auto *dest = reinterpret_cast<uint8_t *>(out);
    // Room is always left for one terminator unit, and the copy is cut to whole units: with
    // outBytes 3072 and unit 2, at most 3070 bytes of the path are copied.
    size_t written = keep < size_t(outBytes - unit) ? keep : size_t(outBytes - unit);
    written -= written % size_t(unit);
    MemCopy(dest, text, written);
    // The suffix is encoded one character at a time and stops when the next character plus a
    // terminator would not fit; the result may then be cut short and 0 is still returned.
    for (const char *suffix = "_loop.txt"; *suffix != 0; ++suffix) {
        uint8_t encoded[8];
        const int n = CharCode_WriteChar(uint32_t(uint8_t(*suffix)), format, encoded, sizeof(encoded));
        if (n <= 0 || written + size_t(n) + size_t(unit) > size_t(outBytes))
            break;
        MemCopy(dest + written, encoded, uint64_t(n));
        written += size_t(n);
    }
    MemFill(dest + written, 0, uint64_t(unit));
    return 0;
}

// A missing side file returns -1 without logging, since most sounds have none; only a read failure
// of an existing file is logged.
int Sound_ReadLoopFile(const wchar_t *path, int64_t *loopStart, int64_t *loopEnd)
{
    int64_t size = 0;
    bool openFailed = false;
    void *text = ReadWholeFile(path, &size, &openFailed);
    if (text == nullptr) {
        if (!openFailed)
            Log_FormatUtf16(L"File Load : Memory Alloc Error : %s", path);
        return -1;
    }
    const int result = Sound_ParseLoopText(static_cast<const uint8_t *>(text), size, loopStart, loopEnd);
    NM_FREE(text);
    return result;
}

// Expects "LOOPSTART=n" followed by "LOOPEND=n" or "LOOPLENGTH=n". For example, "LOOPSTART=1000
// LOOPLENGTH=500" gives start 1000 and end 1500. A BOM picks UTF-16LE, UTF-16BE or UTF-8; without
// one the text is read as Shift-JIS.
int Sound_ParseLoopText(const uint8_t *text, int64_t size, int64_t *loopStart, int64_t *loopEnd)
{
    if (size <= 2)
        return -1;
    CHAR_FORMAT format = CHAR_FORMAT_SHIFTJIS;
    int skip = 0;
    if (text[0] == 0xFF && text[1] == 0xFE) {
        format = CHAR_FORMAT_UTF16LE;
        skip = 2;
    } else if (text[0] == 0xFE && text[1] == 0xFF) {
        format = CHAR_FORMAT_UTF16BE;
        skip = 2;
    } else if (size >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
        format = CHAR_FORMAT_UTF8;
        skip = 3;
    }
    const int unit = CharCode_UnitSize(format);
    // Whole units only: a trailing odd byte of UTF-16 text is dropped.
    const int64_t units = (size - skip) / unit;
    // The conversion is bounded by the work buffer: only its start is read anyway.
    wchar_t work[kLoopTextBytes / 2 + 8] = {};
    // The output is capped at kLoopTextBytes bytes, that is 240 units; the 8 extra zeroed units
    // keep the scan terminated at the limit.
    CharCode_ConvertString(text + skip, units > 0x7FFFFFFF ? 0x7FFFFFFF : int(units), format, work, kLoopTextBytes,
                           CHAR_FORMAT_UTF16LE);
    const wchar_t *p = work;
    const wchar_t *const last = work + kLoopTextBytes / 2;

    // Stops at the wanted character, a zero, or the read limit, and reports true only when p rests
    // on the wanted character.
    auto skipTo = [&](wchar_t wanted) {
        while (p < last && *p != 0 && *p != wanted)
            ++p;
        return p < last && *p == wanted;
    };
    // Compares at p without moving it; callers advance p by the key length afterwards.
    auto startsWith = [&](const wchar_t *key) {
        const wchar_t *q = p;
        for (; *key != 0; ++key, ++q)
            if (q >= last || *q != *key)
                return false;
        return true;
    };
    // The digits after the next '=': the first run of them. Larger values saturate.
    auto number = [&](int64_t *value) {
        if (!skipTo(L'='))
            return false;
        while (p < last && *p != 0 && (*p < L'0' || *p > L'9'))
            ++p;
        if (p >= last || *p == 0)
            return false;
        int64_t v = 0;
        // Once v passes (INT64_MAX - 9) / 10 it becomes INT64_MAX; since that is above the bound,
        // it stays saturated for the remaining digits.
        for (; p < last && *p >= L'0' && *p <= L'9'; ++p)
            v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (*p - L'0');
        *value = v;
        return true;
    };

    int64_t start = 0, end = 0, length = 0;
    // Only the first 'L' in the text is tried, so any earlier word starting with 'L' fails the
    // parse.
    if (!skipTo(L'L') || !startsWith(L"LOOPSTART"))
        return -1;
    // Skips the 9 characters of "LOOPSTART".
    p += 9;
    // The start value must be followed by more text, or there is no end key to find.
    if (!number(&start) || p >= last || *p == 0)
        return -1;
    if (!skipTo(L'L'))
        return -1;
    // LOOPEND is tried before LOOPLENGTH; the two differ at their fifth character, so neither can
    // match the other. The 7 and 10 skipped are the key lengths.
    if (startsWith(L"LOOPEND")) {
        p += 7;
        if (!number(&end))
            return -1;
    } else if (startsWith(L"LOOPLENGTH")) {
        p += 10;
        if (!number(&length))
            return -1;
        // The sum saturates instead of overflowing: a huge length yields end INT64_MAX.
        end = length > INT64_MAX - start ? INT64_MAX : start + length;
    } else {
        return -1;
    }
    // An empty or reversed area fails, and the outputs are left untouched on any failure.
    if (start >= end)
        return -1;
    *loopStart = start;
    *loopEnd = end;
    return 0;
}

// ---- WAVE images ---------------------------------------------------------------------------

int Sound_WriteWaveHeader(uint8_t *header, const WAVEFORMATEX *format, int formatSize, uint64_t dataSize)
{
    // Writes little-endian whatever the host byte order, as RIFF requires.
    auto put32 = [](uint8_t *p, uint32_t v) {
        for (int i = 0; i < 4; i++)
            p[i] = uint8_t(v >> (8 * i));
    };
    auto put64 = [&](uint8_t *p, uint64_t v) {
        put32(p, uint32_t(v));
        put32(p + 4, uint32_t(v >> 32));
    };
    // 12 bytes of RIFF/WAVE header, 8 of "fmt " chunk header and 8 of "data" chunk header. For
    // example, formatSize 16 with 1000 data bytes gives 1044, a RIFF size field of 1036 and a
    // 44-byte header.
    const uint64_t plainTotal = dataSize + uint64_t(formatSize) + 28;
    // A total that does not fit in 32 bits switches to RF64; the 32-bit size fields then hold
    // 0xFFFFFFFF and the real sizes go in ds64.
    const bool rf64 = plainTotal > 0xFFFFFFFFull;
    uint8_t *p = header;
    MemCopy(p, rf64 ? "RF64" : "RIFF", 4);
    put32(p + 4, rf64 ? 0xFFFFFFFFu : uint32_t(plainTotal - 8));
    MemCopy(p + 8, "WAVE", 4);
    p += 12;
    if (rf64) {
        // Adds the 36-byte ds64 chunk to the plain layout: 12 + 36 + 8 + formatSize + 8 + data =
        // 64 + formatSize + data.
        const uint64_t total = 64 + uint64_t(formatSize) + dataSize;
        MemCopy(p, "ds64", 4);
        // A chunk size of 28 covers the RIFF size (8), data size (8), sample count (8) and a zero
        // table length (4); the sample count is 0 when nBlockAlign is 0.
        put32(p + 4, 28);
        put64(p + 8, total - 8);
        put64(p + 16, dataSize);
        put64(p + 24, format->nBlockAlign ? dataSize / format->nBlockAlign : 0);
        put32(p + 32, 0);
        p += 36;
    }
    MemCopy(p, "fmt ", 4);
    put32(p + 4, uint32_t(formatSize));
    MemCopy(p + 8, format, uint64_t(formatSize));
    p += 8 + formatSize;
    MemCopy(p, "data", 4);
    put32(p + 4, rf64 ? 0xFFFFFFFFu : uint32_t(dataSize));
    p += 8;
    // Returns the header length, 28 + formatSize for plain RIFF (44 for a 16-byte format) or 64 +
    // formatSize for RF64.
    return int(p - header);
}

int Sound_BuildWaveFileImage(void **image, int64_t *imageSize, const WAVEFORMATEX *format, int formatSize,
                             const void *pcm, int64_t pcmSize)
{
    // Capping formatSize at sizeof(WAVEFORMATEX) keeps the largest header, 64 + formatSize, within
    // the stack buffer below.
    if (formatSize < 0 || formatSize > int(sizeof(WAVEFORMATEX)) || pcmSize < 0)
        return -1;
    uint8_t header[64 + sizeof(WAVEFORMATEX)];
    const int headerSize = Sound_WriteWaveHeader(header, format, formatSize, uint64_t(pcmSize));
    // The image is one NM_ALLOC block holding the header and then the PCM; on success the caller
    // owns it, and on failure the outputs are not touched.
    auto *block = static_cast<uint8_t *>(NM_ALLOC(uint64_t(headerSize) + uint64_t(pcmSize)));
    if (block == nullptr)
        return -1;
    MemCopy(block, header, uint64_t(headerSize));
    MemCopy(block + headerSize, pcm, uint64_t(pcmSize));
    *image = block;
    *imageSize = headerSize + pcmSize;
    return 0;
}

}  // namespace Nimbal
