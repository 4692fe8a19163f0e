// Writers of the server's own reply records: the page data ("info1", the storage information
// without its disks, and "info2", the disk list), the reply of "_19" and the reply of the session
// and settings methods. They are only ever written. Every text from outside (names, tags, paths,
// mount points) travels as unit numbers.
#pragma once

#include <vector>

#include "PreHeader.h"
#include "Serializer2DiskRecords.h"
#include "Serializer2LvmViews.h"

// The mount list always travels as exactly this many units: a shorter list padded with zeros, a
// longer one cut to one unit less and a zero.
constexpr size_t kMountListUnits = 2048;

namespace Serializer2 {
// Major, Minor, Step, LVMVer, VGs, OrphanPVs, Edition, Port, Backup, IPWhiteList, IPBlackList,
// FSType, AttachedDevices, MountList: Disks is not part of it (it travels as "info2").
BOOL Export(_STORAGE_INFORMATION& Data, int iSize, char*& pString);
BOOL Export(_PATH_EXIST_RETURN& Data, int iSize, char*& pString);
BOOL Export(_LOGIN& Data, int iSize, char*& pString);
}  // namespace Serializer2

SERIALIZER2_DECLARE_EXPORT_RECORD(_NORMAL_DISK)
