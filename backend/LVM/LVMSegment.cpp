// Reading, comparing, copying and dumping segments of a logical volume.
#include "LVMSegment.h"

#include <cstring>

#include "LVMModelLog.h"
#include "Log.h"

namespace LVM_META {

static_assert(sizeof(_STRIPE_SEGMENT) <= kSegmentTypeBlockSize && sizeof(_MIRROR_SEGMENT) <= kSegmentTypeBlockSize &&
              sizeof(_SNAPSHOT_SEGMENT) <= kSegmentTypeBlockSize && sizeof(_RAID_SEGMENT) <= kSegmentTypeBlockSize &&
              sizeof(_CACHE_SEGMENT) <= kSegmentTypeBlockSize && sizeof(_THIN_SEGMENT) <= kSegmentTypeBlockSize);

const _INF_WORD g_SegmentTypeWords[19] = {
    {"\"striped\"", SEG_STRIPED},       {"\"mirror\"", SEG_MIRROR},     {"\"raid1\"", SEG_RAID1},
    {"\"snapshot\"", SEG_SNAPSHOT},     {"\"raid10\"", SEG_RAID10},     {"\"raid5\"", SEG_RAID5_LS},
    {"\"raid5_ls\"", SEG_RAID5_LS},     {"\"raid5_la\"", SEG_RAID5_LA}, {"\"raid5_ra\"", SEG_RAID5_RA},
    {"\"raid5_rs\"", SEG_RAID5_RS},     {"\"raid4\"", SEG_RAID4},       {"\"raid6\"", SEG_RAID6},
    {"\"raid6_zr\"", SEG_RAID6_ZR},     {"\"raid6_nr\"", SEG_RAID6_NR}, {"\"raid6_nc\"", SEG_RAID6_NC},
    {"\"cache-pool\"", SEG_CACHE_POOL}, {"\"cache\"", SEG_CACHE},       {"\"thin\"", SEG_THIN},
    {"\"thin-pool\"", SEG_THIN_POOL},
};

namespace {

// Source lines named by the unknown-key records of the segment readers.
enum {
    kLineStripe = 2610,
    kLineMirror = 2680,
    kLineMirror2 = 2750,
    kLineRaid = 2820,
    kLineSnapshot = 2890,
    kLineCache = 2950,
    kLineCachePool = 3010,
    kLineThin = 3080,
    kLineThinPool = 3140,
    kLineCacheSettings = 3200,
    kLineCompare = 3260,
};

const char* TypeTitle(UINT16 type)
{
    switch (type) {
    case SEG_STRIPED:
        return "Stripe segment\r\n";
    case SEG_MIRROR:
        return "Mirror segment\r\n";
    case SEG_RAID1:
        return "Mirror segment\r\n";
    case SEG_SNAPSHOT:
        return "Snapshot segment\r\n";
    case SEG_RAID10:
        return "RAID10 segment\r\n";
    case SEG_RAID5_LS:
        return "RAID5 segment\r\n";
    case SEG_RAID5_LA:
        return "RAID5_la segment\r\n";
    case SEG_RAID5_RA:
        return "RAID5_ra segment\r\n";
    case SEG_RAID5_RS:
        return "RAID5_rs segment\r\n";
    case SEG_RAID4:
        return "RAID4 segment\r\n";
    case SEG_RAID6:
        return "RAID6 segment\r\n";
    case SEG_RAID6_ZR:
        return "RAID6_zr segment\r\n";
    case SEG_RAID6_NR:
        return "RAID6_nr segment\r\n";
    case SEG_RAID6_NC:
        return "RAID6_nc segment\r\n";
    case SEG_CACHE_POOL:
        return "Cache pool segment\r\n";
    case SEG_CACHE:
        return "Cache segment\r\n";
    case SEG_THIN:
        return "Thin segment\r\n";
    case SEG_THIN_POOL:
        return "Thin pool segment\r\n";
    default:
        return nullptr;
    }
}

bool IsRaidType(UINT16 type) { return type >= SEG_RAID10 && type <= SEG_RAID6_NC; }

int CompareName(const CHAR16* a, const CHAR16* b) { return CString16::Compare(a, b, 124) == 0; }

}  // namespace

int _CACHE_SETTINGS::DispatchSetting(const CHAR16*, CInfNode* first)
{
    int result = 1;
    for (CInfNode* node = first; node != nullptr && result == 1; node = node->GetNext()) {
        if (IsKey(node, "migration_threshold")) {
            MigrationThreshold = static_cast<UINT32>(ReadNumber(node->GetValue()->GetName()));
        } else if (!node->GetName().Empty()) {
            LogUnknownTag(node->GetName(), kLineCacheSettings);
            result = 0;
        }
    }
    return result;
}

_LVM_SEGMENT::_LVM_SEGMENT()
    : _PROBLEM_LIST(OBJECT_SEGMENT), StartExtent(0), ExtentCount(0), DataCopies(0), ReshapeCount(0), DataOffset(0),
      Type(0), SettingMask(0), InstanceType(0), Index(0), Accessable(0)
{
    std::memset(static_cast<void*>(&CachePool), 0, kSegmentTypeBlockSize);
}

_LVM_SEGMENT::_LVM_SEGMENT(const _LVM_SEGMENT& other)
    : _PROBLEM_LIST(other), Name(other.Name), StartExtent(other.StartExtent), ExtentCount(other.ExtentCount),
      DataCopies(other.DataCopies), ReshapeCount(other.ReshapeCount), DataOffset(other.DataOffset), Type(other.Type),
      SettingMask(other.SettingMask), InstanceType(other.InstanceType), Instances(other.Instances), Index(other.Index),
      Accessable(other.Accessable)
{
    std::memcpy(static_cast<void*>(&CachePool), static_cast<const void*>(&other.CachePool), kSegmentTypeBlockSize);
}

_LVM_SEGMENT& _LVM_SEGMENT::operator=(const _LVM_SEGMENT& other)
{
    if (this == &other)
        return *this;
    _PROBLEM_LIST::operator=(other);
    Name = other.Name;
    StartExtent = other.StartExtent;
    ExtentCount = other.ExtentCount;
    DataCopies = other.DataCopies;
    ReshapeCount = other.ReshapeCount;
    DataOffset = other.DataOffset;
    Type = other.Type;
    std::memcpy(static_cast<void*>(&CachePool), static_cast<const void*>(&other.CachePool), kSegmentTypeBlockSize);
    SettingMask = other.SettingMask;
    InstanceType = other.InstanceType;
    Instances = other.Instances;
    Index = other.Index;
    Accessable = other.Accessable;
    return *this;
}

_LVM_SEGMENT::~_LVM_SEGMENT() {}

UINT16 _LVM_SEGMENT::GetDeviceCount() const
{
    if (Type == SEG_STRIPED)
        return Stripe.DeviceCount;
    if (Type == SEG_MIRROR || Type == SEG_RAID1)
        return Mirror.DeviceCount;
    if (IsRaidType(Type))
        return Raid.DeviceCount;
    return 0;
}

int _LVM_SEGMENT::DispatchSetting(const CHAR16* name, CInfNode* first)
{
    Instances.clear();
    for (CInfNode* node = first; node != nullptr; node = node->GetNext()) {
        if (IsKey(node, "type")) {
            Type =
                static_cast<UINT16>(CInfNode::HandleChosedValue(node->GetValue()->GetName(), 19, g_SegmentTypeWords));
            SettingMask |= 0x001;
        }
    }
    InstanceType = INSTANCE_NONE;
    Accessable = 0;
    switch (Type) {
    case SEG_STRIPED:
        return DispatchStripeSetting(name, first);
    case SEG_MIRROR:
        return DispatchMirrorSetting(name, first);
    case SEG_RAID1:
        return DispatchMirror2Setting(name, first);
    case SEG_SNAPSHOT:
        return DispatchSnapshotSetting(name, first);
    case SEG_RAID10:
        return DispatchRAID10Setting(name, first);
    case SEG_CACHE_POOL:
        return DispatchCachePoolSetting(name, first);
    case SEG_CACHE:
        return DispatchCacheSetting(name, first);
    case SEG_THIN:
        return DispatchThinSetting(name, first);
    case SEG_THIN_POOL:
        return DispatchThinPoolSetting(name, first);
    default:
        if (IsRaidType(Type))
            return DispatchRAID5Setting(name, first);
        return 0;
    }
}

int _LVM_SEGMENT::DispatchCommonKey(CInfNode* node, bool& handled)
{
    handled = true;
    if (node->GetValue() == nullptr) {
        handled = false;
        return 1;
    }
    const CString16& value = node->GetValue()->GetName();
    if (IsKey(node, "start_extent")) {
        StartExtent = ReadNumber(value);
        SettingMask |= 0x002;
    } else if (IsKey(node, "extent_count")) {
        ExtentCount = ReadNumber(value);
        SettingMask |= 0x004;
    } else if (IsKey(node, "data_copies")) {
        DataCopies = static_cast<UINT32>(ReadNumber(value));
    } else if (IsKey(node, "reshape_count")) {
        ReshapeCount = static_cast<UINT32>(ReadNumber(value));
    } else if (IsKey(node, "data_offset")) {
        DataOffset = static_cast<UINT32>(ReadNumber(value));
    } else if (IsKey(node, "type")) {
        Type = static_cast<UINT16>(CInfNode::HandleChosedValue(value, 19, g_SegmentTypeWords));
        SettingMask |= 0x001;
    } else {
        handled = false;
    }
    return 1;
}

// The walk shared by the type readers: common keys, then the reader's own keys (ownKey answers
// 1 handled, 0 refused, -1 not its key), then a bracketed value as a leg list (or settings).
namespace {

enum class SectionUse { Legs, Settings, None };

template <typename OWN>
int WalkSegment(_LVM_SEGMENT& segment, CInfNode* first, int line, SectionUse sections, OWN ownKey)
{
    int result = 1;
    for (CInfNode* node = first; node != nullptr && result == 1; node = node->GetNext()) {
        bool handled = false;
        segment.DispatchCommonKey(node, handled);
        if (handled)
            continue;
        if (node->GetValue() != nullptr) {
            int own = ownKey(node, node->GetValue()->GetName());
            if (own == 1)
                continue;
            if (own == 0) {
                LogUnknownTag(node->GetName(), line);
                result = 0;
                continue;
            }
            if (node->HasSectionValue() && sections != SectionUse::None) {
                CString16 name(node->GetName());
                int nested = (sections == SectionUse::Legs)
                                 ? segment.DispatchInstance(name, node->GetValueFirstChild())
                                 : segment.CachePool.Settings.DispatchSetting(name, node->GetValueFirstChild());
                if (nested == 0)
                    result = 0;
                continue;
            }
        }
        if (!node->GetName().Empty()) {
            LogUnknownTag(node->GetName(), line);
            result = 0;
        }
    }
    return result;
}

}  // namespace

int _LVM_SEGMENT::DispatchStripeSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    int result = WalkSegment(*this, first, kLineStripe, SectionUse::Legs, [this](CInfNode* node, const CString16& v) {
        if (IsKey(node, "stripe_count")) {
            Stripe.DeviceCount = static_cast<UINT16>(ReadNumber(v));
            SettingMask |= 0x008;
        } else if (IsKey(node, "stripe_size")) {
            Stripe.SectorsPerStripe = static_cast<UINT16>(ReadNumber(v));
        } else {
            return -1;
        }
        return 1;
    });
    UINT64 count = Stripe.DeviceCount ? ExtentCount / Stripe.DeviceCount : 0;
    for (_SEG_INSTANCE& leg : Instances) {
        leg.ExtentCount = count;
        leg.LastExtent = leg.StartExtent + count - 1;
    }
    return result;
}

