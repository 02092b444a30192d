// Media Foundation's one start and one shut-down per process. The movie layer ends before the
// sound module, and movies still open then release their readers after it: the shut-down waits
// for every reader to go, since objects released after MFShutdown reach a stopped platform.
#include "NmMovieWinMFStart.h"

#include "NmWinAPI.h"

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

}  // namespace Nimbal
