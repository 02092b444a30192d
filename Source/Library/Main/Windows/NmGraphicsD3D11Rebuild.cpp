// Direct3D 11 rebuild after device loss or for a new screen mode. No device is reset: the
// renderer ends completely, starts again from nothing, and the handles' device objects, the
// mask, the cached state, the graphs' pixels and the front end's draw settings are put back.
#include "NmGraphicsD3D11Target.h"

#include "NmInput.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmModel.h"
#include "Nimbal.h"

namespace Nimbal {

int32_t D3D11RebuildFailed;

void Graphics_Backend_OnActivate_D3D11()
{
    // Nothing else would ever make the device again after a failed rebuild.
    if (!D3D11Dev_IsValid() && D3D11RebuildFailed)
        Graphics_Screen_RestoreDevice();
}

int Graphics_Backend_RebuildSystem_D3D11(int mode, int width, int height, int colorBits, int rate)
{
    GRAPHICS_SCREEN_STATE &screen = GraphicsScreenState;
    GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;

    // Cleared while the rebuild runs, so that an activation during it starts no second one.
    D3D11RebuildFailed = 0;
    Graphics_Backend_ReleaseDevice_Win();
    if (mode == 1) {
        Graphics_Screen_StoreMainScreenSize(width, height);
        screen.RefreshRate = rate;
        screen.ColorBits = colorBits;
    } else {
        Input_Terminate();
        Input_Initialize();
    }
    screen.FullScreenFitMode = screen.RequestedFitMode;
    // Every later step needs the device; without one the caller has to know, and the next
    // activation tries again.
    if (Graphics_D3D11_Initialize() != 0) {
        Log_AddUtf16(L"Direct3D11 デバイスの再作成に失敗しました\n");
        D3D11RebuildFailed = 1;
        return -1;
    }
    Graphics_D3D11_HandleObjects_Create();
    Mask_RestoreSurfaces();

    // Binding draw target 0 again resets the camera and the draw area: a restore keeps the
    // program's, the projection's mode and source included.
    const MAT4D view = t.View, projection = t.Projection, viewport = t.Viewport;
    const MAT4D projectionSource = t.UserProjection;
    const int projectionMode = t.ProjectionMode;
    const RECT area = draw.DrawArea;

    BindRenderTargetSlot(0, draw.DrawTargets[0], draw.TargetSurfaces[0], 0);
    Graphics_D3D11_RestoreDeviceState();
    Graphics_Image_DeleteDeviceLostGraphs();
    RunGraphRestore();
    Graphics_D3D11_State_ReapplyAll();
    NMD_SetupAllVertexBuffers(0);
    draw.LightsChanged = 1;
    EnableLighting(draw.LightingOn ? 1 : 0);
    if (mode == 0) {
        SetDrawClipRect(area.left, area.top, area.right, area.bottom);
        SetMatrixWorldDouble(t.World);
        SetMatrixViewDouble(view);
        SetMatrixProjectionDouble(projection);
        t.ProjectionMode = projectionMode;
        t.UserProjection = projectionSource;
        SetMatrixViewportDouble(viewport);
    }
    const int slots = screen.RenderTargetCount < kDrawTargetSlots ? screen.RenderTargetCount : kDrawTargetSlots;
    for (int slot = 1; slot < slots; slot++)
        BindRenderTargetSlot(slot, draw.DrawTargets[slot], draw.TargetSurfaces[slot], 0);
    return 0;
}

}  // namespace Nimbal
