// Sound handles: creation and deletion, and the per-handle operations the game and the other
// engine modules call (play, stop, play state, volume, pan, frequency, position, length).
// A memory sound plays round robin over its buffers, so up to that many copies overlap; a
// stream sound hands each operation to the stream code.
#include "NmSound.h"

#include <cmath>

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmCommon.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSoundPlatform.h"
#include "NmSystem.h"

namespace Nimbal {

namespace {

// Limits a pan to the range -10000..10000, so 12000 becomes 10000 and -15000 becomes -10000;
// in-range values pass unchanged.
int ClampPan(int pan)
{
    return pan > 10000 ? 10000 : pan < -10000 ? -10000 : pan;
}

// Returns the round robin's current buffer, or null when that slot holds no valid buffer; callers
// turn null into -1.
SOUND_BUFFER_DATA *CurrentBuffer(SOUND_HANDLE_DATA *sound)
{
    SOUND_BUFFER_DATA *buffer = &sound->Buffers[sound->CurrentBuffer];
    return buffer->valid ? buffer : nullptr;
}

// Every existing buffer below the buffer count.
template <typename Work>
void ForEachBuffer(SOUND_HANDLE_DATA *sound, Work work)
{
    // Only slots below BufferCount are visited, and invalid slots among them are skipped.
    for (int i = 0; i < sound->BufferCount; i++)
        if (sound->Buffers[i].valid)
            work(&sound->Buffers[i]);
}

// The rate a handle's frequency gives its buffers (0 is the data's own).
int BufferFrequency(const SOUND_HANDLE_DATA *sound, int frequency)
{
    // Under pitch, the frequency is scaled by PitchRate and truncated, so 44100 at a rate of 0.5
    // gives 22050; 0 stays 0, so the data's own rate is kept either way.
    return sound->PitchFlag ? int(std::trunc(double(frequency) * double(sound->PitchRate))) : frequency;
}

// Writes the level to all eight channels of each buffer and refreshes it. It then stores the level
// in the handle, so a buffer that PrepareBufferForPlay readies later gets the same level.
void SetAllLevels(SOUND_HANDLE_DATA *sound, int level)
{
    ForEachBuffer(sound, [&](SOUND_BUFFER_DATA *buffer) {
        for (int channel = 0; channel < 8; channel++)
            buffer->volume[channel] = level;
        SoundBuf_RefreshVolume(buffer);
    });
    for (int channel = 0; channel < 8; channel++)
        sound->ChannelVolume[channel] = level;
}

// Readies the next buffer of the round robin. Returns 1 when that buffer still plays and the
// play must change nothing (no top flag).
int PrepareBufferForPlay(SOUND_HANDLE_DATA *sound, int topFlag)
{
    // The position of the buffer that played last is read before the index moves on, so a play
    // that does not start over continues from where that buffer stands.
    int lastPosition = 0;
    if (SOUND_BUFFER_DATA *last = CurrentBuffer(sound))
        SoundBuf_GetPosition(last, &lastPosition, nullptr);
    // The round robin wraps: with three buffers, index 2 moves on to 0.
    if (++sound->CurrentBuffer >= sound->BufferCount)
        sound->CurrentBuffer = 0;
    SOUND_BUFFER_DATA *buffer = CurrentBuffer(sound);
    if (buffer == nullptr)
        return 0;
    const int playing = SoundBuf_IsPlaying(buffer);
    // A buffer whose state cannot be read is returned untouched with 0.
    if (playing < 0)
        return 0;
    // A playing buffer is left alone when the top flag is 0; any other top flag stops it and
    // repositions it.
    if (playing) {
        if (topFlag == 0)
            return 1;
        SoundBuf_Stop(buffer, 0);
    }
    // A one-shot that ran to its end stands there; played again it starts over, as a platform
    // buffer that stopped at its end does, rather than ending again at once.
    int position = topFlag == 1 ? 0 : lastPosition;
    // Positions are bytes, so dividing by the block size gives samples. For example, with a 4-byte
    // block and 1000 samples, position 4000 is sample 1000, which is at the end and is reset to 0.
    if (buffer->format.nBlockAlign > 0 && position / buffer->format.nBlockAlign >= buffer->sampleCount)
        position = 0;
    SoundBuf_SetPosition(buffer, position);
    // The handle's stored volume, pan, frequency and 3D settings are laid on the buffer, because
    // this buffer may not have played since they changed.
    for (int channel = 0; channel < 8; channel++)
        SoundBuf_SetVolume(buffer, channel, sound->ChannelVolume[channel]);
    SoundBuf_SetPan(buffer, ClampPan(sound->Pan));
    SoundBuf_SetFrequency(buffer, BufferFrequency(sound, sound->Frequency));
    Sound_ApplyHandle3D(sound, buffer);
    return 0;
}

// Inserts the handle into a list under its lock only once; the membership flag keeps a repeated
// play from linking the same node twice.
void JoinList(CRIT_SECTION *lock, SOUND_HANDLE_LIST *list, HANDLE_LINK *node, int32_t *inList, SOUND_HANDLE_DATA *sound)
{
    NM_LOCK(lock);
    if (!*inList) {
        HandleList_InsertAfter(&list->Head, node, sound->Header.Handle, sound);
        *inList = 1;
    }
    NM_UNLOCK(lock);
}

// The lock is optional: a null lock unlinks without locking. The node is unlinked only while its
// flag says it is in the list.
void LeaveList(CRIT_SECTION *lock, HANDLE_LINK *node, int32_t *inList)
{
    if (lock)
        NM_LOCK(lock);
    if (*inList) {
        HandleList_Unlink(node);
        *inList = 0;
    }
    if (lock)
        NM_UNLOCK(lock);
}

// Stop of a memory sound (end-loop flag 0 or 1); -1 for a missing or unreadable buffer.
int StopMemorySound(SOUND_HANDLE_DATA *sound, int endLoop)
{
    // With end-loop 0, each slot's pause flags are cleared before its validity is checked. The
    // first missing or unreadable buffer ends the loop with -1, and the slots after it are left as
    // they are.
    for (int i = 0; i < sound->BufferCount; i++) {
        SOUND_BUFFER_DATA *buffer = &sound->Buffers[i];
        if (!endLoop) {
            sound->Paused[i] = 0;
            sound->WasPlaying[i] = 0;
        }
        if (!buffer->valid)
            return -1;
        const int playing = SoundBuf_IsPlaying(buffer);
        if (playing < 0)
            return -1;
        if (!playing)
            continue;
        if (!endLoop)
            SoundBuf_Stop(buffer, 0);
        else if (Sound_IsSelfMixEnabled_Win())
            buffer->loop = 0;  // the mixer ends it at the end of this pass through the data
        else {
            // DirectSound cannot drop the loop of a playing buffer: start it again without.
            SoundBuf_Stop(buffer, 0);
            SoundBuf_Play(buffer, 0);
        }
    }
    return 0;
}

}  // namespace

// ---- Creation and deletion -----------------------------------------------------------------

int Sound_CreateHandle(int is3D, int keepFlag, int loaderThread)
{
    // -1 from Handle_Create is passed on as the failure answer.
    const int handle = Handle_Create(HANDLE_TYPE_SOUND, loaderThread, -1);
    if (handle == -1)
        return -1;
    // The handle's header is the start of its sound record, so the header pointer serves as the
    // record.
    auto *sound = reinterpret_cast<SOUND_HANDLE_DATA *>(Handle_GetHeader(handle));
    sound->KeepFlag = keepFlag;
    // A 3D handle joins the 3D list at creation and stays in it until termination.
    if (is3D)
        Sound_SetHandle3D(sound);
    return handle;
}

// Position, radius and velocity go to the buffer first. The refresh is then pushed only for a
// valid 3D buffer with pending changes, and changed3D is cleared only when the refresh succeeds,
// so a failed refresh is tried again on the next call.
void Sound_ApplyHandle3D(SOUND_HANDLE_DATA *sound, SOUND_BUFFER_DATA *buffer)
{
    if (!sound->Is3D)
        return;
    const float *p = sound->Position3D, *v = sound->Velocity3D;
    SoundBuf_Set3DPosition(buffer, p[0], p[1], p[2]);
    SoundBuf_Set3DRadius(buffer, sound->Radius3D);
    SoundBuf_Set3DVelocity(buffer, v[0], v[1], v[2]);
    if (buffer->valid && buffer->is3D && buffer->changed3D && SoundBuf_Refresh3DParams_Win(buffer) == 0)
        buffer->changed3D = 0;
}

void Sound_SetHandle3D(SOUND_HANDLE_DATA *sound)
{
    sound->Is3D = 1;
    NM_LOCK(&SoundState.Lock3D);
    HandleList_InsertAfter(&SoundState.List3D.Head, &sound->Link3D, sound->Header.Handle, sound);
    NM_UNLOCK(&SoundState.Lock3D);
}

// Fills the fields whose starting value is not zero. Reverb parameters are fetched only when the
// sound system is ready.
int Sound_InitHandle(HANDLE_HEADER *data)
{
    auto *sound = reinterpret_cast<SOUND_HANDLE_DATA *>(data);
    // The record arrives zero-filled: full volume, centre pan, no pitch, no lists.
    sound->ReverbPreset = 0;
    if (Sound_IsSystemReady_Win())
        Sound_GetReverbPreset_Win(sound->ReverbParams, 0);
    sound->Radius3D = 14.0f;
    sound->StreamOwner = -1;
    sound->CurrentUser = -1;
    sound->WriteOffset = -800;
    return 0;
}

// Stops the sound, unlinks it from every list, and only then releases its data. This way no list
// still reaches a buffer that is being released.
int Sound_TerminateHandle(HANDLE_HEADER *data)
{
    auto *sound = reinterpret_cast<SOUND_HANDLE_DATA *>(data);
    if (sound->StreamFlag)
        StopStreamSoundHandle(data->Handle, 0);
    else if (sound->Buffers[0].valid)
        StopMemorySound(sound, 0);
    if (sound->Is3D) {
        // The 3D list keeps no membership flag; Is3D means membership, so a local flag of 1 lets
        // LeaveList unlink the node.
        int32_t in3DList = 1;
        LeaveList(&SoundState.Lock3D, &sound->Link3D, &in3DList);
        // Only 3D handles join the cyclic list (see Sound_JoinPlayingLists), so only they leave it
        // here.
        LeaveList(&SoundState.CyclicLock, &sound->CyclicLink, &sound->InCyclicList);
    }
    LeaveList(&SoundState.PlayingLock, &sound->PlayingLink, &sound->InPlayingList);
    LeaveList(nullptr, &sound->DeleteWhenFinishedLink, &sound->InDeleteWhenFinished);
    LeaveList(&SoundState.StreamLock, &sound->StreamLink, &sound->InStreamList);
    // When the stream part's release answers 1, the memory part is not released and 1 goes back to
    // the caller.
    if (sound->StreamFlag && Sound_ReleaseStreamPart(sound) == 1)
        return 1;
    Sound_ReleaseMemoryPart(sound);
    return 0;
}

// Clears every slot up to kSoundMaxBuffers, not just those below BufferCount. The PCM block is
// shared through a reference count: with a count of 2, the first release drops it to 1 and keeps
// the block, and the second frees both the block and the counter.
void Sound_ReleaseMemoryPart(SOUND_HANDLE_DATA *sound)
{
    for (int i = 0; i < kSoundMaxBuffers; i++) {
        if (sound->Buffers[i].valid)
            SoundBuf_Release(&sound->Buffers[i]);
        sound->Paused[i] = 0;
        sound->WasPlaying[i] = 0;
    }
    sound->BufferCount = 0;
    sound->CurrentBuffer = 0;
    if (sound->PcmRefCount != nullptr && --*sound->PcmRefCount == 0) {
        NM_FREE(sound->Pcm);
        NM_FREE(sound->PcmRefCount);
    }
    sound->Pcm = nullptr;
    sound->PcmRefCount = nullptr;
    sound->PcmSize = 0;
}

int Sound_IsKeptOnDeleteAll(HANDLE_HEADER *data)
{
    return reinterpret_cast<SOUND_HANDLE_DATA *>(data)->KeepFlag;
}

// The sample count is PcmSize over the block size, so 176400 bytes at a 4-byte block log 44100
// samples; a block size of 0 logs 0.
int Sound_DumpHandle(HANDLE_HEADER *data)
{
    auto *sound = reinterpret_cast<SOUND_HANDLE_DATA *>(data);
    const WAVEFORMATEX &f = sound->Format;
    if (sound->StreamFlag)
        Log_FormatUtf16(L"Handle:0x%08x Type:Stream SamplePerSec:%d BitsPerSample:%d Channels:%d", data->Handle,
                        int(f.nSamplesPerSec), int(f.wBitsPerSample), int(f.nChannels));
    else
        Log_FormatUtf16(L"Handle:0x%08x Type:Normal SamplePerSec:%d BitsPerSample:%d Channels:%d Samples:%d",
                        data->Handle, int(f.nSamplesPerSec), int(f.wBitsPerSample), int(f.nChannels),
                        f.nBlockAlign ? sound->PcmSize / f.nBlockAlign : 0);
    return 0;
}

// Null when the sound system is not ready. When noWait is set, or the lookup finds nothing, the
// first lookup's answer is returned; otherwise the handle is looked up again through
// Handle_LookupLoaded.
SOUND_HANDLE_DATA *Sound_CheckHandle(int handle, int noWait)
{
    if (!Sound_IsSystemReady_Win())
        return nullptr;
    HANDLE_HEADER *header = Handle_Lookup(SoundTypeBlock(), handle);
    if (header == nullptr || noWait)
        return reinterpret_cast<SOUND_HANDLE_DATA *>(header);
    return reinterpret_cast<SOUND_HANDLE_DATA *>(Handle_LookupLoaded(SoundTypeBlock(), handle));
}

// A paused slot answers from what it was doing when paused. A missing or unreadable buffer counts
// as playing, so waits on such a sound do not end early.
int Sound_IsMemorySoundPlaying(SOUND_HANDLE_DATA *sound)
{
    for (int i = 0; i < sound->BufferCount; i++) {
        if (sound->Paused[i]) {
            if (sound->WasPlaying[i])
                return 1;
            continue;
        }
        // A missing buffer, or one whose state cannot be read, counts as playing.
        SOUND_BUFFER_DATA *buffer = &sound->Buffers[i];
        if (!buffer->valid || SoundBuf_IsPlaying(buffer) != 0)
            return 1;
    }
    return 0;
}

// ---- Playback ------------------------------------------------------------------------------

int PlaySoundHandle(int handle, int playType, int topFlag)
{
    if (!Sound_IsSystemReady_Win())
        return -1;
    if (ASyncLoad_IsMainThread())
        Window_WaitWhileInactive();
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    if (sound->StreamFlag)
        return PlayStreamSoundHandle(handle, playType, topFlag);
    // An answer of 1 means the chosen buffer is still playing and the top flag is 0, so the play
    // succeeds without changing anything.
    if (PrepareBufferForPlay(sound, topFlag) == 1)
        return 0;
    if (SoundBuf_Play(&sound->Buffers[sound->CurrentBuffer], playType == NM_PLAYTYPE_LOOP) != 0)
        return -1;
    // The handle joins the lists only after its buffer has started; a failed play returns before
    // this point and joins nothing.
    Sound_JoinPlayingLists(sound);
    // A normal play blocks until the sound ends.
    if (playType == NM_PLAYTYPE_NORMAL)
        Sound_WaitWhilePlaying(handle);
    return 0;
}

void Sound_JoinPlayingLists(SOUND_HANDLE_DATA *sound)
{
    if (sound->Is3D)
        JoinList(&SoundState.CyclicLock, &SoundState.CyclicList, &sound->CyclicLink, &sound->InCyclicList, sound);
    JoinList(&SoundState.PlayingLock, &SoundState.PlayingList, &sound->PlayingLink, &sound->InPlayingList, sound);
}

void Sound_WaitWhilePlaying(int handle)
{
    // Only the main thread serves the window; another thread just waits for the end.
    const bool mainThread = ASyncLoad_IsMainThread() != 0;
    // The loop ends when the sound stops, when the handle disappears (-1), when pumping messages
    // reports nonzero, or when an app end is requested off the main thread.
    while (CheckSoundHandlePlaying(handle) == 1) {
        if (mainThread ? System_PumpMessages() != 0 : IsAppEndRequested() != 0)
            break;
        Thread_SleepMs(1);
    }
}

int StopSoundHandle(int handle, int endLoop)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    if (sound->StreamFlag)
        return StopStreamSoundHandle(handle, endLoop != 0);
    // The end-loop flag is narrowed to 0 or 1 before it is handed on.
    return StopMemorySound(sound, endLoop != 0);
}

