// Fonts: font handles (handle type 8) made from platform fonts, and the glyph cache each one
// draws from.
//
// A font's glyphs are rasterised by the platform once and kept in a grid of square cells: a
// texture while a Direct3D renderer draws (with a system-memory copy that glyphs are written
// into and uploaded from), a plain buffer in software. How a string reaches the cache:
//
//   Font_PrepareStringGlyphs   decodes UTF-16 (surrogate pairs, ideographic variation
//                              selectors) and adds every glyph not yet cached in one batch
//   Font_CacheLookupGlyph      finds one glyph: user glyph images, then the direct table
//                              (code points below 0x10000 without a selector) or the list
//                              (all others), then adds it on a miss, then the substitutes
//   Font_CacheAddGlyph         rasterises a batch into cells taken round robin
//   Font_CacheWriteGlyphImage  the one place where a rasterised glyph enters a cell
//
// The handle value -2 stands for the default font, which is made again from
// DefaultFontSettings whenever a call finds it missing or out of date. Every call runs on the
// main thread except the body of an asynchronous creation, which runs on a loader thread
// while its handle is marked as loading.
#pragma once

#include "NmASyncLoad.h"
#include "NmBaseImage.h"
#include "NmHandle.h"
#include "NmMemImg.h"
#include "Nimbal.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace Nimbal {

constexpr int kFontMaxHandles = 256;
constexpr int kFontCacheMaxCells = 2024;
constexpr int kFontGlyphTableSize = 65536;
constexpr int kFontGlyphListMax = 1024;
constexpr int kFontUserGlyphMax = 256;
constexpr int kFontSubstituteMax = 16;
constexpr int kFontFaceUnits = 256;
// Code points of the ideographic variation selectors, the only selectors kept with a glyph.
constexpr uint32_t kFontVariantFirst = 0xE0100;
constexpr uint32_t kFontVariantLast = 0xE01EF;

// The creation settings of one font, copied from the module state into every creation.
struct FONT_CREATE_PARAM
{
    int NoTextureCache;       // memory cache even when a texture cache could be made
    int Texture16Bit;         // anti-alias texture caches in 16 bits instead of 32
    int CacheCellCount;       // cells wanted; 0 chooses automatically
    int PremultipliedAlpha;   // the cache texture holds colour multiplied by alpha
    int SizeIsCellHeight;     // 0: the platform font is made again so its characters fill the size
};

// Metrics of a font; font files carry the same 64 bytes.
struct FONT_BASE_INFO
{
    uint16_t Thickness;
    uint16_t Size;
    uint16_t Height;          // after the cache set-up: with the edge, made even
    uint16_t TopTrim;         // pixels the platform font grew by to fill the size
    uint8_t Italic;
    uint8_t Reserved0;
    uint16_t MaxWidth;        // after the cache set-up: the cell side
    uint16_t CharSet;         // 0-7
    uint16_t CodePage;        // CHAR_FORMAT of the char set; 0xFFFF none
    uint16_t Ascent;
    uint16_t Reserved1;
    uint32_t KerningPairCount;
    uint8_t Reserved2[40];
};
static_assert(sizeof(FONT_BASE_INFO) == 64);
static_assert(offsetof(FONT_BASE_INFO, Italic) == 8 && offsetof(FONT_BASE_INFO, MaxWidth) == 10);
static_assert(offsetof(FONT_BASE_INFO, Ascent) == 16 && offsetof(FONT_BASE_INFO, KerningPairCount) == 20);

// A kerning pair, sorted by (First, Second) in a font's table; font files carry the same 16 bytes.
struct FONT_KERNING_PAIR
{
    uint32_t First, Second;   // code points
    int32_t Amount;           // pixels added to the advance of First when Second follows
    int32_t Reserved;
};
static_assert(sizeof(FONT_KERNING_PAIR) == 16);

// A font searched for characters this font lacks; the offsets move the pen for them.
struct FONT_SUBSTITUTE
{
    int Handle;
    int OffsetX, OffsetY;
};

struct FONT_GLYPH_ENTRY;

