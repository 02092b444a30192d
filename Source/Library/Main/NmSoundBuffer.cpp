// Engine sound buffers: the engine half of every buffer operation, the shared PCM blocks, and
// the creation of a sound handle's buffers. Outside engine-mixing mode each operation also
// calls its platform twin (Windows/NmSoundBufferWin.cpp).
#include "NmSoundBuffer.h"

#include <cmath>
#include <cstring>

#include "NmLog.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSound3D.h"
#include "NmSoundPlatform.h"

namespace Nimbal {

namespace {

// Checked on every call, so one buffer operation never mixes the engine path with the platform
// path.
bool EngineMixing()
{
    return Sound_IsSelfMixEnabled_Win() != 0;
}

uint8_t *Align16(uint8_t *p)
{
    // Rounds up to the next multiple of 16, so 0x1009 becomes 0x1010 and an aligned pointer stays
    // where it is.
    return reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
}

// 10^(level / 2000): the linear gain of a level in 1/100 dB, in single precision.
float LevelToGain(int level)
{
    // The same as 10^(level / 2000): -600 gives about 0.501.
    return std::pow(10.0f, float(level) / 100.0f / 20.0f);
}

}  // namespace

// ---- PCM blocks ----------------------------------------------------------------------------

SOUND_WAVE_DATA *Sound_AllocWaveData(int size, int wantConverted)
{
    if (size < 0)
        return nullptr;
    // The 16 spare bytes let Align16 move the data up to 15 bytes past the header. The optional
    // second area holds twice the size plus its own slack. For 1000 bytes without it, that is the
    // header plus 1016 bytes.
    uint64_t bytes = sizeof(SOUND_WAVE_DATA) + uint64_t(size) + 16;
    if (wantConverted)
        bytes += 2 * uint64_t(size) + 32;
    auto *wave = static_cast<SOUND_WAVE_DATA *>(NM_ALLOC(bytes));
    if (wave == nullptr)
        return nullptr;
    wave->data = Align16(reinterpret_cast<uint8_t *>(wave + 1));
    // The second area starts at the first 16-byte boundary after the PCM data.
    wave->converted = wantConverted ? Align16(wave->data + size) : nullptr;
    wave->size = size;
    // The caller holds the first reference; each share adds one and each release drops one.
    wave->refCount = 1;
    return wave;
}

SOUND_WAVE_DATA *Sound_ShareWaveData(SOUND_WAVE_DATA *wave)
{
    // Both holders then point at the same block.
    __atomic_add_fetch(&wave->refCount, 1, __ATOMIC_ACQ_REL);
    return wave;
}

void Sound_ReleaseWaveData(SOUND_WAVE_DATA *wave)
{
    // The block is freed by whichever holder drops the last reference; a null block is ignored.
    if (wave != nullptr && __atomic_sub_fetch(&wave->refCount, 1, __ATOMIC_ACQ_REL) == 0)
        NM_FREE(wave);
}

// ---- Buffers -------------------------------------------------------------------------------

int SoundBuf_Initialize(SOUND_BUFFER_DATA *buffer, int bytes, const WAVEFORMATEX *format,
                        SOUND_BUFFER_DATA *duplicate, int playableFlag, int streamFlag, int is3D)
{
    // A buffer must be released before it is initialized again.
    if (buffer->valid)
        return -1;
    // A copy needs a valid source. A fresh buffer needs a non-zero block alignment, because the
    // sample count is divided by it below.
    if (duplicate != nullptr ? !duplicate->valid : format->nBlockAlign == 0)
        return -1;
    buffer->playableFlag = playableFlag;
    buffer->streamFlag = streamFlag;
    buffer->is3D = is3D;
    buffer->wave = nullptr;
    std::memset(&buffer->pf, 0, sizeof(buffer->pf));
    buffer->tailState = 0;
    buffer->tailStamp = 0;
    if (EngineMixing()) {
        // A copy shares the source's PCM block rather than allocating one, so a source without a
        // block makes the copy fail.
        if (duplicate != nullptr)
            buffer->wave = duplicate->wave != nullptr ? Sound_ShareWaveData(duplicate->wave) : nullptr;
        else
            buffer->wave = Sound_AllocWaveData(bytes, 0);
        if (buffer->wave == nullptr)
            return -1;
    } else if (SoundBuf_CreateStage0_Win(buffer, bytes, format, duplicate, is3D) < 0) {
        return -1;
    }

    // The play state always starts from zero, even for a copy.
    buffer->playing = 0;
    buffer->playPosition = 0;
    buffer->position = 0;
    buffer->fracPosition = 0;
    buffer->resampling = 0;
    buffer->loop = 0;
    buffer->panGain = 0;
    buffer->volumeGain = 1.0f;
    buffer->startStampValid = 0;
    buffer->startStamp = 0;
    buffer->frequencyChanged = 0;
    buffer->inMixList = 0;
    buffer->mixDelay = 0;
    if (duplicate != nullptr) {
        buffer->pan = duplicate->pan;
        std::memcpy(buffer->volume, duplicate->volume, sizeof(buffer->volume));
        buffer->frequency = duplicate->frequency;
        buffer->sampleCount = duplicate->sampleCount;
        buffer->format = duplicate->format;
    } else {
        buffer->pan = 0;
        std::memset(buffer->volume, 0, sizeof(buffer->volume));
        // -1 means the format's own rate: GetFrequency reports nSamplesPerSec for it.
        buffer->frequency = -1;
        // For example, 4000 bytes of 4-byte frames give 1000 samples.
        buffer->sampleCount = bytes / format->nBlockAlign;
        buffer->format = *format;
    }
    if (is3D) {
        buffer->changed3D = 1;
        // If the platform's 3D stage fails, the platform buffer and the PCM reference taken above
        // are both undone, and the buffer stays invalid.
        if (!EngineMixing() && SoundBuf_CreateStage1_Win(buffer, duplicate) < 0) {
            SoundBuf_Release_Win(buffer);
            Sound_ReleaseWaveData(buffer->wave);
            buffer->wave = nullptr;
            return -1;
        }
        const SOUND_BUFFER_DATA *from = duplicate;
        const float front[3] = {0, 0, 1}, top[3] = {0, 1, 0}, zero[3] = {0, 0, 0};
        std::memcpy(buffer->position3D, from ? from->position3D : zero, sizeof(zero));
        std::memcpy(buffer->front3D, from ? from->front3D : front, sizeof(front));
        std::memcpy(buffer->top3D, from ? from->top3D : top, sizeof(top));
        std::memcpy(buffer->velocity3D, from ? from->velocity3D : zero, sizeof(zero));
        // The cone and the two radii are copied only from a source buffer.
        if (from) {
            std::memcpy(buffer->cone3D, from->cone3D, sizeof(buffer->cone3D));
            buffer->radius3D = from->radius3D;
            buffer->innerRadius3D = from->innerRadius3D;
        }
    }
    // Set last, so every failure path above leaves the buffer invalid.
    buffer->valid = 1;
    return 0;
}

int SoundBuf_Release(SOUND_BUFFER_DATA *buffer)
{
    if (!buffer->valid)
        return -1;
    if (buffer->wave != nullptr) {
        // Off the mixer's list before the PCM goes, so a pass never reads a freed block.
        NM_LOCK(&SoundMixerLock);
        if (buffer->inMixList) {
            buffer->inMixList = 0;
            SimpleList_Unlink(&buffer->mixLink);
        }
        buffer->playing = 0;
        NM_UNLOCK(&SoundMixerLock);
    }
    if (buffer->pf.platformBuffer != nullptr) {
        // Stops the platform buffer before releasing it.
        SoundBuf_Stop_Win(buffer, 0);
        SoundBuf_Release_Win(buffer);
    }
    // Drops this buffer's reference only; copies sharing the block keep it alive.
    Sound_ReleaseWaveData(buffer->wave);
    buffer->wave = nullptr;
    buffer->pf.platformBuffer = nullptr;
    buffer->valid = 0;
    return 0;
}

int SoundBuf_Play(SOUND_BUFFER_DATA *buffer, int loop)
{
    if (!buffer->valid)
        return -1;
    // Recorded on both paths, because GetPosition reads it to wrap the clock-based position.
    buffer->loop = loop;
    if (!EngineMixing())
        return SoundBuf_Play_Win(buffer, loop) < 0 ? -1 : 0;
    NM_LOCK(&SoundMixerLock);
    if (!buffer->inMixList) {
        buffer->inMixList = 1;
        // The start stamp is set only when the buffer joins the list. Playing a buffer that is
        // already listed keeps its old stamp.
        SimpleList_InsertAfter(&SelfMixList.Head, &buffer->mixLink, buffer);
        const double outRate = Sound_GetOutputFormat_Win().rate;
        if (outRate > 0) {
            const double delivered = double(SelfMixState.deliveredFrames);
            // The start is the output frames delivered so far, in this buffer's rate, minus its
            // current frame. With 48000 frames delivered at 48000 Hz, a 44100 Hz buffer at frame
            // 1000 gets 44100 − 1000 = 43100.
            buffer->startStamp =
                int64_t(std::trunc(delivered * double(buffer->format.nSamplesPerSec) / outRate)) - buffer->position;
            // With no known output rate, the stamp stays invalid and GetPosition reports
            // playPosition.
            buffer->startStampValid = 1;
        }
    }
    buffer->mixDelay = 0;
    buffer->playing = 1;
    NM_UNLOCK(&SoundMixerLock);
    return 0;
}

int SoundBuf_Stop(SOUND_BUFFER_DATA *buffer, int tailOff)
{
    if (!buffer->valid)
        return -1;
    // tailOff reaches only the platform stop; the engine path removes the buffer at once.
    if (!EngineMixing())
        return SoundBuf_Stop_Win(buffer, tailOff) < 0 ? -1 : 0;
    NM_LOCK(&SoundMixerLock);
    if (buffer->inMixList) {
        buffer->inMixList = 0;
        SimpleList_Unlink(&buffer->mixLink);
    }
    buffer->playing = 0;
    NM_UNLOCK(&SoundMixerLock);
    return 0;
}

int SoundBuf_IsPlaying(SOUND_BUFFER_DATA *buffer)
{
    if (!buffer->valid)
        return -1;
    if (!EngineMixing())
        return SoundBuf_IsPlaying_Win(buffer);
    // Read atomically and without the mixer lock.
    return __atomic_load_n(&buffer->playing, __ATOMIC_ACQUIRE) ? 1 : 0;
}

int SoundBuf_GetPosition(SOUND_BUFFER_DATA *buffer, int *playOffset, int *writeOffset)
{
    if (!buffer->valid)
        return -1;
    const int align = buffer->format.nBlockAlign;
    if (!EngineMixing()) {
        int play = 0, write = 0;
        const int result = SoundBuf_GetPosition_Win(buffer, &play, &write);
        if (result < 0)
            return -1;
        // A result of 2 from the platform means it has no position, so both offsets come from the
        // engine's playPosition.
        if (result == 2)
            play = write = buffer->playPosition * align;
        if (playOffset)
            *playOffset = play;
        if (writeOffset)
            *writeOffset = write;
        return 0;
    }
    // The device clock is read first: it is a system call and the mixer waits on this lock.
    uint64_t devicePosition = 0, clockFrequency = 0;
    const bool haveClock = Sound_GetTotalPlayedSamples_Win(&devicePosition, &clockFrequency) == 0 && clockFrequency > 0;
    NM_LOCK(&SoundMixerLock);
    const int rate = int(buffer->format.nSamplesPerSec);
    int play = buffer->playPosition * align;
    // The clock is trusted only while the buffer plays at its format's rate with a stamp from
    // Play. Otherwise the mixer's playPosition stands.
    if (buffer->playing && buffer->startStampValid && !buffer->frequencyChanged &&
        (buffer->frequency == -1 || buffer->frequency == 0 || buffer->frequency == rate) && haveClock &&
        buffer->sampleCount > 0) {
        // The device clock is converted to frames at the buffer's rate. For example, 96000 ticks
        // at 48000 per second at 44100 Hz give 88200. Against stamp 43100 that is 45100 frames in,
        // so a 44100-frame looping buffer reports frame 1000 and a non-looping one reports its
        // end.
        const int64_t d = int64_t(std::trunc(double(rate) * double(devicePosition) / double(clockFrequency)));
        if (d < buffer->startStamp) {
            play = 0;
        } else {
            const int64_t e = d - buffer->startStamp;
            if (e < buffer->sampleCount)
                play = int(e) * align;
            else
                play = (buffer->loop ? int(e % buffer->sampleCount) : buffer->sampleCount) * align;
        }
    }
    const int write = buffer->playPosition * align;
    NM_UNLOCK(&SoundMixerLock);
    if (playOffset)
        *playOffset = play;
    if (writeOffset)
        *writeOffset = write;
    return 0;
}

int SoundBuf_SetPosition(SOUND_BUFFER_DATA *buffer, int offset)
{
    if (!buffer->valid || offset < 0)
        return -1;
    // The offset rounds down to a whole frame, so with 4-byte frames 4003 becomes 1000. A frame at
    // or past the end is rejected.
    const int frame = offset / buffer->format.nBlockAlign;
    if (frame >= buffer->sampleCount)
        return -1;
    if (!EngineMixing())
        return SoundBuf_SetPosition_Win(buffer, frame * buffer->format.nBlockAlign) < 0 ? -1 : 0;
    NM_LOCK(&SoundMixerLock);
    buffer->playPosition = buffer->position = frame;
    buffer->fracPosition = frame;
    // Resampling stops only at the native rate, because any other rate still needs the fractional
    // position reset just above.
    if (buffer->frequency == -1 || buffer->frequency == int(buffer->format.nSamplesPerSec))
        buffer->resampling = 0;
    // A moved position makes the start stamp meaningless, so GetPosition falls back to
    // playPosition until Play stamps again.
    buffer->startStampValid = 0;
    NM_UNLOCK(&SoundMixerLock);
    return 0;
}

int SoundBuf_SetFrequency(SOUND_BUFFER_DATA *buffer, int hz)
{
    if (!buffer->valid)
        return -1;
    // Under the mixer's lock: the pass reads the frequency and moves the fractional position.
    NM_LOCK(&SoundMixerLock);
    // Zero or a negative rate means the format's own rate.
    buffer->frequency = hz > 0 ? hz : -1;
    if (buffer->frequency > 0 && buffer->frequency != int(buffer->format.nSamplesPerSec)) {
        buffer->resampling = 1;
        // Resampling starts from the current whole frame.
        buffer->fracPosition = buffer->position;
    } else if (std::fabs(buffer->fracPosition - buffer->position) < 0.0001) {
        buffer->resampling = 0;
    }
    // While this is set, GetPosition stops using the device clock.
    buffer->frequencyChanged = 1;
    NM_UNLOCK(&SoundMixerLock);
    if (!EngineMixing())
        return SoundBuf_SetFrequency_Win(buffer, hz) < 0 ? -1 : 0;
    return 0;
}

int SoundBuf_GetFrequency(SOUND_BUFFER_DATA *buffer)
{
    if (!buffer->valid)
        return -1;
    if (!EngineMixing()) {
        int frequency = 0;
        const int result = SoundBuf_GetFrequency_Win(buffer, &frequency);
        if (result < 0)
            return -1;
        // A platform result of 0 gives its rate; any other non-negative result falls back to the
        // engine's value.
        if (result == 0)
            return frequency;
    }
    return buffer->frequency > 0 ? buffer->frequency : int(buffer->format.nSamplesPerSec);
}

int SoundBuf_SetPan(SOUND_BUFFER_DATA *buffer, int pan)
{
    if (!buffer->valid)
        return -1;
    // Clamped to ±10000, the range RefreshVolume maps to full left or full right.
    buffer->pan = pan > 10000 ? 10000 : pan < -10000 ? -10000 : pan;
    return SoundBuf_RefreshVolume(buffer);
}

int SoundBuf_SetVolume(SOUND_BUFFER_DATA *buffer, int channel, int level)
{
    // Only channels 0 to 7 are accepted.
    if (!buffer->valid || channel < 0 || channel > 7)
        return -1;
    buffer->volume[channel] = level;
    return SoundBuf_RefreshVolume(buffer);
}

int SoundBuf_RefreshVolume(SOUND_BUFFER_DATA *buffer)
{
    if (!buffer->valid)
        return -1;
    if (!EngineMixing())
        return SoundBuf_RefreshVolume_Win(buffer) < 0 ? -1 : 0;
    // Only channel 0's level counts; a level above 0 gives a gain above 1 (the limiter
    // catches what clips). A 3D buffer plays at the level and pan its position gives.
    int level = buffer->volume[0];
    int pan = buffer->pan;
    if (buffer->is3D)
        Sound_Combine3DLevels(buffer, &level, &pan);
    // A level of -10000 or lower mutes the buffer.
    buffer->volumeGain = level <= -10000 ? 0.0f : LevelToGain(level);
    if (pan <= -10000) {
        buffer->panGain = -1.0f;
    } else if (pan >= 10000) {
        buffer->panGain = 1.0f;
    } else if (pan == 0) {
        buffer->panGain = 0.0f;
    } else {
        // The pan's size is read as the drop of the far side. A pan of 602 gives t ≈ 0.5 and
        // panGain 0.5; negative pans mirror this.
        const float t = LevelToGain(-(pan < 0 ? -pan : pan));
        buffer->panGain = pan > 0 ? 1.0f - t : -(1.0f - t);
    }
    return 0;
}

int SoundBuf_Lock(SOUND_BUFFER_DATA *buffer, int offset, int bytes, void **part1, int *bytes1, void **part2,
                  int *bytes2)
{
    if (!buffer->valid || offset < 0 || bytes < 0)
        return -1;
    if (!EngineMixing()) {
        const int result = SoundBuf_Lock_Win(buffer, offset, bytes, part1, bytes1, part2, bytes2);
        // Only a result of 2 sends the lock to the engine's own PCM block.
        if (result != 2)
            return result < 0 ? -1 : 0;
    }
    SOUND_WAVE_DATA *wave = buffer->wave;
    if (wave == nullptr || offset > wave->size || bytes > wave->size)
        return -1;
    // The range wraps to the block's start. With size 4000, offset 3000 and 2000 bytes, part1 gets
    // 1000 bytes at data + 3000 and part2 gets 1000 bytes at data.
    const int first = bytes < wave->size - offset ? bytes : wave->size - offset;
    *part1 = wave->data + offset;
    *bytes1 = first;
    *part2 = first < bytes ? wave->data : nullptr;
    *bytes2 = bytes - first;
    return 0;
}

int SoundBuf_Unlock(SOUND_BUFFER_DATA *buffer, void *part1, int bytes1, void *part2, int bytes2)
{
    if (!buffer->valid)
        return -1;
    if (EngineMixing())
        return 0;
    return SoundBuf_Unlock_Win(buffer, part1, bytes1, part2, bytes2) < 0 ? -1 : 0;
}

// ---- A sound handle's buffers --------------------------------------------------------------

namespace {

void FillSilence(SOUND_BUFFER_DATA *buffer, int bytes)
{
    void *part1 = nullptr, *part2 = nullptr;
    int bytes1 = 0, bytes2 = 0;
    // Locks the whole buffer from offset 0, so part1 covers it and only part1 is filled.
    if (SoundBuf_Lock(buffer, 0, bytes, &part1, &bytes1, &part2, &bytes2) != 0)
        return;
    // 8-bit data is written as 127, as the stream writes its silence.
    std::memset(part1, buffer->format.wBitsPerSample == 8 ? 127 : 0, size_t(bytes1));
    SoundBuf_Unlock(buffer, part1, bytes1, part2, bytes2);
}

}  // namespace

int Sound_CreateHandleBuffers(const WAVEFORMATEX *format, int bytes, int kind, int count, int handle,
                              int sourceHandle, int noWait)
{
    SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle, noWait);
    if (sound == nullptr)
        return -1;
    SOUND_HANDLE_DATA *source = nullptr;
    // A source handle supplies the format and PCM size, and it cannot be used for a stream.
    if (sourceHandle != -1) {
        source = Sound_CheckHandle(sourceHandle, noWait);
        if (source == nullptr || kind == 1)
            return -1;
        format = &source->Format;
        bytes = source->PcmSize;
    }

