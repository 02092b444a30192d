// What programmable drawing reads from and draws into: the sixteen shader texture slots and
// the render-target slots beside the draw target.
#include "NmGraphics.h"

#include "NmMovie.h"

namespace Nimbal {

int BindShaderTexture(int slot, int handle)
{
    // Slots below the range are refused as those above are: there is no slot to write.
    if (slot < 0 || slot >= kShaderTextureSlots)
        return -1;
    if (handle != -1 && Graphics_Image_LookupGraph(handle, 0) == nullptr &&
        Graphics_ShadowMap_LookupHandle(handle, 0) == nullptr)
        return -1;
    GraphicsDrawState.ShaderTextures[slot] = handle == -1 ? 0 : handle;
    return 0;
}

void Graphics_DrawState_UpdateTextureMovies()
{
    for (const int handle : GraphicsDrawState.ShaderTextures) {
        if (handle == 0)
            continue;
        const GRAPH_DATA *graph = Graphics_Image_LookupGraph(handle, 0);
        if (graph != nullptr && graph->TexSet != nullptr && graph->TexSet->MovieHandle > 0)
            Movie_Update(graph->TexSet->MovieHandle, 0);
    }
}

int BindRenderTargetSlot(int slot, int target, int surface, int mip)
{
    GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    const int count = GraphicsScreenState.RenderTargetCount < kDrawTargetSlots ? GraphicsScreenState.RenderTargetCount
                                                                               : kDrawTargetSlots;
    if (slot < 0 || slot >= count)
        return -1;
    if (slot == 0 && surface == 0 && mip == 0)
        return SetDrawTarget(target);
    if (!GraphicsScreenState.HardwareInUse)
        return -1;
    // A surface or level the target does not have has no view on the device to bind.
    const GRAPH_DATA *graph = Graphics_Image_LookupGraph(target, 0);
    if (graph != nullptr ? !Graphics_Image_HasTargetLevel(graph, surface, mip) : surface != 0 || mip != 0)
        return -1;
    int width = 0, height = 0;
    // A new draw target must have a size before anything is changed for it.
    if (slot == 0) {
        if (QueryImageSize(target, &width, &height) != 0)
            return -1;
        Graphics_Image_MipLevelSize(width, height, mip, &width, &height);
    }
    const int previous = d.DrawTargets[0];
    d.DrawTargets[slot] = target;
    d.TargetSurfaces[slot] = surface;
    d.TargetMips[slot] = mip;
    if (slot == 0) {
        d.TargetSurface = surface;
        d.TargetMip = mip;
        d.TargetWidth = width;
        d.TargetHeight = height;
    }
    Graphics_Backend_RefreshTargetState_Win();
    if (Graphics_Backend_SetRenderTargetSlot_Win(slot, target, surface, mip) < 0)
        return -1;
    if (slot == 0)
        Graphics_Camera_ResetForDrawTarget(previous);
    return 0;
}

}  // namespace Nimbal
