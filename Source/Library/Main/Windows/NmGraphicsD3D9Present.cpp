// Direct3D 9 presentation: the sub back buffer the renderer draws the screen into, its copy
// into the back buffer (1:1 in a window, scaled into the fit rectangle in full screen), the
// present through swap chain 0 with the window's destination rectangle, and the DirectDraw
// vertical-blank pacing.
#include "NmGraphicsD3D9.h"

#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsBackendWin.h"
#include "NmGraphicsHelpers.h"
#include "NmLog.h"
#include "NmModel.h"
#include "NmThread.h"
#include "NmTimer.h"
#include "NmWinAPI.h"
#include "NmWindow.h"
#include "Nimbal.h"

#include <cstdlib>

namespace Nimbal {

// The sub back buffer, created by Graphics_D3D9_SetupSubBackBuffer: a render-target texture and
// its level-0 surface without multisampling, or a plain render-target surface with no texture when
// multisampling is on or the texture cannot be made.
IDirect3DTexture9 *D3D9SubBackBufferTexture = nullptr;
IDirect3DSurface9 *D3D9SubBackBufferSurface = nullptr;
// Texture size, rounded up to a power of two when required, so it can exceed the screen; the
// scaled blit divides by it to get texture coordinates.
int D3D9SubBackBufferWidth = 0, D3D9SubBackBufferHeight = 0;
D3DFORMAT D3D9SubBackBufferFormat = D3DFMT_UNKNOWN;
// Presents left that still repaint the margins around a maximised window's picture.
int BorderRepaintCount = 0;

namespace {

constexpr int kBorderRepaints = 3;
// A measurement takes at most kVBlankSamples blanks and accepts an average only after
// kVBlankAgreeing intervals in a row agree.
constexpr int kVBlankSamples = 60;
constexpr int kVBlankAgreeing = 10;

uint64_t DirectDrawNow()
{
    return GetPerfCounterRaw();
}

// Without a DirectDraw object the wait returns at once.
void DirectDrawWaitBlank()
{
    if (D3D9Objects.DirectDraw != nullptr)
        D3D9Objects.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
}

void DirectDrawSleep(int milliseconds)
{
    Thread_SleepMs(milliseconds);
}

// The measuring and waiting functions take their clock as a parameter, so the same logic runs with
// any set of these four functions; this one uses the performance counter and DirectDraw.
const D3D9_VBLANK_CLOCK DirectDrawClock = {DirectDrawNow, System_MillisToPerfCount, DirectDrawWaitBlank,
                                           DirectDrawSleep};

// The part of the client area outside the picture, in the background colour or black.
void PaintBorders(HWND window, const RECT &picture)
{
    RECT client = {};
    // Nothing is painted when GetClientRect is unavailable or fails, or when the picture fills the
    // whole client area.
    if (WinApi.GetClientRect == nullptr || !WinApi.GetClientRect(window, &client))
        return;
    if (client.left == picture.left && client.top == picture.top && client.right == picture.right &&
        client.bottom == picture.bottom)
        return;
    HDC dc = WinApi.GetDC(window);
    if (dc == nullptr)
        return;
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // A brush is created only for an enabled background colour and deleted after use; the stock
    // black brush is never deleted.
    HBRUSH made = s.BackgroundColorEnabled
                      ? WinApi.CreateSolidBrush(RGB(s.BackgroundRed, s.BackgroundGreen, s.BackgroundBlue))
                      : nullptr;
    HBRUSH brush = made != nullptr ? made : static_cast<HBRUSH>(WinApi.GetStockObject(BLACK_BRUSH));
    // Top and bottom strips span the full width while the side strips span only the picture's
    // height, so corners are painted once; each strip is filled only when its edge differs.
    const RECT margins[4] = {
        {client.left, client.top, client.right, picture.top},
        {client.left, picture.bottom, client.right, client.bottom},
        {client.left, picture.top, picture.left, picture.bottom},
        {picture.right, picture.top, client.right, picture.bottom},
    };
    const bool differs[4] = {client.top != picture.top, client.bottom != picture.bottom,
                             client.left != picture.left, client.right != picture.right};
    for (int i = 0; i < 4; i++)
        if (differs[i])
            WinApi.FillRect(dc, &margins[i], brush);
    if (made != nullptr)
        WinApi.DeleteObject(made);
    WinApi.ReleaseDC(window, dc);
}

// A see-through window shows the back buffer through the layered-window update instead of a
// Direct3D present.
int PresentLayered()
{
    if (GraphicsScreenState.WaitForVSync)
        DDraw7_WaitVerticalBlank();
    GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    // Draw target 0 is pointed at -2 with mip 0 for the lock and put back afterwards whether or
    // not the lock succeeded.
    const int savedTarget = draw.DrawTargets[0], savedMip = draw.TargetMips[0];
    draw.DrawTargets[0] = -2;
    draw.TargetMips[0] = 0;
    const RECT rect = {0, 0, GraphicsScreenState.Width, GraphicsScreenState.Height};
    BASEIMG image = {};
    int result = -1;
    // Returns -1 when the lock fails, otherwise the result of the layered refresh.
    if (Graphics_Backend_LockTarget_D3D9(&rect, &image, -2, nullptr, 0, 0, 1, 0) == 0) {
        result = Window_RefreshLayeredFromBackBuffer(&image, nullptr, nullptr, 0, 0);
        Graphics_Backend_UnlockTarget_D3D9();
    }
    draw.DrawTargets[0] = savedTarget;
    draw.TargetMips[0] = savedMip;
    return result;
}

// What the scaled blit disturbs and RestoreTargets puts back: all render targets, the viewport and
// the stage-0 magnification and minification filters.
struct SAVED_TARGETS
{
    IDirect3DSurface9 *Targets[kD3D9MaxRenderTargets];
    D3DVIEWPORT9 Viewport;
    DWORD MagFilter, MinFilter;
};

// Values come from the cached D3D9State, not from the device.
SAVED_TARGETS SaveTargets()
{
    SAVED_TARGETS saved = {};
    for (int i = 0; i < kD3D9MaxRenderTargets; i++)
        saved.Targets[i] = D3D9State.RenderTargets[i];
    saved.Viewport = D3D9State.Viewport;
    saved.MagFilter = D3D9State.MagFilter[0];
    saved.MinFilter = D3D9State.MinFilter[0];
    return saved;
}

// Only the back buffer stays bound, at target 0.
void BindBackBufferAlone()
{
    Graphics_D3D9_State_SetRenderTarget(D3D9BackBufferSurface, 0);
    for (int i = 1; i < kD3D9MaxRenderTargets; i++)
        Graphics_D3D9_State_SetRenderTarget(nullptr, i);
}

void RestoreTargets(const SAVED_TARGETS &saved)
{
    for (int i = 0; i < kD3D9MaxRenderTargets; i++)
        Graphics_D3D9_State_SetRenderTarget(saved.Targets[i], i);
    D3D9Dev_SetSamplerState(0, D3DSAMP_MAGFILTER, saved.MagFilter);
    D3D9Dev_SetSamplerState(0, D3DSAMP_MINFILTER, saved.MinFilter);
    // Setting render target 0 makes Direct3D 9 reset the viewport to that target's full size, so
    // the cache may no longer match the device; ForceReapply is raised only for this call and then
    // restored.
    const int force = D3D9State.ForceReapply;
    D3D9State.ForceReapply = 1;
    Graphics_D3D9_State_SetViewport(&saved.Viewport);
    D3D9State.ForceReapply = force;
}

// Pre-transformed vertex for D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1: four position floats,
// one colour and one UV pair, seven four-byte values in all.
struct QUAD_VERTEX
{
    float X, Y, Z, Rhw;
    D3DCOLOR Color;
    float U, V;
};
static_assert(sizeof(QUAD_VERTEX) == 28);

}  // namespace

// ---- Present --------------------------------------------------------------------------------

D3DCOLOR Graphics_D3D9_BackgroundColor()
{
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // Each channel is masked to its low byte, so a value of 0x1FF becomes 0xFF instead of spilling
    // into the next channel.
    return D3DCOLOR_ARGB(s.BackgroundAlpha & 0xFF, s.BackgroundRed & 0xFF, s.BackgroundGreen & 0xFF,
                         s.BackgroundBlue & 0xFF);
}

int Graphics_Backend_Present_D3D9()
{
    // An inactive window showing its inactive-window image keeps showing it; only the
    // painter of that image presents.
    if (!WindowState.Active && WindowState.HasBackImage && !WindowState.InPaint && !WindowState.PaintingBackground)
        return 0;
    // The sub back buffer is created here if it does not exist yet, before the device present.
    Graphics_D3D9_SetupSubBackBuffer();
    return D3D9Dev_Present();
}

int Graphics_Backend_CopyToBackBuffer_D3D9()
{
    return 0;
}

RECT Graphics_D3D9_PresentDestRect(const D3D9_PRESENT_LAYOUT &in)
{
    // The size is the main screen size times the window scale factors; without the cases below the
    // picture sits at the client origin.
    const int scaledWidth = int(in.MainWidth * in.ScaleX), scaledHeight = int(in.MainHeight * in.ScaleY);
    RECT rect = {0, 0, scaledWidth, scaledHeight};
    if (in.Maximized && !in.SizeOverride) {
        // Centred in the maximised client area; an edge within a pixel of the client's edge
        // goes onto it, so no one-pixel seam of old contents shows.
        const RECT &c = in.MaximizedClient;
        // Example: a client area 0 to 1920 wide with requested width 640 at scale 2 gives x0 =
        // (1920 - 1280 - 0) / 2 = 320.
        const int x0 = (c.right - int(in.RequestedWidth * in.ScaleX) - c.left) / 2;
        const int y0 = (c.bottom - int(in.RequestedHeight * in.ScaleY) - c.top) / 2;
        rect = {x0, y0, scaledWidth + x0, scaledHeight + y0};
        // Example: an x0 of 1 against a client left of 0 moves the left edge to 0.
        if (std::abs(rect.left - c.left) <= 1)
            rect.left = c.left;
        if (std::abs(rect.right - c.right) <= 1)
            rect.right = c.right;
        if (std::abs(rect.top - c.top) <= 1)
            rect.top = c.top;
        if (std::abs(rect.bottom - c.bottom) <= 1)
            rect.bottom = c.bottom;
    }
    // With a toolbar the picture is aligned to the bottom of the client area, or placed just below
    // the toolbar strip under a size override; horizontal placement stays as computed above.
    if (in.Toolbar) {
        if (!in.SizeOverride) {
            rect.bottom = in.ClientHeight;
            rect.top = in.ClientHeight - scaledHeight;
        } else {
            rect.top = in.ToolbarHeight;
            rect.bottom = scaledHeight + rect.top;
        }
    }
    return rect;
}

int D3D9Dev_Present()
{
    WinApi_EnsureLoaded();
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    WINDOW_SYSTEM_STATE &w = WindowState;
    // A size override is either the current or a requested client size; it turns off centring and
    // border painting.
    const int sizeOverride = w.UseCurrentClientSize || w.RequestedClientSize;
    D3D9_PRESENT_LAYOUT layout = {};
    Window_GetScaleFactors(&layout.ScaleX, &layout.ScaleY);
    layout.RequestedWidth = s.Width;
    layout.RequestedHeight = s.Height;
    GetMainScreenSize(&layout.MainWidth, &layout.MainHeight);
    layout.Maximized = w.Maximized;
    layout.SizeOverride = sizeOverride;
    layout.MaximizedClient = w.SavedClientRect;
    layout.Toolbar = w.ToolbarExists;
    layout.ToolbarHeight = Window_GetToolbarStripHeight();
    layout.ClientHeight = w.ClientRect.bottom - w.ClientRect.top;
    RECT source = {0, 0, s.Width, s.Height};
    RECT destination = Graphics_D3D9_PresentDestRect(layout);

    // Queued vertices and deferred draws are sent and the scene is ended before anything is copied
    // or presented.
    Graphics_Backend_FlushVertices_D3D9(0);
    NMD_FlushDeferredDraw();
    Graphics_D3D9_Scene_End();

    // A layered window returns here, skipping the sub back buffer copy and the swap chain.
    if (w.LayeredAlphaMode || w.LayeredColorKeyMode)
        return PresentLayered();

    // Only the top-left 320x240 of the picture is presented, doubled to 640x480 and then scaled by
    // the window factors.
    if (s.Emulate320x240) {
        source = {0, 0, 320, 240};
        destination = {0, 0, int(640 * layout.ScaleX), int(480 * layout.ScaleY)};
    }
    if (D3D9SubBackBufferSurface != nullptr) {
        const RECT screen = {0, 0, s.Width, s.Height};
        // A failure in either copy path is logged and returns -1 before anything is presented.
        if (IsWindowedMode()) {
            const HRESULT hr =
                D3D9Dev_StretchRect(D3D9SubBackBufferSurface, &screen, D3D9BackBufferSurface, nullptr, D3DTEXF_NONE);
            if (hr != D3D_OK) {
                Log_FormatUtf16(L"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x", unsigned(hr));
                return -1;
            }
        } else if (D3D9Dev_BlitSubBackBufferScaled(&screen) < 0) {
            Log_FormatUtf16(L"サブバックバッファの内容をバックバッファへ転送する処理が失敗しました");
            return -1;
        }
    }
    // Without a swap chain nothing is presented, yet the call still returns 0.
    if (D3D9Objects.SwapChain == nullptr)
        return 0;

    // A minimised window skips the present entirely.
    if (!w.Minimized) {
        HWND output = Window_GetOutputHwnd();
        if (IsWindowedMode()) {
            // The windowed present passes the source and destination rectangles; the full-screen
            // present below passes null rectangles, so the whole back buffer goes to the output.
            if (D3D9SwapChain_Present(D3D9Objects.SwapChain, &source, &destination, output, nullptr, 0) != D3D_OK)
                return -1;
            if (!w.ToolbarExists && w.Maximized && !sizeOverride) {
                // After a paint message the margins are painted for a few presents, then left.
                int count = BorderRepaintCount;
                if (w.Painted) {
                    w.Painted = 0;
                    count = kBorderRepaints;
                }
                if (count >= 1) {
                    BorderRepaintCount = count - 1;
                    PaintBorders(output, destination);
                }
            }
        } else if (D3D9SwapChain_Present(D3D9Objects.SwapChain, nullptr, nullptr, output, nullptr, 0) != D3D_OK) {
            return -1;
        }
    }
    // A minimised window that keeps running while inactive still waits for the vertical blank when
    // vsync is on, as its present was skipped.
    if (GetRunWhenInactive() && s.WaitForVSync && w.Minimized)
        DDraw7_WaitVerticalBlank();
    return 0;
}

int D3D9Dev_BlitSubBackBufferScaled(const RECT *source)
{
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // The fit rectangle is refreshed first; when it covers the whole back buffer, no clear is
    // needed because the stretch or quad writes every pixel.
    Graphics_Screen_UpdateFitRect();
    const RECT fit = {s.FitLeft, s.FitTop, s.FitRight, s.FitBottom};
    const SAVED_TARGETS saved = SaveTargets();
    D3DSURFACE_DESC back = {};
    D3D9Surf_GetDesc(D3D9BackBufferSurface, &back);
    const bool coversBackBuffer =
        UINT(fit.right - fit.left) == back.Width && UINT(fit.bottom - fit.top) == back.Height;

    // Multisampled path: the sub back buffer is only a surface, so it is stretched into the fit
    // rectangle.
    if (D3D9SubBackBufferTexture == nullptr) {
        // A multisampled sub back buffer has no texture to draw from: stretch it.
        if (!coversBackBuffer) {
            BindBackBufferAlone();
            D3D9Dev_Clear(0, nullptr, D3DCLEAR_TARGET, Graphics_D3D9_BackgroundColor(), 1.0f, 0);
            RestoreTargets(saved);
        }
        // Linear filtering is used when the companion emulation value is not 1 and the device can
        // magnify linearly in StretchRect; otherwise point filtering is used.
        const bool linear = s.Emulate320x240Companion != 1 &&
                            (D3D9DeviceCaps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR) != 0;
        const HRESULT hr = D3D9Dev_StretchRect(D3D9SubBackBufferSurface, source, D3D9BackBufferSurface, &fit,
                                               linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
        if (hr != D3D_OK) {
            Log_FormatUtf16(L"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x", unsigned(hr));
            return -1;
        }
        return 0;
    }

    BindBackBufferAlone();
    if (!coversBackBuffer)
        D3D9Dev_Clear(0, nullptr, D3DCLEAR_TARGET, Graphics_D3D9_BackgroundColor(), 1.0f, 0);
    Graphics_D3D9_Scene_Begin();
    // Point filtering for companion value 1, linear otherwise, on both magnification and
    // minification.
    const DWORD filter = s.Emulate320x240Companion == 1 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    D3D9Dev_SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    D3D9Dev_SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    // Depth testing is switched off for the quad and restored from savedDepth at the end.
    const int savedDepth = D3D9State.DepthEnable;
    Graphics_D3D9_State_SetDepthEnable(0);
    Graphics_D3D9_State_ClearVertexShader(0);
    Graphics_D3D9_State_ClearPixelShader(0);
    // The quad comes from memory through DrawPrimitiveUP, which leaves stream 0 and the index
    // buffer unbound, so the cache is set to null to match.
    Graphics_D3D9_State_SetVertexBuffer(nullptr, 0);
    Graphics_D3D9_State_SetIndexBuffer(nullptr);

    // The alpha function is set to never; stage 0 binds the sub back buffer texture with
    // select-arg-1 operations and stage 1 disables any later stages.
    GRAPHICS_D3D9_BLEND_DESC blend = {};
    blend.AlphaFunc = D3DCMP_NEVER;
    blend.SrcBlend = blend.DestBlend = blend.BlendOp = -1;
    blend.SrcBlendAlpha = blend.DestBlendAlpha = blend.BlendOpAlpha = -1;
    blend.StageCount = 2;
    blend.Stages[0] = {uint64_t(reinterpret_cast<uintptr_t>(D3D9SubBackBufferTexture)), 0, -1, D3DTA_CURRENT, -1,
                       D3DTOP_SELECTARG1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1, 0};
    blend.Stages[1] = {0, 0, -1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
                       D3DTOP_DISABLE, 0};
    Graphics_D3D9_State_SetCustomBlend(&blend, 0, 0, 0);

    Graphics_D3D9_State_SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    // UVs divide by the texture size, not the screen size, so a padded texture samples only its
    // used part: a 640x480 screen in a 1024x512 texture gives u1 = 0.625 and v1 = 0.9375.
    const float wt = float(D3D9SubBackBufferWidth), ht = float(D3D9SubBackBufferHeight);
    // The half-pixel shift lines texel centres up with pixel centres for pre-transformed Direct3D
    // 9 vertices.
    const float left = float(fit.left) - 0.5f, top = float(fit.top) - 0.5f;
    const float right = float(fit.right) - 0.5f, bottom = float(fit.bottom) - 0.5f;
    const float u0 = float(source->left) / wt, v0 = float(source->top) / ht;
    const float u1 = float(source->right) / wt, v1 = float(source->bottom) / ht;
    // Top-left, top-right, bottom-left, bottom-right makes two triangles as a strip.
    const QUAD_VERTEX quad[4] = {
        {left, top, 0.0f, 1.0f, 0xFFFFFFFF, u0, v0},
        {right, top, 0.0f, 1.0f, 0xFFFFFFFF, u1, v0},
        {left, bottom, 0.0f, 1.0f, 0xFFFFFFFF, u0, v1},
        {right, bottom, 0.0f, 1.0f, 0xFFFFFFFF, u1, v1},
    };
    D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(QUAD_VERTEX));
    Graphics_D3D9_Scene_End();
    RestoreTargets(saved);
    Graphics_D3D9_State_SetDepthEnable(savedDepth);
    return 0;
}

int Graphics_D3D9_SetupSubBackBuffer()
{
    // An existing surface, not the texture, marks the sub back buffer as already created.
    if (D3D9SubBackBufferSurface != nullptr)
        return 0;
    if (!D3D9Dev_IsValid())
        return -1;
    Graphics_Backend_FlushVertices_D3D9(0);
    NMD_FlushDeferredDraw();
    Graphics_D3D9_Scene_End();

    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    // A texture left over without its surface is released before a new one is made.
    if (D3D9SubBackBufferTexture != nullptr) {
        ComObject_Release(D3D9SubBackBufferTexture);
        D3D9SubBackBufferTexture = nullptr;
    }
    if (s.MultiSampleType == 0 && s.MultiSampleQuality == 0) {
        D3D9SubBackBufferWidth = s.TexturePow2Required ? NextPow2(s.Width) : s.Width;
        D3D9SubBackBufferHeight = s.TexturePow2Required ? NextPow2(s.Height) : s.Height;
        D3D9SubBackBufferFormat = D3D9BackBufferFormat;
        if (D3D9Dev_CreateTexture(UINT(D3D9SubBackBufferWidth), UINT(D3D9SubBackBufferHeight), 1,
                                  D3DUSAGE_RENDERTARGET, D3D9SubBackBufferFormat, D3DPOOL_DEFAULT,
                                  &D3D9SubBackBufferTexture, nullptr) != D3D_OK) {
            // A failed texture is only logged; the code then falls through to a plain render
            // target below.
            D3D9SubBackBufferTexture = nullptr;
            Log_FormatUtf16(L"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                            int(D3D9SubBackBufferFormat), D3D9SubBackBufferWidth, D3D9SubBackBufferHeight);
        } else if (D3D9Tex_GetSurfaceLevel(D3D9SubBackBufferTexture, 0, &D3D9SubBackBufferSurface) != D3D_OK) {
            D3D9SubBackBufferSurface = nullptr;
            Log_AddUtf16(L"サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
            return -1;
        }
    }
    // Reached with no surface when multisampling is on or the texture could not be made; the plain
    // render target has no texture, so the scaled blit takes its StretchRect path.
    if (D3D9SubBackBufferSurface == nullptr &&
        D3D9Dev_CreateRenderTarget(UINT(s.Width), UINT(s.Height), D3D9BackBufferFormat,
                                   D3DMULTISAMPLE_TYPE(s.MultiSampleType), DWORD(s.MultiSampleQuality), FALSE,
                                   &D3D9SubBackBufferSurface, nullptr) < 0) {
        D3D9SubBackBufferSurface = nullptr;
        Log_AddUtf16(L"サブバックバッファの作成に失敗しました\n");
        return -1;
    }
    // The back buffer's current contents are copied into the new sub back buffer, then the back
    // buffer is filled with zero.
    D3D9Dev_StretchRect(D3D9BackBufferSurface, nullptr, D3D9SubBackBufferSurface, nullptr, D3DTEXF_NONE);
    D3D9Dev_ColorFill(D3D9BackBufferSurface, nullptr, 0);
    // Under ForceReapply the new surface is bound as render target 0 and the flag is cleared.
    if (D3D9State.ForceReapply) {
        Graphics_D3D9_State_SetRenderTarget(D3D9SubBackBufferSurface, 0);
        D3D9State.ForceReapply = 0;
    }
    return 0;
}

int Graphics_D3D9_Scene_End()
{
    // Returns 0 when the Direct3D object is invalid, 1 when no scene is open or the device is
    // invalid, and otherwise the EndScene result.
    if (!D3D9Obj_IsValid())
        return 0;
    if (!D3D9InScene || !D3D9Dev_IsValid())
        return 1;
    const HRESULT hr = D3D9Dev_EndScene();
    // The in-scene flag is cleared even when EndScene fails.
    D3D9InScene = 0;
    return int(hr);
}

int Graphics_D3D9_StartFrontScreenTimer(int flag)
{
    WinApi_EnsureLoaded();
    // The timer starts only for a non-zero flag and a loaded SetTimer; the result is 0 either way.
    if (flag && WinApi.SetTimer != nullptr)
        WinApi.SetTimer(GetMainWindowHwnd(), kFrontScreenTimerId, kFrontScreenTimerMs,
                        Graphics_Backend_FrontScreenTimerProc_Win);
    return 0;
}

// ---- DirectDraw and the vertical blank ------------------------------------------------------

int DDraw7_Make(IDirectDraw7 **out)
{
    // The DirectDraw 7 object and its interface, asked for by id.
    static const GUID ClsidDirectDraw7 = {0x3C305196, 0x50DB, 0x11D3, {0x9C, 0xFE, 0x00, 0xC0, 0x4F, 0xD9, 0x30, 0xC5}};
    static const GUID IidDirectDraw7 = {0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
    // Clearing *out before any failure return means every failed call leaves it null.
    WinApi_EnsureLoaded();
    *out = nullptr;
    IDirectDraw7 *directDraw = nullptr;
    if (WinApi.CoCreateInstance == nullptr ||
        WinApi.CoCreateInstance(ClsidDirectDraw7, nullptr, CLSCTX_ALL, IidDirectDraw7,
                                reinterpret_cast<void **>(&directDraw)) != S_OK ||
        directDraw == nullptr)
        return kDirectDrawNotMade;
    // A failed Initialize releases the object before returning.
    if (directDraw->Initialize(nullptr) != DD_OK) {
        directDraw->Release();
        return kDirectDrawNotInitialised;
    }
    // The object only waits for the vertical blank, which needs no window; the normal level
    // allows none. Bound to the main window, Wine's DirectDraw keeps a presenter of its own
    // on it that fights the Direct3D device over the window's pixel format: every present
    // then re-exposes the window, and a paint that presents the back buffer never ends.
    directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    *out = directDraw;
    return 0;
}

int DDraw7_Create()
{
    WinApi_EnsureLoaded();
    // Any previous object and early interval are dropped first.
    DDraw7_Release();
    Log_AddUtf16(L"DirectDraw オブジェクトの取得を行います....  ");
    // The object begun as the engine started, or made here when there is none.
    IDirectDraw7 *directDraw = Graphics_D3D9_TakeEarlyDirectDraw();
    // made is 0 when an early object was taken, so only a newly made object can fail.
    const int made = directDraw != nullptr ? 0 : DDraw7_Make(&directDraw);
    if (made == kDirectDrawNotMade)
        return Log_AddUtf16WithError(kDirectDrawNotMade, L"オブジェクトの取得に失敗しました\n");
    Log_AddUtf16(L"成功\n");
    Log_AddUtf16(L"引き続き初期化処理... ");
    if (made == kDirectDrawNotInitialised)
        return Log_AddUtf16WithError(kDirectDrawNotInitialised, L"DirectDrawオブジェクトの初期化に失敗しました\n");
    Log_AddUtf16(L"初期化に成功しました\n");
    // Desktop composition is switched off when the setting is 2.
    if (GraphicsScreenState.DesktopCompositionSetting == 2)
        SetDesktopCompositionEnabled(0);
    // The object is stored only after both steps succeed.
    D3D9Objects.DirectDraw = directDraw;
    return 0;
}

int DDraw7_Release()
{
    // The early interval is dropped even when no object exists.
    Graphics_D3D9_DropEarlyVBlankInterval();
    if (D3D9Objects.DirectDraw != nullptr) {
        D3D9Objects.DirectDraw->Release();
        D3D9Objects.DirectDraw = nullptr;
    }
    return 0;
}

void *Graphics_Backend_GetDirectDraw7_D3D9()
{
    return D3D9Objects.DirectDraw;
}

int64_t Graphics_D3D9_MeasureVBlank(const D3D9_VBLANK_CLOCK &clock)
{
    // Returns the blank interval in clock ticks, the mean of ten intervals in a row that each lie
    // within one millisecond of the one before, or -1 if sixty samples pass without such a run; at
    // a 10 MHz counter and 60 Hz, intervals near 166,667 ticks agree within 10,000.
    const int64_t tolerance = int64_t(clock.MillisToTicks(1));
    clock.WaitBlank();
    uint64_t previous = clock.Now();
    int64_t lastDifference = 0, sum = 0, interval = -1;
    int run = 0;
    for (int i = 0; i < kVBlankSamples && run < kVBlankAgreeing; i++) {
        clock.WaitBlank();
        const uint64_t now = clock.Now();
        const int64_t difference = int64_t(now - previous);
        // The first difference is compared against zero, so it starts a run only if it is itself
        // under the tolerance.
        if (std::llabs(difference - lastDifference) < tolerance) {
            sum += difference;
            run++;
        } else {
            sum = 0;
            run = 0;
        }
        previous = now;
        lastDifference = difference;
        if (run == kVBlankAgreeing)
            interval = sum / run;
        clock.Sleep(5);
    }
    return interval;
}

uint64_t Graphics_D3D9_WaitVBlank(const D3D9_VBLANK_CLOCK &clock, int64_t interval, uint64_t lastBlank)
{
    // The blocking wait should be short: sleep until shortly before the blank is due. An
    // interval below the margin would make the lead negative, and the unsigned comparison
    // below would then never be satisfied.
    int64_t lead = interval >= 0 ? interval - int64_t(clock.MillisToTicks(3)) : int64_t(clock.MillisToTicks(4));
    // Example: an interval of 166,667 ticks at 10 MHz gives a lead of 136,667, about 13.7 ms;
    // without an interval the lead is 4 ms.
    if (lead < 0)
        lead = 0;
    // Once the lead has passed since the last blank, the code blocks on the blank at once;
    // otherwise it sleeps 1 ms at a time until then.
    if (clock.Now() - lastBlank >= uint64_t(lead)) {
        clock.WaitBlank();
        const uint64_t blank = clock.Now();
        clock.Sleep(0);
        return blank;
    }
    clock.Sleep(0);
    while (clock.Now() - lastBlank < uint64_t(lead))
        clock.Sleep(1);
    clock.WaitBlank();
    // The returned time becomes lastBlank for the next wait.
    return clock.Now();
}

int DDraw7_MeasureVBlankInterval()
{
    D3D9Objects.VBlankInterval = -1;
    // The measurement begun with the object as the engine started, or one made here.
    int64_t early = -1;
    // The interval measured at startup is preferred; with neither it nor an object the interval
    // stays -1, so later waits use the 4 ms lead.
    if (Graphics_D3D9_TakeEarlyVBlankInterval(&early))
        D3D9Objects.VBlankInterval = early;
    else if (D3D9Objects.DirectDraw != nullptr)
        D3D9Objects.VBlankInterval = Graphics_D3D9_MeasureVBlank(DirectDrawClock);
    // A first wait records LastVBlankTime so the next wait has a reference point.
    DDraw7_WaitVerticalBlank();
    return 0;
}

void DDraw7_WaitVerticalBlank()
{
    // Without a DirectDraw object there is no wait and LastVBlankTime stays as it was.
    if (D3D9Objects.DirectDraw == nullptr)
        return;
    WinApi_EnsureLoaded();
    D3D9Objects.LastVBlankTime =
        int64_t(Graphics_D3D9_WaitVBlank(DirectDrawClock, D3D9Objects.VBlankInterval,
                                         uint64_t(D3D9Objects.LastVBlankTime)));
}

}  // namespace Nimbal
