// The lvm tool launcher: command lines of the lvm2 tools, built only from checked and quoted values,
// run through the shell runner and judged by exit status and words.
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

using namespace LVM_META;

namespace {

const char s_szLauncher[] = "Launcher/Shell";
constexpr UINT32 kInvalid = ORBK_ERR_INVALID_PARAMETER;


void LogText(const CHAR16* tag, const CString16& text) { LogWrite(tag, 0, &text); }

void AppendNumber(CString16& line, long long value)
{
    char digits[32];
    std::snprintf(digits, sizeof(digits), "%lld", value);
    line += digits;
}

bool Contains(const CString16& text, const CHAR16* word) { return text.StringString(word) != nullptr; }

// Rounds value up to a multiple of unit (unit not 0); false when that overflows.
bool RoundUp(UINT64& value, UINT64 unit)
{
    UINT64 rest = value % unit;
    if (rest == 0)
        return true;
    if (value > ~0ull - (unit - rest))
        return false;
    value += unit - rest;
    return true;
}

// Values placed with a 32-bit decimal must fit it.
bool Fits32(UINT64 value) { return value <= 0x7FFFFFFFull; }
bool Fits64(UINT64 value) { return value <= 0x7FFFFFFFFFFFFFFFull; }

// The device a tool is given for a place, from the check before every tool: nothing runs on a
// place that fails it. recordBytes (when given) receives the record's size in bytes, 0 for a whole
// disk.
UINT32 ToolDevice(int disk, bool whole, UINT64 startSector, UINT32 bytesPerSector, CString16& device,
                  const _LVM_PHYSICAL_VOLUME* volume, bool makes = false, UINT64* recordBytes = nullptr,
                  UINT32* shownFileSystem = nullptr)
{
    return ToolPreflight::Check(ToolPreflight::At(disk, whole, startSector, bytesPerSector, volume, makes), device,
                                recordBytes, shownFileSystem);
}

// The device of a model physical volume: its disk, or its partition as the kernel has it; never
// one that is not that volume now, or reaches past its partition.
UINT32 VolumeDevice(_LVM_PHYSICAL_VOLUME* volume, CString16& device, bool leaving = false)
{
    return ToolPreflight::CheckVolume(volume, device, leaving);
}

// " 'vg'/'lv'" and its checks.
bool AppendVolume(CString16& line, const CHAR16* group, const CHAR16* volume)
{
    if (!CLVMLauncherShell::IsValidName(group) || !CLVMLauncherShell::IsValidName(volume))
        return false;
    line += u" ";
    CLVMLauncherShell::AppendQuoted(line, group);
    line += u"/";
    CLVMLauncherShell::AppendQuoted(line, volume);
    return true;
}

// " --select 'vg_uuid=...&&vg_seqno=N[&&<field>=<id>]'" where a tool takes names (or a device) and a
// selection: lvm2 then acts on the named group (and volume) only while it is the one the check
// before tools found (at the model's number, or the one the request's own tools moved it to), and
// on nothing once either changed. False for an id outside the UUID form.
bool AppendSelection(CString16& line, const _LVM_VOLUME_GROUP& group, UINT32 sequence, const CHAR16* field = nullptr,
                     const CHAR16* id = nullptr, const CHAR16* condition = nullptr)
{
    if (!CLVMLauncherShell::IsValidUUID(group.IDText) || (field && !CLVMLauncherShell::IsValidUUID(id)))
        return false;
    CString16 selection(u"vg_uuid=");
    selection += group.IDText;
    selection += u"&&vg_seqno=";
    AppendNumber(selection, sequence);
    if (field) {
        selection += u"&&";
        selection += field;
        selection += u"=";
        selection += id;
    }
    if (condition) {
        selection += u"&&";
        selection += condition;
    }
    line += u" --select ";
    CLVMLauncherShell::AppendQuoted(line, selection);
    return true;
}

// " <option> 'tag'" for each tag; false for a tag outside LVM's tag set.
bool AppendTags(CString16& line, const CHAR16* option, const std::vector<CString16>& tags)
{
    for (const CString16& tag : tags) {
        CString16 bare = CLVMLauncherShell::StripTagQuotes(tag);
        if (!CLVMLauncherShell::IsValidTag(bare))
            return false;
        line += option;
        CLVMLauncherShell::AppendQuoted(line, bare);
    }
    return true;
}

// " 'dev':first-last" for each section.
UINT32 AppendSections(CString16& line, const std::vector<_CMD_PV_SECTION>& sections)
{
    for (const _CMD_PV_SECTION& section : sections) {
        CString16 device;
        UINT32 result = VolumeDevice(section.PhysicalVolume, device);
        if (result != 0)
            return result;
        if (section.PECount == 0)
            return kInvalid;
        line += u" ";
        CLVMLauncherShell::AppendQuoted(line, device);
        line += u":";
        AppendNumber(line, section.StartPE);
        line += u"-";
        AppendNumber(line, static_cast<long long>(section.StartPE) + section.PECount - 1);
    }
    return 0;
}

// Without sections lvm2 may place extents on any member of the group that has free ones: each
// such member goes through the check before tools, and where one fails it (or reaches past its
// partition record), the members that pass are named, so that it gets none. Where none passes, the
// last check's own line stands: it says what to mend.
UINT32 AppendUsableMembers(CString16& line, _LVM_CONFIGURATION* configuration)
{
    if (!configuration)
        return 0;
    bool left = false;
    UINT32 refused = 0;
    CString16 named;
    for (auto* member : configuration->VolumeGroup.PhysicalVolumes) {
        if (!member)
            continue;
        if (member->ExceedsPartition()) {
            left = true;
            continue;
        }
        CString16 device;
        if (member->FreeExtents == 0 || (refused = VolumeDevice(member, device)) != 0) {
            left = left || member->FreeExtents != 0;
            continue;
        }
        named += u" ";
        CLVMLauncherShell::AppendQuoted(named, device);
    }
    if (!left)
        return 0;
    if (named.Empty() && refused == kInvalid)
        return refused;
    if (named.Empty())
        return ToolPreflight::Refuse(
            CString16(u"No member of the group with free extents passes the check before tools, nothing is run."));
    line += named;
    return 0;
}

UINT64 GroupExtentBytes(_LVM_CONFIGURATION* configuration)
{
    if (!configuration)
        return 0;
    const _LVM_VOLUME_GROUP& group = configuration->VolumeGroup;
    return group.BytesPerExtent ? group.BytesPerExtent : group.SectorsPerExtent * 512;
}

UINT32 GroupSectorBytes(_LVM_CONFIGURATION* configuration)
{
    const auto& members = configuration->VolumeGroup.PhysicalVolumes;
    UINT32 bytes = members.empty() || !members[0] ? 0 : members[0]->Partition.BytesPerSector;
    return bytes ? bytes : 512;
}

void AppendRecovery(CString16& options, UINT32 maxKBytes, UINT32 minKBytes, UINT32 regionBytes)
{
    if (maxKBytes) {
        options += u" --maxrecoveryrate ";
        AppendNumber(options, maxKBytes);
        options += u"K";
    }
    if (minKBytes) {
        options += u" --minrecoveryrate ";
        AppendNumber(options, minKBytes);
        options += u"K";
    }
    if (regionBytes / 1024) {
        options += u" -R";
        AppendNumber(options, regionBytes / 1024);
        options += u"K";
    }
}

// The size in bytes of the device at the path, or 0 when it cannot be told.
UINT64 DeviceBytes(const CString16& device)
{
    std::string path;
    if (!Utf16ToUtf8Strict(device, path))
        return 0;
    int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return 0;
    UINT64 bytes = 0;
    struct stat status;
    if (fstat(handle, &status) == 0 && S_ISREG(status.st_mode))
        bytes = static_cast<UINT64>(status.st_size);
    else if (ioctl(handle, BLKGETSIZE64, &bytes) != 0)
        bytes = 0;
    close(handle);
    return bytes;
}

UINT32 Judge(bool ok) { return ok ? 0u : kInvalid; }

// True when one line of the output, its blanks around it removed, is exactly the text.
bool HasLine(const CString16& output, const CHAR16* text)
{
    const CHAR16* at = output;
    const int length = CString16::GetCount(text);
    while (at && *at) {
        const CHAR16* end = at;
        while (*end && *end != u'\n')
            ++end;
        const CHAR16* first = at;
        const CHAR16* last = end;
        while (first < last && (*first == u' ' || *first == u'\t'))
            ++first;
        while (last > first && (last[-1] == u' ' || last[-1] == u'\t' || last[-1] == u'\r'))
            --last;
        if (last - first == length && CString16::Compare(first, text, length) == 0)
            return true;
        at = *end ? end + 1 : end;
    }
    return false;
}

bool Striped(const _LVM_LOGICAL_VOLUME* volume)
{
    if (!volume || volume->Segments.empty())
        return false;
    for (const _LVM_SEGMENT& segment : volume->Segments) {
        if (segment.Type != SEG_STRIPED)
            return false;
    }
    return true;
}

// A volume of striped segments that nothing uses: one commit changes it.
bool Linear(const _LVM_LOGICAL_VOLUME* volume) { return Striped(volume) && volume->Dependants.empty(); }

// The store of a snapshot: striped, and used by the one snapshot segment alone.
bool SnapshotStore(const _LVM_LOGICAL_VOLUME* volume)
{
    if (!Striped(volume) || volume->Dependants.size() != 1)
        return false;
    const _PROBLEM_LIST* user = volume->Dependants.front();
    if (!user || user->ObjectType != OBJECT_SEGMENT)
        return false;
    for (const _PROBLEM_LIST* holder : user->Dependants) {
        if (holder && holder->ObjectType == OBJECT_LOGICAL_VOLUME) {
            const auto* owner = static_cast<const _LVM_LOGICAL_VOLUME*>(holder);
            return owner != volume && !owner->Segments.empty() && owner->Segments[0].Type == SEG_SNAPSHOT;
        }
    }
    return false;
}

}  // namespace

