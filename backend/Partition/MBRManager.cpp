// CMBRManagerRAW: disks, their MBR partition tables and the partitions nobody else claims.
#include "MBRManager.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "DeviceCommands.h"
#include "DiskNode.h"
#include "FileSystemManager/FileSystemSignature.h"
#include "Log.h"
#include "Service/ManagerInstance.h"
#include "MBRTable.h"
#include "ObjectService.h"
#include "PartNode.h"
#include "ByteOrder.h"
#include "PartitionPaths.h"
#include "StorageCenter.h"
#include "VolumeNode.h"

using namespace FileSystem;
using namespace ByteOrder;

namespace {

// Source tag that this file's LogAssert, LogUnhandled and RemoveNode calls pass along with their
// numbers.
const char s_szSource[] = "MBR";

CManagerInstance<CMBRManagerRAW> s_Instance;

// Byte sizes in the QueryDiskLayout buffer: a 32-byte header, then 352 bytes per entry. Three
// entries need 32 + 3 × 352 = 1088 bytes.
constexpr UINT32 LAYOUT_HEADER_SIZE = 32;
constexpr UINT32 LAYOUT_ENTRY_SIZE = 352;
// Written as the number of an entry whose Number is negative, meaning registration never numbered
// it.
constexpr UINT32 LAYOUT_NO_NUMBER = 0xFFFFFFFFu;

IStorageCenter* Center() { return GetStorageCenterInstance(0); }

void LogText(const CHAR16* tag, int indent, const CString16& text) { LogWrite(tag, indent, &text); }

// Every slot that registration turns into a partition, with its number, in registration order.
struct RegisteredSlot {
    CPartTable* Table;
    CMBREntry* Entry;
    int Number;
};

// Example, with the top table listed first: the top table has slot 1 primary and slot 2 extended;
// one logical table has slot 0 data and slot 1 a link. This gives numbers 1 and 2, then the
// logical data gets 4. Empty top slots still use up 0 and 3, and the logical link is not
// registered.
std::vector<RegisteredSlot> RegisteredSlots(CMBRTable* top)
{
    std::vector<RegisteredSlot> slots;
    if (!top)
        return slots;
    std::vector<CPartTable*> tables;
    top->ListTables(tables);
    int number = 0;
    for (CPartTable* table : tables) {
        for (int slot = 0; slot < 4; ++slot) {
            CMBREntry& entry = table->Entry(slot);
            // MBR slots always take a number (0 to 3); logical partitions count on from 4.
            bool registered = entry.Type != MBR::TYPE_EMPTY && (table->IsTop() || !entry.IsExtended());
            // The top table advances the number for all four slots, used or not. A logical table
            // advances it only for a registered slot.
            if (table->IsTop()) {
                if (registered)
                    slots.push_back({table, &entry, number});
                ++number;
            } else if (registered) {
                slots.push_back({table, &entry, number++});
            }
        }
    }
    return slots;
}

}  // namespace

CMBRManagerRAW* GetMBRManagerInstance() { return s_Instance.Get(); }

CMBRManagerRAW::CMBRManagerRAW(CManagerInstance<CMBRManagerRAW>* instance)
    : m_dwNextIndex(0), m_DisksNode(u"Disks"), m_Stub(u"MBRManager"), m_sName(u"MBRManager"), m_pInstance(instance)
{
}

CMBRManagerRAW::~CMBRManagerRAW()
{
    // Volumes go first. Then the unannounced nodes go, then the published ones, and then each
    // disk's tree node, before the records that own those nodes are destroyed.
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    WithdrawVolumes(-1);

    // Nodes that were announced but never published belong to nobody else.
    for (auto& entry : m_Disks)
        entry->Parts.clear();

    PartitionPaths::WithdrawPublished(m_Published, s_szSource, 103, 112);

    if (!m_Disks.empty())
        LogAssert(s_szSource, 124);
    for (auto& entry : m_Disks)
        PartitionPaths::RemoveNode(PartitionPaths::Disk(entry->Info.Index), s_szSource, 131);
    m_Disks.clear();  // the disk nodes release their devices

    // m_DisksNode is a member, so its "/Disks" path is removed before the member is destroyed.
    PartitionPaths::RemoveNode(CString16(u"/Disks"), s_szSource, 150);
    m_Stub.SetTarget(nullptr);
    if (m_pInstance)
        m_pInstance->Forget(this);
}

void CMBRManagerRAW::GetTypeID(_GUID& id) { id = g_GUID_MBRManager; }

