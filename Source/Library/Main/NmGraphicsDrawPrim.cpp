// Untextured and caller-made draws: rectangles, discs and rings (with the ring's span table),
// caller vertices, the clear of the draw target, the explicit flush, and the work buffers the
// draws share.
#include "NmGraphicsDraw.h"

#include "NmGraphicsHelpers.h"
#include "NmMemory.h"
#include "NmModel.h"
#include "NmSystem.h"
#include "Nimbal.h"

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

// Records the points of one circle in the span table, rows of the draw area only.
class SpanRecorder
{
public:
    SpanRecorder(CIRCLE_SPAN *table, bool inner) : table_(table), inner_(inner) {}

    void Left(int x, int y)
    {
        CIRCLE_SPAN *span = Row(y);
        if (span == nullptr)
            return;
        if (inner_)
            Update(&span->InnerLeft, &span->Flags, 4, x, x > span->InnerLeft);
        else
            Update(&span->OuterLeft, &span->Flags, 1, x, x < span->OuterLeft);
    }
    void Right(int x, int y)
    {
        CIRCLE_SPAN *span = Row(y);
        if (span == nullptr)
            return;
        if (inner_)
            Update(&span->InnerRight, &span->Flags, 8, x, x < span->InnerRight);
        else
            Update(&span->OuterRight, &span->Flags, 2, x, x > span->OuterRight);
    }

    // Midpoint circle: the four axis points first, then eight points per step.
    void Trace(int cx, int cy, int radius)
    {
        Left(cx - radius, cy);
        Right(cx + radius, cy);
        Left(cx, cy - radius);
        Right(cx, cy - radius);
        Left(cx, cy + radius);
        Right(cx, cy + radius);
        int y = radius, d = 3 - 2 * radius;
        if (d < 0) {
            d += 6;
        } else {
            d += 4 * (0 - y) + 10;
            y--;
        }
        for (int x = 1; y >= x; x++) {
            const int rows[4][2] = {{y, cy + x}, {x, cy + y}, {y, cy - x}, {x, cy - y}};
            for (const auto &r : rows) {
                Left(cx - r[0], r[1]);
                Right(cx + r[0], r[1]);
            }
            if (d < 0) {
                d += 4 * x + 6;
            } else {
                d += 4 * (x - y) + 10;
                y--;
            }
        }
    }

private:
    CIRCLE_SPAN *Row(int y)
    {
        const RECT &area = GraphicsDrawState.DrawArea;
        return y >= area.top && y < area.bottom ? &table_[y] : nullptr;
    }
    static void Update(int16_t *field, uint16_t *flags, uint16_t bit, int x, bool better)
    {
        if (!(*flags & bit) || better) {
            *field = int16_t(x);
            *flags = uint16_t(*flags | bit);
        }
    }

    CIRCLE_SPAN *table_;
    bool inner_;
};

}  // namespace

int Graphics_Draw_FillCircleSpanTable(int cx, int cy, int radius, int thickness, CIRCLE_SPAN *table)
{
    // Outer and inner radius are thickness apart, counting both edges.
    const int outer = radius + thickness / 2;
    const int inner = radius - thickness / 2 + (thickness % 2 == 0 ? 1 : 0);
    SpanRecorder(table, false).Trace(cx, cy, outer);
    SpanRecorder(table, true).Trace(cx, cy, inner);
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
    const RECT rect = {x - radius - 1, y - radius - 1, x + radius + 1, y + radius + 1};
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
