// Volume-group backup files and restores.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FileSystemManager/FixedText.h"
#include "LVMBackupFile.h"
#include "LVMManager.h"
#include "LVMLineage.h"
#include "LVMShownObjects.h"
#include "LVMManagerReading.h"
#include "LVMMetaData.h"
#include "Launcher/ToolsReading.h"
#include "Log.h"
#include "ToolMessage.h"

using namespace LVM_META;

namespace {

const char s_szCmd[] = "Cmd";

// The volume's label read again from its disk: false when it is gone or names another volume.
// group and groupId: the group that the volume's own metadata names, where lvm2 keeps its current
// text there (empty otherwise: the model's reading stands).
bool ReadLabelAgain(const _LVM_PHYSICAL_VOLUME& volume, CString16& group, CString16* groupId = nullptr)
{
    group.Clear();
    if (groupId)
        groupId->Clear();
    const CLVMMetaData* reader = volume.LabelReader;
    if (!reader || !reader->GetDevice())
        return false;
    CLVMMetaData fresh(reader->GetDevice(), reader->GetStartSector());
    CLVMUUID id;
    if (fresh.Initialize(reader->GetSectorSize()) != 0)
        return false;
    fresh.GetVolumeID(id);
    if (id != volume.ID)
        return false;
    bool inUse = false;
    if (fresh.HasMetaDataInUse(inUse) != 0 || !inUse)
        return true;
    CString16 text;
    CInfNode* tree = nullptr;
    if (fresh.GetConfigTree(text, &tree) != 0 || !tree)
        return true;
    std::unique_ptr<CInfNode> owned(tree);
    if (tree->GetFirstChild()) {
        ReadingPtr reading(new _LVM_CONFIGURATION(), DiscardReading);
        reading->DispatchSetting(tree->GetFirstChild());
        group = reading->VolumeGroup.Name;
        if (groupId)
            *groupId = reading->VolumeGroup.IDText;
    }
    return true;
}

// Logs the refusal of a restore and keeps it for the page, which shows it in place of a bare code.
// What the model holds is what a page loaded now shows, so a refusal that the model explains is
// the file's, answered with its code. One that only the disks explain (stale) came after every
// page's load: 87 with the reload line.
UINT32 RefuseRestore(const CString16& group, const CString16& why, UINT32 answer, bool stale = false)
{
    CString16 line;
    line.Format(u"Restore of Volume Group %s refused: %s", static_cast<const CHAR16*>(group),
                static_cast<const CHAR16*>(why));
    if (stale)
        return RefuseStale(line);
    line += u".\r\n";
    LogWrite(LOG_TAG_ERROR, 0, &line);
    KeepToolMessage(line);
    return answer;
}

// A restore writes the backup's metadata over every physical volume it names: each must be on a
// disk now, and in no group but the restored one, as the model has it and as the volume's own
// label and metadata say now (a tool may have changed them since they were read). 0; 5 for a
// volume of another group; 2 for one that no disk holds; 87 where the page showed the volume in
// this group (shown: the number the request names), or the model holds it free or in this group
// on its disk, and that changed since, or where lvm2 reads it from a disk the back end does not
// hold (with the line of every request on such a group). The refusal is logged with the volume and
// its group.
UINT32 CheckRestoreMembers(const std::vector<_LVM_PHYSICAL_VOLUME*>& known, const _LVM_CONFIGURATION& backup,
                           const _SHOWN_NUMBER& shown)
{
    const CString16& group = backup.VolumeGroup.Name;
    for (const _LVM_PHYSICAL_VOLUME* member : backup.VolumeGroup.PhysicalVolumes) {
        if (!member)
            continue;
        bool held = false;     // the model holds it on a disk
        bool present = false;  // its label is on that disk now
        CString16 other, otherNow;
        // The file's key for the member ("pv1") means nothing to the user: its device does.
        CString16 device;
        for (const _LVM_PHYSICAL_VOLUME* volume : known) {
            if (!volume || member->IDText.Empty() || volume->IDText.Compare(member->IDText) != 0)
                continue;
            if (device.Empty())
                device = ReaderDevice(volume->LabelReader);
            if (volume->Configuration && volume->Configuration->VolumeGroup.Name.Compare(group) != 0)
                other = volume->Configuration->VolumeGroup.Name;
            if (!(volume->HealthyStatus & 1))
                continue;
            held = true;
            CString16 onDisk;
            if (ReadLabelAgain(*volume, onDisk)) {
                present = true;
                if (!onDisk.Empty() && onDisk.Compare(group) != 0)
                    otherNow = onDisk;
            }
        }
        if (other.Empty() && otherNow.Empty() && present)
            continue;
        // What the page showed decides, not what the model read since: a page load after the change
        // may have read it already.
        const bool stale =
            (other.Empty() && held) ||
            (shown.Named && Lineage::ServedHolds(backup.VolumeGroup.IDText, shown.Value, member->IDText));
        if (!otherNow.Empty())
            other = otherNow;
        // On a disk the back end was not given, lvm2 may read it still: the user can attach that disk.
        CString16 unheld;
        if (other.Empty() && !held && ToolsReading::UnheldDevice(member->IDText, unheld))
            return RefuseRestore(group, unheld, ORBK_ERR_INVALID_PARAMETER, true);
        CString16 where;
        if (!other.Empty())
            where.Format(u"belongs to Volume Group %s now", static_cast<const CHAR16*>(other));
        else
            where = u"is on no disk";
        CString16 named = member->IDText;
        if (!device.Empty()) {
            named += u" (";
            named += device;
            named += u")";
        }
        CString16 why;
        why.Format(u"its Physical Volume %s %s", static_cast<const CHAR16*>(named), static_cast<const CHAR16*>(where));
        return RefuseRestore(group, why, other.Empty() ? ORBK_ERR_NOT_FOUND : ORBK_ERR_ACCESS_DENIED, stale);
    }
    return 0;
}

// lvm2 keeps one group of a name, and every copy of a group's metadata alike; a restore writes
// only to the backup's members. So it is refused when a group of that name but another id exists
// (80: lvm2 would hold two groups of one name and refuse every command by it), and when the group
// now has members that the backup does not hold (5, naming them: their copies would keep the newer
// text and lvm2 would see the group inconsistent). As the model has it, and as each volume's own
// metadata says now; 87 where only the latter does.
UINT32 CheckRestoreGroup(const std::vector<_LVM_CONFIGURATION*>& configurations,
                         const std::vector<_LVM_PHYSICAL_VOLUME*>& known, const _LVM_CONFIGURATION& backup)
{
    const CString16& group = backup.VolumeGroup.Name;
    const CString16& id = backup.VolumeGroup.IDText;
    CString16 otherId;
    bool otherHeld = false;  // the model holds the other group
    for (const _LVM_CONFIGURATION* configuration : configurations) {
        if (configuration && configuration->VolumeGroup.Name.Compare(group) == 0 &&
            configuration->VolumeGroup.IDText.Compare(id) != 0) {
            otherId = configuration->VolumeGroup.IDText;
            otherHeld = true;
        }
    }
    CString16 added;
    bool addedHeld = false;  // the model holds one of them in the group
    for (const _LVM_PHYSICAL_VOLUME* volume : known) {
        if (!volume)
            continue;
        bool joined = false;
        if (volume->Configuration) {
            const _LVM_VOLUME_GROUP& now = volume->Configuration->VolumeGroup;
            if (now.Name.Compare(group) == 0 && now.IDText.Compare(id) != 0) {
                otherId = now.IDText;
                otherHeld = true;
            }
            joined = now.IDText.Compare(id) == 0;
        }
        const bool held = joined;
        CString16 onDisk, onDiskId;
        if ((volume->HealthyStatus & 1) && ReadLabelAgain(*volume, onDisk, &onDiskId) && !onDiskId.Empty()) {
            if (onDisk.Compare(group) == 0 && onDiskId.Compare(id) != 0)
                otherId = onDiskId;
            joined = joined || onDiskId.Compare(id) == 0;
        }
        if (!joined || volume->IDText.Empty())
            continue;
        bool inBackup = false;
        for (const _LVM_PHYSICAL_VOLUME* member : backup.VolumeGroup.PhysicalVolumes)
            inBackup = inBackup || (member && member->IDText.Compare(volume->IDText) == 0);
        if (inBackup)
            continue;
        addedHeld = addedHeld || held;
        CString16 one;
        // A volume that joined outside is held free, with no name in the group: its device names it.
        const CString16 device = volume->Device.Empty() ? DeviceOrID(*volume) : volume->Device;
        if (device == volume->IDText)
            one.Format(u"%s%s", added.Empty() ? u"" : u", ", static_cast<const CHAR16*>(volume->IDText));
        else
            one.Format(u"%s%s (%s)", added.Empty() ? u"" : u", ", static_cast<const CHAR16*>(volume->IDText),
                       static_cast<const CHAR16*>(device));
        added += one;
    }
    CString16 why;
    if (!otherId.Empty()) {
        why.Format(u"another Volume Group of that name (%s) exists now", static_cast<const CHAR16*>(otherId));
        return RefuseRestore(group, why, ORBK_ERR_EXISTS, !otherHeld);
    }
    if (!added.Empty()) {
        why.Format(u"it holds Physical Volumes that the backup does not: %s", static_cast<const CHAR16*>(added));
        return RefuseRestore(group, why, ORBK_ERR_ACCESS_DENIED, !addedHeld);
    }
    return 0;
}

}  // namespace

