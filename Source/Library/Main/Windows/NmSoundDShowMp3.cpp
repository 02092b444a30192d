// Decoder kind 4: MP3 data the Audio Compression Manager refused, decoded whole at open by a
// DirectShow graph. The file image is served from memory by the memory reader, the system
// picks the decoder between it and the sample grabber, the grabber copies every PCM sample into
// one growing block and hands it on to the null renderer. No audio renderer is ever made: the
// decode must not hang on the audio device, which may be missing or busy.
// The graph runs without a clock, as fast as the decoder goes; steps then copy from the block.
// The system table first: its headers do not build after dshow.h.
#include "NmWinAPI.h"
#include "NmSoundDShowMp3.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmPlatformCall.h"
#include "NmSoundConvert.h"
#include "NmTimer.h"
#include "NmUseCStrmBaseFilter.h"
#include "Nimbal.h"

namespace Nimbal {

// The system's null renderer, which the headers do not declare.
static const CLSID kClsidNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

namespace {

// The PCM block starts at ten times the file (a typical MP3's PCM) and grows by this much.
constexpr int64_t kGrowthBytes = 0x100000;
// A graph that hands over nothing for this long is taken as stalled on damaged data.
constexpr int64_t kStallMicros = 10000000;

// Everything one decode makes, released in one place whatever the outcome.
struct DSHOW_GRAPH
{
    uint8_t *Image = nullptr;
    N_CMemStream *Stream = nullptr;
    N_CMemReader *Reader = nullptr;
    IBaseFilter *NullRenderer = nullptr;
    IGraphBuilder *Graph = nullptr;
    N_CSampleGrabber *Grabber = nullptr;
    IMediaFilter *MediaFilter = nullptr;
    IMediaControl *Control = nullptr;
    IMediaEvent *Event = nullptr;
};

void ReleaseGraph(DSHOW_GRAPH &g)
{
    // The graph is stopped before anything it streams from goes away.
    if (g.Control != nullptr) {
        g.Control->Stop();
        g.Control->Release();
    }
    if (g.Event != nullptr)
        g.Event->Release();
    if (g.MediaFilter != nullptr)
        g.MediaFilter->Release();
    if (g.Grabber != nullptr)
        g.Grabber->SetCallback(nullptr, nullptr);
    if (g.Graph != nullptr)
        g.Graph->Release();
    if (g.NullRenderer != nullptr)
        g.NullRenderer->Release();
    if (g.Grabber != nullptr)
        g.Grabber->Release();
    if (g.Reader != nullptr)
        g.Reader->Release();
    delete g.Stream;
    std::free(g.Image);
    g = DSHOW_GRAPH();
}

// A decode's graph with the file image it streams from, in a record that a graph build left
// past the platform decoder bound keeps: it is released on the build's thread once that ends.
struct DSHOW_DECODE
{
    PLATFORM_CALL Call;
    DSHOW_GRAPH Graph;
    IPin *ReaderOutput;
    IPin *GrabberInput;
    HRESULT Connected;
};

// The system's intelligent connect inserts the splitter and decoder that take the reader's
// MPEG audio to the PCM the grabber accepts.
void RunConnect(PLATFORM_CALL *call)
{
    auto *d = reinterpret_cast<DSHOW_DECODE *>(call);
    d->Connected = d->Graph.Graph->Connect(d->ReaderOutput, d->GrabberInput);
    call->Result = SUCCEEDED(d->Connected) ? 0 : -1;
}

void ReleasePins(DSHOW_DECODE *d)
{
    for (IPin **pin : {&d->ReaderOutput, &d->GrabberInput}) {
        if (*pin != nullptr)
            (*pin)->Release();
        *pin = nullptr;
    }
}

void DiscardDecode(PLATFORM_CALL *call)
{
    auto *d = reinterpret_cast<DSHOW_DECODE *>(call);
    ReleasePins(d);
    ReleaseGraph(d->Graph);
    d->~DSHOW_DECODE();
    std::free(d);
}

// The path from the memory reader's output pin to the grabber, built under the bound: S_OK,
// the graph's failure, or the system's timeout once the record is no longer the caller's.
constexpr HRESULT kConnectStuck = HRESULT(0x800705B4);

HRESULT ConnectBounded(DSHOW_DECODE *d)
{
    d->ReaderOutput = DShow_FindFilterPin(d->Graph.Reader, PINDIR_OUTPUT);
    d->GrabberInput = DShow_FindFilterPin(d->Graph.Grabber, PINDIR_INPUT);
    if (d->ReaderOutput == nullptr || d->GrabberInput == nullptr)
        return E_FAIL;
    if (PlatformCall_Run(&d->Call, L"DirectShow (IGraphBuilder::Connect)") != 0)
        return kConnectStuck;
    ReleasePins(d);
    return d->Connected;
}

int Fail(const wchar_t *message)
{
    Log_AddUtf16(message);
    return -1;
}

HRESULT CreateNullRenderer(IBaseFilter **filter)
{
    HRESULT hr = WinApi.CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void **>(filter));
    if (FAILED(hr)) {
        // COM may not be started on this thread yet.
        WinApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        hr = WinApi.CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void **>(filter));
    }
    return hr;
}

