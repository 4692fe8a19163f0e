// A group is the one its page was served by content, not by its sequence number alone: lvm2 writes a
// restored group at the file's number plus one, so undoing a change outside (restoring the archive
// saved just before it) puts the group back at exactly the number the change produced, with other
// content. A page that loaded in between must never act on what came back.
#include <gtest/gtest.h>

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

// What lvm2 reports of a volume: its id, size and extents, empty when there is none.
std::string Report(LvmSandbox& box, const std::string& path)
{
    LvmSandbox::Result result =
        box.Lvm({"lvs", "--noheadings", "--units", "b", "-o", "lv_uuid,lv_size,seg_pe_ranges", path});
    return result.status == 0 ? result.out : std::string();
}

UINT32 SequenceNo(LvmSandbox& box)
{
    return static_cast<UINT32>(std::stoul(box.Lvm({"vgs", "--noheadings", "-o", "vg_seqno", "dsA"}).out));
}

// The request is refused with the reload line, and no tool runs.
void ExpectRefused(const std::function<UINT32()>& request) { ExpectRefusedBeforeAnyTool(request, {"reload the page"}); }

}  // namespace

// Remove VG of a group its page showed empty, and a restore from a page that showed fewer volumes:
// between the load and the request, another administrator restores the archive saved before Y was
// removed, and Y comes back at the very number the page shows.
TEST_F(LvmServicesIntegration, AnUndoOutsideThatLandsOnThePagesNumberIsRefused)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    const std::string archive = box.Dir() + "/before-removal.vg";
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "Remove VG");
        box.Lvm({"vgremove", "-f", "dsA"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        if (restore)
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "Y", "dsA"}));
        LVM_OK(box.Lvm({"vgcfgbackup", "-f", archive, "dsA"}));
        LVM_OK(box.Lvm({"lvremove", "-f", "dsA/Y"}));
        const UINT32 number = SequenceNo(box);
        Start(box, {a});

        // The page's request, as its load showed the group.
        std::function<UINT32()> request;
        _DELETE_VG removeGroup;
        _BR_VG restoreGroup = BackupRequest(box, false);
        if (restore) {
            _BR_VG backup = BackupRequest(box, true);
            ASSERT_EQ(_111(Shown(backup)), 0u) << Reason();
            Shown(restoreGroup);
            request = [&] { return _111(&restoreGroup); };
        } else {
            removeGroup.VolumeGroup = Id(FIXED_TEXT(Group("dsA").Info.ID.Chars));
            Shown(removeGroup);
            request = [&] { return _103(&removeGroup); };
        }

        LVM_OK(box.Lvm({"vgcfgrestore", "-f", archive, "dsA"}));
        ASSERT_EQ(SequenceNo(box), number);
        const std::string y = Report(box, "dsA/Y");
        ASSERT_FALSE(y.empty());

        ExpectRefused(request);
        EXPECT_EQ(Report(box, "dsA/Y"), y);
        // Sent again, after the refusal read the group again, it is still refused; and so is the same
        // request from a page loaded after the undo: both name the one number, which now stands for
        // two states.
        ExpectRefused(request);
        EXPECT_FALSE(ShownVolumeId("dsA", "Y").empty()) << "the model follows the disks";
        Start(box, {a});
        ASSERT_FALSE(ShownVolumeId("dsA", "Y").empty());
        ExpectRefused(request);
        EXPECT_EQ(Report(box, "dsA/Y"), y);
    }
}

// The page data rebuilt across 16 bits: X is replaced outside (same name and size, another id and
// place) and the group written at the page's number plus 65536, which a page names alike. Another
// page's load shows that. The older page's restore would remove the new X.
TEST_F(LvmServicesIntegration, APageNumberThatStandsForTwoServedStatesNamesNeither)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(64 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA", a + ":0-1"}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "keep", "dsA", a + ":2-3"}));
    Start(box, {a});
    const UINT32 number = SequenceNo(box);

    // Page A backs the group up and keeps its restore.
    _BR_VG backup = BackupRequest(box, true);
    ASSERT_EQ(_111(Shown(backup)), 0u) << Reason();
    _BR_VG restore = BackupRequest(box, false);
    Shown(restore);

    LVM_OK(box.Lvm({"lvremove", "-f", "dsA/X"}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA", a + ":10-11"}));
    ASSERT_TRUE(RewriteGroup(box, number + 65536));
    ASSERT_EQ(SequenceNo(box), number + 65536);
    const std::string x = Report(box, "dsA/X");

    // Page B's load rebuilds the page data as the server does.
    Start(box, {a});
    ASSERT_EQ(Copy(Group("dsA").Info.SequenceNo), number & 0xFFFF);

    ExpectRefused([&] { return _111(&restore); });
    EXPECT_EQ(Report(box, "dsA/X"), x);
    EXPECT_FALSE(Report(box, "dsA/keep").empty());
}
