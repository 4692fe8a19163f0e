// A tool acts on the group as lvm2 reads it, from every area of every disk its scan sees. Where
// that is not what the page was served (an older first area written back, a disk the back end reads
// otherwise or not at all), the request is refused before the tool, with the reload line.
// "Outside" is lvm2, or a write of a disk image, after the page's load.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "LvmSandbox.h"
#include "DiskHeads.h"
#include "LvmServicesFixture.h"
#include "OutsideAfterTool.h"
#include "PageRequests.h"

using namespace LvmServicesTest;

// dsA on a, whose label has two metadata areas, with X and K of 2 extents. Outside, X grows to 4
// (both areas written); then a's first MiB goes back to the load's image. lvm2 reads the second
// area: X is 16 MiB. The page's shrink, grow and rename of X (shown at 8 MiB) would act on that.
// In the second row X and K also swap names outside: the page's X is lvm2's K.
TEST_F(LvmServicesIntegration, AnOlderFirstAreaNeverCarriesThePagesToolsOntoTheNewerGroup)
{
    ORBK_REQUIRE_SANDBOX();
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "X and K swapped names outside" : "X grown outside");
        LvmSandbox box;
        const std::string a = TwoAreaGroup(box, {"X", "K"});
        ASSERT_FALSE(a.empty());
        Start(box, {a});
        ASSERT_EQ(ShownBytes("dsA", "X"), 8 * MiB);
        const std::string image = box.Dir() + "/a-head.img";
        ASSERT_TRUE(SaveHead(a, image));

        _MODIFY_LV shrink = ResizeRequest("X", 4 * MiB), grow = ResizeRequest("X", 12 * MiB);
        shrink.ShownVolumeBytes = grow.ShownVolumeBytes = ShownBytes("dsA", "X");
        Shown(shrink);
        Shown(grow);
        _RENAME_LV rename = RenameRequest("X", "W");
        Shown(rename);

        LVM_OK(box.Lvm({"lvextend", "-l4", "dsA/X"}));
        if (swapped) {
            LVM_OK(box.Lvm({"lvrename", "dsA", "X", "T"}));
            LVM_OK(box.Lvm({"lvrename", "dsA", "K", "X"}));
            LVM_OK(box.Lvm({"lvrename", "dsA", "T", "K"}));
        }
        ASSERT_TRUE(WriteHeadBack(image, a));
        const std::string x = LvmVolume(box, "dsA/X"), k = LvmVolume(box, "dsA/K");
        ASSERT_NE((swapped ? k : x).find(std::to_string(16 * MiB)), std::string::npos) << x << k;

        for (const std::function<UINT32()>& request : std::vector<std::function<UINT32()>>{
                 [&] { return _109(&shrink); }, [&] { return _109(&grow); }, [&] { return _113(&rename); }})
            ExpectRefusedAsStale(request, {"changed since the page read it"});
        EXPECT_EQ(LvmVolume(box, "dsA/X"), x);
        EXPECT_EQ(LvmVolume(box, "dsA/K"), k);
    }
}

// dsA on a, which the back end holds; h is a disk lvm2 scans that the back end was not given.
// Outside, dsA takes h and X grows onto it; a's first MiB goes back to the load's image, so the
// disks the back end holds show the page's group. The shrink names h and where to add it.
TEST_F(LvmServicesIntegration, ADiskOnlyLvm2ReadsIsNamedAndTheToolNotRun)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a;
    const std::string h = box.NewLoop(32 * MiB);
    StartWithVolumeX(box, a);
    const std::string image = box.Dir() + "/a-head.img";
    ASSERT_TRUE(SaveHead(a, image));
    _MODIFY_LV shrink = ResizeRequest("X", 4 * MiB);
    shrink.ShownVolumeBytes = ShownBytes("dsA", "X");
    Shown(shrink);

    LVM_OK(box.Lvm({"vgextend", "-y", "dsA", h}));
    LVM_OK(box.Lvm({"lvextend", "-l+2", "dsA/X", h}));
    ASSERT_TRUE(WriteHeadBack(image, a));
    const std::string x = LvmVolume(box, "dsA/X");
    ASSERT_NE(x.find(std::to_string(16 * MiB)), std::string::npos) << x;

    ExpectRefusedAsStale([&] { return _109(&shrink); },
                         {"lvm2 reads it from " + h + " too", "add it under Setting, Attached Devices"});
    EXPECT_EQ(LvmVolume(box, "dsA/X"), x);
}

