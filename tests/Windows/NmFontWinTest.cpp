// Platform fonts through GDI: the creation arithmetic, the creation attempts and their
// fall-backs, the second pass that fills the size, fonts without outlines (drawn with
// TextOut), missing system calls, kerning pairs and the face-name listing.
#include "NmFont.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmWinAPI.h"

#include "NmTestFonts.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::FontFixture;

TEST(FontWinArithmetic, SecondPassHeight)
{
    struct Row
    {
        int64_t size;
        int leading, cellHeight;
        int64_t extra;
    };
    const Row rows[] = {
        {16, 2, 16, 2},    // 16 / (2 / 16 - 1) = -18.29: made again 18 high
        {16, 1, 17, 1},
        {160, 20, 180, 20},
        {16, 0, 16, 0},    // no leading: one pass
        {16, 16, 16, 0},   // nothing left for the characters: one pass, not a division by zero
        {16, 20, 16, 0},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Font_OsFontExtraHeight(r.size, r.leading, r.cellHeight), r.extra) << r.leading << "/" << r.cellHeight;
}

TEST(FontWinArithmetic, MetricsAtAScale)
{
    struct Row
    {
        int64_t maxCharWidth, cellHeight, ascent;
        int scale, italic;
        int maxWidth, height, ascentOut;
    };
    const Row rows[] = {
        {20, 16, 13, 1, 0, 24, 17, 14},   // with scale 1 the ascent always gains 1
        {20, 16, 13, 1, 1, 32, 17, 14},   // italic: (2700 + 540) / 100
        {160, 160, 129, 8, 0, 24, 21, 16},
        {160, 160, 132, 8, 0, 24, 21, 17},   // remainder 4 of 8 rounds up
        {320, 256, 200, 16, 1, 32, 17, 13},
    };
    for (const Row &r : rows) {
        FONT_BASE_INFO info = {};
        EXPECT_EQ(Font_OsFontMetrics(r.maxCharWidth, r.cellHeight, r.ascent, r.scale, r.italic, &info), 0);
        EXPECT_EQ(info.MaxWidth, r.maxWidth) << r.maxCharWidth << " at " << r.scale;
        EXPECT_EQ(info.Height, r.height) << r.cellHeight << " at " << r.scale;
        EXPECT_EQ(info.Ascent, r.ascentOut) << r.ascent << " at " << r.scale;
    }
    FONT_BASE_INFO info = {};
    EXPECT_EQ(Font_OsFontMetrics(300000, 16, 13, 1, 0, &info), -1);
}

TEST(FontWinArithmetic, KerningPairsSortedWithLaterEqualPairsFirst)
{
    FONT_KERNING_PAIR pairs[] = {{'B', 'A', 1, 0}, {'A', 'C', 2, 1}, {'A', 'B', 3, 2}, {'A', 'B', 4, 3}};
    Font_SortKerningPairs(pairs, 4);
    const uint32_t expected[4][3] = {{'A', 'B', 4}, {'A', 'B', 3}, {'A', 'C', 2}, {'B', 'A', 1}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(pairs[i].First, expected[i][0]) << i;
        EXPECT_EQ(pairs[i].Second, expected[i][1]) << i;
        EXPECT_EQ(uint32_t(pairs[i].Amount), expected[i][2]) << i;
        EXPECT_EQ(pairs[i].Reserved, 0);
    }
}