// The grabber's output straight into the null renderer, which takes whatever it is given.
int ConnectNullRenderer(DSHOW_GRAPH &g)
{
    IPin *out = DShow_FindFilterPin(g.Grabber, PINDIR_OUTPUT);
    IPin *in = DShow_FindFilterPin(g.NullRenderer, PINDIR_INPUT);
    const HRESULT hr = out != nullptr && in != nullptr ? g.Graph->ConnectDirect(out, in, nullptr) : E_FAIL;
    for (IPin *pin : {out, in}) {
        if (pin != nullptr)
            pin->Release();
    }
    return SUCCEEDED(hr) ? 0 : -1;
}

// The output format from the type the grabber is connected with; -1 after the log line.
int TakeOutputFormat(SOUND_CONVERT_STATE *s, N_CSampleGrabber *grabber)
{
    AM_MEDIA_TYPE type = {};
    if (FAILED(grabber->GetConnectedMediaType(&type)))
        return Fail(L"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。\n");
    int result = 0;
    if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || type.pbFormat == nullptr ||
        type.cbFormat < sizeof(PCMWAVEFORMAT)) {
        result = Fail(L"サポート外のストリームフォーマットです。\n");
    } else {
        WAVEFORMATEX in = {};
        std::memcpy(&in, type.pbFormat, type.cbFormat < sizeof in ? type.cbFormat : sizeof in);
        // A format without channels or blocks could not be handed out.
        if (in.wFormatTag != WAVE_FORMAT_PCM || in.nChannels == 0 || in.nBlockAlign == 0 || in.nSamplesPerSec == 0) {
            result = Fail(L"サポート外のオーディオフォーマットです。\n");
        } else {
            WAVEFORMATEX &out = s->OutputFormat;
            out = {};
            out.wFormatTag = in.wFormatTag;
            out.nChannels = in.nChannels;
            out.nBlockAlign = in.nBlockAlign;
            out.nSamplesPerSec = in.nSamplesPerSec;
            out.nAvgBytesPerSec = DWORD(in.nBlockAlign) * in.nSamplesPerSec;
            out.wBitsPerSample = WORD(in.nBlockAlign * 8 / in.nChannels);
            out.cbSize = 0;
        }
    }
    DShow_FreeMediaType(&type);
    return result;
}

// True once the program should end: the main thread serves its messages while it waits (the
// window stays responsive); a loader thread must not, and only watches the request.
bool QuitRequested()
{
    if (ASyncLoad_IsMainThread() && ProcessWindowMessages() != 0)
        return true;
    return IsAppEndRequested() != 0;
}

int WaitForDecode(SOUND_CONVERT_STATE *s, DSHOW_GRAPH &g)
{
    SOUND_CONVERT_DSHOW_PART &ds = s->Decoder.DShow;
    long seen = ds.Deliveries;
    int64_t lastProgress = GetMicroCount();
    for (;;) {
        if (QuitRequested())
            return Fail(L"MP3変換の途中でソフトが終了しました\n");
        long code = 0;
        const HRESULT hr = g.Event->WaitForCompletion(100, &code);
        if (hr == S_OK && code == EC_ERRORABORT)
            return Fail(L"MP3変換の途中でエラーが発生しました\n");
        if (hr == S_OK && code == EC_COMPLETE)
            break;
        const long now = ds.Deliveries;
        if (now != seen) {
            seen = now;
            lastProgress = GetMicroCount();
        } else if (GetMicroCount() - lastProgress > kStallMicros) {
            return Fail(L"MP3変換が止まったまま進まないので中断しました\n");
        }
    }
    if (ds.Pcm == nullptr)
        return Fail(L"PCMデータを格納するメモリ領域の再確保に失敗しました\n");
    return 0;
}

