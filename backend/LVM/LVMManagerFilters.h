// The LVM manager's look-ups over its model: one predicate per key, and the scan that applies one
// to a list. The manager owns the model and calls these under its lock; the metadata reader uses
// the by-name look-ups while it resolves a group.
#pragma once

#include <type_traits>
#include <vector>

#include "LVMConfiguration.h"
#include "LVMLogicalVolume.h"
#include "LVMPhysicalVolume.h"
#include "LVMVolumeGroup.h"
#include "String16.h"

namespace LVM_META {

// 1 when the record in the slot exists and its Name equals the text; changes nothing.
int FilterLogicalVolumeByName(_LVM_LOGICAL_VOLUME* const* slot, const CString16& name);
// 1 when the record in the slot exists and its name in the group's "physical_volumes" section
// (such as pv0) equals the text; changes nothing.
int FilterPhysicalVolumeByName(_LVM_PHYSICAL_VOLUME* const* slot, const CString16& name);
// 1 when the record in the slot exists and its IDText equals the text.
int FilterLogicalVolumeByID(_LVM_LOGICAL_VOLUME* const* slot, const CString16& idText);

// The first record of the group's list that the filter takes, or null.
_LVM_LOGICAL_VOLUME* FindLogicalVolume(_LVM_VOLUME_GROUP* group, const CString16& name);
_LVM_PHYSICAL_VOLUME* FindPhysicalVolume(_LVM_VOLUME_GROUP* group, const CString16& name);

// A physical volume's place: disk index, then partition index (0 for a whole disk). With Whole
// set, the place is the whole disk and the partition index is not looked at.
struct _PV_POSITION {
    UINT16 Disk;
    UINT16 Part;
    bool Whole = false;
};

// 1 when the record's partition has that disk and partition index (or, for a whole-disk key, lies
// on that disk from its first sector).
int FilterPhysicalVolumeByPosition(_LVM_PHYSICAL_VOLUME* const* slot, const _PV_POSITION& key);
// 1 when Index, HostDiskIndex, StartSector and LastSector all equal the key's.
int FilterPhysicalVolumeByPartition(_LVM_PHYSICAL_VOLUME* const* slot, const _PART_INFO& key);
// 1 when the record's UUID text equals the key.
int FilterPhysicalVolumeByID(_LVM_PHYSICAL_VOLUME* const* slot, const CString16& key);
int FilterPhysicalVolumeByObject(_LVM_PHYSICAL_VOLUME* const* slot, _LVM_PHYSICAL_VOLUME* const& key);
int FilterVolumeGroupByID(_LVM_CONFIGURATION* const* slot, const CString16& key);
int FilterVolumeGroupByName(_LVM_CONFIGURATION* const* slot, const CHAR16* const& key);
int FilterVolumeGroupByObject(_LVM_CONFIGURATION* const* slot, _LVM_CONFIGURATION* const& key);

// Tests the elements from the first on and stops at the first the filter takes: its position,
// with *out set to it; the list's size, with *out null, when none matches.
template <class T, class K>
size_t FilterVectorObject(std::vector<T*>& list, int (*filter)(T* const*, const K&), const std::type_identity_t<K>& key,
                          T** out)
{
    for (size_t i = 0; i < list.size(); ++i) {
        if (filter(&list[i], key)) {
            if (out)
                *out = list[i];
            return i;
        }
    }
    if (out)
        *out = nullptr;
    return list.size();
}

}  // namespace LVM_META
