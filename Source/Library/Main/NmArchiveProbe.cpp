// What the archive directory layer has learnt from its archive probes. A refusal stands as long
// as the layer runs, as an opened archive does: neither is read again when its file changes. An
// absence is counted in uses, not in time: a watch, which costs the system far more than a
// question and far more again to close, is set only for an absence still wanted after a
// loader's burst. A watched absence stands while its watch is quiet, so an archive that appears
// later is found once the system reports it. A watch that fires sets its bit from a system wait
// thread: checking every watch costs an open no system call.
#include "NmArchiveProbe.h"

#include "NmArchive_.h"
#include "NmCRuntime.h"
#include "NmFilePlatform.h"

namespace Nimbal {

namespace {

// A refusal may push out an absence, never the other way round. A tree three folders deep
// below a path of ten needs some eighty absences.
constexpr int MaxVerdicts = 128;
// Watches are served by the system's wait threads, without a limit of their own. An entry may
// also remember a folder that cannot be watched.
constexpr int MaxWatches = 64;

struct FOLDER_WATCH {
    void *Handle;     // null: the entry is free, unless Unwatchable
    int Unwatchable;  // the folder's watch could not be set: it is not tried again
    int Changed;      // set by the watch's wait thread, cleared when the change is handled
    uint32_t Hash;
    uint32_t LastUse;
    size_t Units;
    wchar_t Folder[ARCHIVE_PATH_UNITS];
};

struct ArchiveProbeStateRecord {
    // The verdicts' hashes and kinds lie apart from their paths: a look-up reads two small
    // arrays and one path at most.
    uint32_t Hashes[MaxVerdicts];
    uint8_t Kinds[MaxVerdicts];
    int8_t WatchOf[MaxVerdicts];   // an absence: the watch of its folder, -1 for none
    uint32_t Serials[MaxVerdicts]; // which remembering the entry holds (0 for none)
    uint32_t Uses[MaxVerdicts];    // an unwatched absence: uses since its last probe
    uint32_t Order[MaxVerdicts];   // when remembered or last looked up: the least used is forgotten first
    wchar_t Paths[MaxVerdicts][ARCHIVE_PATH_UNITS];
    FOLDER_WATCH Watches[MaxWatches];
    uint32_t Clock;
    uint32_t NextSerial;
    int Absences;
};

ArchiveProbeStateRecord ArchiveProbeState = {};

bool IsSep(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

wchar_t Fold(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c;
}

// Letters other than a to z count as one value, so paths that compare equal ignoring case
// always hash alike whatever the case rules of the wide format.
uint32_t FoldedHash(const wchar_t *s, size_t units)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < units; i++) {
        const wchar_t c = s[i] >= 0x80 ? wchar_t(0x80) : Fold(s[i]);
        h = (h ^ uint32_t(c)) * 16777619u;
    }
    return h;
}

size_t Units(const wchar_t *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

// The path the system opens: a drive-relative one ("C:x.pim", which the walk makes for a drive's
// top level) names a file in that drive's current folder, so it is resolved; null when it cannot be.
const wchar_t *KeyOf(const wchar_t *path, wchar_t (&buffer)[ARCHIVE_PATH_UNITS])
{
    if (path[0] && path[1] == L':' && !IsSep(path[2]))
        return File_SystemFullPath_Win(path, buffer, ARCHIVE_PATH_UNITS) == 0 ? buffer : nullptr;
    return path;
}

// The folder the file at key lies in ("C:\" for a file at the top of a drive); 0 units when
// key names none.
size_t FolderOf(const wchar_t *key, wchar_t (&folder)[ARCHIVE_PATH_UNITS])
{
    size_t last = 0;
    bool any = false;
    for (size_t i = 0; key[i]; i++)
        if (IsSep(key[i])) {
            last = i;
            any = true;
        }
    // "\\server.pim" names no file in any folder: a UNC path needs a server and a share.
    if (!any || last == 0 || (IsSep(key[0]) && IsSep(key[1]) && last < 3))
        return 0;
    size_t units = last;
    if (units == 2 && key[1] == L':')
        units = 3;  // the top of a drive keeps its separator
    for (size_t i = 0; i < units; i++)
        folder[i] = key[i];
    folder[units] = 0;
    return units;
}

// Whether path lies in the folder or below it.
bool IsUnder(const wchar_t *path, const FOLDER_WATCH &w)
{
    for (size_t i = 0; i < w.Units; i++) {
        const wchar_t a = Fold(path[i]), b = Fold(w.Folder[i]);
        if (a == 0)
            return false;
        if (a != b && !(IsSep(a) && IsSep(b)))
            return false;
    }
    return IsSep(w.Folder[w.Units - 1]) || IsSep(path[w.Units]);
}

int FindVerdict(const wchar_t *key, uint32_t hash)
{
    const auto &st = ArchiveProbeState;
    for (int i = 0; i < MaxVerdicts; i++)
        if (st.Kinds[i] != ARCHIVE_PROBE_UNKNOWN && st.Hashes[i] == hash &&
            WideStrCompareNoCase(st.Paths[i], key) == 0)
            return i;
    return -1;
}

void Forget(int i)
{
    auto &st = ArchiveProbeState;
    if (st.Kinds[i] == ARCHIVE_PROBE_ABSENT)
        st.Absences--;
    st.Kinds[i] = ARCHIVE_PROBE_UNKNOWN;
    st.Serials[i] = 0;
    st.Paths[i][0] = 0;
}

void SetMark(ARCHIVE_PROBE_MARK *mark, int i)
{
    if (mark) {
        mark->Index = i;
        mark->Serial = i >= 0 ? ArchiveProbeState.Serials[i] : 0;
    }
}

// One use of absence i: believed while watched, or for its first uses unwatched.
bool BelieveUse(int i)
{
    auto &st = ArchiveProbeState;
    if (st.WatchOf[i] >= 0) {
        st.Watches[st.WatchOf[i]].LastUse = st.Clock;
        return true;
    }
    return ++st.Uses[i] <= uint32_t(ArchiveProbeUnwatchedUses);
}

// Room for a verdict of the kind: a free entry, else the absence used least lately, else for a
// refusal the refusal used least lately; -1 when an absence finds only refusals. The absences
// of the folders above a tree are used by every open in it and so are kept.
int RoomFor(ARCHIVE_PROBE_VERDICT kind)
{
    const auto &st = ArchiveProbeState;
    int oldestAbsence = -1, oldest = -1;
    for (int i = 0; i < MaxVerdicts; i++) {
        if (st.Kinds[i] == ARCHIVE_PROBE_UNKNOWN)
            return i;
        if (st.Kinds[i] == ARCHIVE_PROBE_ABSENT && (oldestAbsence < 0 || st.Order[i] < st.Order[oldestAbsence]))
            oldestAbsence = i;
        if (oldest < 0 || st.Order[i] < st.Order[oldest])
            oldest = i;
    }
    if (oldestAbsence >= 0)
        return oldestAbsence;
    return kind == ARCHIVE_PROBE_REFUSED ? oldest : -1;
}

// The entry now holding the verdict, -1 when there was no room for it.
int Remember(const wchar_t *key, uint32_t hash, ARCHIVE_PROBE_VERDICT kind, int watch)
{
    auto &st = ArchiveProbeState;
    int i = FindVerdict(key, hash);
    if (i < 0)
        i = RoomFor(kind);
    if (i < 0)
        return -1;
    Forget(i);
    WideStrCopyBounded(st.Paths[i], sizeof st.Paths[i], key);
    st.Hashes[i] = hash;
    st.Kinds[i] = uint8_t(kind);
    st.WatchOf[i] = int8_t(watch);
    st.Uses[i] = 0;
    st.Serials[i] = ++st.NextSerial ? st.NextSerial : ++st.NextSerial;
    st.Order[i] = ++st.Clock;
    if (kind == ARCHIVE_PROBE_ABSENT)
        st.Absences++;
    return i;
}

void CloseWatch(FOLDER_WATCH &w)
{
    if (w.Handle)
        File_Watch_Close_Win(w.Handle);
    w.Handle = nullptr;
    w.Unwatchable = 0;
}

// Names changed in the folder of watch w: absences in it and below it are forgotten, and the
// entries below it are emptied, since a folder renamed on the way leaves their watches watching
// another place (and may make a folder that could not be watched another one). The watch itself
// is armed again, or closed when it cannot be.
void FolderChanged(int w)
{
    auto &st = ArchiveProbeState;
    FOLDER_WATCH &watch = st.Watches[w];
    for (int i = 0; i < MaxVerdicts; i++)
        if (st.Kinds[i] == ARCHIVE_PROBE_ABSENT && (st.WatchOf[i] == w || IsUnder(st.Paths[i], watch)))
            Forget(i);
    for (int v = 0; v < MaxWatches; v++) {
        FOLDER_WATCH &below = st.Watches[v];
        if (v != w && (below.Handle || below.Unwatchable) && below.Units > watch.Units && IsUnder(below.Folder, watch)) {
            for (int i = 0; i < MaxVerdicts; i++)
                if (st.Kinds[i] == ARCHIVE_PROBE_ABSENT && st.WatchOf[i] == v)
                    Forget(i);
            CloseWatch(below);
        }
    }
    __atomic_store_n(&watch.Changed, 0, __ATOMIC_RELAXED);
    if (File_Watch_Rearm_Win(watch.Handle) != 0)
        CloseWatch(watch);
}

// A free watch entry, else the least used one, emptied as if its folder had changed; the
// deeper folder goes first among equals, since every walk uses a folder's parents too.
int WatchRoom()
{
    auto &st = ArchiveProbeState;
    int pick = -1;
    for (int w = 0; w < MaxWatches; w++) {
        const FOLDER_WATCH &watch = st.Watches[w];
        if (!watch.Handle && !watch.Unwatchable)
            return w;
        if (pick < 0 || watch.LastUse < st.Watches[pick].LastUse ||
            (watch.LastUse == st.Watches[pick].LastUse && watch.Units > st.Watches[pick].Units))
            pick = w;
    }
    // A folder known to be unwatchable holds no absence of its own: it is only forgotten.
    FOLDER_WATCH &watch = st.Watches[pick];
    if (watch.Handle)
        FolderChanged(pick);
    CloseWatch(watch);
    return pick;
}

}  // namespace

void ArchiveProbe_ForgetAll()
{
    auto &st = ArchiveProbeState;
    for (int i = 0; i < MaxVerdicts; i++)
        Forget(i);
    for (FOLDER_WATCH &watch : st.Watches)
        CloseWatch(watch);
}

void ArchiveProbe_Refresh()
{
    auto &st = ArchiveProbeState;
    if (st.Absences == 0)
        return;
    for (int w = 0; w < MaxWatches; w++)
        if (st.Watches[w].Handle && __atomic_load_n(&st.Watches[w].Changed, __ATOMIC_ACQUIRE))
            FolderChanged(w);
}

ARCHIVE_PROBE_VERDICT ArchiveProbe_Verdict(const wchar_t *archivePath, ARCHIVE_PROBE_MARK *mark)
{
    auto &st = ArchiveProbeState;
    SetMark(mark, -1);
    wchar_t buffer[ARCHIVE_PATH_UNITS];
    const wchar_t *key = KeyOf(archivePath, buffer);
    if (!key)
        return ARCHIVE_PROBE_UNKNOWN;
    const int i = FindVerdict(key, FoldedHash(key, Units(key)));
    if (i < 0)
        return ARCHIVE_PROBE_UNKNOWN;
    st.Order[i] = ++st.Clock;
    if (st.Kinds[i] == ARCHIVE_PROBE_ABSENT && !BelieveUse(i))
        return ARCHIVE_PROBE_RECHECK;
    SetMark(mark, i);
    return ARCHIVE_PROBE_VERDICT(st.Kinds[i]);
}

bool ArchiveProbe_UseMark(ARCHIVE_PROBE_MARK mark)
{
    auto &st = ArchiveProbeState;
    // A refusal is not vouched for: an archive opened from memory under its path is found only
    // by a look at the open archives.
    if (mark.Index < 0 || mark.Index >= MaxVerdicts || st.Serials[mark.Index] != mark.Serial ||
        st.Kinds[mark.Index] != ARCHIVE_PROBE_ABSENT)
        return false;
    // Kept from being pushed out for room as if unused.
    st.Order[mark.Index] = ++st.Clock;
    return BelieveUse(mark.Index);
}

void ArchiveProbe_RememberRefusal(const wchar_t *archivePath, ARCHIVE_PROBE_MARK *mark)
{
    SetMark(mark, -1);
    wchar_t buffer[ARCHIVE_PATH_UNITS];
    if (const wchar_t *key = KeyOf(archivePath, buffer))
        SetMark(mark, Remember(key, FoldedHash(key, Units(key)), ARCHIVE_PROBE_REFUSED, -1));
}

void ArchiveProbe_ForgetAbsence(const wchar_t *archivePath)
{
    auto &st = ArchiveProbeState;
    if (st.Absences == 0)
        return;
    wchar_t buffer[ARCHIVE_PATH_UNITS];
    const wchar_t *key = KeyOf(archivePath, buffer);
    const int i = key ? FindVerdict(key, FoldedHash(key, Units(key))) : -1;
    if (i >= 0 && st.Kinds[i] == ARCHIVE_PROBE_ABSENT)
        Forget(i);
}

int ArchiveProbe_WatchFolderOf(const wchar_t *archivePath, bool create)
{
    auto &st = ArchiveProbeState;
    wchar_t buffer[ARCHIVE_PATH_UNITS], folder[ARCHIVE_PATH_UNITS];
    const wchar_t *key = KeyOf(archivePath, buffer);
    const size_t units = key ? FolderOf(key, folder) : 0;
    if (units == 0)
        return -1;
    const uint32_t hash = FoldedHash(folder, units);
    for (int w = 0; w < MaxWatches; w++) {
        FOLDER_WATCH &watch = st.Watches[w];
        if ((watch.Handle || watch.Unwatchable) && watch.Hash == hash && watch.Units == units &&
            WideStrCompareNoCase(watch.Folder, folder) == 0) {
            watch.LastUse = ++st.Clock;
            return watch.Handle ? w : -1;
        }
    }
    if (!create)
        return -1;
    const int w = WatchRoom();
    FOLDER_WATCH &watch = st.Watches[w];
    __atomic_store_n(&watch.Changed, 0, __ATOMIC_RELAXED);
    watch.Handle = File_Watch_Open_Win(folder, &watch.Changed);
    // A folder that cannot be watched is remembered, so that its absences do not try again.
    watch.Unwatchable = watch.Handle ? 0 : 1;
    watch.Hash = hash;
    watch.Units = units;
    watch.LastUse = ++st.Clock;
    WideStrCopyBounded(watch.Folder, sizeof watch.Folder, folder);
    return watch.Handle ? w : -1;
}

bool ArchiveProbe_RememberAbsence(const wchar_t *archivePath, int ticket, ARCHIVE_PROBE_MARK *mark)
{
    auto &st = ArchiveProbeState;
    SetMark(mark, -1);
    wchar_t buffer[ARCHIVE_PATH_UNITS];
    const wchar_t *key = KeyOf(archivePath, buffer);
    if (!key)
        return false;
    const bool watched = ticket >= 0 && ticket < MaxWatches && st.Watches[ticket].Handle;
    const int i = Remember(key, FoldedHash(key, Units(key)), ARCHIVE_PROBE_ABSENT, watched ? ticket : -1);
    SetMark(mark, i);
    return i >= 0;
}

}  // namespace Nimbal
