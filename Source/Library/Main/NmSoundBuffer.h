// Engine sound buffers and the engine mixer.
//
// Every sound that plays goes through a SOUND_BUFFER_DATA: PCM in one fixed format with its own
// volume, pan, frequency, loop flag and play position. In engine-mixing mode (SelfMixEnabled)
// a buffer is plain memory, a reference-counted SOUND_WAVE_DATA that several buffers may share,
// and "playing" means being on SelfMixList, which Sound_MixSelfMixedBuffers walks for every
// block the output asks for. Otherwise the buffer owns a platform object (a DirectSound
// secondary buffer) and each operation calls its _Win twin.
//
// Positions cross this interface in bytes; inside a buffer they are frames. Every operation
// returns 0 or -1 (an invalid buffer always fails).
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cstdint>

#include "NmHandle.h"
#include "NmThread.h"
#include "NmSoundPlatform.h"

namespace Nimbal {

// Shared PCM: one allocation holding this header and the samples after it.
struct SOUND_WAVE_DATA
{
    uint8_t *data;       // 16-byte aligned PCM inside the allocation
    uint8_t *converted;  // two-channel copy of mono PCM for outputs that need it; null here
    int32_t size;        // PCM bytes
    int32_t refCount;    // buffers sharing the block; changed atomically
};

struct SOUNDBUFFER_CALLBACK;

// Bytes of a native reverb parameter record as kept per buffer (the larger of the two versions).
constexpr int kSoundReverbParamBytes = 56;

// Platform part of a buffer.
struct SOUND_BUFFER_PF
{
    void *platformBuffer;            // the DirectSound secondary buffer, or the XAudio2 source voice
    void *submixVoice;               // XAudio2 3D buffers: the submix voice carrying the reverb
    void *reverbEffect;              // XAudio2 3D buffers: the reverb effect (IUnknown)
    SOUNDBUFFER_CALLBACK *callback;  // XAudio2: the voice callback that feeds the voice
    uint8_t reverbParams[kSoundReverbParamBytes];
    int32_t voiceChannels;           // XAudio2: channels of the voice (2 for mono data that is not 3D)
    int32_t queuedBuffers;           // XAudio2: submissions the voice has not finished; atomic
    X3DAUDIO_EMITTER emitter;
    X3DAUDIO_CONE emitterCone;
    float channelAzimuths[8];
};

struct SOUND_BUFFER_DATA
{
    int32_t valid;
    int32_t pan;               // -10000..10000: attenuation of the opposite side in 1/100 dB
    int32_t volume[8];         // 1/100 dB per channel; 0 full, -10000 or less silent
    int32_t frequency;         // Hz; -1 the data's own rate
    int32_t frequencyChanged;
    int32_t sampleCount;       // frames of PCM
    WAVEFORMATEX format;
    int32_t playableFlag;      // creation flags, kept for duplicates
    int32_t streamFlag;
    SOUND_WAVE_DATA *wave;     // engine-mixed buffers: the shared PCM
    int32_t playing;           // engine-mixed buffers: 1 while on SelfMixList
    int32_t playPosition;      // frames: where the mixer's next pass starts (the writers' cursor)
    int32_t position;          // frames: the mixer's read position
    double fracPosition;       // frames: the exact read position while resampling
    int32_t resampling;
    int32_t loop;
    float panGain;             // -1..1
    float volumeGain;
    int32_t tailState;
    int32_t tailStamp;
    int32_t startStampValid;
    // Output frames delivered before the start, in this buffer's frames, less the start
    // position. Signed: a buffer resumed near the start of the output has a negative stamp.
    int64_t startStamp;
    int32_t inMixList;
    SIMPLE_LINK mixLink;
    int32_t mixDelay;          // output frames to skip before this buffer is mixed
    int32_t is3D;
    float position3D[3];
    float front3D[3];
    float top3D[3];
    float velocity3D[3];
    float cone3D[4];
    float radius3D;
    float innerRadius3D;
    int32_t changed3D;
    float volume3D;
    float pan3D;
    SOUND_BUFFER_PF pf;
};

// The engine mixer's state (one instance).
struct SELF_MIX_STATE
{
    uint64_t deliveredFrames;  // output frames produced since start-up (or the last device reopen)
    int32_t floatWork;         // 1: the work buffer holds floats on the scale -1..1; 0: int32
    int32_t workCapacity;      // frames
    void *workBuffer;          // workCapacity × 2 values, left and right
    int32_t limiterActive;
    float limiterGain;
    int32_t limiterRelease;    // frames the limiter takes back to unity: the output rate / 2
    int32_t limiterCount;
};

struct SOUND_MIX_LIST
{
    SIMPLE_LINK Head;
    SIMPLE_LINK Tail;
};

extern SELF_MIX_STATE SelfMixState;
// The playing engine-mixed buffers, newest first. Changed only under SoundMixerLock.
extern SOUND_MIX_LIST SelfMixList;
// Held by the mixer for a whole pass and by every change of the list or of a listed buffer's
// position or frequency.
extern CRIT_SECTION SoundMixerLock;

// ---- PCM blocks ----------------------------------------------------------------------------

SOUND_WAVE_DATA *Sound_AllocWaveData(int size, int wantConverted);
SOUND_WAVE_DATA *Sound_ShareWaveData(SOUND_WAVE_DATA *wave);
// Drops one reference; the block is freed with the last.
void Sound_ReleaseWaveData(SOUND_WAVE_DATA *wave);

// ---- Buffers -------------------------------------------------------------------------------

int SoundBuf_Initialize(SOUND_BUFFER_DATA *buffer, int bytes, const WAVEFORMATEX *format,
                        SOUND_BUFFER_DATA *duplicate, int playableFlag, int streamFlag, int is3D);
int SoundBuf_Release(SOUND_BUFFER_DATA *buffer);
int SoundBuf_Play(SOUND_BUFFER_DATA *buffer, int loop);
int SoundBuf_Stop(SOUND_BUFFER_DATA *buffer, int tailOff);
// 1 playing, 0 silent, -1 invalid or when the platform cannot tell.
int SoundBuf_IsPlaying(SOUND_BUFFER_DATA *buffer);
int SoundBuf_GetPosition(SOUND_BUFFER_DATA *buffer, int *playOffset, int *writeOffset);
int SoundBuf_SetPosition(SOUND_BUFFER_DATA *buffer, int offset);
int SoundBuf_SetFrequency(SOUND_BUFFER_DATA *buffer, int hz);
// The rate the buffer plays at: its frequency when set, else the data's; -1 on failure.
int SoundBuf_GetFrequency(SOUND_BUFFER_DATA *buffer);
int SoundBuf_SetPan(SOUND_BUFFER_DATA *buffer, int pan);
int SoundBuf_SetVolume(SOUND_BUFFER_DATA *buffer, int channel, int level);
int SoundBuf_RefreshVolume(SOUND_BUFFER_DATA *buffer);
// Begins a write of bytes at a byte offset: engine-mixed buffers (and platform buffers that
// say so) give pointers into their PCM, split where the range wraps past the end; a
// DirectSound buffer is locked. End every write with SoundBuf_Unlock.
int SoundBuf_Lock(SOUND_BUFFER_DATA *buffer, int offset, int bytes, void **part1, int *bytes1, void **part2,
                  int *bytes2);
int SoundBuf_Unlock(SOUND_BUFFER_DATA *buffer, void *part1, int bytes1, void *part2, int bytes2);

// 3D emitter settings of a 3D buffer (-1 for any other). A change of less than 0.001 in every
// component is no change; otherwise a playing buffer's levels are computed again at once and a
// silent one's when it next plays (changed3D).
int SoundBuf_Set3DPosition(SOUND_BUFFER_DATA *buffer, float x, float y, float z);
int SoundBuf_Set3DVelocity(SOUND_BUFFER_DATA *buffer, float x, float y, float z);
int SoundBuf_Set3DRadius(SOUND_BUFFER_DATA *buffer, float radius);

// ---- The mixer -----------------------------------------------------------------------------

// Allocates the work buffer (frames × 8 bytes, zero-filled) for a float or an integer output
// and sets the limiter's release time from the recorded output rate.
int Sound_SetupSelfMixBuffer(int floatWork, int frames);
void Sound_FreeSelfMixBuffer();
// One pass: mixes every listed buffer into frames output frames. Frame i of the left channel
// goes to left + i × step, of the right to right + i × step; a mono output writes only left.
// -1 outside engine-mixing mode.
int Sound_MixSelfMixedBuffers(void *left, void *right, int step, int frames);
// Clears every listed buffer's start stamp and the delivered count: the device clock that
// the stamps are measured against starts again (a reopened output).
void Sound_ResetSelfMixClock();

}  // namespace Nimbal
