// The launcher's requests on volume groups.
#include "Launcher/LVMLauncherShell.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceCommands.h"
#include "LVM/LVMBackupFile.h"
#include "LVM/LVMConfiguration.h"
#include "LVM/LVMHostPaths.h"
#include "LVM/LVMLogicalVolume.h"
#include "LVM/LVMManagerFilters.h"
#include "LVM/LVMNameRules.h"
#include "LVM/LVMPhysicalVolume.h"
#include "LVM/LVMSegment.h"
#include "LVM/LVMVolumeGroup.h"
#include "Launcher/RestoreFit.h"
#include "Launcher/ToolCommits.h"
#include "Launcher/ToolPreflight.h"
#include "Launcher/ToolRunner.h"
#include "Launcher/ToolsReading.h"
#include "Log.h"
#include "ObjectService.h"
#include "PipeRun.h"
#include "ToolMessage.h"
#include "Utf8Convert.h"

#include "Launcher/ShellLine.h"

using namespace LVM_META;
using namespace ShellLine;

// ---- volume groups ----

UINT32 CLVMLauncherShell::CreateVolumeGroup(_CMD_CREATE_VG* command, _LVM_PHYSICAL_VOLUME** volumes, int count)
{
    if (!command || !IsValidName(command->Name))
        return kInvalid;
    CString16 line(u"vgcreate ");
    if (command->BytesPerExtent) {
        if (!Fits32(command->BytesPerExtent))
            return kInvalid;
        line += u"-s ";
        AppendNumber(line, command->BytesPerExtent);
        line += u"B ";
    }
    if (command->Clustered)
        line += u"-cy";
    if (command->MaxLogicalVolumeCount) {
        line += u" --maxlogicalvolumes ";
        AppendNumber(line, command->MaxLogicalVolumeCount);
    }
    if (command->MaxPhysicalVolumeCount) {
        line += u" --maxphysicalvolumes ";
        AppendNumber(line, command->MaxPhysicalVolumeCount);
    }
    line += u" --metadatacopies ";
    AppendNumber(line, command->MetaDataCopies);
    if (!AppendTags(line, u" --addtag ", command->Tags))
        return kInvalid;
    // No -y: lvm2 asks before it wipes a signature nobody was asked about, and refuses unattended.
    line += u" ";
    AppendQuoted(line, command->Name);
    // This check comes only after the options and name are built; a request naming no host
    // physical volume runs nothing and is rejected.
    if (command->HostPhysicalVolumes.empty())
        return kInvalid;
    // Each requested id is matched against the IDText of the volumes passed in, skipping null
    // entries, and the first match is taken; a null array or a count of 0 finds nothing, so the id
    // is logged as unhandled and the whole request fails before anything runs.
    for (const CString16& id : command->HostPhysicalVolumes) {
        _LVM_PHYSICAL_VOLUME* found = nullptr;
        for (int i = 0; volumes && i < count && !found; ++i) {
            if (volumes[i] && volumes[i]->IDText == id)
                found = volumes[i];
        }
        if (!found) {
            LogUnhandled(s_szLauncher, 1300);
            return kInvalid;
        }
        CString16 device;
        // The device comes from the check before tools, and any refusal it gives is passed back
        // unchanged, so a place that fails it stops the whole line.
        UINT32 result = VolumeDevice(found, device);
        if (result != 0)
            return result;
        line += u" ";
        AppendQuoted(line, device);
    }
    // Success needs both a good run and "successfully" in the text Run leaves in line; Judge turns
    // that into 0 or kInvalid.
    return Judge(Run(line, true) && Contains(line, u"successfully"));
}

