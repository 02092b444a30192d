// The character-code-aware string library. Unit operations never decode, since they serve
// every path and file-name operation; character operations decode with the conversion
// layer's reader, which never steps past a terminator that cuts a character short.
#include "NmString.h"

namespace Nimbal {

static uint32_t CharStr_UnitAt(const uint8_t *p, uint64_t index, int unit, CHAR_FORMAT format);
static void CharStr_SetUnit(uint8_t *p, uint64_t index, int unit, uint32_t value);
static uint32_t CharStr_ReadStep(const uint8_t *p, CHAR_FORMAT format, int unit, int *step, bool *end);
static void *CharStr_ChangeCase(CHAR_FORMAT format, void *str, uint32_t from, uint32_t to);
static int CharStr_ParseSign(CHAR_FORMAT format, const void *str, const uint8_t *&p, bool *negative);
static int CharStr_ReadDigit(CHAR_FORMAT format, const uint8_t *&p);

uint64_t CharStr_Length(CHAR_FORMAT format, const void *str)
{
    // A negative unit size marks an unusable format; every function in this file then returns its
    // neutral value without touching memory.
    const int unit = CharCode_UnitSize(format);
    if (unit < 0)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(str);
    uint64_t n = 0;
    // Counts code units, not characters: a surrogate pair or multi-byte sequence counts once for
    // each unit it spans.
    while (CharStr_UnitAt(p, n, unit, format) != 0)
        ++n;
    return n;
}

int CharStr_Copy(CHAR_FORMAT format, void *dest, const void *src)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0)
        return 0;
    const uint8_t *s = static_cast<const uint8_t *>(src);
    uint8_t *d = static_cast<uint8_t *>(dest);
    uint64_t n = 0;
    for (;; ++n)
    {
        // The unit is copied before it is tested, so the terminator itself reaches dest and ends
        // the loop.
        for (int i = 0; i < unit; ++i)
            d[n * unit + i] = s[n * unit + i];
        if (CharStr_UnitAt(s, n, unit, format) == 0)
            break;
    }
    // The count excludes the terminator and is narrowed to int, so a string longer than the int
    // range returns a truncated count.
    return int(n);
}

void CharStr_CopyBounded(CHAR_FORMAT format, void *dest, uint64_t destSize, const void *src)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0 || destSize < uint64_t(unit))
        return;
    const uint8_t *s = static_cast<const uint8_t *>(src);
    uint8_t *d = static_cast<uint8_t *>(dest);
    // One unit is held back for the terminator, and a trailing partial unit is ignored: destSize 9
    // with unit 2 gives 4 whole units, so at most 3 are text.
    const uint64_t maxUnits = destSize / unit - 1;
    uint64_t n = 0;
    for (; n < maxUnits && CharStr_UnitAt(s, n, unit, format) != 0; ++n)
        for (int i = 0; i < unit; ++i)
            d[n * unit + i] = s[n * unit + i];
    // Always terminates, even when src was cut short.
    CharStr_SetUnit(d, n, unit, 0);
}

void CharStr_CopyN(CHAR_FORMAT format, void *dest, const void *src, int n)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0 || n <= 0)
        return;
    const uint8_t *s = static_cast<const uint8_t *>(src);
    uint8_t *d = static_cast<uint8_t *>(dest);
    int i = 0;
    // Behaves like strncpy: when src has n or more units no terminator is written.
    for (; i < n && CharStr_UnitAt(s, i, unit, format) != 0; ++i)
        for (int b = 0; b < unit; ++b)
            d[uint64_t(i) * unit + b] = s[uint64_t(i) * unit + b];
    // Pads the rest of the n units with zeros after a shorter src.
    for (; i < n; ++i)
        CharStr_SetUnit(d, i, unit, 0);
}

void CharStr_CopyNBounded(CHAR_FORMAT format, void *dest, uint64_t destSize, const void *src, int n)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0 || destSize < uint64_t(unit))
        return;
    const uint64_t whole = destSize / unit;
    // Clamps n to the whole units in the buffer: destSize 10 with unit 4 gives whole 2, so n 5
    // becomes 2. A negative n passes through unchanged, and CopyN then does nothing.
    CharStr_CopyN(format, dest, src, uint64_t(n) > whole && n > 0 ? int(whole > 0x7FFFFFFF ? 0x7FFFFFFF : whole) : n);
}

