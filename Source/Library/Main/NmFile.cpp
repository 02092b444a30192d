// The file-function table, stream operations, memory streams, the file module's settings and
// start-up, and the portable front of disk files.
#include "NmFile.h"

#include "NmArchiveDir.h"
#include "NmCRuntime.h"
#include "NmHandle.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmFilePlatform.h"

namespace Nimbal {

namespace {

// The file module's state: the caller's narrow table that the File_Narrow_* wrappers forward to,
// the setting that picks the default table, the guard of File_Initialize and File_Terminate, and
// the two stream-operation sets that File_Initialize fills.
struct FileStateRecord {
    FILE_FUNC_TABLE_NARROW SavedNarrowTable;
    int DiskOnly;  // the archive-access setting, stored negated
    int Initialized;
    STREAM_OPS FileStreamOps;
    STREAM_OPS MemStreamOps;
};

// Zero-filled: DiskOnly 0 means the archive set is the default, and both stream-operation sets
// stay null until File_Initialize.
FileStateRecord FileState = {};

// The records of open disk files: most programs hold a few at a time.
NM_RECORD_POOL(DiskFilePool, DISK_FILE);

// Room for paths converted for a narrow table.
constexpr size_t NarrowPathBytes = 1536;

// Serves both as the File handle type's create callback, through a cast, and as the disk set's
// IsArchived, so a disk file never reports itself archived.
int ReturnZero(void *)
{
    return 0;
}

const FILE_FUNC_TABLE *DefaultTable();
void *File_Narrow_Open(const wchar_t *path, int useCache, int blockRead, int async);
int File_Narrow_Close(void *stream);
int64_t File_Narrow_Tell(void *stream);
int File_Narrow_Seek(void *stream, int64_t offset, int origin);
size_t File_Narrow_Read(void *buffer, size_t size, size_t count, void *stream);
int File_Narrow_AtEnd(void *stream);
int File_Narrow_IsIdle(void *stream);
int File_Narrow_ChangeDir(const wchar_t *path);
int File_Narrow_GetDir(wchar_t *buffer);
int File_Narrow_GetDirSized(wchar_t *buffer, size_t bufferBytes);
intptr_t File_Narrow_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info);
int File_Narrow_FindNext(intptr_t find, FILE_FIND_INFO *info);
int File_Narrow_FindClose(intptr_t find);
int ToNarrow(const wchar_t *wide, char *narrow, size_t bytes);

}  // namespace

// Starts as the same entries DefaultTable gives while DiskOnly is 0.
FILE_FUNC_TABLE FileFuncTable = {
    ArchiveDir_Open, ArchiveDir_Close, ArchiveDir_Tell, ArchiveDir_Seek, ArchiveDir_Read, ArchiveDir_AtEnd,
    ArchiveDir_IsIdle, ArchiveDir_IsArchived, ArchiveDir_ChangeDir, ArchiveDir_GetDir,
    ArchiveDir_GetDirSized, ArchiveDir_FindFirst, ArchiveDir_FindNext, ArchiveDir_FindClose,
};

// ---- Table management --------------------------------------------------------------------

int SetFileFuncTableW(const FILE_FUNC_TABLE *table)
{
    // The table is assigned by value, so the caller's table need not outlive the call; null
    // restores the set the current archive setting selects.
    FileFuncTable = table ? *table : *DefaultTable();
    return 0;
}

int SetFileFuncTable(const FILE_FUNC_TABLE_NARROW *table)
{
    if (!table)
        return SetFileFuncTableW(nullptr);
    // The narrow table is kept by value, and every entry except IsArchived is pointed at a wrapper
    // that converts paths and forwards to it; IsArchived keeps whatever the table held before.
    FileState.SavedNarrowTable = *table;
    FileFuncTable.Open = File_Narrow_Open;
    FileFuncTable.Close = File_Narrow_Close;
    FileFuncTable.Tell = File_Narrow_Tell;
    FileFuncTable.Seek = File_Narrow_Seek;
    FileFuncTable.Read = File_Narrow_Read;
    FileFuncTable.AtEnd = File_Narrow_AtEnd;
    FileFuncTable.IsIdle = File_Narrow_IsIdle;
    FileFuncTable.ChangeDir = File_Narrow_ChangeDir;
    FileFuncTable.GetDir = File_Narrow_GetDir;
    FileFuncTable.GetDirSized = File_Narrow_GetDirSized;
    FileFuncTable.FindFirst = File_Narrow_FindFirst;
    FileFuncTable.FindNext = File_Narrow_FindNext;
    FileFuncTable.FindClose = File_Narrow_FindClose;
    return 0;
}

