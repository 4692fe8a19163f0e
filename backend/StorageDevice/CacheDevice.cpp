// CCacheDevice: a member read and written through a window cache holder.
#include "CacheDevice.h"

#include <cstring>

#include "BitService.h"
#include "Container/ProviderBlock.h"
#include "Log.h"
#include "StorageDevice/BlockWalk.h"

namespace {

const char s_szSource[] = "VirtualBlockDevice";

}  // namespace

// Holds a reference on member for the object's life and takes the block geometry from its profile.
// For example, 4096-byte blocks over 512-byte sectors give an m_dwBlockSize of 8 sectors.
CCacheDevice::CCacheDevice(CACHE_HASH_ROUTINE hash, void* hashContext, int buckets, IBlockDevice* member,
                           UINT32 blockBytes, UINT32 cacheCount)
    : m_pHolder(nullptr), m_dwBlockBytes(blockBytes), m_dwBlockSize(0), m_dwBlockShift(0), m_pMember(member),
      m_qwTotalSectors(0), m_dwBytesPerSector(0)
{
    if (blockBytes == 0)
        LogAssert(s_szSource, 1390);
    if (!member) {
        LogAssert(s_szSource, 1391);
        return;
    }
    member->Reference();
    _DEVICE_PROFILE profile;
    // A member with no profile leaves m_pHolder null, and every Transfer then answers
    // ORBK_ERR_INTERNAL.
    if (!member->GetProfile(&profile))
        return;
    m_qwTotalSectors = profile.TotalSectors;
    m_dwBytesPerSector = profile.BytesPerSector;
    if (blockBytes < m_dwBytesPerSector)
        LogAssert(s_szSource, 1394);
    m_dwBlockSize = m_dwBytesPerSector ? blockBytes / m_dwBytesPerSector : 0;
    m_dwBlockShift = ServiceBitGetValueShift(m_dwBlockSize);
    // The holder takes an int capacity, so counts above 0x7FFFFFFF are clamped rather than turned
    // negative.
    int capacity = cacheCount > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(cacheCount);
    m_pHolder = CreateBlockDeviceCacheHolder(hash, hashContext, buckets, member, 0, m_qwTotalSectors,
                                             m_dwBytesPerSector, m_dwBytesPerSector, capacity, blockBytes);
    if (!m_pHolder)
        LogAssert(s_szSource, 1400);
}

CCacheDevice::~CCacheDevice()
{
    // The holder is deleted before the reference on the member it was built over is dropped.
    delete m_pHolder;
    m_pHolder = nullptr;
    if (m_pMember)
        m_pMember->Release();
    m_pMember = nullptr;
}

UINT32 CCacheDevice::Transfer(UINT64 sector, UINT8* data, UINT32 count, bool write)
{
    if (!m_pHolder)
        return ORBK_ERR_INTERNAL;
    // A zero count is refused here, even though WalkBlocks alone would answer 0.
    if (count == 0)
        return ORBK_ERR_INVALID_PARAMETER;
    return WalkBlocks(sector, count, m_qwTotalSectors, m_dwBlockSize, m_dwBytesPerSector,
                      [&](UINT64 at, UINT32 offset, UINT32 now, size_t done) {
                          const size_t bytes = static_cast<size_t>(now) * m_dwBytesPerSector;
                          void* object = nullptr;
                          // A whole block written needs nothing loaded first.
                          const bool whole = write && offset == 0 && now == m_dwBlockSize;
                          // A partial write must load the window first, so that the sectors it
                          // does not touch keep their contents. With 8-sector blocks, writing
                          // sectors 8 to 15 is whole, while writing 10 to 13 (offset 2, now 4) is
                          // not.
                          UINT32 result = m_pHolder->QueryObject(at, &object, nullptr, nullptr, whole ? 0 : 1);
                          if (result != 0)
                              return result;
                          if (write) {
                              std::memcpy(object, data + done, bytes);
                              // Writes the window back from offset for now sectors. A whole block
                              // passes 0 in place of the length.
                              result =
                                  m_pHolder->Flush(at, static_cast<int>(offset), whole ? 0 : static_cast<int>(now));
                          } else {
                              std::memcpy(data + done, object, bytes);
                          }
                          if (result != 0) {
                              // A window the member did not take would answer later reads with what is not on it.
                              m_pHolder->ThrowOffObject(at);
                              return result;
                          }
                          m_pHolder->ReleaseObject(at);
                          return 0u;
                      });
}

UINT32 CCacheDevice::ReadAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    return Transfer(sector, static_cast<UINT8*>(buffer), count, false);
}

UINT32 CCacheDevice::ReadDirect(UINT64 sector, void* buffer, UINT32 count)
{
    // Goes straight to the member and skips the holder.
    return m_pMember ? m_pMember->ReadDirect(sector, buffer, count) : static_cast<UINT32>(ORBK_ERR_INTERNAL);
}

UINT32 CCacheDevice::WriteAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    return Transfer(sector, static_cast<UINT8*>(buffer), count, true);
}

UINT32 CCacheDevice::ClearCache()
{
    LogAssert(s_szSource, 1505);
    return 0;
}

// Locking, geometry and profile queries pass through to the member. Without a member they answer
// fixed values: 1 for Lock and Unlock, ORBK_ERR_NOT_SUPPORTED for Restart, and 0 or nothing
// elsewhere.
UINT32 CCacheDevice::Lock() { return m_pMember ? m_pMember->Lock() : 1; }
UINT32 CCacheDevice::Unlock() { return m_pMember ? m_pMember->Unlock() : 1; }
UINT32 CCacheDevice::Flush() { return m_pMember ? m_pMember->Flush() : 0; }
UINT16 CCacheDevice::GetDiskIndex() { return m_pMember ? m_pMember->GetDiskIndex() : 0; }
void CCacheDevice::SetDiskIndex(UINT32 index)
{
    if (m_pMember)
        m_pMember->SetDiskIndex(index);
}
UINT16 CCacheDevice::GetAttributes() { return m_pMember ? m_pMember->GetAttributes() : 0; }
UINT16 CCacheDevice::SetAttributes(UINT16 set, UINT16 clear)
{
    return m_pMember ? m_pMember->SetAttributes(set, clear) : 0;
}
UINT8 CCacheDevice::GetSectorsPerTrack() { return m_pMember ? m_pMember->GetSectorsPerTrack() : 0; }
UINT8 CCacheDevice::GetHeaders() { return m_pMember ? m_pMember->GetHeaders() : 0; }
UINT32 CCacheDevice::GetBytesPerSector() { return m_pMember ? m_pMember->GetBytesPerSector() : 0; }
int CCacheDevice::SetReadOnly(int flag) { return m_pMember ? m_pMember->SetReadOnly(flag) : 0; }
UINT32 CCacheDevice::Restart() { return m_pMember ? m_pMember->Restart() : ORBK_ERR_NOT_SUPPORTED; }
int CCacheDevice::GetProfile(_DEVICE_PROFILE* profile) { return m_pMember ? m_pMember->GetProfile(profile) : 0; }
void CCacheDevice::GetDeviceName(CString16& name)
{
    if (m_pMember)
        m_pMember->GetDeviceName(name);
}
void CCacheDevice::GetDeviceDesc(CString16& desc)
{
    if (m_pMember)
        m_pMember->GetDeviceDesc(desc);
}
int CCacheDevice::GetSections(std::vector<UINT8>& sections) { return m_pMember ? m_pMember->GetSections(sections) : 0; }
INT64 CCacheDevice::GetDeviceHandle() { return m_pMember ? m_pMember->GetDeviceHandle() : 0; }
