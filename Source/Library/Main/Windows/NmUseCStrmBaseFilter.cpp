// The filter layer's core: the reference-counted object, the base filter, the base pins with
// their connection and allocator negotiation, and the two enumerators.
// The system table first: its headers do not build after dshow.h.
#include "NmWinAPI.h"
#include "NmUseCStrmBaseFilter.h"

#include <cstring>
#include <cwchar>
#include <new>


namespace Nimbal {

// ---- Media types ---------------------------------------------------------------------------

HRESULT DShow_CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE *source)
{
    // The whole struct is copied first. Then the format block is duplicated with CoTaskMemAlloc
    // and pUnk gains a reference, so the target can be freed apart from the source with
    // DShow_FreeMediaType.
    WinApi_EnsureLoaded();
    *target = *source;
    // The format fields are cleared before any allocation, so the target never points at the
    // source's block.
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    // A zero size or a null pointer in the source leaves the target with no format block.
    if (source->cbFormat != 0 && source->pbFormat != nullptr) {
        target->pbFormat = static_cast<BYTE *>(WinApi.CoTaskMemAlloc(source->cbFormat));
        if (target->pbFormat == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
        target->cbFormat = source->cbFormat;
    }
    if (target->pUnk != nullptr)
        target->pUnk->AddRef();
    return S_OK;
}

// Only the contents are freed, not the struct. The fields are reset afterwards, so a second call
// on the same type does nothing.
void DShow_FreeMediaType(AM_MEDIA_TYPE *type)
{
    if (type->pbFormat != nullptr)
        WinApi.CoTaskMemFree(type->pbFormat);
    if (type->pUnk != nullptr)
        type->pUnk->Release();
    type->pbFormat = nullptr;
    type->cbFormat = 0;
    type->pUnk = nullptr;
}

// This is for types whose struct itself came from CoTaskMemAlloc, as the media-type enumerator
// hands out. Null is ignored.
void DShow_DeleteMediaType(AM_MEDIA_TYPE *type)
{
    if (type == nullptr)
        return;
    DShow_FreeMediaType(type);
    WinApi.CoTaskMemFree(type);
}

bool DShow_MediaTypesEqual(const AM_MEDIA_TYPE *a, const AM_MEDIA_TYPE *b)
{
    // Equality checks the three GUIDs, the format size and the format bytes. pUnk and the other
    // fields play no part.
    return IsEqualGUID(a->majortype, b->majortype) && IsEqualGUID(a->subtype, b->subtype) &&
           IsEqualGUID(a->formattype, b->formattype) && a->cbFormat == b->cbFormat &&
           (a->cbFormat == 0 || std::memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0);
}

HRESULT DShow_CreateMemoryAllocator(IMemAllocator **allocator)
{
    WinApi_EnsureLoaded();
    HRESULT hr = WinApi.CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                         reinterpret_cast<void **>(allocator));
    // When COM is not initialized on this thread, it is initialized as a single-threaded apartment
    // and the creation is tried exactly once more.
    if (hr == CO_E_NOTINITIALIZED) {
        WinApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        hr = WinApi.CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     reinterpret_cast<void **>(allocator));
    }
    return hr;
}

// ---- The reference-counted object -----------------------------------------------------------