// ---- checks and quoting ----

bool CLVMLauncherShell::IsValidName(const CHAR16* name) { return IsValidLVMName(name); }

bool CLVMLauncherShell::IsValidTag(const CHAR16* tag) { return IsValidLVMTag(tag); }

bool CLVMLauncherShell::IsValidUUID(const CHAR16* uuid) { return IsValidLVMUUID(uuid); }

bool CLVMLauncherShell::IsValidPath(const CHAR16* path) { return IsValidToolPath(path); }

void CLVMLauncherShell::AppendQuoted(CString16& line, const CHAR16* value) { ToolRunner::AppendQuoted(line, value); }

CString16 CLVMLauncherShell::StripTagQuotes(const CHAR16* tag)
{
    if (!tag)
        return CString16();
    int length = CString16::GetCount(tag);
    if (length >= 2 && tag[0] == u'"' && tag[length - 1] == u'"')
        return CString16(length - 1, tag + 1, length - 2);
    return CString16(tag);
}

void CLVMLauncherShell::SetToolTimeout(unsigned int milliseconds) { ToolRunner::SetToolTimeout(milliseconds); }

CString16 CLVMLauncherShell::Wrap(const CString16& body, bool sync) { return ToolRunner::Wrap(body, sync); }

unsigned int CLVMLauncherShell::RunCount() { return ToolRunner::RunCount(); }

int CLVMLauncherShell::Run(CString16& line, bool sync) { return ToolRunner::Run(line, sync); }

int CLVMLauncherShell::RunQuery(CString16& line) { return ToolRunner::RunQuery(line); }

// ---- physical volumes ----

