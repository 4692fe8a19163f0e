// CSectionDevice: runs of member devices concatenated into one sector space.
#include <cstring>

#include "BitService.h"
#include "Log.h"
#include "SectionDevice.h"
#include "String16.h"

namespace {

const char s_szSource[] = "VirtualBlockDevice";

}  // namespace

// Copies at most 255 UTF-16 units into a profile that the base constructor zeroed, so zeros follow
// the copied name.
CSectionDevice::CSectionDevice(const CHAR16* name) : m_dwAccelShift(0), m_dwSectionCount(0), m_dwSectorShift(0)
{
    std::memset(m_AccelTable, 0, sizeof(m_AccelTable));
    int units = name ? CString16::GetCount(name) : 0;
    if (units > 255)
        units = 255;
    if (units > 0)
        std::memcpy(m_Profile.Name, name, units * sizeof(CHAR16));
}

CSectionDevice::~CSectionDevice() { ReleaseSections(); }

// Drops the reference each section holds on its member and forgets the sections. The profile's
// totals are left for the caller to reset.
void CSectionDevice::ReleaseSections()
{
    for (_STORAGE_SECTION_ENTRY& entry : m_Sections) {
        if (entry.Member)
            entry.Member->Release();
    }
    m_Sections.clear();
    m_dwSectionCount = 0;
}

// Lays the entries end to end: each LogicalStart is the sum of the lengths before it, so lengths
// 100 and 50 give starts 0 and 100 and a total of 150. All members must share one sector size. Any
// read-only member makes the device read-only, and any member that is not ready clears
// MembersReady. An empty list installs nothing and answers 0.
UINT32 CSectionDevice::InstallSections(const _STORAGE_SECTION_ENTRY* entries, int count)
{
    ReleaseSections();
    m_Profile.TotalSectors = 0;
    m_Profile.BytesPerSector = 0;
    m_Profile.ReadOnly = 0;
    m_Profile.MembersReady = 1;
    m_Profile.CreationValue = 0;
    if (count <= 0 || !entries)
        return 0;
    UINT32 result = 0;
    for (int i = 0; i < count; ++i) {
        // A null Member is refused before anything is copied or referenced.
        if (!entries[i].Member)
            return ORBK_ERR_INVALID_PARAMETER;
    }
    m_Sections.assign(entries, entries + count);
    UINT64 total = 0;
    // Errors are noted without stopping the loop, so every installed section still takes its
    // reference and ReleaseSections can drop them evenly.
    for (size_t i = 0; i < m_Sections.size(); ++i) {
        _STORAGE_SECTION_ENTRY& entry = m_Sections[i];
        entry.LogicalStart = total;
        // A length that would overflow the 64-bit total marks failure and is left out of the
        // total.
        if (entry.Length > ~0ull - total)
            result = ORBK_ERR_INVALID_PARAMETER;
        else
            total += entry.Length;
        entry.Member->Reference();
        _DEVICE_PROFILE member;
        if (!entry.Member->GetProfile(&member)) {
            result = ORBK_ERR_INVALID_PARAMETER;
            continue;
        }
        if (i == 0)
            m_Profile.CreationValue = member.CreationValue;
        if (m_Profile.BytesPerSector != 0 && m_Profile.BytesPerSector != member.BytesPerSector)
            result = ORBK_ERR_INVALID_PARAMETER;
        else
            m_Profile.BytesPerSector = member.BytesPerSector;
        if (member.ReadOnly)
            m_Profile.ReadOnly = 1;
        if (member.MembersReady == 0)
            m_Profile.MembersReady = 0;
    }
    m_Profile.TotalSectors = total;
    return result;
}

