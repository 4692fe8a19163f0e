// Reading and dumping a volume group with its physical and logical volumes.
#include "LVMVolumeGroup.h"

#include <new>

#include "LVMModelLog.h"
#include "LVMSettingTable.h"
#include "Log.h"

namespace LVM_META {

// Each word keeps its double quotes and maps to one VG_STATUS bit for the "status" key.
const _INF_WORD g_VolumeGroupStatusWords[7] = {
    {"\"RESIZEABLE\"", VG_STATUS_RESIZEABLE}, {"\"READ\"", VG_STATUS_READ},     {"\"WRITE\"", VG_STATUS_WRITE},
    {"\"EXPORTED\"", VG_STATUS_EXPORTED},     {"\"PVMOVE\"", VG_STATUS_PVMOVE}, {"\"CLUSTERED\"", VG_STATUS_CLUSTERED},
    {"\"SHARED\"", VG_STATUS_SHARED},
};

// These three words give the distinct bits 1, 2 and 4 of the "flags" key.
const _INF_WORD g_VolumeGroupFlagWords[3] = {
    {"\"WRITE_LOCKED\"", 1},
    {"\"ACCESS_NEEDS_SYSTEM_ID\"", 2},
    {"\"NOAUTOACTIVATE\"", VG_FLAG_NOAUTOACTIVATE},
};

namespace {

// These are passed to LogUnknownTag to tell which reader met the key it refused.
const int kLineGroupKey = 4385;
const int kLinePhysicalEntry = 4497;
const int kLineLogicalEntry = 4507;

// Reads the entries of a "physical_volumes" or "logical_volumes" section: each sectioned entry
// into a new record of type T, appended whether or not its reading succeeded.
template <typename T> int DispatchVolumes(const CHAR16* group, std::vector<T*>& list, CInfNode* first, int line)
{
    for (CInfNode* node = first; node != nullptr; node = node->GetNext()) {
        if (node->HasSectionValue()) {
            // On allocation failure the read stops with 0 and nothing is appended.
            T* volume = new (std::nothrow) T();
            if (volume == nullptr)
                return 0;
            CString16 entry(node->GetName());
            int read = volume->DispatchSetting(group, entry, node->GetValueFirstChild());
            // The record is appended even when its reading failed, so the list still holds it and
            // DeleteVolumes frees it.
            list.push_back(volume);
            if (read == 0)
                return 0;
        } else if (!node->GetName().Empty()) {
            LogUnknownTag(node->GetName(), line);
            return 0;
        }
    }
    return 1;
}

}  // namespace

_LVM_VOLUME_GROUP::_LVM_VOLUME_GROUP() : _PROBLEM_LIST(OBJECT_VOLUME_GROUP) {}

_LVM_VOLUME_GROUP::~_LVM_VOLUME_GROUP()
{
    // Physical-volume records outlive the group, so only their back pointer is cleared here.
    for (_LVM_PHYSICAL_VOLUME* volume : PhysicalVolumes) {
        if (volume != nullptr)
            volume->Configuration = nullptr;
    }
    for (_LVM_LOGICAL_VOLUME* volume : LogicalVolumes) {
        if (volume == nullptr)
            continue;
        // Every logical volume is deactivated before any is deleted. A VolumeNode left set after
        // Deactive is logged as an assertion.
        volume->Deactive(this);
        if (volume->VolumeNode != nullptr)
            LogAssert("LVMImp", 1410);
    }
    for (_LVM_LOGICAL_VOLUME* volume : LogicalVolumes)
        delete volume;
    LogicalVolumes.clear();
    PhysicalVolumes.clear();
}

// Unlike the destructor, this deletes the physical-volume records too, and it empties both lists.
void _LVM_VOLUME_GROUP::DeleteVolumes()
{
    for (_LVM_LOGICAL_VOLUME* volume : LogicalVolumes)
        delete volume;
    LogicalVolumes.clear();
    for (_LVM_PHYSICAL_VOLUME* volume : PhysicalVolumes)
        delete volume;
    PhysicalVolumes.clear();
}

namespace {

using VG = _LVM_VOLUME_GROUP;
// The last argument is the bit a key sets in SettingMask once read; "profile" sets none.
const SettingKey<VG> kVolumeGroupKeys[] = {
    NumberKey<&VG::SequenceNo, VG>("seqno", 0x002),
    NumberKey<&VG::MetaCopyCount, VG>("metadata_copies", 0x100),
    NumberKey<&VG::MaxPhysicalVolumeCount, VG>("max_pv", 0x080),
    NumberKey<&VG::MaxLogicalVolumeCount, VG>("max_lv", 0x040),
    NumberKey<&VG::SectorsPerExtent, VG>("extent_size", 0x020),
    TextKey<VG>("format", &VG::Format, 0x004),
    TextKey<VG>("system_id", &VG::SystemID, 0x200),
    TextKey<VG>("profile", &VG::Profile),
    IdKey<VG>("id", &VG::ID, 0x001),
    TagsKey<VG>("tags", &VG::Tags, 0x400),
    MaskKey<VG>("status", &VG::Status, u"status", 7, g_VolumeGroupStatusWords, 0x008),
    MaskKey<VG>("flags", &VG::Flags, u"flags", 3, g_VolumeGroupFlagWords, 0x010),
};

}  // namespace

int _LVM_VOLUME_GROUP::DispatchSetting(const CHAR16* name, CInfNode* first)
{
    Name = name;
    // Volumes from an earlier read are dropped, so a re-read starts with empty lists.
    DeleteVolumes();
    int result = 1;
    CString16 policy;
    bool hasPolicy = false;
    // The loop stops at the first failure, because result must still be 1 to continue.
    for (CInfNode* node = first; node != nullptr && result == 1; node = node->GetNext()) {
        const SettingRead read = ReadSetting(*this, kVolumeGroupKeys, node, SettingMask);
        if (read == SettingRead::Read)
            continue;
        // A Refused result means the table knows the key but not its value. Any other result is
        // matched by name below.
        bool refused = read == SettingRead::Refused;
        bool unknown = false;
        if (refused) {
            // The key is known; its value is not usable.
        } else if (IsKey(node, "allocation_policy")) {
            // Read once the whole section is: the word is checked then.
            refused = !Unquote(*node->GetValueText(), policy);
            // The policy word is kept here and only interpreted after the loop by ReadPolicy.
            hasPolicy = !refused;
            SettingMask |= refused ? 0 : 0x080;
        } else if (IsKey(node, "physical_volumes") && node->HasSectionValue()) {
            if (DispatchPhysicalVolume(name, PhysicalVolumes, node->GetValueFirstChild()) == 0)
                result = 0;
            // A failed section sets result to 0, which ends the loop on the next test.
            continue;
        } else if (IsKey(node, "logical_volumes") && node->HasSectionValue()) {
            if (DispatchLogicalVolume(name, LogicalVolumes, node->GetValueFirstChild()) == 0)
                result = 0;
            continue;
        } else if (!node->GetName().Empty()) {
            // Only named nodes count as unknown; unnamed ones pass silently.
            refused = unknown = true;
        }
        if (refused) {
            // The unknown flag tells the log whether the key was unknown or known with a refused
            // value.
            LogUnknownTag(node->GetName(), kLineGroupKey, unknown);
            result = 0;
        }
    }
    if (hasPolicy)
        ReadPolicy(policy, false, AllocationPolicy);
    // The sector size comes from the first physical volume's partition, or 512 without one. For
    // example, extent_size 8192 at 512 bytes per sector gives 4194304 bytes per extent.
    UINT64 bytesPerSector = 512;
    if (!PhysicalVolumes.empty() && PhysicalVolumes.front() != nullptr)
        bytesPerSector = PhysicalVolumes.front()->Partition.BytesPerSector;
    BytesPerExtent = SectorsPerExtent * bytesPerSector;
    IDText = ID.ToString();
    // Free extents are counted only for a group read in full.
    if (result == 1)
        CountFreeExtents();
    return result;
}

void _LVM_VOLUME_GROUP::CountFreeExtents()
{
    for (_LVM_LOGICAL_VOLUME* volume : LogicalVolumes) {
        for (const _LVM_SEGMENT& segment : volume->Segments) {
            if (segment.InstanceType != INSTANCE_STRIPES)
                continue;
            // A stripes segment with no devices is skipped, which avoids dividing by 0.
            UINT16 stripes = segment.GetDeviceCount();
            if (stripes == 0)
                continue;
            // Each leg takes an equal share. For example, 300 extents over 3 stripes take 100 from
            // each named physical volume; the remainder of the division is dropped.
            UINT64 share = segment.ExtentCount / stripes;
            for (const _SEG_INSTANCE& leg : segment.Instances) {
                for (_LVM_PHYSICAL_VOLUME* pv : PhysicalVolumes) {
                    // Only the first physical volume whose Name matches the leg is charged.
                    if (pv->Name == leg.Name) {
                        // Metadata that claims more extents than the volume has leaves 0 free.
                        pv->FreeExtents = pv->FreeExtents > share ? pv->FreeExtents - share : 0;
                        break;
                    }
                }
            }
        }
    }
}

int _LVM_VOLUME_GROUP::DispatchPhysicalVolume(const CHAR16* name, std::vector<_LVM_PHYSICAL_VOLUME*>& list,
                                              CInfNode* first)
{
    return DispatchVolumes(name, list, first, kLinePhysicalEntry);
}

int _LVM_VOLUME_GROUP::DispatchLogicalVolume(const CHAR16* name, std::vector<_LVM_LOGICAL_VOLUME*>& list,
                                             CInfNode* first)
{
    return DispatchVolumes(name, list, first, kLineLogicalEntry);
}

void _LVM_VOLUME_GROUP::ShowConfiguration() const
{
    CString16 line;
    // Null text is printed as empty, so Format never receives a null pointer.
    auto text = [](const CString16& s) { return static_cast<const CHAR16*>(s.m_pData ? s.m_pData : u""); };
    LogInfo(2, CString16(u"\r\n"));
    line.Format(u"VolumeGroup        : %s\r\n", text(Name));
    LogInfo(2, line);
    line.Format(u"ID                 : %s\r\n", text(IDText));
    LogInfo(2, line);
    line.Format(u"Sectors per extent : %d.\r\n", static_cast<int>(SectorsPerExtent));
    LogInfo(2, line);
    line.Format(u"Format             : %s\r\n", text(Format));
    LogInfo(2, line);
    line.Format(u"Sequence Number    : %u\r\n", static_cast<unsigned>(SequenceNo));
    LogInfo(2, line);
    line.Format(u"Metadata copies    : %d\r\n", static_cast<int>(MetaCopyCount));
    LogInfo(2, line);
    line.Format(u"Maximam physical volume & logical volume : %d / %d\r\n", static_cast<int>(MaxPhysicalVolumeCount),
                static_cast<int>(MaxLogicalVolumeCount));
    LogInfo(2, line);
    CString16 words;
    if (Status & VG_STATUS_RESIZEABLE)
        words += u" Resizeable";
    // Write is shown only together with Read.
    if (Status & VG_STATUS_READ) {
        words += u" Read";
        if (Status & VG_STATUS_WRITE)
            words += u" Write";
    }
    line.Format(u"Status :%s\r\n", text(words));
    LogInfo(0, line);
    line.Format(u"Physical volume count : %d\r\n", static_cast<int>(PhysicalVolumes.size()));
    LogInfo(0, line);
    for (const _LVM_PHYSICAL_VOLUME* volume : PhysicalVolumes)
        volume->ShowConfiguration();
    line.Format(u"Logical volume count : %d\r\n", static_cast<int>(LogicalVolumes.size()));
    LogInfo(0, line);
    for (const _LVM_LOGICAL_VOLUME* volume : LogicalVolumes)
        volume->ShowConfiguration();
}

}  // namespace LVM_META
