// Row "mix": 64 looping voices of 44.1 kHz stereo 16-bit PCM, each with its own volume and pan,
// mixed into 48 kHz float stereo through the engine mixer on the device-less test output,
// 10 s of audio in 10 ms blocks as an output thread would ask for them; the reference is a
// plain scalar loop doing the same gains and linear resampling. Besides the ratio the row
// reports the engine's share of one core while that audio plays (the goal there: 2%).
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmSound.h"
#include "NmSoundBuffer.h"
#include "Windows/NmSoundWin.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace NimbalBench {

namespace {

constexpr int kVoices = 64;
constexpr int kSourceRate = 44100;
constexpr int kOutputRate = 48000;
constexpr int kBlockFrames = kOutputRate / 100;

struct MixPlan {
    int Frames = 0;  // output frames of the run
    double Seconds = 0;
    bool SoundStarted = false;
    bool FilesStarted = false;
    Nimbal::SOUND_BUFFER_DATA Voices[kVoices] = {};
    std::vector<int16_t> Pcm[kVoices];
    std::vector<float> EngineOut, ReferenceOut;

    ~MixPlan()
    {
        for (Nimbal::SOUND_BUFFER_DATA &voice : Voices)
            if (voice.valid)
                Nimbal::SoundBuf_Release(&voice);
        if (SoundStarted)
            Nimbal::Sound_Terminate();
        Nimbal::Sound_SetTestOutput_Win(0, 0, 0, 0, 0);
        if (FilesStarted)
            Nimbal::File_Terminate();
    }
};

// A voice: a little over a second of two quiet sines (64 of them never reach the limiter).
std::vector<int16_t> VoicePcm(int index)
{
    const int frames = kSourceRate + 97 * index;
    std::vector<int16_t> pcm(size_t(frames) * 2);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < frames; i++) {
        pcm[2 * size_t(i)] = int16_t(std::lround(300 * std::sin(2 * pi * (110 + 13 * index) * i / kSourceRate)));
        pcm[2 * size_t(i) + 1] = int16_t(std::lround(300 * std::cos(2 * pi * (170 + 7 * index) * i / kSourceRate)));
    }
    return pcm;
}

// The same job by hand: per voice, linear interpolation between frame m and the next (the first
// again at the loop's end) at a step of 44100 / 48000, times the voice's two gains.
void ReferenceMix(MixPlan &plan)
{
    std::vector<float> &out = plan.ReferenceOut;
    out.assign(size_t(plan.Frames) * 2, 0.0f);
    const double step = double(kSourceRate) / kOutputRate;
    // Newest first, the order the engine sums its playing list in.
    for (int v = kVoices - 1; v >= 0; v--) {
        const Nimbal::SOUND_BUFFER_DATA &voice = plan.Voices[v];
        const int16_t *pcm = plan.Pcm[v].data();
        const int count = int(plan.Pcm[v].size() / 2);
        const float volume = voice.volumeGain, pan = voice.panGain;
        const float gainLeft = (pan > 0 ? volume * (1.0f - pan) : volume) * 0.000030517578125f;
        const float gainRight = (pan < 0 ? volume * (1.0f + pan) : volume) * 0.000030517578125f;
        int m = 0;
        double f = 0;
        for (int i = 0; i < plan.Frames; i++) {
            const int n = m + 1 < count ? m + 1 : 0;
            const double cl = pcm[2 * m], cr = pcm[2 * m + 1];
            const double xl = pcm[2 * n], xr = pcm[2 * n + 1];
            out[2 * size_t(i)] += float((xl - cl) * f + cl) * gainLeft;
            out[2 * size_t(i) + 1] += float((xr - cr) * f + cr) * gainRight;
            f += step;
            if (f >= 1.0) {
                f -= 1.0;
                m = m + 1 < count ? m + 1 : 0;
            }
        }
    }
}