UINT32 CSectionDevice::ResetSections(const _STORAGE_SECTION_ENTRY* entries, int count, int)
{
    // On failure or empty input, m_dwSectionCount stays 0, so LocateSection and GetProfile see no
    // sections.
    CMutexGuard guard(m_SectionLock);
    UINT32 result = InstallSections(entries, count);
    if (result == 0 && !m_Sections.empty()) {
        m_dwSectorShift = ServiceBitGetValueShift(m_Profile.BytesPerSector);
        if (m_dwSectorShift == 0)
            LogAssert(s_szSource, 306);
        m_dwSectionCount = static_cast<UINT32>(m_Sections.size());
    }
    result = FinishSections(result);
    // The table is rebuilt even after a failure; with no sections, every slot holds 0.
    GenerateAccelTable(m_Profile.TotalSectors, m_Sections.data(), m_dwSectionCount);
    return result;
}

UINT32 CSectionDevice::FinishSections(UINT32 result)
{
    // Refused sections are not kept: a device over members it cannot read as one is no device.
    if (result != 0) {
        ReleaseSections();
        m_Profile.TotalSectors = 0;
    }
    m_Profile.Kind = DEVICE_KIND_COMPOSED;
    m_Profile.SubKind = 1;
    m_Profile.SectionCount = m_dwSectionCount;
    return result;
}

// Splits the sector space into 16 slots of 2^m_dwAccelShift sectors and records, for each slot,
// the last section starting at or before its first sector. The shift is the total's highest set
// bit minus 3: a total of 1000 has its high bit at 9, giving a shift of 6 and slots of 64 sectors
// that reach 1024.
void CSectionDevice::GenerateAccelTable(UINT64 total, const _STORAGE_SECTION_ENTRY* entries, UINT32 count)
{
    // Every sector below the total falls in one of the 16 slots.
    int high = -1;
    for (UINT64 value = total; value; value >>= 1)
        ++high;
    m_dwAccelShift = high > 3 ? static_cast<UINT32>(high - 3) : 0;
    for (UINT32 slot = 0; slot < 16; ++slot) {
        UINT32 index = 0;
        if (count > 0) {
            const UINT64 start = static_cast<UINT64>(slot) << m_dwAccelShift;
            index = count - 1;
            // Slots starting at or past the total point at the last section. LocateSection refuses
            // such sectors before using the table.
            if (start < total) {
                for (UINT32 i = 0; i < count; ++i) {
                    if (entries[i].LogicalStart <= start)
                        index = i;
                    else
                        break;
                }
            }
        }
        m_AccelTable[slot] = index;
    }
}

UINT32 CSectionDevice::LocateSection(UINT64 sector, _STORAGE_SECTION_ENTRY** entry, int* index)
{
    if (sector >= m_Profile.TotalSectors || m_dwSectionCount == 0)
        return ORBK_ERR_HANDLE_EOF;
    UINT64 slot = sector >> m_dwAccelShift;
    if (slot >= 16) {
        LogAssert(s_szSource, 321);
        return ORBK_ERR_HANDLE_EOF;
    }
    UINT32 i = m_AccelTable[slot];
    if (i >= m_dwSectionCount)
        return ORBK_ERR_HANDLE_EOF;
    // The table gives a starting point, and the scan moves forward from it. With starts 0 and 100
    // and 64-sector slots, sector 110 falls in slot 1, which holds section 0, and the scan steps
    // to section 1.
    while (i + 1 < m_dwSectionCount && m_Sections[i + 1].LogicalStart <= sector)
        ++i;
    if (entry)
        *entry = &m_Sections[i];
    if (index)
        *index = static_cast<int>(i);
    return 0;
}

