// A group with a member that has no device: the page removes that member as lvm2 removes one, unless
// a volume still uses it; a tool lvm2 ran on such a group is reported as run. And a selection that
// another program's change, landing between the checks and the tool, leaves empty gives a plain reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "OutsideAfterTool.h"
#include "PageRequests.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

std::string Report(LvmSandbox& box, const std::vector<std::string>& argv)
{
    std::string text;
    for (char c : box.Lvm(argv).out)
        if (c != ' ' && c != '\n')
            text += c;
    return text;
}

bool Shows(const std::vector<_PV_INFO>& pvs, const std::string& id)
{
    return std::any_of(pvs.begin(), pvs.end(), [&](const _PV_INFO& pv) { return FIXED_TEXT(pv.ID.Chars) == id; });
}

class MissingMember : public LvmServicesIntegration {
protected:
    // dsA on a and b (4 MiB extents), made() adding its volumes, then b's disk detached and left out
    // of lvm2's filter; the back end is given a alone. bId: b's id. With cId, a third member c goes
    // the same way as b.
    void StartWithBGone(LvmSandbox& box, const std::function<void(const std::string&, const std::string&)>& made,
                        std::string& bId, std::string* cId = nullptr)
    {
        const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
        const std::string c = cId ? box.NewLoop(32 * MiB) : std::string();
        std::vector<std::string> members = {a, b};
        if (cId)
            members.push_back(c);
        std::vector<std::string> pvcreate = {"pvcreate", "-y"}, vgcreate = {"vgcreate", "-s", "4m", "dsA"};
        pvcreate.insert(pvcreate.end(), members.begin(), members.end());
        vgcreate.insert(vgcreate.end(), members.begin(), members.end());
        LVM_OK(box.Lvm(pvcreate));
        LVM_OK(box.Lvm(vgcreate));
        made(a, b);
        bId = PvId(box, b);
        box.DetachLoop(b);
        if (cId) {
            *cId = PvId(box, c);
            box.DetachLoop(c);
        }
        Start(box, {a});
    }
};

}  // namespace

// Remove PV of the missing member runs vgreduce --removemissing, never forced; a volume with any
// leg on it (a stripe's second leg, a hidden volume's, named by its visible volume) refuses before
// any tool, naming the volumes. lvm2 removes every missing member and keeps a present one: a request
// naming a present member beside the missing one, or one of two missing members alone, is refused.
TEST_F(MissingMember, RemovePVTakesOutAMissingMemberThatNoVolumeUses)
{
    ORBK_REQUIRE_SANDBOX();
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> volumes;  // lvcreate arguments, A and B for a's and b's devices
        bool pool;                                      // tdata and tmeta made a thin pool's hidden parts
        const char* refusal;                            // empty: it runs; {a}, {b} and {c} stand for the members' ids
        bool cGone = false;                             // a third member c, gone with b
        std::vector<std::string> named = {"b"};         // the members the request names
    };
    const Case cases[] = {
        {"no volume on b", {{"-l2", "-n", "X", "dsA", "A"}}, false, ""},
        {"a volume on b and a stripe over both",
         {{"-l2", "-n", "X", "dsA", "A"},
          {"-l1", "-n", "lv1", "dsA", "B"},
          {"-i2", "-l2", "-n", "lv2", "dsA", "A", "B"}},
         false,
         "Physical volume {b} is missing and still used by volume(s) lv1, lv2: nothing is run."},
        {"a thin pool's hidden data on b",
         {{"-l2", "-n", "X", "dsA", "A"}, {"-l1", "-n", "tdata", "dsA", "B"}, {"-l1", "-n", "tmeta", "dsA", "A"}},
         true,
         "Physical volume {b} is missing and still used by volume(s) pool: nothing is run."},
        // No volume on a: only the check of missing members stands between a and the tool.
        {"the present member a beside b",
         {},
         false,
         "Physical volume(s) {a} of volume group dsA are present: remove the missing ones alone. Nothing is run.",
         false,
         {"a", "b"}},
        {"b alone while c is missing too",
         {{"-l2", "-n", "X", "dsA", "A"}},
         false,
         "lvm2 removes every missing physical volume of volume group dsA at once: choose {c} too. Nothing is run.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LvmSandbox box;
        std::string aId, bId, cId;
        StartWithBGone(
            box,
            [&](const std::string& a, const std::string& b) {
                aId = PvId(box, a);
                for (std::vector<std::string> args : c.volumes) {
                    for (std::string& arg : args)
                        arg = arg == "A" ? a : arg == "B" ? b : arg;
                    args.insert(args.begin(), {"lvcreate", "-an", "-Zn", "-y"});
                    LVM_OK(box.Lvm(args));
                }
                if (c.pool)
                    MakeThinPool(box, 1);
            },
            bId, c.cGone ? &cId : nullptr);
        ASSERT_FALSE(bId.empty());
        ASSERT_TRUE(Shows(Group("dsA").Pvs, bId));
        const std::string members = c.cGone ? "3" : "2";
        _CHANGE_PV request;
        request.VolumeGroup = Id(ShownGroupId("dsA"));
        for (const std::string& member : c.named)
            request.Volumes.push_back(Id(member == "a" ? aId : bId));
        Shown(request);
        if (*c.refusal) {
            std::string line = c.refusal;
            for (const auto& [mark, id] : {std::pair<std::string, std::string>{"{a}", aId}, {"{b}", bId}, {"{c}", cId}})
                if (line.find(mark) != std::string::npos)
                    line.replace(line.find(mark), mark.size(), id);
            ExpectRefusedBeforeAnyTool([&] { return _105(&request); }, {line});
            EXPECT_EQ(Report(box, {"vgs", "--noheadings", "-o", "pv_count", "dsA"}), members);
            continue;
        }
        ClearToolMessage();
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        EXPECT_EQ(_105(&request), 0u) << Reason();
        EXPECT_EQ(Reason(), "");
        const std::vector<std::string> tools = recorder.Tools();
        EXPECT_EQ(std::count_if(tools.begin(), tools.end(),
                                [](const std::string& t) { return t == "vgreduce --removemissing 'dsA'"; }),
                  1)
            << ::testing::PrintToString(tools);
        EXPECT_EQ(Report(box, {"vgs", "--noheadings", "-o", "pv_count,lv_count", "dsA"}), "11");
        // The model follows: b is in no group, and nowhere else either.
        EXPECT_EQ(Group("dsA").Pvs.size(), 1u);
        EXPECT_FALSE(Shows(Orphans(), bId));
        EXPECT_EQ(ShownVolumeId("dsA", "X").empty(), false);
    }
}

