// Direct3D 9 device: d3d9.dll, the Direct3D object (9Ex first), the device with its
// fall-backs, the capabilities the rest of the engine reads, and the way back down.
#include "NmGraphicsD3D9.h"
#include "NmGraphicsD3D9Filter.h"
#include "NmGraphicsD3D9Shader.h"

#include "NmGraphics.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmMemImg.h"
#include "NmModel.h"
#include "NmMovie.h"
#include "NmSystem.h"
#include "NmWinAPI.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include <initializer_list>

namespace Nimbal {

// Starts with no module, Direct3D object or device; the release functions below set their pointers
// back to null, which returns them to this state.
D3D9_DEVICE_OBJECTS D3D9Objects = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, 0, 0, nullptr};
// Filled by ReadDeviceCaps, with a reported texture width or height of 0 replaced by 256.
D3DCAPS9 D3D9DeviceCaps;
// Set by D3D9Dev_Create when the adapter's HAL caps show vertex and pixel shader versions of at
// least 2.0. Cleared again when CreateWithFallback moves on to its second attempt.
int D3D9HardwareShaders = 0;
// Low 16 bits of the adapter's vertex shader version, read from the Direct3D object before the
// device exists.
int D3D9AdapterVertexShaderVersion = 0;
D3D9_SHADER_MODEL D3D9ShaderModel;
int D3D9MaxTextureBlendStages = 0;
int D3D9TempRegisterUsable = 0;
int D3D9BlendOpSupported = 0;
IDirect3DSurface9 *D3D9BackBufferSurface = nullptr;
// Added to the left edge of each band of a filled circle. Graphics_D3D9_CalibrateCircleOffset
// chooses it during phase 1.
float D3D9CircleOffsetX = 0.0f;
// Added to the right edge of each band of a filled circle. Phase 1 sets it to -0.5 before
// calibrating.
float D3D9CircleSpanEndOffset = 0.0f;
int D3D9FilterDirectTarget = 0;

