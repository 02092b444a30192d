// The memory reader: a source filter whose output pin serves bytes in memory through
// IAsyncReader. Requests are read at once and wait in a small queue for WaitForNext.
// The system table first: its headers do not build after dshow.h.
#include "NmWinAPI.h"
#include "NmUseCStrmBaseFilter.h"

#include <cstring>


namespace Nimbal {

namespace {

// {B5A8A2E2-6E1A-4C49-9E1D-3F0B8C2D4A10}: the engine's memory reader.
const CLSID kMemReaderClassId = {0xb5a8a2e2, 0x6e1a, 0x4c49, {0x9e, 0x1d, 0x3f, 0x0b, 0x8c, 0x2d, 0x4a, 0x10}};

// Sample times of a pulling reader are byte positions in these units.
constexpr LONGLONG kUnits = 10000000;

}  // namespace

// Copies up to length bytes and stops at Size. For example, 100 bytes at 950 of a 1000-byte stream
// copies 50 and returns S_FALSE with *read 50. A position equal to Size reads nothing. A position
// past Size, or a negative position or length, gives E_INVALIDARG with *read 0.
HRESULT N_CMemStream::Read(int64_t position, LONG length, BYTE *buffer, LONG *read) const
{
    *read = 0;
    if (position < 0 || length < 0 || position > Size)
        return E_INVALIDARG;
    const int64_t left = Size - position;
    const LONG n = left < length ? LONG(left) : length;
    if (n > 0)
        std::memcpy(buffer, Data + position, size_t(n));
    *read = n;
    return n == length ? S_OK : S_FALSE;
}

N_CAsyncOutputPin::N_CAsyncOutputPin(N_CMemReader *reader, N_CMemStream *stream, const AM_MEDIA_TYPE *type)
    : N_CBasePin(reader, L"Output", PINDIR_OUTPUT), Stream(stream)
{
    CritSection_Init(&QueueLock);
    // Manual-reset and unsignalled at first. It is set while finished requests wait or a flush is
    // on, and WaitForNext blocks on it.
    QueueEvent = WinApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (type != nullptr)
        DShow_CopyMediaType(&OfferedType, type);
}

// Requests never collected still hold the reference Request added, so they are released here.
N_CAsyncOutputPin::~N_CAsyncOutputPin()
{
    for (int i = 0; i < DoneCount; ++i)
        Done[(DoneHead + i) % kQueueSize].Sample->Release();
    if (QueueEvent != nullptr)
        WinApi.CloseHandle(QueueEvent);
    DShow_FreeMediaType(&OfferedType);
    CritSection_Delete(&QueueLock);
}

HRESULT N_CAsyncOutputPin::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IAsyncReader))
        return GetInterface(static_cast<IAsyncReader *>(this), out);
    return N_CBasePin::NonDelegatingQueryInterface(iid, out);
}

// Only the major type and subtype are compared; the format block is not looked at.
HRESULT N_CAsyncOutputPin::CheckMediaType(const AM_MEDIA_TYPE *type)
{
    return IsEqualGUID(type->majortype, OfferedType.majortype) && IsEqualGUID(type->subtype, OfferedType.subtype)
               ? S_OK
               : S_FALSE;
}

HRESULT N_CAsyncOutputPin::GetMediaType(int index, AM_MEDIA_TYPE *type)
{
    if (index != 0)
        return VFW_S_NO_MORE_ITEMS;
    return DShow_CopyMediaType(type, &OfferedType);
}

// Tries the caller's allocator first with the wanted properties, raising an alignment of 0 to 1.
// If it refuses, a new memory allocator is made and returned with its creation reference. The
// granted properties in got are not handed back to the caller.
STDMETHODIMP N_CAsyncOutputPin::RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *properties,
                                                 IMemAllocator **actual)
{
    if (properties == nullptr || actual == nullptr)
        return E_POINTER;
    ALLOCATOR_PROPERTIES wanted = *properties;
    if (wanted.cbAlign == 0)
        wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES got = {};
    if (preferred != nullptr && SUCCEEDED(preferred->SetProperties(&wanted, &got))) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    IMemAllocator *allocator = nullptr;
    HRESULT hr = DShow_CreateMemoryAllocator(&allocator);
    if (FAILED(hr))
        return hr;
    hr = allocator->SetProperties(&wanted, &got);
    if (FAILED(hr)) {
        allocator->Release();
        return hr;
    }
    *actual = allocator;
    return S_OK;
}

// Sample times are byte positions in kUnits. For example, start 20,000,000 and stop 50,000,000
// read 3 bytes from position 2. The span must fit the sample's buffer. A read cut short at the end
// shortens the data length and moves the stop time to where the data ended.
HRESULT N_CAsyncOutputPin::FillSample(IMediaSample *sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr))
        return hr;
    const LONGLONG position = start / kUnits;
    const LONGLONG wanted = stop / kUnits - position;
    if (position < 0 || wanted < 0 || wanted > sample->GetSize())
        return E_INVALIDARG;
    BYTE *buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    if (FAILED(hr))
        return hr;
    LONG read = 0;
    hr = Stream->Read(position, LONG(wanted), buffer, &read);
    if (FAILED(hr))
        return hr;
    sample->SetActualDataLength(read);
    // A short read at the end says where the data stopped.
    if (read < wanted) {
        REFERENCE_TIME end = (position + read) * kUnits;
        sample->SetTime(&start, &end);
    }
    // S_FALSE from a short read is kept, and Request stores it as that request's result.
    return hr;
}

