// The LVM services end to end against real lvm2 on loop devices: what the numbered services report
// must equal what pvs, vgs and lvs report, before and after every change made through them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../Inc/LogCapture.h"
#include "../LVM/LvmTestUtil.h"
#include "../Launcher/LauncherTestSupport.h"
#include "BitService.h"
#include "ByteWriter.h"
#include "DeviceCommands.h"
#include "DiskDevice.h"
#include "DiskHeads.h"
#include "LVM/LVMHostPaths.h"
#include "LVM/LVMLogicalVolume.h"
#include "LVM/LVMManager.h"
#include "LVM/LVMMetaData.h"
#include "LVM/LVMOnDisk.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "MdSuperblock.h"
#include "OutsideAfterTool.h"
#include "PageRequests.h"
#include "ObjectService.h"
#include "QuillmoorService.h"
#include "ServiceCalls.h"
#include "ToolMessage.h"
#include "VolumeNode.h"

using LvmTest::Record;
using LvmTest::Report;
using namespace LvmServicesTest;

namespace {

TEST_F(LvmServicesIntegration, QueriesTagsAndBackupFilesAgreeWithTheTools)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB), c = box.NewLoop(16 * MiB);
    std::string orphan = box.NewLoop(16 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a, b, c, orphan}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "1m", "--addtag", "gold", "--addtag", "site.b", "tsvc", a, b}));
    LVM_OK(box.Lvm({"vgcreate", "tone", c}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "lin", "--addtag", "db", "tsvc", a}));
    LVM_OK(box.Lvm({"lvextend", "-L", "12m", "tsvc/lin", b}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-i", "2", "-I", "64k", "-L", "8m", "-n", "str", "tsvc"}));
    LVM_OK(box.Lvm({"pvchange", "--addtag", "fast", "--addtag", "ssd", a}));
    Start(box, {a, b, c, orphan});
    ExpectAgreement(box);

    auto vgs = Tools(box, {"vgs", "--reportformat", "json", "-o", "vg_name,vg_uuid"});
    auto pvs = Tools(box, {"pvs", "--reportformat", "json", "-o", "pv_name,pv_uuid"});
    auto lvs = Tools(box, {"lvs", "--reportformat", "json", "-o", "lv_name,lv_uuid"});
    std::string vgId, pvId, lvId;
    for (const Record& r : vgs)
        if (r.at("vg_name") == "tsvc")
            vgId = r.at("vg_uuid");
    for (const Record& r : pvs)
        if (r.at("pv_name") == a)
            pvId = r.at("pv_uuid");
    for (const Record& r : lvs)
        if (r.at("lv_name") == "lin")
            lvId = r.at("lv_uuid");

    // Tags as the model holds them, "," between them.
    std::string vgTags = Tags(_14, vgId);
    EXPECT_NE(vgTags.find("gold"), std::string::npos) << vgTags;
    EXPECT_NE(vgTags.find("site.b"), std::string::npos) << vgTags;
    EXPECT_NE(Tags(_12, pvId).find("ssd"), std::string::npos);
    EXPECT_NE(Tags(_13, lvId).find("db"), std::string::npos);
    // Room for exactly the first tag: it comes back NUL-ended, and the count covers it alone.
    std::string first = vgTags.substr(0, vgTags.find(','));
    UINT16 total = 0;
    EXPECT_EQ(Tags(_14, vgId, static_cast<UINT16>(first.size() + 1), &total), first);
    EXPECT_EQ(total, first.size() + 1);
    _QUERY_TAGS unknown;
    unknown.ID = Id("AAAAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAAAA");
    _QUERY_TAGS::_RETURN none;
    PrepareReply(unknown, none, 16);
    EXPECT_EQ(_14(&unknown, &none), 2u);

    // A real backup file described by _17, segment by segment as lvs --segments shows them.
    std::string backup = box.Dir() + "/tsvc.vg";
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", backup, "tsvc"}));
    Analysis analysis;
    ASSERT_EQ(Analyse(backup, analysis), 0u);
    EXPECT_EQ(FIXED_TEXT(analysis.Info.Name.Chars), "tsvc");
    EXPECT_EQ(FIXED_TEXT(analysis.Info.ID.Chars), vgId);
    EXPECT_EQ(analysis.Pvs.size(), 2u);
    auto segments = Tools(box, {"lvs", "--segments", "--reportformat", "json", "-o",
                                "lv_name,segtype,seg_start_pe,seg_size_pe,stripes", "tsvc"});
    std::map<std::string, std::vector<const Record*>> byVolume;
    for (const Record& segment : segments)
        byVolume[segment.at("lv_name")].push_back(&segment);
    ASSERT_EQ(analysis.Lvs.size(), byVolume.size());
    for (const AnalysedVolume& lv : analysis.Lvs) {
        std::string name = FIXED_TEXT(lv.Volume.Name.Chars);
        ASSERT_EQ(lv.Segments.size(), byVolume[name].size()) << name;
        for (size_t s = 0; s < lv.Segments.size(); ++s) {
            const Record& tool = *byVolume[name][s];
            EXPECT_EQ(Copy(lv.Segments[s].StartExtent), Number(tool, "seg_start_pe")) << name << s;
            EXPECT_EQ(Copy(lv.Segments[s].ExtentCount), Number(tool, "seg_size_pe")) << name << s;
            EXPECT_EQ(Copy(lv.Segments[s].InstanceCount), Number(tool, "stripes")) << name << s;
        }
        EXPECT_EQ(Copy(lv.Volume.Healthy), 0);
    }

    // The same file cut short, or not a group's text at all: 11, nothing else.
    std::ifstream in(backup);
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    for (size_t cut : {text.size() / 2, text.size() - 3, static_cast<size_t>(40)}) {
        std::string shortened = box.Dir() + "/cut.vg";
        std::ofstream(shortened, std::ios::trunc) << text.substr(0, cut);
        Analysis ignored;
        EXPECT_EQ(Analyse(shortened, ignored), 11u) << cut;
    }
    std::string other = box.Dir() + "/other.txt";
    std::ofstream(other) << "just words\n";
    Analysis ignored;
    EXPECT_EQ(Analyse(other, ignored), 11u);
    EXPECT_EQ(Analyse(box.Dir() + "/missing.vg", ignored), 2u);
}

// Node names below a path of the object tree.
std::set<std::string> Nodes(const std::string& pattern)
{
    std::set<std::string> names;
    FileSystem::IFindHandle* finder = nullptr;
    FileSystem::IFindHandle::_FILE_INFORMATION info;
    if (ServiceFindNode(Wide(pattern), &finder, &info) != 0)
        return names;
    do {
        CHAR16 name[260];
        std::memcpy(name, info.Name, sizeof(name));
        name[259] = 0;
        names.insert(LvmTest::Narrow(CString16(name)));
    } while (finder->FindNextFile(&info) == 0);
    finder->Release();
    return names;
}

// The object published at a node (null when there is none): the same object means not re-published.
FileSystem::IAccessObject* NodeObject(const std::string& path)
{
    FileSystem::IAccessObject* object = nullptr;
    INT32 length = sizeof(object);
    if (ServiceNodeCommand(Wide(path), 3, CMD_NODE_QUERY_OBJECT, nullptr, 0, &object, length) != 0)
        return nullptr;
    return object;
}

TEST_F(LvmServicesIntegration, ChangesThroughTheServicesKeepTheModelEqualToTheTools)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string d1 = box.NewLoop(64 * MiB), d2 = box.NewLoop(64 * MiB), d3 = box.NewLoop(32 * MiB);
    std::string parted = box.NewLoop(64 * MiB);
    ASSERT_EQ(box.Run({"sfdisk", "-q", parted}, "label: dos\n2048,40960,8e\n").status, 0);
    box.AddPartitions(parted);
    Start(box, {d1, d2, d3, parted});
    std::string backups = box.Dir() + "/backups";
    std::filesystem::create_directory(backups);

    // pvcreate on whole disks and on a partition.
    auto createPv = [&](const std::string& disk, int part, std::string& id) { return CreatePv(disk, id, part); };
    std::string id1, id2, id3, idPart;
    ASSERT_EQ(createPv(d1, -1, id1), 0u);
    ASSERT_EQ(createPv(d2, -1, id2), 0u);
    ASSERT_EQ(createPv(d3, -1, id3), 0u);
    _ENUM_PART parts;
    parts.HostDiskIndex = DiskIndex(parted);
    _ENUM_PART::_RETURN partReply;
    PrepareReply(parts, partReply, 4);
    ASSERT_EQ(_2(&parts, &partReply), 0u);
    ASSERT_EQ(partReply.CountOfEntry, 1);
    ASSERT_EQ(createPv(parted, partReply.Entries[0].Index, idPart), 0u);
    EXPECT_EQ(idPart.size(), 38u);
    // The same place twice: it exists.
    std::string again;
    EXPECT_EQ(createPv(d1, -1, again), 80u);
    ExpectAgreement(box);

    // vgcreate of two, vgextend by a third.
    _CREATE_VG vg;
    vg.Name = Name("tchg");
    vg.BytesPerExtent = 4 * MiB;
    vg.MetaDataCopies = 0;
    vg.HostPhysicalVolumes = {Id(id1), Id(id2)};
    _LVM_ID vgId;
    ASSERT_EQ(_102(&vg, &vgId), 0u);
    std::string groupId = FIXED_TEXT(vgId.Chars);
    EXPECT_EQ(groupId.size(), 38u);
    ExpectAgreement(box);
    _CHANGE_PV extend;
    extend.VolumeGroup = Id(groupId);
    extend.Volumes = {Id(id3)};
    ASSERT_EQ(_104(Shown(extend)), 0u);
    ExpectAgreement(box);
    EXPECT_EQ(Nodes("/VolumeGroups/tchg/PhysicalVolumes/*"), (std::set<std::string>{id1, id2, id3}));

    // Linear and striped volumes.
    auto createLv = [&](const std::string& name, UINT16 type, UINT64 bytes) {
        _CREATE_LV lv;
        lv.VolumeGroup = Name("tchg");
        lv.Name = Name(name);
        lv.Bytes = bytes;
        lv.Type = type;
        lv.ActiveVolume = false;
        lv.ClearHeader = false;
        if (type == 2) {
            lv.RAID0.DeviceCount = 2;
            lv.RAID0.BytesPerStripe = 64 * 1024;
        }
        _LVM_ID out;
        return _106(Shown(lv), &out);
    };
    ASSERT_EQ(createLv("lin", 1, 8 * MiB), 0u);
    FileSystem::IAccessObject* linNode = NodeObject("/VolumeGroups/tchg/LogicalVolumes/lin");
    ASSERT_NE(linNode, nullptr);
    ASSERT_EQ(createLv("str", 2, 16 * MiB), 0u);
    // Only the new volume's node was added; the other stays as it was.
    EXPECT_EQ(NodeObject("/VolumeGroups/tchg/LogicalVolumes/lin"), linNode);
    EXPECT_EQ(createLv("lin", 1, 8 * MiB), 80u);
    EXPECT_EQ(createLv("snapshot", 1, 8 * MiB), 87u);
    ExpectAgreement(box);
    EXPECT_EQ(Nodes("/VolumeGroups/tchg/LogicalVolumes/*"), (std::set<std::string>{"lin", "str"}));

    // A reduce by a volume in use fails and changes nothing; one by a free volume succeeds.
    auto lvsOn = Tools(box, {"pvs", "--reportformat", "json", "-o", "pv_uuid,pv_pe_alloc_count"});
    std::string used, spare;
    for (const Record& pv : lvsOn) {
        if (pv.at("pv_uuid") == idPart)
            continue;
        if (std::stoull(pv.at("pv_pe_alloc_count")) > 0)
            used = pv.at("pv_uuid");
        else if (pv.at("pv_uuid") == id1 || pv.at("pv_uuid") == id2 || pv.at("pv_uuid") == id3)
            spare = pv.at("pv_uuid");
    }
    ASSERT_FALSE(used.empty());
    _CHANGE_PV reduce;
    reduce.VolumeGroup = Id(groupId);
    reduce.Volumes = {Id(used)};
    EXPECT_EQ(_105(Shown(reduce)), 87u);
    ExpectAgreement(box);
    if (!spare.empty()) {
        reduce.Volumes = {Id(spare)};
        ASSERT_EQ(_105(Shown(reduce)), 0u);
        ExpectAgreement(box);
        extend.Volumes = {Id(spare)};
        ASSERT_EQ(_104(Shown(extend)), 0u);
        ExpectAgreement(box);
    }

    // vgchange with a backup file of the change.
    _MODIFY_VG modify;
    modify.VolumeGroupID = Id(groupId);
    modify.Mask = 0x4000;
    modify.MaxLogicalVolumeCount = 200;
    modify.Backup = 1;
    modify.BackupPath = Units(backups);
    ASSERT_EQ(_110(Shown(modify)), 0u);
    ExpectAgreement(box);
    auto maxLv = Tools(box, {"vgs", "--reportformat", "json", "-o", "max_lv", "tchg"});
    EXPECT_EQ(maxLv.at(0).at("max_lv"), "200");
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(backups)) {
        std::string file = entry.path().filename().string();
        if (file.rfind("tchg_", 0) == 0 && file.size() > 22 && file.substr(file.size() - 16) == "_ModifyVG.backup") {
            found = true;
            std::ifstream in(entry.path());
            std::stringstream content;
            content << in.rdbuf();
            EXPECT_NE(content.str().find("description = ''"), std::string::npos);
            EXPECT_NE(content.str().find("max_lv = 200"), std::string::npos);
            LVM_OK(box.Lvm({"vgcfgrestore", "--test", "-f", entry.path().string(), "tchg"}));
        }
    }
    EXPECT_TRUE(found);

    // Two backups of the same change within a second share a name; the shorter second one keeps
    // nothing of the first.
    modify.Mask = 0x0004;
    modify.AddTags = Units("first_tag_with_a_long_name,second_tag_with_a_long_name");
    ASSERT_EQ(_110(Shown(modify)), 0u);
    modify.Mask = 0x0008;
    modify.AddTags.clear();
    modify.RemoveTags = Units("first_tag_with_a_long_name,second_tag_with_a_long_name");
    ASSERT_EQ(_110(Shown(modify)), 0u);
    ExpectAgreement(box);
    std::string newest;
    for (const auto& entry : std::filesystem::directory_iterator(backups)) {
        std::string file = entry.path().string();
        if (file.find("_ModifyVG.backup") != std::string::npos && file > newest)
            newest = file;
    }
    {
        std::ifstream in(newest);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str().find("tag_with_a_long_name"), std::string::npos) << newest;
        LVM_OK(box.Lvm({"vgcfgrestore", "--test", "-f", newest, "tchg"}));
    }

    // lvresize, lvrename, then vgrename.
    _MODIFY_LV resize;
    resize.VolumeGroup = Name("tchg");
    resize.Volume = Name("lin");
    resize.Mask = 0x4;
    resize.NewVolumeBytes = 20 * MiB;
    resize.ShownVolumeBytes = ShownBytes("tchg", "lin");
    ASSERT_EQ(_109(Shown(resize)), 0u);
    ExpectAgreement(box);
    _RENAME_LV renameLv = RenameRequest("lin", "linear", "tchg");
    ASSERT_EQ(_113(Shown(renameLv)), 0u);
    ExpectAgreement(box);
    EXPECT_EQ(Nodes("/VolumeGroups/tchg/LogicalVolumes/*"), (std::set<std::string>{"linear", "str"}));
    _RENAME_VG renameVg;
    renameVg.Name = Name("tchg");
    renameVg.NewName = Name("tnew");
    ASSERT_EQ(_112(Shown(renameVg)), 0u);
    ExpectAgreement(box);
    EXPECT_TRUE(Nodes("/VolumeGroups/tchg*").empty());
    EXPECT_EQ(Nodes("/VolumeGroups/tnew/LogicalVolumes/*"), (std::set<std::string>{"linear", "str"}));

    // Backup on request, a change, then the restore puts the group back as it was.
    std::string saved = box.Dir() + "/tnew.vg";
    _BR_VG backup;
    backup.Backup = 1;
    backup.VolumeGroup = Name("tnew");
    RecordTextSet(backup.Path, 256, Wide(saved));
    ASSERT_EQ(_111(Shown(backup)), 0u);
    LVM_OK(box.Lvm({"vgcfgrestore", "--test", "-f", saved, "tnew"}));
    _DELETE_LV remove;
    remove.VolumeGroup = Name("tnew");
    remove.Volume = Name("str");
    FileSystem::IAccessObject* linearNode = NodeObject("/VolumeGroups/tnew/LogicalVolumes/linear");
    ASSERT_EQ(_107(Shown(remove)), 0u);
    ExpectAgreement(box);
    EXPECT_EQ(Nodes("/VolumeGroups/tnew/LogicalVolumes/*"), (std::set<std::string>{"linear"}));
    EXPECT_EQ(NodeObject("/VolumeGroups/tnew/LogicalVolumes/linear"), linearNode);
    backup.Backup = 0;
    ASSERT_EQ(_111(Shown(backup)), 0u);
    ExpectAgreement(box);
    EXPECT_EQ(Nodes("/VolumeGroups/tnew/LogicalVolumes/*"), (std::set<std::string>{"linear", "str"}));
    // A file that is not this group's metadata is refused before any tool runs.
    std::string foreign = box.Dir() + "/foreign.vg";
    std::ofstream(foreign) << "contents = \"Text Format Volume Group\"\nother {\n}\n";
    RecordTextSet(backup.Path, 256, Wide(foreign));
    EXPECT_EQ(_111(Shown(backup)), 11u);
    ExpectAgreement(box);

    // Volumes, group and an orphan go again.
    remove.Volume = Name("linear");
    ASSERT_EQ(_107(Shown(remove)), 0u);
    remove.Volume = Name("str");
    ASSERT_EQ(_107(Shown(remove)), 0u);
    ExpectAgreement(box);
    _DELETE_VG deleteVg;
    deleteVg.VolumeGroup = Id(groupId);
    ASSERT_EQ(_103(Shown(deleteVg)), 0u);
    ExpectAgreement(box);
    _DESTROY_PV destroy;
    destroy.HostDiskIndex = DiskIndex(d1);
    ASSERT_EQ(_101(Shown(destroy)), 0u);
    destroy.HostDiskIndex = DiskIndex(parted);
    destroy.HostPartIndex = partReply.Entries[0].Index;
    ASSERT_EQ(_101(Shown(destroy)), 0u);
    ExpectAgreement(box);
    EXPECT_EQ(Nodes("/PhysicalVolumes/*"), (std::set<std::string>{id2, id3}));
}

// After a member joins or leaves a group, the next change of the group must be read back from its
// disks exactly. Each round starts from blank disks, so a reading left over from an earlier round
// or from a member's orphan days would show; the rounds repeat because a stale reading need not
// show every time.
TEST_F(LvmServicesIntegration, ChangesAfterAMemberJoinsOrLeavesAreReadBack)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
    Start(box, {a, b});
    auto createPv = [&](const std::string& disk) {
        std::string id;
        EXPECT_EQ(CreatePv(disk, id), 0u) << disk;
        return id;
    };
    auto createLv = [&](const std::string& group, const std::string& name, UINT64 bytes) {
        _CREATE_LV lv;
        lv.VolumeGroup = Name(group);
        lv.Name = Name(name);
        lv.Bytes = bytes;
        lv.Type = 1;
        lv.ActiveVolume = false;
        lv.ClearHeader = false;
        _LVM_ID out;
        return _106(Shown(lv), &out);
    };
    auto deleteLv = [&](const std::string& group, const std::string& name) {
        _DELETE_LV remove;
        remove.VolumeGroup = Name(group);
        remove.Volume = Name(name);
        return _107(Shown(remove));
    };
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string idA = createPv(a), idB = createPv(b);
        ASSERT_FALSE(HasFatalFailure());
        _CREATE_VG vg;
        vg.Name = Name("tnew");
        vg.BytesPerExtent = 4 * MiB;
        // One copy in use: lvm2 picks the member that holds it, and may move it with each change.
        vg.MetaDataCopies = 1;
        vg.HostPhysicalVolumes = {Id(idA)};
        _LVM_ID vgId;
        ASSERT_EQ(_102(&vg, &vgId), 0u);
        std::string groupId = FIXED_TEXT(vgId.Chars);
        // A renamed group is read from its disks anew.
        _RENAME_VG first;
        first.Name = Name("tnew");
        first.NewName = Name("tmem");
        first.Backup = 1;
        first.BackupPath = Units(box.Dir());
        ASSERT_EQ(_112(Shown(first)), 0u);
        _CHANGE_PV change;
        change.VolumeGroup = Id(groupId);
        change.Volumes = {Id(idB)};

        // Joined: create, resize, rename and delete a volume.
        ASSERT_EQ(_104(Shown(change)), 0u);
        ASSERT_EQ(createLv("tmem", "lin", 8 * MiB), 0u);
        ExpectAgreement(box);
        _MODIFY_LV resize;
        resize.VolumeGroup = Name("tmem");
        resize.Volume = Name("lin");
        resize.Mask = 0x4;
        resize.NewVolumeBytes = 40 * MiB;  // beyond the first member
        resize.ShownVolumeBytes = ShownBytes("tmem", "lin");
        ASSERT_EQ(_109(Shown(resize)), 0u);
        ExpectAgreement(box);
        _RENAME_LV renameLv = RenameRequest("lin", "moved", "tmem");
        ASSERT_EQ(_113(Shown(renameLv)), 0u);
        ASSERT_EQ(deleteLv("tmem", "moved"), 0u);
        ExpectAgreement(box);

        // Left, then joined again: a volume each time.
        ASSERT_EQ(_105(Shown(change)), 0u);
        ASSERT_EQ(createLv("tmem", "after_reduce", 8 * MiB), 0u);
        ExpectAgreement(box);
        EXPECT_EQ(Nodes("/VolumeGroups/tmem/PhysicalVolumes/*"), (std::set<std::string>{idA}));
        EXPECT_EQ(Nodes("/PhysicalVolumes/*"), (std::set<std::string>{idA, idB}));
        ASSERT_EQ(_104(Shown(change)), 0u);
        ASSERT_EQ(createLv("tmem", "after_rejoin", 8 * MiB), 0u);
        ExpectAgreement(box);
        EXPECT_EQ(Nodes("/VolumeGroups/tmem/PhysicalVolumes/*"), (std::set<std::string>{idA, idB}));
        EXPECT_EQ(Nodes("/PhysicalVolumes/*"), (std::set<std::string>{idA, idB}));

        // Renamed group with its new member, then everything goes and the disks are blank again.
        _RENAME_VG renameVg;
        renameVg.Name = Name("tmem");
        renameVg.NewName = Name("tmem2");
        ASSERT_EQ(_112(Shown(renameVg)), 0u);
        ASSERT_EQ(createLv("tmem2", "after_rename", 8 * MiB), 0u);
        ExpectAgreement(box);
        ASSERT_EQ(deleteLv("tmem2", "after_reduce"), 0u);
        ASSERT_EQ(deleteLv("tmem2", "after_rejoin"), 0u);
        ASSERT_EQ(deleteLv("tmem2", "after_rename"), 0u);
        _DELETE_VG deleteVg;
        deleteVg.VolumeGroup = Id(groupId);
        ASSERT_EQ(_103(Shown(deleteVg)), 0u);
        for (const std::string& disk : {a, b}) {
            _DESTROY_PV destroy;
            destroy.HostDiskIndex = DiskIndex(disk);
            ASSERT_EQ(_101(Shown(destroy)), 0u) << disk;
        }
        ExpectAgreement(box);
        EXPECT_TRUE(Nodes("/PhysicalVolumes/*").empty());
    }
}

