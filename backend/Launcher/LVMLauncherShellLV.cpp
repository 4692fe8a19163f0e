// The launcher's requests on logical volumes.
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

// ---- logical volumes ----

int CLVMLauncherShell::CheckPEs(void*, std::vector<_CMD_PV_SECTION>& sections, UINT64* total, int* count)
{
    // Both optional outputs are reset first; a null pointer for either one means that output is
    // skipped throughout.
    if (total)
        *total = 0;
    if (count)
        *count = 0;
    // Distinct physical volumes met so far, compared by pointer: two sections on the same volume
    // count once, e.g. sections on A, B, A give a count of 2.
    std::vector<_LVM_PHYSICAL_VOLUME*> seen;
    for (const _CMD_PV_SECTION& section : sections) {
        // A section without a volume fails the whole list at once; the count then holds only the
        // volumes seen before it.
        if (!section.PhysicalVolume)
            return 0;
        // Linear search over the volumes already seen; the loop runs to the end instead of
        // stopping at the first match, which gives the same answer.
        bool known = false;
        for (_LVM_PHYSICAL_VOLUME* volume : seen)
            known = known || volume == section.PhysicalVolume;
        if (!known) {
            seen.push_back(section.PhysicalVolume);
            if (count)
                ++*count;
        }
        // The start extent must lie inside the volume's data section and the section must take at
        // least one extent, e.g. on a volume of 1000 data extents StartPE 999 passes and 1000
        // fails. The volume is counted before this test, so a rejected section's volume is already
        // in count.
        if (section.StartPE >= section.PhysicalVolume->ExtentsInDataSection || section.PECount == 0)
            return 0;
    }
    // Every section passed; an empty list passes too, with a count of 0.
    return 1;
}

// Layout helper for a linear volume: it adds no options of its own and only passes the requested
// size to RoundUp with the group's extent as the unit; a group whose extent size reads as 0 is
// rejected before any rounding.
UINT32 CLVMLauncherShell::CreateSimpleVolume(CString16& options, _CMD_CREATE_LV* command)
{
    UINT64 extent = GroupExtentBytes(command->Configuration);
    if (!extent || !RoundUp(command->Bytes, extent))
        return kInvalid;
    options.Empty();
    // Nothing is added to the lvcreate line for this layout, so the common flags from
    // CreateLogicalVolume follow directly.
    options = u"";
    return 0;
}

// Striped layout: checks the device count and stripe size against the group, writes the
// sector-rounded stripe size back into the command's parameters, and rounds the volume size to a
// full row of extents, one per device, before producing the -i and -I options.
UINT32 CLVMLauncherShell::CreateRAID0Volume(CString16& options, _CMD_CREATE_LV* command)
{
    _LV_RAID0 raid = command->GetParameters<_LV_RAID0>();
    const UINT64 extent = GroupExtentBytes(command->Configuration);
    const size_t members = command->Configuration->VolumeGroup.PhysicalVolumes.size();
    // At least two stripes and no more than the group has physical volumes; e.g. a group of three
    // volumes accepts DeviceCount 2 or 3.
    if (!extent || raid.DeviceCount < 2 || raid.DeviceCount > members)
        return kInvalid;
    // The stripe may be no smaller than 4096 bytes and no larger than one extent.
    if (raid.BytesPerStripe < 4096 || raid.BytesPerStripe > extent)
        return kInvalid;
    UINT64 total = 0;
    int distinct = 0;
    if (!CheckPEs(nullptr, command->PhysicalVolumes, &total, &distinct))
        return kInvalid;
    if (total != 0 && total * extent != command->Bytes)
        return kInvalid;
    // The stripe is rounded to the group's sector size and must still fit the 32-bit parameter
    // field before SetParameters stores it back, so the caller's parameters carry the value the
    // tool is given.
    UINT64 stripe = raid.BytesPerStripe;
    if (!RoundUp(stripe, GroupSectorBytes(command->Configuration)) || !Fits32(stripe))
        return kInvalid;
    raid.BytesPerStripe = static_cast<UINT32>(stripe);
    command->SetParameters(raid);
    // The size unit is DeviceCount extents: with 4 devices and 4 MiB extents a request goes by 16
    // MiB steps, so each stripe gets the same whole number of extents.
    if (!RoundUp(command->Bytes, raid.DeviceCount * extent))
        return kInvalid;
    // lvcreate's -i gives the stripe count and -I the stripe size in KiB; e.g. 4 devices and a
    // 65536-byte stripe give " -i4 -I64K".
    options = u" -i";
    AppendNumber(options, raid.DeviceCount);
    options += u" -I";
    AppendNumber(options, stripe / 1024);
    options += u"K";
    return 0;
}

