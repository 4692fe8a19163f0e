// The check before every tool that writes: the model's record, then the disk as it is now.
#include "Launcher/ToolPreflight.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DescriptorDevice.h"
#include "DeviceCommands.h"
#include "FileSystemManager/FileSystemSignature.h"
#include "LVM/LVMConfiguration.h"
#include "LVM/LVMGroupNow.h"
#include "LVM/LVMOnDisk.h"
#include "LVM/LVMPhysicalVolume.h"
#include "Launcher/ToolDevices.h"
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
    std::vector<_PART_INFO> records;
    CString16 base;
    base.Format(u"/Disks/Disk%d/", disk);
    FileSystem::IFindHandle* finder = nullptr;
    FileSystem::IFindHandle::_FILE_INFORMATION info;
    if (ServiceFindNode(base + u"Part*", &finder, &info) != 0)
        return records;
    // The names first, bounded as the tree's partition numbers are; the nodes are asked once the
    // search has ended.
    std::vector<CString16> names;
    do {
        CHAR16 name[260];
        std::memcpy(name, info.Name, sizeof(name));
        name[259] = 0;
        names.push_back(CString16(name));
    } while (names.size() < 0x10000 && finder->FindNextFile(&info) == 0);
    finder->Release();
    for (const CString16& name : names) {
        _PART_INFO record;
        INT32 length = sizeof(record);
        if (ServiceNodeCommand(base + name, 3, CMD_PART_QUERY_INFO, nullptr, 0, &record, length) == 0 &&
            record.StartSector == startSector)
            records.push_back(record);
    }
    return records;
}

UINT32 NoDevice(const Target& target, const CHAR16* why)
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
    CString16 text;
    text.Format(u"No device for the place at sector %llu of %s: %s. Nothing is run.",
                static_cast<unsigned long long>(target.StartSector),
                name.Empty() ? u"the disk" : static_cast<const CHAR16*>(name), why);
    return Refuse(text);
}

