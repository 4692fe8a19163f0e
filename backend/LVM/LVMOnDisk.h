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

#include "Types.h"

namespace LVM_META {

constexpr UINT32 kLabelSectorSize = 512;
constexpr UINT32 kLabelScanSectors = 4;
constexpr UINT32 kLabelScanBytes = kLabelSectorSize * kLabelScanSectors;
constexpr UINT32 kMetadataHeaderSize = 512;
constexpr UINT32 kChecksumStart = 0xf597a6cf;
// Texts larger than this are refused as malformed rather than allocated.
constexpr UINT64 kMaxMetadataText = 256ull << 20;

// A range of bytes on the volume.
#pragma pack(push, 1)
struct _AREA_RANGE {
    UINT64 Offset;
    UINT64 Size;
};
#pragma pack(pop)
static_assert(sizeof(_AREA_RANGE) == 16);

// Little-endian fields, read without casting into the buffer.
UINT32 ReadLE32(const UINT8* p);
UINT64 ReadLE64(const UINT8* p);

// lvm2's checksum: reflected CRC-32 started from 0xf597a6cf, without the final complement.
UINT32 LvmChecksum(const UINT8* data, size_t length);

struct _LABEL_INFO {
    int LabelIndex = -1;         // 512-byte sector of the label, 0 to 3
    UINT32 HeaderOffset = 0;     // physical-volume header within that sector
    char ID[33] = {};            // the 32 identifier characters as stored
    UINT64 DeviceSize = 0;       // bytes, as the header states
    std::vector<_AREA_RANGE> DataAreas;
    std::vector<_AREA_RANGE> MetadataAreas;
    UINT32 ExtensionVersion = 0;
    UINT32 ExtensionFlags = 0;
    std::vector<_AREA_RANGE> BootAreas;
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
    UINT64 TextOffset = 0;    // from the start of the area
    UINT64 TextSize = 0;      // without a terminating 0
    UINT32 TextChecksum = 0;
    UINT32 Flags = 0;         // bit 0: the area is to be ignored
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

}  // namespace LVM_META
