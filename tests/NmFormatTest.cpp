// Formatted output: the classic texts, field rules, truncation and the exact float digits.
#include "NmCRuntime.h"
#include "NmFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace Nimbal;

namespace {

class FormatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The wide-function test further down passes Shift-JIS bytes to "%S" and expects them
        // decoded, so it relies on this narrow setting.
        SetNarrowCharFormat(CHAR_FORMAT_SHIFTJIS);
        SetWideCharFormat(CHAR_FORMAT_UTF16LE);
    }
};

// Formats into a fixed 4096-char buffer as UTF-8 and returns the text up to the terminator. Here
// "%s" arguments are read as UTF-8 and "%S" arguments as UTF-16LE. Any output past 4095 chars is
// cut.
template <typename... Args>
std::string Narrow(const char *format, Args... args)
{
    char buffer[4096];
    CharStr_FormatN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, buffer, sizeof(buffer), format, args...);
    return buffer;
}

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST_F(FormatTest, IntegerFields)
{
    struct Case { const char *format; long long value; const char *expected; };
    // Each value is passed as int at the loop below, so the size prefixes see 32-bit input. For
    // example, 70000 under "%hd" keeps its low 16 bits (70000 - 65536 = 4464), and -1 under "%x"
    // gives eight f digits. Unlike ISO C, "%.0d" of 0 still writes "0", "%#x" of 0 writes "0x0",
    // and "%08.3d" pads with spaces because a precision is given.
    const Case cases[] = {
        {"%d", 12345, "12345"},     {"%5d", 42, "   42"},       {"%-6d|", 42, "42    |"},
        {"%+d", 5, "+5"},           {"% d", 5, " 5"},           {"%05d", -42, "-0042"},
        {"%.3d", 7, "007"},         {"%08.3d", 7, "     007"},  {"%.0d", 0, "0"},
        {"%#x", 0, "0x0"},          {"%#X", 255, "0XFF"},       {"%#o", 8, "010"},
        {"%x", -1, "ffffffff"},     {"%u", -1, "4294967295"},   {"%hd", 70000, "4464"},
        {"%hu", -1, "65535"},       {"%d", -2147483648LL, "-2147483648"},
        {"%+u", 5, "5"},            {"%i", -7, "-7"},           {"%ld", 123, "123"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Narrow(c.format, int(c.value)), c.expected) << c.format;

    EXPECT_EQ(Narrow("%llx", -1LL), "ffffffffffffffff");
    // "%I64" reads a full 64-bit argument, so the most negative value prints without overflow.
    EXPECT_EQ(Narrow("%I64d", -9223372036854775807LL - 1), "-9223372036854775808");
    // "%I" alone reads a pointer-sized argument, which the expected text treats as 64 bits.
    EXPECT_EQ(Narrow("%Ix", 0x123456789ALL), "123456789a");
    // "%I32" reads exactly 32 bits, so the following "%d" still picks up the 2.
    EXPECT_EQ(Narrow("%I32d|%d", 1, 2), "1|2");
    EXPECT_EQ(Narrow("%p", reinterpret_cast<void *>(0x1234)), "0000000000001234");
    // Each '*' takes the next int before the value: width 4 for 1, width 3 left-aligned for 2, and
    // precision 3 for 5.
    EXPECT_EQ(Narrow("%*d|%-*d|%.*d", 4, 1, 3, 2, 3, 5), "   1|2  |005");
    EXPECT_EQ(Narrow("%*d", -4, 1), "1");  // a negative width from an argument is no width
}

TEST_F(FormatTest, FloatTexts)
{
    struct Case { const char *format; double value; const char *expected; };
    // Exact ties round down, so 0.5, 1.5 and 2.5 at "%.0f" give 0, 1 and 2, and 0.25 gives 0.2.
    // Exponents have three digits. With "%.1a", 1.96875 (hex 1.f8) stays at 0x1.f on the tie,
    // while 1.97265625 (hex 1.f9) carries to 0x2.0, which renormalises to 0x1.0p+1. Infinity and
    // NaN texts are cut to the precision and then rounded like digits. For example, "%.2f" of NaN
    // keeps "1.#Q", and the following 'N' rounds it up to 'R'.
    const Case cases[] = {
        {"%5.2f", 3.14159, " 3.14"},     {"%f", 0.0, "0.000000"},         {"%f", -0.0, "0.000000"},
        {"%.0f", 0.5, "0"},              {"%.0f", 1.5, "1"},               {"%.0f", 2.5, "2"},
        {"%.0f", 0.51, "1"},             {"%.1f", 48.4, "48.4"},           {"%.1f", 0.25, "0.2"},
        {"%.2f", 9.995, "9.99"},         {"%.2f", 9.996, "10.00"},         {"%#.0f", 3.0, "3."},
        {"%e", 1500.0, "1.500000e+003"}, {"%E", 1.5e-10, "1.500000E-010"}, {"%e", 0.0, "0.000000e+000"},
        {"%e", 99.5, "9.950000e+001"},   {"%.0e", 9.6, "1e+001"},          {"%e", 1e300, "1.000000e+300"},
        {"%g", 0.0001, "0.0001"},        {"%g", 0.00001, "1e-005"},        {"%g", 100000.0, "100000"},
        {"%g", 1000000.0, "1e+006"},     {"%g", 0.87, "0.87"},             {"%g", 0.0, "0"},
        {"%G", 1.5e-7, "1.5E-007"},      {"%#g", 1.0, "1.00000"},          {"%.3g", 3.14159, "3.14"},
        {"%g", 123456789.0, "1.23457e+008"},                               {"%.0g", 25.0, "2e+001"},
        {"%a", 1.0, "0x1.000000p+0"},    {"%a", 0.0, "0x0.000000p+0"},     {"%A", 255.0, "0x1.FE0000P+7"},
        {"%.1a", 1.96875, "0x1.fp+0"}, {"%.1a", 1.97265625, "0x1.0p+1"},   {"%a", -0.5, "-0x1.000000p-1"},   {"%.0a", 1.5, "0x1p+0"},
        {"%f", Inf, "1.#INF00"},         {"%f", -Inf, "-1.#INF00"},        {"%f", NaN, "1.#QNAN0"},
        {"%.1f", NaN, "1.$"},            {"%.2f", NaN, "1.#R"},            {"%.3f", Inf, "1.#IO"},
        {"%.4f", NaN, "1.#QNB"},         {"%.0f", Inf, "1"},               {"%#.0f", Inf, "1."},
        {"%e", Inf, "1.#INF00e+000"},    {"%g", Inf, "1.#INF"},            {"%a", Inf, "0x1.#INF00p+0"},
        {"%10f", -Inf, " -1.#INF00"},    {"%+f", 1.0, "+1.000000"},        {"%010.2f", -3.5, "-000003.50"},
        {"%-8.1f|", 2.0, "2.0     |"},   {"% .1f", 2.0, " 2.0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Narrow(c.format, c.value), c.expected) << c.format << " of " << c.value;
}

TEST_F(FormatTest, FloatDigitsAreExactAtTheExtremes)
{
    // The round must not overflow near the largest double, and every digit is the exact value's.
    const std::string big = Narrow("%f", 1.7976931348623157e308);
    // 309 integer digits, the point and six decimals make 316 chars.
    EXPECT_EQ(big.size(), 309u + 7u);
    EXPECT_EQ(big.substr(0, 20), "17976931348623157081");
    EXPECT_EQ(Narrow("%e", 1.7976931348623157e308), "1.797693e+308");
    // Digits beyond the 17th come from the exact binary value of 0.1, not from zeros.
    EXPECT_EQ(Narrow("%.20f", 0.1), "0.10000000000000000555");
    EXPECT_EQ(Narrow("%e", 4.9406564584124654e-324), "4.940656e-324");
    // The smallest subnormal is shown normalised, with a leading 1 and the exponent -1074.
    EXPECT_EQ(Narrow("%a", 4.9406564584124654e-324), "0x1.000000p-1074");
    // A precision far beyond the exact digits pads with zeros without needing a larger buffer.
    const std::string longText = Narrow("%.1500f", 0.5);
    // "0." plus 1500 decimals makes 1502 chars, within the 4096-char buffer of Narrow.
    EXPECT_EQ(longText.size(), 1502u);
    EXPECT_EQ(longText.substr(0, 4), "0.50");
    // Precisions near INT_MAX keep the value; the output stops at its room.
    for (const char *format : {"%.2147483647f", "%.2147483646f", "%.2147483647e"}) {
        // Eleven chars plus the terminator. Both expected texts, "1234.500000" and "1.234500000",
        // are exactly 11 chars long, so the huge precision only decides where the room runs out.
        char cut[12];
        CharStr_FormatN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, cut, sizeof(cut), format, 1234.5);
        EXPECT_EQ(std::string(cut), std::string(format).back() == 'e' ? "1.234500000" : "1234.500000") << format;
    }
}

// "%f" takes a 64-bit fast path where value x 10^precision fits; it must write the exact path's
// text, halves (which stay down), carries and the limits of the fast path included.
TEST_F(FormatTest, FastFixedDigitsMatchTheExactPath)
{
    // True when the fast path took the value.
    auto check = [](double value, int precision, int alternate) -> bool {
        // Static buffers of 400 chars hold the longest case: the largest double at precision 30
        // needs 309 + 1 + 30 = 340 chars.
        static char fast[400], exact[400], chosen[400];
        const int n = CharStr_FloatFixedText(exact, sizeof exact, value, precision, alternate, 2);
        EXPECT_EQ(CharStr_FloatFixedText(chosen, sizeof chosen, value, precision, alternate, 0), n);
        EXPECT_STREQ(chosen, exact) << value << " at " << precision;
        const bool tookFast = CharStr_FloatFixedText(fast, sizeof fast, value, precision, alternate, 1) >= 0;
        if (tookFast)
        {
            EXPECT_STREQ(fast, exact) << value << " at " << precision;
        }
        return tookFast;
    };

    // The list covers exact ties, values whose decimal literal sits just off a tie, 2^53 and its
    // neighbour, values on both sides of 2^64, and the extreme normal and subnormal magnitudes.
    const double table[] = {
        0.0, 0.5, 1.5, 2.5, 0.125, 0.375, 0.0625, 9.995, 9.9995, 0.0005, 0.00049999999999999999, 0.0015,
        1e-7, 123456.789, 3.14159, 99.5, 999999.9995, 0.1, 0.3, 2.675, 1.005,
        9007199254740992.0, 9007199254740993.0, 9223372036854775808.0,
        18446744073709549568.0,  // the largest double below 2^64
        18446744073709551616.0,  // 2^64: beyond the fast path
        1e19, 1e20, 1.7976931348623157e308,
        4.9406564584124654e-324, 2.2250738585072014e-308, 1e-300,
    };
    for (double value : table)
        for (int precision = 0; precision <= 30; ++precision)
        {
            check(value, precision, 0);
            check(value, precision, 1);
        }
    // Exact halves at every precision the fast path takes: (2k + 1) / 2^n with n decimal places.
    for (int places = 1; places <= 20; ++places)
        for (int k = 0; k < 40; ++k)
            check(std::ldexp(2.0 * k + 1.0, -places), places - 1, 0);

    // The common cases take the fast path: a line of "%.3f" never needs big numbers.
    EXPECT_TRUE(check(3.14159, 3, 0));
    // The largest double below 2^64 still fits in 64 bits at precision 0, so the fast path accepts
    // it.
    EXPECT_TRUE(check(18446744073709549568.0, 0, 0));
    EXPECT_FALSE(check(18446744073709551616.0, 0, 0));
    // 1.0 times 10^28 exceeds 2^64 (about 1.8e19), so the fast path must decline.
    EXPECT_FALSE(check(1.0, 28, 0));

    // Many values of every magnitude.
    std::mt19937_64 rng(17);
    for (int i = 0; i < 20000; ++i)
    {
        uint64_t bits = rng();
        // Replaces the exponent field with 1023 - 60 + r, where r is in [0, 130). The values then
        // span roughly 2^-60 to 2^69, crossing the 2^64 limit of the fast path.
        bits = (bits & ~(uint64_t(0x7FF) << 52)) | (uint64_t(1023 - 60 + int(rng() % 130)) << 52);
        // Clears the sign bit so that only non-negative values are drawn.
        bits &= ~(uint64_t(1) << 63);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        check(value, int(rng() % 28), int(rng() % 2));
    }
}

// Every text format writes the same characters; single-byte formats and little-endian UTF-16
// take a shortcut for ASCII that the others do not.
TEST_F(FormatTest, EveryTextFormatWritesTheSameText)
{
    const std::string expected = "[-42|  nut|ice  |0001e240|3.142|+2.50|0x1f|%|\xE3\x81\x82]";
    for (CHAR_FORMAT format : {CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, CHAR_FORMAT_UTF16BE, CHAR_FORMAT_UTF32LE,
                               CHAR_FORMAT_UTF32BE})
    {
        uint8_t pattern[256], text[256], utf8[256];
        // The pattern is converted to each target format, so the formatter parses specifiers in
        // that format. The "%-5S" argument "ice" stays as UTF-8 bytes, matching the fourth
        // argument of the call below.
        CharCode_ConvertString("[%d|%5s|%-5S|%08x|%.3f|%+.2f|%#x|%%|%s]", -1, CHAR_FORMAT_UTF8, pattern, sizeof pattern,
                               format);
        uint8_t nut[32], hiragana[32];
        CharCode_ConvertString("nut", -1, CHAR_FORMAT_UTF8, nut, sizeof nut, format);
        CharCode_ConvertString("\xE3\x81\x82", -1, CHAR_FORMAT_UTF8, hiragana, sizeof hiragana, format);
        const int unit = CharCode_UnitSize(format);
        // The room is given in code units: 256 bytes divided by the unit size. The returned count
        // is also in units. The hiragana character takes three UTF-8 bytes but one UTF-16 or
        // UTF-32 unit, hence expected.size() - 2 for the other formats.
        const int n = CharStr_FormatN(format, 0, format, CHAR_FORMAT_UTF8, text, sizeof text / unit, pattern, -42, nut,
                                      "ice", 123456, 3.14159, 2.5, 31, hiragana);
        CharCode_ConvertString(text, -1, format, utf8, sizeof utf8, CHAR_FORMAT_UTF8);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(utf8)), expected) << format;
        EXPECT_EQ(n, format == CHAR_FORMAT_UTF8 ? int(expected.size()) : int(expected.size()) - 2) << format;
    }
    // Runs that do not fit are cut where the room ends, as character by character.
    char out[8];
    // "%.3f" would give "1234.568" (eight chars). Only seven fit before the terminator, and the
    // cut text is not rounded again, hence "1234.56".
    EXPECT_EQ(CharStr_FormatN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, out, 8, "%.3f", 1234.5678), 7);
    EXPECT_STREQ(out, "1234.56");
    EXPECT_EQ(CharStr_FormatN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, out, 8, "%9s|", "ab"), 7);
    EXPECT_STREQ(out, "       ");
    EXPECT_EQ(CharStr_FormatN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, out, 8, "%s", "abcdefghij"), 7);
    EXPECT_STREQ(out, "abcdefg");
    // The full text would be "0x000000ff". The cut falls inside the zero padding.
    EXPECT_EQ(CharStr_FormatN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, out, 8, "%#010x", 255), 7);
    EXPECT_STREQ(out, "0x00000");
}