// One cached glyph. User glyph images (FONT_USER_GLYPH) share the layout so that a lookup
// returns either kind of record.
struct FONT_CACHE_CELL
{
    uint32_t Code;
    uint32_t Variant;         // ideographic variation selector after it, 0 none
    uint8_t InUse;            // registered in GlyphTable or GlyphList
    uint8_t IsUserImage;
    int16_t OffsetX;          // pen to the image's left edge
    int16_t OffsetY;          // line top to the image's top edge
    int16_t Advance;          // edge fonts include twice the edge size
    uint16_t Width, Height;   // of the image in the cell; edge fonts include the edge
    union {
        int32_t Index;        // cache cells: the cell's number, -1 after the last cell
        int32_t Graph;        // user glyph images: the graph drawn for the character
    };
    int32_t Column, Row;      // place of the cell in the cache image, in cells
    FONT_KERNING_PAIR *Kerning;   // the run of kerning pairs whose First is Code
    uint32_t KerningCount;
    FONT_GLYPH_ENTRY *Entry;  // the direct-table entry pointing here; null for list glyphs
};
using FONT_USER_GLYPH = FONT_CACHE_CELL;

// One entry of the direct table, indexed by code point.
struct FONT_GLYPH_ENTRY
{
    int32_t Present;
    FONT_CACHE_CELL *Cell;
};

// The platform's objects of one font.
struct FONT_PLATFORM_DATA
{
    int32_t TextOutMode;      // no glyph outlines: glyphs are drawn as text into CacheBitmap
    HBITMAP CacheBitmap;      // 8-bit DIB section, S x S, TextOut fonts only
    void *CacheBits;
    int32_t CachePitch;
    HFONT OsFont;
    GLYPHSET *UnicodeRanges;  // null when the system has no such call
    uint8_t *GlyphBuffer;     // grows to the largest glyph bitmap seen
    uint32_t GlyphBufferSize;
};

// A font handle's data block, zero-filled at creation (about 1.2 MiB, most of it GlyphTable).
struct FONT_HANDLE_DATA
{
    HANDLE_HEADER Header;
    FONT_PLATFORM_DATA *Platform;         // points at PlatformData below
    int *LostNotify;                      // 1 is written through it when the font is deleted
    int FromFontFile;
    void *FileImage;                      // font files: the copy of the file and its tables
    int FileImageSize;
    void *FileHeader;
    void *FileGlyphRecords;
    void *FileImageData;
    int FileBitDepth;                     // 0, 4 or 8
    void *FileGlyphTable;
    void *FileGlyphOverflow;
    void *FileDecodeBuffer;
    uint64_t FileDecodeBufferSize;        // no packed glyph unpacks to more

    FONT_CACHE_CELL Cells[kFontCacheMaxCells + 1];
    FONT_GLYPH_ENTRY GlyphTable[kFontGlyphTableSize];
    int ListCount;
    FONT_CACHE_CELL *GlyphList[kFontGlyphListMax];   // oldest first
    uint32_t NextCell;                    // round robin over the cells
    int CellCount;
    uint8_t *MemCache;
    int MemCachePitch;
    uint32_t MemCacheBitsPerPixel;        // 1 or 8
    FONT_KERNING_PAIR *KerningPairs;
    int UserGlyphCount;
    FONT_USER_GLYPH UserGlyphs[kFontUserGlyphMax];
    int SubstituteCount;
    FONT_SUBSTITUTE Substitutes[kFontSubstituteMax];
    char FaceNameNarrow[256];
    wchar_t FaceName[kFontFaceUnits];
    FONT_BASE_INFO Info;
    int CharCodeFormat;                   // -1 none set
    int Spacing;
    int LineSpacingSet;
    int LineSpacing;
    uint32_t FontType;
    uint32_t EdgeSize;                    // 0 for types without edge
    BASEIMG EdgeBrush;                    // edge sizes above 4: a filled circle, index 1 = stamp
    int CacheWidth, CacheHeight, CacheRows;
    uint8_t *WorkBuffer;
    uint32_t WorkBufferSize;
    int ExtraGraphs[4];
    int CacheGraph, CacheEdgeGraph;
    int CacheLost;                        // the texture must be made again
    BASEIMG CacheImage;                   // system-memory copy of the cache texture
    uint32_t TextureBitDepth;
    uint32_t PremultipliedAlpha;
    int TextureWidth, TextureHeight;
    float InvTextureWidth, InvTextureHeight;
    int DirtyFlag;
    int DirtyRect[4];                     // left, top, right, bottom (exclusive) still to upload
    int UseTextureCache;
    FONT_PLATFORM_DATA PlatformData;
};

// ---- Module state ---------------------------------------------------------------------------

