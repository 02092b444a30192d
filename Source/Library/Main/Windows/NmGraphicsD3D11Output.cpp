// Direct3D 11 output windows: a window with its two-buffer swap chain, the back buffer with its
// shader-resource and render-target views, and the output that holds it; the table of 256
// entries (entry 0 the main window) and the main swap chain's exclusive full-screen switch.
#include "NmGraphicsD3D11.h"

#include "Nimbal.h"
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmWinAPI.h"
#include "NmWindow.h"

namespace Nimbal {

// Entries are marked by InUse; D3D11OutputWindowCount is the number of entries in use.
GRAPHICS_D3D11_OUTPUTWINDOW D3D11OutputWindows[kD3D11MaxOutputWindows];
int32_t D3D11OutputWindowCount;
int32_t D3D11MainOutputWindow;
// Set when a swap chain is created and by Graphics_D3D11_SetFullscreenState. The latter compares
// against it to skip redundant switches.
int32_t D3D11FullscreenActive;

namespace {

// Views are released before the back buffer, and the output and swap chain last. Every pointer is
// nulled, but InUse is left as it is.
void ReleaseAll(GRAPHICS_D3D11_OUTPUTWINDOW &w)
{
    D3D11_ReleaseAndClear(w.BackBufferSRV, &D3D11_ReleaseShaderResourceView);
    D3D11_ReleaseAndClear(w.BackBufferRTV, &D3D11_ReleaseRenderTargetView);
    D3D11_ReleaseAndClear(w.BackBufferTexture, &D3D11_ReleaseTexture2D);
    D3D11_ReleaseAndClear(w.Output);
    D3D11_ReleaseAndClear(w.SwapChain);
}

// The state-cache slot the entry's back buffer is bound to, unbound so that the cache keeps no
// view about to be released; -1 when it is not bound.
int UnbindBackBuffer(const GRAPHICS_D3D11_OUTPUTWINDOW &w)
{
    if (w.BackBufferTexture == nullptr)
        return -1;
    // Only the first matching slot is unbound and reported, so only that slot is restored
    // afterwards.
    for (int slot = 0; slot < kD3D11RenderTargets; slot++)
        if (D3D11State.RenderTargetTextures[slot] == w.BackBufferTexture) {
            Graphics_D3D11_State_SetRenderTarget(nullptr, nullptr, slot);
            return slot;
        }
    return -1;
}

// The new back buffer bound where the old one was.
void RebindBackBuffer(const GRAPHICS_D3D11_OUTPUTWINDOW &w, int slot)
{
    if (slot >= 0)
        Graphics_D3D11_State_SetRenderTarget(w.BackBufferTexture, w.BackBufferRTV, slot);
}

}  // namespace

// The first loop stops after passing as many in-use entries as the count. A window that is already
// registered gets its existing index back, and isMain is left unchanged. For example, with entries
// 0 and 2 in use, entry 1 is recorded as free and taken by the new window.
int Graphics_D3D11_OutputWindow_Register(HWND window, int isMain)
{
    WinApi_EnsureLoaded();
    int lastFree = -1, passed = 0;
    for (int i = 0; i < kD3D11MaxOutputWindows && passed < D3D11OutputWindowCount; i++) {
        const GRAPHICS_D3D11_OUTPUTWINDOW &w = D3D11OutputWindows[i];
        if (!w.InUse) {
            lastFree = i;
            continue;
        }
        if (w.SwapChainDesc.OutputWindow == window)
            return i;
        passed++;
    }
    // Entries whose window no longer exists are unregistered first, which can free room in a full
    // table.
    for (int i = 0; i < kD3D11MaxOutputWindows; i++)
        if (D3D11OutputWindows[i].InUse && !WinApi.IsWindow(D3D11OutputWindows[i].SwapChainDesc.OutputWindow))
            Graphics_D3D11_OutputWindow_Unregister(i);
    if (D3D11OutputWindowCount >= kD3D11MaxOutputWindows)
        return -1;
    int index = lastFree;
    // Used only when no free entry was seen before the last in-use one. For example, with entries
    // 0 and 1 in use, entry 2 is taken.
    for (int i = 0; index < 0 && i < kD3D11MaxOutputWindows; i++)
        if (!D3D11OutputWindows[i].InUse)
            index = i;
    GRAPHICS_D3D11_OUTPUTWINDOW &w = D3D11OutputWindows[index];
    w.OutputWindow = window;
    w.IsMain = isMain;
    // The entry is marked in use and counted only after both steps succeed. Anything partly made
    // is released below.
    if (Graphics_D3D11_OutputWindow_CreateSwapChain(index) >= 0 && Graphics_D3D11_OutputWindow_SetupBuffer(index) >= 0) {
        w.InUse = 1;
        D3D11OutputWindowCount++;
        return index;
    }
    ReleaseAll(w);
    return -1;
}

int Graphics_D3D11_OutputWindow_CreateSwapChain(int index)
{
    if (unsigned(index) >= unsigned(kD3D11MaxOutputWindows))
        return -1;
    GRAPHICS_D3D11_OUTPUTWINDOW &w = D3D11OutputWindows[index];
    GRAPHICS_SCREEN_STATE &screen = GraphicsScreenState;
    // Exclusive full screen is chosen only outside windowed mode and when the full-screen fit mode
    // is non-zero. Its size comes from the computed full-screen mode instead of the screen size.
    w.FullScreen = !IsWindowedMode() && Graphics_Screen_GetFullScreenFitMode() != 0 ? 1 : 0;
    UINT width, height;
    if (w.FullScreen) {
        Graphics_Screen_ComputeFullScreenMode();
        width = UINT(screen.FullScreenWidth);
        height = UINT(screen.FullScreenHeight);
        D3D11FullscreenActive = 1;
        Log_FormatUtf16(L"[フルスクリーンモード %dx%d]", int(width), int(height));
    } else {
        width = UINT(screen.Width);
        height = UINT(screen.Height);
        D3D11FullscreenActive = 0;
        const RECT &client = WindowState.ClientRect;
        Log_FormatUtf16(L"[ウインドウモード %dx%d ( %d, %d )-( %d, %d )]", int(width), int(height), int(client.left),
                        int(client.top), int(client.right), int(client.bottom));
    }
    // A refresh rate of 0 is replaced by 60 Hz.
    const DXGI_RATIONAL refresh = {UINT(screen.RefreshRate != 0 ? screen.RefreshRate : 60), 1};
    UINT samples = 1, quality = 0;
    if (screen.MultiSampleType > 1 && D3D11FeatureLevel >= D3D_FEATURE_LEVEL_10_0) {
        samples = UINT(screen.MultiSampleType);
        quality = UINT(screen.MultiSampleQuality);
        // The requested sample count and quality can be lowered to what the device supports. The
        // values actually used are then written back to the screen state.
        D3D11Dev_FitMultisampleSettings(DXGI_FORMAT_R8G8B8A8_UNORM, &samples, &quality, 0);
    }
    // The buffers' own count and quality: 1 and 0 without multisampling.
    screen.MultiSampleType = int(samples);
    screen.MultiSampleQuality = int(quality);

    HRESULT result;
    const bool factory2 = D3D11DeviceObjects.Factory2 != nullptr;
    // Both paths create two R8G8B8A8 buffers with the discard swap effect and mode switching
    // allowed. The buffers can be sampled as well as drawn into, which the shader-resource view in
    // Graphics_D3D11_OutputWindow_SetupBuffer relies on.
    if (factory2) {
        Log_AddUtf16(L"IDXGISwapChain2 を作成します.... ");
        DXGI_SWAP_CHAIN_DESC1 desc = {};
        desc.Width = width;
        desc.Height = height;
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {samples, quality};
        desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 2;
        desc.Scaling = DXGI_SCALING_STRETCH;
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        desc.AlphaMode = DXGI_ALPHA_MODE_UNSPECIFIED;
        desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        DXGI_SWAP_CHAIN_FULLSCREEN_DESC fullscreen = {};
        fullscreen.RefreshRate = refresh;
        fullscreen.Windowed = w.FullScreen ? FALSE : TRUE;
        IDXGISwapChain1 *swapChain = nullptr;
        result = DxgiFactory_CreateSwapChainForHwnd(D3D11DeviceObjects.Device, w.OutputWindow, &desc, &fullscreen,
                                                    nullptr, &swapChain);
        w.SwapChain = swapChain;
    } else {
        Log_AddUtf16(L"IDXGISwapChain を作成します.... ");
        DXGI_SWAP_CHAIN_DESC desc = {};
        desc.BufferDesc.Width = width;
        desc.BufferDesc.Height = height;
        desc.BufferDesc.RefreshRate = refresh;
        desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc = {samples, quality};
        desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.BufferCount = 2;
        desc.OutputWindow = w.OutputWindow;
        desc.Windowed = w.FullScreen ? FALSE : TRUE;
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        result = DxgiFactory_CreateSwapChain(&desc, &w.SwapChain);
    }
    // Failure is a negative result or a null swap chain. Both release the entry's partial objects.
    if (w.SwapChain == nullptr || result < 0) {
        Log_FormatUtf16(L"失敗 エラーコード：0x%08x", unsigned(result));
        ReleaseAll(w);
        return -1;
    }
    // Stops DXGI from watching the window's messages and from handling Alt+Enter itself, leaving
    // full-screen switching to Graphics_D3D11_SetFullscreenState.
    DxgiFactory_MakeWindowAssociation(w.OutputWindow, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
    Log_AddUtf16(L"成功\n");
    Log_FormatUtf16(factory2 ? L"IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x%08x"
                             : L"IDXGIFactory->CreateSwapChain の戻り値：0x%08x",
                    unsigned(result));
    // Graphics_D3D11_OutputWindow_Register matches windows through the OutputWindow stored in this
    // description.
    DxgiSwap_GetDesc(w.SwapChain, &w.SwapChainDesc);
    Log_AddUtf16(L"IDXGIOutput を取得します.... ");
    // The containing output is kept as the target monitor when the main window enters full screen.
    result = DxgiSwap_GetContainingOutput(w.SwapChain, &w.Output);
    if (result < 0) {
        w.Output = nullptr;
        Log_FormatUtf16(L"失敗 エラーコード：0x%08x", unsigned(result));
        ReleaseAll(w);
        return -1;
    }
    Log_AddUtf16(L"成功\n");
    return 0;
}

// Takes buffer 0 as a texture and keeps its description. The views are made with null
// descriptions, so they cover the whole texture in its own format. On failure, the objects made so
// far are left for the caller to release.
int Graphics_D3D11_OutputWindow_SetupBuffer(int index)
{
    if (unsigned(index) >= unsigned(kD3D11MaxOutputWindows))
        return -1;
    GRAPHICS_D3D11_OUTPUTWINDOW &w = D3D11OutputWindows[index];
    if (DxgiSwap_GetBuffer(w.SwapChain, 0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&w.BackBufferTexture)) !=
        S_OK) {
        w.BackBufferTexture = nullptr;
        Log_AddUtf16(L"スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました\n");
        return -1;
    }
    D3D11Tex2D_GetDesc(w.BackBufferTexture, &w.BackBufferDesc);
    if (D3D11Dev_CreateShaderResourceView(w.BackBufferTexture, nullptr, &w.BackBufferSRV) != S_OK) {
        w.BackBufferSRV = nullptr;
        Log_AddUtf16(L"スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました\n");
        return -1;
    }
    if (D3D11Dev_CreateRenderTargetView(w.BackBufferTexture, nullptr, &w.BackBufferRTV) != S_OK) {
        w.BackBufferRTV = nullptr;
        Log_AddUtf16(L"スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました\n");
        return -1;
    }
    return 0;
}

int Graphics_D3D11_OutputWindow_ReleaseBuffer(int index)
{
    if (unsigned(index) >= unsigned(kD3D11MaxOutputWindows))
        return -1;
    GRAPHICS_D3D11_OUTPUTWINDOW &w = D3D11OutputWindows[index];
    D3D11_ReleaseAndClear(w.BackBufferSRV, &D3D11_ReleaseShaderResourceView);
    D3D11_ReleaseAndClear(w.BackBufferRTV, &D3D11_ReleaseRenderTargetView);
    D3D11_ReleaseAndClear(w.BackBufferTexture, &D3D11_ReleaseTexture2D);
    return 0;
}

// The back buffer is unbound before release and rebound into the same slot afterwards. An
// exclusive full-screen swap chain is switched back to windowed before being released, as DXGI
// requires.
int Graphics_D3D11_OutputWindow_Recreate(int index)
{
    if (unsigned(index) >= unsigned(kD3D11MaxOutputWindows))
        return -1;
    GRAPHICS_D3D11_OUTPUTWINDOW &w = D3D11OutputWindows[index];
    const int slot = UnbindBackBuffer(w);
    if (w.FullScreen && w.SwapChain != nullptr)
        DxgiSwap_SetFullscreenState(w.SwapChain, FALSE, nullptr);
    ReleaseAll(w);
    if (Graphics_D3D11_OutputWindow_CreateSwapChain(index) < 0) {
        ReleaseAll(w);
        return -1;
    }
    if (Graphics_D3D11_OutputWindow_SetupBuffer(index) < 0)
        return -1;
    RebindBackBuffer(w, slot);
    return 0;
}

int Graphics_D3D11_OutputWindow_Resize(int index, UINT width, UINT height)
{
    if (width == 0 || height == 0 || unsigned(index) >= unsigned(kD3D11MaxOutputWindows))
        return -1;
    GRAPHICS_D3D11_OUTPUTWINDOW &w = D3D11OutputWindows[index];
    if (w.SwapChain == nullptr)
        return -1;
    // Every reference to the back buffer, including the cached binding and the views, is dropped
    // first, because DXGI cannot resize buffers that are still referenced.
    const int slot = UnbindBackBuffer(w);
    Graphics_D3D11_OutputWindow_ReleaseBuffer(index);
    // Keeps two buffers in R8G8B8A8. On failure the entry is left without a back buffer or views.
    if (DxgiSwap_ResizeBuffers(w.SwapChain, 2, width, height, DXGI_FORMAT_R8G8B8A8_UNORM, 0) != S_OK) {
        Log_AddUtf16(L"バックバッファのサイズ変更に失敗しました\n");
        return -1;
    }
    if (Graphics_D3D11_OutputWindow_SetupBuffer(index) < 0)
        return -1;
    RebindBackBuffer(w, slot);
    return 0;
}

// Fails for an index that is out of range or not in use, so the count is never decremented twice
// for the same entry.
int Graphics_D3D11_OutputWindow_Unregister(int index)
{
    if (unsigned(index) >= unsigned(kD3D11MaxOutputWindows) || !D3D11OutputWindows[index].InUse)
        return -1;
    GRAPHICS_D3D11_OUTPUTWINDOW &w = D3D11OutputWindows[index];
    ReleaseAll(w);
    w.InUse = 0;
    D3D11OutputWindowCount--;
    return 0;
}

// Affects only the main entry 0. Entering full screen uses the output stored at creation, and
// leaving it passes null.
int Graphics_D3D11_SetFullscreenState(int flag)
{
    GRAPHICS_D3D11_OUTPUTWINDOW &main = D3D11OutputWindows[0];
    // Does nothing without a swap chain or when the requested state is already active.
    if (main.SwapChain == nullptr || flag == D3D11FullscreenActive)
        return 0;
    DxgiSwap_SetFullscreenState(main.SwapChain, flag ? TRUE : FALSE, flag ? main.Output : nullptr);
    D3D11FullscreenActive = flag;
    return 0;
}

}  // namespace Nimbal