namespace {

// Passed as the SDK version to both Direct3DCreate9 and Direct3DCreate9Ex.
constexpr UINT kSdkVersion = 32;
// Number of present-then-clear rounds run right after the device is made.
constexpr int kPresentsAtCreation = 3;

using Direct3DCreate9Proc = IDirect3D9 *(WINAPI *)(UINT);
using Direct3DCreate9ExProc = HRESULT(WINAPI *)(UINT, IDirect3D9Ex **);

// Returns null when d3d9.dll is not loaded or GetProcAddress is unavailable, so D3D9_LoadDll must
// succeed first and callers must test the result.
void *FindD3D9Proc(const char *name)
{
    WinApi_EnsureLoaded();
    if (D3D9Objects.Module == nullptr || WinApi.GetProcAddress == nullptr)
        return nullptr;
    return reinterpret_cast<void *>(WinApi.GetProcAddress(D3D9Objects.Module, name));
}

// The adapter used for the HAL caps and for device creation. The desktop mode and the adapter
// identifier are read from adapter 0 instead.
UINT ChosenAdapter()
{
    return UINT(Graphics_GetChosenDisplay());
}

// Colour depth and software colour type follow the desktop's format.
void AdoptDesktopFormat(D3DFORMAT format)
{
    // Any other desktop format leaves ColorBits and the default colour type as they were. All
    // three 16-bit formats map to the R5G6B5 software type.
    if (format == D3DFMT_X8R8G8B8) {
        GraphicsScreenState.ColorBits = 32;
        MemImg_SetDefaultColorType(MEMIMG_COLOR_X8R8G8B8);
    } else if (format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5) {
        GraphicsScreenState.ColorBits = 16;
        MemImg_SetDefaultColorType(MEMIMG_COLOR_R5G6B5);
    }
}

// Two attempts with a device creator: mixed vertex processing when the adapter has shaders,
// then software vertex processing.
template <typename Create>
bool CreateWithFallback(Create create)
{
    // With hardware shaders this is {mixed, software}; without them it is {software, software}, so
    // software processing is tried twice.
    const DWORD attempts[2] = {DWORD(D3D9HardwareShaders ? D3DCREATE_MIXED_VERTEXPROCESSING
                                                          : D3DCREATE_SOFTWARE_VERTEXPROCESSING),
                               D3DCREATE_SOFTWARE_VERTEXPROCESSING};
    for (int i = 0; i < 2; i++) {
        // Cleared before the software attempt, so the rest of the engine sees no hardware shaders
        // once the mixed attempt has failed.
        if (i == 1)
            D3D9HardwareShaders = 0;
        if (create(attempts[i])) {
            Log_AddUtf16(attempts[i] == D3DCREATE_MIXED_VERTEXPROCESSING ? L"ハードウエア頂点演算を使用します\n"
                                                                          : L"ソフトウエア頂点演算を使用します\n");
            return true;
        }
    }
    // Both attempts failed; the caller decides what failure means on its path.
    return false;
}

// Needs a live device. Copies its caps into D3D9DeviceCaps, GraphicsScreenState and the D3D9
// globals that the draw code reads.
void ReadDeviceCaps()
{
    D3DCAPS9 &caps = D3D9DeviceCaps;
    // Zeroed first, so the 256 fall-back below also covers a query that writes no texture limits.
    caps = {};
    D3D9Dev_GetDeviceCaps(&caps);
    // Some drivers report no limit at all; 256 is what every device can do.
    if (caps.MaxTextureWidth == 0)
        caps.MaxTextureWidth = 256;
    if (caps.MaxTextureHeight == 0)
        caps.MaxTextureHeight = 256;
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // Capped at 8: a device reporting 4 gives 4, and one reporting 16 gives 8.
    s.RenderTargetCount = caps.NumSimultaneousRTs < 8 ? int(caps.NumSimultaneousRTs) : 8;
    s.TexturePow2Required = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    s.TextureSquareOnly = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
    s.TextureNonPow2Conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    s.MaxTextureWidth = int(caps.MaxTextureWidth);
    s.MaxTextureHeight = int(caps.MaxTextureHeight);
    // The smaller of the two limits, for square textures: 8192 by 4096 gives 4096.
    s.MaxTextureSize = s.MaxTextureWidth < s.MaxTextureHeight ? s.MaxTextureWidth : s.MaxTextureHeight;
    s.MaxPrimitiveCount = int(caps.MaxPrimitiveCount);
    s.MaxVertexIndex = int(caps.MaxVertexIndex);
    // The same BLENDOP bit also sets D3D9BlendOpSupported further down.
    s.SubtractBlendSupported = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0;
    s.SeparateAlphaBlendSupported = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) != 0;
    s.VertexColorInD3DOrder = 1;
    // Float positions are pixel edges, as on Direct3D 11: the draws put them half a pixel up and
    // left themselves, so neither programs nor the font core shift them again.
    s.FloatCoordMode = 1;
    s.YuvConversionSupported = 1;

    // The low word holds major and minor versions, so shader model 3.0 reads as 0x300. For
    // example, VS 3.0 with PS 2.0 sets both 2.0 flags, and neither 3.0 flag.
    const DWORD vertex = caps.VertexShaderVersion & 0xFFFF, pixel = caps.PixelShaderVersion & 0xFFFF;
    D3D9ShaderModel.VertexShader20 = vertex >= 0x200;
    D3D9ShaderModel.PixelShader20 = pixel >= 0x200;
    // Model 3.0 is granted to both stages only when vertex and pixel versions both reach 0x300.
    const int model30 = vertex >= 0x300 && pixel >= 0x300;
    D3D9ShaderModel.VertexShader30 = model30;
    D3D9ShaderModel.PixelShader30 = model30;
    D3D9MaxTextureBlendStages = int(caps.MaxTextureBlendStages);
    D3D9TempRegisterUsable = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0;
    D3D9BlendOpSupported = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0;

    D3D9State.UseVertexDiffuse = 255;
    D3D9State.UseVertexSpecular = 255;
    D3D9State.StateChanged = 1;
}

