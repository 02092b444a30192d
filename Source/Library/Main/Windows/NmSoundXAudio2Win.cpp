// XAudio2 output: version 2.8 from XAudio2_8.dll, else 2.7 through COM with its 3D library
// from X3DAudio1_7.dll. Every engine sound buffer gets a source voice fed by a voice callback
// from the buffer's PCM; a 3D buffer also gets a submix voice carrying a reverb, and its levels
// come from the 3D library. The 30 reverb presets are converted when the output opens.
#include "NmWinAPI.h"

#include <xaudio2.h>
#include <xaudio2fx.h>

#include <cmath>
#include <cstring>
#include <new>

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmSoundXAudio2Win.h"
#include "NmTimer.h"

namespace Nimbal {

// The voice callback of one engine sound buffer.
struct SOUNDBUFFER_CALLBACK final : public IXAudio2VoiceCallback
{
    // Keeps the engine buffer whose PCM this voice plays; the callback is created per buffer in
    // XaCreateStage0 and deleted in XaRelease only after the source voice that calls it has been
    // destroyed.
    explicit SOUNDBUFFER_CALLBACK(SOUND_BUFFER_DATA *buffer) : Buffer(buffer) {}
    // XAudio2 calls this at the start of each processing pass with the number of bytes the voice
    // needs to avoid starving; the request goes straight to SoundBuf_FeedVoice_Win, which submits
    // slices of the buffer's PCM.
    void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) override
    {
        SoundBuf_FeedVoice_Win(Buffer, bytesRequired);
    }
    void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
    void STDMETHODCALLTYPE OnStreamEnd() override {}
    void STDMETHODCALLTYPE OnBufferStart(void *) override {}
    // The context is the pContext that SoundBuf_FeedVoice_Win puts on every submission, the engine
    // buffer itself, so each finished submission lowers that buffer's queued count by one.
    void STDMETHODCALLTYPE OnBufferEnd(void *context) override
    {
        SoundBuf_VoiceBufferEnd_Win(static_cast<SOUND_BUFFER_DATA *>(context));
    }
    void STDMETHODCALLTYPE OnLoopEnd(void *) override {}
    void STDMETHODCALLTYPE OnVoiceError(void *, HRESULT) override {}

    SOUND_BUFFER_DATA *Buffer;
};

namespace {

using XAudio2CreateFn = HRESULT(WINAPI *)(IXAudio2 **object, UINT32 flags, XAUDIO2_PROCESSOR processor);
using CreateEffectFn = HRESULT(WINAPI *)(IUnknown **effect);

// The one record of the open output. XAudio2_Open_Win and ReleaseAll zero it, so Version 0, null
// modules, null entry points and PresetsReady 0 all mean closed.
struct XAUDIO2_STATE
{
    int Version;                       // 8 or 7 while open
    HMODULE Module28;                  // XAudio2_8.dll; null with 2.7
    HMODULE X3DModule;                 // X3DAudio1_7.dll with 2.7
    XAudio2CreateFn Create;
    CreateEffectFn CreateVolumeMeter;
    CreateEffectFn CreateReverb;
    X3DAudioInitializeFn X3DInitialize;
    X3DAudioCalculateFn X3DCalculate;
    IXAudio2MasteringVoice *Mastering[2];  // slot 0: 2.7, slot 1: 2.8
    X3DAUDIO_HANDLE Instance;
    X3DAUDIO_LISTENER Listener;
    X3DAUDIO_CONE ListenerCone;
    // Filled from SoundReverbPresets when the output opens; PresetsReady is set only after all of
    // them are converted, and readers check it first.
    SOUND_REVERB_NATIVE Presets[kSoundReverbPresetCount];
    int32_t PresetsReady;
};

XAUDIO2_STATE XAudio2;

// A voice queues at most this many submissions.
constexpr int32_t kMaxQueued = XAUDIO2_MAX_QUEUED_BUFFERS;

// Both accessors reinterpret the same outputObject; only the one matching Version is valid to
// call.
IXAudio2 *Object28()
{
    return static_cast<IXAudio2 *>(SoundOutputState.outputObject);
}

IXAudio27 *Object27()
{
    return static_cast<IXAudio27 *>(SoundOutputState.outputObject);
}

// Picks the slot the open version filled. With Version 0 this returns slot 0, which is null after
// ReleaseAll.
IXAudio2MasteringVoice *Mastering()
{
    return XAudio2.Mastering[XAudio2.Version == 8 ? 1 : 0];
}

// The source voice is kept in the generic platformBuffer field of the buffer's platform record; it
// is null until XaCreateStage0 succeeds and again after XaRelease.
IXAudio2SourceVoice *Voice(SOUND_BUFFER_DATA *buffer)
{
    return static_cast<IXAudio2SourceVoice *>(buffer->pf.platformBuffer);
}

IXAudio2SubmixVoice *Submix(SOUND_BUFFER_DATA *buffer)
{
    return static_cast<IXAudio2SubmixVoice *>(buffer->pf.submixVoice);
}

// Converts the GetProcAddress result through void* into the typed entry point; the result is null
// when the module does not export the name, which the openers check.
template <typename Fn>
Fn Entry(HMODULE module, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(WinApi.GetProcAddress(module, name)));
}

