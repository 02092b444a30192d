// The software side of the drawing calls: how each call maps onto the software rasteriser's
// draws into the current software draw target.
#include "NmGraphics.h"

#include "NmCRuntime.h"
#include "NmTimer.h"

#include <cmath>

namespace Nimbal {

int Graphics_Software_DrawImageStretched(MEMIMG *target, const MEMIMG *source, const RECT *rect, int trans,
                                         const MEMIMG *blend)
{
    MemImg_DrawScaled(target, source, rect, trans, blend);
    return 0;
}

int Graphics_Software_FillRect(MEMIMG *target, const RECT *rect, uint32_t color)
{
    MemImg_FillBox(target, rect, color);
    return 0;
}

// Four lines round the rectangle's outer pixels, each leaving its end to the next.
int Graphics_Software_DrawRectOutline(MEMIMG *target, const RECT *rect, uint32_t color)
{
    const int x1 = rect->left, y1 = rect->top, x2 = rect->right - 1, y2 = rect->bottom - 1;
    const int param = GraphicsDrawState.BlendParam;
    const MEMIMG_LINE lines[4] = {{x1, y1, x2, y1, color, param},
                                  {x2, y1, x2, y2, color, param},
                                  {x2, y2, x1, y2, color, param},
                                  {x1, y2, x1, y1, color, param}};
    MemImg_DrawLines(target, lines, 4);
    return 0;
}

// The quad blit over the image's corners. corners holds the public order (top-left, top-right,
// bottom-right, bottom-left). Whole pixels by floor, so that a quad across the left or top edge
// does not jump a pixel; a corner beyond the int range becomes one the triangles refuse.
int Graphics_Software_DrawImageQuad(MEMIMG *target, const MEMIMG *source, const float *corners, int trans,
                                    const MEMIMG *blend)
{
    auto whole = [corners](int i) { return System_DoubleToInt(std::floor(double(corners[i]))); };
    const int points[8] = {whole(0), whole(1), whole(2), whole(3), whole(6), whole(7), whole(4), whole(5)};
    MemImg_DrawQuad(target, source, points, trans, blend);
    return 0;
}

int Graphics_Software_DrawImageRotated(MEMIMG *target, const MEMIMG *source, float x, float y, double scale,
                                       double angle, int trans, int mirrorX, int mirrorY, const MEMIMG *blend)
{
    MemImg_DrawRotated(target, source, int(x), int(y), float(angle), float(scale), float(scale), trans, mirrorX,
                       mirrorY, blend);
    return 0;
}

int Graphics_Software_DrawThickCircle(MEMIMG *target, int x, int y, int radius, uint32_t color, int thickness)
{
    const RECT &area = GraphicsDrawState.DrawArea;
    const int rows = area.bottom > 0 ? int(area.bottom) : 0;
    if (Graphics_Draw_ReserveWorkBuffer(1, uint32_t(rows) * sizeof(CIRCLE_SPAN)) < 0)
        return -1;
    auto *table = static_cast<CIRCLE_SPAN *>(GraphicsDrawWork.Buffers[1]);
    if (rows > 0)
        MemFill(table, 0, size_t(rows) * sizeof(CIRCLE_SPAN));
    Graphics_Draw_FillCircleSpanTable(x, y, radius, thickness, table);
    for (int row = area.top; row < area.bottom; row++) {
        const CIRCLE_SPAN &span = table[row];
        if (span.Flags == 0)
            continue;
        // A row through the hole is two runs; one without it is a single run.
        if ((span.Flags & 0xC) != 0 && span.InnerLeft < span.InnerRight) {
            MemImg_DrawLine(target, span.OuterLeft, row, span.InnerLeft + 1, row, color);
            MemImg_DrawLine(target, span.InnerRight, row, span.OuterRight + 1, row, color);
        } else {
            MemImg_DrawLine(target, span.OuterLeft, row, span.OuterRight + 1, row, color);
        }
    }
    return 0;
}

}  // namespace Nimbal
