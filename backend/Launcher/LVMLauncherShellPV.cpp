// The launcher's requests on physical volumes.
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
#include "Launcher/PlaceNow.h"
#include "Launcher/RestoreFit.h"
#include "Launcher/SignaturesNow.h"
#include "Launcher/ToolCommits.h"
#include "Launcher/ToolPreflight.h"
#include "Launcher/ToolRunner.h"
#include "Launcher/ToolsReading.h"
#include "Log.h"
#include "ObjectService.h"
#include "PipeRun.h"
#include "StorageDevice.h"
#include "ToolMessage.h"
#include "Utf8Convert.h"

#include "Launcher/ShellLine.h"

using namespace LVM_META;
using namespace ShellLine;

// ---- physical volumes ----

namespace {

// The refusal of a whole disk that may hold partitions, where the page named `shown`. Where the
// readers show the disk as the page did (now), a reload would show the same: the line names what
// was found and what lets the disk be used; elsewhere the page is stale.
UINT32 RefusePartitions(const CString16& device, const LVMHostPaths::PartitionsFound& found, const PlaceNow::Place& now,
                        UINT32 shown)
{
    using Found = LVMHostPaths::PartitionsFound;
    const CHAR16* name = static_cast<const CHAR16*>(device);
    CString16 what;
    if (found.Kind == Found::Unreadable) {
        what.Format(u"%s cannot be read whole to look for partitions, nothing is run.", name);
        return ToolPreflight::Refuse(what);
    }
    if (!now.Shows(shown)) {
        what.Format(u"%s holds a partition table with entries now, or one the page did not show", name);
        return ToolPreflight::Refuse(ToolPreflight::StaleLine(what));
    }
    if (found.Kind == Found::KernelListed) {
        std::vector<CString16> listed;
        for (const std::string& one : found.Listed) {
            CString16 partition;
            partition.FromUTF8(one.c_str());
            listed.push_back(partition);
        }
        what.Format(u"The kernel still lists partitions of %s that no table on it holds (%s): to make a physical "
                    u"volume there, have the kernel drop them (partx -d %s), then reload the page. Nothing is run.",
                    name, static_cast<const CHAR16*>(ToolPreflight::ShortList(listed)), name);
    } else if (found.Kind == Found::TableEntries) {
        what.Format(u"Sector 0 of %s holds partition entries that the page does not show: to make a physical volume "
                    u"there, remove that table outside (wipefs --all %s), then reload the page. "
                    u"Nothing is run.",
                    name, name);
    } else {
        CString16 where;
        if (found.Offset == now.SectorSize)
            where = u"at sector 1";
        else if (found.Offset == now.Bytes - now.SectorSize)
            where = u"in its last sector";
        else
            where.Format(u"at byte %llu", static_cast<unsigned long long>(found.Offset));
        // Where the disk's own sector size puts a header, wipefs removes one that passes its checks,
        // and only a tool that removes the whole GPT one that does not (the readers take a GPT from
        // its backup behind such a primary, and from nothing behind a zeroed one). Any other is
        // zeroed where it lies.
        const bool placed = found.SectorSize == now.SectorSize &&
                            (found.Offset == now.SectorSize || found.Offset == now.Bytes - now.SectorSize);
        const CHAR16* inUse = shown == SHOWN_EMPTY_GPT || !found.Sound ? u" with entries in use" : u"";
        if (placed) {
            what.Format(u"%s holds a %sGPT header %s%s that the page does not show: to make a physical volume there, "
                        u"remove it outside (%s %s), then reload the page. Nothing is run.",
                        name, found.Sound ? u"" : u"damaged ", static_cast<const CHAR16*>(where), inUse,
                        found.Sound ? u"wipefs --all" : u"sgdisk --zap-all", name);
        } else {
            what.Format(u"%s holds a %sGPT header %s%s that the page does not show: to use the disk, zero it (dd "
                        u"if=/dev/zero of=%s bs=%u seek=%llu count=1), then reload the page. Nothing is run.",
                        name, found.Sound ? u"" : u"damaged ", static_cast<const CHAR16*>(where), inUse, name,
                        found.SectorSize,
                        static_cast<unsigned long long>(found.SectorSize ? found.Offset / found.SectorSize : 0));
        }
    }
    return ToolPreflight::Refuse(what);
}

}  // namespace

