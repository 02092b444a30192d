// WASAPI output: the default render endpoint, fed block by block by the engine mixer from a
// time-critical render thread. Shared mode (what this system uses) takes the device's mix
// format and polls at half the device period; exclusive mode negotiates a format from a fixed
// list and is event driven. A change of the default device closes and reopens the output.
// The entry-point table's headers come first: after the audio ones they do not compile.
#include "NmWinAPI.h"

#include <mmdeviceapi.h>
#include <audioclient.h>

#include <cstring>

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmTimer.h"

namespace Nimbal {

// The engine's notification client: only a change of the default console render device matters.
class N_CMMNotificationClient : public IMMNotificationClient
{
public:
    explicit N_CMMNotificationClient(int32_t *changed) : Changed(changed) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
            AddRef();
            *object = static_cast<IMMNotificationClient *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(__atomic_add_fetch(&Count, 1, __ATOMIC_ACQ_REL)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long count = __atomic_sub_fetch(&Count, 1, __ATOMIC_ACQ_REL);
        if (count == 0) {
            if (Held != nullptr)
                Held->Release();
            delete this;
        }
        return ULONG(count);
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override
    {
        if (flow == eRender && role == eConsole)
            __atomic_store_n(Changed, 1, __ATOMIC_RELEASE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    virtual ~N_CMMNotificationClient() = default;

    long Count = 1;
    IUnknown *Held = nullptr;
    int32_t *Changed;
};

namespace {

struct WASAPI_STATE
{
    IMMDeviceEnumerator *Enumerator;
    N_CMMNotificationClient *Notification;
    int32_t Registered;
    IMMDevice *Device;
    IAudioClient *Client;
    IAudioClock *Clock;
    IAudioRenderClient *Render;
    WAVEFORMATEX *MixFormat;
    HANDLE Event;
    HANDLE Thread;
    int32_t Run;             // read by the render thread
    int32_t Exclusive;       // the mode the client was opened in
    REFERENCE_TIME DefaultPeriod, MinimumPeriod, Period;
    UINT32 BufferFrames;
    int32_t DeviceChanged;   // set by the notification client on a system thread, or by the
                             // render thread when the device is gone
    int32_t Reopening;       // a device change's reopen keeps the enumerator and its client
    HANDLE Pacer;            // mixes into nothing while no device is open
    int32_t PacerRun;
};

WASAPI_STATE Wasapi;

constexpr PROPERTYKEY kDeviceFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// The exclusive-mode formats, tried in this order for each rate of kExclusiveRates.
struct EXCLUSIVE_SAMPLE_FORMAT
{
    WORD ContainerBits;
    WORD ValidBits;
    bool Float;
};
constexpr int kExclusiveRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr EXCLUSIVE_SAMPLE_FORMAT kExclusiveFormats[] = {
    {16, 16, false}, {24, 24, false}, {32, 24, false}, {32, 32, false}, {32, 32, true}};
constexpr int kExclusiveFormatCount = int(sizeof(kExclusiveRates) / sizeof(kExclusiveRates[0]) *
                                          sizeof(kExclusiveFormats) / sizeof(kExclusiveFormats[0]));

WAVEFORMATEXTENSIBLE ExclusiveFormat(int rate, const EXCLUSIVE_SAMPLE_FORMAT &sample)
{
    WAVEFORMATEXTENSIBLE f = {};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = 2;
    f.Format.nSamplesPerSec = DWORD(rate);
    f.Format.wBitsPerSample = sample.ContainerBits;
    f.Format.nBlockAlign = WORD(sample.ContainerBits * 2 / 8);
    f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * DWORD(rate);
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = sample.ValidBits;
    f.dwChannelMask = 3;
    f.SubFormat = sample.Float ? kSoundSubtypeFloat : kSoundSubtypePcm;
    return f;
}

WAVEFORMATEXTENSIBLE ExclusiveListFormat(int index)
{
    const int formats = int(sizeof(kExclusiveFormats) / sizeof(kExclusiveFormats[0]));
    return ExclusiveFormat(kExclusiveRates[index / formats], kExclusiveFormats[index % formats]);
}

void FreeMixFormat()
{
    if (Wasapi.MixFormat != nullptr)
        WinApi.CoTaskMemFree(Wasapi.MixFormat);
    Wasapi.MixFormat = nullptr;
}

// The device's objects; the render thread must already have ended.
void ReleaseDeviceObjects()
{
    WASAPI_STATE &w = Wasapi;
    ReleaseCom(w.Render);
    if (w.Event != nullptr)
        WinApi.CloseHandle(w.Event);
    w.Event = nullptr;
    // The clock is read from other threads under the mixer's lock.
    NM_LOCK(&SoundMixerLock);
    IAudioClock *clock = w.Clock;
    w.Clock = nullptr;
    NM_UNLOCK(&SoundMixerLock);
    ReleaseCom(clock);
    ReleaseCom(w.Client);
    ReleaseCom(w.Device);
    FreeMixFormat();
}

void ReleaseEnumerator()
{
    WASAPI_STATE &w = Wasapi;
    if (w.Registered && w.Enumerator != nullptr)
        w.Enumerator->UnregisterEndpointNotificationCallback(w.Notification);
    w.Registered = 0;
    ReleaseCom(w.Enumerator);
    ReleaseCom(w.Notification);
}

// Asks a thread of the output to end through its run flag and waits until it has.
void StopThread(HANDLE &thread, int32_t &run)
{
    if (thread == nullptr)
        return;
    __atomic_store_n(&run, 0, __ATOMIC_RELEASE);
    WinApi.WaitForSingleObject(thread, INFINITE);
    WinApi.CloseHandle(thread);
    thread = nullptr;
}

void StopRenderThread()
{
    StopThread(Wasapi.Thread, Wasapi.Run);
}

// What every failed step does: releases what was made, ends the log section and says why.
// A reopen after a device change keeps the enumerator, so that the next change is still heard.
void Fail(const wchar_t *text)
{
    ReleaseDeviceObjects();
    if (!Wasapi.Reopening)
        ReleaseEnumerator();
    Log_Unindent();
    if (text != nullptr)
        Log_AddUtf16(text);
}

int GiveUp(const wchar_t *text)
{
    Fail(text);
    SoundOutputState.SelfMixEnabled = 0;
    SoundOutputState.noWasapi = 1;
    return -1;
}

int FallBackToShared(const wchar_t *text)
{
    Fail(text);
    Log_AddUtf16(L"排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n");
    SoundOutputState.wasapiExclusive = 0;
    return -1;
}

bool EnsureEnumerator()
{
    WASAPI_STATE &w = Wasapi;
    if (w.Enumerator != nullptr)
        return true;
    if (FAILED(WinApi.CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                       __uuidof(IMMDeviceEnumerator), reinterpret_cast<void **>(&w.Enumerator))))
        return false;
    w.Notification = new N_CMMNotificationClient(&w.DeviceChanged);
    w.Registered = SUCCEEDED(w.Enumerator->RegisterEndpointNotificationCallback(w.Notification)) ? 1 : 0;
    return true;
}

void LogDeviceName()
{
    IPropertyStore *store = nullptr;
    if (FAILED(Wasapi.Device->OpenPropertyStore(STGM_READ, &store)))
        return;
    PROPVARIANT name;
    std::memset(&name, 0, sizeof(name));
    if (SUCCEEDED(store->GetValue(kDeviceFriendlyName, &name)) && name.vt == VT_LPWSTR && name.pwszVal != nullptr)
        Log_FormatUtf16(L"デバイス名 : %s", name.pwszVal);
    if (WinApi.PropVariantClear != nullptr)
        WinApi.PropVariantClear(&name);
    store->Release();
}

bool ActivateClient()
{
    return SUCCEEDED(Wasapi.Device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                             reinterpret_cast<void **>(&Wasapi.Client)));
}

HRESULT InitializeClient(int exclusive, const WAVEFORMATEX *format)
{
    WASAPI_STATE &w = Wasapi;
    return w.Client->Initialize(exclusive ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED,
                                exclusive ? AUDCLNT_STREAMFLAGS_EVENTCALLBACK : 0, w.Period,
                                exclusive ? w.Period : 0, format, nullptr);
}

// A device that went away (unplugged, disabled) is a change of device: the next frame's check
// closes it and opens the default one.
void NoteDeviceError(HRESULT hr)
{
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED)
        __atomic_store_n(&Wasapi.DeviceChanged, 1, __ATOMIC_RELEASE);
}

void MixInto(BYTE *block, UINT32 frames)
{
    const SOUND_OUTPUT_STATE &o = SoundOutputState;
    Sound_MixSelfMixedBuffers(block, block + o.outFormat.wBitsPerSample / 8, o.outFormat.nBlockAlign, int(frames));
    Sound_TapOutputBlock_Win(block, int(frames));
}

DWORD WINAPI Wasapi_RenderThreadProc_Win(LPVOID)
{
    WASAPI_STATE &w = Wasapi;
    if (w.Exclusive) {
        while (__atomic_load_n(&w.Run, __ATOMIC_ACQUIRE)) {
            if (WinApi.WaitForSingleObject(w.Event, 2000) != WAIT_OBJECT_0)
                continue;
            UINT32 frames = 0;
            BYTE *block = nullptr;
            if (FAILED(w.Client->GetBufferSize(&frames)))
                continue;
            const HRESULT got = w.Render->GetBuffer(frames, &block);
            NoteDeviceError(got);
            if (SUCCEEDED(got)) {
                MixInto(block, frames);
                w.Render->ReleaseBuffer(frames, 0);
            }
        }
        return 0;
    }
    // Half the device period keeps the shared buffer topped up without an event.
    const DWORD interval = DWORD(w.Period / 20000) > 0 ? DWORD(w.Period / 20000) : 1;
    while (__atomic_load_n(&w.Run, __ATOMIC_ACQUIRE)) {
        WinApi.Sleep(interval);
        UINT32 padding = 0;
        // A round whose padding is unknown writes nothing rather than a guessed amount.
        const HRESULT known = w.Client->GetCurrentPadding(&padding);
        NoteDeviceError(known);
        if (FAILED(known) || padding >= w.BufferFrames)
            continue;
        const UINT32 frames = w.BufferFrames - padding;
        BYTE *block = nullptr;
        const HRESULT got = w.Render->GetBuffer(frames, &block);
        NoteDeviceError(got);
        if (SUCCEEDED(got)) {
            MixInto(block, frames);
            w.Render->ReleaseBuffer(frames, 0);
        }
    }
    return 0;
}

// While no device is open the engine still mixes, into a scratch block nobody hears, as fast
// as a device would take it: one-shots end, streams refill and positions move as if heard, so
// nothing waits for ever on a sound that cannot play.
DWORD WINAPI Wasapi_PacerThreadProc_Win(LPVOID)
{
    WASAPI_STATE &w = Wasapi;
    const SOUND_OUTPUT_STATE &o = SoundOutputState;
    const int64_t rate = o.outFormat.nSamplesPerSec > 0 ? o.outFormat.nSamplesPerSec : 48000;
    const int64_t align = o.outFormat.nBlockAlign > 0 ? o.outFormat.nBlockAlign : 8;
    const int64_t blockFrames = rate / 100 > 0 ? rate / 100 : 1;
    auto *scratch = static_cast<BYTE *>(NM_ALLOC(uint64_t(blockFrames * align)));
    int64_t last = GetMicroCount();
    int64_t owedMicros = 0;
    while (__atomic_load_n(&w.PacerRun, __ATOMIC_ACQUIRE)) {
        WinApi.Sleep(5);
        const int64_t now = GetMicroCount();
        // The time not yet turned into whole frames is carried to the next round.
        owedMicros += now - last > 0 ? now - last : 0;
        last = now;
        int64_t frames = owedMicros * rate / 1000000;
        owedMicros -= frames * 1000000 / rate;
        while (scratch != nullptr && frames > 0) {
            const int64_t n = frames < blockFrames ? frames : blockFrames;
            Sound_MixSelfMixedBuffers(scratch, scratch + o.outFormat.wBitsPerSample / 8, int(align), int(n));
            frames -= n;
        }
    }
    NM_FREE(scratch);
    return 0;
}

void StartPacer()
{
    WASAPI_STATE &w = Wasapi;
    if (w.Pacer != nullptr)
        return;
    __atomic_store_n(&w.PacerRun, 1, __ATOMIC_RELEASE);
    w.Pacer = WinApi.CreateThread(nullptr, 0, Wasapi_PacerThreadProc_Win, nullptr, 0, nullptr);
}

void StopPacer()
{
    StopThread(Wasapi.Pacer, Wasapi.PacerRun);
}

}  // namespace

int Wasapi_Open_Win()
{
    WASAPI_STATE &w = Wasapi;
    SOUND_OUTPUT_STATE &o = SoundOutputState;
    const int exclusive = o.wasapiExclusive;
    o.SelfMixEnabled = 1;
    Log_AddUtf16(L"WASAPI の初期化を行います\n");
    Log_Indent();

    if (!EnsureEnumerator())
        return GiveUp(L"IMMDeviceEnumerator の取得に失敗しました\n");
    if (FAILED(w.Enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &w.Device)))
        return GiveUp(L"IMMDevice の取得に失敗しました\n");
    LogDeviceName();
    if (!ActivateClient())
        return GiveUp(L"オーディオクライアントの取得に失敗しました\n");

