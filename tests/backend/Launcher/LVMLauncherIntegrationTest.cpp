// The launcher against real lvm2 on loop devices: every tool's success word, a failure of each
// giving 87, and vgreduce of a physical volume in use failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../Service/OutsideAfterTool.h"
#include "HeadFaultFile.h"
#include "LVM/LVMBackupFile.h"
#include "LauncherTestSupport.h"
#include "LvmSandbox.h"
#include "ToolMessage.h"

using namespace LauncherTest;
using namespace LVM_META;

namespace {

// Asks lvm2 for the label id of one device and trims the blanks and newlines pvs pads it with. A
// device with no label, or a failed pvs, gives output with nothing else in it, and that trims to
// an empty string.
std::string Uuid(LvmSandbox& box, const std::string& device)
{
    LvmSandbox::Result r = box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", device});
    std::string text = r.out;
    // When the text is all blanks, find_first_not_of gives npos and erase(0, npos) empties the
    // string.
    text.erase(0, text.find_first_not_of(" \n"));
    // On an empty string find_last_not_of gives npos, and npos + 1 wraps to 0, so erase(0) leaves
    // it empty instead of throwing.
    text.erase(text.find_last_not_of(" \n") + 1);
    return text;
}

// The model group takes the id and sequence number lvm2 reports for it now, and each of its
// volumes that lvm2 knows by name its id and size: the launcher's lines select by them.
void Follow(LvmSandbox& box, Group& group)
{
    const std::string name = Narrow(group.Config.VolumeGroup.Name);
    std::istringstream vg(box.Lvm({"vgs", "--noheadings", "-o", "vg_uuid,vg_seqno", name}).out);
    std::string id;
    unsigned sequence = 0;
    // A group lvm2 no longer knows prints nothing. The read then fails and the model keeps its old
    // id and sequence number.
    if (vg >> id >> sequence) {
        group.Config.VolumeGroup.IDText = Wide(id);
        group.Config.VolumeGroup.SequenceNo = static_cast<UINT32>(sequence);
    }
    std::istringstream lvs(box.Lvm({"lvs", "--noheadings", "-o", "lv_name,lv_uuid,seg_size_pe", name}).out);
    std::string lv;
    UINT64 extents = 0;
    // Rows of name, id and extent count are read until the output runs out or a field does not
    // parse.
    while (lvs >> lv >> id >> extents) {
        for (_LVM_LOGICAL_VOLUME* volume : group.Config.VolumeGroup.LogicalVolumes) {
            // A model volume is updated only when a row carries its name. One that lvm2 has no row
            // for keeps whatever id and count it had.
            if (Narrow(volume->Name) == lv) {
                volume->IDText = Wide(id);
                volume->ExtentCount = extents;
            }
        }
    }
}

TEST(LVMLauncherIntegration, EveryToolSucceedsAndFails)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    box.ExportEnvironment();
    // Runs at both ends of the test. The launcher objects live in the block between the two calls
    // and are destroyed before the second one.
    ServiceDeleteObjectTree();
    const UINT64 MiB = 1ull << 20;
    std::vector<std::string> loops;
    // Three 32 MiB loop devices. The launcher labels loop 0, and lvm2 labels loops 1 and 2
    // directly.
    for (int i = 0; i < 3; ++i)
        loops.push_back(box.NewLoop(32 * MiB));
    {
        FakeDisks disks;
        std::vector<int> index;
        for (const auto& loop : loops)
            index.push_back(disks.Add(loop, 32 * MiB / 512));
        CLVMLauncherShell launcher;
        UnreadGroupsPass unread;

        _CMD_CREATE_PV pv;
        pv.MetaDataAreaBytes = MiB;
        pv.VolumeBytes = 32 * MiB;
        pv.HostDiskIndex = static_cast<UINT16>(index[0]);
        pv.MetaDataCopies = 1;
        pv.LabelSector = 1;
        pv.LVMMajorVer = 2;
        pv.LVMMedVer = 3;
        pv.DiskDevice = 1;
        const char16_t* id = u"Orbisk-0000-1111-2222-3333-4444-555555";
        pv.ID = id;
        EXPECT_EQ(launcher.CreatePhysicalVolume(&pv), 0u);
        // lvm2 reports the very id the request carried, so the launcher passed it on to pvcreate.
        EXPECT_EQ(Uuid(box, loops[0]), "Orbisk-0000-1111-2222-3333-4444-555555");
        ASSERT_EQ(box.Lvm({"pvcreate", "-y", loops[1], loops[2]}).status, 0);

        Group group("vgl");
        // The members' ids are read back from lvm2, so the model matches the labels on the loops.
        _LVM_PHYSICAL_VOLUME* p0 = group.AddMember(index[0], Uuid(box, loops[0]), -1, 7);
        _LVM_PHYSICAL_VOLUME* p1 = group.AddMember(index[1], Uuid(box, loops[1]), -1, 7);
        _LVM_PHYSICAL_VOLUME* p2 = group.AddMember(index[2], Uuid(box, loops[2]), -1, 7);
        std::vector<_LVM_PHYSICAL_VOLUME*> all = {p0, p1, p2};
        _CMD_CREATE_VG create;
        create.Name = u"vgl";
        create.MetaDataCopies = 1;
        create.Tags = {Wide("born")};
        // Only loops 0 and 1 form the group. All three are offered, and the launcher picks by
        // these ids, which leaves loop 2 free for the extend below.
        create.HostPhysicalVolumes = {p0->IDText, p1->IDText};
        EXPECT_EQ(launcher.CreateVolumeGroup(&create, all.data(), 3), 0u);
        // The same request again fails, because a group named vgl now exists.
        EXPECT_EQ(launcher.CreateVolumeGroup(&create, all.data(), 3), 87u) << "the name is taken";
        // Loop 0 now belongs to vgl, so it may neither be labelled again nor lose its label.
        EXPECT_EQ(launcher.CreatePhysicalVolume(&pv), 87u) << "a member of a group";
        _CMD_DESTROY_PV destroy;
        destroy.HostDiskIndex = static_cast<UINT16>(index[0]);
        destroy.DiskDevice = 1;
        EXPECT_EQ(launcher.DestroyPhysicalVolume(&destroy), 87u) << "a member of a group";

        _CMD_CREATE_LV lv;
        lv.Configuration = &group.Config;
        lv.Name = u"lv";
        lv.Bytes = 8 * MiB;
        lv.Type = LV_TYPE_SIMPLE;
        // Start 0 and count 2 on p0 become the range device:0-1 on the lvcreate line, as the shell
        // test shows, so lv lies on loop 0 only.
        lv.PhysicalVolumes = {{p0, 0, 2}};
        EXPECT_EQ(launcher.CreateLogicalVolume(&lv), 0u);
        EXPECT_EQ(launcher.CreateLogicalVolume(&lv), 87u) << "the name is taken";
        // The model gets the volume only after lvm2 made it. Its id and extent count come from a
        // later Follow.
        _LVM_LOGICAL_VOLUME* volume = group.AddVolume("lv");

        _CMD_CHANGE_VG reduce;
        reduce.Configuration = &group.Config;
        reduce.PhysicalVolumes = {p0};
        // vgreduce of loop 0 fails, because lv's extents are on it.
        EXPECT_EQ(launcher.RemovePhysicalVolume(&reduce), 87u) << "the volume is in use";
        _CMD_CHANGE_VG extend;
        extend.Configuration = &group.Config;
        extend.PhysicalVolumes = {p2};
        EXPECT_EQ(launcher.AddPhysicalVolume(&extend), 0u);
        EXPECT_EQ(launcher.AddPhysicalVolume(&extend), 87u) << "already a member";
        // Loop 2 holds no extents, so the same request can take it out again.
        EXPECT_EQ(launcher.RemovePhysicalVolume(&extend), 0u);

        _CMD_MODIFY_VG modify;
        modify.Configuration = &group.Config;
        modify.Mask = MODIFY_VG_ADD_TAGS;
        modify.AddTags = {Wide("t1")};
        // The extend and reduce moved the group's sequence number. The launcher selects the group
        // by id and number, so without this read the vgchange would match no group and be judged a
        // failure.
        Follow(box, group);
        EXPECT_EQ(launcher.ModifyVolumeGroup(&modify), 0u);
        // The tag commit moved the number once more, and the next change must see that.
        Follow(box, group);
        modify.Mask = MODIFY_VG_MAX_PVS;
        modify.MaxPhysicalVolumeCount = 1;
        // The group still has two members, more than a limit of 1.
        EXPECT_EQ(launcher.ModifyVolumeGroup(&modify), 87u) << "fewer than the members";

        _CMD_MODIFY_LV change;
        change.Configuration = &group.Config;
        change.Volume = volume;
        change.Mask = MODIFY_LV_ADD_TAGS;
        change.AddTags = {Wide("t2")};
        EXPECT_EQ(launcher.ModifyLogicalVolume(&change), 0u);
        // Brings in the volume's id and extent count, which the shown size below needs.
        Follow(box, group);
        change.Mask = MODIFY_LV_RESIZE;
        change.NewVolumeBytes = 12 * MiB;
        // The shown size must equal what lvm2 has, extents times the group's extent size.
        // Otherwise the launcher cannot tell growing from shrinking and refuses.
        change.ShownVolumeBytes = volume->ExtentCount * group.Config.VolumeGroup.BytesPerExtent;
        EXPECT_EQ(launcher.ModifyLogicalVolume(&change), 0u);
        // After the volume grows to 12 MiB its count is read again, so the next shown size is the
        // current one.
        Follow(box, group);
        // 4096 MiB is far beyond the two 32 MiB members of the group.
        change.NewVolumeBytes = 4096 * MiB;
        change.ShownVolumeBytes = volume->ExtentCount * group.Config.VolumeGroup.BytesPerExtent;
        EXPECT_EQ(launcher.ModifyLogicalVolume(&change), 87u) << "no room";
        // A volume only the model has: Follow never gives it an id, and the tag change finds
        // nothing to select.
        _LVM_LOGICAL_VOLUME* missing = group.AddVolume("nosuch");
        change.Volume = missing;
        change.Mask = MODIFY_LV_ADD_TAGS;
        EXPECT_EQ(launcher.ModifyLogicalVolume(&change), 87u) << "no such volume";

        EXPECT_EQ(launcher.RenameLogicalVolume(&group.Config, volume, u"lv2"), 0u);
        // No volume is called lv any longer, so the same rename fails.
        EXPECT_EQ(launcher.RenameLogicalVolume(&group.Config, volume, u"lv2"), 87u);
        // The model takes the new name only now, so Follow can match lvm2's row by it.
        volume->Name = Wide("lv2");
        Follow(box, group);

        _BR_VG backup{};
        CString16::CopyString(backup.VolumeGroup.Chars, 124, CString16(u"vgl"));
        CString16 file = Wide(box.Dir() + "/vgl.backup");
        CString16::CopyString(backup.Path, 256, file);
        EXPECT_EQ(launcher.BackupVolumeGroup(&group.Config, &backup), 0u);
        std::ifstream written(box.Dir() + "/vgl.backup");
        std::stringstream text;
        text << written.rdbuf();
        // The written file holds the group's section and no line beginning with a description
        // entry.
        EXPECT_NE(text.str().find("vgl {"), std::string::npos);
        EXPECT_EQ(text.str().find("\ndescription = \""), std::string::npos);
        _LVM_CONFIGURATION* read = nullptr;
        // The backup is parsed back into a configuration owned by reading and released through
        // DiscardReading when the block ends.
        ASSERT_EQ(ReadBackupFile(file, CString16(u"vgl"), &read), 0u);
        std::unique_ptr<_LVM_CONFIGURATION, void (*)(_LVM_CONFIGURATION*)> reading(read, DiscardReading);
        // Restores vgl from the text just read, with loops 0 and 1 as members, and the model's vgl
        // as the group that is deactivated first.
        EXPECT_EQ(launcher.RestoreVolumeGroup(u"vgl", text.str(), {p0, p1}, *reading, &group.Config), 0u);
        _BR_VG other = backup;
        CString16 none = Wide(box.Dir() + "/none.backup");
        CString16::CopyString(other.Path, 256, none);
        CString16::CopyString(other.VolumeGroup.Chars, 124, CString16(u"nosuch"));
        Group nosuch("nosuch");
        // lvm2 has no group named nosuch, so the backup fails.
        EXPECT_EQ(launcher.BackupVolumeGroup(&nosuch.Config, &other), 87u);
        EXPECT_EQ(launcher.RestoreVolumeGroup(u"nosuch", text.str(), {}, NoMembers()), 87u) << "the text is another group's";

        // The restore committed metadata, so the id and number are read again before the rename
        // selects by them.
        Follow(box, group);
        EXPECT_EQ(launcher.RenameVolumeGroup(&group.Config, u"vgm"), 0u);
        // The model follows the rename, so the next Follow asks lvm2 about vgm.
        group.Config.VolumeGroup.Name = Wide("vgm");
        Follow(box, group);
        // Renaming vgm to the name it already has fails.
        EXPECT_EQ(launcher.RenameVolumeGroup(&group.Config, u"vgm"), 87u);
        EXPECT_EQ(launcher.DeleteLogicalVolume(&group.Config, volume), 0u);
        EXPECT_EQ(launcher.DeleteLogicalVolume(&group.Config, volume), 87u);
        // The vgremove selection also asks for zero volumes, as the shell test shows. That holds
        // only now lv is deleted, and the number the deletion moved to is read here.
        Follow(box, group);
        _CMD_DELETE_VG remove;
        remove.Configuration = &group.Config;
        EXPECT_EQ(launcher.DeleteVolumeGroup(&remove), 0u);
        EXPECT_EQ(launcher.DeleteVolumeGroup(&remove), 87u);

        // An orphan: its metadata flag twice, a resize within and beyond the device.
        _CMD_MODIFY_PV orphan;
        // Loop 1 is an orphan now that vgl is gone.
        orphan.HostDiskIndex = static_cast<UINT16>(index[1]);
        orphan.DiskDevice = 1;
        orphan.Mask = MODIFY_PV_IGNORE_METADATA;
        orphan.IgnoreMetadata = 1;
        EXPECT_EQ(launcher.ModifyPhysicalVolume(&orphan), 0u);
        // A pvchange that reports the metadata as already ignored still counts as a success.
        EXPECT_EQ(launcher.ModifyPhysicalVolume(&orphan), 0u) << "already ignored";
        orphan.Mask = MODIFY_PV_RESIZE;
        // 24 MiB fits the 32 MiB loop, and 4096 MiB does not.
        orphan.NewVolumeBytes = 24 * MiB;
        EXPECT_EQ(launcher.ModifyPhysicalVolume(&orphan), 0u);
        orphan.NewVolumeBytes = 4096 * MiB;
        EXPECT_EQ(launcher.ModifyPhysicalVolume(&orphan), 87u);

        // Loop 2 left vgl before the group was deleted, so its label can be removed. A second try
        // finds no label.
        destroy.HostDiskIndex = static_cast<UINT16>(index[2]);
        EXPECT_EQ(launcher.DestroyPhysicalVolume(&destroy), 0u);
        EXPECT_EQ(launcher.DestroyPhysicalVolume(&destroy), 87u) << "no label left";
    }
    ServiceDeleteObjectTree();
}