FILE_FUNC_TABLE *File_GetFuncTable()
{
    return &FileFuncTable;
}

int File_IsDefaultFuncTable()
{
    // DefaultTable depends on DiskOnly, so the same table can compare as default under one setting
    // and not under the other.
    const FILE_FUNC_TABLE &d = *DefaultTable();
    const FILE_FUNC_TABLE &t = FileFuncTable;
    // IsIdle and IsArchived are not compared; every other entry must match.
    return t.Open == d.Open && t.Close == d.Close && t.Tell == d.Tell && t.Seek == d.Seek &&
                   t.Read == d.Read && t.AtEnd == d.AtEnd && t.ChangeDir == d.ChangeDir &&
                   t.GetDir == d.GetDir && t.GetDirSized == d.GetDirSized &&
                   t.FindFirst == d.FindFirst && t.FindNext == d.FindNext && t.FindClose == d.FindClose
               ? 1
               : 0;
}

// ---- Calls through the current table -----------------------------------------------------

void *File_Stream_Open(const wchar_t *path, int useCache, int blockRead, int async)
{
    // The forwarders call the current entry as it stands; only the directory query has a fallback.
    return FileFuncTable.Open(path, useCache, blockRead, async);
}
int File_Stream_IsArchived(void *stream)
{
    return FileFuncTable.IsArchived(stream);
}
int File_ChangeDir(const wchar_t *path)
{
    return FileFuncTable.ChangeDir(path);
}
int File_GetCurrentDir(wchar_t *buffer, size_t bufferBytes)
{
    // A caller's table may leave GetDirSized null, and then the unsized GetDir runs and
    // bufferBytes goes unused.
    if (FileFuncTable.GetDirSized)
        return FileFuncTable.GetDirSized(buffer, bufferBytes);
    return FileFuncTable.GetDir(buffer);
}
int64_t File_Stream_Tell(void *stream)
{
    return FileFuncTable.Tell(stream);
}
int File_Stream_Seek(void *stream, int64_t offset, int origin)
{
    return FileFuncTable.Seek(stream, offset, origin);
}
size_t File_Stream_Read(void *buffer, size_t elementSize, size_t count, void *stream)
{
    return FileFuncTable.Read(buffer, elementSize, count, stream);
}
int File_Stream_AtEnd(void *stream)
{
    return FileFuncTable.AtEnd(stream);
}
int File_Stream_IsIdle(void *stream)
{
    return FileFuncTable.IsIdle(stream);
}
int File_Stream_Close(void *stream)
{
    return FileFuncTable.Close(stream);
}

// ---- Memory streams ----------------------------------------------------------------------

MEMORY_STREAM *File_MemStream_Open(const void *data, uint64_t size)
{
    // Only the record is allocated: data is referenced, so it must outlive the stream.
    auto *s = static_cast<MEMORY_STREAM *>(NM_ALLOC(sizeof(MEMORY_STREAM)));
    if (!s)
        return nullptr;
    s->Data = static_cast<const uint8_t *>(data);
    s->Size = size;
    s->Position = 0;
    s->EndFlag = 0;
    return s;
}

int64_t File_MemStream_Tell(void *stream)
{
    return int64_t(static_cast<MEMORY_STREAM *>(stream)->Position);
}

