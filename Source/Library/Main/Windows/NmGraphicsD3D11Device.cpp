// Direct3D 11 factory, adapter list and device: the DXGI factory from the newest creation entry
// the system has, the adapters and their outputs (listed once per run), the adapter that shows
// the main window, and the device with its immediate context.
#include "NmGraphicsD3D11.h"

#include "Nimbal.h"
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMath.h"
#include "NmWinAPI.h"
#include "NmWindow.h"


namespace Nimbal {

// Filled once per run by Graphics_D3D11_Adapter_LogList; its Enumerated flag stops any later
// enumeration, so the outputs seen at the first call are the ones Graphics_D3D11_ChooseAdapter
// measures from then on.
GRAPHICS_D3D11_ADAPTERLIST D3D11AdapterList;
// The adapter index that D3D11Dev_Create enumerates. It is rewritten by
// Graphics_D3D11_ChooseAdapter before each creation and also serves as that choice's first
// preference.
int32_t D3D11AdapterIndex;
// Zero or below without WARP offers only 11_1 and 11_0. Zero with WARP is raised to 10_0 by
// Graphics_D3D11_FeatureLevelsToOffer, and a negative value with WARP offers every level.
int32_t D3D11MinFeatureLevel;
// Nonzero creates the device with the WARP driver type and a null adapter, although an adapter is
// still enumerated and queried.
int32_t D3D11UseWarpDriver;
int32_t D3D11UseBgraSupport;
// The level the created device actually obtained, which is the first supported entry of the
// offered list.
int32_t D3D11FeatureLevel;
int32_t D3D11UsePerPixelLighting;
// The front end's multi-thread setting; nothing sets it yet, so devices are single-threaded.
int32_t GraphicsMultiThreadFlag;

// Highest level first and ended by -1; the >= comparison against the minimum relies on the
// D3D_FEATURE_LEVEL values rising with the level. At most seven entries pass, which matches the
// levels array in D3D11Dev_Create.
const int32_t D3D11FeatureLevelList[8] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                          D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,
                                          D3D_FEATURE_LEVEL_9_1,  -1};

namespace {

// A missing module and an unresolved GetProcAddress both give null, so callers treat them as a
// missing entry.
FARPROC Entry(HMODULE module, const char *name)
{
    return module != nullptr && WinApi.GetProcAddress != nullptr ? WinApi.GetProcAddress(module, name) : nullptr;
}

// DxgiFactory_Create passes its own log argument here, so the same path can run without writing
// anything.
void Log(int log, const wchar_t *text)
{
    if (log)
        Log_AddUtf16(text);
}

// The factory creation entries, newest first; the newest takes flags before the interface.
struct FACTORY_ENTRY
{
    // The exported name looked up in the DXGI module.
    const char *Name;
    // Log lines written before the lookup result and before the creation result.
    const wchar_t *LookupLine, *CreateLine;
    const IID *Iid;
};
// Order matters: DxgiFactory_Make calls index 0 with the flags-first signature, and
// DxgiFactory_Create maps indices 0, 1 and 2 to Factory2, Factory1 and the plain Factory.
const FACTORY_ENTRY kFactoryEntries[3] = {
    {"CreateDXGIFactory2", L"API CreateDXGIFactory2 のアドレスを取得します.... ", L"IDXGIFactory2 を作成します.... ",
     &__uuidof(IDXGIFactory2)},
    {"CreateDXGIFactory1", L"API CreateDXGIFactory1 のアドレスを取得します.... ", L"IDXGIFactory1 を作成します.... ",
     &__uuidof(IDXGIFactory1)},
    {"CreateDXGIFactory", L"API CreateDXGIFactory のアドレスを取得します.... ", L"IDXGIFactory を作成します.... ",
     &__uuidof(IDXGIFactory)},
};

// With IDXGIFactory6, index 0 is the high-performance GPU; otherwise the factory's own order is
// used. Both the adapter list and device creation count indices through here.
HRESULT EnumAdapter(UINT index, IDXGIAdapter **adapter)
{
    if (DxgiFactory_HasFactory6())
        return DxgiFactory_EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                      __uuidof(IDXGIAdapter), reinterpret_cast<void **>(adapter));
    return DxgiFactory_EnumAdapters(index, adapter);
}

