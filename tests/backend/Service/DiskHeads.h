// A disk's start saved and written back past the page cache, as after a restore of the disk's
// first MiB from an image; a group's metadata text read, and written in place as lvm2 would; what
// lvm2 reports of a volume, to tell that nothing touched it; and the groups the tests of older and
// newer copies start from.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../HostFS/HostTempTree.h"
#include "../LVM/LvmTestUtil.h"
#include "DiskDevice.h"
#include "LVM/LVMMetaData.h"
#include "LvmSandbox.h"

namespace LvmServicesTest {

// The metadata text of a group, read from one of its members.
inline std::string MetadataText(const std::string& device)
{
    std::string text;
    EXPECT_TRUE(LvmTest::ReadMetadataText(device, text)) << device;
    return text;
}

// Writes a text as the new metadata of a physical volume, as lvm2 would.
inline void WriteMetadataText(const std::string& device, const std::string& text)
{
    ASSERT_TRUE(LvmTest::WriteMetadataText(device, text)) << device;
}

// The device's first MiB, read past the cache into an image.
inline bool SaveHead(const std::string& device, const std::string& image)
{
    return LvmSandbox::RunTool({"dd", "if=" + device, "of=" + image, "bs=1M", "count=1", "iflag=direct"}).status == 0;
}

// The image written back over the device's first MiB; the device's buffers are flushed after it.
inline bool WriteHeadBack(const std::string& image, const std::string& device)
{
    return LvmSandbox::RunTool(
               {"dd", "if=" + image, "of=" + device, "bs=1M", "count=1", "oflag=direct", "conv=notrunc"})
                   .status == 0 &&
           LvmSandbox::RunTool({"blockdev", "--flushbufs", device}).status == 0;
}

// What lvm2 reports of the volume (id, size, extents); empty when it has none.
inline std::string LvmVolume(LvmSandbox& box, const std::string& path)
{
    LvmSandbox::Result result =
        box.Lvm({"lvs", "--noheadings", "--units", "b", "-o", "lv_uuid,lv_size,seg_pe_ranges", path});
    return result.status == 0 ? result.out : std::string();
}

// Runs each lvm2 call in turn; false at the first that fails (its words go to the test log).
inline bool AllLvmOk(LvmSandbox& box, const std::vector<std::vector<std::string>>& calls)
{
    for (const std::vector<std::string>& call : calls) {
        const LvmSandbox::Result result = box.Lvm(call);
        if (result.status != 0) {
            ADD_FAILURE() << call.front() << ": " << result.err << result.out;
            return false;
        }
    }
    return true;
}

// dsA on a new disk a with X (4 extents) and K (1), and beside it a new disk d whose table (dos or
// gpt) holds one blank partition from sector 2048, known to the kernel as d's partition 1.
struct GroupBesideAPartition {
    std::string A, D, Part;  // all empty when a tool failed
};
inline GroupBesideAPartition MakeGroupBesideAPartition(LvmSandbox& box, const std::string& table)
{
    GroupBesideAPartition disks{box.NewLoop(32ull << 20), box.NewLoop(64ull << 20), ""};
    const LvmSandbox::Result made =
        box.Run({"sfdisk", "-q", "--no-reread", "--no-tell-kernel", disks.D}, "label: " + table + "\n2048,,\n");
    if (made.status != 0) {
        ADD_FAILURE() << "sfdisk: " << made.err << made.out;
        return {};
    }
    box.AddPartitions(disks.D);
    disks.Part = disks.D + "p1";
    if (!AllLvmOk(box, {{"pvcreate", "-y", disks.A},
                        {"vgcreate", "-s", "4m", "dsA", disks.A},
                        {"lvcreate", "-an", "-Zn", "-y", "-l4", "-n", "X", "dsA"},
                        {"lvcreate", "-an", "-Zn", "-y", "-l1", "-n", "K", "dsA"}}))
        return {};
    return disks;
}

// Outside, the partition joins dsA and X grows onto it to 8 extents, lvm2 writing through the
// partition's own device; then a's first MiB goes back to imageOfA, with only a's buffers flushed.
inline bool GrowXOntoThePartition(LvmSandbox& box, const GroupBesideAPartition& disks, const std::string& imageOfA)
{
    return AllLvmOk(box, {{"pvcreate", "-y", disks.Part},
                          {"vgextend", "-y", "dsA", disks.Part},
                          {"lvextend", "-l8", "dsA/X", disks.Part}}) &&
           WriteHeadBack(imageOfA, disks.A);
}

// dsA on a new disk whose label has two metadata areas (the second at the disk's end), with the
// volumes of 2 extents each: the disk's path, empty when a tool failed (its words go to the test log).
inline std::string TwoAreaGroup(LvmSandbox& box, std::initializer_list<const char*> volumes)
{
    const std::string disk = box.NewLoop(32ull << 20);
    std::vector<std::vector<std::string>> calls = {{"pvcreate", "-y", "--pvmetadatacopies", "2", disk},
                                                   {"vgcreate", "-s", "4m", "dsA", disk}};
    for (const char* name : volumes)
        calls.push_back({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", name, "dsA"});
    return AllLvmOk(box, calls) ? disk : std::string();
}

}  // namespace LvmServicesTest
