// Look-ups over the model's lists and the retry of pending logical volumes. The LVM manager owns
// the model and calls these under its lock; they are free functions so they can be used (and
// tested) without it.
#pragma once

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

// Tries every pending logical volume of the configuration against its group: each that becomes
// usable leaves PendingLogicalVolumes (the others keep their order). Always 1. This is the body
// of the manager's ActiveLogicalVolumes.
int ActiveLogicalVolumes(_LVM_CONFIGURATION* configuration);

}  // namespace LVM_META
