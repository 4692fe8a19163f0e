// A change request acts only on what its page showed: it names the group's sequence number the
// page data showed, and runs only while the group is that one, or changed since by our own tools
// alone. A change from outside, also one the back end read in after its own tool, refuses every
// request of a page loaded before it. Numbers past 16 bits are numbers like any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../Launcher/LauncherTestSupport.h"
#include "LVM/LVMPhysicalVolume.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"
#include "OutsideAfterTool.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

bool HasVolume(LvmSandbox& box, const std::string& path) { return box.Lvm({"lvs", path}).status == 0; }

// The number lvm2 reports for the group now.
UINT32 SequenceNo(LvmSandbox& box, const std::string& group)
{
    return static_cast<UINT32>(std::stoul(box.Lvm({"vgs", "--noheadings", "-o", "vg_seqno", group}).out));
}

// A change from outside that landed right after the product's own tool is read in with it; the
// page that asked for the tool never showed it, and its next request is refused.
TEST_F(LvmServicesIntegration, AnOutsideChangeReadInAfterOurToolRefusesTheOlderPage)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
    std::string groupId;
    UINT32 shown = 0;

    struct Case {
        const char* name;
        const char* tool;
        std::function<UINT32()> request;
        bool volume = false;  // the group holds volume data, which the request removes
        bool both = false;    // the group holds both disks
    };
    const Case cases[] = {
        {"Append PV", "vgextend",
         [&] {
             _CHANGE_PV request;
             request.VolumeGroup = Id(groupId);
             request.Volumes = {Id(box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", b}).out.substr(2, 38))};
             request.ShownSequenceNo = shown;
             return _104(&request);
         }},
        {"Remove PV", "vgreduce",
         [&] {
             _CHANGE_PV request;
             request.VolumeGroup = Id(groupId);
             request.Volumes = {Id(box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", b}).out.substr(2, 38))};
             request.ShownSequenceNo = shown;
             return _105(&request);
         },
         false, true},
        {"Remove LV", "lvremove",
         [&] {
             _DELETE_LV request;
             request.VolumeGroup = Name("dsA");
             request.Volume = Name("data");
             Shown(request);
             request.ShownSequenceNo = shown;
             return _107(&request);
         },
         true},
        {"LV tag", "lvchange",
         [&] {
             _MODIFY_LV request = TagVolumeRequest("data", "pagetag");
             Shown(request);
             request.ShownSequenceNo = shown;
             return _109(&request);
         },
         true},
        {"grow", "lvextend",
         [&] {
             _MODIFY_LV request = ResizeRequest("data", 8 * MiB, 4 * MiB);
             Shown(request);
             request.ShownSequenceNo = shown;
             return _109(&request);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.Lvm({"vgremove", "-f", "dsA"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a, b}));
        if (c.both)
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a, b}));
        else
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        if (c.volume)
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "data", "dsA", a}));
        Start(box, {a, b});
        groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);
        shown = Group("dsA").Info.SequenceNo;

        {
            OutsideAfterTool outside(box, c.tool, {"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "o", "dsA", a});
            ClearToolMessage();
            // The tool did what the page asked: that is the answer, whatever landed after it.
            EXPECT_EQ(c.request(), 0u) << Reason();
            ASSERT_TRUE(outside.Landed());
        }
        // The model holds the whole group as the disks do, with the volume no page showed.
        std::vector<std::string> names;
        for (const _LV_INFO_VOLUME& lv : Group("dsA").Lvs)
            names.push_back(FIXED_TEXT(lv.Name.Chars));
        EXPECT_NE(std::find(names.begin(), names.end(), "o"), names.end());

        // The page that asked for the tool goes on with what it showed: refused, nothing run.
        ClearToolMessage();
        {
            LauncherTest::Recorder recorder;
            recorder.Forward = true;
            EXPECT_EQ(RemoveGroup(groupId, shown), 87u);
            EXPECT_EQ(TagGroup(groupId, "older", shown), 87u);
            EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
        }
        EXPECT_NE(Reason().find("changed since the page read it"), std::string::npos) << Reason();
        EXPECT_TRUE(HasVolume(box, "dsA/o"));
    }
}

