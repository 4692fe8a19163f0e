// The check before every tool that writes: the model's record, then the disk as it is now.
#include "Launcher/ToolPreflight.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DescriptorDevice.h"
#include "DeviceCommands.h"
#include "FileSystemManager/FileSystemSignature.h"
#include "Launcher/DuplicateVolumes.h"
#include "Launcher/PlaceNow.h"
#include "Launcher/SignaturesNow.h"
#include "LVM/LVMConfiguration.h"
#include "LVM/LVMGroupNow.h"
#include "LVM/LVMMetaData.h"
#include "LVM/LVMMetadataCopies.h"
#include "LVM/LVMNameRules.h"
#include "LVM/LVMOnDisk.h"
#include "LVM/LVMPhysicalVolume.h"
#include "LVM/LVMUUID.h"
#include "Launcher/ToolCommits.h"
#include "Launcher/ToolDevices.h"
#include "Launcher/ToolsReading.h"
#include "Log.h"
#include "ObjectService.h"
#include "Partition/TablesNow.h"
#include "ToolMessage.h"
#include "Utf8Convert.h"
#include "Utility.h"

using namespace LVM_META;

namespace ToolPreflight {

DiskCheckRoutine DiskCheck = CheckDiskNow;
GroupCheckRoutine GroupCheck = CheckGroupNow;

namespace {

constexpr UINT32 kInvalid = ORBK_ERR_INVALID_PARAMETER;

std::string Narrow(const CHAR16* text)
{
    std::string out;
    if (!text || !Utf16ToUtf8Strict(text, out))
        out.clear();
    return out;
}

// The partition records of the disk's table that start at startSector, as the disk model has them now.
std::vector<_PART_INFO> RecordsAt(int disk, UINT64 startSector)
{
    std::vector<_PART_INFO> records = PartitionRecords(disk);
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const _PART_INFO& record) { return record.StartSector != startSector; }),
                  records.end());
    return records;
}

UINT32 NoDevice(const Target& target, const CHAR16* why, CString16& reason)
{
    // The page shows this line: it names the disk as the user knows it.
    _DISK_INFO info;
    CString16 name;
    if (QueryDiskInfo(target.Disk, &info) == 0) {
        int length = 0;
        while (length < 64 && info.DeviceName[length] != 0)
            ++length;
        name = CString16(length + 1, info.DeviceName, length);
    }
    reason.Format(u"No device for the place at sector %llu of %s: %s. Nothing is run.",
                  static_cast<unsigned long long>(target.StartSector),
                  name.Empty() ? u"the disk" : static_cast<const CHAR16*>(name), why);
    return kInvalid;
}

