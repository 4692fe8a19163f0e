// A physical volume whose label two devices carry (a copy of its disk, attached beside it):
// discovery keeps the device found first and marks both. lvm2 uses one of them by rules of its own
// and changes no group with them, so no tool runs on such a volume's group or on either device. A
// reload alone mends nothing: every line says to detach one of the copies first.
#pragma once

#include "String16.h"
#include "Types.h"

namespace LVM_META {
struct _LVM_CONFIGURATION;
struct _LVM_PHYSICAL_VOLUME;
}

namespace DuplicateVolumes {

// A group one of whose members is on two devices: 87 with reason set, else 0.
UINT32 CheckGroup(const LVM_META::_LVM_CONFIGURATION& group, CString16& reason);
// The model's volume a tool is to be given (none: 0): 87 with reason set when it is on two
// devices, else 0.
UINT32 CheckVolume(const LVM_META::_LVM_PHYSICAL_VOLUME* volume, CString16& reason);
// Why nothing runs on the copy's place (marked LVM_REFUSED_DUPLICATE), as the refusal of a
// refused place words it (after "No device for the place ...: ").
CString16 PlaceWhy();

}  // namespace DuplicateVolumes