void EngineMix(MixPlan &plan)
{
    for (Nimbal::SOUND_BUFFER_DATA &voice : plan.Voices)
        Nimbal::SoundBuf_SetPosition(&voice, 0);
    plan.EngineOut.resize(size_t(plan.Frames) * 2);
    for (int done = 0; done < plan.Frames; done += kBlockFrames) {
        const int frames = plan.Frames - done < kBlockFrames ? plan.Frames - done : kBlockFrames;
        float *block = plan.EngineOut.data() + 2 * size_t(done);
        Nimbal::Sound_MixSelfMixedBuffers(block, block + 1, 8, frames);
    }
}

std::string CompareMix(const MixPlan &plan)
{
    if (plan.EngineOut.size() != plan.ReferenceOut.size())
        return "output sizes differ";
    for (size_t i = 0; i < plan.EngineOut.size(); i++) {
        if (std::fabs(plan.EngineOut[i] - plan.ReferenceOut[i]) > 1e-6f) {
            char text[128];
            std::snprintf(text, sizeof text, "sample %zu: engine %.9f, reference %.9f", i, plan.EngineOut[i],
                          plan.ReferenceOut[i]);
            return text;
        }
    }
    return "";
}

BenchRun PrepareMix(const BenchScale &scale)
{
    auto plan = std::make_shared<MixPlan>();
    plan->Seconds = scale.Smoke ? 0.1 : 10.0;
    plan->Frames = int(plan->Seconds * kOutputRate);
    BenchRun run;
    // The sound system starts on the test output only when no engine left running by an
    // earlier row holds it.
    Bench_StopEngine();
    plan->FilesStarted = Nimbal::File_Initialize() == 0;
    Nimbal::Sound_SetTestOutput_Win(2, kOutputRate, 32, 32, 1);
    plan->SoundStarted = Nimbal::Sound_Initialize() == 0;
    if (!plan->SoundStarted) {
        run.Error = "the sound system did not start on the test output";
        return run;
    }
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = kSourceRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 4 * kSourceRate;
    for (int v = 0; v < kVoices; v++) {
        plan->Pcm[v] = VoicePcm(v);
        const int bytes = int(plan->Pcm[v].size() * 2);
        Nimbal::SOUND_BUFFER_DATA &voice = plan->Voices[v];
        void *part1 = nullptr, *part2 = nullptr;
        int bytes1 = 0, bytes2 = 0;
        if (Nimbal::SoundBuf_Initialize(&voice, bytes, &format, nullptr, 1, 0, 0) != 0 ||
            Nimbal::SoundBuf_Lock(&voice, 0, bytes, &part1, &bytes1, &part2, &bytes2) != 0) {
            run.Error = "a voice's buffer could not be made";
            return run;
        }
        std::memcpy(part1, plan->Pcm[v].data(), size_t(bytes1));
        Nimbal::SoundBuf_Unlock(&voice, part1, bytes1, part2, bytes2);
        Nimbal::SoundBuf_SetVolume(&voice, 0, -(v * 37) % 1500);
        Nimbal::SoundBuf_SetVolume(&voice, 1, -(v * 37) % 1500);
        Nimbal::SoundBuf_SetPan(&voice, (v * 613) % 8000 - 4000);
        Nimbal::SoundBuf_Play(&voice, 1);
    }
    run.Engine = [plan] { EngineMix(*plan); };
    run.Reference = [plan] { ReferenceMix(*plan); };
    run.Compare = [plan] { return CompareMix(*plan); };
    // Both sides are plain arithmetic near parity, and this machine class mixes 1.7 times
    // faster in one run than in the next (115 against 195 ms on both sides): best times could
    // set a slow phase's engine against a fast phase's reference.
    run.Paired = true;
    run.Note = [plan](double engineSeconds) {
        char text[96];
        std::snprintf(text, sizeof text, "%.2f%% of a core (goal <=2%%)", 100 * engineSeconds / plan->Seconds);
        return std::string(text);
    };
    return run;
}

const BenchRow MixRows[] = {{"mix", 1.25, PrepareMix}};

}  // namespace

NM_BENCH_ROWS(MixRows);

}  // namespace NimbalBench
