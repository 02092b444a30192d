// Sound: the entry points that engine start-up, shut-down, the message service and the
// window procedure call. Until sound is built they do nothing.
#pragma once

namespace Nimbal {

int SoundConvert_Initialize();
int SoundConvert_Terminate();
int Sound_Initialize();
int Sound_Terminate();
int Sound_DeleteFinishedHandles();
int Sound_ProcessStreamsAndBeeps();
int SoftSound_ProcessAllPlayers();
int Sound_ProcessCyclicList();
int Sound_RemoveFinishedFromPlayingList();
int Music_ProcessAll();
int Sound_CheckOutputDeviceChange();
int StopCurrentMusic();
int Sound_PauseAllPlaying(int pause);
int SoftSound_PauseAllPlayers(int pause);
int Music_OnMciNotify_Win();

}  // namespace Nimbal
