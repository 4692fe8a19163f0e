// The object-tree nodes of the LVM model.
#include "LVMNodes.h"

#include <cstring>

#include "DeviceCommands.h"
#include "LVMManager.h"
#include "LVMSegment.h"
#include "LVMShownObjects.h"
#include "LVMVolumeGroup.h"
#include "Log.h"
#include "ObjectService.h"

using namespace LVM_META;

namespace {

const char s_szNodes[] = "Nodes";

void CopyWhole(LVM_NAME& destination, const CHAR16 (&source)[124])
{
    // The byte count is the destination's size, so that many bytes are read from the source,
    // trailing units past the 0 included.
    std::memcpy(destination.Chars, source, sizeof(destination.Chars));
}

}  // namespace

void FillVolume(_LV_INFO_VOLUME& entry, _LVM_CONFIGURATION* configuration, _LVM_LOGICAL_VOLUME* volume)
{
    const _LVM_VOLUME_GROUP& group = configuration->VolumeGroup;
    entry.HealthyStatus = volume->HealthyStatus;
    entry.Status = volume->Status;
    entry.Flags = volume->Flags;
    entry.SegmentCount = static_cast<UINT16>(volume->Segments.size());
    entry.AllocationPolicy = volume->AllocationPolicy;
    entry.Persistent = volume->Persistent != 0;
    // Extents count 512-byte units on every device.
    entry.BytesInVolume = volume->ExtentCount * group.SectorsPerExtent * 512;
    entry.CreateTime = volume->CreateTime;
    entry.ReadAheadSectors = volume->ReadAheadSectors;
    entry.Major = volume->Major;
    entry.Minor = volume->Minor;
    // Healthy is 1 only when HealthyStatus is 0; any nonzero status gives 0.
    entry.Healthy = volume->HealthyStatus == 0 ? 1 : 0;
    RecordTextSet(entry.Creator, 256, volume->Creator);
    RecordTextSet(entry.Name.Chars, 124, volume->Name);
    RecordTextSet(entry.ID.Chars, 39, volume->IDText);
    RecordTextSet(entry.HostVolumeGroupName.Chars, 124, group.Name);
    RecordTextSet(entry.HostVolumeGroupID.Chars, 39, group.IDText);
    // Each tag adds its length plus 3 units. For tags of 4 and 6 units the total is 4+3+6+3 = 16.
    int tags = 0;
    for (const CString16& tag : volume->Tags)
        tags += CString16::GetCount(tag) + 3;
    entry.CountOfTagsString = tags;
    RecordTextSet(entry.DMDeviceName, 256, volume->DMDeviceName);
}

