// _LVM_VOLUME_GROUP: the volume group of one metadata copy, with its physical and logical volumes.
#pragma once

#include <vector>

#include "InfNode.h"
#include "LVMLogicalVolume.h"
#include "LVMPhysicalVolume.h"
#include "LVMProblemList.h"
#include "LVMUUID.h"
#include "String16.h"
#include "Types.h"

namespace LVM_META {

struct _LVM_CONFIGURATION;

enum : UINT32 {
    VG_STATUS_RESIZEABLE = 0x01,
    VG_STATUS_READ = 0x02,
    VG_STATUS_WRITE = 0x04,
    VG_STATUS_EXPORTED = 0x08,
    VG_STATUS_PVMOVE = 0x10,
    VG_STATUS_CLUSTERED = 0x20,
    VG_STATUS_SHARED = 0x40,
};

// The flags word of a group lvm2 does not activate by itself (vgcreate --setautoactivation n).
constexpr UINT32 VG_FLAG_NOAUTOACTIVATE = 0x04;

// Reported in _VG_INFO's HealthyStatus only (the model's word is the consistency check's): the
// present members' copies of the group's sequence number differ, so the group is inconsistent.
constexpr UINT32 VG_HEALTH_COPIES_DIFFER = 0x01;
// Also there only: the reading stopped at a key the server does not read, or a word of a key
// (_VG_INFO's StoppedKey and StoppedWord name them); the group is shown without its volumes and
// nothing is run on it.
constexpr UINT32 VG_HEALTH_STOPPED_KEY = 0x02;
// Also there only, and nothing is run on the group: its name is longer than the records hold (it is
// named by its id), it belongs to another host (_VG_INFO's SystemID), it is exported.
constexpr UINT32 VG_HEALTH_LONG_NAME = 0x04;
constexpr UINT32 VG_HEALTH_FOREIGN = 0x08;
constexpr UINT32 VG_HEALTH_EXPORTED = 0x10;

// The group's public description. "extent_size" counts 512-byte sectors.
struct _VOLUME_GROUP {
    CLVMUUID ID;
    UINT64 SectorsPerExtent = 1;
    UINT32 SequenceNo = 0;
    UINT16 MetaCopyCount = 0;
    UINT32 HealthyStatus = 0;
    UINT32 Status = 0;
    UINT32 Flags = 0;
    UINT16 MaxLogicalVolumeCount = 0;
    UINT16 MaxPhysicalVolumeCount = 0;
    UINT8 AllocationPolicy = 4;
    CString16 Format;
    CString16 Name;
    CString16 SystemID;
    // The metadata profile lvm2 applies to the group (--metadataprofile); empty without one.
    CString16 Profile;
    std::vector<CString16> Tags;
};

struct _LVM_VOLUME_GROUP : public _PROBLEM_LIST, public _VOLUME_GROUP {
    UINT32 SettingMask = 0;
    UINT64 BytesPerExtent = 0;
    CString16 IDText;
    // The name as the text gives it, when longer than the records hold: Name holds the id then.
    CString16 LongName;
    // Not owned: the manager keeps and deletes physical-volume records.
    std::vector<_LVM_PHYSICAL_VOLUME*> PhysicalVolumes;
    // Owned.
    std::vector<_LVM_LOGICAL_VOLUME*> LogicalVolumes;

    _LVM_VOLUME_GROUP();
    ~_LVM_VOLUME_GROUP() override;
    _LVM_VOLUME_GROUP(const _LVM_VOLUME_GROUP&) = delete;
    _LVM_VOLUME_GROUP& operator=(const _LVM_VOLUME_GROUP&) = delete;

    int DispatchSetting(const CHAR16* name, CInfNode* first);
    int DispatchPhysicalVolume(const CHAR16* name, std::vector<_LVM_PHYSICAL_VOLUME*>& list, CInfNode* first);
    int DispatchLogicalVolume(const CHAR16* name, std::vector<_LVM_LOGICAL_VOLUME*>& list, CInfNode* first);
    // Steps 3 to 6 of the copy comparison (see _LVM_CONFIGURATION::HealthyCheck).
    UINT32 HealthyCheck(_LVM_CONFIGURATION* self, _LVM_CONFIGURATION* other);
    void ShowConfiguration() const;

    // Deletes every physical-volume record (with its reader) and every logical-volume record.
    void DeleteVolumes();
    // Counts the extents each physical volume gives to striped segments; never below 0.
    void CountFreeExtents();
};

extern const _INF_WORD g_VolumeGroupStatusWords[7];
extern const _INF_WORD g_VolumeGroupFlagWords[3];

}  // namespace LVM_META
