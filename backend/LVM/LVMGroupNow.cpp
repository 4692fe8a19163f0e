// Reading a group's metadata again, from every disk the back end sees, as lvm2 will.
#include "LVM/LVMGroupNow.h"

#include <algorithm>

#include "LVM/LVMMetaData.h"
#include "LVM/LVMMetadataCopies.h"
#include "LVM/LVMModelLog.h"
#include "LVM/LVMPhysicalVolume.h"
#include "Launcher/ToolDevices.h"
#include "StorageDevice.h"

namespace LVM_META {

namespace {

// The group section of a text: the last section at its top, as the reader takes it.
const CInfNode* GroupSection(const CInfNode* tree)
{
    const CInfNode* found = nullptr;
    if (!tree)
        return found;
    for (const CInfNode* node = tree->GetFirstChild(); node; node = node->GetNext()) {
        if (node->HasSectionValue())
            found = node;
    }
    return found;
}

// The copy chosen so far among those offered.
struct Choice {
    CInfNode* Tree = nullptr;
    CString16 Text;
    UINT64 Number = 0;
    std::u16string Section;
    // Every copy offered, to find copies of the chosen number that differ from it.
    std::vector<std::pair<UINT64, std::u16string>> Offered;
};

// A copy of the group takes the chosen one's place when TakesPlace says so; the tree is the
// choice's or deleted.
void Offer(Choice& choice, CInfNode* tree, const CString16& text, UINT64 number, const std::u16string& section)
{
    choice.Offered.emplace_back(number, section);
    if (choice.Tree && !TakesPlace(number, section, choice.Number, choice.Section)) {
        delete tree;
        return;
    }
    delete choice.Tree;
    choice.Tree = tree;
    choice.Text = text;
    choice.Number = number;
    choice.Section = section;
}

// The record is one of the group's members.
bool ListsMember(const _LVM_VOLUME_GROUP& group, const _LVM_PHYSICAL_VOLUME& volume)
{
    return std::find(group.PhysicalVolumes.begin(), group.PhysicalVolumes.end(), &volume) !=
           group.PhysicalVolumes.end();
}

// A volume the model holds is at that place of the disk.
bool Known(const std::vector<_LVM_PHYSICAL_VOLUME*>& seen, int disk, UINT64 start)
{
    return std::any_of(seen.begin(), seen.end(), [&](const _LVM_PHYSICAL_VOLUME* volume) {
        return volume && (volume->HealthyStatus & 1) && volume->Partition.HostDiskIndex == disk &&
               volume->Partition.StartSector == start;
    });
}

// The label and current text at a place of a device, read now: false when there is no label, no
// text in use, or either cannot be read. The tree is the caller's.
bool ReadAfresh(IBlockDevice* device, UINT64 start, INT32 sectorSize, CLVMUUID& label, CString16& text,
                CInfNode** tree)
{
    *tree = nullptr;
    if (!device)
        return false;
    CLVMMetaData fresh(device, start);
    bool inUse = false;
    if (fresh.Initialize(sectorSize) != 0 || fresh.HasMetaDataInUse(inUse) != 0 || !inUse ||
        fresh.GetConfigTree(text, tree) != 0 || !*tree) {
        delete *tree;
        *tree = nullptr;
        return false;
    }
    fresh.GetVolumeID(label);
    return true;
}

}  // namespace

UINT64 TextSequenceNo(const CInfNode* tree)
{
    UINT64 found = 0;
    const CInfNode* section = GroupSection(tree);
    if (!section)
        return found;
    for (const CInfNode* key = section->GetValueFirstChild(); key; key = key->GetNext()) {
        if (IsKey(key, "seqno"))
            found = ReadNumber(*key->GetValueText());
    }
    return found;
}

void TextGroup(const CInfNode* tree, CString16& id, CString16& name)
{
    id.Clear();
    name.Clear();
    const CInfNode* section = GroupSection(tree);
    if (!section)
        return;
    name = section->GetName();
    for (const CInfNode* key = section->GetValueFirstChild(); key; key = key->GetNext()) {
        CLVMUUID read;
        if (IsKey(key, "id"))
            id = ReadID(*key->GetValueText(), read) && read.IsValid() ? read.ToString() : CString16();
    }
}

UINT32 ReadGroupText(_LVM_CONFIGURATION* configuration, CString16& text, CInfNode** tree, GroupFindings* found)
{
    *tree = nullptr;
    if (found)
        *found = GroupFindings{};
    UINT32 result = ORBK_ERR_INTERNAL;
    if (!configuration)
        return result;
    const _LVM_VOLUME_GROUP& group = configuration->VolumeGroup;
    Choice choice;
    // A member's device whose copy is another group's: lvm2 reads that group from it.
    auto take = [&](const CString16& device, const CString16& name) {
        if (found)
            found->Taken.push_back({device, name});
    };
    for (_LVM_PHYSICAL_VOLUME* volume : group.PhysicalVolumes) {
        // Every member's areas are asked now (the model shows which members hold copies): the
        // text of an area lvm2 has stopped writing is old.
        bool inUse = false;
        if (!volume)
            continue;
        volume->CopySequenceNo = 0;
        volume->CopySection.clear();
        volume->CopyAreasDiffer = false;
        if (!volume->LabelReader)
            continue;
        UINT32 asked = volume->FollowMetadataAreas(inUse);
        if (asked != 0 && !choice.Tree)
            result = asked;
        if (asked != 0 || !inUse)
            continue;
        CString16 own;
        CInfNode* read = nullptr;
        UINT32 answer = volume->LabelReader->GetConfigTree(own, &read);
        if (answer == 0 && read) {
            CString16 id, name;
            TextGroup(read, id, name);
            if (!(id == group.IDText)) {
                take(DeviceOrID(*volume), name);
                delete read;
                continue;
            }
            // Members may hold copies of different ages (one whose last write failed, or restored
            // from an image), or differing copies of one age: discovery chooses by the same rule.
            const UINT64 number = TextSequenceNo(read);
            // Kept as the model keeps the group's number.
            volume->CopySequenceNo = static_cast<UINT32>(number);
            volume->CopySection = CopySection(read);
            volume->CopyAreasDiffer = volume->LabelReader->AreasDiffer();
            Offer(choice, read, own, number, volume->CopySection);
            result = 0;
            continue;
        }
        delete read;
        // An empty area is no answer: the next member is asked.
        if (answer != 0 && !choice.Tree)
            result = answer;
    }
    // The disks outside the model's member list: free volumes, other groups' members, devices of
    // members that the model holds without one, and places where no volume was found when the
    // model was read. Each is read afresh as it is now, and nothing of their own records changes;
    // one that cannot be read is no copy, as for lvm2.
    auto offerOutside = [&](IBlockDevice* device, UINT64 start, INT32 sectorSize, const _LVM_PHYSICAL_VOLUME* record) {
        CLVMUUID label;
        CString16 own;
        CInfNode* read = nullptr;
        if (!ReadAfresh(device, start, sectorSize, label, own, &read))
            return;
        CString16 id, name;
        TextGroup(read, id, name);
        if (id == group.IDText) {
            Offer(choice, read, own, TextSequenceNo(read), CopySection(read));
            result = 0;
            return;
        }
        // A member's device: its copy is another group's now. Named by the record read, or by the
        // member's id for a place no record has.
        for (const _LVM_PHYSICAL_VOLUME* member : group.PhysicalVolumes) {
            if (member && member->ID == label && (!record || record->ID == label))
                take(record ? DeviceOrID(*record) : member->IDText, name);
        }
        delete read;
    };
    if (configuration->Seen) {
        for (const _LVM_PHYSICAL_VOLUME* volume : *configuration->Seen) {
            if (!volume || !volume->LabelReader || !(volume->HealthyStatus & 1) || ListsMember(group, *volume))
                continue;
            const CLVMMetaData* held = volume->LabelReader;
            offerOutside(held->GetDevice(), held->GetStartSector(), held->GetSectorSize(), volume);
        }
        for (int disk : HeldDisks()) {
            IBlockDevice* device = HeldDisk(disk);
            if (!device)
                continue;
            IBlockDevice::_DEVICE_PROFILE profile{};
            device->GetProfile(&profile);
            std::vector<std::pair<UINT64, UINT32>> places{{0, profile.BytesPerSector}};
            for (const _PART_INFO& record : PartitionRecords(disk)) {
                const UINT8 type = record.Type.MBR.FileSystemFlag;
                if (!(record.IsMBR && (type == 0xEE || type == 0x0F || type == 0x05)) && record.StartSector > 0)
                    places.emplace_back(record.StartSector, record.BytesPerSector);
            }
            for (const auto& [start, sectorSize] : places) {
                if (!Known(*configuration->Seen, disk, start))
                    offerOutside(device, start, static_cast<INT32>(sectorSize), nullptr);
            }
            device->Release();
        }
    }
    if (choice.Tree) {
        if (found) {
            for (const auto& [number, section] : choice.Offered)
                found->Differs = found->Differs || (number == choice.Number && section != choice.Section);
        }
        *tree = choice.Tree;
        text = choice.Text;
        result = 0;
    }
    return result;
}

UINT32 ReadGroupNow(_LVM_CONFIGURATION* configuration, ReadingPtr& reading, CString16& text, bool* notGroup,
                    GroupFindings* found)
{
    reading.reset();
    if (notGroup)
        *notGroup = false;
    CInfNode* read = nullptr;
    UINT32 result = ReadGroupText(configuration, text, &read, found);
    if (result != 0)
        return result;
    std::unique_ptr<CInfNode> tree(read);
    ReadingPtr fresh(new _LVM_CONFIGURATION(), DiscardReading);
    if (!tree->GetFirstChild() || fresh->DispatchSetting(tree->GetFirstChild()) == 0) {
        if (notGroup)
            *notGroup = true;
        if (found) {
            found->Stopped = fresh->ReadStopped;
            found->StoppedKey = fresh->StoppedKey;
            found->StoppedWord = fresh->StoppedWord;
        }
        return ORBK_ERR_INTERNAL;
    }
    fresh->Section = CopySection(tree.get());
    reading = std::move(fresh);
    return 0;
}

}  // namespace LVM_META