HRESULT N_CUnknown::NonDelegatingQueryInterface(REFIID, void **out)
{
    // The object is no interface itself: each derived class hands out its own, IUnknown included.
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG N_CUnknown::NonDelegatingAddRef()
{
    return ULONG(InterlockedIncrement(&References));
}

ULONG N_CUnknown::NonDelegatingRelease()
{
    const LONG count = InterlockedDecrement(&References);
    // The count is changed with interlocked operations, so AddRef and Release may come from any
    // thread.
    if (count == 0) {
        // A destructor that hands out and drops a reference of its own must not delete twice.
        References = 1;
        delete this;
        return 0;
    }
    return ULONG(count);
}

// The reference is added through the pointer handed out, so the caller owns one reference and must
// release it.
HRESULT N_CUnknown::GetInterface(IUnknown *unknown, void **out)
{
    *out = unknown;
    unknown->AddRef();
    return S_OK;
}

// ---- Enumerators ---------------------------------------------------------------------------

namespace {

// What the pin and media-type enumerators hand out, by index of their owner.
struct PIN_ITEMS
{
    using Owner = N_CBaseFilter;
    using Item = IPin *;
    static const IID &Iid() { return IID_IEnumPins; }
    // Returning false past the last pin ends the enumeration. Each pin handed out carries a
    // reference of its own.
    static bool Get(Owner *owner, int index, Item *item)
    {
        if (index >= owner->GetPinCount())
            return false;
        *item = owner->GetPin(index);
        (*item)->AddRef();
        return true;
    }
    static void Drop(Item item) { item->Release(); }
};

struct TYPE_ITEMS
{
    using Owner = N_CBasePin;
    using Item = AM_MEDIA_TYPE *;
    static const IID &Iid() { return IID_IEnumMediaTypes; }
    static bool Get(Owner *owner, int index, Item *item)
    {
        AM_MEDIA_TYPE type = {};
        // Any result other than S_OK ends the list. The base pin's VFW_S_NO_MORE_ITEMS means a pin
        // that does not override GetMediaType enumerates no types.
        if (owner->GetMediaType(index, &type) != S_OK)
            return false;
        *item = static_cast<AM_MEDIA_TYPE *>(WinApi.CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        // The struct comes from CoTaskMemAlloc, so the receiver frees it with
        // DShow_DeleteMediaType. If that allocation fails, the already filled type is freed and
        // the list ends.
        if (*item == nullptr) {
            DShow_FreeMediaType(&type);
            return false;
        }
        **item = type;  // the format block moves into the copy
        return true;
    }
    static void Drop(Item item) { DShow_DeleteMediaType(item); }
};

// An enumerator walks an index over its owner and keeps the owner alive with a reference.
template <typename Interface, typename Items> class N_CEnum final : public Interface
{
public:
    using Owner = typename Items::Owner;
    using Item = typename Items::Item;

    // The enumerator holds a reference on its owner for its whole life, so the owner outlives any
    // enumerator over it.
    N_CEnum(Owner *owner, int position) : Source(owner), Position(position) { Source->AddRef(); }
    ~N_CEnum() { Source->Release(); }

    static HRESULT Create(Owner *owner, int position, Interface **out)
    {
        if (out == nullptr)
            return E_POINTER;
        *out = new (std::nothrow) N_CEnum(owner, position);
        // The new object starts at 0 references, and the AddRef below gives the caller the only
        // one.
        if (*out == nullptr)
            return E_OUTOFMEMORY;
        (*out)->AddRef();
        return S_OK;
    }
    STDMETHODIMP QueryInterface(REFIID iid, void **out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Items::Iid())) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&References)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG count = InterlockedDecrement(&References);
        if (count == 0)
            delete this;
        return ULONG(count);
    }
    STDMETHODIMP Next(ULONG count, Item *items, ULONG *fetched) override
    {
        // fetched may be null only when a single item is asked for.
        if (items == nullptr || (count > 1 && fetched == nullptr))
            return E_POINTER;
        ULONG n = 0;
        // Position advances once per item handed out and stops at the first index with no item.
        // For example, with 3 pins at Position 1, Next(5) returns pins 1 and 2, sets fetched to 2
        // and gives S_FALSE.
        while (n < count && Items::Get(Source, Position, &items[n])) {
            ++Position;
            ++n;
        }
        if (fetched != nullptr)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        for (; count > 0; --count) {
            Item item;
            // Each skipped item is fetched only to confirm that it exists, then its reference or
            // copy is dropped at once.
            if (!Items::Get(Source, Position, &item))
                return S_FALSE;
            Items::Drop(item);
            ++Position;
        }
        return S_OK;
    }
    STDMETHODIMP Reset() override
    {
        Position = 0;
        return S_OK;
    }
    // A clone starts at the same position over the same owner, then moves on its own.
    STDMETHODIMP Clone(Interface **out) override { return Create(Source, Position, out); }

private:
    Owner *Source;
    int Position;
    volatile LONG References = 0;
};

using N_CEnumPins = N_CEnum<IEnumPins, PIN_ITEMS>;
using N_CEnumMediaTypes = N_CEnum<IEnumMediaTypes, TYPE_ITEMS>;

}  // namespace

// ---- The base filter -----------------------------------------------------------------------

