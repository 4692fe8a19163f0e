// What a page showed of the objects a request acts on, by identity: the request names a volume by
// the name the page showed and carries the id the page showed with it, so that a name that now
// means another volume (removed and made again, or names swapped, by anyone) is never acted on.
#pragma once

#include "String16.h"
#include "Types.h"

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

// A request that rewrites the whole group (a restore) from a page that showed it at shown: the
// group holds no volume that page was not shown. 0, or 87 with the reload line.
UINT32 CheckShownWholeGroup(const _LVM_CONFIGURATION& configuration, UINT32 shown);

// The page data shows the group as the model holds it now: what a page that names its number was
// shown.
void RecordServed(const _LVM_CONFIGURATION& configuration);

}  // namespace LVM_META
