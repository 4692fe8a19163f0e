#include "LVMOnDisk.h"

#include <cstring>

#include "BitService.h"
#include "Log.h"

namespace LVM_META {

namespace {

const char* const kSource = "MetaData";
const char kLabelMagic[8] = {'L', 'A', 'B', 'E', 'L', 'O', 'N', 'E'};

// Reads a list of {offset, size} entries ending with an entry whose offset is 0. Answers the
// position after the terminator, or 0 when the list does not end inside the sector.
size_t ReadAreaList(const UINT8* sector, size_t position, std::vector<_AREA_RANGE>& list, int assertLine)
{
    list.clear();
    for (;;) {
        if (position + 16 > kLabelSectorSize) {
            LogAssert(kSource, assertLine);
            return 0;
        }
        _AREA_RANGE range;
        range.Offset = ReadLE64(sector + position);
        range.Size = ReadLE64(sector + position + 8);
        position += 16;
        if (range.Offset == 0)
            return position;
        list.push_back(range);
    }
}

}  // namespace

UINT32 ReadLE32(const UINT8* p)
{
    return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) | (static_cast<UINT32>(p[2]) << 16) |
           (static_cast<UINT32>(p[3]) << 24);
}

UINT64 ReadLE64(const UINT8* p)
{
    return static_cast<UINT64>(ReadLE32(p)) | (static_cast<UINT64>(ReadLE32(p + 4)) << 32);
}

UINT32 LvmChecksum(const UINT8* data, size_t length)
{
    // CRC32 complements its answer and takes an int length; chain pieces for very long data.
    UINT32 state = kChecksumStart;
    const size_t kStep = 1u << 30;
    do {
        size_t piece = length < kStep ? length : kStep;
        state = ~CRC32(data, static_cast<int>(piece), state);
        data += piece;
        length -= piece;
    } while (length > 0);
    return state;
}

UINT32 ParseLabel(const UINT8* buffer, size_t length, _LABEL_INFO& info)
{
    info = _LABEL_INFO();
    if (buffer == nullptr || length < kLabelScanBytes)
        return 11;
    const UINT8* sector = nullptr;
    int index = -1;
    for (int i = 0; i < static_cast<int>(kLabelScanSectors); ++i) {
        const UINT8* candidate = buffer + static_cast<size_t>(i) * kLabelSectorSize;
        if (std::memcmp(candidate, kLabelMagic, sizeof(kLabelMagic)) != 0)
            continue;
        if (ReadLE32(candidate + 16) != LvmChecksum(candidate + 20, kLabelSectorSize - 20))
            continue;
        sector = candidate;
        index = i;
        break;
    }
    if (sector == nullptr)
        return 11;
    if (ReadLE64(sector + 8) != static_cast<UINT64>(index))
        return 11;
    UINT32 offset = ReadLE32(sector + 20);
    // The header follows the 32-byte label header and its fixed part (identifier, size) must fit.
    if (offset < 32 || static_cast<size_t>(offset) + 40 > kLabelSectorSize)
        return 11;
    info.LabelIndex = index;
    info.HeaderOffset = offset;
    std::memcpy(info.ID, sector + offset, 32);
    info.ID[32] = 0;
    info.DeviceSize = ReadLE64(sector + offset + 32);

    size_t position = ReadAreaList(sector, offset + 40, info.DataAreas, 99);
    if (position == 0)
        return 11;
    if (info.DataAreas.size() > 1)
        LogAssert(kSource, 98);
    position = ReadAreaList(sector, position, info.MetadataAreas, 108);
    if (position == 0)
        return 11;
    // The extension (version, flags, boot-area list) is optional: older labels end here.
    if (position + 8 <= kLabelSectorSize) {
        info.ExtensionVersion = ReadLE32(sector + position);
        info.ExtensionFlags = ReadLE32(sector + position + 4);
        if (info.ExtensionVersion != 0) {
            std::vector<_AREA_RANGE> boot;
            if (ReadAreaList(sector, position + 8, boot, 108) != 0)
                info.BootAreas = boot;
        }
    }
    return 0;
}

UINT32 ParseMetadataHeader(const UINT8* buffer, size_t length, _METADATA_HEADER& header)
{
    header = _METADATA_HEADER();
    if (buffer == nullptr || length < kMetadataHeaderSize)
        return 11;
    header.Checksum = ReadLE32(buffer);
    if (header.Checksum != LvmChecksum(buffer + 4, kMetadataHeaderSize - 4))
        return 11;
    header.Version = ReadLE32(buffer + 20);
    header.AreaStart = ReadLE64(buffer + 24);
    header.AreaSize = ReadLE64(buffer + 32);
    header.TextOffset = ReadLE64(buffer + 40);
    header.TextSize = ReadLE64(buffer + 48);
    header.TextChecksum = ReadLE32(buffer + 56);
    header.Flags = ReadLE32(buffer + 60);
    return 0;
}

UINT32 PlanTextPieces(const _METADATA_HEADER& header, UINT64 areaSize, _TEXT_PIECES& pieces)
{
    pieces = _TEXT_PIECES();
    if (header.TextSize == 0)
        return 0;
    if (areaSize <= kMetadataHeaderSize)
        return 11;
    UINT64 ring = areaSize - kMetadataHeaderSize;
    if (header.TextSize > ring || header.TextSize > kMaxMetadataText)
        return 11;
    if (header.TextOffset < kMetadataHeaderSize || header.TextOffset >= areaSize)
        return 11;
    UINT64 room = areaSize - header.TextOffset;
    pieces.FirstOffset = header.TextOffset;
    pieces.FirstSize = header.TextSize < room ? header.TextSize : room;
    pieces.SecondSize = header.TextSize - pieces.FirstSize;
    pieces.SecondOffset = pieces.SecondSize ? kMetadataHeaderSize : 0;
    // The wrapped part must not run into the text's own start (the ring holds it once).
    if (pieces.SecondSize != 0 && kMetadataHeaderSize + pieces.SecondSize > header.TextOffset)
        return 11;
    return 0;
}

}  // namespace LVM_META
