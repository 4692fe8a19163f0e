// The MBR manager (slot 1, "MBRManager"): publishes every disk as "/Disks/Disk%d", reads its Master
// Boot Record and extended chain, and announces the partitions it finds; those that no other
// manager claims it publishes as "/Disks/Disk%d/Part%d". Other managers reach a disk's block
// device and node through it by the disk's index.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Lock.h"
#include "ObjectStub.h"
#include "ServiceInterface.h"
#include "StorageManager.h"
#include "String16.h"

class CDiskNode;
class CPartNode;
class CMBRTable;
class CVolumeNode;
template <class T> class CManagerInstance;

class IMBRManager : public IStorageManager {
public:
    ~IMBRManager() override {}
    // 1 and the disk's device with one reference added for the caller; 0 and null when no disk
    // has the index. Takes no lock that a partition announcement holds.
    virtual int QueryDeviceInstance(int disk, IBlockDevice** device) = 0;
    // The disk's layout (32 + 352 bytes per entry); length receives the size it needs, and the
    // buffer is filled only when capacity reaches it. 0, or 2 when no disk has the index.
    virtual UINT32 QueryDiskLayout(int disk, int capacity, void* layout, int& length) = 0;
    // Adds a primary partition to the MBR and writes sector 0 back; 0, 87 or the transfer's error.
    virtual UINT32 CreatePartition(int disk, UINT8 type, UINT32 first, UINT32 last) = 0;
    // 1 and the disk's signature; 0 when no disk has the index.
    virtual int GetDiskSignature(int disk, UINT32* signature) = 0;
    // Changes only the manager's copy (the disk is not written); 1, or 0 when no disk has the index.
    virtual int SetDiskSignature(int disk, UINT32 signature) = 0;
    // 1 and the device's 16 attribute bits; 0 when no disk has the index.
    virtual int GetDiskAttributes(int disk, UINT32* attributes) = 0;
    // Applies (set, clear) to the device's attribute bits; 1, or 0 when no disk has the index.
    virtual int SetDiskAttributes(int disk, UINT32 set, UINT32 clear) = 0;
    // 1 and the disk node (no reference added); null and 0 when no disk has the index.
    virtual int QueryDiskNode(int disk, CDiskNode** node) = 0;
    // The disk's MBR chain as read at attach, or null (no disk of the index, or no MBR): for the
    // GPT manager, which checks a hybrid MBR's entries against its own while the disk is attached.
    // Valid while the attach runs, or under the manager's lock.
    virtual CMBRTable* QueryTable(int disk) = 0;
};

class CMBRManagerRAW : public IMBRManager {
public:
    explicit CMBRManagerRAW(CManagerInstance<CMBRManagerRAW>* instance);
    // Withdraws whatever is still published and clears the instance pointer.
    ~CMBRManagerRAW() override;

