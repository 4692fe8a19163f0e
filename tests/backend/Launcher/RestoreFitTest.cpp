// A backup's record of a member against the bytes its device holds now.
#include <gtest/gtest.h>

#include "LVM/LVMPhysicalVolume.h"
#include "Launcher/RestoreFit.h"

using namespace LVM_META;

// A member fits only when the device's bytes reach both the recorded device size and the end of
// its extents, (PeStart + PeCount × extent) sectors of 512 bytes; for 7 extents at sector 2048
// that is 59392 sectors, 30408704 bytes, so one sector less is refused.
TEST(RestoreFit, TheLargerOfDeviceSizeAndDataEndMustFit)
{
    const UINT64 extent = 8192;  // 4 MiB in 512-byte units
    // DevSize and PeStart count 512-byte sectors and DeviceBytes counts bytes; in the last case
    // the extents alone come to more than 2^64 bytes, so a product that wraps must still be
    // refused.
    struct Case {
        const char* Name;
        UINT64 DevSize, PeStart, PeCount, DeviceBytes;
        bool Fits;
    } cases[] = {
        {"as made: 32 MiB with 7 extents on 32 MiB", 65536, 2048, 7, 32ull << 20, true},
        {"the same on 16 MiB", 65536, 2048, 7, 16ull << 20, false},
        {"extents that end exactly at the device's end", 0, 2048, 7, (2048 + 7 * extent) * 512, true},
        {"one sector short of the extents", 0, 2048, 7, (2048 + 7 * extent) * 512 - 512, false},
        {"a device size larger than the device, the extents inside", 65536, 2048, 1, (32ull << 20) - 512, false},
        {"extents past the recorded device size", 16384, 2048, 7, 16384 * 512, false},
        {"an extent count whose size wraps 64 bits", 0, 2048, ~0ull / 4096, ~0ull, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        _LVM_PHYSICAL_VOLUME member;
        member.IDText = u"AAAAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGGGG";
        member.Name = u"pv0";
        member.SectorCountInDesc = c.DevSize;
        member.StartPESector = c.PeStart;
        member.ExtentsInDataSection = c.PeCount;
        CString16 reason;
        // Each refusal answers 87 and has to come with a reason, while a fit leaves the reason
        // empty.
        EXPECT_EQ(RestoreFit::Fits(member, extent, c.DeviceBytes, CString16(u"/dev/loop9p1"), reason),
                  c.Fits ? 0u : 87u);
        EXPECT_EQ(reason.Empty(), c.Fits);
    }
}