struct FONT_MODULE_STATE
{
    int Initialised;
    // Creation settings, in the order of FONT_CREATE_PARAM with AntiAliasByDefault between the
    // second and third. Nothing in the engine changes them from 0.
    int NoTextureCache;
    int Texture16Bit;
    int AntiAliasByDefault;
    int CacheCellCount;
    int PremultipliedAlpha;
    int SizeIsCellHeight;
    uint32_t FullWidthSpace;              // U+3000 as one unit of the wide format
    // The built-in fallback font (used when no platform font can be made).
    int FallbackActive;
    int FallbackTextDecoded;
    void *FallbackImage;
    int64_t FallbackImageSize;
    int FallbackGlyphs[128];
    int DrawSelection;
};
extern FONT_MODULE_STATE FontModuleState;

// What the default font is made from. Settings made before start-up are kept by it; the
// changed flags record them.
struct DEFAULT_FONT_SETTINGS
{
    wchar_t Face[kFontFaceUnits];         // empty: the platform's default face
    int Size, Thickness, FontType, CharSet, EdgeSize, Italic, Spacing;
    int LineSpacingSet, LineSpacing;
    int FaceChanged, SizeChanged, ThicknessChanged, FontTypeChanged, CharSetChanged, EdgeSizeChanged,
        ItalicChanged, SpacingChanged;
    int CharSetDirty;                     // the next refresh makes the default font again
};
extern DEFAULT_FONT_SETTINGS DefaultFontSettings;

// The default font; -1 when there is none. Deleting the handle sets it to -1.
extern int DefaultFontHandle;

// Level tables of the cell writer, built at start-up (integer division throughout).
extern uint8_t GlyphBitCount[256];        // set bits of i
extern uint8_t GlyphLevel8To16[256];      // 16i / 255
extern uint8_t GlyphLevel8To64[256];      // 64i / 255
extern uint8_t GlyphLevel4To16[16];       // 0, then i + 1
extern uint8_t GlyphLevel4To64[16];       // 64i / 15
extern const uint8_t GlyphLevel64To255[65];   // 0, then 4v - 1
void Font_BuildLevelTables();

// ---- Font types, char sets ------------------------------------------------------------------

constexpr uint32_t kFontTypeEdgeBit = 0x01;
constexpr uint32_t kFontTypeAntiAliasBit = 0x02;

// Scale of the platform rasteriser of a font type (1, 4, 8 or 16); 1 for unknown types.
int Font_TypeScale(uint32_t fontType);
// Name of a font type as the dump writes it; "Null" for unknown types.
const wchar_t *Font_TypeName(uint32_t fontType);
// CHAR_FORMAT of a char set index (0xFFFF for 0 and out-of-range indexes) and the Windows
// char set asked for it (DEFAULT_CHARSET for out-of-range indexes).
int Font_CharSetCodePage(int charSet);
int Font_CharSetWindows(int charSet);

// ---- Font handles ---------------------------------------------------------------------------

int Font_Startup();
int Font_Shutdown();
void Font_InitCreateParams(FONT_CREATE_PARAM *param);
int CreateFontToHandle(const FONT_CREATE_PARAM *param, const wchar_t *face, int size, int thickness, int fontType,
                       int charSet, int edgeSize, int italic, int presetHandle, int async);
int Font_CreateCore(const FONT_CREATE_PARAM *param, int handle, const wchar_t *face, int size, int thickness,
                    int fontType, int charSet, int edgeSize, int italic, int asyncThread);
void Font_CreateAsyncJob(ASYNC_REQUEST *request);
// -2 is the default font (brought up to date first); waits for a pending load; null when bad.
FONT_HANDLE_DATA *Font_GetHandleData(int handle);
// The data of a handle being made, without waiting: on a loader thread its load is the caller.
FONT_HANDLE_DATA *Font_DataOf(int handle);
// Queues a creation job for a handle and marks the handle as loading; the job ends with
// Font_EndAsyncJob, which deletes the handle when the result is negative.
int Font_EnqueueJob(ASYNC_REQUEST *request, int handle);
void Font_EndAsyncJob(int handle, int result);
// The round brush of edge sizes above 4; -1 when it cannot be had.
int Font_MakeEdgeBrush(FONT_HANDLE_DATA *font);
// The same check without the default font: -2 is no font here.
FONT_HANDLE_DATA *Font_CheckHandle(int handle);
int Font_GetCharCodeFormat(int handle);
int Font_SetCharCodeFormat(int format, int handle);
int Font_RemoveSubstitute(int handle, int substitute);
int Font_RebuildAllCaches();
int Font_ReinitializeFonts();
int Font_ResetFonts(int ending);
int Font_RefreshDefault();
// Makes the built-in font file the default font, with the built-in bitmap font as its glyph
// images; -1 when the bitmap font cannot be unpacked.
int Font_MakeFallbackDefault();
// Handle type callbacks.
int Font_OnHandleAdd(HANDLE_HEADER *data);
int Font_DeleteHandleData(HANDLE_HEADER *data);
int Font_DumpHandle(HANDLE_HEADER *data);

