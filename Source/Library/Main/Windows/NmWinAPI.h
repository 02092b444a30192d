// The engine's system layer: its one table of system entry points, loaded by name at start-up,
// and the compatibility wrappers of the wide calls. Portable modules reach the system through
// this header only.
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

// Releases a COM object held in a field or local and clears it; null stays null.
template <class T>
void ReleaseCom(T *&object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

// ---- Compatibility wrappers ---------------------------------------------------------------

// Wrappers of the wide (W) system calls that fall back to the ANSI (A) call when the wide
// API does not work (WinApi.WideApiWorks 0): each takes the wide function's own arguments
// and result, converting texts to and from the current narrow format on the fallback.
// Callers make sure the entry-point table is loaded first.
//
// Also the engine's one queued system call: CoCreateInstanceAsync, which a loader pool
// thread uses to have a component object created on the main thread.

// Every wrapper has exactly the signature of the wide function it is named after.
#define NM_COMPAT_WRAPPERS(X)                                                                 \
    X(DefWindowProcW) X(DispatchMessageW) X(GetWindowLongPtrW) X(IsDialogMessageW)             \
    X(LoadCursorW) X(LoadIconW) X(PeekMessageW) X(PostMessageW) X(SendMessageW)                \
    X(SetWindowLongPtrW) X(SetWindowLongW) X(SystemParametersInfoW) X(TranslateAcceleratorW)   \
    X(CreateDCW) X(CreateFileW) X(CreateFontW) X(CreateWindowExW) X(DeleteFileW)               \
    X(EnumDisplayDevicesW) X(EnumDisplaySettingsW) X(FindFirstFileW) X(FindWindowW)            \
    X(GetModuleHandleW) X(GetTempFileNameW) X(GetTextExtentPoint32W) X(MessageBoxW)            \
    X(OutputDebugStringW) X(RegOpenKeyExW) X(RegOpenKeyW) X(RegQueryValueExW)                  \
    X(RegisterClassExW) X(SetCurrentDirectoryW) X(SetWindowTextW) X(TextOutW)                  \
    X(UnregisterClassW) X(DragQueryFileW) X(GetCurrentDirectoryW) X(GetTempPathW)              \
    X(RegEnumKeyW) X(GetGlyphOutlineW) X(GetMenuItemInfoW) X(GetMonitorInfoW)                  \
    X(GetTextMetricsW) X(GetVersionExW) X(VerifyVersionInfoW) X(FindNextFileW)                 \
    X(CharLowerBuffW) X(EnumFontFamiliesExW) X(GetCharacterPlacementW) X(lstrcmpW)             \
    X(lstrcpyW) X(lstrcpynW) X(lstrlenW) X(MoveFileExW)

#define NM_COMPAT_DECLARE(Name) extern decltype(::Name) Name##_Compat;
NM_COMPAT_WRAPPERS(NM_COMPAT_DECLARE)
#undef NM_COMPAT_DECLARE

// With poolThread 0 calls CoCreateInstance at once; otherwise queues the call for the
// main thread, waits for it and returns its result.
HRESULT CoCreateInstanceAsync(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                              LPVOID *object, int poolThread);
struct ASYNC_MAINCALL;
// The main thread's runner of a queued CoCreateInstanceAsync.
int CoCreateInstanceAsyncRun(ASYNC_MAINCALL *call);

// The argument slots of a queued creation: a GUID takes four 64-bit words.
void CoCreateInstanceAsync_PackGuid(const GUID &guid, uint64_t *slots);
GUID CoCreateInstanceAsync_UnpackGuid(const uint64_t *slots);

}  // namespace Nimbal