// Two opened nodes are one device: the same block device number, or the same regular file.
bool SameDevice(const struct stat& a, const struct stat& b)
{
    if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the block device is a partition of the disk: sysfs keeps a partition's folder inside
// its disk's, whatever names the two go by.
bool PartitionOf(const struct stat& partition, const struct stat& disk)
{
    if (!S_ISBLK(partition.st_mode) || !S_ISBLK(disk.st_mode))
        return false;
    const std::string folder =
        "/sys/dev/block/" + std::to_string(major(partition.st_rdev)) + ":" + std::to_string(minor(partition.st_rdev));
    char* resolved = realpath(folder.c_str(), nullptr);
    if (!resolved)
        return false;
    std::string own = resolved;
    std::free(resolved);
    struct stat marker;
    const size_t slash = own.rfind('/');
    if (slash == std::string::npos || stat((own + "/partition").c_str(), &marker) != 0)
        return false;
    std::string text;
    if (!ReadTextFile((own.substr(0, slash) + "/dev").c_str(), text, 64))
        return false;
    const std::string wanted = std::to_string(major(disk.st_rdev)) + ":" + std::to_string(minor(disk.st_rdev));
    return text.compare(0, wanted.size(), wanted) == 0 && (text.size() == wanted.size() || text[wanted.size()] == '\n');
}

// The 32 identifier characters of a UUID in its dashed form.
std::string BareID(const CString16& id)
{
    std::string bare;
    for (char c : Narrow(id)) {
        if (c != '-')
            bare += c;
    }
    return bare;
}

UINT32 Because(CString16& reason, const CHAR16* format, const CString16& device)
{
    reason.Format(format, static_cast<const CHAR16*>(device));
    return kInvalid;
}

// The table as the disk holds it now: the record still there, of its size, and sound.
UINT32 CheckTable(const Target& target, const Place& place, IBlockDevice* disk, CString16& reason)
{
    std::vector<TablesNow::Entry> entries;
    if (TablesNow::Read(disk, entries) != 0) {
        reason = u"The disk's partition table cannot be read now, nothing is run.";
        return kInvalid;
    }
    const TablesNow::Entry* found = nullptr;
    int count = 0;
    for (const TablesNow::Entry& entry : entries) {
        if (entry.IsMBR == place.IsMBR && entry.Start == target.StartSector) {
            found = &entry;
            ++count;
        }
    }
    const unsigned long long start = target.StartSector;
    if (count == 0) {
        reason.Format(u"The partition at sector %llu is no longer in the disk's table, nothing is run.", start);
        return kInvalid;
    }
    if (count > 1) {
        reason.Format(u"More than one entry of the disk's table starts at sector %llu now, nothing is run.", start);
        return kInvalid;
    }
    if (found->Last != place.LastSector) {
        reason.Format(u"The partition at sector %llu has another size in the disk's table now, nothing is run.", start);
        return kInvalid;
    }
    if (found->Overlapped) {
        reason.Format(u"The partition at sector %llu overlaps another entry or a table of its disk, nothing is run.",
                      start);
        return kInvalid;
    }
    if (found->Overflow) {
        reason.Format(u"The partition at sector %llu lies outside the usable area of its disk, nothing is run.", start);
        return kInvalid;
    }
    return 0;
}

// The label on the device now against what the tool is to work on.
// The area at the device's start where a label may lie, read now.
enum class LabelArea { Read, TooSmall, Unreadable };
LabelArea ReadLabelArea(CDescriptorDevice& tool, IBlockDevice::_DEVICE_PROFILE& profile, std::vector<UINT8>& head)
{
    std::memset(&profile, 0, sizeof(profile));
    tool.GetProfile(&profile);
    const UINT32 size = profile.BytesPerSector;
    if (size == 0)
        return LabelArea::Unreadable;
    const UINT32 sectors = (kLabelScanBytes + size - 1) / size;
    if (profile.TotalSectors < sectors)
        return LabelArea::TooSmall;
    head.assign(static_cast<size_t>(sectors) * size, 0);
    return tool.ReadAbsolute(0, head.data(), sectors) == 0 ? LabelArea::Read : LabelArea::Unreadable;
}

// The dashed UUID of a label's 32 identifier characters; false when they are none.
bool DashedID(const char* plain, CString16& id)
{
    CString16 text;
    text.FromUTF8(plain);
    CLVMUUID uuid;
    if (!uuid.InitPlainID(text, text.Count()))
        return false;
    id = uuid.ToString();
    return true;
}

// The device holds other than the page showed there: the page is stale.
UINT32 Changed(CString16& reason, const CHAR16* format, const CString16& device)
{
    CString16 what;
    what.Format(format, static_cast<const CHAR16*>(device));
    reason = StaleLine(what);
    return kInvalid;
}

// A label under the table a whole disk shows, where the page offers the disk: lvm2 may read the
// volume there and put it in a group. The line names it, and advises removing it only where lvm2
// reads it in no group.
UINT32 VolumeUnderTable(const CString16& device, const _LABEL_INFO& label, UINT32 shown, CString16& reason)
{
    CString16 id;
    if (!DashedID(label.ID, id))
        id.FromUTF8(label.ID);
    const CHAR16* table = shown == SHOWN_EMPTY_GPT ? u"the empty GPT" : u"the empty DOS partition table";
    const CHAR16* name = static_cast<const CHAR16*>(device);
    CString16 group;
    switch (ToolsReading::GroupOf(device, id, group)) {
    case ToolsReading::Membership::Free:
        reason.Format(u"%s holds physical volume %s of no group under %s: to make a physical volume there, remove "
                      u"both (wipefs --all %s), then reload the page. Nothing is run.",
                      name, static_cast<const CHAR16*>(id), table, name);
        break;
    case ToolsReading::Membership::InGroup:
        reason.Format(u"%s holds physical volume %s of volume group %s under %s: the group uses it, so nothing is run.",
                      name, static_cast<const CHAR16*>(id), static_cast<const CHAR16*>(group), table);
        break;
    default:
        reason.Format(u"%s holds physical volume %s under %s, and lvm2 does not say which group it is in: it is "
                      u"kept, nothing is run.",
                      name, static_cast<const CHAR16*>(id), table);
        break;
    }
    return kInvalid;
}

UINT32 CheckLabel(const Target& target, const Place& place, CDescriptorDevice& tool, const CString16& device,
                  CString16& reason)
{
    IBlockDevice::_DEVICE_PROFILE profile;
    std::vector<UINT8> head;
    const LabelArea area = ReadLabelArea(tool, profile, head);
    if (area == LabelArea::TooSmall)
        return Because(reason, u"%s is too small for a physical volume, nothing is run.", device);
    if (area == LabelArea::Unreadable)
        return Because(reason, u"%s cannot be read now, nothing is run.", device);
    const UINT32 size = profile.BytesPerSector;
    _LABEL_INFO label;
    const bool labelled = ParseLabel(head.data(), kLabelScanBytes, label) == 0;
    const _LVM_PHYSICAL_VOLUME* volume = target.Volume;
    if (target.MakesVolume) {
        // A tool that makes a volume may overwrite only what the page showed there.
        const UINT32 kind = labelled ? 0 : RecognisedFileSystem(&tool, 0, profile.TotalSectors - 1, size);
        if (!labelled && (kind == 0 || kind == target.ShownFileSystem))
            return 0;
        // Only where the readers show the place otherwise than the page did would a reload show
        // something else; elsewhere the line names what was found there.
        const PlaceNow::Place now = PlaceNow::Read(device, target.Whole);
        if (!now.Shows(target.ShownFileSystem))
            return Changed(reason,
                           labelled ? u"%s holds a physical volume now that the page did not show"
                                    : u"%s holds a file system now that the page did not show",
                           device);
        if (labelled)
            return VolumeUnderTable(device, label, target.ShownFileSystem, reason);
        bool wipe = false;
        if (SignaturesNow::Judge(device, target.Whole, target.ShownFileSystem, now, wipe, reason) != 0 &&
            !reason.Empty())
            return kInvalid;
        // What the readers recognise and the listing does not hold: no command of it removes that.
        reason.Format(u"%s holds a file system that the page does not show there and that wipefs does not list: "
                      u"nothing is run.",
                      static_cast<const CHAR16*>(device));
        return kInvalid;
    }
    if (!labelled)
        return Changed(reason, u"%s holds no physical volume now", device);
    if (volume || !target.LabelID.Empty()) {
        const CString16& shown = target.LabelID.Empty() ? volume->IDText : target.LabelID;
        const std::string wanted = BareID(shown);
        if (wanted.empty() || std::string(label.ID) != wanted) {
            CString16 found;
            if (!DashedID(label.ID, found))
                found.FromUTF8(label.ID);
            CString16 what;
            what.Format(u"%s holds physical volume %s now, not %s that the page showed",
                        static_cast<const CHAR16*>(device), static_cast<const CHAR16*>(found),
                        static_cast<const CHAR16*>(shown));
            reason = StaleLine(what);
            return kInvalid;
        }
    }
    // Its label or metadata past the partition's end: a tool would write into what follows.
    bool past = volume && !target.Leaving && volume->ExceedsPartition();
    if (!target.Whole && place.LastSector >= target.StartSector) {
        const UINT64 recordSectors = place.LastSector - target.StartSector + 1;
        past = past || recordSectors > ~0ull / target.BytesPerSector ||
               label.DeviceSize > recordSectors * target.BytesPerSector;
    }
    if (past && !target.Leaving)
        return Because(reason, u"The physical volume on %s is larger than its partition, nothing is run.", device);
    return 0;
}

}  // namespace