// Draws the probe circle with a span offset and reads the two pixels beside it.
void ProbeCircleOnScreen(float offset, uint32_t *left, uint32_t *right)
{
    // Written to the global, so Span applies this offset while the disc is traced.
    D3D9CircleOffsetX = offset;
    // A disc of radius 10 at (16, 16) covers columns 6 to 26 on its middle row. Column 5 is the
    // first pixel outside it on the left, and column 26 is the last lit pixel on the right.
    DrawDiscOrRing(16, 16, 10, MakeScreenColor(255, 255, 255), 1, 1);
    *left = uint32_t(ReadScreenPixel(5, 16));
    *right = uint32_t(ReadScreenPixel(26, 16));
    // Repaints (5, 5)-(28, 28) in the background colour, which covers the whole probe disc so
    // nothing is left on screen.
    DrawRectangle(5, 5, 28, 28,
                  MakeScreenColor(GraphicsScreenState.BackgroundRed, GraphicsScreenState.BackgroundGreen,
                                  GraphicsScreenState.BackgroundBlue),
                  1);
}

}  // namespace

// ---- Start and end --------------------------------------------------------------------------

int Graphics_Backend_InitPhase0_D3D9()
{
    // Without the device nothing further can be set up, so the shader constants are only
    // initialised after this succeeds.
    if (Graphics_D3D9_Initialize() == -1)
        return -1;
    Graphics_D3D9_ShaderConst_InitSet(&D3D9ShaderConstants);
    Graphics_D3D9_ShaderConst_ApplySlotMask(&D3D9ShaderConstants, 1);
    return 0;
}

int Graphics_Backend_InitPhase1_D3D9()
{
    // The probe below draws on screen, so the render state is reapplied and the filter tables are
    // reset before calibrating.
    Graphics_D3D9_State_ReapplyAll();
    D3D9FilterDirectTarget = 0;
    ImageFilter_ResetShaderHandles();
    ImageFilter_D3D9_ResetTables();
    // Set before the probe runs, because every probe band uses this right-edge offset.
    D3D9CircleSpanEndOffset = -0.5f;
    D3D9CircleOffsetX = Graphics_D3D9_CalibrateCircleOffset(ProbeCircleOnScreen);
    return 0;
}

// Tries -0.5 and then -0.1, and the first that passes wins. If -0.5 leaves column 5 lit, -0.1 is
// tried; if neither passes, the result is 0.
float Graphics_D3D9_CalibrateCircleOffset(D3D9CircleProbe probe)
{
    // The probe passes when the span starts at the circle's edge: the pixel left of it stays
    // dark, the last one inside is lit. Alpha is not part of the colour read back.
    for (const float offset : {-0.5f, -0.1f}) {
        uint32_t left = 0, right = 0;
        probe(offset, &left, &right);
        // The mask drops the top byte, so only the colour channels of each pixel decide the test.
        if ((left & 0xFFFFFF) == 0 && (right & 0xFFFFFF) != 0)
            return offset;
    }
    return 0.0f;
}

// Objects held through handles and mask surfaces are released while the device still exists,
// before Graphics_D3D9_Terminate drops the device itself.
void Graphics_Backend_ReleaseDevice_D3D9()
{
    Mask_ReleaseSurfaces();
    Graphics_D3D9_ReleaseAllObjects();
    Graphics_D3D9_Terminate();
}

// Also closes the shader store and frees the circle row table, which
// Graphics_Backend_ReleaseDevice_D3D9 does not touch.
int Graphics_Backend_Terminate_D3D9()
{
    D3D9RebuildFailed = 0;
    Graphics_D3D9_Terminate();
    Graphics_D3D9_ShaderStore_Close();
    Graphics_D3D9_ReleaseDrawWork();
    return 0;
}

int Graphics_Backend_IsDeviceValid_D3D9()
{
    return D3D9Dev_IsValid();
}

// Refused with -1 once the engine is initialised. A flag of 0 disables 9Ex, and any other value
// allows it; either way Direct3D 11 and software rendering are turned off.
int Graphics_D3D9_SetUseEx(int flag)
{
    if (EngineInitialized)
        return -1;
    GraphicsScreenState.SoftwareRequested = 0;
    GraphicsScreenState.Direct3D11Forbidden = 1;
    D3D9Objects.DisableD3D9Ex = flag == 0 ? 1 : 0;
    return 0;
}

