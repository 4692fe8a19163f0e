// Logical-volume operations: create, delete, change and rename a volume, then bring the group's
// list of volumes and their nodes in line with what the disks say.
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "LVMManager.h"
#include "LVMManagerReading.h"
#include "LVMNodes.h"
#include "Log.h"
#include "ObjectService.h"
#include "PipeRun.h"

using namespace LVM_META;

namespace {

const char s_szCmd[] = "Cmd";
constexpr int kCreateReadings = 6;

void LogInfo(int indent, const CString16& text) { LogWrite(LOG_TAG_INFO, indent, &text); }

// The logical volume that owns a segment: the first volume among the segment's users.
_LVM_LOGICAL_VOLUME* SegmentOwner(_PROBLEM_LIST* segment)
{
    if (!segment || segment->ObjectType != OBJECT_SEGMENT)
        return nullptr;
    for (_PROBLEM_LIST* user : segment->Dependants) {
        if (user && user->ObjectType == OBJECT_LOGICAL_VOLUME)
            return static_cast<_LVM_LOGICAL_VOLUME*>(user);
    }
    return nullptr;
}

// Takes one volume of the group out of the model: its node leaves the tree, its record is
// destroyed. 0 or the node removal's failure (the record goes all the same).
UINT32 DropLogicalVolume(std::vector<CLogicalVolumeNode*>& nodes, _LVM_CONFIGURATION* configuration, size_t position,
                         int assertLine)
{
    std::vector<_LVM_LOGICAL_VOLUME*>& volumes = configuration->VolumeGroup.LogicalVolumes;
    _LVM_LOGICAL_VOLUME* volume = volumes[position];
    UINT32 result = 0;
    auto node = std::find(nodes.begin(), nodes.end(), volume ? volume->Node : nullptr);
    if (volume && node != nodes.end()) {
        if (ServiceRemoveNode(GroupVolumePath(configuration->VolumeGroup.Name, volume->Name), 0) != 0) {
            LogAssert(s_szCmd, assertLine);
            result = ORBK_ERR_ACCESS_DENIED;
        }
        (*node)->Release();
        nodes.erase(node);
        volume->Node = nullptr;
    }
    if (volume && !volume->Depends.empty())
        LogUnhandled(s_szCmd, 413);
    EraseFirst<_LVM_LOGICAL_VOLUME*>(configuration->PendingLogicalVolumes, volume);
    volumes.erase(volumes.begin() + static_cast<std::ptrdiff_t>(position));
    CLVMVolumeNode::WithdrawFrom(volume);
    if (volume) {
        volume->Deactive(&configuration->VolumeGroup);
        delete volume;
    }
    return result;
}

}  // namespace

