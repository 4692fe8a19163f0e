// The FAT32 volume: boot-sector checks, layout, the table holders and the data area.
#include <cstring>

#include "BitService.h"
#include "FAT/FATReader.h"
#include "Log.h"
#include "ByteOrder.h"
#include "SectionDevice.h"

using ByteOrder::LE16;
using ByteOrder::LE32;

namespace {

// Bytes per cache window. The table holders step through the table in windows of this size, and
// the data cache never uses a smaller window.
constexpr UINT32 WINDOW = 65536;
// The table device is opened for reading and writing, shared for both.
constexpr UINT32 FAT_DEVICE_ACCESS = 0xC0000000u;
constexpr UINT32 FAT_DEVICE_SHARE = 3;
// Windows the table cache keeps.
constexpr int FAT_CACHE_WINDOWS = 32;

}  // namespace

// Reads the parameter block fields from fixed little-endian offsets of a boot sector, so s must
// hold at least 512 bytes because the signature sits at 510. Nothing is checked here; IsValidBPB
// and Mount judge the values.
CFAT_BPB CFAT_BPB::Parse(const UINT8* s)
{
    CFAT_BPB b;
    b.BytesPerSector = LE16(s + 11);
    b.SectorsPerCluster = s[13];
    b.ReservedSectors = LE16(s + 14);
    b.NumberOfFATs = s[16];
    b.RootEntries = LE16(s + 17);
    b.TotalSectors16 = LE16(s + 19);
    b.SectorsPerFAT16 = LE16(s + 22);
    b.HiddenSectors = LE32(s + 28);
    b.TotalSectors32 = LE32(s + 32);
    b.SectorsPerFAT32 = LE32(s + 36);
    b.ExtendedFlags = LE16(s + 40);
    b.RootCluster = LE32(s + 44);
    b.FSInfoSector = LE16(s + 48);
    b.Signature = LE16(s + 510);
    return b;
}

bool CFAT_BPB::IsValidBPB(UINT32 deviceBytesPerSector) const
{
    // A sector of at least 512 bytes; a cluster of a power of two sectors.
    if (!DriverDevice::IsPowerOfTwo(deviceBytesPerSector) || deviceBytesPerSector < 512)
        return false;
    // IsPowerOfTwo(0) is false, so a zero SectorsPerCluster fails here and Mount never divides by
    // it.
    if (!DriverDevice::IsPowerOfTwo(SectorsPerCluster))
        return false;
    // The block's own sector size must equal the device's, and at least one table must exist.
    return Signature == 0xAA55 && BytesPerSector == deviceBytesPerSector && NumberOfFATs != 0;
}

// The end mark follows the entry width: the 32-bit threshold for 32-bit entries, the 16-bit one
// otherwise. m_bResident starts false for either holder.
IFATHolder::IFATHolder(UINT32 entryBits, UINT64 fatBytes, ICacheHolder* cache, UINT32 bytesPerSector)
    : m_uEntryBits(entryBits), m_uEndMark(entryBits == 32 ? 0x0FFFFFF7u : 0xFFF7u), m_uFATBytes(fatBytes),
      m_pCache(cache), m_uBytesPerSector(bytesPerSector), m_bResident(false)
{
}

// Returns 0 for a readable entry, ERR_PAST_END for an end-of-chain value, else bad format.
// Example: a 4096-byte table of 32-bit entries passes cluster 1023, since (1023+1)*4 = 4096, and
// fails cluster 1024, since 4100 > 4096.
UINT32 IFATHolder::CheckCluster(UINT32 cluster) const
{
    if (IsEndCluster(cluster))
        return DriverDevice::ERR_PAST_END;
    // Clusters 0 and 1 are no data clusters; an entry past the table does not exist.
    if (cluster < 2 || static_cast<UINT64>(cluster + 1) * (m_uEntryBits / 8) > m_uFATBytes)
        return ORBK_ERR_BAD_FORMAT;
    return 0;
}

UINT32 IFATHolder::Entry(const UINT8* bytes) const { return m_uEntryBits == 32 ? LE32(bytes) : LE16(bytes); }

