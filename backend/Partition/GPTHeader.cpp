// GPT header validation and detection of the primary and backup headers.
#include "GPTHeader.h"

#include <cstring>
#include <utility>

#include "BitService.h"
#include "Log.h"
#include "ByteOrder.h"
#include "MBRTable.h"
#include "String16.h"
#include "TableExtents.h"

using namespace ByteOrder;

namespace {

// Header field offsets.
constexpr UINT32 OFF_HEADER_SIZE = 12;
// The header size and both CRCs are 32-bit fields, the LBAs 64-bit, and the disk GUID takes 16
// bytes; all are little-endian.
constexpr UINT32 OFF_HEADER_CRC = 16;
constexpr UINT32 OFF_MY_LBA = 24;
constexpr UINT32 OFF_ALTERNATE_LBA = 32;
constexpr UINT32 OFF_FIRST_USABLE = 40;
constexpr UINT32 OFF_LAST_USABLE = 48;
constexpr UINT32 OFF_DISK_GUID = 56;
constexpr UINT32 OFF_ENTRY_LBA = 72;
constexpr UINT32 OFF_ENTRY_COUNT = 80;
constexpr UINT32 OFF_ENTRY_SIZE = 84;
constexpr UINT32 OFF_ENTRY_CRC = 88;

// Entry field offsets.
constexpr UINT32 OFF_TYPE_GUID = 0;
// The name is 36 UTF-16 units (72 bytes) from offset 56, so the known fields end at byte 128.
constexpr UINT32 OFF_UNIQUE_GUID = 16;
constexpr UINT32 OFF_STARTING_LBA = 32;
constexpr UINT32 OFF_ENDING_LBA = 40;
constexpr UINT32 OFF_ATTRIBUTES = 48;
constexpr UINT32 OFF_NAME = 56;
// The bytes of an entry that this reader knows.
constexpr UINT32 MIN_ENTRY_BYTES = 128;

void LogText(const CHAR16* tag, int indent, const CString16& text) { LogWrite(tag, indent, &text); }

}  // namespace

// Frees both buffers and zeroes the parsed fields; a HeaderSize of 0 makes MarkTableSectors skip
// this header.
void CGPTHeader::Clear()
{
    Sector.clear();
    Sector.shrink_to_fit();
    Entries.clear();
    Entries.shrink_to_fit();
    HeaderSize = 0;
    FirstUsableLBA = LastUsableLBA = PartitionEntryLBA = 0;
    DiskGUID = _GUID{};
    NumberOfPartitionEntries = SizeOfPartitionEntry = 0;
}

// Reads the sector as read, whether or not it passed validation; it gives 0 once the sector is
// cleared.
UINT64 CGPTHeader::MyLBA() const { return Sector.size() >= 512 ? LE64(Sector.data() + OFF_MY_LBA) : 0; }

UINT64 CGPTHeader::AlternateLBA() const { return Sector.size() >= 512 ? LE64(Sector.data() + OFF_ALTERNATE_LBA) : 0; }

