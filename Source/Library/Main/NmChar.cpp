// Character formats and code conversion. Unicode formats are converted arithmetically,
// the legacy code pages through tables built from the system's own conversion.
#include "NmChar.h"

#include "Windows/NmWinAPI.h"

#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Nimbal {

namespace {

enum CharPageIndex { Page932, Page936, Page949, Page950, Page1252, Page32764, PageCount };

struct CharCodeState
{
    int Started;
    CHARCODE_TABLE Tables[PageCount];
    std::once_flag TableOnce[PageCount];
    // Set with the tables: the page maps the codes 1-0x7F to themselves both ways.
    bool AsciiSame[PageCount];
};
CharCodeState CharCode;

constexpr uint64_t NoLimit = ~uint64_t(0);

}  // namespace

static int CharCode_PageIndex(CHAR_FORMAT format);
static bool CharCode_IsUnicode(CHAR_FORMAT format);
static void CharCode_BuildPage(int page);
static void CharCode_BuildFormat(CHAR_FORMAT format);
static int CharCode_CopySameFormat(const uint8_t *src, int srcCount, int unit, uint8_t *dest, uint64_t destSize);
static int CharCode_ConvertGeneral(const uint8_t *src, uint64_t limit, CHAR_FORMAT srcFormat, uint8_t *dest,
                                   uint64_t destSize, CHAR_FORMAT destFormat);
using CharCodeFastProc = int (*)(const uint8_t *src, uint64_t limit, uint8_t *dest, uint64_t destSize);
static CharCodeFastProc CharCode_FindFastConverter(CHAR_FORMAT srcFormat, CHAR_FORMAT destFormat);

// ---- public calls ----

// Inline so that the fast converters, instantiated per format, lose the dispatch.
static inline int CharCode_LengthOf(const uint8_t *p, CHAR_FORMAT format)
{
    switch (format)
    {
    case 932:
        return ((p[0] >= 0x81 && p[0] <= 0x9F) || (p[0] >= 0xE0 && p[0] <= 0xFC)) ? 2 : 1;
    case 936: case 949: case 950:
        return p[0] >= 0x80 ? 2 : 1;
    case 1252: case 32764: case 32765:
        return 1;
    case 1200:
        return (p[1] >= 0xD8 && p[1] <= 0xDB) ? 4 : 2;
    case 1201:
        return (p[0] >= 0xD8 && p[0] <= 0xDB) ? 4 : 2;
    case 32766: case 32767:
        return 4;
    case 65001:
        if (p[0] < 0x80) return 1;
        if ((p[0] & 0xE0) == 0xC0) return 2;
        if ((p[0] & 0xF0) == 0xE0) return 3;
        if ((p[0] & 0xF8) == 0xF0) return 4;
        if ((p[0] & 0xFC) == 0xF8) return 5;
        if ((p[0] & 0xFE) == 0xFC) return 6;
        return -1;
    default:
        return -1;
    }
}

int CharCode_CharLength(const void *ch, CHAR_FORMAT format)
{
    return CharCode_LengthOf(static_cast<const uint8_t *>(ch), format);
}

static inline uint32_t CharCode_Unit16(const uint8_t *p, bool bigEndian)
{
    return bigEndian ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
}