// -1 with *given set when the graph build did not return in time: the record is then its.
int BuildAndRun(SOUND_CONVERT_STATE *s, DSHOW_DECODE *d, int64_t fileSize, bool *given)
{
    SOUND_CONVERT_DSHOW_PART &ds = s->Decoder.DShow;
    DSHOW_GRAPH &g = d->Graph;
    g.Stream = new (std::nothrow) N_CMemStream(g.Image, fileSize);
    if (g.Stream == nullptr)
        return Fail(L"MP3変換用 N_CMemStream の作成に失敗しました\n");
    AM_MEDIA_TYPE streamType = {};
    streamType.majortype = MEDIATYPE_Stream;
    streamType.subtype = MEDIASUBTYPE_MPEG1Audio;
    streamType.bFixedSizeSamples = TRUE;
    streamType.lSampleSize = 1;
    HRESULT hr = S_OK;
    g.Reader = new (std::nothrow) N_CMemReader(g.Stream, &streamType, &hr);
    if (g.Reader == nullptr || FAILED(hr)) {
        delete g.Reader;
        g.Reader = nullptr;
        return Fail(L"MP3変換用 N_CMemReader の作成に失敗しました\n");
    }
    g.Reader->AddRef();
    if (FAILED(CreateNullRenderer(&g.NullRenderer)))
        return Fail(L"MP3変換用 NullRender の作成に失敗しました\n");
    if (FAILED(WinApi.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                       reinterpret_cast<void **>(&g.Graph))))
        return Fail(L"MP3変換用 IGraphBuilder の作成に失敗しました\n");
    g.Grabber = new (std::nothrow) N_CSampleGrabber(&hr);
    if (g.Grabber == nullptr || FAILED(hr)) {
        delete g.Grabber;
        g.Grabber = nullptr;
        return Fail(L"MP3変換用 N_CSampleGrabber の作成に失敗しました\n");
    }
    g.Grabber->AddRef();
    AM_MEDIA_TYPE pcmType = {};
    pcmType.majortype = MEDIATYPE_Audio;
    pcmType.subtype = MEDIASUBTYPE_PCM;
    if (FAILED(g.Grabber->SetAcceptMediaType(&pcmType)))
        return Fail(L"サンプルグラバフィルタのメディアタイプの設定に失敗しました\n");
    if (FAILED(g.Graph->AddFilter(g.Grabber, L"SampleGrabber")))
        return Fail(L"サンプルグラバフィルタのグラフへの追加に失敗しました\n");
    if (FAILED(g.Graph->AddFilter(g.Reader, L"MemFile")))
        return Fail(L"メモリファイルフィルタのグラフへの追加に失敗しました\n");
    hr = ConnectBounded(d);
    if (hr == kConnectStuck) {
        *given = true;
        return -1;
    }
    if (FAILED(hr))
        return Fail(L"グラフの構築に失敗しました\n");
    if (FAILED(g.Graph->AddFilter(g.NullRenderer, L"File Renderer")))
        return Fail(L"ヌルレンダラーフィルタのグラフへの追加に失敗しました\n");
    if (ConnectNullRenderer(g) != 0)
        return Fail(L"既存レンダラーをNullレンダラーと交換する処理が失敗しました\n");
    if (TakeOutputFormat(s, g.Grabber) != 0)
        return -1;
    if (FAILED(g.Grabber->SetCallback(Mp3DShow_GrabberCallback, s)))
        return Fail(L"コールバック関数を設定できません\n");
    // Sizes are 64-bit and checked: ten times a large file does not fit 32 bits.
    if (fileSize > INT64_MAX / 10)
        return Fail(L"PCMデータを格納するメモリ領域の確保に失敗しました\n");
    ds.Capacity = fileSize * 10;
    ds.Pcm = static_cast<uint8_t *>(NM_ALLOC(uint64_t(ds.Capacity)));
    if (ds.Pcm == nullptr)
        return Fail(L"PCMデータを格納するメモリ領域の確保に失敗しました\n");
    if (FAILED(g.Graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void **>(&g.MediaFilter))))
        return Fail(L"IMediaFilter の取得に失敗しました\n");
    g.MediaFilter->SetSyncSource(nullptr);
    if (FAILED(g.Graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&g.Control))))
        return Fail(L"IMediaControl の取得に失敗しました\n");
    if (FAILED(g.Graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&g.Event))))
        return Fail(L"IMediaEvent の取得に失敗しました\n");
    if (FAILED(g.Control->Run()))
        return Fail(L"MP3変換の途中でエラーが発生しました\n");
    return WaitForDecode(s, g);
}

}  // namespace