int CharStr_Append(CHAR_FORMAT format, void *dest, const void *src)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0)
        return 0;
    const uint64_t length = CharStr_Length(format, dest);
    // dest must already be terminated; the return is the number of units taken from src, not the
    // new total length.
    return CharStr_Copy(format, static_cast<uint8_t *>(dest) + length * unit, src);
}

void CharStr_AppendBounded(CHAR_FORMAT format, void *dest, uint64_t destSize, const void *src)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0 || destSize < uint64_t(unit))
        return;
    // Measure no further than the buffer, so a destination without a terminator is not
    // read past its end.
    const uint64_t maxUnits = destSize / unit - 1;
    const uint8_t *d = static_cast<const uint8_t *>(dest);
    uint64_t length = 0;
    while (length < maxUnits && CharStr_UnitAt(d, length, unit, format) != 0)
        ++length;
    // A buffer that is already full, or that holds no terminator within maxUnits, is left as it
    // is.
    if (length >= maxUnits)
        return;
    // The remaining size is what CopyBounded sees: destSize 16, unit 2 and length 3 leave 10
    // bytes, so at most 4 more units plus the terminator.
    CharStr_CopyBounded(format, static_cast<uint8_t *>(dest) + length * unit, destSize - length * unit, src);
}

int CharStr_Compare(CHAR_FORMAT format, const void *a, const void *b)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0)
        return 0;
    const uint8_t *pa = static_cast<const uint8_t *>(a), *pb = static_cast<const uint8_t *>(b);
    for (uint64_t i = 0;; ++i)
    {
        // Compares raw unit values without decoding, so the order follows units rather than code
        // points.
        const uint32_t ua = CharStr_UnitAt(pa, i, unit, format), ub = CharStr_UnitAt(pb, i, unit, format);
        if (ua != ub)
            return ua < ub ? -1 : 1;
        if (ua == 0)
            return 0;
    }
}

int CharStr_CompareN(CHAR_FORMAT format, const void *a, const void *b, int n)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0 || n <= 0)
        return 0;
    const uint8_t *pa = static_cast<const uint8_t *>(a), *pb = static_cast<const uint8_t *>(b);
    for (int i = 0; i < n; ++i)
    {
        const uint32_t ua = CharStr_UnitAt(pa, i, unit, format), ub = CharStr_UnitAt(pb, i, unit, format);
        if (ua != ub)
            return ua < ub ? -1 : 1;
        // Stopping at a shared terminator keeps units after it from being read.
        if (ua == 0)
            return 0;
    }
    return 0;
}

int CharStr_CompareAscii(CHAR_FORMAT format, const void *str, const char *ascii)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0)
        return 0;
    const uint8_t *p = static_cast<const uint8_t *>(str);
    for (uint64_t i = 0;; ++i)
    {
        // The ASCII byte is zero-extended through uint8_t, so bytes above 127 compare as 128 to
        // 255 and never as negative values.
        const uint32_t ua = CharStr_UnitAt(p, i, unit, format), ub = uint8_t(ascii[i]);
        if (ua != ub)
            return ua < ub ? -1 : 1;
        if (ua == 0)
            return 0;
    }
}

const void *CharStr_FindString(CHAR_FORMAT format, const void *str, const void *sub)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0)
        return nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(str), *s = static_cast<const uint8_t *>(sub);
    // A naive search that restarts the match at each unit. An empty sub matches at position 0, but
    // only when str itself is not empty.
    for (uint64_t pos = 0; CharStr_UnitAt(p, pos, unit, format) != 0; ++pos)
    {
        uint64_t i = 0;
        while (CharStr_UnitAt(s, i, unit, format) != 0 &&
               CharStr_UnitAt(p, pos + i, unit, format) == CharStr_UnitAt(s, i, unit, format))
            ++i;
        if (CharStr_UnitAt(s, i, unit, format) == 0)
            return p + pos * unit;
    }
    return nullptr;
}

const void *CharStr_FindChar(CHAR_FORMAT format, const void *str, uint32_t code)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0)
        return nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(str);
    for (;;)
    {
        int step;
        bool end;
        const uint32_t c = CharStr_ReadStep(p, format, unit, &step, &end);
        if (end)
            return nullptr;
        // The test against 0 keeps both the terminator and an undecodable character, which also
        // reads as 0, from ever matching.
        if (c != 0 && c == code)
            return p;
        // Steps a whole decoded character, so a match is reported only at the start of a
        // character.
        p += step;
    }
}