// Reads at once under the queue lock, then queues the sample with its user value and read result
// for WaitForNext, adding a reference for the queue. While flushing, or with kQueueSize requests
// already waiting, the request is refused. A failed read is returned here and not queued.
STDMETHODIMP N_CAsyncOutputPin::Request(IMediaSample *sample, DWORD_PTR user)
{
    if (sample == nullptr)
        return E_POINTER;
    NM_LOCK(&QueueLock);
    HRESULT hr = S_OK;
    if (ReaderFlushing) {
        hr = VFW_E_WRONG_STATE;
    } else if (DoneCount == kQueueSize) {
        hr = E_OUTOFMEMORY;
    } else {
        const HRESULT read = FillSample(sample);
        if (FAILED(read)) {
            hr = read;
        } else {
            sample->AddRef();
            Done[(DoneHead + DoneCount++) % kQueueSize] = {sample, user, read};
            WinApi.SetEvent(QueueEvent);
        }
    }
    NM_UNLOCK(&QueueLock);
    return hr;
}

// Takes the oldest finished request, or waits on the event for up to timeout and looks again.
// BeginFlush sets the event, so a waiting caller wakes and gets VFW_E_WRONG_STATE. A request taken
// during a flush still hands back its sample and user value, but with that error.
STDMETHODIMP N_CAsyncOutputPin::WaitForNext(DWORD timeout, IMediaSample **sample, DWORD_PTR *user)
{
    if (sample == nullptr || user == nullptr)
        return E_POINTER;
    *sample = nullptr;
    *user = 0;
    for (;;) {
        NM_LOCK(&QueueLock);
        if (DoneCount > 0) {
            const DONE_REQUEST request = Done[DoneHead];
            DoneHead = (DoneHead + 1) % kQueueSize;
            --DoneCount;
            // The event stays set while a flush is on, so later callers do not block.
            if (DoneCount == 0 && !ReaderFlushing)
                WinApi.ResetEvent(QueueEvent);
            const bool flushing = ReaderFlushing;
            NM_UNLOCK(&QueueLock);
            // The caller holds its own reference on the sample it requested.
            request.Sample->Release();
            *sample = request.Sample;
            *user = request.User;
            return flushing ? VFW_E_WRONG_STATE : request.Result;
        }
        const bool flushing = ReaderFlushing;
        NM_UNLOCK(&QueueLock);
        if (flushing)
            return VFW_E_WRONG_STATE;
        if (WinApi.WaitForSingleObject(QueueEvent, timeout) != WAIT_OBJECT_0)
            return VFW_E_TIMEOUT;
    }
}

// Reads the span the sample's times give, as FillSample does for Request, without queueing.
STDMETHODIMP N_CAsyncOutputPin::SyncReadAligned(IMediaSample *sample)
{
    if (sample == nullptr)
        return E_POINTER;
    return FillSample(sample);
}

// Reads into the caller's buffer with no sample involved. A read cut short at the end gives
// S_FALSE.
STDMETHODIMP N_CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE *buffer)
{
    if (buffer == nullptr)
        return E_POINTER;
    LONG read = 0;
    return Stream->Read(position, length, buffer, &read);
}

// The whole stream is in memory, so the available length equals the total.
STDMETHODIMP N_CAsyncOutputPin::Length(LONGLONG *total, LONGLONG *available)
{
    if (total == nullptr || available == nullptr)
        return E_POINTER;
    *total = *available = Stream->Length();
    return S_OK;
}

// Setting the event wakes any WaitForNext, which then sees the flag and returns.
STDMETHODIMP N_CAsyncOutputPin::BeginFlush()
{
    NM_LOCK(&QueueLock);
    ReaderFlushing = true;
    WinApi.SetEvent(QueueEvent);
    NM_UNLOCK(&QueueLock);
    return S_OK;
}

STDMETHODIMP N_CAsyncOutputPin::EndFlush()
{
    NM_LOCK(&QueueLock);
    ReaderFlushing = false;
    // The event stays set while finished requests remain, so they can still be collected after the
    // flush.
    if (DoneCount == 0)
        WinApi.ResetEvent(QueueEvent);
    NM_UNLOCK(&QueueLock);
    return S_OK;
}

N_CMemReader::N_CMemReader(N_CMemStream *stream, const AM_MEDIA_TYPE *type, HRESULT *result)
    : N_CBaseFilter(kMemReaderClassId), OutputPin(this, stream, type)
{
    // Construction reports S_OK to result when one is given.
    if (result != nullptr)
        *result = S_OK;
}

}  // namespace Nimbal