UINT32 CLVMManagerRAW::CreateLogicalVolume(_CMD_CREATE_LV* command, _LVM_ID* id)
{
    CString16 text;
    text.Format(u"Try to create Logical Volume %s,%d.\r\n", command->Name ? command->Name : u"",
                static_cast<int>(command->Type));
    LogInfo(0, text);
    _LVM_CONFIGURATION* configuration = command->Configuration;
    const CString16 name(command->Name ? command->Name : u"");
    CConfigurationLockGuard guard(configuration);
    const RunStart start = StartRun(configuration);
    UINT32 result = m_Launcher.CreateLogicalVolume(command);
    if (result != 0) {
        guard.Release();
        return FollowFailedRun(*this, configuration, result, start.Runs);
    }

    ReadingPtr reading = EmptyReading();
    std::vector<_LVM_LOGICAL_VOLUME*>& model = configuration->VolumeGroup.LogicalVolumes;
    for (int attempt = 0;; ++attempt) {
        result = ReadGroupAgain(*this, configuration, reading, 175);
        if (result != 0)
            return result;
        if (command->Backup && command->BackupPath && Backup(command->BackupPath, configuration, u"CreateLV") != 0)
            LogAssert(s_szCmd, 185);
        // The volume asked for must be there: more volumes alone may be someone else's.
        if (FindLogicalVolume(&reading->VolumeGroup, name))
            break;
        reading.reset();
        LogUnhandled(s_szCmd, 205);
        usleep(1000 * 1000);
        CString16 sync(u"sync");
        PipeRunEx(sync, 5000, sync, nullptr, nullptr);
        if (attempt + 1 >= kCreateReadings)
            return ORBK_ERR_BAD_FORMAT;
    }
    // More than the new volume changed: the group is taken whole as the disks hold it, and the
    // volume made is found there.
    if (!OwnChange(start, *reading, name)) {
        guard.Release();
        const CString16 group = reading->VolumeGroup.Name;
        TakeOutsideChange(*this, configuration, reading.get());
        _LVM_CONFIGURATION* again = nullptr;
        FilterVectorObject(m_Configurations, FilterVolumeGroupByName, static_cast<const CHAR16*>(group), &again);
        _LVM_LOGICAL_VOLUME* made = again ? FindLogicalVolume(&again->VolumeGroup, name) : nullptr;
        if (!made || made->IDText.Empty())
            return ORBK_ERR_BAD_FORMAT;
        if (id)
            RecordTextSet(*id, made->IDText);
        return 0;
    }

    // Merge: volumes the model already holds unchanged keep their records and nodes; the others
    // are taken from the reading.
    std::vector<_LVM_LOGICAL_VOLUME*>& read = reading->VolumeGroup.LogicalVolumes;
    std::vector<_LVM_LOGICAL_VOLUME*> merged;
    std::vector<_LVM_LOGICAL_VOLUME*> added;
    std::vector<bool> kept(model.size(), false);
    for (_LVM_LOGICAL_VOLUME*& candidate : read) {
        size_t match = model.size();
        for (size_t i = 0; i < model.size(); ++i) {
            if (!kept[i] && model[i] && candidate && *model[i] == *candidate) {
                match = i;
                break;
            }
        }
        if (match < model.size()) {
            kept[match] = true;
            merged.push_back(model[match]);
            delete candidate;
        } else if (candidate) {
            merged.push_back(candidate);
            added.push_back(candidate);
        }
        candidate = nullptr;
    }
    read.clear();
    size_t oldCount = model.size();
    // A volume the tool changed while it made another leaves with its node; the reading's record
    // takes its place below.
    for (size_t i = model.size(); i-- > 0;) {
        if (!kept[i])
            DropLogicalVolume(m_LogicalVolumeNodes, configuration, i, 248);
    }
    model = merged;
    for (_LVM_LOGICAL_VOLUME* volume : added) {
        volume->Configuration = configuration;
        configuration->PendingLogicalVolumes.push_back(volume);
        CLogicalVolumeNode* node = new CLogicalVolumeNode(this, configuration, volume);
        if (!node) {
            result = ORBK_ERR_NO_MEMORY;
            continue;
        }
        m_LogicalVolumeNodes.push_back(node);
        CString16 path = GroupVolumePath(configuration->VolumeGroup.Name, volume->Name);
        text.Format(u"New Volume %s.\r\n", static_cast<CHAR16*>(path));
        LogInfo(0, text);
        UINT32 published = ServiceInsertNode(path, node);
        if (published != 0) {
            LogAssert(s_szCmd, 248);
            result = published;
        }
    }
    if (merged.size() < oldCount)
        LogAssert(s_szCmd, 271);
    TakeFreeExtents(configuration, reading.get());
    UpdateVolumeGroup(configuration, reading.get());
    NoteOwnChange(start, configuration);
    for (_LVM_LOGICAL_VOLUME* volume : added)
        volume->Active(&configuration->VolumeGroup);
    ActiveLogicalVolumes(configuration);
    _LVM_LOGICAL_VOLUME* made = FindLogicalVolume(&configuration->VolumeGroup, name);
    if (!made || made->IDText.Empty())
        return ORBK_ERR_BAD_FORMAT;
    if (id)
        RecordTextSet(*id, made->IDText);
    return result;
}

UINT32 CLVMManagerRAW::DeleteLogicalVolume(_CMD_DELETE_LV* command)
{
    _LVM_CONFIGURATION* configuration = command->Configuration;
    _LVM_LOGICAL_VOLUME* volume = command->Volume;
    if (!configuration || !volume)
        return ORBK_ERR_INVALID_PARAMETER;
    const RunStart start = StartRun(configuration);
    // What lvm2 takes with it (a snapshot's store goes with the snapshot's own record).
    std::vector<CString16> removed;
    for (const _LVM_LOGICAL_VOLUME* gone : CLVMLauncherShell::VolumesRemovedWith(configuration->VolumeGroup, *volume))
        removed.push_back(gone->IDText);
    UINT32 result = m_Launcher.DeleteLogicalVolume(configuration, volume);
    if (result != 0)
        return FollowFailedRun(*this, configuration, result, start.Runs);
    // The volume on top of what was deleted (a snapshot of it) is released in the model first.
    _LVM_LOGICAL_VOLUME* top = volume;
    for (size_t step = 0; step <= configuration->VolumeGroup.LogicalVolumes.size() && !top->Dependants.empty();
         ++step) {
        _LVM_LOGICAL_VOLUME* owner = SegmentOwner(top->Dependants.front());
        if (!owner || owner == top)
            break;
        top = owner;
    }
    top->Deactive(&configuration->VolumeGroup);

    ReadingPtr reading = EmptyReading();
    // The volume went: whatever else the disks hold now is taken whole.
    if (ReadGroupAgain(*this, configuration, reading, 339) != 0 || !OwnChange(start, *reading, CString16(), removed)) {
        TakeOutsideChange(*this, configuration, reading.get());
        return 0;
    }
    if (command->Backup && command->BackupPath && Backup(command->BackupPath, configuration, u"DeleteLV") != 0)
        LogAssert(s_szCmd, 332);
    std::vector<_LVM_LOGICAL_VOLUME*>& model = configuration->VolumeGroup.LogicalVolumes;
    std::vector<_LVM_LOGICAL_VOLUME*>& read = reading->VolumeGroup.LogicalVolumes;
    // Removing a cache detaches it from the volume it cached, which changes too: the group is then
    // read again whole, as after a rename.
    for (_LVM_LOGICAL_VOLUME* candidate : read) {
        bool kept = false;
        for (_LVM_LOGICAL_VOLUME* known : model)
            kept = kept || (known && candidate && *known == *candidate);
        if (kept)
            continue;
        const CString16 group = configuration->VolumeGroup.Name;
        std::vector<CString16> ids = MemberIDs(configuration);
        result = Rediscover(*this, configuration, ids, group);
        _LVM_CONFIGURATION* again = nullptr;
        FilterVectorObject(m_Configurations, FilterVolumeGroupByName, static_cast<const CHAR16*>(group), &again);
        if (result == 0 && again)
            NoteOwnChange(start, again);
        return result;
    }
    if (read.size() >= model.size()) {
        LogUnhandled(s_szCmd, 348);
        return ORBK_ERR_BAD_FORMAT;
    }
    std::vector<size_t> gone;
    for (size_t i = 0; i < model.size(); ++i) {
        bool found = false;
        for (_LVM_LOGICAL_VOLUME* candidate : read) {
            if (model[i] && candidate && *model[i] == *candidate) {
                found = true;
                break;
            }
        }
        if (found)
            LogInfo(4, CString16(u"Found\r\n"));
        else
            gone.push_back(i);
    }
    if (model.size() != read.size() + gone.size())
        LogAssert(s_szCmd, 391);
    if (configuration->VolumeGroup.PhysicalVolumes.size() != reading->VolumeGroup.PhysicalVolumes.size())
        LogAssert(s_szCmd, 392);
    for (size_t k = gone.size(); k-- > 0;) {
        UINT32 dropped = DropLogicalVolume(m_LogicalVolumeNodes, configuration, gone[k], 403);
        if (dropped != 0)
            result = dropped;
    }
    TakeFreeExtents(configuration, reading.get());
    UpdateVolumeGroup(configuration, reading.get());
    NoteOwnChange(start, configuration);
    return result;
}

