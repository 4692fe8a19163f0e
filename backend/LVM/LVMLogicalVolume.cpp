// Reading, comparing and dumping logical volumes.
#include "LVMLogicalVolume.h"

#include "LVMModelLog.h"
#include "LVMSettingTable.h"

namespace LVM_META {

// Each entry pairs a status word with its LV_STATUS bit, quotes included, exactly as the word
// appears in the metadata's status list. The nine entries match the count that the status key
// passes along with this table.
const _INF_WORD g_LogicalVolumeStatusWords[9] = {
    {"\"READ\"", LV_STATUS_READ},
    {"\"WRITE\"", LV_STATUS_WRITE},
    {"\"VISIBLE\"", LV_STATUS_VISIBLE},
    {"\"FIXED_MINOR\"", LV_STATUS_FIXED_MINOR},
    {"\"PVMOVE\"", LV_STATUS_PVMOVE},
    {"\"LOCKED\"", LV_STATUS_LOCKED},
    {"\"NOTSYNCED\"", LV_STATUS_NOTSYNCED},
    {"\"REBUILD\"", LV_STATUS_REBUILD},
    {"\"WRITEMOSTLY\"", LV_STATUS_WRITEMOSTLY},
};

// lvm2 also writes ACTIVATION_SKIP (thin snapshots carry it by default).
const _INF_WORD g_LogicalVolumeFlagWords[4] = {
    {"\"WRITE_LOCKED\"", LV_FLAG_WRITE_LOCKED},
    {"\"ERROR_WHEN_FULL\"", LV_FLAG_ERROR_WHEN_FULL},
    {"\"ACTIVATION_SKIP\"", LV_FLAG_ACTIVATION_SKIP},
    {"\"NOAUTOACTIVATE\"", LV_FLAG_NOAUTOACTIVATE},
};

namespace {
// Passed to LogUnknownTag with every refused or unknown key of a volume section.
const int kLineUnknownKey = 3650;
}

_LVM_LOGICAL_VOLUME::_LVM_LOGICAL_VOLUME() : _PROBLEM_LIST(OBJECT_LOGICAL_VOLUME) {}

_LVM_LOGICAL_VOLUME::~_LVM_LOGICAL_VOLUME()
{
    // The segments unlink themselves as they go; then the base drops the volume's own links.
    Segments.clear();
}

namespace {

using LV = _LVM_LOGICAL_VOLUME;
// ReadSetting matches each node against these names and stores the value in the member named
// beside it. The number after a name goes to ReadSetting along with SettingMask, and the major and
// minor ones (0x100, 0x200) later decide Persistent.
const SettingKey<LV> kLogicalVolumeKeys[] = {
    NumberKey<&LV::CreateTime, LV>("creation_time", 0x010),
    NumberKey<&LV::SegmentCount, LV>("segment_count", 0x020),
    NumberKey<&LV::ReadAheadSectors, LV>("read_ahead"),
    NumberKey<&LV::Major, LV>("major", 0x100),
    NumberKey<&LV::Minor, LV>("minor", 0x200),
    IdKey<LV>("id", &LV::ID, 0x001),
    TextKey<LV>("creation_host", &LV::Creator, 0x008),
    TextKey<LV>("profile", &LV::Profile),
    TagsKey<LV>("tags", &LV::Tags, 0x040),
    MaskKey<LV>("status", &LV::Status, u"status", 9, g_LogicalVolumeStatusWords, 0x002),
    MaskKey<LV>("flags", &LV::Flags, u"flags", 4, g_LogicalVolumeFlagWords, 0x010),
};

}  // namespace

// The loop runs only while result is still 1, so the first refused key or failed segment ends the
// reading and leaves the nodes after it unread. The extent total, the policy, IDText and
// Persistent are still worked out from what was read. The group name is not used.
int _LVM_LOGICAL_VOLUME::DispatchSetting(const CHAR16*, const CHAR16* name, CInfNode* first)
{
    Segments.clear();
    Name = name;
    // One working segment serves every segment section; each reading of it is copied into
    // Segments.
    _LVM_SEGMENT working;
    int result = 1;
    CString16 policy;
    bool hasPolicy = false;
    for (CInfNode* node = first; node != nullptr && result == 1; node = node->GetNext()) {
        const SettingRead read = ReadSetting(*this, kLogicalVolumeKeys, node, SettingMask);
        if (read == SettingRead::Read)
            continue;
        bool refused = false;
        bool unknown = false;
        if (read == SettingRead::Refused) {
            // A status or flags list with a word it does not know is no segment either.
            refused = true;
        } else if (IsKey(node, "allocation_policy")) {
            // Read once the whole section is: the word is checked then.
            refused = !Unquote(*node->GetValueText(), policy);
            // Only a value that unquotes is kept for the check after the loop; a failed one is
            // logged as refused, not as unknown.
            hasPolicy = !refused;
            SettingMask |= refused ? 0 : 0x080;
        } else if (node->HasSectionValue() && node->GetValueText()->m_pData[0] == u'{') {
            // Every section of a volume is a segment to lvm2; a list is a key like any other.
            CString16 section(node->GetName());
            int segmentRead = working.DispatchSetting(section, node->GetValueFirstChild());
            // Index is the segment's position in Segments: the first section gets 0, the second 1.
            working.Index = static_cast<UINT32>(Segments.size());
            // A segment that failed to read is still kept, and the loop then stops.
            Segments.push_back(working);
            if (segmentRead == 0)
                result = 0;
        } else {
            // A node without a name is neither logged nor refused; it is simply skipped.
            unknown = !node->GetName().Empty();
            refused = unknown;
        }
        if (refused) {
            LogUnknownTag(node->GetName(), kLineUnknownKey, unknown);
            result = 0;
        }
    }
    // ExtentCount is rebuilt from the segments rather than read: segments of 100 and 28 extents
    // give 128.
    ExtentCount = 0;
    for (const _LVM_SEGMENT& segment : Segments)
        ExtentCount += segment.ExtentCount;
    if (hasPolicy)
        ReadPolicy(policy, true, AllocationPolicy);
    IDText = ID.ToString();
    // Persistent is 1 when SettingMask holds bit 0x100 or 0x200, the bits given with the major and
    // minor keys.
    Persistent = (SettingMask & 0x300) ? 1 : 0;
    return result;
}

// Returns 0 at the first difference. LV_STATUS_SYSTEM_ACTIVE is masked out of both statuses; Tags,
// Major, Minor, read-ahead and allocation policy are not compared.
int _LVM_LOGICAL_VOLUME::operator==(const _LVM_LOGICAL_VOLUME& other) const
{
    if (ID != other.ID || Flags != other.Flags || Profile != other.Profile || Creator != other.Creator ||
        CreateTime != other.CreateTime || SegmentCount != other.SegmentCount || Name != other.Name ||
        ExtentCount != other.ExtentCount || SettingMask != other.SettingMask ||
        (Status & ~LV_STATUS_SYSTEM_ACTIVE) != (other.Status & ~LV_STATUS_SYSTEM_ACTIVE))
        return 0;
    if (Segments.size() != other.Segments.size())
        return 0;
    // Segments are compared pairwise by position, so the same segments in another order make the
    // volumes differ.
    for (size_t i = 0; i < Segments.size(); ++i) {
        if (!(Segments[i] == other.Segments[i]))
            return 0;
    }
    return 1;
}

void _LVM_LOGICAL_VOLUME::ShowConfiguration() const
{
    CString16 line;
    // A null Name, like a null IDText or word list below, prints as an empty string.
    line.Format(u"Logical Volume %s\r\n", static_cast<const CHAR16*>(Name.m_pData ? Name.m_pData : u""));
    LogInfo(4, line);
    line.Format(u"ID : %s\r\n", static_cast<const CHAR16*>(IDText.m_pData ? IDText.m_pData : u""));
    LogInfo(4, line);
    line.Format(u"Segment count : %d\r\n", static_cast<int>(SegmentCount));
    LogInfo(4, line);
    // Words follow this table's order, not the bit order, and bits outside it, such as
    // LV_STATUS_SYSTEM_ACTIVE, are not shown: Status 0x007 prints "Status : Visible Read Write".
    static const struct {
        UINT32 Bit;
        const CHAR16* Word;
    } kWords[] = {
        {LV_STATUS_VISIBLE, u" Visible"},
        {LV_STATUS_READ, u" Read"},
        {LV_STATUS_WRITE, u" Write"},
        {LV_STATUS_FIXED_MINOR, u" Fixed minor"},
        {LV_STATUS_PVMOVE, u" PV moving"},
        {LV_STATUS_LOCKED, u" Locked"},
        {LV_STATUS_NOTSYNCED, u" Not synced"},
        {LV_STATUS_REBUILD, u" Rebuild"},
        {LV_STATUS_WRITEMOSTLY, u" Write mostly"},
    };
    CString16 words;
    for (const auto& word : kWords) {
        if (Status & word.Bit)
            words += word.Word;
    }
    line.Format(u"Status :%s\r\n", static_cast<const CHAR16*>(words.m_pData ? words.m_pData : u""));
    LogInfo(4, line);
    // Each segment dumps itself after the volume's own lines.
    for (const _LVM_SEGMENT& segment : Segments)
        segment.ShowConfiguration();
}

}  // namespace LVM_META
