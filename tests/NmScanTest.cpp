// Formatted input: conversions, the lenient literal matching and where a scan stops.
#include "NmScan.h"

#include <gtest/gtest.h>

#include <string>

using namespace Nimbal;

namespace {
template <typename... Args>
int Scan(const char *input, const char *format, Args... args)
{
    return CharStr_Scan(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, input, format, args...);
}
}  // namespace

TEST(CharStrScanTest, Integers)
{
    struct Case { const char *input, *format; int count; int value; };
    const Case cases[] = {
        {"VID_045E&PID_028E", "VID_%4X", 1, 0x45E},
        {"+5", "%d", 0, -99},
        {"0x1f", "%i", 1, 31},
        {"010", "%i", 1, 8},
        {"12", "%i", 1, 12},
        {"-0x10", "%i", 1, -16},
        {"09", "%i", 0, -99},   // a '0' not followed by an octal digit stores nothing
        {"0", "%i", 0, -99},
        {"0x1f", "%x", 1, 0},   // no prefix: the 'x' ends the number
        {"12345", "%3d", 1, 123},
        {"-5", "%1d", 0, -99},  // the '-' uses up the width
        {"777", "%o", 1, 0777},
        {"  42", "%u", 1, 42},
        {"b5", "a%d", 1, 5},    // a mismatching literal is consumed and the scan goes on
        {"", "%d", 0, -99},
        {"abc", "%d", 0, -99},
    };
    for (const Case &c : cases)
    {
        int value = -99;
        EXPECT_EQ(Scan(c.input, c.format, &value), c.count) << c.format << " on " << c.input;
        EXPECT_EQ(value, c.value) << c.format << " on " << c.input;
    }

    int a = 0, b = 0;
    EXPECT_EQ(Scan("12 -7", "%d %d", &a, &b), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -7);
    b = 0;
    EXPECT_EQ(Scan("12", "%d %d", &a, &b), 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(Scan("1 2", "%*d %d", &a), 1);
    EXPECT_EQ(a, 2);

    int16_t small = 0;
    int64_t big = 0;
    EXPECT_EQ(Scan("70000 123456789012", "%hd %I64d", &small, &big), 2);
    EXPECT_EQ(small, int16_t(70000));
    EXPECT_EQ(big, 123456789012LL);
    EXPECT_EQ(Scan("5%3", "%d%%%d", &a, &b), 2);
    EXPECT_EQ(b, 3);
    EXPECT_EQ(Scan("7", "%0d", &a), 0);  // a width of 0 stops the scan
}

TEST(CharStrScanTest, Floats)
{
    float f = 0;
    double d = 0;
    EXPECT_EQ(Scan("-1.5e2", "%f", &f), 1);
    EXPECT_FLOAT_EQ(f, -150.0f);
    EXPECT_EQ(Scan("-1.5e2", "%lf", &d), 1);
    EXPECT_DOUBLE_EQ(d, -150.0);
    EXPECT_EQ(Scan(".25x", "%f", &f), 1);
    EXPECT_FLOAT_EQ(f, 0.25f);
    EXPECT_EQ(Scan("2.5E-1", "%lg", &d), 1);
    EXPECT_DOUBLE_EQ(d, 0.25);
    EXPECT_EQ(Scan("1.2.3", "%lf", &d), 1);
    EXPECT_DOUBLE_EQ(d, 1.2);
    EXPECT_EQ(Scan("12345", "%3lf", &d), 1);
    EXPECT_DOUBLE_EQ(d, 123.0);
    d = 7;
    EXPECT_EQ(Scan("-.e5", "%lf", &d), 0);
    EXPECT_DOUBLE_EQ(d, 7.0);
}

TEST(CharStrScanTest, CharactersStringsAndSets)
{
    char s[32] = {};
    EXPECT_EQ(Scan("  hello world", "%s", s), 1);
    EXPECT_EQ(std::string(s), "hello");
    EXPECT_EQ(Scan("abcdef", "%3s", s), 1);
    EXPECT_EQ(std::string(s), "abc");

    char c[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(Scan(" xy", "%c", c), 1);
    EXPECT_EQ(c[0], ' ');
    EXPECT_EQ(c[1], '#');  // no terminator
    EXPECT_EQ(Scan("", "%c", c), 1);  // the input ended: nothing stored, still counted

    // Into code page 932, which has no e-acute: the dropped character uses none of the width.
    auto scan932 = [](const char *input, const char *format, char *out) {
        return CharStr_Scan(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_SHIFTJIS, CHAR_FORMAT_UTF16LE, input, format, out);
    };
    EXPECT_EQ(scan932("a\xC3\xA9" "bcd", "%3s", s), 1);
    EXPECT_EQ(std::string(s), "abc");
    char two[3] = {};
    EXPECT_EQ(scan932("\xC3\xA9xyz", "%2c", two), 1);
    EXPECT_EQ(std::string(two), "xy");

    char16_t wide[8] = {};
    EXPECT_EQ(Scan("\xC3\xA9t\xC3\xA9 x", "%S", wide), 1);
    EXPECT_EQ(std::u16string(wide), u"\u00e9t\u00e9");

    EXPECT_EQ(Scan("abcd", "%[a-c]", s), 1);
    EXPECT_EQ(std::string(s), "abc");
    EXPECT_EQ(Scan("x,y", "%[^,]", s), 1);
    EXPECT_EQ(std::string(s), "x");
    // A set ends at its first ']': "%[]]" is an empty set followed by the text "]".
    EXPECT_EQ(Scan("]]a", "%[]]", s), 1);
    EXPECT_EQ(std::string(s), "");
    EXPECT_EQ(Scan("ab]c", "%[^]]", s), 1);  // nothing is in the empty set
    EXPECT_EQ(std::string(s), "ab]c");
    EXPECT_EQ(Scan("zzz", "%[a-c]", s), 1);  // nothing matched: empty string, counted
    EXPECT_EQ(std::string(s), "");
    EXPECT_EQ(Scan("c-a", "%[c-a]", s), 1);  // a reversed range covers the same codes
    EXPECT_EQ(std::string(s), "c");
    EXPECT_EQ(Scan("abc", "%[abc", s), 0);    // a set never closed stops the scan
    EXPECT_EQ(Scan("abc", "%l[abc]", s), 0);  // a size letter before '[' stops it too

    // A set longer than its 1,023 entries stays inside its list.
    std::string longSet = "%[" + std::string(2000, 'q') + "a]";
    EXPECT_EQ(Scan("qqq", longSet.c_str(), s), 1);
    EXPECT_EQ(std::string(s), "qqq");

    int value = 0;
    EXPECT_EQ(Scan("7y", "%d%y", &value), 2);  // an unknown letter counts and is read as text
}
