// Row "startup-d3d11": InitializeEngine on Direct3D 11 up to its first presented frame, against
// a bare program that opens a window, loads Direct3D 11, makes a device with a swap chain of the
// same kind and presents one cleared frame. Each side reads the first pixel of the frame it is
// about to present inside its timing, and the two are compared. What either side leaves running is taken down between
// the timed calls, outside the timing.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D11.h"
#include "NmGraphicsD3D11Target.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include <windows.h>

#include <d3d11.h>

#include <memory>
#include <vector>

namespace NimbalBench {

namespace {

constexpr int kWidth11 = 640, kHeight11 = 480;
const wchar_t kClassName11[] = L"NmBenchBareWindow11";

// The colour both sides clear their first frame to.
constexpr int kRed = 0x20, kGreen = 0x60, kBlue = 0xA0;

// The top-left pixel of a texture as 0x00RRGGBB (R8G8B8A8), or ~0u when it cannot be read.
uint32_t FirstPixel(ID3D11Device *device, ID3D11DeviceContext *context, ID3D11Texture2D *texture)
{
    const std::vector<uint8_t> bytes = Bench_ReadTexture11(device, context, texture);
    return bytes.size() < 4 ? ~0u : uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
}

struct StartupPlan11 {
    HMODULE Module = nullptr;
    HWND Window = nullptr;
    ID3D11Device *Device = nullptr;
    ID3D11DeviceContext *Context = nullptr;
    IDXGISwapChain *SwapChain = nullptr;
    uint32_t EnginePixel = ~0u, ReferencePixel = ~0u;
    std::string EngineError, ReferenceError;

    void TakeDown()
    {
        Bench_StopEngine();
        for (IUnknown *object : {static_cast<IUnknown *>(SwapChain), static_cast<IUnknown *>(Context),
                                 static_cast<IUnknown *>(Device)})
            if (object != nullptr)
                object->Release();
        if (Window != nullptr)
            DestroyWindow(Window);
        if (Module != nullptr)
            FreeLibrary(Module);
        SwapChain = nullptr;
        Context = nullptr;
        Device = nullptr;
        Window = nullptr;
        Module = nullptr;
    }
    ~StartupPlan11() { TakeDown(); }
};

void EngineStart11(StartupPlan11 &plan)
{
    using namespace Nimbal;
    Bench_StopEngine();
    ChangeWindowMode(1);
    SetRunWhenInactive(1);
    SetAllowDoubleStart(1);
    SetMainWindowTitleW(L"NmBench11");
    WindowState.ClassName[0] = 0;
    if (SelectDirect3DVersion(3) != 0 || EnableHardwareDrawing(1) != 0) {
        plan.EngineError = "the renderer could not be chosen";
        return;
    }
    if (InitializeEngine() != 0 || ActiveGraphicsBackend != GRAPHICS_BACKEND_D3D11) {
        plan.EngineError = "the engine did not start on Direct3D 11";
        return;
    }
    // The program's first frame: the screen cleared and shown.
    GraphicsScreenState.BackgroundRed = kRed;
    GraphicsScreenState.BackgroundGreen = kGreen;
    GraphicsScreenState.BackgroundBlue = kBlue;
    ClearDrawTarget(nullptr);
    // Read as the reference reads its own: the frame about to be presented. A back buffer holds
    // nothing defined once it has been presented.
    ID3D11Texture2D *frame =
        D3D11SubBackBuffer.Texture != nullptr ? D3D11SubBackBuffer.Texture : D3D11OutputWindows[0].BackBufferTexture;
    plan.EnginePixel = FirstPixel(D3D11DeviceObjects.Device, D3D11DeviceObjects.Context, frame);
    if (Graphics_Backend_Present_Win() != 0)
        plan.EngineError = "the engine's first present failed";
}

// The engine's kind of swap chain: R8G8B8A8, two buffers, discarded, windowed, the engine's
// vertical-blank setting; a device offering 11_1 and 11_0.
void ReferenceStart11(StartupPlan11 &plan)
{
    plan.Module = LoadLibraryW(L"d3d11.dll");
    auto create = plan.Module != nullptr ? reinterpret_cast<PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN>(
                                               reinterpret_cast<void (*)()>(
                                                   GetProcAddress(plan.Module, "D3D11CreateDeviceAndSwapChain")))
                                         : nullptr;
    if (create == nullptr) {
        plan.ReferenceError = "no Direct3D 11";
        return;
    }
    RECT frame = {0, 0, kWidth11, kHeight11};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    plan.Window = CreateWindowExW(0, kClassName11, L"NmBench bare 11", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (plan.Window == nullptr) {
        plan.ReferenceError = "no window";
        return;
    }
    ShowWindow(plan.Window, SW_SHOW);
    DXGI_SWAP_CHAIN_DESC desc = {};
    desc.BufferDesc.Width = kWidth11;
    desc.BufferDesc.Height = kHeight11;
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.BufferDesc.RefreshRate = {60, 1};
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT | DXGI_USAGE_SHADER_INPUT;
    desc.BufferCount = 2;
    desc.OutputWindow = plan.Window;
    desc.Windowed = TRUE;
    desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    if (create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &desc, &plan.SwapChain,
               &plan.Device, nullptr, &plan.Context) != S_OK) {
        plan.ReferenceError = "no Direct3D 11 device";
        return;
    }
    ID3D11Texture2D *back = nullptr;
    ID3D11RenderTargetView *view = nullptr;
    if (plan.SwapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&back)) != S_OK ||
        plan.Device->CreateRenderTargetView(back, nullptr, &view) != S_OK) {
        if (back != nullptr)
            back->Release();
        plan.ReferenceError = "no back buffer";
        return;
    }
    const FLOAT color[4] = {kRed / 255.0f, kGreen / 255.0f, kBlue / 255.0f, 1.0f};
    plan.Context->ClearRenderTargetView(view, color);
    view->Release();
    plan.ReferencePixel = FirstPixel(plan.Device, plan.Context, back);
    back->Release();
    if (plan.SwapChain->Present(Nimbal::GetWaitForVSync() ? 1 : 0, 0) < 0)
        plan.ReferenceError = "the present failed";
}

BenchRun PrepareStartup11(const BenchScale &)
{
    BenchRun run;
    Bench_StopEngine();
    Bench_RegisterBareWindowClass(kClassName11);
    auto plan = std::make_shared<StartupPlan11>();
    run.Between = [plan] {
        plan->TakeDown();
        return std::string();
    };
    run.Engine = [plan] { EngineStart11(*plan); };
    run.Reference = [plan] { ReferenceStart11(*plan); };
    run.Note = [](double) { return Bench_FreshMemoryNote(); };
    run.Compare = [plan]() -> std::string {
        plan->TakeDown();
        if (!plan->EngineError.empty())
            return plan->EngineError;
        if (!plan->ReferenceError.empty())
            return plan->ReferenceError;
        if (plan->EnginePixel != plan->ReferencePixel)
            return "the first frames differ";
        return "";
    };
    return run;
}

const BenchRow StartupD3D11Rows[] = {
    {"startup-d3d11", 2.0, PrepareStartup11},
};

}  // namespace

NM_BENCH_ROWS(StartupD3D11Rows);

}  // namespace NimbalBench
