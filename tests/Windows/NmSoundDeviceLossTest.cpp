// WASAPI losing its device while sounds play. The system's audio devices are seen through a
// thin layer over Wine's own that can take the one device away as unplugging does on Windows:
// the open client reports AUDCLNT_E_DEVICE_INVALIDATED and there is no default endpoint
// (E_NOTFOUND). The engine takes the invalidated device for a change of device, finds none,
// and mixes on time into nothing: a one-shot ends, a play that waits returns and a stream
// moves on, as if heard. When the device comes back and the system says so, it is heard again.
//
// Playback is never timed by the wall clock (the null device runs faster than real time):
// the test waits for state changes with generous time-outs.
#include <gtest/gtest.h>

#include "NmWinAPI.h"

#include <mmdeviceapi.h>
#include <audioclient.h>

#include <atomic>
#include <string>

#include "Nimbal.h"
#include "NmSound.h"
#include "NmSoundWin.h"
#include "NmTestDirect3D9.h"
#include "NmTestFiles.h"
#include "NmTestSound.h"

using namespace Nimbal;

namespace {

std::atomic<bool> DeviceRemoved{false};

template <typename Interface>
class Forwarder : public Interface
{
public:
    explicit Forwarder(Interface *real) : Real(real) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(Interface))) {
            AddRef();
            *object = static_cast<Interface *>(this);
            return S_OK;
        }
        return Real->QueryInterface(iid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++Count); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long count = --Count;
        if (count == 0) {
            Real->Release();
            delete this;
        }
        return ULONG(count);
    }

protected:
    virtual ~Forwarder() = default;
    Interface *Real;
    std::atomic<long> Count{1};
};

// The open device's client: once the device is gone every call about the stream says so.
class RemovableClient final : public Forwarder<IAudioClient>
{
public:
    using Forwarder::Forwarder;
    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                                         REFERENCE_TIME period, const WAVEFORMATEX *format, LPCGUID session) override
    {
        return DeviceRemoved ? AUDCLNT_E_DEVICE_INVALIDATED
                             : Real->Initialize(mode, flags, duration, period, format, session);
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32 *frames) override { return Real->GetBufferSize(frames); }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME *latency) override
    {
        return Real->GetStreamLatency(latency);
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32 *padding) override
    {
        return DeviceRemoved ? AUDCLNT_E_DEVICE_INVALIDATED : Real->GetCurrentPadding(padding);
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX *format,
                                                WAVEFORMATEX **closest) override
    {
        return Real->IsFormatSupported(mode, format, closest);
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX **format) override { return Real->GetMixFormat(format); }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME *defaultPeriod, REFERENCE_TIME *minimum) override
    {
        return Real->GetDevicePeriod(defaultPeriod, minimum);
    }
    HRESULT STDMETHODCALLTYPE Start() override { return Real->Start(); }
    HRESULT STDMETHODCALLTYPE Stop() override { return Real->Stop(); }
    HRESULT STDMETHODCALLTYPE Reset() override { return Real->Reset(); }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override { return Real->SetEventHandle(event); }
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void **service) override { return Real->GetService(iid, service); }
};

class RemovableDevice final : public Forwarder<IMMDevice>
{
public:
    using Forwarder::Forwarder;
    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT *params, void **object) override
    {
        if (DeviceRemoved)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        const HRESULT hr = Real->Activate(iid, context, params, object);
        if (SUCCEEDED(hr) && IsEqualIID(iid, __uuidof(IAudioClient)))
            *object = static_cast<IAudioClient *>(new RemovableClient(static_cast<IAudioClient *>(*object)));
        return hr;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore **store) override
    {
        return Real->OpenPropertyStore(access, store);
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR *id) override { return Real->GetId(id); }
    HRESULT STDMETHODCALLTYPE GetState(DWORD *state) override { return Real->GetState(state); }
};

// Without its one device the system has no default endpoint.
class RemovableEnumerator final : public Forwarder<IMMDeviceEnumerator>
{
public:
    using Forwarder::Forwarder;
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask, IMMDeviceCollection **devices) override
    {
        return Real->EnumAudioEndpoints(flow, mask, devices);
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice **device) override
    {
        if (DeviceRemoved) {
            *device = nullptr;
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        }
        const HRESULT hr = Real->GetDefaultAudioEndpoint(flow, role, device);
        if (SUCCEEDED(hr))
            *device = new RemovableDevice(*device);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice **device) override { return Real->GetDevice(id, device); }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient *client) override
    {
        return Real->RegisterEndpointNotificationCallback(client);
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient *client) override
    {
        return Real->UnregisterEndpointNotificationCallback(client);
    }
};