// Every edge is inclusive, so a window exactly the size of an output counts as held by it.
bool Contains(const RECT &outer, const RECT &inner)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

}  // namespace

// Records in made how far the attempt went, which entries were found, each result, and which entry
// produced the object, so DxgiFactory_Create can replay the log afterwards.
void DxgiFactory_Make(HMODULE dxgi, DXGI_FACTORY_MADE *made)
{
    using Create2 = HRESULT(WINAPI *)(UINT, REFIID, void **);
    using Create = HRESULT(WINAPI *)(REFIID, void **);
    *made = {};
    // Stays -1 when no entry gives an object; DxgiFactory_Create then returns -1.
    made->Made = -1;
    for (int n = 0; n < 3; n++) {
        const FACTORY_ENTRY &entry = kFactoryEntries[n];
        // Counts every entry looked at, including the one that succeeds, so the log replays
        // exactly those entries.
        made->Tries = n + 1;
        const FARPROC proc = Entry(dxgi, entry.Name);
        made->Found[n] = proc != nullptr;
        if (proc == nullptr)
            continue;
        void *object = nullptr;
        // Passes 0 as the flags to the newest entry; the older entries take only the interface ID.
        made->Results[n] = n == 0 ? reinterpret_cast<Create2>(reinterpret_cast<void *>(proc))(0, *entry.Iid, &object)
                                  : reinterpret_cast<Create>(reinterpret_cast<void *>(proc))(*entry.Iid, &object);
        // A newer entry that reports success without an object leaves the older ones to try.
        if (made->Results[n] < 0 || (object == nullptr && n < 2))
            continue;
        // The oldest entry is accepted even on success with a null object. Made becomes 2 and
        // DxgiFactory_Create returns 0 without a factory.
        made->Made = n;
        made->Object = object;
        break;
    }
    // Factory6 is queried from whichever factory was made, and a failed query leaves it null for
    // callers to test.
    if (made->Object != nullptr &&
        static_cast<IUnknown *>(made->Object)->QueryInterface(__uuidof(IDXGIFactory6),
                                                              reinterpret_cast<void **>(&made->Factory6)) < 0)
        made->Factory6 = nullptr;
}

// Factory6 holds its own reference from QueryInterface, so both it and the made object are
// released. Made returns to -1 to mark the record empty.
void DxgiFactory_Drop(DXGI_FACTORY_MADE *made)
{
    D3D11_ReleaseAndClear(made->Factory6);
    if (made->Object != nullptr)
        static_cast<IUnknown *>(made->Object)->Release();
    made->Object = nullptr;
    made->Made = -1;
}

// Returns -1 when no entry gave an object and 0 otherwise, including when the oldest entry
// succeeded with a null object.
int DxgiFactory_Create(int log)
{
    D3D11_DEVICE_OBJECTS &o = D3D11DeviceObjects;
    DxgiFactory_Release();
    DXGI_FACTORY_MADE made;
    // A record already filled by DxgiFactory_TakeEarly is used as it is; only without one is the
    // factory made here.
    if (!DxgiFactory_TakeEarly(o.DxgiModule, &made))
        DxgiFactory_Make(o.DxgiModule, &made);
    // Example: entry 0 missing and entry 1 working gives Tries 2, logged as lookup 0 failed,
    // lookup 1 succeeded, create 1 succeeded.
    for (int n = 0; n < made.Tries; n++) {
        Log(log, kFactoryEntries[n].LookupLine);
        if (!made.Found[n]) {
            Log(log, L"失敗\n");
            continue;
        }
        Log(log, L"成功\n");
        Log(log, kFactoryEntries[n].CreateLine);
        Log(log, made.Results[n] < 0 ? L"失敗\n" : L"成功\n");
    }
    switch (made.Made) {
    case 0:
        o.Factory = o.Factory2 = static_cast<IDXGIFactory2 *>(made.Object);
        break;
    case 1:
        o.Factory = o.Factory1 = static_cast<IDXGIFactory1 *>(made.Object);
        break;
    case 2:
        o.Factory = static_cast<IDXGIFactory *>(made.Object);
        break;
    default:
        return -1;
    }
    // Reached only when entry 2 reported success without an object.
    if (o.Factory == nullptr)
        return 0;
    // Only logs the result taken by DxgiFactory_Make; no separate lookup happens here.
    Log(log, L"API CreateDXGIFactory6 のアドレスを取得します.... ");
    o.Factory6 = made.Factory6;
    Log(log, o.Factory6 != nullptr ? L"成功\n" : L"失敗\n");
    return 0;
}