int File_MemStream_Seek(void *stream, int64_t offset, int origin)
{
    auto *s = static_cast<MEMORY_STREAM *>(stream);
    // Every seek clears the end flag. An origin other than 0, 1 or 2 moves to position 0, and the
    // call still returns 0.
    s->EndFlag = 0;
    // Held between 0 and Size: with Size 100 and Position 40, an offset of -50 from origin 1 gives
    // 0 and an offset of 80 gives 100.
    s->Position = origin == 0   ? File_SeekTarget(0, offset, s->Size)
                  : origin == 1 ? File_SeekTarget(s->Position, offset, s->Size)
                  : origin == 2 ? File_SeekTarget(s->Size, offset, s->Size)
                                : 0;
    return 0;
}

uint64_t File_SeekTarget(uint64_t base, int64_t offset, uint64_t limit)
{
    if (offset < 0) {
        // Negating offset + 1 never overflows: offset -5 gives 4 + 1 = 5 bytes back, and INT64_MIN
        // gives 2^63.
        const uint64_t back = uint64_t(-(offset + 1)) + 1;  // the size of INT64_MIN as well
        const uint64_t target = back >= base ? 0 : base - back;
        // A base already past limit can still land beyond it after moving back, so the target is
        // clamped again.
        return target > limit ? limit : target;
    }
    const uint64_t forward = uint64_t(offset);
    // The test uses limit - base rather than base + forward, so the sum is only formed when it
    // fits: base 90, limit 100 and offset 20 give 20 ≥ 10, so the result is 100.
    return base >= limit || forward >= limit - base ? limit : base + forward;
}

size_t File_WholeElementsAt(uint64_t position, uint64_t size, size_t elementSize, size_t count, int *endFlag)
{
    // A zero element size reads nothing and leaves the end flag alone.
    if (elementSize == 0)
        return 0;
    if (position >= size) {
        *endFlag = 1;
        return 0;
    }
    const uint64_t left = size - position;
    // With size 10 and element size 4, position 4 leaves 6 bytes and gives 1 element without end;
    // position 8 leaves 2, gives 0 and sets the end flag.
    if (left / elementSize < count) {
        count = size_t(left / elementSize);
        if (count == 0)
            *endFlag = 1;
    }
    return count;
}

size_t File_MemStream_Read(void *buffer, size_t elementSize, size_t count, void *stream)
{
    auto *s = static_cast<MEMORY_STREAM *>(stream);
    count = File_WholeElementsAt(s->Position, s->Size, elementSize, count, &s->EndFlag);
    if (count == 0)
        return 0;
    // count · elementSize never exceeds the bytes left, because count was cut to left /
    // elementSize.
    MemCopy(buffer, s->Data + s->Position, uint64_t(elementSize) * count);
    s->Position += uint64_t(elementSize) * count;
    // Any read that returns elements clears the flag, so AtEnd reports only a read that got
    // nothing.
    s->EndFlag = 0;
    return count;
}

int File_MemStream_AtEnd(void *stream)
{
    return static_cast<MEMORY_STREAM *>(stream)->EndFlag;
}

// Memory has no I/O in flight, so it is always idle.
int File_MemStream_IsIdle(void *)
{
    return 1;
}

int File_MemStream_Close(void *stream)
{
    // Frees the record only; the bytes it read from remain the caller's.
    NM_FREE(stream);
    return 0;
}

const STREAM_OPS *File_GetFileStreamOps()
{
    // Both sets hold null entries until File_Initialize has run.
    return &FileState.FileStreamOps;
}
const STREAM_OPS *File_GetMemoryStreamOps()
{
    return &FileState.MemStreamOps;
}

int File_FindInfoToWide(const FILE_FIND_INFO_NARROW *narrow, FILE_FIND_INFO *wide)
{
    if (NarrowCharFormat == 0 || WideCharFormat == 0)
        InitDefaultCharFormats();
    // The name is converted into the wide buffer bounded by its size in bytes; the other fields
    // are copied as they are.
    CharCode_ConvertString(narrow->Name, -1, NarrowCharFormat, wide->Name, sizeof wide->Name, WideCharFormat);
    wide->IsDirectory = narrow->IsDirectory;
    wide->Size = narrow->Size;
    wide->CreationTime = narrow->CreationTime;
    wide->LastWriteTime = narrow->LastWriteTime;
    return 0;
}

