// Direct3D 11 call layer: the wrappers, typed releases, queued twins and runners generated from
// the lists of NmGraphicsD3D11Call.h, the multisample fit, the device release, the libraries
// and the dump of the live counters.
#include "NmGraphicsD3D11Call.h"

#include "NmLog.h"
#include "NmWinAPI.h"

namespace Nimbal {

// Zero-initialized as a namespace-scope object, so every pointer starts null and every counter 0;
// the validity tests read 0 until the creation code fills the fields.
D3D11_DEVICE_OBJECTS D3D11DeviceObjects;

// Each list entry becomes a function whose whole body returns its call expression; for void
// entries this returns a void expression, which C++ allows, so one form serves both kinds of
// result.
#define NM_D3D11_DEFINE_PLAIN(Result, Name, Params, Call) \
    Result Name Params                                    \
    {                                                     \
        return Call;                                      \
    }
NM_D3D11_CONTEXT_CALLS(NM_D3D11_DEFINE_PLAIN)
NM_D3D11_DEVICE_CALLS(NM_D3D11_DEFINE_PLAIN)
#undef NM_D3D11_DEFINE_PLAIN

#define NM_D3D11_DEFINE_RELEASE(Type, Counter)          \
    ULONG D3D11_Release##Type(ID3D11##Type *object)     \
    {                                                   \
        D3D11DeviceObjects.Counter--;                   \
        return object->Release();                       \
    }
NM_D3D11_COUNTED_TYPES(NM_D3D11_DEFINE_RELEASE)
#undef NM_D3D11_DEFINE_RELEASE

int D3D11_ClearRenderTargetViewCopy(ID3D11RenderTargetView *view, const FLOAT *color)
{
    // Reads exactly four floats, one per RGBA channel, so color must point at four; the clear then
    // reads the local array.
    const FLOAT copy[4] = {color[0], color[1], color[2], color[3]};
    D3D11Ctx_ClearRenderTargetView(view, copy);
    // This 0 is what the queued twin of D3D11Ctx_ClearRenderTargetView returns when it runs at
    // once.
    return 0;
}

// Defines each queued entry's twin and runner through the Direct3D 9 layer's definer. Entries
// whose call yields nothing end in a comma expression giving 0, release entries turn the ULONG
// into int, and CreateTexture3D is counted inline here with no plain wrapper.
NM_D3D11_QUEUED_CALLS(NM_D3D9_DEFINE_QUEUED)

static int D3D11Ctx_ClearDepthStencilViewNow(ID3D11DepthStencilView *view, UINT flags, const FLOAT *depth,
                                             UINT8 stencil)
{
    // The depth float is read through the pointer only here, when the clear runs, on whichever
    // thread runs it.
    D3D11Ctx_ClearDepthStencilView(view, flags, *depth, stencil);
    return 0;
}

int D3D11Ctx_ClearDepthStencilViewAsyncRun(ASYNC_MAINCALL *call)
{
    return D3D9_RunQueued(&D3D11Ctx_ClearDepthStencilViewNow, call);
}

int D3D11Ctx_ClearDepthStencilViewAsync(ID3D11DepthStencilView *view, UINT flags, FLOAT depth, UINT8 stencil,
                                        int async)
{
    // &depth points at this function's own parameter, which lives until the twin returns after a
    // queued call is done. The result is the clear's 0 when run at once, or -1 when the queue
    // refuses the call.
    return D3D9_CallOrQueue(async, &D3D11Ctx_ClearDepthStencilViewAsyncRun, &D3D11Ctx_ClearDepthStencilViewNow,
                            view, flags, &depth, stencil);
}

int D3D11Dev_IsValid()
{
    return D3D11DeviceObjects.Device != nullptr ? 1 : 0;
}

int DxgiFactory_IsValid()
{
    return D3D11DeviceObjects.Factory != nullptr ? 1 : 0;
}

int DxgiFactory_HasFactory6()
{
    // Must be 1 before DxgiFactory_EnumAdapterByGpuPreference, which calls through Factory6
    // untested.
    return D3D11DeviceObjects.Factory6 != nullptr ? 1 : 0;
}

// Example with strict 0, count 8, quality 5: colour takes 8 with 4 levels; D16 refuses 8 to 5 and
// takes 4 with 2 levels; 4 differs from 8, so colour is asked again and takes 4 with 8 levels, and
// depth keeps 4 with 2; cap = min(8, 2) - 1 = 1, giving count 4, quality 1, result 0.
int D3D11Dev_FitMultisampleSettings(DXGI_FORMAT format, UINT *count, UINT *quality, int strict)
{
    // Lowers the count until the format takes it with at least one quality level; false when
    // strict and refused. levels holds what the last accepted count offers.
    auto search = [&](DXGI_FORMAT checked, UINT *levels) {
        *levels = 0;
        for (;;) {
            // Count 1 is taken as accepted but leaves levels at 0; the code after the loop tests
            // count, not levels, for this case.
            if (*count <= 1)
                return true;
            // Needs both S_OK and a nonzero level count; the device is used untested, so it must
            // exist for any count above 1.
            if (D3D11DeviceObjects.Device->CheckMultisampleQualityLevels(checked, *count, levels) == S_OK &&
                *levels != 0)
                return true;
            if (strict)
                return false;
            --*count;
        }
    };
    // Counts 0 and 1 return before any device call, so they need no device; 0 is left as it is.
    if (*count <= 1) {
        *quality = 0;
        return 0;
    }
    UINT colorLevels = 0, depthLevels = 0;
    // Each repeat lowers the count by at least one, so the loop ends after at most the starting
    // count of passes.
    for (;;) {
        if (!search(format, &colorLevels)) {
            *quality = 0;
            // Under strict nothing lowers the count, so on -1 it still holds the caller's value.
            return -1;
        }
        // Colour lowered the count to 1: no multisampling, so depth is not asked.
        if (*count <= 1)
            break;
        const UINT colorCount = *count;
        // The depth side is always checked as 16-bit depth, whatever depth format the caller uses.
        if (!search(DXGI_FORMAT_D16_UNORM, &depthLevels)) {
            *quality = 0;
            return -1;
        }
        // A count the depth search lowered needs the colour level count measured at that
        // count, or the quality could exceed what the colour surface takes.
        if (*count == colorCount || *count <= 1)
            break;
    }
    // Levels may be 0 when count reached 1, so the cap below must not run then.
    if (*count <= 1) {
        *quality = 0;
        return 0;
    }
    // Both level counts are at least 1 here, so the subtraction cannot wrap; valid qualities run
    // from 0 to levels - 1.
    const UINT cap = (colorLevels < depthLevels ? colorLevels : depthLevels) - 1;
    // Quality is only lowered, never raised to the cap.
    if (*quality > cap)
        *quality = cap;
    return 0;
}

namespace {

void ReleaseContext(ID3D11DeviceContext *&context)
{
    if (context != nullptr) {
        // ClearState unbinds every view, state and buffer, and Flush submits pending commands,
        // before the reference is given back.
        context->ClearState();
        context->Flush();
        // Plain release: contexts have no counter.
        D3D11_ReleaseAndClear(context);
    }
}

}  // namespace

int DxgiFactory_Release()
{
    D3D11_DEVICE_OBJECTS &o = D3D11DeviceObjects;
    D3D11_ReleaseAndClear(o.Factory);
    // Factory1 and Factory2 share Factory's one reference, so they are only nulled, never
    // released.
    o.Factory1 = nullptr;
    o.Factory2 = nullptr;
    // Factory6 gets its own Release, as a reference apart from Factory's.
    D3D11_ReleaseAndClear(o.Factory6);
    return 0;
}

// A second call finds every field null and only returns 0.
int D3D11Dev_Release()
{
    D3D11_DEVICE_OBJECTS &o = D3D11DeviceObjects;
    // The deferred context goes before the immediate one, and both before the device.
    ReleaseContext(o.DeferredContext);
    ReleaseContext(o.Context);
    D3D11_ReleaseAndClear(o.DxgiDevice1);
    D3D11_ReleaseAndClear(o.Device);
    D3D11_ReleaseAndClear(o.Adapter);
    D3D11_ReleaseAndClear(o.Adapter1);
    D3D11_ReleaseAndClear(o.Adapter2);
    D3D11_ReleaseAndClear(o.Adapter3);
    D3D11_ReleaseAndClear(o.Adapter4);
    return DxgiFactory_Release();
}

int D3D11_LoadDll()
{
    Log_AddUtf16(L"d3d11.dll の読み込み.... ");
    HMODULE module = D3D11_TakeEarlyLibrary(0);
    // Without an early library, falls back to LoadLibraryW only when WinApi resolved it; otherwise
    // the load fails.
    if (module == nullptr && WinApi.LoadLibraryW != nullptr)
        module = WinApi.LoadLibraryW(L"d3d11.dll");
    D3D11DeviceObjects.D3D11Module = module;
    if (D3D11DeviceObjects.D3D11Module == nullptr) {
        Log_AddUtf16(L"失敗\n");
        return -1;
    }
    Log_AddUtf16(L"成功\n");
    return 0;
}

int Dxgi_LoadDll(int log)
{
    if (log)
        Log_AddUtf16(L"dxgi.dll の読み込み.... ");
    HMODULE module = D3D11_TakeEarlyLibrary(1);
    if (module == nullptr && WinApi.LoadLibraryW != nullptr)
        module = WinApi.LoadLibraryW(L"dxgi.dll");
    D3D11DeviceObjects.DxgiModule = module;
    if (D3D11DeviceObjects.DxgiModule == nullptr) {
        // A failed dxgi.dll load also unloads d3d11.dll, so after -1 neither library is held.
        if (D3D11DeviceObjects.D3D11Module != nullptr) {
            WinApi.FreeLibrary(D3D11DeviceObjects.D3D11Module);
            D3D11DeviceObjects.D3D11Module = nullptr;
        }
        if (log)
            Log_AddUtf16(L"失敗\n");
        return -1;
    }
    if (log)
        Log_AddUtf16(L"成功\n");
    return 0;
}

int D3D11_FreeDll()
{
    if (D3D11DeviceObjects.D3D11Module != nullptr) {
        // Logs whenever it frees, while Dxgi_FreeDll logs only with log set.
        Log_AddUtf16(L"d3d11.dll の解放 1\n");
        WinApi.FreeLibrary(D3D11DeviceObjects.D3D11Module);
        D3D11DeviceObjects.D3D11Module = nullptr;
    }
    return 0;
}

int Dxgi_FreeDll(int log)
{
    if (D3D11DeviceObjects.DxgiModule != nullptr) {
        if (log)
            Log_AddUtf16(L"dxgi.dll の解放 1\n");
        WinApi.FreeLibrary(D3D11DeviceObjects.DxgiModule);
        D3D11DeviceObjects.DxgiModule = nullptr;
    }
    return 0;
}

void D3D11_DumpObjectCounts()
{
    const D3D11_DEVICE_OBJECTS &o = D3D11DeviceObjects;
    struct Line
    {
        const wchar_t *Format;
        int32_t Count;
    };
    const Line lines[] = {
        {L"ID3D11Buffer : %d", o.BufferCount},
        {L"ID3D11Texture1D : %d", o.Texture1DCount},
        {L"ID3D11Texture2D : %d", o.Texture2DCount},
        {L"ID3D11Texture3D : %d", o.Texture3DCount},
        {L"ID3D11ShaderResourceView : %d", o.ShaderResourceViewCount},
        {L"ID3D11RenderTargetView : %d", o.RenderTargetViewCount},
        {L"ID3D11DepthStencilView : %d", o.DepthStencilViewCount},
        {L"ID3D11InputLayout : %d", o.InputLayoutCount},
        {L"ID3D11VertexShader : %d", o.VertexShaderCount},
        {L"ID3D11PixelShader : %d", o.PixelShaderCount},
        {L"ID3D11BlendState : %d", o.BlendStateCount},
        {L"ID3D11DepthStencilState : %d", o.DepthStencilStateCount},
        {L"ID3D11RasterizerState : %d", o.RasterizerStateCount},
        {L"ID3D11SamplerState : %d", o.SamplerStateCount},
    };
    Log_AddUtf16(L"Direct3D11 のオブジェクト数を出力\n");
    int total = 0;
    // Only counters above 0 are printed and summed, so one pushed below 0 neither shows nor lowers
    // the total.
    for (const Line &line : lines)
        if (line.Count > 0) {
            Log_FormatWide(line.Format, line.Count);
            total += line.Count;
        }
    // Geometry shaders count in the total without a line of their own.
    if (o.GeometryShaderCount > 0)
        total += o.GeometryShaderCount;
    Log_FormatUtf16(L"Direct3D11 のオブジェクト合計数 : %d", total);
}

}  // namespace Nimbal