// A member's ignored-metadata bit follows its areas on disk, also after the group was read anew,
// and a request that differs from the disk runs pvchange.
TEST_F(LvmServicesIntegration, IgnoredMetadataFollowsTheAreasOnDisk)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    GroupOfTwo group = StartWithGroupOfTwo(box, "tign");
    ASSERT_FALSE(HasFailure());
    ExpectAgreement(box);

    auto usedAreas = [&](const std::string& id) {
        for (const Record& pv : Tools(box, {"pvs", "--reportformat", "json", "-o", "pv_uuid,pv_mda_used_count"}))
            if (pv.at("pv_uuid") == id)
                return pv.at("pv_mda_used_count");
        return std::string("none");
    };
    for (bool ignore : {true, false}) {
        SCOPED_TRACE(ignore ? "ignore" : "use");
        _MODIFY_PV request;
        request.HostDiskIndex = DiskIndex(group.DiskA);
        request.Mask = 0x0001;
        request.IgnoreMetadata = ignore;
        _MODIFY_PV::_RETURN reply;
        ASSERT_EQ(_108(Shown(request), &reply), 0u);
        EXPECT_EQ(usedAreas(group.IdA), ignore ? "0" : "1");
        EXPECT_EQ((Copy(reply.Volume.Status) & 0x08) != 0, ignore);
        ExpectAgreement(box);
    }
}

// A member made without metadata areas, offered before the member that carries the group's
// metadata, is found first as an orphan and joins the group when the group is read: its bit still
// follows its own areas (none), as pvs shows them.
TEST_F(LvmServicesIntegration, AMemberWithoutAreasOfferedFirstKeepsTheBitOfItsAreas)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string bare = box.NewLoop(32 * MiB), carrier = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", "--metadatacopies", "0", bare}));
    LVM_OK(box.Lvm({"pvcreate", "-y", carrier}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "tbare", bare, carrier}));
    Start(box, {bare, carrier});
    GroupView view = Group("tbare");
    ASSERT_EQ(view.Pvs.size(), 2u);
    std::string bareId = Tools(box, {"pvs", "--reportformat", "json", "-o", "pv_uuid", bare}).at(0).at("pv_uuid");
    for (const _PV_INFO& pv : view.Pvs) {
        if (FIXED_TEXT(pv.ID.Chars) == bareId) {
            EXPECT_EQ(Copy(pv.MetaDataCopies), 0);
        }
    }
    ExpectAgreement(box);
}

// After its group is deleted a former member is an orphan again, without its name inside the group.
TEST_F(LvmServicesIntegration, FormerMembersLoseTheirNamesInTheGroup)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    GroupOfTwo group = StartWithGroupOfTwo(box, "tformer");
    ASSERT_FALSE(HasFailure());
    _DELETE_VG remove;
    remove.VolumeGroup = Id(group.GroupId);
    ASSERT_EQ(_103(Shown(remove)), 0u);
    auto names = [] {
        std::map<std::string, std::string> out;
        for (const _PV_INFO& pv : Orphans())
            out[FIXED_TEXT(pv.ID.Chars)] = FIXED_TEXT(pv.Name.Chars);
        return out;
    };
    EXPECT_EQ(names(), (std::map<std::string, std::string>{{group.IdA, ""}, {group.IdB, ""}}));
    _DESTROY_PV destroy;
    destroy.HostDiskIndex = DiskIndex(group.DiskA);
    ASSERT_EQ(_101(Shown(destroy)), 0u);
    EXPECT_EQ(names(), (std::map<std::string, std::string>{{group.IdB, ""}}));
    ExpectAgreement(box);
}

// A new loop device holding a group of its own with one 4 MiB linear volume, made by the tools.
std::string LoopWithVolume(LvmSandbox& box, const std::string& group, const std::string& volume)
{
    std::string loop = box.NewLoop(16 * MiB);
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"pvcreate", "-y", loop}, std::vector<std::string>{"vgcreate", group, loop},
          std::vector<std::string>{"lvcreate", "-an", "-Zn", "-L", "4m", "-n", volume, group}}) {
        LvmSandbox::Result result = box.Lvm(argv);
        EXPECT_EQ(result.status, 0) << argv[0] << ": " << result.err;
    }
    return loop;
}

// _9's name for a volume stays the volume's through renames and changes of it and its group, and
// its node names the device as it is called now; a deleted volume takes its node along.
TEST_F(LvmServicesIntegration, VolumeNodesFollowTheirVolumes)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string a = LoopWithVolume(box, "tvol", "lin");
    std::string groupId = Tools(box, {"vgs", "--reportformat", "json", "-o", "vg_uuid", "tvol"}).at(0).at("vg_uuid");
    Start(box, {a});

    auto volumeName = [](const std::string& group, const std::string& volume) {
        _QUERY_LV_VOL_NAME request;
        request.VolumeGroup = Name(group);
        request.Volume = Name(volume);
        request.ReturnBufferCount = 64;
        CHAR16 name[64] = {};
        EXPECT_EQ(_9(&request, name), 0u) << group << "/" << volume;
        return LvmTest::Narrow(CString16(name));
    };
    auto devicePath = [](const std::string& path) {
        auto* node = dynamic_cast<CVolumeNode*>(NodeObject(path));
        return node ? LvmTest::Narrow(node->GetDevicePath()) : std::string("no node");
    };
    const std::string path = volumeName("tvol", "lin");
    ASSERT_EQ(path.rfind("/Volumes/Vol", 0), 0u) << path;
    const std::set<std::string> one = {path.substr(std::strlen("/Volumes/"))};
    // After each step the volume answers under the names it has now, with the same node.
    auto expectFollowed = [&](const std::string& group, const std::string& volume) {
        EXPECT_EQ(volumeName(group, volume), path);
        EXPECT_EQ(devicePath(path), "/dev/" + group + "/" + volume);
        EXPECT_EQ(Nodes("/Volumes/*"), one);
    };
    expectFollowed("tvol", "lin");

    _RENAME_LV renameLv = RenameRequest("lin", "data", "tvol");
    ASSERT_EQ(_113(Shown(renameLv)), 0u);
    expectFollowed("tvol", "data");

    _RENAME_VG renameVg;
    renameVg.Name = Name("tvol");
    renameVg.NewName = Name("tmoved");
    ASSERT_EQ(_112(Shown(renameVg)), 0u);
    expectFollowed("tmoved", "data");

    _MODIFY_VG modify;
    modify.VolumeGroupID = Id(groupId);
    modify.Mask = 0x4000;
    modify.MaxLogicalVolumeCount = 100;
    ASSERT_EQ(_110(Shown(modify)), 0u);
    expectFollowed("tmoved", "data");

    _DELETE_LV remove;
    remove.VolumeGroup = Name("tmoved");
    remove.Volume = Name("data");
    ASSERT_EQ(_107(Shown(remove)), 0u);
    EXPECT_TRUE(Nodes("/Volumes/*").empty());
}

// Puts raw bytes in place of the label's UUID and seals the label again.
void WriteLabelUuid(const std::string& device, const std::string& uuid)
{
    int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << device;
    std::vector<UINT8> label(512);
    ASSERT_EQ(pread(fd, label.data(), label.size(), 512), 512);
    ASSERT_EQ(std::memcmp(label.data(), "LABELONE", 8), 0);
    UINT32 header = 0;
    std::memcpy(&header, label.data() + 20, 4);
    ASSERT_LE(header + 32, 512u);
    std::memcpy(label.data() + header, uuid.data(), 32);
    UINT32 sum = LVM_META::LvmChecksum(label.data() + 20, 492);
    std::memcpy(label.data() + 16, &sum, 4);
    ASSERT_EQ(pwrite(fd, label.data(), label.size(), 512), 512);
    fsync(fd);
    close(fd);
}

// Names and identifiers on disk that break LVM's rules are never published: a group whose name
// would put its nodes inside another group's, a volume name with "/", an identifier out of form,
// a label whose UUID bytes hold "/". Those groups and volumes are left out; the sound group is
// published alone and can be taken apart.
TEST_F(LvmServicesIntegration, NamesFromDiskThatBreakTheRulesAreNotPublished)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string good = LoopWithVolume(box, "vg0", "lin");
    std::string goodId = Tools(box, {"pvs", "--reportformat", "json", "-o", "pv_uuid", good}).at(0).at("pv_uuid");

    // Each case edits the text of its own group "thostile<n>", which holds the volume "lv".
    struct Case {
        const char* what;
        std::string from;  // the first match of it is replaced, "<n>" standing for the case's number
        std::string to;
    } cases[] = {
        {"group name", "thostile<n> {", "vg0/LogicalVolumes/x {"},
        {"volume name", "lv {", "l/v {"},
        {"volume name", "lv {", ".. {"},
        {"group id", "id = \"", "id = \"/"},
        {"volume id", "lv {\nid = \"", "lv {\nid = \"/"},
    };
    std::vector<std::string> devices = {good};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.to);
        std::string group = "thostile" + std::to_string(++number);
        std::string loop = LoopWithVolume(box, group, "lv");
        std::string from = c.from;
        if (from.find("<n>") != std::string::npos)
            from.replace(from.find("<n>"), 3, std::to_string(number));
        std::string text = MetadataText(loop);
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), c.to);
        WriteMetadataText(loop, text);
        devices.push_back(loop);
    }
    std::string label = box.NewLoop(16 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", label}));
    WriteLabelUuid(label, "abcdef/PhysicalVolumes/x12345678");
    devices.push_back(label);

    Start(box, devices);
    EXPECT_EQ(Groups(), std::vector<std::string>{"vg0"});
    EXPECT_EQ(Nodes("/VolumeGroups/*"), std::set<std::string>{"vg0"});
    EXPECT_EQ(Nodes("/VolumeGroups/vg0/LogicalVolumes/*"), std::set<std::string>{"lin"});
    EXPECT_EQ(Nodes("/VolumeGroups/vg0/PhysicalVolumes/*"), std::set<std::string>{goodId});
    EXPECT_EQ(Nodes("/PhysicalVolumes/*"), std::set<std::string>{goodId});
    EXPECT_TRUE(Orphans().empty());

    _DELETE_LV removeLv;
    removeLv.VolumeGroup = Name("vg0");
    removeLv.Volume = Name("lin");
    ASSERT_EQ(_107(Shown(removeLv)), 0u);
    _DELETE_VG removeVg;
    removeVg.VolumeGroup = Id(Tools(box, {"vgs", "--reportformat", "json", "-o", "vg_uuid", "vg0"}).at(0).at("vg_uuid"));
    EXPECT_EQ(_103(Shown(removeVg)), 0u);
    EXPECT_TRUE(Nodes("/VolumeGroups/*").empty());
}

// A group as the marked-group tests make it: on A and B (4 MiB extents), volume data on A and o on
// B unless left out; C left free. Saved and RestoreFrom are a backup's path and a backup of the group.
struct MarkedGroup {
    std::string Name, A, B, C, Saved, RestoreFrom;
};

MarkedGroup MakeMarkedGroup(LvmSandbox& box, const std::string& name, const std::string& a, const std::string& b,
                            const std::string& c, bool volumes = true)
{
    MarkedGroup made{name,
                     a,
                     b,
                     c,
                     box.Dir() + "/" + name.substr(0, 8) + "-saved.vg",
                     box.Dir() + "/" + name.substr(0, 8) + "-restore.vg"};
    EXPECT_EQ(box.Lvm({"vgcreate", "-s", "4m", name, a, b}).status, 0);
    if (volumes) {
        EXPECT_EQ(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", "data", name, a}).status, 0);
        EXPECT_EQ(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "o", name, b}).status, 0);
    }
    EXPECT_EQ(box.Lvm({"vgcfgbackup", "-f", made.RestoreFrom, name}).status, 0);
    return made;
}

// Every kind of request a page sends on the group (named as the page lists it, `shown`, with its
// id), its volumes and its members is refused before any tool with the line; lvm2's reports do not
// change and no backup file is written.
void ExpectNothingRunsOn(LvmSandbox& box, const MarkedGroup& group, const std::string& shown,
                         const std::string& groupId, const std::string& line,
                         const std::function<UINT16(const std::string&)>& diskIndex)
{
    const auto changePv = [&](const std::string& disk) {
        _MODIFY_PV request = TagMemberRequest(diskIndex(disk), "pagetag");
        _MODIFY_PV::_RETURN reply;
        return _108(LvmServicesIntegration::Shown(request), &reply);
    };
    const auto changeMembers = [&](bool append, const std::string& disk) {
        _CHANGE_PV request;
        request.VolumeGroup = Id(groupId);
        request.Volumes = {Id(PvId(box, disk))};
        return append ? _104(LvmServicesIntegration::Shown(request)) : _105(LvmServicesIntegration::Shown(request));
    };
    using Page = LvmServicesIntegration;
    const std::pair<const char*, std::function<UINT32()>> requests[] = {
        {"VG tag", [&] { return TagGroup(groupId, "pagetag", Page::ShownSeq(shown)); }},
        {"Create LV",
         [&] {
             _CREATE_LV request = CreateRequest(shown, "fresh");
             _LVM_ID made;
             return _106(Page::Shown(request), &made);
         }},
        // A volume lvm2 reads, named as a page that showed it would.
        {"Delete LV",
         [&] {
             _DELETE_LV request;
             request.VolumeGroup = Name(shown);
             request.Volume = Name("data");
             return _107(Page::Shown(request));
         }},
        {"grow",
         [&] {
             _MODIFY_LV request = ResizeRequest("data", 12 * MiB, 8 * MiB, shown);
             return _109(Page::Shown(request));
         }},
        {"Rename LV",
         [&] {
             _RENAME_LV request = RenameRequest("data", "moved", shown);
             return _113(Page::Shown(request));
         }},
        {"Delete VG", [&] { return RemoveGroup(groupId, Page::ShownSeq(shown)); }},
        {"Rename VG",
         [&] {
             _RENAME_VG request;
             request.Name = Name(shown);
             request.NewName = Name("dsR");
             return _112(Page::Shown(request));
         }},
        {"Append PV", [&] { return changeMembers(true, group.C); }},
        {"Remove PV", [&] { return changeMembers(false, group.B); }},
        {"PV tag on a member", [&] { return changePv(group.A); }},
        {"Destroy PV of a member",
         [&] {
             _DESTROY_PV request;
             request.HostDiskIndex = diskIndex(group.B);
             return _101(Page::Shown(request));
         }},
        {"Create VG on a member",
         [&] {
             _CREATE_VG request;
             request.Name = Name("dsB");
             request.BytesPerExtent = 4 * MiB;
             request.HostPhysicalVolumes = {Id(PvId(box, group.B))};
             _LVM_ID made;
             return _102(&request, &made);
         }},
        {"Backup",
         [&] {
             _BR_VG request = BackupRequest(group.Saved, true, shown);
             return _111(Page::Shown(request));
         }},
        {"Restore",
         [&] {
             _BR_VG request = BackupRequest(group.RestoreFrom, false, shown);
             return _111(Page::Shown(request));
         }},
    };
    // lvm2 hides a group of another host from its reports unless asked.
    const auto report = [&] {
        return box.Lvm({"vgs", "--foreign", "--noheadings", "-o", "vg_name,vg_seqno,vg_tags,pv_count"}).out +
               box.Lvm({"pvs", "--foreign", "--noheadings", "-o", "pv_name,vg_name,pv_tags"}).out +
               box.Lvm({"lvs", "--foreign", "--noheadings", "-o", "lv_name,lv_size"}).out;
    };
    const std::string before = report();
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        ExpectRefusedBeforeAnyTool(request, {line});
    }
    // A member is no free volume: Create PV on it is refused as on any volume.
    _CREATE_PV pv = PvRequest(diskIndex(group.B), 0, 1);
    pv.DiskDevice = 1;
    pv.ShownPlace = ServiceCalls::ShownPlace(pv.HostDiskIndex, true);
    _LVM_ID made;
    EXPECT_EQ(_100(&pv, &made), 80u);
    EXPECT_EQ(report(), before);
    EXPECT_FALSE(std::filesystem::exists(group.Saved));
}

// The members of a group the page lists as `shown`, by id; none of them is free.
std::set<std::string> MembersShown(const std::string& shown)
{
    std::set<std::string> members;
    for (const _PV_INFO& pv : LvmServicesIntegration::Group(shown).Pvs)
        members.insert(FIXED_TEXT(pv.ID.Chars));
    for (const _PV_INFO& pv : LvmServicesIntegration::Orphans())
        EXPECT_EQ(members.count(FIXED_TEXT(pv.ID.Chars)), 0u);
    return members;
}

// lvm2 passes over a key it does not know, in any section of a group, and a flags word it does not
// know; it reads a segment of a type it does not know as one it cannot act on. The reader stops at
// each. dsA on a and b holds data and o; after a page loaded, its text is written again as lvm2
// writes it, at the next number, with the key or word. The check before tools refuses that page's
// request naming it. A page loaded then shows dsA marked with it, its two members (their own
// sections not read) and no volumes, and every request on the group or its members is refused with
// the line naming it.
TEST_F(LvmServicesIntegration, AGroupWhoseReadingStopsAtAKeyIsMarkedAndNothingRunsOnIt)
{
    ORBK_REQUIRE_SANDBOX();
    const struct Case {
        const char* name;
        const char* pattern;  // its first match in dsA's text is replaced with `with`
        const char* with;
        const char* key;
        const char* word;  // empty where the key itself stops the reading
        bool lvm2Reads;    // lvm2 reads the group and lists its volumes (else it refuses the text)
    } cases[] = {
        {"a key after the group's number", "(seqno = [0-9]+\n)", "$1future_key = 1\n", "future_key", "", true},
        {"a key in a member's section", "(\npv1 \\{\n)", "$1future_key = 1\n", "future_key", "", true},
        {"a key in a volume's section", "(\no \\{\n)", "$1future_key = 1\n", "future_key", "", true},
        {"a flags word of the group", "flags = \\[\\]", "flags = [\"FUTURE_FLAG\"]", "flags", "FUTURE_FLAG", true},
        {"a status word of a volume", "(\ndata \\{\n[^}]*?status = \\[)", "$1\"FUTURE_STATUS\", ", "status",
         "FUTURE_STATUS", false},
        {"a segment type", "(\no \\{[^}]*?type = )\"striped\"", "$1\"future-type\"", "type", "future-type", true},
        {"a flag after a type that takes none", "(\no \\{[^}]*?type = )\"striped\"", "$1\"striped+METADATA_FORMAT\"",
         "type", "striped+METADATA_FORMAT", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LvmSandbox box;
        const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB), orphan = box.NewLoop(32 * MiB);
        LVM_OK(box.Lvm({"pvcreate", "-y", a, b, orphan}));
        const MarkedGroup group = MakeMarkedGroup(box, "dsA", a, b, orphan);
        const std::string line = *c.word ? "Volume group dsA holds a word the server does not read (" +
                                               std::string(c.key) + ": " + c.word + "): nothing is run on it."
                                         : "Volume group dsA holds a key the server does not read (" +
                                               std::string(c.key) + "): nothing is run on it.";
        Start(box, {a, b, orphan});
        const std::string groupId = ShownGroupId("dsA");
        ASSERT_FALSE(groupId.empty());
        const _SHOWN_NUMBER loaded = ShownSeq("dsA");
        for (const _PV_INFO& pv : Group("dsA").Pvs)
            EXPECT_EQ(Copy(pv.HealthyStatus) & LVM_META::PV_HEALTH_NOT_READ, 0u);
        std::string text = MetadataText(a);
        std::smatch number;
        ASSERT_TRUE(std::regex_search(text, number, std::regex("seqno = ([0-9]+)\n")));
        text.replace(static_cast<size_t>(number.position(0)), static_cast<size_t>(number.length(0)),
                     "seqno = " + std::to_string(std::stoul(number[1]) + 1) + "\n");
        const std::string edited =
            std::regex_replace(text, std::regex(c.pattern), c.with, std::regex_constants::format_first_only);
        ASSERT_NE(edited, text);
        WriteMetadataText(a, edited);
        WriteMetadataText(b, edited);
        const std::string volumes = box.Lvm({"lvs", "--noheadings", "-o", "lv_name", "dsA"}).out;
        ASSERT_EQ(volumes.find("data") != std::string::npos && volumes.find("o") != std::string::npos, c.lvm2Reads)
            << volumes;
        ExpectRefusedBeforeAnyTool([&] { return TagGroup(groupId, "pagetag", loaded); }, {line});

        ASSERT_EQ(_0(), 1u);
        Start(box, {a, b, orphan});
        ASSERT_EQ(ShownGroupId("dsA"), groupId);
        const GroupView view = Group("dsA");
        EXPECT_EQ(Copy(view.Info.HealthyStatus), LVM_META::VG_HEALTH_STOPPED_KEY);
        EXPECT_EQ(FIXED_TEXT(view.Info.StoppedKey.Chars), c.key);
        EXPECT_EQ(FIXED_TEXT(view.Info.StoppedWord.Chars), c.word);
        EXPECT_TRUE(view.Lvs.empty());
        EXPECT_EQ(Copy(view.Info.LogicalVolumeCount), 0u);
        EXPECT_EQ(MembersShown("dsA"), (std::set<std::string>{PvId(box, a), PvId(box, b)}));
        // Its members' own sections were not read: their extents are not claimed.
        for (const _PV_INFO& pv : view.Pvs)
            EXPECT_NE(Copy(pv.HealthyStatus) & LVM_META::PV_HEALTH_NOT_READ, 0u);
        EXPECT_EQ(Orphans().size(), 1u);
        ExpectNothingRunsOn(box, group, "dsA", groupId, line,
                            [&](const std::string& disk) { return DiskIndex(disk); });
        ASSERT_EQ(_0(), 1u);
    }
}

