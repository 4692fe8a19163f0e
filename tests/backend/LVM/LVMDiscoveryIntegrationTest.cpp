// Discovery against real lvm2: loop devices handed to the back-end with _20 and started with _1
// must give the groups, physical volumes and logical volumes that pvs, vgs and lvs report.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceCommands.h"
#include "LVM/LVMHostPaths.h"
#include "LVM/LVMManager.h"
#include "LvmSandbox.h"
#include "LvmTestUtil.h"
#include "ObjectService.h"
#include "QuillmoorService.h"
#include "../Service/ServiceCalls.h"

using namespace LVM_META;
using LvmTest::Narrow;
using LvmTest::Record;
using LvmTest::Report;

namespace {

#define LVM_OK(call)                                                                                                   \
    do {                                                                                                               \
        LvmSandbox::Result result_ = (call);                                                                           \
        ASSERT_EQ(result_.status, 0) << #call << ": " << result_.err << result_.out;                                   \
    } while (0)

CString16 Wide(const std::string& text)
{
    CString16 out;
    out.FromUTF8(text.c_str());
    return out;
}

UINT64 Number(const Record& record, const std::string& key) { return std::stoull(record.at(key)); }

std::vector<Record> Lvm(LvmSandbox& box, std::vector<std::string> argv)
{
    LvmSandbox::Result r = box.Lvm(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return Report(r.out);
}

UINT64 SysStart(const std::string& device)
{
    std::string name = device.substr(device.rfind('/') + 1);
    std::ifstream in("/sys/class/block/" + name + "/start");
    UINT64 start = ~0ull;
    in >> start;
    return start;
}

// A fixed text of a packed record (which may sit at any address).
std::string Text16(const void* units, size_t count)
{
    std::vector<CHAR16> copy(count + 1, 0);
    std::memcpy(copy.data(), units, count * sizeof(CHAR16));
    return Narrow(CString16(copy.data()));
}

struct GroupView {
    UINT32 Answer = 0xFFFFFFFF;
    _VG_INFO Info{};
    std::vector<_PV_INFO> Pvs;
    std::vector<_LV_INFO_VOLUME> Lvs;
    std::vector<std::vector<_LV_INFO_SEGMENT>> Segments;
};

GroupView QueryGroup(const std::string& name)
{
    GroupView view;
    CString16 path = Wide("/VolumeGroups/" + name);
    INT32 length = sizeof(_VG_INFO);
    view.Answer = ServiceNodeCommand(path, 3, CMD_VG_QUERY_INFO, nullptr, 0, &view.Info, length);
    if (view.Answer != 0)
        return view;
    view.Pvs.resize(view.Info.PhysicalVolumeCount + 1);
    _ENUM_VG_VOLUME::_PV_RETURN pvs;
    pvs.Reserved = reinterpret_cast<uintptr_t>(view.Pvs.data());
    UINT16 range[2] = {0, static_cast<UINT16>(view.Pvs.size())};
    length = sizeof(pvs);
    EXPECT_EQ(ServiceNodeCommand(path, 3, CMD_VG_ENUM_PHYSICAL_VOLUMES, range, 4, &pvs, length), 0u);
    view.Pvs.resize(pvs.CountOfEntry);

    _LV_STRUCT lvs{};
    range[1] = 0xFFFF;
    length = sizeof(lvs);
    UINT32 answer = ServiceNodeCommand(path, 3, CMD_VG_ENUM_LOGICAL_VOLUMES, range, 4, &lvs, length);
    if (answer == 0 && lvs.BufferSize == 0)
        return view;
    EXPECT_EQ(answer, static_cast<UINT32>(ORBK_ERR_BUFFER_TOO_SMALL));
    std::vector<UINT8> buffer(lvs.BufferSize);
    lvs.Buffer = buffer.data();
    EXPECT_EQ(ServiceNodeCommand(path, 3, CMD_VG_ENUM_LOGICAL_VOLUMES, range, 4, &lvs, length), 0u);
    size_t offset = 0;
    for (UINT16 i = 0; i < lvs.CountOfEntry; ++i) {
        _LV_INFO_VOLUME volume;
        std::memcpy(&volume, buffer.data() + offset, sizeof(volume));
        offset += sizeof(volume);
        view.Lvs.push_back(volume);
        view.Segments.emplace_back();
        for (UINT16 s = 0; s < volume.SegmentCount; ++s) {
            _LV_INFO_SEGMENT segment;
            std::memcpy(&segment, buffer.data() + offset, sizeof(segment));
            offset += sizeof(segment) + segment.InstanceCount * sizeof(_LV_INFO_INSTANCE);
            view.Segments.back().push_back(segment);
        }
    }
    EXPECT_EQ(offset, buffer.size());
    return view;
}

bool NodeExists(const std::string& path)
{
    FileSystem::IFileHandle* handle = nullptr;
    if (ServiceOpenNode(&handle, Wide(path), 3) != 0)
        return false;
    handle->Release();
    return true;
}

// Every segment type, raid1 among them, laid out on three fresh physical volumes by vgcfgrestore.
void RestoreAllTypes(LvmSandbox& box, const std::vector<std::string>& raid)
{
    ASSERT_EQ(box.Lvm({"pvcreate", "-y", raid[0], raid[1], raid[2]}).status, 0);
    ASSERT_EQ(box.Lvm({"vgcreate", "vgx", raid[0], raid[1], raid[2]}).status, 0);
    std::string mine = box.Dir() + "/mine.vg";
    LVM_OK(box.Lvm({"vgcfgbackup", "-f", mine, "vgx"}));
    std::ifstream in(mine);
    std::stringstream ours;
    ours << in.rdbuf();
    auto own = LvmTest::Read(ours.str());
    std::string fixture = LvmTest::ReadFixture("all_types.vg");
    auto model = LvmTest::Read(fixture);
    ASSERT_EQ(own.Result, 1);
    auto replace = [&fixture](const std::string& from, const std::string& to) {
        for (size_t at = fixture.find(from); at != std::string::npos; at = fixture.find(from, at + to.size()))
            fixture.replace(at, from.size(), to);
    };
    replace(Narrow(model.Group().IDText), Narrow(own.Group().IDText));
    for (const char16_t* name : {u"pv0", u"pv1", u"pv2"})
        replace(Narrow(model.Pv(name)->IDText), Narrow(own.Pv(name)->IDText));
    fixture = std::regex_replace(fixture, std::regex("seqno = [0-9]+"), "seqno = 90");
    std::string restore = box.Dir() + "/restore.vg";
    std::ofstream(restore) << fixture;
    LVM_OK(box.Lvm({"vgcfgrestore", "--force", "-f", restore, "vgx"}));
}

// Stops the back-end when it goes: declared after the sandbox, it lets go of the partition devices
// before the sandbox removes them.
struct BackendStop {
    ~BackendStop() { _0(); }
};

class LVMDiscoveryIntegration : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The back-end lets go of the loop devices before the sandbox detaches them.
        EXPECT_EQ(_0(), 1u);
        CString16 none(u"");
        _20(none);
    }

