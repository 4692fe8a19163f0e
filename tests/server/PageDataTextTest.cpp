// The page data as the browser evaluates it: "info1" and "info2" with their braces turned into
// square brackets, parsed as nested arrays, and the values checked at the positions the front end
// reads them from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Serializer2Records.h"

namespace {

// A nested array of numbers and double-quoted strings (what the page data may hold).
struct Node {
    // array tells an empty array apart from a scalar, since neither has items; a string scalar
    // keeps its quotes.
    bool array = false;
    std::string scalar;
    std::vector<Node> items;

    const Node& operator[](size_t i) const
    {
        // Indexing past the end yields one shared empty node, so a chain of indexes through a
        // too-short array ends in an empty node instead of out of range.
        static const Node missing;
        return i < items.size() ? items[i] : missing;
    }
    size_t size() const { return items.size(); }
    unsigned long long Number() const { return std::stoull(scalar); }
    // Units up to the first 0, from a row of numbers starting at `from`.
    std::u16string Units(size_t from = 0, size_t count = SIZE_MAX) const
    {
        std::u16string text;
        // Stops at the first "0" item, after count items or at the row's end, narrowing each
        // number to one UTF-16 unit: items 104,105,0,120 give "hi".
        for (size_t i = from; i < items.size() && i - from < count && items[i].scalar != "0"; ++i)
            text.push_back(static_cast<char16_t>(items[i].Number()));
        return text;
    }
};

// A recursive reader of a bare subset: arrays, digits with an optional minus, and strings without
// escapes; no whitespace anywhere. It keeps a reference to the text, which must outlive it.
class ArrayReader {
public:
    explicit ArrayReader(const std::string& text) : m_Text(text) {}

    bool Read(Node& node)
    {
        if (!Value(node))
            return false;
        // Succeeds only if one value consumes the whole text; anything after it fails the read.
        return m_At == m_Text.size();
    }

private:
    bool Value(Node& node)
    {
        if (m_At >= m_Text.size())
            return false;
        char ch = m_Text[m_At];
        if (ch == '[') {
            node.array = true;
            ++m_At;
            if (Peek(']'))
                return ++m_At, true;
            // After each item a comma continues and a bracket ends the array; "[1,]" fails, since
            // the bracket is then read as an item with no digits.
            for (;;) {
                node.items.emplace_back();
                if (!Value(node.items.back()))
                    return false;
                if (Peek(','))
                    ++m_At;
                else if (Peek(']'))
                    return ++m_At, true;
                else
                    return false;
            }
        }
        if (ch == '"') {
            size_t end = m_Text.find('"', m_At + 1);
            // Any backslash between the opening quote and the next quote fails the read, so an
            // exported string must hold no escapes.
            if (end == std::string::npos || m_Text.find('\\', m_At) < end)
                return false;
            node.scalar = m_Text.substr(m_At, end + 1 - m_At);
            m_At = end + 1;
            return true;
        }
        size_t start = m_At;
        if (ch == '-')
            ++m_At;
        while (m_At < m_Text.size() && m_Text[m_At] >= '0' && m_Text[m_At] <= '9')
            ++m_At;
        // A number needs at least one digit; a lone minus or no digit at all fails.
        if (m_At == start || (m_Text[start] == '-' && m_At == start + 1))
            return false;
        node.scalar = m_Text.substr(start, m_At - start);
        return true;
    }

    bool Peek(char ch) const { return m_At < m_Text.size() && m_Text[m_At] == ch; }