UINT32 CLVMLauncherShell::CreatePhysicalVolume(_CMD_CREATE_PV* command)
{
    if (!command)
        return kInvalid;
    const _PV_POSITION place = {command->HostDiskIndex, command->HostPartIndex, command->DiskDevice != 0};
    for (int i = 0; command->PhysicalVolumes && i < command->PhysicalVolumeCount; ++i) {
        if (FilterPhysicalVolumeByPosition(&command->PhysicalVolumes[i], place))
            return ORBK_ERR_EXISTS;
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
    UINT32 shown = 0;
    result = ToolDevice(command->HostDiskIndex, command->DiskDevice != 0, command->StartSector, command->BytesPerSector,
                        device, nullptr, true, &record, &shown);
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
    // A whole disk that holds a table now (whatever the page saw) keeps it: the tool would wipe it.
    if (command->DiskDevice && LVMHostPaths::DiskMayHoldPartitions(device, info.BytesPerSector)) {
        CString16 text;
        text.Format(u"%s holds partitions, nothing is run.\r\n", static_cast<CHAR16*>(device));
        LogText(LOG_TAG_ERROR, text);
        return kInvalid;
    }
    // The tool must never be asked to outgrow the device.
    const UINT64 limit = DeviceBytes(device);
    if (limit != 0 && size > limit)
        return kInvalid;

    // Yes to wiping only where the page showed a file system, which the user chose to overwrite:
    // any other signature makes the tool ask, and with no one to answer it refuses.
    CString16 line(shown ? u"pvcreate -y -M 2 --labelsector " : u"pvcreate -M 2 --labelsector ");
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
    if (Run(line, true) && Contains(line, u"created")) {
        LogText(LOG_TAG_INFO, CString16(u"New physical volume created!\r\n"));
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
    UINT32 result =
        checks.First(ToolPreflight::At(command->HostDiskIndex, command->DiskDevice != 0, command->StartSector,
                                       command->BytesPerSector, command->Volume),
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
    if (command->HostPhysicalVolumes.empty())
        return kInvalid;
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
        UINT32 result = VolumeDevice(found, device);
        if (result != 0)
            return result;
        line += u" ";
        AppendQuoted(line, device);
    }
    return Judge(Run(line, true) && Contains(line, u"successfully"));
}

namespace {

// "<tool> 'vg' 'dev'..." for a group change; 0, or why it cannot be built.
UINT32 GroupChangeLine(const CHAR16* tool, _CMD_CHANGE_VG* command, CString16& line, bool leaving)
{
    if (!command || !command->Configuration ||
        !CLVMLauncherShell::IsValidName(command->Configuration->VolumeGroup.Name))
        return kInvalid;
    UINT32 checked = ToolPreflight::CheckGroup(command->Configuration);
    if (checked != 0)
        return checked;
    line = tool;
    CLVMLauncherShell::AppendQuoted(line, command->Configuration->VolumeGroup.Name);
    for (_LVM_PHYSICAL_VOLUME* volume : command->PhysicalVolumes) {
        CString16 device;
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
    CString16 line(u"vgremove -f ");
    AppendQuoted(line, command->Configuration->VolumeGroup.Name);
    // lvm2 itself removes only an empty group: where volumes appeared since the check, it selects
    // nothing and says nothing.
    if (!AppendSelection(line, command->Configuration->VolumeGroup, command->Configuration->VolumeGroup.SequenceNo,
                         nullptr, nullptr, u"lv_count=0"))
        return kInvalid;
    const bool ran = Run(line, true);
    if (ran && Contains(line, u"successfully")) {
        LogText(LOG_TAG_INFO, CString16(u"Done\r\n"));
        return 0;
    }
    if (ran) {
        CString16 reason;
        reason.Format(u"Volume group %s was not removed: lvm2 found it other than the page showed it (it holds "
                      u"volumes now, or another number): reload the page.",
                      static_cast<const CHAR16*>(command->Configuration->VolumeGroup.Name));
        return ToolPreflight::Refuse(reason);
    }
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
    if ((mask & MODIFY_VG_REFRESH) && command->Refresh)
        line += u" --refresh";
    if (mask & MODIFY_VG_RESIZEABLE)
        line += command->Resizeable ? u" -x y" : u" -x n";
    if (mask & MODIFY_VG_EXTENT_SIZE) {
        line += u" -s ";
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
    line += u" ";
    AppendQuoted(line, command->Configuration->VolumeGroup.Name);
    if (!AppendSelection(line, command->Configuration->VolumeGroup, command->Configuration->VolumeGroup.SequenceNo))
        return kInvalid;
    UINT32 result = ToolPreflight::CheckGroup(command->Configuration);
    if (result != 0)
        return result;
    if (!Run(line, false))
        return kInvalid;
    if (!Contains(line, u"successfully"))
        return ToolPreflight::SelectedNothing(command->Configuration, command->Configuration->VolumeGroup.SequenceNo,
                                              u"vgchange");
    // One commit for all the settings of one run; refresh, monitoring and locks write none.
    const UINT32 writes = MODIFY_VG_ALLOCATION | MODIFY_VG_ADD_TAGS | MODIFY_VG_REMOVE_TAGS |
                          MODIFY_VG_METADATA_COPIES | MODIFY_VG_RESIZEABLE | MODIFY_VG_EXTENT_SIZE |
                          MODIFY_VG_NEW_UUID | MODIFY_VG_MAX_PVS | MODIFY_VG_MAX_LVS;
    ToolCommits::Add((mask & writes) ? 1 : 0);
    return 0;
}

UINT32 CLVMLauncherShell::RenameVolumeGroup(_LVM_CONFIGURATION* configuration, const CHAR16* newName)
{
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
    if (!RunQuery(names)) {
        return ToolPreflight::Refuse(
            CString16(u"The names of the volume groups on the disks cannot be read now, nothing is run."));
    }
    if (HasLine(names, configuration->VolumeGroup.IDText)) {
        CString16 reason;
        reason.Format(u"Volume group %s cannot be renamed: another volume group on the disks is named exactly as its "
                      u"id %s, and the tool would rename that one. Nothing is run.",
                      static_cast<const CHAR16*>(configuration->VolumeGroup.Name),
                      static_cast<const CHAR16*>(configuration->VolumeGroup.IDText));
        return ToolPreflight::Refuse(reason);
    }
    CString16 line(u"vgrename ");
    AppendQuoted(line, configuration->VolumeGroup.IDText);
    line += u" ";
    AppendQuoted(line, newName);
    if (!Run(line, false) || !Contains(line, u"successfully"))
        return kInvalid;
    ToolCommits::Add(1);
    return 0;
}

// ---- logical volumes ----

int CLVMLauncherShell::CheckPEs(void*, std::vector<_CMD_PV_SECTION>& sections, UINT64* total, int* count)
{
    if (total)
        *total = 0;
    if (count)
        *count = 0;
    std::vector<_LVM_PHYSICAL_VOLUME*> seen;
    for (const _CMD_PV_SECTION& section : sections) {
        if (!section.PhysicalVolume)
            return 0;
        bool known = false;
        for (_LVM_PHYSICAL_VOLUME* volume : seen)
            known = known || volume == section.PhysicalVolume;
        if (!known) {
            seen.push_back(section.PhysicalVolume);
            if (count)
                ++*count;
        }
        if (section.StartPE >= section.PhysicalVolume->ExtentsInDataSection || section.PECount == 0)
            return 0;
    }
    return 1;
}

UINT32 CLVMLauncherShell::CreateSimpleVolume(CString16& options, _CMD_CREATE_LV* command)
{
    UINT64 extent = GroupExtentBytes(command->Configuration);
    if (!extent || !RoundUp(command->Bytes, extent))
        return kInvalid;
    options.Empty();
    options = u"";
    return 0;
}

UINT32 CLVMLauncherShell::CreateRAID0Volume(CString16& options, _CMD_CREATE_LV* command)
{
    _LV_RAID0 raid = command->GetParameters<_LV_RAID0>();
    const UINT64 extent = GroupExtentBytes(command->Configuration);
    const size_t members = command->Configuration->VolumeGroup.PhysicalVolumes.size();
    if (!extent || raid.DeviceCount < 2 || raid.DeviceCount > members)
        return kInvalid;
    if (raid.BytesPerStripe < 4096 || raid.BytesPerStripe > extent)
        return kInvalid;
    UINT64 total = 0;
    int distinct = 0;
    if (!CheckPEs(nullptr, command->PhysicalVolumes, &total, &distinct))
        return kInvalid;
    if (total != 0 && total * extent != command->Bytes)
        return kInvalid;
    UINT64 stripe = raid.BytesPerStripe;
    if (!RoundUp(stripe, GroupSectorBytes(command->Configuration)) || !Fits32(stripe))
        return kInvalid;
    raid.BytesPerStripe = static_cast<UINT32>(stripe);
    command->SetParameters(raid);
    if (!RoundUp(command->Bytes, raid.DeviceCount * extent))
        return kInvalid;
    options = u" -i";
    AppendNumber(options, raid.DeviceCount);
    options += u" -I";
    AppendNumber(options, stripe / 1024);
    options += u"K";
    return 0;
}

UINT32 CLVMLauncherShell::CreateRAID1Volume(CString16& options, _CMD_CREATE_LV* command)
{
    _LV_RAID1 raid = command->GetParameters<_LV_RAID1>();
    const UINT64 extent = GroupExtentBytes(command->Configuration);
    const size_t members = command->Configuration->VolumeGroup.PhysicalVolumes.size();
    // A region of 0 leaves its size to lvm, as the parity types do.
    if (!extent || raid.DeviceCount < 1 || (raid.BytesPerRegion && raid.BytesPerRegion < 4096) ||
        raid.DeviceCount > members)
        return kInvalid;
    UINT64 total = 0;
    int distinct = 0;
    if (!CheckPEs(nullptr, command->PhysicalVolumes, &total, &distinct))
        return kInvalid;
    if (total != 0 &&
        (distinct == 0 || total < UINT64(distinct) || (total - distinct) * extent / distinct != command->Bytes))
        return kInvalid;
    if (!RoundUp(command->Bytes, extent))
        return kInvalid;
    options = u" -m";
    AppendNumber(options, raid.DeviceCount - 1);
    options += u" ";
    AppendRecovery(options, raid.MaxRecoveryKBytes, raid.MinRecoveryKBytes, raid.BytesPerRegion);
    return 0;
}

namespace {

// The parity layouts: n devices of which parity take `parity`; stripe rounding before the sections.
UINT32 ParityVolume(CLVMLauncherShell& launcher, CString16& options, _CMD_CREATE_LV* command, UINT16 devices,
                    UINT16 order, UINT32 stripeBytes, UINT32 regionBytes, UINT32 minKBytes, UINT32 maxKBytes,
                    int parity, UINT16 minimum, const CHAR16* const* types, UINT32* roundedStripe)
{
    const UINT64 extent = GroupExtentBytes(command->Configuration);
    const size_t members = command->Configuration->VolumeGroup.PhysicalVolumes.size();
    if (!extent || devices < minimum || devices > members || stripeBytes < 4096 || order > 3)
        return kInvalid;
    UINT64 stripe = stripeBytes;
    if (!RoundUp(stripe, GroupSectorBytes(command->Configuration)) || !Fits32(stripe))
        return kInvalid;
    *roundedStripe = static_cast<UINT32>(stripe);
    if (!RoundUp(command->Bytes, UINT64(devices - parity) * extent))
        return kInvalid;
    UINT64 total = 0;
    int distinct = 0;
    if (!launcher.CheckPEs(nullptr, command->PhysicalVolumes, &total, &distinct))
        return kInvalid;
    if (total != 0 && (distinct <= parity || total < UINT64(distinct) ||
                       ((total - distinct) * extent / distinct) * (distinct - parity) != command->Bytes))
        return kInvalid;
    options = types[order];
    options += u" -i";
    AppendNumber(options, devices - parity);
    options += u" -I";
    AppendNumber(options, stripe / 1024);
    options += u"K";
    AppendRecovery(options, maxKBytes, minKBytes, regionBytes);
    return 0;
}

}  // namespace

UINT32 CLVMLauncherShell::CreateRAID4Volume(CString16& options, _CMD_CREATE_LV* command)
{
    _LV_RAID4_10 raid = command->GetParameters<_LV_RAID4_10>();
    const UINT64 extent = GroupExtentBytes(command->Configuration);
    const size_t members = command->Configuration->VolumeGroup.PhysicalVolumes.size();
    if (!extent || raid.DeviceCount < 3 || raid.DeviceCount > members || raid.BytesPerStripe < 4096)
        return kInvalid;
    UINT64 total = 0;
    int distinct = 0;
    if (!CheckPEs(nullptr, command->PhysicalVolumes, &total, &distinct))
        return kInvalid;
    if (total != 0 && (distinct <= 1 || total < UINT64(distinct) ||
                       ((total - distinct) * extent / distinct) * (distinct - 1) != command->Bytes))
        return kInvalid;
    UINT64 stripe = raid.BytesPerStripe;
    if (!RoundUp(stripe, GroupSectorBytes(command->Configuration)) || !Fits32(stripe))
        return kInvalid;
    raid.BytesPerStripe = static_cast<UINT32>(stripe);
    command->SetParameters(raid);
    if (!RoundUp(command->Bytes, UINT64(raid.DeviceCount - 1) * extent))
        return kInvalid;
    options = u" --type raid4 -i";
    AppendNumber(options, raid.DeviceCount - 1);
    options += u" -I";
    AppendNumber(options, stripe / 1024);
    options += u"K";
    AppendRecovery(options, raid.MaxRecoveryKBytes, raid.MinRecoveryKBytes, raid.BytesPerRegion);
    return 0;
}

UINT32 CLVMLauncherShell::CreateRAID5Volume(CString16& options, _CMD_CREATE_LV* command)
{
    static const CHAR16* const kTypes[] = {u" --type raid5", u" --type raid5_la", u" --type raid5_ra",
                                           u" --type raid5_rs"};
    _LV_RAID5 raid = command->GetParameters<_LV_RAID5>();
    UINT32 stripe = raid.BytesPerStripe;
    UINT32 result =
        ParityVolume(*this, options, command, raid.DeviceCount, raid.Order, raid.BytesPerStripe, raid.BytesPerRegion,
                     raid.MinRecoveryKBytes, raid.MaxRecoveryKBytes, 1, 3, kTypes, &stripe);
    raid.BytesPerStripe = stripe;
    command->SetParameters(raid);
    return result;
}

UINT32 CLVMLauncherShell::CreateRAID6Volume(CString16& options, _CMD_CREATE_LV* command)
{
    static const CHAR16* const kTypes[] = {u" --type raid6", u" --type raid6_zr", u" --type raid6_nr",
                                           u" --type raid6_nc"};
    _LV_RAID6 raid = command->GetParameters<_LV_RAID6>();
    UINT32 stripe = raid.BytesPerStripe;
    UINT32 result =
        ParityVolume(*this, options, command, raid.DeviceCount, raid.Order, raid.BytesPerStripe, raid.BytesPerRegion,
                     raid.MinRecoveryKBytes, raid.MaxRecoveryKBytes, 2, 4, kTypes, &stripe);
    raid.BytesPerStripe = stripe;
    command->SetParameters(raid);
    return result;
}

UINT32 CLVMLauncherShell::CreateRAID10Volume(CString16& options, _CMD_CREATE_LV* command)
{
    _LV_RAID4_10 raid = command->GetParameters<_LV_RAID4_10>();
    const UINT64 extent = GroupExtentBytes(command->Configuration);
    const size_t members = command->Configuration->VolumeGroup.PhysicalVolumes.size();
    if (!extent || raid.DeviceCount < 4 || raid.DeviceCount % 2 != 0 || raid.DeviceCount > members)
        return kInvalid;
    if (raid.BytesPerStripe < 4096 || (raid.BytesPerRegion && raid.BytesPerRegion < 4096))
        return kInvalid;
    UINT64 stripe = raid.BytesPerStripe;
    if (!RoundUp(stripe, GroupSectorBytes(command->Configuration)) || !Fits32(stripe))
        return kInvalid;
    raid.BytesPerStripe = static_cast<UINT32>(stripe);
    command->SetParameters(raid);
    if (!RoundUp(command->Bytes, UINT64(raid.DeviceCount) * extent / 2))
        return kInvalid;
    UINT64 total = 0;
    int distinct = 0;
    if (!CheckPEs(nullptr, command->PhysicalVolumes, &total, &distinct))
        return kInvalid;
    if (total != 0 && (total < UINT64(distinct) || (total - distinct) * extent / 2 != command->Bytes))
        return kInvalid;
    options = u" --type raid10 -i";
    AppendNumber(options, raid.DeviceCount / 2);
    options += u" -m1 -I";
    AppendNumber(options, stripe / 1024);
    options += u"K";
    AppendRecovery(options, raid.MaxRecoveryKBytes, raid.MinRecoveryKBytes, raid.BytesPerRegion);
    return 0;
}

UINT32 CLVMLauncherShell::CreateSnapshotVolume(CString16& options, _CMD_CREATE_LV* command)
{
    _LV_SNAPSHOT snapshot = command->GetParameters<_LV_SNAPSHOT>();
    snapshot.SourceVolume.Chars[123] = 0;
    const CHAR16* source = snapshot.SourceVolume.Chars;
    _LVM_VOLUME_GROUP& group = command->Configuration->VolumeGroup;
    bool known = false;
    for (_LVM_LOGICAL_VOLUME* volume : group.LogicalVolumes)
        known = known || (volume && volume->Name == source);
    if (!known || !IsValidName(source))
        return kInvalid;
    const UINT64 chunk = UINT64(GroupSectorBytes(command->Configuration)) * snapshot.SectorsPerChunk;
    if (chunk < 4096 || chunk > 524288)
        return kInvalid;
    if (CString16::Compare(source, u"snapshot", 8) == 0 || snapshot.SectorsPerChunk < 2)
        return kInvalid;
    const UINT64 extent = GroupExtentBytes(command->Configuration);
    if (!extent || !RoundUp(command->Bytes, extent))
        return kInvalid;
    UINT64 total = 0;
    int distinct = 0;
    if (!CheckPEs(nullptr, command->PhysicalVolumes, &total, &distinct))
        return kInvalid;
    if (total != 0 && total * extent != command->Bytes)
        return kInvalid;
    if (!IsValidName(group.Name))
        return kInvalid;
    options = u" --snapshot ";
    AppendQuoted(options, group.Name);
    options += u"/";
    AppendQuoted(options, source);
    options += u" -c ";
    AppendNumber(options, chunk / 1024);
    options += u"K";
    return 0;
}

UINT32 CLVMLauncherShell::CreateLogicalVolume(_CMD_CREATE_LV* command)
{
    if (!command || !command->Configuration || !IsValidName(command->Name) ||
        !IsValidName(command->Configuration->VolumeGroup.Name))
        return kInvalid;
    CString16 options;
    UINT32 result;
    switch (command->Type) {
    case LV_TYPE_SIMPLE:
        result = CreateSimpleVolume(options, command);
        break;
    case LV_TYPE_RAID0:
        result = CreateRAID0Volume(options, command);
        break;
    case LV_TYPE_RAID1:
        result = CreateRAID1Volume(options, command);
        break;
    case LV_TYPE_RAID4:
        result = CreateRAID4Volume(options, command);
        break;
    case LV_TYPE_RAID5:
        result = CreateRAID5Volume(options, command);
        break;
    case LV_TYPE_RAID6:
        result = CreateRAID6Volume(options, command);
        break;
    case LV_TYPE_RAID10:
        result = CreateRAID10Volume(options, command);
        break;
    case LV_TYPE_SNAPSHOT:
        result = CreateSnapshotVolume(options, command);
        break;
    default:
        LogUnhandled(s_szLauncher, 1400);
        return kInvalid;
    }
    if (result != 0)
        return result;
    if (!Fits64(command->Bytes))
        return kInvalid;
    const bool snapshot = command->Type == LV_TYPE_SNAPSHOT;
    CString16 line(u"lvcreate -L");
    AppendNumber(line, static_cast<long long>(command->Bytes));
    line += u"B -n ";
    AppendQuoted(line, command->Name);
    if (!snapshot) {
        line += u" ";
        AppendQuoted(line, command->Configuration->VolumeGroup.Name);
    }
    line += u" ";
    line += options;
    if (!AppendTags(line, u" --addtag ", command->Tags))
        return kInvalid;
    if (!command->ActiveVolume)
        line += u" -an";
    if (command->ReadOnly)
        line += u" -p r";
    line += command->Contiguous ? u" -C y" : u" -C n";
    if (!snapshot)
        line += command->ClearHeader ? u" -Z y" : u" -Z n";
    if (command->ReadAheadSectors == 0xFFFF) {
        line += u" -r auto";
    } else if (command->ReadAheadSectors) {
        line += u" -r";
        AppendNumber(line, command->ReadAheadSectors);
    }
    if (command->Persistent) {
        if (!Fits32(command->Minor))
            return kInvalid;
        line += u" -My --minor ";
        AppendNumber(line, command->Minor);
    }
    result = command->PhysicalVolumes.empty() ? AppendUsableMembers(line, command->Configuration)
                                              : AppendSections(line, command->PhysicalVolumes);
    if (result == 0)
        result = ToolPreflight::CheckGroup(command->Configuration);
    if (result != 0)
        return result;
    if (Run(line, false) && Contains(line, u"created")) {
        LogText(LOG_TAG_INFO, CString16(u"New logical volume created!\r\n"));
        // A linear or striped volume is one commit; the other kinds may take more.
        ToolCommits::Add(1, command->Type != LV_TYPE_SIMPLE && command->Type != LV_TYPE_RAID0);
        return 0;
    }
    CString16 text;
    text.Format(u"Create logical volume fail with information %s.\r\n", static_cast<CHAR16*>(line));
    LogText(LOG_TAG_ERROR, text);
    return kInvalid;
}

namespace {

bool SameName(const CHAR16* text, const CString16& name)
{
    return !name.Empty() && CString16::Compare(text, name, 124) == 0 && CString16::GetCount(name) < 124;
}

// A name field of a segment, which fills its array when the name is that long.
CString16 FieldName(const CHAR16* field)
{
    int length = 0;
    while (length < 124 && field[length] != 0)
        ++length;
    return CString16(length + 1, field, length);
}

void AddOnce(std::vector<CString16>& names, const CString16& name)
{
    for (const CString16& known : names) {
        if (known == name)
            return;
    }
    names.push_back(CString16(name));
}

}  // namespace

std::vector<CString16> CLVMLauncherShell::VolumesNeeding(const _LVM_VOLUME_GROUP& group,
                                                        const _LVM_LOGICAL_VOLUME& volume)
{
    std::vector<CString16> needing;
    const CString16& name = volume.Name;
    for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes) {
        if (!other || other == &volume)
            continue;
        for (const _LVM_SEGMENT& segment : other->Segments) {
            bool uses = false;
            switch (segment.Type) {
            case SEG_STRIPED:
                break;  // its legs are physical volumes
            case SEG_SNAPSHOT:
                // The snapshot is known by its copy-on-write volume, which goes with its origin;
                // removing that copy itself takes only this record of it.
                if (SameName(segment.Snapshot.SourceVolume, name))
                    AddOnce(needing, FieldName(segment.Snapshot.TargetVolume));
                break;
            case SEG_THIN:
                uses = SameName(segment.Thin.Pool, name);
                break;
            case SEG_THIN_POOL:
                uses = SameName(segment.ThinPool.Pool, name) || SameName(segment.ThinPool.MetaData, name);
                break;
            case SEG_CACHE:
                // Removing its cache only detaches it; removing its origin takes it.
                uses = SameName(segment.Cache.OriginalVolume, name);
                break;
            case SEG_CACHE_POOL:
                uses = SameName(segment.CachePool.Data, name) || SameName(segment.CachePool.MetaData, name);
                break;
            default:
                // Mirrors and raids: their legs (and a mirror's log) are volumes of the group.
                uses = segment.Type == SEG_MIRROR && SameName(segment.Mirror.Log, name);
                for (const _SEG_INSTANCE& leg : segment.Instances)
                    uses = uses || leg.Name == name;
                break;
            }
            if (uses)
                AddOnce(needing, other->Name);
        }
    }
    return needing;
}

std::vector<const _LVM_LOGICAL_VOLUME*> CLVMLauncherShell::VolumesGoingWith(const _LVM_VOLUME_GROUP& group,
                                                                            const _LVM_LOGICAL_VOLUME& volume)
{
    std::vector<const _LVM_LOGICAL_VOLUME*> going = {&volume};
    auto add = [&](const CString16& name) {
        for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes) {
            if (other && other->Name == name && std::find(going.begin(), going.end(), other) == going.end())
                going.push_back(other);
        }
    };
    for (size_t next = 0; next < going.size(); ++next) {
        const _LVM_LOGICAL_VOLUME& part = *going[next];
        for (const _LVM_SEGMENT& segment : part.Segments) {
            switch (segment.Type) {
            case SEG_STRIPED:
            case SEG_SNAPSHOT:
            case SEG_THIN:
                break;
            case SEG_THIN_POOL:
                add(FieldName(segment.ThinPool.Pool));
                add(FieldName(segment.ThinPool.MetaData));
                break;
            case SEG_CACHE:
                add(FieldName(segment.Cache.OriginalVolume));
                break;
            case SEG_CACHE_POOL:
                add(FieldName(segment.CachePool.Data));
                add(FieldName(segment.CachePool.MetaData));
                break;
            default:
                if (segment.Type == SEG_MIRROR)
                    add(FieldName(segment.Mirror.Log));
                for (const _SEG_INSTANCE& leg : segment.Instances)
                    add(leg.Name);
                break;
            }
        }
        // A snapshot's record goes with its copy-on-write volume.
        for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes) {
            if (!other)
                continue;
            for (const _LVM_SEGMENT& segment : other->Segments) {
                if (segment.Type == SEG_SNAPSHOT && SameName(segment.Snapshot.TargetVolume, part.Name))
                    add(other->Name);
            }
        }
    }
    return going;
}

namespace {

bool IsPool(const _LVM_LOGICAL_VOLUME& volume)
{
    for (const _LVM_SEGMENT& segment : volume.Segments) {
        if (segment.Type == SEG_THIN_POOL || segment.Type == SEG_CACHE_POOL)
            return true;
    }
    return false;
}

bool IsSpare(const _LVM_LOGICAL_VOLUME& volume)
{
    static const char16_t kSuffix[] = u"_pmspare";
    const int length = CString16::GetCount(volume.Name);
    const int suffix = static_cast<int>(sizeof(kSuffix) / sizeof(kSuffix[0])) - 1;
    return length > suffix &&
           CString16::Compare(static_cast<const CHAR16*>(volume.Name) + (length - suffix), kSuffix, suffix) == 0;
}

// The volumes whose cache the volume is.
std::vector<const _LVM_LOGICAL_VOLUME*> CachedBy(const _LVM_VOLUME_GROUP& group, const _LVM_LOGICAL_VOLUME& volume)
{
    std::vector<const _LVM_LOGICAL_VOLUME*> cached;
    for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes) {
        if (!other)
            continue;
        for (const _LVM_SEGMENT& segment : other->Segments) {
            if (segment.Type == SEG_CACHE && SameName(segment.Cache.CacheVolume, volume.Name))
                cached.push_back(other);
        }
    }
    return cached;
}

}  // namespace

std::vector<const _LVM_LOGICAL_VOLUME*> CLVMLauncherShell::VolumesRemovedWith(const _LVM_VOLUME_GROUP& group,
                                                                              const _LVM_LOGICAL_VOLUME& volume)
{
    std::vector<const _LVM_LOGICAL_VOLUME*> removed = VolumesGoingWith(group, volume);
    auto add = [&](const CString16& name) {
        for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes) {
            if (other && other->Name == name && std::find(removed.begin(), removed.end(), other) == removed.end())
                removed.push_back(other);
        }
    };
    // A cache detached: the volume it cached takes back its origin.
    for (const _LVM_LOGICAL_VOLUME* cached : CachedBy(group, volume)) {
        for (const _LVM_SEGMENT& segment : cached->Segments) {
            if (segment.Type == SEG_CACHE && SameName(segment.Cache.CacheVolume, volume.Name))
                add(FieldName(segment.Cache.OriginalVolume));
        }
    }
    // The spare for pool metadata goes with the last pool.
    bool poolGoes = false, poolStays = false;
    for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes) {
        if (!other || !IsPool(*other))
            continue;
        const bool goes = std::find(removed.begin(), removed.end(), other) != removed.end();
        poolGoes = poolGoes || goes;
        poolStays = poolStays || !goes;
    }
    for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes) {
        if (other && poolGoes && !poolStays && IsSpare(*other))
            add(other->Name);
    }
    return removed;
}

