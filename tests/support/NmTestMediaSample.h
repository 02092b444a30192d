// A DirectShow media sample over bytes of the caller's, with an optional start time and an
// optional media type of its own, for handing frames to a filter directly.
#pragma once

#include "NmUseCStrmBaseFilter.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace NimbalTest {

// The sample's lifetime belongs to the test: AddRef and Release always return 1 and never delete,
// so it must outlive every filter call using it. QueryInterface fails for every interface.
class FakeMediaSample final : public IMediaSample
{
public:
    // A start below 0: the sample carries no time.
    explicit FakeMediaSample(std::vector<uint8_t> data, REFERENCE_TIME start = -1)
        : Data(std::move(data)), Start(start)
    {
    }

    std::vector<uint8_t> Data;
    REFERENCE_TIME Start;
    // Not owned; the pointed type must stay valid while a filter may call GetMediaType.
    const AM_MEDIA_TYPE *CarriedType = nullptr;  // copied out by GetMediaType when set

    STDMETHODIMP QueryInterface(REFIID, void **out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE **out) override
    {
        *out = Data.data();
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return LONG(Data.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME *start, REFERENCE_TIME *stop) override
    {
        // Start -1 gives VFW_E_SAMPLE_TIME_NOT_SET; start 100 reports 100 to 101.
        if (Start < 0)
            return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = Start;
        *stop = Start + 1;
        return S_OK;
    }
    // The setters change nothing and return E_NOTIMPL, so the sample keeps its constructed values.
    // It is always a sync point, never preroll or a discontinuity.
    STDMETHODIMP SetTime(REFERENCE_TIME *, REFERENCE_TIME *) override { return E_NOTIMPL; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return LONG(Data.size()); }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **type) override
    {
        *type = nullptr;
        if (CarriedType == nullptr)
            return S_FALSE;
        *type = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        return Nimbal::DShow_CopyMediaType(*type, CarriedType);
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG *, LONGLONG *) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }
};

}  // namespace NimbalTest
