// CTransactionDevice: written blocks kept in memory until Flush.
#include <cstring>
#include <new>

#include "BitService.h"
#include "Log.h"
#include "StorageDevice/BlockWalk.h"
#include "TransactionDevice.h"

namespace {

const char s_szSource[] = "VirtualBlockDevice";

}  // namespace

// Turns blockBytes into sectors per block and a shift, then maps the whole member as one section.
// m_bUsable, which every read and write checks, is set only when the block is a power-of-two count
// of whole sectors and ResetSections succeeds; 4096-byte blocks on 512-byte sectors give
// m_dwBlockSize 8 and m_dwBlockShift 3.
CTransactionDevice::CTransactionDevice(const CHAR16* name, IBlockDevice* member, UINT32 blockBytes)
    : CSectionDevice(name), m_dwBlockSize(0), m_dwBlockShift(0), m_bUsable(false)
{
    _DEVICE_PROFILE profile;
    if (!member || !member->GetProfile(&profile)) {
        LogAssert(s_szSource, 1531);
        return;
    }
    const UINT32 bytesPerSector = profile.BytesPerSector;
    // A zero sector size makes the block size 0, so the check below fails on its first term before
    // the modulo by bytesPerSector is reached.
    m_dwBlockSize = bytesPerSector ? blockBytes / bytesPerSector : 0;
    m_dwBlockShift = ServiceBitGetValueShift(m_dwBlockSize);
    const bool sound =
        m_dwBlockSize != 0 && (m_dwBlockSize & (m_dwBlockSize - 1)) == 0 && blockBytes % bytesPerSector == 0;
    if (!sound)
        LogAssert(s_szSource, 1529);
    _STORAGE_SECTION_ENTRY whole;
    std::memset(&whole, 0, sizeof(whole));
    whole.Type = 1;
    whole.Member = member;
    whole.Length = profile.TotalSectors;
    whole.MemberStart = 0;
    whole.MemberLast = profile.TotalSectors ? profile.TotalSectors - 1 : 0;
    if (ResetSections(&whole, 1, 0) != 0) {
        LogAssert(s_szSource, 1531);
        return;
    }
    m_bUsable = sound;
}

CTransactionDevice::~CTransactionDevice()
{
    // Dirty blocks reach the member before the buffers are freed; blocks that a failed Flush left
    // behind are freed unwritten.
    if (Flush() != 0)
        LogAssert(s_szSource, 1539);
    for (_BLOCK& block : m_Blocks)
        delete[] block.Buffer;
    m_Blocks.clear();
}

UINT32 CTransactionDevice::Restart() { return ORBK_ERR_NOT_SUPPORTED; }

// Scans the cache linearly by block index. On a miss with create 0 the answer is
// ORBK_ERR_NOT_FOUND; otherwise the block is read into a zeroed buffer and appended clean. With
// 100 sectors and blocks of 8, index 12 reads sectors 96 to 99 and leaves four zero sectors, and
// index 13 is ORBK_ERR_HANDLE_EOF. A failed read caches nothing.
UINT32 CTransactionDevice::FindBlock(UINT64 index, int create, size_t* position)
{
    for (size_t i = 0; i < m_Blocks.size(); ++i) {
        if (m_Blocks[i].Index == index) {
            if (position)
                *position = i;
            return 0;
        }
    }
    if (!create)
        return ORBK_ERR_NOT_FOUND;
    const UINT64 total = GetTotalSectors();
    const UINT64 first = index << m_dwBlockShift;
    if (first >= total)
        return ORBK_ERR_HANDLE_EOF;
    const size_t bytes = static_cast<size_t>(m_dwBlockSize) * m_Profile.BytesPerSector;
    UINT8* buffer = new (std::nothrow) UINT8[bytes];
    if (!buffer)
        return ORBK_ERR_NO_MEMORY;
    std::memset(buffer, 0, bytes);
    // The last block may be cut short by the member's end.
    UINT32 sectors = total - first < m_dwBlockSize ? static_cast<UINT32>(total - first) : m_dwBlockSize;
    UINT32 result = CSectionDevice::ReadAbsolute(first, buffer, sectors);
    if (result != 0) {
        delete[] buffer;
        return result;
    }
    m_Blocks.push_back(_BLOCK{index, buffer, 0, 0, false});
    if (position)
        *position = m_Blocks.size() - 1;
    return 0;
}

