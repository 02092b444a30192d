// The Direct3D 9 start-up's slow platform calls, begun as the engine starts while the main
// thread makes the window, input and sound: the DirectDraw object and its vertical-blank
// measurement on one worker, d3d9.dll with the 9Ex object on a second one that the first starts
// once its object is made (both objects serialise inside the system's Direct3D anyway, and so
// the measurement runs beside the second). None of them needs a window. Each step waits for
// its own result at its usual place; a call that could not start or did not succeed leaves
// nothing, and the step is then made in place as before.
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
    IDirectDraw7 *Object;
    int64_t VBlankInterval;
    bool StartDirect3D;                     // the second worker is begun by the first
};

struct D3D9_EARLY_DIRECT3D
{
    EARLY_CALL Call;
    HMODULE Module;                         // a load of its own, kept until the object goes
    IDirect3D9Ex *Object;
};

D3D9_EARLY_DIRECTDRAW EarlyDirectDraw = {};
D3D9_EARLY_DIRECT3D EarlyDirect3D = {};
// The interval measured on the object handed over, until its measuring step takes it or the
// object goes.
bool EarlyIntervalPending = false;
int64_t EarlyInterval = -1;

void EarlyWaitBlank()
{
    EarlyDirectDraw.Object->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
}

const D3D9_VBLANK_CLOCK EarlyClock = {GetPerfCounterRaw, System_MillisToPerfCount, EarlyWaitBlank,
                                      Thread_SleepMs};

void MakeEarlyDirect3D(EARLY_CALL *)
{
    D3D9_EARLY_DIRECT3D &early = EarlyDirect3D;
    early.Module = WinApi.LoadLibraryW != nullptr ? WinApi.LoadLibraryW(L"d3d9.dll") : nullptr;
    early.Object = D3D9Obj_CreateEx(early.Module);
}

void MakeEarlyDirectDraw(EARLY_CALL *)
{
    D3D9_EARLY_DIRECTDRAW &early = EarlyDirectDraw;
    IDirectDraw7 *object = nullptr;
    const bool made = DDraw7_Make(&object) == 0;
    if (early.StartDirect3D)
        EarlyCall_Start(&EarlyDirect3D.Call, MakeEarlyDirect3D);
    if (!made)
        return;
    early.Object = object;
    early.VBlankInterval = Graphics_D3D9_MeasureVBlank(EarlyClock);
}

}  // namespace

void Graphics_D3D9_StartEarly()
{
    Graphics_D3D9_FinishEarly();
    // Software drawing makes no Direct3D object, and the plain one is made in place.
    EarlyDirectDraw.StartDirect3D = !GraphicsScreenState.SoftwareRequested && !D3D9Objects.DisableD3D9Ex;
    EarlyDirectDraw.VBlankInterval = -1;
    EarlyCall_Start(&EarlyDirectDraw.Call, MakeEarlyDirectDraw);
}

void Graphics_D3D9_FinishEarly()
{
    // The first worker goes first: it may have begun the second.
    EarlyCall_Finish(&EarlyDirectDraw.Call);
    EarlyCall_Finish(&EarlyDirect3D.Call);
    if (EarlyDirectDraw.Object != nullptr)
        EarlyDirectDraw.Object->Release();
    if (EarlyDirect3D.Object != nullptr)
        EarlyDirect3D.Object->Release();
    // The library goes after the object made from it.
    if (EarlyDirect3D.Module != nullptr)
        WinApi.FreeLibrary(EarlyDirect3D.Module);
    EarlyDirectDraw = {};
    EarlyDirect3D = {};
    Graphics_D3D9_DropEarlyVBlankInterval();
}

IDirectDraw7 *Graphics_D3D9_TakeEarlyDirectDraw()
{
    EarlyCall_Finish(&EarlyDirectDraw.Call);
    IDirectDraw7 *object = EarlyDirectDraw.Object;
    EarlyDirectDraw.Object = nullptr;
    EarlyIntervalPending = object != nullptr;
    EarlyInterval = EarlyDirectDraw.VBlankInterval;
    return object;
}

IDirect3D9Ex *Graphics_D3D9_TakeEarlyDirect3DEx()
{
    EarlyCall_Finish(&EarlyDirectDraw.Call);
    EarlyCall_Finish(&EarlyDirect3D.Call);
    IDirect3D9Ex *object = EarlyDirect3D.Object;
    EarlyDirect3D.Object = nullptr;
    return object;
}

bool Graphics_D3D9_TakeEarlyVBlankInterval(int64_t *interval)
{
    if (!EarlyIntervalPending)
        return false;
    *interval = EarlyInterval;
    Graphics_D3D9_DropEarlyVBlankInterval();
    return true;
}

void Graphics_D3D9_DropEarlyVBlankInterval()
{
    EarlyIntervalPending = false;
    EarlyInterval = -1;
}

}  // namespace Nimbal
