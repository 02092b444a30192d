// Glyph rasterisation through GDI: one memory DC per batch of glyphs, the glyph outline bitmap
// of each character (by glyph index for characters a UTF-16 unit cannot address, shaped with
// Uniscribe when a variation selector follows), or TextOut into the font's DIB for fonts
// without outlines; every result goes to the cell writer. Each step holds the platform font
// lock, as loader threads make fonts meanwhile.
#include "NmFont.h"
#include "NmFontWinLock.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmWinAPI.h"

#include <initializer_list>

namespace Nimbal {

namespace {

// The rasteriser's state: one batch runs at a time, on the main thread.
struct RASTERIZER_STATE
{
    HDC Dc;
    HGDIOBJ PreviousFont;
    HGDIOBJ PreviousBitmap;
    TEXTMETRICW Metrics;
};
RASTERIZER_STATE Rasterizer;

const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Uniscribe splits a character and its selector into items of their own; room for a few
// more than that, plus the terminating item it always writes.
constexpr int kScriptItems = 8;
constexpr int kShapeGlyphs = 22;

// The character, and its variation selector after it, as UTF-16; returns the units.
int EncodeUtf16(uint32_t code, uint32_t variant, wchar_t *out)
{
    int n = 0;
    for (uint32_t c : {code, variant}) {
        if (c == 0 && n > 0)
            break;
        if (c >= 0x10000) {
            out[n++] = wchar_t(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out[n++] = wchar_t(c);
        }
    }
    out[n] = 0;
    return n;
}

// The outline format and source kind of a font type in its cache.
void FormatAndKind(const FONT_HANDLE_DATA *font, UINT *format, int *kind)
{
    switch (font->FontType) {
    case NM_FONTTYPE_ANTIALIASING:
    case NM_FONTTYPE_ANTIALIASING_EDGE:
        if (font->UseTextureCache && font->TextureBitDepth == 32) {
            *format = GGO_GRAY8_BITMAP;
            *kind = FONT_GLYPH_LEVEL64;
        } else {
            *format = GGO_GRAY4_BITMAP;
            *kind = FONT_GLYPH_LEVEL16;
        }
        return;
    case NM_FONTTYPE_ANTIALIASING_4X4:
    case NM_FONTTYPE_ANTIALIASING_EDGE_4X4: *format = GGO_BITMAP; *kind = FONT_GLYPH_1BIT_X4; return;
    case NM_FONTTYPE_ANTIALIASING_8X8:
    case NM_FONTTYPE_ANTIALIASING_EDGE_8X8: *format = GGO_BITMAP; *kind = FONT_GLYPH_1BIT_X8; return;
    case NM_FONTTYPE_ANTIALIASING_16X16:
    case NM_FONTTYPE_ANTIALIASING_EDGE_16X16: *format = GGO_BITMAP; *kind = FONT_GLYPH_1BIT_X16; return;
    default: *format = GGO_BITMAP; *kind = FONT_GLYPH_1BIT; return;
    }
}

bool InUnicodeRanges(const GLYPHSET *set, uint32_t code)
{
    for (DWORD i = 0; i < set->cRanges; i++)
        if (set->ranges[i].wcLow <= code && code < uint32_t(set->ranges[i].wcLow) + set->ranges[i].cGlyphs)
            return true;
    return false;
}

// The glyph index of a character with its variation selector, shaped together.
int ShapedGlyphIndex(const wchar_t *text, int units, WORD *glyph)
{
    if (WinApi.ScriptItemize == nullptr || WinApi.ScriptShape == nullptr) {
        Log_AddUtf16(L"Win32API ScriptShape 又は Win32 ScriptItemize が使用できませんでした\n");
        return -1;
    }
    SCRIPT_ITEM items[kScriptItems + 1] = {};
    int itemCount = 0;
    if (FAILED(WinApi.ScriptItemize(text, units, kScriptItems, nullptr, nullptr, items, &itemCount)) ||
        itemCount < 1) {
        Log_AddUtf16(L"Win32API ScriptShape による異体字のグリフインデックスの取得に失敗しました\n");
        return -1;
    }
    WORD glyphs[kShapeGlyphs] = {}, clusters[8] = {};
    SCRIPT_VISATTR attributes[kShapeGlyphs] = {};
    SCRIPT_CACHE cache = nullptr;
    int glyphCount = 0;
    const HRESULT shaped = WinApi.ScriptShape(Rasterizer.Dc, &cache, text, units, kShapeGlyphs, &items[0].a, glyphs,
                                              clusters, attributes, &glyphCount);
    if (cache != nullptr && WinApi.ScriptFreeCache != nullptr)
        WinApi.ScriptFreeCache(&cache);
    if (shaped != S_OK || glyphCount < 1) {
        Log_AddUtf16(L"Win32API ScriptShape による異体字のグリフインデックスの取得に失敗しました\n");
        return -1;
    }
    *glyph = glyphs[0];
    return 0;
}

int PlacedGlyphIndex(const wchar_t *text, int units, WORD *glyph)
{
    WCHAR glyphs[2] = {};
    GCP_RESULTSW results = {};
    results.lStructSize = sizeof(results);
    results.lpGlyphs = glyphs;
    results.nGlyphs = 2;
    if (GetCharacterPlacementW_Compat(Rasterizer.Dc, text, units, 0, &results, GCP_GLYPHSHAPE) == 0) {
        Log_AddUtf16(L"Win32API GetCharacterPlacement が失敗しました\n");
        return -1;
    }
    *glyph = WORD(glyphs[0]);
    return 0;
}

int TextOutGlyph(FONT_HANDLE_DATA *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t variant, int markDirty)
{
    const FONT_PLATFORM_DATA &p = *font->Platform;
    wchar_t text[16];
    const int units = EncodeUtf16(code, variant, text);
    SIZE size = {};
    GetTextExtentPoint32W_Compat(Rasterizer.Dc, text, units, &size);
    TextOutW_Compat(Rasterizer.Dc, 0, 0, text, units);
    // The DIB is one cell square: what TextOut drew beyond it is not there to read.
    const LONG side = font->Info.MaxWidth;
    const uint32_t width = uint32_t(size.cx < 0 ? 0 : size.cx > side ? side : size.cx);
    const uint32_t height = uint32_t(size.cy < 0 ? 0 : size.cy > side ? side : size.cy);
    Font_CacheWriteGlyphImage(font, cell, code, variant, 0, FONT_GLYPH_TEXTOUT, p.CacheBits, width, height,
                              uint32_t(p.CachePitch), 0, 0, int(size.cx), markDirty);
    return 0;
}

}  // namespace

int Font_RasterizeBegin_Win(FONT_HANDLE_DATA *font)
{
    NM_FONT_PLATFORM_GUARD(guard);
    const FONT_PLATFORM_DATA &p = *font->Platform;
    RASTERIZER_STATE &r = Rasterizer;
    r.Dc = WinApi.CreateCompatibleDC(nullptr);
    r.PreviousFont = r.Dc != nullptr ? WinApi.SelectObject(r.Dc, p.OsFont) : nullptr;
    if (r.Dc == nullptr || r.PreviousFont == nullptr) {
        if (r.Dc != nullptr)
            WinApi.DeleteDC(r.Dc);
        r.Dc = nullptr;
        Log_AddUtf16(L"テキストキャッシュサーフェスのデバイスコンテキストの取得に失敗しました");
        return -1;
    }
    GetTextMetricsW_Compat(r.Dc, &r.Metrics);
    if (p.TextOutMode) {
        r.PreviousBitmap = WinApi.SelectObject(r.Dc, p.CacheBitmap);
        WinApi.SetTextColor(r.Dc, 0xFFFFFF);
        WinApi.SetBkColor(r.Dc, 0);
        WinApi.SetBkMode(r.Dc, OPAQUE);
    }
    return 0;
}

int Font_RasterizeGlyph_Win(FONT_HANDLE_DATA *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t variant,
                            int markDirty)
{
    NM_FONT_PLATFORM_GUARD(guard);
    const FONT_PLATFORM_DATA &p = *font->Platform;
    const int spaceClass = code == 32 ? 1 : code == FontModuleState.FullWidthSpace ? 2 : 0;
    // A font with substitutes leaves characters outside its ranges to them.
    if (spaceClass == 0 && font->SubstituteCount > 0 && p.UnicodeRanges != nullptr &&
        !InUnicodeRanges(p.UnicodeRanges, code))
        return -1;
    if (p.TextOutMode)
        return TextOutGlyph(font, cell, code, variant, markDirty);

    UINT format = GGO_BITMAP;
    int kind = FONT_GLYPH_1BIT;
    FormatAndKind(font, &format, &kind);
    UINT character = code;
    if (code >= 0x10000 || variant != 0) {
        wchar_t text[16];
        const int units = EncodeUtf16(code, variant, text);
        WORD glyph = 0;
        if ((variant != 0 ? ShapedGlyphIndex(text, units, &glyph) : PlacedGlyphIndex(text, units, &glyph)) != 0)
            return -1;
        character = glyph;
        format |= GGO_GLYPH_INDEX;
    }

    GLYPHMETRICS metrics = {};
    const DWORD size = GetGlyphOutlineW_Compat(Rasterizer.Dc, character, format, &metrics, 0, nullptr, &kIdentity);
    if (size == GDI_ERROR) {
        Log_AddUtf16(L"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    const bool grey = (format & ~UINT(GGO_GLYPH_INDEX)) != GGO_BITMAP;
    const uint32_t rowBytes = grey ? metrics.gmBlackBoxX : (metrics.gmBlackBoxX + 7) / 8;
    const uint32_t pitch = (rowBytes + 3) / 4 * 4;
    if (spaceClass != 0 || size == 0 || pitch == 0) {
        Font_CacheWriteGlyphImage(font, cell, code, variant, spaceClass != 0, kind, nullptr, 0, 0, 0, 0, 0,
                                  metrics.gmCellIncX, 0);
        return 0;
    }

    // Zero rows above and below the bitmap, as the cell writer's supersampled rows may expect.
    const uint32_t rows = size / pitch;
    const uint64_t needed = uint64_t(size) + uint64_t(rows + 2) * pitch;
    FONT_PLATFORM_DATA &platform = *font->Platform;
    if (platform.GlyphBufferSize < needed) {
        NM_FREE(platform.GlyphBuffer);
        platform.GlyphBufferSize = 0;
        platform.GlyphBuffer = needed <= UINT32_MAX ? static_cast<uint8_t *>(NM_ALLOC(needed)) : nullptr;
        if (platform.GlyphBuffer == nullptr) {
            Log_AddUtf16(L"アンチエイリアス文字取得用バッファの確保に失敗しました");
            return -1;
        }
        platform.GlyphBufferSize = uint32_t(needed);
    }
    MemFill(platform.GlyphBuffer, 0, needed);
    uint8_t *bitmap = platform.GlyphBuffer + uint64_t(rows + 1) * pitch;
    if (GetGlyphOutlineW_Compat(Rasterizer.Dc, character, format, &metrics, size, bitmap, &kIdentity) == GDI_ERROR) {
        Log_AddUtf16(L"Win32API GetGlyphOutline が失敗しました\n");
        return -1;
    }
    Font_CacheWriteGlyphImage(font, cell, code, variant, 0, kind, bitmap, metrics.gmBlackBoxX, rows, pitch,
                              metrics.gmptGlyphOrigin.x, Rasterizer.Metrics.tmAscent - metrics.gmptGlyphOrigin.y,
                              metrics.gmCellIncX, markDirty);
    return 0;
}

int Font_RasterizeEnd_Win(FONT_HANDLE_DATA *font)
{
    RASTERIZER_STATE &r = Rasterizer;
    if (r.Dc == nullptr)
        return 0;
    NM_FONT_PLATFORM_GUARD(guard);
    WinApi.SelectObject(r.Dc, r.PreviousFont);
    if (font->Platform->TextOutMode && r.PreviousBitmap != nullptr) {
        WinApi.SelectObject(r.Dc, r.PreviousBitmap);
        r.PreviousBitmap = nullptr;
    }
    WinApi.DeleteDC(r.Dc);
    r.Dc = nullptr;
    r.PreviousFont = nullptr;
    return 0;
}

}  // namespace Nimbal
