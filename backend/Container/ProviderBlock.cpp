// CProviderBlock, CProviderBlock2 and CreateBlockDeviceCacheHolder.
#include "ProviderBlock.h"

#include <cstring>
#include <new>

#include "BitService.h"
#include "Log.h"

namespace {

const char s_szSource[] = "BlockHolder";

// Zero is excluded. Clearing the lowest set bit with value & (value - 1) leaves zero only for a
// single set bit.
bool PowerOfTwo(UINT64 value) { return value && !(value & (value - 1)); }

}  // namespace

// Per-window counts are quotients of the window bytes. The shifts stand in for multiplying by
// these counts, which the factory keeps to powers of two.
CProviderBlock::CProviderBlock(IBlockDevice* device, UINT64 totalSectors, UINT32 bytesPerSector, UINT32 objectBytes,
                               UINT32 windowBytes)
    : m_pDevice(device), m_qwTotalSectors(totalSectors), m_dwBytesPerSector(bytesPerSector),
      m_dwObjectsPerWindow(objectBytes ? windowBytes / objectBytes : 0),
      m_dwObjectsPerWindowShift(ServiceBitGetValueShift(m_dwObjectsPerWindow)), m_dwObjectBytes(objectBytes),
      m_dwSectorsPerWindow(bytesPerSector ? windowBytes / bytesPerSector : 0),
      m_dwSectorsPerWindowShift(ServiceBitGetValueShift(m_dwSectorsPerWindow)), m_dwWindowBytes(windowBytes)
{
}

int CProviderBlock::FixupOffsetAndSize(UINT64& sector, UINT32& count)
{
    // A start at or past the total is refused. Otherwise count is cut to the sectors left: with a
    // total of 100, sector 96 and count 8, count becomes 4.
    if (sector >= m_qwTotalSectors)
        return 0;
    if (count > m_qwTotalSectors - sector)
        count = static_cast<UINT32>(m_qwTotalSectors - sector);
    return 1;
}

UINT32 CProviderBlock::CreateObject(UINT64 id, void** object, void*, int load)
{
    if (!object)
        return ORBK_ERR_INVALID_PARAMETER;
    *object = nullptr;
    // Refuses ids whose shift to a sector number would overflow 64 bits.
    if (id > (~0ull >> m_dwSectorsPerWindowShift))
        return 84;
    UINT64 sector = id << m_dwSectorsPerWindowShift;
    UINT32 count = m_dwSectorsPerWindow;
    if (!FixupOffsetAndSize(sector, count))
        return 84;
    // The buffer is a whole window even when the count was cut short.
    UINT8* buffer = new (std::nothrow) UINT8[m_dwWindowBytes];
    if (!buffer)
        return ORBK_ERR_NO_MEMORY;
    // With load 0 the bytes are left for the caller to write, as WriteTotalObject does with the
    // whole section.
    if (load) {
        UINT32 result = m_pDevice->ReadAbsolute(sector, buffer, count);
        if (result != 0) {
            delete[] buffer;
            return result;
        }
    }
    // A window cut short by the total holds zeros past it, never stale heap bytes.
    const size_t filled = static_cast<size_t>(count) * m_dwBytesPerSector;
    if (filled < m_dwWindowBytes)
        std::memset(buffer + filled, 0, m_dwWindowBytes - filled);
    *object = buffer;
    return 0;
}

