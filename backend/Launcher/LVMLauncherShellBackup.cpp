// The launcher's backup and restore of a volume group.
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

// ---- backup and restore ----

UINT32 CLVMLauncherShell::BackupVolumeGroup(_LVM_CONFIGURATION* configuration, _BR_VG* request)
{
    if (!configuration || !request)
        return kInvalid;
    request->VolumeGroup.Chars[123] = 0;
    request->Path[255] = 0;
    const CHAR16* group = request->VolumeGroup.Chars;
    if (!IsValidName(group) || !IsValidPath(request->Path) || !(configuration->VolumeGroup.Name == group))
        return kInvalid;
    UINT32 checked = ToolPreflight::CheckGroup(configuration);
    if (checked != 0)
        return checked;
    // The user picks folder and name; what is there already decides whether it may be replaced.
    // The folder is opened once: the file lands in that folder or nowhere.
    CBackupTarget target;
    UINT32 result = target.Open(CString16(request->Path));
    if (result == 0)
        result = target.Check(CString16(group));
    if (result != 0)
        return result;
    // The tool writes into a folder of ours that nobody else can reach; the result is put in place
    // through the target's folder afterwards.
    CBackupWorkFolder work;
    if (work.Path().empty())
        return static_cast<UINT32>(work.Error());
    const std::string written = work.Path() + "/backup";
    CString16 writtenPath;
    writtenPath.FromUTF8(written.c_str());
    CString16 line(u"vgcfgbackup ");
    AppendQuoted(line, group);
    line += u" -f ";
    ToolRunner::AppendBackupPath(line, writtenPath);
    if (!Run(line, false) || !Contains(line, u"successfully"))
        return kInvalid;
    std::string text;
    if (ReadBackupBytes(work.Descriptor(), "backup", text) != 0)
        return kInvalid;
    // The description line names the command that wrote the file; it goes.
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 15, "description = \"") != 0)
            kept.append(text, start, next - start);
        start = next;
    }
    return target.Place(CString16(group), kept);
}

UINT32 CLVMLauncherShell::RestoreVolumeGroup(const CHAR16* group, const std::string& checked,
                                             const std::vector<_LVM_PHYSICAL_VOLUME*>& members,
                                             const _LVM_CONFIGURATION& backup, _LVM_CONFIGURATION* current,
                                             bool* deactivated)
{
    if (deactivated)
        *deactivated = false;
    if (!IsValidName(group) || checked.empty() || (current && !(current->VolumeGroup.Name == group)))
        return kInvalid;
    // The group of that name the page showed is the one on the disks now.
    if (current) {
        UINT32 result = ToolPreflight::CheckGroup(current);
        if (result != 0)
            return result;
    }
    // The tool writes the metadata on every volume the text names, as the backup sizes it: --force
    // below would carry lvm2 past a device smaller than that.
    for (_LVM_PHYSICAL_VOLUME* member : members) {
        CString16 device;
        UINT32 result = VolumeDevice(member, device);
        if (result == 0)
            result = RestoreFit::Check(backup, *member, device);
        if (result != 0)
            return result;
    }
    // The tool reads our own copy of what the caller checked: a user's file may change once read.
    CBackupWorkFolder work;
    if (work.Path().empty())
        return static_cast<UINT32>(work.Error());
    UINT32 result = work.WriteFile("restore", checked);
    if (result != 0)
        return result;
    CString16 copy;
    copy.FromUTF8((work.Path() + "/restore").c_str());
    // Only the group the page showed is deactivated, and only while it is the one the check found:
    // a selection that matches nothing is no failure to lvm2, so its word decides. The metadata is
    // written only after that, and only while the group is still the one checked (the tool takes
    // no selection). Without one in the model nothing of ours is active under that name: nothing is
    // deactivated.
    if (current) {
        CString16 line(u"vgchange ");
        AppendQuoted(line, group);
        line += u" -an";
        if (!AppendSelection(line, current->VolumeGroup, current->VolumeGroup.SequenceNo))
            return kInvalid;
        const bool ran = Run(line, false);
        if (deactivated)
            *deactivated = true;
        if (!ran)
            return kInvalid;
        if (!Contains(line, u"now active")) {
            CString16 reason;
            reason.Format(u"Volume group %s changed since the page read it (its deactivation found no group of id %s "
                          u"and sequence number %u): reload the page. Nothing is restored.",
                          group, static_cast<const CHAR16*>(current->VolumeGroup.IDText),
                          static_cast<unsigned>(current->VolumeGroup.SequenceNo));
            return ToolPreflight::Refuse(reason);
        }
        UINT32 result = ToolPreflight::CheckGroup(current);
        if (result != 0)
            return result;
    }
    // Volumes the page showed free of any group must still be free: the tool's --force would
    // write over a group made on them since.
    if (UINT32 refused = ToolPreflight::CheckStillFree(members))
        return refused;
    // Without a group of that name in the model, lvm2 must read none either: the tool would write
    // over a group no page showed.
    if (!current) {
        CString16 what;
        if (ToolsReading::CheckNoGroup(group, what) != 0)
            return ToolPreflight::Refuse(ToolPreflight::StaleLine(what));
    }
    CString16 line(u"vgcfgrestore ");
    AppendQuoted(line, group);
    line += u" -f ";
    AppendQuoted(line, copy);
    line += u" --force";
    return Judge(Run(line, false) && Contains(line, u"Restored volume group"));
}
