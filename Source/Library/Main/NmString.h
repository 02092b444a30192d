// The engine's string library. Every call takes the CHAR_FORMAT of its strings first, so
// one body serves 1-, 2- and 4-byte text. Lengths and counts are in code units of the
// format, buffer sizes in bytes. An unsupported format makes every call do nothing.
#pragma once

#include "NmChar.h"

#include <cstdint>

namespace Nimbal {

// ---- unit operations: raw code units, no decoding ----
uint64_t CharStr_Length(CHAR_FORMAT format, const void *str);
// Returns the units copied, terminator not counted.
int CharStr_Copy(CHAR_FORMAT format, void *dest, const void *src);
// At most size / unit - 1 units, always terminated; a size below one unit writes nothing.
void CharStr_CopyBounded(CHAR_FORMAT format, void *dest, uint64_t destSize, const void *src);
// At most n units; zero-fills the rest of n when the source ends first, else no terminator.
void CharStr_CopyN(CHAR_FORMAT format, void *dest, const void *src, int n);
void CharStr_CopyNBounded(CHAR_FORMAT format, void *dest, uint64_t destSize, const void *src, int n);
int CharStr_Append(CHAR_FORMAT format, void *dest, const void *src);
void CharStr_AppendBounded(CHAR_FORMAT format, void *dest, uint64_t destSize, const void *src);
int CharStr_Compare(CHAR_FORMAT format, const void *a, const void *b);
int CharStr_CompareN(CHAR_FORMAT format, const void *a, const void *b, int n);
// Compares each unit with the byte at the same index of a plain 8-bit string.
int CharStr_CompareAscii(CHAR_FORMAT format, const void *str, const char *ascii);
const void *CharStr_FindString(CHAR_FORMAT format, const void *str, const void *sub);

// ---- character operations: decode and re-encode ----
const void *CharStr_FindChar(CHAR_FORMAT format, const void *str, uint32_t code);
// Only a-z are folded; a shorter character (in bytes) sorts first.
int CharStr_CompareNoCase(CHAR_FORMAT format, const void *a, const void *b);
void *CharStr_ToLower(CHAR_FORMAT format, void *str);
void *CharStr_ToUpper(CHAR_FORMAT format, void *str);
// Saturates at the int range; a null string gives 0.
int CharStr_ToInt(CHAR_FORMAT format, const void *str);
// Wraps modulo 2^64; 256 digits or more give -1; a null string gives 0.
int64_t CharStr_ToInt64(CHAR_FORMAT format, const void *str);
// Radix 2-36 (any other radix writes an empty string). No room check: dest must hold 34
// units (33 characters of radix 2 and the terminator).
void *CharStr_FromInt(CHAR_FORMAT format, int value, void *dest, int radix);

}  // namespace Nimbal