void CMBRManagerRAW::GetName(CString16& name) { name = m_sName; }

UINT32 CMBRManagerRAW::Initialize()
{
    m_Stub.SetTarget(static_cast<IAccess*>(this));
    // The result is that of inserting "/Disks"; the stub's target is set even when the insert
    // fails.
    return ServiceInsertNode(u"/Disks", &m_DisksNode);
}

UINT32 CMBRManagerRAW::GetDeviceCount()
{
    m_ListLock.Acquire();
    UINT32 count = static_cast<UINT32>(m_Disks.size());
    m_ListLock.Release();
    return count;
}

IAccessObject* CMBRManagerRAW::GetNodeInstance() { return &m_Stub; }

int CMBRManagerRAW::VolumeChangeNotifyer(IAccessObject*, IStorageManager*, UINT32) { return 0; }

UINT32 CMBRManagerRAW::Stop()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // The volume manager removes "/Volumes" after every manager has stopped.
    WithdrawVolumes(-1);
    return 0;
}

CMBRManagerRAW::_DISK_ENTRY* CMBRManagerRAW::FindDisk(int disk)
{
    // Takes no lock of its own. In this file only WithDisk calls it, and it does so under the list
    // lock.
    for (auto& entry : m_Disks) {
        if (entry->Info.Index == disk)
            return entry.get();
    }
    return nullptr;
}

// ---- attach and detach ----

UINT32 CMBRManagerRAW::AttachDevice(IBlockDevice* device)
{
    if (!device)
        return ORBK_ERR_INVALID_PARAMETER;
    IBlockDevice::_DEVICE_PROFILE profile;
    // Fields that GetProfile leaves unset read as zero. For example, a total of 0 gives 0 as the
    // last available sector instead of wrapping.
    std::memset(&profile, 0, sizeof(profile));
    device->GetProfile(&profile);
    CString16 description;
    device->GetDeviceDesc(description);
    CString16 name;
    device->GetDeviceName(name);

    _DISK_INFO info;
    const UINT64 total = profile.TotalSectors;
    info.TotalSectorCount = total;
    info.BytesPerSector = static_cast<UINT16>(profile.BytesPerSector);
    info.SectorsPerTrack = static_cast<UINT16>(profile.SectorsPerTrack);
    info.Headers = static_cast<UINT16>(profile.Heads);
    info.Cylinders = static_cast<UINT16>(profile.Cylinders);
    info.FirstAvailableSector = 0;
    info.LastAvailableSector = total ? total - 1 : 0;
    CHAR16 profileName[256];
    // The profile name is copied as 256 characters and forced to end in a terminator before it is
    // stored.
    std::memcpy(profileName, profile.Name, sizeof(profileName));
    profileName[255] = 0;
    RecordTextSet(info.DeviceName, 64, profileName);
    RecordTextSet(info.DeviceDesc, 256, description);

    CString16 text;
    text.Format(u"Load device %s\r\n", static_cast<CHAR16*>(name));
    LogText(LOG_TAG_INFO, 0, text);

    // A sector too small to hold the table's fields is a disk without a table.
    const UINT32 bytesPerSector = profile.BytesPerSector;
    std::unique_ptr<CMBRTable> table;
    // With a sector smaller than MBR::MIN_SECTOR_SIZE nothing is read. The table stays null, and
    // the disk is treated as uninitialized.
    if (bytesPerSector >= MBR::MIN_SECTOR_SIZE) {
        std::vector<UINT8> sector(bytesPerSector);
        UINT32 result = device->ReadAbsolute(0, sector.data(), 1);
        if (result != 0)
            return result;
        // The disk signature is recorded from sector 0 even when the sector does not read as a
        // table.
        info.Signature = LE32(sector.data() + MBR::DISK_SIGNATURE_OFFSET);
        // A file system's boot sector ends in the same mark: that disk holds the file system, no table.
        if (MBR::ReadsAsTable(sector.data(), total, bytesPerSector)) {
            table.reset(new CMBRTable());
            if (!table)
                return ORBK_ERR_NO_MEMORY;
            // The sector buffer moves into the chain reader. A read error there returns before any
            // disk record exists.
            result = ReadMBRChain(*table, device, std::move(sector), bytesPerSector, total,
                                  static_cast<UINT8>(profile.Heads), static_cast<UINT8>(profile.SectorsPerTrack));
            if (result != 0)
                return result;
        }
    }

    int extendedSlot = -1;
    if (!table) {
        LogText(LOG_TAG_INFO, 0, CString16(u"Invalid MBR.\r\n"));
        info.NotInitialized = 1;
        // A file system written on the whole disk, for whoever offers to overwrite the disk to name.
        UINT32 kind = total ? RecognisedFileSystem(device, 0, total - 1, bytesPerSector) : 0;
        device->SetAttributes(static_cast<UINT16>(DISK_ATTRIBUTE_UNINITIALIZED | (kind << DISK_FILE_SYSTEM_SHIFT)),
                              DISK_ATTRIBUTE_MBR | DISK_ATTRIBUTE_GPT);
    } else {
        device->SetAttributes(DISK_ATTRIBUTE_MBR, DISK_ATTRIBUTE_GPT | DISK_ATTRIBUTE_UNINITIALIZED);
        // The scan stops at the first extended slot, so a protective entry in a slot after it does
        // not switch the disk to GPT here.
        for (int slot = 0; slot < 4; ++slot) {
            const CMBREntry& entry = table->Entry(slot);
            if (entry.IsExtended()) {
                extendedSlot = slot;
                break;
            }
            if (entry.Type == MBR::TYPE_PROTECTIVE)
                device->SetAttributes(DISK_ATTRIBUTE_GPT, DISK_ATTRIBUTE_MBR | DISK_ATTRIBUTE_UNINITIALIZED);
        }
        // CheckPartitions fills in the info's problem flags and reports overlap. Shared sectors
        // found by MarkSharedSectors also count as overlap.
        info.Overlapped = table->CheckPartitions(total, &info) ? 1 : 0;
        if (table->MarkSharedSectors())
            info.Overlapped = 1;
        info.Healthy = (!info.Overlapped && !info.Overflow && !info.NotInitialized && !info.InvalidBoot) ? 1 : 0;
        table->ShowLayout(name, 0);
    }

    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    // Indexes only grow, one per attach. An attach whose tree insert fails still uses its index
    // up.
    info.Index = static_cast<UINT16>(m_dwNextIndex++);
    auto owned = std::make_unique<_DISK_ENTRY>();
    _DISK_ENTRY* entry = owned.get();
    entry->Device = device;
    std::memcpy(&entry->Info, &info, sizeof(info));
    entry->Table = std::move(table);
    entry->ExtendedSlot = extendedSlot;
    entry->Node = std::make_unique<CDiskNode>(info, device, this);
    m_ListLock.Acquire();
    m_Disks.push_back(std::move(owned));
    m_ListLock.Release();

    // If the disk node cannot be inserted, the record is taken back out and destroyed. This drops
    // the node, the table and the device reference.
    UINT32 result = ServiceInsertNode(PartitionPaths::Disk(info.Index), entry->Node.get());
    if (result != 0) {
        std::unique_ptr<_DISK_ENTRY> gone = TakeDisk(entry);
        return result;
    }
    // A disk without a table stays listed with its node, but is reported as not claimed.
    if (!entry->Table)
        return ORBK_ERR_NOT_CLAIMED;
    RegisterPartitions(entry);
    return 0;
}

