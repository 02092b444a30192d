// The platform half of the Live2D module: the Core library loaded by name and its entry points
// resolved by plain or by stdcall-decorated names.
#include "NmLive2DCubism4.h"

#include "NmGraphicsBackend.h"
#include "NmLog.h"
#include "NmWinAPI.h"

#include <cwchar>

namespace Nimbal {

static CubismCoreProc FindByGetProcAddress(void *library, const char *name)
{
    return reinterpret_cast<CubismCoreProc>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Every entry lookup of the load goes through this pointer, which starts as the GetProcAddress
// lookup and can be replaced before loading.
CubismFindEntryProc Cubism_FindCoreEntry = FindByGetProcAddress;

int Cubism_LoadCoreLibrary_Win()
{
    // A library already loaded makes the call return 0 at once, so repeated initialisation loads
    // it only once.
    if (CubismState.CoreLibrary != nullptr)
        return 0;
    WinApi_EnsureLoaded();
    // A non-empty CorePath is loaded as given; otherwise the bare file name leaves the search to
    // the system's usual DLL search order.
    const bool ownPath = CubismState.CorePath[0] != 0;
    const wchar_t *path = ownPath ? CubismState.CorePath : L"Live2DCubismCore.dll";
    HMODULE library = WinApi.LoadLibraryW != nullptr ? WinApi.LoadLibraryW(path) : nullptr;
    // The handle is stored even when null, so a failed load leaves CoreLibrary null and a later
    // call tries again.
    CubismState.CoreLibrary = library;
    if (library == nullptr) {
        // Without the library where it is normally looked for, the engine simply runs without it.
        if (ownPath)
            Log_AddUtf16(L"Live2DCubismCore.dll の読み込みに失敗しました\n");
        return -1;
    }
    Log_AddUtf16(L"Live2DCubismCore.dll の読み込みに成功しました\n");

    // The plain csmGetVersion alone decides which naming the library uses.
    for (int i = 0; i < kCubismCoreEntryCount; i++)
        CubismState.CoreApi.Entries[i] = Cubism_FindCoreEntry(library, CubismCoreExports[i].Plain);
    const bool plain = CubismState.CoreApi.Entries[0] != nullptr;
    if (!plain)
        for (int i = 0; i < kCubismCoreEntryCount; i++)
            CubismState.CoreApiDecorated.Entries[i] = Cubism_FindCoreEntry(library, CubismCoreExports[i].Decorated);
    const CUBISM_CORE_API &api = plain ? CubismState.CoreApi : CubismState.CoreApiDecorated;
    // In the plain case entry 0 is already known to exist, so the check starts at 1. The first
    // missing entry is logged with its name and separator and fails the load, while the library
    // stays loaded until Cubism_FreeCoreLibrary_Win.
    for (int i = plain ? 1 : 0; i < kCubismCoreEntryCount; i++) {
        if (api.Entries[i] != nullptr)
            continue;
        const CUBISM_CORE_EXPORT &entry = CubismCoreExports[i];
        wchar_t message[160];
        std::swprintf(message, sizeof message / sizeof message[0], L"Error : Live2D API %hs%lsを取得できませんでした\n",
                      plain ? entry.Plain : entry.Decorated, plain ? entry.PlainSeparator : entry.DecoratedSeparator);
        Log_AddUtf16(message);
        return -1;
    }
    return 0;
}

int Cubism_FreeCoreLibrary_Win()
{
    if (CubismState.CoreLibrary != nullptr) {
        WinApi_EnsureLoaded();
        if (WinApi.FreeLibrary != nullptr)
            WinApi.FreeLibrary(static_cast<HMODULE>(CubismState.CoreLibrary));
        CubismState.CoreLibrary = nullptr;
    }
    // Both tables are cleared even when nothing was loaded, so no entry outlives the module.
    CubismState.CoreApi = {};
    CubismState.CoreApiDecorated = {};
    return 0;
}

int Cubism_Initialize_Win()
{
    if (Cubism_LoadCoreLibrary_Win() < 0)
        return -1;
    CubismState.UseDirect3D11 = ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D11 ? 1 : 0;
    int result;
    // Only the D3D9 and D3D11 back ends have a shader archive; any other back end fails with the
    // Core library still loaded.
    if (ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D9)
        result = Cubism_SetupShaderArchive(&CubismShaderTextD3D9Decoded, CubismShaderTextD3D9);
    else if (ActiveGraphicsBackend == GRAPHICS_BACKEND_D3D11)
        result = Cubism_SetupShaderArchive(&CubismShaderTextD3D11Decoded, CubismShaderTextD3D11);
    else
        return -1;
    return result >= 0 ? 0 : -1;
}

int Cubism_Terminate_Win()
{
    return Cubism_FreeCoreLibrary_Win();
}

}  // namespace Nimbal
