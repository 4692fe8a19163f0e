// Checks of volume-group and logical-volume change requests: values out of range or unfit for the
// volume's type refuse the request; changes that change nothing leave the command's mask.
#include "FileSystemManager/FixedText.h"
#include "LVMManager.h"
#include "LVMSegment.h"
#include "LVMVolumeGroup.h"
#include "Launcher/ToolPreflight.h"
#include "Log.h"

using namespace LVM_META;

namespace {

void LogText(const CHAR16* tag, const CString16& text) { LogWrite(tag, 0, &text); }

constexpr UINT32 kLVBitsWithoutChange = 0x8 | 0x80;

// Wraps a tag in double quotes, the form in which group and volume tags are stored and compared,
// so abc becomes "abc".
CString16 Quoted(const CString16& tag)
{
    CString16 text(u"\"");
    text += tag;
    text += u"\"";
    return text;
}

// A linear scan for an exact match through CString16::Compare; the caller passes the tag already
// in its stored, quoted form.
bool HasTag(const std::vector<CString16>& tags, const CString16& tag)
{
    for (const CString16& stored : tags) {
        if (stored.Compare(tag) == 0)
            return true;
    }
    return false;
}

// Splits the add list; every tag must be new (compared in the stored, quoted form). Appended bare.
bool AddTagList(std::vector<CHAR16>& list, const std::vector<CString16>& current, std::vector<CString16>& out)
{
    // HandleTags overwrites the commas in the request's list with zeros, so the list is changed in
    // place; an empty list refuses the whole request.
    std::vector<CString16> tags;
    CLVMManagerRAW::HandleTags(tags, list);
    if (tags.empty())
        return false;
    for (const CString16& tag : tags) {
        if (HasTag(current, Quoted(tag)))
            return false;
        out.push_back(tag);
    }
    return true;
}

// Splits the remove list; every tag must be carried. Appended quoted, as stored.
bool RemoveTagList(std::vector<CHAR16>& list, const std::vector<CString16>& current, std::vector<CString16>& out)
{
    // Each tag is quoted once and that quoted text is both searched for and appended, so the
    // remove command carries the exact stored spelling.
    std::vector<CString16> tags;
    CLVMManagerRAW::HandleTags(tags, list);
    if (tags.empty())
        return false;
    for (const CString16& tag : tags) {
        CString16 quoted = Quoted(tag);
        if (!HasTag(current, quoted))
            return false;
        out.push_back(quoted);
    }
    return true;
}

// Prefers the byte count and falls back to sectors of 512 bytes, so 8192 sectors give 4194304
// bytes; with both zero the result is 0, which a resize refuses.
UINT64 ExtentBytes(const _LVM_VOLUME_GROUP& group)
{
    return group.BytesPerExtent ? group.BytesPerExtent : group.SectorsPerExtent * 512;
}

// The id arrives by value, so the zero at index 38 ends only this copy's text and leaves the
// caller's id as it was; null entries in the group's list are skipped.
_LVM_PHYSICAL_VOLUME* Member(const _LVM_VOLUME_GROUP& group, _LVM_ID id)
{
    id.Chars[38] = 0;
    for (_LVM_PHYSICAL_VOLUME* volume : group.PhysicalVolumes) {
        if (volume && volume->IDText == static_cast<const CHAR16*>(id.Chars))
            return volume;
    }
    return nullptr;
}

// A plain linear search, used to test a segment type against a short list of types.
bool OneOf(UINT16 type, std::initializer_list<UINT16> types)
{
    for (UINT16 each : types) {
        if (each == type)
            return true;
    }
    return false;
}

// A raid10 or parity volume changes size by a row of extents over its data stripes: a size between
// two rows is refused, and the page is told the step (lvm2 itself would round it up).
bool FitsStripes(const _LVM_VOLUME_GROUP& group, const _LVM_LOGICAL_VOLUME& volume, UINT16 type, UINT16 devices,
                 UINT64 extent, UINT64 wanted)
{
    // Raid6 is the default, with two devices' worth of parity; raid10 counts half its devices as
    // data stripes, and types up to SEG_RAID4 count one parity device. For raid5 over 4 devices
    // with 4 MiB extents the step is 12 MiB: 24 MiB passes and 20 MiB is refused.
    const CHAR16* kind = u"raid6";
    UINT64 step = devices > 2 ? UINT64(devices - 2) * extent : 0;
    if (type == SEG_RAID10) {
        kind = u"raid10";
        step = UINT64(devices) * extent / 2;
    } else if (type <= SEG_RAID4) {
        kind = type == SEG_RAID4 ? u"raid4" : u"raid5";
        step = devices > 1 ? UINT64(devices - 1) * extent : 0;
    }
    // A step of 0 comes from too few devices for the type, such as a raid6 over 2 devices; it
    // cannot divide anything, so it always leads to the refusal below.
    if (step != 0 && wanted % step == 0)
        return true;
    CString16 reason;
    if (step == 0)
        reason.Format(u"Logical volume %s/%s (%s over %u devices) has no data stripe by its metadata: it is not "
                      u"resized. Nothing is run.",
                      static_cast<const CHAR16*>(group.Name), static_cast<const CHAR16*>(volume.Name), kind,
                      static_cast<unsigned>(devices));
    else
        reason.Format(u"Logical volume %s/%s (%s over %u devices) takes sizes in steps of %llu bytes, a row of "
                      u"extents over its data stripes: %llu bytes is not one. Nothing is run.",
                      static_cast<const CHAR16*>(group.Name), static_cast<const CHAR16*>(volume.Name), kind,
                      static_cast<unsigned>(devices), static_cast<unsigned long long>(step),
                      static_cast<unsigned long long>(wanted));
    // The reason is handed to ToolPreflight::Refuse before false is returned, and the caller then
    // returns 0 with no further message.
    ToolPreflight::Refuse(reason);
    return false;
}

}  // namespace