// Mirrored layout: DeviceCount counts every copy, so -m gets one less, e.g. 3 devices give " -m2
// ". A count of 1 passes and asks for no extra copy. Each leg holds the whole volume, so the size
// is rounded to one extent only.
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
    // The recovery rates and region size go to AppendRecovery in the order max, min, region, the
    // same order every RAID layout in this file uses.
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
    // devices must lie between the layout's minimum and the group's volume count, and order
    // indexes the four-entry types table, so only 0 to 3 pass.
    if (!extent || devices < minimum || devices > members || stripeBytes < 4096 || order > 3)
        return kInvalid;
    UINT64 stripe = stripeBytes;
    if (!RoundUp(stripe, GroupSectorBytes(command->Configuration)) || !Fits32(stripe))
        return kInvalid;
    *roundedStripe = static_cast<UINT32>(stripe);
    // Only data devices take a share of the size: raid5 on 4 devices with 4 MiB extents goes by (4
    // - 1) × 4 MiB = 12 MiB, and raid6 on 5 devices by (5 - 2) × 4 MiB = 12 MiB as well.
    if (!RoundUp(command->Bytes, UINT64(devices - parity) * extent))
        return kInvalid;
    UINT64 total = 0;
    int distinct = 0;
    if (!launcher.CheckPEs(nullptr, command->PhysicalVolumes, &total, &distinct))
        return kInvalid;
    if (total != 0 && (distinct <= parity || total < UINT64(distinct) ||
                       ((total - distinct) * extent / distinct) * (distinct - parity) != command->Bytes))
        return kInvalid;
    // The options start with the layout's --type entry and -i counts data stripes only, e.g. raid5
    // order 1 on 4 devices with a 64 KiB stripe gives " --type raid5_la -i3 -I64K", then the
    // recovery options.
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

// Dedicated-parity layout: at least three devices, one of them parity, so -i gets DeviceCount - 1
// and the size goes by that many extents; it always uses the plain raid4 type and reads no order
// field.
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
    // The rounded stripe goes back into the command's parameters before the size is rounded, so a
    // rejection on size still leaves the rounded stripe stored.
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

// Rotating-parity layout with one parity device and at least three devices; Order picks one of the
// four raid5 types in kTypes.
UINT32 CLVMLauncherShell::CreateRAID5Volume(CString16& options, _CMD_CREATE_LV* command)
{
    static const CHAR16* const kTypes[] = {u" --type raid5", u" --type raid5_la", u" --type raid5_ra",
                                           u" --type raid5_rs"};
    _LV_RAID5 raid = command->GetParameters<_LV_RAID5>();
    UINT32 stripe = raid.BytesPerStripe;
    UINT32 result =
        ParityVolume(*this, options, command, raid.DeviceCount, raid.Order, raid.BytesPerStripe, raid.BytesPerRegion,
                     raid.MinRecoveryKBytes, raid.MaxRecoveryKBytes, 1, 3, kTypes, &stripe);
    // The parameters are written back whatever ParityVolume returned: with the rounded stripe when
    // it got that far, with the original one otherwise.
    raid.BytesPerStripe = stripe;
    command->SetParameters(raid);
    return result;
}

// Same path as raid5 with two parity devices and a minimum of four, e.g. 6 devices give -i4 and a
// size step of four extents.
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

// Striped mirrors: an even count of at least four devices, split into DeviceCount / 2 stripes each
// mirrored once (-m1). The size unit is one extent per stripe: 6 devices with 4 MiB extents round
// by 12 MiB, and a 64 KiB stripe gives " --type raid10 -i3 -m1 -I64K".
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

