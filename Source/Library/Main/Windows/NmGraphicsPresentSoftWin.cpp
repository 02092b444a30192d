// The present: the renderer's own, or in software mode the main screen image copied into the
// output window with one GDI call after the vertical blank.
#include "NmGraphicsPresentSoftWin.h"

#include "NmBaseImage.h"
#include "NmGraphics.h"
#include "NmGraphicsD3D9.h"
#include "NmWinAPI.h"
#include "NmWindow.h"
#include "Nimbal.h"

namespace Nimbal {

namespace {

// A BI_BITFIELDS header is followed by its three masks.
struct BITFIELDS_INFO
{
    BITMAPINFOHEADER Header;
    DWORD Masks[3];
};

// A see-through window takes the picture through the layered-window update.
int PresentLayered()
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    if (s.WaitForVSync)
        DDraw7_WaitVerticalBlank();
    // The draw target is pointed at the screen for the lock and restored afterwards, whether or
    // not the lock succeeded. The result is -1 only when the lock fails.
    const int savedTarget = d.DrawTargets[0], savedSurface = d.TargetSurface;
    const int savedWidth = d.TargetWidth, savedHeight = d.TargetHeight;
    d.DrawTargets[0] = -2;
    d.TargetSurface = 0;
    d.TargetWidth = s.Width;
    d.TargetHeight = s.Height;
    const RECT rect = {0, 0, s.Width, s.Height};
    BASEIMG image = {};
    int result = -1;
    if (Graphics_Screen_LockDrawTarget(&rect, &image, -2, 0, 0, 1, 0) == 0) {
        Window_RefreshLayeredFromBackBuffer(&image, nullptr, nullptr, 0, 0);
        Graphics_Screen_UnlockDrawTarget();
        result = 0;
    }
    d.DrawTargets[0] = savedTarget;
    d.TargetSurface = savedSurface;
    d.TargetWidth = savedWidth;
    d.TargetHeight = savedHeight;
    return result;
}

// Returns 0 on every path, including missing images and a missing output window or device context.
int PresentSoftware()
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    const WINDOW_SYSTEM_STATE &w = WindowState;
    // Nothing is presented unless both the main and the auxiliary screen images are valid.
    if (!MemImg_IsValid(&s.MainScreenImage) || !MemImg_IsValid(&s.AuxScreenImage))
        return 0;
    if (s.WaitForVSync)
        DDraw7_WaitVerticalBlank();
    // The layered path is taken only when both layered modes are set on the window.
    if (w.LayeredAlphaMode && w.LayeredColorKeyMode) {
        if (s.WaitForVSync)
            DDraw7_WaitVerticalBlank();
        return PresentLayered();
    }
    const MEMIMG &image = s.MainScreenImage;
    const COLORFORMAT &format = *image.Store->ColorFormat;
    // The header describes the image's own rows and masks, so no conversion is needed.
    BITFIELDS_INFO info = {};
    info.Header.biSize = sizeof(BITMAPINFOHEADER);
    // The DIB width is the pitch in pixels, so each DIB row spans one stored row: a pitch of 2560
    // at 4 bytes per pixel gives 640.
    info.Header.biWidth = image.Store->Pitch / format.BytesPerPixel;
    // A negative height makes the DIB top-down, which matches the image's row order.
    info.Header.biHeight = -s.Height;
    info.Header.biPlanes = 1;
    info.Header.biBitCount = format.BitsPerPixel;
    info.Header.biCompression = BI_BITFIELDS;
    info.Masks[0] = format.RedMask;
    info.Masks[1] = format.GreenMask;
    info.Masks[2] = format.BlueMask;

    SOFT_PRESENT_INPUT in = {};
    in.Width = s.Width;
    in.Height = s.Height;
    Window_GetScaleFactors(&in.ScaleX, &in.ScaleY);
    in.Toolbar = w.ToolbarExists;
    in.RectWidth = w.ClientRect.right - w.ClientRect.left;
    in.RectHeight = w.ClientRect.bottom - w.ClientRect.top;
    in.Emulate320x240 = s.Emulate320x240;
    in.Windowed = IsWindowedMode();
    // The fit rectangle is needed only in full screen without 320×240 emulation, and it is
    // refreshed just before being read.
    if (!in.Windowed && !in.Emulate320x240) {
        Graphics_Screen_UpdateFitRect();
        in.FitLeft = s.FitLeft;
        in.FitTop = s.FitTop;
        in.FitRight = s.FitRight;
        in.FitBottom = s.FitBottom;
    }
    const SOFT_PRESENT_PLAN plan = Graphics_Software_PlanPresent(in);