// Tools that write labels run only on the kernel's partition that starts where the record says,
// whatever number the record carries, and a physical volume may not outgrow its partition.
TEST(LVMLauncherIntegration, LabelToolsHitOnlyThePartitionAtTheRecordedStart)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    box.ExportEnvironment();
    ServiceDeleteObjectTree();
    const UINT64 MiB = 1ull << 20;
    std::string disk = box.NewLoop(64 * MiB);
    // A DOS table with two partitions: 16384 sectors from 2048 (8 MiB) and 32768 sectors from
    // 20480 (16 MiB).
    ASSERT_EQ(box.Run({"sfdisk", "-q", disk}, "label: dos\n2048,16384,8e\n20480,32768,8e\n").status, 0);
    box.AddPartitions(disk);
    const std::string p1 = disk + "p1", p2 = disk + "p2";
    // A device counts as labelled when pvs on it exits with status 0.
    auto labelled = [&](const std::string& device) { return box.Lvm({"pvs", device}).status == 0; };
    {
        FakeDisks disks;
        const int index = disks.Add(disk, 64 * MiB / 512);
        // The record the launcher is given matches the table: partition number, start and size in
        // sectors.
        disks.AddPart(index, 0, 2048, 16384);
        disks.AddPart(index, 1, 20480, 32768);
        CLVMLauncherShell launcher;
        _CMD_CREATE_PV create;
        create.MetaDataAreaBytes = MiB;
        create.VolumeBytes = 8 * MiB;
        create.HostDiskIndex = static_cast<UINT16>(index);
        // The number stays 0 for every create below. Only StartSector decides which kernel
        // partition is meant.
        create.HostPartIndex = 0;
        create.MetaDataCopies = 1;
        create.LabelSector = 1;
        create.LVMMajorVer = 2;
        create.LVMMedVer = 3;
        create.ZeroHeader = 1;
        create.BytesPerSector = 512;
        // No partition of the kernel starts at 4096: nothing runs.
        create.StartSector = 4096;
        EXPECT_EQ(launcher.CreatePhysicalVolume(&create), 87u);
        // The refused create left neither partition labelled.
        EXPECT_FALSE(labelled(p1));
        EXPECT_FALSE(labelled(p2));
        create.StartSector = 2048;
        create.VolumeBytes = 9 * MiB;  // past the partition's 8 MiB
        EXPECT_EQ(launcher.CreatePhysicalVolume(&create), 87u);
        EXPECT_FALSE(labelled(p1));
        create.VolumeBytes = 8 * MiB;
        // 8 MiB equals p1's 16384 × 512 bytes and is accepted.
        EXPECT_EQ(launcher.CreatePhysicalVolume(&create), 0u);
        EXPECT_TRUE(labelled(p1));
        // Numbered 0 but starting at 20480: the kernel's p2 is the partition meant.
        create.StartSector = 20480;
        EXPECT_EQ(launcher.CreatePhysicalVolume(&create), 0u);
        EXPECT_TRUE(labelled(p2));

        _CMD_MODIFY_PV resize;
        resize.HostDiskIndex = static_cast<UINT16>(index);
        resize.Mask = MODIFY_PV_RESIZE;
        resize.NewVolumeBytes = 6 * MiB;
        resize.BytesPerSector = 512;
        resize.StartSector = 4096;
        // The resize is refused at a start no kernel partition has, just as the create was.
        EXPECT_EQ(launcher.ModifyPhysicalVolume(&resize), 87u);
        resize.StartSector = 2048;
        // 6 MiB fits inside p1's 8 MiB.
        EXPECT_EQ(launcher.ModifyPhysicalVolume(&resize), 0u);

        _CMD_DESTROY_PV destroy;
        destroy.HostDiskIndex = static_cast<UINT16>(index);
        destroy.BytesPerSector = 512;
        destroy.StartSector = 4096;
        EXPECT_EQ(launcher.DestroyPhysicalVolume(&destroy), 87u);
        // The refused removal left p1's label in place.
        EXPECT_TRUE(labelled(p1));
        destroy.StartSector = 2048;
        EXPECT_EQ(launcher.DestroyPhysicalVolume(&destroy), 0u);
        EXPECT_FALSE(labelled(p1));
        // Removing p1's label left p2's untouched.
        EXPECT_TRUE(labelled(p2));
        destroy.StartSector = 20480;
        EXPECT_EQ(launcher.DestroyPhysicalVolume(&destroy), 0u);
        EXPECT_FALSE(labelled(p2));
    }
    ServiceDeleteObjectTree();
}

