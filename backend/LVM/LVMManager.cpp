// The LVM manager's frame: creation, publication, teardown, the operations that do little, and the
// conversions of model records into service records.
#include "LVMManager.h"

#include <algorithm>
#include <mutex>

#include "LVMGroupMarks.h"
#include "LVMMetadataCopies.h"
#include "LVMNodes.h"
#include "LVMVolumeGroup.h"
#include "Log.h"
#include "MBRManager.h"
#include "ObjectService.h"
#include "Service/ManagerInstance.h"
#include "StorageCenter.h"

using namespace LVM_META;

namespace {

// Source name passed to LogAssert and LogUnhandled, each call with its own number.
const char s_szSource[] = "LVMManager";

// Holds the single manager: GetLVMManagerInstance hands out what it yields, and the destructor
// tells it to forget this manager.
CManagerInstance<CLVMManagerRAW> s_Instance;

void LogText(const CHAR16* tag, int indent, const CString16& text) { LogWrite(tag, indent, &text); }

// Builds an object-tree path under "/VolumeGroups/". Group "vg0" with tail "/LogicalVolumes/"
// gives "/VolumeGroups/vg0/LogicalVolumes/", and a null tail gives the group's own node
// "/VolumeGroups/vg0".
CString16 GroupPath(const CString16& group, const CHAR16* tail)
{
    CString16 path(u"/VolumeGroups/");
    path += group;
    if (tail)
        path += tail;
    return path;
}

// Tag text length in the views: each tag with its separator and quotes.
int TagsLength(const std::vector<CString16>& tags)
{
    int length = 0;
    // Each tag counts its characters plus 3: tags "a" and "bc" give 4 + 5 = 9.
    for (const CString16& tag : tags)
        length += CString16::GetCount(tag) + 3;
    return length;
}

// units is the destination's capacity in CHAR16 units, handed to RecordTextSet as a size_t.
void CopyName(CHAR16* destination, int units, const CString16& source)
{
    RecordTextSet(destination, static_cast<size_t>(units), source);
}

}  // namespace

CLVMManagerRAW* GetLVMManagerInstance() { return s_Instance.Get(); }

CLVMManagerRAW::CLVMManagerRAW(CManagerInstance<CLVMManagerRAW>* instance)
    : m_PhysicalVolumesNode(u"PhysicalVolumes"), m_ManagerNode(u"LVMManager"), m_pInstance(instance)
{
}

