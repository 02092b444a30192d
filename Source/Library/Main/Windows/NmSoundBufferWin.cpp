// The platform twins of the engine sound buffer: each hands the buffer to the open output's
// buffer back end (DirectSound's secondary buffers or XAudio2's voices). A buffer without a
// platform object, or an output without such buffers, fails with -1. The 3D emitter record is
// the same on both outputs and is kept here.
#include "NmSoundBuffer.h"
#include "NmSoundWin.h"

#include <cstring>

#include "NmSound3D.h"

namespace Nimbal {

namespace {

// The distance curves of a 3D emitter (distances are fractions of its audible radius). The
// 3D library only reads them.
X3DAUDIO_DISTANCE_CURVE_POINT kVolumePoints[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
// Each point is a distance, as a fraction of the radius, and a gain: the low-frequency part is
// full at the emitter and gone by a quarter of the radius.
X3DAUDIO_DISTANCE_CURVE_POINT kLfePoints[] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
// Reverb is sent at half level at the emitter, rises to full at three quarters of the radius and
// is gone at its edge.
X3DAUDIO_DISTANCE_CURVE_POINT kReverbPoints[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
// Each count must match its point array, since the 3D library reads that many points.
X3DAUDIO_DISTANCE_CURVE kVolumeCurve = {kVolumePoints, 2};
X3DAUDIO_DISTANCE_CURVE kLfeCurve = {kLfePoints, 3};
X3DAUDIO_DISTANCE_CURVE kReverbCurve = {kReverbPoints, 3};

// Runs call on the open output's buffer back end, giving its result. Without a back end, or
// without a platform object when needObject is set, the answer is -1.
template <typename Call>
int WithBackend(SOUND_BUFFER_DATA *buffer, bool needObject, Call call)
{
    const SOUND_BUFFER_BACKEND *backend = Sound_GetBufferBackend_Win();
    if (backend == nullptr || (needObject && buffer->pf.platformBuffer == nullptr))
        return -1;
    return call(*backend);
}

}  // namespace

int SoundBuf_IsUsable_Win(SOUND_BUFFER_DATA *buffer)
{
    // Only asks whether a platform object exists; the back end is not consulted.
    return buffer->pf.platformBuffer != nullptr ? 1 : 0;
}

int SoundBuf_IsPlaying_Win(SOUND_BUFFER_DATA *buffer)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.IsPlaying(buffer); });
}

int SoundBuf_GetPosition_Win(SOUND_BUFFER_DATA *buffer, int *playOffset, int *writeOffset)
{
    return WithBackend(buffer, true,
                       [&](const SOUND_BUFFER_BACKEND &b) { return b.GetPosition(buffer, playOffset, writeOffset); });
}

int SoundBuf_GetFrequency_Win(SOUND_BUFFER_DATA *buffer, int *frequency)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.GetFrequency(buffer, frequency); });
}

int SoundBuf_CreateStage0_Win(SOUND_BUFFER_DATA *buffer, int bytes, const WAVEFORMATEX *format,
                              SOUND_BUFFER_DATA *duplicate, int is3D)
{
    // needObject is false because this stage is the one that makes the platform object, so the
    // buffer has none yet.
    return WithBackend(buffer, false, [&](const SOUND_BUFFER_BACKEND &b) {
        return b.CreateStage0(buffer, bytes, format, duplicate, is3D);
    });
}

int SoundBuf_CreateStage1_Win(SOUND_BUFFER_DATA *buffer, SOUND_BUFFER_DATA *duplicate)
{
    SOUND_BUFFER_PF &pf = buffer->pf;
    // The emitter and cone are copied by value. The pointers are set below so that the copy refers
    // to its own cone and azimuths, not its source's.
    if (duplicate != nullptr) {
        // The copy hears as its source does, through a cone and azimuths of its own.
        pf.emitter = duplicate->pf.emitter;
        pf.emitterCone = duplicate->pf.emitterCone;
    } else {
        // Both cone angles are 0, so every direction lies outside the cone and the outer values of
        // 1 apply: no direction is quieter than another.
        pf.emitterCone = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
        X3DAUDIO_EMITTER &e = pf.emitter;
        // Zeroing first leaves position, velocity and every field not set below at zero.
        std::memset(&e, 0, sizeof(e));
        e.OrientFront = {0.0f, 0.0f, 1.0f};
        e.OrientTop = {0.0f, 1.0f, 0.0f};
        e.InnerRadius = 2.0f;
        // A quarter turn of π, in radians (45 degrees).
        e.InnerRadiusAngle = 0.7853982f;
        // Uses the buffer's format, so the format must be set before this stage runs.
        e.ChannelCount = buffer->format.nChannels;
        e.ChannelRadius = 0.1f;
        e.pVolumeCurve = &kVolumeCurve;
        e.pLFECurve = &kLfeCurve;
        e.pReverbCurve = &kReverbCurve;
        // The curves' distances scale by this: volume reaches zero at 14 units and the
        // low-frequency part at 3.5.
        e.CurveDistanceScaler = 14.0f;
        e.DopplerScaler = 1.0f;
    }
    // Cleared on both paths, so every channel starts at azimuth 0.
    std::memset(pf.channelAzimuths, 0, sizeof(pf.channelAzimuths));
    pf.emitter.pCone = &pf.emitterCone;
    pf.emitter.pChannelAzimuths = pf.channelAzimuths;
    const X3DAUDIO_CONE &cone = pf.emitterCone;
    // The engine's copy of the cone, in the first four fields' order, so it can report them.
    buffer->cone3D[0] = cone.InnerAngle;
    buffer->cone3D[1] = cone.OuterAngle;
    buffer->cone3D[2] = cone.InnerVolume;
    buffer->cone3D[3] = cone.OuterVolume;
    buffer->radius3D = pf.emitter.CurveDistanceScaler;
    buffer->innerRadius3D = 2.0f;
    // The emitter is set up before the back end's stage runs, and it stays set even when that
    // stage fails with -1.
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.CreateStage1(buffer, duplicate); });
}

