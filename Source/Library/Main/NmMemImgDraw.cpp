// Software draws into a MEMIMG: the small set the drawing calls reach in software mode. Every
// pixel goes through one plotter that applies the clip, the blend mode and the tint, so each
// primitive only decides which pixels it covers and, for images, which texel each one shows.
#include "NmMemImg.h"

#include "NmBaseImage.h"

#include <cmath>
#include <cstdint>

namespace Nimbal {

namespace {

struct CLIP_BOX
{
    int Left, Top, Right, Bottom;
};

// The part of the target that draws may touch; empty for an image that is not set up.
CLIP_BOX ClipFor(const MEMIMG *image)
{
    RECT clip;
    MemImg_GetDrawClip(image, &clip);
    return CLIP_BOX{int(clip.left), int(clip.top), int(clip.right), int(clip.bottom)};
}

uint32_t ReadRaw(const uint8_t *row, int x, int bytes)
{
    switch (bytes) {
    case 1: return row[x];
    case 2: return reinterpret_cast<const uint16_t *>(row)[x];
    default: return reinterpret_cast<const uint32_t *>(row)[x];
    }
}

void WriteRaw(uint8_t *row, int x, int bytes, uint32_t value)
{
    switch (bytes) {
    case 1: row[x] = uint8_t(value); break;
    case 2: reinterpret_cast<uint16_t *>(row)[x] = uint16_t(value); break;
    default: reinterpret_cast<uint32_t *>(row)[x] = value; break;
    }
}

struct RGBA
{
    int R, G, B, A;
};

RGBA Decode(const COLORFORMAT *format, uint32_t value)
{
    RGBA c = {0, 0, 0, 255};
    DecodeFormatColor(format, value, &c.R, &c.G, &c.B, format->AlphaWidth != 0 ? &c.A : nullptr);
    return c;
}

// Writes colours into one target with the current blend settings.
class Plotter
{
public:
    explicit Plotter(MEMIMG *target)
        : target_(target), box_(ClipFor(target)),
          format_(box_.Right > box_.Left ? target->Store->ColorFormat : nullptr)
    {
    }
    bool Empty() const { return box_.Right <= box_.Left || box_.Bottom <= box_.Top; }
    const CLIP_BOX &Box() const { return box_; }

    // A raw target value, inside the clip box.
    void PutRaw(int x, int y, uint32_t value)
    {
        if (MemImgDrawState.BlendMode == 1 || MemImgDrawState.BlendMode == 2) {
            PutColor(x, y, Decode(format_, value));
            return;
        }
        WriteRaw(Row(y), x, format_->BytesPerPixel, value);
    }

    // A colour whose alpha says how much of it covers the pixel, inside the clip box.
    void PutColor(int x, int y, RGBA c)
    {
        const int mode = MemImgDrawState.BlendMode;
        int weight = c.A;
        if (mode == 1 || mode == 2)
            weight = weight * MemImgDrawState.BlendParam / 255;
        if (weight <= 0)
            return;
        uint8_t *row = Row(y);
        const int bytes = format_->BytesPerPixel;
        if (weight < 255 || mode == 2) {
            const RGBA d = Decode(format_, ReadRaw(row, x, bytes));
            if (mode == 2) {
                c.R = Min255(d.R + c.R * weight / 255);
                c.G = Min255(d.G + c.G * weight / 255);
                c.B = Min255(d.B + c.B * weight / 255);
                c.A = d.A;
            } else {
                c.R = d.R + (c.R - d.R) * weight / 255;
                c.G = d.G + (c.G - d.G) * weight / 255;
                c.B = d.B + (c.B - d.B) * weight / 255;
                c.A = d.A + (255 - d.A) * weight / 255;
            }
        }
        WriteRaw(row, x, bytes, EncodeFormatColor(format_, uint32_t(c.R), uint32_t(c.G), uint32_t(c.B), uint32_t(c.A)));
    }

    // A horizontal run [x1, x2) of one raw value, clipped.
    void Span(int y, int x1, int x2, uint32_t value)
    {
        if (y < box_.Top || y >= box_.Bottom)
            return;
        if (x1 < box_.Left)
            x1 = box_.Left;
        if (x2 > box_.Right)
            x2 = box_.Right;
        for (int x = x1; x < x2; x++)
            PutRaw(x, y, value);
    }

    void Point(int x, int y, uint32_t value)
    {
        if (x >= box_.Left && x < box_.Right && y >= box_.Top && y < box_.Bottom)
            PutRaw(x, y, value);
    }

private:
    static int Min255(int v) { return v > 255 ? 255 : v; }
    uint8_t *Row(int y) { return target_->Pixels + size_t(y) * size_t(target_->Store->Pitch); }

