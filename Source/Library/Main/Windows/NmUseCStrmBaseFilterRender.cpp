// The renderer base: one input pin whose samples are shown at their time on the reference
// clock, with seeking passed upstream and minimal quality interfaces.
#include "NmUseCStrmBaseFilter.h"

namespace Nimbal {

// ---- Input pin -----------------------------------------------------------------------------

N_CRendererInputPin::N_CRendererInputPin(N_CBaseRenderer *renderer)
    : N_CBaseInputPin(renderer, L"In"), Owner(renderer)
{
}

// Accepts or rejects a media type by asking the owning renderer alone; the base input pin adds no
// test of its own here.
HRESULT N_CRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE *type)
{
    return Owner->CheckMediaType(type);
}

// The base pin records the type first, so the renderer only sees a type that the base pin
// accepted; a base failure is returned without calling the owner.
HRESULT N_CRendererInputPin::SetMediaType(const AM_MEDIA_TYPE *type)
{
    const HRESULT hr = N_CBasePin::SetMediaType(type);
    return FAILED(hr) ? hr : Owner->SetMediaType(type);
}

// Any result of the base check other than S_OK, including S_FALSE, goes back to the sender without
// rendering; only S_OK reaches ReceiveSample, which may block until the sample's time.
STDMETHODIMP N_CRendererInputPin::Receive(IMediaSample *sample)
{
    const HRESULT hr = N_CBaseInputPin::Receive(sample);
    return hr != S_OK ? hr : Owner->ReceiveSample(sample);
}

// End of stream goes straight to the renderer, which ignores it while stopped or flushing.
STDMETHODIMP N_CRendererInputPin::EndOfStream()
{
    return Owner->EndOfStream();
}

// The base pin enters the flushing state before the waiters are woken, so a ReceiveSample woken
// here reads flushing as true and returns at once instead of waiting again.
STDMETHODIMP N_CRendererInputPin::BeginFlush()
{
    NM_LOCK(Owner->Lock());
    N_CBaseInputPin::BeginFlush();
    Owner->ClearStreamEnd();
    Owner->WakeWaiters();
    NM_UNLOCK(Owner->Lock());
    return S_OK;
}

// Waking after the flushing state ends lets a blocked ReceiveSample read the state again and carry
// on.
STDMETHODIMP N_CRendererInputPin::EndFlush()
{
    NM_LOCK(Owner->Lock());
    N_CBaseInputPin::EndFlush();
    Owner->WakeWaiters();
    NM_UNLOCK(Owner->Lock());
    return S_OK;
}

// ---- The filter ----------------------------------------------------------------------------

