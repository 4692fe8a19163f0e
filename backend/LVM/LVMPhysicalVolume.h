// _LVM_PHYSICAL_VOLUME: one physical volume of a volume group (or an orphan), and its reader.
#pragma once

#include <string>
#include <vector>

#include "InfNode.h"
#include "LVMProblemList.h"
#include "LVMUUID.h"
#include "ServiceInterface.h"
#include "String16.h"
#include "Types.h"

class CLVMMetaData;
class CPhysicalVolumeNode;

namespace LVM_META {

struct _LVM_CONFIGURATION;

enum : UINT32 {
    PV_STATUS_ALLOCATABLE = 0x01,
    PV_STATUS_EXPORTED = 0x02,
    PV_STATUS_MISSING = 0x04,
    PV_STATUS_IGNORED_METADATA = 0x08,  // follows the areas on disk, never read from metadata
};

// Reported in _PV_INFO's HealthyStatus only (never kept in the model, where the consistency check
// compares the word): the volume reaches past its partition record (ExceedsPartition).
constexpr UINT32 PV_HEALTH_PAST_PARTITION = 0x100;
// Reported the same way: the volume's areas hold an older text of its group than the one the group
// is read from; that text's sequence number stands in the top 16 bits of the word.
constexpr UINT32 PV_HEALTH_OLDER_COPY = 0x200;
constexpr int PV_HEALTH_COPY_SHIFT = 16;
// Reported the same way: the volume's copy carries the group's sequence number, and the members'
// copies of that number differ (the number in the top 16 bits as well).
constexpr UINT32 PV_HEALTH_COPY_DIFFERS = 0x400;
// Reported the same way: another device carries the volume's label too (a copy of its disk, marked
// LVM_REFUSED_DUPLICATE). lvm2 picks one of them by rules of its own and changes no group with
// them: nothing is offered on either.
constexpr UINT32 PV_HEALTH_DUPLICATE = 0x800;
// Reported the same way: the reading of the volume's group stopped before it was whole, so the
// volume's own section (its extents, free space and allocation) was not read; only its label's
// place and size are known.
constexpr UINT32 PV_HEALTH_NOT_READ = 0x1000;

// The volume's public description. Sizes and positions from the metadata are in 512-byte units,
// whatever the device's sector size.
struct _PHYSICAL_VOLUME {
    CLVMUUID ID;
    UINT32 HealthyStatus = 0;
    UINT32 Status = 0;
    UINT32 Flags = 0;
    UINT64 StartPESector = 0;
    UINT64 ExtentsInDataSection = 0;
    CString16 Device;
    // The device's id and its kind in lvm2's devices file, once lvm2 writes them; nothing compares them.
    CString16 DeviceId;
    CString16 DeviceIdType;
    UINT64 SectorCount = 0;
    UINT64 SectorCountInDesc = 0;
    _DATA_PAIR_Q MetadataArea[2];
    _DATA_PAIR_Q BootArea;
    _PART_INFO Partition;
    CString16 Name;
    std::vector<CString16> Tags;

    _PHYSICAL_VOLUME();
};

struct _LVM_PHYSICAL_VOLUME : public _PROBLEM_LIST, public _PHYSICAL_VOLUME {
    UINT64 FreeExtents = 0;
    CString16 IDText;
    CLVMMetaData* LabelReader = nullptr;  // owned
    UINT32 SettingMask = 0;
    _LVM_CONFIGURATION* Configuration = nullptr;
    CPhysicalVolumeNode* Node = nullptr;
    // The sequence number of the group text this volume's own areas held when last read; 0 when
    // they held none.
    UINT32 CopySequenceNo = 0;
    // That text's group section as CopySection gives it, to compare with the other members' copies.
    std::u16string CopySection;
    // Its own areas held differing copies when last read (that text is the newest of them): lvm2
    // mends them at its next write, and the group is marked inconsistent meanwhile.
    bool CopyAreasDiffer = false;
    // The devices found after this one whose labels carry its id too, by name (PV_HEALTH_DUPLICATE).
    std::vector<CString16> DuplicateDevices;

    _LVM_PHYSICAL_VOLUME();
    ~_LVM_PHYSICAL_VOLUME() override;
    _LVM_PHYSICAL_VOLUME(const _LVM_PHYSICAL_VOLUME&) = delete;
    _LVM_PHYSICAL_VOLUME& operator=(const _LVM_PHYSICAL_VOLUME&) = delete;

    int DispatchSetting(const CHAR16* groupName, const CHAR16* name, CInfNode* first);
    // Reads the headers of the volume's metadata areas again. inUse: one of them holds the text
    // lvm2 keeps now. PV_STATUS_IGNORED_METADATA follows: set when the volume has areas and lvm2
    // uses none of them (what "pvs" reports), else clear. 0, or the reader's error (the bit is
    // then cleared, as it is without a reader).
    UINT32 FollowMetadataAreas(bool& inUse);
    // True when a partition's volume reaches past the end of its record: the label's device size,
    // or a member's device size or data area in the group's metadata, is larger than the record
    // (a label made on a larger partition that the table no longer has).
    bool ExceedsPartition() const;
    void ShowConfiguration() const;
};

// The path of the device a reader reads, for the lines a user reads; empty without one.
CString16 ReaderDevice(const CLVMMetaData* reader);
// The volume as the page names it: its device, or its id without one.
CString16 DeviceOrID(const _LVM_PHYSICAL_VOLUME& volume);

extern const _INF_WORD g_PhysicalVolumeStatusWords[3];
extern const _INF_WORD g_PhysicalVolumeFlagWords[2];

}  // namespace LVM_META