UINT32 CLVMLauncherShell::CreatePhysicalVolume(_CMD_CREATE_PV* command)
{
    if (!command)
        return kInvalid;
    const _PV_POSITION place = {command->HostDiskIndex, command->HostPartIndex, command->DiskDevice != 0};
    // A volume made there since the page loaded (by another tab): the page offered a place it no
    // longer is.
    for (int i = 0; command->PhysicalVolumes && i < command->PhysicalVolumeCount; ++i) {
        if (FilterPhysicalVolumeByPosition(&command->PhysicalVolumes[i], place)) {
            CString16 what;
            what.Format(u"%s holds a physical volume now that the page did not show",
                        static_cast<const CHAR16*>(DeviceOrID(*command->PhysicalVolumes[i])));
            ToolPreflight::Refuse(ToolPreflight::StaleLine(what));
            return ORBK_ERR_EXISTS;
        }
    }
    if (command->IgnoreMetadata && command->MetaDataCopies == 0)
        return kInvalid;
    _DISK_INFO info;
    UINT32 result = QueryDiskInfo(command->HostDiskIndex, &info);
    if (result != 0)
        return result;
    if (command->MetaDataCopies > 2)
        return kInvalid;
    const UINT64 boot = command->BootLoaderBytes;
    const UINT64 meta = command->MetaDataAreaBytes;
    const UINT64 size = command->VolumeBytes;
    if (boot >= size || meta >= size || size <= 1048576 || boot + meta >= size - 1048576) {
        CString16 text;
        text.Format(u"Metadata %llXH, Bootloader %llX, VolumeBytes %llXH.\r\n", meta, boot, size);
        LogText(LOG_TAG_INFO, text);
        return kInvalid;
    }
    if (info.BytesPerSector == 0 || info.TotalSectorCount > ~0ull / info.BytesPerSector)
        return kInvalid;
    const UINT64 disk = info.TotalSectorCount * info.BytesPerSector;
    if (command->DiskDevice ? size > disk : size >= disk)
        return kInvalid;
    if (!Fits64(size))
        return kInvalid;
    CString16 device;
    UINT64 record = 0;
    ToolPreflight::Target target = ToolPreflight::At(command->HostDiskIndex, command->DiskDevice != 0,
                                                     command->StartSector, command->BytesPerSector, nullptr, true);
    target.ShownFileSystem = command->ShownFileSystem;
    result = ToolPreflight::Check(target, device, &record);
    if (result != 0)
        return result;
    // The label must end inside the selected record, whatever the kernel's partition holds.
    if (!command->DiskDevice && size > record) {
        CString16 text;
        text.Format(u"%llu bytes asked of a partition of %llu, nothing is run.\r\n",
                    static_cast<unsigned long long>(size), static_cast<unsigned long long>(record));
        LogText(LOG_TAG_ERROR, text);
        return kInvalid;
    }
    // A table is shown only on a whole disk, a LUKS header only on a partition.
    const UINT32 shown = command->ShownFileSystem;
    const bool table = shown == SHOWN_EMPTY_DOS_TABLE || shown == SHOWN_EMPTY_GPT;
    if ((table && !command->DiskDevice) || (shown == SHOWN_LUKS && command->DiskDevice))
        return ToolPreflight::Refuse(CString16(u"A table is named only on a whole disk, and a LUKS header only on a "
                                               u"partition: nothing is run."));
    // The place as the back end's readers show it now: where that is what the page showed, a
    // refusal names what it found there rather than a change.
    const PlaceNow::Place now = PlaceNow::Read(device, command->DiskDevice != 0);
    // A whole disk that holds a table with entries now (whatever the page saw) keeps it: the tool
    // would wipe it. An empty GPT the page named is no such table.
    if (command->DiskDevice) {
        const LVMHostPaths::PartitionsFound found = LVMHostPaths::FindPartitions(device, info.BytesPerSector, shown);
        if (found.Kind != LVMHostPaths::PartitionsFound::Nothing)
            return RefusePartitions(device, found, now, shown);
    }
    // The tool must never be asked to outgrow the device.
    const UINT64 limit = DeviceBytes(device);
    if (limit != 0 && size > limit)
        return kInvalid;

    CString16 line(u" -M 2 --labelsector ");
    AppendNumber(line, command->LabelSector == 255 ? 1 : command->LabelSector);
    line += command->ZeroHeader ? u" -Z y" : u" -Z n";
    if (command->ID && command->ID[0]) {
        if (!IsValidUUID(command->ID))
            return kInvalid;
        // lvm2 takes a given identifier only together with this option.
        line += u" -u ";
        AppendQuoted(line, command->ID);
        line += u" --norestorefile";
    }
    const bool bootArea = command->LVMMajorVer > 2 || (command->LVMMajorVer == 2 && command->LVMMedVer > 2) ||
                          (command->LVMMajorVer == 2 && command->LVMMedVer == 2 && command->LVMMinorVer > 98);
    if (bootArea) {
        line += u" --bootloaderareasize ";
        AppendNumber(line, static_cast<long long>(boot));
        line += u"B";
    }
    line += u" --metadatasize ";
    AppendNumber(line, static_cast<long long>(meta));
    line += u"B --pvmetadatacopies ";
    AppendNumber(line, command->MetaDataCopies);
    line += command->IgnoreMetadata ? u" --metadataignore y" : u" --metadataignore n";
    line += u" --setphysicalvolumesize ";
    AppendNumber(line, static_cast<long long>(size));
    line += u"B ";
    AppendQuoted(line, device);
    // Yes to wiping only the file system the page showed there, which the user chose to overwrite,
    // as the device holds it right now; without yes the tool asks, and with no one to answer refuses.
    bool wipe = false;
    result = SignaturesNow::Check(device, command->DiskDevice != 0, shown, now, wipe);
    if (result != 0)
        return result;
    line = CString16(wipe ? u"pvcreate -y" : u"pvcreate") + line;
    if (Run(line, true) && Contains(line, u"created")) {
        LogText(LOG_TAG_INFO, CString16(u"New physical volume created!\r\n"));
        command->Device = device;
        return 0;
    }
    CString16 text;
    text.Format(u"Create physcical volume fail with information %s.\r\n", static_cast<CHAR16*>(line));
    LogText(LOG_TAG_ERROR, text);
    return kInvalid;
}