bool LabelIDNow(const CString16& device, CString16& id)
{
    CDescriptorDevice tool(Narrow(device));
    if (!tool.Opened())
        return false;
    IBlockDevice::_DEVICE_PROFILE profile;
    std::vector<UINT8> head;
    _LABEL_INFO label;
    return ReadLabelArea(tool, profile, head) == LabelArea::Read && ParseLabel(head.data(), kLabelScanBytes, label) == 0 &&
           DashedID(label.ID, id);
}

UINT32 SelectedNothing(_LVM_CONFIGURATION* group, UINT32 sequence, const CHAR16* tool)
{
    if (!group)
        return kInvalid;
    const _LVM_VOLUME_GROUP& model = group->VolumeGroup;
    ReadingPtr reading = EmptyReading();
    CString16 text;
    if (ReadGroupNow(group, reading, text) == 0 && reading->VolumeGroup.IDText == model.IDText &&
        reading->VolumeGroup.SequenceNo == sequence)
        return kInvalid;
    CString16 reason;
    reason.Format(u"Volume group %s changed while the tool started (%s found it other than the check right before "
                  u"it, so it changed nothing): reload the page.",
                  static_cast<const CHAR16*>(model.Name), tool);
    return Refuse(reason);
}

UINT32 Refuse(const CString16& reason)
{
    CString16 line = reason;
    line += u"\r\n";
    LogWrite(LOG_TAG_ERROR, 0, &line);
    KeepToolMessage(reason);
    return kInvalid;
}