// ---- Settings, start and end -------------------------------------------------------------

int SetUseArchiveAccess(int flag)
{
    int diskOnly = flag ? 0 : 1;
    // Setting the current value again changes nothing, so a caller's table is never touched.
    if (FileState.DiskOnly == diskOnly)
        return 0;
    // Whether the table is the default must be judged before DiskOnly changes, because the
    // comparison is made against the set DiskOnly selects. Only a table still at its default
    // follows the new setting; a caller's table stays in place.
    int wasDefault = File_IsDefaultFuncTable();
    FileState.DiskOnly = diskOnly;
    if (wasDefault)
        SetFileFuncTableW(nullptr);
    return 0;
}

int File_GetUseArchiveAccess()
{
    return FileState.DiskOnly ? 0 : 1;
}

int SetArchiveKeyString(const char *keyString)
{
    return ArchiveDir_SetKeyString(keyString);
}

int SetArchiveFileExtension(const char *extension)
{
    if (NarrowCharFormat == 0 || WideCharFormat == 0)
        InitDefaultCharFormats();
    wchar_t wide[1024];
    // A null extension hands an empty string to the archive layer.
    wide[0] = 0;
    if (extension)
        CharCode_ConvertString(extension, -1, NarrowCharFormat, wide, sizeof wide, WideCharFormat);
    return ArchiveDir_SetExtension(wide);
}

int File_Initialize()
{
    // A second File_Initialize fails with -1 until File_Terminate has run.
    if (FileState.Initialized)
        return -1;
    Log_AddUtf16(L"ファイルアクセス処理の初期化...");
    // The File handle data block is at least 232 bytes, or File_HandleDataSize() when that is
    // larger.
    int dataSize = File_HandleDataSize() > 232 ? File_HandleDataSize() : 232;
    Handle_RegisterType(HANDLE_TYPE_FILE, dataSize, 32768, reinterpret_cast<HandleCreateCallback>(ReturnZero),
                        File_DeleteHandleData, File_DumpFileHandle, L"File");
    FileState.FileStreamOps = {File_Stream_Tell, File_Stream_Seek, File_Stream_Read,
                               File_Stream_AtEnd, File_Stream_IsIdle, File_Stream_Close};
    FileState.MemStreamOps = {File_MemStream_Tell, File_MemStream_Seek, File_MemStream_Read,
                              File_MemStream_AtEnd, File_MemStream_IsIdle, File_MemStream_Close};
    Log_AddUtf16(L"成功\n");
    FileState.Initialized = 1;
    return 0;
}

int File_Terminate()
{
    if (!FileState.Initialized)
        return -1;
    // Only the handle type is unregistered; the stream-operation sets keep their entries.
    Handle_UnregisterType(HANDLE_TYPE_FILE);
    FileState.Initialized = 0;
    return 0;
}

void *File_Output_Open(const wchar_t *path)
{
    return File_Output_Open_Win(path);
}
void File_Output_Close(void *handle)
{
    File_Output_Close_Win(handle);
}
int File_Output_Seek(void *handle, int32_t offset, int origin)
{
    return File_Output_Seek_Win(handle, offset, origin);
}
int File_Output_Write(void *handle, const void *data, uint64_t length, uint64_t *written)
{
    return File_Output_Write_Win(handle, data, length, written);
}
int File_Remove(const wchar_t *path)
{
    return File_Remove_Win(path);
}

// ---- Disk files --------------------------------------------------------------------------

DISK_FILE *File_Disk_Open(const wchar_t *path, int useCache, int, int async)
{
    auto *file = static_cast<DISK_FILE *>(NM_POOL_TAKE(&DiskFilePool));
    if (!file)
        return nullptr;
    // blockRead is ignored here. A file is threaded when it reads asynchronously or uses the
    // cache, and otherwise it is read directly.
    file->Async = async ? 1 : 0;
    file->UseCache = useCache ? 1 : 0;
    file->Threaded = (async || useCache) ? 1 : 0;
    if (File_Disk_Open_Win(file, path) != 0) {
        // The record goes back to the pool when the system open fails, so a failed open holds
        // nothing.
        Memory_PoolGive(&DiskFilePool, file);
        return nullptr;
    }
    return file;
}