    // Without an output window GetDC would hand out the desktop's.
    HWND output = Window_GetOutputHwnd();
    if (output == nullptr)
        return 0;
    HDC dc = WinApi.GetDC(output);
    if (dc == nullptr)
        return 0;
    const auto *bitmap = reinterpret_cast<const BITMAPINFO *>(&info);
    if (plan.Kind == SOFT_PRESENT_COPY)
        WinApi.SetDIBitsToDevice(dc, plan.DestX, plan.DestY, DWORD(plan.DestWidth), DWORD(plan.DestHeight),
                                 plan.SrcX, plan.SrcY, 0, UINT(plan.DestHeight), image.Pixels, bitmap,
                                 DIB_RGB_COLORS);
    else
        WinApi.StretchDIBits(dc, plan.DestX, plan.DestY, plan.DestWidth, plan.DestHeight, plan.SrcX, plan.SrcY,
                             plan.SrcWidth, plan.SrcHeight, image.Pixels, bitmap, DIB_RGB_COLORS, SRCCOPY);
    WinApi.ReleaseDC(output, dc);
    return 0;
}

}  // namespace

SOFT_PRESENT_PLAN Graphics_Software_PlanPresent(const SOFT_PRESENT_INPUT &in)
{
    // The default plan stretches the whole main screen from the source origin.
    SOFT_PRESENT_PLAN plan = {SOFT_PRESENT_STRETCH, 0, 0, 0, 0, 0, 0, in.Width, in.Height};
    // The output size is the screen size times the scale, truncated: 640 × 1.5 gives 960.
    const int outWidth = int(in.Width * in.ScaleX);
    int outHeight = int(in.Height * in.ScaleY);
    int toolbarOffset = 0;
    // With a toolbar, the output height starts as the client height and the offset is the
    // difference. For example, a client height of 520 with a screen height of 480 gives an offset
    // of 40. The windowed path then subtracts the offset again: 520 − 40 = 480.
    if (in.Toolbar) {
        outHeight = in.RectHeight;
        toolbarOffset = outHeight - in.Height;
    }
    // Emulation stretches the 320×240 top-left region to 640×480 at the origin.
    if (in.Emulate320x240) {
        plan.DestWidth = 640;
        plan.DestHeight = 480;
        plan.SrcWidth = 320;
        plan.SrcHeight = 240;
    } else if (in.Windowed) {
        outHeight -= toolbarOffset;
        // An unscaled output equal to the screen size needs no stretch, so it is copied.
        if (outWidth == in.Width && outHeight == in.Height) {
            plan.Kind = SOFT_PRESENT_COPY;
            plan.DestWidth = outWidth;
            plan.DestHeight = outHeight;
        } else {
            // Centred in the client area.
            plan.DestX = (in.RectWidth - outWidth) / 2;
            plan.DestY = (in.RectHeight - outHeight) / 2;
            plan.DestWidth = outWidth;
            plan.DestHeight = outHeight;
        }
    } else {
        // Full screen draws into the fit rectangle computed by the caller.
        plan.DestX = in.FitLeft;
        plan.DestY = in.FitTop;
        plan.DestWidth = in.FitRight - in.FitLeft;
        plan.DestHeight = in.FitBottom - in.FitTop;
    }
    return plan;
}

int Graphics_Backend_Present_Win()
{
    WinApi_EnsureLoaded();
    // Hardware presents go through the active backend's table. A missing table or entry returns 0.
    if (GraphicsScreenState.HardwareInUse) {
        const GRAPHICS_BACKEND_TABLE *table = Graphics_Backend_GetTable(ActiveGraphicsBackend);
        return table != nullptr && table->Graphics_Backend_Present != nullptr ? table->Graphics_Backend_Present()
                                                                              : 0;
    }
    return PresentSoftware();
}

// Releases DirectDraw and stores the new size, depth and rate only when change is 1. It then
// applies the requested fit mode, recreates DirectDraw and measures the vertical blank again.
// Returns -1 when creation fails.
int Graphics_Software_RebuildSystem(int change, int width, int height, int colorBits, int rate)
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    DDraw7_Release();
    if (change == 1) {
        Graphics_Screen_StoreMainScreenSize(width, height);
        s.RefreshRate = rate;
        s.ColorBits = colorBits;
    }
    s.FullScreenFitMode = s.RequestedFitMode;
    if (DDraw7_Create() < 0)
        return -1;
    DDraw7_MeasureVBlankInterval();
    return 0;
}

}  // namespace Nimbal
