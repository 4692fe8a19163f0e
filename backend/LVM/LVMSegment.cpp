// Reading, comparing, copying and dumping segments of a logical volume.
#include "LVMSegment.h"

#include <cstring>

#include "LVMModelLog.h"
#include "LVMSettingTable.h"
#include "Log.h"

namespace LVM_META {

// The per-type block is cleared and copied as kSegmentTypeBlockSize raw bytes starting at
// CachePool. This check confirms that each listed per-type structure fits in that block.
static_assert(sizeof(_STRIPE_SEGMENT) <= kSegmentTypeBlockSize && sizeof(_MIRROR_SEGMENT) <= kSegmentTypeBlockSize &&
              sizeof(_SNAPSHOT_SEGMENT) <= kSegmentTypeBlockSize && sizeof(_RAID_SEGMENT) <= kSegmentTypeBlockSize &&
              sizeof(_CACHE_SEGMENT) <= kSegmentTypeBlockSize && sizeof(_THIN_SEGMENT) <= kSegmentTypeBlockSize);

// The words include their quotes, as the values appear in the metadata text. Both "raid5" and
// "raid5_ls" give SEG_RAID5_LS. The count 19 is passed to ChoiceKey and has to match the table.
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

// raid1 shares the mirror title because it is stored in Mirror. For an unknown type this returns
// nullptr, and ShowConfiguration then prints only the name and the legs.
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

// Leaves out SEG_RAID1, which is read, compared and dumped as a mirror.
bool IsRaidType(UINT16 type) { return type >= SEG_RAID10 && type <= SEG_RAID6_NC; }

// Inverts the Compare result so that 1 means equal, which is how operator== tests it.
int CompareName(const CHAR16* a, const CHAR16* b) { return CString16::Compare(a, b, 124) == 0; }

using SEGMENT = _LVM_SEGMENT;

// When this key is read it sets bit 0x001 in SettingMask; the value is chosen from the 19 words.
const SettingKey<SEGMENT> kTypeKey[] = {
    ChoiceKey<&SEGMENT::Type, SEGMENT>("type", 19, g_SegmentTypeWords, 0x001),
};
// The keys every segment type has.
const SettingKey<SEGMENT> kSegmentKeys[] = {
    NumberKey<&SEGMENT::StartExtent, SEGMENT>("start_extent", 0x002),
    NumberKey<&SEGMENT::ExtentCount, SEGMENT>("extent_count", 0x004),
    NumberKey<&SEGMENT::DataCopies, SEGMENT>("data_copies"),
    NumberKey<&SEGMENT::ReshapeCount, SEGMENT>("reshape_count"),
    NumberKey<&SEGMENT::DataOffset, SEGMENT>("data_offset"),
    SkipKey<SEGMENT>("type"),  // read first (ReadType)
};

}  // namespace

// The per-type block starts all zero, so its names are empty and its counts are 0 until a reader
// fills them.
_LVM_SEGMENT::_LVM_SEGMENT()
    : _PROBLEM_LIST(OBJECT_SEGMENT), StartExtent(0), ExtentCount(0), DataCopies(0), ReshapeCount(0), DataOffset(0),
      Type(0), TypeFlags(0), SettingMask(0), InstanceType(0), Index(0), Accessable(0)
{
    std::memset(static_cast<void*>(&CachePool), 0, kSegmentTypeBlockSize);
}

// The per-type block is copied byte for byte, so whichever type the segment holds comes across
// whole.
_LVM_SEGMENT::_LVM_SEGMENT(const _LVM_SEGMENT& other)
    : _PROBLEM_LIST(other), Name(other.Name), StartExtent(other.StartExtent), ExtentCount(other.ExtentCount),
      DataCopies(other.DataCopies), ReshapeCount(other.ReshapeCount), DataOffset(other.DataOffset), Type(other.Type),
      TypeFlags(other.TypeFlags), SettingMask(other.SettingMask), InstanceType(other.InstanceType),
      Instances(other.Instances), Index(other.Index), Accessable(other.Accessable)
{
    std::memcpy(static_cast<void*>(&CachePool), static_cast<const void*>(&other.CachePool), kSegmentTypeBlockSize);
}