// Splits a zero-ended, comma-separated list in place. It stops at the first zero or at an empty
// tag, so "a,,b" yields only a, a leading comma yields nothing, and a trailing comma adds nothing.
void CLVMManagerRAW::HandleTags(std::vector<CString16>& tags, std::vector<CHAR16>& list)
{
    const size_t size = list.size();
    size_t position = 0;
    while (position < size && list[position] != 0) {
        size_t end = position;
        while (end < size && list[end] != 0 && list[end] != u',')
            ++end;
        if (end < size && list[end] == u',')
            list[end] = 0;
        if (end == position)
            break;
        // The string is built from the span between position and end, whose comma has just been
        // overwritten with a zero.
        tags.push_back(
            CString16(static_cast<int>(end - position) + 1, list.data() + position, static_cast<int>(end - position)));
        position = end + 1;
    }
}

// Returns 1 when the request may go on and 0 to refuse it; a refusal can leave the command partly
// filled. The command's mask starts as the request's mask, and bits whose value equals the group's
// current one are cleared.
int CLVMManagerRAW::CheckModifyVolumeGroupParameter(_LVM_CONFIGURATION* configuration, _MODIFY_VG* request,
                                                    _CMD_MODIFY_VG* command)
{
    if (!configuration || !request || !command)
        return 0;
    const _LVM_VOLUME_GROUP& group = configuration->VolumeGroup;
    const UINT32 mask = request->Mask;
    command->Mask = mask;
    command->Configuration = configuration;
    if (mask & MODIFY_VG_ALLOCATION) {
        if (request->AllocationPolicy > 5)
            return 0;
        // Equality is tested before the zero test, so a request for 0 on a group whose policy is
        // already 0 passes as no change instead of being refused.
        if (request->AllocationPolicy == group.AllocationPolicy)
            command->Mask &= ~MODIFY_VG_ALLOCATION;
        else if (request->AllocationPolicy == 0)
            return 0;  // a group has nothing to inherit from: no option asks for it
        else
            command->AllocationPolicy = request->AllocationPolicy;
    }
    if (mask & MODIFY_VG_MAX_PVS) {
        if (request->MaxPhysicalVolumeCount == group.MaxPhysicalVolumeCount)
            command->Mask &= ~MODIFY_VG_MAX_PVS;
        else
            command->MaxPhysicalVolumeCount = request->MaxPhysicalVolumeCount;
    }
    if (mask & MODIFY_VG_MAX_LVS) {
        if (request->MaxLogicalVolumeCount == group.MaxLogicalVolumeCount)
            command->Mask &= ~MODIFY_VG_MAX_LVS;
        else
            command->MaxLogicalVolumeCount = request->MaxLogicalVolumeCount;
    }
    if ((mask & MODIFY_VG_ADD_TAGS) && !AddTagList(request->AddTags, group.Tags, command->AddTags))
        return 0;
    if ((mask & MODIFY_VG_REMOVE_TAGS) && !RemoveTagList(request->RemoveTags, group.Tags, command->RemoveTags))
        return 0;
    // Refresh, monitor and poll are actions rather than stored values, so they are copied without
    // any comparison and their bits stay set.
    if (mask & MODIFY_VG_REFRESH)
        command->Refresh = request->Refresh;
    if (mask & MODIFY_VG_MONITOR)
        command->Monitor = request->Monitor;
    if (mask & MODIFY_VG_POLL)
        command->Poll = request->Poll;
    if (mask & MODIFY_VG_METADATA_COPIES) {
        if (request->MetaDataCopies == group.MetaCopyCount)
            command->Mask &= ~MODIFY_VG_METADATA_COPIES;
        else
            command->MetaDataCopies = request->MetaDataCopies;
    }
    if (mask & MODIFY_VG_EXTENT_SIZE) {
        const UINT32 bytes = request->ExtentBytes;
        // The size must be a power of two of at least 1024: 4096 passes, while 3072 fails because
        // 3072 & 3071 is 2048, and 0 fails the lower bound.
        if (bytes < 1024 || (bytes & (bytes - 1)) != 0)
            return 0;
        if (bytes == ExtentBytes(group))
            command->Mask &= ~MODIFY_VG_EXTENT_SIZE;
        else
            command->ExtentBytes = bytes;
    }
    if (mask & MODIFY_VG_RESIZEABLE)
        command->Resizeable = request->Resizeable;
    if (mask & MODIFY_VG_SYSTEM_ID) {
        // The text must end inside its vector.
        std::vector<CHAR16>& text = request->SystemID;
        // The request's vector is extended with a zero when it holds none, so that data() can be
        // read as ended text in the comparison below.
        size_t length = 0;
        while (length < text.size() && text[length] != 0)
            ++length;
        if (length == text.size())
            text.push_back(0);
        // Another system identifier would make lvm2 treat the group as foreign and refuse every later
        // change of it from this machine: the change is not offered, only "no change" passes.
        if (group.SystemID != static_cast<const CHAR16*>(text.data()))
            return 0;
        command->Mask &= ~MODIFY_VG_SYSTEM_ID;
    }
    return 1;
}

