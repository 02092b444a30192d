// The Direct3D 11 start-up begun as the engine starts: one worker loads d3d11.dll and dxgi.dll
// and makes the DXGI factory (free-threaded, and under Wine the slowest call of the start),
// another fills the full-brightness volume's texels, while the main thread makes the window,
// input and sound. Each step of the start-up takes its result at its own place and logs as it
// always has; a step whose early result is missing makes it in place. The device, swap chain and
// window stay on the main thread.
#include "NmGraphicsD3D11Target.h"

#include "NmEarlyCallWin.h"
#include "NmMemory.h"
#include "NmWinAPI.h"

namespace Nimbal {

namespace {

struct EARLY_LIBRARIES
{
    EARLY_CALL Call;
    HMODULE Modules[2];          // d3d11.dll, dxgi.dll; cleared when taken
    HMODULE FactoryModule;       // the dxgi.dll the factory came from
    bool FactoryMade;
    DXGI_FACTORY_MADE Factory;
};
EARLY_LIBRARIES Libraries;

struct EARLY_VOLUME
{
    EARLY_CALL Call;
    uint8_t *Texels;
};
EARLY_VOLUME Volume;

const wchar_t *const kLibraryNames[2] = {L"d3d11.dll", L"dxgi.dll"};

void LoadLibrariesAndFactory(EARLY_CALL *)
{
    for (int n = 0; n < 2; n++) {
        Libraries.Modules[n] = WinApi.LoadLibraryW != nullptr ? WinApi.LoadLibraryW(kLibraryNames[n]) : nullptr;
        if (Libraries.Modules[n] == nullptr)
            return;
    }
    DxgiFactory_Make(Libraries.Modules[1], &Libraries.Factory);
    // Only a made factory is handed over; anything less the step tries again in place.
    Libraries.FactoryMade = Libraries.Factory.Object != nullptr;
    if (!Libraries.FactoryMade)
        DxgiFactory_Drop(&Libraries.Factory);
    Libraries.FactoryModule = Libraries.Modules[1];
}

void FillVolume(EARLY_CALL *)
{
    Volume.Texels = Graphics_D3D11_VolumeTexels_Make();
}

}  // namespace

void Graphics_D3D11_StartEarly()
{
    Graphics_D3D11_FinishEarly();
    EarlyCall_Start(&Libraries.Call, &LoadLibrariesAndFactory);
    EarlyCall_Start(&Volume.Call, &FillVolume);
}

void Graphics_D3D11_FinishEarly()
{
    EarlyCall_Finish(&Libraries.Call);
    EarlyCall_Finish(&Volume.Call);
    if (Libraries.FactoryMade)
        DxgiFactory_Drop(&Libraries.Factory);
    Libraries.FactoryMade = false;
    Libraries.FactoryModule = nullptr;
    for (int n = 1; n >= 0; n--)
        if (Libraries.Modules[n] != nullptr) {
            WinApi.FreeLibrary(Libraries.Modules[n]);
            Libraries.Modules[n] = nullptr;
        }
    if (Volume.Texels != nullptr)
        NM_FREE(Volume.Texels);
    Volume.Texels = nullptr;
}

HMODULE D3D11_TakeEarlyLibrary(int index)
{
    EarlyCall_Finish(&Libraries.Call);
    HMODULE module = Libraries.Modules[index];
    Libraries.Modules[index] = nullptr;
    return module;
}

bool DxgiFactory_TakeEarly(HMODULE dxgi, DXGI_FACTORY_MADE *made)
{
    EarlyCall_Finish(&Libraries.Call);
    if (!Libraries.FactoryMade || dxgi == nullptr || dxgi != Libraries.FactoryModule)
        return false;
    *made = Libraries.Factory;
    Libraries.Factory = {};
    Libraries.FactoryMade = false;
    return true;
}

uint8_t *Graphics_D3D11_TakeEarlyVolumeTexels()
{
    EarlyCall_Finish(&Volume.Call);
    uint8_t *texels = Volume.Texels;
    Volume.Texels = nullptr;
    return texels;
}

bool Graphics_D3D11_EarlyHolds()
{
    return Libraries.Call.Thread != nullptr || Volume.Call.Thread != nullptr || Libraries.Modules[0] != nullptr ||
           Libraries.Modules[1] != nullptr || Libraries.FactoryMade || Volume.Texels != nullptr;
}

bool Graphics_D3D11_IsEarlyCall(const void *argument)
{
    return argument == &Libraries.Call || argument == &Volume.Call;
}

}  // namespace Nimbal