// lvm2 takes group names of 127 characters; the page's name records hold 123. A group of a longer
// name (124, the bound, or 127; its reading whole or stopped at a key) is listed by its id, marked,
// and nothing is run on it; a group named as its first 123 characters is listed once, as itself,
// and its requests run.
TEST_F(LvmServicesIntegration, AGroupNameLongerThanTheRecordsIsShownByItsIdAndHidesNoOther)
{
    ORBK_REQUIRE_SANDBOX();
    const struct Case {
        const char* name;
        size_t length;
        bool stopped;  // its text, at the next number, holds a key the reader does not read
    } cases[] = {
        {"127 characters", 127, false},
        {"124 characters", 124, false},
        {"127 characters, its reading stopped at a key", 127, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LvmSandbox box;
        const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB), c = box.NewLoop(32 * MiB),
                          s = box.NewLoop(32 * MiB);
        LVM_OK(box.Lvm({"pvcreate", "-y", a, b, c, s}));
        const std::string name = "long" + std::string(k.length - 4, 'x'), cut = name.substr(0, 123);
        // lvm2 makes no volume in it: a volume's full name would pass its limit.
        const MarkedGroup group = MakeMarkedGroup(box, name, a, b, c, false);
        const std::string id = Tools(box, {"vgs", "--reportformat", "json", "-o", "vg_uuid", name}).at(0).at("vg_uuid");
        std::string line = "Volume group " + id + ": its name is longer than 123 characters";
        UINT32 mark = LVM_META::VG_HEALTH_LONG_NAME;
        if (k.stopped) {
            std::string text = MetadataText(a);
            std::smatch number;
            ASSERT_TRUE(std::regex_search(text, number, std::regex("seqno = ([0-9]+)\n")));
            text.replace(static_cast<size_t>(number.position(0)), static_cast<size_t>(number.length(0)),
                         "seqno = " + std::to_string(std::stoul(number[1]) + 1) + "\nfuture_key = 1\n");
            WriteMetadataText(a, text);
            WriteMetadataText(b, text);
            line = "Volume group " + id + " holds a key the server does not read (future_key): nothing is run on it.";
            mark |= LVM_META::VG_HEALTH_STOPPED_KEY;
        }
        const auto diskIndex = [&](const std::string& disk) { return DiskIndex(disk); };

        for (const bool beside : {false, true}) {
            SCOPED_TRACE(beside ? "beside a group named as its first 123 characters" : "alone");
            if (beside)
                LVM_OK(box.Lvm({"vgcreate", "-s", "4m", cut, s}));
            Start(box, {a, b, c, s});
            std::vector<std::string> listed = {id};
            if (beside)
                listed.push_back(cut);
            std::sort(listed.begin(), listed.end());
            ASSERT_EQ(Groups(), listed);
            const GroupView view = Group(id);
            EXPECT_EQ(FIXED_TEXT(view.Info.ID.Chars), id);
            EXPECT_EQ(Copy(view.Info.HealthyStatus), mark);
            EXPECT_EQ(MembersShown(id), (std::set<std::string>{PvId(box, a), PvId(box, b)}));
            for (const _PV_INFO& pv : view.Pvs)
                EXPECT_EQ(FIXED_TEXT(pv.HostVolumeGroupName.Chars), id);
            ExpectNothingRunsOn(box, group, id, id, line, diskIndex);
            ASSERT_EQ(_0(), 1u);
        }

        Start(box, {a, b, c, s});
        const GroupView shortView = Group(cut);
        const std::string shortId = FIXED_TEXT(shortView.Info.ID.Chars);
        EXPECT_EQ(shortId, Tools(box, {"vgs", "--reportformat", "json", "-o", "vg_uuid", cut}).at(0).at("vg_uuid"));
        EXPECT_EQ(Copy(shortView.Info.HealthyStatus), 0u);
        EXPECT_EQ(TagGroup(shortId, "pagetag", ShownSeq(cut)), 0u) << Reason();
        _CREATE_LV create = CreateRequest(cut, "v");
        _LVM_ID made;
        EXPECT_EQ(_106(Shown(create), &made), 0u) << Reason();
        EXPECT_EQ(Tools(box, {"vgs", "--reportformat", "json", "-o", "vg_tags,lv_count", cut}).at(0).at("vg_tags"),
                  "pagetag");
        EXPECT_EQ(Tools(box, {"lvs", "--reportformat", "json", "-o", "lv_name", cut}).at(0).at("lv_name"), "v");
        EXPECT_EQ(Tools(box, {"vgs", "--reportformat", "json", "-o", "vg_tags", name}).at(0).at("vg_tags"), "");
        ASSERT_EQ(_0(), 1u);
    }
}

// lvm2 changes a group whose system id is another host's only on that host, and an exported group
// only once imported. This host is given an id through lvmlocal.conf; dsF is moved to host
// "other", dsX is exported, dsO keeps this host's id. dsF and dsX are shown marked, their members
// are not free, and every request on them is refused before any tool with the line; dsO is ordinary.
TEST_F(LvmServicesIntegration, AGroupOfAnotherHostOrExportedIsMarkedAndNothingRunsOnIt)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::vector<std::string> disks;
    for (int i = 0; i < 6; ++i)
        disks.push_back(box.NewLoop(32 * MiB));
    box.SetSystemID("thishost");
    std::vector<std::string> pvcreate = {"pvcreate", "-y"};
    pvcreate.insert(pvcreate.end(), disks.begin(), disks.end());
    LVM_OK(box.Lvm(pvcreate));
    const std::string c = disks[2];
    const MarkedGroup foreign = MakeMarkedGroup(box, "dsF", disks[0], disks[1], c);
    const MarkedGroup exported = MakeMarkedGroup(box, "dsX", disks[3], disks[4], c);
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsO", disks[5]}));
    LVM_OK(box.Lvm({"vgchange", "-y", "--systemid", "other", "dsF"}));
    LVM_OK(box.Lvm({"vgexport", "dsX"}));
    Start(box, disks);

    const auto diskIndex = [&](const std::string& disk) { return DiskIndex(disk); };
    const struct {
        const MarkedGroup& Group;
        UINT32 Mark;
        std::string Line;
    } cases[] = {
        {foreign, LVM_META::VG_HEALTH_FOREIGN,
         "Volume group dsF belongs to host other: lvm2 changes it only there. Nothing is run on it."},
        {exported, LVM_META::VG_HEALTH_EXPORTED, "Volume group dsX is exported"},
    };
    EXPECT_EQ(Groups(), (std::vector<std::string>{"dsF", "dsO", "dsX"}));
    EXPECT_EQ(Copy(Group("dsO").Info.HealthyStatus), 0u);
    for (const auto& marked : cases) {
        SCOPED_TRACE(marked.Group.Name);
        const GroupView view = Group(marked.Group.Name);
        EXPECT_EQ(Copy(view.Info.HealthyStatus), marked.Mark);
        EXPECT_EQ(MembersShown(marked.Group.Name),
                  (std::set<std::string>{PvId(box, marked.Group.A), PvId(box, marked.Group.B)}));
        ExpectNothingRunsOn(box, marked.Group, marked.Group.Name, FIXED_TEXT(view.Info.ID.Chars), marked.Line,
                            diskIndex);
    }
    EXPECT_EQ(Orphans().size(), 1u);
}

// ---- the device a tool gets is the kernel's partition at the recorded start ----

// A digest of the first bytes of a device, read past the page cache's old copy.
size_t Head(const std::string& device, size_t bytes = 2 * MiB)
{
    LvmSandbox::RunTool({"blockdev", "--flushbufs", device});
    std::ifstream in(device, std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    data.resize(static_cast<size_t>(in.gcount()));
    return std::hash<std::string>{}(data);
}

// A digest of the last bytes of a device.
size_t Tail(const std::string& device, size_t bytes = 2 * MiB)
{
    LvmSandbox::RunTool({"blockdev", "--flushbufs", device});
    std::ifstream in(device, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(size > static_cast<std::streamoff>(bytes) ? size - static_cast<std::streamoff>(bytes) : 0);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    data.resize(static_cast<size_t>(in.gcount()));
    return std::hash<std::string>{}(data);
}

// The kernel's first sector of a partition device, or -1.
long long KernelStart(const std::string& device)
{
    std::string name = device.substr(device.rfind('/') + 1);
    std::string disk = name.substr(0, name.rfind('p'));
    std::ifstream in("/sys/class/block/" + disk + "/" + name + "/start");
    long long start = -1;
    in >> start;
    return in ? start : -1;
}

// Writes an MBR table of the given starts (10 MiB each, in number order) without telling the
// kernel: partitions it already has stay where they were.
void WriteTable(const LvmSandbox& box, const std::string& disk, const std::vector<UINT64>& starts)
{
    std::string script = "label: dos\n";
    for (UINT64 start : starts)
        script += std::to_string(start) + ",20480,83\n";
    LvmSandbox::Result result =
        box.Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "-w", "never", "-W", "never", disk}, script);
    ASSERT_EQ(result.status, 0) << result.err;
}

// Device name to group name, as pvs reports them ("" for an orphan).
std::map<std::string, std::string> PvGroups(const LvmSandbox& box)
{
    LvmSandbox::Result result = box.Lvm({"pvs", "--reportformat", "json", "-o", "pv_name,vg_name"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::map<std::string, std::string> groups;
    for (const Record& pv : Report(result.out))
        groups[pv.at("pv_name")] = pv.at("vg_name");
    return groups;
}

// The device name the partition listing (_2) gives the partition of the disk starting there.
std::string ListedName(UINT16 disk, UINT64 start)
{
    _ENUM_PART request;
    request.HostDiskIndex = disk;
    _ENUM_PART::_RETURN reply;
    PrepareReply(request, reply, 16);
    EXPECT_EQ(_2(&request, &reply), 0u);
    for (UINT16 i = 0; i < reply.CountOfEntry; ++i) {
        if (Copy(reply.Entries[i].StartSector) == start)
            return FIXED_TEXT(reply.Entries[i].DeviceName);
    }
    return std::string();
}

// The id of the physical volume the model shows on the disk at that start, as orphan or member.
std::string PvAt(const std::vector<_PV_INFO>& volumes, UINT16 disk, UINT64 start)
{
    for (const _PV_INFO& pv : volumes) {
        if (Copy(pv.HostDiskIndex) == disk && Copy(pv.StartSector) == start)
            return FIXED_TEXT(pv.ID.Chars);
    }
    return std::string();
}

// Numbers swapped on disk while the kernel keeps its partitions: a group, an extension and a
// volume section made from what the model shows land on the partitions at the recorded starts,
// and the neighbours that the numbers now name are left as they were.
TEST_F(LvmServicesIntegration, ChangesOnASwappedTableLandOnThePartitionsAtTheRecordedStarts)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string disk = box.NewLoop(96 * MiB);
    const UINT64 first = 2048, ext4 = 22528, second = 43008, plain = 63488;
    WriteTable(box, disk, {first, ext4, second, plain});
    box.AddPartitions(disk);
    const std::string p1 = disk + "p1", p2 = disk + "p2", p3 = disk + "p3", p4 = disk + "p4";
    ASSERT_EQ(KernelStart(p1), 2048);
    LVM_OK(box.Lvm({"pvcreate", "-y", p1, p3}));
    ASSERT_EQ(box.Run({"mkfs.ext4", "-q", "-F", p2}).status, 0);
    std::ofstream(p4, std::ios::binary) << std::string(MiB, '\xA5');
    const size_t fsHead = Head(p2), plainHead = Head(p4);

    WriteTable(box, disk, {ext4, first, plain, second});
    Start(box, {disk});
    ASSERT_EQ(KernelStart(p1), 2048) << "the kernel was told of the new table";
    const UINT16 index = DiskIndex(disk);
    EXPECT_EQ(ListedName(index, first), p1);
    EXPECT_EQ(ListedName(index, ext4), p2);

    _CREATE_VG vg;
    vg.Name = Name("tswap");
    vg.BytesPerExtent = 4 * MiB;
    vg.HostPhysicalVolumes = {Id(PvAt(Orphans(), index, first))};
    _LVM_ID vgId;
    ASSERT_EQ(_102(&vg, &vgId), 0u);
    EXPECT_EQ(PvGroups(box)[p1], "tswap");
    EXPECT_EQ(Head(p2), fsHead);
    _CHANGE_PV extend;
    extend.VolumeGroup = vgId;
    extend.Volumes = {Id(PvAt(Orphans(), index, second))};
    ASSERT_EQ(_104(Shown(extend)), 0u);
    EXPECT_EQ(PvGroups(box)[p3], "tswap");
    EXPECT_EQ(Head(p4), plainHead);

    // The two members' numbers exchanged: a section on the member at 2048 stays on it.
    WriteTable(box, disk, {second, ext4, first, plain});
    Start(box, {disk});
    GroupView group = Group("tswap");
    _CREATE_LV lv;
    lv.VolumeGroup = Name("tswap");
    lv.Name = Name("placed");
    lv.Bytes = 4 * MiB;
    lv.Type = 1;
    lv.PhysicalVolumes.resize(1);
    lv.PhysicalVolumes[0].ID = Id(PvAt(group.Pvs, index, first));
    lv.PhysicalVolumes[0].StartPE = 0;
    lv.PhysicalVolumes[0].PECount = 1;
    _LVM_ID lvId;
    ASSERT_EQ(_106(Shown(lv), &lvId), 0u);
    auto placed = Tools(box, {"lvs", "--reportformat", "json", "-o", "lv_name,devices", "tswap/placed"});
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].at("devices"), p1 + "(0)");
    EXPECT_EQ(Head(p2), fsHead);
    EXPECT_EQ(Head(p4), plainHead);
}

// A logical entry of type 0 with a size: the kernel numbers it, the table reader skips it, so the
// next logical's number is one less in the model than in the kernel.
TEST_F(LvmServicesIntegration, AGroupFromTheLogicalAfterAnEmptyTypedOneLandsOnIt)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::vector<UINT8> bytes;
    ByteWriter image(bytes);
    auto entry = [&](size_t table, int slot, UINT8 type, UINT32 start, UINT32 count) {
        size_t at = table * 512 + 446 + slot * 16;
        image.U8(at + 4, type).U32(at + 8, start).U32(at + 12, count);
        image.U8(table * 512 + 510, 0x55).U8(table * 512 + 511, 0xAA);
    };
    entry(0, 0, 0x05, 2048, 100000);  // the extended partition
    entry(2048, 0, 0x00, 2048, 20480);  // type 0, data at 4096
    entry(2048, 1, 0x05, 22528, 24576);  // the next link, at 24576
    entry(24576, 0, 0x8E, 2048, 20480);  // data at 26624
    std::string file = box.CreateImage("typezero", 64 * MiB);
    {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string disk = box.AttachLoop(file);
    box.AddPartitions(disk);
    const std::string p5 = disk + "p5", p6 = disk + "p6";
    ASSERT_EQ(KernelStart(p5), 4096);
    ASSERT_EQ(KernelStart(p6), 26624);
    LVM_OK(box.Lvm({"pvcreate", "-y", p6}));
    ASSERT_EQ(box.Run({"mkfs.ext4", "-q", "-F", p5}).status, 0);
    const size_t fsHead = Head(p5);

    Start(box, {disk});
    const UINT16 index = DiskIndex(disk);
    EXPECT_EQ(ListedName(index, 26624), p6);
    _CREATE_VG vg;
    vg.Name = Name("tzero");
    vg.BytesPerExtent = 4 * MiB;
    vg.HostPhysicalVolumes = {Id(PvAt(Orphans(), index, 26624))};
    _LVM_ID vgId;
    ASSERT_EQ(_102(&vg, &vgId), 0u);
    EXPECT_EQ(PvGroups(box)[p6], "tzero");
    EXPECT_EQ(Head(p5), fsHead);
}

// A link to a device, made in the sandbox's folder ("<dir>/some/folder/diskN").
std::string LinkTo(const LvmSandbox& box, const std::string& device)
{
    static int made = 0;
    std::filesystem::path folder = std::filesystem::path(box.Dir()) / "some" / "folder";
    std::filesystem::create_directories(folder);
    std::filesystem::path link = folder / ("disk" + std::to_string(made++));
    std::filesystem::create_symlink(device, link);
    return link.string();
}

// Writes bytes into a device or image at an offset.
void Patch(const std::string& path, UINT64 offset, const std::string& bytes)
{
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A whole-disk volume on a disk that holds a table by the time of the request: refused, and the
// disk keeps its table, whether or not the kernel was told of it, whatever the boot flags, when
// only a GPT's backup header is left, for either sector size, and through a disk's link path.
TEST_F(LvmServicesIntegration, AWholeDiskVolumeOverATableIsRefused)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    struct Case {
        const char* name;
        const char* script;
        bool tell;                                   // partx adds the partitions
        UINT64 erase;                                // then the first bytes are cleared
        std::vector<std::pair<UINT64, char>> bytes;  // then these are written
        unsigned sectorSize = 512;
        bool link = false;  // attached by a link path
    };
    const Case cases[] = {
        {"an MBR table the kernel has", "label: dos\n2048,20480,83\n", true, 0, {}},
        {"an MBR table the kernel was not told of", "label: dos\n2048,20480,83\n", false, 0, {}},
        {"a GPT table the kernel was not told of", "label: gpt\n2048,20480\n", false, 0, {}},
        {"partitions the kernel lists over an erased table", "label: dos\n2048,20480,83\n", true, 512, {}},
        {"an entry with boot flag 0x81", "label: dos\n2048,20480,83\n", false, 0, {{446, '\x81'}}},
        {"boot flag 0x01 in an empty slot", "label: dos\n2048,20480,83\n", false, 0, {{462, '\x01'}}},
        {"only a GPT's backup header", "label: gpt\n,4MiB\n", false, 2 * 512, {}},
        {"only a GPT's backup header, 4096-byte sectors", "label: gpt\n,4MiB\n", false, 2 * 4096, {}, 4096},
        {"partitions the kernel lists over an erased table, through a link", "label: dos\n2048,20480,83\n", true,
         512, {}, 512, true},
    };
    std::vector<std::string> disks, paths;
    for (const Case& c : cases) {
        disks.push_back(box.NewLoop(32 * MiB, c.sectorSize));
        paths.push_back(c.link ? LinkTo(box, disks.back()) : disks.back());
    }
    // Blank when the back end reads them, as when the page was built.
    Start(box, paths);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string& disk = disks[i];
        ASSERT_EQ(box.Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", disk}, c.script).status, 0);
        if (c.tell)
            box.AddPartitions(disk);
        if (c.erase)
            Patch(disk, 0, std::string(c.erase, '\0'));
        for (const auto& [offset, byte] : c.bytes)
            Patch(disk, offset, std::string(1, byte));
        const std::string table = box.Run({"sfdisk", "-d", disk}).out;
        const size_t head = Head(disk), tail = Tail(disk);
        std::string id;
        {
            LauncherTest::Recorder recorder;
            EXPECT_EQ(CreatePv(paths[i], id), 87u);
            for (const std::string& tool : recorder.Tools())
                EXPECT_EQ(tool.find("pvcreate"), std::string::npos) << tool;
        }
        EXPECT_EQ(box.Run({"sfdisk", "-d", disk}).out, table);
        EXPECT_EQ(Head(disk), head);
        EXPECT_EQ(Tail(disk), tail);
        EXPECT_EQ(PvGroups(box).count(disk), 0u);
    }
}

// A restore writes the backup's metadata over every volume it names: a volume that left the group
// and is in another now, or that no disk holds any more, refuses it before any tool runs, and the
// other group stays whole; also when lvm2 made the change while the back end was running, where the
// page that showed b in the group is told to reload.
TEST_F(LvmServicesIntegration, RestoreOnVolumesNoLongerTheGroupsIsRefused)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    struct Case {
        const char* name;
        const char* group;
        const char* other;  // the group that b joins, if any
        bool late;          // b changes after the back end has read the disks
        UINT32 answer;
        std::string a = {}, b = {}, saved = {};
    };
    Case cases[] = {
        {"b is in another group", "tgone", "tother", false, 5},
        {"b is no volume any more", "twiped", nullptr, false, 2},
        {"b joined another group while the back end ran", "tlate", "tlater", true, 87},
        {"b was wiped while the back end ran", "tlatewiped", nullptr, true, 87},
    };
    auto change = [&](const Case& c) {
        LVM_OK(box.Lvm({"vgreduce", c.group, c.b}));
        if (c.other) {
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", c.other, c.b}));
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "kept", c.other}));
        } else {
            LVM_OK(box.Lvm({"pvremove", "-y", c.b}));
        }
    };
    std::vector<std::string> disks;
    for (Case& c : cases) {
        c.a = box.NewLoop(32 * MiB);
        c.b = box.NewLoop(32 * MiB);
        c.saved = box.Dir() + "/" + c.group + ".vg";
        LVM_OK(box.Lvm({"pvcreate", "-y", c.a, c.b}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", c.group, c.a, c.b}));
        LVM_OK(box.Lvm({"vgcfgbackup", "-f", c.saved, c.group}));
        if (!c.late)
            change(c);
        disks.push_back(c.a);
        disks.push_back(c.b);
    }
    Start(box, disks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.late)
            change(c);
        auto state = [&] {
            return box.Lvm({"pvs", "-o", "pv_name,pv_uuid,vg_name"}).out +
                   box.Lvm({"lvs", "-o", "vg_name,lv_name,lv_uuid"}).out;
        };
        const std::string before = state();
        _BR_VG request = BackupRequest(c.saved, false, c.group);
        ClearToolMessage();
        EXPECT_EQ(_111(Shown(request)), c.answer);
        // The page shows this line: it names the member and where it is now.
        const std::u16string said = ToolMessage();
        const std::string expected = c.other ? std::string("belongs to Volume Group ") + c.other : "is on no disk";
        EXPECT_NE(said.find(std::u16string(expected.begin(), expected.end())), std::u16string::npos);
        // Never by the file's own key for the member.
        EXPECT_EQ(said.find(u"(pv"), std::u16string::npos) << std::string(said.begin(), said.end());
        EXPECT_EQ(said.find(u"reload the page. Nothing is run.") != std::u16string::npos, c.late);
        EXPECT_EQ(state(), before);
        EXPECT_EQ(PvGroups(box)[c.a], c.group);
    }
}

// A whole disk whose end cannot be read (a loop device over a file whose file system lost the
// blocks past its device's new end): refused, and no tool runs.
TEST_F(LvmServicesIntegration, AWholeDiskVolumeOnADiskThatCannotBeReadIsRefused)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string image = box.CreateImage("holder", 64 * MiB);
    ASSERT_EQ(box.Run({"mkfs.ext4", "-q", "-F", image}).status, 0);
    std::string holder = box.AttachLoop(image);
    const std::string point = box.Dir() + "/mounted";
    std::filesystem::create_directories(point);
    // Undone in this order whatever happens: the back end lets go of the disk, the disk goes,
    // then the file system that holds its file.
    struct Undo {
        LvmSandbox& box;
        std::string point, disk;
        bool mounted = false;
        ~Undo()
        {
            ServiceCalls::StartWith({});
            if (!disk.empty())
                box.DetachLoop(disk);
            if (mounted)
                LvmSandbox::RunTool({"umount", point});
        }
    } undo{box, point, std::string()};
    ASSERT_EQ(LvmSandbox::RunTool({"mount", "-t", "ext4", holder, point}).status, 0);
    undo.mounted = true;
    const std::string file = point + "/disk";
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(MiB, '\x5A');
        for (int i = 0; i < 16; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ASSERT_EQ(LvmSandbox::RunTool({"sync"}).status, 0);
    undo.disk = box.AttachLoop(file);
    const std::string disk = undo.disk;
    Start(box, {disk});

    // The holder shrinks under the file system to less than the file's blocks need; the file's
    // cached pages and the disk's go, so that reading its end now fails.
    std::filesystem::resize_file(image, 24 * MiB);
    ASSERT_EQ(LvmSandbox::RunTool({"losetup", "-c", holder}).status, 0);
    {
        int handle = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(handle, 0);
        posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
        close(handle);
    }
    LvmSandbox::RunTool({"blockdev", "--flushbufs", disk});
    {
        int handle = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(handle, 0);
        char sector[512];
        const bool headReads = pread(handle, sector, sizeof(sector), 0) == static_cast<ssize_t>(sizeof(sector));
        const bool endReads = pread(handle, sector, sizeof(sector), static_cast<off_t>(16 * MiB - 512)) ==
                              static_cast<ssize_t>(sizeof(sector));
        close(handle);
        ASSERT_TRUE(headReads);
        ASSERT_FALSE(endReads) << "the disk's end still reads";
    }

    LauncherTest::Recorder recorder;
    std::string id;
    EXPECT_EQ(CreatePv(disk, id), 87u);
    for (const std::string& tool : recorder.Tools())
        EXPECT_EQ(tool.find("pvcreate"), std::string::npos) << tool;
}