UINT32 CLVMManagerRAW::Backup(const CHAR16* directory, _LVM_CONFIGURATION* configuration, const CHAR16* word)
{
    if (!directory || !configuration || !word)
        return ORBK_ERR_INVALID_PARAMETER;
    // The group's name comes from a disk's metadata: it becomes part of a path only when it is a
    // name LVM itself accepts.
    if (!CLVMLauncherShell::IsValidName(configuration->VolumeGroup.Name))
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 name = BackupFileName(CString16(directory), configuration->VolumeGroup.Name, CString16(word));
    // No member with metadata in use: nothing is written, and that is not a success.
    UINT32 result = ORBK_ERR_INTERNAL;
    std::vector<_LVM_PHYSICAL_VOLUME*>& members = configuration->VolumeGroup.PhysicalVolumes;
    for (size_t i = 0; i < members.size(); ++i) {
        _LVM_PHYSICAL_VOLUME* volume = members[i];
        bool inUse = false;
        if (!volume || !volume->LabelReader || volume->LabelReader->HasMetaDataInUse(inUse) != 0 || !inUse)
            continue;
        CString16 text;
        result = volume->LabelReader->ReadMetaData(text);
        if (text.Count() == 0) {
            CString16 line;
            line.Format(u"No metadata in PhysicalVolume %d, but ignore metadata flag was not set.\r\n",
                        static_cast<int>(i));
            LogWrite(LOG_TAG_ERROR, 0, &line);
            result = ORBK_ERR_BAD_FORMAT;
            continue;
        }
        if (result != 0)
            continue;
        return WriteBackupFile(name, configuration->VolumeGroup.Name, text);
    }
    return result;
}

