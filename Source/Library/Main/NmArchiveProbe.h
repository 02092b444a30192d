// What the archive directory layer has learnt from its archive probes: archive files found
// damaged, refused for the rest of the run, and archive files found absent from a folder.
//
// No clock is involved: what an open asks the system depends only on the opens before it. An
// absence is believed from the probe that found it for its next ArchiveProbeUnwatchedUses uses
// without a watch, so a loader's burst asks the system once per candidate and sets no watch,
// whatever its pace. The use after that sets a watch on the absence's folder and probes once
// more; from then on the absence stands while the watch is quiet. A folder that cannot be
// watched is remembered as such and never tried again: its absences are probed once more after
// every ArchiveProbeUnwatchedUses uses instead.
//
// Every call runs under the archive directory layer's lock; the watches' wait threads only set
// bits that ArchiveProbe_Refresh reads.
#pragma once

#include <cstdint>

namespace Nimbal {

constexpr int ArchiveProbeUnwatchedUses = 256;

enum ARCHIVE_PROBE_VERDICT {
    ARCHIVE_PROBE_UNKNOWN = 0,
    ARCHIVE_PROBE_REFUSED = 1,
    ARCHIVE_PROBE_ABSENT = 2,
    // An absence used as often as it is believed without a watch: probe again, after
    // ArchiveProbe_WatchFolderOf.
    ARCHIVE_PROBE_RECHECK = 3,
};

// Names one remembered verdict, so that a walk following an earlier walk's folders can use it
// without looking its path up; a mark outlives its verdict harmlessly.
struct ARCHIVE_PROBE_MARK {
    int Index;  // -1: none
    uint32_t Serial;
};

// Forgets every verdict and closes every watch.
void ArchiveProbe_ForgetAll();
// Checks every watch at once: absences in a folder whose names changed since (and below it)
// are forgotten. One look at each watch's bit, made before verdicts are used.
void ArchiveProbe_Refresh();
// What is known of the archive file at the path, a use of an absence; *mark names the verdict.
ARCHIVE_PROBE_VERDICT ArchiveProbe_Verdict(const wchar_t *archivePath, ARCHIVE_PROBE_MARK *mark);
// A use of the absence the mark names: true while it stands and needs no new probe.
bool ArchiveProbe_UseMark(ARCHIVE_PROBE_MARK mark);
void ArchiveProbe_RememberRefusal(const wchar_t *archivePath, ARCHIVE_PROBE_MARK *mark);
// Forgets an absence (an archive of that path was opened after all).
void ArchiveProbe_ForgetAbsence(const wchar_t *archivePath);
// Called before a probe: the watch of the folder the archive file would lie in, so that a file
// made between the probe and the verdict is still seen; a new one only with create (before the
// probe of a RECHECK). Returns a ticket for RememberAbsence, -1 when the folder is not watched
// or cannot be (which is tried once per folder).
int ArchiveProbe_WatchFolderOf(const wchar_t *archivePath, bool create);
// Called after a probe found nothing at the archive's path: remembers it as absent, watched
// with a ticket of WatchFolderOf, else unwatched (ticket -1). False when it is not kept.
bool ArchiveProbe_RememberAbsence(const wchar_t *archivePath, int ticket, ARCHIVE_PROBE_MARK *mark);

}  // namespace Nimbal