// ---- Glyph cache ----------------------------------------------------------------------------

int Font_SetupCache(const FONT_CREATE_PARAM *param, FONT_HANDLE_DATA *font, int asyncThread);
int Font_RefreshCacheResources(FONT_HANDLE_DATA *font, int asyncThread);
int Font_ClearCache(FONT_HANDLE_DATA *font);
// The cache's sizes as pure arithmetic. The cell side of a font's MaxWidth, Height and edge
// (-1 when it does not fit the 16-bit metric fields); a texture cache's size and cells (0
// when not one cell fits); a memory cache's cells.
int64_t Font_CellSide(int64_t maxWidth, int64_t height, int64_t edge, int64_t *evenHeight);
int Font_TextureCacheSize(int side, int edgeFont, int maxTexture, int screenWidth, int screenHeight, int wantedCells,
                          int *width, int *height);
int Font_MemoryCacheCells(int side, int wantedCells);

FONT_CACHE_CELL *Font_CacheLookupGlyph(FONT_HANDLE_DATA *font, uint32_t code, uint32_t variant,
                                       FONT_HANDLE_DATA **outFont, int *outX, int *outY, int checkUserGlyphs,
                                       int logOnFailure);
FONT_CACHE_CELL *Font_CacheAddGlyph(uint32_t count, const uint32_t *codes, const uint32_t *variants,
                                    FONT_HANDLE_DATA *font, int markDirty);
int Font_PrepareStringGlyphs(FONT_HANDLE_DATA *font, const wchar_t *text, int length, uint32_t *outCodes,
                             uint32_t *outVariants, int *outCount);
int Font_FlushTextureCacheRect(FONT_HANDLE_DATA *font);

// Source kinds of the cell writer.
enum FONT_GLYPH_KIND : int {
    FONT_GLYPH_1BIT = 0,
    FONT_GLYPH_1BIT_X4 = 1,
    FONT_GLYPH_1BIT_X8 = 2,
    FONT_GLYPH_1BIT_X16 = 3,
    FONT_GLYPH_4BIT = 4,
    FONT_GLYPH_TEXTOUT = 5,
    FONT_GLYPH_LEVEL16 = 6,
    FONT_GLYPH_LEVEL64 = 7,
    FONT_GLYPH_LEVEL255 = 8,
};

// Writes a rasterised glyph into a cell and registers it; -1 (the cell cleared, not
// registered) when the font's cache does not take that kind of source. Sizes, offsets and
// advance are in source pixels; the top offset is measured from the line's top.
int Font_CacheWriteGlyphImage(FONT_HANDLE_DATA *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t variant,
                              int space, int kind, const void *image, uint32_t width, uint32_t height,
                              uint32_t pitch, int offsetX, int offsetTop, int advance, int markDirty);

// ---- Font files -----------------------------------------------------------------------------

// The head of an engine font file ("FNTF", numbers little-endian). An LZ-packed block follows
// it: the font header (kFontFileHeaderBytes; version 0 files lack its bytes 276-319), the glyph
// records, the kerning pairs. The glyph images start at DataOffset.
struct FONT_FILE_HEADER
{
    char Magic[4];
    uint16_t Version;             // 0 or 1
    uint16_t Reserved;
    uint32_t DataOffset;
    uint32_t DecodeBufferSize;    // room for one unpacked glyph image
    uint32_t RecordCount;
    uint32_t OverflowCount;       // records of code points 65,536 and above
};
static_assert(sizeof(FONT_FILE_HEADER) == 24);

constexpr uint64_t kFontFileHeaderBytes = 388;
constexpr uint64_t kFontFileFaceBytes = 256;         // UTF-16LE, zero-terminated, at offset 0
constexpr uint64_t kFontFileInfoAt = 256;            // FONT_BASE_INFO
constexpr uint64_t kFontFileImageFormatAt = 320;     // 0: 1 bit, 1: 4 bits, 2: 8 bits per pixel