namespace {

// "<tool> 'vg' 'dev'..." for a group change; 0, or why it cannot be built.
UINT32 GroupChangeLine(const CHAR16* tool, _CMD_CHANGE_VG* command, CString16& line, bool leaving)
{
    // The group's name is checked before the preflight of the group, and both come before any
    // member device is looked up.
    if (!command || !command->Configuration ||
        !CLVMLauncherShell::IsValidName(command->Configuration->VolumeGroup.Name))
        return kInvalid;
    UINT32 checked = ToolPreflight::CheckGroup(command->Configuration);
    if (checked != 0)
        return checked;
    // The tool text ends in a blank, so the quoted group name follows it directly; an empty member
    // list leaves just the tool and the group name and still returns 0.
    line = tool;
    CLVMLauncherShell::AppendQuoted(line, command->Configuration->VolumeGroup.Name);
    for (_LVM_PHYSICAL_VOLUME* volume : command->PhysicalVolumes) {
        CString16 device;
        // leaving is true only for vgreduce, so the device check is told the member is being taken
        // out of the group rather than added to it.
        UINT32 result = VolumeDevice(volume, device, leaving);
        if (result != 0)
            return result;
        line += u" ";
        CLVMLauncherShell::AppendQuoted(line, device);
    }
    return 0;
}

}  // namespace

UINT32 CLVMLauncherShell::AddPhysicalVolume(_CMD_CHANGE_VG* command)
{
    CString16 line;
    UINT32 result = GroupChangeLine(u"vgextend ", command, line, false);
    if (result != 0)
        return result;
    if (!Run(line, true) || !Contains(line, u"successfully"))
        return kInvalid;
    // One commit is counted only after the output shows success; a refused or failed line counts
    // none.
    ToolCommits::Add(1);
    return 0;
}

UINT32 CLVMLauncherShell::RemovePhysicalVolume(_CMD_CHANGE_VG* command)
{
    CString16 line;
    UINT32 result = GroupChangeLine(u"vgreduce ", command, line, true);
    if (result != 0)
        return result;
    // Silence is no success: the tool must end well and say what it removed.
    bool ran = Run(line, true);
    // A run that reports any "failed", or never names a removal, is rejected even when the tool
    // itself ended well.
    if (!ran || Contains(line, u"failed") || !Contains(line, u"Removed"))
        return kInvalid;
    ToolCommits::Add(1);
    return 0;
}

UINT32 CLVMLauncherShell::RemoveMissingMembers(_CMD_CHANGE_VG* command)
{
    if (!command || !command->Configuration || !IsValidName(command->Configuration->VolumeGroup.Name))
        return kInvalid;
    UINT32 checked = ToolPreflight::CheckGroup(command->Configuration);
    if (checked != 0)
        return checked;
    // No --force: lvm2 then leaves the group alone where a volume still has extents on a missing member.
    CString16 line(u"vgreduce --removemissing ");
    AppendQuoted(line, command->Configuration->VolumeGroup.Name);
    // Only this exact phrase in the output counts as success; a run that leaves the group
    // unwritten is rejected and counts no commit.
    if (!Run(line, true) || !Contains(line, u"Wrote out consistent volume group"))
        return kInvalid;
    ToolCommits::Add(1);
    return 0;
}

