// Stream sounds: one engine sound buffer used as a ring, kept ahead of the play position with
// PCM decoded from up to three sources played one after another, each with its repeat count
// and loop points. The refill runs on the sound thread (or once a frame); every stream field
// is guarded by the Sound type's lock, which the refill, play, stop, seek, position and loop
// setters all take.
//
// The played-bytes counter is the stream's play position: it follows the ring's play offset,
// and drops back to the loop start only when the jump back is heard, not when it is decoded.
//
// A pass of a source up to an eighth of a second long is kept when it is decoded after a jump,
// and its later passes are copied from it: a decoder asked for a seek at every pass of a few
// frames gives the sound more slowly than it plays. Passes that are not kept ask the decoder a
// bounded number of times per refill, and a jump after which the source gives nothing ends the
// data there.
//
// A short loop fills the read-ahead with many passes. A stop after the pass or a new loop is
// heard at the end of the pass being heard: what the ring holds after that pass is written
// again from the read state at its end.
#include "NmSound.h"

#include <cstring>

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSoundPlatform.h"
#include "NmSystem.h"

namespace Nimbal {

namespace {

// Ring and prefill in 1/256 s: 13 s and 12.75 s for a stream reading an open file, else 1 s
// and 0.75 s; the refill target in 1/512 s: 12 s and 0.375 s.
constexpr int64_t kRingFile = 3328, kRingMemory = 256;
constexpr int64_t kPrefillFile = 3264, kPrefillMemory = 192;
constexpr int64_t kTargetFile = 3072 * 2, kTargetMemory = 96 * 2;
constexpr int32_t kNotFilled = -800;
// The longest pass kept in memory, in 1/256 s, and the passes one write may start with a
// decoder seek.
constexpr int64_t kKeptPass = 32;
constexpr int kDecoderPassesPerWrite = 16;

struct TypeLock
{
    TypeLock() { NM_LOCK(&SoundTypeBlock().Lock); }
    ~TypeLock() { NM_UNLOCK(&SoundTypeBlock().Lock); }
    TypeLock(const TypeLock &) = delete;
    TypeLock &operator=(const TypeLock &) = delete;
};

int64_t Rate(const SOUND_HANDLE_DATA *s) { return s->Format.nAvgBytesPerSec; }
int64_t Align(const SOUND_HANDLE_DATA *s) { return s->Format.nBlockAlign > 0 ? s->Format.nBlockAlign : 1; }

int64_t CeilTo(int64_t value, int64_t unit) { return (value + unit - 1) / unit * unit; }

int64_t RingBytes(const SOUND_HANDLE_DATA *s)
{
    return CeilTo((Rate(s) * (s->FileMode ? kRingFile : kRingMemory)) >> 8, Align(s));
}

int64_t PrefillBytes(const SOUND_HANDLE_DATA *s)
{
    return ((Rate(s) * (s->FileMode ? kPrefillFile : kPrefillMemory)) >> 8) / Align(s) * Align(s);
}

// How far behind the write offset the window of valid play positions begins.
int64_t WindowBytes(const SOUND_HANDLE_DATA *s)
{
    return CeilTo(Rate(s) * (s->FileMode ? kPrefillFile : kPrefillMemory) / 256, Align(s));
}

int64_t ChunkBytes(const SOUND_HANDLE_DATA *s)
{
    return Rate(s) / 8 / Align(s) * Align(s);
}

int64_t KeptPassBytes(const SOUND_HANDLE_DATA *s)
{
    return ((Rate(s) * kKeptPass) >> 8) / Align(s) * Align(s);
}

// The handle whose ring this one plays through (itself, or the owner it shares).
SOUND_HANDLE_DATA *RingHolder(SOUND_HANDLE_DATA *s)
{
    if (s->StreamOwner == -1)
        return s;
    HANDLE_HEADER *owner = Handle_Lookup(SoundTypeBlock(), s->StreamOwner);
    return owner ? reinterpret_cast<SOUND_HANDLE_DATA *>(owner) : nullptr;
}

// A sharing handle wraps at its owner's ring size.
int64_t RingSizeOf(SOUND_HANDLE_DATA *s)
{
    SOUND_HANDLE_DATA *holder = RingHolder(s);
    return holder ? holder->RingSize : 0;
}

// Whether a play offset lies in the window from lo to hi (circularly, both ends included).
bool InWindow(int64_t position, int64_t lo, int64_t hi)
{
    return lo <= hi ? position >= lo && position <= hi : position >= lo || position <= hi;
}

struct STREAM_WRITE_CURSOR
{
    int64_t Offset;       // ring offset where the write starts
    uint8_t *Part[2];
    int64_t Written[2];
    int64_t Free[2];
};

int64_t CursorWritten(const STREAM_WRITE_CURSOR &c) { return c.Written[0] + c.Written[1]; }

int64_t NextWriteOffset(const STREAM_WRITE_CURSOR &c, int64_t ring)
{
    return ring > 0 ? (c.Offset + CursorWritten(c)) % ring : 0;
}

void RewindToStart(SOUND_HANDLE_DATA *s)
{
    s->CurrentSource = 0;
    s->Passes = 0;
    s->BytesRead = 0;
    s->PlayedBytes = 0;
    s->RestartPending = 0;
    s->EndPassed = 0;
    s->StreamActive = 0;
}

void CloseSource(STREAM_SOURCE *source, bool closeCallerStream)
{
    void *callerStream = source->Convert.Stream;
    FileCloseFn callerClose = source->Convert.Ops.Close;
    if (source->Convert.Initialized)
        SoundConvert_Close(&source->Convert);
    if (source->Stream != nullptr)
        File_MemStream_Close(source->Stream);
    else if (closeCallerStream && callerStream != nullptr && callerClose != nullptr)
        callerClose(callerStream);
    NM_FREE(source->Data);
    NM_FREE(source->Body.Data);
    std::memset(source, 0, sizeof(*source));
}

// A stream sound without a ring of its own; the caller holds the stream lock.
void JoinStreamList(SOUND_HANDLE_DATA *sound)
{
    sound->StreamFlag = 1;
    sound->BufferCount = 1;
    if (!sound->InStreamList) {
        HandleList_InsertAfter(&SoundState.StreamList.Head, &sound->StreamLink, sound->Header.Handle, sound);
        sound->InStreamList = 1;
    }
}

int64_t DecodedSamples(STREAM_SOURCE *source, int64_t align)
{
    const int64_t size = SoundConvert_GetDecodedSize(&source->Convert);
    return size > 0 ? size / align : 0;
}

}  // namespace

// ---- Sources -------------------------------------------------------------------------------

int Sound_ReadWholeStream(const STREAM_OPS *ops, void *stream, void **data, int64_t *size)
{
    ops->Seek(stream, 0, 2);
    const int64_t length = ops->Tell(stream);
    ops->Seek(stream, 0, 0);
    void *block = length >= 0 ? NM_ALLOC(uint64_t(length > 0 ? length : 1)) : nullptr;
    if (block == nullptr) {
        Log_AddUtf16(L"ストリームの読み込みに必要なメモリの確保に失敗しました");
        return -1;
    }
    *size = int64_t(ops->Read(block, 1, size_t(length), stream));
    *data = block;
    return 0;
}

namespace {

// Opens a source over a stream: kind 0 decodes it whole into a WAVE image, kind 2 keeps a
// copy of it, both read through a memory stream; kind 3 decodes the caller's stream itself.
// A failure is logged and leaves nothing open.
int OpenSource(STREAM_SOURCE *source, void *stream, const STREAM_OPS *ops, int kind, const SOUND_LOAD_PARAM *param)
{
    std::memset(source, 0, sizeof(*source));
    source->Kind = kind;
    source->LoopEnd = -1;
    ops->Seek(stream, 0, 0);
    const int decoderFlags = param ? param->DecoderFlags : 0;
    const int oggBytes = param ? param->OggBytesPerSample : 2;
    const int alternateOgg = param ? param->AlternateOggReader : 0;

    if (kind == 0) {
        // Decoded once into PCM, kept as a WAVE image the source then reads like any file.
        void *file = nullptr;
        int64_t fileSize = 0;
        if (Sound_ReadWholeStream(ops, stream, &file, &fileSize) != 0) {
            Log_AddUtf16(L"音声データの読み込みに失敗しました");
            return -1;
        }
        MEMORY_STREAM *memory = File_MemStream_Open(file, uint64_t(fileSize));
        SOUND_CONVERT_STATE temporary = {};
        WAVEFORMATEX format = {};
        void *pcm = nullptr;
        int64_t pcmSize = 0;
        const bool decoded =
            memory != nullptr &&
            SoundConvert_Open(&temporary, File_GetMemoryStreamOps(), memory, decoderFlags, oggBytes, alternateOgg) ==
                0 &&
            SoundConvert_DecodeWhole(&temporary, &format, &pcm, &pcmSize) == 0;
        if (temporary.Initialized)
            SoundConvert_Close(&temporary);
        if (memory != nullptr)
            File_MemStream_Close(memory);
        NM_FREE(file);
        if (!decoded) {
            Log_AddUtf16(L"音声データの変換に失敗しました");
            return -1;
        }
        void *image = nullptr;
        int64_t imageSize = 0;
        const int built = Sound_BuildWaveFileImage(&image, &imageSize, &format, 18, pcm, pcmSize);
        NM_FREE(pcm);
        if (built != 0)
            return -1;
        source->Data = image;
        source->DataSize = imageSize;
    } else if (kind == 2) {
        if (Sound_ReadWholeStream(ops, stream, &source->Data, &source->DataSize) != 0) {
            Log_AddUtf16(L"音声データの読み込みに失敗しました");
            return -1;
        }
    }
    if (kind == 3) {
        if (SoundConvert_Open(&source->Convert, ops, stream, decoderFlags, oggBytes, alternateOgg) != 0) {
            Log_AddUtf16(L"音声データのオープンに失敗しました");
            std::memset(source, 0, sizeof(*source));
            return -1;
        }
        return 0;
    }
    source->Stream = File_MemStream_Open(source->Data, uint64_t(source->DataSize));
    if (source->Stream == nullptr ||
        SoundConvert_Open(&source->Convert, File_GetMemoryStreamOps(), source->Stream, decoderFlags, oggBytes,
                          alternateOgg) != 0) {
        Log_AddUtf16(L"音声データのオープンに失敗しました");
        CloseSource(source, false);
        return -1;
    }
    return 0;
}

// The handle's own ring for its format. A failed ring is logged by the buffer layer; the
// handle stays, and playing it fails.
void CreateOwnRing(SOUND_HANDLE_DATA *sound, int handle, int loaderThread)
{
    sound->StreamOwner = -1;
    sound->RingSize = uint32_t(RingBytes(sound));
    if (Sound_CreateHandleBuffers(&sound->Format, int(sound->RingSize), 1, 1, handle, -1, loaderThread) != 0) {
        NM_LOCK(&SoundState.StreamLock);
        JoinStreamList(sound);
        NM_UNLOCK(&SoundState.StreamLock);
    }
    sound->Frequency = int(sound->Format.nSamplesPerSec);
}

}  // namespace

int AddSreamSound(void *stream, const STREAM_OPS *ops, int playCount, int handle, int kind, int *canClose,
                  int unionHandle, int loaderThread, SOUND_LOAD_PARAM *param)
{
    if (canClose)
        *canClose = 1;
    if (!Sound_IsSystemReady_Win())
        return -1;
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    if (sound == nullptr)
        return -1;
    if (sound->SourceCount > 0) {
        if (!sound->StreamFlag) {
            Log_AddUtf16(L"ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
            return -1;
        }
        SOUND_BUFFER_DATA *buffer = nullptr;
        if (Sound_AcquireStreamBuffer(handle, sound, &buffer, 0) == 0 &&
            (buffer == nullptr || !buffer->valid || SoundBuf_IsPlaying(buffer) != 0)) {
            Log_AddUtf16(L"既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
            return -1;
        }
        if (sound->SourceCount >= kSoundMaxStreamSources) {
            Log_AddUtf16(L"ストリーム風サウンドの制御データ領域がいっぱいです\n");
            return -1;
        }
    }

    STREAM_SOURCE *source = &sound->Sources[sound->SourceCount];
    if (OpenSource(source, stream, ops, kind, param) != 0)
        return -1;
    if (kind == 3) {
        sound->FileMode = 1;
        if (canClose)
            *canClose = 0;
    }
    if (kind != 0 && param != nullptr && !param->NoLoop && param->LoopStartTime == param->LoopEndTime &&
        param->LoopStartSample == param->LoopEndSample) {
        int64_t loopStart = -1, loopEnd = -1;
        if (SoundConvert_GetLoopArea(&source->Convert, &loopStart, &loopEnd) == 0) {
            param->LoopStartSample = loopStart;
            param->LoopEndSample = loopEnd;
        }
    }

    WAVEFORMATEX format = {};
    SoundConvert_GetOutputFormat(&source->Convert, &format);
    if (sound->SourceCount > 0) {
        if (std::memcmp(&format, &sound->Format, 18) != 0) {
            CloseSource(source, false);
            Log_AddUtf16(L"フォーマットの違う音声データは同時に使うことは出来ません");
            return -1;
        }
    } else {
        sound->Format = format;
        SOUND_HANDLE_DATA *owner = nullptr;
        if (unionHandle != -1) {
            owner = Sound_CheckHandle(unionHandle, 1);
            if (owner != nullptr &&
                (!owner->StreamFlag || owner->StreamOwner != -1 || std::memcmp(&owner->Format, &format, 18) != 0))
                owner = nullptr;
        }
        sound->ShareCount = 0;
        sound->CurrentUser = -1;
        sound->DeletePending = 0;
        if (owner != nullptr) {
            NM_LOCK(&SoundState.StreamLock);
            JoinStreamList(sound);
            sound->StreamOwner = unionHandle;
            owner->ShareCount++;
            NM_UNLOCK(&SoundState.StreamLock);
        } else {
            CreateOwnRing(sound, handle, loaderThread);
        }
        sound->WriteOffset = kNotFilled;
        sound->RefillLimit = -1;
    }

    source->PlayCount = int8_t(playCount);
    sound->SourceAdded[sound->SourceCount] = 1;
    sound->SourceCount++;
    int64_t total = 0;
    for (int i = 0; i < sound->SourceCount; i++)
        total += DecodedSamples(&sound->Sources[i], Align(sound));
    sound->TotalSamples = total;
    return 0;
}

// ---- The shared ring -----------------------------------------------------------------------

int Sound_AcquireStreamBuffer(int handle, SOUND_HANDLE_DATA *sound, SOUND_BUFFER_DATA **buffer, int takeOver)
{
    *buffer = nullptr;
    if (!sound->StreamFlag) {
        *buffer = &sound->Buffers[0];
        return 0;
    }
    SOUND_HANDLE_DATA *holder = RingHolder(sound);
    if (holder == nullptr)
        return -1;
    if (holder->CurrentUser != -1 && holder->CurrentUser != handle) {
        if (!takeOver)
            return -1;
        StopStreamSoundHandle(holder->CurrentUser, 0);
    }
    holder->CurrentUser = handle;
    *buffer = &holder->Buffers[0];
    return 0;
}

int CheckStreamSoundHandlePlaying(int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    if (sound == nullptr)
        return -1;
    TypeLock lock;
    SOUND_BUFFER_DATA *buffer = nullptr;
    if (Sound_AcquireStreamBuffer(handle, sound, &buffer, 0) != 0 || buffer == nullptr || !buffer->valid)
        return 0;
    // A stream paused with the application counts as playing.
    if (sound->Paused[0])
        return sound->WasPlaying[0] ? 1 : 0;
    return SoundBuf_IsPlaying(buffer) == 1 ? 1 : 0;
}

// ---- Play and stop -------------------------------------------------------------------------

int Sound_PrepareStreamForPlay(int handle, SOUND_HANDLE_DATA *sound, int playType, int topFlag,
                               SOUND_BUFFER_DATA **out)
{
    SOUND_BUFFER_DATA *buffer = nullptr;
    Sound_AcquireStreamBuffer(handle, sound, &buffer, 1);
    *out = buffer;
    if (!topFlag && buffer != nullptr && buffer->valid && SoundBuf_IsPlaying(buffer) == 1)
        return 1;
    StopStreamSoundHandle(handle, 0);
    if (((playType ^ sound->StreamPlayType) & 2) && sound->EndPassed)
        RewindToStart(sound);
    if (topFlag) {
        sound->EndPassed = 0;
        if (sound->PlayedBytes != 0)
            RewindToStart(sound);
    }
    sound->StreamPlayType = playType;
    sound->StopAfterPass = 0;
    Sound_SeekStream(handle, 0);
    if (buffer != nullptr && buffer->valid) {
        for (int channel = 0; channel < 8; channel++)
            SoundBuf_SetVolume(buffer, channel, sound->ChannelVolume[channel]);
        SoundBuf_SetPan(buffer, sound->Pan);
        const int frequency = sound->Frequency;
        SoundBuf_SetFrequency(buffer, sound->PitchFlag ? int(double(frequency) * double(sound->PitchRate)) : frequency);
        Sound_ApplyHandle3D(sound, buffer);
    }
    return 0;
}

int PlayStreamSoundHandle(int handle, int playType, int topFlag)
{
    {
        TypeLock lock;
        SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
        if (sound == nullptr)
            return -1;
        SOUND_BUFFER_DATA *buffer = nullptr;
        if (Sound_PrepareStreamForPlay(handle, sound, playType, topFlag, &buffer) != 0)
            return -1;
        if (buffer == nullptr || !buffer->valid || SoundBuf_Play(buffer, 1) != 0)
            return -1;
        Sound_JoinPlayingLists(sound);
    }
    if (playType == NM_PLAYTYPE_NORMAL)
        Sound_WaitWhilePlaying(handle);
    return 0;
}

namespace {
void WriteAgainAfterPass(int handle, SOUND_HANDLE_DATA *s);
}  // namespace

int StopStreamSoundHandle(int handle, int endLoop)
{
    TypeLock lock;
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    if (sound == nullptr)
        return -1;
    Sound_RefreshStreamPlayedLength(handle, -1, 0);
    SOUND_BUFFER_DATA *buffer = nullptr;
    if (Sound_AcquireStreamBuffer(handle, sound, &buffer, 0) != 0)
        return 0;
    if (endLoop) {
        sound->StopAfterPass = 1;
        if (sound->StreamPlayType == NM_PLAYTYPE_LOOP)
            sound->StreamPlayType = NM_PLAYTYPE_BACK;
        // A stopped stream forgets the request when it plays again; one that plays ends after
        // the pass it is in, not after the passes its read-ahead already holds.
        if (CheckStreamSoundHandlePlaying(handle) == 1)
            WriteAgainAfterPass(handle, sound);
        return 0;
    }
    if (sound->StreamOwner != -1)
        if (SOUND_HANDLE_DATA *holder = RingHolder(sound))
            holder->CurrentUser = -1;
    if (buffer == nullptr || !buffer->valid)
        return -1;
    const int playing = SoundBuf_IsPlaying(buffer);
    if (playing < 0)
        return -1;
    if (playing)
        SoundBuf_Stop(buffer, 0);
    sound->Paused[0] = 0;
    sound->WasPlaying[0] = 0;
    return 0;
}

// ---- Refill --------------------------------------------------------------------------------

namespace {

int64_t Sound_ReadStreamData(STREAM_WRITE_CURSOR &c, SOUND_CONVERT_STATE *convert, int64_t bytes)
{
    int64_t total = 0;
    while (total < bytes) {
        const int part = c.Free[0] > 0 ? 0 : c.Free[1] > 0 ? 1 : -1;
        if (part < 0)
            break;
        int64_t want = bytes - total;
        if (want > c.Free[part])
            want = c.Free[part];
        const int64_t got = SoundConvert_Run(convert, c.Part[part] + c.Written[part], want);
        if (got <= 0)
            break;
        c.Written[part] += got;
        c.Free[part] -= got;
        total += got;
    }
    return total;
}

// Copies up to bytes into the cursor's free parts; the bytes copied.
int64_t CursorWrite(STREAM_WRITE_CURSOR &c, const uint8_t *data, int64_t bytes)
{
    int64_t done = 0;
    for (int part = 0; part < 2 && done < bytes; part++) {
        const int64_t n = bytes - done < c.Free[part] ? bytes - done : c.Free[part];
        if (n <= 0)
            continue;
        std::memcpy(c.Part[part] + c.Written[part], data + done, size_t(n));
        c.Written[part] += n;
        c.Free[part] -= n;
        done += n;
    }
    return done;
}

void Sound_WriteSilence(const SOUND_HANDLE_DATA *s, STREAM_WRITE_CURSOR &c, int64_t bytes)
{
    // 8-bit silence is written as 127.
    const int value = s->Format.wBitsPerSample == 8 ? 127 : 0;
    for (int part = 0; part < 2 && bytes > 0; part++) {
        const int64_t n = bytes < c.Free[part] ? bytes : c.Free[part];
        if (n <= 0)
            continue;
        std::memset(c.Part[part] + c.Written[part], value, size_t(n));
        c.Written[part] += n;
        c.Free[part] -= n;
        bytes -= n;
    }
}

// Marks a jump back to played-bytes value at the cursor's next write. While one is pending
// (not heard yet) another is queued only when it returns to the same value one body after
// the last: then the played count stays exact as the position crosses them. Otherwise the
// writing waits until the pending jump is heard.
bool MarkJumpBack(SOUND_HANDLE_DATA *s, const STREAM_WRITE_CURSOR &c, int64_t value)
{
    const int64_t ring = RingSizeOf(s);
    const int64_t at = NextWriteOffset(c, ring);
    if (!s->RestartPending) {
        s->RestartPending = 1;
        s->RestartValue = value;
        s->RestartOffset = uint32_t(at);
        s->RestartQueued = 0;
        s->RestartPeriod = 0;
        return true;
    }
    const int64_t last = (s->RestartOffset + int64_t(s->RestartQueued) * s->RestartPeriod) % ring;
    const int64_t gap = Sound_RingDistance(last, at, ring);
    if (value != s->RestartValue || gap == 0 || (s->RestartQueued > 0 && gap != s->RestartPeriod))
        return false;
    s->RestartPeriod = uint32_t(gap);
    s->RestartQueued++;
    return true;
}

// The read state at the pass end before the jump just marked: every jump queued with it
// follows the same pass end.
void KeepPassEnd(SOUND_HANDLE_DATA *s, int32_t source, int32_t passes, int64_t bytesRead)
{
    const STREAM_SOURCE &ended = s->Sources[source];
    s->JumpSource = source;
    s->JumpPasses = passes;
    s->JumpBytesRead = bytesRead;
    s->JumpAtLoopEnd = ended.LoopEnd >= 0 && bytesRead >= ended.LoopEnd * Align(s);
}

// Takes back the jump marked last (nothing followed it).
void UnmarkJumpBack(SOUND_HANDLE_DATA *s)
{
    if (s->RestartQueued > 0)
        s->RestartQueued--;
    else
        s->RestartPending = 0;
}

// The real data ends at the cursor: one chunk of silence follows, and the stream stops once
// the position has passed the end.
void EndStreamData(SOUND_HANDLE_DATA *s, STREAM_WRITE_CURSOR &c, int64_t playPosition)
{
    s->EndPassed = 1;
    s->EndReached = 1;
    s->DataEndOffset = uint32_t(NextWriteOffset(c, RingSizeOf(s)));
    s->PlayOffsetAtEnd = uint32_t(playPosition);
    Sound_WriteSilence(s, c, ChunkBytes(s));
}

// Puts the source at the stream's read position. A kept pass serves a position inside it;
// elsewhere the decoder is sought there, exactly for a new pass (a loop's jump, however short
// its body). A new pass that does not start inside a kept one is kept as it is decoded, while
// passes may still be short enough. True when the decoder was asked.
bool PlaceSource(SOUND_HANDLE_DATA *s, STREAM_SOURCE *source, bool newPass)
{
    STREAM_BODY &body = source->Body;
    body.Replaying = body.State == STREAM_BODY_WHOLE && s->BytesRead >= body.Start &&
                     s->BytesRead < body.Start + body.Bytes;
    if (body.Replaying)
        return false;
    if (newPass && body.State != STREAM_BODY_TOO_LONG) {
        if (body.Data == nullptr)
            body.Data = static_cast<uint8_t *>(NM_ALLOC(uint64_t(KeptPassBytes(s) > 0 ? KeptPassBytes(s) : 1)));
        body.State = body.Data != nullptr ? STREAM_BODY_KEEPING : STREAM_BODY_TOO_LONG;
        body.Start = s->BytesRead;
        body.Bytes = 0;
    }
    const int64_t sample = s->BytesRead / Align(s);
    if (newPass)
        SoundConvert_SeekSampleExact(&source->Convert, sample);
    else
        SoundConvert_SeekSample(&source->Convert, sample);
    return true;
}

// Forgets the kept pass (its end moves with the loop points); a source replaying it reads on
// from its decoder at the read position.
void DropKeptPass(SOUND_HANDLE_DATA *s, STREAM_SOURCE *source)
{
    STREAM_BODY &body = source->Body;
    if (body.Replaying)
        SoundConvert_SeekSampleExact(&source->Convert, s->BytesRead / Align(s));
    NM_FREE(body.Data);
    body = STREAM_BODY();
}

// Reads up to bytes of the current pass into the cursor: from the kept pass while it replays,
// else from the decoder, keeping what it gives while the pass is being kept. A pass that grows
// past what is kept is not kept again.
int64_t ReadPass(SOUND_HANDLE_DATA *s, STREAM_SOURCE *source, STREAM_WRITE_CURSOR &c, int64_t bytes)
{
    STREAM_BODY &body = source->Body;
    const int64_t free = c.Free[0] + c.Free[1];
    if (bytes > free)
        bytes = free;
    if (body.Replaying) {
        const int64_t left = body.Start + body.Bytes - s->BytesRead;
        return CursorWrite(c, body.Data + (s->BytesRead - body.Start), bytes < left ? bytes : left);
    }
    if (body.State == STREAM_BODY_KEEPING && s->BytesRead == body.Start + body.Bytes) {
        const int64_t room = KeptPassBytes(s) - body.Bytes;
        if (room > 0) {
            const int64_t got = SoundConvert_Run(&source->Convert, body.Data + body.Bytes, bytes < room ? bytes : room);
            body.Bytes += got;
            return CursorWrite(c, body.Data + body.Bytes - got, got);
        }
        NM_FREE(body.Data);
        body = STREAM_BODY();
        body.State = STREAM_BODY_TOO_LONG;
    }
    return Sound_ReadStreamData(c, &source->Convert, bytes);
}

// What a move to the next pass did.
enum : int { kMovedBack = 1, kMarkedJump = 2, kAskedDecoder = 4 };

// Ends the current pass: the next pass, the next source, a loop back or the end of the data.
// -1 while a jump back written earlier has not been heard yet and no other can be queued;
// else the kMoved... bits of what it did.
int Sound_NextStreamSource(SOUND_HANDLE_DATA *s, STREAM_WRITE_CURSOR &c, int64_t playPosition)
{
    // A source repeating for ever counts no passes: a one-sample loop would run the count over.
    STREAM_SOURCE *source = &s->Sources[s->CurrentSource];
    STREAM_BODY &body = source->Body;
    // The pass kept from its start to here is whole.
    if (body.State == STREAM_BODY_KEEPING && body.Bytes > 0 && s->BytesRead == body.Start + body.Bytes)
        body.State = STREAM_BODY_WHOLE;
    body.Replaying = 0;
    int moved = kMovedBack;
    const int32_t sourceAtEnd = s->CurrentSource, passesAtEnd = s->Passes;
    const int64_t readAtEnd = s->BytesRead;
    if (source->PlayCount != -1 || s->StopAfterPass)
        s->Passes++;
    if (source->PlayCount == -1 && !s->StopAfterPass) {
        if (!MarkJumpBack(s, c, source->LoopStart * Align(s)))
            return -1;
        KeepPassEnd(s, sourceAtEnd, passesAtEnd, readAtEnd);
        moved |= kMarkedJump;
        s->BytesRead = source->LoopStart * Align(s);
    } else if (s->StopAfterPass || s->Passes > source->PlayCount) {
        const bool last = s->CurrentSource + 1 >= s->SourceCount;
        if (last && s->StreamPlayType == NM_PLAYTYPE_LOOP && !MarkJumpBack(s, c, 0))
            return -1;
        s->Passes = 0;
        s->CurrentSource++;
        if (!last) {
            moved = 0;
        } else if (s->StreamPlayType != NM_PLAYTYPE_LOOP) {
            s->CurrentSource = s->SourceCount - 1;
            EndStreamData(s, c, playPosition);
            return 0;
        } else {
            KeepPassEnd(s, sourceAtEnd, passesAtEnd, readAtEnd);
            s->EndPassed = 1;
            s->CurrentSource = 0;
            moved |= kMarkedJump;
        }
        s->BytesRead = 0;
    } else {
        s->BytesRead = 0;
    }
    if (PlaceSource(s, &s->Sources[s->CurrentSource], true))
        moved |= kAskedDecoder;
    return moved;
}

// Writes up to bytes at ring offset at: decoded data (or only silence once the end is
// reached). Returns the bytes written.
int64_t WriteRing(SOUND_HANDLE_DATA *s, SOUND_BUFFER_DATA *buffer, int64_t at, int64_t bytes, int64_t playPosition)
{
    void *part1 = nullptr, *part2 = nullptr;
    int bytes1 = 0, bytes2 = 0;
    if (bytes <= 0 || SoundBuf_Lock(buffer, int(at), int(bytes), &part1, &bytes1, &part2, &bytes2) != 0)
        return 0;
    STREAM_WRITE_CURSOR c = {at, {static_cast<uint8_t *>(part1), static_cast<uint8_t *>(part2)}, {0, 0},
                             {bytes1, part2 ? bytes2 : 0}};
    // What the lock gave: a pass that reads nothing must mean its data gave nothing.
    const int64_t room = c.Free[0] + c.Free[1];
    if (s->EndReached)
        Sound_WriteSilence(s, c, room);
    int64_t remaining = room;
    int moved = 0;  // the last move to a pass, while nothing has been read since
    int decoderPasses = 0;
    while (!s->EndReached && remaining > 0) {
        if (s->PassEndPending) {
            // A pass that stood at its loop end reads on when that end has moved past it.
            const STREAM_SOURCE &ended = s->Sources[s->CurrentSource];
            if (s->JumpAtLoopEnd && (ended.LoopEnd < 0 || ended.LoopEnd * Align(s) > s->BytesRead)) {
                s->PassEndPending = 0;
                SoundConvert_SeekSampleExact(&s->Sources[s->CurrentSource].Convert, s->BytesRead / Align(s));
                continue;
            }
            moved = Sound_NextStreamSource(s, c, playPosition);
            if (moved < 0)
                break;
            s->PassEndPending = 0;
            if (moved & kAskedDecoder)
                decoderPasses++;
            remaining = room - CursorWritten(c);
            continue;
        }
        STREAM_SOURCE *source = &s->Sources[s->CurrentSource];
        int64_t want = remaining;
        bool limited = false;
        if (source->LoopEnd >= 0) {
            int64_t allowed = source->LoopEnd * Align(s) - s->BytesRead;
            if (allowed < 0)
                allowed = 0;
            if (allowed <= want) {
                want = allowed;
                limited = true;
            }
        }
        const int64_t got = ReadPass(s, source, c, want);
        if (got > 0) {
            s->BytesRead += got;
            remaining -= got;
            moved = 0;
            continue;
        }
        if (!limited && !source->Body.Replaying && !SoundConvert_IsAtEnd(&source->Convert))
            break;
        if (moved & kMovedBack) {
            // The pass a jump went back to gave nothing: the data ends here.
            if (moved & kMarkedJump)
                UnmarkJumpBack(s);
            Log_AddUtf16(L"ループの戻り先から音声データを得られないため、ストリームサウンドの再生をデータの終わりで止めます\n");
            EndStreamData(s, c, playPosition);
            break;
        }
        if (decoderPasses >= kDecoderPassesPerWrite)
            break;
        moved = Sound_NextStreamSource(s, c, playPosition);
        if (moved < 0)
            break;
        if (moved & kAskedDecoder)
            decoderPasses++;
        remaining = room - CursorWritten(c);
    }
    SoundBuf_Unlock(buffer, part1, bytes1, part2, bytes2);
    return CursorWritten(c);
}

void Advance(SOUND_HANDLE_DATA *s, int64_t written)
{
    const int64_t ring = RingSizeOf(s);
    if (ring <= 0)
        return;
    s->WriteOffset = int32_t((s->WriteOffset + written) % ring);
    int64_t limit = s->WriteOffset - WindowBytes(s);
    if (limit < 0)
        limit += ring;
    s->RefillLimit = int32_t(limit);
}

int PlayOffsetOf(SOUND_BUFFER_DATA *buffer)
{
    int play = 0;
    return SoundBuf_GetPosition(buffer, &play, nullptr) == 0 ? play : -1;
}

// A stop after the pass or a changed loop takes effect where the read state is, and the
// ring may hold many passes of a short loop written before it. What follows the first jump
// back that the output has not taken yet (the end of the pass being heard, or of the next
// when the output has already mixed past that one) is dropped and written again from the
// read state at that pass end.
void WriteAgainAfterPass(int handle, SOUND_HANDLE_DATA *s)
{
    SOUND_BUFFER_DATA *buffer = nullptr;
    if (!s->StreamActive || s->EndReached || !s->RestartPending || s->WriteOffset < 0 ||
        Sound_AcquireStreamBuffer(handle, s, &buffer, 0) != 0 || buffer == nullptr || !buffer->valid)
        return;
    const int64_t ring = RingSizeOf(s);
    int play = 0, mixed = 0;
    if (ring <= 0 || SoundBuf_GetPosition(buffer, &play, &mixed) != 0 || play < 0 || mixed < 0)
        return;
    // The jumps the position has crossed are counted first: those left lie ahead of it.
    Sound_RefreshStreamPlayedLength(handle, play, 0);
    if (!s->RestartPending)
        return;
    const int64_t written = Sound_RingDistance(play, s->WriteOffset, ring);
    const int64_t taken = Sound_RingDistance(play, mixed, ring);
    for (int32_t k = 0; k <= s->RestartQueued; k++) {
        const int64_t jump = (s->RestartOffset + int64_t(k) * s->RestartPeriod) % ring;
        const int64_t ahead = Sound_RingDistance(play, jump, ring);
        if (ahead > written)
            return;
        if (ahead < taken)
            continue;
        s->CurrentSource = s->JumpSource;
        s->Passes = s->JumpPasses;
        s->BytesRead = s->JumpBytesRead;
        if (k == 0) {
            s->RestartPending = 0;
            s->RestartQueued = 0;
        } else {
            s->RestartQueued = k - 1;
        }
        s->PassEndPending = 1;
        const int64_t dropped = Sound_RingDistance(jump, s->WriteOffset, ring);
        s->WriteOffset = int32_t(jump);
        Advance(s, WriteRing(s, buffer, jump, dropped, play));
        return;
    }
}

}  // namespace

int Sound_RefillStream(int handle, int loaderThread)
{
    if (!Sound_IsSystemReady_Win())
        return -1;
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    if (sound == nullptr || !sound->StreamFlag || !sound->StreamActive)
        return 0;
    TypeLock lock;
    sound = Sound_CheckHandle(handle, 1);
    // A stream still being loaded is the loader's until its load ends.
    if (sound == nullptr || !sound->StreamFlag || !sound->StreamActive ||
        (!loaderThread && sound->Header.ASyncLoadCount != 0))
        return 0;
    SOUND_BUFFER_DATA *buffer = nullptr;
    if (Sound_AcquireStreamBuffer(handle, sound, &buffer, 0) != 0 || buffer == nullptr || !buffer->valid)
        return 0;
    Sound_RefreshStreamPlayedLength(handle, -1, loaderThread);
    const int64_t ring = RingSizeOf(sound);

    if (sound->EndReached) {
        const int64_t position = PlayOffsetOf(buffer);
        const int64_t end = sound->DataEndOffset, atEnd = sound->PlayOffsetAtEnd;
        // The real data has been heard once the position has moved on from where it stood at the
        // end past the data's end.
        const bool heard = atEnd < end    ? position < atEnd || position > end
                           : atEnd > end ? position > end && position < atEnd
                                          : position != atEnd;
        if (heard) {
            SoundBuf_Stop(buffer, 0);
            sound->EndReached = 0;
            sound->RestartPending = 0;
            sound->BytesRead = 0;
            sound->PlayedBytes = 0;
            sound->CurrentSource = 0;
            sound->Passes = 0;
            sound->StreamActive = 0;
            return 0;
        }
        if (!InWindow(position, sound->RefillLimit, sound->WriteOffset))
            return -1;
        Advance(sound, WriteRing(sound, buffer, sound->WriteOffset, ChunkBytes(sound), position));
        return 0;
    }

    if (SoundBuf_IsPlaying(buffer) != 1) {
        if (sound->WriteOffset != kNotFilled)
            return 0;
        const int64_t written = WriteRing(sound, buffer, 0, PrefillBytes(sound), 0);
        sound->WriteOffset = int32_t(ring > 0 ? written % ring : 0);
        sound->RefillLimit = 0;
        return 0;
    }

    const int64_t position = PlayOffsetOf(buffer);
    if (position < 0 || sound->WriteOffset < 0 || !InWindow(position, sound->RefillLimit, sound->WriteOffset))
        return -1;
    const int64_t rate = Rate(sound);
    const int64_t ahead = rate > 0 ? (Sound_RingDistance(position, sound->WriteOffset, ring) << 9) / rate : 0;
    const int64_t target = sound->FileMode ? kTargetFile : kTargetMemory;
    int64_t bytes = ChunkBytes(sound);
    if (ahead < target)
        bytes = (((target - ahead) * rate) >> 9) / Align(sound) * Align(sound);
    Advance(sound, WriteRing(sound, buffer, sound->WriteOffset, bytes, position));
    return 0;
}

int Sound_RefreshStreamPlayedLength(int handle, int offset, int)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    if (sound == nullptr)
        return -1;
    if (!sound->StreamFlag || !sound->StreamActive)
        return 0;
    TypeLock lock;
    SOUND_BUFFER_DATA *buffer = nullptr;
    if (Sound_AcquireStreamBuffer(handle, sound, &buffer, 0) != 0 || buffer == nullptr || !buffer->valid)
        return 0;
    if (offset == -1)
        offset = PlayOffsetOf(buffer);
    if (offset < 0 || uint32_t(offset) == sound->LastPlayOffset)
        return 0;
    const int64_t ring = RingSizeOf(sound);
    int64_t moved = Sound_RingDistance(sound->LastPlayOffset, offset, ring);
    // A position past the write offset (a rate at which the ring laps between two counts) has
    // played nothing that was written: the count stops where the written data ends, inside the
    // data and its loop.
    if (sound->WriteOffset >= 0) {
        const int64_t written = Sound_RingDistance(sound->LastPlayOffset, sound->WriteOffset, ring);
        if (moved > written) {
            moved = written;
            offset = sound->WriteOffset;
        }
    }
    const int64_t toJump = Sound_RingDistance(sound->LastPlayOffset, sound->RestartOffset, ring);
    if (sound->RestartPending && toJump <= moved) {
        // The last jump crossed counts; those queued beyond the position stay pending.
        int64_t crossed = 0;
        if (sound->RestartQueued > 0 && sound->RestartPeriod > 0) {
            crossed = (moved - toJump) / sound->RestartPeriod;
            if (crossed > sound->RestartQueued)
                crossed = sound->RestartQueued;
        }
        const int64_t jump = (sound->RestartOffset + crossed * sound->RestartPeriod) % ring;
        sound->PlayedBytes = sound->RestartValue + Sound_RingDistance(jump, offset, ring);
        if (crossed == sound->RestartQueued) {
            sound->RestartPending = 0;
            sound->RestartQueued = 0;
        } else {
            sound->RestartOffset = uint32_t((jump + sound->RestartPeriod) % ring);
            sound->RestartQueued -= int32_t(crossed + 1);
        }
    } else {
        sound->PlayedBytes += moved;
    }
    sound->LastPlayOffset = uint32_t(offset);
    return 0;
}

int Sound_SeekStream(int handle, int loaderThread)
{
    if (!Sound_IsSystemReady_Win())
        return -1;
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    if (sound == nullptr || !sound->StreamFlag)
        return 0;
    if (!loaderThread && CheckStreamSoundHandlePlaying(handle) == 1)
        return 0;
    SOUND_BUFFER_DATA *buffer = nullptr;
    if (Sound_AcquireStreamBuffer(handle, sound, &buffer, 0) != 0 || sound->StreamActive)
        return 0;
    if (buffer != nullptr && buffer->valid)
        SoundBuf_SetPosition(buffer, 0);
    sound->WriteOffset = kNotFilled;
    sound->RefillLimit = -1;
    sound->LastPlayOffset = 0;
    sound->EndReached = 0;
    sound->PassEndPending = 0;
    if (sound->CurrentSource < sound->SourceCount)
        PlaceSource(sound, &sound->Sources[sound->CurrentSource], false);
    {
        TypeLock lock;
        sound->StreamActive = 1;
    }
    return Sound_RefillStream(handle, loaderThread);
}

// ---- Position and length -------------------------------------------------------------------

int Sound_GetStreamPlayPosition(int handle)
{
    if (!Sound_IsSystemReady_Win())
        return -1;
    TypeLock lock;
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    if (sound == nullptr)
        return -1;
    Sound_RefreshStreamPlayedLength(handle, -1, 0);
    return int(sound->PlayedBytes);
}

int Sound_GetStreamTotalSamples(SOUND_HANDLE_DATA *sound)
{
    return int(sound->TotalSamples);
}

int Sound_SetStreamPosition(int offset, int handle, int)
{
    const bool playing = CheckStreamSoundHandlePlaying(handle) == 1;
    StopStreamSoundHandle(handle, 0);
    int result = -1;
    int playType = NM_PLAYTYPE_BACK;
    {
        TypeLock lock;
        SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
        if (sound != nullptr) {
            playType = sound->StreamPlayType;
            // Whole frames only: a position inside a frame would shift every later frame.
            const int64_t bytes = offset < 0 ? -1 : offset - offset % Align(sound);
            if (bytes >= 0 && sound->TotalSamples >= bytes / Align(sound) && sound->SourceCount <= 1) {
                sound->CurrentSource = 0;
                sound->Passes = 0;
                sound->RestartPending = 0;
                sound->PlayedBytes = bytes;
                sound->BytesRead = bytes;
                sound->StreamActive = 0;
                result = 0;
            }
        }
    }
    if (playing)
        PlayStreamSoundHandle(handle, playType, 0);
    return result;
}

int Sound_SetStreamTime(int milliseconds, int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    if (sound == nullptr || milliseconds < 0)
        return -1;
    const int64_t bytes =
        Sound_MsToSamples(int(sound->Format.nSamplesPerSec), uint64_t(milliseconds)) * sound->Format.nBlockAlign;
    return bytes <= 0x7FFFFFFF ? Sound_SetStreamPosition(int(bytes), handle, 0) : -1;
}

// ---- Deletion ------------------------------------------------------------------------------

int Sound_ReleaseStreamPart(SOUND_HANDLE_DATA *sound)
{
    if (sound->StreamOwner != -1) {
        const int ownerHandle = sound->StreamOwner;
        sound->StreamOwner = -1;
        if (HANDLE_HEADER *header = Handle_Lookup(SoundTypeBlock(), ownerHandle)) {
            auto *owner = reinterpret_cast<SOUND_HANDLE_DATA *>(header);
            owner->ShareCount--;
            if (owner->CurrentUser == sound->Header.Handle)
                owner->CurrentUser = -1;
            if (owner->DeletePending)
                Handle_Delete(ownerHandle, 0, 0);
        }
    }
    if (sound->ShareCount > 0) {
        sound->DeletePending = 1;
        return 1;
    }
    NM_LOCK(&SoundState.StreamLock);
    if (sound->InStreamList) {
        HandleList_Unlink(&sound->StreamLink);
        sound->InStreamList = 0;
    }
    NM_UNLOCK(&SoundState.StreamLock);
    for (int i = 0; i < sound->SourceCount; i++)
        CloseSource(&sound->Sources[i], sound->SourceAdded[i] && sound->Sources[i].Kind == 3);
    sound->SourceCount = 0;
    return 0;
}

// ---- Loop points ---------------------------------------------------------------------------

namespace {

// A change of source 0's loop: either point or both (-1 removes the point).
struct LOOP_CHANGE
{
    bool SetStart, SetEnd;
    int64_t Start, End;
};

// Checks the loop as it would stand after the change against the sound's length and its
// other point before anything changes: a loop whose start is not before its end would read
// nothing at each pass and leave the ring playing what it held before.
int ChangeLoop(const LOOP_CHANGE &change, int handle, int loaderThread)
{
    // A pending load is waited for before the lock: its loader needs the lock to finish.
    if (!loaderThread && Sound_CheckHandle(handle) == nullptr)
        return -1;
    TypeLock lock;
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    if (sound == nullptr)
        return -1;
    const int64_t total = GetSoundHandleTotalSamples(handle, 1);
    for (int i = 0; i < 2; i++) {
        const bool set = i == 0 ? change.SetStart : change.SetEnd;
        const int64_t sample = i == 0 ? change.Start : change.End;
        if (set && (sample < -1 || sample >= total))
            return -1;
    }
    const bool hasSource = sound->StreamFlag && sound->SourceCount > 0;
    // A memory sound has no loop yet: it would start at 0 and run to the end.
    const int64_t start = change.SetStart ? (change.Start == -1 ? 0 : change.Start)
                                          : hasSource ? sound->Sources[0].LoopStart : 0;
    const int64_t end = change.SetEnd ? change.End : hasSource ? sound->Sources[0].LoopEnd : -1;
    if (end >= 0 && start >= end)
        return -1;
    // Removing points from a sound that has none changes nothing.
    const bool adds = (change.SetStart && change.Start != -1) || (change.SetEnd && change.End != -1);
    if (!sound->StreamFlag) {
        if (!adds)
            return 0;
        if (loaderThread || Sound_RecreateStreamHandle(handle) != 0)
            return -1;
        sound = Sound_CheckHandle(handle, 1);
        if (sound == nullptr)
            return -1;
    }
    if (sound->SourceCount == 0)
        return 0;
    if (sound->SourceCount >= 2) {
        Log_AddUtf16(change.SetStart
                         ? L"二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません\n"
                         : L"二つ以上の音声ファイルから作成されたサウンドハンドルにループ開始位置を指定する事は出来ません\n");
        return -1;
    }
    STREAM_SOURCE &source = sound->Sources[0];
    DropKeptPass(sound, &source);
    if (change.SetStart) {
        source.LoopStart = start;
        // -1 plays the source once; a start repeats it for ever from there.
        source.PlayCount = change.Start == -1 ? 0 : -1;
        // The decoder keeps a look-ahead near the loop start, so the jump back stays cheap.
        if (change.Start != -1)
            SoundConvert_SetStartSample(&source.Convert, start);
    }
    if (change.SetEnd)
        source.LoopEnd = end;
    // What the ring already holds may not follow the new loop: data beyond a new end, or the
    // end of the data (a short sound is written whole by its first fill). The stream then
    // plays on from where it stands, written anew. A looping stream's read position may lie
    // passes ahead of what is heard; the pass being heard ends where every pass written ends,
    // and what follows it gives way to the new loop.
    const bool looping = sound->StreamActive && sound->RestartPending && !sound->EndReached;
    const int64_t read = looping ? sound->JumpBytesRead : sound->BytesRead;
    if (sound->StreamActive && (sound->EndReached || (change.SetEnd && end >= 0 && end * Align(sound) < read))) {
        Sound_RefreshStreamPlayedLength(handle, -1, loaderThread);
        const int64_t played = sound->PlayedBytes;
        Sound_SetStreamPosition(int(played > 0x7FFFFFFF ? 0x7FFFFFFF : played), handle, loaderThread);
    } else if (looping) {
        WriteAgainAfterPass(handle, sound);
    }
    return 0;
}

int64_t MsToLoopSample(const SOUND_HANDLE_DATA *sound, int64_t milliseconds)
{
    return milliseconds == -1 ? -1 : Sound_MsToSamples(int(sound->Format.nSamplesPerSec), uint64_t(milliseconds));
}

}  // namespace

int Sound_SetLoopStartSample(int64_t sample, int handle, int loaderThread)
{
    return ChangeLoop({true, false, sample, 0}, handle, loaderThread);
}

int Sound_SetLoopEndSample(int64_t sample, int handle, int loaderThread)
{
    return ChangeLoop({false, true, 0, sample}, handle, loaderThread);
}

int SetSoundHandleLoopStartMs(int64_t milliseconds, int handle, int loaderThread)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    return sound ? Sound_SetLoopStartSample(MsToLoopSample(sound, milliseconds), handle, loaderThread) : -1;
}

int SetSoundHandleLoopEndMs(int64_t milliseconds, int handle, int loaderThread)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    return sound ? Sound_SetLoopEndSample(MsToLoopSample(sound, milliseconds), handle, loaderThread) : -1;
}