UINT32 CLVMLauncherShell::DestroyPhysicalVolume(_CMD_DESTROY_PV* command)
{
    if (!command)
        return kInvalid;
    CString16 device;
    UINT32 result = ToolDevice(command->HostDiskIndex, command->DiskDevice != 0, command->StartSector,
                               command->BytesPerSector, device, command->Volume);
    if (result != 0)
        return result;
    CString16 line(u"pvremove ");
    AppendQuoted(line, device);
    return Judge(Run(line, true) && Contains(line, u"successfully"));
}

UINT32 CLVMLauncherShell::ModifyPhysicalVolume(_CMD_MODIFY_PV* command)
{
    if (!command)
        return kInvalid;
    const UINT16 mask = command->Mask;
    const UINT16 steps = MODIFY_PV_RESIZE | MODIFY_PV_NEW_UUID | MODIFY_PV_ADD_TAGS | MODIFY_PV_REMOVE_TAGS |
                         MODIFY_PV_IGNORE_METADATA | MODIFY_PV_ALLOCATABLE;
    if (!(mask & steps))
        return 0;
    // The tools write the group's metadata of a member: the group must be the one the page showed,
    // before the first tool and, moved by our own commits alone, before each later one.
    _LVM_CONFIGURATION* member = command->Volume ? command->Volume->Configuration : nullptr;
    ToolPreflight::Steps checks(member);
    CString16 device;
    UINT32 result = checks.First(ToolPreflight::At(command->HostDiskIndex, command->DiskDevice != 0,
                                                   command->StartSector, command->BytesPerSector, command->Volume),
                                 device);
    if (result != 0)
        return result;
    CString16 changed(u"Physical volume \"");
    changed += device;
    changed += u"\" changed";
    auto fail = [&](const CString16& output, bool logged) {
        CString16 text;
        text.Format(u"Change size of %s fail with information '%s'\r\n", static_cast<CHAR16*>(device),
                    static_cast<CHAR16*>(const_cast<CString16&>(output)));
        LogText(LOG_TAG_ERROR, text);
        if (logged)
            LogUnhandled(s_szLauncher, 1210);
        return kInvalid;
    };
    // A pvchange of a member selects it by the group's number now and the UUID its label has now.
    auto change = [&](CString16& line, const CHAR16* what) -> UINT32 {
        line += u" ";
        AppendQuoted(line, device);
        if (member && !AppendSelection(line, member->VolumeGroup, checks.Sequence(), u"pv_uuid", checks.VolumeID()))
            return kInvalid;
        return checks.Before(what);
    };

    if (mask & MODIFY_PV_RESIZE) {
        // The tool is told yes to its questions: it must never be asked to outgrow the device.
        const UINT64 limit = DeviceBytes(device);
        if (!Fits64(command->NewVolumeBytes) || (limit != 0 && command->NewVolumeBytes > limit))
            return kInvalid;
        CString16 line(u"pvresize --setphysicalvolumesize ");
        AppendNumber(line, static_cast<long long>(command->NewVolumeBytes));
        line += u"B ";
        AppendQuoted(line, device);
        line += u" -y";
        if (!Run(line, false) || !Contains(line, changed))
            return fail(line, false);
        // lvm2 writes a member's group once, whether the size changed or not; an orphan has none.
        ToolCommits::Add(member ? 1 : 0);
        checks.Ran(u"pvresize");
    }
    {
        CString16 line(u"pvchange -f");
        bool any = false;
        if (mask & MODIFY_PV_NEW_UUID) {
            line += u" -u";
            any = true;
        }
        if (mask & MODIFY_PV_ADD_TAGS) {
            if (!AppendTags(line, u" --addtag ", command->AddTags))
                return kInvalid;
            any = any || !command->AddTags.empty();
        }
        if (mask & MODIFY_PV_REMOVE_TAGS) {
            if (!AppendTags(line, u" --deltag ", command->RemoveTags))
                return kInvalid;
            any = any || !command->RemoveTags.empty();
        }
        if (any) {
            if (UINT32 refused = change(line, u"the change of tags and UUID"))
                return refused;
            const bool ran = Run(line, false);
            // A member's selection that found nothing: the group may have changed since the check.
            if (ran && member && !Contains(line, changed)) {
                fail(line, false);
                return checks.SelectedNothing(u"pvchange");
            }
            if (!ran || !Contains(line, changed))
                return fail(line, true);
            ToolCommits::Add(member ? 1 : 0);
            checks.Ran(u"pvchange", (mask & MODIFY_PV_NEW_UUID) != 0);
        }
    }
    if (mask & MODIFY_PV_IGNORE_METADATA) {
        CString16 line(u"pvchange -f --metadataignore ");
        line += command->IgnoreMetadata ? u"y" : u"n";
        if (UINT32 refused = change(line, u"the metadata area change"))
            return refused;
        bool ran = Run(line, false);
        // A volume already in the asked state needs no change.
        if (!(ran && Contains(line, changed)) && !Contains(line, u"already"))
            return fail(line, true);
        ToolCommits::Add(member && ran && Contains(line, changed) ? 1 : 0);
        checks.Ran(u"pvchange");
    }
    if (mask & MODIFY_PV_ALLOCATABLE) {
        CString16 line(u"pvchange -x ");
        line += command->Allocatable ? u"y" : u"n";
        if (UINT32 refused = change(line, u"the allocatable change"))
            return refused;
        if (!Run(line, false) || !Contains(line, changed))
            return fail(line, true);
        ToolCommits::Add(member ? 1 : 0);
    }
    return 0;
}
