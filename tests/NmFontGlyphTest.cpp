// Glyph lookup and insertion: strings cut into characters, the batch of a string's missing
// glyphs and its one upload, user glyph images, substitute fonts, and caches of 64 and 2024
// cells under strings of thousands of distinct characters.
#include "NmFont.h"

#include "NmGraphics.h"

#include "NmTestFontRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

// Fixture for glyph cache tests. ExpectConsistent checks the links between the direct glyph table,
// the overflow list and the cells. Lookup wraps the cache lookup so a test can ignore the holder
// font and offsets.
class FontGlyphTest : public NimbalTest::FontRendererFixture
{
protected:
    // Every registered glyph is where its entry says, under its own code.
    static void ExpectConsistent(const FONT_HANDLE_DATA *font)
    {
        // Each present direct entry must point at a cell whose Entry points back to it, with
        // Variant 0. A glyph with a selector therefore never sits in the direct table, and a cell
        // can't keep a stale link after it is reused.
        for (uint32_t code = 0; code < uint32_t(kFontGlyphTableSize); code++) {
            const FONT_GLYPH_ENTRY &entry = font->GlyphTable[code];
            if (!entry.Present)
                continue;
            ASSERT_NE(entry.Cell, nullptr) << code;
            ASSERT_EQ(entry.Cell->Code, code);
            ASSERT_EQ(entry.Cell->Variant, 0u);
            ASSERT_EQ(entry.Cell->InUse, 1);
            ASSERT_EQ(entry.Cell->Entry, &entry);
        }
        // Cells reached through the list have no table entry. Each one is either beyond the Basic
        // Multilingual Plane or carries a variation selector. The list never grows past
        // kFontGlyphListMax.
        ASSERT_LE(font->ListCount, kFontGlyphListMax);
        for (int i = 0; i < font->ListCount; i++) {
            const FONT_CACHE_CELL *cell = font->GlyphList[i];
            ASSERT_EQ(cell->InUse, 1);
            ASSERT_EQ(cell->Entry, nullptr);
            ASSERT_TRUE(cell->Code >= 0x10000 || cell->Variant != 0);
        }
    }

    // The seventh argument is 1 so user glyph images can answer, as UserGlyphImagesComeFirst shows
    // by passing 0 and getting the rasterised cell. The last is 0 so a failed search isn't logged,
    // which SubstituteFonts turns on with 1. Out parameters are written only when the caller gives
    // them.
    static FONT_CACHE_CELL *Lookup(FONT_HANDLE_DATA *font, uint32_t code, uint32_t variant = 0,
                                   FONT_HANDLE_DATA **holder = nullptr, int *x = nullptr, int *y = nullptr)
    {
        FONT_HANDLE_DATA *h = nullptr;
        int dx = 0, dy = 0;
        FONT_CACHE_CELL *cell = Font_CacheLookupGlyph(font, code, variant, &h, &dx, &dy, 1, 0);
        if (holder != nullptr) *holder = h;
        if (x != nullptr) *x = dx;
        if (y != nullptr) *y = dy;
        return cell;
    }
};

// Encodes one code point as UTF-16. For 0x20B9F, code - 0x10000 is 0x10B9F. Shifted right by 10
// that is 0x42, giving 0xD842, and its low ten bits 0x39F give 0xDF9F: the same pair the first
// test spells out by hand.
void Append(std::wstring &text, uint32_t code)
{
    if (code >= 0x10000) {
        text += wchar_t(0xD800 + ((code - 0x10000) >> 10));
        text += wchar_t(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
        text += wchar_t(code);
    }
}

}  // namespace