static inline bool CharCode_IsLowSurrogate(uint32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

static inline uint32_t CharCode_ReadAt(const uint8_t *p, CHAR_FORMAT format, uint64_t limit, int *size)
{
    const int unit = CharCode_UnitSize(format);
    *size = 0;
    if (unit < 0 || limit < uint64_t(unit))
        return 0;
    bool zero = true;
    for (int i = 0; i < unit; ++i)
        zero = zero && p[i] == 0;
    if (zero)
    {
        *size = unit;
        return 0;
    }
    const int length = CharCode_LengthOf(p, format);
    if (length < 0 || uint64_t(length) > limit)
        return 0;
    // A further unit of zero means the character was cut by the terminator: reading on
    // would run past the string.
    if (unit == 1)
    {
        for (int i = 1; i < length; ++i)
            if (p[i] == 0)
                return 0;
    }
    else if (unit == 2 && length == 4 && p[2] == 0 && p[3] == 0)
        return 0;
    // A high surrogate without its low surrogate is read alone, so the unit after it stays a
    // character of its own; the converters then drop it.
    int taken = length;
    if (unit == 2 && length == 4 && !CharCode_IsLowSurrogate(CharCode_Unit16(p + 2, format == 1201)))
        taken = 2;

    uint32_t code = 0;
    switch (format)
    {
    case 932: case 936: case 949: case 950:
        code = length == 2 ? (uint32_t(p[0]) << 8 | p[1]) : p[0];
        break;
    case 1200: case 1201: {
        const bool be = format == 1201;
        const uint32_t first = CharCode_Unit16(p, be);
        code = taken == 4 ? (((first & 0x3FF) << 10 | (CharCode_Unit16(p + 2, be) & 0x3FF)) + 0x10000) : first;
        break;
    }
    case 32766:
        code = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        break;
    case 32767:
        code = uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
        break;
    case 65001: {
        static const uint8_t payloadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
        code = p[0] & payloadMask[length];
        for (int i = 1; i < length; ++i)
            code = code << 6 | (p[i] & 0x3F);
        break;
    }
    default:  // 1252, 32764, 32765
        code = p[0];
        break;
    }
    *size = taken;
    return code;
}

uint32_t CharCode_ReadCharLimited(const void *ch, CHAR_FORMAT format, uint64_t limit, int *size)
{
    int dummy;
    return CharCode_ReadAt(static_cast<const uint8_t *>(ch), format, limit, size != nullptr ? size : &dummy);
}

uint32_t CharCode_ReadChar(const void *ch, CHAR_FORMAT format, int *size)
{
    return CharCode_ReadCharLimited(ch, format, NoLimit, size);
}

static inline void CharCode_Put16(uint8_t *p, uint32_t unit, bool bigEndian)
{
    p[bigEndian ? 0 : 1] = uint8_t(unit >> 8);
    p[bigEndian ? 1 : 0] = uint8_t(unit);
}

static inline int CharCode_WriteAt(uint32_t code, CHAR_FORMAT format, uint8_t *dest, uint64_t room)
{
    int length;
    switch (format)
    {
    case 932: case 936: case 949: case 950:
        length = code < 256 ? 1 : 2;
        if (room < uint64_t(length)) return 0;
        if (dest != nullptr)
        {
            if (length == 1)
                dest[0] = uint8_t(code);
            else
            {
                dest[0] = uint8_t(code >> 8);
                dest[1] = uint8_t(code);
            }
        }
        return length;
    case 1252: case 32764: case 32765:
        if (room < 1) return 0;
        if (dest != nullptr) dest[0] = uint8_t(code);
        return 1;
    case 1200: case 1201: {
        if (code > 0x10FFFF) return 0;
        length = code <= 0xFFFF ? 2 : 4;
        if (room < uint64_t(length)) return 0;
        if (dest != nullptr)
        {
            const bool be = format == 1201;
            if (length == 2)
                CharCode_Put16(dest, code, be);
            else
            {
                CharCode_Put16(dest, 0xD800 | ((code - 0x10000) >> 10), be);
                CharCode_Put16(dest + 2, 0xDC00 | (code & 0x3FF), be);
            }
        }
        return length;
    }
    case 32766: case 32767:
        if (room < 4) return 0;
        if (dest != nullptr)
        {
            for (int i = 0; i < 4; ++i)
                dest[format == 32766 ? i : 3 - i] = uint8_t(code >> (8 * i));
        }
        return 4;
    case 65001: {
        static const uint32_t limits[6] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
        static const uint8_t leads[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        length = 0;
        while (length < 6 && code > limits[length])
            ++length;
        if (length == 6) return 0;
        ++length;
        if (room < uint64_t(length)) return 0;
        if (dest != nullptr)
        {
            for (int i = length - 1; i > 0; --i)
                dest[i] = uint8_t(0x80 | ((code >> (6 * (length - 1 - i))) & 0x3F));
            dest[0] = uint8_t(leads[length - 1] | (code >> (6 * (length - 1))));
        }
        return length;
    }
    default:
        return 0;
    }
}

int CharCode_WriteChar(uint32_t code, CHAR_FORMAT format, void *dest, uint64_t room)
{
    return CharCode_WriteAt(code, format, static_cast<uint8_t *>(dest), room);
}

int CharCode_WriteCharUnchecked(uint32_t code, CHAR_FORMAT format, void *dest)
{
    return CharCode_WriteAt(code, format, static_cast<uint8_t *>(dest), NoLimit);
}

uint32_t CharCode_ConvertChar(uint32_t code, CHAR_FORMAT srcFormat, CHAR_FORMAT destFormat)
{
    CharCode_BuildFormat(srcFormat);
    CharCode_BuildFormat(destFormat);
    if (srcFormat == destFormat)
        return code;
    const int srcPage = CharCode_PageIndex(srcFormat);
    const int destPage = CharCode_PageIndex(destFormat);
    if (srcFormat == CHAR_FORMAT_ASCII)
    {
        // Bytes 0x80-0xFF stand for U+0080-U+00FF. A double-byte page would read such a byte
        // as a lead byte and swallow the next character, so there they go through the table.
        if (code >= 0x80 && code <= 0xFF && destPage >= Page932 && destPage <= Page950)
            return CharCode.Tables[destPage].Reverse[code];
        return code;
    }

    uint32_t unicode;
    if (srcPage >= 0)
    {
        if (destFormat == CHAR_FORMAT_ASCII)
            return code <= 0xFF ? code : 0;
        unicode = code <= 0xFFFF ? CharCode.Tables[srcPage].Forward[code] : 0;
        if (destPage >= 0)
            return CharCode.Tables[destPage].Reverse[unicode];
        return CharCode_IsUnicode(destFormat) ? unicode : 0;
    }
    if (CharCode_IsUnicode(srcFormat))
    {
        if (CharCode_IsUnicode(destFormat))
            return code;
        if (destPage >= 0)
            return code <= 0xFFFF ? CharCode.Tables[destPage].Reverse[code] : 0;
        if (destFormat == CHAR_FORMAT_ASCII)
            return code <= 0xFF ? code : 0;
    }
    return 0;
}

int CharCode_ConvertString(const void *src, int srcCount, CHAR_FORMAT srcFormat, void *dest, uint64_t destSize,
                           CHAR_FORMAT destFormat)
{
    CharCode_BuildFormat(srcFormat);
    CharCode_BuildFormat(destFormat);
    const uint8_t *s = static_cast<const uint8_t *>(src);
    uint8_t *d = static_cast<uint8_t *>(dest);

    if (srcFormat == destFormat)
    {
        const int unit = CharCode_UnitSize(srcFormat);
        if (unit < 0)
            return -1;
        return CharCode_CopySameFormat(s, srcCount, unit, d, destSize);
    }

    const int srcUnit = CharCode_UnitSize(srcFormat);
    const uint64_t limit = (srcCount < 0 || srcUnit < 0) ? NoLimit : uint64_t(srcCount) * uint64_t(srcUnit);
    if (CharCodeFastProc fast = CharCode_FindFastConverter(srcFormat, destFormat))
        return fast(s, limit, d, destSize);
    return CharCode_ConvertGeneral(s, limit, srcFormat, d, destSize, destFormat);
}

int CharCode_CountChars(const void *str, CHAR_FORMAT format)
{
    const uint8_t *p = static_cast<const uint8_t *>(str);
    int count = 0;
    for (;;)
    {
        int size;
        if (CharCode_ReadAt(p, format, NoLimit, &size) == 0)
            return count;
        p += size;
        ++count;
    }
}

const void *CharCode_SeekChar(const void *str, CHAR_FORMAT format, int index)
{
    if (index == 0)
        return str;
    if (index < 0)
        return nullptr;
    const uint8_t *p = static_cast<const uint8_t *>(str);
    for (int count = 0; count < index; ++count)
    {
        int size;
        if (CharCode_ReadAt(p, format, NoLimit, &size) == 0)
            return nullptr;
        p += size;
    }
    return p;
}

int CharCode_CountValidChars(const void *str, CHAR_FORMAT format, int *allValid)
{
    int dummy;
    int &all = allValid != nullptr ? *allValid : dummy;
    all = 1;
    const int unit = CharCode_UnitSize(format);
    if (unit < 0)
        return 0;

    const int page = CharCode_PageIndex(format);
    const bool unicode = CharCode_IsUnicode(format);
    if (page >= 0)
        CharCode_BuildPage(page);
    else if (unicode)
        for (int p = Page932; p <= Page950; ++p)
            CharCode_BuildPage(p);

    const uint8_t *p = static_cast<const uint8_t *>(str);
    int valid = 0;
    for (;;)
    {
        bool zeroUnit = true;
        for (int i = 0; i < unit; ++i)
            zeroUnit = zeroUnit && p[i] == 0;
        if (zeroUnit)
            break;
        int size;
        const uint32_t code = CharCode_ReadAt(p, format, NoLimit, &size);
        bool ok = false;
        if (code != 0)
        {
            if (page >= 0)
                ok = code <= 0xFFFF && CharCode.Tables[page].Forward[code] != 0;
            else if (unicode)
            {
                if (code <= 0xFFFF)
                    for (int t = Page932; t <= Page950 && !ok; ++t)
                        ok = CharCode.Tables[t].Reverse[code] != 0;
            }
            else
                ok = true;  // 32765: every non-zero byte
        }
        if (ok)
        {
            ++valid;
            p += size;
        }
        else
        {
            all = 0;
            p += unit;
        }
    }
    return valid;
}

int CharCode_ToCodePoints(const void *str, CHAR_FORMAT format, uint32_t *codes)
{
    const uint8_t *p = static_cast<const uint8_t *>(str);
    int count = 0;
    // A byte below 0x80 is a whole character in every single-byte-unit format (format strings
    // are mostly such bytes).
    const bool byteUnits = CharCode_UnitSize(format) == 1;
    for (;;)
    {
        if (byteUnits)
        {
            for (; *p != 0 && *p < 0x80; ++p, ++count)
                if (codes != nullptr)
                    codes[count] = *p;
        }
        int size;
        const uint32_t code = CharCode_ReadAt(p, format, NoLimit, &size);
        if (code == 0)
            break;
        if (codes != nullptr)
            codes[count] = code;
        p += size;
        ++count;
    }
    if (codes != nullptr)
        codes[count] = 0;
    return 4 * (count + 1);
}

void CharCode_Setup()
{
    CharCode.Started = 1;
}

void CharCode_BuildTable932() { CharCode_BuildPage(Page932); }
void CharCode_BuildTable936() { CharCode_BuildPage(Page936); }
void CharCode_BuildTable949() { CharCode_BuildPage(Page949); }
void CharCode_BuildTable950() { CharCode_BuildPage(Page950); }
void CharCode_BuildTable1252() { CharCode_BuildPage(Page1252); }
void CharCode_BuildTable32764() { CharCode_BuildPage(Page32764); }

const CHARCODE_TABLE *CharCode_GetTable(CHAR_FORMAT format)
{
    const int page = CharCode_PageIndex(format);
    return page >= 0 ? &CharCode.Tables[page] : nullptr;
}

// ---- helpers ----

static int CharCode_PageIndex(CHAR_FORMAT format)
{
    switch (format)
    {
    case 932: return Page932;
    case 936: return Page936;
    case 949: return Page949;
    case 950: return Page950;
    case 1252: return Page1252;
    case 32764: return Page32764;
    default: return -1;
    }
}

static bool CharCode_IsUnicode(CHAR_FORMAT format)
{
    return format == 1200 || format == 1201 || format == 32766 || format == 32767 || format == 65001;
}

static void CharCode_BuildFormat(CHAR_FORMAT format)
{
    const int page = CharCode_PageIndex(format);
    if (page >= 0)
        CharCode_BuildPage(page);
}

static void CharCode_FillPage(int page)
{
    static const int codePages[PageCount] = {932, 936, 949, 950, 1252, 1252};
    CHARCODE_TABLE &table = CharCode.Tables[page];
    WinApi_EnsureLoaded();
    if (WinApi.MultiByteToWideChar == nullptr)
        return;
    const unsigned last = (page == Page1252 || page == Page32764) ? 255u : 65535u;
    for (unsigned code = 0; code <= last; ++code)
    {
        char bytes[3] = {0, 0, 0};
        if (code < 256)
        {
            // In 936, 949 and 950 every byte from 0x80 is read as a lead byte, so a single
            // byte there (0x80 is the euro sign in 936) could never be read back as itself:
            // writing it would swallow the next character.
            if (code >= 0x80 && (page == Page936 || page == Page949 || page == Page950))
                continue;
            bytes[0] = char(code);
        }
        else
        {
            const unsigned lead = code >> 8, trail = code & 0xFF;
            if (page == Page932 && !((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)))
                continue;
            if (page != Page932 && trail == 0)
                continue;
            bytes[0] = char(lead);
            bytes[1] = char(trail);
        }
        WCHAR out[8];
        const int result =
            WinApi.MultiByteToWideChar(codePages[page], MB_ERR_INVALID_CHARS, bytes, -1, out, 8);
        const bool success = (page == Page936 || page == Page949 || page == Page950) ? result == 2 : result != 0;
        if (!success)
            continue;
        table.Forward[code] = out[0];
        table.Reverse[out[0]] = uint16_t(code);  // a later code wins
    }

    if (page == Page32764)
    {
        static const uint16_t isoChars[8][2] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                                                {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};
        for (const auto &pair : isoChars)
        {
            table.Forward[pair[0]] = pair[1];
            table.Reverse[pair[1]] = pair[0];
        }
    }
}

static void CharCode_BuildPage(int page)
{
    // Loader threads convert text too: a page is filled by exactly one thread, and the
    // others wait for it instead of reading a half-filled table.
    std::call_once(CharCode.TableOnce[page], [page] {
        CharCode_FillPage(page);
        const CHARCODE_TABLE &table = CharCode.Tables[page];
        bool same = true;
        for (uint16_t code = 1; code < 0x80; ++code)
            same = same && table.Forward[code] == code && table.Reverse[code] == code;
        CharCode.AsciiSame[page] = same;
        CharCode.Tables[page].Built = 1;
    });
}

static int CharCode_CopySameFormat(const uint8_t *src, int srcCount, int unit, uint8_t *dest, uint64_t destSize)
{
    if (dest != nullptr && destSize < uint64_t(unit))
        return 0;
    const uint64_t maxUnits = dest != nullptr ? destSize / unit - 1 : NoLimit;
    uint64_t units = 0;
    for (;; ++units)
    {
        if (srcCount >= 0 && units >= uint64_t(srcCount))
            break;
        if (units >= maxUnits)
            break;
        const uint8_t *p = src + units * unit;
        bool zero = true;
        for (int i = 0; i < unit; ++i)
            zero = zero && p[i] == 0;
        if (zero)
            break;
        if (dest != nullptr)
            for (int i = 0; i < unit; ++i)
                dest[units * unit + i] = p[i];
    }
    if (dest != nullptr)
        for (int i = 0; i < unit; ++i)
            dest[units * unit + i] = 0;
    return int((units + 1) * unit);
}

// ---- ASCII runs ----

// Text is mostly ASCII. Between UTF-16LE, UTF-8 and the byte pages whose tables keep 1-0x7F as
// they are, such a character is one unit on both sides with the same value, so a run of them is
// copied unit by unit without decoding and encoding each character: the bytes are the ones the
// character walk writes. The run stops before a character that does not fit with the
// terminator; the walk then goes on under its own rules.
constexpr bool CharCode_AsciiIdentity(CHAR_FORMAT format)
{
    return format == 1200 || format == 65001 || format == 32765 || format == 932 || format == 936 || format == 949 ||
           format == 950;
}

static bool CharCode_AsciiRunsApply(CHAR_FORMAT srcFormat, CHAR_FORMAT destFormat)
{
    const int srcPage = CharCode_PageIndex(srcFormat), destPage = CharCode_PageIndex(destFormat);
    return CharCode_AsciiIdentity(srcFormat) && CharCode_AsciiIdentity(destFormat) && srcFormat != 32765 &&
           (srcPage < 0 || CharCode.AsciiSame[srcPage]) && (destPage < 0 || CharCode.AsciiSame[destPage]);
}

template <CHAR_FORMAT Src, CHAR_FORMAT Dest>
static inline void CharCode_CopyAsciiRun(const uint8_t *src, uint64_t &consumed, uint64_t limit, uint8_t *dest,
                                         uint64_t &used, uint64_t destSize, int term)
{
    constexpr uint64_t srcUnit = Src == 1200 ? 2 : 1, destUnit = Dest == 1200 ? 2 : 1;
    uint64_t most = (limit - consumed) / srcUnit;
    if (dest != nullptr)
    {
        const uint64_t fit = (destSize - used - uint64_t(term)) / destUnit;
        most = fit < most ? fit : most;
    }
    const uint8_t *s = src + consumed;
    uint8_t *d = dest != nullptr ? dest + used : nullptr;
    uint64_t n = 0;
    if constexpr (srcUnit == 2 && destUnit == 1)
    {
#if defined(__SSE2__)
        // Eight units a time while they stay inside their page, so no read passes into another:
        // each is ASCII when it is 1-0x7F, which one signed compare of the units tells.
        while (n + 8 <= most && (reinterpret_cast<uintptr_t>(s + 2 * n) & 4095) <= 4096 - 16)
        {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * n));
            const __m128i outside = _mm_or_si128(_mm_cmpgt_epi16(units, _mm_set1_epi16(0x7F)),
                                                 _mm_cmplt_epi16(units, _mm_set1_epi16(1)));
            if (_mm_movemask_epi8(outside) != 0)
                break;
            if (d != nullptr)
                _mm_storel_epi64(reinterpret_cast<__m128i *>(d + n), _mm_packus_epi16(units, units));
            n += 8;
        }
#endif
        // Four units a time while they stay inside their page, so no read passes into another.
        while (n + 4 <= most && (reinterpret_cast<uintptr_t>(s + 2 * n) & 4095) <= 4096 - 8)
        {
            uint64_t w;
            std::memcpy(&w, s + 2 * n, 8);
            const bool ascii = (w & 0xFF80FF80FF80FF80ull) == 0 &&
                               ((w - 0x0001000100010001ull) & ~w & 0x8000800080008000ull) == 0;
            if (!ascii)
                break;
            if (d != nullptr)
            {
                d[n] = uint8_t(w);
                d[n + 1] = uint8_t(w >> 16);
                d[n + 2] = uint8_t(w >> 32);
                d[n + 3] = uint8_t(w >> 48);
            }
            n += 4;
        }
    }
    for (; n < most; ++n)
    {
        const uint32_t code = srcUnit == 2 ? uint32_t(s[2 * n]) | uint32_t(s[2 * n + 1]) << 8 : s[n];
        if (code - 1 >= 0x7F)
            break;  // the terminator, or not ASCII
        if (d != nullptr)
        {
            d[destUnit * n] = uint8_t(code);
            if (destUnit == 2)
                d[2 * n + 1] = 0;
        }
    }
    consumed += n * srcUnit;
    used += n * destUnit;
}

