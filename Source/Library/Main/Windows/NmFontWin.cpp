// Platform fonts through GDI: creation with its fall-backs and the second pass that makes the
// characters fill the size, the metrics, the outline probe, Unicode ranges and kerning pairs,
// the cache DIB of fonts without outlines, the release of it all, and the face-name listing.
// Each step holds the platform font lock: fonts are made on the loader threads too.
#include "NmFont.h"
#include "NmFontWinLock.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmWinAPI.h"
#include "NmWindow.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

namespace Nimbal {

namespace {

// The face asked for when none is given.
constexpr wchar_t kDefaultFace[] = L"ＭＳ ゴシック";
constexpr int kFaceCheckNames = 16;

const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

HFONT MakeFont(const FONT_HANDLE_DATA *font, int64_t height, int charSet, int italic, const wchar_t *face)
{
    if (height > INT32_MAX || height < INT32_MIN)
        return nullptr;
    return CreateFontW_Compat(int(height), 0, 0, 0, int(font->Info.Thickness) * 100, DWORD(italic != 0), FALSE,
                              FALSE, DWORD(charSet), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                              FIXED_PITCH, face);
}

// Whether the face exists in the font's char set; names are listed in a stack buffer, or in an
// allocation when there are more (only the first ones are compared when it cannot be had).
bool FaceExists(const wchar_t *face, int charSet)
{
    if (face[0] == L'@')
        face++;
    wchar_t stackNames[kFaceCheckNames][64];
    wchar_t (*names)[64] = stackNames;
    int count = Font_EnumFaceNamesW(stackNames, kFaceCheckNames, face, charSet);
    void *allocation = nullptr;
    if (count >= kFaceCheckNames) {
        const int total = Font_EnumFaceNamesW(nullptr, 0, face, charSet);
        allocation = NM_ALLOC(uint64_t(total) * 128);
        if (allocation != nullptr) {
            names = static_cast<wchar_t (*)[64]>(allocation);
            count = Font_EnumFaceNamesW(names, total, face, charSet);
        } else {
            count = kFaceCheckNames;
        }
    }
    bool found = false;
    for (int i = 0; i < count && !found; i++)
        found = WideStrCompare(names[i], face) == 0;
    NM_FREE(allocation);
    return found;
}

// After a failed step: everything of the platform part, and the kerning table.
void CleanUp(FONT_HANDLE_DATA *font)
{
    NM_FREE(font->KerningPairs);
    font->KerningPairs = nullptr;
    Font_TerminateHandle_Win(font);
}

// Makes the GDI font of one pass: the face with its char set fall-backs, or the default face.
HFONT CreatePassFont(FONT_HANDLE_DATA *font, bool defaultFace, int64_t height, int checkFace)
{
    const int italic = font->Info.Italic;
    if (!defaultFace) {
        if (checkFace && !FaceExists(font->FaceName, font->Info.CharSet))
            font->Info.CharSet = 0;
        for (int charSet : {Font_CharSetWindows(font->Info.CharSet), int(DEFAULT_CHARSET), int(SHIFTJIS_CHARSET)})
            if (HFONT made = MakeFont(font, height, charSet, italic, font->FaceName))
                return made;
        Log_AddUtf16(L"指定のフォントの作成に失敗しました\n");
        return nullptr;
    }
    HFONT made = MakeFont(font, height, Font_CharSetWindows(font->Info.CharSet), italic, kDefaultFace);
    if (made == nullptr)
        made = MakeFont(font, height, DEFAULT_CHARSET, 0, kDefaultFace);
    if (made == nullptr)
        made = MakeFont(font, height, DEFAULT_CHARSET, 0, L"");
    if (made == nullptr)
        Log_AddUtf16(L"フォントの作成に失敗しました\n");
    return made;
}

// The face the font was asked with, as the system reports it.
void ReadFaceName(FONT_HANDLE_DATA *font)
{
    FONT_PLATFORM_DATA &p = *font->Platform;
    if (WinApi.WideApiWorks) {
        LOGFONTW logFont = {};
        WinApi.GetObjectW(p.OsFont, sizeof(logFont), &logFont);
        WideStrCopyBounded(font->FaceName, sizeof(font->FaceName), logFont.lfFaceName);
    } else {
        LOGFONTA logFont = {};
        WinApi.GetObjectA(p.OsFont, sizeof(logFont), &logFont);
        CharCode_ConvertString(logFont.lfFaceName, -1, GetNarrowCharFormat(), font->FaceName,
                               sizeof(font->FaceName), GetWideCharFormat());
    }
}

constexpr DWORD kGlyphSetHead = offsetof(GLYPHSET, ranges);

// Whether the set the system filled, by its answer and by its own count, lies in the block.
bool RangesFitBlock(const GLYPHSET *set, DWORD filled, DWORD bytes)
{
    return filled >= kGlyphSetHead && filled <= bytes && set->cbThis <= bytes &&
           set->cRanges <= (bytes - kGlyphSetHead) / sizeof(WCRANGE);
}

// A set that does not fit the block it was asked into is not kept: the font then has no
// ranges, as when the system lacks the call.
int ReadUnicodeRanges(HDC dc, FONT_HANDLE_DATA *font)
{
    FONT_PLATFORM_DATA &p = *font->Platform;
    if (WinApi.GetFontUnicodeRanges == nullptr)
        return 0;
    const DWORD bytes = WinApi.GetFontUnicodeRanges(dc, nullptr);
    if (bytes < kGlyphSetHead)
        return 0;
    p.UnicodeRanges = static_cast<GLYPHSET *>(NM_ALLOC(bytes));
    if (p.UnicodeRanges == nullptr) {
        Log_AddUtf16(L"フォントが持つ文字の情報を格納するメモリの確保に失敗しました");
        return -1;
    }
    const DWORD filled = WinApi.GetFontUnicodeRanges(dc, p.UnicodeRanges);
    if (!RangesFitBlock(p.UnicodeRanges, filled, bytes)) {
        NM_FREE(p.UnicodeRanges);
        p.UnicodeRanges = nullptr;
    }
    return 0;
}

int ReadKerningPairs(HDC dc, FONT_HANDLE_DATA *font, int scale)
{
    font->Info.KerningPairCount = 0;
    if (WinApi.GetKerningPairsW == nullptr)
        return 0;
    const DWORD asked = WinApi.GetKerningPairsW(dc, 0, nullptr);
    if (asked == 0)
        return 0;
    auto *system = static_cast<KERNINGPAIR *>(NM_ALLOC(uint64_t(asked) * sizeof(KERNINGPAIR)));
    if (system == nullptr) {
        Log_AddUtf16(L"カーニングペア情報を一時的に格納するメモリの確保に失敗しました in CFont");
        return -1;
    }
    font->KerningPairs = static_cast<FONT_KERNING_PAIR *>(NM_CALLOC(uint64_t(asked) * sizeof(FONT_KERNING_PAIR)));
    if (font->KerningPairs == nullptr) {
        Log_AddUtf16(L"カーニングペア情報を格納するメモリの確保に失敗しました in CFont");
        NM_FREE(system);
        return -1;
    }
    const DWORD count = std::min(WinApi.GetKerningPairsW(dc, asked, system), asked);
    for (DWORD i = 0; i < count; i++) {
        FONT_KERNING_PAIR &pair = font->KerningPairs[i];
        pair.First = system[i].wFirst;
        pair.Second = system[i].wSecond;
        pair.Amount = (system[i].iKernAmount + scale / 4) / scale;
        pair.Reserved = int32_t(i);
    }
    Font_SortKerningPairs(font->KerningPairs, int(count));
    font->Info.KerningPairCount = count;
    NM_FREE(system);
    return 0;
}

// A memory DC with a font selected, for reading what the font is.
struct FONT_DC
{
    HDC Dc = nullptr;
    HGDIOBJ OldFont = nullptr;