// Between two tools of one Change PV another admin writes the table again with its entries the
// other way round, and the kernel is told: the volume keeps its sectors under another partition
// number and device node, and the node the first tool ran on is another volume's now. The rest is
// refused; that other volume is left alone.
TEST(LVMLauncherIntegration, ALaterToolNeverFollowsItsNodeToAnotherPartition)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    box.ExportEnvironment();
    ServiceDeleteObjectTree();
    const UINT64 MiB = 1ull << 20;
    std::string disk = box.NewLoop(64 * MiB);
    // Writes the table without rereading it, telling the kernel or wiping anything. The kernel
    // sees a new layout only once partx runs.
    const auto table = [&](const std::string& entries) {
        return box.Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "-w", "never", "-W", "never", disk},
                       "label: dos\n" + entries)
                   .status == 0;
    };
    ASSERT_TRUE(table("2048,16384,8e\n20480,32768,8e\n"));
    box.AddPartitions(disk);
    const std::string p1 = disk + "p1", p2 = disk + "p2";
    // Both partitions are labelled. id is the volume the request is about, and other is the one
    // that must be left alone.
    ASSERT_EQ(box.Lvm({"pvcreate", "-y", p1, p2}).status, 0);
    const std::string id = Uuid(box, p1), other = Uuid(box, p2);
    // The first word of pvs's count of metadata areas in use on the device.
    const auto areasInUse = [&](const std::string& device) {
        std::string used = box.Lvm({"pvs", "--noheadings", "-o", "pv_mda_used_count", device}).out;
        used.erase(0, used.find_first_not_of(' '));
        return used.substr(0, used.find_first_of(" \n"));
    };
    {
        FakeDisks disks;
        const int index = disks.Add(disk, 64 * MiB / 512);
        disks.AddPart(index, 0, 2048, 16384);
        disks.AddPart(index, 1, 20480, 32768);
        CLVMLauncherShell launcher;
        _CMD_MODIFY_PV change;
        change.HostDiskIndex = static_cast<UINT16>(index);
        // With both bits set, pvresize runs first and then a pvchange for the metadata flag.
        change.Mask = MODIFY_PV_RESIZE | MODIFY_PV_IGNORE_METADATA;
        change.NewVolumeBytes = 6 * MiB;
        change.IgnoreMetadata = 1;
        change.StartSector = 2048;
        change.BytesPerSector = 512;
        ClearToolMessage();
        {
            // After pvresize the entries are written the other way round. The kernel's partitions
            // are then dropped and added again, so p1 now starts at 20480 and p2 at 2048.
            LvmServicesTest::OutsideAfterTool outside("pvresize", [&] {
                return table("20480,32768,8e\n2048,16384,8e\n") && box.Run({"partx", "-d", disk}).status == 0 &&
                       box.Run({"partx", "-a", disk}).status == 0;
            });
            // The pvchange would land on p1, which now belongs to the other volume, so it is
            // refused.
            EXPECT_EQ(launcher.ModifyPhysicalVolume(&change), 87u);
            // Confirms that the swap really ran between the two tools.
            ASSERT_TRUE(outside.Landed());
        }
        // The request's volume kept its sectors and now answers as p2.
        ASSERT_EQ(Uuid(box, p2), id);
        ASSERT_EQ(Uuid(box, p1), other);
        const std::string said = Narrow(CString16(ToolMessage().c_str()));
        EXPECT_NE(said.find("pvresize ran; the metadata area change is not run"), std::string::npos) << said;
        // Each volume still has one metadata area in use: the flag was set on neither.
        EXPECT_EQ(areasInUse(p1), "1");
        EXPECT_EQ(areasInUse(p2), "1");
    }
    ServiceDeleteObjectTree();
}

