// Volume-group operations: create, delete, extend, reduce, change and rename a group, then bring
// the model in line with what the disks say.
#include <vector>

#include "LVMManager.h"
#include "LVMLineage.h"
#include "LVMManagerReading.h"
#include "LVMNodes.h"
#include "Log.h"
#include "ObjectService.h"

using namespace LVM_META;

namespace {

// Tag passed with a line number to LogAssert and LogUnhandled, so each logged record names its
// call site.
const char s_szCmd[] = "Cmd";

void LogInfo(const CString16& text) { LogWrite(LOG_TAG_INFO, 0, &text); }

// Answers the registered configuration whose group has this name, or null when none does; callers
// use it both to refuse duplicates and to find a group again after it was re-registered.
_LVM_CONFIGURATION* FindGroup(CLVMManagerRAW& manager, const CString16& name)
{
    _LVM_CONFIGURATION* found = nullptr;
    FilterVectorObject(manager.GetConfigurations(), FilterVolumeGroupByName, static_cast<const CHAR16*>(name), &found);
    return found;
}

}  // namespace

// The name must be free in the model before any tool runs; after the tool, the new group is
// detected from the command's host volumes, looked up by name and its id text returned.
UINT32 CLVMManagerRAW::CreateVolumeGroup(_CMD_CREATE_VG* command, _LVM_ID* id)
{
    if (command->BytesPerExtent == 0 || !command->Name)
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 name(command->Name);
    if (FindGroup(*this, name))
        return ORBK_ERR_INVALID_PARAMETER;
    // The launcher is given every known physical volume, with null instead of the data pointer
    // when the list is empty.
    UINT32 result =
        m_Launcher.CreateVolumeGroup(command, m_PhysicalVolumes.empty() ? nullptr : m_PhysicalVolumes.data(),
                                     static_cast<int>(m_PhysicalVolumes.size()));
    if (result != 0)
        return result;
    // The detection result is logged at info level whether or not it failed.
    result = DetectNewCreatedVolumeGroup(command->HostPhysicalVolumes, name);
    CString16 text;
    text.Format(u"Insert PV with error code %XH.\r\n", result);
    LogInfo(text);
    if (result != 0)
        return result;
    _LVM_CONFIGURATION* configuration = FindGroup(*this, name);
    // Detection answered 0 but registered no group under the name: logged as unhandled and
    // reported as internal.
    if (!configuration) {
        LogUnhandled(s_szCmd, 1054);
        return ORBK_ERR_INTERNAL;
    }
    if (command->Backup && command->BackupPath && Backup(command->BackupPath, configuration, u"CreateVG") != 0)
        LogAssert(s_szCmd, 1045);
    RecordTextSet(*id, configuration->VolumeGroup.IDText);
    ShowNodes(CString16(u"/"));
    return 0;
}

UINT32 CLVMManagerRAW::DeleteVolumeGroup(_CMD_DELETE_VG* command)
{
    // The run count is taken before the launcher so FollowFailedRun can tell a refusal that ran no
    // tool from a run cut short.
    const unsigned int runs = CLVMLauncherShell::RunCount();
    UINT32 result = m_Launcher.DeleteVolumeGroup(command);
    if (result != 0)
        return FollowFailedRun(*this, command->Configuration, result, runs);
    Lineage::Forget(command->Configuration->VolumeGroup.IDText);
    _LVM_CONFIGURATION* found = nullptr;
    // The group may already be gone from the list; success is then answered without unregistering
    // anything.
    size_t position = FilterVectorObject(m_Configurations, FilterVolumeGroupByObject, command->Configuration, &found);
    return found ? UnregisterVolumeGroup(position) : 0;
}

