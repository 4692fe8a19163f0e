// A request acts on the objects its page showed, by identity, whoever changed the group since:
// another page of the same server (its changes are our own tools' too), or another administrator.
// Each page sends what its own load showed: the group's number, and the volume's id with its name.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../Launcher/LauncherTestSupport.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

// What lvm2 reports of a volume: its id and size, empty when there is none.
std::string Report(LvmSandbox& box, const std::string& path)
{
    LvmSandbox::Result result = box.Lvm({"lvs", "--noheadings", "--units", "b", "-o", "lv_uuid,lv_size", path});
    return result.status == 0 ? result.out : std::string();
}

_DELETE_LV RemoveRequest(const std::string& volume)
{
    _DELETE_LV request;
    request.VolumeGroup = Name("dsA");
    request.Volume = Name(volume);
    return request;
}

// Every request of page A, as its load showed the group: sent after page B changed it, each is
// refused before any tool, saying line, and the volumes B left stand as they were.
void ExpectRefusedBeforeAnyTool(LvmSandbox& box, const std::vector<std::function<UINT32()>>& requests,
                                const std::vector<std::string>& whole, const std::string& line = "reload the page")
{
    std::vector<std::string> before;
    for (const std::string& path : whole)
        before.push_back(Report(box, path));
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        LvmServicesTest::ExpectRefusedBeforeAnyTool(requests[i], {"reload the page", line});
    }
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_FALSE(before[i].empty()) << whole[i];
        EXPECT_EQ(Report(box, whole[i]), before[i]) << whole[i];
    }
}

TEST_F(LvmServicesIntegration, AnOlderPageNeverActsOnAVolumeAnotherPageMadeUnderItsName)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(64 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));

    // B removes X and makes a new X of the size A showed, or B swaps the names of X and Y.
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "names swapped" : "X made again");
        box.Lvm({"vgremove", "-f", "dsA"});
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l3", "-n", swap ? "Y" : "keep", "dsA"}));
        Start(box, {a});

        // Page A's requests, as its load showed X (8 MiB).
        _DELETE_LV removeX = RemoveRequest("X");
        _MODIFY_LV shrinkX = ResizeRequest("X", 4 * MiB);
        shrinkX.ShownVolumeBytes = 8 * MiB;
        _RENAME_LV renameX = RenameRequest("X", "W");
        _CREATE_LV snapshotX;
        snapshotX.VolumeGroup = Name("dsA");
        snapshotX.Name = Name("snap");
        snapshotX.Bytes = 4 * MiB;
        snapshotX.Type = LV_TYPE_SNAPSHOT;
        snapshotX.Snapshot.SourceVolume = Name("X");
        snapshotX.Snapshot.SectorsPerChunk = 8;
        Shown(removeX);
        Shown(shrinkX);
        Shown(renameX);
        Shown(snapshotX);

        if (swap) {
            _RENAME_LV first = RenameRequest("X", "T");
            ASSERT_EQ(_113(Shown(first)), 0u) << Reason();
            _RENAME_LV second = RenameRequest("Y", "X");
            ASSERT_EQ(_113(Shown(second)), 0u) << Reason();
        } else {
            _DELETE_LV remove = RemoveRequest("X");
            ASSERT_EQ(_107(Shown(remove)), 0u) << Reason();
            _CREATE_LV create;
            create.VolumeGroup = Name("dsA");
            create.Name = Name("X");
            create.Bytes = 8 * MiB;
            create.Type = LV_TYPE_SIMPLE;
            _LVM_ID made;
            ASSERT_EQ(_106(Shown(create), &made), 0u) << Reason();
        }
        _LVM_ID made;
        ExpectRefusedBeforeAnyTool(box,
                                   {[&] { return _107(&removeX); }, [&] { return _109(&shrinkX); },
                                    [&] { return _113(&renameX); }, [&] { return _106(&snapshotX, &made); }},
                                   swap ? std::vector<std::string>{"dsA/X", "dsA/T"}
                                        : std::vector<std::string>{"dsA/X"},
                                   swap ? "(that one is dsA/T now)" : "(that one is no longer in the group)");
        EXPECT_TRUE(Report(box, "dsA/snap").empty());
    }
}