int CharStr_CompareNoCase(CHAR_FORMAT format, const void *a, const void *b)
{
    if (CharCode_UnitSize(format) < 0)
        return 0;
    const uint8_t *pa = static_cast<const uint8_t *>(a), *pb = static_cast<const uint8_t *>(b);
    for (;;)
    {
        int la, lb;
        uint32_t ca = CharCode_ReadChar(pa, format, &la);
        uint32_t cb = CharCode_ReadChar(pb, format, &lb);
        // Only ASCII letters fold; every other code compares exactly.
        if (ca >= 'a' && ca <= 'z') ca -= 32;
        if (cb >= 'a' && cb <= 'z') cb -= 32;
        if (ca != cb)
        {
            // When the codes differ, the shorter encoded sequence sorts first, and the codes
            // decide only between sequences of equal size.
            if (la != lb)
                return la < lb ? -1 : 1;
            return ca < cb ? -1 : 1;
        }
        if (la != lb)
            return la < lb ? -1 : 1;
        // Equal codes of size 0 (both undecodable) end the walk as well as two terminators.
        if (ca == 0)
            return 0;
        pa += la;
        pb += lb;
    }
}

void *CharStr_ToLower(CHAR_FORMAT format, void *str)
{
    // Works in place and returns str; only the 26 ASCII letters change.
    return CharStr_ChangeCase(format, str, 'A', 'a');
}

void *CharStr_ToUpper(CHAR_FORMAT format, void *str)
{
    return CharStr_ChangeCase(format, str, 'a', 'A');
}

int CharStr_ToInt(CHAR_FORMAT format, const void *str)
{
    const uint8_t *p;
    bool negative;
    if (!CharStr_ParseSign(format, str, p, &negative))
        return 0;
    // More than ten significant digits always pass the int range, so leading zeros are
    // skipped and the rest summed in 64 bits.
    int64_t sum = 0;
    int significant = 0;
    bool saturated = false;
    for (int digit; (digit = CharStr_ReadDigit(format, p)) >= 0;)
    {
        if (significant > 0 || digit != 0)
        {
            // An eleventh significant digit marks the value as out of range, and the digits after
            // it are not summed.
            if (++significant > 10)
                saturated = true;
            else
                sum = sum * 10 + digit;
        }
    }
    // "-2147483648" gives sum 2147483648, which reaches the negative limit and returns INT_MIN
    // exactly; a sum of 2147483647 returns the same maximum either way.
    if (saturated || sum >= (negative ? 2147483648LL : 2147483647LL))
        return negative ? int(-2147483647 - 1) : 2147483647;
    return int(negative ? -sum : sum);
}

int64_t CharStr_ToInt64(CHAR_FORMAT format, const void *str)
{
    const uint8_t *p;
    bool negative;
    if (!CharStr_ParseSign(format, str, p, &negative))
        return 0;
    uint64_t sum = 0;
    int digits = 0;
    // Leading zeros count toward digits here, unlike in CharStr_ToInt.
    for (int digit; (digit = CharStr_ReadDigit(format, p)) >= 0; ++digits)
        sum = sum * 10 + uint64_t(digit);  // wraps modulo 2^64
    // 256 or more digits return -1 whatever their value.
    if (digits >= 256)
        return -1;
    // Negation is done on the unsigned sum, so it also wraps modulo 2^64 before the cast.
    return int64_t(negative ? 0 - sum : sum);
}

void *CharStr_FromInt(CHAR_FORMAT format, int value, void *dest, int radix)
{
    if (CharCode_UnitSize(format) < 0)
        return dest;
    uint8_t *d = static_cast<uint8_t *>(dest);
    if (radix < 2 || radix > 36)
    {
        // An unsupported radix yields an empty string.
        CharCode_WriteCharUnchecked(0, format, d);
        return dest;
    }
    // Negating in unsigned arithmetic lets INT_MIN work: -2147483648 becomes magnitude 2147483648
    // with no signed overflow.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    if (value < 0)
        d += CharCode_WriteCharUnchecked('-', format, d);
    // 32 binary digits is the longest output, so 34 leaves room to spare.
    char digits[34];
    int count = 0;
    do
    {
        const uint32_t digit = magnitude % uint32_t(radix);
        // Digits above 9 use lowercase letters, so 255 in radix 16 gives "ff".
        digits[count++] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        magnitude /= uint32_t(radix);
    } while (magnitude != 0);
    // Digits were collected least significant first and are written back in reverse; the return
    // value of each write advances d past the character.
    while (count > 0)
        d += CharCode_WriteCharUnchecked(uint8_t(digits[--count]), format, d);
    CharCode_WriteCharUnchecked(0, format, d);
    return dest;
}