namespace {

// System calls seen through a loader of the test's own: font creation recorded (and made to
// fail on demand), outlines refused, glyph-range sets answered against their block, chosen
// entries missing.
struct CreateCall
{
    int Height;
    DWORD CharSet, Italic;
    std::wstring Face;
};
std::vector<CreateCall> CreateCalls;
bool FailCreation = false;
bool FailOutlines = false;
std::set<std::string> MissingEntries;

// How the glyph-range call answers: as the system does, or with a fill that does not match the
// size the first call gave.
enum class RangeAnswer
{
    AsTheSystem,
    FillLonger,       // the fill reports more bytes than the block was asked for
    CountPastBlock,   // the fill's range count runs past the block
    FillFails,        // the fill returns 0
    SizeBelowHead,    // the size is smaller than the set's head; a fill writes the whole set
};
RangeAnswer RangeAnswerKind = RangeAnswer::AsTheSystem;

HFONT WINAPI RecordingCreateFontW(int h, int w, int e, int o, int weight, DWORD italic, DWORD underline,
                                  DWORD strike, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                                  DWORD quality, DWORD pitch, LPCWSTR face)
{
    CreateCalls.push_back({h, charSet, italic, face != nullptr ? face : L""});
    if (FailCreation)
        return nullptr;
    return CreateFontW(h, w, e, o, weight, italic, underline, strike, charSet, outPrecision, clipPrecision, quality,
                       pitch, face);
}

DWORD WINAPI RefusingGetGlyphOutlineW(HDC, UINT, UINT, LPGLYPHMETRICS, DWORD, LPVOID, const MAT2 *)
{
    return GDI_ERROR;
}

DWORD WINAPI AnsweringGetFontUnicodeRanges(HDC dc, LPGLYPHSET set)
{
    if (set == nullptr)
        return RangeAnswerKind == RangeAnswer::SizeBelowHead ? 8 : GetFontUnicodeRanges(dc, nullptr);
    const DWORD filled = GetFontUnicodeRanges(dc, set);
    switch (RangeAnswerKind) {
    case RangeAnswer::FillLonger: set->cbThis = filled + 64; return filled + 64;
    case RangeAnswer::CountPastBlock: set->cRanges++; return filled;
    case RangeAnswer::FillFails: return 0;
    default: return filled;
    }
}

FARPROC WINAPI FakeLookup(HMODULE module, LPCSTR name)
{
    const std::string n(name);
    if (MissingEntries.count(n))
        return nullptr;
    if (n == "CreateFontW")
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&RecordingCreateFontW));
    if (n == "GetGlyphOutlineW" && FailOutlines)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&RefusingGetGlyphOutlineW));
    if (n == "GetFontUnicodeRanges")
        return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(&AnsweringGetFontUnicodeRanges));
    return GetProcAddress(module, name);
}

class FontWinTest : public FontFixture
{
protected:
    static void SetUpTestSuite() { SetUpWithoutThreads(); }
    void SetUp() override
    {
        FontFixture::SetUp();
        CreateCalls.clear();
        FailCreation = FailOutlines = false;
        RangeAnswerKind = RangeAnswer::AsTheSystem;
        MissingEntries.clear();
        WinApi_Release();
        WinApi_SetLoader(nullptr, &FakeLookup);
        WinApi_EnsureLoaded();
    }
    void TearDown() override
    {
        FailCreation = FailOutlines = false;
        RangeAnswerKind = RangeAnswer::AsTheSystem;
        MissingEntries.clear();
        FontFixture::TearDown();
        WinApi_Release();
        WinApi_SetLoader(nullptr, nullptr);
        WinApi_EnsureLoaded();
    }
    // The cell height GDI gives a font of this height.
    static int CellHeight(int height, DWORD charSet, const wchar_t *face)
    {
        HFONT font = CreateFontW(height, 0, 0, 0, 600, 0, 0, 0, charSet, 0, 0, NONANTIALIASED_QUALITY, FIXED_PITCH, face);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, font);
        TEXTMETRICW tm = {};
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(font);
        return tm.tmHeight;
    }
};

}  // namespace

