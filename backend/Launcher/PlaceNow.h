// PlaceNow: a place for a new physical volume as the back end's own readers show it right before
// the tool, read from the device itself: what the page names there and whether it offers the place.
// A check that refuses the tool compares it with what the request carries: only where the two
// differ is the place other than the page showed it, and only there does the line say "now" and to
// reload; elsewhere a reload would show the same, and the line names what the check found.
#pragma once

#include "String16.h"
#include "Types.h"

namespace PlaceNow {

struct Place {
    bool Read = false;     // the device could be opened and sized
    // The page offers it: no label it reads there; on a whole disk, no entry in its tables, no LUKS header.
    bool Offered = false;
    UINT32 Kind = 0;       // what the page names there: PART_FS_* or SHOWN_*, 0 for nothing
    // An empty GPT taken from its backup header, the primary failing its checks.
    bool GPTFromBackup = false;
    // An LVM label in the device's first sectors: shown as a physical volume, never offered, where
    // the back end reads one (a partition, a whole disk without a table); under a table, not shown.
    bool Labelled = false;
    UINT32 SectorSize = 0;
    UINT64 Bytes = 0;

    // Whether the page, loaded now, would offer the place naming `named` there.
    bool Shows(UINT32 named) const { return Read && Offered && Kind == named; }
};

// The device of a whole disk or a partition, as the disk and partition managers read it at attach.
Place Read(const CString16& device, bool whole);

}  // namespace PlaceNow
