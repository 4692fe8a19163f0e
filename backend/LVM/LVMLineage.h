// The sequence numbers a page may still act from: per group id, the number the model took from the
// disks as they were (discovery, a refresh, a reading after a change that was not all ours),
// followed only by the numbers our own tools wrote since, each read back whole. A request names
// the number its page showed; a number outside the list means the page did not see what the group
// holds now. Kept for the process, so that a restart of the back end (a page-data rebuild) that
// reads the same number keeps the list.
#pragma once

#include <vector>

#include "String16.h"
#include "Types.h"

namespace LVM_META {
namespace Lineage {

// Whether a page that showed the group at shown may act on it while the model holds it at now. A
// list that does not end at now (the model took another reading since) starts again at now. The
// page shows the low 16 bits, and only those are compared: 0 is a number like any other (a request
// that names none never gets here).
bool Accepts(const CString16& id, UINT32 now, UINT32 shown);

// Our own tools moved the group from the number the check before them found to the one read back.
void Own(const CString16& id, UINT32 from, UINT32 to);

// The model took the group as read (a change not all ours): older pages are refused from now on.
void Restart(const CString16& id, UINT32 now);

// The group held these volumes (ids) while the model stood at now: what a page that showed now
// showed of it. The first recording of a number stands; numbers that left the list are dropped.
void Record(const CString16& id, UINT32 now, const std::vector<CString16>& volumes);

// The volumes a page that showed the group at shown was shown: those recorded at the number of the
// list it matches. False when the list holds no such number or nothing was recorded for it.
bool VolumesAt(const CString16& id, UINT32 shown, std::vector<CString16>& volumes);

// The group is gone.
void Forget(const CString16& id);

// The highest number the group of this id has been seen with in this process, 0 when never; kept
// past Forget, so that a group restored from an older backup never takes a number a page showed.
UINT32 Highest(const CString16& id);

}  // namespace Lineage
}  // namespace LVM_META
