// _LVM_SEGMENT: one segment of a logical volume, with its legs (_SEG_INSTANCE), its per-type
// block and its readers.
#pragma once

#include <vector>

#include "InfNode.h"
#include "LVMProblemList.h"
#include "String16.h"
#include "Types.h"

namespace LVM_META {

enum : UINT16 {
    SEG_STRIPED = 1,
    SEG_MIRROR = 2,
    SEG_RAID1 = 3,
    SEG_SNAPSHOT = 4,
    SEG_RAID10 = 5,
    SEG_RAID5_LS = 6,
    SEG_RAID5_LA = 7,
    SEG_RAID5_RA = 8,
    SEG_RAID5_RS = 9,
    SEG_RAID4 = 10,
    SEG_RAID6 = 11,
    SEG_RAID6_ZR = 12,
    SEG_RAID6_NR = 13,
    SEG_RAID6_NC = 14,
    SEG_CACHE_POOL = 15,
    SEG_CACHE = 16,
    SEG_THIN = 17,
    SEG_THIN_POOL = 18,
};

// The flags lvm2 2.03 writes after a segment's type ("cache-pool+METADATA_FORMAT").
enum : UINT32 {
    SEG_FLAG_METADATA_FORMAT = 0x1,
};

enum : UINT16 {
    INSTANCE_NONE = 0,
    INSTANCE_MIRRORS = 1,
    INSTANCE_STRIPES = 2,
    INSTANCE_RAIDS = 3,
};

// One leg: a physical volume (stripes) or a sub-volume (mirrors, raids).
struct _SEG_INSTANCE {
    CString16 Name;
    UINT64 StartExtent = 0;
    UINT64 ExtentCount = 0;
    UINT64 LastExtent = 0;
    UINT8 Accessable = 0;
};

struct _CACHE_SETTINGS {
    UINT32 MigrationThreshold;
    int DispatchSetting(const CHAR16* name, CInfNode* first);
};

struct _STRIPE_SEGMENT {
    UINT16 DeviceCount;
    UINT16 SectorsPerStripe;
};
struct _MIRROR_SEGMENT {
    UINT16 DeviceCount;
    UINT16 RegionSectors;
    UINT32 WriteBehind;
    CHAR16 Log[124];
    UINT32 MinRecoveryRate;
    UINT32 MaxRecoveryRate;
};
struct _SNAPSHOT_SEGMENT {
    UINT16 SectorsPerChunk;
    CHAR16 SourceVolume[124];
    CHAR16 TargetVolume[124];
};
struct _RAID_SEGMENT {
    UINT16 DeviceCount;
    UINT16 SectorsPerStripe;
    UINT16 RegionSectors;
    UINT32 MinRecoveryRate;
    UINT32 MaxRecoveryRate;
};
struct _CACHE_SEGMENT {
    CHAR16 OriginalVolume[124];
    CHAR16 CacheVolume[124];
    UINT32 MetadataFormat;  // 0 where the text gives none
};
struct _CACHE_POOL_SEGMENT {
    CHAR16 Data[124];
    CHAR16 MetaData[124];
    CHAR16 Mode[124];
    CHAR16 Policy[124];
    _CACHE_SETTINGS Settings;
    UINT16 SectorsPerChunk;
    UINT32 MetadataFormat;  // 0 where the text gives none
};
struct _THIN_SEGMENT {
    CHAR16 Pool[124];
    UINT16 TransactionID;
    UINT16 DeviceID;
};
struct _THIN_POOL_SEGMENT {
    CHAR16 MetaData[124];
    CHAR16 Pool[124];
    CHAR16 Discards[124];
    UINT16 TransactionID;
    UINT16 SectorsPerChunk;
    UINT16 ZeroNewBlock;
};

struct _LVM_SEGMENT : public _PROBLEM_LIST {
    CString16 Name;
    UINT64 StartExtent;
    UINT64 ExtentCount;
    UINT32 DataCopies;
    UINT32 ReshapeCount;
    UINT32 DataOffset;
    UINT16 Type;
    UINT32 TypeFlags;  // SEG_FLAG_ words
    union {
        _STRIPE_SEGMENT Stripe;
        _MIRROR_SEGMENT Mirror;
        _SNAPSHOT_SEGMENT Snapshot;
        _RAID_SEGMENT Raid;
        _CACHE_SEGMENT Cache;
        _CACHE_POOL_SEGMENT CachePool;
        _THIN_SEGMENT Thin;
        _THIN_POOL_SEGMENT ThinPool;
    };
    UINT32 SettingMask;
    UINT16 InstanceType;
    std::vector<_SEG_INSTANCE> Instances;
    UINT32 Index;
    UINT8 Accessable;

    _LVM_SEGMENT();
    // Copies every field; the copy starts with empty link lists (see _PROBLEM_LIST).
    _LVM_SEGMENT(const _LVM_SEGMENT& other);
    _LVM_SEGMENT& operator=(const _LVM_SEGMENT& other);
    ~_LVM_SEGMENT() override;

    // Readers: 1 when every key was understood and every nested reading succeeded.
    int DispatchSetting(const CHAR16* name, CInfNode* first);
    int DispatchStripeSetting(const CHAR16* name, CInfNode* first);
    int DispatchMirrorSetting(const CHAR16* name, CInfNode* first);
    int DispatchMirror2Setting(const CHAR16* name, CInfNode* first);
    int DispatchRAID5Setting(const CHAR16* name, CInfNode* first);
    int DispatchRAID10Setting(const CHAR16* name, CInfNode* first);
    int DispatchSnapshotSetting(const CHAR16* name, CInfNode* first);
    int DispatchCacheSetting(const CHAR16* name, CInfNode* first);
    int DispatchCachePoolSetting(const CHAR16* name, CInfNode* first);
    int DispatchThinSetting(const CHAR16* name, CInfNode* first);
    int DispatchThinPoolSetting(const CHAR16* name, CInfNode* first);
    int DispatchInstance(const CHAR16* name, CInfNode* first);

    // 1 when equal in the compared fields, else 0.
    int operator==(const _LVM_SEGMENT& other) const;
    void ShowConfiguration() const;

    // The device (stripe, mirror or image) count of the segment's type; 0 for other types.
    UINT16 GetDeviceCount() const;

    // Readiness (linking against the group's records).
    int Active(void* group);
    int Deactive(void* group);
    int ActiveInstance(void* group, _SEG_INSTANCE* leg);
    int ActiveMirrorInstance(void* group, _SEG_INSTANCE* leg);
    int ActiveCache(void* group);
    int ActiveCachePool(void* group);
    int ActiveThin(void* group);
    int ActiveThinPool(void* group);
    int ActiveSnapshot(void* group);

    // Shared by the type readers: the keys every segment accepts.
    int DispatchCommonKey(CInfNode* node, bool& handled);
    // The type key, with the flags lvm2 writes after it where the reading takes them.
    void ReadType(CInfNode* node);
};

constexpr size_t kSegmentTypeBlockSize = sizeof(_CACHE_POOL_SEGMENT) > sizeof(_THIN_POOL_SEGMENT)
                                             ? sizeof(_CACHE_POOL_SEGMENT)
                                             : sizeof(_THIN_POOL_SEGMENT);

// The segment type words and their numbers.
extern const _INF_WORD g_SegmentTypeWords[19];

}  // namespace LVM_META