DISK_FILE *File_Disk_OpenDirect(const wchar_t *path, int *missing)
{
    *missing = 0;
    auto *file = static_cast<DISK_FILE *>(NM_POOL_TAKE(&DiskFilePool));
    if (!file)
        return nullptr;
    if (File_Disk_Open_Win(file, path) != 0) {
        *missing = file->OpenMissing;
        Memory_PoolGive(&DiskFilePool, file);
        return nullptr;
    }
    return file;
}

int File_Disk_Close(DISK_FILE *file)
{
    // When the system close fails, the record stays out of the pool and the call returns -1.
    if (File_Disk_Close_Win(file) != 0)
        return -1;
    Memory_PoolGive(&DiskFilePool, file);
    return 0;
}

int64_t File_Disk_Tell(DISK_FILE *file)
{
    // The read state is settled before Position is used; Seek, Read and AtEnd do the same.
    File_Disk_SettleRead_Win(file);
    return int64_t(file->Position);
}

uint64_t File_Disk_GetSize(DISK_FILE *file)
{
    // The size is asked of the system at most once per file and then kept.
    if (!file->SizeKnown) {
        file->Size = File_Disk_QuerySize_Win(file);
        file->SizeKnown = 1;
    }
    return file->Size;
}

int File_Disk_Seek(DISK_FILE *file, int64_t offset, int origin)
{
    // An unknown origin fails here, whereas a memory stream treats it as position 0.
    if (origin < 0 || origin > 2)
        return -1;
    File_Disk_SettleRead_Win(file);
    const uint64_t base = origin == 0 ? 0 : origin == 1 ? file->Position : File_Disk_GetSize(file);
    // With UINT64_MAX as the limit, only the clamp at 0 applies; the file's end is applied on the
    // next line.
    const uint64_t target = File_SeekTarget(base, offset, UINT64_MAX);
    // A target at or before the position lies in the file: only one beyond it needs the size.
    const uint64_t position = target <= file->Position || target <= File_Disk_GetSize(file) ? target : file->Size;
    if (File_Disk_Seek_Win(file, position) != 0)
        return -1;
    // Position and the end flag change only after the system seek succeeded.
    file->Position = position;
    file->EndFlag = 0;
    return 0;
}

size_t File_Disk_Read(void *buffer, size_t elementSize, size_t count, DISK_FILE *file)
{
    if (elementSize == 0)
        return 0;
    File_Disk_SettleRead_Win(file);
    // Only direct files of unknown size take this path; the read itself finds where the file ends,
    // so the size is never asked for.
    if (!file->SizeKnown && !file->Threaded && count > 0) {
        // Read before the size is known: a short read tells where the file ends, and the rule of
        // whole elements is applied to what came.
        const uint64_t asked = uint64_t(elementSize) * count;
        const uint64_t got = File_Disk_ReadAt_Win(file, buffer, asked, file->Position);
        if (got == asked) {
            file->Position += got;
            return count;
        }
        // A short read fixes the size: at position 0, elementSize 4, count 10 and 30 bytes got,
        // Size becomes 30, count 7 and Position 28, while the 2 stray bytes stay in the buffer
        // uncounted.
        file->Size = file->Position + got;
        file->SizeKnown = 1;
        count = File_WholeElementsAt(file->Position, file->Size, elementSize, count, &file->EndFlag);
        file->Position += uint64_t(elementSize) * count;
        return count;
    }
    // Threaded files and files of known size are cut to whole elements before the system read.
    count = File_WholeElementsAt(file->Position, File_Disk_GetSize(file), elementSize, count, &file->EndFlag);
    if (count == 0)
        return 0;
    uint64_t bytes = File_Disk_Read_Win(file, buffer, uint64_t(elementSize) * count);
    // A short system read leaves the position at what really arrived, in whole elements.
    uint64_t whole = bytes / elementSize * elementSize;
    file->Position += whole;
    // With elementSize 4 and 10 bytes arriving, whole is 8, so the handle is sought back to
    // Position and 2 elements are returned.
    if (whole != bytes)
        File_Disk_Seek_Win(file, file->Position);
    // Any read returning fewer bytes than were asked for meets the end.
    if (whole < uint64_t(elementSize) * count)
        file->EndFlag = 1;
    return size_t(bytes / elementSize);
}

