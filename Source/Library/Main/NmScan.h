// The engine's formatted input: a forgiving sscanf over text in any CHAR_FORMAT.
// Literal text that does not match is consumed and passed over; the scan goes on.
#pragma once

#include "NmChar.h"

#include <cstdarg>
#include <cstdint>

namespace Nimbal {

// "%s"/"%c" store in wideArgFormat when wideFunction is 1, else in narrowArgFormat; "%S"/"%C"
// the other one; "%[" stores in textFormat. Destinations of "%s", "%c" and "%[" are limited
// only by the width: the caller sizes them. Returns the number of conversions counted.
int CharStr_ScanV(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
                  const void *input, const void *format, va_list args);
int CharStr_Scan(CHAR_FORMAT textFormat, int wideFunction, CHAR_FORMAT narrowArgFormat, CHAR_FORMAT wideArgFormat,
                 const void *input, const void *format, ...);
// Leading TAB, LF, CR and space code points.
int CharStr_CountBlanks(const uint32_t *codes);

}  // namespace Nimbal
