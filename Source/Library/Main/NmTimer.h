// Timers and small system utilities that the platform layer provides: the engine's
// millisecond, microsecond and raw counters, tick conversions, local date and time, clipboard
// text and the fatal-error exit.
#pragma once

#include <cstdint>

namespace Nimbal {

// Local date and time in the engine's own record.
struct LOCAL_DATE_TIME
{
    int Year;    // four digits
    int Month;   // 1-12
    int Day;     // day of the month
    int Hour;    // 0-23
    int Minute;
    int Second;
};

// Milliseconds with bit 31 cleared (wraps after about 24.8 days); -1 without the
// multimedia timer.
int GetMilliCount();
// Microseconds from the performance counter (or the millisecond timer without one).
int64_t GetMicroCount();
// The performance counter, or the millisecond timer without one.
uint64_t GetPerfCounterRaw();

uint64_t System_MillisToPerfCount(uint64_t milliseconds);
uint64_t System_PerfCountToMicros(uint64_t ticks);
uint64_t System_PerfCountToNanos(uint64_t ticks);
int System_DoubleToInt(double value);

int GetLocalDateTime(LOCAL_DATE_TIME *out);
// fileTime is a Windows FILETIME packed into 64 bits (high half above low half).
int System_FileTimeToLocalDate(uint64_t fileTime, LOCAL_DATE_TIME *out);

// Performance-counter frequency and whether the counter is used; start-up sets them
// (and clears the flag when the multimedia timer proves finer). Until then the counter
// is probed on first use.
void System_SetPerfCounterInfo(uint64_t frequency, int hasPerfCounter);
uint64_t System_GetPerfCounterFrequency();
int System_HasPerfCounter();

// Clipboard text of the main window (UTF-16). Read: -1 when it cannot be opened or holds
// no Unicode text; with a buffer copies the text (bounded to maximum bytes when maximum
// is 0 or more) and returns 0; without one returns the data size in bytes plus 1.
int System_ReadClipboardText_Win(wchar_t *buffer, int maximum);
int System_WriteClipboardText_Win(const wchar_t *text);
// The main window that owns the clipboard calls; set by window creation.
void System_SetClipboardWindow(void *hwnd);

// The fatal-error exit: logs the message, shuts the engine down and ends the process
// with code -1. The shut-down step is registered by engine start-up.
[[noreturn]] void System_ErrorExitW(const wchar_t *message);
[[noreturn]] void System_ErrorExitUTF16(const wchar_t *message);
using ErrorExitShutdownFunction = void (*)();
void System_SetErrorExitShutdown(ErrorExitShutdownFunction shutdown);

}  // namespace Nimbal