// Only the parameter member the type selects is written; the others keep the caller's bytes.
void FillSegment(_LV_INFO_SEGMENT& entry, const _LVM_SEGMENT& segment)
{
    RecordTextSet(entry.Name, 32, segment.Name);
    entry.StartExtent = segment.StartExtent;
    entry.ExtentCount = segment.ExtentCount;
    entry.Type = segment.Type;
    entry.InstanceCount = static_cast<UINT16>(segment.Instances.size());
    // Only the low byte of InstanceType is kept in the entry's UINT8.
    entry.InstanceType = static_cast<UINT8>(segment.InstanceType & 0xFF);
    entry.Accessable = segment.Accessable;
    switch (segment.Type) {
    case SEG_STRIPED:
        entry.Stripe.DeviceCount = segment.Stripe.DeviceCount;
        entry.Stripe.SectorsPerStripe = segment.Stripe.SectorsPerStripe;
        break;
    case SEG_MIRROR:
        // A mirror copies its log name, then falls through to fill the same fields as RAID1.
        CopyWhole(entry.Mirror.Log, segment.Mirror.Log);
        [[fallthrough]];
    case SEG_RAID1:
        entry.Mirror.WriteBehind = segment.Mirror.WriteBehind;
        entry.Mirror.DeviceCount = segment.Mirror.DeviceCount;
        entry.Mirror.RegionSectors = segment.Mirror.RegionSectors;
        entry.Mirror.MinRecoveryRate = segment.Mirror.MinRecoveryRate;
        entry.Mirror.MaxRecoveryRate = segment.Mirror.MaxRecoveryRate;
        break;
    case SEG_SNAPSHOT:
        entry.Snapshot.SectorsPerChunk = segment.Snapshot.SectorsPerChunk;
        CopyWhole(entry.Snapshot.SourceVolume, segment.Snapshot.SourceVolume);
        CopyWhole(entry.Snapshot.TargetVolume, segment.Snapshot.TargetVolume);
        break;
    case SEG_CACHE_POOL:
        entry.CachePool.SectorsPerChunk = segment.CachePool.SectorsPerChunk;
        CopyWhole(entry.CachePool.Data, segment.CachePool.Data);
        CopyWhole(entry.CachePool.MetaData, segment.CachePool.MetaData);
        CopyWhole(entry.CachePool.Mode, segment.CachePool.Mode);
        CopyWhole(entry.CachePool.Policy, segment.CachePool.Policy);
        break;
    case SEG_CACHE:
        CopyWhole(entry.Cache.OriginalVolume, segment.Cache.OriginalVolume);
        CopyWhole(entry.Cache.CacheVolume, segment.Cache.CacheVolume);
        break;
    case SEG_THIN:
        entry.Thin.TransactionID = segment.Thin.TransactionID;
        entry.Thin.DeviceID = segment.Thin.DeviceID;
        CopyWhole(entry.Thin.Pool, segment.Thin.Pool);
        break;
    case SEG_THIN_POOL:
        entry.ThinPool.TransactionID = segment.ThinPool.TransactionID;
        entry.ThinPool.SectorsPerChunk = segment.ThinPool.SectorsPerChunk;
        entry.ThinPool.ZeroNewBlock = segment.ThinPool.ZeroNewBlock;
        CopyWhole(entry.ThinPool.MetaData, segment.ThinPool.MetaData);
        CopyWhole(entry.ThinPool.Pool, segment.ThinPool.Pool);
        CopyWhole(entry.ThinPool.Discards, segment.ThinPool.Discards);
        break;
    default:
        // Types from SEG_RAID10 to SEG_RAID6_NC, in the enumeration's order, fill the Raid member.
        // Any other type leaves all parameter members as the caller had them.
        if (segment.Type >= SEG_RAID10 && segment.Type <= SEG_RAID6_NC) {
            entry.Raid.DeviceCount = segment.Raid.DeviceCount;
            entry.Raid.SectorsPerStripe = segment.Raid.SectorsPerStripe;
            entry.Raid.RegionSectors = segment.Raid.RegionSectors;
            entry.Raid.MinRecoveryRate = segment.Raid.MinRecoveryRate;
            entry.Raid.MaxRecoveryRate = segment.Raid.MaxRecoveryRate;
        }
        break;
    }
}

void FillInstance(_LV_INFO_INSTANCE& entry, const _SEG_INSTANCE& instance)
{
    entry.StartExtent = instance.StartExtent;
    entry.LastExtent = instance.LastExtent;
    entry.ExtentCount = instance.ExtentCount;
    entry.Accessable = instance.Accessable;
    entry.Pad = 0;
    RecordTextSet(entry.Name.Chars, 124, instance.Name);
}

namespace {

// Writes a record at buffer + offset when it fits entirely; the offset grows either way.
template <class T> void Place(UINT8* buffer, UINT64 capacity, UINT64& offset, const T& record, bool& fits)
{
    // fits is recomputed for each record, overwriting the caller's value. The offset still
    // advances when nothing is written, so the final offset is the size that all records need.
    fits = offset + sizeof(T) <= capacity;
    // With a null buffer, a record can count as fitting even though nothing is copied.
    if (fits && buffer)
        std::memcpy(buffer + offset, &record, sizeof(T));
    offset += sizeof(T);
}

// Reads the record the caller's buffer holds at that place (so members not written keep it).
template <class T> T Existing(UINT8* buffer, UINT64 capacity, UINT64 offset)
{
    // A record that lies outside the buffer starts zeroed.
    T record{};
    if (buffer && offset + sizeof(T) <= capacity)
        std::memcpy(static_cast<void*>(&record), buffer + offset, sizeof(T));
    return record;
}

}  // namespace

// ---- CVolumeGroupNode ----

CVolumeGroupNode::CVolumeGroupNode(const CString16& name, CLVMManagerRAW* manager, _LVM_CONFIGURATION* configuration)
    : m_sName(name), m_pManager(manager), m_pConfiguration(configuration)
{
    // From construction on, the configuration points back at this node.
    if (configuration)
        configuration->Node = this;
}

