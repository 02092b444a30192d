// The string library: unit operations with their bounds, character walks and the number
// parsers and writer.
#include "NmString.h"

#include <gtest/gtest.h>

#include <string>

using namespace Nimbal;

TEST(CharStrTest, CopiesStayInsideTheirBounds)
{
    // CopyBounded's size is in bytes: 8 bytes hold four 16-bit units, so three characters and the
    // terminator fit and out[4] is never written.
    char16_t out[8];
    std::fill(std::begin(out), std::end(out), u'#');
    CharStr_CopyBounded(1200, out, 8, u"abcdef");
    EXPECT_EQ(std::u16string(out), u"abc");
    EXPECT_EQ(out[4], u'#');
    CharStr_CopyBounded(1200, out, 1, u"x");  // below one unit: nothing written
    EXPECT_EQ(out[0], u'a');

    char n[8];
    std::fill(std::begin(n), std::end(n), '#');
    // CopyN writes exactly 4 bytes. A shorter source is padded with zeros, a longer one is cut
    // with no terminator, and byte 4 keeps its '#'.
    CharStr_CopyN(932, n, "ab", 4);
    EXPECT_EQ(std::string(n, 5), std::string("ab\0\0#", 5));
    CharStr_CopyN(932, n, "abcdef", 4);
    EXPECT_EQ(std::string(n, 5), "abcd#");
    CharStr_CopyNBounded(932, n, 3, "abcdef", 10);
    EXPECT_EQ(std::string(n, 4), "abcd");

    char a[8] = "ab";
    // A size of 5 holds four characters and the terminator, so only "cd" of "cdef" is appended.
    CharStr_AppendBounded(932, a, 5, "cdef");
    EXPECT_EQ(std::string(a), "abcd");
    CharStr_AppendBounded(932, a, 5, "x");  // already full: nothing changes
    EXPECT_EQ(std::string(a), "abcd");
    char unterminated[4] = {'w', 'x', 'y', 'z'};
    CharStr_AppendBounded(932, unterminated, 4, "q");  // never measured past its size
    EXPECT_EQ(std::string(unterminated, 4), "wxyz");

    // Copy returns the characters copied and Append the characters appended, not the total length.
    EXPECT_EQ(CharStr_Copy(65001, n, "xyz"), 3);
    EXPECT_EQ(CharStr_Append(65001, n, "12"), 2);
    EXPECT_EQ(std::string(n), "xyz12");
    // The length counts units: with char32_t text the emoji is one unit, and in UTF-16 its
    // surrogate pair is two.
    EXPECT_EQ(CharStr_Length(32766, U"ab\U0001F600"), 3u);
    EXPECT_EQ(CharStr_Length(1200, u"ab\U0001F600"), 4u);
    EXPECT_EQ(CharStr_Copy(437, n, "q"), 0);  // unsupported format: nothing done
    EXPECT_EQ(std::string(n), "xyz12");
}

TEST(CharStrTest, Comparisons)
{
    struct Case { const char16_t *a, *b; int compare, noCase; };
    // Compare orders by code, so 'e' (0x65) is above 'E' (0x45) and 'a' (0x61) is above 'B'
    // (0x42). The no-case compare treats Readme and README as equal and puts a before b.
    const Case cases[] = {
        {u"abc", u"abc", 0, 0},    {u"abc", u"abd", -1, -1},  {u"abd", u"abc", 1, 1},
        {u"ab", u"abc", -1, -1},   {u"Readme", u"README", 1, 0}, {u"a", u"B", 1, -1},
        {u"\xD800", u"\xE000", -1, -1},  // code units; a high surrogate cut by the terminator reads as size 0
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(CharStr_Compare(1200, c.a, c.b), c.compare);
        EXPECT_EQ(CharStr_CompareNoCase(1200, c.a, c.b), c.noCase);
    }
    EXPECT_EQ(CharStr_CompareNoCase(65001, "Readme", "README"), 0);
    // A shorter character sorts first whatever its code.
    EXPECT_EQ(CharStr_CompareNoCase(65001, "\xC3\xA9", "z"), 1);
    EXPECT_EQ(CharStr_CompareN(932, "abcX", "abcY", 3), 0);
    EXPECT_EQ(CharStr_CompareN(932, "abcX", "abcY", 4), -1);
    // A count of 0 compares nothing and gives 0.
    EXPECT_EQ(CharStr_CompareN(932, "a", "b", 0), 0);
    EXPECT_EQ(CharStr_CompareAscii(1200, u"Log", "Log"), 0);
    // The narrow byte 0xE9 is compared as the unit value 0xE9, so it matches U+00E9.
    EXPECT_EQ(CharStr_CompareAscii(1200, u"\u00e9", "\xE9"), 0);
    EXPECT_EQ(CharStr_CompareAscii(1200, u"a", "b"), -1);
}

