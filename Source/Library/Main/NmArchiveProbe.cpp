// What the archive directory layer has learnt from its archive probes. A refusal stands as long
// as the layer runs, as an opened archive does: neither is read again when its file changes. An
// absence first stands for a moment without a watch: a loader's burst of opens asks once per
// candidate, and a watch, which costs the system far more than a question, is set only when the
// same absence is still wanted after that moment. A watched absence stands while its watch is
// quiet, so an archive that appears later is found once the system reports it. A watch that
// fires sets its bit from a system wait thread: checking every watch costs an open no system
// call.
#include "NmArchiveProbe.h"

#include "NmArchive_.h"
#include "NmCRuntime.h"
#include "NmFilePlatform.h"
#include "NmTimer.h"

namespace Nimbal {

namespace {

// A refusal may push out an absence, never the other way round. A tree three folders deep
// below a path of ten needs some eighty absences.
constexpr int MaxVerdicts = 128;
// Watches are served by the system's wait threads, without a limit of their own.
constexpr int MaxWatches = 64;
// How long an absence found without a watch is believed, in milliseconds.
constexpr int UnwatchedMs = 100;

struct FOLDER_WATCH {
    void *Handle;  // null: the entry is free
    int Changed;   // set by the watch's wait thread, cleared when the change is handled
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
    int8_t WatchOf[MaxVerdicts];  // an absence: the watch of its folder, -1 for none
    int FoundAt[MaxVerdicts];     // an absence without a watch: when it was found
    uint32_t Order[MaxVerdicts];  // when remembered or last used: the least used is forgotten first
    wchar_t Paths[MaxVerdicts][ARCHIVE_PATH_UNITS];
    FOLDER_WATCH Watches[MaxWatches];
    uint32_t Clock;
    int Absences;
};

ArchiveProbeStateRecord ArchiveProbeState = {};

bool IsSep(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Letters other than a to z count as one value, so paths that compare equal ignoring case
// always hash alike whatever the case rules of the wide format.
uint32_t FoldedHash(const wchar_t *s, size_t units)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < units; i++) {
        wchar_t c = s[i];
        c = c >= 0x80 ? 0x80 : c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c;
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
        wchar_t a = path[i], b = w.Folder[i];
        if (a == 0)
            return false;
        if (a >= L'a' && a <= L'z')
            a = wchar_t(a - L'a' + L'A');
        if (b >= L'a' && b <= L'z')
            b = wchar_t(b - L'a' + L'A');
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
    st.Paths[i][0] = 0;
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
    if (i >= 0)
        Forget(i);
    else
        i = RoomFor(kind);
    if (i < 0)
        return -1;
    Forget(i);
    WideStrCopyBounded(st.Paths[i], sizeof st.Paths[i], key);
    st.Hashes[i] = hash;
    st.Kinds[i] = uint8_t(kind);
    st.WatchOf[i] = int8_t(watch);
    st.Order[i] = ++st.Clock;
    if (kind == ARCHIVE_PROBE_ABSENT)
        st.Absences++;
    return i;
}

// Names changed in the folder of watch w: absences in it and below it are forgotten, and the
// watches below it are closed, since a folder renamed on the way leaves them watching another
// place. The watch itself is armed again, or closed when it cannot be.
void FolderChanged(int w)
{
    auto &st = ArchiveProbeState;
    FOLDER_WATCH &watch = st.Watches[w];
    for (int i = 0; i < MaxVerdicts; i++)
        if (st.Kinds[i] == ARCHIVE_PROBE_ABSENT && (st.WatchOf[i] == w || IsUnder(st.Paths[i], watch)))
            Forget(i);
    for (int v = 0; v < MaxWatches; v++) {
        FOLDER_WATCH &below = st.Watches[v];
        if (v != w && below.Handle && below.Units > watch.Units && IsUnder(below.Folder, watch)) {
            for (int i = 0; i < MaxVerdicts; i++)
                if (st.Kinds[i] == ARCHIVE_PROBE_ABSENT && st.WatchOf[i] == v)
                    Forget(i);
            File_Watch_Close_Win(below.Handle);
            below.Handle = nullptr;
        }
    }
    __atomic_store_n(&watch.Changed, 0, __ATOMIC_RELAXED);
    if (File_Watch_Rearm_Win(watch.Handle) != 0) {
        File_Watch_Close_Win(watch.Handle);
        watch.Handle = nullptr;
    }
}

// A free watch entry, else the least used one, emptied as if its folder had changed; the
// deeper folder goes first among equals, since every walk uses a folder's parents too.
int WatchRoom()
{
    auto &st = ArchiveProbeState;
    int pick = -1;
    for (int w = 0; w < MaxWatches; w++) {
        const FOLDER_WATCH &watch = st.Watches[w];
        if (!watch.Handle)
            return w;
        if (pick < 0 || watch.LastUse < st.Watches[pick].LastUse ||
            (watch.LastUse == st.Watches[pick].LastUse && watch.Units > st.Watches[pick].Units))
            pick = w;
    }
    FolderChanged(pick);
    if (st.Watches[pick].Handle) {
        File_Watch_Close_Win(st.Watches[pick].Handle);
        st.Watches[pick].Handle = nullptr;
    }
    return pick;
}

}  // namespace

void ArchiveProbe_ForgetAll()
{
    auto &st = ArchiveProbeState;
    for (int i = 0; i < MaxVerdicts; i++)
        Forget(i);
    for (FOLDER_WATCH &watch : st.Watches)
        if (watch.Handle) {
            File_Watch_Close_Win(watch.Handle);
            watch.Handle = nullptr;
        }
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

ARCHIVE_PROBE_VERDICT ArchiveProbe_Verdict(const wchar_t *archivePath)
{
    auto &st = ArchiveProbeState;
    wchar_t buffer[ARCHIVE_PATH_UNITS];
    const wchar_t *key = KeyOf(archivePath, buffer);
    if (!key)
        return ARCHIVE_PROBE_UNKNOWN;
    const int i = FindVerdict(key, FoldedHash(key, Units(key)));
    if (i < 0)
        return ARCHIVE_PROBE_UNKNOWN;
    st.Order[i] = ++st.Clock;
    if (st.Kinds[i] == ARCHIVE_PROBE_ABSENT && st.WatchOf[i] >= 0)
        st.Watches[st.WatchOf[i]].LastUse = st.Clock;
    else if (st.Kinds[i] == ARCHIVE_PROBE_ABSENT && GetMilliCount() - st.FoundAt[i] >= UnwatchedMs)
        return ARCHIVE_PROBE_STALE;
    return ARCHIVE_PROBE_VERDICT(st.Kinds[i]);
}

void ArchiveProbe_RememberRefusal(const wchar_t *archivePath)
{
    wchar_t buffer[ARCHIVE_PATH_UNITS];
    if (const wchar_t *key = KeyOf(archivePath, buffer))
        Remember(key, FoldedHash(key, Units(key)), ARCHIVE_PROBE_REFUSED, -1);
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
        if (watch.Handle && watch.Hash == hash && watch.Units == units && WideStrCompareNoCase(watch.Folder, folder) == 0) {
            watch.LastUse = ++st.Clock;
            return w;
        }
    }
    if (!create)
        return -1;
    const int w = WatchRoom();
    FOLDER_WATCH &watch = st.Watches[w];
    __atomic_store_n(&watch.Changed, 0, __ATOMIC_RELAXED);
    watch.Handle = File_Watch_Open_Win(folder, &watch.Changed);
    if (!watch.Handle)
        return -1;
    watch.Hash = hash;
    watch.Units = units;
    watch.LastUse = ++st.Clock;
    WideStrCopyBounded(watch.Folder, sizeof watch.Folder, folder);
    return w;
}

void ArchiveProbe_RememberAbsence(const wchar_t *archivePath, int ticket)
{
    auto &st = ArchiveProbeState;
    wchar_t buffer[ARCHIVE_PATH_UNITS];
    const wchar_t *key = KeyOf(archivePath, buffer);
    if (!key)
        return;
    const bool watched = ticket >= 0 && ticket < MaxWatches && st.Watches[ticket].Handle;
    const int i = Remember(key, FoldedHash(key, Units(key)), ARCHIVE_PROBE_ABSENT, watched ? ticket : -1);
    if (i >= 0)
        st.FoundAt[i] = GetMilliCount();
}

}  // namespace Nimbal