// What lvm2 reports of every member and volume, with their ids, tags and metadata areas in use.
std::string Members(LvmSandbox& box)
{
    return box.Lvm({"pvs", "--noheadings", "-o", "pv_name,pv_uuid,vg_name,pv_tags,pv_mda_used_count"}).out +
           box.Lvm({"lvs", "--noheadings", "--units", "b", "-o", "lv_name,lv_uuid,lv_size,lv_tags"}).out;
}

// A request on a volume names the one its page showed by its id, also where the group's number
// would let it run: one that names none, or names the physical volume the place held when the page
// loaded, is refused before any tool, and nothing changes.
TEST_F(LvmServicesIntegration, ARequestOnAVolumeRunsOnlyOnTheOneItNames)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
    Start(box, {a, b});
    // The page showed the orphan b; another administrator gave it a new UUID since, and the back end
    // read the disks again.
    _MODIFY_PV ignoreB;
    ignoreB.HostDiskIndex = DiskIndex(b);
    ignoreB.Mask = MODIFY_PV_IGNORE_METADATA;
    ignoreB.IgnoreMetadata = true;
    Shown(ignoreB);
    const std::string shownB = FIXED_TEXT(ignoreB.ShownVolumeID.Chars);
    LVM_OK(box.Lvm({"pvchange", "-u", b}));
    Start(box, {a, b});
    ignoreB.HostDiskIndex = DiskIndex(b);

    // Filled as a page loaded now sends it, then without the volume's id.
    auto unnamed = [](auto& request) {
        auto* filled = Shown(request);
        filled->ShownVolumeID = Id("");
        return filled;
    };
    const struct {
        const char* name;
        std::function<UINT32()> request;
        std::string line;
    } cases[] = {
        {"Remove LV",
         [&] {
             _DELETE_LV request = RemoveRequest("X");
             return _107(unnamed(request));
         },
         "The request on logical volume dsA/X does not name the volume the page showed"},
        {"Change LV",
         [&] {
             _MODIFY_LV request = TagVolumeRequest("X", "pagetag");
             return _109(unnamed(request));
         },
         "The request on logical volume dsA/X does not name the volume the page showed"},
        {"Rename LV",
         [&] {
             _RENAME_LV request = RenameRequest("X", "W");
             return _113(unnamed(request));
         },
         "The request on logical volume dsA/X does not name the volume the page showed"},
        {"Change PV of a member",
         [&] {
             _MODIFY_PV request = TagMemberRequest(DiskIndex(a), "pagetag");
             _MODIFY_PV::_RETURN reply;
             return _108(unnamed(request), &reply);
         },
         "The request on physical volume " + PvId(box, a) + " does not name the volume the page showed"},
        {"Change PV of the orphan the page showed",
         [&] {
             _MODIFY_PV::_RETURN reply;
             return _108(&ignoreB, &reply);
         },
         "The place of physical volume " + shownB + " holds physical volume " + PvId(box, b) + " now"},
    };
    const std::string before = Members(box);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearToolMessage();
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        EXPECT_EQ(c.request(), 87u) << Reason();
        EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
        EXPECT_EQ(Reason().rfind(c.line, 0), 0u) << Reason();
        EXPECT_NE(Reason().find("reload the page"), std::string::npos) << Reason();
    }
    EXPECT_EQ(Members(box), before);
}

