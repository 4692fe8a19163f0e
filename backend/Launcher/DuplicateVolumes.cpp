#include "Launcher/DuplicateVolumes.h"

#include <vector>

#include "LVM/LVMConfiguration.h"
#include "LVM/LVMPhysicalVolume.h"

using namespace LVM_META;

namespace DuplicateVolumes {

namespace {

constexpr UINT32 kInvalid = ORBK_ERR_INVALID_PARAMETER;
// What every line says of lvm2 and what to do, before its end.
constexpr const CHAR16* kAdvice = u"lvm2 uses only one of them. Detach one of the copies, then reload the page";

// "a and b", "a, b and c": the volume's own device, then its copies, cut short enough that the
// kept line still ends in what to do.
CString16 Devices(const _LVM_PHYSICAL_VOLUME& volume)
{
    constexpr int kMostUnits = 64;
    std::vector<CString16> devices{ReaderDevice(volume.LabelReader)};
    if (devices.front().Empty())
        devices.front() = u"its device";
    devices.insert(devices.end(), volume.DuplicateDevices.begin(), volume.DuplicateDevices.end());
    CString16 list = devices.front();
    size_t listed = 1;
    for (; listed < devices.size(); ++listed) {
        if (list.Count() + devices[listed].Count() > kMostUnits)
            break;
        list += listed + 1 == devices.size() ? u" and " : u", ";
        list += devices[listed];
    }
    if (listed < devices.size()) {
        CString16 more;
        more.Format(u" and %d more", static_cast<int>(devices.size() - listed));
        list += more;
    }
    return list;
}

}  // namespace

UINT32 CheckGroup(const _LVM_CONFIGURATION& group, CString16& reason)
{
    for (const _LVM_PHYSICAL_VOLUME* member : group.VolumeGroup.PhysicalVolumes) {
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
    reason.Format(u"Physical volume %s is on more than one device (%s): %s. Nothing is run.",
                  static_cast<const CHAR16*>(volume->IDText), static_cast<const CHAR16*>(Devices(*volume)), kAdvice);
    return kInvalid;
}

CString16 PlaceWhy()
{
    CString16 why(u"another device carries its physical volume label too: ");
    why += kAdvice;
    return why;
}

}  // namespace DuplicateVolumes
