// Time stretch (repeating or dropping whole periods found by autocorrelation, joined with linear
// cross-fades), pitch shift (windowed-sinc resampling), and their use on a sound being loaded.
#include <climits>
#include <cmath>
#include <cstring>

#include "NmLog.h"
#include "NmMemory.h"
#include "NmSound.h"

namespace Nimbal {

namespace {

// What the stretch does differently by sample type: the correlation term, its sum, the
// cross-fade a × (L − i) + b × i over L, and silence.
struct Stretch8
{
    using Sample = uint8_t;
    using Sum = int32_t;
    static constexpr Sample kSilence = 128;
    static Sum Term(Sample a, Sample b) { return (int(a) - 128) * (int(b) - 128) / 128; }
    static Sample Fade(Sample a, Sample b, int64_t i, int64_t l) { return Sample((a * (l - i) + b * i) / l); }
};

struct Stretch16
{
    using Sample = int16_t;
    using Sum = int32_t;
    static constexpr Sample kSilence = 0;
    static Sum Term(Sample a, Sample b) { return int(a) * int(b) / 32768; }
    static Sample Fade(Sample a, Sample b, int64_t i, int64_t l) { return Sample((a * (l - i) + b * i) / l); }
};

struct StretchFloat
{
    using Sample = float;
    using Sum = float;
    static constexpr Sample kSilence = 0.0f;
    static Sum Term(Sample a, Sample b) { return a * b; }
    static Sample Fade(Sample a, Sample b, int64_t i, int64_t l)
    {
        return (a * float(l - i) + b * float(i)) / float(l);
    }
};

// One channel of an interleaved store; reads past the end are silence, writes past it dropped.
template <typename P>
struct Channel
{
    const typename P::Sample *In;
    typename P::Sample *Out;
    int64_t InCount, OutCount;
    int Stride;