TEST_F(FontGlyphTest, StringsAreCutIntoCharactersWithTheirSelectors)
{
    // A memory cache makes no upload, so only the cutting and the table marks are under test.
    UseMemoryCaches(true);
    const int handle = MakeFont(nullptr, 12, -1, NM_FONTTYPE_NORMAL, 1);
    FONT_HANDLE_DATA *font = Data(handle);
    struct Row
    {
        std::wstring text;
        std::vector<uint32_t> codes, variants;
    };
    // U+E0100 is written as D B40 DD00: 0xE0100 - 0x10000 = 0xD0100, whose high part is 0x340 and
    // low part is 0x100. The NUL row needs the explicit length 3, since a plain literal would end
    // the string after 'a'.
    const Row rows[] = {
        {L"AAB", {'A', 'A', 'B'}, {0, 0, 0}},
        {L"A\xD840", {'A'}, {0}},                                 // a lone high surrogate at the end
        {L"\xD842\xDF9F" L"x", {0x20B9F, 'x'}, {0, 0}},
        {L"漢\xDB40\xDD00" L"漢", {0x6F22, 0x6F22}, {0xE0100, 0}},   // U+E0100 belongs to the ideograph
        {L"漢\xFE00", {0x6F22, 0xFE00}, {0, 0}},                  // other selectors are characters
        {std::wstring(L"a\0b", 3), {'a', 0, 'b'}, {0, 0, 0}},
    };
    for (const Row &r : rows) {
        uint32_t codes[8] = {}, variants[8] = {};
        // Starting at -1 shows that the call really wrote the count.
        int count = -1;
        ASSERT_EQ(Font_PrepareStringGlyphs(font, r.text.c_str(), int(r.text.size()), codes, variants, &count), 0);
        ASSERT_EQ(size_t(count), r.codes.size());
        for (int i = 0; i < count; i++) {
            EXPECT_EQ(codes[i], r.codes[size_t(i)]) << i;
            EXPECT_EQ(variants[i], r.variants[size_t(i)]) << i;
        }
    }
    // Each new glyph was rasterised once: the repeats were found through the table mark.
    EXPECT_EQ(font->NextCell, 10u);   // A B U+20B9F x 漢+E0100 漢 U+FE00 a 0 b
    ExpectConsistent(font);
    // The ideograph with U+E0100 and the bare ideograph are separate cells, so the selector is
    // part of the cache key.
    EXPECT_NE(Lookup(font, 0x6F22, 0xE0100), Lookup(font, 0x6F22));
    Handle_Delete(handle, 0, 0);
}