int CheckSoundHandlePlaying(int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    if (sound->StreamFlag)
        return CheckStreamSoundHandlePlaying(handle);
    return Sound_IsMemorySoundPlaying(sound);
}

// ---- Volume and pan ------------------------------------------------------------------------

int Sound_VolumeToLevel(int volume)
{
    // The level is trunc(log10(volume/255) × 5000). For example, 255 gives 0, 128 gives -1496, and
    // 510 gives 1505. A volume of 1 gives -12032, which is clamped to -10000.
    if (volume <= 0)
        return -10000;
    // No upper clamp: a volume above 255 gives a level above 0 dB, which callers use to boost.
    const int level = int(std::trunc(std::log10(volume / 255.0) * 50.0 * 100.0));
    return level < -10000 ? -10000 : level;
}

int ChangeSoundHandleVolume(int volume, int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    SetAllLevels(sound, Sound_VolumeToLevel(volume));
    return 0;
}

int SetSoundHandleVolumeDb(int volume, int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    // The volume is taken in its range first: the level stays between silence and full, and
    // the subtraction cannot overflow.
    const int clamped = volume < 0 ? 0 : volume > 10000 ? 10000 : volume;
    // The level is the clamped volume minus 10000: 7000 gives -3000, and 12000 gives 0.
    SetAllLevels(sound, clamped - 10000);
    return 0;
}

