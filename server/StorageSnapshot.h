// The storage snapshot behind "/js/dynamic.js": the back-end queries that collect the machine's
// disks, groups and volumes, and the rebuild that turns them into the page-data script.
#pragma once

#include <string>
#include <vector>

#include "PreHeader.h"

// The disk and partition ranges of "_22" and of the snapshot: the reply's entries are sized to the
// request's count; each answers the reply's ErrorCode.
UINT32 EnumDisks(_ENUM_DISK* pRequest, _ENUM_DISK::_RETURN* pReply);
UINT32 EnumPart(_ENUM_PART* pRequest, _ENUM_PART::_RETURN* pReply);

// The mkfs types of the host, lines separated by "\n" and a zero unit ("snap": a fixed list).
UINT32 GetFSType(_GET_LVM_VER* pRecord, const _HTTP_SERVER_CONFIG* pConfig);
// The lvm version text and a zero unit; usable when it starts with a digit.
UINT32 GetLVMVer(_GET_LVM_VER* pRecord);
bool LvmVersionUsable(const _GET_LVM_VER& record);
UINT32 GetDiskInfo(std::vector<_NORMAL_DISK>* pDisks);
// Every volume group with its tags, physical and logical volumes.
UINT32 GetVGInfo(std::vector<_VG_TOTAL>* pGroups);
UINT32 QueryVG(const CHAR16* pName, _VG_TOTAL* pGroup);
UINT32 GetOrphanPV(std::vector<_PV_INFO>* pVolumes);
void QueryMountList(UINT32 uCapacity, CHAR16* pUnits);
// The rebuild's first step. The back end is linked into the program when it loads, so there is
// nothing to open or look up: 1.
int InitializeService();
// Stops the back end so that the next query starts it afresh; false while its stop is left pending
// (a thread still inside a disk), when the back end answers from nothing until a later stop.
bool StopService();
// Hands the configured extra devices to the back end.
void AttachDevice(const _HTTP_SERVER_CONFIG* pConfig);

// The update list as it stands inside up="...": lists of numbers and strings, strings written
// \"...\" with no quote, backslash or line break inside. Anything else is not passed on.
bool UpdateListIsPlain(const std::string& sText);

// Builds the page-data script into pText (heap, released with free) and sets the operation filter.
// The caller holds g_StorageLock and the storage gate exclusively.
void GatherStorageInformation(char*& pText, _HTTP_SERVER_CONFIG* pConfig);