CVolumeGroupNode::~CVolumeGroupNode() {}

UINT32 CVolumeGroupNode::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    if (code != CMD_VG_QUERY_INFO && code != CMD_VG_ENUM_PHYSICAL_VOLUMES && code != CMD_VG_ENUM_LOGICAL_VOLUMES)
        return ORBK_ERR_NOT_SUPPORTED;
    if (!m_pManager || !m_pConfiguration)
        return ORBK_ERR_NOT_FOUND;
    // The manager's lock is held for the whole command, so the model cannot change while a reply
    // is being built.
    CLVMLockGuard guard(m_pManager->GetLock());
    if (code == CMD_VG_QUERY_INFO)
        return QueryInfo(output, outLength);
    if (code == CMD_VG_ENUM_PHYSICAL_VOLUMES)
        return EnumPhysicalVolumes(input, inputLength, output, outLength);
    return EnumLogicalVolumes(input, inputLength, output, outLength);
}

UINT32 CVolumeGroupNode::QueryInfo(void* output, INT32& outLength)
{
    if (!output)
        return ORBK_ERR_BUFFER_TOO_SMALL;
    // A buffer of at least one _VG_INFO gets the info and its exact length. A shorter buffer of at
    // least 4 bytes gets the needed size in its first 4 bytes. Anything smaller gets only the
    // error.
    if (outLength >= static_cast<INT32>(sizeof(_VG_INFO))) {
        outLength = sizeof(_VG_INFO);
        _VG_INFO info;
        CLVMManagerRAW::FillUserVolumeGroupInfo(&info, m_pConfiguration);
        // The page data asks this first of every group: what it shows is recorded here.
        RecordServed(*m_pConfiguration);
        std::memcpy(output, &info, sizeof(info));
        return 0;
    }
    if (outLength >= 4) {
        UINT32 needed = sizeof(_VG_INFO);
        std::memcpy(output, &needed, sizeof(needed));
    }
    return ORBK_ERR_BUFFER_TOO_SMALL;
}

UINT32 CVolumeGroupNode::EnumPhysicalVolumes(void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    typedef _ENUM_VG_VOLUME::_PV_RETURN RETURN;
    // A missing or short input returns success with nothing written.
    if (!input || inputLength < 4)
        return 0;
    // A short output buffer is told the size it needs, yet the call still returns 0.
    if (!output || outLength < static_cast<INT32>(sizeof(RETURN))) {
        if (output && outLength >= 4) {
            UINT32 needed = sizeof(RETURN);
            std::memcpy(output, &needed, sizeof(needed));
        }
        return 0;
    }
    UINT16 first = 0;
    UINT16 count = 0;
    // The input holds two 16-bit values: the first index wanted, then the count.
    std::memcpy(&first, input, 2);
    std::memcpy(&count, static_cast<UINT8*>(input) + 2, 2);
    RETURN* reply = static_cast<RETURN*>(output);
    const _LVM_VOLUME_GROUP& group = m_pConfiguration->VolumeGroup;
    reply->CountOfEntry = 0;
    reply->TotalCount = static_cast<UINT16>(group.PhysicalVolumes.size());
    // Entries are written at an address the caller places in the reply's Reserved field, not into
    // the output buffer. If that field is 0, no entry is filled.
    _PV_INFO* entries = reinterpret_cast<_PV_INFO*>(static_cast<uintptr_t>(reply->Reserved));
    if (count != 0 && first < reply->TotalCount && entries) {
        // For example, with first 3, count 5 and 6 members, only indexes 3, 4 and 5 are filled
        // into entries[0..2], and CountOfEntry ends at 3.
        for (UINT32 i = 0; i < count && first + i < reply->TotalCount; ++i) {
            _LVM_PHYSICAL_VOLUME* volume = group.PhysicalVolumes[first + i];
            _PV_INFO& entry = entries[i];
            CLVMManagerRAW::FillUserPhysicalVolumeInfo(&entry, volume);
            // Free space is given in sectors: free extents times the group's sectors per extent,
            // set after the shared fill.
            entry.FreeSectorCount = volume->FreeExtents * group.SectorsPerExtent;
            RecordTextSet(entry.HostVolumeGroupName.Chars, 124, group.Name);
            RecordTextSet(entry.HostVolumeGroupID.Chars, 39, group.IDText);
            ++reply->CountOfEntry;
        }
    }
    outLength = sizeof(RETURN);
    return 0;
}