// Expects Sector to hold the header sector already. It checks the signature, the header CRC, the
// entry-array bounds and the array CRC in that order, reading the array from the device along the
// way. Each failure returns ORBK_ERR_BAD_FORMAT, or the read's error.
UINT32 CGPTHeader::Initialize(IBlockDevice* device, UINT32 sectorSize, UINT64 totalSectors)
{
    if (Sector.size() < sectorSize || sectorSize < GPT::MIN_HEADER_SIZE ||
        std::memcmp(Sector.data(), "EFI PART", 8) != 0) {
        LogText(LOG_TAG_ERROR, 4, CString16(u"GPT signature fail.\r\n"));
        return ORBK_ERR_BAD_FORMAT;
    }
    UINT8* s = Sector.data();
    // The CRC covers HeaderSize bytes: they must lie inside the sector.
    const UINT32 headerSize = LE32(s + OFF_HEADER_SIZE);
    if (headerSize < GPT::MIN_HEADER_SIZE || headerSize > sectorSize) {
        CString16 text;
        text.Format(u"GPT header size %u is out of range.\r\n", headerSize);
        LogText(LOG_TAG_ERROR, 4, text);
        return ORBK_ERR_BAD_FORMAT;
    }
    const UINT32 stored = LE32(s + OFF_HEADER_CRC);
    // The GPT header CRC is defined over the header with its CRC field zeroed. The computed value
    // is written back, so a valid sector ends up unchanged.
    PutLE32(s + OFF_HEADER_CRC, 0);
    const UINT32 computed = CRC32(s, static_cast<int>(headerSize), 0xFFFFFFFFu);
    PutLE32(s + OFF_HEADER_CRC, computed);
    if (computed != stored) {
        LogText(LOG_TAG_ERROR, 4, CString16(u"GPT header CRC check fail.\r\n"));
        LogDump(u"GPT Header\r\n", s, static_cast<int>(sectorSize));
        return ORBK_ERR_BAD_FORMAT;
    }

    HeaderSize = headerSize;
    FirstUsableLBA = LE64(s + OFF_FIRST_USABLE);
    LastUsableLBA = LE64(s + OFF_LAST_USABLE);
    DiskGUID = GuidLE(s + OFF_DISK_GUID);
    PartitionEntryLBA = LE64(s + OFF_ENTRY_LBA);
    NumberOfPartitionEntries = LE32(s + OFF_ENTRY_COUNT);
    SizeOfPartitionEntry = LE32(s + OFF_ENTRY_SIZE);

    // The array is bounded before anything is allocated or read: entry size, total size, place.
    if (SizeOfPartitionEntry < GPT::MIN_ENTRY_SIZE || SizeOfPartitionEntry % 8 != 0) {
        CString16 text;
        text.Format(u"GPT entry size %u is not usable.\r\n", SizeOfPartitionEntry);
        LogText(LOG_TAG_ERROR, 4, text);
        return ORBK_ERR_BAD_FORMAT;
    }
    // Computed in 64 bits so that count times size cannot wrap: 128 entries of 128 bytes are 16384
    // bytes, 32 sectors of 512.
    const UINT64 bytes = static_cast<UINT64>(NumberOfPartitionEntries) * SizeOfPartitionEntry;
    if (bytes > GPT::MAX_ARRAY_BYTES) {
        CString16 text;
        text.Format(u"GPT entry array of %u entries of %u bytes is too large.\r\n", NumberOfPartitionEntries,
                    SizeOfPartitionEntry);
        LogText(LOG_TAG_ERROR, 4, text);
        return ORBK_ERR_BAD_FORMAT;
    }
    const UINT64 sectors = (bytes + sectorSize - 1) / sectorSize;
    // Written as a subtraction so that LBA plus length cannot overflow, and the first test keeps
    // the subtraction from wrapping. With 1000 sectors, LBA 990 and 32 sectors, 32 > 10 rejects
    // the array.
    if (sectors && (PartitionEntryLBA >= totalSectors || sectors > totalSectors - PartitionEntryLBA)) {
        CString16 text;
        text.Format(u"GPT entry array @ %llXH lies beyond the disk.\r\n", PartitionEntryLBA);
        LogText(LOG_TAG_ERROR, 4, text);
        return ORBK_ERR_BAD_FORMAT;
    }
    // The buffer holds whole sectors, but the CRC covers only count times size bytes. With no
    // entries nothing is read and the CRC runs over zero bytes.
    Entries.assign(static_cast<size_t>(sectors * sectorSize), 0);
    if (sectors) {
        UINT32 result = device->ReadAbsolute(PartitionEntryLBA, Entries.data(), static_cast<UINT32>(sectors));
        if (result != 0)
            return result;
    }
    if (CRC32(Entries.data(), static_cast<int>(bytes), 0xFFFFFFFFu) != LE32(s + OFF_ENTRY_CRC)) {
        LogText(LOG_TAG_ERROR, 4, CString16(u"GPT entries CRC check fail.\r\n"));
        return ORBK_ERR_BAD_FORMAT;
    }
    return 0;
}

