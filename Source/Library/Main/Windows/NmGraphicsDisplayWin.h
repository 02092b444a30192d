// The display table's monitor enumeration, open to the tests that feed it monitors.
#pragma once

#include <windows.h>

namespace Nimbal {

struct DISPLAY_INFO;

// What the monitor procedure fills: with no table it only counts; with one it fills entries
// below the capacity and counts every monitor the system reports.
struct DISPLAY_ENUM_CONTEXT
{
    DISPLAY_INFO *Table;
    int Capacity;
    int Count;
    int Primary;
};

BOOL CALLBACK Graphics_Display_EnumMonitorProc_Win(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM context);

}  // namespace Nimbal
