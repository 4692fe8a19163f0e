// The page data over a scripted back end: the order of the queries, how lists are gathered in two
// calls, a disk without a table, a group with its tags and volumes, the operation filter, and the
// update list that may be passed on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GetUpdate.h"
#include "MethodCall.h"
#include "PageData.h"
#include "StorageBackendStub.h"
#include "StorageSnapshot.h"

namespace {

// Each stub pushes its own code here, so a test can compare the exact order of back-end calls: 0
// stop, 1 disks, 2 partitions, 3 group names, 4 group info, 5 group PVs, 6 orphans, 7 group LVs,
// 14 tags, 16 version, 18 file-system types, 20 attach, 23 mounts.
std::vector<int> s_Order;
// Version hands on only the part before the first '(', so this default gives the number without
// its build suffix; SetUp restores it after tests that change it.
std::u16string s_Version = u"2.03.16(2) (2022-05-18)";
UINT32 s_uVersionAnswer = 0;
std::u16string s_Attached;

// Units of a text that may sit unaligned inside a packed record.
std::u16string Text(const void* p, size_t capacity)
{
    // The record's text may be unaligned, so the units are copied out with memcpy rather than read
    // in place; the cut at the first zero keeps all capacity units when no zero is found.
    std::u16string out(capacity, u'\0');
    memcpy(out.data(), p, capacity * sizeof(CHAR16));
    return out.substr(0, out.find(u'\0'));
}

template <typename V> void Fill(V& buffer, const std::u16string& text, UINT16& count)
{
    // At most size-1 units are copied, so the last slot of the buffer is never written; the count
    // reports the units copied, for example 4 for the quoted tag.
    size_t n = std::min(text.size(), buffer.size() - 1);
    std::copy(text.begin(), text.begin() + long(n), buffer.begin());
    count = UINT16(n);
}

// Two disks: the first without a table, the second with three partitions.
UINT32 Disks(_ENUM_DISK* request, _ENUM_DISK::_RETURN* reply)
{
    s_Order.push_back(1);
    reply->TotalCount = 2;
    UINT16 filled = 0;
    // Disk i has 2048+i sectors but usable sectors only up to 2014+i, so a test can tell a
    // whole-disk entry from one bounded by the table's usable area.
    for (UINT16 i = request->StartIndex; i < 2 && filled < request->Count; ++i, ++filled) {
        _DISK_INFO& d = reply->Entries[filled];
        d.Index = i;
        d.BytesPerSector = 512;
        d.FirstAvailableSector = 34;
        d.LastAvailableSector = 2014 + i;
        d.TotalSectorCount = 2048 + i;
        RecordTextSet(d.DeviceName, 64, i ? u"/dev/sdb" : u"/dev/sda");
    }
    reply->CountOfEntry = filled;
    // Once StartIndex is past both disks nothing is filled and 30 is returned.
    return filled ? 0 : 30;
}

UINT32 Parts(_ENUM_PART* request, _ENUM_PART::_RETURN* reply)
{
    s_Order.push_back(2);
    // Only disk 1 has partitions; for disk 0 every call returns 1168, which GetDiskInfo must keep
    // as that disk's ErrorCode.
    UINT16 total = request->HostDiskIndex == 1 ? 3 : 0;
    reply->TotalCount = total;
    if (request->StartIndex >= total)
        return 1168;
    UINT16 filled = 0;
    for (UINT16 i = request->StartIndex; i < total && filled < request->Count; ++i, ++filled) {
        reply->Entries[filled].Index = i;
        // Partition i starts at 2048*(i+1), so the third one (i=2) starts at 6144.
        reply->Entries[filled].StartSector = 2048u * (i + 1);
    }
    reply->CountOfEntry = filled;
    return 0;
}

UINT32 Groups(_ENUM_LVM_NAME* request, _ENUM_LVM_NAME::_RETURN* reply)
{
    s_Order.push_back(3);
    const char16_t* names[] = {u"vg0", u"broken", u"vg2"};
    reply->TotalCount = 3;
    UINT16 filled = 0;
    for (UINT16 i = request->StartIndex; i < 3 && filled < request->Count; ++i, ++filled)
        RecordTextSet(reply->Entries[filled], names[i]);
    reply->CountOfEntry = filled;
    return 0;
}

UINT32 Group(CHAR16* name, _VG_INFO* info)
{
    s_Order.push_back(4);
    // The middle group fails with 2 and sets nothing, which checks that one unreadable group does
    // not stop the ones after it.
    if (Text(name, 124) == u"broken")
        return 2;
    RecordTextSet(info->Name, name);
    RecordTextSet(info->ID, u"group-id");
    info->PhysicalVolumeCount = 1;
    // Only vg0 reports volumes; vg2 reports none, so GroupLVs is called for it once with a count
    // of zero.
    info->LogicalVolumeCount = Text(name, 124) == u"vg0" ? 2 : 0;
    // The tag size given here must reach Tags as CountOfBuffer, and the gathered tags are expected
    // to be exactly 7 units long.
    info->CountOfTagsString = 7;  // "db"
    return 0;
}

UINT32 Tags(_QUERY_TAGS* request, _QUERY_TAGS::_RETURN* reply)
{
    s_Order.push_back(14);
    Fill(reply->Buffer, u"\"db\"", reply->CountOfChars);
    EXPECT_EQ(request->CountOfBuffer, 7);
    return 0;
}

UINT32 GroupPVs(_ENUM_VG_VOLUME* request, _ENUM_VG_VOLUME::_PV_RETURN* reply)
{
    s_Order.push_back(5);
    // The PV count asked for has to match PhysicalVolumeCount from Group.
    EXPECT_EQ(request->Count, 1);
    reply->TotalCount = 1;
    reply->CountOfEntry = 1;
    RecordTextSet(reply->Entries[0].Name, u"pv0");
    return 0;
}

// Two volumes: one segment with two instances, one segment with one.
UINT32 GroupLVs(_ENUM_VG_VOLUME* request, _LV_STRUCT* descriptor)
{
    s_Order.push_back(7);
    // Each volume is laid down as a volume record, one segment record and then its instances, all
    // packed through the writer into the caller's buffer.
    CReplyBufferWriter writer(descriptor->Buffer, descriptor->BufferSize);
    int count = std::min<int>(2, request->Count);
    for (int v = 0; v < count; ++v) {
        _LV_INFO::_VOLUME volume;
        volume.SegmentCount = 1;
        volume.BytesInVolume = 4194304u * (v + 1);
        RecordTextSet(volume.Name, v ? u"lv1" : u"lv0");
        writer.Append(&volume, sizeof(volume));
        _LV_INFO::_SEGMENT segment;
        segment.InstanceCount = UINT16(2 - v);
        writer.Append(&segment, sizeof(segment));
        for (int i = 0; i < 2 - v; ++i) {
            _LV_INFO::_INSTANCE instance;
            // ExtentCount is 10*(v+1)+i, so the one instance of the second volume (v=1, i=0) holds
            // 20.
            instance.ExtentCount = UINT64(10 * (v + 1) + i);
            writer.Append(&instance, sizeof(instance));
        }
    }
    descriptor->CountOfEntry = UINT16(count);
    // With no volumes the call succeeds at once and leaves BufferSize untouched.
    if (!count)
        return 0;
    bool complete = descriptor->Buffer && writer.Complete();
    descriptor->BufferSize = UINT32(writer.Needed());
    // A missing or short buffer gets 122 with BufferSize set to the bytes needed, so the caller
    // must call again; this is why vg0 shows two 7s in the expected order.
    return complete ? 0 : 122;
}

UINT32 Orphans(_ENUM_DISK* request, _ENUM_VG_VOLUME::_PV_RETURN* reply)
{
    s_Order.push_back(6);
    reply->TotalCount = 2;
    UINT16 filled = 0;
    for (UINT16 i = request->StartIndex; i < 2 && filled < request->Count; ++i, ++filled)
        reply->Entries[filled].HostDiskIndex = UINT16(10 + i);
    reply->CountOfEntry = filled;
    return 0;
}

UINT32 Version(void*, _GET_LVM_VER* reply)
{
    s_Order.push_back(16);
    std::u16string text = s_Version.substr(0, s_Version.find(u'('));
    Fill(reply->Buffer, text, reply->CountOfChars);
    // The answer code is set per test, so a failed call can be checked apart from an unusable
    // version text.
    return s_uVersionAnswer;
}

UINT32 Types(void* p, _GET_LVM_VER* reply)
{
    s_Order.push_back(18);
    // Recorded as 18 so a test can prove the packaged scenario never asks the back end for its
    // types.
    return stub::FileSystems(p, reply);
}

UINT32 Mounts(UINT32* capacity, CHAR16* units)
{
    s_Order.push_back(23);
    // The text is copied with no terminator, and the expected capacity is 2048 units.
    std::u16string text = u"/|/dev/sdb1\n";
    std::copy(text.begin(), text.end(), units);
    EXPECT_EQ(*capacity, 2048u);
    return 0;
}

UINT32 Stop()
{
    s_Order.push_back(0);
    // Returning 1 lets gathering go on after the restart; StopPending returns 0, which must end it
    // right after the stop.
    return 1;
}

UINT32 Attach(CHAR16* list)
{
    s_Order.push_back(20);
    // The list reaches the back end as one text, each configured device followed by a comma.
    s_Attached = std::u16string(list);
    return 0;
}

_STORAGE_BACKEND Machine()
{
    _STORAGE_BACKEND b = stub::Backend();
    b.Stop = Stop;
    b.AttachDevices = Attach;
    b.EnumDisk = Disks;
    b.EnumPart = Parts;
    b.EnumGroups = Groups;
    b.GroupInfo = Group;
    b.GroupTags = Tags;
    // One Tags stub serves the group, PV and LV tag queries alike.
    b.PVTags = Tags;
    b.LVTags = Tags;
    b.GroupPVs = GroupPVs;
    b.GroupLVs = GroupLVs;
    b.OrphanPVs = Orphans;
    b.LvmVersion = Version;
    b.FileSystemTypes = Types;
    b.MountList = Mounts;
    return b;
}

class StorageSnapshot : public ::testing::Test {
protected:
    // The scripted machine is put in place for each test through the stub scope.
    stub::CScope m_Stub{Machine()};
    _HTTP_SERVER_CONFIG m_Config;
    void SetUp() override
    {
        s_Order.clear();
        s_uVersionAnswer = 0;
        s_Version = u"2.03.16(2) (2022-05-18)";
        m_Config.AttachDevices = {CString16(u"/dev/loop7"), CString16(u"/dev/mapper/c")};
        m_Config.EnableIPs = {CString16(u"10.*.*.*")};
        m_Config.Port = 8080;
    }
    std::string Gather()
    {
        char* text = nullptr;
        GatherStorageInformation(text, &m_Config);
        // The gathered text is freed with free, and a null result reads as an empty string.
        std::string out = text ? text : "";
        free(text);
        return out;
    }
};

}  // namespace

