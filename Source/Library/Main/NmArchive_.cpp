// The archive reader and member streams. Archives come from outside the program: the head is
// checked whole when it is opened (every table offset, count, name record and member range),
// so that navigation and reading afterwards never leave the head, the image or the file.
#include "NmArchive_.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmString.h"
#include "NmThread.h"
#include "NmTimer.h"

#include <cstring>
#include <initializer_list>

namespace Nimbal {

namespace {

bool DecodeStored(ARCHIVE_STREAM *s, const uint8_t *src, uint8_t *pArea);
int DecodeInOwnBuffer(ARCHIVE_STREAM *s, uint64_t where, uint64_t stored);
bool ReadStored(ARCHIVE_STREAM *s, uint8_t *dest, uint64_t where, uint64_t stored);
uint64_t HuffmanOutputRoom(const ARCHIVE_FILE_RECORD &f);
void CompletePending(ARCHIVE_STREAM *s);
void WaitPending(ARCHIVE_STREAM *s);


constexpr uint8_t HuffmanWhole = 255;
constexpr size_t KeyStringMax = 63;
constexpr size_t MemberKeyBuffer = 2048;
constexpr size_t MemberKeyMax = 2040;

template <typename T>
T ReadAt(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint64_t NameTableSize(const ARCHIVE *a)
{
    return a->Header.FileTableOffset;
}
uint64_t FileTableSize(const ARCHIVE *a)
{
    return a->Header.DirTableOffset - a->Header.FileTableOffset;
}
uint64_t DirTableSize(const ARCHIVE *a)
{
    return a->Header.HeadSize - a->Header.DirTableOffset;
}
ARCHIVE_FILE_RECORD FileAt(const ARCHIVE *a, uint64_t offset)
{
    return ReadAt<ARCHIVE_FILE_RECORD>(a->Head + a->Header.FileTableOffset + offset);
}
ARCHIVE_DIR_RECORD DirAt(const ARCHIVE *a, uint64_t offset)
{
    return ReadAt<ARCHIVE_DIR_RECORD>(a->Head + a->Header.DirTableOffset + offset);
}
const uint8_t *NameAt(const ARCHIVE *a, uint64_t offset)
{
    return a->Head + offset;
}
uint16_t NameLength(const uint8_t *name)
{
    return ReadAt<uint16_t>(name);
}
uint16_t NameCheck(const uint8_t *name)
{
    return ReadAt<uint16_t>(name + 2);
}
const uint8_t *NameSearch(const uint8_t *name)
{
    return name + 4;
}
const uint8_t *NameStored(const uint8_t *name)
{
    return name + 4 + size_t(NameLength(name)) * 4;
}

int UnitSize(CHAR_FORMAT cp)
{
    int u = CharCode_UnitSize(cp);
    return u > 0 ? u : 1;
}

bool IsWhole(const ARCHIVE *a, uint64_t pLength)
{
    return a->Header.HuffmanKiB == HuffmanWhole || pLength <= uint64_t(a->Header.HuffmanKiB) * 2048;
}

uint64_t PartLength(const ARCHIVE *a)
{
    return uint64_t(a->Header.HuffmanKiB) * 1024;
}

// Bytes the member occupies in the data area; false when its sizes do not fit together.
bool StoredLength(const ARCHIVE *a, const ARCHIVE_FILE_RECORD &f, uint64_t *stored)
{
    if (f.Size == 0) {
        *stored = 0;
        return true;
    }
    if (f.LzSize == ARCHIVE_NO_CODING && f.HuffmanSize == ARCHIVE_NO_CODING) {
        *stored = f.Size;
        return true;
    }
    if (f.LzSize != ARCHIVE_NO_CODING && (f.LzSize < 9 || f.Size > 0xFFFFFFFFu))
        return false;
    uint64_t p = f.LzSize != ARCHIVE_NO_CODING ? f.LzSize : f.Size;
    if (f.HuffmanSize == ARCHIVE_NO_CODING) {
        *stored = p;
        return true;
    }
    if (f.HuffmanSize > a->ArchiveSize)
        return false;
    if (IsWhole(a, p)) {
        // Every byte of P takes a bit or more of its coding: a longer P is damage, refused here
        // before an open makes room for it.
        if (p / 8 > f.HuffmanSize)
            return false;
        *stored = f.HuffmanSize;
        return true;
    }
    if (p - 2 * PartLength(a) > a->ArchiveSize)
        return false;
    *stored = f.HuffmanSize + (p - 2 * PartLength(a));
    return true;
}

bool ValidName(const ARCHIVE *a, uint64_t offset)
{
    uint64_t size = NameTableSize(a);
    if (offset > size || size - offset < 4)
        return false;
    const uint8_t *n = NameAt(a, offset);
    uint64_t search = uint64_t(NameLength(n)) * 4;
    if (search == 0 || search > sizeof(ARCHIVE_SEARCH_NAME::Text) || size - offset - 4 < search)
        return false;
    // The stored name must end inside the name table.
    int unit = UnitSize(a->NameCodePage);
    for (uint64_t p = offset + 4 + search; p + unit <= size; p += unit) {
        bool zero = true;
        for (int i = 0; i < unit; i++)
            zero = zero && a->Head[p + i] == 0;
        if (zero)
            return true;
    }
    return false;
}

// Calls fn(fileOffset, record, dirOffset) for every entry of every directory, walking without
// recursion. With validate, checks every record first and refuses cycles and shared folders.
template <typename Fn>
bool WalkTree(const ARCHIVE *a, uint64_t rootDir, bool validate, Fn fn)
{
    uint64_t dirCount = DirTableSize(a) / 32;
    if (dirCount == 0 || rootDir % 32 != 0 || rootDir / 32 >= dirCount)
        return false;
    auto *stack = static_cast<uint64_t *>(NM_ALLOC(dirCount * sizeof(uint64_t)));
    auto *seen = validate ? static_cast<uint8_t *>(NM_CALLOC(dirCount)) : nullptr;
    if (!stack || (validate && !seen)) {
        NM_FREE(stack);
        NM_FREE(seen);
        return false;
    }
    bool ok = true;
    uint64_t depth = 0;
    stack[depth++] = rootDir;
    if (seen)
        seen[rootDir / 32] = 1;
    while (ok && depth > 0) {
        uint64_t d = stack[--depth];
        ARCHIVE_DIR_RECORD dir = DirAt(a, d);
        if (validate) {
            uint64_t fts = FileTableSize(a);
            ok = dir.OwnFile <= fts && fts - dir.OwnFile >= 72 && dir.First <= fts &&
                 dir.Count <= (fts - dir.First) / 72 && ValidName(a, FileAt(a, dir.OwnFile).NameOffset);
        }
        for (uint64_t i = 0; ok && i < dir.Count; i++) {
            uint64_t fo = dir.First + i * 72;
            ARCHIVE_FILE_RECORD f = FileAt(a, fo);
            if (validate && !ValidName(a, f.NameOffset))
                ok = false;
            else if (f.Attributes & ARCHIVE_ATTR_DIRECTORY) {
                uint64_t sub = f.DataOffset;
                if (validate) {
                    ok = sub % 32 == 0 && sub / 32 < dirCount && !seen[sub / 32] &&
                         DirAt(a, sub).Parent == int64_t(d);
                    if (ok)
                        seen[sub / 32] = 1;
                }
                if (ok)
                    stack[depth++] = sub;
            } else if (validate) {
                uint64_t stored = 0, start = a->Header.DataStart + f.DataOffset;
                ok = StoredLength(a, f, &stored) && f.DataOffset <= a->ArchiveSize &&
                     start >= a->Header.DataStart && start <= a->ArchiveSize && a->ArchiveSize - start >= stored;
            }
            if (ok)
                ok = fn(fo, f, d);
        }
    }
    NM_FREE(stack);
    NM_FREE(seen);
    return ok;
}

void SetKey(ARCHIVE *a, const char *keyString)
{
    const char *k = keyString ? keyString : Archive_GetDefaultKeyString();
    size_t n = 0;
    while (n < KeyStringMax && k[n])
        n++;
    MemCopy(a->KeyString, k, n);
    a->KeyString[n] = 0;
    a->KeyStringLength = n;
    Archive_MakeKey(a->KeyString, n, &a->Key);
}

bool HeaderFromBytes(ARCHIVE *a, const uint8_t *bytes, bool forceShiftJis)
{
    if (bytes[0] != 'N' || bytes[1] != 'M' || ReadAt<uint16_t>(bytes + 2) != 8)
        return false;
    std::memcpy(&a->Header, bytes, sizeof a->Header);
    a->NoKey = (a->Header.Flags & 1) ? 1 : 0;
    static const CHAR_FORMAT known[] = {932, 936, 949, 950, 1200, 1201, 1252, 32764, 32766, 32767, 65001};
    a->NameCodePage = CHAR_FORMAT_SHIFTJIS;
    if (!forceShiftJis)
        for (CHAR_FORMAT cp : known)
            if (CHAR_FORMAT(a->Header.NameCodePage) == cp)
                a->NameCodePage = cp;
    return true;
}

// Decodes the stored head (already copied out of the file or image) into the head buffer and
// checks the whole tree. Frees the stored head.
bool DecodeHead(ARCHIVE *a, uint8_t *stored, uint64_t storedSize)
{
    const ARCHIVE_HEADER &h = a->Header;
    bool ok = h.FileTableOffset <= h.DirTableOffset && h.DirTableOffset <= h.HeadSize;
    if (ok && !a->NoKey)
        Archive_XorKey(stored, storedSize, 0, &a->Key);
    if (ok && (h.Flags & 2)) {
        ok = storedSize >= h.HeadSize;
        a->Head = ok ? static_cast<uint8_t *>(NM_ALLOC(h.HeadSize ? h.HeadSize : 1)) : nullptr;
        ok = ok && a->Head;
        if (ok)
            MemCopy(a->Head, stored, h.HeadSize);
    } else if (ok) {
        // The LZ stream is at most twice its text plus a header, and Huffman codes take one bit
        // or more per byte: sizes beyond these are damage, refused before allocating.
        int64_t lzSize = Archive_DecodeHuffman(stored, nullptr, storedSize);
        ok = lzSize >= 9 && uint64_t(lzSize) <= storedSize * 8 && uint64_t(lzSize) <= 2ull * h.HeadSize + 9;
        uint8_t *lz = ok ? static_cast<uint8_t *>(NM_ALLOC(uint64_t(lzSize))) : nullptr;
        ok = ok && lz && Archive_DecodeHuffman(stored, lz, storedSize) == lzSize &&
             Archive_DecodeLZ(lz, nullptr, uint64_t(lzSize)) == int64_t(h.HeadSize);
        a->Head = ok ? static_cast<uint8_t *>(NM_ALLOC(h.HeadSize ? h.HeadSize : 1)) : nullptr;
        ok = ok && a->Head && Archive_DecodeLZ(lz, a->Head, uint64_t(lzSize)) == int64_t(h.HeadSize);
        NM_FREE(lz);
    }
    NM_FREE(stored);
    ok = ok && WalkTree(a, 0, true, [](uint64_t, const ARCHIVE_FILE_RECORD &, uint64_t) { return true; }) &&
         DirAt(a, 0).Parent == -1;
    if (!ok) {
        NM_FREE(a->Head);
        a->Head = nullptr;
    }
    a->CurrentDir = 0;
    return ok;
}

void ReadyLock(ARCHIVE *a)
{
    if (!a->LockReady) {
        CritSection_Init(&a->Lock);
        a->LockReady = 1;
    }
}

void DropLockAndScratch(ARCHIVE *a)
{
    NM_FREE(a->Scratch);
    a->Scratch = nullptr;
    a->ScratchSize = 0;
    if (a->LockReady) {
        CritSection_Delete(&a->Lock);
        a->LockReady = 0;
    }
}

// The scratch with room for at least bytes, under the archive's lock; null when memory runs out.
// A member buffer above the small heap's limit comes from the large heap: the scratch then lives
// there too, so that heap keeps its chunk from one open to the next instead of mapping one per
// open and faulting its pages in again.
uint8_t *ScratchFor(ARCHIVE *a, uint64_t bytes, uint64_t memberSize)
{
    if (memberSize > kSmallHeapLimit && bytes <= kSmallHeapLimit)
        bytes = kSmallHeapLimit + 1;
    if (bytes <= a->ScratchSize)
        return a->Scratch;
    // Grown, never copied: what it held belonged to an earlier open.
    NM_FREE(a->Scratch);
    a->ScratchSize = bytes;
    a->Scratch = static_cast<uint8_t *>(NM_ALLOC(a->ScratchSize));
    if (!a->Scratch)
        a->ScratchSize = 0;
    return a->Scratch;
}

bool FailOpen(ARCHIVE *a, const wchar_t *path)
{
    Log_FormatUtf16(L"アーカイブファイル %s を開けません: ヘッダが壊れています", path ? path : L"");
    DropLockAndScratch(a);
    if (a->File)
        File_Disk_Close(a->File);
    if (a->Image && (a->Copied || !a->CallerImage))
        NM_FREE(a->Image);
    NM_FREE(a->Head);
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    a->OpenRefused = 1;
    return false;
}

// A path the record cannot hold whole is refused: a cut path would name another file.
bool PathFits(const wchar_t *path)
{
    if (CharStr_Length(CHAR_FORMAT_UTF16LE, path) < ARCHIVE_PATH_UNITS)
        return true;
    Log_FormatUtf16(L"アーカイブファイルのパスが長すぎるため開けません: %s", path);
    return false;
}

// One character of a name in the archive's code page; size 0 at the terminator. A character cut
// by the terminator (a lead byte, a partial UTF-8 sequence or a high surrogate before it) ends the
// name too: stepping over it would run past the string.
uint32_t ReadChar(const ARCHIVE *a, const uint8_t *p, int *size)
{
    int n = 0;
    uint32_t c = CharCode_ReadChar(p, a->NameCodePage, &n);
    if (c != 0) {
        *size = n > 0 ? n : UnitSize(a->NameCodePage);
        return c;
    }
    *size = 0;
    const int unit = UnitSize(a->NameCodePage);
    const int len = CharCode_CharLength(p, a->NameCodePage);
    for (int at = 0; at < (len > unit ? len : unit); at += unit) {
        bool zero = true;
        for (int i = 0; i < unit; i++)
            zero = zero && p[at + i] == 0;
        if (zero)
            return 0;
    }
    // An undecodable byte in a name still moves on, so a damaged name cannot stall a walk.
    *size = len > 0 ? len : unit;
    return 0xFFFFFFFFu;
}

bool IsSeparator(uint32_t c)
{
    return c == '\\' || c == '/';
}

bool SameName(const uint8_t *record, const ARCHIVE_SEARCH_NAME &sn)
{
    return NameLength(record) == sn.Length && NameCheck(record) == sn.Check &&
           std::memcmp(NameSearch(record), sn.Text, size_t(sn.Length) * 4) == 0;
}

// Walks a path of directories; *failedOnLast tells whether a failure was on its last component.
int ChangeDirWalk(ARCHIVE *a, const uint8_t *path, int restore, ARCHIVE_SEARCH_NAME *out, bool *failedOnLast)
{
    uint64_t saved = a->CurrentDir;
    ARCHIVE_SEARCH_NAME sn;
    const uint8_t *p = path;
    *failedOnLast = false;
    for (;;) {
        int bytes = 0;
        Archive_MakeSearchName(a, p, &sn, &bytes);
        int sepSize = 0;
        uint32_t sep = ReadChar(a, p + bytes, &sepSize);
        if (bytes == 0 && sep == 0)
            break;
        if (bytes == 0) {
            a->CurrentDir = 0;  // a leading separator, or two in a row
        } else if (Archive_EnterSubDir(a, &sn) != 0) {
            int rest = 0;
            *failedOnLast = sep == 0 || (ReadChar(a, p + bytes + sepSize, &rest) == 0);
            if (out)
                *out = sn;
            if (restore)
                a->CurrentDir = saved;
            return -1;
        }
        if (sep == 0)
            break;
        p += bytes + sepSize;
        int rest = 0;
        if (ReadChar(a, p, &rest) == 0)
            break;
    }
    if (out)
        *out = sn;
    return 0;
}

bool IsText(const ARCHIVE *a, const uint8_t *path, const char *ascii)
{
    const uint8_t *p = path;
    for (const char *c = ascii;; c++) {
        int n = 0;
        uint32_t code = ReadChar(a, p, &n);
        if (code != uint32_t(uint8_t(*c)))
            return false;
        if (*c == 0)
            return true;
        p += n;
    }
}

void FillFindInfo(ARCHIVE *a, const ARCHIVE_FILE_RECORD *f, const char *dots, FILE_FIND_INFO *info)
{
    if (!info)
        return;
    std::memset(static_cast<void *>(info), 0, sizeof *info);
    if (dots) {
        for (int i = 0; dots[i]; i++)
            info->Name[i] = wchar_t(dots[i]);
        info->IsDirectory = 1;
        return;
    }
    if (WideCharFormat == 0)
        InitDefaultCharFormats();
    CharCode_ConvertString(NameStored(NameAt(a, f->NameOffset)), -1, a->NameCodePage, info->Name, sizeof info->Name,
                           WideCharFormat);
    info->IsDirectory = (f->Attributes & ARCHIVE_ATTR_DIRECTORY) ? 1 : 0;
    info->Size = f->Size;
    System_FileTimeToLocalDate(f->CreationTime, &info->CreationTime);
    System_FileTimeToLocalDate(f->LastWriteTime, &info->LastWriteTime);
}

// The entry at index i of a search: the directory's entries, then ".", then ".." below the root.
bool FindEntry(ARCHIVE_FIND *find, FILE_FIND_INFO *info)
{
    ARCHIVE *a = find->Archive;
    ARCHIVE_DIR_RECORD dir = DirAt(a, find->Dir);
    uint64_t total = dir.Count + (find->Dir == 0 ? 1 : 2);
    for (; find->Next < total; find->Next++) {
        if (find->Next < dir.Count) {
            ARCHIVE_FILE_RECORD f = FileAt(a, dir.First + uint64_t(find->Next) * 72);
            if (Archive_MatchWildcard(a, NameSearch(NameAt(a, f.NameOffset)), find->Pattern) == 0) {
                FillFindInfo(a, &f, nullptr, info);
                return true;
            }
        } else {
            const char *dots = find->Next == dir.Count ? "." : "..";
            uint8_t text[12] = {};
            CharCode_ConvertString(dots, -1, CHAR_FORMAT_ASCII, text, sizeof text, a->NameCodePage);
            if (Archive_MatchWildcard(a, text, find->Pattern) == 0) {
                FillFindInfo(a, nullptr, dots, info);
                return true;
            }
        }
    }
    return false;
}

bool ImageUnscrambled(const ARCHIVE *a)
{
    return a->MemoryMode && (a->NoKey || !a->KeepScrambled);
}

bool ScrambleTree(ARCHIVE *a)
{
    uint8_t buffer[MemberKeyBuffer];
    return Archive_UnscrambleTree(a, 0, buffer) == 0;
}

// Finishes a pending whole-file load; false when no archive is open (or the load failed).
bool WaitLoad(ARCHIVE *a)
{
    while (!Archive_IsIdle(a))
        Thread_SleepMs(0);
    return a->Head != nullptr;
}

}  // namespace

// ---- Opening and closing -----------------------------------------------------------------

int Archive_Initialize(ARCHIVE *archive)
{
    std::memset(static_cast<void *>(archive), 0, sizeof *archive);
    return 0;
}

int Archive_OpenFromFile(ARCHIVE *a, const wchar_t *path, const char *keyString)
{
    a->OpenRefused = 0;
    a->OpenMissing = 0;
    if (a->File || a->Image || !PathFits(path))
        return -1;
    std::memset(&a->Header, 0, sizeof a->Header);
    a->File = File_Disk_OpenDirect(path, &a->OpenMissing);
    if (!a->File)
        return -1;
    WideStrCopyBounded(a->Path, sizeof a->Path, path);
    SetKey(a, keyString);
    uint8_t header[64];
    if (File_Disk_Read(header, 4, 1, a->File) != 1 || File_Disk_Read(header + 4, 60, 1, a->File) != 1 ||
        !HeaderFromBytes(a, header, false))
        return FailOpen(a, path) ? 0 : -1;
    a->ArchiveSize = File_Disk_GetSize(a->File);
    if (a->Header.HeadOffset > a->ArchiveSize)
        return FailOpen(a, path) ? 0 : -1;
    uint64_t storedSize = a->ArchiveSize - a->Header.HeadOffset;
    auto *stored = static_cast<uint8_t *>(NM_ALLOC(storedSize ? storedSize : 1));
    if (!stored)
        return FailOpen(a, path) ? 0 : -1;
    File_Disk_Seek(a->File, int64_t(a->Header.HeadOffset), 0);
    if (storedSize && File_Disk_Read(stored, storedSize, 1, a->File) != 1) {
        NM_FREE(stored);
        return FailOpen(a, path) ? 0 : -1;
    }
    if (!DecodeHead(a, stored, storedSize))
        return FailOpen(a, path) ? 0 : -1;
    a->MemoryMode = 0;
    ReadyLock(a);
    return 0;
}

int Archive_OpenFromFileToMemory(ARCHIVE *a, const wchar_t *path, const char *keyString, int async)
{
    a->OpenRefused = 0;
    if (a->File || a->Image || !PathFits(path))
        return -1;
    DISK_FILE *file = File_Disk_Open(path, 0, 0, async ? 1 : 0);
    if (!file)
        return -1;
    uint8_t first[4];
    bool ok = File_Disk_Read(first, 4, 1, file) == 1;
    while (!File_Disk_IsIdle(file))
        Thread_SleepMs(0);
    ok = ok && File_Disk_Tell(file) == 4 && first[0] == 'N' && first[1] == 'M' && ReadAt<uint16_t>(first + 2) == 8 &&
         File_Disk_GetSize(file) >= 64;
    uint8_t *image = ok ? static_cast<uint8_t *>(NM_ALLOC(file->Size)) : nullptr;
    if (!image) {
        File_Disk_Close(file);
        a->OpenRefused = ok ? 0 : 1;
        return -1;
    }
    MemCopy(image, first, 4);
    WideStrCopyBounded(a->Path, sizeof a->Path, path);
    SetKey(a, keyString);
    a->Image = image;
    a->ImageSize = a->ArchiveSize = file->Size;
    a->MemoryMode = 1;
    a->LoadingFile = file;
    a->LoadPending = 1;
    ReadyLock(a);
    // An asynchronous file returns at once; the header and head are taken from the image when
    // the load is finished.
    File_Disk_Read(image + 4, file->Size - 4, 1, file);
    if (async)
        return 0;
    while (!Archive_IsIdle(a))
        Thread_SleepMs(0);
    return a->Head ? 0 : -1;
}

int Archive_OpenFromMemory(ARCHIVE *a, void *image, int32_t imageSize, int copy, int keepScrambled,
                           const char *keyString, const wchar_t *name)
{
    a->OpenRefused = 0;
    if (a->File || a->Image || !image || imageSize < 64)
        return -1;
    SetKey(a, keyString);
    a->Path[0] = 0;
    if (name)
        WideStrCopyBounded(a->Path, sizeof a->Path, name);
    if (copy) {
        a->Image = static_cast<uint8_t *>(NM_ALLOC(uint64_t(imageSize)));
        if (!a->Image)
            return -1;
        MemCopy(a->Image, image, uint64_t(imageSize));
        a->CallerImagePointer = image;
    } else {
        a->Image = static_cast<uint8_t *>(image);
    }
    a->CallerImage = 1;
    a->Copied = copy ? 1 : 0;
    a->ImageSize = a->ArchiveSize = uint64_t(imageSize);
    if (!HeaderFromBytes(a, a->Image, true) || a->Header.HeadOffset > a->ImageSize)
        return FailOpen(a, name) ? 0 : -1;
    uint64_t storedSize = a->ImageSize - a->Header.HeadOffset;
    auto *stored = static_cast<uint8_t *>(NM_ALLOC(storedSize ? storedSize : 1));
    if (!stored)
        return FailOpen(a, name) ? 0 : -1;
    MemCopy(stored, a->Image + a->Header.HeadOffset, storedSize);
    if (!DecodeHead(a, stored, storedSize))
        return FailOpen(a, name) ? 0 : -1;
    a->MemoryMode = 1;
    a->KeepScrambled = copy ? 0 : (keepScrambled ? 1 : 0);
    if (!a->NoKey && !a->KeepScrambled)
        ScrambleTree(a);
    ReadyLock(a);
    return 0;
}

int Archive_IsIdle(ARCHIVE *a)
{
    if (!a->LoadPending)
        return 1;
    if (!File_Disk_IsIdle(a->LoadingFile))
        return 0;
    const bool arrived = uint64_t(File_Disk_Tell(a->LoadingFile)) == a->ImageSize;
    File_Disk_Close(a->LoadingFile);
    a->LoadingFile = nullptr;
    a->LoadPending = 0;
    bool ok = arrived && HeaderFromBytes(a, a->Image, false) && a->Header.HeadOffset <= a->ImageSize;
    uint64_t storedSize = ok ? a->ImageSize - a->Header.HeadOffset : 0;
    auto *stored = ok ? static_cast<uint8_t *>(NM_ALLOC(storedSize ? storedSize : 1)) : nullptr;
    if (stored) {
        MemCopy(stored, a->Image + a->Header.HeadOffset, storedSize);
        ok = DecodeHead(a, stored, storedSize);
    }
    if (!stored || !ok) {
        // The record is cleared: the operations that wait for the load then find no archive.
        wchar_t path[ARCHIVE_PATH_UNITS];
        WideStrCopyBounded(path, sizeof path, a->Path);
        FailOpen(a, path);
        return 1;
    }
    if (!a->NoKey)
        ScrambleTree(a);
    return 1;
}

int Archive_Close(ARCHIVE *a)
{
    if (!a->File && !a->Image)
        return 0;
    if (!WaitLoad(a))
        return 0;
    if (a->Image && a->CallerImage && !a->Copied && !a->NoKey && !a->KeepScrambled && a->Head)
        ScrambleTree(a);  // the caller gets its bytes back as they were
    NM_FREE(a->Head);
    DropLockAndScratch(a);
    if (a->File)
        File_Disk_Close(a->File);
    if (a->Image && (!a->CallerImage || a->Copied))
        NM_FREE(a->Image);
    std::memset(static_cast<void *>(a), 0, sizeof *a);
    return 0;
}

int Archive_Terminate(ARCHIVE *a)
{
    Archive_Close(a);
    return Archive_Initialize(a);
}

void *Archive_GetMemoryImage(ARCHIVE *a)
{
    return WaitLoad(a) && a->MemoryMode ? a->Image : nullptr;
}

int Archive_GetFileLocation(ARCHIVE *a, CHAR_FORMAT nameFormat, const void *path, int *position, int *size)
{
    uint8_t converted[4096];
    const void *p = path;
    if (!WaitLoad(a))
        return -1;
    if (nameFormat != a->NameCodePage) {
        CharCode_ConvertString(path, -1, nameFormat, converted, sizeof converted, a->NameCodePage);
        p = converted;
    }
    ARCHIVE_FILE_RECORD f;
    if (!Archive_LookupFile(a, p, &f, nullptr))
        return -1;
    if (position)
        *position = int(a->Header.DataStart + f.DataOffset);
    if (size)
        *size = int(f.Size);
    return 0;
}

// ---- Names and navigation ----------------------------------------------------------------

int Archive_MakeSearchName(ARCHIVE *a, const void *name, ARCHIVE_SEARCH_NAME *out, int *componentBytes)
{
    const uint8_t *p = static_cast<const uint8_t *>(name);
    size_t written = 0;
    uint16_t check = 0;
    bool fits = true;
    for (;;) {
        int n = 0;
        uint32_t c = ReadChar(a, p, &n);
        if (c == 0 || IsSeparator(c))
            break;
        // The padding needs a byte at least. A name without room is walked to its end but
        // matches no record: cut, it would match a stored name that is its beginning.
        if (!fits || written + size_t(n) > sizeof out->Text - 1) {
            fits = false;
            p += n;
            continue;
        }
        if (c >= 'a' && c <= 'z')
            CharCode_WriteChar(c - 'a' + 'A', a->NameCodePage, out->Text + written, uint64_t(n));
        else
            MemCopy(out->Text + written, p, uint64_t(n));
        for (int i = 0; i < n; i++)
            check = uint16_t(check + out->Text[written + size_t(i)]);
        written += size_t(n);
        p += n;
    }
    size_t padded = (written / 4 + 1) * 4;
    std::memset(out->Text + written, 0, padded - written);
    // Every stored record is one unit long at least.
    out->Length = fits ? uint16_t(padded / 4) : 0;
    out->Check = check;
    if (componentBytes)
        *componentBytes = int(p - static_cast<const uint8_t *>(name));
    return 0;
}

int Archive_EnterSubDir(ARCHIVE *a, const ARCHIVE_SEARCH_NAME *sn)
{
    if (!WaitLoad(a))
        return -1;
    ARCHIVE_DIR_RECORD dir = DirAt(a, a->CurrentDir);
    for (uint64_t i = 0; i < dir.Count; i++) {
        ARCHIVE_FILE_RECORD f = FileAt(a, dir.First + i * 72);
        if ((f.Attributes & ARCHIVE_ATTR_DIRECTORY) && SameName(NameAt(a, f.NameOffset), *sn)) {
            a->CurrentDir = f.DataOffset;
            return 0;
        }
    }
    return -1;
}

int Archive_ChangeDir(ARCHIVE *a, const void *path, int restoreOnFailure, ARCHIVE_SEARCH_NAME *searchName)
{
    if (!WaitLoad(a))
        return -1;
    const uint8_t *p = static_cast<const uint8_t *>(path);
    if (IsText(a, p, "."))
        return 0;
    if (IsText(a, p, "\\") || IsText(a, p, "/")) {
        a->CurrentDir = 0;
        return 0;
    }
    if (IsText(a, p, "..")) {
        if (a->CurrentDir == 0)
            return -1;
        a->CurrentDir = uint64_t(DirAt(a, a->CurrentDir).Parent);
        return 0;
    }
    bool last = false;
    return ChangeDirWalk(a, p, restoreOnFailure, searchName, &last);
}

bool Archive_LookupFile(ARCHIVE *a, const void *path, ARCHIVE_FILE_RECORD *record, uint64_t *dirOffset)
{
    if (!WaitLoad(a))
        return false;
    uint64_t saved = a->CurrentDir;
    const uint8_t *p = static_cast<const uint8_t *>(path);
    ARCHIVE_SEARCH_NAME sn;
    int bytes = 0;
    Archive_MakeSearchName(a, p, &sn, &bytes);
    int n = 0;
    bool found = false;
    if (ReadChar(a, p + bytes, &n) != 0) {
        bool last = false;
        if (ChangeDirWalk(a, p, 0, &sn, &last) == 0 || !last) {
            a->CurrentDir = saved;
            return false;
        }
    }
    ARCHIVE_DIR_RECORD dir = DirAt(a, a->CurrentDir);
    for (uint64_t i = 0; i < dir.Count && !found; i++) {
        ARCHIVE_FILE_RECORD f = FileAt(a, dir.First + i * 72);
        if (!(f.Attributes & ARCHIVE_ATTR_DIRECTORY) && SameName(NameAt(a, f.NameOffset), sn)) {
            found = true;
            if (record)
                *record = f;
            if (dirOffset)
                *dirOffset = a->CurrentDir;
        }
    }
    a->CurrentDir = saved;
    return found;
}

int Archive_SplitFindPattern(ARCHIVE *a, const void *path, void *pattern, size_t patternBytes, void *dir,
                             size_t dirBytes)
{
    const uint8_t *start = static_cast<const uint8_t *>(path), *p = start, *split = nullptr, *end;
    int n = 0;
    for (uint32_t c; (c = ReadChar(a, p, &n)) != 0; p += n)
        if (IsSeparator(c) || c == ':')
            split = p;
    end = p;
    int unit = UnitSize(a->NameCodePage);
    auto put = [unit](void *out, size_t room, const uint8_t *from, const uint8_t *to) {
        if (!out || room < size_t(unit))
            return;
        size_t len = size_t(to - from);
        if (len > room - size_t(unit))
            len = (room - size_t(unit)) / size_t(unit) * size_t(unit);
        MemCopy(out, from, len);
        std::memset(static_cast<uint8_t *>(out) + len, 0, size_t(unit));
    };
    if (!split) {
        put(pattern, patternBytes, start, end);
        put(dir, dirBytes, start, start);
    } else {
        ReadChar(a, split, &n);
        put(pattern, patternBytes, split + n, end);
        put(dir, dirBytes, start, split);
    }
    return 0;
}

int Archive_MatchWildcard(ARCHIVE *a, const void *name, const void *pattern)
{
    const uint8_t *nm = static_cast<const uint8_t *>(name), *pt = static_cast<const uint8_t *>(pattern);
    for (;;) {
        int pn = 0, nn = 0;
        uint32_t pc = ReadChar(a, pt, &pn);
        if (pc == 0)
            return ReadChar(a, nm, &nn) == 0 ? 0 : -1;
        if (pc == '*') {
            while (pc == '*') {
                pt += pn;
                pc = ReadChar(a, pt, &pn);
            }
            if (pc == 0)
                return 0;
            // The next pattern character is sought literally at its first later place; no backtracking.
            uint32_t nc;
            while ((nc = ReadChar(a, nm, &nn)) != 0 && nc != pc)
                nm += nn;
            if (nc == 0)
                return -1;
            nm += nn;
            pt += pn;
            continue;
        }
        uint32_t nc = ReadChar(a, nm, &nn);
        if (nc == 0 || (pc != '?' && pc != nc))
            return -1;
        nm += nn;
        pt += pn;
    }
}

intptr_t Archive_FindFirst(ARCHIVE *a, const void *path, FILE_FIND_INFO *info)
{
    if (!WaitLoad(a))
        return -1;
    auto *find = static_cast<ARCHIVE_FIND *>(NM_CALLOC(sizeof(ARCHIVE_FIND)));
    if (!find)
        return -1;
    uint8_t pattern[1536], dir[1536];
    Archive_SplitFindPattern(a, path, pattern, sizeof pattern, dir, sizeof dir);
    // Capitalise a-z in both parts, a character at a time.
    for (uint8_t *part : {pattern, dir}) {
        int n = 0;
        for (uint8_t *p = part; ReadChar(a, p, &n) != 0; p += n) {
            int dummy = 0;
            uint32_t c = ReadChar(a, p, &dummy);
            if (c >= 'a' && c <= 'z')
                CharCode_WriteChar(c - 'a' + 'A', a->NameCodePage, p, uint64_t(n));
        }
    }
    find->Archive = a;
    MemCopy(find->Pattern, pattern, sizeof find->Pattern);
    uint64_t saved = a->CurrentDir;
    int n = 0;
    if (ReadChar(a, dir, &n) != 0 && Archive_ChangeDir(a, dir, 1, nullptr) != 0) {
        NM_FREE(find);
        return -1;
    }
    find->Dir = a->CurrentDir;
    a->CurrentDir = saved;
    find->Next = 0;
    if (!FindEntry(find, info)) {
        NM_FREE(find);
        return -1;
    }
    find->Next++;
    return reinterpret_cast<intptr_t>(find);
}

int Archive_FindNextEntry(ARCHIVE_FIND *find, FILE_FIND_INFO *info)
{
    return FindEntry(find, info) ? 0 : -1;
}

// ---- Keys and scrambling -----------------------------------------------------------------

int Archive_UnscrambleTree(ARCHIVE *a, uint64_t dirOffset, void *workBuffer)
{
    if (!a->MemoryMode || a->NoKey)
        return -1;
    uint8_t *keyText = static_cast<uint8_t *>(workBuffer);
    bool ok = WalkTree(a, dirOffset, false, [&](uint64_t, const ARCHIVE_FILE_RECORD &f, uint64_t d) {
        if ((f.Attributes & ARCHIVE_ATTR_DIRECTORY) || f.Size == 0)
            return true;
        uint64_t stored = 0;
        StoredLength(a, f, &stored);
        ARCHIVE_KEY key;
        Archive_MakeKey(keyText, Archive_BuildFileKeyString(a, d, &f, keyText), &key);
        Archive_XorKey(a->Image + a->Header.DataStart + f.DataOffset, stored, f.Size, &key);
        return true;
    });
    return ok ? 0 : -1;
}

uint64_t Archive_BuildFileKeyString(ARCHIVE *a, uint64_t dirOffset, const ARCHIVE_FILE_RECORD *record,
                                    uint8_t *buffer)
{
    uint64_t length = a->KeyStringLength;
    MemCopy(buffer, a->KeyString, length);
    int unit = UnitSize(a->NameCodePage);
    auto append = [&](uint64_t nameOffset) {
        const uint8_t *n = NameAt(a, nameOffset);
        const uint8_t *s = NameSearch(n);
        uint64_t room = uint64_t(NameLength(n)) * 4;
        for (uint64_t i = 0; i + unit <= room && length + unit <= MemberKeyMax; i += unit) {
            bool zero = true;
            for (int k = 0; k < unit; k++)
                zero = zero && s[i + k] == 0;
            if (zero)
                break;
            MemCopy(buffer + length, s + i, uint64_t(unit));
            length += uint64_t(unit);
        }
    };
    append(record->NameOffset);
    for (uint64_t d = dirOffset; d != 0; d = uint64_t(DirAt(a, d).Parent))
        append(FileAt(a, DirAt(a, d).OwnFile).NameOffset);
    // A key string of 4 bytes or more is taken at its length; an empty one would be measured.
    if (length == 0)
        buffer[0] = 0;
    return length;
}

void Archive_ReadScrambled(void *dest, uint64_t length, DISK_FILE *file, const ARCHIVE_KEY *key, int64_t keyPosition)
{
    if (keyPosition == -1)
        keyPosition = File_Disk_Tell(file);
    if (length == 0 || File_Disk_Read(dest, length, 1, file) != 1)
        return;
    while (!File_Disk_IsIdle(file))
        Thread_SleepMs(1);
    if (key)
        Archive_XorKey(dest, length, uint64_t(keyPosition), key);
}

// ---- Member streams ----------------------------------------------------------------------

int ArchiveStream_Open(ARCHIVE_STREAM *s, ARCHIVE *a, const void *path, int async)
{
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    if (!WaitLoad(a))
        return -1;
    s->Archive = a;
    s->Async = async;
    uint64_t dirOffset = 0;
    if (!Archive_LookupFile(a, path, &s->File, &dirOffset))
        return -1;
    s->NoKey = a->NoKey;
    if (!s->NoKey) {
        uint8_t keyText[MemberKeyBuffer];
        uint64_t n = Archive_BuildFileKeyString(a, dirOffset, &s->File, keyText);
        Archive_MakeKey(keyText, n, &s->Key);
    }
    const ARCHIVE_FILE_RECORD &f = s->File;
    if ((f.LzSize == ARCHIVE_NO_CODING && f.HuffmanSize == ARCHIVE_NO_CODING) || f.Size == 0)
        return 0;

    uint64_t stored = 0;
    StoredLength(a, f, &stored);
    const uint64_t where = a->Header.DataStart + f.DataOffset;
    bool ok = true;
    if (s->Async && !a->MemoryMode) {
        // Decoded by a later call, after other opens may have used the scratch: the stored
        // bytes wait in a buffer of the stream's own.
        s->Work = static_cast<uint8_t *>(NM_ALLOC(stored));
        NM_LOCK(&a->Lock);
        ok = s->Work && File_Disk_ReadAt(a->File, s->Work, stored, where) == stored;
        NM_UNLOCK(&a->Lock);
        if (ok) {
            s->Pending = 1;
            return 0;
        }
    } else {
        const bool direct = ImageUnscrambled(a);
        NM_LOCK(&a->Lock);
        const int inPlace = direct ? 0 : DecodeInOwnBuffer(s, where, stored);
        ok = inPlace == 1;
        if (inPlace == 0) {
            // The stored bytes (unless the image holds them unscrambled) and the Huffman output
            // share the scratch: one block, grown once, for both.
            const uint64_t need = (direct ? 0 : stored) + HuffmanOutputRoom(f);
            uint8_t *scratch = need ? ScratchFor(a, need, f.Size) : nullptr;
            ok = need == 0 || scratch != nullptr;
            if (ok && !direct)
                ok = ReadStored(s, scratch, where, stored);
            ok = ok && DecodeStored(s, direct ? a->Image + where : scratch, direct ? scratch : scratch + stored);
        }
        NM_UNLOCK(&a->Lock);
    }
    if (!ok) {
        Log_FormatUtf16(L"アーカイブ %s のメンバーを展開できません: データが壊れています", a->Path);
        ArchiveStream_Close(s);
        return -1;
    }
    return 0;
}

uint64_t ArchiveStream_Read(ARCHIVE_STREAM *s, void *dest, uint64_t bytes)
{
    WaitPending(s);
    const uint64_t size = s->File.Size;
    if (s->EndFlag)
        return 0;
    if (s->Position >= size) {
        s->EndFlag = 1;
        return 0;
    }
    uint64_t n = bytes < size - s->Position ? bytes : size - s->Position;
    ARCHIVE *a = s->Archive;
    uint64_t where = a->Header.DataStart + s->File.DataOffset + s->Position;
    if (s->Member) {
        MemCopy(dest, s->Member + s->Position, n);
    } else if (a->MemoryMode) {
        MemCopy(dest, a->Image + where, n);
        if (!ImageUnscrambled(a))
            Archive_XorKey(dest, n, s->Position + size, &s->Key);
    } else {
        NM_LOCK(&a->Lock);
        const uint64_t got = File_Disk_ReadAt(a->File, dest, n, where);
        NM_UNLOCK(&a->Lock);
        if (got != n)
            return 0;  // the file changed under the archive; nothing was read
        if (s->Async) {
            // The read has arrived; its unscrambling waits for the next call, as an asynchronous
            // read's would.
            s->Pending = 2;
            s->PendingPosition = where;
            s->PendingDest = dest;
            s->PendingLength = n;
        } else if (!s->NoKey) {
            Archive_XorKey(dest, n, s->Position + size, &s->Key);
        }
    }
    s->Position += n;
    s->EndFlag = 0;
    return n;
}

int ArchiveStream_Seek(ARCHIVE_STREAM *s, int64_t offset, int origin)
{
    WaitPending(s);
    const uint64_t size = s->File.Size;
    s->EndFlag = 0;
    s->Position = File_SeekTarget(origin == 1 ? s->Position : origin == 2 ? size : 0, offset, size);
    return 0;
}

int64_t ArchiveStream_Tell(ARCHIVE_STREAM *s)
{
    WaitPending(s);
    return int64_t(s->Position);
}

int ArchiveStream_AtEnd(ARCHIVE_STREAM *s)
{
    WaitPending(s);
    return s->EndFlag ? -1 : 0;
}

int ArchiveStream_IsIdle(ARCHIVE_STREAM *s)
{
    // Reads through the archive's file have arrived when they return: a completion is always
    // possible.
    CompletePending(s);
    return 1;
}

int ArchiveStream_Close(ARCHIVE_STREAM *s)
{
    // A pending completion is dropped, not run: decoding would be thrown away at once, and the
    // destination of a pending read may already be gone with the caller's buffer.
    NM_FREE(s->Member);
    NM_FREE(s->Work);
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    return 0;
}

// ---- Member stream helpers ---------------------------------------------------------------

namespace {

// Room left after a member in its own buffer when it is decoded there: the LZ decoder's widest
// write (16 bytes) and the escaped literals that may follow the point where the output runs
// furthest ahead of the input.
constexpr uint64_t InPlaceSlack = 4096;

// A thread's stored-byte reads from an archive file pass through this buffer of its own. Memory
// just taken from the system is slow to fill from a file read on some systems (the copy in the
// system and the first write from the program each fault the page in); the member and scratch
// buffers then take only the program's own copy, and this buffer is reused from read to read.
constexpr uint64_t StagingSize = 256 * 1024;

// Copies a member's stored bytes out of the file or the image kept scrambled, and unscrambles them.
bool ReadStored(ARCHIVE_STREAM *s, uint8_t *dest, uint64_t where, uint64_t stored)
{
    ARCHIVE *a = s->Archive;
    const ARCHIVE_KEY *key = s->NoKey ? nullptr : &s->Key;
    if (a->MemoryMode) {
        MemCopy(dest, a->Image + where, stored);
        if (key)
            Archive_XorKey(dest, stored, s->File.Size, key);
        return true;
    }
    static thread_local uint8_t staging[StagingSize];
    for (uint64_t done = 0; done < stored;) {
        const uint64_t n = stored - done < StagingSize ? stored - done : StagingSize;
        if (File_Disk_ReadAt(a->File, staging, n, where + done) != n)
            return false;
        if (key)
            Archive_XorKey(staging, n, s->File.Size + done, key);
        MemCopy(dest + done, staging, n);
        done += n;
    }
    return true;
}

// Reads an LZ-coded member's stored bytes into the end of its own buffer and decodes them there:
// for a loader's first members, whose pages are all fresh, a second buffer would cost as many
// page faults again as the member itself. With a Huffman coding before the LZ, the stored bytes
// go to the front (or to the scratch when both do not fit even in a slightly larger buffer) and
// are decoded into the end, where the LZ decoder then reads them. 1 done, 0 when the member
// cannot be decoded so (decode it through the scratch), -1 when it is damaged.
int DecodeInOwnBuffer(ARCHIVE_STREAM *s, uint64_t where, uint64_t stored)
{
    ARCHIVE *a = s->Archive;
    const ARCHIVE_FILE_RECORD &f = s->File;
    if (f.LzSize == ARCHIVE_NO_CODING)
        return 0;  // Huffman alone writes ahead of what it reads: no room in place
    const uint64_t pRoom = HuffmanOutputRoom(f);
    uint64_t total = f.Size + InPlaceSlack;
    if (pRoom > total || (!pRoom && stored > total))
        return 0;
    // Stored bytes that do not fit before the Huffman output still go to the member buffer when
    // it grows by no more than the least scratch a large member keeps: the member buffer takes
    // pages an earlier member's buffer left behind, the scratch's would be touched for the
    // first time.
    if (pRoom && stored > total - pRoom && stored + pRoom - total <= kSmallHeapLimit)
        total = stored + pRoom;
    const bool storedApart = pRoom && stored > total - pRoom;
    if (f.Size > Archive_LzMostDecoded(f.LzSize))
        return -1;
    // The scratch, even unused, keeps a large member's heap chunk from one open to the next.
    if (f.Size > kSmallHeapLimit && !ScratchFor(a, 0, f.Size))
        return -1;
    s->Member = static_cast<uint8_t *>(NM_ALLOC(total));
    uint8_t *storedAt = !s->Member ? nullptr
                        : storedApart ? ScratchFor(a, stored, f.Size)
                        : pRoom ? s->Member
                                : s->Member + total - stored;
    if (!storedAt || !ReadStored(s, storedAt, where, stored))
        return -1;
    uint64_t pOffset = total - stored;
    if (pRoom) {
        pOffset = total - pRoom;
        const uint64_t part = PartLength(a), coded = IsWhole(a, f.LzSize) ? f.LzSize : 2 * part;
        uint8_t *p = s->Member + pOffset;
        if (Archive_DecodeHuffman(storedAt, nullptr, f.HuffmanSize) != int64_t(coded) ||
            Archive_DecodeHuffman(storedAt, p, f.HuffmanSize) != int64_t(coded))
            return -1;
        if (coded != f.LzSize) {
            MemCopyOverlap(p + f.LzSize - part, p + part, part);
            MemCopy(p + part, storedAt + f.HuffmanSize, f.LzSize - 2 * part);
        }
    }
    const int64_t decoded = Archive_DecodeLZInPlace(s->Member, pOffset, f.LzSize);
    if (decoded == int64_t(f.Size))
        return 1;
    NM_FREE(s->Member);
    s->Member = nullptr;
    return decoded == -2 ? 0 : -1;
}

// Room a member's decoding needs beside its member buffer: the Huffman output when it is
// LZ-coded after that (a member coded by Huffman alone is decoded straight into its buffer).
uint64_t HuffmanOutputRoom(const ARCHIVE_FILE_RECORD &f)
{
    return f.HuffmanSize != ARCHIVE_NO_CODING && f.LzSize != ARCHIVE_NO_CODING ? f.LzSize : 0;
}

// Decodes the unscrambled stored bytes of a coded member into its own member buffer, through
// pArea (HuffmanOutputRoom bytes) for a member coded twice. Every size from the head is checked
// against what the coded stream's own header states, and that against what the stream's length
// can hold, before anything is allocated: a damaged record must not make an open ask for
// gigabytes.
bool DecodeStored(ARCHIVE_STREAM *s, const uint8_t *src, uint8_t *pArea)
{
    const ARCHIVE *a = s->Archive;
    const ARCHIVE_FILE_RECORD &f = s->File;
    const bool lz = f.LzSize != ARCHIVE_NO_CODING;
    const uint64_t pLength = lz ? f.LzSize : f.Size;
    const uint8_t *p = src;
    bool ok = true;
    if (f.HuffmanSize != ARCHIVE_NO_CODING) {
        const bool whole = IsWhole(a, pLength);
        const uint64_t part = PartLength(a), coded = whole ? pLength : 2 * part;
        ok = Archive_DecodeHuffman(src, nullptr, f.HuffmanSize) == int64_t(coded);
        if (ok && !lz) {
            s->Member = static_cast<uint8_t *>(NM_ALLOC(f.Size));
            ok = s->Member != nullptr;
        }
        uint8_t *pOut = lz ? pArea : s->Member;
        ok = ok && Archive_DecodeHuffman(src, pOut, f.HuffmanSize) == int64_t(coded);
        if (ok && !whole) {
            MemCopyOverlap(pOut + pLength - part, pOut + part, part);
            MemCopy(pOut + part, src + f.HuffmanSize, pLength - 2 * part);
        }
        p = pOut;
    }
    if (ok && lz) {
        ok = Archive_DecodeLZ(p, nullptr, f.LzSize) == int64_t(f.Size);
        if (ok) {
            s->Member = static_cast<uint8_t *>(NM_ALLOC(f.Size));
            ok = s->Member != nullptr && Archive_DecodeLZ(p, s->Member, f.LzSize) == int64_t(f.Size);
        }
    }
    return ok;
}

void CompletePending(ARCHIVE_STREAM *s)
{
    if (s->Pending == 1) {
        ARCHIVE *a = s->Archive;
        uint64_t stored = 0;
        StoredLength(a, s->File, &stored);
        if (!s->NoKey)
            Archive_XorKey(s->Work, stored, s->File.Size, &s->Key);
        NM_LOCK(&a->Lock);
        const uint64_t room = HuffmanOutputRoom(s->File);
        uint8_t *pArea = room ? ScratchFor(a, room, s->File.Size) : nullptr;
        bool ok = (room == 0 || pArea) && DecodeStored(s, s->Work, pArea);
        NM_UNLOCK(&a->Lock);
        NM_FREE(s->Work);
        s->Work = nullptr;
        if (!ok) {
            // Too late to fail the open: the damaged member reads as empty instead.
            Log_FormatUtf16(L"アーカイブ %s のメンバーを展開できません: データが壊れています", s->Archive->Path);
            NM_FREE(s->Member);
            s->Member = nullptr;
            s->File.Size = 0;
            s->Position = 0;
        }
    } else if (s->Pending == 2 && !s->NoKey) {
        const uint64_t keyPosition =
            s->PendingPosition - s->Archive->Header.DataStart - s->File.DataOffset + s->File.Size;
        Archive_XorKey(s->PendingDest, s->PendingLength, keyPosition, &s->Key);
    }
    s->Pending = 0;
}

void WaitPending(ARCHIVE_STREAM *s)
{
    if (s->Pending)
        CompletePending(s);
}

}  // namespace

}  // namespace Nimbal
