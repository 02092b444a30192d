// Windows back end of the engine log: the file is opened, appended to and closed for every
// text, so it is complete after each line even if the process dies.
#include "NmLog.h"

#include "NmCRuntime.h"
#include "NmChar.h"
#include "NmMemory.h"
#include "NmString.h"
#include "NmWinAPICompat.h"

namespace Nimbal {

static bool Opened(HANDLE h);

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
    int result = 0;
    if (Opened(h))
    {
        WinApi.SetFilePointer(h, 0, nullptr, FILE_END);
        const CHAR_FORMAT wide = GetWideCharFormat();
        const uint64_t units = CharStr_Length(wide, text);
        const uint64_t bytes = units * 8 + 8;
        char *utf8 = static_cast<char *>(NM_ALLOC(bytes));
        if (utf8 == nullptr)
        {
            result = -1;
        }
        else
        {
            CharCode_ConvertString(text, -1, wide, utf8, bytes, CHAR_FORMAT_UTF8);
            DWORD written = 0;
            WinApi.WriteFile(h, utf8, static_cast<DWORD>(CharStr_Length(CHAR_FORMAT_UTF8, utf8)), &written,
                             nullptr);
            NM_FREE(utf8);
        }
    }
    OutputDebugStringW_Compat(text);
    if (Opened(h))
        WinApi.CloseHandle(h);
    return result;
}

static bool Opened(HANDLE h)
{
    // The wrapper gives 0 when it could not even convert the path.
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

}  // namespace Nimbal
