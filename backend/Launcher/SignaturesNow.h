// SignaturesNow: the signatures a device holds right before a tool that labels it, which wipes
// every one it finds once it is told yes. They are listed by wipefs without writing (libblkid, the
// reading lvm2 wipes by) and named as the page names file systems, so that yes is given only for
// the very file system the page showed there.
#pragma once

#include "Launcher/PlaceNow.h"
#include "String16.h"
#include "Types.h"

namespace SignaturesNow {

// The device (whole: a disk rather than a partition) against what the page named there (PART_FS_*
// or SHOWN_*, 0 for none), with the place as the back end's readers show it now: 0 with wipe set
// when the device holds exactly that and nothing else (an empty GPT: its protective MBR and primary
// header, and the backup header where one lies at the disk's end; or, while the readers take it
// from its backup, its protective MBR and that backup), and clear when it holds no signature
// (nothing to wipe); otherwise 87 with the reason logged and kept: a kind the page never names at
// such a place (xfs, swap; a table on a partition), named as wipefs lists it with what lets the
// place be used (a command that, typed as printed, does it); an md member, which lvm2 never
// labels; beside a place the readers show as the page did, what the listing holds there and what
// lets the place be used; else what it holds now that the page did not show.
UINT32 Check(const CString16& device, bool whole, UINT32 named, const PlaceNow::Place& now, bool& wipe);
// The same judgement with the reason given back rather than logged and kept (empty where the
// signatures cannot be judged for want of a path).
UINT32 Judge(const CString16& device, bool whole, UINT32 named, const PlaceNow::Place& now, bool& wipe,
             CString16& reason);

}  // namespace SignaturesNow
