// The engine's own small DirectShow filter layer: what the system offers only as interfaces
// (filters, pins and their negotiation), written for the filters the engine puts into graphs:
// the memory reader and the sample grabber of the MP3 decoder, and the movie renderer.
//
//   N_CUnknown            reference count and a non-delegating IUnknown (no aggregation)
//   N_CBaseFilter         IBaseFilter: states, reference clock, pins by index, IPersist
//   N_CBasePin            IPin: connection, media-type enumeration and agreement
//   N_CBaseOutputPin      allocator negotiation and delivery through the peer's IMemInputPin
//   N_CBaseInputPin       IMemInputPin: the allocator the upstream pin proposes, Receive
//   N_CMemStream          bytes in memory, read at any position
//   N_CMemReader          a source filter whose one output pin is an IAsyncReader over a stream
//   N_CTransInPlaceFilter an input and an output pin that pass the upstream allocator on, so
//                         samples travel through unchanged unless the downstream pin refuses it
//   N_CSampleGrabber      a transform-in-place filter accepting one media type that hands
//                         every sample to a callback
//   N_CBaseRenderer       one input pin whose samples wait for their time on the reference
//                         clock; seeking passes to the upstream pin
//   N_CMovieRender        the movies' video renderer: keeps the last frame as XRGB (and as Y
//                         and UV planes for a shader when the device has one)
//
// Pins live inside their filter and count their references on it. Media samples and
// allocators are the system's (CLSID_MemoryAllocator). Every filter lock is a CRIT_SECTION;
// the filter lock guards states and connections, the pins never take it while delivering.
#pragma once

// dshow.h brings strsafe.h, whose deprecations would rename the system table's string entries.
#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE
#endif
// The system layer's headers first: read after dshow.h, propvarutil.h misses the shell's string
// calls, so a file (or a unit) that includes this header first would not compile.
#include "NmWinAPI.h"
#include <dshow.h>

#include <cstdint>

#include "NmBaseImage.h"
#include "NmThread.h"

namespace Nimbal {

// Media types: fields copied with a new format block (CoTaskMemAlloc), freed the same way.
HRESULT DShow_CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE *source);
void DShow_FreeMediaType(AM_MEDIA_TYPE *type);
void DShow_DeleteMediaType(AM_MEDIA_TYPE *type);
// Major, sub and format type equal, format blocks equal byte for byte.
bool DShow_MediaTypesEqual(const AM_MEDIA_TYPE *a, const AM_MEDIA_TYPE *b);
// A system memory allocator (CoInitializeEx is tried once when COM is not started).
HRESULT DShow_CreateMemoryAllocator(IMemAllocator **allocator);

class N_CUnknown
{
public:
    N_CUnknown() = default;
    virtual ~N_CUnknown() = default;
    N_CUnknown(const N_CUnknown &) = delete;
    N_CUnknown &operator=(const N_CUnknown &) = delete;

    // Derived classes hand out their interfaces (IUnknown among them) through GetInterface.
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void **out);
    ULONG NonDelegatingAddRef();
    ULONG NonDelegatingRelease();
    LONG ReferenceCount() const { return References; }

protected:
    // Hands out one interface of this object with a new reference.
    HRESULT GetInterface(IUnknown *unknown, void **out);

private:
    volatile LONG References = 0;
};

// The IUnknown of every interface class of an N_CUnknown object.
#define NM_DECLARE_IUNKNOWN                                                                        \
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override { return NonDelegatingQueryInterface(iid, out); } \
    STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }                      \
    STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }

class N_CBasePin;

class N_CBaseFilter : public N_CUnknown, public IBaseFilter
{
public:
    explicit N_CBaseFilter(const CLSID &classId);
    ~N_CBaseFilter() override;
    NM_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **out) override;

    virtual int GetPinCount() = 0;
    virtual N_CBasePin *GetPin(int index) = 0;

    // IPersist
    STDMETHODIMP GetClassID(CLSID *classId) override;
    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE *state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **clock) override;
    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin **pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *info) override;

    FILTER_STATE State() const { return FilterState; }
    IFilterGraph *Graph() const { return FilterGraph; }
    CRIT_SECTION *Lock() { return &FilterLock; }
    // Raises an event to the graph (EC_COMPLETE, EC_ERRORABORT, ...); false outside a graph.
    bool NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

