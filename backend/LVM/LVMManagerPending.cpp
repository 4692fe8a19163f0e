// Manager operations not built yet: each answers 50 (not supported) and changes nothing. Each body
// leaves this file when its operation lands.
#include "LVMManager.h"

UINT32 CLVMManagerRAW::DeviceCommand(UINT32, void*, UINT32, void*, INT32&) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::AnalysisConfigFile(const char*, int, void*, int) { return ORBK_ERR_NOT_SUPPORTED; }

// ---- physical-volume operations ----

UINT32 CLVMManagerRAW::CreatePhysicalVolume(_CMD_CREATE_PV*, _LVM_ID*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::DestroyPhysicalVolume(_CMD_DESTROY_PV*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::ModifyPhysicalVolume(_CMD_MODIFY_PV*, size_t, _MODIFY_PV::_RETURN*)
{
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CLVMManagerRAW::GetPartitionInformation(int, int, IBlockDevice** device, _PART_INFO*)
{
    if (device)
        *device = nullptr;
    return ORBK_ERR_NOT_SUPPORTED;
}

UINT32 CLVMManagerRAW::OrganizePhysicalVolume(int, int, int, CLVMUUID*) { return ORBK_ERR_NOT_SUPPORTED; }

// ---- volume-group operations ----

UINT32 CLVMManagerRAW::CreateVolumeGroup(_CMD_CREATE_VG*, _LVM_ID*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::DeleteVolumeGroup(_CMD_DELETE_VG*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::AddPhysicalVolume(_CMD_CHANGE_VG*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::RemovePhysicalVolume(_CMD_CHANGE_VG*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::ModifyVolumeGroup(_CMD_MODIFY_VG*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::RenameVolumeGroup(LVM_META::_LVM_CONFIGURATION*, const CHAR16*, int, const CHAR16*)
{
    return ORBK_ERR_NOT_SUPPORTED;
}

// ---- logical-volume operations ----

UINT32 CLVMManagerRAW::CreateLogicalVolume(_CMD_CREATE_LV*, _LVM_ID*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::DeleteLogicalVolume(_CMD_DELETE_LV*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::ModifyLogicalVolume(_CMD_MODIFY_LV*) { return ORBK_ERR_NOT_SUPPORTED; }

UINT32 CLVMManagerRAW::RenameLogicalVolume(LVM_META::_LVM_CONFIGURATION*, LVM_META::_LVM_LOGICAL_VOLUME*, const CHAR16*,
                                           int, const CHAR16*)
{
    return ORBK_ERR_NOT_SUPPORTED;
}