// Page A backed the group up from its load; page B made a volume since. A's restore would take
// that volume with it, which A's question never named.
TEST_F(LvmServicesIntegration, ARestoreFromAnOlderPageNeverTakesAVolumeItDidNotShow)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a;
    ASSERT_NO_FATAL_FAILURE(StartWithVolumeX(box, a));

    _BR_VG backup = BackupRequest(box, true);
    ASSERT_EQ(_111(Shown(backup)), 0u) << Reason();
    _BR_VG restore = BackupRequest(box, false);
    Shown(restore);

    _CREATE_LV create;
    create.VolumeGroup = Name("dsA");
    create.Name = Name("Y");
    create.Bytes = 8 * MiB;
    create.Type = LV_TYPE_SIMPLE;
    _LVM_ID made;
    ASSERT_EQ(_106(Shown(create), &made), 0u) << Reason();

    ExpectRefusedBeforeAnyTool(box, {[&] { return _111(&restore); }}, {"dsA/X", "dsA/Y"});
    EXPECT_NE(Reason().find("logical volume Y"), std::string::npos) << Reason();

    // A page loaded now showed Y: its restore runs, and takes Y as its question said.
    ClearToolMessage();
    EXPECT_EQ(_111(Shown(restore)), 0u) << Reason();
    EXPECT_TRUE(Report(box, "dsA/Y").empty());
    EXPECT_FALSE(Report(box, "dsA/X").empty());
}

