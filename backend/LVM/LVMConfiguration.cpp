// Reading and dumping one metadata copy: the header keys and the volume group section.
#include "LVMConfiguration.h"

#include "LVMModelLog.h"

namespace LVM_META {

namespace {
const int kLineUnknownKey = 4140;
}

_LVM_CONFIGURATION::_LVM_CONFIGURATION()
{
    // A group names its configuration in the conflict lists of the consistency check.
    VolumeGroup.m_pConflictIdentity = this;
}

_LVM_CONFIGURATION::~_LVM_CONFIGURATION() { PendingLogicalVolumes.clear(); }

int _LVM_CONFIGURATION::DispatchSetting(CInfNode* first)
{
    int result = 1;
    for (CInfNode* node = first; node != nullptr && result == 1; node = node->GetNext()) {
        const CString16* value = node->GetValueText();
        bool refused = false;
        if (ReadNumberKey(node, "version", Version, SettingMask, 0x01) ||
            ReadNumberKey(node, "creation_time", CreateTime, SettingMask, 0x08))
            continue;
        if (IsKey(node, "contents")) {
            refused = !Unquote(*value, Contents);
            SettingMask |= 0x04;
        } else if (IsKey(node, "description")) {
            refused = !Unquote(*value, Description);
            SettingMask |= 0x10;
        } else if (IsKey(node, "creation_host")) {
            refused = !Unquote(*value, Creator);
            SettingMask |= 0x02;
        } else if (IsKey(node, "creation_host_system_id")) {
            refused = !Unquote(*value, CreatorSystemID);
        } else if (node->HasSectionValue()) {
            CString16 name(node->GetName());
            if (VolumeGroup.DispatchSetting(name, node->GetValueFirstChild()) == 0)
                result = 0;
        } else if (!node->GetName().Empty()) {
            refused = true;
        }
        if (refused) {
            LogUnknownTag(node->GetName(), kLineUnknownKey);
            result = 0;
        }
    }
    for (_LVM_PHYSICAL_VOLUME* volume : VolumeGroup.PhysicalVolumes)
        volume->Configuration = this;
    for (_LVM_LOGICAL_VOLUME* volume : VolumeGroup.LogicalVolumes)
        volume->Configuration = this;
    CString16 line;
    line.Format(u"%s(Logical Volume Count %d)\r\n",
                static_cast<const CHAR16*>(VolumeGroup.Name.m_pData ? VolumeGroup.Name.m_pData : u""),
                static_cast<int>(VolumeGroup.LogicalVolumes.size()));
    LogInfo(0, line);
    PendingLogicalVolumes = VolumeGroup.LogicalVolumes;
    return result;
}

void _LVM_CONFIGURATION::ShowConfiguration() const
{
    auto text = [](const CString16& s) { return static_cast<const CHAR16*>(s.m_pData ? s.m_pData : u""); };
    CString16 line;
    line.Format(u"Description : %s.\r\n", text(Description));
    LogInfo(0, line);
    line.Format(u"Creator     : %s.\r\n", text(Creator));
    LogInfo(0, line);
    if (!CreatorSystemID.Empty()) {
        line.Format(u"Creator     : %s.\r\n", text(CreatorSystemID));
        LogInfo(0, line);
    }
    VolumeGroup.ShowConfiguration();
}

}  // namespace LVM_META
