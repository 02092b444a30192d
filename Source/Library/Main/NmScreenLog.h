// On-screen log: up to 80 lines of text drawn over the screen at every present while it is
// visible, each character in its own colour and edge colour, with an edged font of its own.
// Text is added at the bottom; when the rows of the log's area are full, the lines scroll up.
#pragma once

#include <cstdint>

namespace Nimbal {

constexpr int kScreenLogLines = 80;
constexpr int kScreenLogLineUnits = 255;

struct SCREEN_LOG_STATE
{
    int Ready;
    int Visible;
    wchar_t Lines[kScreenLogLines][kScreenLogLineUnits + 1];   // NUL-terminated
    uint32_t Colors[kScreenLogLines][kScreenLogLineUnits][2];  // text colour, edge colour
    int FontSize;
    int Font;                  // -1 none yet, -2 creation failed (the default font draws)
    int FontLost;              // 1: the font is to be made (again)
    int UserFont;              // drawn with instead of the log's own; 0 none
    int Area[4];               // x1, y1, x2, y2; empty: the whole draw screen
    int LineCount;             // lines in use; the last one is written to
};
extern SCREEN_LOG_STATE ScreenLogState;

// 1 when the log may be set up: a main window and the renderer's device objects exist.
int ScreenLog_CheckReady_Win();
int ScreenLog_Setup();
int ScreenLog_IsVisible();
int ScreenLog_CreateFont();
int ScreenLog_Draw();
int ScreenLog_Shutdown();
// Rows the log draws now: the area's height in lines, at most 80.
int ScreenLog_RowCount();
// Appends text in one colour pair at the bottom: '\n' starts a new line, a full line goes on
// in the next one, and lines scroll up once the rows are full.
int ScreenLog_AddText(const wchar_t *text, uint32_t color, uint32_t edgeColor);
// The call each colour run is drawn with (DrawTextWithFontW; tests watch the runs through it).
extern int (*ScreenLogDrawText)(int x, int y, const wchar_t *text, int length, uint32_t color, int font,
                                uint32_t edgeColor, int vertical);

}  // namespace Nimbal