// Snapshot layout: the origin must be a volume of this group with a valid name not starting with
// "snapshot", and the chunk is SectorsPerChunk sectors of the group's size. The options name the
// origin as group/volume, which is why CreateLogicalVolume leaves the group name out for
// snapshots.
UINT32 CLVMLauncherShell::CreateSnapshotVolume(CString16& options, _CMD_CREATE_LV* command)
{
    _LV_SNAPSHOT snapshot = command->GetParameters<_LV_SNAPSHOT>();
    // The name field is terminated at its last entry in this local copy, so the name checks below
    // never read past its 124 characters.
    snapshot.SourceVolume.Chars[123] = 0;
    const CHAR16* source = snapshot.SourceVolume.Chars;
    _LVM_VOLUME_GROUP& group = command->Configuration->VolumeGroup;
    bool known = false;
    // The origin is matched by name against every volume of the group; null entries are skipped.
    for (_LVM_LOGICAL_VOLUME* volume : group.LogicalVolumes)
        known = known || (volume && volume->Name == source);
    if (!known || !IsValidName(source))
        return kInvalid;
    // Chunk size in bytes, kept between 4 KiB and 512 KiB: with 512-byte sectors, 16 sectors give
    // 8192 bytes and the option " -c 8K", while 4 sectors give 2048 and fail.
    const UINT64 chunk = UINT64(GroupSectorBytes(command->Configuration)) * snapshot.SectorsPerChunk;
    if (chunk < 4096 || chunk > 524288)
        return kInvalid;
    // The compare covers only 8 characters, so any origin whose name begins with "snapshot" is
    // turned away, not just that exact name.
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

// Builds and runs one lvcreate: the layout helper chosen by Type validates the request, may round
// command->Bytes and the stored parameters, and returns its options; the common flags, tags and
// placement follow, and the group is checked again just before the tool runs.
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
        // An unknown type is logged and rejected without building any command line.
        LogUnhandled(s_szLauncher, 1400);
        return kInvalid;
    }
    if (result != 0)
        return result;
    // The size is checked only after the helpers, since they may have rounded it upward.
    if (!Fits64(command->Bytes))
        return kInvalid;
    const bool snapshot = command->Type == LV_TYPE_SNAPSHOT;
    // The size is given exactly in bytes with the B suffix, e.g. 12582912 becomes "-L12582912B".
    CString16 line(u"lvcreate -L");
    AppendNumber(line, static_cast<long long>(command->Bytes));
    line += u"B -n ";
    AppendQuoted(line, command->Name);
    // A snapshot's origin already names the group in its options, so only the other layouts name
    // it here.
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
    // -C is set for every layout; zeroing of the first blocks (-Z) is left out for snapshots.
    if (!snapshot)
        line += command->ClearHeader ? u" -Z y" : u" -Z n";
    // 0xFFFF asks for automatic read-ahead, 0 adds no -r flag at all, and any other value is
    // passed on as a sector count.
    if (command->ReadAheadSectors == 0xFFFF) {
        line += u" -r auto";
    } else if (command->ReadAheadSectors) {
        line += u" -r";
        AppendNumber(line, command->ReadAheadSectors);
    }
    // A persistent device number needs a minor that fits 32 bits; only the minor is passed on
    // create.
    if (command->Persistent) {
        if (!Fits32(command->Minor))
            return kInvalid;
        line += u" -My --minor ";
        AppendNumber(line, command->Minor);
    }
    // Explicit sections say where the extents go; with none, AppendUsableMembers fills in the
    // group's members instead.
    result = command->PhysicalVolumes.empty() ? AppendUsableMembers(line, command->Configuration)
                                              : AppendSections(line, command->PhysicalVolumes);
    // The group check runs last, after the whole line is built, leaving as little as this code can
    // between it and the tool.
    if (result == 0)
        result = ToolPreflight::CheckGroup(command->Configuration);
    if (result != 0)
        return result;
    // Success is judged by the text left in line after Run containing "created"; when it does not,
    // that same line is what the error log prints.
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

