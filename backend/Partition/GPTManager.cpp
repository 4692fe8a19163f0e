// CGPTManagerRAW: GUID partition tables behind a protective MBR partition.
#include "GPTManager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "DeviceCommands.h"
#include "DiskNode.h"
#include "GPTHeader.h"
#include "Log.h"
#include "Service/ManagerInstance.h"
#include "MBRManager.h"
#include "MBRTable.h"
#include "ObjectService.h"
#include "PartNode.h"
#include "PartitionPaths.h"
#include "StorageCenter.h"

using namespace FileSystem;

namespace {

// Source tag that each LogAssert and LogUnhandled call in this file passes along with its number.
const char s_szSource[] = "Manager";

// Holds the manager that GetGPTManagerInstance hands out; the destructor calls Forget on it so it
// stops pointing at a destroyed object.
CManagerInstance<CGPTManagerRAW> s_Instance;

// The storage center at index 0. Callers check it for null before announcing or removing partition
// nodes.
IStorageCenter* Center() { return GetStorageCenterInstance(0); }

void LogText(const CHAR16* tag, int indent, const CString16& text) { LogWrite(tag, indent, &text); }

}  // namespace

CGPTManagerRAW* GetGPTManagerInstance() { return s_Instance.Get(); }

CGPTManagerRAW::CGPTManagerRAW(CManagerInstance<CGPTManagerRAW>* instance)
    : m_Stub(u"GPTManager"), m_sName(u"GPTManager"), m_pInstance(instance)
{
}

CGPTManagerRAW::~CGPTManagerRAW()
{
    // Published partition nodes are withdrawn first, while the disk records they were built from
    // still exist.
    PartitionPaths::WithdrawPublished(m_Published, s_szSource, 88, 97);
    if (!m_Disks.empty())
        LogAssert(s_szSource, 109);
    // Any disk still listed at this point raised the assert above, and its headers, arrays and
    // entries are dropped here.
    for (auto& record : m_Disks)
        ReleaseDisk(record.get());
    m_Disks.clear();
    // The stub stops forwarding to this object before the object goes away.
    m_Stub.SetTarget(nullptr);
    if (m_pInstance)
        m_pInstance->Forget(this);
}

void CGPTManagerRAW::GetTypeID(_GUID& id) { id = g_GUID_GPTManager; }

void CGPTManagerRAW::GetName(CString16& name) { name = m_sName; }

UINT32 CGPTManagerRAW::Initialize()
{
    // Until this runs the stub has no target, so calls that reach it through GetNodeInstance are
    // not forwarded here.
    m_Stub.SetTarget(static_cast<IAccess*>(this));
    return 0;
}

UINT32 CGPTManagerRAW::GetDeviceCount()
{
    LogUnhandled(s_szSource, 635);
    return ORBK_ERR_NOT_SUPPORTED;
}

int CGPTManagerRAW::VolumeChangeNotifyer(IAccessObject*, IStorageManager*, UINT32) { return 0; }

