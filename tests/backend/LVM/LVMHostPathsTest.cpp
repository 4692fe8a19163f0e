// The kernel partition a record gets: exactly its start and size, or none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LVM/LVMHostPaths.h"

namespace {

using LVMHostPaths::ChoosePartition;
using LVMHostPaths::KernelPartition;

// Each case gives a record's start and size in its own sectors. The expected path is the one
// listed partition whose start and size, counted in 512-byte units, equal the record's; otherwise
// it is empty.
TEST(LVMHostPaths, APartitionIsChosenOnlyWhenItIsExactlyTheRecord)
{
    const std::vector<KernelPartition> listed = {
        {"/dev/loop0p1", 2048, 196608},  // 96 MiB
        {"/dev/loop0p2", 264192, 65536},
    };
    struct Case {
        const char* name;
        std::vector<KernelPartition> listed;
        UINT64 start;
        UINT64 sectors;
        UINT32 bytesPerSector;
        const char* chosen;
    };
    // With 24576 sectors, 24576 × 8 = 196608 is exactly loop0p1's size, so only an overflow check
    // keeps this case from choosing it.
    const UINT64 wrapsTo2048 = (1ull << 61) + 256;  // times 8 wraps to 2048 in 64 bits
    // For example, the 4096-byte case scales 33024 × 8 = 264192 and 8192 × 8 = 65536, loop0p2's
    // exact start and size; two partitions sharing a start give none.
    const Case cases[] = {
        {"the same start and size", listed, 264192, 65536, 512, "/dev/loop0p2"},
        {"a record smaller than the kernel's partition", listed, 2048, 65536, 512, ""},
        {"a record larger than the kernel's partition", listed, 264192, 65537, 512, ""},
        {"no partition at the start", listed, 4096, 65536, 512, ""},
        {"4096-byte sectors counted in 512-byte units", listed, 33024, 8192, 4096, "/dev/loop0p2"},
        {"a 4096-byte start that wraps onto another partition", listed, wrapsTo2048, 24576, 4096, ""},
        {"a size that wraps", listed, 256, (1ull << 61) + 24576, 4096, ""},
        {"a record of no sectors", listed, 2048, 0, 512, ""},
        {"two kernel partitions at one start",
         {{"/dev/loop0p1", 2048, 65536}, {"/dev/loop0p3", 2048, 65536}},
         2048,
         65536,
         512,
         ""},
        {"a sector size that is no multiple of 512", listed, 2048, 196608, 520, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChoosePartition(c.listed, c.start, c.sectors, c.bytesPerSector), c.chosen);
    }
}

}  // namespace
