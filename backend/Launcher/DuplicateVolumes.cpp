/*
 * Words the refusals for physical volumes found on more than one device. CheckGroup stops at the
 * first member that has copies, and CheckVolume checks one volume. Both return kInvalid with
 * reason filled, or 0 with reason untouched. All three texts end with kAdvice. The device list
 * comes from Devices, shortened by ToolPreflight::ShortList.
 */
#include "Launcher/DuplicateVolumes.h"

#include <vector>

#include "LVM/LVMConfiguration.h"
#include "LVM/LVMPhysicalVolume.h"
#include "Launcher/ToolPreflight.h"

using namespace LVM_META;

namespace DuplicateVolumes {

namespace {

constexpr UINT32 kInvalid = ORBK_ERR_INVALID_PARAMETER;
// What every line says of lvm2 and what to do, before its end.
constexpr const CHAR16* kAdvice = u"lvm2 uses only one of them. Detach one of the copies, then reload the page";

// The volume's own device, then its copies.
CString16 Devices(const _LVM_PHYSICAL_VOLUME& volume)
{
    // The volume's own device, or its id, comes first, followed by each copy in stored order.
    std::vector<CString16> devices{DeviceOrID(volume)};
    devices.insert(devices.end(), volume.DuplicateDevices.begin(), volume.DuplicateDevices.end());
    return ToolPreflight::ShortList(devices);
}

}  // namespace

UINT32 CheckGroup(const _LVM_CONFIGURATION& group, CString16& reason)
{
    for (const _LVM_PHYSICAL_VOLUME* member : group.VolumeGroup.PhysicalVolumes) {
        // Null members and members without copies are skipped, so only the first member with
        // copies is named.
        if (!member || member->DuplicateDevices.empty())
            continue;
        reason.Format(u"Volume group %s has a physical volume on more than one device (%s): %s. Nothing is run.",
                      static_cast<const CHAR16*>(group.VolumeGroup.Name), static_cast<const CHAR16*>(Devices(*member)),
                      kAdvice);
        return kInvalid;
    }
    return 0;
}

UINT32 CheckVolume(const _LVM_PHYSICAL_VOLUME* volume, CString16& reason)
{
    if (!volume || volume->DuplicateDevices.empty())
        return 0;
    // The volume is named by IDText, since a device name alone would not tell which of its places
    // is meant.
    reason.Format(u"Physical volume %s is on more than one device (%s): %s. Nothing is run.",
                  static_cast<const CHAR16*>(volume->IDText), static_cast<const CHAR16*>(Devices(*volume)), kAdvice);
    return kInvalid;
}

CString16 PlaceWhy()
{
    // This reads as the tail of a sentence that names the place, which is why it starts lowercase.
    CString16 why(u"another device carries its physical volume label too: ");
    why += kAdvice;
    return why;
}

}  // namespace DuplicateVolumes
