// The internal command records of the LVM manager: a checked request travels in one of these
// from the device command through the checks and the operation to the tool launcher. Built on the
// device command's stack and gone when it returns; pointers in them are borrowed from the request
// record or the model.
#pragma once

#include <cstring>
#include <vector>

#include "ServiceInterface.h"
#include "String16.h"
#include "Types.h"

namespace LVM_META {
struct _LVM_CONFIGURATION;
struct _LVM_PHYSICAL_VOLUME;
struct _LVM_LOGICAL_VOLUME;
}  // namespace LVM_META

// Mask bits of _CMD_MODIFY_PV.
enum : UINT16 {
    MODIFY_PV_IGNORE_METADATA = 0x0001,
    MODIFY_PV_NEW_UUID = 0x0002,
    MODIFY_PV_RESIZE = 0x0004,
    MODIFY_PV_ALLOCATABLE = 0x0008,
    MODIFY_PV_ADD_TAGS = 0x0010,
    MODIFY_PV_REMOVE_TAGS = 0x0020,
};

// Mask bits of _CMD_MODIFY_VG (and of the request _MODIFY_VG).
enum : UINT32 {
    MODIFY_VG_NEW_UUID = 0x0001,
    MODIFY_VG_SYSTEM_ID = 0x0002,
    MODIFY_VG_ADD_TAGS = 0x0004,
    MODIFY_VG_REMOVE_TAGS = 0x0008,
    MODIFY_VG_REFRESH = 0x0010,
    MODIFY_VG_MONITOR = 0x0020,
    MODIFY_VG_POLL = 0x0040,
    MODIFY_VG_ALLOCATION = 0x0080,
    MODIFY_VG_LOCK_START = 0x0100,
    MODIFY_VG_LOCK_STOP = 0x0200,
    MODIFY_VG_METADATA_COPIES = 0x0400,
    MODIFY_VG_EXTENT_SIZE = 0x0800,
    MODIFY_VG_RESIZEABLE = 0x1000,
    MODIFY_VG_MAX_PVS = 0x2000,
    MODIFY_VG_MAX_LVS = 0x4000,
};

// Mask bits of _CMD_MODIFY_LV (and of the request _MODIFY_LV).
enum : UINT32 {
    MODIFY_LV_RECOVERY_RATE = 0x000001,
    MODIFY_LV_READ_AHEAD = 0x000002,
    MODIFY_LV_RESIZE = 0x000004,
    MODIFY_LV_ADD_TAGS = 0x000010,
    MODIFY_LV_REMOVE_TAGS = 0x000020,
    MODIFY_LV_FORCE_SYNC = 0x000040,
    MODIFY_LV_READ_ONLY = 0x000100,
    MODIFY_LV_ZERO = 0x000200,
    MODIFY_LV_REFRESH = 0x000400,
    MODIFY_LV_PERSISTENT = 0x000800,
    MODIFY_LV_DISCARDS = 0x001000,
    MODIFY_LV_MONITOR = 0x002000,
    MODIFY_LV_POLL = 0x004000,
    MODIFY_LV_SYNC_ACTION = 0x008000,
    MODIFY_LV_WRITE_BEHIND = 0x010000,
    MODIFY_LV_WRITE_MOSTLY = 0x020000,
    MODIFY_LV_STRIPE_SIZE = 0x040000,
    MODIFY_LV_STRIPE_COUNT = 0x080000,
    MODIFY_LV_POOL_METADATA = 0x100000,
    MODIFY_LV_ALLOCATION = 0x200000,
};

// Logical-volume types of _CMD_CREATE_LV.
enum : UINT16 {
    LV_TYPE_SIMPLE = 1,
    LV_TYPE_RAID0 = 2,
    LV_TYPE_RAID1 = 3,
    LV_TYPE_RAID4 = 4,
    LV_TYPE_RAID5 = 5,
    LV_TYPE_RAID6 = 6,
    LV_TYPE_RAID10 = 7,
    LV_TYPE_SNAPSHOT = 8,
};

