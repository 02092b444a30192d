// Timers and small system utilities of the Windows layer.
#include "NmTimer.h"

#include "NmApiLock.h"
#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmString.h"

#include "NmWinAPI.h"

#include <climits>

namespace Nimbal {

// A single static instance holds the timer state. It starts zeroed, so Probed stays 0 until
// EnsureProbed or System_SetPerfCounterInfo fills it. The clipboard window and the shut-down hook
// live here too.
struct TimerStateRecord
{
    int Probed;                  // frequency read or set
    uint64_t Frequency;          // performance-counter ticks per second
    int HasPerfCounter;
    void *ClipboardWindow;
    ErrorExitShutdownFunction Shutdown;
};

static TimerStateRecord TimerState;

static void EnsureProbed();
static uint64_t MulDiv128(uint64_t a, uint64_t b, uint64_t divisor);
static uint64_t PerfCountToUnits(uint64_t ticks, uint64_t unitsPerSecond);
static void FromSystemTime(const SYSTEMTIME &st, LOCAL_DATE_TIME *out);

int GetMilliCount()
{
    WinApi_EnsureLoaded();
    if (WinApi.timeGetTime == nullptr)
        return -1;
    // Masking to the low 31 bits keeps the int non-negative. The count wraps after 2^31 ms, about
    // 24.8 days.
    return static_cast<int>(WinApi.timeGetTime() & 0x7FFFFFFFu);
}

int64_t GetMicroCount()
{
    WinApi_EnsureLoaded();
    EnsureProbed();
    if (TimerState.HasPerfCounter)
    {
        LARGE_INTEGER c;
        WinApi.QueryPerformanceCounter(&c);
        // The counter times 10^6 is formed as a 128-bit product before dividing. For example,
        // 10^14 ticks at 10^7 Hz gives 10^20, which is past 2^64 (about 1.8e19); the result is
        // 10^13 µs.
        return static_cast<int64_t>(MulDiv128(static_cast<uint64_t>(c.QuadPart), 1000000u,
                                              TimerState.Frequency));
    }
    if (WinApi.timeGetTime == nullptr)
        return -1;
    // Without a performance counter the result has only millisecond resolution: timeGetTime times
    // 1000.
    return static_cast<int64_t>(WinApi.timeGetTime()) * 1000;
}

uint64_t GetPerfCounterRaw()
{
    WinApi_EnsureLoaded();
    EnsureProbed();
    if (TimerState.HasPerfCounter)
    {
        LARGE_INTEGER c;
        WinApi.QueryPerformanceCounter(&c);
        return static_cast<uint64_t>(c.QuadPart);
    }
    if (WinApi.timeGetTime == nullptr)
        return 0;
    // The units follow the branch: counter ticks, or milliseconds in the fallback. EnsureProbed
    // sets Frequency to 1000 in that fallback, so the conversion functions still agree with these
    // values.
    return WinApi.timeGetTime();
}

uint64_t System_MillisToPerfCount(uint64_t milliseconds)
{
    WinApi_EnsureLoaded();
    EnsureProbed();
    // Milliseconds become ticks as ms * Frequency / 1000. For example, 250 ms at 10^7 Hz gives
    // 2,500,000 ticks.
    return MulDiv128(milliseconds, TimerState.Frequency, 1000u);
}

uint64_t System_PerfCountToMicros(uint64_t ticks)
{
    return PerfCountToUnits(ticks, 1000000u);
}

uint64_t System_PerfCountToNanos(uint64_t ticks)
{
    return PerfCountToUnits(ticks, 1000000000u);
}

int System_DoubleToInt(double value)
{
    // NaN and values beyond the int range give INT_MIN, which a plain conversion leaves undefined.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return INT_MIN;
    // Truncation toward zero keeps the result in range here. For example, 2147483647.9 gives
    // INT_MAX and -2147483648.5 gives INT_MIN.
    return static_cast<int>(value);
}

int GetLocalDateTime(LOCAL_DATE_TIME *out)
{
    WinApi_EnsureLoaded();
    SYSTEMTIME st;
    WinApi.GetLocalTime(&st);
    FromSystemTime(st, out);
    return 0;
}

int System_FileTimeToLocalDate(uint64_t fileTime, LOCAL_DATE_TIME *out)
{
    WinApi_EnsureLoaded();
    FILETIME ft, local;
    // The 64-bit file time is split into the two DWORD halves that FILETIME holds, low half first.
    ft.dwLowDateTime = static_cast<DWORD>(fileTime);
    ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    WinApi.FileTimeToLocalFileTime(&ft, &local);
    SYSTEMTIME st;
    WinApi.FileTimeToSystemTime(&local, &st);
    FromSystemTime(st, out);
    // The return value is the seconds field of the converted time, not a status code.
    return out->Second;
}

void System_SetPerfCounterInfo(uint64_t frequency, int hasPerfCounter)
{
    // A zero frequency is replaced by 1000 so that PerfCountToUnits never divides by zero. Setting
    // Probed stops a later EnsureProbed from overwriting these values.
    TimerState.Frequency = frequency != 0 ? frequency : 1000;
    TimerState.HasPerfCounter = hasPerfCounter;
    TimerState.Probed = 1;
}

uint64_t System_GetPerfCounterFrequency()
{
    WinApi_EnsureLoaded();
    EnsureProbed();
    return TimerState.Frequency;
}

int System_HasPerfCounter()
{
    WinApi_EnsureLoaded();
    EnsureProbed();
    return TimerState.HasPerfCounter;
}

int System_ReadClipboardText_Win(wchar_t *buffer, int maximum)
{
    WinApi_EnsureLoaded();
    if (!WinApi.OpenClipboard(static_cast<HWND>(TimerState.ClipboardWindow)))
        return -1;
    int result = -1;
    // The handle stays null when no Unicode text is on the clipboard, and the result then stays
    // -1.
    HANDLE data = WinApi.IsClipboardFormatAvailable(CF_UNICODETEXT) ? WinApi.GetClipboardData(CF_UNICODETEXT)
                                                             : nullptr;
    if (data != nullptr)
    {
        const SIZE_T size = WinApi.GlobalSize(data);
        if (buffer == nullptr)
        {
            // A null buffer turns the call into a size query. It returns the clipboard block's
            // size in bytes plus one, and copies nothing.
            result = static_cast<int>(size) + 1;
        }
        else
        {
            const wchar_t *text = static_cast<const wchar_t *>(WinApi.GlobalLock(data));
            if (text != nullptr)
            {
                // Never read past the clipboard block, whatever it holds.
                size_t units = size / sizeof(wchar_t);
                // maximum is a size in bytes: it is divided by sizeof(wchar_t) to get units. A
                // negative maximum sets no limit beyond the clipboard block itself.
                if (maximum >= 0)
                {
                    const size_t room = static_cast<size_t>(maximum) / sizeof(wchar_t);
                    if (units > room)
                        units = room;
                }
                size_t i = 0;
                for (; i < units && text[i] != 0; ++i)
                    buffer[i] = text[i];
                // When the copy filled the whole room, the last copied unit is overwritten by the
                // terminator. For example, maximum 20 with 2-byte wchar_t gives room for 10 units:
                // with 10 copied, buffer[9] becomes 0, keeping 9 characters.
                if (maximum < 0 || i < static_cast<size_t>(maximum) / sizeof(wchar_t))
                    buffer[i] = 0;
                else if (i > 0)
                    buffer[i - 1] = 0;
                WinApi.GlobalUnlock(data);
                result = 0;
            }
        }
    }
    WinApi.CloseClipboard();
    return result;
}

int System_WriteClipboardText_Win(const wchar_t *text)
{
    WinApi_EnsureLoaded();
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    // The block is movable global memory, sized for the text plus its terminator. The loop below
    // copies the terminator as well.
    HGLOBAL block = WinApi.GlobalAlloc(GMEM_MOVEABLE, (length + 1) * sizeof(wchar_t));
    if (block == nullptr)
        return 0;
    wchar_t *dst = static_cast<wchar_t *>(WinApi.GlobalLock(block));
    for (size_t i = 0; i <= length; ++i)
        dst[i] = text[i];
    WinApi.GlobalUnlock(block);
    if (WinApi.OpenClipboard(static_cast<HWND>(TimerState.ClipboardWindow)))
    {
        WinApi.EmptyClipboard();
        // Once SetClipboardData succeeds, the clipboard owns the block. Only a failed call leaves
        // the block to be freed here, as a failed OpenClipboard does below.
        if (WinApi.SetClipboardData(CF_UNICODETEXT, block) == nullptr)
            WinApi.GlobalFree(block);
        WinApi.CloseClipboard();
    }
    else
    {
        WinApi.GlobalFree(block);
    }
    // Every path returns 0, including a failed allocation or a failed clipboard open.
    return 0;
}

void System_SetClipboardWindow(void *hwnd)
{
    TimerState.ClipboardWindow = hwnd;
}

void System_ErrorExitW(const wchar_t *message)
{
    WinApi_EnsureLoaded();
    Log_AddWide(message);
    Log_AddUtf16(L"\n");  // the line end in whatever the wide format is
    if (TimerState.Shutdown != nullptr)
        TimerState.Shutdown();
    // The shut-down frees the entry-point table at its end: load it again to exit through it.
    WinApi_EnsureLoaded();
    // The API lock is released last, right before the process ends with exit code (UINT)-1.
    Window_ApiLock_Release();
    WinApi.ExitProcess(static_cast<UINT>(-1));
    __builtin_unreachable();
}

void System_ErrorExitUTF16(const wchar_t *message)
{
    const CHAR_FORMAT wide = GetWideCharFormat();
    // A null message, or a wide format that is already UTF-16LE, goes straight to
    // System_ErrorExitW without conversion.
    if (message == nullptr || wide == CHAR_FORMAT_UTF16LE)
        System_ErrorExitW(message);
    // A fatal exit must end the process even without memory: a message too long for the local
    // buffer is cut there when no larger one can be had.
    wchar_t local[512];
    // Messages of more than 496 units take a heap buffer of 2 * units + 32 bytes. For example, 600
    // units gives 1232 bytes. If that allocation fails, the 512-unit local buffer is used and the
    // conversion is cut at its size.
    const uint64_t units = CharStr_Length(CHAR_FORMAT_UTF16LE, message);
    wchar_t *buffer = units + 16 > 512 ? static_cast<wchar_t *>(NM_ALLOC(2 * units + 32)) : nullptr;
    const uint64_t bytes = buffer != nullptr ? 2 * units + 32 : sizeof(local);
    if (buffer == nullptr)
        buffer = local;
    CharCode_ConvertString(message, -1, CHAR_FORMAT_UTF16LE, buffer, bytes, wide);
    System_ErrorExitW(buffer);
}

void System_SetErrorExitShutdown(ErrorExitShutdownFunction shutdown)
{
    TimerState.Shutdown = shutdown;
}

static void EnsureProbed()
{
    // Probed is tested first, so values set by System_SetPerfCounterInfo are kept. The query runs
    // at most once per process after that.
    if (TimerState.Probed)
        return;
    WinApi_EnsureLoaded();
    LARGE_INTEGER f;
    // A failed query, or a frequency of zero or less, is treated like having no counter.
    if (WinApi.QueryPerformanceFrequency(&f) && f.QuadPart > 0)
    {
        TimerState.Frequency = static_cast<uint64_t>(f.QuadPart);
        TimerState.HasPerfCounter = 1;
    }
    else
    {
        TimerState.Frequency = 1000;
        TimerState.HasPerfCounter = 0;
    }
    TimerState.Probed = 1;
}

static uint64_t PerfCountToUnits(uint64_t ticks, uint64_t unitsPerSecond)
{
    WinApi_EnsureLoaded();
    EnsureProbed();
    // 64-bit arithmetic while the product cannot overflow.
    if (ticks <= ~uint64_t(0) / unitsPerSecond)
        return ticks * unitsPerSecond / TimerState.Frequency;
    // For nanoseconds, the 64-bit path holds up to about 1.8e10 ticks, which is 1800 s at 10^7 Hz.
    // Larger counts take the 128-bit path.
    return MulDiv128(ticks, unitsPerSecond, TimerState.Frequency);
}

static uint64_t MulDiv128(uint64_t a, uint64_t b, uint64_t divisor)
{
    // A zero divisor yields 0 here instead of a division fault.
    if (divisor == 0)
        return 0;
    // UMul64To128 forms the full product as four 32-bit words, and UDiv128By64 divides that
    // product by the divisor.
    uint32_t product[4];
    UMul64To128(&a, &b, product);
    uint64_t quotient = 0;
    UDiv128By64(product, &divisor, &quotient);
    return quotient;
}

static void FromSystemTime(const SYSTEMTIME &st, LOCAL_DATE_TIME *out)
{
    out->Year = st.wYear;
    out->Month = st.wMonth;
    out->Day = st.wDay;
    out->Hour = st.wHour;
    out->Minute = st.wMinute;
    out->Second = st.wSecond;
}

}  // namespace Nimbal
