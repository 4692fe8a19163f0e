// A tool takes exactly what the page showed and named, against real lvm2 on loop devices: a
// restore writes nothing once the group changes around its deactivation, a removal takes no volume
// its question did not name (a snapshot, a cache), a rename given the group's id never renames
// another group, and a tool that did what was asked answers so.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "../Launcher/LauncherTestSupport.h"
#include "LVM/LVMCommands.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

std::string ToolText() { return LvmTest::Narrow(CString16(ToolMessage().c_str())); }

std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \n");
    const size_t last = text.find_last_not_of(" \n");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::map<UINT64, _PART_INFO> RecordsByStart(UINT16 disk)
{
    _ENUM_PART request;
    request.HostDiskIndex = disk;
    _ENUM_PART::_RETURN reply;
    PrepareReply(request, reply, 16);
    EXPECT_EQ(_2(&request, &reply), 0u);
    std::map<UINT64, _PART_INFO> records;
    for (UINT16 i = 0; i < reply.CountOfEntry; ++i)
        records[Copy(reply.Entries[i].StartSector)] = reply.Entries[i];
    return records;
}

// Create PV on a GPT whose two entries changed places (and the kernel was told) after the page read
// it: the volume lands on the partition the page showed at that start, and the answer says so.
TEST_F(LvmServicesIntegration, CreatePVOverEntriesThatChangedPlacesAnswersWhatItDid)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string disk = box.NewLoop(64 * MiB);
    LVM_OK(box.Run({"sgdisk", "-o", "-n", "1:2048:+16M", "-t", "1:8E00", "-n", "2:0:+16M", "-t", "2:8E00", disk}));
    box.AddPartitions(disk);
    Start(box, {disk});
    const UINT16 index = DiskIndex(disk);
    std::map<UINT64, _PART_INFO> shown = RecordsByStart(index);
    ASSERT_EQ(shown.size(), 2u);
    const UINT64 second = std::prev(shown.end())->first;
    const _SHOWN_PLACE place = ServiceCalls::ShownPlace(index, false, Copy(shown[second].Index));

    LVM_OK(box.Run({"sgdisk", "--transpose=1:2", disk}));
    LVM_OK(box.Run({"partx", "-d", disk}));
    box.AddPartitions(disk);

    _CREATE_PV request = PvRequest(index, Copy(shown[second].Index), 1);
    request.ShownPlace = place;
    _LVM_ID out;
    EXPECT_EQ(_100(&request, &out), 0u) << ToolText();
    // p1 holds the second range now.
    LvmSandbox::Result pvs = box.Lvm({"pvs", "--noheadings", "-o", "pv_name,pv_uuid"});
    EXPECT_EQ(Trimmed(pvs.out), disk + "p1 " + FIXED_TEXT(out.Chars)) << pvs.out;
    // The page names each partition by the device a tool gets there now.
    EXPECT_EQ(FIXED_TEXT(RecordsByStart(index)[second].DeviceName), disk + "p1");
}

// Group dsA on the device with 1-extent volumes data, s1, s2 and keep, the named ones made
// snapshots of data (lvm2 here cannot make them: the metadata is written with vgcfgrestore).
void GroupWithSnapshots(LvmSandbox& box, const std::string& device, const std::vector<std::string>& snapshots)
{
    box.Lvm({"vgremove", "-f", "dsA"});
    LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", device}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", device}));
    for (const char* name : {"data", "s1", "s2", "keep"})
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", name, "dsA"}));
    const std::string file = box.Dir() + "/snapshots.vg";
    std::string records;
    for (size_t i = 0; i < snapshots.size(); ++i) {
        records += "snapshot" + std::to_string(i) + " {\nid = \"SnSnSn-0000-0000-0000-0000-0000-00000" +
                   std::to_string(i) + "\"\nstatus = [\"READ\", \"WRITE\"]\nflags = []\nsegment_count = 1\n"
                   "segment1 {\nstart_extent = 0\nextent_count = 1\ntype = \"snapshot\"\nchunk_size = 8\n"
                   "origin = \"data\"\ncow_store = \"" + snapshots[i] + "\"\n}\n}\n";
    }
    AddVolumeRecords(box, file, records);
}

std::string VolumeNames(LvmSandbox& box)
{
    std::string names;
    for (const Record& lv : Report(box.Lvm({"lvs", "-a", "--reportformat", "json", "-o", "lv_name", "dsA"}).out))
        names += (names.empty() ? "" : " ") + lv.at("lv_name");
    return names;
}

// Delete LV as a page sends it, that showed the group at sequence number shown (and the volume
// under the id it has now: nothing here makes a volume under an old name).
UINT32 RemoveVolume(const std::string& name, const _SHOWN_NUMBER& shown)
{
    _DELETE_LV request;
    request.VolumeGroup = Name("dsA");
    request.Volume = Name(name);
    LvmServicesIntegration::Shown(request);
    request.ShownSequenceNo = shown;
    return _107(&request);
}

