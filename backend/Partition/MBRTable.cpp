// MBR and extended boot record chains: decoding, bounded chain walk, checks and layout log.
#include "MBRTable.h"

#include <cstring>
#include <utility>

#include "ByteOrder.h"
#include "FileSystemManager/FileSystemSignature.h"
#include "Log.h"
#include "TableExtents.h"

using namespace ByteOrder;

namespace MBR {

// Reads the 16-bit little-endian value at BOOT_SIGNATURE_OFFSET and compares it with
// BOOT_SIGNATURE; every other check in this file starts from this test.
bool HasSignature(const UINT8* sector) { return LE16(sector + BOOT_SIGNATURE_OFFSET) == BOOT_SIGNATURE; }

// Returns the kind from BootSectorFileSystem only when the sector looks like a file system boot
// sector and no slot holds a plausible partition entry; any such entry makes the sector a table
// and yields 0.
UINT32 FileSystemBootSector(const UINT8* sector, UINT64 totalSectors, UINT32 bytesPerSector)
{
    // With a zero disk size no entry could be judged as fitting, so the sector is never treated as
    // a file system boot sector.
    if (!HasSignature(sector) || totalSectors == 0)
        return 0;
    const UINT32 kind = BootSectorFileSystem(sector, bytesPerSector);
    if (kind == 0)
        return 0;
    bool entry = false;
    for (UINT32 slot = 0; slot < 4; ++slot) {
        const UINT8* at = sector + ENTRY_OFFSET + slot * ENTRY_SIZE;
        // Boot code where a table would be: no table.
        if (at[0] != 0 && at[0] != 0x80)
            return kind;
        // Both values are widened to 64 bits, and start < totalSectors is tested first, so
        // totalSectors - start cannot wrap. With 1000 sectors, start 900 and count 100 fit
        // (900..999), while count 101 does not.
        const UINT64 start = LE32(at + 8), count = LE32(at + 12);
        entry = entry || (at[4] != TYPE_EMPTY && start != 0 && count != 0 && start < totalSectors &&
                          count <= totalSectors - start);
    }
    // A single entry that fits the disk is enough to reject the file system reading.
    return entry ? 0 : kind;
}

// Catches boot sectors the device's own sector size would miss: the exFAT name at offset 3, or a
// file system boot sector at any other size among 512, 1024, 2048 and 4096.
bool OtherBootSector(const UINT8* sector, UINT64 totalSectors, UINT32 bytesPerSector)
{
    if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0)
        return true;
    for (UINT32 size = 512; size <= 4096; size *= 2) {
        if (size != bytesPerSector && FileSystemBootSector(sector, totalSectors, size) != 0)
            return true;
    }
    return false;
}

// A sector counts as a partition table only if it has the signature and reads as no file system
// boot sector at the device's sector size or at any other checked size.
bool ReadsAsTable(const UINT8* sector, UINT64 totalSectors, UINT32 bytesPerSector)
{
    return HasSignature(sector) && !FileSystemBootSector(sector, totalSectors, bytesPerSector) &&
           !OtherBootSector(sector, totalSectors, bytesPerSector);
}

// Converts a linear sector number to a packed CHS tuple. Sectors past heads*sectorsPerTrack*1023
// get a saturated tuple: cylinder byte 0xFF, the last head, and a sector byte with the two high
// cylinder bits set.
_CHS ComputeCHS(UINT64 sector, UINT8 heads, UINT8 sectorsPerTrack)
{
    const UINT64 h = heads, s = sectorsPerTrack;
    const UINT64 limit = s * h * 1023;
    _CHS chs;
    if (sector > limit) {
        chs.Cylinder = 0xFF;
        chs.Head = static_cast<UINT8>(h - 1);
        chs.Sector = static_cast<UINT8>(s | 0xC0);
        return chs;
    }
    // A zero geometry divides to 0.
    UINT64 number = (s ? sector % s : 0) + 1;
    UINT64 head = (s && h) ? (sector / s) % h : 0;
    UINT64 cylinder = (s && h) ? sector / s / h : 0;
    chs.Cylinder = static_cast<UINT8>(cylinder & 0xFF);
    // Cylinder bits 8 and 9 go into the top two bits of the sector byte. For cylinder 1000 the
    // sector byte gains 3<<6 = 0xC0 and the cylinder byte holds 0xE8.
    chs.Sector = static_cast<UINT8>((number | ((cylinder >> 8) << 6)) & 0xFF);
    chs.Head = static_cast<UINT8>(head);
    return chs;
}

}  // namespace MBR

