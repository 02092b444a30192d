// The engine's C-runtime layer: thin members that fix a text format or evaluate a standard
// function, plus the process-wide current text formats.
#include "NmCRuntime.h"

#include "NmFormat.h"
#include "NmMemory.h"
#include "NmString.h"
#include "Windows/NmWinAPI.h"

#include <cmath>
#include <cstring>

namespace Nimbal {

// These start at 0 because they have static storage, and 0 means "not chosen" to every reader
// below. A nonzero CurrentCharSet makes InitDefaultCharFormats return at once.
int32_t CurrentCharSet;
int32_t NarrowCharFormat;
int32_t WideCharFormat;

namespace {
// Narrow format -> character set, for SetNarrowCharFormat and the defaults.
struct CharSetRow
{
    CHAR_FORMAT Format;
    int CharSet;
};
// CRuntime_CharSetOf scans these rows in order, and a format missing from them maps to 0.
// SetNarrowCharFormat and InitDefaultCharFormats both use that 0 to fall back.
const CharSetRow CharSetRows[] = {
    {932, 1}, {949, 2}, {950, 3}, {936, 4}, {1252, 5}, {32764, 6}, {65001, 7},
};
}  // namespace

static int CRuntime_CharSetOf(CHAR_FORMAT format);

void InitDefaultCharFormats()
{
    if (CurrentCharSet != 0)
        return;
    // GetOEMCP can be absent from the loaded table. Then oem stays 0, matches no row, and ends on
    // the Shift-JIS default.
    WinApi_EnsureLoaded();
    WideCharFormat = CHAR_FORMAT_UTF16LE;
    const int oem = WinApi.GetOEMCP != nullptr ? int(WinApi.GetOEMCP()) : 0;
    // Any other OEM page, 437 and 932 included, gets Shift-JIS; UTF-8 is never a default.
    const int charSet = oem == 65001 ? 0 : CRuntime_CharSetOf(oem);
    // The test is "> 1", not "!= 0", so an OEM page of 932 (set 1) takes the else branch with the
    // same result. For example, OEM 949 gives set 2, so NarrowCharFormat becomes 949; OEM 437 maps
    // to 0 and gets Shift-JIS with set 1.
    if (charSet > 1)
    {
        NarrowCharFormat = oem;
        CurrentCharSet = charSet;
    }
    else
    {
        NarrowCharFormat = CHAR_FORMAT_SHIFTJIS;
        CurrentCharSet = 1;
    }
}

// A format found in the table replaces the set, for example 65001 gives set 7. Any other format
// keeps the previous set, or gives set 1 when none was chosen. Either way CurrentCharSet is
// nonzero afterwards, so a later InitDefaultCharFormats does nothing.
int SetNarrowCharFormat(CHAR_FORMAT format)
{
    NarrowCharFormat = format;
    const int charSet = CRuntime_CharSetOf(format);
    if (charSet != 0)
        CurrentCharSet = charSet;
    else if (CurrentCharSet == 0)
        CurrentCharSet = 1;
    // Fills in UTF-16LE when no wide format was set yet, so the value returned below has been
    // chosen.
    if (WideCharFormat == 0)
        WideCharFormat = CHAR_FORMAT_UTF16LE;
    return WideCharFormat;
}

void SetWideCharFormat(CHAR_FORMAT format) { WideCharFormat = format; }
void SetCharSetId(int id) { CurrentCharSet = id; }
int GetCharSetId() { return CurrentCharSet; }

// The first read triggers the default choice. A format set earlier through the setters is returned
// unchanged.
CHAR_FORMAT GetNarrowCharFormat()
{
    if (NarrowCharFormat == 0)
        InitDefaultCharFormats();
    return NarrowCharFormat;
}

CHAR_FORMAT GetWideCharFormat()
{
    if (WideCharFormat == 0)
        InitDefaultCharFormats();
    return WideCharFormat;
}

// ---- memory ----

void MemCopy(void *dest, const void *src, uint64_t size)
{
    volatile uint8_t *d = static_cast<uint8_t *>(dest);  // keeps the forward order on overlap
    const uint8_t *s = static_cast<const uint8_t *>(src);
    // memcpy is used only when the ranges are disjoint. Overlapping ranges go byte by byte upward,
    // which repeats a pattern. For example, with dest = src + 1, size 4 and "ABCD" at src, the
    // five bytes from src become "AAAAA", where memmove would give "AABCD".
    if (d + size <= s || s + size <= d)
    {
        std::memcpy(dest, src, size);
        return;
    }
    for (uint64_t i = 0; i < size; ++i)
        d[i] = s[i];
}

void MemCopyOverlap(void *dest, const void *src, uint64_t size)
{
    std::memmove(dest, src, size);
}

void MemFill(void *dest, int value, uint64_t size)
{
    std::memset(dest, value & 0xFF, size);
}

void MemFill32(void *dest, uint32_t value, uint32_t count)
{
    // memcpy stores each value whatever the alignment of dest, in host byte order. The uint64_t
    // offset keeps a count above 2^30 from wrapping the byte offset.
    uint8_t *d = static_cast<uint8_t *>(dest);
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(d + uint64_t(i) * 4, &value, 4);
}

int MemCompare(const void *a, const void *b, uint32_t size)
{
    // Bytes are compared as unsigned, so 0x80 counts as greater than 0x7F.
    const uint8_t *pa = static_cast<const uint8_t *>(a), *pb = static_cast<const uint8_t *>(b);
    for (uint32_t i = 0; i < size; ++i)
        if (pa[i] != pb[i])
            return pa[i] > pb[i] ? -1 : 1;
    return 0;
}

uint64_t MemByteStrLength(const char *str, uint64_t limit)
{
    uint64_t n = 0;
    // Whole words are read only from aligned addresses, which keeps a read that passes the
    // terminator inside the page that holds it.
    for (; n < limit && (reinterpret_cast<uintptr_t>(str + n) & 7) != 0; ++n)
        if (str[n] == '\0')
            return n;
    // Subtracting 1 from every byte sets the top bit of each zero byte, and "& ~word" drops the
    // top bits of bytes already at 0x80 or above. The result is nonzero exactly when some byte is
    // zero. On a break, n still points at the start of that word.
    for (; n + 8 <= limit; n += 8)
    {
        uint64_t word;
        std::memcpy(&word, str + n, 8);
        if (((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0)
            break;  // a zero byte in this word
    }
    // Finds the exact zero byte inside the word that broke the loop. It also scans the last limit
    // − n bytes when fewer than eight remain.
    while (n < limit && str[n] != '\0')
        ++n;
    return n;
}

// ---- scalar maths ----

float FloatSqrt(float x) { return float(std::sqrt(double(x))); }
double DoubleSqrt(double x) { return std::sqrt(x); }

// Both values are computed in double and then narrowed, as in the other Float members.
void FloatSinCos(float angle, float *sine, float *cosine)
{
    *sine = float(std::sin(double(angle)));
    *cosine = float(std::cos(double(angle)));
}

void DoubleSinCos(double angle, double *sine, double *cosine)
{
    *sine = std::sin(angle);
    *cosine = std::cos(angle);
}

float FloatPow(float base, float exponent) { return float(std::pow(double(base), double(exponent))); }
float FloatExp(float x) { return float(std::exp(double(x))); }
float FloatACos(float x) { return float(std::acos(double(x))); }
double DoubleLog(double x) { return std::log(x); }
double DoubleLog10(double x) { return std::log10(x); }
double DoubleAtan2(double y, double x) { return std::atan2(y, x); }
int64_t DoubleToInt64(double x) { return int64_t(x); }

void Double4ToInt4(const double *in, int32_t *out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = int32_t(in[i]);
}

void Float4ToInt4(const float *in, int32_t *out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = int32_t(in[i]);
}

int ClassifyDouble(double x)
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    // The IEEE 754 double splits into a sign in bit 63, an 11-bit exponent and a 52-bit fraction.
    const bool negative = (bits >> 63) != 0;
    const uint64_t exponent = (bits >> 52) & 0x7FF;
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    if (exponent == 0x7FF)
    {
        if (fraction == 0)
            return negative ? 0x0004 : 0x0200;
        // An all-ones exponent with a nonzero fraction is a NaN. Fraction bit 51 set marks it
        // quiet, and clear marks it signalling.
        return (fraction & (uint64_t(1) << 51)) != 0 ? 0x0002 : 0x0001;
    }
    // A zero exponent means zero or subnormal. For example, bits 0x1 (the smallest positive
    // double) give 0x0080.
    if (exponent == 0)
    {
        if (fraction == 0)
            return negative ? 0x0020 : 0x0040;
        return negative ? 0x0010 : 0x0080;
    }
    return negative ? 0x0008 : 0x0100;
}

// ---- 128-bit arithmetic ----

void UMul64To128(const uint64_t *a, const uint64_t *b, uint32_t *out)
{
    // Any product of two 64-bit values fits in 128 bits, and out[i] takes bits 32i to 32i+31. For
    // example, a = b = 2^32 gives 2^64, so out is {0, 0, 1, 0}.
    const unsigned __int128 product = (unsigned __int128)(*a) * (*b);
    for (int i = 0; i < 4; ++i)
        out[i] = uint32_t(product >> (32 * i));
}

void UDiv128By64(const uint32_t *dividend, const uint64_t *divisor, uint64_t *quotient)
{
    if (*divisor == 0)
    {
        *quotient = ~uint64_t(0);
        return;
    }
    unsigned __int128 value = 0;
    // Shifting from dividend[3] down puts that word highest, which reverses the order that
    // UMul64To128 writes.
    for (int i = 3; i >= 0; --i)
        value = value << 32 | dividend[i];
    *quotient = uint64_t(value / *divisor);
}

// For example, a = b = 2^40 and c = 2^20 gives 2^60, although a × b alone would overflow 64 bits.
uint64_t UMulDiv64(uint64_t a, uint64_t b, uint64_t c)
{
    uint32_t product[4];
    uint64_t quotient = 0;
    UMul64To128(&a, &b, product);
    UDiv128By64(product, &c, &quotient);
    return quotient;
}

// ---- strings in the current formats ----

uint64_t NarrowStrLength(const char *str) { return CharStr_Length(GetNarrowCharFormat(), str); }
int NarrowStrCopy(char *dest, const char *src) { return CharStr_Copy(GetNarrowCharFormat(), dest, src); }
void NarrowStrCopyBounded(char *dest, uint64_t destSize, const char *src)
{
    CharStr_CopyBounded(GetNarrowCharFormat(), dest, destSize, src);
}
void NarrowStrAppendBounded(char *dest, uint64_t destSize, const char *src)
{
    CharStr_AppendBounded(GetNarrowCharFormat(), dest, destSize, src);
}
int NarrowStrCompare(const char *a, const char *b) { return CharStr_Compare(GetNarrowCharFormat(), a, b); }
int WideStrCopy(wchar_t *dest, const wchar_t *src) { return CharStr_Copy(GetWideCharFormat(), dest, src); }
void WideStrCopyBounded(wchar_t *dest, uint64_t destSize, const wchar_t *src)
{
    CharStr_CopyBounded(GetWideCharFormat(), dest, destSize, src);
}
void WideStrCopyNBounded(wchar_t *dest, uint64_t destSize, const wchar_t *src, int count)
{
    CharStr_CopyNBounded(GetWideCharFormat(), dest, destSize, src, count);
}
int WideStrAppend(wchar_t *dest, const wchar_t *src) { return CharStr_Append(GetWideCharFormat(), dest, src); }
void WideStrAppendBounded(wchar_t *dest, uint64_t destSize, const wchar_t *src)
{
    CharStr_AppendBounded(GetWideCharFormat(), dest, destSize, src);
}
int WideStrCompare(const wchar_t *a, const wchar_t *b) { return CharStr_Compare(GetWideCharFormat(), a, b); }
int WideStrCompareNoCase(const wchar_t *a, const wchar_t *b)
{
    return CharStr_CompareNoCase(GetWideCharFormat(), a, b);
}
const wchar_t *WideStrFindChar(const wchar_t *str, uint32_t ch)
{
    return static_cast<const wchar_t *>(CharStr_FindChar(GetWideCharFormat(), str, ch & 0xFFFF));
}
const wchar_t *WideStrFindString(const wchar_t *str, const wchar_t *sub)
{
    return static_cast<const wchar_t *>(CharStr_FindString(GetWideCharFormat(), str, sub));
}
wchar_t *WideStrToUpper(wchar_t *str) { return static_cast<wchar_t *>(CharStr_ToUpper(GetWideCharFormat(), str)); }
wchar_t *WideStrFromInt(int value, wchar_t *dest, int radix)
{
    return static_cast<wchar_t *>(CharStr_FromInt(GetWideCharFormat(), value, dest, radix));
}

// ---- formatting ----

const wchar_t *NarrowToWide_Begin(NARROW_TO_WIDE *conversion, const char *text)
{
    const uint64_t length = NarrowStrLength(text);
    uint64_t bytes = sizeof(conversion->Local);
    conversion->Text = conversion->Local;
    // The record's own buffer serves while length + 16 stays within 512. For example, length 100
    // uses Local, while length 600 allocates 2 × 600 + 32 = 1232 bytes.
    if (length + 16 > 512) {
        bytes = 2 * length + 32;
        conversion->Text = static_cast<wchar_t *>(NM_ALLOC(bytes));
        if (conversion->Text == nullptr)
            return nullptr;
    }
    // A count of -1 converts up to the terminator, bounded by bytes, the capacity of whichever
    // buffer was chosen.
    CharCode_ConvertString(text, -1, GetNarrowCharFormat(), conversion->Text, bytes, GetWideCharFormat());
    return conversion->Text;
}

void NarrowToWide_End(NARROW_TO_WIDE *conversion)
{
    // Only an allocated buffer is freed, and Text is cleared afterwards.
    if (conversion->Text != conversion->Local)
        NM_FREE(conversion->Text);
    conversion->Text = nullptr;
}

int NarrowStrFormatN(char *dest, uint64_t capacity, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const CHAR_FORMAT narrow = GetNarrowCharFormat();
    // Both current formats are passed, with the narrow format as the output format.
    const int result = CharStr_FormatCore(narrow, 0, narrow, GetWideCharFormat(), dest, capacity, format, args);
    va_end(args);
    return result;
}

int WideStrFormatN(wchar_t *dest, uint64_t capacity, const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    // The variadic arguments are handed on as a va_list, so both wide N calls share one path.
    const int result = WideStrFormatNV(dest, capacity, format, args);
    va_end(args);
    return result;
}

int WideStrFormatNV(wchar_t *dest, uint64_t capacity, const wchar_t *format, va_list args)
{
    const CHAR_FORMAT wide = GetWideCharFormat();
    return CharStr_FormatCore(wide, 1, GetNarrowCharFormat(), wide, dest, capacity, format, args);
}

int WideStrFormat(wchar_t *dest, const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    const CHAR_FORMAT wide = GetWideCharFormat();
    const int result = CharStr_FormatV(wide, 1, GetNarrowCharFormat(), wide, dest, format, args);
    va_end(args);
    return result;
}

// ---- current directory ----

int WideSetCurrentDir(const wchar_t *path)
{
    WinApi_EnsureLoaded();
    wchar_t local[1024];
    const CHAR_FORMAT wide = GetWideCharFormat();
    // A path cut to fit the buffer would name another folder: refuse it instead.
    const int need = CharCode_ConvertString(path, -1, wide, nullptr, 0, CHAR_FORMAT_UTF16LE);
    if (need <= 0 || need > int(sizeof(local)))
        return -1;
    // The path is converted to UTF-16LE, the form the W system call takes, whatever the current
    // wide format is.
    CharCode_ConvertString(path, -1, wide, local, sizeof(local), CHAR_FORMAT_UTF16LE);
    const BOOL ok = SetCurrentDirectoryW_Compat(local);
    return ok ? 0 : -1;
}

wchar_t *WideGetCurrentDir(wchar_t *dest, uint64_t destSize)
{
    WinApi_EnsureLoaded();
    wchar_t local[1024];
    local[0] = 0;
    const DWORD length = GetCurrentDirectoryW_Compat(1024, local);
    // A failed call (or a directory too long for the buffer) leaves no valid text: give "".
    if (length == 0 || length >= 1024)
        local[0] = 0;
    // The directory is converted from UTF-16LE back into the current wide format within destSize
    // bytes. An emptied local buffer gives an empty string.
    CharCode_ConvertString(local, -1, CHAR_FORMAT_UTF16LE, dest, destSize, GetWideCharFormat());
    return dest;
}

// ---- helpers ----

static int CRuntime_CharSetOf(CHAR_FORMAT format)
{
    // A linear scan of CharSetRows. It returns 0 for a format that is not in the table.
    for (const CharSetRow &row : CharSetRows)
        if (row.Format == format)
            return row.CharSet;
    return 0;
}

}  // namespace Nimbal
