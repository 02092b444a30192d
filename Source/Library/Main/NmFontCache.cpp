// The glyph cache of a font: its cell side, the choice and size of a texture or memory cache,
// the cache image and texture, the work buffer, and the clearing of the cells.
#include "NmFont.h"

#include "NmCRuntime.h"
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"

#include <algorithm>

namespace Nimbal {

namespace {

constexpr int kTextureSideLimit = 8192;

void LogCacheMemoryFailure()
{
    Log_AddUtf16(L"フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle");
}

// Builds the CPU-side image behind a texture cache and returns 0 or -1. For edge fonts the image
// is twice as wide: the body half is on the left and the edge half sits CacheWidth pixels to its
// right.
int SetupTextureImage(FONT_HANDLE_DATA *font)
{
    const bool antiAlias = (font->FontType & kFontTypeAntiAliasBit) != 0;
    const bool edge = (font->FontType & kFontTypeEdgeBit) != 0;
    COLORFORMAT format;
    if (GraphicsScreenState.PaletteTextureSupported) {
        InitColorFormatPalette(&format);
        // A 256-entry palette is used only for anti-aliased fonts that are not from a font file,
        // or that come from an 8-bit file. Otherwise there are 16 entries spaced by 17, so index 1
        // gives 17 and index 15 gives 255.
        const bool levels256 = antiAlias && (!font->FromFontFile || font->FileBitDepth == 8);
        format.MaxPaletteIndex = levels256 ? 255 : 15;
        MemFill(format.Palette, 0, sizeof(format.Palette));
        for (int k = 0; k <= format.MaxPaletteIndex; k++) {
            const uint8_t v = uint8_t(levels256 ? k : 17 * k);
            // Premultiplied palettes scale the colour along with alpha. Otherwise the colour stays
            // 255 and only alpha varies.
            const uint8_t colour = font->PremultipliedAlpha ? v : 255;
            format.Palette[k][0] = format.Palette[k][1] = format.Palette[k][2] = colour;
            format.Palette[k][3] = v;
        }
    } else {
        // Without palette textures, the format is chosen by anti-aliasing and texture bit depth. A
        // null result fails the whole set-up.
        const COLORFORMAT *texture = GetTextureFormatDesc(antiAlias, !antiAlias, font->TextureBitDepth != 16, 0);
        if (texture == nullptr)
            return -1;
        format = *texture;
    }
    if (AllocBaseImageWithFormat(font->CacheWidth * (edge ? 2 : 1), font->CacheHeight, &format, &font->CacheImage) !=
        0) {
        FreeBaseImage(&font->CacheImage);
        Log_AddUtf16(L"文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n");
        return -1;
    }
    // Palette and premultiplied images start all zero. The others start white with zero alpha,
    // matching the blank value the cell writer uses for those formats.
    if (format.BytesPerPixel == 1 || font->PremultipliedAlpha)
        PaintBaseImage(&font->CacheImage, 0, 0, 0, 0);
    else
        PaintBaseImage(&font->CacheImage, 255, 255, 255, 0);
    return 0;
}

int SetupMemoryCache(const FONT_CREATE_PARAM *param, FONT_HANDLE_DATA *font)
{
    // By now Font_SetupCache has written the rounded square cell side into MaxWidth.
    const int side = font->Info.MaxWidth;
    // A font drawn with TextOut loses its anti-aliasing (Font_SetupCacheDC_Win): its cells are
    // laid out for the type it ends up with, so that its glyphs can be written and read.
    const bool plain = font->FontType == NM_FONTTYPE_NORMAL ||
                       (font->Platform->TextOutMode && !(font->FontType & kFontTypeEdgeBit));
    // Plain cells take 1 bit per pixel; all others take one byte.
    const int bits = plain ? 1 : 8;
    const int cells = Font_MemoryCacheCells(side, param->CacheCellCount);
    font->MemCacheBitsPerPixel = uint32_t(bits);
    font->CacheWidth = side;
    font->CacheHeight = cells * side;
    // Bits are rounded up to whole bytes. For example, side 20 at 1 bit gives (20+7)/8 = 3 bytes,
    // and side 20 at 8 bits gives 20.
    font->MemCachePitch = (side * bits + 7) / 8;
    font->CellCount = font->CacheRows = cells;
    font->MemCache = static_cast<uint8_t *>(NM_ALLOC(uint64_t(font->MemCachePitch) * uint64_t(font->CacheHeight)));
    if (font->MemCache == nullptr) {
        LogCacheMemoryFailure();
        return -1;
    }
    // Font_RefreshCacheResources returns 0 at once unless CacheLost is 1.
    if (Font_RefreshCacheResources(font, 0) != 0) {
        Log_AddUtf16(L"フォント用描画スクリーンの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

}  // namespace

// ---- Sizes ----------------------------------------------------------------------------------

int64_t Font_CellSide(int64_t maxWidth, int64_t height, int64_t edge, int64_t *evenHeight)
{
    // Edge is added on both sides, then width is rounded up to a multiple of 8 and height to an
    // even number. For example, maxWidth 21, height 25 and edge 2 give width 32, tall 30 and side
    // 32.
    const int64_t width = (maxWidth + 2 * edge + 7) / 8 * 8;
    const int64_t tall = (height + 2 * edge + 1) / 2 * 2;
    int64_t side = width > tall ? width : tall;
    // A cell holds at least a little glyph; font metrics of 0 would otherwise divide by zero.
    if (side < 8)
        side = 8;
    if (evenHeight != nullptr)
        *evenHeight = tall;
    // Both values end up in 16-bit fields, so a side or height above 0xFFFF returns -1.
    return side > 0xFFFF || tall > 0xFFFF ? -1 : side;
}

// Starts at 8x8 and doubles sides until the texture holds wantedCells cells. When no count is
// asked, it instead stops once it covers 85% of the screen area with at least 10 cells. Returns
// the cell count, capped at kFontCacheMaxCells, and that count can be 0.
int Font_TextureCacheSize(int side, int edgeFont, int maxTexture, int screenWidth, int screenHeight, int wantedCells,
                          int *width, int *height)
{
    // Edge fonts double the image width, so their cache may use only half the maximum texture
    // width.
    const int widthLimit = std::min(edgeFont ? maxTexture / 2 : maxTexture, kTextureSideLimit);
    const int heightLimit = std::min(maxTexture, kTextureSideLimit);
    const int64_t screenGoal = int64_t(screenWidth) * screenHeight * 85 / 100;
    int w = 8, h = 8;
    const auto cellsOf = [side](int across, int down) {
        return int(std::min<int64_t>(int64_t(across / side) * (down / side), kFontCacheMaxCells));
    };
    int count = cellsOf(w, h);
    while (count < kFontCacheMaxCells) {
        const bool met = wantedCells > 0 ? count >= wantedCells : int64_t(w) * h >= screenGoal && count >= 10;
        if (met)
            break;
        // Sides double only while the doubled side stays within its limit.
        if (2 * w <= widthLimit) {
            // Height doubles only while it is below width, so growth alternates starting with
            // width: 8x8, 16x8, 16x16, 32x16, and so on.
            if (2 * h <= heightLimit && h < w)
                h *= 2;
            else
                w *= 2;
        } else if (2 * h <= heightLimit) {
            h *= 2;
        } else {
            // With both sides at their limits the loop stops, possibly with fewer cells than
            // wanted.
            break;
        }
        count = cellsOf(w, h);
    }
    *width = w;
    *height = h;
    return count;
}

int Font_MemoryCacheCells(int side, int wantedCells)
{
    int cells = wantedCells;
    if (cells <= 0) {
        // When no count is given, cells default to 0x50000 divided by the cell area, with a
        // minimum of 20. For example, side 32 gives 327680/1024 = 320 cells.
        cells = int(0x50000 / (int64_t(side) * side));
        if (cells < 20)
            cells = 20;
    }
    return cells > kFontCacheMaxCells ? kFontCacheMaxCells : cells;
}

// ---- Set-up ---------------------------------------------------------------------------------

int Font_SetupCache(const FONT_CREATE_PARAM *param, FONT_HANDLE_DATA *font, int asyncThread)
{
    const bool edgeFont = (font->FontType & kFontTypeEdgeBit) != 0;
    int64_t evenHeight = 0;
    const int64_t side = Font_CellSide(font->Info.MaxWidth, font->Info.Height, edgeFont ? font->EdgeSize : 0,
                                       &evenHeight);
    if (side < 0) {
        LogCacheMemoryFailure();
        return -1;
    }
    // The rounded sizes overwrite the metrics. From here on, MaxWidth is read as the cell side.
    font->Info.MaxWidth = uint16_t(side);
    font->Info.Height = uint16_t(evenHeight);
    const int s = int(side);

    font->UseTextureCache = GraphicsScreenState.HardwareInUse && !param->NoTextureCache ? 1 : 0;
    // 32-bit textures are used only for anti-aliased fonts in a texture cache, and only when
    // 16-bit was not requested.
    font->TextureBitDepth =
        font->UseTextureCache && (font->FontType & kFontTypeAntiAliasBit) && !param->Texture16Bit ? 32 : 16;
    font->PremultipliedAlpha = param->PremultipliedAlpha ? 1 : 0;
    font->DirtyFlag = 0;
    MemFill(font->DirtyRect, 0, sizeof(font->DirtyRect));

    if (font->UseTextureCache) {
        const int maxTexture = GraphicsScreenState.MaxTextureSize;
        int width = 0, height = 0;
        const int cells = Font_TextureCacheSize(s, edgeFont, maxTexture, GraphicsScreenState.Width, GraphicsScreenState.Height,
                                                param->CacheCellCount, &width, &height);
        font->CellCount = cells;
        font->CacheWidth = width;
        font->CacheHeight = height;
        // Rows per column; Font_ClearCache uses this to map a cell index to its column and row.
        font->CacheRows = height / s;
        if (SetupTextureImage(font) != 0)
            return -1;
        // Setting CacheLost to 1 makes the refresh call below actually create the graphs.
        font->CacheLost = 1;
        // A cache in which not one cell fits draws from memory instead, as a failed texture does.
        if (cells == 0 || Font_RefreshCacheResources(font, asyncThread) != 0) {
            Log_AddUtf16(L"テクスチャ文字キャッシュの作成に失敗しました\n");
            FreeBaseImage(&font->CacheImage);
            // Clearing CacheLost keeps later refreshes from building graphs for a cache that now
            // lives in memory.
            font->CacheLost = 0;
            font->UseTextureCache = 0;
        }
    }
    // A memory cache is set up both by choice and after a texture cache fails.
    if (!font->UseTextureCache && SetupMemoryCache(param, font) != 0)
        return -1;

    // The work buffer holds one level byte per cell pixel. The cell writer never uses more than
    // side by side bytes.
    const uint64_t workBytes = uint64_t(s + 4) * uint64_t(s + 4);
    font->WorkBuffer = static_cast<uint8_t *>(NM_ALLOC(workBytes));
    if (font->WorkBuffer == nullptr) {
        Log_AddUtf16(L"フォントの作業用バッファの作成に失敗しました\n");
        return -1;
    }
    font->WorkBufferSize = uint32_t(workBytes);
    if (Font_SetupCacheDC_Win(param, font, asyncThread) != 0)
        return -1;
    // Cell layout needs CellCount and CacheRows, which both cache paths have set by this point.
    Font_ClearCache(font);
    return 0;
}

int Font_RefreshCacheResources(FONT_HANDLE_DATA *font, int asyncThread)
{
    // Only acts when CacheLost is 1, which is set by Font_SetupCache or through SetGraphLostNotify
    // when the texture is lost.
    if (font->CacheLost != 1)
        return 0;
    // A texture lost while its graph lives on is made again, not left behind.
    if (font->CacheGraph >= 0) {
        // The edge sub-graph is deleted before the graph it is cut from.
        Handle_Delete(font->CacheEdgeGraph, 0, 0);
        Handle_Delete(font->CacheGraph, 0, 0);
        font->CacheGraph = font->CacheEdgeGraph = -1;
    }
    // CacheLost is cleared before creation. If creation below fails it stays 0, and later calls
    // return 0 until it is set again.
    font->CacheLost = 0;

    const bool antiAlias = (font->FontType & kFontTypeAntiAliasBit) != 0;
    const bool palette = font->CacheImage.Format.BytesPerPixel == 1;
    int paletteBits = 0;
    GRAPH_CREATE_PARAM param;
    if (palette) {
        Graphics_Image_InitCreateParams(&param, 16, 1, 0);
        // Palette graphs use 8 bits only for a 256-entry palette on an anti-aliased font, and 4
        // bits otherwise.
        paletteBits = font->CacheImage.Format.MaxPaletteIndex == 255 && antiAlias ? 8 : 4;
    } else if (antiAlias) {
        Graphics_Image_InitCreateParams(&param, int(font->TextureBitDepth), 1, 0);
    } else {
        Graphics_Image_InitCreateParams(&param, 16, 0, 1);
    }
    // The font deletes its graphs itself and they outlive every reset; the renderer is told the
    // texture is a glyph cache. All of it goes with this graph alone: fonts are made on loader
    // threads while the program sets its own defaults for new graphs, which are never touched here.
    param.NeverDelete = 1;
    param.ExemptFromReset = 1;
    param.Reserved = 1;

    // The width comes from CacheImage, which is doubled for edge fonts; the height comes from
    // CacheHeight.
    font->CacheGraph = Graphics_Image_CreateBlankGraph(&param, font->CacheImage.Width, font->CacheHeight, 0,
                                                       palette ? 1 : 0, paletteBits, 0, asyncThread);
    if (font->CacheGraph >= 0 && (font->FontType & kFontTypeEdgeBit)) {
        // The edge graph is the right half of the cache graph: CacheWidth by CacheHeight, starting
        // at x = CacheWidth.
        font->CacheEdgeGraph = Graphics_Image_NewSubGraph(0, font->CacheWidth, float(font->CacheWidth), 0, 0.0f,
                                                          font->CacheWidth, float(font->CacheWidth), font->CacheHeight,
                                                          float(font->CacheHeight), font->CacheGraph, asyncThread);
        if (font->CacheEdgeGraph < 0) {
            // If the sub-graph cannot be made, the parent is deleted too, so either both graphs
            // exist or neither does.
            Handle_Delete(font->CacheGraph, asyncThread, 0);
            font->CacheGraph = -1;
        }
    }
    if (font->CacheGraph < 0)
        return -1;

    // CacheLost is registered to be set when the texture is lost, so the next refresh rebuilds the
    // graphs.
    SetGraphLostNotify(font->CacheGraph, &font->CacheLost);
    QueryImageTextureSize(font->CacheGraph, &font->TextureWidth, &font->TextureHeight);
    // Reciprocals for texture coordinates; a zero size gives 0 instead of a division by zero.
    font->InvTextureWidth = font->TextureWidth > 0 ? 1.0f / float(font->TextureWidth) : 0.0f;
    font->InvTextureHeight = font->TextureHeight > 0 ? 1.0f / float(font->TextureHeight) : 0.0f;
    // A freshly made texture holds no glyphs, so every glyph lookup and cell is reset.
    Font_ClearCache(font);
    return 0;
}

// Empties every glyph lookup and gives each cell a fixed place, filling each column top to bottom
// before moving to the next.
int Font_ClearCache(FONT_HANDLE_DATA *font)
{
    MemFill(font->GlyphTable, 0, sizeof(font->GlyphTable));
    MemFill(font->Cells, 0, sizeof(font->Cells));
    MemFill(font->GlyphList, 0, sizeof(font->GlyphList));
    font->ListCount = 0;
    const int rows = font->CacheRows > 0 ? font->CacheRows : 1;
    for (int i = 0; i < font->CellCount; i++) {
        font->Cells[i].Index = i;
        // For example, with 4 rows, cell 5 goes to column 1, row 1. Memory caches have CacheRows
        // equal to CellCount, so all their cells sit in column 0.
        font->Cells[i].Column = i / rows;
        font->Cells[i].Row = i % rows;
    }
    // A sentinel with index -1 follows the last cell, so Cells needs room for CellCount + 1
    // entries.
    font->Cells[font->CellCount].Index = -1;
    font->NextCell = 0;
    return 0;
}

}  // namespace Nimbal
