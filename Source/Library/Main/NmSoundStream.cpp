// Stream sounds and their loop points: a single buffer refilled from decoded data while it
// plays, for long sounds, looping sounds and sounds whose buffers could not be made.
//
// Not built yet: adding a source fails, so a load that needs a stream fails with the loaders'
// messages, and no handle ever becomes a stream sound. The other entries are what the handle
// operations hand stream sounds to; they refuse.
#include "NmSound.h"

namespace Nimbal {

int AddSreamSound(void *, const STREAM_OPS *, int, int, int, int, int)
{
    return -1;
}

int PlayStreamSoundHandle(int, int, int)
{
    return -1;
}

int StopStreamSoundHandle(int)
{
    return -1;
}

int CheckStreamSoundHandlePlaying(int)
{
    return 0;
}

int Sound_SeekStream(int, int)
{
    return -1;
}

int Sound_RefillStream(int, int)
{
    return -1;
}

int Sound_GetStreamPlayPosition(int)
{
    return -1;
}

int Sound_GetStreamTotalSamples(SOUND_HANDLE_DATA *)
{
    return -1;
}

int Sound_SetStreamPosition(int, int)
{
    return -1;
}

int Sound_SetStreamTime(int, int)
{
    return -1;
}

int Sound_ReleaseStreamPart(SOUND_HANDLE_DATA *)
{
    return 0;
}

int SetSoundHandleLoopAreaTime(int64_t, int64_t, int)
{
    return -1;
}

int SetSoundHandleLoopAreaSamples(int64_t, int64_t, int)
{
    return -1;
}

}  // namespace Nimbal
