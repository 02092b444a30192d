// Wide-call wrappers with their ANSI fall-back, and queued main-thread COM creation.
#include "NmWinAPI.h"

#include "NmASyncLoad.h"
#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmMemory.h"
#include "NmString.h"

#include <cstring>
#include <tuple>
#include <utility>

namespace Nimbal {

// GetMenuItemInfoW_Compat's item text on the fall-back: its calls must not overlap.
static char MenuItemTextBuffer[1024];

// Converts a terminated narrow text into the wide buffer, writing at most destBytes bytes; a null
// buffer or zero size writes nothing.
static void ToWide(const char *narrow, void *wide, uint64_t destBytes);

// One converted text argument: a 512-byte local buffer, or an allocation for texts of
// more than 82 units (6 bytes a unit plus 16).
class NarrowText
{
public:
    // A null wide text leaves the text null and not failed, so the narrow call receives a null
    // pointer. Example: 100 units need 100 * 6 + 16 = 616 bytes, more than the 512 local ones, so
    // a buffer is allocated; 82 units need 508 and stay local.
    NarrowText(const wchar_t *wide, int line)
    {
        if (wide == nullptr)
            return;
        const uint64_t units = CharStr_Length(GetWideCharFormat(), wide);
        const uint64_t size = units * 6 + 16;
        text_ = local_;
        if (size > sizeof(local_))
        {
            // The allocation is tagged with this file and the caller's line; on failure the text
            // stays null and Failed reports true.
            text_ = static_cast<char *>(Memory_Alloc(size, __FILE__, line));
            if (text_ == nullptr)
            {
                failed_ = true;
                return;
            }
            allocated_ = true;
        }
        // The unit count comes from CharStr_Length, which does not count the terminator, and is
        // passed with the full buffer size.
        CharCode_ConvertString(wide, static_cast<int>(units), GetWideCharFormat(), text_, size, GetNarrowCharFormat());
    }
    ~NarrowText()
    {
        if (allocated_)
            Memory_Free(text_);
    }
    NarrowText(const NarrowText &) = delete;
    NarrowText &operator=(const NarrowText &) = delete;
    bool Failed() const { return failed_; }
    const char *Get() const { return text_; }
    char *Get() { return text_; }

private:
    char local_[512];
    char *text_ = nullptr;
    bool failed_ = false;
    bool allocated_ = false;
};

// Family A: the narrow entry with the same arguments.
template <typename W, typename A, typename... Args>
static auto Choose(W wide, A narrow, Args... args)
{
    // Each wrapper in this family passes its arguments unchanged; the result type is that of the
    // wide entry, which matches the narrow one.
    if (WinApi.WideApiWorks)
        return wide(args...);
    return narrow(args...);
}

LRESULT WINAPI DefWindowProcW_Compat(HWND h, UINT m, WPARAM w, LPARAM l) { return Choose(WinApi.DefWindowProcW, WinApi.DefWindowProcA, h, m, w, l); }
LRESULT WINAPI DispatchMessageW_Compat(const MSG *msg) { return Choose(WinApi.DispatchMessageW, WinApi.DispatchMessageA, msg); }
LONG_PTR WINAPI GetWindowLongPtrW_Compat(HWND h, int i) { return Choose(WinApi.GetWindowLongPtrW, WinApi.GetWindowLongPtrA, h, i); }
WINBOOL WINAPI IsDialogMessageW_Compat(HWND h, LPMSG msg) { return Choose(WinApi.IsDialogMessageW, WinApi.IsDialogMessageA, h, msg); }
HCURSOR WINAPI LoadCursorW_Compat(HINSTANCE i, LPCWSTR name)
{
    if (WinApi.WideApiWorks)
        return WinApi.LoadCursorW(i, name);
    // The name pointer goes to the narrow call unchanged, so an integer resource id reaches it as
    // the same id.
    return WinApi.LoadCursorA(i, reinterpret_cast<LPCSTR>(name));
}
HICON WINAPI LoadIconW_Compat(HINSTANCE i, LPCWSTR name)
{
    if (WinApi.WideApiWorks)
        return WinApi.LoadIconW(i, name);
    return WinApi.LoadIconA(i, reinterpret_cast<LPCSTR>(name));
}
WINBOOL WINAPI PeekMessageW_Compat(LPMSG msg, HWND h, UINT a, UINT b, UINT r) { return Choose(WinApi.PeekMessageW, WinApi.PeekMessageA, msg, h, a, b, r); }
WINBOOL WINAPI PostMessageW_Compat(HWND h, UINT m, WPARAM w, LPARAM l) { return Choose(WinApi.PostMessageW, WinApi.PostMessageA, h, m, w, l); }
LRESULT WINAPI SendMessageW_Compat(HWND h, UINT m, WPARAM w, LPARAM l) { return Choose(WinApi.SendMessageW, WinApi.SendMessageA, h, m, w, l); }
LONG_PTR WINAPI SetWindowLongPtrW_Compat(HWND h, int i, LONG_PTR v) { return Choose(WinApi.SetWindowLongPtrW, WinApi.SetWindowLongPtrA, h, i, v); }
LONG WINAPI SetWindowLongW_Compat(HWND h, int i, LONG v) { return Choose(WinApi.SetWindowLongW, WinApi.SetWindowLongA, h, i, v); }
WINBOOL WINAPI SystemParametersInfoW_Compat(UINT a, UINT p, PVOID v, UINT w) { return Choose(WinApi.SystemParametersInfoW, WinApi.SystemParametersInfoA, a, p, v, w); }
int WINAPI TranslateAcceleratorW_Compat(HWND h, HACCEL a, LPMSG msg) { return Choose(WinApi.TranslateAcceleratorW, WinApi.TranslateAcceleratorA, h, a, msg); }

// Family B: texts converted to the narrow format.
// Each argument of a plain family B call: a wide text becomes its own converted copy, any
// other argument passes as it is.
template <typename T> struct NarrowArg
{
    // Any argument other than LPCWSTR passes as it is; the line number it carries is unused.
    explicit NarrowArg(std::pair<T, int> arg) : value(arg.first) {}
    bool Failed() const { return false; }
    T Get() const { return value; }
    T value;
};

// Only arguments of exactly type LPCWSTR are converted; a writable LPWSTR or a pointer to a record
// goes through the generic form unchanged.
template <> struct NarrowArg<LPCWSTR>
{
    explicit NarrowArg(std::pair<LPCWSTR, int> arg) : text(arg.first, arg.second) {}
    bool Failed() const { return text.Failed(); }
    const char *Get() const { return text.Get(); }
    NarrowText text;
};

// The wide entry, or the narrow one with every text converted; `failure` when a conversion
// buffer cannot be had. `line` tags those buffers with the wrapper's own line.
template <typename R, typename W, typename A, typename... Args>
static R ChooseNarrowed(int line, R failure, W wide, A narrow, Args... args)
{
    if (WinApi.WideApiWorks)
        return wide(args...);
    // Every text argument is converted before the failure test, and each conversion buffer lives
    // until the narrow call returns, because the tuple owns them.
    const std::tuple<NarrowArg<Args>...> converted(std::pair<Args, int>(args, line)...);
    // One failed conversion makes the whole call answer `failure` without calling the narrow
    // entry.
    if (std::apply([](const auto &...arg) { return (arg.Failed() || ...); }, converted))
        return failure;
    return std::apply([&](const auto &...arg) { return narrow(arg.Get()...); }, converted);
}

HDC WINAPI CreateDCW_Compat(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const DEVMODEW *mode)
{
    if (WinApi.WideApiWorks)
        return WinApi.CreateDCW(driver, device, output, mode);
    // A null driver, device or output text stays null for the narrow call.
    NarrowText d(driver, __LINE__), v(device, __LINE__), o(output, __LINE__);
    if (d.Failed() || v.Failed() || o.Failed())
        return nullptr;
    // A DEVMODEW is rebuilt as DEVMODEA: the two 32-unit names are converted into 32-byte fields
    // and the numeric fields are moved in two blocks, because the narrow names are shorter and
    // shift every later field.
    DEVMODEA narrowMode;
    const DEVMODEA *pass = nullptr;
    if (mode != nullptr)
    {
        std::memset(&narrowMode, 0, sizeof(narrowMode));
        CharCode_ConvertString(mode->dmDeviceName, -1, GetWideCharFormat(), narrowMode.dmDeviceName, 32, GetNarrowCharFormat());
        CharCode_ConvertString(mode->dmFormName, -1, GetWideCharFormat(), narrowMode.dmFormName, 32, GetNarrowCharFormat());
        // Every numeric field between and after the two names is copied as it is.
        const size_t w1 = offsetof(DEVMODEW, dmSpecVersion), a1 = offsetof(DEVMODEA, dmSpecVersion);
        const size_t w2 = offsetof(DEVMODEW, dmFormName);
        std::memcpy(reinterpret_cast<char *>(&narrowMode) + a1, reinterpret_cast<const char *>(mode) + w1, w2 - w1);
        const size_t w3 = offsetof(DEVMODEW, dmLogPixels), a3 = offsetof(DEVMODEA, dmLogPixels);
        // The tail from dmLogPixels to the end has the same size in both records, so its length is
        // measured on the wide one.
        std::memcpy(reinterpret_cast<char *>(&narrowMode) + a3, reinterpret_cast<const char *>(mode) + w3, sizeof(DEVMODEW) - w3);
        // Set after the copies, so the narrow call reads the size of the narrow record, not the
        // size taken from the wide one.
        narrowMode.dmSize = sizeof(DEVMODEA);
        pass = &narrowMode;
    }
    return WinApi.CreateDCA(d.Get(), v.Get(), o.Get(), pass);
}

HANDLE WINAPI CreateFileW_Compat(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD creation, DWORD flags, HANDLE templateFile)
{
    // Callers test for INVALID_HANDLE_VALUE, so a failed conversion must answer that, not 0.
    return ChooseNarrowed(__LINE__, INVALID_HANDLE_VALUE, WinApi.CreateFileW, WinApi.CreateFileA, name, access,
                          share, security, creation, flags, templateFile);
}

HFONT WINAPI CreateFontW_Compat(int h, int w, int e, int o, int weight, DWORD italic, DWORD underline,
                                DWORD strike, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                                DWORD quality, DWORD pitch, LPCWSTR face)
{
    return ChooseNarrowed(__LINE__, HFONT(nullptr), WinApi.CreateFontW, WinApi.CreateFontA, h, w, e, o, weight,
                          italic, underline, strike, charSet, outPrecision, clipPrecision, quality, pitch, face);
}

HWND WINAPI CreateWindowExW_Compat(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                                   int y, int w, int h, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    return ChooseNarrowed(__LINE__, HWND(nullptr), WinApi.CreateWindowExW, WinApi.CreateWindowExA, exStyle,
                          className, windowName, style, x, y, w, h, parent, menu, instance, param);
}

WINBOOL WINAPI DeleteFileW_Compat(LPCWSTR name)
{
    return ChooseNarrowed(__LINE__, WINBOOL(0), WinApi.DeleteFileW, WinApi.DeleteFileA, name);
}

WINBOOL WINAPI MoveFileExW_Compat(LPCWSTR from, LPCWSTR to, DWORD flags)
{
    return ChooseNarrowed(__LINE__, WINBOOL(0), WinApi.MoveFileExW, WinApi.MoveFileExA, from, to, flags);
}

// The device text is converted in; on the way back only the state flags and the four texts are
// copied, and the caller's cb field is left as it was. The byte counts 64 and 256 are 32 and 128
// wide units.
WINBOOL WINAPI EnumDisplayDevicesW_Compat(LPCWSTR device, DWORD index, PDISPLAY_DEVICEW info, DWORD flags)
{
    if (WinApi.WideApiWorks)
        return WinApi.EnumDisplayDevicesW(device, index, info, flags);
    NarrowText d(device, __LINE__);
    if (d.Failed())
        return 0;
    DISPLAY_DEVICEA narrow;
    std::memset(&narrow, 0, sizeof(narrow));
    // The narrow record is cleared and sized so the narrow call reads a valid cb whatever the
    // caller passed.
    narrow.cb = sizeof(narrow);
    const WINBOOL r = WinApi.EnumDisplayDevicesA(d.Get(), index, &narrow, flags);
    if (info != nullptr)
    {
        info->StateFlags = narrow.StateFlags;
        ToWide(narrow.DeviceName, info->DeviceName, 64);
        ToWide(narrow.DeviceString, info->DeviceString, 256);
        ToWide(narrow.DeviceID, info->DeviceID, 256);
        ToWide(narrow.DeviceKey, info->DeviceKey, 256);
    }
    return r;
}

// The narrow result is copied back in two numeric blocks around the names, then the names are
// converted; the caller's dmSize is saved before the copies and restored after them.
WINBOOL WINAPI EnumDisplaySettingsW_Compat(LPCWSTR device, DWORD mode, DEVMODEW *out)
{
    if (WinApi.WideApiWorks)
        return WinApi.EnumDisplaySettingsW(device, mode, out);
    NarrowText d(device, __LINE__);
    if (d.Failed())
        return 0;
    DEVMODEA narrow;
    std::memset(&narrow, 0, sizeof(narrow));
    narrow.dmSize = sizeof(narrow);
    const WINBOOL r = WinApi.EnumDisplaySettingsA(d.Get(), mode, &narrow);
    if (out != nullptr)
    {
        const size_t w1 = offsetof(DEVMODEW, dmSpecVersion), a1 = offsetof(DEVMODEA, dmSpecVersion);
        const size_t w2 = offsetof(DEVMODEW, dmFormName), a2 = offsetof(DEVMODEA, dmFormName);
        const WORD size = out->dmSize;
        std::memcpy(reinterpret_cast<char *>(out) + w1, reinterpret_cast<const char *>(&narrow) + a1, a2 - a1);
        const size_t w3 = offsetof(DEVMODEW, dmLogPixels), a3 = offsetof(DEVMODEA, dmLogPixels);
        std::memcpy(reinterpret_cast<char *>(out) + w3, reinterpret_cast<const char *>(&narrow) + a3, sizeof(DEVMODEA) - a3);
        (void)w2;
        out->dmSize = size;
        // 64 bytes are the 32 wide units of each name field.
        ToWide(reinterpret_cast<const char *>(narrow.dmDeviceName), out->dmDeviceName, 64);
        ToWide(reinterpret_cast<const char *>(narrow.dmFormName), out->dmFormName, 64);
    }
    return r;
}

// Copies the numeric fields one by one and converts both names; 520 bytes are 260 units, 28 bytes
// are 14. A null out pointer copies nothing.
static void CopyFindData(const WIN32_FIND_DATAA &narrow, WIN32_FIND_DATAW *out)
{
    if (out == nullptr)
        return;
    out->dwFileAttributes = narrow.dwFileAttributes;
    out->ftCreationTime = narrow.ftCreationTime;
    out->ftLastAccessTime = narrow.ftLastAccessTime;
    out->ftLastWriteTime = narrow.ftLastWriteTime;
    out->nFileSizeHigh = narrow.nFileSizeHigh;
    out->nFileSizeLow = narrow.nFileSizeLow;
    out->dwReserved0 = narrow.dwReserved0;
    out->dwReserved1 = narrow.dwReserved1;
    ToWide(narrow.cFileName, out->cFileName, 520);
    ToWide(narrow.cAlternateFileName, out->cAlternateFileName, 28);
}

HANDLE WINAPI FindFirstFileW_Compat(LPCWSTR pattern, LPWIN32_FIND_DATAW out)
{
    if (WinApi.WideApiWorks)
        return WinApi.FindFirstFileW(pattern, out);
    NarrowText p(pattern, __LINE__);
    if (p.Failed())
        return INVALID_HANDLE_VALUE;  // what callers test for; 0 would pass as a search handle
    WIN32_FIND_DATAA narrow;
    std::memset(&narrow, 0, sizeof(narrow));
    // The narrow record is copied back whether or not the search found a file.
    HANDLE h = WinApi.FindFirstFileA(p.Get(), &narrow);
    CopyFindData(narrow, out);
    return h;
}

WINBOOL WINAPI FindNextFileW_Compat(HANDLE h, LPWIN32_FIND_DATAW out)
{
    if (WinApi.WideApiWorks)
        return WinApi.FindNextFileW(h, out);
    // Takes no text argument, so only the found record needs converting.
    WIN32_FIND_DATAA narrow;
    std::memset(&narrow, 0, sizeof(narrow));
    const WINBOOL r = WinApi.FindNextFileA(h, &narrow);
    CopyFindData(narrow, out);
    return r;
}

HWND WINAPI FindWindowW_Compat(LPCWSTR className, LPCWSTR windowName)
{
    return ChooseNarrowed(__LINE__, HWND(nullptr), WinApi.FindWindowW, WinApi.FindWindowA, className, windowName);
}

HMODULE WINAPI GetModuleHandleW_Compat(LPCWSTR name)
{
    return ChooseNarrowed(__LINE__, HMODULE(nullptr), WinApi.GetModuleHandleW, WinApi.GetModuleHandleA, name);
}

UINT WINAPI GetTempFileNameW_Compat(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR out)
{
    if (WinApi.WideApiWorks)
        return WinApi.GetTempFileNameW(path, prefix, unique, out);
    NarrowText p(path, __LINE__), x(prefix, __LINE__);
    if (p.Failed() || x.Failed())
        return 0;
    // Zero-filled, so a failed call converts an empty text; the result is written into at most 520
    // bytes (260 units) of out.
    char name[MAX_PATH + 16] = {};
    const UINT r = WinApi.GetTempFileNameA(p.Get(), x.Get(), unique, name);
    ToWide(name, out, 520);
    return r;
}

WINBOOL WINAPI GetTextExtentPoint32W_Compat(HDC dc, LPCWSTR text, int count, LPSIZE size)
{
    return ChooseNarrowed(__LINE__, WINBOOL(0), WinApi.GetTextExtentPoint32W, WinApi.GetTextExtentPoint32A, dc,
                          text, count, size);
}

int WINAPI MessageBoxW_Compat(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    // The failure value is 0, as for a MessageBox that could not be shown.
    return ChooseNarrowed(__LINE__, 0, WinApi.MessageBoxW, WinApi.MessageBoxA, owner, text, caption, type);
}

void WINAPI OutputDebugStringW_Compat(LPCWSTR text)
{
    if (WinApi.WideApiWorks)
    {
        WinApi.OutputDebugStringW(text);
        return;
    }
    // A text that cannot be converted is dropped without output.
    NarrowText t(text, __LINE__);
    if (!t.Failed())
        WinApi.OutputDebugStringA(t.Get());
}

LONG WINAPI RegOpenKeyExW_Compat(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY out)
{
    // -1 is returned when the key name cannot be converted.
    return ChooseNarrowed(__LINE__, LONG(-1), WinApi.RegOpenKeyExW, WinApi.RegOpenKeyExA, key, subKey, options,
                          sam, out);
}

LONG WINAPI RegOpenKeyW_Compat(HKEY key, LPCWSTR subKey, PHKEY out)
{
    return ChooseNarrowed(__LINE__, LONG(-1), WinApi.RegOpenKeyW, WinApi.RegOpenKeyA, key, subKey, out);
}

// The only caller reads string values as UTF-16, so string data is converted back on the
// fall-back instead of arriving in the narrow format.
LONG WINAPI RegQueryValueExW_Compat(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD dataSize)
{
    if (WinApi.WideApiWorks)
        return WinApi.RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
    NarrowText v(valueName, __LINE__);
    if (v.Failed())
        return -1;
    // The type is read into a local, so the text test below works even when the caller passed no
    // type pointer; the caller's size is saved first because the narrow call overwrites it.
    DWORD localType = 0;
    const DWORD callerBytes = dataSize != nullptr ? *dataSize : 0;
    const LONG r = WinApi.RegQueryValueExA(key, v.Get(), reserved, &localType, data, dataSize);
    if (type != nullptr)
        *type = localType;
    const bool text = localType == REG_SZ || localType == REG_EXPAND_SZ;
    // Non-text data, a missing size pointer and any other error return exactly what the narrow
    // call gave.
    if (!text || dataSize == nullptr || (r != ERROR_SUCCESS && r != ERROR_MORE_DATA))
        return r;
    const DWORD narrowBytes = *dataSize;
    if (data == nullptr || r == ERROR_MORE_DATA)
    {
        // The size to ask for: each narrow byte becomes at most one UTF-16 unit.
        *dataSize = narrowBytes * sizeof(wchar_t);
        return r;
    }
    // The caller sized its buffer for UTF-16: convert into that whole buffer, through a copy of
    // the narrow text; a text that does not fit asks for more room, as the wide call does.
    char *copy = static_cast<char *>(NM_ALLOC(uint64_t(narrowBytes) + 1));
    if (copy == nullptr)
        return -1;
    // The narrow text sits in the caller's buffer, which the conversion writes over, so it is
    // first copied out and terminated.
    std::memcpy(copy, data, narrowBytes);
    copy[narrowBytes] = '\0';
    // A sizing call with no destination gives the count that is compared with the caller's byte
    // count and reported back in *dataSize.
    const int needed = CharCode_ConvertString(copy, -1, GetNarrowCharFormat(), nullptr, 0, GetWideCharFormat());
    LONG result = ERROR_MORE_DATA;
    if (needed > 0 && DWORD(needed) <= callerBytes)
    {
        CharCode_ConvertString(copy, -1, GetNarrowCharFormat(), data, callerBytes, GetWideCharFormat());
        result = r;
    }
    *dataSize = static_cast<DWORD>(needed);
    NM_FREE(copy);
    return result;
}

ATOM WINAPI RegisterClassExW_Compat(const WNDCLASSEXW *wc)
{
    if (WinApi.WideApiWorks)
        return WinApi.RegisterClassExW(wc);
    // An integer atom or resource id is not converted: null is passed in its place, and the
    // original value goes to the narrow record below.
    NarrowText m(IS_INTRESOURCE(wc->lpszMenuName) ? nullptr : wc->lpszMenuName, __LINE__);
    NarrowText c(IS_INTRESOURCE(wc->lpszClassName) ? nullptr : wc->lpszClassName, __LINE__);
    if (m.Failed() || c.Failed())
        return 0;
    WNDCLASSEXA narrow;
    // The narrow class record is copied from the wide one as it is, then its size and the two name
    // pointers are set.
    std::memcpy(&narrow, wc, sizeof(narrow));
    narrow.cbSize = sizeof(narrow);
    narrow.lpszMenuName = IS_INTRESOURCE(wc->lpszMenuName) ? reinterpret_cast<LPCSTR>(wc->lpszMenuName) : m.Get();
    narrow.lpszClassName = IS_INTRESOURCE(wc->lpszClassName) ? reinterpret_cast<LPCSTR>(wc->lpszClassName) : c.Get();
    return WinApi.RegisterClassExA(&narrow);
}

WINBOOL WINAPI SetCurrentDirectoryW_Compat(LPCWSTR path)
{
    return ChooseNarrowed(__LINE__, WINBOOL(0), WinApi.SetCurrentDirectoryW, WinApi.SetCurrentDirectoryA, path);
}

WINBOOL WINAPI SetWindowTextW_Compat(HWND h, LPCWSTR text)
{
    return ChooseNarrowed(__LINE__, WINBOOL(0), WinApi.SetWindowTextW, WinApi.SetWindowTextA, h, text);
}

WINBOOL WINAPI TextOutW_Compat(HDC dc, int x, int y, LPCWSTR text, int count)
{
    return ChooseNarrowed(__LINE__, WINBOOL(0), WinApi.TextOutW, WinApi.TextOutA, dc, x, y, text, count);
}

WINBOOL WINAPI UnregisterClassW_Compat(LPCWSTR className, HINSTANCE instance)
{
    if (WinApi.WideApiWorks)
        return WinApi.UnregisterClassW(className, instance);
    // As for registration, an integer atom is passed unchanged and only a real class name is
    // converted.
    NarrowText c(IS_INTRESOURCE(className) ? nullptr : className, __LINE__);
    if (c.Failed())
        return 0;
    return WinApi.UnregisterClassA(IS_INTRESOURCE(className) ? reinterpret_cast<LPCSTR>(className) : c.Get(),
                                   instance);
}

// Family B without conversion buffers.
UINT WINAPI DragQueryFileW_Compat(HDROP drop, UINT index, LPWSTR out, UINT count)
{
    if (WinApi.WideApiWorks)
        return WinApi.DragQueryFileW(drop, index, out, count);
    // A null buffer passes through, so the narrow call reports the length or the file count.
    if (out == nullptr)
        return WinApi.DragQueryFileA(drop, index, nullptr, count);
    char local[1024] = {};
    // The narrow name is capped at 1024 bytes; count wide units (count * 2 bytes) are then written
    // to out.
    const UINT r = WinApi.DragQueryFileA(drop, index, local, count < 1024 ? count : 1024);
    ToWide(local, out, static_cast<uint64_t>(count) * 2);
    return r;
}

// The caller's length is in units: the result is converted into that many units and the
// narrow length is returned (the wide call's own contract), rather than a byte-sized copy
// and twice the length.
DWORD WINAPI GetCurrentDirectoryW_Compat(DWORD length, LPWSTR out)
{
    if (WinApi.WideApiWorks)
        return WinApi.GetCurrentDirectoryW(length, out);
    char local[1024] = {};
    // The directory is always read into a 1024-byte local buffer, whatever length the caller gave.
    const DWORD r = WinApi.GetCurrentDirectoryA(1024, local);
    if (out != nullptr && length > 0)
        ToWide(local, out, static_cast<uint64_t>(length) * sizeof(wchar_t));
    return r;
}

// As above: the caller's length is in units, so a long temporary folder is not cut to half
// (a cut path would name a different folder).
DWORD WINAPI GetTempPathW_Compat(DWORD length, LPWSTR out)
{
    if (WinApi.WideApiWorks)
        return WinApi.GetTempPathW(length, out);
    char local[261] = {};
    // At most 261 bytes of narrow path are read; the returned count is the narrow one.
    const DWORD r = WinApi.GetTempPathA(261, local);
    if (out != nullptr && length > 0)
        ToWide(local, out, static_cast<uint64_t>(length) * sizeof(wchar_t));
    return r;
}

LONG WINAPI RegEnumKeyW_Compat(HKEY key, DWORD index, LPWSTR out, DWORD count)
{
    if (WinApi.WideApiWorks)
        return WinApi.RegEnumKeyW(key, index, out, count);
    char local[1024] = {};
    // As for DragQueryFileW_Compat: at most 1024 narrow bytes, converted into count wide units.
    const LONG r = WinApi.RegEnumKeyA(key, index, local, count < 1024 ? count : 1024);
    ToWide(local, out, static_cast<uint64_t>(count) * 2);
    return r;
}

DWORD WINAPI GetGlyphOutlineW_Compat(HDC dc, UINT code, UINT format, LPGLYPHMETRICS metrics, DWORD size,
                                     LPVOID buffer, const MAT2 *matrix)
{
    if (WinApi.WideApiWorks)
        return WinApi.GetGlyphOutlineW(dc, code, format, metrics, size, buffer, matrix);
    // The glyph code itself is converted to the narrow format; the metrics and outline buffers
    // pass unchanged.
    const UINT narrowCode = CharCode_ConvertChar(code, GetWideCharFormat(), GetNarrowCharFormat());
    return WinApi.GetGlyphOutlineA(dc, narrowCode, format, metrics, size, buffer, matrix);
}

WINBOOL WINAPI GetMenuItemInfoW_Compat(HMENU menu, UINT item, WINBOOL byPosition, LPMENUITEMINFOW info)
{
    if (WinApi.WideApiWorks)
        return WinApi.GetMenuItemInfoW(menu, item, byPosition, info);
    MENUITEMINFOA narrow;
    static_assert(sizeof(narrow) == sizeof(*info), "the two item records share one layout");
    // The whole record is copied across, as the static_assert allows; for a string item the text
    // pointer is sent to the shared buffer and the count is capped at 1024.
    std::memcpy(&narrow, info, sizeof(narrow));
    const bool text = (info->fMask & MIIM_TYPE) && info->fType == MFT_STRING;
    const UINT count = info->cch;
    if (text)
    {
        narrow.dwTypeData = MenuItemTextBuffer;
        narrow.cch = count < 1024 ? count : 1024;
    }
    const WINBOOL r = WinApi.GetMenuItemInfoA(menu, item, byPosition, &narrow);
    LPWSTR callerText = info->dwTypeData;
    // Every field the narrow call wrote, cch included, goes back to the caller, but the caller's
    // own text pointer is put back in place of the shared buffer.
    std::memcpy(info, &narrow, sizeof(narrow));
    info->dwTypeData = callerText;
    if (text && callerText != nullptr)
        ToWide(MenuItemTextBuffer, callerText, static_cast<uint64_t>(count) * 2);
    return r;
}

WINBOOL WINAPI GetMonitorInfoW_Compat(HMONITOR monitor, LPMONITORINFO info)
{
    if (WinApi.WideApiWorks)
        return WinApi.GetMonitorInfoW(monitor, info);
    // A plain MONITORINFO has no text, so it goes to the narrow call as it is; only the extended
    // record is rebuilt.
    if (info->cbSize < sizeof(MONITORINFOEXW))
        return WinApi.GetMonitorInfoA(monitor, info);
    MONITORINFOEXA narrow;
    std::memset(&narrow, 0, sizeof(narrow));
    narrow.cbSize = sizeof(narrow);
    const WINBOOL r = WinApi.GetMonitorInfoA(monitor, &narrow);
    auto *wide = reinterpret_cast<MONITORINFOEXW *>(info);
    wide->rcMonitor = narrow.rcMonitor;
    wide->rcWork = narrow.rcWork;
    wide->dwFlags = narrow.dwFlags;
    // 64 bytes are the 32 wide units of the device name; the caller's cbSize is kept.
    ToWide(narrow.szDevice, wide->szDevice, 64);
    return r;
}

WINBOOL WINAPI GetTextMetricsW_Compat(HDC dc, LPTEXTMETRICW out)
{
    if (WinApi.WideApiWorks)
        return WinApi.GetTextMetricsW(dc, out);
    TEXTMETRICA narrow;
    std::memset(&narrow, 0, sizeof(narrow));
    const WINBOOL r = WinApi.GetTextMetricsA(dc, &narrow);
    // Copied field by field because the narrow record's character fields are bytes and shift the
    // layout; each is stored as a byte value.
    out->tmHeight = narrow.tmHeight;
    out->tmAscent = narrow.tmAscent;
    out->tmDescent = narrow.tmDescent;
    out->tmInternalLeading = narrow.tmInternalLeading;
    out->tmExternalLeading = narrow.tmExternalLeading;
    out->tmAveCharWidth = narrow.tmAveCharWidth;
    out->tmMaxCharWidth = narrow.tmMaxCharWidth;
    out->tmWeight = narrow.tmWeight;
    out->tmOverhang = narrow.tmOverhang;
    out->tmDigitizedAspectX = narrow.tmDigitizedAspectX;
    out->tmDigitizedAspectY = narrow.tmDigitizedAspectY;
    out->tmFirstChar = static_cast<BYTE>(narrow.tmFirstChar);
    out->tmLastChar = static_cast<BYTE>(narrow.tmLastChar);
    out->tmDefaultChar = static_cast<BYTE>(narrow.tmDefaultChar);
    out->tmBreakChar = static_cast<BYTE>(narrow.tmBreakChar);
    out->tmItalic = narrow.tmItalic;
    out->tmUnderlined = narrow.tmUnderlined;
    out->tmStruckOut = narrow.tmStruckOut;
    out->tmPitchAndFamily = narrow.tmPitchAndFamily;
    out->tmCharSet = narrow.tmCharSet;
    return r;
}

// A null record is refused before either call.
WINBOOL WINAPI GetVersionExW_Compat(LPOSVERSIONINFOW info)
{
    if (info == nullptr)
        return 0;
    if (WinApi.WideApiWorks)
        return WinApi.GetVersionExW(info);
    OSVERSIONINFOA narrow;
    std::memset(&narrow, 0, sizeof(narrow));
    narrow.dwOSVersionInfoSize = sizeof(narrow);
    const WINBOOL r = WinApi.GetVersionExA(&narrow);
    // The caller's record receives the narrow record's size; the service-pack text is converted
    // into 256 bytes (128 units).
    info->dwOSVersionInfoSize = narrow.dwOSVersionInfoSize;
    info->dwMajorVersion = narrow.dwMajorVersion;
    info->dwMinorVersion = narrow.dwMinorVersion;
    info->dwBuildNumber = narrow.dwBuildNumber;
    info->dwPlatformId = narrow.dwPlatformId;
    ToWide(narrow.szCSDVersion, info->szCSDVersion, 256);
    return r;
}

WINBOOL WINAPI VerifyVersionInfoW_Compat(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask)
{
    if (WinApi.WideApiWorks)
        return WinApi.VerifyVersionInfoW(info, typeMask, conditionMask);
    // The narrow record is built from the caller's fields and the service-pack text is converted
    // into its 128 bytes; nothing is copied back.
    OSVERSIONINFOEXA narrow;
    std::memset(&narrow, 0, sizeof(narrow));
    narrow.dwOSVersionInfoSize = sizeof(narrow);
    narrow.dwMajorVersion = info->dwMajorVersion;
    narrow.dwMinorVersion = info->dwMinorVersion;
    narrow.dwBuildNumber = info->dwBuildNumber;
    narrow.dwPlatformId = info->dwPlatformId;
    CharCode_ConvertString(info->szCSDVersion, -1, GetWideCharFormat(), narrow.szCSDVersion, 128, GetNarrowCharFormat());
    narrow.wServicePackMajor = info->wServicePackMajor;
    narrow.wServicePackMinor = info->wServicePackMinor;
    narrow.wSuiteMask = info->wSuiteMask;
    narrow.wProductType = info->wProductType;
    narrow.wReserved = info->wReserved;
    return WinApi.VerifyVersionInfoA(&narrow, typeMask, conditionMask);
}

// Family C: no narrow call at all.
DWORD WINAPI CharLowerBuffW_Compat(LPWSTR text, DWORD length)
{
    if (WinApi.WideApiWorks)
        return WinApi.CharLowerBuffW(text, length);
    // Lowercases with a helper that is given no length, and returns the length as the caller
    // passed it.
    CharStr_ToLower(GetWideCharFormat(), text);
    return length;
}

int WINAPI EnumFontFamiliesExW_Compat(HDC dc, LPLOGFONTW font, FONTENUMPROCW proc, LPARAM param, DWORD flags)
{
    if (WinApi.WideApiWorks)
        return WinApi.EnumFontFamiliesExW(dc, font, proc, param, flags);
    // No enumeration happens and no callback is made; -1 is returned.
    return -1;
}

DWORD WINAPI GetCharacterPlacementW_Compat(HDC dc, LPCWSTR text, int count, int maxExtent,
                                           LPGCP_RESULTSW results, DWORD flags)
{
    if (WinApi.WideApiWorks)
        return WinApi.GetCharacterPlacementW(dc, text, count, maxExtent, results, flags);
    // 0 is returned and the results record is not written.
    return 0;
}

int WINAPI lstrcmpW_Compat(LPCWSTR a, LPCWSTR b)
{
    if (WinApi.WideApiWorks)
        return WinApi.lstrcmpW(a, b);
    return CharStr_Compare(GetWideCharFormat(), a, b);
}

LPWSTR WINAPI lstrcpyW_Compat(LPWSTR dest, LPCWSTR src)
{
    if (WinApi.WideApiWorks)
        return WinApi.lstrcpyW(dest, src);
    CharStr_Copy(GetWideCharFormat(), dest, src);
    return dest;
}

LPWSTR WINAPI lstrcpynW_Compat(LPWSTR dest, LPCWSTR src, int count)
{
    if (WinApi.WideApiWorks)
        return WinApi.lstrcpynW(dest, src, count);
    // The count includes the terminator, as for the wide call: a plain copy of count
    // units would leave a cut text unterminated.
    if (count > 0)
    {
        // Example: count 5 copies at most 4 units and writes the terminator at dest[4]; a count of
        // 0 or less leaves dest untouched.
        CharStr_CopyN(GetWideCharFormat(), dest, src, count - 1);
        dest[count - 1] = 0;
    }
    return dest;
}

int WINAPI lstrlenW_Compat(LPCWSTR text)
{
    if (WinApi.WideApiWorks)
        return WinApi.lstrlenW(text);
    return static_cast<int>(CharStr_Length(GetWideCharFormat(), text));
}

HRESULT CoCreateInstanceAsync(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                              LPVOID *object, int poolThread)
{
    if (!poolThread)
        return WinApi.CoCreateInstance(classId, outer, context, interfaceId, object);
    // Slot layout: 0 to 3 hold the class GUID, 4 the outer object, 5 the context, 6 to 9 the
    // interface GUID and 10 the out pointer; CoCreateInstanceAsyncRun reads the same slots, so
    // both must change together.
    ASYNC_MAINCALL call = {};
    call.Function = CoCreateInstanceAsyncRun;
    CoCreateInstanceAsync_PackGuid(classId, &call.Args[0]);
    call.Args[4] = reinterpret_cast<uint64_t>(outer);
    call.Args[5] = context;
    CoCreateInstanceAsync_PackGuid(interfaceId, &call.Args[6]);
    call.Args[10] = reinterpret_cast<uint64_t>(object);
    // The call record lives on this thread's stack, and the main thread's HRESULT comes back
    // through the int result.
    return static_cast<HRESULT>(ASyncLoad_CallOnMainThread(&call));
}

int CoCreateInstanceAsyncRun(ASYNC_MAINCALL *call)
{
    const GUID classId = CoCreateInstanceAsync_UnpackGuid(&call->Args[0]);
    const GUID interfaceId = CoCreateInstanceAsync_UnpackGuid(&call->Args[6]);
    return static_cast<int>(WinApi.CoCreateInstance(classId, reinterpret_cast<LPUNKNOWN>(call->Args[4]),
                                                    static_cast<DWORD>(call->Args[5]), interfaceId,
                                                    reinterpret_cast<LPVOID *>(call->Args[10])));
}

void CoCreateInstanceAsync_PackGuid(const GUID &guid, uint64_t *slots)
{
    // Example: Data2 0x1234 and Data3 0xABCD pack into slot 1 as 0xABCD1234; Data4 bytes fill
    // slots 2 and 3 from the low byte up, so Data4[0] 0x01 and Data4[1] 0x02 give 0x0201 in slot
    // 2.
    slots[0] = guid.Data1;
    slots[1] = static_cast<uint64_t>(guid.Data2) | static_cast<uint64_t>(guid.Data3) << 16;
    slots[2] = 0;
    slots[3] = 0;
    for (int i = 0; i < 4; ++i)
    {
        slots[2] |= static_cast<uint64_t>(guid.Data4[i]) << (8 * i);
        slots[3] |= static_cast<uint64_t>(guid.Data4[4 + i]) << (8 * i);
    }
}

GUID CoCreateInstanceAsync_UnpackGuid(const uint64_t *slots)
{
    // Reverses PackGuid field for field, taking each byte from the same shift it was stored at.
    GUID guid;
    guid.Data1 = static_cast<uint32_t>(slots[0]);
    guid.Data2 = static_cast<uint16_t>(slots[1]);
    guid.Data3 = static_cast<uint16_t>(slots[1] >> 16);
    for (int i = 0; i < 4; ++i)
    {
        guid.Data4[i] = static_cast<uint8_t>(slots[2] >> (8 * i));
        guid.Data4[4 + i] = static_cast<uint8_t>(slots[3] >> (8 * i));
    }
    return guid;
}

static void ToWide(const char *narrow, void *wide, uint64_t destBytes)
{
    if (wide == nullptr || destBytes == 0)
        return;
    // The narrow text is read up to its terminator (-1) and converted into at most destBytes
    // bytes.
    CharCode_ConvertString(narrow, -1, GetNarrowCharFormat(), wide, destBytes, GetWideCharFormat());
}

}  // namespace Nimbal
