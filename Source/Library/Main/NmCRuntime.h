// The engine's C-runtime layer: the two current text formats, memory operations, scalar
// maths, 128-bit arithmetic, string and formatting twins fixed to the current narrow or
// wide format, and the wide current-directory calls.
#pragma once

#include "NmChar.h"

#include <cstdarg>
#include <cstdint>

namespace Nimbal {

// ---- current text formats (0 until chosen; readers call InitDefaultCharFormats first) ----

// Character set of the narrow format: 1 Shift-JIS, 2 Hangul, 3 Big5, 4 GB2312,
// 5 Windows-1252, 6 Windows-1252 with ISO-8859-15, 7 UTF-8; 0 not chosen.
extern int32_t CurrentCharSet;
extern int32_t NarrowCharFormat;
extern int32_t WideCharFormat;

// Chooses UTF-16 wide text and the narrow format of the OEM code page (Shift-JIS unless
// that page is 936, 949, 950, 1252 or 32764). Does nothing once a set was chosen.
void InitDefaultCharFormats();
// Returns WideCharFormat.
int SetNarrowCharFormat(CHAR_FORMAT format);
void SetWideCharFormat(CHAR_FORMAT format);
void SetCharSetId(int id);
int GetCharSetId();
// The current formats, initialised on first read.
CHAR_FORMAT GetNarrowCharFormat();
CHAR_FORMAT GetWideCharFormat();

// ---- memory ----
void MemCopy(void *dest, const void *src, uint64_t size);          // increasing addresses
void MemCopyOverlap(void *dest, const void *src, uint64_t size);   // overlapping ranges
void MemFill(void *dest, int value, uint64_t size);                // low 8 bits of value
void MemFill32(void *dest, uint32_t value, uint32_t count);
// 0 when equal; at the first difference -1 when a's byte is the greater, +1 when smaller
// (the reverse of the C library's sign; callers test for 0 only).
int MemCompare(const void *a, const void *b, uint32_t size);

// Bytes before the first zero byte, at most limit. For the source paths that every lock and
// allocation records: eight bytes at a time.
uint64_t MemByteStrLength(const char *str, uint64_t limit);

// ---- scalar maths, evaluated in double precision ----
float FloatSqrt(float x);
double DoubleSqrt(double x);
void FloatSinCos(float angle, float *sine, float *cosine);
void DoubleSinCos(double angle, double *sine, double *cosine);
float FloatPow(float base, float exponent);
float FloatExp(float x);
float FloatACos(float x);
double DoubleLog(double x);    // natural logarithm
double DoubleLog10(double x);
double DoubleAtan2(double y, double x);
int64_t DoubleToInt64(double x);  // truncated toward zero
void Double4ToInt4(const double *in, int32_t *out);
void Float4ToInt4(const float *in, int32_t *out);
// One class bit: 0x1 signalling NaN, 0x2 quiet NaN, 0x4 -inf, 0x8 -normal, 0x10 -subnormal,
// 0x20 -0, 0x40 +0, 0x80 +subnormal, 0x100 +normal, 0x200 +inf.
int ClassifyDouble(double x);

// ---- 128-bit values: four 32-bit words, least significant first ----
void UMul64To128(const uint64_t *a, const uint64_t *b, uint32_t *out);
// Truncated quotient; bits above 63 are dropped. A zero divisor gives all ones.
void UDiv128By64(const uint32_t *dividend, const uint64_t *divisor, uint64_t *quotient);
// a × b ÷ c through the 128-bit product, truncated (the rules of UDiv128By64).
uint64_t UMulDiv64(uint64_t a, uint64_t b, uint64_t c);

// ---- strings in the current formats (sizes in bytes) ----
uint64_t NarrowStrLength(const char *str);
int NarrowStrCopy(char *dest, const char *src);
void NarrowStrCopyBounded(char *dest, uint64_t destSize, const char *src);
void NarrowStrAppendBounded(char *dest, uint64_t destSize, const char *src);
int NarrowStrCompare(const char *a, const char *b);
int WideStrCopy(wchar_t *dest, const wchar_t *src);
void WideStrCopyBounded(wchar_t *dest, uint64_t destSize, const wchar_t *src);
void WideStrCopyNBounded(wchar_t *dest, uint64_t destSize, const wchar_t *src, int count);
int WideStrAppend(wchar_t *dest, const wchar_t *src);
void WideStrAppendBounded(wchar_t *dest, uint64_t destSize, const wchar_t *src);
int WideStrCompare(const wchar_t *a, const wchar_t *b);
int WideStrCompareNoCase(const wchar_t *a, const wchar_t *b);
const wchar_t *WideStrFindChar(const wchar_t *str, uint32_t ch);  // low 16 bits of ch
const wchar_t *WideStrFindString(const wchar_t *str, const wchar_t *sub);
wchar_t *WideStrToUpper(wchar_t *str);
// No room check: dest must hold 34 units.
wchar_t *WideStrFromInt(int value, wchar_t *dest, int radix);

// The narrow front of a call that takes text: the text converted from the current narrow to
// the current wide format, in the record's 512-unit buffer or, when it is longer, in an
// allocated one. Returns the converted text, or null when the allocation fails;
// NarrowToWide_End frees what was allocated.
struct NARROW_TO_WIDE
{
    wchar_t Local[512];
    wchar_t *Text;
};
const wchar_t *NarrowToWide_Begin(NARROW_TO_WIDE *conversion, const char *text);
void NarrowToWide_End(NARROW_TO_WIDE *conversion);

// ---- formatting in the current formats; capacities in units, terminator included ----
int NarrowStrFormatN(char *dest, uint64_t capacity, const char *format, ...);
int WideStrFormatN(wchar_t *dest, uint64_t capacity, const wchar_t *format, ...);
int WideStrFormatNV(wchar_t *dest, uint64_t capacity, const wchar_t *format, va_list args);
// Without a capacity: only for short texts of known length.
int WideStrFormat(wchar_t *dest, const wchar_t *format, ...);

// ---- current directory, wide text in WideCharFormat ----
int WideSetCurrentDir(const wchar_t *path);
// destSize in bytes. A failed system call gives an empty string.
wchar_t *WideGetCurrentDir(wchar_t *dest, uint64_t destSize);

}  // namespace Nimbal
