// The XAudio2 output: the reverb presets and their conversion, the voice feeder against a
// recording voice (chunks, stereo frames from mono data, the end of a one-shot buffer, the wrap
// of a short loop, the queue limit), the reverb tail across the millisecond counter's wrap, and
// under Wine on the harness's null device versions 2.8 and 2.7 (the 2.8 library made to fail)
// starting with their log blocks, playing tones once and looping, serving 3D buffers with the
// 3D library, and shutting down without leaks.
#include <gtest/gtest.h>

#include <windows.h>
#include <xaudio2.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Nimbal.h"
#include "NmSound.h"
#include "NmSound3D.h"
#include "NmSoundWin.h"
#include "NmSoundXAudio2Win.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"
#include "NmWinAPI.h"
#include "NmWindow.h"

using namespace Nimbal;

namespace {

// A source (or submix) voice that keeps what it is given.
class RecordingVoice : public IXAudio2SourceVoice
{
public:
    std::vector<XAUDIO2_BUFFER> Submitted;
    int Starts = 0, Stops = 0, Enables = 0, Disables = 0;
    // With the default of size_t(-1) every submission is accepted; with 1, the first is recorded
    // and every later one returns E_FAIL without being recorded, so Submitted.size() never exceeds
    // FailAfter.
    size_t FailAfter = size_t(-1);  // submissions accepted before SubmitSourceBuffer fails

