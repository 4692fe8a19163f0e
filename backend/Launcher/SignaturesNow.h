// SignaturesNow: the signatures a device holds right before a tool that labels it, which wipes
// every one it finds once it is told yes. They are listed by wipefs without writing (libblkid, the
// reading lvm2 wipes by) and named as the page names file systems, so that yes is given only for
// the very file system the page showed there.
#pragma once

#include "String16.h"
#include "Types.h"

namespace SignaturesNow {

// The device against what the page named there (PART_FS_* or SHOWN_*, 0 for none): 0 with wipe
// set when the device holds exactly that and nothing else (an empty GPT: its protective MBR and
// both headers), and clear when it holds no signature (nothing to wipe); otherwise 87 with the
// reason (what it holds now, or that it is an md member, which lvm2 never labels) logged and kept.
UINT32 Check(const CString16& device, UINT32 named, bool& wipe);

}  // namespace SignaturesNow
