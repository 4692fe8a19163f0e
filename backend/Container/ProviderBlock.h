// Block providers: the objects of a window cache holder as fixed-size windows of a block
// device's sectors, and the factory that builds such a holder over a device or a run of it.
#pragma once

#include "CacheHolder.h"
#include "StorageDevice.h"

class ORBK_API CProviderBlock : public IObjectProvider {
public:
    // The device is not referenced: its owner keeps it alive for the provider's life.
    CProviderBlock(IBlockDevice* device, UINT64 totalSectors, UINT32 bytesPerSector, UINT32 objectBytes,
                   UINT32 windowBytes);

    // Window id: its sectors from id * sectors per window, cut at the total; 84 past the total.
    UINT32 CreateObject(UINT64 id, void** object, void* context, int load) override;
    // Writes count sectors of the window from sector first (count 0: the whole window), cut at
    // the total; a range outside the window is refused with 87.
    UINT32 FlushObject(UINT64 id, void* object, int first, int count) override;

    // 1 with the sector made absolute and the count cut at the total; 0 when the sector is past it.
    virtual int FixupOffsetAndSize(UINT64& sector, UINT32& count);

    UINT32 GetSectorsPerWindow() const { return m_dwSectorsPerWindow; }

protected:
    IBlockDevice* m_pDevice;
    UINT64 m_qwTotalSectors;
    UINT32 m_dwBytesPerSector;
    UINT32 m_dwObjectsPerWindow;
    UINT32 m_dwObjectsPerWindowShift;
    UINT32 m_dwObjectBytes;
    UINT32 m_dwSectorsPerWindow;
    UINT32 m_dwSectorsPerWindowShift;
    UINT32 m_dwWindowBytes;
};

// A provider over the run of the device that starts at the base sector.
class ORBK_API CProviderBlock2 : public CProviderBlock {
public:
    CProviderBlock2(IBlockDevice* device, UINT64 baseSector, UINT64 totalSectors, UINT32 bytesPerSector,
                    UINT32 objectBytes, UINT32 windowBytes);
    int FixupOffsetAndSize(UINT64& sector, UINT32& count) override;

private:
    UINT64 m_qwBaseSector;
};

// A window cache holder (owning its provider) over total sectors of the device from the base
// sector: objects of objectBytes in windows of windowBytes, at most capacity windows (1024 when
// capacity is 0 or less). Sizes must be powers of two with the sector size below the object
// size or equal to it and both below the window size; null for anything else (logged).
ORBK_API CWindowCacheHolder* CreateBlockDeviceCacheHolder(CACHE_HASH_ROUTINE hash, void* hashContext, int buckets,
                                                          IBlockDevice* device, UINT64 baseSector, UINT64 totalSectors,
                                                          UINT32 bytesPerSector, UINT32 objectBytes, int capacity,
                                                          UINT32 windowBytes);