uint64_t File_Disk_ReadAt(DISK_FILE *file, void *buffer, uint64_t length, uint64_t position)
{
    return File_Disk_ReadAt_Win(file, buffer, length, position);
}

int File_Disk_AtEnd(DISK_FILE *file)
{
    File_Disk_SettleRead_Win(file);
    // The end is reported as -1, not 1.
    return file->EndFlag ? -1 : 0;
}

int File_Disk_IsIdle(DISK_FILE *file)
{
    return File_Disk_IsIdle_Win(file);
}

int File_Disk_ChangeDir(const wchar_t *path)
{
    return File_Disk_ChangeDir_Win(path);
}
int File_Disk_GetDir(wchar_t *buffer)
{
    // The unsized query passes 0x7FFFFFFF as the buffer length, so the buffer is not bounded.
    return File_Disk_GetDir_Win(buffer, 0x7FFFFFFF);
}
int File_Disk_GetDirSized(wchar_t *buffer, size_t bufferBytes)
{
    // The byte size is halved into two-byte units.
    return File_Disk_GetDir_Win(buffer, bufferBytes / 2);
}
intptr_t File_Disk_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info)
{
    return File_Disk_FindFirst_Win(pattern, info);
}
int File_Disk_FindNext(intptr_t find, FILE_FIND_INFO *info)
{
    return File_Disk_FindNext_Win(find, info);
}
int File_Disk_FindClose(intptr_t find)
{
    return File_Disk_FindClose_Win(find);
}

const FILE_FUNC_TABLE *File_GetDiskFuncTable()
{
    // The lambdas adapt the DISK_FILE calls to the table's void * streams; the table is built once
    // and lives for the whole program.
    static const FILE_FUNC_TABLE table = {
        [](const wchar_t *p, int c, int b, int a) -> void * { return File_Disk_Open(p, c, b, a); },
        [](void *s) { return File_Disk_Close(static_cast<DISK_FILE *>(s)); },
        [](void *s) { return File_Disk_Tell(static_cast<DISK_FILE *>(s)); },
        [](void *s, int64_t o, int r) { return File_Disk_Seek(static_cast<DISK_FILE *>(s), o, r); },
        [](void *b, size_t z, size_t n, void *s) { return File_Disk_Read(b, z, n, static_cast<DISK_FILE *>(s)); },
        [](void *s) { return File_Disk_AtEnd(static_cast<DISK_FILE *>(s)); },
        [](void *s) { return File_Disk_IsIdle(static_cast<DISK_FILE *>(s)); },
        ReturnZero,
        File_Disk_ChangeDir, File_Disk_GetDir, File_Disk_GetDirSized,
        File_Disk_FindFirst, File_Disk_FindNext, File_Disk_FindClose,
    };
    return &table;
}