// HardwareInUse stays 0 unless the DLL, DirectDraw, the Direct3D object, the device and the depth
// buffer are all made.
int Graphics_D3D9_Initialize()
{
    GraphicsScreenState.HardwareInUse = 0;
    if (D3D9_LoadDll() == 0 && DDraw7_Create() == 0) {
        // A refused 9Ex device comes back as -2 with 9Ex now disabled: make the plain object.
        int result = -1;
        // D3D9Obj_Create releases any previous object first. On the second pass DisableD3D9Ex is
        // set and no Ex object is made, so the device path that returns -2 is not taken again. If
        // object creation fails on the first pass, the result stays -1.
        while (D3D9Obj_Create() == 0) {
            result = Graphics_D3D9_CreateDeviceAndFormats();
            if (result != -2)
                break;
        }
        if (result == 0 && Graphics_D3D9_DepthBuffer_Create() == 0) {
            Graphics_D3D9_BuiltinShaders_Setup();
            // Vertex declarations and the full-brightness volume are built only when programmable
            // shaders are in use.
            if (ProgrammableShaderUse) {
                Graphics_D3D9_VertexDecls_Build();
                Graphics_D3D9_CreateFullBrightnessVolume();
            }
            GraphicsScreenState.HardwareInUse = 1;
            Graphics_Screen_SetApiName(L"DirectX 9");
            return 0;
        }
    }
    // The back buffer holds a reference to the device: it goes first, or the device stays.
    Graphics_D3D9_ReleaseAndClear(D3D9DepthBufferSurface);
    Graphics_D3D9_ReleaseAndClear(D3D9BackBufferSurface);
    // D3D9Dev_Release also drops the swap chain before the device.
    D3D9Dev_Release();
    D3D9InScene = 0;
    D3D9Obj_Release();
    D3D9_FreeDll();
    DDraw7_Release();
    return -1;
}

// Each handle's pending load ends first: no loader thread may still be making an object that
// is about to go. Both renderers release their graph textures this way.
void Graphics_ReleaseAllGraphTextures()
{
    // Handles whose texture set is null are skipped. A set whose MovieHandle is not -1 also has
    // its movie surface released.
    Graphics_D3D9_ForEachLiveHandle(HANDLE_TYPE_GRAPH, [](HANDLE_HEADER *data) {
        GRAPH_TEXSET *set = reinterpret_cast<GRAPH_DATA *>(data)->TexSet;
        if (set == nullptr)
            return;
        Graphics_Backend_ReleaseGraphTextures_Win(set);
        if (set->MovieHandle != -1)
            Movie_ReleaseSurface(set->MovieHandle);
    });
}

// Graph textures, shadow maps, buffer handles and shaders are released before the system-memory
// pools drop their objects. The function always returns 0.
int Graphics_D3D9_ReleaseAllObjects()
{
    Graphics_ReleaseAllGraphTextures();
    Graphics_D3D9_ForEachLiveHandle(HANDLE_TYPE_SHADOWMAP, [](HANDLE_HEADER *data) {
        Graphics_Backend_ReleaseShadowMap_D3D9(reinterpret_cast<SHADOWMAP_DATA *>(data));
    });
    Graphics_D3D9_BufferHandles_Release();
    Graphics_D3D9_ForEachLiveHandle(HANDLE_TYPE_SHADER, [](HANDLE_HEADER *data) {
        Graphics_Backend_ReleaseShader_D3D9(reinterpret_cast<SHADER_DATA *>(data));
    });
    Graphics_D3D9_SysMemPool_DropObjects(&D3D9SysMemSurfacePool, Graphics_D3D9_SysMemPoolOps);
    Graphics_D3D9_SysMemPool_DropObjects(&D3D9SysMemTexturePool, Graphics_D3D9_SysMemPoolOps);
    return 0;
}

// D3D objects are released before the device, the device before the Direct3D object, and the DLL
// is freed last, since its code backs everything above.
int Graphics_D3D9_Terminate()
{
    WinApi_EnsureLoaded();
    NMD_ReleaseAllVertexBuffers();
    Graphics_D3D9_VertexDecls_Release();
    Graphics_D3D9_BuiltinShaders_Release();
    Graphics_D3D9_ReleaseAndClear(D3D9DepthBufferSurface);
    Graphics_D3D9_ReleaseAndClear(D3D9SubBackBufferSurface);
    Graphics_D3D9_ReleaseAndClear(D3D9SubBackBufferTexture);
    Graphics_D3D9_ReleaseAndClear(D3D9BackBufferSurface);
    Graphics_D3D9_ReleaseAndClear(D3D9Objects.FullBrightnessVolume);
    D3D9Dev_Release();
    D3D9InScene = 0;
    D3D9Obj_Release();
    DDraw7_Release();
    D3D9_FreeDll();
    return 0;
}