struct _CMD_CREATE_PV {
    UINT64 BootLoaderBytes = 0;
    UINT64 MetaDataAreaBytes = 0;
    UINT64 VolumeBytes = 0;
    UINT16 HostDiskIndex = 0;
    UINT16 HostPartIndex = 0;
    UINT8 MetaDataCopies = 0;
    UINT8 LabelSector = 0;  // 255 stands for sector 1
    UINT8 IgnoreMetadata = 0;
    UINT8 ZeroHeader = 0;
    LVM_META::_LVM_PHYSICAL_VOLUME** PhysicalVolumes = nullptr;
    INT32 PhysicalVolumeCount = 0;
    const CHAR16* ID = nullptr;  // empty or null: the tool chooses
    UINT8 LVMMajorVer = 0;
    UINT8 LVMMedVer = 0;
    UINT16 LVMMinorVer = 0;
    UINT8 DiskDevice = 0;
    // Where the partition starts, as the partition's record says (unused for a whole disk): the
    // launcher runs only when the kernel's device of that name starts there.
    UINT64 StartSector = 0;
    UINT32 BytesPerSector = 0;
    // The file system the page showed there (PART_FS_*, 0 for none): the only one the tool may wipe.
    UINT32 ShownFileSystem = 0;
    // Set by the launcher: the device the tool labelled.
    CString16 Device;
};

struct _CMD_DESTROY_PV {
    UINT16 HostDiskIndex = 0;
    UINT16 HostPartIndex = 0;
    UINT8 DiskDevice = 0;
    UINT64 StartSector = 0;
    UINT32 BytesPerSector = 0;
    // The model's volume there: the label on the device must be this one.
    const LVM_META::_LVM_PHYSICAL_VOLUME* Volume = nullptr;
};

struct _CMD_MODIFY_PV {
    UINT16 HostDiskIndex = 0;
    UINT16 HostPartIndex = 0;
    const CHAR16* VolumeGroupName = nullptr;
    UINT16 Mask = 0;
    UINT8 IgnoreMetadata = 0;
    UINT8 Allocatable = 0;
    std::vector<CString16> AddTags;
    std::vector<CString16> RemoveTags;
    UINT64 NewVolumeBytes = 0;
    UINT32 DiskDevice = 0;
    UINT64 StartSector = 0;
    UINT32 BytesPerSector = 0;
    UINT32 Backup = 0;
    const CHAR16* BackupPath = nullptr;
    // The model's volume there: the label on the device must be this one.
    const LVM_META::_LVM_PHYSICAL_VOLUME* Volume = nullptr;
};

struct _CMD_CREATE_VG {
    const CHAR16* Name = nullptr;
    UINT16 MaxPhysicalVolumeCount = 0;
    UINT16 MaxLogicalVolumeCount = 0;
    UINT8 MetaDataCopies = 0;
    UINT8 Clustered = 0;
    UINT32 BytesPerExtent = 0;
    UINT32 Backup = 0;
    const CHAR16* BackupPath = nullptr;
    std::vector<CString16> HostPhysicalVolumes;
    std::vector<CString16> Tags;
};

struct _CMD_CHANGE_VG {
    LVM_META::_LVM_CONFIGURATION* Configuration = nullptr;
    UINT32 Backup = 0;
    const CHAR16* BackupPath = nullptr;
    std::vector<LVM_META::_LVM_PHYSICAL_VOLUME*> PhysicalVolumes;
    // A reduction of members without a device: lvm2 takes every missing member of the group out.
    bool Missing = false;
};

struct _CMD_DELETE_VG {
    LVM_META::_LVM_CONFIGURATION* Configuration = nullptr;
};

struct _CMD_MODIFY_VG {
    UINT32 Mask = 0;
    UINT32 ExtentBytes = 0;
    UINT8 AllocationPolicy = 0;
    UINT8 MaxLogicalVolumeCount = 0;
    UINT8 MaxPhysicalVolumeCount = 0;
    UINT8 Refresh = 0;
    UINT8 Monitor = 0;
    UINT8 Poll = 0;
    UINT8 Resizeable = 0;
    UINT16 MetaDataCopies = 0;
    LVM_META::_LVM_CONFIGURATION* Configuration = nullptr;
    UINT32 Backup = 0;
    const CHAR16* BackupPath = nullptr;
    const CHAR16* SystemID = nullptr;
    std::vector<CString16> AddTags;
    std::vector<CString16> RemoveTags;
};