namespace {

// The keys shared by the mirror and raid1 readers after their count key.
int MirrorKey(_LVM_SEGMENT& s, CInfNode* node, const CString16& v, CString16& log, bool withLog)
{
    if (IsKey(node, "region_size")) {
        s.Mirror.RegionSectors = static_cast<UINT16>(ReadNumber(v));
        s.SettingMask |= 0x010;
    } else if (IsKey(node, "writebehind")) {
        s.Mirror.WriteBehind = static_cast<UINT16>(ReadNumber(v));
    } else if (IsKey(node, "min_recovery_rate")) {
        s.Mirror.MinRecoveryRate = static_cast<UINT32>(ReadNumber(v));
    } else if (IsKey(node, "max_recovery_rate")) {
        s.Mirror.MaxRecoveryRate = static_cast<UINT32>(ReadNumber(v));
    } else if (withLog && IsKey(node, "mirror_log")) {
        if (!Unquote(v, log))
            return 0;
        s.SettingMask |= 0x020;
    } else {
        return -1;
    }
    return 1;
}

void SpreadMirrorLegs(_LVM_SEGMENT& s)
{
    for (_SEG_INSTANCE& leg : s.Instances) {
        leg.ExtentCount = s.ExtentCount;
        leg.LastExtent = leg.StartExtent + s.ExtentCount - 1;
    }
}

}  // namespace