// 'A', 'あ' and '漢' land with GDI's black box, reduced by the type's scale; spaces get no
// pixels and GDI's advance.
TEST_F(FontGlyphTest, GlyphsOfEveryTypeInEveryCache)
{
    const int types[] = {NM_FONTTYPE_NORMAL,           NM_FONTTYPE_EDGE,
                         NM_FONTTYPE_ANTIALIASING,     NM_FONTTYPE_ANTIALIASING_EDGE,
                         NM_FONTTYPE_ANTIALIASING_4X4, NM_FONTTYPE_ANTIALIASING_EDGE_4X4,
                         NM_FONTTYPE_ANTIALIASING_8X8, NM_FONTTYPE_ANTIALIASING_16X16,
                         NM_FONTTYPE_ANTIALIASING_EDGE_16X16};
    // Each MAT2 field is a FIXED {fract, value}, so {0, 1} is 1.0 and this is the identity
    // transform GetGlyphOutlineW needs.
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    for (bool memory : {true, false}) {
        UseMemoryCaches(memory);
        for (int type : types) {
            // Edge size 2 is asked for. Only edge types store it, which is why e is read back from
            // the font.
            const int handle = MakeFont(nullptr, 16, -1, type, 1, 2);
            ASSERT_NE(handle, -1);
            FONT_HANDLE_DATA *font = Data(handle);
            // The memory flag decides the cache kind, and with it whether any upload happens.
            ASSERT_EQ(font->UseTextureCache, memory ? 0 : 1);
            renderer_->ClearCalls();
            int count = 0;
            // Length -1 makes the call read up to the terminator. The two spaces check that glyphs
            // without ink are still counted and registered.
            ASSERT_EQ(Font_PrepareStringGlyphs(font, L"Aあ漢 \x3000", -1, nullptr, nullptr, &count), 0);
            EXPECT_EQ(count, 5);
            // One upload for the batch (and one for the edge half).
            EXPECT_EQ(renderer_->Count("Graphics_Backend_BlitImageToGraph"),
                      memory ? 0 : (type & kFontTypeEdgeBit) ? 2 : 1);

            // s is the type's supersampling factor and e its edge size. The type's cell sizes
            // below are GDI's sizes divided by s.
            const int s = Font_TypeScale(uint32_t(type));
            const int e = int(font->EdgeSize);
            HDC dc = CreateCompatibleDC(nullptr);
            HGDIOBJ old = SelectObject(dc, font->Platform->OsFont);
            TEXTMETRICW tm = {};
            GetTextMetricsW(dc, &tm);
            for (uint32_t code : {uint32_t('A'), 0x3042u, 0x6F22u, 0x20u, 0x3000u}) {
                const FONT_CACHE_CELL *cell = font->GlyphTable[code].Present ? font->GlyphTable[code].Cell : nullptr;
                ASSERT_NE(cell, nullptr) << "type " << type << " code " << code;
                // The black box of the outline format the font's cache asks for.
                const bool grey = type == NM_FONTTYPE_ANTIALIASING || type == NM_FONTTYPE_ANTIALIASING_EDGE;
                // Only the two grey types ask GDI for grey levels, 8-bit for a 32-bit texture and
                // 4-bit otherwise. The supersampled types rasterise a 1-bit bitmap and reduce it.
                const UINT format = !grey ? GGO_BITMAP : font->TextureBitDepth == 32 ? GGO_GRAY8_BITMAP
                                                                                      : GGO_GRAY4_BITMAP;
                GLYPHMETRICS gm = {};
                GetGlyphOutlineW(dc, code, format, &gm, 0, nullptr, &identity);
                // Rounds the scaled advance with a bias of a quarter of s, then adds an edge on
                // each side. For example, s = 4, gmCellIncX = 13, e = 2 gives (13 + 1) / 4 + 4 =
                // 7.
                const int advance = (gm.gmCellIncX + s / 4) / s + 2 * e;
                EXPECT_EQ(cell->Advance, advance) << "type " << type << " code " << code;
                if (code == 0x20 || code == 0x3000) {
                    EXPECT_EQ(cell->Width, 0) << "type " << type;
                    continue;
                }
                // The ink may use the cell side less both edges, and less one more pixel in a
                // texture cache. Larger black boxes are clipped to this.
                const int room = font->Info.MaxWidth - (memory ? 0 : 1) - 2 * e;
                const int top = tm.tmAscent - gm.gmptGlyphOrigin.y;
                // r is the glyph top's phase within a group of s rows, made non-negative. For top
                // = -3 and s = 4, r = 1 and OffsetY = (-3 - 1) / 4 = -1. r is added to the height
                // so the partial first group isn't lost.
                const int r = ((top % s) + s) % s;
                EXPECT_EQ(cell->Width, std::min<int>((gm.gmBlackBoxX + s - 1) / s, room) + 2 * e)
                    << "type " << type << " code " << code;
                EXPECT_EQ(cell->Height, std::min<int>((gm.gmBlackBoxY + r + s - 1) / s, room) + 2 * e)
                    << "type " << type << " code " << code;
                EXPECT_EQ(cell->OffsetY, (top - r) / s) << "type " << type << " code " << code;

                // The cell holds ink.
                int ink = 0;
                // A memory cache cell is found by its Row alone, so the whole pitch of its rows is
                // scanned. A texture cell also has a Column, and its pixels count as ink when
                // their alpha bits are set.
                const int side = font->Info.MaxWidth;
                for (int y = 0; y < side; y++) {
                    if (memory) {
                        const uint8_t *row = font->MemCache + int64_t(cell->Row * side + y) * font->MemCachePitch;
                        for (int x = 0; x < font->MemCachePitch; x++)
                            ink += row[x] != 0;
                    } else {
                        const BASEIMG &image = font->CacheImage;
                        const uint8_t *row = static_cast<const uint8_t *>(image.Pixels) +
                                             int64_t(cell->Row * side + y) * image.Pitch;
                        for (int x = cell->Column * side; x < (cell->Column + 1) * side; x++) {
                            const uint32_t pixel = image.Format.BytesPerPixel == 2
                                                       ? reinterpret_cast<const uint16_t *>(row)[x]
                                                       : reinterpret_cast<const uint32_t *>(row)[x];
                            ink += (pixel & image.Format.AlphaMask) != 0;
                        }
                    }
                }
                EXPECT_GT(ink, 0) << "type " << type << " code " << code;
            }
            SelectObject(dc, old);
            DeleteDC(dc);
            Handle_Delete(handle, 0, 0);
        }
    }
}