// Copies the same fields as the copy constructor; a new field has to be added to both.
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
    TypeFlags = other.TypeFlags;
    std::memcpy(static_cast<void*>(&CachePool), static_cast<const void*>(&other.CachePool), kSegmentTypeBlockSize);
    SettingMask = other.SettingMask;
    InstanceType = other.InstanceType;
    Instances = other.Instances;
    Index = other.Index;
    Accessable = other.Accessable;
    return *this;
}

_LVM_SEGMENT::~_LVM_SEGMENT() {}

// raid1 reads Mirror because kRaid1Keys store device_count there. Snapshot, cache and thin types
// return 0.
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

// The first pass only reads the type, because the type key can come after other keys in the
// section. The same node list then goes to the reader for that type. An unknown type returns 0.
int _LVM_SEGMENT::DispatchSetting(const CHAR16* name, CInfNode* first)
{
    Instances.clear();
    // The type first: it chooses the reader of the other keys.
    for (CInfNode* node = first; node != nullptr; node = node->GetNext())
        ReadType(node);
    // Resets what a previous reading left behind: the legs cleared above and the readiness flag,
    // which only Active sets.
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

// Nodes not named type are ignored. A value without '+' is read through the word table.
void _LVM_SEGMENT::ReadType(CInfNode* node)
{
    if (!IsKey(node, "type"))
        return;
    TypeFlags = 0;
    const CString16& value = *node->GetValueText();
    const CHAR16* plus = value.m_pData ? CString16::StringChar(value.m_pData, u'+') : nullptr;
    if (plus == nullptr) {
        ReadSetting(*this, kTypeKey, node, SettingMask);
        return;
    }
    // Of the flags, only the cache's metadata format: the reading of a cache does not depend on it.
    const int at = static_cast<int>(plus - value.m_pData);
    CString16 base(at + 2, value.m_pData, at);
    base += u'"';
    UINT16 type = 0;
    // No break: the last match wins. The only repeated words map to the same value, so the order
    // does not matter.
    for (const _INF_WORD& word : g_SegmentTypeWords) {
        if (EqualsAscii(base, word.Word))
            type = static_cast<UINT16>(word.Value);
    }
    // plus still points into value, so the flag text compared here keeps the closing quote.
    if ((type == SEG_CACHE_POOL || type == SEG_CACHE) && EqualsAscii(CString16(plus), "+METADATA_FORMAT\"")) {
        Type = type;
        TypeFlags = SEG_FLAG_METADATA_FORMAT;
        SettingMask |= kTypeKey[0].Bit;
        return;
    }
    // Any other type or flag is a word the reading does not know: logged and noted as none of the words.
    Type = static_cast<UINT16>(CInfNode::HandleChosedValue(node->GetName(), value, 0, g_SegmentTypeWords));
}

// Always returns 1. handled is true for any key in the common table, refused reads included, so a
// refused common key is swallowed. "type" is listed only so that this pass skips it.
int _LVM_SEGMENT::DispatchCommonKey(CInfNode* node, bool& handled)
{
    handled = ReadSetting(*this, kSegmentKeys, node, SettingMask) != SettingRead::NotInTable;
    return 1;
}

// The walk shared by the type readers: common keys, then the type's own table (and, where given,
// the keys its reader passes over), then a bracketed value as a leg list (or settings).
namespace {

// Says what a bracketed value means for a type: a leg list, a cache settings block, or nothing, in
// which case it is an unknown key.
enum class SectionUse { Legs, Settings, None };

// The loop ends at the first failure, because it only continues while result is 1. Passing the
// same keys to ClearNameSettings first clears the name fields those keys fill.
template <class R, size_t N>
int WalkSegment(_LVM_SEGMENT& segment, CInfNode* first, int line, SectionUse sections, R& part,
                const SettingKey<R> (&keys)[N], bool (*passOver)(const CInfNode*) = nullptr)
{
    ClearNameSettings(part, keys);
    int result = 1;
    for (CInfNode* node = first; node != nullptr && result == 1; node = node->GetNext()) {
        bool handled = false;
        segment.DispatchCommonKey(node, handled);
        if (handled)
            continue;
        // Nodes without a value go straight to the unknown-name check.
        if (node->GetValue() != nullptr) {
            const SettingRead read = ReadSetting(part, keys, node, segment.SettingMask);
            if (read == SettingRead::Read)
                continue;
            // After a refused read, continue reaches the loop test with result 0, so the walk
            // ends.
            if (read == SettingRead::Refused) {
                LogUnknownTag(node->GetName(), line, false);
                result = 0;
                continue;
            }
            if (passOver != nullptr && passOver(node))
                continue;
            // Legs go to DispatchInstance, which accepts list names it does not know. A stray
            // bracketed key on a striped, mirror or raid segment is therefore not an error.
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
        // Nodes with an empty name never fail the walk.
        if (!node->GetName().Empty()) {
            LogUnknownTag(node->GetName(), line);
            result = 0;
        }
    }
    return result;
}

using STRIPE = _STRIPE_SEGMENT;
using MIRROR = _MIRROR_SEGMENT;
using RAID = _RAID_SEGMENT;
using SNAPSHOT = _SNAPSHOT_SEGMENT;
using CACHE = _CACHE_SEGMENT;
using CACHE_POOL = _CACHE_POOL_SEGMENT;
using THIN = _THIN_SEGMENT;
using THIN_POOL = _THIN_POOL_SEGMENT;

// stripe_count sets bit 0x008. stripe_size is stored without a mask bit.
const SettingKey<STRIPE> kStripeKeys[] = {
    NumberKey<&STRIPE::DeviceCount, STRIPE>("stripe_count", 0x008),
    NumberKey<&STRIPE::SectorsPerStripe, STRIPE>("stripe_size"),
};

// The mirror's keys after its count; raid1 has no log. The write-behind value keeps 16 bits.
#define ORBK_MIRROR_KEYS                                                                                               \
    NumberKey<&MIRROR::RegionSectors, MIRROR>("region_size", 0x010),                                                   \
        NumberKey<&MIRROR::WriteBehind, MIRROR, UINT16>("writebehind"),                                                \
        NumberKey<&MIRROR::MinRecoveryRate, MIRROR>("min_recovery_rate"),                                              \
        NumberKey<&MIRROR::MaxRecoveryRate, MIRROR>("max_recovery_rate")
// mirror_log, bit 0x020, exists only here. ShowConfiguration prints it for SEG_MIRROR only.
const SettingKey<MIRROR> kMirrorKeys[] = {
    NumberKey<&MIRROR::DeviceCount, MIRROR>("mirror_count", 0x008),
    ORBK_MIRROR_KEYS,
    NameKey<MIRROR>("mirror_log", &MIRROR::Log, 0x020),
};
// raid1 takes its count from device_count into the same Mirror fields, so comparing and dumping
// treat both types alike.
const SettingKey<MIRROR> kRaid1Keys[] = {
    NumberKey<&MIRROR::DeviceCount, MIRROR>("device_count", 0x008),
    ORBK_MIRROR_KEYS,
};
#undef ORBK_MIRROR_KEYS

// Read for raid10 and for every type IsRaidType covers.
const SettingKey<RAID> kRaidKeys[] = {
    NumberKey<&RAID::DeviceCount, RAID>("device_count", 0x008),
    NumberKey<&RAID::RegionSectors, RAID>("region_size", 0x010),
    NumberKey<&RAID::SectorsPerStripe, RAID>("stripe_size", 0x020),
    NumberKey<&RAID::MinRecoveryRate, RAID>("min_recovery_rate"),
    NumberKey<&RAID::MaxRecoveryRate, RAID>("max_recovery_rate"),
};

// ActiveSnapshot resolves origin first, so origin decides and cow_store can only take usability
// away.
const SettingKey<SNAPSHOT> kSnapshotKeys[] = {
    NumberKey<&SNAPSHOT::SectorsPerChunk, SNAPSHOT>("chunk_size", 0x008),
    NameKey<SNAPSHOT>("origin", &SNAPSHOT::SourceVolume, 0x010),
    NameKey<SNAPSHOT>("cow_store", &SNAPSHOT::TargetVolume, 0x020),
};

// This type's sections are None, so a bracketed settings block on a cache segment ends the walk as
// an unknown key.
const SettingKey<CACHE> kCacheKeys[] = {
    NameKey<CACHE>("origin", &CACHE::OriginalVolume, 0x008), NameKey<CACHE>("cache_pool", &CACHE::CacheVolume, 0x010),
    NumberKey<&CACHE::MetadataFormat, CACHE>("metadata_format"),  // written beside the cache settings
};

// A bracketed block on a cache pool goes to CachePool.Settings.
const SettingKey<CACHE_POOL> kCachePoolKeys[] = {
    NameKey<CACHE_POOL>("data", &CACHE_POOL::Data, 0x008),
    NameKey<CACHE_POOL>("metadata", &CACHE_POOL::MetaData, 0x010),
    NameKey<CACHE_POOL>("policy", &CACHE_POOL::Policy, 0x080),
    NameKey<CACHE_POOL>("cache_mode", &CACHE_POOL::Mode, 0x040),
    NumberKey<&CACHE_POOL::SectorsPerChunk, CACHE_POOL>("chunk_size", 0x020),
    NumberKey<&CACHE_POOL::MetadataFormat, CACHE_POOL>("metadata_format"),  // written for every cache pool
};

// migration_threshold is the only known setting; any other named setting fails the block.
const SettingKey<_CACHE_SETTINGS> kCacheSettingKeys[] = {
    NumberKey<&_CACHE_SETTINGS::MigrationThreshold, _CACHE_SETTINGS>("migration_threshold"),
};

// The SkipKey entries accept these keys without storing them, and ActiveThin resolves only the
// pool.
const SettingKey<THIN> kThinKeys[] = {
    NumberKey<&THIN::TransactionID, THIN>("transaction_id", 0x008),
    NumberKey<&THIN::DeviceID, THIN>("device_id", 0x010),
    NameKey<THIN>("thin_pool", &THIN::Pool, 0x020),
    // Thin snapshots name their origin.
    SkipKey<THIN>("origin"),
    SkipKey<THIN>("external_origin"),
    SkipKey<THIN>("merge"),
};

// Keys named message* are accepted through IsPoolMessage rather than this table.
const SettingKey<THIN_POOL> kThinPoolKeys[] = {
    NameKey<THIN_POOL>("pool", &THIN_POOL::Pool, 0x020),
    NameKey<THIN_POOL>("metadata", &THIN_POOL::MetaData, 0x010),
    NameKey<THIN_POOL>("discards", &THIN_POOL::Discards, 0x040),
    NumberKey<&THIN_POOL::TransactionID, THIN_POOL>("transaction_id", 0x008),
    NumberKey<&THIN_POOL::SectorsPerChunk, THIN_POOL>("chunk_size", 0x080),
    NumberKey<&THIN_POOL::ZeroNewBlock, THIN_POOL>("zero_new_blocks", 0x100),
};

// Messages lvm2 queues for an inactive pool ("message1 { create = ... }").
bool IsPoolMessage(const CInfNode* node)
{
    // Matches any bracketed key whose name starts with the seven characters message, such as
    // message1 or message12.
    return node->HasSectionValue() && node->GetName().Count() >= 7 &&
           CString16::Compare(node->GetName().m_pData, u"message", 7) == 0;
}

// Each mirror leg covers the whole segment. For example, with ExtentCount 100 and a leg starting
// at 200, the leg spans 200 to 299.
void SpreadMirrorLegs(_LVM_SEGMENT& s)
{
    for (_SEG_INSTANCE& leg : s.Instances) {
        leg.ExtentCount = s.ExtentCount;
        leg.LastExtent = leg.StartExtent + s.ExtentCount - 1;
    }
}

}  // namespace

// The name is ignored and the mask is thrown away. The first unknown named key ends the walk with
// 0.
int _CACHE_SETTINGS::DispatchSetting(const CHAR16*, CInfNode* first)
{
    int result = 1;
    UINT32 unused = 0;
    for (CInfNode* node = first; node != nullptr && result == 1; node = node->GetNext()) {
        if (ReadSetting(*this, kCacheSettingKeys, node, unused) == SettingRead::NotInTable &&
            !node->GetName().Empty()) {
            LogUnknownTag(node->GetName(), kLineCacheSettings);
            result = 0;
        }
    }
    return result;
}

// Extents are split evenly across the stripes. For example, 100 extents over 3 stripes gives 33
// each, so a leg at 10 spans 10 to 42 and the 1 left over belongs to no leg. A count of 0 guards
// the division. This runs even when the walk failed.
int _LVM_SEGMENT::DispatchStripeSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    int result = WalkSegment(*this, first, kLineStripe, SectionUse::Legs, Stripe, kStripeKeys);
    UINT64 count = Stripe.DeviceCount ? ExtentCount / Stripe.DeviceCount : 0;
    for (_SEG_INSTANCE& leg : Instances) {
        leg.ExtentCount = count;
        leg.LastExtent = leg.StartExtent + count - 1;
    }
    return result;
}

int _LVM_SEGMENT::DispatchMirrorSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    // Spreading runs after the walk, because ExtentCount may appear after the legs.
    int result = WalkSegment(*this, first, kLineMirror, SectionUse::Legs, Mirror, kMirrorKeys);
    SpreadMirrorLegs(*this);
    return result;
}

