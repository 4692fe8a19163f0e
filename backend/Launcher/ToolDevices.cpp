// The disk look-ups of the check before tools and of the launcher.
#include "Launcher/ToolDevices.h"

#include <cstring>

#include "DeviceCommands.h"
#include "LVM/LVMHostPaths.h"
#include "ObjectService.h"
#include "StorageDevice.h"

UINT32 QueryDiskInfo(int disk, _DISK_INFO* info)
{
    if (!info)
        return ORBK_ERR_INVALID_PARAMETER;
    CString16 path;
    path.Format(u"/Disks/Disk%d", disk);
    // The command writes at most the record's size into info; length carries that bound in.
    INT32 length = sizeof(_DISK_INFO);
    return ServiceNodeCommand(path, 3, CMD_DISK_QUERY_INFO, nullptr, 0, info, length);
}

namespace {

UINT32 QueryHeldDisk(int disk, IBlockDevice*& device)
{
    // Cleared first, so on any failure the caller is left holding no pointer rather than an
    // earlier value.
    device = nullptr;
    CString16 node;
    node.Format(u"/Disks/Disk%d", disk);
    INT32 length = sizeof(device);
    UINT32 result = ServiceNodeCommand(node, 3, CMD_DISK_QUERY_DEVICE, nullptr, 0, &device, length);
    if (result != 0) {
        device = nullptr;
        return result;
    }
    // A command that succeeds but gives no device still counts as not found, so callers get a
    // device exactly when the result is 0.
    return device ? 0u : static_cast<UINT32>(ORBK_ERR_NOT_FOUND);
}

// The names of the nodes a pattern finds, bounded as the tree's numbers are; the nodes are asked
// once the search has ended.
std::vector<CString16> NodeNames(const CString16& pattern)
{
    std::vector<CString16> names;
    FileSystem::IFindHandle* finder = nullptr;
    FileSystem::IFindHandle::_FILE_INFORMATION info;
    if (ServiceFindNode(pattern, &finder, &info) != 0)
        return names;
    do {
        CHAR16 name[260];
        // The name is copied into a fixed 260-unit buffer whose last unit is forced to zero, so a
        // name that fills it still ends.
        std::memcpy(name, info.Name, sizeof(name));
        name[259] = 0;
        names.push_back(CString16(name));
    } while (names.size() < 0x10000 && finder->FindNextFile(&info) == 0);
    finder->Release();
    return names;
}

}  // namespace

IBlockDevice* HeldDisk(int disk)
{
    IBlockDevice* device = nullptr;
    // The result is ignored on purpose: QueryHeldDisk leaves device null on every failure.
    QueryHeldDisk(disk, device);
    return device;
}

std::vector<int> HeldDisks()
{
    std::vector<int> disks;
    for (const CString16& name : NodeNames(CString16(u"/Disks/Disk*"))) {
        const CHAR16* digits = static_cast<const CHAR16*>(name) + 4;
        // "Disk" and one to five digits: for example "Disk12" gives 12. Five digits keep the
        // number within an int.
        if (name.Count() < 5 || name.Count() > 9 || CString16::Compare(name, u"Disk", 4) != 0)
            continue;
        int number = 0;
        for (; *digits >= u'0' && *digits <= u'9'; ++digits)
            number = number * 10 + (*digits - u'0');
        // Only names that are all digits after "Disk" count; "Disk12a" stops at 'a' and is
        // skipped.
        if (*digits == 0)
            disks.push_back(number);
    }
    return disks;
}

std::vector<_PART_INFO> PartitionRecords(int disk)
{
    std::vector<_PART_INFO> records;
    CString16 base;
    base.Format(u"/Disks/Disk%d/", disk);
    for (const CString16& name : NodeNames(base + u"Part*")) {
        _PART_INFO record;
        INT32 length = sizeof(record);
        if (ServiceNodeCommand(base + name, 3, CMD_PART_QUERY_INFO, nullptr, 0, &record, length) == 0)
            records.push_back(record);
    }
    return records;
}

UINT32 QueryDiskPath(int disk, CString16& path)
{
    path.Clear();
    IBlockDevice* device = nullptr;
    UINT32 result = QueryHeldDisk(disk, device);
    if (result != 0)
        return result;
    device->GetDeviceName(path);
    // Gives back the reference QueryHeldDisk took, once the name has been read.
    device->Release();
    return 0;
}

bool IsValidToolPath(const CHAR16* path)
{
    if (!path || path[0] != u'/')
        return false;
    int length = CString16::GetCount(path);
    if (length > 1023)
        return false;
    // Device and backup paths: no blank, quote, shell or control character.
    static const CHAR16 kExtra[] = u"/._-+@:,=~%";
    for (int i = 0; i < length; ++i) {
        const CHAR16 c = path[i];
        const bool letterOrDigit = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        // Every unit must be an ASCII letter, digit or one of kExtra: "/dev/sda1" passes, while a
        // blank or quote fails it.
        if (!letterOrDigit && !CString16::StringChar(kExtra, c))
            return false;
    }
    return true;
}

UINT32 ResolveDevice(int disk, bool whole, UINT64 startSector, UINT32 bytesPerSector, UINT64 sectorCount,
                     CString16& device)
{
    device.Clear();
    CString16 path;
    UINT32 result = QueryDiskPath(disk, path);
    if (result != 0)
        return result;
    CString16 found = whole ? LVMHostPaths::DiskDevicePath(path)
                            : LVMHostPaths::FindPartitionDevice(path, startSector, bytesPerSector, sectorCount);
    // No device found, or a path with a character outside the tool set, gives 87 and leaves device
    // empty.
    if (found.Empty() || !IsValidToolPath(found))
        return ORBK_ERR_INVALID_PARAMETER;
    device = found;
    return 0;
}