    typename P::Sample Get(int64_t u) const { return u < InCount ? In[u * Stride] : P::kSilence; }
    void Put(int64_t v, typename P::Sample x) const
    {
        if (v < OutCount)
            Out[v * Stride] = x;
    }
};

// The lag with the greatest correlation at u; ties keep the shorter lag, and no positive sum
// keeps the shortest.
template <typename P>
int64_t FindLag(const Channel<P> &c, const STRETCH_CONSTANTS &k, int64_t u)
{
    int64_t best = k.MinLag;
    typename P::Sum bestSum = 0;
    for (int64_t lag = k.MinLag; lag <= k.MaxLag; lag++) {
        typename P::Sum sum = 0;
        for (int64_t j = 0; j < k.Window; j++)
            sum += P::Term(c.Get(u + j), c.Get(u + lag + j));
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

// The main loop runs while both positions lie two longest lags from their ends; the tail after
// it stops at the end of the source and pads the output with silence (true when done).
template <typename P>
bool PadAtEnd(const Channel<P> &c, const STRETCH_CONSTANTS &k, int64_t u, int64_t v)
{
    const bool tail = !(u + 2 * k.MaxLag < c.InCount && v + 2 * k.MaxLag < c.OutCount);
    if (!tail || u < c.InCount)
        return false;
    for (; v < c.OutCount; v++)
        c.Put(v, P::kSilence);
    return true;
}

template <typename P>
void Lengthen(const Channel<P> &c, const STRETCH_CONSTANTS &k)
{
    const int64_t n = c.InCount, m = c.OutCount, ratio = k.Ratio;
    int64_t u = 0, v = 0, advance = 0;
    while (v < m) {
        if (PadAtEnd(c, k, u, v))
            break;
        const int64_t l = FindLag(c, k, u);
        for (int64_t i = 0; i < l; i++)
            c.Put(v + i, c.Get(u + i));
        for (int64_t i = 0; i < l; i++)
            c.Put(v + l + i, P::Fade(c.Get(u + l + i), c.Get(u + i), i, l));
        if (v + 2 * l < m && u + l < n) {
            advance = ((ratio * l * 512) / (512 - ratio) + 256) / 512;
            if (u + advance > n)
                advance = n - u;
            int64_t copy = advance - l;
            if (v + l + advance > m) {
                copy = m - 2 * l - v;
                advance = m - l - v;
            }
            for (int64_t j = 0; j < copy; j++)
                c.Put(v + 2 * l + j, c.Get(u + l + j));
        }
        v += l + advance;
        u += advance;
    }
}

template <typename P>
void Shorten(const Channel<P> &c, const STRETCH_CONSTANTS &k)
{
    const int64_t n = c.InCount, m = c.OutCount, ratio = k.Ratio;
    int64_t u = 0, v = 0, advance = 0;
    while (v < m) {
        if (PadAtEnd(c, k, u, v))
            break;
        const int64_t l = FindLag(c, k, u);
        for (int64_t i = 0; i < l; i++)
            c.Put(v + i, P::Fade(c.Get(u + i), c.Get(u + l + i), i, l));
        if (v + l < m && u + 2 * l < n) {
            // A ratio of exactly 512 (lengths within 1/512) has no period to drop: take the rest.
            advance = ratio == 512 ? m - v : (l * 262144 / (ratio - 512) + 256) / 512;
            int64_t copy;
            if (u + l + advance > n) {
                copy = n - u - 2 * l;
                advance = n - l - u;
            } else {
                copy = advance - l;
            }
            if (v + l + copy > m) {
                copy = m - l - v;
                advance = m - v;
            }
            for (int64_t j = 0; j < copy; j++)
                c.Put(v + l + j, c.Get(u + 2 * l + j));
        }
        v += advance;
        u += l + advance;
    }
}

// Each channel is stretched on its own, left first, choosing its own lags.
template <typename P, int Channels>
void Stretch(const SOFTSOUND_HANDLE_DATA *in, SOFTSOUND_HANDLE_DATA *out, const STRETCH_CONSTANTS &k)
{
    for (int ch = 0; ch < Channels; ch++) {
        const Channel<P> c = {static_cast<const typename P::Sample *>(in->Samples) + ch,
                              static_cast<typename P::Sample *>(out->Samples) + ch, in->SampleCount,
                              out->SampleCount, Channels};
        if (in->SampleCount < out->SampleCount)
            Lengthen(c, k);
        else
            Shorten(c, k);
    }
}

// A pair of stores the stretch and the shift accept: same format, different lengths.
bool CheckPair(const SOFTSOUND_HANDLE_DATA *a, const SOFTSOUND_HANDLE_DATA *b)
{
    return a != nullptr && b != nullptr && a != b && a->Format.wFormatTag == b->Format.wFormatTag &&
           a->Format.nChannels == b->Format.nChannels && a->Format.nSamplesPerSec == b->Format.nSamplesPerSec &&
           a->Format.wBitsPerSample == b->Format.wBitsPerSample && a->SampleCount != b->SampleCount;
}

// Mathematical modulo into the sine table: distances after the centre are negative.
int SineAt(int64_t index)
{
    return SoundState.SineTable[((index % 65536) + 65536) % 65536];
}

void Resample(const SOFTSOUND_HANDLE_DATA *in, SOFTSOUND_HANDLE_DATA *out)
{
    const int channels = in->Format.nChannels;
    const int64_t n = in->SampleCount, m = out->SampleCount;
    const auto *x = static_cast<const float *>(in->Samples);
    auto *y = static_cast<float *>(out->Samples);
    std::memset(y, 0, size_t(m * channels) * sizeof(float));
    int64_t whole = 0, rest = 0;
    for (int64_t k = 0; k < m; k++) {
        int64_t first = whole - (rest != 0 ? 63 : 64), last = whole + 64;
        first = first < 0 ? 0 : (first > n - 1 ? n - 1 : first);
        last = last < 0 ? 0 : (last > n - 1 ? n - 1 : last);
        rest += n;
        whole += rest / m;
        rest %= m;
        for (int64_t s = first; s <= last && n > 0; s++) {
            const int64_t d = SoftSound_TapDistance(whole, rest, m, s);
            const int weight = SoftSound_TapWeight(d);
            for (int ch = 0; ch < channels; ch++)
                y[k * channels + ch] += float(weight) * x[s * channels + ch] / 16384.0f;
        }
    }
}

}  // namespace

STRETCH_CONSTANTS SoftSound_StretchConstants(int rate, int64_t inCount, int64_t outCount)
{
    STRETCH_CONSTANTS k;
    k.MinLag = int64_t(rate * 0.005);
    k.MaxLag = int64_t(rate * 0.02);
    k.Window = int64_t(rate * 0.01);
    k.Ratio = outCount > 0 ? int64_t(double(inCount) / double(outCount) * 512.0) : 0;
    return k;
}

int64_t SoftSound_TapDistance(int64_t whole, int64_t rest, int64_t outCount, int64_t tap)
{
    return (whole - tap) * 128 + rest * 128 / outCount;
}

int SoftSound_TapWeight(int64_t d)
{
    // The sinc with 402 / 128 standing for pi, and a raised cosine of period 257 samples.
    const int64_t sinc = d == 0 ? 16384 : int64_t(SineAt(256 * d)) * 16384 / (402 * d);
    const int64_t window = SineAt(d * 65536 / 32896 + 16384) / 2 + 8192;
    return int(window * sinc / 16384);
}

int SoftSound_WriteTimeStretched(int source, int destination)
{
    const SOFTSOUND_HANDLE_DATA *in = SoftSound_GetStore(source);
    SOFTSOUND_HANDLE_DATA *out = SoftSound_GetStore(destination);
    if (!CheckPair(in, out))
        return -1;
    const STRETCH_CONSTANTS k = SoftSound_StretchConstants(int(in->Format.nSamplesPerSec), in->SampleCount,
                                                           out->SampleCount);
    // Below 200 Hz the shortest lag is no sample at all.
    if (k.MinLag < 1)
        return -1;
    const int channels = in->Format.nChannels;
    if (channels != 1 && channels != 2)
        return -1;
    const bool stereo = channels == 2;
    if (in->Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        stereo ? Stretch<StretchFloat, 2>(in, out, k) : Stretch<StretchFloat, 1>(in, out, k);
    else if (in->Format.wFormatTag == WAVE_FORMAT_PCM && in->Format.wBitsPerSample == 16)
        stereo ? Stretch<Stretch16, 2>(in, out, k) : Stretch<Stretch16, 1>(in, out, k);
    else if (in->Format.wFormatTag == WAVE_FORMAT_PCM && in->Format.wBitsPerSample == 8)
        stereo ? Stretch<Stretch8, 2>(in, out, k) : Stretch<Stretch8, 1>(in, out, k);
    else
        return -1;
    return 0;
}

int SoftSound_WritePitchShifted(int source, int destination)
{
    const SOFTSOUND_HANDLE_DATA *in = SoftSound_GetStore(source);
    SOFTSOUND_HANDLE_DATA *out = SoftSound_GetStore(destination);
    if (!CheckPair(in, out))
        return -1;
    const int channels = in->Format.nChannels;
    if (channels != 1 && channels != 2)
        return -1;
    if (in->Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        Resample(in, out);
        return 0;
    }
    if (in->Format.wFormatTag != WAVE_FORMAT_PCM || (in->Format.wBitsPerSample != 8 && in->Format.wBitsPerSample != 16))
        return -1;
    // Integer stores go through float copies.
    const int rate = int(in->Format.nSamplesPerSec);
    const int a = CreateSoftSoundWithParam(0, channels, 32, rate, in->SampleCount, 1, -1, 0);
    const int b = a != -1 ? CreateSoftSoundWithParam(0, channels, 32, rate, out->SampleCount, 1, -1, 0) : -1;
    int result = -1;
    if (b != -1 && SoftSound_ConvertIntToFloat(source, a) == 0 && SoftSound_WritePitchShifted(a, b) == 0 &&
        SoftSound_ConvertFloatToInt(b, destination) == 0)
        result = 0;
    if (a != -1)
        Handle_Delete(a, 0, 0);
    if (b != -1)
        Handle_Delete(b, 0, 0);
    return result;
}

// ---- Applying a load's settings ------------------------------------------------------------

namespace {

// A store for a factor's new length, or -1 when the factor is not finite and above 0 or the
// length leaves the range of a store.
int CreateScaled(const SOFTSOUND_HANDLE_DATA *h, double count)
{
    if (!std::isfinite(count) || count < 0 || count > double(INT_MAX))
        return -1;
    return CreateSoftSoundWithParam(0, h->Format.nChannels, 32, int(h->Format.nSamplesPerSec), int64_t(count), 1, -1,
                                    0);
}

bool GoodFactor(float f)
{
    return std::isfinite(f) && f > 0.0f;
}

}  // namespace

int Sound_ApplyLoadPitchAndStretch(int soundHandle, const SOUND_LOAD_PARAM *param, int softSound, int bufferCount,
                                   int unionHandle, int loaderThread)
{
    int channels = 0, bits = 0, rate = 0, isFloat = 0;
    const int64_t count = SoftSound_GetSampleCount(softSound);
    if (count < 0 || SoftSound_GetFormat(softSound, &channels, &bits, &rate, &isFloat) != 0)
        return -1;
    int h = CreateSoftSoundWithParam(0, channels, 32, rate, count, 1, -1, 0);
    if (h == -1)
        return -1;
    if ((isFloat ? SoftSound_Copy(softSound, h) : SoftSound_ConvertIntToFloat(softSound, h)) != 0) {
        Handle_Delete(h, 0, 0);
        return -1;
    }
    int work = -1;
    auto fail = [&](int code) {
        Handle_Delete(h, 0, 0);
        if (work != -1)
            Handle_Delete(work, 0, 0);
        return code;
    };

    // The stretch and the shift refuse stores of one length: a factor of 1 keeps the samples.
    if (param->PitchFlag) {
        float p = param->PitchRate;
        if (!GoodFactor(p))
            return fail(-3);
        if (p > 2.0f) {
            work = CreateScaled(SoftSound_GetStore(h), double(SoftSound_GetSampleCount(h)) * 2.0);
            if (work == -1)
                return fail(-2);
            do {
                SoftSound_WriteTimeStretched(h, work);
                SoftSound_WritePitchShifted(work, h);
                p /= 2.0f;
            } while (p > 2.0f);
            Handle_Delete(work, 0, 0);
            work = -1;
        }
        work = CreateScaled(SoftSound_GetStore(h), double(float(SoftSound_GetSampleCount(h)) * p));
        if (work == -1)
            return fail(-3);
        SoftSound_WriteTimeStretched(h, work);
        SoftSound_WritePitchShifted(work, h);
        Handle_Delete(work, 0, 0);
        work = -1;
    }
    if (param->TimeStretchFlag) {
        const float s = param->TimeStretchRate;
        work = GoodFactor(s) ? CreateScaled(SoftSound_GetStore(h), double(float(SoftSound_GetSampleCount(h)) * s)) : -1;
        if (work == -1)
            return fail(-4);
        // The stretch refuses a destination of the source's own length: such a factor keeps
        // the samples rather than loading the new store's silence.
        if (SoftSound_GetSampleCount(work) != SoftSound_GetSampleCount(h)) {
            SoftSound_WriteTimeStretched(h, work);
            Handle_Delete(h, 0, 0);
            h = work;
        } else {
            Handle_Delete(work, 0, 0);
        }
        work = -1;
    }

    const SOFTSOUND_HANDLE_DATA *result = SoftSound_GetStore(h);
    if (result == nullptr)
        return fail(-5);
    void *image = nullptr;
    int64_t imageSize = 0;
    if (Sound_BuildWaveFileImage(&image, &imageSize, &result->Format, 18, result->Samples,
                                 result->SampleCount * result->Format.nBlockAlign) != 0)
        return fail(-6);
    SOUND_LOAD_PARAM local = *param;
    local.PitchFlag = 0;
    local.PitchRate = 1.0f;
    local.TimeStretchFlag = 0;
    local.TimeStretchRate = 1.0f;
    local.DataType = 0;
    const int loaded = LoadSoundFromMemImageWithParam(&local, 0, soundHandle, image, imageSize, bufferCount,
                                                      unionHandle, 0, loaderThread);
    NM_FREE(image);
    return fail(loaded != 0 ? -7 : 0);
}

}  // namespace Nimbal