int SoundBuf_Lock_Win(SOUND_BUFFER_DATA *buffer, int offset, int bytes, void **part1, int *bytes1, void **part2,
                      int *bytes2)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) {
        return b.Lock(buffer, offset, bytes, part1, bytes1, part2, bytes2);
    });
}

int SoundBuf_Unlock_Win(SOUND_BUFFER_DATA *buffer, void *part1, int bytes1, void *part2, int bytes2)
{
    return WithBackend(buffer, true,
                       [&](const SOUND_BUFFER_BACKEND &b) { return b.Unlock(buffer, part1, bytes1, part2, bytes2); });
}

int SoundBuf_Play_Win(SOUND_BUFFER_DATA *buffer, int loop)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.Play(buffer, loop); });
}

int SoundBuf_Stop_Win(SOUND_BUFFER_DATA *buffer, int tailOff)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.Stop(buffer, tailOff); });
}

int SoundBuf_SetPosition_Win(SOUND_BUFFER_DATA *buffer, int offset)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.SetPosition(buffer, offset); });
}

int SoundBuf_SetFrequency_Win(SOUND_BUFFER_DATA *buffer, int hz)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.SetFrequency(buffer, hz); });
}

int SoundBuf_RefreshVolume_Win(SOUND_BUFFER_DATA *buffer)
{
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.RefreshVolume(buffer); });
}

int SoundBuf_Set3DPosition_Win(SOUND_BUFFER_DATA *buffer, float x, float y, float z)
{
    // The 3D setters only write the emitter. They always return 0 and need no back end; the values
    // are used when the 3D parameters are next refreshed.
    buffer->pf.emitter.Position = {x, y, z};
    return 0;
}

int SoundBuf_Set3DVelocity_Win(SOUND_BUFFER_DATA *buffer, float x, float y, float z)
{
    buffer->pf.emitter.Velocity = {x, y, z};
    return 0;
}

int SoundBuf_Set3DRadius_Win(SOUND_BUFFER_DATA *buffer, float radius)
{
    // The radius scales all three curves: at 20 the low-frequency part ends at 5 units.
    buffer->pf.emitter.CurveDistanceScaler = radius;
    return 0;
}

int SoundBuf_Refresh3DParams_Win(SOUND_BUFFER_DATA *buffer)
{
    // Engine mixing has no buffer back end: the engine's own law serves it.
    const SOUND_BUFFER_BACKEND *backend = Sound_GetBufferBackend_Win();
    // A buffer without a platform object is also handed to the engine's law.
    if (backend == nullptr || buffer->pf.platformBuffer == nullptr)
        return SoundBuf_Refresh3DEngine(buffer);
    return backend->Refresh3D(buffer);
}

int SoundBuf_ReverbTailStep_Win(SOUND_BUFFER_DATA *buffer)
{
    const SOUND_BUFFER_BACKEND *backend = Sound_GetBufferBackend_Win();
    // With no back end or no platform object, the answer is 1 and nothing is called.
    return backend != nullptr && buffer->pf.platformBuffer != nullptr ? backend->ReverbTailStep(buffer) : 1;
}

int SoundBuf_Release_Win(SOUND_BUFFER_DATA *buffer)
{
    // Without a platform object this gives -1 and the back end is not called.
    return WithBackend(buffer, true, [&](const SOUND_BUFFER_BACKEND &b) { return b.Release(buffer); });
}

}  // namespace Nimbal