CString16 StaleLine(const CString16& what)
{
    CString16 line = what;
    line += u": reload the page. Nothing is run.";
    return line;
}

CString16 ShortList(const std::vector<CString16>& names)
{
    constexpr int kMostUnits = 96;
    CString16 list;
    size_t listed = 0;
    for (const CString16& name : names) {
        if (listed > 0 && list.Count() + name.Count() > kMostUnits)
            break;
        if (listed > 0)
            list += u", ";
        list += name;
        ++listed;
    }
    if (listed < names.size()) {
        CString16 more;
        more.Format(u" and %d more", static_cast<int>(names.size() - listed));
        list += more;
    }
    return list;
}

namespace {
UINT32 StillFree(const _LVM_PHYSICAL_VOLUME& volume, CString16& reason);
}  // namespace

UINT32 CheckDiskNow(const Target& target, const Place& place, const CString16& device, CString16& reason)
{
    IBlockDevice* held = HeldDisk(target.Disk);
    struct stat heldStatus;
    const int handle = held ? static_cast<int>(held->GetDeviceHandle()) : -1;
    const bool known = handle > 0 && fstat(handle, &heldStatus) == 0;
    if (held)
        held->Release();
    if (!known) {
        reason.Format(u"The device disk %d was read from is not open, nothing is run.", target.Disk);
        return kInvalid;
    }
    CDescriptorDevice tool(Narrow(device));
    if (!tool.Opened())
        return Because(reason, u"%s cannot be opened now, nothing is run.", device);
    if (target.Whole ? !SameDevice(tool.Status(), heldStatus) : !PartitionOf(tool.Status(), heldStatus))
        return Because(reason,
                       target.Whole ? u"%s is not the disk that was read (its path names another device now), "
                                      u"nothing is run."
                                    : u"%s is not a partition of the disk that was read (its path names another "
                                      u"device now), nothing is run.",
                       device);
    if (!target.Whole) {
        // The disk itself, through the very node the back end holds.
        CDescriptorDevice disk("/proc/self/fd/" + std::to_string(handle));
        if (!disk.Opened() || !SameDevice(disk.Status(), heldStatus)) {
            reason = u"The disk that was read cannot be opened now, nothing is run.";
            return kInvalid;
        }
        UINT32 result = CheckTable(target, place, &disk, reason);
        if (result != 0)
            return result;
    }
    UINT32 result = CheckLabel(target, place, tool, device, reason);
    // A volume the model holds free: after the back end's own reading of it, lvm2's, which may find
    // a group on it in areas or disks the back end does not read; the tool would change that group
    // unchecked.
    if (result == 0 && target.Volume && !target.Volume->Configuration && !target.MakesVolume) {
        const CString16& id = target.LabelID.Empty() ? target.Volume->IDText : target.LabelID;
        CString16 what;
        if (StillFree(*target.Volume, what) != 0 || ToolsReading::CheckFree(device, id, what) != 0) {
            reason = StaleLine(what);
            return kInvalid;
        }
    }
    return result;
}

