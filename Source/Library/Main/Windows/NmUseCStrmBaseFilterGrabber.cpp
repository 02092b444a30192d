// The transform-in-place filter and the sample grabber built on it. The input pin hands the
// upstream pin the downstream pin's allocator and the output pin offers the downstream pin the
// allocator the upstream pin chose, so a sample normally crosses the filter untouched; a
// downstream pin that refuses it gets copies from an allocator of its own.
#include "NmUseCStrmBaseFilter.h"

#include <cstring>

namespace Nimbal {

namespace {

// {C1F400A0-3F08-11D3-9F0B-006008039E37}: the class the platform's sample grabber reports.
const CLSID kSampleGrabberClassId = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

}  // namespace

// ---- Input pin -----------------------------------------------------------------------------

N_CTransInPlaceInputPin::N_CTransInPlaceInputPin(N_CTransInPlaceFilter *filter)
    : N_CBaseInputPin(filter, L"Input"), Owner(filter)
{
}

// Accepts a type only when the owning filter's CheckInputType returns exactly S_OK. Any other
// code, a success code such as S_FALSE included, is passed back as the refusal.
HRESULT N_CTransInPlaceInputPin::CheckMediaType(const AM_MEDIA_TYPE *type)
{
    HRESULT hr = Owner->CheckInputType(type);
    if (hr != S_OK)
        return hr;
    // A type the downstream pin already connected would refuse is refused here too.
    if (Owner->OutputPin.IsConnected())
        return Owner->OutputPin.Peer()->QueryAccept(type) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Lists at most one type, at index 0, and lists nothing while the output pin is unconnected.
HRESULT N_CTransInPlaceInputPin::GetMediaType(int index, AM_MEDIA_TYPE *type)
{
    // Offers what the downstream side is connected with, so both sides agree on one type.
    if (index != 0 || !Owner->OutputPin.IsConnected())
        return VFW_S_NO_MORE_ITEMS;
    return DShow_CopyMediaType(type, &Owner->OutputPin.Type());
}

// Hands the upstream pin the downstream pin's allocator when there is one, so that DecideAllocator
// on the output pin can later find that same allocator and let samples pass through. This falls
// back to the base pin's allocator when the output pin is unconnected, when the interface query
// fails, or when the downstream pin has no allocator.
STDMETHODIMP N_CTransInPlaceInputPin::GetAllocator(IMemAllocator **allocator)
{
    if (allocator == nullptr)
        return E_POINTER;
    if (Owner->OutputPin.IsConnected()) {
        IMemInputPin *downstream = nullptr;
        if (SUCCEEDED(Owner->OutputPin.Peer()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&downstream)))) {
            const HRESULT hr = downstream->GetAllocator(allocator);
            // The interface reference is dropped whether or not GetAllocator succeeded. The
            // allocator keeps the reference that GetAllocator gave the caller.
            downstream->Release();
            if (SUCCEEDED(hr))
                return hr;
        }
    }
    return N_CBaseInputPin::GetAllocator(allocator);
}

// Only a sample the base pin's Receive accepts with exactly S_OK reaches the filter's Transform
// and delivery.
STDMETHODIMP N_CTransInPlaceInputPin::Receive(IMediaSample *sample)
{
    const HRESULT hr = N_CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    return Owner->Receive(sample);
}

// End of stream, flushes and new segments go downstream only when the output pin is connected.
// With nothing downstream they succeed and stop here.
STDMETHODIMP N_CTransInPlaceInputPin::EndOfStream()
{
    return Owner->OutputPin.IsConnected() ? Owner->OutputPin.DeliverEndOfStream() : S_OK;
}

STDMETHODIMP N_CTransInPlaceInputPin::BeginFlush()
{
    // The base pin's flush state changes before downstream hears of the flush. The base result is
    // ignored and the downstream result is returned.
    N_CBaseInputPin::BeginFlush();
    return Owner->OutputPin.IsConnected() ? Owner->OutputPin.DeliverBeginFlush() : S_OK;
}

STDMETHODIMP N_CTransInPlaceInputPin::EndFlush()
{
    N_CBaseInputPin::EndFlush();
    return Owner->OutputPin.IsConnected() ? Owner->OutputPin.DeliverEndFlush() : S_OK;
}

