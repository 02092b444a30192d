/*
 * Starts and stops the engine with the Direct3D 9 renderer for tests, reads back what the device
 * holds, and provides a forwarding Direct3D 9Ex object. Starting goes engine first (software
 * drawing, test window), then the renderer's phase-0 init, then the model system. Stopping runs
 * the other way: async loads are drained and graphs deleted before the renderer ends. Render
 * targets are read through a system-memory copy; textures the CPU cannot lock are first drawn 1:1
 * into a temporary target, after which the renderer's state cache is reset.
 */
#include "NmTestDirect3D9.h"

#include "NmASyncLoad.h"
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmHandle.h"
#include "NmModel.h"
#include "NmSystem.h"
#include "NmThread.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include <cstring>
#include <cwchar>

using namespace Nimbal;

namespace NimbalTest {

void PrepareEngineWindow(const wchar_t *name)
{
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    // Test programs run side by side: none may take another for a second copy of itself.
    SetAllowDoubleStart(1);
    wchar_t title[64];
    // The title is the name followed by the process id, so name L"X" in process 1234 gives
    // L"X1234".
    swprintf(title, 64, L"%ls%lu", name, GetCurrentProcessId());
    SetMainWindowTitleW(title);
    // The class name is kept across runs once made; each start makes its own window.
    WindowState.ClassName[0] = 0;
}

// The Direct3D 9 choice is handed over before the engine starts, and hardware drawing is turned
// off so that InitializeEngine starts no renderer itself; a nonzero result from either setter or
// from the start gives -1.
int StartEngineForDirect3D9(int useEx)
{
    PrepareEngineWindow(L"NimbalDirect3D9Test");
    // The engine itself starts with software drawing: the tests start the renderer on it.
    if (Graphics_D3D9_SetUseEx(useEx) != 0 || EnableHardwareDrawing(0) != 0)
        return -1;
    return InitializeEngine() == 0 ? 0 : -1;
}

int StartDirect3D9(int useEx)
{
    // useEx -1 leaves DisableD3D9Ex as it is; 0 sets it to 1 (plain Direct3D 9); any other value
    // sets it to 0 (9Ex).
    if (useEx != -1)
        D3D9Objects.DisableD3D9Ex = useEx == 0 ? 1 : 0;
    if (Graphics_Backend_InitPhase0_D3D9() != 0)
        return -1;
    // The backend is marked active only after its init succeeds, so a failed start leaves
    // ActiveGraphicsBackend unchanged.
    ActiveGraphicsBackend = GRAPHICS_BACKEND_D3D9;
    return 0;
}

int StartEngineWithDirect3D9(int useEx)
{
    // StartDirect3D9 runs with its default -1, so it keeps the device choice made before the
    // engine started.
    if (StartEngineForDirect3D9(useEx) != 0 || StartDirect3D9() != 0)
        return -1;
    // The engine started in software mode, where the model system stays off; on the device it
    // starts as an engine start on hardware would start it.
    GraphicsScreenState.SoftwareRequested = 0;
    return NMD_Initialize() == 0 ? 0 : -1;
}

void StopDirect3D9()
{
    // Async loading is switched off and pending loads are drained, serving their main-thread calls
    // every millisecond, before anything on the device is freed.
    SetASyncLoadMode(0);
    while (ASyncLoad_GetPendingCount() > 0) {
        ASyncLoad_ServeMainThreadCalls();
        Thread_SleepMs(1);
    }
    // Deferred deletes are flushed first; the graph handles are deleted only when that handle type
    // was ever initialised.
    Handle_ProcessDeferredDeletes(1);
    if (HandleTypeTable[HANDLE_TYPE_GRAPH].Initialised)
        Handle_DeleteAll(HANDLE_TYPE_GRAPH, nullptr);
    Graphics_Backend_ReleaseSysMemCaches_D3D9();
    Graphics_Backend_Terminate_D3D9();
    // Both flags are cleared after the backend ends, so afterwards no renderer is recorded as
    // active or as using hardware.
    ActiveGraphicsBackend = GRAPHICS_BACKEND_NONE;
    GraphicsScreenState.HardwareInUse = 0;
}

void StopEngineWithDirect3D9()
{
    // Models go while their renderer can still free what it made for them.
    NMD_Terminate();
    StopDirect3D9();
    // The engine shuts down last, the reverse of the start order.
    ShutdownEngine();
}

// A render target cannot be locked directly, so GetRenderTargetData copies it into a system-memory
// surface of the same size and format, and that copy is locked read-only.
std::vector<uint32_t> ReadRenderTarget(IDirect3DSurface9 *surface)
{
    std::vector<uint32_t> pixels;
    D3DSURFACE_DESC desc = {};
    if (surface == nullptr || D3D9Surf_GetDesc(surface, &desc) != D3D_OK)
        return pixels;
    IDirect3DSurface9 *copy = nullptr;
    if (D3D9Dev_CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                            nullptr) != D3D_OK)
        return pixels;
    D3DLOCKED_RECT locked = {};
    if (D3D9Dev_GetRenderTargetData(surface, copy) == D3D_OK &&
        D3D9Surf_LockRect(copy, &locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        // Rows are copied one by one because the locked pitch can exceed the width times 4. For
        // example, width 100 with pitch 512 takes 400 bytes from each 512-byte row.
        pixels.resize(size_t(desc.Width) * desc.Height);
        for (UINT y = 0; y < desc.Height; y++)
            std::memcpy(&pixels[size_t(y) * desc.Width], static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch,
                        desc.Width * 4);
        D3D9Surf_UnlockRect(copy);
    }
    // The copy is released on every path after it is created; when the copy or the lock fails,
    // pixels stays empty.
    ComObject_Release(copy);
    return pixels;
}

std::vector<uint32_t> PresentAndReadScreen()
{
    if (Nimbal::PresentScreen() != 0)
        return {};
    std::vector<uint32_t> pixels = ReadRenderTarget(D3D9BackBufferSurface);
    // The alpha byte is cleared so results compare as 0x00RRGGBB whatever alpha the back buffer
    // holds; 0xFF123456 becomes 0x00123456.
    for (uint32_t &pixel : pixels)
        pixel &= 0xFFFFFF;
    return pixels;
}

// Stage 0 selects argument 1 for both colour and alpha, so each pixel is the texel or diffuse
// value exactly as stored.
void SetUnlitDrawStates(IDirect3DBaseTexture9 *texture, DWORD argument)
{
    D3D9Dev_SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    D3D9Dev_SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    D3D9Dev_SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    D3D9Dev_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3D9Dev_SetRenderState(D3DRS_LIGHTING, FALSE);
    D3D9Dev_SetTexture(0, texture);
    D3D9Dev_SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    D3D9Dev_SetTextureStageState(0, D3DTSS_COLORARG1, argument);
    D3D9Dev_SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    D3D9Dev_SetTextureStageState(0, D3DTSS_ALPHAARG1, argument);
    D3D9Dev_SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    D3D9Dev_SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

std::vector<uint32_t> ReadTextureByDrawing(IDirect3DBaseTexture9 *texture, int width, int height, int level)
{
    std::vector<uint32_t> pixels;
    IDirect3DSurface9 *target = nullptr, *oldTarget = nullptr, *oldDepth = nullptr;
    if (D3D9Dev_CreateRenderTarget(UINT(width), UINT(height), D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                   nullptr) != D3D_OK)
        return pixels;
    // The current target and depth surface are saved (each Get adds a reference) so that they can
    // be put back and released afterwards.
    D3D9Objects.Device->GetRenderTarget(0, &oldTarget);
    D3D9Dev_GetDepthStencilSurface(&oldDepth);
    D3D9Dev_SetRenderTarget(0, target);
    // Depth is unbound because z testing is off and a Direct3D 9 depth surface must be at least as
    // large as the target it is used with.
    D3D9Dev_SetDepthStencilSurface(nullptr);
    const D3DVIEWPORT9 viewport = {0, 0, DWORD(width), DWORD(height), 0.0f, 1.0f};
    D3D9Dev_SetViewport(&viewport);
    SetUnlitDrawStates(texture, D3DTA_TEXTURE);
    D3D9Dev_SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    D3D9Dev_SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    // MAXMIPLEVEL makes the given level the largest one sampled, so a 1:1 point-sampled quad reads
    // exactly that level. For level 0 mip filtering is off and only the top level is used.
    D3D9Dev_SetSamplerState(0, D3DSAMP_MIPFILTER, level > 0 ? D3DTEXF_POINT : D3DTEXF_NONE);
    D3D9Dev_SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, DWORD(level));
    D3D9Dev_SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    D3D9Dev_SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    D3D9Dev_SetVertexShader(nullptr);
    D3D9Dev_SetPixelShader(nullptr);
    D3D9Dev_SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    struct VERTEX
    {
        float X, Y, Z, Rhw, U, V;
    };
    // Pre-transformed vertices are shifted by half a pixel so that texel centres land on pixel
    // centres. For width 4 the quad spans x from -0.5 to 3.5 with u from 0 to 1, so pixel x
    // samples u = (x + 0.5) / 4.
    const float w = float(width) - 0.5f, h = float(height) - 0.5f;
    const VERTEX quad[4] = {{-0.5f, -0.5f, 0, 1, 0, 0}, {w, -0.5f, 0, 1, 1, 0}, {-0.5f, h, 0, 1, 0, 1}, {w, h, 0, 1, 1, 1}};
    D3D9Dev_BeginScene();
    D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(VERTEX));
    D3D9Dev_EndScene();
    // The texture is unbound and MAXMIPLEVEL is set back to 0 before the read, so neither remains
    // on the device.
    D3D9Dev_SetTexture(0, nullptr);
    D3D9Dev_SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    pixels = ReadRenderTarget(target);
    D3D9Dev_SetRenderTarget(0, oldTarget);
    D3D9Dev_SetDepthStencilSurface(oldDepth);
    // Each surface holds a reference from its Create or Get call; null ones, such as when no depth
    // surface was bound, are skipped.
    for (IDirect3DSurface9 *surface : {target, oldTarget, oldDepth})
        if (surface != nullptr)
            ComObject_Release(surface);
    // The drawing changed device states behind the state cache's back.
    D3D9State = GRAPHICS_D3D9_STATE();
    return pixels;
}

