// After each tool the group is read again whole, and the reading counts as our own change only when
// it differs from the model by exactly what the tool did: the same id, the number moved by the
// tool's commits, no volume gone or come but the ones it removed or made. Then the page that asked
// goes on; any other change read in with it refuses that page.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "../Launcher/LauncherTestSupport.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"
#include "OutsideAfterTool.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

UINT32 Resize(const std::string& volume, UINT64 from, UINT64 to, UINT32 shown)
{
    _MODIFY_LV request = ResizeRequest(volume, to, from);
    LvmServicesIntegration::Shown(request);
    request.ShownSequenceNo = shown;
    return _109(&request);
}

UINT32 TagMember(UINT16 disk, UINT32 shown)
{
    _MODIFY_PV request = TagMemberRequest(disk, "pagetag");
    LvmServicesIntegration::Shown(request);
    request.ShownSequenceNo = shown;
    _MODIFY_PV::_RETURN reply;
    return _108(&request, &reply);
}

// What lands right after the product's tool, on volume other or on the group. A tag or a rename
// moves the number alone; DropOtherKeepingNumber writes the group without other at the very number
// the tool wrote (a restore of a copy saved before other was made).
enum class Outside { RemoveOther, RenameOther, TagGroup, TagOther, DropOtherKeepingNumber };

std::vector<std::string> OutsideLine(Outside kind, const std::string& group, const std::string& file)
{
    switch (kind) {
    case Outside::RemoveOther:
        return {"lvremove", "-f", group + "/other"};
    case Outside::RenameOther:
        return {"lvrename", group, "other", "moved"};
    case Outside::TagGroup:
        return {"vgchange", "--addtag", "outside", group};
    case Outside::TagOther:
        return {"lvchange", "--addtag", "outside", group + "/other"};
    case Outside::DropOtherKeepingNumber:
        return {"vgcfgrestore", "-f", file, group};
    }
    return {};
}

// Each tool's re-read with an outside change of another kind right after it: the request did what
// it asked, the model holds the group as the disks do, and the page that asked is refused.
TEST_F(LvmServicesIntegration, AnOutsideChangeOfAnyKindAfterOurToolRefusesThePage)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
    const std::string file = box.Dir() + "/without-other.vg";
    std::string groupId;
    UINT32 shown = 0;

    struct Case {
        const char* name;
        const char* tool;
        Outside outside;
        std::function<UINT32()> request;
        bool both = false;          // the group holds b too, else b is an orphan
        const char* after = "dsA";  // the group's name once the tool ran
    };
    const Case cases[] = {
        {"Create LV", "lvcreate", Outside::RemoveOther,
         [&] {
             _CREATE_LV request;
             request.VolumeGroup = Name("dsA");
             request.Name = Name("fresh");
             request.Bytes = 4 * MiB;
             request.Type = LV_TYPE_SIMPLE;
             LvmServicesIntegration::Shown(request);
             request.ShownSequenceNo = shown;
             _LVM_ID made;
             return _106(&request, &made);
         }},
        {"Remove LV", "lvremove", Outside::RenameOther,
         [&] {
             _DELETE_LV request;
             request.VolumeGroup = Name("dsA");
             request.Volume = Name("data");
             LvmServicesIntegration::Shown(request);
             request.ShownSequenceNo = shown;
             return _107(&request);
         }},
        {"LV tag", "lvchange", Outside::DropOtherKeepingNumber,
         [&] {
             _MODIFY_LV request = TagVolumeRequest("data", "pagetag");
             LvmServicesIntegration::Shown(request);
             request.ShownSequenceNo = shown;
             return _109(&request);
         }},
        {"grow", "lvextend", Outside::TagOther, [&] { return Resize("data", 8 * MiB, 12 * MiB, shown); }},
        {"shrink", "lvreduce", Outside::RemoveOther, [&] { return Resize("data", 8 * MiB, 4 * MiB, shown); }},
        {"Rename LV", "lvrename", Outside::TagGroup,
         [&] {
             _RENAME_LV request = RenameRequest("data", "renamed");
             LvmServicesIntegration::Shown(request);
             request.ShownSequenceNo = shown;
             return _113(&request);
         }},
        {"Append PV", "vgextend", Outside::TagOther,
         [&] {
             _CHANGE_PV request;
             request.VolumeGroup = Id(groupId);
             request.Volumes = {Id(PvId(box, b))};
             LvmServicesIntegration::Shown(request);
             request.ShownSequenceNo = shown;
             return _104(&request);
         }},
        {"Remove PV", "vgreduce", Outside::RemoveOther,
         [&] {
             _CHANGE_PV request;
             request.VolumeGroup = Id(groupId);
             request.Volumes = {Id(PvId(box, b))};
             LvmServicesIntegration::Shown(request);
             request.ShownSequenceNo = shown;
             return _105(&request);
         },
         true},
        {"PV tag on a member", "pvchange", Outside::RenameOther, [&] { return TagMember(DiskIndex(a), shown); }},
        {"VG tag", "vgchange", Outside::TagOther, [&] { return TagGroup(groupId, "pagetag", shown); }},
        {"Rename VG", "vgrename", Outside::RenameOther,
         [&] {
             _RENAME_VG request;
             request.Name = Name("dsA");
             request.NewName = Name("dsB");
             LvmServicesIntegration::Shown(request);
             request.ShownSequenceNo = shown;
             return _112(&request);
         },
         false, "dsB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // dsA on a: data of 8 MiB, then other; the saved copy holds data alone, numbered as the group
        // stands now, so that its restore writes the number a one-commit tool writes.
        box.Lvm({"vgremove", "-f", "dsA"});
        box.Lvm({"vgremove", "-f", "dsB"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a, b}));
        if (c.both)
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a, b}));
        else
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "data", "dsA", a}));
        LVM_OK(box.Lvm({"vgcfgbackup", "-f", file, "dsA"}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "other", "dsA", a}));
        Start(box, {a, b});
        groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);
        shown = Group("dsA").Info.SequenceNo;
        {
            std::ifstream in(file);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            text = std::regex_replace(text, std::regex("seqno = [0-9]+"), "seqno = " + std::to_string(shown));
            std::ofstream(file, std::ios::trunc) << text;
        }

        {
            OutsideAfterTool outside(box, c.tool, OutsideLine(c.outside, c.after, file));
            ClearToolMessage();
            EXPECT_EQ(c.request(), 0u) << Reason();
            ASSERT_TRUE(outside.Landed());
        }
        ExpectAgreement(box);

        ClearToolMessage();
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        EXPECT_EQ(TagGroup(groupId, "older", shown), 87u);
        EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
        EXPECT_NE(Reason().find("changed since the page read it"), std::string::npos) << Reason();
    }
}

