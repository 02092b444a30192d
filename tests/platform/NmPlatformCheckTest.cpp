// Proves on every run that the test machine offers what the engine needs of Windows:
// a window with a Direct3D 9Ex device that draws and reads back, a WASAPI shared-mode
// stream on the default endpoint, and the shader assembler of d3dcompiler_47.dll.
#include <gtest/gtest.h>

#include <windows.h>
#include <d3d9.h>
#include <d3dcommon.h>
#include <mmdeviceapi.h>
#include <audioclient.h>

#include <cstring>

namespace {

template <typename T>
struct ComPtr {
    T *p = nullptr;
    ~ComPtr() { if (p) p->Release(); }
    T **operator&() { return &p; }
    T *operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

struct TestWindow {
    HWND hwnd = nullptr;
    TestWindow(int width, int height)
    {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"NmPlatformCheck";
        RegisterClassW(&wc);
        hwnd = CreateWindowW(L"NmPlatformCheck", L"platform check", WS_OVERLAPPEDWINDOW, 0, 0,
                             width, height, nullptr, nullptr, wc.hInstance, nullptr);
        if (hwnd)
            ShowWindow(hwnd, SW_SHOW);
    }
    ~TestWindow() { if (hwnd) DestroyWindow(hwnd); }
};

struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
};

}  // namespace

TEST(PlatformCheck, Direct3D9ExDrawsAndReadsBack)
{
    // The 64×64 size is shared by the window, the back buffer and the readback surface, so pixel
    // coordinates mean the same thing in all three.
    const UINT width = 64, height = 64;
    TestWindow window(width, height);
    ASSERT_NE(window.hwnd, nullptr) << "window: CreateWindowW failed";

    ComPtr<IDirect3D9Ex> d3d;
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d), S_OK) << "Direct3D 9Ex: Direct3DCreate9Ex failed";

    // A windowed discard swap chain in X8R8G8B8 gives a 32-bit back buffer in the same layout as
    // the system-memory copy made below.
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.hDeviceWindow = window.hwnd;
    ComPtr<IDirect3DDevice9Ex> device;
    HRESULT hr = d3d->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window.hwnd,
                                     D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, nullptr, &device);
    ASSERT_EQ(hr, S_OK) << "Direct3D 9Ex: CreateDeviceEx failed";

    // Blue background, a red triangle covering the lower-left half.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 255), 1.0f, 0), S_OK);
    // The corners are pre-transformed screen pixels with y pointing down: (0,0), (0,64) and
    // (64,64) fill the half below the top-left to bottom-right diagonal.
    const Vertex triangle[3] = {
        {0.0f, 0.0f, 0.5f, 1.0f, D3DCOLOR_XRGB(255, 0, 0)},
        {0.0f, float(height), 0.5f, 1.0f, D3DCOLOR_XRGB(255, 0, 0)},
        {float(width), float(height), 0.5f, 1.0f, D3DCOLOR_XRGB(255, 0, 0)},
    };
    ASSERT_EQ(device->BeginScene(), S_OK);
    // With culling off the winding order cannot drop the triangle, and with lighting off the
    // diffuse colour reaches the pixels unchanged.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex)), S_OK)
        << "Direct3D 9Ex: triangle draw failed";
    ASSERT_EQ(device->EndScene(), S_OK);

    // The back buffer was not created lockable, so its pixels are copied into a system-memory
    // surface of the same size and format, which can be locked.
    ComPtr<IDirect3DSurface9> backBuffer;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), S_OK);
    ComPtr<IDirect3DSurface9> copy;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                  &copy, nullptr), S_OK);
    ASSERT_EQ(device->GetRenderTargetData(backBuffer.p, copy.p), S_OK)
        << "Direct3D 9Ex: GetRenderTargetData failed";

    D3DLOCKED_RECT locked;
    ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    // Pitch is in bytes and may be wider than 64 × 4, so rows are indexed by Pitch / 4 DWORDs. The
    // 0xFFFFFF mask drops the unused X byte. For example, pixel(8, 56) reads DWORD 56 × (Pitch /
    // 4) + 8.
    auto pixel = [&](int x, int y) {
        return static_cast<const DWORD *>(locked.pBits)[y * (locked.Pitch / 4) + x] & 0xFFFFFF;
    };
    // (8, 56) lies 8 pixels inside the lower-left corner, well under the diagonal. (56, 8) lies
    // above it, where only the clear colour was written.
    const DWORD insideTriangle = pixel(8, height - 8);
    const DWORD outsideTriangle = pixel(width - 8, 8);
    // Both values are already copied out, so the surface is unlocked before the expectations run.
    copy->UnlockRect();
    EXPECT_EQ(insideTriangle, 0xFF0000u) << "Direct3D 9Ex: the triangle is not red";
    EXPECT_EQ(outsideTriangle, 0x0000FFu) << "Direct3D 9Ex: the clear colour is not blue";

    // PresentEx can report success codes other than S_OK, so only success is required here.
    EXPECT_TRUE(SUCCEEDED(device->PresentEx(nullptr, nullptr, nullptr, nullptr, 0)));
}

