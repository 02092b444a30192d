// Glyph lookup and insertion: strings cut into characters with their variation selectors,
// the batch that adds a string's missing glyphs before it is drawn, the lookup of one glyph
// (user glyph images, the direct table, the list, the substitute fonts), the round-robin
// choice of cells, the upload of what a batch wrote, and the user glyph images.
#include "NmFont.h"

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmGraphics.h"
#include "NmLog.h"
#include "NmMemory.h"

namespace Nimbal {

namespace {

// Strings up to this many units are prepared in static arrays, longer ones in an allocation.
constexpr int kScratchUnits = 1024;

// Six work arrays for one string, each as long as the string in units. A string of n units has at
// most n characters, so each array is large enough. Codes and Variants are the caller's output
// arrays when it passes them.
struct STRING_SCRATCH
{
    uint32_t *Codes, *Variants;           // every character of the string
    uint32_t *BatchCodes, *BatchVariants; // the characters handed to insertion
    uint32_t *PairCodes, *PairVariants;   // queued list glyphs, for the batch's duplicate check
};

// Every call with at most kScratchUnits units shares these six static arrays; longer strings take
// one allocation instead.
uint32_t StaticScratch[6][kScratchUnits];

uint32_t ReadUnit(const wchar_t *text, int index, bool bigEndian)
{
    const uint32_t unit = uint16_t(text[index]);
    // Swaps the two bytes when wide text is big-endian: a stored unit read as 0x4230 becomes
    // 0x3042.
    return bigEndian ? ((unit & 0xFF) << 8 | unit >> 8) : unit;
}

// The code point at index, a high surrogate joined with the unit after it; false when the
// character runs past the length.
bool ReadCodePoint(const wchar_t *text, int index, int length, bool bigEndian, uint32_t *code, int *units)
{
    const uint32_t unit = ReadUnit(text, index, bigEndian);
    // A high surrogate takes the low 10 bits of both units: 0xD83D, 0xDE00 gives ((0x3D << 10) |
    // 0x200) + 0x10000 = 0x1F600. Any other unit is its own code point.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high surrogate in the last unit cannot be completed, so the caller stops reading the
        // string there.
        if (index + 1 >= length)
            return false;
        *code = (((unit & 0x3FF) << 10) | (ReadUnit(text, index + 1, bigEndian) & 0x3FF)) + 0x10000;
        *units = 2;
        return true;
    }
    *code = unit;
    *units = 1;
    return true;
}

bool IsListGlyph(uint32_t code, uint32_t variant)
{
    // Code points above the BMP, and any character with a variation selector, live in the font's
    // list. The direct table is indexed by code and so holds only codes below 0x10000.
    return code >= 0x10000 || variant != 0;
}

// Linear search matching code and variant together.
const FONT_USER_GLYPH *FindUserGlyph(const FONT_HANDLE_DATA *font, uint32_t code, uint32_t variant)
{
    for (int i = 0; i < font->UserGlyphCount; i++)
        if (font->UserGlyphs[i].Code == code && font->UserGlyphs[i].Variant == variant)
            return &font->UserGlyphs[i];
    return nullptr;
}

FONT_CACHE_CELL *FindListGlyph(const FONT_HANDLE_DATA *font, uint32_t code, uint32_t variant)
{
    for (int i = 0; i < font->ListCount; i++)
        if (font->GlyphList[i]->Code == code && font->GlyphList[i]->Variant == variant)
            return font->GlyphList[i];
    return nullptr;
}

// The fonts a lookup has searched already; a substitute met again is skipped, so fonts that
// list each other (or themselves) end the search instead of recursing without end.
struct VISITED_FONTS
{
    // Holds at most kFontMaxHandles handles. Once it is full, further substitutes are searched but
    // not recorded.
    int Handles[kFontMaxHandles];
    int Count;

