// Character formats: every format pair on a mixed text, the drop rule, room handling and
// the walkers' edge cases.
#include "NmChar.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <string>
#include <vector>

using namespace Nimbal;

namespace {

const CHAR_FORMAT AllFormats[] = {932, 936, 949, 950, 1252, 32764, 32765, 65001, 1200, 1201, 32766, 32767};

// Encodes code points in a format, dropping what the format cannot hold (through the
// conversion from UTF-32, which the Unicode formats take arithmetically).
std::vector<uint8_t> Encode(const std::u32string &text, CHAR_FORMAT format)
{
    std::vector<uint8_t> out(text.size() * 8 + 8);
    const int n = CharCode_ConvertString(text.c_str(), -1, CHAR_FORMAT_UTF32LE, out.data(), out.size(), format);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

std::u32string Decode(const void *text, CHAR_FORMAT format)
{
    std::vector<uint32_t> codes(4096);
    CharCode_ToCodePoints(text, format, codes.data());
    std::u32string out;
    for (const uint32_t *c = codes.data(); *c != 0; ++c)
        out += char32_t(*c);
    return out;
}

// The text as Unicode code points, whatever the format.
std::u32string ToUnicode(const void *text, CHAR_FORMAT format)
{
    std::vector<uint8_t> utf32(4096 * 4);
    CharCode_ConvertString(text, -1, format, utf32.data(), utf32.size(), CHAR_FORMAT_UTF32LE);
    return Decode(utf32.data(), CHAR_FORMAT_UTF32LE);
}

bool IsUnicode(CHAR_FORMAT f) { return f == 1200 || f == 1201 || f == 32766 || f == 32767 || f == 65001; }

}  // namespace

TEST(CharCodeTest, UnitSizesAndLengths)
{
    struct Case { CHAR_FORMAT format; int unit; };
    const Case cases[] = {{932, 1}, {936, 1}, {1252, 1}, {32765, 1}, {65001, 1}, {1200, 2}, {1201, 2}, {32766, 4},
                          {32767, 4}, {437, -1}, {0, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(CharCode_UnitSize(c.format), c.unit) << c.format;

    EXPECT_EQ(CharCode_CharLength("\x82\xA0", 932), 2);
    EXPECT_EQ(CharCode_CharLength("\xA0", 932), 1);
    EXPECT_EQ(CharCode_CharLength("\x80\x40", 936), 2);
    EXPECT_EQ(CharCode_CharLength("\xF0\x9F\x98\x80", 65001), 4);
    EXPECT_EQ(CharCode_CharLength("\xFC\x84\x80\x80\x80\x80", 65001), 6);
    EXPECT_EQ(CharCode_CharLength("\x80", 65001), -1);
    EXPECT_EQ(CharCode_CharLength("\xFE", 65001), -1);
    EXPECT_EQ(CharCode_CharLength("\x3D\xD8\x00\xDE", 1200), 4);
    EXPECT_EQ(CharCode_CharLength("\xD8\x3D\xDE\x00", 1201), 4);
    EXPECT_EQ(CharCode_CharLength("a", 437), -1);
}

TEST(CharCodeTest, ReadAndWriteCharacters)
{
    int size = -1;
    EXPECT_EQ(CharCode_ReadChar("\x82\xA0", 932, &size), 0x82A0u);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(CharCode_ReadChar("\xF0\x9F\x98\x80", 65001, &size), 0x1F600u);
    EXPECT_EQ(CharCode_ReadChar("\xFD\xBF\xBF\xBF\xBF\xBF", 65001, &size), 0x7FFFFFFFu);  // 31-bit form
    EXPECT_EQ(size, 6);
    EXPECT_EQ(CharCode_ReadChar("\x3D\xD8\x00\xDE", 1200, &size), 0x1F600u);
    EXPECT_EQ(CharCode_ReadChar("\x00\x00\x01\x02", 32767, &size), 0x102u);
    EXPECT_EQ(CharCode_ReadChar("\0\0", 1200, &size), 0u);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(CharCode_ReadChar("\x80", 65001, &size), 0u);
    EXPECT_EQ(size, 0);
    // A character cut by the terminator reads as undecodable instead of running past it.
    EXPECT_EQ(CharCode_ReadChar("\x82", 932, &size), 0u);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(CharCode_ReadChar("\xE3\x81", 65001, &size), 0u);
    EXPECT_EQ(CharCode_ReadChar("\x3D\xD8\x00\x00", 1200, &size), 0u);

    uint8_t out[8] = {};
    EXPECT_EQ(CharCode_WriteChar(0x82A0, 932, out, 2), 2);
    EXPECT_EQ(out[0], 0x82);
    EXPECT_EQ(out[1], 0xA0);
    EXPECT_EQ(CharCode_WriteChar(0x82A0, 932, out, 1), 0);
    EXPECT_EQ(CharCode_WriteChar(0x1F600, 1201, out, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xD8, 0x3D, 0xDE, 0x00}));
    EXPECT_EQ(CharCode_WriteChar(0x110000, 1200, out, 8), 0);
    EXPECT_EQ(CharCode_WriteChar(0x7FFFFFFF, 65001, nullptr, 8), 6);
    EXPECT_EQ(CharCode_WriteChar(0x80000000u, 65001, nullptr, 8), 0);
    EXPECT_EQ(CharCode_WriteChar(0x1F600, 65001, nullptr, 3), 0);
    EXPECT_EQ(CharCode_WriteChar('a', 437, out, 8), 0);
}

TEST(CharCodeTest, EveryFormatPairConvertsAMixedText)
{
    // ASCII, Latin-1, euro, Greek, hiragana, CJK, hangul, half-width katakana and a character
    // outside the Basic Multilingual Plane.
    const std::u32string mixed = U"Az9 \u00e9\u20ac\u03b1\u3042\u6f22\uac00\uff71\U0001F600!";
    for (CHAR_FORMAT from : AllFormats)
    {
        const std::vector<uint8_t> source = Encode(mixed, from);
        const std::u32string sourceText = ToUnicode(source.data(), from);
        ASSERT_EQ(sourceText.substr(0, 4), U"Az9 ") << from;
        for (CHAR_FORMAT to : AllFormats)
        {
            std::vector<uint8_t> dest(256, 0xCC);
            const int need = CharCode_ConvertString(source.data(), -1, from, nullptr, 0, to);
            const int n = CharCode_ConvertString(source.data(), -1, from, dest.data(), dest.size(), to);
            ASSERT_EQ(need, n) << from << " -> " << to;
            const int unit = CharCode_UnitSize(to);
            ASSERT_GE(n, unit);
            for (int i = n - unit; i < n; ++i)
                EXPECT_EQ(dest[i], 0) << "terminator " << from << " -> " << to;
            EXPECT_EQ(dest[n], 0xCC) << "nothing past the result " << from << " -> " << to;

            const std::u32string got = ToUnicode(dest.data(), to);
            EXPECT_EQ(got.substr(0, 4), U"Az9 ") << from << " -> " << to;
            EXPECT_EQ(got.back(), U'!') << from << " -> " << to;
            if (IsUnicode(from) && IsUnicode(to))
            {
                EXPECT_EQ(got, sourceText) << from << " -> " << to;
            }
            // Every character reaching the destination came from the source, in order, and
            // nothing was replaced: a character is either carried or dropped. (Byte format
            // 32765 takes page codes as they are, so it is left out here.)
            if (from != 32765 && to != 32765)
            {
                size_t at = 0;
                for (char32_t c : got)
                {
                    at = sourceText.find(c, at);
                    ASSERT_NE(at, std::u32string::npos) << from << " -> " << to << " U+" << std::hex << uint32_t(c);
                }
            }
        }
    }
}

TEST(CharCodeTest, UnrepresentableCharactersAreDropped)
{
    const std::u32string text = U"a\U0001F600\u3042b";
    const std::vector<uint8_t> utf32 = Encode(text, 32766);
    struct Case { CHAR_FORMAT to; std::u32string expected; };
    const Case cases[] = {
        {932, U"a\u3042b"},       // no astral characters in the table pages
        {32765, U"ab"},           // bytes only
        {1252, U"ab"},            // general path
        {1200, text}, {1201, text}, {65001, text}, {32767, text},
    };
    for (const Case &c : cases)
    {
        std::vector<uint8_t> out(64);
        CharCode_ConvertString(utf32.data(), -1, 32766, out.data(), out.size(), c.to);
        EXPECT_EQ(ToUnicode(out.data(), c.to), c.expected) << c.to;
    }

    uint8_t units[8];
    CharCode_ConvertString(U"\U0001F600", -1, 32766, units, sizeof(units), 1200);
    EXPECT_EQ(units[0] | units[1] << 8, 0xD83D);
    EXPECT_EQ(units[2] | units[3] << 8, 0xDE00);

    // A high surrogate without its partner is dropped; the unit after it is read as itself.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0};
    for (CHAR_FORMAT to : {932, 32765, 1252, 1201, 32766, 65001})
    {
        std::vector<uint8_t> out(64);
        CharCode_ConvertString(lone, -1, 1200, out.data(), out.size(), to);
        EXPECT_EQ(ToUnicode(out.data(), to), U"xy") << to;
    }
}

TEST(CharCodeTest, RoomAndCounts)
{
    uint16_t out[8] = {0xCCCC, 0xCCCC, 0xCCCC, 0xCCCC};
    EXPECT_EQ(CharCode_ConvertString("abc", -1, 932, out, 4, 1200), 4);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0xCCCC);
    EXPECT_EQ(CharCode_ConvertString("abc", -1, 932, nullptr, 0, 1200), 8);
    EXPECT_EQ(CharCode_ConvertString("abc", -1, 932, out, 1, 1200), 0);
    EXPECT_EQ(CharCode_ConvertString("abc", 2, 932, out, sizeof(out), 1200), 6);

    // Fast path: a character that does not fit is skipped and a later, shorter one written.
    char utf8[5];
    EXPECT_EQ(CharCode_ConvertString(u"ab\u3042c", -1, 1200, utf8, sizeof(utf8), 65001), 4);
    EXPECT_EQ(std::string(utf8), "abc");
    // General path: the walk stops at the first character that does not fit.
    uint8_t gbk[8] = {};
    const std::vector<uint8_t> source = Encode(U"a\u6f22b", 936);
    EXPECT_EQ(CharCode_ConvertString(source.data(), -1, 936, gbk, 3, 936), 3);  // same-format: cut per unit
    EXPECT_EQ(CharCode_ConvertString(u"a\u6f22b", -1, 1200, gbk, 3, 936), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(gbk)), "a");

