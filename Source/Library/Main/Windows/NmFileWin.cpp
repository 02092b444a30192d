// Windows back end of disk files, directory searches, the current directory, temporary files
// and write-only files. Every call goes through the entry-point table and the wide wrappers.
#include "NmFilePlatform.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmWinAPI.h"

namespace Nimbal {

namespace {

// Size of the read-ahead buffer of a threaded file opened with UseCache: 128 KiB.
constexpr uint64_t CacheBytes = 131072;
// How long a caching worker waits for a command before it spends the idle time reading ahead.
constexpr DWORD CacheIdleMs = 100;
// A single system read or write moves less than 4 GiB.
constexpr uint64_t MaxSystemIo = 0xFFFFFFFFull;

// The block behind a search handle: FindFirst returns its address as the intptr_t handle, and
// FindNext and FindClose cast it back.
struct DISK_FIND {
    HANDLE Find;
};

HANDLE OpenForRead(const wchar_t *path)
{
    return CreateFileW_Compat(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads in chunks below 4 GiB until length is met, a call fails or a chunk comes back short at end
// of file; the bytes that did arrive are returned either way.
uint64_t SystemRead(HANDLE handle, void *buffer, uint64_t length)
{
    uint64_t done = 0;
    while (done < length) {
        DWORD chunk = DWORD(length - done > MaxSystemIo ? MaxSystemIo : length - done), got = 0;
        if (!WinApi.ReadFile(handle, static_cast<uint8_t *>(buffer) + done, chunk, &got, nullptr))
            break;
        done += got;
        if (got < chunk)
            break;
    }
    return done;
}

// A null info skips everything; the name is cut to the buffer, and size and times are joined from
// their two 32-bit halves.
void FillFindInfo(const WIN32_FIND_DATAW &data, FILE_FIND_INFO *info)
{
    if (!info)
        return;
    WideStrCopyBounded(info->Name, sizeof info->Name, data.cFileName);
    info->IsDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
    info->Size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    System_FileTimeToLocalDate(uint64_t(data.ftCreationTime.dwHighDateTime) << 32 | data.ftCreationTime.dwLowDateTime,
                               &info->CreationTime);
    System_FileTimeToLocalDate(uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime,
                               &info->LastWriteTime);
}

DWORD WINAPI ThreadEntry(LPVOID param)
{
    File_Disk_ReadThread_Win(static_cast<DISK_FILE_THREAD *>(param));
    return 1;
}

// Posts a command once the previous one is done; waits for it when asked.
void PostCommand(DISK_FILE_THREAD *t, int command, bool wait)
{
    // Command is written only after DoneEvent is set, so a command in progress is never
    // overwritten; DoneEvent is reset before CommandEvent is set so the wait below cannot pass on
    // the earlier signal.
    WinApi.WaitForSingleObject(t->DoneEvent, INFINITE);
    t->Command = command;
    WinApi.ResetEvent(t->DoneEvent);
    WinApi.SetEvent(t->CommandEvent);
    if (wait)
        WinApi.WaitForSingleObject(t->DoneEvent, INFINITE);
}

// Frees the cache and closes both events, but neither the file nor the thread handle; fields
// already null are passed over.
void ReleaseThreadResources(DISK_FILE_THREAD *t)
{
    if (t->Cache)
        NM_FREE(t->Cache);
    t->Cache = nullptr;
    if (t->CommandEvent)
        WinApi.CloseHandle(t->CommandEvent);
    if (t->DoneEvent)
        WinApi.CloseHandle(t->DoneEvent);
    t->CommandEvent = t->DoneEvent = nullptr;
}

// Polls the exit code rather than waiting on the handle; with sleepMs 0 it only yields between
// polls, and a failing query also ends the loop.
void WaitThreadEnd(DISK_FILE_THREAD *t, DWORD sleepMs)
{
    DWORD code = STILL_ACTIVE;
    while (WinApi.GetExitCodeThread(t->ThreadHandle, &code) && code == STILL_ACTIVE)
        WinApi.Sleep(sleepMs);
    WinApi.CloseHandle(t->ThreadHandle);
    t->ThreadHandle = nullptr;
}

}  // namespace

// The file is opened once here: a direct file keeps the handle, while a threaded file only takes
// its size from it and closes it, and its worker opens the path again. OpenMissing tells a missing
// file or folder from other failures.
int File_Disk_Open_Win(DISK_FILE *file, const wchar_t *path)
{
    WinApi_EnsureLoaded();
    HANDLE h = OpenForRead(path);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = WinApi.GetLastError();
        file->OpenMissing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 1 : 0;
        if (file->Threaded)
            Log_AddUtf16(L"ファイルのオープンに失敗しました\n");
        return -1;
    }
    if (!file->Threaded) {
        file->FileHandle = h;
        return 0;
    }
    DWORD high = 0;
    DWORD low = WinApi.GetFileSize(h, &high);
    file->Size = uint64_t(high) << 32 | low;
    file->SizeKnown = 1;
    WinApi.CloseHandle(h);

    auto *t = static_cast<DISK_FILE_THREAD *>(NM_CALLOC(sizeof(DISK_FILE_THREAD)));
    if (!t)
        return -1;
    if (file->UseCache) {
        t->Cache = static_cast<uint8_t *>(NM_ALLOC(CacheBytes));
        if (!t->Cache) {
            NM_FREE(t);
            Log_AddUtf16(L"ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
            return -1;
        }
    }
    // Both events are manual-reset; DoneEvent starts signalled so the first PostCommand finds the
    // worker idle.
    t->CommandEvent = WinApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    t->DoneEvent = WinApi.CreateEventA(nullptr, TRUE, TRUE, nullptr);
    DWORD id = 0;
    t->ThreadHandle = (t->CommandEvent && t->DoneEvent) ? WinApi.CreateThread(nullptr, 0, ThreadEntry, t, 0, &id) : nullptr;
    if (!t->ThreadHandle) {
        ReleaseThreadResources(t);
        NM_FREE(t);
        Log_AddUtf16(L"ファイルアクセス専用スレッドの作成に失敗しました\n");
        return -1;
    }
    t->ThreadId = id;
    WinApi.SetThreadPriority(t->ThreadHandle, THREAD_PRIORITY_LOWEST);
    WideStrCopyBounded(t->Path, sizeof t->Path, path);
    // Command 0 makes the worker open Path; waiting for it gives OpenFailed its value before it is
    // read.
    PostCommand(t, 0, true);
    if (t->OpenFailed) {
        // After a failed open the worker has set DoneEvent and returns without using the events
        // again, so they can be closed before its end is awaited; t is freed only afterwards.
        ReleaseThreadResources(t);
        WaitThreadEnd(t, 0);
        NM_FREE(t);
        Log_AddUtf16(L"ファイルのオープンに失敗しました\n");
        return -1;
    }
    file->Thread = t;
    return 0;
}

// Reads FileHandle, which only a direct file holds. INVALID_FILE_SIZE is also a valid low half, so
// the last error decides failure, and 0 is returned then.
uint64_t File_Disk_QuerySize_Win(DISK_FILE *file)
{
    WinApi_EnsureLoaded();
    DWORD high = 0;
    const DWORD low = WinApi.GetFileSize(file->FileHandle, &high);
    if (low == INVALID_FILE_SIZE && WinApi.GetLastError() != NO_ERROR)
        return 0;
    return uint64_t(high) << 32 | low;
}

uint64_t File_Disk_ReadAt_Win(DISK_FILE *file, void *buffer, uint64_t length, uint64_t position)
{
    // A read that carries its own offset costs Wine a round trip to its server (some 40 us);
    // moving the file pointer costs a few, and is left out when the pointer is there already.
    if (file->SystemPosition != position) {
        // On a failed seek nothing is read and SystemPosition keeps its old value.
        if (File_SetFilePointer64_Win(file->FileHandle, position) != 0)
            return 0;
        file->SystemPosition = position;
    }
    const uint64_t got = SystemRead(file->FileHandle, buffer, length);
    // The system pointer advances by what was read, so SystemPosition still matches it after a
    // short read.
    file->SystemPosition += got;
    return got;
}

// Worker loop of a threaded file: a command is taken when CommandEvent is set, answered through
// the shared record and acknowledged by setting DoneEvent. Commands are 0 open, 1 close the
// handle, 2 read, 3 seek, 4 close and end. Without a cache it waits without limit; with one, each
// idle 100 ms reads ahead.
void File_Disk_ReadThread_Win(DISK_FILE_THREAD *t)
{
    for (;;) {
        // Read-ahead appends at CachePosition + CacheFill, so the cache holds consecutive file
        // bytes starting at CachePosition; it stops once the cache is full or while no file is
        // open.
        DWORD wait = WinApi.WaitForSingleObject(t->CommandEvent, t->Cache ? CacheIdleMs : INFINITE);
        if (wait == WAIT_TIMEOUT) {
            // Idle: read ahead behind what the cache holds.
            if (t->Cache && t->FileHandle && t->CacheFill < CacheBytes &&
                File_SetFilePointer64_Win(t->FileHandle, t->CachePosition + t->CacheFill) == 0)
                t->CacheFill += SystemRead(t->FileHandle, t->Cache + t->CacheFill, CacheBytes - t->CacheFill);
            continue;
        }
        // PostCommand has already reset DoneEvent; resetting CommandEvent makes the next wait
        // block until a new command.
        WinApi.ResetEvent(t->CommandEvent);
        WinApi.ResetEvent(t->DoneEvent);
        switch (t->Command) {
        case 0: {
            HANDLE h = OpenForRead(t->Path);
            if (h == INVALID_HANDLE_VALUE) {
                // A failed open ends the worker: DoneEvent is set so Open's wait returns, and no
                // further command is served.
                t->OpenFailed = 1;
                WinApi.SetEvent(t->DoneEvent);
                t->Ended = 1;
                return;
            }
            t->FileHandle = h;
            break;
        }
        case 1:
            if (t->FileHandle)
                WinApi.CloseHandle(t->FileHandle);
            t->FileHandle = nullptr;
            break;
        case 2: {
            uint8_t *dest = static_cast<uint8_t *>(t->ReadDest);
            uint64_t position = t->ReadPosition, length = t->ReadLength, done = 0;
            // The cache serves a read only when it starts exactly at CachePosition. Example:
            // CachePosition 1000, CacheFill 4096, 1000 bytes asked at 1000: all 1000 come from the
            // cache, 3096 move to its front, CachePosition becomes 2000, and the disk is not
            // touched.
            if (t->Cache && t->CachePosition == position && t->CacheFill > 0) {
                uint64_t n = t->CacheFill < length ? t->CacheFill : length;
                MemCopy(dest, t->Cache, n);
                MemCopyOverlap(t->Cache, t->Cache + n, t->CacheFill - n);
                t->CacheFill -= n;
                t->CachePosition += n;
                dest += n;
                position += n;
                length -= n;
                done = n;
            }
            if (length > 0) {
                if (File_SetFilePointer64_Win(t->FileHandle, position) == 0)
                    done += SystemRead(t->FileHandle, dest, length);
                // The cache is emptied and placed just after the bytes delivered, so idle
                // read-ahead continues from there; a short or failed read moves it less.
                position = t->ReadPosition + done;
                if (t->Cache) {
                    t->CachePosition = position;
                    t->CacheFill = 0;
                }
            }
            // ReadLength is reused as the answer: the bytes actually delivered, cache and disk
            // together.
            t->ReadLength = done;
            break;
        }
        case 3:
            File_SetFilePointer64_Win(t->FileHandle, t->SeekPosition);
            if (t->Cache) {
                // A seek discards the cached bytes and anchors the cache at the new position.
                t->CachePosition = t->SeekPosition;
                t->CacheFill = 0;
            }
            break;
        case 4:
            // The handle is closed and DoneEvent set before leaving, so Close's wait returns.
            if (t->FileHandle)
                WinApi.CloseHandle(t->FileHandle);
            t->FileHandle = nullptr;
            WinApi.SetEvent(t->DoneEvent);
            t->Ended = 1;
            return;
        default:
            break;
        }
        WinApi.SetEvent(t->DoneEvent);
    }
}

uint64_t File_Disk_Read_Win(DISK_FILE *file, void *buffer, uint64_t length)
{
    // Direct files read at their position: a seek costs no system call until the next read, and
    // reads at other positions (File_Disk_ReadAt) do not disturb it.
    if (!file->Threaded)
        return File_Disk_ReadAt_Win(file, buffer, length, file->Position);
    DISK_FILE_THREAD *t = file->Thread;
    // Waits out any earlier command so the request fields are not changed under a running read;
    // the wait in PostCommand then returns at once.
    WinApi.WaitForSingleObject(t->DoneEvent, INFINITE);
    t->ReadDest = buffer;
    t->ReadPosition = file->Position;
    t->ReadLength = length;
    PostCommand(t, 2, !file->Async);
    // An asynchronous read reports the whole length at once; SettleRead later corrects the
    // position by what really arrived.
    if (file->Async) {
        file->PendingLength = length;
        return length;
    }
    return t->ReadLength;
}

void File_Disk_SettleRead_Win(DISK_FILE *file)
{
    // Acts only on a pending asynchronous read. Example: 4096 counted, 1000 arrived: Position
    // moves back 3096 and EndFlag is set.
    if (!file->Threaded || file->PendingLength == 0)
        return;
    DISK_FILE_THREAD *t = file->Thread;
    WinApi.WaitForSingleObject(t->DoneEvent, INFINITE);
    // The asynchronous read was counted whole; what did not arrive is taken back.
    if (t->ReadLength < file->PendingLength) {
        file->Position -= file->PendingLength - t->ReadLength;
        file->EndFlag = 1;
    }
    file->PendingLength = 0;
}

int File_Disk_Seek_Win(DISK_FILE *file, uint64_t position)
{
    // A threaded seek is posted without waiting for the worker to carry it out.
    if (!file->Threaded)
        return 0;  // direct reads carry their position
    file->Thread->SeekPosition = position;
    PostCommand(file->Thread, 3, false);
    return 0;
}

int File_Disk_IsIdle_Win(DISK_FILE *file)
{
    if (!file->Threaded)
        return 1;
    // Zero timeout: DoneEvent set means no command is running.
    return WinApi.WaitForSingleObject(file->Thread->DoneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int File_Disk_Close_Win(DISK_FILE *file)
{
    WinApi_EnsureLoaded();
    if (!file->Threaded)
        return WinApi.CloseHandle(file->FileHandle) ? 0 : -1;
    DISK_FILE_THREAD *t = file->Thread;
    // Command 4 is awaited, then the thread's exit is polled at 1 ms before its events and record
    // are freed.
    PostCommand(t, 4, true);
    WaitThreadEnd(t, 1);
    ReleaseThreadResources(t);
    NM_FREE(t);
    file->Thread = nullptr;
    return 0;
}

int File_SetFilePointer64_Win(void *handle, uint64_t position)
{
    // The position is split into 32-bit halves; 0x100000010 gives high 1 and low 0x10. Since
    // INVALID_SET_FILE_POINTER is also a valid low half, only a non-zero last error marks failure.
    LONG high = LONG(position >> 32);
    DWORD low = WinApi.SetFilePointer(handle, LONG(uint32_t(position)), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && WinApi.GetLastError() != NO_ERROR)
        return -1;
    return 0;
}

// Returns -1 when nothing matches or the block cannot be had; the first entry fills info.
intptr_t File_Disk_FindFirst_Win(const wchar_t *pattern, FILE_FIND_INFO *info)
{
    WinApi_EnsureLoaded();
    auto *find = static_cast<DISK_FIND *>(NM_ALLOC(sizeof(DISK_FIND)));
    if (!find)
        return -1;
    WIN32_FIND_DATAW data;
    find->Find = FindFirstFileW_Compat(pattern, &data);
    if (find->Find == INVALID_HANDLE_VALUE) {
        NM_FREE(find);
        return -1;
    }
    FillFindInfo(data, info);
    return reinterpret_cast<intptr_t>(find);
}

int File_Disk_FindNext_Win(intptr_t handle, FILE_FIND_INFO *info)
{
    WIN32_FIND_DATAW data;
    // -1 also when no entries remain.
    if (!FindNextFileW_Compat(reinterpret_cast<DISK_FIND *>(handle)->Find, &data))
        return -1;
    FillFindInfo(data, info);
    return 0;
}

int File_Disk_FindClose_Win(intptr_t handle)
{
    auto *find = reinterpret_cast<DISK_FIND *>(handle);
    // The block is freed only when the system closes the search.
    if (!WinApi.FindClose(find->Find))
        return -1;
    NM_FREE(find);
    return 0;
}

int File_Disk_GetDir_Win(wchar_t *buffer, size_t bufferUnits)
{
    WinApi_EnsureLoaded();
    // Sizes above 0x7FFFFFFF are clamped so the DWORD and int conversions keep their value.
    return int(GetCurrentDirectoryW_Compat(DWORD(bufferUnits > 0x7FFFFFFF ? 0x7FFFFFFF : bufferUnits), buffer));
}

int File_Disk_ChangeDir_Win(const wchar_t *path)
{
    WinApi_EnsureLoaded();
    return SetCurrentDirectoryW_Compat(path);
}

void *File_CreateTempFile_Win(wchar_t *pathOut, size_t pathBytes, const wchar_t *extension)
{
    WinApi_EnsureLoaded();
    wchar_t folder[1536], name[1536], full[1536];
    // Two units are kept free for the backslash added below and its terminator.
    DWORD n = GetTempPathW_Compat(1536 - 2, folder);
    if (n == 0 || n >= 1536 - 2)
        return nullptr;
    if (folder[n - 1] != L'\\') {
        folder[n] = L'\\';
        folder[n + 1] = 0;
    }
    // With unique number 0 the system makes an empty file under the reserved name.
    if (GetTempFileNameW_Compat(folder, L"tmp", 0, name) == 0)
        return nullptr;
    File_MakeFullPathW(name, full, sizeof full, nullptr);
    if (extension && extension[0]) {
        WideStrAppendBounded(full, sizeof full, L".");
        WideStrAppendBounded(full, sizeof full, extension);
        // The name the system reserved is not the file used: it is not left behind.
        DeleteFileW_Compat(name);
    }
    // Without an extension full is that reserved file itself, which must go before CREATE_NEW can
    // make it anew.
    DeleteFileW_Compat(full);
    HANDLE h = CreateFileW_Compat(full, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    if (pathOut)
        WideStrCopyBounded(pathOut, pathBytes, full);
    return h;
}

int File_SystemFullPath_Win(const wchar_t *path, wchar_t *out, size_t outUnits)
{
    WinApi_EnsureLoaded();
    const DWORD n = WinApi.GetFullPathNameW(path, DWORD(outUnits > 0x7FFFFFFF ? 0x7FFFFFFF : outUnits), out, nullptr);
    // A result as large as outUnits is the size the path would need, so it counts as failure.
    return n > 0 && n < outUnits ? 0 : -1;
}

void *File_Output_Open_Win(const wchar_t *path)
{
    WinApi_EnsureLoaded();
    // Any existing file is removed first; CREATE_NEW then fails if another file appears at the
    // path in between.
    DeleteFileW_Compat(path);
    HANDLE h = CreateFileW_Compat(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void File_Output_Close_Win(void *handle)
{
    WinApi_EnsureLoaded();
    WinApi.CloseHandle(handle);
}

int File_Output_Seek_Win(void *handle, int32_t offset, int origin)
{
    WinApi_EnsureLoaded();
    // Origin 1 is from the current position, 2 from the end, any other value from the start; the
    // result of the move is not passed on.
    DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
    WinApi.SetFilePointer(handle, offset, nullptr, method);
    return 0;
}

int File_Output_Write_Win(void *handle, const void *data, uint64_t length, uint64_t *written)
{
    WinApi_EnsureLoaded();
    uint64_t done = 0;
    while (done < length) {
        DWORD chunk = DWORD(length - done > MaxSystemIo ? MaxSystemIo : length - done), put = 0;
        if (!WinApi.WriteFile(handle, static_cast<const uint8_t *>(data) + done, chunk, &put, nullptr))
            break;
        done += put;
        if (put < chunk)
            break;
    }
    // The return value is 0 whether or not everything was written; only written shows a short or
    // failed write.
    if (written)
        *written = done;
    return 0;
}

int File_Remove_Win(const wchar_t *path)
{
    WinApi_EnsureLoaded();
    // Returns 0 whether or not the file could be deleted.
    DeleteFileW_Compat(path);
    return 0;
}

}  // namespace Nimbal
