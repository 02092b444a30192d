// What the sound modules ask of the platform's audio output, which its sound back end
// implements: the output's start-up and shut-down stages, what the engine mixer reads of the
// open output, and the platform twins of the engine sound buffer (a buffer that owns a platform
// object, outside engine-mixing mode, goes through them).
//
// Also the 3D emitter record each buffer keeps for the output's 3D calculation library, plain
// data the buffer record holds by value.
#pragma once

#include <cstdint>

struct tWAVEFORMATEX;

namespace Nimbal {

struct SOUND_BUFFER_DATA;

// ---- The 3D emitter record -----------------------------------------------------------------

// The library's own records, packed to 1 byte like its own since it reads them field by field
// at those offsets.
#pragma pack(push, 1)

struct X3DAUDIO_VECTOR
{
    float x, y, z;
};

struct X3DAUDIO_DISTANCE_CURVE_POINT
{
    float Distance;    // normalised: 0..1 of the curve distance scaler
    float DSPSetting;
};

struct X3DAUDIO_DISTANCE_CURVE
{
    X3DAUDIO_DISTANCE_CURVE_POINT *pPoints;
    uint32_t PointCount;
};

struct X3DAUDIO_CONE
{
    float InnerAngle, OuterAngle;   // radians
    float InnerVolume, OuterVolume;
    float InnerLPF, OuterLPF;
    float InnerReverb, OuterReverb;
};

struct X3DAUDIO_EMITTER
{
    X3DAUDIO_CONE *pCone;
    X3DAUDIO_VECTOR OrientFront;
    X3DAUDIO_VECTOR OrientTop;
    X3DAUDIO_VECTOR Position;
    X3DAUDIO_VECTOR Velocity;
    float InnerRadius;
    float InnerRadiusAngle;
    uint32_t ChannelCount;
    float ChannelRadius;
    float *pChannelAzimuths;
    X3DAUDIO_DISTANCE_CURVE *pVolumeCurve;
    X3DAUDIO_DISTANCE_CURVE *pLFECurve;
    X3DAUDIO_DISTANCE_CURVE *pLPFDirectCurve;
    X3DAUDIO_DISTANCE_CURVE *pLPFReverbCurve;
    X3DAUDIO_DISTANCE_CURVE *pReverbCurve;
    float CurveDistanceScaler;
    float DopplerScaler;
};

#pragma pack(pop)

// ---- The output ----------------------------------------------------------------------------

int Sound_InitializeOutputStage0_Win();
int Sound_InitializeOutputStage1_Win();
int Sound_TerminateOutputStage0_Win();
int Sound_TerminateOutputStage1_Win();
int Sound_IsSystemReady_Win();
int Wasapi_CheckDeviceChange_Win();
// The device clock: position and frequency of IAudioClock; -1 when no clock is open.
int Sound_GetTotalPlayedSamples_Win(uint64_t *position, uint64_t *frequency);
// Copies 52 bytes of reverb preset index's native record into destination (when not null):
// 0, or -1 when the output is not XAudio2 or the index is outside the table.
int Sound_GetReverbPreset_Win(void *destination, int index);

// 1 while the engine mixes (WASAPI, waveOut, ASIO, the test output).
int Sound_IsSelfMixEnabled_Win();

// The format the engine mixer writes, as the output recorded it.
struct SOUND_OUTPUT_FORMAT
{
    int32_t channels;
    int32_t rate;           // frames per second
    int32_t containerBits;  // bits of one sample's container
    int32_t validBits;      // bits of it that carry the sample
    int32_t isFloat;
};
SOUND_OUTPUT_FORMAT Sound_GetOutputFormat_Win();

// ---- Platform twins of the engine sound buffer ---------------------------------------------

int SoundBuf_IsUsable_Win(SOUND_BUFFER_DATA *buffer);
int SoundBuf_IsPlaying_Win(SOUND_BUFFER_DATA *buffer);
int SoundBuf_GetPosition_Win(SOUND_BUFFER_DATA *buffer, int *playOffset, int *writeOffset);
int SoundBuf_GetFrequency_Win(SOUND_BUFFER_DATA *buffer, int *frequency);
int SoundBuf_CreateStage0_Win(SOUND_BUFFER_DATA *buffer, int bytes, const tWAVEFORMATEX *format,
                              SOUND_BUFFER_DATA *duplicate, int is3D);
int SoundBuf_CreateStage1_Win(SOUND_BUFFER_DATA *buffer, SOUND_BUFFER_DATA *duplicate);
int SoundBuf_Lock_Win(SOUND_BUFFER_DATA *buffer, int offset, int bytes, void **part1, int *bytes1, void **part2,
                      int *bytes2);
int SoundBuf_Unlock_Win(SOUND_BUFFER_DATA *buffer, void *part1, int bytes1, void *part2, int bytes2);
int SoundBuf_Play_Win(SOUND_BUFFER_DATA *buffer, int loop);
int SoundBuf_Stop_Win(SOUND_BUFFER_DATA *buffer, int tailOff);
int SoundBuf_SetPosition_Win(SOUND_BUFFER_DATA *buffer, int offset);
int SoundBuf_SetFrequency_Win(SOUND_BUFFER_DATA *buffer, int hz);
int SoundBuf_RefreshVolume_Win(SOUND_BUFFER_DATA *buffer);
int SoundBuf_Set3DPosition_Win(SOUND_BUFFER_DATA *buffer, float x, float y, float z);
int SoundBuf_Set3DVelocity_Win(SOUND_BUFFER_DATA *buffer, float x, float y, float z);
int SoundBuf_Set3DRadius_Win(SOUND_BUFFER_DATA *buffer, float radius);
// A 3D buffer's levels: computed by XAudio2's 3D library on that output, else by the engine's
// own law. 0.
int SoundBuf_Refresh3DParams_Win(SOUND_BUFFER_DATA *buffer);
// 0 while a 3D buffer's reverb must stay on; -1 (nonzero) when the buffer needs no more attention.
int SoundBuf_ReverbTailStep_Win(SOUND_BUFFER_DATA *buffer);
int SoundBuf_Release_Win(SOUND_BUFFER_DATA *buffer);

}  // namespace Nimbal