    void GetTypeID(_GUID& id) override;
    void GetName(CString16& name) override;
    // Points the stub at the manager and publishes "/Disks".
    UINT32 Initialize() override;
    UINT32 GetDeviceCount() override;
    int PartitionChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, int disk, int part,
                                UINT32 event, int flag) override;
    int VolumeChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, UINT32 event) override;
    // Publishes the disk; 0 (claimed) when sector 0 carries an MBR, 17 when it does not, or the
    // error of a read.
    UINT32 AttachDevice(IBlockDevice* device) override;
    UINT32 DetachDevice(IBlockDevice* device, int flag) override;
    FileSystem::IAccessObject* GetNodeInstance() override;
    // Withdraws the volume nodes this manager published; 0.
    UINT32 Stop() override;
    // CMD_MOUNT_BASE_VOLUME; every other code answers 1.
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;

    int QueryDeviceInstance(int disk, IBlockDevice** device) override;
    UINT32 QueryDiskLayout(int disk, int capacity, void* layout, int& length) override;
    UINT32 CreatePartition(int disk, UINT8 type, UINT32 first, UINT32 last) override;
    int GetDiskSignature(int disk, UINT32* signature) override;
    int SetDiskSignature(int disk, UINT32 signature) override;
    int GetDiskAttributes(int disk, UINT32* attributes) override;
    int SetDiskAttributes(int disk, UINT32 set, UINT32 clear) override;
    int QueryDiskNode(int disk, CDiskNode** node) override;
    CMBRTable* QueryTable(int disk) override;

    // The same two operations for callers that hold locks of their own (the LVM manager): they
    // touch only the disk list, never the manager lock.
    int _GetDiskAttributes(int disk, UINT32* attributes);
    int _SetDiskAttributes(int disk, UINT32 set, UINT32 clear);

    struct _PART_NODE {
        int Number;
        CPartNode* Node;
        // The node while nobody published it; once this manager publishes it, the published list
        // owns it, and when another manager claimed it, it stays here.
        std::unique_ptr<CPartNode> Owned;
    };
    struct _DISK_ENTRY {
        IBlockDevice* Device;  // no reference of its own: the disk node holds one
        _DISK_INFO Info;
        std::unique_ptr<CMBRTable> Table;  // null when sector 0 carries no MBR
        int ExtendedSlot;                  // first MBR slot of type 0x05 or 0x0F, or -1
        std::unique_ptr<CDiskNode> Node;
        std::vector<_PART_NODE> Parts;
    };

private:
    struct _VOLUME {
        int Disk;
        std::unique_ptr<CVolumeNode> Node;
    };

    _DISK_ENTRY* FindDisk(int disk);  // list lock held by the caller
    // Runs action on the entry of that disk index under the list lock; 1 when there is one.
    template <class Action> int WithDisk(int disk, Action action);
    // The entry of that disk index, or null; it stays valid while the manager lock is held or
    // while the caller runs on the attach thread (disks leave only under that lock, at stop).
    _DISK_ENTRY* LookupDisk(int disk);
    UINT32 RegisterPartitions(_DISK_ENTRY* entry);
    UINT32 UnregisterPartitions(_DISK_ENTRY* entry, int flag);
    // The registered node of that number; with remove, its record leaves the list (Part.Owned
    // then holds the node if nobody published it).
    CPartNode* GetPartNode(_DISK_ENTRY* entry, int number, bool remove, _PART_NODE* removed = nullptr);
    bool IsPublished(CPartNode* node) const;
    // Hands the disk record's ownership of a node over to the caller.
    std::unique_ptr<CPartNode> TakePartNode(int disk, CPartNode* node);
    // Takes the record out of the disk list.
    std::unique_ptr<_DISK_ENTRY> TakeDisk(_DISK_ENTRY* entry);
    // Drops (and deletes) a node of the published list.
    void DropPublished(CPartNode* node);
    // Removes a published partition's tree node and deletes it; false (node kept) when the tree refuses.
    bool WithdrawPartition(CPartNode* node, int flag);
    void WithdrawVolumes(int disk);
    UINT32 FlushTable(_DISK_ENTRY* entry);
    UINT32 MountBaseVolume(void* input, UINT32 inputLength, INT32& outLength);

    // Serialises attach, detach, layout, volume and partition-creation work. Recursive, because a
    // partition announcement made under it can come back to this manager on the same thread.
    std::recursive_mutex m_Lock;
    // Guards the disk list itself; held only briefly, never across a call into another manager.
    mutable CSpinLock m_ListLock;
    UINT32 m_dwNextIndex;
    CObjectStubFileDevice m_DisksNode;
    CObjectStubFileDevice m_Stub;
    CString16 m_sName;
    std::vector<std::unique_ptr<_DISK_ENTRY>> m_Disks;
    // The partition nodes this manager published; it owns them.
    std::vector<std::unique_ptr<CPartNode>> m_Published;
    std::vector<_VOLUME> m_Volumes;
    CManagerInstance<CMBRManagerRAW>* m_pInstance;
};

// The single instance with the reference its creation hands out (the storage center takes it
// over); the first call after the last release builds a new one.
CMBRManagerRAW* GetMBRManagerInstance();
