// Whether a member reaches past its partition record by what the group's metadata says of it:
// its device size, and where its data area starts and ends.
#include <gtest/gtest.h>

#include "LVM/LVMConfiguration.h"
#include "LVM/LVMPhysicalVolume.h"

using namespace LVM_META;

namespace {

TEST(LVMPhysicalVolume, AMemberPastItsRecordByItsMetadata)
{
    // Records of 32 MiB (65536 units of 512 bytes); extents of 4 MiB (8192 units).
    struct Case {
        const char* name;
        UINT32 bytesPerSector;
        UINT64 start, sectors;
        UINT64 deviceUnits, peStart, extents;
        bool past;
    };
    const UINT64 kHuge = ~0ull / 8192 + 1;
    const Case cases[] = {
        {"device size and data area within", 512, 2048, 65536, 65536, 2048, 7, false},
        {"the same on 4096-byte sectors", 4096, 256, 8192, 65536, 2048, 7, false},
        {"device size one unit past", 512, 2048, 65536, 65537, 2048, 7, true},
        {"device size one unit past, 4096-byte sectors", 4096, 256, 8192, 65537, 2048, 7, true},
        {"data area one extent past", 512, 2048, 65536, 65536, 2048, 8, true},
        {"data area starting past the record", 512, 2048, 65536, 65536, 65537, 0, true},
        {"extents whose size does not fit 64 bits", 512, 2048, 65536, 65536, 2048, kHuge, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _LVM_CONFIGURATION configuration;
        configuration.VolumeGroup.SectorsPerExtent = 8192;
        _LVM_PHYSICAL_VOLUME volume;
        volume.Partition.StartSector = c.start;
        volume.Partition.LastSector = c.start + c.sectors - 1;
        volume.Partition.BytesPerSector = c.bytesPerSector;
        volume.Configuration = &configuration;
        volume.SectorCountInDesc = c.deviceUnits;
        volume.StartPESector = c.peStart;
        volume.ExtentsInDataSection = c.extents;
        EXPECT_EQ(volume.ExceedsPartition(), c.past);
    }
}

}  // namespace
