#include "NmBenchEngine.h"
#include "NmBench.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmSystem.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include <cstring>

namespace NimbalBench {

namespace {

// The engine in a 640 x 480 window on the renderer SelectDirect3DVersion chooses with version.
std::string StartEngine(int version)
{
    using namespace Nimbal;
    Bench_StopEngine();
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    // The benchmark runs beside the test programs; none may count as a second copy of another.
    SetAllowDoubleStart(1);
    SetMainWindowTitleW(L"NmBench");
    // The class name outlives a shut-down; each start registers its own.
    WindowState.ClassName[0] = 0;
    if (SetAllowDirect3D11(version == 3 ? 1 : 0) != 0 || SelectDirect3DVersion(version) != 0 ||
        EnableHardwareDrawing(1) != 0)
        return "the renderer could not be chosen";
    if (InitializeEngine() != 0)
        return "the engine did not start";
    return "";
}

}  // namespace

std::string Bench_StartEngineD3D9Ex()
{
    using namespace Nimbal;
    const std::string started = StartEngine(2);
    if (!started.empty())
        return started;
    if (ActiveGraphicsBackend != GRAPHICS_BACKEND_D3D9 || D3D9Objects.DeviceEx == nullptr) {
        Bench_StopEngine();
        return "the engine started without a Direct3D 9Ex device";
    }
    return "";
}

std::string Bench_StartEngineD3D11()
{
    using namespace Nimbal;
    const std::string started = StartEngine(3);
    if (!started.empty())
        return started;
    if (ActiveGraphicsBackend != GRAPHICS_BACKEND_D3D11) {
        Bench_StopEngine();
        return "the engine started without a Direct3D 11 device";
    }
    return "";
}

void Bench_StopEngine()
{
    if (Nimbal::EngineInitialized) {
        Nimbal::ShutdownEngine();
        Bench_ForgetHeldBlocks();
    }
}

std::vector<uint8_t> Bench_ReadRenderTarget(IDirect3DDevice9 *device, IDirect3DSurface9 *surface)
{
    std::vector<uint8_t> bytes;
    D3DSURFACE_DESC desc = {};
    if (device == nullptr || surface == nullptr || surface->GetDesc(&desc) != D3D_OK)
        return bytes;
    const UINT pixelBytes = desc.Format == D3DFMT_R5G6B5 || desc.Format == D3DFMT_X1R5G5B5 ? 2 : 4;
    IDirect3DSurface9 *copy = nullptr;
    if (device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                            nullptr) != D3D_OK)
        return bytes;
    D3DLOCKED_RECT locked = {};
    if (device->GetRenderTargetData(surface, copy) == D3D_OK &&
        copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        const size_t row = size_t(desc.Width) * pixelBytes;
        bytes.resize(row * desc.Height);
        for (UINT y = 0; y < desc.Height; y++)
            std::memcpy(&bytes[row * y], static_cast<const uint8_t *>(locked.pBits) + size_t(locked.Pitch) * y, row);
        copy->UnlockRect();
        // The unused byte of an X8R8G8B8 pixel is no part of the picture: make it alike.
        if (desc.Format == D3DFMT_X8R8G8B8)
            for (size_t i = 3; i < bytes.size(); i += 4)
                bytes[i] = 0xFF;
    }
    copy->Release();
    return bytes;
}

void Bench_RegisterBareWindowClass(const wchar_t *name)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = name;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClassW(&windowClass);
}

}  // namespace NimbalBench
