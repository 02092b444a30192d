// Font handles: the handle type, creation at once or on a loader thread, the getters and
// setters, the rebuild after a device reset, the reset around screen-mode changes, and the
// default font that the handle -2 stands for.
#include "NmFont.h"

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmCommon.h"
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmSystem.h"

#include <initializer_list>

namespace Nimbal {

// Module-wide font state: start-up flag, creation defaults copied into every FONT_CREATE_PARAM,
// anti-alias default and the fallback glyph state.
FONT_MODULE_STATE FontModuleState;
DEFAULT_FONT_SETTINGS DefaultFontSettings;
// -1 until a default font exists. Font_RefreshDefault and Font_ResetFonts set it and link it to
// the new handle with Handle_LinkVariable.
int DefaultFontHandle = -1;

// Lookup tables filled by Font_BuildLevelTables at start-up.
uint8_t GlyphBitCount[256];
uint8_t GlyphLevel8To16[256];
uint8_t GlyphLevel8To64[256];
uint8_t GlyphLevel4To16[16];
uint8_t GlyphLevel4To64[16];

namespace {

// One font type with its scale factor and the name used in handle dumps.
struct FONT_TYPE_ROW
{
    uint32_t Type;
    int Scale;
    const wchar_t *Name;
};

// Searched linearly by Font_TypeScale and Font_TypeName. Types not listed get scale 1 and the name
// "Null".
constexpr FONT_TYPE_ROW kFontTypes[] = {
    {NM_FONTTYPE_NORMAL, 1, L"NM_FONTTYPE_NORMAL"},
    {NM_FONTTYPE_EDGE, 1, L"NM_FONTTYPE_EDGE"},
    {NM_FONTTYPE_ANTIALIASING, 1, L"NM_FONTTYPE_ANTIALIASING"},
    {NM_FONTTYPE_ANTIALIASING_EDGE, 1, L"NM_FONTTYPE_ANTIALIASING_EDGE"},
    {NM_FONTTYPE_ANTIALIASING_4X4, 4, L"NM_FONTTYPE_ANTIALIASING_4X4"},
    {NM_FONTTYPE_ANTIALIASING_EDGE_4X4, 4, L"NM_FONTTYPE_ANTIALIASING_EDGE_4X4"},
    {NM_FONTTYPE_ANTIALIASING_8X8, 8, L"NM_FONTTYPE_ANTIALIASING_8X8"},
    {NM_FONTTYPE_ANTIALIASING_EDGE_8X8, 8, L"NM_FONTTYPE_ANTIALIASING_EDGE_8X8"},
    {NM_FONTTYPE_ANTIALIASING_16X16, 16, L"NM_FONTTYPE_ANTIALIASING_16X16"},
    {NM_FONTTYPE_ANTIALIASING_EDGE_16X16, 16, L"NM_FONTTYPE_ANTIALIASING_EDGE_16X16"},
};

struct CHAR_SET_ROW
{
    int CodePage;
    int Windows;
};

// Indexed by char-set id 0 to 7: the code page stored on the font and the Windows charset given to
// the system font.
constexpr CHAR_SET_ROW kCharSets[8] = {
    {0xFFFF, DEFAULT_CHARSET},      {932, SHIFTJIS_CHARSET}, {949, HANGEUL_CHARSET}, {950, CHINESEBIG5_CHARSET},
    {936, GB2312_CHARSET},          {1252, ANSI_CHARSET},    {32764, ANSI_CHARSET},  {65001, DEFAULT_CHARSET},
};

// A negative type means the default: anti-aliased when the module's AntiAliasByDefault is set,
// normal otherwise. Other values pass unchanged.
int DefaultTypeOf(int fontType)
{
    if (fontType < 0)
        return FontModuleState.AntiAliasByDefault ? NM_FONTTYPE_ANTIALIASING : NM_FONTTYPE_NORMAL;
    return fontType;
}

// A handle of type 8 filled by the creation core; -1 (nothing left behind) on failure.
int CreateFilledHandle(int preset, const wchar_t *face, int size, int thickness, int fontType, int charSet,
                       int edgeSize, int italic)
{
    Window_WaitWhileInactive();
    const int handle = Handle_Create(HANDLE_TYPE_FONT, 0, preset);
    if (handle == -1)
        return -1;
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    if (Font_CreateCore(&param, handle, face, size, thickness, fontType, charSet, edgeSize, italic, 0) != 0) {
        Handle_Delete(handle, 0, 0);
        return -1;
    }
    return handle;
}

// A font file font made again under its handle value from a copy of its file image; -1 when it
// is gone (or kept as it was, when the copy cannot be had).
int ReloadFileFont(const FONT_HANDLE_DATA *font, int edge)
{
    // The file image is copied first because deleting the handle frees FileImage. The font is then
    // loaded again from the copy under the same handle value.
    const int handle = font->Header.Handle;
    const int size = font->FileImageSize;
    void *copy = NM_ALLOC(uint64_t(size));
    if (copy == nullptr) {
        Log_AddUtf16(L"フォントファイルイメージを一時的に保存するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    MemCopy(copy, font->FileImage, uint64_t(size));
    Handle_Delete(handle, 0, 0);
    Window_WaitWhileInactive();
    int result = -1;
    if (Handle_Create(HANDLE_TYPE_FONT, 0, handle) == handle) {
        FONT_CREATE_PARAM param;
        Font_InitCreateParams(&param);
        result = Font_LoadFileImageCore(&param, handle, copy, size, edge, 0);
        if (result != 0)
            Handle_Delete(handle, 0, 0);
    }
    NM_FREE(copy);
    return result == 0 ? handle : -1;
}

// Packs a creation's arguments in the order the job reads them; a null buffer only measures.
int PackCreateJob(void *buffer, const FONT_CREATE_PARAM *param, int handle, const wchar_t *face, int size,
                  int thickness, int fontType, int charSet, int edgeSize, int italic)
{
    int offset = 0;
    ASyncParam_PutStruct(buffer, &offset, param, int(sizeof(*param)));
    ASyncParam_PutInt(buffer, &offset, handle);
    ASyncParam_PutString(buffer, &offset, face);
    for (int value : {size, thickness, fontType, charSet, edgeSize, italic})
        ASyncParam_PutInt(buffer, &offset, value);
    return offset;
}

// A default font made from the settings takes their spacing and line spacing too.
void ApplyDefaultSpacing(int handle)
{
    const DEFAULT_FONT_SETTINGS &s = DefaultFontSettings;
    SetFontHandleSpacing(s.Spacing, handle);
    if (s.LineSpacingSet == 1)
        SetFontHandleLineSpacing(s.LineSpacing, handle);
}

// Start-up keeps the default-font settings made before it and gives the others their defaults.
void DefaultSettingsAtStartup()
{
    DEFAULT_FONT_SETTINGS &s = DefaultFontSettings;
    if (!s.FaceChanged) s.Face[0] = 0;
    if (!s.SizeChanged) s.Size = 16;
    if (!s.ThicknessChanged) s.Thickness = 6;
    if (!s.FontTypeChanged) s.FontType = DefaultTypeOf(-1);
    if (!s.CharSetChanged) {
        s.CharSet = GetCharSetId();
        s.CharSetDirty = 1;
    }
    if (!s.EdgeSizeChanged) s.EdgeSize = 1;
    if (!s.ItalicChanged) s.Italic = 0;
    if (!s.SpacingChanged) s.Spacing = 0;
    s.FaceChanged = s.SizeChanged = s.ThicknessChanged = s.FontTypeChanged = s.CharSetChanged = 0;
    s.EdgeSizeChanged = s.ItalicChanged = s.SpacingChanged = 0;
}

}  // namespace

// ---- Tables ---------------------------------------------------------------------------------

const uint8_t GlyphLevel64To255[65] = {
    0,   3,   7,   11,  15,  19,  23,  27,  31,  35,  39,  43,  47,  51,  55,  59,  63,  67,  71,  75,  79,  83,
    87,  91,  95,  99,  103, 107, 111, 115, 119, 123, 127, 131, 135, 139, 143, 147, 151, 155, 159, 163, 167, 171,
    175, 179, 183, 187, 191, 195, 199, 203, 207, 211, 215, 219, 223, 227, 231, 235, 239, 243, 247, 251, 255,
};

// Bit counts of each byte value, and levels rescaled by integer division. For example, 8-bit 128
// gives 16·128/255 = 8 of 16 and 64·128/255 = 32 of 64. 4-bit 0 gives 0, 1 gives 2 and 15 gives 16
// of 16, so level 1 is skipped. 4-bit 15 gives 64 of 64.
void Font_BuildLevelTables()
{
    for (int i = 0; i < 256; i++) {
        int bits = 0;
        for (int b = i; b != 0; b >>= 1)
            bits += b & 1;
        GlyphBitCount[i] = uint8_t(bits);
        GlyphLevel8To16[i] = uint8_t(16 * i / 255);
        GlyphLevel8To64[i] = uint8_t(64 * i / 255);
    }
    for (int i = 0; i < 16; i++) {
        GlyphLevel4To16[i] = uint8_t(i == 0 ? 0 : i + 1);
        GlyphLevel4To64[i] = uint8_t(64 * i / 15);
    }
}

int Font_TypeScale(uint32_t fontType)
{
    for (const FONT_TYPE_ROW &row : kFontTypes)
        if (row.Type == fontType)
            return row.Scale;
    return 1;
}

const wchar_t *Font_TypeName(uint32_t fontType)
{
    for (const FONT_TYPE_ROW &row : kFontTypes)
        if (row.Type == fontType)
            return row.Name;
    return L"Null";
}

// Ids outside 0 to 7 give 0xFFFF, the same code page as id 0.
int Font_CharSetCodePage(int charSet)
{
    return charSet >= 0 && charSet < 8 ? kCharSets[charSet].CodePage : 0xFFFF;
}

int Font_CharSetWindows(int charSet)
{
    return charSet >= 0 && charSet < 8 ? kCharSets[charSet].Windows : DEFAULT_CHARSET;
}

// ---- Start-up and shut-down -----------------------------------------------------------------

int Font_Startup()
{
    FONT_MODULE_STATE &m = FontModuleState;
    if (m.Initialised)
        return -1;
    m.Initialised = 1;
    Handle_RegisterType(HANDLE_TYPE_FONT, int(sizeof(FONT_HANDLE_DATA)), kFontMaxHandles, Font_OnHandleAdd,
                        Font_DeleteHandleData, Font_DumpHandle, L"Font");
    // The character 0x3000 converted from UTF-16LE to the wide format, keeping its low 16 bits.
    m.FullWidthSpace = CharCode_ConvertChar(0x3000, CHAR_FORMAT_UTF16LE, GetWideCharFormat()) & 0xFFFF;
    DefaultSettingsAtStartup();
    Font_BuildLevelTables();
    Font_ResetFonts(0);
    return 0;
}

// Returns -1 when not started. Font_ResetFonts(1) deletes every font without making a new default,
// before the type is unregistered. The fallback glyph graphs are deleted only when the first one
// is positive, and all slots are reset to 0.
int Font_Shutdown()
{
    FONT_MODULE_STATE &m = FontModuleState;
    if (!m.Initialised)
        return -1;
    Font_ResetFonts(1);
    Handle_UnregisterType(HANDLE_TYPE_FONT);
    NM_FREE(m.FallbackImage);
    m.FallbackImage = nullptr;
    m.FallbackImageSize = 0;
    if (m.FallbackGlyphs[0] > 0)
        for (int &graph : m.FallbackGlyphs) {
            Handle_Delete(graph, 0, 0);
            graph = 0;
        }
    m.FallbackActive = 0;
    m.Initialised = 0;
    return 0;
}

void Font_InitCreateParams(FONT_CREATE_PARAM *param)
{
    const FONT_MODULE_STATE &m = FontModuleState;
    param->NoTextureCache = m.NoTextureCache;
    param->Texture16Bit = m.Texture16Bit;
    param->CacheCellCount = m.CacheCellCount;
    param->PremultipliedAlpha = m.PremultipliedAlpha;
    param->SizeIsCellHeight = m.SizeIsCellHeight;
}

// ---- Creation -------------------------------------------------------------------------------

int CreateFontToHandle(const FONT_CREATE_PARAM *param, const wchar_t *face, int size, int thickness, int fontType,
                       int charSet, int edgeSize, int italic, int presetHandle, int async)
{
    if (AnyNull(param))
        return -1;
    Window_WaitWhileInactive();
    const int handle = Handle_Create(HANDLE_TYPE_FONT, 0, presetHandle);
    if (handle == -1)
        return -1;
    if (!async) {
        if (Font_CreateCore(param, handle, face, size, thickness, fontType, charSet, edgeSize, italic, 0) == 0)
            return handle;
    } else {
        const int bytes = PackCreateJob(nullptr, param, handle, face, size, thickness, fontType, charSet, edgeSize,
                                        italic);
        if (ASYNC_REQUEST *request = ASyncLoad_AllocRequest(bytes)) {
            request->Process = Font_CreateAsyncJob;
            PackCreateJob(request->Params, param, handle, face, size, thickness, fontType, charSet, edgeSize, italic);
            if (Font_EnqueueJob(request, handle) == 0)
                return handle;
        }
    }
    Handle_Delete(handle, 0, async);
    return -1;
}

// Unpacks in PackCreateJob order and builds the font with asyncThread 1, then hands the result to
// Font_EndAsyncJob.
void Font_CreateAsyncJob(ASYNC_REQUEST *request)
{
    int offset = 0;
    FONT_CREATE_PARAM param;
    MemCopy(&param, ASyncParam_GetStruct(request->Params, &offset), sizeof(param));
    const int handle = ASyncParam_GetInt(request->Params, &offset);
    const wchar_t *face = ASyncParam_GetString(request->Params, &offset);
    int values[6];
    for (int &value : values)
        value = ASyncParam_GetInt(request->Params, &offset);
    const int result = Font_CreateCore(&param, handle, face, values[0], values[1], values[2], values[3], values[4],
                                       values[5], 1);
    Font_EndAsyncJob(handle, result);
}

// Returns -1 after freeing the request when it cannot be queued; deleting the handle is left to
// the caller.
int Font_EnqueueJob(ASYNC_REQUEST *request, int handle)
{
    // Held across both steps so that a fast loader cannot end the load before it began.
    HANDLE_TYPE_BLOCK *block = &HandleTypeTable[HANDLE_TYPE_FONT];
    NM_LOCK(&block->Lock);
    const bool queued = ASyncLoad_Enqueue(request) == 0;
    if (queued)
        Handle_BeginASyncLoad(handle, request->Index);
    NM_UNLOCK(&block->Lock);
    if (queued)
        return 0;
    NM_FREE(request);
    return -1;
}

// The result is stored on the header for the waiting side. A failure marks the handle for deferred
// deletion, which Font_CheckHandle treats as gone.
void Font_EndAsyncJob(int handle, int result)
{
    if (HANDLE_HEADER *header = Handle_GetHeader(handle))
        header->ASyncLoadResult = result;
    // Deleted before the load ends, so that no caller finds the failed font ready in between.
    if (result < 0)
        Handle_Delete(handle, 1, 0);
    Handle_EndASyncLoad(handle);
}

// Plain lookup with no wait for a pending load, unlike Font_CheckHandle.
FONT_HANDLE_DATA *Font_DataOf(int handle)
{
    return reinterpret_cast<FONT_HANDLE_DATA *>(Handle_Lookup(HandleTypeTable[HANDLE_TYPE_FONT], handle));
}

// Only edges over 4 get a brush. The brush is a (2·edge+1)-square two-colour image holding a
// filled circle of radius edge around its centre; edge 5 gives an 11×11 image with the circle at
// (5,5). The delete callback frees it under the same edge-over-4 test, so failure zeroes EdgeSize.
int Font_MakeEdgeBrush(FONT_HANDLE_DATA *font)
{
    const uint32_t edge = font->EdgeSize;
    if (edge <= 4)
        return 0;
    // Sides beyond the image limits fail the allocation instead of wrapping.
    const int64_t side = 2 * int64_t(edge) + 1;
    COLORFORMAT format;
    InitColorFormatPalette(&format);
    MemFill(format.Palette, 0, sizeof(format.Palette));
    format.Palette[1][0] = format.Palette[1][1] = format.Palette[1][2] = 255;
    format.MaxPaletteIndex = 1;
    if (side > INT32_MAX || AllocBaseImageWithFormat(int(side), int(side), &format, &font->EdgeBrush) != 0) {
        FreeBaseImage(&font->EdgeBrush);
        font->EdgeSize = 0;   // nothing for the delete callback to release
        return -1;
    }
    PaintBaseImage(&font->EdgeBrush, 0, 0, 0, 0);
    DrawBaseImageCircle(&font->EdgeBrush, int(edge), int(edge), int(edge), 255, 255, 255, 0, 1);
    return 0;
}

// Returns 0 or -1, and on failure leaves the handle for the caller to delete. Negative size,
// thickness and edge become 16, 6 and 1. A char set outside 0 to 7 becomes the system id with code
// page 0xFFFF, and the face is checked. The edge is kept only when the type has the edge bit.
int Font_CreateCore(const FONT_CREATE_PARAM *param, int handle, const wchar_t *face, int size, int thickness,
                    int fontType, int charSet, int edgeSize, int italic, int asyncThread)
{
    const FONT_MODULE_STATE &m = FontModuleState;
    fontType = DefaultTypeOf(fontType);
    if (size < 0) size = 16;
    if (thickness < 0) thickness = 6;
    if (edgeSize < 0) edgeSize = 1;

    int checkFace = 0;
    int codePage = 0xFFFF;
    if (charSet < 0 || charSet > 7) {
        charSet = GetCharSetId();
        checkFace = 1;
    } else {
        codePage = Font_CharSetCodePage(charSet);
    }
    uint32_t type = uint32_t(fontType);
    const uint32_t edge = (type & kFontTypeEdgeBit) ? uint32_t(edgeSize) : 0;
    // The default anti-alias setting replaces the requested type with the plain anti-alias bit,
    // keeping only the edge bit; an 8-bit screen then drops anti-aliasing.
    if (m.AntiAliasByDefault)
        type = kFontTypeAntiAliasBit | (type & kFontTypeEdgeBit);

    // No wait: the handle was just made, and on a loader thread its load is this job.
    FONT_HANDLE_DATA *font = Font_DataOf(handle);
    if (font == nullptr)
        return -1;
    if (GetScreenColorDepth() == 8)
        type &= ~kFontTypeAntiAliasBit;

    // The metric fields are 16 bits, and a cell holds the edge twice: a font that large cannot
    // be had (and its brush is not even tried).
    if (size > 0xFFFF || thickness > 0xFFFF || edge > 0x7FFF) {
        Log_AddUtf16(face != nullptr && face[0] != 0 ? L"指定のフォントの作成に失敗しました\n"
                                                     : L"フォントの作成に失敗しました\n");
        return -1;
    }
    font->Info.Thickness = uint16_t(thickness);
    font->Info.Italic = uint8_t(italic != 0);
    font->Info.Size = uint16_t(size);
    font->Info.CharSet = uint16_t(charSet);
    font->Info.CodePage = uint16_t(codePage);
    font->FontType = type;
    font->EdgeSize = edge;
    font->Spacing = 0;
    font->LineSpacingSet = 0;
    font->LineSpacing = 0;
    font->CharCodeFormat = -1;
    font->LostNotify = nullptr;
    font->FromFontFile = 0;
    font->FaceName[0] = 0;
    if (face != nullptr)
        WideStrCopyBounded(font->FaceName, sizeof(font->FaceName), face);

    // Order matters: the brush and the system font come before the cache, and a cache failure
    // releases the system font again.
    if (Font_MakeEdgeBrush(font) != 0)
        return -1;
    if (Font_CreateOsFont_Win(param, font, checkFace) != 0)
        return -1;
    CharCode_ConvertString(font->FaceName, -1, GetWideCharFormat(), font->FaceNameNarrow,
                           sizeof(font->FaceNameNarrow), GetNarrowCharFormat());
    if (Font_SetupCache(param, font, asyncThread) != 0) {
        Font_ReleaseOsFont_Win(font);
        return -1;
    }
    return 0;
}

// ---- Handle callbacks -----------------------------------------------------------------------

int Font_OnHandleAdd(HANDLE_HEADER *data)
{
    auto *font = reinterpret_cast<FONT_HANDLE_DATA *>(data);
    font->Platform = &font->PlatformData;
    for (int &graph : font->ExtraGraphs)
        graph = -1;
    font->CacheGraph = -1;
    font->CacheEdgeGraph = -1;
    return 0;
}

// Releases everything the font holds. KerningPairs is freed only when there is no file image;
// otherwise only the pointer is cleared. A registered lost-notification flag is set to 1 last.
int Font_DeleteHandleData(HANDLE_HEADER *data)
{
    auto *font = reinterpret_cast<FONT_HANDLE_DATA *>(data);
    Font_TerminateHandle_Win(font);
    NM_FREE(font->MemCache);
    font->MemCache = nullptr;
    NM_FREE(font->WorkBuffer);
    font->WorkBuffer = nullptr;
    for (int &graph : font->ExtraGraphs) {
        if (graph >= 0)
            Handle_Delete(graph, 0, 0);
        graph = -1;
    }
    if (font->CacheGraph >= 0) {
        // Deleting the graphs raises CacheLost through their lost notification, inside this block.
        Handle_Delete(font->CacheEdgeGraph, 0, 0);
        Handle_Delete(font->CacheGraph, 0, 0);
        font->CacheGraph = font->CacheEdgeGraph = -1;
    }
    FreeBaseImage(&font->CacheImage);
    if (font->FileImage == nullptr)
        NM_FREE(font->KerningPairs);
    font->KerningPairs = nullptr;
    NM_FREE(font->FileImage);
    font->FileImage = nullptr;
    if (font->EdgeSize > 4)
        FreeBaseImage(&font->EdgeBrush);
    if (font->LostNotify != nullptr)
        *font->LostNotify = 1;
    return 0;
}

// Returns -1 when formatting the log line fails. File fonts show the face stored behind their file
// header, and others show FaceName.
int Font_DumpHandle(HANDLE_HEADER *data)
{
    const auto *font = reinterpret_cast<const FONT_HANDLE_DATA *>(data);
    if (font->FromFontFile && font->FileHeader != nullptr) {
        // The face name leads the unpacked block behind the 24-byte file header.
        const auto *face = reinterpret_cast<const wchar_t *>(static_cast<const uint8_t *>(font->FileHeader) + 24);
        return Log_FormatUtf16(L"Handle:0x%08x IsFontFile:true  FontName:%s FontType:%s Size:%d Thickness:%d Height:%d",
                               font->Header.Handle, face, Font_TypeName(font->FontType), font->Info.Size,
                               font->Info.Thickness, font->Info.Height) < 0 ? -1 : 0;
    }
    return Log_FormatUtf16(L"Handle:0x%08x IsFontFile:false FontName:%s FontType:%s Size:%d Thickness:%d Height:%d",
                           font->Header.Handle, font->FaceName, Font_TypeName(font->FontType), font->Info.Size,
                           font->Info.Thickness, font->Info.Height) < 0 ? -1 : 0;
}

// ---- Handle checks, getters and setters -----------------------------------------------------

FONT_HANDLE_DATA *Font_GetHandleData(int handle)
{
    if (handle == -2) {
        Font_RefreshDefault();
        handle = DefaultFontHandle;
    }
    return Font_CheckHandle(handle);
}

// Null for an unknown handle, a pending load that fails to finish, or a font marked for deferred
// deletion.
FONT_HANDLE_DATA *Font_CheckHandle(int handle)
{
    HANDLE_HEADER *header = Handle_Lookup(HandleTypeTable[HANDLE_TYPE_FONT], handle);
    if (header == nullptr)
        return nullptr;
    if (header->ASyncLoadCount != 0 && Handle_FinishASyncLoad(handle) != 0)
        return nullptr;
    // A font waiting for its deferred deletion (a creation that failed on a loader thread) is
    // gone for its users.
    FONT_HANDLE_DATA *font = Font_DataOf(handle);
    return font != nullptr && !font->Header.InDeferred ? font : nullptr;
}

int IsFontHandleValid(int handle)
{
    return Font_GetHandleData(handle) != nullptr ? 1 : 0;
}

int GetDefaultFontHandle()
{
    Font_RefreshDefault();
    return DefaultFontHandle;
}

// -2 is not accepted here and gives -1. Otherwise the precedence is: a format set on the font,
// then the font's code page unless it is 0xFFFF, then the narrow format.
int Font_GetCharCodeFormat(int handle)
{
    const FONT_HANDLE_DATA *font = handle == -2 ? nullptr : Font_GetHandleData(handle);
    if (font == nullptr)
        return -1;
    if (font->CharCodeFormat != -1)
        return font->CharCodeFormat;
    if (font->Info.CodePage != 0xFFFF)
        return font->Info.CodePage;
    return GetNarrowCharFormat();
}

int GetFontHandleSize(int handle)
{
    const FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
    return font != nullptr ? font->Info.Size : -1;
}

int GetFontHandleSpacing(int handle)
{
    const FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
    return font != nullptr ? font->Spacing : -1;
}

int GetFontHandleStateW(wchar_t *face, int *size, int *thickness, int handle, int *fontType, int *charSet,
                        int *edgeSize, int *italic)
{
    const FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
    if (font == nullptr)
        return -1;
    // The whole FaceName array is copied, so face must hold sizeof(FaceName) bytes.
    if (face != nullptr) MemCopy(face, font->FaceName, sizeof(font->FaceName));
    if (size != nullptr) *size = font->Info.Size;
    if (thickness != nullptr) *thickness = font->Info.Thickness;
    if (fontType != nullptr) *fontType = int(font->FontType);
    if (charSet != nullptr) *charSet = font->Info.CharSet;
    if (edgeSize != nullptr) *edgeSize = int(font->EdgeSize);
    if (italic != nullptr) *italic = font->Info.Italic;
    return 0;
}

int Font_SetCharCodeFormat(int format, int handle)
{
    FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
    if (font == nullptr)
        return -1;
    font->CharCodeFormat = format;
    return 0;
}

int SetFontHandleLineSpacing(int lineSpacing, int handle)
{
    FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
    if (font == nullptr)
        return -1;
    font->LineSpacing = lineSpacing;
    font->LineSpacingSet = 1;
    return 0;
}

int SetFontHandleSpacing(int spacing, int handle)
{
    FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
    if (font == nullptr)
        return -1;
    font->Spacing = spacing;
    return 0;
}

// The flag is reset to 0 when registered, and Font_DeleteHandleData sets it to 1 when the font
// goes.
int SetFontHandleLostNotify(int handle, int *flag)
{
    FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
    if (font == nullptr)
        return -1;
    font->LostNotify = flag;
    if (flag != nullptr)
        *flag = 0;
    return 0;
}

// Removes the first entry for substitute by moving the entries behind it down one. With three
// entries and a match at 0, two entries move. It returns -1 when no entry matches.
int Font_RemoveSubstitute(int handle, int substitute)
{
    FONT_HANDLE_DATA *font = Font_GetHandleData(handle);
    if (font == nullptr)
        return -1;
    for (int i = 0; i < font->SubstituteCount; i++) {
        if (font->Substitutes[i].Handle != substitute)
            continue;
        MemCopyOverlap(&font->Substitutes[i], &font->Substitutes[i + 1],
                       sizeof(FONT_SUBSTITUTE) * uint64_t(font->SubstituteCount - i - 1));
        font->SubstituteCount--;
        return 0;
    }
    return -1;
}

// ---- Rebuild and reset ----------------------------------------------------------------------

int Font_RebuildAllCaches()
{
    HANDLE_TYPE_BLOCK &block = HandleTypeTable[HANDLE_TYPE_FONT];
    if (!block.Initialised)
        return -1;
    if (block.LiveCount == 0)
        return 0;
    // The index range is read once before the loop, since deleting and recreating handles happens
    // inside it.
    const int lowest = block.LowestIndex, highest = block.HighestIndex;
    for (int index = lowest; index <= highest; index++) {
        const auto *font = reinterpret_cast<const FONT_HANDLE_DATA *>(block.Slots[index]);
        if (font == nullptr)
            continue;
        const int handle = font->Header.Handle;
        const int spacing = font->Spacing, lineSpacingSet = font->LineSpacingSet, lineSpacing = font->LineSpacing;
        const int charCodeFormat = font->CharCodeFormat;
        const int wasDefault = handle == DefaultFontHandle;
        int *lostNotify = font->LostNotify;
        const int edge = int(font->EdgeSize);
        if (font->FromFontFile) {
            if (ReloadFileFont(font, edge) == -1)
                continue;
        } else {
            // The face and metrics are copied out before the delete, which releases the handle's
            // data.
            wchar_t face[kFontFaceUnits];
            MemCopy(face, font->FaceName, sizeof(face));
            const int size = font->Info.Size, thickness = font->Info.Thickness, type = int(font->FontType);
            const int charSet = font->Info.CharSet, italic = font->Info.Italic;
            Handle_Delete(handle, 0, 0);
            if (CreateFilledHandle(handle, face, size, thickness, type, charSet, edge, italic) == -1)
                continue;
        }
        SetFontHandleSpacing(spacing, handle);
        if (lineSpacingSet == 1)
            SetFontHandleLineSpacing(lineSpacing, handle);
        Font_SetCharCodeFormat(charCodeFormat, handle);
        // The handle lives on, so its owner keeps it: the default font stays the default and a
        // lost notification is taken back.
        if (wasDefault) {
            DefaultFontHandle = handle;
            Handle_LinkVariable(handle, &DefaultFontHandle);
        }
        if (lostNotify != nullptr)
            SetFontHandleLostNotify(handle, lostNotify);
    }
    return 0;
}

int Font_ReinitializeFonts()
{
    return Font_ResetFonts(0);
}

// Saves the current default font's face and metrics, deletes every font handle, and unless ending
// makes the default font again. It uses the saved state when there was a valid default, and the
// default-font settings otherwise. It always returns 0, even when no new default could be made.
int Font_ResetFonts(int ending)
{
    Log_AddUtf16(L"フォントの初期化を行います\n");
    Log_Indent();
    bool saved = false;
    wchar_t face[kFontFaceUnits] = {};
    int size = 0, thickness = 0, charSet = 0, edge = 0, type = 0, italic = 0;
    if (DefaultFontHandle >= 1) {
        if (const FONT_HANDLE_DATA *font = Font_GetHandleData(DefaultFontHandle)) {
            MemCopy(face, font->FaceName, sizeof(face));
            size = font->Info.Size;
            thickness = font->Info.Thickness;
            charSet = font->Info.CharSet;
            edge = int(font->EdgeSize);
            type = int(font->FontType);
            italic = font->Info.Italic;
            saved = true;
        }
    }
    Handle_DeleteAll(HANDLE_TYPE_FONT, nullptr);
    if (!ending) {
        const DEFAULT_FONT_SETTINGS &s = DefaultFontSettings;
        const int handle = saved ? CreateFilledHandle(-1, face, size, thickness, type, charSet, edge, italic)
                                 : CreateFilledHandle(-1, s.Face, s.Size, s.Thickness, s.FontType, s.CharSet,
                                                      s.EdgeSize, s.Italic);
        DefaultFontHandle = handle;
        if (handle != -1) {
            Handle_LinkVariable(handle, &DefaultFontHandle);
            // The font is made from the settings as they are: the char set needs no new font
            // (start-up marks it changed, and the next use of -2 would make a second font).
            DefaultFontSettings.CharSetDirty = 0;
            // A system font again: later settings apply to it, not to a fallback that is gone.
            FontModuleState.FallbackActive = 0;
            // Made from the settings (at start-up, a spacing set before it included); the old
            // default font's spacing is handed back by the caller of a reset.
            if (!saved)
                ApplyDefaultSpacing(handle);
        }
    }
    Log_Unindent();
    Log_AddUtf16(L"フォントの初期化は正常に終了しました\n");
    return 0;
}

// ---- The default font -----------------------------------------------------------------------

int SetDefaultFontStateW(const wchar_t *face, int size, int thickness, int fontType, int charSet, int edgeSize,
                         int italic)
{
    DEFAULT_FONT_SETTINGS &s = DefaultFontSettings;
    fontType = DefaultTypeOf(fontType);
    if (edgeSize < 0) edgeSize = 1;
    if (size < 0) size = 16;
    if (thickness < 0) thickness = 6;
    s.Face[0] = 0;
    if (face != nullptr)
        WideStrCopyBounded(s.Face, sizeof(s.Face), face);
    s.FontType = fontType | (edgeSize > 1 ? int(kFontTypeEdgeBit) : 0);
    s.Size = size;
    s.Thickness = thickness;
    s.EdgeSize = edgeSize;
    s.Italic = italic;
    // Only a real change marks the char set dirty, because a dirty char set always forces a new
    // font.
    if (charSet != s.CharSet) {
        s.CharSet = charSet;
        s.CharSetDirty = 1;
    }
    if (FontModuleState.Initialised)
        return Font_RefreshDefault() < 0 ? -1 : 0;
    s.FaceChanged = s.SizeChanged = s.ThicknessChanged = s.FontTypeChanged = s.CharSetChanged = 1;
    s.EdgeSizeChanged = s.ItalicChanged = 1;
    return 0;
}

// Before start-up the spacing is only stored and marked changed. Afterwards the default font is
// refreshed first, so the spacing lands on the font that -2 now stands for.
int SetDefaultFontSpacing(int spacing)
{
    DEFAULT_FONT_SETTINGS &s = DefaultFontSettings;
    if (!FontModuleState.Initialised) {
        s.Spacing = spacing;
        s.SpacingChanged = 1;
        return 0;
    }
    Font_RefreshDefault();
    s.Spacing = spacing;
    SetFontHandleSpacing(spacing, DefaultFontHandle);
    return 0;
}

// Keeps the current default when a fallback with glyphs is active, or when the font matches the
// settings (an empty face matches any face). Otherwise the old default is deleted and a new one
// made from the settings. A failure leads to Font_MakeFallbackDefault.
int Font_RefreshDefault()
{
    FONT_MODULE_STATE &m = FontModuleState;
    DEFAULT_FONT_SETTINGS &s = DefaultFontSettings;
    if (!m.Initialised)
        return 0;
    if (DefaultFontHandle >= 1) {
        if (m.FallbackActive) {
            if (m.FallbackGlyphs[0] > 0)
                return 0;
        } else if (const FONT_HANDLE_DATA *font = Font_GetHandleData(DefaultFontHandle)) {
            uint32_t type = uint32_t(DefaultTypeOf(s.FontType));
            if (m.AntiAliasByDefault)
                type = kFontTypeAntiAliasBit | (type & kFontTypeEdgeBit);
            const bool matches = (s.Face[0] == 0 || WideStrCompare(s.Face, font->FaceName) == 0) &&
                                 font->FontType == type && s.Size == font->Info.Size &&
                                 s.Thickness == font->Info.Thickness && !s.CharSetDirty &&
                                 (!(type & kFontTypeEdgeBit) || uint32_t(s.EdgeSize) == font->EdgeSize) &&
                                 s.Italic == font->Info.Italic;
            if (matches)
                return 0;
        }
        Handle_Delete(DefaultFontHandle, 0, 0);
    }

    // Without the edge bit the edge goes in as -1, which Font_CreateCore turns into 1 and then
    // drops, since the type has no edge bit.
    const int edge = (s.FontType & int(kFontTypeEdgeBit)) ? s.EdgeSize : -1;
    const int handle = CreateFilledHandle(-1, s.Face, s.Size, s.Thickness, s.FontType, s.CharSet, edge, s.Italic);
    DefaultFontHandle = handle;
    s.CharSetDirty = 0;
    if (handle == -1)
        return Font_MakeFallbackDefault();
    m.FallbackActive = 0;
    ApplyDefaultSpacing(handle);
    Handle_LinkVariable(handle, &DefaultFontHandle);
    return 0;
}

}  // namespace Nimbal
