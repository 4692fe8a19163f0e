// lvm2 reads every metadata area of a volume and uses the newest copy that checks out, with reads
// that pass the page cache. The back end shows, and checks its tools against, what lvm2 reads: not
// an older first area, a damaged one or a free volume's empty first area, nor the sectors a whole
// disk's cache kept of a partition that lvm2 wrote through the partition's own device.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "LVM/LVMOnDisk.h"
#include "LVM/LVMVolumeGroup.h"
#include "DiskHeads.h"
#include "LvmSandbox.h"
#include "LvmServicesFixture.h"
#include "PageRequests.h"

using namespace LvmServicesTest;

namespace {

// What lvm2 reports of the volume's size in bytes; empty when it has none.
std::string LvmSize(LvmSandbox& box, const std::string& path)
{
    LvmSandbox::Result result = box.Lvm({"lvs", "--noheadings", "--nosuffix", "--units", "b", "-o", "lv_size", path});
    if (result.status != 0)
        return std::string();
    std::string size = result.out;
    size.erase(0, size.find_first_not_of(" "));
    return size.substr(0, size.find_first_of(" \n"));
}

}  // namespace

// dsA is on a, which has two metadata areas (the second at the disk's end). Outside, X grows from 2
// to 4 extents, and then a's first MiB is written back as it was at the load: the first area is
// older than the second. lvm2 reads the second; so does a back end started afterwards, which marks
// the group inconsistent and still runs its tools (lvm2 mends the old area as it writes).
TEST_F(LvmServicesIntegration, AnOlderFirstAreaIsPassedForTheNewestCopy)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = TwoAreaGroup(box, {"X", "K"});
    ASSERT_FALSE(a.empty());
    Start(box, {a});
    ASSERT_EQ(ShownBytes("dsA", "X"), 8 * MiB);
    const std::string image = box.Dir() + "/a-head.img";
    ASSERT_TRUE(SaveHead(a, image));
    LVM_OK(box.Lvm({"lvextend", "-l4", "dsA/X"}));
    ASSERT_TRUE(WriteHeadBack(image, a));
    ASSERT_EQ(LvmSize(box, "dsA/X"), std::to_string(16 * MiB));

    ASSERT_EQ(_0(), 1u);
    Start(box, {a});
    EXPECT_EQ(ShownBytes("dsA", "X"), 16 * MiB);
    EXPECT_EQ(Copy(Group("dsA").Info.HealthyStatus), LVM_META::VG_HEALTH_COPIES_DIFFER);
    _MODIFY_LV shrink = ResizeRequest("X", 4 * MiB, 16 * MiB);
    EXPECT_EQ(_109(Shown(shrink)), 0u) << Reason();
    EXPECT_EQ(LvmSize(box, "dsA/X"), std::to_string(4 * MiB));
    EXPECT_EQ(ShownBytes("dsA", "X"), 4 * MiB);
    // lvm2 wrote both areas: they agree again.
    EXPECT_EQ(Copy(Group("dsA").Info.HealthyStatus), 0u);
}

