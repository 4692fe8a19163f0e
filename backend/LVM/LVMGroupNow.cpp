// Reading a group's metadata again from its members' disks.
#include "LVM/LVMGroupNow.h"

#include "LVM/LVMMetaData.h"
#include "LVM/LVMPhysicalVolume.h"

namespace LVM_META {

UINT32 ReadGroupText(_LVM_CONFIGURATION* configuration, CString16& text, CInfNode** tree)
{
    *tree = nullptr;
    UINT32 result = ORBK_ERR_INTERNAL;
    if (!configuration)
        return result;
    for (_LVM_PHYSICAL_VOLUME* volume : configuration->VolumeGroup.PhysicalVolumes) {
        // Every member's areas are asked now (the model shows which members hold copies): the
        // text of an area lvm2 has stopped writing is old.
        bool inUse = false;
        if (!volume || !volume->LabelReader)
            continue;
        UINT32 asked = volume->FollowMetadataAreas(inUse);
        if (*tree)
            continue;
        if (asked != 0)
            result = asked;
        if (asked != 0 || !inUse)
            continue;
        CInfNode* read = nullptr;
        UINT32 answer = volume->LabelReader->GetConfigTree(text, &read);
        if (answer == 0 && read) {
            *tree = read;
            result = 0;
            continue;
        }
        delete read;
        // An empty area is no answer: the next member is asked.
        if (answer != 0)
            result = answer;
    }
    return result;
}

UINT32 ReadGroupNow(_LVM_CONFIGURATION* configuration, ReadingPtr& reading, CString16& text, bool* notGroup)
{
    reading.reset();
    if (notGroup)
        *notGroup = false;
    CInfNode* read = nullptr;
    UINT32 result = ReadGroupText(configuration, text, &read);
    if (result != 0)
        return result;
    std::unique_ptr<CInfNode> tree(read);
    ReadingPtr fresh(new _LVM_CONFIGURATION(), DiscardReading);
    if (!tree->GetFirstChild() || fresh->DispatchSetting(tree->GetFirstChild()) == 0) {
        if (notGroup)
            *notGroup = true;
        return ORBK_ERR_INTERNAL;
    }
    reading = std::move(fresh);
    return 0;
}

}  // namespace LVM_META
