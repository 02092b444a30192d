// Files: the switchable file-function table, the stream operations handed to loaders, memory
// streams, disk files, path analysis, File handles with text-encoding detection, and the
// write-only files the savers use.
#pragma once

#include "Nimbal.h"
#include "NmChar.h"
#include "NmTimer.h"

#include <cstddef>
#include <cstdint>

namespace Nimbal {

// ---- Shared records ----------------------------------------------------------------------

struct FILE_FIND_INFO {
    wchar_t Name[260];
    int IsDirectory;
    uint64_t Size;
    LOCAL_DATE_TIME CreationTime;
    LOCAL_DATE_TIME LastWriteTime;
};

struct FILE_FIND_INFO_NARROW {
    char Name[260];
    int IsDirectory;
    uint64_t Size;
    LOCAL_DATE_TIME CreationTime;
    LOCAL_DATE_TIME LastWriteTime;
};

// A stream is the opaque value Open returned, used only with the set that made it. A find
// handle is -1 when nothing matched.
using FileOpenFn = void *(*)(const wchar_t *path, int useCache, int blockRead, int async);
using FileCloseFn = int (*)(void *stream);
using FileTellFn = int64_t (*)(void *stream);
using FileSeekFn = int (*)(void *stream, int64_t offset, int origin);
using FileReadFn = size_t (*)(void *buffer, size_t elementSize, size_t count, void *stream);
using FileAtEndFn = int (*)(void *stream);
using FileIsIdleFn = int (*)(void *stream);
using FileIsArchivedFn = int (*)(void *stream);
using FileChangeDirFn = int (*)(const wchar_t *path);
using FileGetDirFn = int (*)(wchar_t *buffer);
using FileGetDirSizedFn = int (*)(wchar_t *buffer, size_t bufferBytes);
using FileFindFirstFn = intptr_t (*)(const wchar_t *pattern, FILE_FIND_INFO *info);
using FileFindNextFn = int (*)(intptr_t find, FILE_FIND_INFO *info);
using FileFindCloseFn = int (*)(intptr_t find);

struct FILE_FUNC_TABLE {
    FileOpenFn Open;
    FileCloseFn Close;
    FileTellFn Tell;
    FileSeekFn Seek;
    FileReadFn Read;
    FileAtEndFn AtEnd;
    FileIsIdleFn IsIdle;
    FileIsArchivedFn IsArchived;
    FileChangeDirFn ChangeDir;
    FileGetDirFn GetDir;
    FileGetDirSizedFn GetDirSized;  // may be null in a caller's table
    FileFindFirstFn FindFirst;
    FileFindNextFn FindNext;
    FileFindCloseFn FindClose;
};

// The same entries with paths in the current narrow format, and no IsArchived.
struct FILE_FUNC_TABLE_NARROW {
    void *(*Open)(const char *path, int useCache, int blockRead, int async);
    FileCloseFn Close;
    FileTellFn Tell;
    FileSeekFn Seek;
    FileReadFn Read;
    FileAtEndFn AtEnd;
    FileIsIdleFn IsIdle;
    int (*ChangeDir)(const char *path);
    int (*GetDir)(char *buffer);
    int (*GetDirSized)(char *buffer, size_t bufferBytes);
    intptr_t (*FindFirst)(const char *pattern, FILE_FIND_INFO_NARROW *info);
    int (*FindNext)(intptr_t find, FILE_FIND_INFO_NARROW *info);
    FileFindCloseFn FindClose;
};

struct STREAM_OPS {
    FileTellFn Tell;
    FileSeekFn Seek;
    FileReadFn Read;
    FileAtEndFn AtEnd;
    FileIsIdleFn IsIdle;
    FileCloseFn Close;
};

struct MEMORY_STREAM {
    const uint8_t *Data;  // the caller's bytes, neither copied nor owned
    uint64_t Size;
    uint64_t Position;
    int EndFlag;
};

struct DISK_FILE_THREAD {
    uint32_t ThreadId;
    void *ThreadHandle;
    void *FileHandle;
    void *CommandEvent;
    void *DoneEvent;
    int Command;  // 0 open, 1 close, 2 read, 3 seek, 4 exit
    volatile int Ended;
    int OpenFailed;
    wchar_t Path[1536];
    void *ReadDest;
    uint64_t ReadPosition;
    uint64_t ReadLength;  // after the read: the bytes read
    uint64_t SeekPosition;
    uint8_t *Cache;
    uint64_t CachePosition;
    uint64_t CacheFill;
};

struct DISK_FILE {
    int EndFlag;
    uint64_t Position;
    uint64_t Size;   // valid once SizeKnown is 1
    int SizeKnown;   // a directly read file asks its size when first needed, often never
    int Async;
    void *FileHandle;
    uint64_t SystemPosition;  // where the handle's own file pointer stands (direct files)
    int OpenMissing;          // a failed open: nothing was at the path
    int Threaded;
    int UseCache;
    uint64_t PendingLength;  // an asynchronous read still to be checked against what arrived
    DISK_FILE_THREAD *Thread;  // threaded files only
};

// ---- File-function table (File) ----------------------------------------------------------

extern FILE_FUNC_TABLE FileFuncTable;

int SetFileFuncTableW(const FILE_FUNC_TABLE *table);
int SetFileFuncTable(const FILE_FUNC_TABLE_NARROW *table);
FILE_FUNC_TABLE *File_GetFuncTable();
int File_IsDefaultFuncTable();

void *File_Stream_Open(const wchar_t *path, int useCache, int blockRead, int async);
int File_Stream_IsArchived(void *stream);
int File_ChangeDir(const wchar_t *path);
int File_GetCurrentDir(wchar_t *buffer, size_t bufferBytes);
int64_t File_Stream_Tell(void *stream);
int File_Stream_Seek(void *stream, int64_t offset, int origin);
size_t File_Stream_Read(void *buffer, size_t elementSize, size_t count, void *stream);
int File_Stream_AtEnd(void *stream);
int File_Stream_IsIdle(void *stream);
int File_Stream_Close(void *stream);

// The read rule of every stream kind: the whole elements a read takes at a position. A read at the
// end, or with less than one element left, meets the end and sets *endFlag; a read of no
// elements before the end changes nothing.
size_t File_WholeElementsAt(uint64_t position, uint64_t size, size_t elementSize, size_t count, int *endFlag);
// The seek rule of every stream kind: base moved by offset, held between 0 and limit however far
// the offset points (the sum is never formed where it would overflow).
uint64_t File_SeekTarget(uint64_t base, int64_t offset, uint64_t limit);

MEMORY_STREAM *File_MemStream_Open(const void *data, uint64_t size);
int64_t File_MemStream_Tell(void *stream);
int File_MemStream_Seek(void *stream, int64_t offset, int origin);
// Whole elements only, as every stream kind: a tail shorter than one element stays unread.
size_t File_MemStream_Read(void *buffer, size_t elementSize, size_t count, void *stream);
int File_MemStream_AtEnd(void *stream);
int File_MemStream_IsIdle(void *stream);
int File_MemStream_Close(void *stream);

const STREAM_OPS *File_GetFileStreamOps();
const STREAM_OPS *File_GetMemoryStreamOps();

int File_FindInfoToWide(const FILE_FIND_INFO_NARROW *narrow, FILE_FIND_INFO *wide);

// ---- Settings, start and end, write-only files -------------------------------------------

int File_GetUseArchiveAccess();  // 1 when archives are read (the default)
int File_Initialize();
int File_Terminate();
void *File_Output_Open(const wchar_t *path);
void File_Output_Close(void *handle);
int File_Output_Seek(void *handle, int32_t offset, int origin);
int File_Output_Write(void *handle, const void *data, uint64_t length, uint64_t *written);
int File_Remove(const wchar_t *path);

// ---- Disk files (the disk-only set) ------------------------------------------------------

DISK_FILE *File_Disk_Open(const wchar_t *path, int useCache, int blockRead, int async);
// A direct file, as File_Disk_Open(path, 0, 1, 0); when it cannot be opened, *missing tells
// whether nothing is at the path, so that a probe for a file needs no second question.
DISK_FILE *File_Disk_OpenDirect(const wchar_t *path, int *missing);
int File_Disk_Close(DISK_FILE *file);
int64_t File_Disk_Tell(DISK_FILE *file);
int File_Disk_Seek(DISK_FILE *file, int64_t offset, int origin);
size_t File_Disk_Read(void *buffer, size_t elementSize, size_t count, DISK_FILE *file);
int File_Disk_AtEnd(DISK_FILE *file);
// The file's size in bytes, asked of the system the first time.
uint64_t File_Disk_GetSize(DISK_FILE *file);
// Reads length bytes at a file position without moving the file's own position; the bytes read.
// Directly read files only; the reads of one file are serialised by its users (an archive's lock).
uint64_t File_Disk_ReadAt(DISK_FILE *file, void *buffer, uint64_t length, uint64_t position);
int File_Disk_IsIdle(DISK_FILE *file);
int File_Disk_ChangeDir(const wchar_t *path);
int File_Disk_GetDir(wchar_t *buffer);
int File_Disk_GetDirSized(wchar_t *buffer, size_t bufferBytes);
intptr_t File_Disk_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info);
int File_Disk_FindNext(intptr_t find, FILE_FIND_INFO *info);
int File_Disk_FindClose(intptr_t find);
const FILE_FUNC_TABLE *File_GetDiskFuncTable();