int _LVM_SEGMENT::DispatchMirrorSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    CString16 log;
    int result =
        WalkSegment(*this, first, kLineMirror, SectionUse::Legs, [this, &log](CInfNode* node, const CString16& v) {
            if (IsKey(node, "mirror_count")) {
                Mirror.DeviceCount = static_cast<UINT16>(ReadNumber(v));
                SettingMask |= 0x008;
                return 1;
            }
            return MirrorKey(*this, node, v, log, true);
        });
    CopyName(Mirror.Log, log);
    SpreadMirrorLegs(*this);
    return result;
}

int _LVM_SEGMENT::DispatchMirror2Setting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    CString16 unused;
    int result =
        WalkSegment(*this, first, kLineMirror2, SectionUse::Legs, [this, &unused](CInfNode* node, const CString16& v) {
            if (IsKey(node, "device_count")) {
                Mirror.DeviceCount = static_cast<UINT16>(ReadNumber(v));
                SettingMask |= 0x008;
                return 1;
            }
            return MirrorKey(*this, node, v, unused, false);
        });
    SpreadMirrorLegs(*this);
    return result;
}

int _LVM_SEGMENT::DispatchRAID5Setting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    return WalkSegment(*this, first, kLineRaid, SectionUse::Legs, [this](CInfNode* node, const CString16& v) {
        if (IsKey(node, "device_count")) {
            Raid.DeviceCount = static_cast<UINT16>(ReadNumber(v));
            SettingMask |= 0x008;
        } else if (IsKey(node, "region_size")) {
            Raid.RegionSectors = static_cast<UINT16>(ReadNumber(v));
            SettingMask |= 0x010;
        } else if (IsKey(node, "stripe_size")) {
            Raid.SectorsPerStripe = static_cast<UINT16>(ReadNumber(v));
            SettingMask |= 0x020;
        } else if (IsKey(node, "min_recovery_rate")) {
            Raid.MinRecoveryRate = static_cast<UINT32>(ReadNumber(v));
        } else if (IsKey(node, "max_recovery_rate")) {
            Raid.MaxRecoveryRate = static_cast<UINT32>(ReadNumber(v));
        } else {
            return -1;
        }
        return 1;
    });
}

