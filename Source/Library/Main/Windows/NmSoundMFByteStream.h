// The engine's IMFByteStream over an engine stream, so Media Foundation reads plain files,
// archive members and memory images alike. Asynchronous reads are served by a read thread of
// the object's own. Every call into the engine stream is serialised: position queries and
// seeks never meet a read in progress, and a seek made while a read is still to be done waits
// for it.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>

#include <cstdint>

#include "NmFile.h"
#include "NmThread.h"

namespace Nimbal {

class N_SoundConvertMFByteStream : public IMFByteStream
{
public:
    N_SoundConvertMFByteStream(const STREAM_OPS *ops, void *stream, int64_t length, IMFAttributes *attributes);
    virtual ~N_SoundConvertMFByteStream();
    N_SoundConvertMFByteStream(const N_SoundConvertMFByteStream &) = delete;
    N_SoundConvertMFByteStream &operator=(const N_SoundConvertMFByteStream &) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetCapabilities(DWORD *capabilities) override;
    STDMETHODIMP GetLength(QWORD *length) override;
    STDMETHODIMP SetLength(QWORD length) override;
    STDMETHODIMP GetCurrentPosition(QWORD *position) override;
    STDMETHODIMP SetCurrentPosition(QWORD position) override;
    STDMETHODIMP IsEndOfStream(BOOL *end) override;
    STDMETHODIMP Read(BYTE *buffer, ULONG count, ULONG *read) override;
    STDMETHODIMP BeginRead(BYTE *buffer, ULONG count, IMFAsyncCallback *callback, IUnknown *state) override;
    STDMETHODIMP EndRead(IMFAsyncResult *result, ULONG *read) override;
    STDMETHODIMP Write(const BYTE *buffer, ULONG count, ULONG *written) override;
    STDMETHODIMP BeginWrite(const BYTE *buffer, ULONG count, IMFAsyncCallback *callback, IUnknown *state) override;
    STDMETHODIMP EndWrite(IMFAsyncResult *result, ULONG *written) override;
    STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags, QWORD *position) override;
    STDMETHODIMP Flush() override;
    STDMETHODIMP Close() override;

    // E_FAIL when the event or the thread cannot be made.
    HRESULT StartReadThread();
    // Cuts the link to the engine stream: a platform call left running past its bound may still
    // read, and gets end of stream, while the load frees the stream.
    void Detach();
    static DWORD WINAPI ReadThreadProc(void *param);

private:
    // Waits, outside the lock, until no asynchronous read is still to be done; returns locked.
    void LockWithoutReadInFlight();

    volatile LONG References = 1;
    int32_t ReadPending = 0;       // between BeginRead and EndRead
    int32_t ReadInFlight = 0;      // between BeginRead and the read thread's read
    IMFAsyncResult *AsyncResult = nullptr;
    BYTE *PendingBuffer = nullptr;
    ULONG PendingSize = 0;
    ULONG BytesRead = 0;
    const STREAM_OPS *Ops;
    void *Stream;
    int64_t Length;
    IMFAttributes *Attributes;
    CRIT_SECTION Lock;             // the pending-read fields
    CRIT_SECTION StreamLock;       // every call into the engine stream; taken after Lock
    decltype(&MFCreateAsyncResult) CreateAsyncResult;
    decltype(&MFInvokeCallback) InvokeCallback;
    HANDLE Thread = nullptr;
    HANDLE Event = nullptr;
    volatile LONG StopRequest = 0;
    volatile LONG ThreadEnded = 0;
};

// A new byte stream with one reference (null when memory or the attribute store runs out).
N_SoundConvertMFByteStream *SoundConvert_CreateMFByteStream_Win(const STREAM_OPS *ops, void *stream, int64_t length);

}  // namespace Nimbal
