// Marks of groups that lvm2 reads but the server leaves alone, and their lines.
#include "LVMGroupMarks.h"

#include "LVMHostSystemID.h"

namespace LVM_META {

namespace {

// lvm2 changes a group with a system id only on a host of that id (its own or one of its extras).
// The host's configuration is read only for such a group: most have none.
bool OfAnotherHost(const _LVM_VOLUME_GROUP& group)
{
    if (group.SystemID.Empty())
        return false;
    const HostSystemIDs host = ReadHostSystemIDs();
    if (!host.Known)
        return false;
    if (!host.Own.Empty() && group.SystemID == host.Own)
        return false;
    for (const CString16& extra : host.Extra) {
        if (group.SystemID == extra)
            return false;
    }
    return true;
}

UINT32 Marks(const _LVM_CONFIGURATION& configuration)
{
    const _LVM_VOLUME_GROUP& group = configuration.VolumeGroup;
    UINT32 marks = 0;
    if (!group.LongName.Empty())
        marks |= VG_HEALTH_LONG_NAME;
    if (OfAnotherHost(group))
        marks |= VG_HEALTH_FOREIGN;
    if (group.Status & VG_STATUS_EXPORTED)
        marks |= VG_HEALTH_EXPORTED;
    return marks;
}

}  // namespace

void NameByIDWhenLong(_LVM_VOLUME_GROUP& group)
{
    group.LongName.Clear();
    if (group.Name.Count() <= kShownNameUnits)
        return;
    group.LongName = group.Name;
    group.Name = group.IDText;
}

UINT32 GroupMarks(const _LVM_CONFIGURATION& configuration) { return Marks(configuration); }

UINT32 CheckGroupMarks(const _LVM_CONFIGURATION& configuration, CString16& reason)
{
    const _LVM_VOLUME_GROUP& group = configuration.VolumeGroup;
    // The host's id is read here, before any tool: no tool asks for it.
    const UINT32 marks = Marks(configuration);
    const CHAR16* name = group.Name;
    if (marks & VG_HEALTH_LONG_NAME)
        reason.Format(
            u"Volume group %s: its name is longer than %d characters, so it is shown by its id and nothing is "
            u"run on it.",
            name, kShownNameUnits);
    else if (marks & VG_HEALTH_FOREIGN)
        reason.Format(u"Volume group %s belongs to host %s: lvm2 changes it only there. Nothing is run on it.", name,
                      static_cast<const CHAR16*>(SystemIDChars(group.SystemID)));
    else if (marks & VG_HEALTH_EXPORTED)
        reason.Format(u"Volume group %s is exported: lvm2 changes it only once it is imported. Nothing is run on it.",
                      name);
    else
        return 0;
    return ORBK_ERR_INVALID_PARAMETER;
}

}  // namespace LVM_META