int _LVM_SEGMENT::DispatchRAID10Setting(const CHAR16* name, CInfNode* first)
{
    return DispatchRAID5Setting(name, first);
}

int _LVM_SEGMENT::DispatchSnapshotSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    CString16 origin, cow;
    int result = WalkSegment(*this, first, kLineSnapshot, SectionUse::Legs, [&](CInfNode* node, const CString16& v) {
        if (IsKey(node, "chunk_size")) {
            Snapshot.SectorsPerChunk = static_cast<UINT16>(ReadNumber(v));
            SettingMask |= 0x008;
        } else if (IsKey(node, "origin")) {
            if (!Unquote(v, origin))
                return 0;
            SettingMask |= 0x010;
        } else if (IsKey(node, "cow_store")) {
            if (!Unquote(v, cow))
                return 0;
            SettingMask |= 0x020;
        } else {
            return -1;
        }
        return 1;
    });
    CopyName(Snapshot.SourceVolume, origin);
    CopyName(Snapshot.TargetVolume, cow);
    return result;
}

int _LVM_SEGMENT::DispatchCacheSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    CString16 origin, pool;
    int result = WalkSegment(*this, first, kLineCache, SectionUse::None, [&](CInfNode* node, const CString16& v) {
        if (IsKey(node, "origin")) {
            if (!Unquote(v, origin))
                return 0;
            SettingMask |= 0x008;
        } else if (IsKey(node, "cache_pool")) {
            if (!Unquote(v, pool))
                return 0;
            SettingMask |= 0x010;
        } else if (IsKey(node, "metadata_format")) {
            // Written by lvm2 beside the cache settings; no field of the model.
        } else {
            return -1;
        }
        return 1;
    });
    CopyName(Cache.OriginalVolume, origin);
    CopyName(Cache.CacheVolume, pool);
    return result;
}

