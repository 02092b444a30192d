// The sound system's start-up and shut-down, its per-frame and sound-thread services (stream
// refill, finished sounds, reverb tails), the pause and resume of every sound when the
// application is deactivated and reactivated, the three tone buffers and the capture file.
#include "NmSound.h"
#include "NmSound3D.h"

#include <cmath>
#include <cstring>

#include "NmCRuntime.h"
#include "NmFile.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSoundPlatform.h"
#include "NmTimer.h"

namespace Nimbal {

SOUND_SYSTEM_STATE SoundState;

namespace {

void InitList(SOUND_HANDLE_LIST *list)
{
    HandleList_Init(&list->Head, &list->Tail);
}

int SoftSound_InitHandle(HANDLE_HEADER *)
{
    return 0;
}

// Fills the sine table and the 8-bit conversion table that SoundState holds, once per start-up.
void BuildTables()
{
    // One sine period over 65536 steps: step 16384 is a quarter turn, where the sine is about 1.0
    // and the entry about 16384. Truncation, not rounding, gives each entry.
    for (int i = 0; i < 65536; i++) {
        // The angle in single precision, the sine in double rounded back to single.
        const float angle = float(i) * 3.1415927f * 2.0f * (1.0f / 65536.0f);
        const float sine = float(std::sin(double(angle)));
        SoundState.SineTable[i] = int16_t(std::trunc(sine * 16384.0f));
    }
    // Maps the unsigned byte range onto the full 16-bit range: b 0 gives -32768, b 128 gives 128
    // and b 255 gives 257 × 255 - 32768 = 32767.
    for (int b = 0; b < 256; b++)
        SoundState.Byte8Table[b] = int16_t(257 * b - 32768);
}

void InitLocksAndLists()
{
    SOUND_SYSTEM_STATE &s = SoundState;
    // The locks are created only once, even across a failed start-up followed by another. The
    // lists are reset on every start-up.
    if (!s.LocksReady) {
        CritSection_Init(&s.Lock3D);
        CritSection_Init(&s.CyclicLock);
        CritSection_Init(&SoundMixerLock);
        CritSection_Init(&s.PlayingLock);
        CritSection_Init(&s.StreamLock);
        s.LocksReady = 1;
    }
    InitList(&s.List3D);
    InitList(&s.StreamList);
    InitList(&s.SoftPlayerList);
    InitList(&s.DeleteWhenFinishedList);
    InitList(&s.PlayingList);
    InitList(&s.CyclicList);
    SimpleList_Init(&SelfMixList.Head, &SelfMixList.Tail);
}

void DeleteLocks()
{
    SOUND_SYSTEM_STATE &s = SoundState;
    // Guards against deleting the locks twice, for example when Sound_Terminate runs after a
    // start-up that failed before the locks existed.
    if (!s.LocksReady)
        return;
    CritSection_Delete(&s.Lock3D);
    CritSection_Delete(&s.CyclicLock);
    CritSection_Delete(&SoundMixerLock);
    CritSection_Delete(&s.PlayingLock);
    CritSection_Delete(&s.StreamLock);
    s.LocksReady = 0;
}

// The Sound handles, then the soft sounds: the sample stores, then the players.
void DeleteSoundHandles()
{
    // The Sound type's delete skips handles that Sound_IsKeptOnDeleteAll reports as kept. Those go
    // only when Sound_Terminate unregisters the type.
    Handle_DeleteAll(HANDLE_TYPE_SOUND, Sound_IsKeptOnDeleteAll);
    Handle_DeleteAll(HANDLE_TYPE_SOFTSOUND, SoftSound_IsPlayer);
    Handle_DeleteAll(HANDLE_TYPE_SOFTSOUND, SoftSound_IsNotPlayer);
}

// A handle all of whose buffers are silent (the test of the finished-sound services). A
// handle whose load is still under way is never finished: waiting for it here, under the
// sound locks, could stop the loader that needs them.
bool IsFinished(HANDLE_LINK *node)
{
    HANDLE_HEADER *header = Handle_Lookup(SoundTypeBlock(), node->Handle);
    if (header == nullptr || header->ASyncLoadCount != 0)
        return false;
    auto *sound = reinterpret_cast<SOUND_HANDLE_DATA *>(header);
    // A stream sound asks the stream code whether it still plays. A memory sound is checked
    // through its buffers.
    if (sound->StreamFlag)
        return CheckStreamSoundHandlePlaying(node->Handle) == 0;
    return Sound_IsMemorySoundPlaying(sound) == 0;
}

// Walks a list and removes every member the test finds done; the walk starts again at the head
// after each removal, since removing may change the list.
template <typename Done, typename Remove>
void SweepList(SOUND_HANDLE_LIST *list, Done done, Remove remove)
{
    // The list is bounded by its Head and Tail links: the walk stops at the node whose Next is
    // null, which is the tail. The remove callback must take the node off the list, or a done node
    // would be found again at once and the walk would never end.
    for (HANDLE_LINK *node = list->Head.Next; node != nullptr && node->Next != nullptr;) {
        if (done(node)) {
            remove(node);
            node = list->Head.Next;
        } else {
            node = node->Next;
        }
    }
}

bool PendingTimeReached(int32_t pending, int32_t stamp, int now)
{
    // Fires once at least 16 ms have passed since the stamp, or when the clock reads earlier than
    // the stamp. With stamp 1000: now 1015 gives false, 1016 gives true, and 500 gives true.
    return pending && (now - stamp >= 16 || now < stamp);
}

}  // namespace

// ---- Start-up and shut-down ----------------------------------------------------------------

int Sound_Initialize()
{
    SOUND_SYSTEM_STATE &s = SoundState;
    // A second start-up fails without touching the running state.
    if (s.Initialized)
        return -1;
    if (s.OutputRate == 0)
        s.OutputRate = 44100;
    // A failed registration runs the full shut-down. Sound_Terminate copes with a partial start:
    // it deletes handles only when Initialized is set, and locks only when LocksReady is set.
    if (Handle_RegisterType(HANDLE_TYPE_SOUND, sizeof(SOUND_HANDLE_DATA), 32768, Sound_InitHandle,
                            Sound_TerminateHandle, Sound_DumpHandle, L"Sound") != 0 ||
        Handle_RegisterType(HANDLE_TYPE_SOFTSOUND, sizeof(SOFTSOUND_HANDLE_DATA), 8192, SoftSound_InitHandle,
                            SoftSound_TerminateHandle, nullptr, L"SoftSound") != 0 ||
        Handle_RegisterType(HANDLE_TYPE_MUSIC, sizeof(MUSIC_HANDLE_DATA), 256, Music_InitHandle,
                            Music_TerminateHandle, nullptr, L"Music") != 0) {
        Sound_Terminate();
        return -1;
    }
    InitLocksAndLists();
    BuildTables();
    // The mixer starts afresh: no frames delivered, the limiter at rest.
    SelfMixState.deliveredFrames = 0;
    SelfMixState.limiterActive = 0;
    SelfMixState.limiterGain = 1.0f;
    SelfMixState.limiterCount = 0;

    // Output stage 0 comes before the 3D listener defaults and stage 1. Each failure unwinds
    // through Sound_Terminate.
    if (Sound_InitializeOutputStage0_Win() != 0) {
        Sound_Terminate();
        return -1;
    }
    Sound_Set3DListenerDefaults();
    std::memset(&s.LoadSettings, 0, sizeof(s.LoadSettings));
    s.LoadSettings.PitchRate = 1.0f;
    s.LoadSettings.TimeStretchRate = 1.0f;
    s.LoadSettings.OggBytesPerSample = 2;

    // Initialized is set before output stage 1 and the tone buffers. A failure in either therefore
    // makes Sound_Terminate also run the handle deletes.
    s.Initialized = 1;
    DeleteSoundHandles();
    if (Sound_InitializeOutputStage1_Win() != 0) {
        Sound_Terminate();
        return -1;
    }
    if (Sound_CreateBeepBuffers() != 0) {
        Sound_Terminate();
        return -1;
    }
    return 0;
}

int Sound_Terminate()
{
    SOUND_SYSTEM_STATE &s = SoundState;
    Log_AddUtf16(L"サウンド関連の終了処理... ");
    // Output stage 0 is torn down before the tone buffers and the capture file are released.
    Sound_TerminateOutputStage0_Win();
    Sound_ReleaseBeepBuffers();
    Sound_EndCapture();
    if (s.Initialized)
        DeleteSoundHandles();
    // Music handles are deleted with no keep test, and the music front end forgets its current
    // music.
    Handle_DeleteAll(HANDLE_TYPE_MUSIC, nullptr);
    MusicState.Current = 0;
    MusicState.MciMusic = 0;
    // Unregistering deletes what the deletes above kept (movie sounds with the keep flag).
    Handle_UnregisterType(HANDLE_TYPE_SOUND);
    Handle_UnregisterType(HANDLE_TYPE_SOFTSOUND);
    Handle_UnregisterType(HANDLE_TYPE_MUSIC);
    // If stage 1 fails, the function returns -1 here. The locks, the mix buffer and the
    // Initialized flag are then left as they are.
    if (Sound_TerminateOutputStage1_Win() != 0)
        return -1;
    // The locks go only now: the output's mixing thread takes the mixer lock until it is closed.
    DeleteLocks();
    Sound_FreeSelfMixBuffer();
    s.Initialized = 0;
    Log_AddUtf16(L"完了\n");
    return 0;
}

// ---- Services ------------------------------------------------------------------------------

int Sound_ProcessStreamsAndBeeps()
{
    SOUND_SYSTEM_STATE &s = SoundState;
    if (!Sound_IsSystemReady_Win() || !s.Initialized)
        return -1;
    // The lock order follows the Sound type lock first, then the stream lock. Each listed stream
    // gets one refill step per call.
    NM_LOCK(&SoundTypeBlock().Lock);
    NM_LOCK(&s.StreamLock);
    for (HANDLE_LINK *node = s.StreamList.Head.Next; node != nullptr && node->Next != nullptr; node = node->Next)
        Sound_RefillStream(node->Handle, 0);
    NM_UNLOCK(&s.StreamLock);

    const int now = GetMilliCount();
    for (int i = 0; i < 3; i++) {
        SOUND_BEEP &beep = s.Beeps[i];
        // A tone buffer is topped up while it plays, and also when it is not valid. In that case
        // the play position stays 0 and Sound_FillBeepBuffer returns -1.
        if (!beep.Buffer.valid || SoundBuf_IsPlaying(&beep.Buffer) == 1) {
            int play = 0;
            if (beep.Buffer.valid)
                SoundBuf_GetPosition(&beep.Buffer, &play, nullptr);
            // The samples written ahead of the play position, wrapped onto the 22050-sample ring.
            // The play position is halved because it is in bytes of 16-bit mono. Example: write
            // 15000 and play 20000 bytes (sample 10000) gives 5000, which is at most 5512, so a
            // fill runs. Write 16000 gives 6000, so no fill runs.
            const int ahead = ((beep.WritePosition - play / 2) % kSoundBeepSamples + kSoundBeepSamples) %
                              kSoundBeepSamples;
            if (ahead <= kSoundBeepFill)
                Sound_FillBeepBuffer(i);
        }
        // The fade deadline is handled before the stop deadline. Each clears its pending flag and
        // stamp, so it acts only once.
        if (PendingTimeReached(beep.FadePending, beep.FadeTime, now)) {
            SoundBuf_SetVolume(&beep.Buffer, 0, 0);
            beep.FadePending = 0;
            beep.FadeTime = 0;
        }
        if (PendingTimeReached(beep.StopPending, beep.StopTime, now)) {
            SoundBuf_Stop(&beep.Buffer, 0);
            beep.StopPending = 0;
            beep.StopTime = 0;
        }
    }
    NM_UNLOCK(&SoundTypeBlock().Lock);
    return 0;
}

int Sound_ProcessCyclicList()
{
    SOUND_SYSTEM_STATE &s = SoundState;
    if (!s.Initialized)
        return 0;
    NM_LOCK(&s.CyclicLock);
    SweepList(
        &s.CyclicList,
        [](HANDLE_LINK *node) {
            auto *sound = static_cast<SOUND_HANDLE_DATA *>(node->Data);
            // Engine-mixed buffers have no reverb tail to wait for.
            if (Sound_IsSelfMixEnabled_Win())
                return true;
            // A handle stays listed while any valid buffer's tail step returns 0.
            for (int i = 0; i < sound->BufferCount; i++)
                if (sound->Buffers[i].valid && SoundBuf_ReverbTailStep_Win(&sound->Buffers[i]) == 0)
                    return false;
            return true;
        },
        [](HANDLE_LINK *node) {
            // The flag is cleared together with the unlink, so InCyclicList always matches
            // membership.
            static_cast<SOUND_HANDLE_DATA *>(node->Data)->InCyclicList = 0;
            HandleList_Unlink(node);
        });
    NM_UNLOCK(&s.CyclicLock);
    return 0;
}

int Sound_RemoveFinishedFromPlayingList()
{
    SOUND_SYSTEM_STATE &s = SoundState;
    if (!s.Initialized || !Sound_IsSystemReady_Win())
        return 0;
    NM_LOCK(&s.PlayingLock);
    // Handles whose load is still under way stay listed, because IsFinished never reports them
    // finished.
    SweepList(&s.PlayingList, IsFinished, [](HANDLE_LINK *node) {
        static_cast<SOUND_HANDLE_DATA *>(node->Data)->InPlayingList = 0;
        HandleList_Unlink(node);
    });
    NM_UNLOCK(&s.PlayingLock);
    return 0;
}

int Sound_DeleteFinishedHandles()
{
    SOUND_SYSTEM_STATE &s = SoundState;
    if (!s.Initialized || !Sound_IsSystemReady_Win())
        return 0;
    // The delete callback takes the handle off this list.
    SweepList(&s.DeleteWhenFinishedList, IsFinished, [](HANDLE_LINK *node) { Handle_Delete(node->Handle, 0, 0); });
    return 0;
}

int Sound_CheckOutputDeviceChange()
{
    if (Sound_IsSystemReady_Win())
        Wasapi_CheckDeviceChange_Win();
    return 0;
}

void Sound_PauseBuffer(SOUND_BUFFER_DATA *buffer, int32_t *paused, int32_t *wasPlaying, int pause)
{
    // Invalid buffers are skipped. Unless engine mixing is on, so are buffers the platform layer
    // reports unusable.
    if (!buffer->valid || (!Sound_IsSelfMixEnabled_Win() && !SoundBuf_IsUsable_Win(buffer)))
        return;
    if (!pause) {
        // A resume replays only a buffer that this path paused while it was playing. The paused
        // flag is cleared either way.
        if (*paused && *wasPlaying)
            SoundBuf_Play(buffer, buffer->loop);
        *paused = 0;
        return;
    }
    // A repeated pause keeps the first WasPlaying. Otherwise the buffer stopped by the first pause
    // would be recorded as not playing, and never resumed.
    if (*paused)
        return;
    // A buffer whose state cannot be read is left alone rather than restarted later by mistake.
    const int playing = SoundBuf_IsPlaying(buffer);
    if (playing < 0)
        return;
    *paused = 1;
    *wasPlaying = playing;
    if (playing)
        SoundBuf_Stop(buffer, 0);
}

int Sound_PauseAllPlaying(int pause)
{
    SOUND_SYSTEM_STATE &s = SoundState;
    if (!s.Initialized || !Sound_IsSystemReady_Win())
        return 0;
    // The Sound type lock is taken first, then the playing lock, as the header's lock order
    // requires.
    NM_LOCK(&SoundTypeBlock().Lock);
    NM_LOCK(&s.PlayingLock);
    for (HANDLE_LINK *node = s.PlayingList.Head.Next; node != nullptr && node->Next != nullptr; node = node->Next) {
        auto *sound = static_cast<SOUND_HANDLE_DATA *>(node->Data);
        // All ten slots are visited, not just BufferCount. Unused slots drop out at
        // Sound_PauseBuffer's validity test.
        for (int i = 0; i < kSoundMaxBuffers; i++)
            Sound_PauseBuffer(&sound->Buffers[i], &sound->Paused[i], &sound->WasPlaying[i], pause);
    }
    NM_UNLOCK(&s.PlayingLock);
    // Only the current tone buffer is handled. No was-playing record is kept: BeepPlaying alone
    // decides, and a resume restarts it looping.
    if (s.BeepPlaying) {
        SOUND_BUFFER_DATA *tone = &s.Beeps[s.BeepIndex].Buffer;
        if (pause)
            SoundBuf_Stop(tone, 0);
        else
            SoundBuf_Play(tone, 1);
    }
    NM_UNLOCK(&SoundTypeBlock().Lock);
    return 0;
}

// ---- Tone buffers --------------------------------------------------------------------------

int Sound_CreateBeepBuffers()
{
    SOUND_SYSTEM_STATE &s = SoundState;
    // 16-bit mono at 44100 Hz: 2 bytes per block and 88200 bytes per second. The buffer is 22050 ×
    // 2 = 44100 bytes, which is half a second.
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = 44100;
    format.nAvgBytesPerSec = 88200;
    format.nBlockAlign = 2;
    format.wBitsPerSample = 16;
    for (SOUND_BEEP &beep : s.Beeps) {
        void *part1 = nullptr, *part2 = nullptr;
        int bytes1 = 0, bytes2 = 0;
        // A tone buffer that is already valid counts as a failure. The remaining buffers are then
        // left uncreated.
        if (beep.Buffer.valid ||
            SoundBuf_Initialize(&beep.Buffer, kSoundBeepSamples * 2, &format, nullptr, 1, 0, 0) != 0) {
            Log_AddUtf16(L"BEEP音用のサウンドバッファの作成に失敗しました\n");
            return -1;
        }
        // Silence until a waveform is written, so that a start plays nothing stale.
        if (SoundBuf_Lock(&beep.Buffer, 0, kSoundBeepSamples * 2, &part1, &bytes1, &part2, &bytes2) == 0) {
            MemFill(part1, 0, uint64_t(bytes1));
            SoundBuf_Unlock(&beep.Buffer, part1, bytes1, part2, bytes2);
        }
        // The ring state starts at the buffer's start, with no tone and no deadlines pending.
        beep.WritePosition = 0;
        beep.Phase = 0;
        beep.FadePending = beep.StopPending = 0;
        beep.FadeTime = beep.StopTime = 0;
    }
    return 0;
}

int Sound_FillBeepBuffer(int index)
{
    // Only the three tone records, 0 to 2, are accepted.
    if (index < 0 || index > 2)
        return -1;
    SOUND_BEEP &beep = SoundState.Beeps[index];
    void *parts[2] = {};
    int bytes[2] = {};
    // Locks 5512 samples (11024 bytes) from the write position. The lock may return the region in
    // two parts, which are filled in order.
    if (!beep.Buffer.valid || SoundBuf_Lock(&beep.Buffer, beep.WritePosition * 2, kSoundBeepFill * 2, &parts[0],
                                            &bytes[0], &parts[1], &bytes[1]) != 0) {
        Log_AddUtf16(L"BEEP音用のサウンドバッファのロックに失敗しました\n");
        return -1;
    }
    for (int part = 0; part < 2; part++) {
        auto *out = static_cast<int16_t *>(parts[part]);
        for (int i = 0; i < bytes[part] / 2; i++) {
            // No waveform set means silence.
            out[i] = beep.Waveform != nullptr && beep.Phase >= 0 ? beep.Waveform[beep.Phase] : 0;
            // The write position advances once per sample written, wrapping at 22050. This keeps
            // it in step with the bytes filled across both parts.
            if (++beep.WritePosition >= kSoundBeepSamples)
                beep.WritePosition = 0;
            // The waveform repeats every Period samples: a period of 100 plays phases 0 to 99. A
            // period of 0 or less keeps the phase at 0.
            if (++beep.Phase >= beep.Period)
                beep.Phase = 0;
        }
    }
    SoundBuf_Unlock(&beep.Buffer, parts[0], bytes[0], parts[1], bytes[1]);
    return 0;
}

int Sound_ReleaseBeepBuffers()
{
    SOUND_SYSTEM_STATE &s = SoundState;
    for (SOUND_BEEP &beep : s.Beeps) {
        if (beep.Buffer.valid)
            SoundBuf_Release(&beep.Buffer);
        NM_FREE(beep.Waveform);
        beep.Waveform = nullptr;
        beep.FadePending = beep.StopPending = 0;
        beep.FadeTime = beep.StopTime = 0;
    }
    // No tone counts as playing, so a later pause or resume leaves the tone buffers alone.
    s.BeepPlaying = 0;
    s.BeepIndex = 0;
    return 0;
}

// ---- Capture -------------------------------------------------------------------------------

int Sound_EndCapture()
{
    SOUND_SYSTEM_STATE &s = SoundState;
    // Returns -1 when no capture is running, as it does during a shut-down with no capture.
    if (!s.Capturing)
        return -1;
    // A 16-bit stereo 44100 Hz WAVE header over the frames written.
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    // 16-bit stereo at 44100 Hz: 4 bytes per frame and 176400 bytes per second.
    format.nAvgBytesPerSec = 176400;
    format.nBlockAlign = 4;
    format.wBitsPerSample = 16;
    uint8_t header[64 + sizeof(WAVEFORMATEX)];
    // The data size is frames × 4. For example, 44100 captured frames, one second, give 176400
    // bytes. The 18 is the size of the WAVEFORMATEX written into the header.
    const int size = Sound_WriteWaveHeader(header, &format, 18, uint64_t(s.CaptureFrames) * 4);
    // The header is written at the file's start now that the frame count is known. The file is
    // then closed and the capture state cleared.
    File_Output_Seek(s.CaptureFile, 0, 0);
    File_Output_Write(s.CaptureFile, header, uint64_t(size), nullptr);
    File_Output_Close(s.CaptureFile);
    s.CaptureFile = nullptr;
    s.Capturing = 0;
    return 0;
}

}  // namespace Nimbal