    const std::string& m_Text;
    size_t m_At = 0;
};

// Export, then braces to brackets, as the page-data builder does.
template <typename T> std::string PageText(T& value)
{
    char* text = nullptr;
    // Export must return 1; the exported string is copied before it is released.
    EXPECT_EQ(Serializer2::Export(value, sizeof(value), text), 1);
    std::string result = text ? text : "";
    Serializer::ReleaseExportString(text);
    for (char& ch : result) {
        if (ch == '{')
            ch = '[';
        else if (ch == '}')
            ch = ']';
    }
    return result;
}

Node Parse(const std::string& text)
{
    Node node;
    EXPECT_TRUE(ArrayReader(text).Read(node)) << text.substr(0, 200);
    return node;
}

// Copies the units without adding a terminator; callers wanting a 0 put it in the literal with an
// explicit length, as "a,\0" of 3 units matching CountOfTagsString 3.
std::vector<CHAR16> Units(std::u16string_view text) { return std::vector<CHAR16>(text.begin(), text.end()); }

// A group with one logical volume of one segment (one instance) and one physical volume; every
// text from outside holds characters a script would take for code.
_VG_TOTAL MakeGroup()
{
    _VG_TOTAL group;
    RecordTextSet(group.Info.Name, u"vg\"0</script>");
    RecordTextSet(group.Info.SystemID, 129, u"host");
    RecordTextSet(group.Info.StoppedKey, u"flags");
    RecordTextSet(group.Info.StoppedWord, u"NEW_WORD");
    group.Info.LogicalVolumeCount = 1;
    group.Info.CountOfTagsString = 3;
    group.Tags = Units(std::u16string(u"a,\0", 3));
    _LV_TOTAL volume;
    RecordTextSet(volume.Volume.BaseInfo.Name, u"lv'0");
    _LV_INFO::_SEGMENT_INFO segment;
    segment.Info.Type = 2;
    segment.Info.Stripe = {2, 128};
    _LV_INFO::_INSTANCE instance;
    instance.ExtentCount = 25;
    RecordTextSet(instance.Name, u"pv0");
    segment.Instances = {instance};
    volume.Volume.Segments = {segment};
    volume.Tags = Units(std::u16string(u"t\0", 2));
    group.LVs = {volume};
    _PV_TOTAL pv;
    RecordTextSet(pv.Info.Name, u"/dev/sdb");
    pv.Info.MetadataArea[1] = {4096, 1048576};
    group.PVs = {pv};
    return group;
}

}  // namespace

