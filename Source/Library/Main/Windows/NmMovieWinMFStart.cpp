// Media Foundation's one start and one shut-down per process. The movie layer ends before the
// sound module, and movies still open then release their readers after it: the shut-down waits
// for every reader to go, since objects released after MFShutdown reach a stopped platform.
#include "NmMovieWinMFStart.h"

#include <cstdlib>

#include "NmPlatformCall.h"
#include "NmThread.h"

namespace Nimbal {

volatile int32_t MediaFoundationStarted = 0;

namespace {

volatile LONG MFStartLock = 0;
int32_t MFHolders = 0;
int32_t MFShutdownWanted = 0;

// A sound may be opened on a loading thread while a movie opens on the main thread.
struct MFStartGuard
{
    MFStartGuard()
    {
        while (InterlockedCompareExchange(&MFStartLock, 1, 0) != 0)
            Thread_SleepMs(0);
    }
    ~MFStartGuard() { InterlockedExchange(&MFStartLock, 0); }
};

void MFShutdownIfUnheld()
{
    if (!MFShutdownWanted || MFHolders > 0)
        return;
    MFShutdownWanted = 0;
    if (MediaFoundationStarted) {
        MediaFoundationStarted = 0;
        if (WinApi.MFShutdown != nullptr)
            WinApi.MFShutdown();
    }
}

}  // namespace

int MediaFoundation_Start_Win()
{
    MFStartGuard guard;
    // A start after a shut-down was asked for is a new run of the engine: it keeps the platform.
    MFShutdownWanted = 0;
    if (MediaFoundationStarted)
        return 0;
    if (WinApi.MFStartup == nullptr || FAILED(WinApi.MFStartup(0x20070, MFSTARTUP_FULL)))
        return -1;
    MediaFoundationStarted = 1;
    return 0;
}

void MediaFoundation_Hold_Win()
{
    MFStartGuard guard;
    MFHolders++;
}

void MediaFoundation_Drop_Win()
{
    MFStartGuard guard;
    if (MFHolders > 0)
        MFHolders--;
    MFShutdownIfUnheld();
}

void MediaFoundation_Shutdown_Win()
{
    WinApi_EnsureLoaded();
    MFStartGuard guard;
    MFShutdownWanted = 1;
    MFShutdownIfUnheld();
}

int MediaFoundation_HolderCount_Win()
{
    MFStartGuard guard;
    return MFHolders;
}

namespace {

// Each call's record holds Media Foundation up from its making to its discard, since a call
// past its bound may still run inside it.
struct MF_STREAM_CALL
{
    PLATFORM_CALL Call;
    IMFByteStream *Stream;
    IMFSourceReader *Reader;
    HRESULT Made;
};

void RunStreamCall(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<MF_STREAM_CALL *>(call);
    c->Made = WinApi.MFCreateSourceReaderFromByteStream(c->Stream, nullptr, &c->Reader);
    call->Result = SUCCEEDED(c->Made) && c->Reader != nullptr ? 0 : -1;
}

void DiscardStreamCall(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<MF_STREAM_CALL *>(call);
    ReleaseCom(c->Reader);
    ReleaseCom(c->Stream);
    MediaFoundation_Drop_Win();
    std::free(c);
}

struct MF_READ_CALL
{
    PLATFORM_CALL Call;
    IMFSourceReader *Reader;
    DWORD Stream, Flags;
    LONGLONG Time;
    IMFSample *Sample;
    HRESULT Read;
};

void RunReadCall(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<MF_READ_CALL *>(call);
    DWORD index = 0;
    c->Read = c->Reader->ReadSample(c->Stream, 0, &index, &c->Flags, &c->Time, &c->Sample);
    call->Result = SUCCEEDED(c->Read) ? 0 : -1;
}

void DiscardReadCall(PLATFORM_CALL *call)
{
    auto *c = reinterpret_cast<MF_READ_CALL *>(call);
    ReleaseCom(c->Sample);
    ReleaseCom(c->Reader);
    MediaFoundation_Drop_Win();
    std::free(c);
}

}  // namespace

HRESULT MediaFoundation_ReaderFromByteStream_Win(IMFByteStream *stream, IMFSourceReader **reader)
{
    *reader = nullptr;
    auto *c = static_cast<MF_STREAM_CALL *>(std::calloc(1, sizeof(MF_STREAM_CALL)));
    if (c == nullptr)
        return E_OUTOFMEMORY;
    c->Call.Run = RunStreamCall;
    c->Call.Discard = DiscardStreamCall;
    MediaFoundation_Hold_Win();
    c->Stream = stream;
    stream->AddRef();
    if (PlatformCall_Run(&c->Call, L"Media Foundation (MFCreateSourceReaderFromByteStream)") != 0)
        return kMediaFoundationStuck;
    const HRESULT made = c->Made;
    *reader = c->Reader;
    c->Reader = nullptr;
    DiscardStreamCall(&c->Call);
    return made;
}

HRESULT MediaFoundation_ReadSample_Win(IMFSourceReader *reader, DWORD stream, DWORD *flags, LONGLONG *time,
                                       IMFSample **sample)
{
    *sample = nullptr;
    *flags = 0;
    auto *c = static_cast<MF_READ_CALL *>(std::calloc(1, sizeof(MF_READ_CALL)));
    if (c == nullptr)
        return E_OUTOFMEMORY;
    c->Call.Run = RunReadCall;
    c->Call.Discard = DiscardReadCall;
    MediaFoundation_Hold_Win();
    c->Reader = reader;
    reader->AddRef();
    c->Stream = stream;
    if (PlatformCall_Run(&c->Call, L"Media Foundation (IMFSourceReader::ReadSample)") != 0)
        return kMediaFoundationStuck;
    const HRESULT read = c->Read;
    *flags = c->Flags;
    *time = c->Time;
    *sample = c->Sample;
    c->Sample = nullptr;
    DiscardReadCall(&c->Call);
    return read;
}

}  // namespace Nimbal