UINT32 CMBRManagerRAW::DetachDevice(IBlockDevice* device, int flag)
{
    // The entry is found under the list lock. All the removal work then runs under m_Lock only.
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    _DISK_ENTRY* entry = nullptr;
    m_ListLock.Acquire();
    for (auto& candidate : m_Disks) {
        if (candidate->Device == device) {
            entry = candidate.get();
            break;
        }
    }
    m_ListLock.Release();
    if (!entry)
        return ORBK_ERR_NOT_FOUND;

    const bool hasTable = entry->Table != nullptr;
    // Partitions are unregistered with flag 1 whatever flag the caller passed. The caller's flag
    // applies only to the disk node.
    if (hasTable)
        UnregisterPartitions(entry, 1);
    WithdrawVolumes(entry->Info.Index);
    UINT32 result = PartitionPaths::RemoveNode(PartitionPaths::Disk(entry->Info.Index), s_szSource, 340, flag);
    // Gone with the record: its table, the nodes nobody published, and the disk node, which
    // releases the device.
    std::unique_ptr<_DISK_ENTRY> gone = TakeDisk(entry);
    // A disk without a table reports not-claimed, matching AttachDevice, whatever the node removal
    // returned.
    return hasTable ? result : static_cast<UINT32>(ORBK_ERR_NOT_CLAIMED);
}

// ---- partitions ----

