// The engine log.
#include "NmLog.h"

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmCommon.h"
#include "NmFormat.h"
#include "NmString.h"
#include "NmMemory.h"
#include "NmThread.h"
#include "NmTimer.h"

#include <cstdarg>

namespace Nimbal {

// The log's state, shared by every thread. The settings fields are written only by the Log_Set
// calls. The rest changes under LogLock, apart from the set-up and close steps.
struct LogStateRecord
{
    int LogReady;
    CRIT_SECTION LogLock;
    int LogIndent;
    // Non-zero after a text that did not end in a line feed; the next text then continues that
    // line without a stamp or indent.
    int LogLineOpen;
    int LogStartTime;
    wchar_t LogFolder[1536];
    wchar_t LogFileName[256];
    int LogUtf8;
    wchar_t CreatedPath[1024];  // the file this process already started
    int LogDisabled;
    int LogNoEngineText;
    int LogNoTimeStamp;
    int LogDatedName;
    wchar_t LogUserFileName[256];
};

static LogStateRecord LogState;

static int AddInFormat(const void *text, CHAR_FORMAT format, int engineText, int errorCode);
static wchar_t WideUnit(char c, CHAR_FORMAT wide);
static int FormatUtf16V(wchar_t *buffer, uint64_t units, const wchar_t *format, va_list args);
static int Log_Append(int engineText, int errorCode, const wchar_t *text);
static size_t WideLength(const wchar_t *text);
static bool WideEqual(const wchar_t *a, const wchar_t *b);
static void WideCopyBounded(wchar_t *dst, size_t dstUnits, const wchar_t *src);
static size_t AppendDecimal(wchar_t *dst, int value);

int Log_AddText(const char *text)
{
    // Passes engineText 0, so Log_SetNoEngineText does not silence this entry, unlike the others.
    return AddInFormat(text, GetNarrowCharFormat(), 0, 0);
}

int Log_AddShiftJis(const char *text)
{
    return AddInFormat(text, CHAR_FORMAT_SHIFTJIS, 1, 0);
}

int Log_AddUtf16(const wchar_t *text)
{
    return AddInFormat(text, CHAR_FORMAT_UTF16LE, 1, 0);
}

int Log_AddWide(const wchar_t *text)
{
    return Log_Append(1, 0, text);
}

int Log_AddUtf16WithError(int errorCode, const wchar_t *text)
{
    const int r = AddInFormat(text, CHAR_FORMAT_UTF16LE, 1, errorCode);
    // The code is recorded even when the text was written, and any non-zero code makes the result
    // -1.
    return errorCode != 0 ? -1 : r;
}

int Log_FormatShiftJis(const char *format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = CharStr_FormatCore(CHAR_FORMAT_SHIFTJIS, 0, GetNarrowCharFormat(), GetWideCharFormat(), buffer,
                               sizeof(buffer) - 1, format, args);
    va_end(args);
    // A failed format counts as empty, so a bare line feed is still logged.
    if (n < 0)
        n = 0;
    buffer[n] = '\n';
    buffer[n + 1] = '\0';
    return Log_AddShiftJis(buffer);
}

// Formats into units - 1 so that the line feed always fits.
static int FormatUtf16V(wchar_t *buffer, uint64_t units, const wchar_t *format, va_list args)
{
    int n = CharStr_FormatCore(CHAR_FORMAT_UTF16LE, 1, GetNarrowCharFormat(), GetWideCharFormat(), buffer, units - 1,
                               format, args);
    if (n < 0)
        n = 0;
    buffer[n] = L'\n';
    buffer[n + 1] = 0;
    return n;
}

int Log_FormatUtf16(const wchar_t *format, ...)
{
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    FormatUtf16V(buffer, 1024, format, args);
    va_end(args);
    return Log_AddUtf16(buffer);
}

int Log_FormatWide(const wchar_t *format, ...)
{
    wchar_t buffer[2048];
    va_list args;
    va_start(args, format);
    int n = WideStrFormatNV(buffer, 2047, format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    buffer[n] = L'\n';
    buffer[n + 1] = 0;
    return Log_Append(1, 0, buffer);
}

int Log_FormatUtf16WithError(int errorCode, const wchar_t *format, ...)
{
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    FormatUtf16V(buffer, 1024, format, args);
    va_end(args);
    return Log_AddUtf16WithError(errorCode, buffer);
}

int Log_SetupFile()
{
    if (LogState.LogReady || LogState.LogDisabled)
        return 0;
    // The file name is chosen on each set-up: a user name first, then a dated name, then Log.txt.
    if (LogState.LogUserFileName[0] != 0)
    {
        WideCopyBounded(LogState.LogFileName, 256, LogState.LogUserFileName);
    }
    else if (LogState.LogDatedName)
    {
        LOCAL_DATE_TIME t;
        GetLocalDateTime(&t);
        const int parts[6] = {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second};
        wchar_t *p = LogState.LogFileName;
        *p++ = L'L';
        *p++ = L'o';
        *p++ = L'g';
        // The six fields are written without zero padding and joined by underscores, so minute 5
        // appears as "5". "Log" comes before them and ".txt" after.
        for (int i = 0; i < 6; ++i)
        {
            p += AppendDecimal(p, parts[i]);
            if (i < 5)
                *p++ = L'_';
        }
        WideCopyBounded(p, 8, L".txt");
    }
    else
    {
        WideCopyBounded(LogState.LogFileName, 256, L"Log.txt");
    }
    wchar_t path[1024];
    Log_MakeFilePath(path, sizeof(path));
    // The lock is created on every set-up and deleted in Log_CloseFile, so the two calls have to
    // stay paired.
    CritSection_Init(&LogState.LogLock);
    // Only the first set-up of a file in this process starts it anew: a log re-opened
    // after Log_CloseFile (a late call during or after shut-down) appends instead of
    // wiping what was written.
    if (!WideEqual(path, LogState.CreatedPath))
    {
        Log_CreateFile_Win(path);
        WideCopyBounded(LogState.CreatedPath, 1024, path);
    }
    LogState.LogIndent = 0;
    LogState.LogLineOpen = 0;
    // The stamps count from this set-up, not from process start.
    LogState.LogStartTime = GetMilliCount();
    LogState.LogReady = 1;
    return 0;
}

int Log_CloseFile()
{
    // The lock exists only after a set-up, so it is deleted only then.
    if (LogState.LogReady)
        CritSection_Delete(&LogState.LogLock);
    LogState.LogReady = 0;
    return 0;
}

int Log_Indent()
{
    LogState.LogIndent++;
    return 0;
}

int Log_Unindent()
{
    if (LogState.LogIndent > 0)
        LogState.LogIndent--;
    return 0;
}

int Log_GetIndent()
{
    return LogState.LogIndent;
}

int Log_MakeFilePath(wchar_t *buffer, size_t bufferBytes)
{
    const size_t units = bufferBytes / sizeof(wchar_t);
    if (units == 0)
        return -1;
    // The folder is fixed at the first call, so a later change of the current directory does not
    // move the log.
    if (LogState.LogFolder[0] == 0)
        WideGetCurrentDir(LogState.LogFolder, sizeof(LogState.LogFolder));
    size_t n = 0;
    // Each copy stops one unit short of the end to leave room for the terminator; a path that is
    // too long is cut off silently.
    for (const wchar_t *s = LogState.LogFolder; *s != 0 && n + 1 < units; ++s)
        buffer[n++] = *s;
    // A separator is added only when the folder does not already end in one.
    if (n > 0 && buffer[n - 1] != L'\\' && buffer[n - 1] != L'/' && n + 1 < units)
        buffer[n++] = L'\\';
    for (const wchar_t *s = LogState.LogFileName; *s != 0 && n + 1 < units; ++s)
        buffer[n++] = *s;
    buffer[n] = 0;
    return 0;
}

void Log_SetDisabled(int on) { LogState.LogDisabled = on; }
void Log_SetNoEngineText(int on) { LogState.LogNoEngineText = on; }
void Log_SetNoTimeStamp(int on) { LogState.LogNoTimeStamp = on; }
void Log_SetDatedName(int on) { LogState.LogDatedName = on; }

void Log_SetUserFileName(const wchar_t *name)
{
    WideCopyBounded(LogState.LogUserFileName, 256, name != nullptr ? name : L"");
}

void Log_SetFolder(const wchar_t *folder)
{
    WideCopyBounded(LogState.LogFolder, 1536, folder != nullptr ? folder : L"");
}

// Texts in another format than the current wide one are converted first.
static int AddInFormat(const void *text, CHAR_FORMAT format, int engineText, int errorCode)
{
    const CHAR_FORMAT wide = GetWideCharFormat();
    if (text == nullptr || format == wide)
        return Log_Append(engineText, errorCode, static_cast<const wchar_t *>(text));
    const uint64_t length = CharStr_Length(format, text);
    wchar_t local[512];
    wchar_t *buffer = local;
    uint64_t bytes = sizeof(local);
    // The local buffer holds 512 units. Text of 497 units or more (497 + 16 > 512) gets a heap
    // block of 2 × length + 32 bytes, which is length + 16 units.
    if (length + 16 > 512)
    {
        bytes = 2 * length + 32;
        buffer = static_cast<wchar_t *>(NM_ALLOC(bytes));
        if (buffer == nullptr)
            return -1;
    }
    CharCode_ConvertString(text, -1, format, buffer, bytes, wide);
    const int r = Log_Append(engineText, errorCode, buffer);
    if (buffer != local)
        NM_FREE(buffer);
    return r;
}

static int Log_Append(int engineText, int errorCode, const wchar_t *text)
{
    if (text == nullptr)
        text = L"";
    // The error is recorded before the disabled checks, so a silenced log still keeps the engine's
    // last error.
    if (errorCode != 0)
        SetLastEngineError(errorCode, text);
    if (LogState.LogDisabled || (engineText && LogState.LogNoEngineText))
        return errorCode != 0 ? -1 : 0;
    // The first write sets up the file lazily; a failed set-up returns -1 without writing.
    if (!LogState.LogReady && Log_SetupFile() != 0)
        return -1;

    // The log lock is the innermost lock of the engine: the allocator and the heaps log while
    // they hold their own locks (a failed allocation's dump, a heap that cannot grow). So nothing
    // under it allocates: the line buffer is taken first, for the longest line the text can make
    // (stamp of up to 11 characters, the TABs, every LF doubled).
    const int indent = LogState.LogIndent;
    const size_t length = WideLength(text);
    // For example, indent 2 and a text of 500 units need 2 + 11 + 1000 + 16 = 1029 units, which
    // exceeds 1023, so the line goes on the heap.
    const size_t need = static_cast<size_t>(indent) + 11 + 2 * length + 16;
    wchar_t local[1024];
    wchar_t *line = local;
    if (need > 1023)
    {
        line = static_cast<wchar_t *>(Memory_Alloc(need * sizeof(wchar_t), nullptr, -1));
        if (line == nullptr)
            return -1;
    }

    CritSection_Lock(&LogState.LogLock, __FILE__, __LINE__);
    // The text is in the current wide format, UTF-16 of either byte order.
    const CHAR_FORMAT wide = GetWideCharFormat();
    const wchar_t cr = WideUnit('\r', wide), lf = WideUnit('\n', wide);
    size_t n = 0;
    if (!LogState.LogLineOpen)
    {
        if (!LogState.LogNoTimeStamp)
        {
            int elapsed = GetMilliCount() - LogState.LogStartTime;
            if (elapsed < 0)
                elapsed += 0x7FFFFFFF;  // the counter wrapped at 2^31
            // AppendDecimal writes native characters, which are then rewritten in place as units
            // of the current wide format.
            const size_t digits = AppendDecimal(line + n, elapsed);
            for (size_t i = 0; i < digits; ++i)
                line[n + i] = WideUnit(static_cast<char>(line[n + i]), wide);
            n += digits;
            line[n++] = WideUnit(':', wide);
        }
        for (int i = 0; i < indent; ++i)
            line[n++] = WideUnit('\t', wide);
    }
    // LF becomes CR LF until the first CR LF of the text; from there on the text is
    // taken as already formatted.
    bool verbatim = false;
    for (size_t i = 0; i < length; ++i)
    {
        const wchar_t c = text[i];
        // For example, "a\nb" becomes "a\r\nb", while in "a\r\nb\nc" the second line feed is kept
        // bare because the text switched to verbatim at the first CR LF.
        if (!verbatim && c == cr && i + 1 < length && text[i + 1] == lf)
            verbatim = true;
        if (!verbatim && c == lf && (i == 0 || text[i - 1] != cr))
            line[n++] = cr;
        line[n++] = c;
    }
    line[n] = 0;
    LogState.LogLineOpen = (n > 0 && line[n - 1] == lf) ? 0 : 1;

    wchar_t path[1024];
    Log_MakeFilePath(path, sizeof(path));
    // The path is rebuilt on each write, so folder or name settings changed after set-up take
    // effect on the next text.
    const int r = Log_WriteFile_Win(path, line);
    CritSection_Unlock(&LogState.LogLock);
    if (line != local)
        Memory_Free(line);
    if (errorCode != 0)
        return -1;
    return r;
}

static wchar_t WideUnit(char c, CHAR_FORMAT wide)
{
    wchar_t unit = 0;
    // Turns an ASCII character into the single unit it has in the given UTF-16 byte order.
    CharCode_WriteChar(static_cast<uint8_t>(c), wide, &unit, sizeof(unit));
    return unit;
}

static size_t WideLength(const wchar_t *text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

static bool WideEqual(const wchar_t *a, const wchar_t *b)
{
    // Stops at the first difference or at a's end; equal only when both end together.
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    return *a == *b;
}

static void WideCopyBounded(wchar_t *dst, size_t dstUnits, const wchar_t *src)
{
    size_t i = 0;
    // Always terminates when dstUnits is at least 1, and cuts off anything longer.
    for (; i + 1 < dstUnits && src[i] != 0; ++i)
        dst[i] = src[i];
    dst[i] = 0;
}

static size_t AppendDecimal(wchar_t *dst, int value)
{
    wchar_t digits[12];
    size_t count = 0;
    // Negating through unsigned also covers INT_MIN, which has no positive int. For example, -45
    // writes "-45" and returns 3, with no terminator; the widest result is 11 characters.
    unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do
    {
        digits[count++] = static_cast<wchar_t>(L'0' + v % 10);
        v /= 10;
    } while (v != 0);
    size_t n = 0;
    if (value < 0)
        dst[n++] = L'-';
    while (count > 0)
        dst[n++] = digits[--count];
    return n;
}

}  // namespace Nimbal