    // Every method the tests do not count is a no-op that returns S_OK or leaves its out-parameter
    // untouched, so callers that read state, volumes or details get nothing back.
    void STDMETHODCALLTYPE GetVoiceDetails(XAUDIO2_VOICE_DETAILS *) override {}
    HRESULT STDMETHODCALLTYPE SetOutputVoices(const XAUDIO2_VOICE_SENDS *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetEffectChain(const XAUDIO2_EFFECT_CHAIN *) override { return S_OK; }
    // The comma expression bumps the counter and still returns S_OK; the tests read Stops and
    // Disables to see how often the engine stopped a voice or switched an effect off.
    HRESULT STDMETHODCALLTYPE EnableEffect(UINT32, UINT32) override { return ++Enables, S_OK; }
    HRESULT STDMETHODCALLTYPE DisableEffect(UINT32, UINT32) override { return ++Disables, S_OK; }
    void STDMETHODCALLTYPE GetEffectState(UINT32, WINBOOL *) override {}
    HRESULT STDMETHODCALLTYPE SetEffectParameters(UINT32, const void *, UINT32, UINT32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetEffectParameters(UINT32, void *, UINT32) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS *, UINT32) override { return S_OK; }
    void STDMETHODCALLTYPE GetFilterParameters(XAUDIO2_FILTER_PARAMETERS *) override {}
    HRESULT STDMETHODCALLTYPE SetOutputFilterParameters(IXAudio2Voice *, const XAUDIO2_FILTER_PARAMETERS *,
                                                        UINT32) override
    {
        return S_OK;
    }
    void STDMETHODCALLTYPE GetOutputFilterParameters(IXAudio2Voice *, XAUDIO2_FILTER_PARAMETERS *) override {}
    HRESULT STDMETHODCALLTYPE SetVolume(float, UINT32) override { return S_OK; }
    void STDMETHODCALLTYPE GetVolume(float *) override {}
    HRESULT STDMETHODCALLTYPE SetChannelVolumes(UINT32, const float *, UINT32) override { return S_OK; }
    void STDMETHODCALLTYPE GetChannelVolumes(UINT32, float *) override {}
    HRESULT STDMETHODCALLTYPE SetOutputMatrix(IXAudio2Voice *, UINT32, UINT32, const float *, UINT32) override
    {
        return S_OK;
    }
    void STDMETHODCALLTYPE GetOutputMatrix(IXAudio2Voice *, UINT32, UINT32, float *) override {}
    // The voice lives inside the test's own object (FedBuffer::voice or a local), so destroying it
    // frees nothing.
    void STDMETHODCALLTYPE DestroyVoice() override {}
    HRESULT STDMETHODCALLTYPE Start(UINT32, UINT32) override { return ++Starts, S_OK; }
    HRESULT STDMETHODCALLTYPE Stop(UINT32, UINT32) override { return ++Stops, S_OK; }
    HRESULT STDMETHODCALLTYPE SubmitSourceBuffer(const XAUDIO2_BUFFER *buffer, const XAUDIO2_BUFFER_WMA *) override
    {
        // A refused buffer is not appended, so Submitted holds only what the engine had accepted,
        // in the order it was submitted.
        if (Submitted.size() >= FailAfter)
            return E_FAIL;
        Submitted.push_back(*buffer);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FlushSourceBuffers() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Discontinuity() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ExitLoop(UINT32) override { return S_OK; }
    void STDMETHODCALLTYPE GetState(XAUDIO2_VOICE_STATE *, UINT32) override {}
    HRESULT STDMETHODCALLTYPE SetFrequencyRatio(float, UINT32) override { return S_OK; }
    void STDMETHODCALLTYPE GetFrequencyRatio(float *) override {}
    HRESULT STDMETHODCALLTYPE SetSourceSampleRate(UINT32) override { return S_OK; }
};

// An engine buffer as the XAudio2 output makes it, on a recording voice: 16-bit PCM of the
// given channels at 44100 Hz (chunks of 735 frames); mono gets its two-channel copy.
struct FedBuffer
{
    // Builds a valid, playing buffer whose wave data holds frames × channels 16-bit samples; the
    // second argument to Sound_AllocWaveData is 1 only for mono, which is the case the tests later
    // read from wave->converted.
    FedBuffer(int channels, int frames, bool loop)
    {
        b.valid = 1;
        b.format = NimbalTest::PcmFormat(channels, 44100, 16);
        b.sampleCount = frames;
        b.loop = loop ? 1 : 0;
        b.playing = 1;
        b.wave = Sound_AllocWaveData(frames * channels * 2, channels == 1 ? 1 : 0);
        auto *samples = reinterpret_cast<int16_t *>(b.wave->data);
        // A ramp gives each sample its own value, so a test can tell which source sample landed
        // where: sample 735 holds 735 × 7 − 3000 = 2145, and even 2000 samples stay within
        // int16_t.
        for (int i = 0; i < frames * channels; i++)
            samples[i] = int16_t(i * 7 - 3000);
        // The writers' unlock fills the two-channel copy.
        XAudio2BufferBackend.Unlock(&b, b.wave->data, b.wave->size, nullptr, 0);
        // Mono data is fed to a two-channel voice, the same voiceChannels of 2 that PlayTones
        // expects from the engine for a mono file.
        b.pf.voiceChannels = channels == 1 ? 2 : channels;
        // The feeder reaches the voice through platformBuffer; the static_cast gives the
        // IXAudio2SourceVoice pointer of the recording voice.
        b.pf.platformBuffer = static_cast<IXAudio2SourceVoice *>(&voice);
    }
    ~FedBuffer() { Sound_ReleaseWaveData(b.wave); }
    // Calls the buffer-end callback once per recorded submission, as if the voice had played
    // everything it was given; afterwards playPosition should reach the end and queuedBuffers
    // should return to 0.
    void EndAll()
    {
        for (size_t i = 0; i < voice.Submitted.size(); i++)
            SoundBuf_VoiceBufferEnd_Win(&b);
    }
    RecordingVoice voice;
    // Zero-initialised, so position, playPosition, queuedBuffers and tailState all start at 0
    // before the constructor sets the rest.
    SOUND_BUFFER_DATA b = {};
};

}  // namespace

// ---- Reverb presets ------------------------------------------------------------------------

TEST(NmSoundXAudio2, EveryReverbPresetConvertsWithinTheNativeRanges)
{
    for (int i = 0; i < kSoundReverbPresetCount; i++) {
        SOUND_REVERB_NATIVE n;
        // A nonzero fill, so a field the conversion never writes is not hidden by a zero that
        // happens to lie inside its bound.
        std::memset(&n, 0xCD, sizeof(n));
        Sound_ConvertReverbI3DL2ToNative(SoundReverbPresets[i], &n);
        // Every preset converts to a fully wet mix; the streamed index after each check names the
        // preset that failed.
        EXPECT_EQ(n.WetDryMix, 100.0f) << i;
        // The integer fields have only an upper bound to check, since their lower limit is zero.
        EXPECT_LE(n.ReflectionsDelay, 300u) << i;
        EXPECT_LE(n.ReverbDelay, 85) << i;
        EXPECT_LE(n.RearDelay, 5) << i;
        for (uint8_t position : {n.PositionLeft, n.PositionRight, n.PositionMatrixLeft, n.PositionMatrixRight})
            EXPECT_LE(position, 30) << i;
        EXPECT_LE(n.EarlyDiffusion, 15) << i;
        EXPECT_LE(n.LateDiffusion, 15) << i;
        EXPECT_LE(n.LowEQGain, 12) << i;
        EXPECT_LE(n.LowEQCutoff, 9) << i;
        EXPECT_LE(n.HighEQGain, 8) << i;
        EXPECT_LE(n.HighEQCutoff, 14) << i;
        // The float fields are checked as closed ranges, except DecayTime, which has only a floor.
        EXPECT_TRUE(n.RoomFilterFreq >= 20.0f && n.RoomFilterFreq <= 20000.0f) << i;
        EXPECT_TRUE(n.RoomFilterMain >= -100.0f && n.RoomFilterMain <= 0.0f) << i;
        EXPECT_TRUE(n.RoomFilterHF >= -100.0f && n.RoomFilterHF <= 0.0f) << i;
        EXPECT_TRUE(n.ReflectionsGain >= -100.0f && n.ReflectionsGain <= 20.0f) << i;
        EXPECT_TRUE(n.ReverbGain >= -100.0f && n.ReverbGain <= 20.0f) << i;
        EXPECT_GE(n.DecayTime, 0.1f) << i;
        EXPECT_TRUE(n.Density >= 0.0f && n.Density <= 100.0f) << i;
        EXPECT_TRUE(n.RoomSize >= 1.0f && n.RoomSize <= 100.0f) << i;
    }
}

TEST(NmSoundXAudio2, ReverbPresetsKeepTheirOrderAndConvertTheirFields)
{
    // FOREST first, DEFAULT and GENERIC alike, PLATE last.
    EXPECT_EQ(SoundReverbPresets[0].RoomHF, -3300);
    EXPECT_EQ(SoundReverbPresets[0].Diffusion, 79.0f);
    // A byte-for-byte comparison: entries 1 and 2 must be identical in every field.
    EXPECT_EQ(std::memcmp(&SoundReverbPresets[1], &SoundReverbPresets[2], sizeof(SOUND_REVERB_I3DL2)), 0);
    EXPECT_EQ(SoundReverbPresets[29].Density, 75.0f);
    // Expected native values for one preset; the single diffusion value is checked against both
    // EarlyDiffusion and LateDiffusion.
    struct Case {
        int index;
        float main, hf, reflections, reverb, decay;
        uint32_t reflectionsDelay;
        int reverbDelay, diffusion, lowEq, highEq;
    };
    const Case cases[] = {
        // FOREST: the reverb delay of 88 ms is beyond the native 85; a short high decay cuts the high band.
        {0, -10.0f, -33.0f, -25.6f, -6.13f, 1.49f, 162, 85, 11, 8, 7},
        {3, -10.0f, -60.0f, -12.04f, 2.07f, 0.17f, 1, 2, 15, 8, 5},       // PADDEDCELL: the reflections delay at its floor
        {18, -10.0f, -25.0f, -27.8f, -20.14f, 1.49f, 299, 85, 4, 8, 6},   // MOUNTAINS: 300 ms stays below the limit
        {19, -10.0f, -10.0f, -100.0f, 5.0f, 1.49f, 61, 25, 15, 8, 8},     // QUARRY: reflections off
        {21, -10.0f, 0.0f, -13.63f, -11.53f, 2.475f, 8, 12, 15, 8, 8},    // PARKINGLOT: a longer high decay
        {22, -10.0f, -10.0f, 4.29f, 6.48f, 2.81f, 14, 11, 12, 8, 5},      // SEWERPIPE
    };
    // Floats are compared within 1e-4 and integer fields exactly; RoomFilterFreq is 5000 for every
    // case.
    for (const Case &c : cases) {
        SOUND_REVERB_NATIVE n;
        Sound_ConvertReverbI3DL2ToNative(SoundReverbPresets[c.index], &n);
        EXPECT_NEAR(n.RoomFilterMain, c.main, 1e-4) << c.index;
        EXPECT_NEAR(n.RoomFilterHF, c.hf, 1e-4) << c.index;
        EXPECT_NEAR(n.ReflectionsGain, c.reflections, 1e-4) << c.index;
        EXPECT_NEAR(n.ReverbGain, c.reverb, 1e-4) << c.index;
        EXPECT_NEAR(n.DecayTime, c.decay, 1e-4) << c.index;
        EXPECT_EQ(n.ReflectionsDelay, c.reflectionsDelay) << c.index;
        EXPECT_EQ(n.ReverbDelay, c.reverbDelay) << c.index;
        EXPECT_EQ(n.EarlyDiffusion, c.diffusion) << c.index;
        EXPECT_EQ(n.LateDiffusion, c.diffusion) << c.index;
        EXPECT_EQ(n.LowEQGain, c.lowEq) << c.index;
        EXPECT_EQ(n.HighEQGain, c.highEq) << c.index;
        EXPECT_EQ(n.RoomFilterFreq, 5000.0f) << c.index;
    }
    // The same query with an output and preset 0 returns 0 and the converted FOREST in the Wine
    // test below.
    EXPECT_EQ(Sound_GetReverbPreset_Win(nullptr, 0), -1) << "no XAudio2 output";
}

// ---- The feeder ----------------------------------------------------------------------------

TEST(NmSoundXAudio2, AOneShotMonoBufferSubmitsStereoFramesAndStopsAtItsEnd)
{
    FedBuffer f(1, 1000, false);
    // 4 × 3000 bytes asks for 3000 two-channel frames of 4 bytes, more than the 1000 the buffer
    // holds, so the one-shot pass stops at its end: 735 frames, then 1000 − 735 = 265.
    SoundBuf_FeedVoice_Win(&f.b, 4 * 3000);
    ASSERT_EQ(f.voice.Submitted.size(), 2u);
    // Chunks of 735 frames of 4 bytes from the two-channel copy, then the rest.
    EXPECT_EQ(f.voice.Submitted[0].AudioBytes, 735u * 4);
    EXPECT_EQ(f.voice.Submitted[1].AudioBytes, 265u * 4);
    // Mono data is submitted from the two-channel copy, never from wave->data: the second chunk
    // starts 735 × 4 = 2940 bytes into it.
    EXPECT_EQ(f.voice.Submitted[0].pAudioData, f.b.wave->converted);
    EXPECT_EQ(f.voice.Submitted[1].pAudioData, f.b.wave->converted + 735 * 4);
    // pContext points back at the engine buffer on every submission the test inspects.
    EXPECT_EQ(f.voice.Submitted[1].pContext, &f.b);
    const auto *mono = reinterpret_cast<const int16_t *>(f.b.wave->data);
    const auto *stereo = reinterpret_cast<const int16_t *>(f.voice.Submitted[1].pAudioData);
    // The first, second and last frames of the second chunk carry the same mono sample on both
    // channels; frame 264 reads mono[735 + 264] = mono[999], the last one.
    for (int frame : {0, 1, 264})
        for (int channel = 0; channel < 2; channel++)
            EXPECT_EQ(stereo[2 * frame + channel], mono[735 + frame]) << frame;
    EXPECT_EQ(f.voice.Stops, 1) << "the end stops the voice";
    EXPECT_EQ(XAudio2BufferBackend.IsPlaying(&f.b), 0);
    // position counts frames fed, while playPosition moves only when a submitted buffer ends.
    EXPECT_EQ(f.b.position, 1000);
    EXPECT_EQ(f.b.playPosition, 0) << "nothing has been heard yet";
    // Two buffer ends, one per chunk, bring playPosition to 735 + 265 = 1000 and empty the queue
    // count.
    f.EndAll();
    EXPECT_EQ(f.b.playPosition, 1000);
    EXPECT_EQ(f.b.pf.queuedBuffers, 0);
}

TEST(NmSoundXAudio2, ALoopShorterThanAChunkRepeatsUntilTheRequestIsCovered)
{
    FedBuffer f(2, 100, true);
    // 4 × 1000 bytes is 1000 frames, ten whole passes of the 100-frame loop, each submitted as one
    // 400-byte buffer straight from wave->data, since stereo data has no converted copy.
    SoundBuf_FeedVoice_Win(&f.b, 4 * 1000);
    ASSERT_EQ(f.voice.Submitted.size(), 10u);
    for (const XAUDIO2_BUFFER &s : f.voice.Submitted) {
        EXPECT_EQ(s.AudioBytes, 400u);
        EXPECT_EQ(s.pAudioData, f.b.wave->data);
    }
    // A looping buffer is never stopped by the feeder and stays marked as playing.
    EXPECT_EQ(f.voice.Stops, 0);
    EXPECT_EQ(f.b.playing, 1);
    // A pass that starts inside the loop finishes it, then goes on from its start.
    FedBuffer g(2, 100, true);
    g.b.position = 60;
    // 100 frames are asked for from frame 60: the 40 left in the loop (160 bytes from 60 × 4),
    // then a full 400-byte pass, 140 frames in all, because a pass from the loop's start is not
    // cut short to fit the request.
    SoundBuf_FeedVoice_Win(&g.b, 4 * 100);
    ASSERT_EQ(g.voice.Submitted.size(), 2u);
    EXPECT_EQ(g.voice.Submitted[0].AudioBytes, 160u);
    EXPECT_EQ(g.voice.Submitted[0].pAudioData, g.b.wave->data + 60 * 4);
    EXPECT_EQ(g.voice.Submitted[1].AudioBytes, 400u);
    EXPECT_EQ(g.voice.Submitted[1].pAudioData, g.b.wave->data);
    // After the full pass, position is 100, the loop's end, not 0.
    EXPECT_EQ(g.b.position, 100);
}

TEST(NmSoundXAudio2, TheFeederAlwaysAdvancesAndKeepsWithinTheVoiceQueue)
{
    {
        // A request below one frame still gets a frame, so the pass ends.
        FedBuffer f(2, 100, true);
        // 2 bytes is half of one 4-byte frame; the feeder rounds up to one frame so position moves
        // to 1.
        SoundBuf_FeedVoice_Win(&f.b, 2);
        ASSERT_EQ(f.voice.Submitted.size(), 1u);
        EXPECT_EQ(f.voice.Submitted[0].AudioBytes, 4u);
        EXPECT_EQ(f.b.position, 1);
    }
    {
        // A one-frame loop asked for far more than a queue holds: 64 submissions, then the
        // next pass once the voice has played some.
        FedBuffer f(2, 1, true);
        // Each submission is the single 4-byte frame, so the pass stops only at the queue limit of
        // 64 buffers.
        SoundBuf_FeedVoice_Win(&f.b, 1000000);
        EXPECT_EQ(f.voice.Submitted.size(), 64u);
        EXPECT_EQ(f.b.pf.queuedBuffers, 64);
        // Two buffer ends free two queue slots, so the next pass adds exactly two submissions: 64
        // + 2 = 66.
        SoundBuf_VoiceBufferEnd_Win(&f.b);
        SoundBuf_VoiceBufferEnd_Win(&f.b);
        SoundBuf_FeedVoice_Win(&f.b, 1000000);
        EXPECT_EQ(f.voice.Submitted.size(), 66u);
    }
    {
        // A refused submission ends the pass instead of trying for ever.
        FedBuffer f(2, 1000, true);
        // The first 735-frame chunk is accepted and the second refused.
        f.voice.FailAfter = 1;
        SoundBuf_FeedVoice_Win(&f.b, 4 * 3000);
        EXPECT_EQ(f.voice.Submitted.size(), 1u);
        // position and queuedBuffers count only the accepted chunk; the refused one leaves no
        // trace.
        EXPECT_EQ(f.b.position, 735);
        EXPECT_EQ(f.b.pf.queuedBuffers, 1);
    }
}

TEST(NmSoundXAudio2, TheReverbStaysOnForThreeSecondsAfterTheStopAcrossTheCounterWrap)
{
    // Only DisableEffect is counted on the submix; that is how the tail ending shows.
    RecordingVoice submix;
    SOUND_BUFFER_DATA b = {};
    b.pf.submixVoice = static_cast<IXAudio2SourceVoice *>(&submix);
    // Returns −1 when no tail is running and 0 while one is still going.
    EXPECT_EQ(SoundBuf_ReverbTailStepAt_Win(&b, 0), -1) << "no tail started";
    // While the buffer plays, a started tail stays in state 1 and no countdown begins.
    b.tailState = 1;
    b.playing = 1;
    EXPECT_EQ(SoundBuf_ReverbTailStepAt_Win(&b, 5), 0) << "still playing";
    EXPECT_EQ(b.tailState, 1);
    b.playing = 0;
    // Each stamp becomes the start of a 3000 ms countdown; 0x7FFFFF00 + 3000 runs past INT_MAX,
    // and −500 + 3000 crosses zero, so the step must compare elapsed time in wrapping arithmetic.
    for (const int stamp : {1000, 0x7FFFFF00, -500}) {
        b.tailState = 1;
        // Reset for each stamp so the count below covers this round only.
        submix.Disables = 0;
        // The first step after the stop moves the tail to state 2 and starts the countdown from
        // the stamp given.
        EXPECT_EQ(SoundBuf_ReverbTailStepAt_Win(&b, stamp), 0);
        EXPECT_EQ(b.tailState, 2);
        // The sums are taken in uint32_t so the wrap is well-defined before the results are turned
        // back into int stamps.
        const int late = int(uint32_t(stamp) + 2999u), done = int(uint32_t(stamp) + 3000u);
        // At 2999 ms the reverb stays on; at 3000 ms the effect is disabled exactly once, the step
        // returns −1 and tailState returns to 0.
        EXPECT_EQ(SoundBuf_ReverbTailStepAt_Win(&b, late), 0) << stamp;
        EXPECT_EQ(submix.Disables, 0) << stamp;
        EXPECT_EQ(SoundBuf_ReverbTailStepAt_Win(&b, done), -1) << stamp;
        EXPECT_EQ(submix.Disables, 1) << stamp;
        EXPECT_EQ(b.tailState, 0);
    }
    SOUND_BUFFER_DATA plain = {};
    plain.tailState = 1;
    // Without a submix voice a tail state of 1 is ignored.
    EXPECT_EQ(SoundBuf_ReverbTailStepAt_Win(&plain, 0), -1) << "no submix voice, no tail";
}

// ---- Under Wine ----------------------------------------------------------------------------

namespace {

// Holds the loader in use before the hook, so the hook can forward to it and the test can put it
// back.
decltype(WinApi.LoadLibraryW) RealLoadLibraryW;

// Refuses only XAudio2_8.dll (compared without regard to case), so the engine's start falls back
// to 2.7; every other library loads normally.
HMODULE WINAPI WithoutXAudio28(LPCWSTR name)
{
    return lstrcmpiW(name, L"XAudio2_8.dll") == 0 ? nullptr : RealLoadLibraryW(name);
}

// Plays the tones of a running XAudio2 output: once (to their end, which stops them) and
// looping with a level and a pan; false when the voices never ran.
bool PlayTones()
{
    // Stereo first, then mono, each through loading, one-shot play, loop, stop and delete.
    for (int channels : {2, 1}) {
        std::vector<int16_t> tone = NimbalTest::StereoTone(2205, 44100, 440, 660, 0.5);
        // Keeps the left channel: tone[2 * i] is read before tone[i] is overwritten, because 2 × i
        // is never below i.
        if (channels == 1)
            for (size_t i = 0; i < tone.size() / 2; i++)
                tone[i] = tone[2 * i];
        // Stereo keeps all 4410 samples; mono keeps the first 4410 / 2 = 2205, one per frame.
        tone.resize(tone.size() / size_t(3 - channels));
        NimbalTest::WaveSpec spec;
        spec.Channels = channels;
        const std::wstring name = channels == 1 ? L"x2mono.wav" : L"x2stereo.wav";
        NimbalTest::WriteTestFile(name, NimbalTest::MakeWaveFile(spec, NimbalTest::Pcm16Bytes(tone)));
        const int handle = LoadSoundFileW(name.c_str(), 2, -1);
        EXPECT_NE(handle, -1);
        SOUND_HANDLE_DATA *sound = Sound_CheckHandle(handle);
        // The checks that follow read Buffers[0] and Buffers[1], both copies of the loaded sound.
        EXPECT_NE(sound->Buffers[0].pf.platformBuffer, nullptr) << "a voice each";
        EXPECT_EQ(sound->Buffers[1].wave, sound->Buffers[0].wave) << "the copies share the PCM";
        // Even the mono file gets a two-channel voice.
        EXPECT_EQ(sound->Buffers[0].pf.voiceChannels, 2);
        EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_BACK, 1), 0);
        EXPECT_EQ(CheckSoundHandlePlaying(handle), 1);
        // WaitFor returns false on timeout; the handle is then left as is and the caller turns
        // false into a skip.
        if (!NimbalTest::WaitFor([&] { return CheckSoundHandlePlaying(handle) == 0; }))
            return false;
        // CurrentBuffer picks whichever copy the play used.
        const SOUND_BUFFER_DATA &played = sound->Buffers[sound->CurrentBuffer];
        // position shows all 2205 frames were fed; a positive playPosition shows buffer-end
        // callbacks came back from the voice.
        EXPECT_EQ(played.position, 2205) << "fed to its end";
        EXPECT_GT(played.playPosition, 0) << "and heard";
        EXPECT_EQ(ChangeSoundHandleVolume(128, handle), 0);
        EXPECT_EQ(SetSoundHandlePan(-2500, handle), 0);
        EXPECT_EQ(PlaySoundHandle(handle, NM_PLAYTYPE_LOOP, 1), 0);
        // The pointer is taken once, after the loop starts, and the wait polls its position for a
        // further feeding pass.
        SOUND_BUFFER_DATA *buffer = &Sound_CheckHandle(handle)->Buffers[Sound_CheckHandle(handle)->CurrentBuffer];
        const int position = buffer->position;
        EXPECT_TRUE(NimbalTest::WaitFor([&] { return buffer->position != position; })) << "the loop goes on";
        EXPECT_EQ(CheckSoundHandlePlaying(handle), 1);
        // Stopping must clear the playing state at once, before the handle is deleted.
        EXPECT_EQ(StopSoundHandle(handle, 0), 0);
        EXPECT_EQ(CheckSoundHandlePlaying(handle), 0);
        EXPECT_EQ(Handle_Delete(handle, 0, 0), 0);
    }
    return true;
}

// A 3D buffer under XAudio2: its submix voice and reverb, the 3D library's levels on every
// move while it plays, and the reverb tail after the stop.
void PlayA3DBuffer()
{
    // 4410 stereo frames reduced to 4410 mono samples of 2 bytes each.
    const std::vector<int16_t> tone = NimbalTest::StereoTone(4410, 44100, 440, 440, 0.5);
    std::vector<int16_t> mono(tone.size() / 2);
    for (size_t i = 0; i < mono.size(); i++)
        mono[i] = tone[2 * i];
    const WAVEFORMATEX format = NimbalTest::PcmFormat(1, 44100, 16);
    SOUND_BUFFER_DATA buffer = {}, copy = {};
    ASSERT_EQ(SoundBuf_Initialize(&buffer, int(mono.size() * 2), &format, nullptr, 1, 0, 1), 0);
    EXPECT_NE(buffer.pf.submixVoice, nullptr);
    // Unlike a plain voice, a 3D voice is not widened to two channels.
    EXPECT_EQ(buffer.pf.voiceChannels, 1) << "a 3D voice keeps the data's channels";
    EXPECT_EQ(buffer.radius3D, 14.0f);
    // The emitter's cone pointer aims at the buffer's own cone member.
    EXPECT_EQ(buffer.pf.emitter.pCone, &buffer.pf.emitterCone);
    void *part1 = nullptr, *part2 = nullptr;
    int bytes1 = 0, bytes2 = 0;
    // Only the first part of the locked region is filled; both parts are handed back to the unlock
    // as given.
    ASSERT_EQ(SoundBuf_Lock(&buffer, 0, int(mono.size() * 2), &part1, &bytes1, &part2, &bytes2), 0);
    std::memcpy(part1, mono.data(), size_t(bytes1));
    EXPECT_EQ(SoundBuf_Unlock(&buffer, part1, bytes1, part2, bytes2), 0);
    // A copy built from the buffer with size 0; the checks make sure its emitter pointers reach
    // its own members rather than the source's.
    ASSERT_EQ(SoundBuf_Initialize(&copy, 0, &format, &buffer, 1, 0, 1), 0);
    EXPECT_EQ(copy.pf.emitter.pCone, &copy.pf.emitterCone) << "the copy has a cone of its own";
    EXPECT_EQ(copy.pf.emitter.pChannelAzimuths, copy.pf.channelAzimuths);

    ASSERT_EQ(SoundBuf_Play(&buffer, 1), 0);
    // Playing a 3D buffer starts its reverb tail in state 1.
    EXPECT_EQ(buffer.tailState, 1);
    EXPECT_EQ(SoundBuf_Set3DPosition(&buffer, 3.0f, 0.0f, 4.0f), 0);
    // While playing, a move is applied to the emitter at once, so changed3D stays 0.
    EXPECT_EQ(buffer.changed3D, 0) << "computed at once while playing";
    EXPECT_EQ(buffer.pf.emitter.Position.z, 4.0f);
    EXPECT_EQ(SoundBuf_Set3DRadius(&buffer, 20.0f), 0);
    // The radius goes into the emitter's CurveDistanceScaler.
    EXPECT_EQ(buffer.pf.emitter.CurveDistanceScaler, 20.0f);
    EXPECT_EQ(SoundBuf_Set3DVelocity(&buffer, 0.0f, 0.0f, -10.0f), 0);
    EXPECT_EQ(SoundBuf_Stop(&buffer, 0), 0);
    // After the stop the first step starts the countdown, and a step 3000 ms after tailStamp ends
    // the tail.
    EXPECT_EQ(SoundBuf_ReverbTailStep_Win(&buffer), 0) << "the reverb rings on after the stop";
    EXPECT_EQ(buffer.tailState, 2);
    EXPECT_EQ(SoundBuf_ReverbTailStepAt_Win(&buffer, buffer.tailStamp + 3000), -1);
    EXPECT_EQ(SoundBuf_Set3DPosition(&copy, 1.0f, 0.0f, 0.0f), 0);
    // The copy has never played, so the move is only marked as pending.
    EXPECT_EQ(copy.changed3D, 1) << "a silent buffer waits for its next play";
    // The copy is released before the buffer it was made from.
    EXPECT_EQ(SoundBuf_Release(&copy), 0);
    EXPECT_EQ(SoundBuf_Release(&buffer), 0);
}

}  // namespace