protected:
    CRIT_SECTION FilterLock;
    FILTER_STATE FilterState = State_Stopped;
    REFERENCE_TIME StartTime = 0;
    IReferenceClock *Clock = nullptr;  // owned reference
    IFilterGraph *FilterGraph = nullptr;  // not owned: the graph owns the filter
    IMediaEventSink *EventSink = nullptr; // not owned, as the graph
    WCHAR Name[MAX_FILTER_NAME] = {};
    CLSID ClassId;
};

class N_CBasePin : public N_CUnknown, public IPin
{
public:
    N_CBasePin(N_CBaseFilter *filter, const wchar_t *name, PIN_DIRECTION direction);
    ~N_CBasePin() override;
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **out) override;
    // References count on the filter that holds the pin.
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override { return NonDelegatingQueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return Filter->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return Filter->Release(); }

    // What the derived pin accepts and proposes.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) = 0;
    // S_OK with the type at index, VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetMediaType(int index, AM_MEDIA_TYPE *type);
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE *type);
    virtual HRESULT CheckConnect(IPin *pin);
    virtual HRESULT CompleteConnect(IPin *receivePin);
    virtual HRESULT BreakConnect();
    // Called as the filter leaves and enters the stopped state.
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }

    // IPin
    STDMETHODIMP Connect(IPin *receivePin, const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *direction) override;
    STDMETHODIMP QueryId(LPWSTR *id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **types) override;
    STDMETHODIMP QueryInternalConnections(IPin **pins, ULONG *count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    IPin *Peer() const { return Connected; }
    const AM_MEDIA_TYPE &Type() const { return MediaType; }
    bool IsConnected() const { return Connected != nullptr; }
    const wchar_t *PinName() const { return Name; }
    PIN_DIRECTION Direction() const { return PinDirection; }

protected:
    N_CBaseFilter *Filter;
    IPin *Connected = nullptr;  // owned reference
    AM_MEDIA_TYPE MediaType = {};
    PIN_DIRECTION PinDirection;
    WCHAR Name[MAX_PIN_NAME] = {};
    bool Flushing = false;
    REFERENCE_TIME SegmentStart = 0, SegmentStop = 0;
    double SegmentRate = 1.0;

private:
    HRESULT AttemptConnection(IPin *receivePin, const AM_MEDIA_TYPE *type);
    HRESULT TryTypes(IPin *receivePin, const AM_MEDIA_TYPE *wanted, IEnumMediaTypes *types);
};

class N_CBaseOutputPin : public N_CBasePin
{
public:
    N_CBaseOutputPin(N_CBaseFilter *filter, const wchar_t *name);
    ~N_CBaseOutputPin() override;

    HRESULT CompleteConnect(IPin *receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

    // Buffer count and size the pin asks of an allocator (defaults: one of 64 KiB).
    virtual HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request);
    // The peer's allocator when it offers one and takes the sizes, else a new system one.
    virtual HRESULT DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator);

    HRESULT GetDeliveryBuffer(IMediaSample **sample);
    HRESULT Deliver(IMediaSample *sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    IMemAllocator *Allocator() const { return PinAllocator; }

protected:
    IMemAllocator *PinAllocator = nullptr;  // owned reference
    IMemInputPin *InputPin = nullptr;       // owned reference: the peer's
};

class N_CBaseInputPin : public N_CBasePin, public IMemInputPin
{
public:
    N_CBaseInputPin(N_CBaseFilter *filter, const wchar_t *name);
    ~N_CBaseInputPin() override;
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override { return NonDelegatingQueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return Filter->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return Filter->Release(); }

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator **allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *properties) override;
    // The base checks the state; derived pins do the work and call it first.
    STDMETHODIMP Receive(IMediaSample *sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample **samples, long count, long *processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    IMemAllocator *Allocator() const { return PinAllocator; }
    bool IsReadOnly() const { return ReadOnly; }

protected:
    IMemAllocator *PinAllocator = nullptr;  // owned reference
    bool ReadOnly = false;
};

