// The glyph cell writer: the one place where a rasterised glyph enters a cache cell.
//
// A source of any kind is first cut to what fits the cell and normalised into the font's work
// buffer as one level per pixel: ink (0 or 1) for 1-bit and TextOut sources, or coverage in
// 0-16, 0-64 or 0-255. Supersampled 1-bit sources are reduced by counting their samples, and
// memory caches take every coverage as 0-16. The levels then become cell pixels through the
// rule of the cache's destination format (kBodyRules); edge fonts first spread an edge level
// around every inked pixel with their brush and then convert body and edge levels together.
#include "NmFont.h"

#include "NmCRuntime.h"

#include <algorithm>

namespace Nimbal {

namespace {

// Levels of the normalised source.
enum LEVEL_KIND : int { LEVEL_INK, LEVEL_16, LEVEL_64, LEVEL_255, LEVEL_KIND_COUNT, LEVEL_NONE = -1 };

// What a cell pixel is made of.
enum CELL_DEST : int {
    DEST_MEMORY1,       // 1 bit per pixel, NM_FONTTYPE_NORMAL
    DEST_MEMORY8,       // coverage 0-15
    DEST_PALETTE16,
    DEST_PALETTE256,
    DEST_TEXTURE16,
    DEST_TEXTURE32,
    DEST_TEXTURE16_PM,  // premultiplied
    DEST_TEXTURE32_PM,
    DEST_COUNT,
};

// The layout of a texture pixel.
struct PIXEL_LAYOUT
{
    uint32_t Rgb, Alpha, AllOnes;
    uint32_t Mask[4];
    int Top[4];         // shift + width of each channel (red, green, blue, alpha)
};

uint64_t ShiftLevel(uint64_t v, int amount)
{
    return amount >= 0 ? v << amount : v >> -amount;
}

// Every channel holding the level scaled to bits bits at its top (premultiplied pixels).
uint32_t AllChannels(const PIXEL_LAYOUT &p, uint32_t v, int bits)
{
    uint32_t value = 0;
    for (int c = 0; c < 4; c++)
        value |= uint32_t(ShiftLevel(v, p.Top[c] - bits) & p.Mask[c]);
    return value;
}

// Body rules, one per destination and level kind: level -> cell pixel. The arithmetic is 64
// bits wide because a full level 16 shifted to the top of an 8-bit alpha is 16 << 28.
using BodyRule = uint32_t (*)(const PIXEL_LAYOUT &p, uint32_t v);

uint32_t Ink1(const PIXEL_LAYOUT &, uint32_t v) { return v != 0; }
uint32_t Memory16(const PIXEL_LAYOUT &, uint32_t v) { return v == 0 ? 0 : v - 1; }
uint32_t Palette16Ink(const PIXEL_LAYOUT &, uint32_t v) { return v ? 15 : 0; }
uint32_t Palette16Of64(const PIXEL_LAYOUT &, uint32_t v) { return v < 5 ? 0 : (v >> 2) - 1; }
uint32_t Palette16Of255(const PIXEL_LAYOUT &, uint32_t v) { return v >> 4; }
uint32_t Palette256Ink(const PIXEL_LAYOUT &, uint32_t v) { return v ? 255 : 0; }
uint32_t Palette256Of16(const PIXEL_LAYOUT &, uint32_t v) { return v == 0 ? 0 : 16 * v - 1; }
uint32_t Palette256Of64(const PIXEL_LAYOUT &, uint32_t v) { return v == 0 ? 0 : 4 * v - 1; }
uint32_t Palette256Of255(const PIXEL_LAYOUT &, uint32_t v) { return v; }
uint32_t TextureInk(const PIXEL_LAYOUT &p, uint32_t v) { return v ? p.Alpha | p.Rgb : p.Rgb; }
uint32_t TextureOf16(const PIXEL_LAYOUT &p, uint32_t v)
{
    return v == 0 ? p.Rgb : uint32_t((ShiftLevel(v, p.Top[3] - 4) - 1) & p.Alpha) | p.Rgb;
}
uint32_t TextureOf64(const PIXEL_LAYOUT &p, uint32_t v)
{
    return v == 0 ? p.Rgb : uint32_t(ShiftLevel(v - 1, p.Top[3] - 6) & p.Alpha) | p.Rgb;
}
uint32_t TextureOf255(const PIXEL_LAYOUT &p, uint32_t v)
{
    return uint32_t(ShiftLevel(v, p.Top[3] - 8) & p.Alpha) | p.Rgb;
}
uint32_t PremultipliedInk(const PIXEL_LAYOUT &p, uint32_t v) { return v ? p.Alpha | p.Rgb : 0; }
uint32_t PremultipliedOf16(const PIXEL_LAYOUT &p, uint32_t v) { return v >= 16 ? p.AllOnes : AllChannels(p, v, 4); }
uint32_t PremultipliedOf64(const PIXEL_LAYOUT &p, uint32_t v) { return v >= 64 ? p.AllOnes : AllChannels(p, v, 6); }
uint32_t PremultipliedOf255(const PIXEL_LAYOUT &p, uint32_t v) { return AllChannels(p, v, 8); }

// Null: the cache does not take that kind of source. Memory caches see every coverage as
// 0-16, and 16-bit textures have no room for the finer levels.
constexpr BodyRule kBodyRules[DEST_COUNT][LEVEL_KIND_COUNT] = {
    /* DEST_MEMORY1 */ {Ink1, nullptr, nullptr, nullptr},
    /* DEST_MEMORY8 */ {nullptr, Memory16, nullptr, nullptr},
    /* DEST_PALETTE16 */ {Palette16Ink, Memory16, Palette16Of64, Palette16Of255},
    /* DEST_PALETTE256 */ {Palette256Ink, Palette256Of16, Palette256Of64, Palette256Of255},
    /* DEST_TEXTURE16 */ {TextureInk, TextureOf16, nullptr, nullptr},
    /* DEST_TEXTURE32 */ {TextureInk, TextureOf16, TextureOf64, TextureOf255},
    /* DEST_TEXTURE16_PM */ {PremultipliedInk, PremultipliedOf16, nullptr, nullptr},
    /* DEST_TEXTURE32_PM */ {PremultipliedInk, PremultipliedOf16, PremultipliedOf64, PremultipliedOf255},
};

// How an edge level grows under a stamp of a pixel of level v, and the full level of a kind.
struct EDGE_RULE
{
    uint32_t Full;
    uint32_t (*Stamp)(uint32_t e, uint32_t v);
};

constexpr EDGE_RULE kEdgeRules[LEVEL_KIND_COUNT] = {
    {1, [](uint32_t e, uint32_t) { return e == 0 ? 1u : e; }},
    {16, [](uint32_t e, uint32_t v) { return e + (((16 - e) * v) >> 4); }},
    {64, [](uint32_t e, uint32_t v) { return e + (((64 - e) * v) >> 6); }},
    {255, [](uint32_t e, uint32_t v) { return e + (((255 - e) * v) >> 8); }},
};

// Fixed brushes of edge sizes 2 to 4; the centre is the inked pixel.
constexpr const char *kBrush2[] = {"01110", "11111", "11111", "11111", "01110"};
constexpr const char *kBrush3[] = {"0001000", "0111110", "0111110", "1111111", "0111110", "0111110", "0001000"};
constexpr const char *kBrush4[] = {"001111100", "011111110", "111111111", "111111111", "111111111",
                                   "111111111", "111111111", "011111110", "001111100"};

// Which cells around an inked pixel receive edge.
struct EDGE_BRUSH
{
    int Size;
    bool Ring;              // size 1: the eight neighbours (textures), else the four direct ones
    const BASEIMG *Image;   // sizes above 4

