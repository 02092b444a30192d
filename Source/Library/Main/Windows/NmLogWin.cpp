// Windows back end of the engine log: the file is opened, appended to and closed for every
// text, so it is complete after each line even if the process dies.
#include "NmLog.h"

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmString.h"
#include "NmWinAPI.h"

namespace Nimbal {

// Units of text converted at a time; a unit becomes at most 3 bytes of UTF-8 (a pair of 2, 4).
constexpr uint64_t PieceUnits = 1024;

static bool Opened(HANDLE h);
static bool IsHighSurrogate(uint16_t unit, CHAR_FORMAT wide);

int Log_CreateFile_Win(const wchar_t *path)
{
    WinApi_EnsureLoaded();
    DeleteFileW_Compat(path);
    HANDLE h = CreateFileW_Compat(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
    if (Opened(h))
    {
        static const unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
        DWORD written = 0;
        WinApi.WriteFile(h, kBom, 3, &written, nullptr);
        WinApi.CloseHandle(h);
    }
    return 0;
}

// The winmm module stands for "the entry-point table is loaded".
int Log_WriteFile_Win(const wchar_t *path, const wchar_t *text)
{
    WinApi_EnsureLoaded();
    if (WinApi.WinmmModule == nullptr)
        return -1;
    HANDLE h = CreateFileW_Compat(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
    if (Opened(h))
    {
        WinApi.SetFilePointer(h, 0, nullptr, FILE_END);
        // Converted in pieces through a local buffer: this runs under the log lock, under which
        // nothing may allocate (the allocator logs while holding its own lock).
        const CHAR_FORMAT wide = GetWideCharFormat();
        const uint16_t *p = reinterpret_cast<const uint16_t *>(text);
        uint64_t left = CharStr_Length(wide, text);
        char utf8[4 * PieceUnits + 8];
        while (left > 0)
        {
            uint64_t units = left < PieceUnits ? left : PieceUnits;
            // A surrogate pair stays in one piece.
            if (units < left && IsHighSurrogate(p[units - 1], wide))
                --units;
            const int bytes = CharCode_ConvertString(p, static_cast<int>(units), wide, utf8, sizeof(utf8),
                                                     CHAR_FORMAT_UTF8);
            DWORD written = 0;
            if (bytes > 1)
                WinApi.WriteFile(h, utf8, static_cast<DWORD>(bytes - 1), &written, nullptr);
            p += units;
            left -= units;
        }
    }
    OutputDebugStringW_Compat(text);
    if (Opened(h))
        WinApi.CloseHandle(h);
    return 0;
}

static bool IsHighSurrogate(uint16_t unit, CHAR_FORMAT wide)
{
    if (wide == CHAR_FORMAT_UTF16BE)
        unit = static_cast<uint16_t>(unit << 8 | unit >> 8);
    return unit >= 0xD800 && unit <= 0xDBFF;
}

static bool Opened(HANDLE h)
{
    // The wrapper gives 0 when it could not even convert the path.
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace Nimbal
