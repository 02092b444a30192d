// What the archive directory layer has learnt from its archive probes: archive files found
// damaged, refused for the rest of the run, and archive files found absent from a folder,
// believed absent only while a watch on that folder has seen no name change. Every call runs
// under the archive directory layer's lock.
#pragma once

namespace Nimbal {

enum ARCHIVE_PROBE_VERDICT {
    ARCHIVE_PROBE_UNKNOWN = 0,
    ARCHIVE_PROBE_REFUSED = 1,
    ARCHIVE_PROBE_ABSENT = 2,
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
// Called before a probe: watches the folder the archive file would lie in, so that a file made
// between the probe and the verdict is still seen. Returns a ticket for CheckAbsence, -1 when
// the folder cannot be watched.
int ArchiveProbe_WatchFolderOf(const wchar_t *archivePath);
// The probe: true when nothing is at the archive's path, which is then remembered as absent
// (with a ticket of a watched folder).
bool ArchiveProbe_CheckAbsence(const wchar_t *archivePath, int ticket);

}  // namespace Nimbal
