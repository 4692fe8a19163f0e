// What a page showed of the objects a request acts on, by identity: the request names a volume by
// the name the page showed and carries the id the page showed with it, so that a name that now
// means another volume (removed and made again, or names swapped, by anyone) is never acted on.
#pragma once

#include <vector>

#include "String16.h"
#include "Types.h"

struct _SHOWN_VOLUMES;

namespace LVM_META {

struct _LVM_CONFIGURATION;
struct _LVM_LOGICAL_VOLUME;
struct _LVM_PHYSICAL_VOLUME;

// The logical volume the model holds under the request's name is the one the page showed (shownID):
// 0, or 87 with the reload line logged and kept.
UINT32 CheckShownVolume(const _LVM_CONFIGURATION& configuration, const _LVM_LOGICAL_VOLUME& volume,
                        const CString16& shownID);

// The physical volume the model holds at the request's place is the one the page showed.
UINT32 CheckShownPhysicalVolume(const _LVM_PHYSICAL_VOLUME& volume, const CString16& shownID);

// The group the model holds under the request's name is the one the page showed there (shownID):
// lvm2 keeps a group's id through a rename, so only another group under the name differs. 0, or 87
// with the reload line.
UINT32 CheckShownGroupID(const _LVM_CONFIGURATION& configuration, const CString16& shownID);

// The physical volume is in the group the page showed it in, by id (shownGroupID), or in none where
// the page showed it in none (empty). groups: the model's, to name the group the page showed.
UINT32 CheckShownMembership(const _LVM_PHYSICAL_VOLUME& volume, const CString16& shownGroupID,
                            const std::vector<_LVM_CONFIGURATION*>& groups);

// What a stale page meets (what: the sentence, without its end), said with the reload line: 87,
// logged and kept.
UINT32 RefuseStale(const CString16& what);

// What a request names as the page showed it is not there now: 87 with the reload line. A group by
// its name or its id, a logical volume by its name in the group, a physical volume by its id, and the
// place of a physical volume.
UINT32 RefuseGroupGone(const CString16& name);
UINT32 RefuseGroupIDGone(const CString16& id);
UINT32 RefuseVolumeGone(const CString16& group, const CString16& name);
UINT32 RefusePhysicalVolumeGone(const CString16& id);
UINT32 RefuseEmptyPlace(UINT16 disk, UINT16 part);

// A member the page showed free of volumes holds extents of the group's logical volumes now.
UINT32 RefuseMemberInUse(const _LVM_PHYSICAL_VOLUME& volume);

// A request that rewrites the whole group (a restore) names every volume of it its page showed
// (shown) with its size: the group holds each of them, by id and no larger, and no other volume,
// whoever changed it since. 0, or 87 with the reload line.
UINT32 CheckShownWholeGroup(const _LVM_CONFIGURATION& configuration, const _SHOWN_VOLUMES& shown);

// The page data shows the group as the model holds it now: what a page that names its number was
// shown.
void RecordServed(const _LVM_CONFIGURATION& configuration);

}  // namespace LVM_META
