// Model upkeep after a tool run: the group's metadata is read again from its disks, never from the
// tool's output, and the model records and nodes are brought into line with it.
#include <memory>
#include <vector>

#include "LVMManager.h"
#include "LVMLineage.h"
#include "LVMManagerReading.h"
#include "LVMNodes.h"
#include "Launcher/ToolCommits.h"
#include "Log.h"
#include "ObjectService.h"
#include "ToolMessage.h"

using namespace LVM_META;

namespace {

const char s_szCmd[] = "Cmd";
const char s_szImplement[] = "Implement";

// A hostile text may make volumes use each other in a ring: the walk never visits one twice.
int UpdateTree(CLVMManagerRAW* manager, _LVM_CONFIGURATION* reading, _LVM_CONFIGURATION* model,
               _LVM_LOGICAL_VOLUME* volume, std::vector<_LVM_LOGICAL_VOLUME*>& visited)
{
    // A null volume, or one already walked, counts as success. A cycle, or a sub-volume shared by
    // two parents, therefore ends that branch without failing the walk.
    if (!volume || Contains(visited, volume))
        return 1;
    visited.push_back(volume);
    int result = 1;
    _LVM_LOGICAL_VOLUME* newer = nullptr;
    // The newer record is paired by IDText, not by name, so a renamed volume still finds its
    // reading.
    FilterVectorObject(reading->VolumeGroup.LogicalVolumes, FilterLogicalVolumeByID, volume->IDText, &newer);
    if (newer) {
        // Whether the volume is active in the system is no part of the metadata.
        UINT32 active = volume->Status & LV_STATUS_SYSTEM_ACTIVE;
        // A failed Update makes the result 0, but the walk still goes on to the sub-volumes.
        if (volume->Update(model, reading, newer) == 0) {
            LogUnhandled(s_szImplement, 6031);
            result = 0;
        }
        // The system-active bit saved before Update is ORed back, so it survives whatever Update
        // writes to Status.
        volume->Status |= active;
    }
    // A volume with no segments, or with a striped first segment, has no sub-volumes to walk. Only
    // its own update result is returned.
    if (volume->Segments.empty() || volume->Segments[0].Type == SEG_STRIPED)
        return result;
    // Only the first segment's links are followed. More segments are logged and left unwalked.
    if (volume->Segments.size() > 1)
        LogAssert(s_szImplement, 6057);
    // The first segment's sub-volumes, as its links name them.
    std::vector<_LVM_LOGICAL_VOLUME*> subVolumes;
    for (_PROBLEM_LIST* used : volume->Segments[0].Depends) {
        if (used && used->ObjectType == OBJECT_LOGICAL_VOLUME)
            subVolumes.push_back(static_cast<_LVM_LOGICAL_VOLUME*>(used));
    }
    // Every sub-volume shares the same visited list. A failure in one makes the result 0, while
    // the others are still updated.
    for (_LVM_LOGICAL_VOLUME* sub : subVolumes) {
        if (UpdateTree(manager, reading, model, sub, visited) == 0)
            result = 0;
    }
    return result;
}

}  // namespace

UINT32 LVM_META::ReadGroupAgain(CLVMManagerRAW&, _LVM_CONFIGURATION* configuration, ReadingPtr& reading,
                                int failLine)
{
    CString16 text;
    bool notGroup = false;
    // The value returned is ReadGroupNow's result whatever notGroup says. failLine reaches the log
    // only when notGroup is set.
    UINT32 result = ReadGroupNow(configuration, reading, text, &notGroup);
    if (notGroup) {
        CString16 line;
        line.Format(u"Detect config fail for %s.\r\n", static_cast<CHAR16*>(text));
        LogWrite(LOG_TAG_INFO, 0, &line);
        LogUnhandled(s_szCmd, failLine);
    }
    return result;
}