    // A source count that cuts a character never reads past it.
    EXPECT_EQ(CharCode_ConvertString("a\x82\xA0", 2, 932, out, sizeof(out), 1200), 4);
    EXPECT_EQ(CharCode_ConvertString(u"a\U0001F600", 2, 1200, utf8, sizeof(utf8), 65001), 2);

    // Same format: per-unit copy; unsupported formats.
    EXPECT_EQ(CharCode_ConvertString(u"abc", -1, 1200, out, 6, 1200), 6);
    EXPECT_EQ(CharCode_ConvertString("abc", -1, 437, out, 8, 437), -1);
    EXPECT_EQ(CharCode_ConvertString("abc", -1, 932, out, 8, 437), 0);
    EXPECT_EQ(CharCode_ConvertString("abc", -1, 437, out, 8, 1200), 2);
    EXPECT_EQ(out[0], 0);

    // A stray UTF-8 continuation byte ends the conversion.
    EXPECT_EQ(CharCode_ConvertString("ab\x80" "cd", -1, 65001, out, sizeof(out), 1200), 6);
    EXPECT_EQ(CharCode_ConvertString("ab\x80" "cd", -1, 65001, out, sizeof(out), 936), 3);
}

namespace {

// The conversion walk as its rules state it, one character at a time through the one-character
// calls: a character that does not fit with the terminator is skipped by the fast converters
// (skip true) and ends the general path (which also stops once only the terminator fits).
std::vector<uint8_t> Walk(const std::vector<uint8_t> &src, CHAR_FORMAT from, CHAR_FORMAT to, size_t room, bool skip,
                          int *result)
{
    const uint64_t term = uint64_t(CharCode_WriteChar(0, to, nullptr, 16));
    std::vector<uint8_t> out;
    *result = 0;
    if (room < term)
        return out;
    for (size_t at = 0;;)
    {
        int size;
        const uint32_t code = CharCode_ReadChar(src.data() + at, from, &size);
        if (code == 0)
            break;
        at += size;
        const uint32_t converted = CharCode_ConvertChar(code, from, to);
        if (converted == 0)
            continue;
        uint8_t bytes[8];
        const int need = CharCode_WriteChar(converted, to, bytes, sizeof bytes);
        if (room - out.size() < need + term)
        {
            if (skip)
                continue;
            break;
        }
        out.insert(out.end(), bytes, bytes + need);
        if (!skip && room - out.size() <= term)
            break;
    }
    *result = int(out.size() + term);
    out.insert(out.end(), term, 0);
    return out;
}

}  // namespace

