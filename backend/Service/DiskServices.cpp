// _1 and _2: the records of the disk and partition nodes of the object tree.
#include <cstring>
#include <string>
#include <vector>

#include "DeviceCommands.h"
#include "LVM/LVMHostPaths.h"
#include "LVM/PartitionRound.h"
#include "Launcher/LVMLauncherShell.h"
#include "Log.h"
#include "ObjectService.h"
#include "Service/ServiceFrame.h"

using namespace FileSystem;

namespace {

// Node numbers beyond this are not looked for (disk and partition indexes are 16-bit).
constexpr int kHighestNumber = 0xFFFF;

void Log(const CHAR16* tag, const CString16& text) { LogWrite(tag, 0, &text); }

void LogOpenFailure(const CString16& path, UINT32 error)
{
    CString16 text;
    text.Format(u"query information for device %s fail with error code %XH.\r\n", static_cast<CHAR16*>(path), error);
    Log(LOG_TAG_ERROR, text);
}

// Counts the nodes matching the pattern and finds the highest number that follows the prefix in
// their names, so that a later scan by number has an end.
UINT16 CountNodes(const CString16& pattern, const CHAR16* prefix, int* highest)
{
    *highest = -1;
    IFindHandle* finder = nullptr;
    IFindHandle::_FILE_INFORMATION info;
    if (ServiceFindNode(pattern, &finder, &info) != 0)
        return 0;
    int prefixLength = CString16::GetCount(prefix);
    UINT32 total = 0;
    do {
        ++total;
        CHAR16 name[260];
        std::memcpy(name, info.Name, sizeof(name));
        name[259] = 0;
        int value = 0;
        int digits = 0;
        for (const CHAR16* p = name + prefixLength; *p >= u'0' && *p <= u'9' && digits < 6; ++p, ++digits)
            value = value * 10 + (*p - u'0');
        if (digits > 0 && name[prefixLength + digits] == 0 && value <= kHighestNumber && value > *highest)
            *highest = value;
    } while (total < 0xFFFF && finder->FindNextFile(&info) == 0);
    finder->Release();
    return static_cast<UINT16>(total);
}

CString16 NodePath(const CString16& base, const CHAR16* name, int number)
{
    CString16 path;
    path.Format(u"%s%s%d", static_cast<CHAR16*>(base), name, number);
    return path;
}

// Opens the nodes base + name + k for k = number, number + 1, ... up to highest and counts those
// that open, until start have been counted. A failed open is logged; one that fails with an error
// other than 2 ends the skip with that error. number is left at the first node not tried.
UINT32 SkipNodes(const CString16& base, const CHAR16* name, int start, int highest, int& number, int& skipped)
{
    skipped = 0;
    while (skipped < start && number <= highest) {
        CString16 path = NodePath(base, name, number++);
        IFileHandle* handle = nullptr;
        UINT32 result = ServiceOpenNode(&handle, path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (result == 0) {
            handle->Release();
            ++skipped;
            continue;
        }
        LogOpenFailure(path, result);
        if (result != ORBK_ERR_NOT_FOUND)
            return result;
    }
    return 0;
}

// The kernel's partitions of the disk, listed once for all of its records (once a round, shared
// with the discovery).
std::vector<LVMHostPaths::KernelPartition> ListKernelPartitions(int disk)
{
    CString16 path;
    if (QueryDiskPath(disk, path) != 0)
        return {};
    return LVMHostPaths::RoundPartitions(path);
}

// The name the user reads is the device a tool gets for the partition: the kernel's partition of
// its start and size. Where the kernel lists none, no name: one formed from the number may belong
// to another partition.
void NamePartitionDevice(const std::vector<LVMHostPaths::KernelPartition>& listed, _PART_INFO& entry)
{
    const UINT64 start = entry.StartSector;
    const UINT64 sectors = entry.LastSector >= start ? entry.LastSector - start + 1 : 0;
    std::string device = LVMHostPaths::ChoosePartition(listed, start, sectors, entry.BytesPerSector);
    // The kernel shows an extended partition as a stub of 1 KiB (or one 512-byte unit) at its
    // start, never its whole size: named for showing only, as tools are given nothing that small.
    const UINT8 type = entry.Type.MBR.FileSystemFlag;
    const UINT64 scale = entry.BytesPerSector / 512;
    if (device.empty() && entry.IsMBR && (type == 0x05 || type == 0x0F || type == 0x85) && scale != 0 &&
        start <= ~0ull / scale) {
        for (UINT64 stub : {2ull, 1ull}) {
            device = LVMHostPaths::ChoosePartition(listed, start * scale, stub, 512);
            if (!device.empty())
                break;
        }
    }
    CString16 name;
    if (!device.empty())
        name.FromUTF8(device.c_str());
    RecordTextSet(entry.DeviceName, 256, name);
}

}  // namespace

UINT32 EnumBaseDisk(int start, int count, _DISK_INFO* entries, UINT16* total)
{
    IFileHandle* handle = nullptr;
    UINT32 result = ServiceOpenNode(&handle, CString16(u"/StorageCenter"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (result != 0) {
        CString16 text;
        text.Format(u"Access StorageCenter fail with error code %XH.\r\n", result);
        Log(LOG_TAG_ERROR, text);
        return 0;
    }
    handle->Release();

    CString16 text;
    text.Format(u"Try to enum %d disk(s) from index %d.\r\n", count, start);
    Log(LOG_TAG_INFO, text);

    CString16 base(u"/Disks/");
    int highest = -1;
    *total = CountNodes(CString16(u"/Disks/Disk*"), u"Disk", &highest);
    text.Format(u"Count %d\r\n", static_cast<int>(*total));
    Log(LOG_TAG_INFO, text);

    if (start < 0 || count <= 0 || start >= *total)
        return 0;
    int wanted = start + count > *total ? *total - start : count;

    // Numbers need not be contiguous: try them upward, up to the highest one counted.
    int number = 0;
    int skipped = 0;
    if (SkipNodes(base, u"Disk", start, highest, number, skipped) != 0 || skipped < start)
        return 0;

    int filled = 0;
    while (filled < wanted && number <= highest) {
        CString16 path = NodePath(base, u"Disk", number++);
        result = ServiceOpenNode(&handle, path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (result != 0) {
            LogOpenFailure(path, result);
            if (result != ORBK_ERR_NOT_FOUND)
                break;
            continue;
        }
        INT32 outLength = sizeof(_DISK_INFO);
        result = handle->DeviceCommand(CMD_DISK_QUERY_INFO, nullptr, 0, &entries[filled], outLength);
        handle->Release();
        ++filled;
        if (result != 0) {
            LogOpenFailure(path, result);
            LogAssert("DLLInterface", 88);
            if (result != ORBK_ERR_NOT_FOUND)
                break;
        }
    }
    return static_cast<UINT32>(filled);
}

UINT32 EnumPart(int disk, int start, int count, _PART_INFO* entries, UINT16* total, UINT16* filled)
{
    CString16 text;
    text.Format(u"Try to enum %d part(s) from index %d @ disk %d.\r\n", count, start, disk);
    Log(LOG_TAG_INFO, text);

    CString16 base;
    base.Format(u"/Disks/Disk%d/", disk);
    *filled = 0;
    *total = 0;
    int highest = -1;
    *total = CountNodes(base + u"*", u"Part", &highest);
    if (start < 0 || start >= *total)
        return ORBK_ERR_ELEMENT_NOT_FOUND;
    int wanted = count <= 0 ? 0 : (start + count > *total ? *total - start : count);

    IFileHandle* handle = nullptr;
    int number = 0;
    int skipped = 0;
    UINT32 error = SkipNodes(base, u"Part", start, highest, number, skipped);
    if (wanted == 0 || error != 0)
        return error;
    // Partitions vanished while the scan ran: the start lies past those that are left.
    if (skipped < start)
        return ORBK_ERR_ELEMENT_NOT_FOUND;

    const std::vector<LVMHostPaths::KernelPartition> listed = ListKernelPartitions(disk);
    int done = 0;
    while (done < wanted && number <= highest) {
        CString16 path = NodePath(base, u"Part", number++);
        UINT32 result = ServiceOpenNode(&handle, path, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (result == ORBK_ERR_NOT_FOUND)
            continue;
        if (result != 0) {
            error = result;
            break;
        }
        INT32 outLength = sizeof(_PART_INFO);
        result = handle->DeviceCommand(CMD_PART_QUERY_INFO, nullptr, 0, &entries[done], outLength);
        handle->Release();
        if (result != 0) {
            error = result;
            break;
        }
        NamePartitionDevice(listed, entries[done]);
        ++done;
    }
    *filled = static_cast<UINT16>(done);
    return error;
}