// The level is locked read-only through the engine's async lock call and copied row by row by
// pitch, 4 bytes a pixel, as in ReadRenderTarget. The width and height are written only on
// success.
std::vector<uint32_t> ReadTextureLevel(IDirect3DTexture9 *texture, int level, int *width, int *height)
{
    std::vector<uint32_t> pixels;
    D3DSURFACE_DESC desc = {};
    D3DLOCKED_RECT locked = {};
    if (texture->GetLevelDesc(UINT(level), &desc) != D3D_OK ||
        D3D9Tex_LockRectAsync(texture, UINT(level), &locked, nullptr, D3DLOCK_READONLY, 0) != D3D_OK)
        return pixels;
    pixels.resize(size_t(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; y++)
        std::memcpy(&pixels[size_t(y) * desc.Width], static_cast<uint8_t *>(locked.pBits) + y * locked.Pitch,
                    desc.Width * 4);
    D3D9Tex_UnlockRectAsync(texture, UINT(level), 0);
    *width = int(desc.Width);
    *height = int(desc.Height);
    return pixels;
}

// ---- The forwarding Direct3D object -------------------------------------------------------

Direct3D9Forwarder::Direct3D9Forwarder(IDirect3D9Ex *real) : real_(real)
{
}

// Releases the reference taken over in the constructor, when there is one.
Direct3D9Forwarder::~Direct3D9Forwarder()
{
    if (real_ != nullptr)
        real_->Release();
}

// Only IUnknown, IDirect3D9 and IDirect3D9Ex are answered, all by this same object; any other
// interface gives null and E_NOINTERFACE.
HRESULT Direct3D9Forwarder::QueryInterface(REFIID iid, void **out)
{
    if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(IDirect3D9)) ||
        IsEqualGUID(iid, __uuidof(IDirect3D9Ex))) {
        // Each returned interface carries its own reference, as COM requires.
        AddRef();
        *out = this;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG Direct3D9Forwarder::AddRef()
{
    return ULONG(InterlockedIncrement(&references_));
}

// The count starts at 1 for the creator, and the object deletes itself when it reaches 0. It must
// therefore be made with new and not used after its final Release.
ULONG Direct3D9Forwarder::Release()
{
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0)
        delete this;
    return ULONG(left);
}

