// A page loaded before the group changed outside acts on nothing: every change request naming the
// number it showed is refused before any tool, also once the group was removed and restored.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../Launcher/LauncherTestSupport.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

// What the tools report of every group, member and volume, field by field.
std::string Reports(LvmSandbox& box)
{
    return box.Lvm({"vgs", "--noheadings", "-o", "vg_name,vg_uuid,vg_seqno,vg_tags,pv_count"}).out +
           box.Lvm({"pvs", "--noheadings", "-o", "pv_name,vg_name,pv_tags"}).out +
           box.Lvm({"lvs", "--noheadings", "--units", "b", "-o", "vg_name,lv_name,lv_uuid,lv_size,lv_tags"}).out;
}

// The back end read an outside change since the page loaded. Each request is filled as that page
// would send it, and would run with the number shown now.
TEST_F(LvmServicesIntegration, EveryChangeRequestOfAPageFromBeforeAnOutsideChangeIsRefused)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB), c = box.NewLoop(32 * MiB);
    const std::string saved = box.Dir() + "/saved.vg", restoreFrom = box.Dir() + "/restore.vg";
    LVM_OK(box.Lvm({"pvcreate", "-y", a, b, c}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a, b}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "data", "dsA", a}));
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", restoreFrom, "dsA"}));
    Start(box, {a, b, c});
    const std::string groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);
    const UINT32 older = Group("dsA").Info.SequenceNo;
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "o", "dsA", a}));
    Start(box, {a, b, c});
    ASSERT_NE(Copy(Group("dsA").Info.SequenceNo), older);

    // Filled by Shown() as a page loaded now sends it, then given the older page's number.
    auto stale = [&](auto& request) {
        auto* filled = Shown(request);
        filled->ShownSequenceNo = older;
        return filled;
    };
    const std::pair<const char*, std::function<UINT32()>> requests[] = {
        {"Append PV",
         [&] {
             _CHANGE_PV request;
             request.VolumeGroup = Id(groupId);
             request.Volumes = {Id(PvId(box, c))};
             return _104(stale(request));
         }},
        {"Remove PV",
         [&] {
             _CHANGE_PV request;
             request.VolumeGroup = Id(groupId);
             request.Volumes = {Id(PvId(box, b))};
             return _105(stale(request));
         }},
        {"Create LV",
         [&] {
             _CREATE_LV request;
             request.VolumeGroup = Name("dsA");
             request.Name = Name("fresh");
             request.Bytes = 4 * MiB;
             request.Type = LV_TYPE_SIMPLE;
             _LVM_ID made;
             return _106(stale(request), &made);
         }},
        {"Delete LV",
         [&] {
             _DELETE_LV request;
             request.VolumeGroup = Name("dsA");
             request.Volume = Name("data");
             return _107(stale(request));
         }},
        {"PV tag on a member",
         [&] {
             _MODIFY_PV request = TagMemberRequest(DiskIndex(a), "stale");
             _MODIFY_PV::_RETURN reply;
             return _108(stale(request), &reply);
         }},
        {"LV tag",
         [&] {
             _MODIFY_LV request = TagVolumeRequest("data", "stale");
             return _109(stale(request));
         }},
        {"grow",
         [&] {
             _MODIFY_LV request = ResizeRequest("data", 12 * MiB, 8 * MiB);
             return _109(stale(request));
         }},
        {"VG tag",
         [&] {
             _MODIFY_VG request;
             request.Mask = MODIFY_VG_ADD_TAGS;
             request.AddTags = Units("stale");
             request.VolumeGroupID = Id(groupId);
             return _110(stale(request));
         }},
        {"Backup",
         [&] {
             _BR_VG request = BackupRequest(saved, true);
             return _111(stale(request));
         }},
        {"Restore",
         [&] {
             _BR_VG request = BackupRequest(restoreFrom, false);
             return _111(stale(request));
         }},
        {"Rename VG",
         [&] {
             _RENAME_VG request;
             request.Name = Name("dsA");
             request.NewName = Name("dsR");
             return _112(stale(request));
         }},
        {"Rename LV",
         [&] {
             _RENAME_LV request = RenameRequest("data", "moved");
             return _113(stale(request));
         }},
    };
    const std::string before = Reports(box);
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        ExpectRefusedBeforeAnyTool(request, {"changed since the page read it"});
    }
    EXPECT_EQ(Reports(box), before);
    EXPECT_FALSE(std::filesystem::exists(saved));
}

