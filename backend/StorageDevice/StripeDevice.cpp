// CStripeDevice: sectors spread over the members a stripe at a time.
#include <cstring>

#include "BitService.h"
#include "Log.h"
#include "StorageDevice/BlockWalk.h"
#include "SectionDevice.h"

namespace {

const char s_szSource[] = "VirtualBlockDevice";

}  // namespace

CStripeDevice::CStripeDevice(const CHAR16* name)
    : CSectionDevice(name), m_dwStripeSectors(0), m_dwStripeShift(0), m_dwStripeBytes(0)
{
}

// Does nothing: StripeTransfer finds each stripe by arithmetic, with no table.
void CStripeDevice::GenerateAccelTable(UINT64, const _STORAGE_SECTION_ENTRY*, UINT32) {}

// The stripe geometry is cleared first, so a refused reset leaves none behind.
UINT32 CStripeDevice::ResetSections(const _STORAGE_SECTION_ENTRY* entries, int count, int stripeBytes)
{
    CMutexGuard guard(m_SectionLock);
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
            // Every member uses only as many whole stripes as the shortest member holds. Members
            // of 1000 and 1200 sectors with 128-sector stripes give 7 stripes each, for a total of
            // 7 × 2 × 128 = 1792.
            const UINT64 stripes = shortest >> m_dwStripeShift;
            const UINT64 members = m_Sections.size();
            // Refuses a stripe count whose sector total would not fit in 64 bits once shifted
            // back.
            if (stripes > (~0ull >> m_dwStripeShift) / members) {
                result = ORBK_ERR_INVALID_PARAMETER;
            } else {
                m_Profile.TotalSectors = (stripes * members) << m_dwStripeShift;
                m_dwSectorShift = ServiceBitGetValueShift(bytesPerSector);
                m_dwSectionCount = static_cast<UINT32>(members);
            }
        }
    }
    return FinishSections(result);
}

UINT32 CStripeDevice::StripeTransfer(UINT64 sector, void* buffer, UINT32 count, bool write)
{
    if (count == 0)
        return 0;
    CMutexGuard guard(m_SectionLock);
    if (m_dwSectionCount == 0)
        return ORBK_ERR_HANDLE_EOF;
    const UINT64 members = m_dwSectionCount;
    UINT8* data = static_cast<UINT8*>(buffer);
    // WalkBlocks splits the transfer at stripe edges, so each step stays inside one member's
    // stripe. A failing step ends the walk.
    return WalkBlocks(sector, count, m_Profile.TotalSectors, m_dwStripeSectors, m_Profile.BytesPerSector,
                      [&](UINT64 at, UINT32 within, UINT32 now, size_t done) {
                          // Stripes are dealt round-robin: stripe s lives on member s % members,
                          // as that member's stripe s / members. With 2 members and 128-sector
                          // stripes, sector 300 is in stripe 2 at 44 within it, so it maps to
                          // member 0 at MemberStart + 128 + 44.
                          const UINT64 stripe = at >> m_dwStripeShift;
                          const _STORAGE_SECTION_ENTRY& member = m_Sections[static_cast<size_t>(stripe % members)];
                          const UINT64 memberSector =
                              member.MemberStart + ((stripe / members) << m_dwStripeShift) + within;
                          return write ? member.Member->WriteAbsolute(memberSector, data + done, now)
                                       : member.Member->ReadAbsolute(memberSector, data + done, now);
                      });
}

UINT32 CStripeDevice::ReadAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    return StripeTransfer(sector, buffer, count, false);
}

UINT32 CStripeDevice::WriteAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    return StripeTransfer(sector, buffer, count, true);
}

// Each member is numbered by its position, which decides the stripes it holds.
int CStripeDevice::GetSections(std::vector<UINT8>& sections) { return DescribeSections(sections, true); }

// stripeBytes goes to ResetSections, and the last two arguments are ignored.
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
