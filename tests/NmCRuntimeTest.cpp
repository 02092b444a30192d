// The C-runtime layer: format defaults, memory operations, classification, 128-bit
// arithmetic and the current-directory calls.
#include "NmCRuntime.h"
#include "NmWinAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace Nimbal;

namespace {
// The fake GetOEMCP returns this value, so each case sets it before calling
// InitDefaultCharFormats.
UINT FakeOemCodePage;
// Declared WINAPI so that it matches the pointer type stored in WinApi.GetOEMCP.
UINT WINAPI FakeGetOEMCP() { return FakeOemCodePage; }
}  // namespace

TEST(CRuntimeTest, DefaultFormatsFollowTheOemCodePage)
{
    // Loading the table first means the pointer saved here is the real one, which is put back
    // after the cases.
    WinApi_EnsureLoaded();
    const auto realGetOEMCP = WinApi.GetOEMCP;
    WinApi.GetOEMCP = &FakeGetOEMCP;
    struct Case { UINT oem; int narrow, charSet; };
    // Code pages 437 and 65001 fall back to narrow 932 with set 1. The others keep their own code
    // page and get sets 1 to 6 (932 shares set 1 with the fallback).
    const Case cases[] = {{437, 932, 1}, {932, 932, 1}, {949, 949, 2}, {950, 950, 3}, {936, 936, 4},
                          {1252, 1252, 5}, {32764, 32764, 6}, {65001, 932, 1}};
    for (const Case &c : cases)
    {
        // All three globals are cleared so that InitDefaultCharFormats chooses again; with a set
        // already chosen, the second call does nothing.
        CurrentCharSet = 0;
        NarrowCharFormat = 0;
        WideCharFormat = 0;
        FakeOemCodePage = c.oem;
        InitDefaultCharFormats();
        EXPECT_EQ(NarrowCharFormat, c.narrow) << c.oem;
        EXPECT_EQ(CurrentCharSet, c.charSet) << c.oem;
        EXPECT_EQ(WideCharFormat, 1200);
        FakeOemCodePage = 1252;
        InitDefaultCharFormats();  // a set is chosen: nothing changes
        EXPECT_EQ(NarrowCharFormat, c.narrow);
    }
    WinApi.GetOEMCP = realGetOEMCP;

    // With the set cleared, 65001 gives set 7 and returns 1200. An unknown 12345 then leaves set
    // 7, but after another clear it gives set 1.
    CurrentCharSet = 0;
    WideCharFormat = 0;
    EXPECT_EQ(SetNarrowCharFormat(65001), 1200);
    EXPECT_EQ(GetCharSetId(), 7);
    SetNarrowCharFormat(12345);
    EXPECT_EQ(GetCharSetId(), 7);
    CurrentCharSet = 0;
    SetNarrowCharFormat(12345);
    EXPECT_EQ(GetCharSetId(), 1);
    // Restores 932 and 1200, so the tests that follow run with the usual formats.
    SetNarrowCharFormat(932);
    SetWideCharFormat(1200);
}

TEST(CRuntimeTest, MemoryOperations)
{
    // The sign is the reverse of memcmp: a smaller first argument gives 1. A zero count gives 0.
    EXPECT_EQ(MemCompare("abc", "abd", 3), 1);
    EXPECT_EQ(MemCompare("abd", "abc", 3), -1);
    EXPECT_EQ(MemCompare("abc", "abd", 0), 0);
    EXPECT_EQ(MemCompare("\xFF", "\x01", 1), -1);  // unsigned bytes

    char run[] = "abcdef";
    // Copying up by one needs the bytes moved from the end, giving "aabcde"; copying down gives
    // "bcdeff". Both directions are handled.
    MemCopyOverlap(run + 1, run, 5);
    EXPECT_EQ(std::string(run), "aabcde");
    char down[] = "abcdef";
    MemCopyOverlap(down, down + 1, 5);
    EXPECT_EQ(std::string(down), "bcdeff");
    char forward[] = "abcdef";
    MemCopy(forward + 1, forward, 5);  // increasing addresses: the first byte repeats
    EXPECT_EQ(std::string(forward), "aaaaaa");

    uint8_t bytes[4] = {};
    // Only the low byte of the fill value is stored, so 0x1FF writes 0xFF, and only 3 bytes are
    // filled.
    MemFill(bytes, 0x1FF, 3);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0);
    uint32_t words[3] = {};
    // The count is in 32-bit words, so words[2] stays zero.
    MemFill32(words, 0xDEADBEEF, 2);
    EXPECT_EQ(words[1], 0xDEADBEEFu);
    EXPECT_EQ(words[2], 0u);
}

