// md superblocks read through a block device over the input image, over the whole image and over
// a region inside it, as the md RAID manager reads disks and partitions. The checksums of 1.x
// superblocks at 0 and 4096 can be put right first (chosen by the control byte), so that mutated
// fields reach the checks behind the checksum.
// Input: [control: sector size, fix at 0, fix at 4096, region start] then the image.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "ByteOrder.h"
#include "RAIDManager.h"

using namespace ByteOrder;

namespace {

// Recomputes a 1.x checksum in place where the image holds the range it covers.
void FixChecksum(std::vector<UINT8>& image, size_t at)
{
    if (at + 256 > image.size())
        return;
    UINT8* sb = &image[at];
    UINT64 covered = 256 + 2ull * LE32(sb + 220);
    if (covered > image.size() - at)
        return;
    PutLE32(sb + 216, 0);
    UINT64 sum = 0;
    size_t offset = 0;
    for (; offset + 4 <= covered; offset += 4)
        sum += LE32(sb + offset);
    if (covered - offset == 2)
        sum += LE16(sb + offset);
    PutLE32(sb + 216, static_cast<UINT32>((sum & 0xFFFFFFFF) + (sum >> 32)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    const uint8_t control = input.Byte();
    const UINT32 sectorSize = (control & 1) ? 4096 : 512;
    std::vector<UINT8> image(input.Data(), input.Data() + input.Size());
    if (control & 2)
        FixChecksum(image, 0);
    if (control & 4)
        FixChecksum(image, 4096);
    if (image.empty())
        return 0;
    OrbkTest::CMemoryDisk* device = Fuzz::NewMemoryDevice(image.data(), image.size(), sectorSize);
    const UINT64 sectors = device->Sectors();
    std::vector<UINT8> superBlock;
    int version = -1;
    UINT64 sector = 0;
    RAIDSuperBlock::Find(device, 0, sectors - 1, sectorSize, superBlock, version, sector);
    // A region that starts inside the image and may claim more than it holds.
    const UINT64 first = (control >> 3) % sectors;
    RAIDSuperBlock::Find(device, first, first + sectors, sectorSize, superBlock, version, sector);
    device->Release();
    return 0;
}