N_CBaseFilter::N_CBaseFilter(const CLSID &classId) : ClassId(classId)
{
    WinApi_EnsureLoaded();
    // FilterLock lives as long as the filter: it is set up here and deleted in the destructor.
    CritSection_Init(&FilterLock);
}

N_CBaseFilter::~N_CBaseFilter()
{
    // Clock holds the reference that SetSyncSource took.
    if (Clock != nullptr)
        Clock->Release();
    CritSection_Delete(&FilterLock);
}

HRESULT N_CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_POINTER;
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one IBaseFilter
    // pointer serves all three, and IUnknown too.
    if (IsEqualIID(iid, IID_IBaseFilter) || IsEqualIID(iid, IID_IMediaFilter) || IsEqualIID(iid, IID_IPersist))
        return GetInterface(static_cast<IBaseFilter *>(this), out);
    if (IsEqualIID(iid, IID_IUnknown))
        return GetInterface(static_cast<IBaseFilter *>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP N_CBaseFilter::GetClassID(CLSID *classId)
{
    if (classId == nullptr)
        return E_POINTER;
    *classId = ClassId;
    return S_OK;
}

STDMETHODIMP N_CBaseFilter::Stop()
{
    NM_LOCK(&FilterLock);
    HRESULT result = S_OK;
    // Pins are deactivated only when leaving the paused or running state. Stopping a stopped
    // filter just returns S_OK.
    if (FilterState != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            N_CBasePin *pin = GetPin(i);
            if (pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                // Only the first failure is kept as the result, but every connected pin is still
                // deactivated, and the filter ends up stopped either way.
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
        }
    }
    FilterState = State_Stopped;
    NM_UNLOCK(&FilterLock);
    return result;
}

STDMETHODIMP N_CBaseFilter::Pause()
{
    NM_LOCK(&FilterLock);
    // Only a move out of the stopped state activates the connected pins. On the first failure the
    // call returns with the state unchanged, and pins activated before it stay active.
    if (FilterState == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            N_CBasePin *pin = GetPin(i);
            if (!pin->IsConnected())
                continue;
            const HRESULT hr = pin->Active();
            if (FAILED(hr)) {
                NM_UNLOCK(&FilterLock);
                return hr;
            }
        }
    }
    FilterState = State_Paused;
    NM_UNLOCK(&FilterLock);
    return S_OK;
}

STDMETHODIMP N_CBaseFilter::Run(REFERENCE_TIME start)
{
    NM_LOCK(&FilterLock);
    // The start time is recorded before the state change, even when activation then fails.
    StartTime = start;
    if (FilterState == State_Stopped) {
        // Going from stopped to running passes through Pause, so the pins are activated on the
        // way.
        const HRESULT hr = Pause();
        if (FAILED(hr)) {
            NM_UNLOCK(&FilterLock);
            return hr;
        }
    }
    FilterState = State_Running;
    NM_UNLOCK(&FilterLock);
    return S_OK;
}

// The wait time is ignored and the state is read without the lock, so the answer is always
// immediate.
STDMETHODIMP N_CBaseFilter::GetState(DWORD, FILTER_STATE *state)
{
    if (state == nullptr)
        return E_POINTER;
    *state = FilterState;
    return S_OK;
}

STDMETHODIMP N_CBaseFilter::SetSyncSource(IReferenceClock *clock)
{
    NM_LOCK(&FilterLock);
    // The new clock gains a reference before the old one is released, so setting the same clock
    // again never drops it to zero.
    if (clock != nullptr)
        clock->AddRef();
    if (Clock != nullptr)
        Clock->Release();
    Clock = clock;
    NM_UNLOCK(&FilterLock);
    return S_OK;
}

STDMETHODIMP N_CBaseFilter::GetSyncSource(IReferenceClock **clock)
{
    if (clock == nullptr)
        return E_POINTER;
    NM_LOCK(&FilterLock);
    *clock = Clock;
    // The caller gets a reference of its own. With no clock, the result is S_OK and a null
    // pointer.
    if (Clock != nullptr)
        Clock->AddRef();
    NM_UNLOCK(&FilterLock);
    return S_OK;
}

STDMETHODIMP N_CBaseFilter::EnumPins(IEnumPins **pins)
{
    return N_CEnumPins::Create(this, 0, pins);
}