// The word-wise length: every start alignment, terminators on each byte of a word, a zero
// byte of 0x80 neighbours (which a sloppy zero test mistakes), and the limit.
TEST(CRuntimeTest, ByteStringLength)
{
    // Eight-byte alignment lets start values 0 to 7 cover every offset within a word.
    alignas(8) char text[64];
    for (size_t start = 0; start < 8; ++start)
        for (size_t length = 0; length + start < 48; ++length)
        {
            std::memset(text, 0x80, sizeof text);
            text[start + length] = '\0';
            EXPECT_EQ(MemByteStrLength(text + start, 1000), length) << start << " " << length;
            // A limit below the length returns the limit: for length 7 the limit is 3 and so is
            // the result. A limit equal to the length returns the length.
            EXPECT_EQ(MemByteStrLength(text + start, length / 2), length / 2);
            EXPECT_EQ(MemByteStrLength(text + start, length), length);
        }
    // A zero limit returns 0 without reading the text.
    EXPECT_EQ(MemByteStrLength("abc", 0), 0u);
}

TEST(CRuntimeTest, ScalarsAndClasses)
{
    // Truncation is toward zero: -2.7 gives -2, -1.9 gives -1 and -3.99 gives -3.
    EXPECT_EQ(DoubleToInt64(-2.7), -2);
    const float f4[4] = {1.9f, -1.9f, 0.5f, -0.0f};
    int32_t i4[4];
    Float4ToInt4(f4, i4);
    EXPECT_EQ(i4[0], 1);
    EXPECT_EQ(i4[1], -1);
    const double d4[4] = {3.99, -3.99, 1e9, 0};
    Double4ToInt4(d4, i4);
    EXPECT_EQ(i4[1], -3);
    EXPECT_EQ(i4[2], 1000000000);
    float s, c;
    FloatSinCos(0.0f, &s, &c);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(c, 1.0f);
    // atan2(1, -1) is three quarters of pi, that is 3 * atan(1).
    EXPECT_DOUBLE_EQ(DoubleAtan2(1.0, -1.0), 3 * std::atan(1.0));
    EXPECT_DOUBLE_EQ(DoubleLog10(1000.0), 3.0);

    // Each class is one bit, from signaling NaN at 0x1 up to positive infinity at 0x200. 4.94e-324
    // is the smallest denormal.
    struct Case { double value; int cls; };
    const Case cases[] = {
        {std::numeric_limits<double>::signaling_NaN(), 0x1}, {std::numeric_limits<double>::quiet_NaN(), 0x2},
        {-std::numeric_limits<double>::infinity(), 0x4},     {-1.0, 0x8},
        {-4.9406564584124654e-324, 0x10},                    {-0.0, 0x20},
        {0.0, 0x40},                                         {4.9406564584124654e-324, 0x80},
        {1.0, 0x100},                                        {std::numeric_limits<double>::infinity(), 0x200},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClassifyDouble(c.value), c.cls) << c.value;
}

TEST(CRuntimeTest, Arithmetic128)
{
    // (2^64 - 1)^2 = 2^128 - 2^65 + 1. Stored least significant word first, that is 1, 0,
    // 0xFFFFFFFE, 0xFFFFFFFF.
    const uint64_t max = ~uint64_t(0);
    uint32_t product[4];
    UMul64To128(&max, &max, product);
    EXPECT_EQ(product[0], 1u);
    EXPECT_EQ(product[1], 0u);
    EXPECT_EQ(product[2], 0xFFFFFFFEu);
    EXPECT_EQ(product[3], 0xFFFFFFFFu);
    uint64_t quotient = 0;
    UDiv128By64(product, &max, &quotient);
    EXPECT_EQ(quotient, max);

    // A time value times a rate over a frequency: 10^12 * 48000 / 10^7.
    const uint64_t time = 1000000000000ULL, rate = 48000, frequency = 10000000;
    // The quotient, 4.8e9, is above 2^32, so the division must return more than 32 bits.
    UMul64To128(&time, &rate, product);
    UDiv128By64(product, &frequency, &quotient);
    EXPECT_EQ(quotient, 4800000000ULL);

    const uint32_t big[4] = {0, 0, 0, 1};  // 2^96 / 1: the bits above 63 are dropped
    const uint64_t one = 1, zero = 0;
    UDiv128By64(big, &one, &quotient);
    EXPECT_EQ(quotient, 0u);
    // Dividing by zero yields all ones instead of trapping.
    UDiv128By64(big, &zero, &quotient);
    EXPECT_EQ(quotient, max);
}

