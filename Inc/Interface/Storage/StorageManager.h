// The storage-manager interface every manager implements, the storage-center interface through
// which managers and the start code reach the center, and the type identifiers.
#pragma once

#include "AccessObject.h"
#include "StorageDevice.h"
#include "Types.h"

class CString16;
class CVolumeNode;

// Type identifiers.
extern ORBK_API const _GUID g_GUID_StorageCenter;      // {0C652502-FEF8-4CB5-BFB0-8E620516E683}
extern ORBK_API const _GUID g_GUID_RAIDManager;        // {DFCAC71B-3C0B-454C-9846-7EFB2539F310}, slot 0
extern ORBK_API const _GUID g_GUID_MBRManager;         // {DFCAC718-3C0B-454C-9846-7EFB2539F310}, slot 1
extern ORBK_API const _GUID g_GUID_GPTManager;         // {DFCAC719-3C0B-454C-9846-7EFB2539F310}, slot 2
extern ORBK_API const _GUID g_GUID_LVMManager;         // {DFCAC71A-3C0B-454C-9846-7EFB2539F310}, slot 4
extern ORBK_API const _GUID g_GUID_LUKSManager;        // {DFCAC71C-3C0B-454C-9846-7EFB2539F310}, slot 6
extern ORBK_API const _GUID g_GUID_VolumeManager;      // {DFCAC718-3D1F-2234-9846-7E2B7549F314}, slot 7
extern ORBK_API const _GUID g_GUID_FileSystemManager;  // {DFCAC718-3C0B-454C-9846-7EFB2539F314}, slot 8
extern ORBK_API const _GUID g_GUID_StubNode;           // {7549EDAA-86E4-419B-B1E7-65528335FCC2}
extern ORBK_API const _GUID g_GUID_Volume;             // {D1E371ED-E5ED-4736-B3E5-B69D8ED631F0}

ORBK_API bool IsEqualGUID(const _GUID& first, const _GUID& second);

// Partition and volume events of the announcements.
enum : UINT32 {
    PARTITION_EVENT_INSERT = 0,
    PARTITION_EVENT_REMOVE = 1,
    PARTITION_EVENT_CHANGE = 2,
};

// Number of manager slots of the storage center.
constexpr int STORAGE_MANAGER_SLOTS = 9;

class ORBK_API IStorageManager : public IStandardInterface, public FileSystem::IAccess {
public:
    ~IStorageManager() override {}
    // 0 when the manager is ready; called once, after its node has been published.
    virtual UINT32 Initialize() = 0;
    virtual UINT32 GetDeviceCount() = 0;
    // Nonzero when this manager takes the announced partition; called with origin == this when no
    // other manager took it, in which case the origin publishes (or withdraws) it.
    virtual int PartitionChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, int disk, int part,
                                        UINT32 event, int flag) = 0;
    virtual int VolumeChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, UINT32 event) = 0;
    // 0 when the manager claims the whole device; anything else passes it on.
    virtual UINT32 AttachDevice(IBlockDevice* device) = 0;
    // 0 when the manager held the device and has let it go.
    virtual UINT32 DetachDevice(IBlockDevice* device, int flag) = 0;
    // The object that stands for the manager in the object tree.
    virtual FileSystem::IAccessObject* GetNodeInstance() = 0;
    virtual UINT32 Stop() = 0;
};

class ORBK_API IStorageCenter {
public:
    virtual ~IStorageCenter() {}
    virtual UINT32 StopService() = 0;
    virtual UINT32 RegisterManager(IStorageManager* manager) = 0;
    virtual UINT32 UnregisterManager(IStorageManager* manager) = 0;
    // Takes over the caller's reference to the device until DetachDevice.
    virtual UINT32 AttachDevice(IBlockDevice* device) = 0;
    virtual UINT32 DetachDevice(IBlockDevice* device, int flag) = 0;
    // 1 when no other manager took the partition and the origin accepted it, else 0.
    virtual UINT32 InsertPartitionNode(IStorageManager* origin, int disk, int part,
                                       FileSystem::IAccessObject* node) = 0;
    virtual UINT32 RemovePartitionNode(IStorageManager* origin, int disk, int part, FileSystem::IAccessObject* node,
                                       int flag) = 0;
    // Publishes a volume node at "/Volumes/Vol%04d"; 50 when no volume manager is registered.
    virtual UINT32 InsertVolumeNode(CVolumeNode* node, CString16& name) = 0;
    // 1 with the registered manager (borrowed, not referenced), else 0 and null.
    virtual UINT32 QueryManager(const _GUID& id, IStorageManager** manager) = 0;
};