namespace {

// Check without the refusal: 0, 87 with reason set, or the disk query's failure.
UINT32 Examine(const Target& target, CString16& device, UINT64* recordBytes, CString16& reason)
{
    device.Clear();
    if (recordBytes)
        *recordBytes = 0;
    if (DuplicateVolumes::CheckVolume(target.Volume, reason) != 0)
        return kInvalid;
    if (target.Volume && target.Volume->Configuration && CheckReadWhole(*target.Volume->Configuration, reason) != 0)
        return kInvalid;
    _DISK_INFO info;
    UINT32 result = QueryDiskInfo(target.Disk, &info);
    if (result != 0)
        return result;
    Place place;
    UINT64 sectors = 0;
    UINT32 refused = 0;
    if (target.Whole) {
        refused = (info.Attributes & DISK_LVM_REFUSED_MASK) >> DISK_LVM_REFUSED_SHIFT;
    } else {
        std::vector<_PART_INFO> records = RecordsAt(target.Disk, target.StartSector);
        if (records.size() != 1)
            return NoDevice(target,
                            records.empty() ? u"no partition record starts there"
                                            : u"more than one partition record starts there",
                            reason);
        const _PART_INFO& record = records.front();
        if (record.Overlapped)
            return NoDevice(target, u"the record shares sectors with another entry or a table of its disk", reason);
        if (record.Overflow || record.LastSector < record.StartSector)
            return NoDevice(target, u"the record does not lie in the usable area of the disk", reason);
        if (record.BytesPerSector != target.BytesPerSector || target.BytesPerSector == 0)
            return NoDevice(target, u"the record counts sectors of another size", reason);
        sectors = record.LastSector - record.StartSector + 1;
        if (sectors > ~0ull / target.BytesPerSector)
            return NoDevice(target, u"the record's size does not fit 64 bits", reason);
        place.IsMBR = record.IsMBR != 0;
        place.LastSector = record.LastSector;
        refused = (record.Attributes & PART_LVM_REFUSED_MASK) >> PART_LVM_REFUSED_SHIFT;
    }
    // The page showed a label there whose metadata was refused: lvm2 may read it as a volume.
    if (refused == LVM_REFUSED_DUPLICATE)
        return NoDevice(target, DuplicateVolumes::PlaceWhy(), reason);
    if (refused)
        return NoDevice(target, refused == LVM_REFUSED_NAMES
                                    ? u"it carries an LVM label whose metadata holds a name or identifier that breaks "
                                      u"LVM's rules"
                                    : u"it carries an LVM label whose metadata cannot be read",
                        reason);
    result = ResolveDevice(target.Disk, target.Whole, target.StartSector, target.BytesPerSector, sectors, device);
    if (result == kInvalid)
        return NoDevice(target, u"the kernel has no partition of the record's start and size", reason);
    if (result != 0)
        return result;
    if (DiskCheck(target, place, device, reason) != 0) {
        device.Clear();
        return kInvalid;
    }
    if (recordBytes)
        *recordBytes = sectors * target.BytesPerSector;
    return 0;
}

}  // namespace

Target At(int disk, bool whole, UINT64 startSector, UINT32 bytesPerSector, const _LVM_PHYSICAL_VOLUME* volume,
          bool makesVolume)
{
    Target target;
    target.Disk = disk;
    target.Whole = whole;
    target.StartSector = startSector;
    target.BytesPerSector = bytesPerSector;
    target.Volume = volume;
    target.MakesVolume = makesVolume;
    return target;
}

UINT32 Check(const Target& target, CString16& device, UINT64* recordBytes)
{
    CString16 reason;
    const UINT32 result = Examine(target, device, recordBytes, reason);
    return result == kInvalid && !reason.Empty() ? Refuse(reason) : result;
}

UINT32 CheckVolume(const _LVM_PHYSICAL_VOLUME* volume, CString16& device, bool leaving)
{
    device.Clear();
    if (!volume)
        return kInvalid;
    // The model already knows this one: its reason is the one the page shows beside the volume.
    if (!leaving && volume->ExceedsPartition()) {
        CString16 reason;
        reason.Format(u"Physical volume %s is larger than its partition, nothing is run.",
                      static_cast<const CHAR16*>(volume->IDText));
        return Refuse(reason);
    }
    const _PART_INFO& where = volume->Partition;
    Target target = At(where.HostDiskIndex, where.StartSector == 0, where.StartSector, where.BytesPerSector, volume);
    target.Leaving = leaving;
    return Check(target, device);
}

namespace {

// The members as the page names them, by their devices (their ids without one).
CString16 MemberList(const std::vector<const _LVM_PHYSICAL_VOLUME*>& members)
{
    std::vector<CString16> names;
    for (const _LVM_PHYSICAL_VOLUME* member : members) {
        names.push_back(DeviceOrID(*member));
    }
    return ShortList(names);
}

}  // namespace

