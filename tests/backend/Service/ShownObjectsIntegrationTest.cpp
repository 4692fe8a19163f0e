// A request acts on the objects its page showed, by identity, whoever changed the group since:
// another page of the same server (its changes are our own tools' too), or another administrator.
// Each page sends what its own load showed: the group's number, and the volume's id with its name.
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

// What lvm2 reports of a volume: its id and size, empty when there is none.
std::string Report(LvmSandbox& box, const std::string& path)
{
    LvmSandbox::Result result = box.Lvm({"lvs", "--noheadings", "--units", "b", "-o", "lv_uuid,lv_size", path});
    return result.status == 0 ? result.out : std::string();
}

_DELETE_LV RemoveRequest(const std::string& volume)
{
    _DELETE_LV request;
    request.VolumeGroup = Name("dsA");
    request.Volume = Name(volume);
    return request;
}

_MODIFY_LV ResizeRequest(const std::string& volume, UINT64 bytes)
{
    _MODIFY_LV request;
    request.Mask = MODIFY_LV_RESIZE;
    request.NewVolumeBytes = bytes;
    request.VolumeGroup = Name("dsA");
    request.Volume = Name(volume);
    return request;
}

_RENAME_LV RenameRequest(const std::string& volume, const std::string& to)
{
    _RENAME_LV request;
    request.VolumeGroupName = Name("dsA");
    request.VolumeName = Name(volume);
    request.NewVolumeName = Name(to);
    return request;
}

_BR_VG BackupRequest(LvmSandbox& box, bool backup)
{
    _BR_VG request;
    request.Backup = backup ? 1 : 0;
    request.VolumeGroup = Name("dsA");
    RecordTextSet(request.Path, 256, Wide(box.Dir() + "/dsA.vg"));
    return request;
}

// Every request of page A, as its load showed the group: sent after page B changed it, each is
// refused before any tool, and the volumes B left stand as they were.
void ExpectRefusedBeforeAnyTool(LvmSandbox& box, const std::vector<std::function<UINT32()>>& requests,
                                const std::vector<std::string>& whole)
{
    std::vector<std::string> before;
    for (const std::string& path : whole)
        before.push_back(Report(box, path));
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        ClearToolMessage();
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        EXPECT_EQ(requests[i](), 87u) << Reason();
        EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
        EXPECT_NE(Reason().find("reload the page"), std::string::npos) << Reason();
    }
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_FALSE(before[i].empty()) << whole[i];
        EXPECT_EQ(Report(box, whole[i]), before[i]) << whole[i];
    }
}

TEST_F(LvmServicesIntegration, AnOlderPageNeverActsOnAVolumeAnotherPageMadeUnderItsName)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(64 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));

    // B removes X and makes a new X of the size A showed, or B swaps the names of X and Y.
    for (bool swap : {false, true}) {
        SCOPED_TRACE(swap ? "names swapped" : "X made again");
        box.Lvm({"vgremove", "-f", "dsA"});
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l3", "-n", swap ? "Y" : "keep", "dsA"}));
        Start(box, {a});

        // Page A's requests, as its load showed X (8 MiB).
        _DELETE_LV removeX = RemoveRequest("X");
        _MODIFY_LV shrinkX = ResizeRequest("X", 4 * MiB);
        shrinkX.ShownVolumeBytes = 8 * MiB;
        _RENAME_LV renameX = RenameRequest("X", "W");
        Shown(removeX);
        Shown(shrinkX);
        Shown(renameX);

        if (swap) {
            _RENAME_LV first = RenameRequest("X", "T");
            ASSERT_EQ(_113(Shown(first)), 0u) << Reason();
            _RENAME_LV second = RenameRequest("Y", "X");
            ASSERT_EQ(_113(Shown(second)), 0u) << Reason();
        } else {
            _DELETE_LV remove = RemoveRequest("X");
            ASSERT_EQ(_107(Shown(remove)), 0u) << Reason();
            _CREATE_LV create;
            create.VolumeGroup = Name("dsA");
            create.Name = Name("X");
            create.Bytes = 8 * MiB;
            create.Type = LV_TYPE_SIMPLE;
            _LVM_ID made;
            ASSERT_EQ(_106(Shown(create), &made), 0u) << Reason();
        }
        ExpectRefusedBeforeAnyTool(box, {[&] { return _107(&removeX); }, [&] { return _109(&shrinkX); },
                                         [&] { return _113(&renameX); }},
                                   swap ? std::vector<std::string>{"dsA/X", "dsA/T"} : std::vector<std::string>{"dsA/X"});
    }
}

