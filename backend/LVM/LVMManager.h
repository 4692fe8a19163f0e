// The LVM manager (slot 4, "LVMManager"): recognises physical volumes on the disks and partitions
// the storage center offers, keeps the model of volume groups, physical volumes and logical
// volumes, publishes them in the object tree, answers the LVM device commands and carries out
// changes through the lvm tool launcher.
//
// One blocking mutex, m_Lock, guards the model, the node lists and every tool run. It is not
// recursive: entries that take it (the device command, AttachDevice, DetachDevice, the partition
// announcement, the nodes' queries) never call one another; code already under it calls the
// unlocked bodies (_AttachDevice).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Launcher/LVMLauncherShell.h"
#include "LVMCommands.h"
#include "LVMConfiguration.h"
#include "LVMLogicalVolume.h"
#include "LVMMetaData.h"
#include "LVMManagerFilters.h"
#include "LVMPhysicalVolume.h"
#include "Lock.h"
#include "ObjectStub.h"
#include "ServiceInterface.h"
#include "StorageManager.h"
#include "String16.h"

class CVolumeGroupNode;
class CPhysicalVolumeNode;
class CLogicalVolumeNode;
class CLVMVolumeNode;
template <class T> class CManagerInstance;

// Holds a CMutexLock for one scope.
class CLVMLockGuard {
public:
    explicit CLVMLockGuard(CMutexLock& lock) : m_Lock(lock) { m_Lock.Acquire(); }
    ~CLVMLockGuard() { m_Lock.Release(); }
    CLVMLockGuard(const CLVMLockGuard&) = delete;
    CLVMLockGuard& operator=(const CLVMLockGuard&) = delete;

private:
    CMutexLock& m_Lock;
};

class ILVMManager : public IStorageManager {
public:
    ~ILVMManager() override {}
    // 1 with the whole disk's device (one reference for the caller), else 0 and null.
    virtual int QueryDeviceInstance(int disk, IBlockDevice** device) = 0;
    virtual UINT32 QueryDiskLayout(int disk, int part, void* layout, int& count) = 0;
    virtual UINT32 CreatePartition(int disk, _GUID& type, _GUID& id, UINT32 first, UINT32 last) = 0;
    virtual UINT32 CreatePhysicalVolume(_CMD_CREATE_PV* command, _LVM_ID* id) = 0;
    virtual UINT32 DestroyPhysicalVolume(_CMD_DESTROY_PV* command) = 0;
    virtual UINT32 CreateVolumeGroup(_CMD_CREATE_VG* command, _LVM_ID* id) = 0;
    virtual UINT32 AddPhysicalVolume(_CMD_CHANGE_VG* command) = 0;
    virtual UINT32 DeleteVolumeGroup(_CMD_DELETE_VG* command) = 0;
};

class CLVMManagerRAW : public ILVMManager {
public:
    explicit CLVMManagerRAW(CManagerInstance<CLVMManagerRAW>* instance);
    // Withdraws whatever is still published, destroys the model and forgets the instance.
    ~CLVMManagerRAW() override;