int GetSoundHandleChannelVolume(int channel, int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr || channel < 0 || channel > 7)
        return -1;
    SOUND_BUFFER_DATA *buffer = CurrentBuffer(sound);
    // Adds the 10000 back, so the value SetSoundHandleVolumeDb took returns: 7000 is stored as
    // -3000 and read as 7000.
    return buffer ? buffer->volume[channel] + 10000 : -1;
}

int SetSoundHandlePan(int pan, int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    pan = ClampPan(pan);
    ForEachBuffer(sound, [&](SOUND_BUFFER_DATA *buffer) { SoundBuf_SetPan(buffer, pan); });
    // The pan is stored in the handle, so buffers readied later by PrepareBufferForPlay get it.
    sound->Pan = pan;
    return 0;
}

int GetSoundHandlePan(int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    SOUND_BUFFER_DATA *buffer = CurrentBuffer(sound);
    // Reads the current buffer's own pan, not the handle's stored value.
    return buffer ? buffer->pan : -1;
}

// ---- Frequency -----------------------------------------------------------------------------

int SetSoundHandleFrequency(int frequency, int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    if (frequency == -1)
        frequency = 0;
    const int applied = BufferFrequency(sound, frequency);
    ForEachBuffer(sound, [&](SOUND_BUFFER_DATA *buffer) { SoundBuf_SetFrequency(buffer, applied); });
    // The unscaled frequency is stored, and pitch is applied afresh each time a buffer is readied.
    sound->Frequency = frequency;
    return 0;
}