namespace {

void LogLine(const CHAR16* tag, int indent, const CString16& text) { LogWrite(tag, indent, &text); }

}  // namespace

// ---- CMBREntry ----

void CMBREntry::Load(const UINT8* sector, int slot, UINT64 base)
{
    // Fields are taken from the 16-byte slot: byte 0 boot indicator, byte 4 type, bytes 8 and 12
    // the 32-bit start and count.
    const UINT8* p = sector + MBR::ENTRY_OFFSET + slot * MBR::ENTRY_SIZE;
    Slot = slot;
    Base = base;
    BootIndicator = p[0];
    Type = p[4];
    LBAStart = LE32(p + 8);
    Count = LE32(p + 12);
}

bool CMBREntry::CheckOverlapped(const CMBREntry& other) const
{
    if (!HasSectors() || !other.HasSectors())
        return false;
    // Treats both extents as inclusive, so 100..199 and 199..300 overlap; an entry with no sectors
    // never overlaps anything.
    return AbsoluteStart() <= other.AbsoluteLast() && other.AbsoluteStart() <= AbsoluteLast();
}

bool CMBREntry::CheckEmbed(const _DATA_PAIR_D& range) const
{
    // Empty and protective entries accept any range; every other entry must have sectors and
    // contain the range completely.
    if (Type == MBR::TYPE_EMPTY || Type == MBR::TYPE_PROTECTIVE)
        return true;
    return HasSectors() && range.First >= AbsoluteStart() && range.Last <= AbsoluteLast();
}

// Returns 0 when this entry led to no table.
UINT32 CMBREntry::CheckChild() { return SubTable ? SubTable->CheckPartitions(Range()) : 0; }

// Follows an extended entry to the next EBR and builds its table, which then loads its own entries
// and follows their links in turn. Read errors are passed up; a sector without the signature ends
// the chain quietly with 0.
UINT32 CMBREntry::Initialize(MBRChainContext& context, const CPartTable& owner)
{
    const UINT64 target = AbsoluteStart();
    UINT64 outerLast = 0;
    bool follow = HasSectors();
    if (follow && owner.IsTop()) {
        // An extended partition of the MBR: its chain stays on the disk and inside the partition.
        outerLast = AbsoluteLast() < context.LastSector ? AbsoluteLast() : context.LastSector;
        follow = target <= context.LastSector;
    } else if (follow) {
        // A link of an EBR must stay inside the outermost extended partition.
        follow = target >= owner.ExtendedBase() && target <= owner.ExtendedLast();
    }
    // A sector already read closes a loop; the table count bounds the whole walk.
    if (follow && (context.Visited.count(target) != 0 || context.Tables >= MBR::MAX_TABLES))
        follow = false;
    // Links that are refused are logged only when they claim sectors.
    if (!follow) {
        if (HasSectors()) {
            CString16 text;
            text.Format(u"Extended partition link to sector %llXH ignored.\r\n", target);
            LogLine(LOG_TAG_INFO, 2, text);
        }
        return 0;
    }
    // The sector is marked and counted before reading, so even a failed read is never retried
    // through another link.
    context.Visited.insert(target);
    ++context.Tables;

    std::vector<UINT8> sector(context.BytesPerSector);
    UINT32 result = context.Device->ReadAbsolute(target, sector.data(), 1);
    if (result != 0)
        return result;
    if (!MBR::HasSignature(sector.data()))
        return 0;
    // A table reached from the MBR takes its own start as the outermost extended base; deeper
    // tables keep the base and bound of the outermost extended partition.
    UINT64 base = owner.IsTop() ? target : owner.ExtendedBase();
    UINT64 last = owner.IsTop() ? outerLast : owner.ExtendedLast();
    SubTable.reset(new CPartTable(target, base, last, false));
    if (!SubTable)
        return ORBK_ERR_NO_MEMORY;
    return SubTable->Initialize(context, std::move(sector));
}

