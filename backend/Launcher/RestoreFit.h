// A restore writes a backup's metadata onto its members' devices as they are now. lvm2, told to
// go on regardless, takes a member whose backup says more than its device holds, and the extents
// past the device's end then land on whatever follows it. So every member's size and data area, as
// the backup records them, must fit the device the tool is given: its entry in the table and the
// device the kernel has for it.
#pragma once

#include "String16.h"
#include "Types.h"

namespace LVM_META {
struct _LVM_CONFIGURATION;
struct _LVM_PHYSICAL_VOLUME;
}  // namespace LVM_META

namespace RestoreFit {

// The bytes a member takes as the backup records it: the larger of its device size and the end of
// its last extent (the metadata counts 512-byte units); ~0 when that does not fit 64 bits.
UINT64 RecordedBytes(const LVM_META::_LVM_PHYSICAL_VOLUME& recorded, UINT64 sectorsPerExtent);

// The backup's record of a member against the bytes its device holds: 0 when it fits; else 87 with
// reason naming the member, both sizes and the device.
UINT32 Fits(const LVM_META::_LVM_PHYSICAL_VOLUME& recorded, UINT64 sectorsPerExtent, UINT64 deviceBytes,
            const CString16& device, CString16& reason);

// For the device the check before tools gave for a member of the model (volume): the smaller of
// its record's size (which that check has just found in the table as the disk holds it) and the
// size of the device now, against the backup's record of the member. 0, or 87 refused with the
// reason kept for the page.
UINT32 Check(const LVM_META::_LVM_CONFIGURATION& backup, const LVM_META::_LVM_PHYSICAL_VOLUME& volume,
             const CString16& device);

}  // namespace RestoreFit
