/*
 * Predicates that test one slot of a list of model records against a key and return 1 or 0, and
 * the look-ups that run a predicate over a group's list and return the first match. Most filters
 * read the slot and its record only after checking both for null, so a hole counts as no match.
 * The by-object filters compare pointers instead.
 */
#include "LVMManagerFilters.h"

namespace LVM_META {

int FilterLogicalVolumeByName(_LVM_LOGICAL_VOLUME* const* slot, const CString16& name)
{
    if (slot == nullptr || *slot == nullptr)
        return 0;
    // Compare gives 0 only on equal text; any other result, negative or positive, becomes 0 here.
    return (*slot)->Name.Compare(name) == 0 ? 1 : 0;
}

int FilterPhysicalVolumeByName(_LVM_PHYSICAL_VOLUME* const* slot, const CString16& name)
{
    if (slot == nullptr || *slot == nullptr)
        return 0;
    return (*slot)->Name.Compare(name) == 0 ? 1 : 0;
}

int FilterLogicalVolumeByID(_LVM_LOGICAL_VOLUME* const* slot, const CString16& idText)
{
    if (slot == nullptr || *slot == nullptr)
        return 0;
    return (*slot)->IDText.Compare(idText) == 0 ? 1 : 0;
}

namespace {

// The first record of a list that the filter takes.
template <typename T>
T* FindFirst(std::vector<T*>& list, const CString16& name, int (*filter)(T* const*, const CString16&))
{
    // The scan runs from index 0, so with duplicate names the earliest entry wins; an empty list
    // gives null.
    for (size_t i = 0; i < list.size(); ++i) {
        if (filter(&list[i], name))
            return list[i];
    }
    return nullptr;
}

}  // namespace

_LVM_LOGICAL_VOLUME* FindLogicalVolume(_LVM_VOLUME_GROUP* group, const CString16& name)
{
    // A null group gives null and is never scanned.
    return group ? FindFirst(group->LogicalVolumes, name, FilterLogicalVolumeByName) : nullptr;
}

_LVM_PHYSICAL_VOLUME* FindPhysicalVolume(_LVM_VOLUME_GROUP* group, const CString16& name)
{
    return group ? FindFirst(group->PhysicalVolumes, name, FilterPhysicalVolumeByName) : nullptr;
}

int FilterPhysicalVolumeByPosition(_LVM_PHYSICAL_VOLUME* const* slot, const _PV_POSITION& key)
{
    if (slot == nullptr || *slot == nullptr)
        return 0;
    const _PART_INFO& where = (*slot)->Partition;
    if (where.HostDiskIndex != key.Disk)
        return 0;
    // With Whole set, only a partition on that disk starting at sector 0 matches, whatever its
    // Index. For example, key {Disk 2, Part 5, Whole} matches a record on disk 2 at StartSector 0
    // with Index 1.
    return (key.Whole ? where.StartSector == 0 : where.Index == key.Part) ? 1 : 0;
}

int FilterPhysicalVolumeByPartition(_LVM_PHYSICAL_VOLUME* const* slot, const _PART_INFO& key)
{
    if (slot == nullptr || *slot == nullptr)
        return 0;
    const _PART_INFO& where = (*slot)->Partition;
    // Two records with the same Index on the same disk but a different sector range do not match.
    return where.Index == key.Index && where.HostDiskIndex == key.HostDiskIndex &&
                   where.StartSector == key.StartSector && where.LastSector == key.LastSector
               ? 1
               : 0;
}

int FilterPhysicalVolumeByID(_LVM_PHYSICAL_VOLUME* const* slot, const CString16& key)
{
    if (slot == nullptr || *slot == nullptr)
        return 0;
    return (*slot)->IDText.Compare(key) == 0 ? 1 : 0;
}

int FilterPhysicalVolumeByObject(_LVM_PHYSICAL_VOLUME* const* slot, _LVM_PHYSICAL_VOLUME* const& key)
{
    // Only the pointers are compared, so a null key matches a null entry.
    return slot != nullptr && *slot == key ? 1 : 0;
}

int FilterVolumeGroupByID(_LVM_CONFIGURATION* const* slot, const CString16& key)
{
    if (slot == nullptr || *slot == nullptr)
        return 0;
    return (*slot)->VolumeGroup.IDText.Compare(key) == 0 ? 1 : 0;
}

int FilterVolumeGroupByName(_LVM_CONFIGURATION* const* slot, const CHAR16* const& key)
{
    // A null key text is no match, so no string is built from it.
    if (slot == nullptr || *slot == nullptr || key == nullptr)
        return 0;
    return (*slot)->VolumeGroup.Name.Compare(CString16(key)) == 0 ? 1 : 0;
}

int FilterVolumeGroupByObject(_LVM_CONFIGURATION* const* slot, _LVM_CONFIGURATION* const& key)
{
    return slot != nullptr && *slot == key ? 1 : 0;
}

}  // namespace LVM_META