// Type and device count come from the first segment only; a volume without segments gets type 0.
// Returns 1 to go on and 0 to refuse, and clears the mask bits of values that already match the
// volume.
int CLVMManagerRAW::CheckModifyLogicalVolumeParameter(_LVM_CONFIGURATION* configuration, _LVM_LOGICAL_VOLUME* volume,
                                                      _MODIFY_LV* request, _CMD_MODIFY_LV* command)
{
    if (!configuration || !volume || !request || !command)
        return 0;
    const _LVM_VOLUME_GROUP& group = configuration->VolumeGroup;
    const _LVM_SEGMENT* first = volume->Segments.empty() ? nullptr : &volume->Segments[0];
    const UINT16 type = first ? first->Type : 0;
    const UINT16 devices = first ? first->GetDeviceCount() : 0;
    const UINT64 extent = ExtentBytes(group);
    const UINT32 mask = request->Mask;
    command->Mask = mask;
    command->Configuration = configuration;
    command->Volume = volume;
    const std::initializer_list<UINT16> kNoRaid = {SEG_STRIPED, SEG_SNAPSHOT, SEG_CACHE_POOL,
                                                   SEG_CACHE,   SEG_THIN,     SEG_THIN_POOL};
    // Bits that name no change a tool could make: refused, never dropped in silence.
    if (mask & kLVBitsWithoutChange)
        return 0;

    if (mask & MODIFY_LV_ALLOCATION) {
        if (request->AllocationPolicy > 5)
            return 0;
        if (request->AllocationPolicy == volume->AllocationPolicy)
            command->Mask &= ~MODIFY_LV_ALLOCATION;
        else
            command->AllocationPolicy = request->AllocationPolicy;
    }
    if (mask & MODIFY_LV_RECOVERY_RATE) {
        // Recovery rates apply only to raid and mirror types, so any type in kNoRaid refuses the
        // request; equal minimum and maximum rates are accepted.
        if (OneOf(type, kNoRaid))
            return 0;
        if (request->MaxRecoveryRateKBytes < request->MinRecoveryRateKBytes) {
            LogText(LOG_TAG_ERROR, CString16(u"Min recovery rate is large than max recovery rate.\r\n"));
            return 0;
        }
        command->MinRecoveryRateKBytes = request->MinRecoveryRateKBytes;
        command->MaxRecoveryRateKBytes = request->MaxRecoveryRateKBytes;
    }
    if (mask & MODIFY_LV_READ_AHEAD) {
        if (request->ReadAheadSectors == volume->ReadAheadSectors)
            command->Mask &= ~MODIFY_LV_READ_AHEAD;
        else
            command->ReadAheadSectors = request->ReadAheadSectors;
    }
    if (mask & MODIFY_LV_RESIZE) {
        // A zero extent size would divide by zero in the checks below and make the current size 0,
        // so the resize is refused.
        if (!extent)
            return 0;
        // A section on a volume outside the group is refused whichever way the size goes.
        for (const _PV_SECTION& section : request->HostPVs) {
            if (!Member(group, section.ID))
                return 0;
        }
        const UINT64 wanted = request->NewVolumeBytes;
        UINT64 extents = 0;
        for (const _LVM_SEGMENT& segment : volume->Segments)
            extents += segment.ExtentCount;
        // Size granularity of the volume's type.
        if (type == SEG_STRIPED) {
            const UINT64 stripes = request->StripeCount;
            if (stripes != 0) {
                // The change in whole extents, either way: it cannot wrap.
                const UINT64 target = wanted / extent;
                const UINT64 difference = target >= extents ? target - extents : extents - target;
                if (difference % stripes != 0)
                    return 0;
            }
        } else if (OneOf(type,
                         {SEG_MIRROR, SEG_RAID1, SEG_SNAPSHOT, SEG_CACHE_POOL, SEG_CACHE, SEG_THIN, SEG_THIN_POOL})) {
            // These types grow and shrink in whole extents and take no stripe size, so a size off
            // the extent grid or a stripe-size bit refuses the request.
            if (wanted % extent != 0 || (mask & MODIFY_LV_STRIPE_SIZE))
                return 0;
        } else if (type == SEG_RAID10 || (type >= SEG_RAID5_LS && type <= SEG_RAID6_NC)) {
            if (!FitsStripes(group, *volume, type, devices, extent, wanted))
                return 0;
        }
        const UINT64 current = extents * extent;
        command->ShownVolumeBytes = request->ShownVolumeBytes;
        // A volume that has another size than the page showed goes on to the launcher, which
        // refuses it with the reason.
        if (wanted == current && request->ShownVolumeBytes == current) {
            command->Mask &= ~(MODIFY_LV_RESIZE | MODIFY_LV_STRIPE_SIZE | MODIFY_LV_STRIPE_COUNT);
        } else if (wanted < current) {
            // A shrink needs no stripe layout or host sections, so the stripe bits are dropped and
            // the sections are not copied.
            command->Mask &= ~(MODIFY_LV_STRIPE_SIZE | MODIFY_LV_STRIPE_COUNT);
            command->NewVolumeBytes = wanted;
        } else {
            // Also reached when the wanted size equals the current one but the page showed another
            // size; the current size is then passed on as the new one for the launcher to judge.
            std::vector<_LVM_PHYSICAL_VOLUME*> distinct;
            for (const _PV_SECTION& section : request->HostPVs) {
                _LVM_PHYSICAL_VOLUME* member = Member(group, section.ID);
                if (!member)
                    return 0;
                const UINT64 start = section.StartPE;
                const UINT64 end = start + section.PECount;
                for (const _CMD_PV_SECTION& accepted : command->HostPVs) {
                    if (accepted.PhysicalVolume != member)
                        continue;
                    // Sections on the same volume are compared as half-open ranges: 0x10 with
                    // count 0x10 and 0x1F with count 0x4 share extent 0x1F and are refused,
                    // whereas 0x10 with count 0x10 and 0x20 with count 0x4 merely touch and pass.
                    const UINT64 acceptedEnd = UINT64(accepted.StartPE) + accepted.PECount;
                    // Any shared extent is a conflict, whichever section comes first.
                    if (start < acceptedEnd && accepted.StartPE < end) {
                        CString16 text;
                        text.Format(u"Duplicated PV section for resize LV. %s:%XH/%XH vs %s:%XH/%XH.\r\n",
                                    static_cast<CHAR16*>(member->Name), section.StartPE, section.PECount,
                                    static_cast<CHAR16*>(member->Name), accepted.StartPE, accepted.PECount);
                        LogText(LOG_TAG_ERROR, text);
                        return 0;
                    }
                }
                // The section is added after its overlap check, so each later section is tested
                // against every one accepted so far.
                command->HostPVs.push_back({member, section.StartPE, section.PECount});
                bool seen = false;
                for (_LVM_PHYSICAL_VOLUME* each : distinct)
                    seen = seen || each == member;
                if (!seen)
                    distinct.push_back(member);
            }
            // A stripe count must equal the number of distinct volumes named: two sections on one
            // volume plus one on another give 2, so a stripe count of 2 passes and 3 is refused.
            if (request->StripeCount != 0 && request->StripeCount != distinct.size())
                return 0;
            command->NewVolumeBytes = wanted;
            command->StripeBytes = request->StripeBytes;
            command->StripeCount = request->StripeCount;
        }
    }
    if ((mask & MODIFY_LV_ADD_TAGS) && !AddTagList(request->AddTags, volume->Tags, command->AddTags))
        return 0;
    if ((mask & MODIFY_LV_REMOVE_TAGS) && !RemoveTagList(request->RemoveTags, volume->Tags, command->RemoveTags))
        return 0;
    // These four values are copied whatever the mask holds; only the mask decides whether the tool
    // uses them.
    command->ForceSync = request->ForceSync;
    command->ErrorWhenFull = request->ErrorWhenFull;
    if (mask & MODIFY_LV_DISCARDS) {
        if (type != SEG_THIN_POOL)
            return 0;
        command->Discards = request->Discards;
    }
    command->Monitor = request->Monitor;
    command->Poll = request->Poll;
    if (mask & MODIFY_LV_READ_ONLY) {
        // ReadOnly equal to the writable bit means a real change: asking for read-only on a volume
        // that is already read-only (false against false) is dropped as no change.
        const bool writable = (volume->Status & LV_STATUS_WRITE) != 0;
        if (request->ReadOnly != writable)
            command->Mask &= ~MODIFY_LV_READ_ONLY;
        else
            command->ReadOnly = request->ReadOnly;
    }
    if (mask & MODIFY_LV_ZERO) {
        if (type != SEG_THIN_POOL)
            return 0;
        command->ZeroHeader = request->ZeroHeader;
    }
    if (mask & MODIFY_LV_REFRESH)
        command->Referesh = request->Referesh;
    if (mask & MODIFY_LV_PERSISTENT) {
        const bool wanted = request->Persistent;
        const bool current = volume->Persistent != 0;
        // A volume that neither is nor should be persistent needs no change whatever the major and
        // minor numbers are; a persistent one counts as unchanged only with the same pair.
        if (wanted == current && !wanted) {
            command->Mask &= ~MODIFY_LV_PERSISTENT;
        } else if (wanted == current && request->Major == volume->Major && request->Minor == volume->Minor) {
            command->Mask &= ~MODIFY_LV_PERSISTENT;
        } else {
            command->Persistent = request->Persistent;
            command->Major = request->Major;
            command->Minor = request->Minor;
        }
    }
    if (mask & MODIFY_LV_SYNC_ACTION) {
        if (OneOf(type, kNoRaid))
            return 0;
        command->SyncAction = request->SyncAction;
    }
    if (mask & MODIFY_LV_WRITE_BEHIND) {
        if (type != SEG_MIRROR && type != SEG_RAID1)
            return 0;
        if (request->WriteBehind == first->Mirror.WriteBehind)
            command->Mask &= ~MODIFY_LV_WRITE_BEHIND;
        else
            command->WriteBehind = request->WriteBehind;
    }
    if (mask & MODIFY_LV_WRITE_MOSTLY) {
        if (type != SEG_MIRROR && type != SEG_RAID1)
            return 0;
        // The first pass takes the add list and the second the remove list; every id must be a
        // member of the group and appear only once in its own list.
        for (int pass = 0; pass < 2; ++pass) {
            const std::vector<_LVM_ID>& ids = pass == 0 ? request->AddWriteMostlyPV : request->RemoveWriteMostlyPV;
            std::vector<_LVM_PHYSICAL_VOLUME*>& list =
                pass == 0 ? command->AddWriteMostlyPV : command->RemoveWriteMostlyPV;
            for (const _LVM_ID& id : ids) {
                _LVM_PHYSICAL_VOLUME* member = Member(group, id);
                if (!member || Contains(list, member))
                    return 0;
                list.push_back(member);
            }
        }
        // A volume that would be both added to and removed from the write-mostly set refuses the
        // request.
        for (_LVM_PHYSICAL_VOLUME* member : command->AddWriteMostlyPV) {
            if (Contains(command->RemoveWriteMostlyPV, member))
                return 0;
        }
    }
    if (mask & MODIFY_LV_POOL_METADATA) {
        if (type != SEG_THIN_POOL)
            return 0;
        // The metadata is the pool's hidden volume, not the pool: only its size makes a change none.
        const CString16 metadataName = FixedText(first->ThinPool.MetaData, 124, 123);
        const _LVM_LOGICAL_VOLUME* metadata = nullptr;
        // The loop keeps the last volume with that name; when none is found, the bit stays set and
        // the requested size is passed on.
        for (const _LVM_LOGICAL_VOLUME* other : group.LogicalVolumes)
            metadata = other && other->Name == metadataName ? other : metadata;
        UINT64 size = 0;
        if (metadata) {
            for (const _LVM_SEGMENT& segment : metadata->Segments)
                size += segment.ExtentCount;
        }
        // The metadata volume's size is its extents summed over all segments and multiplied by the
        // group's extent size, the same unit the request gives in bytes.
        if (metadata && request->PoolMetaDataBytes == size * extent)
            command->Mask &= ~MODIFY_LV_POOL_METADATA;
        else
            command->PoolMetaDataBytes = request->PoolMetaDataBytes;
    }
    // Reached only when every check passed; the command now carries only the bits that still name
    // a change.
    return 1;
}
