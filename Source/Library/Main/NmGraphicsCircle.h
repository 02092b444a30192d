// The hardware renderers' circles, traced on the CPU with the integer midpoint method: an
// outline as single pixels, a disc as one horizontal span per row. A one-short switch moves
// the right (bottom) half one pixel in, so the circle gets an even width (height).
#pragma once

namespace Nimbal {

// One midpoint step: d and y for the next column x + 1.
inline void Graphics_Circle_Step(int x, int &y, int &d)
{
    if (d < 0) {
        d += 4 * x + 6;
    } else {
        d += 4 * (x - y) + 10;
        y--;
    }
}

// Calls point(px, py) for every pixel of the outline, in drawing order (a pixel may repeat).
template <typename Point>
void Graphics_Circle_TraceOutline(int cx, int cy, int r, int xShort, int yShort, Point point)
{
    const int right = xShort ? 1 : 0, bottom = yShort ? 1 : 0;
    // A one-short switch drops the axis points of the other axis.
    if (!yShort) {
        point(cx - r, cy);
        point(cx + r - right, cy);
    }
    if (!xShort) {
        point(cx, cy + r - bottom);
        point(cx, cy - r);
    }
    int d = 3 - 2 * r, y = r;
    Graphics_Circle_Step(0, y, d);
    for (int x = 1; x <= y; x++) {
        point(cx - y, cy + x - bottom);
        point(cx + y - right, cy + x - bottom);
        point(cx + x - right, cy + y - bottom);
        point(cx - x, cy + y - bottom);
        point(cx + y - right, cy - x);
        point(cx - y, cy - x);
        point(cx + x - right, cy - y);
        point(cx - x, cy - y);
        Graphics_Circle_Step(x, y, d);
    }
}

// Calls span(row, first, last) for the disc's rows; a row may come more than once, and its
// first span is the widest. The centre row's full span comes first unless the y-one-short
// switch is set and `centreAlways` is not.
template <typename Span>
void Graphics_Circle_TraceDisc(int cx, int cy, int r, int xShort, int yShort, bool centreAlways, Span span)
{
    const int right = xShort ? 1 : 0, bottom = yShort ? 1 : 0;
    if (!yShort || centreAlways)
        span(cy, cx - r, cx + r - right);
    int d = 3 - 2 * r, y = r;
    for (int x = 0; x <= y; x++) {
        if (x > 0) {
            span(cy + x - bottom, cx - y, cx + y - right);
            span(cy - x, cx - y, cx + y - right);
        }
        // The widest span of a top or bottom row comes just before y moves on.
        if (d >= 0) {
            span(cy + y - bottom, cx - x, cx + x - right);
            span(cy - y, cx - x, cx + x - right);
        }
        Graphics_Circle_Step(x, y, d);
    }
}

}  // namespace Nimbal