// lvm2 reads dsA from the second area when the first one's header is damaged (four bytes of its
// magic) or flagged ignored (as lvm2 flags areas it stops writing, the header sealed again): so
// does the back end, which shows the group and runs its tools.
TEST_F(LvmServicesIntegration, AFirstAreaLvmPassesOverLeavesTheGroupManaged)
{
    ORBK_REQUIRE_SANDBOX();
    // The first area's header starts 4 KiB in: its checksum, its magic, ..., its flags at 60.
    const size_t header = 4096;
    const struct {
        const char* name;
        std::function<void(std::vector<char>&)> change;
    } rows[] = {
        {"damaged", [](std::vector<char>& h) { std::memcpy(&h[header + 4], "XXXX", 4); }},
        {"ignored",
         [](std::vector<char>& h) {
             h[header + 60] |= 1;
             const UINT32 sum = LVM_META::LvmChecksum(reinterpret_cast<const UINT8*>(&h[header + 4]), 508);
             std::memcpy(&h[header], &sum, 4);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LvmSandbox box;
        const std::string a = TwoAreaGroup(box, {"X"});
        ASSERT_FALSE(a.empty());
        const std::string image = box.Dir() + "/a-head.img";
        ASSERT_TRUE(SaveHead(a, image));
        {
            std::fstream head(image, std::ios::in | std::ios::out | std::ios::binary);
            std::vector<char> bytes(header + 512);
            ASSERT_TRUE(head.read(bytes.data(), static_cast<std::streamsize>(bytes.size())));
            row.change(bytes);
            head.seekp(0);
            head.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        ASSERT_TRUE(WriteHeadBack(image, a));
        ASSERT_EQ(LvmSize(box, "dsA/X"), std::to_string(8 * MiB)) << "lvm2 reads the second area";

        Start(box, {a});
        const std::string groupId = ShownGroupId("dsA");
        ASSERT_FALSE(groupId.empty());
        EXPECT_EQ(ShownBytes("dsA", "X"), 8 * MiB);
        EXPECT_EQ(TagGroup(groupId, "pagetag", ShownSeq("dsA")), 0u) << Reason();
        EXPECT_NE(box.Lvm({"vgs", "--noheadings", "-o", "vg_tags", "dsA"}).out.find("pagetag"), std::string::npos);
        _CREATE_LV create = CreateRequest("dsA", "new");
        _LVM_ID made;
        EXPECT_EQ(_106(Shown(create), &made), 0u) << Reason();
        EXPECT_EQ(LvmSize(box, "dsA/new"), std::to_string(4 * MiB));
        EXPECT_EQ(_0(), 1u);
    }
}

// dsA is on a, with X (4 extents) and K; d holds a table with one blank partition, which in one row
// d's cache holds as a load reads it. Outside, the partition joins dsA and X grows onto it, lvm2
// writing through the partition's own device; then a's first MiB is written back from the load's
// image, with only a's buffers flushed. lvm2 reads X at 32 MiB; the page's shrink is refused, as
// the disks are read past d's cache.
TEST_F(LvmServicesIntegration, APartitionsNewerCopyIsReadPastTheWholeDisksCache)
{
    ORBK_REQUIRE_SANDBOX();
    for (const char* label : {"dos", "gpt"})
        for (const bool cached : {true, false}) {
            SCOPED_TRACE(std::string(label) + (cached ? ", the partition's start in d's cache" : ""));
            LvmSandbox box;
            const GroupBesideAPartition disks = MakeGroupBesideAPartition(box, label);
            ASSERT_FALSE(disks.A.empty());
            Start(box, {disks.A, disks.D});
            ASSERT_EQ(ShownBytes("dsA", "X"), 16 * MiB);
            const std::string image = box.Dir() + "/a-head.img";
            ASSERT_TRUE(SaveHead(disks.A, image));
            // The partition's first MiB read through the whole disk.
            if (cached) {
                ASSERT_EQ(
                    LvmSandbox::RunTool({"dd", "if=" + disks.D, "of=/dev/null", "bs=1M", "skip=1", "count=1"}).status,
                    0);
            }
            _MODIFY_LV shrink = ResizeRequest("X", 8 * MiB, 16 * MiB);
            Shown(shrink);

            ASSERT_TRUE(GrowXOntoThePartition(box, disks, image));
            const std::string x = LvmVolume(box, "dsA/X");
            ASSERT_NE(x.find(std::to_string(32 * MiB)), std::string::npos) << x;

            ExpectRefusedAsStale([&] { return _109(&shrink); },
                                 {"Logical volume dsA/X changed", "changed since the page read it"});
            EXPECT_EQ(LvmVolume(box, "dsA/X"), x);
            EXPECT_EQ(_0(), 1u);
        }
}

// b is a free volume with two metadata areas at the load. Outside, dsA takes b and X grows onto it;
// then the first MiB of a and of b is written back from the load's images. b's first area holds no
// group again, its second holds dsA's newest copy, which lvm2 reads: b is no longer free, and the
// page's resize of b and shrink of X are refused.
TEST_F(LvmServicesIntegration, AFreeVolumesSecondAreaHoldsTheGroupTakenOutside)
{
    ORBK_REQUIRE_SANDBOX();
    LvmSandbox box;
    const std::string a = box.NewLoop(32 * MiB);
    const std::string b = box.NewLoop(32 * MiB);
    LVM_OK(box.Lvm({"pvcreate", "-y", a}));
    LVM_OK(box.Lvm({"pvcreate", "-y", "--pvmetadatacopies", "2", b}));
    LVM_OK(box.Lvm({"vgcreate", "-s", "4m", "dsA", a}));
    LVM_OK(box.Lvm({"lvcreate", "-an", "-Zn", "-y", "-l4", "-n", "X", "dsA"}));
    Start(box, {a, b});
    ASSERT_EQ(ShownBytes("dsA", "X"), 16 * MiB);
    const std::string imageA = box.Dir() + "/a-head.img", imageB = box.Dir() + "/b-head.img";
    ASSERT_TRUE(SaveHead(a, imageA));
    ASSERT_TRUE(SaveHead(b, imageB));
    _MODIFY_LV shrink = ResizeRequest("X", 8 * MiB, 16 * MiB);
    Shown(shrink);
    _MODIFY_PV resize;
    resize.HostDiskIndex = DiskIndex(b);
    resize.Mask = MODIFY_PV_RESIZE;
    resize.NewVolumeBytes = 24 * MiB;
    Shown(resize);

    LVM_OK(box.Lvm({"vgextend", "-y", "dsA", b}));
    LVM_OK(box.Lvm({"lvextend", "-l8", "dsA/X", b}));
    ASSERT_TRUE(WriteHeadBack(imageA, a));
    ASSERT_TRUE(WriteHeadBack(imageB, b));
    ASSERT_EQ(LvmSize(box, "dsA/X"), std::to_string(32 * MiB));

    _MODIFY_PV::_RETURN reply;
    ExpectRefusedBeforeAnyTool([&] { return _108(&resize, &reply); }, {"holds a volume group's metadata now"});
    ExpectRefusedAsStale([&] { return _109(&shrink); }, {"dsA"});
    EXPECT_EQ(LvmSize(box, "dsA/X"), std::to_string(32 * MiB));
}