// Returns -1 only when a borrowed DLL load or factory creation fails. A factory that already
// exists is used and left in place.
int Graphics_D3D11_Adapter_LogList()
{
    GRAPHICS_D3D11_ADAPTERLIST &list = D3D11AdapterList;
    if (list.Enumerated)
        return 0;
    // Records whether this call created the factory, so only that factory and its DLL are released
    // at the end.
    const bool madeFactory = !DxgiFactory_IsValid();
    if (madeFactory && (Dxgi_LoadDll(1) < 0 || DxgiFactory_Create(1) < 0))
        return -1;
    Log_AddUtf16(L"IDXGIAdapter を列挙\n");
    // Stops at the first index that does not return S_OK, or at kD3D11MaxAdapters; Count ends as
    // the number of entries stored.
    for (int n = 0; n < kD3D11MaxAdapters; n++) {
        IDXGIAdapter *adapter = nullptr;
        if (EnumAdapter(UINT(n), &adapter) != S_OK)
            break;
        GRAPHICS_D3D11_ADAPTER &entry = list.Adapters[n];
        DxgiAdapter_GetDesc(adapter, &entry.Desc);
        Log_FormatWide(L"\tAdapter No.%d Desc:%s  VRAM:%dMB", n, entry.Desc.Description,
                       int(entry.Desc.DedicatedVideoMemory >> 20));
        for (int m = 0; m < kD3D11MaxAdapterOutputs; m++) {
            IDXGIOutput *output = nullptr;
            if (DxgiAdapter_EnumOutputs(adapter, UINT(m), &output) != S_OK)
                break;
            DXGI_OUTPUT_DESC &desc = entry.Outputs[m];
            DxgiOutput_GetDesc(output, &desc);
            Log_FormatWide(L"\t\tOutput Device No.%d Name:%s ( %d, %d )-( %d, %d )", m, desc.DeviceName,
                           int(desc.DesktopCoordinates.left), int(desc.DesktopCoordinates.top),
                           int(desc.DesktopCoordinates.right), int(desc.DesktopCoordinates.bottom));
            ComObject_Release(output);
            // Updated for each output, so it holds the number filled even when enumeration stops
            // early.
            entry.OutputCount = m + 1;
        }
        ComObject_Release(adapter);
        list.Count = n + 1;
    }
    if (madeFactory) {
        DxgiFactory_Release();
        Dxgi_FreeDll(1);
    }
    // Set even when no adapter was found, so a later call does not enumerate again.
    list.Enumerated = 1;
    return 0;
}

// Prefers the current adapter if one of its outputs wholly contains the window, then the first
// adapter that has such an output. Failing both, it takes the adapter whose last desktop-attached
// output overlaps the window most, and otherwise keeps current.
int Graphics_D3D11_ChooseAdapter(const GRAPHICS_D3D11_ADAPTERLIST &list, int current, const RECT &window)
{
    auto holds = [&](int index) {
        // The unsigned comparison rejects negative indices and indices at or above Count in one
        // test; -1 becomes a large unsigned value.
        if (unsigned(index) >= unsigned(list.Count))
            return false;
        const GRAPHICS_D3D11_ADAPTER &a = list.Adapters[index];
        for (int m = 0; m < a.OutputCount; m++)
            if (Contains(a.Outputs[m].DesktopCoordinates, window))
                return true;
        return false;
    };
    if (holds(current))
        return current;
    for (int n = 0; n < list.Count; n++)
        if (holds(n))
            return n;
    // Area 0 never beats bestArea, so without any overlap current is returned. Because the
    // comparison is strict, ties keep the earlier adapter.
    int best = current;
    int64_t bestArea = 0;
    for (int n = 0; n < list.Count; n++) {
        const GRAPHICS_D3D11_ADAPTER &a = list.Adapters[n];
        // Only the last attached output of each adapter is measured; the rectangle stays empty
        // when none is attached.
        RECT last = {0, 0, 0, 0};
        for (int m = 0; m < a.OutputCount; m++)
            if (a.Outputs[m].AttachedToDesktop)
                last = a.Outputs[m].DesktopCoordinates;
        RECT clipped = window;
        Rect_ClipToBounds(&clipped, &last);
        // Example: window (100,100)-(900,700) inside output (0,0)-(1920,1080) gives 600 × 800 =
        // 480000. The 64-bit product keeps large areas from overflowing.
        const int64_t area = int64_t(clipped.bottom - clipped.top) * int64_t(clipped.right - clipped.left);
        if (area > bestArea) {
            bestArea = area;
            best = n;
        }
    }
    return best;
}

