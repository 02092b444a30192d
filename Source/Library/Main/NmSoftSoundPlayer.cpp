// Soft-sound players: frames queued in a ring buffer stream through a looping engine sound
// buffer of one second, written a lead ahead of its play position; the step runs every frame
// and on the sound thread, the pause with the application's deactivation.
//
// The player list and every player are guarded by the SoftSound handle type's lock, which the
// handle manager also holds while it deletes a handle: a walk under it never meets a player
// that is being freed.
#include <cstdint>
#include <cstring>

#include "NmLog.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundPlatform.h"

namespace Nimbal {

namespace {

HANDLE_TYPE_BLOCK &SoftTypeBlock()
{
    return HandleTypeTable[HANDLE_TYPE_SOFTSOUND];
}

class SoftLock
{
public:
    SoftLock() { NM_LOCK(&SoftTypeBlock().Lock); }
    ~SoftLock() { NM_UNLOCK(&SoftTypeBlock().Lock); }
    SoftLock(const SoftLock &) = delete;
    SoftLock &operator=(const SoftLock &) = delete;
};

// The walks run only while the type and its lock exist (not before start-up nor after its end).
bool PlayersReady()
{
    return SoundState.Initialized && SoftTypeBlock().Initialised && Sound_IsSystemReady_Win();
}

// Moves dataBytes of queued frames into the locked region, then silence.
void WriteFrames(SOFTSOUND_HANDLE_DATA *p, void *const parts[2], const int bytes[2], int dataBytes)
{
    const int silence = p->Format.wBitsPerSample == 8 ? 127 : 0;
    for (int i = 0; i < 2; i++) {
        auto *out = static_cast<uint8_t *>(parts[i]);
        const int data = dataBytes < bytes[i] ? dataBytes : bytes[i];
        if (data > 0)
            RingBuffer_Read(&p->Ring, out, data, 0);
        dataBytes -= data;
        if (bytes[i] > data)
            std::memset(out + data, silence, size_t(bytes[i] - data));
    }
}

}  // namespace

int SoftSound_SetupPlayer(SOFTSOUND_HANDLE_DATA *p)
{
    const WAVEFORMATEX &f = p->Format;
    const int64_t second = int64_t(f.nBlockAlign) * f.nSamplesPerSec;
    RingBuffer_Init(&p->Ring);
    p->FramesHeld = 0;
    // The buffer's size and positions are int byte offsets.
    if (second > INT32_MAX || SoundBuf_Initialize(&p->Buffer, int(second), &f, nullptr, 1, 1, 0) != 0) {
        Log_AddUtf16(L"ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました\n");
        return -1;
    }
    // The buffer's memory comes uncleared: it starts as silence, so nothing stale is heard
    // should it play before the first step has written.
    void *part1 = nullptr, *part2 = nullptr;
    int bytes1 = 0, bytes2 = 0;
    if (SoundBuf_Lock(&p->Buffer, 0, int(second), &part1, &bytes1, &part2, &bytes2) == 0) {
        std::memset(part1, f.wBitsPerSample == 8 ? 127 : 0, size_t(bytes1));
        SoundBuf_Unlock(&p->Buffer, part1, bytes1, part2, bytes2);
    }
    p->BufferSize = int32_t(second);
    p->WritePosition = 0;
    p->EndPosition = -1;
    p->LastPlayPosition = 0;
    p->EndPassed = 0;
    p->Active = 0;
    p->Paused = 0;
    p->WasPlaying = 0;
    const int64_t lead = int64_t(f.nAvgBytesPerSec) * 8 / 256;
    p->Lead = int32_t((lead + f.nBlockAlign - 1) / f.nBlockAlign * f.nBlockAlign);
    SoftLock lock;
    HandleList_InsertAfter(&SoundState.SoftPlayerList.Head, &p->Link, p->Header.Handle, p);
    p->Player = 1;
    return 0;
}

void SoftSound_TerminatePlayer(SOFTSOUND_HANDLE_DATA *p)
{
    SoftLock lock;
    RingBuffer_Free(&p->Ring);
    p->FramesHeld = 0;
    // Stops it, takes it off the mixer and drops the shared PCM.
    if (p->Buffer.valid)
        SoundBuf_Release(&p->Buffer);
    if (p->Link.Next != nullptr) {
        HandleList_Unlink(&p->Link);
        p->Link.Next = p->Link.Prev = nullptr;
    }
}

int SoftSound_StepPlayer(SOFTSOUND_HANDLE_DATA *p)
{
    if (!p->Player || !p->Active)
        return 0;
    SoftLock lock;
    SOUND_BUFFER_DATA *buffer = &p->Buffer;
    const int size = p->BufferSize;
    const int align = p->Format.nBlockAlign;
    int play = 0;
    if (!buffer->valid || size <= 0 || SoundBuf_GetPosition(buffer, &play, nullptr) != 0)
        return -1;
    play = int(Sound_RingWrap(play, size));

    // The end is heard once the play position has moved from where it was over the data's end.
    if (p->EndPosition != -1 && !p->EndPassed && play != p->LastPlayPosition &&
        Sound_RingDistance(p->LastPlayPosition, p->EndPosition, size) <= Sound_RingDistance(p->LastPlayPosition, play, size))
        p->EndPassed = 1;
    else
        p->LastPlayPosition = play;

    // Nothing to do until the play position is within a lead of the write position.
    const int behind = int(Sound_RingDistance(p->WritePosition - p->Lead, play, size));
    if (behind > p->Lead)
        return 0;
    void *parts[2] = {};
    int bytes[2] = {};
    if (SoundBuf_Lock(buffer, p->WritePosition, (p->Lead + behind) / align * align, &parts[0], &bytes[0],
                      &parts[1], &bytes[1]) != 0)
        return -1;
    const int frames = (bytes[0] + bytes[1]) / align;
    int dataFrames = p->FramesHeld < frames ? p->FramesHeld : frames;
    if (dataFrames > p->Ring.Held / align)
        dataFrames = p->Ring.Held / align;

    // Data written after an end moves the end behind it; the first silence marks where it is.
    if (dataFrames > 0 && p->EndPosition != -1) {
        p->EndPosition = -1;
        p->LastPlayPosition = 0;
        p->EndPassed = 0;
    }
    if (dataFrames < frames && p->EndPosition == -1) {
        p->EndPosition = int(Sound_RingWrap(p->WritePosition + dataFrames * align, size));
        p->LastPlayPosition = play;
        p->EndPassed = 0;
    }
    p->FramesHeld -= dataFrames;
    WriteFrames(p, parts, bytes, dataFrames * align);
    SoundBuf_Unlock(buffer, parts[0], bytes[0], parts[1], bytes[1]);
    p->WritePosition = int(Sound_RingWrap(p->WritePosition + bytes[0] + bytes[1], size));
    return 0;
}

int SoftSound_ProcessAllPlayers()
{
    if (!PlayersReady())
        return -1;
    SoftLock lock;
    for (HANDLE_LINK *node = SoundState.SoftPlayerList.Head.Next; node != nullptr && node->Next != nullptr;
         node = node->Next)
        SoftSound_StepPlayer(static_cast<SOFTSOUND_HANDLE_DATA *>(node->Data));
    return 0;
}

int SoftSound_PauseAllPlayers(int pause)
{
    if (!PlayersReady())
        return 0;
    SoftLock lock;
    for (HANDLE_LINK *node = SoundState.SoftPlayerList.Head.Next; node != nullptr && node->Next != nullptr;
         node = node->Next) {
        auto *p = static_cast<SOFTSOUND_HANDLE_DATA *>(node->Data);
        // A player stopped meanwhile is not restarted.
        if (!pause && !p->Active)
            p->Paused = 0;
        else
            Sound_PauseBuffer(&p->Buffer, &p->Paused, &p->WasPlaying, pause);
    }
    return 0;
}

}  // namespace Nimbal
