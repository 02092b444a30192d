// The Media Foundation byte stream over an engine stream (see the header). A reader left running
// past its bound may hold it after the engine has shut down and released its system table: it
// calls the system's own imports and the entries it took at its making.
#include "NmSoundMFByteStream.h"

#include <mfapi.h>
#include <mferror.h>

#include <cstdlib>
#include <new>

#include "NmWinAPI.h"

namespace Nimbal {

namespace {

// The read thread looks at its stop request this often while it waits for work.
constexpr DWORD kWaitSliceMs = 16;

}  // namespace

// Takes over the caller's reference to attributes, which the destructor releases. It copies the
// two async entries from the system table now, so the read thread still has them after the table
// is released.
N_SoundConvertMFByteStream::N_SoundConvertMFByteStream(const STREAM_OPS *ops, void *stream, int64_t length,
                                                       IMFAttributes *attributes)
    : Ops(ops), Stream(stream), Length(length), Attributes(attributes),
      CreateAsyncResult(WinApi.MFCreateAsyncResult), InvokeCallback(WinApi.MFInvokeCallback)
{
    CritSection_Init(&Lock);
    CritSection_Init(&StreamLock);
}

N_SoundConvertMFByteStream::~N_SoundConvertMFByteStream()
{
    // Stops the read thread before any field is torn down; any async result that was never ended
    // is released here.
    Close();
    if (Attributes != nullptr)
        Attributes->Release();
    if (AsyncResult != nullptr)
        AsyncResult->Release();
    CritSection_Delete(&StreamLock);
    CritSection_Delete(&Lock);
}

N_SoundConvertMFByteStream *SoundConvert_CreateMFByteStream_Win(const STREAM_OPS *ops, void *stream, int64_t length)
{
    WinApi_EnsureLoaded();
    if (WinApi.MFCreateAttributes == nullptr)
        return nullptr;
    IMFAttributes *attributes = nullptr;
    if (FAILED(WinApi.MFCreateAttributes(&attributes, 0)))
        return nullptr;
    // The object is made by calloc and placement new, with one reference, so Release can destroy
    // it and free it with free. If the memory runs out, the attribute store is released and null
    // is returned.
    void *memory = std::calloc(1, sizeof(N_SoundConvertMFByteStream));
    if (memory == nullptr) {
        attributes->Release();
        return nullptr;
    }
    return new (memory) N_SoundConvertMFByteStream(ops, stream, length, attributes);
}

STDMETHODIMP N_SoundConvertMFByteStream::QueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_INVALIDARG;
    if (IsEqualIID(iid, IID_IMFByteStream) || IsEqualIID(iid, IID_IUnknown)) {
        *out = static_cast<IMFByteStream *>(this);
        AddRef();
        return S_OK;
    }
    // IMFAttributes is answered with the separate attribute store, not this object, and the caller
    // gets a reference to it.
    if (IsEqualIID(iid, IID_IMFAttributes)) {
        *out = Attributes;
        Attributes->AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) N_SoundConvertMFByteStream::AddRef()
{
    return ULONG(InterlockedIncrement(&References));
}

STDMETHODIMP_(ULONG) N_SoundConvertMFByteStream::Release()
{
    const LONG count = InterlockedDecrement(&References);
    if (count != 0)
        return ULONG(count);
    // Made by placement on the run-time's allocator: destroyed and freed the same way.
    References = 1;
    this->~N_SoundConvertMFByteStream();
    std::free(this);
    return 0;
}

STDMETHODIMP N_SoundConvertMFByteStream::GetCapabilities(DWORD *capabilities)
{
    if (capabilities == nullptr)
        return E_POINTER;
    *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
    return S_OK;
}

STDMETHODIMP N_SoundConvertMFByteStream::GetLength(QWORD *length)
{
    if (length == nullptr)
        return E_POINTER;
    *length = QWORD(Length);
    return S_OK;
}

STDMETHODIMP N_SoundConvertMFByteStream::SetLength(QWORD)
{
    return E_NOTIMPL;
}

// Polls every 1 ms, releasing Lock between looks so the read thread can take Lock and clear
// ReadInFlight.
void N_SoundConvertMFByteStream::LockWithoutReadInFlight()
{
    NM_LOCK(&Lock);
    while (ReadInFlight) {
        NM_UNLOCK(&Lock);
        Sleep(1);
        NM_LOCK(&Lock);
    }
}

STDMETHODIMP N_SoundConvertMFByteStream::GetCurrentPosition(QWORD *position)
{
    if (position == nullptr)
        return E_POINTER;
    // Lock before StreamLock, the order every method here keeps. A detached stream reports 0, and
    // a negative Tell is clamped to 0.
    NM_LOCK(&Lock);
    NM_LOCK(&StreamLock);
    const int64_t at = Stream != nullptr ? Ops->Tell(Stream) : 0;
    NM_UNLOCK(&StreamLock);
    NM_UNLOCK(&Lock);
    *position = QWORD(at < 0 ? 0 : at);
    return S_OK;
}

STDMETHODIMP N_SoundConvertMFByteStream::SetCurrentPosition(QWORD position)
{
    return Seek(msoBegin, LONGLONG(position), 0, nullptr);
}

STDMETHODIMP N_SoundConvertMFByteStream::IsEndOfStream(BOOL *end)
{
    if (end == nullptr)
        return E_POINTER;
    NM_LOCK(&Lock);
    NM_LOCK(&StreamLock);
    *end = Stream == nullptr || Ops->Tell(Stream) >= Length ? TRUE : FALSE;
    NM_UNLOCK(&StreamLock);
    NM_UNLOCK(&Lock);
    return S_OK;
}

STDMETHODIMP N_SoundConvertMFByteStream::Read(BYTE *buffer, ULONG count, ULONG *read)
{
    if (buffer == nullptr && count != 0)
        return E_POINTER;
    NM_LOCK(&Lock);
    // A synchronous read is refused with E_FAIL between BeginRead and EndRead.
    if (ReadPending) {
        NM_UNLOCK(&Lock);
        return E_FAIL;
    }
    NM_LOCK(&StreamLock);
    const bool cut = Stream == nullptr;
    const size_t got = !cut ? Ops->Read(buffer, 1, count, Stream) : 0;
    NM_UNLOCK(&StreamLock);
    NM_UNLOCK(&Lock);
    if (read != nullptr)
        *read = ULONG(got);
    // A read failure, not an end: a parser waiting for more of the file gives up on an error.
    return cut ? MF_E_SHUTDOWN : S_OK;
}

STDMETHODIMP N_SoundConvertMFByteStream::BeginRead(BYTE *buffer, ULONG count, IMFAsyncCallback *callback,
                                                   IUnknown *state)
{
    if (buffer == nullptr && count != 0)
        return E_POINTER;
    NM_LOCK(&Lock);
    if (ReadPending) {
        NM_UNLOCK(&Lock);
        return E_FAIL;
    }
    IMFAsyncResult *result = nullptr;
    // MFCreateAsyncResult's reference is kept in AsyncResult until EndRead releases it. On
    // failure, nothing is pending.
    const HRESULT hr = CreateAsyncResult(nullptr, callback, state, &result);
    if (FAILED(hr)) {
        NM_UNLOCK(&Lock);
        return hr;
    }
    AsyncResult = result;
    ReadPending = 1;
    ReadInFlight = 1;
    PendingBuffer = buffer;
    PendingSize = count;
    BytesRead = 0;
    // Wakes the read thread; the event was made auto-reset, so one BeginRead serves one read.
    SetEvent(Event);
    NM_UNLOCK(&Lock);
    return S_OK;
}

STDMETHODIMP N_SoundConvertMFByteStream::EndRead(IMFAsyncResult *result, ULONG *read)
{
    NM_LOCK(&Lock);
    // Only the result made by the pending BeginRead ends it; any other result, or no pending read,
    // gets E_FAIL and changes nothing.
    if (!ReadPending || result == nullptr || result != AsyncResult) {
        NM_UNLOCK(&Lock);
        return E_FAIL;
    }
    if (read != nullptr)
        *read = BytesRead;
    AsyncResult->Release();
    AsyncResult = nullptr;
    ReadPending = 0;
    NM_UNLOCK(&Lock);
    NM_LOCK(&StreamLock);
    const bool cut = Stream == nullptr;
    NM_UNLOCK(&StreamLock);
    // A detached stream gives MF_E_SHUTDOWN even after reporting the bytes read.
    return cut ? MF_E_SHUTDOWN : S_OK;
}

STDMETHODIMP N_SoundConvertMFByteStream::Write(const BYTE *, ULONG, ULONG *)
{
    return E_NOTIMPL;
}

STDMETHODIMP N_SoundConvertMFByteStream::BeginWrite(const BYTE *, ULONG, IMFAsyncCallback *, IUnknown *)
{
    return E_NOTIMPL;
}

STDMETHODIMP N_SoundConvertMFByteStream::EndWrite(IMFAsyncResult *, ULONG *)
{
    return E_NOTIMPL;
}

STDMETHODIMP N_SoundConvertMFByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                                              QWORD *position)
{
    if (origin != msoBegin && origin != msoCurrent)
        return E_INVALIDARG;
    // A read still to be done reads where the stream stood when it was asked for: it goes first.
    LockWithoutReadInFlight();
    NM_LOCK(&StreamLock);
    // msoBegin maps to origin 0 and msoCurrent to 1 of the stream's Seek. A detached stream or a
    // refused seek gives E_INVALIDARG; the flags are ignored.
    const bool moved = Stream != nullptr && Ops->Seek(Stream, offset, origin == msoBegin ? 0 : 1) == 0;
    const int64_t at = Stream != nullptr ? Ops->Tell(Stream) : 0;
    NM_UNLOCK(&StreamLock);
    NM_UNLOCK(&Lock);
    if (!moved)
        return E_INVALIDARG;
    if (position != nullptr)
        *position = QWORD(at < 0 ? 0 : at);
    return S_OK;
}