// "_111" keeps the user's folder and name but writes only a new file or over an earlier backup of
// the same group, never through a link.
TEST(LVMLauncherIntegration, BackupTargetsAreNewFilesOrEarlierBackups)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    box.ExportEnvironment();
    std::string loop = box.NewLoop(16ull << 20);
    ASSERT_EQ(box.Lvm({"pvcreate", "-y", loop}).status, 0);
    ASSERT_EQ(box.Lvm({"vgcreate", "vgb", loop}).status, 0);
    CLVMLauncherShell launcher;
    const std::string folder = box.Dir() + "/backups";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // A file to protect, a link to it and a file that is no backup, each a target that must not be
    // written.
    const std::string victim = folder + "/victim";
    std::ofstream(victim) << "precious\n";
    ASSERT_EQ(symlink(victim.c_str(), (folder + "/link").c_str()), 0);
    std::ofstream(folder + "/foreign") << "not a backup\n";
    // Each call builds its own model group and pass, and asks for a backup of vgb into path.
    auto backup = [&](const std::string& path) {
        Group group("vgb");
        UnreadGroupsPass unread;
        _BR_VG request{};
        CString16::CopyString(request.VolumeGroup.Chars, 124, CString16(u"vgb"));
        CString16::CopyString(request.Path, 256, Wide(path));
        return launcher.BackupVolumeGroup(&group.Config, &request);
    };
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // The link, the foreign file and a missing folder each give their own answer, and none of them
    // writes anything.
    EXPECT_EQ(backup(folder + "/link"), 87u);
    EXPECT_EQ(backup(folder + "/foreign"), 80u);
    EXPECT_EQ(backup(box.Dir() + "/missing/vgb.backup"), 2u);
    EXPECT_EQ(slurp(victim), "precious\n");
    EXPECT_EQ(slurp(folder + "/foreign"), "not a backup\n");

    const std::string fresh = folder + "/vgb.backup";
    ClearToolMessage();
    ASSERT_EQ(backup(fresh), 0u) << std::string(ToolMessage().begin(), ToolMessage().end());
    struct stat status;
    ASSERT_EQ(lstat(fresh.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // A new backup is a regular file that only its owner can read and write.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_NE(slurp(fresh).find("vgb {"), std::string::npos);
    EXPECT_EQ(slurp(fresh).find("\ndescription = \""), std::string::npos);
    // An earlier backup of the group is replaced; nothing else is left in the folder.
    ASSERT_EQ(box.Lvm({"vgchange", "--addtag", "again", "vgb"}).status, 0);
    EXPECT_EQ(backup(fresh), 0u) << std::string(ToolMessage().begin(), ToolMessage().end());
    EXPECT_NE(slurp(fresh).find("again"), std::string::npos);
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++entries;
    }
    // Exactly four entries show that no work file is left beside the backup.
    EXPECT_EQ(entries, 4u) << "victim, link, foreign and the backup";
}