// The default face is asked for in Japanese; with its leading the font is made a second
// time so that its characters fill the size.
TEST_F(FontWinTest, TheSecondPassFillsTheSize)
{
    const int handle = MakeFont(nullptr, 16, -1, NM_FONTTYPE_NORMAL, 1);
    ASSERT_NE(handle, -1);
    ASSERT_EQ(CreateCalls.size(), 2u);
    EXPECT_EQ(CreateCalls[0].Height, 16);
    EXPECT_EQ(CreateCalls[0].Face, L"ＭＳ ゴシック");
    EXPECT_EQ(CreateCalls[0].CharSet, DWORD(SHIFTJIS_CHARSET));
    EXPECT_GT(CreateCalls[1].Height, 16);
    const int first = CellHeight(16, SHIFTJIS_CHARSET, L"ＭＳ ゴシック");
    const int second = CellHeight(CreateCalls[1].Height, SHIFTJIS_CHARSET, L"ＭＳ ゴシック");
    EXPECT_EQ(Data(handle)->Info.TopTrim, second - first);
    EXPECT_EQ(Data(handle)->Info.Height % 2, 0);
    Handle_Delete(handle, 0, 0);

    // Made with the size as the cell height: one pass. An 8X8 font is asked 8 times larger.
    FontModuleState.SizeIsCellHeight = 1;
    CreateCalls.clear();
    const int large = MakeFont(nullptr, 20, -1, NM_FONTTYPE_ANTIALIASING_8X8, 1);
    FontModuleState.SizeIsCellHeight = 0;
    ASSERT_EQ(CreateCalls.size(), 1u);
    EXPECT_EQ(CreateCalls[0].Height, 160);
    EXPECT_EQ(Data(large)->Info.TopTrim, 0);
    EXPECT_LE(Data(large)->Info.MaxWidth, 40);   // the metrics are divided by 8
    Handle_Delete(large, 0, 0);
}

TEST_F(FontWinTest, CreationAttemptsAndTheirMessages)
{
    FailCreation = true;
    StartLog();
    EXPECT_EQ(MakeFont(L"NoSuchFace", 16, -1, NM_FONTTYPE_NORMAL, 2, -1, 1), -1);
    ASSERT_EQ(CreateCalls.size(), 3u);
    EXPECT_EQ(CreateCalls[0].CharSet, DWORD(HANGEUL_CHARSET));
    EXPECT_EQ(CreateCalls[1].CharSet, DWORD(DEFAULT_CHARSET));
    EXPECT_EQ(CreateCalls[2].CharSet, DWORD(SHIFTJIS_CHARSET));
    EXPECT_EQ(CreateCalls[2].Face, L"NoSuchFace");
    EXPECT_NE(LogText().find("指定のフォントの作成に失敗しました"), std::string::npos);

    CreateCalls.clear();
    EXPECT_EQ(MakeFont(nullptr, 16, -1, NM_FONTTYPE_NORMAL, 1, -1, 1), -1);
    ASSERT_EQ(CreateCalls.size(), 3u);
    EXPECT_EQ(CreateCalls[0].Face, L"ＭＳ ゴシック");
    EXPECT_EQ(CreateCalls[0].Italic, 1u);
    EXPECT_EQ(CreateCalls[1].Face, L"ＭＳ ゴシック");
    EXPECT_EQ(CreateCalls[1].CharSet, DWORD(DEFAULT_CHARSET));
    EXPECT_EQ(CreateCalls[1].Italic, 0u);
    EXPECT_EQ(CreateCalls[2].Face, L"");
    EXPECT_NE(LogText().find(":フォントの作成に失敗しました"), std::string::npos);
    EXPECT_EQ(HandleTypeTable[HANDLE_TYPE_FONT].LiveCount, 1);
    FailCreation = false;

    // A char set out of range takes the engine's, and a face missing from it drops to any.
    CreateCalls.clear();
    const int latin = MakeFont(L"DejaVu Sans", 16, -1, NM_FONTTYPE_NORMAL, -1);
    ASSERT_NE(latin, -1);
    EXPECT_EQ(CreateCalls[0].CharSet, DWORD(DEFAULT_CHARSET));
    EXPECT_EQ(Data(latin)->Info.CharSet, 0);
    CreateCalls.clear();
    const int japanese = MakeFont(L"IPAGothic", 16, -1, NM_FONTTYPE_NORMAL, 9);
    ASSERT_NE(japanese, -1);
    EXPECT_EQ(CreateCalls[0].CharSet, DWORD(SHIFTJIS_CHARSET));
    EXPECT_EQ(Data(japanese)->Info.CharSet, GetCharSetId());
    Handle_Delete(latin, 0, 0);
    Handle_Delete(japanese, 0, 0);
}