UINT32 CLVMLauncherShell::DeleteLogicalVolume(_LVM_CONFIGURATION* configuration, _LVM_LOGICAL_VOLUME* volume)
{
    if (!configuration || !volume)
        return kInvalid;
    CString16 line(u"lvremove -f");
    if (!AppendVolume(line, configuration->VolumeGroup.Name, volume->Name) ||
        !AppendSelection(line, configuration->VolumeGroup, configuration->VolumeGroup.SequenceNo, u"lv_uuid",
                         volume->IDText))
        return kInvalid;
    UINT32 result = ToolPreflight::CheckGroup(configuration, volume);
    if (result != 0)
        return result;
    // -f silences lvm2's own question: the tool is given a volume only when all it takes besides
    // are the volume's own hidden parts (VolumesGoingWith). The group is the one the page showed
    // (checked above, and selected by its sequence number), so the model's volumes are the disk's;
    // what needs any of them, and a cache attached to one, the page removes first, each named in
    // its question.
    const _LVM_VOLUME_GROUP& group = configuration->VolumeGroup;
    const std::vector<const _LVM_LOGICAL_VOLUME*> going = VolumesGoingWith(group, *volume);
    std::vector<CString16> needing;
    for (const _LVM_LOGICAL_VOLUME* part : going) {
        for (const CString16& other : VolumesNeeding(group, *part)) {
            bool goes = false;
            for (const _LVM_LOGICAL_VOLUME* gone : going)
                goes = goes || gone->Name == other;
            if (!goes)
                AddOnce(needing, other);
        }
        for (const _LVM_SEGMENT& segment : part->Segments) {
            if (segment.Type == SEG_CACHE)
                AddOnce(needing, FieldName(segment.Cache.CacheVolume));
        }
    }
    if (!needing.empty()) {
        CString16 list;
        for (const CString16& other : needing) {
            if (!list.Empty())
                list += u", ";
            list += configuration->VolumeGroup.Name;
            list += u"/";
            list += other;
        }
        CString16 reason;
        reason.Format(u"Logical volume %s/%s is not removed alone: %s would go with it or break. Remove them "
                      u"first. Nothing is run.",
                      static_cast<const CHAR16*>(configuration->VolumeGroup.Name),
                      static_cast<const CHAR16*>(volume->Name), static_cast<const CHAR16*>(list));
        return ToolPreflight::Refuse(reason);
    }
    const bool ran = Run(line, true);
    if (ran && Contains(line, u"successfully")) {
        LogText(LOG_TAG_INFO, CString16(u"Logical Volume deleted!\r\n"));
        // lvm2 takes a snapshot's store with the snapshot in two commits, detaches a cache in one.
        if (SnapshotStore(volume))
            ToolCommits::Add(2);
        else if (!CachedBy(group, *volume).empty())
            ToolCommits::Add(1);
        else
            ToolCommits::Add(1, !Linear(volume));
        return 0;
    }
    CString16 text;
    text.Format(u"Delete Logical Volume fail with information %s.\r\n", static_cast<CHAR16*>(line));
    LogText(LOG_TAG_ERROR, text);
    // Run without its word: the selection found nothing.
    return ran ? ToolPreflight::SelectedNothing(configuration, configuration->VolumeGroup.SequenceNo, u"lvremove")
               : kInvalid;
}