// ---- Library and Direct3D object ------------------------------------------------------------

int D3D9_LoadDll()
{
    // Loading again is a no-op that returns 0. If LoadLibraryW is unavailable, this fails with -1
    // just like a failed load.
    WinApi_EnsureLoaded();
    if (D3D9Objects.Module != nullptr)
        return 0;
    if (WinApi.LoadLibraryW != nullptr)
        D3D9Objects.Module = WinApi.LoadLibraryW(L"d3d9.dll");
    if (D3D9Objects.Module == nullptr) {
        Log_AddUtf16(L"d3d9.dll の読み込みに失敗しました\n");
        return -1;
    }
    return 0;
}

// Does nothing when no module is loaded, and always returns 0.
int D3D9_FreeDll()
{
    if (D3D9Objects.Module != nullptr) {
        Log_AddUtf16(L"d3d9.dll の解放 1\n");
        WinApi_EnsureLoaded();
        if (WinApi.FreeLibrary != nullptr)
            WinApi.FreeLibrary(D3D9Objects.Module);
        D3D9Objects.Module = nullptr;
    }
    return 0;
}

int D3D9Obj_Create()
{
    D3D9Obj_Release();
    if (!D3D9Objects.DisableD3D9Ex) {
        Log_AddUtf16(L"IDirect3D9Ex オブジェクトを取得します.... ");
        // The object begun as the engine started, or made here when there is none.
        IDirect3D9Ex *object = Graphics_D3D9_TakeEarlyDirect3DEx();
        if (object == nullptr)
            object = D3D9Obj_CreateEx(D3D9Objects.Module);
        if (object != nullptr) {
            // Both fields name one object and share a single reference; D3D9Obj_Release releases
            // it once, through Direct3D.
            D3D9Objects.Direct3DEx = object;
            D3D9Objects.Direct3D = object;
        }
    }
    // Reached when 9Ex is disabled, or when neither an early nor a new 9Ex object was obtained.
    if (D3D9Objects.Direct3D == nullptr) {
        Log_AddUtf16(L"IDirect3D9 オブジェクトを取得します.... ");
        auto create = reinterpret_cast<Direct3DCreate9Proc>(FindD3D9Proc("Direct3DCreate9"));
        if (create == nullptr) {
            Log_AddUtf16(L"Direct3DCreate9 APIのアドレス取得に失敗しました\n");
            return -1;
        }
        D3D9Objects.Direct3D = create(kSdkVersion);
        if (D3D9Objects.Direct3D == nullptr) {
            Log_AddUtf16(L"IDirect3D9 オブジェクトの取得に失敗しました\n");
            return -1;
        }
    }
    // Ends the log line that was started without a newline on either path.
    Log_AddUtf16(L"成功\n");
    return 0;
}

IDirect3D9Ex *D3D9Obj_CreateEx(HMODULE module)
{
    WinApi_EnsureLoaded();
    if (module == nullptr || WinApi.GetProcAddress == nullptr)
        return nullptr;
    auto create = reinterpret_cast<Direct3DCreate9ExProc>(
        reinterpret_cast<void *>(WinApi.GetProcAddress(module, "Direct3DCreate9Ex")));
    IDirect3D9Ex *object = nullptr;
    // Only S_OK counts. A module without the Direct3DCreate9Ex export gives null, and so does a
    // failed call.
    if (create == nullptr || create(kSdkVersion, &object) != S_OK)
        return nullptr;
    return object;
}

int D3D9Obj_Release()
{
    // Returns the count from ComObject_Release, or 0 when there was no object.
    int result = 0;
    if (D3D9Objects.Direct3D != nullptr)
        result = int(ComObject_Release(D3D9Objects.Direct3D));
    D3D9Objects.Direct3D = nullptr;
    D3D9Objects.Direct3DEx = nullptr;
    return result;
}

// ---- Device ---------------------------------------------------------------------------------