    w.Client->GetDevicePeriod(&w.DefaultPeriod, &w.MinimumPeriod);
    Log_FormatUtf16(L"デフォルト遅延時間 : %.3f ms", double(w.DefaultPeriod) / 10000.0);
    Log_FormatUtf16(L"最小遅延時間       : %.3f ms", double(w.MinimumPeriod) / 10000.0);
    w.Period = w.DefaultPeriod;
    if (o.wasapiUseSettings == 1 && o.wasapiLatency >= 0)
        w.Period = o.wasapiLatency > w.MinimumPeriod ? o.wasapiLatency : w.MinimumPeriod;
    Log_FormatUtf16(L"遅延時間           : %.3f ms", double(w.Period) / 10000.0);

    WAVEFORMATEXTENSIBLE chosen = {};
    int listIndex = -1;          // the exclusive list position in use; -1 before the list
    bool formatChanged = false;
    if (!exclusive) {
        if (FAILED(w.Client->GetMixFormat(&w.MixFormat)) || w.MixFormat == nullptr)
            return GiveUp(L"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n");
        Sound_RecordOutputFormat_Win(w.MixFormat);
    } else {
        chosen = ExclusiveFormat(o.wasapiUseSettings == 1 ? o.wasapiRate : 44100, kExclusiveFormats[0]);
        if (w.Client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &chosen.Format, nullptr) != S_OK) {
            Log_FormatUtf16(L"デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます");
            for (listIndex = 0; listIndex < kExclusiveFormatCount; listIndex++) {
                chosen = ExclusiveListFormat(listIndex);
                if (w.Client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &chosen.Format, nullptr) == S_OK)
                    break;
            }
            if (listIndex == kExclusiveFormatCount) {
                Fail(L"WASAPI の排他モードがサポートするフォーマットが見つかりませんでした\n");
                Log_AddUtf16(L"排他モードの初期化に失敗したので共有モードの初期化を試行します\n");
                o.wasapiExclusive = 0;
                return -1;
            }
        }
        Sound_RecordOutputFormat_Win(&chosen.Format);
    }
    Sound_LogOutputFormat_Win();

    HRESULT hr = InitializeClient(exclusive, &o.outFormatExt.Format);
    if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
        Log_FormatUtf16(L"オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED エラーで失敗しました、遅延時間を調整します");
        UINT32 frames = 0;
        w.Client->GetBufferSize(&frames);
        Log_FormatUtf16(L"オーディオクライアントのバッファサンプル数 : %d sample", int(frames));
        w.Period = REFERENCE_TIME(UMulDiv64(10000000, frames, o.outFormat.nSamplesPerSec));
        Log_FormatUtf16(L"調整後の遅延時間   : %.1f ", double(w.Period) / 10.0);
        ReleaseCom(w.Client);
        if (!ActivateClient())
            return exclusive ? FallBackToShared(L"オーディオクライアントの再取得に失敗しました\n")
                             : GiveUp(L"オーディオクライアントの再取得に失敗しました\n");
        hr = InitializeClient(exclusive, &o.outFormatExt.Format);
    } else if (FAILED(hr) && exclusive) {
        // The list is walked from its start after the first failure, whatever was accepted before.
        listIndex = -1;
        while (FAILED(hr) && ++listIndex < kExclusiveFormatCount) {
            formatChanged = true;
            chosen = ExclusiveListFormat(listIndex);
            ReleaseCom(w.Client);
            if (!ActivateClient())
                return FallBackToShared(L"オーディオクライアントの再取得に失敗しました\n");
            Sound_RecordOutputFormat_Win(&chosen.Format);
            hr = InitializeClient(exclusive, &chosen.Format);
        }
    }
    if (FAILED(hr)) {
        Fail(nullptr);
        Log_FormatUtf16(L"オーディオクライアントの初期化に失敗しました\u3000エラーコード：%08x", unsigned(hr));
        if (exclusive) {
            Log_AddUtf16(L"排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n");
            o.wasapiExclusive = 0;
            return -1;
        }
        o.SelfMixEnabled = 0;
        o.noWasapi = 1;
        return -1;
    }

    if (FAILED(w.Client->GetService(__uuidof(IAudioClock), reinterpret_cast<void **>(&w.Clock))))
        return GiveUp(L"オーディオクロックの取得に失敗しました\n");
    if (formatChanged) {
        Log_FormatUtf16(L"フォーマットに変更があったためフォーマット情報を再出力");
        Sound_LogOutputFormat_Win();
    }
    if (exclusive) {
        w.Event = WinApi.CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (w.Event == nullptr)
            return FallBackToShared(L"イベントオブジェクトの作成に失敗しました\n");
        if (FAILED(w.Client->SetEventHandle(w.Event)))
            return FallBackToShared(L"イベントオブジェクトの設定に失敗しました\n");
    }
    if (FAILED(w.Client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void **>(&w.Render))))
        return exclusive ? FallBackToShared(L"オーディオレンダラーの取得に失敗しました\n")
                         : GiveUp(L"オーディオレンダラーの取得に失敗しました\n");

    // The whole buffer starts as silence, so the first period plays cleanly.
    w.BufferFrames = 0;
    w.Client->GetBufferSize(&w.BufferFrames);
    BYTE *block = nullptr;
    if (SUCCEEDED(w.Render->GetBuffer(w.BufferFrames, &block))) {
        std::memset(block, 0, size_t(w.BufferFrames) * o.outFormat.nBlockAlign);
        w.Render->ReleaseBuffer(w.BufferFrames, 0);
    }
    if (Sound_SetupSelfMixBuffer(o.outIsFloat, int(w.BufferFrames)) != 0)
        return GiveUp(L"自前ミキシング作業用バッファの確保に失敗しました\n");

    w.Exclusive = exclusive;
    __atomic_store_n(&w.Run, 1, __ATOMIC_RELEASE);
    w.Thread = WinApi.CreateThread(nullptr, 0, Wasapi_RenderThreadProc_Win, nullptr, 0, nullptr);
    if (w.Thread == nullptr)
        return GiveUp(L"オーディオ再生用スレッドの作成に失敗しました\n");
    WinApi.SetThreadPriority(w.Thread, THREAD_PRIORITY_TIME_CRITICAL);

    FreeMixFormat();
    w.Client->Start();
    Log_FormatUtf16(exclusive ? L"動作モード         : 排他モード" : L"動作モード         : 共有モード");
    Log_Unindent();
    Log_AddUtf16(L"WASAPI の初期化は正常に終了しました\n");
    return 0;
}

