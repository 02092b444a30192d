// Text measured and drawn with a character spacing, a line spacing or a position at the ends of
// the int range, on software, Direct3D 9Ex and Direct3D 11 in turn. A width saturates rather than
// wrapping: a spacing that takes the pen past the int range gives INT_MAX, one that keeps every
// advance negative gives 0 (no line reaches past its start). Drawn, such text shows exactly what
// its first character alone shows, and text placed far outside the screen shows nothing.
#include "NmFont.h"
#include "NmMemory.h"
#include "Nimbal.h"

#include "NmTestRenderers.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

using namespace Nimbal;
using NimbalTest::TestRenderer;

namespace {

constexpr int kWidth = 320, kHeight = 240;

int MakeFont(int type)
{
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    return CreateFontToHandle(&param, L"IPAGothic", 16, -1, type, 1, -1, 0, -1, 0);
}

// The spacing of a font handle, or of the default font for -2.
void SetSpacing(int font, int spacing)
{
    if (font == -2)
        ASSERT_EQ(SetDefaultFontSpacing(spacing), 0);
    else
        ASSERT_EQ(SetFontHandleSpacing(spacing, font), 0);
}

int Width(const std::wstring &text, int font, int vertical)
{
    return GetTextWidthWithFontW(text.c_str(), int(text.size()), -1, font, vertical);
}

// The width the text must measure with the spacing: on each line the advance of every
// character (its width alone without spacing; the fonts have no kerning pairs for these letters)
// plus the spacing, the longest line, saturated at INT_MAX. A negative spacing here outweighs
// every advance, so that no line gets past its start.
int64_t ExpectedWidth(const std::wstring &text, int font, int vertical, int spacing)
{
    if (spacing < 0)
        return 0;
    SetSpacing(font, 0);
    int64_t advances[128] = {};
    int64_t longest = 0, line = 0;
    for (const wchar_t c : text) {
        if (c == L'\n') {
            line = 0;
            continue;
        }
        if (advances[c] == 0)
            advances[c] = Width(std::wstring(1, c), font, vertical);
        line += advances[c] + spacing;
        longest = std::max(longest, line);
    }
    return std::min<int64_t>(longest, INT_MAX);
}

class FontSpacingRange : public testing::TestWithParam<TestRenderer>
{
protected:
    void SetUp() override
    {
        // 32 bits, so that software's screen holds the same bytes as the devices' back buffers.
        ASSERT_EQ(SetScreenMode(kWidth, kHeight, 32, 0), 0);
        ASSERT_NO_FATAL_FAILURE(NimbalTest::StartEngineOn(GetParam(), L"NimbalFontSpacingRangeTest"));
    }
    void TearDown() override
    {
        EXPECT_EQ(Memory_CheckHeaps(), 0);
        EXPECT_EQ(ShutdownEngine(), 0);
    }
};

TEST_P(FontSpacingRange, WidthsSaturateInsteadOfWrapping)
{
    const int handle = MakeFont(NM_FONTTYPE_NORMAL);
    ASSERT_GT(handle, 0);
    struct FONT
    {
        const char *Name;
        int Handle;
    };
    const FONT fonts[] = {{"a font handle", handle}, {"the default font", -2}};
    // A megabyte of text: 2^19 units.
    const std::wstring megabyte(size_t(1) << 19, L'A');
    struct ROW
    {
        const char *Name;
        const std::wstring *Text;
        int Spacing;
    };
    const std::wstring one = L"A", eight = L"ABCDEFGH", lines = L"AB\nABCDEFGH\nA";
    const ROW rows[] = {
        {"one character, INT_MAX", &one, INT_MAX},
        {"eight characters, INT_MAX", &eight, INT_MAX},
        {"one character, INT_MAX - 1", &one, INT_MAX - 1},
        {"one character, 2^30", &one, 1 << 30},
        {"eight characters, 2^30", &eight, 1 << 30},
        {"three lines, INT_MAX", &lines, INT_MAX},
        {"three lines, 2^28", &lines, 1 << 28},
        {"one character, INT_MIN", &one, INT_MIN},
        {"eight characters, INT_MIN", &eight, INT_MIN},
        {"three lines, -2^30", &lines, -(1 << 30)},
        {"a megabyte, no spacing", &megabyte, 0},
        {"a megabyte, 5000", &megabyte, 5000},
        {"a megabyte, INT_MAX", &megabyte, INT_MAX},
        {"a megabyte, INT_MIN", &megabyte, INT_MIN},
    };
    for (const FONT &font : fonts)
        for (int vertical = 0; vertical <= 1; vertical++)
            for (const ROW &row : rows) {
                SCOPED_TRACE(std::string(font.Name) + (vertical ? ", vertical, " : ", horizontal, ") + row.Name);
                const int64_t expected = ExpectedWidth(*row.Text, font.Handle, vertical, row.Spacing);
                ASSERT_NO_FATAL_FAILURE(SetSpacing(font.Handle, row.Spacing));
                EXPECT_EQ(Width(*row.Text, font.Handle, vertical), expected);
            }
    SetDefaultFontSpacing(0);
}

// What the screen shows after the text was drawn on a cleared screen.
std::vector<uint32_t> Drawn(int x, int y, const std::wstring &text, int font, int vertical)
{
    SetDrawClipRect(0, 0, kWidth, kHeight);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(DrawTextWithFontW(x, y, text.c_str(), -1, MakeScreenColor(255, 255, 255), font, 0, vertical), 0);
    return NimbalTest::PresentAndReadShown(kWidth, kHeight);
}

int Ink(const std::vector<uint32_t> &picture)
{
    return int(std::count_if(picture.begin(), picture.end(), [](uint32_t p) { return (p & 0xFFFFFF) != 0; }));
}

TEST_P(FontSpacingRange, DrawnTextShowsWhatLiesOnTheScreen)
{
    struct FONT
    {
        const char *Name;
        int Handle;
    };
    // The anti-aliased font goes through the work image in software.
    const FONT fonts[] = {{"plain", MakeFont(NM_FONTTYPE_NORMAL)}, {"anti-aliased", MakeFont(NM_FONTTYPE_ANTIALIASING)}};
    // What the screen must show: what the first character alone shows at the start, nothing, or
    // what "B" alone shows where the pen stands after "A" and the spacing.
    enum SHOWS { FIRST, NOTHING, SECOND_AT_PEN };
    struct ROW
    {
        const char *Name;
        const wchar_t *Text;
        int Spacing, LineSpacing;
        int Along, Across;  // the start along the line and across it
        SHOWS Shows;
    };
    const ROW rows[] = {
        {"spacing INT_MAX", L"ABCDEFGH", INT_MAX, 20, 60, 60, FIRST},
        {"spacing INT_MIN", L"ABCDEFGH", INT_MIN, 20, 60, 60, FIRST},
        {"spacing 2^30", L"ABCDEFGH", 1 << 30, 20, 60, 60, FIRST},
        {"line spacing INT_MAX", L"A\nB\nC\nD", 0, INT_MAX, 60, 60, FIRST},
        {"line spacing INT_MIN", L"A\nB\nC\nD", 0, INT_MIN, 60, 60, FIRST},
        {"both at INT_MAX", L"AB\nCD\nEF", INT_MAX, INT_MAX, 60, 60, FIRST},
        {"start at INT_MAX - 4 along", L"ABC", 0, 20, INT_MAX - 4, 60, NOTHING},
        {"start at INT_MAX - 4 across", L"ABC\nDEF", 0, 20, 60, INT_MAX - 4, NOTHING},
        {"start at INT_MIN + 4 along", L"ABC\nDEF", 0, 20, INT_MIN + 4, 60, NOTHING},
        {"start at INT_MIN + 4 across", L"ABC", 0, 20, 60, INT_MIN + 4, NOTHING},
        // The pen goes past the int range's width in one step and lands on the screen.
        {"start at INT_MIN + 4 along, spacing INT_MAX", L"ABC", INT_MAX, 20, INT_MIN + 4, 60, SECOND_AT_PEN},
    };
    ASSERT_EQ(SetDrawTarget(-2), 0);
    for (const FONT &font : fonts) {
        ASSERT_GT(font.Handle, 0) << font.Name;
        for (int vertical = 0; vertical <= 1; vertical++) {
            ASSERT_EQ(SetFontHandleSpacing(0, font.Handle), 0);
            const int advance = GetTextWidthWithFontW(L"A", 0, -1, font.Handle, vertical);
            ASSERT_GT(advance, 0);
            for (const ROW &row : rows) {
                SCOPED_TRACE(std::string(font.Name) + (vertical ? ", vertical, " : ", horizontal, ") + row.Name);
                ASSERT_EQ(SetFontHandleSpacing(row.Spacing, font.Handle), 0);
                ASSERT_EQ(SetFontHandleLineSpacing(row.LineSpacing, font.Handle), 0);
                const auto drawn = [&](int along, const wchar_t *text) {
                    return vertical ? Drawn(row.Across, along, text, font.Handle, 1)
                                    : Drawn(along, row.Across, text, font.Handle, 0);
                };
                const std::vector<uint32_t> shown = drawn(row.Along, row.Text);
                ASSERT_EQ(shown.size(), size_t(kWidth) * kHeight) << "what the renderer presented";
                // Software draws anti-aliased text through a work image from the text's start, of
                // its measured size and the screen's at most: it cannot show a glyph outside that,
                // which a negative spacing or line spacing or a pen beyond the screen makes.
                if (GetParam().Version == 0 && font.Handle == fonts[1].Handle &&
                    (row.Spacing < 0 || row.LineSpacing < 0 || row.Shows == SECOND_AT_PEN))
                    continue;
                if (row.Shows == NOTHING) {
                    EXPECT_EQ(Ink(shown), 0) << "pixels drawn by text that lies off the screen";
                    continue;
                }
                // The expected character alone, drawn by the same renderer with the same
                // settings: the same pixels, bound 0.
                const int64_t pen = int64_t(row.Along) + advance + row.Spacing;
                ASSERT_TRUE(row.Shows == FIRST || (pen > 0 && pen < 100)) << pen;
                const std::vector<uint32_t> alone =
                    row.Shows == FIRST ? drawn(row.Along, L"A") : drawn(int(pen), L"B");
                ASSERT_GT(Ink(alone), 0) << "the character alone shows";
                int differ = 0;
                for (size_t i = 0; i < shown.size(); i++)
                    differ += (shown[i] & 0xFFFFFF) != (alone[i] & 0xFFFFFF);
                EXPECT_EQ(differ, 0) << "pixels that differ from the character drawn alone";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OnEveryRenderer, FontSpacingRange, testing::ValuesIn(NimbalTest::kTestRenderers),
                         NimbalTest::TestRendererName);

}  // namespace
