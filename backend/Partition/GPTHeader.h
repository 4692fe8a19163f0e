// GPT headers and entry arrays: reading, bounds and CRC checks, and the detection of both headers.
#pragma once

#include <vector>

#include "ServiceInterface.h"
#include "StorageDevice.h"

namespace GPT {

constexpr UINT32 MIN_HEADER_SIZE = 92;
constexpr UINT32 MIN_ENTRY_SIZE = 128;
// Largest entry array accepted (8192 entries of 128 bytes): a header asking for more is rejected
// rather than read.
constexpr UINT64 MAX_ARRAY_BYTES = 1u << 20;

}  // namespace GPT

// One header sector as read, with its entry array once the header has been accepted.
class CGPTHeader {
public:
    // Validates the sector already in Sector and reads its entry array: 0, 11 for a rejected
    // header, or the error of the array's read.
    UINT32 Initialize(IBlockDevice* device, UINT32 sectorSize, UINT64 totalSectors);

    void Clear();

    UINT64 MyLBA() const;
    UINT64 AlternateLBA() const;

    std::vector<UINT8> Sector;
    std::vector<UINT8> Entries;

    // Fields of an accepted header.
    UINT32 HeaderSize = 0;
    UINT64 FirstUsableLBA = 0;
    UINT64 LastUsableLBA = 0;
    _GUID DiskGUID{};
    UINT64 PartitionEntryLBA = 0;
    UINT32 NumberOfPartitionEntries = 0;
    UINT32 SizeOfPartitionEntry = 0;
};

// One used entry of an accepted array, decoded.
struct GPTPartition {
    UINT32 Position;
    _GUID TypeGUID;
    _GUID UniqueGUID;
    UINT64 StartingLBA;
    UINT64 EndingLBA;
    UINT64 Attributes;
    CHAR16 Name[36];
};

// Both headers of one disk and the one whose array is used.
struct GPTDisk {
    GPTDisk() = default;
    // Accepted points into the object itself.
    GPTDisk(const GPTDisk&) = delete;
    GPTDisk& operator=(const GPTDisk&) = delete;

    int DiskIndex = -1;
    UINT32 BytesPerSector = 0;
    IBlockDevice* Device = nullptr;  // no reference of its own
    CGPTHeader Primary;
    CGPTHeader Backup;
    const CGPTHeader* Accepted = nullptr;

    // The used entries (nonzero unique GUID) in array order.
    std::vector<GPTPartition> UsedPartitions() const;
};

// Reads and checks the primary header at primarySector and the backup that it names. 0 with
// Accepted set (the backup's when both pass), 11 when both fail, or the error of a header read.
UINT32 DetectGPT(GPTDisk& disk, int diskIndex, IBlockDevice* device, UINT64 primarySector);
