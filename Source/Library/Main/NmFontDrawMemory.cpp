// Memory drawing of one glyph: the cells of a memory cache written straight into a MEMIMG,
// one loop per (pixel size, cache kind, over flag).
#include "NmFont.h"

#include "NmCommon.h"
#include "NmGraphics.h"

#include <algorithm>
#include <cmath>

namespace Nimbal {

namespace {

// What a cache value means (by font type): one bit; 1 body, other non-zero edge; a level
// 0-15; body level in the low and edge level in the high four bits.
enum CACHE_KIND : int { KIND_BIT, KIND_EDGE, KIND_LEVEL, KIND_LEVEL_EDGE, KIND_COUNT };

struct WRITE_JOB
{
    const uint8_t *Cache;
    int Pitch;
    int SrcX, SrcY;
    int Sx0, Sx1, Sy0, Sy1;       // the source columns and rows that survive the clip
    uint8_t *Dest;
    int DestPitch;
    int Left, Top, Right;         // the glyph's unclipped box (Right: exclusive)
    bool Vertical;
    bool Wide16;                  // 16-bit screen: colour in bits 0-15, alpha in bits 16-23
    uint32_t Color, Edge;
};

// Colour and edge colour mixed by weight w of 256, channel by channel.
uint32_t Mix(uint32_t color, uint32_t edge, int w, bool wide16)
{
    const auto channel = [&](int shift, int bits) {
        const int mask = (1 << bits) - 1;
        const int c = int(color >> shift) & mask, e = int(edge >> shift) & mask;
        return uint32_t(e + (c - e) * w / 256) << shift;
    };
    if (wide16)
        return channel(11, 5) | channel(5, 6) | channel(0, 5);
    return channel(16, 8) | channel(8, 8) | channel(0, 8);
}

// The pixel of a cache value; false when the glyph does not cover it.
template <int Kind>
bool Map(uint32_t v, const WRITE_JOB &job, uint32_t *out)
{
    if (v == 0)
        return false;
    const int alphaShift = job.Wide16 ? 16 : 24;
    if constexpr (Kind == KIND_BIT) {
        *out = job.Color;
    } else if constexpr (Kind == KIND_EDGE) {
        *out = v == 1 ? job.Color : job.Edge;
    } else if constexpr (Kind == KIND_LEVEL) {
        *out = job.Color | (v * 16) << alphaShift;
    } else {
        const uint32_t body = v & 15, edge = v >> 4;
        if (body == 15) {
            *out = job.Color | 255u << alphaShift;
        } else if (body == 0) {
            *out = job.Edge | (edge * 16) << alphaShift;
        } else {
            const uint32_t alpha = 16 * body + edge * (15 - body);
            *out = Mix(job.Color, job.Edge, int(body * 4096 / alpha), job.Wide16) | alpha << alphaShift;
        }
    }
    return true;
}

template <typename Pixel, int Kind, bool Over>
void WriteRows(const WRITE_JOB &job)
{
    for (int sy = job.Sy0; sy < job.Sy1; sy++) {
        const uint8_t *source = job.Cache + int64_t(job.SrcY + sy) * job.Pitch;
        for (int sx = job.Sx0; sx < job.Sx1; sx++) {
            const int x = job.SrcX + sx;
            const uint32_t v = Kind == KIND_BIT ? (source[x >> 3] >> (7 - (x & 7))) & 1u : source[x];
            // Vertical: source rows become columns from the right, source columns rows.
            const int dx = job.Vertical ? job.Right - 1 - sy : job.Left + sx;
            const int dy = job.Vertical ? job.Top + sx : job.Top + sy;
            Pixel *d = reinterpret_cast<Pixel *>(job.Dest + int64_t(dy) * job.DestPitch) + dx;
            uint32_t value;
            if (Map<Kind>(v, job, &value))
                *d = Pixel(value);
            else if (!Over)
                *d = 0;
        }
    }
}

using WRITER = void (*)(const WRITE_JOB &);

template <typename Pixel>
constexpr WRITER WritersOf[KIND_COUNT][2] = {
    {WriteRows<Pixel, KIND_BIT, false>, WriteRows<Pixel, KIND_BIT, true>},
    {WriteRows<Pixel, KIND_EDGE, false>, WriteRows<Pixel, KIND_EDGE, true>},
    {WriteRows<Pixel, KIND_LEVEL, false>, WriteRows<Pixel, KIND_LEVEL, true>},
    {WriteRows<Pixel, KIND_LEVEL_EDGE, false>, WriteRows<Pixel, KIND_LEVEL_EDGE, true>},
};

CACHE_KIND KindOf(uint32_t fontType, int bitsPerPixel)
{
    if (bitsPerPixel == 1)
        return KIND_BIT;
    if (!(fontType & kFontTypeAntiAliasBit))
        return KIND_EDGE;
    return (fontType & kFontTypeEdgeBit) ? KIND_LEVEL_EDGE : KIND_LEVEL;
}

}  // namespace

void Font_WriteGlyphPixels(MEMIMG *dest, int depth, const RECT &clip, int over, uint32_t fontType,
                           const uint8_t *cache, int pitch, int bitsPerPixel, int srcX, int srcY, int width,
                           int height, int left, int top, int vertical, uint32_t color, uint32_t edge)
{
    if (dest == nullptr || dest->Pixels == nullptr || dest->Store == nullptr || cache == nullptr || width <= 0 ||
        height <= 0)
        return;
    const CACHE_KIND kind = KindOf(fontType, bitsPerPixel);
    const bool level = kind == KIND_LEVEL || kind == KIND_LEVEL_EDGE;
    int bytes = 0;
    if (depth == 8 && !level)
        bytes = 1;
    else if (depth == 16)
        bytes = level ? 4 : 2;
    else if (depth == 32)
        bytes = 4;
    if (bytes == 0)
        return;

    // The box, clipped to the clip rectangle and to the image's own rows.
    const int boxWidth = vertical ? height : width, boxHeight = vertical ? width : height;
    const int pixelsPerRow = dest->Store->Pitch / bytes;
    RECT r;
    r.left = std::max<LONG>({left, clip.left, 0});
    r.top = std::max<LONG>({top, clip.top, 0});
    r.right = LONG(std::min<int64_t>({int64_t(left) + boxWidth, clip.right, dest->Width, pixelsPerRow}));
    r.bottom = LONG(std::min<int64_t>({int64_t(top) + boxHeight, clip.bottom, dest->Height}));
    if (r.left >= r.right || r.top >= r.bottom)
        return;

    WRITE_JOB job = {};
    job.Cache = cache;
    job.Pitch = pitch;
    job.SrcX = srcX;
    job.SrcY = srcY;
    job.Dest = dest->Pixels;
    job.DestPitch = dest->Store->Pitch;
    job.Left = left;
    job.Top = top;
    job.Right = left + boxWidth;
    job.Vertical = vertical != 0;
    job.Wide16 = depth == 16;
    job.Color = color;
    job.Edge = edge;
    if (vertical) {
        job.Sy0 = job.Right - int(r.right);
        job.Sy1 = job.Right - int(r.left);
        job.Sx0 = int(r.top) - top;
        job.Sx1 = int(r.bottom) - top;
    } else {
        job.Sx0 = int(r.left) - left;
        job.Sx1 = int(r.right) - left;
        job.Sy0 = int(r.top) - top;
        job.Sy1 = int(r.bottom) - top;
    }
    const int o = over ? 1 : 0;
    if (bytes == 1)
        WritersOf<uint8_t>[kind][o](job);
    else if (bytes == 2)
        WritersOf<uint16_t>[kind][o](job);
    else
        WritersOf<uint32_t>[kind][o](job);
}

void Font_DrawGlyphMemory(const FONT_GLYPH_PLACE &p)
{
    const FONT_LAYOUT_REQUEST &r = *p.Request;
    const FONT_HANDLE_DATA &font = *p.Font;
    const FONT_CACHE_CELL &g = *p.Glyph;
    if (r.Dest == nullptr || font.MemCache == nullptr)
        return;
    // Whole pixels, summed where a pen far past the int range cannot wrap onto the image.
    const double x = std::trunc(p.X), y = std::trunc(p.Y), a = std::trunc(p.A), l = std::trunc(p.L);
    double left, top;
    if (r.Vertical) {
        left = x + font.Info.Height - g.OffsetY - l - g.Height;
        top = y + a + g.OffsetX;
    } else {
        left = x + a + g.OffsetX;
        top = y + l + g.OffsetY;
    }
    const int side = font.Info.MaxWidth;
    Font_WriteGlyphPixels(r.Dest, GraphicsScreenState.ColorBits, r.Clip, r.Over, font.FontType, font.MemCache,
                          font.MemCachePitch, int(font.MemCacheBitsPerPixel), g.Column * side, g.Row * side, g.Width,
                          g.Height, SaturateToInt(left), SaturateToInt(top), r.Vertical, p.Color, p.EdgeColor);
}

}  // namespace Nimbal
