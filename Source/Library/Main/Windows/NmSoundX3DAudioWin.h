// The records and flags of the 3D audio calculation library that ships with XAudio2
// (X3DAudioInitialize / X3DAudioCalculate). The cross headers do not declare them, so they
// are declared here from the library's published interface: packed to 1 byte like the
// library's own, since it reads them field by field at those offsets. The emitter and the
// records it points to are in NmSoundPlatform.h, since every engine sound buffer holds one.
#pragma once

#include <windows.h>

#include <cstdint>

#include "NmSoundPlatform.h"

namespace Nimbal {

#pragma pack(push, 1)

struct X3DAUDIO_LISTENER
{
    X3DAUDIO_VECTOR OrientFront;
    X3DAUDIO_VECTOR OrientTop;
    X3DAUDIO_VECTOR Position;
    X3DAUDIO_VECTOR Velocity;
    X3DAUDIO_CONE *pCone;
};

struct X3DAUDIO_DSP_SETTINGS
{
    float *pMatrixCoefficients;   // source channels × destination channels
    float *pDelayTimes;
    uint32_t SrcChannelCount;
    uint32_t DstChannelCount;
    float LPFDirectCoefficient;
    float LPFReverbCoefficient;
    float ReverbLevel;
    float DopplerFactor;
    float EmitterToListenerAngle;
    float EmitterToListenerDistance;
    float EmitterVelocityComponent;
    float ListenerVelocityComponent;
};

#pragma pack(pop)

// The library's instance: an opaque block it fills at initialisation.
constexpr int kX3DAudioHandleBytes = 20;
using X3DAUDIO_HANDLE = uint8_t[kX3DAudioHandleBytes];

// What X3DAudioCalculate computes.
constexpr uint32_t X3DAUDIO_CALCULATE_MATRIX = 0x00000001;
constexpr uint32_t X3DAUDIO_CALCULATE_DELAY = 0x00000002;
constexpr uint32_t X3DAUDIO_CALCULATE_LPF_DIRECT = 0x00000004;
constexpr uint32_t X3DAUDIO_CALCULATE_LPF_REVERB = 0x00000008;
constexpr uint32_t X3DAUDIO_CALCULATE_REVERB = 0x00000010;
constexpr uint32_t X3DAUDIO_CALCULATE_DOPPLER = 0x00000020;
constexpr uint32_t X3DAUDIO_CALCULATE_EMITTER_ANGLE = 0x00000040;
constexpr uint32_t X3DAUDIO_CALCULATE_ZEROCENTER = 0x00010000;
constexpr uint32_t X3DAUDIO_CALCULATE_REDIRECT_TO_LFE = 0x00020000;

// The library's entry points. The older library's initialiser returns nothing; its result is
// never read.
using X3DAudioInitializeFn = HRESULT(__cdecl *)(uint32_t speakerChannelMask, float speedOfSound,
                                                X3DAUDIO_HANDLE instance);
using X3DAudioCalculateFn = void(__cdecl *)(const X3DAUDIO_HANDLE instance, const X3DAUDIO_LISTENER *listener,
                                            const X3DAUDIO_EMITTER *emitter, uint32_t flags,
                                            X3DAUDIO_DSP_SETTINGS *settings);

}  // namespace Nimbal