// Disks attached by link paths: partitions carry the kernel's device names, and a volume made on
// one lands on the kernel's partition, one made on a blank disk on the kernel's disk; a
// whole-disk volume over partitions is refused.
TEST_F(LvmServicesIntegration, ADiskAttachedByALinkIsFoundByItsDeviceNumber)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string disk = box.NewLoop(64 * MiB), blank = box.NewLoop(32 * MiB);
    WriteTable(box, disk, {2048, 22528});
    box.AddPartitions(disk);
    const std::string link = LinkTo(box, disk), blankLink = LinkTo(box, blank);
    Start(box, {link, blankLink});
    const UINT16 index = DiskIndex(link);
    EXPECT_EQ(ListedName(index, 2048), disk + "p1");
    EXPECT_EQ(ListedName(index, 22528), disk + "p2");
    std::string id;
    EXPECT_EQ(CreatePv(link, id, 1), 0u);
    EXPECT_EQ(PvGroups(box).count(disk + "p2"), 1u);
    EXPECT_EQ(PvGroups(box).count(disk + "p1"), 0u);
    EXPECT_EQ(CreatePv(blankLink, id), 0u);
    EXPECT_EQ(PvGroups(box).count(blank), 1u);
    // Sector 0 cleared: the kernel's list alone shows the partitions.
    Patch(disk, 0, std::string(512, '\0'));
    const size_t head = Head(disk);
    LauncherTest::Recorder recorder;
    EXPECT_EQ(CreatePv(link, id), 87u);
    for (const std::string& tool : recorder.Tools())
        EXPECT_EQ(tool.find("pvcreate"), std::string::npos) << tool;
    EXPECT_EQ(Head(disk), head);
}

// A record where the kernel lists no partition is listed without a device name: the one its
// number would give belongs to another partition here.
TEST_F(LvmServicesIntegration, ARecordWithoutAKernelPartitionHasNoDeviceName)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string disk = box.NewLoop(64 * MiB);
    WriteTable(box, disk, {2048});
    box.AddPartitions(disk);
    // Entry 1 now starts where the kernel has nothing; entry 2 is the kernel's p1.
    WriteTable(box, disk, {22528, 2048});
    Start(box, {disk});
    _ENUM_PART request;
    request.HostDiskIndex = DiskIndex(disk);
    _ENUM_PART::_RETURN reply;
    PrepareReply(request, reply, 16);
    ASSERT_EQ(_2(&request, &reply), 0u);
    std::map<UINT64, std::string> names;
    for (UINT16 i = 0; i < reply.CountOfEntry; ++i)
        names[Copy(reply.Entries[i].StartSector)] = FIXED_TEXT(reply.Entries[i].DeviceName);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[2048], disk + "p1");
    EXPECT_EQ(names[22528], "");
}

// A round names the partitions as the kernel listed them when it began, as its discovery saw them;
// a partition the kernel drops is gone from the next round, and a tool's look-up sees it gone at once.
TEST_F(LvmServicesIntegration, EachRoundNamesThePartitionsTheKernelListedAtItsStart)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string disk = box.NewLoop(64 * MiB);
    WriteTable(box, disk, {2048, 22528});
    box.AddPartitions(disk);
    auto names = [&] {
        _ENUM_PART request;
        request.HostDiskIndex = DiskIndex(disk);
        _ENUM_PART::_RETURN reply;
        PrepareReply(request, reply, 16);
        EXPECT_EQ(_2(&request, &reply), 0u);
        std::map<UINT64, std::string> found;
        for (UINT16 i = 0; i < reply.CountOfEntry; ++i)
            found[Copy(reply.Entries[i].StartSector)] = FIXED_TEXT(reply.Entries[i].DeviceName);
        return found;
    };
    const std::map<UINT64, std::string> both = {{2048, disk + "p1"}, {22528, disk + "p2"}};
    Start(box, {disk});
    EXPECT_EQ(names(), both);
    LVM_OK(box.Run({"partx", "-d", "--nr", "2", disk}));
    EXPECT_EQ(names(), both);
    EXPECT_TRUE(LVMHostPaths::FindPartitionDevice(Wide(disk), 22528, 512, 20480).Empty());
    EXPECT_TRUE(LVMHostPaths::FindPartitionDevice(Wide(disk), 2048, 512, 20480) == Wide(disk + "p1"));
    Start(box, {disk});
    const std::map<UINT64, std::string> first = {{2048, disk + "p1"}, {22528, ""}};
    EXPECT_EQ(names(), first);
}

// ---- a tool gets a partition only when it is exactly the selected record ----

// A digest of a sector range of a disk, read past the page cache's old copy.
size_t Region(const std::string& disk, UINT64 start, UINT64 count)
{
    LvmSandbox::RunTool({"blockdev", "--flushbufs", disk});
    std::ifstream in(disk, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start * 512));
    std::string data(count * 512, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<size_t>(in.gcount()));
    return std::hash<std::string>{}(data);
}

// Writes bytes that are not zero over a sector range of a disk.
void Fill(const std::string& disk, UINT64 start, UINT64 count)
{
    {
        std::fstream out(disk, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(start * 512));
        std::string sector(512, '\0');
        for (UINT64 i = 0; i < count; ++i) {
            for (size_t b = 0; b < sector.size(); ++b)
                sector[b] = static_cast<char>((i * 7 + b * 13 + 1) | 1);
            out.write(sector.data(), static_cast<std::streamsize>(sector.size()));
        }
    }
    LvmSandbox::RunTool({"blockdev", "--flushbufs", disk});
}

struct MbrEntry {
    UINT8 type;
    UINT32 start, count;
};

// Writes sector 0 of the disk as an MBR of these slots, whatever they overlap (no tool writes such a
// table), without telling the kernel.
void WriteSlots(const std::string& disk, const std::vector<MbrEntry>& slots)
{
    std::vector<UINT8> bytes;
    ByteWriter sector(bytes);
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        size_t at = 446 + slot * 16;
        sector.U8(at + 4, slots[slot].type).U32(at + 8, slots[slot].start).U32(at + 12, slots[slot].count);
    }
    sector.U8(510, 0x55).U8(511, 0xAA);
    bytes.resize(512);
    {
        std::fstream out(disk, std::ios::in | std::ios::out | std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), 512);
    }
    LvmSandbox::RunTool({"blockdev", "--flushbufs", disk});
}

// The partition records _2 gives for the disk: start to record.
std::map<UINT64, std::vector<_PART_INFO>> Records(UINT16 disk)
{
    _ENUM_PART request;
    request.HostDiskIndex = disk;
    _ENUM_PART::_RETURN reply;
    PrepareReply(request, reply, 16);
    EXPECT_EQ(_2(&request, &reply), 0u);
    std::map<UINT64, std::vector<_PART_INFO>> records;
    for (UINT16 i = 0; i < reply.CountOfEntry; ++i)
        records[Copy(reply.Entries[i].StartSector)].push_back(reply.Entries[i]);
    return records;
}

// This thread's tool message, as ASCII.
std::string ToolText()
{
    const std::u16string message = ToolMessage();
    return std::string(message.begin(), message.end());
}

// Create PV as the page sends it for a partition, with two metadata copies (the second lands at the
// end of what the tool is told is the volume).
UINT32 CreatePartitionPv(UINT16 disk, UINT16 part, UINT64 bytes)
{
    _CREATE_PV request = PvRequest(disk, part, 2);
    request.VolumeBytes = bytes;
    request.ShownPlace = ServiceCalls::ShownPlace(disk, false, part);
    _LVM_ID out;
    return _100(&request, &out);
}

// Entries of one table that share sectors (beside, around, or at one start with an ext4): Create
// PV on the 8e entry is refused whichever of them the kernel has, the ext4 keeps every byte, and
// the records the page gets are marked as overlapping.
TEST_F(LvmServicesIntegration, EntriesThatShareSectorsAreNeverLabelled)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    struct Case {
        const char* name;
        std::vector<MbrEntry> slots;
        UINT16 lvmSlot;
        const char* kernel;  // the slot number partx adds: the kernel takes no overlapping partition
        const char* reason;  // what the page is told
    };
    const char* shares = "the record shares sectors with another entry or a table of its disk";
    const char* twice = "more than one partition record starts there";
    const Case cases[] = {
        {"an 8e entry inside the ext4", {{0x8E, 34816, 32768}, {0x83, 2048, 131072}}, 0, "1", shares},
        {"an 8e entry around the ext4 at its end", {{0x8E, 2048, 131072}, {0x83, 100352, 32768}}, 0, "1", shares},
        {"the ext4 and the 8e entry at one start", {{0x83, 2048, 65536}, {0x8E, 2048, 16384}}, 1, "1", twice},
        {"the same, the kernel's partition the 8e", {{0x83, 2048, 65536}, {0x8E, 2048, 16384}}, 1, "2", twice},
    };
    std::vector<std::string> disks;
    std::vector<size_t> sentinels;
    for (const Case& c : cases) {
        std::string disk = box.NewLoop(96 * MiB);
        const MbrEntry& fs = c.slots[c.lvmSlot == 0 ? 1 : 0];
        LVM_OK(box.Run({"mkfs.ext4", "-q", "-F", "-E", "offset=" + std::to_string(fs.start * 512ull), disk,
                        std::to_string(fs.count / 2) + "k"}));
        WriteSlots(disk, c.slots);
        LVM_OK(box.Run({"partx", "-a", "--nr", c.kernel, disk}));
        sentinels.push_back(Region(disk, fs.start, fs.count));
        disks.push_back(disk);
    }
    Start(box, disks);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const MbrEntry& fs = c.slots[c.lvmSlot == 0 ? 1 : 0];
        const UINT16 index = DiskIndex(disks[i]);
        auto records = Records(index);
        for (const MbrEntry& slot : c.slots) {
            ASSERT_FALSE(records[slot.start].empty()) << slot.start;
            for (const _PART_INFO& record : records[slot.start])
                EXPECT_EQ(record.Overlapped, 1) << slot.start;
        }
        ClearToolMessage();
        EXPECT_EQ(CreatePartitionPv(index, c.lvmSlot, 0), 87u);
        // The refusal's reason is kept for the page, as a tool's own line is.
        EXPECT_EQ(ToolText(), "No device for the place at sector " + std::to_string(c.slots[c.lvmSlot].start) + " of " +
                                  disks[i] + ": " + c.reason + ". Nothing is run.");
        EXPECT_EQ(Region(disks[i], fs.start, fs.count), sentinels[i]);
        EXPECT_TRUE(PvGroups(box).empty());
    }
}

// The kernel's partition at a record's start is larger than the record (the table changed under
// it): Create PV there is refused, even for a size the kernel's partition would hold, and the next
// partition keeps every byte. Labels made earlier on the larger partitions are shown as reaching
// past their records; no group takes them and no volume is placed on them.
TEST_F(LvmServicesIntegration, StalePartitionsLargerThanTheirRecordsAreNotUsed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    // A 96 MiB p1; the table then says 32 MiB at 2048 and a second partition at 67584.
    std::string fresh = box.NewLoop(128 * MiB);
    WriteSlots(fresh, {{0x83, 2048, 196608}});
    box.AddPartitions(fresh);
    WriteSlots(fresh, {{0x8E, 2048, 65536}, {0x83, 67584, 65536}});
    Fill(fresh, 67584, 65536);
    const size_t next = Region(fresh, 67584, 65536);

    // Two 96 MiB volumes, the first in a group; the table then makes both 32 MiB, a third partition
    // between them, and free space after the second.
    std::string used = box.NewLoop(256 * MiB);
    WriteSlots(used, {{0x8E, 2048, 196608}, {0x8E, 198656, 196608}});
    box.AddPartitions(used);
    // A member within its record beside it: a request without sections may use only that one. It
    // comes first, so the group is read again from it (the model reads p1 through the whole disk,
    // as the kernel's p1 is not its record).
    std::string plain = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", used + "p1", used + "p2", plain}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "tbig", plain, used + "p1"}));
    WriteSlots(used, {{0x8E, 2048, 65536}, {0x83, 67584, 65536}, {0x8E, 198656, 65536}});
    Fill(used, 67584, 65536);
    Fill(used, 264192, 131072);
    const size_t between = Region(used, 67584, 65536), after = Region(used, 264192, 131072);

    Start(box, {fresh, used, plain});
    const UINT16 freshIndex = DiskIndex(fresh);
    EXPECT_EQ(CreatePartitionPv(freshIndex, 0, 64 * MiB), 87u);
    EXPECT_EQ(CreatePartitionPv(freshIndex, 0, 0), 87u);
    EXPECT_EQ(Region(fresh, 67584, 65536), next);
    EXPECT_NE(box.Lvm({"pvs", fresh + "p1"}).status, 0);

    const UINT16 usedIndex = DiskIndex(used);
    const std::vector<_PV_INFO> orphans = Orphans();
    const GroupView group = Group("tbig");
    auto past = [&](const std::vector<_PV_INFO>& volumes, UINT64 start) {
        for (const _PV_INFO& pv : volumes)
            if (Copy(pv.HostDiskIndex) == usedIndex && Copy(pv.StartSector) == start)
                return (Copy(pv.HealthyStatus) & LVM_META::PV_HEALTH_PAST_PARTITION) != 0;
        ADD_FAILURE() << "no volume at " << start;
        return false;
    };
    EXPECT_TRUE(past(orphans, 198656));
    EXPECT_TRUE(past(group.Pvs, 2048));
    const std::string orphan = PvAt(orphans, usedIndex, 198656), member = PvAt(group.Pvs, usedIndex, 2048);

    _CREATE_VG vg;
    vg.Name = Name("tpast");
    vg.BytesPerExtent = 4 * MiB;
    vg.HostPhysicalVolumes = {Id(orphan)};
    _LVM_ID vgId;
    ClearToolMessage();
    EXPECT_EQ(_102(&vg, &vgId), 87u);
    EXPECT_EQ(ToolText(), "Physical volume " + orphan + " is larger than its partition, nothing is run.");
    _CHANGE_PV extend;
    extend.VolumeGroup = Id(FIXED_TEXT(group.Info.ID.Chars));
    extend.Volumes = {Id(orphan)};
    EXPECT_EQ(_104(Shown(extend)), 87u);
    EXPECT_EQ(PvGroups(box)[used + "p2"], "");

    _CREATE_LV lv;
    lv.VolumeGroup = Name("tbig");
    lv.Name = Name("over");
    lv.Bytes = 80 * MiB;
    lv.Type = 1;
    lv.PhysicalVolumes.resize(1);
    lv.PhysicalVolumes[0].ID = Id(member);
    lv.PhysicalVolumes[0].StartPE = 0;
    lv.PhysicalVolumes[0].PECount = 20;
    _LVM_ID lvId;
    EXPECT_EQ(_106(Shown(lv), &lvId), 87u);
    EXPECT_TRUE(Tools(box, {"lvs", "--reportformat", "json", "-o", "lv_name", "tbig"}).empty());

    // Without sections: more than the other member holds fails; what it holds lands on it alone.
    lv.PhysicalVolumes.clear();
    lv.ActiveVolume = false;
    lv.ClearHeader = false;
    EXPECT_NE(_106(Shown(lv), &lvId), 0u);
    lv.Name = Name("within");
    lv.Bytes = 8 * MiB;
    ASSERT_EQ(_106(Shown(lv), &lvId), 0u);
    auto placed = Tools(box, {"lvs", "--reportformat", "json", "-o", "lv_name,devices", "tbig"});
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].at("devices"), plain + "(0)");
    EXPECT_EQ(Region(used, 67584, 65536), between);
    EXPECT_EQ(Region(used, 264192, 131072), after);
}

// Gives entry `index` of both GPT arrays of the disk the sectors first..last and mends the checksums.
void PatchGptEntry(const std::string& disk, UINT32 bytesPerSector, UINT32 index, UINT64 first, UINT64 last)
{
    std::fstream io(disk, std::ios::in | std::ios::out | std::ios::binary);
    auto read = [&](UINT64 offset, size_t length) {
        std::vector<UINT8> bytes(length);
        io.seekg(static_cast<std::streamoff>(offset));
        io.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
        return bytes;
    };
    auto write = [&](UINT64 offset, const std::vector<UINT8>& bytes) {
        io.seekp(static_cast<std::streamoff>(offset));
        io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    auto le = [](const std::vector<UINT8>& b, size_t at, int n) {
        UINT64 v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | b[at + i];
        return v;
    };
    auto put = [](std::vector<UINT8>& b, size_t at, UINT64 v, int n) {
        for (int i = 0; i < n; ++i)
            b[at + i] = static_cast<UINT8>(v >> (8 * i));
    };
    std::vector<UINT8> primary = read(bytesPerSector, bytesPerSector);
    const UINT64 backupLba = le(primary, 32, 8);
    for (UINT64 lba : {UINT64(1), backupLba}) {
        std::vector<UINT8> header = read(lba * bytesPerSector, bytesPerSector);
        const UINT64 entriesLba = le(header, 72, 8);
        const UINT32 count = static_cast<UINT32>(le(header, 80, 4)), size = static_cast<UINT32>(le(header, 84, 4));
        std::vector<UINT8> entries = read(entriesLba * bytesPerSector, static_cast<size_t>(count) * size);
        put(entries, index * size + 32, first, 8);
        put(entries, index * size + 40, last, 8);
        write(entriesLba * bytesPerSector, entries);
        put(header, 88, CRC32(entries.data(), static_cast<int>(entries.size()), 0xFFFFFFFFu), 4);
        put(header, 16, 0, 4);
        put(header, 16, CRC32(header.data(), static_cast<int>(le(header, 12, 4)), 0xFFFFFFFFu), 4);
        write(lba * bytesPerSector, header);
    }
    io.close();
    LvmSandbox::RunTool({"blockdev", "--flushbufs", disk});
}

// A GPT entry on a disk of 4096-byte sectors that starts past the disk, where its start counted in
// 512-byte units wraps onto the first partition's: shown as a problem, Create PV on it refused, and
// the first partition keeps every byte.
TEST_F(LvmServicesIntegration, AGptEntryPastTheDiskIsNeverLabelled)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string disk = box.NewLoop(64 * MiB, 4096);
    LVM_OK(box.Run({"sgdisk", "-o", "-n", "1:256:+8M", "-t", "1:8300", "-n", "2:0:+8M", "-t", "2:8E00", disk}));
    const UINT64 wrapping = (1ull << 61) + 256;  // times 8 is 2048 in 64 bits: p1's start in sysfs
    PatchGptEntry(disk, 4096, 1, wrapping, wrapping + 2047);
    LVM_OK(box.Run({"partx", "-a", "--nr", "1", disk}));
    const std::string p1 = disk + "p1";
    LVM_OK(box.Run({"mkfs.ext4", "-q", "-F", p1}));
    const size_t fsHead = Head(p1);

    Start(box, {disk});
    const UINT16 index = DiskIndex(disk);
    auto records = Records(index);
    ASSERT_EQ(records[wrapping].size(), 1u);
    EXPECT_EQ(records[wrapping][0].Overflow, 1);
    EXPECT_EQ(CreatePartitionPv(index, records[wrapping][0].Index, 0), 87u);
    EXPECT_EQ(Head(p1), fsHead);
    EXPECT_TRUE(PvGroups(box).empty());
}

// ---- the check before every tool reads the disk as it is now ----

// Writes the table sector at `sector` of the disk with these slots (starts relative as the table
// stores them), whatever they overlap, without telling the kernel.
void WriteSlotsAt(const std::string& disk, UINT64 sector, const std::vector<MbrEntry>& slots)
{
    std::vector<UINT8> bytes;
    ByteWriter table(bytes);
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        size_t at = 446 + slot * 16;
        table.U8(at + 4, slots[slot].type).U32(at + 8, slots[slot].start).U32(at + 12, slots[slot].count);
    }
    table.U8(510, 0x55).U8(511, 0xAA);
    bytes.resize(512);
    {
        std::fstream out(disk, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(sector * 512));
        out.write(reinterpret_cast<const char*>(bytes.data()), 512);
    }
    LvmSandbox::RunTool({"blockdev", "--flushbufs", disk});
}

// An ext4 over sectors start..start+count-1 of the disk.
void Ext4At(const LvmSandbox& box, const std::string& disk, UINT64 start, UINT64 count)
{
    LvmSandbox::Result made = box.Run({"mkfs.ext4", "-q", "-F", "-E", "offset=" + std::to_string(start * 512), disk,
                                       std::to_string(count / 2) + "k"});
    ASSERT_EQ(made.status, 0) << made.err;
}