// Fills levels and returns the count. A minimum of D3D_FEATURE_LEVEL_10_0 without WARP gives 11_1,
// 11_0, 10_1 and 10_0, so 4.
int Graphics_D3D11_FeatureLevelsToOffer(int32_t *minFeatureLevel, int useWarp, D3D_FEATURE_LEVEL *levels)
{
    if (*minFeatureLevel <= 0 && !useWarp) {
        Log_AddUtf16(L"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n");
        levels[0] = D3D_FEATURE_LEVEL_11_1;
        levels[1] = D3D_FEATURE_LEVEL_11_0;
        return 2;
    }
    // WARP without a minimum offers down to 10_0, and keeps that minimum for later creations.
    if (useWarp && *minFeatureLevel == 0)
        *minFeatureLevel = D3D_FEATURE_LEVEL_10_0;
    Log_AddUtf16(L"指定の Direct3D 11 FeatureLevel 以上を対象とします\n");
    int count = 0;
    for (int i = 0; D3D11FeatureLevelList[i] != -1; i++)
        if (D3D11FeatureLevelList[i] >= *minFeatureLevel)
            levels[count++] = D3D_FEATURE_LEVEL(D3D11FeatureLevelList[i]);
    return count;
}

// Needs the D3D11 module already loaded. Every failure after the entry lookup goes through fail,
// which returns -1; success returns 0.
int D3D11Dev_Create()
{
    D3D11_DEVICE_OBJECTS &o = D3D11DeviceObjects;
    if (o.D3D11Module == nullptr)
        return -1;
    // Runs only in windowed mode or in full-screen fit mode 0. A setting of 2 turns desktop
    // composition off, and any other value turns it on.
    if (IsWindowedMode() || Graphics_Screen_GetFullScreenFitMode() == 0)
        SetDesktopCompositionEnabled(GraphicsScreenState.DesktopCompositionSetting == 2 ? 0 : 1);

    Log_AddUtf16(L"API D3D11CreateDevice のアドレスを取得します.... ");
    auto createDevice = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
        reinterpret_cast<void *>(Entry(o.D3D11Module, "D3D11CreateDevice")));
    if (createDevice == nullptr) {
        Log_AddUtf16(L"失敗\n");
        return -1;
    }
    Log_AddUtf16(L"成功\n");

    // Clears each field it releases, so a later call starts from nulls.
    auto fail = [&]() {
        Log_AddUtf16(L"失敗\n");
        D3D11_ReleaseAndClear(o.DeferredContext);
        D3D11_ReleaseAndClear(o.Context);
        D3D11_ReleaseAndClear(o.Device);
        D3D11_ReleaseAndClear(o.Adapter);
        D3D11_ReleaseAndClear(o.Adapter1);
        D3D11_ReleaseAndClear(o.Adapter2);
        D3D11_ReleaseAndClear(o.Adapter3);
        D3D11_ReleaseAndClear(o.Adapter4);
        D3D11_ReleaseAndClear(o.DxgiDevice1);
        return -1;
    };

    Log_AddUtf16(L"IDXGIAdapter を取得します.... ");
    // Uses the window's client rectangle against the outputs in the adapter list. With Count 0 the
    // current index comes back unchanged.
    D3D11AdapterIndex = Graphics_D3D11_ChooseAdapter(D3D11AdapterList, D3D11AdapterIndex, WindowState.ClientRect);
    if (EnumAdapter(UINT(D3D11AdapterIndex), &o.Adapter) < 0) {
        // Cleared so that fail has nothing to release from the failed call.
        o.Adapter = nullptr;
        return fail();
    }
    Log_AddUtf16(L"成功\n");
    // Each later adapter interface only from the one before it; none of them is needed.
    auto query = [](const wchar_t *line, IUnknown *from, REFIID iid, void **into) {
        *into = nullptr;
        if (from == nullptr)
            return;
        Log_AddUtf16(line);
        if (from->QueryInterface(iid, into) < 0) {
            *into = nullptr;
            Log_AddUtf16(L"失敗\n");
        } else {
            Log_AddUtf16(L"成功\n");
        }
    };
    query(L"IDXGIAdapter1 を取得します.... ", o.Adapter, __uuidof(IDXGIAdapter1), reinterpret_cast<void **>(&o.Adapter1));
    query(L"IDXGIAdapter2 を取得します.... ", o.Adapter1, __uuidof(IDXGIAdapter2), reinterpret_cast<void **>(&o.Adapter2));
    query(L"IDXGIAdapter3 を取得します.... ", o.Adapter2, __uuidof(IDXGIAdapter3), reinterpret_cast<void **>(&o.Adapter3));
    query(L"IDXGIAdapter4 を取得します.... ", o.Adapter3, __uuidof(IDXGIAdapter4), reinterpret_cast<void **>(&o.Adapter4));

    // Seven slots, the most Graphics_D3D11_FeatureLevelsToOffer can write.
    D3D_FEATURE_LEVEL levels[7];
    const int levelCount = Graphics_D3D11_FeatureLevelsToOffer(&D3D11MinFeatureLevel, D3D11UseWarpDriver, levels);
    Log_AddUtf16(L"ID3D11Device オブジェクトを取得します.... ");
    // A minimum above every level leaves nothing to offer; an empty list would make the system
    // choose levels of its own.
    if (levelCount == 0)
        return fail();
    UINT flags = GraphicsMultiThreadFlag ? 0 : D3D11_CREATE_DEVICE_SINGLETHREADED;
    if (D3D11UseBgraSupport)
        flags |= D3D11_CREATE_DEVICE_BGRA_SUPPORT;
    D3D_FEATURE_LEVEL obtained = D3D_FEATURE_LEVEL(0);
    // With WARP, D3D11CreateDevice needs a null adapter; with an explicit adapter, it needs driver
    // type UNKNOWN.
    const HRESULT created = createDevice(D3D11UseWarpDriver ? nullptr : o.Adapter,
                                         D3D11UseWarpDriver ? D3D_DRIVER_TYPE_WARP : D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                                         flags, levels, UINT(levelCount), D3D11_SDK_VERSION, &o.Device, &obtained,
                                         &o.Context);
    // Any result other than S_OK, including S_FALSE, counts as failure.
    if (created != S_OK)
        return fail();
    D3D11FeatureLevel = int32_t(obtained);
    Log_AddUtf16(L"成功\n");
    // Only with multi-threading is a deferred context made, and its failure fails the whole
    // creation.
    if (GraphicsMultiThreadFlag) {
        Log_AddUtf16(L"ID3D11DeviceContext( DeferredContext ) オブジェクトを取得します.... ");
        if (o.Device->CreateDeferredContext(0, &o.DeferredContext) != S_OK) {
            o.DeferredContext = nullptr;
            return fail();
        }
        Log_AddUtf16(L"成功\n");
    }
    Log_AddUtf16(L"IDXGIDevice1 を取得します.... ");
    // IDXGIDevice1 is optional; its failure is logged but creation still returns 0.
    if (o.Device->QueryInterface(__uuidof(IDXGIDevice1), reinterpret_cast<void **>(&o.DxgiDevice1)) < 0) {
        o.DxgiDevice1 = nullptr;
        Log_AddUtf16(L"失敗\n");
    } else {
        Log_AddUtf16(L"成功\n");
    }
    if (o.DxgiDevice1 != nullptr) {
        // Lets at most one frame be queued ahead.
        o.DxgiDevice1->SetMaximumFrameLatency(1);
        Log_AddUtf16(L"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n");
    }
    return 0;
}

}  // namespace Nimbal