TEST_F(FontGlyphTest, UserGlyphImagesComeFirst)
{
    UseMemoryCaches(true);
    const int handle = MakeFont(nullptr, 12, -1, NM_FONTTYPE_NORMAL, 1);
    FONT_HANDLE_DATA *font = Data(handle);
    // The rasterised glyph is cached first, so the registration has to take precedence over a
    // glyph already in the cache.
    ASSERT_NE(Lookup(font, 0x3042), nullptr);
    // In the font's own format (Shift-JIS for char set 1): "あ" is 82 A0.
    EXPECT_EQ(AddFontGlyphImage(handle, "\x82\xA0", 4321, 1, 2, 30), 0);
    const FONT_CACHE_CELL *user = Lookup(font, 0x3042);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->IsUserImage, 1);
    EXPECT_EQ(user->Graph, 4321);
    EXPECT_EQ(user->Advance, 30);
    // A second registration replaces the first.
    EXPECT_EQ(AddFontGlyphImageW(handle, L"あい", 99, 0, 0, 8), 0);
    EXPECT_EQ(font->UserGlyphCount, 1);
    EXPECT_EQ(Lookup(font, 0x3042)->Graph, 99);
    FONT_HANDLE_DATA *holder = nullptr;
    int x = 0, y = 0;
    EXPECT_EQ(Font_CacheLookupGlyph(font, 0x3042, 0, &holder, &x, &y, 0, 0)->IsUserImage, 0);
    // Distinct ideographs fill the table to kFontUserGlyphMax, after which a new character is
    // refused with -1.
    for (uint32_t c = 0x4E00; font->UserGlyphCount < kFontUserGlyphMax; c++) {
        const wchar_t text[2] = {wchar_t(c), 0};
        ASSERT_EQ(AddFontGlyphImageW(handle, text, 1, 0, 0, 8), 0);
    }
    EXPECT_EQ(AddFontGlyphImageW(handle, L"Z", 1, 0, 0, 8), -1);
    // -2 reaches the default font, whose user glyphs are counted apart from this font's.
    EXPECT_EQ(AddFontGlyphImageW(-2, L"Z", 1, 0, 0, 8), 0);
    EXPECT_EQ(Data(-2)->UserGlyphCount, 1);
    Handle_Delete(handle, 0, 0);
}