// Releases everything a start-up made, leaving the output closed.
void ReleaseAll()
{
    // Mastering voices are destroyed before the engine object is released, and the modules are
    // freed only after that. The closing memset also clears the listener, so the listener defaults
    // have to be set again after any open.
    XAUDIO2_STATE &x = XAudio2;
    // The 2.7 slot first, as the two versions' objects were made.
    for (IXAudio2MasteringVoice *&voice : x.Mastering) {
        if (voice != nullptr)
            voice->DestroyVoice();
        voice = nullptr;
    }
    // Released through IUnknown because the object may be either the 2.7 or the 2.8 interface.
    if (SoundOutputState.outputObject != nullptr) {
        static_cast<IUnknown *>(SoundOutputState.outputObject)->Release();
        SoundOutputState.outputObject = nullptr;
    }
    if (x.Module28 != nullptr)
        WinApi.FreeLibrary(x.Module28);
    if (x.X3DModule != nullptr)
        WinApi.FreeLibrary(x.X3DModule);
    std::memset(&x, 0, sizeof(x));
}

// Every failed start ends here: it logs the reason, optionally with the HRESULT in hex, closes the
// log indent opened by XAudio2_Open_Win, tears down whatever was built and clears useXAudio2. It
// returns -1 so that callers can return its result directly.
int GiveUp(const wchar_t *text, HRESULT hr = S_OK, bool withCode = false)
{
    Log_AddUtf16(text);
    if (withCode)
        Log_FormatUtf16(L"エラーコード %x", unsigned(hr));
    Log_Unindent();
    ReleaseAll();
    SoundOutputState.useXAudio2 = 0;
    return -1;
}

// With 2.8, every entry point comes from the one XAudio2_8.dll, the 3D library included, so no
// second module is loaded.
int Open28()
{
    XAUDIO2_STATE &x = XAudio2;
    Log_AddUtf16(L"XAudio2_8.dll を使用します\n");
    x.Create = Entry<XAudio2CreateFn>(x.Module28, "XAudio2Create");
    x.CreateVolumeMeter = Entry<CreateEffectFn>(x.Module28, "CreateAudioVolumeMeter");
    x.CreateReverb = Entry<CreateEffectFn>(x.Module28, "CreateAudioReverb");
    x.X3DInitialize = Entry<X3DAudioInitializeFn>(x.Module28, "X3DAudioInitialize");
    x.X3DCalculate = Entry<X3DAudioCalculateFn>(x.Module28, "X3DAudioCalculate");
    Log_AddUtf16(L"XAudio2 インターフェースの取得と初期化を行います....  ");
    // Without any of these the output cannot serve 3D buffers either: the same as a failed start.
    if (x.Create == nullptr || x.CreateReverb == nullptr || x.X3DInitialize == nullptr || x.X3DCalculate == nullptr)
        return GiveUp(L"初期化に失敗しました\n", HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), true);
    IXAudio2 *object = nullptr;
    // Flags 0 and the default processor; a success that still leaves the object null counts as a
    // failure.
    const HRESULT hr = x.Create(&object, 0, XAUDIO2_DEFAULT_PROCESSOR);
    if (FAILED(hr) || object == nullptr)
        return GiveUp(L"初期化に失敗しました\n", hr, true);
    // Stored before the mastering voice is made, so that a failure from here on lets ReleaseAll
    // release the object.
    SoundOutputState.outputObject = object;
    x.Version = 8;
    Log_AddUtf16(L"成功\n");
    // Slot 1 holds the 2.8 mastering voice, at the engine's output rate, with the device's default
    // channel count and the game-effects category.
    if (FAILED(object->CreateMasteringVoice(&x.Mastering[1], XAUDIO2_DEFAULT_CHANNELS, UINT32(SoundState.OutputRate),
                                            0, nullptr, nullptr, AudioCategory_GameEffects))) {
        // Cleared so that ReleaseAll never destroys whatever the failed call may have left in the
        // slot.
        x.Mastering[1] = nullptr;
        return GiveUp(L"XAudio2MasteringVoiceの作成に失敗しました\n");
    }
    return 0;
}