// Copies the whole table into memory, one window at a time, keyed by the sector where the window
// starts. A 100000-byte table reads windows at 0 and 65536, and the second copies only its 34464
// remaining bytes. Each window is released after its copy, and a failed query stops with the
// cache's error.
UINT32 CResidentFAT::Initialize()
{
    m_Table.assign(static_cast<size_t>(m_uFATBytes), 0);
    for (UINT64 at = 0; at < m_uFATBytes; at += WINDOW) {
        void* window = nullptr;
        UINT64 id = at / m_uBytesPerSector;
        UINT32 result = m_pCache->QueryObject(id, &window, nullptr, nullptr, 1);
        if (result)
            return result;
        UINT64 left = m_uFATBytes - at;
        std::memcpy(m_Table.data() + at, window, static_cast<size_t>(left < WINDOW ? left : WINDOW));
        m_pCache->ReleaseObject(id);
    }
    return 0;
}

// Answers from the in-memory copy, so Initialize must have succeeded first. The entry read is
// returned as the next cluster without further checks.
UINT32 CResidentFAT::GetNextCluster(UINT32 cluster, UINT32* next)
{
    UINT32 result = CheckCluster(cluster);
    if (result)
        return result;
    *next = Entry(m_Table.data() + static_cast<size_t>(cluster) * (m_uEntryBits / 8));
    return 0;
}

CNormalFAT::CNormalFAT(UINT32 entryBits, UINT64 fatBytes, ICacheHolder* cache, UINT32 bytesPerSector)
    : IFATHolder(entryBits, fatBytes, cache, bytesPerSector)
{
}

// Reads one entry through the table cache and holds the pin only while reading. With 32-bit
// entries a window holds 65536/4 = 16384 entries. Cluster 20000 lies in window 1, which starts at
// sector 128 for 512-byte sectors; its entry is at byte 3616*4 = 14464 inside that window.
UINT32 CNormalFAT::GetNextCluster(UINT32 cluster, UINT32* next)
{
    UINT32 result = CheckCluster(cluster);
    if (result)
        return result;
    const UINT32 perWindow = WINDOW / (m_uEntryBits / 8);
    UINT64 window = cluster / perWindow;
    UINT64 id = window * WINDOW / m_uBytesPerSector;
    void* bytes = nullptr;
    result = m_pCache->QueryObject(id, &bytes, nullptr, nullptr, 1);
    if (result)
        return result;
    *next = Entry(static_cast<UINT8*>(bytes) + (cluster % perWindow) * (m_uEntryBits / 8));
    m_pCache->ReleaseObject(id);
    return 0;
}

// Tables up to FAT_RESIDENT_LIMIT bytes are copied whole; larger ones are read per lookup. The
// caller owns the holder and must call Initialize on it.
IFATHolder* CreateFATHolder(UINT32 entryBits, UINT64 fatBytes, ICacheHolder* cache, UINT32 bytesPerSector)
{
    if (fatBytes <= FAT_RESIDENT_LIMIT)
        return new CResidentFAT(entryBits, fatBytes, cache, bytesPerSector);
    return new CNormalFAT(entryBits, fatBytes, cache, bytesPerSector);
}

CFATBase::CFATBase(IBlockDevice* device)
    : m_pDevice(device), m_uClusterCount(0), m_uNumberOfFATs(0), m_uActiveFAT(0), m_bMirroring(false),
      m_uTotalSectors(0), m_uBytesPerSector(0), m_uClusterBytes(0), m_uSectorsPerCluster(0), m_uSectorsPerFAT(0),
      m_uHiddenSectors(0), m_uReservedSectors(0), m_uFirstDataSector(0), m_pFATDevice(nullptr)
{
}

CFATBase::~CFATBase()
{
    // The holder reads through the table cache: it goes first.
    m_pHolder.reset();
    m_pDataCache.reset();
    // The table cache reads from the table device, so the cache is reset before the device is
    // released.
    m_pFATCache.reset();
    if (m_pFATDevice)
        m_pFATDevice->Release();
}