// What a tool would wreck if it ran, each set up under a started back end the way the page saw it
// or changed after: a link that names another disk now (for a partition and for a whole disk), a
// volume removed and made ext4 since, a volume removed and made again (another UUID) since, a volume
// made on a partition the page showed blank, a logical entry over a primary, two logicals that
// overlap, a GPT entry inside the entry array, an entry the table makes overlap an ext4 after the
// page was read, an entry the table makes smaller with an ext4 entry behind it (the kernel's
// partition left as it was), and a member whose metadata reaches past its partition. Each request
// is refused with 87 before any tool runs, says why, and the ext4, the table, the label or what
// follows the partition keeps every byte.
TEST_F(LvmServicesIntegration, EveryToolIsCheckedAgainstTheDiskAsItIsNow)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string linked = box.NewLoop(64 * MiB), other = box.NewLoop(64 * MiB);
    for (const std::string& disk : {linked, other}) {
        WriteTable(box, disk, {2048});
        box.AddPartitions(disk);
    }
    LVM_OK(box.Run({"mkfs.ext4", "-q", "-F", other + "p1"}));
    const std::string wholeLinked = box.NewLoop(32 * MiB), wholeOther = box.NewLoop(32 * MiB);
    LVM_OK(box.Run({"mkfs.ext4", "-q", "-F", wholeOther}));
    const std::string partLink = LinkTo(box, linked), wholeLink = LinkTo(box, wholeLinked);

    const std::string replaced = box.NewLoop(64 * MiB);
    WriteTable(box, replaced, {2048});
    box.AddPartitions(replaced);
    LVM_OK(box.Lvm({"pvcreate", "-y", replaced + "p1"}));

    // A primary 83 at 34816 holding the ext4; the extended partition's one logical inside it.
    const std::string overPrimary = box.NewLoop(96 * MiB);
    Ext4At(box, overPrimary, 34816, 65536);
    WriteSlotsAt(overPrimary, 0, {{0x83, 34816, 65536}, {0x05, 2048, 98304}});
    WriteSlotsAt(overPrimary, 2048, {{0x8E, 49152, 32768}});
    LVM_OK(box.Run({"addpart", overPrimary, "5", "51200", "32768"}));

    // The first logical holds the ext4 and, inside it, the second EBR and the second logical's start.
    const std::string logicals = box.NewLoop(128 * MiB);
    Ext4At(box, logicals, 4096, 131072);
    WriteSlotsAt(logicals, 0, {{0x05, 2048, 260096}});
    WriteSlotsAt(logicals, 2048, {{0x83, 2048, 131072}, {0x05, 129024, 67584}});
    WriteSlotsAt(logicals, 131072, {{0x8E, 2048, 65536}});
    LVM_OK(box.Run({"addpart", logicals, "6", "133120", "65536"}));

    // A valid GPT whose LVM entry starts at LBA 16, inside the primary entry array.
    const std::string gpt = box.NewLoop(32 * MiB);
    LVM_OK(box.Run({"sgdisk", "-o", "-n", "1:2048:+8M", "-t", "1:8E00", gpt}));
    PatchGptEntry(gpt, 512, 0, 16, 16 + 16383);
    LVM_OK(box.Run({"addpart", gpt, "1", "16", "16384"}));

    const std::string later = box.NewLoop(64 * MiB), smaller = box.NewLoop(64 * MiB);
    WriteSlots(later, {{0x8E, 2048, 20480}});
    box.AddPartitions(later);
    WriteSlots(smaller, {{0x8E, 2048, 40960}});
    box.AddPartitions(smaller);
    const std::string remade = box.NewLoop(32 * MiB), madeSince = box.NewLoop(32 * MiB);
    for (const std::string& disk : {remade, madeSince}) {
        WriteTable(box, disk, {2048});
        box.AddPartitions(disk);
    }
    LVM_OK(box.Lvm({"pvcreate", "-y", remade + "p1"}));

    // A member with its second metadata copy in the last MiB of 96; the table then makes its entry
    // 32 MiB, and the kernel's partition follows the table.
    const std::string past = box.NewLoop(128 * MiB);
    WriteSlots(past, {{0x8E, 2048, 196608}});
    box.AddPartitions(past);
    LVM_OK(box.Lvm({"pvcreate", "-y", "--pvmetadatacopies", "2", past + "p1"}));
    LVM_OK(box.Lvm({"vgcreate", "tpast", past + "p1"}));
    WriteSlots(past, {{0x8E, 2048, 65536}});
    LVM_OK(box.Run({"delpart", past, "1"}));
    LVM_OK(box.Run({"addpart", past, "1", "2048", "65536"}));

    Start(box, {partLink, wholeLink, replaced, overPrimary, logicals, gpt, later, past, smaller, remade, madeSince});
    // Changes made after the page was read.
    std::filesystem::remove(partLink);
    std::filesystem::create_symlink(other, partLink);
    std::filesystem::remove(wholeLink);
    std::filesystem::create_symlink(wholeOther, wholeLink);
    const std::string replacedPv = PvAt(Orphans(), DiskIndex(replaced), 2048);
    LVM_OK(box.Lvm({"pvremove", replaced + "p1"}));
    LVM_OK(box.Run({"mkfs.ext4", "-q", "-F", replaced + "p1"}));
    WriteSlots(later, {{0x8E, 2048, 20480}, {0x83, 12288, 40960}});
    Ext4At(box, later, 12288, 40960);
    WriteSlots(smaller, {{0x8E, 2048, 10240}, {0x83, 12288, 40960}});
    Ext4At(box, smaller, 12288, 40960);
    const std::string remadePv = PvAt(Orphans(), DiskIndex(remade), 2048);
    LVM_OK(box.Lvm({"pvremove", remade + "p1"}));
    LVM_OK(box.Lvm({"pvcreate", "-y", remade + "p1"}));
    LVM_OK(box.Lvm({"pvcreate", "-y", madeSince + "p1"}));

    auto partitionPv = [&](const std::string& disk, UINT64 start) {
        auto records = Records(DiskIndex(disk));
        EXPECT_EQ(records[start].size(), 1u) << start;
        return records[start].empty() ? 87u : CreatePartitionPv(DiskIndex(disk), records[start][0].Index, 0);
    };
    struct Case {
        const char* name;
        std::function<UINT32()> request;
        std::string sentinel;  // the device that must keep its bytes
        UINT64 start, count;   // its sectors
        const char* reason;
    };
    const Case cases[] = {
        {"a partition through a link that names another disk now", [&] { return partitionPv(partLink, 2048); }, other,
         2048, 20480, "is not a partition of the disk that was read"},
        {"a whole disk through a link that names another disk now",
         [&] {
             std::string id;
             return CreatePv(wholeLink, id);
         },
         wholeOther, 0, 65536, "is not the disk that was read"},
        {"a volume removed and made ext4 since",
         [&] {
             _CREATE_VG vg;
             vg.Name = Name("tgone");
             vg.BytesPerExtent = 4 * MiB;
             vg.HostPhysicalVolumes = {Id(replacedPv)};
             _LVM_ID id;
             return _102(&vg, &id);
         },
         replaced, 2048, 20480, "holds no physical volume now"},
        {"a volume removed and made again since",
         [&] {
             _CREATE_VG vg;
             vg.Name = Name("tremade");
             vg.BytesPerExtent = 4 * MiB;
             vg.HostPhysicalVolumes = {Id(remadePv)};
             _LVM_ID id;
             return _102(&vg, &id);
         },
         remade, 2048, 2048, "that the page showed"},
        {"a volume made on a partition the page showed blank", [&] { return partitionPv(madeSince, 2048); }, madeSince,
         2048, 2048, "holds a physical volume now that the page did not show"},
        {"a logical over a primary", [&] { return partitionPv(overPrimary, 51200); }, overPrimary, 34816, 65536,
         "shares sectors"},
        {"two logicals that overlap", [&] { return partitionPv(logicals, 133120); }, logicals, 4096, 131072,
         "shares sectors"},
        {"a GPT entry inside the entry array", [&] { return partitionPv(gpt, 16); }, gpt, 0, 34, "shares sectors"},
        {"an entry the table makes overlap an ext4 since", [&] { return partitionPv(later, 2048); }, later, 12288,
         40960, "overlaps another entry or a table"},
        {"an entry the table makes smaller since, an ext4 behind it", [&] { return partitionPv(smaller, 2048); },
         smaller, 12288, 40960, "has another size in the disk's table now"},
        {"a member larger than its partition made not allocatable",
         [&] {
             _MODIFY_PV change;
             change.HostDiskIndex = DiskIndex(past);
             change.HostPartIndex = Records(DiskIndex(past))[2048][0].Index;
             change.Mask = MODIFY_PV_ALLOCATABLE;
             change.Allocatable = false;
             _MODIFY_PV::_RETURN reply;
             return _108(Shown(change), &reply);
         },
         past, 194560, 4096, "is larger than its partition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Region(c.sentinel, c.start, c.count);
        ClearToolMessage();
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        EXPECT_EQ(c.request(), 87u);
        EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
        EXPECT_EQ(Region(c.sentinel, c.start, c.count), before);
        EXPECT_NE(LvmTest::Narrow(CString16(ToolMessage().c_str())).find(c.reason), std::string::npos)
            << LvmTest::Narrow(CString16(ToolMessage().c_str()));
    }
    EXPECT_EQ(PvGroups(box), (std::map<std::string, std::string>{
                                 {past + "p1", "tpast"}, {remade + "p1", ""}, {madeSince + "p1", ""}}));
    // The page leaves the flagged entries out of Create PV.
    EXPECT_EQ(Records(DiskIndex(overPrimary))[51200][0].Overlapped, 1);
    EXPECT_EQ(Records(DiskIndex(logicals))[133120][0].Overlapped, 1);
    EXPECT_EQ(Records(DiskIndex(logicals))[4096][0].Overlapped, 1);
    EXPECT_EQ(Records(DiskIndex(gpt))[16][0].Overflow, 1);
}

// Runs a request the check before tools must refuse: 87, no tool run, the reason kept for the page
// (containing `reason`), and the sectors start..start+count-1 of the disk as they were.
void ExpectRefusedUntouched(const std::function<UINT32()>& request, const std::string& disk, UINT64 start,
                            UINT64 count, const std::string& reason)
{
    const size_t before = Region(disk, start, count);
    ClearToolMessage();
    LauncherTest::Recorder recorder;
    recorder.Forward = true;
    EXPECT_EQ(request(), 87u);
    EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
    EXPECT_NE(ToolText().find(reason), std::string::npos) << ToolText();
    EXPECT_EQ(Region(disk, start, count), before);
}

// A hybrid MBR: beside its protective entry, an 83 entry holding an ext4 that reaches into the GPT
// partition 2048..34815. Create PV with two metadata copies (the second would land in the ext4) is
// refused whether the page read the MBR entry (the record is marked) or it came after (the disk
// read again sees it), and the ext4 keeps every byte.
TEST_F(LvmServicesIntegration, AGptPartitionUnderAHybridMbrEntryIsNeverLabelled)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::vector<MbrEntry> hybrid = {{0xEE, 1, 131071}, {0x83, 18432, 32768}};
    auto gptDisk = [&] {
        const std::string disk = box.NewLoop(64 * MiB);
        LvmSandbox::Result made = box.Run({"sgdisk", "-o", "-n", "1:2048:34815", "-t", "1:8E00", disk});
        EXPECT_EQ(made.status, 0) << made.err;
        Ext4At(box, disk, 18432, 32768);
        LvmSandbox::Result added = box.Run({"addpart", disk, "1", "2048", "32768"});
        EXPECT_EQ(added.status, 0) << added.err;
        return disk;
    };
    const std::string read = gptDisk(), later = gptDisk();
    WriteSlots(read, hybrid);
    Start(box, {read, later});
    WriteSlots(later, hybrid);

    auto records = Records(DiskIndex(read));
    ASSERT_EQ(records.size(), 1u) << "the page lists the GPT partition alone";
    ASSERT_EQ(records[2048].size(), 1u);
    EXPECT_EQ(records[2048][0].IsMBR, 0);
    EXPECT_EQ(records[2048][0].Overlapped, 1);
    ExpectRefusedUntouched([&] { return CreatePartitionPv(DiskIndex(read), records[2048][0].Index, 0); }, read, 18432,
                           32768, "the record shares sectors with another entry or a table of its disk");

    auto shown = Records(DiskIndex(later));
    ASSERT_EQ(shown[2048].size(), 1u);
    EXPECT_EQ(shown[2048][0].Overlapped, 0) << "the page read it before the hybrid entry came";
    ExpectRefusedUntouched([&] { return CreatePartitionPv(DiskIndex(later), shown[2048][0].Index, 0); }, later, 18432,
                           32768, "overlaps another entry or a table of its disk");
    EXPECT_TRUE(PvGroups(box).empty());
}

// The disk shrank after the page read it, so that the second entry now reaches past its end: the
// model's record is unmarked, and only the disk read again sees the entry outside the disk.
TEST_F(LvmServicesIntegration, AnEntryPastADiskThatShrankSinceThePageReadIsRefused)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string image = box.CreateImage("shrinking", 64 * MiB);
    const std::string disk = box.AttachLoop(image);
    WriteSlots(disk, {{0x83, 2048, 32768}, {0x8E, 34816, 20480}});
    box.AddPartitions(disk);
    Start(box, {disk});
    auto records = Records(DiskIndex(disk));
    ASSERT_EQ(records[34816].size(), 1u);
    EXPECT_EQ(records[34816][0].Overflow, 0);
    // 24 MiB: the kernel keeps its partitions as they were.
    std::filesystem::resize_file(image, 24 * MiB);
    LVM_OK(box.Run({"losetup", "-c", disk}));
    ExpectRefusedUntouched([&] { return CreatePartitionPv(DiskIndex(disk), records[34816][0].Index, 0); }, disk, 34816,
                           14336, "lies outside the usable area of its disk");
    EXPECT_TRUE(PvGroups(box).empty());
}

// A restore whose member shrank: dsA on a 32 MiB p1 with keep on extents 5-6 was backed up; then
// the group went, the table gave p1 16 MiB and an ext4 p2 behind it, and a volume of a's id was
// made on the new p1. The page read all that; the restore is refused before lvm2 runs, naming the
// member and both sizes, and pvs and the ext4 stay as they were.
TEST_F(LvmServicesIntegration, ARestoreIntoAPartitionThatShrankIsRefused)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string disk = box.NewLoop(64 * MiB), p1 = disk + "p1", saved = box.Dir() + "/dsA.vg";
    WriteSlots(disk, {{0x8E, 2048, 65536}});
    box.AddPartitions(disk);
    LVM_OK(box.Lvm({"pvcreate", "-y", p1}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", p1}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-l2", "-n", "keep", "dsA", p1 + ":5-6"}));
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", saved, "dsA"}));
    const auto ids = Tools(box, {"pvs", "--reportformat", "json", "-o", "pv_uuid", p1});
    ASSERT_EQ(ids.size(), 1u);
    const std::string id = ids[0].at("pv_uuid");

    LVM_OK(box.Lvm({"vgremove", "-f", "dsA"}));
    WriteSlots(disk, {{0x8E, 2048, 32768}, {0x83, 34816, 32768}});
    LVM_OK(box.Run({"delpart", disk, "1"}));
    LVM_OK(box.Run({"addpart", disk, "1", "2048", "32768"}));
    LVM_OK(box.Run({"addpart", disk, "2", "34816", "32768"}));
    LVM_OK(box.Run({"mkfs.ext4", "-q", "-F", disk + "p2"}));
    LVM_OK(box.Lvm({"pvcreate", "-y", "-ff", "--uuid", id, "--norestorefile", p1}));
    Start(box, {disk});

    const std::string pvs = box.Lvm({"pvs", "-o", "pv_name,pv_uuid,vg_name,pv_size,pv_pe_count"}).out;
    _BR_VG request = BackupRequest(saved, false);
    ExpectRefusedUntouched([&] { return _111(Shown(request)); }, disk, 34816, 32768,
                           "Physical Volume " + id + " (pv0) is 33554432 bytes with 7 extents in the backup, more "
                           "than the 16777216 bytes " + p1 + " holds now, nothing is run.");
    EXPECT_EQ(box.Lvm({"pvs", "-o", "pv_name,pv_uuid,vg_name,pv_size,pv_pe_count"}).out, pvs);
}

// Labels whose metadata the back end refuses, one on a disk without a table (a volume name with
// "/") and one on a partition (a text whose checksum no longer holds): each place is marked with
// its reason for the page, never left as an empty disk or a blank partition, and Create PV there
// is refused before any tool runs, saying why; the label keeps every byte.
TEST_F(LvmServicesIntegration, ALabelWhoseMetadataIsRefusedIsMarkedAndNeverLabelled)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string named = LoopWithVolume(box, "tnamed", "lv");
    std::string text = MetadataText(named);
    const size_t at = text.find("lv {");
    ASSERT_NE(at, std::string::npos) << text;
    WriteMetadataText(named, text.replace(at, 4, "l/v {"));

    const std::string torn = box.NewLoop(32 * MiB);
    WriteTable(box, torn, {2048});
    box.AddPartitions(torn);
    LVM_OK(box.Lvm({"pvcreate", "-y", torn + "p1"}));
    LVM_OK(box.Lvm({"vgcreate", "ttorn", torn + "p1"}));
    ASSERT_TRUE(LvmSandbox::TearMetadataText(torn + "p1", "ttorn"));
    LvmSandbox::RunTool({"blockdev", "--flushbufs", torn});

    Start(box, {named, torn});
    EXPECT_TRUE(Groups().empty());
    UINT16 attributes = 0;
    for (const _DISK_INFO& disk : ServiceCalls::Disks())
        if (ServiceCalls::DiskPath(disk) == named)
            attributes = Copy(disk.Attributes);
    EXPECT_EQ((attributes & DISK_LVM_REFUSED_MASK) >> DISK_LVM_REFUSED_SHIFT, +LVM_REFUSED_NAMES) << attributes;
    auto records = Records(DiskIndex(torn));
    ASSERT_EQ(records[2048].size(), 1u);
    EXPECT_EQ((Copy(records[2048][0].Attributes) & PART_LVM_REFUSED_MASK) >> PART_LVM_REFUSED_SHIFT,
              +LVM_REFUSED_UNREADABLE);

    struct Case {
        const char* name;
        std::function<UINT32()> request;
        std::string device;
        const char* reason;
    };
    const Case cases[] = {
        {"the disk",
         [&] {
             std::string id;
             return CreatePv(named, id);
         },
         named, "holds a name or identifier that breaks LVM's rules"},
        {"the partition", [&] { return CreatePartitionPv(DiskIndex(torn), Copy(records[2048][0].Index), 0); },
         torn + "p1", "whose metadata cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefusedUntouched(c.request, c.device, 0, 2048, c.reason);
    }
}

// A group of three members on loop devices, started in the back-end, for the recorded runs.
class LvmServicesRecordedIntegration : public LvmServicesIntegration {
protected:
    void Prepare(LvmSandbox& box)
    {
        Blank = box.NewLoop(16 * MiB);
        std::vector<std::string> disks = {box.NewLoop(64 * MiB), box.NewLoop(64 * MiB), box.NewLoop(64 * MiB),
                                          box.NewLoop(64 * MiB)};
        LVM_OK(box.Lvm({"pvcreate", "-y", disks[0], disks[1], disks[2], disks[3]}));
        LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "tseg", disks[0], disks[1], disks[2], disks[3]}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "origin", "tseg"}));
        disks.push_back(Blank);
        Start(box, disks);
        for (const Record& vg : Tools(box, {"vgs", "--reportformat", "json", "-o", "vg_uuid", "tseg"}))
            GroupId = vg.at("vg_uuid");
        for (const Record& pv : Tools(box, {"pvs", "--reportformat", "json", "-o", "pv_uuid"}))
            Members.push_back(pv.at("pv_uuid"));
    }
    std::string GroupId;
    std::vector<std::string> Members;
    std::string Blank;  // no label: a place for a new physical volume
};

TEST_F(LvmServicesRecordedIntegration, SegmentTypesWithoutDeviceMapperGiveTheirCommandLines)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    Prepare(box);
    struct Case {
        const char* name;
        UINT16 type;
        std::string options;  // what follows the group in the lvcreate line
    } cases[] = {
        {"r1", 3, "  -m1  --maxrecoveryrate 512K -R64K -an -C n -Z n"},
        {"r4", 4, "  --type raid4 -i2 -I64K -R64K -an -C n -Z n"},
        {"r5", 5, "  --type raid5_la -i2 -I64K -R64K -an -C n -Z n"},
        {"r6", 6, "  --type raid6_zr -i2 -I64K -R64K -an -C n -Z n"},
        {"r10", 7, "  --type raid10 -i2 -m1 -I64K -R64K -an -C n -Z n"},
    };
    LauncherTest::Recorder recorder;
    recorder.Default = LauncherTest::Recorder::Output("not created: no device-mapper", 5);
    for (const Case& c : cases) {
        _CREATE_LV lv;
        lv.VolumeGroup = Name("tseg");
        lv.Name = Name(c.name);
        lv.Bytes = 8 * MiB;
        lv.Type = c.type;
        lv.RAID1 = {65536, 0, 512, 2};
        lv.RAID = {65536, 65536, 0, 0, 4};
        lv.RAID5 = {3, 1, 65536, 65536, 0, 0};
        lv.RAID6 = {4, 1, 65536, 65536, 0, 0};
        if (c.type == 4)
            lv.RAID.DeviceCount = 3;
        _LVM_ID out;
        recorder.Commands.clear();
        EXPECT_EQ(_106(Shown(lv), &out), 87u) << c.name;
        ASSERT_EQ(recorder.Commands.size(), 1u) << c.name;
        std::string tool = LauncherTest::Recorder::Tool(recorder.Commands[0]);
        std::string head = "lvcreate -L";
        EXPECT_EQ(tool.compare(0, head.size(), head), 0) << tool;
        EXPECT_NE(tool.find(std::string(" -n '") + c.name + "' 'tseg'" + c.options), std::string::npos)
            << c.name << ": " << tool;
    }
    // A snapshot names its origin.
    _CREATE_LV snap;
    snap.VolumeGroup = Name("tseg");
    snap.Name = Name("snap");
    snap.Bytes = 8 * MiB;
    snap.Type = 8;
    snap.Snapshot.SourceVolume = Name("origin");
    snap.Snapshot.SectorsPerChunk = 16;
    _LVM_ID out;
    recorder.Commands.clear();
    EXPECT_EQ(_106(Shown(snap), &out), 87u);
    ASSERT_EQ(recorder.Commands.size(), 1u);
    EXPECT_NE(LauncherTest::Recorder::Tool(recorder.Commands[0])
                  .find(" -n 'snap'  --snapshot 'tseg'/'origin' -c 8K -an -C n"),
              std::string::npos)
        << recorder.Commands[0];
}

// The restore deactivates the group: the manager activates again what was active, whether the
// restore went through or not, and nothing when nothing was active.
TEST_F(LvmServicesRecordedIntegration, RestoreActivatesAgainWhatWasActive)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    Prepare(box);
    const std::string saved = box.Dir() + "/tseg.vg";
    _BR_VG request = BackupRequest(saved, true, "tseg");
    ASSERT_EQ(_111(Shown(request)), 0u);
    request.Backup = 0;
    CLVMManagerRAW* manager = GetLVMManagerInstance();
    ASSERT_NE(manager, nullptr);
    const struct {
        const char* name;
        int status;
        UINT32 answer;
        bool active;
    } cases[] = {{"restored", 0, 0, true}, {"failed", 5, 87, true}, {"nothing active", 0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Nothing is active in the sandbox: the model is told so.
            CLVMLockGuard lock(manager->GetLock());
            LVM_META::_LVM_LOGICAL_VOLUME* origin = nullptr;
            for (LVM_META::_LVM_CONFIGURATION* configuration : manager->GetConfigurations())
                if (configuration->VolumeGroup.Name == u"tseg")
                    for (LVM_META::_LVM_LOGICAL_VOLUME* volume : configuration->VolumeGroup.LogicalVolumes)
                        if (volume->Name == u"origin")
                            origin = volume;
            ASSERT_NE(origin, nullptr);
            if (c.active)
                origin->Status |= LVM_META::LV_STATUS_SYSTEM_ACTIVE;
            else
                origin->Status &= ~static_cast<UINT32>(LVM_META::LV_STATUS_SYSTEM_ACTIVE);
        }
        LauncherTest::Recorder recorder;
        recorder.Outputs = {
            LauncherTest::Recorder::Output("  0 logical volume(s) in volume group \"tseg\" now active"),
            LauncherTest::Recorder::Output("Restored volume group tseg", c.status)};
        recorder.Default = LauncherTest::Recorder::Output("");
        EXPECT_EQ(_111(Shown(request)), c.answer);
        std::vector<std::string> tools = recorder.Tools();
        ASSERT_EQ(tools.size(), c.active ? 3u : 2u);
        // The group the model holds is deactivated while it is the one checked; the volumes come
        // back on the group just restored.
        const std::string id = FIXED_TEXT(Group("tseg").Info.ID.Chars);
        const std::string head = "vgchange 'tseg' -an --select 'vg_uuid=" + id + "&&vg_seqno=",
                          restore = "vgcfgrestore 'tseg' -f '", tail = "/restore' --force";
        EXPECT_EQ(tools[0].rfind(head, 0), 0u) << tools[0];
        EXPECT_EQ(tools[1].rfind(restore, 0), 0u) << tools[1];
        EXPECT_EQ(tools[1].substr(tools[1].size() - std::min(tools[1].size(), tail.size())), tail) << tools[1];
        if (c.active) {
            EXPECT_EQ(tools[2], "lvchange -ay --select 'vg_uuid=" + id + "' 'tseg'/'origin'");
        }
    }
    ExpectAgreement(box);
}