// 2.7 is created through COM and needs its own Initialize call; its 3D library comes from the
// separate X3DAudio1_7.dll. Each step's failure goes through GiveUp, which frees what the earlier
// steps made.
int Open27()
{
    XAUDIO2_STATE &x = XAudio2;
    Log_AddUtf16(L"XAudio2 インターフェースの取得を行います....  ");
    IXAudio27 *object = nullptr;
    if (FAILED(WinApi.CoCreateInstance(__uuidof(XAudio27), nullptr, CLSCTX_ALL, __uuidof(IXAudio27),
                                       reinterpret_cast<void **>(&object))) ||
        object == nullptr)
        return GiveUp(L"XAudio2インターフェースの取得に失敗しました\n");
    // Stored before Initialize so that GiveUp releases the object when initialisation fails.
    SoundOutputState.outputObject = object;
    x.Version = 7;
    Log_FormatUtf16(L"成功 Ver2.%d", 7);
    Log_AddUtf16(L"引き続きインターフェースの初期化処理...  ");
    const HRESULT hr = object->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
    if (FAILED(hr))
        return GiveUp(L"初期化に失敗しました\n", hr, true);
    Log_AddUtf16(L"成功\n");
    Log_AddUtf16(L"X3DAudio.DLL の読み込み中... ");
    x.X3DModule = WinApi.LoadLibraryW(L"X3DAudio1_7.dll");
    if (x.X3DModule == nullptr)
        return GiveUp(L"失敗、X3DAudio、XAudio2は使用しません\n");
    Log_AddUtf16(L"成功\n");
    x.X3DInitialize = Entry<X3DAudioInitializeFn>(x.X3DModule, "X3DAudioInitialize");
    x.X3DCalculate = Entry<X3DAudioCalculateFn>(x.X3DModule, "X3DAudioCalculate");
    if (x.X3DInitialize == nullptr || x.X3DCalculate == nullptr)
        return GiveUp(L"失敗、X3DAudio、XAudio2は使用しません\n");
    // The 2.7 form takes a device index (0, the default device) in place of the 2.8 device id and
    // category.
    if (FAILED(object->CreateMasteringVoice(&x.Mastering[0], XAUDIO2_DEFAULT_CHANNELS, UINT32(SoundState.OutputRate),
                                            0, 0, nullptr))) {
        x.Mastering[0] = nullptr;
        return GiveUp(L"XAudio2MasteringVoiceの作成に失敗しました\n");
    }
    return 0;
}

// Both versions get flags 0 and a maximum frequency ratio of 2.0, which bounds the ratios that
// XaSetFrequency and the Doppler factor in XaRefresh3D set later.
HRESULT CreateSourceVoice(IXAudio2SourceVoice **voice, const WAVEFORMATEX *format, IXAudio2VoiceCallback *callback,
                          const XAUDIO2_VOICE_SENDS *sends)
{
    if (XAudio2.Version == 8)
        return Object28()->CreateSourceVoice(voice, format, 0, 2.0f, callback, sends, nullptr);
    return Object27()->CreateSourceVoice(voice, format, 0, 2.0f, callback, sends, nullptr);
}

// Submix voices run at the engine output rate with flags 0 and processing stage 0; only the
// channel count and the effect chain vary.
HRESULT CreateSubmixVoice(IXAudio2SubmixVoice **voice, UINT32 channels, const XAUDIO2_EFFECT_CHAIN *chain)
{
    const UINT32 rate = UINT32(SoundState.OutputRate);
    if (XAudio2.Version == 8)
        return Object28()->CreateSubmixVoice(voice, channels, rate, 0, 0, nullptr, chain);
    return Object27()->CreateSubmixVoice(voice, channels, rate, 0, 0, nullptr, chain);
}

// 2.8 uses the DLL's reverb export; 2.7 makes its reverb as an in-process COM object.
HRESULT CreateReverbEffect(IUnknown **effect)
{
    if (XAudio2.Version == 8)
        return XAudio2.CreateReverb(effect);
    return WinApi.CoCreateInstance(__uuidof(AudioReverb27), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void **>(effect));
}

// Mono 8-bit samples become 16-bit words holding the byte twice, 16-bit samples 32-bit words
// holding the sample twice: the same sample on both channels of the two-channel copy.
void RefreshConverted(SOUND_BUFFER_DATA *buffer, const void *part, int bytes)
{
    SOUND_WAVE_DATA *wave = buffer->wave;
    if (wave == nullptr || wave->converted == nullptr || part == nullptr || bytes <= 0)
        return;
    const auto *from = static_cast<const uint8_t *>(part);
    const ptrdiff_t offset = from - wave->data;
    if (offset < 0 || offset + bytes > wave->size)
        return;
    const int sampleBytes = buffer->format.wBitsPerSample / 8;
    const int first = int(offset) / sampleBytes, count = bytes / sampleBytes;
    if (sampleBytes == 1) {
        auto *to = reinterpret_cast<uint16_t *>(wave->converted) + first;
        for (int i = 0; i < count; i++)
            to[i] = uint16_t(from[i] * 257u);
    } else if (sampleBytes == 2) {
        auto *to = reinterpret_cast<uint32_t *>(wave->converted) + first;
        for (int i = 0; i < count; i++) {
            uint16_t s;
            std::memcpy(&s, from + 2 * i, 2);
            to[i] = uint32_t(s) * 65537u;
        }
    }
}

// ---- The buffer back end -------------------------------------------------------------------

int XaRefreshVolume(SOUND_BUFFER_DATA *buffer);
int XaSetFrequency(SOUND_BUFFER_DATA *buffer, int hz);