// A code of the 932 table (0: none) at d + written, when d is given, and counted in written.
// It is stored as two bytes: lead byte first, or a one-byte code and a byte the next code or
// the terminator overwrites.
static inline void CharCode_Put932(uint8_t *d, uint32_t code, uint64_t &written)
{
    const uint32_t two = code > 0xFF ? 1 : 0;
    if (d != nullptr && code != 0)
    {
        const uint16_t pair = uint16_t(two ? (code >> 8 | code << 8) : code);
        std::memcpy(d + written, &pair, 2);
    }
    written += (code != 0 ? 1 : 0) + two;
}

// Japanese text from unit i on, eight units a time while none of the eight is ASCII or a
// surrogate and they lie inside one page, so that a read never passes into the next page after
// a terminator: each is then a whole character. Their eight codes are read from the table into one
// register; when all eight take two bytes (kana, kanji and full-width forms all do), the sixteen
// bytes are stored at once, lead bytes first, else each code goes on its own. The caller leaves
// room for two bytes a unit. Returns where it stopped.
static inline uint64_t CharCode_Utf16To932Blocks(const uint8_t *s, uint64_t i, uint64_t units,
                                                  const uint16_t *reverse932, uint8_t *d, uint64_t &written)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), high = _mm_set1_epi16(short(0xFF80));
    const __m128i surrogateBits = _mm_set1_epi16(short(0xF800)), surrogate = _mm_set1_epi16(short(0xD800));
    for (; i + 8 <= units && (reinterpret_cast<uintptr_t>(s + 2 * i) & 4095) <= 4096 - 16; i += 8)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + 2 * i));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, high), zero);
        const __m128i pair = _mm_cmpeq_epi16(_mm_and_si128(v, surrogateBits), surrogate);
        if (_mm_movemask_epi8(_mm_or_si128(ascii, pair)) != 0)
            break;
        __m128i codes = zero;