// The converters copy runs of ASCII (and UTF-16 to UTF-8 or Shift-JIS whole runs of single
// units) without the character walk; the bytes, the results and the cut at every room must be
// the walk's.
TEST(CharCodeTest, RunsWriteWhatTheCharacterWalkWrites)
{
    struct Pair { CHAR_FORMAT from, to; bool skip; };
    const Pair pairs[] = {
        {1200, 65001, true}, {1200, 932, true}, {65001, 1200, true}, {932, 1200, true}, {932, 65001, true},
        {65001, 932, true},  {1200, 32765, true}, {1200, 936, false}, {936, 1200, false}, {1200, 949, false},
        {949, 1200, false}, {1200, 950, false}, {950, 1200, false}, {936, 65001, false},
    };
    // U+0080 and U+FF80 sit just past ASCII at either end of a unit's range.
    const char32_t others[] = {U'\u3042', U'\u6f22', U'\uac00', U'\u4e2d', U'\u00e9', U'\uff71', U'\u0416', U'\u20ac',
                               U'\u00a5', U'\u0080', U'\uff80'};
    std::mt19937 rng(29);
    for (int t = 0; t < 40; ++t)
    {
        std::u32string text;
        while (text.size() < size_t(3 + t))
        {
            // Odd texts have ASCII stretches long enough for the copiers that take several units
            // at a time, ending at every place inside such a step.
            for (unsigned n = rng() % (t % 2 != 0 ? 40 : 10); n > 0; --n)
                text += char32_t(U' ' + rng() % 95);
            // The later texts read like Japanese prose: runs of other characters between
            // short ASCII stretches.
            for (unsigned n = t >= 20 ? 1 + rng() % 6 : 1; n > 0; --n)
                text += others[rng() % (sizeof others / sizeof others[0])];
        }
        for (const Pair &pair : pairs)
        {
            const std::vector<uint8_t> source = Encode(text, pair.from);
            int expectedNeed;
            Walk(source, pair.from, pair.to, 1u << 20, pair.skip, &expectedNeed);
            ASSERT_EQ(CharCode_ConvertString(source.data(), -1, pair.from, nullptr, 0, pair.to), expectedNeed)
                << pair.from << " -> " << pair.to << " text " << t;
            for (size_t room = 0; room <= size_t(expectedNeed) + 2; ++room)
            {
                int expectedResult;
                const std::vector<uint8_t> expected = Walk(source, pair.from, pair.to, room, pair.skip, &expectedResult);
                std::vector<uint8_t> out(room + 8, 0xCC);
                const int result = CharCode_ConvertString(source.data(), -1, pair.from, out.data(), room, pair.to);
                ASSERT_EQ(result, expectedResult) << pair.from << " -> " << pair.to << " text " << t << " room " << room;
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
                    << pair.from << " -> " << pair.to << " text " << t << " room " << room;
                ASSERT_EQ(out[expected.size()], 0xCC) << pair.from << " -> " << pair.to << " room " << room;
            }
        }
    }
}

