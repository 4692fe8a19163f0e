// Checks of volume-group and logical-volume change requests.
#include "LVMManager.h"

void CLVMManagerRAW::HandleTags(std::vector<CString16>&, std::vector<CHAR16>&) {}
int CLVMManagerRAW::CheckModifyVolumeGroupParameter(LVM_META::_LVM_CONFIGURATION*, _MODIFY_VG*, _CMD_MODIFY_VG*)
{
    return 0;
}
int CLVMManagerRAW::CheckModifyLogicalVolumeParameter(LVM_META::_LVM_CONFIGURATION*, LVM_META::_LVM_LOGICAL_VOLUME*,
                                                      _MODIFY_LV*, _CMD_MODIFY_LV*)
{
    return 0;
}