void CLVMManagerRAW::UpdateVolumeGroup(_LVM_CONFIGURATION* model, _LVM_CONFIGURATION* reading)
{
    if (!model || !reading)
        return;
    _LVM_VOLUME_GROUP& group = model->VolumeGroup;
    const _LVM_VOLUME_GROUP& newer = reading->VolumeGroup;
    // The health word is the model's own; every value of the group's section follows the disk.
    UINT32 health = group.HealthyStatus;
    // The base _VOLUME_GROUP part is copied from the reading, and then the saved health word is
    // put back over whatever that copy wrote.
    static_cast<_VOLUME_GROUP&>(group) = static_cast<const _VOLUME_GROUP&>(newer);
    group.HealthyStatus = health;
    group.SettingMask = newer.SettingMask;
    group.BytesPerExtent = newer.BytesPerExtent;
    group.IDText = newer.IDText;
    // The configuration-level fields follow the reading too. NoteOwnChange records the model's
    // SequenceNo and Section, so it must come after this call to see the disk's values.
    model->Section = reading->Section;
    model->Contents = reading->Contents;
    model->Description = reading->Description;
    model->CreateTime = reading->CreateTime;
    model->Creator = reading->Creator;
    model->CreatorSystemID = reading->CreatorSystemID;
    model->Version = reading->Version;
    model->SettingMask = reading->SettingMask;
}

int CLVMManagerRAW::UpdateLogicalVolumeTree(_LVM_CONFIGURATION* reading, _LVM_CONFIGURATION* model,
                                            _LVM_LOGICAL_VOLUME* volume)
{
    // A missing configuration gives 0, the same value as a failed update. Each call starts with an
    // empty visited list.
    if (!reading || !model)
        return 0;
    std::vector<_LVM_LOGICAL_VOLUME*> visited;
    return UpdateTree(this, reading, model, volume, visited);
}

UINT32 CLVMManagerRAW::RegisterAddedPV(_LVM_CONFIGURATION* configuration, _LVM_PHYSICAL_VOLUME* volume)
{
    // A volume already attached to a configuration is logged but still added; only a null argument
    // stops the call.
    if (!configuration || !volume || volume->Configuration) {
        LogAssert(s_szCmd, 1206);
        if (!configuration || !volume)
            return ORBK_ERR_INVALID_PARAMETER;
    }
    // The member is appended and linked back before its node is published, and the call returns
    // the publishing's result.
    configuration->VolumeGroup.PhysicalVolumes.push_back(volume);
    volume->Configuration = configuration;
    return PublishMemberNode(configuration, volume);
}

UINT32 CLVMManagerRAW::UnregisterRemovedPV(_LVM_CONFIGURATION* configuration, _LVM_PHYSICAL_VOLUME* volume)
{
    if (!configuration || !volume || !volume->Configuration) {
        LogAssert(s_szCmd, 1221);
        if (!configuration || !volume)
            return ORBK_ERR_INVALID_PARAMETER;
    }
    std::vector<_LVM_PHYSICAL_VOLUME*>& members = configuration->VolumeGroup.PhysicalVolumes;
    // The first member whose ID equals the volume's is the one taken. Its Name is emptied and it
    // leaves the list. The argument's Configuration is cleared and its node released.
    for (size_t i = 0; i < members.size(); ++i) {
        _LVM_PHYSICAL_VOLUME* member = members[i];
        if (!member || member->ID != volume->ID)
            continue;
        member->Name = CString16(u"");
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
        volume->Configuration = nullptr;
        return ReleaseMemberNode(configuration->VolumeGroup.Name, volume);
    }
    // When no member has that ID, nothing changes and NOT_FOUND is returned.
    return ORBK_ERR_NOT_FOUND;
}