// Bytes in memory (not owned), read at any position by any thread.
class N_CMemStream
{
public:
    N_CMemStream(const uint8_t *data, int64_t size) : Data(data), Size(size) {}
    // S_OK with length bytes, S_FALSE with fewer (the end), E_INVALIDARG for a bad position.
    HRESULT Read(int64_t position, LONG length, BYTE *buffer, LONG *read) const;
    int64_t Length() const { return Size; }

private:
    const uint8_t *Data;
    int64_t Size;
};

class N_CMemReader;

// The reader's pin: IAsyncReader over the stream; the downstream pin pulls, nothing is pushed.
class N_CAsyncOutputPin : public N_CBasePin, public IAsyncReader
{
public:
    N_CAsyncOutputPin(N_CMemReader *reader, N_CMemStream *stream, const AM_MEDIA_TYPE *type);
    ~N_CAsyncOutputPin() override;
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **out) override;
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override { return NonDelegatingQueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return Filter->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return Filter->Release(); }

    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE *type) override;
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }

    // IAsyncReader; BeginFlush and EndFlush are its own (the pin's IPin ones are for input).
    STDMETHODIMP RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *properties,
                                  IMemAllocator **actual) override;
    STDMETHODIMP Request(IMediaSample *sample, DWORD_PTR user) override;
    STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample **sample, DWORD_PTR *user) override;
    STDMETHODIMP SyncReadAligned(IMediaSample *sample) override;
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override;
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

private:
    // Reads the bytes the sample's times name (byte positions × 10,000,000) into it.
    HRESULT FillSample(IMediaSample *sample);

    N_CMemStream *Stream;
    AM_MEDIA_TYPE OfferedType = {};
    // Requests complete at once and wait here for WaitForNext.
    static constexpr int kQueueSize = 64;
    struct DONE_REQUEST { IMediaSample *Sample; DWORD_PTR User; HRESULT Result; };
    DONE_REQUEST Done[kQueueSize] = {};
    int DoneHead = 0, DoneCount = 0;
    CRIT_SECTION QueueLock;
    HANDLE QueueEvent = nullptr;  // set while requests wait or a flush runs
    bool ReaderFlushing = false;
};

// A source filter with one output pin serving a memory stream with the given media type.
class N_CMemReader : public N_CBaseFilter
{
public:
    N_CMemReader(N_CMemStream *stream, const AM_MEDIA_TYPE *type, HRESULT *result);
    int GetPinCount() override { return 1; }
    N_CBasePin *GetPin(int index) override { return index == 0 ? &OutputPin : nullptr; }

private:
    N_CAsyncOutputPin OutputPin;
};

class N_CTransInPlaceFilter;

class N_CTransInPlaceInputPin : public N_CBaseInputPin
{
public:
    N_CTransInPlaceInputPin(N_CTransInPlaceFilter *filter);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE *type) override;
    STDMETHODIMP GetAllocator(IMemAllocator **allocator) override;
    STDMETHODIMP Receive(IMediaSample *sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    N_CTransInPlaceFilter *Owner;
};

class N_CTransInPlaceOutputPin : public N_CBaseOutputPin
{
public:
    N_CTransInPlaceOutputPin(N_CTransInPlaceFilter *filter);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT GetMediaType(int index, AM_MEDIA_TYPE *type) override;
    HRESULT DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator) override;
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;
    // True when the downstream pin took the upstream allocator: samples pass unchanged.
    bool PassesThrough() const { return PassThrough; }

private:
    N_CTransInPlaceFilter *Owner;
    bool PassThrough = false;
};

class N_CTransInPlaceFilter : public N_CBaseFilter
{
public:
    explicit N_CTransInPlaceFilter(const CLSID &classId);
    int GetPinCount() override { return 2; }
    N_CBasePin *GetPin(int index) override;

    // The input types the filter takes, and the work done on each sample in place.
    virtual HRESULT CheckInputType(const AM_MEDIA_TYPE *type) = 0;
    virtual HRESULT Transform(IMediaSample *sample) = 0;

    // Transform, then on to the output pin (copied when it could not take the allocator).
    HRESULT Receive(IMediaSample *sample);

    N_CTransInPlaceInputPin InputPin;
    N_CTransInPlaceOutputPin OutputPin;

private:
    HRESULT DeliverCopy(IMediaSample *sample);
};