UINT32 CLVMLauncherShell::ModifyLogicalVolume(_CMD_MODIFY_LV* command)
{
    if (!command || !command->Configuration || !command->Volume)
        return kInvalid;
    const CHAR16* group = command->Configuration->VolumeGroup.Name;
    const CHAR16* volume = command->Volume->Name;
    if (!IsValidName(group) || !IsValidName(volume))
        return kInvalid;
    // Each tool after the first is checked again right before it runs.
    ToolPreflight::Steps steps(command->Configuration, command->Volume);
    UINT32 checked = steps.First();
    if (checked != 0)
        return checked;
    const UINT32 mask = command->Mask;
    // The resize's sizes are judged before any tool: one that cannot run leaves the request unrun.
    UINT64 extents = 0;
    if (mask & MODIFY_LV_RESIZE) {
        checked = ToolPreflight::CheckResize(*command->Configuration, *command->Volume,
                                             GroupExtentBytes(command->Configuration), command->ShownVolumeBytes,
                                             command->NewVolumeBytes, extents);
        if (checked != 0)
            return checked;
    }
    const UINT32 notChange =
        MODIFY_LV_RESIZE | MODIFY_LV_STRIPE_SIZE | MODIFY_LV_STRIPE_COUNT | MODIFY_LV_POOL_METADATA;
    if (mask & ~notChange) {
        CString16 line(u"lvchange ");
        if (mask & MODIFY_LV_ALLOCATION) {
            static const CHAR16* const kPolicies[] = {u"--alloc inherit", u"--alloc contiguous",
                                                      u"--alloc cling",   u"--alloc cling_by_tags",
                                                      u"--alloc normal",  u"--alloc anywhere"};
            if (command->AllocationPolicy <= 5) {
                line += kPolicies[command->AllocationPolicy];
            } else {
                CString16 text;
                text.Format(u"Invalid allocation policy set %d.\r\n", static_cast<int>(command->AllocationPolicy));
                LogText(LOG_TAG_ERROR, text);
            }
        }
        if ((mask & MODIFY_LV_ADD_TAGS) && !AppendTags(line, u" --addtag ", command->AddTags))
            return kInvalid;
        if ((mask & MODIFY_LV_REMOVE_TAGS) && !AppendTags(line, u" --deltag ", command->RemoveTags))
            return kInvalid;
        if (mask & MODIFY_LV_READ_ONLY)
            line += command->ReadOnly ? u" -pr" : u" -prw";
        if (mask & MODIFY_LV_PERSISTENT) {
            if (command->Persistent) {
                if (!Fits32(command->Major) || !Fits32(command->Minor))
                    return kInvalid;
                line += u" -f -My --major ";
                AppendNumber(line, command->Major);
                line += u" --minor ";
                AppendNumber(line, command->Minor);
            } else {
                line += u" -f -Mn";
            }
        }
        if ((mask & MODIFY_LV_REFRESH) && command->Referesh)
            line += u" --refresh";
        if (mask & MODIFY_LV_RECOVERY_RATE) {
            if (command->MinRecoveryRateKBytes) {
                line += u" --minrecoveryrate ";
                AppendNumber(line, command->MinRecoveryRateKBytes);
                line += u"K";
            }
            if (command->MaxRecoveryRateKBytes) {
                line += u" --maxrecoveryrate ";
                AppendNumber(line, command->MaxRecoveryRateKBytes);
                line += u"K";
            }
        }
        if (mask & MODIFY_LV_READ_AHEAD) {
            line += u" -r ";
            AppendNumber(line, command->ReadAheadSectors);
        }
        if (mask & MODIFY_LV_ZERO)
            line += command->ZeroHeader ? u" -zy" : u" -zn";
        if (mask & MODIFY_LV_WRITE_BEHIND) {
            line += u" --writebehind ";
            AppendNumber(line, command->WriteBehind);
        }
        if (mask & MODIFY_LV_WRITE_MOSTLY) {
            for (int pass = 0; pass < 2; ++pass) {
                for (_LVM_PHYSICAL_VOLUME* member :
                     pass == 0 ? command->AddWriteMostlyPV : command->RemoveWriteMostlyPV) {
                    CString16 device;
                    UINT32 result = VolumeDevice(member, device);
                    if (result != 0)
                        return result;
                    line += u" --writemostly ";
                    AppendQuoted(line, device);
                    line += pass == 0 ? u":y" : u":n";
                }
            }
        }
        if (mask & MODIFY_LV_SYNC_ACTION)
            line += command->SyncAction ? u" --syncaction repair" : u" --syncaction check";
        if (mask & MODIFY_LV_POLL)
            line += command->Poll ? u" --poll y" : u" --poll n";
        if (mask & MODIFY_LV_MONITOR)
            line += command->Monitor ? u" --monitor y" : u" --monitor n";
        if (mask & MODIFY_LV_DISCARDS) {
            line += command->Discards == 0   ? u" --discards ignore"
                    : command->Discards == 1 ? u" --discards nopassdown"
                                             : u" --discards passdown";
        }
        if ((mask & MODIFY_LV_FORCE_SYNC) && command->ForceSync)
            line += u" --resync -y";
        AppendVolume(line, group, volume);
        if (!AppendSelection(line, command->Configuration->VolumeGroup, steps.Sequence(), u"lv_uuid",
                             command->Volume->IDText))
            return kInvalid;
        bool ran = Run(line, false);
        if (!ran || Contains(line, u"Failed") || Contains(line, u"Invalid") || Contains(line, u"Error"))
            return kInvalid;
        // A selection that finds nothing is no error to lvm2: a change of the volume's metadata
        // must be reported.
        const UINT32 properties = MODIFY_LV_ALLOCATION | MODIFY_LV_ADD_TAGS | MODIFY_LV_REMOVE_TAGS |
                                  MODIFY_LV_READ_ONLY | MODIFY_LV_PERSISTENT | MODIFY_LV_RECOVERY_RATE |
                                  MODIFY_LV_READ_AHEAD | MODIFY_LV_ZERO | MODIFY_LV_WRITE_BEHIND |
                                  MODIFY_LV_WRITE_MOSTLY | MODIFY_LV_DISCARDS;
        if ((mask & properties) && !Contains(line, u"changed"))
            return steps.SelectedNothing(u"lvchange");
        // The properties go in one commit; a resync's count is lvm2's own; refresh, polling and
        // monitoring write none.
        ToolCommits::Add((mask & properties) ? 1 : 0, (mask & (MODIFY_LV_FORCE_SYNC | MODIFY_LV_SYNC_ACTION)) != 0);
        steps.Ran(u"lvchange");
    }
    if (mask & MODIFY_LV_POOL_METADATA) {
        if (!Fits32(command->PoolMetaDataBytes / 1024))
            return kInvalid;
        CString16 line(u"lvresize --poolmetadatasize ");
        AppendNumber(line, static_cast<long long>(command->PoolMetaDataBytes / 1024));
        line += u"K";
        AppendVolume(line, group, volume);
        if (UINT32 refused = steps.Before(u"the pool metadata resize"))
            return refused;
        if (!Run(line, false) || !Contains(line, u"successfully"))
            return kInvalid;
        ToolCommits::Add(1, true);
        steps.Ran(u"lvresize");
    }
    if (mask & MODIFY_LV_RESIZE) {
        // A grow runs the tool that never shrinks, and without -f, which would silence lvm2's own
        // question; a shrink runs the tool that never grows.
        const bool grows = extents > command->Volume->ExtentCount;
        CString16 line(grows ? u"lvextend -l" : u"lvreduce -f -l");
        AppendNumber(line, static_cast<long long>(extents));
        if (mask & MODIFY_LV_STRIPE_SIZE) {
            line += u" -I";
            AppendNumber(line, command->StripeBytes / 1024);
            line += u"k";
        }
        const UINT16 type = command->Volume->Segments.empty() ? 0 : command->Volume->Segments[0].Type;
        if ((mask & MODIFY_LV_STRIPE_COUNT) && type != SEG_MIRROR && type != SEG_RAID1) {
            if (!Fits32(command->StripeCount))
                return kInvalid;
            line += u" -i";
            AppendNumber(line, command->StripeCount);
        }
        AppendVolume(line, group, volume);
        if (!CheckPEs(nullptr, command->HostPVs, nullptr, nullptr))
            return kInvalid;
        // A shrink places no extents: the members need naming only when the volume grows, and a
        // full group with a member past its partition can still be given room.
        UINT32 result = !command->HostPVs.empty() ? AppendSections(line, command->HostPVs)
                        : grows                   ? AppendUsableMembers(line, command->Configuration)
                                                  : 0;
        if (result == 0)
            result = steps.Before(u"the resize");
        if (result != 0)
            return result;
        if (!Run(line, false) || !Contains(line, u"successfully"))
            return kInvalid;
        ToolCommits::Add(1, !Linear(command->Volume));
    }
    return 0;
}