#define NM_CODE_932(k) codes = _mm_insert_epi16(codes, reverse932[_mm_extract_epi16(v, k)], k)
        NM_CODE_932(0); NM_CODE_932(1); NM_CODE_932(2); NM_CODE_932(3);
        NM_CODE_932(4); NM_CODE_932(5); NM_CODE_932(6); NM_CODE_932(7);
#undef NM_CODE_932
        const __m128i lead = _mm_srli_epi16(codes, 8);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(lead, zero)) == 0)
        {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + written), _mm_or_si128(lead, _mm_slli_epi16(codes, 8)));
            written += 16;
            continue;
        }
        alignas(16) uint16_t each[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(each), codes);
        for (const uint32_t code : each)
            CharCode_Put932(d, code, written);
    }
#endif
    return i;
}

// UTF-16LE to UTF-8 or Shift-JIS, the engine's commonest pairs: a unit outside ASCII and the
// surrogates is a whole character, written straight from its value or the 932 table. Stops at
// ASCII (the run above takes it), a surrogate, the terminator, the limit, and a character that
// does not fit with the terminator; the walk goes on from there.
template <CHAR_FORMAT Dest>
static inline void CharCode_Utf16BmpRun(const uint8_t *src, uint64_t &consumed, uint64_t limit, uint8_t *dest,
                                        uint64_t &used, uint64_t destSize)
{
    const uint16_t *reverse932 = CharCode.Tables[Page932].Reverse;
    if constexpr (Dest == 932)
    {
        // While the destination has room for two bytes a unit and the terminator, no write can
        // fail: the walk checks only where the run ends, and every code is stored as two bytes,
        // a one-byte code's second one overwritten by the next code or the terminator. The odd
        // ASCII letter inside Japanese text stays here; two in a row go back to the run copier.
        uint64_t units = (limit - consumed) / 2;
        if (dest != nullptr)
        {
            const uint64_t fit = (destSize - used - 1) / 2;
            units = fit < units ? fit : units;
        }
        const bool asciiSame = CharCode.AsciiSame[Page932];
        const uint8_t *s = src + consumed;
        uint8_t *d = dest != nullptr ? dest + used : nullptr;
        uint64_t i = 0, written = 0;
        bool stopped = false;
        while (!stopped && i < units)
        {
            if (d != nullptr)
                i = CharCode_Utf16To932Blocks(s, i, units, reverse932, d, written);
            // A unit at a time through the eight that held ASCII or a surrogate or crossed a page.
            const uint64_t end = units - i > 8 ? i + 8 : units;
            for (; i < end; ++i)
            {
                const uint32_t unit = uint32_t(s[2 * i]) | uint32_t(s[2 * i + 1]) << 8;
                stopped = unit - 0xD800 < 0x800 ||
                          (unit < 0x80 &&
                           (unit == 0 || !asciiSame || (i + 1 < units && s[2 * i + 2] < 0x80 && s[2 * i + 3] == 0)));
                if (stopped)
                    break;
                CharCode_Put932(d, reverse932[unit], written);
            }
        }
        consumed += 2 * i;
        used += written;
        if (i < units || dest == nullptr)
            return;
    }
    while (limit - consumed >= 2)
    {
        const uint32_t unit = uint32_t(src[consumed]) | uint32_t(src[consumed + 1]) << 8;
        if (unit < 0x80 || (unit >= 0xD800 && unit <= 0xDFFF))
            return;
        uint32_t code = unit;
        uint64_t need;
        if constexpr (Dest == 932)
        {
            code = reverse932[unit];
            if (code == 0)
            {
                consumed += 2;  // no Shift-JIS code: dropped
                continue;
            }
            need = code < 256 ? 1 : 2;
        }
        else
            need = code < 0x800 ? 2 : 3;
        if (dest != nullptr)
        {
            if (destSize - used < need + 1)
                return;
            uint8_t *d = dest + used;
            if constexpr (Dest == 932)
            {
                if (need == 1)
                    d[0] = uint8_t(code);
                else
                {
                    d[0] = uint8_t(code >> 8);
                    d[1] = uint8_t(code);
                }
            }
            else if (need == 2)
            {
                d[0] = uint8_t(0xC0 | code >> 6);
                d[1] = uint8_t(0x80 | (code & 0x3F));
            }
            else
            {
                d[0] = uint8_t(0xE0 | code >> 12);
                d[1] = uint8_t(0x80 | ((code >> 6) & 0x3F));
                d[2] = uint8_t(0x80 | (code & 0x3F));
            }
        }
        used += need;
        consumed += 2;
    }
}