// A request that counts 4096-byte sectors against a record of 512-byte ones: the kernel's
// partition at eight times the record's start and size is where a tool would land, and no tool runs.
TEST(LVMLauncherIntegration, ARequestCountingOtherSectorsThanItsRecordRunsNothing)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    box.ExportEnvironment();
    ServiceDeleteObjectTree();
    const UINT64 MiB = 1ull << 20;
    std::string disk = box.NewLoop(64 * MiB);
    // The kernel's partition 1 starts at sector 16384 and is 16384 sectors long, in 512-byte
    // units. That is the record's 2048 and 2048 times eight, as 4096-byte sectors would count
    // them.
    ASSERT_EQ(LvmSandbox::RunTool({"addpart", disk, "1", "16384", "16384"}).status, 0);
    const std::string p1 = disk + "p1";
    auto labelled = [&] { return box.Lvm({"pvs", p1}).status == 0; };
    {
        FakeDisks disks;
        const int index = disks.Add(disk, 64 * MiB / 512);
        // The record counts 512-byte sectors: start 2048, size 2048, which is 1 MiB.
        disks.AddPart(index, 0, 2048, 2048);
        CLVMLauncherShell launcher;
        _CMD_CREATE_PV create;
        create.MetaDataAreaBytes = MiB;
        create.VolumeBytes = 4 * MiB;
        create.HostDiskIndex = static_cast<UINT16>(index);
        create.MetaDataCopies = 1;
        create.LabelSector = 1;
        create.LVMMajorVer = 2;
        create.LVMMedVer = 3;
        create.StartSector = 2048;
        create.BytesPerSector = 4096;
        // In 4096-byte sectors the start falls where the kernel's p1 begins, yet the request is
        // refused because its count does not match the record's.
        EXPECT_EQ(launcher.CreatePhysicalVolume(&create), 87u);
        EXPECT_FALSE(labelled());

        // p1 is labelled directly, so the test can see that the refused removal leaves it.
        ASSERT_EQ(box.Lvm({"pvcreate", "-y", p1}).status, 0);
        _CMD_DESTROY_PV destroy;
        destroy.HostDiskIndex = static_cast<UINT16>(index);
        destroy.StartSector = 2048;
        destroy.BytesPerSector = 4096;
        EXPECT_EQ(launcher.DestroyPhysicalVolume(&destroy), 87u);
        EXPECT_TRUE(labelled());
    }
    ServiceDeleteObjectTree();
}