UINT32 CProviderBlock::FlushObject(UINT64 id, void* object, int first, int count)
{
    // first and count are in sectors within the window.
    if (first < 0 || static_cast<UINT32>(first) >= m_dwSectorsPerWindow) {
        LogAssert(s_szSource, 118);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    // The sum is taken in 64 bits, so a large count cannot wrap past the check.
    if (count < 0 || static_cast<UINT64>(first) + static_cast<UINT64>(count) > m_dwSectorsPerWindow) {
        LogAssert(s_szSource, 119);
        return ORBK_ERR_INVALID_PARAMETER;
    }
    if (!object || id > (~0ull >> m_dwSectorsPerWindowShift))
        return ORBK_ERR_INVALID_PARAMETER;
    UINT64 sector = (id << m_dwSectorsPerWindowShift) + static_cast<UINT64>(first);
    // A count of 0 means up to the window's end. For example, with 8 sectors per window, id 3,
    // first 2 and count 0 write 6 sectors from sector 26.
    UINT32 sectors = count ? static_cast<UINT32>(count) : m_dwSectorsPerWindow - static_cast<UINT32>(first);
    // Nothing past the total is written.
    if (!FixupOffsetAndSize(sector, sectors))
        return 84;
    return m_pDevice->WriteAbsolute(
        sector, static_cast<UINT8*>(object) + static_cast<size_t>(first) * m_dwBytesPerSector, sectors);
}

CProviderBlock2::CProviderBlock2(IBlockDevice* device, UINT64 baseSector, UINT64 totalSectors, UINT32 bytesPerSector,
                                 UINT32 objectBytes, UINT32 windowBytes)
    : CProviderBlock(device, totalSectors, bytesPerSector, objectBytes, windowBytes), m_qwBaseSector(baseSector)
{
}

int CProviderBlock2::FixupOffsetAndSize(UINT64& sector, UINT32& count)
{
    // The range is clamped in relative sectors first. The base is added afterwards, refusing a sum
    // that would overflow.
    if (!CProviderBlock::FixupOffsetAndSize(sector, count))
        return 0;
    if (sector > ~0ull - m_qwBaseSector)
        return 0;
    sector += m_qwBaseSector;
    return 1;
}

CWindowCacheHolder* CreateBlockDeviceCacheHolder(CACHE_HASH_ROUTINE hash, void* hashContext, int buckets,
                                                 IBlockDevice* device, UINT64 baseSector, UINT64 totalSectors,
                                                 UINT32 bytesPerSector, UINT32 objectBytes, int capacity,
                                                 UINT32 windowBytes)
{
    bool sound = true;
    // Each failed check is logged and skips the rest, so only the first problem is reported.
    if (!bytesPerSector || !device || !objectBytes || !totalSectors || !windowBytes) {
        LogAssert(s_szSource, 61);
        sound = false;
    } else if (!PowerOfTwo(bytesPerSector) || !PowerOfTwo(objectBytes) || !PowerOfTwo(windowBytes)) {
        LogAssert(s_szSource, 63);
        sound = false;
    } else if (objectBytes < bytesPerSector) {
        LogAssert(s_szSource, 64);
        sound = false;
    } else if (bytesPerSector >= windowBytes) {
        LogAssert(s_szSource, 65);
        sound = false;
    } else if (objectBytes > windowBytes) {
        LogAssert(s_szSource, 66);
        sound = false;
    }
    // Sizes that break the window arithmetic would read and write outside the windows.
    if (!sound || windowBytes > 0x40000000u)
        return nullptr;
    // A base of 0 needs no offset, so the plain provider is used.
    CProviderBlock* provider =
        baseSector ? new (std::nothrow)
                         CProviderBlock2(device, baseSector, totalSectors, bytesPerSector, objectBytes, windowBytes)
                   : new (std::nothrow) CProviderBlock(device, totalSectors, bytesPerSector, objectBytes, windowBytes);
    if (!provider)
        return nullptr;
    // The holder is built to own the provider. A nonpositive capacity becomes 1024.
    CWindowCacheHolder* holder =
        CreateWindowCacheHolder(hash, hashContext, buckets, provider, static_cast<int>(objectBytes),
                                static_cast<int>(windowBytes), 1, capacity > 0 ? capacity : 1024);
    if (!holder) {
        // On failure Usable has already disowned the provider, so it is deleted here exactly once.
        delete provider;
        return nullptr;
    }
    // Objects that begin at or past the total are refused.
    const UINT64 objectSectors = objectBytes / bytesPerSector;
    holder->SetObjectLimit(totalSectors / objectSectors + (totalSectors % objectSectors ? 1 : 0));
    return holder;
}
