// What the archive directory layer has learnt from its archive probes: archive files found
// damaged, refused for the rest of the run, and archive files found absent.
//
// An absence is counted in uses: it is believed for the next ArchiveProbeBelievedUses uses after
// the probe that found it, and the use after them probes again. What an open asks the system
// therefore depends only on the opens before it, never on a clock or on a thread of the layer's
// own: a loader's burst asks once per candidate archive whatever its pace, and an archive made
// during the run is found within that many uses of its path.
//
// Every call runs under the archive directory layer's lock.
#pragma once

#include <cstdint>

namespace Nimbal {

constexpr uint32_t ArchiveProbeBelievedUses = 256;

enum ARCHIVE_PROBE_VERDICT {
    ARCHIVE_PROBE_UNKNOWN = 0,  // also an absence whose believed uses are spent: probe again
    ARCHIVE_PROBE_REFUSED = 1,
    ARCHIVE_PROBE_ABSENT = 2,
};

// Names one remembered verdict, so that a walk following an earlier walk's folders can use it
// without looking its path up; a mark outlives its verdict harmlessly.
struct ARCHIVE_PROBE_MARK {
    int Index;  // -1: none
    uint32_t Serial;
};

void ArchiveProbe_ForgetAll();
// What is known of the archive file at the path, a use of an absence; *mark names the verdict
// (none for UNKNOWN).
ARCHIVE_PROBE_VERDICT ArchiveProbe_Verdict(const wchar_t *archivePath, ARCHIVE_PROBE_MARK *mark);
// A use of the absence the mark names: true while it is believed.
bool ArchiveProbe_UseMark(ARCHIVE_PROBE_MARK mark);
void ArchiveProbe_RememberRefusal(const wchar_t *archivePath, ARCHIVE_PROBE_MARK *mark);
// After a probe found nothing at the path: believed from now for its next uses; *mark names
// none when there is no room to keep it.
void ArchiveProbe_RememberAbsence(const wchar_t *archivePath, ARCHIVE_PROBE_MARK *mark);
// Forgets an absence (an archive of that path was opened after all).
void ArchiveProbe_ForgetAbsence(const wchar_t *archivePath);

}  // namespace Nimbal
