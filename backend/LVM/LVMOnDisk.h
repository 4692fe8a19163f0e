// The LVM2 on-disk records at the start of a physical volume, read from byte buffers: the label,
// the physical-volume header with its area lists, and the metadata-area header. Everything is
// bounded by the buffer it is read from.
//
// lvm2 places the label in one of the first four 512-byte sectors of the volume and checksums
// bytes 20 to 511 of that sector whatever the device's sector size; byte offsets on disk count
// from the first byte of the volume and need not fall on a device-sector boundary.
#pragma once

#include <cstddef>
#include <vector>

#include "ServiceInterface.h"
#include "Types.h"

namespace LVM_META {

constexpr UINT32 kLabelSectorSize = 512;
constexpr UINT32 kLabelScanSectors = 4;
constexpr UINT32 kLabelScanBytes = kLabelSectorSize * kLabelScanSectors;
constexpr UINT32 kMetadataHeaderSize = 512;
constexpr UINT32 kChecksumStart = 0xf597a6cf;
// The metadata area written into a volume whose label lists none starts here.
constexpr UINT64 kFirstAreaOffset = 4096;
// Texts larger than this are refused as malformed rather than allocated.
constexpr UINT64 kMaxMetadataText = 256ull << 20;

// Little-endian fields, read and written without casting into the buffer.
UINT32 ReadLE32(const UINT8* p);
UINT64 ReadLE64(const UINT8* p);
void WriteLE32(UINT8* p, UINT32 value);
void WriteLE64(UINT8* p, UINT64 value);

// lvm2's checksum: reflected CRC-32 started from 0xf597a6cf, without the final complement.
UINT32 LvmChecksum(const UINT8* data, size_t length);

struct _LABEL_INFO {
    int LabelIndex = -1;      // 512-byte sector of the label, 0 to 3
    UINT32 HeaderOffset = 0;  // physical-volume header within that sector
    char ID[33] = {};         // the 32 identifier characters as stored
    UINT64 DeviceSize = 0;    // bytes, as the header states
    std::vector<_DATA_PAIR_Q> DataAreas;
    std::vector<_DATA_PAIR_Q> MetadataAreas;
    UINT32 MetadataListOffset = 0;  // first entry of the metadata-area list within the sector
    UINT32 ExtensionVersion = 0;
    UINT32 ExtensionFlags = 0;
    std::vector<_DATA_PAIR_Q> BootAreas;
};

// Finds and checks the label in the first 2048 bytes of a volume. Answers 0 with info filled, or
// 11 when no sector qualifies, the label's sector number is not its place, or the header's lists
// do not end inside the label sector.
UINT32 ParseLabel(const UINT8* buffer, size_t length, _LABEL_INFO& info);

struct _METADATA_HEADER {
    UINT32 Checksum = 0;
    UINT32 Version = 0;
    UINT64 AreaStart = 0;
    UINT64 AreaSize = 0;
    UINT64 TextOffset = 0;  // from the start of the area
    UINT64 TextSize = 0;    // without a terminating 0
    UINT32 TextChecksum = 0;
    UINT32 Flags = 0;  // bit 0: the area is to be ignored
};

// Reads a 512-byte metadata-area header; 11 when its checksum (bytes 4 to 511) does not match.
UINT32 ParseMetadataHeader(const UINT8* buffer, size_t length, _METADATA_HEADER& header);

// Where the current text of an area lies: one piece, or two when it wraps round the end of the
// area and continues after the header. Offsets are from the start of the area.
struct _TEXT_PIECES {
    UINT64 FirstOffset = 0;
    UINT64 FirstSize = 0;
    UINT64 SecondOffset = 0;
    UINT64 SecondSize = 0;
};

// Checks a text location against its area (of areaSize bytes): the text starts after the header,
// is no larger than the area's ring, and wraps only back into the ring. 0, or 11.
UINT32 PlanTextPieces(const _METADATA_HEADER& header, UINT64 areaSize, _TEXT_PIECES& pieces);

// Where a new text of textBytes bytes (its terminating 0 included) goes in an area whose current
// text location is given by header (zeroes for an area without text): at the first sector
// boundary after the current text, or, when it does not fit before the area's end there, at the
// first boundary after the header's start. Answers 0 with the offset from the area's start, or 87
// when the text does not fit the area at all; overlaps is set when the text would reach the
// current text's start.
UINT32 PlaceNewText(const _METADATA_HEADER& header, UINT64 areaSize, UINT64 textBytes, UINT32 sectorSize,
                    UINT64& offset, bool& overlaps);

// Fills the fixed fields of a 512-byte metadata-area header (magic, version 1, the area's place
// and size, the text's location and checksum) and seals it with its own checksum. The flags and
// the rest of the header are left as they are.
void SealMetadataHeader(UINT8* header, UINT64 areaOffset, UINT64 areaSize, UINT64 textOffset, UINT64 textSize,
                        UINT32 textChecksum);

// Stores the checksum of a 512-byte label sector (bytes 20 to 511) at byte 16.
void SealLabel(UINT8* sector);

// Adds an entry to the (empty) metadata-area list of a parsed label sector, moving what follows
// the list 16 bytes on, and seals the label. 0, or 87 when the sector has no room for it.
UINT32 InsertMetadataArea(UINT8* sector, const _LABEL_INFO& info, const _DATA_PAIR_Q& area);

}  // namespace LVM_META