using CharCodeAsciiRunProc = void (*)(const uint8_t *src, uint64_t &consumed, uint64_t limit, uint8_t *dest,
                                      uint64_t &used, uint64_t destSize, int term);

// The run copier of a pair, or null where runs do not apply (other formats, or a page whose
// tables move an ASCII code).
static CharCodeAsciiRunProc CharCode_FindAsciiRun(CHAR_FORMAT srcFormat, CHAR_FORMAT destFormat)
{
    if (!CharCode_AsciiRunsApply(srcFormat, destFormat))
        return nullptr;
    const int srcUnit = srcFormat == 1200 ? 2 : 1, destUnit = destFormat == 1200 ? 2 : 1;
    if (srcUnit == 2 && destUnit == 1)
        return &CharCode_CopyAsciiRun<1200, 65001>;
    if (srcUnit == 1 && destUnit == 2)
        return &CharCode_CopyAsciiRun<65001, 1200>;
    if (srcUnit == 1 && destUnit == 1)
        return &CharCode_CopyAsciiRun<65001, 65001>;
    return nullptr;
}

static int CharCode_ConvertGeneral(const uint8_t *src, uint64_t limit, CHAR_FORMAT srcFormat, uint8_t *dest,
                                   uint64_t destSize, CHAR_FORMAT destFormat)
{
    const int term = CharCode_WriteAt(0, destFormat, nullptr, NoLimit);
    if (term == 0)
        return 0;
    if (dest != nullptr && destSize < uint64_t(term))
        return 0;
    const CharCodeAsciiRunProc run = CharCode_FindAsciiRun(srcFormat, destFormat);
    uint64_t consumed = 0, used = 0;
    while (consumed < limit)
    {
        if (run != nullptr)
        {
            run(src, consumed, limit, dest, used, destSize, term);
            if (consumed >= limit)
                break;
        }
        int size;
        const uint32_t code = CharCode_ReadAt(src + consumed, srcFormat, limit - consumed, &size);
        if (code == 0)
            break;
        consumed += size;
        const uint32_t converted = CharCode_ConvertChar(code, srcFormat, destFormat);
        if (converted == 0)
            continue;
        const int need = CharCode_WriteAt(converted, destFormat, nullptr, NoLimit);
        if (need == 0)
            break;
        if (dest != nullptr)
        {
            if (destSize - used < uint64_t(need + term))
                break;
            CharCode_WriteAt(converted, destFormat, dest + used, destSize - used);
        }
        used += need;
        if (dest != nullptr && destSize - used <= uint64_t(term))
            break;
    }
    if (dest != nullptr)
        CharCode_WriteAt(0, destFormat, dest + used, NoLimit);
    return int(used + term);
}

