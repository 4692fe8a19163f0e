// The in-memory form of an MBR and its extended boot records: one CPartTable per sector read,
// four CMBREntry slots each, extended entries owning the table read from their first sector.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "ServiceInterface.h"
#include "StorageDevice.h"
#include "String16.h"
#include "TableExtents.h"

namespace MBR {

constexpr UINT32 DISK_SIGNATURE_OFFSET = 440;
constexpr UINT32 ENTRY_OFFSET = 446;
constexpr UINT32 ENTRY_SIZE = 16;
constexpr UINT32 BOOT_SIGNATURE_OFFSET = 510;
constexpr UINT16 BOOT_SIGNATURE = 0xAA55;
// The fields of a table lie within the first 512 bytes of the sector.
constexpr UINT32 MIN_SECTOR_SIZE = 512;

constexpr UINT8 TYPE_EMPTY = 0x00;
constexpr UINT8 TYPE_EXTENDED = 0x05;
constexpr UINT8 TYPE_EXTENDED_LBA = 0x0F;
constexpr UINT8 TYPE_PROTECTIVE = 0xEE;

// Most tables (MBR and EBRs) read for one disk; the chain is cut there.
constexpr UINT32 MAX_TABLES = 256;

// Table status bits.
enum : UINT32 {
    STATUS_INVALID_BOOT = 0x01,
    STATUS_SIGNATURE = 0x02,
    STATUS_OVERFLOW = 0x08,
    STATUS_OVERLAPPED = 0x10,
    STATUS_MULTIPLE_EXTENDED = 0x20,
    STATUS_MULTIPLE_BOOT = 0x40,
};

// Entry status bits (of one CMBREntry): what the checks found for that entry alone.
enum : UINT32 {
    ENTRY_OVERFLOW = 0x01,      // reaches past the disk, or out of the partition that holds its table
    ENTRY_OVERLAPPED = 0x02,    // shares sectors with another entry of its table
    ENTRY_INVALID_BOOT = 0x04,  // boot flag on a type that cannot boot
};

inline bool IsExtendedType(UINT8 type) { return type == TYPE_EXTENDED || type == TYPE_EXTENDED_LBA; }
// 1 when the sector (of at least 512 bytes) carries 0xAA55 at offset 510.
bool HasSignature(const UINT8* sector);
// PART_FS_FAT or PART_FS_NTFS when sector 0 of the disk (`sector`, of that size) is that file system's
// boot sector rather than a table: a header its reader accepts and no entry a table could hold (a
// boot flag other than 0 or 0x80, or no entry with a type and sectors inside the disk), as libblkid
// reads it. 0 otherwise, and for a sector without the signature.
UINT32 FileSystemBootSector(const UINT8* sector, UINT64 totalSectors, UINT32 bytesPerSector);
// True when sector 0 is the boot sector of a file system the readers do not read: one that names
// itself there (exFAT, at byte 3), or a FAT or NTFS made for another sector size than the disk's
// (bytesPerSector) that FileSystemBootSector would take at that size. Its mark is that file
// system's, not a table's.
bool OtherBootSector(const UINT8* sector, UINT64 totalSectors, UINT32 bytesPerSector);
// True when sector 0 (of at least 512 bytes) reads as a table, as the disk's readers read it: the
// mark, and no file system's boot sector.
bool ReadsAsTable(const UINT8* sector, UINT64 totalSectors, UINT32 bytesPerSector);

// A CHS triple as the partition records store it.
struct _CHS {
    UINT8 Cylinder;
    UINT8 Sector;
    UINT8 Head;
};
// The CHS triple of an absolute sector for heads and sectors per track cut to 8 bits.
_CHS ComputeCHS(UINT64 sector, UINT8 heads, UINT8 sectorsPerTrack);

}  // namespace MBR

class CPartTable;

// A sector range {first, last}, both inclusive.
struct _DATA_PAIR_D {
    UINT64 First;
    UINT64 Last;
};

// Shared state of one chain walk: the sectors already read and the bounds of the disk.
struct MBRChainContext {
    IBlockDevice* Device;
    UINT32 BytesPerSector;
    UINT64 LastSector;  // the disk's last sector
    UINT8 Heads;
    UINT8 SectorsPerTrack;
    std::set<UINT64> Visited;
    UINT32 Tables = 0;
};

class CMBREntry {
public:
    CMBREntry() = default;
    ~CMBREntry() = default;
    CMBREntry(const CMBREntry&) = delete;
    CMBREntry& operator=(const CMBREntry&) = delete;

    // Decodes slot `slot` of the sector.
    void Load(const UINT8* sector, int slot, UINT64 base);
    // Reads the extended chain behind an extended entry; 0, or the error of a read.
    UINT32 Initialize(MBRChainContext& context, const CPartTable& owner);

    UINT64 AbsoluteStart() const { return Base + LBAStart; }
    // Last sector, start + count - 1; an entry of no sectors ends just before its start.
    UINT64 AbsoluteLast() const { return Count ? AbsoluteStart() + Count - 1 : AbsoluteStart() - 1; }
    bool HasSectors() const { return Count != 0; }
    bool IsExtended() const { return MBR::IsExtendedType(Type); }
    _DATA_PAIR_D Range() const { return {AbsoluteStart(), AbsoluteLast()}; }
    // 0 for the types that cannot boot (extended and 0xEE).
    int CanBootEntry() const { return !(IsExtended() || Type == MBR::TYPE_PROTECTIVE); }
    // True when the two entries share a sector (entries of no sectors share none).
    bool CheckOverlapped(const CMBREntry& other) const;
    // True when the range lies inside the entry; an empty or protective entry holds anything.
    bool CheckEmbed(const _DATA_PAIR_D& range) const;
    // Checks the table read from the entry's first sector against the entry's range; the answer is
    // the nested table's status (0 without one).
    UINT32 CheckChild();
    // Appends the sub-table and its own sub-tables, in pre-order.
    void GetSubTable(std::vector<CPartTable*>& tables) const;
    void ShowLayout(int indent) const;

