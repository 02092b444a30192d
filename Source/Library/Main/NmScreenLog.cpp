/*
 * Keeps an on-screen text log in the global ScreenLogState: a stack of lines in which each unit
 * carries its own text and edge colour pair. PrintScreenLog and PrintScreenLogW format a message
 * and hand it to ScreenLog_AddText. AddText appends to the last line, wraps at
 * kScreenLogLineUnits, and scrolls the top line away once the lines fill the rows the area holds
 * at the font's height. ScreenLog_Draw, ScreenLog_CreateFont and SetScreenLogVisible first run
 * ScreenLog_Setup while it has not succeeded. The log's own font is made by ScreenLog_CreateFont
 * whenever FontLost reads 1, and deleted by ScreenLog_Shutdown.
 */
#include "NmScreenLog.h"

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmFont.h"
#include "NmFormat.h"
#include "NmGraphics.h"
#include "NmMemory.h"

#include <algorithm>
#include <cstdarg>

namespace Nimbal {

SCREEN_LOG_STATE ScreenLogState = {0, 0, {}, {}, 16, -1, 1, 0, {0, 0, 0, 0}, 0};
// ScreenLog_Draw draws every run through this pointer, while widths are still measured with
// GetTextWidthWithFontW.
int (*ScreenLogDrawText)(int x, int y, const wchar_t *text, int length, uint32_t color, int font, uint32_t edgeColor,
                         int vertical) = DrawTextWithFontW;

namespace {

// Room for one formatted message; longer output is cut and terminated.
constexpr int kFormatUnits = 1024;

// The area the log draws in: its own, or the whole draw screen while that is empty.
RECT LogArea()
{
    const SCREEN_LOG_STATE &s = ScreenLogState;
    // The log's own area counts only when both its width and height are non-zero. Otherwise the
    // draw target's size is used, or the screen's when the target has none.
    if (s.Area[0] != s.Area[2] && s.Area[1] != s.Area[3])
        return RECT{s.Area[0], s.Area[1], s.Area[2], s.Area[3]};
    int width = GraphicsDrawState.TargetWidth, height = GraphicsDrawState.TargetHeight;
    if (width <= 0 || height <= 0) {
        width = GraphicsScreenState.Width;
        height = GraphicsScreenState.Height;
    }
    return RECT{0, 0, width, height};
}

// The font the log draws with and its line height: the user's font while its size can be read,
// else the log's own (-2, the default font, when that could not be made).
int LogFont(int *lineHeight)
{
    SCREEN_LOG_STATE &s = ScreenLogState;
    // A user font whose size cannot be read is dropped for good, so the log's own font is used
    // from then on.
    if (s.UserFont > 0) {
        const int size = GetFontHandleSize(s.UserFont);
        if (size > 0) {
            *lineHeight = size;
            return s.UserFont;
        }
    }
    s.UserFont = 0;
    *lineHeight = s.FontSize;
    return s.Font;
}

void ClearLine(int line)
{
    ScreenLogState.Lines[line][0] = 0;
}

// A new bottom line, the top one scrolling away when the rows are full.
void NewLine()
{
    SCREEN_LOG_STATE &s = ScreenLogState;
    // The capacity is at least 1, so a log too small for one row still has a line to write in.
    const int capacity = std::max(1, ScreenLog_RowCount());
    if (s.LineCount < capacity) {
        ClearLine(s.LineCount++);
        return;
    }
    const int keep = capacity - 1;
    const int first = s.LineCount - keep;
    // Source and destination overlap, hence the overlap-aware copy; colours move with their lines.
    MemCopyOverlap(s.Lines, s.Lines[first], sizeof(s.Lines[0]) * size_t(keep));
    MemCopyOverlap(s.Colors, s.Colors[first], sizeof(s.Colors[0]) * size_t(keep));
    s.LineCount = capacity;
    ClearLine(capacity - 1);
}

bool IsHighSurrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

int ScreenLog_Setup()
{
    SCREEN_LOG_STATE &s = ScreenLogState;
    if (s.Ready)
        return 0;
    // While the platform check fails, Setup fails and Ready stays 0, so lazy callers try again on
    // their next call.
    if (!ScreenLog_CheckReady_Win())
        return -1;
    s.FontSize = 16;
    s.Font = -1;
    // FontLost 1 makes the next ScreenLog_CreateFont make the font.
    s.FontLost = 1;
    s.Visible = 0;
    MemFill(s.Lines, 0, sizeof(s.Lines));
    s.LineCount = 0;
    s.Ready = 1;
    return 0;
}

int ScreenLog_IsVisible()
{
    return ScreenLogState.Visible;
}

int ScreenLog_CreateFont()
{
    SCREEN_LOG_STATE &s = ScreenLogState;
    if (!s.Ready && ScreenLog_Setup() != 0)
        return 0;
    // Only a lost or never-made font is handled; otherwise the current one stays.
    if (s.FontLost != 1)
        return 0;
    // A font made again under its own handle (a device reset rebuilds every font that way) is
    // still the log's: it is taken back rather than replaced, which would leak it.
    if (s.Font > 0 && IsFontHandleValid(s.Font)) {
        SetFontHandleLostNotify(s.Font, &s.FontLost);
        s.FontLost = 0;
        return 0;
    }
    FONT_CREATE_PARAM param;
    Font_InitCreateParams(&param);
    const int font = CreateFontToHandle(&param, nullptr, s.FontSize, 4, NM_FONTTYPE_EDGE, -1, -1, 0, -1, 0);
    if (font == -1) {
        // -2 marks a failed creation, and LogFont hands it on as the font to draw with.
        s.Font = -2;
    } else {
        s.Font = font;
        SetFontHandleLostNotify(font, &s.FontLost);
    }
    // A failed creation is not tried again: the default font draws instead.
    s.FontLost = 0;
    return 0;
}

int ScreenLog_RowCount()
{
    int lineHeight = 0;
    LogFont(&lineHeight);
    if (lineHeight <= 0)
        return 0;
    const RECT area = LogArea();
    return std::min<int>(kScreenLogLines, std::max<int>(0, (area.bottom - area.top) / lineHeight));
}

int ScreenLog_Draw()
{
    SCREEN_LOG_STATE &s = ScreenLogState;
    if (!s.Ready && ScreenLog_Setup() != 0)
        return 0;
    const RECT area = LogArea();
    // Called on every draw, so a font lost since the last draw is remade before drawing.
    ScreenLog_CreateFont();
    int lineHeight = 0;
    const int font = LogFont(&lineHeight);
    // Only as many lines as the rows hold are drawn. Lines beyond them wait for ScreenLog_AddText
    // to scroll them away.
    const int rows = ScreenLog_RowCount();
    for (int row = 0; row < rows; row++) {
        const wchar_t *line = s.Lines[row];
        const uint32_t(*colors)[2] = s.Colors[row];
        const int y = area.top + row * lineHeight;
        int x = area.left;
        // One call per run of characters sharing a colour pair.
        for (int start = 0; start < kScreenLogLineUnits && line[start] != 0;) {
            int end = start + 1;
            while (end < kScreenLogLineUnits && line[end] != 0 && colors[end][0] == colors[start][0] &&
                   colors[end][1] == colors[start][1])
                end++;
            ScreenLogDrawText(x, y, line + start, end - start, colors[start][0], font, colors[start][1], 0);
            // Each run starts where the previous run's measured width ends.
            x += GetTextWidthWithFontW(line + start, end - start, -1, font, 0);
            start = end;
        }
    }
    return 0;
}

int ScreenLog_Shutdown()
{
    SCREEN_LOG_STATE &s = ScreenLogState;
    // The font is deleted only while the log holds a live font of its own; -1, -2 or a lost font
    // is left alone.
    if (s.Ready && s.FontLost == 0 && s.Font > 0)
        Handle_Delete(s.Font, 0, 0);
    s.FontLost = 1;
    s.Font = -1;
    s.Ready = 0;
    return 0;
}

int ScreenLog_AddText(const wchar_t *text, uint32_t color, uint32_t edgeColor)
{
    if (text == nullptr)
        return -1;
    SCREEN_LOG_STATE &s = ScreenLogState;
    // An empty log gets its first line before text is added.
    if (s.LineCount == 0) {
        s.LineCount = 1;
        ClearLine(0);
    }
    // Lines beyond the rows (after the area or the font changed) scroll away first.
    while (s.LineCount > std::max(1, ScreenLog_RowCount()))
        NewLine();
    int length = 0;
    // Text continues at the end of the last line.
    while (s.Lines[s.LineCount - 1][length] != 0)
        length++;
    for (const wchar_t *p = text; *p != 0; p++) {
        if (*p == L'\n') {
            NewLine();
            length = 0;
            continue;
        }
        // '\r' is dropped, so CR LF breaks a line once.
        if (*p == L'\r')
            continue;
        // A surrogate pair stays on one line.
        const int units = IsHighSurrogate(p[0]) && IsLowSurrogate(p[1]) ? 2 : 1;
        // A unit or pair that would pass kScreenLogLineUnits starts a new line. Each unit gets the
        // call's colour pair.
        if (length + units > kScreenLogLineUnits) {
            NewLine();
            length = 0;
        }
        const int line = s.LineCount - 1;
        for (int i = 0; i < units; i++) {
            s.Lines[line][length] = p[i];
            s.Colors[line][length][0] = color;
            s.Colors[line][length][1] = edgeColor;
            length++;
        }
        s.Lines[line][length] = 0;
        // Steps over the low surrogate already copied.
        p += units - 1;
    }
    return 0;
}

// ---- Public calls ---------------------------------------------------------------------------

int SetScreenLogVisible(int flag)
{
    // Makes the log ready first; returns -1 when that is not yet possible.
    if (!ScreenLogState.Ready && ScreenLog_Setup() != 0)
        return -1;
    ScreenLogState.Visible = flag ? 1 : 0;
    return 0;
}

int PrintScreenLogW(uint32_t color, uint32_t edgeColor, const wchar_t *format, ...)
{
    if (format == nullptr)
        return -1;
    wchar_t text[kFormatUnits];
    text[0] = 0;
    va_list args;
    va_start(args, format);
    CharStr_FormatCore(CHAR_FORMAT_UTF16LE, 1, GetNarrowCharFormat(), GetWideCharFormat(), text, kFormatUnits, format,
                       args);
    va_end(args);
    // Forces a terminator in case the formatted text filled the buffer.
    text[kFormatUnits - 1] = 0;
    return ScreenLog_AddText(text, color, edgeColor);
}

int PrintScreenLog(uint32_t color, uint32_t edgeColor, const char *format, ...)
{
    if (format == nullptr)
        return -1;
    const CHAR_FORMAT narrow = GetNarrowCharFormat();
    // Narrow text may need several bytes per character, so it gets four times the units. The
    // UTF-16 copy has room for one unit per byte plus a terminator.
    char text[kFormatUnits * 4];
    text[0] = 0;
    va_list args;
    va_start(args, format);
    CharStr_FormatCore(narrow, 0, narrow, GetWideCharFormat(), text, sizeof(text), format, args);
    va_end(args);
    text[sizeof(text) - 1] = 0;
    wchar_t wide[kFormatUnits * 4 + 1];
    wide[0] = 0;
    CharCode_ConvertString(text, -1, narrow, wide, sizeof(wide), CHAR_FORMAT_UTF16LE);
    return ScreenLog_AddText(wide, color, edgeColor);
}

int ClearScreenLog()
{
    // Colours are not cleared; they are rewritten with each unit added.
    MemFill(ScreenLogState.Lines, 0, sizeof(ScreenLogState.Lines));
    ScreenLogState.LineCount = 0;
    return 0;
}

// Stored as given. Equal left and right, or equal top and bottom, make the log use the whole
// target.
int SetScreenLogArea(int x1, int y1, int x2, int y2)
{
    int *area = ScreenLogState.Area;
    area[0] = x1;
    area[1] = y1;
    area[2] = x2;
    area[3] = y2;
    return 0;
}

int SetScreenLogFont(int font)
{
    // 0 or a negative handle returns the log to its own font.
    ScreenLogState.UserFont = font > 0 ? font : 0;
    return 0;
}

}  // namespace Nimbal