// Change LV of X with a tag and a shrink: lvchange, then lvreduce. Once the request read back what
// lvchange left, outside: X grows, and the first MiB of a (two areas) goes back to what lvchange
// left there. The back end's reading finds lvchange's group; lvm2 reads X grown.
TEST_F(LvmServicesIntegration, TheLaterToolOfARequestChecksLvm2sReading)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = TwoAreaGroup(box, {"X", "K"});
    ASSERT_FALSE(a.empty());
    Start(box, {a});

    _MODIFY_LV request = ResizeRequest("X", 4 * MiB);
    request.Mask |= MODIFY_LV_ADD_TAGS;
    request.AddTags = Units("pagetag");
    request.ShownVolumeBytes = ShownBytes("dsA", "X");
    Shown(request);
    const std::string image = box.Dir() + "/a-head.img";
    std::string x;
    {
        OutsideBeforeLaterTool outside([&] {
            if (!SaveHead(a, image) || box.Lvm({"lvextend", "-l4", "dsA/X"}).status != 0 || !WriteHeadBack(image, a))
                return false;
            x = LvmVolume(box, "dsA/X");
            return true;
        });
        ClearToolMessage();
        EXPECT_EQ(_109(&request), 87u) << Reason();
        ASSERT_TRUE(outside.Landed());
    }
    EXPECT_NE(x.find(std::to_string(16 * MiB)), std::string::npos) << x;
    EXPECT_NE(Reason().find("lvchange ran; the resize is not run): reload the page."), std::string::npos) << Reason();
    EXPECT_EQ(LvmVolume(box, "dsA/X"), x);
}