// Two tabs of one session: the page data of one was loaded before an outside change, the other's
// after it (the back end read the disks again). A request names what its own page showed.
TEST_F(LvmServicesIntegration, EachTabActsOnlyOnWhatItsPageShowed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    Start(box, {a});
    // A tab loaded before the server's restart names the number lvm2 holds, which no page data of
    // this process showed: it may stand for another state, so it is refused.
    {
        const std::string id = box.Lvm({"vgs", "--noheadings", "-o", "vg_uuid", "dsA"}).out.substr(2, 38);
        const UINT32 number = SequenceNo(box, "dsA");
        ExpectRefusedBeforeAnyTool([&] { return TagGroup(id, "unshown", number); },
                                   {"was not shown at sequence number", "reload the page"});
    }
    const std::string groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);
    const UINT32 older = Group("dsA").Info.SequenceNo;
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "o", "dsA"}));
    Start(box, {a});
    const UINT32 newer = Group("dsA").Info.SequenceNo;
    ASSERT_NE(newer, older);

    // The older tab, a number that is the shown one in its low 12 bits only, and a request text
    // that names no number: refused before any tool.
    for (const _SHOWN_NUMBER& shown : {_SHOWN_NUMBER(older), _SHOWN_NUMBER(newer ^ 0x1000), _SHOWN_NUMBER()}) {
        SCOPED_TRACE(shown.Named ? std::to_string(shown.Value) : "none");
        ClearToolMessage();
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        EXPECT_EQ(TagGroup(groupId, "old", shown), 87u);
        EXPECT_EQ(RemoveGroup(groupId, shown), 87u);
        EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
        EXPECT_NE(Reason().find("reload the page"), std::string::npos) << Reason();
    }
    EXPECT_EQ(TagGroup(groupId, "new", newer), 0u) << Reason();
    EXPECT_EQ(box.Lvm({"vgs", "--noheadings", "-o", "vg_tags", "dsA"}).out.find("new") != std::string::npos, true);
    EXPECT_TRUE(HasVolume(box, "dsA/o"));
}

// The page's operation queue: several changes of one group, all from one page load, run one after
// another; each names the number the page showed, followed since by our own changes alone. Loaded
// two commits short of 65535, the queue's own commits carry the group past 16 bits. After each
// step the model holds what lvm2 holds, every member's copy the group's own.
TEST_F(LvmServicesIntegration, AQueueFromOnePageLoadRunsWhole)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
    for (const UINT32 loaded : {0u, 65533u}) {
        SCOPED_TRACE(loaded);
        box.Lvm({"vgremove", "-f", "dsA"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a, b}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        if (loaded) {
            ASSERT_TRUE(RewriteGroup(box, loaded));
        }
        Start(box, {a, b});
        const std::string groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);
        const UINT32 shown = Group("dsA").Info.SequenceNo;
        std::string pvB = box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", b}).out.substr(2, 38);
        const auto agreed = [&](const char* step) {
            SCOPED_TRACE(step);
            ExpectAgreement(box);
            for (const _PV_INFO& pv : Group("dsA").Pvs)
                EXPECT_EQ(Copy(pv.HealthyStatus) & (LVM_META::PV_HEALTH_OLDER_COPY | LVM_META::PV_HEALTH_COPY_DIFFERS),
                          0u)
                    << FIXED_TEXT(pv.ID.Chars) << " at " << SequenceNo(box, "dsA");
        };

        _CHANGE_PV extend;
        extend.VolumeGroup = Id(groupId);
        extend.Volumes = {Id(pvB)};
        extend.ShownSequenceNo = shown;
        EXPECT_EQ(_104(&extend), 0u) << Reason();
        agreed("Append PV");
        _CREATE_LV create = CreateRequest("dsA", "q", 8 * MiB);
        create.ShownSequenceNo = shown;
        create.ShownGroupID = Id(groupId);
        _LVM_ID made;
        EXPECT_EQ(_106(&create, &made), 0u) << Reason();
        agreed("Create LV");
        _MODIFY_LV tag;
        tag.Mask = MODIFY_LV_ADD_TAGS;
        tag.AddTags = Units("queued");
        tag.VolumeGroup = Name("dsA");
        tag.Volume = Name("q");
        tag.ShownSequenceNo = shown;
        // The queue carries the id its own creation answered.
        tag.ShownVolumeID = made;
        EXPECT_EQ(_109(&tag), 0u) << Reason();
        agreed("LV tag");
        EXPECT_EQ(TagGroup(groupId, "queued", shown), 0u) << Reason();
        agreed("VG tag");
        _DELETE_LV remove;
        remove.VolumeGroup = Name("dsA");
        remove.Volume = Name("q");
        remove.ShownSequenceNo = shown;
        remove.ShownVolumeID = made;
        EXPECT_EQ(_107(&remove), 0u) << Reason();
        agreed("Remove LV");
        if (loaded) {
            EXPECT_GT(SequenceNo(box, "dsA"), 65536u);
        }
        EXPECT_EQ(RemoveGroup(groupId, shown), 0u) << Reason();
        EXPECT_NE(box.Lvm({"vgs", "dsA"}).status, 0);
    }
}