// Holds m_SectionLock for the whole transfer, so the sections cannot be replaced midway. Each pass
// moves what fits before the current section's end, then continues at offset 0 of the next. For
// example, with sections of 100 and 50, moving 20 sectors from 90 takes 10 from each.
UINT32 CSectionDevice::Transfer(UINT64 sector, void* buffer, UINT32 count, bool write)
{
    if (count == 0)
        return 0;
    CMutexGuard guard(m_SectionLock);
    _STORAGE_SECTION_ENTRY* entry = nullptr;
    int index = 0;
    UINT32 result = LocateSection(sector, &entry, &index);
    if (result != 0)
        return result;
    const UINT64 bytesPerSector = m_Profile.BytesPerSector;
    UINT8* data = static_cast<UINT8*>(buffer);
    UINT64 offset = sector - entry->LogicalStart;
    UINT32 remaining = count;
    for (;;) {
        const _STORAGE_SECTION_ENTRY& section = m_Sections[index];
        UINT64 room = section.Length - offset;
        UINT32 now = room < remaining ? static_cast<UINT32>(room) : remaining;
        if (now > 0) {
            UINT64 at = section.MemberStart + offset;
            result = write ? section.Member->WriteAbsolute(at, data, now) : section.Member->ReadAbsolute(at, data, now);
            // A member's failure ends the transfer and is the answer. Sectors already moved stay
            // moved.
            if (result != 0)
                break;
            remaining -= now;
            data += now * bytesPerSector;
        }
        if (remaining == 0)
            break;
        if (static_cast<UINT32>(index) + 1 >= m_dwSectionCount) {
            // Past the total: what fitted was moved, and the caller learns that it was short.
            result = ORBK_ERR_HANDLE_EOF;
            break;
        }
        ++index;
        offset = 0;
    }
    return result;
}

UINT32 CSectionDevice::ReadAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    return Transfer(sector, buffer, count, false);
}

UINT32 CSectionDevice::WriteAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    return Transfer(sector, buffer, count, true);
}

UINT32 CSectionDevice::Restart() { return ORBK_ERR_NOT_SUPPORTED; }

INT64 CSectionDevice::GetDeviceHandle() { return 0; }

// A device with no sections has no profile to give.
int CSectionDevice::GetProfile(_DEVICE_PROFILE* profile)
{
    if (!profile || m_dwSectionCount == 0)
        return 0;
    return CCommonBlockDevice::GetProfile(profile);
}

int CSectionDevice::GetSections(std::vector<UINT8>& sections) { return DescribeSections(sections, false); }

// Appends a header, then one record per section. Types 1 and 2 are written as their own entries,
// with MemberNumber set to their index when numbered. Any other member describes itself by
// appending its own header and entries. A member that cannot do so ends the walk with 0, leaving
// what was already appended in sections.
int CSectionDevice::DescribeSections(std::vector<UINT8>& sections, bool numbered)
{
    if (m_dwSectionCount == 0)
        return 0;
    CMutexGuard guard(m_SectionLock);
    AppendSectionHeader(sections, DEVICE_KIND_COMPOSED, m_dwSectionCount);
    for (UINT32 i = 0; i < m_dwSectionCount; ++i) {
        _STORAGE_SECTION_ENTRY entry = m_Sections[i];
        if (entry.Type == 1 || entry.Type == 2) {
            if (numbered)
                entry.MemberNumber = i;
            AppendSectionEntry(sections, entry);
            continue;
        }
        const size_t header = sections.size();
        if (!entry.Member->GetSections(sections))
            return 0;
        // The member's own header carries its number in place of its first 32-bit zero.
        if (numbered && sections.size() >= header + sizeof(_STORAGE_SECTION_ENTRY))
            std::memcpy(sections.data() + header + 4, &i, sizeof(i));
    }
    return 1;
}

// The last two arguments are ignored. If the sections are refused, the device is released and null
// is returned.
CSectionDevice* CreateSectionDevice(const IBlockDevice::_STORAGE_SECTION_ENTRY* entries, int count, const CHAR16* name,
                                    UINT32, UINT32)
{
    CSectionDevice* device = new CSectionDevice(name);
    if (!device)
        return nullptr;
    if (device->ResetSections(entries, count, 0) != 0) {
        device->Release();
        return nullptr;
    }
    return device;
}
