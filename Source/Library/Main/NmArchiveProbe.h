// What the archive directory layer has learnt from its archive probes: archive files found
// damaged, refused for the rest of the run, and archive files found absent from a folder. An
// absence is believed for a moment after it was found (a loader's burst of opens), and after
// that only while a watch on its folder has seen no name change. Every call runs under the
// archive directory layer's lock.
#pragma once

namespace Nimbal {

enum ARCHIVE_PROBE_VERDICT {
    ARCHIVE_PROBE_UNKNOWN = 0,
    ARCHIVE_PROBE_REFUSED = 1,
    ARCHIVE_PROBE_ABSENT = 2,
    // Found absent without a watch, longer ago than such an absence is believed: probe again,
    // with a watch this time.
    ARCHIVE_PROBE_STALE = 3,
};

// Forgets every verdict and closes every watch.
void ArchiveProbe_ForgetAll();
// Checks every watch at once: absences in a folder whose names changed since are forgotten.
// One look at the system, made before verdicts are used.
void ArchiveProbe_Refresh();
// What is known of the archive file at the path.
ARCHIVE_PROBE_VERDICT ArchiveProbe_Verdict(const wchar_t *archivePath);
void ArchiveProbe_RememberRefusal(const wchar_t *archivePath);
// Forgets an absence (an archive of that path was opened after all).
void ArchiveProbe_ForgetAbsence(const wchar_t *archivePath);
// Called before a probe: the watch of the folder the archive file would lie in, so that a file
// made between the probe and the verdict is still seen; a new watch only with create. Returns a
// ticket for CheckAbsence, -1 when the folder is not watched (or cannot be).
int ArchiveProbe_WatchFolderOf(const wchar_t *archivePath, bool create);
// Called after a probe found nothing at the archive's path: remembers it as absent, watched with
// a ticket of WatchFolderOf, else for a moment only (ticket -1).
void ArchiveProbe_RememberAbsence(const wchar_t *archivePath, int ticket);

}  // namespace Nimbal
