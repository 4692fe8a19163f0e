// The disk look-ups of the check before tools and of the launcher.
#include "Launcher/ToolDevices.h"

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
    INT32 length = sizeof(_DISK_INFO);
    return ServiceNodeCommand(path, 3, CMD_DISK_QUERY_INFO, nullptr, 0, info, length);
}

UINT32 QueryDiskPath(int disk, CString16& path)
{
    path.Clear();
    CString16 node;
    node.Format(u"/Disks/Disk%d", disk);
    IBlockDevice* device = nullptr;
    INT32 length = sizeof(device);
    UINT32 result = ServiceNodeCommand(node, 3, CMD_DISK_QUERY_DEVICE, nullptr, 0, &device, length);
    if (result != 0)
        return result;
    if (!device)
        return ORBK_ERR_NOT_FOUND;
    device->GetDeviceName(path);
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
    if (found.Empty() || !IsValidToolPath(found))
        return ORBK_ERR_INVALID_PARAMETER;
    device = found;
    return 0;
}
