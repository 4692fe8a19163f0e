// The volume manager (slot 7, "VolumeManager"): publishes volume nodes under "/Volumes" and
// attaches volumes to mount points under "/FileSystem/Temp%d". It claims no disk and no partition.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ObjectStub.h"
#include "StorageManager.h"
#include "VolumeNode.h"

// The node published at a temporary mount point; it keeps nothing.
class ORBK_API CMountNode : public FileSystem::IAccessObject {
public:
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;
};

class ORBK_API CVolumeManager : public IStorageManager {
public:
    explicit CVolumeManager(CVolumeManager** instanceSlot);
    // Removes "/Volumes" and the mount points it published, and clears the instance pointer.
    ~CVolumeManager() override;

    void GetTypeID(_GUID& id) override;
    void GetName(CString16& name) override;
    UINT32 Initialize() override;
    UINT32 GetDeviceCount() override;
    int PartitionChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, int disk, int part,
                                UINT32 event, int flag) override;
    int VolumeChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, UINT32 event) override;
    UINT32 AttachDevice(IBlockDevice* device) override;
    UINT32 DetachDevice(IBlockDevice* device, int flag) override;
    FileSystem::IAccessObject* GetNodeInstance() override;
    UINT32 Stop() override;
    // Only CMD_VOLUME_MANAGER_ASSIGN does anything; every other code answers 0.
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;

    // Publishes the node at "/Volumes/Vol%04d" with the next volume number; path receives the
    // path either way; on success the node's path is set too.
    UINT32 InsertVolumeNode(CVolumeNode* node, CString16& path);

private:
    void RemoveMountNodes();

    std::atomic<UINT32> m_dwVolumeCounter;
    std::atomic<UINT32> m_dwMountCounter;
    CString16 m_sName;
    CObjectStubFileDevice m_Stub;
    CVolumeManager** m_ppInstance;
    std::mutex m_MountLock;
    std::vector<std::pair<CString16, CMountNode*>> m_MountNodes;
};

// The single instance; the first call (and the first after a teardown) builds it.
ORBK_API CVolumeManager* GetVolumeManager();
