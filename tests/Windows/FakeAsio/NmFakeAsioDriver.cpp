// A fake ASIO driver for the tests: an in-process COM server whose driver object offers two
// output channels in a chosen sample type, calls the host's buffer switch from a thread of its
// own while started, and keeps what the host left in each half. The test reads that record,
// asks for a rate change, and can make start() fail, through the exports below.
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "NmSoundAsioWin.h"

using namespace Nimbal;

namespace {

// {5E3B9A57-2C41-4D8E-9B3A-6F0D2E7C1A94}
const CLSID kFakeClsid = {0x5e3b9a57, 0x2c41, 0x4d8e, {0x9b, 0x3a, 0x6f, 0x0d, 0x2e, 0x7c, 0x1a, 0x94}};

// Enough for a few seconds of two channels.
constexpr size_t kMaxRecordBytes = 4 << 20;

// Shared by every driver object and by the exports below: the exports configure it and read it
// back, the driver's thread fills Record under Lock, and Callbacks holds the host's callbacks from
// createBuffers until disposeBuffers.
struct FAKE_STATE
{
    std::mutex Lock;
    // One byte record per output channel, with each half appended in switch order; a half that
    // would take the record past kMaxRecordBytes is dropped whole.
    std::vector<uint8_t> Record[2];
    long SampleType = ASIOSTInt16LSB;
    bool FailStart = false;
    std::atomic<int> Switches{0};
    std::atomic<int> OutputReadies{0};
    // Raised in the constructor and lowered in the destructor, so a test can see whether the host
    // released every driver it made.
    std::atomic<int> LiveDrivers{0};
    ASIOCallbacks *Callbacks = nullptr;
};

FAKE_STATE Fake;

// Bytes per sample: 2 for the 16-bit types, 3 for packed 24-bit, 8 for 64-bit float, and 4 for any
// other type.
int SampleBytes(long type)
{
    switch (type) {
    case ASIOSTInt16LSB:
    case ASIOSTInt16MSB:
        return 2;
    case ASIOSTInt24LSB:
    case ASIOSTInt24MSB:
        return 3;
    case ASIOSTFloat64LSB:
    case ASIOSTFloat64MSB:
        return 8;
    default:
        return 4;
    }
}

// Lives by COM reference counting; start() runs Loop on a thread of its own over the halves that
// createBuffers made, and the destructor joins that thread before it frees them.
class FakeDriver final : public IASIO
{
public:
    FakeDriver() { Fake.LiveDrivers++; }
    ~FakeDriver()
    {
        // Stop comes before dispose because Loop reads Buffers and Fake.Callbacks until it has
        // been joined.
        stop();
        disposeBuffers();
        Fake.LiveDrivers--;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        // Answers both to IUnknown and to the class id used as an interface id, handing out the
        // IASIO pointer with a reference added.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kFakeClsid)) {
            *object = static_cast<IASIO *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++Count; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Count starts at 1 for the creator; CreateInstance drops that reference after its query,
        // so a failed query deletes the object at once.
        const ULONG left = --Count;
        if (left == 0)
            delete this;
        return left;
    }

