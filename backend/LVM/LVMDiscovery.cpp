// Discovery of physical volumes and registration of volume groups.
#include "LVMManager.h"

UINT32 CLVMManagerRAW::AttachDevice(IBlockDevice*) { return ORBK_ERR_NOT_SUPPORTED; }
UINT32 CLVMManagerRAW::_AttachDevice(IBlockDevice*) { return ORBK_ERR_NOT_SUPPORTED; }
UINT32 CLVMManagerRAW::DetachDevice(IBlockDevice*, int) { return ORBK_ERR_NOT_FOUND; }
int CLVMManagerRAW::PartitionChangeNotifyer(FileSystem::IAccessObject*, IStorageManager*, int, int, UINT32, int)
{
    return 0;
}
int CLVMManagerRAW::HandlePartitionChange(_PART_INFO*, IBlockDevice*, UINT32) { return 0; }
UINT32 CLVMManagerRAW::InsertPhysicalVolume(CLVMMetaData* reader, _PART_INFO*, const CHAR16*)
{
    delete reader;
    return ORBK_ERR_NOT_SUPPORTED;
}
bool CLVMManagerRAW::RegisterVolumeGroup(LVM_META::_LVM_CONFIGURATION*&) { return false; }
UINT32 CLVMManagerRAW::UnregisterVolumeGroup(size_t) { return ORBK_ERR_NOT_SUPPORTED; }
UINT32 CLVMManagerRAW::RemovePhysicalVolume(size_t) { return ORBK_ERR_NOT_SUPPORTED; }
int CLVMManagerRAW::DeactiveLogicalVolumes(LVM_META::_LVM_CONFIGURATION*, LVM_META::_PROBLEM_LIST*, const CString16&)
{
    return 1;
}
UINT32 CLVMManagerRAW::RegisterVolume(LVM_META::_LVM_CONFIGURATION*, LVM_META::_LVM_LOGICAL_VOLUME*, CString16&)
{
    return ORBK_ERR_NOT_SUPPORTED;
}
int CLVMManagerRAW::CheckMount(const CHAR16*, const CHAR16*) { return 0; }
UINT32 CLVMManagerRAW::UnorganizePhysicalVolume(size_t, int) { return ORBK_ERR_NOT_SUPPORTED; }
void CLVMManagerRAW::UpdatePhysicalVolume(LVM_META::_LVM_PHYSICAL_VOLUME*, LVM_META::_LVM_PHYSICAL_VOLUME*) {}