struct FONT_FILE_GLYPH
{
    uint32_t Code;
    uint8_t Packed;               // the image is LZ-packed
    uint8_t Reserved0;
    int16_t OffsetX, OffsetY, Advance;
    uint16_t Width, Height;
    uint32_t ImageOffset;         // from DataOffset
    uint32_t Pitch;               // bytes per image line
    uint8_t Reserved1[8];
};
static_assert(sizeof(FONT_FILE_GLYPH) == 32);

// A font from a file image (the edge size gives an edge type when above 0); the image may be
// freed as soon as the call returns, also when the load is queued.
int Font_LoadFromFileImage(const FONT_CREATE_PARAM *param, const void *image, int size, int edgeSize,
                           int presetHandle, int async);
void Font_LoadAsyncJob(ASYNC_REQUEST *request);
int Font_LoadFileImageCore(const FONT_CREATE_PARAM *param, int handle, const void *image, int size, int edgeSize,
                           int asyncThread);
// Writes a font file's glyph of a code point into a cell; -1 when the file has no usable one.
int Font_WriteFileGlyph(FONT_HANDLE_DATA *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t variant, int markDirty);

// ---- Layout -----------------------------------------------------------------------------------

// One character of a laid-out string.
struct FONT_CHAR_INFO
{
    char Text[14];                // the character (and its selector) in the narrow format
    uint16_t TextBytes;
    float X, Y, Width, Height;    // vertical text: X across the line, Y along it
};

// The arguments of a string's layout.
struct FONT_LAYOUT_REQUEST
{
    // Drawing (Draw 1; otherwise the string is only measured): the start point (IntCoords 1:
    // X, Y and whole pixels; 0: XF, YF), the rotation centre relative to it in unscaled pixels
    // and the angle in radians, the colours (0xRRGGBB with a device, else pixel values of the
    // software screen), and for memory drawing the image written with its clip rectangle
    // (right and bottom exclusive) and whether uncovered pixels keep their value (Over 1).
    int Draw;
    int X, Y;
    float XF, YF;
    int IntCoords;
    float RotateCentreX, RotateCentreY;
    double Angle;
    uint32_t Color, EdgeColor;
    MEMIMG *Dest;
    RECT Clip;
    int Over;
    // 0 edge and body; above 1 no body; any bit but bit 1 set: no edge.
    int DrawSelection;
    int Scale;
    double ScaleX, ScaleY;
    int Rotate;
    const wchar_t *Text;
    int Length;                   // units; negative: up to the terminator
    FONT_HANDLE_DATA *Font;
    int Vertical;
    // Outputs, each may be null: width and height on the screen, lines, processed characters,
    // and one record per character (InfoMode 1: the image box, else the advance box).
    int *Size;
    int *LineCount;
    int *Processed;
    FONT_CHAR_INFO *Info;
    int InfoCapacity;
    int InfoMode;
};
// The width of the longest line (vertical text: column), or -1 (a texture-cache font without a
// device, scaling or rotation of a memory-cache font, no memory for a long string).
int Font_DrawOrMeasureCore(const FONT_LAYOUT_REQUEST &request);

// One glyph the layout loop draws.
struct FONT_GLYPH_PLACE
{
    const FONT_LAYOUT_REQUEST *Request;
    FONT_HANDLE_DATA *Font;               // the font that supplied the glyph
    const FONT_CACHE_CELL *Glyph;
    double X, Y;                          // the start point, top trim applied
    double A, L;                          // pen along the line, offset of the line
    double ScaleX, ScaleY;
    double M;                             // placement offset of integer texture quads
    double Sin, Cos;                      // of the rotation (vertical text: turned a quarter)
    uint32_t Color, EdgeColor;            // texture: 0xFFRRGGBB; memory: pixel values
};
// Texture drawing through the graphics front end's image calls; memory drawing into the
// request's Dest.
void Font_DrawGlyphTexture(const FONT_GLYPH_PLACE &place);
void Font_DrawGlyphMemory(const FONT_GLYPH_PLACE &place);