// lvm2 writes a restored group one past its file's number. Once the group was removed, the number a
// page showed before is still one the restore must pass.
TEST_F(LvmServicesIntegration, AGroupRestoredAfterItsRemovalNeverTakesANumberAPageShowed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    Start(box, {a});
    const std::string groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);

    _BR_VG backup;
    backup.Backup = 1;
    backup.VolumeGroup = Name("dsA");
    RecordTextSet(backup.Path, 256, Wide(box.Dir() + "/dsA.vg"));
    ASSERT_EQ(_111(Shown(backup)), 0u) << Reason();
    // One commit past the file: lvm2 alone would write the restore at the number the page shows.
    ASSERT_EQ(TagGroup(groupId, "changed", ShownSeq("dsA").Value), 0u) << Reason();
    const UINT32 older = ShownSeq("dsA").Value;
    _DELETE_VG remove;
    remove.VolumeGroup = Id(groupId);
    ASSERT_EQ(_103(Shown(remove)), 0u) << Reason();
    ASSERT_NE(box.Lvm({"vgs", "dsA"}).status, 0);

    backup.Backup = 0;
    ASSERT_EQ(_111(Shown(backup)), 0u) << Reason();
    const UINT32 restored = ShownSeqOfId(groupId).Value;
    EXPECT_GT(restored, older);

    ClearToolMessage();
    {
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        EXPECT_EQ(TagGroup(groupId, "stale", older), 87u);
        EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
    }
    EXPECT_NE(Reason().find("reload the page"), std::string::npos) << Reason();
    const std::string tags = box.Lvm({"vgs", "--noheadings", "-o", "vg_tags", "dsA"}).out;
    EXPECT_EQ(tags.find("stale"), std::string::npos) << tags;
}