UINT32 CheckGroupNow(_LVM_CONFIGURATION& group, const _LVM_LOGICAL_VOLUME* volume, const Later* later,
                     CString16& reason)
{
    if (DuplicateVolumes::CheckGroup(group, reason) != 0 || CheckReadWhole(group, reason) != 0)
        return kInvalid;
    const _LVM_VOLUME_GROUP& model = group.VolumeGroup;
    // Whether the page already names the differing copies: the reading below updates the members.
    const bool shownDiffering = !DifferingCopies(model, model.SequenceNo).empty();
    ReadingPtr reading = EmptyReading();
    CString16 text;
    GroupFindings found;
    const bool read = ReadGroupNow(&group, reading, text, nullptr, &found) == 0;
    const _LVM_VOLUME_GROUP* now = read ? &reading->VolumeGroup : nullptr;
    const CHAR16* name = model.Name;
    // Before the first tool nothing has run; before a later one the reason says what did.
    CString16 tail(u"): reload the page. Nothing is run.");
    if (later) {
        tail = u"; ";
        tail += later->Progress;
        tail += u"): reload the page.";
    }
    // A member another group took over: a tool on this group would write over that group.
    if (!found.Taken.empty()) {
        const TakenMember& first = found.Taken.front();
        CString16 other(u"another volume group");
        // A name from a disk is shown only when it keeps LVM's name rule.
        if (IsValidLVMName(first.Group))
            other.Format(u"volume group %s", static_cast<const CHAR16*>(first.Group));
        reason.Format(u"Volume group %s changed since the page read it (physical volume %s holds %s now%s", name,
                      static_cast<const CHAR16*>(first.Device), static_cast<const CHAR16*>(other),
                      static_cast<const CHAR16*>(tail));
        return kInvalid;
    }
    if (!now && found.Stopped) {
        reason = StoppedKeyLine(model.Name, found.StoppedKey, found.StoppedWord);
        if (later) {
            reason += u" ";
            reason += later->Progress;
            reason += u".";
        }
        return kInvalid;
    }
    if (!now) {
        reason.Format(u"Volume group %s changed since the page read it (its members hold no metadata of it now%s", name,
                      static_cast<const CHAR16*>(tail));
        return kInvalid;
    }
    // lvm2 reads one of the differing copies and a tool writes its choice to every member: what
    // the page showed may be the copy it drops.
    const std::vector<const _LVM_PHYSICAL_VOLUME*> differing = DifferingCopies(model, now->SequenceNo);
    if (!differing.empty()) {
        CString16 end(u"Nothing is run.");
        if (later) {
            end = later->Progress;
            end += u".";
        }
        reason.Format(u"Volume group %s is inconsistent: physical volumes %s hold differing copies of its sequence "
                      u"number %u. Mend them with the system's tools%s. %s",
                      name, static_cast<const CHAR16*>(MemberList(differing)), static_cast<unsigned>(now->SequenceNo),
                      shownDiffering ? u"" : u", then reload the page",
                      static_cast<const CHAR16*>(end));
        return kInvalid;
    }
    // Copies of one number that differ where a disk outside the members is one of them.
    if (found.Differs) {
        reason.Format(u"Volume group %s changed since the page read it (the disks hold differing copies of its "
                      u"sequence number %u now%s",
                      name, static_cast<unsigned>(now->SequenceNo), static_cast<const CHAR16*>(tail));
        return kInvalid;
    }
    const bool same = !model.IDText.Empty() && now->IDText == model.IDText && now->Name == model.Name;
    if (same && volume) {
        const _LVM_LOGICAL_VOLUME* found = nullptr;
        for (const _LVM_LOGICAL_VOLUME* candidate : now->LogicalVolumes) {
            if (candidate && !volume->IDText.Empty() && candidate->IDText == volume->IDText)
                found = candidate;
        }
        if (!found || !(found->Name == volume->Name) || found->ExtentCount != volume->ExtentCount) {
            if (later)
                reason.Format(u"Logical volume %s/%s changed since the page read it (%s): reload the page.", name,
                              static_cast<const CHAR16*>(volume->Name),
                              static_cast<const CHAR16*>(later->Progress));
            else
                reason.Format(u"Logical volume %s/%s changed since the page read it: reload the page. Nothing is run.",
                              name, static_cast<const CHAR16*>(volume->Name));
            return kInvalid;
        }
    }
    const UINT32 wanted = later ? later->Sequence : model.SequenceNo;
    // lvm2 can write a number again over other content (a restore of an older backup): the group is
    // the one read only when its content is too.
    const std::u16string* content = later ? later->Content : &group.Section;
    if (same && now->SequenceNo == wanted && content && reading->Section != *content) {
        reason.Format(u"Volume group %s changed since the page read it (it holds other contents at sequence number "
                      u"%u now%s",
                      name, static_cast<unsigned>(now->SequenceNo), static_cast<const CHAR16*>(tail));
        return kInvalid;
    }
    if (!same || now->SequenceNo != wanted) {
        // The name the disk holds now is left out: it may be anything a text can hold.
        if (later && !same)
            reason.Format(u"Volume group %s changed since the page read it (it has another id or name on disk now%s",
                          name, static_cast<const CHAR16*>(tail));
        else if (later)
            reason.Format(u"Volume group %s changed since the page read it (sequence number %u on disk now, %u by our "
                          u"own tools%s",
                          name, static_cast<unsigned>(now->SequenceNo), static_cast<unsigned>(wanted),
                          static_cast<const CHAR16*>(tail));
        else
            reason.Format(u"Volume group %s changed since the page read it (on disk now: id %s, sequence number %u; "
                          u"read: id %s, sequence number %u%s",
                          name, static_cast<const CHAR16*>(now->IDText), static_cast<unsigned>(now->SequenceNo),
                          static_cast<const CHAR16*>(model.IDText), static_cast<unsigned>(model.SequenceNo),
                          static_cast<const CHAR16*>(tail));
        return kInvalid;
    }
    // The tool acts on what lvm2 reads, from disks and areas the back end may not read.
    return ToolsReading::CheckGroup(group, content, tail, reason);
}