TEST(CRuntimeTest, WideStringTwinsAndCurrentDirectory)
{
    SetNarrowCharFormat(932);
    SetWideCharFormat(1200);
    const wchar_t *text = L"xAy";
    // Only the low 16 bits of the searched code are compared, so 0x10041 finds 'A' at index 1.
    EXPECT_EQ(WideStrFindChar(text, 0x10041), text + 1);
    EXPECT_EQ(WideStrCompareNoCase(L"Readme.TXT", L"README.txt"), 0);
    wchar_t buffer[40];
    EXPECT_EQ(std::wstring(WideStrFromInt(-255, buffer, 16)), L"-ff");
    // The bound is in bytes: 8 bytes hold 4 units, so 3 characters plus a terminator. At 380, 12
    // bytes hold 6 units, which gives "abc" plus "xy".
    WideStrCopyBounded(buffer, 8, L"abcdef");
    EXPECT_EQ(std::wstring(buffer), L"abc");
    WideStrAppendBounded(buffer, 12, L"xyz");
    EXPECT_EQ(std::wstring(buffer), L"abcxy");
    EXPECT_EQ(std::wstring(WideStrToUpper(buffer)), L"ABCXY");
    // The counted copy: a short source is zero-filled to the count; a cut one gets no
    // terminator, so what stood behind the count stays; the count never passes the buffer.
    struct CopyNCase
    {
        // The room in bytes. 6 bytes hold 3 units, 5 bytes round down to 2 units, and 1 byte holds
        // none.
        uint64_t DestBytes;
        const wchar_t *Source;
        int Count;
        std::wstring Expected;  // the whole 6-unit buffer afterwards, '#' where nothing was written
    } copyNCases[] = {
        {12, L"ab", 4, std::wstring(L"ab\0\0##", 6)},
        {12, L"abcdef", 3, L"abc###"},
        {12, L"abcdef", 0, L"######"},
        {6, L"abcdef", 10, L"abc###"},
        {5, L"abcdef", 10, L"ab####"},
        {1, L"abcdef", 10, L"######"},
    };
    for (const CopyNCase &c : copyNCases)
    {
        wchar_t dest[6];
        std::fill(std::begin(dest), std::end(dest), L'#');
        WideStrCopyNBounded(dest, c.DestBytes, c.Source, c.Count);
        EXPECT_EQ(std::wstring(dest, 6), c.Expected) << c.DestBytes << " " << c.Count;
    }
    char narrow[8];
    NarrowStrCopyBounded(narrow, 4, "abcdef");
    EXPECT_EQ(NarrowStrLength(narrow), 3u);

    wchar_t original[1024];
    // The buffer size is passed in bytes, as the other bounded calls here take it.
    WideGetCurrentDir(original, sizeof(original));
    ASSERT_NE(original[0], 0);
    // A non-ASCII folder name exercises the wide path. The result of CreateDirectoryW is not
    // checked, so a folder left over from an earlier run does not fail the test.
    std::wstring sub = std::wstring(original) + L"\\cd\u00e9";
    CreateDirectoryW(sub.c_str(), nullptr);
    ASSERT_EQ(WideSetCurrentDir(sub.c_str()), 0);
    wchar_t now[1024];
    WideGetCurrentDir(now, sizeof(now));
    EXPECT_EQ(std::wstring(now), sub);
    wchar_t small[4];
    WideGetCurrentDir(small, sizeof(small));  // cut to fit, terminated
    EXPECT_EQ(std::wstring(small).size(), 3u);
    EXPECT_EQ(WideSetCurrentDir(L"Z:\\no\\such\\folder\\here"), -1);
    // A path too long for the conversion buffer is refused, not cut into another folder.
    EXPECT_EQ(WideSetCurrentDir((std::wstring(original) + L"\\" + std::wstring(1100, L'a')).c_str()), -1);
    // Returns to the original folder first, because the folder that is current cannot be removed.
    ASSERT_EQ(WideSetCurrentDir(original), 0);
    RemoveDirectoryW(sub.c_str());
}