UINT32 CTransactionDevice::ReadAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    if (!m_bUsable)
        return ORBK_ERR_INTERNAL;
    // Reads, writes and Flush each hold this lock for a whole request.
    CMutexGuard guard(m_TransactionLock);
    const UINT64 bytesPerSector = m_Profile.BytesPerSector;
    UINT8* data = static_cast<UINT8*>(buffer);
    return WalkBlocks(sector, count, GetTotalSectors(), m_dwBlockSize, m_Profile.BytesPerSector,
                      [&](UINT64 at, UINT32 offset, UINT32 now, size_t done) {
                          size_t position = 0;
                          // Cached blocks are read from memory, so unflushed writes show; an
                          // uncached block is read from the member and not added to the cache.
                          UINT32 result = FindBlock(at >> m_dwBlockShift, 0, &position);
                          if (result == 0)
                              std::memcpy(data + done, m_Blocks[position].Buffer + offset * bytesPerSector,
                                          now * bytesPerSector);
                          else if (result == ORBK_ERR_NOT_FOUND)
                              result = CSectionDevice::ReadAbsolute(at, data + done, now);
                          return result;
                      });
}

UINT32 CTransactionDevice::WriteAbsolute(UINT64 sector, void* buffer, UINT32 count)
{
    if (!m_bUsable)
        return ORBK_ERR_INTERNAL;
    CMutexGuard guard(m_TransactionLock);
    const UINT64 bytesPerSector = m_Profile.BytesPerSector;
    const UINT8* data = static_cast<const UINT8*>(buffer);
    return WalkBlocks(sector, count, GetTotalSectors(), m_dwBlockSize, m_Profile.BytesPerSector,
                      [&](UINT64 at, UINT32 offset, UINT32 now, size_t done) {
                          size_t position = 0;
                          // Create is 1, so the block is first read from the member and sectors
                          // outside this write keep the member's data.
                          UINT32 result = FindBlock(at >> m_dwBlockShift, 1, &position);
                          if (result != 0)
                              return result;
                          _BLOCK& block = m_Blocks[position];
                          std::memcpy(block.Buffer + offset * bytesPerSector, data + done, now * bytesPerSector);
                          // Each block keeps one dirty span: writing offsets 2 to 3 and then 6
                          // gives 2 to 6, and Flush writes all five sectors, 4 and 5 as they were
                          // read.
                          const UINT64 last = offset + now - 1;
                          if (!block.Dirty) {
                              block.FirstDirty = offset;
                              block.LastDirty = last;
                              block.Dirty = true;
                          } else {
                              block.FirstDirty = offset < block.FirstDirty ? offset : block.FirstDirty;
                              block.LastDirty = last > block.LastDirty ? last : block.LastDirty;
                          }
                          return 0u;
                      });
}

UINT32 CTransactionDevice::Flush()
{
    CMutexGuard guard(m_TransactionLock);
    const UINT64 bytesPerSector = m_Profile.BytesPerSector;
    UINT32 result = 0;
    // Newest blocks go first; clean ones are dropped unwritten, so a full success leaves the cache
    // empty and returns 0.
    while (!m_Blocks.empty()) {
        _BLOCK& block = m_Blocks.back();
        if (block.Dirty) {
            // Block 12 with shift 3 and FirstDirty 2 starts writing at sector 98.
            const UINT64 first = (block.Index << m_dwBlockShift) + block.FirstDirty;
            const UINT32 count = static_cast<UINT32>(block.LastDirty - block.FirstDirty + 1);
            result = CSectionDevice::WriteAbsolute(first, block.Buffer + block.FirstDirty * bytesPerSector, count);
            // A block that could not be written stays buffered, with every older one.
            if (result != 0)
                break;
        }
        delete[] block.Buffer;
        m_Blocks.pop_back();
    }
    return result;
}