    bool Contains(int handle) const
    {
        for (int i = 0; i < Count; i++)
            if (Handles[i] == handle)
                return true;
        return false;
    }
};

// Tries, in order: a user glyph image, the glyph already cached (list or table), this font's own
// rendering, and then each substitute in list order. The first hit wins, so a font that can draw a
// glyph never defers to its substitutes.
FONT_CACHE_CELL *LookupGlyph(FONT_HANDLE_DATA *font, uint32_t code, uint32_t variant, FONT_HANDLE_DATA **outFont,
                             int *outX, int *outY, int checkUserGlyphs, VISITED_FONTS &visited)
{
    *outFont = font;
    *outX = *outY = 0;
    if (checkUserGlyphs)
        if (const FONT_USER_GLYPH *user = FindUserGlyph(font, code, variant))
            return const_cast<FONT_USER_GLYPH *>(user);
    if (IsListGlyph(code, variant)) {
        if (FONT_CACHE_CELL *cell = FindListGlyph(font, code, variant))
            return cell;
    } else if (font->GlyphTable[code].Present) {
        return font->GlyphTable[code].Cell;
    }
    if (FONT_CACHE_CELL *cell = Font_CacheAddGlyph(1, &code, &variant, font, 1))
        return cell;

    const int self = font->Header.Handle;
    for (int i = 0; i < font->SubstituteCount; i++) {
        const FONT_SUBSTITUTE entry = font->Substitutes[i];
        if (visited.Contains(entry.Handle))
            continue;
        FONT_HANDLE_DATA *substitute = Font_CheckHandle(entry.Handle);
        if (substitute == nullptr) {
            Font_RemoveSubstitute(self, entry.Handle);
            // The dead substitute is dropped and the scan restarts from the first entry, since the
            // list has changed. Entries already visited are skipped on the second pass.
            i = -1;
            continue;
        }
        if (visited.Count < kFontMaxHandles)
            visited.Handles[visited.Count++] = entry.Handle;
        FONT_HANDLE_DATA *holder = nullptr;
        int x = 0, y = 0;
        // Offsets add up along the chain. An entry offset of (2, 1) over a nested hit at (1, 0)
        // yields (3, 1).
        if (FONT_CACHE_CELL *cell = LookupGlyph(substitute, code, variant, &holder, &x, &y, checkUserGlyphs, visited)) {
            *outFont = holder;
            *outX = entry.OffsetX + x;
            *outY = entry.OffsetY + y;
            return cell;
        }
    }
    return nullptr;
}

}  // namespace

// ---- Lookup and insertion -------------------------------------------------------------------

FONT_CACHE_CELL *Font_CacheLookupGlyph(FONT_HANDLE_DATA *font, uint32_t code, uint32_t variant,
                                       FONT_HANDLE_DATA **outFont, int *outX, int *outY, int checkUserGlyphs,
                                       int logOnFailure)
{
    VISITED_FONTS visited;
    // The starting font counts as visited, so a substitute that lists it back is skipped.
    visited.Handles[0] = font->Header.Handle;
    visited.Count = 1;
    FONT_CACHE_CELL *cell = LookupGlyph(font, code, variant, outFont, outX, outY, checkUserGlyphs, visited);
    if (cell == nullptr && logOnFailure)
        Log_AddUtf16(L"テキストキャッシュの追加に失敗しました\n");
    return cell;
}