// The flag is written by XaPlay and XaStop, and XaStop can run on XAudio2's thread from
// SoundBuf_FeedVoice_Win, hence the atomic acquire read.
int XaIsPlaying(SOUND_BUFFER_DATA *buffer)
{
    return __atomic_load_n(&buffer->playing, __ATOMIC_ACQUIRE) ? 1 : 0;
}

// This back end leaves both outputs unset and returns 2, the same code XaGetFrequency and XaLock
// return.
int XaGetPosition(SOUND_BUFFER_DATA *, int *, int *)
{
    return 2;
}

int XaGetFrequency(SOUND_BUFFER_DATA *, int *)
{
    return 2;
}

// Each member is checked before it is released, so this also tears down a buffer that
// XaCreateStage0 only partly built. The callback is deleted only after the voice that calls it is
// gone.
int XaRelease(SOUND_BUFFER_DATA *buffer)
{
    SOUND_BUFFER_PF &pf = buffer->pf;
    // The source first: it sends into the submix voice.
    if (IXAudio2SourceVoice *voice = Voice(buffer))
        voice->DestroyVoice();
    if (IXAudio2SubmixVoice *submix = Submix(buffer))
        submix->DestroyVoice();
    if (pf.reverbEffect != nullptr)
        static_cast<IUnknown *>(pf.reverbEffect)->Release();
    delete pf.callback;
    pf.platformBuffer = pf.submixVoice = pf.reverbEffect = nullptr;
    pf.callback = nullptr;
    return 0;
}

// Builds the platform side of one buffer. A 3D buffer gets a reverb effect, then a submix voice
// carrying it, then a source voice sending to both the mastering and submix voices. A non-3D
// buffer gets a single source voice on the default output. A duplicate shares its source's wave
// and takes its format. On any failure it returns -1 with everything made so far released.
int XaCreateStage0(SOUND_BUFFER_DATA *buffer, int bytes, const WAVEFORMATEX *given, SOUND_BUFFER_DATA *duplicate,
                   int is3D)
{
    SOUND_BUFFER_PF &pf = buffer->pf;
    // Cleared first so that fail() and XaRelease see only what this call creates.
    pf.platformBuffer = pf.submixVoice = pf.reverbEffect = nullptr;
    pf.callback = nullptr;
    pf.queuedBuffers = 0;
    // No output is open, so nothing is allocated and there is nothing to undo.
    if (SoundOutputState.outputObject == nullptr || XAudio2.Version == 0)
        return -1;
    WAVEFORMATEX format = duplicate != nullptr ? duplicate->format : *given;
    // The voice is given a plain PCM header with no extra format bytes.
    format.cbSize = 0;
    const int dataChannels = format.nChannels;
    // fail() undoes the voices, effect and callback, and also drops this buffer's reference to its
    // wave.
    auto fail = [&] {
        XaRelease(buffer);
        Sound_ReleaseWaveData(buffer->wave);
        buffer->wave = nullptr;
        return -1;
    };

    if (is3D) {
        IUnknown *reverb = nullptr;
        if (FAILED(CreateReverbEffect(&reverb)) || reverb == nullptr)
            return fail();
        pf.reverbEffect = reverb;
        // The reverb starts enabled in the descriptor, with as many output channels as the data
        // has.
        XAUDIO2_EFFECT_DESCRIPTOR effect = {reverb, TRUE, UINT32(dataChannels)};
        XAUDIO2_EFFECT_CHAIN chain = {1, &effect};
        IXAudio2SubmixVoice *submix = nullptr;
        if (FAILED(CreateSubmixVoice(&submix, UINT32(dataChannels), &chain)) || submix == nullptr)
            return fail();
        pf.submixVoice = submix;
        // Any bytes of reverbParams past one native record stay zero; preset 0 is the starting
        // reverb.
        std::memset(pf.reverbParams, 0, sizeof(pf.reverbParams));
        std::memcpy(pf.reverbParams, &XAudio2.Presets[0], sizeof(SOUND_REVERB_NATIVE));
        submix->SetEffectParameters(0, pf.reverbParams, sizeof(SOUND_REVERB_NATIVE), XAUDIO2_COMMIT_NOW);
        // The reverb stays off until XaPlay enables it.
        submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    }
    // Mono data that is not 3D plays on two channels from its two-channel copy.
    const bool twoChannelCopy = !is3D && dataChannels == 1;
    if (twoChannelCopy) {
        // Example: 16-bit mono at 22050 Hz becomes block align 4 and 88200 bytes per second.
        format.nChannels = 2;
        format.nBlockAlign = WORD(format.wBitsPerSample * 2 / 8);
        format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    }
    // SoundBuf_FeedVoice_Win sizes its frames from this, and XaRefreshVolume sets this many
    // channel gains.
    pf.voiceChannels = format.nChannels;
    if (duplicate != nullptr && duplicate->wave != nullptr) {
        buffer->wave = Sound_ShareWaveData(duplicate->wave);
    } else {
        // A duplicate without a wave is given room for its source's whole sample count; otherwise
        // the caller's byte count is used. The second argument is 1 only for the two-channel case.
        const int size = duplicate != nullptr ? duplicate->sampleCount * duplicate->format.nBlockAlign : bytes;
        buffer->wave = Sound_AllocWaveData(size, twoChannelCopy ? 1 : 0);
    }
    if (buffer->wave == nullptr)
        return fail();
    pf.callback = new (std::nothrow) SOUNDBUFFER_CALLBACK(buffer);
    if (pf.callback == nullptr)
        return fail();

    // The send list names the submix, so it is passed only for 3D buffers; a non-3D voice gets
    // null sends and plays to the mastering voice.
    XAUDIO2_SEND_DESCRIPTOR sendTo[2] = {
        {XAUDIO2_SEND_USEFILTER, Mastering()},
        {XAUDIO2_SEND_USEFILTER, Submix(buffer)},
    };
    XAUDIO2_VOICE_SENDS sends = {2, sendTo};
    IXAudio2SourceVoice *voice = nullptr;
    if (FAILED(CreateSourceVoice(&voice, &format, pf.callback, is3D ? &sends : nullptr)) || voice == nullptr)
        return fail();
    pf.platformBuffer = voice;
    if (duplicate != nullptr) {
        // The copy starts at its source's levels and rate (the engine fields are copied again
        // once the buffer is valid).
        buffer->format = duplicate->format;
        std::memcpy(buffer->volume, duplicate->volume, sizeof(buffer->volume));
        buffer->pan = duplicate->pan;
        XaRefreshVolume(buffer);
        XaSetFrequency(buffer, duplicate->frequency);
    }
    return 0;
}

