// The engine's formatted output: printf into a buffer of any CHAR_FORMAT, with "%s"/"%c"
// arguments taken in the caller's narrow or wide format and converted on the fly.
// Number texts follow the classic Windows C library ("1.#INF", three-digit exponents).
#pragma once

#include "NmChar.h"

#include <cstdarg>
#include <cstdint>

namespace Nimbal {

// wideFunction 1: "%s"/"%c" take wideArgFormat and "%S"/"%C" narrowArgFormat; 0 the reverse.
// capacity is in units of textFormat, terminator included. Returns the units written
// (terminator not counted), 0 when not even a terminator fits, -1 when out of memory.
int CharStr_FormatCore(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat,
                       CHAR_FORMAT wideArgFormat, void *buffer, uint64_t capacity, const void *format,
                       va_list args);
int CharStr_FormatN(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat,
                    CHAR_FORMAT wideArgFormat, void *buffer, uint64_t capacity, const void *format, ...);
// Without a capacity (0x7FFFFFFF units): only for short texts of known length.
int CharStr_Format(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat,
                   CHAR_FORMAT wideArgFormat, void *buffer, const void *format, ...);
int CharStr_FormatV(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat,
                    CHAR_FORMAT wideArgFormat, void *buffer, const void *format, va_list args);

// Flags of one conversion.
struct CharStrFormatFlags
{
    int Left, Plus, Space, Alternate, ZeroPad;
};

// Field writers: each writes at `out`, never more than room - the terminator's size bytes,
// and returns the bytes written.
uint64_t CharStr_FormatCharField(void *out, uint64_t room, CHAR_FORMAT textFormat, uint32_t code,
                                 const CharStrFormatFlags &flags, int width);
uint64_t CharStr_FormatStringField(void *out, uint64_t room, CHAR_FORMAT textFormat, const void *str,
                                   const CharStrFormatFlags &flags, int width, int precision);
uint64_t CharStr_FormatInteger(void *out, uint64_t room, CHAR_FORMAT textFormat, uint64_t magnitude,
                               int negative, int isSigned, int radix, const CharStrFormatFlags &flags, int width,
                               int precision, int upperCase);
uint64_t CharStr_FormatFloat(void *out, uint64_t room, CHAR_FORMAT textFormat, double value, uint32_t conversion,
                             const CharStrFormatFlags &flags, int width, int precision);
uint64_t CharStr_FillChar(void *out, uint64_t room, CHAR_FORMAT textFormat, uint32_t code, int64_t count);

// The "%f" text of a non-negative finite magnitude, ASCII and terminated, by one path: 0 the one
// CharStr_FormatFloat takes, 1 the 64-bit fast path alone (-1 where it does not apply), 2 the
// exact big-number path alone. Returns its length, -1 when it does not fit in room bytes. The
// tests hold the two paths to the same text.
int CharStr_FloatFixedText(char *buffer, uint64_t room, double magnitude, int precision, int alternate, int path);

// Reads a run of at most 1,024 decimal digit code points; returns the value (saturated at
// the int maximum) and stores the number of digits read.
int CharStr_ParseDecimal(const uint32_t *codes, int *digitCount);
// Inline, so that a constant divisor becomes a multiplication.
inline uint32_t UInt64ModU32(uint64_t value, uint32_t divisor)
{
    return divisor == 0 ? 0 : uint32_t(value % divisor);
}

}  // namespace Nimbal