TEST(PageDataText, StorageInformationPositions)
{
    _STORAGE_INFORMATION info;
    info.Major = 5;
    info.Minor = 6;
    info.Step = 1363;
    PrepareReply(info.LVMVer, 256);
    info.LVMVer.Buffer = Units(std::u16string(u"2.03.16\0", 8));
    info.LVMVer.CountOfChars = 7;
    info.Disks.resize(3);  // not part of info1
    info.VGs = {MakeGroup()};
    info.OrphanPVs.resize(2);
    info.Edition = Units(u"Remote");
    info.Port = 8080;
    info.Backup = 1;
    info.IPWhiteList = Units(u"10.0.0.1,10.0.0.2,");
    info.FSType = Units(std::u16string(u"ext4\nxfs\0", 9));
    info.AttachedDevices = Units(u"/dev/loop0,");
    info.MountList = Units(std::u16string(u"/|/dev/sda1\0", 12));

    std::string text = PageText(info);
    // Only digits, brackets, commas, minus, double quotes and uppercase hex letters may appear, so
    // the quotes, angle brackets and slashes of the names never stand in the text as themselves.
    EXPECT_EQ(text.find_first_not_of("0123456789[],-\"ABCDEF"), std::string::npos);
    Node root = Parse(text);
    // Fourteen top-level positions, 0 to 13; position 10 is an empty array here.
    ASSERT_EQ(root.size(), 14u);
    EXPECT_EQ(root[0].Number(), 5u);
    EXPECT_EQ(root[2].Number(), 1363u);
    // The version record has five members: its buffer's address exported as 0 at 1 and the units
    // at 4.
    EXPECT_EQ(root[3].size(), 5u);
    EXPECT_EQ(root[3][1].Number(), 0u);  // the buffer's address stays home
    EXPECT_EQ(root[3][4].Units(), u"2.03.16");
    ASSERT_TRUE(root[4].array);  // position 4 is the volume groups, never the disks
    ASSERT_EQ(root[4].size(), 1u);
    EXPECT_EQ(root[5].size(), 2u);
    // Each orphan physical volume exports 23 members, as the group's physical volume at 445 does.
    EXPECT_EQ(root[5][0].size(), 23u);
    EXPECT_EQ(root[6].Units(), u"Remote");
    EXPECT_EQ(root[7].Number(), 8080u);
    EXPECT_EQ(root[8].Number(), 1u);
    EXPECT_EQ(root[9].Units(), u"10.0.0.1,10.0.0.2,");
    EXPECT_EQ(root[9].size(), 18u);  // no terminating 0
    EXPECT_TRUE(root[10].array);
    EXPECT_EQ(root[10].size(), 0u);
    EXPECT_EQ(root[11].Units(), u"ext4\nxfs");
    EXPECT_EQ(root[12].Units(), u"/dev/loop0,");
    ASSERT_EQ(root[13].size(), kMountListUnits);
    EXPECT_EQ(root[13].Units(), u"/|/dev/sda1");

    const Node& group = root[4][0];
    ASSERT_EQ(group.size(), 5u);
    const Node& vgInfo = group[1];
    // The system id fills 129 consecutive members from 22, through 150, which is why the stopped
    // key sits at 22 + 129 = 151.
    ASSERT_EQ(vgInfo.size(), 153u);
    EXPECT_EQ(vgInfo[1].size(), 124u);
    EXPECT_EQ(vgInfo[1].Units(), u"vg\"0</script>");
    EXPECT_EQ(vgInfo[2].size(), 39u);
    EXPECT_EQ(vgInfo[13].Number(), 1u);
    EXPECT_EQ(vgInfo.Units(22, 129), u"host");
    EXPECT_EQ(vgInfo[151].size(), 124u);  // the key a group's reading stopped at, after the system id's units
    EXPECT_EQ(vgInfo[151].Units(), u"flags");
    EXPECT_EQ(vgInfo[152].Units(), u"NEW_WORD");
    // The group's tags are the three units "a,\0".
    EXPECT_EQ(group[2].size(), 3u);

    // group[3][0] is the one volume record, whose [0] is the volume, whose [0] is the base info of
    // 529 members; group[3][0][1] is the volume's tags.
    const Node& volume = group[3][0][0];
    ASSERT_EQ(volume[0].size(), 529u);
    EXPECT_EQ(volume[0][268].Units(), u"lv'0");  // [3][0][0][0][268]
    const Node& segment = volume[1][0];
    ASSERT_EQ(segment[0].size(), 47u);
    // The segment info has the type at 35 and the stripe pair {2, 128} at 39.
    EXPECT_EQ(segment[0][35].Number(), 2u);  // [3][0][0][1][0][0][35]
    EXPECT_EQ(segment[0][39][1].Number(), 128u);
    EXPECT_EQ(segment[0][44][0].size(), 1u);  // CachePool's Settings
    ASSERT_EQ(segment[1].size(), 1u);
    // Each instance has six members, its name last.
    EXPECT_EQ(segment[1][0].size(), 6u);
    EXPECT_EQ(segment[1][0][5].Units(), u"pv0");
    EXPECT_EQ(group[3][0][1].Units(), u"t");

    const Node& pv = group[4][0][0];
    ASSERT_EQ(pv.size(), 23u);
    EXPECT_EQ(pv[18].Units(), u"/dev/sdb");  // [4][0][0][18]
    // The second metadata area {4096, 1048576} is read back at 15.
    EXPECT_EQ(pv[15][1].Number(), 1048576u);
}