int D3D9Dev_Create()
{
    // Returns 0, -1 or -2. The -2 comes only from the 9Ex path, after DisableD3D9Ex has been set.
    WinApi_EnsureLoaded();
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    const UINT adapter = ChosenAdapter();
    D3DPRESENT_PARAMETERS parameters = {};

    D3DDISPLAYMODE desktop = {};
    // The back buffer takes adapter 0's desktop format, and ColorBits follows that same format
    // through AdoptDesktopFormat.
    D3D9Obj_GetAdapterDisplayMode(0, &desktop);
    parameters.BackBufferFormat = desktop.Format;
    parameters.BackBufferCount = 1;
    // Direct3D 9 accepts multisampling only with the discard swap effect, so copy is used only
    // without it.
    parameters.SwapEffect = s.MultiSampleType != 0 ? D3DSWAPEFFECT_DISCARD : D3DSWAPEFFECT_COPY;
    // Full screen too is a window at the display's own mode; the present scales the picture.
    parameters.Windowed = TRUE;
    if (IsWindowedMode()) {
        parameters.BackBufferWidth = UINT(s.Width);
        parameters.BackBufferHeight = UINT(s.Height);
    } else {
        Graphics_Screen_ComputeFullScreenMode();
        parameters.BackBufferWidth = UINT(s.FullScreenWidth);
        parameters.BackBufferHeight = UINT(s.FullScreenHeight);
    }
    AdoptDesktopFormat(desktop.Format);
    // A setting of 2 turns desktop composition off, and any other value turns it on.
    SetDesktopCompositionEnabled(s.DesktopCompositionSetting == 2 ? 0 : 1);

    parameters.hDeviceWindow = Window_GetOutputHwnd();
    // No automatic depth buffer; Graphics_D3D9_DepthBuffer_Create makes one after the device.
    parameters.EnableAutoDepthStencil = FALSE;
    parameters.PresentationInterval = s.WaitForVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    auto type = D3DMULTISAMPLE_TYPE(s.MultiSampleType);
    DWORD quality = s.MultiSampleType != 0 ? DWORD(s.MultiSampleQuality) : 0;
    // The check may change the type and quality. They are written back to the screen state so the
    // rest of the engine sees what the device actually uses.
    if (type != D3DMULTISAMPLE_NONE)
        D3D9Obj_CheckMultiSample(parameters.BackBufferFormat, &type, &quality, 0);
    s.MultiSampleType = int(type);
    s.MultiSampleQuality = int(quality);
    parameters.MultiSampleType = type;
    parameters.MultiSampleQuality = quality;

    D3DCAPS9 adapterCaps = {};
    D3D9Obj_GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &adapterCaps);
    D3D9AdapterVertexShaderVersion = int(adapterCaps.VertexShaderVersion & 0xFFFF);
    // For example, VS 3.0 with PS 2.0 gives 1, while any 1.x version gives 0 and leaves only
    // software attempts.
    D3D9HardwareShaders =
        (adapterCaps.VertexShaderVersion & 0xFFFF) >= 0x200 && (adapterCaps.PixelShaderVersion & 0xFFFF) >= 0x200;

    HWND focus = GetMainWindowHwnd();
    if (D3D9Obj_IsExValid()) {
        Log_AddUtf16(L"IDirect3DDevice9Ex オブジェクトを取得します.... ");
        const bool made = CreateWithFallback([&](DWORD flags) {
            // Each attempt gets a fresh copy, because device creation may write changes back into
            // the presentation parameters it is given.
            D3DPRESENT_PARAMETERS attempt = parameters;
            IDirect3DDevice9Ex *device = nullptr;
            if (D3D9Obj_CreateDeviceEx(adapter, D3DDEVTYPE_HAL, focus, flags, &attempt, nullptr, &device) != D3D_OK ||
                device == nullptr)
                return false;
            // Both fields name one device and share a single reference, released once by
            // D3D9Dev_Release.
            D3D9Objects.DeviceEx = device;
            D3D9Objects.Device = device;
            return true;
        });
        if (!made) {
            // With 9Ex disabled, the -2 lets Graphics_D3D9_Initialize retry with a plain Direct3D
            // 9 object.
            D3D9Objects.DisableD3D9Ex = 1;
            Log_AddUtf16(L"Direct3DDevice9Ex の作成に失敗しました\n");
            return -2;
        }
        D3D9DevEx_SetMaximumFrameLatency(1);
    } else {
        Log_AddUtf16(L"IDirect3DDevice9 オブジェクトを取得します.... ");
        const bool made = CreateWithFallback([&](DWORD flags) {
            D3DPRESENT_PARAMETERS attempt = parameters;
            IDirect3DDevice9 *device = nullptr;
            if (D3D9Obj_CreateDevice(adapter, D3DDEVTYPE_HAL, focus, flags, &attempt, &device) != D3D_OK ||
                device == nullptr)
                return false;
            D3D9Objects.Device = device;
            return true;
        });
        if (!made) {
            Log_AddUtf16(L"Direct3DDevice9 の作成に失敗しました\n");
            return -1;
        }
    }

    // Windowed mode clears to the background colour, full screen to black.
    const D3DCOLOR clear = IsWindowedMode() ? Graphics_D3D9_BackgroundColor() : 0;
    D3D9Dev_SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    D3D9Dev_Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
    // Each present is followed by a clear, so the back buffer holds the clear colour again even
    // under the discard swap effect.
    for (int i = 0; i < kPresentsAtCreation; i++) {
        D3D9Dev_PresentToWindow(nullptr, nullptr, Window_GetOutputHwnd(), nullptr);
        D3D9Dev_Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
    }
    // Kept in D3D9Objects and released before the device in D3D9Dev_Release.
    D3D9Dev_GetSwapChain(0, &D3D9Objects.SwapChain);
    return 0;
}

