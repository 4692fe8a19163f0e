// The MBR and its extended boot-record chain, read through a block device over the input image
// as the MBR manager reads a disk it attaches, then checked and listed.
// Input: [control: sector size, claimed size][heads][sectors per track] then the image.
#include <cstdint>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "Partition/MBRTable.h"
#include "ServiceInterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    uint8_t control = input.Byte();
    UINT8 heads = input.Byte();
    UINT8 sectorsPerTrack = input.Byte();
    static const UINT32 kSectorSizes[4] = {512, 4096, 1024, 2048};
    UINT32 sectorSize = kSectorSizes[control & 3];

    OrbkTest::CMemoryDisk* device = Fuzz::NewMemoryDevice(input.Data(), input.Size(), sectorSize);
    // The disk may claim more sectors than can be read: a chain link past the image fails its read.
    UINT64 total = device->Sectors();
    if (control & 4)
        total += UINT64(1) << ((control >> 3) & 31);

    std::vector<UINT8> sector(sectorSize);
    if (device->ReadAbsolute(0, sector.data(), 1) == 0 && MBR::HasSignature(sector.data())) {
        CMBRTable table;
        if (ReadMBRChain(table, device, std::move(sector), sectorSize, total, heads, sectorsPerTrack) == 0) {
            _DISK_INFO info;
            table.CheckPartitions(total, &info);
            table.MarkSharedSectors();
            table.IsHealthy();
            std::vector<CPartTable*> tables;
            table.ListTables(tables);
            for (CPartTable* one : tables)
                for (int slot = 0; slot < 4; ++slot) {
                    const CMBREntry& entry = one->Entry(slot);
                    entry.AbsoluteLast();
                    MBR::ComputeCHS(entry.AbsoluteStart(), heads, sectorsPerTrack);
                }
            table.ShowLayout(CString16(u"/dev/fuzz"), 0);
        }
    }
    device->Release();
    return 0;
}