UINT32 CLVMManagerRAW::ModifyLogicalVolume(_CMD_MODIFY_LV* command)
{
    _LVM_CONFIGURATION* configuration = command->Configuration;
    if (!configuration || !command->Volume)
        return ORBK_ERR_INVALID_PARAMETER;
    CConfigurationLockGuard guard(configuration);
    const RunStart start = StartRun(configuration);
    UINT32 result = m_Launcher.ModifyLogicalVolume(command);
    // A refusal changes nothing; a failed run (an earlier step of it may have changed the group)
    // reads the group again whole where it changed.
    if (result != 0) {
        guard.Release();
        return FollowFailedRun(*this, configuration, result, start.Runs);
    }
    ReadingPtr reading = EmptyReading();
    if (ReadGroupAgain(*this, configuration, reading, 573) != 0 || !OwnChange(start, *reading)) {
        guard.Release();
        TakeOutsideChange(*this, configuration, reading.get());
        return 0;
    }
    if (UpdateLogicalVolumeTree(reading.get(), configuration, command->Volume) == 0)
        LogUnhandled(s_szCmd, 582);
    // A resize moves extents between the volume and the members' free space.
    TakeFreeExtents(configuration, reading.get());
    UpdateVolumeGroup(configuration, reading.get());
    NoteOwnChange(start, configuration);
    if (command->Backup && command->BackupPath && Backup(command->BackupPath, configuration, u"ModifyLV") != 0)
        LogAssert(s_szCmd, 587);
    return 0;
}

UINT32 CLVMManagerRAW::RenameLogicalVolume(_LVM_CONFIGURATION* configuration, _LVM_LOGICAL_VOLUME* volume,
                                           const CHAR16* newName, int backup, const CHAR16* backupPath)
{
    if (!configuration || !volume || !newName)
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 group = configuration->VolumeGroup.Name;
    if (CheckMount(group, volume->Name))
        return ORBK_ERR_ACCESS_DENIED;
    const RunStart start = StartRun(configuration);
    UINT32 result = m_Launcher.RenameLogicalVolume(configuration, volume, newName);
    if (result != 0)
        return FollowFailedRun(*this, configuration, result, start.Runs);
    ReadingPtr reading = EmptyReading();
    if (ReadGroupAgain(*this, configuration, reading, 1360) != 0 || !OwnChange(start, *reading)) {
        TakeOutsideChange(*this, configuration, reading.get());
        return 0;
    }
    reading.reset();
    // Sub-volumes are renamed with it: the group is read again whole, with new nodes.
    std::vector<CString16> ids = MemberIDs(configuration);
    result = Rediscover(*this, configuration, ids, group);
    if (result != 0)
        return result;
    _LVM_CONFIGURATION* renamed = nullptr;
    FilterVectorObject(m_Configurations, FilterVolumeGroupByName, static_cast<const CHAR16*>(group), &renamed);
    NoteOwnChange(start, renamed);
    if (backup && backupPath) {
        _LVM_CONFIGURATION* again = nullptr;
        FilterVectorObject(m_Configurations, FilterVolumeGroupByName, static_cast<const CHAR16*>(group), &again);
        if (!again || Backup(backupPath, again, u"RenameLV") != 0)
            LogAssert(s_szCmd, 1366);
    }
    return 0;
}