// ---- Paths -------------------------------------------------------------------------------

// Sizes are in bytes. A single name of 1,536 units or more is cut to 1,535 units.
int File_MakeFullPathW(const wchar_t *path, wchar_t *out, size_t outBytes, const wchar_t *baseDir);
int File_MakeFullPath(const char *path, char *out, size_t outBytes, const char *baseDir);
int File_SplitDirAndName(const wchar_t *path, wchar_t *name, size_t nameBytes, wchar_t *dir, size_t dirBytes);
int File_SplitNameAndExt(const wchar_t *path, wchar_t *base, size_t baseBytes, wchar_t *ext, size_t extBytes);

// ---- File handles ------------------------------------------------------------------------

struct HANDLE_HEADER;
struct ASYNC_REQUEST;

// Bytes of a File handle's data block (its header included).
int File_HandleDataSize();
int OpenFileHandleBase(const wchar_t *path, int asyncRead, int loadAsync);
int File_OpenHandleStream(int handle, const wchar_t *path, int asyncRead, int fromLoader);
// Loader-pool job of an asynchronous open: the stream is opened, the load ended, a failure deleted.
int File_OpenHandleAsyncJob(struct ASYNC_REQUEST *request);
// Sets a File handle's code page from a byte-order mark, or from the best score of its first
// mebibyte; 0 (also when already known or not at the start), -1 when no byte could be read.
int File_DetectTextCodePage(HANDLE_HEADER *data);
int File_DeleteHandleData(HANDLE_HEADER *data);
int File_DumpFileHandle(HANDLE_HEADER *data);
int File_ReadOneChar(uint32_t *code, int bytes, int *byteCount, const STREAM_OPS *ops, void *stream,
                     CHAR_FORMAT codePage);

}  // namespace Nimbal