// One walker per (source, destination) pair: the formats are constants, so reading and
// writing compile to straight code. A character that does not fit is skipped so that a
// later, shorter one can still be written.
template <CHAR_FORMAT Src, CHAR_FORMAT Dest>
static int CharCode_FastConvert(const uint8_t *src, uint64_t limit, uint8_t *dest, uint64_t destSize)
{
    constexpr int term = Dest == 1200 || Dest == 1201 ? 2 : (Dest == 32766 || Dest == 32767 ? 4 : 1);
    constexpr bool destUtf16 = Dest == 1200 || Dest == 1201;
    if (dest != nullptr && destSize < uint64_t(term))
        return 0;
    const uint16_t *forward932 = CharCode.Tables[Page932].Forward;
    const uint16_t *reverse932 = CharCode.Tables[Page932].Reverse;
    constexpr bool runs = CharCode_AsciiIdentity(Src) && CharCode_AsciiIdentity(Dest);
    const bool runsApply = runs && CharCode_AsciiRunsApply(Src, Dest);
    uint64_t consumed = 0, used = 0;
    while (consumed < limit)
    {
        if constexpr (runs)
        {
            if (runsApply)
            {
                CharCode_CopyAsciiRun<Src, Dest>(src, consumed, limit, dest, used, destSize, term);
                if (consumed >= limit)
                    break;
            }
        }
        if constexpr (Src == 1200 && (Dest == 65001 || Dest == 932))
        {
            const uint64_t before = consumed;
            CharCode_Utf16BmpRun<Dest>(src, consumed, limit, dest, used, destSize);
            if (consumed != before)
                continue;
        }
        int size;
        uint32_t code = CharCode_ReadAt(src + consumed, Src, limit - consumed, &size);
        if (code == 0)
            break;
        consumed += size;
        if constexpr (Src == 932)
        {
            code = forward932[code];
            if (code == 0)
                continue;
            if constexpr (Dest == 32765)
                if (code > 0xFF)
                    continue;
        }
        else
        {
            // A pair decodes above 0xFFFF: a high surrogate here stood alone.
            if constexpr (Src == 1200 || Src == 1201)
                if (code >= 0xD800 && code <= 0xDBFF)
                    continue;
            if constexpr (Dest == 932)
            {
                code = code <= 0xFFFF ? reverse932[code] : 0;
                if (code == 0)
                    continue;
            }
            if constexpr (Dest == 32765)
                if (code > 0xFF)
                    continue;
            if constexpr (destUtf16)
                if (code > 0x10FFFF)
                    continue;
        }
        const int need = CharCode_WriteAt(code, Dest, nullptr, NoLimit);
        if (need == 0)
            continue;
        if (dest != nullptr)
        {
            if (destSize - used < uint64_t(need + term))
                continue;
            CharCode_WriteAt(code, Dest, dest + used, NoLimit);
        }
        used += need;
    }
    if (dest != nullptr)
        CharCode_WriteAt(0, Dest, dest + used, NoLimit);
    return int(used + term);
}

