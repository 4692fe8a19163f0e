// lvm2 reads a group from every disk it sees and takes the newest copy: a tool acts on what it reads
// there, not on the members the page listed. "Another host" below is lvm2 run with a filter that
// admits only some of the disks, as on shared storage.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "DiskHeads.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"

using namespace LvmServicesTest;

namespace {

// An lvm2 command run where only the device is seen.
LvmSandbox::Result OtherHost(LvmSandbox& box, const std::string& device, std::vector<std::string> argv)
{
    const std::string filter = "[ \"a|^" + device + "$|\", \"r|.*|\" ]";
    argv.insert(argv.begin() + 1, {"--config", "devices { filter = " + filter + " global_filter = " + filter + " }"});
    return box.Lvm(argv);
}

// The section "name { ... }" of a metadata text, from its line's start to its closing brace; npos
// for the start when there is none.
std::pair<size_t, size_t> Section(const std::string& text, const std::string& name)
{
    const size_t open = text.find("\t" + name + " {");
    if (open == std::string::npos)
        return {std::string::npos, 0};
    int depth = 0;
    for (size_t i = text.find('{', open); i < text.size(); ++i) {
        depth += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
        if (depth == 0)
            return {text.rfind('\n', open) + 1, i + 1};
    }
    return {std::string::npos, 0};
}

std::string Extents(LvmSandbox& box, const std::string& device)
{
    return box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid,vg_name,pv_pe_alloc_count", device}).out;
}

}  // namespace