// The device the back end holds open for the disk, with one reference for the caller.
IBlockDevice* HeldDevice(int disk)
{
    CString16 path;
    path.Format(u"/Disks/Disk%d", disk);
    IBlockDevice* device = nullptr;
    INT32 length = sizeof(device);
    if (ServiceNodeCommand(path, 3, CMD_DISK_QUERY_DEVICE, nullptr, 0, &device, length) != 0)
        return nullptr;
    return device;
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
UINT32 CheckLabel(const Target& target, const Place& place, CDescriptorDevice& tool, const CString16& device,
                  CString16& reason)
{
    IBlockDevice::_DEVICE_PROFILE profile;
    std::memset(&profile, 0, sizeof(profile));
    tool.GetProfile(&profile);
    const UINT32 size = profile.BytesPerSector;
    const UINT32 sectors = (kLabelScanBytes + size - 1) / size;
    if (profile.TotalSectors < sectors)
        return Because(reason, u"%s is too small for a physical volume, nothing is run.", device);
    std::vector<UINT8> head(static_cast<size_t>(sectors) * size);
    if (tool.ReadAbsolute(0, head.data(), sectors) != 0)
        return Because(reason, u"%s cannot be read now, nothing is run.", device);
    _LABEL_INFO label;
    const bool labelled = ParseLabel(head.data(), kLabelScanBytes, label) == 0;
    const _LVM_PHYSICAL_VOLUME* volume = target.Volume;
    if (target.MakesVolume) {
        // A tool that makes a volume may overwrite only what the page showed there.
        if (labelled)
            return Because(reason, u"%s holds a physical volume now that the page did not show, nothing is run.",
                           device);
        const UINT32 kind = RecognisedFileSystem(&tool, 0, profile.TotalSectors - 1, size);
        if (kind != 0 && kind != place.FileSystem)
            return Because(reason, u"%s holds a file system now that the page did not show, nothing is run.", device);
        return 0;
    }
    if (!labelled)
        return Because(reason, u"%s holds no physical volume now, nothing is run.", device);
    if (volume) {
        const std::string wanted = BareID(volume->IDText);
        if (wanted.empty() || std::string(label.ID) != wanted) {
            CString16 found;
            found.FromUTF8(label.ID);
            reason.Format(u"%s holds physical volume %s now, not %s that the page showed, nothing is run.",
                          static_cast<const CHAR16*>(device), static_cast<const CHAR16*>(found),
                          static_cast<const CHAR16*>(volume->IDText));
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

UINT32 Refuse(const CString16& reason)
{
    CString16 line = reason;
    line += u"\r\n";
    LogWrite(LOG_TAG_ERROR, 0, &line);
    KeepToolMessage(reason);
    return kInvalid;
}

UINT32 CheckDiskNow(const Target& target, const Place& place, const CString16& device, CString16& reason)
{
    IBlockDevice* held = HeldDevice(target.Disk);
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
    return CheckLabel(target, place, tool, device, reason);
}

UINT32 Check(const Target& target, CString16& device, UINT64* recordBytes, UINT32* shownFileSystem)
{
    if (shownFileSystem)
        *shownFileSystem = 0;
    device.Clear();
    if (recordBytes)
        *recordBytes = 0;
    _DISK_INFO info;
    UINT32 result = QueryDiskInfo(target.Disk, &info);
    if (result != 0)
        return result;
    Place place;
    UINT64 sectors = 0;
    UINT32 refused = 0;
    if (target.Whole) {
        place.FileSystem = (info.Attributes & DISK_FILE_SYSTEM_MASK) >> DISK_FILE_SYSTEM_SHIFT;
        refused = (info.Attributes & DISK_LVM_REFUSED_MASK) >> DISK_LVM_REFUSED_SHIFT;
    } else {
        std::vector<_PART_INFO> records = RecordsAt(target.Disk, target.StartSector);
        if (records.size() != 1)
            return NoDevice(target, records.empty() ? u"no partition record starts there"
                                                    : u"more than one partition record starts there");
        const _PART_INFO& record = records.front();
        if (record.Overlapped)
            return NoDevice(target, u"the record shares sectors with another entry or a table of its disk");
        if (record.Overflow || record.LastSector < record.StartSector)
            return NoDevice(target, u"the record does not lie in the usable area of the disk");
        if (record.BytesPerSector != target.BytesPerSector || target.BytesPerSector == 0)
            return NoDevice(target, u"the record counts sectors of another size");
        sectors = record.LastSector - record.StartSector + 1;
        if (sectors > ~0ull / target.BytesPerSector)
            return NoDevice(target, u"the record's size does not fit 64 bits");
        place.IsMBR = record.IsMBR != 0;
        place.LastSector = record.LastSector;
        place.FileSystem = (record.Attributes & PART_FILE_SYSTEM_MASK) >> PART_FILE_SYSTEM_SHIFT;
        refused = (record.Attributes & PART_LVM_REFUSED_MASK) >> PART_LVM_REFUSED_SHIFT;
    }
    // The page showed a label there whose metadata was refused: lvm2 may read it as a volume.
    if (refused)
        return NoDevice(target, refused == LVM_REFUSED_NAMES
                                    ? u"it carries an LVM label whose metadata holds a name or identifier that breaks "
                                      u"LVM's rules"
                                    : u"it carries an LVM label whose metadata cannot be read");
    result = ResolveDevice(target.Disk, target.Whole, target.StartSector, target.BytesPerSector, sectors, device);
    if (result == kInvalid)
        return NoDevice(target, u"the kernel has no partition of the record's start and size");
    if (result != 0)
        return result;
    CString16 reason;
    if (DiskCheck(target, place, device, reason) != 0) {
        device.Clear();
        return Refuse(reason);
    }
    if (recordBytes)
        *recordBytes = sectors * target.BytesPerSector;
    if (shownFileSystem)
        *shownFileSystem = place.FileSystem;
    return 0;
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
    Target target;
    target.Disk = where.HostDiskIndex;
    target.Whole = where.StartSector == 0;
    target.StartSector = where.StartSector;
    target.BytesPerSector = where.BytesPerSector;
    target.Volume = volume;
    target.Leaving = leaving;
    return Check(target, device);
}

UINT32 CheckGroupNow(_LVM_CONFIGURATION& group, const _LVM_LOGICAL_VOLUME* volume, CString16& reason)
{
    const _LVM_VOLUME_GROUP& model = group.VolumeGroup;
    ReadingPtr reading = EmptyReading();
    CString16 text;
    const bool read = ReadGroupNow(&group, reading, text) == 0;
    const _LVM_VOLUME_GROUP* now = read ? &reading->VolumeGroup : nullptr;
    const CHAR16* name = model.Name;
    if (!now) {
        reason.Format(u"Volume group %s changed since the page read it (its members hold no metadata of it now): "
                      u"reload the page. Nothing is run.",
                      name);
        return kInvalid;
    }
    if (model.IDText.Empty() || !(now->IDText == model.IDText) || now->SequenceNo != model.SequenceNo ||
        !(now->Name == model.Name)) {
        // The name the disk holds now is left out: it may be anything a text can hold.
        reason.Format(u"Volume group %s changed since the page read it (on disk now: id %s, sequence number %u; "
                      u"read: id %s, sequence number %u): reload the page. Nothing is run.",
                      name, static_cast<const CHAR16*>(now->IDText), static_cast<unsigned>(now->SequenceNo),
                      static_cast<const CHAR16*>(model.IDText), static_cast<unsigned>(model.SequenceNo));
        return kInvalid;
    }
    if (!volume)
        return 0;
    const _LVM_LOGICAL_VOLUME* found = nullptr;
    for (const _LVM_LOGICAL_VOLUME* candidate : now->LogicalVolumes) {
        if (candidate && !volume->IDText.Empty() && candidate->IDText == volume->IDText)
            found = candidate;
    }
    if (!found || !(found->Name == volume->Name) || found->ExtentCount != volume->ExtentCount) {
        reason.Format(u"Logical volume %s/%s changed since the page read it: reload the page. Nothing is run.", name,
                      static_cast<const CHAR16*>(volume->Name));
        return kInvalid;
    }
    return 0;
}

UINT32 CheckGroup(_LVM_CONFIGURATION* group, const _LVM_LOGICAL_VOLUME* volume)
{
    if (!group)
        return kInvalid;
    CString16 reason;
    if (GroupCheck(*group, volume, reason) != 0)
        return Refuse(reason);
    return 0;
}

}  // namespace ToolPreflight
