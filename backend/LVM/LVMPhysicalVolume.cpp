/*
 * Reads a physical volume's section of the group metadata into _LVM_PHYSICAL_VOLUME through a key
 * table, and offers checks and reports over that record. DispatchSetting walks the section's
 * setting nodes, fills members and flags refused ones, then derives FreeExtents and IDText.
 * ExceedsPartition compares the label reader's device size and the metadata sizes against the
 * partition record. FollowMetadataAreas keeps the ignored-metadata status bit in step with the
 * reader. ReaderDevice and DeviceOrID name the volume in log lines.
 */
#include "LVMPhysicalVolume.h"

#include "LVMConfiguration.h"
#include "LVMMetaData.h"
#include "LVMModelLog.h"
#include "LVMSettingTable.h"

namespace LVM_META {

// The status words, quotes included, and the Status bits they set.
const _INF_WORD g_PhysicalVolumeStatusWords[3] = {
    {"\"ALLOCATABLE\"", PV_STATUS_ALLOCATABLE},
    {"\"EXPORTED\"", PV_STATUS_EXPORTED},
    {"\"MISSING\"", PV_STATUS_MISSING},
};

// These are Flags bits, kept apart from Status: MISSING is 2 here but PV_STATUS_MISSING in Status.
const _INF_WORD g_PhysicalVolumeFlagWords[2] = {
    {"\"WRITE_LOCKED\"", 1},
    {"\"MISSING\"", 2},
};

namespace {
const int kLineUnknownKey = 4588;
}

_PHYSICAL_VOLUME::_PHYSICAL_VOLUME()
{
    Partition.StartSector = ~0ull;
    Partition.LastSector = ~0ull;
    Partition.Index = 0xFFFF;
    Partition.HostDiskIndex = 0xFFFF;
    Partition.BytesPerSector = 512;
}

_LVM_PHYSICAL_VOLUME::_LVM_PHYSICAL_VOLUME() : _PROBLEM_LIST(OBJECT_PHYSICAL_VOLUME) {}

_LVM_PHYSICAL_VOLUME::~_LVM_PHYSICAL_VOLUME()
{
    // The record owns its label reader; copying is deleted, so this is the only place it is freed.
    delete LabelReader;
    LabelReader = nullptr;
}

namespace {

using PV = _LVM_PHYSICAL_VOLUME;
// Each key binds a metadata name to the member it fills. The hex values are distinct single bits,
// and the two device-id keys carry none.
const SettingKey<PV> kPhysicalVolumeKeys[] = {
    NumberKey<&PV::SectorCountInDesc, PV>("dev_size", 0x02),
    NumberKey<&PV::StartPESector, PV>("pe_start", 0x20),
    NumberKey<&PV::ExtentsInDataSection, PV>("pe_count", 0x40),
    IdKey<PV>("id", &PV::ID, 0x01),
    TextKey<PV>("device", &PV::Device, 0x04),
    // What lvm2 knows the device by in its devices file; kept apart, as lvm2 keeps it.
    TextKey<PV>("device_id", &PV::DeviceId),
    TextKey<PV>("device_id_type", &PV::DeviceIdType),
    MaskKey<PV>("status", &PV::Status, u"status", 3, g_PhysicalVolumeStatusWords, 0x08),
    TagsKey<PV>("tags", &PV::Tags, 0x80),
    MaskKey<PV>("flags", &PV::Flags, u"flags", 2, g_PhysicalVolumeFlagWords, 0x10),
};

}  // namespace

int _LVM_PHYSICAL_VOLUME::DispatchSetting(const CHAR16*, const CHAR16* name, CInfNode* first)
{
    // The record takes the section's name; the group name parameter is not used.
    Name = name;
    int result = 1;
    // The walk stops at the first refused node: result becomes 0 and later nodes are left unread.
    for (CInfNode* node = first; node != nullptr && result == 1; node = node->GetNext()) {
        const SettingRead read = ReadSetting(*this, kPhysicalVolumeKeys, node, SettingMask);
        // The boot area's two numbers sit in a member record of their own.
        if (read == SettingRead::Read || ReadNumberKey(node, "ba_start", BootArea.Offset, SettingMask) ||
            ReadNumberKey(node, "ba_size", BootArea.Size, SettingMask))
            continue;
        // A node no key took counts as refused when a key refused it or when it has a name; an
        // unnamed node that nothing matched is passed over.
        const bool refused = read == SettingRead::Refused || !node->GetName().Empty();
        if (refused) {
            LogUnknownTag(node->GetName(), kLineUnknownKey, read != SettingRead::Refused);
            result = 0;
        }
    }
    // FreeExtents starts at the full extent count, and IDText is rebuilt from ID even when the
    // walk stopped early.
    FreeExtents = ExtentsInDataSection;
    IDText = ID.ToString();
    return result;
}

CString16 ReaderDevice(const CLVMMetaData* reader)
{
    IBlockDevice::_DEVICE_PROFILE profile{};
    // An empty name is answered when there is no reader, no device, or the profile cannot be read.
    if (!reader || !reader->GetDevice() || !reader->GetDevice()->GetProfile(&profile))
        return CString16(u"");
    // Forces termination at index 255 before the name is copied.
    profile.Name[255] = 0;
    return CString16(profile.Name);
}

CString16 DeviceOrID(const _LVM_PHYSICAL_VOLUME& volume)
{
    const CString16 device = ReaderDevice(volume.LabelReader);
    return device.Empty() ? volume.IDText : device;
}

bool _LVM_PHYSICAL_VOLUME::ExceedsPartition() const
{
    const _PART_INFO& where = Partition;
    const UINT64 bytesPerSector = where.BytesPerSector;
    // A whole disk (start 0) is its own record: the device's size is the bound there.
    if (where.StartSector == 0 || bytesPerSector == 0 || where.LastSector < where.StartSector)
        return false;
    // The range is inclusive: sectors 2048 to 4095 make 2048 sectors, which is 1 MiB at 512 bytes.
    const UINT64 sectors = where.LastSector - where.StartSector + 1;
    // A product that would overflow answers false instead of a wrapped size.
    if (sectors > ~0ull / bytesPerSector)
        return false;
    const UINT64 record = sectors * bytesPerSector;
    if (LabelReader && LabelReader->GetDeviceSize() > record)
        return true;
    if (!Configuration)
        return false;
    // The metadata counts 512-byte units; a count too large for bytes is past any record.
    const UINT64 units = record / 512;
    if (SectorCountInDesc > units)
        return true;
    const UINT64 extent = Configuration->VolumeGroup.SectorsPerExtent;
    if (extent != 0 && ExtentsInDataSection > ~0ull / extent)
        return true;
    const UINT64 data = ExtentsInDataSection * extent;
    // Example: with 2048 units, pe_start 2048 and 8-unit extents, one extent already passes the
    // end. The subtraction keeps the sum from wrapping.
    return StartPESector > units || data > units - StartPESector;
}

UINT32 _LVM_PHYSICAL_VOLUME::FollowMetadataAreas(bool& inUse)
{
    inUse = false;
    // Without a reader the result is 0 and inUse stays false.
    UINT32 result = LabelReader ? LabelReader->HasMetaDataInUse(inUse) : 0u;
    // The bit is set only when the reader succeeded, the volume has at least one area, and none of
    // them is in use; any other case clears it.
    if (result == 0 && LabelReader && LabelReader->GetMetaDataAreaCount() > 0 && !inUse)
        Status |= PV_STATUS_IGNORED_METADATA;
    else
        Status &= ~static_cast<UINT32>(PV_STATUS_IGNORED_METADATA);
    return result;
}

void _LVM_PHYSICAL_VOLUME::ShowConfiguration() const
{
    CString16 line;
    // A null buffer is printed as empty instead of being passed to Format.
    line.Format(u"%s\r\n", static_cast<const CHAR16*>(Name.m_pData ? Name.m_pData : u""));
    LogInfo(4, line);
    line.Format(u"ID : %s\r\n", static_cast<const CHAR16*>(IDText.m_pData ? IDText.m_pData : u""));
    LogInfo(4, line);
    line.Format(u"Sectors in volume %llXH(%lld)\r\n", SectorCount, SectorCount);
    LogInfo(4, line);
    // StartPESector is cut to 32 bits for the %X field.
    line.Format(u"First extent @ sector %XH in volume\r\n", static_cast<UINT32>(StartPESector));
    LogInfo(4, line);
    line.Format(u"Extents in volume %llXH(%lld)\r\n", ExtentsInDataSection, ExtentsInDataSection);
    LogInfo(4, line);
    line.Format(u"Status : %s\r\n", (Status & PV_STATUS_ALLOCATABLE) ? u" Allocatable" : u"");
    LogInfo(4, line);
    LogInfo(4, CString16(u"\r\n"));
}

}  // namespace LVM_META