// The restore checks the file once and the tool reads exactly that: whoever may write to the
// user's folder swaps the file for a link to an older backup (without the volume) as the restore
// starts; the stand-in vgcfgrestore records the path and the text it was given.
TEST_F(LvmServicesRecordedIntegration, RestoreHandsTheToolAPrivateCopyOfWhatWasChecked)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    Prepare(box);
    const std::string folder = box.Dir() + "/shared";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
    const std::string saved = folder + "/tseg.vg", older = box.Dir() + "/older.vg";
    _BR_VG request = BackupRequest(saved, true, "tseg");
    ASSERT_EQ(_111(Shown(request)), 0u);
    std::string checked;
    {
        std::ifstream in(saved);
        checked.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_NE(checked.find("origin {"), std::string::npos);
    std::string withoutVolume = checked;
    withoutVolume.replace(withoutVolume.find("origin {"), 6, "gone");
    std::ofstream(older) << withoutVolume;

    const std::string record = box.Dir() + "/record";
    LauncherTest::StandInTools tools;
    tools.Add("vgchange", "rm -f '" + saved + "' && ln -s '" + older + "' '" + saved + "'\n"
                          "echo '  0 logical volume(s) in volume group \"tseg\" now active'\n");
    tools.Add("vgcfgrestore", "while [ $# -gt 1 ]; do [ \"$1\" = -f ] && f=$2; shift; done\n"
                              "printf '%s' \"$f\" > '" + record + ".path'\n"
                              "cat \"$f\" > '" + record + ".text'\n"
                              "echo '  Restored volume group tseg.'\n");
    request.Backup = 0;
    EXPECT_EQ(_111(Shown(request)), 0u);
    std::string path, text;
    {
        std::ifstream in(record + ".path");
        path.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::ifstream read(record + ".text");
        text.assign(std::istreambuf_iterator<char>(read), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(path.empty()) << "vgcfgrestore did not run";
    EXPECT_NE(path, saved);
    EXPECT_NE(path.rfind(folder + "/", 0), 0u) << path;
    EXPECT_EQ(text, checked);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the copy is left behind";
    ExpectAgreement(box);
}

TEST_F(LvmServicesRecordedIntegration, HostileTextsAreRefusedBeforeAnyToolRuns)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    Prepare(box);
    std::string marker = box.Dir() + "/marker";
    std::vector<std::string> hostile = {"v;touch " + marker,
                                        "$(touch " + marker + ")",
                                        "`touch " + marker + "`",
                                        "a'b",
                                        "a\"b",
                                        "a b",
                                        "x\ntouch " + marker,
                                        "-rf",
                                        "a/b",
                                        "..",
                                        ""};
    LauncherTest::Recorder recorder;
    std::vector<std::string> refused;
    auto expect = [&](const std::string& what, UINT32 answer) {
        if (answer != 87)
            refused.push_back(what + " answered " + std::to_string(answer));
    };
    for (const std::string& text : hostile) {
        _CREATE_VG vg;
        vg.Name = Name(text);
        vg.BytesPerExtent = 4 * MiB;
        _LVM_ID out;
        expect("vg name " + text, _102(&vg, &out));

        _CREATE_LV lv;
        lv.VolumeGroup = Name("tseg");
        lv.Name = Name(text);
        lv.Bytes = 4 * MiB;
        lv.Type = 1;
        expect("lv name " + text, _106(Shown(lv), &out));
        // Tags may hold "/", "." and "-"; shell characters they may not.
        bool shellText = text.find_first_of(";$`'\" \n") != std::string::npos;
        if (shellText) {
            lv.Name = Name("fine");
            lv.Tags = Units(text);
            expect("lv tag " + text, _106(Shown(lv), &out));
        }

        _RENAME_VG renameVg;
        renameVg.Name = Name("tseg");
        renameVg.NewName = Name(text);
        expect("vg new name " + text, _112(Shown(renameVg)));

        _RENAME_LV renameLv = RenameRequest("origin", text, "tseg");
        expect("lv new name " + text, _113(Shown(renameLv)));

        if (shellText) {
            _MODIFY_VG modify;
            modify.VolumeGroupID = Id(GroupId);
            modify.Mask = 0x0004;
            modify.AddTags = Units(text);
            expect("vg tag " + text, _110(Shown(modify)));
        }

        _CREATE_PV pv;
        pv.HostDiskIndex = DiskIndex(Blank);
        pv.DiskDevice = 1;
        pv.MetaDataAreaBytes = MiB;
        pv.ID = Id(text.empty() ? "x" : text);
        pv.ShownPlace = ServiceCalls::ShownPlace(pv.HostDiskIndex, true);
        expect("pv uuid " + text, _100(&pv, &out));

        _BR_VG backup;
        backup.Backup = 1;
        backup.VolumeGroup = Name("tseg");
        RecordTextSet(backup.Path, 256, Wide("relative/" + text));
        expect("backup path " + text, _111(Shown(backup)));
        backup.Backup = 0;
        RecordTextSet(backup.Path, 256, Wide(box.Dir() + "/r\n" + text));
        expect("restore path " + text, _111(Shown(backup)));
    }
    EXPECT_TRUE(refused.empty()) << ::testing::PrintToString(refused);
    EXPECT_TRUE(recorder.Commands.empty()) << ::testing::PrintToString(recorder.Commands);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// ---- each check of a record, a label and a restore seen alone ----

// A record the table marks (past its extended partition, past the disk, sharing sectors with
// another entry) where the kernel has a partition of exactly its start and size: the listing shows
// the mark, and Create PV there is refused by the mark alone.
TEST_F(LvmServicesIntegration, MarkedRecordsAreRefusedWhereTheKernelHasTheirExactPartition)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    struct Case {
        const char* name;
        std::function<void(const std::string&)> write;  // the table
        int number;                                     // the kernel's partition of the record
        UINT64 start, sectors;
        UINT64 shrink;                    // then the disk shrinks to this many bytes (0: it keeps its size)
        bool overlapped;                  // the mark: Overlapped, else Overflow
        std::vector<UINT64> others = {};  // starts of other records with the same mark
    };
    const Case cases[] = {
        {"a logical entry past its extended partition",
         [](const std::string& disk) {
             WriteSlotsAt(disk, 0, {{0x05, 2048, 32768}});
             WriteSlotsAt(disk, 2048, {{0x8E, 2048, 40960}});
         },
         5, 4096, 40960, 0, false},
        {"an entry past the disk", [](const std::string& disk) { WriteSlotsAt(disk, 0, {{0x8E, 2048, 61440}}); }, 1,
         2048, 61440, 16 * MiB, false},
        {"two GPT entries sharing sectors",
         [&box](const std::string& disk) {
             LVM_OK(box.Run(
                 {"sgdisk", "-o", "-n", "1:2048:+8M", "-t", "1:8300", "-n", "2:18432:+8M", "-t", "2:8E00", disk}));
             PatchGptEntry(disk, 512, 1, 16384, 32767);
         },
         2, 16384, 16384, 0, true, {2048}},
    };
    std::vector<std::string> disks;
    for (const Case& c : cases) {
        const std::string image = box.CreateImage("marked" + std::to_string(disks.size()), 64 * MiB);
        const std::string disk = box.AttachLoop(image);
        c.write(disk);
        LVM_OK(
            box.Run({"addpart", disk, std::to_string(c.number), std::to_string(c.start), std::to_string(c.sectors)}));
        if (c.shrink) {
            std::filesystem::resize_file(image, c.shrink);
            LVM_OK(box.Run({"losetup", "-c", disk}));
        }
        disks.push_back(disk);
    }
    Start(box, disks);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string partition = disks[i] + "p" + std::to_string(c.number);
        ASSERT_EQ(KernelStart(partition), static_cast<long long>(c.start));
        const UINT16 index = DiskIndex(disks[i]);
        auto records = Records(index);
        ASSERT_EQ(records[c.start].size(), 1u);
        const _PART_INFO record = records[c.start][0];
        ASSERT_EQ(Copy(record.LastSector) - Copy(record.StartSector) + 1, c.sectors);
        auto marked = [&](const _PART_INFO& entry) { return int(c.overlapped ? entry.Overlapped : entry.Overflow); };
        EXPECT_EQ(marked(record), 1);
        for (UINT64 other : c.others) {
            ASSERT_EQ(records[other].size(), 1u);
            EXPECT_EQ(marked(records[other][0]), 1) << other;
        }
        EXPECT_EQ(CreatePartitionPv(index, Copy(record.Index), 8 * MiB), 87u);
        EXPECT_NE(box.Lvm({"pvs", partition}).status, 0);
    }
}

// Labels made on larger partitions, after the table and the kernel both shrank them: the kernel's
// partitions are their records, and the labels reach past both. No group takes one, no section is
// placed on one, and a group whose every member reaches past gets no volume; no tool is run.
TEST_F(LvmServicesIntegration, LabelsPastPartitionsTheKernelShrankToo)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    std::string used = box.NewLoop(320 * MiB);
    const UINT64 starts[] = {2048, 198656, 395264};
    WriteSlotsAt(used, 0, {{0x8E, 2048, 196608}, {0x8E, 198656, 196608}, {0x8E, 395264, 196608}});
    box.AddPartitions(used);
    const std::string p1 = used + "p1", p2 = used + "p2", p3 = used + "p3";
    std::string plain = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", p1, p2, p3, plain}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "tmixed", plain, p1}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "tpastonly", p3}));
    WriteSlotsAt(used, 0, {{0x8E, 2048, 65536}, {0x8E, 198656, 65536}, {0x8E, 395264, 65536}});
    LVM_OK(box.Run({"partx", "-u", used}));
    for (const std::string& partition : {p1, p2, p3}) {
        std::ifstream in("/sys/class/block/" + partition.substr(5) + "/size");
        UINT64 size = 0;
        in >> size;
        ASSERT_EQ(size, 65536u) << partition;
    }
    Start(box, {used, plain});
    const UINT16 index = DiskIndex(used);
    const std::vector<_PV_INFO> orphans = Orphans();
    const GroupView mixed = Group("tmixed"), pastOnly = Group("tpastonly");
    for (const auto& [volumes, start] :
         {std::pair{&mixed.Pvs, starts[0]}, std::pair{&orphans, starts[1]}, std::pair{&pastOnly.Pvs, starts[2]}}) {
        bool past = false;
        for (const _PV_INFO& pv : *volumes)
            if (Copy(pv.HostDiskIndex) == index && Copy(pv.StartSector) == start)
                past = (Copy(pv.HealthyStatus) & LVM_META::PV_HEALTH_PAST_PARTITION) != 0;
        ASSERT_TRUE(past) << start;
    }
    const std::string orphan = PvAt(orphans, index, starts[1]), member = PvAt(mixed.Pvs, index, starts[0]);
    const std::string before = box.Lvm({"pvs", "-o", "pv_name,pv_uuid,vg_name"}).out;

    LauncherTest::Recorder recorder;
    recorder.Default = LauncherTest::Recorder::Output("refused", 5);
    _CREATE_VG vg;
    vg.Name = Name("tpast");
    vg.BytesPerExtent = 4 * MiB;
    vg.HostPhysicalVolumes = {Id(orphan)};
    _LVM_ID out;
    EXPECT_EQ(_102(&vg, &out), 87u);
    _CHANGE_PV extend;
    extend.VolumeGroup = Id(FIXED_TEXT(mixed.Info.ID.Chars));
    extend.Volumes = {Id(orphan)};
    EXPECT_EQ(_104(Shown(extend)), 87u);
    _CREATE_LV lv;
    lv.VolumeGroup = Name("tmixed");
    lv.Name = Name("placed");
    lv.Bytes = 4 * MiB;
    lv.Type = 1;
    lv.ActiveVolume = false;
    lv.ClearHeader = false;
    lv.PhysicalVolumes.resize(1);
    lv.PhysicalVolumes[0].ID = Id(member);
    lv.PhysicalVolumes[0].StartPE = 0;
    lv.PhysicalVolumes[0].PECount = 1;
    EXPECT_EQ(_106(Shown(lv), &out), 87u);
    lv.VolumeGroup = Name("tpastonly");
    lv.PhysicalVolumes.clear();
    EXPECT_EQ(_106(Shown(lv), &out), 87u);
    for (const std::string& tool : recorder.Tools()) {
        for (const char* word : {"vgcreate", "vgextend", "lvcreate"})
            EXPECT_EQ(tool.find(word), std::string::npos) << tool;
    }
    EXPECT_EQ(box.Lvm({"pvs", "-o", "pv_name,pv_uuid,vg_name"}).out, before);
}

// A volume of the backup's group that joined another group without metadata areas of its own: its
// label names no group, the other group's metadata does. The restore is refused and nothing changes.
TEST_F(LvmServicesIntegration, RestoreOnAVolumeOfAnotherGroupWithoutAreasIsRefused)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB), c = box.NewLoop(32 * MiB);
    const std::string saved = box.Dir() + "/tkept.vg";
    LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "tkept", a, b}));
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", saved, "tkept"}));
    auto uuid = Tools(box, {"pvs", "--reportformat", "json", "-o", "pv_uuid", b});
    ASSERT_EQ(uuid.size(), 1u);
    LVM_OK(box.Lvm({"vgreduce", "tkept", b}));
    LVM_OK(box.Lvm({"pvremove", "-y", b}));
    LVM_OK(box.Lvm({"pvcreate", "-y", "--pvmetadatacopies", "0", "-u", uuid[0].at("pv_uuid"), "--norestorefile", b}));
    LVM_OK(box.Lvm({"pvcreate", "-y", c}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "tother", c, b}));
    Start(box, {a, b, c});
    auto state = [&] {
        return box.Lvm({"pvs", "-o", "pv_name,pv_uuid,vg_name,pv_mda_count"}).out +
               box.Lvm({"vgs", "-o", "vg_name,vg_seqno"}).out;
    };
    const std::string before = state();
    ASSERT_NE(before.find("tother"), std::string::npos);
    _BR_VG request = BackupRequest(saved, false, "tkept");
    ClearToolMessage();
    EXPECT_EQ(_111(Shown(request)), 5u);
    const std::u16string said = ToolMessage();
    EXPECT_NE(said.find(u"belongs to Volume Group tother"), std::u16string::npos);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(PvGroups(box)[b], "tother");
}

// A restore that lvm2 would read otherwise than the back end did, or that would leave lvm2 with two
// groups of one name or with copies of the group that disagree, is refused before any tool runs,
// saying why; every group stays as it was. Also when lvm2 made the change while the back end ran.
TEST_F(LvmServicesIntegration, RestoresThatLvm2WouldTakeOtherwiseAreRefused)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    enum Change { TwoSections, Joined, SameName };
    struct Case {
        const char* name;
        const char* group;
        Change change;
        bool late;  // the change comes after the back end has read the disks
        UINT32 answer;
        const char* said;
        std::string a = {}, b = {}, saved = {};
    };
    Case cases[] = {
        {"b left for another group; a newer section after the old", "tsect", TwoSections, false, 11,
         "more than one group section"},
        {"b joined since the backup", "tjoin", Joined, false, 5, "Physical Volumes that the backup does not"},
        {"b joined while the back end ran", "tjoinlate", Joined, true, 87, "Physical Volumes that the backup does not"},
        {"a new group of that name", "tsame", SameName, false, 80, "another Volume Group of that name"},
        {"a new group of that name while the back end ran", "tsamelate", SameName, true, 87,
         "another Volume Group of that name"},
    };
    auto change = [&](Case& c) {
        switch (c.change) {
        case TwoSections: {
            LVM_OK(box.Lvm({"vgreduce", c.group, c.b}));
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", std::string(c.group) + "o", c.b}));
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "kept", std::string(c.group) + "o"}));
            const std::string newer = c.saved + ".new";
            LVM_OK(box.Lvm({"vgcfgbackup", "-f", newer, c.group}));
            std::ifstream in(newer);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t start = text.find("\n" + std::string(c.group) + " {");
            const size_t end = text.find("\n}\n", start);
            ASSERT_NE(end, std::string::npos) << text;
            std::ofstream(c.saved, std::ios::app) << text.substr(start + 1, end + 2 - start);
            break;
        }
        case Joined:
            LVM_OK(box.Lvm({"vgextend", c.group, c.b}));
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "added", c.group, c.b}));
            break;
        case SameName:
            LVM_OK(box.Lvm({"vgremove", "-f", c.group}));
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", c.group, c.b}));
            LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "8m", "-n", "kept", c.group}));
            break;
        }
    };
    std::vector<std::string> disks;
    for (Case& c : cases) {
        c.a = box.NewLoop(32 * MiB);
        c.b = box.NewLoop(32 * MiB);
        c.saved = box.Dir() + "/" + c.group + ".vg";
        LVM_OK(box.Lvm({"pvcreate", "-y", c.a, c.b}));
        if (c.change == TwoSections)
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", c.group, c.a, c.b}));
        else
            LVM_OK(box.Lvm({"vgcreate", "-s", "4m", c.group, c.a}));
        LVM_OK(box.Lvm({"vgcfgbackup", "-f", c.saved, c.group}));
        if (!c.late)
            change(c);
        disks.push_back(c.a);
        disks.push_back(c.b);
    }
    Start(box, disks);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.late)
            change(c);
        auto state = [&] {
            return box.Lvm({"pvs", "-o", "pv_name,pv_uuid,vg_name,vg_uuid"}).out +
                   box.Lvm({"lvs", "-o", "vg_name,vg_uuid,lv_name,lv_uuid"}).out;
        };
        const std::string before = state();
        _BR_VG request = BackupRequest(c.saved, false, c.group);
        ClearToolMessage();
        EXPECT_EQ(_111(Shown(request)), c.answer);
        const std::u16string said = ToolMessage();
        const std::string expected = c.said;
        EXPECT_NE(said.find(std::u16string(expected.begin(), expected.end())), std::u16string::npos)
            << LvmTest::Narrow(CString16(said.c_str()));
        // A change the back end read before the page loaded is the file's; one since, the page's.
        EXPECT_EQ(said.find(u"reload the page. Nothing is run.") != std::u16string::npos, c.late);
        if (c.change == Joined) {
            // The newcomer is named, by its device too, also where the back end holds it free.
            const std::string b = box.Lvm({"pvs", "--noheadings", "-o", "pv_uuid", c.b}).out;
            const std::string named = b.substr(b.find_first_not_of(" "), 38) + " (" + c.b + ")";
            EXPECT_NE(said.find(std::u16string(named.begin(), named.end())), std::u16string::npos)
                << LvmTest::Narrow(CString16(said.c_str()));
        }
        EXPECT_EQ(state(), before);
    }
}

// Create LV with a section on a member of another group: refused, never dropped; no volume is
// made in either group.
TEST_F(LvmServicesIntegration, CreateLvWithASectionOnAnotherGroupsVolumeIsRefused)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB), b = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a, b}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "tsecT", a}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "tsecU", b}));
    Start(box, {a, b});
    const std::vector<_PV_INFO> foreign = Group("tsecU").Pvs;
    ASSERT_EQ(foreign.size(), 1u);
    _CREATE_LV lv;
    lv.VolumeGroup = Name("tsecT");
    lv.Name = Name("o");
    lv.Bytes = 8 * MiB;
    lv.Type = 1;
    lv.ActiveVolume = false;
    lv.ClearHeader = false;
    lv.PhysicalVolumes.resize(1);
    lv.PhysicalVolumes[0].ID = foreign[0].ID;
    lv.PhysicalVolumes[0].StartPE = 0;
    lv.PhysicalVolumes[0].PECount = 2;
    _LVM_ID out;
    EXPECT_EQ(_106(Shown(lv), &out), 87u);
    EXPECT_TRUE(Tools(box, {"lvs", "--reportformat", "json", "-o", "lv_name"}).empty());
    ExpectAgreement(box);
}

// What blkid reads on the device itself (its TYPE; with table, its PTTYPE too), past any cache.
std::string SignatureType(const LvmSandbox& box, const std::string& device, bool table = false)
{
    std::vector<std::string> argv = {"blkid", "-p", "-o", "value", "-s", "TYPE"};
    if (table) {
        argv.push_back("-s");
        argv.push_back("PTTYPE");
    }
    argv.push_back(device);
    std::string out = box.Run(argv).out;
    return out.substr(0, out.find_last_not_of("\n") + 1);
}

// A line of a table with each "{}" standing for the device's name.
std::string WithDevice(std::string text, const std::string& device)
{
    for (size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + device.size()))
        text.replace(at, 2, device);
    return text;
}

// What a Create PV the page sent must do: be refused before any tool, or run pvcreate with yes or
// without it.
enum class PvOutcome { Refused, Plain, Yes };

// Sends the request and checks its outcome: refused (87, no tool run, `said` in the line unless
// empty, the disk's 20480 sectors from `first` kept) or run (0, the tool's line as the outcome says).
void ExpectCreatePv(_CREATE_PV& request, PvOutcome outcome, const std::string& said, const std::string& disk,
                    UINT64 first)
{
    const size_t before = Region(disk, first, 20480);
    ClearToolMessage();
    LauncherTest::Recorder recorder;
    recorder.Forward = true;
    _LVM_ID out;
    const UINT32 answer = _100(&request, &out);
    if (outcome == PvOutcome::Refused) {
        EXPECT_EQ(answer, 87u);
        EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
        if (!said.empty()) {
            EXPECT_NE(ToolText().find(said), std::string::npos) << ToolText();
        }
        EXPECT_EQ(Region(disk, first, 20480), before);
        return;
    }
    EXPECT_EQ(answer, 0u) << ToolText();
    const std::string tool = recorder.Tools().empty() ? std::string("no tool") : recorder.Tools().front();
    EXPECT_EQ(tool.rfind(outcome == PvOutcome::Yes ? "pvcreate -y " : "pvcreate -M ", 0), 0u) << tool;
}

