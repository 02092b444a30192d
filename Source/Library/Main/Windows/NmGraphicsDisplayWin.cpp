// The display table: one entry per monitor with its desktop size, colour depth, refresh rate
// and the modes of more than 15 bits its device offers, built once on the process heap.
#include "NmGraphicsDisplayWin.h"

#include "NmGraphics.h"
#include "NmLog.h"
#include "NmWinAPI.h"

#include <cstring>
#include <cwchar>

namespace Nimbal {

namespace {

// Allocates only when the loaded API provides HeapAlloc. Otherwise it returns null, which the
// callers report as an allocation failure.
void *HeapTake(size_t bytes)
{
    return WinApi.HeapAlloc != nullptr ? WinApi.HeapAlloc(WinApi.GetProcessHeap(), 0, bytes) : nullptr;
}

// Null blocks are skipped, so the free loop can pass entries that never got a Modes block.
void HeapGive(void *block)
{
    if (block != nullptr && WinApi.HeapFree != nullptr)
        WinApi.HeapFree(WinApi.GetProcessHeap(), 0, block);
}

// The DPI part of the line is written only when withDpi is set, that is, only when the monitor's
// DPI query succeeded.
void LogDisplay(int index, const DISPLAY_INFO &d, int withDpi)
{
    if (withDpi)
        Log_FormatUtf16(L"No.%d  モニター名：%s　%dx%d　%dbit　%dHz  %dx%ddpi", index, d.Name, d.DesktopWidth,
                        d.DesktopHeight, d.ColorBits, d.RefreshRate, int(d.DpiX), int(d.DpiY));
    else
        Log_FormatUtf16(L"No.%d  モニター名：%s　%dx%d　%dbit　%dHz", index, d.Name, d.DesktopWidth, d.DesktopHeight,
                        d.ColorBits, d.RefreshRate);
}

// The device's sizes, depth and refresh through a device context for its name.
void ReadDeviceCaps(HDC dc, DISPLAY_INFO &d)
{
    d.Width = WinApi.GetDeviceCaps(dc, HORZRES);
    d.Height = WinApi.GetDeviceCaps(dc, VERTRES);
    d.DesktopWidth = WinApi.GetDeviceCaps(dc, DESKTOPHORZRES);
    d.DesktopHeight = WinApi.GetDeviceCaps(dc, DESKTOPVERTRES);
    // A desktop size of zero or less falls back to the HORZRES and VERTRES size.
    if (d.DesktopWidth < 1 || d.DesktopHeight < 1) {
        d.DesktopWidth = d.Width;
        d.DesktopHeight = d.Height;
    }
    // The depth is bits per pixel times planes, for example 32 × 1 = 32.
    d.ColorBits = WinApi.GetDeviceCaps(dc, BITSPIXEL) * WinApi.GetDeviceCaps(dc, PLANES);
    d.RefreshRate = WinApi.GetDeviceCaps(dc, VREFRESH);
}

// One device's modes of more than 15 bits, each once. The second pass may see more modes than
// the first counted: it stops at the count.
int ListModes(const wchar_t *deviceName, DISPLAY_INFO &d)
{
    DEVMODEW mode = {};
    mode.dmSize = sizeof(mode);
    int count = 0;
    // The first pass only counts modes of more than 15 bits. dmSize is set again before each call
    // because the enumeration reads it.
    for (DWORD i = 0; EnumDisplaySettingsW_Compat(deviceName, i, &mode); i++, mode.dmSize = sizeof(mode))
        if (mode.dmBitsPerPel > 15)
            count++;
    d.ModeCount = 0;
    if (count == 0)
        return 0;
    // The block is sized for every counted mode, duplicates included. The second pass drops
    // duplicates, so ModeCount can end below count.
    d.Modes = static_cast<DISPLAY_MODE *>(HeapTake(sizeof(DISPLAY_MODE) * size_t(count)));
    if (d.Modes == nullptr)
        return -1;
    for (DWORD i = 0; d.ModeCount < count && EnumDisplaySettingsW_Compat(deviceName, i, &mode);
         i++, mode.dmSize = sizeof(mode)) {
        if (mode.dmBitsPerPel <= 15)
            continue;
        const DISPLAY_MODE entry = {int(mode.dmPelsWidth), int(mode.dmPelsHeight), int(mode.dmBitsPerPel),
                                    int(mode.dmDisplayFrequency)};
        bool seen = false;
        // A mode matches an earlier entry only when width, height, depth and refresh are all
        // equal. The scan is linear over the entries kept so far.
        for (int j = 0; j < d.ModeCount && !seen; j++) {
            const DISPLAY_MODE &m = d.Modes[j];
            seen = m.Width == entry.Width && m.Height == entry.Height && m.ColorBits == entry.ColorBits &&
                   m.RefreshRate == entry.RefreshRate;
        }
        if (!seen)
            d.Modes[d.ModeCount++] = entry;
    }
    return 0;
}

// Logs the error, closes the indentation opened at the start of setup, and returns -1. Entries
// already stored in the screen state are left there.
int Fail(const wchar_t *text)
{
    Log_AddUtf16(text);
    Log_Unindent();
    return -1;
}

}  // namespace

// Each call takes the next index from Count, so Count ends as the number of monitors reported,
// even past the capacity. That is how the counting pass with no table gets its total.
BOOL CALLBACK Graphics_Display_EnumMonitorProc_Win(HMONITOR monitor, HDC, LPRECT, LPARAM context)
{
    auto *fill = reinterpret_cast<DISPLAY_ENUM_CONTEXT *>(context);
    const int index = fill->Count++;
    // Monitors that appeared after the counting pass have no entry.
    if (fill->Table == nullptr || index >= fill->Capacity)
        return TRUE;
    DISPLAY_INFO &d = fill->Table[index];
    MONITORINFOEXW info = {};
    info.cbSize = sizeof(info);
    // When GetMonitorInfoW fails, the entry keeps its zeroed rectangle and name, and the device
    // context is then requested for that empty name.
    if (GetMonitorInfoW_Compat(monitor, &info)) {
        d.Primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
        if (d.Primary)
            fill->Primary = index;
        d.Left = info.rcMonitor.left;
        d.Top = info.rcMonitor.top;
        d.Right = info.rcMonitor.right;
        d.Bottom = info.rcMonitor.bottom;
        // wcsncpy leaves no terminator when it truncates, so the last unit is set to 0.
        std::wcsncpy(d.Name, info.szDevice, kDisplayNameUnits - 1);
        d.Name[kDisplayNameUnits - 1] = 0;
    }
    if (HDC dc = CreateDCW_Compat(d.Name, nullptr, nullptr, nullptr)) {
        ReadDeviceCaps(dc, d);
        WinApi.DeleteDC(dc);
    }
    d.Monitor = monitor;
    UINT dpiX = 0, dpiY = 0;
    // DPI is stored only when GetDpiForMonitor exists and returns S_OK. Otherwise DpiX and DpiY
    // keep the zeroes from the table's memset.
    const int withDpi = WinApi.GetDpiForMonitor != nullptr &&
                        WinApi.GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY) == S_OK;
    if (withDpi) {
        d.DpiX = dpiX;
        d.DpiY = dpiY;
    }
    LogDisplay(index, d, withDpi);
    return TRUE;
}

