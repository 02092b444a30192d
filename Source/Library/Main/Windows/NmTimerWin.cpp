// Timers and small system utilities of the Windows layer.
#include "NmTimerWin.h"

#include "NmLog.h"

#include <windows.h>
#include <mmsystem.h>

namespace Nimbal {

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
static void FromSystemTime(const SYSTEMTIME &st, LOCAL_DATE_TIME *out);

int GetMilliCount()
{
    return static_cast<int>(timeGetTime() & 0x7FFFFFFFu);
}

int64_t GetMicroCount()
{
    EnsureProbed();
    if (TimerState.HasPerfCounter)
    {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        return static_cast<int64_t>(MulDiv128(static_cast<uint64_t>(c.QuadPart), 1000000u,
                                              TimerState.Frequency));
    }
    return static_cast<int64_t>(timeGetTime()) * 1000;
}

uint64_t GetPerfCounterRaw()
{
    EnsureProbed();
    if (TimerState.HasPerfCounter)
    {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        return static_cast<uint64_t>(c.QuadPart);
    }
    return timeGetTime();
}

uint64_t System_MillisToPerfCount(uint64_t milliseconds)
{
    EnsureProbed();
    return MulDiv128(milliseconds, TimerState.Frequency, 1000u);
}

uint64_t System_PerfCountToMicros(uint64_t ticks)
{
    EnsureProbed();
    // 64-bit arithmetic while the product cannot overflow.
    if (ticks < (1ull << 40))
        return ticks * 1000000u / TimerState.Frequency;
    return MulDiv128(ticks, 1000000u, TimerState.Frequency);
}

uint64_t System_PerfCountToNanos(uint64_t ticks)
{
    EnsureProbed();
    if (ticks < (1ull << 32))
        return ticks * 1000000000u / TimerState.Frequency;
    return MulDiv128(ticks, 1000000000u, TimerState.Frequency);
}

int System_DoubleToInt(double value)
{
    return static_cast<int>(value);
}

int GetLocalDateTime(LOCAL_DATE_TIME *out)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    FromSystemTime(st, out);
    return 0;
}

int System_FileTimeToLocalDate(uint64_t fileTime, LOCAL_DATE_TIME *out)
{
    FILETIME ft, local;
    ft.dwLowDateTime = static_cast<DWORD>(fileTime);
    ft.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
    FileTimeToLocalFileTime(&ft, &local);
    SYSTEMTIME st;
    FileTimeToSystemTime(&local, &st);
    FromSystemTime(st, out);
    return out->Second;
}

void System_SetPerfCounterInfo(uint64_t frequency, int hasPerfCounter)
{
    TimerState.Frequency = frequency != 0 ? frequency : 1000;
    TimerState.HasPerfCounter = hasPerfCounter;
    TimerState.Probed = 1;
}

uint64_t System_GetPerfCounterFrequency()
{
    EnsureProbed();
    return TimerState.Frequency;
}

int System_HasPerfCounter()
{
    EnsureProbed();
    return TimerState.HasPerfCounter;
}

int System_ReadClipboardText_Win(wchar_t *buffer, int maximum)
{
    if (!OpenClipboard(static_cast<HWND>(TimerState.ClipboardWindow)))
        return -1;
    int result = -1;
    HANDLE data = IsClipboardFormatAvailable(CF_UNICODETEXT) ? GetClipboardData(CF_UNICODETEXT)
                                                             : nullptr;
    if (data != nullptr)
    {
        const SIZE_T size = GlobalSize(data);
        if (buffer == nullptr)
        {
            result = static_cast<int>(size) + 1;
        }
        else
        {
            const wchar_t *text = static_cast<const wchar_t *>(GlobalLock(data));
            if (text != nullptr)
            {
                // Never read past the clipboard block, whatever it holds.
                size_t units = size / sizeof(wchar_t);
                if (maximum >= 0)
                {
                    const size_t room = static_cast<size_t>(maximum) / sizeof(wchar_t);
                    if (units > room)
                        units = room;
                }
                size_t i = 0;
                for (; i < units && text[i] != 0; ++i)
                    buffer[i] = text[i];
                if (maximum < 0 || i < static_cast<size_t>(maximum) / sizeof(wchar_t))
                    buffer[i] = 0;
                else if (i > 0)
                    buffer[i - 1] = 0;
                GlobalUnlock(data);
                result = 0;
            }
        }
    }
    CloseClipboard();
    return result;
}

int System_WriteClipboardText_Win(const wchar_t *text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (length + 1) * sizeof(wchar_t));
    if (block == nullptr)
        return 0;
    wchar_t *dst = static_cast<wchar_t *>(GlobalLock(block));
    for (size_t i = 0; i <= length; ++i)
        dst[i] = text[i];
    GlobalUnlock(block);
    if (OpenClipboard(static_cast<HWND>(TimerState.ClipboardWindow)))
    {
        EmptyClipboard();
        if (SetClipboardData(CF_UNICODETEXT, block) == nullptr)
            GlobalFree(block);
        CloseClipboard();
    }
    else
    {
        GlobalFree(block);
    }
    return 0;
}

void System_SetClipboardWindow(void *hwnd)
{
    TimerState.ClipboardWindow = hwnd;
}

void System_ErrorExitW(const wchar_t *message)
{
    Log_AddWide(message);
    Log_AddWide(L"\n");
    if (TimerState.Shutdown != nullptr)
        TimerState.Shutdown();
    ExitProcess(static_cast<UINT>(-1));
}

void System_ErrorExitUTF16(const wchar_t *message)
{
    // Wide text is UTF-16 on this platform, so no conversion is needed.
    System_ErrorExitW(message);
}

void System_SetErrorExitShutdown(ErrorExitShutdownFunction shutdown)
{
    TimerState.Shutdown = shutdown;
}

static void EnsureProbed()
{
    if (TimerState.Probed)
        return;
    LARGE_INTEGER f;
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0)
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

static uint64_t MulDiv128(uint64_t a, uint64_t b, uint64_t divisor)
{
    if (divisor == 0)
        return 0;
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product / divisor);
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