// Appends tables depth-first: this entry's table, then the tables reached through each of its four
// slots.
void CMBREntry::GetSubTable(std::vector<CPartTable*>& tables) const
{
    if (!SubTable)
        return;
    tables.push_back(SubTable.get());
    for (int slot = 0; slot < 4; ++slot)
        SubTable->Entry(slot).GetSubTable(tables);
}

void CMBREntry::ShowLayout(int indent) const
{
    if (Type == MBR::TYPE_EMPTY)
        return;
    CString16 text;
    // Count/2048 gives megabytes for 512-byte sectors: 2048 sectors print as 1.000MB.
    text.Format(u"%08llXH ~ %08llXH, %8.3fMB, %02XH, %02XH.\r\n", AbsoluteStart(), AbsoluteLast(),
                static_cast<double>(Count) / 2048.0, static_cast<UINT32>(Type), static_cast<UINT32>(BootIndicator));
    LogLine(LOG_TAG_INFO, indent, text);
    if (SubTable)
        SubTable->ShowLayout(indent + 2);
}

// ---- CPartTable ----

CPartTable::CPartTable(UINT64 hostSector, UINT64 extendedBase, UINT64 extendedLast, bool top)
    : m_HostSector(hostSector), m_ExtendedBase(extendedBase), m_ExtendedLast(extendedLast), m_bTop(top)
{
}

CPartTable::~CPartTable() {}

// Takes over the sector buffer and copies the geometry. A short or unsigned sector clears
// STATUS_SIGNATURE and returns 0 with no entry loaded.
UINT32 CPartTable::Initialize(MBRChainContext& context, std::vector<UINT8>&& sector)
{
    m_Sector = std::move(sector);
    m_Heads = context.Heads;
    m_SectorsPerTrack = context.SectorsPerTrack;
    if (m_Sector.size() < MBR::MIN_SECTOR_SIZE || !MBR::HasSignature(m_Sector.data())) {
        LogLine(LOG_TAG_INFO, 0, CString16(u"Uninitialized disk.\r\n"));
        m_Status &= ~MBR::STATUS_SIGNATURE;
        return 0;
    }
    m_Status |= MBR::STATUS_SIGNATURE;
    for (int slot = 0; slot < 4; ++slot) {
        CMBREntry& entry = m_Entries[slot];
        // The type byte is read straight from the buffer before Load so that the entry's base can
        // be chosen: extended links count from the outermost extended partition, other entries
        // from this table's host sector.
        bool extended = MBR::IsExtendedType(m_Sector[MBR::ENTRY_OFFSET + slot * MBR::ENTRY_SIZE + 4]);
        entry.Load(m_Sector.data(), slot, extended ? m_ExtendedBase : m_HostSector);
        if (extended) {
            // The first failing link ends the loop, so later slots are left unloaded.
            UINT32 result = entry.Initialize(context, *this);
            if (result != 0)
                return result;
        }
    }
    return 0;
}

void CPartTable::ShowLayout(int indent) const
{
    CString16 text;
    text.Format(u"Host sector %llXH.\r\n", m_HostSector);
    LogLine(LOG_TAG_INFO, indent, text);
    for (const CMBREntry& entry : m_Entries)
        entry.ShowLayout(indent + 2);
}

// Clears the overlap and overflow bits and every entry's overflow, overlap and invalid-boot flags,
// then compares each pair of non-empty entries once. Returns the non-empty entries in slot order.
std::vector<CMBREntry*> CPartTable::MarkOverlaps()
{
    m_Status &= ~(MBR::STATUS_OVERLAPPED | MBR::STATUS_OVERFLOW);
    std::vector<CMBREntry*> used;
    for (CMBREntry& entry : m_Entries) {
        entry.SetOverflaw(false);
        entry.SetOverlapped(false);
        entry.SetInvalidateBoot(false);
        if (entry.Type != MBR::TYPE_EMPTY)
            used.push_back(&entry);
    }
    for (size_t i = 0; i < used.size(); ++i) {
        for (size_t j = i + 1; j < used.size(); ++j) {
            if (used[i]->CheckOverlapped(*used[j])) {
                used[i]->SetOverlapped(true);
                used[j]->SetOverlapped(true);
                m_Status |= MBR::STATUS_OVERLAPPED;
            }
        }
    }
    return used;
}

