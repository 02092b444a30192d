// Measuring strings: lines, spacing, kerning, characters no font supplies, vertical text and
// the counts the public call takes, on a font file whose advances the test chooses.
#include "NmFont.h"

#include "NmTestFontFiles.h"
#include "NmTestFonts.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace Nimbal;
using namespace NimbalTest;

namespace {

class FontLayoutTest : public FontFixture
{
protected:
    void SetUp() override
    {
        FontFixture::SetUp();
        // A: advance 9, B: 11, C: 7, V: 10, space: 4; kerning (A, V) -2; no Z.
        TestFile f;
        for (auto [code, advance] : {std::pair<uint32_t, int>{'A', 9}, {'B', 11}, {'C', 7}, {'V', 10}, {' ', 4}}) {
            TestGlyph g = Glyph(code, 0, code == 'B', 5, 6);
            g.Advance = int16_t(advance);
            f.Glyphs.push_back(g);
        }
        f.Kerning = {{'A', 'V', -2, 0}};
        const std::vector<uint8_t> file = BuildFontFile(f);
        FONT_CREATE_PARAM param;
        Font_InitCreateParams(&param);
        font_ = Font_LoadFromFileImage(&param, file.data(), int(file.size()), 0, -1, 0);
        ASSERT_NE(font_, -1);
        // Lines 17 high, no trim.
        Data(font_)->Info.Height = 17;
        Data(font_)->Info.TopTrim = 0;
    }
    void TearDown() override
    {
        Handle_Delete(font_, 0, 0);
        FontFixture::TearDown();
    }

    int Measure(const std::wstring &text, int vertical = 0, int *size = nullptr, int *lines = nullptr)
    {
        FONT_LAYOUT_REQUEST r = {};
        r.Text = text.c_str();
        r.Length = int(text.size());
        r.Font = Data(font_);
        r.Vertical = vertical;
        r.Size = size;
        r.LineCount = lines;
        return Font_DrawOrMeasureCore(r);
    }

    int font_ = -1;
};

}  // namespace

TEST_F(FontLayoutTest, LinesSpacingKerningAndMissingCharacters)
{
    struct Row
    {
        std::wstring text;
        int spacing;
        int width, height, lines;
    };
    const Row rows[] = {
        {L"AB\nC", 0, 20, 34, 2},      // max(A + B, C), two lines of 17
        {L"C\nAB", 0, 20, 34, 2},
        {L"AB\nC", 2, 24, 34, 2},      // every character but '\n' widens by 2
        {L"AV", 0, 17, 17, 1},          // the pair (A, V) closes up by 2
        {L"VA", 0, 19, 17, 1},
        {L"AZB", 0, 20, 17, 1},         // Z has no glyph: it advances by the spacing alone
        {L"AZB", 3, 29, 17, 1},
        {L"   ", 0, 12, 17, 1},         // spaces measure their advances
        {L"A\n\n", 0, 9, 51, 3},
    };
    for (const Row &r : rows) {
        SetFontHandleSpacing(r.spacing, font_);
        int size[2] = {-1, -1}, lines = -1;
        EXPECT_EQ(Measure(r.text, 0, size, &lines), r.width) << "spacing " << r.spacing;
        EXPECT_EQ(size[0], r.width);
        EXPECT_EQ(size[1], r.height);
        EXPECT_EQ(lines, r.lines);
        // Vertical text: the same columns, the sizes turned.
        EXPECT_EQ(Measure(r.text, 1, size, &lines), r.width);
        EXPECT_EQ(size[0], r.height);
        EXPECT_EQ(size[1], r.width);
    }
    // A line spacing of its own replaces the font's height between lines.
    SetFontHandleSpacing(0, font_);
    SetFontHandleLineSpacing(30, font_);
    int size[2] = {};
    Measure(L"A\nB", 0, size);
    EXPECT_EQ(size[1], 30 + 17);
}