// Builds the table once: a second call finds Displays set and returns 0. The only failures are
// allocation failures, which return -1.
int Graphics_Display_SetupInfo_Win()
{
    WinApi_EnsureLoaded();
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    if (s.Displays != nullptr)
        return 0;
    Log_FormatUtf16(L"ディスプレイ情報のセットアップ開始");
    Log_Indent();

    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    // The single-display path is taken when version info is unavailable, when the platform id is
    // below 2, when the major version is below 5, or when EnumDisplayMonitors is missing. It then
    // assumes one monitor and one device.
    const int old = WinApi.GetVersionExA == nullptr || !WinApi.GetVersionExA(&version) ||
                    version.dwPlatformId < 2 || version.dwMajorVersion < 5 || WinApi.EnumDisplayMonitors == nullptr;
    int monitors = 1, devices = 1;
    if (!old) {
        DISPLAY_ENUM_CONTEXT counting = {};
        WinApi.EnumDisplayMonitors(nullptr, nullptr, Graphics_Display_EnumMonitorProc_Win,
                                   reinterpret_cast<LPARAM>(&counting));
        monitors = counting.Count;
        DISPLAY_DEVICEW device = {};
        device.cb = sizeof(device);
        // Counts display devices until the enumeration fails. cb is set again before each call.
        for (devices = 0; EnumDisplayDevicesW_Compat(nullptr, DWORD(devices), &device, 0); devices++)
            device.cb = sizeof(device);
    }
    Log_FormatUtf16(L"モニターの数：%d  ディスプレイデバイスの数：%d", monitors, devices);

    // At least one entry, so that a system reporting no monitor still has a table to fill.
    const int capacity = monitors > 0 ? monitors : 1;
    auto *table = static_cast<DISPLAY_INFO *>(HeapTake(sizeof(DISPLAY_INFO) * size_t(capacity)));
    if (table == nullptr)
        return Fail(L"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました");
    // Zeroing leaves Modes null and every unfilled field 0, which the monitor procedure and the
    // device loop rely on.
    std::memset(table, 0, sizeof(DISPLAY_INFO) * size_t(capacity));
    s.Displays = table;
    s.PrimaryDisplay = 0;

    if (old) {
        DISPLAY_INFO &d = table[0];
        // Reads the screen's device context and describes one primary display at the origin with
        // its HORZRES × VERTRES size.
        HDC dc = WinApi.GetDC(nullptr);
        if (dc != nullptr) {
            ReadDeviceCaps(dc, d);
            WinApi.ReleaseDC(nullptr, dc);
        }
        d.DesktopWidth = d.Width;
        d.DesktopHeight = d.Height;
        d.Primary = 1;
        d.Right = d.Width;
        d.Bottom = d.Height;
        std::wcscpy(d.Name, L"DISPLAY");
        s.DisplayCount = 1;
        LogDisplay(0, d, 0);
    } else {
        DISPLAY_ENUM_CONTEXT filling = {table, capacity, 0, 0};
        WinApi.EnumDisplayMonitors(nullptr, nullptr, Graphics_Display_EnumMonitorProc_Win,
                                   reinterpret_cast<LPARAM>(&filling));
        // Entries of monitors that went away between the passes stay out of the table.
        s.DisplayCount = filling.Count < capacity ? filling.Count : capacity;
        s.PrimaryDisplay = filling.Primary;
    }

    // Each device's modes go to the entry whose name equals its device name. Devices without a
    // matching monitor are skipped. On the single-display path, entry 0 is filled with a null
    // device name.
    for (int i = 0; i < devices; i++) {
        DISPLAY_INFO *entry = &table[0];
        const wchar_t *name = nullptr;
        DISPLAY_DEVICEW device = {};
        device.cb = sizeof(device);
        if (!old) {
            if (!EnumDisplayDevicesW_Compat(nullptr, DWORD(i), &device, 0))
                continue;
            entry = nullptr;
            for (int j = 0; j < s.DisplayCount && entry == nullptr; j++)
                if (std::wcscmp(table[j].Name, device.DeviceName) == 0)
                    entry = &table[j];
            if (entry == nullptr)
                continue;
            name = device.DeviceName;
        }
        // A device listed twice keeps the modes it got first.
        if (entry->Modes != nullptr)
            continue;
        if (ListModes(name, *entry) < 0)
            return Fail(L"[エラー]ディスプレイモード情報保存用のメモリ確保に失敗しました");
    }

    Log_Unindent();
    Log_FormatUtf16(L"ディスプレイ情報のセットアップ完了");
    return 0;
}

// Frees each entry's modes, then the table, and clears the pointer so that a later SetupInfo
// builds the table anew.
void Graphics_Display_FreeInfo_Win()
{
    GRAPHICS_SCREEN_STATE &s = GraphicsScreenState;
    if (s.Displays == nullptr)
        return;
    WinApi_EnsureLoaded();
    for (int i = 0; i < s.DisplayCount; i++)
        HeapGive(s.Displays[i].Modes);
    HeapGive(s.Displays);
    s.Displays = nullptr;
    s.DisplayCount = 0;
}

}  // namespace Nimbal