UINT32 CLVMManagerRAW::AddPhysicalVolume(_CMD_CHANGE_VG* command)
{
    _LVM_CONFIGURATION* configuration = command->Configuration;
    // The lock is held from before the run to the end of the model update, and StartRun records
    // the model's state so OwnChange can judge the reading later.
    CConfigurationLockGuard guard(configuration);
    const RunStart start = StartRun(configuration);
    UINT32 result = m_Launcher.AddPhysicalVolume(command);
    if (result != 0) {
        // FollowFailedRun requires the lock not to be held.
        guard.Release();
        return FollowFailedRun(*this, configuration, result, start.Runs);
    }
    ReadingPtr reading = EmptyReading();
    // The new members join the model before the group is read again: lvm2 may now keep its
    // copy of the metadata on them alone.
    for (_LVM_PHYSICAL_VOLUME* volume : command->PhysicalVolumes) {
        // A registration failure stops the loop; the check below then treats it like an unreadable
        // group.
        result = RegisterAddedPV(configuration, volume);
        if (result != 0)
            break;
    }
    if (result == 0)
        result = ReadGroupAgain(*this, configuration, reading, 1141);
    // The extension went through: whatever the disks hold beyond it is taken whole.
    if (result != 0 || !OwnChange(start, *reading)) {
        guard.Release();
        TakeOutsideChange(*this, configuration, reading.get());
        return 0;
    }
    // Each added volume takes its record from the reading by id, and bit 1 is ORed into its health
    // status; a volume missing from the reading is only logged.
    for (_LVM_PHYSICAL_VOLUME* volume : command->PhysicalVolumes) {
        if (result != 0)
            break;
        _LVM_PHYSICAL_VOLUME* found = nullptr;
        FilterVectorObject(reading->VolumeGroup.PhysicalVolumes, FilterPhysicalVolumeByID, volume->IDText, &found);
        if (!found) {
            LogAssert(s_szCmd, 1152);
        } else {
            UpdatePhysicalVolume(volume, found);
            volume->HealthyStatus = found->HealthyStatus | 1;
        }
    }
    if (result == 0) {
        // The group's own section changed too (sequence number, counts).
        UpdateVolumeGroup(configuration, reading.get());
        NoteOwnChange(start, configuration);
        if (command->Backup && command->BackupPath && Backup(command->BackupPath, configuration, u"ExtendVG") != 0)
            LogAssert(s_szCmd, 1164);
    }
    // Volumes that waited for a physical volume may have become usable.
    ActiveLogicalVolumes(configuration);
    // Publishes the nodes under the group's physical-volume path.
    ShowNodes(GroupNodePath(configuration->VolumeGroup.Name, u"/PhysicalVolumes/"));
    return result;
}

UINT32 CLVMManagerRAW::RemovePhysicalVolume(_CMD_CHANGE_VG* command)
{
    _LVM_CONFIGURATION* configuration = command->Configuration;
    CConfigurationLockGuard guard(configuration);
    const RunStart start = StartRun(configuration);
    // Missing selects removal of absent members instead of the named volumes.
    UINT32 result =
        command->Missing ? m_Launcher.RemoveMissingMembers(command) : m_Launcher.RemovePhysicalVolume(command);
    if (result != 0) {
        guard.Release();
        return FollowFailedRun(*this, configuration, result, start.Runs);
    }
    for (_LVM_PHYSICAL_VOLUME* volume : command->PhysicalVolumes) {
        // The id is copied before unregistering, so ForgetDevicelessVolume still has it
        // afterwards.
        const CString16 id = volume->IDText;
        result = UnregisterRemovedPV(configuration, volume);
        // An unregistration failure is answered at once; the guard then releases the lock as the
        // scope ends.
        if (result != 0)
            return result;
        ForgetDevicelessVolume(id);
    }
    // The group's own section changed on disk: the model follows it, whole where the disks hold
    // more than the reduction.
    ReadingPtr reading = EmptyReading();
    if (ReadGroupAgain(*this, configuration, reading, 1190) != 0 || !OwnChange(start, *reading)) {
        guard.Release();
        TakeOutsideChange(*this, configuration, reading.get());
        return 0;
    }
    UpdateVolumeGroup(configuration, reading.get());
    // Removing members changes free space, so the remaining members take their free-extent counts
    // from the reading.
    TakeFreeExtents(configuration, reading.get());
    NoteOwnChange(start, configuration);
    if (command->Backup && command->BackupPath && Backup(command->BackupPath, configuration, u"ReduceVG") != 0)
        LogAssert(s_szCmd, 1194);
    return 0;
}