STDMETHODIMP N_CBaseFilter::FindPin(LPCWSTR id, IPin **pin)
{
    if (id == nullptr || pin == nullptr)
        return E_POINTER;
    for (int i = 0; i < GetPinCount(); ++i) {
        N_CBasePin *candidate = GetPin(i);
        // Pin names must match exactly, with case sensitivity. The pin found is returned with a
        // reference.
        if (std::wcscmp(candidate->PinName(), id) == 0) {
            *pin = candidate;
            candidate->AddRef();
            return S_OK;
        }
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP N_CBaseFilter::QueryFilterInfo(FILTER_INFO *info)
{
    if (info == nullptr)
        return E_POINTER;
    // The whole Name array is copied, padding included. pGraph carries a reference that the caller
    // must release.
    std::memcpy(info->achName, Name, sizeof Name);
    info->pGraph = FilterGraph;
    if (FilterGraph != nullptr)
        FilterGraph->AddRef();
    return S_OK;
}

STDMETHODIMP N_CBaseFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name)
{
    NM_LOCK(&FilterLock);
    // The graph is stored without a reference. Joining with a null graph clears both the graph and
    // the event sink.
    FilterGraph = graph;
    EventSink = nullptr;
    if (graph != nullptr) {
        // Held without a reference, as the graph holds the filter: the sink is the graph.
        IMediaEventSink *sink = nullptr;
        // The sink reference is dropped at once; EventSink stays usable only while the graph that
        // holds this filter lives.
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&sink)))) {
            EventSink = sink;
            sink->Release();
        }
    }
    // Name is zeroed first and at most MAX_FILTER_NAME - 1 characters are copied, so the last
    // element always stays a terminator.
    std::memset(Name, 0, sizeof Name);
    if (name != nullptr)
        std::wcsncpy(Name, name, MAX_FILTER_NAME - 1);
    NM_UNLOCK(&FilterLock);
    return S_OK;
}

STDMETHODIMP N_CBaseFilter::QueryVendorInfo(LPWSTR *)
{
    return E_NOTIMPL;
}

bool N_CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2)
{
    // With no event sink, because the filter has not joined a graph or the graph lacks
    // IMediaEventSink, events are dropped and false is returned. The result of Notify is not
    // looked at.
    if (EventSink == nullptr)
        return false;
    EventSink->Notify(code, param1, param2);
    return true;
}

// ---- The base pin --------------------------------------------------------------------------

N_CBasePin::N_CBasePin(N_CBaseFilter *filter, const wchar_t *name, PIN_DIRECTION direction)
    : Filter(filter), PinDirection(direction)
{
    std::wcsncpy(Name, name, MAX_PIN_NAME - 1);
}

N_CBasePin::~N_CBasePin()
{
    // Destroying a pin drops its reference on the connected pin and frees the connection's format
    // block.
    if (Connected != nullptr)
        Connected->Release();
    DShow_FreeMediaType(&MediaType);
}