// A font with substitutes leaves characters outside its ranges to them; deleted substitutes
// drop out of the list, and fonts that list each other end the search.
TEST_F(FontGlyphTest, SubstituteFonts)
{
    UseMemoryCaches(true);
    const int latin = MakeFont(L"DejaVu Sans", 12, -1, NM_FONTTYPE_NORMAL, 5);
    const int japanese = MakeFont(nullptr, 12, -1, NM_FONTTYPE_NORMAL, 1);
    const int gone = MakeFont(nullptr, 12, -1, NM_FONTTYPE_NORMAL, 1);
    Handle_Delete(gone, 0, 0);
    FONT_HANDLE_DATA *font = Data(latin);
    // Entries are {handle, x offset, y offset}. The list holds a deleted handle and the font
    // itself, and japanese lists latin back, making a cycle.
    font->Substitutes[0] = {gone, 0, 0};
    font->Substitutes[1] = {latin, 0, 0};
    font->Substitutes[2] = {japanese, 3, 4};
    font->SubstituteCount = 3;
    Data(japanese)->Substitutes[0] = {latin, 0, 0};
    Data(japanese)->SubstituteCount = 1;

    FONT_HANDLE_DATA *holder = nullptr;
    int x = 0, y = 0;
    // Hiragana isn't in latin's ranges. The search drops the deleted handle, which leaves two
    // entries with latin first, passes over latin itself and stops at japanese with its offsets 3
    // and 4.
    const FONT_CACHE_CELL *cell = Lookup(font, 0x3042, 0, &holder, &x, &y);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(holder, Data(japanese));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
    EXPECT_EQ(font->SubstituteCount, 2);
    EXPECT_EQ(font->Substitutes[0].Handle, latin);
    // The glyph is cached in the substitute's table, not in the font that was asked.
    EXPECT_FALSE(font->GlyphTable[0x3042].Present);
    // Its own characters stay its own.
    EXPECT_NE(Lookup(font, 'A', 0, &holder), nullptr);
    EXPECT_EQ(holder, font);
    // A character no font has: the search ends and is logged when asked.
    StartLog();
    // No font has the character, and the cycle between the two fonts doesn't make the search loop.
    EXPECT_EQ(Font_CacheLookupGlyph(font, 0xE000, 0, &holder, &x, &y, 1, 1), nullptr);
    EXPECT_NE(LogText().find("テキストキャッシュの追加に失敗しました"), std::string::npos);
    Handle_Delete(latin, 0, 0);
    Handle_Delete(japanese, 0, 0);
}

TEST_F(FontGlyphTest, NothingIsAddedToATextureCacheWithoutADevice)
{
    const int handle = MakeFont(nullptr, 12, -1, NM_FONTTYPE_NORMAL, 1);
    // With no valid device, nothing can be written to the texture cache, so the lookup fails.
    renderer_->SetResult("Graphics_Backend_IsDeviceValid", 0);
    EXPECT_EQ(Lookup(Data(handle), 'A'), nullptr);
    renderer_->SetResult("Graphics_Backend_IsDeviceValid", 1);
    // The failure left nothing behind: once the device is back, the same lookup succeeds.
    EXPECT_NE(Lookup(Data(handle), 'A'), nullptr);
    Handle_Delete(handle, 0, 0);
}