FONT_CACHE_CELL *Font_CacheAddGlyph(uint32_t count, const uint32_t *codes, const uint32_t *variants,
                                    FONT_HANDLE_DATA *font, int markDirty)
{
    // A texture-cached font cannot take glyphs without a valid device; then every glyph fails and
    // null is returned.
    if (font->UseTextureCache && !Graphics_Backend_IsDeviceValid_Win())
        return nullptr;
    const bool osFont = !font->FromFontFile;
    if (osFont && Font_RasterizeBegin_Win(font) != 0)
        return nullptr;
    FONT_CACHE_CELL *last = nullptr;
    // Cells are used round-robin from NextCell, overwriting the oldest. With 4 cells, NextCell 3
    // and two glyphs, cells 3 then 0 are written and NextCell ends at 1. A failed glyph does not
    // advance NextCell, so the next one reuses that cell.
    for (uint32_t i = 0; i < count; i++) {
        // Only the last glyph's cell is returned, and it is null if that glyph failed, even when
        // earlier ones succeeded.
        last = nullptr;
        if (font->CellCount <= 0)
            continue;
        if (font->NextCell >= uint32_t(font->CellCount))
            font->NextCell = 0;
        FONT_CACHE_CELL *cell = &font->Cells[font->NextCell];
        const int result = osFont ? Font_RasterizeGlyph_Win(font, cell, codes[i], variants[i], markDirty)
                                  : Font_WriteFileGlyph(font, cell, codes[i], variants[i], markDirty);
        if (result != 0)
            continue;
        last = cell;
        if (++font->NextCell >= uint32_t(font->CellCount))
            font->NextCell = 0;
    }
    // One upload covers everything the batch wrote.
    Font_FlushTextureCacheRect(font);
    if (osFont)
        Font_RasterizeEnd_Win(font);
    return last;
}

int Font_PrepareStringGlyphs(FONT_HANDLE_DATA *font, const wchar_t *text, int length, uint32_t *outCodes,
                             uint32_t *outVariants, int *outCount)
{
    // A negative length means the text ends at its terminator.
    if (length < 0) {
        length = 0;
        while (text[length] != 0)
            length++;
    }
    uint32_t *allocation = nullptr;
    uint32_t *arrays[6];
    if (length <= kScratchUnits) {
        for (int i = 0; i < 6; i++)
            arrays[i] = StaticScratch[i];
    } else {
        // Six uint32_t arrays of length entries each: 6 × 4 = 24 bytes per unit.
        allocation = static_cast<uint32_t *>(NM_ALLOC(24 * uint64_t(length)));
        if (allocation == nullptr)
            return -1;
        for (int i = 0; i < 6; i++)
            arrays[i] = allocation + uint64_t(i) * uint64_t(length);
    }
    const STRING_SCRATCH s = {outCodes != nullptr ? outCodes : arrays[0], outVariants != nullptr ? outVariants : arrays[1],
                              arrays[2], arrays[3], arrays[4], arrays[5]};

    const bool bigEndian = GetWideCharFormat() == CHAR_FORMAT_UTF16BE;
    const int cellCount = font->CellCount;
    int count = 0, queued = 0, pairs = 0;
    for (int i = 0; i < length;) {
        uint32_t code = 0;
        int units = 0;
        if (!ReadCodePoint(text, i, length, bigEndian, &code, &units))
            break;
        i += units;
        uint32_t variant = 0, next = 0;
        // A variation selector directly after a character becomes that character's variant and is
        // not counted as a character of its own.
        if (i < length && ReadCodePoint(text, i, length, bigEndian, &next, &units) && next >= kFontVariantFirst &&
            next <= kFontVariantLast) {
            variant = next;
            i += units;
        }
        s.Codes[count] = code;
        s.Variants[count] = variant;
        count++;

        // Queuing stops at the cell count. More glyphs than cells would make the round-robin
        // overwrite cells written earlier in the same batch. Characters are still counted.
        if (FindUserGlyph(font, code, variant) != nullptr || queued >= cellCount)
            continue;
        if (IsListGlyph(code, variant)) {
            bool known = FindListGlyph(font, code, variant) != nullptr;
            // Catches a list glyph repeated within this string before any of them is cached.
            for (int k = 0; k < pairs && !known; k++)
                known = s.PairCodes[k] == code && s.PairVariants[k] == variant;
            if (known)
                continue;
            s.PairCodes[pairs] = code;
            s.PairVariants[pairs] = variant;
            pairs++;
        } else {
            // Marked for the rest of the string so that a repeat is queued once.
            if (font->GlyphTable[code].Present)
                continue;
            font->GlyphTable[code].Present = 1;
        }
        s.BatchCodes[queued] = code;
        s.BatchVariants[queued] = variant;
        queued++;
    }
    // Only codes this call marked were queued; codes truly present were skipped at the check
    // above. Clearing the queued ones therefore restores the table before insertion.
    for (int k = 0; k < queued; k++)
        if (!IsListGlyph(s.BatchCodes[k], s.BatchVariants[k]))
            font->GlyphTable[s.BatchCodes[k]].Present = 0;
    if (queued > 0)
        Font_CacheAddGlyph(uint32_t(queued), s.BatchCodes, s.BatchVariants, font, 1);
    if (outCount != nullptr)
        *outCount = count;
    NM_FREE(allocation);
    return 0;
}

