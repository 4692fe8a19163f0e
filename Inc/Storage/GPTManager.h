// The GPT manager (slot 2, "GPTManager"): takes no whole disk; when the MBR manager announces a
// protective 0xEE partition it reads the disk's GPT, claims the protective partition and announces
// the GPT partitions, publishing those nobody claims as "/Disks/Disk%d/Part%d". From then on it
// also claims, unpublished, the disk's other MBR partitions.
#pragma once

#include <memory>
#include <vector>

#include "Lock.h"
#include "ObjectStub.h"
#include "ServiceInterface.h"
#include "StorageManager.h"
#include "String16.h"

class CMBRTable;
class CPartNode;
struct GPTDisk;
template <class T> class CManagerInstance;

class IGPTManager : public IStorageManager {
public:
    ~IGPTManager() override {}
    // 1 and the disk's device with one reference added; 0 and null when the manager holds no
    // disk with that index.
    virtual int QueryDeviceInstance(int disk, IBlockDevice** device) = 0;
    // Not supported: 50.
    virtual UINT32 QueryDiskLayout(int disk, int capacity, void* layout, int& length) = 0;
    // Not supported: 50.
    virtual UINT32 CreatePartition(int disk, const _GUID& type, const _GUID& id, UINT32 first, UINT32 last) = 0;
};

class CGPTManagerRAW : public IGPTManager {
public:
    explicit CGPTManagerRAW(CManagerInstance<CGPTManagerRAW>* instance);
    ~CGPTManagerRAW() override;

    void GetTypeID(_GUID& id) override;
    void GetName(CString16& name) override;
    UINT32 Initialize() override;
    UINT32 GetDeviceCount() override;
    int PartitionChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, int disk, int part,
                                UINT32 event, int flag) override;
    int VolumeChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, UINT32 event) override;
    // 50: the manager takes no whole disk.
    UINT32 AttachDevice(IBlockDevice* device) override;
    UINT32 DetachDevice(IBlockDevice* device, int flag) override;
    FileSystem::IAccessObject* GetNodeInstance() override;
    UINT32 Stop() override;
    // CMD_MOUNT_BASE_VOLUME; every other code answers 1.
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;

    int QueryDeviceInstance(int disk, IBlockDevice** device) override;
    UINT32 QueryDiskLayout(int disk, int capacity, void* layout, int& length) override;
    UINT32 CreatePartition(int disk, const _GUID& type, const _GUID& id, UINT32 first, UINT32 last) override;

private:
    int InsertPartition(FileSystem::IAccessObject* node, IStorageManager* origin, int disk, int part);
    int RemovePartition(FileSystem::IAccessObject* node, IStorageManager* origin, int disk, int part, int flag);
    bool HoldsDisk(int disk);
    // Checks the entries (mbr: the disk's MBR chain, whose entries beside the protective one take
    // part) and announces them.
    UINT32 RegisterPartitions(GPTDisk* record, CMBRTable* mbr);
    UINT32 UnregisterPartitions(GPTDisk* record, int flag);
    void ReleaseDisk(GPTDisk* record);
    bool IsPublished(const CPartNode* node) const;
    // Drops (and deletes) a node of the published list.
    void DropPublished(const CPartNode* node);

    // Guards the disk records for readers on other threads.
    mutable CSpinLock m_ListLock;
    std::vector<std::unique_ptr<GPTDisk>> m_Disks;
    CObjectStubFileDevice m_Stub;
    CString16 m_sName;
    // The partition nodes this manager published; it owns them.
    std::vector<std::unique_ptr<CPartNode>> m_Published;
    CManagerInstance<CGPTManagerRAW>* m_pInstance;
};

// The single instance with the reference its creation hands out (the storage center takes it over).
CGPTManagerRAW* GetGPTManagerInstance();