// A signature written after the page was read, against the file system the page showed there
// (the one the user agreed to lose): Create PV tells the tool yes only while the device holds that
// very file system, runs it without yes on a device that holds nothing, and otherwise refuses
// before any tool runs, naming what the device holds; what it holds keeps every byte. A text that
// names no file system (an old page's) is never a yes.
TEST_F(LvmServicesIntegration, CreatePvWipesOnlyTheFileSystemThePageShowed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    using enum PvOutcome;
    struct Case {
        const char* name;
        UINT64 mib;  // the loop's size; xfs takes 300 MB at least, btrfs 114
        bool whole;
        std::vector<std::string> before;  // run on the place before the page is read
        std::vector<std::string> after;   // and since
        UINT32 shown;                     // what the page showed there, as the back end read it
        bool named;                       // false: the request's text names nothing
        PvOutcome outcome;
        std::string said;  // in the refusal, after the device's name
        std::string type;  // what the place holds at the end
    };
    using Tool = std::vector<std::string>;
    const Tool none, ext4 = {"mkfs.ext4", "-q", "-F"}, vfat = {"mkfs.vfat"}, ntfs = {"mkfs.ntfs", "-Q", "-q", "-F"},
                     xfs = {"mkfs.xfs", "-q", "-f"}, btrfs = {"mkfs.btrfs", "-q", "-f"}, swap = {"mkswap"},
                     wipe = {"wipefs", "-a", "-q"},
                     ext3ish = {"mkfs.ext4", "-q", "-F", "-O", "^extent,^flex_bg,^64bit"},
                     ext2 = {"mkfs.ext2", "-q", "-F"}, pv = {"pvcreate", "-q", "-y"};
    const Case cases[] = {
        {"swap where the page showed nothing", 32, false, none, swap, 0, true, Refused,
         " holds swap, which the page does not name on a partition: to make a physical volume there, remove that "
         "signature outside (wipefs --all {}), then reload the page. Nothing is run.",
         "swap"},
        // Kinds the page never names, there as it loaded: a reload would show nothing new.
        {"xfs on a partition", 320, false, xfs, none, 0, true, Refused,
         " holds xfs, which the page does not name on a partition: to make a physical volume there, remove that "
         "signature outside (wipefs --all {}), then reload the page. Nothing is run.",
         "xfs"},
        {"xfs on a whole disk", 320, true, xfs, none, 0, true, Refused,
         " holds xfs, which the page does not name on a whole disk: to make a physical volume there, remove that "
         "signature outside (wipefs --all {}), then reload the page. Nothing is run.",
         "xfs"},
        {"btrfs on a partition", 128, false, btrfs, none, 0, true, Refused,
         " holds btrfs, which the page does not name on a partition: to make", "btrfs"},
        {"btrfs on a whole disk", 128, true, btrfs, none, 0, true, Refused,
         " holds btrfs, which the page does not name on a whole disk: to make", "btrfs"},
        {"swap on a partition", 32, false, swap, none, 0, true, Refused,
         " holds swap, which the page does not name on a partition: to make", "swap"},
        {"swap on a whole disk", 32, true, swap, none, 0, true, Refused,
         " holds swap, which the page does not name on a whole disk: to make", "swap"},
        {"ext4 where the page showed nothing", 32, false, none, ext4, 0, true, Refused,
         " holds a file system now that the page did not show", "ext4"},
        // The back end reads a label there: a reload shows a physical volume.
        {"a physical volume made outside where the page showed nothing", 32, false, none, pv, 0, true, Refused,
         " holds a physical volume now that the page did not show: reload the page. Nothing is run.", "LVM2_member"},
        {"a physical volume made outside on a whole disk the page showed empty", 32, true, none, pv, 0, true, Refused,
         " holds a physical volume now that the page did not show: reload the page. Nothing is run.", "LVM2_member"},
        {"ext4 over the FAT the page showed", 32, false, vfat, ext4, PART_FS_FAT, true, Refused,
         " holds a file system now that the page did not show", "ext4"},
        {"xfs over the ext4 the page showed", 320, false, ext4, xfs, PART_FS_EXT4, true, Refused,
         " holds xfs, which the page does not name on a partition: to make", "xfs"},
        {"swap over the ext4 the page showed on a whole disk", 32, true, ext4, swap, PART_FS_EXT4, true, Refused,
         " holds swap, which the page does not name on a whole disk: to make", "swap"},
        {"the ext4 the page showed, from a text that names none", 32, false, ext4, none, PART_FS_EXT4, false, Refused,
         " holds a file system now that the page did not show: reload the page.", "ext4"},
        {"the ext4 the page showed, wiped since", 32, false, ext4, wipe, PART_FS_EXT4, true, Plain, "", "LVM2_member"},
        {"the ext4 the page showed", 32, false, ext4, none, PART_FS_EXT4, true, Yes, "", "LVM2_member"},
        {"the ext2 the page showed", 32, false, ext2, none, PART_FS_EXT2, true, Yes, "", "LVM2_member"},
        {"the NTFS the page showed", 32, false, ntfs, none, PART_FS_NTFS, true, Yes, "", "LVM2_member"},
        {"the FAT the page showed", 32, false, vfat, none, PART_FS_FAT, true, Yes, "", "LVM2_member"},
        // libblkid counts it ext4; the page shows it ext3, as the back end's reader finds it.
        {"an ext4 without ext4's features, which the page showed as ext3", 32, false, ext3ish, none, PART_FS_EXT3, true,
         Yes, "", "LVM2_member"},
    };
    std::vector<std::string> disks, places;
    for (const Case& c : cases) {
        const std::string disk = box.NewLoop(c.mib * MiB);
        if (!c.whole) {
            ASSERT_EQ(box.Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "-w", "never", "-W", "never", disk},
                              "label: dos\n2048,,83\n")
                          .status,
                      0);
            box.AddPartitions(disk);
        }
        disks.push_back(disk);
        places.push_back(c.whole ? disk : disk + "p1");
        if (!c.before.empty()) {
            std::vector<std::string> make = c.before;
            make.push_back(places.back());
            LVM_OK(box.Run(make));
        }
    }
    Start(box, disks);
    auto type = [&](const std::string& device) { return SignatureType(box, device); };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string& place = places[i];
        const UINT16 index = DiskIndex(disks[i]);
        _CREATE_PV request = PvRequest(index, 0, 1);
        if (c.whole) {
            request.DiskDevice = 1;
            const _DISK_INFO info = DiskInfo(index);
            ASSERT_EQ((Copy(info.Attributes) & DISK_FILE_SYSTEM_MASK) >> DISK_FILE_SYSTEM_SHIFT, c.shown);
        } else {
            auto records = Records(index);
            ASSERT_EQ(records[2048].size(), 1u);
            request.HostPartIndex = Copy(records[2048][0].Index);
            ASSERT_EQ((Copy(records[2048][0].Attributes) & PART_FILE_SYSTEM_MASK) >> PART_FILE_SYSTEM_SHIFT, c.shown);
        }
        request.ShownFileSystem = c.named ? c.shown : 0;
        request.ShownPlace = ServiceCalls::ShownPlace(index, c.whole, request.HostPartIndex);
        if (!c.after.empty()) {
            std::vector<std::string> make = c.after;
            make.push_back(place);
            LVM_OK(box.Run(make));
        }
        ExpectCreatePv(request, c.outcome, WithDevice(place + c.said, place), disks[i], c.whole ? 0 : 2048);
        EXPECT_EQ(type(place), c.type);
    }
}

// The page names a Create PV place by indices, which a later listing of the disks gives to whatever
// lies there then. The request carries the place as its page showed it, and the tool runs only on
// that very place: a partition whose table was rewritten outside and a whole disk taken away since
// are refused with the line, every byte of every disk kept; a disk added before the shown one, or
// entries swapped in the table, move its index, and the volume is made on the shown place, with the
// id lvm2 reports. A whole disk named by other sectors than all it holds, a partition named by no
// sectors, a place another request made a volume since (beside a volume the page showed too), and
// a text without the place (an old page's) are refused.
TEST_F(LvmServicesIntegration, CreatePvActsOnlyOnThePlaceItsPageShowed)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    enum Change {
        TableRewritten,
        ShownDiskGone,
        DiskAddedBefore,
        NoPlaceNamed,
        PartOfDiskNamed,
        MadeSince,
        NoSectorsNamed,
        MadeSinceBeside
    };
    struct Case {
        const char* name;
        Change change;
        UINT32 answer;
        // In the refusal, right after the shown disk's name when it starts with a space; "{}" stands
        // for that name.
        std::string said;
        const char* table;    // the table written outside, of a partition's row
        UINT64 shown = 2048;  // the start of the partition the page showed
        UINT64 namedStart = 2048, namedCount = 98304;  // the sectors a whole disk is named by
    };
    const Case cases[] = {
        {"a partition whose table was rewritten outside", TableRewritten, 87,
         " that the page showed is not in the disk's table now: reload the page.", "label: dos\n100352,81920,83\n"},
        {"a partition the table shrank outside", TableRewritten, 87,
         " holds 81920 sectors now, where the page showed 98304: reload the page.",
         "label: dos\n2048,81920,83\n100352,81920,83\n"},
        {"a partition whose index the other entry took, the entries swapped outside", TableRewritten, 0, "",
         "label: dos\n100352,81920,83\n2048,98304,83\n", 100352},
        {"a whole disk taken away, another at its index now", ShownDiskGone, 87,
         " that the page showed is not here now: reload the page.", ""},
        {"a whole disk whose index another disk took", DiskAddedBefore, 0, "", ""},
        {"a whole disk named by some of its sectors", PartOfDiskNamed, 87,
         " by 98304 sectors from sector 2048, not by all 196608 of it: nothing is run.", ""},
        {"a whole disk named from sector 2048 over as many sectors as it holds", PartOfDiskNamed, 87,
         " by 196608 sectors from sector 2048, not by all 196608 of it: nothing is run.", "", 2048, 2048, 196608},
        {"a whole disk another request made a volume since", MadeSince, ORBK_ERR_EXISTS,
         " holds a physical volume now that the page did not show: reload the page.", ""},
        {"a partition another request made a volume since, beside a volume the page showed", MadeSinceBeside,
         ORBK_ERR_EXISTS, "{}p1 holds a physical volume now that the page did not show: reload the page.", ""},
        {"a partition named by no sectors", NoSectorsNamed, 87,
         "The request names a partition of {} with no sectors: nothing is run.", ""},
        {"an old page's text", NoPlaceNamed, 87, "does not name the place its page showed", ""},
    };
    const std::vector<std::string> ext4 = {"mkfs.ext4", "-q", "-F"};
    auto type = [&](const std::string& device) { return SignatureType(box, device); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool whole = c.change != TableRewritten && c.change != NoSectorsNamed && c.change != MadeSinceBeside;
        // A and B, each ext4 on the whole disk; or A with two ext4 partitions (48 and 40 MiB).
        const std::string a = box.NewLoop(96 * MiB), b = box.NewLoop(32 * MiB);
        if (whole) {
            LVM_OK(box.Run({"mkfs.ext4", "-q", "-F", a}));
        } else {
            ASSERT_EQ(box.Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "-w", "never", "-W", "never", a},
                              "label: dos\n2048,98304,83\n100352,81920,83\n")
                          .status,
                      0);
            box.AddPartitions(a);
            LVM_OK(box.Run({"mkfs.ext4", "-q", "-F", a + "p1"}));
            LVM_OK(box.Run({"mkfs.ext4", "-q", "-F", a + "p2"}));
            if (c.change == MadeSinceBeside)
                LVM_OK(box.Lvm({"pvcreate", "-q", "-y", a + "p2"}));
        }
        LVM_OK(box.Run({"mkfs.ext4", "-q", "-F", b}));
        // The page loads: the shown disk (A; B where a disk comes before it later) and its place.
        const std::string shownDisk = c.change == DiskAddedBefore ? b : a;
        Start(box, c.change == DiskAddedBefore ? std::vector<std::string>{b} : std::vector<std::string>{a, b});
        const UINT16 index = DiskIndex(shownDisk);
        _CREATE_PV request = PvRequest(index, 0, 1);
        request.DiskDevice = whole ? 1 : 0;
        request.ShownFileSystem = PART_FS_EXT4;
        if (!whole)
            request.HostPartIndex = Copy(Records(index)[c.shown].at(0).Index);
        if (c.change != NoPlaceNamed)
            request.ShownPlace = ServiceCalls::ShownPlace(index, whole, request.HostPartIndex);
        // Sectors inside the disk, short of all of it or past its end; a partition of none.
        if (c.change == PartOfDiskNamed) {
            request.ShownPlace.StartSector = c.namedStart;
            request.ShownPlace.SectorCount = c.namedCount;
        }
        if (c.change == NoSectorsNamed)
            request.ShownPlace.SectorCount = 0;
        const auto pvsNow = [&box] {
            std::string pvs = box.Lvm({"pvs", "--noheadings", "-o", "pv_name,pv_uuid"}).out;
            pvs.erase(0, pvs.find_first_not_of(" \n"));
            pvs.erase(pvs.find_last_not_of(" \n") + 1);
            return pvs;
        };
        // What changes since the page loaded; a change outside is followed by a listing of the disks.
        std::string made = pvsNow();  // the volumes pvs reports before the request: "<device> <id>"
        if (c.change == TableRewritten) {
            ASSERT_EQ(box.Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", "-w", "never", "-W", "never", a},
                              c.table)
                          .status,
                      0);
            LVM_OK(box.Run({"partx", "-d", a}));
            box.AddPartitions(a);
            Start(box, {a, b});
            // The page's index names the entry at the disk's first sectors now, not the place it showed.
            ASSERT_EQ(Copy(Records(index).begin()->second.at(0).Index), request.HostPartIndex);
        } else if (c.change == ShownDiskGone) {
            Start(box, {b});
            ASSERT_EQ(DiskIndex(b), index);
        } else if (c.change == DiskAddedBefore) {
            Start(box, {a, b});
            ASSERT_EQ(DiskIndex(a), index);
        } else if (c.change == MadeSince || c.change == MadeSinceBeside) {
            // Another tab of the same load sends the same request first.
            _CREATE_PV first = request;
            _LVM_ID firstId;
            ASSERT_EQ(_100(&first, &firstId), 0u) << ToolText();
            made = pvsNow();
            EXPECT_NE(made.find((whole ? a : a + "p1") + " " + FIXED_TEXT(firstId.Chars)), std::string::npos) << made;
        }
        // Where the volume is made, and what the page's index names now, which keeps every byte.
        const std::string volume = whole ? b : a + "p1", other = whole ? a : a + "p2";
        const size_t beforeA = Region(a, 0, 96 * MiB / 512), beforeB = Region(b, 0, 32 * MiB / 512),
                     beforeOther = other == a ? beforeA : Region(other, 0, 96 * MiB / 512);
        ClearToolMessage();
        LauncherTest::Recorder recorder;
        recorder.Forward = true;
        _LVM_ID out;
        const UINT32 answer = _100(&request, &out);
        const std::string pvs = pvsNow();
        if (c.answer == 0) {
            EXPECT_EQ(answer, 0u) << ToolText();
            EXPECT_EQ(pvs, volume + " " + FIXED_TEXT(out.Chars));
            EXPECT_EQ(Region(other, 0, 96 * MiB / 512), beforeOther);
            EXPECT_EQ(type(other), "ext4");
        } else {
            EXPECT_EQ(answer, c.answer);
            EXPECT_TRUE(recorder.Tools().empty()) << recorder.Tools().front();
            const std::string line = c.said.front() == ' ' ? a + c.said : WithDevice(c.said, a);
            EXPECT_NE(ToolText().find(line), std::string::npos) << ToolText();
            EXPECT_EQ(pvs, made);
            EXPECT_EQ(Region(a, 0, 96 * MiB / 512), beforeA);
            EXPECT_EQ(Region(b, 0, 32 * MiB / 512), beforeB);
        }
        EXPECT_EQ(_0(), 1u);
        box.DetachLoop(a);
        box.DetachLoop(b);
    }
}

// pvcreate made the volume, but the model cannot read it right after (its only metadata area's
// header is damaged at once): the answer is still a success, with the id the new label carries,
// and the log says the model takes the volume at its next reading.
TEST_F(LvmServicesIntegration, CreatePvAnswersTheIdOfAVolumeTheModelCannotReadYet)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string disk = box.NewLoop(32 * MiB);
    Start(box, {disk});
    _CREATE_PV request = PvRequest(DiskIndex(disk), 0, 1);
    request.DiskDevice = 1;
    request.ShownPlace = ServiceCalls::ShownPlace(request.HostDiskIndex, true);
    // The header of the volume's one metadata area, at byte 4096, overwritten right after the tool.
    OutsideAfterTool damage("pvcreate", [&disk] {
        Fill(disk, 8, 1);
        return true;
    });
    LogCapture log;
    log.Open();
    _LVM_ID out;
    EXPECT_EQ(_100(&request, &out), 0u) << ToolText();
    EXPECT_TRUE(damage.Landed());
    const std::string id = FIXED_TEXT(out.Chars);
    std::string label = box.Run({"blkid", "-p", "-s", "UUID", "-o", "value", disk}).out;
    label.erase(label.find_last_not_of("\n") + 1);
    ASSERT_FALSE(label.empty());
    EXPECT_EQ(id, label);
    const std::string logged = "Physical volume " + id + " was created on " + disk + ";";
    EXPECT_NE(log.Text().find(std::u16string(logged.begin(), logged.end())), std::u16string::npos) << logged;
}

