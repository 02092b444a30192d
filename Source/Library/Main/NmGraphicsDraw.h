// The frame every 2D drawing call shares: the checks before a draw, and the mask screen and
// the blend mode 3 emulation around it.
#pragma once

#include "NmGraphics.h"
#include "NmMask.h"

namespace Nimbal {

struct DRAW_FRAME
{
    GRAPH_DATA *Graph;              // null for untextured draws
    GRAPH_DATA *Blend;              // the blend graph, or null
    int HardwareGraph;              // the graph's pixels are device textures
};

// The checks before a graph draw: empty draw area (0, nothing to draw), inactive wait, graph
// and blend graph with their pending loads (-1 on failure), movie frame, 2D mode. 1: draw.
int Graphics_Draw_BeginGraph(int handle, DRAW_FRAME *frame);
// The same for draws without a graph.
int Graphics_Draw_BeginPlain();
// The rectangle with each edge kept inside the draw area.
RECT Graphics_Draw_ClampToDrawArea(const RECT &rect);
// What software drawing draws into (null before the screens exist), and the blend image.
MEMIMG *Graphics_Draw_SoftwareTarget();
const MEMIMG *Graphics_Draw_SoftwareBlend(const DRAW_FRAME &frame);

// Runs draw directly, or between the mask screen's and the emulation's passes over the
// affected rectangle (clamped to the draw area) when either is needed. emulatable: the draw
// goes to the device, which blend mode 3 is emulated for when it cannot subtract.
template <typename Draw>
int Graphics_Draw_Framed(int emulatable, const RECT &affected, Draw draw)
{
    const bool emulate = emulatable && GraphicsDrawState.BlendMode == 3 && !GraphicsScreenState.SubtractBlendSupported;
    const bool mask = MaskScreenState.Effective != 0;
    if (!emulate && !mask)
        return draw();
    const RECT rect = Graphics_Draw_ClampToDrawArea(affected);
    if (mask)
        Mask_PrepareDraw(&rect);
    if (emulate)
        Graphics_DrawState_EmulatedBlendPrePass(&rect);
    const int result = draw();
    if (emulate)
        Graphics_DrawState_EmulatedBlendPostPass(&rect);
    if (mask)
        Mask_FinishDraw(&rect);
    return result;
}

}  // namespace Nimbal
