// What the archive directory layer has learnt from its archive probes. A refusal stands as long
// as the layer runs, as an opened archive does: neither is read again when its file changes. An
// absence stands for a count of uses (see the header).
#include "NmArchiveProbe.h"

#include "NmArchive_.h"
#include "NmCRuntime.h"
#include "NmFilePlatform.h"

namespace Nimbal {

namespace {

// A refusal may push out an absence, never the other way round. A tree three folders deep
// below a path of ten needs some eighty absences.
constexpr int MaxVerdicts = 128;

struct ArchiveProbeStateRecord {
    // The verdicts' hashes and kinds lie apart from their paths: a look-up reads two small
    // arrays and one path at most.
    uint32_t Hashes[MaxVerdicts];
    uint8_t Kinds[MaxVerdicts];
    uint32_t Serials[MaxVerdicts];  // which remembering the entry holds (0 for none)
    uint32_t Uses[MaxVerdicts];     // an absence: uses since the probe that found it
    uint32_t LastUse[MaxVerdicts];  // the least lately used is pushed out first
    wchar_t Paths[MaxVerdicts][ARCHIVE_PATH_UNITS];
    uint32_t UseSerial;  // counts every use and remembering: the order of LastUse
    uint32_t NextSerial;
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

// One use of verdict i: true while it stands. An absence whose believed uses are spent stays
// in place, spent, until the probe it calls for remembers the verdict again.
bool Use(int i)
{
    auto &st = ArchiveProbeState;
    st.LastUse[i] = ++st.UseSerial;
    if (st.Kinds[i] != ARCHIVE_PROBE_ABSENT)
        return true;
    if (st.Uses[i] >= ArchiveProbeBelievedUses)
        return false;
    st.Uses[i]++;
    return true;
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
        if (st.Kinds[i] == ARCHIVE_PROBE_ABSENT &&
            (oldestAbsence < 0 || st.LastUse[i] < st.LastUse[oldestAbsence]))
            oldestAbsence = i;
        if (oldest < 0 || st.LastUse[i] < st.LastUse[oldest])
            oldest = i;
    }
    if (oldestAbsence >= 0)
        return oldestAbsence;
    return kind == ARCHIVE_PROBE_REFUSED ? oldest : -1;
}

// Remembers the verdict of the path; *mark names the entry holding it (none without room).
void Remember(const wchar_t *archivePath, ARCHIVE_PROBE_VERDICT kind, ARCHIVE_PROBE_MARK *mark)
{
    auto &st = ArchiveProbeState;
    SetMark(mark, -1);
    wchar_t buffer[ARCHIVE_PATH_UNITS];
    const wchar_t *key = KeyOf(archivePath, buffer);
    if (!key)
        return;
    const uint32_t hash = FoldedHash(key, Units(key));
    int i = FindVerdict(key, hash);
    if (i < 0)
        i = RoomFor(kind);
    if (i < 0)
        return;
    Forget(i);
    WideStrCopyBounded(st.Paths[i], sizeof st.Paths[i], key);
    st.Hashes[i] = hash;
    st.Kinds[i] = uint8_t(kind);
    st.Uses[i] = 0;
    st.Serials[i] = ++st.NextSerial ? st.NextSerial : ++st.NextSerial;
    st.LastUse[i] = ++st.UseSerial;
    SetMark(mark, i);
}

}  // namespace

void ArchiveProbe_ForgetAll()
{
    for (int i = 0; i < MaxVerdicts; i++)
        Forget(i);
}

ARCHIVE_PROBE_VERDICT ArchiveProbe_Verdict(const wchar_t *archivePath, ARCHIVE_PROBE_MARK *mark)
{
    const auto &st = ArchiveProbeState;
    SetMark(mark, -1);
    wchar_t buffer[ARCHIVE_PATH_UNITS];
    const wchar_t *key = KeyOf(archivePath, buffer);
    const int i = key ? FindVerdict(key, FoldedHash(key, Units(key))) : -1;
    if (i < 0 || !Use(i))
        return ARCHIVE_PROBE_UNKNOWN;
    SetMark(mark, i);
    return ARCHIVE_PROBE_VERDICT(st.Kinds[i]);
}

bool ArchiveProbe_UseMark(ARCHIVE_PROBE_MARK mark)
{
    const auto &st = ArchiveProbeState;
    // A refusal is not vouched for: an archive opened from memory under its path is found only
    // by a look at the open archives.
    if (mark.Index < 0 || mark.Index >= MaxVerdicts || st.Serials[mark.Index] != mark.Serial ||
        st.Kinds[mark.Index] != ARCHIVE_PROBE_ABSENT)
        return false;
    return Use(mark.Index);
}

void ArchiveProbe_RememberRefusal(const wchar_t *archivePath, ARCHIVE_PROBE_MARK *mark)
{
    Remember(archivePath, ARCHIVE_PROBE_REFUSED, mark);
}

void ArchiveProbe_RememberAbsence(const wchar_t *archivePath, ARCHIVE_PROBE_MARK *mark)
{
    Remember(archivePath, ARCHIVE_PROBE_ABSENT, mark);
}

void ArchiveProbe_ForgetAbsence(const wchar_t *archivePath)
{
    const auto &st = ArchiveProbeState;
    wchar_t buffer[ARCHIVE_PATH_UNITS];
    const wchar_t *key = KeyOf(archivePath, buffer);
    const int i = key ? FindVerdict(key, FoldedHash(key, Units(key))) : -1;
    if (i >= 0 && st.Kinds[i] == ARCHIVE_PROBE_ABSENT)
        Forget(i);
}

}  // namespace Nimbal