UINT32 CheckResize(const _LVM_CONFIGURATION& group, const _LVM_LOGICAL_VOLUME& volume, UINT64 extentBytes,
                   UINT64 shownBytes, UINT64 newBytes, UINT64& extents)
{
    extents = 0;
    if (!extentBytes || newBytes / extentBytes > 0x7FFFFFFFull)
        return kInvalid;
    const CHAR16* groupName = group.VolumeGroup.Name;
    const CHAR16* name = volume.Name;
    const UINT64 now = UINT64(volume.ExtentCount) * extentBytes;
    if (shownBytes != now) {
        CString16 reason;
        if (shownBytes == 0)
            reason.Format(u"The resize of logical volume %s/%s does not name the size the page showed: reload "
                          u"the page. Nothing is run.",
                          groupName, name);
        else
            reason.Format(u"Logical volume %s/%s changed since the page read it (the page showed %llu bytes, "
                          u"%llu now): reload the page. Nothing is run.",
                          groupName, name, static_cast<unsigned long long>(shownBytes),
                          static_cast<unsigned long long>(now));
        return Refuse(reason);
    }
    extents = newBytes / extentBytes;
    if (extents == volume.ExtentCount)
        return Refuse(CString16(u"The logical volume has that size already, nothing is run."));
    return 0;
}

namespace {

// A volume the model read free of any group holds no group's metadata on its disk now: 0, or 87
// with reason set (what the page meets, without its end).
UINT32 StillFree(const _LVM_PHYSICAL_VOLUME& volume, CString16& reason)
{
    if (volume.Configuration)
        return 0;
    CString16 text;
    bool inUse = false;
    if (!volume.LabelReader || volume.LabelReader->HasMetaDataInUse(inUse) != 0 ||
        (inUse && volume.LabelReader->ReadMetaData(text) != 0)) {
        reason.Format(u"The metadata of physical volume %s cannot be read now",
                      static_cast<const CHAR16*>(volume.IDText));
        return kInvalid;
    }
    if (inUse && !text.Empty()) {
        reason.Format(u"Physical volume %s holds a volume group's metadata now that the page did not show",
                      static_cast<const CHAR16*>(volume.IDText));
        return kInvalid;
    }
    return 0;
}

}  // namespace

UINT32 CheckStillFree(const std::vector<_LVM_PHYSICAL_VOLUME*>& volumes)
{
    for (const _LVM_PHYSICAL_VOLUME* volume : volumes) {
        CString16 what;
        if (volume && StillFree(*volume, what) != 0)
            return Refuse(StaleLine(what));
    }
    return 0;
}