TEST_F(FontLayoutTest, ThePublicWidthCall)
{
    const wchar_t *ten = L"ABCABCABCA";
    EXPECT_EQ(GetTextWidthWithFontW(ten, 0, 3, font_, 0), 9 + 11 + 7);
    EXPECT_EQ(GetTextWidthWithFontW(ten, 0, -1, font_, 0), 4 * 9 + 3 * 11 + 3 * 7);
    EXPECT_EQ(GetTextWidthWithFontW(ten, 2, -1, font_, 0), 20);
    EXPECT_EQ(GetTextWidthWithFontW(L"", 0, -1, font_, 0), 0);
    EXPECT_EQ(GetTextWidthWithFontW(ten, 0, -1, 12345, 0), -1);
    EXPECT_GT(GetTextWidthWithFontW(L"AB", 0, -1, -2, 0), 0);

    // Character boxes: the advance box, or the image box.
    FONT_CHAR_INFO info[4] = {};
    FONT_LAYOUT_REQUEST r = {};
    const std::wstring text = L"AB\nC";
    r.Text = text.c_str();
    r.Length = -1;
    r.Font = Data(font_);
    r.Info = info;
    r.InfoCapacity = 4;
    int processed = 0;
    r.Processed = &processed;
    EXPECT_EQ(Font_DrawOrMeasureCore(r), 20);
    EXPECT_EQ(processed, 4);
    EXPECT_EQ(info[1].X, 9.0f);
    EXPECT_EQ(info[1].Width, 11.0f);
    EXPECT_EQ(info[1].Height, 17.0f);
    EXPECT_EQ(info[1].TextBytes, 1);
    EXPECT_EQ(info[1].Text[0], 'B');
    EXPECT_EQ(info[3].Y, 17.0f);
    r.InfoMode = 1;
    EXPECT_EQ(Font_DrawOrMeasureCore(r), 20);
    EXPECT_EQ(info[0].X, 1.0f);   // the glyph image starts 1 right of the pen, 3 down
    EXPECT_EQ(info[0].Y, 3.0f);
    EXPECT_EQ(info[0].Width, 5.0f);
    // A memory-cache font is neither scaled nor rotated.
    r.Scale = 1;
    r.ScaleX = r.ScaleY = 2.0;
    EXPECT_EQ(Font_DrawOrMeasureCore(r), -1);
}

// Widths past the int range, from a huge advance over a long string or a huge kerning amount,
// saturate instead of wrapping to a negative width.
TEST_F(FontLayoutTest, WidthsBeyondTheIntRangeSaturate)
{
    TestFile f;
    for (uint32_t code : {uint32_t('M'), uint32_t('K')}) {
        TestGlyph g = Glyph(code, 0, false, 5, 6);
        g.Advance = code == 'M' ? INT16_MAX : 1;
        f.Glyphs.push_back(g);
    }
    f.Kerning = {{'K', 'K', INT32_MAX, 0}};
    const std::vector<uint8_t> file = BuildFontFile(f);
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    const int wide = Font_LoadFromFileImage(&param, file.data(), int(file.size()), 0, -1, 0);
    ASSERT_NE(wide, -1);

    struct Row
    {
        std::wstring text;
        int width;
    };
    const Row rows[] = {
        {std::wstring(65536, L'M'), 65536 * INT16_MAX},   // the last width that fits
        {std::wstring(70000, L'M'), INT_MAX},
        {L"KK", INT_MAX},
        {L"KKK", INT_MAX},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text.size());
        EXPECT_EQ(GetTextWidthWithFontW(r.text.c_str(), 0, -1, wide, 0), r.width);
        FONT_LAYOUT_REQUEST request = {};
        request.Text = r.text.c_str();
        request.Length = int(r.text.size());
        request.Font = Data(wide);
        request.Vertical = 1;
        int size[2] = {};
        request.Size = size;
        EXPECT_EQ(Font_DrawOrMeasureCore(request), r.width);
        EXPECT_EQ(size[1], r.width) << "the size's length along the text";
    }
    Handle_Delete(wide, 0, 0);
}
