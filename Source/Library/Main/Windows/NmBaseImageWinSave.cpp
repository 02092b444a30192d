// The platform half of the savers' output: a new file beside the target, and putting it in the
// target's place once it is whole.
#include "NmBaseImage_.h"

#include "NmCRuntime.h"
#include "NmWinAPI.h"

#include <atomic>

namespace Nimbal {

namespace {

// Names already taken (by another save or anyone's file) are passed over; this many tries
// cover every clash short of a folder full of them.
constexpr int kNameTries = 64;

// Whether a file at the path exists that cannot be written: a read-only file or a folder (by
// their attributes, which a process with every right would otherwise write through), or one
// that cannot be opened for writing, such as one held open by someone who shares no writing.
// Opening it changes nothing in it.
bool ExistsUnwritable(const wchar_t *path)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW_Compat(path, &found);
    if (find != INVALID_HANDLE_VALUE) {
        WinApi.FindClose(find);
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
            return true;
    }
    HANDLE h = CreateFileW_Compat(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        WinApi.CloseHandle(h);
        return false;
    }
    const DWORD error = WinApi.GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The target's path followed by ".<8 hex digits>.tmp".
bool MakeTempName(const wchar_t *target, uint32_t number, wchar_t *out, size_t outUnits)
{
    wchar_t suffix[16] = L".";
    for (int i = 0; i < 8; ++i)
        suffix[1 + i] = L"0123456789abcdef"[(number >> (28 - 4 * i)) & 0xF];
    WideStrAppendBounded(suffix + 9, sizeof(suffix) - 9 * sizeof(wchar_t), L".tmp");
    size_t length = 0;
    while (target[length])
        ++length;
    if (length + 14 >= outUnits)
        return false;
    WideStrCopyBounded(out, outUnits * sizeof(wchar_t), target);
    WideStrAppendBounded(out, outUnits * sizeof(wchar_t), suffix);
    return true;
}

}  // namespace

void *BaseImage_SaveFile_Open_Win(const wchar_t *target, wchar_t *temp, size_t tempUnits)
{
    WinApi_EnsureLoaded();
    if (ExistsUnwritable(target))
        return nullptr;
    static std::atomic<uint32_t> next{0};
    uint32_t number = next.fetch_add(1) + WinApi.GetTickCount() * 2654435761u;
    for (int attempt = 0; attempt < kNameTries; ++attempt, number += 0x9E3779B9u) {
        if (!MakeTempName(target, number, temp, tempUnits))
            return nullptr;
        HANDLE h = CreateFileW_Compat(temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        const DWORD error = WinApi.GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return nullptr;
    }
    return nullptr;
}

int BaseImage_SaveFile_Replace_Win(const wchar_t *temp, const wchar_t *target)
{
    WinApi_EnsureLoaded();
    return MoveFileExW_Compat(temp, target, MOVEFILE_REPLACE_EXISTING) ? 0 : -1;
}

}  // namespace Nimbal