UINT32 CLVMManagerRAW::BackupVolumeGroup(_BR_VG* request)
{
    CString16 group = FixedText(request->VolumeGroup.Chars, 124, 123);
    _LVM_CONFIGURATION* configuration = nullptr;
    FilterVectorObject(m_Configurations, FilterVolumeGroupByName, static_cast<const CHAR16*>(group), &configuration);
    if (!configuration)
        return RefuseGroupGone(group);
    if (UINT32 refused = CheckShownGroupID(*configuration, FixedText(request->ShownGroupID.Chars, 39, 38)))
        return refused;
    if (UINT32 refused = CheckShownGroup(configuration, request->ShownSequenceNo))
        return refused;
    return m_Launcher.BackupVolumeGroup(configuration, request);
}

UINT32 CLVMManagerRAW::RestoreVolumeGroup(_BR_VG* request)
{
    CString16 group = FixedText(request->VolumeGroup.Chars, 124, 123);
    CString16 path = FixedText(request->Path, 256, 255);
    if (!CLVMLauncherShell::IsValidName(group) || !CLVMLauncherShell::IsValidPath(path))
        return ORBK_ERR_INVALID_PARAMETER;
    // The file is read once here and must describe the named group on volumes free for it; the
    // tool gets these very bytes.
    _LVM_CONFIGURATION* read = nullptr;
    std::string bytes;
    CString16 why;
    UINT32 result = ReadBackupFile(path, group, &read, &bytes, &why);
    if (result != 0)
        return why.Empty() ? result : RefuseRestore(group, why, result);
    std::unique_ptr<_LVM_CONFIGURATION, void (*)(_LVM_CONFIGURATION*)> reading(read, DiscardReading);
    result = CheckRestoreMembers(m_PhysicalVolumes, *reading, request->ShownSequenceNo);
    if (result == 0)
        result = CheckRestoreGroup(m_Configurations, m_PhysicalVolumes, *reading);
    if (result != 0)
        return result;

    _LVM_CONFIGURATION* configuration = nullptr;
    FilterVectorObject(m_Configurations, FilterVolumeGroupByName, static_cast<const CHAR16*>(group), &configuration);
    if (configuration) {
        if (UINT32 refused = CheckShownGroup(configuration, request->ShownSequenceNo))
            return refused;
        // The restore takes with it every volume the group holds: only those the page showed, by
        // the request's own list (nothing remembered), so that it holds across a restart.
        if (UINT32 refused = CheckShownWholeGroup(*configuration, request->ShownVolumes))
            return refused;
    }
    std::vector<CString16> active;
    if (configuration) {
        for (_LVM_LOGICAL_VOLUME* volume : configuration->VolumeGroup.LogicalVolumes) {
            if (volume && (volume->Status & LV_STATUS_SYSTEM_ACTIVE))
                active.push_back(volume->Name);
        }
    }

    // The tool writes on every volume the file names: the model's record of each goes to the check
    // before tools.
    std::vector<_LVM_PHYSICAL_VOLUME*> members;
    for (const _LVM_PHYSICAL_VOLUME* member : reading->VolumeGroup.PhysicalVolumes) {
        for (_LVM_PHYSICAL_VOLUME* volume : m_PhysicalVolumes) {
            if (member && volume && !member->IDText.Empty() && volume->IDText.Compare(member->IDText) == 0)
                members.push_back(volume);
        }
    }
    // lvm2 writes the restored group one past the file's number, which may be a number the group
    // had since, with other contents: raised past every number of it seen here, no page from before
    // the restore matches the group it wrote.
    UINT32 floor = Lineage::Highest(reading->VolumeGroup.IDText);
    if (configuration)
        floor = std::max<UINT32>(floor, configuration->VolumeGroup.SequenceNo);
    bytes = WithSequenceNoAtLeast(bytes, floor);
    const unsigned int runs = CLVMLauncherShell::RunCount();
    bool deactivated = false;
    result = m_Launcher.RestoreVolumeGroup(group, bytes, members, *reading, configuration, &deactivated);
    // Where the restore deactivated the group, what was active comes back on the group just
    // restored, whatever the restore gave (a failed activation is logged by the launcher; the
    // restore's own answer stands). A refusal ran nothing and has nothing to bring back.
    if (deactivated && !active.empty())
        m_Launcher.ActiveLogicalVolume(group, active.data(), static_cast<int>(active.size()),
                                       reading->VolumeGroup.IDText);
    if (result != 0)
        return configuration ? FollowFailedRun(*this, configuration, result, runs) : result;

    std::vector<CString16> ids;
    for (_LVM_PHYSICAL_VOLUME* volume : reading->VolumeGroup.PhysicalVolumes) {
        if (volume)
            ids.push_back(volume->IDText);
    }
    size_t position = FilterVectorObject(m_Configurations, FilterVolumeGroupByName, static_cast<const CHAR16*>(group),
                                         &configuration);
    if (configuration) {
        result = UnregisterVolumeGroup(position);
        if (result != 0)
            return result;
    } else {
        LogAssert(s_szCmd, 906);
    }
    result = DetectNewCreatedVolumeGroup(ids, group);
    // The restored number may be one the group had before: no page from before reaches past it.
    FilterVectorObject(m_Configurations, FilterVolumeGroupByName, static_cast<const CHAR16*>(group), &configuration);
    if (configuration)
        Lineage::Restart(configuration->VolumeGroup.IDText, configuration->VolumeGroup.SequenceNo, configuration->Section);
    return result;
}
