// The engine's resource archive (format version 8): header, head tables, directory navigation,
// member lookup, wildcard searches, in-place unscrambling, and member streams.
#pragma once

#include "NmArchiveCodec.h"
#include "NmChar.h"
#include "NmFile.h"
#include "NmThread.h"

#include <cstdint>

namespace Nimbal {

constexpr uint64_t ARCHIVE_NO_CODING = ~uint64_t(0);
// Room for an archive's path, terminator included: as long as any full path the directory layer
// builds, so that a path is held whole and a member stream reopens the very same file.
constexpr size_t ARCHIVE_PATH_UNITS = 1536;
constexpr uint64_t ARCHIVE_ATTR_DIRECTORY = 0x10;

struct ARCHIVE_HEADER {
    char Magic[2];
    uint16_t Version;
    uint32_t HeadSize;
    uint64_t DataStart;
    uint64_t HeadOffset;
    uint64_t FileTableOffset;
    uint64_t DirTableOffset;
    uint32_t NameCodePage;
    uint32_t Flags;  // bit 0 no key, bit 1 head stored plain
    uint8_t HuffmanKiB;
    uint8_t Reserved[15];
};
static_assert(sizeof(ARCHIVE_HEADER) == 64, "the header is 64 bytes on disk");

struct ARCHIVE_FILE_RECORD {
    uint64_t NameOffset;
    uint64_t Attributes;
    uint64_t CreationTime;
    uint64_t LastAccessTime;
    uint64_t LastWriteTime;
    uint64_t DataOffset;
    uint64_t Size;
    uint64_t LzSize;
    uint64_t HuffmanSize;
};
static_assert(sizeof(ARCHIVE_FILE_RECORD) == 72, "file records are 72 bytes");

struct ARCHIVE_DIR_RECORD {
    uint64_t OwnFile;
    int64_t Parent;
    uint64_t Count;
    uint64_t First;
};
static_assert(sizeof(ARCHIVE_DIR_RECORD) == 32, "directory records are 32 bytes");

struct ARCHIVE_SEARCH_NAME {
    uint8_t Text[1024];
    uint16_t Check;
    uint16_t Length;  // in 4-byte units
};

// Head tables are reached by byte offsets (the records need not be aligned in the head).
struct ARCHIVE {
    ARCHIVE_HEADER Header;
    CHAR_FORMAT NameCodePage;
    DISK_FILE *File;
    uint8_t *Image;
    uint8_t *Head;
    uint64_t CurrentDir;  // offset in the directory table
    wchar_t Path[ARCHIVE_PATH_UNITS];
    uint8_t NoKey;
    ARCHIVE_KEY Key;
    char KeyString[64];
    uint64_t KeyStringLength;
    int MemoryMode;
    int CallerImage;
    uint64_t ImageSize;
    int Copied;
    int KeepScrambled;
    void *CallerImagePointer;
    int LoadPending;
    DISK_FILE *LoadingFile;
    uint64_t ArchiveSize;  // bytes of the file or image, the bound of every member range
    // Left set in the cleared record by an open that found the file and refused its contents
    // (0 when the file could not be opened at all).
    int OpenRefused;
    // Left set in the cleared record by an open from a file that found nothing at the path.
    int OpenMissing;
    // Member streams read the archive file through File, at their own positions, under Lock;
    // opens decode coded members through Scratch (stored bytes, then the Huffman output), also
    // under Lock. The scratch grows to the largest member met and is freed at close.
    CRIT_SECTION Lock;
    int LockReady;
    uint8_t *Scratch;
    uint64_t ScratchSize;
};

struct ARCHIVE_FIND {
    ARCHIVE *Archive;
    uint8_t Pattern[1536];
    uint64_t Dir;
    uint32_t Next;
};

struct ARCHIVE_STREAM {
    ARCHIVE *Archive;
    ARCHIVE_FILE_RECORD File;
    uint8_t *Member;
    uint8_t *Work;  // an asynchronous open's stored bytes until they are decoded
    uint8_t NoKey;
    ARCHIVE_KEY Key;
    int EndFlag;
    uint64_t Position;
    int Async;
    int Pending;  // 0 none, 1 stored bytes waiting to be decoded, 2 a read waiting to be unscrambled
    uint64_t PendingPosition;  // file position of the pending read
    void *PendingDest;
    uint64_t PendingLength;
};

int Archive_Initialize(ARCHIVE *archive);
int Archive_OpenFromFile(ARCHIVE *archive, const wchar_t *path, const char *keyString);
int Archive_OpenFromFileToMemory(ARCHIVE *archive, const wchar_t *path, const char *keyString, int async);
int Archive_OpenFromMemory(ARCHIVE *archive, void *image, int32_t imageSize, int copy, int keepScrambled,
                           const char *keyString, const wchar_t *name);
int Archive_IsIdle(ARCHIVE *archive);
int Archive_Close(ARCHIVE *archive);
int Archive_Terminate(ARCHIVE *archive);
void *Archive_GetMemoryImage(ARCHIVE *archive);
int Archive_GetFileLocation(ARCHIVE *archive, CHAR_FORMAT nameFormat, const void *path, int *position, int *size);
int Archive_ChangeDir(ARCHIVE *archive, const void *path, int restoreOnFailure, ARCHIVE_SEARCH_NAME *searchName);
int Archive_EnterSubDir(ARCHIVE *archive, const ARCHIVE_SEARCH_NAME *searchName);
// The member's file record (copied out) or false; dirOffset receives the holding directory.
bool Archive_LookupFile(ARCHIVE *archive, const void *path, ARCHIVE_FILE_RECORD *record, uint64_t *dirOffset);
int Archive_MakeSearchName(ARCHIVE *archive, const void *name, ARCHIVE_SEARCH_NAME *out, int *componentBytes);
int Archive_SplitFindPattern(ARCHIVE *archive, const void *path, void *pattern, size_t patternBytes, void *dir,
                             size_t dirBytes);
int Archive_MatchWildcard(ARCHIVE *archive, const void *name, const void *pattern);
intptr_t Archive_FindFirst(ARCHIVE *archive, const void *path, FILE_FIND_INFO *info);
int Archive_FindNextEntry(ARCHIVE_FIND *find, FILE_FIND_INFO *info);
int Archive_UnscrambleTree(ARCHIVE *archive, uint64_t dirOffset, void *workBuffer);
uint64_t Archive_BuildFileKeyString(ARCHIVE *archive, uint64_t dirOffset, const ARCHIVE_FILE_RECORD *record,
                                    uint8_t *buffer);
void Archive_ReadScrambled(void *dest, uint64_t length, DISK_FILE *file, const ARCHIVE_KEY *key,
                           int64_t keyPosition);

int ArchiveStream_Open(ARCHIVE_STREAM *stream, ARCHIVE *archive, const void *path, int async);
uint64_t ArchiveStream_Read(ARCHIVE_STREAM *stream, void *dest, uint64_t bytes);
int ArchiveStream_Seek(ARCHIVE_STREAM *stream, int64_t offset, int origin);
int64_t ArchiveStream_Tell(ARCHIVE_STREAM *stream);
int ArchiveStream_AtEnd(ARCHIVE_STREAM *stream);
int ArchiveStream_IsIdle(ARCHIVE_STREAM *stream);
int ArchiveStream_Close(ARCHIVE_STREAM *stream);

}  // namespace Nimbal
