// The archive directory layer. One lock guards the file and archive tables, the settings and
// the last-archive cache; reads on an open file take no lock (one thread uses a file at a time).
#include "NmArchiveDir.h"

#include "NmArchiveProbe.h"

#include "NmCRuntime.h"
#include "NmLog.h"
#include "NmMemory.h"
#include "NmString.h"
#include "NmThread.h"

#include <cstring>

namespace Nimbal {

namespace {

constexpr int MaxFiles = 32768;
constexpr int MaxArchives = 4096;
constexpr uintptr_t StreamTag = 0xF0000000u;
constexpr size_t FullPathBytes = ARCHIVE_PATH_UNITS * sizeof(wchar_t);
struct ARCHIVE_DIR_FILE {
    int InArchive;
    DISK_FILE *Disk;
    int Slot;
    ARCHIVE_STREAM Stream;
};

struct OPEN_ARCHIVE_SLOT {
    int UseCount;
    ARCHIVE Archive;
    wchar_t Path[ARCHIVE_PATH_UNITS];
};

struct ARCHIVE_DIR_FIND {
    int InArchive;
    int Slot;
    intptr_t Inner;
};

struct ArchiveDirStateRecord {
    ARCHIVE_DIR_FILE *Files[MaxFiles];
    int FileCount;
    OPEN_ARCHIVE_SLOT *Archives[MaxArchives];
    int ArchiveCount;
    int ArchiveSlotsEnd;  // no slot at or above it was ever taken: searches stop there
    wchar_t Extension[64];
    int ExtensionSet;
    char KeyString[64];
    int KeyStringSet;
    wchar_t CachePath[FullPathBytes / 2];
    size_t CacheFolderUnits;
    int CacheSlot;
    // The last walk that found no archive: its capitalised path, in which the candidate of each
    // separator up to WalkUnits units has a remembered verdict, WalkMarks[k] that of the k-th
    // separator. A later walk takes the verdicts of the folders it shares with it by their
    // marks: the usual next open looks up no path it looked up before.
    wchar_t WalkPath[FullPathBytes / 2];
    size_t WalkUnits;  // 0: none
    ARCHIVE_PROBE_MARK WalkMarks[FullPathBytes / 4];
    int WalkLevels;
    CRIT_SECTION Lock;
    int Initialized;
};

ArchiveDirStateRecord ArchiveDirState = {};

// The records of open files, taken and given back on every open and close, and of archives,
// taken for every probe: most probes find nothing, and a record from the heap would map and
// unmap a heap chunk for each in an otherwise empty engine.
NM_RECORD_POOL(DirFilePool, ARCHIVE_DIR_FILE);
NM_RECORD_POOL(ArchiveSlotPool, OPEN_ARCHIVE_SLOT);

ARCHIVE_DIR_FILE *FileOf(void *stream)
{
    uintptr_t index = reinterpret_cast<uintptr_t>(stream) & 0x0FFFFFFFu;
    if ((reinterpret_cast<uintptr_t>(stream) & StreamTag) != StreamTag || index >= uintptr_t(MaxFiles))
        return nullptr;
    return ArchiveDirState.Files[index];
}

bool IsSep(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

wchar_t UpperAscii(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c;
}

void CloseUnusedArchives()
{
    for (int i = 0; i < MaxArchives; i++) {
        OPEN_ARCHIVE_SLOT *slot = ArchiveDirState.Archives[i];
        if (slot && slot->UseCount < 1) {
            Archive_Terminate(&slot->Archive);
            Memory_PoolGive(&ArchiveSlotPool, slot);
            ArchiveDirState.Archives[i] = nullptr;
            ArchiveDirState.ArchiveCount--;
            if (ArchiveDirState.CacheSlot == i)
                ArchiveDirState.CachePath[0] = 0;
        }
    }
}

// A walk's probe (walk true) also skips an archive file known to be absent, and remembers one
// it finds absent; the absence of an open archive's path is never remembered, so the skip may
// come before the search of the open slots. *mark (a walk's) names the verdict a failure left,
// so that the next walk along the same folders need not look the path up.
int AcquireArchive(const wchar_t *archivePath, void *image, int32_t imageSize, int copy, int keepScrambled,
                   int slotHint, int loadIntoMemory, int async, bool walk, ARCHIVE_PROBE_MARK *mark = nullptr)
{
    auto &st = ArchiveDirState;
    NM_LOCK(&st.Lock);
    // The verdict is looked up only for a walk or an archive not open yet.
    ARCHIVE_PROBE_VERDICT verdict =
        walk && !image ? ArchiveProbe_Verdict(archivePath, mark) : ARCHIVE_PROBE_UNKNOWN;
    if (verdict == ARCHIVE_PROBE_ABSENT) {
        NM_UNLOCK(&st.Lock);
        return -1;
    }
    int found = -1;
    if (slotHint >= 0 && slotHint < MaxArchives && st.Archives[slotHint] &&
        WideStrCompare(st.Archives[slotHint]->Path, archivePath) == 0)
        found = slotHint;
    for (int i = 0; found < 0 && i < st.ArchiveSlotsEnd; i++)
        if (st.Archives[i] && WideStrCompareNoCase(st.Archives[i]->Path, archivePath) == 0)
            found = i;
    if (found < 0) {
        if (!walk && !image)
            verdict = ArchiveProbe_Verdict(archivePath, nullptr);
        if (st.ArchiveCount >= MaxArchives)
            CloseUnusedArchives();
        int free = -1;
        for (int i = 0; free < 0 && i < st.ArchiveSlotsEnd; i++)
            if (!st.Archives[i])
                free = i;
        if (free < 0 && st.ArchiveSlotsEnd < MaxArchives)
            free = st.ArchiveSlotsEnd;
        const bool refused = verdict == ARCHIVE_PROBE_REFUSED;
        auto *slot = free >= 0 && !refused ? static_cast<OPEN_ARCHIVE_SLOT *>(NM_POOL_TAKE(&ArchiveSlotPool))
                                           : nullptr;
        if (slot) {
            const char *key = st.KeyStringSet ? st.KeyString : nullptr;
            Archive_Initialize(&slot->Archive);
            int r = image ? Archive_OpenFromMemory(&slot->Archive, image, imageSize, copy, keepScrambled, key, archivePath)
                    : loadIntoMemory ? Archive_OpenFromFileToMemory(&slot->Archive, archivePath, key, async)
                                     : Archive_OpenFromFile(&slot->Archive, archivePath, key);
            if (r != 0) {
                if (!image && slot->Archive.OpenRefused)
                    ArchiveProbe_RememberRefusal(archivePath, mark);
                else if (walk && slot->Archive.OpenMissing)
                    ArchiveProbe_RememberAbsence(archivePath, mark);
                Memory_PoolGive(&ArchiveSlotPool, slot);
                slot = nullptr;
            }
        }
        if (slot) {
            ArchiveProbe_ForgetAbsence(archivePath);
            WideStrCopyBounded(slot->Path, sizeof slot->Path, archivePath);
            st.Archives[free] = slot;
            st.ArchiveCount++;
            if (free >= st.ArchiveSlotsEnd)
                st.ArchiveSlotsEnd = free + 1;
            found = free;
        }
    } else {
        st.Archives[found]->UseCount++;
        NM_UNLOCK(&st.Lock);
        return found;
    }
    if (found >= 0)
        st.Archives[found]->UseCount = 1;
    NM_UNLOCK(&st.Lock);
    return found;
}

}  // namespace

// ---- Start, end and settings -------------------------------------------------------------

int ArchiveDir_Initialize()
{
    if (ArchiveDirState.Initialized)
        return -1;
    CritSection_Init(&ArchiveDirState.Lock);
    NM_LOCK(&ArchiveDirState.Lock);
    CloseUnusedArchives();
    ArchiveDirState.Initialized = 1;
    NM_UNLOCK(&ArchiveDirState.Lock);
    return 0;
}

int ArchiveDir_Terminate()
{
    if (!ArchiveDirState.Initialized)
        return -1;
    NM_LOCK(&ArchiveDirState.Lock);
    for (int i = 0; i < MaxArchives; i++) {
        if (OPEN_ARCHIVE_SLOT *slot = ArchiveDirState.Archives[i]) {
            Archive_Terminate(&slot->Archive);
            Memory_PoolGive(&ArchiveSlotPool, slot);
            ArchiveDirState.Archives[i] = nullptr;
        }
    }
    ArchiveDirState.ArchiveCount = 0;
    ArchiveDirState.ArchiveSlotsEnd = 0;
    ArchiveDirState.CachePath[0] = 0;
    ArchiveDirState.WalkUnits = 0;
    ArchiveProbe_ForgetAll();
    NM_UNLOCK(&ArchiveDirState.Lock);
    CritSection_Delete(&ArchiveDirState.Lock);
    ArchiveDirState.Initialized = 0;
    return 0;
}

int ArchiveDir_SetExtension(const wchar_t *extension)
{
    size_t n = 0;
    while (extension && extension[n] && n < 64)
        n++;
    if (n == 0 || n > 63) {
        ArchiveDirState.ExtensionSet = 0;
        ArchiveDirState.Extension[0] = 0;
        return 0;
    }
    MemCopy(ArchiveDirState.Extension, extension, n * sizeof(wchar_t));
    ArchiveDirState.Extension[n] = 0;
    ArchiveDirState.ExtensionSet = 1;
    return 0;
}

int ArchiveDir_SetKeyString(const char *keyString)
{
    if (!keyString) {
        ArchiveDirState.KeyStringSet = 0;
        ArchiveDirState.KeyString[0] = 0;
        return 0;
    }
    size_t n = 0;
    while (n < 63 && keyString[n])
        n++;
    MemCopy(ArchiveDirState.KeyString, keyString, n);
    ArchiveDirState.KeyString[n] = 0;
    ArchiveDirState.KeyStringSet = 1;
    return 0;
}

// ---- Archives ----------------------------------------------------------------------------

int ArchiveDir_AcquireArchive(const wchar_t *archivePath, void *image, int32_t imageSize, int copy,
                              int keepScrambled, int slotHint, int loadIntoMemory, int async)
{
    return AcquireArchive(archivePath, image, imageSize, copy, keepScrambled, slotHint, loadIntoMemory, async, false);
}

int ArchiveDir_ReleaseArchive(int slot)
{
    auto &st = ArchiveDirState;
    NM_LOCK(&st.Lock);
    int result = -1;
    if (slot >= 0 && slot < MaxArchives && st.Archives[slot] && st.Archives[slot]->UseCount > 0) {
        st.Archives[slot]->UseCount--;
        result = 0;
    }
    NM_UNLOCK(&st.Lock);
    return result;
}

int ArchiveDir_GetUseCount(int slot)
{
    if (slot < 0 || slot >= MaxArchives || !ArchiveDirState.Archives[slot])
        return -1;
    return ArchiveDirState.Archives[slot]->UseCount;
}

int ArchiveDir_ResolvePath(const wchar_t *path, int *slotOut, void *memberPath, size_t memberBytes)
{
    auto &st = ArchiveDirState;
    if (!st.Initialized)
        ArchiveDir_Initialize();
    // Folders and archives are looked for on disk by the path as given: a capitalised name
    // makes a case-sensitive file system search each folder for a match. Comparisons and the
    // member path use the capitalised copy.
    wchar_t given[FullPathBytes / 2], full[FullPathBytes / 2];
    File_MakeFullPathW(path, given, sizeof given, nullptr);
    size_t units = 0;
    for (; given[units]; units++)
        full[units] = UpperAscii(given[units]);
    full[units] = 0;
    const wchar_t *extension = st.ExtensionSet ? st.Extension : L"NMA";
    const size_t extensionUnits = CharStr_Length(CHAR_FORMAT_UTF16LE, extension);
    // A full path that fills its buffer may have been cut: its member path would name another file.
    if (units + 1 >= ARCHIVE_PATH_UNITS) {
        Log_FormatUtf16(L"パスが長すぎるためアーカイブの中を探しません: %s", path);
        return -1;
    }

    NM_LOCK(&st.Lock);
    int slot = -1;
    const wchar_t *member = nullptr;
    size_t cached = st.CacheFolderUnits;
    bool underCache = st.CachePath[0] != 0;
    for (size_t i = 0; underCache && i < cached; i++)
        underCache = full[i] == UpperAscii(st.CachePath[i]);
    if (underCache && IsSep(full[cached])) {
        slot = ArchiveDir_AcquireArchive(st.CachePath, nullptr, 0, 0, 0, st.CacheSlot, 0, 0);
        member = full + cached + 1;
    } else {
        // How far this path runs along the last walk's: the candidates of separators before
        // that point (or at the end of that walk) have the verdicts that walk left.
        size_t shared = 0;
        while (shared < st.WalkUnits && full[shared] &&
               (full[shared] == st.WalkPath[shared] || (IsSep(full[shared]) && IsSep(st.WalkPath[shared]))))
            shared++;
        ARCHIVE_PROBE_MARK marks[FullPathBytes / 4];
        size_t seps[FullPathBytes / 4];  // where each level's separator lies
        int levels = 0;
        wchar_t candidate[FullPathBytes / 2];
        size_t n = 0, i = 0, componentStart = 0;
        if (IsSep(full[0]) && IsSep(full[1])) {
            candidate[n++] = L'\\';
            candidate[n++] = L'\\';
            i = componentStart = 2;
        }
        for (; full[i]; i++) {
            if (!IsSep(full[i])) {
                candidate[n++] = given[i];
                continue;
            }
            if (i == componentStart)
                break;  // an empty component
            if (n + 1 + extensionUnits >= ARCHIVE_PATH_UNITS) {
                Log_FormatUtf16(L"パスが長すぎるためアーカイブの中を探しません: %s", path);
                break;  // this and every deeper candidate would be cut
            }
            const size_t folderUnits = n;
            ARCHIVE_PROBE_MARK mark = {-1, 0};
            // A drive's top level ("C:.pim") names a file in that drive's current folder, which
            // may change between walks: its path is always looked up.
            const bool driveTop = i == 2 && full[1] == L':';
            const bool along = levels < st.WalkLevels && (i < shared || (i == shared && shared == st.WalkUnits));
            if (along && !driveTop && ArchiveProbe_UseMark(st.WalkMarks[levels])) {
                mark = st.WalkMarks[levels];
            } else {
                candidate[n++] = L'.';
                for (size_t e = 0; e < extensionUnits; e++)
                    candidate[n++] = extension[e];
                candidate[n] = 0;
                slot = AcquireArchive(candidate, nullptr, 0, 0, 0, -1, 0, 0, true, &mark);
                if (slot >= 0) {
                    WideStrCopyBounded(st.CachePath, sizeof st.CachePath, candidate);
                    st.CacheFolderUnits = folderUnits;
                    st.CacheSlot = slot;
                    member = full + i + 1;
                    break;
                }
            }
            seps[levels] = i;
            marks[levels++] = mark;
            n = folderUnits;
            candidate[n++] = L'\\';
            componentStart = i + 1;
        }
        // The walk's verdicts for the next walk, up to the first candidate left without one.
        int known = 0;
        while (slot < 0 && known < levels && marks[known].Index >= 0)
            known++;
        st.WalkLevels = known;
        st.WalkUnits = known > 0 ? seps[known - 1] : 0;
        MemCopy(st.WalkMarks, marks, size_t(known) * sizeof marks[0]);
        MemCopy(st.WalkPath, full, st.WalkUnits * sizeof(wchar_t));
    }
    if (slot >= 0) {
        if (WideCharFormat == 0)
            InitDefaultCharFormats();
        // The name code page comes with the head, which a pending whole-file load has not read yet.
        while (!Archive_IsIdle(&st.Archives[slot]->Archive))
            Thread_SleepMs(0);
        CharCode_ConvertString(member, -1, WideCharFormat, memberPath, memberBytes,
                               st.Archives[slot]->Archive.NameCodePage);
        *slotOut = slot;
    }
    NM_UNLOCK(&st.Lock);
    return slot >= 0 ? 0 : -1;
}

// ---- The file-function set ---------------------------------------------------------------

void *ArchiveDir_Open(const wchar_t *path, int useCache, int blockRead, int async)
{
    auto &st = ArchiveDirState;
    if (!st.Initialized)
        ArchiveDir_Initialize();
    NM_LOCK(&st.Lock);
    if (st.FileCount >= MaxFiles) {
        Log_AddUtf16(L"同時に開けるファイルの数が限界を超えました\n");
        NM_UNLOCK(&st.Lock);
        return nullptr;
    }
    int index = 0;
    while (st.Files[index])
        index++;
    auto *file = static_cast<ARCHIVE_DIR_FILE *>(NM_POOL_TAKE(&DirFilePool));
    if (!file) {
        Log_AddUtf16(L"ファイルの情報を格納するメモリの確保に失敗しました\n");
        NM_UNLOCK(&st.Lock);
        return nullptr;
    }
    uint8_t member[FullPathBytes * 2];
    int slot = -1;
    if (ArchiveDir_ResolvePath(path, &slot, member, sizeof member) == 0) {
        if (ArchiveStream_Open(&file->Stream, &st.Archives[slot]->Archive, member, async) == 0) {
            file->InArchive = 1;
            file->Slot = slot;
        } else {
            ArchiveDir_ReleaseArchive(slot);
        }
    }
    if (!file->InArchive)
        file->Disk = File_Disk_Open(path, useCache, blockRead, async);
    if (!file->InArchive && !file->Disk) {
        Memory_PoolGive(&DirFilePool, file);
        NM_UNLOCK(&st.Lock);
        return nullptr;
    }
    st.Files[index] = file;
    st.FileCount++;
    NM_UNLOCK(&st.Lock);
    return reinterpret_cast<void *>(uintptr_t(index) | StreamTag);
}

int ArchiveDir_Close(void *stream)
{
    auto &st = ArchiveDirState;
    NM_LOCK(&st.Lock);
    ARCHIVE_DIR_FILE *file = FileOf(stream);
    if (!file) {
        NM_UNLOCK(&st.Lock);
        return -1;
    }
    if (file->InArchive) {
        ArchiveStream_Close(&file->Stream);
        ArchiveDir_ReleaseArchive(file->Slot);
    } else {
        File_Disk_Close(file->Disk);
    }
    Memory_PoolGive(&DirFilePool, file);
    st.Files[reinterpret_cast<uintptr_t>(stream) & 0x0FFFFFFFu] = nullptr;
    st.FileCount--;
    NM_UNLOCK(&st.Lock);
    return 0;
}

int64_t ArchiveDir_Tell(void *stream)
{
    ARCHIVE_DIR_FILE *f = FileOf(stream);
    if (!f)
        return -1;
    return f->InArchive ? ArchiveStream_Tell(&f->Stream) : File_Disk_Tell(f->Disk);
}

int ArchiveDir_Seek(void *stream, int64_t offset, int origin)
{
    ARCHIVE_DIR_FILE *f = FileOf(stream);
    if (!f)
        return -1;
    return f->InArchive ? ArchiveStream_Seek(&f->Stream, offset, origin) : File_Disk_Seek(f->Disk, offset, origin);
}

size_t ArchiveDir_Read(void *buffer, size_t elementSize, size_t count, void *stream)
{
    ARCHIVE_DIR_FILE *f = FileOf(stream);
    if (!f || elementSize == 0)
        return 0;
    if (!f->InArchive)
        return File_Disk_Read(buffer, elementSize, count, f->Disk);
    ARCHIVE_STREAM &s = f->Stream;
    // The position and size are read after a pending decoding has been finished (it may fail and
    // leave the member empty).
    const uint64_t position = uint64_t(ArchiveStream_Tell(&s));
    count = File_WholeElementsAt(position, s.File.Size, elementSize, count, &s.EndFlag);
    if (count == 0)
        return 0;
    return size_t(ArchiveStream_Read(&s, buffer, uint64_t(elementSize) * count) / elementSize);
}

int ArchiveDir_AtEnd(void *stream)
{
    ARCHIVE_DIR_FILE *f = FileOf(stream);
    if (!f)
        return -1;
    return f->InArchive ? ArchiveStream_AtEnd(&f->Stream) : File_Disk_AtEnd(f->Disk);
}

int ArchiveDir_IsIdle(void *stream)
{
    ARCHIVE_DIR_FILE *f = FileOf(stream);
    if (!f)
        return -1;
    return f->InArchive ? ArchiveStream_IsIdle(&f->Stream) : File_Disk_IsIdle(f->Disk);
}

int ArchiveDir_IsArchived(void *stream)
{
    ARCHIVE_DIR_FILE *f = FileOf(stream);
    return f ? f->InArchive : -1;
}

int ArchiveDir_ChangeDir(const wchar_t *path)
{
    WideSetCurrentDir(path);
    return 0;
}

int ArchiveDir_GetDir(wchar_t *buffer)
{
    WideGetCurrentDir(buffer, 0x7FFFFFFF);
    return 0;
}

int ArchiveDir_GetDirSized(wchar_t *buffer, size_t bufferBytes)
{
    WideGetCurrentDir(buffer, bufferBytes);
    return 0;
}

intptr_t ArchiveDir_FindFirst(const wchar_t *pattern, FILE_FIND_INFO *info)
{
    auto *find = static_cast<ARCHIVE_DIR_FIND *>(NM_CALLOC(sizeof(ARCHIVE_DIR_FIND)));
    if (!find)
        return -1;
    uint8_t member[FullPathBytes * 2];
    int slot = -1;
    if (ArchiveDir_ResolvePath(pattern, &slot, member, sizeof member) == 0) {
        NM_LOCK(&ArchiveDirState.Lock);
        find->Inner = Archive_FindFirst(&ArchiveDirState.Archives[slot]->Archive, member, info);
        NM_UNLOCK(&ArchiveDirState.Lock);
        if (find->Inner == -1) {
            ArchiveDir_ReleaseArchive(slot);
            NM_FREE(find);
            return -1;
        }
        find->InArchive = 1;
        find->Slot = slot;
    } else {
        find->Inner = File_Disk_FindFirst(pattern, info);
        if (find->Inner == -1) {
            NM_FREE(find);
            return -1;
        }
    }
    return reinterpret_cast<intptr_t>(find);
}

int ArchiveDir_FindNext(intptr_t handle, FILE_FIND_INFO *info)
{
    auto *find = reinterpret_cast<ARCHIVE_DIR_FIND *>(handle);
    if (!find->InArchive)
        return File_Disk_FindNext(find->Inner, info);
    auto *inner = reinterpret_cast<ARCHIVE_FIND *>(find->Inner);
    NM_LOCK(&ArchiveDirState.Lock);
    int r = Archive_FindNextEntry(inner, info);
    if (r == 0)
        inner->Next++;
    NM_UNLOCK(&ArchiveDirState.Lock);
    return r;
}

int ArchiveDir_FindClose(intptr_t handle)
{
    auto *find = reinterpret_cast<ARCHIVE_DIR_FIND *>(handle);
    if (find->InArchive) {
        NM_FREE(reinterpret_cast<void *>(find->Inner));
        ArchiveDir_ReleaseArchive(find->Slot);
    } else {
        File_Disk_FindClose(find->Inner);
    }
    NM_FREE(find);
    return 0;
}

}  // namespace Nimbal
