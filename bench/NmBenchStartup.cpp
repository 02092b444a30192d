// Row "startup": InitializeEngine on Direct3D 9Ex up to its first presented frame, against a
// bare program that opens a window, loads Direct3D 9, makes a 9Ex device of the same kind and
// presents one cleared frame. What either side leaves running is taken down between the timed
// calls, outside the timing.
#include "NmBench.h"
#include "NmBenchEngine.h"

#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "Nimbal.h"

#include <windows.h>

#include <memory>

namespace NimbalBench {

namespace {

constexpr int kWidth = 640, kHeight = 480;
const wchar_t kClassName[] = L"NmBenchBareWindow";

struct StartupPlan {
    HMODULE Module = nullptr;
    HWND Window = nullptr;
    IDirect3D9Ex *Direct3D = nullptr;
    IDirect3DDevice9Ex *Device = nullptr;
    std::string EngineError, ReferenceError;

    void TakeDown()
    {
        Bench_StopEngine();
        if (Device != nullptr)
            Device->Release();
        if (Direct3D != nullptr)
            Direct3D->Release();
        if (Window != nullptr)
            DestroyWindow(Window);
        if (Module != nullptr)
            FreeLibrary(Module);
        Device = nullptr;
        Direct3D = nullptr;
        Window = nullptr;
        Module = nullptr;
    }
    ~StartupPlan() { TakeDown(); }
};

void EngineStart(StartupPlan &plan)
{
    plan.EngineError = Bench_StartEngineD3D9Ex();
    if (!plan.EngineError.empty())
        return;
    // The program's first frame: the screen cleared and shown.
    Nimbal::ClearDrawTarget(nullptr);
    if (Nimbal::Graphics_Backend_Present_Win() != 0)
        plan.EngineError = "the engine's first present failed";
}

// The same as the engine's device: the desktop format, a copied swap chain, mixed vertex
// processing where the adapter allows it, the engine's vertical-blank setting.
void ReferenceStart(StartupPlan &plan)
{
    plan.Module = LoadLibraryW(L"d3d9.dll");
    using Create = HRESULT(WINAPI *)(UINT, IDirect3D9Ex **);
    auto create = plan.Module != nullptr ? reinterpret_cast<Create>(reinterpret_cast<void (*)()>(
                                               GetProcAddress(plan.Module, "Direct3DCreate9Ex")))
                                         : nullptr;
    if (create == nullptr || create(D3D_SDK_VERSION, &plan.Direct3D) != S_OK) {
        plan.ReferenceError = "no Direct3D 9Ex";
        return;
    }
    RECT frame = {0, 0, kWidth, kHeight};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    plan.Window = CreateWindowExW(0, kClassName, L"NmBench bare", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (plan.Window == nullptr) {
        plan.ReferenceError = "no window";
        return;
    }
    ShowWindow(plan.Window, SW_SHOW);
    D3DDISPLAYMODE desktop = {};
    plan.Direct3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &desktop);
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.BackBufferWidth = kWidth;
    parameters.BackBufferHeight = kHeight;
    parameters.BackBufferFormat = desktop.Format;
    parameters.BackBufferCount = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_COPY;
    parameters.hDeviceWindow = plan.Window;
    parameters.Windowed = TRUE;
    parameters.PresentationInterval =
        Nimbal::GetWaitForVSync() ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    for (DWORD flags : {DWORD(D3DCREATE_MIXED_VERTEXPROCESSING), DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING)}) {
        D3DPRESENT_PARAMETERS attempt = parameters;
        if (plan.Direct3D->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, plan.Window, flags, &attempt, nullptr,
                                          &plan.Device) == S_OK)
            break;
        plan.Device = nullptr;
    }
    if (plan.Device == nullptr) {
        plan.ReferenceError = "no 9Ex device";
        return;
    }
    plan.Device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    plan.Device->BeginScene();
    plan.Device->EndScene();
    if (plan.Device->PresentEx(nullptr, nullptr, nullptr, nullptr, 0) < 0)
        plan.ReferenceError = "the present failed";
}

BenchRun PrepareStartup(const BenchScale &)
{
    BenchRun run;
    Bench_StopEngine();
    Bench_RegisterBareWindowClass(kClassName);
    auto plan = std::make_shared<StartupPlan>();
    run.Between = [plan] {
        plan->TakeDown();
        return std::string();
    };
    run.Engine = [plan] { EngineStart(*plan); };
    run.Reference = [plan] { ReferenceStart(*plan); };
    run.Note = [](double) { return Bench_FreshMemoryNote(); };
    run.Compare = [plan] {
        plan->TakeDown();
        if (!plan->EngineError.empty())
            return plan->EngineError;
        return plan->ReferenceError;
    };
    return run;
}

const BenchRow StartupRows[] = {
    // Up to 3 times the bare start: the engine runs start-up steps of its own before its first
    // present (settings, the log, device checks and its states) that a bare device skips.
    {"startup", 3.0, PrepareStartup},
};

}  // namespace

NM_BENCH_ROWS(StartupRows);

}  // namespace NimbalBench