TEST_F(StorageSnapshot, QueriesRunInOrderAfterARestartOfTheBackEnd)
{
    std::string text = Gather();
    // Stop, devices, types, disks and their partitions, version, groups, orphans, mounts.
    std::vector<int> expected = {0, 20, 18, 1, 1, 2, 2, 2, 16, 3, 3, 4, 14, 5, 7, 7, 4, 4, 14, 5, 7, 6, 6, 23};
    EXPECT_EQ(s_Order, expected);
    EXPECT_EQ(s_Attached, u"/dev/loop7,/dev/mapper/c,");
    // A usable LVM version leaves the page's filter running every operation unchanged.
    EXPECT_STREQ(g_szOperationPermission, "function GenerateFilter(f){f();}");
    EXPECT_EQ(text.rfind("var info1=[5,6,1363,[0,0,256,7,[50,46,48,51,46,49,54,0]],[", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find(";info2=[["), std::string::npos);
    // No update host: the update check is off, which the empty list text tells the page.
    EXPECT_EQ(text.substr(text.size() - 9), ";up='';\r\n");
    // No brace may appear anywhere in the script sent to the page.
    EXPECT_EQ(text.find_first_of("{}"), std::string::npos);
}

UINT32 StopPending()
{
    s_Order.push_back(0);
    return 0;
}

// A stop left pending makes no snapshot (the back end would answer from nothing) and starts no
// query that would start it again; the rebuild drops the old one, as for any failed build.
TEST_F(StorageSnapshot, AStopLeftPendingMakesNoSnapshot)
{
    _STORAGE_BACKEND backend = Machine();
    backend.Stop = StopPending;
    g_Backend = backend;
    // With the stop pending, gathering yields no text and makes no further back-end call.
    EXPECT_EQ(Gather(), "");
    EXPECT_EQ(s_Order, std::vector<int>{0});

    g_Backend = Machine();
    // A working rebuild must leave a snapshot, read under g_StorageLock as the server reads it.
    RebuildStorageSnapshot(&m_Config);
    g_StorageLock.Acquire();
    EXPECT_NE(g_pStorage, nullptr);
    g_StorageLock.Release();
    g_Backend = backend;
    // A failed rebuild after that must drop the earlier snapshot rather than keep it.
    RebuildStorageSnapshot(&m_Config);
    g_StorageLock.Acquire();
    EXPECT_EQ(g_pStorage, nullptr);
    g_StorageLock.Release();
}

TEST_F(StorageSnapshot, DisksGroupsAndOrphansAreGatheredWhole)
{
    std::vector<_NORMAL_DISK> disks;
    EXPECT_EQ(GetDiskInfo(&disks), 0u);
    ASSERT_EQ(disks.size(), 2u);
    // No entries: one entry for all of the disk (not only a table's usable area), and the back
    // end's code kept.
    ASSERT_EQ(disks[0].Parts.size(), 1u);
    EXPECT_EQ(disks[0].ErrorCode, 1168u);
    EXPECT_EQ(Text(disks[0].Parts[0].DeviceName, 256), u"empty");
    EXPECT_EQ(+disks[0].Parts[0].StartSector, 0u);
    // The lone entry of a disk with no partitions spans the whole disk: its last sector is
    // TotalSectorCount-1, 2047, not the usable end of 2014.
    EXPECT_EQ(+disks[0].Parts[0].LastSector, 2047u);
    ASSERT_EQ(disks[1].Parts.size(), 3u);
    EXPECT_EQ(+disks[1].Parts[2].StartSector, 6144u);

    std::vector<_VG_TOTAL> groups;
    GetVGInfo(&groups);
    ASSERT_EQ(groups.size(), 3u);
    const _VG_TOTAL& vg0 = groups[0];
    EXPECT_EQ(vg0.ErrorCode, 0u);
    // The tags keep the full size Group gave, so the 4 units written are followed by 3 zeros.
    EXPECT_EQ(std::u16string(vg0.Tags.begin(), vg0.Tags.end()), std::u16string(u"\"db\"\0\0\0", 7));
    ASSERT_EQ(vg0.LVs.size(), 2u);
    EXPECT_EQ(Text(vg0.LVs[1].Volume.BaseInfo.Name.Chars, 124), u"lv1");
    ASSERT_EQ(vg0.LVs[0].Volume.Segments.at(0).Instances.size(), 2u);
    ASSERT_EQ(vg0.LVs[1].Volume.Segments.at(0).Instances.size(), 1u);
    EXPECT_EQ(+vg0.LVs[1].Volume.Segments[0].Instances[0].ExtentCount, 20u);
    EXPECT_EQ(vg0.PVs.size(), 1u);
    // A group that cannot be read keeps its code and does not hide the next one.
    EXPECT_EQ(groups[1].ErrorCode, 2u);
    EXPECT_EQ(Text(groups[2].Info.Name.Chars, 124), u"vg2");

    std::vector<_PV_INFO> orphans;
    EXPECT_EQ(GetOrphanPV(&orphans), 0u);
    ASSERT_EQ(orphans.size(), 2u);
    EXPECT_EQ(orphans[1].HostDiskIndex, 11);
}

TEST_F(StorageSnapshot, UnusableLvmForbidsTheOperations)
{
    for (const auto& [version, answer] :
         std::vector<std::pair<std::u16string, UINT32>>{{u"", 30}, {u"", 50}, {u"  LVM version", 0}}) {
        s_Version = version;
        s_uVersionAnswer = answer;
        Gather();
        EXPECT_STREQ(g_szOperationPermission, "function GenerateFilter(f){Forbid4LVM();}");
    }
}

TEST_F(StorageSnapshot, OnlyAPlainUpdateListIsPassedOn)
{
    struct {
        const char* text;
        bool plain;
    } cases[] = {
        {"[[\\\"5.7\\\",1400,\\\"fixes\\\"],[]]", true},
        {"[ 1 , -2.5 , [ ] ]", true},
        {"[]", true},
        {"[\\\"a\\\"", false},
        {"[\\\"\";alert(1);//\\\"]", false},
        {"[\\\"x\\\\\\\"]", false},
        {"[\\\"line\nbreak\\\"]", false},
        {"[\\\"sep\xE2\x80\xA8\\\"]", false},
        {"[1]];alert(1)", false},
        {"[1e5]", false},
        {"[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateListIsPlain(c.text), c.plain) << c.text;

    // The answer as the update check wraps a server's release list passes.
    std::vector<char> wrapped = CGetUpdate::WrapAnswer("[\"5.7\",1400]", 12);
    EXPECT_TRUE(UpdateListIsPlain(wrapped.data()));
}

namespace {

std::atomic<int> s_iInside{0};
std::atomic<bool> s_bOverlap{false};

UINT32 SlowDestroy(_DESTROY_PV*)
{
    // Marks the destroy as running for 300 ms, long enough for a rebuild to start in the middle of
    // it.
    s_iInside = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s_iInside = 0;
    return 0;
}

UINT32 StopWatching()
{
    // A stop that arrives while the destroy is still running is recorded as an overlap.
    s_bOverlap = s_bOverlap || s_iInside.load();
    return 1;
}

}  // namespace

TEST_F(StorageSnapshot, RebuildWaitsForStorageCallsInProgress)
{
    _STORAGE_BACKEND backend = Machine();
    backend.DestroyPV = SlowDestroy;
    backend.Stop = StopWatching;
    g_Backend = backend;
    s_bOverlap = false;
    std::thread operation([] { methodcall::WithLength("_101", "{0,0,[]}"); });
    // The rebuild starts only once the call is truly inside the back end, so it must wait for that
    // call to finish before it stops the back end.
    while (!s_iInside.load())
        std::this_thread::yield();
    RebuildStorageSnapshot(&m_Config);
    operation.join();
    EXPECT_FALSE(s_bOverlap.load());
    g_StorageLock.Acquire();
    EXPECT_NE(g_pStorage, nullptr);
    g_StorageLock.Release();
}

TEST_F(StorageSnapshot, PackagedBuildOffersItsOwnFileSystems)
{
    strcpy(m_Config.Scenario, "snap");
    _GET_LVM_VER types;
    GetFSType(&types, &m_Config);
    // The packaged scenario gives a fixed list of 18 units with two zeros at the end, and never
    // calls the Types stub.
    EXPECT_EQ(std::u16string(types.Buffer.begin(), types.Buffer.end()),
              std::u16string(u"fat\next2\next3\next4\0\0", 20));
    EXPECT_TRUE(std::find(s_Order.begin(), s_Order.end(), 18) == s_Order.end());
}