STDMETHODIMP N_CTransInPlaceInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    // The segment is recorded on this pin first, then passed on with the same start, stop and
    // rate.
    N_CBaseInputPin::NewSegment(start, stop, rate);
    return Owner->OutputPin.IsConnected() ? Owner->OutputPin.DeliverNewSegment(start, stop, rate) : S_OK;
}

// ---- Output pin ----------------------------------------------------------------------------

N_CTransInPlaceOutputPin::N_CTransInPlaceOutputPin(N_CTransInPlaceFilter *filter)
    : N_CBaseOutputPin(filter, L"Output"), Owner(filter)
{
}

HRESULT N_CTransInPlaceOutputPin::CheckMediaType(const AM_MEDIA_TYPE *type)
{
    // Samples are not changed in kind: the output carries the input's type, or nothing before
    // the input is connected.
    if (!Owner->InputPin.IsConnected())
        return VFW_E_NOT_CONNECTED;
    // Any type that is not an exact match with the input connection's type gets S_FALSE, which
    // refuses it.
    return DShow_MediaTypesEqual(type, &Owner->InputPin.Type()) ? S_OK : S_FALSE;
}

// Mirrors the input pin: one type, the input connection's, at index 0 only.
HRESULT N_CTransInPlaceOutputPin::GetMediaType(int index, AM_MEDIA_TYPE *type)
{
    if (index != 0 || !Owner->InputPin.IsConnected())
        return VFW_S_NO_MORE_ITEMS;
    return DShow_CopyMediaType(type, &Owner->InputPin.Type());
}

HRESULT N_CTransInPlaceOutputPin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request)
{
    // Copies need buffers as large as the upstream ones.
    IMemAllocator *upstream = Owner->InputPin.Allocator();
    ALLOCATOR_PROPERTIES theirs = {};
    // If there is no upstream allocator, or its properties cannot be read, the request reaches the
    // base pin unchanged. Each field only grows. For example, a request for 2 buffers of 4096
    // bytes against upstream's 4 of 1024 becomes 4 of 4096.
    if (upstream != nullptr && SUCCEEDED(upstream->GetProperties(&theirs))) {
        if (request->cbBuffer < theirs.cbBuffer)
            request->cbBuffer = theirs.cbBuffer;
        if (request->cBuffers < theirs.cBuffers)
            request->cBuffers = theirs.cBuffers;
    }
    return N_CBaseOutputPin::DecideBufferSize(allocator, request);
}

// Offers the upstream allocator first, with the input pin's read-only flag. If the downstream pin
// accepts it, that allocator is returned with a reference added for the caller and the pin is
// marked pass-through. Otherwise the base pin chooses an allocator, and Receive copies each
// sample.
HRESULT N_CTransInPlaceOutputPin::DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator)
{
    IMemAllocator *upstream = Owner->InputPin.Allocator();
    // Cleared first, so a connection that falls back to the base allocator never keeps the flag
    // from an earlier connection.
    PassThrough = false;
    if (upstream != nullptr && SUCCEEDED(pin->NotifyAllocator(upstream, Owner->InputPin.IsReadOnly()))) {
        upstream->AddRef();
        *allocator = upstream;
        PassThrough = true;
        return S_OK;
    }
    return N_CBaseOutputPin::DecideAllocator(pin, allocator);
}

// ---- The filter ----------------------------------------------------------------------------

N_CTransInPlaceFilter::N_CTransInPlaceFilter(const CLSID &classId)
    : N_CBaseFilter(classId), InputPin(this), OutputPin(this)
{
}

// Index 0 is the input and index 1 the output. Any other index, negative ones included, yields
// null.
N_CBasePin *N_CTransInPlaceFilter::GetPin(int index)
{
    if (index == 0)
        return &InputPin;
    return index == 1 ? &OutputPin : nullptr;
}

// Transform sees the sample before delivery and may change it in place. A failure there is
// returned and the sample goes no further. With no output connected, the sample stops here with
// S_OK.
HRESULT N_CTransInPlaceFilter::Receive(IMediaSample *sample)
{
    const HRESULT hr = Transform(sample);
    if (FAILED(hr))
        return hr;
    if (!OutputPin.IsConnected())
        return S_OK;
    // The flag reflects DecideAllocator's choice: the same sample goes downstream when the
    // downstream pin took the upstream allocator, and a copy goes otherwise.
    return OutputPin.PassesThrough() ? OutputPin.Deliver(sample) : DeliverCopy(sample);
}