struct _CMD_PV_SECTION {
    LVM_META::_LVM_PHYSICAL_VOLUME* PhysicalVolume = nullptr;
    UINT32 StartPE = 0;
    UINT32 PECount = 0;
};

// Size of the largest type record a create request carries (_LV_SNAPSHOT).
constexpr size_t kCreateLVParameterBytes = 250;
static_assert(sizeof(_LV_SNAPSHOT) == kCreateLVParameterBytes);

struct _CMD_CREATE_LV {
    LVM_META::_LVM_CONFIGURATION* Configuration = nullptr;
    const CHAR16* Name = nullptr;
    UINT64 Bytes = 0;  // the launcher rounds it in place
    UINT16 Type = 0;
    UINT8 ActiveVolume = 0;
    UINT8 Contiguous = 0;
    UINT8 ReadOnly = 0;
    UINT8 ClearHeader = 0;
    UINT16 ReadAheadSectors = 0;
    UINT8 Persistent = 0;
    UINT32 Minor = 0;
    UINT32 Backup = 0;
    const CHAR16* BackupPath = nullptr;
    // The request's type record, copied unchanged (read and written through the two templates).
    UINT8 Parameters[kCreateLVParameterBytes] = {};
    std::vector<CString16> Tags;
    std::vector<_CMD_PV_SECTION> PhysicalVolumes;

    template <class T> T GetParameters() const
    {
        static_assert(sizeof(T) <= kCreateLVParameterBytes);
        T value;
        std::memcpy(static_cast<void*>(&value), Parameters, sizeof(T));
        return value;
    }
    template <class T> void SetParameters(const T& value)
    {
        static_assert(sizeof(T) <= kCreateLVParameterBytes);
        std::memcpy(Parameters, static_cast<const void*>(&value), sizeof(T));
    }
};

struct _CMD_DELETE_LV {
    LVM_META::_LVM_CONFIGURATION* Configuration = nullptr;
    LVM_META::_LVM_LOGICAL_VOLUME* Volume = nullptr;
    UINT32 Backup = 0;
    const CHAR16* BackupPath = nullptr;
};

struct _CMD_MODIFY_LV {
    UINT32 Mask = 0;
    UINT32 MinRecoveryRateKBytes = 0;
    UINT32 MaxRecoveryRateKBytes = 0;
    UINT64 PoolMetaDataBytes = 0;
    UINT32 WriteBehind = 0;
    std::vector<LVM_META::_LVM_PHYSICAL_VOLUME*> AddWriteMostlyPV;
    std::vector<LVM_META::_LVM_PHYSICAL_VOLUME*> RemoveWriteMostlyPV;
    UINT16 ReadAheadSectors = 0;
    UINT8 ForceSync = 0;
    UINT8 ErrorWhenFull = 0;
    UINT8 ReadOnly = 0;
    UINT8 ZeroHeader = 0;
    UINT8 Referesh = 0;
    UINT8 Monitor = 0;
    UINT8 Poll = 0;
    UINT8 Discards = 0;
    UINT32 Major = 0;
    UINT32 Minor = 0;
    UINT8 Persistent = 0;
    UINT8 SyncAction = 0;
    UINT8 ModifyFileSystem = 0;
    UINT64 NewVolumeBytes = 0;
    // The size the page showed (_MODIFY_LV): the resize runs only while the volume has it.
    UINT64 ShownVolumeBytes = 0;
    UINT32 StripeBytes = 0;
    UINT32 StripeCount = 0;
    LVM_META::_LVM_CONFIGURATION* Configuration = nullptr;
    LVM_META::_LVM_LOGICAL_VOLUME* Volume = nullptr;
    UINT8 AllocationPolicy = 0;
    UINT32 Backup = 0;
    const CHAR16* BackupPath = nullptr;
    std::vector<CString16> AddTags;
    std::vector<CString16> RemoveTags;
    std::vector<_CMD_PV_SECTION> HostPVs;
};
