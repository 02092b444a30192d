// Character formats (text encodings) and conversion between any two of them.
//
// Sizes and rooms are in bytes; source counts are in the source format's code units.
// A character the destination cannot represent is dropped, never replaced.
#pragma once

#include <cstdint>

namespace Nimbal {

// A text encoding: the Windows code-page number where one exists.
using CHAR_FORMAT = int32_t;

constexpr CHAR_FORMAT CHAR_FORMAT_SHIFTJIS = 932;
constexpr CHAR_FORMAT CHAR_FORMAT_GBK = 936;
constexpr CHAR_FORMAT CHAR_FORMAT_UHC = 949;
constexpr CHAR_FORMAT CHAR_FORMAT_BIG5 = 950;
constexpr CHAR_FORMAT CHAR_FORMAT_WIN1252 = 1252;
constexpr CHAR_FORMAT CHAR_FORMAT_ISO8859_15 = 32764;
constexpr CHAR_FORMAT CHAR_FORMAT_ASCII = 32765;
constexpr CHAR_FORMAT CHAR_FORMAT_UTF8 = 65001;
constexpr CHAR_FORMAT CHAR_FORMAT_UTF16LE = 1200;
constexpr CHAR_FORMAT CHAR_FORMAT_UTF16BE = 1201;
constexpr CHAR_FORMAT CHAR_FORMAT_UTF32LE = 32766;
constexpr CHAR_FORMAT CHAR_FORMAT_UTF32BE = 32767;

// Lookup tables of one legacy code page, built from the system's own conversion on first use.
struct CHARCODE_TABLE
{
    int Built;
    uint16_t Forward[65536];  // page code -> UTF-16 unit, 0 = no mapping
    uint16_t Reverse[65536];  // UTF-16 unit -> page code, 0 = not representable
};

// Bytes of one code unit: 1, 2 or 4; -1 for an unknown format. Inline: the string and
// formatting code asks for every field and string.
inline int CharCode_UnitSize(CHAR_FORMAT format)
{
    switch (format)
    {
    case 932: case 936: case 949: case 950: case 1252: case 32764: case 32765: case 65001:
        return 1;
    case 1200: case 1201:
        return 2;
    case 32766: case 32767:
        return 4;
    default:
        return -1;
    }
}
int CharCode_CharLength(const void *ch, CHAR_FORMAT format);
uint32_t CharCode_ReadChar(const void *ch, CHAR_FORMAT format, int *size);
int CharCode_WriteChar(uint32_t code, CHAR_FORMAT format, void *dest, uint64_t room);
// The room-free twin used by the string and formatting code: writes whenever dest is set.
int CharCode_WriteCharUnchecked(uint32_t code, CHAR_FORMAT format, void *dest);
uint32_t CharCode_ConvertChar(uint32_t code, CHAR_FORMAT srcFormat, CHAR_FORMAT destFormat);
int CharCode_ConvertString(const void *src, int srcCount, CHAR_FORMAT srcFormat, void *dest, uint64_t destSize,
                           CHAR_FORMAT destFormat);
int CharCode_CountChars(const void *str, CHAR_FORMAT format);
const void *CharCode_SeekChar(const void *str, CHAR_FORMAT format, int index);
int CharCode_CountValidChars(const void *str, CHAR_FORMAT format, int *allValid);
int CharCode_ToCodePoints(const void *str, CHAR_FORMAT format, uint32_t *codes);

void CharCode_Setup();
void CharCode_BuildTable932();
void CharCode_BuildTable936();
void CharCode_BuildTable949();
void CharCode_BuildTable950();
void CharCode_BuildTable1252();
void CharCode_BuildTable32764();
// The tables of a page (null for a format without tables); they are built only by the
// builders above or by the conversions that need them.
const CHARCODE_TABLE *CharCode_GetTable(CHAR_FORMAT format);

// Reads one character without reading past `limit` bytes; a character cut short by the
// terminator or the limit reads as code 0 with size 0, like an undecodable one.
uint32_t CharCode_ReadCharLimited(const void *ch, CHAR_FORMAT format, uint64_t limit, int *size);

}  // namespace Nimbal