UINT32 CLVMManagerRAW::DetectNewCreatedVolumeGroup(std::vector<CString16>& ids, const CHAR16* name)
{
    // The first pass fails at the first unknown id. Records found before that id have already had
    // bit 0 of HealthyStatus cleared.
    for (const CString16& id : ids) {
        _LVM_PHYSICAL_VOLUME* volume = nullptr;
        FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByID, id, &volume);
        if (!volume) {
            LogUnhandled(s_szCmd, 1079);
            return ORBK_ERR_INTERNAL;
        }
        volume->HealthyStatus &= ~1u;
    }
    // A member without a device (missing, or on a disk the server does not hold) is read from the
    // others' metadata, as discovery reads it; at least one member must have a device.
    bool read = false;
    // The second pass looks each id up again. Members with no label reader are skipped and left to
    // the others' metadata.
    for (const CString16& id : ids) {
        _LVM_PHYSICAL_VOLUME* volume = nullptr;
        FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByID, id, &volume);
        if (!volume)
            return ORBK_ERR_INTERNAL;
        if (!volume->LabelReader)
            continue;
        read = true;
        // The member's place is copied field by field into a local _PART_INFO that goes to
        // InsertPhysicalVolume.
        _PART_INFO where;
        where.StartSector = volume->Partition.StartSector;
        where.LastSector = volume->Partition.LastSector;
        where.Index = volume->Partition.Index;
        where.HostDiskIndex = volume->Partition.HostDiskIndex;
        where.BytesPerSector = volume->Partition.BytesPerSector;
        // A fresh reader on the same device: the record keeps its own until discovery replaces it.
        CLVMMetaData* reader =
            new CLVMMetaData(volume->LabelReader->GetDevice(), volume->LabelReader->GetStartSector());
        if (!reader)
            return ORBK_ERR_NO_MEMORY;
        // The reader is initialised with the member's sector size. On failure it is deleted here;
        // otherwise it is handed to InsertPhysicalVolume.
        UINT32 result = reader->Initialize(static_cast<INT32>(where.BytesPerSector));
        if (result != 0) {
            delete reader;
            return result;
        }
        // An insertion failure stops the loop at once, and members handled before it stay
        // inserted.
        result = InsertPhysicalVolume(reader, &where, name);
        if (result != 0)
            return result;
    }
    // If no member had a device, nothing was read and the call fails.
    if (!read)
        return ORBK_ERR_INTERNAL;
    // One the group no longer names stands for nothing.
    for (const CString16& id : ids)
        ForgetDevicelessVolume(id);
    return 0;
}

void CLVMManagerRAW::ForgetDevicelessVolume(const CString16& id)
{
    _LVM_PHYSICAL_VOLUME* volume = nullptr;
    // The position is used only when a record was found. Records that have a reader, or still
    // belong to a configuration, stay. A failed removal is only logged.
    const size_t position = FilterVectorObject(m_PhysicalVolumes, FilterPhysicalVolumeByID, id, &volume);
    if (volume && !volume->LabelReader && !volume->Configuration && RemovePhysicalVolume(position) != 0)
        LogAssert(s_szCmd, 1082);
}

UINT32 LVM_META::Rediscover(CLVMManagerRAW& manager, _LVM_CONFIGURATION* configuration, std::vector<CString16>& ids,
                            const CString16& name)
{
    std::vector<_LVM_CONFIGURATION*>& groups = manager.GetConfigurations();
    _LVM_CONFIGURATION* found = nullptr;
    // The group is found by pointer, unregistered, detected again from ids and then found again by
    // name. Its new record can therefore be a different object.
    size_t position = FilterVectorObject(groups, FilterVolumeGroupByObject, configuration, &found);
    KeptVolumeNodes kept;
    // The nodes are taken off the old records before UnregisterVolumeGroup runs, so they are held
    // in kept rather than left on the old group's records.
    if (found)
        KeepVolumeNodes(found, kept);
    UINT32 result = 0;
    if (found)
        result = manager.UnregisterVolumeGroup(position);
    else
        LogAssert(s_szCmd, 1441);
    // Detection runs only if unregistering succeeded.
    if (result == 0)
        result = manager.DetectNewCreatedVolumeGroup(ids, name);
    _LVM_CONFIGURATION* again = nullptr;
    // The lookup uses the given name, so after a rename the caller must pass the new one. Kept
    // nodes are settled even when detection failed, in which case again can be null.
    FilterVectorObject(groups, FilterVolumeGroupByName, static_cast<const CHAR16*>(name), &again);
    FollowVolumeNodes(again, kept);
    return result;
}

void LVM_META::KeepVolumeNodes(_LVM_CONFIGURATION* older, KeptVolumeNodes& kept)
{
    for (_LVM_LOGICAL_VOLUME* volume : older->VolumeGroup.LogicalVolumes) {
        if (volume && volume->VolumeNode) {
            // Each node moves into kept with its volume's IDText and is cleared on the record, so
            // every node is held in one place.
            kept.emplace_back(volume->IDText, volume->VolumeNode);
            volume->VolumeNode = nullptr;
        }
    }
}