// An origin is removed only once none of its snapshots is left, one snapshot as many: the tool's
// -f would take them unasked. Removed one by one, snapshots first (as the page sends them after
// naming them all), each takes just itself.
TEST_F(LvmServicesIntegration, AnOriginIsRemovedOnlyAfterItsSnapshots)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(64 * MiB);
    struct Case {
        const char* name;
        std::vector<std::string> snapshots;
        const char* named;   // in the refusal
        const char* left;    // after the snapshots and the origin went
    };
    const Case cases[] = {
        {"one snapshot", {"s1"}, "dsA/s1", "keep s2"},
        {"two snapshots", {"s1", "s2"}, "dsA/s1, dsA/s2", "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupWithSnapshots(box, a, c.snapshots);
        Start(box, {a});
        // Every request below comes from this one page load.
        const _SHOWN_NUMBER shown = ShownSeq("dsA");
        const std::string before = VolumeNames(box);
        {
            LauncherTest::Recorder recorder;
            recorder.Forward = true;
            ClearToolMessage();
            EXPECT_EQ(RemoveVolume("data", shown), 87u);
            EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
        }
        EXPECT_NE(ToolText().find("Logical volume dsA/data is not removed alone: " + std::string(c.named) + " would"),
                  std::string::npos)
            << ToolText();
        EXPECT_EQ(VolumeNames(box), before);

        for (const std::string& snapshot : c.snapshots)
            EXPECT_EQ(RemoveVolume(snapshot, shown), 0u) << snapshot << ": " << ToolText();
        EXPECT_EQ(RemoveVolume("data", shown), 0u) << ToolText();
        EXPECT_EQ(VolumeNames(box), c.left);
    }
}

// lvremove -f of a cached volume would take its cache pool too: it is refused while the cache is
// attached, naming it. Removed first (lvm2 detaches it, the volume stays), the cache pool takes
// just its hidden parts; then the volume goes alone.
TEST_F(LvmServicesIntegration, ACachedVolumeIsRemovedOnlyAfterItsCache)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(64 * MiB);
    GroupWithCache(box, a);
    Start(box, {a});
    const std::string before = VolumeNames(box);
    ASSERT_EQ(before, "[cpool] [cpool_cdata] [cpool_cmeta] keep lv [lv_corig]");
    // One page load sends them all.
    const _SHOWN_NUMBER shown = ShownSeq("dsA");
    {
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        ClearToolMessage();
        EXPECT_EQ(RemoveVolume("lv", shown), 87u);
        EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
    }
    EXPECT_NE(ToolText().find("Logical volume dsA/lv is not removed alone: dsA/cpool would"), std::string::npos)
        << ToolText();
    EXPECT_EQ(VolumeNames(box), before);

    ClearToolMessage();
    EXPECT_EQ(RemoveVolume("cpool", shown), 0u) << ToolText();
    EXPECT_EQ(ToolText(), "");  // our own change: the rest of the queue still runs
    EXPECT_EQ(VolumeNames(box), "keep lv");
    EXPECT_EQ(RemoveVolume("lv", shown), 0u) << ToolText();
    EXPECT_EQ(VolumeNames(box), "keep");
}

// Restore deactivates the group first, by a selection of what the page showed; another program's
// volume made just before that deactivation (it then matches nothing) or just after it (the group
// then differs before the metadata is written) is never overwritten.
TEST_F(LvmServicesIntegration, ARestoreWritesNothingOnceTheGroupChangesAroundItsDeactivation)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(64 * MiB);
    const std::string saved = box.Dir() + "/dsA.vg";
    struct Case {
        const char* name;
        bool before;  // the outside volume lands before the deactivation, else right after it
        const char* reason;
    };
    const Case cases[] = {
        {"made before the deactivation", true, "its deactivation found no group of id"},
        {"made after the deactivation", false, "changed since the page read it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.Lvm({"vgremove", "-f", "dsA"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "data", "dsA"}));
        LVM_OK(box.Lvm({"vgcfgbackup", "-f", saved, "dsA"}));
        Start(box, {a});

        // vgchange as lvm2's lock orders it against another program's lvcreate, once.
        LauncherTest::StandInTools tools;
        const std::string outside = "[ -e '" + tools.Folder() + "/ran' ] || { touch '" + tools.Folder() +
                                    "/ran'; lvm lvcreate -an -Zn -y -l1 -n o dsA >/dev/null 2>&1; }\n";
        tools.Add("vgchange", c.before ? outside + "exec lvm vgchange \"$@\"\n"
                                       : "lvm vgchange \"$@\"; s=$?\n" + outside + "exit $s\n");
        _BR_VG request = BackupRequest(saved, false);
        ClearToolMessage();
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        EXPECT_EQ(_111(Shown(request)), 87u);
        ASSERT_EQ(recorder.Tools().size(), 1u);
        EXPECT_EQ(recorder.Tools()[0].rfind("vgchange 'dsA' -an --select", 0), 0u) << recorder.Tools()[0];
        EXPECT_NE(ToolText().find(c.reason), std::string::npos) << ToolText();
        EXPECT_EQ(VolumeNames(box), "data o");
    }
}

// vgrename is given the group's id, and lvm2 takes a text as a group's name first: where another
// group is named exactly as that id, the rename is refused and neither group changes.
TEST_F(LvmServicesIntegration, RenameVGNeverRenamesAGroupNamedAsItsId)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
    LVM_OK(box.Lvm({"vgcreate", "dsA", a}));
    const std::string id = Trimmed(box.Lvm({"vgs", "--noheadings", "-o", "vg_uuid", "dsA"}).out);
    LVM_OK(box.Lvm({"vgcreate", id, b}));
    Start(box, {a, b});
    const std::string before = box.Lvm({"vgs", "--noheadings", "-o", "vg_name,vg_uuid,vg_seqno"}).out;

    _RENAME_VG request;
    request.Name = Name("dsA");
    request.NewName = Name("dsR");
    ClearToolMessage();
    {
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        EXPECT_EQ(_112(Shown(request)), 87u);
        for (const std::string& tool : recorder.Tools())
            EXPECT_EQ(tool.rfind("vgrename", 0), std::string::npos) << tool;
    }
    EXPECT_NE(ToolText().find("named exactly as its id " + id), std::string::npos) << ToolText();
    EXPECT_EQ(box.Lvm({"vgs", "--noheadings", "-o", "vg_name,vg_uuid,vg_seqno"}).out, before);
}

}  // namespace