// Each refusal a stale page can meet says to reload it: the page was loaded, then something changed
// outside or through another page, then the page sends the request its load offered. Nothing runs,
// nothing changes, and the kept line ends with the reload line. (A restore's member taken by another
// group, or a group of its name made, since the load: RestoreOnVolumesNoLongerTheGroupsIsRefused and
// RestoresThatLvm2WouldTakeOtherwiseAreRefused.)
TEST_F(LvmServicesIntegration, EveryRefusalOfAStalePageSaysToReloadIt)
{
    ORBK_REQUIRE_SANDBOX();
    // The page's request, ready once the change is made, and what its refusal must name.
    struct Stale {
        std::function<UINT32()> Request;
        std::vector<std::string> Says;
    };
    // Group dsA of a (holding X) and b, its backup file saved, and the page loaded; change(b) then
    // changes it outside, and a later page's load reads that when reread.
    auto restoreAfter = [&](LvmSandbox& box, Stale& stale, const std::function<void(const std::string&)>& change,
                            bool reread = false) {
        const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
        LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a, b}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA", a}));
        LVM_OK(box.Lvm({"vgcfgbackup", "-f", box.Dir() + "/dsA.vg", "dsA"}));
        Start(box, {a, b});
        auto restore = std::make_shared<_BR_VG>(BackupRequest(box, false));
        Shown(*restore);
        change(b);
        if (reread)
            Start(box, {a, b});
        stale.Request = [restore] { return _111(restore.get()); };
    };
    // A physical volume p in no group, and the page loaded.
    auto loadFree = [&](LvmSandbox& box, std::string& p) {
        p = box.NewLoop(32 * MiB);
        LVM_OK(box.Lvm({"pvcreate", "-y", p}));
        Start(box, {p});
    };
    const std::pair<const char*, std::function<void(LvmSandbox&, Stale&)>> rows[] = {
        {"Restore: a member's id changed outside",
         [&](LvmSandbox& box, Stale& stale) {
             restoreAfter(box, stale, [&](const std::string& b) { LVM_OK(box.Lvm({"pvchange", "-u", b})); });
             stale.Says = {"is on no disk"};
         }},
        {"Restore: a member's id changed outside, read by a later page's load",
         [&](LvmSandbox& box, Stale& stale) {
             restoreAfter(
                 box, stale,
                 [&](const std::string& b) {
                     LVM_OK(box.Lvm({"pvchange", "-u", b}));
                 },
                 true);
             stale.Says = {"is on no disk"};
         }},
        {"Restore: a member split off to a new group outside, read by a later page's load",
         [&](LvmSandbox& box, Stale& stale) {
             restoreAfter(
                 box, stale,
                 [&](const std::string& b) {
                     LVM_OK(box.Lvm({"vgsplit", "dsA", "dsS", b}));
                 },
                 true);
             stale.Says = {"belongs to Volume Group dsS now"};
         }},
        {"Restore: the group's id changed outside",
         [&](LvmSandbox& box, Stale& stale) {
             restoreAfter(box, stale, [&](const std::string&) { LVM_OK(box.Lvm({"vgchange", "-u", "dsA"})); });
             stale.Says = {"another Volume Group of that name"};
         }},
        {"Remove VG shown empty: another page made a volume in it",
         [&](LvmSandbox& box, Stale& stale) {
             const std::string a = box.NewLoop(32 * MiB);
             LVM_OK(box.Lvm({"pvcreate", "-y", a}));
             LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
             Start(box, {a});
             const std::string id = ShownGroupId("dsA");
             const _SHOWN_NUMBER shown = ShownSeq("dsA");
             _CREATE_LV create = CreateRequest("dsA", "X");
             _LVM_ID made;
             ASSERT_EQ(_106(Shown(create), &made), 0u) << Reason();
             stale = {[id, shown] { return RemoveGroup(id, shown); }, {"holds logical volume X now"}};
         }},
        {"Destroy PV: its id changed outside",
         [&](LvmSandbox& box, Stale& stale) {
             std::string p;
             loadFree(box, p);
             auto destroy = std::make_shared<_DESTROY_PV>();
             destroy->HostDiskIndex = DiskIndex(p);
             Shown(*destroy);
             LVM_OK(box.Lvm({"pvchange", "-u", p}));
             stale = {[destroy] { return _101(destroy.get()); }, {PvId(box, p)}};
         }},
        {"Change PV resize: a free volume taken by a group outside",
         [&](LvmSandbox& box, Stale& stale) {
             std::string p;
             loadFree(box, p);
             auto resize = std::make_shared<_MODIFY_PV>();
             resize->HostDiskIndex = DiskIndex(p);
             resize->Mask = MODIFY_PV_RESIZE;
             resize->NewVolumeBytes = 24 * MiB;
             Shown(*resize);
             LVM_OK(box.Lvm({"vgcreate", "dsB", p}));
             stale = {[resize] {
                          _MODIFY_PV::_RETURN reply;
                          return _108(resize.get(), &reply);
                      },
                      {"holds a volume group's metadata now"}};
         }},
    };
    for (const auto& [name, arrange] : rows) {
        SCOPED_TRACE(name);
        LvmSandbox box;
        Stale stale;
        arrange(box, stale);
        if (stale.Request) {
            const std::string before = Reports(box);
            ExpectRefusedAsStale(stale.Request, stale.Says);
            EXPECT_EQ(Reports(box), before);
        }
        // Each row's back end lets go of its loop devices before its sandbox detaches them.
        EXPECT_EQ(_0(), 1u);
    }
}

}  // namespace