int _LVM_SEGMENT::DispatchCachePoolSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    CString16 data, metadata, policy, mode;
    int result =
        WalkSegment(*this, first, kLineCachePool, SectionUse::Settings, [&](CInfNode* node, const CString16& v) {
            if (IsKey(node, "data")) {
                if (!Unquote(v, data))
                    return 0;
                SettingMask |= 0x008;
            } else if (IsKey(node, "metadata")) {
                if (!Unquote(v, metadata))
                    return 0;
                SettingMask |= 0x010;
            } else if (IsKey(node, "policy")) {
                if (!Unquote(v, policy))
                    return 0;
                SettingMask |= 0x080;
            } else if (IsKey(node, "cache_mode")) {
                if (!Unquote(v, mode))
                    return 0;
                SettingMask |= 0x040;
            } else if (IsKey(node, "chunk_size")) {
                CachePool.SectorsPerChunk = static_cast<UINT16>(ReadNumber(v));
                SettingMask |= 0x020;
            } else if (IsKey(node, "metadata_format")) {
                // Written by lvm2 for every cache pool; no field of the model.
            } else {
                return -1;
            }
            return 1;
        });
    CopyName(CachePool.Data, data);
    CopyName(CachePool.MetaData, metadata);
    CopyName(CachePool.Mode, mode);
    CopyName(CachePool.Policy, policy);
    return result;
}

int _LVM_SEGMENT::DispatchThinSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    CString16 pool;
    int result = WalkSegment(*this, first, kLineThin, SectionUse::None, [&](CInfNode* node, const CString16& v) {
        if (IsKey(node, "transaction_id")) {
            Thin.TransactionID = static_cast<UINT16>(ReadNumber(v));
            SettingMask |= 0x008;
        } else if (IsKey(node, "device_id")) {
            Thin.DeviceID = static_cast<UINT16>(ReadNumber(v));
            SettingMask |= 0x010;
        } else if (IsKey(node, "thin_pool")) {
            if (!Unquote(v, pool))
                return 0;
            SettingMask |= 0x020;
        } else if (IsKey(node, "origin") || IsKey(node, "external_origin") || IsKey(node, "merge")) {
            // Thin snapshots name their origin; the model keeps no field for it.
        } else {
            return -1;
        }
        return 1;
    });
    CopyName(Thin.Pool, pool);
    return result;
}

