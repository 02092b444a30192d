// The archive directory layer, the default file-function set: a folder on disk may be replaced
// by an archive file of the same name and the set's extension (gameData -> gameData.pim).
// Archives hide plain files at the same paths; paths an archive lacks are read from disk.
#pragma once

#include "NmArchive_.h"
#include "NmFile.h"

namespace Nimbal {

void *ArchiveDir_Open(const wchar_t *path, int useCache, int blockRead, int async);
int ArchiveDir_Close(void *stream);
int64_t ArchiveDir_Tell(void *stream);
int ArchiveDir_Seek(void *stream, int64_t offset, int origin);
// Whole elements only; a tail shorter than one element stays unread.
size_t ArchiveDir_Read(void *buffer, size_t elementSize, size_t count, void *stream);
int ArchiveDir_AtEnd(void *stream);
int ArchiveDir_IsIdle(void *stream);
int ArchiveDir_IsArchived(void *stream);
int ArchiveDir_ChangeDir(const wchar_t *path);
int ArchiveDir_GetDir(wchar_t *buffer);
int ArchiveDir_GetDirSized(wchar_t *buffer, size_t bufferBytes);
intptr_t ArchiveDir_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info);
int ArchiveDir_FindNext(intptr_t find, FILE_FIND_INFO *info);
int ArchiveDir_FindClose(intptr_t find);

int ArchiveDir_Initialize();
int ArchiveDir_Terminate();
int ArchiveDir_SetExtension(const wchar_t *extension);
int ArchiveDir_SetKeyString(const char *keyString);
int ArchiveDir_ResolvePath(const wchar_t *path, int *slot, void *memberPath, size_t memberBytes);
int ArchiveDir_AcquireArchive(const wchar_t *archivePath, void *image, int32_t imageSize, int copy,
                              int keepScrambled, int slotHint, int loadIntoMemory, int async);
int ArchiveDir_ReleaseArchive(int slot);
// The use count of an open archive slot, -1 for an empty one.
int ArchiveDir_GetUseCount(int slot);

}  // namespace Nimbal