    void Start(const std::vector<std::string>& devices) { Disks = ServiceCalls::StartWith(devices); }

    std::string DiskName(UINT16 index) const
    {
        for (const _DISK_INFO& disk : Disks)
            if (disk.Index == index)
                return ServiceCalls::DiskPath(disk);
        return "";
    }

    const _DISK_INFO* Disk(const std::string& name) const
    {
        for (const _DISK_INFO& disk : Disks)
            if (ServiceCalls::DiskPath(disk) == name)
                return &disk;
        return nullptr;
    }

    std::vector<_DISK_INFO> Disks;
};

// Every kind of place a physical volume can live, with groups whole, partial and restored.
TEST_F(LVMDiscoveryIntegration, ModelEqualsTheToolsReports)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    BackendStop stop;
    const UINT64 MiB = 1ull << 20;
    // Whole disks.
    std::string w1 = box.NewLoop(32 * MiB), w2 = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", w1, w2}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "1m", "twhole", w1, w2}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "40m", "-n", "span", "twhole"}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "4m", "-n", "lv-dash", "twhole"}));

    // Partitions starting at 2048 and 20480 on one MBR disk, two on a GPT disk.
    std::string mbr = box.NewLoop(64 * MiB), gpt = box.NewLoop(64 * MiB);
    ASSERT_EQ(box.Run({"sfdisk", "-q", mbr}, "label: dos\n2048,16384,8e\n20480,32768,8e\n").status, 0);
    ASSERT_EQ(box.Run({"sfdisk", "-q", gpt}, "label: gpt\n,12MiB\n,12MiB\n").status, 0);
    box.AddPartitions(mbr);
    box.AddPartitions(gpt);
    std::string mbr1 = mbr + "p1", mbr2 = mbr + "p2", gpt1 = gpt + "p1", gpt2 = gpt + "p2";
    ASSERT_EQ(SysStart(mbr1), 2048u);
    ASSERT_EQ(SysStart(mbr2), 20480u);
    LVM_OK(box.Lvm({"pvcreate", "-y", mbr1, mbr2, gpt1, gpt2}));
    LVM_OK(box.Lvm({"vgcreate", "tparts", mbr1, mbr2, gpt1}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-l", "100%FREE", "-n", "all", "tparts"}));

    // A 4096-byte-sector disk.
    std::string big = box.NewLoop(64 * MiB, 4096);
    LVM_OK(box.Lvm({"pvcreate", "-y", big}));
    LVM_OK(box.Lvm({"vgcreate", "t4k", big}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "12m", "-n", "lv4k", "t4k"}));

    // A member without metadata, offered before the member that carries the group's metadata.
    std::string bare = box.NewLoop(16 * MiB), keeper = box.NewLoop(16 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", "--metadatacopies", "0", bare}));
    LVM_OK(box.Lvm({"pvcreate", "-y", keeper}));
    LVM_OK(box.Lvm({"vgcreate", "tmda", keeper, bare}));

    // A group that loses a member.
    std::string stay = box.NewLoop(32 * MiB), gone = box.NewLoop(16 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", stay, gone}));
    LVM_OK(box.Lvm({"vgcreate", "tmiss", stay, gone}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "4m", "-n", "near", "tmiss", stay}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-L", "32m", "-n", "wide", "tmiss"}));
    std::string goneUuid = Lvm(box, {"pvs", "--reportformat", "json", "-o", "pv_uuid", gone}).at(0).at("pv_uuid");

    // raid1 (and every other segment type) laid out by vgcfgrestore.
    std::vector<std::string> raid = {box.NewLoop(64 * MiB), box.NewLoop(64 * MiB), box.NewLoop(64 * MiB)};
    ASSERT_NO_FATAL_FAILURE(RestoreAllTypes(box, raid));

    // A disk with no label at all.
    std::string blank = box.NewLoop(8 * MiB);
    ASSERT_GE(box.Loops().size(), 11u);

    // The tools' view, with the lost member gone from the machine.
    box.DetachLoop(gone);
    auto pvs = Lvm(box, {"pvs", "--reportformat", "json", "--units", "b", "--nosuffix", "-o",
                         "pv_name,pv_uuid,vg_name,pe_start,pv_pe_count,pv_pe_alloc_count,dev_size,pv_missing"});
    auto vgs = Lvm(box, {"vgs", "--reportformat", "json", "--units", "b", "--nosuffix", "-o",
                         "vg_name,vg_uuid,vg_size,vg_free,vg_extent_size,pv_count,vg_seqno"});
    auto lvs = Lvm(box, {"lvs", "-a", "--reportformat", "json", "--units", "b", "--nosuffix", "-o",
                         "vg_name,lv_name,lv_uuid,lv_size,seg_count"});

    Start({bare, keeper, w1, w2, mbr, gpt, big, stay, raid[0], raid[1], raid[2], blank});
    ASSERT_EQ(Disks.size() >= 12, true);

    // Whole disks that carry a label are the manager's, marked so; the others are not.
    for (const std::string& disk : {w1, w2, big, bare, keeper, stay}) {
        ASSERT_NE(Disk(disk), nullptr) << disk;
        EXPECT_TRUE(Disk(disk)->Attributes & 0x8000) << disk;
    }
    ASSERT_NE(Disk(blank), nullptr);
    EXPECT_FALSE(Disk(blank)->Attributes & 0x8000);
    EXPECT_FALSE(Disk(mbr)->Attributes & 0x8000);

    std::map<std::string, _PV_INFO> ours;
    for (const Record& vg : vgs) {
        SCOPED_TRACE(vg.at("vg_name"));
        GroupView view = QueryGroup(vg.at("vg_name"));
        ASSERT_EQ(view.Answer, 0u);
        EXPECT_EQ(Text16(view.Info.ID.Chars, 39), vg.at("vg_uuid"));
        EXPECT_EQ(+view.Info.TotalBytes, Number(vg, "vg_size"));
        EXPECT_EQ(+view.Info.TotalFreeBytes, Number(vg, "vg_free"));
        EXPECT_EQ(UINT64(view.Info.SectorsPerExtent) * 512, Number(vg, "vg_extent_size"));
        EXPECT_EQ(+view.Info.PhysicalVolumeCount, Number(vg, "pv_count"));
        EXPECT_EQ(+view.Info.SequenceNo, Number(vg, "vg_seqno"));
        for (const _PV_INFO& pv : view.Pvs) {
            EXPECT_EQ(Text16(pv.HostVolumeGroupName.Chars, 124), vg.at("vg_name"));
            ours[Text16(pv.ID.Chars, 39)] = pv;
        }
        // Every volume the tools list, hidden ones included, with its size and segments.
        for (const Record& lv : lvs) {
            if (lv.at("vg_name") != vg.at("vg_name"))
                continue;
            std::string name = lv.at("lv_name");
            if (name.front() == '[')
                name = name.substr(1, name.size() - 2);
            auto it = std::find_if(view.Lvs.begin(), view.Lvs.end(),
                                   [&](const _LV_INFO_VOLUME& v) { return Text16(v.Name.Chars, 124) == name; });
            ASSERT_NE(it, view.Lvs.end()) << name;
            EXPECT_EQ(Text16(it->ID.Chars, 39), lv.at("lv_uuid")) << name;
            // A snapshot is listed by the tools under its origin's size and segments.
            if (it->SegmentCount && view.Segments[it - view.Lvs.begin()][0].Type == SEG_SNAPSHOT)
                continue;
            EXPECT_EQ(+it->BytesInVolume, Number(lv, "lv_size")) << name;
            EXPECT_EQ(+it->SegmentCount, Number(lv, "seg_count")) << name;
        }
    }
    EXPECT_EQ(QueryGroup("nosuchgroup").Answer, 2u);

    // Every physical volume the tools see, in its group or orphaned, at its exact place.
    for (const Record& pv : pvs) {
        std::string uuid = pv.at("pv_uuid");
        SCOPED_TRACE(pv.at("pv_name") + " " + uuid);
        if (!ours.count(uuid)) {
            // An orphan: from the model.
            CLVMManagerRAW* manager = GetLVMManagerInstance();
            CLVMLockGuard guard(manager->GetLock());
            for (_LVM_PHYSICAL_VOLUME* record : manager->GetPhysicalVolumes()) {
                if (Narrow(record->IDText) == uuid) {
                    _PV_INFO info{};
                    CLVMManagerRAW::FillUserPhysicalVolumeInfo(&info, record);
                    ours[uuid] = info;
                }
            }
        }
        ASSERT_TRUE(ours.count(uuid));
        const _PV_INFO& info = ours[uuid];
        EXPECT_TRUE(NodeExists("/PhysicalVolumes/" + uuid) || uuid == goneUuid);
        if (!pv.at("vg_name").empty()) {
            EXPECT_TRUE(NodeExists("/VolumeGroups/" + pv.at("vg_name") + "/PhysicalVolumes/" + uuid));
        }
        if (uuid == goneUuid) {
            EXPECT_EQ(+info.Existing, 0);
            continue;
        }
        EXPECT_EQ(+info.Existing, 1);
        EXPECT_EQ(info.StartPESector * 512, Number(pv, "pe_start"));
        EXPECT_EQ(+info.ExtentsInDataSection, Number(pv, "pv_pe_count"));
        EXPECT_EQ(info.SectorCount * info.BytesPerSector, Number(pv, "dev_size"));
        std::string device = pv.at("pv_name");
        std::string disk = DiskName(info.HostDiskIndex);
        if (device == disk) {
            EXPECT_EQ(+info.StartSector, 0u);
        } else {
            // A partition of that very disk: its name and "p" and the number, nothing between.
            EXPECT_EQ(device.compare(0, disk.size() + 1, disk + "p"), 0) << disk;
            EXPECT_EQ(device.find_first_not_of("0123456789", disk.size() + 1), std::string::npos) << disk;
            EXPECT_EQ(info.StartSector * (info.BytesPerSector / 512), SysStart(device));
        }
    }
    EXPECT_EQ(ours.size(), pvs.size());

    // The 4096-byte-sector member counts in its own sectors, its metadata in 512-byte units.
    GroupView big4k = QueryGroup("t4k");
    ASSERT_EQ(big4k.Pvs.size(), 1u);
    EXPECT_EQ(+big4k.Pvs[0].BytesPerSector, 4096);

    // The member without metadata was adopted by its group and stays present.
    GroupView mda = QueryGroup("tmda");
    ASSERT_EQ(mda.Pvs.size(), 2u);
    for (const _PV_INFO& pv : mda.Pvs)
        EXPECT_EQ(+pv.Existing, 1) << Text16(pv.ID.Chars, 39);

    // The group that lost a member: its spanning volume is not usable, the other one is.
    GroupView miss = QueryGroup("tmiss");
    ASSERT_EQ(miss.Lvs.size(), 2u);
    for (const _LV_INFO_VOLUME& lv : miss.Lvs) {
        std::string name = Text16(lv.Name.Chars, 124);
        EXPECT_EQ(lv.HealthyStatus & 1, name == "near" ? 1u : 0u) << name;
    }

    // The restored raid1 volume resolves with both legs.
    GroupView vgx = QueryGroup("vgx");
    auto r1 = std::find_if(vgx.Lvs.begin(), vgx.Lvs.end(),
                           [](const _LV_INFO_VOLUME& v) { return Text16(v.Name.Chars, 124) == "r1"; });
    ASSERT_NE(r1, vgx.Lvs.end());
    EXPECT_EQ(+vgx.Segments[r1 - vgx.Lvs.begin()][0].Type, SEG_RAID1);
    EXPECT_EQ(+r1->HealthyStatus, 1u);
}

// A member without metadata areas, found after or before the member that carries the group's
// metadata (the second or the first partition of its disk): it is the group's member, present, and
// its volumes read as lvs reports them (none partial).
TEST_F(LVMDiscoveryIntegration, MemberWithoutMetadataAreasReadsAsTheToolsDo)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    BackendStop stop;
    struct Case {
        std::string group, disk, bare, keeper;
    };
    std::vector<Case> cases(2);
    cases[0].group = "tbarelast";
    cases[1].group = "tbarefirst";
    for (Case& c : cases) {
        c.disk = box.NewLoop(64ull << 20);
        ASSERT_EQ(box.Run({"sfdisk", "-q", c.disk}, "label: dos\n2048,40960,8e\n43008,40960,8e\n").status, 0);
        box.AddPartitions(c.disk);
        const bool last = &c == &cases[0];
        c.bare = c.disk + (last ? "p2" : "p1");
        c.keeper = c.disk + (last ? "p1" : "p2");
        LVM_OK(box.Lvm({"pvcreate", "-y", c.keeper}));
        LVM_OK(box.Lvm({"pvcreate", "-y", "--pvmetadatacopies", "0", c.bare}));
        LVM_OK(box.Lvm({"vgcreate", c.group, c.keeper, c.bare}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-l", "2", "-n", "kept", c.group, c.keeper}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-l", "2", "-n", "bare", c.group, c.bare}));
        LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-l", "100%FREE", "-n", "both", c.group}));
    }
    std::vector<std::string> disks;
    for (const Case& c : cases)
        disks.push_back(c.disk);
    Start(disks);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        auto lvs = Lvm(box, {"lvs", "--reportformat", "json", "-o", "lv_name,lv_attr,seg_count", c.group});
        auto pvs =
            Lvm(box, {"pvs", "--reportformat", "json", "-o", "pv_uuid,pv_mda_count,pv_missing", c.keeper, c.bare});
        ASSERT_EQ(lvs.size(), 3u);
        ASSERT_EQ(pvs.size(), 2u);
        GroupView view = QueryGroup(c.group);
        ASSERT_EQ(view.Answer, 0u);
        ASSERT_EQ(view.Pvs.size(), 2u);
        for (const Record& pv : pvs) {
            auto it = std::find_if(view.Pvs.begin(), view.Pvs.end(),
                                   [&](const _PV_INFO& info) { return Text16(info.ID.Chars, 39) == pv.at("pv_uuid"); });
            ASSERT_NE(it, view.Pvs.end()) << pv.at("pv_uuid");
            EXPECT_EQ(+it->Existing, pv.at("pv_missing").empty() ? 1 : 0) << pv.at("pv_mda_count");
        }
        ASSERT_EQ(view.Lvs.size(), lvs.size());
        for (const Record& lv : lvs) {
            SCOPED_TRACE(lv.at("lv_name"));
            auto it = std::find_if(view.Lvs.begin(), view.Lvs.end(), [&](const _LV_INFO_VOLUME& v) {
                return Text16(v.Name.Chars, 124) == lv.at("lv_name");
            });
            ASSERT_NE(it, view.Lvs.end());
            // The attribute's ninth letter is 'p' for a volume with an extent on a missing member.
            const bool partial = lv.at("lv_attr").size() > 8 && lv.at("lv_attr")[8] == 'p';
            EXPECT_EQ(it->HealthyStatus, partial ? 0u : 1u);
            EXPECT_EQ(+it->SegmentCount, Number(lv, "seg_count"));
            for (const _LV_INFO_SEGMENT& segment : view.Segments[it - view.Lvs.begin()])
                EXPECT_EQ(+segment.Accessable, partial ? 0 : 1);
        }
    }
}

