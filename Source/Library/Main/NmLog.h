// The engine log: Log.txt, UTF-8 with a byte-order mark, one line per text, each line
// stamped "<ms since the log opened>:" and indented with one TAB per open section, ending
// in CR LF. Any thread may write; every text is also sent to the debugger output.
//
// Wide texts are UTF-16 (wchar_t on this platform). Every entry returns 0, or -1 when the
// file could not be set up or a buffer could not be allocated; the ...WithError entries
// also record the code as the engine's last error and return -1 for a non-zero code, so a
// failing operation can return the log call's result as its own.
#pragma once

#include <cstddef>

namespace Nimbal {

// Texts.
int Log_AddText(const char *text);               // current narrow format, written as non-engine text
int Log_AddShiftJis(const char *text);           // code page 932
int Log_AddUtf16(const wchar_t *text);
int Log_AddWide(const wchar_t *text);            // current wide format
int Log_AddUtf16WithError(int errorCode, const wchar_t *text);

// Formatted texts (printf style); each ends its line with a line feed.
int Log_FormatShiftJis(const char *format, ...);
int Log_FormatUtf16(const wchar_t *format, ...);
int Log_FormatWide(const wchar_t *format, ...);
int Log_FormatUtf16WithError(int errorCode, const wchar_t *format, ...);

// Control.
int Log_SetupFile();
int Log_CloseFile();
int Log_Indent();
int Log_Unindent();
// The log file's full path into buffer (size in bytes).
int Log_MakeFilePath(wchar_t *buffer, size_t bufferBytes);

// Settings, all off or empty at start.
void Log_SetDisabled(int on);
void Log_SetNoEngineText(int on);
void Log_SetNoTimeStamp(int on);
void Log_SetDatedName(int on);
void Log_SetUserFileName(const wchar_t *name);   // null or empty: "Log.txt"
void Log_SetFolder(const wchar_t *folder);       // null or empty: the current directory
int Log_GetIndent();

// Windows back end.
int Log_CreateFile_Win(const wchar_t *path);
int Log_WriteFile_Win(const wchar_t *path, const wchar_t *text);

}  // namespace Nimbal