int _LVM_SEGMENT::DispatchThinPoolSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    CString16 pool, metadata, discards;
    int result = WalkSegment(*this, first, kLineThinPool, SectionUse::None, [&](CInfNode* node, const CString16& v) {
        if (IsKey(node, "pool")) {
            if (!Unquote(v, pool))
                return 0;
            SettingMask |= 0x020;
        } else if (IsKey(node, "metadata")) {
            if (!Unquote(v, metadata))
                return 0;
            SettingMask |= 0x010;
        } else if (IsKey(node, "discards")) {
            if (!Unquote(v, discards))
                return 0;
            SettingMask |= 0x040;
        } else if (IsKey(node, "transaction_id")) {
            ThinPool.TransactionID = static_cast<UINT16>(ReadNumber(v));
            SettingMask |= 0x008;
        } else if (IsKey(node, "chunk_size")) {
            ThinPool.SectorsPerChunk = static_cast<UINT16>(ReadNumber(v));
            SettingMask |= 0x080;
        } else if (IsKey(node, "zero_new_blocks")) {
            ThinPool.ZeroNewBlock = static_cast<UINT16>(ReadNumber(v));
            SettingMask |= 0x100;
        } else if (node->HasSectionValue() && node->GetName().Count() >= 7 &&
                   CString16::Compare(node->GetName().m_pData, u"message", 7) == 0) {
            // Messages lvm2 queues for an inactive pool ("message1 { create = ... }").
        } else {
            return -1;
        }
        return 1;
    });
    CopyName(ThinPool.Pool, pool);
    CopyName(ThinPool.MetaData, metadata);
    CopyName(ThinPool.Discards, discards);
    return result;
}

int _LVM_SEGMENT::DispatchInstance(const CHAR16* name, CInfNode* first)
{
    Instances.clear();
    CString16 list(name);
    UINT16 kind;
    if (EqualsAscii(list, "stripes"))
        kind = INSTANCE_STRIPES;
    else if (EqualsAscii(list, "mirrors"))
        kind = INSTANCE_MIRRORS;
    else if (EqualsAscii(list, "raids"))
        kind = INSTANCE_RAIDS;
    else
        return 1;
    InstanceType = kind;
    for (CInfNode* item = first; item != nullptr; item = item->GetNext()) {
        // Comment lines inside the list carry no item.
        if (item->GetName().Empty() && item->GetValue() == nullptr)
            continue;
        if (item->GetValue() != nullptr)
            return 0;
        _SEG_INSTANCE leg;
        if (!Unquote(item->GetName(), leg.Name))
            return 0;
        if (kind != INSTANCE_RAIDS) {
            CInfNode* number = item->GetNext();
            while (number != nullptr && number->GetName().Empty() && number->GetValue() == nullptr)
                number = number->GetNext();
            if (number == nullptr)
                return 0;
            leg.StartExtent = ReadNumber(number->GetName());
            item = number;
        }
        Instances.push_back(leg);
    }
    return 1;
}

