// Untextured and caller-made draws: rectangles, discs and rings (with the ring's span table),
// caller vertices, the clear of the draw target, the explicit flush, and the work buffers the
// draws share.
#include "NmGraphicsDraw.h"

#include "NmCommon.h"
#include "NmGraphicsCircle.h"
#include "NmGraphicsHelpers.h"
#include "NmMemory.h"
#include "NmModel.h"
#include "NmSystem.h"
#include "Nimbal.h"

#include <algorithm>

namespace Nimbal {

GRAPHICS_DRAW_WORK GraphicsDrawWork;

namespace {

// A software primitive draw into the current target; nowhere to draw is a failure.
template <typename Draw>
int SoftwarePrimitive(Draw draw)
{
    MEMIMG *target = Graphics_Draw_SoftwareTarget();
    return target != nullptr ? draw(target) : -1;
}

}  // namespace

// ---- Work buffers ---------------------------------------------------------------------------

int Graphics_Draw_ReserveWorkBuffer(int slot, uint32_t size)
{
    if (slot < 0 || slot > 2)
        return -1;
    if (GraphicsDrawWork.Capacity[slot] >= size)
        return 0;
    void *grown = NM_REALLOC(GraphicsDrawWork.Buffers[slot], size);
    if (grown == nullptr)
        return -1;
    GraphicsDrawWork.Buffers[slot] = grown;
    GraphicsDrawWork.Capacity[slot] = size;
    return 0;
}

void Graphics_Draw_FreeWorkBuffers()
{
    for (int slot = 0; slot < 3; slot++) {
        NM_FREE(GraphicsDrawWork.Buffers[slot]);
        GraphicsDrawWork.Buffers[slot] = nullptr;
        GraphicsDrawWork.Capacity[slot] = 0;
    }
    NM_FREE(GraphicsDrawWork.Vertices);
    GraphicsDrawWork.Vertices = nullptr;
    GraphicsDrawWork.VertexCapacity = 0;
}

// ---- Rectangles -----------------------------------------------------------------------------

namespace {

template <typename Hardware, typename Software>
int DrawRect(int x1, int y1, int x2, int y2, Hardware hardware, Software software)
{
    const int begin = Graphics_Draw_BeginPlain();
    if (begin <= 0)
        return begin;
    const RECT rect = {x1, y1, x2, y2};
    return Graphics_Draw_Framed(Graphics_InHardwareMode(), rect, [&] {
        if (Graphics_InHardwareMode())
            return hardware();
        return SoftwarePrimitive([&](MEMIMG *target) { return software(target, &rect); });
    });
}

}  // namespace

int DrawRectangleFilled(int x1, int y1, int x2, int y2, uint32_t color)
{
    return DrawRect(
        x1, y1, x2, y2, [&] { return Graphics_Backend_DrawFilledRect_Win(x1, y1, x2, y2, color); },
        [&](MEMIMG *target, const RECT *rect) { return Graphics_Software_FillRect(target, rect, color); });
}

int DrawRectangleOutline(int x1, int y1, int x2, int y2, uint32_t color)
{
    return DrawRect(
        x1, y1, x2, y2, [&] { return Graphics_Backend_DrawRectOutline_Win(x1, y1, x2, y2, color); },
        [&](MEMIMG *target, const RECT *rect) { return Graphics_Software_DrawRectOutline(target, rect, color); });
}

int DrawRectangle(int x1, int y1, int x2, int y2, uint32_t color, int fill)
{
    return fill ? DrawRectangleFilled(x1, y1, x2, y2, color) : DrawRectangleOutline(x1, y1, x2, y2, color);
}

// ---- Discs and rings ------------------------------------------------------------------------

namespace {

// One edge of a span: the column clipped to the draw area widened by one, so a row keeps
// telling whether it passes the hole, and then to the field's range.
int16_t SpanEdge(int64_t x)
{
    const RECT &area = GraphicsDrawState.DrawArea;
    x = std::clamp<int64_t>(x, int64_t(area.left) - 1, int64_t(area.right));
    return int16_t(std::clamp<int64_t>(x, INT16_MIN, INT16_MAX));
}

}  // namespace

int Graphics_Draw_FillCircleSpanTable(int cx, int cy, int radius, int thickness, CIRCLE_SPAN *table)
{
    // Outer and inner radius are thickness apart, counting both edges; an inner one below 0
    // leaves no hole.
    const int64_t outer = int64_t(radius) + thickness / 2;
    const int64_t inner = int64_t(radius) - thickness / 2 + (thickness % 2 == 0 ? 1 : 0);
    if (outer < 0)
        return 0;
    // Only the rows of the draw area that the outer circle reaches.
    const RECT &area = GraphicsDrawState.DrawArea;
    const int64_t top = std::max<int64_t>(area.top, int64_t(cy) - outer);
    const int64_t bottom = std::min<int64_t>(area.bottom, int64_t(cy) + outer + 1);
    for (int64_t row = top; row < bottom; row++) {
        const int64_t k = row < cy ? cy - row : row - cy;
        CIRCLE_SPAN &span = table[row];
        int64_t nearest = 0, farthest = 0;
        Graphics_Circle_RowReach(outer, k, &nearest, &farthest);
        span.OuterLeft = SpanEdge(cx - farthest);
        span.OuterRight = SpanEdge(cx + farthest);
        span.Flags = uint16_t(span.Flags | 3);
        if (inner >= 0 && k <= inner) {
            Graphics_Circle_RowReach(inner, k, &nearest, &farthest);
            span.InnerLeft = SpanEdge(cx - nearest);
            span.InnerRight = SpanEdge(cx + nearest);
            span.Flags = uint16_t(span.Flags | 12);
        }
    }
    return 0;
}

int DrawDiscOrRing(int x, int y, int radius, uint32_t color, int fill, int thickness)
{
    if (GraphicsDrawState.DrawAreaEmpty)
        return 0;
    Window_WaitWhileInactive();
    if (radius < 0)
        return 0;
    if (Graphics_InHardwareMode())
        Graphics_DrawState_Enter2D();
    // The affected rectangle reaches the ring's outer edge; a huge one saturates at the int
    // range and is clamped to the draw area by the frame.
    const int64_t reach = int64_t(radius) + (thickness > 1 ? thickness / 2 : 0) + 1;
    const RECT rect = {SaturateToInt(x - reach), SaturateToInt(y - reach), SaturateToInt(x + reach),
                       SaturateToInt(y + reach)};
    return Graphics_Draw_Framed(Graphics_InHardwareMode(), rect, [&] {
        if (thickness == 1) {
            if (Graphics_InHardwareMode())
                return Graphics_Backend_DrawCircle_Win(x, y, radius, color, fill, 0, 0);
            return SoftwarePrimitive(
                [&](MEMIMG *target) { return MemImg_DrawCircle(target, x, y, radius, color, fill, 0, 0); });
        }
        if (Graphics_InHardwareMode())
            return Graphics_Backend_DrawCircleThick_Win(x, y, radius, color, thickness);
        return SoftwarePrimitive([&](MEMIMG *target) {
            return Graphics_Software_DrawThickCircle(target, x, y, radius, color, thickness);
        });
    });
}

// ---- Caller vertices ------------------------------------------------------------------------

int DrawUserVertices2D(const VERTEX2D *vertices, int count, int primitive, int graph, int trans)
{
    // Point list (1) to triangle fan (6); a negative count would become billions of primitives.
    if (vertices == nullptr || count < 1 || primitive < 1 || primitive > 6)
        return -1;
    Window_WaitWhileInactive();
    GRAPH_DATA *g = nullptr;
    int hardware = Graphics_InHardwareMode();
    if (graph != -5) {
        g = Graphics_Image_LookupGraph(graph, 0);
        if (g == nullptr)
            return -1;
        hardware = g->TexSet != nullptr && g->TexSet->Format.Hardware;
        if (g->TexSet != nullptr && g->TexSet->MovieHandle != -1)
            Movie_Update(g->TexSet->MovieHandle, 0);
    }
    // The renderer takes vertex colours as they are: the tint and the blend parameter are
    // worked into a copy.
    const GRAPHICS_DRAW_STATE &d = GraphicsDrawState;
    const bool blendAlpha = d.BlendMode != 0 && d.BlendParam != 255;
    if (d.Tint != 0xFFFFFF || blendAlpha) {
        if (GraphicsDrawWork.VertexCapacity < uint32_t(count)) {
            NM_FREE(GraphicsDrawWork.Vertices);
            GraphicsDrawWork.VertexCapacity = 0;
            GraphicsDrawWork.Vertices = static_cast<VERTEX2D *>(NM_ALLOC(size_t(count) * sizeof(VERTEX2D)));
            if (GraphicsDrawWork.Vertices == nullptr)
                return -1;
            GraphicsDrawWork.VertexCapacity = uint32_t(count);
        }
        const uint32_t tintR = d.Tint >> 16 & 0xFF, tintG = d.Tint >> 8 & 0xFF, tintB = d.Tint & 0xFF;
        VERTEX2D *copy = GraphicsDrawWork.Vertices;
        for (int i = 0; i < count; i++) {
            copy[i] = vertices[i];
            copy[i].R = uint8_t(copy[i].R * tintR / 255);
            copy[i].G = uint8_t(copy[i].G * tintG / 255);
            copy[i].B = uint8_t(copy[i].B * tintB / 255);
            if (d.BlendMode != 0)
                copy[i].A = uint8_t(copy[i].A * uint32_t(d.BlendParam) / 255);
        }
        vertices = copy;
    }
    if (d.DrawAreaEmpty)
        return 0;
    if (Graphics_InHardwareMode())
        Graphics_DrawState_Enter2D();
    // Software drawing has no vertex rasteriser.
    if (!hardware)
        return 0;
    return Graphics_Draw_Framed(1, d.DrawArea, [&] {
        return Graphics_Backend_DrawUserVertices_Win(vertices, count, primitive, g, trans, 0, 0, 0, 0);
    });
}

// ---- Clear and flush ------------------------------------------------------------------------

int ClearDrawTarget(const RECT *rect)
{
    Mask_FinishDeferredDraw();
    if (rect != nullptr && (rect->left < 0 || rect->top < 0))
        rect = nullptr;
    if (Graphics_InHardwareMode()) {
        Graphics_Backend_ClearTarget_Win(rect);
        return 0;
    }
    // The current target graph's image, else the main screen's.
    MEMIMG *image = &GraphicsScreenState.MainScreenImage;
    if (GraphicsDrawState.DrawTargets[0] >= 0) {
        GRAPH_DATA *graph = Graphics_Image_LookupGraph(GraphicsDrawState.DrawTargets[0], 0);
        if (graph != nullptr)
            image = &graph->Image;
    }
    if (!MemImg_IsValid(image))
        return -1;
    const GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    MemImg_Fill(image, rect,
                EncodeFormatColor(image->Store->ColorFormat, uint32_t(s.BackgroundRed), uint32_t(s.BackgroundGreen),
                                  uint32_t(s.BackgroundBlue), uint32_t(s.BackgroundAlpha)));
    return 0;
}

int FlushPendingDraws()
{
    Graphics_DrawState_Flush();
    return 0;
}

}  // namespace Nimbal