TEST_F(FormatTest, StringsCharactersAndBadConversions)
{
    EXPECT_EQ(Narrow("%5s|%-5s|%.2s", "abc", "ab", "abc"), "  abc|ab   |ab");
    // A null string argument writes nothing, and as the next line shows, its width is not applied
    // either.
    EXPECT_EQ(Narrow("[%s]", static_cast<const char *>(nullptr)), "[]");
    EXPECT_EQ(Narrow("[%5s]", static_cast<const char *>(nullptr)), "[]");
    EXPECT_EQ(Narrow("%c%3c%-3c|", 'a', 'b', 'c'), "a  bc  |");
    // An unknown conversion character is written as itself. The same rule explains "%5-d" giving
    // "-d", "%..d" giving ".d" (the second '.') and "%hh5d" giving "5d" (the '5').
    EXPECT_EQ(Narrow("%y"), "y");
    EXPECT_EQ(Narrow("%5-d", 1), "-d");
    EXPECT_EQ(Narrow("100%%"), "100%");
    // A lone '%' at the end of the format writes nothing.
    EXPECT_EQ(Narrow("end%"), "end");
    // Neither "%n" nor "%Z" writes text here, and no argument is supplied for them.
    EXPECT_EQ(Narrow("a%nb%Zc"), "abc");
    EXPECT_EQ(Narrow("%..d", 1), ".d");
    EXPECT_EQ(Narrow("%hh5d", 1), "5d");
}

