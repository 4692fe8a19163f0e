// Node paths of disks and partitions.
#include "PartitionPaths.h"

#include "DeviceCommands.h"
#include "ObjectService.h"

namespace PartitionPaths {

CString16 Disk(int disk)
{
    CString16 path;
    path.Format(u"/Disks/Disk%d", disk);
    return path;
}

CString16 Part(int disk, int part)
{
    CString16 path;
    path.Format(u"/Disks/Disk%d/Part%d", disk, part);
    return path;
}

void DetachObject(const CString16& path)
{
    FileSystem::IFileHandle* handle = nullptr;
    if (ServiceOpenNode(&handle, path, FileSystem::FILE_SHARE_READ | FileSystem::FILE_SHARE_WRITE) != 0)
        return;
    FileSystem::IAccessObject* none = nullptr;
    FileSystem::IAccessObject* unused = nullptr;
    INT32 outLength = sizeof(unused);
    handle->DeviceCommand(CMD_NODE_ATTACH_OBJECT, &none, sizeof(none), &unused, outLength);
    handle->Release();
}

} // namespace PartitionPaths