// Japanese text is converted to 932 eight units at a time while none of them is ASCII or a
// surrogate, and stored sixteen bytes at once while all eight take two bytes: long runs with a
// one-byte half-width kana, a character 932 lacks, a lone ASCII letter or a surrogate pair at
// each place of the eight convert as the character walk does, into every room.
TEST(CharCodeTest, LongJapaneseRunsTo932ConvertAsTheWalkDoes)
{
    const char32_t kana[] = {U'\u3042', U'\u30ab', U'\u6f22', U'\u5b57', U'\uff21', U'\uff11', U'\u3002', U'\u300c'};
    const char32_t odd[] = {U'\uff71', U'\uac00', U'x', U'\U0001f600', U'\u00e9'};
    for (const char32_t intruder : odd)
        for (size_t at = 0; at < 9; ++at)
        {
            std::u32string text;
            // The last one ends the text at the end of a block.
            for (size_t i = 0; i < 40; ++i)
                text += i == 8 + at || i == 30 || i == 39 ? intruder : kana[i % 8];
            const std::vector<uint8_t> source = Encode(text, 1200);
            int need;
            Walk(source, 1200, 932, 1u << 20, true, &need);
            ASSERT_EQ(CharCode_ConvertString(source.data(), -1, 1200, nullptr, 0, 932), need);
            // Up to room for two bytes a unit, where the blocks reach the end of the text.
            for (size_t room = 0; room <= 2 * text.size() + 2; ++room)
            {
                SCOPED_TRACE(testing::Message() << std::hex << uint32_t(intruder) << std::dec << " at " << at
                                                << ", room " << room);
                int expectedResult;
                const std::vector<uint8_t> expected = Walk(source, 1200, 932, room, true, &expectedResult);
                std::vector<uint8_t> out(room + 8, 0xCC);
                ASSERT_EQ(CharCode_ConvertString(source.data(), -1, 1200, out.data(), room, 932), expectedResult);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
                ASSERT_EQ(out[expected.size()], 0xCC);
            }
        }
}