int GetSoundHandleFrequency(int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    SOUND_BUFFER_DATA *buffer = CurrentBuffer(sound);
    // Answers the buffer's rate, which under pitch is the scaled one.
    return buffer ? SoundBuf_GetFrequency(buffer) : -1;
}

// ---- Position and length -------------------------------------------------------------------

int GetSoundHandlePosition(int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    if (sound->StreamFlag)
        return Sound_GetStreamPlayPosition(handle);
    SOUND_BUFFER_DATA *buffer = CurrentBuffer(sound);
    int position = 0;
    // A memory sound's position is the current buffer's byte offset.
    if (buffer == nullptr || SoundBuf_GetPosition(buffer, &position, nullptr) != 0)
        return -1;
    return position;
}

int SetSoundHandlePosition(int offset, int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    if (sound->StreamFlag)
        return Sound_SetStreamPosition(offset, handle);
    SOUND_BUFFER_DATA *buffer = CurrentBuffer(sound);
    // The offset is handed to the buffer as bytes, unconverted.
    return buffer ? SoundBuf_SetPosition(buffer, offset) : -1;
}

int SetSoundHandleCurrentTime(int milliseconds, int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    if (sound->StreamFlag)
        return Sound_SetStreamTime(milliseconds, handle);
    SOUND_BUFFER_DATA *buffer = CurrentBuffer(sound);
    if (buffer == nullptr || milliseconds < 0)
        return -1;
    // Milliseconds become samples, then bytes: 1500 ms at 44100 Hz is 66150 samples, which is
    // 264600 bytes at a 4-byte block. Offsets that do not fit an int are refused.
    const int64_t samples = Sound_MsToSamples(int(sound->Format.nSamplesPerSec), uint64_t(milliseconds));
    const int64_t offset = samples * sound->Format.nBlockAlign;
    return offset <= 0x7FFFFFFF ? SoundBuf_SetPosition(buffer, int(offset)) : -1;
}