// A font whose outline of the space cannot be had is drawn with TextOut into a DIB.
TEST_F(FontWinTest, FontsWithoutOutlinesAreDrawnWithTextOut)
{
    FailOutlines = true;
    WinApi_Release();
    WinApi_EnsureLoaded();
    for (int type : {NM_FONTTYPE_ANTIALIASING, NM_FONTTYPE_ANTIALIASING_EDGE}) {
        const int handle = MakeFont(L"DejaVu Sans Mono", 16, -1, type, 5, 1);
        ASSERT_NE(handle, -1);
        FONT_HANDLE_DATA *font = Data(handle);
        EXPECT_EQ(font->Platform->TextOutMode, 1);
        EXPECT_EQ(font->TextureBitDepth, 16u);
        EXPECT_EQ(font->FontType, uint32_t(type == NM_FONTTYPE_ANTIALIASING ? NM_FONTTYPE_NORMAL : NM_FONTTYPE_EDGE));
        EXPECT_NE(font->Platform->CacheBitmap, nullptr);
        EXPECT_GE(font->Platform->CachePitch, font->Info.MaxWidth);
        EXPECT_EQ(font->MemCacheBitsPerPixel, type == NM_FONTTYPE_ANTIALIASING ? 1u : 8u);

        int count = 0;
        ASSERT_EQ(Font_PrepareStringGlyphs(font, L"W ", -1, nullptr, nullptr, &count), 0);
        EXPECT_EQ(count, 2);
        FONT_HANDLE_DATA *holder = nullptr;
        int x = 0, y = 0;
        const FONT_CACHE_CELL *cell = Font_CacheLookupGlyph(font, 'W', 0, &holder, &x, &y, 1, 0);
        ASSERT_NE(cell, nullptr);
        EXPECT_GT(cell->Width, 0);
        EXPECT_GT(cell->Advance, 0);
        // Some of the cell is ink.
        const uint8_t *rows = font->MemCache + int64_t(cell->Row) * font->Info.MaxWidth * font->MemCachePitch;
        int ink = 0;
        for (int i = 0; i < font->Info.MaxWidth * font->MemCachePitch; i++)
            ink += rows[i] != 0;
        EXPECT_GT(ink, 0) << type;
        Handle_Delete(handle, 0, 0);
    }
}

TEST_F(FontWinTest, MissingRangeAndKerningCallsLeaveThemEmpty)
{
    const int kerned = MakeFont(L"DejaVu Sans", 32, -1, NM_FONTTYPE_NORMAL, 5);
    ASSERT_NE(kerned, -1);
    const FONT_HANDLE_DATA *font = Data(kerned);
    EXPECT_NE(font->Platform->UnicodeRanges, nullptr);
    ASSERT_GT(font->Info.KerningPairCount, 0u);
    bool av = false;
    for (uint32_t i = 0; i < font->Info.KerningPairCount; i++) {
        const FONT_KERNING_PAIR &p = font->KerningPairs[i];
        if (i > 0) {
            const FONT_KERNING_PAIR &q = font->KerningPairs[i - 1];
            EXPECT_TRUE(q.First < p.First || (q.First == p.First && q.Second <= p.Second)) << i;
        }
        if (p.First == 'A' && p.Second == 'V') {
            av = true;
            EXPECT_LT(p.Amount, 0);
        }
    }
    EXPECT_TRUE(av);
    Handle_Delete(kerned, 0, 0);

    MissingEntries = {"GetFontUnicodeRanges", "GetKerningPairsW"};
    WinApi_Release();
    WinApi_EnsureLoaded();
    const int plain = MakeFont(L"DejaVu Sans", 32, -1, NM_FONTTYPE_NORMAL, 5);
    ASSERT_NE(plain, -1);
    EXPECT_EQ(Data(plain)->Platform->UnicodeRanges, nullptr);
    EXPECT_EQ(Data(plain)->Info.KerningPairCount, 0u);
    EXPECT_EQ(Data(plain)->KerningPairs, nullptr);
    Handle_Delete(plain, 0, 0);
}

