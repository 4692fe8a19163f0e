// GPT headers and entry arrays: reading, bounds and CRC checks, and the detection of both headers.
#pragma once

#include <memory>
#include <vector>

#include "ServiceInterface.h"
#include "StorageDevice.h"

class CMBRTable;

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

namespace GPT {

// Entry status bits: only "unused" decides anything (an unused entry is not registered); the
// others record what the checks found.
enum : UINT32 {
    ENTRY_UNUSED = 0x01,        // UniquePartitionGUID all zero
    ENTRY_OUT_OF_RANGE = 0x02,  // outside [FirstUsableLBA, LastUsableLBA]
    ENTRY_INVERTED = 0x04,      // ends before it starts
    ENTRY_OVERLAPPED = 0x08,    // shares sectors with another used entry
    ENTRY_OVERFLOW = 0x10,      // reaches past the disk's last sector
};

}  // namespace GPT

// One entry of an accepted array, decoded, with what the checks found.
class CGPTEntry {
public:
    // Decodes the entry at `entry` (position `position` of the array) and marks it against the
    // header's usable range and the disk's last sector.
    CGPTEntry(UINT32 position, UINT8* entry, UINT64 firstUsable, UINT64 lastUsable, UINT64 lastSector);
    virtual ~CGPTEntry() = default;
    CGPTEntry(const CGPTEntry&) = delete;
    CGPTEntry& operator=(const CGPTEntry&) = delete;

    void SetOverlapped(bool on) { SetStatus(GPT::ENTRY_OVERLAPPED, on); }
    void SetOverflow(bool on) { SetStatus(GPT::ENTRY_OVERFLOW, on); }
    // Zeroes the entry in the array it was read from.
    void SetUnused();
    bool IsUnused() const { return (m_Status & GPT::ENTRY_UNUSED) != 0; }
    UINT32 Status() const { return m_Status; }
    // What the partition's record shows: shares sectors with another entry or with the table's own
    // sectors; lies outside the usable range, past the disk, or ends before it starts. A record
    // with either is never handed to a tool.
    bool RecordOverlapped() const { return (m_Status & GPT::ENTRY_OVERLAPPED) != 0; }
    bool RecordOverflow() const
    {
        return (m_Status & (GPT::ENTRY_OUT_OF_RANGE | GPT::ENTRY_OVERFLOW | GPT::ENTRY_INVERTED)) != 0;
    }

    UINT32 Position;
    _GUID TypeGUID;
    _GUID UniqueGUID;
    UINT64 StartingLBA;
    UINT64 EndingLBA;
    UINT64 Attributes;
    CHAR16 Name[36];

private:
    void SetStatus(UINT32 bit, bool on) { m_Status = on ? (m_Status | bit) : (m_Status & ~bit); }
    UINT8* m_pEntry;
    UINT32 m_Status = 0;
};

// Orders the used entries by StartingLBA (an exchange sort: for each position in turn, every later
// entry that starts strictly before it is exchanged with it) and marks every pair that overlaps:
// equal starts, or the earlier one's end not below the later one's start.
void CheckGPTPartitions(std::vector<std::unique_ptr<CGPTEntry>>& used);

// Both headers of one disk and the one whose array is used.
struct GPTDisk {
    GPTDisk() = default;
    // Accepted points into the object itself.
    GPTDisk(const GPTDisk&) = delete;
    GPTDisk& operator=(const GPTDisk&) = delete;

    int DiskIndex = -1;
    UINT32 BytesPerSector = 0;
    UINT64 PrimaryLBA = 0;           // where the primary header was read
    IBlockDevice* Device = nullptr;  // no reference of its own
    CGPTHeader Primary;
    CGPTHeader Backup;
    CGPTHeader* Accepted = nullptr;
    // The accepted array's entries, built by BuildEntries: used ones in array order (until
    // CheckGPTPartitions orders them), unused ones apart.
    std::vector<std::unique_ptr<CGPTEntry>> Used;
    std::vector<std::unique_ptr<CGPTEntry>> Unused;

    // Builds an entry for every position of the accepted array; lastSector is the disk's last.
    void BuildEntries(UINT64 lastSector);
    // After CheckGPTPartitions: marks overlapped every used entry that shares a sector with the
    // protective MBR, a header read or accepted, or an accepted entry array (TableExtents). With
    // the disk's MBR chain, its tables and data entries take part too (a hybrid MBR lists entries
    // beside its protective one): an entry of either table that shares a sector with an entry or
    // a table of the other is marked, in both.
    void MarkTableSectors(CMBRTable* mbr);
    // Drops the entries, the header sectors and the arrays.
    void Release();
};

// Reads and checks the primary header at primarySector and the backup that it names. 0 with
// Accepted set (the primary's when it passes, else the backup's), 11 when both fail, or the error of
// a header read.
UINT32 DetectGPT(GPTDisk& disk, int diskIndex, IBlockDevice* device, UINT64 primarySector);
