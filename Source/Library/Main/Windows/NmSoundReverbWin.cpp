// The reverb environments of 3D sound: the 30 published guideline presets (as the DirectSound
// header spells them, fully wet) and XAudio2's conversion into its own parameter record.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cmath>

#include "NmSoundXAudio2Win.h"

namespace Nimbal {

namespace {

constexpr float kWet = 100.0f;

template <typename T>
T Clamp(T value, T low, T high)
{
    return value < low ? low : value > high ? high : value;
}

}  // namespace

const SOUND_REVERB_I3DL2 SoundReverbPresets[kSoundReverbPresetCount] = {
    {kWet, I3DL2_ENVIRONMENT_PRESET_FOREST},
    {kWet, I3DL2_ENVIRONMENT_PRESET_DEFAULT},
    {kWet, I3DL2_ENVIRONMENT_PRESET_GENERIC},
    {kWet, I3DL2_ENVIRONMENT_PRESET_PADDEDCELL},
    {kWet, I3DL2_ENVIRONMENT_PRESET_ROOM},
    {kWet, I3DL2_ENVIRONMENT_PRESET_BATHROOM},
    {kWet, I3DL2_ENVIRONMENT_PRESET_LIVINGROOM},
    {kWet, I3DL2_ENVIRONMENT_PRESET_STONEROOM},
    {kWet, I3DL2_ENVIRONMENT_PRESET_AUDITORIUM},
    {kWet, I3DL2_ENVIRONMENT_PRESET_CONCERTHALL},
    {kWet, I3DL2_ENVIRONMENT_PRESET_CAVE},
    {kWet, I3DL2_ENVIRONMENT_PRESET_ARENA},
    {kWet, I3DL2_ENVIRONMENT_PRESET_HANGAR},
    {kWet, I3DL2_ENVIRONMENT_PRESET_CARPETEDHALLWAY},
    {kWet, I3DL2_ENVIRONMENT_PRESET_HALLWAY},
    {kWet, I3DL2_ENVIRONMENT_PRESET_STONECORRIDOR},
    {kWet, I3DL2_ENVIRONMENT_PRESET_ALLEY},
    {kWet, I3DL2_ENVIRONMENT_PRESET_CITY},
    {kWet, I3DL2_ENVIRONMENT_PRESET_MOUNTAINS},
    {kWet, I3DL2_ENVIRONMENT_PRESET_QUARRY},
    {kWet, I3DL2_ENVIRONMENT_PRESET_PLAIN},
    {kWet, I3DL2_ENVIRONMENT_PRESET_PARKINGLOT},
    {kWet, I3DL2_ENVIRONMENT_PRESET_SEWERPIPE},
    {kWet, I3DL2_ENVIRONMENT_PRESET_UNDERWATER},
    {kWet, I3DL2_ENVIRONMENT_PRESET_SMALLROOM},
    {kWet, I3DL2_ENVIRONMENT_PRESET_MEDIUMROOM},
    {kWet, I3DL2_ENVIRONMENT_PRESET_LARGEROOM},
    {kWet, I3DL2_ENVIRONMENT_PRESET_MEDIUMHALL},
    {kWet, I3DL2_ENVIRONMENT_PRESET_LARGEHALL},
    {kWet, I3DL2_ENVIRONMENT_PRESET_PLATE},
};

void Sound_ConvertReverbI3DL2ToNative(const SOUND_REVERB_I3DL2 &in, SOUND_REVERB_NATIVE *out)
{
    SOUND_REVERB_NATIVE &n = *out;
    n.WetDryMix = Clamp(in.WetDryMix, 0.0f, 100.0f);
    // The guideline has no speaker placement or room size: XAudio2's defaults.
    n.RearDelay = 5;
    n.PositionLeft = 6;
    n.PositionRight = 6;
    n.PositionMatrixLeft = 27;
    n.PositionMatrixRight = 27;
    n.RoomSize = 100.0f;
    n.LowEQCutoff = 4;
    n.HighEQCutoff = 6;
    // Levels: 1/100 dB to dB.
    n.RoomFilterMain = Clamp(float(in.Room) / 100.0f, -100.0f, 0.0f);
    n.RoomFilterHF = Clamp(float(in.RoomHF) / 100.0f, -100.0f, 0.0f);
    n.ReflectionsGain = Clamp(float(in.Reflections) / 100.0f, -100.0f, 20.0f);
    n.ReverbGain = Clamp(float(in.Reverb) / 100.0f, -100.0f, 20.0f);
    // The high/low decay ratio becomes a cut of the band that decays faster, in 4 steps per
    // decade (index 8 is flat); a high band that rings longer lengthens the whole decay.
    const float ratio = in.DecayHFRatio > 0.0f ? in.DecayHFRatio : 0.1f;
    float decay = in.DecayTime;
    if (ratio >= 1.0f) {
        const int index = Clamp(int(-4.0 * std::log10(double(ratio))), -8, 0);
        n.LowEQGain = uint8_t(index + 8);
        n.HighEQGain = 8;
        decay *= ratio;
    } else {
        const int index = Clamp(int(4.0 * std::log10(double(ratio))), -8, 0);
        n.LowEQGain = 8;
        n.HighEQGain = uint8_t(index + 8);
    }
    n.DecayTime = decay > 0.1f ? decay : 0.1f;
    // Delays: seconds to whole milliseconds, inside the native limits.
    n.ReflectionsDelay = uint32_t(Clamp(in.ReflectionsDelay * 1000.0f, 1.0f, 299.0f));
    n.ReverbDelay = uint8_t(Clamp(in.ReverbDelay * 1000.0f, 0.0f, 85.0f));
    const uint8_t diffusion = uint8_t(Clamp(15.0f * in.Diffusion / 100.0f, 0.0f, 15.0f));
    n.EarlyDiffusion = diffusion;
    n.LateDiffusion = diffusion;
    n.Density = Clamp(in.Density, 0.0f, 100.0f);
    n.RoomFilterFreq = Clamp(in.HFReference, 20.0f, 20000.0f);
}

}  // namespace Nimbal
