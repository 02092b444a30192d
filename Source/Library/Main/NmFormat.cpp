// Formatted output. Floating texts are made from the exact decimal value of the double
// (a double is a binary fraction, so big-integer arithmetic gives every digit) and rounded
// once at the last printed digit, an exact half staying down, as the classic texts do.
#include "NmFormat.h"

#include "NmCRuntime.h"
#include "NmMemory.h"

#include <climits>
#include <cstring>

namespace Nimbal {

namespace {

// A format whose unit count reaches this limit is first measured with CharCode_ToCodePoints, and
// it is heap-allocated only when its code points need more bytes than this local array holds.
constexpr int FormatLocalCodes = 1024;     // 4,096-byte code-point copy of the format
// A %s or %S argument whose converted byte size is larger than this goes to NM_ALLOC and is freed
// once its field is written.
constexpr int FormatLocalString = 512;     // converted "%s" argument
// FloatText::Put drops characters past its room, so the head is sized for the longest fixed text
// of a finite double; zeros that only a large precision asks for go to FloatText::Zeros and take
// no space here.
constexpr int FloatHeadMax = 1600;         // 309 integer digits, '.', 1,074 fraction digits, slack
constexpr int FloatDigitsMax = 800;        // exact significant digits of any double (767 at most)
// This is also the largest precision CharStr_FloatDigitsFixedFast accepts; its table of powers of
// 5 has one more entry than this, starting at 5^0.
constexpr int FloatFastPrecisionMax = 27;  // 5^27 is the largest power of 5 below 2^64
// The fast path's rounded value fits 64 bits, at most 20 digits, and is padded to at most
// precision + 1 digits, so with the point the head stays well inside this room.
constexpr int FloatFastHeadMax = 64;       // 20 integer digits, '.', 27 fraction digits

// The text of a number: head, then `Zeros` '0' characters, then tail. Long precisions
// only ever add zeros beyond the exact digits, so no buffer grows with the precision. The
// head lives in the caller's buffer: a small one on the stack for the fast fixed path, a
// large per-thread one for the exact path.
struct FloatText
{
    // Caller-owned storage; FloatText neither allocates nor frees it.
    char *Head;
    int HeadRoom;
    int HeadLength;
    // This is 64-bit because a precision near INT_MAX asks for that many zeros; FormatOutput::Fill
    // writes them in one call and CharStr_FloatFixedText expands them with one memset.
    int64_t Zeros;
    // Holds the exponent part that CharStr_PutExponent writes (letter, sign and digits); PutTail
    // drops any character past 16.
    char Tail[16];
    int TailLength;

    FloatText(char *head, int headRoom) : Head(head), HeadRoom(headRoom), HeadLength(0), Zeros(0), TailLength(0) {}
    // Characters past HeadRoom are discarded rather than written, so HeadLength never exceeds
    // HeadRoom.
    void Put(char c) { if (HeadLength < HeadRoom) Head[HeadLength++] = c; }
    void PutTail(char c) { if (TailLength < int(sizeof(Tail))) Tail[TailLength++] = c; }
    // The full text length: CharStr_PutFloatField derives its padding from it and
    // CharStr_FloatFixedText checks it against the caller's room.
    int64_t Length() const { return HeadLength + Zeros + TailLength; }
};

// Exact decimal digits of a magnitude: value = 0.D1D2...Dn x 10^PointPos, no leading or
// trailing zero digits; Length 0 is the value zero.
struct DecimalDigits
{
    // ASCII digits, most significant first; only the first Length of them are meaningful.
    char D[FloatDigitsMax];
    int Length;
    // Example: the exact value 12.5 is D "125", Length 3, PointPos 2; 0.0625 is D "625", PointPos
    // -1.
    int PointPos;

    // Indices before the first digit or past Length read as '0', so callers walk integer places
    // and fraction places past the exact digits without bounds checks.
    char At(int index) const { return index >= 0 && index < Length ? D[index] : '0'; }
};

// Bytes that a code below 0x80 takes in the text format when it is written as itself: 1 in
// every single-byte-unit format, 2 in little-endian UTF-16; 0 where no such shortcut holds.
int AsciiUnitOf(CHAR_FORMAT format)
{
    // Any other format whose unit size is not 1 gives 0, which sends every code in WriteCode and
    // FormatOutput through CharCode_WriteChar.
    return format == CHAR_FORMAT_UTF16LE ? 2 : CharCode_UnitSize(format) == 1 ? 1 : 0;
}

// Writes one code as CharCode_WriteChar does, the ASCII codes that nearly every text is made of
// without its dispatch. Returns the bytes written, 0 when the code does not fit.
inline int WriteCode(uint32_t code, CHAR_FORMAT format, int asciiUnit, uint8_t *dest, uint64_t room)
{
    // The shortcut needs the whole ASCII unit to fit in room; otherwise the code falls through to
    // CharCode_WriteChar, which reports whether it fits.
    if (code < 0x80 && asciiUnit != 0 && room >= uint64_t(asciiUnit))
    {
        dest[0] = uint8_t(code);
        // The high byte of a little-endian UTF-16 unit for a code below 0x80 is zero.
        if (asciiUnit == 2)
            dest[1] = 0;
        return asciiUnit;
    }
    return CharCode_WriteChar(code, format, dest, room);
}

// A cursor over one field's output: Room excludes the terminator reserve set by
// CharStr_MakeOutput, Written counts the bytes put, and Full latches on the first code that does
// not fit so that every later Put, Fill or PutAscii writes nothing.
struct FormatOutput
{
    uint8_t *Pos;
    uint64_t Room;  // bytes left before the terminator's reserve
    CHAR_FORMAT Format;
    int AsciiUnit;
    uint64_t Written;
    bool Full;

