/*
 * Parses and rebuilds the LVM2 label and metadata-area header inside raw byte buffers, using the
 * little-endian helpers and the lvm2 checksum. ParseLabel finds the checksummed label among the
 * first four 512-byte sectors and reads its data and metadata area lists through ReadAreaList.
 * ParseMetadataHeader checks a metadata-area header. PlanTextPieces and PlaceNewText then locate
 * the current text and a new text inside the area's ring, which starts past the header.
 * SealMetadataHeader, SealLabel and InsertMetadataArea write fields back and recompute the
 * checksums. InsertMetadataArea depends on the MetadataListOffset that ParseLabel recorded for the
 * same sector.
 */
#include "LVMOnDisk.h"

#include <cstring>

#include "BitService.h"
#include "ByteOrder.h"
#include "Log.h"

namespace LVM_META {

namespace {

const char* const kSource = "MetaData";
const char kLabelMagic[8] = {'L', 'A', 'B', 'E', 'L', 'O', 'N', 'E'};
const char kAreaMagic[16] = {' ', 'L', 'V', 'M', '2', ' ', 'x', '[', '5', 'A', '%', 'r', '0', 'N', '*', '>'};

// Reads a list of {offset, size} entries ending with an entry whose offset is 0. Answers the
// position after the terminator, or 0 when the list does not end inside the sector. With
// manyLine, every entry after the first logs that assertion.
size_t ReadAreaList(const UINT8* sector, size_t position, std::vector<_DATA_PAIR_Q>& list, int assertLine,
                    int manyLine = 0)
{
    list.clear();
    for (;;) {
        // Each entry is 16 bytes, so an entry starting at 504 would end at 520, past the 512-byte
        // sector; the list is refused instead of being read out of bounds.
        if (position + 16 > kLabelSectorSize) {
            LogAssert(kSource, assertLine);
            return 0;
        }
        _DATA_PAIR_Q range;
        range.Offset = ReadLE64(sector + position);
        range.Size = ReadLE64(sector + position + 8);
        position += 16;
        // The terminator is consumed but not stored. A successful return is therefore at least 16,
        // which keeps 0 free to signal failure.
        if (range.Offset == 0)
            return position;
        list.push_back(range);
        // This is logged at every append from the second on, but reading goes on; a list of three
        // data areas logs twice.
        if (manyLine != 0 && list.size() >= 2)
            LogAssert(kSource, manyLine);
    }
}

// Rounds value up to a multiple of unit, which must be nonzero. For example, value 1000 with unit
// 512 leaves rest 488 and answers 1024. On overflow it sets the flag (it never clears it) and
// answers all ones.
UINT64 RoundUp(UINT64 value, UINT64 unit, bool& overflow)
{
    UINT64 rest = value % unit;
    if (rest == 0)
        return value;
    // Compares against the remaining headroom instead of adding, so the check itself cannot wrap.
    if (value > ~0ull - (unit - rest)) {
        overflow = true;
        return ~0ull;
    }
    return value + (unit - rest);
}

}  // namespace

UINT32 ReadLE32(const UINT8* p) { return ByteOrder::LE32(p); }

UINT64 ReadLE64(const UINT8* p) { return ByteOrder::LE64(p); }

void WriteLE32(UINT8* p, UINT32 value) { ByteOrder::PutLE32(p, value); }

void WriteLE64(UINT8* p, UINT64 value) { ByteOrder::PutLE64(p, value); }

UINT32 LvmChecksum(const UINT8* data, size_t length)
{
    // CRC32 complements its answer and takes an int length; chain pieces for very long data.
    UINT32 state = kChecksumStart;
    // Pieces of at most 1 GiB keep each length within int's range. Because of the do-while, a zero
    // length still makes one call with an empty piece.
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
    // Resetting first means a failed parse leaves default fields (LabelIndex -1) instead of stale
    // ones.
    info = _LABEL_INFO();
    if (buffer == nullptr || length < kLabelScanBytes)
        return ORBK_ERR_BAD_FORMAT;
    const UINT8* sector = nullptr;
    int index = -1;
    // The first sector that has both the magic and a matching checksum wins; later sectors are not
    // examined.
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
        return ORBK_ERR_BAD_FORMAT;
    // Bytes 8 to 15 state the label's own sector number. A label found at sector 1 that states 0
    // is refused.
    if (ReadLE64(sector + 8) != static_cast<UINT64>(index))
        return ORBK_ERR_BAD_FORMAT;
    // For offset 32, the identifier spans bytes 32 to 63, the device size 64 to 71, and the
    // data-area list starts at 72.
    UINT32 offset = ReadLE32(sector + 20);
    // The header follows the 32-byte label header and its fixed part (identifier, size) must fit.
    if (offset < 32 || static_cast<size_t>(offset) + 40 > kLabelSectorSize)
        return ORBK_ERR_BAD_FORMAT;
    info.LabelIndex = index;
    info.HeaderOffset = offset;
    // The identifier is copied as stored, without a terminator, and is closed at ID[32].
    std::memcpy(info.ID, sector + offset, 32);
    info.ID[32] = 0;
    info.DeviceSize = ReadLE64(sector + offset + 32);

    size_t position = ReadAreaList(sector, offset + 40, info.DataAreas, 99, 98);
    if (position == 0)
        return ORBK_ERR_BAD_FORMAT;
    // The metadata list begins right after the data list's terminator; InsertMetadataArea later
    // writes its entry at exactly this spot.
    info.MetadataListOffset = static_cast<UINT32>(position);
    position = ReadAreaList(sector, position, info.MetadataAreas, 108);
    if (position == 0)
        return ORBK_ERR_BAD_FORMAT;
    // The extension (version, flags, boot-area list) is optional: older labels end here.
    if (position + 8 <= kLabelSectorSize) {
        info.ExtensionVersion = ReadLE32(sector + position);
        info.ExtensionFlags = ReadLE32(sector + position + 4);
        // A zero version means no boot-area list is read. A boot list that runs off the sector is
        // dropped without failing the parse.
        if (info.ExtensionVersion != 0) {
            std::vector<_DATA_PAIR_Q> boot;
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
        return ORBK_ERR_BAD_FORMAT;
    header.Checksum = ReadLE32(buffer);
    // The checksum over bytes 4 to 511 is the only test made; the remaining fields are taken as
    // stored.
    if (header.Checksum != LvmChecksum(buffer + 4, kMetadataHeaderSize - 4))
        return ORBK_ERR_BAD_FORMAT;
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
    // An empty text answers all-zero pieces and success before the area size is even checked.
    if (header.TextSize == 0)
        return 0;
    if (areaSize <= kMetadataHeaderSize)
        return ORBK_ERR_BAD_FORMAT;
    UINT64 ring = areaSize - kMetadataHeaderSize;
    if (header.TextSize > ring || header.TextSize > kMaxMetadataText)
        return ORBK_ERR_BAD_FORMAT;
    if (header.TextOffset < kMetadataHeaderSize || header.TextOffset >= areaSize)
        return ORBK_ERR_BAD_FORMAT;
    // Example: area 4096, TextOffset 3584, TextSize 1024. Room is 512, so the first piece is 512
    // bytes at 3584 and the second is 512 bytes at 512. Since 512+512 does not pass 3584, the wrap
    // is accepted.
    UINT64 room = areaSize - header.TextOffset;
    pieces.FirstOffset = header.TextOffset;
    pieces.FirstSize = header.TextSize < room ? header.TextSize : room;
    pieces.SecondSize = header.TextSize - pieces.FirstSize;
    pieces.SecondOffset = pieces.SecondSize ? kMetadataHeaderSize : 0;
    // The wrapped part must not run into the text's own start (the ring holds it once).
    if (pieces.SecondSize != 0 && kMetadataHeaderSize + pieces.SecondSize > header.TextOffset)
        return ORBK_ERR_BAD_FORMAT;
    return 0;
}

UINT32 PlaceNewText(const _METADATA_HEADER& header, UINT64 areaSize, UINT64 textBytes, UINT32 sectorSize,
                    UINT64& offset, bool& overlaps)
{
    offset = 0;
    overlaps = false;
    if (sectorSize == 0 || textBytes == 0)
        return ORBK_ERR_INVALID_PARAMETER;
    bool overflow = false;
    // need is the text rounded up to whole sectors. If that rounding overflows, the first
    // placement is rejected and the fallback fails on need.
    UINT64 need = RoundUp(textBytes, sectorSize, overflow);
    // Only whole sectors of the area are used.
    UINT64 usable = areaSize - areaSize % sectorSize;
    // A new header's own fields end at byte 64.
    UINT64 oldEnd = 64;
    // The end of the current text saturates at the maximum instead of wrapping. Example: a text at
    // 512 of 700 bytes ends at 1212, so with 512-byte sectors the new text starts at 1536.
    if (header.TextOffset != 0)
        oldEnd = header.TextOffset > ~0ull - header.TextSize ? ~0ull : header.TextOffset + header.TextSize;
    UINT64 position = RoundUp(oldEnd, sectorSize, overflow);
    if (overflow || position > usable || need > usable - position) {
        // Round to the start: the first sector boundary after the header's fixed fields.
        overflow = false;
        // This gives 512 for 512-byte sectors and 4096 for 4096-byte ones. With 16-byte sectors it
        // gives 32, which the clamp raises to the header size.
        position = RoundUp(17, sectorSize, overflow);
        if (position < kMetadataHeaderSize)
            position = kMetadataHeaderSize;
        if (overflow || position > usable || need > usable - position)
            return ORBK_ERR_INVALID_PARAMETER;
        // Only the wrapped placement can overlap. It still succeeds, and overlaps tells the caller
        // the new text would cover the current text's start.
        overlaps = header.TextOffset != 0 && position + need > header.TextOffset;
    }
    offset = position;
    return 0;
}

void SealMetadataHeader(UINT8* header, UINT64 areaOffset, UINT64 areaSize, UINT64 textOffset, UINT64 textSize,
                        UINT32 textChecksum)
{
    std::memcpy(header + 4, kAreaMagic, sizeof(kAreaMagic));
    WriteLE32(header + 20, 1);
    WriteLE64(header + 24, areaOffset);
    WriteLE64(header + 32, areaSize);
    WriteLE64(header + 40, textOffset);
    WriteLE64(header + 48, textSize);
    WriteLE32(header + 56, textChecksum);
    // The checksum is written last because it covers every field written above it.
    WriteLE32(header, LvmChecksum(header + 4, kMetadataHeaderSize - 4));
}

void SealLabel(UINT8* sector) { WriteLE32(sector + 16, LvmChecksum(sector + 20, kLabelSectorSize - 20)); }

UINT32 InsertMetadataArea(UINT8* sector, const _LABEL_INFO& info, const _DATA_PAIR_Q& area)
{
    size_t at = info.MetadataListOffset;
    // Only an empty list is extended. The entry and the moved 16-byte terminator need 32 bytes at
    // the list offset, and a zero offset would read as a terminator.
    if (!info.MetadataAreas.empty() || at < 40 || at + 32 > kLabelSectorSize || area.Offset == 0)
        return ORBK_ERR_INVALID_PARAMETER;
    // What follows the list moves 16 bytes on; the sector's last 16 bytes must be free for it.
    for (size_t i = kLabelSectorSize - 16; i < kLabelSectorSize; ++i) {
        if (sector[i] != 0)
            return ORBK_ERR_INVALID_PARAMETER;
    }
    // Bytes at through 495 move to at+16 through 511, carrying the terminator and any extension
    // intact into the 16 bytes just found to be zero.
    std::memmove(sector + at + 16, sector + at, kLabelSectorSize - 16 - at);
    WriteLE64(sector + at, area.Offset);
    WriteLE64(sector + at + 8, area.Size);
    // Resealed because the moved bytes and the new entry all lie within the checksummed range.
    SealLabel(sector);
    return 0;
}

}  // namespace LVM_META
