// The engine mixer: sums every playing engine-mixed buffer into a work buffer with its gains,
// resampling, looping or ending each one, runs a peak limiter over the sum and converts it
// into the output's format. It runs on the output's own thread (WASAPI's render thread) and
// holds SoundMixerLock for the whole pass.
//
// One template mixes a buffer; its instantiations over sample width, mono or more channels,
// float or integer work values and direct or resampled reading form a compile-time table.
#include "NmSoundBuffer.h"

#include <cmath>
#include <cstring>

#include "NmLog.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundPlatform.h"

namespace Nimbal {

SELF_MIX_STATE SelfMixState;
SOUND_MIX_LIST SelfMixList;
CRIT_SECTION SoundMixerLock;

namespace {

// ---- Samples: the first two channels of a frame as 16-bit values ---------------------------

// 8-bit samples map through the engine's table (unsigned, 128 is silence).
struct Pcm8
{
    static constexpr int Bytes = 1;
    static int Read(const uint8_t *p) { return SoundState.Byte8Table[p[0]]; }
};
struct Pcm16
{
    static constexpr int Bytes = 2;
    static int Read(const uint8_t *p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
};
// Wider samples are read by their top two bytes; the rest is below what the mix keeps.
struct Pcm24
{
    static constexpr int Bytes = 3;
    static int Read(const uint8_t *p) { return int16_t(uint16_t(p[1] | p[2] << 8)); }
};
struct Pcm32
{
    static constexpr int Bytes = 4;
    static int Read(const uint8_t *p) { return int16_t(uint16_t(p[2] | p[3] << 8)); }
};

// A float truncated toward zero into int32, clamped first (out-of-range conversions are
// undefined); NaN counts as 0.
int32_t TruncToInt(float value)
{
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0f)
        return 2147483647;
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return int32_t(value);
}

int32_t ClampTo16(int32_t value)
{
    return value > 32767 ? 32767 : value < -32768 ? -32768 : value;
}

// Float samples (only soft-sound players make float buffers) as the decoders turn them into 16
// bits: × 32768, truncated toward zero, clamped.
struct PcmFloat
{
    static constexpr int Bytes = 4;
    static int Read(const uint8_t *p)
    {
        float value;
        std::memcpy(&value, p, sizeof(value));
        return ClampTo16(TruncToInt(value * 32768.0f));
    }
};

// ---- Work values ---------------------------------------------------------------------------

// Float output: the work buffer holds floats on the scale -1..1.
struct FloatWork
{
    using Value = float;
    static constexpr float High = 1.0f;
    static constexpr float Low = -1.0f;
    static void Add(float &work, float value) { work += value; }
    static float Scaled(float value, float gain) { return value * gain; }
    static int32_t ToInt16(float value) { return ClampTo16(TruncToInt(value)); }
};

// Integer output: int32 sums of 16-bit values; adding saturates, so no gain can overflow.
struct IntWork
{
    using Value = int32_t;
    static constexpr int32_t High = 32767;
    static constexpr int32_t Low = -32768;
    static void Add(int32_t &work, float value)
    {
        const int64_t sum = int64_t(work) + TruncToInt(value);
        work = sum > 2147483647 ? 2147483647 : sum < -2147483647 - 1 ? -2147483647 - 1 : int32_t(sum);
    }
    static int32_t Scaled(int32_t value, float gain) { return TruncToInt(float(value) * gain); }
    static int32_t ToInt16(int32_t value) { return ClampTo16(value); }
};

// ---- Mixing one buffer ---------------------------------------------------------------------

void EndBuffer(SOUND_BUFFER_DATA *b)
{
    b->position = b->playPosition = b->sampleCount;
    b->fracPosition = b->sampleCount;
    b->playing = 0;
    b->inMixList = 0;
    SimpleList_Unlink(&b->mixLink);
}

template <typename Pcm, bool Mono>
struct FrameReader
{
    const uint8_t *Data;
    int Align;
    int Count;
    int Loop;