UINT32 CLVMLauncherShell::RenameLogicalVolume(_LVM_CONFIGURATION* configuration, _LVM_LOGICAL_VOLUME* volume,
                                              const CHAR16* newName)
{
    if (!configuration || !volume)
        return kInvalid;
    const CHAR16* group = configuration->VolumeGroup.Name;
    CString16 line(u"lvrename");
    if (!AppendVolume(line, group, volume->Name) || !AppendVolume(line, group, newName))
        return kInvalid;
    UINT32 result = ToolPreflight::CheckGroup(configuration, volume);
    if (result != 0)
        return result;
    if (!Run(line, false) || !Contains(line, u"Renamed"))
        return kInvalid;
    ToolCommits::Add(1);
    return 0;
}

UINT32 CLVMLauncherShell::ActiveLogicalVolume(const CHAR16* group, const CString16* volumes, int count,
                                              const CHAR16* groupId)
{
    if (!volumes || count <= 0)
        return 0;
    // The group of that id only, when given.
    CString16 selection;
    if (groupId) {
        if (!IsValidUUID(groupId))
            return kInvalid;
        CString16 wanted(u"vg_uuid=");
        wanted += groupId;
        selection = u" --select ";
        AppendQuoted(selection, wanted);
    }
    // One tool run names every volume; a list too long for one command line takes more runs.
    const int kLongest = PIPE_RUN_MAX_COMMAND - 128;
    UINT32 answer = 0;
    CString16 line;
    int named = 0;
    auto run = [&] {
        if (named == 0)
            return;
        if (!Run(line, false)) {
            CString16 text;
            text.Format(u"Activate volumes fail with information %s.\r\n", static_cast<CHAR16*>(line));
            LogText(LOG_TAG_ERROR, text);
            answer = kInvalid;
        }
        named = 0;
    };
    for (int i = 0; i < count; ++i) {
        CString16 volume;
        if (!AppendVolume(volume, group, volumes[i]))
            return kInvalid;
        if (named > 0 && line.Count() + volume.Count() > kLongest)
            run();
        if (named == 0) {
            line = u"lvchange -ay";
            line += selection;
        }
        line += volume;
        ++named;
    }
    run();
    return answer;
}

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

// ---- free functions ----

void TransferFileName(const CHAR16* name, CString16& output)
{
    static const CHAR16 szChars[] = u"\\ ?*:'\"|$#<>`;";
    for (const CHAR16* c = name ? name : u""; *c; ++c) {
        if (CString16::StringChar(szChars, *c))
            output += u'\\';
        output += *c;
    }
}