namespace {

const FILE_FUNC_TABLE *DefaultTable()
{
    static const FILE_FUNC_TABLE archiveSet = {
        ArchiveDir_Open, ArchiveDir_Close, ArchiveDir_Tell, ArchiveDir_Seek, ArchiveDir_Read, ArchiveDir_AtEnd,
        ArchiveDir_IsIdle, ArchiveDir_IsArchived, ArchiveDir_ChangeDir, ArchiveDir_GetDir,
        ArchiveDir_GetDirSized, ArchiveDir_FindFirst, ArchiveDir_FindNext, ArchiveDir_FindClose,
    };
    // DiskOnly picks the disk set; otherwise the archive set is used, the same one FileFuncTable
    // starts with.
    return FileState.DiskOnly ? File_GetDiskFuncTable() : &archiveSet;
}

// ---- Converting wrappers for a narrow table ----------------------------------------------

int ToNarrow(const wchar_t *wide, char *narrow, size_t bytes)
{
    if (NarrowCharFormat == 0 || WideCharFormat == 0)
        InitDefaultCharFormats();
    narrow[0] = 0;
    // The conversion is bounded by the narrow buffer's size; callers ignore the result.
    return CharCode_ConvertString(wide, -1, WideCharFormat, narrow, bytes, NarrowCharFormat);
}

void *File_Narrow_Open(const wchar_t *path, int useCache, int blockRead, int async)
{
    char narrow[NarrowPathBytes];
    ToNarrow(path, narrow, sizeof narrow);
    return FileState.SavedNarrowTable.Open(narrow, useCache, blockRead, async);
}
int File_Narrow_Close(void *stream)
{
    return FileState.SavedNarrowTable.Close(stream);
}
int64_t File_Narrow_Tell(void *stream)
{
    return FileState.SavedNarrowTable.Tell(stream);
}
int File_Narrow_Seek(void *stream, int64_t offset, int origin)
{
    return FileState.SavedNarrowTable.Seek(stream, offset, origin);
}
size_t File_Narrow_Read(void *buffer, size_t size, size_t count, void *stream)
{
    return FileState.SavedNarrowTable.Read(buffer, size, count, stream);
}
int File_Narrow_AtEnd(void *stream)
{
    return FileState.SavedNarrowTable.AtEnd(stream);
}
int File_Narrow_IsIdle(void *stream)
{
    return FileState.SavedNarrowTable.IsIdle(stream);
}
int File_Narrow_ChangeDir(const wchar_t *path)
{
    char narrow[NarrowPathBytes];
    ToNarrow(path, narrow, sizeof narrow);
    return FileState.SavedNarrowTable.ChangeDir(narrow);
}

int NarrowGetDir(wchar_t *buffer, size_t bufferBytes)
{
    char narrow[NarrowPathBytes];
    narrow[0] = 0;
    const FILE_FUNC_TABLE_NARROW &t = FileState.SavedNarrowTable;
    // The sized query is preferred; the unsized one gets the same 1536-byte buffer.
    int result = t.GetDirSized ? t.GetDirSized(narrow, sizeof narrow) : t.GetDir(narrow);
    if (NarrowCharFormat == 0 || WideCharFormat == 0)
        InitDefaultCharFormats();
    CharCode_ConvertString(narrow, -1, NarrowCharFormat, buffer, bufferBytes, WideCharFormat);
    return result;
}
int File_Narrow_GetDir(wchar_t *buffer)
{
    // The unsized wide buffer is taken to hold NarrowPathBytes · 4 = 6144 bytes.
    return NarrowGetDir(buffer, NarrowPathBytes * 4);
}
int File_Narrow_GetDirSized(wchar_t *buffer, size_t bufferBytes)
{
    return NarrowGetDir(buffer, bufferBytes);
}

intptr_t File_Narrow_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info)
{
    char narrow[NarrowPathBytes];
    ToNarrow(pattern, narrow, sizeof narrow);
    // The narrow record starts zeroed, so fields the caller's FindFirst leaves alone still convert
    // to defined values.
    FILE_FIND_INFO_NARROW local = {};
    intptr_t result = FileState.SavedNarrowTable.FindFirst(narrow, &local);
    // The record is converted only when a match was found (not -1) and the caller gave a record.
    if (info && result != -1)
        File_FindInfoToWide(&local, info);
    return result;
}
int File_Narrow_FindNext(intptr_t find, FILE_FIND_INFO *info)
{
    FILE_FIND_INFO_NARROW local = {};
    int result = FileState.SavedNarrowTable.FindNext(find, &local);
    // Same rule as FindFirst: only a successful step with a record to fill is converted.
    if (info && result != -1)
        File_FindInfoToWide(&local, info);
    return result;
}
int File_Narrow_FindClose(intptr_t find)
{
    return FileState.SavedNarrowTable.FindClose(find);
}

}  // namespace

}  // namespace Nimbal