UINT32 CheckGroup(_LVM_CONFIGURATION* group, const _LVM_LOGICAL_VOLUME* volume)
{
    if (!group)
        return kInvalid;
    CString16 reason;
    if (GroupCheck(*group, volume, nullptr, reason) != 0)
        return Refuse(reason);
    return 0;
}

Steps::Steps(_LVM_CONFIGURATION* group, const _LVM_LOGICAL_VOLUME* volume) : m_Group(group), m_Volume(volume)
{
    const ToolCommits::Counts commits = ToolCommits::Now();
    m_Known = commits.Known;
    m_Unknown = commits.Unknown;
}

UINT32 Steps::First() { return m_Group ? CheckGroup(m_Group, m_Volume) : 0; }

UINT32 Steps::First(const Target& place, CString16& device)
{
    UINT32 result = Check(place, device);
    if (result != 0)
        return result;
    m_HasPlace = true;
    m_Place = place;
    if (place.Volume && m_Place.LabelID.Empty())
        m_Place.LabelID = place.Volume->IDText;
    m_Device = device;
    // A volume the model holds free was found free by the back end and by lvm2 in the disk check.
    return First();
}

void Steps::Ran(const CHAR16* tool, bool relabelled)
{
    const CString16 name(tool);
    if (std::find(m_Ran.begin(), m_Ran.end(), name) == m_Ran.end())
        m_Ran.push_back(name);
    // What the tool left is what the next one must find: read now, at the number our commits give.
    m_HasContent = false;
    ReadingPtr reading = EmptyReading();
    CString16 text;
    if (m_Group && ReadGroupNow(m_Group, reading, text) == 0 && reading->VolumeGroup.SequenceNo == Sequence()) {
        m_Content = reading->Section;
        m_HasContent = true;
    }
    // Without a volume any label will do; otherwise the later tools expect the one ours wrote.
    // Unread, the old one stays expected, and the next check refuses.
    CString16 id;
    if (relabelled && m_HasPlace && m_Place.Volume && LabelIDNow(m_Device, id))
        m_Place.LabelID = id;
}

UINT32 Steps::Sequence() const
{
    const UINT32 model = m_Group ? m_Group->VolumeGroup.SequenceNo : 0;
    return model + (ToolCommits::Now().Known - m_Known);
}

UINT32 Steps::SelectedNothing(const CHAR16* tool) const { return ToolPreflight::SelectedNothing(m_Group, Sequence(), tool); }

UINT32 Steps::Before(const CHAR16* next)
{
    if (m_Ran.empty())
        return 0;
    Later later;
    later.Sequence = Sequence();
    later.Content = m_HasContent ? &m_Content : nullptr;
    for (size_t i = 0; i < m_Ran.size(); ++i) {
        if (i > 0)
            later.Progress += u", ";
        later.Progress += m_Ran[i];
    }
    later.Progress += u" ran; ";
    later.Progress += next;
    later.Progress += u" is not run";
    CString16 reason;
    if (m_Group && ToolCommits::Now().Unknown != m_Unknown) {
        reason.Format(u"Volume group %s cannot be checked again: lvm2 does not say how often the tools wrote its "
                      u"metadata (%s): reload the page.",
                      static_cast<const CHAR16*>(m_Group->VolumeGroup.Name),
                      static_cast<const CHAR16*>(later.Progress));
        return Refuse(reason);
    }
    if (m_Group && GroupCheck(*m_Group, m_Volume, &later, reason) != 0)
        return Refuse(reason);
    if (!m_HasPlace)
        return 0;
    CString16 device;
    UINT32 result = Examine(m_Place, device, nullptr, reason);
    if (result == 0 && !(device == m_Device)) {
        reason.Format(u"The place of %s is another device now.", static_cast<const CHAR16*>(m_Device));
        result = kInvalid;
    }
    // The disk check asked again whether a free volume is still free.
    if (result == 0)
        return 0;
    // The detail goes to the log; the page is told what ran.
    CString16 line = reason;
    line += u"\r\n";
    LogWrite(LOG_TAG_ERROR, 0, &line);
    reason.Format(u"The physical volume on %s changed since the page read it (%s): reload the page.",
                  static_cast<const CHAR16*>(m_Device), static_cast<const CHAR16*>(later.Progress));
    return Refuse(reason);
}

}  // namespace ToolPreflight