    // ---- IStandardInterface, IStorageManager ----
    void GetTypeID(_GUID& id) override;
    void GetName(CString16& name) override;
    // Points the manager stub at the manager and publishes "/VolumeGroups" and "/PhysicalVolumes".
    UINT32 Initialize() override;
    UINT32 GetDeviceCount() override;
    int PartitionChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, int disk, int part,
                                UINT32 event, int flag) override;
    int VolumeChangeNotifyer(FileSystem::IAccessObject* node, IStorageManager* origin, UINT32 event) override;
    // Takes m_Lock and runs _AttachDevice.
    UINT32 AttachDevice(IBlockDevice* device) override;
    UINT32 DetachDevice(IBlockDevice* device, int flag) override;
    FileSystem::IAccessObject* GetNodeInstance() override;
    UINT32 Stop() override;

    // ---- ILVMManager ----
    int QueryDeviceInstance(int disk, IBlockDevice** device) override;
    UINT32 QueryDiskLayout(int disk, int part, void* layout, int& count) override;
    UINT32 CreatePartition(int disk, _GUID& type, _GUID& id, UINT32 first, UINT32 last) override;
    UINT32 CreatePhysicalVolume(_CMD_CREATE_PV* command, _LVM_ID* id) override;
    UINT32 DestroyPhysicalVolume(_CMD_DESTROY_PV* command) override;
    UINT32 CreateVolumeGroup(_CMD_CREATE_VG* command, _LVM_ID* id) override;
    UINT32 AddPhysicalVolume(_CMD_CHANGE_VG* command) override;
    UINT32 DeleteVolumeGroup(_CMD_DELETE_VG* command) override;

    // ---- FileSystem::IAccess: every LVM request of the service functions ----
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;
    UINT32 AnalysisConfigFile(const char* text, int length, void* output, int outLength);

    // ---- discovery and registration (m_Lock held by the caller unless said otherwise) ----
    // The body of AttachDevice, for callers that hold m_Lock (re-attaching a whole disk after a
    // tool run inside a device command).
    UINT32 _AttachDevice(IBlockDevice* device);
    // refused (when given) receives why a label found there was not taken (LVM_REFUSED_*), else 0.
    // relist: the kernel's partitions are listed now rather than once a round (a reading after a tool).
    int HandlePartitionChange(_PART_INFO* where, IBlockDevice* disk, UINT32 event, UINT32* refused = nullptr,
                              bool relist = false);
    // Takes ownership of the reader (destroys it on failure). refused (when given) receives why the
    // label's metadata is refused (LVM_REFUSED_*), else 0.
    UINT32 InsertPhysicalVolume(CLVMMetaData* reader, _PART_INFO* where, const CHAR16* text, UINT32* refused = nullptr);
    bool RegisterVolumeGroup(LVM_META::_LVM_CONFIGURATION*& configuration);
    // A member record of a registered group (which lists it, or is about to) takes its volume: an
    // orphan of its id takes the record's place (record then names the orphan, and the record
    // goes), or the record is kept and given its node. Its member node is published: 0 or its failure.
    UINT32 AdoptMember(LVM_META::_LVM_CONFIGURATION* configuration, LVM_META::_LVM_PHYSICAL_VOLUME*& record);
    // The volume of that id, when it has no device and no group: it stands for nothing, and goes.
    void ForgetDevicelessVolume(const CString16& id);
    UINT32 UnregisterVolumeGroup(size_t position);
    // True (logged, and noted on the volume found first) when the label's id is a present volume's
    // at another place: the reader's device is a copy of that volume's.
    bool NoteDuplicate(const CLVMMetaData* reader, const _PART_INFO& where, const CString16& idText);
    // The volume's record in the group takes the reader (the reader is destroyed when the group
    // names no such volume); copy and section are the sequence number and the CopySection of the
    // text its areas hold. True when taken.
    bool AttachMember(LVM_META::_LVM_CONFIGURATION* configuration, CLVMMetaData* reader, const _PART_INFO& where,
                      const CLVMUUID& id, UINT32 copy, const std::u16string& section);
    // Volume nodes kept through a new reading of their group, by the volumes' ids.
    typedef std::vector<std::pair<CString16, CLVMVolumeNode*>> KeptNodes;
    // A group read from an older copy leaves for a newer copy's reading: its volume nodes are kept,
    // its members' ids listed and its members left as orphans. False when it is not registered.
    bool GiveWay(LVM_META::_LVM_CONFIGURATION* older, KeptNodes& kept, std::vector<CString16>& members);
    // The newer reading (null when it was not registered) takes the kept nodes; former members it
    // does not name and whose devices were not seen go.
    void TakeOver(LVM_META::_LVM_CONFIGURATION* newer, KeptNodes& kept, const std::vector<CString16>& members);
    // A member has two nodes: its own under "/PhysicalVolumes" (the record's Node) and one under
    // its group, published and released here.
    UINT32 PublishMemberNode(LVM_META::_LVM_CONFIGURATION* configuration, LVM_META::_LVM_PHYSICAL_VOLUME* volume);
    UINT32 ReleaseMemberNode(const CString16& group, LVM_META::_LVM_PHYSICAL_VOLUME* volume);
    UINT32 RemovePhysicalVolume(size_t position);
    int DeactiveLogicalVolumes(LVM_META::_LVM_CONFIGURATION* configuration, LVM_META::_PROBLEM_LIST* lost,
                               const CString16& lostName);
    UINT32 RegisterVolume(LVM_META::_LVM_CONFIGURATION* configuration, LVM_META::_LVM_LOGICAL_VOLUME* volume,
                          CString16& name);
    // 1 when the volume is mounted in any form the kernel shows it, else 0.
    int CheckMount(const CHAR16* group, const CHAR16* volume);
    UINT32 UnorganizePhysicalVolume(size_t position, int destroy);
    void UpdatePhysicalVolume(LVM_META::_LVM_PHYSICAL_VOLUME* model, LVM_META::_LVM_PHYSICAL_VOLUME* reading);

    // ---- model views ----
    static void FillUserPhysicalVolumeInfo(_PV_INFO* info, LVM_META::_LVM_PHYSICAL_VOLUME* volume);
    static void FillUserVolumeGroupInfo(_VG_INFO* info, LVM_META::_LVM_CONFIGURATION* configuration);
    // Tries every pending logical volume of the group: each that became usable leaves the pending
    // list. Always 1.
    static int ActiveLogicalVolumes(LVM_META::_LVM_CONFIGURATION* configuration);

    // ---- checks of change requests ----
    // Splits a tag list (NUL- or comma-separated; an empty item ends it) into the vector. The
    // list's commas become NULs.
    static void HandleTags(std::vector<CString16>& tags, std::vector<CHAR16>& list);
    int CheckModifyVolumeGroupParameter(LVM_META::_LVM_CONFIGURATION* configuration, _MODIFY_VG* request,
                                        _CMD_MODIFY_VG* command);
    int CheckModifyLogicalVolumeParameter(LVM_META::_LVM_CONFIGURATION* configuration,
                                          LVM_META::_LVM_LOGICAL_VOLUME* volume, _MODIFY_LV* request,
                                          _CMD_MODIFY_LV* command);

    // ---- physical-volume operations ----
    UINT32 ModifyPhysicalVolume(_CMD_MODIFY_PV* command, size_t position, _MODIFY_PV::_RETURN* reply);
    UINT32 GetPartitionInformation(int disk, int part, IBlockDevice** device, _PART_INFO* info);
    UINT32 OrganizePhysicalVolume(int disk, int part, int wholeDisk, CLVMUUID* id);

    // ---- volume-group operations ----
    UINT32 RemovePhysicalVolume(_CMD_CHANGE_VG* command);
    UINT32 ModifyVolumeGroup(_CMD_MODIFY_VG* command);
    UINT32 RenameVolumeGroup(LVM_META::_LVM_CONFIGURATION* configuration, const CHAR16* newName, int backup,
                             const CHAR16* backupPath);

    // ---- logical-volume operations ----
    UINT32 CreateLogicalVolume(_CMD_CREATE_LV* command, _LVM_ID* id);
    UINT32 DeleteLogicalVolume(_CMD_DELETE_LV* command);
    UINT32 ModifyLogicalVolume(_CMD_MODIFY_LV* command);
    UINT32 RenameLogicalVolume(LVM_META::_LVM_CONFIGURATION* configuration, LVM_META::_LVM_LOGICAL_VOLUME* volume,
                               const CHAR16* newName, int backup, const CHAR16* backupPath);

    // ---- backup and restore ----
    UINT32 Backup(const CHAR16* directory, LVM_META::_LVM_CONFIGURATION* configuration, const CHAR16* word);
    UINT32 BackupVolumeGroup(_BR_VG* request);
    UINT32 RestoreVolumeGroup(_BR_VG* request);

    // ---- model upkeep after tool runs ----
    void UpdateVolumeGroup(LVM_META::_LVM_CONFIGURATION* model, LVM_META::_LVM_CONFIGURATION* reading);
    int UpdateLogicalVolumeTree(LVM_META::_LVM_CONFIGURATION* reading, LVM_META::_LVM_CONFIGURATION* model,
                                LVM_META::_LVM_LOGICAL_VOLUME* volume);
    UINT32 RegisterAddedPV(LVM_META::_LVM_CONFIGURATION* configuration, LVM_META::_LVM_PHYSICAL_VOLUME* volume);
    UINT32 UnregisterRemovedPV(LVM_META::_LVM_CONFIGURATION* configuration, LVM_META::_LVM_PHYSICAL_VOLUME* volume);
    UINT32 DetectNewCreatedVolumeGroup(std::vector<CString16>& ids, const CHAR16* name);

    // ---- access for the nodes and the tests ----
    CMutexLock& GetLock() { return m_Lock; }
    CLVMLauncherShell& GetLauncher() { return m_Launcher; }
    std::vector<LVM_META::_LVM_PHYSICAL_VOLUME*>& GetPhysicalVolumes() { return m_PhysicalVolumes; }
    std::vector<LVM_META::_LVM_CONFIGURATION*>& GetConfigurations() { return m_Configurations; }

private:
    CLVMLauncherShell m_Launcher;
    CMutexLock m_Lock;
    std::vector<LVM_META::_LVM_PHYSICAL_VOLUME*> m_PhysicalVolumes;
    std::vector<LVM_META::_LVM_CONFIGURATION*> m_Configurations;
    CObjectStubFileDevice m_PhysicalVolumesNode;
    CObjectStubFileDevice m_ManagerNode;
    std::vector<CPhysicalVolumeNode*> m_PhysicalVolumeNodes;
    std::vector<CVolumeGroupNode*> m_VolumeGroupNodes;
    std::vector<CLogicalVolumeNode*> m_LogicalVolumeNodes;
    CManagerInstance<CLVMManagerRAW>* m_pInstance;
};

// The single instance with the reference its creation hands out (the storage center takes it
// over); the first call after the last release builds a new one.
CLVMManagerRAW* GetLVMManagerInstance();