UINT32 CMBRManagerRAW::RegisterPartitions(_DISK_ENTRY* entry)
{
    IStorageCenter* center = Center();
    const UINT8 heads = static_cast<UINT8>(entry->Info.Headers);
    const UINT8 sectorsPerTrack = static_cast<UINT8>(entry->Info.SectorsPerTrack);
    // Protective entries are announced first, whatever their slots: a GPT manager that takes the
    // disk there checks every MBR entry against its own (a hybrid MBR) and claims them all before
    // any of them is published without that check.
    std::vector<RegisteredSlot> slots = RegisteredSlots(entry->Table.get());
    // The stable partition keeps the other entries in their order. For example, slot 0 data
    // (number 0) and slot 1 protective (number 1) are announced as 1, then 0.
    std::stable_partition(slots.begin(), slots.end(), [](const RegisteredSlot& slot) {
        return slot.Table->IsTop() && slot.Entry->Type == MBR::TYPE_PROTECTIVE;
    });
    for (const RegisteredSlot& slot : slots) {
        CMBREntry& mbrEntry = *slot.Entry;
        // The number is written back into the table entry, which is where QueryDiskLayout reads
        // it.
        mbrEntry.Number = slot.Number;
        auto owned = std::make_unique<CPartNode>(slot.Number);
        CPartNode* node = owned.get();
        _PART_INFO info;
        info.StartSector = mbrEntry.AbsoluteStart();
        info.LastSector = mbrEntry.AbsoluteLast();
        info.Index = static_cast<UINT16>(slot.Number);
        info.HostDiskIndex = entry->Info.Index;
        info.BytesPerSector = entry->Info.BytesPerSector;
        info.IsMBR = 1;
        info.Attributes = 0;
        // The table's checks travel with the record: a tool never gets an entry that shares
        // sectors with another or leaves the disk or its extended partition.
        info.Overlapped = (mbrEntry.Status() & MBR::ENTRY_OVERLAPPED) ? 1 : 0;
        info.Overflow = (mbrEntry.Status() & MBR::ENTRY_OVERFLOW) ? 1 : 0;
        CString16 name;
        name.Format(u"Part%d", slot.Number);
        RecordTextSet(info.DeviceName, 256, name);
        info.Type.MBR.HostSector = static_cast<UINT32>(slot.Table->HostSector());
        // Only an entry whose Base is 0 keeps a boot indicator, and it is always reported as 0x80.
        info.Type.MBR.BootIndicator = (mbrEntry.BootIndicator != 0 && mbrEntry.Base == 0) ? 0x80 : 0;
        info.Type.MBR.FileSystemFlag = mbrEntry.Type;
        // CHS values are computed from the absolute sectors and the disk's geometry, not copied
        // from the sector on disk.
        MBR::_CHS start = MBR::ComputeCHS(mbrEntry.AbsoluteStart(), heads, sectorsPerTrack);
        MBR::_CHS end = MBR::ComputeCHS(mbrEntry.AbsoluteLast(), heads, sectorsPerTrack);
        info.Type.MBR.StartCylinder = start.Cylinder;
        info.Type.MBR.StartSector = start.Sector;
        info.Type.MBR.StartHeader = start.Head;
        info.Type.MBR.EndCylinder = end.Cylinder;
        info.Type.MBR.EndSector = end.Sector;
        info.Type.MBR.EndHeader = end.Head;
        node->SetPartInfo(info);
        // The owned node is recorded before it is announced, so TakePartNode can find it when the
        // notifier publishes it.
        entry->Parts.push_back({slot.Number, node, std::move(owned)});
        if (center)
            center->InsertPartitionNode(this, entry->Info.Index, slot.Number, node);
    }
    return 0;
}

UINT32 CMBRManagerRAW::UnregisterPartitions(_DISK_ENTRY* entry, int flag)
{
    IStorageCenter* center = Center();
    // The numbers are rebuilt from the same table, so they match the ones registration gave out.
    for (const RegisteredSlot& slot : RegisteredSlots(entry->Table.get())) {
        // An unpublished node stays owned by `part` until the end of this round.
        _PART_NODE part{};
        // remove is true, so the record leaves Parts here.
        CPartNode* node = GetPartNode(entry, slot.Number, true, &part);
        if (!node) {
            LogAssert(s_szSource, 417);
            continue;
        }
        if (center)
            center->RemovePartitionNode(this, entry->Info.Index, slot.Number, node, flag);
        // Another manager took the removal, or the tree refused it: the disk goes all the same.
        if (IsPublished(node))
            WithdrawPartition(node, flag);
    }
    return 0;
}