// Resize PV writes its group's metadata once: a queue from the same page load runs on after it.
TEST_F(LvmServicesIntegration, AQueueRunsOnAfterAResizeOfAMember)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(128 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", "--setphysicalvolumesize", "64m", a}));
    LVM_OK(box.Lvm({"vgcreate", "dsA", a}));
    Start(box, {a});
    const UINT32 shown = Group("dsA").Info.SequenceNo;
    const std::string groupId = ShownGroupId("dsA");
    // The room for extents, in MiB.
    auto room = [&] {
        return std::stod(box.Lvm({"pvs", "--noheadings", "--nosuffix", "--units", "m", "-o", "pv_size", a}).out);
    };
    const double before = room();

    _MODIFY_PV resize;
    resize.HostDiskIndex = DiskIndex(a);
    resize.Mask = MODIFY_PV_RESIZE;
    resize.NewVolumeBytes = 96 * MiB;
    Shown(resize);
    resize.ShownSequenceNo = shown;
    _MODIFY_PV::_RETURN reply;
    ClearToolMessage();
    ASSERT_EQ(_108(&resize, &reply), 0u) << Reason();
    EXPECT_EQ(room() - before, 32.0);
    _CREATE_LV create = CreateRequest("dsA", "q", 8 * MiB);
    create.ShownSequenceNo = shown;
    create.ShownGroupID = Id(groupId);
    _LVM_ID made;
    EXPECT_EQ(_106(&create, &made), 0u) << Reason();
    EXPECT_TRUE(HasVolume(box, "dsA/q"));
}

// lvm2 writes a restored group one past its file's number, and that may be a number the group had
// since with other contents. A page loaded before the restore never acts on what it wrote.
TEST_F(LvmServicesIntegration, ARestoredGroupNeverTakesANumberAPageShowed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "x", "dsA"}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "y", "dsA"}));
    Start(box, {a});
    const std::string groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);

    _BR_VG backup;
    backup.Backup = 1;
    backup.VolumeGroup = Name("dsA");
    RecordTextSet(backup.Path, 256, Wide(box.Dir() + "/dsA.vg"));
    ASSERT_EQ(_111(Shown(backup)), 0u) << Reason();
    _DELETE_LV remove;
    remove.VolumeGroup = Name("dsA");
    remove.Volume = Name("y");
    ASSERT_EQ(_107(Shown(remove)), 0u) << Reason();
    // One tab is loaded now (x alone); another restores the backup (x and y).
    const UINT32 older = Group("dsA").Info.SequenceNo;
    backup.Backup = 0;
    ASSERT_EQ(_111(Shown(backup)), 0u) << Reason();
    ASSERT_TRUE(HasVolume(box, "dsA/y"));
    const UINT32 restored = Group("dsA").Info.SequenceNo;
    EXPECT_GT(restored, older);

    ClearToolMessage();
    EXPECT_EQ(TagGroup(groupId, "stale", older), 87u);
    EXPECT_NE(Reason().find("reload the page"), std::string::npos) << Reason();
    EXPECT_EQ(TagGroup(groupId, "fresh", restored), 0u) << Reason();
    const std::string tags = box.Lvm({"vgs", "--noheadings", "-o", "vg_tags", "dsA"}).out;
    EXPECT_EQ(tags.find("stale"), std::string::npos) << tags;
    EXPECT_NE(tags.find("fresh"), std::string::npos) << tags;
}

