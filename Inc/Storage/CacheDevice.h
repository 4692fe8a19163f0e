// CCacheDevice: a member read and written through a window cache holder of its sectors.
#pragma once

#include "CommonBlockDevice.h"
#include "Container/CacheHolder.h"

class ORBK_API CCacheDevice : public CCommonBlockDevice {
public:
    // Takes a reference on the member; windows of blockBytes, at most cacheCount of them.
    CCacheDevice(CACHE_HASH_ROUTINE hash, void* hashContext, int buckets, IBlockDevice* member, UINT32 blockBytes,
                 UINT32 cacheCount);
    // Deletes the holder with its provider, then lets go of the member.
    ~CCacheDevice() override;

    // 1359 without a holder, 87 for a count of 0, 38 past the member's end (after what fits).
    UINT32 ReadAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    // The member's direct read: the windows may hold what the device no longer does.
    UINT32 ReadDirect(UINT64 sector, void* buffer, UINT32 count) override;
    // Written through: every block reaches the member before the call returns.
    UINT32 WriteAbsolute(UINT64 sector, void* buffer, UINT32 count) override;
    virtual UINT32 ClearCache();

    // Everything else is the member's.
    UINT32 Lock() override;
    UINT32 Unlock() override;
    UINT32 Flush() override;
    UINT16 GetDiskIndex() override;
    void SetDiskIndex(UINT32 index) override;
    UINT16 GetAttributes() override;
    UINT16 SetAttributes(UINT16 set, UINT16 clear) override;
    UINT8 GetSectorsPerTrack() override;
    UINT8 GetHeaders() override;
    UINT32 GetBytesPerSector() override;
    int SetReadOnly(int flag) override;
    UINT32 Restart() override;
    int GetProfile(_DEVICE_PROFILE* profile) override;
    void GetDeviceName(CString16& name) override;
    void GetDeviceDesc(CString16& desc) override;
    int GetSections(std::vector<UINT8>& sections) override;
    INT64 GetDeviceHandle() override;

    bool HasHolder() const { return m_pHolder != nullptr; }

private:
    UINT32 Transfer(UINT64 sector, UINT8* data, UINT32 count, bool write);

    CWindowCacheHolder* m_pHolder;
    UINT32 m_dwBlockBytes;
    UINT32 m_dwBlockSize;  // sectors
    UINT32 m_dwBlockShift;
    IBlockDevice* m_pMember;
    UINT64 m_qwTotalSectors;
    UINT32 m_dwBytesPerSector;
};
