// Formatted input over code points. Both the text and the format are first turned into
// arrays of code points, so every rule below works on characters whatever the encoding.
#include "NmScan.h"

#include "NmFormat.h"
#include "NmMemory.h"

namespace Nimbal {

namespace {

// Code-point copies up to this many entries stay on the stack; larger ones go to the engine heap.
constexpr int ScanLocalCodes = 1024;  // 4,096 bytes of code points
// Most entries a "%[" set keeps; its array has one more slot for the terminator.
constexpr int ScanSetMax = 1023;
// Most digits read for one number, in each of the integer, fraction and exponent parts.
constexpr int ScanDigitsMax = 255;

struct CodePointCopy
{
    uint32_t Local[ScanLocalCodes];
    uint32_t *Codes = nullptr;

    // The first call, with a null destination, gives the size in bytes the copy needs. Only then
    // is the copy made, into Local or a heap block. Returns false only when that allocation fails.
    bool Make(const void *text, CHAR_FORMAT format)
    {
        const int bytes = CharCode_ToCodePoints(text, format, nullptr);
        Codes = Local;
        if (bytes > int(sizeof(Local)))
            Codes = static_cast<uint32_t *>(NM_ALLOC(uint64_t(bytes)));
        if (Codes == nullptr)
            return false;
        CharCode_ToCodePoints(text, format, Codes);
        return true;
    }
    // Frees only a heap block, never Local.
    ~CodePointCopy()
    {
        if (Codes != nullptr && Codes != Local)
            NM_FREE(Codes);
    }
};

bool IsBlank(uint32_t c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Gives the value of c as a digit, or -1 when c is not a digit or is too big for the radix: 'c'
// gives 12 in radix 16, and '9' gives -1 in radix 8.
int DigitValue(uint32_t c, int radix)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = int(c - '0');
    else if (c >= 'a' && c <= 'f')
        v = int(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
        v = int(c - 'A' + 10);
    return v >= 0 && v < radix ? v : -1;
}

// Width prefixes: h/H, l/L and I64.
enum ScanSize { SizeNone, Size16, SizeLong, Size64 };

}  // namespace

static bool CharStr_ScanInteger(const uint32_t *&in, int width, uint32_t letter, uint64_t *value);
static bool CharStr_ScanFloat(const uint32_t *&in, int width, double *value);

int CharStr_ScanV(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
                  const void *input, const void *format, va_list args)
{
    CodePointCopy inputCopy, formatCopy;
    // If either copy cannot be made, nothing is scanned and 0 is returned.
    if (!inputCopy.Make(input, textFormat) || !formatCopy.Make(format, textFormat))
        return 0;

    va_list ap;
    // Arguments are read from a copy, so the caller's va_list is left as it was.
    va_copy(ap, args);
    const CHAR_FORMAT argFormat = wideFunction ? wideArgFormat : narrowArgFormat;
    const CHAR_FORMAT otherFormat = wideFunction ? narrowArgFormat : wideArgFormat;
    const uint32_t *in = inputCopy.Codes;
    const uint32_t *f = formatCopy.Codes;
    int count = 0;

    while (*f != 0)
    {
        // A blank run in the format skips any blanks in the input. Reaching the end of the input
        // there ends the whole scan.
        if (IsBlank(*f))
        {
            while (IsBlank(*f))
                ++f;
            in += CharStr_CountBlanks(in);
            if (*in == 0)
                break;
            continue;
        }
        if (*f != '%' || f[1] == '%')
        {
            // Literal text (a "%%" is one literal '%'): each compared input character is
            // consumed, the first differing one included; the rest of the run is passed over.
            bool matching = true;
            // With format "xy%d" and input "xz7", 'x' matches, 'z' is consumed as the mismatch,
            // and %d still reads 7.
            while (*f != 0 && !IsBlank(*f) && (*f != '%' || f[1] == '%'))
            {
                const uint32_t expected = *f;
                f += *f == '%' ? 2 : 1;
                if (!matching || *in == 0)
                    continue;
                matching = *in == expected;
                ++in;
            }
            continue;
        }

        // A conversion.
        ++f;
        // A '*' conversion reads input but takes no argument and is not counted.
        bool suppress = false;
        if (*f == '*')
        {
            suppress = true;
            ++f;
        }
        // -1 means no width. An explicit width of 0 ends the scan.
        int width = -1;
        if (*f >= '0' && *f <= '9')
        {
            int digits;
            width = CharStr_ParseDecimal(f, &digits);
            f += digits;
            if (width == 0)
                break;
        }
        ScanSize size = SizeNone;
        if (*f == 'h' || *f == 'H')
        {
            size = Size16;
            ++f;
        }
        else if (*f == 'l' || *f == 'L')
        {
            size = SizeLong;
            ++f;
        }
        else if (f[0] == 'I' && f[1] == '6' && f[2] == '4')
        {
            size = Size64;
            f += 3;
        }
        // A format that ends right after '%' or its prefixes ends the scan.
        const uint32_t letter = *f;
        if (letter == 0)
            break;
        ++f;

        bool stop = false;
        switch (letter)
        {
        case 'd': case 'D': case 'u': case 'U': case 'o': case 'O': case 'x': case 'X': case 'i': case 'I': {
            in += CharStr_CountBlanks(in);
            uint64_t value;
            // Integer and float conversions skip leading blanks. Empty input, or no digit, stops
            // the scan without storing or counting.
            if (*in == 0 || !CharStr_ScanInteger(in, width, letter, &value))
            {
                stop = true;
                break;
            }
            if (!suppress)
            {
                void *dest = va_arg(ap, void *);
                // h stores 16 bits, I64 stores 64 bits, and every other size, l included, stores
                // 32 bits; the value is cut to fit.
                if (size == Size16)
                    *static_cast<int16_t *>(dest) = int16_t(value);
                else if (size == Size64)
                    *static_cast<int64_t *>(dest) = int64_t(value);
                else
                    *static_cast<int32_t *>(dest) = int32_t(value);
            }
            break;
        }
        case 'e': case 'f': case 'g': case 'E': case 'F': case 'G': {
            in += CharStr_CountBlanks(in);
            double value;
            if (*in == 0 || !CharStr_ScanFloat(in, width, &value))
            {
                stop = true;
                break;
            }
            if (!suppress)
            {
                void *dest = va_arg(ap, void *);
                // l stores a double; any other prefix stores a float.
                if (size == SizeLong)
                    *static_cast<double *>(dest) = value;
                else
                    *static_cast<float *>(dest) = float(value);
            }
            break;
        }
        case 'c': case 'C': case 's': case 'S': {
            const bool isString = letter == 's' || letter == 'S';
            // 'c' and 's' store in the argument format of this function's kind, 'C' and 'S' in the
            // other one.
            const CHAR_FORMAT to = (letter == 'c' || letter == 's') ? argFormat : otherFormat;
            const int unit = CharCode_UnitSize(to);
            // Only strings skip leading blanks and need some input; %c takes blanks as they come.
            if (isString)
            {
                in += CharStr_CountBlanks(in);
                if (*in == 0)
                {
                    stop = true;
                    break;
                }
            }
            // A suppressed conversion takes no argument, so dest stays null and nothing is
            // written.
            uint8_t *dest = suppress ? nullptr : static_cast<uint8_t *>(va_arg(ap, void *));
            // Without a width, %c reads one character and %s reads up to the next blank or the
            // end.
            const int64_t limit = width >= 0 ? width : isString ? INT64_MAX : 1;
            int64_t units = 0;
            while (*in != 0 && units < limit && !(isString && IsBlank(*in)))
            {
                // Characters are converted when the target format differs. One that converts to 0
                // is written as nothing.
                const uint32_t code = to == textFormat ? *in : CharCode_ConvertChar(*in, textFormat, to);
                const int written = code == 0 ? 0 : CharCode_WriteCharUnchecked(code, to, dest);
                if (dest != nullptr)
                    dest += written;
                // Only units written count toward the width: a dropped character uses none.
                if (unit > 0)
                    units += written / unit;
                ++in;
            }
            // Only strings get a terminator; %c leaves its destination unterminated.
            if (isString && dest != nullptr)
                CharCode_WriteCharUnchecked(0, to, dest);
            break;
        }
        case '[': {
            // A size prefix on a set stops the scan.
            if (size != SizeNone)
            {
                stop = true;
                break;
            }
            bool negate = false;
            if (*f == '^')
            {
                negate = true;
                ++f;
            }
            uint32_t set[ScanSetMax + 1];
            int entries = 0;
            auto add = [&](uint32_t code) {
                // Entries past the list's room are ignored rather than written past it.
                if (entries < ScanSetMax)
                    set[entries++] = code;
            };
            const uint32_t *first = f;
            bool closed = false;
            while (*f != 0)
            {
                // The set ends at the first ']', also one right after '[' or '^'.
                if (*f == ']')
                {
                    closed = true;
                    ++f;
                    break;
                }
                // A '-' between two members makes a range. As the first entry, before ']' or at
                // the end, it is a plain member. Both ends are cut to their low byte and put in
                // order, so "%[z-a]" adds a..z just like "%[a-z]".
                if (*f == '-' && f != first && f[1] != ']' && f[1] != 0)
                {
                    const uint32_t lo = f[-1] & 0xFF, hi = f[1] & 0xFF;
                    for (uint32_t v = (lo < hi ? lo : hi); v <= (lo < hi ? hi : lo); ++v)
                        add(v);
                    f += 2;
                    continue;
                }
                add(*f);
                ++f;
            }
            // A set with no closing ']' stops the scan.
            if (!closed)
            {
                stop = true;
                break;
            }
            // entries stays at most ScanSetMax, so the terminator fits in the extra slot. Leading
            // input blanks are then skipped, and empty input stops the scan.
            set[entries] = 0;
            in += CharStr_CountBlanks(in);
            if (*in == 0)
            {
                stop = true;
                break;
            }
            uint8_t *dest = suppress ? nullptr : static_cast<uint8_t *>(va_arg(ap, void *));
            // Reads while each character's membership matches the set's sense, for at most width
            // characters. Matches are copied in the text's own format, and the result is
            // terminated even when none was read.
            for (int64_t read = 0; *in != 0 && (width < 0 || read < width); ++read)
            {
                bool inSet = false;
                for (int i = 0; i < entries && !inSet; ++i)
                    inSet = set[i] == *in;
                if (inSet == negate)
                    break;
                const int written = CharCode_WriteCharUnchecked(*in, textFormat, dest);
                if (dest != nullptr)
                    dest += written;
                ++in;
            }
            if (dest != nullptr)
                CharCode_WriteCharUnchecked(0, textFormat, dest);
            break;
        }
        default:
            // Counted, then the letter itself is read as format text.
            --f;
            break;
        }
        // A stopped conversion is not counted and ends the scan; the count so far is returned.
        if (stop)
            break;
        if (!suppress)
            ++count;
    }
    va_end(ap);
    return count;
}

int CharStr_Scan(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
                 const void *input, const void *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = CharStr_ScanV(textFormat, wideFunction, narrowArgFormat, wideArgFormat, input, format, args);
    va_end(args);
    return result;
}

int CharStr_CountBlanks(const uint32_t *codes)
{
    int n = 0;
    while (IsBlank(codes[n]))
        ++n;
    return n;
}

// ---- helpers ----

// Reads an integer in the radix of the letter; false when no digit was found (nothing is
// then stored and the scan stops).
static bool CharStr_ScanInteger(const uint32_t *&in, int width, uint32_t letter, uint64_t *value)
{
    // left counts the input characters the width still allows. The sign uses one, so width 1 with
    // input "-5" fails.
    int left = width < 0 ? INT32_MAX : width;
    bool negative = false;
    if (*in == '-')
    {
        negative = true;
        ++in;
        if (--left == 0)
            return false;
    }
    int radix = 10;
    if (letter == 'o' || letter == 'O')
        radix = 8;
    else if (letter == 'x' || letter == 'X')
        radix = 16;
    else if (letter == 'i' || letter == 'I')
    {
        // For 'i' the prefix picks the radix: "0x1f" reads 31 in hexadecimal, and "017" reads 15
        // in octal. After a leading 0, anything other than 'x' or an octal digit fails.
        if (*in == '0')
        {
            ++in;
            --left;
            if (left > 0 && *in == 'x')
            {
                ++in;
                --left;
                radix = 16;
            }
            else if (left == 0 || DigitValue(*in, 8) < 0)
                return false;
            else
                radix = 8;
        }
    }
    uint64_t sum = 0;
    int digits = 0;
    // At most ScanDigitsMax digits are read; larger values wrap modulo 2^64.
    while (digits < ScanDigitsMax && left > 0)
    {
        const int d = DigitValue(*in, radix);
        if (d < 0)
            break;
        sum = sum * uint64_t(radix) + uint64_t(d);
        ++in;
        ++digits;
        --left;
    }
    // No digit fails, even after a consumed sign or "0x". A negative value is kept in two's
    // complement: "-5" becomes 2^64 - 5, which a 32-bit store turns back into -5.
    if (digits == 0)
        return false;
    *value = negative ? 0 - sum : sum;
    return true;
}

static bool CharStr_ScanFloat(const uint32_t *&in, int width, double *value)
{
    int left = width < 0 ? INT32_MAX : width;
    bool negative = false;
    // Only '-' is taken as a sign.
    if (*in == '-' && left > 0)
    {
        negative = true;
        ++in;
        --left;
    }
    // Integer digits are kept and summed from the last one. Fraction digits are summed as they
    // come, with weights 0.1, 0.01 and so on.
    uint32_t intDigits[ScanDigitsMax];
    int intCount = 0, fracCount = 0, expCount = 0;
    double fraction = 0.0, weight = 0.1;
    int exponent = 0;
    bool expNegative = false;
    while (left > 0 && intCount < ScanDigitsMax && *in >= '0' && *in <= '9')
    {
        intDigits[intCount++] = *in++ - '0';
        --left;
    }
    if (left > 0 && *in == '.')
    {
        ++in;
        --left;
        while (left > 0 && fracCount < ScanDigitsMax && *in >= '0' && *in <= '9')
        {
            fraction += double(*in++ - '0') * weight;
            weight /= 10.0;
            ++fracCount;
            --left;
        }
    }
    // At least one digit is needed before or after the point, so "." alone fails.
    if (intCount == 0 && fracCount == 0)
        return false;
    // An 'e' is consumed even with no digits after it, which leaves the exponent at 0.
    if (left > 0 && (*in == 'e' || *in == 'E'))
    {
        ++in;
        --left;
        if (left > 0 && (*in == '+' || *in == '-'))
        {
            expNegative = *in == '-';
            ++in;
            --left;
        }
        while (left > 0 && expCount < ScanDigitsMax && *in >= '0' && *in <= '9')
        {
            exponent = exponent * 10 + int(*in++ - '0');
            if (exponent > 100000)
                exponent = 100000;  // far beyond any double; keeps the power loop short
            ++expCount;
            --left;
        }
    }
    double integer = 0.0, place = 1.0;
    for (int i = intCount - 1; i >= 0; --i)
    {
        integer += double(intDigits[i]) * place;
        place *= 10.0;
    }
    double result = integer + fraction;
    // The exponent is applied one power of ten at a time: "1.5e2" gives 1.5 * 10 * 10 = 150. The
    // loop stops once the value is 0.
    for (int i = 0; i < exponent && result != 0.0; ++i)
        result = expNegative ? result / 10.0 : result * 10.0;
    *value = negative ? -result : result;
    return true;
}

}  // namespace Nimbal