void CVolumeGroupNode::CheckActive(_LVM_LOGICAL_VOLUME* volume)
{
    // Each volume is checked at most once, and a hidden volume is never checked. SystemChecked is
    // set whether or not the volume was found active.
    if (volume->SystemChecked || !(volume->Status & LV_STATUS_VISIBLE))
        return;
    const CString16& group = m_pConfiguration->VolumeGroup.Name;
    int active = 0;
    // For a snapshot, the target volume named in the first segment is tried first. The volume's
    // own name is tried only if that finds nothing.
    if (!volume->Segments.empty() && volume->Segments[0].Type == SEG_SNAPSHOT) {
        CString16 cow(volume->Segments[0].Snapshot.TargetVolume);
        active = volume->CheckSystemActive(group, cow);
    }
    if (!active)
        active = volume->CheckSystemActive(group, volume->Name);
    if (active)
        volume->Status |= LV_STATUS_SYSTEM_ACTIVE;
    volume->SystemChecked = 1;
}

UINT32 CVolumeGroupNode::EnumLogicalVolumes(void* input, UINT32 inputLength, void* output, INT32& outLength)
{
    if (!input || inputLength < 4 || !output || outLength < static_cast<INT32>(sizeof(_LV_STRUCT)))
        return ORBK_ERR_INVALID_PARAMETER;
    UINT16 first = 0;
    UINT16 count = 0;
    std::memcpy(&first, input, 2);
    std::memcpy(&count, static_cast<UINT8*>(input) + 2, 2);
    _LV_STRUCT reply;
    // The reply header is read from output first, because the caller supplies the data buffer and
    // its capacity there.
    std::memcpy(&reply, output, sizeof(reply));
    std::vector<_LVM_LOGICAL_VOLUME*>& volumes = m_pConfiguration->VolumeGroup.LogicalVolumes;
    // An empty request, or a first index past the end, answers 0 entries and a size of 0.
    if (count == 0 || first >= volumes.size()) {
        reply.CountOfEntry = 0;
        reply.BufferSize = 0;
        std::memcpy(output, &reply, sizeof(reply));
        outLength = sizeof(_LV_STRUCT);
        return 0;
    }
    const UINT64 capacity = reply.BufferSize;
    UINT8* buffer = reply.Buffer;
    UINT64 offset = 0;
    UINT16 walked = 0;
    for (UINT32 i = 0; i < count && first + i < volumes.size(); ++i) {
        _LVM_LOGICAL_VOLUME* volume = volumes[first + i];
        // A volume record that fits is filled over the caller's existing bytes. CheckActive runs
        // only for volumes whose record is written here.
        bool fits = offset + sizeof(_LV_INFO_VOLUME) <= capacity;
        if (fits) {
            CheckActive(volume);
            _LV_INFO_VOLUME entry = Existing<_LV_INFO_VOLUME>(buffer, capacity, offset);
            FillVolume(entry, m_pConfiguration, volume);
            Place(buffer, capacity, offset, entry, fits);
        } else {
            // Without room, the offset still grows by the record's size, so the reported size
            // covers every record requested.
            offset += sizeof(_LV_INFO_VOLUME);
        }
        for (const _LVM_SEGMENT& segment : volume->Segments) {
            // Segment entries start from the caller's bytes, so parameter members that FillSegment
            // skips keep them. Instance entries start zeroed.
            _LV_INFO_SEGMENT entry = Existing<_LV_INFO_SEGMENT>(buffer, capacity, offset);
            FillSegment(entry, segment);
            Place(buffer, capacity, offset, entry, fits);
            for (const _SEG_INSTANCE& instance : segment.Instances) {
                _LV_INFO_INSTANCE leg{};
                FillInstance(leg, instance);
                Place(buffer, capacity, offset, leg, fits);
            }
        }
        // walked counts every volume visited, whether or not its records fitted.
        ++walked;
    }
    reply.CountOfEntry = walked;
    // BufferSize returns the bytes the whole request needs, which can exceed the capacity. The
    // 64-bit offset is narrowed to 32 bits here.
    reply.BufferSize = static_cast<UINT32>(offset);
    std::memcpy(output, &reply, sizeof(reply));
    outLength = sizeof(_LV_STRUCT);
    // A buffer that is too small still gets the header and whatever records fitted, with the size
    // needed in BufferSize, but the call returns ORBK_ERR_BUFFER_TOO_SMALL.
    return offset > capacity ? static_cast<UINT32>(ORBK_ERR_BUFFER_TOO_SMALL) : 0u;
}

