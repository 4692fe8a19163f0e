/*
 * Name and identifier filters over slots of a group's record lists, a first-match search built on
 * them, and a pass that removes pending logical volumes once they become active. Each filter
 * answers 1 or 0 for one slot and treats a null slot or a null record as no match. FindFirst hands
 * the filter the address of each list element in order and stops at the first 1.
 * ActiveLogicalVolumes edits the configuration's pending list in place.
 */
#include "LVMModelFilters.h"

namespace LVM_META {

int FilterLogicalVolumeByName(_LVM_LOGICAL_VOLUME* const* slot, const CString16& name)
{
    if (slot == nullptr || *slot == nullptr)
        return 0;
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
    for (size_t i = 0; i < list.size(); ++i) {
        // The filter gets the slot's address rather than the record, so it can see a null entry
        // and refuse it.
        if (filter(&list[i], name))
            return list[i];
    }
    return nullptr;
}

}  // namespace

_LVM_LOGICAL_VOLUME* FindLogicalVolume(_LVM_VOLUME_GROUP* group, const CString16& name)
{
    return group ? FindFirst(group->LogicalVolumes, name, FilterLogicalVolumeByName) : nullptr;
}

_LVM_PHYSICAL_VOLUME* FindPhysicalVolume(_LVM_VOLUME_GROUP* group, const CString16& name)
{
    return group ? FindFirst(group->PhysicalVolumes, name, FilterPhysicalVolumeByName) : nullptr;
}

int ActiveLogicalVolumes(_LVM_CONFIGURATION* configuration)
{
    if (configuration == nullptr)
        return 1;
    std::vector<_LVM_LOGICAL_VOLUME*>& pending = configuration->PendingLogicalVolumes;
    size_t position = 0;
    // The index advances only when nothing was erased: after an erase at 2 of 5, the volume that
    // was at 3 now sits at 2 and is tried next.
    while (position < pending.size()) {
        _LVM_LOGICAL_VOLUME* volume = pending[position];
        if (volume != nullptr && volume->Active(&configuration->VolumeGroup) != 0)
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(position));
        else
            ++position;
    }
    return 1;
}

}  // namespace LVM_META
