// GPT headers and entry arrays, read through a block device over the input image as the GPT
// manager reads a disk behind a protective MBR entry, then with the MBR chain beside them. CRCs can
// be put right before the read (chosen by the control byte), so that mutated headers reach the
// checks behind them.
// Input: [control: sector size, fix header CRCs, fix array CRCs, primary header sector] then the image.
#include <cstdint>
#include <cstring>
#include <vector>

#include "BitService.h"
#include "FuzzSupport.h"
#include "Partition/GPTHeader.h"
#include "Partition/TablesNow.h"
#include "ByteOrder.h"

using namespace ByteOrder;

namespace {

bool Within(const std::vector<UINT8>& image, UINT64 offset, UINT64 length)
{
    return offset <= image.size() && length <= image.size() - offset;
}

// Puts right the CRCs of the header at lba (as far as the image holds what they cover); answers
// the header's alternate LBA, or 0 without a header there.
UINT64 FixHeader(std::vector<UINT8>& image, UINT32 sectorSize, UINT64 lba, bool header, bool array)
{
    if (lba > image.size() / sectorSize || !Within(image, lba * sectorSize, sectorSize))
        return 0;
    UINT8* s = &image[lba * sectorSize];
    if (std::memcmp(s, "EFI PART", 8) != 0)
        return 0;
    if (array) {
        UINT64 entryLba = LE64(s + 72);
        UINT64 bytes = static_cast<UINT64>(LE32(s + 80)) * LE32(s + 84);
        if (bytes <= GPT::MAX_ARRAY_BYTES && entryLba <= image.size() / sectorSize &&
            Within(image, entryLba * sectorSize, bytes))
            PutLE32(s + 88, CRC32(&image[entryLba * sectorSize], static_cast<int>(bytes), 0xFFFFFFFFu));
    }
    UINT32 headerSize = LE32(s + 12);
    if (header && headerSize >= GPT::MIN_HEADER_SIZE && headerSize <= sectorSize) {
        PutLE32(s + 16, 0);
        PutLE32(s + 16, CRC32(s, static_cast<int>(headerSize), 0xFFFFFFFFu));
    }
    return LE64(s + 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    uint8_t control = input.Byte();
    static const UINT32 kSectorSizes[4] = {512, 4096, 1024, 2048};
    UINT32 sectorSize = kSectorSizes[control & 3];
    UINT64 primary = 1 + ((control >> 4) & 3);

    std::vector<UINT8> image(input.Data(), input.Data() + input.Size());
    UINT64 alternate = FixHeader(image, sectorSize, primary, control & 4, control & 8);
    if (alternate != primary)
        FixHeader(image, sectorSize, alternate, control & 4, control & 8);

    OrbkTest::CMemoryDisk* device = Fuzz::NewMemoryDevice(image.data(), image.size(), sectorSize);
    {
        GPTDisk disk;
        if (DetectGPT(disk, 0, device, primary) == 0) {
            disk.BuildEntries(device->Sectors() - 1);
            CheckGPTPartitions(disk.Used);
            disk.MarkTableSectors(nullptr);
            disk.Primary.MyLBA();
            disk.Backup.AlternateLBA();
        }
    }
    // The whole disk as the check before tools reads it: the MBR chain beside the GPT (a hybrid MBR).
    std::vector<TablesNow::Entry> entries;
    TablesNow::Read(device, entries);
    device->Release();
    return 0;
}