int XaCreateStage1(SOUND_BUFFER_DATA *, SOUND_BUFFER_DATA *)
{
    return 0;
}

int XaLock(SOUND_BUFFER_DATA *, int, int, void **, int *, void **, int *)
{
    return 2;
}

// The engine writes into wave->data; each of the up to two written parts is then copied again into
// the two-channel copy, if the wave has one.
int XaUnlock(SOUND_BUFFER_DATA *buffer, void *part1, int bytes1, void *part2, int bytes2)
{
    RefreshConverted(buffer, part1, bytes1);
    RefreshConverted(buffer, part2, bytes2);
    return 0;
}

// The flag is set before Start and put back if Start fails. Playing a 3D buffer switches its
// reverb on and arms the tail state for SoundBuf_ReverbTailStepAt_Win.
int XaPlay(SOUND_BUFFER_DATA *buffer, int)
{
    __atomic_store_n(&buffer->playing, 1, __ATOMIC_RELEASE);
    if (FAILED(Voice(buffer)->Start(0, XAUDIO2_COMMIT_NOW))) {
        __atomic_store_n(&buffer->playing, 0, __ATOMIC_RELEASE);
        return -1;
    }
    if (IXAudio2SubmixVoice *submix = Submix(buffer)) {
        submix->EnableEffect(0, XAUDIO2_COMMIT_NOW);
        buffer->tailState = 1;
        buffer->tailStamp = 0;
    }
    return 0;
}

// With tailOff the reverb stops at once; without it the submix keeps sounding until the tail step
// turns it off.
int XaStop(SOUND_BUFFER_DATA *buffer, int tailOff)
{
    const HRESULT hr = Voice(buffer)->Stop(0, XAUDIO2_COMMIT_NOW);
    if (tailOff)
        if (IXAudio2SubmixVoice *submix = Submix(buffer))
            submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    __atomic_store_n(&buffer->playing, 0, __ATOMIC_RELEASE);
    return SUCCEEDED(hr) ? 0 : -1;
}

// Byte offset to frames, using the engine format: offset 4096 with block align 4 gives frame 1024.
// Flushing drops the queued submissions so that the next pass feeds from the new position.
int XaSetPosition(SOUND_BUFFER_DATA *buffer, int offset)
{
    buffer->playPosition = buffer->position = offset / buffer->format.nBlockAlign;
    return SUCCEEDED(Voice(buffer)->FlushSourceBuffers()) ? 0 : -1;
}

