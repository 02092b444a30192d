// The frame of a hardware renderer's rebuild after device loss or for a new screen mode: the
// renderer ends, the screen settings change, the device is made again through the start-up
// path, and the front end's handles, mask, graphs, draw targets, camera and draw area are put
// back around the renderer's own steps.
#include "NmGraphics.h"

#include "NmInput.h"
#include "NmLog.h"
#include "NmMask.h"
#include "NmMemImg.h"
#include "NmModel.h"
#include "Nimbal.h"

namespace Nimbal {

int Graphics_Screen_RebuildSystem(const GRAPHICS_REBUILD_STEPS &steps, int mode, int width, int height,
                                  int colorBits, int rate)
{
    GRAPHICS_SCREEN_STATE &screen = GraphicsScreenState;
    GRAPHICS_DRAW_STATE &draw = GraphicsDrawState;
    GRAPHICS_TRANSFORM_STATE &t = GraphicsTransformState;

    // Cleared while the rebuild runs, so that an activation during the device creation does not
    // start a second rebuild inside this one.
    *steps.Failed = 0;
    Graphics_Backend_ReleaseDevice_Win();
    if (mode == 1) {
        Graphics_Screen_StoreMainScreenSize(width, height);
        screen.ColorBits = colorBits;
        screen.RefreshRate = rate;
        if (steps.SetImageColorType)
            MemImg_SetDefaultColorType(colorBits == 32 ? MEMIMG_COLOR_X8R8G8B8 : MEMIMG_COLOR_R5G6B5);
    } else {
        Input_Terminate();
        Input_Initialize();
    }
    screen.FullScreenFitMode = screen.RequestedFitMode;

    // Every later step needs the device: without one nothing could be drawn or presented, the
    // caller has to know, and the next activation tries again.
    if (steps.Initialize() != 0) {
        Log_AddUtf16(steps.FailureLine);
        *steps.Failed = 1;
        return -1;
    }
    steps.RecreateObjects();
    Mask_RestoreSurfaces();

    // Binding draw target 0 again resets the camera, the world matrix and the draw area: a
    // restore keeps the program's. The projection's mode and source are kept too, so that a
    // camera built from a field of view still follows the target's size afterwards.
    const MAT4D world = t.World, view = t.View, projection = t.Projection, viewport = t.Viewport;
    const MAT4D projectionSource = t.UserProjection;
    const int projectionMode = t.ProjectionMode;
    const RECT area = draw.DrawArea;

    auto mip = [&](int slot) { return steps.KeepTargetMips ? draw.TargetMips[slot] : 0; };
    BindRenderTargetSlot(0, draw.DrawTargets[0], draw.TargetSurfaces[0], mip(0));
    steps.RestoreDeviceState();
    Graphics_Image_DeleteDeviceLostGraphs();
    RunGraphRestore();
    steps.ReapplyState();
    NMD_SetupAllVertexBuffers(0);
    // The new device holds no light: the next application sends every light again.
    draw.LightsChanged = 1;
    LightTable.ForceAll = 1;
    if (steps.ReapplyLighting)
        EnableLighting(draw.LightingOn ? 1 : 0);
    if (mode == 0) {
        SetDrawClipRect(area.left, area.top, area.right, area.bottom);
        SetMatrixWorldDouble(world);
        SetMatrixViewDouble(view);
        SetMatrixProjectionDouble(projection);
        t.ProjectionMode = projectionMode;
        t.UserProjection = projectionSource;
        SetMatrixViewportDouble(viewport);
    }
    const int slots = screen.RenderTargetCount < kDrawTargetSlots ? screen.RenderTargetCount : kDrawTargetSlots;
    for (int slot = 1; slot < slots; slot++)
        BindRenderTargetSlot(slot, draw.DrawTargets[slot], draw.TargetSurfaces[slot], mip(slot));
    return 0;
}

}  // namespace Nimbal