int _LVM_SEGMENT::DispatchMirror2Setting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    int result = WalkSegment(*this, first, kLineMirror2, SectionUse::Legs, Mirror, kRaid1Keys);
    SpreadMirrorLegs(*this);
    return result;
}

int _LVM_SEGMENT::DispatchRAID5Setting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    return WalkSegment(*this, first, kLineRaid, SectionUse::Legs, Raid, kRaidKeys);
}

// Shares the raid5 reader. Raid legs get no extent spans because they name whole images.
int _LVM_SEGMENT::DispatchRAID10Setting(const CHAR16* name, CInfNode* first)
{
    return DispatchRAID5Setting(name, first);
}

int _LVM_SEGMENT::DispatchSnapshotSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    return WalkSegment(*this, first, kLineSnapshot, SectionUse::Legs, Snapshot, kSnapshotKeys);
}

int _LVM_SEGMENT::DispatchCacheSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    return WalkSegment(*this, first, kLineCache, SectionUse::None, Cache, kCacheKeys);
}

// Reads the pool fields and routes any bracketed block to the cache settings.
int _LVM_SEGMENT::DispatchCachePoolSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    return WalkSegment(*this, first, kLineCachePool, SectionUse::Settings, CachePool, kCachePoolKeys);
}

int _LVM_SEGMENT::DispatchThinSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    return WalkSegment(*this, first, kLineThin, SectionUse::None, Thin, kThinKeys);
}