// The grabber's callback: every sample with its times; the result is ignored.
using N_SAMPLE_CALLBACK = HRESULT (*)(IMediaSample *sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
                                      BOOL typeChanged, void *user);

class N_CSampleGrabber : public N_CTransInPlaceFilter
{
public:
    explicit N_CSampleGrabber(HRESULT *result);
    ~N_CSampleGrabber() override;

    // Accepted input: major type and subtype (GUID_NULL takes any); format types are not looked at.
    HRESULT SetAcceptMediaType(const AM_MEDIA_TYPE *type);
    // The type the input pin is connected with; VFW_E_NOT_CONNECTED before that.
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE *type);
    HRESULT SetCallback(N_SAMPLE_CALLBACK callback, void *user);

    HRESULT CheckInputType(const AM_MEDIA_TYPE *type) override;
    HRESULT Transform(IMediaSample *sample) override;

private:
    AM_MEDIA_TYPE Accepted = {};
    N_SAMPLE_CALLBACK Callback = nullptr;
    void *CallbackUser = nullptr;
};

class N_CBaseRenderer;

class N_CRendererInputPin : public N_CBaseInputPin
{
public:
    explicit N_CRendererInputPin(N_CBaseRenderer *renderer);
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE *type) override;
    STDMETHODIMP Receive(IMediaSample *sample) override;
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    bool IsFlushing() const { return Flushing; }

private:
    N_CBaseRenderer *Owner;
};

// A renderer's base. Running, a sample waits until the run start plus its start time on the
// reference clock; paused, the first sample is rendered and held until the filter runs, stops
// or flushes. IMediaSeeking passes to the upstream pin, since the graph seeks only through the
// filters that expose it; IQualProp, IQualityControl and IAMovieSetup are minimal.
class N_CBaseRenderer : public N_CBaseFilter,
                        public IMediaSeeking,
                        public IQualProp,
                        public IQualityControl,
                        public IAMovieSetup
{
public:
    explicit N_CBaseRenderer(const CLSID &classId);
    ~N_CBaseRenderer() override;
    NM_DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **out) override;
    int GetPinCount() override { return 1; }
    N_CBasePin *GetPin(int index) override { return index == 0 ? &InputPin : nullptr; }

    // What the renderer accepts, the type agreed (also an in-band change), and one sample.
    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE *) { return S_OK; }
    virtual HRESULT DoRenderSample(IMediaSample *sample) = 0;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD *capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD *capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID *format) override;
    STDMETHODIMP QueryPreferredFormat(GUID *format) override;
    STDMETHODIMP GetTimeFormat(GUID *format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID *format) override;
    STDMETHODIMP SetTimeFormat(const GUID *format) override;
    STDMETHODIMP GetDuration(LONGLONG *duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG *stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG *current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                   const GUID *sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *current, LONGLONG *stop) override;
    STDMETHODIMP GetAvailable(LONGLONG *earliest, LONGLONG *latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double *rate) override;
    STDMETHODIMP GetPreroll(LONGLONG *preroll) override;
    // IQualProp: no statistics are kept.
    STDMETHODIMP get_FramesDroppedInRenderer(int *frames) override;
    STDMETHODIMP get_FramesDrawn(int *frames) override;
    STDMETHODIMP get_AvgFrameRate(int *rate) override;
    STDMETHODIMP get_Jitter(int *jitter) override;
    STDMETHODIMP get_AvgSyncOffset(int *offset) override;
    STDMETHODIMP get_DevSyncOffset(int *offset) override;
    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter *self, Quality quality) override;
    STDMETHODIMP SetSink(IQualityControl *sink) override;
    // IAMovieSetup
    STDMETHODIMP Register() override { return E_NOTIMPL; }
    STDMETHODIMP Unregister() override { return E_NOTIMPL; }

    // The pin's work: schedule and render a sample; end of stream.
    HRESULT ReceiveSample(IMediaSample *sample);
    HRESULT EndOfStream();
    // Lets a sample that waits look at the state again (state changes and flushes).
    void WakeWaiters();
    // 1 once the end of the stream has arrived after its last sample was shown; a stop, a run
    // from stopped or a flush (a seek) clears it.
    bool StreamEnded() const { return EndReached != 0; }
    void ClearStreamEnd() { EndReached = 0; }

    N_CRendererInputPin InputPin;