// Compares a fixed 124-entry name field with a name: an empty name never matches, and neither does
// a name of 124 characters or more.
bool SameName(const CHAR16* text, const CString16& name)
{
    return !name.Empty() && CString16::Compare(text, name, 124) == 0 && CString16::GetCount(name) < 124;
}

// A name field of a segment, which fills its array when the name is that long.
CString16 FieldName(const CHAR16* field)
{
    // Counts at most 124 characters, stopping at the first 0, so a field filled to its end is read
    // without needing a terminator.
    int length = 0;
    while (length < 124 && field[length] != 0)
        ++length;
    return CString16(length + 1, field, length);
}

// Adds a name only when no equal name is listed yet, keeping the order in which names were first
// met; the scan is linear.
void AddOnce(std::vector<CString16>& names, const CString16& name)
{
    for (const CString16& known : names) {
        if (known == name)
            return;
    }
    names.push_back(CString16(name));
}

}  // namespace

// Lists, by name and once each, the other volumes of the group whose segments refer to this volume
// as a pool, a pool part, a cache origin, a mirror log or a leg, plus the copy-on-write store of
// each snapshot taken of it. The volume itself is skipped by pointer, not by name.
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
                // A thin volume depends on its pool by name.
                uses = SameName(segment.Thin.Pool, name);
                break;
            case SEG_THIN_POOL:
                // A pool depends on both its data and its metadata volume.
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

