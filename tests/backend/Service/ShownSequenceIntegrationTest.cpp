// A change request acts only on what its page showed: it names the group's sequence number the
// page data showed, and runs only while the group is that one, or changed since by our own tools
// alone. A change from outside, also one the back end read in after its own tool, refuses every
// request of a page loaded before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../Launcher/LauncherTestSupport.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "OutsideAfterTool.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

bool HasVolume(LvmSandbox& box, const std::string& path) { return box.Lvm({"lvs", path}).status == 0; }

std::string Reason() { return LvmTest::Narrow(CString16(ToolMessage().c_str())); }

UINT32 RemoveGroup(const std::string& id, UINT32 shown)
{
    _DELETE_VG request;
    request.VolumeGroup = Id(id);
    request.ShownSequenceNo = shown;
    return _103(&request);
}

UINT32 TagGroup(const std::string& id, const char* tag, UINT32 shown)
{
    _MODIFY_VG request;
    request.Mask = MODIFY_VG_ADD_TAGS;
    request.AddTags = Units(tag);
    request.VolumeGroupID = Id(id);
    request.ShownSequenceNo = shown;
    return _110(&request);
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
             _MODIFY_LV request;
             request.Mask = MODIFY_LV_ADD_TAGS;
             request.AddTags = Units("pagetag");
             request.VolumeGroup = Name("dsA");
             request.Volume = Name("data");
             Shown(request);
             request.ShownSequenceNo = shown;
             return _109(&request);
         },
         true},
        {"grow", "lvextend",
         [&] {
             _MODIFY_LV request;
             request.Mask = MODIFY_LV_RESIZE;
             request.NewVolumeBytes = 8 * MiB;
             request.ShownVolumeBytes = 4 * MiB;
             request.VolumeGroup = Name("dsA");
             request.Volume = Name("data");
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
    const std::string groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);
    const UINT32 older = Group("dsA").Info.SequenceNo;
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "o", "dsA"}));
    Start(box, {a});
    const UINT32 newer = Group("dsA").Info.SequenceNo;
    ASSERT_NE(newer, older);

    // The older tab, and a request text that names no number: refused before any tool.
    for (UINT32 shown : {older, 0u}) {
        SCOPED_TRACE(shown);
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
// another; each names the number the page showed, followed since by our own changes alone.
TEST_F(LvmServicesIntegration, AQueueFromOnePageLoadRunsWhole)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    Start(box, {a, b});
    const std::string groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);
    const UINT32 shown = Group("dsA").Info.SequenceNo;
    std::string pvB = box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", b}).out.substr(2, 38);

    _CHANGE_PV extend;
    extend.VolumeGroup = Id(groupId);
    extend.Volumes = {Id(pvB)};
    extend.ShownSequenceNo = shown;
    EXPECT_EQ(_104(&extend), 0u) << Reason();
    _CREATE_LV create;
    create.VolumeGroup = Name("dsA");
    create.Name = Name("q");
    create.Bytes = 8 * MiB;
    create.Type = LV_TYPE_SIMPLE;
    create.ShownSequenceNo = shown;
    _LVM_ID made;
    EXPECT_EQ(_106(&create, &made), 0u) << Reason();
    _MODIFY_LV tag;
    tag.Mask = MODIFY_LV_ADD_TAGS;
    tag.AddTags = Units("queued");
    tag.VolumeGroup = Name("dsA");
    tag.Volume = Name("q");
    tag.ShownSequenceNo = shown;
    // The queue carries the id its own creation answered.
    tag.ShownVolumeID = made;
    EXPECT_EQ(_109(&tag), 0u) << Reason();
    EXPECT_EQ(TagGroup(groupId, "queued", shown), 0u) << Reason();
    _DELETE_LV remove;
    remove.VolumeGroup = Name("dsA");
    remove.Volume = Name("q");
    remove.ShownSequenceNo = shown;
    remove.ShownVolumeID = made;
    EXPECT_EQ(_107(&remove), 0u) << Reason();
    EXPECT_EQ(RemoveGroup(groupId, shown), 0u) << Reason();
    EXPECT_NE(box.Lvm({"vgs", "dsA"}).status, 0);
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
    _CREATE_LV create;
    create.VolumeGroup = Name("dsA");
    create.Name = Name("q");
    create.Bytes = 8 * MiB;
    create.Type = LV_TYPE_SIMPLE;
    create.ShownSequenceNo = shown;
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

}  // namespace