// What lvm2 holds: the tags of the volume on the device, then each group with its tags and member
// count, then each volume with its size and tags.
std::string State(LvmSandbox& box, const std::string& device)
{
    std::string state = "pv [";
    for (const Record& pv : Report(box.Lvm({"pvs", "--reportformat", "json", "-o", "pv_tags", device}).out))
        state += pv.at("pv_tags");
    state += "]";
    for (const Record& vg : Report(box.Lvm({"vgs", "--reportformat", "json", "-o", "vg_name,vg_tags,pv_count"}).out))
        state += " | " + vg.at("vg_name") + " [" + vg.at("vg_tags") + "] " + vg.at("pv_count");
    for (const Record& lv : Report(box.Lvm({"lvs", "--reportformat", "json", "--units", "b", "--nosuffix", "-o",
                                             "lv_name,lv_size,lv_tags"})
                                       .out))
        state += " | " + lv.at("lv_name") + " " + lv.at("lv_size") + " [" + lv.at("lv_tags") + "]";
    return state;
}

// A group whose sequence number passes 65535 is managed like any other: the page shows the low 16
// bits (0 at 65536), and every kind of request runs from what it shows, each sent as a page loaded
// right then sends it. A group at 65535 moves past it with the first. A text that names no number
// is refused, also where the page shows 0.
TEST_F(LvmServicesIntegration, GroupsPast16BitSequenceNumbersTakeEveryRequest)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(64 * MiB), b = box.NewLoop(32 * MiB);
    const std::string saved = box.Dir() + "/dsA.vg";
    std::string group = "dsA";
    const auto resize = [&](UINT64 bytes) {
        _MODIFY_LV request = ResizeRequest("lv1", bytes, ShownBytes(group, "lv1"), group);
        return _109(Shown(request));
    };
    const auto backup = [&](BOOL save) {
        _BR_VG request;
        request.Backup = save;
        request.VolumeGroup = Name(group);
        RecordTextSet(request.Path, 256, Wide(saved));
        return _111(Shown(request));
    };
    const auto members = [&](UINT32 (*service)(_CHANGE_PV*)) {
        _CHANGE_PV request;
        request.VolumeGroup = Id(FIXED_TEXT(Group(group).Info.ID.Chars));
        std::string id = box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", b}).out;
        id.erase(0, id.find_first_not_of(' '));
        request.Volumes = {Id(id.substr(0, id.find_first_of(" \n")))};
        return service(Shown(request));
    };
    const auto removeVolume = [&] {
        _DELETE_LV request;
        request.VolumeGroup = Name(group);
        request.Volume = Name("lv2");
        return _107(Shown(request));
    };
    struct Case {
        const char* name;
        std::function<UINT32()> request;
        const char* state;  // after it
    };
    const Case cases[] = {
        {"Create LV",
         [&] {
             _CREATE_LV request;
             request.VolumeGroup = Name(group);
             request.Name = Name("lv1");
             request.Bytes = 8 * MiB;
             request.Type = LV_TYPE_SIMPLE;
             _LVM_ID made;
             return _106(Shown(request), &made);
         },
         "pv [] | dsA [] 1 | lv1 8388608 []"},
        {"LV tag",
         [&] {
             _MODIFY_LV request = TagVolumeRequest("lv1", "t1", group);
             return _109(Shown(request));
         },
         "pv [] | dsA [] 1 | lv1 8388608 [t1]"},
        {"grow", [&] { return resize(12 * MiB); }, "pv [] | dsA [] 1 | lv1 12582912 [t1]"},
        {"shrink", [&] { return resize(4 * MiB); }, "pv [] | dsA [] 1 | lv1 4194304 [t1]"},
        {"Rename LV",
         [&] {
             _RENAME_LV request = RenameRequest("lv1", "lv2", group);
             return _113(Shown(request));
         },
         "pv [] | dsA [] 1 | lv2 4194304 [t1]"},
        {"VG tag",
         [&] {
             _MODIFY_VG request;
             request.Mask = MODIFY_VG_ADD_TAGS;
             request.AddTags = Units("vt");
             request.VolumeGroupID = Id(FIXED_TEXT(Group(group).Info.ID.Chars));
             return _110(Shown(request));
         },
         "pv [] | dsA [vt] 1 | lv2 4194304 [t1]"},
        {"Backup", [&] { return backup(1); }, "pv [] | dsA [vt] 1 | lv2 4194304 [t1]"},
        {"Remove LV", removeVolume, "pv [] | dsA [vt] 1"},
        {"Restore of that backup",
         [&] {
             const UINT32 before = SequenceNo(box, group);
             const UINT32 answer = backup(0);
             // Past every number the group had, whatever the file holds.
             EXPECT_GT(SequenceNo(box, group), before);
             return answer;
         },
         "pv [] | dsA [vt] 1 | lv2 4194304 [t1]"},
        {"Append PV", [&] { return members(_104); }, "pv [] | dsA [vt] 2 | lv2 4194304 [t1]"},
        {"Remove PV", [&] { return members(_105); }, "pv [] | dsA [vt] 1 | lv2 4194304 [t1]"},
        {"PV tag",
         [&] {
             _MODIFY_PV request = TagMemberRequest(DiskIndex(a), "pt");
             _MODIFY_PV::_RETURN reply;
             return _108(Shown(request), &reply);
         },
         "pv [pt] | dsA [vt] 1 | lv2 4194304 [t1]"},
        {"Rename VG",
         [&] {
             _RENAME_VG request;
             request.Name = Name(group);
             request.NewName = Name("dsB");
             const UINT32 answer = _112(Shown(request));
             group = "dsB";
             return answer;
         },
         "pv [pt] | dsB [vt] 1 | lv2 4194304 [t1]"},
        {"Remove LV of the renamed group", removeVolume, "pv [pt] | dsB [vt] 1"},
        {"Remove VG",
         [&] {
             _DELETE_VG request;
             request.VolumeGroup = Id(FIXED_TEXT(Group(group).Info.ID.Chars));
             return _103(Shown(request));
         },
         "pv []"},  // lvm2 keeps no tags for a volume in no group
    };
    for (const UINT32 start : {65535u, 65536u, 65537u}) {
        SCOPED_TRACE(start);
        group = "dsA";
        box.Lvm({"vgremove", "-f", "dsB"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a, b}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        ASSERT_TRUE(RewriteGroup(box, start));
        ASSERT_EQ(SequenceNo(box, "dsA"), start);
        Start(box, {a, b});
        ASSERT_EQ(Copy(Group("dsA").Info.SequenceNo), start & 0xFFFF);

        // No number named: refused before any tool.
        {
            _MODIFY_VG request;
            request.Mask = MODIFY_VG_ADD_TAGS;
            request.AddTags = Units("unnamed");
            request.VolumeGroupID = Id(FIXED_TEXT(Group("dsA").Info.ID.Chars));
            ClearToolMessage();
            LauncherTest::Recorder recorder;
            recorder.Forward = true;
            EXPECT_EQ(_110(&request), 87u);
            EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
            EXPECT_NE(Reason().find("does not name the sequence number the page showed"), std::string::npos)
                << Reason();
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ClearToolMessage();
            EXPECT_EQ(c.request(), 0u) << Reason();
            EXPECT_EQ(State(box, a), c.state);
            ExpectAgreement(box);
        }
    }
}

}  // namespace
