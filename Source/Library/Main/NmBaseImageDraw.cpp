// Drawing into base images: views of a sub-rectangle, fills, and filled or outlined circles,
// on plain images of 1 to 4 bytes per pixel.
#include "NmBaseImage_.h"

#include "NmMemory.h"

#include <algorithm>

namespace Nimbal {

namespace {

// A drawing target: the image's pixels and the value to write.
struct Canvas
{
    // The image written to; Span indexes its Pixels and Pitch directly, so the caller must already
    // have checked it with Drawable.
    BASEIMG *Image;
    // Bytes per pixel, taken from the image format; Drawable limits it to 1 to 4 before any Canvas
    // is built.
    int Bytes;
    // The already-encoded pixel value, written unchanged to every pixel that a span covers.
    uint32_t Value;

    // Writes Value to columns x0 through x1 inclusive of row y, and does no clipping, so every
    // caller clips the row and both ends first. When x1 < x0 nothing is written.
    void Span(int y, int x0, int x1) const
    {
        // The byte offset of x0 is computed in intptr_t, so it is not limited to int range before
        // it is added to the row pointer.
        uint8_t *p = PixelRow(Image->Pixels, Image->Pitch, y) + static_cast<intptr_t>(x0) * Bytes;
        for (int x = x0; x <= x1; ++x, p += Bytes)
            WritePixelValue(p, Bytes, Value);
    }
};

// Only plain images (Kind 0) with pixel memory and 1 to 4 bytes per pixel can be drawn on. The
// public calls return 0 without writing for a plain image that fails this, and -1 for any other
// kind.
bool Drawable(const BASEIMG *image)
{
    return image->Format.Kind == 0 && image->Pixels && image->Format.BytesPerPixel >= 1 &&
           image->Format.BytesPerPixel <= 4;
}

// The fills write a palette index given as red into 1-byte images, the encoded colour elsewhere.
uint32_t FillValue(const BASEIMG *image, int red, int green, int blue, int alpha)
{
    // Example: red 300 on a 1-byte image gives 300 & 0xFF = 44 as the index.
    if (image->Format.BytesPerPixel == 1)
        return static_cast<uint32_t>(red) & 0xFF;
    return EncodeFormatColor(&image->Format, static_cast<uint32_t>(red), static_cast<uint32_t>(green),
                             static_cast<uint32_t>(blue), static_cast<uint32_t>(alpha));
}

// Fills rows y to y + height - 1, each from x to x + width - 1. The caller must clip to the image,
// and a height of 0 writes nothing.
void FillRect(const Canvas &canvas, int x, int y, int width, int height)
{
    for (int j = 0; j < height; ++j)
        canvas.Span(y + j, x, x + width - 1);
}

// Each row takes only the first span that reaches it, so the filled shape is exactly the
// outline and its inside.
struct FilledCircle
{
    const Canvas &Target;
    // One flag per image row, zeroed by the caller and at least Height bytes long.
    uint8_t *RowDone;

