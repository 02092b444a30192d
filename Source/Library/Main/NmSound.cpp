#include "NmSound.h"

namespace Nimbal {

int SoundConvert_Initialize()
{
    return 0;
}

int SoundConvert_Terminate()
{
    return 0;
}

int Sound_Initialize()
{
    return 0;
}

int Sound_Terminate()
{
    return 0;
}

int Sound_DeleteFinishedHandles()
{
    return 0;
}

int Sound_ProcessStreamsAndBeeps()
{
    return 0;
}

int SoftSound_ProcessAllPlayers()
{
    return 0;
}

int Sound_ProcessCyclicList()
{
    return 0;
}

int Sound_RemoveFinishedFromPlayingList()
{
    return 0;
}

int Music_ProcessAll()
{
    return 0;
}

int Sound_CheckOutputDeviceChange()
{
    return 0;
}

int StopCurrentMusic()
{
    return 0;
}

int Sound_PauseAllPlaying(int pause)
{
    (void)pause;
    return 0;
}

int SoftSound_PauseAllPlayers(int pause)
{
    (void)pause;
    return 0;
}

int Music_OnMciNotify_Win()
{
    return 0;
}

}  // namespace Nimbal