// Page A backed the group up from its load; page B made a volume since. A's restore would take
// that volume with it, which A's question never named.
TEST_F(LvmServicesIntegration, ARestoreFromAnOlderPageNeverTakesAVolumeItDidNotShow)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
    Start(box, {a});

    _BR_VG backup = BackupRequest(box, true);
    ASSERT_EQ(_111(Shown(backup)), 0u) << Reason();
    _BR_VG restore = BackupRequest(box, false);
    Shown(restore);

    _CREATE_LV create;
    create.VolumeGroup = Name("dsA");
    create.Name = Name("Y");
    create.Bytes = 8 * MiB;
    create.Type = LV_TYPE_SIMPLE;
    _LVM_ID made;
    ASSERT_EQ(_106(Shown(create), &made), 0u) << Reason();

    ExpectRefusedBeforeAnyTool(box, {[&] { return _111(&restore); }}, {"dsA/X", "dsA/Y"});
    EXPECT_NE(Reason().find("logical volume Y"), std::string::npos) << Reason();

    // A page loaded now showed Y: its restore runs, and takes Y as its question said.
    ClearToolMessage();
    EXPECT_EQ(_111(Shown(restore)), 0u) << Reason();
    EXPECT_TRUE(Report(box, "dsA/Y").empty());
    EXPECT_FALSE(Report(box, "dsA/X").empty());
}

// A page's own queue, all from one load: a rename, then a change of the volume under its new name
// (the queue carries the id through its own rename). Every step runs.
TEST_F(LvmServicesIntegration, APagesOwnQueueActsOnAVolumeItRenamed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
    Start(box, {a});

    _RENAME_LV rename = RenameRequest("X", "W");
    Shown(rename);
    _MODIFY_LV grow = ResizeRequest("W", 12 * MiB);
    grow.ShownVolumeBytes = 8 * MiB;
    grow.ShownSequenceNo = rename.ShownSequenceNo;
    grow.ShownVolumeID = rename.ShownVolumeID;
    _RENAME_LV back = RenameRequest("W", "V");
    back.ShownSequenceNo = rename.ShownSequenceNo;
    back.ShownVolumeID = rename.ShownVolumeID;
    _DELETE_LV remove = RemoveRequest("V");
    remove.ShownSequenceNo = rename.ShownSequenceNo;
    remove.ShownVolumeID = rename.ShownVolumeID;

    EXPECT_EQ(_113(&rename), 0u) << Reason();
    EXPECT_EQ(_109(&grow), 0u) << Reason();
    EXPECT_EQ(Report(box, "dsA/W").find("12582912") != std::string::npos, true) << Report(box, "dsA/W");
    EXPECT_EQ(_113(&back), 0u) << Reason();
    EXPECT_EQ(_107(&remove), 0u) << Reason();
    EXPECT_TRUE(Report(box, "dsA/V").empty());
}

// The page removed its group, then another administrator restored the same backup and made a
// volume on it. The page's restore (not reloaded: the model holds no such group) would write over
// that group: it is refused while a member it showed free holds a group now.
TEST_F(LvmServicesIntegration, ARestoreNeverWritesOverAGroupTheDisksHoldAgain)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "X", "dsA"}));
    Start(box, {a});
    const std::string groupId = FIXED_TEXT(Group("dsA").Info.ID.Chars);

    _BR_VG backup = BackupRequest(box, true);
    ASSERT_EQ(_111(Shown(backup)), 0u) << Reason();
    _DELETE_LV remove = RemoveRequest("X");
    ASSERT_EQ(_107(Shown(remove)), 0u) << Reason();
    _DELETE_VG removeGroup;
    removeGroup.VolumeGroup = Id(groupId);
    ASSERT_EQ(_103(Shown(removeGroup)), 0u) << Reason();
    _BR_VG restore = BackupRequest(box, false);
    Shown(restore);

    LVM_OK(box.Lvm({"vgcfgrestore", "-f", box.Dir() + "/dsA.vg", "dsA"}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l3", "-n", "Z", "dsA"}));
    const std::string z = Report(box, "dsA/Z");
    ASSERT_FALSE(z.empty());

    ClearToolMessage();
    {
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        EXPECT_EQ(_111(&restore), 87u) << Reason();
        for (const std::string& tool : recorder.Tools())
            EXPECT_NE(tool.rfind("vgcfgrestore", 0), 0u) << tool;
    }
    EXPECT_NE(Reason().find("reload the page"), std::string::npos) << Reason();
    EXPECT_EQ(Report(box, "dsA/Z"), z);
}

}  // namespace