int _LVM_SEGMENT::operator==(const _LVM_SEGMENT& other) const
{
    if (Name != other.Name || StartExtent != other.StartExtent || ExtentCount != other.ExtentCount ||
        Type != other.Type || SettingMask != other.SettingMask || InstanceType != other.InstanceType)
        return 0;
    switch (Type) {
    case SEG_STRIPED:
        if (Stripe.DeviceCount != other.Stripe.DeviceCount || Stripe.SectorsPerStripe != other.Stripe.SectorsPerStripe)
            return 0;
        break;
    case SEG_MIRROR:
    case SEG_RAID1:
        if (Mirror.DeviceCount != other.Mirror.DeviceCount || Mirror.RegionSectors != other.Mirror.RegionSectors ||
            !CompareName(Mirror.Log, other.Mirror.Log))
            return 0;
        break;
    case SEG_SNAPSHOT:
        if (Snapshot.SectorsPerChunk != other.Snapshot.SectorsPerChunk ||
            !CompareName(Snapshot.SourceVolume, other.Snapshot.SourceVolume) ||
            !CompareName(Snapshot.TargetVolume, other.Snapshot.TargetVolume))
            return 0;
        break;
    case SEG_CACHE_POOL:
        if (!CompareName(CachePool.Data, other.CachePool.Data) ||
            !CompareName(CachePool.MetaData, other.CachePool.MetaData) ||
            !CompareName(CachePool.Mode, other.CachePool.Mode) ||
            !CompareName(CachePool.Policy, other.CachePool.Policy) ||
            CachePool.SectorsPerChunk != other.CachePool.SectorsPerChunk ||
            CachePool.Settings.MigrationThreshold != other.CachePool.Settings.MigrationThreshold)
            return 0;
        break;
    case SEG_CACHE:
        if (!CompareName(Cache.OriginalVolume, other.Cache.OriginalVolume) ||
            !CompareName(Cache.CacheVolume, other.Cache.CacheVolume))
            return 0;
        break;
    case SEG_THIN:
        if (!CompareName(Thin.Pool, other.Thin.Pool) || Thin.TransactionID != other.Thin.TransactionID ||
            Thin.DeviceID != other.Thin.DeviceID)
            return 0;
        break;
    case SEG_THIN_POOL:
        if (!CompareName(ThinPool.MetaData, other.ThinPool.MetaData) ||
            !CompareName(ThinPool.Pool, other.ThinPool.Pool) ||
            !CompareName(ThinPool.Discards, other.ThinPool.Discards) ||
            ThinPool.TransactionID != other.ThinPool.TransactionID ||
            ThinPool.SectorsPerChunk != other.ThinPool.SectorsPerChunk ||
            ThinPool.ZeroNewBlock != other.ThinPool.ZeroNewBlock)
            return 0;
        break;
    default:
        if (IsRaidType(Type)) {
            if (Raid.DeviceCount != other.Raid.DeviceCount || Raid.SectorsPerStripe != other.Raid.SectorsPerStripe ||
                Raid.RegionSectors != other.Raid.RegionSectors)
                return 0;
            break;
        }
        LogModelUnhandled(kLineCompare);
        {
            CString16 record;
            record.Format(u"Unknown segment type %X.\r\n", static_cast<UINT32>(Type));
            LogInfo(0, record);
        }
        return 0;
    }
    if (Instances.size() != other.Instances.size())
        return 0;
    for (size_t i = 0; i < Instances.size(); ++i) {
        if (Instances[i].Name != other.Instances[i].Name || Instances[i].StartExtent != other.Instances[i].StartExtent)
            return 0;
    }
    return 1;
}