int Wasapi_Close_Win()
{
    StopPacer();
    StopRenderThread();
    if (Wasapi.Client != nullptr)
        Wasapi.Client->Stop();
    ReleaseDeviceObjects();
    ReleaseEnumerator();
    __atomic_store_n(&Wasapi.DeviceChanged, 0, __ATOMIC_RELEASE);
    return 0;
}

int Wasapi_CheckDeviceChange_Win()
{
    WASAPI_STATE &w = Wasapi;
    if (!__atomic_load_n(&w.DeviceChanged, __ATOMIC_ACQUIRE) || w.Enumerator == nullptr)
        return 0;
    __atomic_store_n(&w.DeviceChanged, 0, __ATOMIC_RELEASE);
    StopPacer();
    StopRenderThread();
    if (w.Client != nullptr)
        w.Client->Stop();
    ReleaseDeviceObjects();
    // The new device's clock starts at 0: positions measured from the old one no longer hold.
    Sound_ResetSelfMixClock();
    w.Reopening = 1;
    int result = Wasapi_Open_Win();
    if (result != 0 && !SoundOutputState.noWasapi)
        result = Wasapi_Open_Win();  // an exclusive failure tries shared mode once more
    w.Reopening = 0;
    if (result != 0) {
        // No device to play on: the sounds play on, silent, until a later change of the default
        // device opens one again.
        SoundOutputState.SelfMixEnabled = 1;
        SoundOutputState.noWasapi = 0;
        StartPacer();
    }
    return 0;
}

int Sound_GetTotalPlayedSamples_Win(uint64_t *position, uint64_t *frequency)
{
    if (!SoundState.LocksReady)
        return -1;
    NM_LOCK(&SoundMixerLock);
    IAudioClock *clock = Wasapi.Clock;
    if (clock != nullptr)
        clock->AddRef();
    NM_UNLOCK(&SoundMixerLock);
    if (clock == nullptr)
        return -1;
    UINT64 f = 0, p = 0;
    const bool ok = SUCCEEDED(clock->GetFrequency(&f)) && SUCCEEDED(clock->GetPosition(&p, nullptr));
    clock->Release();
    if (!ok)
        return -1;
    *position = p;
    *frequency = f;
    return 0;
}

void *Wasapi_GetNotificationClient_Win()
{
    return static_cast<IMMNotificationClient *>(Wasapi.Notification);
}

}  // namespace Nimbal