N_CBaseRenderer::N_CBaseRenderer(const CLSID &classId) : N_CBaseFilter(classId), InputPin(this)
{
    // Manual-reset and initially unsignalled: it stays set until ReceiveSample resets it at the
    // top of its next pass. A failed creation leaves it null, which WakeWaiters and the reset step
    // both test for.
    Wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

N_CBaseRenderer::~N_CBaseRenderer()
{
    if (Wake != nullptr)
        CloseHandle(Wake);
}

// Adds the seeking, quality and setup interfaces to those of the base filter; a null out pointer
// is refused before any lookup.
HRESULT N_CBaseRenderer::NonDelegatingQueryInterface(REFIID iid, void **out)
{
    if (out == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking *>(this), out);
    if (IsEqualIID(iid, IID_IQualProp))
        return GetInterface(static_cast<IQualProp *>(this), out);
    if (IsEqualIID(iid, IID_IQualityControl))
        return GetInterface(static_cast<IQualityControl *>(this), out);
    if (IsEqualIID(iid, IID_IAMovieSetup))
        return GetInterface(static_cast<IAMovieSetup *>(this), out);
    return N_CBaseFilter::NonDelegatingQueryInterface(iid, out);
}

// Signals the event that ReceiveSample sleeps on, so that a state change ends the current wait.
void N_CBaseRenderer::WakeWaiters()
{
    if (Wake != nullptr)
        SetEvent(Wake);
}

// Clearing the end flag and waking means a sample blocked in ReceiveSample sees the stopped state
// and returns.
STDMETHODIMP N_CBaseRenderer::Stop()
{
    NM_LOCK(&FilterLock);
    const HRESULT hr = N_CBaseFilter::Stop();
    EndReached = 0;
    WakeWaiters();
    NM_UNLOCK(&FilterLock);
    return hr;
}

// Only a pause from the stopped state clears the end flag; a pause from running keeps it. The wake
// makes a running-state wait look again, so the sample is drawn once while paused.
STDMETHODIMP N_CBaseRenderer::Pause()
{
    NM_LOCK(&FilterLock);
    if (FilterState == State_Stopped)
        EndReached = 0;
    const HRESULT hr = N_CBaseFilter::Pause();
    WakeWaiters();
    NM_UNLOCK(&FilterLock);
    return hr;
}

// Wakes a sample that is parked with an infinite wait in the paused state, so it is timed against
// the new start.
STDMETHODIMP N_CBaseRenderer::Run(REFERENCE_TIME start)
{
    NM_LOCK(&FilterLock);
    const HRESULT hr = N_CBaseFilter::Run(start);
    WakeWaiters();
    NM_UNLOCK(&FilterLock);
    return hr;
}

// Loops until the sample is drawn or dropped. Each pass takes a snapshot of state, flushing, start
// time and clock under the lock, then decides outside it: stopped or flushing returns, paused
// draws once and waits without end, running waits for the due time. Returns S_OK once drawn and
// S_FALSE when dropped undrawn.
HRESULT N_CBaseRenderer::ReceiveSample(IMediaSample *sample)
{
    REFERENCE_TIME start = 0, stop = 0;
    // An untimed sample, or one arriving with no clock, is drawn at once while running.
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    // Keeps a sample first drawn while paused from being drawn a second time once the graph runs.
    bool rendered = false;
    for (;;) {
        // The event is reset before the state is read, so a change after the read wakes the wait.
        NM_LOCK(&FilterLock);
        if (Wake != nullptr)
            ResetEvent(Wake);
        const FILTER_STATE state = FilterState;
        const bool flushing = InputPin.IsFlushing();
        const REFERENCE_TIME runStart = StartTime;
        // The clock is held by its own reference because the lock is released before it is used.
        IReferenceClock *clock = Clock;
        if (clock != nullptr)
            clock->AddRef();
        NM_UNLOCK(&FilterLock);

        DWORD waitMs = 0;
        if (state == State_Stopped || flushing) {
            waitMs = 0;
        } else if (state == State_Paused) {
            if (!rendered)
                DoRenderSample(sample);
            rendered = true;
            waitMs = INFINITE;
        } else if (timed && clock != nullptr) {
            REFERENCE_TIME now = 0;
            // Due time is runStart + start. With 250000 units (25 ms) still to go, ms is 25 + 1 =
            // 26; with 5000000 units it is 501, cut to 100. A failed GetTime or a time already
            // past leaves waitMs 0, so the sample is drawn now.
            if (SUCCEEDED(clock->GetTime(&now)) && now < runStart + start) {
                // Waits in slices, so that a clock that jumps is looked at again.
                const REFERENCE_TIME ms = (runStart + start - now) / 10000 + 1;
                waitMs = DWORD(ms < 100 ? ms : 100);
            }
        }
        if (clock != nullptr)
            clock->Release();
        // A stop or flush drops the sample: S_OK if the paused pass already drew it, S_FALSE if it
        // was never shown.
        if (state == State_Stopped || flushing)
            return rendered ? S_OK : S_FALSE;
        if (waitMs == 0) {
            if (!rendered)
                DoRenderSample(sample);
            return S_OK;
        }
        // Ends early when a state change or flush signals the event; the loop then takes a fresh
        // snapshot.
        WaitForSingleObject(Wake, waitMs);
    }
}

// Marks the end as reached and posts EC_COMPLETE with the filter as parameter; while stopped or
// flushing it does neither and still answers S_OK.
HRESULT N_CBaseRenderer::EndOfStream()
{
    if (State() == State_Stopped || InputPin.IsFlushing())
        return S_OK;
    EndReached = 1;
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this)));
    return S_OK;
}

// ---- Seeking, passed to the upstream pin -----------------------------------------------------

IMediaSeeking *N_CBaseRenderer::UpstreamSeeking()
{
    // The interface comes from QueryInterface and so carries a reference that the caller must
    // release; an unconnected pin or a peer without seeking gives null.
    NM_LOCK(&FilterLock);
    IMediaSeeking *seeking = nullptr;
    IPin *peer = InputPin.Peer();
    if (peer != nullptr && FAILED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&seeking))))
        seeking = nullptr;
    NM_UNLOCK(&FilterLock);
    return seeking;
}

namespace {

// Runs one forwarded call and drops the reference that UpstreamSeeking took; with no upstream
// seeking the call is not made and E_NOTIMPL is returned.
template <class Call>
HRESULT PassSeeking(IMediaSeeking *seeking, Call call)
{
    if (seeking == nullptr)
        return E_NOTIMPL;
    const HRESULT hr = call(seeking);
    seeking->Release();
    return hr;
}

// Every statistic reads as zero; only a null out pointer is an error.
HRESULT ZeroStatistic(int *value)
{
    if (value == nullptr)
        return E_POINTER;
    *value = 0;
    return S_OK;
}

}  // namespace

