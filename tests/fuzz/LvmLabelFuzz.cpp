// The LVM label, physical-volume header, metadata-area headers and metadata text of a volume,
// read through a block device over the input image. Checksums can be put right before the read
// (chosen by the control byte), so that mutated headers reach the code behind the checks.
// Input: [control: fix label, fix area headers, fix texts, sector size][start sector] then the image.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzLvmModel.h"
#include "FuzzSupport.h"
#include "LVM/LVMMetaData.h"
#include "LVM/LVMOnDisk.h"
#include "LVM/LVMUUID.h"

using namespace LVM_META;

namespace {

// The bytes of the image at [offset, offset + length), or false when they are not all there.
bool Within(const std::vector<UINT8>& image, UINT64 offset, UINT64 length)
{
    return offset <= image.size() && length <= image.size() - offset;
}

void FixChecksums(std::vector<UINT8>& image, UINT64 volume, bool label, bool headers, bool texts)
{
    if (label) {
        for (UINT64 i = 0; i < kLabelScanSectors; ++i) {
            UINT64 at = volume + i * kLabelSectorSize;
            if (Within(image, at, kLabelSectorSize) && std::memcmp(&image[at], "LABELONE", 8) == 0)
                WriteLE32(&image[at + 16], LvmChecksum(&image[at + 20], kLabelSectorSize - 20));
        }
    }
    if (!Within(image, volume, kLabelScanBytes))
        return;
    _LABEL_INFO info;
    if (ParseLabel(&image[volume], kLabelScanBytes, info) != 0)
        return;
    for (const _DATA_PAIR_Q& area : info.MetadataAreas) {
        if (area.Offset > ~0ull - volume)
            continue;
        UINT64 at = volume + area.Offset;
        if (!Within(image, at, kMetadataHeaderSize))
            continue;
        UINT8* header = &image[at];
        if (texts) {
            _METADATA_HEADER fields;
            fields.TextOffset = ReadLE64(header + 40);
            fields.TextSize = ReadLE64(header + 48);
            _TEXT_PIECES pieces;
            if (fields.TextSize && PlanTextPieces(fields, area.Size, pieces) == 0 &&
                Within(image, at, pieces.FirstOffset) && Within(image, at + pieces.FirstOffset, pieces.FirstSize) &&
                Within(image, at + pieces.SecondOffset, pieces.SecondSize)) {
                std::vector<UINT8> text(&image[at + pieces.FirstOffset],
                                        &image[at + pieces.FirstOffset] + pieces.FirstSize);
                text.insert(text.end(), &image[at + pieces.SecondOffset],
                            &image[at + pieces.SecondOffset] + pieces.SecondSize);
                WriteLE32(header + 56, LvmChecksum(text.data(), text.size()));
            }
        }
        if (headers)
            WriteLE32(header, LvmChecksum(header + 4, kMetadataHeaderSize - 4));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    uint8_t control = input.Byte();
    static const INT32 kSectorSizes[4] = {512, 4096, 1024, 1000};
    INT32 sectorSize = kSectorSizes[(control >> 3) & 3];
    UINT64 start = input.Byte() % 4;
    UINT32 deviceSector = sectorSize == 1000 ? 512 : static_cast<UINT32>(sectorSize);

    std::vector<UINT8> image(input.Data(), input.Data() + input.Size());
    FixChecksums(image, start * deviceSector, control & 1, control & 2, control & 4);

    OrbkTest::CMemoryDisk* device = Fuzz::NewMemoryDevice(image.data(), image.size(), deviceSector);
    CLVMMetaData reader(device, start);
    device->Release();  // the reader holds the only reference now

    if (reader.Initialize(sectorSize) != 0)
        return 0;
    CLVMUUID id;
    reader.GetVolumeID(id);
    UINT64 offset = 0, length = 0;
    INT32 areas = reader.GetMetaDataAreaCount();
    for (INT32 i = -1; i <= areas; ++i) {
        reader.GetMetaDataAreaPosition(i, &offset, &length);
        reader.GetCurrentConfigPosition(i, &offset, &length);
    }
    reader.GetBootAreaPosition(&offset, &length);
    reader.GetVersion();
    reader.SetIgnoreMetaData(control >> 5 & 1);

    CString16 text;
    CInfNode* tree = nullptr;
    if (reader.GetConfigTree(text, &tree) == 0 && tree) {
        {
            Fuzz::LvmModel model(tree);
        }
        delete tree;
    }
    return 0;
}
