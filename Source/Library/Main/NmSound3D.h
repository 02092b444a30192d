// The engine's own 3D sound law, used for 3D buffers wherever the output does not compute 3D
// levels itself (engine mixing, DirectSound): distance attenuation within the buffer's audible
// radius, the listener's cone, and a left-right position; and how those two values fold into a
// buffer's level and pan.
#pragma once

#include "NmSoundBuffer.h"

namespace Nimbal {

struct SOUND_3D_LISTENER
{
    float position[3];
    float front[3];
    float right[3];
    float coneInnerAngle, coneOuterAngle;    // radians
    float coneInnerVolume, coneOuterVolume;  // linear
};

// Set to its defaults when the sound system starts; nothing changes it afterwards.
extern SOUND_3D_LISTENER Sound3DListener;

void Sound_Set3DListenerDefaults();

// The law: volume3D (cone gain × distance attenuation) and pan3D (-0.8..0.8) of an emitter at
// position, audible within radius, as the listener hears it.
void Sound_Compute3DLevels(const SOUND_3D_LISTENER &listener, const float position[3], float radius, float *volume3D,
                           float *pan3D);

// Folds a 3D buffer's volume3D and pan3D into the level (1/100 dB, -10000..0) and pan
// (-10000..10000) that the buffer then plays with, from its channel 0 and 1 levels.
void Sound_Combine3DLevels(const SOUND_BUFFER_DATA *buffer, int *level, int *pan);

// Computes a 3D buffer's volume3D and pan3D by the law and refreshes its volume. 0.
int SoundBuf_Refresh3DEngine(SOUND_BUFFER_DATA *buffer);

}  // namespace Nimbal