// The glyph-range set is kept only when what the system filled lies inside the block that its
// size answer made; otherwise the font is made without ranges and its glyphs are drawn all the
// same. No answer writes past the block the engine asked it to fill.
TEST_F(FontWinTest, GlyphRangesAreKeptOnlyWhenTheFillFitsItsBlock)
{
    const struct
    {
        const char *Name;
        RangeAnswer Answer;
        bool Kept;
    } rows[] = {
        {"as the system answers", RangeAnswer::AsTheSystem, true},
        {"a fill longer than the size", RangeAnswer::FillLonger, false},
        {"a range count past the block", RangeAnswer::CountPastBlock, false},
        {"a failed fill", RangeAnswer::FillFails, false},
        {"a size below the set's head", RangeAnswer::SizeBelowHead, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        RangeAnswerKind = row.Answer;
        const int handle = MakeFont(L"DejaVu Sans", 20, -1, NM_FONTTYPE_NORMAL, 5);
        ASSERT_NE(handle, -1);
        FONT_HANDLE_DATA *font = Data(handle);
        const GLYPHSET *ranges = font->Platform->UnicodeRanges;
        EXPECT_EQ(ranges != nullptr, row.Kept);
        if (ranges != nullptr) {
            EXPECT_GT(ranges->cRanges, 0u);
        }
        FONT_HANDLE_DATA *holder = nullptr;
        int x = 0, y = 0;
        EXPECT_NE(Font_CacheLookupGlyph(font, 'A', 0, &holder, &x, &y, 1, 0), nullptr);
        Handle_Delete(handle, 0, 0);
        EXPECT_EQ(Memory_CheckHeaps(), 0);
    }
}

TEST_F(FontWinTest, FaceNamesOfACharSet)
{
    const int count = Font_EnumFaceNamesW(nullptr, 0, nullptr, 1);
    ASSERT_GT(count, 0);
    std::vector<wchar_t[64]> names(size_t(count) + 4);
    EXPECT_EQ(Font_EnumFaceNamesW(names.data(), 0, nullptr, 1), count);
    bool ipa = false;
    for (int i = 0; i < count; i++) {
        ipa = ipa || std::wstring(names[size_t(i)]) == L"IPAGothic";
        EXPECT_NE(names[size_t(i)][0], L'@');
    }
    EXPECT_TRUE(ipa);
    EXPECT_EQ(Font_EnumFaceNamesW(names.data(), 1, nullptr, 1), 1);
    EXPECT_EQ(Font_EnumFaceNamesW(names.data(), 0, L"IPAGothic", 1), 1);
    EXPECT_EQ(Font_EnumFaceNamesW(nullptr, 0, L"DejaVu Sans", 1), 0);
    EXPECT_GT(Font_EnumFaceNamesW(nullptr, 0, nullptr, 0), count);
}

// A character with a variation selector is shaped with Uniscribe; without it the character
// fails, and so does nothing else.
TEST_F(FontWinTest, VariationSelectorsNeedUniscribe)
{
    const int handle = MakeFont(nullptr, 16, -1, NM_FONTTYPE_NORMAL, 1);
    FONT_HANDLE_DATA *font = Data(handle);
    FONT_HANDLE_DATA *holder = nullptr;
    int x = 0, y = 0;
    const FONT_CACHE_CELL *shaped = Font_CacheLookupGlyph(font, 0x845B, 0xE0100, &holder, &x, &y, 1, 0);
    ASSERT_NE(shaped, nullptr);
    EXPECT_GT(shaped->Width, 0);
    EXPECT_EQ(shaped->Variant, 0xE0100u);
    Handle_Delete(handle, 0, 0);

    MissingEntries = {"ScriptItemize"};
    WinApi_Release();
    WinApi_EnsureLoaded();
    const int second = MakeFont(nullptr, 16, -1, NM_FONTTYPE_NORMAL, 1);
    font = Data(second);
    StartLog();
    EXPECT_EQ(Font_CacheLookupGlyph(font, 0x845B, 0xE0101, &holder, &x, &y, 1, 0), nullptr);
    EXPECT_NE(LogText().find("Win32API ScriptShape 又は Win32 ScriptItemize が使用できませんでした"), std::string::npos);
    EXPECT_NE(Font_CacheLookupGlyph(font, 0x845B, 0, &holder, &x, &y, 1, 0), nullptr);
    EXPECT_NE(Font_CacheLookupGlyph(font, 0x20B9F, 0, &holder, &x, &y, 1, 0), nullptr);
    Handle_Delete(second, 0, 0);
}
