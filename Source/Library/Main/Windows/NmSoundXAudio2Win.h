// XAudio2 output internals: the reverb preset records and their conversion, and the voice
// feeding steps, declared for the output's sources and its tests. Declarations only: the
// XAudio2 interfaces stay inside the output's own sources.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Nimbal {

struct SOUND_BUFFER_DATA;

#pragma pack(push, 1)

// A reverb environment in the interactive 3D audio guideline's terms: levels in 1/100 dB,
// times in seconds, diffusion and density in percent.
struct SOUND_REVERB_I3DL2
{
    float WetDryMix;           // percent of the output that is reverb
    int32_t Room;              // -10000..0
    int32_t RoomHF;            // -10000..0
    float RoomRolloffFactor;   // 0..10
    float DecayTime;           // 0.1..20 s
    float DecayHFRatio;        // 0.1..2
    int32_t Reflections;       // -10000..1000
    float ReflectionsDelay;    // 0..0.3 s
    int32_t Reverb;            // -10000..2000
    float ReverbDelay;         // 0..0.1 s
    float Diffusion;           // 0..100
    float Density;             // 0..100
    float HFReference;         // 20..20000 Hz
};

// XAudio2's own reverb parameter record (the same for 2.7 and 2.8): gains in dB, delays in
// milliseconds, the equaliser as table indices.
struct SOUND_REVERB_NATIVE
{
    float WetDryMix;           // 0..100
    uint32_t ReflectionsDelay; // 0..300 ms
    uint8_t ReverbDelay;       // 0..85 ms
    uint8_t RearDelay;         // 0..5 ms
    uint8_t PositionLeft;      // 0..30
    uint8_t PositionRight;     // 0..30
    uint8_t PositionMatrixLeft;   // 0..30
    uint8_t PositionMatrixRight;  // 0..30
    uint8_t EarlyDiffusion;    // 0..15
    uint8_t LateDiffusion;     // 0..15
    uint8_t LowEQGain;         // 0..12
    uint8_t LowEQCutoff;       // 0..9
    uint8_t HighEQGain;        // 0..8
    uint8_t HighEQCutoff;      // 0..14
    float RoomFilterFreq;      // 20..20000 Hz
    float RoomFilterMain;      // -100..0 dB
    float RoomFilterHF;        // -100..0 dB
    float ReflectionsGain;     // -100..20 dB
    float ReverbGain;          // -100..20 dB
    float DecayTime;           // 0.1 s and up
    float Density;             // 0..100
    float RoomSize;            // 1..100
};

#pragma pack(pop)

static_assert(sizeof(SOUND_REVERB_I3DL2) == 52, "the guideline record is 52 bytes");
static_assert(sizeof(SOUND_REVERB_NATIVE) == 52, "XAudio2 reads 52 bytes of reverb parameters");

// The 30 environments, FOREST first (index 0), then DEFAULT, GENERIC, PADDEDCELL, ... PLATE.
constexpr int kSoundReverbPresetCount = 30;
extern const SOUND_REVERB_I3DL2 SoundReverbPresets[kSoundReverbPresetCount];

// XAudio2's conversion of a guideline record into its own, every field within its range.
void Sound_ConvertReverbI3DL2ToNative(const SOUND_REVERB_I3DL2 &in, SOUND_REVERB_NATIVE *out);
// The converted table of the open XAudio2 output; null before a start-up converted it.
const SOUND_REVERB_NATIVE *Sound_GetNativeReverbPresets_Win();

// The voice callback's steps, on XAudio2's processing thread. Feeding submits the buffer's
// PCM (its two-channel copy for mono data) from `position` in chunks of rate / 60 frames until
// bytesRequired bytes are queued: a looping buffer wraps to its start, a one-shot buffer stops
// at its end. It always advances (a request below one frame gets one frame) and never keeps
// more than a voice's 64 submissions queued.
void SoundBuf_FeedVoice_Win(SOUND_BUFFER_DATA *buffer, uint32_t bytesRequired);
// A submission ended: the writers' cursor moves up to the feeder's.
void SoundBuf_VoiceBufferEnd_Win(SOUND_BUFFER_DATA *buffer);
// One reverb-tail step at millisecond count now (the step the sound thread runs for every 3D
// buffer): 0 while the reverb must stay on, -1 when the buffer needs no more attention.
int SoundBuf_ReverbTailStepAt_Win(SOUND_BUFFER_DATA *buffer, int now);

// How long a stopped 3D buffer's reverb keeps ringing.
constexpr uint32_t kSoundReverbTailMs = 3000;

}  // namespace Nimbal
