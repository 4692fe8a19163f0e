// Tools that take a group's or a volume's name act only on the one the page showed: a group or
// volume replaced outside after the model was read (same name, another id), or grown outside, is
// refused before any tool runs, and what took its place stays whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "../Launcher/LauncherTestSupport.h"
#include "LVM/LVMCommands.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"
#include "ToolMessage.h"

using namespace LvmServicesTest;

namespace {

// ExtendVolumeAndRead: the back end read the grown volume again, while the page still shows 8 MiB.
// RecreateGroup: the group removed and made again on its member, with the sequence number the page
// read (only its id differs).
enum class Outside { ReplaceGroup, RecreateGroup, ReplaceVolume, ExtendVolume, ExtendVolumeAndRead };

// A device link "/dev/<group>/<volume>" while the object lives: the back end reads that volume as
// active in the system.
class ActiveLink {
public:
    ActiveLink(const std::string& group, const std::string& volume)
        : m_Folder("/dev/" + group), m_Link(m_Folder + "/" + volume)
    {
        m_Made = std::filesystem::create_directory(m_Folder);
        std::filesystem::create_symlink("../dm-orbk-test", m_Link);
    }
    ~ActiveLink()
    {
        std::error_code ignored;
        std::filesystem::remove(m_Link, ignored);
        if (m_Made)
            std::filesystem::remove(m_Folder, ignored);
    }
    ActiveLink(const ActiveLink&) = delete;
    ActiveLink& operator=(const ActiveLink&) = delete;

private:
    std::string m_Folder, m_Link;
    bool m_Made = false;
};

// The UUID of the physical volume on the device.
// What the tools report of every group and volume, field by field.
std::string Reports(LvmSandbox& box)
{
    LvmSandbox::Result vgs = box.Lvm({"vgs", "--noheadings", "-o", "vg_name,vg_uuid,vg_seqno,vg_tags,pv_count"});
    LvmSandbox::Result lvs = box.Lvm({"lvs", "--noheadings", "--units", "b", "-o", "vg_name,lv_name,lv_uuid,lv_size,lv_tags"});
    return vgs.out + lvs.out;
}

TEST_F(LvmServicesIntegration, ToolsByNameActOnlyOnTheGroupOrVolumeThePageShowed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(64 * MiB), b = box.NewLoop(64 * MiB);
    const std::string saved = box.Dir() + "/idcA.vg", restoreFrom = box.Dir() + "/restore.vg";
    std::string groupId;  // the group the page read

    struct Case {
        const char* name;
        Outside outside;
        std::function<UINT32()> request;
        bool active = false;      // volume data is active in the system as the back end reads it
        bool bothMembers = false;  // the group is made of a and b, else of a alone (b an orphan)
    };
    auto tagGroup = [&](const char* tag) {
        _MODIFY_VG request;
        request.Mask = MODIFY_VG_ADD_TAGS;
        request.AddTags = Units(tag);
        request.VolumeGroupID = Id(groupId);
        return _110(Shown(request));
    };
    // The page showed 8 MiB and asks 16: a grow there.
    const auto growShown8To16 = [&] {
        _MODIFY_LV request = ResizeRequest("data", 16 * MiB, 8 * MiB, "idcA");
        return _109(Shown(request));
    };
    const auto removeGroup = [&] {
        _DELETE_VG request;
        request.VolumeGroup = Id(groupId);
        return _103(Shown(request));
    };
    // Append PV (_104) or Remove PV (_105) of b.
    const auto changeMembers = [&](UINT32 (*service)(_CHANGE_PV*)) {
        _CHANGE_PV request;
        request.VolumeGroup = Id(groupId);
        request.Volumes = {Id(PvId(box, b))};
        return service(Shown(request));
    };
    const Case cases[] = {
        {"Remove VG", Outside::ReplaceGroup, removeGroup},
        {"Remove VG of a group made again with the page's sequence number", Outside::RecreateGroup, removeGroup},
        {"VG tag of a group made again with the page's sequence number", Outside::RecreateGroup,
         [&] { return tagGroup("pagetag"); }},
        {"Rename VG", Outside::ReplaceGroup,
         [&] {
             _RENAME_VG request;
             request.Name = Name("idcA");
             request.NewName = Name("dsR");
             return _112(Shown(request));
         }},
        {"VG tag", Outside::ReplaceGroup, [&] { return tagGroup("pagetag"); }},
        {"Backup", Outside::ReplaceGroup,
         [&] {
             _BR_VG request = BackupRequest(saved, true, "idcA");
             return _111(Shown(request));
         }},
        {"Remove LV", Outside::ReplaceVolume,
         [&] {
             _DELETE_LV request;
             request.VolumeGroup = Name("idcA");
             request.Volume = Name("data");
             return _107(Shown(request));
         }},
        {"Rename LV", Outside::ReplaceVolume,
         [&] {
             _RENAME_LV request = RenameRequest("data", "moved", "idcA");
             return _113(Shown(request));
         }},
        {"LV tag", Outside::ReplaceVolume,
         [&] {
             _MODIFY_LV request = TagVolumeRequest("data", "pagetag", "idcA");
             return _109(Shown(request));
         }},
        // The page showed 8 MiB and asks 16: a grow there, over a volume of 24 MiB now.
        {"grow over an outside extend", Outside::ExtendVolume, growShown8To16},
        // The same where the model read the 24 MiB since (another tab's reload): a shrink to the
        // model, which the page never asked about.
        {"grow over an extend the model read since", Outside::ExtendVolumeAndRead, growShown8To16},
        // A member's tools write the group's metadata.
        {"PV tag on a member", Outside::ReplaceVolume,
         [&] {
             _MODIFY_PV request = TagMemberRequest(DiskIndex(a), "pagetag");
             _MODIFY_PV::_RETURN reply;
             return _108(Shown(request), &reply);
         }},
        // Tools that change a group's members or add a volume to it.
        {"Append PV", Outside::ReplaceVolume, [&] { return changeMembers(_104); }},
        {"Remove PV", Outside::ReplaceVolume, [&] { return changeMembers(_105); }, false, true},
        {"Create LV", Outside::ReplaceVolume,
         [&] {
             _CREATE_LV request;
             request.VolumeGroup = Name("idcA");
             request.Name = Name("fresh");
             request.Bytes = 4 * MiB;
             request.Type = 1;
             request.ActiveVolume = false;
             request.ClearHeader = false;
             _LVM_ID made;
             return _106(Shown(request), &made);
         }},
        // Refused before anything ran: the active volume is not activated again either.
        {"Restore", Outside::ReplaceVolume,
         [&] {
             _BR_VG request = BackupRequest(restoreFrom, false, "idcA");
             return _111(Shown(request));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Group idcA on a, with volume data of 8 MiB for the volume cases, read by a fresh back-end.
        box.Lvm({"vgremove", "-f", "idcA"});
        LVM_OK(box.Lvm({"pvcreate", "-ff", "-y", a, b}));
        if (c.bothMembers)
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "idcA", a, b}));
        else
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "idcA", a}));
        const bool volume = c.outside != Outside::ReplaceGroup && c.outside != Outside::RecreateGroup;
        if (volume)
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "data", "idcA", a}));
        LVM_OK(box.Lvm({"vgcfgbackup", "-f", restoreFrom, "idcA"}));
        std::unique_ptr<ActiveLink> active;
        if (c.active)
            active = std::make_unique<ActiveLink>("idcA", "data");
        Start(box, {a, b});
        groupId = FIXED_TEXT(Group("idcA").Info.ID.Chars);

        switch (c.outside) {
        case Outside::ReplaceGroup:
            LVM_OK(box.Lvm({"vgremove", "-f", "idcA"}));
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "idcA", b}));
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-l2", "-n", "keep", "idcA"}));
            break;
        case Outside::RecreateGroup:
            LVM_OK(box.Lvm({"vgremove", "-f", "idcA"}));
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "idcA", a}));
            ASSERT_EQ(Copy(Group("idcA").Info.SequenceNo), std::stoul(box.Lvm({"vgs", "--noheadings", "-o",
                                                                                 "vg_seqno", "idcA"}).out));
            break;
        case Outside::ReplaceVolume:
            LVM_OK(box.Lvm({"lvremove", "-f", "idcA/data"}));
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "12m", "-n", "data", "idcA", a}));
            break;
        case Outside::ExtendVolume:
        case Outside::ExtendVolumeAndRead:
            LVM_OK(box.Lvm({"lvextend", "-L", "24m", "idcA/data"}));
            break;
        }
        if (c.outside == Outside::ExtendVolumeAndRead) {
            Start(box, {a, b});
            ASSERT_EQ(ShownBytes("idcA", "data"), 24 * MiB);
        }
        const std::string before = Reports(box);

        ClearToolMessage();
        UINT32 answer = 0;
        {
            LauncherTest::Recorder recorder;
            recorder.Forward = true;
            answer = c.request();
            EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
        }
        EXPECT_EQ(answer, 87u);
        EXPECT_EQ(Reports(box), before);
        const std::string reason = LvmTest::Narrow(CString16(ToolMessage().c_str()));
        EXPECT_NE(reason.find("changed since the page read it"), std::string::npos) << reason;
        EXPECT_FALSE(std::filesystem::exists(saved));
        if (c.outside == Outside::ReplaceVolume || c.outside == Outside::ExtendVolume) {
            // The group of the id the page read, in another state: the refusal read it again, and a
            // page loaded now acts on what the disks hold.
            EXPECT_EQ(tagGroup("again"), 0u) << Reason();
            EXPECT_NE(Reports(box).find("again"), std::string::npos) << Reports(box);
        } else if (c.outside != Outside::ExtendVolumeAndRead) {
            // Another group under the name, which no page was shown: the model keeps the group the
            // page read and refuses it for what the disks hold, until the page's reload reads
            // everything again.
            EXPECT_EQ(ShownGroupId("idcA"), groupId) << "the refusal left the model as the page read it";
            LauncherTest::Recorder recorder;
            recorder.Forward = true;
            ClearToolMessage();
            EXPECT_EQ(tagGroup("again"), 87u);
            EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
            EXPECT_NE(Reason().find("changed since the page read it"), std::string::npos) << Reason();
            EXPECT_EQ(Reports(box), before);
        }
        if (c.outside == Outside::ExtendVolume || c.outside == Outside::ExtendVolumeAndRead) {
            LvmSandbox::Result size = box.Lvm({"lvs", "--noheadings", "--units", "b", "--nosuffix", "-o", "lv_size",
                                               "idcA/data"});
            EXPECT_EQ(std::stoull(size.out), 24 * MiB);
        }
    }
}

}  // namespace