// Our own tools alone since the page loaded: every request of its queue runs, each naming the
// number the page showed.
TEST_F(LvmServicesIntegration, AQueueOfResizesRenamesAndMemberChangesRunsWhole)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a, b}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "data", "dsA", a}));
    Start(box, {a, b});
    const std::string groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);
    const UINT32 shown = Group("dsA").Info.SequenceNo;

    EXPECT_EQ(Resize("data", 8 * MiB, 12 * MiB, shown), 0u) << Reason();
    EXPECT_EQ(Resize("data", 12 * MiB, 4 * MiB, shown), 0u) << Reason();
    _RENAME_LV rename = RenameRequest("data", "renamed");
    LvmServicesIntegration::Shown(rename);
    rename.ShownSequenceNo = shown;
    EXPECT_EQ(_113(&rename), 0u) << Reason();
    EXPECT_EQ(TagMember(DiskIndex(a), shown), 0u) << Reason();
    _CHANGE_PV reduce;
    reduce.VolumeGroup = Id(groupId);
    reduce.Volumes = {Id(PvId(box, b))};
    reduce.ShownSequenceNo = shown;
    EXPECT_EQ(_105(&reduce), 0u) << Reason();
    _RENAME_VG renameGroup;
    renameGroup.Name = Name("dsA");
    renameGroup.NewName = Name("dsB");
    renameGroup.ShownSequenceNo = shown;
    renameGroup.ShownGroupID = Id(groupId);
    EXPECT_EQ(_112(&renameGroup), 0u) << Reason();
    EXPECT_EQ(TagGroup(groupId, "queued", shown), 0u) << Reason();

    LvmSandbox::Result lvs =
        box.Lvm({"lvs", "--noheadings", "--units", "b", "--nosuffix", "-o", "lv_size", "dsB/renamed"});
    ASSERT_EQ(lvs.status, 0) << lvs.err;
    EXPECT_EQ(std::stoull(lvs.out), 4 * MiB);
    ExpectAgreement(box);
}

}  // namespace