// A member that leaves: the raid volumes with a leg on it are degraded, still usable; the plain
// image volume on it fails; what lives elsewhere is untouched. The others' nodes stay.
TEST_F(LVMDiscoveryIntegration, DepartingMemberDegradesRaidAndFailsItsImages)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    BackendStop stop;
    std::vector<std::string> raid = {box.NewLoop(64ull << 20), box.NewLoop(64ull << 20), box.NewLoop(64ull << 20)};
    ASSERT_NO_FATAL_FAILURE(RestoreAllTypes(box, raid));
    Start(raid);
    GroupView before = QueryGroup("vgx");
    ASSERT_EQ(before.Answer, 0u);
    auto health = [](const GroupView& view, const std::string& name) {
        for (const _LV_INFO_VOLUME& lv : view.Lvs)
            if (Text16(lv.Name.Chars, 124) == name)
                return lv.HealthyStatus;
        return 0xFFFFFFFFu;
    };
    for (const char* name : {"r1", "r5", "r1_rimage_1", "plain"})
        EXPECT_EQ(health(before, name), 1u) << name;

    // pv1 is the second device of the group.
    const _DISK_INFO* disk = Disk(raid[1]);
    ASSERT_NE(disk, nullptr);
    CLVMManagerRAW* manager = GetLVMManagerInstance();
    IBlockDevice* device = nullptr;
    ASSERT_EQ(manager->QueryDeviceInstance(disk->Index, &device), 1);
    EXPECT_EQ(manager->DetachDevice(device, 0), 0u);
    EXPECT_EQ(manager->DetachDevice(device, 0), 2u);
    device->Release();

    GroupView after = QueryGroup("vgx");
    ASSERT_EQ(after.Answer, 0u);
    EXPECT_EQ(health(after, "r1"), 0x21u);
    EXPECT_EQ(health(after, "r5"), 0x21u);
    EXPECT_EQ(health(after, "r1_rimage_1") & 1, 0u);
    EXPECT_EQ(health(after, "plain"), 1u);
    int present = 0;
    for (const _PV_INFO& pv : after.Pvs)
        present += pv.Existing;
    EXPECT_EQ(present, 2);
}

}  // namespace
