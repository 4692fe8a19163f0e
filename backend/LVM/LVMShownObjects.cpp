// Requests act on the objects their page showed, by identity.
#include "LVM/LVMShownObjects.h"

#include <algorithm>
#include <vector>

#include "FileSystemManager/FixedText.h"
#include "LVM/LVMConfiguration.h"
#include "LVM/LVMLineage.h"
#include "LVM/LVMManagerReading.h"
#include "Launcher/ToolPreflight.h"

namespace LVM_META {

// Refuses when the request carries no id. Passes when the volume's id equals the shown one.
// Otherwise it searches the group for the shown id, so the refusal can say which name that volume
// now has.
UINT32 CheckShownVolume(const _LVM_CONFIGURATION& configuration, const _LVM_LOGICAL_VOLUME& volume,
                        const CString16& shownID)
{
    const CHAR16* group = configuration.VolumeGroup.Name;
    const CHAR16* name = volume.Name;
    CString16 reason;
    if (shownID.Empty()) {
        reason.Format(u"The request on logical volume %s/%s does not name the volume the page showed: reload the "
                      u"page. Nothing is run.",
                      group, name);
        return ToolPreflight::Refuse(reason);
    }
    if (!volume.IDText.Empty() && volume.IDText == shownID)
        return 0;
    // Where the volume the page showed went, when it is still in the group.
    const _LVM_LOGICAL_VOLUME* shown = nullptr;
    // Null entries are skipped, and when ids repeat, the last match is used. For example, the page
    // showed "data" with id X, then the names were swapped: "data" now has id Y, X is found under
    // "logs", and the message names logs.
    for (const _LVM_LOGICAL_VOLUME* other : configuration.VolumeGroup.LogicalVolumes) {
        if (other && other->IDText == shownID)
            shown = other;
    }
    if (shown)
        reason.Format(u"Logical volume %s/%s is not the volume the page showed under that name (that one is %s/%s "
                      u"now): reload the page. Nothing is run.",
                      group, name, group, static_cast<const CHAR16*>(shown->Name));
    else
        reason.Format(u"Logical volume %s/%s is not the volume the page showed under that name (that one is no "
                      u"longer in the group): reload the page. Nothing is run.",
                      group, name);
    return ToolPreflight::Refuse(reason);
}

namespace {

// 0 when the object's id is the one the page showed; otherwise the refusal that fits: the request
// named none (unnamed), or another object stands there now (other).
UINT32 SameAsShown(const CString16& id, const CString16& shownID, const CString16& unnamed, const CString16& other)
{
    // Both ids must be non-empty. If the model's id is empty, the check always fails, and because
    // shownID is set, the "other" message is the one given.
    if (!shownID.Empty() && !id.Empty() && id == shownID)
        return 0;
    return ToolPreflight::Refuse(shownID.Empty() ? unnamed : other);
}

}  // namespace

UINT32 CheckShownPhysicalVolume(const _LVM_PHYSICAL_VOLUME& volume, const CString16& shownID)
{
    // Both messages are built up front because SameAsShown only chooses between them. The "other"
    // text reads the shown id as the place and the model's id as what stands there now.
    CString16 unnamed, other;
    unnamed.Format(u"The request on physical volume %s does not name the volume the page showed: reload the page. "
                   u"Nothing is run.",
                   static_cast<const CHAR16*>(volume.IDText));
    other.Format(u"The place of physical volume %s holds physical volume %s now: reload the page. Nothing is run.",
                 static_cast<const CHAR16*>(shownID), static_cast<const CHAR16*>(volume.IDText));
    return SameAsShown(volume.IDText, shownID, unnamed, other);
}

UINT32 CheckShownGroupID(const _LVM_CONFIGURATION& configuration, const CString16& shownID)
{
    const CHAR16* name = configuration.VolumeGroup.Name;
    CString16 unnamed, other;
    unnamed.Format(u"The request on volume group %s does not name the group the page showed: reload the page. "
                   u"Nothing is run.",
                   name);
    other.Format(u"Volume group %s is not the group the page showed under that name: reload the page. Nothing is "
                 u"run.",
                 name);
    return SameAsShown(configuration.VolumeGroup.IDText, shownID, unnamed, other);
}

UINT32 CheckShownMembership(const _LVM_PHYSICAL_VOLUME& volume, const CString16& shownGroupID,
                            const std::vector<_LVM_CONFIGURATION*>& groups)
{
    const _LVM_CONFIGURATION* now = volume.Configuration;
    // A volume in a group passes only when the page gave that group's id. A volume in no group
    // passes only when the page gave no id. So a group member shown as free, or a free volume
    // shown in a group, is refused.
    if (now ? !shownGroupID.Empty() && now->VolumeGroup.IDText == shownGroupID : shownGroupID.Empty())
        return 0;
    CString16 is, showed;
    if (now)
        is.Format(u"in volume group %s", static_cast<const CHAR16*>(now->VolumeGroup.Name));
    else
        is = u"in no volume group";
    // The model's groups are searched only to name the shown group in the message. A null entry,
    // or an empty shown id, matches nothing.
    const _LVM_CONFIGURATION* shown = nullptr;
    for (const _LVM_CONFIGURATION* group : groups) {
        if (group && !shownGroupID.Empty() && group->VolumeGroup.IDText == shownGroupID)
            shown = group;
    }
    // There are three cases: the page showed the volume free, in a group still known by its id, or
    // in a group that no longer exists.
    if (shownGroupID.Empty())
        showed = u"free of any group";
    else if (shown)
        showed.Format(u"in %s", static_cast<const CHAR16*>(shown->VolumeGroup.Name));
    else
        showed = u"in the group it showed, which is no longer there";
    CString16 reason;
    reason.Format(u"Physical volume %s is %s now, not %s as the page showed: reload the page. Nothing is run.",
                  static_cast<const CHAR16*>(volume.IDText), static_cast<const CHAR16*>(is),
                  static_cast<const CHAR16*>(showed));
    return ToolPreflight::Refuse(reason);
}

// Each Refuse helper below only builds its sentence and passes it here, so all of them share the
// same reload line and refusal code.
UINT32 RefuseStale(const CString16& what) { return ToolPreflight::Refuse(ToolPreflight::StaleLine(what)); }

UINT32 RefuseGroupGone(const CString16& name)
{
    CString16 what;
    what.Format(u"Volume group %s is no longer there under that name", static_cast<const CHAR16*>(name));
    return RefuseStale(what);
}

UINT32 RefuseGroupIDGone(const CString16& id)
{
    CString16 what;
    what.Format(u"The volume group the page showed (id %s) is no longer there", static_cast<const CHAR16*>(id));
    return RefuseStale(what);
}

UINT32 RefuseVolumeGone(const CString16& group, const CString16& name)
{
    CString16 what;
    what.Format(u"Logical volume %s/%s is no longer there under that name", static_cast<const CHAR16*>(group),
                static_cast<const CHAR16*>(name));
    return RefuseStale(what);
}

UINT32 RefusePhysicalVolumeGone(const CString16& id)
{
    CString16 what;
    what.Format(u"Physical volume %s is no longer there", static_cast<const CHAR16*>(id));
    return RefuseStale(what);
}

UINT32 RefuseEmptyPlace(UINT16 disk, UINT16 part)
{
    CString16 what;
    what.Format(u"No physical volume is at the place the page showed (disk %u, partition %u) now",
                static_cast<unsigned>(disk), static_cast<unsigned>(part));
    return RefuseStale(what);
}

UINT32 RefuseMemberInUse(const _LVM_PHYSICAL_VOLUME& volume)
{
    CString16 what;
    what.Format(u"Physical volume %s holds extents of logical volumes now", static_cast<const CHAR16*>(volume.IDText));
    return RefuseStale(what);
}

UINT32 CheckShownWholeGroup(const _LVM_CONFIGURATION& configuration, const _SHOWN_VOLUMES& shown)
{
    const _LVM_VOLUME_GROUP& group = configuration.VolumeGroup;
    const CHAR16* name = group.Name;
    CString16 what;
    // A restore request without the named volume list is refused instead of being checked against
    // an empty set.
    if (!shown.Named) {
        what.Format(u"The restore of volume group %s does not name the volumes the page showed", name);
        return RefuseStale(what);
    }
    std::vector<CString16> ids;
    // The ids keep the order of shown.Volumes, so an index into ids also picks that volume's shown
    // size.
    for (const _SHOWN_VOLUME& volume : shown.Volumes)
        ids.push_back(FixedText(volume.ID.Chars, 39, 38));
    // The page's question named what the restore takes from each volume as shown: a volume that
    // grew since loses more than it said.
    for (const _LVM_LOGICAL_VOLUME* volume : group.LogicalVolumes) {
        if (!volume)
            continue;
        const auto at = std::find(ids.begin(), ids.end(), volume->IDText);
        // A volume with no id, or one the page did not list, was not part of what the page showed,
        // so it is refused.
        if (volume->IDText.Empty() || at == ids.end()) {
            what.Format(u"Volume group %s holds logical volume %s now, which the page did not show", name,
                        static_cast<const CHAR16*>(volume->Name));
            return RefuseStale(what);
        }
        // The size in bytes is extents times sectors per extent times 512. For example, 100
        // extents × 8192 sectors × 512 gives 419430400 bytes.
        const UINT64 bytes = volume->ExtentCount * group.SectorsPerExtent * 512;
        const UINT64 showed = shown.Volumes[static_cast<size_t>(at - ids.begin())].Bytes;
        // Only growth is refused. A volume that is the same size or smaller than shown loses no
        // more than the page said.
        if (bytes > showed) {
            what.Format(u"Logical volume %s/%s is %llu bytes now, the page showed %llu", name,
                        static_cast<const CHAR16*>(volume->Name), static_cast<unsigned long long>(bytes),
                        static_cast<unsigned long long>(showed));
            return RefuseStale(what);
        }
    }
    // This second pass checks the other direction: every volume the page showed must still exist
    // in the group, by id.
    for (const CString16& id : ids) {
        bool present = false;
        for (const _LVM_LOGICAL_VOLUME* volume : group.LogicalVolumes)
            present = present || (volume && volume->IDText == id);
        if (!present) {
            what.Format(u"Logical volume %s that the page showed in volume group %s is no longer there",
                        static_cast<const CHAR16*>(id), name);
            return RefuseStale(what);
        }
    }
    // Zero is returned only when the group's volumes and the shown list match in both directions
    // and no volume has grown.
    return 0;
}

void RecordServed(const _LVM_CONFIGURATION& configuration)
{
    const _LVM_VOLUME_GROUP& group = configuration.VolumeGroup;
    Lineage::Served(group.IDText, group.SequenceNo, configuration.Section);
}

}  // namespace LVM_META