TEST(PlatformCheck, WasapiSharedStreamStarts)
{
    // COM must be set up on this thread before the enumerator is created. The inner block ends
    // first, so every ComPtr releases while COM is still initialised.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        ComPtr<IMMDeviceEnumerator> enumerator;
        ASSERT_EQ(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                   __uuidof(IMMDeviceEnumerator), reinterpret_cast<void **>(&enumerator)),
                  S_OK) << "WASAPI: no device enumerator";
        ComPtr<IMMDevice> endpoint;
        ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint), S_OK)
            << "WASAPI: no default render endpoint (is ALSA's default the null plugin?)";
        ComPtr<IAudioClient> client;
        ASSERT_EQ(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                     reinterpret_cast<void **>(&client)), S_OK)
            << "WASAPI: IAudioClient not activated";
        // The mix format is allocated with CoTaskMemAlloc. It is freed right after its only use,
        // before the assert, so a failed Initialize does not leak it.
        WAVEFORMATEX *mix = nullptr;
        ASSERT_EQ(client->GetMixFormat(&mix), S_OK) << "WASAPI: no mix format";
        // Shared mode takes the endpoint's own mix format and a periodicity of 0. The buffer
        // duration is in 100-ns units, so 200000 asks for 20 ms.
        HRESULT hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 200000, 0, mix, nullptr);
        CoTaskMemFree(mix);
        ASSERT_EQ(hr, S_OK) << "WASAPI: shared-mode Initialize failed";
        EXPECT_EQ(client->Start(), S_OK) << "WASAPI: Start failed";
        client->Stop();
    }
    CoUninitialize();
}

TEST(PlatformCheck, D3DAssembleAssemblesPixelShader)
{
    using D3DAssembleFn = HRESULT(WINAPI *)(const void *, SIZE_T, const char *, const D3D_SHADER_MACRO *,
                                            ID3DInclude *, UINT, ID3DBlob **, ID3DBlob **);
    // The DLL is loaded at run time, so a machine without it fails only this test instead of the
    // whole executable failing to start.
    HMODULE compiler = LoadLibraryA("d3dcompiler_47.dll");
    ASSERT_NE(compiler, nullptr) << "d3dcompiler_47.dll not loaded";
    auto assemble = reinterpret_cast<D3DAssembleFn>(
        reinterpret_cast<void *>(GetProcAddress(compiler, "D3DAssemble")));
    ASSERT_NE(assemble, nullptr) << "d3dcompiler_47.dll has no D3DAssemble";

    // The smallest pixel shader: a version line, then a copy of constant c0 to colour output 0.
    const char source[] = "ps_2_0\nmov oC0, c0\n";
    ComPtr<ID3DBlob> code;
    ComPtr<ID3DBlob> errors;
    ASSERT_EQ(assemble(source, std::strlen(source), "check.asm", nullptr, nullptr, 0, &code, &errors), S_OK)
        << "D3DAssemble failed";
    ASSERT_TRUE(code);
    // At least 8 bytes ensures the first DWORD, the version token the expectation checks, can be
    // read.
    ASSERT_GE(code->GetBufferSize(), 8u);
    EXPECT_EQ(*static_cast<const DWORD *>(code->GetBufferPointer()), 0xFFFF0200u) << "not ps_2_0 bytecode";
}