// Returns the wrapped call's result, or D3DERR_NOTAVAILABLE when there is no real object. Methods
// that do not return an HRESULT spell out their own fallback of 0 or null.
#define NM_FORWARD(Call) return real_ != nullptr ? real_->Call : D3DERR_NOTAVAILABLE

HRESULT Direct3D9Forwarder::RegisterSoftwareDevice(void *init)
{
    NM_FORWARD(RegisterSoftwareDevice(init));
}

UINT Direct3D9Forwarder::GetAdapterCount()
{
    return real_ != nullptr ? real_->GetAdapterCount() : 0;
}

HRESULT Direct3D9Forwarder::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *id)
{
    NM_FORWARD(GetAdapterIdentifier(adapter, flags, id));
}

UINT Direct3D9Forwarder::GetAdapterModeCount(UINT adapter, D3DFORMAT format)
{
    return real_ != nullptr ? real_->GetAdapterModeCount(adapter, format) : 0;
}

HRESULT Direct3D9Forwarder::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE *out)
{
    NM_FORWARD(EnumAdapterModes(adapter, format, mode, out));
}

HRESULT Direct3D9Forwarder::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode)
{
    NM_FORWARD(GetAdapterDisplayMode(adapter, mode));
}

HRESULT Direct3D9Forwarder::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back,
                                            WINBOOL windowed)
{
    NM_FORWARD(CheckDeviceType(adapter, type, display, back, windowed));
}