HRESULT N_CBasePin::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IPin) || IsEqualIID(iid, IID_IUnknown))
        return GetInterface(static_cast<IPin *>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT N_CBasePin::GetMediaType(int, AM_MEDIA_TYPE *)
{
    // The base pin offers no types; a pin that offers some must override this.
    return VFW_S_NO_MORE_ITEMS;
}

HRESULT N_CBasePin::SetMediaType(const AM_MEDIA_TYPE *type)
{
    // The previous connection type is freed before the copy, so setting a type again does not keep
    // the old format block.
    DShow_FreeMediaType(&MediaType);
    return DShow_CopyMediaType(&MediaType, type);
}

HRESULT N_CBasePin::CheckConnect(IPin *pin)
{
    PIN_DIRECTION direction;
    if (FAILED(pin->QueryDirection(&direction)))
        return E_FAIL;
    // Only opposite directions connect: output to input. If the peer cannot report its direction,
    // the result is E_FAIL.
    return direction == PinDirection ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT N_CBasePin::CompleteConnect(IPin *)
{
    return S_OK;
}

HRESULT N_CBasePin::BreakConnect()
{
    return S_OK;
}

// The type must be whole (no wildcard GUIDs) and both sides must take it.
HRESULT N_CBasePin::AttemptConnection(IPin *receivePin, const AM_MEDIA_TYPE *type)
{
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    if (CheckMediaType(type) != S_OK) {
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Connected gains its reference before the peer is asked. Every failure path below releases it
    // and frees the stored type.
    Connected = receivePin;
    Connected->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(this, type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr))
                return S_OK;
            // The peer had already accepted, so it is told to disconnect before this side undoes
            // its own state.
            receivePin->Disconnect();
        }
    }
    BreakConnect();
    Connected->Release();
    Connected = nullptr;
    DShow_FreeMediaType(&MediaType);
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// A proposed type is tried when it agrees with the wanted one wherever that names a GUID.
HRESULT N_CBasePin::TryTypes(IPin *receivePin, const AM_MEDIA_TYPE *wanted, IEnumMediaTypes *types)
{
    if (types == nullptr)
        return VFW_E_NO_ACCEPTABLE_TYPES;
    AM_MEDIA_TYPE *type = nullptr;
    while (types->Next(1, &type, nullptr) == S_OK) {
        // Each GUID left as GUID_NULL in the wanted type matches anything. For example, a wanted
        // type naming only MEDIATYPE_Video lets any video type through, whatever its subtype or
        // format. A null wanted type lets every type through.
        const bool fits = wanted == nullptr ||
                          ((IsEqualGUID(wanted->majortype, GUID_NULL) || IsEqualGUID(wanted->majortype, type->majortype)) &&
                           (IsEqualGUID(wanted->subtype, GUID_NULL) || IsEqualGUID(wanted->subtype, type->subtype)) &&
                           (IsEqualGUID(wanted->formattype, GUID_NULL) ||
                            IsEqualGUID(wanted->formattype, type->formattype)));
        const HRESULT hr = fits ? AttemptConnection(receivePin, type) : VFW_E_TYPE_NOT_ACCEPTED;
        // Each proposed type is deleted after its try. A successful connection keeps its own copy
        // through SetMediaType.
        DShow_DeleteMediaType(type);
        if (SUCCEEDED(hr))
            return S_OK;
    }
    // The result is also VFW_E_NO_ACCEPTABLE_TYPES when the enumerator held only types that
    // failed.
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

STDMETHODIMP N_CBasePin::Connect(IPin *receivePin, const AM_MEDIA_TYPE *type)
{
    if (receivePin == nullptr)
        return E_POINTER;
    // Connection changes happen under the owning filter's lock and only while that filter is
    // stopped.
    NM_LOCK(Filter->Lock());
    HRESULT hr;
    if (Connected != nullptr) {
        hr = VFW_E_ALREADY_CONNECTED;
    } else if (Filter->State() != State_Stopped) {
        hr = VFW_E_NOT_STOPPED;
    } else if (type != nullptr && !IsEqualGUID(type->majortype, GUID_NULL) && !IsEqualGUID(type->subtype, GUID_NULL) &&
               !IsEqualGUID(type->formattype, GUID_NULL)) {
        // A type with all three GUIDs set is tried as it stands. A null or partial type is instead
        // used as a filter on the types both pins offer.
        hr = AttemptConnection(receivePin, type);
    } else {
        // The receiving pin's own types first, then this pin's.
        IEnumMediaTypes *theirs = nullptr;
        if (SUCCEEDED(receivePin->EnumMediaTypes(&theirs))) {
            hr = TryTypes(receivePin, type, theirs);
            theirs->Release();
        } else {
            hr = VFW_E_NO_ACCEPTABLE_TYPES;
        }
        // This pin's own types are tried only after none of the receiving pin's types led to a
        // connection.
        if (FAILED(hr)) {
            IEnumMediaTypes *mine = nullptr;
            if (SUCCEEDED(EnumMediaTypes(&mine))) {
                hr = TryTypes(receivePin, type, mine);
                mine->Release();
            }
        }
    }
    NM_UNLOCK(Filter->Lock());
    return hr;
}

STDMETHODIMP N_CBasePin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type)
{
    // Unlike Connect, receiving a connection needs an explicit type, which the connecting pin must
    // supply.
    if (connector == nullptr || type == nullptr)
        return E_POINTER;
    NM_LOCK(Filter->Lock());
    HRESULT hr;
    if (Connected != nullptr) {
        hr = VFW_E_ALREADY_CONNECTED;
    } else if (Filter->State() != State_Stopped) {
        hr = VFW_E_NOT_STOPPED;
    } else if (FAILED(hr = CheckConnect(connector))) {
        // A CheckConnect failure is returned as its own code; a media-type refusal becomes
        // VFW_E_TYPE_NOT_ACCEPTED.
        BreakConnect();
    } else if (CheckMediaType(type) != S_OK) {
        BreakConnect();
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    } else {
        Connected = connector;
        Connected->AddRef();
        hr = SetMediaType(type);
        if (SUCCEEDED(hr))
            hr = CompleteConnect(connector);
        if (FAILED(hr)) {
            BreakConnect();
            Connected->Release();
            Connected = nullptr;
            DShow_FreeMediaType(&MediaType);
        }
    }
    NM_UNLOCK(Filter->Lock());
    return hr;
}

STDMETHODIMP N_CBasePin::Disconnect()
{
    NM_LOCK(Filter->Lock());
    // The result is S_FALSE for a pin that is stopped but not connected. Only this side is undone;
    // the peer is not told.
    HRESULT hr = S_FALSE;
    if (Filter->State() != State_Stopped) {
        hr = VFW_E_NOT_STOPPED;
    } else if (Connected != nullptr) {
        BreakConnect();
        Connected->Release();
        Connected = nullptr;
        DShow_FreeMediaType(&MediaType);
        hr = S_OK;
    }
    NM_UNLOCK(Filter->Lock());
    return hr;
}

STDMETHODIMP N_CBasePin::ConnectedTo(IPin **pin)
{
    // The out pointer gets Connected before the check, so a pin that is not connected writes null
    // as well as returning VFW_E_NOT_CONNECTED.
    if (pin == nullptr)
        return E_POINTER;
    *pin = Connected;
    if (Connected == nullptr)
        return VFW_E_NOT_CONNECTED;
    Connected->AddRef();
    return S_OK;
}

STDMETHODIMP N_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *type)
{
    if (type == nullptr)
        return E_POINTER;
    NM_LOCK(Filter->Lock());
    HRESULT hr;
    if (Connected == nullptr) {
        // A pin that is not connected zeroes the caller's struct, so a later free finds nothing to
        // release.
        std::memset(type, 0, sizeof *type);
        hr = VFW_E_NOT_CONNECTED;
    } else {
        // The caller gets a deep copy, which it frees with DShow_FreeMediaType.
        hr = DShow_CopyMediaType(type, &MediaType);
    }
    NM_UNLOCK(Filter->Lock());
    return hr;
}

