// Readiness of logical volumes: resolving each volume's segments against the group's physical
// and logical volumes, linking what uses what, and undoing it.
//
// Metadata is outside input: a volume that names itself, or a loop of sub-volumes, must not
// recurse without end. A volume being resolved is marked; meeting the mark again is a cycle and
// makes the volume unusable. The nesting is capped as well.
#include "LVMConfiguration.h"
#include "LVMLogicalVolume.h"
#include "LVMManagerFilters.h"
#include "LVMModelLog.h"
#include "LVMSegment.h"
#include "LVMVolumeGroup.h"

namespace LVM_META {

namespace {

// Real stacks (cache over raid over striped images) are a handful of levels deep.
const int kMaxNesting = 64;
// Depth of nested Active calls on the current thread. Each guard adds one when built and removes
// one when destroyed, so the count comes back to its earlier value on every return path, early
// returns included.
thread_local int t_Nesting = 0;

// Refused is decided before the increment. With kMaxNesting 64, the guards at depths 0 to 63 are
// allowed and the 65th nested one is refused. A refused guard still counts up and down, so the
// total stays balanced.
struct _NESTING_GUARD {
    bool Refused;
    _NESTING_GUARD() : Refused(t_Nesting >= kMaxNesting) { ++t_Nesting; }
    ~_NESTING_GUARD() { --t_Nesting; }
};

// Source lines named by the unhandled-section records of this file.
enum {
    // Each value tags one failure path below when passed to LogModelUnhandled; nothing in this
    // file reads them back.
    kLineCycle = 5010,
    kLineLegMissing = 5020,
    kLineRaidLegMissing = 5030,
    kLineSubVolumeMissing = 5040,
    kLineUnknownType = 5050,
    kLineDeactiveLink = 5060,
    kLineSegmentUnlink = 5070,
    kLineSubDeactive = 5080,
};

// Every Active and Deactive below passes this same opaque pointer down unchanged; the cast does no
// check of its own.
_LVM_VOLUME_GROUP* Group(void* group) { return static_cast<_LVM_VOLUME_GROUP*>(group); }

CString16 NameOf(const CHAR16* name) { return CString16(name); }

// Unlike IsRaidType in the segment reader, this also counts SEG_RAID1, whose legs name logical
// images. The range test depends on the enumerators from SEG_RAID10 to SEG_RAID6_NC lying next to
// each other.
bool IsRaidLike(UINT16 type) { return type == SEG_RAID1 || (type >= SEG_RAID10 && type <= SEG_RAID6_NC); }

}  // namespace

// Bit 0 of HealthyStatus holds a past success, so a repeated call returns 1 at once without
// linking again. A volume with no segments counts as usable. Otherwise every segment is linked and
// resolved, and any failing one makes the answer 0. The loop still continues, so later segments
// get linked too.
int _LVM_LOGICAL_VOLUME::Active(void* group)
{
    if (HealthyStatus & 1)
        return 1;
    if (Segments.empty()) {
        HealthyStatus |= 1;
        return 1;
    }
    // The guard is built before the cycle test so that its destructor also runs on the refusing
    // return.
    _NESTING_GUARD nesting;
    // The mark means this volume is already on the current call chain. For example, if volume A
    // lists A as a mirror leg, the nested A->Active meets the mark and returns 0, which makes that
    // leg, and then A, unusable.
    if (m_Resolving || nesting.Refused) {
        // The volume is built on itself: never usable.
        LogModelUnhandled(kLineCycle);
        return 0;
    }
    m_Resolving = 1;
    int result = 1;
    for (size_t i = 0; i < Segments.size(); ++i) {
        _LVM_SEGMENT& segment = Segments[i];
        // Only the first segment's mirror log is looked up, and a log that is not found is not an
        // error here. At i == 0 result still holds 1, so assigning the log's answer loses nothing.
        if (i == 0 && segment.Type == SEG_MIRROR) {
            _LVM_LOGICAL_VOLUME* log = FindLogicalVolume(Group(group), NameOf(segment.Mirror.Log));
            if (log != nullptr) {
                Link(log);
                result = log->Active(group);
            }
        }
        // The segment is linked even when it turns out unusable. Deactive later expects to find
        // this link and erase it from both sides.
        Link(&segment);
        if (segment.Active(group) == 0)
            result = 0;
    }
    m_Resolving = 0;
    // Only success is recorded. A failure leaves bit 0 clear, so the next call walks every segment
    // again.
    if (result != 0)
        HealthyStatus |= 1;
    return result;
}

// Returns 1 and sets Accessable when the segment can be used. On failure it returns 0 and leaves
// Accessable as it was.
int _LVM_SEGMENT::Active(void* group)
{
    int result = 1;
    // A type outside the range from SEG_STRIPED to SEG_THIN_POOL is logged and counted usable, so
    // an unreadable type never makes its volume unusable.
    if (Type < SEG_STRIPED || Type > SEG_THIN_POOL) {
        CString16 line;
        line.Format(u"Unknown Type %XH.\r\n", static_cast<UINT32>(Type));
        LogInfo(0, line);
        LogModelUnhandled(kLineUnknownType);
        Accessable = 1;
        return 1;
    }
    switch (Type) {
    case SEG_STRIPED:
    case SEG_MIRROR:
        // Every leg is tried even after one fails, so each leg gets its own link and its own
        // Accessable value.
        for (_SEG_INSTANCE& leg : Instances) {
            int answer = (Type == SEG_STRIPED) ? ActiveInstance(group, &leg) : ActiveMirrorInstance(group, &leg);
            if (answer == 0)
                result = 0;
        }
        break;
    case SEG_SNAPSHOT:
        result = ActiveSnapshot(group);
        break;
    case SEG_CACHE_POOL:
        result = ActiveCachePool(group);
        break;
    case SEG_CACHE:
        result = ActiveCache(group);
        break;
    case SEG_THIN:
        result = ActiveThin(group);
        break;
    case SEG_THIN_POOL:
        result = ActiveThinPool(group);
        break;
    // Types in range that are neither listed nor raid-like keep result 1. A missing raid image
    // returns 0 at once, skipping the remaining legs and leaving Accessable unset.
    default:
        if (IsRaidLike(Type)) {
            for (_SEG_INSTANCE& leg : Instances) {
                _LVM_LOGICAL_VOLUME* image = FindLogicalVolume(Group(group), leg.Name);
                if (image == nullptr) {
                    LogModelUnhandled(kLineRaidLegMissing);
                    return 0;
                }
                Link(image);
                if (image->Active(group) != 0)
                    leg.Accessable = 1;
                else
                    result = 0;
            }
        }
        break;
    }
    if (result == 0)
        return 0;
    Accessable = 1;
    return result;
}

// A striped leg names a physical volume. Its readiness is that volume's HealthyStatus bit 0, taken
// as it stands, with no recursion.
int _LVM_SEGMENT::ActiveInstance(void* group, _SEG_INSTANCE* leg)
{
    _LVM_PHYSICAL_VOLUME* volume = FindPhysicalVolume(Group(group), leg->Name);
    if (volume == nullptr) {
        LogModelUnhandled(kLineLegMissing);
        return 0;
    }
    Link(volume);
    // The leg value is always 0 or 1, and it is also the return value.
    leg->Accessable = static_cast<UINT8>(volume->HealthyStatus & 1);
    return leg->Accessable;
}

// A mirror leg names a logical volume, so this recurses through Active and is bounded by the cycle
// mark and the nesting cap.
int _LVM_SEGMENT::ActiveMirrorInstance(void* group, _SEG_INSTANCE* leg)
{
    _LVM_LOGICAL_VOLUME* volume = FindLogicalVolume(Group(group), leg->Name);
    if (volume == nullptr) {
        LogModelUnhandled(kLineLegMissing);
        return 0;
    }
    Link(volume);
    leg->Accessable = volume->Active(group) != 0 ? 1 : 0;
    return leg->Accessable;
}

namespace {

// The sub-volume rule: a missing first volume keeps the segment usable, a present one decides;
// a second volume can only take usability away.
int ActiveSubVolumes(_LVM_SEGMENT& segment, void* group, const CHAR16* first, const CHAR16* second)
{
    int result;
    _LVM_LOGICAL_VOLUME* volume = FindLogicalVolume(Group(group), NameOf(first));
    if (volume != nullptr) {
        segment.Link(volume);
        // For example, a cache segment whose cache pool cannot be found still counts usable; its
        // origin, checked second, can then only take that away.
        result = volume->Active(group) != 0 ? 1 : 0;
    } else {
        LogModelUnhandled(kLineSubVolumeMissing);
        result = 1;
    }
    // Thin segments pass no second name, so only the pool decides.
    if (second == nullptr)
        return result;
    volume = FindLogicalVolume(Group(group), NameOf(second));
    if (volume != nullptr) {
        segment.Link(volume);
        if (volume->Active(group) == 0)
            result = 0;
    } else {
        LogModelUnhandled(kLineSubVolumeMissing);
    }
    return result;
}

}  // namespace

// The cache pool volume decides and the origin can only lower the answer.
int _LVM_SEGMENT::ActiveCache(void* group)
{
    return ActiveSubVolumes(*this, group, Cache.CacheVolume, Cache.OriginalVolume);
}

int _LVM_SEGMENT::ActiveCachePool(void* group)
{
    return ActiveSubVolumes(*this, group, CachePool.Data, CachePool.MetaData);
}

int _LVM_SEGMENT::ActiveThinPool(void* group)
{
    return ActiveSubVolumes(*this, group, ThinPool.Pool, ThinPool.MetaData);
}

// The origin decides and the cow store can only lower the answer.
int _LVM_SEGMENT::ActiveSnapshot(void* group)
{
    return ActiveSubVolumes(*this, group, Snapshot.SourceVolume, Snapshot.TargetVolume);
}

int _LVM_SEGMENT::ActiveThin(void* group) { return ActiveSubVolumes(*this, group, Thin.Pool, nullptr); }

// Undoes Active. It drops this volume's link to each segment and the segment's back link, then
// releases the segment, and stops at the first failure. Bit 0 of HealthyStatus is cleared even on
// failure.
int _LVM_LOGICAL_VOLUME::Deactive(void* group)
{
    // Already being released further up: the walk that holds the mark finishes it.
    if (m_Releasing)
        return 1;
    m_Releasing = 1;
    int answer = 1;
    for (size_t i = 0; i < Segments.size() && answer == 1; ++i) {
        _LVM_SEGMENT& segment = Segments[i];
        if (i == 0 && segment.Type == SEG_MIRROR) {
            _LVM_LOGICAL_VOLUME* log = FindLogicalVolume(Group(group), NameOf(segment.Mirror.Log));
            if (log != nullptr) {
                // Both erasures run before the test, so one side of the log link is already gone
                // when the other side is missing. They remove the two entries that Link(log) is
                // expected to add.
                bool a = EraseFirst<_PROBLEM_LIST*>(Depends, log);
                bool b = EraseFirst<_PROBLEM_LIST*>(log->Dependants, this);
                if (!a || !b || log->Deactive(group) == 0) {
                    LogModelUnhandled(kLineDeactiveLink);
                    answer = 0;
                    break;
                }
            }
        }
        // Empty lists are accepted. A volume that was never linked, or whose links are already
        // gone, releases its segments without error.
        if (!Depends.empty() && !EraseFirst<_PROBLEM_LIST*>(Depends, &segment)) {
            LogModelUnhandled(kLineDeactiveLink);
            answer = 0;
            break;
        }
        if (!segment.Dependants.empty() && !EraseFirst<_PROBLEM_LIST*>(segment.Dependants, this)) {
            LogModelUnhandled(kLineDeactiveLink);
            answer = 0;
            break;
        }
        if (segment.Deactive(group) == 0) {
            LogModelUnhandled(kLineDeactiveLink);
            answer = 0;
            break;
        }
    }
    // Clearing the bit forces the next Active to resolve everything again rather than return the
    // stored success.
    HealthyStatus &= ~1u;
    m_Releasing = 0;
    return answer;
}

// Pops links from the front until Depends is empty, unlinking both sides before releasing a
// logical volume in turn. It returns 1 in every case; a nested failure is only logged.
int _LVM_SEGMENT::Deactive(void* group)
{
    if (Type < SEG_STRIPED || Type > SEG_THIN_POOL) {
        LogModelUnhandled(kLineUnknownType);
        Accessable = 0;
        return 1;
    }
    while (!Depends.empty()) {
        _PROBLEM_LIST* entry = Depends.front();
        bool a = EraseFirst<_PROBLEM_LIST*>(entry->Dependants, this);
        bool b = EraseFirst<_PROBLEM_LIST*>(Depends, entry);
        // A link found on only one side stops the loop with the rest of Depends kept. Returning 1
        // still lets the caller's release go on.
        if (!a || !b) {
            LogModelUnhandled(kLineSegmentUnlink);
            Accessable = 0;
            return 1;
        }
        // Only logical volumes are released in turn; physical volumes are only unlinked.
        if (entry->ObjectType == OBJECT_LOGICAL_VOLUME) {
            // The entry is already off both lists here, so a re-entrant release of this segment
            // will not visit it again.
            if (static_cast<_LVM_LOGICAL_VOLUME*>(entry)->Deactive(group) == 0)
                LogModelUnhandled(kLineSubDeactive);
        }
    }
    Accessable = 0;
    return 1;
}

// Returns 0 only for null arguments; otherwise it returns the readiness of the new segments.
int _LVM_LOGICAL_VOLUME::Update(void* configuration, void*, _LVM_LOGICAL_VOLUME* record)
{
    if (configuration == nullptr || record == nullptr)
        return 0;
    _LVM_CONFIGURATION* owner = static_cast<_LVM_CONFIGURATION*>(configuration);
    // Copying HealthyStatus from record and then calling Deactive clears bit 0, so the Active
    // below resolves the new segments instead of returning the stored 1.
    ID = record->ID;
    HealthyStatus = record->HealthyStatus;
    CreateTime = record->CreateTime;
    AllocationPolicy = record->AllocationPolicy;
    Creator = record->Creator;
    Major = record->Major;
    Minor = record->Minor;
    Flags = record->Flags;
    Profile = record->Profile;
    Persistent = record->Persistent;
    SegmentCount = record->SegmentCount;
    ReadAheadSectors = record->ReadAheadSectors;
    Status = record->Status;
    ExtentCount = record->ExtentCount;
    SettingMask = record->SettingMask;
    Tags = record->Tags;
    // This must run before Segments is replaced, because it walks the old segments' links.
    Deactive(&owner->VolumeGroup);
    // The old segments drop any link a failed release left behind as they go.
    Segments = record->Segments;
    return Active(&owner->VolumeGroup);
}

}  // namespace LVM_META
