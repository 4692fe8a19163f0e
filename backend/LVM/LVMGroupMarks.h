// Groups shown but left alone: a name the page's records cannot hold, a group of another host, an
// exported group. lvm2 reads each; the page names the mark and nothing is run on the group.
#pragma once

#include "LVMConfiguration.h"

namespace LVM_META {

// The longest name the page's name records hold.
constexpr int kShownNameUnits = 123;

// A group whose name is longer than the records hold keeps it in LongName and is named by its id
// (never by a cut name, which may be another group's).
void NameByIDWhenLong(_LVM_VOLUME_GROUP& group);

// The group's VG_HEALTH_LONG_NAME, VG_HEALTH_FOREIGN and VG_HEALTH_EXPORTED bits (0 when none).
UINT32 GroupMarks(const _LVM_CONFIGURATION& configuration);

// 87 with the line of the group's mark in reason, or 0 for a group without one.
UINT32 CheckGroupMarks(const _LVM_CONFIGURATION& configuration, CString16& reason);

}  // namespace LVM_META