CPartNode* CMBRManagerRAW::GetPartNode(_DISK_ENTRY* entry, int number, bool remove, _PART_NODE* removed)
{
    for (auto it = entry->Parts.begin(); it != entry->Parts.end(); ++it) {
        if (it->Number == number) {
            CPartNode* node = it->Node;
            // The record is moved out before it is erased, so its owned node survives in
            // `removed`.
            if (remove) {
                if (removed)
                    *removed = std::move(*it);
                entry->Parts.erase(it);
            }
            return node;
        }
    }
    return nullptr;
}

bool CMBRManagerRAW::IsPublished(CPartNode* node) const
{
    return std::any_of(m_Published.begin(), m_Published.end(), [node](const auto& p) { return p.get() == node; });
}

void CMBRManagerRAW::DropPublished(CPartNode* node)
{
    auto it = std::find_if(m_Published.begin(), m_Published.end(), [node](const auto& p) { return p.get() == node; });
    if (it != m_Published.end())
        m_Published.erase(it);
}

std::unique_ptr<CPartNode> CMBRManagerRAW::TakePartNode(int disk, CPartNode* node)
{
    // Moves ownership out and leaves the record in Parts with its node pointer but an empty Owned.
    if (_DISK_ENTRY* entry = LookupDisk(disk)) {
        for (_PART_NODE& part : entry->Parts) {
            if (part.Node == node)
                return std::move(part.Owned);
        }
    }
    // Registration records every node before it announces it.
    LogAssert(s_szSource, __LINE__);
    return nullptr;
}

std::unique_ptr<CMBRManagerRAW::_DISK_ENTRY> CMBRManagerRAW::TakeDisk(_DISK_ENTRY* entry)
{
    // Returns an empty pointer when the record is not listed.
    std::unique_ptr<_DISK_ENTRY> taken;
    m_ListLock.Acquire();
    auto it = std::find_if(m_Disks.begin(), m_Disks.end(), [entry](const auto& d) { return d.get() == entry; });
    if (it != m_Disks.end()) {
        taken = std::move(*it);
        m_Disks.erase(it);
    }
    m_ListLock.Release();
    return taken;
}

bool CMBRManagerRAW::WithdrawPartition(CPartNode* node, int flag)
{
    _PART_INFO info;
    node->GetPartInfo(&info);
    if (ServiceRemoveNode(PartitionPaths::Part(info.HostDiskIndex, info.Index), flag) != 0)
        return false;
    DropPublished(node);
    return true;
}

int CMBRManagerRAW::PartitionChangeNotifyer(IAccessObject* node, IStorageManager* origin, int disk, int part,
                                            UINT32 event, int flag)
{
    // Only the partitions this manager announced and nobody claimed come back to it.
    if (origin != static_cast<IStorageManager*>(this))
        return 0;
    switch (event) {
    case PARTITION_EVENT_INSERT: {
        CPartNode* partNode = dynamic_cast<CPartNode*>(node);
        if (!partNode) {
            LogAssert(s_szSource, __LINE__);
            return 0;
        }
        IBlockDevice* device = nullptr;
        if (_DISK_ENTRY* entry = LookupDisk(disk))
            device = entry->Device;
        // The device has the GPT attribute, yet the protective partition came back unclaimed. The
        // disk goes back to MBR.
        if (device && (device->GetAttributes() & DISK_ATTRIBUTE_GPT)) {
            // The protective partition came back: no GPT manager took the disk.
            device->SetAttributes(DISK_ATTRIBUTE_MBR, DISK_ATTRIBUTE_GPT);
            LogText(LOG_TAG_INFO, 2, CString16(u"Detecting GPT faile\r\n"));
        }
        CString16 path = PartitionPaths::Part(disk, part);
        // If the insert fails, the node stays owned by the disk's Parts. The event is claimed (1)
        // in either case.
        if (ServiceInsertNode(path, partNode) == 0) {
            partNode->SetDeviceName(path);
            // In the tree now: the published list takes the node over from the disk's record.
            if (std::unique_ptr<CPartNode> owned = TakePartNode(disk, partNode))
                m_Published.push_back(std::move(owned));
        }
        return 1;
    }
    case PARTITION_EVENT_REMOVE: {
        // A partition this manager never published (the GPT manager had claimed it) ends here.
        CPartNode* partNode = dynamic_cast<CPartNode*>(node);
        if (partNode && IsPublished(partNode))
            WithdrawPartition(partNode, flag);
        return 1;
    }
    case PARTITION_EVENT_CHANGE:
        LogUnhandled(s_szSource, 712);
        return 0;
    default:
        LogUnhandled(s_szSource, 715);
        return 0;
    }
}