// Checks a FAT32 boot block against the device and sets the layout, then builds the table device,
// the caches and the table holder, in that order. Any nonzero result leaves the volume unusable.
UINT32 CFAT32::Mount(const CFAT_BPB& bpb)
{
    IBlockDevice::_DEVICE_PROFILE profile;
    if (!DriverDevice::ReadProfile(m_pDevice, &profile))
        return ORBK_ERR_INVALID_PARAMETER;
    m_FSInfo.assign(profile.BytesPerSector, 0);
    // The FSInfo sector is read by its sector number into one device sector.
    UINT32 result = m_pDevice->ReadAbsolute(bpb.FSInfoSector, m_FSInfo.data(), 1);
    if (result)
        return result;

    // FAT32 keeps its root directory in a cluster chain, so a fixed root entry count is refused.
    if (bpb.RootEntries != 0)
        return ORBK_ERR_BAD_FORMAT;
    if (!bpb.TotalSectors16 && !bpb.TotalSectors32)
        return ORBK_ERR_BAD_FORMAT;
    // The 16-bit count is used whenever it is nonzero.
    m_uTotalSectors = bpb.TotalSectors16 ? bpb.TotalSectors16 : bpb.TotalSectors32;
    m_uSectorsPerFAT = bpb.SectorsPerFAT();
    if (!m_uSectorsPerFAT)
        return ORBK_ERR_BAD_FORMAT;
    if (bpb.RootCluster < 2 || bpb.RootCluster > 0x0FFFFFF7u)
        return ORBK_ERR_BAD_FORMAT;
    const UINT8* info = m_FSInfo.data();
    if (std::memcmp(info, "RRaA", 4) != 0 || LE32(info + 508) != 0xAA550000u || std::memcmp(info + 484, "rrAa", 4) != 0)
        return ORBK_ERR_BAD_FORMAT;
    m_uFirstDataSector = bpb.ReservedSectors + static_cast<UINT64>(bpb.NumberOfFATs) * m_uSectorsPerFAT;
    // The tables must leave room for data inside the volume.
    if (m_uFirstDataSector >= m_uTotalSectors)
        return ORBK_ERR_BAD_FORMAT;
    // Example: 32 reserved sectors and 2 tables of 7700 sectors put data at sector 15432. On
    // 1000000 sectors with 8 sectors per cluster, that gives 984568/8 = 123071 clusters.
    UINT64 clusters = (m_uTotalSectors - m_uFirstDataSector) / bpb.SectorsPerCluster;
    if (!clusters || clusters > 0x0FFFFFF5u)
        return ORBK_ERR_BAD_FORMAT;
    m_uClusterCount = static_cast<UINT32>(clusters);
    // Cluster numbers start at 2, so the root cluster must lie below the count plus 2.
    if (bpb.RootCluster >= m_uClusterCount + 2)
        return ORBK_ERR_BAD_FORMAT;
    m_uRootCluster = bpb.RootCluster;
    // The volume may not claim more sectors than the device reports.
    if (m_uTotalSectors > profile.TotalSectors)
        return ORBK_ERR_BAD_FORMAT;

    m_uBytesPerSector = bpb.BytesPerSector;
    m_uReservedSectors = bpb.ReservedSectors;
    m_uSectorsPerCluster = bpb.SectorsPerCluster;
    m_uClusterBytes = profile.BytesPerSector * bpb.SectorsPerCluster;
    m_uHiddenSectors = bpb.HiddenSectors;
    m_uNumberOfFATs = bpb.NumberOfFATs;

    // CreateService must come first: the holder reads through m_pFATCache, which it creates.
    result = CreateService(bpb, "FAT32");
    if (result)
        return result;
    m_pHolder.reset(CreateFATHolder(32, static_cast<UINT64>(m_uSectorsPerFAT) * m_uBytesPerSector, m_pFATCache.get(),
                                    m_uBytesPerSector));
    if (!m_pHolder)
        return ORBK_ERR_NO_MEMORY;
    return m_pHolder->Initialize();
}