// Each use builds a lambda that makes the named call on the upstream interface, so every seeking
// method below is one line.
#define NM_PASS_SEEKING(call) PassSeeking(UpstreamSeeking(), [&](IMediaSeeking *upstream) { return upstream->call; })

// Every IMediaSeeking method of the renderer forwards to the connected upstream pin unchanged and
// returns its result.
STDMETHODIMP N_CBaseRenderer::GetCapabilities(DWORD *c) { return NM_PASS_SEEKING(GetCapabilities(c)); }
STDMETHODIMP N_CBaseRenderer::CheckCapabilities(DWORD *c) { return NM_PASS_SEEKING(CheckCapabilities(c)); }
STDMETHODIMP N_CBaseRenderer::IsFormatSupported(const GUID *f) { return NM_PASS_SEEKING(IsFormatSupported(f)); }
STDMETHODIMP N_CBaseRenderer::QueryPreferredFormat(GUID *f) { return NM_PASS_SEEKING(QueryPreferredFormat(f)); }
STDMETHODIMP N_CBaseRenderer::GetTimeFormat(GUID *f) { return NM_PASS_SEEKING(GetTimeFormat(f)); }
STDMETHODIMP N_CBaseRenderer::IsUsingTimeFormat(const GUID *f) { return NM_PASS_SEEKING(IsUsingTimeFormat(f)); }
STDMETHODIMP N_CBaseRenderer::SetTimeFormat(const GUID *f) { return NM_PASS_SEEKING(SetTimeFormat(f)); }
STDMETHODIMP N_CBaseRenderer::GetDuration(LONGLONG *d) { return NM_PASS_SEEKING(GetDuration(d)); }
STDMETHODIMP N_CBaseRenderer::GetStopPosition(LONGLONG *p) { return NM_PASS_SEEKING(GetStopPosition(p)); }
STDMETHODIMP N_CBaseRenderer::GetCurrentPosition(LONGLONG *p) { return NM_PASS_SEEKING(GetCurrentPosition(p)); }
STDMETHODIMP N_CBaseRenderer::ConvertTimeFormat(LONGLONG *t, const GUID *tf, LONGLONG s, const GUID *sf)
{
    return NM_PASS_SEEKING(ConvertTimeFormat(t, tf, s, sf));
}
STDMETHODIMP N_CBaseRenderer::SetPositions(LONGLONG *c, DWORD cf, LONGLONG *p, DWORD pf)
{
    return NM_PASS_SEEKING(SetPositions(c, cf, p, pf));
}
STDMETHODIMP N_CBaseRenderer::GetPositions(LONGLONG *c, LONGLONG *p) { return NM_PASS_SEEKING(GetPositions(c, p)); }
STDMETHODIMP N_CBaseRenderer::GetAvailable(LONGLONG *e, LONGLONG *l) { return NM_PASS_SEEKING(GetAvailable(e, l)); }
STDMETHODIMP N_CBaseRenderer::SetRate(double r) { return NM_PASS_SEEKING(SetRate(r)); }
STDMETHODIMP N_CBaseRenderer::GetRate(double *r) { return NM_PASS_SEEKING(GetRate(r)); }
STDMETHODIMP N_CBaseRenderer::GetPreroll(LONGLONG *p) { return NM_PASS_SEEKING(GetPreroll(p)); }

#undef NM_PASS_SEEKING

// ---- Quality -------------------------------------------------------------------------------

STDMETHODIMP N_CBaseRenderer::get_FramesDroppedInRenderer(int *v) { return ZeroStatistic(v); }
STDMETHODIMP N_CBaseRenderer::get_FramesDrawn(int *v) { return ZeroStatistic(v); }
STDMETHODIMP N_CBaseRenderer::get_AvgFrameRate(int *v) { return ZeroStatistic(v); }
STDMETHODIMP N_CBaseRenderer::get_Jitter(int *v) { return ZeroStatistic(v); }
STDMETHODIMP N_CBaseRenderer::get_AvgSyncOffset(int *v) { return ZeroStatistic(v); }
STDMETHODIMP N_CBaseRenderer::get_DevSyncOffset(int *v) { return ZeroStatistic(v); }

// Every frame is shown however late: nothing to adjust, no sink to pass notices to.
STDMETHODIMP N_CBaseRenderer::Notify(IBaseFilter *, Quality)
{
    return S_OK;
}

// The sink is not stored, so quality notices are never passed on.
STDMETHODIMP N_CBaseRenderer::SetSink(IQualityControl *)
{
    return S_OK;
}

}  // namespace Nimbal