int GetSoundHandleTotalSamples(int handle, int loaderThread)
{
    // loaderThread goes in as the noWait flag of the lookup.
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, loaderThread);
    if (sound == nullptr)
        return -1;
    if (sound->StreamFlag)
        return Sound_GetStreamTotalSamples(sound);
    return sound->Format.nBlockAlign ? sound->PcmSize / sound->Format.nBlockAlign : 0;
}

int GetSoundHandleTotalTime(int handle)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
    if (sound == nullptr)
        return -1;
    const int samples = GetSoundHandleTotalSamples(handle);
    if (samples < 0)
        return -1;
    // Samples become milliseconds: 66150 samples at 44100 Hz gives 1500.
    return int(Sound_SamplesToMs(int(sound->Format.nSamplesPerSec), uint64_t(samples)));
}

int64_t Sound_MsToSamples(int rate, uint64_t milliseconds)
{
    // A negative rate counts as 0; the product rate × ms / 1000 is done in 64 bits, so 44100 and
    // 1500 give 66150.
    return int64_t(UMulDiv64(uint64_t(rate < 0 ? 0 : rate), milliseconds, 1000));
}

int64_t Sound_SamplesToMs(int rate, uint64_t samples)
{
    // A rate of 0 or below answers 0 instead of dividing by it.
    return rate > 0 ? int64_t(UMulDiv64(samples, 1000, uint64_t(rate))) : 0;
}

}  // namespace Nimbal
