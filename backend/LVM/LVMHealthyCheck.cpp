// Comparing two metadata copies of what may be one volume group, and marking what differs.
#include "LVMConfiguration.h"
#include "LVMModelLog.h"
#include "Log.h"

namespace LVM_META {

namespace {

// Adds both configurations to a's group Conflicts, b's first and then a's own, so b's group gets
// no entry from this call.
void LinkConfigurations(_LVM_CONFIGURATION* a, _LVM_CONFIGURATION* b)
{
    a->VolumeGroup.AddConflict(b, &b->VolumeGroup);
    a->VolumeGroup.AddConflict(a, &a->VolumeGroup);
}

// Adds the second, then the first, to the first's Conflicts.
void LinkPair(_PROBLEM_LIST* first, _PROBLEM_LIST* second)
{
    first->AddConflict(second, second);
    first->AddConflict(first, first);
}

// Compares at most the first 124 characters, so two names that agree that far count as equal.
bool NameDiffers(const CHAR16* a, const CHAR16* b) { return CString16::Compare(a, b, 124) != 0; }

// Only a's Type picks which union fields are read from both segments, and b's Type is not compared
// here. A RAID1 segment compares count and region but no log name, unlike a mirror.
bool TypeFieldsDiffer(const _LVM_SEGMENT& a, const _LVM_SEGMENT& b)
{
    switch (a.Type) {
    case SEG_STRIPED:
        return a.Stripe.DeviceCount != b.Stripe.DeviceCount || a.Stripe.SectorsPerStripe != b.Stripe.SectorsPerStripe;
    case SEG_MIRROR:
        return a.Mirror.DeviceCount != b.Mirror.DeviceCount || a.Mirror.RegionSectors != b.Mirror.RegionSectors ||
               NameDiffers(a.Mirror.Log, b.Mirror.Log);
    case SEG_RAID1:
        return a.Mirror.DeviceCount != b.Mirror.DeviceCount || a.Mirror.RegionSectors != b.Mirror.RegionSectors;
    case SEG_SNAPSHOT:
        return NameDiffers(a.Snapshot.SourceVolume, b.Snapshot.SourceVolume) ||
               NameDiffers(a.Snapshot.TargetVolume, b.Snapshot.TargetVolume);
    case SEG_CACHE_POOL:
        return a.CachePool.SectorsPerChunk != b.CachePool.SectorsPerChunk ||
               NameDiffers(a.CachePool.Data, b.CachePool.Data) ||
               NameDiffers(a.CachePool.MetaData, b.CachePool.MetaData) ||
               NameDiffers(a.CachePool.Mode, b.CachePool.Mode) || NameDiffers(a.CachePool.Policy, b.CachePool.Policy);
    case SEG_CACHE:
        return NameDiffers(a.Cache.OriginalVolume, b.Cache.OriginalVolume) ||
               NameDiffers(a.Cache.CacheVolume, b.Cache.CacheVolume);
    case SEG_THIN:
        return a.Thin.TransactionID != b.Thin.TransactionID || a.Thin.DeviceID != b.Thin.DeviceID ||
               NameDiffers(a.Thin.Pool, b.Thin.Pool);
    case SEG_THIN_POOL:
        return a.ThinPool.TransactionID != b.ThinPool.TransactionID ||
               a.ThinPool.SectorsPerChunk != b.ThinPool.SectorsPerChunk ||
               a.ThinPool.ZeroNewBlock != b.ThinPool.ZeroNewBlock ||
               NameDiffers(a.ThinPool.MetaData, b.ThinPool.MetaData) || NameDiffers(a.ThinPool.Pool, b.ThinPool.Pool) ||
               NameDiffers(a.ThinPool.Discards, b.ThinPool.Discards);
    // The RAID10 to RAID6_NC range shares the Raid fields. Any other type is logged as unhandled
    // and counts as equal.
    default:
        if (a.Type >= SEG_RAID10 && a.Type <= SEG_RAID6_NC)
            return a.Raid.DeviceCount != b.Raid.DeviceCount || a.Raid.SectorsPerStripe != b.Raid.SectorsPerStripe ||
                   a.Raid.RegionSectors != b.Raid.RegionSectors;
        LogUnhandled("LVMImp", 1243);
        return false;
    }
}

// Step 6: the segments of a pair of logical volumes, at most as many as both hold.
void CompareSegments(_LVM_LOGICAL_VOLUME* first, _LVM_LOGICAL_VOLUME* second)
{
    // Pairs are capped by SegmentCount and by both vectors' sizes. For example, SegmentCount 3,
    // two segments in first and four in second gives two pairs; unpaired segments are never looked
    // at.
    size_t count = first->SegmentCount;
    if (count > first->Segments.size())
        count = first->Segments.size();
    if (count > second->Segments.size())
        count = second->Segments.size();
    for (size_t i = 0; i < count; ++i) {
        _LVM_SEGMENT& a = first->Segments[i];
        _LVM_SEGMENT& b = second->Segments[i];
        // Each segment that differs gets bit 0x01, and the two are linked as conflicts of a.
        if (a.StartExtent != b.StartExtent || a.ExtentCount != b.ExtentCount) {
            a.ProblemFlags |= 0x01;
            b.ProblemFlags |= 0x01;
            LinkPair(&a, &b);
        }
        if (TypeFieldsDiffer(a, b)) {
            a.ProblemFlags |= 0x01;
            b.ProblemFlags |= 0x01;
            LinkPair(&a, &b);
        }
        // Legs are paired by index up to the shorter list. RAID legs compare names only; mirror
        // and stripe legs also compare each leg's start extent, and a difference sets bit 0x02.
        if (a.InstanceType == INSTANCE_MIRRORS || a.InstanceType == INSTANCE_STRIPES ||
            a.InstanceType == INSTANCE_RAIDS) {
            size_t legs = a.Instances.size() < b.Instances.size() ? a.Instances.size() : b.Instances.size();
            for (size_t k = 0; k < legs; ++k) {
                bool differ = a.Instances[k].Name != b.Instances[k].Name;
                if (a.InstanceType != INSTANCE_RAIDS && a.Instances[k].StartExtent != b.Instances[k].StartExtent)
                    differ = true;
                if (differ) {
                    a.ProblemFlags |= 0x02;
                    b.ProblemFlags |= 0x02;
                    LinkPair(&a, &b);
                }
            }
        }
        // The test reads a's accumulated ProblemFlags, including bits set before this call. Any
        // such bit marks both logical volumes with 0x40.
        if (a.ProblemFlags != 0) {
            first->HealthyStatus |= 0x40;
            second->HealthyStatus |= 0x40;
            LinkPair(first, second);
        }
    }
}

// Steps 4 and 5: two record lists paired by position, the first of a pair from the shorter list
// (B's when both are as long). compare marks a pair; a first record then carrying a problem bit,
// and every record of the longer list beyond the pairs (bit 0x10), mark both groups with bit.
template <typename T, typename COMPARE>
void ComparePaired(_LVM_CONFIGURATION* self, _LVM_CONFIGURATION* other, std::vector<T*>& mine, std::vector<T*>& theirs,
                   UINT32 bit, COMPARE compare)
{
    _LVM_VOLUME_GROUP& a = self->VolumeGroup;
    _LVM_VOLUME_GROUP& b = other->VolumeGroup;
    // On equal sizes the other's list counts as the shorter, so its record is the first of each
    // pair. For example, mine holds 3 and theirs 2: pairs are (theirs[0], mine[0]) and (theirs[1],
    // mine[1]), and mine[2] gets 0x10.
    bool theirsShorter = theirs.size() <= mine.size();
    std::vector<T*>& shorter = theirsShorter ? theirs : mine;
    std::vector<T*>& longer = theirsShorter ? mine : theirs;
    for (size_t i = 0; i < shorter.size(); ++i) {
        compare(shorter[i], longer[i]);
        // Any bit but the lowest in the shorter list's record marks both groups, even a bit it
        // held before this comparison.
        if (shorter[i]->HealthyStatus & ~1u) {
            a.HealthyStatus |= bit;
            b.HealthyStatus |= bit;
            LinkConfigurations(self, other);
        }
    }
    // Records without a partner are marked 0x10 themselves and mark both groups with bit.
    for (size_t i = shorter.size(); i < longer.size(); ++i) {
        longer[i]->HealthyStatus |= 0x10;
        a.HealthyStatus |= bit;
        b.HealthyStatus |= bit;
        LinkConfigurations(self, other);
    }
}

}  // namespace

// Returns 0xFFFFFFFF when other is null or when name and id both differ, so a match of either one
// is enough to compare. Otherwise it returns the group check's 0 or 1.
UINT32 _LVM_CONFIGURATION::HealthyCheck(_LVM_CONFIGURATION* other)
{
    if (other == nullptr)
        return 0xFFFFFFFF;
    _LVM_VOLUME_GROUP& a = VolumeGroup;
    _LVM_VOLUME_GROUP& b = other->VolumeGroup;
    if (a.Name != b.Name && a.ID != b.ID)
        return 0xFFFFFFFF;
    // A difference in these header fields marks only this group with 0x10, not the other's.
    if (Contents != other->Contents || CreateTime != other->CreateTime || Version != other->Version ||
        CreatorSystemID != other->CreatorSystemID || Creator != other->Creator) {
        a.HealthyStatus |= 0x10;
        LinkConfigurations(this, other);
    }
    return a.HealthyCheck(this, other);
}

UINT32 _LVM_VOLUME_GROUP::HealthyCheck(_LVM_CONFIGURATION* self, _LVM_CONFIGURATION* other)
{
    _LVM_VOLUME_GROUP& b = other->VolumeGroup;
    if (SettingMask != b.SettingMask || HealthyStatus != b.HealthyStatus || SectorsPerExtent != b.SectorsPerExtent ||
        SequenceNo != b.SequenceNo || MetaCopyCount != b.MetaCopyCount || Status != b.Status || Flags != b.Flags ||
        MaxLogicalVolumeCount != b.MaxLogicalVolumeCount || MaxPhysicalVolumeCount != b.MaxPhysicalVolumeCount ||
        Profile != b.Profile) {
        HealthyStatus |= 0x10;
        b.HealthyStatus |= 0x10;
        LinkConfigurations(self, other);
    }

    // Members are compared with bit 0x04 for the groups. Status is compared with
    // PV_STATUS_IGNORED_METADATA masked off, so copies that differ only in that bit count as
    // equal. Field differences set 0x02 and an id difference sets 0x08 on both members, with no
    // conflict link between them.
    ComparePaired(self, other, PhysicalVolumes, b.PhysicalVolumes, 0x04,
                  [](_LVM_PHYSICAL_VOLUME* first, _LVM_PHYSICAL_VOLUME* second) {
                      if (first->SectorCountInDesc != second->SectorCountInDesc ||
                          (first->Status & ~PV_STATUS_IGNORED_METADATA) !=
                              (second->Status & ~PV_STATUS_IGNORED_METADATA) ||
                          first->Flags != second->Flags || first->StartPESector != second->StartPESector ||
                          first->ExtentsInDataSection != second->ExtentsInDataSection) {
                          first->HealthyStatus |= 0x02;
                          second->HealthyStatus |= 0x02;
                      }
                      if (first->ID != second->ID) {
                          first->HealthyStatus |= 0x08;
                          second->HealthyStatus |= 0x08;
                      }
                  });
    // Logical volumes are compared only when both groups hold some, so an empty list against a
    // non-empty one marks nothing here.
    if (!LogicalVolumes.empty() && !b.LogicalVolumes.empty()) {
        ComparePaired(self, other, LogicalVolumes, b.LogicalVolumes, 0x08,
                      [](_LVM_LOGICAL_VOLUME* first, _LVM_LOGICAL_VOLUME* second) {
                          if (first->ID != second->ID) {
                              first->HealthyStatus |= 0x02;
                              second->HealthyStatus |= 0x02;
                              LinkPair(first, second);
                          }
                          if (first->Name != second->Name) {
                              first->HealthyStatus |= 0x04;
                              second->HealthyStatus |= 0x04;
                              LinkPair(first, second);
                          }
                          // Segments are compared only when these fields agree, SegmentCount among
                          // them, so CompareSegments pairs lists of one declared length.
                          if (first->Status != second->Status || first->Flags != second->Flags ||
                              first->Creator != second->Creator || first->CreateTime != second->CreateTime ||
                              first->SegmentCount != second->SegmentCount) {
                              first->HealthyStatus |= 0x08;
                              second->HealthyStatus |= 0x08;
                              LinkPair(first, second);
                          } else {
                              CompareSegments(first, second);
                          }
                      });
    }
    // The result is 1 when this group's HealthyStatus holds any bit, including bits set before the
    // call. The other group's status is not consulted.
    return HealthyStatus != 0 ? 1 : 0;
}

}  // namespace LVM_META