void LVM_META::FollowVolumeNodes(_LVM_CONFIGURATION* newer, KeptVolumeNodes& kept)
{
    for (auto& [id, node] : kept) {
        _LVM_LOGICAL_VOLUME* volume = nullptr;
        if (newer)
            FilterVectorObject(newer->VolumeGroup.LogicalVolumes, FilterLogicalVolumeByID, id, &volume);
        // A node follows the new volume with the same IDText only when that volume has no node
        // yet; otherwise it is withdrawn, as it is when the group or the volume is gone. For
        // example, kept [(A,n1),(B,n2)] against a group holding only A: n1 follows A and n2
        // withdraws.
        if (volume && !volume->VolumeNode) {
            node->Follow(newer, volume);
            volume->VolumeNode = node;
        } else {
            node->Withdraw();
        }
    }
}

namespace {

// The group registered anew from the members the model has and those the reading names that the
// model knows (an extension that went through), under the reading's name.
UINT32 RegisterAgain(CLVMManagerRAW& manager, _LVM_CONFIGURATION* configuration, const _LVM_CONFIGURATION* reading,
                     CString16& name)
{
    // The ids start from the model's members. A reading's members are added only when the manager
    // knows them and they are not yet listed. For example, model [p1,p2] and reading [p2,p3], with
    // p3 known, give [p1,p2,p3]; an unknown p4 is left out.
    std::vector<CString16> ids = MemberIDs(configuration);
    name = configuration->VolumeGroup.Name;
    if (reading) {
        // name is an out value. With a reading it takes the reading's group name, so Rediscover
        // looks the group up under the name on disk.
        name = reading->VolumeGroup.Name;
        for (const CString16& id : MemberIDs(const_cast<_LVM_CONFIGURATION*>(reading))) {
            _LVM_PHYSICAL_VOLUME* known = nullptr;
            FilterVectorObject(manager.GetPhysicalVolumes(), FilterPhysicalVolumeByID, id, &known);
            if (known && !Contains(ids, id))
                ids.push_back(id);
        }
    }
    return Rediscover(manager, configuration, ids, name);
}

}  // namespace

RunStart LVM_META::StartRun(_LVM_CONFIGURATION* configuration)
{
    RunStart start;
    // Without a configuration, the group fields keep their defaults; OwnChange then rejects any
    // reading because start.ID is empty.
    start.Runs = CLVMLauncherShell::RunCount();
    const ToolCommits::Counts commits = ToolCommits::Now();
    start.Known = commits.Known;
    start.Unknown = commits.Unknown;
    if (configuration) {
        start.ID = configuration->VolumeGroup.IDText;
        start.Sequence = configuration->VolumeGroup.SequenceNo;
        start.Section = configuration->Section;
        start.Volumes = VolumeIDs(*configuration);
    }
    return start;
}

bool LVM_META::OwnChange(const RunStart& start, const _LVM_CONFIGURATION& reading, const CString16& added,
                         const std::vector<CString16>& removed)
{
    const ToolCommits::Counts commits = ToolCommits::Now();
    const _LVM_VOLUME_GROUP& group = reading.VolumeGroup;
    // The change counts as the manager's own only when: no unknown commit happened, the ID is the
    // same, and the sequence number rose by exactly the known commits. For example, Sequence 12 at
    // start, with Known going from 3 to 4, expects 13; 14 means another writer.
    if (commits.Unknown != start.Unknown || start.ID.Empty() || !(group.IDText == start.ID) ||
        group.SequenceNo != start.Sequence + (commits.Known - start.Known))
        return false;
    const std::vector<CString16> now = VolumeIDs(reading);
    // Every removed ID must be gone. Every ID from the start must still be there, unless it is
    // listed as removed.
    for (const CString16& id : removed) {
        if (Contains(now, id))
            return false;
    }
    for (const CString16& id : start.Volumes) {
        if (!Contains(now, id) && !Contains(removed, id))
            return false;
    }
    // At most one new volume may appear, and it must be the one named added. With added empty, any
    // new volume fails. With added set, the result is true only when that volume was found.
    bool addedFound = added.Empty();
    for (const _LVM_LOGICAL_VOLUME* volume : group.LogicalVolumes) {
        if (!volume || Contains(start.Volumes, volume->IDText))
            continue;
        if (added.Empty() || addedFound || !(volume->Name == added))
            return false;
        addedFound = true;
    }
    return addedFound;
}

