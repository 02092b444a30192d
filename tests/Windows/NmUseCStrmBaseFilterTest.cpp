// The engine's DirectShow filter layer on its own: reference counts through every interface
// and pin, pin enumeration, media-type enumeration and agreement, connection refusals, state
// changes, and a WAVE stream served by the memory reader through the system's parser into the
// sample grabber and the null renderer, arriving byte for byte with the allocator passed through.
#include <gtest/gtest.h>

#include "NmWinAPI.h"

#include <cstring>
#include <vector>

#include "NmSoundDShowMp3.h"
#include "NmTestSound.h"
#include "NmUseCStrmBaseFilter.h"

using namespace Nimbal;

namespace {

using Bytes = std::vector<uint8_t>;

// CLSID of the filter created as the graph's last filter; the test connects the grabber to its
// input pin.
const CLSID kNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// A grabber that reports its destruction.
class ProbeGrabber final : public N_CSampleGrabber
{
public:
    explicit ProbeGrabber(bool *destroyed) : N_CSampleGrabber(nullptr), Destroyed(destroyed) {}
    // Sets the flag when the last Release deletes the grabber, so the test can see exactly when
    // that happens.
    ~ProbeGrabber() override { *Destroyed = true; }
    bool *Destroyed;
};

// Only the major type and subtype are set; the format fields stay zero.
AM_MEDIA_TYPE Type(const GUID &major, const GUID &sub)
{
    AM_MEDIA_TYPE t = {};
    t.majortype = major;
    t.subtype = sub;
    return t;
}

struct Collected
{
    Bytes Data;
    int Calls = 0;
};

// Grabber callback: appends each sample's valid bytes to the Collected given to SetCallback and
// counts the calls.
HRESULT Collect(IMediaSample *sample, REFERENCE_TIME *, REFERENCE_TIME *, BOOL, void *user)
{
    auto *c = static_cast<Collected *>(user);
    BYTE *p = nullptr;
    sample->GetPointer(&p);
    c->Data.insert(c->Data.end(), p, p + sample->GetActualDataLength());
    ++c->Calls;
    return S_OK;
}

class NmUseCStrmBaseFilter : public testing::Test
{
protected:
    void SetUp() override
    {
        WinApi_EnsureLoaded();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
};

}  // namespace

TEST_F(NmUseCStrmBaseFilter, ReferencesCountOnTheFilterThroughEveryInterfaceAndPin)
{
    bool destroyed = false;
    auto *grabber = new ProbeGrabber(&destroyed);
    // AddRef returning 1 shows a new filter starts at zero references.
    EXPECT_EQ(grabber->AddRef(), 1u) << "a new filter has no reference";
    for (const IID *iid : {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IUnknown}) {
        void *out = nullptr;
        ASSERT_EQ(grabber->QueryInterface(*iid, &out), S_OK);
        // Every filter interface resolves to the same IBaseFilter pointer, and each query adds one
        // reference.
        EXPECT_EQ(out, static_cast<IBaseFilter *>(grabber));
        EXPECT_EQ(grabber->ReferenceCount(), 2);
        static_cast<IUnknown *>(out)->Release();
    }
    // The out pointer starts non-null to check that a failed query clears it.
    void *none = reinterpret_cast<void *>(1);
    EXPECT_EQ(grabber->QueryInterface(IID_IAsyncReader, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    CLSID classId = {};
    EXPECT_EQ(grabber->GetClassID(&classId), S_OK);

    IEnumPins *pins = nullptr;
    ASSERT_EQ(grabber->EnumPins(&pins), S_OK);
    EXPECT_EQ(grabber->ReferenceCount(), 2) << "the enumerator holds the filter";
    IPin *got[3] = {};
    ULONG fetched = 0;
    // Asking for three pins gives S_FALSE with the two there are, input first and then output.
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    // The enumerator and the two fetched pins each hold the filter, so the count goes from 2 to 4.
    EXPECT_EQ(grabber->ReferenceCount(), 4) << "each pin counts on its filter";
    const PIN_DIRECTION directions[] = {PINDIR_INPUT, PINDIR_OUTPUT};
    for (int i = 0; i < 2; i++) {
        PIN_INFO info = {};
        ASSERT_EQ(got[i]->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(info.dir, directions[i]);
        EXPECT_EQ(info.pFilter, static_cast<IBaseFilter *>(grabber));
        // QueryPinInfo adds a reference to the filter, which the caller must release.
        info.pFilter->Release();
        IPin *found = nullptr;
        ASSERT_EQ(grabber->FindPin(info.achName, &found), S_OK);
        EXPECT_EQ(found, got[i]);
        found->Release();
        got[i]->Release();
    }
    EXPECT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Skip(2), S_OK);
    // Skipping past the last pin gives S_FALSE.
    EXPECT_EQ(pins->Skip(1), S_FALSE);
    pins->Release();
    IPin *missing = nullptr;
    EXPECT_EQ(grabber->FindPin(L"Elsewhere", &missing), VFW_E_NOT_FOUND);
    // With every borrowed reference released, only the test's own is left.
    EXPECT_EQ(grabber->ReferenceCount(), 1);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(grabber->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST_F(NmUseCStrmBaseFilter, PinsAgreeOnATypeOrRefuseAndFollowTheFilterState)
{
    const Bytes data(1000, 7);
    N_CMemStream stream(data.data(), int64_t(data.size()));
    AM_MEDIA_TYPE offered = Type(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);
    // The reader is given the one type it offers on its output pin.
    auto *reader = new N_CMemReader(&stream, &offered, nullptr);
    reader->AddRef();
    auto *grabber = new N_CSampleGrabber(nullptr);
    grabber->AddRef();
    N_CBasePin *out = reader->GetPin(0);
    N_CBasePin *in = &grabber->InputPin;

    // The reader's pin offers its one type.
    IEnumMediaTypes *types = nullptr;
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE *list[2] = {};
    ULONG fetched = 0;
    EXPECT_EQ(types->Next(2, list, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(IsEqualGUID(list[0]->subtype, MEDIASUBTYPE_WAVE));
    // Enumerated types are allocated by the enumerator and freed with DShow_DeleteMediaType.
    DShow_DeleteMediaType(list[0]);
    types->Release();

    AM_MEDIA_TYPE pcm = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    grabber->SetAcceptMediaType(&pcm);
    // A grabber that wants PCM refuses the WAVE stream type, and neither pin is left connected.
    EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(in->IsConnected());
    // The output pin offers only the input's connected type, so while the input is unconnected it
    // has nothing to offer.
    EXPECT_EQ(grabber->OutputPin.Connect(in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES) << "nothing to offer yet";

    // Major type Stream with a GUID_NULL subtype accepts the WAVE stream type.
    AM_MEDIA_TYPE anyStream = Type(MEDIATYPE_Stream, GUID_NULL);
    grabber->SetAcceptMediaType(&anyStream);
    ASSERT_EQ(out->Connect(in, nullptr), S_OK);
    IPin *peer = nullptr;
    ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, static_cast<IPin *>(out));
    peer->Release();
    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
    EXPECT_TRUE(DShow_MediaTypesEqual(&connected, &offered));
    // GetConnectedMediaType fills a caller-owned struct whose format is freed with
    // DShow_FreeMediaType.
    DShow_FreeMediaType(&connected);
    EXPECT_EQ(out->Connect(in, nullptr), VFW_E_ALREADY_CONNECTED);

    // The output pin now offers the input's type.
    AM_MEDIA_TYPE passed = {};
    ASSERT_EQ(grabber->OutputPin.GetMediaType(0, &passed), S_OK);
    EXPECT_TRUE(DShow_MediaTypesEqual(&passed, &offered));
    DShow_FreeMediaType(&passed);
    // Index 1 is past the one type the output offers.
    EXPECT_EQ(grabber->OutputPin.GetMediaType(1, &passed), VFW_S_NO_MORE_ITEMS);

    FILTER_STATE state;
    ASSERT_EQ(grabber->Pause(), S_OK);
    EXPECT_EQ(grabber->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(grabber->Run(0), S_OK);
    EXPECT_EQ(grabber->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    // Disconnecting is refused while the filter runs and allowed after Stop.
    EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(grabber->Stop(), S_OK);
    EXPECT_EQ(grabber->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);

    EXPECT_EQ(in->Disconnect(), S_OK);
    EXPECT_EQ(out->Disconnect(), S_OK);
    // A second disconnect finds no connection and returns S_FALSE.
    EXPECT_EQ(out->Disconnect(), S_FALSE) << "nothing left to disconnect";
    EXPECT_EQ(reader->Release(), 0u);
    EXPECT_EQ(grabber->Release(), 0u);
}

TEST_F(NmUseCStrmBaseFilter, AWaveStreamReachesTheGrabberByteForByte)
{
    // Half a second of 16-bit stereo tone; the grabber must receive exactly these PCM bytes back.
    const std::vector<int16_t> tone = NimbalTest::StereoTone(22050, 44100, 440, 660, 0.5);
    const Bytes pcm = NimbalTest::Pcm16Bytes(tone);
    const Bytes wave = NimbalTest::MakeWaveFile(NimbalTest::WaveSpec(), pcm);
    N_CMemStream stream(wave.data(), int64_t(wave.size()));
    AM_MEDIA_TYPE offered = Type(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE);
    auto *reader = new N_CMemReader(&stream, &offered, nullptr);
    reader->AddRef();
    auto *grabber = new N_CSampleGrabber(nullptr);
    grabber->AddRef();
    AM_MEDIA_TYPE pcmType = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    grabber->SetAcceptMediaType(&pcmType);
    Collected collected;
    grabber->SetCallback(Collect, &collected);

    IGraphBuilder *graph = nullptr;
    IBaseFilter *renderer = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void **>(&graph)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void **>(&renderer)),
              S_OK);
    ASSERT_EQ(graph->AddFilter(reader, L"MemFile"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabber, L"SampleGrabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, L"Null"), S_OK);
    // The pin found here holds a reference that is released once the grabber is connected to it.
    IPin *nullInput = DShow_FindFilterPin(renderer, PINDIR_INPUT);
    ASSERT_NE(nullInput, nullptr);
    // The system puts its parser between the reader and the grabber.
    ASSERT_EQ(graph->Connect(reader->GetPin(0), &grabber->InputPin), S_OK);
    ASSERT_EQ(graph->Connect(&grabber->OutputPin, nullInput), S_OK);
    nullInput->Release();
    EXPECT_TRUE(grabber->OutputPin.PassesThrough()) << "the renderer took the parser's allocator";

    IMediaFilter *mediaFilter = nullptr;
    IMediaControl *control = nullptr;
    IMediaEvent *event = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void **>(&mediaFilter)), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control)), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&event)), S_OK);
    // With no sync source the graph does not wait on a clock, so samples are delivered as fast as
    // they are produced.
    mediaFilter->SetSyncSource(nullptr);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    long code = 0;
    // Waits up to 20 seconds for the stream to finish.
    EXPECT_EQ(event->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
    EXPECT_GT(collected.Calls, 1);
    EXPECT_TRUE(collected.Data == pcm) << collected.Data.size() << " bytes against " << pcm.size();

    event->Release();
    control->Release();
    mediaFilter->Release();
    graph->Release();
    renderer->Release();
    // After the graph is released, the test's reference is the last one, so this Release deletes
    // the grabber.
    EXPECT_EQ(grabber->Release(), 0u) << "the graph let go of it";
    EXPECT_EQ(reader->Release(), 0u);
}