// A whole disk whose sector 0 cannot be read, every other sector reading as zeros: it is not known
// to hold no table, and no tool runs.
TEST(LVMLauncherIntegration, AWholeDiskWhoseFirstSectorCannotBeReadRunsNothing)
{
    const UINT64 bytes = 64ull << 20;
    HeadFaultFile file(bytes);
    // When the faulting file cannot be set up, the test is skipped with the reason.
    if (file.Path().empty())
        GTEST_SKIP() << file.Why();
    {
        int handle = open(file.Path().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(handle, 0);
        char sector[512];
        EXPECT_LT(pread(handle, sector, sizeof(sector), 0), 0);
        // The sectors at 512 and 4096 bytes and the last 512 and 4096 bytes read normally. These
        // are the places the shell test's GPT cases put headers, so only sector 0 is in doubt.
        for (UINT64 offset : {UINT64(512), UINT64(4096), bytes - 512, bytes - 4096})
            EXPECT_EQ(pread(handle, sector, sizeof(sector), static_cast<off_t>(offset)), 512) << offset;
        close(handle);
    }
    ServiceDeleteObjectTree();
    {
        FakeDisks disks;
        _CMD_CREATE_PV create;
        create.MetaDataAreaBytes = 1ull << 20;
        create.VolumeBytes = bytes;
        // 64 MiB / 512 = 131072 sectors.
        create.HostDiskIndex = static_cast<UINT16>(disks.Add(file.Path(), bytes / 512));
        create.MetaDataCopies = 1;
        create.DiskDevice = 1;
        Recorder recorder;
        CLVMLauncherShell launcher;
        // Sector 0 cannot be read, so the disk may hold a table. The create is refused and nothing
        // is recorded.
        EXPECT_EQ(launcher.CreatePhysicalVolume(&create), 87u);
        EXPECT_TRUE(recorder.Commands.empty()) << ::testing::PrintToString(recorder.Commands);
    }
    ServiceDeleteObjectTree();
}

}  // namespace
