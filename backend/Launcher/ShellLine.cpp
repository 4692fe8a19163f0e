// The shared pieces of the launcher's tool lines.
#include "Launcher/ShellLine.h"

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

namespace ShellLine {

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
                  const _LVM_PHYSICAL_VOLUME* volume, bool makes, UINT64* recordBytes)
{
    return ToolPreflight::Check(ToolPreflight::At(disk, whole, startSector, bytesPerSector, volume, makes), device,
                                recordBytes);
}

// The device of a model physical volume: its disk, or its partition as the kernel has it; never
// one that is not that volume now, or reaches past its partition.
UINT32 VolumeDevice(_LVM_PHYSICAL_VOLUME* volume, CString16& device, bool leaving)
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
bool AppendSelection(CString16& line, const _LVM_VOLUME_GROUP& group, UINT32 sequence, const CHAR16* field,
                     const CHAR16* id, const CHAR16* condition)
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

}  // namespace ShellLine