IPin *DShow_FindFilterPin(IBaseFilter *filter, PIN_DIRECTION direction)
{
    IEnumPins *pins = nullptr;
    if (filter == nullptr || FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin *pin = nullptr, *found = nullptr;
    while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

HRESULT Mp3DShow_GrabberCallback(IMediaSample *sample, REFERENCE_TIME *, REFERENCE_TIME *, BOOL, void *user)
{
    auto *s = static_cast<SOUND_CONVERT_STATE *>(user);
    SOUND_CONVERT_DSHOW_PART &ds = s->Decoder.DShow;
    InterlockedIncrement(&ds.Deliveries);
    BYTE *data = nullptr;
    if (ds.Pcm == nullptr || sample == nullptr || FAILED(sample->GetPointer(&data)))
        return S_OK;
    const int64_t length = sample->GetActualDataLength();
    if (length <= 0)
        return S_OK;
    if (ds.Size > INT64_MAX - length || ds.Size + length > ds.Capacity) {
        // Whole growth steps up to what the sample needs, with every sum checked.
        const int64_t needed = ds.Size <= INT64_MAX - length ? ds.Size + length : -1;
        const int64_t steps = needed < 0 ? -1 : (needed - ds.Capacity + kGrowthBytes - 1) / kGrowthBytes;
        void *grown = nullptr;
        if (steps >= 0 && steps <= (INT64_MAX - ds.Capacity) / kGrowthBytes) {
            const int64_t capacity = ds.Capacity + steps * kGrowthBytes;
            grown = NM_REALLOC(ds.Pcm, uint64_t(capacity));
            if (grown != nullptr)
                ds.Capacity = capacity;
        }
        if (grown == nullptr) {
            NM_FREE(ds.Pcm);
            ds.Pcm = nullptr;
            ds.Lost = 1;
            return S_OK;
        }
        ds.Pcm = static_cast<uint8_t *>(grown);
    }
    std::memcpy(ds.Pcm + ds.Size, data, size_t(length));
    ds.Size += length;
    return S_OK;
}

int SoundConvert_DecodeMp3DShow_Win(SOUND_CONVERT_STATE *state)
{
    WinApi_EnsureLoaded();
    SOUND_CONVERT_DSHOW_PART &ds = state->Decoder.DShow;
    std::memset(&ds, 0, sizeof ds);
    const int64_t fileSize = SoundConvert_StreamSize(state);
    if (fileSize <= 0 || !SoundConvert_SeekTo(state, 0))
        return -1;
    void *memory = std::calloc(1, sizeof(DSHOW_DECODE));
    if (memory == nullptr)
        return -1;
    auto *d = new (memory) DSHOW_DECODE();
    d->Call.Run = RunConnect;
    d->Call.Discard = DiscardDecode;
    // The run-time's allocator: a graph left past its bound may free it after the engine ended.
    d->Graph.Image = static_cast<uint8_t *>(std::malloc(size_t(fileSize)));
    if (d->Graph.Image == nullptr || !SoundConvert_ReadExact(state, d->Graph.Image, fileSize)) {
        DiscardDecode(&d->Call);
        return -1;
    }
    bool given = false;
    const int result = BuildAndRun(state, d, fileSize, &given);
    if (!given)
        DiscardDecode(&d->Call);
    if (result != 0) {
        NM_FREE(ds.Pcm);
        std::memset(&ds, 0, sizeof ds);
        return -1;
    }
    state->Kind = SOUND_CONVERT_DIRECTSHOW;
    state->ConversionBufferSize = state->OutputFormat.nAvgBytesPerSec;
    state->DataStart = 0;
    state->DataSize = ds.Size;
    return 0;
}

int SoundConvert_RunDShowMp3_Win(SOUND_CONVERT_STATE *state)
{
    SOUND_CONVERT_DSHOW_PART &ds = state->Decoder.DShow;
    if (ds.Pcm == nullptr || ds.ReadPosition >= ds.Size)
        return -1;
    int64_t n = ds.Size - ds.ReadPosition;
    if (n > state->ConversionBufferSize)
        n = state->ConversionBufferSize;
    std::memcpy(state->ConversionBuffer, ds.Pcm + ds.ReadPosition, size_t(n));
    state->BytesHeld = n;
    ds.ReadPosition += n;
    return 0;
}

int SoundConvert_SeekDShowMp3_Win(SOUND_CONVERT_STATE *state, int64_t sample)
{
    const int64_t position = sample * state->OutputFormat.nBlockAlign;
    state->DecodedPosition = position;
    state->Decoder.DShow.ReadPosition = position;
    state->BytesHeld = 0;
    state->ReadOffset = 0;
    return 0;
}

int SoundConvert_CloseDShowMp3_Win(SOUND_CONVERT_STATE *state)
{
    NM_FREE(state->Decoder.DShow.Pcm);
    state->Decoder.DShow.Pcm = nullptr;
    return 0;
}

}  // namespace Nimbal
