// A disk's start saved and written back past the page cache, as after a restore of the disk's
// first MiB from an image; and what lvm2 reports of a volume, to tell that nothing touched it.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LvmSandbox.h"

namespace LvmServicesTest {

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

// dsA on a new disk whose label has two metadata areas (the second at the disk's end), with the
// volumes of 2 extents each: the disk's path, empty when a tool failed (its words go to the test log).
inline std::string TwoAreaGroup(LvmSandbox& box, std::initializer_list<const char*> volumes)
{
    const std::string disk = box.NewLoop(32ull << 20);
    std::vector<std::vector<std::string>> calls = {{"pvcreate", "-y", "--pvmetadatacopies", "2", disk},
                                                   {"vgcreate", "-s", "4m", "dsA", disk}};
    for (const char* name : volumes)
        calls.push_back({"lvcreate", "-an", "-Zn", "-y", "-l2", "-n", name, "dsA"});
    for (const std::vector<std::string>& call : calls) {
        const LvmSandbox::Result result = box.Lvm(call);
        if (result.status != 0) {
            ADD_FAILURE() << call.front() << ": " << result.err << result.out;
            return std::string();
        }
    }
    return disk;
}

}  // namespace LvmServicesTest