TEST(PageDataText, DiskListPositions)
{
    std::vector<_NORMAL_DISK> none;
    // An empty list exports as an empty array.
    EXPECT_EQ(PageText(none), "[]");

    std::vector<_NORMAL_DISK> disks(2);
    RecordTextSet(disks[0].Info.DeviceName, 64, u"/dev/sda");
    RecordTextSet(disks[0].Info.DeviceDesc, 256, u"ACME \"disk\" <b>");
    disks[0].Info.DiskID = _GUID{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    disks[0].Parts.resize(2);
    disks[0].Parts[1].Index = 1;
    RecordTextSet(disks[0].Parts[1].DeviceName, 256, u"/dev/sda1");
    RecordTextSet(disks[0].Parts[1].VolumeName, 256, u"/mnt/a,b");
    disks[0].Parts[1].Type.MBR.FileSystemFlag = 0x83;
    RecordTextSet(disks[0].Parts[1].Type.GPT.Name, 36, u"root");
    disks[1].ErrorCode = 1168;  // a failed partition listing keeps what it has

    std::string text = PageText(disks);
    EXPECT_EQ(text.find_first_not_of("0123456789[],-\"ABCDEF"), std::string::npos);
    Node root = Parse(text);
    ASSERT_EQ(root.size(), 2u);
    const Node& disk = root[0];
    ASSERT_EQ(disk.size(), 3u);
    ASSERT_EQ(disk[1].size(), 338u);
    // The GUID travels as one quoted uppercase hex string in 8-4-4-16 form.
    EXPECT_EQ(disk[1][14].scalar, "\"12345678-9ABC-DEF0-0102030405060708\"");
    // The device name fills 64 members from 18, through 81; "/dev/sda" is shorter, so 81 is 0 and
    // the description starts at 82.
    EXPECT_EQ(disk[1].Units(18, 64), u"/dev/sda");
    EXPECT_EQ(disk[1][81].Number(), 0u);
    EXPECT_EQ(disk[1].Units(82, 256), u"ACME \"disk\" <b>");
    ASSERT_EQ(disk[2].size(), 2u);
    const Node& part = disk[2][1];
    // A partition has 525 members: the index at 2, the device name 256 units from 12, the volume
    // name 256 units from 268, and at 524 the type in both its MBR and GPT forms.
    ASSERT_EQ(part.size(), 525u);
    EXPECT_EQ(part[2].Number(), 1u);
    EXPECT_EQ(part.Units(12, 256), u"/dev/sda1");
    EXPECT_EQ(part.Units(268, 256), u"/mnt/a,b");
    ASSERT_EQ(part[524].size(), 2u);  // both table entries
    EXPECT_EQ(part[524][0].size(), 9u);
    EXPECT_EQ(part[524][0][2].Number(), 0x83u);
    ASSERT_EQ(part[524][1].size(), 39u);
    // The GPT form's name is 36 units from 3.
    EXPECT_EQ(part[524][1].Units(3, 36), u"root");
    EXPECT_EQ(root[1][0].Number(), 1168u);
    // The failed disk carries its error code first and an empty partition list.
    EXPECT_EQ(root[1][2].size(), 0u);
}

// The mount list is always 2048 units, whatever the builder left in it, and stays terminated.
TEST(PageDataText, MountListIsAlways2048Units)
{
    struct Case {
        size_t units;
        size_t text;  // units before the first 0
    } cases[] = {{0, 0}, {5, 5}, {2048, 2048}, {3000, 2047}};
    for (const Case& c : cases) {
        _STORAGE_INFORMATION info;
        info.MountList.assign(c.units, u'x');
        Node root = Parse(PageText(info));
        ASSERT_EQ(root[13].size(), kMountListUnits) << c.units;
        EXPECT_EQ(root[13].Units().size(), c.text) << c.units;
        EXPECT_EQ(root[9].size(), 0u);  // no accepted addresses: []
    }
}

TEST(PageDataText, SessionAndPathReplies)
{
    _LOGIN login;
    login.Target = Units(u"/index.html");
    Node reply = Parse(PageText(login));
    // A login reply is two members, the target's units at 1; with no target it is an empty array,
    // as the next check shows.
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[1].Units(), u"/index.html");
    _LOGIN none;
    EXPECT_EQ(PageText(none), "[0,[]]");
    _PATH_EXIST_RETURN directory{0, 2};
    // The path-test reply is two plain numbers with no nesting.
    EXPECT_EQ(PageText(directory), "[0,2]");
}