UINT32 CLVMManagerRAW::ModifyVolumeGroup(_CMD_MODIFY_VG* command)
{
    _LVM_CONFIGURATION* configuration = command->Configuration;
    CConfigurationLockGuard guard(configuration);
    const RunStart start = StartRun(configuration);
    UINT32 result = m_Launcher.ModifyVolumeGroup(command);
    if (result != 0) {
        guard.Release();
        return FollowFailedRun(*this, configuration, result, start.Runs);
    }
    ReadingPtr reading = EmptyReading();
    // On any path, the group is taken whole without the lock and 0 is answered, since the tool did
    // what was asked.
    if (ReadGroupAgain(*this, configuration, reading, 1413) != 0 || !OwnChange(start, *reading)) {
        guard.Release();
        TakeOutsideChange(*this, configuration, reading.get());
        return 0;
    }
    // Differing volume counts are only logged; the rediscovery below rebuilds the group either
    // way.
    if (reading->VolumeGroup.LogicalVolumes.size() != configuration->VolumeGroup.LogicalVolumes.size())
        LogAssert(s_szCmd, 1420);
    if (reading->VolumeGroup.PhysicalVolumes.size() != configuration->VolumeGroup.PhysicalVolumes.size())
        LogAssert(s_szCmd, 1421);
    // The member ids come from the reading and the name is copied now, because Rediscover destroys
    // this configuration.
    std::vector<CString16> ids = MemberIDs(reading.get());
    CString16 name = configuration->VolumeGroup.Name;
    // Each logical volume is deactivated before its group is unregistered and read again.
    for (_LVM_LOGICAL_VOLUME* volume : configuration->VolumeGroup.LogicalVolumes) {
        if (volume)
            volume->Deactive(&configuration->VolumeGroup);
    }
    // Unregistering destroys the configuration with its lock.
    guard.Release();
    result = Rediscover(*this, configuration, ids, name);
    // The group is looked up again by name, since the old pointer is no longer valid after
    // Rediscover.
    NoteOwnChange(start, FindGroup(*this, name));
    if (command->Backup && command->BackupPath) {
        _LVM_CONFIGURATION* again = FindGroup(*this, name);
        if (!again)
            LogAssert(s_szCmd, 1451);
        else if (Backup(command->BackupPath, again, u"ModifyVG") != 0)
            LogAssert(s_szCmd, 1453);
    }
    // Rediscover's result is answered even when the backup step above failed.
    return result;
}

// Runs without the configuration lock; any mounted logical volume refuses the rename with access
// denied before a tool runs.
UINT32 CLVMManagerRAW::RenameVolumeGroup(_LVM_CONFIGURATION* configuration, const CHAR16* newName, int backup,
                                         const CHAR16* backupPath)
{
    if (!configuration || !newName)
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 oldName = configuration->VolumeGroup.Name;
    for (_LVM_LOGICAL_VOLUME* volume : configuration->VolumeGroup.LogicalVolumes) {
        if (volume && CheckMount(oldName, volume->Name))
            return ORBK_ERR_ACCESS_DENIED;
    }
    const RunStart start = StartRun(configuration);
    UINT32 result = m_Launcher.RenameVolumeGroup(configuration, newName);
    if (result != 0)
        return FollowFailedRun(*this, configuration, result, start.Runs);
    CString16 name(newName);
    ReadingPtr reading = EmptyReading();
    // A reading under any name but the requested one counts as a foreign change, even when
    // OwnChange accepts it.
    if (ReadGroupAgain(*this, configuration, reading, 1310) != 0 || !OwnChange(start, *reading) ||
        !(reading->VolumeGroup.Name == name)) {
        TakeOutsideChange(*this, configuration, reading.get());
        return 0;
    }
    // The group is read again under its new name, with new nodes at the new paths.
    std::vector<CString16> ids = MemberIDs(configuration);
    result = Rediscover(*this, configuration, ids, name);
    if (result != 0)
        return result;
    NoteOwnChange(start, FindGroup(*this, name));
    if (backup && backupPath) {
        _LVM_CONFIGURATION* renamed = FindGroup(*this, name);
        // A missing group or a failed backup is only logged; the rename still answers 0.
        if (!renamed || Backup(backupPath, renamed, u"RenameVG") != 0)
            LogAssert(s_szCmd, 1318);
    }
    return 0;
}