UINT32 CLVMLauncherShell::DeleteVolumeGroup(_CMD_DELETE_VG* command)
{
    if (!command || !command->Configuration || !IsValidName(command->Configuration->VolumeGroup.Name))
        return kInvalid;
    UINT32 result = ToolPreflight::CheckGroup(command->Configuration);
    if (result != 0)
        return result;
    // For example the line becomes "vgremove -f 'name' --select
    // 'vg_uuid=<id>&&vg_seqno=<N>&&lv_count=0'", so the removal only matches the group at the
    // sequence number the model holds and only while it has no volumes.
    CString16 line(u"vgremove -f ");
    AppendQuoted(line, command->Configuration->VolumeGroup.Name);
    // lvm2 itself removes only an empty group: where volumes appeared since the check, it selects
    // nothing and says nothing.
    if (!AppendSelection(line, command->Configuration->VolumeGroup, command->Configuration->VolumeGroup.SequenceNo,
                         nullptr, nullptr, u"lv_count=0"))
        return kInvalid;
    const bool ran = Run(line, true);
    // Only a run whose output says "successfully" is taken as a removal; a run that selected
    // nothing produces no such text and falls through to the refusal below.
    if (ran && Contains(line, u"successfully")) {
        LogText(LOG_TAG_INFO, CString16(u"Done\r\n"));
        return 0;
    }
    // The tool ran but removed nothing, so the request is refused with a reason telling the page
    // to reload rather than reported as a plain failure.
    if (ran) {
        CString16 reason;
        reason.Format(u"Volume group %s was not removed: lvm2 found it other than the page showed it (it holds "
                      u"volumes now, or another number): reload the page.",
                      static_cast<const CHAR16*>(command->Configuration->VolumeGroup.Name));
        return ToolPreflight::Refuse(reason);
    }
    // The tool itself failed to run: the line is logged and a plain kInvalid returned, with no
    // reason for the page.
    CString16 text;
    text.Format(u"Fail '%s'\r\n", static_cast<CHAR16*>(line));
    LogText(LOG_TAG_INFO, text);
    return kInvalid;
}

UINT32 CLVMLauncherShell::ModifyVolumeGroup(_CMD_MODIFY_VG* command)
{
    if (!command || !command->Configuration || !IsValidName(command->Configuration->VolumeGroup.Name))
        return kInvalid;
    const UINT32 mask = command->Mask;
    CString16 line(u"vgchange");
    if (mask & MODIFY_VG_ALLOCATION) {
        // Index 0 is unused; AllocationPolicy 1 to 5 map in order to contiguous, cling,
        // cling_by_tags, normal and anywhere, and any other value silently adds no --alloc option.
        static const CHAR16* const kPolicies[] = {nullptr,
                                                  u" --alloc contiguous",
                                                  u" --alloc cling",
                                                  u" --alloc cling_by_tags",
                                                  u" --alloc normal",
                                                  u" --alloc anywhere"};
        if (command->AllocationPolicy >= 1 && command->AllocationPolicy <= 5)
            line += kPolicies[command->AllocationPolicy];
    }
    if ((mask & MODIFY_VG_ADD_TAGS) && !AppendTags(line, u" --addtag ", command->AddTags))
        return kInvalid;
    if ((mask & MODIFY_VG_REMOVE_TAGS) && !AppendTags(line, u" --deltag ", command->RemoveTags))
        return kInvalid;
    if (mask & MODIFY_VG_POLL)
        line += command->Poll ? u" --poll y" : u" --poll n";
    if (mask & MODIFY_VG_MONITOR)
        line += command->Monitor ? u" --monitor y" : u" --monitor n";
    if (mask & MODIFY_VG_METADATA_COPIES) {
        line += u" --metadatacopies ";
        AppendNumber(line, command->MetaDataCopies);
    }
    if (mask & MODIFY_VG_LOCK_START)
        line += u" --lock-start";
    if (mask & MODIFY_VG_LOCK_STOP)
        line += u" --lock-stop";
    // The refresh bit alone adds nothing; Refresh must also be set.
    if ((mask & MODIFY_VG_REFRESH) && command->Refresh)
        line += u" --refresh";
    if (mask & MODIFY_VG_RESIZEABLE)
        line += command->Resizeable ? u" -x y" : u" -x n";
    if (mask & MODIFY_VG_EXTENT_SIZE) {
        line += u" -s ";
        // The size is given in whole KiB, truncating: 4194304 bytes becomes "-s 4096K", while 1536
        // bytes becomes "-s 1K".
        AppendNumber(line, command->ExtentBytes / 1024);
        line += u"K";
    }
    if (mask & MODIFY_VG_NEW_UUID)
        line += u" -u";
    if (mask & MODIFY_VG_MAX_PVS) {
        line += u" -p ";
        AppendNumber(line, command->MaxPhysicalVolumeCount);
    }
    if (mask & MODIFY_VG_MAX_LVS) {
        line += u" -l ";
        AppendNumber(line, command->MaxLogicalVolumeCount);
    }
    // The group name follows all options, and the selection ties the run to the group's UUID and
    // the model's sequence number.
    line += u" ";
    AppendQuoted(line, command->Configuration->VolumeGroup.Name);
    if (!AppendSelection(line, command->Configuration->VolumeGroup, command->Configuration->VolumeGroup.SequenceNo))
        return kInvalid;
    // The preflight runs only after the line is fully built, so a bad tag or a non-UUID id is
    // rejected first; if the preflight refuses, nothing runs.
    UINT32 result = ToolPreflight::CheckGroup(command->Configuration);
    if (result != 0)
        return result;
    if (!Run(line, false))
        return kInvalid;
    // A good run without "successfully" means the selection matched nothing; SelectedNothing is
    // given the sequence number used, to work out the result.
    if (!Contains(line, u"successfully"))
        return ToolPreflight::SelectedNothing(command->Configuration, command->Configuration->VolumeGroup.SequenceNo,
                                              u"vgchange");
    // One commit for all the settings of one run; refresh, monitoring and locks write none.
    const UINT32 writes = MODIFY_VG_ALLOCATION | MODIFY_VG_ADD_TAGS | MODIFY_VG_REMOVE_TAGS |
                          MODIFY_VG_METADATA_COPIES | MODIFY_VG_RESIZEABLE | MODIFY_VG_EXTENT_SIZE |
                          MODIFY_VG_NEW_UUID | MODIFY_VG_MAX_PVS | MODIFY_VG_MAX_LVS;
    // For example a mask of only poll and monitor counts 0 commits, while allocation plus tags
    // counts 1.
    ToolCommits::Add((mask & writes) ? 1 : 0);
    return 0;
}

