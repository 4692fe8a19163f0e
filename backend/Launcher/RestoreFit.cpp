// Whether a backup's members fit their devices now.
#include "Launcher/RestoreFit.h"

#include <string>

#include "DescriptorDevice.h"
#include "LVM/LVMConfiguration.h"
#include "LVM/LVMPhysicalVolume.h"
#include "Launcher/ToolPreflight.h"
#include "Utf8Convert.h"

using namespace LVM_META;

namespace RestoreFit {

namespace {

// The backup's sector counts are in 512-byte units whatever the device's own sector size.
constexpr UINT64 kUnit = 512;
// Saturating value: the arithmetic below clamps to it instead of wrapping, and a need equal to it
// never fits.
constexpr UINT64 kTooLarge = ~0ull;

// a * b, or kTooLarge when it does not fit.
UINT64 Times(UINT64 a, UINT64 b) { return (b != 0 && a > kTooLarge / b) ? kTooLarge : a * b; }

}  // namespace

UINT64 RecordedBytes(const _LVM_PHYSICAL_VOLUME& recorded, UINT64 sectorsPerExtent)
{
    // For example 100 extents of 8192 units starting at unit 2048 end at 2048 + 819200 = 821248
    // units; with a recorded device size of 1000000 units the larger wins, giving 1000000 * 512 =
    // 512000000 bytes.
    const UINT64 data = Times(recorded.ExtentsInDataSection, sectorsPerExtent);
    // The add saturates too, so a huge start plus data yields kTooLarge rather than a small
    // wrapped end.
    const UINT64 end = data > kTooLarge - recorded.StartPESector ? kTooLarge : recorded.StartPESector + data;
    const UINT64 units = end > recorded.SectorCountInDesc ? end : recorded.SectorCountInDesc;
    return Times(units, kUnit);
}

UINT32 Fits(const _LVM_PHYSICAL_VOLUME& recorded, UINT64 sectorsPerExtent, UINT64 deviceBytes,
            const CString16& device, CString16& reason)
{
    const UINT64 needed = RecordedBytes(recorded, sectorsPerExtent);
    if (needed != kTooLarge && needed <= deviceBytes)
        return 0;
    CString16 size;
    if (needed == kTooLarge)
        size = u"more than 64 bits count";
    else
        size.Format(u"%llu bytes", static_cast<unsigned long long>(needed));
    reason.Format(u"Physical Volume %s (%s) is %s with %llu extents in the backup, more than the %llu bytes %s holds "
                  u"now, nothing is run.",
                  static_cast<const CHAR16*>(recorded.IDText), static_cast<const CHAR16*>(recorded.Name),
                  static_cast<const CHAR16*>(size), static_cast<unsigned long long>(recorded.ExtentsInDataSection),
                  static_cast<unsigned long long>(deviceBytes), static_cast<const CHAR16*>(device));
    return ORBK_ERR_INVALID_PARAMETER;
}

UINT32 Check(const _LVM_CONFIGURATION& backup, const _LVM_PHYSICAL_VOLUME& volume, const CString16& device)
{
    const _LVM_PHYSICAL_VOLUME* recorded = nullptr;
    // Every member is compared and the last one with the same IDText wins; an empty id on the
    // volume matches none, so it is refused as not in the backup.
    for (const _LVM_PHYSICAL_VOLUME* member : backup.VolumeGroup.PhysicalVolumes) {
        if (member && !volume.IDText.Empty() && member->IDText.Compare(volume.IDText) == 0)
            recorded = member;
    }
    CString16 reason;
    if (!recorded) {
        reason.Format(u"Physical Volume %s is not in the backup, nothing is run.",
                      static_cast<const CHAR16*>(volume.IDText));
        return ToolPreflight::Refuse(reason);
    }
    std::string path;
    // A path that fails conversion yields an empty one, which cannot be opened and so is refused
    // below as unmeasurable.
    CDescriptorDevice now(Utf16ToUtf8Strict(device, path) ? path : std::string());
    IBlockDevice::_DEVICE_PROFILE profile{};
    if (now.Opened())
        now.GetProfile(&profile);
    if (!now.Opened() || profile.BytesPerSector == 0) {
        reason.Format(u"%s cannot be measured now, nothing is run.", static_cast<const CHAR16*>(device));
        return ToolPreflight::Refuse(reason);
    }
    UINT64 bytes = Times(profile.TotalSectors, profile.BytesPerSector);
    const _PART_INFO& where = volume.Partition;
    // A whole disk (start 0) has no entry of its own: the device is its size.
    if (where.StartSector != 0) {
        // For example start 2048 and last 1050623 at 512 bytes give 1048576 * 512 = 536870912
        // bytes; a last sector before the start gives 0, so any recorded size is refused.
        const UINT64 entry = where.LastSector < where.StartSector
                                 ? 0
                                 : Times(where.LastSector - where.StartSector + 1, where.BytesPerSector);
        bytes = entry < bytes ? entry : bytes;
    }
    if (Fits(*recorded, backup.VolumeGroup.SectorsPerExtent, bytes, device, reason) != 0)
        return ToolPreflight::Refuse(reason);
    return 0;
}

}  // namespace RestoreFit