decltype(WinApi.CoCreateInstance) SystemCoCreateInstance;

HRESULT WINAPI CoCreateWithRemovableDevice(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *out)
{
    const HRESULT hr = SystemCoCreateInstance(clsid, outer, context, iid, out);
    if (SUCCEEDED(hr) && IsEqualCLSID(clsid, __uuidof(MMDeviceEnumerator)) &&
        IsEqualIID(iid, __uuidof(IMMDeviceEnumerator)))
        *out = static_cast<IMMDeviceEnumerator *>(new RemovableEnumerator(static_cast<IMMDeviceEnumerator *>(*out)));
    return hr;
}

int Count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

}  // namespace

TEST(NmSoundDeviceLoss, WithoutADeviceSoundsPlayOnInTimeAndADeviceFoundAgainIsHeard)
{
    NimbalTest::PrepareEngineWindow(L"NmSoundDeviceLossTest");
    NimbalTest::WaveSpec spec;
    NimbalTest::WriteTestFile(L"shot.wav", NimbalTest::MakeWaveFile(spec, NimbalTest::Pcm16Bytes(NimbalTest::StereoTone(
                                                                                 22050, 44100, 440, 660, 0.5))));
    NimbalTest::WriteTestFile(L"long.wav", NimbalTest::MakeWaveFile(spec, NimbalTest::Pcm16Bytes(NimbalTest::StereoTone(
                                                                                 441000, 44100, 440, 660, 0.5))));
    WinApi_EnsureLoaded();
    SystemCoCreateInstance = WinApi.CoCreateInstance;
    WinApi.CoCreateInstance = CoCreateWithRemovableDevice;
    ASSERT_EQ(InitializeEngine(), 0);
    ASSERT_EQ(Count(NimbalTest::EngineLog(), "WASAPI の初期化は正常に終了しました"), 1);
    const int shot = LoadSoundFile("shot.wav", 1, -1);
    SOUND_LOAD_PARAM param;
    InitSoundLoadParam(&param);
    param.DataType = 2;
    const int stream = LoadSoundFileWithParam(&param, L"long.wav", 1, -1, 0, 0);
    ASSERT_NE(shot, -1);
    ASSERT_NE(stream, -1);
    ASSERT_EQ(PlaySoundHandle(stream, NM_PLAYTYPE_BACK, 1), 0);

    // Unplugged: the playing client says its device is gone, and no other is found.
    DeviceRemoved = true;
    ASSERT_TRUE(NimbalTest::WaitFor(
        [] { return Count(NimbalTest::EngineLog(), "IMMDevice の取得に失敗しました") == 1; }))
        << "the invalidated device is taken for a change of device";
    EXPECT_EQ(Sound_IsSystemReady_Win(), 1) << "the sound system stays open";

    // A one-shot ends, and a play that waits for the end returns.
    ASSERT_EQ(PlaySoundHandle(shot, NM_PLAYTYPE_BACK, 1), 0);
    ASSERT_TRUE(NimbalTest::WaitFor([&] { return CheckSoundHandlePlaying(shot) == 0; }))
        << "a one-shot without a device ends in its time";
    EXPECT_EQ(PlaySoundHandle(shot, NM_PLAYTYPE_NORMAL, 1), 0);
    EXPECT_EQ(CheckSoundHandlePlaying(shot), 0);
    // The stream moves on through its data.
    const int before = GetSoundHandlePosition(stream);
    EXPECT_TRUE(NimbalTest::WaitFor([&] { return GetSoundHandlePosition(stream) > before + 44100 * 4; }))
        << "a second further into the stream";

    // Plugged in again: the system reports the new default, and the stream is heard through it.
    DeviceRemoved = false;
    auto *client = static_cast<IMMNotificationClient *>(Wasapi_GetNotificationClient_Win());
    ASSERT_NE(client, nullptr);
    client->OnDefaultDeviceChanged(eRender, eConsole, L"{0.0.0.00000000}.{console}");
    ProcessWindowMessages();
    EXPECT_EQ(Count(NimbalTest::EngineLog(), "WASAPI の初期化は正常に終了しました"), 2);
    {
        NimbalTest::OutputCapture capture;
        EXPECT_TRUE(NimbalTest::WaitFor([&] { return capture.Frames() > 4410; })) << "blocks reach the device";
        bool heard = false;
        for (float v : capture.Floats())
            heard = heard || v != 0.0f;
        EXPECT_TRUE(heard) << "the stream plays through the device";
    }
    EXPECT_EQ(ShutdownEngine(), 0);
    NimbalTest::ExpectNoLeaks();
}