// ---- CPhysicalVolumeNode ----

CPhysicalVolumeNode::CPhysicalVolumeNode(_LVM_PHYSICAL_VOLUME* volume, CLVMManagerRAW* manager)
    : m_pVolume(volume), m_pManager(manager)
{
    // Null arguments are logged as an assertion, but construction goes on. The volume is linked
    // back to the node only when it is present.
    if (!volume || !manager)
        LogAssert(s_szNodes, 301);
    if (volume)
        volume->Node = this;
}

CPhysicalVolumeNode::~CPhysicalVolumeNode() {}

// ---- CLogicalVolumeNode ----

CLogicalVolumeNode::CLogicalVolumeNode(CLVMManagerRAW* manager, _LVM_CONFIGURATION* configuration,
                                       _LVM_LOGICAL_VOLUME* volume)
    : m_pManager(manager), m_pConfiguration(configuration), m_pVolume(volume), m_pDevice(nullptr)
{
    if (!manager || !configuration || !volume)
        LogAssert(s_szNodes, 401);
    if (volume)
        volume->Node = this;
}

CLogicalVolumeNode::~CLogicalVolumeNode()
{
    // The node holds one reference to its device and gives it up here.
    if (m_pDevice)
        m_pDevice->Release();
}

UINT32 CLogicalVolumeNode::DeviceCommand(UINT32, void*, UINT32, void*, INT32&)
{
    // Every command sent to a logical volume node is logged as unhandled and refused.
    LogUnhandled(s_szNodes, 410);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CLogicalVolumeNode::CreateVolumeObject(UINT32, UINT32, IBlockDevice** device)
{
    if (!device)
        return ORBK_ERR_INVALID_PARAMETER;
    // The device pointer is read and referenced under the exclusive lock, so it cannot be released
    // between the read and the added reference. The caller then owns that reference.
    AcquireExclusive();
    IBlockDevice* held = m_pDevice;
    if (held)
        held->Reference();
    ReleaseExclusive();
    *device = held;
    // With no device held, *device is set to null and the answer is ORBK_ERR_NO_MEMORY.
    return held ? 0u : static_cast<UINT32>(ORBK_ERR_NO_MEMORY);
}

// ---- CLVMVolumeNode ----

CLVMVolumeNode::CLVMVolumeNode(IStorageManager* owner, _LVM_CONFIGURATION* configuration, _LVM_LOGICAL_VOLUME* volume)
    : CVolumeNode(owner), m_pConfiguration(nullptr), m_pVolume(nullptr)
{
    // Without both pointers, the node keeps a null configuration and volume and gets no device
    // name.
    if (!configuration || !volume) {
        LogAssert("VolumeNode", 501);
        return;
    }
    Follow(configuration, volume);
}

CLVMVolumeNode::~CLVMVolumeNode() {}

void CLVMVolumeNode::Follow(_LVM_CONFIGURATION* configuration, _LVM_LOGICAL_VOLUME* volume)
{
    m_pConfiguration = configuration;
    m_pVolume = volume;
    CString16 path;
    // The device name and the device path are both /dev/<group name>/<volume name>, for example
    // /dev/vg0/lv1.
    path.Format(u"/dev/%s/%s", static_cast<CHAR16*>(configuration->VolumeGroup.Name),
                static_cast<CHAR16*>(volume->Name));
    m_sDeviceName = path;
    m_sDevicePath = path;
}

void CLVMVolumeNode::Withdraw()
{
    CString16 path;
    GetName(path);
    // A node held open keeps its place, without this object behind it.
    if (!path.Empty() && ServiceRemoveNode(path, 1) != 0)
        ServiceDetachNodeObject(path);
    // The node's own reference is released whether or not the path was removed, so the object must
    // not be used after this call.
    Release();
}

void CLVMVolumeNode::WithdrawFrom(_LVM_LOGICAL_VOLUME* volume)
{
    // A volume without a node is left alone. After withdrawing, the volume's pointer is cleared so
    // the released node is not reached through it again.
    if (!volume || !volume->VolumeNode)
        return;
    volume->VolumeNode->Withdraw();
    volume->VolumeNode = nullptr;
}