STDMETHODIMP N_CBasePin::QueryPinInfo(PIN_INFO *info)
{
    if (info == nullptr)
        return E_POINTER;
    info->pFilter = Filter;
    // The filter reference in the info belongs to the caller, who must release it.
    Filter->AddRef();
    info->dir = PinDirection;
    std::memcpy(info->achName, Name, sizeof Name);
    return S_OK;
}

STDMETHODIMP N_CBasePin::QueryDirection(PIN_DIRECTION *direction)
{
    if (direction == nullptr)
        return E_POINTER;
    *direction = PinDirection;
    return S_OK;
}

STDMETHODIMP N_CBasePin::QueryId(LPWSTR *id)
{
    if (id == nullptr)
        return E_POINTER;
    // The byte count includes the terminator. The caller frees the string with CoTaskMemFree.
    const size_t bytes = (std::wcslen(Name) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(WinApi.CoTaskMemAlloc(bytes));
    if (*id == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(*id, Name, bytes);
    return S_OK;
}

STDMETHODIMP N_CBasePin::QueryAccept(const AM_MEDIA_TYPE *type)
{
    if (type == nullptr)
        return E_POINTER;
    // Any result from CheckMediaType other than S_OK becomes S_FALSE.
    return CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP N_CBasePin::EnumMediaTypes(IEnumMediaTypes **types)
{
    return N_CEnumMediaTypes::Create(this, 0, types);
}

STDMETHODIMP N_CBasePin::QueryInternalConnections(IPin **, ULONG *)
{
    return E_NOTIMPL;
}

STDMETHODIMP N_CBasePin::EndOfStream()
{
    return S_OK;
}

STDMETHODIMP N_CBasePin::BeginFlush()
{
    // The base pin only tracks the flag for flushing; the input pin's Receive refuses samples
    // while it is set.
    Flushing = true;
    return S_OK;
}

STDMETHODIMP N_CBasePin::EndFlush()
{
    Flushing = false;
    return S_OK;
}

STDMETHODIMP N_CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    // The segment is only recorded; nothing in the base pin reads it.
    SegmentStart = start;
    SegmentStop = stop;
    SegmentRate = rate;
    return S_OK;
}

// ---- The output pin ------------------------------------------------------------------------

N_CBaseOutputPin::N_CBaseOutputPin(N_CBaseFilter *filter, const wchar_t *name)
    : N_CBasePin(filter, name, PINDIR_OUTPUT)
{
}

N_CBaseOutputPin::~N_CBaseOutputPin()
{
    // Inside a destructor the virtual call reaches this class's BreakConnect, which releases the
    // allocator and the input pin.
    BreakConnect();
}

HRESULT N_CBaseOutputPin::CompleteConnect(IPin *receivePin)
{
    // The downstream pin must offer IMemInputPin. Without it there is no way to deliver samples,
    // and the connection fails with VFW_E_NO_TRANSPORT.
    IMemInputPin *input = nullptr;
    HRESULT hr = receivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&input));
    if (FAILED(hr))
        return VFW_E_NO_TRANSPORT;
    IMemAllocator *allocator = nullptr;
    hr = DecideAllocator(input, &allocator);
    if (FAILED(hr)) {
        input->Release();
        return hr;
    }
    // Both references are held until BreakConnect, which decommits the allocator before releasing
    // it.
    InputPin = input;
    PinAllocator = allocator;
    return S_OK;
}