UINT32 CLVMLauncherShell::RenameVolumeGroup(_LVM_CONFIGURATION* configuration, const CHAR16* newName)
{
    // The id must be in UUID form because it is passed to vgrename in place of the old name.
    if (!configuration || !IsValidName(configuration->VolumeGroup.Name) || !IsValidName(newName) ||
        !IsValidUUID(configuration->VolumeGroup.IDText))
        return kInvalid;
    UINT32 result = ToolPreflight::CheckGroup(configuration);
    if (result != 0)
        return result;
    // The tool is given the group's id in place of its old name: a group that took the name since
    // is not the one renamed. lvm2 looks the text up as a name first, so a group named exactly as
    // the id would be renamed in its place.
    CString16 names(u"vgs --noheadings -o vg_name");
    // The group names are read before renaming; if they cannot be read, the request is refused
    // without running vgrename.
    if (!RunQuery(names)) {
        return ToolPreflight::Refuse(
            CString16(u"The names of the volume groups on the disks cannot be read now, nothing is run."));
    }
    // HasLine compares whole output lines with blanks trimmed, so only a group named exactly as
    // the id blocks the rename, not one whose name merely contains it.
    if (HasLine(names, configuration->VolumeGroup.IDText)) {
        CString16 reason;
        reason.Format(u"Volume group %s cannot be renamed: another volume group on the disks is named exactly as its "
                      u"id %s, and the tool would rename that one. Nothing is run.",
                      static_cast<const CHAR16*>(configuration->VolumeGroup.Name),
                      static_cast<const CHAR16*>(configuration->VolumeGroup.IDText));
        return ToolPreflight::Refuse(reason);
    }
    CString16 line(u"vgrename ");
    // The id stands where the old name would, so a group that took the old name since is not the
    // one renamed.
    AppendQuoted(line, configuration->VolumeGroup.IDText);
    line += u" ";
    AppendQuoted(line, newName);
    if (!Run(line, false) || !Contains(line, u"successfully"))
        return kInvalid;
    ToolCommits::Add(1);
    return 0;
}