// Example: 44100 Hz on a 22050 Hz buffer gives ratio 2.0; zero or a negative rate restores 1.0.
int XaSetFrequency(SOUND_BUFFER_DATA *buffer, int hz)
{
    const float ratio = hz > 0 ? float(hz) / float(buffer->format.nSamplesPerSec) : 1.0f;
    return SUCCEEDED(Voice(buffer)->SetFrequencyRatio(ratio, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
}

// Volumes and pan are in hundredths of a decibel, so the gain is 10^(v/2000): -600 gives about
// 0.501. A negative pan lowers the right channel and a positive one the left; pan -1000 multiplies
// the right gain by about 0.316. Channels past the first eight stay at 1.0, and mono data copies
// its gain to the second channel of the two-channel copy.
int XaRefreshVolume(SOUND_BUFFER_DATA *buffer)
{
    float gains[XAUDIO2_MAX_AUDIO_CHANNELS];
    for (float &gain : gains)
        gain = 1.0f;
    for (int i = 0; i < 8; i++)
        gains[i] = std::pow(10.0f, float(buffer->volume[i]) / 2000.0f);
    if (buffer->format.nChannels <= 2) {
        if (buffer->format.nChannels == 1)
            gains[1] = gains[0];
        if (buffer->pan < 0)
            gains[1] *= std::pow(10.0f, float(buffer->pan) / 2000.0f);
        else if (buffer->pan > 0)
            gains[0] *= std::pow(10.0f, float(-buffer->pan) / 2000.0f);
    }
    int channels = buffer->pf.voiceChannels;
    // The channel count is clamped to between 1 and XAudio2's limit, matching the size of the gain
    // array.
    channels = channels < 1 ? 1 : channels > XAUDIO2_MAX_AUDIO_CHANNELS ? XAUDIO2_MAX_AUDIO_CHANNELS : channels;
    return SUCCEEDED(Voice(buffer)->SetChannelVolumes(UINT32(channels), gains, XAUDIO2_COMMIT_NOW)) ? 0 : -1;
}

// Runs the 3D library for this buffer's emitter against the shared listener, then applies the
// output matrix, low-pass filters and Doppler ratio. The Doppler factor replaces whatever ratio
// XaSetFrequency set. Returns -1 without touching the voice when the channel-by-speaker product
// exceeds the 256-entry matrix, e.g. 8 channels on 40 speakers.
int XaRefresh3D(SOUND_BUFFER_DATA *buffer)
{
    XAUDIO2_STATE &x = XAudio2;
    const SOUND_OUTPUT_STATE &o = SoundOutputState;
    float matrix[256] = {};
    X3DAUDIO_DSP_SETTINGS settings = {};
    const int channels = buffer->format.nChannels;
    if (channels < 1 || o.speakerCount < 1 || channels * o.speakerCount > 256 || x.X3DCalculate == nullptr)
        return -1;
    settings.pMatrixCoefficients = matrix;
    settings.SrcChannelCount = UINT32(channels);
    settings.DstChannelCount = UINT32(o.speakerCount);
    uint32_t flags = X3DAUDIO_CALCULATE_MATRIX | X3DAUDIO_CALCULATE_LPF_DIRECT | X3DAUDIO_CALCULATE_LPF_REVERB |
                     X3DAUDIO_CALCULATE_REVERB | X3DAUDIO_CALCULATE_DOPPLER;
    // Low-frequency redirection is requested only when the speaker mask includes an LFE speaker.
    if (o.channelMask & SPEAKER_LOW_FREQUENCY)
        flags |= X3DAUDIO_CALCULATE_REDIRECT_TO_LFE;
    x.X3DCalculate(x.Instance, &x.Listener, &buffer->pf.emitter, flags, &settings);
    // A coefficient c becomes the filter frequency 2·sin(π/6·c): c = 1 gives 1.0, fully open; c =
    // 0.5 gives about 0.518.
    const float sixth = 3.14159265f / 6.0f;
    XAUDIO2_FILTER_PARAMETERS direct = {LowPassFilter, 2.0f * std::sin(sixth * settings.LPFDirectCoefficient), 1.0f};
    XAUDIO2_FILTER_PARAMETERS reverb = {LowPassFilter, 2.0f * std::sin(sixth * settings.LPFReverbCoefficient), 1.0f};
    IXAudio2SourceVoice *voice = Voice(buffer);
    voice->SetFrequencyRatio(settings.DopplerFactor, XAUDIO2_COMMIT_NOW);
    voice->SetOutputMatrix(Mastering(), UINT32(channels), UINT32(o.speakerCount), matrix, XAUDIO2_COMMIT_NOW);
    voice->SetOutputFilterParameters(Mastering(), &direct, XAUDIO2_COMMIT_NOW);
    // The reverb send reuses the matrix buffer: every one of the channels-by-channels entries gets
    // the same reverb level, since the submix has as many channels as the data.
    if (IXAudio2SubmixVoice *submix = Submix(buffer)) {
        for (int i = 0; i < channels * channels; i++)
            matrix[i] = settings.ReverbLevel;
        voice->SetOutputMatrix(submix, UINT32(channels), UINT32(channels), matrix, XAUDIO2_COMMIT_NOW);
        voice->SetOutputFilterParameters(submix, &reverb, XAUDIO2_COMMIT_NOW);
    }
    return 0;
}

// The tail step is timed by the current millisecond count.
int XaReverbTailStep(SOUND_BUFFER_DATA *buffer)
{
    return SoundBuf_ReverbTailStepAt_Win(buffer, GetMilliCount());
}

}  // namespace

// Aggregate initialisation is positional, so the functions must stay in the order of the back
// end's fields.
const SOUND_BUFFER_BACKEND XAudio2BufferBackend = {
    XaIsPlaying, XaGetPosition, XaGetFrequency, XaCreateStage0, XaCreateStage1,  XaLock,
    XaUnlock,    XaPlay,        XaStop,         XaSetPosition,  XaSetFrequency,  XaRefreshVolume,
    XaRefresh3D, XaReverbTailStep, XaRelease,
};

// ---- Feeding -------------------------------------------------------------------------------

void SoundBuf_FeedVoice_Win(SOUND_BUFFER_DATA *buffer, uint32_t bytesRequired)
{
    // Slices the PCM into submissions of at most a sixtieth of a second, e.g. 800 frames at 48000
    // Hz, until the requested bytes are met, the queue is full, or a non-looping buffer ends.
    // Submissions point into the wave data without copying it, so the wave must outlive them.
    // Frames are sized with the voice's channel count, so the two-channel copy of 16-bit mono uses
    // 4-byte frames.
    IXAudio2SourceVoice *voice = Voice(buffer);
    const SOUND_WAVE_DATA *wave = buffer->wave;
    if (voice == nullptr || wave == nullptr || buffer->sampleCount <= 0)
        return;
    const int chunk = int(buffer->format.nSamplesPerSec / 60) > 0 ? int(buffer->format.nSamplesPerSec / 60) : 1;
    const uint32_t frameBytes = uint32_t(buffer->format.wBitsPerSample) * uint32_t(buffer->pf.voiceChannels) / 8;
    if (frameBytes == 0)
        return;
    const uint8_t *data = wave->converted != nullptr ? wave->converted : wave->data;
    int position = buffer->position;
    uint32_t submitted = 0;
    while (submitted < bytesRequired) {
        // At the end, a non-looping buffer is stopped (which clears playing) and a looping one
        // wraps to frame 0.
        if (position >= buffer->sampleCount) {
            if (!buffer->loop) {
                XaStop(buffer, 0);
                break;
            }
            position = 0;
        }
        // A voice takes only so many submissions; the next pass asks again.
        if (__atomic_load_n(&buffer->pf.queuedBuffers, __ATOMIC_ACQUIRE) >= kMaxQueued)
            break;
        uint32_t frames = uint32_t(buffer->sampleCount - position);
        if (frames > uint32_t(chunk))
            frames = uint32_t(chunk);
        // Example: a request of 1000 bytes with 4-byte frames and an 800-frame chunk (3200 bytes)
        // shrinks to 250 frames.
        if (frames * frameBytes > bytesRequired) {
            // At least one frame, so that a request below one frame still advances.
            frames = bytesRequired / frameBytes;
            if (frames == 0)
                frames = 1;
        }
        XAUDIO2_BUFFER submission = {};
        submission.AudioBytes = frames * frameBytes;
        submission.pAudioData = data + size_t(position) * frameBytes;
        submission.pContext = buffer;
        // The count rises before the submit and is undone if the submit fails, so it matches the
        // number of OnBufferEnd calls still to come.
        __atomic_add_fetch(&buffer->pf.queuedBuffers, 1, __ATOMIC_ACQ_REL);
        if (FAILED(voice->SubmitSourceBuffer(&submission, nullptr))) {
            __atomic_sub_fetch(&buffer->pf.queuedBuffers, 1, __ATOMIC_ACQ_REL);
            break;
        }
        position += int(frames);
        submitted += submission.AudioBytes;
    }
    // This is the feed position; playPosition catches up to it only when a submission finishes.
    buffer->position = position;
}

// The count is clamped at zero rather than allowed to go negative. playPosition is set to the feed
// position, which can be ahead of what is actually heard.
void SoundBuf_VoiceBufferEnd_Win(SOUND_BUFFER_DATA *buffer)
{
    if (buffer == nullptr)
        return;
    if (__atomic_sub_fetch(&buffer->pf.queuedBuffers, 1, __ATOMIC_ACQ_REL) < 0)
        __atomic_store_n(&buffer->pf.queuedBuffers, 0, __ATOMIC_RELEASE);
    buffer->playPosition = buffer->position;
}

// Tail states: 0 means none, 1 is armed by XaPlay, and 2 means counting since the first step after
// stopping. It returns 0 while the reverb should keep sounding and -1 once there is nothing to
// step. Example across the wrap: a stamp of 0xFFFFFF00 with now 0x100 gives 512 ms.
int SoundBuf_ReverbTailStepAt_Win(SOUND_BUFFER_DATA *buffer, int now)
{
    IXAudio2SubmixVoice *submix = Submix(buffer);
    if (submix == nullptr || buffer->tailState == 0)
        return -1;
    if (__atomic_load_n(&buffer->playing, __ATOMIC_ACQUIRE))
        return 0;
    if (buffer->tailState == 1) {
        buffer->tailState = 2;
        buffer->tailStamp = now;
        return 0;
    }
    // Unsigned 32-bit: right across the counter's wrap.
    if (uint32_t(now) - uint32_t(buffer->tailStamp) < kSoundReverbTailMs)
        return 0;
    buffer->tailState = 0;
    submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    return -1;
}

// ---- Start-up and shut-down ----------------------------------------------------------------

int XAudio2_Open_Win()
{
    // Zeroes the state, opens a log indent that GiveUp closes, and prefers 2.8 whenever
    // XAudio2_8.dll loads. On failure GiveUp has already released everything. The reverb presets
    // are converted only after a successful open.
    XAUDIO2_STATE &x = XAudio2;
    std::memset(&x, 0, sizeof(x));
    Log_AddUtf16(L"XAudio2 の初期化を行います\n");
    Log_Indent();
    x.Module28 = WinApi.LoadLibraryW(L"XAudio2_8.dll");
    if ((x.Module28 != nullptr ? Open28() : Open27()) != 0)
        return -1;
    for (int i = 0; i < kSoundReverbPresetCount; i++)
        Sound_ConvertReverbI3DL2ToNative(SoundReverbPresets[i], &x.Presets[i]);
    x.PresetsReady = 1;
    return 0;
}

int XAudio2_Finish_Win()
{
    // Requires a successful open, since it uses the version's mastering voice and the 3D
    // initialiser unchecked. For 2.7 the speakers come from device 0's details and stay unchanged
    // if that query fails; for 2.8 they come from the mastering voice's mask, the count being its
    // set bits, e.g. 0x3F gives 6.
    XAUDIO2_STATE &x = XAudio2;
    SOUND_OUTPUT_STATE &o = SoundOutputState;
    if (x.Version == 7) {
        XAUDIO2_DEVICE_DETAILS details = {};
        if (SUCCEEDED(Object27()->GetDeviceDetails(0, &details))) {
            Log_Indent();
            Log_FormatUtf16(L"Device Name : %s", details.DisplayName);
            Log_FormatUtf16(L"チャンネル数:%d", int(details.OutputFormat.Format.nChannels));
            Log_FormatUtf16(L"ビット精度:%dbit", int(details.OutputFormat.Format.wBitsPerSample));
            Log_FormatUtf16(L"サンプリングレート:%dHz", int(details.OutputFormat.Format.nSamplesPerSec));
            Log_Unindent();
            o.speakerCount = details.OutputFormat.Format.nChannels;
            o.channelMask = details.OutputFormat.dwChannelMask;
        }
    } else {
        DWORD mask = 0;
        x.Mastering[1]->GetChannelMask(&mask);
        o.channelMask = mask;
        o.speakerCount = __builtin_popcount(mask);
    }
    // 343.5 is the speed of sound in metres per second that the 3D library uses for Doppler.
    x.X3DInitialize(o.channelMask, 343.5f, x.Instance);
    return 0;
}

int XAudio2_Close_Win()
{
    // Besides releasing everything, this clears the speaker data set by XAudio2_Finish_Win.
    ReleaseAll();
    SoundOutputState.speakerCount = 0;
    SoundOutputState.channelMask = 0;
    return 0;
}

int XAudio2_GetVersion_Win()
{
    // 0 while closed, otherwise 7 or 8.
    return SoundOutputState.outputObject != nullptr ? XAudio2.Version : 0;
}

X3DAUDIO_LISTENER *XAudio2_GetListener_Win()
{
    // The address stays the same across opens, but opening and closing zero the contents.
    XAUDIO2_STATE &x = XAudio2;
    return &x.Listener;
}

void XAudio2_SetListenerDefaults_Win()
{
    XAUDIO2_STATE &x = XAudio2;
    // Angles are in radians: 5π/6 is 150° and 11π/6 is 330°.
    x.ListenerCone = {3.14159265f * 5.0f / 6.0f, 3.14159265f * 11.0f / 6.0f, 1.0f, 0.75f, 0.0f, 0.25f, 0.708f, 1.0f};
    x.Listener = {};
    // A listener at the origin facing +z with +y up and no velocity.
    x.Listener.OrientFront = {0.0f, 0.0f, 1.0f};
    x.Listener.OrientTop = {0.0f, 1.0f, 0.0f};
    x.Listener.pCone = &x.ListenerCone;
}

const SOUND_REVERB_NATIVE *Sound_GetNativeReverbPresets_Win()
{
    // Null until XAudio2_Open_Win has converted every preset.
    return XAudio2.PresetsReady ? XAudio2.Presets : nullptr;
}

// Copies one converted preset. A null destination only checks that the index is valid; it returns
// -1 while closed or for an index outside the preset count.
int Sound_GetReverbPreset_Win(void *destination, int index)
{
    if (XAudio2_GetVersion_Win() == 0 || !XAudio2.PresetsReady || index < 0 || index >= kSoundReverbPresetCount)
        return -1;
    if (destination != nullptr)
        std::memcpy(destination, &XAudio2.Presets[index], sizeof(SOUND_REVERB_NATIVE));
    return 0;
}

}  // namespace Nimbal