HRESULT N_CBaseOutputPin::BreakConnect()
{
    if (PinAllocator != nullptr) {
        PinAllocator->Decommit();
        PinAllocator->Release();
        PinAllocator = nullptr;
    }
    if (InputPin != nullptr) {
        InputPin->Release();
        InputPin = nullptr;
    }
    return S_OK;
}

HRESULT N_CBaseOutputPin::Active()
{
    // Activation commits the agreed allocator, so buffers can be had from GetDeliveryBuffer. A pin
    // without one fails with VFW_E_NO_ALLOCATOR.
    return PinAllocator != nullptr ? PinAllocator->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT N_CBaseOutputPin::Inactive()
{
    return PinAllocator != nullptr ? PinAllocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

HRESULT N_CBaseOutputPin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request)
{
    // Minimums are raised before asking: at least one buffer, 65536 bytes and alignment 1. For
    // example, a request of 0 buffers of 4096 bytes becomes 1 buffer of 65536 bytes.
    if (request->cBuffers < 1)
        request->cBuffers = 1;
    if (request->cbBuffer < 65536)
        request->cbBuffer = 65536;
    if (request->cbAlign < 1)
        request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // Fewer buffers than asked for are accepted, but buffers smaller than asked for fail with
    // E_FAIL.
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT N_CBaseOutputPin::DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator)
{
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES request = {};
    // The result is ignored. The base input pin returns E_NOTIMPL and leaves the request zeroed,
    // so the minimums in DecideBufferSize decide the size.
    pin->GetAllocatorRequirements(&request);
    if (request.cbAlign == 0)
        request.cbAlign = 1;
    if (SUCCEEDED(pin->GetAllocator(allocator))) {
        // The input pin's own allocator is tried first. If sizing or notifying fails, it is
        // released and a fresh memory allocator gets the same request.
        if (SUCCEEDED(DecideBufferSize(*allocator, &request)) && SUCCEEDED(pin->NotifyAllocator(*allocator, FALSE)))
            return S_OK;
        (*allocator)->Release();
        *allocator = nullptr;
    }
    HRESULT hr = DShow_CreateMemoryAllocator(allocator);
    if (FAILED(hr))
        return hr;
    hr = DecideBufferSize(*allocator, &request);
    if (SUCCEEDED(hr))
        hr = pin->NotifyAllocator(*allocator, FALSE);
    if (FAILED(hr)) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    return hr;
}

HRESULT N_CBaseOutputPin::GetDeliveryBuffer(IMediaSample **sample)
{
    if (PinAllocator == nullptr)
        return VFW_E_NO_ALLOCATOR;
    // A buffer is asked for with no time stamps and no flags, from the allocator that Active
    // committed.
    return PinAllocator->GetBuffer(sample, nullptr, nullptr, 0);
}

HRESULT N_CBaseOutputPin::Deliver(IMediaSample *sample)
{
    // Samples go through the IMemInputPin interface. The stream notifications below go through the
    // connected IPin instead.
    return InputPin != nullptr ? InputPin->Receive(sample) : VFW_E_NOT_CONNECTED;
}

HRESULT N_CBaseOutputPin::DeliverEndOfStream()
{
    return Connected != nullptr ? Connected->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT N_CBaseOutputPin::DeliverBeginFlush()
{
    return Connected != nullptr ? Connected->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT N_CBaseOutputPin::DeliverEndFlush()
{
    return Connected != nullptr ? Connected->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT N_CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    return Connected != nullptr ? Connected->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// ---- The input pin -------------------------------------------------------------------------

N_CBaseInputPin::N_CBaseInputPin(N_CBaseFilter *filter, const wchar_t *name)
    : N_CBasePin(filter, name, PINDIR_INPUT)
{
}

N_CBaseInputPin::~N_CBaseInputPin()
{
    // Destroying the input pin drops the allocator reference it got from GetAllocator or
    // NotifyAllocator.
    if (PinAllocator != nullptr)
        PinAllocator->Release();
}

HRESULT N_CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IMemInputPin))
        return GetInterface(static_cast<IMemInputPin *>(this), out);
    return N_CBasePin::NonDelegatingQueryInterface(iid, out);
}

HRESULT N_CBaseInputPin::BreakConnect()
{
    if (PinAllocator != nullptr) {
        PinAllocator->Release();
        PinAllocator = nullptr;
    }
    return S_OK;
}

HRESULT N_CBaseInputPin::Inactive()
{
    // The upstream pin decommits the allocator it owns; a sample still on its way is refused.
    Flushing = false;
    return S_OK;
}

STDMETHODIMP N_CBaseInputPin::BeginFlush()
{
    Flushing = true;
    return S_OK;
}

STDMETHODIMP N_CBaseInputPin::EndFlush()
{
    Flushing = false;
    return S_OK;
}

STDMETHODIMP N_CBaseInputPin::GetAllocator(IMemAllocator **allocator)
{
    if (allocator == nullptr)
        return E_POINTER;
    // The allocator is created on first request and then shared, and each caller gets a reference
    // of its own.
    if (PinAllocator == nullptr) {
        const HRESULT hr = DShow_CreateMemoryAllocator(&PinAllocator);
        if (FAILED(hr))
            return hr;
    }
    *allocator = PinAllocator;
    PinAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP N_CBaseInputPin::NotifyAllocator(IMemAllocator *allocator, BOOL readOnly)
{
    if (allocator == nullptr)
        return E_POINTER;
    // The new allocator gains its reference before the old one is released, so notifying the same
    // allocator twice keeps it alive.
    allocator->AddRef();
    if (PinAllocator != nullptr)
        PinAllocator->Release();
    PinAllocator = allocator;
    ReadOnly = readOnly != FALSE;
    return S_OK;
}

STDMETHODIMP N_CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *)
{
    // E_NOTIMPL means no requirements are given, and the output pin then applies its own minimums.
    return E_NOTIMPL;
}

STDMETHODIMP N_CBaseInputPin::Receive(IMediaSample *sample)
{
    if (sample == nullptr)
        return E_POINTER;
    // A sample that arrives while flushing is refused with S_FALSE, and one that arrives while the
    // filter is stopped with VFW_E_WRONG_STATE. Otherwise it is accepted without any processing.
    if (Flushing)
        return S_FALSE;
    if (Filter->State() == State_Stopped)
        return VFW_E_WRONG_STATE;
    return S_OK;
}

STDMETHODIMP N_CBaseInputPin::ReceiveMultiple(IMediaSample **samples, long count, long *processed)
{
    if (samples == nullptr || processed == nullptr)
        return E_POINTER;
    HRESULT hr = S_OK;
    *processed = 0;
    // Samples are handed to Receive in order, stopping at the first result other than S_OK. For
    // example, with 3 samples and a flush starting before the second, processed is 1 and the
    // result is S_FALSE.
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK)
            break;
        ++*processed;
    }
    return hr;
}

STDMETHODIMP N_CBaseInputPin::ReceiveCanBlock()
{
    // S_FALSE tells the upstream pin that Receive does not block.
    return S_FALSE;
}

}  // namespace Nimbal