// Fills a buffer from the output pin's allocator with the payload, times and flags, then delivers
// it. The buffer is released after delivery on every path.
HRESULT N_CTransInPlaceFilter::DeliverCopy(IMediaSample *sample)
{
    IMediaSample *copy = nullptr;
    HRESULT hr = OutputPin.GetDeliveryBuffer(&copy);
    if (FAILED(hr))
        return hr;
    BYTE *from = nullptr, *to = nullptr;
    const long length = sample->GetActualDataLength();
    // A buffer too small for the data is refused with E_FAIL rather than truncated, and is
    // released first.
    if (FAILED(sample->GetPointer(&from)) || FAILED(copy->GetPointer(&to)) || length > copy->GetSize()) {
        copy->Release();
        return E_FAIL;
    }
    std::memcpy(to, from, size_t(length));
    copy->SetActualDataLength(length);
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT timed = sample->GetTime(&start, &stop);
    // S_OK copies start and stop, VFW_S_NO_STOP_TIME copies only the start, and any other result
    // leaves the copy untimed.
    copy->SetTime(timed == S_OK || timed == VFW_S_NO_STOP_TIME ? &start : nullptr, timed == S_OK ? &stop : nullptr);
    copy->SetSyncPoint(sample->IsSyncPoint() == S_OK);
    copy->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
    copy->SetPreroll(sample->IsPreroll() == S_OK);
    hr = OutputPin.Deliver(copy);
    copy->Release();
    return hr;
}

// ---- The sample grabber --------------------------------------------------------------------

N_CSampleGrabber::N_CSampleGrabber(HRESULT *result) : N_CTransInPlaceFilter(kSampleGrabberClassId)
{
    // Nothing here can fail, so result, when given, is set to S_OK.
    if (result != nullptr)
        *result = S_OK;
}

N_CSampleGrabber::~N_CSampleGrabber()
{
    DShow_FreeMediaType(&Accepted);
}

// Replaces, under the filter lock, the type CheckInputType filters by. A null type leaves Accepted
// zeroed.
HRESULT N_CSampleGrabber::SetAcceptMediaType(const AM_MEDIA_TYPE *type)
{
    NM_LOCK(Lock());
    DShow_FreeMediaType(&Accepted);
    std::memset(&Accepted, 0, sizeof Accepted);
    const HRESULT hr = type != nullptr ? DShow_CopyMediaType(&Accepted, type) : S_OK;
    NM_UNLOCK(Lock());
    return hr;
}

// Only null is refused here; everything else, an unconnected pin included, is left to the input
// pin.
HRESULT N_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE *type)
{
    if (type == nullptr)
        return E_POINTER;
    return InputPin.ConnectionMediaType(type);
}

// Stores the callback and its user value together under the filter lock. A null callback stops
// Transform from calling out.
HRESULT N_CSampleGrabber::SetCallback(N_SAMPLE_CALLBACK callback, void *user)
{
    NM_LOCK(Lock());
    Callback = callback;
    CallbackUser = user;
    NM_UNLOCK(Lock());
    return S_OK;
}

HRESULT N_CSampleGrabber::CheckInputType(const AM_MEDIA_TYPE *type)
{
    if (type == nullptr)
        return E_POINTER;
    // A GUID_NULL field in Accepted matches anything. Each field is tested on its own, so a set
    // major type with a GUID_NULL subtype accepts every subtype of that major type.
    if (!IsEqualGUID(Accepted.majortype, GUID_NULL) && !IsEqualGUID(Accepted.majortype, type->majortype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (!IsEqualGUID(Accepted.subtype, GUID_NULL) && !IsEqualGUID(Accepted.subtype, type->subtype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Runs before delivery and before any copy, so a callback that writes the buffer changes what goes
// downstream. GetTime's result is ignored. typeChanged is TRUE when the sample carries a new type,
// and that type is freed here rather than passed on.
HRESULT N_CSampleGrabber::Transform(IMediaSample *sample)
{
    if (Callback != nullptr) {
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        AM_MEDIA_TYPE *changed = nullptr;
        const BOOL typeChanged = sample->GetMediaType(&changed) == S_OK;
        if (changed != nullptr)
            DShow_DeleteMediaType(changed);
        Callback(sample, &start, &stop, typeChanged, CallbackUser);
    }
    // Always S_OK, so the callback cannot stop delivery.
    return S_OK;
}

}  // namespace Nimbal