    void Read(int frame, double &l, double &r) const
    {
        const uint8_t *p = Data + size_t(frame) * size_t(Align);
        l = Pcm::Read(p);
        r = Mono ? l : Pcm::Read(p + Pcm::Bytes);
    }
    // The frame after m: frame 0 again for a looping buffer, silence after a one-shot's end.
    void Next(int m, double &l, double &r) const
    {
        if (m + 1 < Count)
            Read(m + 1, l, r);
        else if (Loop)
            Read(0, l, r);
        else
            l = r = 0;
    }
};

template <typename Pcm, bool Mono, typename Work>
void MixDirect(SOUND_BUFFER_DATA *b, typename Work::Value *work, int start, int n, float gL, float gR)
{
    const FrameReader<Pcm, Mono> reader{b->wave->data, b->format.nBlockAlign, b->sampleCount, b->loop};
    int position = b->position;
    for (int i = start; i < n; i++) {
        const uint8_t *p = reader.Data + size_t(position) * size_t(reader.Align);
        const int l = Pcm::Read(p);
        const int r = Mono ? l : Pcm::Read(p + Pcm::Bytes);
        Work::Add(work[2 * i], float(l) * gL);
        Work::Add(work[2 * i + 1], float(r) * gR);
        if (++position >= reader.Count) {
            if (!reader.Loop) {
                EndBuffer(b);
                return;
            }
            position = 0;
        }
    }
    b->position = b->playPosition = position;
}

// Linear interpolation at a step of `step` source frames per output frame, in double precision.
template <typename Pcm, bool Mono, typename Work>
void MixResampled(SOUND_BUFFER_DATA *b, typename Work::Value *work, int start, int n, float gL, float gR,
                  double step)
{
    const FrameReader<Pcm, Mono> reader{b->wave->data, b->format.nBlockAlign, b->sampleCount, b->loop};
    int m = b->position;
    double f = b->fracPosition - m;
    double cl, cr, xl, xr;
    reader.Read(m, cl, cr);
    reader.Next(m, xl, xr);
    for (int i = start; i < n; i++) {
        Work::Add(work[2 * i], float((xl - cl) * f + cl) * gL);
        Work::Add(work[2 * i + 1], float((xr - cr) * f + cr) * gR);
        f += step;
        if (f < 1.0)
            continue;
        // Whole frames to move on; subtracting them is exact, so one step or many give the
        // same fraction as moving one frame at a time.
        const double whole = f < 2.0 ? 1.0 : std::floor(f);
        f -= whole;
        const int64_t target = int64_t(m) + int64_t(whole);
        if (target < reader.Count) {
            if (whole == 1.0) {
                cl = xl;
                cr = xr;
            } else {
                reader.Read(int(target), cl, cr);
            }
            m = int(target);
        } else if (reader.Loop) {
            m = int(target % reader.Count);
            reader.Read(m, cl, cr);
        } else {
            EndBuffer(b);
            return;
        }
        reader.Next(m, xl, xr);
    }
    b->position = b->playPosition = m;
    b->fracPosition = m + f;
}

using MixFunction = void (*)(SOUND_BUFFER_DATA *, void *, int, int, float, float, double);

template <typename Pcm, bool Mono, typename Work, bool Resample>
void MixEntry(SOUND_BUFFER_DATA *b, void *work, int start, int n, float gL, float gR, double step)
{
    auto *values = static_cast<typename Work::Value *>(work);
    if constexpr (Resample)
        MixResampled<Pcm, Mono, Work>(b, values, start, n, gL, gR, step);
    else
        MixDirect<Pcm, Mono, Work>(b, values, start, n, gL, gR);
}

// The mixers of one sample width: [stereo or more, mono][integer, float work][direct, resampled].
template <typename Pcm>
struct MixRow
{
    static constexpr MixFunction Table[2][2][2] = {
        {{MixEntry<Pcm, false, IntWork, false>, MixEntry<Pcm, false, IntWork, true>},
         {MixEntry<Pcm, false, FloatWork, false>, MixEntry<Pcm, false, FloatWork, true>}},
        {{MixEntry<Pcm, true, IntWork, false>, MixEntry<Pcm, true, IntWork, true>},
         {MixEntry<Pcm, true, FloatWork, false>, MixEntry<Pcm, true, FloatWork, true>}},
    };
};

// By sample width: 8, 16, 24, 32 bits, 32-bit float.
constexpr const MixFunction (*kMixTable[5])[2][2] = {MixRow<Pcm8>::Table, MixRow<Pcm16>::Table, MixRow<Pcm24>::Table,
                                                     MixRow<Pcm32>::Table, MixRow<PcmFloat>::Table};

void MixBuffer(SOUND_BUFFER_DATA *b, void *work, int n, int floatWork, int outRate)
{
    const int bits = b->format.wBitsPerSample;
    const bool isFloat = b->format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    const int width = bits == 8 ? 0 : bits == 16 ? 1 : bits == 24 ? 2 : bits == 32 ? (isFloat ? 4 : 3) : -1;
    if (!b->valid || b->wave == nullptr || b->sampleCount <= 0 || width < 0 || b->format.nChannels == 0) {
        EndBuffer(b);
        return;
    }
    int start = 0;
    if (b->mixDelay > 0) {
        start = b->mixDelay < n ? b->mixDelay : n;
        b->mixDelay -= start;
    }
    if (b->position >= b->sampleCount || b->position < 0) {
        if (!b->loop) {
            EndBuffer(b);
            return;
        }
        b->position = 0;
        b->fracPosition = 0;
    }

    const float v = b->volumeGain;
    const float p = b->panGain;
    float gL = p > 0 ? v * (1.0f - p) : v;
    float gR = p < 0 ? v * (1.0f + p) : v;
    if (floatWork) {
        gL *= 0.000030517578125f;
        gR *= 0.000030517578125f;
    }

    const int rate = int(b->format.nSamplesPerSec);
    if (!b->resampling && rate != outRate) {
        b->resampling = 1;
        b->fracPosition = b->position;
    }
    double step = 0;
    if (b->resampling) {
        step = double(rate) / outRate;
        if (b->frequency > 0)
            step = double(rate) / outRate * (double(b->frequency) / rate);
    }
    const bool mono = b->format.nChannels == 1;
    kMixTable[width][mono ? 1 : 0][floatWork ? 1 : 0][b->resampling ? 1 : 0](b, work, start, n, gL, gR, step);
}

// ---- Limiter -------------------------------------------------------------------------------

// One gain for both channels: a clip sets it to what brings the sample to the limit, and it
// rises linearly back to unity over limiterRelease frames.
template <typename Work>
void RunLimiter(typename Work::Value *work, int n)
{
    SELF_MIX_STATE &m = SelfMixState;
    const int release = m.limiterRelease > 0 ? m.limiterRelease : 1;
    for (int i = 0; i < n; i++) {
        typename Work::Value &a = work[2 * i];
        typename Work::Value &b = work[2 * i + 1];
        float g = m.limiterActive ? (1.0f - m.limiterGain) * float(m.limiterCount) / float(release) + m.limiterGain
                                  : 1.0f;
        bool clipped = false;
        auto clip = [&](typename Work::Value value) {
            const typename Work::Value scaled = Work::Scaled(value, g);
            if (scaled > Work::High || scaled < Work::Low) {
                m.limiterGain = float(scaled > Work::High ? Work::High : Work::Low) / float(value);
                m.limiterCount = 0;
                m.limiterActive = 1;
                g = m.limiterGain;
                clipped = true;
            }
        };
        clip(a);
        clip(b);
        if (!clipped && !m.limiterActive)
            continue;
        a = Work::Scaled(a, g);
        b = Work::Scaled(b, g);
        if (++m.limiterCount >= release) {
            m.limiterCount = 0;
            m.limiterActive = 0;
        }
    }
}

// ---- Output conversion ---------------------------------------------------------------------

enum OutputKind { kOutFloat, kOut16, kOut24In24, kOut24In32, kOut32, kOutUnknown };

OutputKind KindOfOutput(const SOUND_OUTPUT_FORMAT &o)
{
    if (o.isFloat)
        return kOutFloat;
    if (o.validBits == 16)
        return kOut16;
    if (o.validBits == 24)
        return o.containerBits == 24 ? kOut24In24 : kOut24In32;
    if (o.validBits == 32)
        return kOut32;
    return kOutUnknown;
}

void PutSample(uint8_t *out, OutputKind kind, int32_t value16)
{
    switch (kind) {
    case kOut16: {
        const uint16_t v = uint16_t(value16);
        out[0] = uint8_t(v);
        out[1] = uint8_t(v >> 8);
        break;
    }
    case kOut24In24: {
        const uint16_t v = uint16_t(value16);
        out[0] = 0;
        out[1] = uint8_t(v);
        out[2] = uint8_t(v >> 8);
        break;
    }
    case kOut24In32:
    case kOut32: {
        const uint32_t v = uint32_t(uint16_t(value16)) << 16;
        std::memcpy(out, &v, 4);
        break;
    }
    default:
        break;
    }
}

template <typename Work>
void ConvertOut(const typename Work::Value *work, uint8_t *left, uint8_t *right, int step, int n)
{
    const SOUND_OUTPUT_FORMAT o = Sound_GetOutputFormat_Win();
    const int channels = o.channels;
    const int containerBytes = o.containerBits / 8;
    const OutputKind kind = KindOfOutput(o);
    for (int i = 0; i < n; i++) {
        uint8_t *l = left + size_t(i) * size_t(step);
        uint8_t *r = right + size_t(i) * size_t(step);
        const typename Work::Value a = work[2 * i], b = work[2 * i + 1];
        if (kind == kOutUnknown) {
            std::memset(l, 0, size_t(containerBytes));
            if (channels >= 2)
                std::memset(r, 0, size_t(containerBytes));
        } else if (kind == kOutFloat) {
            if (channels == 1) {
                const float mono = float(a + b) * 0.5f;
                std::memcpy(l, &mono, 4);
            } else {
                const float fa = float(a), fb = float(b);
                std::memcpy(l, &fa, 4);
                std::memcpy(r, &fb, 4);
            }
        } else if (channels == 1) {
            PutSample(l, kind, (Work::ToInt16(a) + Work::ToInt16(b)) >> 1);
        } else {
            PutSample(l, kind, Work::ToInt16(a));
            PutSample(r, kind, Work::ToInt16(b));
        }
        // Channels beyond the first two carry silence rather than what the device buffer held.
        if (channels > 2 && step > 2 * containerBytes)
            std::memset(l + 2 * containerBytes, 0, size_t(step - 2 * containerBytes));
    }
}

void WriteSilentBlock(uint8_t *left, uint8_t *right, int step, int n)
{
    const SOUND_OUTPUT_FORMAT o = Sound_GetOutputFormat_Win();
    const int containerBytes = o.containerBits / 8;
    for (int i = 0; i < n; i++) {
        std::memset(left + size_t(i) * size_t(step), 0, size_t(containerBytes));
        if (o.channels >= 2)
            std::memset(right + size_t(i) * size_t(step), 0, size_t(containerBytes));
        if (o.channels > 2 && step > 2 * containerBytes)
            std::memset(left + size_t(i) * size_t(step) + 2 * containerBytes, 0, size_t(step - 2 * containerBytes));
    }
}

}  // namespace

int Sound_SetupSelfMixBuffer(int floatWork, int frames)
{
    if (frames < 1)
        frames = 1;
    void *work = NM_CALLOC(uint64_t(frames) * 8);
    if (work == nullptr) {
        Log_AddUtf16(L"自前ミキシング処理用のメモリの確保に失敗しました\n");
        return -1;
    }
    NM_LOCK(&SoundMixerLock);
    NM_FREE(SelfMixState.workBuffer);
    SelfMixState.workBuffer = work;
    SelfMixState.workCapacity = frames;
    SelfMixState.floatWork = floatWork ? 1 : 0;
    // Set with the buffer, so the limiter never divides by a release of 0 once mixing starts.
    const int release = Sound_GetOutputFormat_Win().rate / 2;
    SelfMixState.limiterRelease = release > 0 ? release : 1;
    NM_UNLOCK(&SoundMixerLock);
    return 0;
}

void Sound_FreeSelfMixBuffer()
{
    NM_FREE(SelfMixState.workBuffer);
    SelfMixState.workBuffer = nullptr;
    SelfMixState.workCapacity = 0;
}

int Sound_MixSelfMixedBuffers(void *left, void *right, int step, int frames)
{
    if (!Sound_IsSelfMixEnabled_Win())
        return -1;
    if (frames <= 0)
        return 0;
    auto *l = static_cast<uint8_t *>(left);
    auto *r = static_cast<uint8_t *>(right);
    NM_LOCK(&SoundMixerLock);
    SELF_MIX_STATE &m = SelfMixState;
    if (m.workCapacity < frames) {
        void *grown = NM_REALLOC(m.workBuffer, uint64_t(frames) * 8);
        if (grown != nullptr) {
            m.workBuffer = grown;
            m.workCapacity = frames;
        }
    }
    if (m.workBuffer == nullptr || m.workCapacity < frames) {
        // Nothing can be mixed without room for it: this block is silence.
        WriteSilentBlock(l, r, step, frames);
        m.deliveredFrames += uint64_t(frames);
        NM_UNLOCK(&SoundMixerLock);
        return 0;
    }
    std::memset(m.workBuffer, 0, size_t(frames) * 8);
    const int outRate = Sound_GetOutputFormat_Win().rate;
    for (SIMPLE_LINK *node = SelfMixList.Head.Next; node != nullptr && node->Next != nullptr;) {
        SIMPLE_LINK *next = node->Next;
        MixBuffer(static_cast<SOUND_BUFFER_DATA *>(node->Data), m.workBuffer, frames, m.floatWork, outRate);
        node = next;
    }
    if (m.floatWork) {
        RunLimiter<FloatWork>(static_cast<float *>(m.workBuffer), frames);
        ConvertOut<FloatWork>(static_cast<float *>(m.workBuffer), l, r, step, frames);
    } else {
        RunLimiter<IntWork>(static_cast<int32_t *>(m.workBuffer), frames);
        ConvertOut<IntWork>(static_cast<int32_t *>(m.workBuffer), l, r, step, frames);
    }
    m.deliveredFrames += uint64_t(frames);
    NM_UNLOCK(&SoundMixerLock);
    return 0;
}

void Sound_ResetSelfMixClock()
{
    NM_LOCK(&SoundMixerLock);
    SelfMixState.deliveredFrames = 0;
    for (SIMPLE_LINK *node = SelfMixList.Head.Next; node != nullptr && node->Next != nullptr; node = node->Next)
        static_cast<SOUND_BUFFER_DATA *>(node->Data)->startStampValid = 0;
    NM_UNLOCK(&SoundMixerLock);
}

}  // namespace Nimbal