// ---- queries by disk index ----

template <class Action> int CMBRManagerRAW::WithDisk(int disk, Action action)
{
    // The action runs under the list lock, and the result is 1 only when the disk was found.
    m_ListLock.Acquire();
    _DISK_ENTRY* entry = FindDisk(disk);
    if (entry)
        action(*entry);
    m_ListLock.Release();
    return entry ? 1 : 0;
}

// Returns the record that was found under the list lock, or null.
CMBRManagerRAW::_DISK_ENTRY* CMBRManagerRAW::LookupDisk(int disk)
{
    _DISK_ENTRY* found = nullptr;
    WithDisk(disk, [&](_DISK_ENTRY& entry) { found = &entry; });
    return found;
}

int CMBRManagerRAW::QueryDeviceInstance(int disk, IBlockDevice** device)
{
    if (!device)
        return 0;
    *device = nullptr;
    // Adds a reference for the caller, who must Release it. Returns 1 when the disk is known.
    return WithDisk(disk, [&](_DISK_ENTRY& entry) {
        entry.Device->Reference();
        *device = entry.Device;
    });
}

int CMBRManagerRAW::GetDiskSignature(int disk, UINT32* signature)
{
    return WithDisk(disk, [&](_DISK_ENTRY& entry) {
        if (signature)
            *signature = entry.Info.Signature;
    });
}

int CMBRManagerRAW::SetDiskSignature(int disk, UINT32 signature)
{
    // Only the in-memory signature changes; nothing is written to the disk.
    if (!WithDisk(disk, [&](_DISK_ENTRY& entry) { entry.Info.Signature = signature; }))
        return 0;
    LogUnhandled(s_szSource, 504);
    return 1;
}

int CMBRManagerRAW::GetDiskAttributes(int disk, UINT32* attributes) { return _GetDiskAttributes(disk, attributes); }

int CMBRManagerRAW::SetDiskAttributes(int disk, UINT32 set, UINT32 clear)
{
    return _SetDiskAttributes(disk, set, clear);
}

int CMBRManagerRAW::_GetDiskAttributes(int disk, UINT32* attributes)
{
    return WithDisk(disk, [&](_DISK_ENTRY& entry) {
        if (attributes)
            *attributes = entry.Device->GetAttributes();
    });
}

int CMBRManagerRAW::_SetDiskAttributes(int disk, UINT32 set, UINT32 clear)
{
    return WithDisk(disk, [&](_DISK_ENTRY& entry) {
        // Both masks are cut to 16 bits before they reach the device.
        entry.Device->SetAttributes(static_cast<UINT16>(set), static_cast<UINT16>(clear));
    });
}

int CMBRManagerRAW::QueryDiskNode(int disk, CDiskNode** node)
{
    if (!node)
        return 0;
    *node = nullptr;
    return WithDisk(disk, [&](_DISK_ENTRY& entry) { *node = entry.Node.get(); });
}

// Null for an unknown disk, and for a disk that was read without a table.
CMBRTable* CMBRManagerRAW::QueryTable(int disk)
{
    CMBRTable* table = nullptr;
    WithDisk(disk, [&](_DISK_ENTRY& entry) { table = entry.Table.get(); });
    return table;
}

// ---- layout ----

UINT32 CMBRManagerRAW::QueryDiskLayout(int disk, int capacity, void* layout, int& length)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    _DISK_ENTRY* entry = LookupDisk(disk);
    if (!entry)
        return ORBK_ERR_NOT_FOUND;

    // Every used slot of every table, links and extended entries included.
    std::vector<const CMBREntry*> entries;
    if (entry->Table) {
        std::vector<CPartTable*> tables;
        entry->Table->ListTables(tables);
        for (CPartTable* table : tables) {
            for (int slot = 0; slot < 4; ++slot) {
                if (table->Entry(slot).Type != MBR::TYPE_EMPTY)
                    entries.push_back(&table->Entry(slot));
            }
        }
    }
    std::stable_sort(entries.begin(), entries.end(), SortMBRPartition);

    const UINT64 size = LAYOUT_HEADER_SIZE + static_cast<UINT64>(LAYOUT_ENTRY_SIZE) * entries.size();
    // length always receives the size needed. A null buffer or one that is too small returns 0
    // with nothing written, so the caller can ask again with the right size.
    length = static_cast<int>(size);
    if (capacity < 0 || static_cast<UINT64>(capacity) < size || !layout)
        return 0;
    UINT8* out = static_cast<UINT8*>(layout);
    std::memset(out, 0, size);
    // Header layout: offset 0 holds 1, offset 4 the disk signature, offset 20 the bytes per
    // sector, and offset 24 the entry count. Every other header byte is zero.
    PutLE32(out + 0, 1);
    PutLE32(out + 4, entry->Info.Signature);
    PutLE16(out + 20, entry->Info.BytesPerSector);
    PutLE32(out + 24, static_cast<UINT32>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const CMBREntry* e = entries[i];
        UINT8* p = out + LAYOUT_HEADER_SIZE + LAYOUT_ENTRY_SIZE * i;
        PutLE64(p + 0, e->AbsoluteStart());
        PutLE64(p + 8, e->Count);
        PutLE32(p + 16, e->Number >= 0 ? static_cast<UINT32>(e->Number) : LAYOUT_NO_NUMBER);
        PutLE32(p + 24, static_cast<UINT32>(e->Base));
        p[28] = (e->BootIndicator != 0 && e->Base == 0) ? 0x80 : 0;
        p[29] = e->Type;
    }
    return 0;
}