UINT32 LVM_META::TakeOutsideChange(CLVMManagerRAW& manager, _LVM_CONFIGURATION* configuration,
                                   const _LVM_CONFIGURATION* reading)
{
    if (!configuration)
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 line;
    line.Format(u"Volume group %s changed outside while the tool ran: reload the page.",
                static_cast<CHAR16*>(configuration->VolumeGroup.Name));
    // The message is kept for the user and logged before the group is registered again. A failure
    // of RegisterAgain is logged and returned.
    KeepToolMessage(line);
    line += u"\r\n";
    LogWrite(LOG_TAG_INFO, 0, &line);
    CString16 name;
    // The reading may be null; RegisterAgain then uses the model's own name and members.
    UINT32 result = RegisterAgain(manager, configuration, reading, name);
    if (result != 0)
        LogAssert(s_szCmd, 1475);
    return result;
}

void LVM_META::NoteOwnChange(const RunStart& start, const _LVM_CONFIGURATION* configuration)
{
    // Passes the state at start, together with the model's current sequence number and section, to
    // Lineage::Own. A null configuration records nothing.
    if (configuration)
        Lineage::Own(start.ID, start.Sequence, start.Section, configuration->VolumeGroup.SequenceNo,
                     configuration->Section);
}

UINT32 LVM_META::FollowFailedRun(CLVMManagerRAW& manager, _LVM_CONFIGURATION* configuration, UINT32 failure,
                                 unsigned int runsBefore)
{
    if (!configuration)
        return failure;
    // ran is true when the launcher's run count moved since StartRun, meaning some tool ran.
    const bool ran = CLVMLauncherShell::RunCount() != runsBefore;
    // A refusal before any tool may have found the group in another state (written again at its
    // number with other content, say): the model takes it, so that it shows what the disks hold.
    if (!ran && failure != ORBK_ERR_INVALID_PARAMETER)
        return failure;
    ReadingPtr reading = EmptyReading();
    const UINT32 read = ReadGroupAgain(manager, configuration, reading, 1460);
    const _LVM_VOLUME_GROUP& model = configuration->VolumeGroup;
    // same holds when the read worked and the disk shows the model's sequence number, name and
    // section; nothing is then reloaded.
    const bool same = read == 0 && reading->VolumeGroup.SequenceNo == model.SequenceNo &&
                      reading->VolumeGroup.Name == model.Name && reading->Section == configuration->Section;
    // Another group under the name, or none readable: the page's reload reads everything again.
    if (same || (!ran && (read != 0 || !(reading->VolumeGroup.IDText == model.IDText))))
        return failure;
    CString16 name;
    CString16 text;
    text.Format(u"Volume group %s changed on disk: read again.\r\n",
                static_cast<CHAR16*>(read == 0 ? reading->VolumeGroup.Name : model.Name));
    LogWrite(LOG_TAG_INFO, 0, &text);
    // RegisterAgain gets the reading only when the read worked. The original failure is returned
    // on every path.
    if (RegisterAgain(manager, configuration, read == 0 ? reading.get() : nullptr, name) != 0)
        LogAssert(s_szCmd, 1470);
    return failure;
}

std::vector<CString16> LVM_META::VolumeIDs(const _LVM_CONFIGURATION& configuration)
{
    std::vector<CString16> ids;
    // Null entries are skipped, so the list of IDs can be shorter than the list of volumes.
    for (const _LVM_LOGICAL_VOLUME* volume : configuration.VolumeGroup.LogicalVolumes) {
        if (volume)
            ids.push_back(volume->IDText);
    }
    return ids;
}

std::vector<CString16> LVM_META::MemberIDs(_LVM_CONFIGURATION* configuration)
{
    std::vector<CString16> ids;
    // The configuration must be non-null. Null members are skipped.
    for (_LVM_PHYSICAL_VOLUME* volume : configuration->VolumeGroup.PhysicalVolumes) {
        if (volume)
            ids.push_back(volume->IDText);
    }
    return ids;
}

void LVM_META::TakeFreeExtents(_LVM_CONFIGURATION* model, _LVM_CONFIGURATION* reading)
{
    // Only FreeExtents is copied, matched by IDText. Members missing from the reading keep their
    // count. Both configurations must be non-null.
    for (_LVM_PHYSICAL_VOLUME* member : model->VolumeGroup.PhysicalVolumes) {
        _LVM_PHYSICAL_VOLUME* found = nullptr;
        if (member)
            FilterVectorObject(reading->VolumeGroup.PhysicalVolumes, FilterPhysicalVolumeByID, member->IDText, &found);
        if (found)
            member->FreeExtents = found->FreeExtents;
    }
}