// Caches of 64 and 2024 cells under strings of thousands of distinct characters: the Basic
// Multilingual Plane, the supplementary planes and ideographs with variation selectors.
TEST_F(FontGlyphTest, CacheStress)
{
    std::wstring bmp, supplementary, variants;
    std::vector<std::pair<uint32_t, uint32_t>> bmpChars, supplementaryChars, variantChars;
    // 2100 ideographs are more than even the 2024-cell cache holds. The 1100 supplementary
    // characters and the 1100 selector pairs are more than the 1024-entry list holds.
    for (uint32_t i = 0; i < 2100; i++) {
        Append(bmp, 0x4E00 + i);
        bmpChars.push_back({0x4E00 + i, 0});
    }
    for (uint32_t i = 0; i < 1100; i++) {
        Append(supplementary, 0x20000 + i);
        supplementaryChars.push_back({0x20000 + i, 0});
    }
    // i / 240 picks one of five base ideographs and i % 240 one of 240 selectors, so all 1100
    // pairs differ.
    for (uint32_t i = 0; i < 1100; i++) {
        Append(variants, 0x8FBA + i / 240);
        Append(variants, 0xE0100 + i % 240);
        variantChars.push_back({0x8FBA + i / 240, 0xE0100 + i % 240});
    }
    // Texture caches: the memory cache is filled the same way, without the upload.
    for (int cells : {64, 2024}) {
        const int handle = MakeFont(nullptr, 10, -1, NM_FONTTYPE_NORMAL, 1, -1, 0, cells);
        FONT_HANDLE_DATA *font = Data(handle);
        // A texture grows by doubling until it holds the cells asked for.
        ASSERT_GE(font->CellCount, cells);
        ASSERT_LT(font->CellCount, 4 * cells);
        for (const auto *chars : {&bmpChars, &supplementaryChars, &variantChars}) {
            const std::wstring &text = chars == &bmpChars ? bmp : chars == &supplementaryChars ? supplementary
                                                                                                 : variants;
            renderer_->ClearCalls();
            int count = 0;
            ASSERT_EQ(Font_PrepareStringGlyphs(font, text.c_str(), int(text.size()), nullptr, nullptr, &count), 0);
            EXPECT_EQ(size_t(count), chars->size());
            // One upload covers every cell the batch wrote.
            const std::vector<std::string> uploads = renderer_->CallsOf("Graphics_Backend_BlitImageToGraph");
            ASSERT_EQ(uploads.size(), 1u);
            int rect[4] = {};
            // The recorded call is read as a left, top, right, bottom rectangle.
            ASSERT_EQ(std::sscanf(uploads[0].c_str(), "(%d,%d,%d,%d)", &rect[0], &rect[1], &rect[2], &rect[3]),
                      4)
                << uploads[0];
            const int side = font->Info.MaxWidth;
            const std::set<std::pair<uint32_t, uint32_t>> ofThisString(chars->begin(), chars->end());
            int written = 0;
            // Every cell now holding a character of this string must lie inside the one uploaded
            // rectangle.
            for (int i = 0; i < font->CellCount; i++) {
                const FONT_CACHE_CELL &cell = font->Cells[i];
                if (!cell.InUse || !ofThisString.count({cell.Code, cell.Variant}))
                    continue;
                written++;
                EXPECT_TRUE(cell.Column * side >= rect[0] && cell.Row * side >= rect[1] &&
                            (cell.Column + 1) * side <= rect[2] && (cell.Row + 1) * side <= rect[3])
                    << "cell " << i << " outside " << uploads[0];
            }
            // Of glyphs beyond the direct table only the newest 1024 stay registered.
            const int listed = chars == &bmpChars ? font->CellCount : kFontGlyphListMax;
            // For example, the supplementary string in the 2024-cell cache gives min(CellCount,
            // 1100, 1024) = 1024 written cells.
            EXPECT_EQ(written, std::min({font->CellCount, int(chars->size()), listed}));
            ASSERT_NO_FATAL_FAILURE(ExpectConsistent(font));
            // The first ideograph keeps cell 0 and the 2,025th isn't registered.
            if (chars == &bmpChars && cells == 2024) {
                // The batch held 2024 glyphs; the 2,025th new one takes the first one's cell.
                ASSERT_EQ(font->GlyphTable[0x4E00].Cell, &font->Cells[0]);
                EXPECT_FALSE(font->GlyphTable[0x4E00 + 2024].Present);
            }
            // Looking the characters up one by one re-adds those that were evicted. For the Basic
            // Multilingual Plane string, the 2,025th takes cell 0 and clears the first ideograph's
            // table mark.
            for (const auto &[code, variant] : *chars) {
                const FONT_CACHE_CELL *cell = Lookup(font, code, variant);
                ASSERT_NE(cell, nullptr) << code;
                ASSERT_EQ(cell->Code, code);
                ASSERT_EQ(cell->Variant, variant);
                if (code == 0x4E00 + 2024 && cells == 2024) {
                    EXPECT_EQ(cell, &font->Cells[0]);
                    EXPECT_FALSE(font->GlyphTable[0x4E00].Present);
                }
            }
            // The links must still hold after cells have been reused for other characters.
            ASSERT_NO_FATAL_FAILURE(ExpectConsistent(font));
        }
        Handle_Delete(handle, 0, 0);
    }
}