private:
    // The upstream pin's IMediaSeeking with a reference, or null.
    IMediaSeeking *UpstreamSeeking();
    HANDLE Wake = nullptr;  // manual reset: set on every change a waiting sample must see
    volatile LONG EndReached = 0;
};

// The movies' renderer: eleven uncompressed video types. FrameBuffer holds the last frame as
// FramePitch x Height bytes, top row first (YUV converted to XRGB); with a shader model of 200
// or more a YUV frame also goes to PlaneBuffer as a Y plane and an interleaved U, V plane, and
// FrameBuffer then keeps only the first frame. Buffers and sizes change under FrameLock, which
// the movie takes to read them; they are freed in the destructor only.
// One plane of a YUV sample: Bytes of each of Height rows are the picture's, the rows lie Pitch
// apart, and the plane holds Rows rows before the next one starts.
struct MOVIE_SAMPLE_PLANE
{
    int64_t Bytes, Height, Pitch, Rows;
};
struct MOVIE_SAMPLE_PLANES
{
    int Count;
    MOVIE_SAMPLE_PLANE Plane[3];
};

// Gathers the picture's rows of a sample laid out as `padded` one after another at `to`; with
// lumaBytes not negative (YV12) the third plane starts lumaBytes + lumaBytes / 4 after `to`.
void MovieRender_PackRows(const MOVIE_SAMPLE_PLANES &padded, const uint8_t *from, uint8_t *to, int64_t lumaBytes);

// A Y plane and an interleaved U,V plane (pairs 1 << shiftX pixels wide, 1 << shiftY rows high)
// into X8R8G8B8 pixels in studio range, by the base-image module's BT.601 fixed-point tables: the
// renderer's types carry no range, and video is studio range unless its type says otherwise.
void MovieRender_StudioPlanesToXrgb(const uint8_t *yPlane, int yPitch, const uint8_t *uvPlane, int uvPitch, int width,
                                    int height, int shiftX, int shiftY, BASEIMG *dest);

class N_CMovieRender : public N_CBaseRenderer
{
public:
    N_CMovieRender();
    ~N_CMovieRender() override;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT DoRenderSample(IMediaSample *sample) override;
    CRIT_SECTION *FrameLock() { return &FrameMutex; }

    // Where the shader model comes from (a seam for tests); GetShaderModelVersion by default.
    static int (*ShaderModel)();

    int32_t PlanesWanted = 1;  // 0: the movie shows every frame from FrameBuffer
    int32_t MediaTypeSet = 0;
    int32_t NoPlanes = 0;
    int32_t FrameFilled = 0;
    int32_t ConvertToXrgb = 0;
    BASEIMG XrgbImage = {};
    int32_t SubtypeIndex = 0;
    RGBQUAD Palette[256] = {};
    uint8_t *FrameBuffer = nullptr;
    uint8_t *PlaneBuffer = nullptr;
    uint8_t *UVPlaneStart = nullptr;
    volatile LONG NewFrame = 0;
    int32_t BottomUp = 0;
    int32_t Width = 0, Height = 0, FramePitch = 0;
    int32_t YWidth = 0, YHeight = 0, YPitch = 0;
    int32_t UVWidth = 0, UVHeight = 0, UVPitch = 0;
    int64_t SampleBytes = 0;  // the least a sample of the agreed type holds
    MOVIE_SAMPLE_PLANES Padded = {};  // Count 0 unless the type's rows are padded
    uint8_t *PackedSample = nullptr;  // a padded sample gathered into the converters' layout
    uint8_t *XrgbPlanes = nullptr;    // a YUV sample split into planes for its XRGB conversion

private:
    void AllocFrameBuffers();
    void FreeFrameBuffers();
    CRIT_SECTION FrameMutex;
};

// The index of an accepted video subtype (0 RGB24, 1 RGB32, 2 YV12, 3 NV12, 4 YUY2, 5 UYVY,
// 6 YVYU, 7 NV11, 8 RGB565, 9 RGB555, 10 RGB8), or -1.
int MovieRender_SubtypeIndex(const GUID &subtype);

}  // namespace Nimbal
