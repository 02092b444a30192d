// The Direct3D 9 start-up's slow platform calls, begun as the engine starts while the main
// thread makes the window, input and sound: the DirectDraw object and its vertical-blank
// measurement on one worker, d3d9.dll with the 9Ex object on a second one that the first starts
// once its object is made (both objects serialise inside the system's Direct3D anyway, and so
// the measurement runs beside the second). None of them needs a window. Each step waits for
// its own result at its usual place: the DirectDraw step only for the object, which the worker
// hands over before it measures, the measuring step for the interval. A call that could not
// start or did not succeed leaves nothing, and the step is then made in place as before.
#include "NmGraphicsD3D9.h"

#include "NmEarlyCallWin.h"
#include "NmGraphics.h"
#include "NmThread.h"
#include "NmTimer.h"
#include "NmWinAPI.h"

namespace Nimbal {

namespace {

struct D3D9_EARLY_DIRECTDRAW
{
    EARLY_CALL Call;
    // Set once the object is made (or has failed) and the second worker is begun; without it
    // the object is waited for with the whole call.
    HANDLE ObjectReady;
    IDirectDraw7 *Object;                   // cleared when taken
    IDirectDraw7 *Measured;                 // the worker's own view of it while it measures
    int64_t VBlankInterval;
    bool StartDirect3D;                     // the second worker is begun by the first
};

struct D3D9_EARLY_DIRECT3D
{
    EARLY_CALL Call;
    HMODULE Module;                         // a load of its own, kept until the object goes
    IDirect3D9Ex *Object;
};

D3D9_EARLY_DIRECTDRAW D3D9EarlyDirectDraw = {};
D3D9_EARLY_DIRECT3D D3D9EarlyDirect3D = {};
// An object was handed over and its interval, measured by the worker, is not taken yet.
bool D3D9EarlyIntervalPending = false;

void D3D9EarlyWaitBlank()
{
    D3D9EarlyDirectDraw.Measured->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
}

const D3D9_VBLANK_CLOCK D3D9EarlyClock = {GetPerfCounterRaw, System_MillisToPerfCount, D3D9EarlyWaitBlank,
                                      Thread_SleepMs};

void MakeD3D9EarlyDirect3D(EARLY_CALL *)
{
    D3D9_EARLY_DIRECT3D &early = D3D9EarlyDirect3D;
    early.Module = WinApi.LoadLibraryW != nullptr ? WinApi.LoadLibraryW(L"d3d9.dll") : nullptr;
    early.Object = D3D9Obj_CreateEx(early.Module);
}

void MakeD3D9EarlyDirectDraw(EARLY_CALL *)
{
    D3D9_EARLY_DIRECTDRAW &early = D3D9EarlyDirectDraw;
    IDirectDraw7 *object = nullptr;
    const bool made = DDraw7_Make(&object) == 0;
    if (early.StartDirect3D)
        EarlyCall_Start(&D3D9EarlyDirect3D.Call, MakeD3D9EarlyDirect3D);
    early.Object = made ? object : nullptr;
    early.Measured = early.Object;
    if (early.ObjectReady != nullptr)
        WinApi.SetEvent(early.ObjectReady);
    // The object may be taken from here on; whoever holds it waits for this call before its
    // release (Graphics_D3D9_DropEarlyVBlankInterval).
    if (made)
        early.VBlankInterval = Graphics_D3D9_MeasureVBlank(D3D9EarlyClock);
}

// Returns once the DirectDraw worker has made its object and begun the second worker, or has
// ended.
void AwaitEarlyDirectDraw()
{
    D3D9_EARLY_DIRECTDRAW &early = D3D9EarlyDirectDraw;
    if (early.Call.Thread != nullptr && early.ObjectReady != nullptr)
        WinApi.WaitForSingleObject(early.ObjectReady, INFINITE);
    else
        EarlyCall_Finish(&early.Call);
}

}  // namespace

void Graphics_D3D9_StartEarly()
{
    Graphics_D3D9_FinishEarly();
    // Software drawing makes no Direct3D object, and the plain one is made in place.
    D3D9EarlyDirectDraw.StartDirect3D = !GraphicsScreenState.SoftwareRequested && !D3D9Objects.DisableD3D9Ex;
    D3D9EarlyDirectDraw.VBlankInterval = -1;
    D3D9EarlyDirectDraw.ObjectReady = WinApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EarlyCall_Start(&D3D9EarlyDirectDraw.Call, MakeD3D9EarlyDirectDraw);
}

void Graphics_D3D9_FinishEarly()
{
    // The first worker goes first: it may have begun the second.
    EarlyCall_Finish(&D3D9EarlyDirectDraw.Call);
    EarlyCall_Finish(&D3D9EarlyDirect3D.Call);
    if (D3D9EarlyDirectDraw.Object != nullptr)
        D3D9EarlyDirectDraw.Object->Release();
    if (D3D9EarlyDirect3D.Object != nullptr)
        D3D9EarlyDirect3D.Object->Release();
    // The library goes after the object made from it.
    if (D3D9EarlyDirect3D.Module != nullptr)
        WinApi.FreeLibrary(D3D9EarlyDirect3D.Module);
    if (D3D9EarlyDirectDraw.ObjectReady != nullptr)
        WinApi.CloseHandle(D3D9EarlyDirectDraw.ObjectReady);
    D3D9EarlyDirectDraw = {};
    D3D9EarlyDirect3D = {};
    D3D9EarlyIntervalPending = false;
}

IDirectDraw7 *Graphics_D3D9_TakeEarlyDirectDraw()
{
    AwaitEarlyDirectDraw();
    IDirectDraw7 *object = D3D9EarlyDirectDraw.Object;
    D3D9EarlyDirectDraw.Object = nullptr;
    D3D9EarlyIntervalPending = object != nullptr;
    return object;
}

IDirect3D9Ex *Graphics_D3D9_TakeEarlyDirect3DEx()
{
    // The first worker begins the second: once its object is ready, the second is known.
    AwaitEarlyDirectDraw();
    EarlyCall_Finish(&D3D9EarlyDirect3D.Call);
    IDirect3D9Ex *object = D3D9EarlyDirect3D.Object;
    D3D9EarlyDirect3D.Object = nullptr;
    return object;
}

bool Graphics_D3D9_TakeEarlyVBlankInterval(int64_t *interval)
{
    if (!D3D9EarlyIntervalPending)
        return false;
    EarlyCall_Finish(&D3D9EarlyDirectDraw.Call);
    *interval = D3D9EarlyDirectDraw.VBlankInterval;
    D3D9EarlyIntervalPending = false;
    return true;
}

void Graphics_D3D9_DropEarlyVBlankInterval()
{
    // The worker may still be measuring on the object handed over, which is about to go.
    if (D3D9EarlyIntervalPending)
        EarlyCall_Finish(&D3D9EarlyDirectDraw.Call);
    D3D9EarlyIntervalPending = false;
}

}  // namespace Nimbal