// Units are read in words; a text that ends at the last bytes before a no-access page converts
// without touching it, whatever its alignment.
TEST(CharCodeTest, RunsStopInsideTheTextsPage)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    auto *block = static_cast<uint8_t *>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(block + page, page, PAGE_NOACCESS, &old));
    for (size_t units = 1; units <= 33; ++units)
    {
        uint8_t *text = block + page - 2 * (units + 1);
        for (size_t i = 0; i < units; ++i)
        {
            text[2 * i] = uint8_t('a' + i % 26);
            text[2 * i + 1] = 0;
        }
        text[2 * units] = text[2 * units + 1] = 0;
        char out[40];
        EXPECT_EQ(CharCode_ConvertString(text, -1, 1200, out, sizeof out, 65001), int(units + 1));
        std::string expected;
        for (size_t i = 0; i < units; ++i)
            expected += char('a' + i % 26);
        EXPECT_EQ(std::string(out), expected);
        EXPECT_EQ(CharCode_ConvertString(text + 1 - 1, int(units), 1200, out, sizeof out, 932), int(units + 1));
        // The same place holding kana, which go to 932 in blocks: U+3042 is 82 A0.
        for (size_t i = 0; i < units; ++i)
        {
            text[2 * i] = 0x42;
            text[2 * i + 1] = 0x30;
        }
        char kana[80];
        EXPECT_EQ(CharCode_ConvertString(text, -1, 1200, kana, sizeof kana, 932), int(2 * units + 1));
        std::string pairs;
        for (size_t i = 0; i < units; ++i)
            pairs += "\x82\xa0";
        EXPECT_EQ(std::string(kana), pairs);
    }
    VirtualFree(block, 0, MEM_RELEASE);
}