// When bit 0x80 of the extended flags is clear and several tables exist, every copy is read
// through a mirror device. Otherwise the active table is the low four bits of the flags when
// mirroring is off, or table 0 when only one table exists. In that case the volume counts a single
// table from then on.
UINT32 CFATBase::CreateService(const CFAT_BPB& bpb, const char* name)
{
    m_bMirroring = !(bpb.ExtendedFlags & 0x80);
    m_uSectorsPerFAT = bpb.SectorsPerFAT();
    CString16 text(name);
    UINT32 fat = 0;
    if (m_bMirroring && m_uNumberOfFATs > 1) {
        m_uActiveFAT = 0;
        m_sFATDevice.Format(u"%s_allFAT_%d", static_cast<CHAR16*>(text), static_cast<int>(m_uNumberOfFATs));
    } else {
        fat = m_bMirroring ? 0 : (bpb.ExtendedFlags & 0x0F);
        // An active table that does not exist cannot be read.
        if (fat >= m_uNumberOfFATs)
            return ORBK_ERR_BAD_FORMAT;
        m_uActiveFAT = fat;
        m_sFATDevice.Format(u"%s_FAT_%d", static_cast<CHAR16*>(text), static_cast<int>(fat));
        m_uNumberOfFATs = 1;
    }
    // One section per table copy the volume reads: every copy under a mirror, else the active one.
    const UINT32 copies = m_bMirroring && m_uNumberOfFATs > 1 ? m_uNumberOfFATs : 1;
    std::vector<IBlockDevice::_STORAGE_SECTION_ENTRY> sections(copies);
    for (UINT32 i = 0; i < copies; ++i) {
        IBlockDevice::_STORAGE_SECTION_ENTRY& entry = sections[i];
        std::memset(&entry, 0, sizeof(entry));
        entry.Member = m_pDevice;
        entry.Length = m_uSectorsPerFAT;
        // Example: 32 reserved sectors and 7700 sectors per table place table 1 at sectors 7732 to
        // 15431.
        entry.MemberStart = bpb.ReservedSectors + static_cast<UINT64>(copies > 1 ? i : fat) * m_uSectorsPerFAT;
        entry.MemberLast = entry.MemberStart + m_uSectorsPerFAT - 1;
    }
    if (copies > 1)
        m_pFATDevice = CreateMirrorDevice(sections.data(), static_cast<int>(copies), m_sFATDevice, FAT_DEVICE_ACCESS,
                                          FAT_DEVICE_SHARE);
    else
        m_pFATDevice = CreateSectionDevice(sections.data(), 1, m_sFATDevice, FAT_DEVICE_ACCESS, FAT_DEVICE_SHARE);
    if (!m_pFATDevice)
        return ORBK_ERR_NO_MEMORY;
    m_pFATCache.reset(CreateBlockDeviceCacheHolder(nullptr, nullptr, 0, m_pFATDevice, 0, m_uSectorsPerFAT,
                                                   m_uBytesPerSector, m_uBytesPerSector, FAT_CACHE_WINDOWS, WINDOW));
    // A cluster larger than a window gets windows of one cluster.
    const UINT32 dataWindow = m_uClusterBytes > WINDOW ? m_uClusterBytes : WINDOW;
    // The data cache covers the volume from the first data sector to its end, one unit per
    // cluster, so unit 0 is cluster 2.
    m_pDataCache.reset(CreateBlockDeviceCacheHolder(nullptr, nullptr, 0, m_pDevice, m_uFirstDataSector,
                                                    m_uTotalSectors - m_uFirstDataSector, m_uBytesPerSector,
                                                    m_uClusterBytes, 1024, dataWindow));
    if (!m_pFATCache || !m_pDataCache)
        return ORBK_ERR_NO_MEMORY;
    return 0;
}

// Pins a cluster's bytes in the data cache, and each success needs a ReleaseCluster with the same
// number. Clusters below 2 or past the count are refused, with *data left null.
UINT32 CFATBase::QueryCluster(UINT32 cluster, UINT8** data)
{
    *data = nullptr;
    if (cluster < 2 || cluster - 2 >= m_uClusterCount)
        return ORBK_ERR_BAD_FORMAT;
    void* bytes = nullptr;
    UINT32 result = m_pDataCache->QueryObject(cluster - 2, &bytes, nullptr, nullptr, 1);
    if (!result)
        *data = static_cast<UINT8*>(bytes);
    return result;
}

void CFATBase::ReleaseCluster(UINT32 cluster)
{
    // Clusters below 2 are never pinned by QueryCluster, so there is nothing to release for them.
    if (cluster >= 2)
        m_pDataCache->ReleaseObject(cluster - 2);
}