int _LVM_SEGMENT::DispatchThinPoolSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    // Passes the message sections over so they do not count as unknown keys.
    return WalkSegment(*this, first, kLineThinPool, SectionUse::None, ThinPool, kThinPoolKeys, IsPoolMessage);
}

// Names other than stripes, mirrors and raids return 1 with no legs and InstanceType unchanged.
// Returns 0 for an item carrying a value, a name that fails Unquote, or a missing number; legs
// already added are kept.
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
    // Stripe and mirror items come in pairs: a quoted name node, then a node whose name is the
    // start extent. Raid items are names only.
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
            // Moves item to the number, so the loop's GetNext steps past it.
            item = number;
        }
        Instances.push_back(leg);
    }
    return 1;
}

// DataCopies, ReshapeCount, DataOffset, Index, Accessable, WriteBehind and the recovery rates are
// not compared.
int _LVM_SEGMENT::operator==(const _LVM_SEGMENT& other) const
{
    if (Name != other.Name || StartExtent != other.StartExtent || ExtentCount != other.ExtentCount ||
        Type != other.Type || TypeFlags != other.TypeFlags || SettingMask != other.SettingMask ||
        InstanceType != other.InstanceType)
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
            CachePool.MetadataFormat != other.CachePool.MetadataFormat ||
            CachePool.Settings.MigrationThreshold != other.CachePool.Settings.MigrationThreshold)
            return 0;
        break;
    case SEG_CACHE:
        if (!CompareName(Cache.OriginalVolume, other.Cache.OriginalVolume) ||
            !CompareName(Cache.CacheVolume, other.Cache.CacheVolume) ||
            Cache.MetadataFormat != other.Cache.MetadataFormat)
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
    // A type not handled above logs and returns 0, so such a segment never equals even itself.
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
    // Legs are compared in order, so the same legs listed in another order make the segments
    // differ.
    if (Instances.size() != other.Instances.size())
        return 0;
    for (size_t i = 0; i < Instances.size(); ++i) {
        if (Instances[i].Name != other.Instances[i].Name || Instances[i].StartExtent != other.Instances[i].StartExtent)
            return 0;
    }
    return 1;
}

// Everything is written at log level 6. The raid types reach the default branch; an unknown type
// prints only its name and legs.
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
            // raid1 has no log key, so its zeroed Log is not printed.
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
    // Legs with an InstanceType of none print nothing.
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