STDMETHODIMP N_SoundConvertMFByteStream::Flush()
{
    return E_NOTIMPL;
}

// Without a thread this does nothing, so the destructor's call after an earlier Close returns at
// once. The thread sees StopRequest within one wait slice of kWaitSliceMs, and only after
// ThreadEnded are the handles closed and cleared.
STDMETHODIMP N_SoundConvertMFByteStream::Close()
{
    if (Thread == nullptr)
        return S_OK;
    NM_LOCK(&Lock);
    StopRequest = 1;
    NM_UNLOCK(&Lock);
    while (!ThreadEnded)
        Sleep(2);
    WaitForSingleObject(Thread, INFINITE);
    CloseHandle(Event);
    CloseHandle(Thread);
    Event = nullptr;
    Thread = nullptr;
    return S_OK;
}

// Takes only StreamLock, so it waits out a read already inside the stream. Afterwards reads return
// 0 bytes and MF_E_SHUTDOWN.
void N_SoundConvertMFByteStream::Detach()
{
    NM_LOCK(&StreamLock);
    Ops = nullptr;
    Stream = nullptr;
    NM_UNLOCK(&StreamLock);
}

HRESULT N_SoundConvertMFByteStream::StartReadThread()
{
    WinApi_EnsureLoaded();
    // Auto-reset and unsignalled. The thread receives this object without a reference, so Close
    // must run before it is freed, as the destructor does.
    Event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (Event == nullptr)
        return E_FAIL;
    StopRequest = 0;
    ThreadEnded = 0;
    Thread = CreateThread(nullptr, 0, ReadThreadProc, this, 0, nullptr);
    if (Thread == nullptr) {
        CloseHandle(Event);
        Event = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

DWORD WINAPI N_SoundConvertMFByteStream::ReadThreadProc(void *param)
{
    auto *self = static_cast<N_SoundConvertMFByteStream *>(param);
    WinApi_EnsureLoaded();
    for (;;) {
        DWORD wait = WAIT_TIMEOUT;
        // Wakes on the event or on a stop request, looking at the request every kWaitSliceMs.
        while (!self->StopRequest && (wait = WaitForSingleObject(self->Event, kWaitSliceMs)) == WAIT_TIMEOUT) {
        }
        NM_LOCK(&self->Lock);
        // Ends on a stop request, a failed wait, or a wake with no read pending.
        if (wait != WAIT_OBJECT_0 || self->StopRequest || !self->ReadPending) {
            NM_UNLOCK(&self->Lock);
            break;
        }
        BYTE *buffer = self->PendingBuffer;
        const ULONG count = self->PendingSize;
        IMFAsyncResult *result = self->AsyncResult;
        // The extra reference keeps the result alive while the callback runs, even if EndRead
        // releases AsyncResult.
        result->AddRef();
        NM_UNLOCK(&self->Lock);

        NM_LOCK(&self->StreamLock);
        const size_t got = self->Stream != nullptr ? self->Ops->Read(buffer, 1, count, self->Stream) : 0;
        NM_UNLOCK(&self->StreamLock);

        NM_LOCK(&self->Lock);
        self->BytesRead = ULONG(got);
        // BytesRead and the cleared ReadInFlight are in place before the callback, so its EndRead
        // sees the count and a Seek no longer waits.
        self->ReadInFlight = 0;
        NM_UNLOCK(&self->Lock);
        // Called outside Lock, so the callback's EndRead can take it.
        self->InvokeCallback(result);
        result->Release();
    }
    // Set last; Close spins on this before waiting on the thread handle.
    self->ThreadEnded = 1;
    return 0;
}

}  // namespace Nimbal