TEST(CharCodeTest, TablePagesAndTheIso885915Asymmetry)
{
    EXPECT_EQ(CharCode_ConvertChar(0x20AC, 1200, 32764), 0xA4u);
    EXPECT_EQ(CharCode_ConvertChar(0xA4, 32764, 1200), 0x20ACu);
    EXPECT_EQ(CharCode_ConvertChar(0x80, 32764, 1200), 0x20ACu);
    EXPECT_EQ(CharCode_ConvertChar(0x00A4, 1200, 32764), 0xA4u);
    EXPECT_EQ(CharCode_ConvertChar(0x80, 1252, 1200), 0x20ACu);
    EXPECT_EQ(CharCode_ConvertChar(0x82A0, 932, 1200), 0x3042u);
    EXPECT_EQ(CharCode_ConvertChar(0x3042, 1200, 932), 0x82A0u);
    EXPECT_EQ(CharCode_ConvertChar(0x3042, 1200, 1252), 0u);
    EXPECT_EQ(CharCode_ConvertChar(0x1F600, 1200, 932), 0u);
    EXPECT_EQ(CharCode_ConvertChar(0x12345, 932, 1200), 0u);  // a code above 0xFFFF has no table entry
    EXPECT_EQ(CharCode_ConvertChar(0xE9, 32765, 1200), 0xE9u);
    EXPECT_EQ(CharCode_ConvertChar(5, 437, 437), 5u);
    EXPECT_EQ(CharCode_ConvertChar(5, 437, 1200), 0u);
    // Half-width katakana: the single character keeps its byte, the string path drops it.
    EXPECT_EQ(CharCode_ConvertChar(0xB1, 932, 32765), 0xB1u);
    char out[4];
    EXPECT_EQ(CharCode_ConvertString("\xB1", -1, 932, out, sizeof(out), 32765), 1);
    const CHARCODE_TABLE *table = CharCode_GetTable(932);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Built, 1);
    EXPECT_EQ(CharCode_GetTable(1200), nullptr);
}

TEST(CharCodeTest, CountSeekRateAndCodePoints)
{
    EXPECT_EQ(CharCode_CountChars("a\x82\xA0z", 932), 3);
    EXPECT_EQ(CharCode_CountChars("ab\x80z", 65001), 2);
    const char *empty = "";
    EXPECT_EQ(CharCode_SeekChar(empty, 932, 0), empty);
    EXPECT_EQ(CharCode_SeekChar(empty, 932, 1), nullptr);
    const char *ab = "ab";
    EXPECT_EQ(CharCode_SeekChar(ab, 932, 2), ab + 2);
    EXPECT_EQ(CharCode_SeekChar(ab, 932, 3), nullptr);
    EXPECT_EQ(CharCode_SeekChar(ab, 932, -1), nullptr);
    const char *sjis = "\x82\xA0x";
    EXPECT_EQ(CharCode_SeekChar(sjis, 932, 1), sjis + 2);

    uint32_t codes[4] = {9, 9, 9, 9};
    EXPECT_EQ(CharCode_ToCodePoints("", 65001, codes), 4);
    EXPECT_EQ(codes[0], 0u);
    EXPECT_EQ(CharCode_ToCodePoints("a\xE3\x81\x82", 65001, nullptr), 12);

    for (CHAR_FORMAT f : AllFormats)
    {
        const std::vector<uint8_t> text = Encode(U"plain", f);
        int all = -1;
        EXPECT_EQ(CharCode_CountValidChars(text.data(), f, &all), 5) << f;
        EXPECT_EQ(all, 1) << f;
    }
    int all = -1;
    // Shift-JIS "あい" rated as UTF-8: each 0x82 lead byte is invalid, the walk goes on one byte.
    EXPECT_EQ(CharCode_CountValidChars("\x82\xA0\x82\xA2", 65001, &all), 0);
    EXPECT_EQ(all, 0);
    EXPECT_EQ(CharCode_CountValidChars("\x82\xA0" "a", 932, &all), 2);
    EXPECT_EQ(all, 1);
    EXPECT_EQ(CharCode_CountValidChars("", 932, &all), 0);
    EXPECT_EQ(all, 1);
    EXPECT_EQ(CharCode_CountValidChars("abc", 437, &all), 0);
}