UINT32 CGPTManagerRAW::AttachDevice(IBlockDevice*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CGPTManagerRAW::DetachDevice(IBlockDevice*, int) { return ORBK_ERR_NOT_SUPPORTED; }

IAccessObject* CGPTManagerRAW::GetNodeInstance() { return &m_Stub; }

UINT32 CGPTManagerRAW::Stop() { return 0; }

UINT32 CGPTManagerRAW::QueryDiskLayout(int, int, void*, int&)
{
    LogUnhandled(s_szSource, 618);
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CGPTManagerRAW::CreatePartition(int, const _GUID&, const _GUID&, UINT32, UINT32)
{
    LogUnhandled(s_szSource, 611);
    return ORBK_ERR_NOT_SUPPORTED;
}

// True when a GPTDisk record exists for that disk index. The list is read under the list lock.
bool CGPTManagerRAW::HoldsDisk(int disk)
{
    m_ListLock.Acquire();
    bool held = std::any_of(m_Disks.begin(), m_Disks.end(), [disk](const auto& d) { return d->DiskIndex == disk; });
    m_ListLock.Release();
    return held;
}

// Takes a reference on the device for the caller, who must Release it. A record without a device
// is skipped. Returns 1 only when a device was handed out.
int CGPTManagerRAW::QueryDeviceInstance(int disk, IBlockDevice** device)
{
    if (!device)
        return 0;
    *device = nullptr;
    m_ListLock.Acquire();
    for (auto& record : m_Disks) {
        if (record->DiskIndex == disk && record->Device) {
            record->Device->Reference();
            *device = record->Device;
            break;
        }
    }
    m_ListLock.Release();
    return *device ? 1 : 0;
}

// Only the mount-base-volume command is known. The request is copied out of the caller's buffer
// before its fields are read.
UINT32 CGPTManagerRAW::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void*, INT32& outLength)
{
    if (code != CMD_MOUNT_BASE_VOLUME)
        return ORBK_ERR_UNKNOWN_COMMAND;
    if (!input || inputLength < sizeof(_QUERY_BASE_VOL_NAME))
        return ORBK_ERR_INVALID_PARAMETER;
    _QUERY_BASE_VOL_NAME request;
    std::memcpy(&request, input, sizeof(request));
    const int returnCount = request.ReturnBufferCount;
    // A ReturnBufferCount of 0 or 1 is refused as too small, and outLength is cleared.
    if (returnCount == 0 || returnCount == 1) {
        LogUnhandled(s_szSource, 563);
        outLength = 0;
        return ORBK_ERR_BUFFER_TOO_SMALL;
    }
    outLength = 0;
    // No volume node is published for a GPT partition.
    return HoldsDisk(request.HostDiskIndex) ? 0 : static_cast<UINT32>(ORBK_ERR_NOT_FOUND);
}

int CGPTManagerRAW::PartitionChangeNotifyer(IAccessObject* node, IStorageManager* origin, int disk, int part,
                                            UINT32 event, int flag)
{
    // A missing node or origin is asserted and left unclaimed (0).
    if (!node || !origin) {
        LogAssert(s_szSource, 217);
        return 0;
    }
    switch (event) {
    case PARTITION_EVENT_INSERT:
        return InsertPartition(node, origin, disk, part);
    case PARTITION_EVENT_REMOVE:
        return RemovePartition(node, origin, disk, part, flag);
    case PARTITION_EVENT_CHANGE:
        LogUnhandled(s_szSource, 331);
        return 0;
    default:
        return 0;
    }
}

// Handles two kinds of insert. One is this manager's own GPT partitions coming back unclaimed,
// which are published. The other is an MBR partition: it is claimed, and for a protective entry
// the GPT is detected. Returns 1 when the partition is claimed.
int CGPTManagerRAW::InsertPartition(IAccessObject* node, IStorageManager* origin, int disk, int part)
{
    _PART_INFO info;
    INT32 length = sizeof(info);
    UINT32 result = node->DeviceCommand(CMD_PART_QUERY_INFO, nullptr, 0, &info, length);
    // A failed info query or a non-MBR record can only be a GPT partition node, and only nodes
    // whose origin is this manager are taken.
    if (result != 0 || info.IsMBR == 0) {
        // One of this manager's own partitions that nobody claimed: publish it.
        if (origin != static_cast<IStorageManager*>(this))
            return 0;
        CPartNode* partNode = dynamic_cast<CPartNode*>(node);
        if (!partNode || ServiceInsertNode(PartitionPaths::Part(disk, part), node) != 0)
            return 0;
        // The published list owns it from here; the registration lets go of it.
        m_Published.emplace_back(partNode);
        return 1;
    }
    // Every MBR partition of a disk already taken (a second protective entry included) is claimed.
    if (HoldsDisk(disk))
        return 1;
    if (info.Type.MBR.FileSystemFlag != MBR::TYPE_PROTECTIVE)
        return 0;

    _GUID originId;
    origin->GetTypeID(originId);
    // The device and the MBR table are fetched through the MBR manager, so any other origin is
    // asserted and skipped.
    if (!IsEqualGUID(originId, g_GUID_MBRManager)) {
        LogAssert(s_szSource, 232);
        return 0;
    }
    IMBRManager* mbr = dynamic_cast<IMBRManager*>(origin);
    IBlockDevice* device = nullptr;
    // QueryDeviceInstance adds a reference. Both paths below (failed detection, or after
    // registration) Release it.
    if (!mbr || !mbr->QueryDeviceInstance(disk, &device) || !device) {
        LogAssert(s_szSource, 238);
        return 0;
    }
    // The record is built outside the list. When detection fails, `owned` frees it at return and
    // nothing was listed.
    auto owned = std::make_unique<GPTDisk>();
    GPTDisk* record = owned.get();
    result = DetectGPT(*record, disk, device, info.StartSector);
    if (result != 0) {
        device->Release();
        CString16 text;
        text.Format(u"Detect GPT fail with error code %XH.\r\n", result);
        LogText(LOG_TAG_ERROR, 0, text);
        return 0;
    }
    // The record is listed before registration, so HoldsDisk already reports this disk while its
    // GPT partitions are announced.
    m_ListLock.Acquire();
    m_Disks.push_back(std::move(owned));
    m_ListLock.Release();
    // The MBR manager's table for the same disk lets MarkTableSectors compare both tables'
    // sectors.
    UINT32 registered = RegisterPartitions(record, mbr->QueryTable(disk));
    device->Release();

    CDiskNode* diskNode = nullptr;
    if (!mbr->QueryDiskNode(disk, &diskNode) || !diskNode) {
        LogAssert(s_szSource, 255);
    } else {
        // Accepted is set whenever DetectGPT returned 0, so the accepted header's usable range and
        // disk GUID are always available here.
        diskNode->SetGPTView(record->Accepted->FirstUsableLBA, record->Accepted->LastUsableLBA,
                             record->Accepted->DiskGUID);
    }
    // `registered` is the result of the last announcement only. A GPT with no used entries gives
    // 0, and the protective partition is still claimed (1).
    return registered == 0 ? 1 : 0;
}

int CGPTManagerRAW::RemovePartition(IAccessObject*, IStorageManager* origin, int disk, int part, int flag)
{
    // For one of this manager's own nodes, only its tree path is removed. A removal from the MBR
    // manager drops the whole disk's GPT view.
    if (origin == static_cast<IStorageManager*>(this))
        return ServiceRemoveNode(PartitionPaths::Part(disk, part), flag) == 0 ? 1 : 0;

    _GUID originId;
    origin->GetTypeID(originId);
    if (!IsEqualGUID(originId, g_GUID_MBRManager))
        return 0;
    GPTDisk* record = nullptr;
    m_ListLock.Acquire();
    for (auto& candidate : m_Disks) {
        if (candidate->DiskIndex == disk) {
            record = candidate.get();
            break;
        }
    }
    m_ListLock.Release();
    if (!record)
        return 0;
    if (UnregisterPartitions(record, flag) != 0)
        LogAssert(s_szSource, 322);
    ReleaseDisk(record);
    // `gone` keeps the record alive past the list lock and destroys it when the function returns.
    std::unique_ptr<GPTDisk> gone;
    m_ListLock.Acquire();
    auto it = std::find_if(m_Disks.begin(), m_Disks.end(), [record](const auto& d) { return d.get() == record; });
    gone = std::move(*it);
    m_Disks.erase(it);
    m_ListLock.Release();
    return 1;
}

UINT32 CGPTManagerRAW::RegisterPartitions(GPTDisk* record, CMBRTable* mbr)
{
    IBlockDevice::_DEVICE_PROFILE profile;
    // The profile is zeroed, so with no device TotalSectors reads as 0 and the last sector is
    // taken as 0.
    std::memset(&profile, 0, sizeof(profile));
    if (record->Device)
        record->Device->GetProfile(&profile);
    // For example, 1000 total sectors give 999 as the last sector that the entries are checked
    // against.
    record->BuildEntries(profile.TotalSectors ? profile.TotalSectors - 1 : 0);
    // Announced in ascending start order, named by array position.
    CheckGPTPartitions(record->Used);
    record->MarkTableSectors(mbr);
    IStorageCenter* center = Center();
    UINT32 result = 0;
    // Each used entry becomes a CPartNode named by its array position. Position 3 gives Index 3
    // and the name "Part3", whatever order the sort produced.
    for (const auto& part : record->Used) {
        auto owned = std::make_unique<CPartNode>(static_cast<int>(part->Position));
        CPartNode* node = owned.get();
        _PART_INFO info;
        info.StartSector = part->StartingLBA;
        info.LastSector = part->EndingLBA;
        info.Index = static_cast<UINT16>(part->Position);
        info.HostDiskIndex = static_cast<UINT16>(record->DiskIndex);
        info.BytesPerSector = static_cast<UINT16>(record->BytesPerSector);
        info.IsMBR = 0;
        // An entry that shares sectors with another or with the table, lies outside the usable
        // range or the disk, or ends before it starts is shown with its problem and never handed
        // to a tool.
        info.Overlapped = part->RecordOverlapped() ? 1 : 0;
        info.Overflow = part->RecordOverflow() ? 1 : 0;
        CString16 name;
        name.Format(u"Part%d", static_cast<int>(part->Position));
        RecordTextSet(info.DeviceName, 256, name);
        info.Type.GPT.PartitionType = part->TypeGUID;
        info.Type.GPT.PartitionID = part->UniqueGUID;
        info.Type.GPT.Attributes = part->Attributes;
        std::memcpy(info.Type.GPT.Name, part->Name, sizeof(part->Name));
        node->SetPartInfo(info);
        // `result` is overwritten on each pass, so the function returns only the last
        // announcement's outcome.
        result = center ? center->InsertPartitionNode(this, record->DiskIndex, static_cast<int>(part->Position), node)
                        : static_cast<UINT32>(ORBK_ERR_NOT_SUPPORTED);
        // Published here: the published list took it over. Otherwise nobody keeps it.
        if (IsPublished(node))
            owned.release();
    }
    return result;
}

UINT32 CGPTManagerRAW::UnregisterPartitions(GPTDisk* record, int flag)
{
    IStorageCenter* center = Center();
    // The matching nodes are collected first because DropPublished erases from m_Published, which
    // would break a loop running over it.
    std::vector<CPartNode*> nodes;
    for (auto& node : m_Published) {
        _PART_INFO info;
        node->GetPartInfo(&info);
        if (info.HostDiskIndex == record->DiskIndex)
            nodes.push_back(node.get());
    }
    for (CPartNode* node : nodes) {
        _PART_INFO info;
        node->GetPartInfo(&info);
        if (center)
            center->RemovePartitionNode(this, record->DiskIndex, info.Index, node, flag);
        // Whoever handled the removal, the node goes only once it is out of the tree.
        CString16 path = PartitionPaths::Part(info.HostDiskIndex, info.Index);
        // A removal that succeeded, or a path already gone from the tree, drops the node. Any
        // other failure leaves it in m_Published. The function always returns 0.
        UINT32 result = ServiceRemoveNode(path, flag);
        if (result == 0 || result == ORBK_ERR_NOT_FOUND)
            DropPublished(node);
    }
    return 0;
}

// Drops the record's entries, header sectors and arrays. The record itself stays wherever it is
// listed.
void CGPTManagerRAW::ReleaseDisk(GPTDisk* record) { record->Release(); }

bool CGPTManagerRAW::IsPublished(const CPartNode* node) const
{
    // A plain pointer comparison against every published node.
    return std::any_of(m_Published.begin(), m_Published.end(), [node](const auto& p) { return p.get() == node; });
}

void CGPTManagerRAW::DropPublished(const CPartNode* node)
{
    auto it = std::find_if(m_Published.begin(), m_Published.end(), [node](const auto& p) { return p.get() == node; });
    if (it != m_Published.end())
        m_Published.erase(it);
}