// Both points are checked together before either is set, so a refused area changes nothing.
int SetSoundHandleLoopAreaSamples(int64_t start, int64_t end, int handle, int loaderThread)
{
    if (start >= end)
        return -1;
    return ChangeLoop({true, true, start, end}, handle, loaderThread);
}

int SetSoundHandleLoopAreaTime(int64_t start, int64_t end, int handle, int loaderThread)
{
    if (start >= end)
        return -1;
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    if (sound == nullptr)
        return -1;
    return ChangeLoop({true, true, MsToLoopSample(sound, start), MsToLoopSample(sound, end)}, handle, loaderThread);
}

int Sound_RecreateStreamHandle(int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, 1);
    if (sound == nullptr)
        return -1;
    if (sound->StreamFlag)
        return 0;
    // The stream's source is made before the memory sound is touched: a rebuild that fails
    // leaves the caller's sound as it was.
    STREAM_SOURCE source;
    std::memset(&source, 0, sizeof(source));
    void *image = nullptr;
    int64_t imageSize = 0;
    bool opened = false;
    if (Sound_BuildWaveFileImage(&image, &imageSize, &sound->Format, 18, sound->Pcm, sound->PcmSize) == 0) {
        SOUND_LOAD_PARAM param;
        InitSoundLoadParam(&param);
        if (MEMORY_STREAM *memory = File_MemStream_Open(image, uint64_t(imageSize))) {
            opened = OpenSource(&source, memory, File_GetMemoryStreamOps(), 0, &param) == 0;
            File_MemStream_Close(memory);
        }
        NM_FREE(image);
    }
    if (!opened) {
        Log_AddUtf16(L"ストリームサウンドハンドルの作成に失敗しました\n");
        return -1;
    }

    // The same handle becomes a stream sound in place: the caller keeps its handle value and
    // its settings (volume, pan, frequency, 3D values and lists).
    const int position = GetSoundHandlePosition(handle);
    const int frequency = sound->Frequency;
    StopSoundHandle(handle, 0);
    Sound_ReleaseMemoryPart(sound);
    WAVEFORMATEX format = {};
    SoundConvert_GetOutputFormat(&source.Convert, &format);
    sound->Format = format;
    sound->Sources[0] = source;
    sound->SourceAdded[0] = 1;
    sound->SourceCount = 1;
    sound->ShareCount = 0;
    sound->CurrentUser = -1;
    sound->DeletePending = 0;
    sound->WriteOffset = kNotFilled;
    sound->RefillLimit = -1;
    sound->TotalSamples = DecodedSamples(&sound->Sources[0], Align(sound));
    CreateOwnRing(sound, handle, 0);
    // The new ring hears the handle's levels and pan from the start.
    if (SOUND_BUFFER_DATA *ring = &sound->Buffers[0]; ring->valid) {
        for (int channel = 0; channel < 8; channel++)
            SoundBuf_SetVolume(ring, channel, sound->ChannelVolume[channel]);
        SoundBuf_SetPan(ring, sound->Pan);
    }
    SetSoundHandleFrequency(frequency, handle);
    if (position > 0)
        Sound_SetStreamPosition(position, handle, 0);
    return 0;
}

}  // namespace Nimbal