// The front end's calls that texture drawing makes, in one table so that its tests can watch
// each call with its texel rectangle and position.
struct FONT_DRAW_CALLS
{
    int (*DrawImage)(int x, int y, int graph, int trans);
    int (*DrawImageFloat)(float x, float y, int graph, int trans);
    int (*DrawImageStretchedFloat)(float x1, float y1, float x2, float y2, int graph, int trans);
    int (*DrawImagePart)(int x, int y, int srcX, int srcY, int width, int height, int graph, int trans, int mirrorX,
                         int mirrorY);
    int (*DrawImagePartFloat)(float x, float y, int srcX, int srcY, int width, int height, int graph, int trans,
                              int mirrorX, int mirrorY);
    int (*DrawImagePartStretchedFloat)(float x1, float y1, float x2, float y2, int srcX, int srcY, int width,
                                       int height, int graph, int trans);
    int (*DrawImageQuadFloat)(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                              int graph, int trans);
    int (*DrawImageSimpleQuad)(const SIMPLE_QUAD_PARAM *param);
    int (*SetDrawClipRect)(int left, int top, int right, int bottom);
    int (*CreateSubGraph)(int x, int y, int width, int height, int source);
    int (*DeleteGraph)(int graph);
};
extern FONT_DRAW_CALLS FontDrawCalls;

// Writes one glyph of a memory cache (bits 1 or 8 per pixel, the glyph at (srcX, srcY) of
// cache, width x height) into dest at depth bits (8, 16 or 32; anti-alias types write 32-bit
// pixels at 16 bits, into the alpha work image). Horizontal: the glyph's box starts at (left,
// top); vertical: the glyph is turned a quarter clockwise into the box (left, top) to (left +
// height, top + width). Clipped to clip and to dest; uncovered pixels keep their value with
// over, else become 0.
void Font_WriteGlyphPixels(MEMIMG *dest, int depth, const RECT &clip, int over, uint32_t fontType,
                           const uint8_t *cache, int pitch, int bitsPerPixel, int srcX, int srcY, int width,
                           int height, int left, int top, int vertical, uint32_t color, uint32_t edge);

// The texture and memory paths of DrawTextWithFontW.
int Font_DrawTextTextureCache(int x, int y, float xf, float yf, int intCoords, const wchar_t *text, int length,
                              uint32_t color, FONT_HANDLE_DATA *font, uint32_t edgeColor, int vertical);
int Font_DrawTextMemoryCache(int x, int y, const wchar_t *text, int length, uint32_t color, FONT_HANDLE_DATA *font,
                             uint32_t edgeColor, int vertical);
// The draw brightness as the front end stores it (0xRRGGBB), applied only when it changes.
void Font_SetDrawBright(uint32_t bright);

// ---- Platform part --------------------------------------------------------------------------

int Font_CreateOsFont_Win(const FONT_CREATE_PARAM *param, FONT_HANDLE_DATA *font, int checkFace);
int Font_ReleaseOsFont_Win(FONT_HANDLE_DATA *font);
int Font_TerminateHandle_Win(FONT_HANDLE_DATA *font);
int Font_SetupCacheDC_Win(const FONT_CREATE_PARAM *param, FONT_HANDLE_DATA *font, int asyncThread);
int Font_RasterizeBegin_Win(FONT_HANDLE_DATA *font);
int Font_RasterizeGlyph_Win(FONT_HANDLE_DATA *font, FONT_CACHE_CELL *cell, uint32_t code, uint32_t variant,
                            int markDirty);
int Font_RasterizeEnd_Win(FONT_HANDLE_DATA *font);

// The platform's font arithmetic. The extra height of the second creation pass (0: no second
// pass); the metrics of a platform font at a scale (-1 when they do not fit the fields); the
// kerning table's order: by (First, Second), of equal pairs the later one first (Reserved
// holds each pair's arrival index while sorting and is zero afterwards).
int64_t Font_OsFontExtraHeight(int64_t height, int leading, int cellHeight);
int Font_OsFontMetrics(int64_t maxCharWidth, int64_t cellHeight, int64_t ascent, int scale, int italic,
                       FONT_BASE_INFO *info);
void Font_SortKerningPairs(FONT_KERNING_PAIR *pairs, int count);

struct FONT_ENUM_CONTEXT
{
    wchar_t (*Names)[64];     // null: only test for existence
    int Count;
    int MaxCount;             // 0: no limit
    int JapaneseOnly;
    int Found;
    const wchar_t *FaceName;  // null: every face
    int CountOnly;            // count distinct names in a buffer of the enumeration's own
    int Capacity;             // of that buffer
};
// Lists installed face names, 64 units each, into names (null: only counts them); at most
// maxCount (0: all); only faces named faceName when it is given. Returns the number found.
int Font_EnumFaceNamesW(wchar_t (*names)[64], int maxCount, const wchar_t *faceName, int charSet);
int Font_EnumFaceNames_Win(FONT_ENUM_CONTEXT *context, int charSetGiven, int charSet);

}  // namespace Nimbal