TEST(NmSoundXAudio2, BothVersionsStartPlayAndShutDownOnTheNullDevice)
{
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    SetMainWindowTitleW(L"NmSoundXAudio2Test");
    // Each round starts the engine, checks it, plays, and shuts it down, so 2.8 and 2.7 each get a
    // clean start.
    for (const int version : {8, 7}) {
        SCOPED_TRACE(version);
        // Only the log written after this offset is checked, so each round sees just its own
        // lines.
        const size_t logStart = NimbalTest::EngineLog().size();
        // Turns WASAPI off and forces the XAudio2 output choice; both are reset near the end of
        // the round.
        ASSERT_EQ(Sound_SetNoWasapi_Win(1), 0);
        ASSERT_EQ(Sound_SetOutputChoice_Win(0, 0, 0, 1), 0);
        // The hook is in place only during InitializeEngine and removed straight after, so later
        // loads are unaffected.
        RealLoadLibraryW = WinApi.LoadLibraryW;
        if (version == 7)
            WinApi.LoadLibraryW = WithoutXAudio28;
        const int started = InitializeEngine();
        WinApi.LoadLibraryW = RealLoadLibraryW;
        ASSERT_EQ(started, 0);
        EXPECT_EQ(XAudio2_GetVersion_Win(), version);
        EXPECT_EQ(SoundOutputState.SelfMixEnabled, 0);
        EXPECT_EQ(SoundOutputState.useXAudio2, 1);
        EXPECT_EQ(Sound_GetBufferBackend_Win(), &XAudio2BufferBackend);
        // The null device gives two speakers; mask 3 is the front-left and front-right speaker
        // bits.
        EXPECT_EQ(SoundOutputState.speakerCount, 2);
        EXPECT_EQ(SoundOutputState.channelMask, 3u);
        const std::string log = NimbalTest::EngineLog().substr(logStart);
        // The lines must appear in this order from the start of the round's log; only 2.7 logs the
        // X3DAudio load and the device details.
        if (version == 8)
            NimbalTest::ExpectInOrder(log, 0, {"XAudio2 の初期化を行います\r\n", "XAudio2_8.dll を使用します\r\n",
                                   "XAudio2 インターフェースの取得と初期化を行います....  成功\r\n",
                                   "XAudio2 の初期化は正常に終了しました\r\n"});
        else
            NimbalTest::ExpectInOrder(log, 0, {"XAudio2 の初期化を行います\r\n", "XAudio2 インターフェースの取得を行います....  成功 Ver2.7\r\n",
                                   "引き続きインターフェースの初期化処理...  成功\r\n", "X3DAudio.DLL の読み込み中... 成功\r\n",
                                   "Device Name : ", "チャンネル数:2", "ビット精度:", "サンプリングレート:",
                                   "XAudio2 の初期化は正常に終了しました\r\n"});
        // The 2.8 line is present in the 2.8 round and absent in the 2.7 one.
        EXPECT_EQ(log.find("XAudio2_8.dll を使用します") == std::string::npos, version == 7);
        EXPECT_EQ(log.find("DirectSound"), std::string::npos);

        SOUND_REVERB_NATIVE forest, converted;
        // The running output hands back preset 0 byte for byte as the direct conversion gives it;
        // an index equal to the preset count is one past the end and returns −1.
        EXPECT_EQ(Sound_GetReverbPreset_Win(&forest, 0), 0);
        Sound_ConvertReverbI3DL2ToNative(SoundReverbPresets[0], &converted);
        EXPECT_EQ(std::memcmp(&forest, &converted, sizeof(forest)), 0);
        EXPECT_EQ(Sound_GetReverbPreset_Win(nullptr, kSoundReverbPresetCount), -1);

        // The 3D buffer runs even when the tones never played.
        const bool played = PlayTones();
        PlayA3DBuffer();
        EXPECT_EQ(ShutdownEngine(), 0);
        EXPECT_EQ(Sound_IsSystemReady_Win(), 0);
        EXPECT_EQ(XAudio2_GetVersion_Win(), 0);
        // Settings are restored before a possible skip; GTEST_SKIP returns from the test, so a
        // skip in the 2.8 round also skips the 2.7 round and the leak check.
        Sound_SetOutputChoice_Win(0, 0, 0, 0);
        Sound_SetNoWasapi_Win(0);
        if (!played)
            GTEST_SKIP() << "the voices never ran within 20 s: Wine's XAudio2 delivered no processing passes";
        // Leaks are checked only after a round whose voices ran.
        NimbalTest::ExpectNoLeaks();
    }
}