// Keeps a pointer into the header's Entries buffer, so the entry is usable only while that buffer
// lives. An entry counts as unused when its unique GUID is all zero, not its type GUID.
CGPTEntry::CGPTEntry(UINT32 position, UINT8* entry, UINT64 firstUsable, UINT64 lastUsable, UINT64 lastSector)
    : Position(position), m_pEntry(entry)
{
    TypeGUID = GuidLE(entry + OFF_TYPE_GUID);
    UniqueGUID = GuidLE(entry + OFF_UNIQUE_GUID);
    StartingLBA = LE64(entry + OFF_STARTING_LBA);
    EndingLBA = LE64(entry + OFF_ENDING_LBA);
    Attributes = LE64(entry + OFF_ATTRIBUTES);
    for (int unit = 0; unit < 36; ++unit)
        Name[unit] = LE16(entry + OFF_NAME + 2 * unit);
    SetStatus(GPT::ENTRY_UNUSED, IsZero(entry + OFF_UNIQUE_GUID, 16));
    SetStatus(GPT::ENTRY_OUT_OF_RANGE, StartingLBA < firstUsable || EndingLBA > lastUsable);
    // EndingLBA is inclusive: a partition of one sector starts and ends on the same sector.
    SetStatus(GPT::ENTRY_INVERTED, EndingLBA < StartingLBA);
    SetOverflow(StartingLBA > lastSector || EndingLBA > lastSector);
}

// Zeroes the first 128 bytes of the entry inside the table buffer, as well as the parsed unique
// GUID.
void CGPTEntry::SetUnused()
{
    std::memset(m_pEntry, 0, MIN_ENTRY_BYTES);
    std::memset(&UniqueGUID, 0, sizeof(UniqueGUID));
    SetStatus(GPT::ENTRY_UNUSED, true);
}

// Reorders the caller's vector by StartingLBA, clears every overlap flag, then compares every
// pair, not only neighbours. With inclusive ends, [10,20] and [20,30] overlap while [10,19] and
// [20,30] do not. Equal starts count as overlap even when the earlier entry is inverted.
void CheckGPTPartitions(std::vector<std::unique_ptr<CGPTEntry>>& used)
{
    for (size_t i = 0; i < used.size(); ++i) {
        for (size_t j = i + 1; j < used.size(); ++j) {
            if (used[j]->StartingLBA < used[i]->StartingLBA)
                std::swap(used[i], used[j]);
        }
    }
    for (auto& entry : used)
        entry->SetOverlapped(false);
    for (size_t i = 0; i < used.size(); ++i) {
        for (size_t j = i + 1; j < used.size(); ++j) {
            CGPTEntry& earlier = *used[i];
            CGPTEntry& later = *used[j];
            if (earlier.StartingLBA == later.StartingLBA || earlier.EndingLBA >= later.StartingLBA) {
                earlier.SetOverlapped(true);
                later.SetOverlapped(true);
            }
        }
    }
}

// Splits the accepted header's entries into used and unused, each keeping its slot index as
// Position.
void GPTDisk::BuildEntries(UINT64 lastSector)
{
    Used.clear();
    Unused.clear();
    if (!Accepted)
        return;
    CGPTHeader& header = *Accepted;
    const UINT64 size = header.SizeOfPartitionEntry;
    for (UINT32 i = 0; i < header.NumberOfPartitionEntries; ++i) {
        // Accepted arrays hold count * size bytes; the check keeps the walk inside whatever was kept.
        if ((static_cast<UINT64>(i) + 1) * size > header.Entries.size())
            break;
        auto entry = std::make_unique<CGPTEntry>(i, header.Entries.data() + i * size, header.FirstUsableLBA,
                                                 header.LastUsableLBA, lastSector);
        (entry->IsUnused() ? Unused : Used).push_back(std::move(entry));
    }
}

// Sector 0, PrimaryLBA, and each header's sector and array (where HeaderSize is set) go in as
// table extents, after those the MBR supplies. Used partitions follow, marked true. The first
// mbrEntries.size() flags are read as the MBR entries' flags, and the partitions' flags begin at
// index tables.
void GPTDisk::MarkTableSectors(CMBRTable* mbr)
{
    std::vector<TableExtents::Extent> extents;
    std::vector<CMBREntry*> mbrEntries;
    if (mbr)
        mbr->CollectExtents(extents, mbrEntries);
    extents.push_back({0, 0, false});
    extents.push_back({PrimaryLBA, PrimaryLBA, false});
    for (const CGPTHeader* header : {&Primary, &Backup}) {
        if (header->HeaderSize == 0)
            continue;
        extents.push_back({header->MyLBA(), header->MyLBA(), false});
        const UINT64 bytes = static_cast<UINT64>(header->NumberOfPartitionEntries) * header->SizeOfPartitionEntry;
        const UINT64 sectors = BytesPerSector ? (bytes + BytesPerSector - 1) / BytesPerSector : 0;
        if (sectors)
            extents.push_back({header->PartitionEntryLBA, header->PartitionEntryLBA + sectors - 1, false});
    }
    const size_t tables = extents.size();
    for (const auto& entry : Used)
        extents.push_back({entry->StartingLBA, entry->EndingLBA, true});
    std::vector<bool> shared = TableExtents::SharedSectors(extents);
    for (size_t i = 0; i < mbrEntries.size(); ++i) {
        if (shared[i] && mbrEntries[i])
            mbrEntries[i]->SetOverlapped(true);
    }
    for (size_t i = 0; i < Used.size(); ++i) {
        if (shared[tables + i])
            Used[i]->SetOverlapped(true);
    }
}

