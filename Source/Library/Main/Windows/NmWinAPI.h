// The engine's one table of system entry points, loaded by name at start-up.
//
// Engine code calls the system only through WinApi.<Entry>, after WinApi_EnsureLoaded().
// Entries of libraries that may be missing (shcore, dwmapi, Media Foundation, ...) are
// null there: test the field before calling it.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <imm.h>
#include <mmsystem.h>
#include <ole2.h>
#include <oleauto.h>
#include <commctrl.h>
#include <shellapi.h>
#include <winternl.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <propvarutil.h>
#include <usp10.h>
#include <shellscalingapi.h>
#include <dwmapi.h>

#include <cstdint>

namespace Nimbal {

// Entries that the system headers do not declare.
using WinApiProc_WINNLSEnableIME = BOOL(WINAPI *)(HWND, BOOL);
using WinApiProc_RtlGetVersion = LONG(WINAPI *)(PRTL_OSVERSIONINFOW);

struct WinApiTable
{
    int32_t IsLoaded;      // 1 once WinApi_Load has filled the table; written last
    int32_t WideApiWorks;  // 1 when the UTF-16 entries do real work (kept across a release)

#define NM_WINAPI_LIBRARY(Block, File, Tested) HMODULE Block##Module;
#define NM_WINAPI_ENTRY(Block, Name) decltype(&::Name) Name;
#define NM_WINAPI_ENTRY_TYPED(Block, Name, Type) Type Name;
#include "NmWinAPIEntries.h"
#undef NM_WINAPI_LIBRARY
#undef NM_WINAPI_ENTRY
#undef NM_WINAPI_ENTRY_TYPED
};

extern WinApiTable WinApi;

// Fills the table (no-op when already loaded). Always 0; a missing library or entry only
// leaves its fields null.
int WinApi_Load();

// Frees the libraries and clears every handle and entry; WideApiWorks keeps its value.
int WinApi_Release();

// The step every engine function takes before its first system call: loads the table when
// it is not loaded and, only on that load, makes the process system-DPI aware.
void WinApi_EnsureLoaded();

// Stands in for the system's library loader (tests simulate a missing library or stub
// entries with it). Null arguments restore the system's own LoadLibraryA/GetProcAddress.
using WinApiLoadLibraryProc = HMODULE(WINAPI *)(LPCSTR);
using WinApiGetProcAddressProc = FARPROC(WINAPI *)(HMODULE, LPCSTR);
void WinApi_SetLoader(WinApiLoadLibraryProc loadLibrary, WinApiGetProcAddressProc getProcAddress);

// Number of entries in the table and the name of entry i (table order), for diagnostics.
int WinApi_EntryCount();
const char *WinApi_EntryName(int index);
// Address of entry i's field inside WinApi (null for a bad index).
void **WinApi_EntrySlot(int index);

}  // namespace Nimbal