HRESULT Direct3D9Forwarder::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                              D3DRESOURCETYPE resource, D3DFORMAT format)
{
    NM_FORWARD(CheckDeviceFormat(adapter, type, adapterFormat, usage, resource, format));
}

HRESULT Direct3D9Forwarder::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                                       WINBOOL windowed, D3DMULTISAMPLE_TYPE multiSample,
                                                       DWORD *levels)
{
    NM_FORWARD(CheckDeviceMultiSampleType(adapter, type, format, windowed, multiSample, levels));
}

HRESULT Direct3D9Forwarder::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                                   D3DFORMAT target, D3DFORMAT depth)
{
    NM_FORWARD(CheckDepthStencilMatch(adapter, type, adapterFormat, target, depth));
}

HRESULT Direct3D9Forwarder::CheckDeviceFormatConversion(UINT adapter, D3DDEVTYPE type, D3DFORMAT from, D3DFORMAT to)
{
    NM_FORWARD(CheckDeviceFormatConversion(adapter, type, from, to));
}

HRESULT Direct3D9Forwarder::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps)
{
    NM_FORWARD(GetDeviceCaps(adapter, type, caps));
}

HMONITOR Direct3D9Forwarder::GetAdapterMonitor(UINT adapter)
{
    return real_ != nullptr ? real_->GetAdapterMonitor(adapter) : nullptr;
}

// Device creation is passed through unchanged; a test overrides this or CreateDeviceEx to change
// what the engine receives.
HRESULT Direct3D9Forwarder::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                         D3DPRESENT_PARAMETERS *parameters, IDirect3DDevice9 **device)
{
    NM_FORWARD(CreateDevice(adapter, type, focus, flags, parameters, device));
}

UINT Direct3D9Forwarder::GetAdapterModeCountEx(UINT adapter, const D3DDISPLAYMODEFILTER *filter)
{
    return real_ != nullptr ? real_->GetAdapterModeCountEx(adapter, filter) : 0;
}

HRESULT Direct3D9Forwarder::EnumAdapterModesEx(UINT adapter, const D3DDISPLAYMODEFILTER *filter, UINT mode,
                                               D3DDISPLAYMODEEX *out)
{
    NM_FORWARD(EnumAdapterModesEx(adapter, filter, mode, out));
}

HRESULT Direct3D9Forwarder::GetAdapterDisplayModeEx(UINT adapter, D3DDISPLAYMODEEX *mode,
                                                    D3DDISPLAYROTATION *rotation)
{
    NM_FORWARD(GetAdapterDisplayModeEx(adapter, mode, rotation));
}

HRESULT Direct3D9Forwarder::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                           D3DPRESENT_PARAMETERS *parameters, D3DDISPLAYMODEEX *mode,
                                           IDirect3DDevice9Ex **device)
{
    NM_FORWARD(CreateDeviceEx(adapter, type, focus, flags, parameters, mode, device));
}

HRESULT Direct3D9Forwarder::GetAdapterLUID(UINT adapter, LUID *luid)
{
    NM_FORWARD(GetAdapterLUID(adapter, luid));
}

#undef NM_FORWARD

}  // namespace NimbalTest
