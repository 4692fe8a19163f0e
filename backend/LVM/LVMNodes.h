// The object-tree nodes of the LVM model: a volume group (answers the group queries), a logical
// volume and a physical volume (mark a model object's place), and the mountable volume node of a
// logical volume. The nodes read the model under the manager's lock.
#pragma once

#include "AccessObject.h"
#include "LVMConfiguration.h"
#include "LVMLogicalVolume.h"
#include "LVMPhysicalVolume.h"
#include "StorageDevice.h"
#include "String16.h"
#include "VolumeNode.h"

class CLVMManagerRAW;

// The entries of a logical-volume listing (also those of a backup file's description).
void FillVolume(_LV_INFO_VOLUME& entry, LVM_META::_LVM_CONFIGURATION* configuration,
                LVM_META::_LVM_LOGICAL_VOLUME* volume);
// Only the parameter member the type selects is written; the others keep the entry's bytes.
void FillSegment(_LV_INFO_SEGMENT& entry, const LVM_META::_LVM_SEGMENT& segment);
void FillInstance(_LV_INFO_INSTANCE& entry, const LVM_META::_SEG_INSTANCE& instance);

class CVolumeGroupNode : public FileSystem::IAccessObject {
public:
    CVolumeGroupNode(const CString16& name, CLVMManagerRAW* manager, LVM_META::_LVM_CONFIGURATION* configuration);
    ~CVolumeGroupNode() override;

    // CMD_VG_QUERY_INFO, CMD_VG_ENUM_PHYSICAL_VOLUMES, CMD_VG_ENUM_LOGICAL_VOLUMES; else 50.
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;

    const CString16& GetGroupName() const { return m_sName; }
    LVM_META::_LVM_CONFIGURATION* GetConfiguration() const { return m_pConfiguration; }

private:
    UINT32 QueryInfo(void* output, INT32& outLength);
    UINT32 EnumPhysicalVolumes(void* input, UINT32 inputLength, void* output, INT32& outLength);
    UINT32 EnumLogicalVolumes(void* input, UINT32 inputLength, void* output, INT32& outLength);
    // Once per record, for a visible volume: asks the system whether its device exists.
    void CheckActive(LVM_META::_LVM_LOGICAL_VOLUME* volume);

    CString16 m_sName;
    CLVMManagerRAW* m_pManager;
    LVM_META::_LVM_CONFIGURATION* m_pConfiguration;
};

class CPhysicalVolumeNode : public FileSystem::IAccessObject {
public:
    CPhysicalVolumeNode(LVM_META::_LVM_PHYSICAL_VOLUME* volume, CLVMManagerRAW* manager);
    ~CPhysicalVolumeNode() override;

    LVM_META::_LVM_PHYSICAL_VOLUME* GetPhysicalVolume() const { return m_pVolume; }

private:
    LVM_META::_LVM_PHYSICAL_VOLUME* m_pVolume;
    CLVMManagerRAW* m_pManager;
};

class CLogicalVolumeNode : public FileSystem::IAccessObject {
public:
    CLogicalVolumeNode(CLVMManagerRAW* manager, LVM_META::_LVM_CONFIGURATION* configuration,
                       LVM_META::_LVM_LOGICAL_VOLUME* volume);
    ~CLogicalVolumeNode() override;

    // Logs the unhandled section and answers 50 to every code.
    UINT32 DeviceCommand(UINT32 code, void* input, UINT32 inputLength, void* output, INT32& outLength) override;
    // The held block device with a new reference and 0, or 8 while there is none.
    UINT32 CreateVolumeObject(UINT32 unused1, UINT32 unused2, IBlockDevice** device);

    LVM_META::_LVM_LOGICAL_VOLUME* GetLogicalVolume() const { return m_pVolume; }
    LVM_META::_LVM_CONFIGURATION* GetConfiguration() const { return m_pConfiguration; }

private:
    CLVMManagerRAW* m_pManager;
    LVM_META::_LVM_CONFIGURATION* m_pConfiguration;
    LVM_META::_LVM_LOGICAL_VOLUME* m_pVolume;
    IBlockDevice* m_pDevice;
};

class CLVMVolumeNode : public CVolumeNode {
public:
    // The device path is "/dev/<group>/<volume>".
    CLVMVolumeNode(IStorageManager* owner, LVM_META::_LVM_CONFIGURATION* configuration,
                   LVM_META::_LVM_LOGICAL_VOLUME* volume);
    ~CLVMVolumeNode() override;

    // Takes the records that now describe the volume (the group read again after a rename or a
    // change), with the device path of their names; the node keeps its "/Volumes" path.
    void Follow(LVM_META::_LVM_CONFIGURATION* configuration, LVM_META::_LVM_LOGICAL_VOLUME* volume);
    // Leaves the tree and drops the creator's reference: the volume is gone.
    void Withdraw();
    // Withdraws the volume's node, when it has one, and clears the record's link to it.
    static void WithdrawFrom(LVM_META::_LVM_LOGICAL_VOLUME* volume);

private:
    LVM_META::_LVM_CONFIGURATION* m_pConfiguration;
    LVM_META::_LVM_LOGICAL_VOLUME* m_pVolume;
};
