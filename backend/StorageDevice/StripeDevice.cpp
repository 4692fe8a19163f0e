// CStripeDevice: sectors spread over the members a stripe at a time.
#include <cstring>

#include "BitService.h"
#include "Log.h"
#include "SectionDevice.h"

namespace {

const char s_szSource[] = "VirtualBlockDevice";

}  // namespace

CStripeDevice::CStripeDevice(const CHAR16* name)
    : CSectionDevice(name), m_dwStripeSectors(0), m_dwStripeShift(0), m_dwStripeBytes(0)
{
}

void CStripeDevice::GenerateAccelTable(UINT64, const _STORAGE_SECTION_ENTRY*, UINT32) {}

UINT32 CStripeDevice::ResetSections(const _STORAGE_SECTION_ENTRY* entries, int count, int stripeBytes)
{
    m_SectionLock.Acquire();
    UINT32 result = InstallSections(entries, count);
    m_dwStripeSectors = 0;
    m_dwStripeShift = 0;
    m_dwStripeBytes = 0;
    if (result == 0 && !m_Sections.empty()) {
        const UINT32 bytesPerSector = m_Profile.BytesPerSector;
        UINT32 sectors = (bytesPerSector && stripeBytes > 0) ? static_cast<UINT32>(stripeBytes) / bytesPerSector : 0;
        // Whole sectors, a power of two of them: anything else cannot be mapped.
        if (sectors == 0 || static_cast<UINT32>(stripeBytes) % bytesPerSector != 0 || (sectors & (sectors - 1))) {
            LogAssert(s_szSource, 675);
            result = ORBK_ERR_INVALID_PARAMETER;
        } else {
            m_dwStripeSectors = sectors;
            m_dwStripeShift = ServiceBitGetValueShift(sectors);
            m_dwStripeBytes = sectors * bytesPerSector;
            UINT64 shortest = m_Sections[0].Length;
            for (const _STORAGE_SECTION_ENTRY& entry : m_Sections)
                shortest = entry.Length < shortest ? entry.Length : shortest;
            const UINT64 stripes = shortest >> m_dwStripeShift;
            const UINT64 members = m_Sections.size();
            if (stripes > (~0ull >> m_dwStripeShift) / members) {
                result = ORBK_ERR_INVALID_PARAMETER;
            } else {
                m_Profile.TotalSectors = (stripes * members) << m_dwStripeShift;
                m_dwSectorShift = ServiceBitGetValueShift(bytesPerSector);
                m_dwSectionCount = static_cast<UINT32>(members);
                m_Profile.Kind = DEVICE_KIND_COMPOSED;
                m_Profile.SubKind = 1;
                m_Profile.SectionCount = m_dwSectionCount;
            }
        }
    }
    if (result != 0) {
        ReleaseSections();
        m_Profile.TotalSectors = 0;
        m_Profile.SectionCount = 0;
    }
    m_SectionLock.Release();
    return result;
}

UINT32 CStripeDevice::StripeTransfer(UINT64 sector, void* buffer, UINT32 count, bool write)
{
    if (count == 0)
        return 0;
    m_SectionLock.Acquire();
    const UINT64 total = m_Profile.TotalSectors;
    if (m_dwSectionCount == 0 || sector >= total) {
        m_SectionLock.Release();
        return ORBK_ERR_HANDLE_EOF;
    }
    const UINT64 members = m_dwSectionCount;
    const UINT64 bytesPerSector = m_Profile.BytesPerSector;
    UINT8* data = static_cast<UINT8*>(buffer);
    UINT32 remaining = count > total - sector ? static_cast<UINT32>(total - sector) : count;
    const bool cut = remaining < count;
    UINT32 result = 0;
    while (remaining > 0) {
        const UINT64 stripe = sector >> m_dwStripeShift;
        const UINT64 within = sector & (m_dwStripeSectors - 1);
        const _STORAGE_SECTION_ENTRY& member = m_Sections[static_cast<size_t>(stripe % members)];
        const UINT64 at = member.MemberStart + ((stripe / members) << m_dwStripeShift) + within;
        UINT64 room = m_dwStripeSectors - within;
        UINT32 now = room < remaining ? static_cast<UINT32>(room) : remaining;
        result = write ? member.Member->WriteAbsolute(at, data, now) : member.Member->ReadAbsolute(at, data, now);
        if (result != 0)
            break;
        remaining -= now;
        sector += now;
        data += now * bytesPerSector;
    }
    m_SectionLock.Release();
    return (result == 0 && cut) ? static_cast<UINT32>(ORBK_ERR_HANDLE_EOF) : result;
}

UINT32 CStripeDevice::ReadAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    return StripeTransfer(sector, buffer, count, false);
}

UINT32 CStripeDevice::WriteAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    return StripeTransfer(sector, buffer, count, true);
}

int CStripeDevice::GetSections(std::vector<UINT8>& sections)
{
    if (m_dwSectionCount == 0)
        return 0;
    m_SectionLock.Acquire();
    AppendSectionHeader(sections, DEVICE_KIND_COMPOSED, m_dwSectionCount);
    for (UINT32 i = 0; i < m_dwSectionCount; ++i) {
        _STORAGE_SECTION_ENTRY entry = m_Sections[i];
        if (entry.Type == 1 || entry.Type == 2) {
            entry.MemberNumber = i;
            AppendSectionEntry(sections, entry);
            continue;
        }
        const size_t header = sections.size();
        if (!entry.Member->GetSections(sections)) {
            m_SectionLock.Release();
            return 0;
        }
        if (sections.size() >= header + sizeof(_STORAGE_SECTION_ENTRY))
            std::memcpy(sections.data() + header + 4, &i, sizeof(i));
    }
    m_SectionLock.Release();
    return 1;
}

CStripeDevice* CreateStripeDevice(const IBlockDevice::_STORAGE_SECTION_ENTRY* entries, int count, int stripeBytes,
                                  const CHAR16* name, UINT32, UINT32)
{
    CStripeDevice* device = new CStripeDevice(name);
    if (!device)
        return nullptr;
    if (device->ResetSections(entries, count, stripeBytes) != 0) {
        device->Release();
        return nullptr;
    }
    return device;
}