    ASIOBool STDMETHODCALLTYPE init(void *) override { return 1; }
    void STDMETHODCALLTYPE getDriverName(char *name) override { std::strcpy(name, "Nimbal fake"); }
    long STDMETHODCALLTYPE getDriverVersion() override { return 1; }
    void STDMETHODCALLTYPE getErrorMessage(char *text) override { text[0] = 0; }
    ASIOError STDMETHODCALLTYPE start() override
    {
        // Refuses when configured to fail, or when createBuffers has not run (the first half is
        // empty), since Loop needs buffers and callbacks.
        if (Fake.FailStart || Buffers[0][0].empty())
            return ASE_HWMalfunction;
        // A second start while the thread runs succeeds without starting another thread.
        if (Thread != nullptr)
            return ASE_OK;
        // Set before the thread exists, so the loop's first check already sees it true.
        Running = true;
        Thread = CreateThread(nullptr, 0, &FakeDriver::Loop, this, 0, nullptr);
        return Thread != nullptr ? ASE_OK : ASE_HWMalfunction;
    }
    ASIOError STDMETHODCALLTYPE stop() override
    {
        Running = false;
        if (Thread != nullptr) {
            // Blocks until Loop next reads Running as false, which can take one more switch and
            // sleep.
            WaitForSingleObject(Thread, INFINITE);
            CloseHandle(Thread);
            Thread = nullptr;
        }
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getChannels(long *inputs, long *outputs) override
    {
        *inputs = 0;
        *outputs = 2;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getLatencies(long *input, long *output) override
    {
        *input = *output = 256;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getBufferSize(long *minimum, long *maximum, long *preferred, long *granularity) override
    {
        *minimum = 64;
        *maximum = 2048;
        *preferred = 256;
        *granularity = 64;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE canSampleRate(ASIOSampleRate) override { return ASE_OK; }
    ASIOError STDMETHODCALLTYPE getSampleRate(ASIOSampleRate *rate) override
    {
        *rate = Rate;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE setSampleRate(ASIOSampleRate rate) override
    {
        Rate = rate;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getClockSources(ASIOClockSource *, long *count) override
    {
        *count = 0;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE setClockSource(long) override { return ASE_OK; }
    ASIOError STDMETHODCALLTYPE getSamplePosition(ASIOSamples *, ASIOTimeStamp *) override { return ASE_NotPresent; }
    ASIOError STDMETHODCALLTYPE getChannelInfo(ASIOChannelInfo *info) override
    {
        // Only output channels 0 and 1 exist, matching the zero inputs and two outputs from
        // getChannels.
        if (info->channel < 0 || info->channel > 1 || info->isInput)
            return ASE_InvalidParameter;
        info->isActive = 1;
        info->channelGroup = 0;
        info->type = Fake.SampleType;
        std::strcpy(info->name, info->channel ? "Right" : "Left");
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE createBuffers(ASIOBufferInfo *infos, long channels, long size,
                                              ASIOCallbacks *callbacks) override
    {
        // The host must ask for exactly two outputs, numbered 0 then 1, with a positive size and
        // callbacks.
        if (channels != 2 || size <= 0 || callbacks == nullptr)
            return ASE_InvalidParameter;
        Size = size;
        // For example, size 256 in ASIOSTInt24LSB gives 256 * 3 = 768 bytes per half.
        const size_t bytes = size_t(size) * size_t(SampleBytes(Fake.SampleType));
        for (int c = 0; c < 2; c++) {
            if (infos[c].isInput || infos[c].channelNum != c)
                return ASE_InvalidParameter;
            for (int h = 0; h < 2; h++) {
                // Filled with 0xEE, so any bytes the host left unwritten show up as 0xEE in the
                // record.
                Buffers[c][h].assign(bytes, 0xEE);
                infos[c].buffers[h] = Buffers[c][h].data();
            }
        }
        // Stored only after both channels pass their checks; Loop and FakeAsio_ChangeRate reach
        // the host through it.
        Fake.Callbacks = callbacks;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE disposeBuffers() override
    {
        for (auto &channel : Buffers)
            for (auto &half : channel)
                half.clear();
        Fake.Callbacks = nullptr;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE controlPanel() override { return ASE_NotPresent; }
    ASIOError STDMETHODCALLTYPE future(long, void *) override { return ASE_InvalidParameter; }
    ASIOError STDMETHODCALLTYPE outputReady() override
    {
        Fake.OutputReadies++;
        return ASE_OK;
    }

private:
    static DWORD WINAPI Loop(LPVOID self)
    {
        auto *driver = static_cast<FakeDriver *>(self);
        // Alternates halves 0, 1, 0, ...: the host fills the named half in bufferSwitch, and then
        // that half is appended to each channel's record.
        for (long half = 0; driver->Running; half ^= 1) {
            Fake.Callbacks->bufferSwitch(half, 1);
            Fake.Switches++;
            {
                std::lock_guard<std::mutex> hold(Fake.Lock);
                for (int c = 0; c < 2; c++) {
                    const std::vector<uint8_t> &from = driver->Buffers[c][half];
                    if (Fake.Record[c].size() + from.size() <= kMaxRecordBytes)
                        Fake.Record[c].insert(Fake.Record[c].end(), from.begin(), from.end());
                }
            }
            // Pauses about a millisecond between switches, so the pace follows neither the buffer
            // size nor the rate; the record keeps only the order of the halves.
            Sleep(1);
        }
        return 0;
    }

    std::atomic<ULONG> Count{1};
    std::atomic<bool> Running{false};
    HANDLE Thread = nullptr;
    double Rate = 44100;
    long Size = 0;
    std::vector<uint8_t> Buffers[2][2];
};

// A single static object: AddRef and Release count nothing, and QueryInterface adds no reference.
class Factory final : public IClassFactory
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override
    {
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        auto *driver = new FakeDriver();
        // The caller's reference comes from this query; the Release after it drops the
        // constructor's.
        const HRESULT hr = driver->QueryInterface(iid, object);
        driver->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory TheFactory;

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **object)
{
    // Any class id but the fake one gets CLASS_E_CLASSNOTAVAILABLE.
    if (!IsEqualCLSID(clsid, kFakeClsid))
        return CLASS_E_CLASSNOTAVAILABLE;
    return TheFactory.QueryInterface(iid, object);
}

__declspec(dllexport) HRESULT WINAPI DllCanUnloadNow()
{
    // Always S_FALSE, so COM keeps the DLL loaded and Fake lasts from one driver to the next.
    return S_FALSE;
}

// Before the host loads the driver: the sample type of its channels and whether start() fails.
__declspec(dllexport) void FakeAsio_Configure(long sampleType, int failStart)
{
    // The type applies at the next getChannelInfo and createBuffers, and the failure at the next
    // start; the records and counters are cleared under the lock.
    Fake.SampleType = sampleType;
    Fake.FailStart = failStart != 0;
    std::lock_guard<std::mutex> hold(Fake.Lock);
    Fake.Record[0].clear();
    Fake.Record[1].clear();
    Fake.Switches = 0;
    Fake.OutputReadies = 0;
}

// What the host left in the channel's halves, in switch order: bytes copied (at most capacity).
__declspec(dllexport) int FakeAsio_Recorded(int channel, uint8_t *out, int capacity)
{
    std::lock_guard<std::mutex> hold(Fake.Lock);
    // channel & 1 maps any number to 0 or 1; for example, 2 reads channel 0.
    const std::vector<uint8_t> &record = Fake.Record[channel & 1];
    // The smaller of the record's size and capacity; a 1536-byte record read with capacity 1024
    // copies and returns 1024.
    const int n = int(record.size()) < capacity ? int(record.size()) : capacity;
    if (n > 0)
        std::memcpy(out, record.data(), size_t(n));
    return n;
}

__declspec(dllexport) int FakeAsio_Switches()
{
    return Fake.Switches;
}

__declspec(dllexport) int FakeAsio_OutputReadies()
{
    return Fake.OutputReadies;
}

__declspec(dllexport) int FakeAsio_LiveDrivers()
{
    return Fake.LiveDrivers;
}

// The device changed its rate: the host hears of it as a driver would tell it.
__declspec(dllexport) int FakeAsio_ChangeRate(double rate)
{
    // Returns -1 when no buffers have been created, since there are no callbacks to call.
    if (Fake.Callbacks == nullptr)
        return -1;
    // Calls the host's handler on the caller's thread; the driver's own Rate stays as it was.
    Fake.Callbacks->sampleRateDidChange(rate);
    return 0;
}

}  // extern "C"