TEST_F(FormatTest, WideFunctionConvertsArgumentsOfBothFormats)
{
    wchar_t out[64];
    const char sjis[] = "\x82\xA0\x41";  // HIRAGANA A, then 'A'
    // In the wide function, "%S" and "%C" take narrow arguments, decoded with the fixture's
    // Shift-JIS setting. The count of 12 is in UTF-16 units, and the emoji counts as two of them.
    EXPECT_EQ(WideStrFormatN(out, 64, L"<%S|%s|%C|%c>", sjis, L"w\U0001F600", 'z', L'y'), 12);
    EXPECT_EQ(std::wstring(out), std::wstring(L"<\u3042A|w\U0001F600|z|y>"));

    // A narrow function writing UTF-8 from a UTF-16 "%S".
    char narrow[64];
    // A narrow call with Shift-JIS for "%s" and UTF-16LE for "%S" re-encodes both to the UTF-8
    // output.
    CharStr_FormatN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_SHIFTJIS, CHAR_FORMAT_UTF16LE, narrow, sizeof(narrow), "%S%s",
                    L"\u00e9", sjis);
    EXPECT_EQ(std::string(narrow), "\xC3\xA9\xE3\x81\x82"
                                   "A");
}

TEST_F(FormatTest, OutputIsCutAtWholeCharactersAndAlwaysTerminated)
{
    wchar_t out[8];
    for (wchar_t &c : out)
        c = L'#';
    // The room is 4 units: three digits plus the terminator.
    EXPECT_EQ(CharStr_FormatN(CHAR_FORMAT_UTF16LE, 1, CHAR_FORMAT_SHIFTJIS, CHAR_FORMAT_UTF16LE, out, 4, L"%d", 12345), 3);
    EXPECT_EQ(std::wstring(out), L"123");
    // out[4] keeps its '#', so nothing is written past the given room.
    EXPECT_EQ(out[4], L'#');

    // A character of four UTF-8 bytes does not fit in the three bytes left: it is not split.
    char utf8[6];
    // After "ab" and the reserved terminator, three bytes remain. The four-byte character does not
    // fit, and the 'z' after it is never written either.
    EXPECT_EQ(CharStr_FormatN(CHAR_FORMAT_UTF8, 0, CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE, utf8, 6, "ab\xF0\x9F\x98\x80z"), 2);
    EXPECT_EQ(std::string(utf8), "ab");

    // Fields stop at the room too, including padding and long precisions.
    EXPECT_EQ(CharStr_FormatN(CHAR_FORMAT_UTF16LE, 1, 932, 1200, out, 8, L"%100d", 1), 7);
    EXPECT_EQ(CharStr_FormatN(CHAR_FORMAT_UTF16LE, 1, 932, 1200, out, 8, L"%.900f", 1.0), 7);
    EXPECT_EQ(std::wstring(out), L"1.00000");
    // With no room at all, nothing is written and the count is 0.
    EXPECT_EQ(CharStr_FormatN(CHAR_FORMAT_UTF16LE, 1, 932, 1200, out, 0, L"x"), 0);
    EXPECT_EQ(CharStr_FormatN(CHAR_FORMAT_UTF16LE, 1, 932, 1200, out, 1, L"x"), 0);
    // Room for one unit holds only the terminator.
    EXPECT_EQ(out[0], 0);
}

TEST_F(FormatTest, FormatStringLongerThanTheLocalCopy)
{
    // The format is 3002 chars long, beyond the formatter's local copy, so it must still be read
    // to the end.
    std::wstring format(3000, L'x');
    format += L"%d";
    std::wstring out(3100, L'\0');
    // 3000 copied chars plus the single digit give 3001.
    EXPECT_EQ(WideStrFormatN(out.data(), out.size(), format.c_str(), 7), 3001);
    EXPECT_EQ(out.c_str(), std::wstring(3000, L'x') + L"7");
}

TEST_F(FormatTest, UnboundedForms)
{
    wchar_t out[32];
    // The unbounded form takes no room argument, so the caller's buffer must hold the whole text.
    EXPECT_EQ(WideStrFormat(out, L"%d:%s", 12, L"ab"), 5);
    EXPECT_EQ(std::wstring(out), L"12:ab");
    char narrow[32];
    EXPECT_EQ(NarrowStrFormatN(narrow, 4, "%s", "abcdef"), 3);
    EXPECT_EQ(std::string(narrow), "abc");
}