// Everything except forgetting the instance runs under m_Lock. Nodes go before the records they
// point at: first logical-volume nodes, then physical-volume nodes, then physical-volume records,
// then group nodes, then configurations, and last the two root nodes that Initialize publishes.
CLVMManagerRAW::~CLVMManagerRAW()
{
    {
        CLVMLockGuard guard(m_Lock);
        // Logical-volume nodes left at teardown are reported through LogAssert before their paths
        // are withdrawn.
        if (!m_LogicalVolumeNodes.empty()) {
            LogAssert(s_szSource, 101);
            for (CLogicalVolumeNode* node : m_LogicalVolumeNodes) {
                _LVM_LOGICAL_VOLUME* volume = node->GetLogicalVolume();
                _LVM_CONFIGURATION* configuration = node->GetConfiguration();
                if (configuration) {
                    CString16 path = GroupPath(configuration->VolumeGroup.Name, u"/LogicalVolumes/");
                    path += volume->Name;
                    CString16 text;
                    text.Format(u"Try to delete node %s.\r\n", static_cast<CHAR16*>(path));
                    LogText(LOG_TAG_INFO, 0, text);
                    if (ServiceRemoveNode(path, 0) != 0)
                        LogAssert(s_szSource, 102);
                }
                // The record's Node link is cleared before the node is released, so the record
                // keeps no pointer to it.
                if (volume)
                    volume->Node = nullptr;
                node->Release();
            }
            m_LogicalVolumeNodes.clear();
        }
        if (!m_PhysicalVolumeNodes.empty()) {
            CString16 text;
            text.Format(u"There are %d  missed Physical Volume(s).\r\n",
                        static_cast<int>(m_PhysicalVolumeNodes.size()));
            LogText(LOG_TAG_INFO, 0, text);
            // Each physical-volume node is withdrawn from "/PhysicalVolumes/<id>" and, for a
            // member, from its group's "/PhysicalVolumes/" list; the results of these removals are
            // not checked.
            for (CPhysicalVolumeNode* node : m_PhysicalVolumeNodes) {
                _LVM_PHYSICAL_VOLUME* volume = node->GetPhysicalVolume();
                if (volume) {
                    text.Format(u"  Destroy Physical Volume %s.\r\n", static_cast<CHAR16*>(volume->IDText));
                    LogText(LOG_TAG_INFO, 0, text);
                    // A node still in the tree leaves it before it goes.
                    CString16 path(u"/PhysicalVolumes/");
                    path += volume->IDText;
                    ServiceRemoveNode(path, 0);
                    if (volume->Configuration) {
                        CString16 member = GroupPath(volume->Configuration->VolumeGroup.Name, u"/PhysicalVolumes/");
                        member += volume->IDText;
                        ServiceRemoveNode(member, 0);
                    }
                    // Only a record pointing at this very node has its link cleared.
                    if (volume->Node == node)
                        volume->Node = nullptr;
                }
                node->Release();
            }
            m_PhysicalVolumeNodes.clear();
        }
        for (_LVM_PHYSICAL_VOLUME* volume : m_PhysicalVolumes) {
            // Bit 0 of HealthyStatus is what the views report as Existing; a record still marked
            // so at teardown is reported.
            if (volume->HealthyStatus & 1)
                LogAssert(s_szSource, 103);
            // The record's destructor releases its reader (and the reader its device).
            delete volume;
        }
        m_PhysicalVolumes.clear();
        CString16 text;
        text.Format(u"Volume Group Node Count %d.\r\n", static_cast<int>(m_VolumeGroupNodes.size()));
        LogText(LOG_TAG_INFO, 0, text);
        if (!m_VolumeGroupNodes.empty()) {
            LogAssert(s_szSource, 104);
            for (CVolumeGroupNode* node : m_VolumeGroupNodes) {
                const CString16& name = node->GetGroupName();
                // A group's two child lists are removed before the group's own node.
                if (ServiceRemoveNode(GroupPath(name, u"/PhysicalVolumes"), 0) != 0)
                    LogAssert(s_szSource, 105);
                if (ServiceRemoveNode(GroupPath(name, u"/LogicalVolumes"), 0) != 0)
                    LogAssert(s_szSource, 106);
                if (ServiceRemoveNode(GroupPath(name, nullptr), 0) != 0)
                    LogAssert(s_szSource, 107);
                node->Release();
            }
            m_VolumeGroupNodes.clear();
        }
        if (!m_Configurations.empty()) {
            LogAssert(s_szSource, 108);
            for (_LVM_CONFIGURATION* configuration : m_Configurations) {
                // Member records were destroyed above; the group must not reach them.
                configuration->VolumeGroup.PhysicalVolumes.clear();
                delete configuration;
            }
            m_Configurations.clear();
        }
        // The roots go last, after every node under them.
        if (ServiceRemoveNode(u"/VolumeGroups", 0) != 0)
            LogAssert(s_szSource, 109);
        if (ServiceRemoveNode(u"/PhysicalVolumes", 0) != 0)
            LogAssert(s_szSource, 110);
    }
    // Runs after the guard's scope has closed, so m_Lock is already released.
    if (m_pInstance)
        m_pInstance->Forget(this);
}

void CLVMManagerRAW::GetTypeID(_GUID& id) { id = g_GUID_LVMManager; }

void CLVMManagerRAW::GetName(CString16& name) { name = u"LVMManager"; }

UINT32 CLVMManagerRAW::Initialize()
{
    m_ManagerNode.SetTarget(static_cast<FileSystem::IAccess*>(this));
    UINT32 result = ServiceInsertNode(u"/VolumeGroups", &m_ManagerNode);
    // A failure to publish "/VolumeGroups" is returned at once, and "/PhysicalVolumes" is not
    // tried.
    if (result != 0)
        return result;
    return ServiceInsertNode(u"/PhysicalVolumes", &m_PhysicalVolumesNode);
}

UINT32 CLVMManagerRAW::GetDeviceCount()
{
    // Not handled here: the call is logged and reported as zero devices.
    LogUnhandled(s_szSource, 120);
    return 0;
}

// Ignores volume changes and always answers 0.
int CLVMManagerRAW::VolumeChangeNotifyer(FileSystem::IAccessObject*, IStorageManager*, UINT32) { return 0; }

FileSystem::IAccessObject* CLVMManagerRAW::GetNodeInstance() { return &m_ManagerNode; }

UINT32 CLVMManagerRAW::Stop() { return 0; }

int CLVMManagerRAW::QueryDeviceInstance(int disk, IBlockDevice** device)
{
    // The output is cleared first, so every failing path leaves null behind.
    if (device)
        *device = nullptr;
    IStorageCenter* center = GetStorageCenterInstance(0);
    IStorageManager* manager = nullptr;
    // The whole-disk device comes from the MBR manager of storage center 0; without the center or
    // that manager the answer is 0.
    if (!center || !center->QueryManager(g_GUID_MBRManager, &manager) || !manager)
        return 0;
    return static_cast<CMBRManagerRAW*>(manager)->QueryDeviceInstance(disk, device);
}