TEST(CharStrTest, SearchesAndCaseChanges)
{
    const char16_t *s = u"ab\U0001F600c";
    // The emoji is a surrogate pair at units 2 and 3, so 'c' sits at unit 4.
    EXPECT_EQ(CharStr_FindChar(1200, s, 0x1F600), s + 2);
    EXPECT_EQ(CharStr_FindChar(1200, s, 'c'), s + 4);
    // Searching for 0 does not return the terminator.
    EXPECT_EQ(CharStr_FindChar(1200, s, 0), nullptr);
    EXPECT_EQ(CharStr_FindChar(1200, s, 'z'), nullptr);
    const char *sjis = "\x82\x61" "a";  // a double-byte character whose trail byte is 'a'
    // The walk steps over whole characters, so the 'a' that is the trail byte of the double-byte
    // character is skipped.
    EXPECT_EQ(CharStr_FindChar(932, sjis, 'a'), sjis + 2);

    const char16_t *text = u"abcabc";
    EXPECT_EQ(CharStr_FindString(1200, text, u"ca"), text + 2);
    // An empty needle matches at the start of a non-empty text but not in an empty one.
    EXPECT_EQ(CharStr_FindString(1200, text, u""), text);
    EXPECT_EQ(CharStr_FindString(1200, u"", u""), nullptr);
    EXPECT_EQ(CharStr_FindString(1200, text, u"cx"), nullptr);
    EXPECT_EQ(CharStr_FindString(1200, u"ab", u"abc"), nullptr);

    char mixed[] = "ab\x82\x61Z\xE3\x81\x82z";
    char sjisCopy[sizeof(mixed)];
    std::copy(std::begin(mixed), std::end(mixed), sjisCopy);
    // In code page 932, the byte pairs E3 81 and 82 7A are double-byte characters, so the final z
    // is a trail byte and stays lower case; only "ab" changes.
    CharStr_ToUpper(932, sjisCopy);
    EXPECT_EQ(std::string(sjisCopy), "AB\x82\x61Z\xE3\x81\x82z");  // trail bytes a and z are kept
    char utf8[] = "aZ\xC3\xA9\xE3\x81\x82q";
    CharStr_ToLower(65001, utf8);
    EXPECT_EQ(std::string(utf8), "az\xC3\xA9\xE3\x81\x82q");
    char cut[] = "a\x82";  // a lead byte cut by the terminator: the walk stops there
    CharStr_ToUpper(932, cut);
    EXPECT_EQ(std::string(cut), "A\x82");
    char32_t wide[] = U"x\U0001F600y";
    CharStr_ToUpper(32766, wide);
    EXPECT_EQ(std::u32string(wide), U"X\U0001F600Y");
}

TEST(CharStrTest, NumberParsing)
{
    struct Case { const char *text; int asInt; int64_t asInt64; };
    const Case cases[] = {
        {"  -12abc", -12, -12},
        {"99999999999", 2147483647, 99999999999LL},
        {"-99999999999", -2147483647 - 1, -99999999999LL},
        {"2147483647", 2147483647, 2147483647},
        {"-2147483647", -2147483647, -2147483647},
        {"-2147483648", -2147483647 - 1, -2147483648LL},
        {"000000000000000042", 42, 42},
        {"+7", 7, 7},
        {"+", 0, 0},
        {"x1", 0, 0},
        {"\t\n\v\f\r 5", 5, 5},
        {"18446744073709551617", 2147483647, 1},
    };
    for (const Case &c : cases)
    {
        // ToInt clamps to the int range, while ToInt64 keeps 64-bit values; 2^64 + 1 reads as 1
        // there.
        EXPECT_EQ(CharStr_ToInt(932, c.text), c.asInt) << c.text;
        EXPECT_EQ(CharStr_ToInt64(932, c.text), c.asInt64) << c.text;
    }
    // The 300-character and 256-character texts give -1, while the 255-character one parses; ToInt
    // still reads a 5001-character text.
    EXPECT_EQ(CharStr_ToInt64(932, std::string(300, '1').c_str()), -1);
    EXPECT_EQ(CharStr_ToInt64(932, std::string(255, '0').append("7").c_str()), -1);
    EXPECT_EQ(CharStr_ToInt64(932, std::string(254, '0').append("7").c_str()), 7);
    EXPECT_EQ(CharStr_ToInt(932, std::string(5000, '0').append("9").c_str()), 9);
    EXPECT_EQ(CharStr_ToInt(1200, u" -34"), -34);
    EXPECT_EQ(CharStr_ToInt(932, nullptr), 0);
    EXPECT_EQ(CharStr_ToInt64(932, nullptr), 0);
}

TEST(CharStrTest, IntegerText)
{
    struct Case { int value, radix; const char *expected; };
    const Case cases[] = {
        {255, 16, "ff"}, {-5, 10, "-5"}, {0, 10, "0"}, {35, 36, "z"},
        {-2147483647 - 1, 10, "-2147483648"}, {-1, 2, "-1"}, {5, 1, ""}, {5, 37, ""},
    };
    for (const Case &c : cases)
    {
        char out[40];
        // The return is the output buffer. Radix 1 and radix 37 give an empty string, while
        // radixes 2 to 36 write digits.
        EXPECT_EQ(CharStr_FromInt(65001, c.value, out, c.radix), out);
        EXPECT_EQ(std::string(out), c.expected) << c.value << " radix " << c.radix;
    }
    char16_t wide[40];
    // A negative value is written as a sign and its magnitude, so the minimum int in radix 2 is
    // "-1" followed by 31 zeros, which is 2^31.
    CharStr_FromInt(1200, -2147483647 - 1, wide, 2);
    EXPECT_EQ(std::u16string(wide), u"-1" + std::u16string(31, u'0'));
}