namespace {
struct CharCodeFastEntry
{
    CHAR_FORMAT Src, Dest;
    CharCodeFastProc Proc;
};
#define NM_FAST(S, D) {S, D, &CharCode_FastConvert<S, D>}
const CharCodeFastEntry CharCodeFastConverters[] = {
    NM_FAST(932, 1200),   NM_FAST(932, 1201),   NM_FAST(932, 32765),  NM_FAST(932, 32766),
    NM_FAST(932, 32767),  NM_FAST(932, 65001),  NM_FAST(1200, 932),   NM_FAST(1200, 1201),
    NM_FAST(1200, 32765), NM_FAST(1200, 32766), NM_FAST(1200, 32767), NM_FAST(1200, 65001),
    NM_FAST(1201, 932),   NM_FAST(1201, 1200),  NM_FAST(1201, 32765), NM_FAST(1201, 32766),
    NM_FAST(1201, 32767), NM_FAST(1201, 65001), NM_FAST(32766, 932),  NM_FAST(32766, 1200),
    NM_FAST(32766, 1201), NM_FAST(32766, 32765), NM_FAST(32766, 32767), NM_FAST(32766, 65001),
    NM_FAST(32767, 932),  NM_FAST(32767, 1200), NM_FAST(32767, 1201), NM_FAST(32767, 32765),
    NM_FAST(32767, 32766), NM_FAST(32767, 65001), NM_FAST(65001, 932), NM_FAST(65001, 1200),
    NM_FAST(65001, 1201), NM_FAST(65001, 32765), NM_FAST(65001, 32766), NM_FAST(65001, 32767),
};
#undef NM_FAST
static_assert(sizeof(CharCodeFastConverters) / sizeof(CharCodeFastConverters[0]) == 36);
}  // namespace

static CharCodeFastProc CharCode_FindFastConverter(CHAR_FORMAT srcFormat, CHAR_FORMAT destFormat)
{
    for (const CharCodeFastEntry &entry : CharCodeFastConverters)
        if (entry.Src == srcFormat && entry.Dest == destFormat)
            return entry.Proc;
    return nullptr;
}

}  // namespace Nimbal