// Checks one EBR against the range of the entry that led to it, then checks the next table down.
// An entry with no sectors always counts as overflow.
UINT32 CPartTable::CheckPartitions(const _DATA_PAIR_D& range)
{
    std::vector<CMBREntry*> used = MarkOverlaps();
    // A logical partition lies inside the entry that leads to its table; a link to the next table
    // lies inside the outermost extended partition.
    const _DATA_PAIR_D outermost = {m_ExtendedBase, m_ExtendedLast};
    for (CMBREntry* entry : used) {
        const _DATA_PAIR_D& bound = entry->IsExtended() ? outermost : range;
        const _DATA_PAIR_D own = entry->Range();
        if (!entry->HasSectors() || own.First < bound.First || own.Last > bound.Last) {
            entry->SetOverflaw(true);
            m_Status |= MBR::STATUS_OVERFLOW;
        }
        entry->CheckChild();
    }
    return m_Status;
}

// ---- CMBRTable ----

void CMBRTable::ShowLayout(const CString16& device, int indent) const
{
    CString16 text;
    if (!(m_Status & MBR::STATUS_SIGNATURE)) {
        text.Format(u"Part table of %s is un-initialized\r\n", static_cast<CHAR16*>(device));
        LogLine(LOG_TAG_INFO, indent, text);
        return;
    }
    if (IsHealthy()) {
        text.Format(u"Part table of %s is healthy\r\n", static_cast<CHAR16*>(device));
        LogLine(LOG_TAG_INFO, indent, text);
        return;
    }
    text.Format(u"Device %s : ", static_cast<CHAR16*>(device));
    static const struct {
        UINT32 Bit;
        const CHAR16* Word;
    } words[] = {
        {MBR::STATUS_INVALID_BOOT, u"Invalid Boot entry,"},
        {MBR::STATUS_MULTIPLE_BOOT, u"Multiple boot part,"},
        {MBR::STATUS_MULTIPLE_EXTENDED, u"Multiple extended partition,"},
        {MBR::STATUS_OVERFLOW, u"Partition overflow,"},
        {MBR::STATUS_OVERLAPPED, u"Partition overlapped,"},
    };
    for (const auto& word : words) {
        if (m_Status & word.Bit)
            text += word.Word;
    }
    text += u"\r\n";
    LogLine(LOG_TAG_INFO, indent, text);
    CPartTable::ShowLayout(indent + 2);
}

