// Direct3D 11 presentation: the sub back buffer the screen is drawn into at its own size, its
// stretch into the swap chain's back buffer at the place the window or the full-screen fit
// asks for, the present (or the layered window's refresh), and the front-screen timer.
#include "NmGraphicsD3D11Target.h"

#include "NmBaseImage.h"
#include "NmGraphicsBackendWin.h"
#include "NmLog.h"
#include "NmWinAPI.h"
#include "NmWindow.h"
#include "Nimbal.h"

namespace Nimbal {

// The single sub back buffer; SB below is a reference to it.
GRAPHICS_D3D11_SUBBACKBUFFER D3D11SubBackBuffer;

namespace {

GRAPHICS_D3D11_SUBBACKBUFFER &SB = D3D11SubBackBuffer;

GRAPHICS_D3D11_OUTPUTWINDOW &MainEntry()
{
    // The output window entry selected by the main output window index.
    return D3D11OutputWindows[D3D11MainOutputWindow];
}

void LogCreateFailure(const wchar_t *what)
{
    // The log line carries the fixed format and the size this creation attempted.
    Log_FormatUtf16(L"%ls  Format:%d  SizeX:%d  SizeY:%d ", what, int(DXGI_FORMAT_R8G8B8A8_UNORM), int(SB.Width),
                    int(SB.Height));
}

// The part of the sub back buffer made so far goes: the next call tries again from nothing.
int FailCreate(const wchar_t *what)
{
    LogCreateFailure(what);
    // The release sets SB.Texture to null again, so the next Graphics_D3D11_SubBackBuffer_Create
    // does not return early on a half-made buffer.
    Graphics_D3D11_SubBackBuffer_Release();
    return -1;
}

void ClearToBackground(ID3D11RenderTargetView *view)
{
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // The background bytes 0 to 255 become 0 to 1 for the clear: 255 gives 1.0, and 128 gives
    // about 0.502.
    const FLOAT color[4] = {float(s.BackgroundRed / 255.0), float(s.BackgroundGreen / 255.0),
                            float(s.BackgroundBlue / 255.0), float(s.BackgroundAlpha / 255.0)};
    D3D11Ctx_ClearRenderTargetViewAsync(view, color, 0);
}

D3D11_PRESENT_INPUT PresentInput(const GRAPHICS_D3D11_OUTPUTWINDOW &main)
{
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    const WINDOW_SYSTEM_STATE &w = WindowState;
    D3D11_PRESENT_INPUT in = {};
    in.Width = s.Width;
    in.Height = s.Height;
    in.Windowed = IsWindowedMode();
    in.FitMode = Graphics_Screen_GetFullScreenFitMode();
    Window_GetScaleFactors(&in.ScaleX, &in.ScaleY);
    in.Emulate320x240 = s.Emulate320x240;
    // The fit is suspended while the window keeps its current or a requested client size, and a
    // maximized fit applies only when it is not suspended.
    in.FitSuspended = w.UseCurrentClientSize || w.RequestedClientSize;
    in.MaximizedFit = w.Maximized && !in.FitSuspended;
    in.MaximizedClient = w.SavedClientRect;
    in.Toolbar = w.ToolbarExists;
    in.ClientHeight = w.ClientRect.bottom - w.ClientRect.top;
    in.ToolbarHeight = in.Toolbar ? Window_GetToolbarStripHeight() : 0;
    // The fit rectangle is filled only in full screen with a fit mode other than 2; in every other
    // case it stays zero.
    if (!in.Windowed && in.FitMode != 2) {
        Graphics_Screen_UpdateFitRect();
        in.FitRect = {s.FitLeft, s.FitTop, s.FitRight, s.FitBottom};
    }
    in.BackBufferWidth = int(main.BackBufferDesc.Width);
    in.BackBufferHeight = int(main.BackBufferDesc.Height);
    return in;
}

// The screen into the swap chain's back buffer; -1 when the back buffer lost its views.
int CopyToSwapChain(GRAPHICS_D3D11_OUTPUTWINDOW &main)
{
    if (main.BackBufferTexture == nullptr || main.BackBufferRTV == nullptr)
        return -1;
    const D3D11_PRESENT_RECTS rects = Graphics_D3D11_PlanPresent(PresentInput(main));
    // When the sizes differ the stretch does not cover every pixel, so the back buffer is cleared
    // first: a 640×480 screen placed in a 1280×720 back buffer leaves borders.
    if (main.BackBufferDesc.Width != UINT(SB.Width) || main.BackBufferDesc.Height != UINT(SB.Height))
        ClearToBackground(main.BackBufferRTV);
    // A multisampled screen is resolved into the single-sample texture, which the stretch reads
    // through SB.View.
    if (SB.MultisampleTexture != nullptr)
        D3D11Ctx_ResolveSubresource(SB.Texture, 0, SB.MultisampleTexture, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
    // Companion value 1 stretches without bilinear filtering; any other value filters.
    const int bilinear = GraphicsScreenState.Emulate320x240Companion == 1 ? 0 : 1;
    return Graphics_D3D11_StretchCopy(SB.Texture, SB.View, &rects.Source, main.BackBufferTexture, main.BackBufferRTV,
                                      &rects.Dest, bilinear, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, 0);
}

// A layered window shows the screen through the window layer's update instead of a present.
int RefreshLayered()
{
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // Layered output has no swap chain present to wait on, so the vertical blank wait on output 0
    // is made here.
    if (s.WaitForVSync && D3D11OutputWindows[0].Output != nullptr)
        DxgiOutput_WaitForVBlank(D3D11OutputWindows[0].Output);
    GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    // The draw target is switched to -2 and face 0 for the lock. Both values are restored
    // afterwards, whether the lock worked or not.
    const int savedTarget = draw.DrawTargets[0], savedFace = draw.TargetSurface;
    draw.DrawTargets[0] = -2;
    draw.TargetSurface = 0;
    const RECT rect = {0, 0, s.Width, s.Height};
    BASEIMG image = {};
    int result = -1;
    // The layer is refreshed only when the lock works; otherwise the call returns -1.
    if (Graphics_Screen_LockDrawTarget(&rect, &image, -1, -1, -1, 1, 0) == 0) {
        Window_RefreshLayeredFromBackBuffer(&image, nullptr, nullptr, 0, 0);
        Graphics_Screen_UnlockDrawTarget();
        result = 0;
    }
    draw.DrawTargets[0] = savedTarget;
    draw.TargetSurface = savedFace;
    return result;
}

}  // namespace

D3D11_PRESENT_RECTS Graphics_D3D11_PlanPresent(const D3D11_PRESENT_INPUT &in)
{
    // The source defaults to the whole screen, and the destination starts empty.
    RECT s = {0, 0, in.Width, in.Height}, d = {0, 0, 0, 0};
    if (in.Windowed) {
        int h;
        // 320×240 emulation doubles the picture before scaling: with scale 1.5 the source is
        // 320×240 and the destination is 960×720.
        if (in.Emulate320x240) {
            s = {0, 0, 320, 240};
            d = {0, 0, int(640.0 * in.ScaleX), int(480.0 * in.ScaleY)};
            h = d.bottom;
        } else {
            const int w = int(in.Width * in.ScaleX);
            h = int(in.Height * in.ScaleY);
            if (in.MaximizedFit) {
                const RECT &c = in.MaximizedClient;
                // A maximized fit centres the picture: a client 1920 wide and a picture 1280 wide
                // give a left edge of 320.
                d.left = (c.right - w - c.left) / 2;
                d.top = (c.bottom - h - c.top) / 2;
            }
            d.right = d.left + w;
            d.bottom = d.top + h;
        }
        // With a toolbar, an active fit puts the picture at the bottom of the client area; a
        // suspended fit puts it just below the toolbar strip.
        if (in.Toolbar) {
            if (!in.FitSuspended) {
                d.bottom = in.ClientHeight;
                d.top = d.bottom - h;
            } else {
                d.top = in.ToolbarHeight;
                d.bottom = d.top + h;
            }
        }
    } else if (in.FitMode == 2) {
        d = {0, 0, in.Width, in.Height};
    } else {
        d = in.FitRect;
    }
    // A destination past the back buffer takes the matching share off the source, in unsigned
    // arithmetic as the copy has always done.
    if (d.right > in.BackBufferWidth && d.right > 0) {
        // The source shrinks by the share of the destination that overflows. Source 640 into
        // destination 1280 on a back buffer 1000 wide: 280 × 640 / 1280 = 140, so the source right
        // edge is 500 and the destination right edge is 1000.
        s.right = LONG(uint32_t(s.right) - uint32_t(d.right - in.BackBufferWidth) * uint32_t(s.right) / uint32_t(d.right));
        d.right = in.BackBufferWidth;
    }
    if (d.bottom > in.BackBufferHeight && d.bottom > 0) {
        s.bottom =
            LONG(uint32_t(s.bottom) - uint32_t(d.bottom - in.BackBufferHeight) * uint32_t(s.bottom) / uint32_t(d.bottom));
        d.bottom = in.BackBufferHeight;
    }
    return {s, d};
}

int Graphics_D3D11_SubBackBuffer_Create()
{
    // An existing texture counts as success; its size is not checked against the screen.
    if (SB.Texture != nullptr)
        return 0;
    if (!D3D11Dev_IsValid())
        return -1;
    // The queued work is drained before new objects and a new render target appear.
    Graphics_D3D11_Drain();
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    SB.Width = s.Width;
    SB.Height = s.Height;
    SB.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = UINT(SB.Width);
    desc.Height = UINT(SB.Height);
    desc.MipLevels = desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    // Multisampling needs a type of 2 or more and feature level 10.0. The count and quality asked
    // for are fitted to what the device supports.
    if (s.MultiSampleType >= 2 && D3D11FeatureLevel >= D3D_FEATURE_LEVEL_10_0) {
        UINT count = UINT(s.MultiSampleType), quality = UINT(s.MultiSampleQuality);
        D3D11Dev_FitMultisampleSettings(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality, 0);
        desc.SampleDesc = {count, quality};
        if (D3D11Dev_CreateTexture2D(&desc, nullptr, &SB.MultisampleTexture) != S_OK) {
            SB.MultisampleTexture = nullptr;
            return FailCreate(L"サブバックバッファマルチサンプリング用テクスチャの作成に失敗しました");
        }
    }
    // The texture that is read is always single-sample; when multisampling is used, it receives
    // the resolve.
    desc.SampleDesc = {1, 0};
    if (D3D11Dev_CreateTexture2D(&desc, nullptr, &SB.Texture) != S_OK) {
        SB.Texture = nullptr;
        return FailCreate(L"サブバックバッファ用テクスチャの作成に失敗しました");
    }
    // Drawing goes into the multisample texture when there is one, else into the plain texture;
    // SB.View always reads the plain one.
    ID3D11Texture2D *drawn = SB.MultisampleTexture != nullptr ? SB.MultisampleTexture : SB.Texture;
    D3D11_RENDER_TARGET_VIEW_DESC targetDesc = {};
    targetDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    targetDesc.ViewDimension =
        SB.MultisampleTexture != nullptr ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
    if (D3D11Dev_CreateRenderTargetView(drawn, &targetDesc, &SB.Target) != S_OK) {
        SB.Target = nullptr;
        return FailCreate(L"サブバックバッファ用レンダーターゲットビューの作成に失敗しました");
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    viewDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    viewDesc.Texture2D.MipLevels = 1;
    if (D3D11Dev_CreateShaderResourceView(SB.Texture, &viewDesc, &SB.View) != S_OK) {
        SB.View = nullptr;
        return FailCreate(L"サブバックバッファ用シェーダーリソースビューの作成に失敗しました");
    }
    // What the back buffer showed so far carries over.
    GRAPHICS_D3D11_OUTPUTWINDOW &main = D3D11OutputWindows[0];
    if (main.BackBufferTexture != nullptr && main.BackBufferSRV != nullptr) {
        // The copy covers the smaller size in each direction: a 1280×720 back buffer and a 640×480
        // screen copy 640×480 from the top-left.
        const LONG w = LONG(main.BackBufferDesc.Width) < SB.Width ? LONG(main.BackBufferDesc.Width) : SB.Width;
        const LONG h = LONG(main.BackBufferDesc.Height) < SB.Height ? LONG(main.BackBufferDesc.Height) : SB.Height;
        const RECT same = {0, 0, w, h};
        Graphics_D3D11_StretchCopy(main.BackBufferTexture, main.BackBufferSRV, &same, drawn, SB.Target, &same, 0, 0,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    }
    if (main.BackBufferRTV != nullptr) {
        const FLOAT black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // The back buffer is cleared to transparent black only after its content was copied out.
        D3D11Ctx_ClearRenderTargetView(main.BackBufferRTV, black);
    }
    // The force makes the render target setter apply even when the cache already appears to match.
    D3D11StateForce = 1;
    Graphics_D3D11_State_SetRenderTarget(drawn, SB.Target, 0);
    D3D11StateForce = 0;
    return 0;
}

int Graphics_D3D11_SubBackBuffer_Release()
{
    // Nothing may stay bound to what goes.
    GRAPHICS_D3D11_STATE &state = D3D11State;
    // The cached binding of slot 0 is cleared when it is the sub target, so the cache never keeps
    // a pointer to the released view.
    if (state.RenderTargetViews[0] != nullptr && state.RenderTargetViews[0] == SB.Target) {
        state.RenderTargetViews[0] = nullptr;
        state.RenderTargetTextures[0] = nullptr;
        state.RenderTargetDescs[0] = {};
    }
    // Views go before the textures they were made from.
    D3D11_ReleaseAndClear(SB.View, &D3D11_ReleaseShaderResourceView);
    D3D11_ReleaseAndClear(SB.Target, &D3D11_ReleaseRenderTargetView);
    D3D11_ReleaseAndClear(SB.MultisampleTexture, &D3D11_ReleaseTexture2D);
    D3D11_ReleaseAndClear(SB.Texture, &D3D11_ReleaseTexture2D);
    return 0;
}

int Graphics_Backend_CopyToBackBuffer_D3D11()
{
    // On a copy, the sub back buffer is made only in full screen with a fit mode other than 0.
    if (!IsWindowedMode() && Graphics_Screen_GetFullScreenFitMode() != 0)
        Graphics_D3D11_SubBackBuffer_Create();
    return 0;
}

int Graphics_Backend_AfterSetDrawTarget_D3D11(int target)
{
    WinApi_EnsureLoaded();
    // Only target -4 starts the front-screen timer, and only when the timer function is available.
    if (target == -4 && WinApi.SetTimer != nullptr)
        WinApi.SetTimer(GetMainWindowHwnd(), kFrontScreenTimerId, kFrontScreenTimerMs,
                        Graphics_Backend_FrontScreenTimerProc_Win);
    return 0;
}

int Graphics_Backend_Present_D3D11()
{
    WinApi_EnsureLoaded();
    if (!D3D11Dev_IsValid())
        return -1;
    const WINDOW_SYSTEM_STATE &w = WindowState;
    // An inactive window showing its inactive-window image keeps showing it.
    if (!w.Active && w.HasBackImage && !w.InPaint && !w.PaintingBackground)
        return 0;
    const int windowed = IsWindowedMode();
    // In full screen with fit mode 2 the buffer is not made here, though a client size change
    // below still makes it.
    if (windowed || Graphics_Screen_GetFullScreenFitMode() != 2)
        Graphics_D3D11_SubBackBuffer_Create();
    Graphics_D3D11_Drain();
    GRAPHICS_D3D11_OUTPUTWINDOW &main = MainEntry();
    // A main window that no longer exists returns 0 with nothing presented.
    if (WinApi.IsWindow == nullptr || !WinApi.IsWindow(main.OutputWindow))
        return 0;
    const LONG clientWidth = w.ClientRect.right - w.ClientRect.left;
    const LONG clientHeight = w.ClientRect.bottom - w.ClientRect.top;
    // A zero width or height skips the resize. Otherwise any difference between the client size
    // and the back buffer size resizes the output window, with the sub back buffer made first.
    if (clientWidth != 0 && clientHeight != 0 &&
        (UINT(clientWidth) != main.BackBufferDesc.Width || UINT(clientHeight) != main.BackBufferDesc.Height)) {
        Graphics_D3D11_SubBackBuffer_Create();
        Graphics_D3D11_OutputWindow_Resize(D3D11MainOutputWindow, UINT(clientWidth), UINT(clientHeight));
    }
    // A resize that failed leaves the back buffer without its views: nothing to copy into.
    if (SB.Texture != nullptr && CopyToSwapChain(main) < 0)
        return -1;
    // Both layered modes update the window layer instead of presenting the swap chain.
    if (w.LayeredAlphaMode || w.LayeredColorKeyMode) {
        if (RefreshLayered() < 0)
            return -1;
    } else if (main.SwapChain != nullptr) {
        const int vsync = GraphicsScreenState.WaitForVSync;
        // Vsync on presents with sync interval 1; off presents with interval 0.
        if (DxgiSwap_Present(main.SwapChain, vsync ? 1 : 0, 0) < 0)
            return -1;
        // While minimised and running inactive with vsync on, an explicit vertical blank wait
        // follows the present.
        if (GetRunWhenInactive() && vsync && w.Minimized && main.Output != nullptr)
            DxgiOutput_WaitForVBlank(main.Output);
    }
    // The front end's draw settings are applied again after each successful present.
    Graphics_Backend_ReapplyDrawSettings_Win();
    return 0;
}

}  // namespace Nimbal