// ---- helpers ----

static uint32_t CharStr_UnitAt(const uint8_t *p, uint64_t index, int unit, CHAR_FORMAT format)
{
    const uint8_t *u = p + index * unit;
    switch (unit)
    {
    case 1:
        return u[0];
    case 2:
        // Little-endian unless the format is UTF-16 big-endian: bytes 41 00 read as 0x0041.
        return format == CHAR_FORMAT_UTF16BE ? (uint32_t(u[0]) << 8 | u[1]) : (uint32_t(u[1]) << 8 | u[0]);
    default:
        // Every unit size other than 1 and 2 is read as four bytes.
        return format == CHAR_FORMAT_UTF32BE
                   ? (uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3])
                   : (uint32_t(u[3]) << 24 | uint32_t(u[2]) << 16 | uint32_t(u[1]) << 8 | u[0]);
    }
}

static void CharStr_SetUnit(uint8_t *p, uint64_t index, int unit, uint32_t value)
{
    // Only ever called with 0, which reads the same in either byte order.
    for (int i = 0; i < unit; ++i)
        p[index * unit + i] = uint8_t(value);
}

// One step of a character walk: an undecodable or cut character reads as code 0 and steps
// one unit, so the walk never skips over a terminator.
static uint32_t CharStr_ReadStep(const uint8_t *p, CHAR_FORMAT format, int unit, int *step, bool *end)
{
    int size;
    const uint32_t c = CharCode_ReadChar(p, format, &size);
    *end = c == 0 && size == unit && CharStr_UnitAt(p, 0, unit, format) == 0;
    *step = size > 0 ? size : unit;
    return c;
}

static void *CharStr_ChangeCase(CHAR_FORMAT format, void *str, uint32_t from, uint32_t to)
{
    const int unit = CharCode_UnitSize(format);
    if (unit < 0)
        return str;
    uint8_t *p = static_cast<uint8_t *>(str);
    for (;;)
    {
        int step;
        bool end;
        const uint32_t c = CharStr_ReadStep(p, format, unit, &step, &end);
        if (end)
            return str;
        // For ToUpper, from 'a' and to 'A' map 'q' to 'q' - 'a' + 'A', which is 'Q'; the new code
        // is written over the old one in place.
        if (c >= from && c <= from + 25)
            CharCode_WriteCharUnchecked(c - from + to, format, p);
        p += step;
    }
}

// Skips blanks and one sign; false when no digit follows.
// Skips the blanks and the sign before a number; false when no digit follows (or the string
// or format is unusable).
static int CharStr_ParseSign(CHAR_FORMAT format, const void *str, const uint8_t *&p, bool *negative)
{
    p = static_cast<const uint8_t *>(str);
    *negative = false;
    if (str == nullptr || CharCode_UnitSize(format) < 0)
        return 0;
    int size;
    uint32_t c = CharCode_ReadChar(p, format, &size);
    // Blanks are the space and codes 9 through 13, the usual C whitespace set.
    while (c == ' ' || (c >= 9 && c <= 13))
    {
        p += size;
        c = CharCode_ReadChar(p, format, &size);
    }
    // Only one sign is taken, so "--5" has no digit after its sign and reads as 0.
    if (c == '-' || c == '+')
    {
        *negative = c == '-';
        p += size;
        c = CharCode_ReadChar(p, format, &size);
    }
    return c >= '0' && c <= '9';
}

// The value of the digit at p, stepping over it; -1, without moving, for anything else.
static int CharStr_ReadDigit(CHAR_FORMAT format, const uint8_t *&p)
{
    int size;
    const uint32_t c = CharCode_ReadChar(p, format, &size);
    // The terminator and every non-digit stop a number here, and p stays on that character.
    if (c < '0' || c > '9')
        return -1;
    p += size;
    return int(c - '0');
}

}  // namespace Nimbal