    int Open(HFONT font, TEXTMETRICW *metrics)
    {
        Dc = WinApi.CreateCompatibleDC(nullptr);
        if (Dc == nullptr) {
            Log_AddUtf16(L"デバイスコンテキストの取得に失敗しました\n");
            return -1;
        }
        OldFont = WinApi.SelectObject(Dc, font);
        GetTextMetricsW_Compat(Dc, metrics);
        return 0;
    }

    void Close()
    {
        if (Dc != nullptr) {
            if (OldFont != nullptr)
                WinApi.SelectObject(Dc, OldFont);
            WinApi.DeleteDC(Dc);
        }
        Dc = nullptr;
        OldFont = nullptr;
    }
};

// The GDI font, made a second time when its characters (leading excluded) should fill the
// size; the DC is left open on it.
int MakeSizedFont(const FONT_CREATE_PARAM *param, FONT_HANDLE_DATA *font, int checkFace, int scale, FONT_DC *dc,
                  TEXTMETRICW *tm)
{
    FONT_PLATFORM_DATA &p = *font->Platform;
    // The first pass reads the face back into FaceName; the second is made the same way.
    const bool defaultFace = font->FaceName[0] == 0;
    const int64_t size = int64_t(font->Info.Size) * scale;
    int64_t extra = 0;
    int firstCellHeight = 0;
    for (int pass = 0;; pass++) {
        if (p.OsFont != nullptr)
            WinApi.DeleteObject(p.OsFont);
        p.OsFont = CreatePassFont(font, defaultFace, size + extra, checkFace);
        if (p.OsFont == nullptr)
            return -1;
        ReadFaceName(font);
        if (dc->Open(p.OsFont, tm) != 0)
            return -1;
        if (pass == 1) {
            font->Info.TopTrim = uint16_t(std::clamp<int64_t>((int64_t(tm->tmHeight) - firstCellHeight) / scale, 0, 0xFFFF));
            return 0;
        }
        extra = param->SizeIsCellHeight
                    ? 0
                    : Font_OsFontExtraHeight(size, tm->tmInternalLeading + tm->tmExternalLeading, tm->tmHeight);
        if (extra == 0) {
            font->Info.TopTrim = 0;
            return 0;
        }
        firstCellHeight = tm->tmHeight;
        dc->Close();
    }
}

}  // namespace

// ---- The platform font lock -------------------------------------------------------------------

CRIT_SECTION *Font_PlatformLock_Win()
{
    static CRIT_SECTION lock;
    // A static is made once, by its first user, whichever thread that is.
    static const int made = CritSection_Init(&lock);
    (void)made;
    // The lock calls go through the system table, which an engine end releases.
    WinApi_EnsureLoaded();
    return &lock;
}

// ---- Arithmetic -------------------------------------------------------------------------------

int64_t Font_OsFontExtraHeight(int64_t height, int leading, int cellHeight)
{
    // Only leading inside the cell can be made up for: with none, or none left for the
    // characters, there is no second pass (the formula would divide by zero or shrink).
    if (leading < 1 || leading >= cellHeight)
        return 0;
    const float ratio = float(leading) / float(cellHeight) - 1.0f;
    const float grown = float(height) / ratio;
    return -int64_t(grown) - height;
}

int Font_OsFontMetrics(int64_t maxCharWidth, int64_t cellHeight, int64_t ascent, int scale, int italic,
                       FONT_BASE_INFO *info)
{
    const int64_t maxWidth = italic ? (maxCharWidth * 135 / scale + 540) / 100 : maxCharWidth / scale + 4;
    const int64_t height = cellHeight / scale + 1;
    const int64_t ascentScaled = ascent / scale + (ascent % scale >= scale / 2 ? 1 : 0);
    if (maxWidth < 0 || maxWidth > 0xFFFF || height < 0 || height > 0xFFFF || ascentScaled < 0 || ascentScaled > 0xFFFF)
        return -1;
    info->MaxWidth = uint16_t(maxWidth);
    info->Height = uint16_t(height);
    info->Ascent = uint16_t(ascentScaled);
    return 0;
}

void Font_SortKerningPairs(FONT_KERNING_PAIR *pairs, int count)
{
    std::sort(pairs, pairs + count, [](const FONT_KERNING_PAIR &a, const FONT_KERNING_PAIR &b) {
        if (a.First != b.First)
            return a.First < b.First;
        if (a.Second != b.Second)
            return a.Second < b.Second;
        return a.Reserved > b.Reserved;
    });
    for (int i = 0; i < count; i++)
        pairs[i].Reserved = 0;
}

// ---- Creation and release ---------------------------------------------------------------------

int Font_CreateOsFont_Win(const FONT_CREATE_PARAM *param, FONT_HANDLE_DATA *font, int checkFace)
{
    WinApi_EnsureLoaded();
    if (WindowState.WindowDestroyed)
        return -1;
    if (font->FromFontFile)
        return 0;
    NM_FONT_PLATFORM_GUARD(guard);
    const int scale = Font_TypeScale(font->FontType);
    FONT_DC dc;
    TEXTMETRICW tm = {};
    int result = MakeSizedFont(param, font, checkFace, scale, &dc, &tm);
    if (result == 0 &&
        Font_OsFontMetrics(tm.tmMaxCharWidth, tm.tmHeight, tm.tmAscent, scale, font->Info.Italic, &font->Info) != 0) {
        Log_AddUtf16(font->FaceName[0] != 0 ? L"指定のフォントの作成に失敗しました\n" : L"フォントの作成に失敗しました\n");
        result = -1;
    }
    if (result == 0) {
        GLYPHMETRICS metrics;
        if (GetGlyphOutlineW_Compat(dc.Dc, L' ', GGO_BITMAP, &metrics, 0, nullptr, &kIdentity) == GDI_ERROR) {
            font->Platform->TextOutMode = 1;
            font->TextureBitDepth = 16;
        }
        if (ReadUnicodeRanges(dc.Dc, font) != 0 || ReadKerningPairs(dc.Dc, font, scale) != 0)
            result = -1;
    }
    dc.Close();
    if (result != 0)
        CleanUp(font);
    return result;
}

int Font_ReleaseOsFont_Win(FONT_HANDLE_DATA *font)
{
    FONT_PLATFORM_DATA &p = *font->Platform;
    if (p.OsFont != nullptr) {
        NM_FONT_PLATFORM_GUARD(guard);
        WinApi.DeleteObject(p.OsFont);
    }
    p.OsFont = nullptr;
    return 0;
}

int Font_TerminateHandle_Win(FONT_HANDLE_DATA *font)
{
    FONT_PLATFORM_DATA &p = *font->Platform;
    NM_FONT_PLATFORM_GUARD(guard);
    NM_FREE(p.GlyphBuffer);
    p.GlyphBuffer = nullptr;
    p.GlyphBufferSize = 0;
    if (p.OsFont != nullptr)
        WinApi.DeleteObject(p.OsFont);
    p.OsFont = nullptr;
    if (p.CacheBitmap != nullptr)
        WinApi.DeleteObject(p.CacheBitmap);
    p.CacheBitmap = nullptr;
    p.CacheBits = nullptr;
    NM_FREE(p.UnicodeRanges);
    p.UnicodeRanges = nullptr;
    return 0;
}

int Font_SetupCacheDC_Win(const FONT_CREATE_PARAM *param, FONT_HANDLE_DATA *font, int asyncThread)
{
    (void)param;
    (void)asyncThread;
    FONT_PLATFORM_DATA &p = *font->Platform;
    p.CacheBitmap = nullptr;
    p.CacheBits = nullptr;
    p.CachePitch = 0;
    if (!p.TextOutMode)
        return 0;
    NM_FONT_PLATFORM_GUARD(guard);
    HDC dc = WinApi.CreateCompatibleDC(nullptr);
    if (dc == nullptr) {
        Log_AddUtf16(L"デバイスコンテキストの取得に失敗しました\n");
        CleanUp(font);
        return -1;
    }
    HGDIOBJ oldFont = WinApi.SelectObject(dc, p.OsFont);
    // TextOut draws without anti-aliasing; the cache keeps the format laid out for the type.
    if (font->FontType & kFontTypeAntiAliasBit)
        font->FontType = (font->FontType & kFontTypeEdgeBit) ? NM_FONTTYPE_EDGE : NM_FONTTYPE_NORMAL;

    int result = -1;
    const int side = font->Info.MaxWidth;
    auto *info = static_cast<BITMAPINFO *>(NM_CALLOC(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)));
    if (info == nullptr) {
        Log_AddUtf16(L"メモリの確保に失敗しました in CFont");
    } else {
        info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info->bmiHeader.biWidth = side;
        info->bmiHeader.biHeight = -side;
        info->bmiHeader.biPlanes = 1;
        info->bmiHeader.biBitCount = 8;
        info->bmiHeader.biCompression = BI_RGB;
        info->bmiHeader.biSizeImage = DWORD(side) * DWORD(side);
        for (int i = 0; i < 256; i++) {
            info->bmiColors[i].rgbBlue = BYTE(i);
            info->bmiColors[i].rgbRed = BYTE(i);
        }
        // Colours as RGB values: the black background is entry 0 and white text lands on a
        // non-zero entry on every GDI, which is all the cell writer tests.
        p.CacheBitmap = WinApi.CreateDIBSection(dc, info, DIB_RGB_COLORS, &p.CacheBits, nullptr, 0);
        if (p.CacheBitmap == nullptr) {
            Log_AddUtf16(L"フォントキャッシュ用の DIB の作成に失敗しました in CFont");
        } else {
            DIBSECTION section = {};
            WinApi.GetObjectW(p.CacheBitmap, sizeof(section), &section);
            p.CachePitch = section.dsBm.bmWidthBytes;
            result = 0;
        }
        NM_FREE(info);
    }
    WinApi.SelectObject(dc, oldFont);
    WinApi.DeleteDC(dc);
    if (result != 0)
        CleanUp(font);
    return result;
}