    MEMIMG *target_;
    CLIP_BOX box_;
    const COLORFORMAT *format_;
};

// Reads texels of a source image as colours, with its transparency and the tint applied.
class Sampler
{
public:
    Sampler(const MEMIMG *source, int trans) : source_(source), store_(source->Store), trans_(trans != 0)
    {
        format_ = store_->UsePalette ? MemImg_GetColorFormat(store_->ColorType, 0, 0) : store_->ColorFormat;
        bytes_ = store_->ColorFormat->BytesPerPixel;
        const uint32_t bright = MemImgDrawState.DrawBright;
        tint_[0] = int(bright >> 16 & 0xFF);
        tint_[1] = int(bright >> 8 & 0xFF);
        tint_[2] = int(bright & 0xFF);
    }
    int Width() const { return source_->Width; }
    int Height() const { return source_->Height; }

    // False for a texel that transparency leaves out.
    bool Get(int u, int v, RGBA *out) const
    {
        const uint8_t *row = source_->Pixels + size_t(v) * size_t(store_->Pitch);
        uint32_t raw = ReadRaw(row, u, bytes_);
        if (trans_ && !store_->UseAlpha && store_->UseTransparent && raw == store_->TransparentColor)
            return false;
        if (store_->UsePalette)
            raw = store_->ColorType == MEMIMG_COLOR_X8R8G8B8 ? static_cast<const uint32_t *>(store_->Palette)[raw]
                                                              : static_cast<const uint16_t *>(store_->Palette)[raw];
        RGBA c = Decode(format_, raw);
        // Without transparency an alpha channel is ignored, as the hardware path does.
        if (!trans_ || !store_->UseAlpha)
            c.A = 255;
        c.R = c.R * tint_[0] / 255;
        c.G = c.G * tint_[1] / 255;
        c.B = c.B * tint_[2] / 255;
        *out = c;
        return true;
    }

private:
    const MEMIMG *source_;
    const MEMIMG_STORE *store_;
    const COLORFORMAT *format_;
    int bytes_;
    bool trans_;
    int tint_[3];
};

bool Usable(const MEMIMG *image)
{
    return image != nullptr && MemImg_IsValid(image) && image->Width > 0 && image->Height > 0;
}

}  // namespace

namespace {
const MEMIMG *BlendImage = nullptr;
}

int MemImg_SetBlendImage(const MEMIMG *image)
{
    BlendImage = image;
    return 0;
}

const MEMIMG *MemImg_GetBlendImage()
{
    return BlendImage;
}

int MemImg_DrawRotated(MEMIMG *target, const MEMIMG *source, int x, int y, float angle, float scaleX, float scaleY,
                       int trans, int mirrorX, int mirrorY, const MEMIMG *)
{
    Plotter plot(target);
    if (plot.Empty() || !Usable(source) || scaleX == 0.0f || scaleY == 0.0f)
        return 0;
    const Sampler sample(source, trans);
    const double c = std::cos(double(angle)), s = std::sin(double(angle));
    // Whole-pixel halves, so that the image lands on the pixels the renderers use.
    const double halfW = sample.Width() / 2, halfH = sample.Height() / 2;
    const double reach = std::sqrt(halfW * halfW * scaleX * scaleX + halfH * halfH * scaleY * scaleY) + 2.0;
    const CLIP_BOX &box = plot.Box();
    const int left = int(std::fmax(double(box.Left), x - reach)), right = int(std::fmin(double(box.Right), x + reach));
    const int top = int(std::fmax(double(box.Top), y - reach)), bottom = int(std::fmin(double(box.Bottom), y + reach));
    for (int py = top; py < bottom; py++) {
        for (int px = left; px < right; px++) {
            // The pixel centre turned back by the angle into the image's own axes.
            const double dx = px + 0.5 - x, dy = py + 0.5 - y;
            const double fu = (dx * c + dy * s) / scaleX + halfW, fv = (dy * c - dx * s) / scaleY + halfH;
            if (fu < 0 || fv < 0 || fu >= sample.Width() || fv >= sample.Height())
                continue;
            int u = int(fu), v = int(fv);
            if (mirrorX)
                u = sample.Width() - 1 - u;
            if (mirrorY)
                v = sample.Height() - 1 - v;
            RGBA color;
            if (sample.Get(u, v, &color))
                plot.PutColor(px, py, color);
        }
    }
    return 0;
}

}  // namespace Nimbal