// Page A backed the group up with keep1 at 12 MiB and other at 4 MiB; page B grew one of them by
// 4 MiB since, or removed keep1, through this server. A's restore would cut the grown volume back, or
// bring keep1 back, neither of which A's question named. Each volume is held to its own size as
// shown: other, grown to 8 MiB, is still smaller than keep1, the first of the list. A page loaded
// afterwards shows the group as it is, and its restore (what its user now asks) runs.
TEST_F(LvmServicesIntegration, ARestoreFromAnOlderPageRunsOnlyOnTheVolumesAsItShowedThem)
{
    ORBK_REQUIRE_SANDBOX();
    const auto grow = [](const char* name, UINT64 bytes) {
        return [name, bytes] {
            _MODIFY_LV request = ResizeRequest(name, bytes);
            request.ShownVolumeBytes = ShownBytes("dsA", name);
            return _109(Shown(request));
        };
    };
    const struct {
        const char* name;
        std::string volume, untouched;  // the one changed and the one left as it was
        std::function<UINT32()> change;
        std::string says, after;
    } rows[] = {
        {"grown", "dsA/keep1", "dsA/other", grow("keep1", 16 * MiB),
         "Logical volume dsA/keep1 is 16777216 bytes now, the page showed 12582912", "12582912B"},
        {"grown, not the first of the list", "dsA/other", "dsA/keep1", grow("other", 8 * MiB),
         "Logical volume dsA/other is 8388608 bytes now, the page showed 4194304", "4194304B"},
        {"removed", "dsA/keep1", "dsA/other",
         [] {
             _DELETE_LV remove = RemoveRequest("keep1");
             return _107(Shown(remove));
         },
         "that the page showed in volume group dsA is no longer there", "12582912B"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LvmSandbox box;
        const std::string a = box.NewLoop(32 * MiB);
        LVM_OK(box.Lvm({"pvcreate", "-y", a}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l3", "-n", "keep1", "dsA"}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "other", "dsA"}));
        Start(box, {a});

        _BR_VG backup = BackupRequest(box, true);
        ASSERT_EQ(_111(Shown(backup)), 0u) << Reason();
        _BR_VG restore = BackupRequest(box, false);
        Shown(restore);
        ASSERT_EQ(row.change(), 0u) << Reason();
        const std::string changed = Report(box, row.volume);

        ExpectRefusedBeforeAnyTool(box, {[&] { return _111(&restore); }}, {row.untouched}, row.says);
        EXPECT_EQ(Report(box, row.volume), changed);

        ClearToolMessage();
        EXPECT_EQ(_111(Shown(restore)), 0u) << Reason();
        EXPECT_NE(Report(box, row.volume).find(row.after), std::string::npos) << Report(box, row.volume);
        EXPECT_EQ(_0(), 1u);
    }
}

// A page's own queue, all from one load: a rename, then a change of the volume under its new name
// (the queue carries the id through its own rename). Every step runs.
TEST_F(LvmServicesIntegration, APagesOwnQueueActsOnAVolumeItRenamed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a;
    ASSERT_NO_FATAL_FAILURE(StartWithVolumeX(box, a));

    _RENAME_LV rename = RenameRequest("X", "W");
    Shown(rename);
    _MODIFY_LV grow = ResizeRequest("W", 12 * MiB);
    grow.ShownVolumeBytes = 8 * MiB;
    grow.ShownSequenceNo = rename.ShownSequenceNo;
    grow.ShownVolumeID = rename.ShownVolumeID;
    _RENAME_LV back = RenameRequest("W", "V");
    back.ShownSequenceNo = rename.ShownSequenceNo;
    back.ShownVolumeID = rename.ShownVolumeID;
    _DELETE_LV remove = RemoveRequest("V");
    remove.ShownSequenceNo = rename.ShownSequenceNo;
    remove.ShownVolumeID = rename.ShownVolumeID;

    EXPECT_EQ(_113(&rename), 0u) << Reason();
    EXPECT_EQ(_109(&grow), 0u) << Reason();
    EXPECT_EQ(Report(box, "dsA/W").find("12582912") != std::string::npos, true) << Report(box, "dsA/W");
    EXPECT_EQ(_113(&back), 0u) << Reason();
    EXPECT_EQ(_107(&remove), 0u) << Reason();
    EXPECT_TRUE(Report(box, "dsA/V").empty());
}

// The first MiB of a device: its label and metadata area.
std::string Head(const std::string& device)
{
    std::ifstream in(device, std::ios::binary);
    std::string head(1u << 20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return head;
}

// The page removed its group, then another administrator restored the same backup, and made a
// volume on it or left metadata that cannot be read. The page's restore (not reloaded: the model
// holds no such group) would write over that group: it is refused while a member it showed free
// holds a group now, or may, and the disk keeps every byte.
TEST_F(LvmServicesIntegration, ARestoreNeverWritesOverAGroupTheDisksHoldAgain)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    const struct {
        const char* name;
        std::function<void()> outside;  // after the restore of the backup
        const char* reason;
    } cases[] = {
        {"a volume made on it",
         [&] {
             LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l3", "-n", "Z", "dsA"}));
         },
         "holds a volume group's metadata now that the page did not show"},
        {"its metadata torn",
         [&] {
             ASSERT_TRUE(LvmSandbox::TearMetadataText(a, "dsA"));
             ASSERT_NE(box.Lvm({"vgs", "dsA"}).status, 0);
         },
         "cannot be read now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        box.Lvm({"vgremove", "-f", "dsA"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
        Start(box, {a});
        const std::string groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);

        _BR_VG backup = BackupRequest(box, true);
        ASSERT_EQ(_111(Shown(backup)), 0u) << Reason();
        _DELETE_LV remove = RemoveRequest("X");
        ASSERT_EQ(_107(Shown(remove)), 0u) << Reason();
        _DELETE_VG removeGroup;
        removeGroup.VolumeGroup = Id(groupId);
        ASSERT_EQ(_103(Shown(removeGroup)), 0u) << Reason();
        _BR_VG restore = BackupRequest(box, false);
        Shown(restore);

        LVM_OK(box.Lvm({"vgcfgrestore", "-f", box.Dir() + "/dsA.vg", "dsA"}));
        c.outside();
        const std::string head = Head(a);

        ClearToolMessage();
        {
            LauncherTest::Recorder recorder;
            recorder.Forward = true;
            EXPECT_EQ(_111(&restore), 87u) << Reason();
            for (const std::string& tool : recorder.Tools())
                EXPECT_NE(tool.rfind("vgcfgrestore", 0), 0u) << tool;
        }
        EXPECT_NE(Reason().find(c.reason), std::string::npos) << Reason();
        EXPECT_NE(Reason().find("reload the page"), std::string::npos) << Reason();
        EXPECT_TRUE(Head(a) == head);
    }
}

}  // namespace