// ---- Face names -------------------------------------------------------------------------------

namespace {

// Stores a name unless it is listed already; false once the listing should stop.
bool TakeName(FONT_ENUM_CONTEXT *c, const wchar_t *name)
{
    for (int i = 0; i < c->Count; i++)
        if (WideStrCompare(c->Names[i], name) == 0)
            return true;
    if (c->CountOnly && c->Count >= c->Capacity) {
        // Counting keeps the distinct names in a buffer of its own that grows as needed.
        const int capacity = c->Capacity == 0 ? 64 : c->Capacity * 2;
        void *grown = NM_REALLOC(c->Names, uint64_t(capacity) * sizeof(c->Names[0]));
        if (grown == nullptr)
            return false;
        c->Names = static_cast<wchar_t (*)[64]>(grown);
        c->Capacity = capacity;
    }
    WideStrCopyNBounded(c->Names[c->Count], sizeof(c->Names[0]), name, 63);
    c->Count++;
    return c->MaxCount == 0 || c->Count < c->MaxCount;
}

}  // namespace

int CALLBACK Font_EnumFamilyCallbackEx_Win(const LOGFONTW *logFont, const TEXTMETRICW *metrics, DWORD fontType,
                                           LPARAM context)
{
    (void)metrics;
    (void)fontType;
    auto *c = reinterpret_cast<FONT_ENUM_CONTEXT *>(context);
    const wchar_t *name = reinterpret_cast<const ENUMLOGFONTEXW *>(logFont)->elfFullName;
    if (c->Names == nullptr && !c->CountOnly) {
        if (name[0] != L'@')
            c->Found = 1;
        return 1;
    }
    if (name[0] == L'@')
        return 1;
    return TakeName(c, name) ? 1 : 0;
}