// Checks the MBR itself and starts the nested checks. The info fields are only ever set to 1 here,
// never cleared, and the return value carries only the overlap bit.
UINT32 CMBRTable::CheckPartitions(UINT64 totalSectors, _DISK_INFO* info)
{
    m_Status &= ~MBR::STATUS_INVALID_BOOT;
    std::vector<CMBREntry*> used = MarkOverlaps();
    info->Overlapped = (m_Status & MBR::STATUS_OVERLAPPED) ? 1 : 0;
    // With no used entries, MarkOverlaps has already cleared the overlap bit, so this returns 0.
    if (used.empty()) {
        m_Status &= ~(MBR::STATUS_MULTIPLE_EXTENDED | MBR::STATUS_MULTIPLE_BOOT);
        return m_Status & MBR::STATUS_OVERLAPPED;
    }
    int chains = 0, boots = 0;
    for (CMBREntry* entry : used) {
        // The protective entry of a GPT disk may claim more than the disk holds.
        if (entry->HasSectors() && entry->AbsoluteLast() >= totalSectors && entry->Type != MBR::TYPE_PROTECTIVE) {
            entry->SetOverflaw(true);
            m_Status |= MBR::STATUS_OVERFLOW;
            info->Overflow = 1;
        }
        // Only entries that produced a table are counted as chains; an extended entry whose link
        // was refused does not count.
        if (entry->SubTable) {
            ++chains;
            // The nested results stay in the nested tables and their entries.
            entry->CheckChild();
        }
        // Only entries whose base is sector 0 are counted as boot entries.
        if (entry->BootIndicator != 0 && entry->Base == 0) {
            ++boots;
            if (!entry->CanBootEntry()) {
                entry->SetInvalidateBoot(true);
                m_Status |= MBR::STATUS_INVALID_BOOT;
                info->InvalidBoot = 1;
            }
        }
    }
    if (chains > 1)
        m_Status |= MBR::STATUS_MULTIPLE_EXTENDED;
    else
        m_Status &= ~MBR::STATUS_MULTIPLE_EXTENDED;
    if (boots > 1)
        m_Status |= MBR::STATUS_MULTIPLE_BOOT;
    else
        m_Status &= ~MBR::STATUS_MULTIPLE_BOOT;
    return m_Status & MBR::STATUS_OVERLAPPED;
}

// Lists the MBR first, then every EBR in depth-first order.
void CMBRTable::ListTables(std::vector<CPartTable*>& tables)
{
    tables.push_back(this);
    for (const CMBREntry& entry : m_Entries)
        entry.GetSubTable(tables);
}

// Fills two parallel vectors: each table adds its host sector as a one-sector extent flagged false
// with a null entry, and each data entry adds its absolute extent flagged true with a pointer to
// that entry.
void CMBRTable::CollectExtents(std::vector<TableExtents::Extent>& extents, std::vector<CMBREntry*>& entries)
{
    std::vector<CPartTable*> tables;
    ListTables(tables);
    for (CPartTable* table : tables) {
        extents.push_back({table->HostSector(), table->HostSector(), false});
        entries.push_back(nullptr);
        for (int slot = 0; slot < 4; ++slot) {
            CMBREntry& entry = table->Entry(slot);
            if (entry.Type == MBR::TYPE_EMPTY || entry.Type == MBR::TYPE_PROTECTIVE || entry.IsExtended() ||
                !entry.HasSectors())
                continue;
            extents.push_back({entry.AbsoluteStart(), entry.AbsoluteLast(), true});
            entries.push_back(&entry);
        }
    }
}

// Flags are matched to entries by index. Host sector extents have no entry, so only partition
// entries get marked, and m_Status is left unchanged.
bool CMBRTable::MarkSharedSectors()
{
    std::vector<TableExtents::Extent> extents;
    std::vector<CMBREntry*> entries;
    CollectExtents(extents, entries);
    std::vector<bool> shared = TableExtents::SharedSectors(extents);
    bool any = false;
    for (size_t i = 0; i < shared.size(); ++i) {
        if (shared[i] && entries[i]) {
            entries[i]->SetOverlapped(true);
            any = true;
        }
    }
    return any;
}

// A strict less-than on absolute start, usable as a sort order.
bool SortMBRPartition(const CMBREntry* a, const CMBREntry* b) { return a->AbsoluteStart() < b->AbsoluteStart(); }

UINT32 ReadMBRChain(CMBRTable& table, IBlockDevice* device, std::vector<UINT8>&& sector, UINT32 bytesPerSector,
                    UINT64 totalSectors, UINT8 heads, UINT8 sectorsPerTrack)
{
    MBRChainContext context;
    context.Device = device;
    context.BytesPerSector = bytesPerSector;
    // Guards against a zero disk size, which would otherwise wrap to the largest value.
    context.LastSector = totalSectors ? totalSectors - 1 : 0;
    context.Heads = heads;
    context.SectorsPerTrack = sectorsPerTrack;
    // Sector 0 is marked as visited and counted as one table, so an EBR link back to the MBR is
    // refused and the walk never reads more than MAX_TABLES tables in all.
    context.Visited.insert(0);
    context.Tables = 1;
    return table.Initialize(context, std::move(sector));
}