    void Put(uint32_t code)
    {
        if (Full)
            return;
        const int n = WriteCode(code, Format, AsciiUnit, Pos, Room);
        // Once one code fails, output stops for the rest of the field even if a shorter code later
        // would fit, so the text is cut at a single point.
        if (n == 0)
        {
            Full = true;
            return;
        }
        Advance(uint64_t(n));
    }
    // The runs below write whole when they fit in a single-byte-unit format, else character by
    // character with the same result.
    void Fill(uint32_t code, int64_t count)
    {
        // memset needs single-byte units, a code below 0x80 and the whole run inside Room; a
        // longer run takes the per-character loop, which writes what fits and then latches Full.
        if (code < 0x80 && AsciiUnit == 1 && !Full && count > 0 && uint64_t(count) <= Room)
        {
            std::memset(Pos, int(code), size_t(count));
            Advance(uint64_t(count));
            return;
        }
        for (int64_t i = 0; i < count && !Full; ++i)
            Put(code);
    }
    // text holds ASCII characters only.
    void PutAscii(const char *text, int64_t length)
    {
        // As with Fill, a run that does not fit whole goes character by character, so the bytes
        // that fit are still written before Full is set.
        if (AsciiUnit == 1 && !Full && uint64_t(length) <= Room)
        {
            std::memcpy(Pos, text, size_t(length));
            Advance(uint64_t(length));
            return;
        }
        for (int64_t i = 0; i < length && !Full; ++i)
            Put(uint8_t(text[i]));
    }
    // Head, zeros and tail go out in that order, so a precision of millions of zeros costs one
    // Fill instead of a buffer of that size.
    void PutText(const FloatText &text)
    {
        PutAscii(text.Head, text.HeadLength);
        Fill('0', text.Zeros);
        PutAscii(text.Tail, text.TailLength);
    }
    // Callers keep bytes within Room; Room is unsigned and is only reduced here.
    void Advance(uint64_t bytes)
    {
        Pos += bytes;
        Room -= bytes;
        Written += bytes;
    }
};

}  // namespace

// The helpers below are file-local and defined after the public calls.
static int CharStr_UnitsBounded(const void *str, int unit, int limit);
static int CharStr_TerminatorSize(CHAR_FORMAT format);
static uint64_t CharStr_PutFloatField(FormatOutput &o, const FloatText &text, char sign, const CharStrFormatFlags &flags,
                                      int width);
static bool CharStr_FloatDigitsFixedFast(FloatText &text, double magnitude, int precision, bool alternate);
static void CharStr_ExactDigits(double magnitude, DecimalDigits &out);
static void CharStr_RoundDigits(DecimalDigits &digits, int keep);
static void CharStr_FormatNanInf(FloatText &text, bool isNan, int precision, bool zeroFill, bool alternate);
static void CharStr_FloatDigitsFixed(FloatText &text, DecimalDigits &digits, int precision, bool alternate);
static void CharStr_FloatDigitsExp(FloatText &text, DecimalDigits &digits, int precision, bool alternate,
                                   bool upper);
static void CharStr_FloatDigitsGeneral(FloatText &text, DecimalDigits &digits, int precision, bool alternate,
                                       bool upper);
static void CharStr_FloatDigitsHex(FloatText &text, double magnitude, int precision, bool alternate, bool upper);
static void CharStr_PutExponent(FloatText &text, char letter, int exponent, int minDigits);
static void CharStr_PutScientific(FloatText &text, const DecimalDigits &digits, int64_t fraction,
                                  bool alternate, bool upper, int exponent);

// ---- public calls ----

int CharStr_FormatCore(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat,
                       CHAR_FORMAT wideArgFormat, void *buffer, uint64_t capacity, const void *format,
                       va_list args)
{
    const int unit = CharCode_UnitSize(textFormat);
    const int term = CharStr_TerminatorSize(textFormat);
    // A format with no unit size, or whose terminator takes no bytes, returns 0 without writing
    // anything, not even a terminator.
    if (unit < 0 || term == 0)
        return 0;
    // capacity counts units; clamping it at UINT64_MAX / 4 keeps the product with a unit size of
    // up to 4 bytes from overflowing.
    const uint64_t roomBytes = capacity > (UINT64_MAX / 4) ? UINT64_MAX / 4 : capacity * unit;
    // At least the terminator must fit; otherwise 0 is returned and the buffer is untouched.
    if (roomBytes < uint64_t(term))
        return 0;

    uint32_t localCodes[FormatLocalCodes];
    uint32_t *codes = localCodes;
    // A format of fewer units than the local copy holds has fewer characters too: it is
    // converted once, with no measuring pass.
    if (CharStr_UnitsBounded(format, unit, FormatLocalCodes) >= FormatLocalCodes)
    {
        // Called with no destination, its result is compared below against the local array's byte
        // size to choose between the array and an allocation.
        const int codeBytes = CharCode_ToCodePoints(format, textFormat, nullptr);
        if (codeBytes > int(sizeof(localCodes)))
        {
            codes = static_cast<uint32_t *>(NM_ALLOC(uint64_t(codeBytes)));
            // Allocation failure returns -1 before anything, terminator included, is written.
            if (codes == nullptr)
                return -1;
        }
    }
    // The walk below stops at the first 0 code of this copy.
    CharCode_ToCodePoints(format, textFormat, codes);

    va_list ap;
    // The walk reads a copy of args, ended by va_end(ap) below, so the caller's va_list is not
    // advanced by this call.
    va_copy(ap, args);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint64_t used = 0;
    // A narrow function reads narrow arguments for %s and %c and wide ones for %S and %C; a wide
    // function swaps the two.
    const CHAR_FORMAT argFormat = wideFunction ? wideArgFormat : narrowArgFormat;
    const CHAR_FORMAT otherFormat = wideFunction ? narrowArgFormat : wideArgFormat;

    const int asciiUnit = AsciiUnitOf(textFormat);
    const uint32_t *c = codes;
    while (*c != 0)
    {
        // Ordinary text and a doubled '%' are written as one code; for "%%" one '%' is written and
        // both codes are skipped.
        if (*c != '%' || c[1] == '%')
        {
            // The room passed excludes the terminator's reserve, so the terminator written at the
            // end still fits.
            const int n = WriteCode(*c, textFormat, asciiUnit, out + used, roomBytes - used - term);
            // When a literal code no longer fits, formatting stops altogether; the text so far
            // stays and is terminated.
            if (n == 0)
                break;
            used += n;
            c += *c == '%' ? 2 : 1;
            continue;
        }

        // A conversion: flags, width, precision, size and letter.
        const uint32_t *field = c + 1;
        CharStrFormatFlags flags = {};
        int width = -1, precision = -1;
        bool seenWidth = false, seenDot = false, seenPrecision = false, seenLength = false, dropped = false;
        enum { LenNone, LenH, LenL, LenLL, LenW, LenI, LenI32, LenI64 } length = LenNone;
        uint32_t conversion = 0;
        while (*field != 0 && conversion == 0 && !dropped)
        {
            const uint32_t ch = *field;
            // '0' is a flag only before any width, dot or size, and a digit after them; any flag
            // after a width, dot or size drops the conversion.
            if (ch == '-' || ch == '+' || ch == ' ' || ch == '#' || (ch == '0' && !seenWidth && !seenDot && !seenLength))
            {
                if (seenWidth || seenDot || seenLength)
                {
                    dropped = true;
                    break;
                }
                if (ch == '-') flags.Left = 1;
                if (ch == '+') flags.Plus = 1;
                if (ch == ' ') flags.Space = 1;
                if (ch == '#') flags.Alternate = 1;
                if (ch == '0') flags.ZeroPad = 1;
                ++field;
            }
            else if ((ch >= '0' && ch <= '9') || ch == '*')
            {
                // Digits or '*' are taken once as the width and once after '.' as the precision; a
                // second width, a number after a size letter, or a second precision drops the
                // conversion.
                if (seenLength || (seenWidth && !seenDot) || seenPrecision)
                {
                    dropped = true;
                    break;
                }
                int value;
                if (ch == '*')
                {
                    // '*' reads an int argument in place; a negative value leaves the width or
                    // precision at -1, unset.
                    value = va_arg(ap, int);
                    ++field;
                }
                else
                {
                    int digits;
                    // CharStr_ParseDecimal saturates at INT_MAX and reports how many digits it
                    // read, which moves field past them.
                    value = CharStr_ParseDecimal(field, &digits);
                    field += digits;
                }
                if (seenDot)
                {
                    precision = value < 0 ? -1 : value;
                    seenPrecision = true;
                }
                else
                {
                    width = value < 0 ? -1 : value;
                    seenWidth = true;
                }
            }
            else if (ch == '.')
            {
                if (seenDot || seenLength)
                {
                    dropped = true;
                    break;
                }
                seenDot = true;
                // A bare '.' sets precision 0, so "%.f" prints no fraction digits.
                precision = 0;
                ++field;
            }
            else if (ch == 'h' || ch == 'l' || ch == 'w' || ch == 'I')
            {
                seenLength = true;
                ++field;
                if (ch == 'h')
                    length = LenH;
                else if (ch == 'w')
                    length = LenW;
                else if (ch == 'l')
                {
                    length = LenL;
                    if (*field == 'l')
                    {
                        length = LenLL;
                        ++field;
                    }
                }
                else if (field[0] == '6' && field[1] == '4')
                {
                    length = LenI64;
                    field += 2;
                }
                else if (field[0] == '3' && field[1] == '2')
                {
                    length = LenI32;
                    field += 2;
                }
                else
                    length = LenI;
            }
            else if (ch == 'Z' || ch == 'n')
            {
                // 'Z' drops the conversion, 'n' writes nothing: both are consumed.
                conversion = ch;
                ++field;
            }
            else if (ch < 128 && std::strchr("cCsSdiouxXpeEfgGaA", int(ch)) != nullptr)
            {
                conversion = ch;
                ++field;
            }
            else
                dropped = true;
        }
        // Example: in "%5q" the '%' and the width are consumed and the walk resumes at 'q', so
        // only "q" is printed.
        if (dropped || conversion == 0)
        {
            // The walk resumes at the offending character as ordinary text; a '%' at the
            // very end writes nothing.
            c = field;
            continue;
        }
        c = field;
        // Neither of these reads an argument, so later conversions see the arguments that follow.
        if (conversion == 'Z' || conversion == 'n')
            continue;

        uint8_t *fieldOut = out + used;
        // Each field writer gets the room left including the terminator's bytes and reserves them
        // itself through CharStr_MakeOutput.
        const uint64_t fieldRoom = roomBytes - used;
        uint64_t n = 0;
        switch (conversion)
        {
        case 'c':
        case 'C': {
            const CHAR_FORMAT from = conversion == 'c' ? argFormat : otherFormat;
            // The character is read as a 64-bit slot and masked to the source format's unit size,
            // 8 bits for one-byte units and 16 for two-byte ones.
            const uint64_t slot = uint64_t(va_arg(ap, unsigned long long));
            const int fromUnit = CharCode_UnitSize(from);
            uint32_t code = fromUnit == 1 ? uint32_t(slot & 0xFF) : fromUnit == 2 ? uint32_t(slot & 0xFFFF) : uint32_t(slot);
            if (from != textFormat)
                code = CharCode_ConvertChar(code, from, textFormat);
            n = CharStr_FormatCharField(fieldOut, fieldRoom, textFormat, code, flags, width);
            break;
        }
        case 's':
        case 'S': {
            const CHAR_FORMAT from = conversion == 's' ? argFormat : otherFormat;
            const void *str = va_arg(ap, const void *);
            // A null string pointer writes nothing, not even its width padding.
            if (str == nullptr)
                break;
            if (from == textFormat)
            {
                n = CharStr_FormatStringField(fieldOut, fieldRoom, textFormat, str, flags, width, precision);
                break;
            }
            uint8_t local[FormatLocalString];
            // The first call has no destination and gives the byte size needed; a size of 0 or
            // less drops the field.
            const int need = CharCode_ConvertString(str, -1, from, nullptr, 0, textFormat);
            if (need <= 0)
                break;
            uint8_t *converted = local;
            if (need > int(sizeof(local)))
            {
                converted = static_cast<uint8_t *>(NM_ALLOC(uint64_t(need)));
                if (converted == nullptr)
                    break;
            }
            CharCode_ConvertString(str, -1, from, converted, uint64_t(need), textFormat);
            // Width and precision count units of the text format after conversion, not units of
            // the argument.
            n = CharStr_FormatStringField(fieldOut, fieldRoom, textFormat, converted, flags, width, precision);
            if (converted != local)
                NM_FREE(converted);
            break;
        }
        case 'd':
        case 'i': {
            int64_t value;
            // %hd keeps the low 16 bits of the promoted int and sign-extends them: 40000 prints as
            // -25536.
            if (length == LenH)
                value = int16_t(va_arg(ap, int));
            else if (length == LenLL || length == LenI64)
                value = va_arg(ap, long long);
            else
                value = va_arg(ap, int);
            // Negating in unsigned arithmetic gives INT64_MIN its magnitude 9223372036854775808,
            // which int64_t negation cannot hold.
            const uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
            n = CharStr_FormatInteger(fieldOut, fieldRoom, textFormat, magnitude, value < 0, 1, 10, flags, width,
                                      precision, 0);
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            uint64_t value;
            if (length == LenH)
                value = uint16_t(va_arg(ap, unsigned int));
            else if (length == LenLL || length == LenI || length == LenI64)
                value = va_arg(ap, unsigned long long);
            else
                value = va_arg(ap, unsigned int);
            const int radix = conversion == 'o' ? 8 : conversion == 'u' ? 10 : 16;
            n = CharStr_FormatInteger(fieldOut, fieldRoom, textFormat, value, 0, 0, radix, flags, width, precision,
                                      conversion == 'X');
            break;
        }
        case 'p': {
            const uint64_t value = uint64_t(reinterpret_cast<uintptr_t>(va_arg(ap, void *)));
            // %p prints 16 uppercase hex digits, zero-filled by the fixed precision of 16, and '#'
            // adds "0X".
            n = CharStr_FormatInteger(fieldOut, fieldRoom, textFormat, value, 0, 0, 16, flags, width, 16, 1);
            break;
        }
        default: {  // e E f g G a A
            // Only e, E, f, g, G, a and A reach this case, as the letter set above admits no
            // other.
            const double value = va_arg(ap, double);
            n = CharStr_FormatFloat(fieldOut, fieldRoom, textFormat, value, conversion, flags, width, precision);
            break;
        }
        }
        used += n;
        // Formatting stops once the room before the terminator's reserve is used up; no field
        // writer writes into that reserve.
        if (roomBytes - used <= uint64_t(term))
            break;
    }
    va_end(ap);

    // Every write above leaves term bytes free, so the terminator fits here.
    CharCode_WriteChar(0, textFormat, out + used, term);
    if (codes != localCodes)
        NM_FREE(codes);
    // The count excludes the terminator and is in units: 10 bytes of UTF-16LE text return 5.
    return int(used / unit);
}

// capacity is in units of the text format and bounds the output, terminator included.
int CharStr_FormatN(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat,
                    CHAR_FORMAT wideArgFormat, void *buffer, uint64_t capacity, const void *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result =
        CharStr_FormatCore(textFormat, wideFunction, narrowArgFormat, wideArgFormat, buffer, capacity, format, args);
    va_end(args);
    return result;
}

// No capacity is given, so 0x7FFFFFFF units are assumed and the buffer must hold the whole text.
int CharStr_Format(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat,
                   CHAR_FORMAT wideArgFormat, void *buffer, const void *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = CharStr_FormatCore(textFormat, wideFunction, narrowArgFormat, wideArgFormat, buffer,
                                          0x7FFFFFFF, format, args);
    va_end(args);
    return result;
}

int CharStr_FormatV(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat,
                    CHAR_FORMAT wideArgFormat, void *buffer, const void *format, va_list args)
{
    return CharStr_FormatCore(textFormat, wideFunction, narrowArgFormat, wideArgFormat, buffer, 0x7FFFFFFF, format,
                              args);
}

// Reserves the terminator's bytes from room; when room is no larger than the terminator the
// field's room is 0, so no code fits and Full latches on the first write.
static FormatOutput CharStr_MakeOutput(void *out, uint64_t room, CHAR_FORMAT textFormat)
{
    const uint64_t term = uint64_t(CharStr_TerminatorSize(textFormat));
    return FormatOutput{static_cast<uint8_t *>(out), room > term ? room - term : 0, textFormat, AsciiUnitOf(textFormat), 0,
                        false};
}

uint64_t CharStr_FormatCharField(void *out, uint64_t room, CHAR_FORMAT textFormat, uint32_t code,
                                 const CharStrFormatFlags &flags, int width)
{
    FormatOutput o = CharStr_MakeOutput(out, room, textFormat);
    // A character the text format cannot hold is dropped; its field keeps its width.
    const int64_t padding = width > 1 ? width - 1 : 0;
    // Left alignment writes the character, then spaces; otherwise the '0' flag pads with zeros
    // before it. A code of 0 writes no character but keeps the padding: "%3c" of 0 gives two
    // spaces.
    if (flags.Left)
    {
        if (code != 0) o.Put(code);
        o.Fill(' ', padding);
    }
    else
    {
        o.Fill(flags.ZeroPad ? '0' : ' ', padding);
        if (code != 0) o.Put(code);
    }
    return o.Written;
}

uint64_t CharStr_FormatStringField(void *out, uint64_t room, CHAR_FORMAT textFormat, const void *str,
                                   const CharStrFormatFlags &flags, int width, int precision)
{
    FormatOutput o = CharStr_MakeOutput(out, room, textFormat);
    const int unit = CharCode_UnitSize(textFormat);
    if (unit < 0)
        return 0;
    const uint8_t *s = static_cast<const uint8_t *>(str);
    // A precision bounds the units scanned, so a string is read no further than the precision even
    // if no terminator lies within it.
    const uint64_t limit = precision >= 0 ? uint64_t(precision) : UINT64_MAX;
    uint64_t length = 0;
    // The length is in code units of the text format; a unit whose bytes are all zero ends it.
    if (unit == 1)
        length = MemByteStrLength(static_cast<const char *>(str), limit);
    else
    {
        for (; length < limit; ++length)
        {
            bool zero = true;
            for (int i = 0; i < unit; ++i)
                zero = zero && s[length * unit + i] == 0;
            if (zero)
                break;
        }
    }
    // Width is compared with the unit count: "%5s" of "ab" adds three spaces, and a UTF-16
    // surrogate pair counts as two units.
    const int64_t padding = width > int64_t(length) ? width - int64_t(length) : 0;
    auto copyUnits = [&] {
        // Raw units, as many whole ones as fit: a precision may cut a character of several
        // units, as the width counts units.
        const uint64_t fit = o.Room / uint64_t(unit);
        const uint64_t units = length < fit ? length : fit;
        std::memcpy(o.Pos, s, units * unit);
        o.Advance(units * unit);
        // Full latches only when less than one unit remains, so padding after a complete copy can
        // still be written.
        if (o.Room < uint64_t(unit))
            o.Full = true;
    };
    if (flags.Left)
    {
        copyUnits();
        o.Fill(' ', padding);
    }
    else
    {
        // The '0' flag pads strings with zeros too when they are not left aligned.
        o.Fill(flags.ZeroPad ? '0' : ' ', padding);
        copyUnits();
    }
    return o.Written;
}

// Digits of a magnitude, least significant first (none for 0). The radix is a constant here, so
// each step is a multiplication or a shift instead of a 64-bit division.
template <uint32_t Radix>
static int CharStr_IntegerDigits(uint64_t magnitude, const char *digitChars, char *digits)
{
    // A 64-bit magnitude gives at most 22 octal digits, within the 72-character buffers of
    // CharStr_FormatInteger.
    int count = 0;
    for (; magnitude != 0; magnitude /= Radix)
        digits[count++] = digitChars[UInt64ModU32(magnitude, Radix)];
    return count;
}

uint64_t CharStr_FormatInteger(void *out, uint64_t room, CHAR_FORMAT textFormat, uint64_t magnitude,
                               int negative, int isSigned, int radix, const CharStrFormatFlags &flags, int width,
                               int precision, int upperCase)
{
    FormatOutput o = CharStr_MakeOutput(out, room, textFormat);
    // A precision turns the '0' flag off, and '-' overrides it.
    const bool zeroPad = flags.ZeroPad && !flags.Left && precision < 0;
    // With no precision at least one digit is required, so a zero magnitude gets its '0' from the
    // precision zeros below.
    const int p = precision < 0 ? 1 : precision;

    char sign = 0;
    if (isSigned && radix == 10)
        sign = negative ? '-' : flags.Plus ? '+' : flags.Space ? ' ' : 0;
    const char *prefix = "";
    // '#' adds "0" for octal even when the digits already begin with 0: "%#o" of 8 gives "010".
    if (flags.Alternate)
        prefix = radix == 8 ? "0" : radix == 16 ? (upperCase ? "0X" : "0x") : "";
    const int prefixLength = int(std::strlen(prefix));

    const char *digitChars = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[72];
    int count = radix == 10 ? CharStr_IntegerDigits<10>(magnitude, digitChars, digits)
                : radix == 16 ? CharStr_IntegerDigits<16>(magnitude, digitChars, digits)
                              : CharStr_IntegerDigits<8>(magnitude, digitChars, digits);
    // The digit loop gives no digits for zero; with precision 0 this adds one '0', so "%.0d" of 0
    // still prints "0".
    if (magnitude == 0 && p == 0)
        digits[count++] = '0';
    char forward[72];
    for (int i = 0; i < count; ++i)
        forward[i] = digits[count - 1 - i];

    const int64_t precisionZeros = p > count ? int64_t(p) - count : 0;
    // Padding is what the width leaves after sign, prefix, precision zeros and digits; a negative
    // result makes Fill write nothing. Example: "%8.3d" of -5 has 2 precision zeros and 1 digit,
    // so padding 4 gives "    -005".
    const int64_t padding = int64_t(width) - precisionZeros - (sign ? 1 : 0) - prefixLength - count;
    // Zero padding goes after the sign and prefix: "%#06x" of 255 gives "0x00ff".
    auto body = [&](bool withPaddingZeros) {
        if (sign) o.Put(uint8_t(sign));
        o.PutAscii(prefix, prefixLength);
        if (withPaddingZeros) o.Fill('0', padding);
        o.Fill('0', precisionZeros);
        o.PutAscii(forward, count);
    };
    if (flags.Left)
    {
        body(false);
        o.Fill(' ', padding);
    }
    else if (zeroPad)
        body(true);
    else
    {
        o.Fill(' ', padding);
        body(false);
    }
    return o.Written;
}

uint64_t CharStr_FormatFloat(void *out, uint64_t room, CHAR_FORMAT textFormat, double value, uint32_t conversion,
                             const CharStrFormatFlags &flags, int width, int precision)
{
    FormatOutput o = CharStr_MakeOutput(out, room, textFormat);
    const int cls = ClassifyDouble(value);
    const bool isNan = (cls & 0x0003) != 0;
    const bool isInf = (cls & 0x0204) != 0;
    // A NaN never takes a '-' sign, and -0.0 is not below 0, so it prints without one.
    const bool negative = isNan ? false : isInf ? (cls & 0x0004) != 0 : value < 0;
    const double magnitude = negative ? -value : value;
    const bool upper = conversion == 'E' || conversion == 'G' || conversion == 'A';
    const bool alternate = flags.Alternate != 0;
    const char sign = negative ? '-' : flags.Plus ? '+' : flags.Space ? ' ' : 0;

    // Only %f of a finite value tries the fast path; when it declines, the exact path below writes
    // the same text.
    if (conversion == 'f' && !isNan && !isInf)
    {
        char quickHead[FloatFastHeadMax];
        FloatText quick(quickHead, FloatFastHeadMax);
        if (CharStr_FloatDigitsFixedFast(quick, magnitude, precision < 0 ? 6 : precision, alternate))
            return CharStr_PutFloatField(o, quick, sign, flags, width);
    }

    // The exact texts are large: keep them off small thread stacks.
    static thread_local char exactHead[FloatHeadMax];
    // Being thread_local, these buffers are shared by every call on one thread, so each FloatText
    // built on them is written out before the next formatting call on that thread.
    static thread_local DecimalDigits digits;
    FloatText text(exactHead, FloatHeadMax);
    if (isNan || isInf)
    {
        switch (conversion)
        {
        case 'f':
            // With zeroFill the text is padded with zeros up to the precision, as fraction digits
            // would be.
            CharStr_FormatNanInf(text, isNan, precision < 0 ? 6 : precision, true, alternate);
            break;
        case 'e':
        case 'E':
            CharStr_FormatNanInf(text, isNan, precision < 0 ? 6 : precision, true, alternate);
            // %e of an infinity or NaN adds a zero exponent of three digits, "e+000".
            CharStr_PutExponent(text, upper ? 'E' : 'e', 0, 3);
            break;
        case 'g':
        case 'G':
            // For %g the precision counts significant digits, so one fewer goes after the point,
            // and no zeros are added.
            CharStr_FormatNanInf(text, isNan, precision < 0 ? 5 : precision == 0 ? 0 : precision - 1, false,
                                 alternate);
            break;
        default:  // a, A
            // %a prints "0x" before the text and a one-digit zero exponent after it.
            text.Put('0');
            text.Put('x');
            CharStr_FormatNanInf(text, isNan, precision < 0 ? 6 : precision, true, alternate);
            CharStr_PutExponent(text, upper ? 'P' : 'p', 0, 1);
            break;
        }
    }
    else
    {
        switch (conversion)
        {
        case 'f':
            CharStr_ExactDigits(magnitude, digits);
            CharStr_FloatDigitsFixed(text, digits, precision < 0 ? 6 : precision, alternate);
            break;
        case 'e':
        case 'E':
            CharStr_ExactDigits(magnitude, digits);
            CharStr_FloatDigitsExp(text, digits, precision < 0 ? 6 : precision, alternate, upper);
            break;
        case 'g':
        case 'G':
            CharStr_ExactDigits(magnitude, digits);
            // %g with precision 0 counts as one significant digit.
            CharStr_FloatDigitsGeneral(text, digits, precision < 0 ? 6 : precision == 0 ? 1 : precision, alternate,
                                       upper);
            break;
        default:
            CharStr_FloatDigitsHex(text, magnitude, precision < 0 ? 6 : precision, alternate, upper);
            break;
        }
    }
    return CharStr_PutFloatField(o, text, sign, flags, width);
}

int CharStr_FloatFixedText(char *buffer, uint64_t room, double magnitude, int precision, int alternate, int path)
{
    char quickHead[FloatFastHeadMax];
    FloatText quick(quickHead, FloatFastHeadMax);
    static thread_local char exactHead[FloatHeadMax];
    static thread_local DecimalDigits digits;
    FloatText exact(exactHead, FloatHeadMax);
    FloatText *text = &quick;
    // Path 1 allows only the fast path and returns -1 when it declines, path 2 forces the exact
    // path, and any other value tries the fast path first.
    if (path == 2 || !CharStr_FloatDigitsFixedFast(quick, magnitude, precision, alternate != 0))
    {
        if (path == 1)
            return -1;
        CharStr_ExactDigits(magnitude, digits);
        CharStr_FloatDigitsFixed(exact, digits, precision, alternate != 0);
        text = &exact;
    }
    // The text and its terminator must both fit in room; otherwise -1 is returned and nothing is
    // written.
    if (room == 0 || text->Length() >= int64_t(room))
        return -1;
    // Unlike FormatOutput, this writes ASCII bytes to a plain char buffer and expands Zeros with
    // one memset.
    std::memcpy(buffer, text->Head, size_t(text->HeadLength));
    std::memset(buffer + text->HeadLength, '0', size_t(text->Zeros));
    std::memcpy(buffer + text->HeadLength + text->Zeros, text->Tail, size_t(text->TailLength));
    buffer[text->Length()] = 0;
    return int(text->Length());
}

uint64_t CharStr_FillChar(void *out, uint64_t room, CHAR_FORMAT textFormat, uint32_t code, int64_t count)
{
    FormatOutput o = CharStr_MakeOutput(out, room, textFormat);
    o.Fill(code, count);
    return o.Written;
}

int CharStr_ParseDecimal(const uint32_t *codes, int *digitCount)
{
    int64_t value = 0;
    int count = 0;
    // Reading stops at the first non-digit or after 1024 digits; clamping at each step keeps value
    // * 10 + 9 inside int64_t, so "%99999999999d" reads a width of INT_MAX.
    while (count < 1024 && codes[count] >= '0' && codes[count] <= '9')
    {
        value = value * 10 + (codes[count] - '0');
        if (value > INT_MAX)
            value = INT_MAX;
        ++count;
    }
    if (digitCount != nullptr)
        *digitCount = count;
    return int(value);
}

// ---- helpers ----

// Code units before the terminator, at most limit.
static int CharStr_UnitsBounded(const void *str, int unit, int limit)
{
    // The result equals limit when no terminator lies within the first limit units, which
    // CharStr_FormatCore takes as the sign that the format must be measured.
    if (unit == 1)
        return int(MemByteStrLength(static_cast<const char *>(str), uint64_t(limit)));
    const uint8_t *p = static_cast<const uint8_t *>(str);
    int n = 0;
    for (; n < limit; ++n, p += unit)
    {
        bool zero = true;
        for (int i = 0; i < unit; ++i)
            zero = zero && p[i] == 0;
        if (zero)
            break;
    }
    return n;
}

static int CharStr_TerminatorSize(CHAR_FORMAT format)
{
    // CharStr_FormatCore treats a result of 0 as a format it cannot write to.
    return CharCode_WriteChar(0, format, nullptr, 16);
}

// Sign, padding and text of a floating field, in the order its flags ask for.
static uint64_t CharStr_PutFloatField(FormatOutput &o, const FloatText &text, char sign, const CharStrFormatFlags &flags,
                                      int width)
{
    // Example: "%08.2f" of -1.5 has text "1.50" of length 4 and a sign, so padding 3 gives
    // "-0001.50".
    const int64_t padding = int64_t(width) - (sign ? 1 : 0) - text.Length();
    if (flags.Left)
    {
        if (sign) o.Put(uint8_t(sign));
        o.PutText(text);
        o.Fill(' ', padding);
    }
    else if (flags.ZeroPad)
    {
        if (sign) o.Put(uint8_t(sign));
        o.Fill('0', padding);
        o.PutText(text);
    }
    else
    {
        o.Fill(' ', padding);
        if (sign) o.Put(uint8_t(sign));
        o.PutText(text);
    }
    return o.Written;
}

// The fixed text of the common cases in 64- and 128-bit integers: magnitude x 10^precision is
// mantissa x 5^precision x 2^(exponent + precision), an exact product for precisions up to 27,
// rounded once to an integer with an exact half staying down. That integer holds every printed
// digit, so the text is the one the big-number path writes. False (nothing written) when the
// precision is larger or the rounded value needs more than 64 bits.
static bool CharStr_FloatDigitsFixedFast(FloatText &text, double magnitude, int precision, bool alternate)
{
    static constexpr uint64_t powersOf5[FloatFastPrecisionMax + 1] = {
        1ull, 5ull, 25ull, 125ull, 625ull, 3125ull, 15625ull, 78125ull, 390625ull, 1953125ull, 9765625ull,
        48828125ull, 244140625ull, 1220703125ull, 6103515625ull, 30517578125ull, 152587890625ull,
        762939453125ull, 3814697265625ull, 19073486328125ull, 95367431640625ull, 476837158203125ull,
        2384185791015625ull, 11920928955078125ull, 59604644775390625ull, 298023223876953125ull,
        1490116119384765625ull, 7450580596923828125ull};
    if (precision < 0 || precision > FloatFastPrecisionMax)
        return false;
    uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof(bits));
    const int biased = int((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    // Normal values get the implicit leading bit; subnormals keep the raw mantissa with the
    // exponent of the smallest normal.
    if (biased != 0)
        mantissa |= uint64_t(1) << 52;
    // value x 10^precision = product x 2^-shift
    const unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * powersOf5[precision];
    // The value is mantissa x 2^(biased - 1075), or x 2^-1074 when subnormal; multiplying by
    // 10^precision = 5^precision x 2^precision takes precision off the shift. Example: 1.5 at
    // precision 1 has mantissa 3 x 2^51, biased 1023, shift 51, and product 15 x 2^51, giving 15.
    const int shift = (biased == 0 ? 1074 : 1075 - biased) - precision;
    uint64_t rounded;
    if (shift <= 0)
    {
        // A left shift is taken only when the shifted product still fits 64 bits; larger values go
        // to the exact path.
        if (-shift >= 64 || (product >> (64 + shift)) != 0)
            return false;
        rounded = uint64_t(product) << -shift;
    }
    else if (shift >= 128)
        rounded = 0;  // the product is below 2^117, so below a half
    else
    {
        const unsigned __int128 one = 1;
        unsigned __int128 whole = product >> shift;
        const unsigned __int128 rest = product & ((one << shift) - 1);
        // Only strictly more than half rounds up: 0.125 at precision 2 is exactly 12.5 and prints
        // "0.12".
        if (rest > (one << (shift - 1)))
            ++whole;
        // A carry can push the rounded value past 64 bits, which also sends it to the exact path.
        if ((whole >> 64) != 0)
            return false;
        rounded = uint64_t(whole);
    }

    // Digits of the rounded value, at least one before the point.
    char reversed[FloatFastPrecisionMax + 24];
    int count = 0;
    for (; rounded != 0; rounded /= 10)
        reversed[count++] = char('0' + rounded % 10);
    // Zeros are added so the integer part has at least one digit: the rounded value 5 at precision
    // 2 prints "0.05".
    while (count <= precision)
        reversed[count++] = '0';
    for (int i = count - 1; i >= precision; --i)
        text.Put(reversed[i]);
    // '#' keeps the point at precision 0.
    if (precision > 0 || alternate)
        text.Put('.');
    for (int i = precision - 1; i >= 0; --i)
        text.Put(reversed[i]);
    return true;
}

static void CharStr_ExactDigits(double magnitude, DecimalDigits &out)
{
    uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof(bits));
    const int biased = int((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    int exponent2 = biased == 0 ? -1074 : biased - 1075;
    if (biased != 0)
        mantissa |= uint64_t(1) << 52;
    out.Length = 0;
    out.PointPos = 0;
    if (mantissa == 0)
        return;
    // Trailing zero bits move into the exponent while it is negative, shrinking the power of 5
    // needed: 0.5 becomes mantissa 1 with exponent -1.
    while ((mantissa & 1) == 0 && exponent2 < 0)
    {
        mantissa >>= 1;
        ++exponent2;
    }

    // Big integer, 32-bit limbs, least significant first: mantissa x 2^e, or for a negative
    // e mantissa x 5^-e with the decimal point -e digits from the right.
    uint32_t limbs[96] = {uint32_t(mantissa), uint32_t(mantissa >> 32)};
    int count = limbs[1] != 0 ? 2 : 1;
    // Multiplies the limbs in place by a 32-bit factor, adding one limb when a carry remains.
    auto multiply = [&](uint32_t factor) {
        uint64_t carry = 0;
        for (int i = 0; i < count; ++i)
        {
            const uint64_t v = uint64_t(limbs[i]) * factor + carry;
            limbs[i] = uint32_t(v);
            carry = v >> 32;
        }
        if (carry != 0)
            limbs[count++] = uint32_t(carry);
    };
    if (exponent2 >= 0)
    {
        // Powers of two are applied up to 2^31 at a time so each factor fits 32 bits.
        for (int e = exponent2; e > 0; e -= 31)
            multiply(uint32_t(1) << (e < 31 ? e : 31));
    }
    else
    {
        // Powers of five go 13 at a time, as 5^13 is the largest that fits 32 bits.
        for (int e = -exponent2; e > 0; e -= 13)
        {
            uint32_t power = 1;
            for (int i = 0; i < (e < 13 ? e : 13); ++i)
                power *= 5;
            multiply(power);
        }
    }

    // To decimal, nine digits per division, least significant chunk first.
    char reversed[FloatDigitsMax + 16];
    int length = 0;
    while (count > 0)
    {
        uint64_t remainder = 0;
        for (int i = count - 1; i >= 0; --i)
        {
            // Long division by 10^9 from the most significant limb; the remainder is the next nine
            // decimal digits.
            const uint64_t v = remainder << 32 | limbs[i];
            limbs[i] = uint32_t(v / 1000000000u);
            remainder = v % 1000000000u;
        }
        while (count > 0 && limbs[count - 1] == 0)
            --count;
        // A chunk below the top gets all nine digits, leading zeros included; the top chunk stops
        // at its highest nonzero digit, so D has no leading zeros.
        for (int i = 0; i < 9 && (count > 0 || remainder != 0); ++i)
        {
            reversed[length++] = char('0' + remainder % 10);
            remainder /= 10;
        }
    }
    for (int i = 0; i < length; ++i)
        out.D[i] = reversed[length - 1 - i];
    out.Length = length;
    // With a negative exponent the integer is the value times 10^-exponent2, so the point sits
    // -exponent2 digits from the right: 0.5 gives D "5", PointPos 0.
    out.PointPos = exponent2 >= 0 ? length : length + exponent2;
    // Trailing zeros are trimmed after PointPos is fixed, so the point does not move: 100 gives
    // "100" with PointPos 3, then D "1".
    while (out.Length > 0 && out.D[out.Length - 1] == '0')
        --out.Length;
}

// Keeps `keep` leading digits, rounding on the rest: more than half goes up, an exact half
// stays down.
static void CharStr_RoundDigits(DecimalDigits &digits, int keep)
{
    // Nothing changes when keep reaches Length, as every digit is already kept.
    if (digits.Length == 0 || keep >= digits.Length)
        return;
    // A negative keep puts the first digit at least two places past the last kept one, so the
    // value is under half a unit and rounds to zero.
    if (keep < 0)
    {
        digits.Length = 0;
        return;
    }
    // Rounding goes up when the first dropped digit is above 5, or is 5 with any nonzero digit
    // after it.
    bool up = digits.D[keep] > '5';
    if (digits.D[keep] == '5')
        for (int i = keep + 1; i < digits.Length && !up; ++i)
            up = digits.D[i] != '0';
    digits.Length = keep;
    if (up)
    {
        int i = keep - 1;
        while (i >= 0 && digits.D[i] == '9')
            --i;
        // A carry through all nines becomes a single 1 one place higher: the exact 9.96875 at %.1f
        // keeps "99", carries, and ends as "1" with PointPos 2, printing 10.0.
        if (i < 0)
        {
            digits.D[0] = '1';
            digits.Length = 1;
            ++digits.PointPos;
        }
        else
        {
            ++digits.D[i];
            digits.Length = i + 1;
        }
    }
    // Dropping digits can leave kept trailing zeros, which are trimmed to keep the
    // no-trailing-zero form.
    while (digits.Length > 0 && digits.D[digits.Length - 1] == '0')
        --digits.Length;
}

static void CharStr_FormatNanInf(FloatText &text, bool isNan, int precision, bool zeroFill, bool alternate)
{
    // Precision 0 prints the single digit 1 for both NaN and infinity.
    if (precision == 0)
    {
        text.Put('1');
        if (alternate)
            text.Put('.');
        return;
    }
    static const char *const nanRows[6] = {"", "1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
    static const char *const infRows[5] = {"", "1.$", "1.#J", "1.#IO", "1.#INF"};
    // The row is picked by precision and capped at the last row, so a larger precision gets that
    // row followed by zeros.
    const char *row = isNan ? nanRows[precision < 5 ? precision : 5] : infRows[precision < 4 ? precision : 4];
    for (const char *r = row; *r != 0; ++r)
        text.Put(*r);
    if (zeroFill)
    {
        // Each row below the cap has exactly precision characters after its first two, so zeros
        // are added only past the cap.
        const int after = int(std::strlen(row)) - 2;
        text.Zeros += precision - after;
    }
}

static void CharStr_FloatDigitsFixed(FloatText &text, DecimalDigits &digits, int precision, bool alternate)
{
    // The sum is taken in 64 bits: a precision near INT_MAX must not wrap it to a negative count.
    const int64_t keep = int64_t(digits.PointPos) + precision;
    // Keeping PointPos + precision digits rounds at the last printed place: the exact 1234.5 at
    // %.0f keeps 4 digits of "12345" and, as an exact half, prints 1234.
    CharStr_RoundDigits(digits, keep > INT_MAX ? INT_MAX : int(keep));
    // Rounding to nothing makes the value zero, whose point position is reset so the integer part
    // prints a single '0'.
    if (digits.Length == 0)
        digits.PointPos = 0;
    // With PointPos 0 or below the integer part is '0'; past the exact digits At supplies '0', so
    // 100, stored as D "1", prints its two zeros.
    if (digits.PointPos <= 0)
        text.Put('0');
    else
        for (int i = 0; i < digits.PointPos; ++i)
            text.Put(digits.At(i));
    if (precision > 0 || alternate)
        text.Put('.');
    // Fraction digits up to the last exact one; the rest of the precision is zeros.
    int64_t written = 0;
    // The count of exact digits after the point; it is negative when the exact digits end before
    // the point, and the loop then writes none.
    const int64_t significant = int64_t(digits.Length) - digits.PointPos;
    for (; written < precision && written < significant; ++written)
        text.Put(digits.At(int(digits.PointPos + written)));
    text.Zeros += precision - written;
}

static void CharStr_FloatDigitsExp(FloatText &text, DecimalDigits &digits, int precision, bool alternate,
                                   bool upper)
{
    int exponent = 0;
    if (digits.Length != 0)
    {
        // Keeps precision + 1 significant digits, one before the point; the guard keeps the sum
        // from overflowing. A carry moves the exponent: 9.96875 at %.1e prints 1.0e+001.
        CharStr_RoundDigits(digits, precision >= INT_MAX - 1 ? INT_MAX : precision + 1);
        exponent = digits.PointPos - 1;
    }
    CharStr_PutScientific(text, digits, precision, alternate, upper, exponent);
}

static void CharStr_FloatDigitsGeneral(FloatText &text, DecimalDigits &digits, int precision, bool alternate,
                                       bool upper)
{
    int exponent = 0;
    if (digits.Length != 0)
    {
        // %g rounds to precision significant digits before choosing its style, so the choice uses
        // the rounded exponent.
        CharStr_RoundDigits(digits, precision);
        exponent = digits.PointPos - 1;
    }
    const int lastNonZero = digits.Length - 2;  // fraction position of the last nonzero digit, -1 for none
    // Example: 123456789.0 at %g rounds to "123457" with exponent 8, which is at least 6, so it
    // prints 1.23457e+008; a value that rounds to 0.0001 has exponent -4 and stays fixed.
    if (digits.Length != 0 && (exponent < -4 || exponent >= precision))
    {
        // Without '#' the fraction ends at the last nonzero rounded digit; with '#' it keeps
        // precision - 1 digits, zeros included.
        const int64_t fraction = alternate ? int64_t(precision) - 1 : lastNonZero + 1;
        CharStr_PutScientific(text, digits, fraction, alternate, upper, exponent);
        return;
    }
    // Example: 1.5 at %g has D "15", exponent 0, lastNonZero 0, so decimals is 1 and it prints
    // 1.5; zero gives a negative count, clamped to 0, and prints "0".
    int64_t decimals = alternate ? int64_t(precision) - 1 - exponent : int64_t(lastNonZero) + 1 - exponent;
    if (decimals < 0)
        decimals = 0;
    CharStr_FloatDigitsFixed(text, digits, int(decimals > INT_MAX ? INT_MAX : decimals), alternate);
}

static void CharStr_FloatDigitsHex(FloatText &text, double magnitude, int precision, bool alternate, bool upper)
{
    uint64_t bits;
    std::memcpy(&bits, &magnitude, sizeof(bits));
    const int biased = int((bits >> 52) & 0x7FF);
    uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    int exponent = 0;
    int lead = 0;
    if (biased != 0)
    {
        lead = 1;
        exponent = biased - 1023;
    }
    else if (fraction != 0)
    {
        // Subnormal: scale into [1, 2) as a normal value would be.
        exponent = -1022;
        // Shifts until the leading 1 reaches bit 52, lowering the exponent once per shift.
        while ((fraction & (uint64_t(1) << 52)) == 0)
        {
            fraction <<= 1;
            --exponent;
        }
        fraction &= (uint64_t(1) << 52) - 1;
        lead = 1;
    }

    // 52 fraction bits give at most 13 hex digits; a larger precision is made up with zeros.
    int shownDigits = precision < 13 ? precision : 13;
    if (lead != 0 && precision < 13)
    {
        // Example: precision 1 keeps the top 4 fraction bits and drops 48.
        const int dropBits = 52 - 4 * precision;
        const uint64_t rest = fraction & ((uint64_t(1) << dropBits) - 1);
        const uint64_t half = uint64_t(1) << (dropBits - 1);
        fraction >>= dropBits;
        // Only strictly more than half rounds up, as in the decimal paths.
        if (rest > half)
        {
            ++fraction;
            // A carry out of the kept digits zeroes the fraction and raises the exponent:
            // 1.984375, which is 0x1.fc, at precision 1 prints 0x1.0p+1.
            if (fraction >> (4 * precision) != 0)
            {
                fraction = 0;
                ++exponent;
            }
        }
        // Shifted back so the digit loop reads from the top of the 52 bits either way.
        fraction <<= dropBits;
    }
    const char *hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    text.Put('0');
    text.Put('x');
    // lead is 0 only for zero, which prints "0x0" with exponent 0.
    text.Put(char('0' + lead));
    if (precision > 0 || alternate)
        text.Put('.');
    for (int i = 0; i < shownDigits; ++i)
        text.Put(hex[(fraction >> (48 - 4 * i)) & 0xF]);
    text.Zeros += int64_t(precision) - shownDigits;
    CharStr_PutExponent(text, upper ? 'P' : 'p', exponent, 1);
}

// d.ddd followed by the exponent: `fraction` digits after the point, zeros where the exact
// digits run out.
static void CharStr_PutScientific(FloatText &text, const DecimalDigits &digits, int64_t fraction,
                                  bool alternate, bool upper, int exponent)
{
    // At(0) gives '0' for zero, which prints 0.000000e+000 at the default precision.
    text.Put(digits.At(0));
    if (fraction > 0 || alternate)
        text.Put('.');
    int64_t written = 0;
    for (; written < fraction && written + 1 < digits.Length; ++written)
        text.Put(digits.At(int(written + 1)));
    text.Zeros += fraction - written;
    CharStr_PutExponent(text, upper ? 'E' : 'e', exponent, 3);
}

static void CharStr_PutExponent(FloatText &text, char letter, int exponent, int minDigits)
{
    // The exponent goes into the tail, after the zeros that fill the precision.
    text.PutTail(letter);
    text.PutTail(exponent < 0 ? '-' : '+');
    int magnitude = exponent < 0 ? -exponent : exponent;
    char digits[8];
    int count = 0;
    // minDigits pads with leading zeros, 3 for the e styles and 1 for %a: -5 with 3 digits gives
    // "-005".
    do
    {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 || count < minDigits);
    while (count > 0)
        text.PutTail(digits[--count]);
}

}  // namespace Nimbal
