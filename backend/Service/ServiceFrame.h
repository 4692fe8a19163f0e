// The back-end's start, stop and service handlers behind the numbered functions.
#pragma once

#include <string>
#include <vector>

#include "ServiceInterface.h"
#include "String16.h"
#include "Types.h"

// Held for the length of one numbered call: starts the back-end when it is not running, and keeps
// _0 from tearing it down until the call has left.
class CServiceCall {
public:
    CServiceCall();
    ~CServiceCall();
    CServiceCall(const CServiceCall&) = delete;
    CServiceCall& operator=(const CServiceCall&) = delete;
};

// --- start and stop ---
// Builds the storage center, registers the managers and attaches the disks. Called under the
// service lock held exclusively.
void ServiceInitialize();
// Lists the machine's disks, adds the extra devices and attaches them; waits (bounded) until each
// has been offered to the managers. 0.
UINT32 DiskDeviceInitialize();
// Handler of _20: logs the list and replaces the extra device list. 0.
UINT32 AttachExtDevice(CHAR16* list);
// Replaces the extra device list with the comma-terminated paths of the list (commas become 0).
void ServiceAttachDiskDevice(CHAR16* list);
// Handler of _0: ServiceStop.
UINT32 StopBackend();
// Detaches the disks, stops and deletes the storage center, deletes the object tree: 1. When the
// attach thread does not end within its bound, the stop is left pending for the next stop or
// start to finish: 0.
UINT32 ServiceStop();
UINT32 DiskDeviceStop();

// The shell line that lists the machine's disks, one path a line.
const CHAR16* DiskListScript();
// The paths of the disk listing's output, in output order.
std::vector<CString16> SplitDiskListing(const CString16& output);
// The attach order: the listing sorted ascending, then the extra devices that the listing does not
// hold, in their order. Those it holds are dropped from extras.
std::vector<CString16> OrderDiskList(std::vector<CString16> listing, std::vector<CString16>& extras);
// The existence test: the path exists and is not a directory.
bool DeviceExists(const CString16& path);
// A copy of the extra device list.
std::vector<CString16> GetAttachDevices();
// How long the start waits for the managers to see the disks, in milliseconds.
constexpr UINT32 DISK_DISCOVERY_TIMEOUT_MS = 60000;

// --- handlers ---
// The number of _DISK_INFO records filled; total gets the number of disk nodes.
UINT32 EnumBaseDisk(int start, int count, _DISK_INFO* entries, UINT16* total);
// Each partition record's DeviceName is the device file a tool would be given for it (the
// kernel's partition at its start), or empty where the kernel lists none there.
UINT32 EnumPart(int disk, int start, int count, _PART_INFO* entries, UINT16* total, UINT16* filled);
UINT32 EnumPath(_ENUM_PATH* request, _ENUM_PATH::_RETURN* reply);
UINT32 PathExist(CHAR16* path, UINT32* kind);

// The listing handle's text form "\"%llX\"" and back (0 for a text that does not read so).
void WritePathHandle(char (&text)[19], UINT64 handle);
UINT64 ReadPathHandle(const char (&text)[19]);

// --- LVM, shell-backed, format and backup-file handlers ---
UINT32 GetLVMVersion(void* unused, _GET_LVM_VER* reply);
UINT32 GetFSType(void* unused, _GET_LVM_VER* reply);
// Each listed minor number plus 1 into numbers, then a 0 when room is left; lines without a number
// at their start are passed over.
void ParseDeviceNumbers(const CString16& output, UINT32 capacity, UINT16* numbers);
// One line a minor number, for the device-mapper nodes of the directory: 0, or the error number
// when it cannot be read.
UINT32 DeviceMapperMinors(const char* pDirectory, CString16& output);
UINT32 QueryPerDeviceNumber(UINT32* capacity, UINT16* numbers);
UINT32 QueryMountList(UINT32* capacity, CHAR16* text);
// The mount list of a mountinfo text: "mount point|device-mapper node" for each mounted
// /dev/mapper device (first mount of each), then "mount point|device" for every mount of a /dev
// source, each line ended by a line feed.
std::string MountListText(const std::string& mountinfo);
UINT32 AnalysisConfigFile(_ANALYSIS_CONFIG* request, _LV_STRUCT* reply);