int CALLBACK Font_EnumFamilyCallback_Win(const LOGFONTW *logFont, const TEXTMETRICW *metrics, DWORD fontType,
                                         LPARAM context)
{
    (void)metrics;
    auto *c = reinterpret_cast<FONT_ENUM_CONTEXT *>(context);
    const auto *full = reinterpret_cast<const ENUMLOGFONTEXW *>(logFont);
    const wchar_t *name = full->elfFullName;
    if (name[0] == L'@')
        return 1;
    if (c->JapaneseOnly == 1) {
        if (!(fontType & TRUETYPE_FONTTYPE) ||
            (WideStrCompare(full->elfScript, L"日本語") != 0 && WideStrCompare(full->elfScript, L"日文") != 0))
            return 1;
    } else if (c->JapaneseOnly != 0) {
        return 1;
    }
    if (c->Names == nullptr && !c->CountOnly) {
        c->Found = 1;
        return 1;
    }
    return TakeName(c, name) ? 1 : 0;
}

int Font_EnumFaceNames_Win(FONT_ENUM_CONTEXT *context, int charSetGiven, int charSet)
{
    NM_FONT_PLATFORM_GUARD(guard);
    HDC dc = WinApi.GetDC(nullptr);
    LOGFONTW logFont = {};
    logFont.lfCharSet = BYTE(charSetGiven && charSet >= 0 ? Font_CharSetWindows(charSet) : DEFAULT_CHARSET);
    if (context->FaceName != nullptr)
        WideStrCopyNBounded(logFont.lfFaceName, sizeof(logFont.lfFaceName), context->FaceName, 31);
    EnumFontFamiliesExW_Compat(dc, &logFont,
                               charSetGiven ? FONTENUMPROCW(Font_EnumFamilyCallbackEx_Win)
                                            : FONTENUMPROCW(Font_EnumFamilyCallback_Win),
                               reinterpret_cast<LPARAM>(context), 0);
    WinApi.ReleaseDC(nullptr, dc);
    return 0;
}

int Font_EnumFaceNamesW(wchar_t (*names)[64], int maxCount, const wchar_t *faceName, int charSet)
{
    FONT_ENUM_CONTEXT context = {};
    context.Names = names;
    context.MaxCount = maxCount;
    context.FaceName = faceName;
    context.CountOnly = names == nullptr;
    Font_EnumFaceNames_Win(&context, 1, charSet);
    if (context.CountOnly)
        NM_FREE(context.Names);
    return context.Count;
}

}  // namespace Nimbal