// Each kind of place the page offers for a new physical volume, named as the page names it (what
// the back end's records say there): a LUKS header on a partition, an empty DOS table and an empty
// GPT on a whole disk (one whose primary header fails its check is read from its backup), and FAT
// or NTFS written on a whole disk (no table, the file system's boot sector) are labelled with yes,
// and hold the label after. An md member is not labelled: lvm2 refuses one even with yes, so the
// back end runs nothing and says why. A table with an entry is refused whatever the page named,
// and a table other than the named one is refused as stale. A place the page offers as it is, that
// a check right before the tool refuses for what the readers do not show (a GPT header left over,
// partitions the kernel still lists, a signature the readers do not take), gets a line naming it
// and what lets the place be used; done as written, a reload offers the place and labels it.
TEST_F(LvmServicesIntegration, CreatePvLabelsEachKindOfPlaceAsThePageNamesIt)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    using enum PvOutcome;
    struct Case {
        const char* name;
        bool whole;
        std::function<void(const std::string&)> make;  // on the place, before the page is read
        size_t entries;                                // the disk's records (none: the page offers the disk)
        UINT32 flags;                                  // that the back end's record carries there
        UINT32 shown;                                  // what the page names there, and sends
        PvOutcome outcome;
        // In the refusal ("" for none kept); one opening with a blank follows the device's name, and
        // "{}" stands for the device's name.
        std::string said;
        std::string type;  // what the place holds at the end (TYPE or PTTYPE)
        // The refusal says what to do: its command is run exactly as printed, after which a reload
        // offers the place and the request it sends then has this outcome (a refusal then is
        // followed the same way, a few times at most).
        bool follow = false;
        PvOutcome after = PvOutcome::Refused;
        unsigned sector = 512;  // the disk's sector size
        // On the place after the page is read, right before the request.
        std::function<void(const std::string&)> since = {};
    };
    const std::string key = box.Dir() + "/key";
    std::ofstream(key) << "orbk-key";
    // A step whose program fails stops its row, naming the program.
    auto run = [&](std::vector<std::string> tool, const std::string& input = std::string()) {
        return [&box, tool, input](const std::string& place) {
            std::vector<std::string> argv = tool;
            argv.push_back(place);
            const LvmSandbox::Result result = box.Run(argv, input);
            ASSERT_EQ(result.status, 0) << tool.front() << " failed on " << place << " (status " << result.status
                                        << "): " << result.err << result.out;
        };
    };
    const std::vector<std::string> sfdisk = {"sfdisk", "-q",    "--no-reread", "--no-tell-kernel",
                                             "-w",     "never", "-W",          "never"};
    const auto luks = run({"cryptsetup", "luksFormat", "--batch-mode", "--type", "luks2", "--pbkdf", "pbkdf2",
                           "--pbkdf-force-iterations", "1000", "--key-file", key});
    const auto md = [](const std::string& place) { ASSERT_TRUE(orbktest::WriteMdMember12(place)); };
    const auto dos = run(sfdisk, "label: dos\n"), gpt = run(sfdisk, "label: gpt\n");
    const auto dosEntry = run(sfdisk, "label: dos\n2048,,83\n"), gptEntry = run(sfdisk, "label: gpt\n2048,,L\n");
    const auto fat = run({"mkfs.vfat"}), ntfs = run({"mkfs.ntfs", "-Q", "-q", "-F"});
    // A FAT whose boot code fills the bytes where a table's entries would be.
    const auto fatCode = [&](const std::string& place) {
        fat(place);
        std::fstream out(place, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(446);
        out.write(std::string(64, '\x90').data(), 64);
    };
    // An empty GPT whose backup header is not at the disk's end: copied from a smaller disk, or gone.
    const auto gptSmaller = [&](const std::string& place) {
        const std::string image = box.Dir() + "/gpt-16m";
        std::ofstream(image).close();
        std::filesystem::resize_file(image, 16 * MiB);
        LVM_OK(box.Run({"sfdisk", "-q", image}, "label: gpt\n"));
        LVM_OK(box.Run({"dd", "if=" + image, "of=" + place, "bs=1M", "conv=notrunc,fsync", "status=none"}));
        std::filesystem::remove(image);
    };
    const auto gptNoBackup = [&](const std::string& place) {
        gpt(place);
        LVM_OK(box.Run({"dd", "if=/dev/zero", "of=" + place, "bs=512", "count=1",
                        "seek=" + std::to_string(32 * MiB / 512 - 1), "conv=notrunc,fsync", "status=none"}));
    };
    // Its first entry deleted: only the second is used.
    const auto gptSecondEntry = [&](const std::string& place) {
        run(sfdisk, "label: gpt\n2048,8192,L\n10240,8192,L\n")(place);
        std::vector<std::string> remove = sfdisk;
        remove.insert(remove.end(), {"--delete", place, "1"});
        LVM_OK(box.Run(remove));
    };
    // A whole disk given a file system after it held an empty GPT: the backup header stays in its
    // last sector (mkswap keeps the protective MBR and the primary header too, the swap header over
    // the primary's entries, so that the readers take the table from its backup).
    const auto fatOverGpt = [&](const std::string& place) {
        gpt(place);
        fat(place);
    };
    const auto swapOverGpt = [&](const std::string& place) {
        gpt(place);
        run({"mkswap"})(place);
    };
    // One byte of the primary header's disk GUID changed, or the header gone: the backup is whole.
    const auto gptBadPrimary = [&](const std::string& place) {
        gpt(place);
        std::fstream disk(place, std::ios::in | std::ios::out | std::ios::binary);
        disk.seekg(512 + 56);
        const char byte = static_cast<char>(disk.get() ^ 0x5A);
        disk.seekp(512 + 56);
        disk.put(byte);
    };
    const auto gptNoPrimary = [&](const std::string& place) {
        gpt(place);
        Patch(place, 512, std::string(512, '\0'));
    };
    // Both headers valid, one with an entry: the primary's table copied over the other's; with
    // damaged, one byte of the primary header's disk GUID changed after.
    const auto primaryOver = [&](const std::string& table, const std::string& backup, unsigned sector = 512,
                                 bool damaged = false) {
        return [&, table, backup, sector, damaged](const std::string& place) {
            run(sfdisk, backup)(place);
            // The table written on a disk of the same sectors, its protective MBR, header and 16 KiB
            // of entries copied.
            const std::string other = box.NewLoop(32 * MiB, sector);
            run(sfdisk, table)(other);
            const std::string count = std::to_string(2 + 16384 / sector);
            LVM_OK(box.Run({"dd", "if=" + other, "of=" + place, "bs=" + std::to_string(sector), "count=" + count,
                            "conv=notrunc,fsync", "status=none"}));
            box.DetachLoop(other);
            if (damaged) {
                std::fstream disk(place, std::ios::in | std::ios::out | std::ios::binary);
                disk.seekg(sector + 56);
                const char byte = static_cast<char>(disk.get() ^ 0x5A);
                disk.seekp(sector + 56);
                disk.put(byte);
            }
        };
    };
    const auto gptEntryOverEmptyBackup = primaryOver("label: gpt\n2048,,L\n", "label: gpt\n");
    const auto emptyGptOverBackupEntry = primaryOver("label: gpt\n", "label: gpt\n2048,,L\n");
    // A primary header that fails its check over a valid, stale, empty backup: the readers take
    // the backup, and wipefs lists no primary.
    const auto damagedEntryOverEmptyBackup = primaryOver("label: gpt\n2048,,L\n", "label: gpt\n", 512, true);
    const auto damagedEntryOverEmptyBackup4096 = primaryOver("label: gpt\n256,,L\n", "label: gpt\n", 4096, true);
    // An empty GPT whose primary header names sector 2 as its own, its checksum mended.
    const auto gptMisplacedPrimary = [&](const std::string& place) {
        gpt(place);
        std::fstream disk(place, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<UINT8> header(92);
        disk.seekg(512);
        disk.read(reinterpret_cast<char*>(header.data()), 92);
        header[24] = 2;
        for (int i = 16; i < 20; ++i)
            header[i] = 0;
        const UINT32 crc = CRC32(header.data(), 92, 0xFFFFFFFFu);
        for (int i = 0; i < 4; ++i)
            header[16 + i] = static_cast<UINT8>(crc >> (8 * i));
        disk.seekp(512);
        disk.write(reinterpret_cast<const char*>(header.data()), 92);
    };
    // The kernel lists the entry of a table rewritten empty since, without telling it.
    const auto kernelStale = [&](const std::string& place) {
        dosEntry(place);
        box.AddPartitions(place);
        dos(place);
    };
    const auto exfat = run({"mkfs.exfat"}), journal = run({"mkfs.ext4", "-q", "-F", "-O", "journal_dev"});
    // FAT whose sectors are not the disk's: the readers take no such FAT, wipefs lists it.
    const auto fat4096 = run({"mkfs.vfat", "-S", "4096"});
    const auto ext4 = run({"mkfs.ext4", "-q", "-F"});
    const auto ext4AndDosMark = [&](const std::string& place) {
        ext4(place);
        dos(place);
    };
    const auto ext4AndMbrMark = [&](const std::string& place) {
        ext4(place);
        WriteSlotsAt(place, 0, {});
    };
    // A physical volume under an empty DOS table written since (lvm2 still reads it), in no group
    // or in one.
    const auto volumeUnderDos = [&](const std::string& group) {
        return [&, group](const std::string& place) {
            LVM_OK(box.Lvm({"pvcreate", "-q", "-y", place}));
            if (!group.empty())
                LVM_OK(box.Lvm({"vgcreate", "-q", group, place}));
            dos(place);
        };
    };
    // An entry of type 0 with a start and a size: the readers skip it, libblkid and the kernel list it.
    const auto typeZeroEntry = [&](const std::string& place) {
        WriteSlotsAt(place, 0, {{0x00, 2048, 8192}});
        box.AddPartitions(place);
    };
    // A protective entry with no GPT behind it.
    const auto protectiveAlone = [&](const std::string& place) { WriteSlotsAt(place, 0, {{0xEE, 1, 65535}}); };
    // An empty GPT whose primary header fails its check, its protective MBR and backup wiped since.
    const auto badPrimaryLeft = [&](const std::string& place) {
        gptBadPrimary(place);
        run({"wipefs", "--all", "-q"})(place);
    };
    const auto fat4096Code = [&](const std::string& place) {
        fat4096(place);
        Patch(place, 446, std::string(64, '\x90'));
    };
    // A table with an entry written since the load, the kernel told, then rewritten empty.
    const auto tableSince = [&](const std::string& place) {
        kernelStale(place);
        LVM_OK(box.Run({"blockdev", "--flushbufs", place}));
    };
    const std::string fatUntaken = " holds vfat, where the page shows no file system: to make a physical volume there, "
                                   "remove that signature outside (wipefs --all {}), then reload the "
                                   "page. Nothing is run.";
    const std::string gptBackupLeft = " holds a GPT header in its last sector that the page does not show: to make a "
                                      "physical volume there, remove it outside (wipefs --all {}), "
                                      "then reload the page. Nothing is run.";
    // wipefs does not list it; the readers would take no GPT behind it zeroed.
    const std::string damagedPrimary = " holds a damaged GPT header at sector 1 with entries in use that the page does "
                                       "not show: to make a physical volume there, remove it outside (sgdisk "
                                       "--zap-all {}), then reload the page. Nothing is run.";
    const std::string misnamed = "A table is named only on a whole disk, and a LUKS header only on a partition: "
                                 "nothing is run.";
    const std::string withEntries = " holds a partition table with entries now, or one the page did not show: "
                                    "reload the page. Nothing is run.";
    const UINT32 mbr = DISK_ATTRIBUTE_MBR, gptBit = DISK_ATTRIBUTE_GPT;
    const UINT32 fatDisk = PART_FS_FAT << DISK_FILE_SYSTEM_SHIFT, ntfsDisk = PART_FS_NTFS << DISK_FILE_SYSTEM_SHIFT;
    const Case cases[] = {
        {"a LUKS2 partition", false, luks, 1, PART_FLAG_LUKS, SHOWN_LUKS, Yes, "", "LVM2_member"},
        {"an md 1.2 member", false, md, 1, PART_FLAG_RAID_MEMBER, 0, Refused,
         " is a member of an md RAID array: lvm2 does not label it, nothing is run.", "linux_raid_member"},
        {"an empty DOS table", true, dos, 0, mbr, SHOWN_EMPTY_DOS_TABLE, Yes, "", "LVM2_member"},
        {"an empty GPT", true, gpt, 0, gptBit, SHOWN_EMPTY_GPT, Yes, "", "LVM2_member"},
        {"FAT on a whole disk", true, fat, 0, fatDisk, PART_FS_FAT, Yes, "", "LVM2_member"},
        {"FAT on a whole disk with boot code where entries would be", true, fatCode, 0, fatDisk, PART_FS_FAT, Yes, "",
         "LVM2_member"},
        {"NTFS on a whole disk", true, ntfs, 0, ntfsDisk, PART_FS_NTFS, Yes, "", "LVM2_member"},
        {"an empty DOS table, named an empty GPT", true, dos, 0, mbr, SHOWN_EMPTY_GPT, Refused,
         " holds a DOS partition table now, where the page showed an empty GPT: reload the page.", "dos"},
        {"a DOS table with an entry, named empty", true, dosEntry, 1, mbr, SHOWN_EMPTY_DOS_TABLE, Refused, withEntries,
         "dos"},
        {"a GPT with an entry, named empty", true, gptEntry, 1, gptBit, SHOWN_EMPTY_GPT, Refused, withEntries, "gpt"},
        {"an empty GPT written for a smaller disk", true, gptSmaller, 0, gptBit, SHOWN_EMPTY_GPT, Yes, "",
         "LVM2_member"},
        {"an empty GPT whose backup header is gone", true, gptNoBackup, 0, gptBit, SHOWN_EMPTY_GPT, Yes, "",
         "LVM2_member"},
        {"a GPT whose only used entry is its second, named empty", true, gptSecondEntry, 1, gptBit, SHOWN_EMPTY_GPT,
         Refused, withEntries, "gpt"},
        // Refused by the table's own check (the entry is no protective one), before the signatures.
        {"a DOS table with an entry, named an empty GPT", true, dosEntry, 1, mbr, SHOWN_EMPTY_GPT, Refused, withEntries,
         "dos"},
        {"a DOS table named on a partition", false, dos, 1, 0, SHOWN_EMPTY_DOS_TABLE, Refused, misnamed, "dos"},
        {"a LUKS header named on a whole disk", true, luks, 0, 0, SHOWN_LUKS, Refused, misnamed, "crypto_LUKS"},
        {"LUKS on a whole disk, which the page does not name", true, luks, 0, 0, 0, Refused,
         " holds crypto_LUKS, which the page does not name on a whole disk: to make", "crypto_LUKS", true, Plain},
        {"FAT on a whole disk that held an empty GPT", true, fatOverGpt, 0, fatDisk, PART_FS_FAT, Refused,
         gptBackupLeft, "vfat", true, Plain},
        {"FAT on a whole disk of 4096-byte sectors that held an empty GPT", true, fatOverGpt, 0, fatDisk, PART_FS_FAT,
         Refused, gptBackupLeft, "vfat", true, Plain, 4096},
        {"swap on a whole disk that held an empty GPT, named an empty GPT", true, swapOverGpt, 0, gptBit,
         SHOWN_EMPTY_GPT, Refused,
         " holds swap, which the page does not name on a whole disk: to make a physical volume there, remove that "
         "signature outside (wipefs --all {}), then reload the page. Nothing is run.",
         "swap\ngpt", true, Plain},
        {"an empty GPT whose primary header fails its check", true, gptBadPrimary, 0, gptBit, SHOWN_EMPTY_GPT, Yes, "",
         "LVM2_member"},
        // wipefs takes its protective MBR and backup, never the primary: what is left holds nothing.
        {"an empty GPT whose primary header fails its check, the rest wiped", true, badPrimaryLeft, 0, 0, 0, Plain, "",
         "LVM2_member"},
        // Sound but for the sector it names as its own: the readers take it, libblkid the backup alone,
        // so that is no GPT whole to say yes to.
        {"an empty GPT whose primary header names another sector as its own", true, gptMisplacedPrimary, 0, gptBit,
         SHOWN_EMPTY_GPT, Refused,
         " holds gpt, PMBR, where the page shows an empty GPT: to make a physical volume there, remove those "
         "signatures outside (wipefs --all {}), then reload the page. Nothing is run.",
         "gpt", true, Plain},
        // Its protective entry is shown as a partition: the page that named an empty GPT is stale.
        {"an empty GPT named whose primary header is gone since", true, gptNoPrimary, 1, mbr, SHOWN_EMPTY_GPT, Refused,
         " holds a GPT now, where the page showed an empty GPT: reload the page.", "gpt"},
        {"a protective entry with no GPT, named an empty DOS table", true, protectiveAlone, 1, mbr,
         SHOWN_EMPTY_DOS_TABLE, Refused, withEntries, "PMBR"},
        {"a GPT whose primary holds an entry over an empty backup, named empty", true, gptEntryOverEmptyBackup, 1,
         gptBit, SHOWN_EMPTY_GPT, Refused, withEntries, "gpt"},
        {"a damaged primary with an entry over a stale empty backup", true, damagedEntryOverEmptyBackup, 0, gptBit,
         SHOWN_EMPTY_GPT, Refused, damagedPrimary, "gpt", true, Plain},
        {"a damaged primary with an entry over a stale empty backup, 4096-byte sectors", true,
         damagedEntryOverEmptyBackup4096, 0, gptBit, SHOWN_EMPTY_GPT, Refused, damagedPrimary, "gpt", true, Plain,
         4096},
        {"an empty GPT whose backup holds an entry", true, emptyGptOverBackupEntry, 0, gptBit, SHOWN_EMPTY_GPT, Refused,
         " holds a GPT header in its last sector with entries in use that the page does not show: to make a physical "
         "volume there, remove it outside (wipefs --all {}), then reload the page. Nothing is run.",
         "gpt", true, Plain},
        {"an empty DOS table whose old entry the kernel still lists", true, kernelStale, 0, mbr, SHOWN_EMPTY_DOS_TABLE,
         Refused,
         "The kernel still lists partitions of {} that no table on it holds ({}p1): to make a physical volume there, "
         "have the kernel drop them (partx -d {}), then reload the page. Nothing is run.",
         "dos", true, Yes},
        {"a table with an entry written since the load, the kernel told, then emptied", true, nullptr, 0, 0, 0, Refused,
         withEntries, "dos", false, Refused, 512, tableSince},
        // Sector 0 holds it, whatever the kernel lists; once it is gone, the kernel's line.
        {"a DOS entry of type 0 with a size, named an empty DOS table", true, typeZeroEntry, 0, mbr,
         SHOWN_EMPTY_DOS_TABLE, Refused,
         "Sector 0 of {} holds partition entries that the page does not show: to make a physical volume there, remove "
         "that table outside (wipefs --all {}), then reload the page. Nothing is run.",
         "dos", true, Plain},
        {"exFAT on a whole disk, named nothing", true, exfat, 0, 0, 0, Refused,
         " holds exfat, which the page does not name on a whole disk: to make", "exfat\ndos", true, Plain},
        {"an ext journal device, named nothing", true, journal, 0, 0, 0, Refused,
         " holds jbd, which the page does not name on a whole disk: to make", "jbd", true, Plain},
        {"FAT of 4096-byte sectors on a partition of a 512-byte disk, named nothing", false, fat4096, 1, 0, 0, Refused,
         fatUntaken, "vfat", true, Plain},
        // Its boot sector's mark is no DOS table, nor its boot code entries.
        {"FAT of 4096-byte sectors on a whole 512-byte disk, named nothing", true, fat4096, 0, 0, 0, Refused,
         fatUntaken, "vfat", true, Plain},
        {"FAT of 4096-byte sectors with boot code where entries would be, named nothing", true, fat4096Code, 0, 0, 0,
         Refused, fatUntaken, "vfat", true, Plain},
        // wipefs leaves a table inside a partition unless forced.
        {"ext4 and a DOS table's mark on a partition", false, ext4AndDosMark, 1, 0, PART_FS_EXT4, Refused,
         " holds dos, which the page does not name on a partition: to make a physical volume there, remove that "
         "signature outside (wipefs --all --force {}), then reload the page. Nothing is run.",
         "ext4\ndos", true, Plain},
        // A table written over what the disk held, which it keeps: the page names the table, as a
        // reload would.
        {"an empty DOS table over ext4 on a whole disk", true, ext4AndDosMark, 0, mbr, SHOWN_EMPTY_DOS_TABLE, Refused,
         " holds ext4, where the page shows an empty DOS partition table: to make a physical volume there, remove "
         "that signature outside (wipefs --all {}), then reload the page. Nothing is run.",
         "ext4\ndos", true, Plain},
        // The table tools write all of sector 0 there, the superblock with it: only the mark is left.
        {"an empty DOS table's mark over ext4 on a whole disk of 4096-byte sectors", true, ext4AndMbrMark, 0, mbr,
         SHOWN_EMPTY_DOS_TABLE, Refused, " holds ext4, where the page shows an empty DOS partition table: to make",
         "ext4\ndos", true, Plain, 4096},
        {"an empty DOS table over a physical volume in no group", true, volumeUnderDos(""), 0, mbr,
         SHOWN_EMPTY_DOS_TABLE, Refused,
         "of no group under the empty DOS partition table: to make a physical volume there, remove both (wipefs --all "
         "{}), then reload the page. Nothing is run.",
         "LVM2_member", true, Plain},
        // Never advice that erases a volume a group uses.
        {"an empty DOS table over a physical volume of a group", true, volumeUnderDos("tunder"), 0, mbr,
         SHOWN_EMPTY_DOS_TABLE, Refused,
         "of volume group tunder under the empty DOS partition table: the group uses it, so nothing is run.",
         "LVM2_member"},
        {"a LUKS header written on a partition since the load", false, nullptr, 1, 0, 0, Refused,
         " holds LUKS now, where the page showed no file system: reload the page. Nothing is run.", "crypto_LUKS",
         false, Refused, 512, luks},
    };
    // The disk's partition records the page shows.
    const auto entries = [](UINT16 disk) -> size_t {
        _ENUM_PART enumerate;
        enumerate.HostDiskIndex = disk;
        _ENUM_PART::_RETURN listed;
        PrepareReply(enumerate, listed, 16);
        _2(&enumerate, &listed);
        return listed.CountOfEntry;
    };
    // Counts the failures reported while the rows are made.
    struct Failures : ::testing::EmptyTestEventListener {
        int Count = 0;
        void OnTestPartResult(const ::testing::TestPartResult& result) override { Count += result.failed() ? 1 : 0; }
    };
    auto* failed = new Failures;
    ::testing::UnitTest::GetInstance()->listeners().Append(failed);
    std::vector<std::string> disks, places;
    std::vector<bool> made;  // a row whose set-up failed stops there
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = failed->Count;
        const std::string disk = box.NewLoop(32 * MiB, c.sector);
        if (!c.whole) {
            dosEntry(disk);
            box.AddPartitions(disk);
        }
        disks.push_back(disk);
        places.push_back(c.whole ? disk : disk + "p1");
        if (c.make)
            c.make(places.back());
        made.push_back(failed->Count == before);
    }
    delete ::testing::UnitTest::GetInstance()->listeners().Release(failed);
    // Written through the partitions: the disks' own caches may hold those sectors from before.
    for (const std::string& disk : disks)
        LVM_OK(box.Run({"blockdev", "--flushbufs", disk}));
    Start(box, disks);
    auto type = [&](const std::string& device) { return SignatureType(box, device, true); };
    // The command a refusal says to run: its last parenthesised words, typed as printed.
    const auto advised = [](const std::string& line) {
        std::vector<std::string> words;
        const size_t close = line.rfind(')'), open = line.rfind('(', close);
        if (close == std::string::npos || open == std::string::npos)
            return words;
        std::istringstream split(line.substr(open + 1, close - open - 1));
        for (std::string word; split >> word;)
            words.push_back(word);
        return words;
    };
    std::vector<std::string> lines(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        if (!made[i])
            continue;
        SCOPED_TRACE(c.name);
        const std::string& place = places[i];
        const UINT16 index = DiskIndex(disks[i]);
        _CREATE_PV request = PvRequest(index, 0, 1);
        EXPECT_EQ(entries(index), c.entries);
        if (c.whole) {
            request.DiskDevice = 1;
            const _DISK_INFO info = DiskInfo(index);
            const UINT32 kept = DISK_ATTRIBUTE_MBR | DISK_ATTRIBUTE_GPT | DISK_FILE_SYSTEM_MASK;
            EXPECT_EQ(Copy(info.Attributes) & kept, c.flags);
        } else {
            auto records = Records(index);
            ASSERT_EQ(records[2048].size(), 1u);
            request.HostPartIndex = Copy(records[2048][0].Index);
            EXPECT_EQ(Copy(records[2048][0].Attributes) & (PART_FLAG_LUKS | PART_FLAG_RAID_MEMBER), c.flags);
        }
        request.ShownFileSystem = c.shown;
        request.ShownPlace = ServiceCalls::ShownPlace(index, c.whole, request.HostPartIndex);
        if (c.since) {
            c.since(place);
            LVM_OK(box.Run({"blockdev", "--flushbufs", disks[i]}));
        }
        // A line that opens with a blank follows the device's name.
        const std::string said = WithDevice(c.said.empty() || c.said[0] != ' ' ? c.said : place + c.said, place);
        ExpectCreatePv(request, c.outcome, said, disks[i], 0);
        EXPECT_EQ(type(place), c.type);
        lines[i] = ToolText();
    }
    // What the page names at a place it offers, from the back end's records as the page reads them: a
    // whole disk's file system or empty table, a partition's file system or LUKS header; 0 for nothing.
    const auto pageNames = [&](UINT16 disk, bool whole, UINT16 part) -> UINT32 {
        if (whole) {
            const UINT32 attributes = Copy(DiskInfo(disk).Attributes);
            if (UINT32 kind = (attributes & DISK_FILE_SYSTEM_MASK) >> DISK_FILE_SYSTEM_SHIFT)
                return kind;
            if (attributes & DISK_ATTRIBUTE_GPT)
                return SHOWN_EMPTY_GPT;
            return attributes & DISK_ATTRIBUTE_MBR ? UINT32(SHOWN_EMPTY_DOS_TABLE) : 0u;
        }
        for (const auto& [start, records] : Records(disk)) {
            for (const _PART_INFO& record : records) {
                if (Copy(record.Index) != part)
                    continue;
                const UINT32 attributes = Copy(record.Attributes);
                if (UINT32 kind = (attributes & PART_FILE_SYSTEM_MASK) >> PART_FILE_SYSTEM_SHIFT)
                    return kind;
                return attributes & PART_FLAG_LUKS ? UINT32(SHOWN_LUKS) : 0u;
            }
        }
        return 0;
    };
    // Done as the lines say, word for word, a reload offers each place, names what the page shows
    // there, and labels it; a line met on the way is followed too.
    std::vector<bool> following(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        following[i] = made[i] && cases[i].follow;
    for (int round = 0; round < 3 && std::count(following.begin(), following.end(), true) > 0; ++round) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            if (!following[i])
                continue;
            SCOPED_TRACE(std::string(cases[i].name) + ", doing what the line says: " + lines[i]);
            const std::vector<std::string> command = advised(lines[i]);
            ASSERT_FALSE(command.empty());
            const LvmSandbox::Result done = box.Run(command);
            EXPECT_EQ(done.status, 0) << done.err << done.out;
        }
        for (const std::string& disk : disks)
            LVM_OK(box.Run({"blockdev", "--flushbufs", disk}));
        Start(box, disks);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            if (!following[i])
                continue;
            SCOPED_TRACE(std::string(c.name) + ", done as its line says");
            const UINT16 index = DiskIndex(disks[i]);
            _CREATE_PV request = PvRequest(index, 0, 1);
            request.DiskDevice = c.whole ? 1 : 0;
            if (c.whole)
                EXPECT_EQ(entries(index), 0u);
            else
                request.HostPartIndex = Copy(Records(index)[2048].at(0).Index);
            request.ShownFileSystem = pageNames(index, c.whole, request.HostPartIndex);
            request.ShownPlace = ServiceCalls::ShownPlace(index, c.whole, request.HostPartIndex);
            _LVM_ID out;
            ClearToolMessage();
            LauncherTest::Recorder recorder;
            recorder.Forward = true;
            const UINT32 answer = _100(&request, &out);
            const std::string tool = recorder.Tools().empty() ? std::string() : recorder.Tools().front();
            // Refused with a line that says what to do next: followed in the next round.
            if (answer == 87 && tool.empty() && !advised(ToolText()).empty() && round < 2) {
                lines[i] = ToolText();
                continue;
            }
            following[i] = false;
            EXPECT_EQ(answer, 0u) << ToolText();
            EXPECT_EQ(tool.rfind(c.after == PvOutcome::Yes ? "pvcreate -y " : "pvcreate -M ", 0), 0u) << tool;
            EXPECT_EQ(type(places[i]), "LVM2_member");
        }
    }
}

// Members whose labels reach past partitions the table and the kernel shrank since: one with no
// extents in use can still leave its group, and a volume of a full group can still be shrunk.
TEST_F(LvmServicesIntegration, AMemberPastItsPartitionCanLeaveAndItsVolumesShrink)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string used = box.NewLoop(224 * MiB);
    WriteSlotsAt(used, 0, {{0x8E, 2048, 196608}, {0x8E, 198656, 196608}});
    box.AddPartitions(used);
    const std::string p1 = used + "p1", p2 = used + "p2";
    const std::string plainA = box.NewLoop(32 * MiB), plainB = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", p1, p2, plainA, plainB}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "tleave", plainA, p1}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "tfull", plainB, p2}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-l", "100%FREE", "-n", "big", "tfull"}));
    WriteSlotsAt(used, 0, {{0x8E, 2048, 65536}, {0x8E, 198656, 65536}});
    LVM_OK(box.Run({"partx", "-u", used}));
    Start(box, {used, plainA, plainB});
    const UINT16 index = DiskIndex(used);
    const GroupView leave = Group("tleave"), full = Group("tfull");
    for (const auto& [view, start] : {std::pair{&leave, 2048ull}, std::pair{&full, 198656ull}}) {
        bool past = false;
        for (const _PV_INFO& pv : view->Pvs)
            if (Copy(pv.HostDiskIndex) == index && Copy(pv.StartSector) == start)
                past = (Copy(pv.HealthyStatus) & LVM_META::PV_HEALTH_PAST_PARTITION) != 0;
        ASSERT_TRUE(past) << start;
    }
    ASSERT_EQ(Copy(full.Info.TotalFreeBytes), 0u);

    _CHANGE_PV reduce;
    reduce.VolumeGroup = Id(FIXED_TEXT(leave.Info.ID.Chars));
    reduce.Volumes = {Id(PvAt(leave.Pvs, index, 2048))};
    EXPECT_EQ(_105(Shown(reduce)), 0u) << ToolText();
    const auto groups = PvGroups(box);
    ASSERT_TRUE(groups.count(p1));
    EXPECT_EQ(groups.at(p1), "");
    EXPECT_EQ(groups.at(plainA), "tleave");

    _MODIFY_LV resize;
    resize.VolumeGroup = Name("tfull");
    resize.Volume = Name("big");
    resize.Mask = 0x4;
    resize.NewVolumeBytes = 8 * MiB;
    resize.ShownVolumeBytes = ShownBytes("tfull", "big");
    EXPECT_EQ(_109(Shown(resize)), 0u) << ToolText();
    auto sizes = Tools(box, {"lvs", "--reportformat", "json", "--units", "b", "--nosuffix", "-o", "lv_size", "tfull"});
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(Number(sizes[0], "lv_size"), 8 * MiB);
}

}  // namespace
