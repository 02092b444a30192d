// What disk files need of the platform, which its file back end implements: direct reads
// through a file handle or reads through a dedicated thread with a read-ahead cache; directory
// searches, the current directory, temporary files and the write-only files.
#pragma once

#include "NmFile.h"

namespace Nimbal {

int File_Disk_Open_Win(DISK_FILE *file, const wchar_t *path);
int File_Disk_Close_Win(DISK_FILE *file);
// Reads at the file's position; returns the bytes read (an asynchronous read: the bytes asked for).
uint64_t File_Disk_Read_Win(DISK_FILE *file, void *buffer, uint64_t length);
int File_Disk_Seek_Win(DISK_FILE *file, uint64_t position);
uint64_t File_Disk_QuerySize_Win(DISK_FILE *file);
// Direct files: reads at a position, leaving the handle's file pointer alone; the bytes read.
uint64_t File_Disk_ReadAt_Win(DISK_FILE *file, void *buffer, uint64_t length, uint64_t position);
int File_Disk_IsIdle_Win(DISK_FILE *file);
// Waits for an asynchronous read and takes back what did not arrive from the position.
void File_Disk_SettleRead_Win(DISK_FILE *file);
intptr_t File_Disk_FindFirst_Win(const wchar_t *pattern, FILE_FIND_INFO *info);
int File_Disk_FindNext_Win(intptr_t find, FILE_FIND_INFO *info);
int File_Disk_FindClose_Win(intptr_t find);
int File_Disk_GetDir_Win(wchar_t *buffer, size_t bufferUnits);
int File_Disk_ChangeDir_Win(const wchar_t *path);
int File_SetFilePointer64_Win(void *handle, uint64_t position);
void File_Disk_ReadThread_Win(DISK_FILE_THREAD *thread);
// pathOut receives the new file's full path (pathBytes bytes of room); null on failure.
void *File_CreateTempFile_Win(wchar_t *pathOut, size_t pathBytes, const wchar_t *extension);

// The path as the system resolves it (a drive-relative path against that drive's current
// folder); 0, or -1 when it does not fit in outUnits.
int File_SystemFullPath_Win(const wchar_t *path, wchar_t *out, size_t outUnits);

void *File_Output_Open_Win(const wchar_t *path);
void File_Output_Close_Win(void *handle);
int File_Output_Seek_Win(void *handle, int32_t offset, int origin);
int File_Output_Write_Win(void *handle, const void *data, uint64_t length, uint64_t *written);
int File_Remove_Win(const wchar_t *path);

}  // namespace Nimbal