    if (kind == 1) {
        // A stream handle gets one buffer, playable and flagged as a stream.
        if (SoundBuf_Initialize(&sound->Buffers[0], bytes, format, nullptr, 1, 1, sound->Is3D) != 0) {
            Log_AddUtf16(L"ストリーム風サウンドバッファの作成に失敗しました\n");
            return -1;
        }
        // The ring's memory comes uncleared: what the refill has not written yet (an underrun,
        // a stall) is heard as silence, not as whatever the memory held before.
        FillSilence(&sound->Buffers[0], bytes);
        sound->BufferCount = 1;
    } else {
        int made = 0;
        for (int i = 0; i < count && i < kSoundMaxBuffers; i++) {
            SOUND_BUFFER_DATA *buffer = &sound->Buffers[i];
            // The first buffer copies the source's first buffer, and later ones copy this handle's
            // first buffer, sharing its PCM.
            SOUND_BUFFER_DATA *duplicate = source ? &source->Buffers[0] : i > 0 ? &sound->Buffers[0] : nullptr;
            bool ok = duplicate != nullptr && SoundBuf_Initialize(buffer, bytes, format, duplicate, duplicate->playableFlag,
                                                                  duplicate->streamFlag, sound->Is3D) == 0;
            // If the first buffer cannot be a copy, a fresh non-stream buffer is made; its failure
            // fails the whole call.
            if (!ok && i == 0) {
                if (SoundBuf_Initialize(buffer, bytes, format, nullptr, 1, 0, sound->Is3D) != 0) {
                    Log_AddUtf16(L"DirectSoundBuffer の作成に失敗しました\n");
                    return -1;
                }
            } else if (!ok) {
                // The handle keeps the buffers it has: fewer overlapping copies, still a sound.
                break;
            }
            sound->Paused[i] = 0;
            sound->WasPlaying[i] = 0;
            made++;
        }
        // The count is capped by kSoundMaxBuffers and can end below the number requested.
        sound->BufferCount = made;
    }
    sound->StreamFlag = kind;
    // A stream handle joins the stream list at most once, under its lock.
    if (kind == 1) {
        NM_LOCK(&SoundState.StreamLock);
        if (!sound->InStreamList) {
            HandleList_InsertAfter(&SoundState.StreamList.Head, &sound->StreamLink, handle, sound);
            sound->InStreamList = 1;
        }
        NM_UNLOCK(&SoundState.StreamLock);
    }
    return 0;
}

}  // namespace Nimbal