    // Drops a span whose row is off the image, whose row already has a span, or that lies wholly
    // left or right of the image; these cases do not mark the row. The rest is clipped, so a = -5,
    // b = 3 on a 10-wide image writes columns 0 to 3.
    void Span(int64_t row, int64_t a, int64_t b) const
    {
        const BASEIMG *image = Target.Image;
        if (row < 0 || row >= image->Height || RowDone[row] || b < 0 || a >= image->Width)
            return;
        Target.Span(static_cast<int>(row), static_cast<int>(std::max<int64_t>(a, 0)),
                    static_cast<int>(std::min<int64_t>(b, image->Width - 1)));
        // Marking the row after the write makes every later span on this row return early.
        RowDone[row] = 1;
    }
};

}  // namespace

// The view shares src's pixel memory and keeps its pitch and format; only the origin and size
// change. It is usable only while src's pixels live. Example: left 2, top 1, right 6, bottom 4
// gives a 4 x 3 view that starts at row 1, two pixels in.
int SliceBaseImage(const BASEIMG *src, int left, int top, int right, int bottom, BASEIMG *out)
{
    // Refuses empty or out-of-range rectangles, formats other than Kind 0, and mip counts other
    // than 0 or 1.
    if (left < 0 || top < 0 || left >= right || top >= bottom || right > src->Width || bottom > src->Height ||
        src->Format.Kind != 0 || (src->MipCount != 0 && src->MipCount != 1))
        return -1;
    *out = *src;
    out->Width = right - left;
    out->Height = bottom - top;
    // A source without pixels gives a view that also has null Pixels.
    out->Pixels = src->Pixels ? PixelRow(src->Pixels, src->Pitch, top) + static_cast<intptr_t>(left) *
                                                                          src->Format.BytesPerPixel
                              : nullptr;
    return 0;
}

int PaintBaseImage(BASEIMG *image, int red, int green, int blue, int alpha)
{
    if (!Drawable(image))
        return image->Format.Kind == 0 ? 0 : -1;
    const Canvas canvas{image, image->Format.BytesPerPixel, FillValue(image, red, green, blue, alpha)};
    FillRect(canvas, 0, 0, image->Width, image->Height);
    return 0;
}

int PaintBaseImageRect(BASEIMG *image, int x, int y, int width, int height, int red, int green, int blue,
                       int alpha)
{
    // A rectangle that starts past the right or bottom edge, or that has no area, is refused. One
    // that starts left of or above the image is clipped instead.
    if (x >= image->Width || width <= 0 || y >= image->Height || height <= 0)
        return -1;
    // Clipping is done in 64 bits so that x0 + w cannot overflow. Example: x = -3, width 5 on a
    // 10-wide image gives x0 = 0, w = 2, so columns 0 and 1.
    int64_t x0 = x, y0 = y, w = width, h = height;
    if (x0 < 0) { w += x0; x0 = 0; }
    if (x0 + w > image->Width) w = image->Width - x0;
    if (y0 < 0) { h += y0; y0 = 0; }
    if (y0 + h > image->Height) h = image->Height - y0;
    // A rectangle lying wholly left of or above the image, such as x = -10 with width 5, clips to
    // nothing and succeeds.
    if (w <= 0 || h <= 0)
        return 0;
    if (!Drawable(image))
        return image->Format.Kind == 0 ? 0 : -1;
    const Canvas canvas{image, image->Format.BytesPerPixel, FillValue(image, red, green, blue, alpha)};
    FillRect(canvas, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(w), static_cast<int>(h));
    return 0;
}

// A midpoint circle. A negative radius describes no circle and is refused.
int DrawBaseImageCircle(BASEIMG *image, int centerX, int centerY, int radius, int red, int green, int blue,
                        int alpha, int fill)
{
    if (radius < 0)
        return -1;
    if (!Drawable(image))
        return image->Format.Kind == 0 ? 0 : -1;
    // Unlike the fills, the circle always encodes the colour, even in 1-byte images.
    const Canvas canvas{image, image->Format.BytesPerPixel,
                        EncodeFormatColor(&image->Format, static_cast<uint32_t>(red), static_cast<uint32_t>(green),
                                          static_cast<uint32_t>(blue), static_cast<uint32_t>(alpha))};
    const int64_t cx = centerX, cy = centerY, r = radius;
    // Midpoint decision value: r = 0 gives 3, r = 1 gives 1, r = 2 gives -1.
    int64_t d = 3 - 2 * r;

    if (!fill) {
        // Each pixel is clipped on its own, so a circle partly off the image draws only its
        // visible part.
        const auto plot = [&](int64_t px, int64_t py) {
            if (px >= 0 && px < image->Width && py >= 0 && py < image->Height)
                canvas.Span(static_cast<int>(py), static_cast<int>(px), static_cast<int>(px));
        };
        // The four axis points are drawn first, so the loop can start at x = 1; radius 0 plots the
        // centre four times.
        plot(cx - r, cy);
        plot(cx + r, cy);
        plot(cx, cy + r);
        plot(cx, cy - r);
        int64_t y = r;
        // Only r of 0 or 1 starts with d >= 0. Then y falls below 1 and the function returns after
        // the axis points.
        if (d >= 0) {
            y = r - 1;
            d -= 4 * y;
        }
        d += 6;
        if (y < 1)
            return 0;
        // Each step plots the eight reflections of (x, y); the loop ends once y drops below x.
        // Example r = 2: x = 1 plots (+-2, +-1) and (+-1, +-2), then d = 5 moves y to 1 and the
        // loop stops.
        for (int64_t x = 1; y >= x; ++x) {
            plot(cx - y, cy + x);
            plot(cx + y, cy + x);
            plot(cx - y, cy - x);
            plot(cx + y, cy - x);
            plot(cx - x, cy + y);
            plot(cx + x, cy + y);
            plot(cx - x, cy - y);
            plot(cx + x, cy - y);
            if (d >= 0) {
                d += 4 - 4 * y;
                --y;
            }
            d += 4 * x + 6;
        }
        return 0;
    }

    // Allocation failure returns -1 before anything is drawn.
    uint8_t *rowDone = static_cast<uint8_t *>(NM_CALLOC(static_cast<uint64_t>(image->Height)));
    if (!rowDone)
        return -1;
    const FilledCircle circle{canvas, rowDone};
    // The centre row gets the full diameter first.
    circle.Span(cy, cx - r, cx + r);
    int64_t y = r;
    // For r of 0 or 1, the top and bottom rows get one pixel at the centre column, and y becomes 0
    // or less, so the loop below is skipped.
    if (d >= 0) {
        circle.Span(cy + r, cx, cx);
        circle.Span(cy - r, cx, cx);
        y = r - 1;
        d = 7 - 6 * r;
    }
    // Example r = 2: the centre row spans cx-2..cx+2, x = 1 gives rows cy+-1 the same five pixels,
    // then d = 5 gives rows cy+-2 cx-1..cx+1, and y = 1 ends the loop.
    if (y > 0) {
        d += 6;
        for (int64_t x = 1; y >= x; ++x) {
            circle.Span(cy + x, cx - y, cx + y);
            circle.Span(cy - x, cx - y, cx + y);
            if (d >= 0) {
                circle.Span(cy + y, cx - x, cx + x);
                circle.Span(cy - y, cx - x, cx + x);
                d += 4 - 4 * y;
                --y;
            }
            d += 4 * x + 6;
        }
    }
    // No return lies between the allocation and this free.
    NM_FREE(rowDone);
    return 0;
}

}  // namespace Nimbal
