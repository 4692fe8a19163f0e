// _LVM_LOGICAL_VOLUME: one logical volume of a volume group, its reader, comparison, dump and
// readiness operations.
#pragma once

#include <vector>

#include "InfNode.h"
#include "LVMProblemList.h"
#include "LVMSegment.h"
#include "LVMUUID.h"
#include "String16.h"
#include "Types.h"

class CLVMVolumeNode;
class CLogicalVolumeNode;

namespace LVM_META {

struct _LVM_CONFIGURATION;
struct _LVM_VOLUME_GROUP;

// Status bits (the words of the metadata's status list).
enum : UINT32 {
    LV_STATUS_READ = 0x001,
    LV_STATUS_WRITE = 0x002,
    LV_STATUS_VISIBLE = 0x004,
    LV_STATUS_FIXED_MINOR = 0x008,
    LV_STATUS_PVMOVE = 0x010,
    LV_STATUS_LOCKED = 0x020,
    LV_STATUS_NOTSYNCED = 0x040,
    LV_STATUS_REBUILD = 0x080,
    LV_STATUS_WRITEMOSTLY = 0x100,
    LV_STATUS_SYSTEM_ACTIVE = 0x200,  // set by the manager, never read from metadata
};

enum : UINT32 {
    LV_FLAG_WRITE_LOCKED = 0x1,
    LV_FLAG_ERROR_WHEN_FULL = 0x2,
    LV_FLAG_ACTIVATION_SKIP = 0x4,
    LV_FLAG_NOAUTOACTIVATE = 0x8,  // lvcreate --setautoactivation n
};

// The volume's public description.
struct _LOGICAL_VOLUME {
    CLVMUUID ID;
    UINT32 HealthyStatus = 0;
    UINT32 Status = 0;
    UINT32 Flags = 0;
    CString16 Creator;
    // The metadata profile lvm2 applies to the volume (--metadataprofile); empty without one.
    CString16 Profile;
    UINT64 CreateTime = 0;
    UINT16 SegmentCount = 0;
    UINT8 AllocationPolicy = 4;
    UINT8 Persistent = 0;
    UINT32 Major = 0;
    UINT32 Minor = 0;
    UINT32 ReadAheadSectors = 0;
    CString16 Name;
    std::vector<CString16> Tags;
};

struct _LVM_LOGICAL_VOLUME : public _PROBLEM_LIST, public _LOGICAL_VOLUME {
    CString16 IDText;
    CString16 DMDeviceName;
    UINT64 ExtentCount = 0;
    CLVMVolumeNode* VolumeNode = nullptr;
    UINT32 SettingMask = 0;
    std::vector<_LVM_SEGMENT> Segments;
    _LVM_CONFIGURATION* Configuration = nullptr;
    CLogicalVolumeNode* Node = nullptr;
    UINT8 SystemChecked = 0;

    _LVM_LOGICAL_VOLUME();
    ~_LVM_LOGICAL_VOLUME() override;
    _LVM_LOGICAL_VOLUME(const _LVM_LOGICAL_VOLUME&) = delete;
    _LVM_LOGICAL_VOLUME& operator=(const _LVM_LOGICAL_VOLUME&) = delete;

    // Fills the record from the body of its section; 1 when every key was understood.
    int DispatchSetting(const CHAR16* groupName, const CHAR16* name, CInfNode* first);
    // 1 when the same volume, unchanged (Status bit 0x200 and the links ignored).
    int operator==(const _LVM_LOGICAL_VOLUME& other) const;
    void ShowConfiguration() const;

    // Readiness against the group's records (group: the _LVM_VOLUME_GROUP).
    int Active(void* group);
    int Deactive(void* group);
    // Takes the newer record's fields and segments and resolves again; the answer of Active.
    int Update(void* configuration, void* newer, _LVM_LOGICAL_VOLUME* record);
    // 1 when "/dev/<group>/<volume>" is a device link in the running system, with its target
    // kept in DMDeviceName; 0 otherwise (also for names outside LVM's name characters).
    int CheckSystemActive(const CHAR16* groupName, const CHAR16* volumeName);

    // Cycle guards: set while the volume is being resolved or released.
    UINT8 m_Resolving = 0;
    UINT8 m_Releasing = 0;
};

extern const _INF_WORD g_LogicalVolumeStatusWords[9];
extern const _INF_WORD g_LogicalVolumeFlagWords[4];

}  // namespace LVM_META
