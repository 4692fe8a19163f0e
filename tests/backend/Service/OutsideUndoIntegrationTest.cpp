// A group is the one its page was served by content, not by its sequence number alone: lvm2 writes a
// restored group at the file's number plus one, so undoing a change outside (restoring the archive
// saved just before it) puts the group back at exactly the number the change produced, with other
// content. A page that loaded in between must never act on what came back.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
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

// Group dsA made again on a (with X where withX) and Y, its archive saved, then Y removed: the group's
// number now, which restoring the archive writes again.
UINT32 GroupWithYRemoved(LvmSandbox& box, const std::string& a, const std::string& archive, bool withX)
{
    box.Lvm({"vgremove", "-f", "dsA"});
    EXPECT_EQ(box.Lvm({"pvcreate", "-ff", "-y", a}).status, 0);
    EXPECT_EQ(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}).status, 0);
    if (withX) {
        EXPECT_EQ(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}).status, 0);
    }
    EXPECT_EQ(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "Y", "dsA"}).status, 0);
    EXPECT_EQ(box.Lvm({"vgcfgbackup", "-f", archive, "dsA"}).status, 0);
    EXPECT_EQ(box.Lvm({"lvremove", "-f", "dsA/Y"}).status, 0);
    return SequenceNo(box);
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
        const UINT32 number = GroupWithYRemoved(box, a, archive, restore);
        ASSERT_FALSE(HasFailure());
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

// Page A loaded and backed the group up; then the server restarted, another administrator restored
// the archive saved before Y was removed (Y is back at the very number page A showed), and page B
// loaded. The new server remembers nothing of page A: its restore names the volumes it showed, and
// Y is not among them. Page B was shown Y; its restore of the same file runs.
TEST_F(LvmServicesIntegration, ARestoreFromAPageLoadedBeforeARestartNamesTheVolumesItShowed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    const std::string archive = box.Dir() + "/before-removal.vg";
    for (const bool withX : {true, false}) {
        SCOPED_TRACE(withX ? "page A was shown X" : "page A was shown the group empty");
        const UINT32 number = GroupWithYRemoved(box, a, archive, withX);
        ASSERT_FALSE(HasFailure());

        // Page A's restore, as that server's page sent it: the number, then the volumes' ids.
        std::istringstream sent(BeforeARestart([&] {
            Start(box, {a});
            _BR_VG backup = BackupRequest(box, true);
            EXPECT_EQ(_111(Shown(backup)), 0u) << Reason();
            _BR_VG restore = BackupRequest(box, false);
            Shown(restore);
            std::string text = std::to_string(restore.ShownSequenceNo.Value);
            for (const _SHOWN_VOLUME& volume : restore.ShownVolumes.Volumes)
                text += " " + FIXED_TEXT(volume.ID.Chars) + " " + std::to_string(volume.Bytes);
            return text;
        }));
        _BR_VG pageA = BackupRequest(box, false);
        UINT32 shown = 0;
        ASSERT_TRUE(sent >> shown);
        pageA.ShownSequenceNo = shown;
        pageA.ShownVolumes.Named = true;
        std::string id;
        for (UINT64 bytes = 0; sent >> id >> bytes;)
            pageA.ShownVolumes.Volumes.push_back({Id(id), bytes});
        ASSERT_EQ(pageA.ShownVolumes.Volumes.size(), withX ? 1u : 0u);

        LVM_OK(box.Lvm({"vgcfgrestore", "-f", archive, "dsA"}));
        ASSERT_EQ(SequenceNo(box), number);
        const std::string y = Report(box, "dsA/Y");
        ASSERT_FALSE(y.empty());

        Start(box, {a});
        _BR_VG pageB = BackupRequest(box, false);
        Shown(pageB);
        ASSERT_EQ(pageB.ShownSequenceNo.Value, shown);
        ExpectRefusedBeforeAnyTool([&] { return _111(&pageA); }, {"holds logical volume Y now", "reload the page"});
        EXPECT_EQ(Report(box, "dsA/Y"), y);
        // A text without the list names none.
        _BR_VG unnamed = pageB;
        unnamed.ShownVolumes = {};
        ExpectRefusedBeforeAnyTool([&] { return _111(&unnamed); },
                                   {"does not name the volumes the page showed", "reload the page"});
        EXPECT_EQ(Report(box, "dsA/Y"), y);

        ClearToolMessage();
        EXPECT_EQ(_111(&pageB), 0u) << Reason();
        EXPECT_TRUE(Report(box, "dsA/Y").empty());
        EXPECT_EQ(Report(box, "dsA/X").empty(), !withX);
    }
}