// ---- partition creation ----

UINT32 CMBRManagerRAW::CreatePartition(int disk, UINT8 type, UINT32 first, UINT32 last)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    _DISK_ENTRY* entry = LookupDisk(disk);
    // Only the top table's four slots are considered.
    if (!entry || !entry->Table || type == MBR::TYPE_EMPTY || last < first)
        return ORBK_ERR_INVALID_PARAMETER;

    struct Range {
        UINT64 Start;
        UINT64 End;
    };
    std::vector<Range> ranges;
    // This leading range ends at 1, so the first gap starts at sector 1 and sector 0 is never
    // handed out.
    ranges.push_back({0, 1});
    int emptySlot = -1;
    for (int slot = 0; slot < 4; ++slot) {
        const CMBREntry& e = entry->Table->Entry(slot);
        if (e.Type == MBR::TYPE_EMPTY) {
            if (emptySlot < 0)
                emptySlot = slot;
            continue;
        }
        // The ranges are kept in slot order, and only neighbouring pairs in that order bound a
        // gap.
        ranges.push_back({e.AbsoluteStart(), e.AbsoluteLast()});
    }
    ranges.push_back({0xFFFFFFFFull, 1});
    bool fits = false;
    for (size_t i = 0; i + 1 < ranges.size(); ++i) {
        // Example: a single entry at 2048–4095 gives the ranges {0,1}, {2048,4095} and the closing
        // one. A request for 100–2000 passes the first pair, since 100 ≥ 1 and 2000 ≤ 2048.
        if (first >= ranges[i].End && last <= ranges[i + 1].Start) {
            fits = true;
            break;
        }
    }
    // The first empty slot is filled. For example, first 2048 and last 4095 give a Count of 2048.
    if (fits && emptySlot >= 0) {
        CMBREntry& e = entry->Table->Entry(emptySlot);
        e.Type = type;
        e.LBAStart = first;
        e.Count = last - first + 1;
        e.BootIndicator = 0;
        UINT32 result = FlushTable(entry);
        // The table in memory keeps saying what the disk holds.
        if (result != 0) {
            e.Type = MBR::TYPE_EMPTY;
            e.LBAStart = 0;
            e.Count = 0;
        }
        return result;
    }
    // The request fits, but no slot is free.
    if (fits)
        return ORBK_ERR_INVALID_PARAMETER;
    // Inside the extended partition a logical partition would be needed; none is made.
    if (entry->ExtendedSlot >= 0) {
        const CMBREntry& extended = entry->Table->Entry(entry->ExtendedSlot);
        if (extended.HasSectors() && first >= extended.AbsoluteStart() && last <= extended.AbsoluteLast())
            return 0;
    }
    return ORBK_ERR_INVALID_PARAMETER;
}