UINT32 CLVMManagerRAW::QueryDiskLayout(int, int, void*, int&)
{
    LogUnhandled(s_szSource, 130);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CLVMManagerRAW::CreatePartition(int, _GUID&, _GUID&, UINT32, UINT32)
{
    LogUnhandled(s_szSource, 131);
    return ORBK_ERR_NOT_SUPPORTED;
}

void CLVMManagerRAW::FillUserPhysicalVolumeInfo(_PV_INFO* info, _LVM_PHYSICAL_VOLUME* volume)
{
    // With a null info or volume nothing is written, not even a reset.
    if (!info || !volume)
        return;
    const _PART_INFO& where = volume->Partition;
    info->HostDiskIndex = where.HostDiskIndex;
    info->HostPartIndex = where.Index;
    info->StartSector = where.StartSector;
    info->LastSector = where.LastSector;
    info->SectorCount = volume->SectorCount;
    info->BytesPerSector = where.BytesPerSector;
    // Starts from the record's own health bits and adds PV_HEALTH_PAST_PARTITION when
    // ExceedsPartition says so.
    info->HealthyStatus = volume->HealthyStatus | (volume->ExceedsPartition() ? PV_HEALTH_PAST_PARTITION : 0);
    // A member whose own copy is older than the text the group is read from: named, never used.
    if (volume->Configuration && (volume->HealthyStatus & 1) && volume->CopySequenceNo != 0 &&
        volume->CopySequenceNo < volume->Configuration->VolumeGroup.SequenceNo)
        info->HealthyStatus = (info->HealthyStatus & ((1u << PV_HEALTH_COPY_SHIFT) - 1)) | PV_HEALTH_OLDER_COPY |
                              (volume->CopySequenceNo << PV_HEALTH_COPY_SHIFT);
    // A member whose copy of the group's number is not the same as another member's: the group is
    // inconsistent, and the page names every member that takes part.
    else if (volume->Configuration && (volume->HealthyStatus & 1) &&
             volume->CopySequenceNo == volume->Configuration->VolumeGroup.SequenceNo &&
             !DifferingCopies(volume->Configuration->VolumeGroup, volume->CopySequenceNo).empty())
        info->HealthyStatus = (info->HealthyStatus & ((1u << PV_HEALTH_COPY_SHIFT) - 1)) | PV_HEALTH_COPY_DIFFERS |
                              (volume->CopySequenceNo << PV_HEALTH_COPY_SHIFT);
    // A duplicate device adds its own bit on top of either case.
    if (!volume->DuplicateDevices.empty())
        info->HealthyStatus |= PV_HEALTH_DUPLICATE;
    // Whatever stopped the group's reading, its members' records hold their ids alone.
    if (volume->Configuration && volume->Configuration->ReadStopped)
        info->HealthyStatus |= PV_HEALTH_NOT_READ;
    info->Status = volume->Status;
    info->Flags = volume->Flags;
    info->StartPESector = volume->StartPESector;
    info->ExtentsInDataSection = volume->ExtentsInDataSection;
    info->SectorCountInDesc = volume->SectorCountInDesc;
    info->BootArea = volume->BootArea;
    info->MetadataArea[0] = volume->MetadataArea[0];
    info->MetadataArea[1] = volume->MetadataArea[1];
    // Existing is bit 0 of HealthyStatus alone.
    info->Existing = static_cast<UINT8>(volume->HealthyStatus & 1);
    // MetaDataCopies holds 255 without a label reader, 254 when the reader ignores metadata, and
    // otherwise the reader's area count narrowed to UINT8.
    if (!volume->LabelReader)
        info->MetaDataCopies = 255;
    else if (volume->LabelReader->IsIgnoreMetaData())
        info->MetaDataCopies = 254;
    else
        info->MetaDataCopies = static_cast<UINT8>(volume->LabelReader->GetMetaDataAreaCount());
    // Name and ID are copied with capacities of 124 and 39 units.
    CopyName(info->Name.Chars, 124, volume->Name);
    CopyName(info->ID.Chars, 39, volume->IDText);
    // Tag text is only counted here, not copied.
    info->CountOfTagsString = TagsLength(volume->Tags);
}

void CLVMManagerRAW::FillUserVolumeGroupInfo(_VG_INFO* info, _LVM_CONFIGURATION* configuration)
{
    // The record is reset right after the null check, so a null configuration yields an all-zero
    // record.
    if (!info)
        return;
    *info = _VG_INFO{};
    if (!configuration)
        return;
    const _LVM_VOLUME_GROUP& group = configuration->VolumeGroup;
    CopyName(info->Name.Chars, 124, group.Name);
    CopyName(info->ID.Chars, 39, group.IDText);
    info->SectorsPerExtent = static_cast<UINT32>(group.SectorsPerExtent);
    // The page's record keeps the low 16 bits: a page names the number in those.
    info->SequenceNo = static_cast<UINT16>(group.SequenceNo);
    info->MetaCopyCount = group.MetaCopyCount;
    info->Status = group.Status;
    info->Flags = group.Flags;
    info->MaxLogicalVolumeCount = group.MaxLogicalVolumeCount;
    info->MaxPhysicalVolumeCount = group.MaxPhysicalVolumeCount;
    info->AllocationPolicy = group.AllocationPolicy;
    // Member and volume counts are narrowed to UINT16.
    info->PhysicalVolumeCount = static_cast<UINT16>(group.PhysicalVolumes.size());
    info->LogicalVolumeCount = static_cast<UINT16>(group.LogicalVolumes.size());
    CopyName(info->Format.Chars, 124, group.Format);
    CopyName(info->SystemID, 129, group.SystemID);
    // Extents and their sizes in metadata count 512-byte units on every device, whatever a
    // member's sector size.
    const UINT64 extentBytes = group.SectorsPerExtent * 512;
    UINT64 total = 0;
    UINT64 free = 0;
    size_t maxIndex = 0;
    size_t minIndex = 0;
    // Totals add each member's data-section and free extents. Max and min use strict comparisons,
    // so ties keep the earliest member: free extents 10, 30, 30, 5 give index 1 for the largest
    // and 3 for the smallest.
    for (size_t i = 0; i < group.PhysicalVolumes.size(); ++i) {
        _LVM_PHYSICAL_VOLUME* member = group.PhysicalVolumes[i];
        total += member->ExtentsInDataSection;
        free += member->FreeExtents;
        if (member->FreeExtents > group.PhysicalVolumes[maxIndex]->FreeExtents)
            maxIndex = i;
        if (member->FreeExtents < group.PhysicalVolumes[minIndex]->FreeExtents)
            minIndex = i;
    }
    info->TotalBytes = total * extentBytes;
    info->TotalFreeBytes = free * extentBytes;
    // Without members, both indexes and sizes stay zero from the reset. The "continuous" sizes are
    // the chosen member's whole free extent count times the extent size.
    if (!group.PhysicalVolumes.empty()) {
        info->MaxContinuousFreeBytes = group.PhysicalVolumes[maxIndex]->FreeExtents * extentBytes;
        info->MaxContinuousPVIndex = static_cast<UINT16>(maxIndex);
        info->MinContinuousFreeBytes = group.PhysicalVolumes[minIndex]->FreeExtents * extentBytes;
        info->MinContinuousPVIndex = static_cast<UINT16>(minIndex);
    }
    info->CountOfTagsString = TagsLength(group.Tags);
    // A member whose own areas differ is inconsistent too, though its tools run: lvm2 reads the
    // newest of them and mends the others at its next write.
    const bool areasDiffer =
        std::any_of(group.PhysicalVolumes.begin(), group.PhysicalVolumes.end(), [](const _LVM_PHYSICAL_VOLUME* m) {
            return m && (m->HealthyStatus & 1) && m->CopySequenceNo != 0 && m->CopyAreasDiffer;
        });
    // The copies count as differing when any present member's areas differ, or when
    // DifferingCopies at the group's own sequence number is not empty.
    if (areasDiffer || !DifferingCopies(group, group.SequenceNo).empty())
        info->HealthyStatus |= VG_HEALTH_COPIES_DIFFER;
    // GroupMarks adds its bits on top of the others.
    info->HealthyStatus |= GroupMarks(*configuration);
    // A stopped reading also names its StoppedKey and StoppedWord in the record.
    if (configuration->ReadStopped) {
        info->HealthyStatus |= VG_HEALTH_STOPPED_KEY;
        CopyName(info->StoppedKey.Chars, 124, configuration->StoppedKey);
        CopyName(info->StoppedWord.Chars, 124, configuration->StoppedWord);
    }
}

int CLVMManagerRAW::ActiveLogicalVolumes(_LVM_CONFIGURATION* configuration)
{
    // A null configuration is answered with 1 as well.
    if (configuration == nullptr)
        return 1;
    std::vector<_LVM_LOGICAL_VOLUME*>& pending = configuration->PendingLogicalVolumes;
    size_t position = 0;
    // A volume that Active accepts is erased without advancing position, so the next one slides
    // into its place. Pending A, B, C, where A and C become active and B does not, leaves just B.
    // Null entries stay in the list.
    while (position < pending.size()) {
        _LVM_LOGICAL_VOLUME* volume = pending[position];
        if (volume != nullptr && volume->Active(&configuration->VolumeGroup) != 0)
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(position));
        else
            ++position;
    }
    return 1;
}