// Change VG of a group with a missing member: lvm2 makes the change, the request answers 0, and the
// model shows the group as lvm2 reads it, with the member still missing. (lvm2 itself renames
// neither such a group nor its volumes.)
TEST_F(MissingMember, ChangeVGAnswersWhatLvm2Did)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string bId;
    StartWithBGone(
        box,
        [&](const std::string& a, const std::string&) {
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA", a}));
        },
        bId);
    ASSERT_FALSE(bId.empty());
    ClearToolMessage();
    EXPECT_EQ(TagGroup(ShownGroupId("dsA"), "pagetag", ShownSeq("dsA")), 0u) << Reason();
    EXPECT_EQ(Report(box, {"vgs", "--noheadings", "-o", "vg_tags", "dsA"}), "pagetag");
    EXPECT_EQ(Reason(), "");
    EXPECT_EQ(Groups(), std::vector<std::string>{"dsA"});
    const GroupView view = Group("dsA");
    EXPECT_EQ(view.Pvs.size(), 2u);
    EXPECT_TRUE(Shows(view.Pvs, bId));
    EXPECT_FALSE(ShownVolumeId("dsA", "X").empty());
}

// Another program's change lands after every check of a request and before its tool, which selects
// the group by its number: lvm2's selection finds nothing, and the page is told why in plain words.
TEST_F(LvmServicesIntegration, AToolWhoseSelectionFindsAnotherGroupSaysTheGroupChanged)
{
    ORBK_REQUIRE_SANDBOX();
    struct Row {
        const char* tool;
        std::function<UINT32(const std::string& disk)> request;
    };
    const std::vector<Row> rows = {
        {"lvchange",
         [](const std::string&) {
             _MODIFY_LV request = TagVolumeRequest("X", "pagetag");
             return _109(Shown(request));
         }},
        {"vgchange", [](const std::string&) { return TagGroup(ShownGroupId("dsA"), "pagetag", ShownSeq("dsA")); }},
        {"lvremove",
         [](const std::string&) {
             _DELETE_LV request;
             request.VolumeGroup = Name("dsA");
             request.Volume = Name("X");
             return _107(Shown(request));
         }},
        {"pvchange",
         [this](const std::string& disk) {
             _MODIFY_PV request = TagMemberRequest(DiskIndex(disk), "pagetag");
             _MODIFY_PV::_RETURN reply;
             return _108(Shown(request), &reply);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        LvmSandbox box;
        std::string disk;
        StartWithVolumeX(box, disk);
        OutsideAfterTool outside(
            row.tool,
            [&] {
                return box.Lvm({"lvchange", "--addtag", "outside", "dsA/X"}).status == 0;
            },
            true);
        ClearToolMessage();
        EXPECT_EQ(row.request(disk), 87u);
        EXPECT_TRUE(outside.Landed());
        EXPECT_EQ(Reason(), std::string("Volume group dsA changed while the tool started (") + row.tool +
                                " found it other than the check right before it, so it changed nothing): reload the "
                                "page.");
        EXPECT_EQ(Report(box, {"lvs", "--noheadings", "-o", "lv_tags", "dsA/X"}), "outside");
        EXPECT_EQ(Report(box, {"vgs", "--noheadings", "-o", "vg_tags", "dsA"}), "");
        EXPECT_EQ(Report(box, {"pvs", "--noheadings", "-o", "pv_tags", disk}), "");
        EXPECT_EQ(_0(), 1u);
    }
}
