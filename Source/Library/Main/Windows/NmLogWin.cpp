// Windows back end of the engine log: the file is opened, appended to and closed for every
// text, so it is complete after each line even if the process dies.
#include "NmLog.h"

#include "NmMemory.h"

#include <windows.h>

namespace Nimbal {

int Log_NarrowToUtf16_Win(const char *text, int codePage, wchar_t *dst, size_t dstUnits);

int Log_CreateFile_Win(const wchar_t *path)
{
    DeleteFileW(path);
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE)
    {
        static const unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
        DWORD written = 0;
        WriteFile(h, kBom, 3, &written, nullptr);
        CloseHandle(h);
    }
    return 0;
}

int Log_WriteFile_Win(const wchar_t *path, const wchar_t *text)
{
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    int result = 0;
    if (h != INVALID_HANDLE_VALUE)
    {
        SetFilePointer(h, 0, nullptr, FILE_END);
        size_t units = 0;
        while (text[units] != 0)
            ++units;
        const size_t bytes = units * 8 + 8;
        char *utf8 = static_cast<char *>(NM_ALLOC(bytes));
        if (utf8 == nullptr)
        {
            result = -1;
        }
        else
        {
            const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), utf8,
                                              static_cast<int>(bytes), nullptr, nullptr);
            DWORD written = 0;
            if (n > 0)
                WriteFile(h, utf8, static_cast<DWORD>(n), &written, nullptr);
            NM_FREE(utf8);
        }
    }
    OutputDebugStringW(text);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return result;
}

int Log_GetCurrentDir_Win(wchar_t *buffer, size_t bufferUnits)
{
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(bufferUnits), buffer);
    if (n == 0 || n >= bufferUnits)
        buffer[0] = 0;
    return 0;
}

int Log_NarrowToUtf16_Win(const char *text, int codePage, wchar_t *dst, size_t dstUnits)
{
    const int n = MultiByteToWideChar(static_cast<UINT>(codePage), 0, text, -1, dst,
                                      static_cast<int>(dstUnits));
    if (n <= 0)
        dst[0] = 0;
    else
        dst[dstUnits - 1] = 0;
    return 0;
}

}  // namespace Nimbal