// f is a free volume without a metadata area at the page's load; dsA lies on h, a disk lvm2 scans
// that the back end was not given. Outside, dsA takes f: only h's metadata says so, and f itself
// still reads as free. lvm2 reads f in dsA: a tool on it as a free volume would change dsA unchecked.
TEST_F(LvmServicesIntegration, AFreeVolumeLvm2ReadsInAGroupIsNotWrittenAsFree)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string f = box.NewLoop(32 * MiB), h = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", "--metadatacopies", "0", f}));
    LVM_OK(box.Lvm({"pvcreate", "-y", h}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", h}));
    Start(box, {f});
    const std::string fId = PvId(box, f);
    _MODIFY_PV resize;
    resize.HostDiskIndex = DiskIndex(f);
    resize.Mask = MODIFY_PV_RESIZE;
    resize.NewVolumeBytes = 24 * MiB;
    Shown(resize);
    ASSERT_EQ(FIXED_TEXT(resize.ShownVolumeID.Chars), fId);

    LVM_OK(box.Lvm({"vgextend", "-y", "dsA", f}));
    const std::string before = box.Lvm({"pvs", "--noheadings", "--units", "b", "-o", "pv_uuid,vg_name,pv_size", f}).out;
    ASSERT_NE(before.find("dsA"), std::string::npos) << before;

    _MODIFY_PV::_RETURN reply;
    ExpectRefusedAsStale([&] { return _108(&resize, &reply); }, {"in a volume group as lvm2 reads it now"});
    EXPECT_EQ(box.Lvm({"pvs", "--noheadings", "--units", "b", "-o", "pv_uuid,vg_name,pv_size", f}).out, before);
}

// dsA on a and b. What lvm2 says of b that is no change of the group lets the tool run: b's device
// hint names the device lvm2 sees now, and a MISSING flag stands where the page showed b without a
// device. b hidden from lvm2 alone (a filter) is a group the page was not shown.
TEST_F(LvmServicesIntegration, Lvm2sWordsOnAMemberRefuseOnlyWhatThePageDidNotShow)
{
    ORBK_REQUIRE_SANDBOX();
    enum class B { OnAnotherDevice, GoneBeforeTheLoad, HiddenFromLvm2 };
    struct Case {
        const char* name;
        B b;
        bool runs;  // the tag runs; otherwise it is refused before any tool
    };
    const Case cases[] = {
        {"b on another device than at the commit", B::OnAnotherDevice, true},
        {"b gone before the load", B::GoneBeforeTheLoad, true},
        {"b hidden from lvm2 by a filter after the load", B::HiddenFromLvm2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LvmSandbox box;
        const std::string a = box.NewLoop(32 * MiB);
        std::string b = box.NewLoop(32 * MiB);
        LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a, b}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA", a}));
        const std::string bId = PvId(box, b);
        if (c.b == B::OnAnotherDevice) {
            const std::string moved = box.CopyLoop(b);
            box.DetachLoop(b);
            b = moved;
        } else if (c.b == B::GoneBeforeTheLoad) {
            box.DetachLoop(b);
        }
        Start(box, c.b == B::GoneBeforeTheLoad ? std::vector<std::string>{a} : std::vector<std::string>{a, b});
        const std::string groupId = ShownGroupId("dsA");
        ASSERT_FALSE(groupId.empty());
        const _SHOWN_NUMBER shown = ShownSeq("dsA");
        if (c.b == B::HiddenFromLvm2) {
            const std::string conf = box.SystemDir() + "/lvm.conf";
            std::ifstream in(conf);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            in.close();
            const std::string admitted = "\"a|^" + b + "$|\", \"a|^" + b + "p[0-9]+$|\", ";
            for (size_t at; (at = text.find(admitted)) != std::string::npos;)
                text.erase(at, admitted.size());
            std::ofstream(conf, std::ios::trunc) << text;
            ASSERT_NE(box.Lvm({"pvs", b}).status, 0);
        }
        if (c.runs) {
            ClearToolMessage();
            const UINT32 answer = TagGroup(groupId, "pagetag", shown);
            // With b gone, what the group is read as after the tool is not this check's.
            if (c.b != B::GoneBeforeTheLoad) {
                EXPECT_EQ(answer, 0u) << Reason();
            }
        } else {
            ExpectRefusedAsStale([&] { return TagGroup(groupId, "pagetag", shown); },
                                 {"lvm2 finds no device for its physical volume " + bId});
        }
        const std::string tags = box.Lvm({"vgs", "--noheadings", "-o", "vg_tags", "dsA"}).out;
        EXPECT_EQ(tags.find("pagetag") != std::string::npos, c.runs) << tags;
    }
}

// The page shows no dsA, only a free volume a that a backup of dsA names. lvm2 reads a dsA on h,
// a disk the back end was not given: the restore would write a second dsA beside it, or over it.
TEST_F(LvmServicesIntegration, ARestoreOfAGroupThePageDidNotShowNeverMeetsOneLvm2Reads)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), h = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", box.Dir() + "/dsA.vg", "dsA"}));
    LVM_OK(box.Lvm({"vgremove", "-f", "dsA"}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", h}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "Y", "dsA"}));
    Start(box, {a});
    ASSERT_TRUE(ShownGroupId("dsA").empty());
    _BR_VG restore = BackupRequest(box, false);
    Shown(restore);
    const std::string y = LvmVolume(box, "dsA/Y");
    ASSERT_FALSE(y.empty());

    ExpectRefusedAsStale([&] { return _111(&restore); }, {"Volume group dsA is on the disks as lvm2 reads them now"});
    EXPECT_EQ(LvmVolume(box, "dsA/Y"), y);
    EXPECT_EQ(box.Lvm({"pvs", "--noheadings", "-o", "vg_name", a}).out.find("dsA"), std::string::npos);
}