// Collects the volume and its hidden parts in a worklist: each entry, when reached, adds the
// sub-volumes its segments name and the snapshot records whose store it is, so parts of parts are
// reached too. Entries are compared by pointer and added once each, so the loop ends after at most
// as many rounds as the group has volumes.
std::vector<const _LVM_LOGICAL_VOLUME*> CLVMLauncherShell::VolumesGoingWith(const _LVM_VOLUME_GROUP& group,
                                                                            const _LVM_LOGICAL_VOLUME& volume)
{
    std::vector<const _LVM_LOGICAL_VOLUME*> going = {&volume};
    // Adds every volume of the group with that name not yet listed; a name that matches none, such
    // as an empty field, adds nothing.
    auto add = [&](const CString16& name) {
        for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes) {
            if (other && other->Name == name && std::find(going.begin(), going.end(), other) == going.end())
                going.push_back(other);
        }
    };
    // going.size() is read each round because add() appends while the loop runs; an index is used
    // since push_back may move the vector's storage and leave iterators dangling.
    for (size_t next = 0; next < going.size(); ++next) {
        const _LVM_LOGICAL_VOLUME& part = *going[next];
        for (const _LVM_SEGMENT& segment : part.Segments) {
            switch (segment.Type) {
            // These kinds add nothing here: stripes sit on physical volumes, and the names a
            // snapshot or thin segment holds are not taken along.
            case SEG_STRIPED:
            case SEG_SNAPSHOT:
            case SEG_THIN:
                break;
            case SEG_THIN_POOL:
                add(FieldName(segment.ThinPool.Pool));
                add(FieldName(segment.ThinPool.MetaData));
                break;
            case SEG_CACHE:
                // A cached volume takes its origin volume along; its cache volume is not added
                // here.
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

// True when any segment makes the volume a thin or cache pool.
bool IsPool(const _LVM_LOGICAL_VOLUME& volume)
{
    for (const _LVM_SEGMENT& segment : volume.Segments) {
        if (segment.Type == SEG_THIN_POOL || segment.Type == SEG_CACHE_POOL)
            return true;
    }
    return false;
}

// True when the name ends in "_pmspare" and has something before it: "lvol0_pmspare" has 13
// characters, so the last 8 from index 5 are compared; the bare suffix alone does not count.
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

// Widens VolumesGoingWith with the origin of each volume this one is the cache of, and with any
// pool metadata spare when the removal leaves the group no pool.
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
    // poolGoes marks a pool in the removed list and poolStays one outside it; e.g. two pools with
    // one removed set both, so the spare stays. A group without pools sets neither and adds no
    // spare.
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

// Removes one volume with lvremove -f, but only once nothing outside the volume's own parts
// depends on it; otherwise it refuses, listing each volume to remove first, and runs nothing.
UINT32 CLVMLauncherShell::DeleteLogicalVolume(_LVM_CONFIGURATION* configuration, _LVM_LOGICAL_VOLUME* volume)
{
    if (!configuration || !volume)
        return kInvalid;
    CString16 line(u"lvremove -f");
    // The command selects by the volume's uuid and the group's sequence number, so a group changed
    // since the page read it matches nothing.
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
    // For each part going, volumes that need it from outside the set are listed by name; the cache
    // volume of any cache segment is listed without that test, so a volume with a cache attached
    // is always refused here.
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
            // Each entry is shown as group/volume, joined with commas.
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

// Applies the requested changes in a fixed order: one lvchange for every property bit, then the
// pool metadata resize, then the size change. Each later tool is checked through steps right
// before it runs; if one fails or is refused, the tools before it have already made their changes.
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
    // extents receives the new size in extents from CheckResize and is used only by the resize
    // below; it stays 0 when no resize is asked for.
    if (mask & MODIFY_LV_RESIZE) {
        checked = ToolPreflight::CheckResize(*command->Configuration, *command->Volume,
                                             GroupExtentBytes(command->Configuration), command->ShownVolumeBytes,
                                             command->NewVolumeBytes, extents);
        if (checked != 0)
            return checked;
    }
    // These bits are carried out by lvresize, lvextend or lvreduce below; any other bit in the
    // mask makes one lvchange run.
    const UINT32 notChange =
        MODIFY_LV_RESIZE | MODIFY_LV_STRIPE_SIZE | MODIFY_LV_STRIPE_COUNT | MODIFY_LV_POOL_METADATA;
    if (mask & ~notChange) {
        CString16 line(u"lvchange ");
        if (mask & MODIFY_LV_ALLOCATION) {
            static const CHAR16* const kPolicies[] = {u"--alloc inherit", u"--alloc contiguous",
                                                      u"--alloc cling",   u"--alloc cling_by_tags",
                                                      u"--alloc normal",  u"--alloc anywhere"};
            // The policy indexes a six-entry table; a value past 5 is logged and the line goes on
            // without an --alloc option instead of failing the request.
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
            // Both numbers must fit 32 bits before they are written; -My sets them and -Mn drops
            // the persistent number, each together with -f.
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
            // A rate of 0 leaves that rate out of the command.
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
            // Pass 0 marks the volumes to add with :y, pass 1 those to remove with :n; a member
            // whose device cannot be found stops the whole request with VolumeDevice's error
            // before any tool runs.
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
            // 0 maps to ignore, 1 to nopassdown and any other value to passdown.
            line += command->Discards == 0   ? u" --discards ignore"
                    : command->Discards == 1 ? u" --discards nopassdown"
                                             : u" --discards passdown";
        }
        if ((mask & MODIFY_LV_FORCE_SYNC) && command->ForceSync)
            line += u" --resync -y";
        AppendVolume(line, group, volume);
        // The volume is selected by its uuid and by the sequence number steps holds, so a group
        // changed since it was read makes lvchange match nothing.
        if (!AppendSelection(line, command->Configuration->VolumeGroup, steps.Sequence(), u"lv_uuid",
                             command->Volume->IDText))
            return kInvalid;
        bool ran = Run(line, false);
        // Any of these words anywhere in the output rejects the request, even when Run itself
        // succeeded.
        if (!ran || Contains(line, u"Failed") || Contains(line, u"Invalid") || Contains(line, u"Error"))
            return kInvalid;
        // A selection that finds nothing is no error to lvm2: a change of the volume's metadata
        // must be reported.
        const UINT32 properties = MODIFY_LV_ALLOCATION | MODIFY_LV_ADD_TAGS | MODIFY_LV_REMOVE_TAGS |
                                  MODIFY_LV_READ_ONLY | MODIFY_LV_PERSISTENT | MODIFY_LV_RECOVERY_RATE |
                                  MODIFY_LV_READ_AHEAD | MODIFY_LV_ZERO | MODIFY_LV_WRITE_BEHIND |
                                  MODIFY_LV_WRITE_MOSTLY | MODIFY_LV_DISCARDS;
        // Only the bits that write metadata need the word "changed"; e.g. a request with only
        // MODIFY_LV_REFRESH passes without it.
        if ((mask & properties) && !Contains(line, u"changed"))
            return steps.SelectedNothing(u"lvchange");
        // The properties go in one commit; a resync's count is lvm2's own; refresh, polling and
        // monitoring write none.
        ToolCommits::Add((mask & properties) ? 1 : 0, (mask & (MODIFY_LV_FORCE_SYNC | MODIFY_LV_SYNC_ACTION)) != 0);
        // The run is recorded in steps before the next tool's check.
        steps.Ran(u"lvchange");
    }
    if (mask & MODIFY_LV_POOL_METADATA) {
        // The size goes to lvm2 in KiB and must fit 32 bits: 8388608 bytes become
        // "--poolmetadatasize 8192K".
        if (!Fits32(command->PoolMetaDataBytes / 1024))
            return kInvalid;
        CString16 line(u"lvresize --poolmetadatasize ");
        AppendNumber(line, static_cast<long long>(command->PoolMetaDataBytes / 1024));
        line += u"K";
        AppendVolume(line, group, volume);
        // The group is checked again after the line is built and before the tool runs; a refusal
        // here returns with any lvchange above already applied.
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
        // Growing or shrinking is decided against the volume's current extent count; an equal
        // count takes the lvreduce line.
        CString16 line(grows ? u"lvextend -l" : u"lvreduce -f -l");
        AppendNumber(line, static_cast<long long>(extents));
        if (mask & MODIFY_LV_STRIPE_SIZE) {
            line += u" -I";
            AppendNumber(line, command->StripeBytes / 1024);
            line += u"k";
        }
        // Only the first segment's type is looked at; a volume with no segments reads as type 0.
        const UINT16 type = command->Volume->Segments.empty() ? 0 : command->Volume->Segments[0].Type;
        // A stripe count is passed only for first-segment types other than mirror and raid1, and
        // it must fit 32 bits.
        if ((mask & MODIFY_LV_STRIPE_COUNT) && type != SEG_MIRROR && type != SEG_RAID1) {
            if (!Fits32(command->StripeCount))
                return kInvalid;
            line += u" -i";
            AppendNumber(line, command->StripeCount);
        }
        AppendVolume(line, group, volume);
        // The given sections must pass CheckPEs even for a shrink; an empty list passes.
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

// Renames within the same group: both names go through AppendVolume, which can reject the line
// before anything runs, and success is read from the word "Renamed" in the output.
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

// Activates the named volumes with lvchange -ay in as few runs as the command length allows,
// optionally only within the group of a given uuid; returns 0 when every run succeeded and
// kInvalid when any failed.
UINT32 CLVMLauncherShell::ActiveLogicalVolume(const CHAR16* group, const CString16* volumes, int count,
                                              const CHAR16* groupId)
{
    // No names, or a null list, means no work and succeeds.
    if (!volumes || count <= 0)
        return 0;
    // The group of that id only, when given.
    CString16 selection;
    if (groupId) {
        // An id that fails IsValidUUID rejects the request before any run.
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
    // Runs the line built so far and starts counting anew; a failed run is logged and remembered
    // in answer, and the remaining batches still run.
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
        // A name AppendVolume rejects ends the request at once, but batches already run stay done.
        if (!AppendVolume(volume, group, volumes[i]))
            return kInvalid;
        // A new line begins when the next name would pass the limit; a single name longer than the
        // limit still gets a line of its own, since the test needs one name already on the line.
        if (named > 0 && line.Count() + volume.Count() > kLongest)
            run();
        if (named == 0) {
            line = u"lvchange -ay";
            line += selection;
        }
        line += volume;
        ++named;
    }
    // Runs the last batch, which after the loop holds at least one name.
    run();
    return answer;
}
