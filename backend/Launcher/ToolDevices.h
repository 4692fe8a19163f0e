// The disk look-ups below the check before tools and the launcher: a disk's record from its node,
// and the device a tool is given for a place on it. Both callers stand above this unit.
#pragma once

#include <vector>

#include "ServiceInterface.h"
#include "String16.h"
#include "Types.h"

class IBlockDevice;

// The disk's record from its node "/Disks/Disk%d": 0, or the open's or the command's failure.
UINT32 QueryDiskInfo(int disk, _DISK_INFO* info);
// The device the back end holds open for the disk, with one reference for the caller; null when
// there is none.
IBlockDevice* HeldDisk(int disk);
// The numbers of the disks the back end holds ("/Disks/Disk%d"), as the tree lists them now.
std::vector<int> HeldDisks();
// The partition records of the disk's table, as the disk model has them now.
std::vector<_PART_INFO> PartitionRecords(int disk);
// The whole path the disk was attached by, from the device its node holds: the record keeps only
// the first 63 units of it for the page, which may name another node. 0, or the query's failure.
UINT32 QueryDiskPath(int disk, CString16& path);
// The device a tool is given for a place on the disk with that index: the disk itself (by the
// kernel's name for a block device, whatever path it was attached by) when whole, else the
// kernel's partition of the disk that starts at startSector and holds sectorCount sectors (in
// sectors of bytesPerSector), whatever its number. 0; 87 when there is no such device (nothing
// may run on that place); or the disk query's failure.
UINT32 ResolveDevice(int disk, bool whole, UINT64 startSector, UINT32 bytesPerSector, UINT64 sectorCount,
                     CString16& device);
// An absolute path of letters, digits and "/._-+@:,=~%"; at most 1023 units: the only paths a
// tool line may name.
bool IsValidToolPath(const CHAR16* path);