// Entries go first, since they point into the headers' buffers that Clear frees.
void GPTDisk::Release()
{
    Used.clear();
    Unused.clear();
    Accepted = nullptr;
    Primary.Clear();
    Backup.Clear();
}

// Reads the primary at primarySector, then the backup at the alternate LBA stored in the primary
// sector. The alternate is used even when the primary fails validation. A read error on either
// aborts detection. A header that fails validation is counted, and the first valid one becomes
// Accepted. The disk fields are filled in only on success.
UINT32 DetectGPT(GPTDisk& disk, int diskIndex, IBlockDevice* device, UINT64 primarySector)
{
    disk.DiskIndex = -1;
    disk.Device = nullptr;
    disk.Accepted = nullptr;
    disk.Primary.Clear();
    disk.Backup.Clear();
    if (!device)
        return ORBK_ERR_INVALID_PARAMETER;
    IBlockDevice::_DEVICE_PROFILE profile;
    std::memset(&profile, 0, sizeof(profile));
    device->GetProfile(&profile);
    const UINT32 sectorSize = profile.BytesPerSector;
    const UINT64 total = profile.TotalSectors;
    if (sectorSize < 512)
        return ORBK_ERR_BAD_FORMAT;

    int failures = 0;
    for (int which = 0; which < 2; ++which) {
        CGPTHeader& header = which == 0 ? disk.Primary : disk.Backup;
        // The backup is where the primary sector, as read, says it is.
        const UINT64 lba = which == 0 ? primarySector : disk.Primary.AlternateLBA();
        // A place off the disk is not read: it fails as the read there would.
        UINT32 result = static_cast<UINT32>(ORBK_ERR_HANDLE_EOF);
        // For example, with 1000 sectors, an alternate LBA of 1000 fails as ORBK_ERR_HANDLE_EOF
        // without a read.
        if (lba < total) {
            header.Sector.assign(sectorSize, 0);
            result = device->ReadAbsolute(lba, header.Sector.data(), 1);
        }
        if (result != 0) {
            CString16 text;
            text.Format(u"Read GPT header @ %llXH fail with error code %XH.\r\n", lba, result);
            LogText(LOG_TAG_ERROR, 2, text);
            disk.Primary.Clear();
            disk.Backup.Clear();
            disk.Accepted = nullptr;
            return result;
        }
        if (header.Initialize(device, sectorSize, total) != 0) {
            CString16 text;
            text.Format(u"Error on GPT@ %llXH.\r\n", lba);
            LogText(LOG_TAG_ERROR, 0, text);
            header.Entries.clear();
            ++failures;
        } else if (!disk.Accepted) {
            // The table is the primary's while it is valid; the backup stands in only for one that fails.
            disk.Accepted = &header;
        }
    }
    if (failures == 2) {
        LogText(LOG_TAG_INFO, 2, CString16(u"Both headers are broken or miss.\r\n"));
        disk.Primary.Clear();
        disk.Backup.Clear();
        disk.Accepted = nullptr;
        return ORBK_ERR_BAD_FORMAT;
    }
    // A mismatch between the two headers' cross-references is only logged; detection still
    // succeeds.
    if (disk.Primary.MyLBA() != disk.Backup.AlternateLBA() || disk.Primary.AlternateLBA() != disk.Backup.MyLBA())
        LogText(LOG_TAG_INFO, 2, CString16(u"The header of GPT is not match.\r\n"));
    disk.DiskIndex = diskIndex;
    disk.BytesPerSector = sectorSize;
    disk.PrimaryLBA = primarySector;
    disk.Device = device;
    return 0;
}