UINT32 CMBRManagerRAW::FlushTable(_DISK_ENTRY* entry)
{
    CMBRTable* table = entry->Table.get();
    // The sector size is taken from the device itself, not from the stored disk info.
    const UINT32 bytesPerSector = entry->Device->GetBytesPerSector();
    if (bytesPerSector < MBR::MIN_SECTOR_SIZE)
        return ORBK_ERR_INVALID_PARAMETER;
    std::vector<UINT8> sector(bytesPerSector);
    // The host sector is read back first, so every byte outside the four slots and the boot
    // signature is kept.
    UINT32 result = entry->Device->ReadAbsolute(table->HostSector(), sector.data(), 1);
    if (result != 0)
        return result;
    const UINT8 heads = static_cast<UINT8>(entry->Info.Headers);
    const UINT8 sectorsPerTrack = static_cast<UINT8>(entry->Info.SectorsPerTrack);
    for (int slot = 0; slot < 4; ++slot) {
        const CMBREntry& e = table->Entry(slot);
        UINT8* p = sector.data() + MBR::ENTRY_OFFSET + slot * MBR::ENTRY_SIZE;
        // For an empty slot only the type byte is cleared. Its other bytes stay as they were read.
        if (e.Type == MBR::TYPE_EMPTY) {
            p[4] = 0;
            continue;
        }
        // Starts are stored relative to the table's own sector. For example, a logical table at
        // 10000 with its partition starting at 10063 writes 63. A link inside a logical table is
        // instead relative to the extended base.
        UINT64 relative = e.AbsoluteStart() - table->HostSector();
        if (e.IsExtended() && !table->IsTop())
            relative = e.AbsoluteStart() - table->ExtendedBase();
        MBR::_CHS start = MBR::ComputeCHS(e.AbsoluteStart(), heads, sectorsPerTrack);
        MBR::_CHS end = MBR::ComputeCHS(e.AbsoluteLast(), heads, sectorsPerTrack);
        p[1] = start.Head;
        p[2] = start.Sector;
        p[3] = start.Cylinder;
        p[4] = e.Type;
        p[5] = end.Head;
        p[6] = end.Sector;
        p[7] = end.Cylinder;
        // Both the start and the count are cut to 32 bits.
        PutLE32(p + 8, static_cast<UINT32>(relative));
        PutLE32(p + 12, e.Count);
    }
    PutLE16(sector.data() + MBR::BOOT_SIGNATURE_OFFSET, MBR::BOOT_SIGNATURE);
    return entry->Device->WriteAbsolute(table->HostSector(), sector.data(), 1);
}

// ---- volumes ----

UINT32 CMBRManagerRAW::DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void*, INT32& outLength)
{
    if (code == CMD_MOUNT_BASE_VOLUME)
        return MountBaseVolume(input, inputLength, outLength);
    return ORBK_ERR_UNKNOWN_COMMAND;
}

// One volume node is created for each registered, non-extended slot numbered HostPartIndex. The
// result of the last insert is returned, which is 0 when no slot matches.
UINT32 CMBRManagerRAW::MountBaseVolume(void* input, UINT32 inputLength, INT32& outLength)
{
    if (!input || inputLength < sizeof(_QUERY_BASE_VOL_NAME))
        return ORBK_ERR_INVALID_PARAMETER;
    _QUERY_BASE_VOL_NAME request;
    std::memcpy(&request, input, sizeof(request));
    const int returnCount = request.ReturnBufferCount;
    if (returnCount == 0 || returnCount == 1) {
        LogUnhandled("Manage", 98);
        outLength = 0;
        return ORBK_ERR_BUFFER_TOO_SMALL;
    }
    outLength = 0;
    const int disk = request.HostDiskIndex;
    const int part = request.HostPartIndex;

    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    _DISK_ENTRY* entry = LookupDisk(disk);
    if (!entry)
        return ORBK_ERR_NOT_FOUND;
    IStorageCenter* center = Center();
    UINT32 result = 0;
    // A disk without a table yields no slots, so the call returns 0 with no volume.
    for (const RegisteredSlot& slot : RegisteredSlots(entry->Table.get())) {
        if (slot.Number != part || slot.Entry->IsExtended())
            continue;
        auto volume = std::make_unique<CVolumeNode>(this);
        CString16 name;
        result = center ? center->InsertVolumeNode(volume.get(), name) : static_cast<UINT32>(ORBK_ERR_NOT_SUPPORTED);
        // Only a volume the center accepted is kept, tagged with its disk for WithdrawVolumes.
        if (result == 0)
            m_Volumes.push_back({disk, std::move(volume)});
    }
    return result;
}

void CMBRManagerRAW::WithdrawVolumes(int disk)
{
    for (auto it = m_Volumes.begin(); it != m_Volumes.end();) {
        // A disk of -1 selects every volume.
        if (disk >= 0 && it->Disk != disk) {
            ++it;
            continue;
        }
        CString16 path;
        it->Node->GetName(path);
        // When removal from the tree fails, the node object is detached from its path instead. A
        // volume with an empty name is never touched in the tree. Every selected record is erased
        // either way.
        if (!path.Empty() && ServiceRemoveNode(path, 1) != 0)
            ServiceDetachNodeObject(path);
        it = m_Volumes.erase(it);
    }
}
