// The engine's 3D sound law and the 3D setters of the engine sound buffer.
#include "NmSound3D.h"

#include <cmath>
#include <cstring>

#include "NmSound.h"
#include "NmSoundPlatform.h"

namespace Nimbal {

// The one listener the engine's 3D law uses: SoundBuf_Refresh3DEngine passes it to
// Sound_Compute3DLevels, and Sound_Set3DListenerDefaults fills it.
SOUND_3D_LISTENER Sound3DListener;

namespace {

constexpr float kPi = 3.14159265f;
// A 3D position never pans fully to one side.
constexpr float kMaxPan3D = 0.8f;

float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Turns a level in 1/100 dB into a linear gain, and treats -10000 or lower as silence: -2000 gives
// 10^-1 = 0.1.
float LevelGain(int level)
{
    return level <= -10000 ? 0.0f : std::pow(10.0f, float(level) / 2000.0f);
}

// The level in 1/100 dB of a gain ratio, within -10000..0.
int RatioLevel(float ratio)
{
    // The negated test also sends NaN to -10000.
    if (!(ratio > 0.0f))
        return -10000;
    // For a ratio of 0.5, log10 gives -0.30103, times 2000 is -602.06, which rounds to -602.
    const long level = std::lround(2000.0 * std::log10(double(ratio)));
    return level < -10000 ? -10000 : level > 0 ? 0 : int(level);
}

// Counts as unchanged only if every component is within 0.001 of the stored one; a NaN on either
// side counts as changed.
bool Unchanged(const float *stored, const float *values, int count)
{
    for (int i = 0; i < count; i++)
        if (!(std::fabs(values[i] - stored[i]) < 0.001f))
            return false;
    return true;
}

// The common path of the three setters.
template <typename Twin>
int Set3D(SOUND_BUFFER_DATA *buffer, float *stored, const float *values, int count, Twin twin)
{
    // Returns -1 for an invalid buffer or one created without 3D.
    if (!buffer->valid || !buffer->is3D)
        return -1;
    // A change below the tolerance skips the store, the platform call and the refresh, and still
    // reports success.
    if (Unchanged(stored, values, count))
        return 0;
    std::memcpy(stored, values, sizeof(float) * size_t(count));
    twin();
    // This marks the new values as not yet applied, and only a successful refresh of a playing
    // buffer clears the mark. A stopped buffer keeps it set.
    buffer->changed3D = 1;
    // With engine mixing the engine's own flag is read; otherwise the platform is asked whether
    // the buffer plays.
    const bool playing =
        Sound_IsSelfMixEnabled_Win() ? buffer->playing != 0 : SoundBuf_IsPlaying_Win(buffer) == 1;
    if (playing && SoundBuf_Refresh3DParams_Win(buffer) == 0)
        buffer->changed3D = 0;
    return 0;
}

}  // namespace

void Sound_Set3DListenerDefaults()
{
    SOUND_3D_LISTENER &l = Sound3DListener;
    // Zeroes the listener, so it sits at the origin, before the axes and cone are set.
    std::memset(&l, 0, sizeof(l));
    l.front[2] = 1.0f;
    l.right[0] = 1.0f;
    // 5π/6 and 11π/6 are 150° and 330°, compared with the doubled angle computed below.
    l.coneInnerAngle = kPi * 5.0f / 6.0f;
    l.coneOuterAngle = kPi * 11.0f / 6.0f;
    l.coneInnerVolume = 1.0f;
    l.coneOuterVolume = 0.75f;
}

void Sound_Compute3DLevels(const SOUND_3D_LISTENER &listener, const float position[3], float radius, float *volume3D,
                           float *pan3D)
{
    float d[3];
    for (int i = 0; i < 3; i++)
        d[i] = position[i] - listener.position[i];
    float distance = std::sqrt(Dot(d, d));
    // The floor keeps the division into the unit direction finite, and it also catches NaN. An
    // emitter exactly at the listener gets an arbitrary direction scaled by that floor.
    if (!(distance >= 1e-13f))
        distance = 1e-13f;
    // The gain falls linearly to the radius. With radius 10 and distance 4 it is 0.6, and at or
    // past the radius it is 0. A zero or negative radius always gives 0.
    const float attenuation = distance <= radius ? 1.0f - distance / radius : 0.0f;
    const float n[3] = {d[0] / distance, d[1] / distance, d[2] / distance};
    // Rounding can take the cosine a hair past ±1, where acos has no value.
    float cosine = Dot(listener.front, n);
    cosine = cosine > 1.0f ? 1.0f : cosine < -1.0f ? -1.0f : cosine;
    // The doubled angle is compared with the cone angles. An emitter directly behind has cosine
    // -1, so the angle is 2π, which is past the outer angle.
    const float angle = 2.0f * std::acos(cosine);
    const float inner = listener.coneInnerAngle, outer = listener.coneOuterAngle;
    float cone;
    // With the defaults, an emitter square to the front has angle π. That gives 1 + (π − 5π/6)/π ×
    // (0.75 − 1) ≈ 0.958. A cone whose outer angle does not exceed its inner one uses the inner
    // volume between them.
    if (angle < inner)
        cone = listener.coneInnerVolume;
    else if (angle > outer || outer <= inner)
        cone = angle > outer ? listener.coneOuterVolume : listener.coneInnerVolume;
    else
        cone = listener.coneInnerVolume +
               (angle - inner) / (outer - inner) * (listener.coneOuterVolume - listener.coneInnerVolume);
    *volume3D = cone * attenuation;
    // The pan is the direction's projection onto the listener's right axis, so +x is heard on the
    // right, limited to ±0.8.
    const float pan = Dot(listener.right, n);
    *pan3D = pan > kMaxPan3D ? kMaxPan3D : pan < -kMaxPan3D ? -kMaxPan3D : pan;
}

void Sound_Combine3DLevels(const SOUND_BUFFER_DATA *buffer, int *level, int *pan)
{
    // Starts from the gains of the buffer's channel 0 and channel 1 levels.
    float left = LevelGain(buffer->volume[0]);
    float right = LevelGain(buffer->volume[1]);
    // A sound on the right quietens the left side, as a positive pan does.
    if (buffer->pan3D > 0)
        left *= 1.0f - buffer->pan3D;
    else if (buffer->pan3D < 0)
        right *= 1.0f + buffer->pan3D;
    left *= buffer->volume3D;
    right *= buffer->volume3D;
    // The level follows the louder side, and the pan is the other side's drop below it. For
    // example, 0 dB on both channels with pan3D 0.5 gives left 0.5 and right 1, so the level is 0
    // and the pan is −RatioLevel(0.5) = 602.
    const float louder = left > right ? left : right;
    *level = RatioLevel(louder);
    if (!(louder > 0.0f) || left == right)
        *pan = 0;
    else if (left > right)
        *pan = RatioLevel(right / left);
    else
        *pan = -RatioLevel(left / right);
}

int SoundBuf_Refresh3DEngine(SOUND_BUFFER_DATA *buffer)
{
    // Uses the shared listener with the buffer's stored position and radius. The position and
    // radius setters store values but do not call this themselves.
    Sound_Compute3DLevels(Sound3DListener, buffer->position3D, buffer->radius3D, &buffer->volume3D, &buffer->pan3D);
    // Returns 0 whatever the volume refresh returned.
    SoundBuf_RefreshVolume(buffer);
    return 0;
}

// ---- The 3D setters ------------------------------------------------------------------------

int SoundBuf_Set3DPosition(SOUND_BUFFER_DATA *buffer, float x, float y, float z)
{
    const float values[3] = {x, y, z};
    // Each setter stores into the buffer's own field through Set3D, which calls the platform twin
    // only when a value changed.
    return Set3D(buffer, buffer->position3D, values, 3, [&] { SoundBuf_Set3DPosition_Win(buffer, x, y, z); });
}

int SoundBuf_Set3DVelocity(SOUND_BUFFER_DATA *buffer, float x, float y, float z)
{
    const float values[3] = {x, y, z};
    // Stored and passed to the platform only; Sound_Compute3DLevels does not read velocity.
    return Set3D(buffer, buffer->velocity3D, values, 3, [&] { SoundBuf_Set3DVelocity_Win(buffer, x, y, z); });
}

int SoundBuf_Set3DRadius(SOUND_BUFFER_DATA *buffer, float radius)
{
    return Set3D(buffer, &buffer->radius3D, &radius, 1, [&] { SoundBuf_Set3DRadius_Win(buffer, radius); });
}

}  // namespace Nimbal
