// The platform twins of the engine sound buffer: each hands the buffer to the open output's
// buffer back end (DirectSound's secondary buffers). A buffer without a platform object, or an
// output without such buffers, fails with -1.
#include "NmSoundBuffer.h"
#include "NmSoundWin.h"

namespace Nimbal {

namespace {

template <typename Call>
int WithBackend(SOUND_BUFFER_DATA *buffer, bool needObject, Call call)
{
    const SOUND_BUFFER_BACKEND *backend = Sound_GetBufferBackend_Win();
    if (backend == nullptr || (needObject && buffer->pf.platformBuffer == nullptr))
        return -1;
    return call(*backend);
}

}  // namespace

int SoundBuf_IsUsable_Win(SOUND_BUFFER_DATA *buffer)
{
    return buffer->pf.platformBuffer != nullptr ? 1 : 0;
}

int SoundBuf_IsPlaying_Win(SOUND_BUFFER_DATA *buffer)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.IsPlaying(buffer); });
}

int SoundBuf_GetPosition_Win(SOUND_BUFFER_DATA *buffer, int *playOffset, int *writeOffset)
{
    return WithBackend(buffer, true,
                       [&](const SOUND_BUFFER_BACKEND &b) { return b.GetPosition(buffer, playOffset, writeOffset); });
}

int SoundBuf_GetFrequency_Win(SOUND_BUFFER_DATA *buffer, int *frequency)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.GetFrequency(buffer, frequency); });
}

int SoundBuf_CreateStage0_Win(SOUND_BUFFER_DATA *buffer, int bytes, const WAVEFORMATEX *format,
                              SOUND_BUFFER_DATA *duplicate, int is3D)
{
    return WithBackend(buffer, false, [&](const SOUND_BUFFER_BACKEND &b) {
        return b.CreateStage0(buffer, bytes, format, duplicate, is3D);
    });
}

int SoundBuf_CreateStage1_Win(SOUND_BUFFER_DATA *buffer, SOUND_BUFFER_DATA *duplicate)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.CreateStage1(buffer, duplicate); });
}

int SoundBuf_Lock_Win(SOUND_BUFFER_DATA *buffer, int offset, int bytes, void **part1, int *bytes1, void **part2,
                      int *bytes2)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) {
        return b.Lock(buffer, offset, bytes, part1, bytes1, part2, bytes2);
    });
}

int SoundBuf_Unlock_Win(SOUND_BUFFER_DATA *buffer, void *part1, int bytes1, void *part2, int bytes2)
{
    return WithBackend(buffer, true,
                       [&](const SOUND_BUFFER_BACKEND &b) { return b.Unlock(buffer, part1, bytes1, part2, bytes2); });
}

int SoundBuf_Play_Win(SOUND_BUFFER_DATA *buffer, int loop)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.Play(buffer, loop); });
}

int SoundBuf_Stop_Win(SOUND_BUFFER_DATA *buffer, int tailOff)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.Stop(buffer, tailOff); });
}

int SoundBuf_SetPosition_Win(SOUND_BUFFER_DATA *buffer, int offset)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.SetPosition(buffer, offset); });
}

int SoundBuf_SetFrequency_Win(SOUND_BUFFER_DATA *buffer, int hz)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.SetFrequency(buffer, hz); });
}

int SoundBuf_RefreshVolume_Win(SOUND_BUFFER_DATA *buffer)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.RefreshVolume(buffer); });
}

int SoundBuf_ReverbTailStep_Win(SOUND_BUFFER_DATA *buffer)
{
    const SOUND_BUFFER_BACKEND *backend = Sound_GetBufferBackend_Win();
    return backend != nullptr && buffer->pf.platformBuffer != nullptr ? backend->ReverbTailStep(buffer) : 1;
}

int SoundBuf_Release_Win(SOUND_BUFFER_DATA *buffer)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.Release(buffer); });
}

}  // namespace Nimbal