    bool Stamps(int dx, int dy) const
    {
        switch (Size) {
        case 1:
            return (dx != 0 || dy != 0) && (Ring || dx == 0 || dy == 0);
        case 2: return kBrush2[dy + 2][dx + 2] == '1';
        case 3: return kBrush3[dy + 3][dx + 3] == '1';
        case 4: return kBrush4[dy + 4][dx + 4] == '1';
        default:
            if (Image == nullptr || Image->Pixels == nullptr)
                return dx * dx + dy * dy <= Size * Size;
            return static_cast<const uint8_t *>(Image->Pixels)[int64_t(dy + Size) * Image->Pitch + dx + Size] != 0;
        }
    }
};

int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

int16_t ClampInt16(int64_t v)
{
    return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// ---- Reading the source -----------------------------------------------------------------------

// Set samples among columns [x, x + count) of a 1-bit row that holds width samples.
int CountBits(const uint8_t *row, uint32_t pitch, uint32_t width, uint32_t x, uint32_t count)
{
    int bits = 0;
    for (uint32_t b = x / 8; b * 8 < x + count && b < pitch && b * 8 < width; b++) {
        uint32_t mask = 0xFF;
        if (b * 8 < x)
            mask &= 0xFFu >> (x - b * 8);
        if (b * 8 + 8 > x + count)
            mask &= 0xFFu << (b * 8 + 8 - x - count);
        if (b * 8 + 8 > width)
            mask &= 0xFFu << (b * 8 + 8 - width);
        bits += GlyphBitCount[row[b] & mask];
    }
    return bits;
}

// The level of one source pixel of an unscaled kind.
uint32_t SourceLevel(int kind, const uint8_t *row, uint32_t x)
{
    switch (kind) {
    case FONT_GLYPH_1BIT: return (row[x / 8] >> (7 - x % 8)) & 1;
    case FONT_GLYPH_4BIT: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
    case FONT_GLYPH_TEXTOUT: return row[x] != 0;
    case FONT_GLYPH_LEVEL16: return std::min<uint32_t>(row[x], 16);
    case FONT_GLYPH_LEVEL64: return std::min<uint32_t>(row[x], 64);
    default: return row[x];
    }
}

// The level kind a source becomes in this cache, and the conversion of each source level.
LEVEL_KIND NormalisedKind(int kind, bool memory, bool texture32)
{
    switch (kind) {
    case FONT_GLYPH_1BIT:
    case FONT_GLYPH_TEXTOUT: return LEVEL_INK;
    case FONT_GLYPH_1BIT_X4:
    case FONT_GLYPH_1BIT_X8: return memory || !texture32 ? LEVEL_16 : LEVEL_64;
    case FONT_GLYPH_1BIT_X16: return memory || !texture32 ? LEVEL_16 : LEVEL_255;
    case FONT_GLYPH_4BIT:
    case FONT_GLYPH_LEVEL64: return memory ? LEVEL_16 : LEVEL_64;
    case FONT_GLYPH_LEVEL16: return LEVEL_16;
    case FONT_GLYPH_LEVEL255: return memory ? LEVEL_16 : LEVEL_255;
    default: return LEVEL_NONE;
    }
}

uint32_t ConvertLevel(int kind, bool memory, uint32_t v)
{
    switch (kind) {
    case FONT_GLYPH_4BIT: return memory ? GlyphLevel4To16[v] : GlyphLevel4To64[v];
    case FONT_GLYPH_LEVEL64: return memory ? v >> 2 : v;
    case FONT_GLYPH_LEVEL255: return memory ? GlyphLevel8To16[v] : v;
    default: return v;
    }
}

// A supersampled pixel: the set samples of its s x s block, as the cache takes them.
uint32_t ReducedLevel(int s, LEVEL_KIND level, int count)
{
    if (level == LEVEL_16)
        return uint32_t(s == 4 ? count : s == 8 ? count >> 2 : count >> 4);
    if (level == LEVEL_64)
        return uint32_t(s == 4 ? count * 4 : count);
    return uint32_t(std::min(count, 255));
}

// Fills levels (w x h, row after row) from the source. Only the source's own width x height
// pixels are read; supersampled rows above the bitmap (the top remainder r) count as empty.
void NormaliseSource(uint8_t *levels, int w, int h, int kind, LEVEL_KIND level, bool memory, const uint8_t *image,
                     uint32_t width, uint32_t height, uint32_t pitch, int s, int r)
{
    for (int y = 0; y < h; y++) {
        uint8_t *out = levels + int64_t(y) * w;
        if (s == 1) {
            // Pixels a row's pitch cannot hold read as empty.
            const uint64_t capacity = kind == FONT_GLYPH_1BIT ? uint64_t(pitch) * 8
                                      : kind == FONT_GLYPH_4BIT ? uint64_t(pitch) * 2 : pitch;
            const uint8_t *row = image + uint64_t(y) * pitch;
            for (int x = 0; x < w; x++)
                out[x] = uint64_t(x) < capacity ? uint8_t(ConvertLevel(kind, memory, SourceLevel(kind, row, uint32_t(x))))
                                                : 0;
            continue;
        }
        for (int x = 0; x < w; x++) {
            int count = 0;
            for (int i = 0; i < s; i++) {
                const int64_t sourceRow = int64_t(y) * s - r + i;
                if (sourceRow >= 0 && sourceRow < int64_t(height))
                    count += CountBits(image + uint64_t(sourceRow) * pitch, pitch, width, uint32_t(x) * s, uint32_t(s));
            }
            out[x] = uint8_t(ReducedLevel(s, level, count));
        }
    }
}

// ---- Writing the cell ---------------------------------------------------------------------------

template <typename Pixel>
Pixel &At(uint8_t *base, int pitch, int x, int y)
{
    return reinterpret_cast<Pixel *>(base + int64_t(y) * pitch)[x];
}

template <typename Pixel>
void FillSquare(uint8_t *base, int pitch, int x0, int y0, int side, uint32_t value)
{
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            At<Pixel>(base, pitch, x0 + x, y0 + y) = Pixel(value);
}

// Everything one write needs about where the glyph goes.
struct CELL_TARGET
{
    uint8_t *Base;
    int Pitch;
    int X, Y;           // the body's top-left pixel
    int EdgeOffset;     // textures: from a body pixel to its edge pixel
    const uint8_t *Levels;
    int W, H;
    int E;
    EDGE_BRUSH Brush;
};

template <typename Pixel>
void WriteBody(const CELL_TARGET &t, BodyRule rule, const PIXEL_LAYOUT &p)
{
    for (int y = 0; y < t.H; y++)
        for (int x = 0; x < t.W; x++)
            At<Pixel>(t.Base, t.Pitch, t.X + x, t.Y + y) = Pixel(rule(p, t.Levels[y * t.W + x]));
}

// Calls stamp(x, y) at every brush cell around every pixel of the body with a level above 0.
template <typename Stamp>
void ForEachStamp(const CELL_TARGET &t, Stamp stamp)
{
    for (int y = 0; y < t.H; y++)
        for (int x = 0; x < t.W; x++) {
            const uint32_t v = t.Levels[y * t.W + x];
            if (v == 0)
                continue;
            for (int dy = -t.E; dy <= t.E; dy++)
                for (int dx = -t.E; dx <= t.E; dx++)
                    if (t.Brush.Stamps(dx, dy))
                        stamp(t.X + x + dx, t.Y + y + dy, v);
        }
}

// Memory caches of edge fonts: NM_FONTTYPE_EDGE keeps 0 empty, 1 body, 2 edge; the anti-alias
// edge types keep the body coverage in the low nibble and the edge coverage in the high one.
void WriteMemoryEdge(const CELL_TARGET &t, LEVEL_KIND level)
{
    for (int y = 0; y < t.H; y++)
        for (int x = 0; x < t.W; x++) {
            const uint32_t v = t.Levels[y * t.W + x];
            if (v == 0)
                continue;
            uint8_t &pixel = At<uint8_t>(t.Base, t.Pitch, t.X + x, t.Y + y);
            pixel = level == LEVEL_INK ? uint8_t(1) : uint8_t(pixel | (v - 1));
            for (int dy = -t.E; dy <= t.E; dy++)
                for (int dx = -t.E; dx <= t.E; dx++) {
                    if (!t.Brush.Stamps(dx, dy))
                        continue;
                    uint8_t &cell = At<uint8_t>(t.Base, t.Pitch, t.X + x + dx, t.Y + y + dy);
                    if (level == LEVEL_INK) {
                        if (cell != 1)
                            cell = 2;
                    } else if ((cell >> 4) < v - 1) {
                        cell = uint8_t((cell & 0x0F) | (v - 1) << 4);
                    }
                }
        }
}

// Texture caches of edge fonts: edge levels gather in the (cleared) edge half, then every pixel
// of the grown area gets its body and edge pixel. A fully covered body clears the edge under
// it, except for 0-255 sources.
template <typename Pixel>
void WriteTextureEdge(const CELL_TARGET &t, LEVEL_KIND level, BodyRule rule, BodyRule inkRule,
                      const PIXEL_LAYOUT &p)
{
    const EDGE_RULE &edgeRule = kEdgeRules[level];
    ForEachStamp(t, [&](int x, int y, uint32_t v) {
        Pixel &e = At<Pixel>(t.Base, t.Pitch, x + t.EdgeOffset, y);
        e = Pixel(edgeRule.Stamp(e, v));
    });
    const uint32_t opaque = inkRule(p, 1), clear = inkRule(p, 0);
    for (int y = -t.E; y < t.H + t.E; y++)
        for (int x = -t.E; x < t.W + t.E; x++) {
            const bool inBody = x >= 0 && x < t.W && y >= 0 && y < t.H;
            const uint32_t b = inBody ? t.Levels[y * t.W + x] : 0;
            Pixel &body = At<Pixel>(t.Base, t.Pitch, t.X + x, t.Y + y);
            Pixel &edge = At<Pixel>(t.Base, t.Pitch, t.X + x + t.EdgeOffset, t.Y + y);
            const uint32_t e = edge;
            if (level == LEVEL_INK) {
                body = Pixel(b ? opaque : clear);
                edge = Pixel(!b && e ? opaque : clear);
            } else if (level != LEVEL_255 && b == edgeRule.Full) {
                body = Pixel(opaque);
                edge = Pixel(clear);
            } else if (level == LEVEL_64) {
                body = Pixel(rule(p, GlyphLevel64To255[b]));
                edge = Pixel(rule(p, GlyphLevel64To255[e]));
            } else {
                body = Pixel(rule(p, b));
                edge = Pixel(rule(p, e));
            }
        }
}

template <typename Pixel>
void WriteTexture(const CELL_TARGET &t, bool edgeFont, LEVEL_KIND level, CELL_DEST dest, const PIXEL_LAYOUT &p)
{
    if (!edgeFont) {
        WriteBody<Pixel>(t, kBodyRules[dest][level], p);
        return;
    }
    // Edge conversion of 0-64 sources goes through 0-255.
    const BodyRule rule = kBodyRules[dest][level == LEVEL_64 ? LEVEL_255 : level];
    WriteTextureEdge<Pixel>(t, level, rule, kBodyRules[dest][LEVEL_INK], p);
}

// Turns the normalised levels into the cell's pixels.
void WriteLevels(const CELL_TARGET &t, CELL_DEST dest, LEVEL_KIND level, bool edgeFont, int bytes,
                 const PIXEL_LAYOUT &layout)
{
    if (dest == DEST_MEMORY1) {
        for (int y = 0; y < t.H; y++) {
            uint8_t *row = t.Base + int64_t(t.Y + y) * t.Pitch;
            for (int x = 0; x < t.W; x++)
                if (t.Levels[y * t.W + x])
                    row[(t.X + x) / 8] |= uint8_t(0x80 >> ((t.X + x) % 8));
        }
    } else if (dest == DEST_MEMORY8) {
        if (edgeFont)
            WriteMemoryEdge(t, level);
        else
            WriteBody<uint8_t>(t, kBodyRules[dest][level], layout);
    } else if (bytes == 1) {
        WriteTexture<uint8_t>(t, edgeFont, level, dest, layout);
    } else if (bytes == 2) {
        WriteTexture<uint16_t>(t, edgeFont, level, dest, layout);
    } else {
        WriteTexture<uint32_t>(t, edgeFont, level, dest, layout);
    }
}

PIXEL_LAYOUT LayoutOf(const COLORFORMAT &f)
{
    PIXEL_LAYOUT p = {};
    p.Rgb = f.RedMask | f.GreenMask | f.BlueMask;
    p.Alpha = f.AlphaMask;
    p.AllOnes = f.BytesPerPixel >= 4 ? 0xFFFFFFFFu : (1u << (8 * f.BytesPerPixel)) - 1;
    const uint32_t masks[4] = {f.RedMask, f.GreenMask, f.BlueMask, f.AlphaMask};
    const int tops[4] = {f.RedShift + f.RedWidth, f.GreenShift + f.GreenWidth, f.BlueShift + f.BlueWidth,
                         f.AlphaShift + f.AlphaWidth};
    for (int c = 0; c < 4; c++) {
        p.Mask[c] = masks[c];
        p.Top[c] = tops[c];
    }
    return p;
}

CELL_DEST DestOf(const FONT_HANDLE_DATA *font)
{
    if (!font->UseTextureCache)
        return font->MemCacheBitsPerPixel == 1 ? DEST_MEMORY1 : DEST_MEMORY8;
    const COLORFORMAT &f = font->CacheImage.Format;
    if (f.BytesPerPixel == 1)
        return f.MaxPaletteIndex == 255 ? DEST_PALETTE256 : DEST_PALETTE16;
    if (font->PremultipliedAlpha)
        return f.BytesPerPixel == 2 ? DEST_TEXTURE16_PM : DEST_TEXTURE32_PM;
    return f.BytesPerPixel == 2 ? DEST_TEXTURE16 : DEST_TEXTURE32;
}

// Whether the cache takes a source of this level kind.
bool Supported(const FONT_HANDLE_DATA *font, CELL_DEST dest, LEVEL_KIND level, bool edgeFont)
{
    if (level == LEVEL_NONE)
        return false;
    if (!edgeFont || dest == DEST_MEMORY1)
        return kBodyRules[dest][level] != nullptr;
    if (dest == DEST_MEMORY8)
        return level == ((font->FontType & kFontTypeAntiAliasBit) ? LEVEL_16 : LEVEL_INK);
    return kBodyRules[dest][level == LEVEL_64 ? LEVEL_255 : level] != nullptr;
}

void DropGlyph(FONT_HANDLE_DATA *font, FONT_CACHE_CELL *cell)
{
    if (!cell->InUse)
        return;
    if (cell->Entry != nullptr) {
        if (cell->Entry->Cell == cell) {
            cell->Entry->Present = 0;
            cell->Entry->Cell = nullptr;
        }
    } else {
        for (int i = 0; i < font->ListCount; i++) {
            if (font->GlyphList[i] != cell)
                continue;
            MemCopyOverlap(&font->GlyphList[i], &font->GlyphList[i + 1],
                           sizeof(font->GlyphList[0]) * uint64_t(font->ListCount - i - 1));
            font->ListCount--;
            break;
        }
    }
    cell->InUse = 0;
}

void FindKerning(const FONT_HANDLE_DATA *font, FONT_CACHE_CELL *cell)
{
    cell->Kerning = nullptr;
    cell->KerningCount = 0;
    if (font->KerningPairs == nullptr)
        return;
    const uint32_t count = font->Info.KerningPairCount;
    for (uint32_t i = 0; i < count; i++) {
        if (font->KerningPairs[i].First != cell->Code)
            continue;
        uint32_t n = 1;
        while (i + n < count && font->KerningPairs[i + n].First == cell->Code)
            n++;
        cell->Kerning = &font->KerningPairs[i];
        cell->KerningCount = n;
        return;
    }
}

void RegisterGlyph(FONT_HANDLE_DATA *font, FONT_CACHE_CELL *cell)
{
    if (cell->Code < 0x10000 && cell->Variant == 0) {
        FONT_GLYPH_ENTRY *entry = &font->GlyphTable[cell->Code];
        entry->Present = 1;
        entry->Cell = cell;
        cell->Entry = entry;
    } else {
        cell->Entry = nullptr;
        if (font->ListCount >= kFontGlyphListMax) {
            font->GlyphList[0]->InUse = 0;
            MemCopyOverlap(&font->GlyphList[0], &font->GlyphList[1],
                           sizeof(font->GlyphList[0]) * uint64_t(font->ListCount - 1));
            font->ListCount--;
        }
        font->GlyphList[font->ListCount++] = cell;
    }
    cell->InUse = 1;
    cell->IsUserImage = 0;
}

void MarkDirty(FONT_HANDLE_DATA *font, int x0, int y0, int side)
{
    int *r = font->DirtyRect;
    if (!font->DirtyFlag) {
        r[0] = x0;
        r[1] = y0;
        r[2] = x0 + side;
        r[3] = y0 + side;
        font->DirtyFlag = 1;
        return;
    }
    r[0] = std::min(r[0], x0);
    r[1] = std::min(r[1], y0);
    r[2] = std::max(r[2], x0 + side);
    r[3] = std::max(r[3], y0 + side);
}

}  // namespace

int Font_CacheWriteGlyphImage(FONT_HANDLE_DATA *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t variant,
                              int space, int kind, const void *image, uint32_t width, uint32_t height,
                              uint32_t pitch, int offsetX, int offsetTop, int advance, int markDirty)
{
    DropGlyph(font, cell);
    const int s = kind == FONT_GLYPH_1BIT_X4 ? 4 : kind == FONT_GLYPH_1BIT_X8 ? 8 : kind == FONT_GLYPH_1BIT_X16 ? 16 : 1;
    cell->Code = code;
    cell->Variant = variant;
    FindKerning(font, cell);
    const bool edgeFont = (font->FontType & kFontTypeEdgeBit) != 0;
    const int e = edgeFont ? int(font->EdgeSize) : 0;

    if (space || image == nullptr) {
        cell->OffsetX = cell->OffsetY = 0;
        cell->Width = cell->Height = 0;
        cell->Advance = ClampInt16(FloorDiv(int64_t(advance) + s / 4, s) + 2 * e);
        RegisterGlyph(font, cell);
        return 0;
    }

    const int64_t offsetY = FloorDiv(offsetTop, s);
    const int r = int(offsetTop - s * offsetY);
    cell->OffsetX = ClampInt16(FloorDiv(int64_t(offsetX) + s / 4, s));
    cell->OffsetY = ClampInt16(offsetY);
    cell->Advance = ClampInt16(FloorDiv(int64_t(advance) + s / 4, s));
    // Whatever would not fit the cell (with its edge and, in textures, the one-pixel margin)
    // is cut off here, so the work buffer and the cell are never overrun.
    const int side = font->Info.MaxWidth;
    const int margin = font->UseTextureCache ? 1 : 0;
    const int64_t room = std::max<int64_t>(side - margin - 2 * e, 0);
    const int w = int(std::min<int64_t>((int64_t(width) + s - 1) / s, room));
    const int h = int(std::min<int64_t>((int64_t(height) + r + s - 1) / s, room));
    cell->Width = uint16_t(w);
    cell->Height = uint16_t(h);

    // Clear the cell.
    const CELL_DEST dest = DestOf(font);
    const int x0 = cell->Column * side, y0 = cell->Row * side;
    CELL_TARGET t = {};
    PIXEL_LAYOUT layout = {};
    int bytes = 1;
    if (!font->UseTextureCache) {
        t.Base = font->MemCache;
        t.Pitch = font->MemCachePitch;
        MemFill(t.Base + int64_t(y0) * t.Pitch, 0, uint64_t(t.Pitch) * uint64_t(side));
    } else {
        const COLORFORMAT &f = font->CacheImage.Format;
        layout = LayoutOf(f);
        bytes = f.BytesPerPixel;
        t.Base = static_cast<uint8_t *>(font->CacheImage.Pixels);
        t.Pitch = font->CacheImage.Pitch;
        t.EdgeOffset = font->CacheWidth;
        const bool zero = bytes == 1 || font->PremultipliedAlpha || edgeFont;
        const uint32_t blank = zero ? 0 : layout.Rgb;
        for (int half = 0; half < (edgeFont ? 2 : 1); half++) {
            const int x = x0 + half * font->CacheWidth;
            if (bytes == 1) FillSquare<uint8_t>(t.Base, t.Pitch, x, y0, side, blank);
            else if (bytes == 2) FillSquare<uint16_t>(t.Base, t.Pitch, x, y0, side, blank);
            else FillSquare<uint32_t>(t.Base, t.Pitch, x, y0, side, blank);
        }
        if (markDirty)
            MarkDirty(font, x0, y0, side);
    }
    t.X = x0 + margin + e;
    t.Y = y0 + margin + e;
    t.W = w;
    t.H = h;
    t.E = e;
    t.Brush = {e, font->UseTextureCache != 0, &font->EdgeBrush};

    const LEVEL_KIND level = NormalisedKind(kind, !font->UseTextureCache, font->TextureBitDepth == 32);
    if (!Supported(font, dest, level, edgeFont))
        return -1;
    NormaliseSource(font->WorkBuffer, w, h, kind, level, !font->UseTextureCache, static_cast<const uint8_t *>(image),
                    width, height, pitch, s, r);
    t.Levels = font->WorkBuffer;

    // A cell too small for the edge keeps nothing of the glyph (and stamps no edge around it).
    if (w > 0 && h > 0)
        WriteLevels(t, dest, level, edgeFont, bytes, layout);

    if (edgeFont) {
        cell->Advance = ClampInt16(int64_t(cell->Advance) + 2 * e);
        cell->Width = uint16_t(w > 0 && h > 0 ? w + 2 * e : 0);
        cell->Height = uint16_t(w > 0 && h > 0 ? h + 2 * e : 0);
    }
    RegisterGlyph(font, cell);
    return 0;
}

}  // namespace Nimbal
