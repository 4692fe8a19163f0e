// Reading a group's metadata again from its members' disks.
#include "LVM/LVMGroupNow.h"

#include "LVM/LVMMetaData.h"
#include "LVM/LVMMetadataCopies.h"
#include "LVM/LVMModelLog.h"
#include "LVM/LVMPhysicalVolume.h"

namespace LVM_META {

UINT64 TextSequenceNo(const CInfNode* tree)
{
    UINT64 found = 0;
    if (!tree)
        return found;
    // The group is the section at the top of a metadata text; where a text holds more than one, the
    // reader takes the last, and so does this.
    for (const CInfNode* node = tree->GetFirstChild(); node; node = node->GetNext()) {
        if (!node->HasSectionValue())
            continue;
        found = 0;
        for (const CInfNode* key = node->GetValueFirstChild(); key; key = key->GetNext()) {
            if (IsKey(key, "seqno"))
                found = ReadNumber(*key->GetValueText());
        }
    }
    return found;
}

UINT32 ReadGroupText(_LVM_CONFIGURATION* configuration, CString16& text, CInfNode** tree)
{
    *tree = nullptr;
    UINT32 result = ORBK_ERR_INTERNAL;
    if (!configuration)
        return result;
    UINT64 newest = 0;
    std::u16string chosen;
    for (_LVM_PHYSICAL_VOLUME* volume : configuration->VolumeGroup.PhysicalVolumes) {
        // Every member's areas are asked now (the model shows which members hold copies): the
        // text of an area lvm2 has stopped writing is old.
        bool inUse = false;
        if (!volume)
            continue;
        volume->CopySequenceNo = 0;
        volume->CopySection.clear();
        if (!volume->LabelReader)
            continue;
        UINT32 asked = volume->FollowMetadataAreas(inUse);
        if (asked != 0 && !*tree)
            result = asked;
        if (asked != 0 || !inUse)
            continue;
        CString16 own;
        CInfNode* read = nullptr;
        UINT32 answer = volume->LabelReader->GetConfigTree(own, &read);
        if (answer == 0 && read) {
            // Members may hold copies of different ages (one whose last write failed, or restored
            // from an image), or differing copies of one age: discovery chooses by the same rule.
            const UINT64 number = TextSequenceNo(read);
            // Kept as the model keeps the group's number.
            volume->CopySequenceNo = static_cast<UINT32>(number);
            volume->CopySection = CopySection(read);
            if (!*tree || TakesPlace(number, volume->CopySection, newest, chosen)) {
                delete *tree;
                *tree = read;
                text = own;
                newest = number;
                chosen = volume->CopySection;
                result = 0;
            } else {
                delete read;
            }
            continue;
        }
        delete read;
        // An empty area is no answer: the next member is asked.
        if (answer != 0 && !*tree)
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
    fresh->Section = CopySection(tree.get());
    reading = std::move(fresh);
    return 0;
}

}  // namespace LVM_META
