// Wrappers of the wide (W) system calls that fall back to the ANSI (A) call when the wide
// API does not work (WinApi.WideApiWorks 0): each takes the wide function's own arguments
// and result, converting texts to and from the current narrow format on the fallback.
// Callers make sure the entry-point table is loaded first.
//
// Also the engine's one queued system call: CoCreateInstanceAsync, which a loader pool
// thread uses to have a component object created on the main thread.
#pragma once

#include "NmWinAPI.h"

#include <cstdint>

namespace Nimbal {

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
    X(lstrcpyW) X(lstrcpynW) X(lstrlenW)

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