int D3D9Dev_Release()
{
    // The swap chain goes first, while the device it belongs to still exists.
    Graphics_D3D9_ReleaseAndClear(D3D9Objects.SwapChain);
    if (D3D9Objects.Device != nullptr) {
        Log_AddUtf16(L"Direct3DDevice9 の解放 2\n");
        ComObject_Release(D3D9Objects.Device);
        D3D9Objects.Device = nullptr;
        D3D9Objects.DeviceEx = nullptr;
    }
    return 0;
}

int Graphics_D3D9_SetupFormats();

int Graphics_D3D9_CreateDeviceAndFormats()
{
    WinApi_EnsureLoaded();
    // Without a Direct3D object this returns -1 and touches nothing.
    if (!D3D9Obj_IsValid())
        return -1;
    D3D9Dev_Release();
    D3D9InScene = 0;
    // A shader model below 200 turns multisampling off before any device is tried.
    if (Graphics_D3D9_GetShaderModelVersion() < 200) {
        GraphicsScreenState.MultiSampleType = 0;
        GraphicsScreenState.MultiSampleQuality = 0;
    }

    // The screen as asked, then at 32 bits, then at 800 x 600, then at 1024 x 768.
    int result = D3D9Dev_Create();
    // Only -1 triggers a fall-back, so at most four devices are tried. A -2 ends the loop at once
    // and is passed up to Initialize.
    for (int fallback = 0; result == -1 && fallback < 3; fallback++) {
        if (fallback == 0) {
            GraphicsScreenState.ColorBits = 32;
            MemImg_SetDefaultColorType(MEMIMG_COLOR_X8R8G8B8);
        } else if (fallback == 1) {
            Graphics_Screen_StoreMainScreenSize(800, 600);
        } else {
            Graphics_Screen_StoreMainScreenSize(1024, 768);
        }
        result = D3D9Dev_Create();
    }
    if (result != 0)
        return result == -2 ? -2 : -1;

    DDraw7_MeasureVBlankInterval();

    // The new device holds none of the old objects the cache still names.
    D3D9State.FVF = 0;
    D3D9State.IndexBuffer = nullptr;
    D3D9State.PixelShader = nullptr;
    D3D9State.VertexDeclaration = nullptr;
    D3D9State.VertexShader = nullptr;
    D3D9State.VertexBuffer = nullptr;
    D3D9State.VertexStride = 0;
    for (IDirect3DSurface9 *&target : D3D9State.RenderTargets)
        target = nullptr;
    // Its texture stages hold the device defaults and no texture: a stage setting the cache
    // still remembered from the old device would otherwise never be sent.
    for (int stage = 0; stage < kD3D9MaxSamplers; stage++) {
        D3D9_STAGE_CACHE &cache = D3D9State.Stages[stage];
        cache.Texture = nullptr;
        cache.TexCoordIndex = stage;
        cache.ResultToTemp = 0;
        cache.ColorOp = int16_t(stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
        cache.AlphaOp = int16_t(stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
        cache.ColorArg1 = cache.AlphaArg1 = D3DTA_TEXTURE;
        cache.ColorArg2 = cache.AlphaArg2 = D3DTA_CURRENT;
    }
    // The old device's back buffer reference is dropped before the new device's back buffer is
    // taken.
    Graphics_D3D9_ReleaseAndClear(D3D9BackBufferSurface);
    D3D9Dev_GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &D3D9BackBufferSurface);
    Log_AddUtf16(L"成功\n");

    // Runs after the new device exists, because it queries that device's caps.
    ReadDeviceCaps();

    D3DADAPTER_IDENTIFIER9 identifier = {};
    // The identifier strings are narrow characters, so they are logged through the Shift-JIS
    // formatter, and only when the query succeeds.
    if (D3D9Obj_GetAdapterIdentifier(0, 0, &identifier) == D3D_OK)
        Log_FormatShiftJis("Driver:%s  Description:%s", identifier.Driver, identifier.Description);

    // The result of format setup becomes the result of the whole device creation.
    return Graphics_D3D9_SetupFormats();
}

namespace {

// Reciprocals that make n / d one multiplication, exact for 0 <= n <= 255 * 255 and 1 <= d <= 255:
// the lookup volumes convert two million colours at start-up, two divisions each.
struct ByteReciprocals {
    uint64_t Of[256];  // one above 2^32 for a divisor of 1
    // Computed at compile time. Of() zero-fills the table, so Of[0] stays 0 and a divisor of 0
    // yields 0.
    constexpr ByteReciprocals() : Of()
    {
        for (uint32_t d = 1; d < 256; d++)
            Of[d] = (uint64_t(1) << 32) / d + 1;
    }
};
constexpr ByteReciprocals Reciprocals;

// Example with d = 3: Of[3] = 1431655765 + 1 = 1431655766, and 9 times that is 12884901894, which
// shifted right by 32 gives 3.
inline int DivideSmall(int n, int d)
{
    return int((uint64_t(n) * Reciprocals.Of[d]) >> 32);
}

}  // namespace

// Scales the colour so its largest channel becomes 255 while keeping its saturation. Black and
// grey give white, and the function always returns 0.
int ConvertRGBToFullBrightness(int red, int green, int blue, uint8_t *outRed, uint8_t *outGreen, uint8_t *outBlue)
{
    if (red + green + blue == 0) {
        *outRed = *outGreen = *outBlue = 255;
        return 0;
    }
    // Clamping keeps every numerator within 255 times 255, which DivideSmall needs to stay exact.
    auto clamp = [](int value) { return value < 0 ? 0 : value > 255 ? 255 : value; };
    const int channels[3] = {clamp(red), clamp(green), clamp(blue)};
    int largest = channels[0], smallest = channels[0];
    for (const int c : channels) {
        largest = c > largest ? c : largest;
        smallest = c < smallest ? c : smallest;
    }
    if (largest == smallest) {
        *outRed = *outGreen = *outBlue = 255;
        return 0;
    }
    // For example, (200, 100, 0) gives saturation 51000 / 200 = 255. Green then gets toward = 255
    // - 127 = 128 and an output of 127, so the result is (255, 127, 0).
    const int saturation = DivideSmall((largest - smallest) * 255, largest);
    // One rule serves all three channels: it gives 255 for the largest and 255 - saturation
    // for the smallest, so equal channels need no tie rule. The quotient of a negative
    // difference is truncated toward zero, as the plain division would.
    uint8_t *outs[3] = {outRed, outGreen, outBlue};
    for (int i = 0; i < 3; i++) {
        const int toward = 255 - DivideSmall((channels[i] - smallest) * 255, largest - smallest);
        *outs[i] = uint8_t(255 - toward * saturation / 255);
    }
    return 0;
}

}  // namespace Nimbal