// dsA is on a1 and a2, a2 free of volumes. Another host that sees only a2 drops a1 from dsA, removes
// it, and makes dsB with Y on a2, which keeps its id. lvm2 here still reports dsA on a1 and a2, at the
// page's number: the page's requests on dsA would write over dsB.
TEST_F(LvmServicesIntegration, AMemberAnotherGroupTookOverIsNeverWrittenForTheOldGroup)
{
    ORBK_REQUIRE_SANDBOX();
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "dsA shown empty" : "dsA holds X and K");
        LvmSandbox box;
        const std::string a1 = box.NewLoop(32 * MiB);
        const std::string a2 = box.NewLoop(32 * MiB);
        LVM_OK(box.Lvm({"pvcreate", "-y", a1, a2}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a1, a2}));
        if (!empty) {
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA", a1}));
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "K", "dsA", a1}));
        }
        Start(box, {a1, a2});
        const std::string groupId = ShownGroupId("dsA");
        const std::string a2Id = PvId(box, a2);

        // Page A's requests, as its load showed dsA.
        std::vector<std::function<UINT32()>> requests;
        _CREATE_LV create = CreateRequest("dsA", "new", 8 * MiB);
        create.PhysicalVolumes = {_PV_SECTION{Id(a2Id), 0, 2}};
        Shown(create);
        _CHANGE_PV reduce;
        reduce.VolumeGroup = Id(groupId);
        reduce.Volumes = {Id(a2Id)};
        Shown(reduce);
        _DELETE_VG remove;
        remove.VolumeGroup = Id(groupId);
        Shown(remove);
        _LVM_ID made;
        if (empty) {
            requests.push_back([&] { return _103(&remove); });
        } else {
            requests.push_back([&] { return _106(&create, &made); });
            requests.push_back([&] { return _105(&reduce); });
        }

        LVM_OK(OtherHost(box, a2, {"vgreduce", "--removemissing", "--force", "dsA"}));
        LVM_OK(OtherHost(box, a2, {"vgremove", "-f", "dsA"}));
        LVM_OK(OtherHost(box, a2, {"vgcreate", "-s", "4m", "dsB", a2}));
        LVM_OK(OtherHost(box, a2, {"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "Y", "dsB"}));
        ASSERT_EQ(PvId(box, a2), a2Id);
        const std::string y = LvmVolume(box, "dsB/Y");
        ASSERT_FALSE(y.empty());
        const std::string onA2 = Extents(box, a2);

        for (size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE(i);
            ExpectRefusedBeforeAnyTool(requests[i], {"reload the page", "holds volume group dsB now"});
        }
        EXPECT_EQ(LvmVolume(box, "dsB/Y"), y);
        EXPECT_EQ(Extents(box, a2), onA2);
        EXPECT_EQ(box.Lvm({"vgs", "dsA"}).status, 0) << "dsA stays on a1";
    }
}

// dsA is on a, with X of 4 extents; b is a free volume, or a blank disk, at the page's load.
// Outside, b joins dsA and X grows onto it; then a's first MiB is written back from an image taken
// at the load, so a holds the page's number again. lvm2 reads b's newer copy: X is 32 MiB on a and
// b. The page's shrink from the 16 MiB it showed would cut b's extents, which it never showed.
// b may be a blank partition of a GPT table, and the eleventh disk held (its node "Disk10").
TEST_F(LvmServicesIntegration, ANewerCopyOnADiskOutsideTheMembersIsTheGroup)
{
    ORBK_REQUIRE_SANDBOX();
    const struct {
        const char* name;
        bool blank, gpt;
        int before;  // disks held before b
    } cases[] = {
        {"b a free volume at the load", false, false, 0},
        {"b a blank disk at the load", true, false, 0},
        {"b a blank GPT partition at the load", true, true, 0},
        {"b the eleventh disk held, blank at the load", true, false, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool blank = c.blank;
        LvmSandbox box;
        const std::string a = box.NewLoop(32 * MiB);
        std::vector<std::string> held{a};
        for (int i = 0; i < c.before; ++i)
            held.push_back(box.NewLoop(1 * MiB));
        const std::string disk = box.NewLoop(32 * MiB);
        held.push_back(disk);
        std::string b = disk;
        if (c.gpt) {
            ASSERT_EQ(box.Run({"sfdisk", "-q", disk}, "label: gpt\n,24MiB\n").status, 0);
            box.AddPartitions(disk);
            b = disk + "p1";
        }
        LVM_OK(box.Lvm({"pvcreate", "-y", a}));
        if (!blank)
            LVM_OK(box.Lvm({"pvcreate", "-y", b}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l4", "-n", "X", "dsA"}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "K", "dsA"}));
        Start(box, held);
        if (c.before > 0) {
            ASSERT_GE(DiskIndex(disk), 10) << "b's node name is longer than five characters";
        }
        ASSERT_EQ(ShownBytes("dsA", "X"), 16 * MiB);
        const std::string image = box.Dir() + "/a-head.img";
        ASSERT_TRUE(SaveHead(a, image));

        // Page A's requests on X and the group.
        _MODIFY_LV shrink = ResizeRequest("X", 8 * MiB, ShownBytes("dsA", "X"));
        Shown(shrink);
        _RENAME_LV rename = RenameRequest("X", "W");
        Shown(rename);
        _CREATE_LV create = CreateRequest("dsA", "new");
        Shown(create);
        _LVM_ID made;

        LVM_OK(box.Lvm({"vgextend", "-y", "dsA", b}));
        LVM_OK(box.Lvm({"lvextend", "-l8", "dsA/X", b}));
        ASSERT_TRUE(WriteHeadBack(image, a));
        // lvm2 wrote the partition through its own device: the whole disk's cache of it goes.
        ASSERT_EQ(LvmSandbox::RunTool({"blockdev", "--flushbufs", disk}).status, 0);
        const std::string x = LvmVolume(box, "dsA/X");
        ASSERT_NE(x.find(std::to_string(32 * MiB)), std::string::npos) << x;
        const std::string onB = Extents(box, b);

        for (const std::function<UINT32()>& request : std::vector<std::function<UINT32()>>{
                 [&] { return _109(&shrink); }, [&] { return _113(&rename); }, [&] { return _106(&create, &made); }})
            ExpectRefusedBeforeAnyTool(request, {"reload the page"});
        EXPECT_EQ(LvmVolume(box, "dsA/X"), x);
        EXPECT_EQ(Extents(box, b), onB);
        if (!blank) {
            // The refusal read the group again as lvm2 does: what the page shows now is X on a and b.
            EXPECT_EQ(ShownBytes("dsA", "X"), 32 * MiB);
        }
    }
}

// dsA was on a and b. One host that sees only a drops b; another that sees only b writes b's copy
// at the same number without a and X. Both copies carry one number with other contents, on disks
// that list only themselves: lvm2 may read either, so no tool runs on the group.
TEST_F(LvmServicesIntegration, DifferingCopiesOfOneNumberOnAnyDiskRefuseTheGroup)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    const std::string b = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a, b}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA", a}));
    const std::string file = box.Dir() + "/b-only.vg";
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", file, "dsA"}));
    LVM_OK(OtherHost(box, a, {"vgreduce", "--removemissing", "--force", "dsA"}));
    const std::string seqno = box.Lvm({"vgs", "--noheadings", "-o", "vg_seqno", "dsA"}).out;
    const UINT32 number = static_cast<UINT32>(std::stoul(seqno));
    // b's copy: the backup without a and X, written at a's number.
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    for (const std::string name : {"pv0", "pv1", "logical_volumes"}) {
        const auto [start, end] = Section(text, name);
        ASSERT_NE(start, std::string::npos) << name;
        if (name == "logical_volumes" || text.substr(start, end - start).find(PvId(box, a)) != std::string::npos)
            text.erase(start, end - start);
    }
    text = std::regex_replace(text, std::regex("seqno = [0-9]+"), "seqno = " + std::to_string(number - 1));
    std::ofstream(file, std::ios::trunc) << text;
    LVM_OK(OtherHost(box, b, {"vgcfgrestore", "-f", file, "dsA"}));
    ASSERT_EQ(std::stoul(OtherHost(box, b, {"vgs", "--noheadings", "-o", "vg_seqno", "dsA"}).out), number);

    Start(box, {a, b});
    const std::string groupId = ShownGroupId("dsA");
    ASSERT_FALSE(groupId.empty());
    ExpectRefusedBeforeAnyTool([&] { return TagGroup(groupId, "t", ShownSeq("dsA")); },
                               {"differing copies of its sequence number"});
    _CREATE_LV create = CreateRequest("dsA", "new");
    _LVM_ID made;
    ExpectRefusedBeforeAnyTool([&] { return _106(Shown(create), &made); }, {"differing copies of its sequence number"});
}