    void SetOverflaw(bool on) { SetStatus(MBR::ENTRY_OVERFLOW, on); }
    void SetOverlapped(bool on) { SetStatus(MBR::ENTRY_OVERLAPPED, on); }
    void SetInvalidateBoot(bool on) { SetStatus(MBR::ENTRY_INVALID_BOOT, on); }
    UINT32 Status() const { return m_Status; }

    int Slot = 0;
    int Number = -1;  // partition number once registered
    UINT64 Base = 0;
    UINT8 BootIndicator = 0;
    UINT8 Type = 0;
    UINT32 LBAStart = 0;
    UINT32 Count = 0;
    std::unique_ptr<CPartTable> SubTable;

private:
    void SetStatus(UINT32 bit, bool on) { m_Status = on ? (m_Status | bit) : (m_Status & ~bit); }
    UINT32 m_Status = 0;
};

class CPartTable {
public:
    // hostSector: the sector the table was read from; extendedBase/extendedLast: the outermost
    // extended partition (both 0 for the MBR).
    CPartTable(UINT64 hostSector, UINT64 extendedBase, UINT64 extendedLast, bool top);
    virtual ~CPartTable();
    CPartTable(const CPartTable&) = delete;
    CPartTable& operator=(const CPartTable&) = delete;

    // Keeps the sector copy and decodes its four entries, following every extended entry.
    // 0, or the error of a read further down the chain.
    virtual UINT32 Initialize(MBRChainContext& context, std::vector<UINT8>&& sector);
    virtual void ShowLayout(int indent) const;
    // The checks of a table read from an extended partition: its entries must lie inside the range
    // of the entry that holds it (link entries inside the outermost extended partition) and must
    // not overlap; marks the entries and the table (bits 0x08, 0x10) and checks the tables further
    // down. Answers the table's status.
    UINT32 CheckPartitions(const _DATA_PAIR_D& range);

    bool IsTop() const { return m_bTop; }
    UINT64 HostSector() const { return m_HostSector; }
    UINT64 ExtendedBase() const { return m_ExtendedBase; }
    UINT64 ExtendedLast() const { return m_ExtendedLast; }
    UINT32 Status() const { return m_Status; }
    const std::vector<UINT8>& Sector() const { return m_Sector; }
    CMBREntry& Entry(int slot) { return m_Entries[slot]; }
    const CMBREntry& Entry(int slot) const { return m_Entries[slot]; }

protected:
    // Clears the entries' marks and the table's overlap and overflow bits, marks every pair of used
    // entries that overlaps (bit 0x10 with them) and answers the used entries in slot order.
    std::vector<CMBREntry*> MarkOverlaps();

    std::vector<UINT8> m_Sector;
    UINT8 m_Heads = 0;
    UINT8 m_SectorsPerTrack = 0;
    UINT64 m_HostSector;
    UINT64 m_ExtendedBase;
    UINT64 m_ExtendedLast;
    bool m_bTop;
    CMBREntry m_Entries[4];
    UINT32 m_Status = 0;
};

// The disk's top table (sector 0).
class CMBRTable : public CPartTable {
public:
    CMBRTable() : CPartTable(0, 0, 0, true) {}
    // The layout log under the device's name.
    virtual void ShowLayout(const CString16& device, int indent) const;
    using CPartTable::ShowLayout;
    // Overlap, overflow, boot and chain checks of the MBR slots against a disk of totalSectors;
    // fills Overlapped, Overflow and InvalidBoot of the record and answers bit 0x10.
    UINT32 CheckPartitions(UINT64 totalSectors, _DISK_INFO* info);
    bool IsHealthy() const { return (m_Status & 0x72) == MBR::STATUS_SIGNATURE; }
    // Every table in pre-order: the MBR, then each slot's chain.
    void ListTables(std::vector<CPartTable*>& tables);
    // The checks across tables (TableExtents): marks overlapped every entry that holds data and
    // shares a sector with another such entry of any table (a logical over a primary, two
    // logicals) or with a sector a table lives in (the MBR, an EBR). Extended and protective
    // entries only lead to tables or stand for another table and are not data here. True when
    // any entry is marked.
    bool MarkSharedSectors();
    // What MarkSharedSectors weighs, for a check that spans more tables (a GPT behind a hybrid
    // MBR): appends every table's sector and every entry that holds data, and beside each extent
    // the entry it stands for (null for a table's sector).
    void CollectExtents(std::vector<TableExtents::Extent>& extents, std::vector<CMBREntry*>& entries);
};

// The layout order: a before b when a starts first.
bool SortMBRPartition(const CMBREntry* a, const CMBREntry* b);

// Reads sector 0's chain: builds the table over the sector copy and follows its extended entries
// within the disk. 0, or the error of a read.
UINT32 ReadMBRChain(CMBRTable& table, IBlockDevice* device, std::vector<UINT8>&& sector, UINT32 bytesPerSector,
                    UINT64 totalSectors, UINT8 heads, UINT8 sectorsPerTrack);