int Font_FlushTextureCacheRect(FONT_HANDLE_DATA *font)
{
    if (!font->DirtyFlag)
        return 0;
    font->DirtyFlag = 0;
    // DirtyRect is in left, top, right, bottom order.
    RECT rect = {font->DirtyRect[0], font->DirtyRect[1], font->DirtyRect[2], font->DirtyRect[3]};
    Graphics_Image_UpdateFromBaseImage(&font->CacheImage, nullptr, &rect, rect.left, rect.top, font->CacheGraph, 0, 0);
    // Edge fonts keep a second copy of each cell in the right half of the cache image. The same
    // rectangle is uploaded again shifted by half the width: with width 1024, columns 0–32 are
    // also sent as 512–544.
    if (font->FontType & kFontTypeEdgeBit) {
        const int half = font->CacheImage.Width / 2;
        rect.left += half;
        rect.right += half;
        Graphics_Image_UpdateFromBaseImage(&font->CacheImage, nullptr, &rect, rect.left, rect.top, font->CacheGraph,
                                           0, 0);
    }
    return 0;
}

// ---- User glyph images ----------------------------------------------------------------------

int AddFontGlyphImage(int font, const char *text, int graph, int x, int y, int advance)
{
    // The format is read from the default font when font is -2; the -2 itself is passed on
    // unchanged.
    const int format = Font_GetCharCodeFormat(font == -2 ? GetDefaultFontHandle() : font);
    if (format < 0 || text == nullptr)
        return -1;
    // Only the first character counts: it alone is converted.
    int bytes = 0;
    CharCode_ReadChar(text, format, &bytes);
    const int unit = CharCode_UnitSize(format);
    wchar_t wide[8] = {};
    // The first character's bytes divided by the unit size give its unit count. The zeroed
    // eight-unit buffer keeps the result terminated.
    CharCode_ConvertString(text, unit > 0 ? bytes / unit : 0, format, wide, sizeof(wide), GetWideCharFormat());
    return AddFontGlyphImageW(font, wide, graph, x, y, advance);
}

int AddFontGlyphImageW(int font, const wchar_t *text, int graph, int x, int y, int advance)
{
    FONT_HANDLE_DATA *data = Font_GetHandleData(font);
    if (data == nullptr || text == nullptr)
        return -1;
    int bytes = 0;
    const uint32_t code = CharCode_ReadChar(text, GetWideCharFormat(), &bytes);
    // A code already given an image is replaced in place and does not take a new slot. User images
    // set here always have variant 0.
    FONT_USER_GLYPH *entry = const_cast<FONT_USER_GLYPH *>(FindUserGlyph(data, code, 0));
    if (entry == nullptr) {
        // At kFontUserGlyphMax entries, new codes fail, but existing ones can still be replaced.
        if (data->UserGlyphCount >= kFontUserGlyphMax)
            return -1;
        entry = &data->UserGlyphs[data->UserGlyphCount++];
    }
    int width = 0, height = 0;
    QueryImageSize(graph, &width, &height);
    *entry = {};
    entry->Code = code;
    entry->InUse = 1;
    entry->IsUserImage = 1;
    entry->OffsetX = int16_t(x);
    entry->OffsetY = int16_t(y);
    entry->Advance = int16_t(advance);
    entry->Width = uint16_t(width);
    entry->Height = uint16_t(height);
    entry->Graph = graph;
    entry->Entry = nullptr;
    return 0;
}

}  // namespace Nimbal