void _LVM_SEGMENT::ShowConfiguration() const
{
    CString16 line;
    line.Format(u"%s\r\n", static_cast<const CHAR16*>(Name.m_pData ? Name.m_pData : u""));
    LogInfo(6, line);
    const char* title = TypeTitle(Type);
    if (title != nullptr) {
        LogInfo(6, CString16(title));
        line.Format(u"Start extent %llXH, extent count %llXH\r\n", StartExtent, ExtentCount);
        LogInfo(6, line);
        switch (Type) {
        case SEG_STRIPED:
            line.Format(u"device count %d, sectors per stripe %d\r\n", Stripe.DeviceCount, Stripe.SectorsPerStripe);
            LogInfo(6, line);
            break;
        case SEG_MIRROR:
        case SEG_RAID1:
            line.Format(u"device count %d, sectors per region %d\r\n", Mirror.DeviceCount, Mirror.RegionSectors);
            LogInfo(6, line);
            if (Mirror.WriteBehind != 0) {
                line.Format(u"Write behind %d\r\n", Mirror.WriteBehind);
                LogInfo(6, line);
            }
            if (Type == SEG_MIRROR && Mirror.Log[0] != 0) {
                line.Format(u"Mirror log : %s\r\n", static_cast<const CHAR16*>(Mirror.Log));
                LogInfo(6, line);
            }
            break;
        case SEG_SNAPSHOT:
            line.Format(u"Sector per chunk %d\r\n", Snapshot.SectorsPerChunk);
            LogInfo(6, line);
            line.Format(u"Original device %s, shadow device %s\r\n", static_cast<const CHAR16*>(Snapshot.SourceVolume),
                        static_cast<const CHAR16*>(Snapshot.TargetVolume));
            LogInfo(6, line);
            break;
        case SEG_CACHE_POOL:
            line.Format(u"Sector per chunk %d\r\n", CachePool.SectorsPerChunk);
            LogInfo(6, line);
            line.Format(u"Data @ '%s', Metadata @ '%s'\r\n", static_cast<const CHAR16*>(CachePool.Data),
                        static_cast<const CHAR16*>(CachePool.MetaData));
            LogInfo(6, line);
            line.Format(u"Mode %s\r\n", static_cast<const CHAR16*>(CachePool.Mode));
            LogInfo(6, line);
            line.Format(u"Policy %s\r\n", static_cast<const CHAR16*>(CachePool.Policy));
            LogInfo(6, line);
            break;
        case SEG_CACHE:
            line.Format(u"Original volume %s, cache volume %s\r\n", static_cast<const CHAR16*>(Cache.OriginalVolume),
                        static_cast<const CHAR16*>(Cache.CacheVolume));
            LogInfo(6, line);
            break;
        case SEG_THIN:
            line.Format(u"Device ID %d, Transaction ID %d\r\n", Thin.DeviceID, Thin.TransactionID);
            LogInfo(6, line);
            line.Format(u"Pool @ '%s'\r\n", static_cast<const CHAR16*>(Thin.Pool));
            LogInfo(6, line);
            break;
        case SEG_THIN_POOL:
            line.Format(u"Sector per chunk %d\r\n", ThinPool.SectorsPerChunk);
            LogInfo(6, line);
            line.Format(u"Transaction ID %d, Zero new block %d\r\n", ThinPool.TransactionID, ThinPool.ZeroNewBlock);
            LogInfo(6, line);
            line.Format(u"Metadata @ '%s'\r\n", static_cast<const CHAR16*>(ThinPool.MetaData));
            LogInfo(6, line);
            line.Format(u"Pool @ '%s'\r\n", static_cast<const CHAR16*>(ThinPool.Pool));
            LogInfo(6, line);
            line.Format(u"Discards '%s'\r\n", static_cast<const CHAR16*>(ThinPool.Discards));
            LogInfo(6, line);
            break;
        default:
            line.Format(u"device count %d, sectors per stripe %d\r\n", Raid.DeviceCount, Raid.SectorsPerStripe);
            LogInfo(6, line);
            line.Format(u"sectors per region %d\r\n", Raid.RegionSectors);
            LogInfo(6, line);
            break;
        }
    }
    for (const _SEG_INSTANCE& leg : Instances) {
        if (InstanceType == INSTANCE_MIRRORS || InstanceType == INSTANCE_STRIPES) {
            line.Format(u"Host extent %lld @ %s\r\n", leg.StartExtent,
                        static_cast<const CHAR16*>(leg.Name.m_pData ? leg.Name.m_pData : u""));
            LogInfo(6, line);
        } else if (InstanceType == INSTANCE_RAIDS) {
            line.Format(u"Host section %s\r\n", static_cast<const CHAR16*>(leg.Name.m_pData ? leg.Name.m_pData : u""));
            LogInfo(6, line);
        }
    }
}

}  // namespace LVM_META
