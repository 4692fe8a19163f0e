// Reading and dumping one metadata copy: the header keys and the volume group section.
#include "LVMConfiguration.h"

#include "LVMGroupMarks.h"
#include "LVMModelLog.h"
#include "LVMSettingTable.h"

namespace LVM_META {

namespace {
// Line code handed to LogUnknownTag when a node is refused.
const int kLineUnknownKey = 4140;

// Header keys that ReadSetting matches by name; unlike the other five, creation_host_system_id is
// given no bit argument.
const SettingKey<_LVM_CONFIGURATION> kConfigurationKeys[] = {
    NumberKey<&_LVM_CONFIGURATION::Version, _LVM_CONFIGURATION>("version", 0x01),
    NumberKey<&_LVM_CONFIGURATION::CreateTime, _LVM_CONFIGURATION>("creation_time", 0x08),
    TextKey<_LVM_CONFIGURATION>("contents", &_LVM_CONFIGURATION::Contents, 0x04),
    TextKey<_LVM_CONFIGURATION>("description", &_LVM_CONFIGURATION::Description, 0x10),
    TextKey<_LVM_CONFIGURATION>("creation_host", &_LVM_CONFIGURATION::Creator, 0x02),
    TextKey<_LVM_CONFIGURATION>("creation_host_system_id", &_LVM_CONFIGURATION::CreatorSystemID),
};
}  // namespace

_LVM_CONFIGURATION::_LVM_CONFIGURATION()
{
    // A group names its configuration in the conflict lists of the consistency check.
    VolumeGroup.m_pConflictIdentity = this;
}

// Only the borrowed pointers are dropped; the volumes they point at are not deleted here.
_LVM_CONFIGURATION::~_LVM_CONFIGURATION() { PendingLogicalVolumes.clear(); }

int _LVM_CONFIGURATION::DispatchSetting(CInfNode* first)
{
    CStoppedKeyScope stopped;
    int result = 1;
    // Nodes are siblings walked from the first child; the loop ends at the first node that sets
    // result to 0, so keys after it are not read.
    for (CInfNode* node = first; node != nullptr && result == 1; node = node->GetNext()) {
        const SettingRead read = ReadSetting(*this, kConfigurationKeys, node, SettingMask);
        if (read == SettingRead::Read)
            continue;
        // A node not in the table is tried as a group section; failing that, a named plain value
        // is refused, e.g. an unknown "foo = 1" is logged and ends the read, while an unnamed node
        // is passed over silently.
        bool refused = read == SettingRead::Refused;
        if (refused) {
            // The key is known; its value is not usable.
        } else if (node->HasSectionValue()) {
            CString16 name(node->GetName());
            if (VolumeGroup.DispatchSetting(name, node->GetValueFirstChild()) == 0)
                result = 0;
        } else if (!node->GetName().Empty()) {
            refused = true;
        }
        if (refused) {
            LogUnknownTag(node->GetName(), kLineUnknownKey, read == SettingRead::NotInTable);
            result = 0;
        }
    }
    // Runs even after an early stop: every volume read so far gets this configuration as its
    // owner.
    for (_LVM_PHYSICAL_VOLUME* volume : VolumeGroup.PhysicalVolumes)
        volume->Configuration = this;
    for (_LVM_LOGICAL_VOLUME* volume : VolumeGroup.LogicalVolumes)
        volume->Configuration = this;
    NameByIDWhenLong(VolumeGroup);
    CString16 line;
    line.Format(u"%s(Logical Volume Count %d)\r\n",
                static_cast<const CHAR16*>(VolumeGroup.Name.m_pData ? VolumeGroup.Name.m_pData : u""),
                static_cast<int>(VolumeGroup.LogicalVolumes.size()));
    LogInfo(0, line);
    // Every logical volume starts out pending.
    PendingLogicalVolumes = VolumeGroup.LogicalVolumes;
    // A value refused under a known key stops the reader too, but leaves no mark.
    ReadStopped = result == 0 && stopped.Stopped();
    // Key and word are kept only for a stopped read; otherwise both are cleared.
    StoppedKey = ReadStopped ? stopped.Key() : CString16();
    StoppedWord = ReadStopped ? stopped.Word() : CString16();
    return result;
}

UINT32 CheckReadWhole(const _LVM_CONFIGURATION& configuration, CString16& reason)
{
    // A stopped read is reported before, and instead of, any group mark.
    if (!configuration.ReadStopped)
        return CheckGroupMarks(configuration, reason);
    reason = StoppedKeyLine(configuration.VolumeGroup.Name, configuration.StoppedKey, configuration.StoppedWord);
    return ORBK_ERR_INVALID_PARAMETER;
}

namespace {

// A key or word from the disk: shown only as far as it keeps to LVM's name characters.
CString16 ShownFromDisk(const CString16& text)
{
    // A null text counts as length 0 and so ends as "unnamed".
    const int length = text.m_pData ? text.Count() : 0;
    CString16 shown;
    // At most 64 characters are shown, each outside a-z, A-Z, 0-9, '_', '-', '.', '+' as '?': "a
    // b" shows as "a?b", and a 70-character key shows its first 64 followed by "...".
    for (int i = 0; i < length && i < 64; ++i) {
        const CHAR16 c = text.m_pData[i];
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'_' || c == u'-' || c == u'.' || c == u'+';
        shown += plain ? c : u'?';
    }
    if (length > 64)
        shown += u"...";
    return shown.Empty() ? CString16(u"unnamed") : shown;
}

}  // namespace

CString16 StoppedKeyLine(const CString16& group, const CString16& key, const CString16& word)
{
    CString16 line;
    // An empty word means the read stopped at the key itself, so only the key is named.
    if (word.Empty()) {
        line.Format(u"Volume group %s holds a key the server does not read (%s): nothing is run on it.",
                    static_cast<const CHAR16*>(group), static_cast<const CHAR16*>(ShownFromDisk(key)));
    } else {
        line.Format(u"Volume group %s holds a word the server does not read (%s: %s): nothing is run on it.",
                    static_cast<const CHAR16*>(group), static_cast<const CHAR16*>(ShownFromDisk(key)),
                    static_cast<const CHAR16*>(ShownFromDisk(word)));
    }
    return line;
}

void _LVM_CONFIGURATION::ShowConfiguration() const
{
    // A null string is printed as empty text rather than passed to Format.
    auto text = [](const CString16& s) { return static_cast<const CHAR16*>(s.m_pData ? s.m_pData : u""); };
    CString16 line;
    line.Format(u"Description : %s.\r\n", text(Description));
    LogInfo(0, line);
    line.Format(u"Creator     : %s.\r\n", text(Creator));
    LogInfo(0, line);
    // Printed only when the system id was read, under the same "Creator" label as the host.
    if (!CreatorSystemID.Empty()) {
        line.Format(u"Creator     : %s.\r\n", text(CreatorSystemID));
        LogInfo(0, line);
    }
    // The group's own dump follows the header lines.
    VolumeGroup.ShowConfiguration();
}

}  // namespace LVM_META
